/*
 * Creates the machine's devices from the installed table and then carries port accesses, host
 * input, resets, state saving and shutdown to them. Reads and writes have a table of 65536 record
 * pointers apiece; ports with the same binding share one counted record, and the records hang in a
 * ring whose head, the default record, also marks a port as free. init must run before the first
 * inp or outp, because it allocates those tables, and it loads the devices before initialising
 * them, so that the calls reach loaded devices rather than stubs. A periodic timer started there
 * drives the interface and the display. exit detaches ports and input before it destroys the
 * devices, then puts the stubs back.
 */
#include "platform/devices.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "frame/machine_services.h"
#include "frame/paramtree.h"
#include "platform/plugin.h"
#include "frame/siminterface.h"
#include "platform/memory.h"
#include "platform/timers/slowdown_timer.h"
#include "platform/timers/virt_timer.h"
#include "platform/display_port.h"

qx_devices_c qx_devices;

static qx_param_bool_c *find_bool(const char *path) {
  return SIM ? SIM->get_param_bool(path) : nullptr;
}

// A setting that does not exist, or a missing simulator interface, reads as off.
static bool bool_setting(const char *path) {
  qx_param_bool_c *p = find_bool(path);
  return p && p->get64() != 0;
}

// Whether any of the numbered settings `format` (with %d for first..last) is on.
static bool any_setting(const char *format, int first, int last) {
  char path[40];
  for (int i = first; i <= last; i++) {
    // The format must hold exactly one %d, and its expansion must fit path with the terminator;
    // "ports.parallel.%d.enabled" with 2 gives 24 characters. A longer name would be cut and
    // looked up under the wrong path.
    snprintf(path, sizeof(path), format, i);
    if (bool_setting(path)) return true;
  }
  return false;
}

qx_devices_c::qx_devices_c() {
  put("DEV");
  guest_memory = nullptr;
  pit_dev = nullptr;
  hdimage_ctl = nullptr;
  init_stubs();
  fast_rep_buffer = nullptr;
  fast_rep_wanted = 0;
  fast_rep_done = 0;
  // The zeroes matter: ring_init frees the old name before setting a new one, and free_records
  // takes a null next as a ring that was never set up.
  memset(&default_read_record, 0, sizeof(default_read_record));
  memset(&default_write_record, 0, sizeof(default_write_record));
  // The tables exist only from init on. The unregister functions test for null, but inp, outp and
  // the register functions index them directly.
  read_port_table = nullptr;
  write_port_table = nullptr;
  memset(irq_names, 0, sizeof(irq_names));
  mouse_capture = 0;
  memset(&default_mouse, 0, sizeof(default_mouse));
  memset(&removable_mouse, 0, sizeof(removable_mouse));
  memset(&removable_keyboard, 0, sizeof(removable_keyboard));
  tick_timer = TIMER_HANDLE_NONE;
}

qx_devices_c::~qx_devices_c() {
  tick_timer = TIMER_HANDLE_NONE;
  // Frees the records behind the two ring heads only; the heads are members, so their names are
  // freed separately below.
  free_records();
  delete[] read_port_table;
  delete[] write_port_table;
  free(default_read_record.name);
  free(default_write_record.name);
  for (char *&name : irq_names) {
    free(name);
    name = nullptr;
  }
}

// With a stub behind these pointers, init, reset and the state functions can call a device that
// was not loaded without a null test. pit_dev has no stub, which is why its calls are guarded.
void qx_devices_c::init_stubs() {
  pci_bridge_dev = &stubs.pci_bridge;
  pci2isa_dev = &stubs.pci2isa;
  pci_ide_dev = &stubs.pci_ide;
  acpi_ctrl_dev = &stubs.acpi_ctrl;
  keyb_dev = &stubs.keyb;
  dma_dev = &stubs.dma;
  floppy_dev = &stubs.floppy;
  cmos_dev = &stubs.cmos;
  vga_dev = &stubs.vga;
  pic_dev = &stubs.pic;
  hard_drive_dev = &stubs.hard_drive;
  ne2k_dev = &stubs.ne2k;
  speaker_dev = &stubs.speaker;
  ioapic_dev = &stubs.ioapic;
  usb_devctl = &stubs.usb_devctl;
  soundmod_ctl = &stubs.soundmod_ctl;
}

