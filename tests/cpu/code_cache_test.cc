// A code cache far too small for the guest's hot code: every few translations find it full and
// empty it whole, with the traces that ran from it, while the guest runs on. The guest must see
// none of it: its registers, flags, memory and the instruction at every tick are the
// interpreter's. And which traces the cache gets: a hot trace is translated after its runs, even
// where a jump in it is seldom reached.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/exec/code_cache.h"
#include "cpu/exec/translator.h"
#include "platform/memory.h"
#include "platform/pc_system.h"

namespace {

const u64 MB = 0x100000;
const u64 kStart = 0x1000;
const u64 kData = 0x10000;  // DS = 0x1000
const unsigned kBlocks = 500;
const unsigned kPasses = 30;
// Each pass runs 3002 instructions: the first stop falls in the middle of a trace of the 17th
// pass, the second long after the guest has reached its final loop.
const u64 kMidRun = 50001, kPastTheEnd = 200000;
// The guest's last instruction: after the set-up (14 bytes), the pass's first instruction
// (2), the blocks (13 bytes each), DEC and JNZ.
const u64 kFinalLoop = kStart + 14 + 2 + kBlocks * 13 + 1 + 4;

void stop_loop(void *) {
  qx_pc_system.quit_requested = 1;
  qx_cpu.async_event |= 1;
}

// Straight-line code of 3000 instructions run 30 times: about a hundred traces of the longest
// length, some across page ends, each writing its own words of memory.
std::vector<u8> many_traces_guest() {
  std::vector<u8> c = {
      0xB8, 0x00, 0x10,  // mov ax, 0x1000
      0x8E, 0xD8,        // mov ds, ax
      0x31, 0xC0,        // xor ax, ax
      0x31, 0xDB,        // xor bx, bx
      0x31, 0xC9,        // xor cx, cx
  };
  c.insert(c.end(), {0xBE, (u8)kPasses, 0x00});  // mov si, passes
  const size_t top = c.size();
  c.insert(c.end(), {0x31, 0xFF});  // xor di, di
  for (unsigned k = 0; k < kBlocks; k++) {
    u16 imm = (u16)(k * 0x9E37 + 1);
    c.insert(c.end(), {
                          0x05, (u8)imm, (u8)(imm >> 8),  // add ax, imm
                          0x31, 0xC3,                     // xor bx, ax
                          0xD1, 0xC3,                     // rol bx, 1
                          0x89, 0x1D,                     // mov [di], bx
                          0x83, 0xC7, 0x02,               // add di, 2
                          0x41,                           // inc cx
                      });
  }
  c.push_back(0x4E);  // dec si
  const int back = (int)top - (int)(c.size() + 4);
  c.insert(c.end(), {0x0F, 0x85, (u8)back, (u8)(back >> 8)});  // jnz top
  c.insert(c.end(), {0xEB, 0xFE});                             // jmp $
  return c;
}

struct guest_state_t {
  u64 regs[8];
  u64 rip;
  u32 eflags;
  std::vector<u8> data;
  bool operator==(const guest_state_t &) const = default;
};

class CodeCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qx_translator_built()) GTEST_SKIP() << "no translator in this build";
    qx_cpu.setonoff(LOGLEV_DEBUG, ACT_IGNORE);
    qx_cpu.setonoff(LOGLEV_INFO, ACT_IGNORE);
    qx_cpu.setonoff(LOGLEV_ERROR, ACT_IGNORE);
    qx_mem.setonoff(LOGLEV_INFO, ACT_IGNORE);
    qx_pc_system.setonoff(LOGLEV_INFO, ACT_IGNORE);
    qx_pc_system.set_enable_a20(1);
    qx_mem.init_memory(4 * MB, 4 * MB);
    static const bool cpu_ready = (qx_cpu.initialize(), true);
    ASSERT_TRUE(cpu_ready);
  }
  void TearDown() override {
    qx_code_cache_set_limit(0);
    qx_translator_set_enabled(true);
    qx_mem.cleanup_memory();
  }

  // Loads the guest afresh and runs it from reset to tick `until`.
  void start(u64 until, const std::vector<u8> &code = many_traces_guest()) {
    qx_pc_system.initialize(1000000);
    std::vector<u8> zero(kBlocks * 2, 0);
    qx_mem.writePhysicalPage(&qx_cpu, kData, zero.size(), zero.data());
    for (size_t n = 0; n < code.size(); n++)
      qx_mem.writePhysicalPage(&qx_cpu, kStart + n, 1, (void *)&code[n]);
    qx_cpu.reset(RESET_HARDWARE);
    qx_cpu.load_seg_reg(&qx_cpu.sregs[QX_SEG_REG_CS], 0);
    qx_cpu.RIP() = kStart;
    qx_cpu.RSP() = 0x7000;
    qx_cpu.EFLAGS = 2;
    run_to(until);
  }
  // Runs on from where the guest is to tick `until`.
  void run_to(u64 until) {
    int stop = qx_pc_system.register_timer_ticks(
        nullptr, stop_loop, until - qx_pc_system.elapsed_ticks(), 0, 1, "stop");
    qx_pc_system.quit_requested = 0;
    qx_cpu.cpu_loop(0);
    qx_pc_system.quit_requested = 0;
    qx_pc_system.deactivate_timer((u32)stop);
    qx_pc_system.unregisterTimer((u32)stop);
    ASSERT_EQ(qx_pc_system.elapsed_ticks(), until);
  }
  static guest_state_t state() {
    guest_state_t s;
    for (unsigned n = 0; n < 8; n++) s.regs[n] = qx_cpu.reg_file[n];
    s.rip = qx_cpu.RIP();
    s.eflags = qx_cpu.read_eflags();
    s.data.resize(kBlocks * 2);
    qx_mem.readPhysicalPage(&qx_cpu, kData, s.data.size(), s.data.data());
    return s;
  }
  guest_state_t interpreted(u64 until, const std::vector<u8> &code = many_traces_guest()) {
    qx_translator_set_enabled(false);
    start(until, code);
    return state();
  }
};

