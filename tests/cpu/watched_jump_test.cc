// A conditional jump the trace cache watches (it counts the jump's first runs to decide whether
// to predict it taken): a run whose branch faults is not counted and leaves the trace it runs in
// as it was, so the fault finds the instruction's start in that trace. The emulator runs in
// 32-bit protected mode; the handler is called with a hand-built record and trace.

#include <gtest/gtest.h>

#include "cpu/integer/integer.h"
#include "platform/pc_system.h"
#include "tests/cpu/native_emu.h"

using namespace native;

namespace {

constexpr int kGP = 13;

TEST(WatchedJump, AFaultingLastRunLeavesItsTraceAsItWas) {
  Case c;
  c.insn = {0x90};
  memset(&c.in, 0, sizeof(c.in));
  c.in.rflags = 0x202;  // ZF clear: JNZ is taken
  emu_load32(c);
  qx_cpu.sregs[QX_SEG_REG_CS].cache.u.segment.limit_scaled = 0x0fff;
  qx_cpu.insn_start_rip = kInsnAddress;
  qx_cpu.RIP() = 0x100;

  // The jump's last watched run, all taken so far, to a target past the CS limit; a NOP behind.
  qxInstruction_c trace[2] = {};
  trace[0].insn_id = QX_IA_JNZ_Jd;
  trace[0].insn_length = 6;
  trace[0].imm_value = 0x2000;
  trace[0].jcc_runs = QX_JCC_WATCHED_RUNS - 1;
  trace[0].jcc_taken = QX_JCC_WATCHED_RUNS - 1;
  trace[0].run_fn = qx_watching_jcc_handler(&trace[0]);
  trace[1].insn_length = 1;
  ASSERT_NE(trace[0].run_fn, nullptr);
  qxICacheEntry_c entry{};
  entry.pAddr = qx_cpu.fetch_phys_page + qx_cpu.fetch_page_bias + 0x100 - 6;
  entry.tlen = 2;
  entry.i = trace;
  qx_pc_system.charged_trace = &entry;

  EXPECT_EQ(emu_call(trace[0].run_fn, &trace[0]), kGP);
  qx_pc_system.charged_trace = nullptr;
  EXPECT_NE(entry.pAddr, ~(u64)0);  // the trace was not dropped
  EXPECT_EQ(trace[0].jcc_runs, QX_JCC_WATCHED_RUNS - 1);
  EXPECT_EQ(trace[0].run_fn, qx_watching_jcc_handler(&trace[0]));
}

}  // namespace
