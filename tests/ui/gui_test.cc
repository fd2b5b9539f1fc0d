// Shared display services: frame-buffer tiles, font copy, status items, mouse toggle, and the
// null display built through its plugin entry.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "frame/logio.h"
#include "platform/plugin.h"
#include "frame/siminterface.h"
#include "ui/gui.h"
#include "ui/nogui.h"

namespace {

// A back end that records the tiles handed to it.
class TileRecorder : public qx_nogui_gui_c {
 public:
  // Keeps a copy of the pixels, so a later change to the frame buffer leaves the record as it was.
  // The size is a full 16 x 24 tile at (fb_bpp + 1) / 8 bytes per pixel: 1 at 8 bits, 2 at 15 or
  // 16, 3 at 24, 4 at 32.
  void graphics_tile_update(u8 *tile, unsigned x, unsigned y) override {
    calls.push_back({x, y, std::vector<u8>(tile, tile + 16 * 24 * ((fb_bpp + 1) / 8))});
  }
  struct Call {
    unsigned x, y;
    std::vector<u8> data;
  };
  std::vector<Call> calls;
};

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx_init_siminterface();
    // This default is static and TearDown does not put it back, so it also holds for tests that
    // run later in the same process.
    logfunctions::default_onoff[LOGLEV_PANIC] = ACT_REPORT;
    gui = new TileRecorder();
    // The static font functions and the device ports reach the display through this pointer, so it
    // is set before a test body runs.
    qx_gui = gui;
    char arg0[] = "mirvo";
    char *argv[] = {arg0};
    // The 16 x 24 tile size is assumed by the recorder's byte count and by the tile positions the
    // tests expect.
    gui->init(1, argv, 16, 24);
  }
  void TearDown() override {
    // Cleared before the delete, so the global never points at a destroyed display.
    qx_gui = nullptr;
    delete gui;
  }
  TileRecorder *gui = nullptr;
};

TEST_F(GuiTest, InitSetsDefaultsAndAllocatesFrameBuffer) {
  EXPECT_NE(gui->frame_buffer, nullptr);
  EXPECT_EQ(gui->fb_width, 640);
  EXPECT_EQ(gui->fb_height, 480);
  EXPECT_EQ(gui->fb_bpp, 8);
  EXPECT_EQ(gui->dialog_capabilities, (u32)(DIALOG_RUNTIME | DIALOG_SAVE_RESTORE));
  EXPECT_STREQ(gui->get_toggle_info(), "CTRL + 3rd button");
  u16 x, y, bpp;
  gui->get_capabilities(&x, &y, &bpp);
  EXPECT_EQ(x, 1024);
  EXPECT_EQ(y, 768);
  EXPECT_EQ(bpp, 32);
  EXPECT_FALSE(gui->palette_change(1, 2, 3, 4));
}

// The pitch is the width times the whole bytes per pixel: 640 * 1, 640 * 2 at 15 bits, 640 * 4 at
// 32. A top value is one above the colour's highest bit, so red in bits 10 to 14 gives 15.
TEST_F(GuiTest, TileInfoDescribesTheFrameBuffer) {
  qx_svga_tileinfo_t info;
  ASSERT_EQ(gui->graphics_tile_info(&info), &info);
  EXPECT_EQ(info.bits_per_pixel, 8);
  EXPECT_EQ(info.line_bytes, 640);
  EXPECT_EQ(info.indexed, 1);
  gui->fb_bpp = 15;
  gui->graphics_tile_info(&info);
  EXPECT_EQ(info.line_bytes, 1280);
  EXPECT_EQ(info.red_mask, 0x7c00u);
  EXPECT_EQ(info.green_mask, 0x03e0u);
  EXPECT_EQ(info.blue_mask, 0x001fu);
  EXPECT_EQ(info.red_top, 15);
  EXPECT_EQ(info.indexed, 0);
  EXPECT_EQ(info.little_endian, 1);
  gui->fb_bpp = 32;
  // With a null argument the function allocates the structure itself, and the caller has to
  // release it with free.
  qx_svga_tileinfo_t *own = gui->graphics_tile_info(nullptr);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->line_bytes, 2560);
  EXPECT_EQ(own->red_top, 24);
  free(own);
}

TEST_F(GuiTest, TileGetClipsAtTheScreenEdge) {
  qx_svga_tileinfo_t info;
  gui->graphics_tile_info(&info);
  unsigned w, h;
  // The tile starts at column 635 and row 472, which leaves 5 columns and 8 rows of the 640 x 480
  // picture.
  u8 *p = gui->graphics_tile_get(640 - 5, 480 - 8, &w, &h);
  EXPECT_EQ(w, 5u);
  EXPECT_EQ(h, 8u);
  EXPECT_EQ(p, gui->frame_buffer + (480 - 8) * 640 + 635);
  gui->graphics_tile_get(16, 24, &w, &h);
  EXPECT_EQ(w, 16u);
  EXPECT_EQ(h, 24u);
  // Tiles at or past the edge have no room (an adapter's mode wider or taller than the picture).
  const unsigned outside[][2] = {{640, 0}, {800, 24}, {0, 480}, {1008, 744}};
  for (const auto &at : outside) {
    EXPECT_EQ(gui->graphics_tile_get(at[0], at[1], &w, &h), nullptr) << at[0] << "," << at[1];
    EXPECT_TRUE(w == 0 || h == 0);
  }
}

