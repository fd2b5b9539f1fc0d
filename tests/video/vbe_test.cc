// The display extension driven through ports 0x1CE/0x1CF and its frame buffer, placed by the PCI
// front's BAR, with the picture checked in the display interface's tiles.
#include <gtest/gtest.h>

#include "tests/video/vga_test_support.h"
#include "ui/nogui.h"
#include "video/pcivga.h"
#include "video/vga.h"

using namespace vga_test;

namespace {

class VbeTest : public VgaFixture {
 protected:
  void SetUp() override {
    VgaFixture::SetUp();
    build();
  }
  // The adapter and its PCI front, drawing into the display behind qx_gui.
  void build() {
    settings().extension->set("vbe");
    settings().i440fx->set(1);
    bridge.pcivga_slot = true;
    vga->init();
    vga->reset(RESET_HARDWARE);
    front = new qx_pcivga_c();
    front->init();
    front->reset(RESET_HARDWARE);
  }
  void TearDown() override {
    delete front;
    VgaFixture::TearDown();
  }
  void dispi(u16 index, u16 value) {
    out(VBE_DISPI_IOPORT_INDEX, index, 2);
    out(VBE_DISPI_IOPORT_DATA, value, 2);
  }
  u16 dispi(u16 index) {
    out(VBE_DISPI_IOPORT_INDEX, index, 2);
    return (u16)in(VBE_DISPI_IOPORT_DATA, 2);
  }
  void set_mode(u16 x, u16 y, u16 bpp, u16 enable) {
    dispi(VBE_DISPI_INDEX_ENABLE, 0);
    dispi(VBE_DISPI_INDEX_XRES, x);
    dispi(VBE_DISPI_INDEX_YRES, y);
    dispi(VBE_DISPI_INDEX_BPP, bpp);
    dispi(VBE_DISPI_INDEX_ENABLE, enable);
  }
  u32 bar() { return front->pci_read_handler(0x10, 4); }

