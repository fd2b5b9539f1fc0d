/*
 * Connects the parts of the emulated machine through one global manager, qx_devices, so that
 * devices need not know one another. Devices register port handlers, and a processor access then
 * enters through inp or outp and is served through the port tables. Calls from device to device
 * use the DEV_ macros, which follow the manager's interface pointers and so reach a default object
 * while no real device holds the slot. The macros for timers go to qx_pc_system and those for
 * guest memory to qx_mem. The device table has to be set before init, which builds the machine
 * from it.
 */
#pragma once
// The device manager: builds the machine, owns the I/O port map (one read and one write binding
// for each of the 65536 ports, with the access sizes each accepts), records the owners of the ISA
// interrupt lines, holds one interface pointer per device kind, serves port 92h (fast A20 gate and
// reset), runs the 100 us device tick and routes host mouse and keyboard input.

#include "frame/logio.h"
#include "frame/types.h"
#include "platform/device_table.h"
#include "platform/devmodel.h"
#include "platform/memory.h"
#include "platform/pc_system.h"

class qx_mem_c;

// Access-size masks of a port binding.
#define QX_IO_BYTE 1
// The three values are separate bits and also the access lengths in bytes, so they combine by OR:
// a handler for byte and word accesses passes 1 | 2 = 3, one for all three sizes passes 7.
#define QX_IO_WORD 2
#define QX_IO_DWORD 4

// The input callbacks are plain function pointers, which carry no object. The dev pointer given at
// registration therefore has to come back as the first argument, and the callback casts it to its
// own type.
typedef void (*mouse_motion_fn)(void *dev, int dx, int dy, int dz, unsigned button_state);
typedef void (*mouse_enable_fn)(void *dev, unsigned enabled);
typedef unsigned (*key_enq_fn)(void *dev, u8 *scan_code);

// The port tables hold pointers to these records, so several ports can share one record. A record
// must therefore stay alive as long as any table entry still points to it.
struct io_handler_record {
  io_handler_record *next;
  io_handler_record *prev;
  // Stored untyped because read and write bindings use the same record type. It has to be cast
  // back to the function type of its own direction before the call, since the two signatures
  // differ: a write handler takes a value, a read handler returns one.
  void *handler;  // io_read_handler_fn or io_write_handler_fn, by ring
  void *owner;
  char *name;
  int users;
  u8 mask;
};

class qx_devices_c : public logfunctions {
 public:
  qx_devices_c();
  ~qx_devices_c();

  // Machine lifecycle.
  void init(qx_mem_c *mem);
  void reset(unsigned type);
  void register_state();
  void after_restore_state();
  void exit();
  void init_stubs();
  // The devices `init` creates and `exit` destroys; the table must outlive the machine.
  void set_device_table(qx_device_table_t table) { device_table = table; }
  // Read by init and again by exit, so replacing it while a machine exists would make the two work
  // on different sets of devices.
  qx_device_table_t device_table;

  // Ports.
  bool register_io_read_handler(void *owner, io_read_handler_fn f, u32 port, const char *name,
                                u8 mask);
  bool register_io_write_handler(void *owner, io_write_handler_fn f, u32 port, const char *name,
                                 u8 mask);
  // The bounds are u32 although ports end at FFFFh: a loop that includes port FFFFh can then count
  // to 10000h and stop, where a 16-bit counter would wrap to 0 and run on.
  bool register_io_read_handler_range(void *owner, io_read_handler_fn f, u32 begin, u32 end,
                                      const char *name, u8 mask);
  bool register_io_write_handler_range(void *owner, io_write_handler_fn f, u32 begin, u32 end,
                                       const char *name, u8 mask);
  // Takes no port, because a default handler belongs to a whole direction: there is one record for
  // reads and one for writes, default_read_record and default_write_record.
  bool register_default_io_read_handler(void *owner, io_read_handler_fn f, const char *name,
                                        u8 mask);
  bool register_default_io_write_handler(void *owner, io_write_handler_fn f, const char *name,
                                         u8 mask);
  // The caller repeats the owner, function, port and mask of its registration, so a device has to
  // remember what it registered, in particular a port base that can move at run time.
  bool unregister_io_read_handler(void *owner, io_read_handler_fn f, u32 port, u8 mask);
  bool unregister_io_write_handler(void *owner, io_write_handler_fn f, u32 port, u8 mask);
  bool unregister_io_read_handler_range(void *owner, io_read_handler_fn f, u32 begin, u32 end,
                                        u8 mask);
  bool unregister_io_write_handler_range(void *owner, io_write_handler_fn f, u32 begin, u32 end,
                                         u8 mask);