// ---- Port tables ----

static void ring_init(io_handler_record *head, void *handler, const char *name) {
  // A head linked to itself is an empty ring. Records still linked would be lost here, so
  // free_records has to run first.
  head->next = head->prev = head;
  head->handler = handler;
  head->owner = nullptr;
  free(head->name);
  head->name = strdup(name);
  // 7 is 1 | 2 | 4, so the default handler accepts byte, word and doubleword accesses.
  head->mask = 7;
  head->users = 0;
}

// Port table entries are not touched and may designate freed records afterwards; a caller must
// repoint them before the next access, as init does through reset_port_tables and exit does in its
// own loop.
void qx_devices_c::free_records() {
  for (io_handler_record *head : {&default_read_record, &default_write_record}) {
    if (!head->next) continue;
    io_handler_record *r = head->next;
    while (r != head) {
      // The link is read before the record that holds it is deleted.
      io_handler_record *next = r->next;
      free(r->name);
      delete r;
      r = next;
    }
    head->next = head->prev = head;
  }
}

// Also undoes a replaced default handler. On the first run the table pointers are null, which
// delete[] accepts.
void qx_devices_c::reset_port_tables() {
  ring_init(&default_read_record, (void *)default_read_handler, "Default");
  ring_init(&default_write_record, (void *)default_write_handler, "Default");
  delete[] read_port_table;
  delete[] write_port_table;
  read_port_table = new io_handler_record *[0x10000];
  write_port_table = new io_handler_record *[0x10000];
  for (unsigned i = 0; i < 0x10000; i++) {
    read_port_table[i] = &default_read_record;
    write_port_table[i] = &default_write_record;
  }
}

// Finds the record of a binding in its ring, or appends a new one.
static io_handler_record *find_or_add_record(io_handler_record *head, void *handler, void *owner,
                                             const char *name, u8 mask) {
  // Handler, mask, owner and name must all match for a record to be shared; the same handler under
  // another name gets its own record, so that a conflict report names the right holder.
  for (io_handler_record *r = head->next; r != head; r = r->next) {
    if (r->handler == handler && r->mask == mask && r->owner == owner && r->name &&
        strcmp(r->name, name) == 0)
      return r;
  }
  io_handler_record *r = new io_handler_record;
  r->handler = handler;
  r->owner = owner;
  r->name = strdup(name);
  r->mask = mask;
  // A new record starts with no users; the caller adds the number of ports it binds, which
  // release_record counts down again.
  r->users = 0;
  // The head's prev is the tail, so the new record goes in at the end of the ring.
  r->prev = head->prev;
  r->next = head;
  head->prev->next = r;
  head->prev = r;
  return r;
}

// Drops one port's claim. A record bound to ports 1F0h to 1F7h has 8 users, so the first seven
// calls only count down and the eighth unlinks and frees it. The port's table entry must already
// point elsewhere.
static void release_record(io_handler_record *r) {
  if (--r->users > 0) return;
  r->prev->next = r->next;
  r->next->prev = r->prev;
  free(r->name);
  delete r;
}

void qx_devices_c::report_port_conflict(const char *dir, u32 port, const char *holder,
                                        const char *name) {
  error("IO device address conflict(%s) at IO address %Xh", dir, port);
  error("  conflicting devices: %s & %s", holder, name);
  // Once the machine is built a clash is only logged, and the registration that met it returns
  // false.
  if (!building) return;
  // While the machine is built the clash comes from the configuration: the second device would
  // run without its port, so the start-up stops here whatever the panic action.
  setonoff(LOGLEV_PANIC, ACT_FATAL);
  panic("%s cannot use I/O port %04Xh: %s already has it", name, port, holder);
}

static bool register_port(qx_devices_c *dev, io_handler_record **table, io_handler_record *head,
                          void *owner, void *f, u32 port, const char *name, u8 mask,
                          const char *dir) {
  if (!f) return false;
  // Port numbers wrap at 16 bits: 10092h is taken as 92h.
  port &= 0xFFFF;
  if (!name) name = "";
  io_handler_record *holder = table[port];
  // Only the head means free, and it keeps its address even when the default handler is replaced.
  // A second registration by the same owner is therefore a conflict too.
  if (holder != head) {
    dev->report_port_conflict(dir, port, holder->name, name);
    return false;
  }
  io_handler_record *r = find_or_add_record(head, f, owner, name, mask);
  r->users++;
  table[port] = r;
  return true;
}

