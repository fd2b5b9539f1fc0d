// The 8237 pair programmed through its ports as a floppy or sound driver does, with the test in
// place of the processor: while the hold request line is up, each raise_HLDA moves one unit
// between a fake device and guest memory.

#include "platform/isa/dma.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/memory.h"
#include "tests/platform/motherboard_test_support.h"

using mb_test::inb;
using mb_test::outb;

namespace {

qx_dma_c *dma = nullptr;

// The fake device: supplies bytes or words counting up from a seed, or records what it receives,
// and drops its request at terminal count.
struct FakeDevice {
  unsigned channel = 2;
  u16 next = 0;
  std::vector<u16> received;
  std::vector<bool> tc;
  bool stop_at_tc = true;
} dev;

void note_tc() {
  const bool tc = dma->get_TC();
  dev.tc.push_back(tc);
  if (tc && dev.stop_at_tc) dma->set_DRQ(dev.channel, 0);
}
void to_mem8(u8 *data) {
  *data = u8(dev.next++);
  note_tc();
}
void from_mem8(u8 *data) {
  dev.received.push_back(*data);
  note_tc();
}
void to_mem16(u16 *data) {
  *data = dev.next++;
  note_tc();
}
void from_mem16(u16 *data) {
  dev.received.push_back(*data);
  note_tc();
}

// What the processor does between instructions while HRQ is raised.
int run_transfer(int limit = 100000) {
  int grants = 0;
  while (qx_pc_system.HRQ && grants < limit) {
    dma->raise_HLDA();
    grants++;
  }
  return grants;
}

class DmaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mb_test::report_panics();
    qx_mem.init_memory(4 * 1024 * 1024, 4 * 1024 * 1024);
  }
  void SetUp() override {
    io->set_log_action(LOGLEV_DEBUG, ACT_IGNORE);
    mb_test::fresh_port_tables();
    qx_pc_system.set_enable_a20(1);
    qx_pc_system.HRQ = 0;
    device = std::make_unique<qx_dma_c>();
    dma = device.get();
    device->init();
    device->reset(RESET_HARDWARE);
    ASSERT_TRUE(device->registerDMA8Channel(2, from_mem8, to_mem8, "fake floppy"));
    ASSERT_TRUE(device->registerDMA16Channel(5, from_mem16, to_mem16, "fake sound"));
    dev = FakeDevice();
    // The BIOS's set-up of the cascade: channel 4 in cascade mode, unmasked.
    outb(0xd6, 0xc0);
    outb(0xd4, 0x00);
  }
  void TearDown() override {
    dma = nullptr;
    device.reset();
  }

  // A driver's programming of channel 2.
  void program8(u8 mode, u8 page, u16 address, u16 count) {
    outb(0x0a, 0x06);  // mask channel 2
    outb(0x0c, 0x00);
    outb(0x0b, mode);
    outb(0x04, address & 0xff);
    outb(0x04, address >> 8);
    outb(0x81, page);
    outb(0x05, count & 0xff);
    outb(0x05, count >> 8);
    outb(0x0a, 0x02);  // unmask
  }
  void program16(u8 mode, u8 page, u16 word_address, u16 count) {
    outb(0xd4, 0x05);
    outb(0xd8, 0x00);
    outb(0xd6, mode);
    outb(0xc4, word_address & 0xff);
    outb(0xc4, word_address >> 8);
    outb(0x8b, page);
    outb(0xc6, count & 0xff);
    outb(0xc6, count >> 8);
    outb(0xd4, 0x01);
  }
  u8 mem(u64 addr) {
    u8 b = 0;
    qx_mem.readPhysicalPage(nullptr, addr, 1, &b);
    return b;
  }

  std::unique_ptr<qx_dma_c> device;
};

