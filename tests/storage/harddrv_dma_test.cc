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

const u16 kBusMaster = 0xC000;
const u32 kTable = 0x10000;
const u32 kData = 0x20000;

class AtaBusMaster : public AtaTest {
 protected:
  static void SetUpTestSuite() {
    AtaTest::SetUpTestSuite();
    qx_mem.init_memory(4 << 20, 4 << 20);
  }
  void SetUp() override {
    AtaTest::SetUp();
    libpci_LTX_plugin_init(nullptr, PLUGTYPE_CORE, 0, nullptr);
    thePciBridge->init();
    libpci_ide_LTX_plugin_init(nullptr, PLUGTYPE_OPTIONAL, 0, nullptr);
    thePciIdeController->init();
    thePciBridge->reset(RESET_HARDWARE);
    thePciIdeController->reset(RESET_HARDWARE);
    pci_test::cfg_write(1, 1, 0x20, kBusMaster | 1, 4);
  }
  void TearDown() override {
    pci_test::drop_ide_timers(thePciIdeController);
    AtaTest::TearDown();
    libpci_LTX_plugin_fini();
    qx_devices.init_stubs();
  }
  void put32(u32 addr, u32 v) { qx_mem.writePhysicalPage(nullptr, addr, 4, &v); }
  std::string memory(u32 addr, u32 len) {
    std::string s(len, '\0');
    for (u32 i = 0; i < len; i++) qx_mem.readPhysicalPage(nullptr, addr + i, 1, &s[i]);
    return s;
  }
  // One table entry of `bytes` at kData, then the engine started in the drive-read direction or
  // the other; runs until the engine stops.
  void transfer(u32 bytes, bool drive_read) {
    put32(kTable, kData);
    put32(kTable + 4, 0x80000000u | (bytes & 0xFFFF));
    qx_devices.outp(kBusMaster + 4, kTable, 4);
    qx_devices.outp(kBusMaster, 0x00, 1);  // the start bit of the previous transfer cleared
    qx_devices.outp(kBusMaster, drive_read ? 0x09 : 0x01, 1);
    for (int i = 0; i < 1000 && (qx_devices.inp(kBusMaster + 2, 1) & 1); i++)
      test_support::run_usec(1000);
  }
};

TEST_F(AtaBusMaster, ReadDmaFillsGuestMemoryAndInterruptsOnce) {
  start_disk(20, 16, 63, "", true);
  EXPECT_TRUE(hd->bmdma_present());
  lba_command(0xC8, 5, 8);
  EXPECT_EQ(pic.raises[14], 0) << "no interrupt until the bus master is done";
  transfer(4096, true);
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
  EXPECT_EQ(ata_test::read_file(dir.file("disk.img")).substr(40 * 512, 1024), data);
  EXPECT_EQ(pic.raises[14], 1);
}

TEST_F(AtaBusMaster, AtapiReadAndInquiryByDma) {
  start_cdrom(100, "", true);
  packet({0x28, 0, 0, 0, 0, 7, 0, 0, 3}, 0xFFFE, true);
  EXPECT_EQ(pic.raises[14], 0) << "with DMA the reply is not announced";
  transfer(3 * 2048, true);
  EXPECT_EQ(memory(kData, 3 * 2048), disk_bytes(40).substr(7 * 2048, 3 * 2048));
  EXPECT_EQ(hd->channels[0].drives[0].media.next_block, 10);
  EXPECT_EQ(pic.raises[14], 1);
  EXPECT_EQ(inb(0x1F2) & 3, 3) << "status phase";
  packet({0x12, 0, 0, 0, 36}, 0xFFFE, true);
  transfer(36, true);
  EXPECT_EQ(memory(kData + 8, 24), "MIRVO   Generic CD-ROM  ");
}

using AtaDmaEntries = AtaTest;

TEST_F(AtaDmaEntries, RequestsThatDoNotMatchTheCommandAbortIt) {
  start_disk(20, 16, 63, "", true);
  u8 buf[2048];
  u32 size = 512;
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
  test_support::run_usec(450000);
  EXPECT_EQ(display.lights.size(), 1u);
  test_support::run_usec(100000);
  ASSERT_EQ(display.lights.size(), 2u);
  EXPECT_FALSE(display.lights[1].on);
  lba_command(0x30, 1, 1);
  write_data(std::string(512, 'w'));
  ASSERT_EQ(display.lights.size(), 3u);
  EXPECT_TRUE(display.lights[2].write);
}

}  // namespace
