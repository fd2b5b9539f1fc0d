// The virtual FAT volume byte by byte: geometry, partition table, boot sector, FSInfo, FAT,
// short and long names, the attribute file, sector writes and the journal.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/storage/vvfat_test_support.h"

using namespace vvfat_test;
using test_support::read_file;
using test_support::scratch_dir_t;
using test_support::write_file;

namespace {

namespace fs = std::filesystem;

// Builds the value from the highest address down, so the lowest byte ends up least significant:
// bytes 00 02 at offset 11 give 0x0200 = 512. The cast to u8 keeps a byte of 0x80 or more from
// being sign-extended over the bytes already gathered. At most 4 bytes fit in the result.
u32 le(const std::string &s, size_t at, int bytes) {
  u32 v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = v << 8 | (u8)s[at + i];
  return v;
}

// Seeks to an absolute sector and reads `count` sectors in one call. This moves the image's
// position, so a test that writes after calling it must seek again first. A failed seek or read is
// recorded as a test failure, but the buffer is still returned at full size, so fixed offsets into
// it stay in range.
std::string sectors(device_image_t *img, u32 first, u32 count = 1) {
  std::string out(count * 512, '\0');
  EXPECT_GE(img->_lseeki64((s64)first * 512, 0), 0);
  EXPECT_EQ(img->read(&out[0], out.size()), (s64)out.size());
  return out;
}

// The floppy root region (sector 19, 224 entries): short entries by their 11 bytes, with the
// number of long-name entries just before each.
struct root_entry_t {
  std::string raw;
  int long_parts = 0;
};
// Walks the 14 root sectors (14 * 512 / 32 = 224 entries) in disk order. The key is the 11-byte
// short name with its padding, so look-ups must spell out the blanks. Two entries with the same
// short name would share one key, which makes the size checks in the tests notice a duplicate.
std::map<std::string, root_entry_t> floppy_root(device_image_t *img) {
  std::string root = sectors(img, 19, 14);
  std::map<std::string, root_entry_t> out;
  int parts = 0;
  for (size_t e = 0; e < root.size(); e += 32) {
    // A first byte of 0 marks the end of a FAT directory; no entry after it is in use.
    if (root[e] == 0) break;
    // Attribute 0x0F marks a long-name part. Parts come before the short entry they belong to, so
    // they are counted until that entry turns up.
    if ((u8)root[e + 11] == 0x0F) {
      parts++;
      continue;
    }
    out[root.substr(e, 11)] = {root.substr(e, 32), parts};
    // The count starts again for each short entry; otherwise the parts of one file would be added
    // to the next.
    parts = 0;
  }
  return out;
}

// Two 12-bit entries share three bytes, so entry n starts at byte n * 3 / 2. Entry 2 is the low 12
// bits of bytes 3 and 4, entry 3 the high 12 bits of bytes 4 and 5. The buffer must hold both
// bytes, also where an entry crosses a sector border.
u32 fat12(const std::string &fat, u32 n) {
  u32 v = (u8)fat[n * 3 / 2] | (u8)fat[n * 3 / 2 + 1] << 8;
  return (n & 1) ? v >> 4 : v & 0xFFF;
}

TEST(VvfatLayout, FloppyOfAnEmptyFolder) {
  scratch_dir_t tmp;
  auto img = open_vvfat(kFloppy, tmp.path());
  ASSERT_TRUE(img);
  EXPECT_EQ(img->get_capabilities(), (u32)IMAGE_CAP_GEOMETRY);
  EXPECT_EQ(img->cylinders, 80u);
  EXPECT_EQ(img->heads, 2u);
  EXPECT_EQ(img->sectors, 18u);
  // 80 * 2 * 18 sectors of 512 bytes make 1474560 bytes.
  EXPECT_EQ(img->hd_size, kFloppySize);
  std::string bs = sectors(img.get(), 0);
  EXPECT_EQ(bs.substr(0, 11), std::string("\xEB\x3E\x90MSWIN4.1"));
  EXPECT_EQ(le(bs, 11, 2), 512u);
  EXPECT_EQ((u8)bs[13], 1);        // sectors per cluster
  EXPECT_EQ(le(bs, 14, 2), 1u);    // reserved
  EXPECT_EQ((u8)bs[16], 2);        // FATs
  EXPECT_EQ(le(bs, 17, 2), 224u);  // root entries
  EXPECT_EQ(le(bs, 19, 2), 2880u);
  EXPECT_EQ((u8)bs[21], 0xF0);
  // Nine sectors per FAT fix the rest of the layout: the first FAT is at sectors 1 to 9, the
  // second at 10 to 18, and the root starts at 19, where floppy_root reads.
  EXPECT_EQ(le(bs, 22, 2), 9u);
  EXPECT_EQ(le(bs, 24, 2), 18u);
  EXPECT_EQ(le(bs, 26, 2), 2u);
  EXPECT_EQ(le(bs, 28, 4), 0u);
  EXPECT_EQ((u8)bs[36], 0);
  EXPECT_EQ((u8)bs[38], 0x29);
  EXPECT_EQ(le(bs, 39, 4), 0xFABE1AFDu);
  EXPECT_EQ(bs.substr(43, 11), "MIRVO VVFAT");
  EXPECT_EQ(bs.substr(54, 8), "FAT12   ");
  EXPECT_EQ(bs.substr(510), "\x55\xAA");
  std::string fat = sectors(img.get(), 1);
  // The first byte repeats the media byte of the boot sector. Unpacked, entry 0 is 0xFF0 and entry
  // 1 is 0xFFF.
  EXPECT_EQ(fat.substr(0, 3), "\xF0\xFF\xFF");
  EXPECT_EQ(fat12(fat, 2), 0u);            // cluster 2 is free
  EXPECT_EQ(sectors(img.get(), 10), fat);  // the second FAT reads as the first
  auto root = floppy_root(img.get());
  ASSERT_EQ(root.size(), 1u);
  // 0x28 is the volume label bit 0x08 together with the archive bit 0x20.
  EXPECT_EQ((u8)root["MIRVO VVFAT"].raw[11], 0x28);
  // One 4-byte read covers two fields: the write time in the low half and the write date in the
  // high half.
  EXPECT_EQ(le(root["MIRVO VVFAT"].raw, 22, 4), 0x3D816000u);
}

TEST(VvfatLayout, HardDisksGetAPartitionTableAndTheirFatType) {
  scratch_dir_t tmp;
  struct expect_t {
    disk_kind_t kind;
    u8 type, cluster_sectors;
    u32 reserved;
    const char *fs_type;
    size_t fs_type_at;
  };
  // FAT32 has a longer parameter block than FAT16, so its type string sits at byte 82 instead of
  // 54.
  for (const expect_t &x : {expect_t{kFat16, 0x06, 16, 1, "FAT16   ", 54},
                            expect_t{kFat32, 0x0C, 8, 32, "FAT32   ", 82}}) {
    SCOPED_TRACE(x.kind.name);
    auto img = open_vvfat(x.kind, tmp.path());
    ASSERT_TRUE(img);
    // 16 heads and 63 sectors are the same for both kinds. FAT16 gives 1024 * 16 * 63 = 1032192
    // sectors.
    u32 total = x.kind.cylinders * 16 * 63;
    EXPECT_EQ(img->hd_size, (u64)total * 512);
    std::string mbr = sectors(img.get(), 0);
    EXPECT_EQ(le(mbr, 440, 4), 0xBE1AFDFAu);
    EXPECT_EQ((u8)mbr[446], 0x80);
    EXPECT_EQ((u8)mbr[450], x.type);
    // Sector 63 comes right after the first full track: head 1, sector 1 (sectors count from 1),
    // cylinder 0. The explicit length 3 keeps the closing zero byte, at which a plain literal
    // would end.
    EXPECT_EQ(mbr.substr(447, 3), std::string("\x01\x01\x00", 3));  // CHS of sector 63
    EXPECT_EQ(le(mbr, 454, 4), 63u);
    // The partition takes the whole disk except the 63 sectors in front of it.
    EXPECT_EQ(le(mbr, 458, 4), total - 63);
    EXPECT_EQ(mbr.substr(510), "\x55\xAA");
    std::string bs = sectors(img.get(), 63);
    EXPECT_EQ((u8)bs[13], x.cluster_sectors);
    EXPECT_EQ(le(bs, 14, 2), x.reserved);
    // The hidden sector count must agree with the partition start in the table above.
    EXPECT_EQ(le(bs, 28, 4), 63u);
    EXPECT_EQ(bs.substr(x.fs_type_at, 8), x.fs_type);
    // The fields checked below exist only on FAT32.
    if (x.type != 0x0C) continue;
    EXPECT_EQ(le(bs, 44, 4), 2u);  // root cluster
    // Sector numbers in the boot sector count from the start of the volume: FSInfo at 1 is disk
    // sector 63 + 1 = 64, and the backup at 6 is disk sector 69.
    EXPECT_EQ(le(bs, 48, 2), 1u);
    EXPECT_EQ(le(bs, 50, 2), 6u);
    EXPECT_EQ(sectors(img.get(), 69), bs);  // backup boot sector
    std::string info = sectors(img.get(), 64);
    EXPECT_EQ(le(info, 0, 4), 0x41615252u);
    EXPECT_EQ(le(info, 484, 4), 0x61417272u);
    EXPECT_EQ(le(info, 492, 4), 2u);
    // The FSInfo sector is the one reserved sector the guest may write.
    std::string mine(512, 'i');
    ASSERT_GE(img->_lseeki64(64 * 512, 0), 0);
    EXPECT_EQ(img->write(mine.data(), 512), 512);
    EXPECT_EQ(sectors(img.get(), 64), mine);
  }
}

TEST(VvfatLayout, ControlFiles) {
  // One log serves all the blocks below. Each block looks for a different message, so one logged
  // by an earlier block cannot satisfy a later check.
  test_support::log_capture_t log;
  {
    scratch_dir_t tmp;
    write_mbr_file(tmp.path(), 0x0B, 300 * 2048);
    // The geometry is passed as zeros, so the size and the heads checked below do not come from
    // the caller.
    auto img = open_vvfat({"mbr", 0, 0, 0, 0, 0}, tmp.path());
    ASSERT_TRUE(img);
    EXPECT_TRUE(log.contains("VVFAT: using MBR from file"));
    EXPECT_EQ(img->sectors, 63u);
    EXPECT_EQ(img->heads, 16u);
    // The disk is the 63 sectors before the partition plus the partition length from the file.
    EXPECT_EQ(img->hd_size, (63 + 300 * 2048ull) * 512);
    EXPECT_EQ(sectors(img.get(), 63).substr(82, 8), "FAT32   ");
  }
  {
    scratch_dir_t tmp;
    write_mbr_file(tmp.path(), 0x01, 300 * 2048);
    auto img = open_vvfat(kFat16, tmp.path());
    ASSERT_TRUE(img);
    EXPECT_TRUE(log.contains("MBR file: unsupported FS type = 0x01"));
    // The refused file had 0x01 at this byte, so 0x06 shows that the table was not copied from it.
    EXPECT_EQ((u8)sectors(img.get(), 0)[450], 0x06);  // a partition table of its own
  }
  {
    // A partition at sector 0 would make a geometry of 0 sectors per track: ignored.
    scratch_dir_t tmp;
    std::string mbr(512, '\0');
    mbr[450] = 0x06;
    // Only the length is set, to 1 sector. The start sector in bytes 454 to 457 stays 0.
    mbr[458] = 1;
    mbr[510] = 0x55;
    mbr[511] = (char)0xAA;
    write_file(tmp.file("vvfat_mbr.bin"), mbr);
    auto img = open_vvfat(kFat16, tmp.path());
    ASSERT_TRUE(img);
    EXPECT_EQ(img->sectors, 63u);
  }
  {
    scratch_dir_t tmp;
    std::string bs(512, '\0');
    memcpy(&bs[54], "NTFS    ", 8);
    bs[510] = 0x55;
    bs[511] = (char)0xAA;
    write_file(tmp.file("vvfat_boot.bin"), bs);
    // An unsupported type in a boot sector file makes the open fail, unlike the partition table
    // file above, which is passed over while the open goes on.
    EXPECT_FALSE(open_vvfat(kFat16, tmp.path()));
    EXPECT_TRUE(log.contains("boot sector file: unsupported FS type = 'NTFS    '"));
    // A known type with 0 sectors per cluster and 0 sectors per track would divide by zero.
    memcpy(&bs[54], "FAT16   ", 8);
    // Two FATs and a total of one sector are filled in, while bytes 13 (sectors per cluster) and
    // 24 (sectors per track) stay 0. Here the open succeeds without the file.
    bs[16] = 2;
    bs[32] = 1;  // total sectors
    write_file(tmp.file("vvfat_boot.bin"), bs);
    auto img = open_vvfat(kFat16, tmp.path());
    ASSERT_TRUE(img);
    EXPECT_TRUE(log.contains("boot sector file: unusable layout, file ignored"));
    EXPECT_EQ((u8)sectors(img.get(), 63)[13], 16);  // its own layout
  }
  {
    // A boot sector made by mkfs.fat is taken as it is.
    if (!image_test::have_tool("mkfs.fat") || !image_test::have_tool("mtype")) {
      // The skip leaves the whole test, not just this block, so the block has to stay last or the
      // ones after it would not run.
      GTEST_SKIP() << "mkfs.fat or mtools missing";
    }
    scratch_dir_t tmp;
    std::string vol = tmp.file("v.img");
    // 32768 blocks of 1024 bytes make a 32 MB volume. With -h 0 it has no hidden sectors, so the
    // dump further down can go to the tools from byte 0, without a partition offset.
    ASSERT_EQ(
        run("mkfs.fat -C -F 16 -s 4 -S 512 -h 0 -n 'MIRVO VVFAT' '" + vol + "' 32768 >/dev/null"),
        0);
    write_file(tmp.file("vvfat_boot.bin"), read_file(vol).substr(0, 512));
    // The volume was made inside the folder about to be shown, so it must go before the open or it
    // would be part of the tree.
    fs::remove(vol);
    write_file(tmp.file("hello.txt"), "hello\n");
    auto img = open_vvfat(kFat16, tmp.path());
    ASSERT_TRUE(img);
    EXPECT_TRUE(log.contains("VVFAT: using boot sector from file"));
    // The size follows the boot sector file, not the 504 MB geometry of kFat16.
    EXPECT_EQ(img->hd_size, 32768ull * 1024);
    std::string flat = tmp.file("dump.img"), out;
    ASSERT_TRUE(dump(img.get(), flat));
    EXPECT_EQ(run("fsck.fat -n '" + flat + "'", &out), 0) << out;
    EXPECT_EQ(run("MTOOLS_SKIP_CHECK=1 mtype -i '" + flat + "' ::/hello.txt", &out), 0);
    EXPECT_EQ(out, "hello\n");
  }
}

TEST(VvfatLayout, ShortAndLongNames) {
  scratch_dir_t tmp;
  write_file(tmp.file("readme.txt"), "r");
  write_file(tmp.file("Abcdefghij.txt"), "1");
  // Its first eight letters match those of Abcdefghij.txt when case is ignored, so the two names
  // clash. The test wants both ABCDEFGH and ABCDEFG0 to exist but does not say which file gets
  // which.
  write_file(tmp.file("abcdefghXY.txt"), "2");
  write_file(tmp.file(".profile"), "p");
  write_file(tmp.file("thirteen_.txt"), "13");   // 13 characters
  write_file(tmp.file("fourteen__.txt"), "14");  // 14 characters
  write_file(tmp.file("empty"), "");
  write_file(tmp.file("vvfat_attr.cfg"), "");
  auto img = open_vvfat(kFloppy, tmp.path());
  ASSERT_TRUE(img);
  auto root = floppy_root(img.get());
  struct name_t {
    const char *short11;
    int parts;
  };
  // A long-name entry holds 13 characters: 13 fit in one entry, 14 need two. Even readme.txt has
  // one, because its lower case does not survive in the short name.
  for (const name_t &n :
       {name_t{"README  TXT", 1}, name_t{"ABCDEFGHTXT", 2}, name_t{"ABCDEFG0TXT", 2},
        name_t{"_PROFILE   ", 1}, name_t{"THIRTEENTXT", 1}, name_t{"FOURTEENTXT", 2},
        name_t{"EMPTY      ", 1}}) {
    ASSERT_TRUE(root.count(n.short11)) << n.short11;
    EXPECT_EQ(root[n.short11].long_parts, n.parts) << n.short11;
    EXPECT_EQ((u8)root[n.short11].raw[11], 0x20) << n.short11;
  }
  EXPECT_EQ(root.size(), 8u);  // the label and the seven files, not the attribute file
  // An empty file owns no cluster; a one-byte file owns one, ending its chain.
  EXPECT_EQ(le(root["EMPTY      "].raw, 26, 2), 0u);
  EXPECT_EQ(le(root["EMPTY      "].raw, 28, 4), 0u);
  // Bytes 26 and 27 of an entry hold the first cluster. Numbers 0 and 1 are reserved, so a real
  // one is at least 2.
  u32 c = le(root["README  TXT"].raw, 26, 2);
  EXPECT_GE(c, 2u);
  // All nine FAT sectors are read, so the entry is in the buffer wherever the cluster lies.
  EXPECT_EQ(fat12(sectors(img.get(), 1, 9), c), 0xFFFu);
  // Data starts at sector 19 + 14 = 33 with cluster 2, one sector per cluster; cluster 5 would be
  // sector 36.
  EXPECT_EQ(sectors(img.get(), 33 + c - 2)[0], 'r');
}

TEST(VvfatLayout, SuffixesCountUpWhenShortNamesClash) {
  scratch_dir_t tmp;
  // Thirteen spellings of "readme" all come to the base README.
  for (int i = 0; i < 13; i++) {
    std::string name = "readme";
    for (int b = 0; b < 6; b++) {
      // Each bit of i turns one letter to upper case: i = 5 gives "ReAdme". The names differ only
      // in case, so the host file system must tell case apart.
      if (i & (1 << b)) name[b] = (char)(name[b] - 'a' + 'A');
    }
    write_file(tmp.file(name), "");
  }
  write_file(tmp.file("a"), "");
  write_file(tmp.file("A"), "");
  auto img = open_vvfat(kFloppy, tmp.path());
  ASSERT_TRUE(img);
  auto root = floppy_root(img.get());
  // The first name keeps README, the next ten take ~0 to ~9, and the last two take 00 and 01,
  // which makes thirteen. A shorter base is filled with tildes up to eight characters, as in
  // A~~~~~~0.
  for (const char *n : {"README     ", "README~0   ", "README~9   ", "README00   ", "README01   ",
                        "A          ", "A~~~~~~0   "}) {
    EXPECT_TRUE(root.count(n)) << n;
  }
}

TEST(VvfatLayout, FixedRootTakesOnlyNamesThatFit) {
  scratch_dir_t tmp;
  for (int i = 0; i < 120; i++) write_file(tmp.file("file" + std::to_string(1000 + i)), "f");
  test_support::log_capture_t log;
  auto img = open_vvfat(kFloppy, tmp.path());
  ASSERT_TRUE(img);
  // The label and 111 names of two entries each fill 223 of the 224 entries.
  EXPECT_TRUE(log.contains("Too many entries in root directory, using only 111"));
  // 111 files and the label. A further name would need entries 224 and 225, one too many.
  EXPECT_EQ(floppy_root(img.get()).size(), 112u);
  // A plain return, not a skip: the checks above have already run and still count.
  if (!image_test::have_tool("mdel")) return;
  // The names left out were never seen by the guest, so a commit never deletes them.
  scratch_dir_t work;
  // The session's flat copies go to a folder of their own, so they do not land in the shared
  // folder that the commit works on.
  guest_session_t guest(img.get(), work);
  // This succeeds only if file1000 is among the names that were shown.
  ASSERT_TRUE(guest.mtools("mdel ::/file1000"));
  ASSERT_GT(guest.replay(), 0);
  guest.close_answering("yes\n");
  EXPECT_FALSE(fs::exists(tmp.file("file1000")));
  for (int i = 1; i < 120; i++)
    EXPECT_TRUE(fs::exists(tmp.file("file" + std::to_string(1000 + i))));
}

TEST(VvfatLayout, TreesThatCannotBeShown) {
  test_support::log_capture_t log;
  {
    scratch_dir_t tmp;
    // 1500000 bytes are more than the whole floppy of 1474560, even before the FATs and the root
    // are counted.
    write_file(tmp.file("big.bin"), std::string(1500000, 'b'));
    EXPECT_FALSE(open_vvfat(kFloppy, tmp.path()));
    EXPECT_TRUE(log.contains("Directory does not fit in FAT12 (capacity 1.44 MB)"));
  }
  {
    scratch_dir_t tmp;
    // truncate does not create a file, so the call fails here and the file has to be written
    // first.
    ASSERT_EQ(truncate(tmp.file("huge.bin").c_str(), 0), -1);
    write_file(tmp.file("huge.bin"), "");
    // 0x80000000 is exactly 2 GB, one byte more than a signed 32-bit size can hold. The file is
    // extended without writing its data.
    ASSERT_EQ(truncate(tmp.file("huge.bin").c_str(), 0x80000000LL), 0);
    EXPECT_FALSE(open_vvfat(kFat16, tmp.path()));
    EXPECT_TRUE(log.contains("is larger than 2GB"));
  }
  // 1 * 1 * 32 sectors are fewer than the 63 that come before a partition.
  EXPECT_FALSE(open_vvfat({"tiny", 0, 1, 1, 32, 0}, "/tmp"));
  EXPECT_TRUE(log.contains("VVFAT: a disk of 32 sectors is too small for a FAT16 volume"));
  EXPECT_FALSE(open_vvfat({"no heads", 0, 20, 0, 63, 0}, "/tmp"));
  EXPECT_TRUE(log.contains("VVFAT: unusable geometry 20/0/63"));
  EXPECT_FALSE(open_vvfat(kFloppy, "/nonexistent/folder"));
  EXPECT_TRUE(log.contains("Could not read directory /nonexistent/folder"));
}

TEST(VvfatLayout, AttributeFileSetsEntryAttributes) {
  scratch_dir_t tmp;
  write_file(tmp.file("ro.txt"), "r");
  write_file(tmp.file("plain.txt"), "p");
  write_file(tmp.file("nothing"), "");
  // Each line is a quoted full host path, a colon and letters. The lines vary on purpose: one ends
  // in CR LF, the others in LF, and one has no colon.
  write_file(tmp.file("vvfat_attr.cfg"), "\"" + tmp.file("ro.txt") + "\":RH\r\n\"" +
                                             tmp.file("plain.txt") + "\":Sa\nno colon here\n\"" +
                                             tmp.file("nothing") + "\":R\n");
  auto img = open_vvfat(kFloppy, tmp.path());
  ASSERT_TRUE(img);
  auto root = floppy_root(img.get());
  // 0x23 is the archive bit 0x20 with read-only 0x01 and hidden 0x02 added.
  EXPECT_EQ((u8)root["RO      TXT"].raw[11], 0x23);
  // S adds the system bit 0x04 and the lower-case a takes the archive bit 0x20 away.
  EXPECT_EQ((u8)root["PLAIN   TXT"].raw[11], 0x04);
  EXPECT_EQ((u8)root["NOTHING    "].raw[11], 0x20);  // no mapping: skipped
}

TEST(VvfatIo, WritesGoToTheJournalAndReadBack) {
  scratch_dir_t tmp;
  write_file(tmp.file("data.bin"), image_test::random_bytes(8192, 9));
  test_support::log_capture_t log;
  auto img = open_vvfat(kFat16, tmp.path());
  ASSERT_TRUE(img);
  std::string mbr = sectors(img.get(), 0);
  std::string junk(512, 'j');
  ASSERT_GE(img->_lseeki64(0, 0), 0);
  // The partition table sector cannot be written: the call returns -1 and the sector reads as
  // before.
  EXPECT_EQ(img->write(junk.data(), 512), -1);
  EXPECT_TRUE(log.contains("VVFAT write ignored: sector=0, count=1"));
  EXPECT_EQ(sectors(img.get(), 0), mbr);
  // A transfer shorter than one sector cannot be honoured.
  ASSERT_GE(img->_lseeki64(1000 * 512, 0), 0);
  EXPECT_EQ(img->write(junk.data(), 100), -1);

  // Three sectors in a row, the middle one written by the guest.
  std::string before = sectors(img.get(), 2000, 3);
  ASSERT_GE(img->_lseeki64(2001 * 512, 0), 0);
  EXPECT_EQ(img->write(junk.data(), 512), 512);
  // One read spans all three sectors, so it must join the guest's sector with its untouched
  // neighbours in the right order.
  std::string after = sectors(img.get(), 2000, 3);
  EXPECT_EQ(after.substr(0, 512), before.substr(0, 512));
  EXPECT_EQ(after.substr(512, 512), junk);
  EXPECT_EQ(after.substr(1024), before.substr(1024));

  // Mode 2 is a seek from the end; the other seeks in these tests use mode 0, from the start.
  EXPECT_EQ(img->_lseeki64(0, 2), -1);
  EXPECT_TRUE(log.contains("lseek: mode not supported yet"));
  // The size itself is the first offset past the end and is already refused.
  EXPECT_EQ(img->_lseeki64((s64)img->hd_size, 0), -1);
}

// Stands in for the user interface while the image closes. ADD_FAILURE is used because gtest's
// fatal checks work only in functions that return void. The event is handed back with -1, so the
// close can go on after the failure is recorded.
QxEvent *fail_if_asked(void *, QxEvent *ev) {
  ADD_FAILURE() << "a guest that only read was asked about a commit";
  ev->retcode = -1;
  return ev;
}

TEST(VvfatIo, JournalLivesWhileOpenAndReadingAsksNothing) {
  // The journal gets a folder of its own, so finding that folder empty at the end proves the
  // journal was removed.
  scratch_dir_t tmp, journal_dir;
  write_file(tmp.file("a.txt"), "a");
  std::string journal = journal_dir.file("mine");
  auto img = open_vvfat(kFloppy, tmp.path(), journal.c_str());
  ASSERT_TRUE(img);
  int journals = 0;
  for (auto &e : fs::directory_iterator(journal_dir.path())) {
    // Counts names that begin with "mine.": the given path is only a prefix, and the image adds an
    // ending.
    journals += e.path().filename().string().rfind("mine.", 0) == 0;
  }
  EXPECT_EQ(journals, 1);
  sectors(img.get(), 0, 64);
  qx_init_siminterface();
  SIM->set_notify_callback(fail_if_asked, nullptr);
  img->close();
  // The callback is taken out again so that later tests in this process do not run into it.
  SIM->set_notify_callback(nullptr, nullptr);
  EXPECT_TRUE(fs::is_empty(journal_dir.path()));
}

TEST(VvfatCommit, AttributesAreRecordedAndShownAgain) {
  if (!image_test::have_tool("mattrib")) GTEST_SKIP() << "mtools missing";
  scratch_dir_t tmp;
  // The shared tree is a subfolder, so the session's orig.img and work.img in tmp stay outside it.
  std::string host = tmp.file("host");
  fs::create_directories(host);
  for (const char *n : {"hr.txt", "none.txt", "sys.txt", "arch.txt"}) write_file(host + "/" + n, n);
  auto img = open_vvfat(kFloppy, host);
  ASSERT_TRUE(img);
  guest_session_t guest(img.get(), tmp);
  for (const char *cmd : {"+h +r ::/hr.txt", "-a ::/none.txt", "+s -a ::/sys.txt"}) {
    ASSERT_TRUE(guest.mtools(std::string("mattrib ") + cmd));
  }
  ASSERT_GT(guest.replay(), 0);
  guest.close_answering("yes\n");
  // H and R record bits that were set, the lower-case a an archive bit that was cleared. arch.txt
  // was not changed and gets no line.
  EXPECT_EQ(read_file(host + "/vvfat_attr.cfg"), "\"" + host + "/hr.txt\":HR\n\"" + host +
                                                     "/none.txt\":a\n\"" + host + "/sys.txt\":S\n");
  // Opening the folder again reads the file just written. The guest session still holds a plain
  // pointer to the old image, which this assignment destroys, so it must not be used from here on.
  img = open_vvfat(kFloppy, host);
  ASSERT_TRUE(img);
  auto root = floppy_root(img.get());
  EXPECT_EQ((u8)root["HR      TXT"].raw[11], 0x23);
  EXPECT_EQ((u8)root["NONE    TXT"].raw[11], 0x00);
  EXPECT_EQ((u8)root["SYS     TXT"].raw[11], 0x24);
  EXPECT_EQ((u8)root["ARCH    TXT"].raw[11], 0x20);
}

}  // namespace

