// The journal file and the growing, undoable and volatile images built on it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "host/osdep_disk.h"
#include "storage/images/hdimage_journal.h"
#include "storage/images/hdimage_redolog.h"
#include "tests/storage/image_test_support.h"
#include "tests/support/log_capture.h"

using test_support::read_file;
using test_support::scratch_dir_t;
using test_support::write_file;

namespace {

// Held as u64 so that products of it are computed in 64 bits: 10240 * kMiB is 10737418240, which a
// 32-bit type cannot hold.
constexpr u64 kMiB = 1024 * 1024;

// Copies four bytes in host order, so the result is the little-endian value only on a
// little-endian host. The copy also avoids an unaligned read, as `at` may be any offset. Nothing
// checks the range: the caller makes sure that at + 4 lies within the string.
u32 le32(const std::string &s, size_t at) {
  u32 v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

// Overwrites four existing bytes in host order and never grows the string, so `at + 4` must not
// pass its end.
void put_le32(std::string &s, size_t at, u32 v) {
  std::memcpy(&s[at], &v, 4);
}

// Two rules tie the numbers of each row together. Catalog times extent must cover the disk: for 10
// MiB, 1024 * 16384 is 16 MiB, while 2 MiB is met exactly by 512 * 4096. One bitmap bit stands for
// one sector: 4 bytes give 32 bits, and 32 sectors of 512 bytes are the 16384-byte extent. Even
// the largest bitmap here, 128 bytes, fits in one sector.
TEST(Redolog, SizesFollowTheDiskSize) {
  image_test::factory();
  struct {
    u64 disk;
    u32 catalog, bitmap, extent, extent_sectors;
  } cases[] = {{2 * kMiB, 512, 1, 4096, 8},
               {10 * kMiB, 1024, 4, 16384, 32},
               {100 * kMiB, 4096, 8, 32768, 64},
               {1024 * kMiB, 8192, 32, 131072, 256},
               {10240 * kMiB, 32768, 128, 524288, 1024}};
  for (auto &c : cases) {
    redolog_t j;
    // Works on the header in memory alone, so a 10 GiB disk is tried without a file.
    ASSERT_EQ(j.make_header(REDOLOG_SUBTYPE_GROWING, c.disk), 0);
    EXPECT_EQ(j.header.catalog, c.catalog) << c.disk;
    EXPECT_EQ(j.header.bitmap, c.bitmap) << c.disk;
    EXPECT_EQ(j.header.extent, c.extent) << c.disk;
    EXPECT_EQ(j.extent_sectors, c.extent_sectors) << c.disk;
    EXPECT_EQ(j.bitmap_sectors, 1u);
  }
  redolog_t empty;
  EXPECT_LT(empty.make_header(REDOLOG_SUBTYPE_GROWING, 0), 0) << "a disk of 0 bytes is refused";
}

TEST(Redolog, FileLayoutOfANewJournalAndItsFirstWrites) {
  image_test::factory();
  scratch_dir_t dir;
  std::string path = dir.file("j.redolog");
  redolog_t j;
  ASSERT_EQ(j.create(path.c_str(), REDOLOG_SUBTYPE_GROWING, 10 * kMiB), 0);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::string f = read_file(path);
  // A 512-byte header, then 1024 catalog entries of 4 bytes. No extent exists yet, so entry 0
  // still reads 0xFFFFFFFF, the mark of an unallocated extent.
  ASSERT_EQ(f.size(), 512u + 4096u);
  EXPECT_STREQ(f.c_str(), "Mirvo Virtual HD Image");
  EXPECT_STREQ(f.c_str() + 32, "Redolog");
  EXPECT_STREQ(f.c_str() + 48, "Growing");
  EXPECT_EQ(le32(f, 64), 0x00020000u);
  EXPECT_EQ(le32(f, 72), 1024u);
  EXPECT_EQ(le32(f, 512), 0xFFFFFFFFu);

  std::string a(512, 'a'), b(512, 'b');
  // One seek serves both writes: the first moves the position on to 512, so `b` lands in sector 1.
  ASSERT_EQ(j._lseeki64(0, 0), 0);
  ASSERT_EQ(j.write(a.data(), 512), 512);
  ASSERT_EQ(j.write(b.data(), 512), 512);
  j.close();
  f = read_file(path);
  // The first write allocates a whole extent: one bitmap sector and 32 data sectors, 33 in total.
  // It starts at 4608, right after the catalog, which puts the bitmap there, sector 0 at 4608 +
  // 512 = 5120 and sector 1 at 5632. Catalog entry 0 then holds 0, the number of the first extent
  // in the file.
  EXPECT_EQ(f.size(), 4608u + 33 * 512);
  EXPECT_EQ((u8)f[4608], 3) << "bits 0 and 1 of the extent bitmap";
  EXPECT_EQ(f.substr(5120, 512), a);
  EXPECT_EQ(f.substr(5632, 512), b);
  EXPECT_EQ(le32(f, 512), 0u);

  // Positions up to the disk size, sectors never written, extents out of order.
  ASSERT_EQ(j.open(path.c_str(), REDOLOG_SUBTYPE_GROWING), 0);
  // A seek to exactly the disk size is accepted; one sector further is refused.
  EXPECT_EQ(j._lseeki64(10 * kMiB, 0), (s64)(10 * kMiB));
  EXPECT_LT(j._lseeki64(10 * kMiB + 512, 0), 0);
  char buf[512];
  ASSERT_EQ(j._lseeki64(2 * 512, 0), 1024);
  // A return of 0 means that the journal does not hold the sector, which is not an error. Images
  // over a base rely on telling this apart from a negative result, and must move on by themselves
  // because the position stays put.
  EXPECT_EQ(j.read(buf, 512), 0);
  EXPECT_EQ(j.position, 1024) << "an absent sector leaves the position";
  ASSERT_EQ(j._lseeki64(0, 0), 0);
  ASSERT_EQ(j.read(buf, 512), 512);
  EXPECT_EQ(std::string(buf, 512), a);
  EXPECT_EQ(j.position, 512);
  j.close();
}

TEST(Redolog, HighestCatalogEntryDecidesTheNextExtentAndVersionOneIsRead) {
  image_test::factory();
  scratch_dir_t dir;
  std::string path = dir.file("g.img");
  redolog_t j;
  ASSERT_EQ(j.create(path.c_str(), REDOLOG_SUBTYPE_GROWING, 10 * kMiB), 0);
  std::string s(512, 's');
  // Extents are numbered in the order of their first write, not by disk address. With 16384-byte
  // extents, catalog entry 5 gets extent 0, entry 0 gets 1 and entry 2 gets 2.
  for (s64 at : {s64(5 * 16384), s64(0), s64(2 * 16384)}) {
    ASSERT_GE(j._lseeki64(at, 0), 0);
    ASSERT_EQ(j.write(s.data(), 512), 512);
  }
  j.close();
  std::string f = read_file(path);
  EXPECT_EQ(le32(f, 512 + 5 * 4), 0u);
  EXPECT_EQ(le32(f, 512 + 2 * 4), 2u);
  put_le32(f, 64, 0x00010000);
  write_file(path, f);
  ASSERT_EQ(j.open(path.c_str(), REDOLOG_SUBTYPE_GROWING), 0);
  // The next free extent is the highest catalog value plus one, 2 + 1 = 3. Taking it from the last
  // used entry, number 5 with value 0, would give 1 and let a new extent overwrite one in use.
  EXPECT_EQ(j.next_extent, 3u);
  j.close();
}

// Every corrupt journal is refused, with the file and the field named, and left as it was.
TEST(Redolog, CorruptHeadersAreRefusedAndLeftUnchanged) {
  image_test::factory();
  scratch_dir_t dir;
  std::string path = dir.file("c.img");
  {
    redolog_t j;
    ASSERT_EQ(j.create(path.c_str(), REDOLOG_SUBTYPE_GROWING, 2 * kMiB), 0);
    std::string s(512, 's');
    ASSERT_EQ(j.write(s.data(), 512), 512);
  }
  const std::string good = read_file(path);
  // The good file is 7168 bytes: header 512, catalog 512 * 4, then one extent of 512 + 4096. Each
  // case breaks one rule against those numbers. A catalog of 100 covers only 100 * 4096 = 409600
  // bytes of the 2 MiB disk, extent 77 would start far beyond the end, and losing the last 512
  // bytes cuts into extent 0. A catalog of 0x40000000 entries takes 2^32 bytes, a product that
  // wraps to 0 in 32 bits.
  image_test::expect_refused(
      HDIMAGE_MODE_GROWING, path, good,
      {
          {"magic", [](std::string &f) { f[0] = 'X'; }, "Bad header magic"},
          {"type", [](std::string &f) { f[33] = 'X'; }, "Bad header type"},
          {"subtype", [](std::string &f) { f[48] = 'X'; }, "Bad header subtype"},
          {"version", [](std::string &f) { put_le32(f, 64, 0x00030000); }, "Bad header version"},
          {"header size", [](std::string &f) { put_le32(f, 68, 4096); }, "header size"},
          {"extent size 0", [](std::string &f) { put_le32(f, 80, 0); }, "extent size is 0"},
          {"bitmap size 0", [](std::string &f) { put_le32(f, 76, 0); }, "bitmap size"},
          {"huge bitmap", [](std::string &f) { put_le32(f, 76, 0x40000000); },
           "bitmap size larger than the extent size needs"},
          {"extent beyond the disk", [](std::string &f) { put_le32(f, 80, 0x40000000); },
           "extent size larger than the disk size"},
          {"catalog below the disk", [](std::string &f) { put_le32(f, 72, 100); },
           "catalog smaller than the disk size"},
          {"catalog past the file", [](std::string &f) { put_le32(f, 72, 0x40000000); },
           "catalog entries point past the end of the file"},
          {"extent past the file", [](std::string &f) { put_le32(f, 512 + 8, 77); },
           "catalog entry 2 points past the end of the file"},
          {"truncated header", [](std::string &f) { f.resize(300); }, "could not read header"},
          {"truncated extent", [](std::string &f) { f.resize(f.size() - 512); },
           "catalog entry 0 points past the end of the file"},
      },
      "'" + path + "'");
  // The last case left a truncated file at this path, so the good one is put back: now only the
  // subtype asked for is wrong.
  write_file(path, good);
  test_support::log_capture_t log;
  redolog_t j;
  EXPECT_LT(j.open(path.c_str(), REDOLOG_SUBTYPE_UNDOABLE), 0);
  EXPECT_TRUE(log.contains("redolog : Bad header subtype"));
}

TEST(GrowingImage, NeverWrittenSectorsAreZerosAndAMissingFileFails) {
  image_test::factory();
  scratch_dir_t dir;
  std::string path = dir.file("g.img");
  auto img = image_test::make(HDIMAGE_MODE_GROWING);
  EXPECT_LT(img->open(path.c_str()), 0);
  EXPECT_FALSE(qx_disk_exists(path.c_str())) << "a growing journal is never created by open";
  {
    redolog_t j;
    ASSERT_EQ(j.create(path.c_str(), REDOLOG_SUBTYPE_GROWING, 1 * kMiB), 0);
  }
  ASSERT_EQ(img->open(path.c_str()), 0);
  EXPECT_EQ(img->hd_size, 1 * kMiB);
  std::string data = image_test::random_bytes(3 * 512, 5);
  // The three sectors written are 7, 8 and 9. Sector 7 is the last of the first 4096-byte extent,
  // so a single write call has to be split and a second extent allocated.
  ASSERT_EQ(img->_lseeki64(4096 - 512, 0), 4096 - 512);
  ASSERT_EQ(img->write(data.data(), data.size()), (s64)data.size()) << "across an extent end";
  // Reads sectors 6 to 10, of which 6 and 10 were never written. The image must supply zeros for
  // them and still return the full length; the 'x' filling shows up if it leaves the buffer
  // untouched.
  std::string back(5 * 512, 'x');
  ASSERT_EQ(img->_lseeki64(4096 - 1024, 0), 4096 - 1024);
  ASSERT_EQ(img->read(&back[0], back.size()), (s64)back.size());
  EXPECT_EQ(back, std::string(512, '\0') + data + std::string(512, '\0'));
  img->close();
}

// A new extent costs the host the sectors written, not the extent size: a guest that writes one
// sector in each of many extents cannot fill the host disk with zeros.
TEST(GrowingImage, NewExtentsTakeOnlyTheSectorsWritten) {
  image_test::factory();
  scratch_dir_t dir;
  std::string path = dir.file("g.img");
  {
    redolog_t j;
    ASSERT_EQ(j.create(path.c_str(), REDOLOG_SUBTYPE_GROWING, 64ull << 30), 0);
    EXPECT_EQ(j.header.extent, 1u << 20);
  }
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // st_blocks counts the 512-byte units the host really allocated, unlike the file size, which
  // includes holes.
  const u64 empty = (u64)st.st_blocks * 512;
  auto img = image_test::make(HDIMAGE_MODE_GROWING);
  ASSERT_EQ(img->open(path.c_str()), 0);
  std::string data = image_test::random_bytes(512, 6);
  for (u64 extent = 0; extent < 16; extent++) {
    // The step is 3 MiB and an extent is 1 MiB, so each write opens a new extent, the last at 45
    // MiB.
    ASSERT_GE(img->_lseeki64((s64)(extent * 3 << 20), 0), 0);
    ASSERT_EQ(img->write(data.data(), 512), 512);
  }
  img->close();
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The limit allows 64 KiB for each extent, 1 MiB altogether, which leaves room for the host's
  // block size. Filling 16 extents with zeros would take 16 MiB.
  EXPECT_LT((u64)st.st_blocks * 512, empty + 16 * 64 * 1024) << "16 sectors in 16 extents";
  ASSERT_EQ(img->open(path.c_str()), 0);
  std::string back(1024, 'x');
  ASSERT_GE(img->_lseeki64((s64)(15ull * 3 << 20), 0), 0);
  ASSERT_EQ(img->read(&back[0], 1024), 1024);
  EXPECT_EQ(back, data + std::string(512, '\0'));
  img->close();
}

// Gives each test its own directory with a base of 256 random sectors. Random content makes base
// data distinguishable from zeros and from the repeated letters the tests write; the fixed seed
// keeps runs alike.
class JournalOverBase : public ::testing::Test {
 protected:
  void SetUp() override {
    image_test::factory();
    base = dir.file("c.img");
    content = image_test::random_bytes(256 * 512, 9);
    write_file(base, content);
  }
  scratch_dir_t dir;
  std::string base;
  std::string content;
};

TEST_F(JournalOverBase, UndoableKeepsTheBaseAndLastsAcrossRuns) {
  std::string w1(512, '1'), w2(1024, '2');
  {
    auto img = image_test::make(HDIMAGE_MODE_UNDOABLE, "");
    ASSERT_EQ(img->open(base.c_str()), 0);
    EXPECT_EQ(img->hd_size, content.size());
    ASSERT_EQ(img->_lseeki64(11 * 512, 0), 11 * 512);
    ASSERT_EQ(img->write(w1.data(), 512), 512);
    ASSERT_EQ(img->_lseeki64(100 * 512, 0), 100 * 512);
    ASSERT_EQ(img->write(w2.data(), 1024), 1024);
    img->close();
  }
  EXPECT_EQ(read_file(base), content) << "the base is never written";
  std::string journal = read_file(base + ".redolog");
  ASSERT_GE(journal.size(), 512u);
  EXPECT_STREQ(journal.c_str() + 48, "Undoable");
  u64 recorded;
  std::memcpy(&recorded, journal.data() + 88, 8);
  EXPECT_EQ(recorded, content.size());

  std::string expected = content;
  expected.replace(11 * 512, 512, w1);
  expected.replace(100 * 512, 1024, w2);
  auto img = image_test::make(HDIMAGE_MODE_UNDOABLE);
  ASSERT_EQ(img->open(base.c_str()), 0);
  EXPECT_EQ(image_test::read_all(img.get(), img->hd_size), expected);
  // A two-sector read: base data, then journal data.
  std::string two(1024, 'x');
  // Sector 10 exists only in the base and sector 11 only in the journal, so the source has to be
  // chosen sector by sector within one read.
  ASSERT_EQ(img->_lseeki64(10 * 512, 0), 10 * 512);
  ASSERT_EQ(img->read(&two[0], 1024), 1024);
  EXPECT_EQ(two, content.substr(10 * 512, 512) + w1);
  img->close();

  // Committing the journal: every sector read through the image, written into the base.
  auto flat = image_test::make(HDIMAGE_MODE_FLAT);
  ASSERT_GE(img->open(base.c_str()), 0);
  // The merged disk is held in memory and the undoable image closed before the base is opened for
  // writing, so no read depends on a base that is already changing.
  std::string merged = image_test::read_all(img.get(), img->hd_size);
  img->close();
  ASSERT_GE(flat->open(base.c_str()), 0);
  ASSERT_EQ(flat->write(merged.data(), merged.size()), (s64)merged.size());
  flat->close();
  EXPECT_EQ(read_file(base), expected);
}

TEST_F(JournalOverBase, UndoableRefusesAForeignOrMismatchedJournalAndKeepsIt) {
  std::string named = dir.file("named.log");
  {
    redolog_t j;
    // The size matches the base, so the subtype is the only reason to refuse. The second journal
    // reverses this: right subtype, twice the size.
    ASSERT_EQ(j.create(named.c_str(), REDOLOG_SUBTYPE_GROWING, content.size()), 0);
  }
  std::string before = read_file(named);
  test_support::log_capture_t log;
  auto img = image_test::make(HDIMAGE_MODE_UNDOABLE, named.c_str());
  EXPECT_LT(img->open(base.c_str()), 0);
  EXPECT_TRUE(log.contains("Bad header subtype"));
  EXPECT_TRUE(log.contains("Can't open or create redolog '" + named + "'"));
  EXPECT_EQ(read_file(named), before) << "an existing journal is never replaced";

  std::remove(named.c_str());
  {
    redolog_t j;
    ASSERT_EQ(j.create(named.c_str(), REDOLOG_SUBTYPE_UNDOABLE, content.size() * 2), 0);
  }
  // The same image object is used again, so a failed open must leave it fit for another try.
  EXPECT_LT(img->open(base.c_str()), 0);
  EXPECT_TRUE(log.contains("size reported by redolog doesn't match r/o disk size"));
}

TEST_F(JournalOverBase, JournalReadErrorIsAnErrorNotTheBaseData) {
  auto img = image_test::make(HDIMAGE_MODE_UNDOABLE);
  ASSERT_EQ(img->open(base.c_str()), 0);
  std::string w(512, 'w');
  ASSERT_EQ(img->_lseeki64(0, 0), 0);
  ASSERT_EQ(img->write(w.data(), 512), 512);
  // The sector's data goes missing under the open journal.
  std::filesystem::resize_file(base + ".redolog", 512 + 4 * 512 + 512 + 100);
  char buf[512];
  ASSERT_EQ(img->_lseeki64(0, 0), 0);
  // The cut at 3172 bytes keeps header, catalog and bitmap but only 100 bytes of the sector's
  // data. The journal still claims the sector, so falling back to the base would silently return
  // the old content.
  EXPECT_LT(img->read(buf, 512), 0);
  img->close();
}

TEST_F(JournalOverBase, VolatileChangesLastOneRunAndLeaveNoFile) {
  auto img = image_test::make(HDIMAGE_MODE_VOLATILE);
  ASSERT_EQ(img->open(base.c_str()), 0);
  // The unchecked cast is valid only while the factory builds a volatile_image_t for this mode.
  auto *vol = static_cast<volatile_image_t *>(img.get());
  ASSERT_NE(vol->temp_path, nullptr);
  std::string temp = vol->temp_path;
  EXPECT_EQ(temp.rfind(base + ".", 0), 0u);
  // The journal's name is gone while it is in use; the open file was made for its owner alone.
  EXPECT_FALSE(qx_disk_exists(temp.c_str()));
  struct stat st;
  // The name is already removed, so the mode can be read only through the open descriptor.
  ASSERT_EQ(fstat(vol->journal->fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string w(512, 'v');
  ASSERT_EQ(img->_lseeki64(3 * 512, 0), 3 * 512);
  ASSERT_EQ(img->write(w.data(), 512), 512);
  std::string back(512, 'x');
  ASSERT_EQ(img->_lseeki64(3 * 512, 0), 3 * 512);
  ASSERT_EQ(img->read(&back[0], 512), 512);
  EXPECT_EQ(back, w);
  img->close();
  EXPECT_FALSE(qx_disk_exists(temp.c_str()));
  EXPECT_EQ(read_file(base), content);
  // Counting directory entries also catches a journal left under a name other than `temp`.
  int files = 0;
  for (auto &e : std::filesystem::directory_iterator(dir.path())) files += e.exists();
  EXPECT_EQ(files, 1) << "only the base is left";

  // A base of 0 bytes has no journal: the open fails and no temporary file stays.
  write_file(dir.file("empty.img"), "");
  EXPECT_LT(img->open(dir.file("empty.img").c_str()), 0);
  files = 0;
  for (auto &e : std::filesystem::directory_iterator(dir.path())) files += e.exists();
  EXPECT_EQ(files, 2);
}

}  // namespace