static bool register_range(qx_devices_c *dev, io_handler_record **table, io_handler_record *head,
                           void *owner, void *f, u32 begin, u32 end, const char *name, u8 mask,
                           const char *dir) {
  // The ends are cut to 16 bits before they are compared, so an end of 10000h becomes 0 and is
  // refused for any begin above 0.
  begin &= 0xFFFF;
  end &= 0xFFFF;
  if (end < begin) {
    dev->error("!!! end_addr < begin_addr !!!");
    return false;
  }
  if (!f) {
    dev->error("!!! f == NULL !!!");
    return false;
  }
  if (!name) name = "";
  // The whole range is checked before anything is bound, so a conflict leaves the table and the
  // record counts as they were. The 32-bit counter lets a range ending at FFFFh terminate; a
  // 16-bit one would wrap to 0.
  for (u32 port = begin; port <= end; port++) {
    io_handler_record *holder = table[port];
    if (holder != head) {
      dev->report_port_conflict(dir, port, holder->name, name);
      return false;
    }
  }
  io_handler_record *r = find_or_add_record(head, f, owner, name, mask);
  // Both ends belong to the range: 1F0h to 1F7h adds 7 + 1 = 8 users, one for every table entry
  // written below.
  r->users += (int)(end - begin + 1);
  for (u32 port = begin; port <= end; port++) table[port] = r;
  return true;
}

bool qx_devices_c::register_io_read_handler(void *owner, io_read_handler_fn f, u32 port,
                                            const char *name, u8 mask) {
  return register_port(this, read_port_table, &default_read_record, owner, (void *)f, port, name,
                       mask, "read");
}

bool qx_devices_c::register_io_write_handler(void *owner, io_write_handler_fn f, u32 port,
                                             const char *name, u8 mask) {
  return register_port(this, write_port_table, &default_write_record, owner, (void *)f, port, name,
                       mask, "write");
}

bool qx_devices_c::register_io_read_handler_range(void *owner, io_read_handler_fn f, u32 begin,
                                                  u32 end, const char *name, u8 mask) {
  return register_range(this, read_port_table, &default_read_record, owner, (void *)f, begin, end,
                        name, mask, "read");
}

bool qx_devices_c::register_io_write_handler_range(void *owner, io_write_handler_fn f, u32 begin,
                                                   u32 end, const char *name, u8 mask) {
  return register_range(this, write_port_table, &default_write_record, owner, (void *)f, begin, end,
                        name, mask, "write");
}

// Changes the head record in place, so the ports that already point at it use the new handler at
// once without a walk over the table. Ports with a binding of their own are unaffected.
static void replace_default(io_handler_record *head, void *owner, void *f, const char *name,
                            u8 mask) {
  head->handler = f;
  head->owner = owner;
  head->mask = mask;
  free(head->name);
  head->name = strdup(name ? name : "");
}

bool qx_devices_c::register_default_io_read_handler(void *owner, io_read_handler_fn f,
                                                    const char *name, u8 mask) {
  replace_default(&default_read_record, owner, (void *)f, name, mask);
  return true;
}

bool qx_devices_c::register_default_io_write_handler(void *owner, io_write_handler_fn f,
                                                     const char *name, u8 mask) {
  replace_default(&default_write_record, owner, (void *)f, name, mask);
  return true;
}

// The handler, owner and mask must be those of the registration, so a device cannot remove
// another's binding; the name is not compared. A refusal changes nothing.
bool qx_devices_c::unregister_io_read_handler(void *owner, io_read_handler_fn f, u32 port,
                                              u8 mask) {
  port &= 0xFFFF;
  io_handler_record *r = read_port_table ? read_port_table[port] : nullptr;
  if (!r) {
    error(">>> NO IO_READ_HANDLER <<<");
    return false;
  }
  if (r == &default_read_record) {
    error(">>> CANNOT UNREGISTER THE DEFAULT IO_READ_HANDLER <<<");
    return false;
  }
  if (r->handler != (void *)f) {
    error(">>> NOT THE SAME IO_READ_HANDLER FUNC <<<");
    return false;
  }
  if (r->owner != owner) {
    error(">>> NOT THE SAME IO_READ_HANDLER THIS_PTR <<<");
    return false;
  }
  if (r->mask != mask) {
    error(">>> NOT THE SAME IO_READ_HANDLER MASK <<<");
    return false;
  }
  // The entry is repointed first, because release_record may delete the record it designates.
  read_port_table[port] = &default_read_record;
  release_record(r);
  return true;
}

