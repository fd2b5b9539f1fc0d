// The RFB back end inside the test: the server listens on 127.0.0.1, a raw client connects, and
// the test drives the drawing operations and handle_events as the VGA and the device tick do,
// reading what arrives on the wire.
#include "ui/rfb.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "frame/logio.h"
#include "platform/plugin.h"
#include "platform/devices.h"
#include "tests/support/log_capture.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/rfb_wire.h"
#include "platform/isa/keycodes.h"
#include "ui/rfb_internal.h"

namespace {

using namespace std::chrono_literals;
using rfb_wire::get16;
using rfb_wire::recv_n;

struct recorded_keyboard_t : public qx_keyb_stub_c {
  void gen_scancode(u32 key) override { keys.push_back(key); }
  std::vector<u32> keys;
};

struct motion_t {
  int dx, dy;
  unsigned buttons;
};
std::vector<motion_t> motions;
void record_motion(void *, int dx, int dy, int, unsigned buttons) {
  motions.push_back({dx, dy, buttons});
}

int button_presses = 0;
void test_button() {
  button_presses++;
}

recorded_keyboard_t keyboard;

void send_bytes(int fd, std::vector<uint8_t> b) {
  ASSERT_EQ(send(fd, b.data(), b.size(), MSG_NOSIGNAL), (ssize_t)b.size());
}

struct update_t {
  unsigned x = 0, y = 0, w = 0, h = 0;
  s32 encoding = 0;
  std::vector<uint8_t> pixels;
};

// One server, one client for the whole program (the back end's state is module-wide).
class RfbBackEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_support::ensure_root();
    test_support::report_panics();
    qx_devices.keyb_dev = &keyboard;
    qx_devices.register_default_mouse(&motions, record_motion, nullptr);
    qx_devices.mouse_capture = 1;
    ASSERT_EQ(librfb_LTX_plugin_init(nullptr, PLUGTYPE_OPTIONAL, 0, nullptr), 0);
    gui = static_cast<qx_rfb_gui_c *>(qx_gui);
    gui->put("RFB");
    rfb_draw_init(16, 24, 32);
    static const unsigned char bits[128] = {0xff};
    unsigned bitmap = gui->create_bitmap(bits, 32, 32);
    gui->headerbar_bitmap(bitmap, QX_GRAVITY_LEFT, test_button);
    keep_alive = true;
    ASSERT_TRUE(rfb_start_server(gui, 0x7f000001));
    fd = rfb_wire::connect_to("127.0.0.1", rfbPort);
    ASSERT_GE(fd, 0);
    ASSERT_FALSE(rfb_wire::handshake(fd).empty());
    // The first (full) request is answered with the whole screen.
    request(false);
    update_t u = next_update();
    ASSERT_EQ(u.w, 720u);
    ASSERT_EQ(u.h, 530u);
  }
  static void TearDownTestSuite() {
    close(fd);
    gui->exit();
  }

  // Sends an update request and lets the server thread queue it.
  static void request(bool incremental) {
    send_bytes(fd, {3, (uint8_t)incremental, 0, 0, 0, 0, 0x02, 0xd0, 0x02, 0x12});
    settle();
  }
  // Gives the server thread time to read what was sent.
  static void settle() { std::this_thread::sleep_for(50ms); }
  // Runs handle_events until an update arrives (bounded), and reads it with `bytes` a pixel.
  static update_t next_update(unsigned bytes = 1) {
    update_t u;
    for (int i = 0; i < 100; i++) {
      gui->handle_events();
      uint8_t b;
      if (recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 1) break;
      std::this_thread::sleep_for(20ms);
    }
    std::vector<uint8_t> head = recv_n(fd, 16);
    if (head.size() != 16) return u;
    u.x = get16(head, 4);
    u.y = get16(head, 6);
    u.w = get16(head, 8);
    u.h = get16(head, 10);
    u.encoding = (s32)((head[12] << 24) | (head[13] << 16) | (head[14] << 8) | head[15]);
    if (u.encoding == 0) u.pixels = recv_n(fd, (size_t)u.w * u.h * bytes);
    return u;
  }
  // True when nothing arrives within a few handle_events.
  static bool nothing_sent() {
    for (int i = 0; i < 5; i++) {
      gui->handle_events();
      std::this_thread::sleep_for(10ms);
    }
    uint8_t b;
    return recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) != 1;
  }

  static qx_rfb_gui_c *gui;
  static int fd;
};

qx_rfb_gui_c *RfbBackEnd::gui = nullptr;
int RfbBackEnd::fd = -1;

