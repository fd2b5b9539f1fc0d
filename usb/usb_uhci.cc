// The UHCI controller object: its PCI function, I/O registers, root ports and lifecycle. The frame
// schedule lives in usb_uhci_schedule.cc.
#include "usb/usb_uhci.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/paramtree.h"
#include "platform/plugin.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/pc_system.h"
#include "platform/display_port.h"
#include "usb/usb_root_port.h"

// The controller object that usb_param_handler works on, since that callback gets no owner
// pointer. It is null outside the plugin's lifetime.
qx_usb_uhci_c *theUSB_UHCI = nullptr;

// Access widths of the 32 ports (bit 0 byte, bit 1 word, bit 2 doubleword).
static const u8 uhci_iomask[32] = {2, 1, 2, 1, 2, 1, 2, 0, 4, 0, 0, 0, 1, 0, 0, 0,
                                   3, 1, 3, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

int libusb_uhci_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)argc;
  (void)argv;
  theUSB_UHCI = new qx_usb_uhci_c();
  pluginRegisterDeviceDevmodel(plugin, type, theUSB_UHCI, "usb_uhci");
  return 0;
}

void libusb_uhci_LTX_plugin_fini() {
  delete theUSB_UHCI;
  theUSB_UHCI = nullptr;
}

qx_usb_uhci_c::qx_usb_uhci_c()
    : io_base(0),
      frame_timer(TIMER_HANDLE_NONE),
      usb_command(),
      usb_status(),
      usb_enable(),
      frame_num(0),
      frame_base(0),
      sof_timing(0),
      port(),
      pci_conf(),
      devfunc(0),
      status_item(-1),
      light_countdown(0),
      light_timer(TIMER_HANDLE_NONE),
      pending_connect(0),
      global_reset(0),
      busy(0),
      transfer_buffer(nullptr),
      packet(),
      loop_reported(false) {
  put("UHCI");
}

// Takes the handlers off the port parameters as well as deleting the devices, so that a later
// change of a setting no longer calls into this controller.
qx_usb_uhci_c::~qx_usb_uhci_c() {
  delete[] transfer_buffer;
  transfer_buffer = nullptr;
  for (int p = 0; p < USB_UHCI_PORTS; p++) {
    qx_param_string_c *device = usb_root_port_device_param("uhci", p);
    if (device != nullptr) device->set_handler(nullptr);
    remove_device((u8)p);
  }
  if (theUSB_UHCI == this) theUSB_UHCI = nullptr;
  ldebug("Exit");
}

// Sets up timers, PCI registration and runtime parameters but creates no device: the ports start
// empty, and reset() plugs in what the configuration names.
void qx_usb_uhci_c::init() {
  // Allocated once and kept if init() runs again; the trailing parentheses zero the bytes.
  if (transfer_buffer == nullptr) transfer_buffer = new u8[USB_UHCI_TRANSFER_BUFFER]();
  frame_timer = DEV_register_timer(this, usb_timer_handler, 1000, 1, 1, "usb.timer");
  // In PCI numbering the low three bits are the function and the rest the device, so 0x0A means
  // device 1, function 2.
  devfunc = DEV_is_pci_device("usb_uhci") ? 0x00 : 0x0A;
  DEV_register_pci_handlers(this, &devfunc, "usb_uhci", "Experimental USB UHCI");
  memset(pci_conf, 0, sizeof(pci_conf));
  io_base = 0;
  status_item = qx_display ? qx_display->register_statusitem("UHCI") : -1;

  usb_root_ports_runtime_params("uhci", USB_UHCI_PORTS, usb_param_handler);
  for (auto &p : port) p.device = nullptr;
  if (light_timer == TIMER_HANDLE_NONE)
    light_timer = DEV_register_timer(this, iolight_timer_handler, 5000, 0, 0, "UHCI i/o light");
  light_countdown = 0;
  pending_connect = 0;
  info("USB UHCI initialized");
}

