// Translated traces are indistinguishable from the interpreter on guest code that stresses what
// inline host code must get exactly right. Every case runs a kernel (guests/trace_exact*.asm) from
// the reset vector twice, once in the interpreter alone and once with every trace translated at
// its first charged run, and compares the two runs: all general registers, RIP, the materialised
// EFLAGS, CR2, every byte of RAM (the loops' sums per round, the fault and interrupt records
// with their time stamps), the firings of the test's timer and the tick count.
//
// The cases: rounds of common integer code folded with every flag; a fault at each memory operand
// of a translated loop in a later round than the first (page not present, read-only page,
// segment limit or non-canonical address through DS or SS, alignment check at CPL 3); code
// written inside its own trace, in another page, and across a page boundary; timer interrupts
// due at chosen ticks inside the integer loop.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/exec/translator.h"
#include "platform/devices.h"
#include "platform/memory.h"
#include "platform/pc_system.h"
#include "platform/plugin.h"
#include "tests/cpu/system_fake_plugins.h"

namespace {

const u64 MB = 0x100000;
const u64 kRam = 8 * MB;

// The case block and the results (guests/trace_exact.inc).
const u64 kCase = 0x1000;
const u64 kResult = 0x2000;
const u64 kDone = kResult + 0x00;
const u64 kFaultCount = kResult + 0x08;
const u64 kIrqCount = kResult + 0x0C;
const u64 kIrqLog = kResult + 0x800;  // 16 bytes each: return address, time stamp counter
// Calls that ran code as it was before a write to it.
const u64 kStaleCalls = kResult + 0x20;
const u32 kDoneMark = 0x600D;
// The first fault record.
const u64 kFaultRecord = kResult + 0x100;
const u64 kFaultVector = kFaultRecord + 0x00;
const u64 kFaultRip = kFaultRecord + 0x10;
const u64 kFaultCr2 = kFaultRecord + 0x38;
const u64 kFaultExpectedRip = kFaultRecord + 0x48;
const u64 kFaultRegs = kFaultRecord + 0x50;
const u16 kDonePort = 0x8900;
const u16 kArmPort = 0x8904;
const u8 kIrqVector = 0x20;
const u64 kNotPresent = 0x300000;
const u64 kReadOnly = 0x301000;

// Loops.
const u32 kInteger = 1, kFault = 2, kCodeWrite = 3;
// What makes the chosen operand fault.
const u32 kNotPresentPage = 1, kReadOnlyPage = 2, kLimit = 3, kAlign = 4;
// Code writes.
const u32 kSameTrace = 1, kOtherPage = 2, kCrossPage = 4;

struct case_t {
  const char *kernel = nullptr;
  u32 kind = 0;
  u32 rounds = 0;
  u32 fault_at = 0;
  u32 fault_op = 0;
  u32 fault_kind = 0;
  u32 ring = 0;
  u32 writes = 0;
  std::vector<u32> delays = {};
  // The translator's runs of a trace before its translation: at 1 no jump is ever predicted.
  u32 after_runs = 1;
};

// What a run leaves behind.
struct outcome_t {
  u64 regs[16];
  u64 rip;
  u32 eflags;
  u64 cr2;
  u64 ticks;
  std::vector<u8> ram;
  std::vector<std::pair<u64, u64>> fired;  // the test timer: ticks since the start, RIP
  u64 translated;
  bool ended;
  bool watchdog;

  u64 rd(u64 pa, unsigned len = 8) const {
    u64 v = 0;
    memcpy(&v, &ram[pa], len);
    return v;
  }
};

// The run in progress.
struct run_t {
  u64 t0 = 0;
  int probe = -1;
  bool ended = false;
  bool watchdog = false;
  std::vector<std::pair<u64, u64>> fired;
};
run_t g_run;

void stop_cpu() {
  qx_pc_system.quit_requested = 1;
  qx_cpu.async_event |= 1;
}
void done_port(void *, u32, u32, unsigned) {
  g_run.ended = true;
  stop_cpu();
}
void arm_port(void *, u32, u32 value, unsigned) {
  qx_pc_system.activate_timer_ticks((u32)g_run.probe, value, 0);
}
void probe_fired(void *) {
  g_run.fired.push_back({qx_pc_system.elapsed_ticks() - g_run.t0, qx_cpu.RIP()});
  qx_cpu.set_INTR(1);
}
void watchdog_fired(void *) {
  g_run.watchdog = true;
  stop_cpu();
}

// The interrupt controller answers the test timer's vector.
class fake_pic_c : public qx_pic_stub_c {
 public:
  u8 IAC() override {
    qx_cpu.set_INTR(0);
    return kIrqVector;
  }
};
fake_pic_c g_pic;
system_quiet_cmos_c g_cmos;

}  // namespace

