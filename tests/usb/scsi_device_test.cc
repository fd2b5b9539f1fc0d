// The SCSI target on its own: the replies of INQUIRY, MODE SENSE, REQUEST SENSE and READ TOC byte
// for byte, chunked reads and writes of a flat image, and commands whose block range leaves the
// medium, which must fail with the hardware-error sense and leave the image untouched.
#include "usb/scsi_device.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "storage/ata/cdrom.h"
#include "tests/storage/image_test_support.h"
#include "tests/support/scratch_files.h"

namespace {

// One call of the device's event callback. For SCSI_REASON_DATA, arg is the number of bytes in the
// chunk; for SCSI_REASON_DONE it is the final status.
struct event_t {
  int reason;
  u32 tag;
  u32 arg;
};

// Every test gets a fresh image file and a disk on top of it. The disk works on a raw pointer to
// the image, so the image has to outlive it; declaring image before disk also gives that order on
// destruction.
class ScsiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logfunctions::default_onoff[LOGLEV_DEBUG] = ACT_IGNORE;
    logfunctions::default_onoff[LOGLEV_ERROR] = ACT_IGNORE;
    image_path = dir.file("disk.img");
    image_bytes = image_test::random_bytes(kBlocks * 512, 3);
    test_support::write_file(image_path, image_bytes);
    image = image_test::make(HDIMAGE_MODE_FLAT);
    ASSERT_GE(image->open(image_path.c_str()), 0);
    disk = std::make_unique<scsi_device_t>(image.get(), 0, record, this);
  }
  void TearDown() override {
    // The device goes before the image it points to. The image may still be null here if SetUp
    // failed early.
    disk.reset();
    if (image) image->close();
  }

  // The device hands back the pointer given at construction as self, so a static function can
  // reach the events of the running test.
  static void record(void *self, int reason, u32 tag, u32 arg) {
    static_cast<ScsiTest *>(self)->events.push_back({reason, tag, arg});
  }

  // Runs a command with data-in to its end; returns the reply and the final status.
  std::vector<u8> run_in(scsi_device_t &dev, std::vector<u8> cdb, int *status, u32 tag = 1) {
    // Starting from an empty list ties the events seen after the call to this command alone, so a
    // test must check older events before it calls run_in or sense.
    events.clear();
    // The device receives a bare pointer with no length, so short commands are padded with zeros
    // to the longest form, 16 bytes.
    cdb.resize(16);
    std::vector<u8> reply;
    s32 r = dev.scsi_send_command(tag, cdb.data(), 0);
    // A positive result announces data-in. A command that returns 0 or less skips the loop, and
    // its status is taken from the events it has already raised.
    while (r > 0 && (events.empty() || events.back().reason != SCSI_REASON_DONE)) {
      size_t seen = events.size();
      dev.scsi_read_data(tag);
      // A read that raises no event would otherwise keep the loop running forever.
      if (events.size() == seen) break;
      if (events.back().reason == SCSI_REASON_DATA) {
        u8 *buf = dev.scsi_get_buf(tag);
        reply.insert(reply.end(), buf, buf + events.back().arg);
      }
    }
    *status =
        events.empty() || events.back().reason != SCSI_REASON_DONE ? -1 : (int)events.back().arg;
    // A status of -1 means that the command never reported its end, so it cannot be confused with
    // a SCSI status.
    return reply;
  }

  // REQUEST SENSE with its allocation length in byte 4. The status is dropped; callers compare
  // only the returned bytes.
  std::vector<u8> sense(scsi_device_t &dev, u8 len = 18) {
    int status;
    return run_in(dev, {0x03, 0, 0, 0, len, 0}, &status, 99);
  }

  // The last valid block is 599 (0x257). The count also leaves room for a 300-block read that does
  // not fit in one 131072-byte chunk.
  static const u32 kBlocks = 600;
  test_support::scratch_dir_t dir;
  std::string image_path;
  std::string image_bytes;
  std::unique_ptr<device_image_t> image;
  std::unique_ptr<scsi_device_t> disk;
  std::vector<event_t> events;
};

