// REP MOVS with 16-bit addressing in real mode: the bulk steps end with the same memory, SI, DI
// and CX as the instruction without REP run once per element, at offset FFFFh wraps, page
// crossings, segment limits (a fault at the same element) and in both directions, also when the
// destination overlaps the source.

#include <gtest/gtest.h>

#include "platform/pc_system.h"
#include "tests/cpu/native_emu.h"

using namespace native;

namespace {

constexpr unsigned kRCX = 1, kRSI = 6, kRDI = 7;
constexpr u64 kSrc = 0x800000, kDst = 0x900000;  // the memory behind DS and ES
constexpr u32 kSpan = 0x10040;                   // bytes compared behind each
// Segment bases off the page grid, as real-mode bases are: offset FFFFh is not a page's last byte.
constexpr u64 kDsBase = kSrc + 0x10, kEsBase = kDst + 0x20;

struct StringRun16 {
  std::vector<u8> src, dst;
  u64 rcx, rsi, rdi;
  int fault = -1;
  u32 ticks = 0;
};

struct Start {
  u16 si, di;
  u16 count;
  bool down;
  u32 es_limit;
  u64 es_base = kEsBase;  // kDsBase: ES:DI moves inside the source
};

// Loads real mode with DS at kDsBase and ES at kEsBase, both holding a pattern, and the registers
// of `st` (with bits above the low words that must stay); decodes `bytes` into `insn`.
void load(const std::vector<u8> &bytes, const Start &st, qxInstruction_c *insn) {
  Case c;
  c.insn = bytes;
  memset(&c.in, 0, sizeof(c.in));
  c.in.gpr[RCX] = 0x5555000000000000ull | 0xabcd0000u | st.count;
  c.in.gpr[RSI] = 0x1234560000ull | st.si;
  c.in.gpr[RDI] = 0x6543210000ull | st.di;
  c.in.gpr[RSP] = 0x8000;
  c.in.rflags = 0x2 | (st.down ? DF : 0);
  emu_load16(c);
  std::vector<u8> fill(kSpan);
  for (u32 k = 0; k < kSpan; k++) fill[k] = (u8)(k * 7 + (k >> 8));
  guest_write(kSrc, fill.data(), kSpan);
  for (u32 k = 0; k < kSpan; k++) fill[k] = (u8)~fill[k];
  guest_write(kDst, fill.data(), kSpan);
  for (unsigned s : {QX_SEG_REG_DS, QX_SEG_REG_ES}) {
    qx_segment_reg_t &r = qx_cpu.sregs[s];
    r.cache.u.segment.base = s == QX_SEG_REG_DS ? kDsBase : st.es_base;
    r.cache.u.segment.limit_scaled = s == QX_SEG_REG_DS ? 0xffff : st.es_limit;
    r.cache.valid = SegValidCache | SegAccessROK | SegAccessWOK;
  }
  // Warm TLB entries, so a bulk step can start at the first element.
  qx_cpu.translate_linear(kDsBase + st.si, 0, ACCESS_READ);
  qx_cpu.translate_linear(st.es_base + st.di, 0, ACCESS_WRITE);
  ASSERT_TRUE(emu_decode32(bytes, insn));
}

StringRun16 result(int fault, u32 ticks) {
  StringRun16 r;
  r.fault = fault;
  r.ticks = ticks;
  r.rcx = qx_cpu.reg_file[kRCX];
  r.rsi = qx_cpu.reg_file[kRSI];
  r.rdi = qx_cpu.reg_file[kRDI];
  r.src.resize(kSpan);
  r.dst.resize(kSpan);
  guest_read(kSrc, r.src.data(), kSpan);
  guest_read(kDst, r.dst.data(), kSpan);
  return r;
}

StringRun16 run_rep(const std::vector<u8> &bytes, const Start &st) {
  qxInstruction_c insn;
  std::vector<u8> rep = bytes;
  rep.insert(rep.begin(), 0xf3);
  load(rep, st, &insn);
  qx_pc_system.currCountdown = 1000000;
  int fault = emu_step(&insn, kInsnAddress);
  return result(fault, 1000000 - (u32)qx_pc_system.currCountdown);
}

// The element oracle: the instruction without REP, once per element; CX counts them down.
StringRun16 run_elements(const std::vector<u8> &bytes, const Start &st) {
  qxInstruction_c insn;
  load(bytes, st, &insn);
  int fault = -1;
  for (u32 k = 0; k < st.count && fault < 0; k++) {
    fault = emu_step(&insn, kInsnAddress);
    if (fault < 0) qx_cpu.reg_file[kRCX]--;
  }
  return result(fault, 0);
}

struct Op {
  const char *name;
  std::vector<u8> bytes;
};
const Op kMoves[] = {{"movsb", {0xa4}}, {"movsw", {0xa5}}, {"movsd", {0x66, 0xa5}}};

TEST(RepString16, BulkMatchesSingleElements) {
  const Start starts[] = {
      {0x0100, 0x2000, 100, false, 0xffff},    {0x0ff0, 0x1ff8, 0x30, false, 0xffff},
      {0xfff0, 0x0010, 0x20, false, 0xffff},   {0x0011, 0xfff1, 0x20, false, 0xffff},
      {0x3001, 0x5003, 0x1500, false, 0xffff}, {0x0008, 0x4000, 0x20, true, 0xffff},
      {0x4000, 0x0006, 0x20, true, 0xffff},    {0xffff, 0x8000, 4, true, 0xffff},
      {0x8000, 0xfffe, 4, true, 0xffff},       {0x0100, 0x0f00, 0x200, false, 0x0fff},
      {0x0100, 0x0ffd, 3, false, 0x0fff},      {0x1000, 0x2000, 0x30, false, 0xffffffff},
      {0xfff9, 0x2000, 4, false, 0xffffffff},
  };
  for (const Op &op : kMoves)
    for (const Start &st : starts) {
      StringRun16 bulk = run_rep(op.bytes, st);
      StringRun16 one = run_elements(op.bytes, st);
      std::string what = std::string(op.name) + " si=" + std::to_string(st.si) +
                         " di=" + std::to_string(st.di) + " n=" + std::to_string(st.count) +
                         (st.down ? " down" : "");
      EXPECT_EQ(bulk.fault, one.fault) << what;
      EXPECT_EQ(bulk.src, one.src) << what;
      EXPECT_EQ(bulk.dst, one.dst) << what;
      EXPECT_EQ(bulk.rcx, one.rcx) << what;
      EXPECT_EQ(bulk.rsi, one.rsi) << what;
      EXPECT_EQ(bulk.rdi, one.rdi) << what;
      // Every element but the last costs one tick here; the loop counts the last.
      if (bulk.fault < 0) {
        EXPECT_EQ(bulk.ticks, st.count - 1u) << what;
      }
    }
}

// ES:DI inside the moved bytes: a destination just above the source replicates its first elements
// as the element loop does; just below, or moving down, it copies them.
TEST(RepString16, BulkOverlappingMovesMatchSingleElements) {
  const Start starts[] = {
      {0x0100, 0x0101, 0x40, false, 0xffff, kDsBase},
      {0x0100, 0x0103, 0x40, false, 0xffff, kDsBase},
      {0x0100, 0x00ff, 0x40, false, 0xffff, kDsBase},
      {0x0100, 0x00fe, 0x40, false, 0xffff, kDsBase},
      {0x0100, 0x0100, 0x40, false, 0xffff, kDsBase},
      {0x0100, 0x0140, 0x40, false, 0xffff, kDsBase},
      {0x0200, 0x01ff, 0x40, true, 0xffff, kDsBase},
      {0x0200, 0x0201, 0x40, true, 0xffff, kDsBase},
  };
  for (const Op &op : kMoves)
    for (const Start &st : starts) {
      StringRun16 bulk = run_rep(op.bytes, st);
      StringRun16 one = run_elements(op.bytes, st);
      std::string what = std::string(op.name) + " si=" + std::to_string(st.si) +
                         " di=" + std::to_string(st.di) + (st.down ? " down" : "");
      EXPECT_EQ(bulk.fault, one.fault) << what;
      EXPECT_EQ(bulk.src, one.src) << what;
      EXPECT_EQ(bulk.rsi, one.rsi) << what;
      EXPECT_EQ(bulk.rdi, one.rdi) << what;
    }
}

}  // namespace
