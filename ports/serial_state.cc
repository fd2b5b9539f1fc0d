// The serial device's plugin entry, start-up, shut-down and saved state.
#include "ports/serial.h"

#include <cstring>
#include <initializer_list>

#include "frame/paramtree.h"
#include "platform/plugin.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/pc_system.h"

qx_serial_c *theSerialDevice = nullptr;

namespace {

// Indexed by port, COM1 first; each port occupies eight addresses from its base.
const u16 kBase[QX_SERIAL_MAXDEV] = {0x3f8, 0x2f8, 0x3e8, 0x2e8};

struct flag_t {
  const char *name;
  u32 *flag;
};
// The field's own name becomes its name in the saved state, so renaming a field also changes the
// saved layout.
#define QX_FLAG(owner, field) \
  flag_t {                    \
#field, &owner.field      \
  }

// Saved-state booleans bound to 32-bit flags, appended to `list` in the order given.
void add_flags(qx_list_c *list, std::initializer_list<flag_t> flags) {
  for (const flag_t &f : flags) new qx_shadow_bool_c(list, f.name, f.flag);
}

// A port whose parameter does not exist counts as disabled.
bool port_enabled(u8 port) {
  char path[32];
  snprintf(path, sizeof(path), "ports.serial.%d.enabled", port + 1);
  qx_param_bool_c *p = SIM->get_param_bool(path);
  return p && p->get64() != 0;
}

}  // namespace

int libserial_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)argc;
  (void)argv;
  theSerialDevice = new qx_serial_c();
  pluginRegisterDeviceDevmodel(plugin, type, theSerialDevice, "serial");
  return 0;
}

// Deleting the device runs its destructor, which delivers waiting output and closes the host
// channels.
void libserial_LTX_plugin_fini(void) {
  delete theSerialDevice;
  theSerialDevice = nullptr;
}

// Zeroed memory alone would not do as a start: descriptor 0 counts as connected, so the
// descriptors need -1, and the timer handles need TIMER_HANDLE_NONE for init_port to see that no
// timer exists yet. The destructor relies on these values for ports that were never enabled.
qx_serial_c::qx_serial_c() {
  put("SER");
  memset(s, 0, sizeof(s));
  for (qx_com_port_t &p : s) {
    p.host_mode = QX_SER_MODE_NULL;
    p.output_file = nullptr;
    p.socket_id = -1;
    p.pipe_handle = -1;
    p.tx_timer_handle = TIMER_HANDLE_NONE;
    p.rx_timer_handle = TIMER_HANDLE_NONE;
    p.fifo_timer_handle = TIMER_HANDLE_NONE;
  }
  detect_mouse = 0;
  mouse_com = -1;
  serial_mouse_type = 0;
  mouse_delayed_dx = mouse_delayed_dy = mouse_delayed_dz = 0;
  memset(&mouse_internal_buffer, 0, sizeof(mouse_internal_buffer));
}

qx_serial_c::~qx_serial_c() {
  // Only enabled ports ever opened a channel.
  for (u8 i = 0; i < QX_SERIAL_MAXDEV; i++) close_backend(i);
  ldebug("Exit");
}

