// The image factory, the flat image and the concatenated image.

#include "storage/hdimage.h"

#include <gtest/gtest.h>

#include "frame/osdep_disk.h"
#include "platform/devices.h"
#include "storage/hdimage_flat.h"
#include "tests/storage/image_test_support.h"
#include "tests/support/log_capture.h"

using test_support::read_file;
using test_support::scratch_dir_t;
using test_support::write_file;

namespace {

TEST(HdImageFactory, RejectedModesPanicAndGiveNull) {
  image_test::factory();
  test_support::log_capture_t log;
  for (int mode : {HDIMAGE_MODE_EXTERNAL, HDIMAGE_MODE_DLL, HDIMAGE_MODE_Z_UNDOABLE,
                   HDIMAGE_MODE_Z_VOLATILE, HDIMAGE_MODE_VVFAT}) {
    EXPECT_EQ(image_test::make(mode), nullptr) << hdimage_mode_names[mode];
    EXPECT_TRUE(
        log.contains(std::string("unsupported HD mode : '") + hdimage_mode_names[mode] + "'"));
  }
  EXPECT_EQ(image_test::make(13), nullptr);
  EXPECT_TRUE(log.contains("IMG"));
}

TEST(HdImageFactory, PluginEntryPublishesTheFactory) {
  image_test::factory();
  EXPECT_EQ(qx_devices.hdimage_ctl, theHDImageCtl);
  auto img = image_test::make(HDIMAGE_MODE_FLAT);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->cylinders, 0u);
  EXPECT_EQ(img->hd_size, 0u);
}

TEST(FlatImage, ReadsWritesAndReportsGeometryCapability) {
  scratch_dir_t dir;
  std::string path = dir.file("c.img");
  std::string content = image_test::random_bytes(64 * 512, 3);
  write_file(path, content);
  auto img = image_test::make(HDIMAGE_MODE_FLAT);
  ASSERT_GE(img->open(path.c_str()), 0);
  EXPECT_EQ(img->hd_size, content.size());
  EXPECT_EQ(img->get_capabilities(), (u32)IMAGE_CAP_AUTO_GEOMETRY);
  img->cylinders = 1;
  EXPECT_EQ(img->get_capabilities(), 0u);
  EXPECT_EQ(image_test::read_all(img.get(), img->hd_size), content);
  std::string sector(512, 'x');
  ASSERT_EQ(img->_lseeki64(5 * 512, 0), 5 * 512);
  ASSERT_EQ(img->write(sector.data(), 512), 512);
  img->close();
  content.replace(5 * 512, 512, sector);
  EXPECT_EQ(read_file(path), content);
}

TEST(FlatImage, OddSizeOpensAfterThePanicAndMissingFileFails) {
  scratch_dir_t dir;
  write_file(dir.file("odd.img"), std::string(1000, 'a'));
  test_support::log_capture_t log;
  auto img = image_test::make(HDIMAGE_MODE_FLAT);
  ASSERT_GE(img->open(dir.file("odd.img").c_str()), 0);
  EXPECT_EQ(img->hd_size, 1000u);
  EXPECT_TRUE(log.contains("size of disk image must be multiple of 512 bytes"));
  img->close();
  EXPECT_LT(img->open(dir.file("none.img").c_str()), 0);
}

TEST(FlatImage, CreationMakesAFullLengthFileAndRefusesNoSectors) {
  scratch_dir_t dir;
  std::string path = dir.file("new.img");
  EXPECT_EQ(hdimage_create_flat(path.c_str(), 0, 0), -3);
  EXPECT_FALSE(qx_disk_exists(path.c_str()));
  EXPECT_EQ(hdimage_create_flat(path.c_str(), 100, 0), 0);
  EXPECT_EQ(read_file(path), std::string(100 * 512, '\0'));
  EXPECT_EQ(hdimage_create_flat(path.c_str(), 10, 0), -1);
  EXPECT_EQ(read_file(path).size(), 100u * 512);
}

}  // namespace
