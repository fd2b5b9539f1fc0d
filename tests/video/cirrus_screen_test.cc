// The Cirrus adapter's extended modes as a user sees them: the mirvo program runs with the desktop
// display under a virtual X server, a guest of our own has SeaVGABIOS's Cirrus image set a
// 1024x768 mode at 15, 16 or 24 bits per pixel (or 800x600 at 24, then switches the adapter to 32
// itself) and draws a known picture (guests/vesa_mode.inc), and a screenshot of the window taken
// with ImageMagick's import must show that picture, pixel for pixel, in a guest area of exactly
// the mode's size. A machine saved while it shows the picture and restored in a new process shows
// it again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/machine/savestate_support.h"
#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"
#include "tests/support/window_run.h"
#include "tests/support/xvfb.h"

namespace {

using test_support::read_file;
using test_support::rgb_picture_t;
using test_support::scratch_dir_t;
using test_support::tail;
using test_support::take_screenshot;
using test_support::wait_for;
using test_support::window_run_t;
using test_support::write_file;

// What the guest drew at (x, y), as the red, green and blue fields of its pixel format.
struct fields_t {
  unsigned red, green, blue;
  bool operator==(const fields_t &o) const {
    return red == o.red && green == o.green && blue == o.blue;
  }
};

fields_t guest_pixel(unsigned bpp, unsigned x, unsigned y) {
  if (bpp >= 24) return {x >> 8, x & 0xFF, y & 0xFF};
  unsigned v = (x * 3 + y * 0x40) & 0xFFFF;
  if (bpp == 16) return {v >> 11, (v >> 5) & 0x3F, v & 0x1F};
  v &= 0x7FFF;
  return {v >> 10, (v >> 5) & 0x1F, v & 0x1F};
}

// A screen pixel cut to the guest's field widths: a 5- or 6-bit field shown on 8 bits keeps its
// value in its top bits whatever the display does with the low ones.
fields_t screen_fields(unsigned bpp, const u_char *p) {
  if (bpp >= 24) return {p[0], p[1], p[2]};
  unsigned green_drop = bpp == 16 ? 2 : 3;
  return {(unsigned)p[0] >> 3, (unsigned)p[1] >> green_drop, (unsigned)p[2] >> 3};
}

// How many pixels of screenshot row `row` (as wide as the guest area) equal those of guest row y.
unsigned matching_pixels(const rgb_picture_t &shot, unsigned bpp, int row, unsigned y) {
  unsigned n = 0;
  for (unsigned x = 0; x < (unsigned)shot.width; x++)
    n += screen_fields(bpp, shot.at((int)x, row)) == guest_pixel(bpp, x, y);
  return n;
}

struct mode_case_t {
  unsigned bpp, width, height;
  const char *mode_line;  // the guest's report of the mode it set
};

void PrintTo(const mode_case_t &c, std::ostream *os) {
  *os << c.width << "x" << c.height << "x" << c.bpp;
}

// The machine: the guest of depth `bpp` as the system BIOS, SeaVGABIOS's Cirrus image, the
// Cirrus in PCI slot 1 and the desktop display.
std::string screen_machine(unsigned bpp) {
  return "megs: 32\n"
         "romimage: file=" MIRVO_BINARY_DIR "/guests/cirrus_screen" +
         std::to_string(bpp) +
         ".bin\n"
         "vgaromimage: file=" MIRVO_SEABIOS_DIR
         "/vgabios-cirrus.bin\n"
         "i440fxsupport: enabled=1, slot1=cirrus\n"
         "vga: extension=cirrus\n"
         "display_library: win32\n"
         "port_e9_hack: enabled=1\n"
         "panic: action=report\n"
         "log: mirvo.log\n";
}

// Screenshots of the run's window until one shows the guest picture of `c` whole (the picture
// reaches the window at the next refreshes: a bounded number of them); then the window's size
// and what the display logged.
void expect_window_shows_picture(const scratch_dir_t &dir, const window_run_t &run,
                                 const mode_case_t &c) {
  const unsigned width = c.width, height = c.height;
  std::string window = run.window();
  ASSERT_FALSE(window.empty()) << tail(run.log());
  rgb_picture_t shot;
  int top = -1;
  unsigned wrong = width * height;
  for (int attempt = 0; attempt < 40 && wrong != 0; attempt++) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_TRUE(take_screenshot(dir, window, shot)) << read_file(dir.file("import.err"));
    top = -1;
    // The window is as wide as the guest area once it has the mode; the tool bar above the area
    // and the status bar below.
    if (shot.width != (int)width || shot.height <= (int)height) continue;
    for (int row = 0; row + (int)height <= shot.height && top < 0; row++) {
      if (matching_pixels(shot, c.bpp, row, 0) == width) top = row;
    }
    if (top < 0) continue;
    wrong = 0;
    for (unsigned y = 0; y < height; y++)
      wrong += width - matching_pixels(shot, c.bpp, top + (int)y, y);
  }
  ASSERT_EQ(shot.width, (int)width);
  ASSERT_GE(top, 0) << "the picture's first line is nowhere in the window";
  EXPECT_EQ(wrong, 0u);
  // Exactly `height` lines: below them the status bar, neither a further guest line nor the black
  // of a guest area taller than the mode.
  ASSERT_LT(top + (int)height, shot.height);
  unsigned black = 0;
  for (unsigned x = 0; x < width; x++) {
    const u_char *p = shot.at((int)x, top + (int)height);
    black += p[0] == 0 && p[1] == 0 && p[2] == 0;
  }
  EXPECT_LT(black, width / 2);
  EXPECT_LT(matching_pixels(shot, c.bpp, top + (int)height, height), width / 2);
  std::string log = run.log();
  char dimension[96];
  std::snprintf(dimension, sizeof(dimension),
                "dimension update x=%u y=%u fontheight=0 fontwidth=0 bpp=%u", width, height, c.bpp);
  EXPECT_NE(log.find(dimension), std::string::npos) << tail(log);
  EXPECT_EQ(test_support::complaints(log), std::vector<std::string>{}) << tail(log);
}

