// Repeated string instructions and port I/O: the bulk paths end with the same memory, registers
// and tick count as element-by-element execution, an interrupted REP MOVSB resumes where it
// stopped, and port instructions reach the device manager's handlers under the I/O permission
// rules.

#include <gtest/gtest.h>

#include <algorithm>

#include "cpu/integer/integer.h"
#include "machine/device_table.h"
#include "platform/devices.h"
#include "platform/pc_system.h"
#include "tests/cpu/native_emu.h"

using namespace native;

namespace {

constexpr unsigned kRCX = 1, kRSI = 6, kRDI = 7;

struct StringRun {
  std::vector<u8> data;
  u64 rcx, rsi, rdi;
  u32 ticks;
};

// Runs one string instruction (already decoded as `bytes`) to completion as the processor loop
// would: the handler is re-entered while it yields; ticks are those the handler let pass.
StringRun run_string(const std::vector<u8> &bytes, u64 rcx, u64 rsi, u64 rdi, bool down,
                     const std::vector<u8> &init) {
  Case c;
  c.insn = bytes;
  memset(&c.in, 0, sizeof(c.in));
  c.in.gpr[RCX] = rcx;
  c.in.gpr[RSI] = rsi;
  c.in.gpr[RDI] = rdi;
  c.in.gpr[RAX] = 0x5a;
  c.in.gpr[RSP] = kDataBase + 0x1ff0;
  c.in.rflags = 0x2 | (down ? DF : 0);
  c.data = init;
  emu_load(c);
  qxInstruction_c insn;
  EXPECT_TRUE(emu_decode(bytes, &insn));
  qx_pc_system.currCountdown = 1000000;
  EXPECT_EQ(emu_step(&insn, kInsnAddress), -1);
  StringRun r;
  r.ticks = 1000000 - qx_pc_system.currCountdown;
  r.rcx = qx_cpu.reg_file[kRCX];
  r.rsi = qx_cpu.reg_file[kRSI];
  r.rdi = qx_cpu.reg_file[kRDI];
  r.data.resize(kDataSize);
  guest_read(kDataBase, r.data.data(), kDataSize);
  return r;
}

// Re-enters a repeated instruction while it yields with a count left (at most four times);
// returns the vector of the fault that ended it, or -1.
int step_until_fault(qxInstruction_c *insn) {
  qx_pc_system.currCountdown = 1000000;
  int fault = -1;
  for (int k = 0; k < 4 && fault < 0 && qx_cpu.reg_file[kRCX]; k++) {
    qx_cpu.async_event = 0;
    fault = emu_step(insn, kInsnAddress);
  }
  return fault;
}

std::vector<u8> pattern() {
  std::vector<u8> d(kDataSize);
  for (u32 k = 0; k < kDataSize; k++) d[k] = (u8)(k * 7 + (k >> 8));
  return d;
}

// 67 prefix: 32-bit addressing (bulk path); without it 64-bit addressing (element by element).
TEST(RepString, BulkAndElementRunsAgree) {
  struct Op {
    const char *name;
    u8 opcode;
  } ops[] = {{"movsb", 0xa4}, {"movsd", 0xa5}, {"stosb", 0xaa}};
  const u64 counts[] = {0, 1, 3, 100, 700, 1500};
  const u64 starts[][2] = {
      {0x100, 0x1000}, {0xff0, 0x1ff8}, {0x1001, 0x1002}, {0x10, 0x11}, {0xffe, 0x1ffd}};
  for (const Op &op : ops)
    for (u64 n : counts)
      for (auto &st : starts)
        for (bool down : {false, true}) {
          u64 rsi = kDataBase + st[0], rdi = kDataBase + st[1];
          u64 size = op.opcode == 0xa5 ? 4 : 1;
          if (down) {
            rsi += n * size;
            rdi += n * size;
          }
          if (rsi + size > kDataBase + kDataSize || rdi + size > kDataBase + kDataSize) continue;
          if (n * size > std::min(rsi, rdi) - kDataBase && down) continue;
          if (!down && (std::max(rsi, rdi) + n * size > kDataBase + kDataSize)) continue;
          StringRun bulk = run_string({0xf3, 0x67, op.opcode}, n, rsi, rdi, down, pattern());
          StringRun elem = run_string({0xf3, op.opcode}, n, rsi, rdi, down, pattern());
          std::string what =
              std::string(op.name) + " n=" + std::to_string(n) + (down ? " down" : "");
          EXPECT_EQ(bulk.data, elem.data) << what;
          EXPECT_EQ(bulk.rcx, elem.rcx) << what;
          EXPECT_EQ(bulk.rsi, elem.rsi) << what;
          EXPECT_EQ(bulk.rdi, elem.rdi) << what;
          // Every element but the last costs one tick here; the loop counts the last.
          EXPECT_EQ(bulk.ticks, n ? n - 1 : 0) << what;
          EXPECT_EQ(elem.ticks, bulk.ticks) << what;
        }
}

struct SizedOp {
  const char *name;
  std::vector<u8> bytes;  // without the REP prefix
  u64 size;
};

// The bulk steps against the same instruction without REP run once per element: the same memory
// and index registers, the count used up, one tick per element but the last (the loop counts
// that one).
void expect_bulk_matches_single_elements(const std::vector<SizedOp> &ops) {
  const u64 counts[] = {1, 3, 100, 700};
  const u64 starts[][2] = {{0x100, 0x1000}, {0xff0, 0x1ff8}, {0x1001, 0x1002}, {0xffe, 0x1ffd}};
  for (const SizedOp &op : ops)
    for (u64 n : counts)
      for (auto &st : starts)
        for (bool down : {false, true}) {
          u64 rsi = kDataBase + st[0], rdi = kDataBase + st[1];
          if (down) {
            rsi += n * op.size;
            rdi += n * op.size;
          }
          if (std::max(rsi, rdi) + op.size > kDataBase + kDataSize) continue;
          if (down && n * op.size > std::min(rsi, rdi) - kDataBase) continue;
          if (!down && std::max(rsi, rdi) + n * op.size > kDataBase + kDataSize) continue;
          std::vector<u8> rep = op.bytes;
          rep.insert(rep.begin(), 0xf3);
          StringRun bulk = run_string(rep, n, rsi, rdi, down, pattern());
          StringRun one = run_string(op.bytes, n, rsi, rdi, down, pattern());
          qxInstruction_c insn;
          ASSERT_TRUE(emu_decode(op.bytes, &insn));
          for (u64 k = 1; k < n; k++) ASSERT_EQ(emu_step(&insn, kInsnAddress), -1);
          one.rsi = qx_cpu.reg_file[kRSI];
          one.rdi = qx_cpu.reg_file[kRDI];
          guest_read(kDataBase, one.data.data(), kDataSize);
          std::string what = std::string(op.name) + " n=" + std::to_string(n) + " from " +
                             std::to_string(st[0]) + (down ? " down" : "");
          EXPECT_EQ(bulk.data, one.data) << what;
          EXPECT_EQ(bulk.rsi, one.rsi) << what;
          EXPECT_EQ(bulk.rdi, one.rdi) << what;
          EXPECT_EQ(bulk.rcx, 0u) << what;
          EXPECT_EQ(bulk.ticks, n - 1) << what;
        }
}

TEST(RepString, Bulk64MatchesSingleElements) {
  expect_bulk_matches_single_elements({{"movsb", {0xa4}, 1},
                                       {"movsw", {0x66, 0xa5}, 2},
                                       {"movsd", {0xa5}, 4},
                                       {"movsq", {0x48, 0xa5}, 8},
                                       {"stosb", {0xaa}, 1},
                                       {"stosq", {0x48, 0xab}, 8}});
}

// 32-bit addressing (the 67 prefix), with the word and doubleword elements that cross a page.
TEST(RepString, Bulk32MatchesSingleElements) {
  expect_bulk_matches_single_elements({{"a32 movsb", {0x67, 0xa4}, 1},
                                       {"a32 movsw", {0x66, 0x67, 0xa5}, 2},
                                       {"a32 movsd", {0x67, 0xa5}, 4},
                                       {"a32 stosb", {0x67, 0xaa}, 1},
                                       {"a32 stosw", {0x66, 0x67, 0xab}, 2},
                                       {"a32 stosd", {0x67, 0xab}, 4}});
}

// With alignment checking on, a misaligned word or doubleword faults (#AC) before anything
// moves, as in the element loop, also where the TLB holds both pages already.
TEST(RepString, AlignmentCheckFaultsTheFirstMisalignedElement) {
  const std::vector<u8> ops[] = {
      {0xf3, 0x67, 0xa5}, {0xf3, 0x66, 0x67, 0xa5}, {0xf3, 0x67, 0xab}, {0xf3, 0x66, 0x67, 0xab}};
  for (const std::vector<u8> &op : ops) {
    Case c;
    c.insn = op;
    memset(&c.in, 0, sizeof(c.in));
    c.in.gpr[RCX] = 8;
    c.in.gpr[RSI] = kDataBase + 0x101;
    c.in.gpr[RDI] = kDataBase + 0x1001;
    c.in.gpr[RSP] = kDataBase + 0x1ff0;
    c.in.rflags = 2;
    c.data = pattern();
    emu_load(c);
    qxInstruction_c insn;
    ASSERT_TRUE(emu_decode(op, &insn));
    qx_cpu.translate_linear(kDataBase + 0x101, 0, ACCESS_READ);
    qx_cpu.translate_linear(kDataBase + 0x1001, 0, ACCESS_WRITE);
    qx_cpu.set_alignment_check_mask(0xf);
    qx_pc_system.currCountdown = 1000;
    const int fault = emu_step(&insn, kInsnAddress);
    qx_cpu.set_alignment_check_mask(0);
    EXPECT_EQ(fault, 17) << op.size();
    EXPECT_EQ(qx_cpu.reg_file[kRCX], 8u) << op.size();
    EXPECT_EQ(qx_cpu.reg_file[kRDI], kDataBase + 0x1001) << op.size();
    // The destination as it was (the fault's frame lies on the stack above it).
    std::vector<u8> out(0x40), before = pattern();
    guest_read(kDataBase + 0x1001, out.data(), out.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), before.begin() + 0x1001)) << op.size();
  }
}

