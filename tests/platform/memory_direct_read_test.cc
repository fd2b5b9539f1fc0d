// A device range with read-only bytes behind it (an expansion ROM window): the processor may read
// whole pages of it directly, while writes, partly covered pages and shared pages still go
// through the handlers, and unmapping drops every translation that points into it.

#include <gtest/gtest.h>

#include <vector>

#include "platform/memory.h"
#include "tests/platform/test_support.h"

namespace {

const u64 MB = 0x100000;
// Page-aligned and far above the 32 MB of guest RAM set up below, so RAM cannot answer for these
// addresses.
const u64 kBase = 0xFEBF0000;

struct handler_log_t {
  int reads = 0, writes = 0;
};

// Fills with EEh so that a handled read can be told from a direct one: offset 10h holds 70h in the
// backing bytes.
bool rom_read(u64, unsigned len, void *data, void *param) {
  ((handler_log_t *)param)->reads++;
  for (unsigned i = 0; i < len; i++) ((u8 *)data)[i] = 0xEE;
  return true;
}

bool rom_write(u64, unsigned, void *, void *param) {
  ((handler_log_t *)param)->writes++;
  return true;
}

// gtest builds a new fixture for each test, so the counters start at zero every time.
class DirectReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx_pc_system.set_enable_a20(1);
    qx_mem.init_memory(32 * MB, 32 * MB);
    // Offset 5 holds 35; the pattern repeats every 256 bytes, so the tests compare host addresses
    // to tell pages apart.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (u8)(i * 7);
  }
  void TearDown() override { qx_mem.cleanup_memory(); }
  // Two 4 KB pages, matching the inclusive range kBase to kBase + 1FFFh.
  std::vector<u8> bytes = std::vector<u8>(0x2000);
  handler_log_t log;
};

TEST_F(DirectReadTest, WholePagesAreReadDirectlyAndNothingElse) {
  ASSERT_TRUE(qx_mem.registerMemoryHandlers(&log, rom_read, rom_write, kBase, kBase + 0x1FFF,
                                            bytes.data()));
  EXPECT_EQ(qx_mem.getHostMemAddr(&qx_cpu, kBase + 0x1234, QX_MEM_READ), &bytes[0x1234]);
  EXPECT_EQ(qx_mem.getHostMemAddr(&qx_cpu, kBase + 0x1234, QX_MEM_WRITE), nullptr);
  EXPECT_EQ(qx_mem.getHostMemAddr(&qx_cpu, kBase, QX_MEM_EXECUTE), nullptr);
  u8 v = 0;
  // Writes 0 over a byte that holds 35, so a write that got through would show.
  qx_mem.writePhysicalPage(&qx_cpu, kBase + 5, 1, &v);
  EXPECT_EQ(log.writes, 1);
  EXPECT_EQ(bytes[5], 35) << "a write never reaches the bytes";

  // A second range in the same page: that page goes through the handlers again.
  handler_log_t other;
  ASSERT_TRUE(
      qx_mem.registerMemoryHandlers(&other, rom_read, rom_write, kBase + 0x1800, kBase + 0x18FF));
  // Offset 1000h lies outside the second range but shares its page, and that is enough to refuse
  // the pointer; 0FFFh, the last byte of the page before, stays direct.
  EXPECT_EQ(qx_mem.getHostMemAddr(&qx_cpu, kBase + 0x1000, QX_MEM_READ), nullptr);
  EXPECT_EQ(qx_mem.getHostMemAddr(&qx_cpu, kBase + 0x0FFF, QX_MEM_READ), &bytes[0x0FFF]);
  EXPECT_TRUE(qx_mem.unregisterMemoryHandlers(rom_read, rom_write, kBase + 0x1800, kBase + 0x18FF));
  EXPECT_TRUE(qx_mem.unregisterMemoryHandlers(rom_read, rom_write, kBase, kBase + 0x1FFF));
}

TEST_F(DirectReadTest, PartlyCoveredPageGoesThroughTheHandler) {
  ASSERT_TRUE(
      qx_mem.registerMemoryHandlers(&log, rom_read, rom_write, kBase, kBase + 0x7FF, bytes.data()));
  EXPECT_EQ(qx_mem.getHostMemAddr(&qx_cpu, kBase, QX_MEM_READ), nullptr);
  u8 v = 0;
  qx_mem.readPhysicalPage(&qx_cpu, kBase + 0x10, 1, &v);
  EXPECT_EQ(v, 0xEE);
  EXPECT_EQ(log.reads, 1);
  EXPECT_TRUE(qx_mem.unregisterMemoryHandlers(rom_read, rom_write, kBase, kBase + 0x7FF));
}

TEST_F(DirectReadTest, UnmappingDropsTranslationsIntoTheBytes) {
  ASSERT_TRUE(qx_mem.registerMemoryHandlers(&log, rom_read, rom_write, kBase, kBase + 0x1FFF,
                                            bytes.data()));
  qx_tlb_entry_t &inside = qx_cpu.tlb[1], &outside = qx_cpu.tlb[2];
  inside.linear_page = 0x1000;
  inside.physical_page = kBase + 0x1000;
  // Linear address plus addend gives the host address: 1000h + addend = &bytes[0x1000].
  inside.host_addend = (uintptr_t)&bytes[0x1000] - 0x1000;
  // The first page past the range, so unmapping must leave this entry alone.
  outside.linear_page = 0x2000;
  outside.physical_page = kBase + 0x2000;
  EXPECT_TRUE(qx_mem.unregisterMemoryHandlers(rom_read, rom_write, kBase, kBase + 0x1FFF));
  EXPECT_EQ(inside.linear_page, ~(u64)0);
  EXPECT_EQ(outside.linear_page, 0x2000u);
  // qx_cpu outlives the test, so the made-up entry is invalidated by hand.
  outside.linear_page = ~(u64)0;
}

}  // namespace