// Applies the same tests as the read side, but reports a mismatch only through its result, without
// a log line.
bool qx_devices_c::unregister_io_write_handler(void *owner, io_write_handler_fn f, u32 port,
                                               u8 mask) {
  port &= 0xFFFF;
  io_handler_record *r = write_port_table ? write_port_table[port] : nullptr;
  if (!r || r == &default_write_record || r->handler != (void *)f || r->owner != owner ||
      r->mask != mask)
    return false;
  write_port_table[port] = &default_write_record;
  release_record(r);
  return true;
}

bool qx_devices_c::unregister_io_read_handler_range(void *owner, io_read_handler_fn f, u32 begin,
                                                    u32 end, u8 mask) {
  begin &= 0xFFFF;
  end &= 0xFFFF;
  // A port that fails does not stop the loop: the matching ports of the range are still released,
  // and false says that at least one was not. A range with end below begin visits no port and
  // returns true.
  bool ok = true;
  for (u32 port = begin; port <= end; port++) {
    if (!unregister_io_read_handler(owner, f, port, mask)) ok = false;
  }
  return ok;
}

bool qx_devices_c::unregister_io_write_handler_range(void *owner, io_write_handler_fn f, u32 begin,
                                                     u32 end, u8 mask) {
  begin &= 0xFFFF;
  end &= 0xFFFF;
  bool ok = true;
  for (u32 port = begin; port <= end; port++) {
    if (!unregister_io_write_handler(owner, f, port, mask)) ok = false;
  }
  return ok;
}

u32 qx_devices_c::default_read_handler(void *owner, u32 port, unsigned io_len) {
  (void)owner;
  (void)port;
  (void)io_len;
  // An unclaimed port reads as all ones. inp passes a handler's value on without cutting it to the
  // access width, so even a byte read yields the full 32 bits here.
  return 0xFFFFFFFF;
}

void qx_devices_c::default_write_handler(void *owner, u32 port, u32 value, unsigned io_len) {
  (void)owner;
  (void)port;
  (void)value;
  (void)io_len;
}

// The width in bytes (1, 2 or 4) doubles as its bit in the record's mask. Port 92h is registered
// with mask 1: a byte read reaches its handler, while a word read gives 1 & 2 = 0 and returns
// FFFFh without calling it. A wide access is not split into narrower ones.
u32 qx_devices_c::inp(u16 port, unsigned io_len) {
  io_handler_record *r = read_port_table[port];
  if (r->mask & io_len) return ((io_read_handler_fn)r->handler)(r->owner, port, io_len);
  u32 ret = io_len == 1 ? 0xFF : io_len == 2 ? 0xFFFF : 0xFFFFFFFF;
  // Port 0CF8h is only kept out of the log; its result is the same.
  if (port != 0x0CF8) error("read from port 0x%04x with len %d returns 0x%x", port, io_len, ret);
  return ret;
}

// A write of a width the mask does not list is dropped whole, with no handler called.
void qx_devices_c::outp(u16 port, u32 value, unsigned io_len) {
  io_handler_record *r = write_port_table[port];
  if (r->mask & io_len) {
    ((io_write_handler_fn)r->handler)(r->owner, port, value, io_len);
    return;
  }
  if (port != 0x0CF8) error("write to port 0x%04x with len %d ignored", port, io_len);
}

// ---- Port 92h: fast A20 gate (bit 1) and fast reset (bit 0) ----

u32 qx_devices_c::read_handler(void *owner, u32 port, unsigned io_len) {
  (void)port;
  (void)io_len;
  qx_devices_c *self = (qx_devices_c *)owner;
  self->ldebug("port92h read partially supported!!!");
  // The gate's state moves to bit 1, so an enabled gate reads as 02h; the reset bit reads as 0.
  u32 value = qx_pc_system.get_enable_a20() << 1;
  self->ldebug("  returning %02x", value);
  return value;
}