TEST(RepString, OverlappingForwardMoveReplicates) {
  std::vector<u8> d(kDataSize, 0);
  d[0x100] = 0xab;
  StringRun r = run_string({0xf3, 0x67, 0xa4}, 64, kDataBase + 0x100, kDataBase + 0x101, false, d);
  for (int k = 0; k <= 64; k++) EXPECT_EQ(r.data[0x100 + k], 0xab) << k;
}

// Loads the processor for a move upwards of `rcx` elements from `rsi` to `rdi` and decodes the
// instruction into `insn`; the TLB is left empty.
void load_move(const std::vector<u8> &bytes, u64 rcx, u64 rsi, u64 rdi, qxInstruction_c *insn) {
  Case c;
  c.insn = bytes;
  memset(&c.in, 0, sizeof(c.in));
  c.in.gpr[RCX] = rcx;
  c.in.gpr[RSI] = rsi;
  c.in.gpr[RDI] = rdi;
  c.in.gpr[RSP] = kDataBase + 0x1ff0;
  c.in.rflags = 2;
  emu_load(c);
  ASSERT_TRUE(emu_decode(bytes, insn));
  qx_cpu.TLB_flush();
}

TEST(RepString, BulkStopsAtTheNextTimerEvent) {
  qxInstruction_c insn;
  load_move({0xf3, 0x67, 0xa4}, 50, kDataBase, kDataBase + 0x1000, &insn);
  // A bulk step never passes the next timer event: with 5 ticks left it moves 5 elements and lets
  // 4 ticks pass; the driver's decrement and tick then account for the fifth. The TLB holds
  // neither page yet: the first element fills it.
  qx_pc_system.currCountdown = 5;
  MOVSB32_XbYb(&insn);
  EXPECT_EQ(qx_cpu.reg_file[kRSI], kDataBase + 5);
  EXPECT_EQ(qx_cpu.reg_file[kRCX], 46u);
  EXPECT_EQ(qx_pc_system.currCountdown, 1u);
  // With a countdown of 1 it moves exactly one element and no tick passes inside it.
  MOVSB32_XbYb(&insn);
  EXPECT_EQ(qx_cpu.reg_file[kRSI], kDataBase + 6);
  EXPECT_EQ(qx_cpu.reg_file[kRCX], 46u);
  EXPECT_EQ(qx_pc_system.currCountdown, 1u);
}

