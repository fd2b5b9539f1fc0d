// Runs the mirvo program with the Cirrus adapter on SeaVGABIOS's Cirrus image: guests of our own
// act as the system ROM, run the video BIOS's initialisation and use the adapter.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"

namespace {

using test_support::guest_output;

std::vector<std::string> lines_with(const std::string &text, const std::string &needle) {
  std::vector<std::string> found;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(needle) != std::string::npos) found.push_back(line);
  }
  return found;
}

std::string tail(const std::string &text, size_t n = 3000) {
  return text.size() > n ? text.substr(text.size() - n) : text;
}

// The machine: `rom` as the system BIOS, SeaVGABIOS's Cirrus image at C0000h, the Cirrus in PCI
// slot 1.
std::string cirrus_machine(const std::string &rom) {
  return "megs: 32\n"
         "romimage: file=" MIRVO_BINARY_DIR "/guests/" +
         rom +
         ".bin\n"
         "vgaromimage: file=" MIRVO_SEABIOS_DIR
         "/vgabios-cirrus.bin\n"
         "i440fxsupport: enabled=1, slot1=cirrus\n"
         "vga: extension=cirrus\n"
         "display_library: nogui\n"
         "port_e9_hack: enabled=1\n"
         "panic: action=report\n"
         "log: mirvo.log\n";
}

class CirrusGuestTest : public ::testing::Test {
 protected:
  test_support::mirvo_run_t run_rom(const std::string &rom, const std::string &extra = "") {
    test_support::write_file(scratch.path() + "/mirvorc", cirrus_machine(rom) + extra);
    return test_support::run_mirvo(scratch.path(), "-q -f mirvorc -benchmark 100");
  }
  test_support::scratch_dir_t scratch;
};

// The video BIOS finds the CL-GD5446, offers its 4 MB and a 1024x768 mode with 16 bits per
// pixel; the pattern drawn through the linear frame buffer reads back there and through the
// banked window.
TEST_F(CirrusGuestTest, GuestSetsA16BitVesaModeAndDraws) {
  auto run = run_rom("cirrus_vesa");
  EXPECT_EQ(guest_output(run.out),
            "calling the video BIOS\n"
            "video BIOS initialised\n"
            "VESA version 0300 memory 64k units 0040\n"
            "mode 1024x768x16 in the list, lfb e0000000 pitch 0800\n"
            "mode set 4117\n"
            // (1023 * 3 + 767 * 64) & 0xFFFF and 3 * 3 + 1 * 64.
            "last pixel cbbd window pixel (3,1) 0049\n")
      << run.out << tail(run.log);
  EXPECT_EQ(lines_with(run.log, "i[CLVGA] CL-GD5446 PCI initialized").size(), 1u) << tail(run.log);
  EXPECT_EQ(lines_with(run.log, "i[CLVGA] new pci_memaddr: 0xe0000000").size(), 1u)
      << tail(run.log);
  EXPECT_EQ(lines_with(run.log, "i[CLVGA] switched to 1024 x 768 x 16").size(), 1u)
      << tail(run.log);
  EXPECT_EQ(lines_with(run.log, "Shutdown port: shutdown requested").size(), 1u) << tail(run.log);
}

// SeaBIOS finds the PCI Cirrus, copies SeaVGABIOS's Cirrus image from its expansion ROM and runs
// it; the text screen then shows SeaBIOS's banner and boot messages (the snapshot checker ends
// the run with ">>PASS<< Test Passed." when the screen matches the reference).
TEST_F(CirrusGuestTest, SeabiosRunsTheCirrusBiosAndShowsItsBanner) {
  test_support::write_file(scratch.file("mirvorc"),
                           "megs: 32\n"
                           "romimage: file=" MIRVO_SEABIOS_DIR
                           "/bios.bin\n"
                           "vgaromimage: file=" MIRVO_SEABIOS_DIR
                           "/vgabios-cirrus.bin\n"
                           "i440fxsupport: enabled=1, slot1=cirrus\n"
                           "vga: extension=cirrus\n"
                           "display_library: nogui\n"
                           "text_snapshot_check: enabled=1\n"
                           "port_e9_hack: enabled=1\n"
                           "panic: action=report\n"
                           "log: mirvo.log\n");
  test_support::write_file(
      scratch.file("snapchk.txt"),
      test_support::read_file(MIRVO_SOURCE_DIR "/tests/frame/data/seabios_snapchk.txt"));
  auto run = test_support::run_mirvo(scratch.path(), "-q -f mirvorc -benchmark 60");
  EXPECT_EQ(run.status, 101) << run.err;
  EXPECT_EQ(lines_with(run.log, ">>PASS<< Test Passed.").size(), 1u) << tail(run.log);
  EXPECT_EQ(lines_with(run.log, "i[BIOS ] PCI: init bdf=00:02.0 id=1013:00b8").size(), 1u)
      << tail(run.log);
  EXPECT_EQ(lines_with(run.log, "i[BIOS ] Running option rom at c000:0003").size(), 1u)
      << tail(run.log);
  EXPECT_EQ(lines_with(run.log, "i[BIOS ] cirrus init").size(), 2u) << tail(run.log);
  // No error or panic from any device on the way.
  std::istringstream in(run.log);
  std::string line;
  while (std::getline(in, line)) {
    EXPECT_FALSE(line.size() > 11 && (line[11] == 'e' || line[11] == 'p')) << line;
  }
}

}  // namespace