namespace {

// Changes the guest makes by hand in a flat copy of the floppy, then a commit with "yes".
TEST(VvfatCommit, PartlyRewrittenAndReusedClusters) {
  if (!image_test::have_tool("mcopy")) GTEST_SKIP() << "mtools missing";
  scratch_dir_t tmp;
  std::string host = tmp.file("host");
  fs::create_directories(host);
  std::string big = image_test::random_bytes(10000, 21), moved = image_test::random_bytes(3000, 22);
  write_file(host + "/aaa.bin", "first in line\n");
  write_file(host + "/big.bin", big);
  write_file(host + "/moved.bin", moved);
  auto img = open_vvfat(kFloppy, host);
  ASSERT_TRUE(img);
  guest_session_t guest(img.get(), tmp);
  write_file(tmp.file("new.bin"), "takes the clusters of aaa.bin\n");
  // The delete has to come before the copy, so that the clusters of aaa.bin are free for new.bin
  // to take.
  for (const std::string &cmd :
       std::vector<std::string>{"mdel ::/aaa.bin", "mcopy '" + tmp.file("new.bin") + "' ::/",
                                "mren ::/moved.bin ::/renamed.bin"}) {
    ASSERT_TRUE(guest.mtools(cmd));
  }
  // One sector in the middle of big.bin and one of renamed.bin change; their entries get a
  // new write time, so both are rewritten from clusters that partly still live in the host
  // files.
  std::string bytes = guest.bytes();
  for (const char *name : {"BIG     BIN", "RENAMED BIN"}) {
    size_t e = 19 * 512;
    while (bytes.compare(e, 11, name) != 0) e += 32;
    u32 c = le(bytes, e + 26, 2);
    // Cluster c is at sector 33 + c - 2, and the extra 2 picks the file's third sector, bytes 1024
    // to 1535. This counts on the file's clusters lying in a row.
    size_t data = (33 + c - 2 + 2) * 512;
    for (size_t i = 0; i < 512; i++) bytes[data + i] = 'Z';
    // The time field holds seconds in bits 0 to 4 and minutes from bit 5 up, so flipping 0x20
    // changes the minutes by one and leaves the seconds alone.
    bytes[e + 22] = (char)(bytes[e + 22] ^ 0x20);  // last-write time, two minutes apart
  }
  // The edited copy must keep its length: replay returns -1 when the two flat files differ in
  // size.
  guest.set_bytes(bytes);
  ASSERT_GT(guest.replay(), 0);
  guest.close_answering("yes\n");
  // The same 512 bytes are changed in the expected contents. Any other difference would mean that
  // clusters were put together wrongly.
  std::fill(big.begin() + 1024, big.begin() + 1536, 'Z');
  std::fill(moved.begin() + 1024, moved.begin() + 1536, 'Z');
  EXPECT_EQ(read_file(host + "/big.bin"), big);
  EXPECT_EQ(read_file(host + "/renamed.bin"), moved);
  EXPECT_EQ(read_file(host + "/new.bin"), "takes the clusters of aaa.bin\n");
  EXPECT_FALSE(fs::exists(host + "/aaa.bin"));
  EXPECT_FALSE(fs::exists(host + "/moved.bin"));
}

}  // namespace

