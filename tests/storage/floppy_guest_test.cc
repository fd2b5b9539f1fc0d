// The floppy controller under real guest code: SeaBIOS boots a test floppy whose first sectors
// (guests/floppy_check.asm) read every sector through INT 13h (where SeaBIOS refuses a cylinder
// beyond its drive geometry, through the controller's ports), report a checksum on port E9h
// and writes one sector with a fixed pattern. The host computes the same checksum over the image
// file and looks for the pattern in it afterwards. A FAT floppy made with mkfs.fat and mtools
// boots with a boot sector of our own (guests/floppy_fat_boot.asm) that loads a file from it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"

namespace {

using test_support::read_file;
using test_support::scratch_dir_t;
using test_support::write_file;

struct format_t {
  const char *name;
  const char *config;  // the floppya keyword's media and drive type
  unsigned cylinders, heads, sectors;
  unsigned bios_cylinders;  // cylinders INT 13h reaches; the guest reads the rest itself
};

const format_t formats[] = {
    {"360K", "360k=disk.img, type=360k", 40, 2, 9, 40},
    {"720K", "720k=disk.img, type=720k", 80, 2, 9, 80},
    {"1_2M", "1_2=disk.img, type=1_2", 80, 2, 15, 80},
    {"1_44M", "1_44=disk.img, type=1_44", 80, 2, 18, 80},
    {"1_68M", "1_44=disk.img, type=1_44", 80, 2, 21, 80},
    // SeaBIOS keeps a 1.44M drive at 80 cylinders and refuses the last two of this image, which
    // the guest then reads through the controller's ports.
    {"1_72M", "1_44=disk.img, type=1_44", 82, 2, 21, 80},
    {"2_88M", "2_88=disk.img, type=2_88", 80, 2, 36, 80},
};

void PrintTo(const format_t &f, std::ostream *os) {
  *os << f.name;
}

// The sector the guest writes: cylinder 1, head 1, sector 2.
const unsigned kWriteCylinder = 1, kWriteHead = 1, kWriteSector = 2;

uint32_t guest_checksum(const std::string &data, size_t bytes) {
  uint32_t h = 0;
  for (size_t i = 0; i + 4 <= bytes; i += 4) {
    uint32_t d;
    memcpy(&d, data.data() + i, 4);
    h = h * 33 ^ d;
  }
  return h;
}

// A disk of fixed pseudo-random bytes with the check guest as its boot sector.
std::string make_image(const format_t &f) {
  std::string boot = read_file(MIRVO_BINARY_DIR "/guests/floppy_check.bin");
  EXPECT_EQ(boot.size(), 1024u) << "guests/floppy_check.bin missing";
  std::string data(size_t(f.cylinders) * f.heads * f.sectors * 512, '\0');
  uint32_t x = 12345;
  for (char &c : data) {
    x = x * 1103515245 + 12345;
    c = char(x >> 16);
  }
  boot.resize(1024);
  boot[3] = char(f.cylinders & 0xff);
  boot[4] = char(f.cylinders >> 8);
  boot[5] = char(f.heads);
  boot[6] = char(f.sectors);
  boot[7] = char(kWriteCylinder);
  boot[8] = char(kWriteHead);
  boot[9] = char(kWriteSector);
  data.replace(0, boot.size(), boot);
  return data;
}

std::string hex8(unsigned v) {
  char buf[16];
  snprintf(buf, sizeof(buf), "%08x", v);
  return buf;
}

class FloppyGuestTest : public ::testing::Test {
 protected:
  // Boots SeaBIOS from drive A: with `floppya` options; the guest's port E9h output.
  std::string boot(const std::string &floppya) {
    write_file(dir.file("mirvorc"), std::string(test_support::kSeabiosMachine) +
                                        "boot: floppy\nfloppya: " + floppya +
                                        ", status=inserted\n");
    test_support::mirvo_run_t run =
        test_support::run_mirvo(dir.path(), "-q -f mirvorc -benchmark 600");
    EXPECT_NE(run.status, -1);
    log = run.log;
    return test_support::guest_output(run.out);
  }

  scratch_dir_t dir;
  std::string log;
};

class FloppyFormatTest : public FloppyGuestTest, public ::testing::WithParamInterface<format_t> {};

TEST_P(FloppyFormatTest, ReadsEverySectorAndWritesOne) {
  const format_t &f = GetParam();
  std::string image = make_image(f);
  write_file(dir.file("disk.img"), image);
  std::string expected;
  for (unsigned c = f.bios_cylinders; c < f.cylinders; c++) {
    for (unsigned h = 0; h < f.heads; h++) {
      char line[32];
      snprintf(line, sizeof(line), "OWN %04x %02x\n", c, h);
      expected += line;
    }
  }
  expected += "SUM " + hex8(guest_checksum(image, image.size())) + "\nWR 00\n";
  EXPECT_EQ(boot(f.config), expected) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);