class CirrusScreenshot : public ::testing::TestWithParam<mode_case_t> {};

TEST_P(CirrusScreenshot, WindowShowsTheGuestPicture) {
  SKIP_WITHOUT_WINDOW();
  const mode_case_t &c = GetParam();
  scratch_dir_t dir;
  write_file(dir.file("mirvorc"), screen_machine(c.bpp));
  window_run_t run(dir, {"mirvo", "-q", "-f", "mirvorc"});
  ASSERT_TRUE(
      wait_for([&] { return run.out().find("picture shown\n") != std::string::npos; }, 30000))
      << run.out() << tail(run.log());
  EXPECT_NE(run.out().find(c.mode_line), std::string::npos) << run.out();
  expect_window_shows_picture(dir, run, c);
}

INSTANTIATE_TEST_SUITE_P(
    Depths, CirrusScreenshot,
    ::testing::Values(
        mode_case_t{15, 1024, 768, "mode 1024x768x15 in the list"},
        mode_case_t{16, 1024, 768, "mode 1024x768x16 in the list"},
        mode_case_t{24, 1024, 768, "mode 1024x768x24 in the list"},
        // No 32-bit mode in the BIOS's list: the guest switches its 24-bit one to 32 bits.
        mode_case_t{
            32, 800, 600,
            "mode 800x600x24 in the list, lfb e0000000 pitch 0960\nmode set 4115\ndepth 32 set"}),
    [](const auto &info) { return std::to_string(info.param.bpp) + "bpp"; });

}  // namespace

namespace {

// The machine saved while it shows its 16-bit picture (the guest draws it within 11 million
// ticks and then holds it), and restored with -r in a new process: the window shows the picture
// again, converted from the restored video memory.
TEST(CirrusSavedState, RestoredMachineShowsTheSamePicture) {
  SKIP_WITHOUT_WINDOW();
  scratch_dir_t dir;
  write_file(dir.file("mirvorc"), screen_machine(16));
  ASSERT_EQ(std::system(("mkdir '" + dir.file("state") + "'").c_str()), 0);
  ASSERT_EQ(test_support::save_running_machine(dir.path(), {"mirvo", "-q", "-f", "mirvorc"},
                                               12000000, {dir.file("state")}),
            0)
      << read_file(dir.file("err.txt"));
  ASSERT_NE(read_file(dir.file("out.txt")).find("picture shown\n"), std::string::npos)
      << read_file(dir.file("out.txt"));
  std::remove(dir.file("mirvo.log").c_str());
  window_run_t run(dir, {"mirvo", "-q", "-r", "state"});
  expect_window_shows_picture(dir, run, {16, 1024, 768, ""});
  EXPECT_EQ(run.log().find("cannot restore"), std::string::npos) << tail(run.log());
}

}  // namespace
