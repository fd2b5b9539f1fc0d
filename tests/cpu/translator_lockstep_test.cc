// The translator against the interpreter on random programs (tests/cpu/random_code.h), in 32-bit
// protected mode with paging and in 64-bit mode. Every translated trace is checked in lockstep
// (cpu/exec/trace_lockstep.h), faulting traces included; and each program runs three ways, by
// the interpreter alone, translated, and translated under the check, to the same registers,
// flags, memory, XMM registers and tick count; a second campaign adds multiplies, divides, double
// shifts and 16-byte XMM moves to the programs.
// MIRVO_LOCKSTEP_SEEDS=n runs n programs in each mode instead of the default campaign.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/exec/trace_lockstep.h"
#include "cpu/exec/translator.h"
#include "platform/devices.h"
#include "platform/memory.h"
#include "platform/pc_system.h"
#include "tests/cpu/native_emu.h"
#include "tests/cpu/random_code_machine.h"

namespace {

using namespace random_code;

constexpr unsigned kDefaultSeeds = 300;
constexpr unsigned kRounds = 20;
constexpr u64 kWatchdogTicks = 2000000;

enum class engine_t { interpreter, translated, lockstep };

void stop_loop(void *) {
  qx_pc_system.quit_requested = 1;
  qx_cpu.async_event |= 1;
}
bool g_watchdog_fired = false;
void watchdog(void *) {
  g_watchdog_fired = true;
  stop_loop(nullptr);
}
void stop_port(void *, u32, u32, unsigned) {
  stop_loop(nullptr);
}

struct final_state_t {
  u64 gpr[16];
  u64 rip;
  u32 eflags;
  u64 ticks;
  std::vector<u8> memory;
  u8 xmm[16 * sizeof(qx_xmm_reg_t)];
  bool operator==(const final_state_t &o) const {
    return !memcmp(gpr, o.gpr, sizeof(gpr)) && rip == o.rip && eflags == o.eflags &&
           ticks == o.ticks && memory == o.memory && !memcmp(xmm, o.xmm, sizeof(xmm));
  }
};

std::string describe(const final_state_t &s) {
  std::string out;
  char b[64];
  for (int r = 0; r < 16; r++) {
    snprintf(b, sizeof(b), " r%d=%llx", r, (unsigned long long)s.gpr[r]);
    out += b;
  }
  snprintf(b, sizeof(b), " rip=%llx eflags=%x ticks=%llu", (unsigned long long)s.rip, s.eflags,
           (unsigned long long)s.ticks);
  return out + b;
}

std::string first_memory_difference(const final_state_t &a, const final_state_t &b) {
  for (size_t k = 0; k < a.memory.size() && k < b.memory.size(); k++) {
    if (a.memory[k] == b.memory[k]) continue;
    char s[96];
    snprintf(s, sizeof(s), "memory %#zx: %02x / %02x", k, a.memory[k], b.memory[k]);
    return s;
  }
  return "";
}

struct campaign_t {
  u64 traces = 0, faulted_traces = 0, faults = 0, translated = 0;
};

class TranslatorLockstepTest : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    start_machine();
    ports_ready = qx_devices.register_io_write_handler(nullptr, stop_port, kStopPort, "stop", 1);
  }
  static void TearDownTestSuite() {
    qx_lockstep_set(false);
    qx_translator_set_enabled(true);
  }
  void SetUp() override {
    if (!qx_translator_built()) GTEST_SKIP() << "no translator in this build";
    ASSERT_TRUE(ports_ready) << "the stop port is taken";
  }

  final_state_t run(const program_t &p, engine_t engine) {
    const bool m64 = GetParam();
    qx_translator_set_enabled(engine != engine_t::interpreter, 1);
    load_machine(p, m64, wide);
    if (es_limit) {
      // A data segment that ends inside the data area; its bounds are made again.
      qx_cpu.sregs[QX_SEG_REG_ES].cache.u.segment.limit_scaled = es_limit;
      qx_cpu.sregs[QX_SEG_REG_ES].cache.valid = SegValidCache | SegAccessROK | SegAccessWOK;
    }
    qx_lockstep_set(engine == engine_t::lockstep, kUsedMemory);
    g_watchdog_fired = false;
    int wd = qx_pc_system.register_timer_ticks(nullptr, watchdog, kWatchdogTicks, 0, 1, "watchdog");
    u64 t0 = qx_pc_system.elapsed_ticks();
    qx_pc_system.quit_requested = 0;
    qx_cpu.cpu_loop(0);
    qx_pc_system.quit_requested = 0;
    final_state_t s;
    s.ticks = qx_pc_system.elapsed_ticks() - t0;
    qx_pc_system.deactivate_timer(wd);
    qx_pc_system.unregisterTimer(wd);
    qx_lockstep_counts_t c = qx_lockstep_counts();
    campaign.traces += c.traces;
    campaign.faulted_traces += c.faulted;
    if (engine == engine_t::lockstep) {
      EXPECT_EQ(c.mismatches, 0u) << qx_lockstep_reports();
    }
    qx_lockstep_set(false);
    EXPECT_FALSE(g_watchdog_fired) << "the program did not end";
    for (int r = 0; r < 16; r++) s.gpr[r] = qx_cpu.reg_file[r];
    s.rip = qx_cpu.RIP();
    s.eflags = qx_cpu.force_flags();
    s.memory.resize(kUsedMemory);
    native::guest_read(0, s.memory.data(), kUsedMemory);
    memcpy(s.xmm, qx_cpu.xmm, sizeof(s.xmm));
    return s;
  }

  void run_campaign(u64 first_seed) {
    unsigned seeds = kDefaultSeeds;
    if (const char *env = std::getenv("MIRVO_LOCKSTEP_SEEDS")) seeds = (unsigned)std::atoi(env);
    ASSERT_GT(seeds, 0u);
    u64 translated_at_start = qx_translated_traces();
    for (unsigned n = 0; n < seeds; n++) {
      u64 seed = first_seed + n;
      SCOPED_TRACE("seed " + std::to_string(seed));
      generator_c gen(seed, GetParam(), wide);
      program_t p = gen.generate(16 + (unsigned)(seed % 33), kRounds);
      final_state_t interpreted = run(p, engine_t::interpreter);
      final_state_t translated = run(p, engine_t::translated);
      final_state_t checked = run(p, engine_t::lockstep);
      for (unsigned v = 0; v < 32; v++) {
        u32 count;
        memcpy(&count, &interpreted.memory[kFaultCounts + 4 * v], 4);
        campaign.faults += count;
      }
      EXPECT_TRUE(translated == interpreted) << "translated:  " << describe(translated)
                                             << "\ninterpreter: " << describe(interpreted) << "\n"
                                             << first_memory_difference(translated, interpreted);
      EXPECT_TRUE(checked == interpreted) << "under the check: " << describe(checked)
                                          << "\ninterpreter:     " << describe(interpreted) << "\n"
                                          << first_memory_difference(checked, interpreted);
      if (HasFailure()) return;
    }
    campaign.translated = qx_translated_traces() - translated_at_start;
    // The campaign reached what it is for: translated traces, checked many times, faults.
    EXPECT_GT(campaign.translated, seeds);
    EXPECT_GT(campaign.traces, 20u * seeds);
    EXPECT_GT(campaign.faulted_traces, 0u);
    EXPECT_GT(campaign.faults, 0u);
  }

  static bool ports_ready;
  campaign_t campaign;
  bool wide = false;  // programs with multiplies, divides, double shifts and XMM moves
  u32 es_limit = 0;   // outside 64-bit mode: ES ends there (0: flat)
};