  // Interrupt-line owners (informative only).
  bool register_irq(unsigned irq, const char *name);
  bool unregister_irq(unsigned irq, const char *name);
  // The unsigned parameter makes one comparison enough: 16 gives nullptr, and so does -1, which
  // arrives as a huge positive number. The result is the manager's own string and not a copy, so
  // callers must not modify or free it, nor keep it across a change of the line's owner.
  const char *irq_owner(unsigned irq) const { return irq < 16 ? irq_names[irq] : nullptr; }

  // Processor port access.
  u32 inp(u16 port, unsigned io_len);
  // A u16 port can index each of the 65536 table entries and nothing beyond them, so the lookup
  // needs no range check. A wider value is cut at the call: 10060h arrives as 0060h.
  void outp(u16 port, u32 value, unsigned io_len);

  // Input routing.
  void register_default_mouse(void *dev, mouse_motion_fn motion, mouse_enable_fn enabled_changed);
  // The removable mouse has a slot of its own beside the default one, so it can be plugged in and
  // removed without the default mouse having to register again.
  void register_removable_mouse(void *dev, mouse_motion_fn motion, mouse_enable_fn enabled_changed);
  void unregister_removable_mouse(void *dev);
  void register_removable_keyboard(void *dev, key_enq_fn key);
  void unregister_removable_keyboard(void *dev);
  // Has the shape of key_enq_fn without the device argument, which is kept in removable_keyboard
  // together with the function.
  unsigned optional_key_enq(u8 *scan_code);
  void mouse_enabled_changed(unsigned enabled);
  void mouse_motion(int dx, int dy, int dz, unsigned button_state);

  // Configuration queries.
  bool is_harddrv_enabled();
  bool is_serial_enabled();
  bool is_parallel_enabled();
  bool is_usb_ohci_enabled();
  bool is_usb_uhci_enabled();

  // Static because a timer callback is a plain function pointer and cannot carry an object; the
  // owner argument brings the manager back.
  static void timer_handler(void *owner);
  void timer();

  // The DEV_MEM_ macros below do not use this pointer but the global qx_mem, so changing it alone
  // would not redirect the memory accesses of devices.
  qx_mem_c *guest_memory;
  // Each pointer has the type of a default class, so a real device can take the slot only if its
  // class derives from that type. Code that calls through the pointer need not know which of the
  // two is behind it.
  qx_pci_bridge_stub_c *pci_bridge_dev;
  qx_pci2isa_stub_c *pci2isa_dev;
  qx_pci_ide_stub_c *pci_ide_dev;
  qx_acpi_ctrl_stub_c *acpi_ctrl_dev;
  // The one device pointer here without a counterpart in stubs, and no DEV_ macro goes through it.
  // Code that uses it cannot count on a default object.
  qx_devmodel_c *pit_dev;
  qx_keyb_stub_c *keyb_dev;
  qx_dma_stub_c *dma_dev;
  qx_floppy_stub_c *floppy_dev;
  qx_cmos_stub_c *cmos_dev;
  qx_vga_stub_c *vga_dev;
  qx_pic_stub_c *pic_dev;
  qx_hard_drive_stub_c *hard_drive_dev;
  qx_hdimage_ctl_stub_c *hdimage_ctl;
  qx_ne2k_stub_c *ne2k_dev;
  qx_speaker_stub_c *speaker_dev;
  qx_ioapic_stub_c *ioapic_dev;
  qx_usb_devctl_stub_c *usb_devctl;
  qx_soundmod_ctl_stub_c *soundmod_ctl;

