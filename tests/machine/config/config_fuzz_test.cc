// Configuration files corrupted line by line: each variant is read to its end or refused, and
// every message the reading logs names the file and line it is about (or the file that could
// not be read), never a setting the user did not write.
#include <cstdlib>
#include <sstream>

#include "tests/machine/config/config_test_support.h"
#include "tests/support/fuzz.h"

using namespace config_test;

namespace {

class ConfigFuzzTest : public ConfigTest {};

std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

bool starts_with(const std::string &s, const std::string &prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

TEST_F(ConfigFuzzTest, CorruptFilesAreReadOrRefusedNamingTheLine) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::string rc = dir.file("mirvorc"), inc = dir.file("inc.rc"), floppy = dir.file("a.img");
  write_file(floppy, std::string(737280, '\0'));
  write_file(inc, "vga_update_interval: 60000\nmouse: enabled=1, type=imps2\n");
  setenv("MIRVO_FUZZ_DIR", dir.path().c_str(), 1);
  // A machine with most settings away from their defaults, written by the writer itself, then a
  // few lines the writer does not make.
  const char *setup[] = {
      "megs: 64",
      "cpu: count=1, ips=20000000, reset_on_triple_fault=1",
      "cpuid: vendor_string=GenuineIntel, brand_string=\"Fuzz CPU\", stepping=3, sse=sse2",
      "floppya: 720k=\"$MIRVO_FUZZ_DIR/a.img\", status=inserted",
      "ata0-master: type=disk, mode=flat, path=\"/tmp/disk, one.img\", cylinders=20, heads=16, "
      "spt=63, translation=lba",
      "ata0-slave: type=cdrom, path=cd.iso, status=inserted",
      "ata1: enabled=1, ioaddr1=0x170, ioaddr2=0x370, irq=15",
      "boot: cdrom, disk, floppy",
      "com1: enabled=1, mode=file, dev=serial.out",
      "parport1: enabled=1, file=lp.out",
      "i440fxsupport: enabled=1, slot1=cirrus, slot2=ne2k",
      "ne2k: mac=b0:c4:20:00:00:01, ethmod=null, ethdev=eth0",
      "sb16: midimode=1, midi=midi.out, wavemode=1, wave=wave.out, loglevel=2, dmatimer=600",
      "usb_uhci: enabled=1, port1=mouse",
      "clock: sync=none, time0=946681200",
      "keyboard_paste_delay: 150000",
      "optromimage1: file=opt.bin, address=0xd0000",
      "plugin_ctrl: speaker=0",
  };
  for (const char *l : setup) ASSERT_EQ(line(l), 0) << l << ::testing::PrintToString(messages());
  ASSERT_EQ(qx_write_configuration(rc.c_str(), 1), 0);
  std::vector<std::string> sample = split_lines(read_file(rc));
  sample.push_back("#include " + inc);
  sample.push_back("romimage: file=$MIRVO_FUZZ_DIR/bios.bin, address=0xe0000");
  sample.push_back("memory: host=32, guest=64");
  sample.push_back("keyboard_serial_delay: 300");
  sample.push_back("pcidev: vendor=0x8086, device=0x1237");
  ASSERT_EQ(qx_read_configuration(rc.c_str()), 0) << ::testing::PrintToString(messages());

  mirvo_fuzz::rng r(mirvo_fuzz::seed());
  u64 iterations = mirvo_fuzz::iterations(5000);
  int failed = 0;
  for (u64 it = 0; it < iterations; it++) {
    std::vector<std::string> lines = sample;
    unsigned edits = 1 + static_cast<unsigned>(r.below(3));
    for (unsigned e = 0; e < edits; e++) lines = mirvo_fuzz::mutate_lines(lines, r);
    std::string text;
    for (const std::string &l : lines) text += l + "\n";
    write_file(rc, text);
    qx_reset_options();
    set_test_log_actions();
    clear_log();
    int result = qx_read_configuration(rc.c_str());
    SCOPED_TRACE("seed " + std::to_string(mirvo_fuzz::seed()) + " iteration " + std::to_string(it));
    ASSERT_TRUE(result == 0 || result == -1) << result;
    if (result < 0) failed++;
    for (const std::string &m : messages()) {
      bool named = starts_with(m, rc + ":") || starts_with(m, inc + ":") ||
                   starts_with(m, "reading from " + rc + " failed");
      ASSERT_TRUE(named) << "message: " << m << "\nfile:\n" << text;
    }
  }
  // Most variants break a line; some only move or repeat one.
  EXPECT_GT(failed, 0);
  EXPECT_LT(failed, (int)iterations);
  unsetenv("MIRVO_FUZZ_DIR");
}

}  // namespace