  qx_pcivga_c *front = nullptr;
};

TEST_F(VbeTest, PciFrontIdentityAndBar) {
  EXPECT_EQ(bridge.registered, front);
  EXPECT_EQ(front->pci_read_handler(0x00, 4), 0x11111234u);
  EXPECT_EQ(front->pci_read_handler(0x08, 4), 0x03000000u);
  EXPECT_EQ(front->pci_read_handler(0x04, 4), 0x02000003u);
  EXPECT_EQ(bar(), 0x00000008u);
  EXPECT_EQ(vga->vbe.lfb_address, 0u);  // placed by the front only

  // Size probe: the window stays, the BAR reads back its size.
  front->pci_write_handler(0x10, 0xFFFFFFFF, 4);
  EXPECT_EQ(bar(), 0xFF000008u);
  EXPECT_EQ(vga->vbe.lfb_address, 0u);
  LogCapture log;
  front->pci_write_handler(0x10, 0xE1000000, 4);
  EXPECT_EQ(bar(), 0xE1000008u);
  EXPECT_EQ(vga->vbe.lfb_address, 0xE1000000u);
  EXPECT_TRUE(log.contains("new base address: 0xe1000000"));
  int moves = bridge.moves;
  front->pci_write_handler(0x10, 0xE1000000, 4);
  EXPECT_EQ(bridge.moves, moves);

  // Protected bytes.
  front->pci_write_handler(0x30, 0x12345678, 4);
  EXPECT_EQ(front->pci_read_handler(0x30, 4), 0u);
  front->pci_write_handler(0x04, 0xFFFF, 2);
  EXPECT_EQ(front->pci_read_handler(0x04, 1), 0x03u);
  EXPECT_EQ(front->pci_read_handler(0x05, 1), 0xFFu);
}

TEST_F(VbeTest, Mode1024x768x32ThroughTheLinearFrameBuffer) {
  front->pci_write_handler(0x10, 0xE1000000, 4);
  u32 lfb = bar() & ~0x0Fu;
  ASSERT_EQ(lfb, 0xE1000000u);

  dispi(VBE_DISPI_INDEX_ID, VBE_DISPI_ID5);
  EXPECT_EQ(dispi(VBE_DISPI_INDEX_ID), VBE_DISPI_ID5);
  EXPECT_EQ(dispi(VBE_DISPI_INDEX_VIDEO_MEMORY_64K), 256);
  set_mode(1024, 768, 32, VBE_DISPI_ENABLED | VBE_DISPI_LFB_ENABLED);
  ASSERT_FALSE(display->dims.empty());
  const auto &d = display->dims.back();
  EXPECT_EQ(d.x, 1024u);
  EXPECT_EQ(d.y, 768u);
  EXPECT_EQ(d.fh, 0u);
  EXPECT_EQ(d.bpp, 32u);

  // Picture: horizontal colour ramps and a white box, stored blue, green, red, unused.
  auto colour = [](unsigned x, unsigned y) -> u32 {
    if (x >= 500 && x < 540 && y >= 700 && y < 768) return 0xFFFFFF;
    return ((x & 0xFF) << 16) | ((y & 0xFF) << 8) | ((x + y) & 0xFF);
  };
  std::vector<u8> line(1024 * 4);
  for (unsigned y = 0; y < 768; y++) {
    for (unsigned x = 0; x < 1024; x++) {
      u32 c = colour(x, y);
      line[x * 4 + 0] = c & 0xFF;
      line[x * 4 + 1] = (c >> 8) & 0xFF;
      line[x * 4 + 2] = (c >> 16) & 0xFF;
      line[x * 4 + 3] = 0x5A;
    }
    qx_mem.dmaWritePhysical(lfb + y * 4096, 4096, line.data());
  }
  EXPECT_EQ(peek(lfb + 4), (u8)colour(1, 0));
  refresh();

  unsigned mismatches = 0;
  for (unsigned y = 0; y < 768; y++) {
    for (unsigned x = 0; x < 1024; x++) {
      if (display->pixel32(x, y) != colour(x, y)) mismatches++;
    }
  }
  EXPECT_EQ(mismatches, 0u);

  // Banked writes are ignored in linear mode, reads still work.
  poke(0xA0000, 0x77);
  EXPECT_EQ(vga->memory[0], (u8)colour(0, 0));
  EXPECT_EQ(peek(0xA0004), (u8)colour(1, 0));
}

// A driver that enables the mode without the linear bit still draws through the BAR (memory
// decoding is on): the frame buffer takes its writes, marks the screen, and the banked window
// works beside it.
TEST_F(VbeTest, LinearFrameBufferTakesWritesWithoutTheLinearBit) {
  front->pci_write_handler(0x10, 0xE1000000, 4);
  const u32 lfb = 0xE1000000;
  set_mode(800, 600, 8, VBE_DISPI_ENABLED);
  refresh();
  poke(lfb + 600 * 800 - 1, 0x5C);  // the last pixel of the screen
  poke(lfb + 0x20000, 0x3B);        // beyond the first bank
  EXPECT_EQ(vga->memory[600 * 800 - 1], 0x5C);
  EXPECT_EQ(peek(lfb + 0x20000), 0x3B);
  refresh();
  EXPECT_EQ(display->pixel(799, 599), 0x5C);
  dispi(VBE_DISPI_INDEX_BANK, 2);
  EXPECT_EQ(peek(0xA0000), 0x3B);
  poke(0xA0001, 0x4D);
  EXPECT_EQ(peek(lfb + 0x20001), 0x4D);
}

// The null display: the adapter draws every mode into its frame buffer, which follows the mode's
// size and depth; modes wider than 640 pixels and deeper than 8 bits neither fault nor complain.
class NullDisplayVbeTest : public VbeTest {
 protected:
  void SetUp() override {
    VgaFixture::SetUp();
    qx_gui = &nogui;
    build();
  }
  // The frame buffer's pixel (x, y) as a little-endian value of its depth.
  u32 fb_pixel(unsigned x, unsigned y) {
    unsigned bytes = (nogui.fb_bpp + 1) / 8;
    const u8 *p = nogui.frame_buffer + y * nogui.fb_pitch + x * bytes;
    u32 v = 0;
    for (unsigned b = 0; b < bytes; b++) v |= (u32)p[b] << (8 * b);
    return v;
  }
  qx_nogui_gui_c nogui;
};

TEST_F(NullDisplayVbeTest, FrameBufferFollowsTheModeSizeAndDepth) {
  front->pci_write_handler(0x10, 0xE1000000, 4);
  const u32 lfb = 0xE1000000;
  struct Case {
    u16 width, height, bpp;
    u32 pixel;  // the value written at the last pixel, and its frame-buffer value
    u32 shown;
  };
  const Case cases[] = {
      {800, 600, 8, 0x5C, 0x5C},
      {1280, 1024, 8, 0xA3, 0xA3},
      {1024, 768, 16, 0xF81F, 0xF81F},
      {800, 600, 24, 0x123456, 0x123456},
      {1600, 1200, 32, 0x00ABCDEF, 0x00ABCDEF},
  };
  for (const Case &c : cases) {
    LogCapture log;
    set_mode(c.width, c.height, c.bpp, VBE_DISPI_ENABLED | VBE_DISPI_LFB_ENABLED);
    unsigned bytes = (c.bpp + 1) / 8;
    u32 last = ((u32)c.height * c.width - 1) * bytes;
    for (unsigned b = 0; b < bytes; b++) poke(lfb + last + b, (u8)(c.pixel >> (8 * b)));
    for (int i = 0; i < 3; i++) refresh();
    EXPECT_EQ(nogui.fb_width, c.width);
    EXPECT_EQ(nogui.fb_height, c.height);
    EXPECT_EQ(nogui.fb_bpp, c.bpp);
    EXPECT_EQ(fb_pixel(c.width - 1u, c.height - 1u), c.shown) << c.width << "x" << c.bpp;
    EXPECT_FALSE(log.contains("e[")) << log.text();
  }
}

TEST_F(VbeTest, HighColourPixelsMoveToTheHostLayout) {
  // 15-bit white on a 5-6-5 display: red and green move up one bit.
  set_mode(64, 48, 15, VBE_DISPI_ENABLED | VBE_DISPI_LFB_ENABLED);
  vga->vbe.lfb_address = 0xE0000000;
  qx_mem.registerMemoryHandlers(vga, qx_vga_c::mem_read_handler, qx_vga_c::mem_write_handler,
                                0xE0000000, 0xE0FFFFFF);
  display->fb_bpp = 16;
  u8 px[2] = {0xFF, 0x7F};
  qx_mem.dmaWritePhysical(0xE0000000, 2, px);
  refresh();
  EXPECT_EQ(display->pixel32(0, 0), 0xFFDFu);
  qx_mem.unregisterMemoryHandlers(qx_vga_c::mem_read_handler, qx_vga_c::mem_write_handler,
                                  0xE0000000, 0xE0FFFFFF);
}

TEST_F(VbeTest, EightBitModeUsesTheDacAndBankedWindow) {
  set_mode(320, 200, 8, VBE_DISPI_ENABLED);
  display->fb_bpp = 32;  // a true-colour host: the adapter converts through the DAC
  out(0x3C8, 3);
  out(0x3C9, 0x3F);
  out(0x3C9, 0x00);
  out(0x3C9, 0x10);
  poke(0xA0000 + 321, 3);  // line 1, pixel 1
  refresh();
  // 6-bit DAC components with their top bit at 6 become 8-bit host components.
  EXPECT_EQ(display->pixel32(1, 1), 0xFC0040u);
  dispi(VBE_DISPI_INDEX_ENABLE, VBE_DISPI_ENABLED | VBE_DISPI_8BIT_DAC);
  EXPECT_EQ(vga->pel.data[3].red, 0xFC);
  EXPECT_EQ(dispi(VBE_DISPI_INDEX_ENABLE), VBE_DISPI_ENABLED | VBE_DISPI_8BIT_DAC);
  dispi(VBE_DISPI_INDEX_ENABLE, VBE_DISPI_ENABLED | VBE_DISPI_8BIT_DAC);
  EXPECT_EQ(vga->pel.data[3].red, 0xFC);  // converted once
}

TEST_F(VbeTest, RegisterChecks) {
  dispi(VBE_DISPI_INDEX_XRES, 2561);
  EXPECT_EQ(dispi(VBE_DISPI_INDEX_XRES), 640);
  dispi(VBE_DISPI_INDEX_XRES, 2560);
  EXPECT_EQ(dispi(VBE_DISPI_INDEX_XRES), 2560);
  dispi(VBE_DISPI_INDEX_BPP, 0);
  EXPECT_EQ(dispi(VBE_DISPI_INDEX_BPP), 8);
  dispi(VBE_DISPI_INDEX_BPP, 12);
  EXPECT_EQ(dispi(VBE_DISPI_INDEX_BPP), 8);
  dispi(VBE_DISPI_INDEX_ID, 0x1234);
  EXPECT_EQ(dispi(VBE_DISPI_INDEX_ID), VBE_DISPI_ID0);

  // Capabilities: the display caps the maxima.
  dispi(VBE_DISPI_INDEX_ENABLE, VBE_DISPI_GETCAPS);
  EXPECT_EQ(dispi(VBE_DISPI_INDEX_XRES), 1024);
  EXPECT_EQ(dispi(VBE_DISPI_INDEX_YRES), 768);
  EXPECT_EQ(dispi(VBE_DISPI_INDEX_BPP), 32);
  dispi(VBE_DISPI_INDEX_ENABLE, 0);

  LogCapture log;
  set_mode(1024, 768, 32, VBE_DISPI_ENABLED | VBE_DISPI_LFB_ENABLED);
  dispi(VBE_DISPI_INDEX_BANK, 2);
  EXPECT_TRUE(log.contains("VBE set bank in LFB mode ignored"));
  EXPECT_EQ(dispi(VBE_DISPI_INDEX_BANK), 0);
  dispi(VBE_DISPI_INDEX_XRES, 800);
  EXPECT_EQ(dispi(VBE_DISPI_INDEX_XRES), 1024);  // not while enabled

  // A y offset whose screen would end beyond 16 MB is refused.
  dispi(VBE_DISPI_INDEX_Y_OFFSET, 4000);
  EXPECT_EQ(dispi(VBE_DISPI_INDEX_Y_OFFSET), 0);
  EXPECT_EQ(vga->vbe.virtual_start, 0u);
  dispi(VBE_DISPI_INDEX_Y_OFFSET, 100);
  EXPECT_EQ(vga->vbe.virtual_start, 100u * 4096);
  // So is an x offset that pushes the screen past the end.
  dispi(VBE_DISPI_INDEX_Y_OFFSET, (16 * 1024 * 1024 - 768 * 4096) / 4096);
  dispi(VBE_DISPI_INDEX_X_OFFSET, 8);
  EXPECT_EQ(dispi(VBE_DISPI_INDEX_X_OFFSET), 0);
  // A zero virtual width is refused; a wide one keeps the height that fits.
  dispi(VBE_DISPI_INDEX_VIRT_WIDTH, 0);
  EXPECT_EQ(dispi(VBE_DISPI_INDEX_VIRT_WIDTH), 1024);
  dispi(VBE_DISPI_INDEX_VIRT_WIDTH, 2048);
  EXPECT_EQ(dispi(VBE_DISPI_INDEX_VIRT_WIDTH), 2048);
  EXPECT_EQ(dispi(VBE_DISPI_INDEX_VIRT_HEIGHT), 2048);
  EXPECT_EQ(vga->line_offset, 2048u * 4);
  refresh();  // the displayed area may no longer fit: reads stay inside memory
}

TEST_F(VbeTest, EnableClearsUnlessKeepMemory) {
  vga->memory[10] = 0x42;
  set_mode(640, 480, 8, VBE_DISPI_ENABLED | VBE_DISPI_NOCLEARMEM);
  EXPECT_EQ(vga->memory[10], 0x42);
  set_mode(640, 480, 8, VBE_DISPI_ENABLED);
  EXPECT_EQ(vga->memory[10], 0);
}

TEST_F(VbeTest, BankedWriteBeyondMemoryIsDropped) {
  set_mode(640, 480, 8, VBE_DISPI_ENABLED);
  dispi(VBE_DISPI_INDEX_BANK, 255);
  LogCapture log;
  poke(0xB0000, 0x11);  // bank 255 + 64 KB = 16 MB
  EXPECT_TRUE(log.contains("VBE_mem_write out of video memory write at 1000000"));
  EXPECT_EQ(peek(0xB0000), 0);
}

TEST_F(VbeTest, WithoutPciFrontTheFrameBufferIsAtE0000000) {
  settings().i440fx->set(0);
  vga->init();
  EXPECT_EQ(vga->vbe.lfb_address, VBE_DISPI_LFB_PHYSICAL_ADDRESS);
  set_mode(640, 480, 8, VBE_DISPI_ENABLED | VBE_DISPI_LFB_ENABLED);
  poke(0xE0000005, 0x99);
  EXPECT_EQ(vga->memory[5], 0x99);
  qx_mem.unregisterMemoryHandlers(qx_vga_c::mem_read_handler, qx_vga_c::mem_write_handler,
                                  0xE0000000, 0xE0FFFFFF);
}

}  // namespace