// Each pair is a register offset and its value. Offsets not listed keep what they hold, which
// right after init() is zero.
void qx_usb_uhci_c::load_pci_defaults() {
  static const u8 defaults[][2] = {
      {0x00, 0x86}, {0x01, 0x80}, {0x02, 0x20}, {0x03, 0x70}, {0x04, 0x05}, {0x05, 0x00},
      {0x06, 0x80}, {0x07, 0x02}, {0x08, 0x01}, {0x09, 0x00}, {0x0A, 0x03}, {0x0B, 0x0C},
      {0x0D, 0x20}, {0x0E, 0x00}, {0x20, 0x01}, {0x21, 0x00}, {0x22, 0x00}, {0x23, 0x00},
      {0x3C, 0x00}, {0x3D, 0x04}, {0x60, 0x10}, {0x6A, 0x01}, {0xC1, 0x20}};
  for (const auto &d : defaults) pci_conf[d[0]] = d[1];
}

// port_t() would also null the device pointer, so it is saved around the assignment. Without that
// the plugged device would be lost and the port would look empty to usb_root_port_reconnect.
void qx_usb_uhci_c::reset_port_flags(int p) {
  usb_device_c *dev = port[p].device;
  port[p] = port_t();
  port[p].device = dev;
}

// Serves machine resets and also those the guest asks for through write_command. The PCI registers
// are reloaded for RESET_HARDWARE alone, while the I/O registers and port flags start afresh each
// time.
void qx_usb_uhci_c::reset(unsigned type) {
  if (type == RESET_HARDWARE) load_pci_defaults();
  busy = 0;
  global_reset = 0;
  usb_command = {};
  usb_status = {};
  usb_enable = {};
  frame_num = 0;
  frame_base = 0;
  sof_timing = 0x40;
  loop_reported = false;
  for (int p = 0; p < USB_UHCI_PORTS; p++) {
    // Flags first, then the reconnect: the other order would wipe the connection, speed and line
    // bits that usb_set_connect_status has just set.
    reset_port_flags(p);
    usb_root_port_reconnect(this, "uhci", p);
  }
}

// The names form the paths of the saved state. usb_root_port_state_list looks up
// usb_uhci.hub.port<n>.device, so renaming one of these lists breaks that lookup.
void qx_usb_uhci_c::register_state() {
  qx_list_c *list = new qx_list_c(SIM->get_mirvo_root(), "usb_uhci", "USB UHCI State", 6);
  qx_list_c *hub = new qx_list_c(list, "hub", 9);
  qx_list_c *cmd = new qx_list_c(hub, "usb_command", 8);
  new qx_shadow_bool_c(cmd, "max_packet_size", &usb_command.max_packet_size);
  new qx_shadow_bool_c(cmd, "configured", &usb_command.configured);
  new qx_shadow_bool_c(cmd, "debug", &usb_command.debug);
  new qx_shadow_bool_c(cmd, "resume", &usb_command.resume);
  new qx_shadow_bool_c(cmd, "suspend", &usb_command.suspend);
  new qx_shadow_bool_c(cmd, "reset", &usb_command.reset);
  new qx_shadow_bool_c(cmd, "host_reset", &usb_command.host_reset);
  new qx_shadow_bool_c(cmd, "schedule", &usb_command.schedule);
  qx_list_c *st = new qx_list_c(hub, "usb_status", 6);
  new qx_shadow_bool_c(st, "host_halted", &usb_status.host_halted);
  new qx_shadow_bool_c(st, "host_error", &usb_status.host_error);
  new qx_shadow_bool_c(st, "pci_error", &usb_status.pci_error);
  new qx_shadow_bool_c(st, "resume", &usb_status.resume);
  new qx_shadow_bool_c(st, "error_interrupt", &usb_status.error_interrupt);
  new qx_shadow_bool_c(st, "interrupt", &usb_status.interrupt);
  qx_list_c *en = new qx_list_c(hub, "usb_enable", 4);
  new qx_shadow_bool_c(en, "short_packet", &usb_enable.short_packet);
  new qx_shadow_bool_c(en, "on_complete", &usb_enable.on_complete);
  new qx_shadow_bool_c(en, "resume", &usb_enable.resume);
  new qx_shadow_bool_c(en, "timeout_crc", &usb_enable.timeout_crc);
  new qx_shadow_num_c(hub, "frame_num", &frame_num, 16);
  new qx_shadow_num_c(hub, "frame_base", &frame_base, 16);
  new qx_shadow_num_c(hub, "sof_timing", &sof_timing, 16);
  for (int p = 0; p < USB_UHCI_PORTS; p++) {
    char name[8];
    snprintf(name, sizeof(name), "port%d", p + 1);
    qx_list_c *pl = new qx_list_c(hub, name, 11);
    port_t &r = port[p];
    new qx_shadow_bool_c(pl, "suspend", &r.suspend);
    new qx_shadow_bool_c(pl, "reset", &r.reset);
    new qx_shadow_bool_c(pl, "low_speed", &r.low_speed);
    new qx_shadow_bool_c(pl, "resume", &r.resume);
    new qx_shadow_bool_c(pl, "line_dminus", &r.line_dminus);
    new qx_shadow_bool_c(pl, "line_dplus", &r.line_dplus);
    new qx_shadow_bool_c(pl, "able_changed", &r.able_changed);
    new qx_shadow_bool_c(pl, "enabled", &r.enabled);
    new qx_shadow_bool_c(pl, "connect_changed", &r.connect_changed);
    new qx_shadow_bool_c(pl, "status", &r.status);
    // Created empty as the place for the state of whatever device is plugged in, and emptied again
    // when that device is removed.
    new qx_list_c(pl, "device", 20);
  }
  register_pci_state(hub, pci_conf);
  new qx_shadow_bool_c(list, "busy", &busy);
  new qx_shadow_num_c(list, "global_reset", &global_reset);
}

