// The disk's write cache as Linux sees it, with the disk guest of scripts/make-linux-guest.sh
// (profile "disk"). The guest finds the cache enabled, so its fsync ends in FLUSH CACHE: what it
// wrote to a VMware 4 disk, whose current grain stays in memory until a flush, is in the file
// even when the program is killed right after. A guest that turns the cache off (SET FEATURES)
// finds it off when it reads the identify data again.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "storage/images/hdimage.h"
#include "tests/storage/image_test_support.h"
#include "tests/support/linux_guest.h"
#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"
#include "tests/support/wait_for.h"

namespace {

using test_support::guest_report;
using test_support::read_file;
using test_support::write_file;

constexpr u64 kSectors = 20 * 16 * 63;

class LinuxGuestWriteCache : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure())
      std::printf("the guest's console:\n%s\n",
                  test_support::tail(read_file(dir.file("serial.txt")), 6000).c_str());
  }

  void write_machine(const std::string &drives, const std::string &boot) {
    write_file(dir.file("rc"), test_support::linux_guest_machine() + drives + "boot: " + boot +
                                   "\n"
                                   "com1: enabled=1, mode=file, dev=serial.txt\n");
  }

  bool run(const std::string &cmd) { return std::system(cmd.c_str()) == 0; }

  test_support::scratch_dir_t dir;
};

TEST_F(LinuxGuestWriteCache, SyncedSectorSurvivesSigkillOnAVmware4Disk) {
  std::string iso = test_support::linux_guest_file("disk.iso");
  if (iso.empty()) GTEST_SKIP() << test_support::kNoLinuxGuest;
  std::string disk = dir.file("disk.vmdk");
  write_file(disk,
             image_test::vmware4_from_flat(std::string(kSectors * 512, '\0'), kSectors, 128, 512));
  write_machine("ata0-master: type=disk, path=" + disk +
                    ", mode=vmware4\n"
                    "ata0-slave: type=cdrom, path=" +
                    iso + ", status=inserted\n",
                "cdrom");
  // The guest says "wrote-sector" once its dd with fsync has returned; the kill then leaves the
  // image as the guest's flush left it.
  bool wrote = false;
  test_support::run_mirvo_open_input(
      dir.path(), {"-q", "-f", "rc"}, "", {},
      [&](pid_t pid) {
        wrote = test_support::wait_for(
            [&] {
              std::string serial = read_file(dir.file("serial.txt"));
              return serial.find("MIRVO wrote-sector") != std::string::npos ||
                     serial.find("MIRVO done") != std::string::npos;
            },
            400000);
        kill(pid, SIGKILL);
      },
      500);
  std::string serial = read_file(dir.file("serial.txt"));
  ASSERT_TRUE(wrote) << "the guest did not get to its write";
  EXPECT_NE(serial.find("[sda] Write cache: enabled"), std::string::npos);
  u64 lba = kSectors - 2048;
  ASSERT_EQ(guest_report(serial, "wrote-sector"), std::to_string(lba));

  auto image = image_test::make(HDIMAGE_MODE_VMWARE4);
  ASSERT_GE(image->open(disk.c_str()), 0);
  std::string got(512, '\0');
  ASSERT_GE(image->_lseeki64((s64)(lba * 512), HDIMAGE_SEEK_SET), 0);
  ASSERT_EQ(image->read(&got[0], 512), 512);
  EXPECT_EQ(got.substr(0, 27), "written by the Linux guest\n");
  image->close();
}

TEST_F(LinuxGuestWriteCache, CacheTurnedOffByTheGuestIsReportedOff) {
  std::string disk = test_support::linux_guest_file("disk.img");
  if (disk.empty()) GTEST_SKIP() << test_support::kNoLinuxGuest;
  // A copy of the disk whose /init turns the cache off through the SCSI disk's cache type, which
  // libata carries out as SET FEATURES 82h followed by a fresh IDENTIFY DEVICE.
  std::string copy = dir.file("disk.img"), root = dir.file("root");
  ASSERT_TRUE(run("cp '" + disk + "' '" + copy + "' && mkdir '" + root + "'"));
  std::string part = "'" + copy + "@@1M'";
  ASSERT_TRUE(run("mcopy -i " + part + " ::initrd.gz '" + dir.file("initrd.gz") + "' && cd '" +
                  root + "' && gzip -dc ../initrd.gz | cpio -idm --quiet"));
  std::string init = read_file(root + "/init");
  size_t end = init.rfind("sync\nsay done\n");
  ASSERT_NE(end, std::string::npos);
  init.insert(end,
              "for f in /sys/class/scsi_disk/*/cache_type; do\n"
              "  say cache-before \"$(cat $f)\"\n"
              "  echo 'write through' >$f\n"
              "  say cache-after \"$(cat $f)\"\n"
              "done\n");
  write_file(root + "/init", init);
  ASSERT_TRUE(run("cd '" + root + "' && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip >" +
                  " ../initrd.gz && mcopy -o -i " + part + " ../initrd.gz ::initrd.gz"));

  write_machine("ata0-master: type=disk, path=" + copy + ", mode=flat\n", "disk");
  test_support::mirvo_run_t r = test_support::run_mirvo(dir.path(), "-q -f rc");
  std::string serial = read_file(dir.file("serial.txt"));
  ASSERT_NE(serial.find("MIRVO done"), std::string::npos) << test_support::tail(r.log);
  EXPECT_EQ(guest_report(serial, "cache-before"), "write back");
  EXPECT_EQ(guest_report(serial, "cache-after"), "write through");
  EXPECT_NE(serial.find("[sda] Write cache: enabled"), std::string::npos);
  EXPECT_NE(serial.find("[sda] Write cache: disabled"), std::string::npos);
  EXPECT_NE(r.log.find("ata0-0: write cache disabled"), std::string::npos);
}

}  // namespace
