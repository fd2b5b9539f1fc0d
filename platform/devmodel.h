#pragma once
// The device model base and the device interfaces.
//
// Every device is a qx_devmodel_c. Devices never call one another directly: each device kind that
// others need is reached through an interface ("stub") class held in the device manager. Until the
// real device exists the manager's pointer designates a default object of the interface class
// itself, whose operations either do something harmless or report on the plugin logger that the
// device is missing (and then return 0, false or null). A PCI function also derives from
// qx_pci_device_stub_c, through which the PCI host bridge reaches its configuration space.

#include <cstdio>

#include "frame/logio.h"
#include "frame/types.h"
#include "platform/pc_system.h"

class qx_list_c;
class device_image_t;
class qx_pci_device_stub_c;

// Port handlers: io_len is 1, 2 or 4.
typedef u32 (*io_read_handler_fn)(void *owner, u32 port, unsigned io_len);
typedef void (*io_write_handler_fn)(void *owner, u32 port, u32 value, unsigned io_len);

// Memory-mapped handler: true when the handler has served the access.
typedef bool (*mem_access_handler_fn)(u64 addr, unsigned len, void *data, void *param);

class qx_devmodel_c : public logfunctions {
 public:
  virtual ~qx_devmodel_c() {}
  virtual void init() {}
  virtual void reset(unsigned type) { (void)type; }
  virtual void register_state() {}
  virtual void after_restore_state() {}
};

// Second base of every PCI function.
class qx_pci_device_stub_c {
 public:
  virtual ~qx_pci_device_stub_c() {}
  virtual u32 pci_read_handler(u8 address, unsigned io_len);
  virtual void pci_write_handler(u8 address, u32 value, unsigned io_len);

  // Adds a list "pci_conf" with one hexadecimal byte view "0x00".."0xff" per configuration byte.
  void register_pci_state(qx_list_c *list, u8 *pci_conf);
};

class qx_pic_stub_c : public qx_devmodel_c {
 public:
  virtual void raise_irq(unsigned irq);
  virtual void lower_irq(unsigned irq);
  virtual void set_mode(unsigned master, u8 mode);
  virtual u8 IAC();
};

class qx_dma_stub_c : public qx_devmodel_c {
 public:
  virtual bool registerDMA8Channel(unsigned channel, void (*dmaRead)(u8 *data),
                                   void (*dmaWrite)(u8 *data), const char *name);
  virtual bool registerDMA16Channel(unsigned channel, void (*dmaRead)(u16 *data),
                                    void (*dmaWrite)(u16 *data), const char *name);
  virtual bool unregisterDMAChannel(unsigned channel);
  virtual bool get_TC();
  virtual void set_DRQ(unsigned channel, unsigned level);
  virtual void raise_HLDA();
};

class qx_cmos_stub_c : public qx_devmodel_c {
 public:
  virtual u32 get_reg(unsigned reg);
  virtual void set_reg(unsigned reg, u32 val);
  virtual u64 get_timeval() { return 0; }
  virtual void checksum_cmos();
};

class qx_keyb_stub_c : public qx_devmodel_c {
 public:
  virtual void gen_scancode(u32 key);
  // Takes ownership of `data` (allocated with new[]).
  virtual void paste_bytes(u8 *data, s32 length);
};

class qx_floppy_stub_c : public qx_devmodel_c {
 public:
  virtual unsigned set_media_status(unsigned drive, unsigned status);
};

class qx_vga_stub_c : public qx_devmodel_c {
 public:
  virtual void redraw_area(unsigned x0, unsigned y0, unsigned width, unsigned height);
  virtual u8 mem_read(u64 addr);
  virtual void mem_write(u64 addr, u8 value);
  virtual void get_text_snapshot(u8 **text_snapshot, unsigned *txHeight, unsigned *txWidth);
  virtual void trigger_timer(void *this_ptr);
  virtual u8 get_actl_palette_idx(u8 index) {
    (void)index;
    return 0;
  }
  virtual bool vbe_set_base_addr(u32 *addr, u8 *pci_conf) {
    (void)addr;
    (void)pci_conf;
    return false;
  }
};

