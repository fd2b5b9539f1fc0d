// The standard VGA driven through its ports and its memory window, as a BIOS and a guest driver
// would, with the display interface's picture compared against independently decoded
// expectations.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/video/vga_test_support.h"
#include "video/vga.h"

using namespace vga_test;

namespace {

class VgaTest : public VgaFixture {
 protected:
  void SetUp() override {
    VgaFixture::SetUp();
    settings().extension->set("none");
    vga->init();
    vga->reset(RESET_HARDWARE);
  }
  void gc(u8 index, u8 value) {
    out(0x3CE, index);
    out(0x3CF, value);
  }
  void seq(u8 index, u8 value) {
    out(0x3C4, index);
    out(0x3C5, value);
  }
  void crtc(u8 index, u8 value) {
    out(0x3D4, index);
    out(0x3D5, value);
  }
};

TEST_F(VgaTest, DisplayStartsWithOptionsSplitAtCommas) {
  // The fixture's adapter started the display before the options were set: start another.
  settings().options->set(" opt1 , o p t2,,last ");
  vga->init();
  ASSERT_GE(display->args.size(), 5u);
  EXPECT_EQ(display->args[0], "mirvo");
  EXPECT_EQ(display->args[1], "opt1");
  EXPECT_EQ(display->args[2], "opt2");
  EXPECT_EQ(display->args[3], "");
  EXPECT_EQ(display->args[4], "last");
}

TEST_F(VgaTest, InitClearsDisplayBitsOfEquipmentByte) {
  cmos.ram[0x14] = 0xFF;
  vga->init();
  EXPECT_EQ(cmos.ram[0x14], 0xCF);
}

TEST_F(VgaTest, TextMode03ShowsWindowTextAndCursor) {
  set_mode(kMode03);
  const char *msg = "Hello, VGA";
  for (unsigned i = 0; msg[i]; i++) {
    // Row 2, column 3 onwards, white on blue.
    u64 addr = 0xB8000 + (2 * 80 + 3 + i) * 2;
    poke(addr, msg[i]);
    poke(addr + 1, 0x1F);
  }
  // Cursor at row 4, column 7.
  u16 cursor = 4 * 80 + 7;
  crtc(0x0E, cursor >> 8);
  crtc(0x0F, cursor & 0xFF);
  refresh();

  ASSERT_FALSE(display->dims.empty());
  const auto &d = display->dims.back();
  EXPECT_EQ(d.x, 720u);
  EXPECT_EQ(d.y, 400u);
  EXPECT_EQ(d.fh, 16u);
  EXPECT_EQ(d.fw, 9u);
  EXPECT_EQ(d.bpp, 8u);
  ASSERT_GE(display->text_updates, 1);
  for (unsigned i = 0; msg[i]; i++) {
    unsigned off = (2 * 80 + 3 + i) * 2;
    EXPECT_EQ(display->text[off], (u8)msg[i]) << i;
    EXPECT_EQ(display->text[off + 1], 0x1F) << i;
  }
  EXPECT_EQ(display->cursor_x, 7u);
  EXPECT_EQ(display->cursor_y, 4u);
  EXPECT_EQ(display->tm.start_address, 0);
  EXPECT_EQ(display->tm.line_offset, 160);
  EXPECT_EQ(display->tm.cursor_start_line & 0x1F, 0x0D);
  EXPECT_EQ(display->tm.cursor_end_line, 0x0E);
  EXPECT_EQ(display->tm.pan_x, 0);  // panning 8 is no shift in 9-dot cells
  EXPECT_EQ(display->tm.line_graphics_enabled, 1u);
  EXPECT_TRUE(display->tm.blink_state & QX_TEXT_BLINK_MODE);
  EXPECT_EQ(display->last_old, vga->text_copy);

  u8 *snapshot = nullptr;
  unsigned rows = 0, cols = 0;
  vga->get_text_snapshot(&snapshot, &rows, &cols);
  EXPECT_EQ(rows, 25u);
  EXPECT_EQ(cols, 80u);
  ASSERT_EQ(snapshot, vga->text_copy);
  EXPECT_EQ(snapshot[(2 * 80 + 3) * 2], 'H');
}

TEST_F(VgaTest, TextRefreshWithoutChangesFollowsTheBlink) {
  set_mode(kMode03);
  refresh();  // hands the page over
  int base = display->text_updates;
  EXPECT_EQ(vga->blink_reload, 6u);  // 0.3 s at the default 50 ms
  for (int i = 0; i < 6; i++) refresh();
  EXPECT_EQ(display->text_updates, base + 1);
  EXPECT_TRUE(display->tm.blink_state & QX_TEXT_BLINK_TOGGLE);
}

// The displays write into the text copy to mark the cursor cell; the snapshot (the Copy and
// Snapshot buttons) still gives the screen's own character there, also after refreshes that
// only follow the blink.
TEST_F(VgaTest, SnapshotShowsTheCharacterUnderTheCursor) {
  display->mark_cursor = true;
  set_mode(kMode03);
  poke(0xB8000 + (4 * 80 + 7) * 2, 'H');
  crtc(0x0E, 0x01);
  crtc(0x0F, 0x47);  // row 4, column 7
  refresh();
  for (int i = 0; i < 6; i++) refresh();
  u8 *snapshot = nullptr;
  unsigned rows = 0, cols = 0;
  vga->get_text_snapshot(&snapshot, &rows, &cols);
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(snapshot[(4 * 80 + 7) * 2], 'H');
}

TEST_F(VgaTest, CursorBeforeStartAddressIsHidden) {
  set_mode(kMode03);
  crtc(0x0C, 0x01);  // start at character 0x100
  crtc(0x0E, 0x00);
  crtc(0x0F, 0x10);
  refresh();
  EXPECT_EQ(display->cursor_x, 0xFFFFu);
  EXPECT_EQ(display->cursor_y, 0xFFFFu);
  EXPECT_EQ(display->tm.start_address, 0x200);
}

TEST_F(VgaTest, TextGeometryEdgeCases) {
  set_mode(kMode03);
  crtc(0x01, 0x00);  // no horizontal display end: 80 columns of 16-line cells
  refresh();
  EXPECT_EQ(display->dims.back().x, 720u);
  EXPECT_EQ(display->dims.back().fh, 16u);
  crtc(0x01, 0x4F);
  crtc(0x09, 0x01);  // two-line cells on 400 lines count as four-line cells
  refresh();
  EXPECT_EQ(display->dims.back().fh, 4u);
  u8 *snapshot;
  unsigned rows, cols;
  vga->get_text_snapshot(&snapshot, &rows, &cols);
  EXPECT_EQ(rows, 200u);  // the snapshot uses the register as it is
}

TEST_F(VgaTest, SnapshotIsClampedToTheTextCopy) {
  set_mode(kMode03);
  crtc(0x01, 0xFF);  // 256 columns
  crtc(0x09, 0x00);  // one-line cells: 400 rows
  u8 *snapshot;
  unsigned rows, cols;
  vga->get_text_snapshot(&snapshot, &rows, &cols);
  EXPECT_EQ(cols, 256u);
  EXPECT_LE(rows * cols * 2, (unsigned)VGA_TEXT_COPY_SIZE);
}

// Colour that the attribute controller of mode 12h produces for a 4-bit pixel value.
static u8 mode12_colour(u8 pixel) {
  return kMode12.ac[pixel & 0x0F] & 0x3F;
}

TEST_F(VgaTest, Mode12PlanarDrawingReachesTiles) {
  set_mode(kMode12);
  // Clear the screen as the BIOS does: write mode 0, set/reset colour 0 on all planes.
  gc(0x00, 0x00);
  gc(0x01, 0x0F);
  gc(0x08, 0xFF);
  for (u32 off = 0; off < 80 * 480; off++) poke(0xA0000 + off, 0);
  gc(0x01, 0x00);

  std::vector<u8> expected(640 * 480, 0);
  // Write mode 2: a filled rectangle of colour 9, pixel by pixel through the bit mask.
  gc(0x05, 0x02);
  for (unsigned y = 50; y < 90; y++) {
    for (unsigned x = 100; x < 221; x++) {
      gc(0x08, 0x80 >> (x & 7));
      u64 addr = 0xA0000 + y * 80 + x / 8;
      peek(addr);  // load the latches
      poke(addr, 9);
      expected[y * 640 + x] = 9;
    }
  }
  // Write mode 0 with set/reset: a row of colour 12 ignoring the CPU byte.
  gc(0x05, 0x00);
  gc(0x00, 0x0C);
  gc(0x01, 0x0F);
  gc(0x08, 0xFF);
  for (unsigned x = 320; x < 640; x += 8) {
    poke(0xA0000 + 300 * 80 + x / 8, 0x55);
    for (unsigned i = 0; i < 8; i++) expected[300 * 640 + x + i] = 12;
  }
  // Plain write mode 0 with only planes 0 and 2 enabled: colour 5 where the byte has bits.
  gc(0x01, 0x00);
  seq(0x02, 0x05);
  poke(0xA0000 + 400 * 80 + 10, 0xA5);
  seq(0x02, 0x0F);
  for (unsigned i = 0; i < 8; i++) expected[400 * 640 + 80 + i] = (0xA5 & (0x80 >> i)) ? 5 : 0;

  // Read mode 1: every pixel of the rectangle's first byte matches colour 9.
  gc(0x05, 0x08);
  gc(0x02, 0x09);
  gc(0x07, 0x0F);
  EXPECT_EQ(peek(0xA0000 + 50 * 80 + 13), 0xFF);
  EXPECT_EQ(peek(0xA0000 + 50 * 80 + 12), 0x0F);  // pixels 100-103 of byte 12
  gc(0x05, 0x00);

  refresh();
  ASSERT_FALSE(display->dims.empty());
  EXPECT_EQ(display->dims.back().x, 640u);
  EXPECT_EQ(display->dims.back().y, 480u);
  EXPECT_EQ(display->dims.back().fh, 0u);
  unsigned mismatches = 0;
  for (unsigned y = 0; y < 480; y++) {
    for (unsigned x = 0; x < 640; x++) {
      if (display->pixel(x, y) != mode12_colour(expected[y * 640 + x])) mismatches++;
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST_F(VgaTest, Mode13ChainedPixelsAndPalette) {
  set_mode(kMode13);
  for (u32 off = 0; off < 320 * 200; off++) poke(0xA0000 + off, (u8)((off % 320) * 3 + off / 320));
  // DAC entry 7: the display receives 8-bit components.
  out(0x3C8, 7);
  out(0x3C9, 0x3F);
  out(0x3C9, 0x20);
  out(0x3C9, 0x01);
  EXPECT_EQ(display->palette[7].r, 0xFCu);
  EXPECT_EQ(display->palette[7].g, 0x80u);
  EXPECT_EQ(display->palette[7].b, 0x04u);
  EXPECT_EQ(peek(0xA0000 + 321), (u8)(3 + 1));  // chain-4 reads see the same bytes

  refresh();
  ASSERT_FALSE(display->dims.empty());
  EXPECT_EQ(display->dims.back().x, 640u);
  EXPECT_EQ(display->dims.back().y, 400u);
  unsigned mismatches = 0;
  for (unsigned y = 0; y < 400; y++) {
    for (unsigned x = 0; x < 640; x++) {
      u32 off = (y / 2) * 320 + x / 2;
      if (display->pixel(x, y) != (u8)((off % 320) * 3 + off / 320)) mismatches++;
    }
  }
  EXPECT_EQ(mismatches, 0u);

  // A second refresh without changes draws nothing.
  int tiles = display->tiles;
  refresh();
  EXPECT_EQ(display->tiles, tiles);
}

TEST_F(VgaTest, RefreshSkipsTheVerticalRetrace) {
  set_mode(kMode13);
  poke(0xA0000, 1);
  qx_pc_system.ticksTotal = 13888 * 3 + 10;
  refresh();
  EXPECT_EQ(display->tiles, 0);
  EXPECT_EQ(in(0x3DA) & 0x08, 0x08);
  qx_pc_system.ticksTotal = 1000;
  refresh();
  EXPECT_GT(display->tiles, 0);
}

TEST_F(VgaTest, PortDecodingEdgeCases) {
  set_mode(kMode03);
  // A word write to the sequencer index port writes index and data.
  out(0x3C4, 0x0F02, 2);
  EXPECT_EQ(vga->sequencer.index, 2);
  EXPECT_EQ(vga->sequencer.map_mask, 0x0F);
  // Monochrome ports are not decoded in colour mode.
  EXPECT_EQ(in(0x3B5), 0xFFu);
  out(0x3B4, 0x05);
  EXPECT_EQ(in(0x3D4), 0x18u);  // the last index the mode set wrote
  // In monochrome mode the 0x3Bx ports answer and the colour ones do not.
  out(0x3C2, kMode03.misc & ~1);
  out(0x3B4, 0x0A);
  EXPECT_EQ(in(0x3B4), 0x0Au);
  EXPECT_EQ(in(0x3B5), 0x0Du);
  EXPECT_EQ(in(0x3D5), 0xFFu);
  out(0x3C2, kMode03.misc);
  out(0x3D4, 0x18);
  // Write protection keeps CRTC 0-6 and all of 7 but bit 4.
  crtc(0x11, 0x8E);
  crtc(0x01, 0x10);
  EXPECT_EQ(vga->CRTC.reg[1], 0x4F);
  u8 r7 = vga->CRTC.reg[7];
  crtc(0x07, 0x00);
  EXPECT_EQ(vga->CRTC.reg[7], r7 & 0xEF);
  // Reading input status 1 returns the attribute flip-flop to the index phase.
  out(0x3C0, 0x30);
  in(0x3DA);
  out(0x3C0, 0x21);
  EXPECT_EQ(vga->attribute_ctrl.address, 0x01u);
  EXPECT_EQ(vga->attribute_ctrl.flip_flop, 1u);
  in(0x3DA);
  // DAC reads run red, green, blue and move to the next entry.
  out(0x3C8, 5);
  for (u8 v : {1, 2, 3, 4, 5, 6}) out(0x3C9, v);
  EXPECT_EQ(in(0x3C9), 0x3Fu);  // after a write index
  out(0x3C7, 5);
  EXPECT_EQ(in(0x3C9), 1u);
  EXPECT_EQ(in(0x3C9), 2u);
  EXPECT_EQ(in(0x3C9), 3u);
  EXPECT_EQ(in(0x3C9), 4u);
  // After write index 255 the fourth component lands in entry 0.
  out(0x3C8, 255);
  for (u8 v : {7, 8, 9, 10}) out(0x3C9, v);
  EXPECT_EQ(vga->pel.data[0].red, 10);
  // Character map select with CRTC 9 zero does not move the font.
  crtc(0x11, 0x0E);
  crtc(0x09, 0x00);
  seq(0x03, 0x05);
  EXPECT_EQ(vga->sequencer.char_map_select, 0x05);
  EXPECT_EQ(vga->charmap_address, 0);
  crtc(0x09, 0x0F);
  seq(0x03, 0x01);
  EXPECT_EQ(vga->charmap_address, 0x4000);
}

TEST_F(VgaTest, ScreenOffBlanksAndScreenOnRedraws) {
  set_mode(kMode03);
  refresh();
  int clears = display->clears;
  seq(0x01, 0x20);
  EXPECT_EQ(display->clears, clears + 1);
  refresh();
  int updates = display->text_updates;
  refresh();
  EXPECT_EQ(display->text_updates, updates);  // screen off: nothing drawn
  memset(vga->text_copy, 0xAA, 16);
  seq(0x01, 0x00);
  EXPECT_EQ(vga->text_copy[0], 0);  // text copy forgotten: full redraw
}

TEST_F(VgaTest, MemoryWindowEdgeCases) {
  set_mode(kMode12);
  // Map 1 does not decode 0xB8000.
  EXPECT_EQ(peek(0xB8000), 0xFF);
  // Read mode 1 with no colour cared about matches everywhere.
  gc(0x05, 0x08);
  gc(0x07, 0x00);
  EXPECT_EQ(peek(0xA0010), 0xFF);
  gc(0x05, 0x00);
  gc(0x07, 0x0F);
  // Write mode 1 copies the latches of the last read.
  vga->memory[0x0000 + 0x20] = 0x11;
  vga->memory[0x10000 + 0x20] = 0x22;
  vga->memory[0x20000 + 0x20] = 0x33;
  vga->memory[0x30000 + 0x20] = 0x44;
  peek(0xA0020);
  gc(0x05, 0x01);
  poke(0xA0030, 0x99);
  EXPECT_EQ(vga->memory[0x30], 0x11);
  EXPECT_EQ(vga->memory[0x30030], 0x44);
  gc(0x05, 0x00);
  // Map mask 0 writes nothing and marks nothing.
  refresh();
  seq(0x02, 0x00);
  poke(0xA0040, 0x77);
  EXPECT_EQ(vga->memory[0x40], 0);
  EXPECT_EQ(vga->memory_changed, 0u);
  seq(0x02, 0x0F);
}

TEST_F(VgaTest, PlaneOffsetsWrapAt64K) {
  set_mode(kMode03);
  gc(0x06, 0x02);  // memory map 0: the window spans 128 KB, planes are 64 KB
  poke(0xB0005, 0x5A);
  EXPECT_EQ(vga->memory[0x0005], 0x5A);
  EXPECT_EQ(peek(0xB0005), 0x5A);
}

TEST_F(VgaTest, FontPlaneWritesReachTheDisplayFont) {
  set_mode(kMode03);
  // Font access as a BIOS sets it up: plane 2 only, sequential, map 1 at 0xA0000.
  seq(0x02, 0x04);
  seq(0x04, 0x07);
  gc(0x05, 0x00);
  gc(0x06, 0x04);
  poke(0xA0000 + 0x41 * 32 + 3, 0x7E);
  EXPECT_EQ(display->text_font[0x41 * 32 + 3], 0x7E);
  EXPECT_TRUE(display->glyph_changed[0x41]);
  poke(0xA0000 + 0x4000 + 5, 0x11);  // outside the active block
  EXPECT_EQ(display->text_font[5], 0);
  EXPECT_EQ(vga->memory[0x20000 + 0x4000 + 5], 0x11);
}

// A word or doubleword store into the window, and a string store's run of many bytes, leave what
// their bytes stored one by one leave: the same planes, dirty tiles and font, in the text, font
// and planar set-ups and where the store reaches past the mapped window.
TEST_F(VgaTest, MultiByteStoresMatchTheirBytes) {
  struct Case {
    const char *name;
    const ModeTable *mode;
    std::function<void()> setup;
    u64 addr;
  };
  const std::vector<Case> cases = {
      {"text, across a row", &kMode03, [] {}, 0xB8000 + 158},
      {"font plane", &kMode03,
       [this] {
         seq(0x02, 0x04);
         seq(0x04, 0x07);
         gc(0x05, 0x00);
         gc(0x06, 0x04);
       },
       0xA0000 + 0x41 * 32 + 2},
      {"planar write mode 2", &kMode12, [this] { gc(0x05, 0x02); }, 0xA0000 + 80 * 100 + 6},
      {"planar bit mask", &kMode12, [this] { gc(0x08, 0x3C); }, 0xA0000 + 80 * 200},
      {"below the window", &kMode03, [] {}, 0xB7FFE},
      {"display start inside the store", &kMode03,
       [this] {
         crtc(0x0C, 0x00);
         crtc(0x0D, 0x52);
       },
       0xB8000 + 0x50},
      {"split screen", &kMode03,
       [this] {
         // Line compare 100: the lines below it show memory from offset 0.
         crtc(0x07, 0x0F);
         crtc(0x09, 0x0F);
         crtc(0x18, 100);
         crtc(0x0C, 0x04);
       },
       0xB8000 + 158},
      {"planar, across a line", &kMode12, [] {}, 0xA0000 + 80 * 7 + 78},
      {"map mask 0", &kMode03, [this] { seq(0x02, 0x00); }, 0xB8000 + 40},
      {"text with the 256-colour shift, display start inside the store", &kMode03,
       [this] {
         gc(0x05, 0x40);
         crtc(0x0C, 0x01);
         crtc(0x0D, 0x02);
       },
       0xB8000 + 0xF0},
  };
  std::vector<u8> data(3000);
  for (size_t n = 0; n < data.size(); n++) data[n] = (u8)(0x41 + n * 13);
  struct Result {
    std::vector<u8> memory;
    std::vector<u32> tiles;
    std::vector<u8> font;
    u32 changed;
  };
  for (const Case &c : cases)
    for (const unsigned len : {4u, 3000u}) {
      auto store = [&](bool whole) {
        set_mode(*c.mode);
        c.setup();
        for (u32 n = 0; n < vga->memory_size; n++) vga->memory[n] = (u8)(n * 7);
        memset(vga->tile_dirty, 0, sizeof(vga->tile_dirty));
        memset(display->text_font, 0, sizeof(display->text_font));
        vga->memory_changed = 0;
        if (whole) {
          qx_mem.dmaWritePhysical(c.addr, len, data.data());
        } else {
          for (unsigned n = 0; n < len; n++) poke(c.addr + n, data[n]);
        }
        const u32 *tiles = &vga->tile_dirty[0][0];
        return Result{std::vector<u8>(vga->memory, vga->memory + vga->memory_size),
                      std::vector<u32>(tiles, tiles + sizeof(vga->tile_dirty) / sizeof(u32)),
                      std::vector<u8>(display->text_font, std::end(display->text_font)),
                      vga->memory_changed};
      };
      Result bytes = store(false), whole = store(true);
      EXPECT_TRUE(bytes.memory == whole.memory) << c.name << ", " << len << " bytes";
      EXPECT_TRUE(bytes.tiles == whole.tiles) << c.name << ", " << len << " bytes";
      EXPECT_TRUE(bytes.font == whole.font) << c.name << ", " << len << " bytes";
      EXPECT_EQ(bytes.changed, whole.changed) << c.name << ", " << len << " bytes";
    }
}

TEST_F(VgaTest, CgaWriteMarksItsTile) {
  // 640-pixel CGA graphics: 1 bit per pixel, memory map 3, no doubling.
  gc(0x06, 0x0D);
  gc(0x05, 0x00);
  memset(vga->tile_dirty, 0, sizeof(vga->tile_dirty));
  poke(0xB8000 + 0x2000 + 85, 0xFF);
  EXPECT_EQ(vga->memory[0x2000 + 85], 0xFF);
  unsigned marked = 0;
  for (auto &col : vga->tile_dirty)
    for (u32 t : col) marked += t;
  EXPECT_EQ(marked, 1u);
  EXPECT_EQ(vga->tile_dirty[2][0], 1u);
}

TEST_F(VgaTest, RedrawAreaBeyondWidthMarksNothingNew) {
  set_mode(kMode13);
  refresh();
  memset(vga->tile_dirty, 0, sizeof(vga->tile_dirty));
  vga->redraw_area(700, 0, 10, 10);
  EXPECT_EQ(vga->tile_dirty[43][0], 0u);
  vga->redraw_area(0, 0, 640, 400);
  EXPECT_EQ(vga->tile_dirty[39][16], 1u);
}

TEST_F(VgaTest, UnknownExtensionFallsBackToPlainVga) {
  settings().extension->set("fancy");
  qx_vga_c other;
  qx_vga_set_smf_pointer(&other);
  LogCapture log;
  other.init();
  EXPECT_EQ(other.memory_size, (u32)VGA_MEMORY_SIZE);
  ASSERT_NE(other.memory, nullptr);
  other.reset(RESET_HARDWARE);
  EXPECT_TRUE(log.contains("unknown display extension: fancy"));
  other.mem_write(0xA0000, 1);  // served, no fault
  qx_pc_system.deactivate_timer(other.timer_handle);
  qx_pc_system.unregisterTimer(other.timer_handle);
  qx_vga_set_smf_pointer(vga);
}

TEST_F(VgaTest, IntervalChangeReArmsTheTimerAndKeepsTheBlink) {
  settings().interval->set(300000);
  EXPECT_EQ(vga->blink_reload, 6u);
  EXPECT_EQ(qx_pc_system.timer[vga->timer_handle].period, 300000u);
}

TEST_F(VgaTest, SavedStateBindsTheRegisters) {
  set_mode(kMode03);
  qx_list_c *root = SIM->get_mirvo_root();
  ASSERT_NE(root, nullptr);
  root->clear();
  vga->register_state();
  qx_param_num_c *reg9 = SIM->get_param_num("vga.CRTC.reg.0x09", root);
  ASSERT_NE(reg9, nullptr);
  EXPECT_EQ(reg9->get64(), 0x4F);
  reg9->set(0x0F);
  EXPECT_EQ(vga->CRTC.reg[9], 0x0F);
  qx_param_num_c *flip =
      SIM->get_param_num("vga.attribute_ctrl.mode_ctrl.enable_line_graphics", root);
  ASSERT_NE(flip, nullptr);
  EXPECT_EQ(flip->get64(), 1);
  EXPECT_EQ(SIM->get_param("vga.vbe", root), nullptr);  // plain VGA: no extension list
  root->clear();
}

}  // namespace
