/*
 * Puts one display adapter per test between fake neighbours, drives it through the emulated port
 * map and physical memory, and keeps what reaches the display for the test to check. A typical
 * test calls set_mode, fills memory with poke, calls refresh, and then reads the canvases, the
 * text copy or the counters of RecordingDisplay. The device, GUI and settings objects are
 * process-wide, so VgaFixture installs its fakes before it creates the adapter and takes them out
 * again in TearDown. The settings tree and the emulated memory are built just once and outlive
 * each test.
 */
#pragma once
// Fixtures of the display-adapter tests: a display that records what the adapter hands it, the
// few configuration settings the adapter reads, a CMOS, a PCI bridge that places memory BARs, and
// port and memory access as the processor would make it.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "frame/logio.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/memory.h"
#include "platform/pc_system.h"
#include "ui/gui.h"
#include "video/vga.h"

namespace vga_test {

// A display that keeps a picture of everything drawn into it.
class RecordingDisplay : public qx_gui_c {
 public:
  static constexpr unsigned kW = 1024, kH = 768;

  // The fill values mark pixels no tile has touched, so a test can tell an undrawn pixel from one
  // drawn as 0.
  RecordingDisplay() : canvas(kW * kH, 0xEE), canvas32(kW * kH, 0xDEADBEEF) {}

  void specific_init(int argc, char **argv, unsigned, unsigned, unsigned) override {
    args.clear();
    for (int i = 0; i < argc; i++) args.push_back(argv[i]);
  }
  // new_text must hold at least 8000 bytes, because that many are copied whatever the text mode;
  // an 80 x 25 screen fills the first 4000. The inverted byte written into old_text can never
  // equal the new one, so a later comparison of the two buffers finds the cursor cell changed.
  void text_update(u8 *old_text, u8 *new_text, unsigned long cx, unsigned long cy,
                   qx_vga_tminfo_t info) override {
    text_updates++;
    // Keeps the caller's pointer, not a copy, so it is usable only while that buffer exists.
    last_old = old_text;
    // The desktop and RFB displays force the cursor cell's redraw this way.
    if (mark_cursor && cx < 80 && cy < 25)
      old_text[(cy * 80 + cx) * 2] = ~new_text[(cy * 80 + cx) * 2];
    text.assign(new_text, new_text + 8000);
    cursor_x = cx;
    cursor_y = cy;
    tm = info;
  }
  void graphics_tile_update(u8 *tile, unsigned x, unsigned y) override {
    tiles++;
    // Rounds 15 bits up to two bytes: (15 + 1) / 8 = 2, while 8, 16, 24 and 32 still give 1, 2, 3
    // and 4. The depth is the one last stored by dimension_update.
    unsigned pixel_bytes = (fb_bpp + 1) / 8;
    for (unsigned r = 0; r < 24; r++) {
      for (unsigned c = 0; c < 16; c++) {
        // Pixels outside the canvas are dropped one by one, so a tile across the edge keeps its
        // visible part.
        if (x + c >= kW || y + r >= kH) continue;
        const u8 *p = tile + (r * 16 + c) * (pixel_bytes == 1 ? 1 : pixel_bytes);
        if (pixel_bytes == 1) {
          canvas[(y + r) * kW + x + c] = *p;
        } else {
          u32 v = 0;
          // The lowest byte comes first: bytes 0x1F, 0xF8 become 0xF81F.
          for (unsigned b = 0; b < pixel_bytes; b++) v |= (u32)p[b] << (8 * b);
          canvas32[(y + r) * kW + x + c] = v;
        }
      }
    }
  }
  void handle_events() override {}
  void flush() override { flushes++; }
  void clear_screen() override { clears++; }
  // The index must be below 256, the size of the palette array.
  bool palette_change(unsigned index, unsigned r, unsigned g, unsigned b) override {
    palette[index] = {r, g, b};
    palette_changes++;
    return false;
  }
  void dimension_update(unsigned x, unsigned y, unsigned fh, unsigned fw, unsigned bpp) override {
    dims.push_back({x, y, fh, fw, bpp});
    fb_width = (u16)x;
    fb_height = (u16)y;
    // Four-bit modes are recorded as 8 because their tiles are read as one byte per pixel; dims
    // keeps the depth as it was passed.
    fb_bpp = (u8)(bpp == 4 ? 8 : bpp);
  }
  unsigned create_bitmap(const unsigned char *, unsigned, unsigned) override { return 0; }
  unsigned headerbar_bitmap(unsigned, unsigned, void (*)()) override { return 0; }
  void replace_bitmap(unsigned, unsigned) override {}
  void show_headerbar() override {}
  int get_clipboard_text(u8 **, s32 *) override { return 0; }
  int set_clipboard_text(char *, u32) override { return 0; }
  void mouse_enabled_changed_specific(bool) override {}
  void exit() override {}

