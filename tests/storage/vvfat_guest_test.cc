// The virtual FAT disk under real guest code. SeaBIOS boots drive A: given as "vvfat:" and a host
// folder; the folder's vvfat_boot.bin (mkfs.fat's parameter block with our own boot code,
// guests/floppy_fat_boot.asm) finds HELLO.TXT in the virtual root directory, follows its chain
// through the virtual FAT and prints the file, read from the host file, on port E9h. SeaBIOS
// boots an ATA hard disk of mode vvfat whose partition table file carries our own boot code
// (guests/vvfat_disk.asm), which reads the FAT16 or FAT32 volume through INT 13h.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"

namespace {

using test_support::read_file;
using test_support::scratch_dir_t;
using test_support::write_file;

TEST(VvfatGuest, SeabiosBootsTheVirtualFloppyAndLoadsAHostFile) {
  if (std::system("command -v mkfs.fat > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs mkfs.fat (dosfstools)";
  }
  scratch_dir_t dir;
  std::string share = dir.file("share");
  std::filesystem::create_directories(share + "/sub");
  std::string text;
  for (int i = 0; i < 300; i++) text += "line " + std::to_string(i) + " of a host file\n";
  write_file(share + "/A long name first.txt", std::string(3000, 'a'));
  write_file(share + "/HELLO.TXT", text);
  write_file(share + "/sub/other.txt", "other\n");

  std::string bpb = dir.file("bpb.img");
  ASSERT_EQ(std::system(("mkfs.fat -C '" + bpb + "' 1440 > /dev/null").c_str()), 0);
  std::string boot = read_file(bpb).substr(0, 512);
  std::string code = read_file(MIRVO_BINARY_DIR "/guests/floppy_fat_boot.bin");
  ASSERT_EQ(code.size(), 512u);
  boot.replace(0, 3, code, 0, 3);
  boot.replace(62, 450, code, 62, 450);
  write_file(share + "/vvfat_boot.bin", boot);

  write_file(dir.file("mirvorc"), std::string(test_support::kSeabiosMachine) +
                                      "boot: floppy\nfloppya: 1_44=vvfat:" + share +
                                      ", status=inserted\n");
  test_support::mirvo_run_t run =
      test_support::run_mirvo(dir.path(), "-q -f mirvorc -benchmark 600");
  EXPECT_NE(run.status, -1);
  EXPECT_EQ(test_support::guest_output(run.out), text) << run.err;
  EXPECT_NE(run.log.find("VVFAT: using boot sector from file"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("i[BIOS ] Booting from Floppy..."), std::string::npos);
  // A guest that only read leaves the folder as it was: no journal, no attribute file.
  EXPECT_FALSE(std::filesystem::exists(share + "/vvfat_attr.cfg"));
  int entries = 0;
  for (auto &e : std::filesystem::directory_iterator(share)) entries += (bool)e.exists();
  EXPECT_EQ(entries, 4);
}

struct partition_t {
  const char *name;
  unsigned char type;
  unsigned sectors;
  const char *fs_type;
};

void PrintTo(const partition_t &p, std::ostream *os) {
  *os << p.name;
}

class VvfatGuestDisk : public ::testing::TestWithParam<partition_t> {
 protected:
  // The host folder with hello.txt and the partition table file carrying the guest; `change`
  // makes the guest change the file.
  void prepare(bool change) {
    const partition_t &p = GetParam();
    std::filesystem::create_directories(share);
    write_file(share + "/hello.txt", "Hello from the host folder\n");
    std::string mbr = read_file(MIRVO_BINARY_DIR "/guests/vvfat_disk.bin");
    ASSERT_EQ(mbr.size(), 512u);
    mbr[445] = change ? 1 : 0;
    unsigned char *e = reinterpret_cast<unsigned char *>(&mbr[446]);
    e[0] = 0x80;
    e[4] = p.type;
    e[5] = 15;  // end head: 16 heads
    for (int i = 0; i < 4; i++) {
      e[8 + i] = (unsigned char)(63u >> (8 * i));
      e[12 + i] = (unsigned char)(p.sectors >> (8 * i));
    }
    write_file(share + "/vvfat_mbr.bin", mbr);
    write_file(dir.file("mirvorc"), std::string(test_support::kSeabiosMachine) +
                                        "ata0-master: type=disk, mode=vvfat, path=" + share +
                                        ", cylinders=1024, heads=16, spt=63\nboot: disk\n");
  }
  // Runs mirvo with `answer` typed at the console; the guest's output.
  std::string run_answering(const std::string &answer) {
    std::string cmd = "cd '" + dir.path() + "' && printf '" + answer +
                      "' | timeout 240 '" MIRVO_BINARY_DIR
                      "/mirvo' -q -f mirvorc -benchmark 600 > out.txt 2> err.txt";
    EXPECT_EQ(std::system(cmd.c_str()) == -1, false);
    log = read_file(dir.file("mirvo.log"));
    return test_support::guest_output(read_file(dir.file("out.txt")));
  }
  std::string expected_listing() const {
    return std::string("MIRVO VVFAT ") + GetParam().fs_type + "\nHELLO   TXT\n";
  }

  scratch_dir_t dir;
  std::string share = dir.file("share");
  std::string log;
};

TEST_P(VvfatGuestDisk, SeabiosBootsTheVirtualHardDisk) {
  prepare(false);
  if (HasFatalFailure()) return;
  test_support::mirvo_run_t run =
      test_support::run_mirvo(dir.path(), "-q -f mirvorc -benchmark 600");
  EXPECT_NE(run.status, -1);
  EXPECT_EQ(test_support::guest_output(run.out), expected_listing() + "Hello from the h\n")
      << run.err;
  EXPECT_NE(run.log.find("VVFAT: using MBR from file"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("ATA-6 Hard-Disk"), std::string::npos) << run.log;
}

// The guest's change reaches the host file only after a "yes" at the console question.
TEST_P(VvfatGuestDisk, GuestChangeIsWrittenBackAfterYes) {
  prepare(true);
  if (HasFatalFailure()) return;
  std::string out = run_answering("y\\n");
  EXPECT_NE(out.find(expected_listing() + "Hello from the h\nwritten\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Write back changes to directory '" + share + "'?"), std::string::npos) << out;
  EXPECT_EQ(read_file(share + "/hello.txt"), "Howdy from the host folder\n") << log;
}

TEST_P(VvfatGuestDisk, GuestChangeIsDroppedAfterNo) {
  prepare(true);
  if (HasFatalFailure()) return;
  std::string out = run_answering("n\\n");
  EXPECT_NE(out.find("written\n"), std::string::npos) << out;
  EXPECT_EQ(read_file(share + "/hello.txt"), "Hello from the host folder\n");
  EXPECT_FALSE(std::filesystem::exists(share + "/vvfat_attr.cfg"));
}

INSTANTIATE_TEST_SUITE_P(Types, VvfatGuestDisk,
                         ::testing::Values(partition_t{"fat16", 0x06, 100 * 2048, "FAT16   "},
                                           partition_t{"fat32", 0x0B, 300 * 2048, "FAT32   "}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
