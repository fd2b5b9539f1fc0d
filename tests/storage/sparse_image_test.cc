// The sparse image: its page layout, its parent chain and its header checks.

#include "storage/images/hdimage_sparse.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/storage/image_test_support.h"
#include "tests/support/log_capture.h"

using test_support::read_file;
using test_support::scratch_dir_t;
using test_support::write_file;

namespace {

// The page size handed to the image builder in these tests; 16 such pages make the 1 MiB test
// disk.
constexpr u32 kPage = 65536;

// Supplies a flat disk of 16 pages whose page 3 is all zeros, so the sparse file built from it has
// 15 data pages and one absent entry. Tests write that file under names of their choice, because
// the name decides whether a parent is looked for.
class SparseImage : public ::testing::Test {
 protected:
  void SetUp() override {
    image_test::factory();
    disk = image_test::random_bytes(16 * kPage, 21);
    // Page 3 is never written: the file does not hold it.
    disk.replace(3 * kPage, kPage, std::string(kPage, '\0'));
  }
  // Expects success as 0, where the VMware images in this suite's sibling tests return 1. A failed
  // open is only recorded with EXPECT, so the caller still gets the image object and goes on.
  std::unique_ptr<device_image_t> open(const std::string &path) {
    auto img = image_test::make(HDIMAGE_MODE_SPARSE);
    EXPECT_EQ(img->open(path.c_str()), 0) << path;
    return img;
  }
  scratch_dir_t dir;
  std::string disk;
};

TEST_F(SparseImage, LayoutAndSizeByVersion) {
  std::string f = image_test::sparse_from_flat(disk, kPage, 2);
  write_file(dir.file("v2"), f);
  auto img = open(dir.file("v2"));
  auto *sp = static_cast<sparse_image_t *>(img.get());
  // The 256-byte header and the table of 16 four-byte entries take 320 bytes, yet page data starts
  // on a page boundary, at 65536.
  EXPECT_EQ(sp->data_start, 65536u) << "256 + 64 rounds up to one page";
  EXPECT_EQ(sp->total_size, 16 * (s64)kPage);
  EXPECT_EQ(img->hd_size, disk.size());
  EXPECT_EQ(img->get_capabilities(), (u32)IMAGE_CAP_AUTO_GEOMETRY);
  // Here a successful seek returns 0, not the new position. The end of the disk itself is a valid
  // place to seek to; one sector further is refused.
  EXPECT_EQ(img->_lseeki64(16 * kPage, 0), 0);
  EXPECT_EQ(img->_lseeki64(16 * kPage + 512, 0), -1);
  img->close();
  image_test::put32(f, 4, 1);
  write_file(dir.file("v1"), f);
  // Only the version word at offset 4 differs from the file above, so the size field is still
  // filled in but must not be believed.
  EXPECT_EQ(open(dir.file("v1"))->hd_size, 0u) << "a version 1 file cannot tell its size";
}

TEST_F(SparseImage, AbsentPagesComeFromTheParentOrAreZeros) {
  // The parent has its own random bytes, including in page 3, so a child that returned zeros there
  // would be caught.
  std::string parent_disk = image_test::random_bytes(16 * kPage, 22);
  write_file(dir.file("disk0"), image_test::sparse_from_flat(parent_disk, kPage));
  write_file(dir.file("disk1"), image_test::sparse_from_flat(disk, kPage));
  std::filesystem::create_directory(dir.file("disk/"));  // '0' - 1 is '/', not a digit
  std::string page(kPage, 'x');

  // Nothing here passes a parent in: opening disk1 has to find disk0 by itself, from the last
  // digit of the name.
  auto child = open(dir.file("disk1"));
  ASSERT_EQ(child->_lseeki64(3 * kPage, 0), 0);
  ASSERT_EQ(child->read(&page[0], kPage), kPage);
  EXPECT_TRUE(page == parent_disk.substr(3 * kPage, kPage));
  // A 512-byte write into the absent page: one new page, the rest of it the parent's.
  size_t before = read_file(dir.file("disk1")).size();
  std::string w(512, 'w');
  ASSERT_EQ(child->_lseeki64(3 * kPage + 1024, 0), 0);
  ASSERT_EQ(child->write(w.data(), 512), 512);
  child->close();
  std::string f = read_file(dir.file("disk1"));
  // The file held one page of header and table plus 15 data pages, 16 in all; the small write must
  // make it exactly 17 pages, since the whole page is copied from the parent around the 512 new
  // bytes.
  ASSERT_EQ(f.size(), before + kPage);
  std::string expected = parent_disk.substr(3 * kPage, kPage);
  expected.replace(1024, 512, w);
  EXPECT_TRUE(f.substr(before) == expected);
  // Table entries count pages from the start of the data, not of the file. The new page is the
  // 17th in the file, so entry 3 must hold (16 * 65536 - 65536) / 65536 = 15.
  EXPECT_EQ(image_test::get32(f, 256 + 3 * 4), (u32)((before - kPage) / kPage));

  // Stepping the digit down from disk0 would give the name of the directory made above, which
  // exists; the parent must stay null all the same.
  auto root = open(dir.file("disk0"));
  EXPECT_EQ(static_cast<sparse_image_t *>(root.get())->parent, nullptr);
  root->close();
  // Without a parent the other bytes of a new page are zeros.
  write_file(dir.file("solo"), image_test::sparse_from_flat(disk, kPage));
  auto solo = open(dir.file("solo"));
  ASSERT_EQ(solo->_lseeki64(3 * kPage, 0), 0);
  ASSERT_EQ(solo->read(&page[0], kPage), kPage);
  EXPECT_TRUE(page == std::string(kPage, '\0'));
  ASSERT_EQ(solo->_lseeki64(3 * kPage + 1024, 0), 0);
  ASSERT_EQ(solo->write(w.data(), 512), 512);
  // Read back through the image that is still open, so the table in memory must already know the
  // new page.
  ASSERT_EQ(solo->_lseeki64(3 * kPage, 0), 0);
  ASSERT_EQ(solo->read(&page[0], kPage), kPage);
  expected = std::string(kPage, '\0');
  expected.replace(1024, 512, w);
  EXPECT_TRUE(page == expected);
}

TEST_F(SparseImage, InconsistentHeadersAreRefused) {
  const std::string good = image_test::sparse_from_flat(disk, kPage);
  std::string path = dir.file("bad.img");
  // Each case damages one part of a good image. The offsets are 4 for the version, 8 for the page
  // size, 12 for the page count, 16 for the 64-bit disk size and 256 for the page table.
  image_test::expect_refused(
      HDIMAGE_MODE_SPARSE, path, good,
      {
          {"magic", [](std::string &f) { f[0] = 0; }, "failed header magic check"},
          {"version", [](std::string &f) { image_test::put32(f, 4, 3); },
           "unknown version in header"},
          {"page size 0", [](std::string &f) { image_test::put32(f, 8, 0); }, "page size is 0"},
          {"page size", [](std::string &f) { image_test::put32(f, 8, 3000); },
           "failed block size header check"},
          {"page count", [](std::string &f) { image_test::put32(f, 12, 0x7FFFFFFF); },
           "page count: the page table reaches past the end of the file"},
          {"disk size", [](std::string &f) { image_test::put64(f, 16, 1ull << 40); },
           "disk size is larger than page count x page size"},
          {"page table entry", [](std::string &f) { image_test::put32(f, 256 + 4, 1000); },
           "page table entry 1 points past the end of the file"},
          {"two pages mapped to one",
           [](std::string &f) {
             // Entry 5 takes the value of entry 9, so two disk pages would share storage and a
             // write to one would change the other. The entries are checked in order, so 9 is the
             // one reported.
             image_test::put32(f, 256 + 4 * 5, image_test::get32(f, 256 + 4 * 9));
           },
           "page table entry 9 maps the same page (6) as entry 5"},
          {"truncated header", [](std::string &f) { f.resize(100); },
           "could not read entire header"},
          {"truncated pages", [](std::string &f) { f.resize(f.size() - kPage); },
           "points past the end of the file"},
      },
      "error with sparse disk image " + path + " - ");
  // A parent of another shape.
  write_file(dir.file("p0"), image_test::sparse_from_flat(disk.substr(0, 8 * kPage), kPage));
  // p1 is a sound image of 16 pages, but its name leads to p0 with only 8, so the refusal comes
  // from comparing the two and not from the child's own header.
  write_file(dir.file("p1"), good);
  test_support::log_capture_t log;
  EXPECT_LT(image_test::make(HDIMAGE_MODE_SPARSE)->open(dir.file("p1").c_str()), 0);
  EXPECT_TRUE(log.contains("child drive image does not have same page count/page size"));
}

}  // namespace