// io_base has no saved entry of its own: it is worked out again from the restored address bytes at
// 0x20, and the I/O handlers are registered there. The plugged devices then do their own restore
// work.
void qx_usb_uhci_c::after_restore_state() {
  if (DEV_pci_set_base_io(this, read_handler, write_handler, &io_base, &pci_conf[0x20], 32,
                          uhci_iomask, "USB UHCI Hub"))
    info("new base address: 0x%04x", io_base);
  for (auto &p : port) {
    if (p.device != nullptr) p.device->after_restore_state();
  }
}

void qx_usb_uhci_c::set_irq_level(unsigned level) {
  // The interrupt pin comes from configuration byte 0x3D, which pci_write_handler does not let the
  // guest change.
  DEV_pci_set_irq(devfunc, pci_conf[0x3D], level);
}

// ---- I/O registers ----

u16 qx_usb_uhci_c::port_register(int p) const {
  const port_t &r = port[p];
  // 0x0480 keeps bits 7 and 10 set. A full-speed device just connected reads 0x049B: status 0x01,
  // connect change 0x02, enable change 0x08, D+ 0x10 and the fixed bits. A low-speed one has D-
  // (0x20) and bit 8 in place of D+ and reads 0x05AB.
  return (u16)(r.status | r.connect_changed << 1 | r.enabled << 2 | r.able_changed << 3 |
               r.line_dplus << 4 | r.line_dminus << 5 | r.resume << 6 | r.low_speed << 8 |
               r.reset << 9 | r.suspend << 12 | 0x0480);
}

u32 qx_usb_uhci_c::read_handler(void *owner, u32 port, unsigned io_len) {
  qx_usb_uhci_c *self = static_cast<qx_usb_uhci_c *>(owner);
  // The handler is static and gets its object as owner. With io_base 0xC000, port 0xC012 becomes
  // offset 0x12, the second root port.
  u32 value = self->read_register((u8)(port - self->io_base), io_len);
  self->ldebug("register read from address 0x%04X:  0x%08X (%2i bits)", port, value, io_len * 8);
  return value;
}

u32 qx_usb_uhci_c::read_register(u32 offset, unsigned io_len) {
  (void)io_len;  // the processor keeps the bytes it asked for
  switch (offset) {
    case 0x00:
      return usb_command.max_packet_size << 7 | usb_command.configured << 6 |
             usb_command.debug << 5 | usb_command.resume << 4 | usb_command.suspend << 3 |
             usb_command.reset << 2 | usb_command.host_reset << 1 | usb_command.schedule;
    case 0x02:
      return usb_status.host_halted << 5 | usb_status.host_error << 4 | usb_status.pci_error << 3 |
             usb_status.resume << 2 | usb_status.error_interrupt << 1 | usb_status.interrupt;
    case 0x04:
      return usb_enable.short_packet << 3 | usb_enable.on_complete << 2 | usb_enable.resume << 1 |
             usb_enable.timeout_crc;
    case 0x06: return frame_num;
    case 0x08: return frame_base;
    case 0x0C: return sof_timing;
    case 0x10: return port_register(0);
    // The upper half is moved down so that bits 15:8 land in the byte being read.
    case 0x11: return port_register(0) >> 8;
    case 0x12: return port_register(1);
    case 0x13: return port_register(1) >> 8;
    // 0xFF7F has bit 7 clear, while port_register keeps it set, so a driver that counts ports by
    // that bit stops after two.
    case 0x14: error_limited("read from non existant offset 0x14 (port #3)"); return 0xFF7F;
    default:
      error_limited("unsupported io read from address=0x%04x!", io_base + offset);
      return 0xFF7F;
  }
}

