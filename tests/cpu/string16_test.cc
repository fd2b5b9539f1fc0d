// REP MOVS and REP STOS with 16-bit addressing in real mode: the bulk steps end with the same
// memory, SI, DI and CX as the instruction without REP run once per element, at offset FFFFh
// wraps, page crossings, segment limits (a fault at the same element) and in both directions, also
// when the destination overlaps the source.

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

// The case in a failure's message.
std::string case_name(const Op &op, const Start &st) {
  return std::string(op.name) + " si=" + std::to_string(st.si) + " di=" + std::to_string(st.di) +
         " n=" + std::to_string(st.count) + (st.down ? " down" : "");
}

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
  std::vector<Op> ops(std::begin(kMoves), std::end(kMoves));
  ops.insert(ops.end(), {{"stosb", {0xaa}}, {"stosw", {0xab}}, {"stosd", {0x66, 0xab}}});
  for (const Op &op : ops)
    for (const Start &st : starts) {
      StringRun16 bulk = run_rep(op.bytes, st);
      StringRun16 one = run_elements(op.bytes, st);
      std::string what = case_name(op, st);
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
      std::string what = case_name(op, st);
      EXPECT_EQ(bulk.fault, one.fault) << what;
      EXPECT_EQ(bulk.src, one.src) << what;
      EXPECT_EQ(bulk.rsi, one.rsi) << what;
      EXPECT_EQ(bulk.rdi, one.rdi) << what;
    }
}

// REP STOS into device memory (a window of memory handlers, as the VGA's): the device sees the
// same writes in the same order and at the same ticks as from the instruction without REP run
// once per element; at page edges (an element across one is two writes), offset FFFFh wraps,
// the segment limit and in both directions.
struct DeviceWrite {
  u64 addr;
  unsigned len;
  u32 value;
  u32 tick;
  bool operator==(const DeviceWrite &o) const = default;
};
constexpr u64 kDeviceBase = 0xa0000, kDeviceEnd = 0xbffff;
struct DeviceLog {
  std::vector<DeviceWrite> writes;
  size_t raise_event_at = 0;  // the write (counted from 1) that raises an event
  std::vector<u8> bytes = std::vector<u8>(kDeviceEnd + 1 - kDeviceBase);  // what it holds
};

bool device_read(u64, unsigned len, void *data, void *) {
  memset(data, 0xee, len);
  return true;
}
bool device_write(u64 addr, unsigned len, void *data, void *param) {
  DeviceLog &log = *(DeviceLog *)param;
  memcpy(&log.bytes[addr - kDeviceBase], data, len);
  u32 v = 0;
  memcpy(&v, data, std::min<unsigned>(len, sizeof(v)));
  log.writes.push_back({addr, len, v, 1000000 - (u32)qx_pc_system.currCountdown});
  if (log.writes.size() == log.raise_event_at) qx_cpu.async_event |= 1;
  return true;
}

struct DeviceRun {
  std::vector<DeviceWrite> writes;
  u64 rcx, rsi, rdi;
  int fault;
  std::vector<u8> bytes;
  u32 ticks;
};

// `runs`: the device takes runs of bytes as one write.
DeviceRun run_device(const std::vector<u8> &bytes, const Start &st, bool rep, size_t raise_at = 0,
                     bool runs = false) {
  DeviceLog log;
  log.raise_event_at = raise_at;
  EXPECT_TRUE(qx_mem.registerMemoryHandlers(&log, device_read, device_write, kDeviceBase,
                                            kDeviceEnd, nullptr, runs));
  qxInstruction_c insn;
  std::vector<u8> b = bytes;
  if (rep) b.insert(b.begin(), 0xf3);
  load(b, st, &insn);
  qx_cpu.reg_file[0] = 0x11223344a55a;  // AX/EAX is stored
  qx_pc_system.currCountdown = 1000000;
  int fault = -1;
  if (rep) {
    fault = emu_step(&insn, kInsnAddress);
  } else {
    // One tick between two elements, as the repeat loop counts them.
    for (u32 k = 0; k < st.count && fault < 0; k++, qx_pc_system.currCountdown--) {
      fault = emu_step(&insn, kInsnAddress);
      if (fault < 0) qx_cpu.reg_file[kRCX]--;
    }
  }
  EXPECT_TRUE(qx_mem.unregisterMemoryHandlers(device_read, device_write, kDeviceBase, kDeviceEnd));
  return {log.writes,
          qx_cpu.reg_file[kRCX],
          qx_cpu.reg_file[kRSI],
          qx_cpu.reg_file[kRDI],
          fault,
          log.bytes,
          1000000 - (u32)qx_pc_system.currCountdown};
}

