// The translator gives exactly what the interpreter gives. Guests run the same code once with the
// interpreter alone and once with every trace translated at its first charged run, and leave
// the same registers, flags, memory and tick count behind: a checksum loop of common integer
// code whose result depends on every flag, faults at each memory operand of a loop that is
// already translated (recorded by the guest's handler with the pushed frame, CR2 and the time),
// a loop whose store changes frames with the A20 gate, self-modifying code and interrupts raised
// at chosen ticks inside a long loop. The guests
// (guests/jit_exact32.asm, guests/jit_exact64.asm) run in 32-bit protected mode with paging and
// in 64-bit mode.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "cpu/exec/translator.h"
#include "tests/cpu/system_harness.h"

namespace {

// The guests' layout (guests/jit_exact.inc, guests/jit_exact_body.inc).
const u64 kResults = 0x104000;
const u64 kFaultLog = 0x108000;
const u64 kIrqLog = 0x110000;
const u64 kIrqPtr = 0x103020;
const u64 kNotPresent = 0x300000;
const u64 kReadOnly = 0x301000;
const u32 kFaultAt = 6;
const u32 kSmcAt = 7, kSmcRounds = 20;
const u64 kRemapA20 = 0x105000, kRemapNoA20 = 0x005000;
const u32 kRemapRounds = 64;
const u16 kArmPort = 0xE0;
const unsigned kIrq = 5;

// What the run leaves behind: RAM the guest uses (the page that a store reaches with A20 off,
// its code, which it rewrites, the IDT and stacks, its data and records, the page tables).
const std::pair<u64, u64> kRegions[] = {{0x5000, 0x1000},
                                        {0x10000, 0x6000},
                                        {0x80000, 0x10000},
                                        {0x100000, 0x40000},
                                        {0x200000, 0x6000}};

struct engine_run_t {
  std::vector<std::string> lines;
  u64 regs[16] = {};
  u64 rip = 0;
  u32 eflags = 0;
  u64 ticks = 0;
  u64 translated = 0;
  std::vector<std::vector<u8>> memory;

