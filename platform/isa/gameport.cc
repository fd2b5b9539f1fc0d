/*
 * Emulates the timing side of an analog joystick port: a write marks both axes as running and
 * stores the time, and later reads end each axis once its delay has passed. Between reads nothing
 * runs, so an axis bit changes only when the guest looks. The port byte holds the axis bits in its
 * low half and the buttons above them.
 */
#include "platform/isa/gameport.h"

#include "host/osdep_input.h"
#include "frame/paramtree.h"
#include "platform/plugin.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/pc_system.h"

qx_gameport_c *theGameport = nullptr;

int libgameport_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)argc;
  (void)argv;
  theGameport = new qx_gameport_c();
  pluginRegisterDeviceDevmodel(plugin, type, theGameport, "gameport");
  return 0;
}

void libgameport_LTX_plugin_fini(void) {
  delete theGameport;
  theGameport = nullptr;
}

qx_gameport_c::qx_gameport_c() {
  put("GAME");
  // Stays at -1 until init has asked the host.
  joyid = -1;
  port = 0xf0;
  delay_x = 0;
  delay_y = 0;
  timer_x = 0;
  timer_y = 0;
  write_usec = 0;
}

qx_gameport_c::~qx_gameport_c() {}

void qx_gameport_c::init() {
  for (u32 addr = 0x200; addr < 0x208; addr++) {
    DEV_register_ioread_handler(this, read_handler, addr, "Gameport", QX_IO_BYTE);
    DEV_register_iowrite_handler(this, write_handler, addr, "Gameport", QX_IO_BYTE);
  }
  port = 0xf0;
  write_usec = 0;
  timer_x = 0;
  timer_y = 0;
  qx_joystick_state_t state;
  // The host is asked only here, so a joystick plugged in later is not picked up by reads.
  joyid = qx_joystick_query(0, &state) ? 1 : -1;
}

void qx_gameport_c::reset(unsigned type) {
  (void)type;
}

void qx_gameport_c::register_state() {
  qx_list_c *list = new qx_list_c(SIM->get_mirvo_root(), "gameport", "Gameport State", 6);
  new qx_shadow_num_c(list, "port", &port, 16);
  new qx_shadow_num_c(list, "delay_x", &delay_x);
  new qx_shadow_num_c(list, "delay_y", &delay_y);
  new qx_shadow_bool_c(list, "timer_x", &timer_x);
  new qx_shadow_bool_c(list, "timer_y", &timer_y);
  new qx_shadow_num_c(list, "write_usec", &write_usec);
}

int qx_gameport_c::poll_joydev() {
  qx_joystick_state_t state;
  if (!qx_joystick_query(0, &state)) return 1;
  // A button bit reads 0 while the button is held.
  port = (port & ~0x30) | ((state.buttons & 1) ? 0 : 0x10) | ((state.buttons & 2) ? 0 : 0x20);
  // The delay is in microseconds, as read() compares it: a position of 30000 gives 30000 / 60 + 25
  // = 525.
  delay_x = u16(state.x / 60 + 25);
  delay_y = u16(state.y / 60 + 25);
  return 0;
}

u32 qx_gameport_c::read_handler(void *this_ptr, u32 address, unsigned io_len) {
  return static_cast<qx_gameport_c *>(this_ptr)->read(address, io_len);
}

void qx_gameport_c::write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len) {
  static_cast<qx_gameport_c *>(this_ptr)->write(address, value, io_len);
}

u32 qx_gameport_c::read(u32 address, unsigned io_len) {
  (void)address;
  (void)io_len;
  if (joyid < 0) {
    ldebug("read: joystick not present");
    return port;
  }
  poll_joydev();
  const u64 usec = qx_pc_system.time_usec();
  // The axis flag makes the bit drop once per write, and the delay follows the latest joystick
  // position.
  if (timer_x && usec - write_usec >= delay_x) {
    timer_x = 0;
    port &= 0xfe;
  }
  if (timer_y && usec - write_usec >= delay_y) {
    timer_y = 0;
    port &= 0xfd;
  }
  return port;
}

void qx_gameport_c::write(u32 address, u32 value, unsigned io_len) {
  (void)address;
  (void)value;
  (void)io_len;
  // Both axes share this start time, so a new write restarts a measurement still in progress.
  write_usec = qx_pc_system.time_usec();
  port |= 0x0f;
  timer_x = 1;
  timer_y = 1;
}