void qx_devices_c::write_handler(void *owner, u32 port, u32 value, unsigned io_len) {
  (void)port;
  (void)io_len;
  qx_devices_c *self = (qx_devices_c *)owner;
  self->ldebug("port92h write of %02x partially supported!!!", value);
  self->ldebug("A20: set_enable_a20() called");
  // The gate is set before the reset bit is looked at: a write of 03h enables A20 and then resets,
  // and a write of 01h disables it and then resets.
  qx_pc_system.set_enable_a20((value & 0x02) >> 1);
  self->ldebug("A20: now %u", qx_pc_system.enable_a20);
  if (value & 0x01) {
    self->info("iowrite to port0x92 : reset resquested");
    qx_pc_system.Reset(RESET_SOFTWARE);
  }
}

// ---- Interrupt-line owners ----

bool qx_devices_c::register_irq(unsigned irq, const char *name) {
  if (!name) name = "";
  if (irq > 15) {
    panic("IO device %s registered with IRQ=%d above %u", name, irq, 15u);
    return false;
  }
  // A line has one named owner. A second registration panics even under the same name, so a device
  // has to unregister before it registers again.
  if (irq_names[irq]) {
    panic("IRQ %u conflict, %s with %s", irq, irq_names[irq], name);
    return false;
  }
  // The table keeps its own copy, so the caller's string need not outlive the call;
  // unregister_irq, init and the destructor free it.
  irq_names[irq] = strdup(name);
  return true;
}

bool qx_devices_c::unregister_irq(unsigned irq, const char *name) {
  if (!name) name = "";
  if (irq > 15) {
    panic("IO device %s tried to unregister IRQ %d above %u", name, irq, 15u);
    return false;
  }
  if (!irq_names[irq]) {
    info("IO device %s tried to unregister IRQ %d, not registered", name, irq);
    return false;
  }
  // Names are compared by content, and only the registered name can release the line. A mismatch
  // is logged without a panic and leaves the owner in place.
  if (strcmp(irq_names[irq], name) != 0) {
    info("IRQ %u not registered to %s but to %s", irq, name, irq_names[irq]);
    return false;
  }
  free(irq_names[irq]);
  irq_names[irq] = nullptr;
  return true;
}

// ---- Machine lifecycle ----

void qx_devices_c::load_device(const qx_device_entry_t &entry) {
  // Table devices are started with a null plugin pointer and an empty argument list, so an init
  // function in the table must manage without both.
  entry.init(nullptr, entry.type, 0, nullptr);
}

// The switched devices, in the order of "misc.plugin_ctrl"; names without a table entry are
// ignored.
void qx_devices_c::load_switched_devices() {
  qx_list_c *ctrl = SIM ? (qx_list_c *)SIM->get_param("misc.plugin_ctrl") : nullptr;
  // The pointer was cast to a list before its kind was known; this test has to precede any use of
  // it as one.
  if (!ctrl || ctrl->get_type() != QXT_LIST) return;
  for (int i = 0; i < ctrl->get_size(); i++) {
    qx_param_c *setting = ctrl->get(i);
    if (setting->get_type() != QXT_PARAM_BOOL || ((qx_param_bool_c *)setting)->get64() == 0)
      continue;
    // The search goes on after a match, so entries sharing a name are created together, in table
    // order.
    for (const qx_device_entry_t &entry : device_table) {
      if (entry.switched && strcmp(setting->get_name(), entry.name) == 0) load_device(entry);
    }
  }
}

void qx_devices_c::load_plugins() {
  bool i440fx = bool_setting("pci.i440fx_support");
  // Runs over the table before any device is created and changes the settings themselves, so
  // load_switched_devices and later readers of the configuration see these devices as off.
  if (!i440fx) {
    for (const qx_device_entry_t &entry : device_table) {
      if (!entry.switched || !entry.needs_i440fx) continue;
      char path[64];
      snprintf(path, sizeof(path), "misc.plugin_ctrl.%s", entry.name);
      if (qx_param_bool_c *p = find_bool(path)) p->set(0);
    }
  }
  bool switched_done = false;
  for (const qx_device_entry_t &entry : device_table) {
    if (entry.switched) {
      // With a table of A, S1, B, S2, where S1 and S2 are switched, A comes first, then S1 and S2
      // in the order of the settings list, then B. Meeting S2 later creates nothing.
      if (!switched_done) load_switched_devices();
      switched_done = true;
      continue;
    }
    if (entry.needs_i440fx && !i440fx) continue;
    // Asked only now and only for entries that passed the chipset test, because the answer may
    // depend on devices created earlier in this walk.
    if (entry.wanted && !entry.wanted()) continue;
    load_device(entry);
  }
}

