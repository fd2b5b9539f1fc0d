// CD-ROM media: ISO images made by xorriso, the READ TOC replies, raw sectors, and a host drive
// where one exists.

#include "storage/ata/cdrom.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "host/osdep_disk.h"
#include "tests/storage/image_test_support.h"
#include "tests/support/log_capture.h"

using test_support::read_file;
using test_support::scratch_dir_t;
using test_support::write_file;

namespace {

// Turns a READ TOC call into a vector cut to the length the drive reports, so a test can compare
// whole replies. A refused call gives an empty vector and its length is never used; callers that
// must see the refusal itself pass ok, which is written on every call.
std::vector<u8> toc(cdrom_interface &cd, bool msf, int start, int format, bool *ok = nullptr) {
  u8 buf[1024];
  int len = -1;
  bool r = cd.read_toc(buf, &len, msf, start, format);
  if (ok) *ok = r;
  if (!r) return {};
  return std::vector<u8>(buf, buf + len);
}

class CdromMedium : public ::testing::Test {
 protected:
  void SetUp() override {
    logfunctions::default_onoff[LOGLEV_PANIC] = ACT_REPORT;
    logfunctions::default_onoff[LOGLEV_DEBUG] = ACT_IGNORE;
  }
  scratch_dir_t dir;
};

TEST_F(CdromMedium, IsoImageReadsBackBlockByBlock) {
  if (!image_test::have_tool("xorriso")) GTEST_SKIP() << "xorriso is not installed";
  std::filesystem::create_directory(dir.file("tree"));
  // 300000 is not a multiple of 2048 (146 blocks and 992 bytes), so the file's last block is only
  // partly filled.
  write_file(dir.file("tree/a.bin"), image_test::random_bytes(300000, 7));
  write_file(dir.file("tree/readme.txt"), "mirvo\n");
  std::string iso = dir.file("cd.iso");
  std::string cmd =
      "xorriso -as mkisofs -quiet -o '" + iso + "' '" + dir.file("tree") + "' 2>/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  std::string bytes = read_file(iso);
  // Whole blocks only, or the capacity and the last substr below would not match.
  ASSERT_EQ(bytes.size() % 2048, 0u);

  cdrom_interface cd(iso.c_str());
  EXPECT_NE(std::string(cd.getprefix()).find("CD"), std::string::npos);
  ASSERT_TRUE(cd.insert_cdrom());
  EXPECT_EQ(cd.is_image_file, 1);
  ASSERT_EQ(cd.capacity(), bytes.size() / 2048);
  // Room for the larger of the two sizes read: 16 header bytes + 2048 data bytes + 288 trailing
  // bytes = 2352.
  u8 block[2352];
  for (u32 lba = 0; lba < cd.capacity(); lba++) {
    ASSERT_TRUE(cd.read_block(block, lba, 2048)) << lba;
    ASSERT_EQ(std::string((char *)block, 2048), bytes.substr(lba * 2048, 2048)) << lba;
  }
  // Blocks count from 0, so the capacity is itself the first invalid block number.
  EXPECT_FALSE(cd.read_block(block, cd.capacity(), 2048)) << "past the end";
  EXPECT_TRUE(cd.seek(16));

  // A raw read of block 16 (the volume descriptor): sync, header 00:02:16 mode 1, then the data.
  ASSERT_TRUE(cd.read_block(block, 16, 2352));
  // The address counts 150 frames ahead of the block number: 16 + 150 = 166 = 2 * 75 + 16, hence
  // 00:02:16. The bytes are plain binary, so the frame is 16 and not 0x16.
  const u8 sync_header[16] = {0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                              0xFF, 0xFF, 0xFF, 0,    0,    2,    16,   1};
  EXPECT_EQ(std::vector<u8>(block, block + 16), std::vector<u8>(sync_header, sync_header + 16));
  EXPECT_EQ(std::string((char *)block + 16, 2048), bytes.substr(16 * 2048, 2048));
  EXPECT_EQ(std::string((char *)block + 17, 5), "CD001");
  EXPECT_EQ(std::vector<u8>(block + 2064, block + 2352), std::vector<u8>(288, 0));

  // Refused for an image with the medium in, and again below once it is ejected.
  EXPECT_FALSE(cd.start_cdrom());
  cd.eject_cdrom();
  EXPECT_EQ(cd.medium_open, -1);
  EXPECT_FALSE(cd.start_cdrom());
  ASSERT_TRUE(cd.insert_cdrom(nullptr)) << "the stored path again";
}

TEST_F(CdromMedium, TableOfContentsOfA100MiBImage) {
  std::string iso = dir.file("big.iso");
  write_file(iso, "");
  // Only the size matters here: 104857600 / 2048 = 51200 blocks, with no file system inside.
  std::filesystem::resize_file(iso, 100u << 20);
  cdrom_interface cd(nullptr);
  ASSERT_TRUE(cd.insert_cdrom(iso.c_str()));
  EXPECT_EQ(cd.capacity(), 51200u);
  typedef std::vector<u8> bytes;
  // 51200 = 0x0000C800; 51350 frames = 11:24:50.
  EXPECT_EQ(toc(cd, false, 1, 0),
            (bytes{0, 18, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0, 0, 0x16, 0xAA, 0, 0, 0, 0xC8, 0}));
  EXPECT_EQ(toc(cd, false, 0, 0), toc(cd, false, 1, 0));
  // Track 1 starts at 00:02:00, the 150 frames again. The lead-out is 51200 + 150 = 51350 frames:
  // 11 * 4500 leaves 1850, which is 24 * 75 + 50.
  EXPECT_EQ(toc(cd, true, 1, 0),
            (bytes{0, 18, 1, 1, 0, 0x14, 1, 0, 0, 0, 2, 0, 0, 0x16, 0xAA, 0, 0, 11, 24, 50}));
  // Starting at the lead-out leaves one descriptor: 4 + 8 = 12 bytes, and the length field leaves
  // out its own two, giving 10.
  EXPECT_EQ(toc(cd, false, 0xAA, 0), (bytes{0, 10, 1, 1, 0, 0x16, 0xAA, 0, 0, 0, 0xC8, 0}));
  bool ok = true;
  toc(cd, false, 2, 0, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(toc(cd, false, 0, 1), (bytes{0, 10, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Format 1 ignores both the address form and the start track.
  EXPECT_EQ(toc(cd, true, 5, 1), toc(cd, false, 0, 1));
  bytes raw = toc(cd, false, 0, 2);
  // A 4-byte header and four 11-byte descriptors: A0h, A1h, A2h and track 1.
  ASSERT_EQ(raw.size(), 48u);
  EXPECT_EQ(bytes(raw.begin(), raw.begin() + 4), (bytes{0, 46, 1, 1}));
  EXPECT_EQ(bytes(raw.begin() + 4, raw.begin() + 15),
            (bytes{1, 0x14, 0, 0xA0, 0, 0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(bytes(raw.begin() + 15, raw.begin() + 26),
            (bytes{1, 0x14, 0, 0xA1, 0, 0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(bytes(raw.begin() + 26, raw.begin() + 37),
            (bytes{1, 0x14, 0, 0xA2, 0, 0, 0, 0, 0, 0xC8, 0}));
  EXPECT_EQ(bytes(raw.begin() + 37, raw.end()), (bytes{1, 0x14, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  // The A2h descriptor begins at byte 26 and its address fills bytes 34 to 36, so the minutes land
  // in byte 34 and byte 33 stays zero.
  EXPECT_EQ(toc(cd, true, 0, 2)[33], 0);
  EXPECT_EQ(toc(cd, true, 0, 2)[34], 11);

  test_support::log_capture_t log;
  toc(cd, false, 0, 3, &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(log.contains("cdrom: read_toc: unknown format"));
  cd.eject_cdrom();
  toc(cd, false, 0, 0, &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(log.contains("cdrom: read_toc: file not open."));
}

TEST_F(CdromMedium, MissingImageIsAnError) {
  test_support::log_capture_t log;
  std::string path = dir.file("none.iso");
  cdrom_interface cd(path.c_str());
  EXPECT_FALSE(cd.insert_cdrom());
  EXPECT_EQ(cd.medium_open, -1);
  EXPECT_TRUE(log.contains("open cd failed for " + path + ": No such file or directory"));
}

TEST_F(CdromMedium, HostDrive) {
  const char *drive = nullptr;
  for (const char *p : {"/dev/sr0", "/dev/cdrom"}) {
    qx_disk_info_t st;
    // A path counts only if it is a block device; the first match wins.
    if (qx_disk_stat_path(p, &st) == 0 && st.block_device) {
      drive = p;
      break;
    }
  }
  if (drive == nullptr) GTEST_SKIP() << "no CD-ROM block device (/dev/sr0) on this host";
  cdrom_interface cd(drive);
  if (!cd.insert_cdrom()) GTEST_SKIP() << drive << " holds no readable disc";
  EXPECT_EQ(cd.is_image_file, 0);
  EXPECT_GT(cd.capacity(), 0u);
  u8 buf[1024];
  int len = 0;
  ASSERT_TRUE(cd.read_toc(buf, &len, false, 0, 0));
  // Header plus one descriptor; this also keeps the index len - 6 inside the reply.
  ASSERT_GE(len, 12);
  EXPECT_EQ(buf[0] * 256 + buf[1], len - 2);
  // The last descriptor starts at len - 8 and holds its track number in its third byte.
  EXPECT_EQ(buf[len - 6], 0xAA) << "the lead-out ends the table";
}

}  // namespace