void qx_usb_uhci_c::write_handler(void *owner, u32 port, u32 value, unsigned io_len) {
  qx_usb_uhci_c *self = static_cast<qx_usb_uhci_c *>(owner);
  self->ldebug("register write to  address 0x%04X:  0x%08X (%2i bits)", port, value, io_len * 8);
  self->write_register((u8)(port - self->io_base), value, io_len);
}

// Stores the command bits first and then acts on the stored copy. The order matters because
// reset(0) clears usb_command: the steps after it see the state left by the reset, not the value
// the guest wrote.
void qx_usb_uhci_c::write_command(u32 value) {
  if (value & 0xFF00) ldebug("write to command register with bits 15:8 not zero: 0x%04x", value);
  usb_command.max_packet_size = (value >> 7) & 1;
  usb_command.configured = (value >> 6) & 1;
  usb_command.debug = (value >> 5) & 1;
  usb_command.resume = (value >> 4) & 1;
  usb_command.suspend = (value >> 3) & 1;
  usb_command.reset = (value >> 2) & 1;
  usb_command.host_reset = (value >> 1) & 1;
  usb_command.schedule = value & 1;

  // A host reset finishes inside this write, so its bit reads back as 0. The schedule bit is
  // cleared with it: writing 0x0003 leaves the controller halted.
  if (usb_command.host_reset) {
    reset(0);
    for (int p = 0; p < USB_UHCI_PORTS; p++) {
      // reset(0) has reconnected the ports by now. Their devices get the reset message, and each
      // port ends up disabled with both change bits set.
      if (port[p].status && port[p].device != nullptr)
        DEV_usb_send_msg(port[p].device, USB_MESSAGE_RESET);
      port[p].connect_changed = 1;
      port[p].enabled = 0;
      port[p].able_changed = 1;
    }
  }
  // A global reset lasts while the guest holds the bit. Writing 0x0004 just notes it in
  // global_reset; a following 0x0000 ends it and runs reset(0).
  if (usb_command.reset) {
    global_reset = 1;
    ldebug("Global Reset");
  } else if (global_reset) {
    global_reset = 0;
    reset(0);
  }
  // The halted flag follows the schedule bit at once, and the frame number register accepts writes
  // only while that flag is set.
  if (usb_command.schedule) {
    usb_status.host_halted = 0;
    ldebug("Schedule bit set in Command register");
  } else {
    usb_status.host_halted = 1;
    ldebug("Schedule bit clear in Command register");
  }
  if (usb_command.debug) panic("Software set DEBUG bit in Command register. Not implemented");
}

void qx_usb_uhci_c::write_port(int p, u32 value) {
  port_t &r = port[p];
  // While a port is held in reset, a write that still has bit 9 set changes nothing; the reset
  // ends with a write that has it clear.
  if (r.reset && (value & (1 << 9))) return;
  if (value & 0x31)
    ldebug("write to one or more read-only bits in port #%d register: 0x%04x", p + 1, value);
  if (!(value & (1 << 7))) ldebug("write to port #%d register bit 7 = 0", p + 1);
  if (value & (1 << 8)) ldebug("write to bit 8 in port #%d register ignored", p + 1);
  if ((value & (1 << 12)) && usb_command.suspend)
    ldebug("write to port #%d register bit 12 when in Global-Suspend", p + 1);
  r.suspend = (value >> 12) & 1;
  r.reset = (value >> 9) & 1;
  r.resume = (value >> 6) & 1;
  // The enable change clears when 1 is written to bit 3 or when a disabled port is enabled. The
  // test needs the old r.enabled, so it must come before the assignment below.
  if ((!r.enabled && (value & (1 << 2))) || (value & (1 << 3))) r.able_changed = 0;
  r.enabled = (value >> 2) & 1;
  if (value & (1 << 1)) r.connect_changed = 0;
  // Reset overrides the suspend, enable and resume bits of the same write, so the guest has to
  // enable the port in a later one. The connect call renews the speed and line bits and raises
  // both change bits again, even if this write cleared them.
  if (r.reset) {
    r.suspend = 0;
    r.enabled = 0;
    r.resume = 0;
    if (r.status && r.device != nullptr) {
      r.low_speed = r.device->speed == USB_SPEED_LOW;
      usb_set_connect_status((u8)p, r.device->type, true);
      DEV_usb_send_msg(r.device, USB_MESSAGE_RESET);
    }
    info("Port%d: Reset", p + 1);
  }
}