  u64 read(u64 pa, unsigned size) const {
    for (size_t n = 0; n < std::size(kRegions); n++) {
      auto [base, len] = kRegions[n];
      if (pa >= base && pa + size <= base + len) {
        u64 v = 0;
        std::memcpy(&v, memory[n].data() + (pa - base), size);
        return v;
      }
    }
    ADD_FAILURE() << "not a kept address: " << std::hex << pa;
    return 0;
  }
};

u64 g_irq_period;
int g_irq_timer = -1;

void raise_irq(void *) {
  // An edge on the line each period.
  DEV_pic_lower_irq(kIrq);
  DEV_pic_raise_irq(kIrq);
}
void arm_port(void *, u32, u32, unsigned) {
  if (g_irq_period) qx_pc_system.activate_timer_ticks((u32)g_irq_timer, g_irq_period, 1);
}

// Runs guests/<guest>.bin with one engine; with `irq_period`, IRQ 5 rises every so many ticks
// once the guest has armed it.
engine_run_t run_engine(const char *guest, bool translated, u64 irq_period) {
  engine_run_t run;
  qx_translator_set_enabled(translated, 1);
  g_irq_period = irq_period;
  u64 translated_before = qx_translated_traces();
  auto at_start = [] {
    g_irq_timer = qx_pc_system.register_timer_ticks(nullptr, raise_irq, 1000, 1, 0, "irq");
    EXPECT_TRUE(qx_devices.register_io_write_handler(nullptr, arm_port, kArmPort, "arm", 1));
  };
  auto at_end = [&run] {
    for (unsigned n = 0; n < 16; n++) run.regs[n] = qx_cpu.reg_file[n];
    run.rip = qx_cpu.RIP();
    run.eflags = qx_cpu.force_flags();
    run.ticks = qx_pc_system.elapsed_ticks();
    for (auto [base, len] : kRegions) {
      std::vector<u8> bytes(len);
      for (u64 off = 0; off < len; off += 0x1000)
        qx_mem.readPhysicalPage(&qx_cpu, base + off, 0x1000, bytes.data() + off);
      run.memory.push_back(std::move(bytes));
    }
    qx_devices.unregister_io_write_handler(nullptr, arm_port, kArmPort, 1);
    qx_pc_system.deactivate_timer((u32)g_irq_timer);
    qx_pc_system.unregisterTimer((u32)g_irq_timer);
  };
  run.lines = system_harness::run_guest(guest, 50000000, at_start, at_end);
  run.translated = qx_translated_traces() - translated_before;
  return run;
}

// The first difference of two runs' memory, or "".
std::string first_difference(const engine_run_t &a, const engine_run_t &b) {
  for (size_t n = 0; n < std::size(kRegions); n++) {
    for (u64 off = 0; off < kRegions[n].second; off++) {
      if (a.memory[n][off] != b.memory[n][off]) {
        char text[96];
        std::snprintf(text, sizeof text, "at %#llx: %02x interpreted, %02x translated",
                      (unsigned long long)(kRegions[n].first + off), a.memory[n][off],
                      b.memory[n][off]);
        return text;
      }
    }
  }
  return "";
}

// Runs `guest` both ways and expects the same end; returns the interpreter's run.
engine_run_t run_both_ways(const char *guest, u64 irq_period = 0) {
  engine_run_t ref = run_engine(guest, false, irq_period);
  EXPECT_EQ(ref.translated, 0u);
  if (!qx_translator_built()) return ref;
  engine_run_t jit = run_engine(guest, true, irq_period);
  EXPECT_GT(jit.translated, 0u) << "no trace was translated";
  EXPECT_EQ(ref.lines, jit.lines);
  for (unsigned n = 0; n < 16; n++) EXPECT_EQ(ref.regs[n], jit.regs[n]) << "register " << n;
  EXPECT_EQ(ref.rip, jit.rip);
  EXPECT_EQ(ref.eflags, jit.eflags);
  EXPECT_EQ(ref.ticks, jit.ticks);
  EXPECT_EQ(first_difference(ref, jit), "");
  return ref;
}

class TranslatorExactTest : public ::testing::Test {
 protected:
  void TearDown() override { qx_translator_set_enabled(true); }
};

// Where a guest's fault record keeps what the test looks at.
struct record_layout_t {
  const char *guest;
  unsigned word, size;  // bytes of one field, of one record
  unsigned vector, error, ip, cs, cr2, iteration, expected_ip;
};
const record_layout_t k32 = {"jit_exact32", 4, 128, 32, 36, 40, 44, 60, 72, 76};
const record_layout_t k64 = {"jit_exact64", 8, 256, 120, 128, 136, 144, 176, 192, 200};

struct fault_t {
  u32 vector, error, cs;
  u64 cr2;  // for a page fault
};
const u32 kPF = 14, kSS = 12, kGP = 13, kAC = 17;

// The faults of the guest's scenarios, in order (guests/jit_exact_body.inc); `cs` 8 stands for
// the kernel's code selector.
const fault_t kPagingFaults[] = {
    {kPF, 0, 8, kNotPresent},        // a read of a page not present
    {kPF, 0, 8, kNotPresent},        // a read across into it
    {kPF, 3, 8, kReadOnly + 8},      // ADD [m], r: the write half to a read-only page
    {kPF, 2, 8, kNotPresent},        // ADD [m], r across into a page not present
    {kPF, 3, 8, kReadOnly + 0xFFF},  // a word store across a read-only page
    {kPF, 2, 8, kNotPresent},        // a word store across into a page not present
    {kPF, 0, 8, kNotPresent},        // MOVZX of a word across
    {kPF, 0, 8, kNotPresent},        // a later access through one base register, in the next page
    {kPF, 3, 8, kReadOnly + 0x30},   // a store through one base register to a read-only page
};
const fault_t kUserFaults[] = {
    {kAC, 0, 0x23, 0},            // a misaligned load at CPL 3
    {kAC, 0, 0x23, 0},            // a misaligned ADD [m], r
    {kAC, 0, 0x23, 0},            // a misaligned word store
    {kAC, 0, 0x23, 0},            // a misaligned dword through a base register of aligned words
    {kPF, 4, 0x23, kNotPresent},  // a page fault at CPL 3
};

void expect_faults(const engine_run_t &run, const record_layout_t &l,
                   const std::vector<fault_t> &faults) {
  for (size_t n = 0; n <= faults.size(); n++) {
    SCOPED_TRACE("fault " + std::to_string(n));
    u64 rec = kFaultLog + n * l.size;
    if (n == faults.size()) {
      EXPECT_EQ(run.read(rec + l.vector, l.word), 0u) << "a fault too many";
      break;
    }
    const fault_t &f = faults[n];
    u64 cs = f.cs == 8 && l.word == 8 ? 0x18 : f.cs;
    EXPECT_EQ(run.read(rec + l.vector, l.word), f.vector);
    EXPECT_EQ(run.read(rec + l.error, l.word), f.error);
    EXPECT_EQ(run.read(rec + l.cs, l.word), cs);
    if (f.vector == kPF) {
      EXPECT_EQ(run.read(rec + l.cr2, l.word), f.cr2);
    }
    EXPECT_EQ(run.read(rec + l.iteration, l.word), kFaultAt);
    // The pushed return address is the faulting instruction's start.
    EXPECT_EQ(run.read(rec + l.ip, l.word), run.read(rec + l.expected_ip, l.word));
  }
}

// What the guest's own loops must have computed whatever the engine.
void expect_guest_results(const engine_run_t &run) {
  EXPECT_TRUE(run.lines.empty()) << run.lines.front();
  // Self-modifying loops: the rewritten instruction runs from round kSmcAt on.
  EXPECT_EQ(run.read(kResults + 8, 4), kSmcAt + (kSmcRounds - kSmcAt) * 0x100);   // its own trace
  EXPECT_EQ(run.read(kResults + 12, 4), kSmcAt + (kSmcRounds - kSmcAt) * 0x100);  // another page
  EXPECT_EQ(run.read(kResults + 16, 4), kSmcAt + (kSmcRounds - kSmcAt) * 2);      // across a page
  // The byte of each round of the A20 loop lies in the frame the page had in that round.
  for (u32 r = 1; r <= kRemapRounds; r++) {
    const u64 in = r % 2 ? kRemapNoA20 : kRemapA20, other = r % 2 ? kRemapA20 : kRemapNoA20;
    EXPECT_EQ(run.read(in + r, 1), r) << "round byte " << r;
    EXPECT_EQ(run.read(other + r, 1), 0u) << "round byte " << r << " in the other frame";
  }
  // Both runs of the checksum loop left a sum.
  EXPECT_NE(run.read(kResults, 8), 0u);
  EXPECT_NE(run.read(kResults + 20, 8), 0u);
}

std::vector<fault_t> faults_of(std::initializer_list<fault_t> mode_faults) {
  std::vector<fault_t> all(std::begin(kPagingFaults), std::end(kPagingFaults));
  all.insert(all.end(), mode_faults);
  all.insert(all.end(), std::begin(kUserFaults), std::end(kUserFaults));
  all.push_back({kPF, 0, 8, kNotPresent});  // a later round of a loop that is one trace
  return all;
}

// 32-bit protected mode with paging: the checksum, faults (page faults, the stack and a data
// segment's limit, alignment checks at CPL 3) and self-modifying code.
TEST_F(TranslatorExactTest, ProtectedModeWithPaging) {
  engine_run_t run = run_both_ways(k32.guest);
  expect_guest_results(run);
  expect_faults(run, k32,
                faults_of({
                    {kSS, 0, 8, 0},  // beyond the stack segment's limit
                    {kSS, 0, 8, 0},  // across it
                    {kGP, 0, 8, 0},  // beyond a data segment's limit
                    {kGP, 0, 8, 0},  // across it
                }));
}

// 64-bit mode: the same with 64-bit operations in the checksum and non-canonical addresses.
TEST_F(TranslatorExactTest, LongMode) {
  engine_run_t run = run_both_ways(k64.guest);
  expect_guest_results(run);
  // The loop whose base register's page changed frames: 17 rounds read the first frame.
  EXPECT_EQ(run.read(kResults + 32, 8), 17 * 0x3333u + 15 * 0x430000u);
  expect_faults(run, k64,
                faults_of({
                    {kSS, 0, 8, 0},  // a non-canonical stack address
                    {kGP, 0, 8, 0},  // a non-canonical address
                    {kGP, 0, 8, 0},  // across the top of the lower half
                }));
}

// A loop translated while its data segment is flat stores without the segment's test and base; it
// runs again with DS loaded flat anew, with a limit (the store past it faults) and with a base
// (guests/jit_flat32.asm).
TEST_F(TranslatorExactTest, ALoopOfAFlatSegmentFollowsTheSegmentsReloads) {
  engine_run_t run = run_both_ways("jit_flat32");
  EXPECT_TRUE(run.lines.empty()) << run.lines.front();
  const u64 fill = 0x200000, record = 0x100000;
  auto expect_bytes = [&](u64 at, u64 len, u64 value, const char *what) {
    for (u64 n = 0; n < len; n++) {
      ASSERT_EQ(run.read(at + n, 1), value) << what << " at " << std::hex << at + n;
    }
  };
  expect_bytes(fill, 0x100, 3, "flat");
  expect_bytes(fill + 0x100, 0x100, 0x44, "flat, loaded anew");
  expect_bytes(fill + 0x2F80, 0x80, 0x66, "limited");
  expect_bytes(fill + 0x3000, 1, 0, "past the limit");
  expect_bytes(fill + 0x200, 0x100, 0x88, "flat again");
  expect_bytes(fill + 0x1300, 0x100, 0x55, "of base 1000h");
  expect_bytes(fill + 0x300, 0x100, 0, "below the based segment's stores");
  expect_bytes(fill + 0x5000, 1, 0x99, "the based segment's first store");
  EXPECT_EQ(run.read(record, 4), 13u) << "vector";
  EXPECT_EQ(run.read(record + 4, 4), 0u) << "error code";
  EXPECT_EQ(run.read(record + 8, 4), run.read(record + 16, 4)) << "EIP: the store";
  EXPECT_EQ(run.read(record + 12, 4), 0x80u) << "EDX: the limit's offset from the start";
}

// Reads, writes and read-modify-writes of 2, 4 and 8 bytes, through flat segments, a segment of
// base 1000h and the stack, all with limits of 4 GB - 1, run past 4 GB and wrap around to linear
// address 0 (on its own page of the page tables) without a fault, in a loop that is translated
// (guests/jit_wrap32.asm). The bytes from FFFFFFF0h to 0Fh and the sums of what was read are
// those of the same operations on 32 bytes that wrap.
TEST_F(TranslatorExactTest, AccessesPastFourGigabytesWrapAround) {
  engine_run_t run = run_both_ways("jit_wrap32");
  EXPECT_TRUE(run.lines.empty()) << run.lines.front();
  const u64 record = 0x100000, top = 0x130ff0, low = 0x131000;
  EXPECT_EQ(run.read(record, 4), 0u) << "fault vector + 1, error code " << run.read(record + 4, 4);
  u8 m[32];
  for (unsigned n = 0; n < 32; n++) m[n] = (u8)(0x10 + n);
  auto at = [&](u32 linear) -> u8 & { return m[(u32)(linear + 0x10) % 32]; };
  auto get = [&](u32 linear, unsigned len) {
    u32 v = 0;
    for (unsigned n = 0; n < len; n++) v |= (u32)at(linear + n) << (8 * n);
    return v;
  };
  auto put = [&](u32 linear, unsigned len, u32 v) {
    for (unsigned n = 0; n < len; n++) at(linear + n) = (u8)(v >> (8 * n));
  };
  u32 dwords = 0, highs = 0, popped = 0;
  u16 words = 0;
  for (u32 ebp = 40; ebp > 0; ebp--) {
    dwords += get(0xfffffffe, 4);
    words = (u16)(words + get(0xffffffff, 2));
    highs += get(0, 4);
    put(0xfffffffd, 4, ebp);
    put(0xffffffff, 4, get(0xffffffff, 4) + 0x01020304);
    put(0xffffffff, 2, get(0xffffffff, 2) + 1);
    dwords += get(0xfffffffc, 4);
    put(0xfffffffe, 4, ebp);
    popped += ebp;
  }
  for (unsigned n = 0; n < 16; n++) {
    EXPECT_EQ(run.read(top + n, 1), m[n]) << "at FFFFFFF" << std::hex << n << "h";
    EXPECT_EQ(run.read(low + n, 1), m[16 + n]) << "at " << std::hex << n << "h";
  }
  EXPECT_EQ(run.read(record + 8, 4), dwords);
  EXPECT_EQ(run.read(record + 12, 2), words);
  EXPECT_EQ(run.read(record + 16, 4), highs);
  EXPECT_EQ(run.read(record + 20, 4), popped);
}

// A translated byte loop writes into a page that holds decoded code: the chunks without code take
// its stores as any page does, and its store into the chunk of a routine makes the routine's next
// call run the new code (guests/jit_code_page32.asm).
TEST_F(TranslatorExactTest, ALoopWritesAroundAndIntoTheCodeOfItsPage) {
  engine_run_t run = run_both_ways("jit_code_page32");
  EXPECT_TRUE(run.lines.empty()) << run.lines.front();
  const u64 page = 0x10000, results = 0x100000;
  EXPECT_EQ(run.read(results, 4), 1u) << "the routine as it was";
  EXPECT_EQ(run.read(results + 4, 4), 2u) << "the routine as the loop wrote it";
  for (u64 n = 0; n < 0x300; n++) {
    ASSERT_EQ(run.read(page + n, 1), (n * 7 + 3) & 0xff) << "at " << std::hex << page + n;
  }
}

// A translated loop left by the conditional jump behind its TEST: the flags after it are the
// TEST's, though the loop's DEC made the record last (guests/jit_flags32.asm).
TEST_F(TranslatorExactTest, AJumpOutOfALoopLeavesTheFlagsOfItsTest) {
  engine_run_t run = run_both_ways("jit_flags32");
  EXPECT_TRUE(run.lines.empty()) << run.lines.front();
  const u64 results = 0x100000;
  const u32 kPF = 0x04, kZF = 0x40, kSF = 0x80;
  for (u64 n = 0; n < 3; n++) {
    SCOPED_TRACE("run " + std::to_string(n));
    EXPECT_EQ(run.read(results + 8 * n, 4) & (kPF | kZF | kSF), kPF) << "of TEST: 18h";
    EXPECT_EQ(run.read(results + 8 * n + 4, 4), 0x1Fu) << "ECX";
  }
}

// Loops that fill memory downwards a byte a round (across page edges, stopped by interrupts at
// chosen ticks, in the page of their own code and over a routine that has run) and that sum
// bytes upwards (guests/jit_fill32.asm).
TEST_F(TranslatorExactTest, FillAndSumLoopsTakeEveryByteAndStopWhereTheInterruptsCome) {
  const u64 results = 0x100000, irq_ptr = 0x100010, irq_log = 0x138000;
  for (u64 period : {1009, 4099, 30011}) {
    SCOPED_TRACE("period " + std::to_string(period));
    engine_run_t run = run_both_ways("jit_fill32", period);
    EXPECT_TRUE(run.lines.empty()) << run.lines.front();
    EXPECT_GE((run.read(irq_ptr, 4) - irq_log) / 8, 5u) << "interrupts";
    EXPECT_EQ(run.read(results, 4), 1u);
    EXPECT_EQ(run.read(results + 4, 4), 7u) << "the routine filled with RET";
    for (auto [at, value] : {std::pair<u64, u64>{0x108123, 0xA5},
                             {0x10B578, 0xA5},
                             {0x110000, 0x5A},
                             {0x12FFFF, 0x5A},
                             {0x11000, 0x3C},
                             {0x11F7F, 0x3C}})
      EXPECT_EQ(run.read(at, 1), value) << std::hex << at;
    EXPECT_EQ(run.read(0x108122, 1), 0u);
    EXPECT_EQ(run.read(0x10B579, 1), 0u);
    EXPECT_EQ(run.read(results + 12, 4), (0x3456u * 0xA5) & 0xFF) << "the sum of the first fill";
  }
}

// IRQ 5 rises every `period` ticks through the checksum loop: every interrupt comes at the same
// instruction with the same registers, flags and time in both engines (the guest records them).
void expect_same_interrupts(const char *guest, unsigned record_size) {
  for (u64 period : {97, 1009, 4099, 30011}) {
    SCOPED_TRACE("period " + std::to_string(period));
    engine_run_t run = run_both_ways(guest, period);
    u64 taken = (run.read(kIrqPtr, 4) - kIrqLog) / record_size;
    EXPECT_GE(taken, 5u);
    expect_guest_results(run);
  }
}

TEST_F(TranslatorExactTest, InterruptsAtChosenTicksInProtectedMode) {
  expect_same_interrupts(k32.guest, 64);
}

TEST_F(TranslatorExactTest, InterruptsAtChosenTicksInLongMode) {
  expect_same_interrupts(k64.guest, 192);
}

}  // namespace
