// One FAT file system, made by mkfs.fat and filled by mtools, stored in every image format: read
// through the factory, every sector gives the flat image's bytes; written through an empty image
// of the format, it reads back the same after the image is opened again.

#include <gtest/gtest.h>

#include "storage/images/hdimage_redolog.h"
#include "tests/storage/image_test_support.h"

using test_support::read_file;
using test_support::scratch_dir_t;
using test_support::write_file;

namespace {

// `flat` holds the reference bytes that every format is compared with. The helpers open a new
// image object each time, so a comparison after a write sees what the image files kept and not the
// state of an earlier object.
class ImageFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    image_test::factory();
    flat_path = image_test::make_fat_image(dir, "fat.img");
    // Skipping in SetUp also keeps the test body from running, so no test works on an empty
    // `flat`.
    if (flat_path.empty()) GTEST_SKIP() << "mkfs.fat or mcopy is not installed";
    flat = read_file(flat_path);
    // The tests cut the disk at fixed 1 MiB and 3 MiB offsets, which relies on a size of exactly 4
    // MiB.
    ASSERT_EQ(flat.size(), 4u << 20);
  }

  // Opens `path` as `mode` and reads the whole disk.
  void expect_reads_flat(int mode, const std::string &path, const char *journal = nullptr) {
    auto img = image_test::make(mode, journal);
    ASSERT_NE(img, nullptr);
    ASSERT_GE(img->open(path.c_str()), 0) << hdimage_mode_names[mode];
    EXPECT_EQ(img->hd_size, flat.size()) << hdimage_mode_names[mode];
    // The strings are compared inside EXPECT_TRUE so that a mismatch does not print two 4 MiB
    // values, as EXPECT_EQ would.
    EXPECT_TRUE(image_test::read_all(img.get(), flat.size()) == flat) << hdimage_mode_names[mode];
    img->close();
  }

  // Writes the whole disk through an image, in runs of 9 sectors.
  void write_flat(device_image_t *img) {
    // Runs of 9 sectors do not line up with power-of-two pages or grains, so some writes cross
    // their boundaries. The disk has 8192 sectors: 910 full runs cover 8190, and the last run is
    // cut to the remaining 2.
    for (u64 pos = 0; pos < flat.size(); pos += 9 * 512) {
      u64 n = flat.size() - pos < 9 * 512 ? flat.size() - pos : 9 * 512;
      ASSERT_GE(img->_lseeki64((s64)pos, 0), 0) << pos;
      ASSERT_EQ(img->write(&flat[pos], n), (s64)n) << pos;
    }
  }

  // The image at `path` must already exist with the full disk size. Closing it before the
  // comparison matters, as the data is then read through a second object.
  void expect_written_reads_back(int mode, const std::string &path) {
    auto img = image_test::make(mode);
    ASSERT_GE(img->open(path.c_str()), 0) << hdimage_mode_names[mode];
    write_flat(img.get());
    img->close();
    expect_reads_flat(mode, path);
  }

  scratch_dir_t dir;
  std::string flat_path;
  std::string flat;
};

TEST_F(ImageFormats, FlatAndConcat) {
  expect_reads_flat(HDIMAGE_MODE_FLAT, flat_path);
  write_file(dir.file("disk.a"), flat.substr(0, 1 << 20));
  write_file(dir.file("disk.b"), flat.substr(1 << 20, 2 << 20));
  write_file(dir.file("disk.c"), flat.substr(3 << 20));
  expect_reads_flat(HDIMAGE_MODE_CONCAT, dir.file("disk.a"));
  // The parts are overwritten with zeros at the same 1, 2 and 1 MiB sizes, so the file system's
  // bytes can only come back if the writes reached the right parts.
  std::string zeros(flat.size(), '\0');
  write_file(dir.file("disk.a"), zeros.substr(0, 1 << 20));
  write_file(dir.file("disk.b"), zeros.substr(0, 2 << 20));
  write_file(dir.file("disk.c"), zeros.substr(0, 1 << 20));
  expect_written_reads_back(HDIMAGE_MODE_CONCAT, dir.file("disk.a"));
}