qx_vga_tminfo_t text_info() {
  qx_vga_tminfo_t tm = {};
  tm.line_offset = 160;
  tm.cursor_start_line = 0x20;  // hidden
  tm.cursor_end_line = 0;
  return tm;
}

TEST_F(RfbBackEnd, PaletteConvertsToBgr233) {
  EXPECT_TRUE(gui->palette_change(5, 255, 0, 0));
  struct {
    unsigned r, g, b;
    u8 pixel;
  } cases[] = {{255, 0, 0, 0x07}, {0, 255, 0, 0x38}, {0, 0, 255, 0xc0}, {128, 128, 128, 0xa4}};
  for (const auto &c : cases) {
    gui->palette_change(1, c.r, c.g, c.b);
    std::vector<u8> text(160 * 25, 0), old(160 * 25, 0);
    text[0] = 0xdb;  // a full block in colour 1 on 0
    text[1] = 0x01;
    request(true);
    gui->text_update(old.data(), text.data(), 0, 0, text_info());
    update_t u = next_update();
    ASSERT_EQ(u.pixels.size(), 8u * 16u);
    EXPECT_EQ(u.pixels[8 * 8 + 3], c.pixel) << c.r << " " << c.g << " " << c.b;
  }
}

// One changed cell adds exactly that cell; two far apart give their bounding box (the second
// one left of and below the first).
TEST_F(RfbBackEnd, TextUpdateRegionCoversTheChangedCells) {
  std::vector<u8> old(160 * 25, 0), text(160 * 25, 0);
  // The cell of the last cursor is always redrawn: the (hidden) cursor goes to the cell first.
  request(true);
  gui->text_update(old.data(), text.data(), 10, 5, text_info());
  next_update();
  old = text;
  text[5 * 160 + 10 * 2] = 'A';
  text[5 * 160 + 10 * 2 + 1] = 0x07;
  request(true);
  gui->text_update(old.data(), text.data(), 10, 5, text_info());
  update_t u = next_update();
  EXPECT_EQ(u.x, 80u);
  EXPECT_EQ(u.y, 32u + 5 * 16);
  EXPECT_EQ(u.w, 8u);
  EXPECT_EQ(u.h, 16u);

  old = text;
  text[0 * 160 + 79 * 2] = 'B';
  text[7 * 160 + 0 * 2] = 'C';
  request(true);
  gui->text_update(old.data(), text.data(), 10, 5, text_info());
  u = next_update();
  EXPECT_EQ(u.x, 0u);
  EXPECT_EQ(u.y, 32u);
  EXPECT_EQ(u.w, 640u);
  EXPECT_EQ(u.h, 8u * 16u);
}

// With blinking on and the phase hidden, a blinking cell shows its background only.
TEST_F(RfbBackEnd, HiddenBlinkPhaseDrawsBackgroundOnly) {
  gui->palette_change(1, 0, 0, 255);
  gui->palette_change(63, 255, 255, 255);
  std::vector<u8> old(160 * 25, 0), text(160 * 25, 0);
  text[0] = 0xdb;
  text[1] = 0x9e;
  qx_vga_tminfo_t tm = text_info();
  tm.blink_state = QX_TEXT_BLINK_MODE;
  request(true);
  gui->text_update(old.data(), text.data(), 0, 0, tm);
  update_t u = next_update();
  ASSERT_EQ(u.x, 0u);
  ASSERT_EQ(u.y, 32u);
  ASSERT_GE(u.pixels.size(), 16u * u.w);
  for (unsigned row = 0; row < 16; row++) {
    for (unsigned col = 0; col < 8; col++) ASSERT_EQ(u.pixels[row * u.w + col], 0xc0);
  }
}

// Keysyms become internal key codes (letters of both cases the same key, a release with bit 31);
// the 513th event before a drain is dropped, and storing works again after it.
TEST_F(RfbBackEnd, KeysReachTheKeyboardAndTheQueueHolds512) {
  keyboard.keys.clear();
  send_bytes(fd,
             {4, 1, 0, 0, 0, 0, 0, 0x41, 4, 0, 0, 0, 0, 0, 0, 0x61, 4, 1, 0, 0, 0, 0, 0xff, 0x0d});
  settle();
  gui->handle_events();
  EXPECT_EQ(keyboard.keys, (std::vector<u32>{QX_KEY_A, QX_KEY_A | QX_KEY_RELEASED, QX_KEY_ENTER}));

  keyboard.keys.clear();
  std::vector<uint8_t> many;
  for (int i = 0; i < 513; i++) {
    std::vector<uint8_t> e = {4, 1, 0, 0, 0, 0, 0, 0x62};
    many.insert(many.end(), e.begin(), e.end());
  }
  send_bytes(fd, many);
  std::this_thread::sleep_for(300ms);
  gui->handle_events();
  EXPECT_EQ(keyboard.keys.size(), 512u);
  send_bytes(fd, {4, 0, 0, 0, 0, 0, 0, 0x62});
  settle();
  gui->handle_events();
  EXPECT_EQ(keyboard.keys.size(), 513u);
}