  // Meaningful at one byte per pixel only; deeper modes draw into canvas32 and are read with
  // pixel32.
  u8 pixel(unsigned x, unsigned y) const { return canvas[y * kW + x]; }
  u32 pixel32(unsigned x, unsigned y) const { return canvas32[y * kW + x]; }

  struct Dim {
    unsigned x, y, fh, fw, bpp;
  };
  struct Rgb {
    unsigned r, g, b;
  };
  std::vector<std::string> args;
  std::vector<Dim> dims;
  std::vector<u8> canvas;
  std::vector<u32> canvas32;
  std::vector<u8> text;
  u8 *last_old = nullptr;
  unsigned long cursor_x = 0, cursor_y = 0;
  qx_vga_tminfo_t tm = {};
  Rgb palette[256] = {};
  bool mark_cursor = false;
  int text_updates = 0, tiles = 0, flushes = 0, clears = 0, palette_changes = 0;
};

class FakeCmos : public qx_cmos_stub_c {
 public:
  // The index wraps at 128, so register 0x80 reads the same byte as register 0.
  u32 get_reg(unsigned reg) override { return ram[reg & 0x7F]; }
  void set_reg(unsigned reg, u32 val) override { ram[reg & 0x7F] = (u8)val; }
  u8 ram[128] = {};
};

// Places 32-bit memory BARs as the host bridge does: address bits below the size are cleared,
// the probe value and an unchanged base leave the window where it is.
class FakeBridge : public qx_pci_bridge_stub_c {
 public:
  // Every device gets devfunc 0x10, which is device 2, function 0 in PCI encoding. registered
  // holds the latest caller only, while names keeps them all.
  bool register_pci_handlers(qx_pci_device_stub_c *device, u8 *devfunc, const char *name,
                             const char *) override {
    registered = device;
    *devfunc = 0x10;
    names.push_back(name);
    return true;
  }
  bool is_pci_device(const char *name) override {
    return (pcivga_slot && !strcmp(name, "pcivga")) || (cirrus_slot && !strcmp(name, "cirrus"));
  }
  // pci_conf points at the four bytes of the BAR, already holding what the guest wrote, and size
  // must be a power of two. With a size of 0x1000000 the mask is 0xFF000000, so a written
  // 0xE0123458 becomes 0xE0000008 in the bytes and the window moves to 0xE0000000.
  bool pci_set_base_mem(void *owner, mem_access_handler_fn f1, mem_access_handler_fn f2, u32 *addr,
                        u8 *pci_conf, unsigned size) override {
    u32 oldbase = *addr;
    u32 mask = ~(size - 1);
    u8 low = pci_conf[0] & 0x0F;
    // The low four bits are flags of the BAR, not address, so they survive the masking and are
    // removed only from newbase.
    pci_conf[0] &= (mask & 0xF0) | 0x0F;
    pci_conf[1] &= (mask >> 8) & 0xFF;
    pci_conf[2] &= (mask >> 16) & 0xFF;
    pci_conf[3] &= (mask >> 24) & 0xFF;
    u32 newbase =
        (pci_conf[0] | pci_conf[1] << 8 | pci_conf[2] << 16 | (u32)pci_conf[3] << 24) & ~0x0Fu;
    (void)low;
    // After a probe with all ones the bytes hold the size mask for the guest to read back, while
    // *addr still names the mapped window.
    if (newbase == mask || newbase == oldbase) return false;
    // Base 0 stands for an unmapped window: nothing is removed when coming from it, and nothing is
    // registered when going to it.
    if (oldbase) qx_mem.unregisterMemoryHandlers(f1, f2, oldbase, (u64)oldbase + size - 1);
    if (newbase) qx_mem.registerMemoryHandlers(owner, f1, f2, newbase, (u64)newbase + size - 1);
    *addr = newbase;
    moves++;
    return true;
  }
  qx_pci_device_stub_c *registered = nullptr;
  std::vector<std::string> names;
  bool pcivga_slot = false;
  bool cirrus_slot = false;
  int moves = 0;
};

using LogCapture = test_support::log_capture_t;

// A port nobody claims reads as all ones in the width of the access.
static u32 default_port_read(void *, u32, unsigned len) {
  return len == 1 ? 0xFF : len == 2 ? 0xFFFF : 0xFFFFFFFF;
}
static void default_port_write(void *, u32, u32, unsigned) {}

// Fresh, empty port map (the device manager builds it while it builds the whole machine).
inline void fresh_port_map() {
  // Each list head linked to itself is an empty ring.
  for (io_handler_record *head :
       {&qx_devices.default_read_record, &qx_devices.default_write_record}) {
    head->next = head->prev = head;
    head->owner = nullptr;
    head->name = strdup("Default");
    head->mask = 7;
    head->users = 0;
  }
  qx_devices.default_read_record.handler = (void *)default_port_read;
  qx_devices.default_write_record.handler = (void *)default_port_write;
  // New tables replace the old ones, so handlers entered for an earlier test are no longer reached
  // through the map.
  qx_devices.read_port_table = new io_handler_record *[0x10000];
  qx_devices.write_port_table = new io_handler_record *[0x10000];
  for (unsigned i = 0; i < 0x10000; i++) {
    qx_devices.read_port_table[i] = &qx_devices.default_read_record;
    qx_devices.write_port_table[i] = &qx_devices.default_write_record;
  }
}

struct Settings {
  qx_param_string_c *extension;
  qx_param_num_c *interval;
  qx_param_string_c *options;
  qx_param_bool_c *i440fx;
  qx_param_bool_c *snapshot_check;
};

// The lambda runs on the first call only. Later calls return the same parameter objects, so a
// value changed by one test stays until it is set back.
inline Settings &settings() {
  static Settings s = [] {
    qx_init_siminterface();
    Settings st;
    qx_list_c *display = new qx_list_c(root_param, "display", 10);
    st.extension = new qx_param_string_c(display, "vga_extension", "", "", "vbe", 16);
    st.interval =
        new qx_param_num_c(display, "vga_update_interval", "", "", 40000, 0xFFFFFFFF, 50000);
    st.options = new qx_param_string_c(display, "displaylib_options", "", "", "", 512);
    qx_list_c *pci = new qx_list_c(root_param, "pci", 4);
    st.i440fx = new qx_param_bool_c(pci, "i440fx_support", "", "", 0);
    qx_list_c *misc = new qx_list_c(root_param, "misc", 4);
    st.snapshot_check = new qx_param_bool_c(misc, "text_snapshot_check", "", "", 0);
    new qx_list_c(root_param, "mirvo", "save/restore", 10);
    qx_mem.init_memory(4 << 20, 4 << 20);
    return st;
  }();
  return s;
}

// One adapter with a recording display, built as the machine builds it.
class VgaFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    settings();
    logfunctions::default_onoff[LOGLEV_PANIC] = ACT_REPORT;
    io->set_log_action(LOGLEV_PANIC, ACT_REPORT);
    // The port map, CMOS, bridge and display are in place before the adapter is created, so it
    // finds the fakes whenever it looks for them.
    fresh_port_map();
    qx_devices.cmos_dev = &cmos;
    qx_devices.pci_bridge_dev = &bridge;
    display = new RecordingDisplay();
    qx_gui = display;
    // Emulated time outside the modelled vertical retrace.
    qx_pc_system.ticksTotal = 1000;
    vga = new qx_vga_c();
    qx_vga_set_smf_pointer(vga);
    qx_devices.vga_dev = vga;
  }
  void TearDown() override {
    settings().interval->set(50000);
    // A test may leave the adapter without a timer; an existing one must go before the object its
    // callback uses is deleted.
    if (vga->timer_handle != TIMER_HANDLE_NONE) {
      qx_pc_system.deactivate_timer(vga->timer_handle);
      qx_pc_system.unregisterTimer(vga->timer_handle);
    }
    // The global pointer moves to the stub first, so it never refers to a deleted adapter.
    qx_devices.vga_dev = &qx_devices.stubs.vga;
    delete vga;
    theVga = nullptr;
    qx_gui = nullptr;
    delete display;
    // cmos and bridge are members of the fixture and die with it, so the globals must let go of
    // them here.
    qx_devices.cmos_dev = &qx_devices.stubs.cmos;
    qx_devices.pci_bridge_dev = &qx_devices.stubs.pci_bridge;
    settings().extension->set("vbe");
    settings().options->set("");
    settings().i440fx->set(0);
  }

  void out(u16 port, u32 value, unsigned len = 1) { qx_devices.outp(port, value, len); }
  u32 in(u16 port, unsigned len = 1) { return qx_devices.inp(port, len); }
  void poke(u64 addr, u8 value) { qx_mem.dmaWritePhysical(addr, 1, &value); }
  u8 peek(u64 addr) {
    u8 v = 0;
    qx_mem.dmaReadPhysical(addr, 1, &v);
    return v;
  }
  // Calls the timer callback directly, so an update needs no emulated time to pass.
  void refresh() { vga->trigger_timer(vga); }

  FakeCmos cmos;
  FakeBridge bridge;
  RecordingDisplay *display = nullptr;
  qx_vga_c *vga = nullptr;
};