TEST_F(CodeCacheTest, TinyCacheFlushedWholeManyTimesRunsAsTheInterpreter) {
  for (u64 until : {kMidRun, kPastTheEnd}) {
    SCOPED_TRACE(until);
    guest_state_t reference = interpreted(until);
    if (until == kPastTheEnd) {
      EXPECT_EQ(reference.rip, kFinalLoop) << "the guest did not reach its final loop";
    }

    // The whole cache: every trace is translated once and stays.
    qx_translator_set_enabled(true, 1);
    u64 flushes = qx_code_cache_flushes(), translated = qx_translated_traces();
    start(until);
    EXPECT_EQ(state(), reference);
    EXPECT_EQ(qx_code_cache_flushes(), flushes);
    const u64 distinct = qx_translated_traces() - translated;
    EXPECT_GT(distinct, 60u);

    // A few KB: a handful of traces fill it, and its largest one still fits where the code
    // memory lies far from the program's (its calls then take a register).
    qx_translator_set_enabled(true, 1);
    qx_code_cache_set_limit(6144);
    flushes = qx_code_cache_flushes(), translated = qx_translated_traces();
    start(until);
    EXPECT_EQ(state(), reference);
    EXPECT_GT(qx_code_cache_flushes() - flushes, 20u);
    EXPECT_GT(qx_translated_traces() - translated, 10 * distinct);
    qx_code_cache_set_limit(0);
  }
}

// A limit below what the cache holds leaves no room: the next translation empties it, and the
// traces that ran from the old code run on from the new.
TEST_F(CodeCacheTest, LimitLoweredWhileTheCacheHoldsCode) {
  guest_state_t reference = interpreted(kMidRun);
  qx_translator_set_enabled(true, 1);
  start(kMidRun / 3);
  u64 flushes = qx_code_cache_flushes();
  qx_code_cache_set_limit(4096);
  run_to(kMidRun);
  EXPECT_EQ(state(), reference);
  EXPECT_GT(qx_code_cache_flushes() - flushes, 20u);
}