// The null display's frame buffer takes the size and depth of each mode the adapters report,
// within the block (2560 x 1600 pixels); a depth it does not know is drawn as 8 bits.
TEST_F(GuiTest, NullDisplayFrameBufferFollowsTheMode) {
  // The first three fields are the mode asked for; the rest are the frame buffer expected from it.
  // Pitch follows from the resulting size, not the requested one: 4096 x 2048 is cut to 2560 x
  // 1600, so its pitch is 2560.
  struct Case {
    unsigned x, y, bpp, fb_x, fb_y, fb_bpp, pitch;
  };
  const Case cases[] = {
      {800, 600, 8, 800, 600, 8, 800},        {1024, 768, 32, 1024, 768, 32, 4096},
      {720, 400, 8, 720, 400, 8, 720},        {1280, 1024, 16, 1280, 1024, 16, 2560},
      {4096, 2048, 8, 2560, 1600, 8, 2560},   {640, 480, 4, 640, 480, 8, 640},
      {2560, 1600, 24, 2560, 1600, 24, 7680},
  };
  for (const Case &c : cases) {
    gui->dimension_update(c.x, c.y, 0, 0, c.bpp);
    qx_svga_tileinfo_t info;
    gui->graphics_tile_info(&info);
    EXPECT_EQ(gui->fb_width, c.fb_x);
    EXPECT_EQ(gui->fb_height, c.fb_y);
    EXPECT_EQ(gui->fb_bpp, c.fb_bpp);
    EXPECT_EQ(info.line_bytes, c.pitch);
    // The last tile of the picture is inside the block.
    unsigned w, h;
    // Rounds the last pixel down to its tile's origin. For 720 x 400 that is column 704 and row
    // 384, a tile of 16 columns but only 16 rows.
    u8 *last = gui->graphics_tile_get((c.fb_x - 1) / 16 * 16, (c.fb_y - 1) / 24 * 24, &w, &h);
    ASSERT_NE(last, nullptr);
    // The final row counts only its w pixels, not a whole pitch, so the left side is one past the
    // picture's last byte and may equal the end of the block.
    EXPECT_LE(last + (h - 1) * info.line_bytes + w * ((c.fb_bpp + 1) / 8),
              gui->frame_buffer + QX_FRAME_BUFFER_SIZE);
  }
}

TEST_F(GuiTest, UpdateInPlaceSendsWholeTiles) {
  qx_svga_tileinfo_t info;
  gui->graphics_tile_info(&info);
  // One column changes the value by 1 and one row by 3, so a tile taken from a neighbouring
  // position fails the comparison. The largest value, 31 + 47 * 3 = 172, fits a byte.
  for (unsigned y = 0; y < 48; y++)
    for (unsigned x = 0; x < 32; x++) gui->frame_buffer[y * 640 + x] = (u8)(x + y * 3);
  // The 4 x 10 area at (20, 30) lies inside the single tile at (16, 24), so exactly one call is
  // expected, widened to the tile's left and top edges.
  gui->graphics_tile_update_in_place(20, 30, 4, 10);
  ASSERT_EQ(gui->calls.size(), 1u);
  EXPECT_EQ(gui->calls[0].x, 16u);
  EXPECT_EQ(gui->calls[0].y, 24u);
  // 16 rows carried: (30 - 24) + 10.
  for (unsigned r = 0; r < 16; r++)
    for (unsigned c = 0; c < 16; c++)
      EXPECT_EQ(gui->calls[0].data[r * 16 + c], (u8)(16 + c + (24 + r) * 3));
}

TEST_F(GuiTest, FontCopyMarksChangedGlyphs) {
  u8 font[8192];
  for (unsigned i = 0; i < sizeof(font); i++) font[i] = (u8)i;
  qx_gui_c::set_text_charmap(font);
  EXPECT_EQ(memcmp(gui->text_font, font, sizeof(font)), 0);
  EXPECT_EQ(gui->font_changed, 1u);
  // The marks left by the full copy are wiped, so those checked below can only come from the
  // single byte. A glyph takes 32 bytes, hence byte 8191 belongs to glyph 8191 / 32 = 255.
  memset(gui->glyph_changed, 0, sizeof(gui->glyph_changed));
  gui->font_changed = 0;
  qx_gui_c::set_text_charbyte(8191, 0xAB);
  EXPECT_EQ(gui->text_font[8191], 0xAB);
  EXPECT_EQ(gui->glyph_changed[255], 1u);
  EXPECT_EQ(gui->glyph_changed[254], 0u);
  EXPECT_EQ(gui->font_changed, 1u);
}

