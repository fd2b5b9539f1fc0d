// Runs the mirvo program with the Cirrus adapter on SeaVGABIOS's Cirrus image: guests of our own
// act as the system ROM, run the video BIOS's initialisation and use the adapter.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"
#include "tests/video/cirrus_blt_reference.h"

namespace {

using test_support::guest_output;
using test_support::lines_with;
using test_support::tail;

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
      test_support::read_file(MIRVO_SOURCE_DIR "/tests/machine/data/seabios_snapchk.txt"));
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

// guests/cirrus_bitblt.asm runs BitBLT operations from the graphics-controller ports; the hash
// of video memory it reports must be that of the same operations run by the reference.
TEST_F(CirrusGuestTest, GuestBitbltsMatchTheReference) {
  using cirrus_reference::blt_t;
  std::vector<blt_t> ops;
  auto op = [&](uint32_t dst, uint32_t src, uint32_t w, uint32_t h, uint32_t dp, uint32_t sp,
                uint8_t mode, uint8_t rop, uint8_t ext, uint8_t skip, uint32_t fg, uint32_t bg) {
    ops.push_back({dst, src, w, h, dp, sp, mode, rop, ext, skip, fg, bg});
  };
  // The same table as the guest's.
  const uint8_t rop_codes[16] = {0x00, 0x05, 0x06, 0x09, 0x0B, 0x0D, 0x0E, 0x50,
                                 0x59, 0x6D, 0x90, 0x95, 0xAD, 0xD0, 0xD6, 0xDA};
  for (uint32_t k = 0; k < 16; k++) {
    op(0x10 + k * 0x800, 0x30000 + k * 0x100, 40, 6, 256, 200, 0x00, rop_codes[k], 0, 0, 0, 0);
    op(0x10000 + k * 0x800 + 5 * 256 + 39, 0x34000 + k * 0x100 + 5 * 200 + 39, 40, 6, 256, 200,
       0x01, rop_codes[k], 0, 0, 0, 0);
  }
  op(0x8000, 0x30000, 64, 1, 256, 256, 0x00, 0x0D, 0, 0, 0, 0);
  op(0x8011, 0x8010, 40, 1, 256, 256, 0x00, 0x0D, 0, 0, 0, 0);
  op(0x20000, 0x30005, 64, 12, 256, 0, 0x40, 0x0D, 0, 0, 0, 0);
  op(0x21000, 0x30040, 64, 10, 256, 0, 0x50, 0x59, 0, 2, 0, 0);
  op(0x22000, 0x30083, 64, 10, 256, 0, 0xC0, 0x0D, 0, 0, 0x12, 0x34);
  op(0x23000, 0x300C1, 64, 10, 256, 0, 0xD8, 0x0D, 0, 1, 0x5678, 0);
  op(0x24000, 0x30200, 48, 8, 256, 0, 0x80, 0x0D, 0, 3, 0xEE, 0x11);
  op(0x25000, 0x30300, 48, 8, 256, 0, 0xA8, 0x0D, 0, 6, 0xABCDEF, 0);
  op(0x26000, 0x30400, 48, 8, 256, 0, 0x98, 0x0D, 0x02, 0, 0, 0x1357);
  op(0x27000, 0, 64, 9, 256, 0, 0xF0, 0x0D, 0x04, 0, 0x11223344, 0);
  op(0x28000, 0, 10, 3, 256, 0, 0x04, 0x59, 0, 0, 0, 0);
  op(0x29000, 0, 20, 4, 256, 0, 0x84, 0x0D, 0, 0, 0xAA, 0x55);
  op(0x2A000, 0, 32, 3, 256, 0, 0x9C, 0x0D, 0, 0, 0x4321, 0);
  op(0x2B000, 0, 32, 8, 256, 0, 0x44, 0x0D, 0, 0, 0, 0);
  const unsigned cpu_bytes[] = {36, 12, 6, 64};

  // Video memory after reset, the guest's source bytes, then the operations.
  std::vector<uint8_t> mem(0x400000, 0xFF);
  for (uint32_t i = 0; i < 0x10000; i++) mem[0x30000 + i] = (uint8_t)(i * 0x9D + (i >> 7));
  unsigned cpu_op = 0;
  for (const blt_t &b : ops) {
    std::vector<uint8_t> cpu;
    if (b.mode & 0x04) {
      for (unsigned j = 0; j < cpu_bytes[cpu_op]; j++) cpu.push_back((uint8_t)(j * 13 + 5));
      cpu_op++;
    }
    cirrus_reference::run(mem, b, cpu);
  }
  uint32_t hash = 0x811C9DC5;
  for (uint32_t i = 0; i < 0x40000; i++) hash = (hash ^ mem[i]) * 16777619u;
  char expected[64];
  std::snprintf(expected, sizeof(expected), "ops %04x busy 0000 hash %08x\n", (unsigned)ops.size(),
                hash);

  auto run = run_rom("cirrus_bitblt");
  EXPECT_EQ(guest_output(run.out), expected) << tail(run.log);
  EXPECT_EQ(lines_with(run.log, "Shutdown port: shutdown requested").size(), 1u) << tail(run.log);
}

}  // namespace
