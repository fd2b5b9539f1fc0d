/*
 * Drives the bus-master IDE function through its configuration registers and I/O ports and checks
 * what reaches guest memory or a fake drive. The fixture builds and resets the PCI bridge and the
 * IDE function, then maps the register block at kBase. A transfer test writes descriptor entries
 * into memory, starts a channel and advances emulated time, without which no data moves. FakeDrive
 * supplies or collects the sectors, and the status register, the log and the saved state show the
 * outcome.
 */
#include "platform/pci/pci_ide.h"

#include <gtest/gtest.h>

#include <vector>

#include "machine/device_table.h"
#include "pci_test_support.h"
#include "cpu/cpu.h"
#include "platform/memory.h"
#include "platform/pc_system.h"
#include "platform/pci/pci.h"

using pci_test::cfg_read;
using pci_test::cfg_write;
using pci_test::run_usec;

namespace {

// Byte n of the drive's data stream.
u8 stream_byte(u32 n) {
  // Since 512 * 7 is a multiple of 256, the first term alone would repeat in every sector; adding
  // the sector number keeps neighbours apart. So stream_byte(0) is 0 and stream_byte(512) is 1,
  // and a swapped or repeated sector shows.
  return (u8)(n * 7 + (n >> 9));
}

// The ATA drives as the bus master sees them: a stream of 512-byte sectors to read, a sink of
// written sectors.
class FakeDrive : public qx_hard_drive_stub_c {
 public:
  bool bmdma_read_sector(u8 channel, u8 *buffer, u32 *sector_size) override {
    last_channel = channel;
    if (refuse) return false;
    for (u32 i = 0; i < 512; i++) buffer[i] = stream_byte(delivered + i);
    delivered += 512;
    *sector_size = 512;
    return true;
  }
  bool bmdma_write_sector(u8 channel, u8 *buffer) override {
    last_channel = channel;
    if (refuse) return false;
    written.insert(written.end(), buffer, buffer + 512);
    return true;
  }
  void bmdma_complete(u8 channel) override { completed.push_back(channel); }

  bool refuse = false;
  u32 delivered = 0;
  std::vector<u8> written;
  std::vector<u8> completed;
  int last_channel = -1;
};

const u32 kBase = 0xC000;
const u32 kTable = 0x10000;

class PciIdeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pci_test::start_suite();
    qx_mem.init_memory(4 << 20, 4 << 20);
  }

  void SetUp() override {
    pci_test::fresh_port_tables();
    qx_devices.hard_drive_dev = &drive;
    libpci_LTX_plugin_init(nullptr, PLUGTYPE_CORE, 0, nullptr);
    thePciBridge->init();
    libpci_ide_LTX_plugin_init(nullptr, PLUGTYPE_OPTIONAL, 0, nullptr);
    ide = thePciIdeController;
    ide->init();
    pci_test::report_panics();
    ide->setonoff(LOGLEV_DEBUG, ACT_REPORT);
    thePciBridge->reset(RESET_HARDWARE);
    ide->reset(RESET_HARDWARE);
    cfg_write(1, 1, 0x20, kBase | 1, 4);
  }

  void TearDown() override {
    // The timers are looked up through the IDE function, so they go before the plugins are
    // unloaded.
    pci_test::drop_ide_timers(ide);
    qx_unload_plugins();
    libpci_LTX_plugin_fini();
    qx_devices.init_stubs();
  }

  // Stores a value low byte first with one-byte writes, so a descriptor may straddle a page
  // without a single write crossing it.
  void put32(u32 addr, u32 v) {
    for (int i = 0; i < 4; i++) {
      u8 b = (v >> (8 * i)) & 0xFF;
      qx_mem.writePhysicalPage(nullptr, addr + i, 1, &b);
    }
  }
  u8 get8(u32 addr) {
    u8 b = 0;
    qx_mem.readPhysicalPage(nullptr, addr, 1, &b);
    return b;
  }
  void fill(u32 addr, u32 len, u8 v) {
    for (u32 i = 0; i < len; i++) qx_mem.writePhysicalPage(nullptr, addr + i, 1, &v);
  }
  // An entry is eight bytes: the memory address, then a word with the byte count in its low 16
  // bits (0 stands for 64 KB) and the end-of-table mark in bit 31. Thus 0x80000200 is a last entry
  // of 512 bytes.
  void prd(u32 table, unsigned n, u32 addr, u32 count) {
    put32(table + 8 * n, addr);
    put32(table + 8 * n + 4, count);
  }
  // Loads the table pointer before setting start bit 0. Bit 3 gives the direction: 0x09 moves data
  // from the drive to memory, 0x01 from memory to the drive. Channel 1's registers lie 8 ports
  // higher.
  void start(unsigned ch, u32 table, bool drive_read) {
    qx_devices.outp((u16)(kBase + 8 * ch + 4), table, 4);
    qx_devices.outp((u16)(kBase + 8 * ch), drive_read ? 0x09 : 0x01, 1);
  }
  u8 status(unsigned ch) { return (u8)qx_devices.inp((u16)(kBase + 8 * ch + 2), 1); }
  // Gives up after 1000 steps of 1000 us even if the active bit stays set, so a stuck transfer
  // fails the later checks instead of hanging.
  void run_until_done(unsigned ch) {
    for (int i = 0; i < 1000 && (status(ch) & 1); i++) run_usec(1000);
  }

  FakeDrive drive;
  qx_pci_ide_c *ide = nullptr;
  pci_test::LogCapture log;
};