TEST_F(GuiTest, StatusItems) {
  // Ten items fit, numbered from 0, and repeated names get entries of their own; the eleventh is
  // refused with -1. Text is cut to 7 characters.
  for (int i = 0; i < 10; i++) EXPECT_EQ(gui->register_statusitem(i ? "NUM" : "TWELVECHARSX"), i);
  EXPECT_EQ(gui->register_statusitem("X"), -1);
  EXPECT_STREQ(gui->status_items[0], "TWELVEC");
  // Cleanup releases the entries, so numbering starts again at 0.
  gui->cleanup();
  EXPECT_EQ(gui->register_statusitem("CAPS"), 0);
}

TEST_F(GuiTest, MouseToggleCombinations) {
  struct Step {
    u8 method;
    u32 key;
    bool pressed;
    bool result;
  };
  // The order matters: held keys carry over from step to step, so each group releases its keys
  // before the next method is tried. The result is true only on the press that completes a
  // combination.
  const Step steps[] = {
      // ctrl + left + right; the right button pressed again while held does nothing.
      {0, MOUSE_TOGGLE_CTRL, true, false},
      {0, MOUSE_TOGGLE_LEFT, true, false},
      {0, MOUSE_TOGGLE_RIGHT, true, true},
      {0, MOUSE_TOGGLE_RIGHT, true, false},
      {0, MOUSE_TOGGLE_RIGHT, false, false},
      {0, MOUSE_TOGGLE_LEFT, false, false},
      {0, MOUSE_TOGGLE_MIDDLE, true, true},
      {0, MOUSE_TOGGLE_MIDDLE, false, false},
      {0, MOUSE_TOGGLE_CTRL, false, false},
      // f12 only counts alone.
      {3, MOUSE_TOGGLE_CTRL, true, false},
      {3, MOUSE_TOGGLE_F12, true, false},
      {3, MOUSE_TOGGLE_F12, false, false},
      {3, MOUSE_TOGGLE_CTRL, false, false},
      {3, MOUSE_TOGGLE_F12, true, true},
      {3, MOUSE_TOGGLE_F12, false, false},
      // ctrl + alt, ctrl + f10.
      {2, MOUSE_TOGGLE_ALT, true, false},
      {2, MOUSE_TOGGLE_CTRL, true, true},
      {2, MOUSE_TOGGLE_CTRL, false, false},
      {2, MOUSE_TOGGLE_ALT, false, false},
      {1, MOUSE_TOGGLE_F10, true, false},
      {1, MOUSE_TOGGLE_CTRL, true, true},
  };
  for (const Step &s : steps) {
    gui->mouse_toggle_method = s.method;
    EXPECT_EQ(gui->mouse_toggle_check(s.key, s.pressed), s.result)
        << "method " << (int)s.method << " key " << s.key << " pressed " << s.pressed;
  }
}

// The devices and the video adapters see the current display through their ports, and none once
// it is cleared (a display being destroyed must not stay reachable from them).
TEST_F(GuiTest, CurrentDisplayIsTheDevicesPorts) {
  EXPECT_EQ(qx_display, static_cast<qx_display_port_c *>(gui));
  EXPECT_EQ(qx_screen, static_cast<qx_screen_port_c *>(gui));
  // Registering through the port must land in the same display object, which the next line checks
  // by reading the item there.
  EXPECT_EQ(qx_display->register_statusitem("HD:0"), 0);
  EXPECT_STREQ(gui->status_items[0], "HD:0");
  qx_gui = nullptr;
  EXPECT_EQ(qx_display, nullptr);
  EXPECT_EQ(qx_screen, nullptr);
}

TEST(NoguiTest, PluginEntryInstallsTheNullDisplay) {
  qx_init_siminterface();
  // There is no fixture here, so the pointer is cleared first; a display found in it afterwards
  // must come from the plugin entry.
  qx_gui = nullptr;
  ASSERT_EQ(libnogui_LTX_plugin_init(nullptr, PLUGTYPE_OPTIONAL, 0, nullptr), 0);
  ASSERT_NE(qx_gui, nullptr);
  char arg0[] = "mirvo";
  char *argv[] = {arg0};
  qx_gui->init(1, argv, 16, 24);
  EXPECT_STREQ(qx_gui->getprefix(), "[NGUI ]");
  EXPECT_NE(qx_gui->frame_buffer, nullptr);
  EXPECT_EQ(qx_gui->floppy_a_button, 0u);
  EXPECT_FALSE(qx_gui->palette_change(0, 255, 255, 255));
  u8 *bytes = nullptr;
  s32 n = 0;
  EXPECT_EQ(qx_gui->get_clipboard_text(&bytes, &n), 0);
  // The test has to destroy the display the entry installed. qx_gui is its only pointer to that
  // object, so the delete comes before the clearing.
  delete qx_gui;
  qx_gui = nullptr;
}

}  // namespace