// Base memory, extended memory and memory above 16 MB into the CMOS.
void qx_devices_c::store_memory_size() {
  // Computed from the full 64-bit size: each field holds its maximum when the memory is larger
  // than it can express (a 4 GB machine must not read as one with no memory at all).
  u64 memory_in_k = guest_memory ? guest_memory->len / 1024 : 0;
  // For 32 MB the total is 32768 K, so this is 31744 K or 7C00h. The limit FC00h is 64512 K, which
  // is reached at exactly 64 MB of total memory.
  u64 extended_memory_in_k = memory_in_k > 1024 ? memory_in_k - 1024 : 0;
  if (extended_memory_in_k > 0xFC00) extended_memory_in_k = 0xFC00;
  // Low byte, then high byte: 0280h is 640 K of base memory, whatever the real size.
  cmos_dev->set_reg(0x15, 0x80);
  cmos_dev->set_reg(0x16, 0x02);
  cmos_dev->set_reg(0x17, extended_memory_in_k & 0xFF);
  cmos_dev->set_reg(0x18, (extended_memory_in_k >> 8) & 0xFF);
  // The extended size is stored twice, in 17h/18h and again in 30h/31h; both pairs must stay
  // equal.
  cmos_dev->set_reg(0x30, extended_memory_in_k & 0xFF);
  cmos_dev->set_reg(0x31, (extended_memory_in_k >> 8) & 0xFF);
  // Counts 64 K units above 16 MB: 32 MB gives 16384 / 64 = 256 or 0100h, and 4 GB gives FF00h,
  // still below the limit. Memory of 16 MB or less gives 0.
  u64 extended_memory_in_64k = memory_in_k > 16384 ? (memory_in_k - 16384) / 64 : 0;
  if (extended_memory_in_64k > 0xFFFF) extended_memory_in_64k = 0xFFFF;
  cmos_dev->set_reg(0x34, extended_memory_in_64k & 0xFF);
  cmos_dev->set_reg(0x35, (extended_memory_in_64k >> 8) & 0xFF);
}

void qx_devices_c::init(qx_mem_c *mem) {
  guest_memory = mem;
  // Must precede reset_port_tables, which relinks the ring heads to themselves and would lose
  // records left from an earlier run.
  free_records();
  reset_port_tables();
  for (char *&name : irq_names) {
    free(name);
    name = nullptr;
  }
  memset(&default_mouse, 0, sizeof(default_mouse));
  memset(&removable_mouse, 0, sizeof(removable_mouse));
  memset(&removable_keyboard, 0, sizeof(removable_keyboard));
  mouse_capture = bool_setting("keyboard_mouse.mouse.enabled");
  // Stays set until the plugins are initialised, so a port clash anywhere in between ends the
  // start-up through report_port_conflict.
  building = true;

  qx_virt_timer.init();
  qx_slowdown_timer.init();

  // Loading can replace the stub pointers, so it has to come before the init calls made through
  // them.
  load_plugins();

  cmos_dev->init();
  dma_dev->init();
  floppy_dev->init();
  pci_bridge_dev->init();
  pci2isa_dev->init();
  vga_dev->init();
  pic_dev->init();
  if (pit_dev) pit_dev->init();

  register_io_read_handler(this, read_handler, 0x0092, "Port 92h System Control", 1);
  register_io_write_handler(this, write_handler, 0x0092, "Port 92h System Control", 1);

  // Needs the CMOS device initialised, and must come before the checksum at the end of init.
  store_memory_size();

  // One expiry a millisecond rather than ten of which nine do nothing: every timer event costs the
  // processor loop a round trip, and a halted guest spends its time in them.
  if (tick_timer == TIMER_HANDLE_NONE)
    tick_timer = qx_pc_system.register_timer(this, timer_handler, 1000, 1, 1, "devices.cc");

  fast_rep_buffer = nullptr;
  fast_rep_wanted = 0;
  fast_rep_done = 0;

  qx_init_plugins();
  building = false;
  // Last, so that the sum covers the memory sizes and whatever CMOS registers the devices and
  // plugins wrote while they were initialised.
  cmos_dev->checksum_cmos();
}