TEST_F(DmaTest, SectorToMemoryOn8BitChannel) {
  for (u32 a = 0x1000; a < 0x1300; a++) {
    u8 z = 0xee;
    qx_mem.writePhysicalPage(nullptr, a, 1, &z);
  }
  program8(0x46, 0x00, 0x1000, 0x01ff);
  dev.next = 0;
  dma->set_DRQ(2, 1);
  EXPECT_EQ(qx_pc_system.HRQ, 1u);
  EXPECT_EQ(run_transfer(), 512);
  ASSERT_EQ(dev.tc.size(), 512u);
  for (size_t i = 0; i < 511; i++) ASSERT_FALSE(dev.tc[i]) << i;
  EXPECT_TRUE(dev.tc[511]);
  for (u32 i = 0; i < 512; i++) ASSERT_EQ(mem(0x1000 + i), u8(i)) << i;
  EXPECT_EQ(mem(0x1200), 0xee);
  EXPECT_EQ(inb(0x0f) & 0x04, 0x04) << "channel masked after terminal count";
  EXPECT_EQ(inb(0x08) & 0x04, 0x04) << "terminal count status";
  EXPECT_EQ(inb(0x08) & 0x04, 0x00) << "cleared by the read";
  EXPECT_EQ(qx_pc_system.HRQ, 0u);
  EXPECT_EQ(dma->s.dma[1].status_reg & 0x10, 0) << "cascade request dropped";
}

TEST_F(DmaTest, AutoinitRestartsFromBaseValues) {
  program8(0x56, 0x00, 0x2000, 0x01ff);
  dev.stop_at_tc = false;
  dma->set_DRQ(2, 1);
  run_transfer(512);
  EXPECT_EQ(dma->s.dma[0].chan[2].current_address, 0x2000);
  EXPECT_EQ(dma->s.dma[0].chan[2].current_count, 0x01ff);
  EXPECT_EQ(inb(0x0f) & 0x04, 0x00);
  dma->set_DRQ(2, 0);
  EXPECT_EQ(qx_pc_system.HRQ, 0u);
}

TEST_F(DmaTest, ReadFromMemoryAndVerify) {
  for (u32 i = 0; i < 16; i++) {
    u8 b = u8(0xa0 + i);
    qx_mem.writePhysicalPage(nullptr, 0x3000 + i, 1, &b);
  }
  program8(0x4a, 0x00, 0x3000, 15);
  dma->set_DRQ(2, 1);
  run_transfer();
  ASSERT_EQ(dev.received.size(), 16u);
  for (u32 i = 0; i < 16; i++) EXPECT_EQ(dev.received[i], 0xa0 + i);

  dev = FakeDevice();
  dev.next = 0x55;
  program8(0x42, 0x00, 0x3000, 15);  // verify: the device is asked, memory not touched
  dma->set_DRQ(2, 1);
  run_transfer();
  EXPECT_EQ(dev.tc.size(), 16u);
  EXPECT_EQ(mem(0x3000), 0xa0);
}

TEST_F(DmaTest, WordChannelAddressesWords) {
  program16(0x45, 0x02, 0x8000, 255);  // channel 5: page 2, word address 8000h
  dev.channel = 5;
  dev.next = 0x1234;
  dma->set_DRQ(5, 1);
  EXPECT_EQ(run_transfer(), 256);
  ASSERT_EQ(dev.tc.size(), 256u);
  EXPECT_TRUE(dev.tc.back());
  EXPECT_EQ(std::count(dev.tc.begin(), dev.tc.end(), true), 1);
  EXPECT_EQ(mem(0x30000), 0x34);
  EXPECT_EQ(mem(0x30001), 0x12);
  EXPECT_EQ(mem(0x301fe), u8(0x1234 + 255));
  EXPECT_EQ(dma->s.dma[1].chan[1].current_address, 0x8100);
}

TEST_F(DmaTest, FixedPriorityAndCascadeMask) {
  program8(0x46, 0x00, 0x4000, 0);
  program16(0x45, 0x02, 0x0000, 0);
  dma->set_DRQ(5, 1);
  dma->set_DRQ(2, 1);
  dma->raise_HLDA();
  EXPECT_EQ(dev.tc.size(), 1u);
  EXPECT_EQ(dma->s.dma[0].chan[2].current_count, 0xffff) << "channel 2 (through 4) first";

  program8(0x46, 0x00, 0x4000, 0);
  dma->set_DRQ(2, 1);
  outb(0xd4, 0x04);  // mask channel 4: DMA-1 is cut off
  dma->raise_HLDA();
  EXPECT_EQ(dma->s.dma[1].chan[1].current_count, 0xffff) << "channel 5 served";
  EXPECT_EQ(dma->s.dma[0].chan[2].current_count, 0x0000) << "channel 2 waits";
}

