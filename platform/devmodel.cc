/*
 * Gives each device kind a fallback, so that code can call through an interface pointer without
 * testing for a missing device. Most methods report the call through stub_missing and return a
 * neutral value: 0, false or nullptr. A few stay silent because the call is normal without the
 * device, and the speaker passes its beeps to the display. The multi-sector disk transfers are
 * built here from the one-sector calls, and PCI configuration bytes are entered in the parameter
 * tree.
 */
#include "platform/devmodel.h"

#include <cstdio>

#include "frame/paramtree.h"
#include "platform/display_port.h"

// The default objects answer for a device kind that is not part of the machine (or not yet
// created): the operation is reported on the plugin logger and does nothing.
static void stub_missing(const char *op, const char *device) {
  // The device name fills two places in the message: for set_mode and pic it reads "set_mode
  // called in pic stub. you must not have loaded the pic plugin". The callers still return a value
  // or free a buffer afterwards, for the case that the logger lets the run go on.
  pluginlog->panic("%s called in %s stub. you must not have loaded the %s plugin", op, device,
                   device);
}

u32 qx_pci_device_stub_c::pci_read_handler(u8, unsigned) {
  return 0;
}

void qx_pci_device_stub_c::pci_write_handler(u8, u32, unsigned) {}

// Enters each byte by address, so pci_conf must have at least 256 bytes and stay in place as long
// as the tree uses the entries.
void qx_pci_device_stub_c::register_pci_state(qx_list_c *list, u8 *pci_conf) {
  qx_list_c *conf = new qx_list_c(list, "pci_conf", 256);
  for (unsigned i = 0; i < 256; i++) {
    // Eight bytes are enough: the longest name, "0xff" for i = 255, takes four characters and the
    // terminator.
    char name[8];
    snprintf(name, sizeof(name), "0x%02x", i);
    // No pointer is kept here; the node is reachable only through the parent passed to its
    // constructor.
    new qx_shadow_num_c(conf, name, &pci_conf[i], 16);
  }
}

void qx_pic_stub_c::raise_irq(unsigned) {
  stub_missing("raise_irq", "pic");
}

void qx_pic_stub_c::lower_irq(unsigned) {
  stub_missing("lower_irq", "pic");
}

void qx_pic_stub_c::set_mode(unsigned, u8) {
  stub_missing("set_mode", "pic");
}

u8 qx_pic_stub_c::IAC() {
  stub_missing("IAC", "pic");
  // The caller cannot tell this 0 from a real vector 0; only the report shows the difference.
  return 0;
}

bool qx_dma_stub_c::registerDMA8Channel(unsigned, void (*)(u8 *data), void (*)(u8 *data),
                                        const char *) {
  stub_missing("registerDMA8Channel", "dma");
  return false;
}

bool qx_dma_stub_c::registerDMA16Channel(unsigned, void (*)(u16 *data), void (*)(u16 *data),
                                         const char *) {
  stub_missing("registerDMA16Channel", "dma");
  return false;
}

bool qx_dma_stub_c::unregisterDMAChannel(unsigned) {
  stub_missing("unregisterDMAChannel", "dma");
  return false;
}

bool qx_dma_stub_c::get_TC() {
  stub_missing("get_TC", "dma");
  return false;
}

void qx_dma_stub_c::set_DRQ(unsigned, unsigned) {
  stub_missing("set_DRQ", "dma");
}

void qx_dma_stub_c::raise_HLDA() {
  stub_missing("raise_HLDA", "dma");
}

u32 qx_cmos_stub_c::get_reg(unsigned) {
  stub_missing("get_reg", "cmos");
  return 0;
}

void qx_cmos_stub_c::set_reg(unsigned, u32) {
  stub_missing("set_reg", "cmos");
}

void qx_cmos_stub_c::checksum_cmos() {
  stub_missing("checksum", "cmos");
}

void qx_keyb_stub_c::gen_scancode(u32) {
  stub_missing("gen_scancode", "keyboard");
}

// The length is not needed to free the buffer, but data must come from new[]. A null pointer is
// harmless, since delete[] ignores it.
void qx_keyb_stub_c::paste_bytes(u8 *data, s32) {
  stub_missing("paste_bytes", "keyboard");
  // The buffer was handed over; without a keyboard nobody else frees it.
  delete[] data;
}

unsigned qx_floppy_stub_c::set_media_status(unsigned, unsigned) {
  stub_missing("set_media_status", "floppy");
  return 0;
}

void qx_vga_stub_c::redraw_area(unsigned, unsigned, unsigned, unsigned) {
  stub_missing("redraw_area", "vga");
}

u8 qx_vga_stub_c::mem_read(u64) {
  stub_missing("mem_read", "vga");
  return 0;
}

void qx_vga_stub_c::mem_write(u64, u8) {
  stub_missing("mem_write", "vga");
}