  // Default objects: what the pointers designate while no real device exists.
  struct stubs_t {
    // The default objects are members held by value and live exactly as long as the manager. A
    // device pointer may designate one of them, so it must not be deleted without first knowing
    // that it holds a real device.
    qx_cmos_stub_c cmos;
    qx_keyb_stub_c keyb;
    qx_hard_drive_stub_c hard_drive;
    qx_hdimage_ctl_stub_c hdimage_ctl;
    qx_dma_stub_c dma;
    qx_pic_stub_c pic;
    qx_floppy_stub_c floppy;
    qx_vga_stub_c vga;
    qx_pci_bridge_stub_c pci_bridge;
    qx_pci2isa_stub_c pci2isa;
    qx_pci_ide_stub_c pci_ide;
    qx_ne2k_stub_c ne2k;
    qx_speaker_stub_c speaker;
    qx_acpi_ctrl_stub_c acpi_ctrl;
    qx_ioapic_stub_c ioapic;
    qx_usb_devctl_stub_c usb_devctl;
    qx_soundmod_ctl_stub_c soundmod_ctl;
  } stubs;

  // Repeated string port transfers (see the processor's INSW/OUTSW fast paths).
  u8 *fast_rep_buffer;
  // A port handler passes at most one u32 per call, so a block transfer needs this state beside
  // the call. Processor and device share it, and neither may take values left by an earlier
  // transfer for its own.
  u32 fast_rep_wanted;
  u32 fast_rep_done;

  // The two default records are members and not separate allocations, so code that frees the other
  // records must leave them out.
  io_handler_record default_read_record;
  io_handler_record default_write_record;
  // Indexed by port number. Each table holds 65536 pointers, which is 512 KB with 8-byte pointers,
  // and reads and writes are separate so that a port can have different owners in each direction.
  io_handler_record **read_port_table;
  io_handler_record **write_port_table;
  char *irq_names[16];
  u32 mouse_capture;

  // The three fields belong together: both functions expect the dev stored beside them, so a slot
  // has to be filled and cleared as a whole.
  struct {
    void *dev;
    mouse_motion_fn motion;
    mouse_enable_fn enabled_changed;
  } default_mouse, removable_mouse;
  struct {
    void *dev;
    key_enq_fn key;
  } removable_keyboard;

  int tick_timer;

  // Logs a port claimed by a second device; while the machine is being built this ends the run.
  void report_port_conflict(const char *dir, u32 port, const char *holder, const char *name);

 private:
  // Lets report_port_conflict tell a conflict in the configured machine from one that arises
  // later, for example when the guest moves a PCI base address; the later kind must not end the
  // run.
  bool building = false;  // inside init: the devices claim their ports

  // These four are static so that their addresses fit the handler types, which take the object as
  // the owner argument.
  static u32 default_read_handler(void *owner, u32 port, unsigned io_len);
  static void default_write_handler(void *owner, u32 port, u32 value, unsigned io_len);
  static u32 read_handler(void *owner, u32 port, unsigned io_len);
  static void write_handler(void *owner, u32 port, u32 value, unsigned io_len);

  void reset_port_tables();
  // The port tables point into the records freed here. No port access may use the old entries
  // afterwards, so the tables have to be reset or released as part of the same teardown.
  void free_records();
  void load_plugins();
  void load_device(const qx_device_entry_t &entry);
  void load_switched_devices();
  void store_memory_size();
};

// Constructors of global objects in other source files must not use this object, because C++ does
// not fix the order of construction between source files.
extern qx_devices_c qx_devices;

// Short forms of the device manager's services, as the devices use them.
#define DEV_register_ioread_handler(owner, f, port, name, mask) \
  qx_devices.register_io_read_handler(owner, f, port, name, mask)
