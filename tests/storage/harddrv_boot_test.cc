// The mirvo program on real firmware: SeaBIOS boots guests/ata_boot.asm from an ATA hard disk and
// from an El Torito ISO on the ATAPI drive. The guest reads a further block through the BIOS (and
// so through the controller), reports on port E9h and ends the run through the shutdown port.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"

namespace {

using test_support::complaints;
using test_support::read_file;
using test_support::write_file;

const std::string kMachine = std::string(test_support::kSeabiosMachine) +
                             "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n";

const std::string kGuest = MIRVO_BINARY_DIR "/guests/ata_boot.bin";

class HarddrvBootTest : public ::testing::Test {
 protected:
  // Runs mirvo in the scratch folder; the exit status.
  int run(const std::string &config) {
    write_file(dir.file("mirvorc"), config);
    test_support::mirvo_run_t r =
        test_support::run_mirvo(dir.path(), "-q -f mirvorc -benchmark 60");
    // What the guest wrote on port E9h, from its first line on.
    size_t guest = r.out.find(report_start);
    out = guest == std::string::npos ? "" : r.out.substr(guest);
    log = r.log;
    return r.status;
  }
  std::string tail() const { return test_support::tail(log); }

  test_support::scratch_dir_t dir;
  std::string out, log;
  std::string report_start = "Mirvo ATA guest";
};

TEST_F(HarddrvBootTest, BootsFromAnAtaHardDisk) {
  // 20 cylinders, 16 heads, 63 sectors: the guest's four sectors and zeros after them.
  std::string image = read_file(kGuest);
  ASSERT_EQ(image.size(), 2048u);
  image.resize(20 * 16 * 63 * 512);
  write_file(dir.file("disk.img"), image);
  run(std::string(kMachine) +
      "ata0-master: type=disk, path=disk.img, mode=flat, cylinders=20, heads=16, spt=63\n"
      "boot: disk\n");
  EXPECT_EQ(out, "Mirvo ATA guest booted from drive 80\nsecond sector read\n") << tail();
  EXPECT_NE(log.find("i[BIOS ] ata0-0: Generic 1234 ATA-6 Hard-Disk (9 MiBytes)"),
            std::string::npos)
      << tail();
  EXPECT_NE(log.find("Shutdown port: shutdown requested"), std::string::npos) << tail();
  EXPECT_EQ(complaints(log), std::vector<std::string>{});
}

// The guest drives the controller itself: identify data by PIO, then a READ DMA through the bus
// master that replaces code the processor has already run.
TEST_F(HarddrvBootTest, GuestReadsIdentifyDataAndLoadsCodeByDma) {
  std::string image = read_file(MIRVO_BINARY_DIR "/guests/ata_dma.bin");
  ASSERT_EQ(image.size(), 1024u);
  image.resize(20 * 16 * 63 * 512);
  write_file(dir.file("disk.img"), image);
  report_start = "identify:";
  run(std::string(kMachine) +
      "ata0-master: type=disk, path=disk.img, mode=flat, cylinders=20, heads=16, spt=63\n"
      "boot: disk\n");
  EXPECT_EQ(out,
            "identify: Generic 1234 QXHD00011 lba48\n"
            "code before DMA: A\n"
            "code after DMA: B\n")
      << tail();
  EXPECT_EQ(complaints(log), std::vector<std::string>{});
}

TEST_F(HarddrvBootTest, BootsFromAnElToritoIsoOnTheAtapiDrive) {
  if (std::system("command -v xorriso > /dev/null") != 0) GTEST_SKIP() << "xorriso is missing";
  std::string tree = dir.file("tree");
  ASSERT_EQ(
      std::system(("mkdir '" + tree + "' && cp '" + kGuest + "' '" + tree + "/boot.bin'").c_str()),
      0);
  std::string mkiso = "xorriso -as mkisofs -quiet -o '" + dir.file("cd.iso") +
                      "' -b boot.bin -no-emul-boot -boot-load-size 4 '" + tree + "' 2> /dev/null";
  ASSERT_EQ(std::system(mkiso.c_str()), 0);
  run(std::string(kMachine) +
      "ata0-slave: type=cdrom, path=cd.iso, status=inserted\n"
      "boot: cdrom\n");
  EXPECT_EQ(out,
            "Mirvo ATA guest booted from drive e0\nvolume descriptor CD001\nsecond sector read\n")
      << tail();
  EXPECT_NE(log.find("i[BIOS ] DVD/CD [ata0-1: Generic 1234 ATAPI-4 DVD/CD]"), std::string::npos)
      << tail();
  EXPECT_EQ(complaints(log), std::vector<std::string>{});
}

}  // namespace
