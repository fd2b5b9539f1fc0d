// The serial mouse: detection by the DTR/RTS sequence, the identification bytes, and the packets
// of the Microsoft (3 bytes), Microsoft wheel (4 bytes) and Mouse Systems (5 bytes) protocols.
#include "ports/serial.h"

#include <cstring>

namespace {

// Takes one packet's worth (-128..127) out of an accumulator.
int take_packet_part(s32 &acc) {
  // What exceeds one packet stays in the accumulator for later events: 300 leaves as 127, 127 and
  // 46 over three calls.
  if (acc > 127) {
    acc -= 127;
    return 127;
  }
  if (acc < -128) {
    acc += 128;
    return -128;
  }
  int whole = acc;
  acc = 0;
  return whole;
}

int halve_and_clamp(int d) {
  // A step of 1 is not halved, since integer division would turn it into 0 and slow movement would
  // be lost. 5 becomes 2, and 300 becomes 150 and is then cut to 127.
  if (d > 1 || d < -1) d /= 2;
  if (d > 127) d = 127;
  if (d < -128) d = -128;
  return d;
}

}  // namespace

void qx_serial_c::mouse_detect(u8 port, u8 value) {
  const u8 wordlen = s[port].line_cntl.wordlen_sel;
  // Selections 2 and 3 mean 7 and 8 data bits; with shorter words the sequence is ignored.
  if (wordlen != 2 && wordlen != 3) return;
  if ((value & 1) && !(value & 2)) detect_mouse = 1;
  if ((value & 3) == 3 && detect_mouse == 1) detect_mouse = 2;
}

void qx_serial_c::mouse_identify(u8 port) {
  (void)port;
  if (detect_mouse != 2) return;
  auto &q = mouse_internal_buffer;
  // Restarting at index 0 and overwriting the count discards packets still queued, so the
  // identification is the next thing the guest reads.
  q.head = 0;
  switch (serial_mouse_type) {
    case QX_MOUSE_TYPE_SERIAL:
    case QX_MOUSE_TYPE_SERIAL_MSYS:
      q.buffer[0] = 'M';
      q.num_elements = 1;
      break;
    case QX_MOUSE_TYPE_SERIAL_WHEEL: {
      static const u8 kWheelId[6] = {'M', 'Z', '@', 0, 0, 0};
      memcpy(q.buffer, kWheelId, sizeof(kWheelId));
      q.num_elements = 6;
      break;
    }
    default: q.num_elements = 0; break;
  }
  detect_mouse = 0;
}

void qx_serial_c::mouse_enq_static(void *dev, int dx, int dy, int dz, unsigned button_state) {
  static_cast<qx_serial_c *>(dev)->mouse_enq(dx, dy, dz, button_state);
}

void qx_serial_c::mouse_enq(int dx, int dy, int dz, unsigned button_state) {
  if (mouse_com < 0) return;
  const qx_com_port_t &p = s[mouse_com];
  if (!p.modem_cntl.dtr || !p.modem_cntl.rts) return;  // the mouse has no power

  mouse_delayed_dz = dz;
  mouse_delayed_dx += halve_and_clamp(dx);
  mouse_delayed_dy -= halve_and_clamp(dy);
  auto &q = mouse_internal_buffer;
  // The longest packet has 5 bytes, so with 43 queued it still fits exactly into 48.
  if (q.num_elements > QX_MOUSE_BUFF_SIZE - 5) return;  // kept for a later event

  const int x = take_packet_part(mouse_delayed_dx);
  const int y = take_packet_part(mouse_delayed_dy);
  const bool left = button_state & 1, right = button_state & 2, middle = button_state & 4;
  u8 packet[5];
  int len;
  if (serial_mouse_type == QX_MOUSE_TYPE_SERIAL_MSYS) {
    packet[0] = 0x80 | (left ? 0 : 0x04) | (right ? 0 : 0x01) | (middle ? 0 : 0x02);
    packet[1] = (u8)(s8)(x / 2);
    // The second negation undoes the sign change made when dy was accumulated, as this protocol
    // counts y the other way.
    packet[2] = (u8)(s8)(-(y / 2));
    packet[3] = 0;
    packet[4] = 0;
    len = 5;
  } else {
    // The top two bits of x and y travel in the first byte. For x = -3 (0xfd) they are 3, and the
    // next byte carries 0x3d. Only the first byte has 0x40 set, which lets the receiver find the
    // start of a packet.
    packet[0] = 0x40 | (left ? 0x20 : 0) | (right ? 0x10 : 0) | (((y & 0xc0) >> 6) << 2) |
                ((x & 0xc0) >> 6);
    packet[1] = (u8)(x & 0x3f);
    packet[2] = (u8)(y & 0x3f);
    len = 3;
    if (serial_mouse_type == QX_MOUSE_TYPE_SERIAL_WHEEL) {
      // The wheel step is a negated 4-bit two's complement value: dz = 1 gives 0x0f, dz = -1 gives
      // 0x01.
      packet[3] = (u8)((middle ? 0x10 : 0) | ((-dz) & 0x0f));
      len = 4;
    }
  }
  for (int i = 0; i < len; i++) {
    q.buffer[(q.head + q.num_elements) % QX_MOUSE_BUFF_SIZE] = packet[i];
    q.num_elements++;
  }
}
