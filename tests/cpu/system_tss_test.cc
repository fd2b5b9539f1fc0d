// The readers of the privileged stack pointers in the TSS.

#include <gtest/gtest.h>

#include "cpu/cpu.h"
#include "platform/memory.h"
#include "platform/pc_system.h"

namespace {

class TssStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx_cpu.setonoff(LOGLEV_DEBUG, ACT_IGNORE);
    qx_cpu.setonoff(LOGLEV_INFO, ACT_IGNORE);
    qx_cpu.setonoff(LOGLEV_PANIC, ACT_IGNORE);
    qx_mem.setonoff(LOGLEV_INFO, ACT_IGNORE);
    qx_pc_system.initialize(1000000);
    qx_mem.init_memory(2 * 0x100000, 2 * 0x100000);
    qx_cpu.initialize();
    qx_cpu.reset(RESET_HARDWARE);
    qx_cpu.tr.cache.valid = SegValidCache;
    qx_cpu.tr.cache.u.segment.base = 0x3000;
    qx_cpu.tr.cache.u.segment.limit_scaled = 0x67;
  }
  void TearDown() override { qx_mem.cleanup_memory(); }
  void put16(u32 addr, u16 v) { qx_cpu.access_write_physical(addr, 2, &v); }
  void put32(u32 addr, u32 v) { qx_cpu.access_write_physical(addr, 4, &v); }
};

TEST_F(TssStackTest, ThirtyTwoAndSixteenBitLayouts) {
  put32(0x3000 + 8 * 1 + 4, 0x00123456);  // ESP1
  put16(0x3000 + 8 * 1 + 8, 0x0029);      // SS1
  u16 ss = 0;
  u32 esp = 0;
  qx_cpu.tr.cache.type = 11;
  qx_cpu.get_SS_ESP_from_TSS(1, &ss, &esp);
  EXPECT_EQ(ss, 0x0029);
  EXPECT_EQ(esp, 0x00123456u);
  put16(0x3000 + 4 * 2 + 2, 0x7777);  // SP2 of a 16-bit TSS
  put16(0x3000 + 4 * 2 + 4, 0x0031);  // SS2
  qx_cpu.tr.cache.type = 3;
  qx_cpu.get_SS_ESP_from_TSS(2, &ss, &esp);
  EXPECT_EQ(ss, 0x0031);
  EXPECT_EQ(esp, 0x7777u);
}

TEST_F(TssStackTest, BogusTrTypeYieldsANullStack) {
  // A TR that holds no TSS gives a null SS (which the callers refuse with #TS(0)), never
  // whatever the caller's variables held before.
  qx_cpu.tr.cache.type = 2;
  u16 ss = 0x1234;
  u32 esp = 0xdeadbeef;
  qx_cpu.get_SS_ESP_from_TSS(0, &ss, &esp);
  EXPECT_EQ(ss, 0);
  EXPECT_EQ(esp, 0u);
}

TEST_F(TssStackTest, LongModeStackPointers) {
  u64 rsp2 = 0x0000700000001000ull, ist1 = 0x5000;
  qx_cpu.access_write_physical(0x3000 + 8 * 2 + 4, 8, &rsp2);
  qx_cpu.access_write_physical(0x3000 + 8 * 4 + 4, 8, &ist1);
  qx_cpu.tr.cache.type = 11;
  EXPECT_EQ(qx_cpu.get_RSP_from_TSS(2), rsp2);
  EXPECT_EQ(qx_cpu.get_RSP_from_TSS(1 + 3), ist1);
}

}  // namespace
