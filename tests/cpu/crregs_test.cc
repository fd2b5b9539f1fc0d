// Which CR0 writes drop the cached translations: turning paging on or off and changing WP under
// paging do; switching between real and protected mode without paging keeps them, as they are
// the identity with full rights either way.

#include <gtest/gtest.h>

#include "cpu/cpu.h"
#include "platform/memory.h"
#include "platform/pc_system.h"

namespace {

const u64 MB = 0x100000;

class Cr0FlushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx_cpu.setonoff(LOGLEV_DEBUG, ACT_IGNORE);
    qx_cpu.setonoff(LOGLEV_INFO, ACT_IGNORE);
    qx_cpu.setonoff(LOGLEV_ERROR, ACT_IGNORE);
    qx_pc_system.set_enable_a20(1);
    qx_mem.init_memory(16 * MB, 16 * MB);
    qx_cpu.reset(RESET_HARDWARE);
  }
  void TearDown() override { qx_mem.cleanup_memory(); }
};

TEST_F(Cr0FlushTest, OnlyPagingRelevantChangesFlush) {
  struct Case {
    u32 before, after;
    bool flushed;
  } cases[] = {
      {0x00000010, 0x00000011, false},  // real to protected mode
      {0x00000011, 0x00000010, false},  // and back
      {0x00000011, 0x00010011, false},  // WP without paging
      {0x00000011, 0x80000011, true},   // paging on
      {0x80000011, 0x00000011, true},   // paging off
      {0x80000011, 0x80010011, true},   // WP under paging
      {0x80010011, 0x80000011, true},
      {0x80000011, 0x80000031, false},  // NE: no translation depends on it
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.before << " -> " << c.after);
    qx_cpu.cr0 = c.before;
    qx_cpu.handleCpuModeChange();
    qx_cpu.TLB_flush();
    qx_tlb_entry_t &t = qx_cpu.tlb[0x12];
    if (c.before & 0x80000000) {
      // No page tables here: plant the entry, and mark its slot filled as a walk would.
      t.linear_page = 0x12000 | qx_cpu.tlb_space_tag;
      t.deny_bits = 0;
      qx_cpu.tlb_filled[0] |= 1ull << 0x12;
    } else {
      qx_cpu.translate_linear(0x12345, 0, ACCESS_WRITE);
    }
    ASSERT_EQ(qx_cpu.TLB_entry_of(0x12345), &t);
    ASSERT_TRUE(qx_cpu.SetCR0(c.after));
    EXPECT_EQ(qx_cpu.cr0, c.after);
    EXPECT_EQ(qx_cpu.TLB_entry_of(0x12345) == nullptr, c.flushed);
  }
}

// A translation kept across a mode switch still answers for the new mode.
TEST_F(Cr0FlushTest, KeptTranslationStillServesProtectedMode) {
  qx_cpu.translate_linear(0x12345, 0, ACCESS_READ);
  ASSERT_TRUE(qx_cpu.SetCR0(0x11));
  EXPECT_EQ(qx_cpu.translate_linear(0x12345, 3, ACCESS_WRITE), 0x12345u);
  EXPECT_EQ(qx_cpu.translate_linear(0x12fff, 0, ACCESS_EXECUTE), 0x12fffu);
}

}  // namespace
