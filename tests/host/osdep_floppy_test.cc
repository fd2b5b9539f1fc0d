// The host layer of the floppy controller: which paths name a host floppy drive, and what a
// drive without a floppy medium reports.
#include "host/osdep_floppy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/scratch_files.h"

namespace {

TEST(OsdepFloppy, DriveLettersAndBlockDevicesAreHostDrives) {
  char device[64];
  ASSERT_TRUE(qx_floppy_host_drive("A:", device, sizeof(device)));
  EXPECT_STREQ(device, "/dev/fd0");
  ASSERT_TRUE(qx_floppy_host_drive("b:", device, sizeof(device)));
  EXPECT_STREQ(device, "/dev/fd1");
  test_support::scratch_dir_t dir;
  test_support::write_file(dir.file("a.img"), std::string(512, '\0'));
  EXPECT_FALSE(qx_floppy_host_drive(dir.file("a.img").c_str(), device, sizeof(device)));
  EXPECT_FALSE(qx_floppy_host_drive("A:x", device, sizeof(device)));
  EXPECT_FALSE(qx_floppy_host_drive("/dev/null", device, sizeof(device)));  // not a block device
}

// A block device that is no floppy drive has no floppy geometry.
TEST(OsdepFloppy, BlockDeviceWithoutFloppyGeometry) {
  const char *loop = "/dev/loop0";
  struct stat st;
  if (stat(loop, &st) != 0 || !S_ISBLK(st.st_mode) || !qx_floppy_drive_opens(loop)) {
    GTEST_SKIP() << "no block device " << loop << " to open";
  }
  char device[64];
  ASSERT_TRUE(qx_floppy_host_drive(loop, device, sizeof(device)));
  EXPECT_STREQ(device, loop);
  u32 cylinders = 0, heads = 0, sectors = 0;
  EXPECT_FALSE(qx_floppy_drive_geometry(loop, &cylinders, &heads, &sectors));
}

}  // namespace
