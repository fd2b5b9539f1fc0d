// GRUB from Debian's packages, unmodified (scripts/make-grub-guest.sh), on the standard VGA with
// its display extension and on the Cirrus card. With the null display it lists the PCI devices
// and the video modes, loads every video driver, switches its graphics terminal to 800x600 at 8
// and at 32 bits per pixel and in each reads back a word it wrote into the frame buffer; the run
// ends with GRUB's halt. With the desktop window under the virtual X server its graphics menu
// must show in a screenshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/linux_guest.h"
#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"
#include "tests/support/window_run.h"

namespace {

using test_support::guest_report;
using test_support::read_file;
using test_support::tail;
using test_support::write_file;

const char kNoGrubGuest[] =
    "no GRUB guest in the cache folder: run scripts/make-linux-guest.sh (or the linux-guest "
    "target) first";

struct card_t {
  const char *name;
  const char *machine;   // the card's configuration lines
  const char *pci_line;  // GRUB's lspci line for it
  // GRUB's own PCI video driver for it: named after the card's maker where `maker` is set, else
  // the PCI driver that is not the Cirrus one.
  const char *maker;
};

// The adapters GRUB's videoinfo lists, by name.
std::vector<std::string> grub_adapters(const std::string &serial) {
  std::vector<std::string> names;
  const std::string mark = "Adapter `";
  for (size_t at = serial.find(mark); at != std::string::npos; at = serial.find(mark, at)) {
    at += mark.size();
    size_t end = serial.find('\'', at);
    if (end == std::string::npos) break;
    names.push_back(serial.substr(at, end - at));
  }
  return names;
}

void PrintTo(const card_t &c, std::ostream *os) {
  *os << c.name;
}

const card_t kCards[] = {
    {"stdvga",
     "vgaromimage: file=" MIRVO_SEABIOS_DIR "/vgabios-stdvga.bin\n"
     "i440fxsupport: enabled=1, slot1=pcivga\n"
     "vga: extension=vbe\n",
     "00:02.0 1234:1111 [0300] VGA Controller", ""},
    {"cirrus",
     "vgaromimage: file=" MIRVO_SEABIOS_DIR "/vgabios-cirrus.bin\n"
     "i440fxsupport: enabled=1, slot1=cirrus\n"
     "vga: extension=cirrus\n",
     "00:02.0 1013:00b8 [0300] VGA Controller", "Cirrus CLGD 5446"},
};

// The machine: SeaBIOS, the card, the ISO on the CD-ROM, the serial port into serial.txt and
// `display` as the display library.
std::string grub_machine(const card_t &card, const std::string &iso, const std::string &display) {
  return "megs: 64\n"
         "romimage: file=" MIRVO_SEABIOS_DIR
         "/bios.bin\n"
         "display_library: " +
         display +
         "\n"
         "port_e9_hack: enabled=1\n"
         "panic: action=report\n"
         "log: mirvo.log\n"
         "clock: sync=none, time0=1798300000\n"
         "cpu: count=1, ips=50000000\n"
         "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n"
         "ata0-slave: type=cdrom, path=" +
         iso +
         ", status=inserted\n"
         "boot: cdrom\n"
         "com1: enabled=1, mode=file, dev=serial.txt\n" +
         card.machine;
}

class GrubGuest : public ::testing::TestWithParam<card_t> {};

TEST_P(GrubGuest, GraphicsTerminalOnTheNullDisplay) {
  std::string iso = test_support::linux_guest_file("grub.iso");
  if (iso.empty()) GTEST_SKIP() << kNoGrubGuest;
  const card_t &card = GetParam();
  test_support::scratch_dir_t dir;
  write_file(dir.file("rc"), grub_machine(card, iso, "nogui"));
  test_support::mirvo_run_t run = test_support::run_mirvo(dir.path(), "-q -f rc");
  // GRUB's serial terminal puts a carriage return in front of its lines.
  std::string serial = read_file(dir.file("serial.txt"));
  serial.erase(std::remove(serial.begin(), serial.end(), '\r'), serial.end());
  EXPECT_NE(serial.find("MIRVO done"), std::string::npos) << tail(serial) << tail(run.log);
  EXPECT_NE(run.err.find("ACPI control: soft power off"), std::string::npos)
      << "GRUB's halt did not end the run\n"
      << run.err;
  EXPECT_NE(serial.find(card.pci_line), std::string::npos) << serial;
  // GRUB's own PCI driver for the card is among the adapters it lists.
  const std::string pci_driver = " PCI Video Driver";
  bool found = false;
  for (const std::string &name : grub_adapters(serial)) {
    bool pci = name.size() > pci_driver.size() &&
               name.compare(name.size() - pci_driver.size(), pci_driver.size(), pci_driver) == 0;
    bool cirrus = name.find("Cirrus") != std::string::npos;
    if (*card.maker ? name == std::string(card.maker) + pci_driver : pci && !cirrus) found = true;
  }
  EXPECT_TRUE(found) << serial;
  // Both depths set, and in each a word written into the frame buffer reads back.
  EXPECT_NE(serial.find("MIRVO gfxterm 800x600x8"), std::string::npos) << serial;
  EXPECT_NE(serial.find("MIRVO gfxterm 800x600x32"), std::string::npos) << serial;
  EXPECT_EQ(guest_report(serial, "lfb 800x600x8"), "5a0008a5") << serial;
  EXPECT_EQ(guest_report(serial, "lfb 800x600x32"), "5a0032a5") << serial;
  // Neither mode is a reason for a complaint.
  EXPECT_EQ(test_support::complaints(run.log, {"ACPI control: soft power off"}),
            std::vector<std::string>{})
      << tail(run.log);
}

TEST_P(GrubGuest, MenuShowsInTheWindow) {
  SKIP_WITHOUT_WINDOW();
  std::string iso = test_support::linux_guest_file("grub-menu.iso");
  if (iso.empty()) GTEST_SKIP() << kNoGrubGuest;
  const card_t &card = GetParam();
  test_support::scratch_dir_t dir;
  write_file(dir.file("rc"), grub_machine(card, iso, "win32"));
  test_support::window_run_t run(dir, {"mirvo", "-q", "-f", "rc"});
  std::string window = run.window();
  ASSERT_FALSE(window.empty()) << tail(run.log());
  // GRUB's background colour fills most of an 800-pixel-wide guest area once the menu is up; the
  // menu's text and frame are drawn in light grey on it.
  test_support::rgb_picture_t shot;
  unsigned background = 0, text = 0;
  for (int attempt = 0; attempt < 240; attempt++) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(test_support::take_screenshot(dir, window, shot))
        << read_file(dir.file("import.err"));
    if (shot.width != 800 || shot.height < 600) continue;
    background = text = 0;
    for (int y = 0; y < shot.height; y++) {
      for (int x = 0; x < shot.width; x++) {
        const u_char *p = shot.at(x, y);
        background += p[0] == 32 && p[1] == 64 && p[2] == 128;
        text += p[0] > 150 && p[1] > 150 && p[2] > 150;
      }
    }
    if (background > 800 * 600 / 2 && text > 1000) break;
  }
  EXPECT_EQ(shot.width, 800);
  EXPECT_GT(background, 800u * 600 / 2) << tail(run.log());
  EXPECT_GT(text, 1000u);
}

INSTANTIATE_TEST_SUITE_P(Cards, GrubGuest, ::testing::ValuesIn(kCards),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
