// The image factory, the flat image and the concatenated image.

#include "storage/images/hdimage.h"

#include <gtest/gtest.h>

#include "host/osdep_disk.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "storage/images/hdimage_flat.h"
#include "tests/storage/image_test_support.h"
#include "tests/support/log_capture.h"

using test_support::read_file;
using test_support::scratch_dir_t;
using test_support::write_file;

namespace {

// The panic text is built from hdimage_mode_names, so each rejected mode must be reported under
// its own name, and a null image must come back along with the message.
TEST(HdImageFactory, RejectedModesPanicAndGiveNull) {
  image_test::factory();
  test_support::log_capture_t log;
  for (int mode : {HDIMAGE_MODE_EXTERNAL, HDIMAGE_MODE_DLL, HDIMAGE_MODE_Z_UNDOABLE,
                   HDIMAGE_MODE_Z_VOLATILE}) {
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
  // A newly made image has no geometry and no size. The size is filled in by open, and cylinders
  // stays 0 unless the caller sets it.
  EXPECT_EQ(img->cylinders, 0u);
  EXPECT_EQ(img->hd_size, 0u);
}

// A flat image open on a new file of random sectors.
class FlatImageFile : public ::testing::Test {
 protected:
  // Leaves `content` as the expected copy of the file, which the tests patch alongside their
  // writes. A failed ASSERT in here returns from this helper only, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void open_file(unsigned sectors, unsigned seed) {
    path = dir.file("c.img");
    content = image_test::random_bytes(sectors * 512, seed);
    write_file(path, content);
    img = image_test::make(HDIMAGE_MODE_FLAT);
    ASSERT_GE(img->open(path.c_str()), 0);
  }
  // Members are destroyed in reverse order, so the image declared last goes before the scratch
  // directory that holds its file.
  scratch_dir_t dir;
  std::string path, content;
  std::unique_ptr<device_image_t> img;
};

TEST_F(FlatImageFile, ReadsWritesAndReportsGeometryCapability) {
  ASSERT_NO_FATAL_FAILURE(open_file(64, 3));
  EXPECT_EQ(img->hd_size, content.size());
  EXPECT_EQ(img->get_capabilities(), (u32)IMAGE_CAP_AUTO_GEOMETRY);
  // The capability depends on the cylinder count: it is reported while cylinders is 0 and
  // disappears once a geometry has been set.
  img->cylinders = 1;
  EXPECT_EQ(img->get_capabilities(), 0u);
  EXPECT_EQ(image_test::read_all(img.get(), img->hd_size), content);
  std::string sector(512, 'x');
  ASSERT_EQ(img->_lseeki64(5 * 512, 0), 5 * 512);
  ASSERT_EQ(img->write(sector.data(), 512), 512);
  // The host file is compared only after the close, when the image has let go of it.
  img->close();
  content.replace(5 * 512, 512, sector);
  EXPECT_EQ(read_file(path), content);
}

// Transfers go on from where the last seek or transfer left the position, as on the host file.
TEST_F(FlatImageFile, PositionFollowsSeeksAndTransfers) {
  ASSERT_NO_FATAL_FAILURE(open_file(8, 5));
  std::string got(512, '\0');
  ASSERT_EQ(img->read(got.data(), 512), 512);
  EXPECT_EQ(got, content.substr(0, 512));
  // The read moved the position from 0 to 512, so a relative seek of 512 lands on 1024, the start
  // of sector 2.
  EXPECT_EQ(img->_lseeki64(512, HDIMAGE_SEEK_CUR), 2 * 512);
  ASSERT_EQ(img->read(got.data(), 512), 512);
  EXPECT_EQ(got, content.substr(2 * 512, 512));
  std::string sector(512, 'y');
  ASSERT_EQ(img->write(sector.data(), 512), 512);  // sector 3
  // A relative seek of 0 reports the position without moving it. Sector 2 was read and sector 3
  // written, so it stands at 4 * 512 = 2048.
  EXPECT_EQ(img->_lseeki64(0, HDIMAGE_SEEK_CUR), 4 * 512);
  // A refused seek leaves the position.
  EXPECT_EQ(img->_lseeki64(-8 * 512, HDIMAGE_SEEK_CUR), -1);
  // Origin 2 counts from the end: 8 * 512 - 512 = 3584, the start of the last sector. The read
  // that follows therefore ends exactly at the end of the file.
  EXPECT_EQ(img->_lseeki64(-512, 2), 7 * 512);
  ASSERT_EQ(img->read(got.data(), 512), 512);
  EXPECT_EQ(got, content.substr(7 * 512, 512));
  // At the end a read moves nothing.
  EXPECT_EQ(img->read(got.data(), 512), 0);
  ASSERT_EQ(img->_lseeki64(3 * 512, HDIMAGE_SEEK_SET), 3 * 512);
  ASSERT_EQ(img->read(got.data(), 512), 512);
  EXPECT_EQ(got, sector);
  img->close();
  content.replace(3 * 512, 512, sector);
  EXPECT_EQ(read_file(path), content);
}

TEST(FlatImage, OddSizeOpensAfterThePanicAndMissingFileFails) {
  scratch_dir_t dir;
  write_file(dir.file("odd.img"), std::string(1000, 'a'));
  test_support::log_capture_t log;
  auto img = image_test::make(HDIMAGE_MODE_FLAT);
  ASSERT_GE(img->open(dir.file("odd.img").c_str()), 0);
  // The size is kept as found, 1000 bytes, and not rounded to 512 or 1024. The panic is only
  // reported, and open still succeeds.
  EXPECT_EQ(img->hd_size, 1000u);
  EXPECT_TRUE(log.contains("size of disk image must be multiple of 512 bytes"));
  img->close();
  EXPECT_LT(img->open(dir.file("none.img").c_str()), 0);
}

TEST(FlatImage, CreationMakesAFullLengthFileAndRefusesNoSectors) {
  scratch_dir_t dir;
  std::string path = dir.file("new.img");
  // Zero sectors are refused with -3, and the path must not exist afterwards, so the check has to
  // come before the file is created.
  EXPECT_EQ(hdimage_create_flat(path.c_str(), 0, 0), -3);
  EXPECT_FALSE(qx_disk_exists(path.c_str()));
  EXPECT_EQ(hdimage_create_flat(path.c_str(), 100, 0), 0);
  EXPECT_EQ(read_file(path), std::string(100 * 512, '\0'));
  // The path exists by now, so the call returns -1 and leaves the file alone: it keeps its 51200
  // bytes instead of shrinking to 5120.
  EXPECT_EQ(hdimage_create_flat(path.c_str(), 10, 0), -1);
  EXPECT_EQ(read_file(path).size(), 100u * 512);
  // The simulator's creation call is this one.
  qx_init_siminterface();
  std::string other = dir.file("sim.img");
  EXPECT_EQ(SIM->create_disk_image(other.c_str(), 0, 1), -3);
  EXPECT_FALSE(qx_disk_exists(other.c_str()));
  EXPECT_EQ(SIM->create_disk_image(other.c_str(), 3, 1), 0);
  EXPECT_EQ(read_file(other), std::string(3 * 512, '\0'));
}

TEST(ConcatImage, PartsFollowTheFirstNameAndTransfersCrossPartEnds) {
  image_test::factory();
  scratch_dir_t dir;
  const u64 MiB = 1 << 20;
  // Part sizes of 1, 2 and 3 MiB put the parts at 0, 1 and 3 MiB of a 6 MiB disk. Different sizes
  // and seeds make a mixed-up part or offset show in the data.
  std::string a = image_test::random_bytes(MiB, 1), b = image_test::random_bytes(2 * MiB, 2),
              c = image_test::random_bytes(3 * MiB, 3);
  write_file(dir.file("img.a"), a);
  write_file(dir.file("img.b"), b);
  write_file(dir.file("img.c"), c);
  test_support::log_capture_t log;
  auto img = image_test::make(HDIMAGE_MODE_CONCAT);
  // Only the first name is given. The image finds img.b and img.c by stepping the last character,
  // and stops at the first name that is absent.
  ASSERT_EQ(img->open(dir.file("img.a").c_str()), 0);
  auto *cat = static_cast<concat_image_t *>(img.get());
  EXPECT_EQ(cat->part_count, 3);
  EXPECT_EQ(img->hd_size, 6 * MiB);
  // A successful seek returns the offset inside the part, not the disk position: 1 MiB + 512 is
  // byte 512 of part 1. For this reason the later seeks mostly check just for a non-negative
  // result.
  EXPECT_EQ(img->_lseeki64(MiB + 512, 0), 512);
  EXPECT_EQ(cat->cur_part, 1);
  // The disk size itself is already out of range, so the last valid position is 6 MiB - 1.
  EXPECT_EQ(img->_lseeki64(6 * MiB, 0), -1);
  EXPECT_TRUE(log.contains("concat_image_t.lseek to byte"));

  // 1024 bytes from 512 before the end of part 1 take the rest from part 2.
  std::string buf(1024, 'x');
  ASSERT_GE(img->_lseeki64(3 * MiB - 512, 0), 0);
  ASSERT_EQ(img->read(&buf[0], 1024), 1024);
  EXPECT_EQ(buf, b.substr(2 * MiB - 512) + c.substr(0, 512));
  std::string w(2048, 'w');
  // The write starts 1024 bytes before the end of part 0, so its 2048 bytes split evenly between
  // img.a and the start of img.b.
  ASSERT_GE(img->_lseeki64(MiB - 1024, 0), 0);
  ASSERT_EQ(img->write(w.data(), w.size()), 2048);
  // Back to an earlier part, then the disk's last sector.
  ASSERT_EQ(img->_lseeki64(0, 0), 0);
  EXPECT_EQ(cat->cur_part, 0);
  ASSERT_GE(img->_lseeki64(6 * MiB - 512, 0), 0);
  // Only 512 bytes remain, and with no further part to continue in, the read returns that short
  // count instead of an error.
  EXPECT_EQ(img->read(&buf[0], 1024), 512) << "the disk ends there";
  img->close();
  EXPECT_EQ(read_file(dir.file("img.a")), a.substr(0, MiB - 1024) + w.substr(0, 1024));
  EXPECT_EQ(read_file(dir.file("img.b")), w.substr(1024) + b.substr(1024));
}

TEST(ConcatImage, EightPartsAreAllOpened) {
  image_test::factory();
  scratch_dir_t dir;
  // Nine one-sector files are written, each filled with its own digit, but the image takes eight
  // parts at most, so part9 is left out and the disk is 4096 bytes.
  for (char k = '1'; k <= '9'; k++)
    write_file(dir.file(std::string("part") + k), std::string(512, k));
  auto img = image_test::make(HDIMAGE_MODE_CONCAT);
  ASSERT_EQ(img->open(dir.file("part1").c_str()), 0);
  EXPECT_EQ(static_cast<concat_image_t *>(img.get())->part_count, 8);
  EXPECT_EQ(img->hd_size, 8u * 512);
  char buf[512];
  ASSERT_EQ(img->_lseeki64(7 * 512, 0), 0);
  ASSERT_EQ(img->read(buf, 512), 512);
  // Sector 7 must hold the digit of the eighth file, which shows that the last part was opened and
  // not merely counted.
  EXPECT_EQ(buf[0], '8');
  EXPECT_LT(image_test::make(HDIMAGE_MODE_CONCAT)->open(dir.file("none").c_str()), 0);
}

}  // namespace