// Leaves all three outputs untouched, so a caller has to initialize its pointer and counts before
// the call.
void qx_vga_stub_c::get_text_snapshot(u8 **, unsigned *, unsigned *) {
  stub_missing("get_text_snapshot", "vga");
}

void qx_vga_stub_c::trigger_timer(void *) {
  stub_missing("trigger_timer", "vga");
}

void qx_hard_drive_stub_c::init() {
  stub_missing("init", "HD");
}

void qx_hard_drive_stub_c::reset(unsigned) {
  stub_missing("reset", "HD");
}

u32 qx_hard_drive_stub_c::get_device_handle(u8, u8) {
  stub_missing("get_device_handle", "HD");
  return 0;
}

u32 qx_hard_drive_stub_c::get_first_cd_handle() {
  stub_missing("get_first_cd_handle", "HD");
  return 0;
}

unsigned qx_hard_drive_stub_c::get_cd_media_status(u32) {
  stub_missing("get_cd_media_status", "HD");
  return 0;
}

unsigned qx_hard_drive_stub_c::set_cd_media_status(u32, unsigned) {
  stub_missing("set_cd_media_status", "HD");
  return 0;
}

// The floppy controller passes its ports 3F6h and 3F7h on to here; without an ATA controller
// they answer as no drive does: a floating bus, writes lost.
u32 qx_hard_drive_stub_c::virt_read_handler(u32, unsigned) {
  // Not reported, because a guest may probe these ports on a machine that simply has no ATA
  // controller.
  return 0xFF;
}

void qx_hard_drive_stub_c::virt_write_handler(u32, u32, unsigned) {}

bool qx_hard_drive_stub_c::bmdma_read_sector(u8, u8 *, u32 *) {
  stub_missing("bmdma_read_sector", "HD");
  return false;
}

bool qx_hard_drive_stub_c::bmdma_write_sector(u8, u8 *) {
  stub_missing("bmdma_write_sector", "HD");
  return false;
}

// On entry *size is the length wanted, on return the length delivered, and 0 after a failure. If
// 4096 is asked for and the single call succeeds with len = 512, the caller sees 512 and has to
// ask again for the rest.
bool qx_hard_drive_stub_c::bmdma_read_run(u8 channel, u8 *buffer, u32 *size) {
  // Works on a copy, so a failed call that has already changed the length cannot pass that value
  // on to the caller.
  u32 len = *size;
  bool ok = bmdma_read_sector(channel, buffer, &len);
  *size = ok ? len : 0;
  return ok;
}

u32 qx_hard_drive_stub_c::bmdma_write_run(u8 channel, u8 *buffer, u32 sectors) {
  // Counts completed sectors and is also the buffer position. If the third of 8 writes fails, at
  // offset 2 * 512 = 1024, the result is 2. The count is tested before each write, so sectors = 0
  // writes nothing and returns 0.
  u32 done = 0;
  while (done < sectors && bmdma_write_sector(channel, buffer + done * 512)) done++;
  return done;
}

void qx_hard_drive_stub_c::bmdma_complete(u8) {
  stub_missing("bmdma_complete", "HD");
}

device_image_t *qx_hdimage_ctl_stub_c::init_image(u8, u64, const char *) {
  stub_missing("init_image", "hdimage_ctl");
  // Callers must test for nullptr before they use the image.
  return nullptr;
}

int qx_soundmod_ctl_stub_c::init_module(const char *, void **, logfunctions *) {
  stub_missing("init_module", "soundmod_ctl");
  return 0;
}

int qx_usb_devctl_stub_c::init_device(qx_list_c *, logfunctions *, void **, qx_list_c *) {
  stub_missing("init_device", "usb_devctl");
  // The untyped output pointer is not written, so the caller's device variable keeps its earlier
  // value.
  return 0;
}

void qx_speaker_stub_c::beep_on(float frequency) {
  // The display may not exist yet when a beep is requested; the beep is then dropped without a
  // report.
  if (qx_display) qx_display->beep_on(frequency);
}

void qx_speaker_stub_c::beep_off() {
  if (qx_display) qx_display->beep_off();
}

bool qx_pci_bridge_stub_c::register_pci_handlers(qx_pci_device_stub_c *, u8 *, const char *,
                                                 const char *) {
  stub_missing("register_pci_handlers", "pci");
  return false;
}

bool qx_pci_bridge_stub_c::pci_set_base_mem(void *, mem_access_handler_fn, mem_access_handler_fn,
                                            u32 *, u8 *, unsigned) {
  stub_missing("pci_set_base_mem", "pci");
  // With false returned, no handler is registered and the caller's address variable is unchanged.
  return false;
}

bool qx_pci_bridge_stub_c::pci_set_base_io(void *, io_read_handler_fn, io_write_handler_fn, u32 *,
                                           u8 *, unsigned, const u8 *, const char *) {
  stub_missing("pci_set_base_io", "pci");
  return false;
}

void qx_pci2isa_stub_c::pci_set_irq(u8, unsigned, unsigned) {
  stub_missing("pci_set_irq", "pci2isa");
}