SYSTEM_FAKE_CMOS_AND_PIC(g_cmos, g_pic)

namespace {

void write_case(const case_t &c) {
  std::vector<u32> block = {c.kind,       c.rounds, c.fault_at, c.fault_op,
                            c.fault_kind, c.ring,   c.writes,   (u32)c.delays.size()};
  block.insert(block.end(), c.delays.begin(), c.delays.end());
  qx_mem.writePhysicalPage(&qx_cpu, kCase, (unsigned)(block.size() * 4), block.data());
}

// Runs the case's kernel from the reset vector until it ends, with or without the translator.
outcome_t run(const case_t &c, bool translated) {
  qx_translator_set_enabled(translated, c.after_runs);
  u64 translated_before = qx_translated_traces();
  qx_cpu.setonoff(LOGLEV_DEBUG, ACT_IGNORE);
  qx_cpu.setonoff(LOGLEV_INFO, ACT_IGNORE);
  qx_cpu.setonoff(LOGLEV_ERROR, ACT_IGNORE);
  qx_mem.setonoff(LOGLEV_INFO, ACT_IGNORE);
  qx_pc_system.initialize(1000000);
  qx_pc_system.set_enable_a20(1);
  qx_mem.init_memory(kRam, kRam);
  system_fake_install_devices();
  qx_devices.init(&qx_mem);
  EXPECT_TRUE(qx_devices.register_io_write_handler(nullptr, done_port, kDonePort, "done", 1));
  EXPECT_TRUE(qx_devices.register_io_write_handler(nullptr, arm_port, kArmPort, "arm", 4));
  qx_cpu.initialize();
  std::string rom = std::string(MIRVO_BINARY_DIR) + "/guests/" + c.kernel + ".bin";
  qx_mem.load_ROM(rom.c_str(), 0, 0);
  qx_cpu.reset(RESET_HARDWARE);
  write_case(c);
  // The device manager's periodic timer would have the traces near each of its firings run step
  // by step in the interpreter: without it every trace is charged, and translated.
  qx_pc_system.deactivate_timer((u32)qx_devices.tick_timer);
  g_run = run_t();
  g_run.probe = qx_pc_system.register_timer_ticks(nullptr, probe_fired, 1, 0, 0, "probe");
  qx_pc_system.register_timer_ticks(nullptr, watchdog_fired, 20000000, 0, 1, "watchdog");
  g_run.t0 = qx_pc_system.elapsed_ticks();
  qx_pc_system.quit_requested = 0;
  qx_cpu.cpu_loop(0);
  qx_pc_system.quit_requested = 0;

  outcome_t o;
  for (unsigned n = 0; n < 16; n++) o.regs[n] = qx_cpu.reg_file[n];
  o.rip = qx_cpu.RIP();
  o.eflags = qx_cpu.force_flags();
  o.cr2 = qx_cpu.cr2;
  o.ticks = qx_pc_system.elapsed_ticks() - g_run.t0;
  o.ram.resize(kRam);
  for (u64 pa = 0; pa < kRam; pa += 4096) qx_mem.readPhysicalPage(&qx_cpu, pa, 4096, &o.ram[pa]);
  o.fired = g_run.fired;
  o.translated = qx_translated_traces() - translated_before;
  o.ended = g_run.ended;
  o.watchdog = g_run.watchdog;

  qx_devices.unregister_io_write_handler(nullptr, done_port, kDonePort, 1);
  qx_devices.unregister_io_write_handler(nullptr, arm_port, kArmPort, 4);
  qx_devices.pic_dev = &qx_devices.stubs.pic;
  qx_devices.cmos_dev = &qx_devices.stubs.cmos;
  qx_pc_system.exit();
  qx_devices.tick_timer = TIMER_HANDLE_NONE;
  qx_mem.cleanup_memory();
  return o;
}

const char *const kRegNames[16] = {"RAX", "RCX", "RDX", "RBX", "RSP", "RBP", "RSI", "RDI",
                                   "R8",  "R9",  "R10", "R11", "R12", "R13", "R14", "R15"};

// The first differing bytes of RAM, as "address: interpreted/translated".
std::string ram_differences(const outcome_t &a, const outcome_t &b) {
  std::string out;
  unsigned shown = 0;
  char line[64];
  for (u64 pa = 0; pa < kRam && shown < 8; pa++) {
    if (a.ram[pa] == b.ram[pa]) continue;
    snprintf(line, sizeof line, " %06llx: %02x/%02x", (unsigned long long)pa, a.ram[pa], b.ram[pa]);
    out += line;
    shown++;
  }
  return out;
}

std::string hex(u64 v) {
  char text[24];
  snprintf(text, sizeof text, "%llx", (unsigned long long)v);
  return text;
}

void expect_same(const outcome_t &interp, const outcome_t &trans) {
  for (unsigned n = 0; n < 16; n++)
    EXPECT_EQ(hex(interp.regs[n]), hex(trans.regs[n])) << kRegNames[n];
  EXPECT_EQ(hex(interp.rip), hex(trans.rip)) << "RIP";
  EXPECT_EQ(hex(interp.eflags), hex(trans.eflags)) << "EFLAGS";
  EXPECT_EQ(hex(interp.cr2), hex(trans.cr2)) << "CR2";
  EXPECT_EQ(interp.ticks, trans.ticks) << "ticks";
  EXPECT_EQ(interp.fired, trans.fired) << "the test timer's firings (ticks, RIP)";
  EXPECT_TRUE(interp.ram == trans.ram)
      << "RAM differs (interpreted/translated):" << ram_differences(interp, trans);
}

// Both runs of a case; `trans` is empty when the build has no translator.
struct both_t {
  outcome_t interp;
  outcome_t trans;
};

// Runs `c` both ways and compares the runs.
both_t run_both_ways(const case_t &c) {
  both_t b;
  b.interp = run(c, false);
  EXPECT_TRUE(b.interp.ended) << (b.interp.watchdog ? "the watchdog stopped the run" : "no end");
  EXPECT_EQ(b.interp.rd(kDone, 4), kDoneMark);
  EXPECT_EQ(b.interp.translated, 0u);
  if (!qx_translator_built()) return b;
  b.trans = run(c, true);
  EXPECT_GT(b.trans.translated, 0u) << "no trace was translated";
  expect_same(b.interp, b.trans);
  return b;
}

std::string kernel_name(const ::testing::TestParamInfo<const char *> &p) {
  return std::string(p.param);
}

const char *const kAllKernels[] = {"trace_exact16", "trace_exact32", "trace_exact64"};

// ---- common integer code ----

class IntegerCodeTest : public ::testing::TestWithParam<const char *> {};

TEST_P(IntegerCodeTest, SameResultsFlagsAndTicks) {
  both_t b = run_both_ways({.kernel = GetParam(), .kind = kInteger, .rounds = 300});
  EXPECT_EQ(b.interp.rd(kFaultCount, 4), 0u) << "faults";
}

// Traces translated after their runs in the interpreter, which predict some jumps taken.
TEST_P(IntegerCodeTest, SameWithJumpsPredicted) {
  both_t b = run_both_ways({.kernel = GetParam(),
                            .kind = kInteger,
                            .rounds = 600,
                            .after_runs = QX_TRANSLATE_AFTER_RUNS});
  EXPECT_EQ(b.interp.rd(kFaultCount, 4), 0u) << "faults";
}

INSTANTIATE_TEST_SUITE_P(Kernels, IntegerCodeTest, ::testing::ValuesIn(kAllKernels), kernel_name);

// ---- timer interrupts inside the integer loop ----

class InterruptTest : public ::testing::TestWithParam<const char *> {};

// Each delay counts from the OUT that arms it (before the loop, then in the handler): some fall
// while the handler itself runs with IF clear, the others at chosen points of the loop.
TEST_P(InterruptTest, TakenAtTheSameInstructionAndTick) {
  std::vector<u32> delays = {1,  2,  3,   5,   8,   13,   21,   31,   32,   33,
                             34, 64, 100, 257, 999, 1000, 1001, 4099, 12345};
  both_t b =
      run_both_ways({.kernel = GetParam(), .kind = kInteger, .rounds = 300, .delays = delays});
  const outcome_t &o = b.interp;
  EXPECT_EQ(o.rd(kIrqCount, 4), delays.size());
  EXPECT_EQ(o.fired.size(), delays.size());
  // The interrupts came in at different places of the loop.
  std::vector<u64> returns;
  for (size_t n = 0; n < delays.size(); n++) returns.push_back(o.rd(kIrqLog + n * 16));
  std::sort(returns.begin(), returns.end());
  EXPECT_GT(std::unique(returns.begin(), returns.end()) - returns.begin(), 8);
}

INSTANTIATE_TEST_SUITE_P(Kernels, InterruptTest, ::testing::ValuesIn(kAllKernels), kernel_name);

// ---- code written while it runs ----

struct code_write_case_t {
  const char *kernel;
  u32 writes;
};
const char *const kCodeWriteNames[] = {"",          "SameTrace", "OtherPage", "",
                                       "CrossPage", "",          "",          "All"};
void PrintTo(const code_write_case_t &c, std::ostream *os) {
  *os << c.kernel << " " << kCodeWriteNames[c.writes];
}

class CodeWriteTest : public ::testing::TestWithParam<code_write_case_t> {};

TEST_P(CodeWriteTest, SameResultsAndTicks) {
  both_t b = run_both_ways(
      {.kernel = GetParam().kernel, .kind = kCodeWrite, .rounds = 64, .writes = GetParam().writes});
  EXPECT_EQ(b.interp.rd(kFaultCount, 4), 0u) << "faults";
  EXPECT_EQ(b.interp.rd(kStaleCalls, 4), 0u) << "the interpreter ran stale code";
}

std::vector<code_write_case_t> code_write_cases() {
  std::vector<code_write_case_t> cases;
  for (const char *k : kAllKernels)
    for (u32 w : {kSameTrace, kOtherPage, kCrossPage, kSameTrace | kOtherPage | kCrossPage})
      cases.push_back({k, w});
  return cases;
}

std::string code_write_name(const ::testing::TestParamInfo<code_write_case_t> &p) {
  return std::string(p.param.kernel) + "_" + kCodeWriteNames[p.param.writes];
}

INSTANTIATE_TEST_SUITE_P(Kernels, CodeWriteTest, ::testing::ValuesIn(code_write_cases()),
                         code_write_name);

// ---- faults at the memory operands of a translated loop ----

// The fault loop's operands (the OPERAND lines of guests/trace_exact.inc).
const unsigned kOperands = 25;
bool is_stack_pointer_op(unsigned op) {
  return op >= 16 && op <= 19;
}
bool is_stack_segment_op(unsigned op) {
  return op == 20 || op == 21;
}
bool is_byte_op(unsigned op) {
  return op == 14 || op == 23 || op == 24;
}
bool is_write_op(unsigned op) {
  for (unsigned w : {1, 2, 8, 10, 11, 12, 14, 15, 16, 18, 21, 22, 23})
    if (op == w) return true;
  return false;
}

struct fault_case_t {
  const char *kernel;
  u32 kind;
};
const char *const kFaultKindNames[] = {"", "NotPresent", "ReadOnly", "Limit", "Align"};
void PrintTo(const fault_case_t &f, std::ostream *os) {
  *os << f.kernel << " " << kFaultKindNames[f.kind];
}

// A fault record: what the handler found on its stack and around it.
const std::pair<u64, const char *> kFaultRecordFields[] = {
    {0x00, "vector"},    {0x08, "error code"},    {0x10, "pushed RIP"},
    {0x18, "pushed CS"}, {0x20, "pushed RFLAGS"}, {0x28, "pushed RSP"},
    {0x30, "pushed SS"}, {0x38, "CR2"},           {0x40, "time stamp counter in the handler"}};

class FaultTest : public ::testing::TestWithParam<fault_case_t> {};

// The operands that fault for the kind, with the vector they raise.
std::vector<std::pair<unsigned, u64>> faulting_operands(const fault_case_t &f) {
  bool real_mode = std::string(f.kernel) == "trace_exact16";
  std::vector<std::pair<unsigned, u64>> ops;
  for (unsigned op = 0; op < kOperands; op++) {
    switch (f.kind) {
      case kNotPresentPage: ops.push_back({op, 14}); break;
      case kReadOnlyPage:
        if (is_write_op(op)) ops.push_back({op, 14});
        break;
      case kAlign:
        if (!is_byte_op(op)) ops.push_back({op, 17});
        break;
      case kLimit:
        // Real mode: offset FFFFh, so a byte access fits and [BP+8] wraps; the stack pointer
        // would take the handler's frame with it.
        if (real_mode && (is_byte_op(op) || is_stack_pointer_op(op) || op == 21)) break;
        ops.push_back(
            {op, is_stack_pointer_op(op) || is_stack_segment_op(op) ? 12 /* #SS */ : 13 /* #GP */});
        break;
    }
  }
  return ops;
}

TEST_P(FaultTest, ExactStateAtEachOperand) {
  const fault_case_t &f = GetParam();
  bool real_mode = std::string(f.kernel) == "trace_exact16";
  for (const auto &[op, vector] : faulting_operands(f)) {
    SCOPED_TRACE("operand " + std::to_string(op));
    // The stack-pointer operands run at CPL 3, where the fault switches to the stack of CPL 0
    // (in 32-bit code a handler at CPL 0 could not push its frame on the bad stack pointer).
    u32 ring = !real_mode && (f.kind == kAlign || is_stack_pointer_op(op)) ? 3 : 0;
    both_t b = run_both_ways({.kernel = f.kernel,
                              .kind = kFault,
                              .rounds = 8,
                              .fault_at = 5,
                              .fault_op = op,
                              .fault_kind = f.kind,
                              .ring = ring});
    const outcome_t &o = b.interp;
    ASSERT_EQ(o.rd(kFaultCount, 4), 1u) << "fault records";
    EXPECT_EQ(o.rd(kFaultVector), vector);
    // The return address is the operand's instruction, in the fifth round.
    EXPECT_EQ(o.rd(kFaultRip), o.rd(kFaultExpectedRip));
    EXPECT_EQ(o.rd(kFaultRegs + 1 * 8, 4), 5u) << "ECX: the round";
    if (vector == 14) {
      u64 page = f.kind == kNotPresentPage ? kNotPresent : kReadOnly;
      EXPECT_EQ(o.rd(kFaultCr2) & ~(u64)0xfff, page) << "CR2";
    }
    // The record field by field (the RAM comparison has it too, unnamed).
    if (!b.trans.ram.empty()) {
      for (const auto &[at, name] : kFaultRecordFields)
        EXPECT_EQ(hex(o.rd(kFaultRecord + at)), hex(b.trans.rd(kFaultRecord + at))) << name;
      for (unsigned n = 0; n < 16; n++)
        EXPECT_EQ(hex(o.rd(kFaultRegs + n * 8)), hex(b.trans.rd(kFaultRegs + n * 8)))
            << kRegNames[n] << " at the fault";
    }
    if (HasFailure()) return;
  }
}

std::string fault_name(const ::testing::TestParamInfo<fault_case_t> &p) {
  return std::string(p.param.kernel) + "_" + kFaultKindNames[p.param.kind];
}

INSTANTIATE_TEST_SUITE_P(Kernels, FaultTest,
                         ::testing::Values(fault_case_t{"trace_exact16", kLimit},
                                           fault_case_t{"trace_exact32", kNotPresentPage},
                                           fault_case_t{"trace_exact32", kReadOnlyPage},
                                           fault_case_t{"trace_exact32", kLimit},
                                           fault_case_t{"trace_exact32", kAlign},
                                           fault_case_t{"trace_exact64", kNotPresentPage},
                                           fault_case_t{"trace_exact64", kReadOnlyPage},
                                           fault_case_t{"trace_exact64", kLimit},
                                           fault_case_t{"trace_exact64", kAlign}),
                         fault_name);

}  // namespace
