// Bus-master transfers and the activity light. The DMA commands run end to end through the PIIX3
// IDE function into guest memory; the refusals and completions are driven through the entry points
// the bus master calls.
#include "machine/device_table.h"
#include "platform/memory.h"
#include "platform/pci/pci.h"
#include "platform/pci/pci_ide.h"
#include "tests/platform/pci_test_support.h"
#include "tests/storage/harddrv_test_support.h"

namespace {

using ata_test::AtaTest;
using ata_test::disk_bytes;
using ata_test::write_file;

// Base of the bus master ports used here: command at +0, status at +2, table address at +4. They
// answer at this address because SetUp programs it into the IDE function.
const u16 kBusMaster = 0xC000;
const u32 kTable = 0x10000;
const u32 kData = 0x20000;

// Fixture with a real PCI bridge and IDE function in front of the drive, so a test issues an ATA
// command first and then starts the engine with transfer(). The command alone moves nothing into
// guest memory.
class AtaBusMaster : public AtaTest {
 protected:
  // Runs once per suite, and again for the derived one, so the tests of a suite share these 4 MB
  // of guest memory.
  static void SetUpTestSuite() {
    AtaTest::SetUpTestSuite();
    qx_mem.init_memory(4 << 20, 4 << 20);
  }
  void SetUp() override {
    AtaTest::SetUp();
    // The bridge is loaded, initialised and reset ahead of the IDE function. The base address is
    // written last, so that no reset follows it.
    libpci_LTX_plugin_init(nullptr, PLUGTYPE_CORE, 0, nullptr);
    thePciBridge->init();
    libpci_ide_LTX_plugin_init(nullptr, PLUGTYPE_OPTIONAL, 0, nullptr);
    thePciIdeController->init();
    thePciBridge->reset(RESET_HARDWARE);
    thePciIdeController->reset(RESET_HARDWARE);
    // Offset 0x20 is the fifth base address register, and bit 0 marks it as an I/O range, so the
    // value written is 0xC001.
    pci_test::cfg_write(1, 1, 0x20, kBusMaster | 1, 4);
  }
  void TearDown() override {
    // The timers are dropped while the controller is still there; the stub devices come back only
    // after the plugin has been shut down.
    pci_test::drop_ide_timers(thePciIdeController);
    AtaTest::TearDown();
    libpci_LTX_plugin_fini();
    qx_devices.init_stubs();
  }
  void put32(u32 addr, u32 v) { qx_mem.writePhysicalPage(nullptr, addr, 4, &v); }
  std::string memory(u32 addr, u32 len) {
    std::string s(len, '\0');
    // One byte per call, so no single access straddles a page, whatever the address and length.
    for (u32 i = 0; i < len; i++) qx_mem.readPhysicalPage(nullptr, addr + i, 1, &s[i]);
    return s;
  }
  // One table entry of `bytes` at kData, then the engine started in the drive-read direction or
  // the other; runs until the engine stops.
  void transfer(u32 bytes, bool drive_read) {
    put32(kTable, kData);
    // Bit 31 marks the last entry of the table. The byte count has 16 bits, so 0x10000 is stored
    // as 0, which the table format reads as 64 KB.
    put32(kTable + 4, 0x80000000u | (bytes & 0xFFFF));
    qx_devices.outp(kBusMaster + 4, kTable, 4);
    qx_devices.outp(kBusMaster, 0x00, 1);  // the start bit of the previous transfer cleared
    // Bit 0 starts the engine. Bit 3 gives the direction as seen from memory: set, the engine
    // writes to memory, which is a read of the drive.
    qx_devices.outp(kBusMaster, drive_read ? 0x09 : 0x01, 1);
    // Bit 0 of the status stays set while the engine is active. The limit of 1000 rounds of 1 ms
    // lets a stuck engine fail the expectations instead of hanging the test.
    for (int i = 0; i < 1000 && (qx_devices.inp(kBusMaster + 2, 1) & 1); i++)
      test_support::run_usec(1000);
  }
};

TEST_F(AtaBusMaster, ReadDmaFillsGuestMemoryAndInterruptsOnce) {
  start_disk(20, 16, 63, "", true);
  EXPECT_TRUE(hd->bmdma_present());
  // READ DMA of 8 sectors, which is exactly the 4096 bytes of the table entry.
  lba_command(0xC8, 5, 8);
  EXPECT_EQ(pic.raises[14], 0) << "no interrupt until the bus master is done";
  transfer(4096, true);
  // disk_bytes(13) holds sectors 0 to 12, so cutting off the first five leaves the 8 sectors that
  // were read.
  EXPECT_EQ(memory(kData, 4096), disk_bytes(13).substr(5 * 512));
  EXPECT_EQ(pic.raises[14], 1);
  EXPECT_EQ(qx_devices.inp(kBusMaster + 2, 1) & 0x07, 0x04) << "interrupt, no error, stopped";
  EXPECT_EQ(status(), 0x50);
}

TEST_F(AtaBusMaster, WriteDmaReachesTheImage) {
  start_disk(20, 16, 63, "", true);
  std::string data = disk_bytes(2);
  for (auto &c : data) c = (char)(c ^ 0x5A);
  for (u32 i = 0; i < data.size(); i++) qx_mem.writePhysicalPage(nullptr, kData + i, 1, &data[i]);
  lba_command(0xCA, 40, 2);
  transfer(1024, false);
  // The host file is read while the controller is still running, so the data must have arrived
  // there without the image being closed.
  EXPECT_EQ(ata_test::read_file(dir.file("disk.img")).substr(40 * 512, 1024), data);
  EXPECT_EQ(pic.raises[14], 1);
}

TEST_F(AtaBusMaster, AtapiReadAndInquiryByDma) {
  start_cdrom(100, "", true);
  // READ(10): bytes 2 to 5 hold the block, 7, and bytes 7 and 8 the length, 3 blocks of 2048
  // bytes.
  packet({0x28, 0, 0, 0, 0, 7, 0, 0, 3}, 0xFFFE, true);
  EXPECT_EQ(pic.raises[14], 0) << "with DMA the reply is not announced";
  transfer(3 * 2048, true);
  // 40 sectors of 512 bytes make 10 CD blocks, so blocks 7 to 9 are the last ones on the disc.
  EXPECT_EQ(memory(kData, 3 * 2048), disk_bytes(40).substr(7 * 2048, 3 * 2048));
  EXPECT_EQ(hd->channels[0].drives[0].media.next_block, 10);
  EXPECT_EQ(pic.raises[14], 1);
  // For a packet command the count register holds the interrupt reason; both low bits set mean
  // that the command has completed.
  EXPECT_EQ(inb(0x1F2) & 3, 3) << "status phase";
  packet({0x12, 0, 0, 0, 36}, 0xFFFE, true);
  transfer(36, true);
  // Inquiry data has the vendor in 8 bytes from offset 8 and the product in the next 16, both
  // padded with spaces.
  EXPECT_EQ(memory(kData + 8, 24), "MIRVO   Generic CD-ROM  ");
}

// A flat image takes a table entry's sectors in one host transfer, a concatenated one a sector at
// a time: both must end every transfer with the same data, registers and status.
class AtaBusMasterRuns : public AtaBusMaster, public ::testing::WithParamInterface<const char *> {
 protected:
  static constexpr u32 kSectors = 20 * 16 * 63;