  std::string after = read_file(dir.file("disk.img"));
  ASSERT_EQ(after.size(), image.size());
  size_t offset =
      ((size_t(kWriteCylinder) * f.heads + kWriteHead) * f.sectors + kWriteSector - 1) * 512;
  for (unsigned i = 0; i < 512; i++) {
    ASSERT_EQ(uint8_t(after[offset + i]), uint8_t(i * 7 + 0x5a)) << "byte " << i;
  }
  // Nothing else changed.
  after.replace(offset, 512, image, offset, 512);
  EXPECT_TRUE(after == image);
}

INSTANTIATE_TEST_SUITE_P(Formats, FloppyFormatTest, ::testing::ValuesIn(formats),
                         [](const ::testing::TestParamInfo<format_t> &p) {
                           return std::string(p.param.name);
                         });

// A write-protected medium: the reads succeed, the write fails with the BIOS's write-protect
// status (the controller answers 40h/27h/31h), and the image file stays as it was.
TEST_F(FloppyGuestTest, WriteProtectedMediumRefusesTheWrite) {
  const format_t &f = formats[3];
  std::string image = make_image(f);
  write_file(dir.file("disk.img"), image);
  EXPECT_EQ(boot(std::string(f.config) + ", write_protected=1"),
            "SUM " + hex8(guest_checksum(image, image.size())) + "\nWR 03\n");
  EXPECT_NE(log.find("i[FDD  ] tried to write disk 0, which is write-protected"),
            std::string::npos);
  EXPECT_TRUE(read_file(dir.file("disk.img")) == image);
}

// A FAT12 floppy from mkfs.fat and mtools, the file fragmented by a deleted one before it; our
// boot sector in place of mkfs.fat's (its parameter block kept) prints the file on port E9h.
TEST_F(FloppyGuestTest, OwnBootSectorLoadsAFileFromAnMkfsFatFloppy) {
  if (std::system("command -v mkfs.fat mcopy mdel > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs mkfs.fat (dosfstools) and mtools";
  }
  std::string text;
  for (int i = 0; i < 300; i++) text += "line " + std::to_string(i) + " of the file on drive A:\n";
  write_file(dir.file("hello.txt"), text);
  write_file(dir.file("small.txt"), std::string(100, 'x'));
  std::string cmd = "cd '" + dir.path() +
                    "' && export MTOOLS_SKIP_CHECK=1 && mkfs.fat -C disk.img 1440 > /dev/null"
                    " && mcopy -i disk.img small.txt ::A.TXT && mcopy -i disk.img small.txt ::B.TXT"
                    " && mdel -i disk.img ::A.TXT && mcopy -i disk.img hello.txt ::HELLO.TXT";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::string boot_code = read_file(MIRVO_BINARY_DIR "/guests/floppy_fat_boot.bin");
  ASSERT_EQ(boot_code.size(), 512u);
  std::string image = read_file(dir.file("disk.img"));
  image.replace(0, 3, boot_code, 0, 3);
  image.replace(62, 450, boot_code, 62, 450);
  write_file(dir.file("disk.img"), image);

  EXPECT_EQ(boot("1_44=disk.img"), text);
  EXPECT_NE(log.find("i[BIOS ] Booting from Floppy..."), std::string::npos);
}

// A machine without ATA channels (its disks on USB, say): the ports 3F6h and 3F7h, which the floppy
// controller passes on to the hard-drive controller, answer as an empty bus when a guest probes
// them as Linux does, and the probe ends no run.
TEST_F(FloppyGuestTest, AtaPortsWithoutAtaChannelsAnswerAsAnEmptyBus) {
  std::string image = read_file(MIRVO_BINARY_DIR "/guests/ata_absent.bin");
  ASSERT_EQ(image.size(), 512u);
  image.resize(1474560, '\0');
  write_file(dir.file("disk.img"), image);
  write_file(dir.file("mirvorc"), std::string(test_support::kSeabiosMachine) +
                                      "panic: action=fatal\n"
                                      "ata0: enabled=0\n"
                                      "ata1: enabled=0\n"
                                      "boot: floppy\n"
                                      "floppya: 1_44=disk.img, status=inserted\n");
  test_support::mirvo_run_t run = test_support::run_mirvo(dir.path(), "-q -f mirvorc");
  EXPECT_EQ(test_support::guest_output(run.out), "3f6=ff 3f7=7f\n") << test_support::tail(run.log);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test_support::complaints(run.log), std::vector<std::string>{});
}

}  // namespace