// Builds a READ(10) block with big-endian fields: read10(598, 3) puts 00 00 02 56 in bytes 2 to 5
// and 00 03 in bytes 7 and 8.
std::vector<u8> read10(u32 lba, u16 count) {
  return {0x28,    0, (u8)(lba >> 24),  (u8)(lba >> 16), (u8)(lba >> 8),
          (u8)lba, 0, (u8)(count >> 8), (u8)count,       0};
}

TEST_F(ScsiTest, InquiryRepliesOfTheDisk) {
  int status;
  std::vector<u8> r = run_in(*disk, {0x12, 0, 0, 0, 36, 0}, &status);
  EXPECT_EQ(status, STATUS_GOOD);
  std::vector<u8> want(36, 0);
  want[2] = 3;
  want[3] = 2;
  // The additional length does not count the first five bytes: 36 - 5 = 31. With an allocation
  // length of 255 it becomes 250, as checked below.
  want[4] = 31;
  want[7] = 0x10;
  // The literal has seven characters, so the eighth byte copied is its terminating zero. The
  // product and revision fields below end in a zero byte in the same way.
  memcpy(&want[8], "MIRVO  ", 8);
  memcpy(&want[16], "MIRVO HARDDISK ", 16);
  memcpy(&want[32], "1.0", 4);
  EXPECT_EQ(r, want);

  r = run_in(*disk, {0x12, 0, 0, 0, 255, 0}, &status);
  ASSERT_EQ(r.size(), 255u);
  EXPECT_EQ(r[4], 250);

  // The unit number sits in the top three bits of byte 1: 0x20 >> 5 is 1. The command still gets a
  // full reply, but 0x7F in byte 0 says that no device exists there, and the product field stays
  // zero.
  r = run_in(*disk, {0x12, 0x20, 0, 0, 36, 0}, &status);  // logical unit 1
  ASSERT_EQ(r.size(), 36u);
  EXPECT_EQ(r[0], 0x7F);
  EXPECT_EQ(std::vector<u8>(r.begin() + 16, r.begin() + 32), std::vector<u8>(16, 0));

  r = run_in(*disk, {0x12, 0x01, 0x83, 0, 8, 0}, &status);  // not cut to the allocation length
  std::vector<u8> id = {0, 0x83, 0, 0x0D, 2, 0, 0, 0x0A};
  // The ten characters follow the eight bytes above, so 18 bytes are expected although the command
  // allows 8.
  for (char c : std::string("SCSI drive")) id.push_back((u8)c);
  EXPECT_EQ(r, id);
}

TEST_F(ScsiTest, ModeSenseAllPages) {
  int status;
  std::vector<u8> r = run_in(*disk, {0x1A, 0, 0x3F, 0, 255, 0}, &status);
  std::vector<u8> want(24, 0);
  // The length byte does not count itself: 24 - 1 = 23. The 24 bytes are a 4-byte header, 2 bytes
  // of page header and the 0x12 (18) bytes of the caching page.
  want[0] = 23;
  want[4] = 0x08;
  want[5] = 0x12;
  want[6] = 0x04;
  EXPECT_EQ(r, want);
  r = run_in(*disk, {0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 255, 0}, &status);
  // The 10-byte command has an 8-byte header instead of 4, hence 28 bytes. Its length field is two
  // bytes wide, so it reads 28 - 2 = 26 with the low byte in r[1].
  ASSERT_EQ(r.size(), 28u);
  EXPECT_EQ(r[1], 26);
  r = run_in(*disk, {0x1A, 0, 0x3F, 0, 10, 0}, &status);  // cut to the allocation length
  EXPECT_EQ(r.size(), 10u);
}