TEST_F(PciIdeTest, RegistersOfTheBusMasterBlock) {
  EXPECT_TRUE(ide->bmdma_present());
  EXPECT_EQ(cfg_read(1, 1, 0x04, 1), 0x01u);
  EXPECT_EQ(cfg_read(1, 1, 0x40, 2), 0x8000u);  // channel 0 enabled
  EXPECT_EQ(cfg_read(1, 1, 0x42, 2), 0x0000u);  // channel 1 disabled
  qx_devices.outp(kBase + 0x0C, 0x12345677, 4);
  // The table pointer is dword aligned, so bits 0 and 1 read back as zero: 0x77 becomes 0x74.
  EXPECT_EQ(qx_devices.inp(kBase + 0x0C, 4), 0x12345674u);

  qx_devices.outp(kBase + 2, 0x60, 1);  // both drives DMA capable
  EXPECT_EQ(status(0), 0x60);
  ide->bmdma_set_irq(0);
  // Channel 7 does not exist; channel 0 must show just its own interrupt bit added, 0x60 | 0x04.
  ide->bmdma_set_irq(7);
  EXPECT_EQ(status(0), 0x64);
  qx_devices.outp(kBase + 2, 0x66, 1);  // writing 1 clears the interrupt bit
  EXPECT_EQ(status(0), 0x60);

  // Starting sets the active bit, which the status write never changes.
  prd(kTable, 0, 0x100000, 0x80000200);
  start(0, kTable, true);
  EXPECT_EQ(status(0), 0x61);
  qx_devices.outp(kBase + 2, 0x06, 1);
  EXPECT_EQ(status(0), 0x01);
  qx_devices.outp(kBase, 0x01, 1);  // running: only the direction changes
  EXPECT_EQ(qx_devices.inp(kBase, 1), 0x01u);
  qx_devices.outp(kBase, 0x00, 1);  // stop
  EXPECT_EQ(status(0), 0x00);
  // Runs past the 1000 us start delay to show that a stopped channel no longer serves its pending
  // entry.
  run_usec(2000);
  EXPECT_EQ(drive.delivered, 0u);
  EXPECT_TRUE(drive.completed.empty());
}

TEST_F(PciIdeTest, ReadDmaOfAZeroCountEntryMoves64K) {
  fill(0x110000, 4, 0xEE);
  prd(kTable, 0, 0x100000, 0x80000000);
  start(0, kTable, true);
  run_usec(999);
  EXPECT_EQ(drive.delivered, 0u);
  run_usec(1);  // the first entry is served 1000 us after the start
  EXPECT_EQ(drive.delivered, 0x10000u);
  ASSERT_EQ(drive.completed.size(), 1u);
  // Active is clear and the interrupt bit set; FakeDrive never signals an interrupt, so the
  // controller sets it itself.
  EXPECT_EQ(status(0), 0x04);
  for (u32 off : {0u, 1u, 0x0FFFu, 0x1000u, 0x8001u, 0xFFFFu})
    EXPECT_EQ(get8(0x100000 + off), stream_byte(off)) << off;
  EXPECT_EQ(get8(0x110000), 0xEE);
  EXPECT_TRUE(log.contains("READ DMA to addr=0x00100000, size=0x00010000"));
}

TEST_F(PciIdeTest, OddCountsDropBitZero) {
  fill(0x100200, 2, 0xEE);
  prd(kTable, 0, 0x100000, 0x80000201);  // 513 bytes
  start(0, kTable, true);
  run_until_done(0);
  EXPECT_EQ(get8(0x1001FF), stream_byte(0x1FF));
  EXPECT_EQ(get8(0x100200), 0xEE);
}

TEST_F(PciIdeTest, LongTablesStayInsideTheChannelBuffer) {
  // 3 x 64 KB in one run is more than the 128 KB buffer holds.
  for (unsigned n = 0; n < 3; n++)
    prd(kTable, n, 0x100000 + n * 0x10000, n == 2 ? 0x80000000 : 0x00000000);
  start(1, kTable, true);
  run_usec(1000);
  EXPECT_EQ(drive.delivered, 0x10000u);
  run_usec(4111);  // a 64 KB entry is paced 4112 us after the previous one
  EXPECT_EQ(drive.delivered, 0x10000u);
  run_usec(1);
  EXPECT_EQ(drive.delivered, 0x20000u);
  run_until_done(1);
  EXPECT_EQ(drive.last_channel, 1);
  ASSERT_EQ(drive.completed.size(), 1u);
  EXPECT_EQ(drive.completed[0], 1);
  // A step of 511 shifts the sampled offset by one byte from sector to sector, and the range
  // covers all three entries.
  for (u32 off = 0; off < 0x30000; off += 0x1FF) ASSERT_EQ(get8(0x100000 + off), stream_byte(off));
}