// The built-in devices are reset in a fixed order and the plugins after them. The port tables are
// not rebuilt here, so existing bindings stay in force.
void qx_devices_c::reset(unsigned type) {
  if (guest_memory) guest_memory->disable_smram();
  if (bool_setting("pci.i440fx_support")) {
    pci_bridge_dev->reset(type);
    pci2isa_dev->reset(type);
  }
  cmos_dev->reset(type);
  dma_dev->reset(type);
  floppy_dev->reset(type);
  vga_dev->reset(type);
  pic_dev->reset(type);
  if (pit_dev) pit_dev->reset(type);
  qx_reset_plugins(type);
}

void qx_devices_c::register_state() {
  qx_virt_timer.register_state();
  // The bridges take part only with this setting, the same test as in reset and
  // after_restore_state; a change to one of the three has to be matched in the others.
  if (bool_setting("pci.i440fx_support")) {
    pci_bridge_dev->register_state();
    pci2isa_dev->register_state();
  }
  cmos_dev->register_state();
  dma_dev->register_state();
  floppy_dev->register_state();
  vga_dev->register_state();
  pic_dev->register_state();
  if (pit_dev) pit_dev->register_state();
  qx_plugins_register_state();
}

// The two timers are brought up to date before any device is called. The DMA, interrupt controller
// and PIT devices get no call here.
void qx_devices_c::after_restore_state() {
  qx_slowdown_timer.after_restore_state();
  qx_virt_timer.after_restore_state();
  if (bool_setting("pci.i440fx_support")) {
    pci_bridge_dev->after_restore_state();
    pci2isa_dev->after_restore_state();
  }
  cmos_dev->after_restore_state();
  floppy_dev->after_restore_state();
  vga_dev->after_restore_state();
  qx_plugins_after_restore_state();
}

void qx_devices_c::exit() {
  free_records();
  // Every port points back at the built-in default handlers, so that no entry designates a freed
  // record or a handler of a device that is about to be destroyed.
  if (read_port_table) {
    for (unsigned i = 0; i < 0x10000; i++) {
      read_port_table[i] = &default_read_record;
      write_port_table[i] = &default_write_record;
    }
  }
  // Also drops a default handler installed by a device, which must not be called once its owner is
  // gone. A shut-down function that still unregisters its ports now finds the default record and
  // simply gets false.
  ring_init(&default_read_record, (void *)default_read_handler, "Default");
  ring_init(&default_write_record, (void *)default_write_handler, "Default");
  // The mice and keyboards registered here are destroyed below; host input still arriving from
  // the display back end must not reach them.
  memset(&default_mouse, 0, sizeof(default_mouse));
  memset(&removable_mouse, 0, sizeof(removable_mouse));
  memset(&removable_keyboard, 0, sizeof(removable_keyboard));

  qx_virt_timer.setup();
  qx_slowdown_timer.exit();

  unsigned last = 0;
  for (const qx_device_entry_t &entry : device_table) last = std::max(last, entry.exit_order);
  // Numbers may repeat or leave gaps. Entries numbered 0, 2, 1, 2 run as the third, the second,
  // then the fourth; the first is skipped because counting starts at 1, and equal numbers keep
  // table order.
  for (unsigned order = 1; order <= last; order++) {
    for (const qx_device_entry_t &entry : device_table) {
      if (entry.exit_order == order && entry.fini) entry.fini();
    }
  }
  qx_unload_plugins();

  // The device pointers may still designate devices destroyed above, so they return to the stubs
  // and later calls through them stay valid.
  init_stubs();
}

// ---- Device tick: every millisecond the interface and the display do their work ----

void qx_devices_c::timer_handler(void *owner) {
  ((qx_devices_c *)owner)->timer();
}

void qx_devices_c::timer() {
  if (SIM) SIM->periodic();
  // The quit flag is read after periodic has run, so a quit requested during that call already
  // keeps the display from being served in this tick.
  if (!qx_pc_system.quit_requested && qx_display) qx_display->handle_events();
}

// ---- Input routing ----