TEST_F(ScsiTest, ReadsAndWritesMoveInChunksOfTheImage) {
  int status;
  std::vector<u8> r = run_in(*disk, read10(10, 300), &status);
  EXPECT_EQ(status, STATUS_GOOD);
  ASSERT_EQ(r.size(), 300u * 512);
  // Comparing inside EXPECT_TRUE keeps a failure from printing 150 KB of random bytes.
  EXPECT_TRUE(std::string(r.begin(), r.end()) == image_bytes.substr(10 * 512, 300 * 512));
  ASSERT_GE(events.size(), 3u);
  // 300 blocks are 153600 bytes: a full chunk of 131072 and a rest of 22528. The third event is
  // the completion.
  EXPECT_EQ(events[0].arg, 131072u);
  EXPECT_EQ(events[1].arg, 22528u);

  // WRITE(10) of 3 blocks: asks for 1536 bytes, then writes them.
  events.clear();
  u8 cdb[16] = {0x2A, 0, 0, 0, 0, 5, 0, 0, 3, 0};
  // A negative result is the number of bytes the device wants from the host, here 3 * 512.
  EXPECT_EQ(disk->scsi_send_command(2, cdb, 0), -1536);
  // The first call only offers the buffer to fill; the second one, after the fill, writes it to
  // the image and completes the command.
  disk->scsi_write_data(2);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].reason, SCSI_REASON_DATA);
  EXPECT_EQ(events[0].arg, 1536u);
  memset(disk->scsi_get_buf(2), 0xA5, 1536);
  disk->scsi_write_data(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].reason, SCSI_REASON_DONE);
  EXPECT_EQ(events[1].arg, (u32)STATUS_GOOD);
  image->close();
  std::string now = test_support::read_file(image_path);
  EXPECT_EQ(now.substr(5 * 512, 1536), std::string(1536, '\xA5'));
  EXPECT_EQ(now.substr(0, 5 * 512), image_bytes.substr(0, 5 * 512));
  // Reopened because the file was closed for the comparison, and TearDown closes the image again.
  ASSERT_GE(image->open(image_path.c_str()), 0);
}

// SYNCHRONIZE CACHE ends with what the guest wrote in the file: a VMware 4 image keeps the grain
// it writes in memory until then.
TEST_F(ScsiTest, SynchronizeCacheWritesTheCachedGrainToTheFile) {
  // The fixture's disk points to the flat image, so it must be gone before that image is replaced.
  disk.reset();
  image->close();
  const u64 sectors = 16 * 63 * 2;
  test_support::write_file(image_path, image_test::vmware4_from_flat(
                                           std::string(sectors * 512, '\0'), sectors, 128, 512));
  image = image_test::make(HDIMAGE_MODE_VMWARE4);
  ASSERT_GE(image->open(image_path.c_str()), 0);
  disk = std::make_unique<scsi_device_t>(image.get(), 0, record, this);

  u8 write[16] = {0x2A, 0, 0, 0, 0, 5, 0, 0, 1, 0};
  ASSERT_EQ(disk->scsi_send_command(2, write, 0), -512);
  disk->scsi_write_data(2);
  memset(disk->scsi_get_buf(2), 0x5A, 512);
  disk->scsi_write_data(2);
  ASSERT_EQ(events.back().reason, SCSI_REASON_DONE);
  const std::string sector(512, '\x5A');
  // The image was built from zeros, so a run of 512 bytes of 0x5A can only come from this write.
  EXPECT_EQ(test_support::read_file(image_path).find(sector), std::string::npos)
      << "the grain is still only in memory";

  int status;
  run_in(*disk, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &status, 3);
  EXPECT_EQ(status, STATUS_GOOD);
  // The image is still open here, so the sector reached the file through the command and not
  // through a close.
  EXPECT_NE(test_support::read_file(image_path).find(sector), std::string::npos);
}