bool TranslatorLockstepTest::ports_ready = false;

TEST_P(TranslatorLockstepTest, RandomPrograms) {
  run_campaign(GetParam() ? 0x6400 : 0x3200);
  RecordProperty("traces_checked", std::to_string(campaign.traces));
  RecordProperty("faulted_traces", std::to_string(campaign.faulted_traces));
  RecordProperty("faults", std::to_string(campaign.faults));
  RecordProperty("translated_traces", std::to_string(campaign.translated));
}

// Programs with the forms that take a divide error, a misaligned 16-byte access or a count from
// CL at run time.
TEST_P(TranslatorLockstepTest, RandomProgramsWithWideForms) {
  wide = true;
  run_campaign(GetParam() ? 0x6c00 : 0x3a00);
  RecordProperty("traces_checked", std::to_string(campaign.traces));
  RecordProperty("faulted_traces", std::to_string(campaign.faulted_traces));
  RecordProperty("faults", std::to_string(campaign.faults));
}

// A program of the given instructions in a row (each resumed past by the fault stubs), then the
// stop port.
program_t straight_program(const std::vector<std::vector<u8>> &insns) {
  program_t p;
  std::vector<u32> starts;
  for (const auto &b : insns) {
    starts.push_back(kCode + (u32)p.code.size());
    p.code.insert(p.code.end(), b.begin(), b.end());
  }
  const u32 tail = kCode + (u32)p.code.size();
  p.code.insert(p.code.end(), {0x66, 0xba, (u8)kStopPort, (u8)(kStopPort >> 8), 0xee, 0xeb, 0xfe});
  p.resume.assign(p.code.size(), tail);
  for (size_t k = 0; k < starts.size(); k++)
    p.resume[starts[k] - kCode] = k + 1 < starts.size() ? starts[k + 1] : tail;
  p.data.assign(kDataSize + 0x1000, 0);
  return p;
}

