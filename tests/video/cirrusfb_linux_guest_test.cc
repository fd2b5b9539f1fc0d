// The Cirrus guest from Debian's packages (profile "cirrusfb" of scripts/make-linux-guest.sh):
// Linux's cirrusfb driver takes the Cirrus card, sets its mode through the card's registers and
// becomes the console's frame buffer; the guest paints the top half of the screen in colour 1 of
// the console palette (blue) and the bottom half in colour 4 (red), and a screenshot of the
// desktop window under the virtual X server must show that picture in a guest area of the
// driver's mode.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/linux_guest.h"
#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"
#include "tests/support/window_run.h"

namespace {

using test_support::guest_report;
using test_support::read_file;
using test_support::tail;

// A console palette colour as the window shows it: the DAC keeps 6 bits of each component.
bool is_colour(const u_char *p, bool red) {
  unsigned strong = red ? p[0] : p[2], other = red ? p[2] : p[0];
  return strong >= 0xA0 && strong <= 0xAF && p[1] < 0x10 && other < 0x10;
}

TEST(CirrusfbLinuxGuest, PictureShowsInTheWindow) {
  SKIP_WITHOUT_WINDOW();
  std::string iso = test_support::linux_guest_file("cirrusfb.iso");
  if (iso.empty()) GTEST_SKIP() << test_support::kNoLinuxGuest;
  test_support::scratch_dir_t dir;
  // The Linux guests' machine with the Cirrus card and its video BIOS, and the window.
  std::string rc = test_support::linux_guest_machine();
  rc.replace(rc.find("vgabios-stdvga.bin"), 18, "vgabios-cirrus.bin");
  rc.replace(rc.find("display_library: nogui"), 22, "display_library: win32");
  test_support::write_file(dir.file("rc"), rc +
                                               "i440fxsupport: enabled=1, slot1=cirrus\n"
                                               "vga: extension=cirrus\n"
                                               "ata0-slave: type=cdrom, path=" +
                                               iso +
                                               ", status=inserted\n"
                                               "boot: cdrom\n"
                                               "com1: enabled=1, mode=file, dev=serial.txt\n");
  test_support::window_run_t run(dir, {"mirvo", "-q", "-f", "rc"});
  std::string window = run.window();
  ASSERT_FALSE(window.empty()) << tail(run.log());
  std::string serial;
  ASSERT_TRUE(test_support::wait_for(
      [&] {
        serial = read_file(dir.file("serial.txt"));
        return serial.find("MIRVO picture") != std::string::npos;
      },
      540000))
      << serial << tail(run.log());
  EXPECT_NE(guest_report(serial, "fb-driver").find("cirrusfb 0000:00:02.0"), std::string::npos)
      << serial;
  ASSERT_EQ(guest_report(serial, "fb-mode"), "640,480 8") << serial;

  // The picture reaches the window at the next refreshes.
  test_support::rgb_picture_t shot;
  unsigned red = 0, blue = 0;
  for (int attempt = 0; attempt < 60 && (red != 640 * 240 || blue != 640 * 240); attempt++) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(test_support::take_screenshot(dir, window, shot))
        << read_file(dir.file("import.err"));
    // The window may be wider than the mode (its tool bar has a width of its own): the guest
    // area's first line is the first line with 640 blue pixels side by side.
    int top = -1, left = -1;
    for (int y = 0; y + 480 <= shot.height && top < 0; y++) {
      for (int x = 0, run = 0; x < shot.width && top < 0; x++) {
        run = is_colour(shot.at(x, y), false) ? run + 1 : 0;
        if (run == 640) top = y, left = x - 639;
      }
    }
    if (top < 0) continue;
    red = blue = 0;
    for (int y = 0; y < 480; y++) {
      for (int x = 0; x < 640; x++) {
        if (y < 240)
          blue += is_colour(shot.at(left + x, top + y), false);
        else
          red += is_colour(shot.at(left + x, top + y), true);
      }
    }
  }
  EXPECT_EQ(red, 640u * 240) << tail(run.log());
  EXPECT_EQ(blue, 640u * 240);
}

}  // namespace
