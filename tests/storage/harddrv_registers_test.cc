// The ATA register level and the sector engine, driven through the controller's ports: status and
// index pulse, device/head and device control with the software reset, PIO reads and writes in
// single and repeated-string form, addressing in CHS, 28-bit and 48-bit LBA.
#include "tests/storage/harddrv_test_support.h"

namespace {

using ata_test::AtaTest;
using ata_test::disk_bytes;
using ata_test::read_file;
using ata_test::write_file;

TEST_F(AtaTest, StatusOfAnAbsentDriveIsZeroAndStillLowersTheInterrupt) {
  start_disk();
  outb(0x1F6, 0xB0);  // the slave position is empty
  // The line is raised by hand, so that a status read from the empty position can be seen to lower
  // it.
  pic.level[14] = true;
  EXPECT_EQ(status(), 0x00);
  EXPECT_FALSE(pic.level[14]);
  outb(0x1F6, 0xA0);
  EXPECT_EQ(status(), 0x50);  // DRDY and DSC
  EXPECT_EQ(inb(0x1F7 - 6), 0x01) << "error register after power-on: no error";
}

TEST_F(AtaTest, EveryTenthStatusReadIsFollowedByAnIndexPulse) {
  start_disk();
  // Reads 1 to 10 come without the index bit, read 11 carries it and read 12 is clear again.
  for (int i = 0; i < 10; i++) EXPECT_EQ(inb(0x1F7) & 0x02, 0) << i;
  EXPECT_EQ(inb(0x1F7) & 0x02, 0x02);
  EXPECT_EQ(inb(0x1F7) & 0x02, 0);
}

TEST_F(AtaTest, DeviceHeadRegisterSelectsAndReadsBack) {
  start_disk();
  outb(0x1F6, 0x40);
  EXPECT_TRUE(log.contains("IO write 0x01f6 (40): not 1x1xxxxxb"));
  // Bits 7 and 5 read back as ones although 0x40 was written without them: 0xA0 | 0x40 is 0xE0.
  EXPECT_EQ(inb(0x1F6), 0xE0) << "master in LBA mode";
  // 0xB5 is the slave in CHS mode with head 5. The selection takes effect even though no slave is
  // attached.
  outb(0x1F6, 0xB5);
  EXPECT_EQ(inb(0x1F6), 0xB5);
  EXPECT_EQ(hd->channels[0].drive_select, 1u);
}

TEST_F(AtaTest, ErrorRegisterOfAChannelWithOnlyASlaveReadsTheAbsentMaster) {
  write_file(dir.file("disk.img"), disk_bytes(20 * 16 * 63));
  start(
      "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n"
      "ata0-slave: type=disk, path=" +
      dir.file("disk.img") + ", mode=flat, cylinders=20, heads=16, spt=63\n");
  // Marks the register set of the empty master position, so the read below shows which drive
  // answered.
  regs(0, 0).error_register = 0x5A;
  EXPECT_EQ(inb(0x1F1), 0x5A);
}

TEST_F(AtaTest, SoftwareResetDropsNienAndLoadsTheSignature) {
  start_cdrom();
  // Spoils the cylinder low byte, so the 0x14 expected later can only come from the reset.
  outb(0x1F4, 0x12);
  hd->virt_write_handler(0x3F6, 0x06, 1);  // SRST and nIEN
  EXPECT_EQ(alt_status() & 0x80, 0x80) << "busy during reset";
  // The written value had the nIEN bit set, yet it is already dropped while SRST is held.
  EXPECT_FALSE(regs().control_disable_irq);
  // Clearing SRST ends the reset and with it the busy state.
  hd->virt_write_handler(0x3F6, 0x00, 1);
  EXPECT_EQ(alt_status() & 0x80, 0);
  // 0x14 and 0xEB in the cylinder registers, with count and sector both 1, identify a packet
  // device.
  EXPECT_EQ(inb(0x1F4), 0x14);
  EXPECT_EQ(inb(0x1F5), 0xEB);
  EXPECT_EQ(inb(0x1F2), 1);
  EXPECT_EQ(inb(0x1F3), 1);
  EXPECT_FALSE(regs().control_disable_irq);
  EXPECT_EQ(hd->virt_read_handler(0x3F7, 1), 0xFFu);
}

TEST_F(AtaTest, ControlBlockOutsideTheFloppyPortsIsClaimedByTheController) {
  write_file(dir.file("disk.img"), disk_bytes(20 * 16 * 63));
  start(
      "ata1: enabled=1, ioaddr1=0x170, ioaddr2=0x370, irq=15\n"
      "ata1-master: type=disk, path=" +
      dir.file("disk.img") + ", mode=flat, cylinders=20, heads=16, spt=63\n");
  // Alternate status sits at ioaddr2 + 6, here 0x376.
  EXPECT_EQ(inb(0x376), 0x50);
  EXPECT_EQ(qx_devices.read_port_table[0x3F6], &qx_devices.default_read_record)
      << "3F6h belongs to the floppy controller";
  EXPECT_NE(qx_devices.read_port_table[0x1F0], &qx_devices.default_read_record)
      << "channel 0 is enabled by default";
}

TEST_F(AtaTest, ReadSectorsMovesBlocksWithSingleAndBulkReads) {
  start_disk();
  std::string disk = disk_bytes(20 * 16 * 63);
  // The first sector is loaded as part of the command, hence the interrupt and the data request
  // before any data is read.
  lba_command(0x20, 100, 3);
  EXPECT_EQ(pic.raises[14], 1);
  EXPECT_EQ(status(), 0x58);
  EXPECT_EQ(read_data(512), disk.substr(100 * 512, 512));
  // Emptying the first block loads the second, and that raises the next interrupt.
  EXPECT_EQ(pic.raises[14], 2) << "one interrupt per block";
  // A repeated INSW of 300 words gets the 256 of the block, then the next block.
  qx_devices.fast_rep_buffer = nullptr;
  std::vector<u8> bulk = insw(0x1F0, 512);
  EXPECT_EQ(std::string(bulk.begin(), bulk.end()), disk.substr(101 * 512, 1024));
  EXPECT_EQ(status() & 0x08, 0) << "no data request after the last block";
  // Three interrupts for three blocks: each announces data that is ready, so emptying the last one
  // raises none.
  EXPECT_EQ(pic.raises[14], 3) << "no interrupt after the last block";
  EXPECT_EQ(inb(0x1F3), 103) << "the address has advanced";
  EXPECT_EQ(inb(0x1F2), 0);
}

TEST_F(AtaTest, BulkReadNeverCrossesTheBlock) {
  start_disk();
  lba_command(0x20, 0, 1);
  // Room for 600 words and a request for 300, so a transfer that overran the 256-word block would
  // still stay inside the vector.
  std::vector<u8> out(600 * 2);
  qx_devices.fast_rep_buffer = out.data();
  qx_devices.fast_rep_wanted = 300;
  qx_devices.fast_rep_done = 0;
  qx_devices.inp(0x1F0, 2);
  // Ends the bulk request, so that later port accesses are single ones again.
  qx_devices.fast_rep_wanted = 0;
  EXPECT_EQ(qx_devices.fast_rep_done, 256u);
  // The buffer pointer moves on by the 256 words delivered, which is 512 bytes.
  EXPECT_EQ(qx_devices.fast_rep_buffer, out.data() + 512);
}

TEST_F(AtaTest, ChsAddressingWalksSectorsHeadsAndCylinders) {
  start_disk();
  std::string disk = disk_bytes(20 * 16 * 63);
  // Cylinder 1, head 15, sector 63: the last sector of its cylinder, then cylinder 2 head 0.
  outb(0x1F6, 0xAF);
  outb(0x1F2, 2);
  outb(0x1F3, 63);
  outb(0x1F4, 1);
  outb(0x1F5, 0);
  outb(0x1F7, 0x20);
  // Sectors count from 1, so sector 63 has index 62: 31 * 63 + 62 = 2015. The next sector, 2016,
  // is the first of cylinder 2.
  u32 lba = (1 * 16 + 15) * 63 + 62;
  EXPECT_EQ(read_data(1024), disk.substr(lba * 512, 1024));
  // Cylinder 2, head 0, sector 1 was the second one read, so the address now stands at sector 2.
  EXPECT_EQ(inb(0x1F3), 2);
  EXPECT_EQ(inb(0x1F6) & 0x0F, 0);
  EXPECT_EQ(inb(0x1F4), 2);
}

TEST_F(AtaTest, ReadFromChsZeroAbortsAndWriteAbortsOnItsFirstBlock) {
  start_disk();
  outb(0x1F6, 0xA0);
  outb(0x1F2, 1);
  // CHS has no sector 0. With cylinder and head 0 it works out to -1, below the start of the disk.
  outb(0x1F3, 0);
  outb(0x1F4, 0);
  outb(0x1F5, 0);
  outb(0x1F7, 0x20);
  EXPECT_EQ(status(), 0x51);
  EXPECT_EQ(inb(0x1F1), 0x04);
  // The address registers still hold the bad address. A write asks for its data first, so the
  // error shows only once the block has arrived.
  outb(0x1F7, 0x30);
  EXPECT_EQ(status(), 0x58) << "the write starts";
  write_data(std::string(512, 'x'));
  EXPECT_EQ(status() & 0x09, 0x01);
  EXPECT_TRUE(log.contains("calc_log_addr: out of bounds (-1/20160)"));
}

TEST_F(AtaTest, WriteSectorsReachesTheImageAndInterruptsPerBlock) {
  start_disk();
  std::string data = ata_test::disk_bytes(2).substr(0, 1024);
  for (auto &c : data) c = (char)~c;
  lba_command(0x30, 7, 2);
  EXPECT_EQ(pic.raises[14], 0) << "the guest sends the first block unasked";
  write_data(data.substr(0, 512));
  EXPECT_EQ(pic.raises[14], 1);
  EXPECT_EQ(status() & 0x08, 0x08);
  std::vector<u8> words(data.begin() + 512, data.end());
  // One port write with a bulk request pending takes the whole second block from this buffer.
  qx_devices.fast_rep_buffer = words.data();
  qx_devices.fast_rep_wanted = 256;
  qx_devices.fast_rep_done = 0;
  qx_devices.outp(0x1F0, 0, 2);
  qx_devices.fast_rep_wanted = 0;
  EXPECT_EQ(qx_devices.fast_rep_done, 256u);
  EXPECT_EQ(pic.raises[14], 2) << "an interrupt after the last block too";
  EXPECT_EQ(status() & 0x08, 0);
  std::string image = read_file(dir.file("disk.img"));
  EXPECT_EQ(image.substr(7 * 512, 1024), data);
  // disk_bytes(10) ends with sector 9, the first one after the write, which must be unchanged.
  EXPECT_EQ(image.substr(9 * 512, 512), disk_bytes(10).substr(9 * 512));
}

TEST_F(AtaTest, MultipleModeMovesBlocksOfTheSetSize) {
  start_disk();
  std::string disk = disk_bytes(20 * 16 * 63);
  lba_command(0xC4, 0, 6);
  EXPECT_EQ(status() & 0x01, 0x01) << "READ MULTIPLE before SET MULTIPLE MODE aborts";
  // 3 is no power of two, 0 is no block size and 32 is above the limit of 16 sectors.
  for (u8 count : {3, 0, 32}) {
    outb(0x1F2, count);
    outb(0x1F7, 0xC6);
    EXPECT_EQ(status() & 0x01, 0x01) << (int)count;
  }
  for (u8 count : {1, 2, 4, 8, 16}) {
    outb(0x1F2, count);
    outb(0x1F7, 0xC6);
    EXPECT_EQ(status() & 0x01, 0) << (int)count;
  }
  // The loop left the block size at 16. With 4, a read of 6 sectors needs a full block and a short
  // one of 2.
  outb(0x1F2, 4);
  outb(0x1F7, 0xC6);
  // SET MULTIPLE MODE and the aborted commands may have raised interrupts too, so only the
  // difference is checked.
  int before = pic.raises[14];
  lba_command(0xC4, 10, 6);
  EXPECT_EQ(regs().buffer_size, 4u * 512);
  EXPECT_EQ(read_data(4 * 512), disk.substr(10 * 512, 4 * 512));
  EXPECT_EQ(regs().buffer_size, 2u * 512);
  EXPECT_EQ(read_data(2 * 512), disk.substr(14 * 512, 2 * 512));
  EXPECT_EQ(pic.raises[14] - before, 2);
  EXPECT_EQ(status() & 0x08, 0);
}

TEST_F(AtaTest, FortyEightBitCommandsUseTheHighOrderBytes) {
  start_disk();
  std::string disk = disk_bytes(20 * 16 * 63);
  // LBA 0x2345 with the high-order bytes written first.
  lba48_command(0x24, 0x2345, 2);
  EXPECT_EQ(regs().num_sectors, 1u) << "one sector loaded, one to go";
  EXPECT_EQ(read_data(1024), disk.substr(0x2345 * 512, 1024));
  // Both count registers 0: 65536 sectors; a 28-bit count of 0: 256.
  lba48_command(0x24, 1, 0);
  // The first sector is already in the buffer, so one fewer remains. The range runs far past the
  // end of the disk, but only that sector has been read.
  EXPECT_EQ(regs().num_sectors, 65535u);
  lba_command(0x20, 1, 0);
  EXPECT_EQ(regs().num_sectors, 255u);
}

TEST_F(AtaTest, ImageGeometryIsDetectedFromTheSize) {
  write_file(dir.file("disk.img"), disk_bytes(20 * 16 * 63));
  // 20160 sectors over 16 x 63 are exactly 20 cylinders. Over 15 x 63 they are 21 with 315 sectors
  // left, which is logged as failed detection, though the 21 is kept.
  for (int heads : {16, 15}) {
    SCOPED_TRACE(heads);
    start(
        "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n"
        "ata0-master: type=disk, path=" +
        dir.file("disk.img") + ", mode=flat, cylinders=0, heads=" + std::to_string(heads) +
        ", spt=63\n");
    device_image_t *im = hd->channels[0].drives[0].image;
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->cylinders, heads == 16 ? 20u : 21u);
    EXPECT_EQ(log.contains("ata0-0: geometry autodetection failed"), heads == 15);
    // Rebuilds the fixture for the next geometry. The SetUp of the last round is matched by the
    // TearDown that the test framework runs.
    TearDown();
    SetUp();
  }
}