void qx_usb_uhci_c::write_register(u32 offset, u32 value, unsigned io_len) {
  switch (offset) {
    case 0x00: write_command(value); return;
    case 0x02:
      if (value & 0xFFC0) ldebug("write to status register with bits 15:6 not zero: 0x%04x", value);
      // These flags clear where a 1 is written: 0x01 clears interrupt and leaves the others alone.
      // The halted flag is not changed here, as it follows the schedule bit.
      if (value & 0x10) usb_status.host_error = 0;
      if (value & 0x08) usb_status.pci_error = 0;
      if (value & 0x04) usb_status.resume = 0;
      if (value & 0x02) usb_status.error_interrupt = 0;
      if (value & 0x01) usb_status.interrupt = 0;
      return;
    case 0x04:
      if (value & 0xFFF0)
        ldebug("write to interrupt enable register with bits 15:4 not zero: 0x%04x", value);
      usb_enable.short_packet = (value >> 3) & 1;
      usb_enable.on_complete = (value >> 2) & 1;
      usb_enable.resume = (value >> 1) & 1;
      usb_enable.timeout_crc = value & 1;
      if (value & 0x08) ldebug("Host set Enable Interrupt on Short Packet");
      if (value & 0x04) ldebug("Host set Enable Interrupt on Complete");
      if (value & 0x02) ldebug("Host set Enable Interrupt on Resume");
      return;
    case 0x06:
      if (value & 0xF800)
        ldebug("write to frame number register with bits 15:11 not zero: 0x%04x", value);
      if (!usb_status.host_halted) {
        ldebug("write to frame number register with STATUS.HALTED == 0");
        return;
      }
      // Eleven bits are kept, so 0x0801 is stored as 0x0001.
      frame_num = (u16)(value & 0x7FF);
      return;
    case 0x08:
      if (value & 0xFFF)
        ldebug("write to frame base register with bits 11:0 not zero: 0x%08x", value);
      // The frame list starts on a 4096-byte boundary: 0x12345678 is stored as 0x12345000.
      frame_base = value & 0xFFFFF000;
      return;
    case 0x0C:
      if (value & 0x80) ldebug("write to SOF Modify register with bit 7 not zero: 0x%04x", value);
      sof_timing = (u8)value;
      return;
    case 0x10:
    case 0x12:
      // Port registers are written as whole words. write_port would take the missing half of a
      // byte write as zeros and could, for instance, end a reset, so such a write goes to the
      // error below.
      if (io_len != 2) break;
      write_port((offset - 0x10) / 2, value);
      return;
    case 0x14: error_limited("write to non existant offset 0x14 (port #3)"); return;
  }
  error_limited("unsupported io write to address=0x%04x!", io_base + offset);
}

// ---- PCI configuration space ----

u32 qx_usb_uhci_c::pci_read_handler(u8 address, unsigned io_len) {
  return usb_hc_pci_read(this, pci_conf, address, io_len);
}

