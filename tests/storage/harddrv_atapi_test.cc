// The ATAPI CD-ROM through the controller's ports: the packet protocol with its byte-count limit
// and data-request blocks, the replies of the packet commands byte by byte, the sense data after
// errors, and medium changes from the guest and from the header bar.
#include <unistd.h>

#include "tests/storage/harddrv_test_support.h"

namespace {

using ata_test::AtaTest;
using ata_test::disk_bytes;

// Values are passed as ints so that bytes above 0x7F need no cast at each call. Zeros are kept,
// since the string is built byte by byte and not from a C string.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back((char)b);
  return s;
}

// A sense key and additional sense code.
std::pair<u8, u8> ks(int key, int asc) {
  return {(u8)key, (u8)asc};
}

// The image's block n.
std::string block(u32 n, u32 blocks = 100) {
  // A 2048-byte CD block is four 512-byte sectors, hence blocks * 4. n must be below blocks: at n
  // == blocks substr gives an empty string, and beyond it throws.
  return disk_bytes(blocks * 4).substr(n * 2048, 2048);
}

// Each test begins with a 100-block CD-ROM as master of the first channel. Tests that need another
// machine call TearDown() and then AtaTest::SetUp(), which skips start_cdrom().
class Atapi : public AtaTest {
 protected:
  void SetUp() override {
    AtaTest::SetUp();
    start_cdrom(100);
  }
  // reply() drains whatever data the command returns before the sense data is fetched. Fetching it
  // is a command of its own, so status and error registers afterwards no longer describe cmd;
  // tests that check those send the packet themselves.
  std::pair<u8, u8> sense_after(const std::vector<u8> &cmd) {
    packet(cmd);
    reply();
    return sense();
  }
  // READ(10) of `count` blocks from `lba`.
  void read10(u32 lba, u16 count, u16 limit = 0xFFFE) {
    // Address and count go in high byte first: block 99 becomes 0, 0, 0, 0x63. limit is the
    // byte-count limit for one data-request block; the default is the largest even value.
    packet({0x28, 0, (u8)(lba >> 24), (u8)(lba >> 16), (u8)(lba >> 8), (u8)lba, 0, (u8)(count >> 8),
            (u8)count},
           limit);
  }
};

TEST_F(Atapi, InquiryWithTheLargestByteCount) {
  packet({0x12, 0, 0, 0, 36}, 0xFFFF);
  EXPECT_EQ(status(), 0x58);
  EXPECT_EQ(inb(0x1F2) & 3, 2) << "data to the host";
  EXPECT_EQ(byte_count(), 36u);
  // Counted after the packet, so the interrupt that announced the data is left out and only the
  // one at the end of the transfer is measured.
  int before = pic.raises[14];
  std::string r = read_data(36);
  // Byte 4 counts what follows it: 36 - 5 = 31. The text fills the other 28 bytes: 8 for the
  // vendor, 16 for the product, 4 for the revision.
  EXPECT_EQ(r, bytes({0x05, 0x80, 0x00, 0x21, 31, 0, 0, 0}) + "MIRVO   Generic CD-ROM  1.0 ");
  EXPECT_EQ(status(), 0x50);
  EXPECT_EQ(inb(0x1F2) & 3, 3) << "status phase";
  EXPECT_EQ(pic.raises[14] - before, 1) << "the completion interrupt";
}

