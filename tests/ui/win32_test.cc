// The desktop display under a virtual X server started by the test: the picture in the window
// against the frame buffer, the tool bar and status bar widgets, the clipboard through xclip,
// the mouse capture through xdotool, and host keys reaching a guest that echoes them on E9h.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "frame/logio.h"
#include "frame/siminterface.h"
#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"
#include "tests/support/xvfb.h"
#include "ui/gui.h"

#ifdef MIRVO_HAVE_GTK
#include "platform/plugin.h"
#include "platform/devices.h"
#include "platform/pc_system.h"
#include "ui/gtk_host.h"
#include "ui/headerbar_bitmaps.h"
#include "platform/isa/keycodes.h"
#include "ui/win32.h"
#include "ui/win32dialog.h"

// Last: Xlib's macros must not meet the declarations above.
#include <X11/Xlib.h>

bool win32_mouse_captured();

namespace {

using test_support::command_output;
using test_support::have_tool;
using test_support::read_file;
using test_support::scratch_dir_t;
using test_support::wait_for;
using test_support::write_file;
using test_support::XServer;

// A keyboard that records the internal key codes it is given.
class KeyRecorder : public qx_keyb_stub_c {
 public:
  void gen_scancode(u32 key) override { keys.push_back(key); }
  std::vector<u32> keys;
};
KeyRecorder recorder;

// The attribute controller's power-on palette: text colour i is palette entry i.
class IdentityPalette : public qx_vga_stub_c {
 public:
  u8 get_actl_palette_idx(u8 index) override { return index; }
};
IdentityPalette identity_palette;

// The display back end started once, as the machine's start-up does.
class Win32Display : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!XServer::get().ok()) return;
    qx_init_siminterface();
    logfunctions::default_onoff[LOGLEV_PANIC] = ACT_REPORT;
    libwin32_LTX_plugin_init(nullptr, PLUGTYPE_OPTIONAL, 0, nullptr);
    char arg0[] = "mirvo";
    char *argv[] = {arg0};
    qx_gui->init(1, argv, 16, 24);
    qx_devices.keyb_dev = &recorder;
    qx_devices.vga_dev = &identity_palette;
  }
  // The end of the run: the window closes and its thread is joined.
  static void TearDownTestSuite() {
    if (qx_gui) qx_gui->exit();
  }
  void SetUp() override {
    if (!XServer::get().ok()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(stInfo.ui_ready) << "the window did not come up";
  }
  // Lets the window thread serve everything queued so far.
  static void settle() {
    gtk_host_run([] {
      while (gtk_events_pending()) gtk_main_iteration();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gtk_host_run([] {
      while (gtk_events_pending()) gtk_main_iteration();
    });
  }
  // The RGB bytes of a w x h screenshot of the window's client area, after drawing settles.
  static std::string client_rgb(int w, int h) {
    qx_gui->flush();
    settle();
    int ox, oy;
    sim_origin(&ox, &oy);
    return command_output("xwd -root -silent | convert xwd:- -crop " + std::to_string(w) + "x" +
                          std::to_string(h) + "+" + std::to_string(ox) + "+" + std::to_string(oy) +
                          " -depth 8 rgb:-");
  }
  static void sim_origin(int *x, int *y) {
    gtk_host_run([&] { gdk_window_get_origin(gtk_widget_get_window(stInfo.sim_window), x, y); });
  }
};

TEST_F(Win32Display, ScreenshotShowsTheFrameBuffer) {
  // An 8-bpp picture of stripes and a gradient through a palette of distinct colours.
  qx_gui->dimension_update(640, 480, 0, 0, 8);
  for (unsigned i = 0; i < 256; i++) qx_gui->palette_change(i, i, 255 - i, (i * 7) & 0xff);
  for (unsigned y = 0; y < 480; y++)
    for (unsigned x = 0; x < 640; x++) qx_gui->frame_buffer[y * 640 + x] = (u8)((x / 5 + y) & 0xff);
  free(qx_gui->graphics_tile_info(nullptr));
  qx_gui->graphics_tile_update_in_place(0, 0, 640, 480);
  std::string rgb = client_rgb(640, 480);
  ASSERT_EQ(rgb.size(), 640u * 480u * 3u);
  unsigned wrong = 0;
  for (unsigned y = 0; y < 480; y++) {
    for (unsigned x = 0; x < 640; x++) {
      unsigned i = qx_gui->frame_buffer[y * 640 + x];
      const u8 *p = (const u8 *)rgb.data() + (y * 640 + x) * 3;
      if (p[0] != i || p[1] != 255 - i || p[2] != ((i * 7) & 0xff)) wrong++;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// Text cells come from the font copy through the attribute palette; the cursor inverts its rows.
TEST_F(Win32Display, TextCellsAndCursorShowInTheWindow) {
  qx_gui->dimension_update(720, 400, 16, 9, 8);
  for (unsigned i = 0; i < 16; i++) qx_gui->palette_change(i, i * 16, i * 16, i * 16);
  u8 font[8192] = {};
  for (int r = 0; r < 16; r++) font['#' * 32 + r] = 0xf0;  // left half set
  qx_gui_c::set_text_charmap(font);
  std::vector<u8> old_text(80 * 25 * 2, 0), new_text(80 * 25 * 2, 0);
  for (size_t i = 0; i < new_text.size(); i += 2) new_text[i + 1] = 0x07;
  new_text[0] = '#';
  new_text[1] = 0x1f;  // white on blue
  qx_vga_tminfo_t tm = {};
  tm.line_offset = 160;
  tm.line_compare = 0x3ff;
  tm.cursor_start_line = 14;
  tm.cursor_end_line = 15;
  qx_gui->text_update(old_text.data(), new_text.data(), 1, 0, tm);
  std::string rgb = client_rgb(18, 16);
  ASSERT_EQ(rgb.size(), 18u * 16u * 3u);
  auto grey = [&](int x, int y) { return (u8)rgb[(y * 18 + x) * 3]; };
  EXPECT_EQ(grey(0, 5), 0xf0);  // ink of '#' in colour 15
  EXPECT_EQ(grey(6, 5), 0x10);  // background in colour 1
  // Cell 1 holds the cursor: a blank in grey on black, rows 14 and 15 swapped to grey.
  EXPECT_EQ(grey(10, 5), 0x00);
  EXPECT_EQ(grey(10, 14), 0x70);
  EXPECT_EQ(grey(10, 15), 0x70);
}

// With a preset row scan the top row shows only its lower font rows, and the cursor only those of
// its scan lines that remain: rows 14 and 15 of the cursor cell sit at screen lines 4 and 5 with
// a preset row scan of 10, at line 0 alone with 15. The next row follows right below.
TEST_F(Win32Display, PresetRowScanKeepsTheCursorToItsScanLines) {
  qx_gui->dimension_update(720, 400, 16, 9, 8);
  for (unsigned i = 0; i < 16; i++) qx_gui->palette_change(i, i * 16, i * 16, i * 16);
  u8 font[8192] = {};
  for (int r = 0; r < 16; r++) font['#' * 32 + r] = 0xff;
  qx_gui_c::set_text_charmap(font);
  std::vector<u8> old_text(80 * 26 * 2, 0), new_text(80 * 26 * 2, 0);
  for (size_t i = 0; i < new_text.size(); i += 2) new_text[i + 1] = 0x07;
  new_text[160] = '#';  // the first cell of the second row, all ink in colour 7
  qx_vga_tminfo_t tm = {};
  tm.line_offset = 160;
  tm.line_compare = 0x3ff;
  tm.cursor_start_line = 14;
  tm.cursor_end_line = 15;
  struct Row {
    u8 preset_row_scan;
    std::vector<u8> column0;  // the grey of screen lines 0 to 7 in column 0
  } rows[] = {
      {10, {0x00, 0x00, 0x00, 0x00, 0x70, 0x70, 0x70, 0x70}},
      {15, {0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70}},
      {0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {20, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},  // beyond the cell: not drawn
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.preset_row_scan);
    tm.pan_y = r.preset_row_scan;
    qx_gui->text_update(old_text.data(), new_text.data(), 0, 0, tm);
    std::string rgb = client_rgb(9, 8);
    ASSERT_EQ(rgb.size(), 9u * 8u * 3u);
    std::vector<u8> column0;
    for (int y = 0; y < 8; y++) column0.push_back((u8)rgb[y * 9 * 3]);
    EXPECT_EQ(column0, r.column0);
  }
}

// A guest mode as high as the desktop takes the whole screen; a lower one gives the window back.
TEST_F(Win32Display, FullScreenFollowsTheModeHeight) {
  qx_gui->dimension_update(1280, 1024, 0, 0, 32);
  settle();
  EXPECT_TRUE(w32geo.full_screen);
  bool toolbar_shown = true;
  gtk_host_run([&] { toolbar_shown = gtk_widget_get_visible(stInfo.toolbar); });
  EXPECT_FALSE(toolbar_shown);
  qx_gui->dimension_update(640, 480, 0, 0, 8);
  settle();
  EXPECT_FALSE(w32geo.full_screen);
  gtk_host_run([&] { toolbar_shown = gtk_widget_get_visible(stInfo.toolbar); });
  EXPECT_TRUE(toolbar_shown);
}

TEST_F(Win32Display, NarrowTextModeIsStretchedTwice) {
  qx_gui->dimension_update(320, 400, 16, 8, 8);
  EXPECT_EQ(w32geo.stretch_factor, 2u);
  settle();
  int w = 0, h = 0;
  gtk_host_run([&] {
    w = gtk_widget_get_allocated_width(stInfo.sim_window);
    h = gtk_widget_get_allocated_height(stInfo.sim_window);
  });
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 400);
  qx_gui->dimension_update(640, 480, 0, 0, 8);
  EXPECT_EQ(w32geo.stretch_factor, 1u);
}

TEST_F(Win32Display, PaletteEntriesSurviveA16BppMode) {
  qx_gui->dimension_update(640, 480, 0, 0, 8);
  qx_gui->palette_change(1, 10, 20, 30);
  qx_gui->dimension_update(640, 480, 0, 0, 16);
  EXPECT_FALSE(qx_gui->palette_change(1, 200, 200, 200));
  qx_gui->dimension_update(800, 600, 0, 0, 16);
  qx_gui->dimension_update(640, 480, 0, 0, 8);
  // Back at 8 bpp entry 1 holds what the guest stored while in 16 bpp.
  qx_gui->frame_buffer[0] = 1;
  free(qx_gui->graphics_tile_info(nullptr));
  qx_gui->graphics_tile_update_in_place(0, 0, 16, 24);
  std::string rgb = client_rgb(1, 1);
  ASSERT_EQ(rgb.size(), 3u);
  EXPECT_EQ((u8)rgb[0], 200);
}

TEST_F(Win32Display, ToolBarHasTwelveButtonsWithToolTips) {
  std::vector<std::string> tips;
  gtk_host_run([&] {
    GList *items = gtk_container_get_children(GTK_CONTAINER(stInfo.toolbar));
    for (GList *i = items; i; i = i->next) {
      if (!GTK_IS_TOOL_BUTTON(i->data)) continue;
      gchar *tip = gtk_widget_get_tooltip_text(GTK_WIDGET(i->data));
      tips.push_back(tip ? tip : "");
      g_free(tip);
    }
    g_list_free(items);
  });
  ASSERT_EQ(tips.size(), 12u);
  // Left group in registration order, then the right group with power rightmost.
  EXPECT_EQ(tips[0], "Change floppy A: media");
  EXPECT_EQ(tips[3], std::string(szMouseTooltip));
  EXPECT_EQ(tips[4], "Send keyboard shortcut");
  EXPECT_EQ(tips[8], "Runtime config dialog");
  EXPECT_EQ(tips[9], "Reset the system");
  EXPECT_EQ(tips[10], "Save simulation state");
  EXPECT_EQ(tips[11], "Turn power off");
}

TEST_F(Win32Display, StatusBarShowsHintIpsAndLights) {
  auto label_text = [](int part) {
    std::string text;
    gtk_host_run([&] { text = gtk_label_get_text(GTK_LABEL(stInfo.status_label[part])); });
    return text;
  };
  auto has_class = [](int part, const char *name) {
    bool has = false;
    gtk_host_run([&] {
      has = gtk_style_context_has_class(gtk_widget_get_style_context(stInfo.status_label[part]),
                                        name);
    });
    return has;
  };
  EXPECT_NE(label_text(0).find("enables mouse"), std::string::npos);
  qx_gui->show_ips(1234567);
  qx_gui->handle_events();
  settle();
  EXPECT_EQ(label_text(1), " IPS:   1234567");

  if (qx_gui->status_item_count == 0) {
    for (const char *name : {"A:", "B:", "HD:", "CD:", "NET"}) qx_gui->register_statusitem(name);
  }
  qx_gui->statusbar_setitem(3, true, true);
  qx_gui->statusbar_setitem(2, true, false);
  qx_gui->statusbar_setitem(1, false, false);
  qx_gui->statusbar_setitem(7, true, false);  // no such item: nothing
  settle();
  EXPECT_TRUE(has_class(5, "light-write"));
  EXPECT_TRUE(has_class(4, "light-read"));
  EXPECT_TRUE(has_class(3, "light-off"));
  EXPECT_EQ(label_text(5), qx_gui->status_items[3]);
  EXPECT_EQ(label_text(9), "");
}

// The window's one-second tick has the simulation side measure and show the instructions per
// second: the ticks counted since the last measure.
TEST_F(Win32Display, StatusBarShowsIpsEverySecond) {
  auto ips_text = [] {
    std::string text;
    gtk_host_run([&] { text = gtk_label_get_text(GTK_LABEL(stInfo.status_label[1])); });
    return text;
  };
  qx_gui->show_ips(1);
  qx_gui->handle_events();
  settle();
  ASSERT_EQ(ips_text(), " IPS:         1");
  u64 before = qx_pc_system.ticks_snapshot();
  qx_pc_system.count_ticks(0xffffffffu);  // up to the next timer event, which publishes them
  u64 counted = qx_pc_system.ticks_snapshot() - before;
  ASSERT_GT(counted, 0u);
  char expected[32];
  std::snprintf(expected, sizeof(expected), " IPS: %9u", (unsigned)counted);
  // Within two seconds of window time the tick has come and been served.
  EXPECT_TRUE(wait_for(
      [&] {
        qx_gui->handle_events();
        settle();
        return ips_text() == expected;
      },
      2500))
      << ips_text();
}

TEST_F(Win32Display, ClipboardRoundTripsThroughXclip) {
  if (!have_tool("xclip")) GTEST_SKIP() << "xclip is not installed";
  std::string text(100, 'x');
  text[0] = 'A';
  ASSERT_EQ(qx_gui->set_clipboard_text(text.data(), (u32)text.size()), 1);
  std::string seen;
  std::thread reader([&] { seen = command_output("timeout 5 xclip -o -selection clipboard"); });
  reader.join();
  EXPECT_EQ(seen, text);

  ASSERT_EQ(std::system("printf 'dir\\r' | timeout 10 xclip -i -l 1 -selection clipboard &"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  u8 *bytes = nullptr;
  s32 count = 0;
  ASSERT_EQ(qx_gui->get_clipboard_text(&bytes, &count), 1);
  EXPECT_EQ(std::string((char *)bytes, count), "dir\r");
  delete[] bytes;

  // With no text on the clipboard a paste has nothing to type.
  gtk_host_run([] { gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)); });
  bytes = nullptr;
  EXPECT_EQ(qx_gui->get_clipboard_text(&bytes, &count), 0);
  EXPECT_EQ(bytes, nullptr);
}

TEST_F(Win32Display, KeysFillTheRingAndTwentiethIsLost) {
  if (!have_tool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  qx_gui->handle_events();  // empty the ring
  int ox, oy;
  sim_origin(&ox, &oy);
  std::string move =
      "xdotool mousemove " + std::to_string(ox + 100) + " " + std::to_string(oy + 100);
  ASSERT_EQ(std::system(move.c_str()), 0);
  settle();
  qx_gui->handle_events();
  recorder.keys.clear();
  ASSERT_EQ(std::system("xdotool key a key Right"), 0);
  ASSERT_TRUE(wait_for([] { return win32_ring_count() >= 4; }));
  qx_gui->handle_events();
  EXPECT_EQ(win32_ring_count(), 0u);
  EXPECT_EQ(recorder.keys, (std::vector<u32>{QX_KEY_A, QX_KEY_A | EVENT_KEY_RELEASE, QX_KEY_RIGHT,
                                             QX_KEY_RIGHT | EVENT_KEY_RELEASE}));
  // Twenty presses while the simulation side is stalled: 19 fit.
  {
    std::lock_guard<std::recursive_mutex> key(stInfo.key_lock);
    for (int i = 0; i < 20; i++) enq_key_event(0x1e, i % 2 ? EVENT_KEY_RELEASE : 0);
  }
  EXPECT_EQ(win32_ring_count(), 19u);
  qx_gui->handle_events();
}

TEST_F(Win32Display, CtrlMiddleClickTogglesTheCapture) {
  if (!have_tool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  int ox, oy;
  sim_origin(&ox, &oy);
  std::string move = "xdotool mousemove " + std::to_string(ox + 50) + " " + std::to_string(oy + 50);
  ASSERT_EQ(std::system(move.c_str()), 0);
  settle();
  ASSERT_FALSE(win32_mouse_captured());
  ASSERT_EQ(std::system("xdotool keydown ctrl click 2 keyup ctrl"), 0);
  ASSERT_TRUE(wait_for([] { return win32_mouse_captured(); }));
  ASSERT_EQ(std::system("xdotool keydown ctrl click 2 keyup ctrl"), 0);
  ASSERT_TRUE(wait_for([] { return !win32_mouse_captured(); }));
  qx_gui->handle_events();
}

// The Config button's click reaches the simulation side, which opens the runtime menu.
TEST_F(Win32Display, ConfigButtonOpensTheRuntimeMenu) {
  init_win32_config_interface();
  qx_gui->handle_events();
  gtk_host_run([] {
    GList *items = gtk_container_get_children(GTK_CONTAINER(stInfo.toolbar));
    for (GList *i = items; i; i = i->next) {
      if (!GTK_IS_TOOL_BUTTON(i->data)) continue;
      gchar *tip = gtk_widget_get_tooltip_text(GTK_WIDGET(i->data));
      if (tip && std::string(tip) == "Runtime config dialog")
        gtk_widget_mnemonic_activate(gtk_bin_get_child(GTK_BIN(i->data)),
                                     FALSE);  // the tool item's own button
      g_free(tip);
    }
    g_list_free(items);
  });
  ASSERT_TRUE(wait_for([] { return win32_ring_count() == 1; }));
  std::thread sim_thread([] { qx_gui->handle_events(); });
  std::string title;
  bool open = wait_for([] { return win32_open_dialog != nullptr; });
  if (open) {
    gtk_host_run([&] {
      title = gtk_window_get_title(GTK_WINDOW(win32_open_dialog));
      gtk_dialog_response(GTK_DIALOG(win32_open_dialog), 1);  // Continue
    });
  }
  sim_thread.join();
  EXPECT_TRUE(open);
  EXPECT_EQ(title, "Mirvo Runtime Menu");
}

// The whole program with the desktop display, booting the key-echo guest; the window id once
// the guest is ready (empty when it never came up).
struct machine_run {
  scratch_dir_t dir;
  std::thread run;
  std::string window;
  bool ready = false;
  int status = -1;  // the program's exit status once `run` has ended

  void start(const std::string &more_config = "", const std::string &guest = "gui_keys") {
    std::string config = test_support::kSeabiosMachine;
    config.replace(config.find("display_library: nogui"), 22, "display_library: win32");
    config +=
        "i440fxsupport: enabled=1, slot1=pcivga\n"
        "boot: floppy\nfloppya: 1_44=" MIRVO_BINARY_DIR "/guests/" +
        guest + ".bin, status=inserted\n";
    config += more_config;
    write_file(dir.file("mirvorc"), config);
    std::string cmd = "cd '" + dir.path() +
                      "' && timeout 60 '" MIRVO_BINARY_DIR
                      "/mirvo' -q -f mirvorc < /dev/null > out.txt 2> err.txt";
    run = std::thread([cmd, this] {
      int s = std::system(cmd.c_str());
      status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    });
    ready = wait_for(
        [&] { return read_file(dir.file("out.txt")).find("ready\n") != std::string::npos; }, 30000);
    if (ready)
      wait_for([&] {
        window = command_output("xdotool search --name 'Mirvo - Display' | tail -1");
        return !window.empty();
      });
    if (!window.empty()) window.pop_back();
  }
  ~machine_run() {
    if (run.joinable()) run.join();
  }
};

// Keys typed into the window reach the guest.
TEST(Win32Machine, TypedKeysReachTheGuest) {
  if (!XServer::get().ok()) GTEST_SKIP() << "Xvfb is not installed";
  if (!have_tool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  machine_run m;
  m.start();
  if (!m.window.empty()) {
    std::system(("xdotool mousemove --window " + m.window + " 300 200").c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::system("xdotool type --delay 40 'mirvo 42'; xdotool key Escape");
  }
  m.run.join();
  ASSERT_TRUE(m.ready) << read_file(m.dir.file("err.txt"));
  ASSERT_FALSE(m.window.empty());
  EXPECT_NE(test_support::guest_output(read_file(m.dir.file("out.txt"))).find("ready\nmirvo 42\n"),
            std::string::npos);
}

// Asks a window to close as a window manager's close button does (WM_DELETE_WINDOW).
bool ask_window_to_close(const std::string &window) {
  Display *display = XOpenDisplay(nullptr);
  if (!display) return false;
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = std::stoul(window);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  bool sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event) != 0;
  XCloseDisplay(display);
  return sent;
}

// Closing the window ends the run as the user's quit.
TEST(Win32Machine, ClosingTheWindowEndsTheRun) {
  if (!XServer::get().ok()) GTEST_SKIP() << "Xvfb is not installed";
  if (!have_tool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  machine_run m;
  m.start();
  bool asked = !m.window.empty() && ask_window_to_close(m.window);
  m.run.join();
  ASSERT_FALSE(m.window.empty());
  ASSERT_TRUE(asked);
  EXPECT_NE(read_file(m.dir.file("err.txt")).find("Window closed, exiting!"), std::string::npos)
      << read_file(m.dir.file("err.txt")) << test_support::tail(read_file(m.dir.file("mirvo.log")));
  EXPECT_EQ(m.status, 0);
}

// A screenshot of the virtual X server's whole screen, as RGB bytes.
struct screen_shot {
  static constexpr int width = 1280, height = 1024;
  std::string rgb = command_output("xwd -root -silent | convert xwd:- -depth 8 rgb:-");
  bool ok() const { return rgb.size() == size_t(width) * height * 3; }
  int bright(int x, int y) const {
    const u8 *p = (const u8 *)rgb.data() + (size_t(y) * width + x) * 3;
    return (p[0] + p[1] + p[2]) / 3;
  }
  // The top-left corner of the first place that shows a header-bar picture: dark pixels
  // exactly where the picture has ink. False when it is nowhere.
  bool find_picture(const unsigned char *picture, int *x, int *y) const {
    auto ink = [&](int c, int r) { return ((picture[r * 4 + c / 8] >> (c % 8)) & 1) != 0; };
    for (int top = 0; top + 32 <= height; top++) {
      for (int left = 0; left + 32 <= width; left++) {
        bool same = true;
        for (int r = 0; r < 32 && same; r++)
          for (int c = 0; c < 32 && same; c++)
            same = (bright(left + c, top + r) < 128) == ink(c, r);
        if (same) {
          *x = left;
          *y = top;
          return true;
        }
      }
    }
    return false;
  }
};

// The 80 x 25 text screen in a screenshot, its top-left cell at (left, top), against the lines
// of a text snapshot: the number of 9 x 16 cells that show ink where the text has a blank or
// show none where it has a character. A blank may hold the cursor's underline in its bottom rows.
int cells_unlike_text(const screen_shot &shot, int left, int top,
                      const std::vector<std::string> &lines) {
  int unlike = 0;
  for (int r = 0; r < 25; r++) {
    for (int c = 0; c < 80; c++) {
      char ch = r < (int)lines.size() && c < (int)lines[r].size() ? lines[r][c] : ' ';
      int top_ink = 0, bottom_ink = 0;
      for (int y = 0; y < 16; y++)
        for (int x = 0; x < 9; x++)
          if (shot.bright(left + c * 9 + x, top + r * 16 + y) > 128)
            (y < 13 ? top_ink : bottom_ink)++;
      if (ch == ' ' ? top_ink > 0 : top_ink + bottom_ink == 0) unlike++;
    }
  }
  return unlike;
}

// The 720 x 400 screen guests/text_panning.asm sets up, as ink (bright) or background: its own
// font and characters, shown from word 160 with preset row scan 5 and a 4-pixel pel panning down
// to scan line 200, and from word 0 and row scan 0 below it, panned too unless
// `pan_below_split` is off.
bool panning_guest_ink(int x, int y, bool pan_below_split) {
  const int line_compare = 200, shift = 4;
  int vy, base, vx;
  if (y <= line_compare) {
    vy = y + 5;
    base = 160;
    vx = x + shift;
  } else {
    vy = y - line_compare - 1;
    base = 0;
    vx = x + (pan_below_split ? shift : 0);
  }
  const unsigned k = (unsigned)(base + vy / 16 * 80 + vx / 9);
  const unsigned ch = ((k * 37 + k / 8) & 0x7f) + 0x20, row = (unsigned)vy % 16;
  const unsigned column = (unsigned)vx % 9;  // the ninth is background: no line-graphics glyphs
  const u8 bits = (u8)((ch * 29) ^ (row * 53));
  return column < 8 && ((bits >> (7 - column)) & 1);
}

// The pixels of a 720 x 400 area at (left, top) that differ from the panning guest's picture.
int unlike_panned_screen(const screen_shot &shot, int left, int top, bool pan_below_split,
                         int give_up = 720 * 400) {
  int unlike = 0;
  for (int y = 0; y < 400; y++)
    for (int x = 0; x < 720; x++)
      if ((shot.bright(left + x, top + y) > 128) != panning_guest_ink(x, y, pan_below_split) &&
          ++unlike >= give_up)
        return unlike;
  return unlike;
}

// Where the screenshot shows the panning guest's picture; false when nowhere.
bool find_panned_screen(const screen_shot &shot, bool pan_below_split, int *left, int *top) {
  for (int t = 0; t + 400 <= shot.height; t++)
    for (int l = 0; l + 720 <= shot.width; l++) {
      bool first_line = true;
      for (int x = 0; x < 64 && first_line; x++)
        first_line = (shot.bright(l + x, t) > 128) == panning_guest_ink(x, 0, pan_below_split);
      if (first_line && unlike_panned_screen(shot, l, t, pan_below_split, 1) == 0) {
        *left = l;
        *top = t;
        return true;
      }
    }
  return false;
}

// A guest's text screen with preset row scan, pel panning, a start address and a split screen,
// with the panning below the split on and then off, shows in the window pixel for pixel.
TEST(Win32Machine, TextPanningAndSplitScreenShowInTheWindow) {
  if (!XServer::get().ok()) GTEST_SKIP() << "Xvfb is not installed";
  for (const char *tool : {"xdotool", "xwd", "convert"})
    if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
  machine_run m;
  m.start("", "text_panning");
  int left = -1, top = -1, unlike_below = -1;
  bool panned = false, unpanned = false;
  auto next_stage = [&] {
    std::system(("xdotool mousemove --window " + m.window + " 300 200").c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::system("xdotool key space; xdotool mousemove 1279 1023");
  };
  if (!m.window.empty()) {
    std::system("xdotool mousemove 1279 1023");
    panned = wait_for(
        [&] {
          screen_shot shot;
          return shot.ok() && find_panned_screen(shot, true, &left, &top);
        },
        10000);
    next_stage();
    if (panned)
      unpanned = wait_for(
          [&] {
            screen_shot shot;
            if (!shot.ok()) return false;
            unlike_below = unlike_panned_screen(shot, left, top, true);
            return unlike_panned_screen(shot, left, top, false) == 0;
          },
          10000);
    next_stage();
  }
  m.run.join();
  ASSERT_TRUE(m.ready) << read_file(m.dir.file("err.txt"));
  ASSERT_FALSE(m.window.empty());
  EXPECT_TRUE(panned) << "the panned screen never showed";
  EXPECT_TRUE(unpanned) << "the screen unpanned below the split never showed";
  // Only the part below the split changed between the two pictures.
  EXPECT_GT(unlike_below, 0);
  EXPECT_NE(test_support::guest_output(read_file(m.dir.file("out.txt"))).find("ready\nsplit\n"),
            std::string::npos);
}

// Text on the host clipboard, pasted with the header bar's Paste button, is typed into a running
// guest character for character, the shifted ones included; the Copy button then puts the
// guest's text screen on the clipboard, and the window shows that screen.
TEST(Win32Machine, PasteTypesTheClipboardAndCopyTakesTheScreen) {
  if (!XServer::get().ok()) GTEST_SKIP() << "Xvfb is not installed";
  for (const char *tool : {"xdotool", "xclip", "xwd", "convert"})
    if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
  const std::string text = "Hello, World! A+b=C? (x_y) {q}~|\"<>&*#@$%^ 'z' `3`;:/\\[]-.\n";
  std::string echoed = text;
  echoed.back() = '\r';  // the keyboard BIOS gives Enter as a carriage return
  machine_run m;
  write_file(m.dir.file("paste.txt"), text);
  m.start("keyboard_mapping: enabled=1, map=" MIRVO_SOURCE_DIR "/share/keymaps/x11-pc-us.map\n");
  int paste_x = 0, paste_y = 0, copy_x = 0, copy_y = 0;
  bool buttons = !m.window.empty() && wait_for([&] {
    screen_shot shot;
    return shot.ok() && shot.find_picture(qx_paste_bmap, &paste_x, &paste_y) &&
           shot.find_picture(qx_copy_bmap, &copy_x, &copy_y);
  });
  bool typed = false;
  std::string copied;
  int unlike = -1;
  if (buttons) {
    // xclip serves the text until the Copy button takes the clipboard over.
    std::string holder = command_output("timeout 60 xclip -quiet -i -selection clipboard '" +
                                        m.dir.file("paste.txt") + "' > /dev/null 2>&1 & echo $!");
    wait_for([] {
      return !command_output("timeout 5 xclip -o -selection clipboard 2>/dev/null").empty();
    });
    auto click = [](int x, int y) {
      std::system(("xdotool mousemove " + std::to_string(x + 16) + " " + std::to_string(y + 16) +
                   " click 1")
                      .c_str());
    };
    click(paste_x, paste_y);
    typed = wait_for(
        [&] {
          return test_support::guest_output(read_file(m.dir.file("out.txt")))
                     .find("ready\n" + echoed) != std::string::npos;
        },
        20000);
    click(copy_x, copy_y);
    wait_for([&] {
      copied = command_output("timeout 5 xclip -o -selection clipboard 2>/dev/null");
      return copied.find("Mirvo display test") != std::string::npos;
    });
    if (!holder.empty()) kill(std::atoi(holder.c_str()), SIGTERM);
    // The pointer goes off the window, so that no tool tip covers the screen.
    std::system("xdotool mousemove 1279 1023");
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = copied.find("\r\n", at)) != std::string::npos; at = end + 2)
      lines.push_back(copied.substr(at, end - at));
    // The text screen is the black area below the tool bar; the window may lag the copy by a
    // few refreshes.
    wait_for([&] {
      screen_shot shot;
      if (!shot.ok()) return false;
      int top = paste_y + 32, left = 0;
      while (top < shot.height - 400 && shot.bright(paste_x, top) != 0) top++;
      while (left < paste_x && shot.bright(left, top) != 0) left++;
      unlike = cells_unlike_text(shot, left, top, lines);
      return unlike == 0;
    });
    std::system(("xdotool mousemove --window " + m.window + " 300 200").c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::system("xdotool key Escape");
  }
  m.run.join();
  ASSERT_TRUE(m.ready) << read_file(m.dir.file("err.txt"));
  ASSERT_TRUE(buttons) << "the Paste and Copy buttons are not on the screen";
  std::string out = test_support::guest_output(read_file(m.dir.file("out.txt")));
  EXPECT_TRUE(typed) << out;
  EXPECT_NE(out.find("ready\n" + echoed + "\n"), std::string::npos) << out;
  EXPECT_EQ(test_support::lines_with(read_file(m.dir.file("mirvo.log")), "e[KBD"),
            std::vector<std::string>{});
  // The screen's lines end in CR LF on the clipboard.
  const std::string line = text.substr(0, text.size() - 1);
  EXPECT_NE(copied.find("Mirvo display test: type keys\r\n" + line + "\r\n"), std::string::npos)
      << copied;
  EXPECT_EQ(unlike, 0);
}

}  // namespace

#else

TEST(Win32Display, NeedsGtk) {
  GTEST_SKIP() << "built without GTK 3 (libgtk-3-dev): the desktop display is left out";
}

#endif