// The first pointer event only places the pointer; then motion goes to the mouse with y
// upwards; a left click in the header bar runs the button under it and moves no mouse.
TEST_F(RfbBackEnd, PointerMovesTheMouseAndClicksTheHeaderBar) {
  motions.clear();
  send_bytes(fd, {5, 0, 0x01, 0x00, 0x01, 0x00});  // (256, 256)
  send_bytes(fd, {5, 4, 0x01, 0x0a, 0x00, 0xfa});  // (266, 250), right button
  settle();
  gui->handle_events();
  ASSERT_EQ(motions.size(), 1u);
  EXPECT_EQ(motions[0].dx, 10);
  EXPECT_EQ(motions[0].dy, 6);
  EXPECT_EQ(motions[0].buttons, 2u);

  int before = button_presses;
  send_bytes(fd, {5, 1, 0x00, 0x05, 0x00, 0x05});  // (5, 5), left button
  send_bytes(fd, {5, 0, 0x00, 0x05, 0x00, 0x05});
  settle();
  gui->handle_events();
  EXPECT_EQ(button_presses, before + 1);
  EXPECT_EQ(motions.size(), 1u);
}

// A mode change to the current size sends nothing; a larger mode for a client that cannot resize
// keeps the tiles inside the buffer; with DesktopSize the client gets the new screen size.
TEST_F(RfbBackEnd, ModeChangesAndTilesStayInsideTheBuffer) {
  request(true);
  EXPECT_TRUE(nothing_sent());  // nothing changed, nothing to send
  gui->dimension_update(720, 480, 0, 0, 8);
  EXPECT_TRUE(nothing_sent());

  gui->dimension_update(1024, 768, 0, 0, 8);
  unsigned w = 0, h = 0;
  EXPECT_NE(gui->graphics_tile_get(704, 0, &w, &h), nullptr);
  EXPECT_EQ(w, 16u);
  EXPECT_EQ(gui->graphics_tile_get(720, 0, &w, &h), nullptr);
  EXPECT_NE(gui->graphics_tile_get(0, 472, &w, &h), nullptr);
  EXPECT_EQ(h, 8u);
  EXPECT_EQ(gui->graphics_tile_get(0, 480, &w, &h), nullptr);
  u8 tile[16 * 24];
  memset(tile, 1, sizeof(tile));
  gui->graphics_tile_update(tile, 1008, 744);  // wholly outside: drawn nowhere
  gui->graphics_tile_update(tile, 704, 464);   // cut to the buffer
  update_t u = next_update();                  // the cleared guest area of the mode change
  request(true);
  u = next_update();
  EXPECT_LE(u.x + u.w, 720u);
  EXPECT_LE(u.y + u.h, 32u + 480u);

  desktop_resizable = true;
  gui->dimension_update(640, 480, 0, 0, 8);
  u = next_update();
  EXPECT_EQ(u.encoding, -223);
  EXPECT_EQ(u.w, 640u);
  EXPECT_EQ(u.h, 530u);
  gui->dimension_update(1024, 768, 0, 0, 8);
  u = next_update();
  EXPECT_EQ(u.encoding, -223);
  EXPECT_EQ(u.w, 1024u);
  EXPECT_EQ(u.h, 818u);
  u16 xres, yres, bpp;
  gui->get_capabilities(&xres, &yres, &bpp);
  EXPECT_EQ(xres, 1024);
  EXPECT_EQ(yres, 768);
  EXPECT_EQ(bpp, 32);
}