// The registration macros are plain expressions, so a device can test the bool result.
#define DEV_register_iowrite_handler(owner, f, port, name, mask) \
  qx_devices.register_io_write_handler(owner, f, port, name, mask)
#define DEV_register_ioread_handler_range(owner, f, b, e, name, mask) \
  qx_devices.register_io_read_handler_range(owner, f, b, e, name, mask)
#define DEV_register_iowrite_handler_range(owner, f, b, e, name, mask) \
  qx_devices.register_io_write_handler_range(owner, f, b, e, name, mask)
#define DEV_unregister_ioread_handler(owner, f, port, mask) \
  qx_devices.unregister_io_read_handler(owner, f, port, mask)
#define DEV_unregister_iowrite_handler(owner, f, port, mask) \
  qx_devices.unregister_io_write_handler(owner, f, port, mask)
#define DEV_unregister_ioread_handler_range(owner, f, b, e, mask) \
  qx_devices.unregister_io_read_handler_range(owner, f, b, e, mask)
#define DEV_unregister_iowrite_handler_range(owner, f, b, e, mask) \
  qx_devices.unregister_io_write_handler_range(owner, f, b, e, mask)
#define DEV_register_default_ioread_handler(owner, f, name, mask) \
  qx_devices.register_default_io_read_handler(owner, f, name, mask)
#define DEV_register_default_iowrite_handler(owner, f, name, mask) \
  qx_devices.register_default_io_write_handler(owner, f, name, mask)
#define DEV_register_irq(irq, name) qx_devices.register_irq(irq, name)
#define DEV_unregister_irq(irq, name) qx_devices.unregister_irq(irq, name)
#define DEV_inp(port, len) qx_devices.inp(port, len)
#define DEV_outp(port, val, len) qx_devices.outp(port, val, len)

// The period is passed on unconverted: this form takes microseconds, the next one ticks, and a
// number meant for one is wrong for the other.
#define DEV_register_timer(owner, f, usec, cont, act, name) \
  qx_pc_system.register_timer(owner, f, usec, cont, act, name)
#define DEV_register_timer_ticks(owner, f, ticks, cont, act, name) \
  qx_pc_system.register_timer_ticks(owner, f, ticks, cont, act, name)
#define DEV_activate_timer(h, usec, cont) qx_pc_system.activate_timer(h, usec, cont)
#define DEV_deactivate_timer(h) qx_pc_system.deactivate_timer(h)
#define DEV_set_HRQ(level) qx_pc_system.set_HRQ(level)
#define DEV_set_INTR(level) qx_pc_system.set_INTR(level)

// The interface pointer is read anew at each use, so a call made before the real controller has
// its slot lands in the default object, which reports it and drops the interrupt.
#define DEV_pic_raise_irq(irq) (qx_devices.pic_dev->raise_irq(irq))
#define DEV_pic_lower_irq(irq) (qx_devices.pic_dev->lower_irq(irq))
#define DEV_pic_set_mode(master, mode) (qx_devices.pic_dev->set_mode(master, mode))
#define DEV_pic_iac() (qx_devices.pic_dev->IAC())

#define DEV_ioapic_receive_eoi(vec) (qx_devices.ioapic_dev->receive_eoi(vec))
#define DEV_ioapic_set_irq_level(input, level) (qx_devices.ioapic_dev->set_irq_level(input, level))

#define DEV_cmos_get_reg(reg) (qx_devices.cmos_dev->get_reg(reg))
#define DEV_cmos_set_reg(reg, val) (qx_devices.cmos_dev->set_reg(reg, val))
#define DEV_cmos_get_timeval() (qx_devices.cmos_dev->get_timeval())
#define DEV_cmos_checksum() (qx_devices.cmos_dev->checksum_cmos())

// The callbacks differ in type by channel width: u8 pointers here, u16 pointers for the 16-bit
// form. The default object returns false, so a device can see that it got no channel.
#define DEV_dma_register_8bit_channel(ch, rd, wr, name) \
  (qx_devices.dma_dev->registerDMA8Channel(ch, rd, wr, name))
