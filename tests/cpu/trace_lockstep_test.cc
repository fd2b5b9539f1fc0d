// The lockstep check itself (cpu/exec/trace_lockstep.h), run on one decoded trace with host
// functions made up here: one that runs the steps as the interpreter does passes, a fault
// included; each one that gets something wrong (a register, a byte of memory, the ticks, the
// fault) is reported with the trace's instructions and the differing values, and the
// interpreter's outcome goes on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/exec/trace_lockstep.h"
#include "platform/pc_system.h"
#include "tests/cpu/random_code_machine.h"

namespace {

using namespace random_code;

qxICacheEntry_c *g_trace;

// The loop's charged steps.
u32 faithful() {
  const u32 n = g_trace->tlen;
  for (u32 k = 0; k < n; k++) {
    qxInstruction_c *i = &g_trace->i[k];
    qx_cpu.RIP() += i->insn_length;
    i->run_fn(i);
    if (k + 1 < n && qx_cpu.async_event) return n - 1 - k;
  }
  return 0;
}
u32 wrong_register() {
  u32 unrun = faithful();
  qx_cpu.reg_file[3] ^= 0x100;
  return unrun;
}
u32 wrong_memory() {
  u32 unrun = faithful();
  native::guest_ptr(kData + 0x10)[0] ^= 1;
  return unrun;
}
u32 wrong_ticks() {
  return faithful() + 1;
}
// Stops after the first two instructions, as if the event word had been set.
u32 stops_early() {
  for (u32 k = 0; k < 2; k++) {
    qxInstruction_c *i = &g_trace->i[k];
    qx_cpu.RIP() += i->insn_length;
    i->run_fn(i);
  }
  return g_trace->tlen - 2;
}

struct outcome_t {
  bool faulted = false;
  u32 unrun = 0;
};

class TraceLockstepTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_machine(); }
  void TearDown() override { qx_lockstep_set(false); }

  // Decodes the code at the start of the program area as one trace and runs it under the check
  // in place of the loop.
  outcome_t check(const std::vector<u8> &code, qx_host_trace_fn fn) {
    program_t p;
    p.code = code;
    p.code.insert(p.code.end(), {0xeb, 0xfe});  // jmp $
    p.resume.assign(p.code.size(), kCode);
    p.data.assign(kDataSize + 0x1000, 0);
    load_machine(p, false);
    qx_cpu.reg_file[3] = 0x1234;
    qx_cpu.reg_file[5] = kData;
    qx_cpu.RSP() = kStackTop;
    g_trace = qx_cpu.getICacheEntry();
    qx_lockstep_set(true, kUsedMemory);
    qx_pc_system.currCountdown -= g_trace->tlen;
    qx_pc_system.charged_trace = g_trace;
    outcome_t o;
    bool armed = false;
    try {
      o.unrun = qx_lockstep_run_trace(g_trace, fn, &armed);
    } catch (const qx_guest_fault_t &) {
      o.faulted = true;
    }
    qx_pc_system.charged_trace = nullptr;
    return o;
  }
  static u32 data_u32(u32 at) {
    u32 v;
    native::guest_read(at, &v, 4);
    return v;
  }
};

// mov eax, 5; add eax, ebx; mov [ebp + 0x10], eax; nop
const std::vector<u8> kStraight = {0xb8, 0x05, 0x00, 0x00, 0x00, 0x01,
                                   0xd8, 0x89, 0x45, 0x10, 0x90};
// mov eax, 5; add eax, ebx; mov ecx, [not present]; nop
const std::vector<u8> kFaulting = {0xb8, 0x05, 0x00, 0x00, 0x00, 0x01, 0xd8,
                                   0x8b, 0x0d, 0x10, 0xc0, 0x00, 0x00, 0x90};

TEST_F(TraceLockstepTest, AFaithfulHostFunctionPasses) {
  outcome_t o = check(kStraight, faithful);
  EXPECT_FALSE(o.faulted);
  EXPECT_EQ(o.unrun, 0u);
  EXPECT_EQ(qx_lockstep_counts().traces, 1u);
  EXPECT_EQ(qx_lockstep_counts().mismatches, 0u) << qx_lockstep_reports();
  EXPECT_EQ(qx_cpu.reg_file[0], 0x1239u);
  EXPECT_EQ(data_u32(kData + 0x10), 0x1239u);
}

// Both runs are caught where the fault has been delivered; the fault then goes on to the loop.
TEST_F(TraceLockstepTest, AFaultIsComparedWhereItIsDelivered) {
  outcome_t o = check(kFaulting, faithful);
  EXPECT_TRUE(o.faulted);
  EXPECT_EQ(qx_lockstep_counts().faulted, 1u);
  EXPECT_EQ(qx_lockstep_counts().mismatches, 0u) << qx_lockstep_reports();
  EXPECT_EQ(qx_cpu.RIP(), kStubs + 14 * kStubSize);
  EXPECT_EQ(qx_cpu.cr2, kNotPresent + 0x10u);
  EXPECT_EQ(qx_cpu.insn_start_rip, kCode + 7u);
}

TEST_F(TraceLockstepTest, WrongOutcomesAreReported) {
  struct case_t {
    const char *name;
    const std::vector<u8> *code;
    qx_host_trace_fn fn;
    const char *expected;  // in the report
  };
  const case_t cases[] = {
      {"register", &kStraight, wrong_register, "rbx 0x1334 / 0x1234   <- differs"},
      {"memory", &kStraight, wrong_memory, "memory 0x9010: translated 38, interpreter 39"},
      {"ticks", &kStraight, wrong_ticks, "unrun_ticks 0x1 / 0   <- differs"},
      {"stops early", &kStraight, stops_early, "rip 0x10007 / 0x1000b   <- differs"},
      {"misses the fault", &kFaulting, stops_early, "faulted 0 / 0x1   <- differs"},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    outcome_t o = check(*c.code, c.fn);
    EXPECT_EQ(qx_lockstep_counts().mismatches, 1u);
    std::string report = qx_lockstep_reports();
    EXPECT_NE(report.find(c.expected), std::string::npos) << report;
    // The trace's instructions and the state before are in it.
    EXPECT_NE(report.find("0x10005: add eax, ebx"), std::string::npos) << report;
    EXPECT_NE(report.find("rbx=0x1234"), std::string::npos) << report;
    // The interpreter's outcome went on.
    EXPECT_EQ(qx_cpu.reg_file[3], 0x1234u);
    EXPECT_EQ(o.faulted, c.code == &kFaulting);
  }
}

}  // namespace