// Pages 4 MB apart share a TLB entry, which holds one of them at a time: a move between them is
// still a bulk step to the page's end, with the data, registers and ticks of the element loop.
TEST(RepString, BulkMovesBetweenPagesSharingATlbEntry) {
  constexpr u64 kFar = kDataBase + (4u << 20);
  std::vector<u8> far(0x1000);
  for (u32 k = 0; k < far.size(); k++) far[k] = (u8)(k * 13 + 1);
  qxInstruction_c insn;
  // More than the 512 quadwords to the pages' end.
  load_move({0xf3, 0x48, 0xa5}, 600, kFar, kDataBase, &insn);
  guest_write(kFar, far.data(), far.size());
  qx_pc_system.currCountdown = 1000;
  MOVSQ64_XqYq(&insn);
  EXPECT_EQ(qx_cpu.reg_file[kRSI], kFar + 0x1000);
  EXPECT_EQ(qx_cpu.reg_file[kRDI], kDataBase + 0x1000);
  EXPECT_EQ(qx_cpu.reg_file[kRCX], 600u - 511);
  EXPECT_EQ(qx_pc_system.currCountdown, 1000u - 511);
  std::vector<u8> out(0x1000);
  guest_read(kDataBase, out.data(), out.size());
  EXPECT_EQ(out, far);
}