namespace {

// Host names the guest cannot give back as they are: one longer than a long name holds, and
// one with a character a guest name may not carry. A commit of other changes leaves both.
TEST(VvfatCommit, HostNamesTheGuestCannotSpellStay) {
  if (!image_test::have_tool("mcopy")) GTEST_SKIP() << "mtools missing";
  scratch_dir_t tmp;
  std::string host = tmp.file("host");
  fs::create_directories(host);
  std::string long_name(150, 'l');
  write_file(host + "/" + long_name, "long\n");
  write_file(host + "/back\\slash", "odd\n");
  std::string long_dir = host + "/" + std::string(140, 'd');
  fs::create_directories(long_dir);
  write_file(long_dir + "/inside.txt", "inside\n");
  auto img = open_vvfat(kFloppy, host);
  ASSERT_TRUE(img);
  guest_session_t guest(img.get(), tmp);
  // A new directory gives the commit something to do besides the edit below.
  ASSERT_TRUE(guest.mtools("mmd ::/other"));
  // The guest edits the file inside the directory of the long name.
  write_file(tmp.file("inside.txt"), "edited, longer\n");
  // The guest sees the 140-character directory under its first 129 characters and has to use that
  // name. With -o an existing file is overwritten without a question.
  ASSERT_TRUE(guest.mtools("mcopy -o '" + tmp.file("inside.txt") + "' ::/" + std::string(129, 'd') +
                           "/inside.txt"));
  ASSERT_GT(guest.replay(), 0);
  guest.close_answering("yes\n");
  EXPECT_EQ(read_file(host + "/" + long_name), "long\n");
  EXPECT_EQ(read_file(host + "/back\\slash"), "odd\n");
  EXPECT_TRUE(fs::is_directory(host + "/other"));
  // A shortened copy beside the original would mean that the commit took the cut name for a new
  // file.
  EXPECT_FALSE(fs::exists(host + "/" + long_name.substr(0, 129)));
  // The edit has to reach the directory under its full host name, and no directory with the cut
  // name may appear.
  EXPECT_EQ(read_file(long_dir + "/inside.txt"), "edited, longer\n");
  EXPECT_FALSE(fs::exists(host + "/" + std::string(129, 'd')));
}

}  // namespace
