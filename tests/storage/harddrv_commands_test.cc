// The ATA command set: IDENTIFY DEVICE word by word, SET FEATURES transfer modes and write cache,
// the configuration commands and their refusals, and the CMOS bytes that start-up writes.
#include <fcntl.h>
#include <unistd.h>

#include "storage/images/vmware4.h"
#include "tests/storage/harddrv_test_support.h"
#include "tests/storage/image_test_support.h"

namespace {

using ata_test::AtaTest;
using ata_test::disk_bytes;
using ata_test::write_file;

// There is no common drive here: each test starts the machine it needs, with start_disk(),
// start_cdrom() or its own configuration.
class AtaCommands : public AtaTest {
 protected:
  // The result is empty when the drive offers no data, as after a refused command, so callers
  // check for 256 words before they index it. Reading all the words also ends the transfer.
  std::vector<u16> identify(u8 command = 0xEC) {
    outb(0x1F7, command);
    std::vector<u16> w;
    if (!(status() & 0x08)) return w;
    for (int i = 0; i < 256; i++) w.push_back(inw(0x1F0));
    return w;
  }
  // Each word carries two characters, the first in the high byte. Padding is kept, and a block
  // that is too short gives a marker text, so the comparison fails instead of reading past the
  // vector.
  static std::string text(const std::vector<u16> &w, int first, int count) {
    std::string s;
    if (w.size() < (size_t)(first + count)) return "<no identify data>";
    for (int i = first; i < first + count; i++) {
      s.push_back((char)(w[i] >> 8));
      s.push_back((char)(w[i] & 0xFF));
    }
    return s;
  }
};

TEST_F(AtaCommands, IdentifyDeviceOfAFlatDisk) {
  start_disk();
  std::vector<u16> w = identify();
  ASSERT_EQ(w.size(), 256u);
  EXPECT_EQ(status() & 0x08, 0) << "the block is 512 bytes";
  // The sizes follow from the geometry: 20 * 16 * 63 = 20160 sectors in words 57, 60 and 100, with
  // the higher words 0, and 63 * 512 = 32256 bytes per track in word 4.
  struct {
    int word;
    u16 value;
  } expected[] = {{0, 0x0040},  {1, 20},      {3, 16},      {4, 32256},   {5, 512},
                  {6, 63},      {20, 3},      {21, 512},    {22, 4},      {47, 0x0010},
                  {48, 1},      {49, 0x0200}, {53, 0x0007}, {54, 20},     {57, 20160},
                  {58, 0},      {59, 0},      {60, 20160},  {61, 0},      {63, 0},
                  {65, 120},    {80, 0x007E}, {82, 0x4020}, {83, 0x7400}, {84, 0x4000},
                  {85, 0x4020}, {86, 0x7400}, {87, 0x4000}, {88, 0},      {93, 0x6001},
                  {100, 20160}, {101, 0},     {103, 0}};
  for (const auto &e : expected) EXPECT_EQ(w[e.word], e.value) << "word " << e.word;
  EXPECT_EQ(text(w, 10, 10), "QXHD00011           ");
  EXPECT_EQ(text(w, 23, 4), std::string(8, '\0'));
  EXPECT_EQ(text(w, 27, 20), "Generic 1234" + std::string(28, ' '));
}

TEST_F(AtaCommands, DmaModesAppearWhenTheBusMasterIsMapped) {
  start_disk(20, 16, 63, "", true);
  std::vector<u16> w = identify();
  ASSERT_EQ(w.size(), 256u);
  EXPECT_EQ(w[49], 0x0300);
  EXPECT_EQ(w[63], 0x0007);
  EXPECT_EQ(w[88], 0x003F);
  outb(0x1F1, 0x03);
  // The low three bits are the mode and the bits above them the type. The selected mode appears in
  // the high byte of word 88: bit 8 + 2 gives 0x0400 | 0x003F = 0x043F.
  outb(0x1F2, 0x42);  // Ultra DMA mode 2
  outb(0x1F7, 0xEF);
  EXPECT_EQ(status() & 0x01, 0);
  w = identify();
  EXPECT_EQ(w[88], 0x043F);
  EXPECT_EQ(w[63], 0x0007);
  outb(0x1F1, 0x03);
  // Mode 1 sets bit 9 of word 63, 0x0200 | 0x0007. Selecting it also drops the Ultra DMA choice,
  // so word 88 returns to 0x003F.
  outb(0x1F2, 0x21);  // multiword DMA mode 1
  outb(0x1F7, 0xEF);
  w = identify();
  EXPECT_EQ(w[63], 0x0207);
  EXPECT_EQ(w[88], 0x003F);
  outb(0x1F1, 0x03);
  // The log shows the type without the mode bits: 0x60 >> 3 = 0x0c.
  outb(0x1F2, 0x60);  // no such transfer mode type
  outb(0x1F7, 0xEF);
  EXPECT_EQ(status() & 0x01, 0x01);
  EXPECT_TRUE(log.contains("ata0-0: unknown transfer mode type 0x0c"));
}

TEST_F(AtaCommands, MultipleCountShowsWhenTheBlockIsRebuilt) {
  start_disk();
  EXPECT_EQ(identify()[59], 0);
  outb(0x1F2, 8);
  outb(0x1F7, 0xC6);
  EXPECT_EQ(identify()[59], 0) << "the block built earlier is kept";
  // Setting a transfer mode makes the drive build its block anew, and only then does the count of
  // 8 show, together with the valid bit 0x0100.
  outb(0x1F1, 0x03);
  outb(0x1F2, 0x00);
  outb(0x1F7, 0xEF);
  EXPECT_EQ(identify()[59], 0x0108);
}

// The disk has a write cache (word 82 bit 5) that the guest turns off and on again with SET
// FEATURES 82h and 02h; word 85 bit 5 shows the state at the next IDENTIFY DEVICE.
TEST_F(AtaCommands, SetFeaturesTurnsTheWriteCacheOffAndOn) {
  start_disk();
  struct {
    u8 subcommand;
    // The same subcommand twice in a row must succeed as well and leave the state alone.
    u16 word85;
  } steps[] = {{0x82, 0x4000}, {0x82, 0x4000}, {0x02, 0x4020}, {0x82, 0x4000}};
  for (const auto &s : steps) {
    SCOPED_TRACE(s.subcommand);
    pic.raises[14] = 0;
    outb(0x1F1, s.subcommand);
    outb(0x1F7, 0xEF);
    EXPECT_EQ(status(), 0x50);
    // Checked before identify(), whose own command could add an interrupt to the count.
    EXPECT_EQ(pic.raises[14], 1);
    std::vector<u16> w = identify();
    ASSERT_EQ(w.size(), 256u);
    EXPECT_EQ(w[85], s.word85);
    EXPECT_EQ(w[82], 0x4020) << "the cache is there even when it is off";
  }
  EXPECT_TRUE(log.contains("ata0-0: write cache disabled"));
  EXPECT_TRUE(log.contains("ata0-0: write cache enabled"));
}

// A CD-ROM accepts both subcommands and keeps its block.
TEST_F(AtaCommands, WriteCacheSubcommandsLeaveTheCdromBlockAsItIs) {
  start_cdrom();
  std::vector<u16> before = identify(0xA1);
  ASSERT_EQ(before.size(), 256u);
  for (u8 sub : {0x82, 0x02}) {
    outb(0x1F1, sub);
    outb(0x1F7, 0xEF);
    EXPECT_EQ(status() & 0x01, 0);
    EXPECT_EQ(identify(0xA1), before);
  }
  EXPECT_TRUE(
      log.contains("ata0-0: SET FEATURES subcommand 0x82 not supported, but returning success"));
}

TEST_F(AtaCommands, LongModelIsCutToFortyCharacters) {
  write_file(dir.file("disk.img"), disk_bytes(20 * 16 * 63));
  start(
      "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n"
      "ata0-master: type=disk, path=" +
      dir.file("disk.img") +
      ", mode=flat, cylinders=20, heads=16, spt=63,"
      " model=\"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefgh\"\n");
  // The configured model has 26 + 10 + 8 = 44 characters, and 20 words hold 40, so the last four
  // are lost.
  EXPECT_EQ(text(identify(), 27, 20), "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd");
}

TEST_F(AtaCommands, InitializeDriveParametersAcceptsOnlyTheDisksGeometry) {
  start_disk();
  // The head field carries the highest head number, so 15 matches the 16 heads. Head 0 is accepted
  // too, with a log message; other values and a different sector count are refused.
  struct {
    u8 sectors, head;
    bool ok;
  } cases[] = {{63, 15, true}, {62, 15, false}, {63, 0, true}, {63, 7, false}};
  for (const auto &c : cases) {
    outb(0x1F2, c.sectors);
    outb(0x1F6, (u8)(0xA0 | c.head));
    outb(0x1F7, 0x91);
    EXPECT_EQ(status() & 0x01, c.ok ? 0 : 1) << (int)c.sectors << "/" << (int)c.head;
  }
  EXPECT_TRUE(log.contains("max. logical head number 0 not supported"));
}

TEST_F(AtaCommands, RecalibrateSeekAndPowerCommands) {
  start_disk();
  // Both ends of the range 0x10 to 0x1F act as RECALIBRATE.
  for (u8 cmd : {0x10, 0x1F}) {
    outb(0x1F5, 3);
    outb(0x1F7, cmd);
    EXPECT_EQ(status(), 0x50);
    EXPECT_EQ(inb(0x1F5), 0) << "cylinder back at 0";
  }
  // The disk has 20160 sectors, so 20159 is the last valid address and 20160 the first that fails.
  lba_command(0x70, 20159, 1);
  EXPECT_EQ(status(), 0x50);
  lba_command(0x70, 20160, 1);
  EXPECT_EQ(status(), 0x51);
  EXPECT_TRUE(log.contains("initial seek to sector"));
  outb(0x1F7, 0xE5);
  EXPECT_EQ(inb(0x1F2), 0xFF);
  outb(0x1F7, 0xE7);
  EXPECT_EQ(status(), 0x50);
}

// FLUSH CACHE completes only once the image has put its data in its file: when it cannot (here a
// VMware 4 image whose file turned read-only under its cached grain), the command ends with an
// error and a device fault, and the log names the file.
TEST_F(AtaCommands, FlushCacheThatCannotWriteTheImageFails) {
  std::string path = dir.file("d.vmdk");
  write_file(path, image_test::vmware4_from_flat(disk_bytes(20 * 16 * 63), 20 * 16 * 63, 128, 512));
  start(
      "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n"
      "ata0-master: type=disk, path=" +
      path + ", mode=vmware4\n");
  // This first write brings the grain into the image's cache. The later write to sector 6 can then
  // succeed without touching the file, which leaves the failure to the flush.
  lba_command(0x30, 5, 1);
  write_data(std::string(512, 'f'));
  EXPECT_EQ(status(), 0x50);
  for (u8 cmd : {0xE7, 0xEA}) {
    outb(0x1F7, cmd);
    EXPECT_EQ(status(), 0x50) << "a flush that works";
  }
  lba_command(0x30, 6, 1);
  write_data(std::string(512, 'g'));
  // The cast holds because the drive was configured with mode=vmware4.
  auto *image = static_cast<vmware4_image_t *>(hd->channels[0].drives[0].image);
  int ro = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(ro, 0);
  // dup2 puts a read-only opening of the same file behind the descriptor number the image already
  // uses. The image notices nothing until it writes, and ro itself can be closed.
  ASSERT_EQ(dup2(ro, image->fd), image->fd);
  ::close(ro);
  outb(0x1F7, 0xE7);
  // 0x71 is the usual 0x50 with device fault 0x20 and error 0x01.
  EXPECT_EQ(status(), 0x71);
  EXPECT_EQ(inb(0x1F1), 0x04);
  EXPECT_TRUE(log.contains("FLUSH CACHE failed: the image '" + path +
                           "' could not be written to the host disk"))
      << log.text();
}

TEST_F(AtaCommands, RefusedAndUnknownCommandsAbort) {
  // Started without the bus master, which is why the two DMA commands are among the refused ones.
  start_disk();
  struct {
    u8 code;
    const char *message;
  } cases[] = {{0x22, "write cmd 0x22 (READ LONG) not supported"},
               {0xB0, "write cmd 0xB0 (SMART commands) not supported"},
               {0xF9, "write cmd 0xF9 (SET MAX ADDRESS) not supported"},
               {0xC8, "write cmd 0xc8 (READ DMA) not supported"},
               {0x35, "write cmd 0x35 (WRITE DMA) not supported"},
               {0x05, "IO write to 0x01f7: unknown command 0x05"},
               {0xA0, "aborting on command 0xa0"}};
  for (const auto &c : cases) {
    outb(0x1F7, c.code);
    EXPECT_EQ(status(), 0x51) << c.message;
    EXPECT_EQ(inb(0x1F1), 0x04);
    EXPECT_TRUE(log.contains(c.message)) << c.message;
  }
}

TEST_F(AtaCommands, DataPortReadDuringACommandWithoutDataAbortsIt) {
  // The bus master must be mapped here, or READ DMA would be aborted at once and never set DRQ.
  start_disk(20, 16, 63, "", true);
  lba_command(0xC8, 0, 1);  // READ DMA: DRQ set, the bus master moves the data
  EXPECT_EQ(status() & 0x08, 0x08);
  inw(0x1F0);
  EXPECT_TRUE(log.contains("read cmd 0xC8 (READ DMA) not supported"));
  EXPECT_EQ(status(), 0x51);
  // The abort has cleared DRQ and the current command, so this second read finds nothing to
  // transfer and logs command 00h.
  inw(0x1F0);
  EXPECT_TRUE(log.contains("IO read(0x01f0) with drq == 0: last command was 00h"));
}

TEST_F(AtaCommands, CommandToAnAbsentSlaveDoesNothing) {
  start_disk();
  outb(0x1F6, 0xB0);
  // The line is raised by hand as a marker: a command that reached a drive would lower it.
  pic.level[14] = true;
  outb(0x1F7, 0xEC);
  EXPECT_TRUE(pic.level[14]) << "not even the interrupt is lowered";
  EXPECT_EQ(pic.raises[14], 0);
}

TEST_F(AtaCommands, DiagnosticAndIdentifyLoadSignatures) {
  start_cdrom();
  outb(0x1F7, 0xEC);
  EXPECT_EQ(status() & 0x01, 0x01);
  // The refused IDENTIFY DEVICE leaves the packet-device signature in the cylinder registers, 0x14
  // low and 0xEB high, by which a guest recognises a CD-ROM.
  EXPECT_EQ(inb(0x1F4) | inb(0x1F5) << 8, 0xEB14);
  // Clearing the low byte makes sure that the signature found after the diagnostic was loaded
  // again and is not left over.
  outb(0x1F4, 0);
  outb(0x1F7, 0x90);
  // After the diagnostic this register holds a result code, and 0x01 means that the device passed.
  EXPECT_EQ(inb(0x1F1), 0x01);
  EXPECT_EQ(inb(0x1F4) | inb(0x1F5) << 8, 0xEB14);
  std::vector<u16> w = identify(0xA1);
  ASSERT_EQ(w.size(), 256u);
  EXPECT_EQ(w[0], 0x85C0);
  EXPECT_EQ(text(w, 10, 10), "QXCD00001           ");
  EXPECT_EQ(text(w, 23, 4), "ALPHA1  ");
  EXPECT_EQ(text(w, 27, 20), "Generic 1234" + std::string(28, ' '));
  EXPECT_EQ(w[49], 0x0200);
  EXPECT_EQ(w[63], 0x0103);
  EXPECT_EQ(w[67], 300);
  EXPECT_EQ(w[80], 0x001E);
}

// The CMOS hard-disk bytes: types, geometries, the translation and the boot order.
TEST_F(AtaCommands, CmosBytesOfTwoDisks) {
  // Two head counts, because more than 8 heads sets an extra bit in the control byte: 0xC8 instead
  // of 0xC0 for the first disk.
  for (u32 heads : {16u, 4u}) {
    SCOPED_TRACE(heads);
    write_file(dir.file("a.img"), std::string(20 * heads * 63 * 512, '\0'));
    write_file(dir.file("b.img"), std::string(20 * heads * 63 * 512, '\0'));
    std::string geo = ", mode=flat, cylinders=20, heads=" + std::to_string(heads) + ", spt=63";
    start(
        "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n"
        "ata0-master: type=disk, path=" +
        dir.file("a.img") + geo + ", translation=lba\n" + "ata0-slave: type=disk, path=" +
        dir.file("b.img") + geo + ", translation=large\n" + "boot: cdrom, disk, floppy\n");
    const u8 *c = cmos.ram;
    EXPECT_EQ(c[0x12], 0xFF);
    EXPECT_EQ(c[0x19], 0x2F);
    EXPECT_EQ(c[0x1A], 0x2F);
    EXPECT_EQ(c[0x1B], 20);
    EXPECT_EQ(c[0x1D], heads);
    EXPECT_EQ(c[0x20], heads > 8 ? 0xC8 : 0xC0);
    EXPECT_EQ(c[0x29], heads > 8 ? 0x80 : 0x00);
    EXPECT_EQ(c[0x21], 20);
    EXPECT_EQ(c[0x23], 63);
    EXPECT_EQ(c[0x2C], 63);
    // Each disk has two bits for its translation: 1 (lba) for the master and 2 (large) for the
    // slave, shifted by 2.
    EXPECT_EQ(c[0x39], 0x01 | 0x02 << 2);
    // The boot order is stored in nibbles: cdrom (3) low and disk (2) high here, and the third
    // choice, floppy (1), in the high nibble of 0x38.
    EXPECT_EQ(c[0x3D], 0x03 | 0x02 << 4);
    EXPECT_EQ(c[0x38], 0x01 << 4);
    EXPECT_EQ(c[0x2D] & 0x20, 0);
    // Each round needs a fresh machine. Ending with SetUp() leaves one for the framework's own
    // TearDown().
    TearDown();
    SetUp();
  }
}

TEST_F(AtaCommands, AutoTranslationFollowsTheGeometry) {
  // The last case differs from the first only in its 64 sectors per track, which is enough to call
  // for a translation.
  struct {
    u32 c, h, s;
    u8 translation;
  } cases[] = {{1024, 16, 63, 0}, {2048, 16, 63, 2}, {16383, 16, 63, 1}, {1024, 16, 64, 2}};
  for (const auto &t : cases) {
    SCOPED_TRACE(t.c);
    // Sparse images: only the size matters.
    std::string path = dir.file("big.img");
    write_file(path, "");
    // off_t keeps the product from wrapping: 16383 * 16 * 63 * 512 is over 8 * 10^9, more than 32
    // bits hold.
    ASSERT_EQ(truncate(path.c_str(), (off_t)t.c * t.h * t.s * 512), 0);
    start(
        "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n"
        "ata0-master: type=disk, path=" +
        path + ", mode=flat, cylinders=" + std::to_string(t.c) + ", heads=" + std::to_string(t.h) +
        ", spt=" + std::to_string(t.s) + "\n");
    EXPECT_EQ(cmos.ram[0x39], t.translation);
    TearDown();
    SetUp();
  }
}

TEST_F(AtaCommands, DeviceHandles) {
  write_file(dir.file("cd.iso"), disk_bytes(40));
  std::string cd = ", type=cdrom, path=" + dir.file("cd.iso") + ", status=inserted\n";
  start(
      "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n"
      "ata1: enabled=1, ioaddr1=0x170, ioaddr2=0x370, irq=15\n"
      "ata0-slave: " +
      cd.substr(2) + "ata1-master: " + cd.substr(2));
  // A handle is channel * 2 + device, here 3 * 2 + 1 = 7. 8 is the answer for a channel or device
  // out of range.
  EXPECT_EQ(hd->get_device_handle(3, 1), 7u);
  EXPECT_EQ(hd->get_device_handle(4, 0), 8u);
  EXPECT_EQ(hd->get_device_handle(0, 2), 8u);
  EXPECT_EQ(hd->get_first_cd_handle(), 1u);
  // CD-ROMs are numbered across the channels in order, so the slave of ata0 is '1' and the master
  // of ata1 is '2'.
  EXPECT_EQ(hd->channels[0].drives[1].cd_unit_char, '1');
  EXPECT_EQ(hd->channels[1].drives[0].cd_unit_char, '2');
  EXPECT_EQ(hd->get_cd_media_status(1), 1u);
  EXPECT_EQ(hd->get_cd_media_status(9), 0u);
}

}  // namespace