TEST(RepString, InterruptedMoveResumes) {
  std::vector<u8> d = pattern();
  Case c;
  c.insn = {0xf3, 0x67, 0xa4};
  memset(&c.in, 0, sizeof(c.in));
  c.in.gpr[RCX] = 10;
  c.in.gpr[RSI] = kDataBase + 0x10;
  c.in.gpr[RDI] = kDataBase + 0x1010;
  c.in.gpr[RSP] = kDataBase + 0x1ff0;
  c.in.rflags = 2;
  c.data = d;
  emu_load(c);
  qxInstruction_c insn;
  ASSERT_TRUE(emu_decode(c.insn, &insn));
  qx_pc_system.currCountdown = 1000000;
  // A pending event: one element runs, then the instruction yields and restarts later.
  qx_cpu.async_event = 1;
  EXPECT_EQ(emu_step(&insn, kInsnAddress), -1);
  EXPECT_EQ(qx_cpu.RIP(), kInsnAddress);
  EXPECT_EQ(qx_cpu.reg_file[kRCX], 9u);
  EXPECT_EQ(qx_cpu.reg_file[kRSI], kDataBase + 0x11);
  qx_cpu.async_event = 0;
  EXPECT_EQ(emu_step(&insn, kInsnAddress), -1);
  EXPECT_EQ(qx_cpu.reg_file[kRCX], 0u);
  EXPECT_EQ(qx_cpu.reg_file[kRDI], kDataBase + 0x101a);
  std::vector<u8> out(kDataSize);
  guest_read(kDataBase, out.data(), kDataSize);
  for (int k = 0; k < 10; k++) EXPECT_EQ(out[0x1010 + k], d[0x10 + k]);
}