TEST_F(DmaTest, RegisterAccessDetails) {
  program8(0x46, 0x00, 0x1234, 0x00ff);
  outb(0x0c, 0);
  EXPECT_EQ(inb(0x04), 0x34);
  EXPECT_EQ(inb(0x04), 0x12);
  qx_devices.outp(0x0b, 0x0c4a, 2);  // word write: mode, then clear flip-flop
  EXPECT_EQ(dma->s.dma[0].chan[2].transfer_type, 2);
  EXPECT_EQ(dma->s.dma[0].flip_flop, 0u);
  outb(0x09, 0x06);  // software request of channel 2
  EXPECT_EQ(inb(0x08) & 0xf0, 0x40);
  EXPECT_EQ(inb(0x08) & 0xf0, 0x40) << "request bits survive the status read";
  outb(0x87, 0x12);
  EXPECT_EQ(inb(0x87), 0x12);
  outb(0x80, 0x77);  // POST code port: plain storage
  EXPECT_EQ(inb(0x80), 0x77);
  outb(0x0f, 0x05);
  EXPECT_EQ(inb(0x0f), 0xf5);
}

TEST_F(DmaTest, DeviceErrorsAreReported) {
  log_capture_t log;
  program8(0x46, 0x00, 0xf000, 0x1fff);
  dma->set_DRQ(2, 1);
  EXPECT_TRUE(log.contains("request outside 64k boundary"));
  dma->set_DRQ(2, 0);
  dma->set_DRQ(3, 1);
  EXPECT_TRUE(log.contains("set_DRQ(): channel 3 not connected to device"));
  EXPECT_EQ(dma->s.dma[0].DRQ[3], 1u);
  EXPECT_EQ(dma->s.dma[0].status_reg & 0x80, 0);
  EXPECT_FALSE(dma->registerDMA8Channel(2, from_mem8, to_mem8, "again"));
  EXPECT_TRUE(log.contains("registerDMA8Channel: channel(2) already in use."));
}

// A buffer that runs past its page wraps to the page's start, as the chip's 16-bit address
// counter does; the run goes on with one error line for each controller however often it
// happens.
TEST_F(DmaTest, TransferPastItsPageWrapsInsideThePage) {
  struct Case {
    unsigned channel;
    u8 page;
    u16 address;  // bytes on channel 2, words on channel 5
    u16 count;
    u32 first, wrapped;  // where the first unit and the one after the page's end land
    u8 units_to_end;
    const char *line;
  } cases[] = {
      {2, 0x01, 0xfff0, 31, 0x1fff0, 0x10000, 16, "e[DMA  ] request outside 64k boundary"},
      {5, 0x02, 0xfff8, 15, 0x3fff0, 0x20000, 8, "e[DMA  ] request outside 128k boundary"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.channel);
    log_capture_t log;
    for (int round = 0; round < 3; round++) {
      dev = FakeDevice();
      dev.channel = c.channel;
      dev.next = 0x4100;
      if (c.channel == 2) {
        program8(0x46, c.page, c.address, c.count);
      } else {
        program16(0x45, c.page, c.address, c.count);
      }
      dma->set_DRQ(c.channel, 1);
      EXPECT_EQ(run_transfer(), c.count + 1);
    }
    EXPECT_EQ(mem(c.first), 0x00) << "the low byte of the first unit, 4100h";
    EXPECT_EQ(mem(c.wrapped), c.units_to_end) << "the unit after the end is the page's first";
    EXPECT_EQ(log.count(c.line), 1u) << log.text();
    EXPECT_EQ(log.count(">>PANIC<<"), 0u) << log.text();
  }
}

TEST_F(DmaTest, SavedStateRoundTrips) {
  program8(0x56, 0x03, 0x1234, 0x0100);
  program16(0x45, 0x02, 0x4000, 0x10);
  outb(0x80, 0x42);
  qx_list_c *list = mb_test::state_of(*device, "dma");
  ASSERT_NE(list, nullptr);
  auto saved = mb_test::snapshot(list);
  device->init();
  device->reset(RESET_HARDWARE);
  mb_test::restore(list, saved);
  auto again = mb_test::snapshot(list);
  EXPECT_EQ(saved, again);
  outb(0x0c, 0);
  EXPECT_EQ(inb(0x04), 0x34);
  EXPECT_EQ(inb(0x81), 0x03);
  EXPECT_EQ(inb(0x80), 0x42);
  EXPECT_EQ(device->s.dma[0].chan[2].autoinit_enable, 1);
  mb_test::drop_state("dma");
}

}  // namespace