// Every command of the table fails with the sense key given; REQUEST SENSE then reports it, and
// the image is byte for byte what it was.
TEST_F(ScsiTest, OutOfRangeAndRefusedCommands) {
  // The limits are tight: a write of 2 blocks at 0x257 starts on the last block, 599, and runs one
  // past it. In the 64-bit case LBA 2^64 - 1 plus 2 wraps to 1, so a check on the sum alone would
  // let it through.
  struct Case {
    const char *what;
    std::vector<u8> cdb;
    u8 sense_key;
  } cases[] = {
      {"READ(10) after the last block", read10(kBlocks, 1), SENSE_HARDWARE_ERROR},
      {"READ(10) running past the end", read10(kBlocks - 2, 3), SENSE_HARDWARE_ERROR},
      {"READ(10) huge LBA", read10(0x80000000, 1), SENSE_HARDWARE_ERROR},
      {"WRITE(10) running past the end",
       {0x2A, 0, 0, 0, 0x02, 0x57, 0, 0, 2, 0},
       SENSE_HARDWARE_ERROR},
      {"WRITE(6) running past the end", {0x0A, 0, 0x02, 0x57, 2, 0}, SENSE_HARDWARE_ERROR},
      {"WRITE(16) 64-bit LBA wrap",
       {0x8A, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2, 0, 0},
       SENSE_HARDWARE_ERROR},
      {"WRITE(16) count over 8 M blocks",
       {0x8A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x80, 0x00, 0x01, 0, 0},
       SENSE_HARDWARE_ERROR},
      {"READ(12)", {0xA8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, SENSE_ILLEGAL_REQUEST},
      {"WRITE(12)", {0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, SENSE_ILLEGAL_REQUEST},
      {"READ TOC on a disk", {0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0}, SENSE_ILLEGAL_REQUEST},
      {"group 3 code", {0x60, 0, 0, 0, 0, 0}, SENSE_ILLEGAL_REQUEST},
      {"READ(10) on LUN 1", {0x28, 0x20, 0, 0, 0, 0, 0, 0, 1, 0}, SENSE_ILLEGAL_REQUEST},
      {"REPORT LUNS short", {0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0}, SENSE_ILLEGAL_REQUEST},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<u8> cdb = c.cdb;
    cdb.resize(16);
    events.clear();
    // A refused command returns 0 and completes inside the call, without offering a buffer.
    EXPECT_EQ(disk->scsi_send_command(7, cdb.data(), 0), 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].reason, SCSI_REASON_DONE);
    EXPECT_EQ(events[0].arg, (u32)STATUS_CHECK_CONDITION);
    // The first sense reports the key of the failed command and clears it, so the second must find
    // none. The reply is four bytes although 18 are allowed.
    EXPECT_EQ(sense(*disk), std::vector<u8>({0xF0, 0, c.sense_key, 0}));
    EXPECT_EQ(sense(*disk), std::vector<u8>({0xF0, 0, SENSE_NO_SENSE, 0}));
  }
  image->close();
  EXPECT_TRUE(test_support::read_file(image_path) == image_bytes);
  ASSERT_GE(image->open(image_path.c_str()), 0);

  // The last blocks themselves are readable; a zero count completes at once.
  int status;
  // Blocks 598 and 599 end exactly at the limit, so a bound that is one too strict fails here.
  EXPECT_EQ(run_in(*disk, read10(kBlocks - 2, 2), &status).size(), 1024u);
  EXPECT_EQ(status, STATUS_GOOD);
  u8 zero[16] = {0x28};
  events.clear();
  EXPECT_EQ(disk->scsi_send_command(8, zero, 0), 0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].arg, (u32)STATUS_GOOD);
}

// An image that cannot tell its size has no block a command may reach.
TEST_F(ScsiTest, DiskOfUnknownSizeRefusesEveryBlock) {
  u64 size = image->hd_size;
  // The size is set to zero before the second device is built on the same image, and restored at
  // the end.
  image->hd_size = 0;
  scsi_device_t unknown(image.get(), 0, record, this);
  int status;
  EXPECT_TRUE(run_in(unknown, read10(0, 1), &status).empty());
  EXPECT_EQ(status, STATUS_CHECK_CONDITION);
  // READ CAPACITY has no last block to report, so it fails as well.
  EXPECT_TRUE(run_in(unknown, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, &status).empty());
  EXPECT_EQ(status, STATUS_CHECK_CONDITION);
  image->hd_size = size;
}