TEST(RepString, ZeroCountClearsUpperIndexHalves) {
  Case c;
  c.insn = {0xf3, 0x67, 0xa4};
  memset(&c.in, 0, sizeof(c.in));
  c.in.gpr[RSI] = 0x1234567800000010ull;
  c.in.gpr[RDI] = 0x8765432100000020ull;
  c.in.gpr[RSP] = kDataBase + 0x1ff0;
  c.in.rflags = 2;
  emu_load(c);
  qxInstruction_c insn;
  ASSERT_TRUE(emu_decode(c.insn, &insn));
  EXPECT_EQ(emu_step(&insn, kInsnAddress), -1);
  EXPECT_EQ(qx_cpu.reg_file[kRSI], 0x10u);
  EXPECT_EQ(qx_cpu.reg_file[kRDI], 0x20u);
}

// A bulk step ends at the segment limit (moving up) or at offset 0 (moving down) even where the
// page goes on, so the element that crosses it faults exactly as in the element loop. An element
// that would pass the limit in part faults whole: the limit 0FFDh leaves a word or doubleword
// across it.
TEST(RepString, BulkStopsAtTheSegmentLimitAndAtZero) {
  struct Store {
    std::vector<u8> bytes;  // in 32-bit code
    u32 size;
  } stores[] = {{{0xf3, 0xaa}, 1}, {{0xf3, 0x66, 0xab}, 2}, {{0xf3, 0xab}, 4}};
  for (const Store &op : stores)
    for (u32 limit : {0xfffu, 0xffdu})
      for (bool down : {false, true}) {
        Case c;
        c.insn = op.bytes;
        memset(&c.in, 0, sizeof(c.in));
        c.in.gpr[RCX] = 0x200;
        c.in.gpr[RAX] = 0xeeeeeeee;
        c.in.gpr[RDI] = down ? 0x10 : 0xf00;
        c.in.gpr[RSP] = kDataBase + 0x1ff0;
        c.in.rflags = 2 | (down ? DF : 0);
        emu_load32(c, limit);
        u64 base = kDataBase + (down ? 0x1800 : 0x100);
        qx_cpu.sregs[QX_SEG_REG_ES].cache.u.segment.base = base;
        qxInstruction_c insn;
        ASSERT_TRUE(emu_decode32(c.insn, &insn));
        int fault = step_until_fault(&insn);
        std::string what =
            std::to_string(op.size) + " limit " + std::to_string(limit) + (down ? " down" : " up");
        // Up: the elements below the limit whole; down: those from offset 10h to 0.
        const u32 n = down ? 0x10 / op.size + 1 : (limit + 1 - 0xf00) / op.size;
        EXPECT_EQ(fault, 13) << what;
        EXPECT_EQ(qx_cpu.reg_file[kRCX], 0x200u - n) << what;
        EXPECT_EQ(qx_cpu.reg_file[kRDI], down ? (u32)(0x10 - n * op.size) : 0xf00 + n * op.size)
            << what;
        std::vector<u8> out(kDataSize);
        guest_read(kDataBase, out.data(), kDataSize);
        u64 first = base + (down ? 0x10 + op.size - n * op.size : 0xf00) - kDataBase;
        u64 len = n * op.size;
        for (u64 k = 0; k < len; k++) EXPECT_EQ(out[first + k], 0xee) << what << " " << k;
        EXPECT_NE(out[down ? first - 1 : first + len], 0xee) << what;
      }
}