namespace {

// Every leaf value of a saved-state list, in tree order (data blocks as their bytes).
static void collect(qx_param_c *p, std::vector<std::vector<u8>> *out) {
  switch (p->get_type()) {
    case QXT_LIST: {
      qx_list_c *l = (qx_list_c *)p;
      for (int i = 0; i < l->get_size(); i++) collect(l->get(i), out);
      break;
    }
    case QXT_PARAM_DATA: {
      qx_shadow_data_c *d = (qx_shadow_data_c *)p;
      out->emplace_back(d->getptr(), d->getptr() + d->get_size());
      break;
    }
    default: {
      s64 v = ((qx_param_num_c *)p)->get64();
      out->emplace_back((u8 *)&v, (u8 *)&v + sizeof(v));
    }
  }
}

static void restore(qx_param_c *p, const std::vector<std::vector<u8>> &in, size_t *pos) {
  switch (p->get_type()) {
    case QXT_LIST: {
      qx_list_c *l = (qx_list_c *)p;
      for (int i = 0; i < l->get_size(); i++) restore(l->get(i), in, pos);
      break;
    }
    case QXT_PARAM_DATA: {
      qx_shadow_data_c *d = (qx_shadow_data_c *)p;
      memcpy(d->getptr(), in[*pos].data(), d->get_size());
      (*pos)++;
      break;
    }
    default: {
      s64 v;
      memcpy(&v, in[*pos].data(), sizeof(v));
      ((qx_param_num_c *)p)->set(v);
      (*pos)++;
    }
  }
}

TEST_F(VbeTest, SavedStateRoundTrips) {
  qx_list_c *root = SIM->get_mirvo_root();
  ASSERT_NE(root, nullptr);
  root->clear();
  vga->register_state();
  qx_param_c *tree = SIM->get_param("vga", root);
  ASSERT_NE(tree, nullptr);
  ASSERT_NE(SIM->get_param("vga.vbe.virtual_start", root), nullptr);

  set_mode(800, 600, 16, VBE_DISPI_ENABLED | VBE_DISPI_LFB_ENABLED);
  out(0x3C8, 9);
  for (u8 v : {10, 20, 30}) out(0x3C9, v);
  vga->memory[12345] = 0x66;
  std::vector<std::vector<u8>> saved;
  collect(tree, &saved);

  // Change the machine, then restore what was saved.
  dispi(VBE_DISPI_INDEX_ENABLE, 0);
  set_mode(640, 480, 8, VBE_DISPI_ENABLED);
  out(0x3C8, 9);
  for (u8 v : {1, 2, 3}) out(0x3C9, v);
  size_t pos = 0;
  restore(tree, saved, &pos);
  EXPECT_EQ(pos, saved.size());
  display->dims.clear();
  vga->after_restore_state();

  std::vector<std::vector<u8>> again;
  collect(tree, &again);
  EXPECT_EQ(again, saved);
  EXPECT_EQ(vga->vbe.xres, 800);
  EXPECT_EQ(vga->vbe.bpp, 16);
  EXPECT_EQ(vga->memory[12345], 0x66);
  EXPECT_EQ(display->palette[9].g, 80u);  // 6-bit component times 4
  ASSERT_FALSE(display->dims.empty());
  EXPECT_EQ(display->dims[0].x, 800u);
  EXPECT_EQ(display->dims[0].bpp, 16u);
  root->clear();
}

}  // namespace