TEST_F(ScsiTest, CdromTocSenseAndEject) {
  if (!image_test::have_tool("xorriso")) GTEST_SKIP() << "xorriso is not installed";
  std::filesystem::create_directory(dir.file("tree"));
  test_support::write_file(dir.file("tree/a.bin"), image_test::random_bytes(100000, 5));
  std::string iso = dir.file("cd.iso");
  std::string cmd =
      "xorriso -as mkisofs -quiet -o '" + iso + "' '" + dir.file("tree") + "' 2>/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  cdrom_interface cd(iso.c_str());
  ASSERT_TRUE(cd.insert_cdrom());
  scsi_device_t dev(&cd, 0, record, this);
  int status;

  std::vector<u8> toc = run_in(dev, {0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0}, &status);
  EXPECT_EQ(status, STATUS_GOOD);
  u8 ref[804];
  int ref_len = 0;
  ASSERT_TRUE(cd.read_toc(ref, &ref_len, false, 0, 0));
  // The reference comes straight from the drive object and is cut to the 12 bytes the command
  // allows.
  EXPECT_EQ(toc, std::vector<u8>(ref, ref + std::min(ref_len, 12)));
  // 0x12 is 18: the two track-number bytes and two 8-byte descriptors, for track 1 and the
  // lead-out.
  EXPECT_EQ(std::vector<u8>(toc.begin(), toc.begin() + 4), std::vector<u8>({0, 0x12, 1, 1}));

  std::vector<u8> ms = run_in(dev, {0x1A, 0, 0x3F, 0, 255, 0}, &status);
  // The 24 bytes before the capabilities page, plus that page: 2 header bytes and 0x14 (20) more.
  ASSERT_EQ(ms.size(), 46u);
  EXPECT_EQ(ms[0], 45);
  EXPECT_EQ(ms[2], 0x80);
  std::vector<u8> caps = {0x2A, 0x14, 0x03, 0x00, 0x7F, 0xFF, 0x2D, 0x00, 0x22, 0x60, 0x00,
                          0x00, 0x08, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x0B, 0x00};
  EXPECT_EQ(std::vector<u8>(ms.begin() + 24, ms.end()), caps);

  u32 blocks = cd.capacity();
  std::vector<u8> rd = run_in(dev, read10(0, 100), &status);
  // How many blocks the ISO has is up to xorriso, so the expected status is chosen from the
  // capacity.
  EXPECT_EQ(status, blocks >= 100 ? STATUS_GOOD : STATUS_CHECK_CONDITION);
  rd = run_in(dev, read10(blocks - 1, 2), &status);  // runs past the last block
  EXPECT_EQ(status, STATUS_CHECK_CONDITION);
  EXPECT_EQ(sense(dev), std::vector<u8>({0xF0, 0, SENSE_HARDWARE_ERROR, 0}));

  run_in(dev, {0x1B, 0, 0, 0, 0x02, 0}, &status);  // eject
  EXPECT_EQ(status, STATUS_GOOD);
  run_in(dev, {0x00, 0, 0, 0, 0, 0}, &status);
  EXPECT_EQ(status, STATUS_CHECK_CONDITION);
  // Not ready (0x02) with code 0x3A, medium not present, in byte 12. The 0x0A in byte 7 counts the
  // ten bytes after it, 18 in all.
  EXPECT_EQ(sense(dev),
            std::vector<u8>({0xF0, 0, 0x02, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x3A, 0, 0, 0, 0, 0}));
  // Fails a second time to raise the sense again, now read with an allocation length of 4.
  run_in(dev, {0x00, 0, 0, 0, 0, 0}, &status);
  EXPECT_EQ(sense(dev, 4), std::vector<u8>({0xF0, 0, 0x02, 0}));
  EXPECT_TRUE(run_in(dev, read10(0, 1), &status).empty());  // no medium, no blocks
  EXPECT_EQ(status, STATUS_CHECK_CONDITION);
}

}  // namespace