// 16-bit addressing: SI wraps within 64 KB and bits 63..16 of RSI stay; CMPS records the
// operands sign-extended with the 8-bit subtract kind.
TEST(RepString, SixteenBitIndexesWrap) {
  Case c;
  c.insn = {0x90};
  memset(&c.in, 0, sizeof(c.in));
  c.in.gpr[RSP] = kDataBase + 0x1ff0;
  c.in.rflags = 2;
  emu_load32(c);
  guest_write(0xffff, "\x80", 1);
  guest_write(0x0000, "\x01", 1);
  qxInstruction_c i{};
  i.seg_index = QX_SEG_REG_DS;
  qx_cpu.reg_file[kRSI] = 0x123400000000ffffull;
  qx_cpu.reg_file[kRDI] = 0x5678000000000000ull;
  CMPSB16_XbYb(&i);
  EXPECT_EQ(qx_cpu.reg_file[kRSI], 0x1234000000000000ull);
  EXPECT_EQ(qx_cpu.reg_file[kRDI], 0x5678000000000001ull);
  EXPECT_EQ(qx_cpu.lazy_op1, (u64)-128);
  EXPECT_EQ(qx_cpu.lazy_op2, 1u);
  EXPECT_EQ(qx_cpu.lazy_result, 127u);
  EXPECT_EQ(qx_cpu.lazy_kind, (u32)QX_LF_SUB8);
  qx_cpu.reg_file[kRSI] = 0xffff;
  qx_cpu.reg_file[0] = ~0ull;
  LODSB16_ALXb(&i);
  EXPECT_EQ(qx_cpu.reg_file[0], ~0ull << 8 | 0x80);
  EXPECT_EQ(qx_cpu.reg_file[kRSI], 0u);
}

// ---- port I/O ----

struct FakePort {
  std::vector<u16> words;
  size_t next = 0;
  std::vector<u32> written;
  bool bulk = false;  // move the offered words itself
};
FakePort fake;

u32 fake_read(void *, u32, unsigned len) {
  if (fake.bulk && qx_devices.fast_rep_wanted && len == 2) {
    u32 n = std::min<u32>(qx_devices.fast_rep_wanted, (u32)(fake.words.size() - fake.next));
    for (u32 k = 0; k < n; k++) {
      u16 w = fake.words[fake.next++];
      qx_devices.fast_rep_buffer[0] = (u8)w;
      qx_devices.fast_rep_buffer[1] = (u8)(w >> 8);
      qx_devices.fast_rep_buffer += 2;
    }
    qx_devices.fast_rep_done = n;
    return 0;
  }
  return fake.next < fake.words.size() ? fake.words[fake.next++] : 0xffff;
}
void fake_write(void *, u32, u32 value, unsigned) {
  fake.written.push_back(value);
}

bool ports_ready() {
  static int ready = -1;
  if (ready < 0) {
    qx_pc_system.initialize(1000000);
    qx_devices.set_device_table(qx_machine_devices());
    qx_devices.init(&qx_mem);
    ready = qx_devices.register_io_read_handler(&fake, fake_read, 0x1f0, "test", 7) &&
            qx_devices.register_io_write_handler(&fake, fake_write, 0x1f0, "test", 7);
  }
  return ready;
}

TEST(PortIo, RepInswBulkAndElementAgree) {
  if (!ports_ready()) GTEST_SKIP() << "device manager port tables unavailable";
  for (bool bulk_device : {false, true})
    for (bool down : {false, true}) {
      fake = FakePort{};
      fake.bulk = bulk_device;
      for (u16 k = 0; k < 600; k++) fake.words.push_back((u16)(0x1000 + k * 3));
      Case c;
      c.insn = {0xf3, 0x66, 0x67, 0x6d};  // rep insw, 32-bit addressing
      memset(&c.in, 0, sizeof(c.in));
      c.in.gpr[RCX] = 600;
      c.in.gpr[RDX] = 0x1f0;
      c.in.gpr[RDI] = kDataBase + (down ? 0x1800 : 0x300);  // crosses the page end
      c.in.gpr[RSP] = kDataBase + 0x1ff0;
      c.in.rflags = 2 | (down ? DF : 0);
      emu_load(c);
      qxInstruction_c insn;
      ASSERT_TRUE(emu_decode(c.insn, &insn));
      qx_pc_system.currCountdown = 1000000;
      ASSERT_EQ(emu_step(&insn, kInsnAddress), -1);
      EXPECT_EQ(qx_cpu.reg_file[kRCX], 0u);
      EXPECT_EQ(1000000 - qx_pc_system.currCountdown, 599u);
      std::vector<u8> out(kDataSize);
      guest_read(kDataBase, out.data(), kDataSize);
      for (int k = 0; k < 600; k++) {
        u64 at = (down ? 0x1800 - 2 * k : 0x300 + 2 * k);
        EXPECT_EQ(out[at] | out[at + 1] << 8, fake.words[k]) << k << (down ? " down" : "");
      }
      EXPECT_EQ(qx_cpu.reg_file[kRDI], kDataBase + (down ? 0x1800 - 1200 : 0x300 + 1200));
    }
}

