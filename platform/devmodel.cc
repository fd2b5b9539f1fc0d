#include "platform/devmodel.h"

#include <cstdio>

#include "frame/paramtree.h"
#include "ui/gui.h"

// The default objects answer for a device kind that is not part of the machine (or not yet
// created): the operation is reported on the plugin logger and does nothing.
static void stub_missing(const char *op, const char *device) {
  pluginlog->panic("%s called in %s stub. you must not have loaded the %s plugin", op, device,
                   device);
}

u32 qx_pci_device_stub_c::pci_read_handler(u8 address, unsigned io_len) {
  (void)address;
  (void)io_len;
  return 0;
}

void qx_pci_device_stub_c::pci_write_handler(u8 address, u32 value, unsigned io_len) {
  (void)address;
  (void)value;
  (void)io_len;
}

void qx_pci_device_stub_c::register_pci_state(qx_list_c *list, u8 *pci_conf) {
  qx_list_c *conf = new qx_list_c(list, "pci_conf", 256);
  for (unsigned i = 0; i < 256; i++) {
    char name[8];
    snprintf(name, sizeof(name), "0x%02x", i);
    new qx_shadow_num_c(conf, name, &pci_conf[i], 16);
  }
}

void qx_pic_stub_c::raise_irq(unsigned irq) {
  (void)irq;
  stub_missing("raise_irq", "pic");
}

void qx_pic_stub_c::lower_irq(unsigned irq) {
  (void)irq;
  stub_missing("lower_irq", "pic");
}

void qx_pic_stub_c::set_mode(unsigned master, u8 mode) {
  (void)master;
  (void)mode;
  stub_missing("set_mode", "pic");
}

u8 qx_pic_stub_c::IAC() {
  stub_missing("IAC", "pic");
  return 0;
}

bool qx_dma_stub_c::registerDMA8Channel(unsigned channel, void (*dmaRead)(u8 *data),
                                        void (*dmaWrite)(u8 *data), const char *name) {
  (void)channel;
  (void)dmaRead;
  (void)dmaWrite;
  (void)name;
  stub_missing("registerDMA8Channel", "dma");
  return false;
}

bool qx_dma_stub_c::registerDMA16Channel(unsigned channel, void (*dmaRead)(u16 *data),
                                         void (*dmaWrite)(u16 *data), const char *name) {
  (void)channel;
  (void)dmaRead;
  (void)dmaWrite;
  (void)name;
  stub_missing("registerDMA16Channel", "dma");
  return false;
}

bool qx_dma_stub_c::unregisterDMAChannel(unsigned channel) {
  (void)channel;
  stub_missing("unregisterDMAChannel", "dma");
  return false;
}

bool qx_dma_stub_c::get_TC() {
  stub_missing("get_TC", "dma");
  return false;
}

void qx_dma_stub_c::set_DRQ(unsigned channel, unsigned level) {
  (void)channel;
  (void)level;
  stub_missing("set_DRQ", "dma");
}

void qx_dma_stub_c::raise_HLDA() {
  stub_missing("raise_HLDA", "dma");
}

u32 qx_cmos_stub_c::get_reg(unsigned reg) {
  (void)reg;
  stub_missing("get_reg", "cmos");
  return 0;
}

void qx_cmos_stub_c::set_reg(unsigned reg, u32 val) {
  (void)reg;
  (void)val;
  stub_missing("set_reg", "cmos");
}

void qx_cmos_stub_c::checksum_cmos() {
  stub_missing("checksum", "cmos");
}

void qx_keyb_stub_c::gen_scancode(u32 key) {
  (void)key;
  stub_missing("gen_scancode", "keyboard");
}

void qx_keyb_stub_c::paste_bytes(u8 *data, s32 length) {
  (void)length;
  stub_missing("paste_bytes", "keyboard");
  // The buffer was handed over; without a keyboard nobody else frees it.
  delete[] data;
}

unsigned qx_floppy_stub_c::set_media_status(unsigned drive, unsigned status) {
  (void)drive;
  (void)status;
  stub_missing("set_media_status", "floppy");
  return 0;
}

void qx_vga_stub_c::redraw_area(unsigned x0, unsigned y0, unsigned width, unsigned height) {
  (void)x0;
  (void)y0;
  (void)width;
  (void)height;
  stub_missing("redraw_area", "vga");
}

u8 qx_vga_stub_c::mem_read(u64 addr) {
  (void)addr;
  stub_missing("mem_read", "vga");
  return 0;
}

void qx_vga_stub_c::mem_write(u64 addr, u8 value) {
  (void)addr;
  (void)value;
  stub_missing("mem_write", "vga");
}

void qx_vga_stub_c::get_text_snapshot(u8 **text_snapshot, unsigned *txHeight, unsigned *txWidth) {
  (void)text_snapshot;
  (void)txHeight;
  (void)txWidth;
  stub_missing("get_text_snapshot", "vga");
}