TEST_F(AtaTest, LbaReachesTheSectorsPastTheLastWholeCylinder) {
  // 32 MB images and the like are no whole number of 16 x 63 cylinders: identify reports every
  // sector, so an LBA read reaches every sector, and only the one past the end aborts.
  const u32 sectors = 20 * 16 * 63 + 16;
  write_file(dir.file("disk.img"), disk_bytes(sectors));
  start(
      "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n"
      "ata0-master: type=disk, path=" +
      dir.file("disk.img") + ", mode=flat, cylinders=0, heads=16, spt=63\n");
  std::string disk = disk_bytes(sectors);
  // The disk has 20176 sectors and 20 whole cylinders cover 20160, so sectors 20174 and 20175 lie
  // in the partial one.
  lba_command(0x20, sectors - 2, 2);
  EXPECT_EQ(read_data(1024), disk.substr((sectors - 2) * 512, 1024));
  EXPECT_EQ(status() & 0x01, 0);
  // The same limit must hold for a 48-bit address, here at the very last sector.
  lba48_command(0x24, sectors - 1, 1);
  EXPECT_EQ(read_data(512), disk.substr((sectors - 1) * 512, 512));
  EXPECT_EQ(status() & 0x01, 0);
  lba_command(0x20, sectors, 1);
  EXPECT_EQ(status() & 0x01, 0x01) << "the sector past the end aborts";
}

TEST_F(AtaTest, SizeThatDoesNotMatchTheGeometryIsReported) {
  // 100 sectors against the 20160 of the configured geometry.
  write_file(dir.file("disk.img"), disk_bytes(100));
  start(
      "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n"
      "ata0-master: type=disk, path=" +
      dir.file("disk.img") + ", mode=flat, cylinders=20, heads=16, spt=63\n");
  EXPECT_TRUE(log.contains("ata0-0 disk size doesn't match specified geometry"));
}

TEST_F(AtaTest, MissingImageLeavesTheDriveAbsent) {
  start(
      "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n"
      "ata0-master: type=disk, path=" +
      dir.file("none.img") + ", mode=flat, cylinders=20, heads=16, spt=63\n");
  EXPECT_TRUE(log.contains("ata0-0: could not open hard drive image file '" + dir.file("none.img") +
                           "' (ata0-master: path): No such file or directory"))
      << log.text();
  EXPECT_EQ(hd->channels[0].drives[0].device_type, (u32)QX_ATA_NONE);
  // The command goes to a position without a drive, so status stays 0 with not even an error bit.
  lba_command(0x20, 1, 1);
  EXPECT_EQ(status(), 0);
}

}  // namespace