#define DEV_dma_register_16bit_channel(ch, rd, wr, name) \
  (qx_devices.dma_dev->registerDMA16Channel(ch, rd, wr, name))
#define DEV_dma_unregister_channel(ch) (qx_devices.dma_dev->unregisterDMAChannel(ch))
#define DEV_dma_set_drq(ch, level) (qx_devices.dma_dev->set_DRQ(ch, level))
#define DEV_dma_get_tc() (qx_devices.dma_dev->get_TC())
#define DEV_dma_raise_hlda() (qx_devices.dma_dev->raise_HLDA())

#define DEV_kbd_gen_scancode(key) (qx_devices.keyb_dev->gen_scancode(key))
// Hands the buffer over: bytes must come from new[], and the caller must neither use nor free it
// afterwards.
#define DEV_kbd_paste_bytes(bytes, len) (qx_devices.keyb_dev->paste_bytes(bytes, len))
#define DEV_optional_key_enq(scan) (qx_devices.optional_key_enq(scan))
#define DEV_register_default_mouse(dev, motion, enable) \
  (qx_devices.register_default_mouse(dev, motion, enable))
#define DEV_register_removable_mouse(dev, motion, enable) \
  (qx_devices.register_removable_mouse(dev, motion, enable))
#define DEV_unregister_removable_mouse(dev) (qx_devices.unregister_removable_mouse(dev))
#define DEV_register_removable_keyboard(dev, key) (qx_devices.register_removable_keyboard(dev, key))
#define DEV_unregister_removable_keyboard(dev) (qx_devices.unregister_removable_keyboard(dev))
#define DEV_mouse_enabled_changed(en) (qx_devices.mouse_enabled_changed(en))
#define DEV_mouse_motion(dx, dy, dz, bs) (qx_devices.mouse_motion(dx, dy, dz, bs))

#define DEV_floppy_set_media_status(drive, status) \
  (qx_devices.floppy_dev->set_media_status(drive, status))

#define DEV_vga_redraw_area(x0, y0, w, h) (qx_devices.vga_dev->redraw_area(x0, y0, w, h))
#define DEV_vga_mem_read(addr) (qx_devices.vga_dev->mem_read(addr))
#define DEV_vga_mem_write(addr, val) (qx_devices.vga_dev->mem_write(addr, val))
#define DEV_vga_get_text_snapshot(text, rows, cols) \
  (qx_devices.vga_dev->get_text_snapshot(text, rows, cols))
// Passes the display device as its own argument because trigger_timer takes its object as an
// untyped pointer, like a timer callback. An explicit refresh thus uses the timer's entry point.
#define DEV_vga_refresh() (qx_devices.vga_dev->trigger_timer(qx_devices.vga_dev))
#define DEV_vga_get_actl_pal_idx(index) (qx_devices.vga_dev->get_actl_palette_idx(index))
#define DEV_vga_set_base_addr(addr, conf) (qx_devices.vga_dev->vbe_set_base_addr(addr, conf))

#define DEV_hd_get_device_handle(ch, dev) (qx_devices.hard_drive_dev->get_device_handle(ch, dev))
#define DEV_hd_get_first_cd_handle() (qx_devices.hard_drive_dev->get_first_cd_handle())
#define DEV_hd_get_cd_media_status(h) (qx_devices.hard_drive_dev->get_cd_media_status(h))
#define DEV_hd_set_cd_media_status(h, status) \
  (qx_devices.hard_drive_dev->set_cd_media_status(h, status))
#define DEV_hd_virt_read(port, len) (qx_devices.hard_drive_dev->virt_read_handler(port, len))
#define DEV_hd_virt_write(port, val, len) \
  (qx_devices.hard_drive_dev->virt_write_handler(port, val, len))
// Here size is a pointer and carries the length back; the write form has none, since a call covers
// one sector of 512 bytes.
#define DEV_hd_bmdma_read_sector(ch, buf, size) \
  (qx_devices.hard_drive_dev->bmdma_read_sector(ch, buf, size))