TEST_F(PciIdeTest, WriteDmaHandsTheDriveWholeSectors) {
  for (u32 i = 0; i < 512; i++) {
    u8 b = stream_byte(i);
    // The sector is split over two areas: byte 255 lies at 0x2000FF and byte 256 at 0x300000.
    qx_mem.writePhysicalPage(nullptr, (i < 256 ? 0x200000 : 0x300000 - 256) + i, 1, &b);
  }
  prd(kTable, 0, 0x200000, 256);
  prd(kTable, 1, 0x300000, 0x80000000 | 256);
  start(0, kTable, false);
  run_usec(1000);
  EXPECT_TRUE(drive.written.empty());  // half a sector waits for the next entry
  run_usec(15);                        // a 256-byte entry is paced 16 us later
  EXPECT_TRUE(drive.written.empty());
  run_usec(1);
  ASSERT_EQ(drive.written.size(), 512u);
  for (u32 i = 0; i < 512; i++) ASSERT_EQ(drive.written[i], stream_byte(i));
  EXPECT_EQ(drive.completed.size(), 1u);
  EXPECT_TRUE(log.contains("WRITE DMA from addr=0x00300000, size=0x00000100"));
}

TEST_F(PciIdeTest, PrdEntryAcrossAPageBoundary) {
  // The first entry's address lies in one page and its count in the next.
  const u32 table = 0x10FFC;
  prd(table, 0, 0x180000, 0x00000200);
  prd(table, 1, 0x181000, 0x80000200);
  start(0, table, true);
  run_until_done(0);
  EXPECT_EQ(drive.completed.size(), 1u);
  EXPECT_EQ(drive.delivered, 0x400u);
  EXPECT_EQ(get8(0x180000), stream_byte(0));
  EXPECT_EQ(get8(0x181000), stream_byte(512));
}

TEST_F(PciIdeTest, RefusedSectorEndsWithErrorAndInterrupt) {
  drive.refuse = true;
  prd(kTable, 0, 0x100000, 0x80000200);
  start(0, kTable, true);
  run_usec(1000);
  // Error (0x02) and interrupt (0x04) are set, and the active bit is clear although the command
  // register still holds its start bit.
  EXPECT_EQ(status(0), 0x06);
  EXPECT_TRUE(drive.completed.empty());
  EXPECT_EQ(qx_devices.inp(kBase, 1), 0x09u);  // cmd_ssbm keeps its value
}

TEST_F(PciIdeTest, DmaIntoGuestMemoryDropsDecodedInstructions) {
  if (pageWriteStampTable == nullptr) GTEST_SKIP() << "no page write stamps";
  u32 &stamp = pageWriteStampTable[0x100000 >> 12];
  stamp = 0x80000001;  // decoded code in the page's first and last 128-byte chunks
  prd(kTable, 0, 0x100000, 0x80000200);
  start(0, kTable, true);
  run_until_done(0);
  // The 512 bytes cover chunks 0 to 3, so bit 0 is cleared, while bit 31 for the last chunk lies
  // outside the transfer and stays.
  EXPECT_EQ(stamp, 0x80000000u);
  stamp = 0;
}

TEST_F(PciIdeTest, SavedStateRoundTrips) {
  prd(kTable, 0, 0x200000, 0x100);  // half a sector stays in the buffer
  prd(kTable, 1, 0x201000, 0x80000100);
  start(0, kTable, false);
  run_usec(1000);
  qx_devices.outp(kBase, 0x00, 1);
  qx_list_c *list = pci_test::state_of(*ide, "pci_ide");
  ASSERT_NE(list, nullptr);
  auto saved = pci_test::snapshot(list);
  EXPECT_EQ(ide->channel(0).buffer_top, 0x100u);

  // The reset and a different BAR make the live state differ from the saved one, so the comparison
  // below depends on the restore.
  ide->reset(RESET_HARDWARE);
  cfg_write(1, 1, 0x20, 0xD001, 4);
  pci_test::restore(list, saved);
  ide->after_restore_state();
  EXPECT_EQ(pci_test::snapshot(list), saved);
  EXPECT_EQ(ide->channel(0).buffer_top, 0x100u);
  EXPECT_EQ(ide->channel(0).dtpr, kTable);
  EXPECT_EQ(ide->get_bmdma_addr(), kBase);  // the ports follow the restored BAR

  // Offsets beyond the buffer are brought back inside it.
  SIM->get_param_num("0.buffer_top", list)->set(0x30000);
  SIM->get_param_num("0.buffer_idx", list)->set(0x40000);
  ide->after_restore_state();
  // Both values exceed the 128 KB (0x20000) buffer and are cut to its size, not to the last index.
  EXPECT_EQ(ide->channel(0).buffer_top, (u32)QX_PIDE_BUFFER_SIZE);
  EXPECT_EQ(ide->channel(0).buffer_idx, (u32)QX_PIDE_BUFFER_SIZE);
}

}  // namespace