// Brings one enabled port to its power-on state: interrupt line, timers, registers, I/O handlers,
// then the host channel. Disabled ports never get here, so they answer no addresses and own no
// timers.
void qx_serial_c::init_port(u8 port) {
  qx_com_port_t &p = s[port];
  char name[20];
  snprintf(name, sizeof(name), "Serial Port %d", port + 1);
  p.irq = (port & 1) ? 3 : 4;
  // The third and fourth port share the lines of the first two, so only those two register them.
  if (port < 2) DEV_register_irq(p.irq, name);

  p.ls_interrupt = p.ms_interrupt = p.rx_interrupt = p.tx_interrupt = p.fifo_interrupt = 0;
  p.ls_ipending = p.ms_ipending = p.rx_ipending = p.fifo_ipending = 0;

  // The handle test keeps a repeated initialisation from registering a second timer for the same
  // purpose.
  if (p.tx_timer_handle == TIMER_HANDLE_NONE)
    p.tx_timer_handle = DEV_register_timer(this, tx_timer_handler, 0, 0, 0, "serial.tx");
  if (p.rx_timer_handle == TIMER_HANDLE_NONE)
    p.rx_timer_handle = DEV_register_timer(this, rx_timer_handler, 0, 0, 0, "serial.rx");
  if (p.fifo_timer_handle == TIMER_HANDLE_NONE)
    p.fifo_timer_handle = DEV_register_timer(this, fifo_timer_handler, 0, 0, 0, "serial.fifo");

  p.rx_pollstate = 0;
  memset(&p.int_enable, 0, sizeof(p.int_enable));
  p.rx_fifo_end = p.tx_fifo_end = 0;
  // This bit is inverted, as in the 16550's identification register: 1 means that no interrupt is
  // pending.
  p.int_ident.ipending = 1;
  p.int_ident.int_ID = 0;
  p.fifo_cntl.enable = 0;
  p.fifo_cntl.rxtrigger = 0;
  memset(&p.line_cntl, 0, sizeof(p.line_cntl));
  memset(&p.modem_cntl, 0, sizeof(p.modem_cntl));
  memset(&p.line_status, 0, sizeof(p.line_status));
  // Nothing has been sent yet, so both the holding and the shift register start out empty.
  p.line_status.thr_empty = 1;
  p.line_status.tsr_empty = 1;
  memset(&p.modem_status, 0, sizeof(p.modem_status));
  p.scratch = 0;
  // The rate and the divisor have to agree: divisor 1 stands for 115200 bits per second, the
  // highest rate.
  p.baudrate = 115200;
  p.divisor_lsb = 1;
  p.divisor_msb = 0;

  for (u32 addr = kBase[port]; addr < kBase[port] + 8u; addr++) {
    ldebug("com%d initialize register for read/write: 0x%04x", port + 1, addr);
    DEV_register_ioread_handler(this, read_handler, addr, name, QX_IO_BYTE);
    DEV_register_iowrite_handler(this, write_handler, addr, name, QX_IO_BYTE);
  }

  open_backend(port);
  // Clear-to-send and data-set-ready are raised whether or not a back end was opened, so a guest
  // that waits for them can transmit without a peer.
  p.modem_status.cts = 1;
  p.modem_status.dsr = 1;
  info("com%d at 0x%04x irq %d", port + 1, kBase[port], p.irq);
}

void qx_serial_c::init() {
  // The mouse state has to be cleared before the ports are set up, because opening a port in mouse
  // mode fills in mouse_com and serial_mouse_type.
  detect_mouse = 0;
  mouse_com = -1;
  serial_mouse_type = 0;
  mouse_delayed_dx = mouse_delayed_dy = 0;
  memset(&mouse_internal_buffer, 0, sizeof(mouse_internal_buffer));

  for (u8 i = 0; i < QX_SERIAL_MAXDEV; i++) {
    if (port_enabled(i)) init_port(i);
  }
  // The type is known only after the loop. It is still 0 when no port is in mouse mode, and then
  // no mouse handler is registered.
  if (serial_mouse_type >= QX_MOUSE_TYPE_SERIAL && serial_mouse_type <= QX_MOUSE_TYPE_SERIAL_MSYS)
    DEV_register_default_mouse(this, mouse_enq_static, nullptr);
}

void qx_serial_c::reset(unsigned type) {
  (void)type;
}