TEST_F(Atapi, ReadCapacityAndTableOfContents) {
  packet({0x25});
  // The reply holds the last block's address, 99, not the number of blocks, and then the block
  // size 0x800 = 2048.
  EXPECT_EQ(reply(), bytes({0, 0, 0, 99, 0, 0, 8, 0}));
  packet({0x43, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0x00});
  // The length 18 leaves out its own two bytes: 2 for the first and last track plus two
  // descriptors of 8, for track 1 and for the lead-out (0xAA) at block 100.
  EXPECT_EQ(reply(),
            bytes({0, 18, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0, 0, 0x16, 0xAA, 0, 0, 0, 0, 100}));
  packet({0x43, 0x02, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0x00});  // MSF
  // MSF addresses start 150 frames in, at 75 frames a second: block 0 is 0:02:00, and the lead-out
  // is 100 + 150 = 250 frames, 0:03:25.
  EXPECT_EQ(reply(),
            bytes({0, 18, 1, 1, 0, 0x14, 1, 0, 0, 0, 2, 0, 0, 0x16, 0xAA, 0, 0, 0, 3, 25}));
  packet({0x43, 0, 0, 0, 0, 0, 0xAA, 0xFF, 0xFF, 0x00});
  EXPECT_EQ(reply(), bytes({0, 10, 1, 1, 0, 0x16, 0xAA, 0, 0, 0, 0, 100}));
  packet({0x43, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0x40});  // session information
  EXPECT_EQ(reply(), bytes({0, 10, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  packet({0x43, 0, 0, 0, 0, 0, 0, 0, 4, 0x00});  // allocation length 4
  // The allocation length cuts the reply, but the length field still tells the full size.
  EXPECT_EQ(reply(), bytes({0, 18, 1, 1}));
  EXPECT_EQ(sense_after({0x43, 0, 0, 0, 0, 0, 2, 0xFF, 0xFF, 0x00}), ks(5, 0x24))
      << "there is no track 2";
}

TEST_F(Atapi, ModeSensePages) {
  packet({0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 8});
  EXPECT_EQ(reply(), bytes({0, 26, 0x12, 0, 0, 0, 0, 0})) << "only the header fits";
  std::string caps = bytes({0x2A, 0x12, 0x00, 0x00, 0x70, 0x60, 0x29, 0x00, 0x02, 0xC2,
                            0x00, 0x02, 0x02, 0x00, 0x02, 0xC2, 0x00, 0x00, 0x00, 0x00});
  packet({0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 28});
  EXPECT_EQ(reply(), bytes({0, 26, 0x12, 0, 0, 0, 0, 0}) + caps);
  packet({0x1E, 0, 0, 0, 1});  // lock the tray
  reply();
  // The lock shows as bit 1 of this byte: 0x29 | 0x02 = 0x2B. The request for default values below
  // reports it too.
  caps[6] = 0x2B;
  packet({0x1A, 0, 0x80 | 0x2A, 0, 28});  // default values
  EXPECT_EQ(reply(), bytes({0, 26, 0x12, 0, 0, 0, 0, 0}) + caps);
  packet({0x1A, 0, 0x01, 0, 16});
  EXPECT_EQ(reply(), bytes({0, 14, 0x12, 0, 0, 0, 0, 0, 0x01, 0x06, 0, 0x05, 0, 0, 0, 0}));
  // The top two bits of the page byte choose the kind of values, the low six the page. Saved
  // values get their own code, 0x39; page 0x01 is served with current values but refused for
  // changeable and default ones.
  struct {
    u8 page_byte;
    u8 asc;
  } refused[] = {
      {0xC0 | 0x2A, 0x39}, {0x0D, 0x24}, {0x40 | 0x01, 0x24}, {0x80 | 0x01, 0x24}, {0x05, 0x24}};
  for (const auto &c : refused)
    EXPECT_EQ(sense_after({0x1A, 0, c.page_byte, 0, 255}), ks(5, (u8)c.asc))
        << std::hex << (int)c.page_byte;
}

TEST_F(Atapi, SenseAfterErrorsAndAfterAMediumChange) {
  EXPECT_EQ(sense_after({0xFF}), ks(5, 0x20));
  EXPECT_TRUE(log.contains("Unknown ATAPI command 0xff (255)"));
  EXPECT_EQ(status() & 0x01, 0) << "REQUEST SENSE itself succeeded";
  EXPECT_EQ(sense_after({0x46}), ks(5, 0x20));
  EXPECT_EQ(sense_after({0x51}), ks(5, 0x24));
  // Sent without sense_after(), whose REQUEST SENSE would replace the status and error registers
  // checked next.
  packet({0xFF});
  EXPECT_EQ(status(), 0x51);
  EXPECT_EQ(inb(0x1F1), 0x50) << "the sense key in bits 4-7";
  // The call returns the resulting medium status. Ejecting first, before the count is taken, makes
  // the insertion below a real change.
  EXPECT_EQ(hd->set_cd_media_status(0, 0), 0u);
  int before = pic.raises[14];
  EXPECT_EQ(hd->set_cd_media_status(0, 1), 1u);
  EXPECT_EQ(pic.raises[14] - before, 1) << "the medium change interrupts";
  EXPECT_EQ(sense(), ks(6, 0x28));
  EXPECT_EQ(sense(), ks(0, 0x28)) << "unit attention is reported once";
  EXPECT_EQ(hd->set_cd_media_status(0, 1), 1u) << "the same status changes nothing";
  EXPECT_EQ(sense(), ks(0, 0x28));
}

TEST_F(Atapi, ReadsAtTheEndOfTheMedium) {
  read10(99, 4);
  EXPECT_EQ(reply(), block(99)) << "the length is cut to the capacity";
  // Block 100 is just past the last one: the length is cut to zero and the command succeeds. Only
  // from 101 on is the address itself refused.
  read10(100, 1);
  EXPECT_EQ(status(), 0x50) << "no data and no error";
  EXPECT_TRUE(log.contains("READ(10) with transfer length <= 0, ok (0)"));
  read10(101, 1);
  EXPECT_EQ(status(), 0x51);
  EXPECT_EQ(sense(), ks(5, 0x21));
}

TEST_F(Atapi, OddByteCountGivesTwoDataRequestBlocks) {
  int before = pic.raises[14];
  read10(3, 2, 0x0801);
  EXPECT_TRUE(log.contains("Odd byte count (0x0801) to ATAPI command 0x28, using 0x0800"));
  EXPECT_EQ(byte_count(), 0x800u);
  EXPECT_EQ(read_data(2048), block(3));
  EXPECT_EQ(status(), 0x58) << "the second block is announced";
  EXPECT_EQ(byte_count(), 0x800u);
  EXPECT_EQ(read_data(2048), block(4));
  EXPECT_EQ(status(), 0x50);
  // One interrupt for each of the two data blocks and one for completion.
  EXPECT_EQ(pic.raises[14] - before, 3);
}

TEST_F(Atapi, ReadCdRawAndUserData) {
  packet({0xBE, 0, 0, 0, 0, 16, 0, 0, 1, 0xF8});
  std::string raw = reply();
  ASSERT_EQ(raw.size(), 2352u);
  // Twelve sync bytes, then the header: block 16 is frame 16 + 150 = 166, so 0:02:16, followed by
  // mode 1.
  EXPECT_EQ(raw.substr(0, 16),
            bytes({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 16, 1}));
  EXPECT_EQ(raw.substr(16, 2048), block(16));
  // The last 2352 - 16 - 2048 = 288 bytes are filled with zeros.
  EXPECT_EQ(raw.substr(2064), std::string(288, '\0'));
  packet({0xBE, 0, 0, 0, 0, 7, 0, 0, 2, 0x10});
  EXPECT_EQ(reply(), block(7) + block(8));
  EXPECT_EQ(sense_after({0xBE, 0, 0, 0, 0, 7, 0, 0, 1, 0x30}), ks(5, 0x24));
}

// A READ CD starting past the medium is refused like READ(10), not read from the image's end.
TEST_F(Atapi, ReadCdChecksTheCapacity) {
  EXPECT_EQ(sense_after({0xBE, 0, 0, 0, 0, 101, 0, 0, 1, 0x10}), ks(5, 0x21));
  packet({0xBE, 0, 0, 0, 0, 98, 0, 0, 5, 0x10});
  EXPECT_EQ(reply(), block(98) + block(99));
}

// A block the medium cannot deliver ends the command with a medium error, never as data.
TEST_F(Atapi, FailedBlockReadIsAMediumError) {
  // The file shrinks while the drive is in use, so the capacity stays at 100 and the read of
  // blocks 8 to 11 is accepted, although only blocks 0 to 9 still exist.
  ASSERT_EQ(truncate(dir.file("cd.iso").c_str(), 10 * 2048), 0);
  read10(8, 4);
  EXPECT_EQ(read_data(2048), block(8));
  EXPECT_EQ(read_data(2048), block(9));
  inw(0x1F0);  // block 10 is gone
  EXPECT_EQ(status(), 0x51);
  EXPECT_EQ(inb(0x1F1), 0x30);
  EXPECT_EQ(sense(), ks(3, 0x11));
}

// A transfer whose byte count does not fit the reply length is refused.
TEST_F(Atapi, ReadTooLongForTheReplyLengthIsRefused) {
  TearDown();
  AtaTest::SetUp();
  test_support::write_file(dir.file("big.iso"), "");
  ASSERT_EQ(truncate(dir.file("big.iso").c_str(), (off_t)0x100000 * 2048), 0);
  start(
      "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n"
      "ata0-master: type=cdrom, path=" +
      dir.file("big.iso") + ", status=inserted\n");
  // 0x100000 blocks of 2048 bytes are 2^31 bytes, one more than a signed 32-bit number holds. The
  // medium has exactly that many blocks, so the capacity check alone would let the command pass.
  EXPECT_EQ(sense_after({0xA8, 0, 0, 0, 0, 0, 0, 0x10, 0, 0}), ks(5, 0x24));
  packet({0xA8, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  EXPECT_EQ(reply(), std::string(2048, '\0'));
}

TEST_F(Atapi, SubChannelAndMechanismStatus) {
  // Bit 0x40 of byte 2 asks for sub-channel data and byte 3 picks its format. Without the bit only
  // the 4-byte header comes back.
  packet({0x42, 0, 0x40, 3, 0, 0, 0, 0, 24});
  std::string r = reply();
  ASSERT_EQ(r.size(), 24u);
  EXPECT_EQ(r.substr(0, 9), bytes({0, 0, 0, 0, 3, 0x14, 1, 0, 0}));
  packet({0x42, 0, 0, 0, 0, 0, 0, 0, 24});
  EXPECT_EQ(reply(), bytes({0, 0, 0, 0}));
  EXPECT_EQ(sense_after({0x42, 0, 0x40, 1, 0, 0, 0, 0, 24}), ks(5, 0x24));
  packet({0xBD, 0, 0, 0, 0, 0, 0, 0, 0, 8});
  EXPECT_EQ(reply(), bytes({0, 0, 0, 0, 0, 1, 0, 0}));
}

TEST_F(Atapi, EjectFromTheGuestIsSeenEverywhere) {
  packet({0x00});
  EXPECT_EQ(status(), 0x50);
  packet({0x1E, 0, 0, 0, 1});  // locked: the guest's own eject still ejects
  packet({0x1B, 0, 0, 0, 0x02});
  EXPECT_EQ(status(), 0x50);
  EXPECT_EQ(hd->get_cd_media_status(0), 0u);
  EXPECT_EQ(SIM->get_param_bool("ata.0.master.status")->get(), 0);
  packet({0x00});
  EXPECT_EQ(status(), 0x51);
  EXPECT_EQ(sense(), ks(2, 0x3A));
  EXPECT_EQ(sense_after({0x25}), ks(2, 0x3A));
  EXPECT_EQ(sense_after({0x28, 0, 0, 0, 0, 0, 0, 0, 1}), ks(2, 0x3A));
}

// The header bar's CD-ROM button drives the drive: the guest sees each change.
TEST_F(Atapi, HeaderBarButtonChangesTheMedium) {
  display.update_drive_status_buttons();
  EXPECT_EQ(display.cdrom_inserted, 1u);
  qx_gui_c::cdromD_handler();
  EXPECT_EQ(hd->get_cd_media_status(0), 0u);
  EXPECT_EQ(display.cdrom_inserted, 0u);
  packet({0x00});
  EXPECT_EQ(status(), 0x51);
  qx_gui_c::cdromD_handler();
  EXPECT_EQ(hd->get_cd_media_status(0), 1u);
  EXPECT_EQ(SIM->get_param_bool("ata.0.master.status")->get(), 1);
  // The insertion left a unit attention; it is fetched here, before the drive is asked whether it
  // is ready.
  EXPECT_EQ(sense(), ks(6, 0x28));
  packet({0x00});
  EXPECT_EQ(status(), 0x50);
  packet({0x1E, 0, 0, 0, 1});  // the guest locks the tray: the button cannot eject
  qx_gui_c::cdromD_handler();
  EXPECT_EQ(hd->get_cd_media_status(0), 1u);
  EXPECT_EQ(display.cdrom_inserted, 1u);
}

TEST_F(Atapi, TwoCdromsNumberTheirProducts) {
  TearDown();
  AtaTest::SetUp();
  test_support::write_file(dir.file("cd.iso"), disk_bytes(40));
  std::string cd = "type=cdrom, path=" + dir.file("cd.iso") + ", status=inserted\n";
  start(
      "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n"
      "ata0-master: " +
      cd + "ata0-slave: " + cd);
  for (u8 dev : {0, 1}) {
    outb(0x1F6, (u8)(0xA0 | dev << 4));
    packet({0x12, 0, 0, 0, 36});
    // The product name is 16 bytes at offset 16, and the drive number takes its last place, which
    // stays a space when there is just one CD-ROM.
    EXPECT_EQ(reply().substr(16, 16), std::string("Generic CD-ROM ") + (char)('1' + dev));
  }
}

}  // namespace