void qx_usb_uhci_c::pci_write_handler(u8 address, u32 value, unsigned io_len) {
  // The starting address decides: a write that begins in either range is dropped whole, so those
  // registers keep their values.
  if ((address >= 0x10 && address <= 0x1F) || (address >= 0x24 && address <= 0x33)) return;
  bool base_changed = false;
  for (unsigned i = 0; i < io_len && i < 4; i++) {
    u8 reg = (u8)(address + i);
    u8 v = (u8)(value >> (8 * i));
    u8 old = pci_conf[reg];
    switch (reg) {
      // Keeps I/O access (bit 0) and bus mastering (bit 2): 0x07 is stored as 0x05.
      case 0x04: pci_conf[reg] = v & 0x05; break;
      case 0x05:
      case 0x06:
      case 0x3D:
      case 0x3E:
      case 0x3F: break;
      // Bit 0 stays 1, the PCI mark of an I/O base, and bit 1 stays 0: a low byte of 0x20 is
      // stored as 0x21. The comparison below uses the adjusted byte, so writing the same base
      // again counts as no change.
      case 0x20: v = (v & 0xFC) | 0x01; [[fallthrough]];
      case 0x21:
      case 0x22:
      case 0x23:
        base_changed |= v != old;
        pci_conf[reg] = v;
        break;
      case 0x3C:
        if (v != old) info("new irq line = %d", v);
        pci_conf[reg] = v;
        break;
      default: pci_conf[reg] = v;
    }
  }
  // Done once after the loop, so a four-byte write does not register the handlers at a
  // half-written address.
  if (base_changed && DEV_pci_set_base_io(this, read_handler, write_handler, &io_base,
                                          &pci_conf[0x20], 32, uhci_iomask, "USB UHCI Hub"))
    info("new base address: 0x%04x", io_base);
  usb_hc_pci_log_write(this, address, value, io_len);
}

// ---- Root ports and their devices ----

void qx_usb_uhci_c::usb_set_connect_status(u8 p, int type, bool connected) {
  usb_device_c *dev = port[p].device;
  if (dev == nullptr || dev->type != type) return;
  port_t &r = port[p];
  if (!connected) {
    r.low_speed = r.line_dminus = r.line_dplus = r.status = r.enabled = 0;
    r.connect_changed = r.able_changed = 1;
    remove_device(p);
    return;
  }
  r.low_speed = dev->speed == USB_SPEED_LOW;
  r.line_dminus = r.low_speed;
  r.line_dplus = !r.low_speed;
  r.status = 1;
  r.connect_changed = 1;
  r.able_changed = 1;
  // A connection during global suspend counts as a resume event: the port and the status register
  // both show it, and the interrupt line is raised if the guest enabled resume interrupts.
  if (usb_command.suspend) {
    r.resume = 1;
    usb_status.resume = 1;
    if (usb_enable.resume) {
      usb_status.interrupt = 1;
      set_irq_level(1);
    }
  }
  // A running device comes here through a reset and needs just its port bits renewed. A second
  // init() could do harm: the printer's would empty its print file.
  if (dev->connected) return;
  if (!usb_root_port_start_device(this, "uhci", dev, p)) {
    // The failed device goes the way of an unplugged one: it is deleted and the port reads as
    // empty, with the change bits set.
    usb_set_connect_status(p, type, false);
    error("port #%d: connect failed", p + 1);
  }
}

void qx_usb_uhci_c::init_device(u8 p, qx_list_c *portconf) {
  // The creating call gets the address of the port's slot. The connect call then works from that
  // slot and does nothing if it is still null.
  int type = usb_create_port_device(this, portconf, p, &port[p].device,
                                    usb_root_port_state_list("uhci", p));
  if (type != USB_DEV_TYPE_NONE) usb_set_connect_status(p, type, true);
}

void qx_usb_uhci_c::remove_device(u8 p) {
  usb_root_port_remove_device("uhci", p, &port[p].device);
}

const char *qx_usb_uhci_c::usb_param_handler(qx_param_string_c *param, int set, const char *oldval,
                                             const char *val, int maxlen) {
  (void)oldval;
  (void)maxlen;
  qx_usb_uhci_c *self = theUSB_UHCI;
  // Nothing is done unless a new value is being set and the controller exists; the value is handed
  // back unchanged.
  if (!set || self == nullptr) return val;
  int p = usb_root_port_of_param(self, param, USB_UHCI_PORTS);
  // The status bit decides between the two actions: a connected port can be unplugged at once, and
  // only an unconnected one can be marked for a new device.
  if (p >= 0) usb_root_port_change_device(self, p, val, self->port[p].status != 0);
  return val;
}

// ---- Activity light ----

void qx_usb_uhci_c::set_light(bool write) {
  usb_activity_light_on(status_item, &light_countdown, light_timer, write);
}

void qx_usb_uhci_c::iolight_timer_handler(void *owner) {
  static_cast<qx_usb_uhci_c *>(owner)->iolight_timer();
}

void qx_usb_uhci_c::iolight_timer() {
  // The tick restarts the timer itself while the countdown lasts, so an idle controller has no
  // light timer running.
  usb_activity_light_tick(status_item, &light_countdown, light_timer);
}