// Binds saved names to the fields of this object by address, so the object must stay in place as
// long as the tree is used. The interrupt line, timer handles, host mode, descriptors, mouse port
// and mouse type are left out: they come from the configuration and the host at start-up.
void qx_serial_c::register_state() {
  qx_list_c *list = new qx_list_c(SIM->get_mirvo_root(), "serial", "Serial Port State", 9);
  for (int i = 0; i < QX_SERIAL_MAXDEV; i++) {
    qx_com_port_t &p = s[i];
    char name[8];
    snprintf(name, sizeof(name), "%d", i);
    // The 28 matches the entries added below: 9 flags, 10 numbers and 9 nested lists. An added
    // field should raise it as well.
    qx_list_c *port = new qx_list_c(list, name, 28);
    add_flags(port, {QX_FLAG(p, ls_interrupt), QX_FLAG(p, ms_interrupt), QX_FLAG(p, rx_interrupt),
                     QX_FLAG(p, tx_interrupt), QX_FLAG(p, fifo_interrupt), QX_FLAG(p, ls_ipending),
                     QX_FLAG(p, ms_ipending), QX_FLAG(p, rx_ipending), QX_FLAG(p, fifo_ipending)});
    new qx_shadow_num_c(port, "rx_fifo_end", &p.rx_fifo_end);
    new qx_shadow_num_c(port, "tx_fifo_end", &p.tx_fifo_end);
    new qx_shadow_num_c(port, "baudrate", &p.baudrate);
    new qx_shadow_num_c(port, "rx_pollstate", &p.rx_pollstate);
    new qx_shadow_num_c(port, "rxbuffer", &p.rxbuffer, 16);
    new qx_shadow_num_c(port, "thrbuffer", &p.thrbuffer, 16);
    qx_list_c *ie = new qx_list_c(port, "int_enable", 4);
    add_flags(ie, {QX_FLAG(p.int_enable, rxdata_enable), QX_FLAG(p.int_enable, txhold_enable),
                   QX_FLAG(p.int_enable, rxlstat_enable), QX_FLAG(p.int_enable, modstat_enable)});
    qx_list_c *ii = new qx_list_c(port, "int_ident", 2);
    new qx_shadow_bool_c(ii, "ipending", &p.int_ident.ipending);
    new qx_shadow_num_c(ii, "int_ID", &p.int_ident.int_ID, 16);
    qx_list_c *fc = new qx_list_c(port, "fifo_cntl", 2);
    new qx_shadow_bool_c(fc, "enable", &p.fifo_cntl.enable);
    new qx_shadow_num_c(fc, "rxtrigger", &p.fifo_cntl.rxtrigger, 16, 1);
    qx_list_c *lc = new qx_list_c(port, "line_cntl", 7);
    new qx_shadow_num_c(lc, "wordlen_sel", &p.line_cntl.wordlen_sel, 16, 1);
    add_flags(lc, {QX_FLAG(p.line_cntl, stopbits), QX_FLAG(p.line_cntl, parity_enable),
                   QX_FLAG(p.line_cntl, evenparity_sel), QX_FLAG(p.line_cntl, stick_parity),
                   QX_FLAG(p.line_cntl, break_cntl), QX_FLAG(p.line_cntl, dlab)});
    qx_list_c *mc = new qx_list_c(port, "modem_cntl", 5);
    add_flags(mc,
              {QX_FLAG(p.modem_cntl, dtr), QX_FLAG(p.modem_cntl, rts), QX_FLAG(p.modem_cntl, out1),
               QX_FLAG(p.modem_cntl, out2), QX_FLAG(p.modem_cntl, local_loopback)});
    qx_list_c *ls = new qx_list_c(port, "line_status", 8);
    add_flags(ls, {QX_FLAG(p.line_status, rxdata_ready), QX_FLAG(p.line_status, overrun_error),
                   QX_FLAG(p.line_status, parity_error), QX_FLAG(p.line_status, framing_error),
                   QX_FLAG(p.line_status, break_int), QX_FLAG(p.line_status, thr_empty),
                   QX_FLAG(p.line_status, tsr_empty), QX_FLAG(p.line_status, fifo_error)});
    qx_list_c *ms = new qx_list_c(port, "modem_status", 8);
    add_flags(ms, {QX_FLAG(p.modem_status, delta_cts), QX_FLAG(p.modem_status, delta_dsr),
                   QX_FLAG(p.modem_status, ri_trailedge), QX_FLAG(p.modem_status, delta_dcd),
                   QX_FLAG(p.modem_status, cts), QX_FLAG(p.modem_status, dsr),
                   QX_FLAG(p.modem_status, ri), QX_FLAG(p.modem_status, dcd)});
    new qx_shadow_num_c(port, "scratch", &p.scratch, 16);
    new qx_shadow_num_c(port, "tsrbuffer", &p.tsrbuffer, 16);
    qx_list_c *rxf = new qx_list_c(port, "rx_fifo", QX_SERIAL_FIFO_SIZE);
    qx_list_c *txf = new qx_list_c(port, "tx_fifo", QX_SERIAL_FIFO_SIZE);
    // Each FIFO cell is an entry of its own, named 0x00 to 0x0f.
    for (int j = 0; j < QX_SERIAL_FIFO_SIZE; j++) {
      char n[8];
      snprintf(n, sizeof(n), "0x%02x", j);
      new qx_shadow_num_c(rxf, n, &p.rx_fifo[j], 16);
      new qx_shadow_num_c(txf, n, &p.tx_fifo[j], 16);
    }
    new qx_shadow_num_c(port, "divisor_lsb", &p.divisor_lsb, 16);
    new qx_shadow_num_c(port, "divisor_msb", &p.divisor_msb, 16);
  }
  // The mouse belongs to the whole device, so its state sits beside the four port lists and brings
  // the outer list to 9 entries.
  new qx_shadow_num_c(list, "detect_mouse", &detect_mouse);
  new qx_shadow_num_c(list, "mouse_delayed_dx", &mouse_delayed_dx);
  new qx_shadow_num_c(list, "mouse_delayed_dy", &mouse_delayed_dy);
  new qx_shadow_num_c(list, "mouse_delayed_dz", &mouse_delayed_dz);
  qx_list_c *mb = new qx_list_c(list, "mouse_internal_buffer", 3);
  new qx_shadow_num_c(mb, "num_elements", &mouse_internal_buffer.num_elements);
  qx_list_c *buf = new qx_list_c(mb, "buffer", QX_MOUSE_BUFF_SIZE);
  for (int j = 0; j < QX_MOUSE_BUFF_SIZE; j++) {
    char n[8];
    snprintf(n, sizeof(n), "0x%02x", j);
    new qx_shadow_num_c(buf, n, &mouse_internal_buffer.buffer[j], 16);
  }
  new qx_shadow_num_c(mb, "head", &mouse_internal_buffer.head);
}

// Brings restored values back into range before they serve as indexes or rates. It covers all four
// ports, including disabled ones.
void qx_serial_c::after_restore_state() {
  for (qx_com_port_t &p : s) {
    // The count may equal the FIFO size, which means full; only larger values are cut, so 200
    // becomes 16.
    if (p.rx_fifo_end > QX_SERIAL_FIFO_SIZE) p.rx_fifo_end = QX_SERIAL_FIFO_SIZE;
    if (p.tx_fifo_end > QX_SERIAL_FIFO_SIZE) p.tx_fifo_end = QX_SERIAL_FIFO_SIZE;
    // A character time is derived from the rate, so zero or a negative value is replaced by the
    // start-up rate.
    if (p.baudrate <= 0) p.baudrate = 115200;
  }
  auto &q = mouse_internal_buffer;
  // An impossible count empties the queue instead of being cut to 48, since the bytes behind it
  // cannot be relied on.
  if (q.num_elements < 0 || q.num_elements > QX_MOUSE_BUFF_SIZE) q.num_elements = 0;
  // The head is used as an index before it wraps, so unlike the count it must stay below 48.
  if (q.head < 0 || q.head >= QX_MOUSE_BUFF_SIZE) q.head = 0;
}