void qx_devices_c::register_default_mouse(void *dev, mouse_motion_fn motion,
                                          mouse_enable_fn enabled_changed) {
  // The first mouse keeps the slot and later ones are ignored without a message. Only init and
  // exit empty it.
  if (default_mouse.dev) return;
  default_mouse.dev = dev;
  default_mouse.motion = motion;
  default_mouse.enabled_changed = enabled_changed;
}

void qx_devices_c::register_removable_mouse(void *dev, mouse_motion_fn motion,
                                            mouse_enable_fn enabled_changed) {
  // The slot is not handed over: a second removable mouse is ignored until the first unregisters,
  // and it must then register again.
  if (removable_mouse.dev) return;
  removable_mouse.dev = dev;
  removable_mouse.motion = motion;
  removable_mouse.enabled_changed = enabled_changed;
}

void qx_devices_c::unregister_removable_mouse(void *dev) {
  // Only the holder can empty the slot, so a device whose registration was ignored does no harm
  // when it unregisters.
  if (removable_mouse.dev != dev) return;
  memset(&removable_mouse, 0, sizeof(removable_mouse));
}

void qx_devices_c::register_removable_keyboard(void *dev, key_enq_fn key) {
  if (removable_keyboard.dev) return;
  removable_keyboard.dev = dev;
  removable_keyboard.key = key;
}

void qx_devices_c::unregister_removable_keyboard(void *dev) {
  if (removable_keyboard.dev != dev) return;
  memset(&removable_keyboard, 0, sizeof(removable_keyboard));
}

// Returns what the removable keyboard's function returns, or 0 when none is registered.
unsigned qx_devices_c::optional_key_enq(u8 *scan_code) {
  if (removable_keyboard.dev && removable_keyboard.key)
    return removable_keyboard.key(removable_keyboard.dev, scan_code);
  return 0;
}

void qx_devices_c::mouse_enabled_changed(unsigned enabled) {
  // Stored even when no mouse is registered, since mouse_motion uses it to decide whether host
  // movement is passed on.
  mouse_capture = enabled;
  // One mouse at most is told, the removable one first. If that one has no such function, the call
  // falls through to the default mouse.
  if (removable_mouse.dev && removable_mouse.enabled_changed) {
    removable_mouse.enabled_changed(removable_mouse.dev, enabled);
    return;
  }
  if (default_mouse.dev && default_mouse.enabled_changed)
    default_mouse.enabled_changed(default_mouse.dev, enabled);
}

void qx_devices_c::mouse_motion(int dx, int dy, int dz, unsigned button_state) {
  // Movement and button changes that arrive while capture is off are dropped, not kept for later.
  if (!mouse_capture) return;
  if (removable_mouse.dev && removable_mouse.motion) {
    removable_mouse.motion(removable_mouse.dev, dx, dy, dz, button_state);
    return;
  }
  if (default_mouse.dev && default_mouse.motion)
    default_mouse.motion(default_mouse.dev, dx, dy, dz, button_state);
}

// ---- Configuration queries ----

bool qx_devices_c::is_harddrv_enabled() {
  // Both bounds are included. ATA channels count from 0, while the serial and parallel ports below
  // count from 1.
  return any_setting("ata.%d.resources.enabled", 0, 3);
}

bool qx_devices_c::is_serial_enabled() {
  return any_setting("ports.serial.%d.enabled", 1, 4);
}

bool qx_devices_c::is_parallel_enabled() {
  return any_setting("ports.parallel.%d.enabled", 1, 2);
}

bool qx_devices_c::is_usb_ohci_enabled() {
  return bool_setting("ports.usb.ohci.enabled");
}

bool qx_devices_c::is_usb_uhci_enabled() {
  return bool_setting("ports.usb.uhci.enabled");
}

// The simulator interface refreshes the screen through this.
[[maybe_unused]] const bool kVgaRefreshInstalled = [] {
  // Installed during static initialisation, so no call from the lifecycle functions is needed. The
  // function reads vga_dev each time it runs and so reaches the current display device, or the
  // stub before loading and after exit.
  qx_machine_services.refresh_vga = [] {
    if (qx_devices.vga_dev != nullptr) qx_devices.vga_dev->trigger_timer(qx_devices.vga_dev);
  };
  return true;
}();