// Register values of a standard BIOS mode.
struct ModeTable {
  u8 misc;
  u8 seq[5];
  u8 crtc[25];
  u8 gc[9];
  u8 ac[21];
};

// 80 x 25 text, 9-dot cells, 16 lines each (720 x 400).
static const ModeTable kMode03 = {
    0x67,
    {0x03, 0x00, 0x03, 0x00, 0x02},
    {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
     0x00, 0x00, 0x50, 0x9C, 0x0E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
     0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00},
};

// 640 x 480, 16 colours, planar.
static const ModeTable kMode12 = {
    0xE3,
    {0x03, 0x01, 0x0F, 0x00, 0x06},
    {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0x0B, 0x3E, 0x00, 0x40, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0xEA, 0x8C, 0xDF, 0x28, 0x00, 0xE7, 0x04, 0xE3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0F, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
     0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x01, 0x00, 0x0F, 0x00, 0x00},
};

// 320 x 200, 256 colours, chain-4.
static const ModeTable kMode13 = {
    0x63,
    {0x03, 0x01, 0x0F, 0x00, 0x0E},
    {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x0E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
     0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00},
};

// Programs a mode the way a BIOS does: sequencer held in reset, miscellaneous output, sequencer,
// CRTC unlocked and written, graphics controller, attribute controller, video on.
inline void set_mode(const ModeTable &m) {
  auto out = [](u16 port, u32 value) { qx_devices.outp(port, value, 1); };
  out(0x3C4, 0x00);
  out(0x3C5, 0x01);
  // This also selects the CRTC address. Bit 0 is set in all three tables, which puts the CRTC at
  // 0x3D4 and the status register at 0x3DA, as used below.
  out(0x3C2, m.misc);
  // Starts at 1 because writing register 0 ends the reset, which must wait until the others are
  // set.
  for (unsigned i = 1; i < 5; i++) {
    out(0x3C4, i);
    out(0x3C5, m.seq[i]);
  }
  out(0x3C4, 0x00);
  out(0x3C5, m.seq[0]);
  out(0x3D4, 0x11);
  // Bit 7 of register 0x11 write-protects CRTC registers 0 to 7, and an earlier mode may have left
  // it set. For kMode12, 0x8C is written as 0x0C here; the loop restores 0x8C at index 0x11, after
  // registers 0 to 7 have been written.
  out(0x3D5, m.crtc[0x11] & 0x7F);
  for (unsigned i = 0; i < 25; i++) {
    out(0x3D4, i);
    out(0x3D5, m.crtc[i]);
  }
  for (unsigned i = 0; i < 9; i++) {
    out(0x3CE, i);
    out(0x3CF, m.gc[i]);
  }
  // Port 0x3C0 takes index and data in turn. Reading 0x3DA makes the next write an index; without
  // it the pairs could be swapped.
  qx_devices.inp(0x3DA, 1);
  for (unsigned i = 0; i < 21; i++) {
    out(0x3C0, i);
    out(0x3C0, m.ac[i]);
  }
  // The 21 pairs leave the port expecting an index again. Bit 5 in that index turns on the
  // picture, which the indexes 0 to 20 above kept off while the palette was loaded.
  out(0x3C0, 0x20);
}

}  // namespace vga_test