class qx_hard_drive_stub_c : public qx_devmodel_c {
 public:
  // The default object must never be initialised or reset.
  void init() override;
  void reset(unsigned type) override;
  virtual u32 get_device_handle(u8 channel, u8 device);
  virtual u32 get_first_cd_handle();
  virtual unsigned get_cd_media_status(u32 handle);
  virtual unsigned set_cd_media_status(u32 handle, unsigned status);
  virtual u32 virt_read_handler(u32 address, unsigned io_len);
  virtual void virt_write_handler(u32 address, u32 value, unsigned io_len);
  virtual bool bmdma_read_sector(u8 channel, u8 *buffer, u32 *sector_size);
  virtual bool bmdma_write_sector(u8 channel, u8 *buffer);
  // The bus master's bulk entries: a drive that can moves a whole table entry's sectors in one
  // call, the same sectors with the same end state as one bmdma_read_sector or
  // bmdma_write_sector call per sector. These defaults make exactly those calls.
  // bmdma_read_run: `*size` bytes wanted (the buffer holds them rounded up to a whole sector and
  // one more drive unit); gives the bytes delivered, also those before a failure (false).
  virtual bool bmdma_read_run(u8 channel, u8 *buffer, u32 *size);
  // The number of the `sectors` sectors written; fewer when the drive refused one.
  virtual u32 bmdma_write_run(u8 channel, u8 *buffer, u32 sectors);
  virtual void bmdma_complete(u8 channel);
};

class qx_hdimage_ctl_stub_c : public qx_devmodel_c {
 public:
  virtual device_image_t *init_image(u8 image_mode, u64 disk_size, const char *journal);
};

class qx_soundmod_ctl_stub_c : public qx_devmodel_c {
 public:
  virtual int init_module(const char *type, void **module, logfunctions *device);
};

class qx_usb_devctl_stub_c : public qx_devmodel_c {
 public:
  virtual int init_device(qx_list_c *portconf, logfunctions *hub, void **device,
                          qx_list_c *sr_list);
  virtual void usb_send_msg(void *dev, int msg) {
    (void)dev;
    (void)msg;
  }
};

class qx_ne2k_stub_c : public qx_devmodel_c {
 public:
  virtual void print_info(FILE *fp, int page, int reg, int nodups) {
    (void)fp;
    (void)page;
    (void)reg;
    (void)nodups;
  }
};

class qx_speaker_stub_c : public qx_devmodel_c {
 public:
  // Without a speaker device the display back end's own beep is used.
  virtual void beep_on(float frequency);
  virtual void beep_off();
};

class qx_ioapic_stub_c : public qx_devmodel_c {
 public:
  virtual void receive_eoi(u8 vector) { (void)vector; }
  virtual void set_irq_level(u8 int_in, unsigned level) {
    (void)int_in;
    (void)level;
  }
};

class qx_pci_bridge_stub_c : public qx_devmodel_c, public qx_pci_device_stub_c {
 public:
  virtual bool register_pci_handlers(qx_pci_device_stub_c *device, u8 *devfunc, const char *name,
                                     const char *descr);
  virtual bool is_pci_device(const char *name) {
    (void)name;
    return false;
  }
  virtual bool pci_set_base_mem(void *this_ptr, mem_access_handler_fn f1, mem_access_handler_fn f2,
                                u32 *addr, u8 *pci_conf, unsigned size);
  virtual bool pci_set_base_io(void *this_ptr, io_read_handler_fn f1, io_write_handler_fn f2,
                               u32 *addr, u8 *pci_conf, unsigned size, const u8 *iomask,
                               const char *name);
  virtual u8 rd_memType(u32 addr) {
    (void)addr;
    return 0;
  }
  virtual u8 wr_memType(u32 addr) {
    (void)addr;
    return 0;
  }
};

class qx_pci2isa_stub_c : public qx_devmodel_c, public qx_pci_device_stub_c {
 public:
  virtual void pci_set_irq(u8 devfunc, unsigned line, unsigned level);
};

class qx_pci_ide_stub_c : public qx_devmodel_c, public qx_pci_device_stub_c {
 public:
  virtual bool bmdma_present() { return false; }
  virtual void bmdma_set_irq(u8 channel) { (void)channel; }
};

class qx_acpi_ctrl_stub_c : public qx_devmodel_c, public qx_pci_device_stub_c {
 public:
  virtual void generate_smi(u8 value) { (void)value; }
};