std::vector<u8> with_u32(std::vector<u8> b, u32 v) {
  for (int k = 0; k < 4; k++) b.push_back((u8)(v >> (8 * k)));
  return b;
}
std::vector<u8> with_u64(std::vector<u8> b, u64 v) {
  for (int k = 0; k < 8; k++) b.push_back((u8)(v >> (8 * k)));
  return b;
}

// Divides at the edges of their divide errors (a zero divisor, the largest quotient that fits
// and the smallest that does not, the most negative dividends), multiplies whose products just
// fit their low half or not, and double shifts by CL of 0, 1 and the widest counts, through
// registers and memory; after each, RAX, RDX and the flags go to the stack, which the engines'
// memory compares. Every trace is translated at its first run.
TEST_P(TranslatorLockstepTest, WideFormsAtTheirEdges) {
  const bool m64 = GetParam();
  wide = true;
  std::vector<std::vector<u8>> code = {with_u32({0xbc}, kStackTop), with_u32({0xbd}, kData)};
  // mov eax, a; mov edx, d; mov ecx, c; mov [rbp], c; the operation; push rax; push rdx; pushf
  auto add = [&](u32 a, u32 d, u32 c, std::vector<u8> op) {
    code.push_back(with_u32({0xb8}, a));
    code.push_back(with_u32({0xba}, d));
    code.push_back(with_u32({0xb9}, c));
    code.push_back(with_u32({0xc7, 0x45, 0x00}, c));
    code.push_back(op);
    code.push_back({0x50});
    code.push_back({0x52});
    code.push_back({0x9c});
  };
  struct edge_t {
    u32 a, d, c;
  };
  // ModRM: rm ECX (register) or [EBP] (memory), reg the operation's digit.
  // Each edge through the group's two /digit forms (register and [EBP]) at 32, 16 and 8 bits.
  auto add_group = [&](const edge_t &e, std::initializer_list<u8> digits) {
    for (u8 digit : digits)
      for (u8 mem : {0, 1}) {
        const u8 modrm = mem ? (u8)(0x45 | digit << 3) : (u8)(0xc1 | digit << 3);
        auto form = [&](std::vector<u8> op) {
          op.push_back(modrm);
          if (mem) op.push_back(0);
          return op;
        };
        add(e.a, e.d, e.c, form({0xf7}));
        add(e.a, e.d, e.c, form({0x66, 0xf7}));
        add(e.a, e.d, e.c, form({0xf6}));
      }
  };
  const edge_t divides[] = {
      {7, 0, 0},
      {0xffffffff, 4, 5},
      {0, 5, 5},
      {0, 0x80000000, 0xffffffff},
      {0, 0x80000000, 1},
      {0x80000000, 0xffffffff, 1},
      {0x80000000, 0xffffffff, 0xffffffff},
      {0x7fffffff, 0, 0xffffffff},
      {0xffff8000, 0xffffffff, 0xffff},
      {0x8000, 0xffff, 0xffff},
      {0x7fff, 0, 2},
      {0xff80, 0, 0xff},
      {0x8000, 0, 0xff},
      {0x80, 0, 1},
      {0x1234, 0x56, 0x57},
  };
  for (const edge_t &e : divides) add_group(e, {6, 7});
  const edge_t products[] = {
      {0xffffffff, 1, 0xffffffff}, {0x80000000, 0, 0xffffffff},
      {0x7fffffff, 0, 2},          {0x10000, 0, 0x10000},
      {0xffff, 0, 0xffff},         {0x81, 0, 0xff},
      {0x80, 0, 0xffffffff},       {3, 0, 5},
  };
  for (const edge_t &e : products) add_group(e, {4, 5});
  // SHLD and SHRD of EAX (or [EBP]) with EDX by CL and by immediates.
  for (u32 count : {0u, 1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 63u})
    for (u8 opcode : {0xa4, 0xa5, 0xac, 0xad})
      for (u8 mem : {0, 1})
        for (bool word : {false, true}) {
          std::vector<u8> op = {0x0f, opcode, (u8)(mem ? 0x55 : 0xd0)};
          if (word) op.insert(op.begin(), 0x66);
          if (mem) op.push_back(0);
          if (!(opcode & 1)) op.push_back((u8)count);
          add(0x89abcdef, 0x76543210, count, op);
          add(0x80000001, 0x40000000, count, op);
        }
  if (m64) {
    // The 64-bit forms: dividends of 128 bits, or that fit 64, with the most negative ones.
    struct edge64_t {
      u64 a, d, c;
    } wide_edges[] = {
        {0, 1, 3},
        {0x8000000000000000ull, 0, ~0ull},
        {0x8000000000000000ull, ~0ull, ~0ull},
        {0x8000000000000000ull, ~0ull, 1},
        {~0ull, 2, 3},
        {5, 0, 0},
        {~0ull, ~0ull, ~0ull},
        {0x123456789abcdefull, 0, 0x1000},
    };
    for (const edge64_t &e : wide_edges)
      for (u8 digit : {4, 5, 6, 7}) {
        code.push_back(with_u64({0x48, 0xb8}, e.a));
        code.push_back(with_u64({0x48, 0xba}, e.d));
        code.push_back(with_u64({0x48, 0xb9}, e.c));
        code.push_back({0x48, 0xf7, (u8)(0xc1 | digit << 3)});
        code.push_back({0x50});
        code.push_back({0x52});
        code.push_back({0x9c});
        code.push_back(with_u32({0xbc}, kStackTop));
      }
  }
  // Programs of a few kilobytes (the resume table takes four bytes for each byte of code), the
  // stack set back before it runs out.
  u32 divide_errors = 0;
  for (size_t k = 0; k < code.size();) {
    std::vector<std::vector<u8>> part = {code[0], code[1]};
    size_t bytes = 0;
    for (; k < code.size() && bytes < 0x1400; k++) {
      if (k < 2) continue;
      part.push_back(code[k]);
      bytes += code[k].size();
      if (part.size() % 96 == 95) part.push_back(code[0]);
    }
    const program_t p = straight_program(part);
    final_state_t interpreted = run(p, engine_t::interpreter);
    final_state_t translated = run(p, engine_t::translated);
    final_state_t checked = run(p, engine_t::lockstep);
    EXPECT_TRUE(translated == interpreted) << "translated:  " << describe(translated)
                                           << "\ninterpreter: " << describe(interpreted) << "\n"
                                           << first_memory_difference(translated, interpreted);
    EXPECT_TRUE(checked == interpreted) << first_memory_difference(checked, interpreted);
    u32 count;
    memcpy(&count, &interpreted.memory[kFaultCounts], 4);
    divide_errors += count;
  }
  EXPECT_GT(divide_errors, 20u);
}