TEST(PortIo, OutReachesTheHandlerAndInZeroExtends) {
  if (!ports_ready()) GTEST_SKIP() << "device manager port tables unavailable";
  fake = FakePort{};
  fake.words = {0xbeef};
  Case c;
  c.insn = {0xed};  // in eax, dx
  memset(&c.in, 0, sizeof(c.in));
  c.in.gpr[RAX] = ~0ull;
  c.in.gpr[RDX] = 0x1f0;
  c.in.gpr[RSP] = kDataBase + 0x1ff0;
  c.in.rflags = 2;
  emu_load(c);
  qxInstruction_c insn;
  ASSERT_TRUE(emu_decode(c.insn, &insn));
  ASSERT_EQ(emu_step(&insn, kInsnAddress), -1);
  EXPECT_EQ(qx_cpu.reg_file[0] >> 32, 0u);
  c.insn = {0x66, 0xef};  // out dx, ax
  c.in.gpr[RAX] = 0x1234abcd;
  emu_load(c);
  ASSERT_TRUE(emu_decode(c.insn, &insn));
  ASSERT_EQ(emu_step(&insn, kInsnAddress), -1);
  ASSERT_EQ(fake.written.size(), 1u);
  EXPECT_EQ(fake.written[0], 0xabcdu);
}

// The I/O permission bitmap of the task-state segment decides at CPL 3 with IOPL 0.
TEST(PortIo, PermissionBitmap) {
  Case c;
  c.insn = {0x90};
  memset(&c.in, 0, sizeof(c.in));
  c.in.gpr[RSP] = kDataBase + 0x1ff0;
  c.in.rflags = 2;
  emu_load(c);
  constexpr u64 kTss = 0x20000;
  std::vector<u8> tss(0x100 + 0x2000 / 8 + 1, 0xff);
  u16 map_base = 0x100;
  memcpy(&tss[102], &map_base, 2);
  tss[0x100 + 0x3f7 / 8] = 0x7f;  // ports 0x3f0-0x3f6 and 0x3f8-... denied, 0x3f7 allowed
  tss[0x100 + 0x3f8 / 8] = 0x00;  // 0x3f8-0x3ff allowed
  emu_install_tss(kTss, tss);
  qx_cpu.sregs[QX_SEG_REG_CS].selector.rpl = 3;
  EXPECT_TRUE(qx_cpu.allow_io(nullptr, 0x3f7, 1));
  EXPECT_TRUE(qx_cpu.allow_io(nullptr, 0x3f7, 2));  // bit 7 here and bit 0 of the next byte
  EXPECT_FALSE(qx_cpu.allow_io(nullptr, 0x3f6, 2));
  EXPECT_FALSE(qx_cpu.allow_io(nullptr, 0x3f0, 1));
  // The map byte at the limit refuses (the word read would pass the limit).
  qx_cpu.tr.cache.u.segment.limit_scaled = 0x100 + 0x3f8 / 8;
  EXPECT_FALSE(qx_cpu.allow_io(nullptr, 0x3f8, 1));
  qx_cpu.tr.cache.u.segment.limit_scaled = 102;
  EXPECT_FALSE(qx_cpu.allow_io(nullptr, 0x3f8, 1));
  // IOPL 3 allows everything outside virtual-8086 mode.
  qx_cpu.EFLAGS |= QX_EFLAGS_IOPL;
  EXPECT_TRUE(qx_cpu.allow_io(nullptr, 0x3f0, 1));
  qx_cpu.EFLAGS &= ~QX_EFLAGS_IOPL;
  qx_cpu.sregs[QX_SEG_REG_CS].selector.rpl = 0;
}

