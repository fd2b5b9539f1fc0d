// The VMware 3 and VMware 4 images: geometry, grain caching and allocation, chain files, and
// their header checks.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "storage/images/vmware3.h"
#include "storage/images/vmware4.h"
#include "tests/storage/image_test_support.h"
#include "tests/support/log_capture.h"

using image_test::expect_refused;
using image_test::get32;
using image_test::put32;
using image_test::put64;
using test_support::read_file;
using test_support::scratch_dir_t;
using test_support::write_file;

namespace {

// Index 0 is the base name itself, and index i carries the number i + 1 in two digits, so index 2
// gives "-03". Without a dot the number goes at the end.
TEST(VMware3ChainNames, NumberGoesBeforeTheLastDot) {
  struct {
    const char *base;
    u32 index;
    const char *name;
  } cases[] = {{"disk.dsk", 0, "disk.dsk"},
               {"disk.dsk", 1, "disk-02.dsk"},
               {"disk.dsk", 2, "disk-03.dsk"},
               {"/vm.d/disk", 1, "/vm-02.d/disk"},
               {"disk", 1, "disk-02"}};
  for (auto &c : cases) {
    // The name comes back in an array the caller owns, to be released with delete[].
    char *name = vmware3_image_t::generate_cow_name(c.base, c.index);
    EXPECT_STREQ(name, c.name);
    delete[] name;
  }
}

// Supplies a 3 MiB disk split over a chain of three files, 1 MiB each, with grains of 8 sectors (4
// KiB). Offset 0x101000 is the second grain of the middle file and has no place in it.
class VMware3Image : public ::testing::Test {
 protected:
  void SetUp() override {
    image_test::factory();
    disk = image_test::random_bytes(3 << 20, 31);
    disk.replace(0x101000, 0x1000, std::string(0x1000, '\0'));  // a grain never written
    auto files = image_test::vmware3_from_flat(disk, 8, 3);
    write_file(dir.file("disk.dsk"), files[0]);
    write_file(dir.file("disk-02.dsk"), files[1]);
    write_file(dir.file("disk-03.dsk"), files[2]);
  }
  scratch_dir_t dir;
  std::string disk;
};

TEST_F(VMware3Image, GeometryChainAndGrainCache) {
  auto img = image_test::make(HDIMAGE_MODE_VMWARE3);
  // A value that opening must replace with the one from the image.
  img->cylinders = 1000;
  ASSERT_EQ(img->open(dir.file("disk.dsk").c_str()), 1);
  EXPECT_EQ(img->get_capabilities(), (u32)IMAGE_CAP_GEOMETRY);
  EXPECT_EQ(img->cylinders, 8u);
  EXPECT_EQ(img->heads, 16u);
  EXPECT_EQ(img->sectors, 63u);
  // The size is the disk's own 3145728 bytes, not the product of the geometry: 8 * 16 * 63 sectors
  // would be 4128768 bytes.
  EXPECT_EQ(img->hd_size, disk.size());
  auto *vm = static_cast<vmware3_image_t *>(img.get());

  // The middle file serves the middle of the disk; a read spans two grains.
  std::string buf(1024, 'x');
  // 0x180000 is 1.5 MiB, inside the second file, and a multiple of the 0x1000-byte grain, so the
  // 1024 bytes take one sector from each side of a grain boundary. Unlike the sparse image, a seek
  // returns the new position.
  ASSERT_EQ(img->_lseeki64(0x180000 - 512, 0), 0x180000 - 512);
  ASSERT_EQ(img->read(&buf[0], 1024), 1024);
  EXPECT_TRUE(buf == disk.substr(0x180000 - 512, 1024));
  EXPECT_EQ(vm->current, &vm->chain[1]);
  // Whence 2 counts from the end of the disk, so the result is 3145728 - 512 = 3145216.
  EXPECT_EQ(img->_lseeki64(-512, 2), (s64)disk.size() - 512) << "from the disk's sector count";

  // The never-written grain reads as zeros and takes no room until it is written back.
  std::string file2 = read_file(dir.file("disk-02.dsk"));
  ASSERT_EQ(img->_lseeki64(0x101000, 0), 0x101000);
  ASSERT_EQ(img->read(&buf[0], 512), 512);
  EXPECT_TRUE(buf.substr(0, 512) == std::string(512, '\0'));
  std::string w(512, 'w');
  ASSERT_EQ(img->_lseeki64(0x101200, 0), 0x101200);
  ASSERT_EQ(img->write(w.data(), 512), 512);
  EXPECT_TRUE(read_file(dir.file("disk-02.dsk")) == file2) << "cached, not yet written";
  // A write that ends at the grain's end writes it back at once, at the next free sector.
  ASSERT_EQ(img->_lseeki64(0x102000 - 512, 0), 0x102000 - 512);
  // This sector ends at 0x102000, where the grain ends too, which is what triggers the write-back.
  // The file is examined next without closing the image, so a write-back left until close would
  // fail the test.
  ASSERT_EQ(img->write(w.data(), 512), 512);
  std::string after = read_file(dir.file("disk-02.dsk"));
  // Offset 28 of the header holds the next free sector. The grain must land there, and the field
  // must then move on by the 8 sectors it took, or the next new grain would overwrite this one.
  u32 free_sector = get32(file2, 28);
  ASSERT_EQ(after.size(), (size_t)free_sector * 512 + 0x1000);
  EXPECT_EQ(get32(after, 28), free_sector + 8);
  std::string grain = std::string(0x1000, '\0');
  // The offsets are relative to the grain: 0x101200 - 0x101000 = 0x200 for the first write, and
  // 0x1000 - 512 for the second. The bytes between them must be zeros.
  grain.replace(0x200, 512, w);
  grain.replace(0x1000 - 512, 512, w);
  EXPECT_TRUE(after.substr((size_t)free_sector * 512) == grain);
  img->close();

  disk.replace(0x101000, 0x1000, grain);
  // A second image object has no cached grain, so what it reads must come from the three files.
  auto again = image_test::make(HDIMAGE_MODE_VMWARE3);
  ASSERT_EQ(again->open(dir.file("disk.dsk").c_str()), 1);
  EXPECT_TRUE(image_test::read_all(again.get(), disk.size()) == disk);
  // Seeking to the very end is allowed; it is the read there that fails, as no file of the chain
  // covers that offset.
  EXPECT_EQ(again->_lseeki64((s64)disk.size(), 0), (s64)disk.size());
  EXPECT_LT(again->read(&buf[0], 512), 0) << "no file past the chain's end";
}

TEST_F(VMware3Image, InconsistentHeadersAreRefused) {
  std::string path = dir.file("disk.dsk");
  std::string good = read_file(path);
  // The first-level table starts at byte 2048 and its entries are sector numbers, so get32(f,
  // 2048) * 512 is the byte offset of the first second-level table. Entries there take 4 bytes,
  // which makes + 8 the place of grain 2 and + 12 that of grain 3.
  expect_refused(
      HDIMAGE_MODE_VMWARE3, path, good,
      {
          {"magic", [](std::string &f) { f[0] = 'X'; }, "invalid vmware3 COW Disk image"},
          {"version", [](std::string &f) { put32(f, 4, 4); }, "invalid vmware3 COW Disk image"},
          {"grain size 0", [](std::string &f) { put32(f, 16, 0); }, "grain size"},
          {"grain size", [](std::string &f) { put32(f, 16, 3); }, "grain size"},
          {"first-level table", [](std::string &f) { put32(f, 20, 100000); },
           "first-level table points past the end of the file"},
          {"first-level entries", [](std::string &f) { put32(f, 24, 0); },
           "first-level table smaller than the disk stretch"},
          {"second-level table", [](std::string &f) { put32(f, 2048, 0x7FFFFFF); },
           "first-level entry 0 points past the end of the file"},
          {"grain", [](std::string &f) { put32(f, get32(f, 2048) * 512 + 8, 0x7FFFFFF); },
           "grain 2 of table 0 points past the end of the file"},
          {"next free sector", [](std::string &f) { put32(f, 28, 5); },
           "next free sector lies inside used space"},
          // Table entries that point at the file's own header and tables, or at another grain.
          {"grain on the header", [](std::string &f) { put32(f, get32(f, 2048) * 512 + 8, 2); },
           "grain 2 of table 0 overlaps the header"},
          {"grain on its table",
           [](std::string &f) { put32(f, get32(f, 2048) * 512 + 12, get32(f, 2048)); },
           "grain 3 of table 0 overlaps a second-level table"},
          {"two grains in one place",
           [](std::string &f) {
             // Entry 4 is given the place of entry 5. The expected text leaves the grain's number
             // out and asks only that the overlap inside table 0 is found.
             u32 table = get32(f, 2048) * 512;
             put32(f, table + 16, get32(f, table + 20));
           },
           "of table 0 overlaps a grain"},
          {"truncated", [](std::string &f) { f.resize(1000); },
           "unable to read vmware3 COW Disk header"},
      },
      "'" + path + "'");
  // The first file is made good again, so the missing third file is the one reason left for the
  // open to fail: a chain is refused as a whole, not opened up to the gap.
  write_file(path, good);
  std::remove(dir.file("disk-03.dsk").c_str());
  test_support::log_capture_t log;
  EXPECT_LT(image_test::make(HDIMAGE_MODE_VMWARE3)->open(path.c_str()), 0);
  EXPECT_TRUE(log.contains("unable to open vmware3 COW Disk file '" + dir.file("disk-03.dsk")));
}

// Holds no disk of its own, since the tests need images of different sizes, grain sizes and table
// lengths.
class VMware4Image : public ::testing::Test {
 protected:
  void SetUp() override { image_test::factory(); }
  scratch_dir_t dir;
};

TEST_F(VMware4Image, GeometryAndNewGrains) {
  // 1 GiB, nothing written: grains of 64 KiB, 512 entries per table.
  std::string path = dir.file("big.vmdk");
  // The arguments are 2097152 sectors in all, 128 sectors per grain and 512 entries per grain
  // table. One table thus covers 32 MiB, and both grains used below belong to the first one.
  std::string f = image_test::vmware4_from_flat("", 2097152, 128, 512);
  write_file(path, f);
  auto img = image_test::make(HDIMAGE_MODE_VMWARE4);
  ASSERT_EQ(img->open(path.c_str()), 1);
  EXPECT_EQ(img->get_capabilities(), (u32)IMAGE_CAP_GEOMETRY);
  EXPECT_EQ(img->hd_size, 1073741824u);
  // 2097152 sectors divided by 16 * 63 is 2080.5, rounded down to whole cylinders. The disk size
  // above still counts the sectors left over.
  EXPECT_EQ(img->cylinders, 2080u);
  EXPECT_EQ(img->heads, 16u);
  EXPECT_EQ(img->sectors, 63u);

  // Reading a grain with no place yet returns zeros and appends a zero grain, recorded in both
  // grain tables; a read spanning two grains gets the end of one and the start of the next.
  std::string buf(1024, 'x');
  // The read covers bytes 65024 to 66047, the last sector of grain 0 and the first of grain 1, so
  // it gives a place to both.
  ASSERT_EQ(img->_lseeki64(65536 - 512, 0), 65536 - 512);
  ASSERT_EQ(img->read(&buf[0], 1024), 1024);
  EXPECT_TRUE(buf == std::string(1024, '\0'));
  std::string w(512, 'w');
  ASSERT_EQ(img->_lseeki64(65536 + 512, 0), 65536 + 512);
  ASSERT_EQ(img->write(w.data(), 512), 512);
  // The write above does not reach the end of its grain; closing the image puts it in the file
  // before the file is read.
  img->close();
  std::string after = read_file(path);
  ASSERT_EQ(after.size(), f.size() + 2 * 65536);
  // The two grain directories lie at sectors 1 and 2, and their first entries are the sector
  // numbers of a grain table and of its copy.
  u32 table = get32(after, 512), copy = get32(after, 1024);
  // Grain 0 was touched first and takes the old end of the file; grain 1 follows 128 sectors
  // later. The table and its copy must agree on both.
  EXPECT_EQ(get32(after, table * 512), f.size() / 512);
  EXPECT_EQ(get32(after, copy * 512), f.size() / 512);
  EXPECT_EQ(get32(after, table * 512 + 4), f.size() / 512 + 128);
  EXPECT_EQ(get32(after, copy * 512 + 4), f.size() / 512 + 128);
  EXPECT_TRUE(after.substr(f.size() + 65536 + 512, 512) == w);

  // A first-directory entry of 0 falls back to the second directory.
  put32(after, 512, 0);
  write_file(path, after);
  // The same object is opened again after its close, so the changed directory has to be read
  // afresh from the file.
  ASSERT_EQ(img->open(path.c_str()), 1);
  ASSERT_EQ(img->_lseeki64(65536 + 512, 0), 65536 + 512);
  ASSERT_EQ(img->read(&buf[0], 512), 512);
  EXPECT_TRUE(buf.substr(0, 512) == w);
  img->close();
}

// Shows that a cached grain which cannot be saved makes the next access fail instead of being
// dropped silently.
TEST_F(VMware4Image, FailedWriteBackIsAnError) {
  std::string path = dir.file("d.vmdk");
  write_file(path,
             image_test::vmware4_from_flat(image_test::random_bytes(1 << 20, 4), 2048, 16, 512));
  auto img = image_test::make(HDIMAGE_MODE_VMWARE4);
  ASSERT_EQ(img->open(path.c_str()), 1);
  std::string w(512, 'w');
  ASSERT_EQ(img->_lseeki64(0, 0), 0);
  // One sector of a 16-sector grain: the write succeeds because it goes only to the cache, and the
  // grain now waits to be written back.
  ASSERT_EQ(img->write(w.data(), 512), 512);
  // The file becomes read-only under the image: writing the grain back must fail.
  auto *vm = static_cast<vmware4_image_t *>(img.get());
  int ro = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(ro, 0);
  // The image keeps using the same descriptor number, which now refers to a read-only opening of
  // the file. Changing the file's permissions would not do, as they are not checked again for a
  // descriptor already open.
  ASSERT_EQ(dup2(ro, vm->fd), vm->fd);
  ::close(ro);
  test_support::log_capture_t log;
  // Sector 16 starts the next grain. The seek still succeeds; the cached grain has to leave only
  // when data of another grain is asked for.
  ASSERT_EQ(img->_lseeki64(16 * 512, 0), 16 * 512);
  EXPECT_EQ(img->write(w.data(), 512), -1);
  // The read fails as well, which shows that the failed write did not discard the unsaved grain or
  // mark it as written.
  EXPECT_EQ(img->read(&w[0], 512), -1);
  // The read fails for the write it had to make first: the log says which, and why.
  EXPECT_TRUE(log.contains("vmware4 disk image '" + path +
                           "': the cached grain could not be written: Bad file descriptor"))
      << log.text();
  img->close();
}

TEST_F(VMware4Image, InconsistentHeadersAreRefused) {
  std::string path = dir.file("d.vmdk");
  // With 64 entries of 16 sectors, one table covers 1024 sectors, so this 2048-sector disk needs
  // two tables. The case that points a grain at a table relies on that: it takes the second
  // table's sector from offset 516.
  std::string good =
      image_test::vmware4_from_flat(image_test::random_bytes(1 << 20, 4), 2048, 16, 64);
  // Directory entries start at byte 512, so get32(f, 512) * 512 is the first grain table, with
  // 4-byte entries. The case past the file starts a grain 8 sectors before the end: its start is
  // inside, but 8 of its 16 sectors are not, so checking the start alone would miss it.
  expect_refused(
      HDIMAGE_MODE_VMWARE4, path, good,
      {
          {"magic", [](std::string &f) { f[0] = 'X'; }, "invalid vmware4 virtual disk image"},
          {"version", [](std::string &f) { put32(f, 4, 2); }, "invalid vmware4 virtual disk image"},
          {"grain size 0", [](std::string &f) { put64(f, 20, 0); }, "tlb_size_sectors is 0"},
          {"grain size", [](std::string &f) { put64(f, 20, 1ull << 40); },
           "tlb_size_sectors is too large"},
          {"grain beyond the disk", [](std::string &f) { put64(f, 20, 0x7FFFFF); },
           "tlb_size_sectors is larger than the disk"},
          {"table size 0", [](std::string &f) { put32(f, 44, 0); }, "slb_count is 0"},
          {"total sectors", [](std::string &f) { put64(f, 12, ~0ull); }, "total_sectors overflows"},
          {"directory", [](std::string &f) { put64(f, 48, 1ull << 40); },
           "flb_offset_sectors points past the end of the file"},
          {"directory copy", [](std::string &f) { put64(f, 56, 100000); },
           "flb_copy_offset_sectors points past the end of the file"},
          {"directory entry", [](std::string &f) { put32(f, 512, 0x7FFFFFFF); },
           "grain directory entry points past the end of the file"},
          // Grain table entries that point at the image's own metadata or past the file.
          {"grain on the directory", [](std::string &f) { put32(f, get32(f, 512) * 512 + 8, 1); },
           "entry 2 overlaps a grain directory"},
          {"grain on a table",
           [](std::string &f) { put32(f, get32(f, 512) * 512 + 4, get32(f, 516)); },
           "entry 1 overlaps a grain table"},
          {"two grains in one place",
           [](std::string &f) {
             // Entry 3 is given the place of entry 0, so two grains of the disk would share the
             // same sectors.
             put32(f, get32(f, 512) * 512 + 12, get32(f, get32(f, 512) * 512));
           },
           "overlaps a grain"},
          {"grain past the file",
           [](std::string &f) { put32(f, get32(f, 512) * 512 + 4, (u32)(f.size() / 512) - 8); },
           "entry 1 points past the end of the file"},
          {"truncated", [](std::string &f) { f.resize(40); },
           "unable to read vmware4 virtual disk header"},
      },
      "'" + path + "'");
}

}  // namespace