// A cache smaller than any one trace's code takes none: every trace is refused and the
// interpreter runs it.
TEST_F(CodeCacheTest, CacheSmallerThanATraceTranslatesNothing) {
  guest_state_t reference = interpreted(kMidRun);
  qx_translator_set_enabled(true, 1);
  qx_code_cache_set_limit(16);
  u64 translated = qx_translated_traces();
  start(kMidRun);
  EXPECT_EQ(state(), reference);
  EXPECT_EQ(qx_translated_traces(), translated);
}

// A loop whose trace mostly ends at its first jump; one pass in 64 goes on to a second jump, which
// the trace cache watches for its first runs to decide whether to predict it taken. In the
// trace's first 128 runs (the threshold the test sets) that jump is reached once: the trace is
// translated all the same, with the jump as it is, and the guest ends as the interpreter ends it.
TEST_F(CodeCacheTest, HotTraceWithASeldomReachedJumpIsTranslated) {
  const std::vector<u8> code = {
      0x31, 0xC9,              // xor cx, cx
      0x41,                    // top: inc cx
      0xF6, 0xC1, 0x3F,        // test cl, 63
      0x75, 0xFA,              // jnz top
      0xF6, 0xC1, 0x40,        // test cl, 64
      0x74, 0x02,              // jz skip
      0x90, 0x90,              // nop; nop
      0x81, 0xF9, 0xC8, 0x00,  // skip: cmp cx, 200
      0x72, 0xED,              // jb top
      0xFA, 0xF4,              // cli; hlt
  };
  // The 128th run starts near tick 390; the loop ends near 800.
  const u64 until = 700;
  guest_state_t reference = interpreted(until, code);
  EXPECT_GT(reference.regs[1], 128u);  // CX: the passes made
  qx_translator_set_enabled(true, 128);
  u64 translated = qx_translated_traces();
  start(until, code);
  EXPECT_EQ(state(), reference);
  EXPECT_EQ(qx_translated_traces() - translated, 1u);
}

// A loop that far-calls code 64 KB above its own: the call and its target start at addresses
// that share a trace-cache entry, which the two take in turns at every pass. Each keeps its host
// code while the other holds the entry, but not across an emptied code cache.
TEST_F(CodeCacheTest, TracesThatShareAnEntryKeepTheirCodeUntilTheCacheIsEmptied) {
  const std::vector<u8> code = {
      0x31, 0xC9,                    // xor cx, cx
      0x31, 0xC0,                    // xor ax, ax
      0x9A, 0x04, 0x10, 0x00, 0x10,  // top: call 1000:1004 (at 0x11004)
      0x05, 0x03, 0x00,              // add ax, 3
      0x41,                          // inc cx
      0x81, 0xF9, 0x2C, 0x01,        // cmp cx, 300
      0x72, 0xF1,                    // jb top
      0xFA, 0xF4,                    // cli; hlt
  };
  const std::vector<u8> far_code = {
      0x01, 0xC8,        // add ax, cx
      0x35, 0x5A, 0x5A,  // xor ax, 0x5a5a
      0xCB,              // retf
  };
  qx_mem.writePhysicalPage(&qx_cpu, 0x11004, far_code.size(), (void *)far_code.data());
  const u64 until = 2000;
  guest_state_t reference = interpreted(until, code);
  EXPECT_GT(reference.regs[1], 200u);  // CX: the passes made
  for (size_t limit : {0, 1024}) {
    SCOPED_TRACE(limit);
    qx_translator_set_enabled(true, 1);
    qx_code_cache_set_limit(limit);
    const u64 decodes = qx_trace_decodes, flushes = qx_code_cache_flushes();
    start(until, code);
    EXPECT_EQ(state(), reference);
    if (limit)
      EXPECT_GT(qx_code_cache_flushes() - flushes, 20u);
    else
      EXPECT_LT(qx_trace_decodes - decodes, 10u);
  }
  qx_code_cache_set_limit(0);
}

}  // namespace