// 16-byte loads and stores through ES whose last byte lies at, or just past, the segment's limit:
// those past it take #GP(0) whole, the others move; the aligned forms fault where the address
// is not a multiple of 16 as well.
TEST_P(TranslatorLockstepTest, XmmMovesAtASegmentLimit) {
  if (GetParam()) GTEST_SKIP() << "64-bit mode has no limits";
  wide = true;
  // The limit inside a page: an access past it stays in the page.
  es_limit = kData + 0x7ff;
  // A load and a store through ES first: the accessors then keep the segment's bounds, which the
  // inline tests compare with.
  std::vector<std::vector<u8>> code = {with_u32({0xbc}, kStackTop), with_u32({0x26, 0xa1}, kData),
                                       with_u32({0x26, 0xa3}, kData)};
  const u32 offsets[] = {0x7e0, 0x7f0, 0x7f1, 0x7f2, 0x7f8, 0x7f9, 0x7ff};
  u32 past = 0, misaligned_in = 0;
  for (u32 off : offsets) {
    // movups, movaps, movdqu, movdqa loads into XMM0..XMM3; stores of XMM4..XMM7
    for (std::vector<u8> op : std::vector<std::vector<u8>>{{0x26, 0x0f, 0x10, 0x05},
                                                           {0x26, 0x0f, 0x28, 0x0d},
                                                           {0x26, 0xf3, 0x0f, 0x6f, 0x15},
                                                           {0x26, 0x66, 0x0f, 0x6f, 0x1d},
                                                           {0x26, 0x0f, 0x11, 0x25},
                                                           {0x26, 0x0f, 0x29, 0x2d},
                                                           {0x26, 0xf3, 0x0f, 0x7f, 0x35},
                                                           {0x26, 0x66, 0x0f, 0x7f, 0x3d}})
      code.push_back(with_u32(op, kData + off));
    if (off > 0x7f0) past += 8;
    if (off <= 0x7f0 && (off & 15)) misaligned_in += 4;
  }
  const program_t p = straight_program(code);
  final_state_t interpreted = run(p, engine_t::interpreter);
  final_state_t translated = run(p, engine_t::translated);
  final_state_t checked = run(p, engine_t::lockstep);
  es_limit = 0;
  EXPECT_TRUE(translated == interpreted) << first_memory_difference(translated, interpreted);
  EXPECT_TRUE(checked == interpreted) << first_memory_difference(checked, interpreted);
  u32 gp;
  memcpy(&gp, &interpreted.memory[kFaultCounts + 4 * 13], 4);
  EXPECT_EQ(gp, past + misaligned_in);
}

INSTANTIATE_TEST_SUITE_P(Modes, TranslatorLockstepTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &p) {
                           return p.param ? "LongMode" : "ProtectedModePaging";
                         });

}  // namespace