// Modes deeper than 8 bits are drawn like any other (the adapter converts their pixels to the
// tile format): no panic, the tiles land in the buffer and go out.
TEST_F(RfbBackEnd, HighColourModesAreShown) {
  test_support::log_capture_t log;
  desktop_resizable = true;
  gui->dimension_update(640, 480, 0, 0, 8);
  EXPECT_EQ(next_update().encoding, -223);
  for (unsigned bpp : {15u, 16u, 24u, 32u}) {
    SCOPED_TRACE(bpp);
    gui->dimension_update(640, 480, 0, 0, bpp);  // the same size: nothing to send
    unsigned w = 0, h = 0;
    u8 *tile = gui->graphics_tile_get(32, 48, &w, &h);
    ASSERT_NE(tile, nullptr);
    qx_svga_tileinfo_t info = {};
    ASSERT_NE(gui->graphics_tile_info(&info), nullptr);
    for (unsigned r = 0; r < h; r++) memset(tile + r * info.line_bytes, 0x38, w);
    gui->graphics_tile_update_in_place(32, 48, w, h);
    request(true);
    update_t u = next_update();
    EXPECT_EQ(u.x, 32u);
    EXPECT_EQ(u.y, 32u + 48);
    ASSERT_EQ(u.pixels.size(), 16u * 24u);
    EXPECT_EQ(u.pixels[0], 0x38);
  }
  EXPECT_FALSE(log.contains(">>PANIC<<")) << log.text();
  u16 xres, yres, bpp;
  gui->get_capabilities(&xres, &yres, &bpp);
  EXPECT_EQ(bpp, 32);
}

std::vector<uint8_t> set_pixel_format(uint8_t bpp, uint8_t big_endian, unsigned max,
                                      uint8_t shift_r, uint8_t shift_g, uint8_t shift_b) {
  std::vector<uint8_t> m = {0, 0, 0, 0, bpp, bpp, big_endian, 1};
  for (int i = 0; i < 3; i++) {
    m.push_back((uint8_t)(max >> 8));
    m.push_back((uint8_t)max);
  }
  for (uint8_t b : {shift_r, shift_g, shift_b, (uint8_t)0, (uint8_t)0, (uint8_t)0}) m.push_back(b);
  return m;
}

// A white header-bar pixel in client formats, the protocol's own and ones with values beyond
// what it allows: a shift is kept inside the pixel and a maximum within the bits above its
// shift, so nothing is shifted past the pixel's width.
TEST_F(RfbBackEnd, ClientPixelFormatsAreClampedToTheProtocol) {
  const struct {
    const char *what;
    std::vector<uint8_t> format;
    std::vector<uint8_t> white;
  } cases[] = {
      {"32 bits, 8 a channel", set_pixel_format(32, 0, 255, 16, 8, 0), {0xff, 0xff, 0xff, 0}},
      {"16 bits big-endian, 5-6-5",
       [] {
         std::vector<uint8_t> m = set_pixel_format(16, 1, 31, 11, 5, 0);
         m[10] = 0;
         m[11] = 63;  // green maximum
         return m;
       }(),
       {0xff, 0xff}},
      {"16 bits, shifts of 200", set_pixel_format(16, 0, 0xffff, 200, 200, 200), {0x00, 0x80}},
      {"32 bits, shifts of 40", set_pixel_format(32, 0, 0xffff, 40, 40, 40), {0, 0, 0, 0x80}},
      {"the server's own", set_pixel_format(8, 1, 7, 0, 3, 6), {0xff}},
  };
  gui->palette_change(63, 255, 255, 255);
  gui->show_headerbar();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    send_bytes(fd, c.format);
    request(false);
    update_t u = next_update((unsigned)c.white.size());
    ASSERT_GT(u.w, 300u);
    size_t at = (5 * u.w + 300) * c.white.size();
    ASSERT_GE(u.pixels.size(), at + c.white.size());
    EXPECT_EQ(std::vector<uint8_t>(u.pixels.begin() + at, u.pixels.begin() + at + c.white.size()),
              c.white);
  }
}

TEST(RfbKeys, NamesAreTheX11Keysyms) {
  EXPECT_EQ(convertStringToRfbKey("XK_space"), 0x20u);
  EXPECT_EQ(convertStringToRfbKey("XK_asciitilde"), 0x7eu);
  EXPECT_EQ(convertStringToRfbKey("XK_Ooblique"), 0xd8u);
  EXPECT_EQ(convertStringToRfbKey("XK_ydiaeresis"), 0xffu);
  EXPECT_EQ(convertStringToRfbKey("XK_KP_Page_Down"), 0xff9bu);
  EXPECT_EQ(convertStringToRfbKey("XK_F12"), 0xffc9u);
  EXPECT_EQ(convertStringToRfbKey("XK_Super_R"), 0xffecu);
  EXPECT_EQ(convertStringToRfbKey("XK_nonsense"), 0xffffffffu);
  EXPECT_EQ(convertStringToRfbKey("space"), 0xffffffffu);
}

}  // namespace