// The bulk INSW run ends at the segment limit; the next word faults before the port is read, so
// no port data is lost.
TEST(PortIo, BulkInswStopsAtTheSegmentLimit) {
  if (!ports_ready()) GTEST_SKIP() << "device manager port tables unavailable";
  fake = FakePort{};
  fake.bulk = true;
  for (u16 k = 0; k < 0x200; k++) fake.words.push_back((u16)(0x4000 + k));
  Case c;
  c.insn = {0xf3, 0x66, 0x6d};  // rep insw in 32-bit code
  memset(&c.in, 0, sizeof(c.in));
  c.in.gpr[RCX] = 0x200;
  c.in.gpr[RDX] = 0x1f0;
  c.in.gpr[RDI] = 0xf00;
  c.in.gpr[RSP] = kDataBase + 0x1ff0;
  c.in.rflags = 2;
  emu_load32(c, 0xfff);
  qx_cpu.sregs[QX_SEG_REG_ES].cache.u.segment.base = kDataBase + 0x100;
  qxInstruction_c insn;
  ASSERT_TRUE(emu_decode32(c.insn, &insn));
  int fault = step_until_fault(&insn);
  EXPECT_EQ(fault, 13);
  EXPECT_EQ(qx_cpu.reg_file[kRCX], 0x200u - 0x80);
  EXPECT_EQ(qx_cpu.reg_file[kRDI], 0x1000u);
  EXPECT_EQ(fake.next, 0x80u);
  std::vector<u8> out(kDataSize);
  guest_read(kDataBase, out.data(), kDataSize);
  EXPECT_EQ(out[0x1000 + 0xfe] | out[0x1000 + 0xff] << 8, 0x407f);
  EXPECT_EQ(out[0x1100] | out[0x1101] << 8, 0);
}

// A refused port faults before any element: no port access, no memory written, RCX kept.
TEST(PortIo, RefusedInsFaultsBeforeAnyAccess) {
  if (!ports_ready()) GTEST_SKIP() << "device manager port tables unavailable";
  fake = FakePort{};
  fake.words = {1, 2, 3};
  Case c;
  c.insn = {0xf3, 0x66, 0x67, 0x6d};
  memset(&c.in, 0, sizeof(c.in));
  c.in.gpr[RCX] = 3;
  c.in.gpr[RDX] = 0x1f0;
  c.in.gpr[RDI] = kDataBase + 0x300;
  c.in.gpr[RSP] = kDataBase + 0x1ff0;
  c.in.rflags = 2;
  emu_load(c);
  // CPL 3, IOPL 0, a 64-bit TSS whose I/O map lies beyond its limit; RSP0 for the delivery.
  constexpr u64 kTss = 0x20000;
  std::vector<u8> tss(104, 0);
  u64 rsp0 = kDataBase + 0x1f00;
  u16 map_base = 104;
  memcpy(&tss[4], &rsp0, 8);
  memcpy(&tss[102], &map_base, 2);
  emu_install_tss(kTss, tss);
  qx_cpu.sregs[QX_SEG_REG_CS].selector.rpl = 3;
  qxInstruction_c insn;
  ASSERT_TRUE(emu_decode(c.insn, &insn));
  EXPECT_EQ(emu_step(&insn, kInsnAddress), 13);
  EXPECT_EQ(fake.next, 0u);
  EXPECT_EQ(qx_cpu.reg_file[kRCX], 3u);
  EXPECT_EQ(qx_cpu.reg_file[kRDI], kDataBase + 0x300);
  qx_cpu.sregs[QX_SEG_REG_CS].selector.rpl = 0;
}

}  // namespace