#define DEV_hd_bmdma_write_sector(ch, buf) (qx_devices.hard_drive_dev->bmdma_write_sector(ch, buf))
#define DEV_hd_bmdma_complete(ch) (qx_devices.hard_drive_dev->bmdma_complete(ch))

#define DEV_hdimage_init_image(mode, size, journal) \
  (qx_devices.hdimage_ctl->init_image(mode, size, journal))
#define DEV_sound_init_module(type, mod, dev) (qx_devices.soundmod_ctl->init_module(type, mod, dev))
#define DEV_usb_init_device(conf, hub, dev, sr) \
  (qx_devices.usb_devctl->init_device(conf, hub, dev, sr))
#define DEV_usb_send_msg(dev, msg) (qx_devices.usb_devctl->usb_send_msg(dev, msg))
#define DEV_ne2k_print_info(fp, page, reg, nodups) \
  (qx_devices.ne2k_dev->print_info(fp, page, reg, nodups))

#define DEV_speaker_beep_on(freq) (qx_devices.speaker_dev->beep_on(freq))
#define DEV_speaker_beep_off() (qx_devices.speaker_dev->beep_off())

// Here devfunc is a pointer to the device's variable, while DEV_pci_set_irq takes the value
// itself.
#define DEV_register_pci_handlers(dev, devfunc, name, descr) \
  (qx_devices.pci_bridge_dev->register_pci_handlers(dev, devfunc, name, descr))
#define DEV_is_pci_device(name) (qx_devices.pci_bridge_dev->is_pci_device(name))
// Both addr and conf are pointers to the device's own data, which lets the bridge update the base
// address in place.
#define DEV_pci_set_base_mem(owner, rd, wr, addr, conf, size) \
  (qx_devices.pci_bridge_dev->pci_set_base_mem(owner, rd, wr, addr, conf, size))
#define DEV_pci_set_base_io(owner, rd, wr, addr, conf, size, iomask, name) \
  (qx_devices.pci_bridge_dev->pci_set_base_io(owner, rd, wr, addr, conf, size, iomask, name))
#define DEV_pci_rd_memtype(addr) (qx_devices.pci_bridge_dev->rd_memType(addr))
#define DEV_pci_wr_memtype(addr) (qx_devices.pci_bridge_dev->wr_memType(addr))
#define DEV_pci_set_irq(devfunc, pin, level) \
  (qx_devices.pci2isa_dev->pci_set_irq(devfunc, pin, level))
#define DEV_ide_bmdma_present() (qx_devices.pci_ide_dev->bmdma_present())
#define DEV_ide_bmdma_set_irq(ch) (qx_devices.pci_ide_dev->bmdma_set_irq(ch))
#define DEV_acpi_generate_smi(value) (qx_devices.acpi_ctrl_dev->generate_smi(value))

// Guest physical memory for devices (bus masters pass no processor).
#define DEV_MEM_READ_PHYSICAL(addr, len, ptr) qx_mem.readPhysicalPage(nullptr, addr, len, ptr)
#define DEV_MEM_WRITE_PHYSICAL(addr, len, ptr) qx_mem.writePhysicalPage(nullptr, addr, len, ptr)
#define DEV_MEM_READ_PHYSICAL_DMA(addr, len, ptr) qx_mem.dmaReadPhysical(addr, len, ptr)
#define DEV_MEM_WRITE_PHYSICAL_DMA(addr, len, ptr) qx_mem.dmaWritePhysical(addr, len, ptr)
#define DEV_register_memory_handlers(param, rd, wr, b, e) \
  qx_mem.registerMemoryHandlers(param, rd, wr, b, e)
// Takes no param, unlike the registration: devices that share the same two handler functions can
// be told apart only by their address range.
#define DEV_unregister_memory_handlers(rd, wr, b, e) qx_mem.unregisterMemoryHandlers(rd, wr, b, e)