  void start_image() {
    write_file(dir.file("disk.img"), disk_bytes(kSectors));
    start(std::string("ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n"
                      "ata0-master: type=disk, path=") +
              dir.file("disk.img") + ", mode=" + GetParam() + ", cylinders=20, heads=16, spt=63\n",
          true);
  }
  // Entry i's buffer, apart from the others.
  static u32 entry_address(size_t i) { return kData + (u32)i * 0x11000; }
  // A table of entries of these byte counts, then the engine run to its stop.
  void transfer_table(const std::vector<u32> &sizes, bool drive_read) {
    for (size_t i = 0; i < sizes.size(); i++) {
      // Buffers start 0x11000 apart, so a full 64 KB entry at 0x20000 ends at 0x30000, 4 KB short
      // of the next one at 0x31000.
      put32(kTable + 8 * (u32)i, entry_address(i));
      put32(kTable + 8 * (u32)i + 4,
            (i + 1 == sizes.size() ? 0x80000000u : 0) | (sizes[i] & 0xFFFF));
    }
    qx_devices.outp(kBusMaster + 4, kTable, 4);
    qx_devices.outp(kBusMaster, 0x00, 1);
    qx_devices.outp(kBusMaster, drive_read ? 0x09 : 0x01, 1);
    for (int i = 0; i < 1000 && (qx_devices.inp(kBusMaster + 2, 1) & 1); i++)
      test_support::run_usec(1000);
  }
  // What the entries hold, one after the other.
  std::string entries(const std::vector<u32> &sizes) {
    std::string s;
    for (size_t i = 0; i < sizes.size(); i++) s += memory(entry_address(i), sizes[i]);
    return s;
  }
  // The address registers as one LBA, with the high-order bytes of a 48-bit command.
  u64 address_registers() {
    const ata_regs_t &r = regs();
    // Sector register for bits 0 to 7, cylinder for bits 8 to 23. LBA 3200 is 0xC80: sector 0x80,
    // cylinder 0x0C.
    u64 low = (u64)r.sector_no | (u64)r.cylinder_no << 8;
    if (!r.lba48) return low | (u64)(r.head_no & 0x0F) << 24;
    // The head bits stay out of a 48-bit address; bits 24 to 47 come from the bytes written first.
    return low | (u64)r.hob_sector << 24 | (u64)r.hob_lcyl << 32 | (u64)r.hob_hcyl << 40;
  }
};

INSTANTIATE_TEST_SUITE_P(Images, AtaBusMasterRuns, ::testing::Values("flat", "concat"));

TEST_P(AtaBusMasterRuns, ReadEntriesOfAnySizeLeaveTheDriveAsSectorBySector) {
  start_image();
  std::string disk = disk_bytes(kSectors);
  // Entries that end inside a sector leave the rest of it in the channel buffer for the next one.
  std::vector<u32> sizes = {0x10000, 1000, 0x4000 + 24, 200 * 512 - 0x10000 - 1000 - 0x4000 - 24};
  // The 200 sectors split unevenly: 128 whole ones, then 1000 bytes ending 488 bytes into a
  // sector. The third entry takes the remaining 24 bytes and 32 whole sectors, reaching sector
  // 162, and the last takes the other 38.
  lba_command(0xC8, 3000, 200);
  transfer_table(sizes, true);
  EXPECT_EQ(entries(sizes), disk.substr(3000 * 512, 200 * 512));
  EXPECT_EQ(address_registers(), 3200u);
  EXPECT_EQ(regs().sector_count, 0);
  // One interrupt for the whole table, not one per entry.
  EXPECT_EQ(pic.raises[14], 1);
  EXPECT_EQ(qx_devices.inp(kBusMaster + 2, 1) & 0x07, 0x04);
  EXPECT_EQ(status(), 0x50);

  // A table longer than the command reads on; the count register goes below zero.
  std::vector<u32> longer = {4096};
  lba_command(0xC8, 17, 2);
  transfer_table(longer, true);
  EXPECT_EQ(entries(longer), disk.substr(17 * 512, 4096));
  // The entry's 4096 bytes are 8 sectors although the command asked for 2, so the address ends at
  // 17 + 8.
  EXPECT_EQ(address_registers(), 25u);
  // 2 - 8 wraps in the 8-bit register to 250.
  EXPECT_EQ(regs().sector_count, (u8)(2 - 8));
  EXPECT_EQ(status(), 0x50);
}

TEST_P(AtaBusMasterRuns, WriteByLba48ReachesTheImageAsSectorBySector) {
  start_image();
  std::string data = disk_bytes(130);
  for (auto &c : data) c = (char)(c ^ 0xA5);
  std::vector<u32> sizes = {0x8000 + 512, 130 * 512 - 0x8000 - 512};
  for (size_t i = 0, at = 0; i < sizes.size(); at += sizes[i], i++)
    for (u32 b = 0; b < sizes[i]; b++)
      qx_mem.writePhysicalPage(nullptr, entry_address(i) + b, 1, &data[at + b]);
  // WRITE DMA EXT. Both entries are 33280 bytes, or 65 sectors, so this run crosses from one entry
  // to the next on a sector boundary.
  lba48_command(0x35, 19000, 130);
  transfer_table(sizes, false);
  std::string image = ata_test::read_file(dir.file("disk.img"));
  std::string disk = disk_bytes(kSectors);
  EXPECT_EQ(image.substr(19000 * 512, 130 * 512), data);
  // The sectors on either side must be untouched. Comparing inside EXPECT_TRUE keeps a failure
  // from printing megabytes of image data.
  EXPECT_TRUE(image.substr(0, 19000 * 512) == disk.substr(0, 19000 * 512));
  EXPECT_TRUE(image.substr(19130 * 512) == disk.substr(19130 * 512));
  EXPECT_EQ(address_registers(), 19130u);
  EXPECT_EQ(regs().num_sectors, 0u);
  EXPECT_EQ(pic.raises[14], 1);
  EXPECT_EQ(status(), 0x50);
}

TEST_P(AtaBusMasterRuns, ARunOverTheDiskEndMovesTheSectorsBeforeItAndFails) {
  start_image();
  std::string data(8 * 512, 'w');
  for (u32 b = 0; b < data.size(); b++)
    qx_mem.writePhysicalPage(nullptr, entry_address(0) + b, 1, &data[b]);
  // Starts at sector 20157 of 20160, so three sectors fit and the fourth is the first invalid one.
  lba_command(0xCA, kSectors - 3, 8);
  transfer_table({4096}, false);
  std::string image = ata_test::read_file(dir.file("disk.img"));
  EXPECT_EQ(image.size(), (size_t)kSectors * 512) << "the image does not grow";
  EXPECT_EQ(image.substr((kSectors - 3) * 512), std::string(3 * 512, 'w'));
  EXPECT_TRUE(log.contains("ide_write_sector() reached invalid sector"));
  // The address stops at the sector that failed, one past the end of the disk.
  EXPECT_EQ(address_registers(), kSectors);
  EXPECT_EQ(status(), 0x51);
  EXPECT_EQ(inb(0x1F1), 0x04);
  EXPECT_EQ(qx_devices.inp(kBusMaster + 2, 1) & 0x07, 0x06) << "error and interrupt, stopped";

  // Issued with no reset after the failed write. Sectors 20158 and 20159 can be read; the third is
  // refused.
  lba_command(0xC8, kSectors - 2, 4);
  transfer_table({2048}, true);
  EXPECT_TRUE(log.contains("ide_read_sector() reached invalid sector"));
  EXPECT_EQ(address_registers(), kSectors);
  EXPECT_EQ(status(), 0x51);
}

using AtaDmaEntries = AtaTest;

TEST_F(AtaDmaEntries, RequestsThatDoNotMatchTheCommandAbortIt) {
  start_disk(20, 16, 63, "", true);
  u8 buf[2048];
  u32 size = 512;
  // No command has been issued yet, so there is no DMA read for the request to belong to.
  EXPECT_FALSE(hd->bmdma_read_sector(0, buf, &size));
  EXPECT_TRUE(log.contains("DMA read not active"));
  lba_command(0x30, 1, 1);  // a PIO write
  EXPECT_FALSE(hd->bmdma_write_sector(0, buf));
  EXPECT_TRUE(log.contains("DMA write not active"));
  EXPECT_EQ(status(), 0x51);
  EXPECT_EQ(inb(0x1F1), 0x04);
}

TEST_F(AtaDmaEntries, PacketWithoutTheDmaBitRefusesTheBusMaster) {
  start_cdrom(100, "", true);
  // The DMA argument is left out, so the reply waits for port reads and the bus master must not
  // take it.
  packet({0x12, 0, 0, 0, 36});
  u8 buf[64];
  u32 size = 36;
  EXPECT_FALSE(hd->bmdma_read_sector(0, buf, &size));
  EXPECT_TRUE(log.contains("PACKET-DMA not active"));
}

TEST_F(AtaDmaEntries, ATableLongerThanTheCommandKeepsReading) {
  start_disk(20, 16, 63, "", true);
  std::string disk = disk_bytes(20);
  lba_command(0xC8, 2, 1);
  std::string got;
  for (int i = 0; i < 3; i++) {
    u8 buf[512];
    // The size goes in as what the table has room for and comes back as what was delivered, one
    // sector per call.
    u32 size = 4096;
    ASSERT_TRUE(hd->bmdma_read_sector(0, buf, &size));
    EXPECT_EQ(size, 512u);
    got.append((char *)buf, 512);
  }
  EXPECT_EQ(got, disk.substr(2 * 512, 3 * 512));
}

TEST_F(AtaDmaEntries, CompletionWithInterruptsDisabledRaisesNone) {
  start_disk(20, 16, 63, "", true);
  hd->virt_write_handler(0x3F6, 0x02, 1);  // nIEN
  lba_command(0xC8, 2, 1);
  hd->bmdma_complete(0);
  EXPECT_EQ(status(), 0x50);
  EXPECT_EQ(pic.raises[14], 0);
  // With nIEN set, neither the interrupt controller nor the bus master's interrupt record sees the
  // completion.
  EXPECT_EQ(bus_master.irq_bits, 0u);
  hd->virt_write_handler(0x3F6, 0x00, 1);
  hd->bmdma_complete(0);
  EXPECT_EQ(pic.raises[14], 1);
  EXPECT_EQ(bus_master.irq_bits, 1u);
}

// The light goes on with an access and out five timer periods (about 500 ms) after the last one.
TEST_F(AtaTest, ActivityLightFollowsTheAccesses) {
  start_disk();
  int item = hd->channels[0].drives[0].statusbar_item;
  ASSERT_GE(item, 0);
  lba_command(0x20, 1, 1);
  ASSERT_EQ(display.lights.size(), 1u);
  EXPECT_EQ(display.lights[0].item, item);
  EXPECT_TRUE(display.lights[0].on);
  EXPECT_FALSE(display.lights[0].write);
  test_support::run_usec(50000);
  lba_command(0x20, 1, 1);
  EXPECT_EQ(display.lights.size(), 1u) << "no flicker between two accesses";
  // 500 ms after the first access but only 450 ms after the second. The light is still on because
  // the second access restarted the count.
  test_support::run_usec(450000);
  EXPECT_EQ(display.lights.size(), 1u);
  // Now 550 ms have passed since the last access.
  test_support::run_usec(100000);
  ASSERT_EQ(display.lights.size(), 2u);
  EXPECT_FALSE(display.lights[1].on);
  lba_command(0x30, 1, 1);
  write_data(std::string(512, 'w'));
  ASSERT_EQ(display.lights.size(), 3u);
  EXPECT_TRUE(display.lights[2].write);
}

}  // namespace