TEST_F(ImageFormats, GrowingUndoableVolatile) {
  std::string growing = dir.file("g.img");
  {
    // The inner block destroys this journal object before the factory opens the same file as a
    // growing image.
    redolog_t j;
    ASSERT_EQ(j.create(growing.c_str(), REDOLOG_SUBTYPE_GROWING, flat.size()), 0);
  }
  expect_written_reads_back(HDIMAGE_MODE_GROWING, growing);

  // Over a base of zeros, every sector comes from the journal.
  std::string base = dir.file("zero.img");
  write_file(base, std::string(flat.size(), '\0'));
  expect_written_reads_back(HDIMAGE_MODE_UNDOABLE, base);
  // Although the whole disk was written, the base must still be all zeros, because an undoable
  // image keeps guest writes in its journal.
  EXPECT_EQ(read_file(base), std::string(flat.size(), '\0'));
  // Nothing is written through this image, so its separately named journal holds no sectors and
  // the reads fall through to the base.
  expect_reads_flat(HDIMAGE_MODE_UNDOABLE, flat_path, dir.file("fat.journal").c_str());

  auto vol = image_test::make(HDIMAGE_MODE_VOLATILE);
  ASSERT_EQ(vol->open(base.c_str()), 0);
  write_flat(vol.get());
  // Volatile writes do not outlast the close, so they are read back through the same open image
  // instead of with expect_written_reads_back.
  EXPECT_TRUE(image_test::read_all(vol.get(), flat.size()) == flat);
  vol->close();
  expect_reads_flat(HDIMAGE_MODE_VOLATILE, flat_path);
}

TEST_F(ImageFormats, Sparse) {
  write_file(dir.file("s.img"), image_test::sparse_from_flat(flat, 65536));
  expect_reads_flat(HDIMAGE_MODE_SPARSE, dir.file("s.img"));
  // A chain: the parent holds the even pages, the child the odd ones.
  auto even = [](u32 p) { return p % 2 == 0; };
  auto odd = [](u32 p) { return p % 2 == 1; };
  // The predicate picks which of the 64 pages of 65536 bytes each file stores. Opening disk1 alone
  // must reach disk0 for the even pages, or half of the disk would differ.
  write_file(dir.file("disk0"), image_test::sparse_from_flat(flat, 65536, 2, even));
  write_file(dir.file("disk1"), image_test::sparse_from_flat(flat, 65536, 2, odd));
  expect_reads_flat(HDIMAGE_MODE_SPARSE, dir.file("disk1"));

  std::string empty = image_test::sparse_from_flat(std::string(flat.size(), '\0'), 16384);
  write_file(dir.file("e.img"), empty);
  expect_written_reads_back(HDIMAGE_MODE_SPARSE, dir.file("e.img"));
}

TEST_F(ImageFormats, VMware3) {
  // The disk is split over two files, and only the first is opened. The second must be found
  // through its -02 name, or the later part of the disk could not be read.
  auto files = image_test::vmware3_from_flat(flat, 8, 2);
  write_file(dir.file("disk.dsk"), files[0]);
  write_file(dir.file("disk-02.dsk"), files[1]);
  expect_reads_flat(HDIMAGE_MODE_VMWARE3, dir.file("disk.dsk"));

  auto empty = image_test::vmware3_from_flat(std::string(flat.size(), '\0'), 16, 2);
  write_file(dir.file("e.dsk"), empty[0]);
  write_file(dir.file("e-02.dsk"), empty[1]);
  expect_written_reads_back(HDIMAGE_MODE_VMWARE3, dir.file("e.dsk"));
}

TEST_F(ImageFormats, VMware4) {
  u64 sectors = flat.size() / 512;
  // The image that is read and the one that is written use different layout arguments, so the
  // table lookup is exercised with more than one shape.
  write_file(dir.file("d.vmdk"), image_test::vmware4_from_flat(flat, sectors, 128, 16));
  expect_reads_flat(HDIMAGE_MODE_VMWARE4, dir.file("d.vmdk"));
  std::string zeros(flat.size(), '\0');
  write_file(dir.file("e.vmdk"), image_test::vmware4_from_flat(zeros, sectors, 16, 512));
  expect_written_reads_back(HDIMAGE_MODE_VMWARE4, dir.file("e.vmdk"));
}

}  // namespace