// The instruction with REP against the instruction without it run once per element.
void expect_device_runs_match(const Op &op, const Start &st) {
  DeviceRun bulk = run_device(op.bytes, st, true);
  DeviceRun one = run_device(op.bytes, st, false);
  std::string what = case_name(op, st);
  EXPECT_EQ(bulk.fault, one.fault) << what;
  EXPECT_EQ(bulk.rcx, one.rcx) << what;
  EXPECT_EQ(bulk.rsi, one.rsi) << what;
  EXPECT_EQ(bulk.rdi, one.rdi) << what;
  ASSERT_EQ(bulk.writes.size(), one.writes.size()) << what;
  for (size_t k = 0; k < bulk.writes.size(); k++)
    EXPECT_EQ(bulk.writes[k], one.writes[k]) << what << " write " << k;
}

// A device that takes runs (the VGA window) gets the elements of a step after its first as one
// write: it ends with the same bytes, and the registers and the ticks end as element by element.
TEST(RepString16, StringStoresIntoADeviceThatTakesRunsMatchSingleElements) {
  const u64 es = kDeviceBase + 0x10;
  const Start starts[] = {
      {0x0100, 0x0100, 100, false, 0xffff, es},    {0x0fe0, 0x0ff8, 0x30, false, 0xffff, es},
      {0x0008, 0x2ffe, 0x30, true, 0xffff, es},    {0x0100, 0x0f00, 0x200, false, 0x0fff, es},
      {0x0000, 0xf000, 0x1000, false, 0xffff, es},
  };
  std::vector<Op> ops(std::begin(kMoves), std::end(kMoves));
  ops.insert(ops.end(), {{"stosb", {0xaa}}, {"stosw", {0xab}}, {"stosd", {0x66, 0xab}}});
  for (const Op &op : ops)
    for (const Start &st : starts) {
      DeviceRun bulk = run_device(op.bytes, st, true, 0, true);
      DeviceRun one = run_device(op.bytes, st, false, 0, true);
      std::string what = case_name(op, st);
      EXPECT_EQ(bulk.fault, one.fault) << what;
      EXPECT_EQ(bulk.rcx, one.rcx) << what;
      EXPECT_EQ(bulk.rsi, one.rsi) << what;
      EXPECT_EQ(bulk.rdi, one.rdi) << what;
      // The last element's tick is the instruction's own, which the loop counts after it.
      EXPECT_EQ(bulk.ticks + 1, one.ticks) << what;
      EXPECT_TRUE(bulk.bytes == one.bytes) << what;
      // Moving up, a page's elements after the first came as one write.
      if (!st.down) {
        EXPECT_LT(bulk.writes.size(), one.writes.size() / 2) << what;
      }
    }
}

TEST(RepString16, StosIntoDeviceMemoryMatchesSingleElements) {
  const u64 es = kDeviceBase + 0x10;
  const Start starts[] = {
      {0, 0x0100, 100, false, 0xffff, es},  {0, 0x0ff0, 0x30, false, 0xffff, es},
      {0, 0xfff0, 0x20, false, 0xffff, es}, {0, 0x0008, 0x20, true, 0xffff, es},
      {0, 0x2ffe, 0x30, true, 0xffff, es},  {0, 0x0f00, 0x200, false, 0x0fff, es},
  };
  const Op stores[] = {{"stosb", {0xaa}}, {"stosw", {0xab}}, {"stosd", {0x66, 0xab}}};
  for (const Op &op : stores)
    for (const Start &st : starts) expect_device_runs_match(op, st);
}

// REP MOVS from memory into device memory (a font's load into the VGA window): the same writes
// with the same values at the same ticks as element by element, where the source and the
// destination cross their pages at different elements.
TEST(RepString16, MovsIntoDeviceMemoryMatchesSingleElements) {
  const u64 es = kDeviceBase + 0x10;
  const Start starts[] = {
      {0x0100, 0x0100, 100, false, 0xffff, es},
      {0x0fe0, 0x0ff8, 0x30, false, 0xffff, es},
      {0x0008, 0x2000, 0x20, true, 0xffff, es},
      {0x0100, 0x0f00, 0x200, false, 0x0fff, es},
  };
  for (const Op &op : kMoves)
    for (const Start &st : starts) expect_device_runs_match(op, st);
  // A write that raises an event ends the move after that element, to be restarted.
  DeviceRun run = run_device({0xa4}, starts[0], true, 3);
  EXPECT_EQ(run.writes.size(), 3u);
  EXPECT_EQ(run.rcx & 0xffff, 97u);
  EXPECT_EQ(run.rsi & 0xffff, 0x0103u);
  EXPECT_EQ(qx_cpu.RIP(), kInsnAddress);
}

// A write that raises an event ends the instruction after that element, to be restarted with the
// count left, as the element loop leaves it.
TEST(RepString16, StosIntoDeviceMemoryYieldsAfterTheWriteThatRaisedAnEvent) {
  const Start st{0, 0x0100, 50, false, 0xffff, kDeviceBase};
  DeviceRun run = run_device({0xab}, st, true, 3);
  EXPECT_EQ(run.fault, -1);
  EXPECT_EQ(run.writes.size(), 3u);
  EXPECT_EQ(run.rcx & 0xffff, 47u);
  EXPECT_EQ(run.rdi & 0xffff, 0x0106u);
  EXPECT_EQ(qx_cpu.RIP(), kInsnAddress);
}

}  // namespace
