// PS/2 mouse on the keyboard controller's auxiliary port: command set,
// movement accumulation and packets, with the IntelliMouse wheel extension
// (ID 03h, four-byte packets) enabled by the sample-rate sequence 200, 100, 80.
#include <cstdlib>

#include "platform/devices.h"
#include "platform/isa/keyboard.h"

namespace {

// Two flows meet in s.mouse. Host movement enters through mouse_enq_static, is scaled and added up
// by mouse_motion, and create_mouse_packet turns the sum into bytes in s.mouse_internal_buffer.
// Guest bytes arrive one per call in kbd_ctrl_to_mouse, which changes the mode, enable flag, rate
// and resolution and queues its replies with controller_enQ; the EBh data packet goes through the
// mouse buffer instead. A command with a parameter spans two calls, joined by
// expecting_mouse_parameter and last_mouse_command.
const u8 ACK = 0xfa;

int clamp(int v, int lo, int hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

bool qx_keyb_c::ps2_mouse_present() const {
  return s.mouse.type == QX_MOUSE_TYPE_PS2 || s.mouse.type == QX_MOUSE_TYPE_IMPS2;
}

// Leaves mode and im_mode alone, so F6h and FFh each set the mode themselves after calling this,
// and only FFh ends wheel mode.
void qx_keyb_c::mouse_defaults() {
  s.mouse.sample_rate = 100;
  s.mouse.resolution_cpmm = 4;
  s.mouse.scaling = 1;
  s.mouse.enable = 0;
}

// Callback form for code that holds the device as an opaque pointer: dev must have started out as
// a qx_keyb_c pointer, because the cast from void adjusts nothing.
void qx_keyb_c::mouse_enq_static(void *dev, int delta_x, int delta_y, int delta_z,
                                 unsigned button_state) {
  static_cast<qx_keyb_c *>(dev)->mouse_motion(delta_x, delta_y, delta_z, button_state);
}

void qx_keyb_c::mouse_enabled_changed_static(void *dev, unsigned enabled) {
  static_cast<qx_keyb_c *>(dev)->mouse_enabled_changed(enabled);
}

void qx_keyb_c::mouse_enabled_changed(unsigned enabled) {
  // Movement still pending is forced out as one packet before the sums are cleared, so nothing
  // gathered before the change leaks into a later packet.
  if (s.mouse.delayed_dx || s.mouse.delayed_dy || s.mouse.delayed_dz) create_mouse_packet(true);
  s.mouse.delayed_dx = 0;
  s.mouse.delayed_dy = 0;
  s.mouse.delayed_dz = 0;
  ldebug("PS/2 mouse %s", enabled ? "enabled" : "disabled");
}

void qx_keyb_c::mouse_enQ(u8 mouse_data) {
  ldebug("mouse_enQ(%02x)", mouse_data);
  auto &mb = s.mouse_internal_buffer;
  if (mb.num_elements >= QX_MOUSE_BUFF_SIZE) {
    error("[mouse] internal mouse buffer full, ignoring mouse data.(%02x)", mouse_data);
    return;
  }
  mb.buffer[(mb.head + mb.num_elements) % QX_MOUSE_BUFF_SIZE] = mouse_data;
  mb.num_elements++;
  // The byte starts the timer only when the output buffer is free and the auxiliary clock runs;
  // otherwise it just waits in the ring.
  if (!s.kbd_controller.outb && s.kbd_controller.aux_clock_enabled) activate_timer();
}

bool qx_keyb_c::mouse_enQ_packet(u8 b1, u8 b2, u8 b3, u8 b4) {
  const int bytes = s.mouse.im_mode ? 4 : 3;
  // Room is checked for the whole packet first, because a packet cut short would shift the guest's
  // byte framing for everything after it. The comparison keeps at least one slot free after the
  // packet.
  if (s.mouse_internal_buffer.num_elements + bytes >= QX_MOUSE_BUFF_SIZE) return false;
  mouse_enQ(b1);
  mouse_enQ(b2);
  mouse_enQ(b3);
  if (s.mouse.im_mode) mouse_enQ(b4);
  return true;
}

void qx_keyb_c::create_mouse_packet(bool force_enq) {
  auto &m = s.mouse;
  // Unforced movement waits while earlier bytes are queued, so small steps merge into one packet
  // instead of filling the buffer.
  if (!force_enq && s.mouse_internal_buffer.num_elements) return;
  if (!force_enq && m.delayed_dx == 0 && m.delayed_dy == 0) return;

  // One packet carries at most 254 counts per axis and the rest stays in the sums: a pending 260
  // sends 254 and leaves 6 for a later call.
  const int delta_x = clamp(m.delayed_dx, -254, 254);
  const int delta_y = clamp(m.delayed_dy, -254, 254);
  m.delayed_dx -= delta_x;
  m.delayed_dy -= delta_y;

  // Bit 3 is set in every packet, and bits 4 and 5 are the ninth, sign bits of X and Y. With no
  // buttons, X = -10 and Y = 3 give 18h, F6h, 03h.
  u8 b1 = (m.button_status & 0x07) | 0x08;
  if (delta_x < 0) b1 |= 0x10;
  if (delta_y < 0) b1 |= 0x20;
  const u8 b2 = u8(delta_x & 0xff);
  const u8 b3 = u8(delta_y & 0xff);
  const u8 b4 = u8(-m.delayed_dz & 0xff);
  mouse_enQ_packet(b1, b2, b3, b4);
}

void qx_keyb_c::mouse_motion(int delta_x, int delta_y, int delta_z, unsigned button_state) {
  auto &m = s.mouse;
  if (m.mode == MOUSE_MODE_REMOTE || !m.enable) return;

  // Host pointer steps are halved to give a usable guest speed.
  if (delta_x < -1 || delta_x > 1) delta_x /= 2;
  // Steps of one count are not halved, since integer division would turn them into 0 and slow
  // movement would vanish; 5 becomes 2 and -5 becomes -2.
  if (delta_y < -1 || delta_y > 1) delta_y /= 2;
  if (!m.im_mode) delta_z = 0;
  button_state &= 0x07;

  // Compared before button_status is updated below; a press or release without movement must still
  // produce a packet.
  const bool buttons_changed = button_state != m.button_status;
  if (delta_x == 0 && delta_y == 0 && delta_z == 0 && !buttons_changed) {
    ldebug("Ignoring useless mouse_motion call:");
    ldebug("This should be fixed in the gui code.");
    return;
  }
  if (delta_x || delta_y || delta_z) ldebug("[mouse] Dx=%d Dy=%d Dz=%d", delta_x, delta_y, delta_z);

  m.button_status = u8(button_state);
  // The wheel step replaces the previous one, while X and Y accumulate.
  m.delayed_dz = s16(delta_z);
  m.delayed_dx = s16(m.delayed_dx + clamp(delta_x, -256, 255));
  m.delayed_dy = s16(m.delayed_dy + clamp(delta_y, -256, 255));

  // Wheel steps, button changes and sums outside -256..255 go out even while earlier bytes are
  // queued. A sum of 250 plus a step of 10 makes 260 and forces a packet.
  const bool force = delta_z != 0 || buttons_changed || m.delayed_dx < -256 || m.delayed_dx > 255 ||
                     m.delayed_dy < -256 || m.delayed_dy > 255;
  create_mouse_packet(force);
}

void qx_keyb_c::kbd_ctrl_to_mouse(u8 value) {
  auto &m = s.mouse;
  auto &c = s.kbd_controller;
  ldebug("MOUSE: kbd_ctrl_to_mouse(%02xh)", value);
  ldebug("  enable = %u", m.enable);
  ldebug("  allow_irq12 = %u", c.allow_irq12);
  ldebug("  aux_clock_enabled = %u", c.aux_clock_enabled);

  // A parameter is consumed before the wrap test and the command switch, so its value is never
  // taken for a command: F3h followed by C8h sets the rate to 200.
  if (c.expecting_mouse_parameter) {
    c.expecting_mouse_parameter = 0;
    switch (c.last_mouse_command) {
      case 0xe8:  // set resolution
        switch (value) {
          case 0: m.resolution_cpmm = 1; break;
          case 1: m.resolution_cpmm = 2; break;
          case 2: m.resolution_cpmm = 4; break;
          case 3: m.resolution_cpmm = 8; break;
          default: panic("mouse: unknown resolution %d", value); break;
        }
        ldebug("mouse: resolution set to %d counts per mm", m.resolution_cpmm);
        controller_enQ(ACK, 1);
        break;
      case 0xf3:  // set sample rate
        m.sample_rate = value;
        ldebug("mouse: sampling rate set: %d Hz", value);
        // im_request counts the matched steps of the wheel sequence, and a value out of place
        // returns it to 0. The rate itself is stored each time, so a completed sequence leaves it
        // at 80.
        if (value == 200 && m.im_request == 0) {
          m.im_request = 1;
        } else if (value == 100 && m.im_request == 1) {
          m.im_request = 2;
        } else if (value == 80 && m.im_request == 2) {
          if (m.type == QX_MOUSE_TYPE_IMPS2) {
            info("wheel mouse mode enabled");
            m.im_mode = 1;
          } else {
            info("wheel mouse mode request rejected");
          }
          m.im_request = 0;
        } else {
          m.im_request = 0;
        }
        controller_enQ(ACK, 1);
        break;
      default: panic("MOUSE: unknown last command (%02xh)", c.last_mouse_command); break;
    }
    return;
  }

  c.last_mouse_command = value;
  // In wrap mode the byte is echoed instead of executed; only ECh and FFh get through, as they are
  // the ways out.
  if (m.mode == MOUSE_MODE_WRAP && value != 0xec && value != 0xff) {
    ldebug("mouse: wrap mode: ignoring command 0x%02x", value);
    controller_enQ(value, 1);
    return;
  }

  switch (value) {
    case 0xbb: error("mouse: ignoring 0xbb command"); break;
    case 0xe6:
      m.scaling = 1;
      ldebug("mouse: scaling set to 1:1");
      controller_enQ(ACK, 1);
      break;
    case 0xe7:
      m.scaling = 2;
      ldebug("mouse: scaling set to 2:1");
      controller_enQ(ACK, 1);
      break;
    case 0xe8:
    case 0xf3:
      c.expecting_mouse_parameter = 1;
      controller_enQ(ACK, 1);
      break;
    // The reply is four bytes in fixed order: ACK, status, resolution code, rate. After F6h and
    // F4h with no button held it reads FAh, 20h, 02h, 64h.
    case 0xe9: {  // status request
      ldebug("mouse: get mouse information");
      controller_enQ(ACK, 1);
      u8 status = m.button_status & 0x07;  // 01h left, 02h right, 04h middle
      if (m.mode == MOUSE_MODE_REMOTE) status |= 0x40;
      if (m.enable) status |= 0x20;
      if (m.scaling != 1) status |= 0x10;
      controller_enQ(status, 1);
      u8 resolution = 0;
      switch (m.resolution_cpmm) {
        case 1: resolution = 0; break;
        case 2: resolution = 1; break;
        case 4: resolution = 2; break;
        case 8: resolution = 3; break;
        default: panic("mouse: invalid resolution_cpmm"); break;
      }
      controller_enQ(resolution, 1);
      controller_enQ(m.sample_rate, 1);
      break;
    }
    case 0xea:
      ldebug("mouse: stream mode on");
      m.mode = MOUSE_MODE_STREAM;
      controller_enQ(ACK, 1);
      break;
    case 0xeb:
      controller_enQ(ACK, 1);
      mouse_enQ_packet((m.button_status & 0x07) | 0x08, 0, 0, 0);
      error("mouse: Warning: Read Data command partially supported.");
      break;
    case 0xec:
      if (m.mode == MOUSE_MODE_WRAP) {
        ldebug("mouse: wrap mode off");
        m.mode = m.saved_mode;
        controller_enQ(ACK, 1);
      }
      break;
    case 0xee:
      ldebug("mouse: wrap mode on");
      // A second EEh in wrap mode is echoed above and does not get here, so saved_mode cannot
      // become wrap itself.
      m.saved_mode = m.mode;
      m.mode = MOUSE_MODE_WRAP;
      controller_enQ(ACK, 1);
      break;
    case 0xf0:
      ldebug("mouse: remote mode on");
      m.mode = MOUSE_MODE_REMOTE;
      controller_enQ(ACK, 1);
      break;
    case 0xf2:
      ldebug("mouse: read mouse ID");
      controller_enQ(ACK, 1);
      controller_enQ(m.im_mode ? 0x03 : 0x00, 1);
      break;
    case 0xf4:
      if (!ps2_mouse_present()) {
        c.tim = 1;
        controller_enQ(0xfe, 1);
        break;
      }
      m.enable = 1;
      ldebug("mouse enabled (stream mode)");
      controller_enQ(ACK, 1);
      break;
    case 0xf5:
      m.enable = 0;
      ldebug("mouse disabled (stream mode)");
      controller_enQ(ACK, 1);
      break;
    case 0xf6:
      mouse_defaults();
      m.mode = MOUSE_MODE_STREAM;
      ldebug("mouse: set defaults");
      controller_enQ(ACK, 1);
      break;
    case 0xff:
      if (!ps2_mouse_present()) {
        c.tim = 1;
        controller_enQ(0xfe, 1);
        break;
      }
      mouse_defaults();
      m.mode = MOUSE_MODE_RESET;
      if (m.im_mode) info("wheel mouse mode disabled");
      // Cleared before the reply, so the closing ID byte 00h agrees with what F2h reports from now
      // on and packets are back to three bytes.
      m.im_mode = 0;
      ldebug("mouse reset");
      controller_enQ(ACK, 1);
      controller_enQ(0xaa, 1);
      controller_enQ(0x00, 1);
      break;
    default:
      // Without a PS/2 mouse an unknown command gets no reply at all, whereas F4h and FFh answer
      // FEh.
      if (!ps2_mouse_present()) break;
      error("kbd_ctrl_to_mouse(): got value of 0x%02x", value);
      controller_enQ(0xfe, 1);
      break;
  }
}