void qx_vga_stub_c::trigger_timer(void *this_ptr) {
  (void)this_ptr;
  stub_missing("trigger_timer", "vga");
}

void qx_hard_drive_stub_c::init() {
  stub_missing("init", "HD");
}

void qx_hard_drive_stub_c::reset(unsigned type) {
  (void)type;
  stub_missing("reset", "HD");
}

u32 qx_hard_drive_stub_c::get_device_handle(u8 channel, u8 device) {
  (void)channel;
  (void)device;
  stub_missing("get_device_handle", "HD");
  return 0;
}

u32 qx_hard_drive_stub_c::get_first_cd_handle() {
  stub_missing("get_first_cd_handle", "HD");
  return 0;
}

unsigned qx_hard_drive_stub_c::get_cd_media_status(u32 handle) {
  (void)handle;
  stub_missing("get_cd_media_status", "HD");
  return 0;
}

unsigned qx_hard_drive_stub_c::set_cd_media_status(u32 handle, unsigned status) {
  (void)handle;
  (void)status;
  stub_missing("set_cd_media_status", "HD");
  return 0;
}

u32 qx_hard_drive_stub_c::virt_read_handler(u32 address, unsigned io_len) {
  (void)address;
  (void)io_len;
  stub_missing("virt_read_handler", "HD");
  return 0;
}

void qx_hard_drive_stub_c::virt_write_handler(u32 address, u32 value, unsigned io_len) {
  (void)address;
  (void)value;
  (void)io_len;
  stub_missing("virt_write_handler", "HD");
}

bool qx_hard_drive_stub_c::bmdma_read_sector(u8 channel, u8 *buffer, u32 *sector_size) {
  (void)channel;
  (void)buffer;
  (void)sector_size;
  stub_missing("bmdma_read_sector", "HD");
  return false;
}

bool qx_hard_drive_stub_c::bmdma_write_sector(u8 channel, u8 *buffer) {
  (void)channel;
  (void)buffer;
  stub_missing("bmdma_write_sector", "HD");
  return false;
}

void qx_hard_drive_stub_c::bmdma_complete(u8 channel) {
  (void)channel;
  stub_missing("bmdma_complete", "HD");
}

device_image_t *qx_hdimage_ctl_stub_c::init_image(u8 image_mode, u64 disk_size,
                                                  const char *journal) {
  (void)image_mode;
  (void)disk_size;
  (void)journal;
  stub_missing("init_image", "hdimage_ctl");
  return nullptr;
}

int qx_soundmod_ctl_stub_c::init_module(const char *type, void **module, logfunctions *device) {
  (void)type;
  (void)module;
  (void)device;
  stub_missing("init_module", "soundmod_ctl");
  return 0;
}

int qx_usb_devctl_stub_c::init_device(qx_list_c *portconf, logfunctions *hub, void **device,
                                      qx_list_c *sr_list) {
  (void)portconf;
  (void)hub;
  (void)device;
  (void)sr_list;
  stub_missing("init_device", "usb_devctl");
  return 0;
}

void qx_speaker_stub_c::beep_on(float frequency) {
  if (qx_gui) qx_gui->beep_on(frequency);
}

void qx_speaker_stub_c::beep_off() {
  if (qx_gui) qx_gui->beep_off();
}

bool qx_pci_bridge_stub_c::register_pci_handlers(qx_pci_device_stub_c *device, u8 *devfunc,
                                                 const char *name, const char *descr) {
  (void)device;
  (void)devfunc;
  (void)name;
  (void)descr;
  stub_missing("register_pci_handlers", "pci");
  return false;
}

bool qx_pci_bridge_stub_c::pci_set_base_mem(void *this_ptr, mem_access_handler_fn f1,
                                            mem_access_handler_fn f2, u32 *addr, u8 *pci_conf,
                                            unsigned size) {
  (void)this_ptr;
  (void)f1;
  (void)f2;
  (void)addr;
  (void)pci_conf;
  (void)size;
  stub_missing("pci_set_base_mem", "pci");
  return false;
}

bool qx_pci_bridge_stub_c::pci_set_base_io(void *this_ptr, io_read_handler_fn f1,
                                           io_write_handler_fn f2, u32 *addr, u8 *pci_conf,
                                           unsigned size, const u8 *iomask, const char *name) {
  (void)this_ptr;
  (void)f1;
  (void)f2;
  (void)addr;
  (void)pci_conf;
  (void)size;
  (void)iomask;
  (void)name;
  stub_missing("pci_set_base_io", "pci");
  return false;
}

void qx_pci2isa_stub_c::pci_set_irq(u8 devfunc, unsigned line, unsigned level) {
  (void)devfunc;
  (void)line;
  (void)level;
  stub_missing("pci_set_irq", "pci2isa");
}
