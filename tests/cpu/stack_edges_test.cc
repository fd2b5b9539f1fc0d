// Register pushes and pops, near CALL and RET at the edges of 16- and 32-bit stacks once the
// stack segment's bounds are warm (an earlier push and pop went through the accessors): the
// 64 KB wrap, a segment limit, accesses that cross a page, POP into the stack pointer, the bits
// of RSP above the stack width, and a return address past the CS limit. The emulator runs in
// 32-bit protected mode; handlers, and the forms the decoder binds outside 64-bit mode, are called
// with hand-built instruction records.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "cpu/integer/integer.h"
#include "tests/cpu/native_emu.h"

using namespace native;

namespace {

constexpr unsigned kRSP = 4;
constexpr int kNoFault = -1, kSS = 12, kGP = 13;
// A fault delivered at CPL 0 pushes EFLAGS, CS, EIP and the error code below the stack pointer
// the faulting instruction started with.
constexpr u64 kFrame = 16;

qxInstruction_c insn(u32 imm = 0, unsigned rm = 0) {
  qxInstruction_c i{};
  i.imm_value = imm;
  i.rm_field = (u8)rm;
  i.mode_bits = QX_MB_REG | QX_MB_OS32 | QX_MB_AS32;
  return i;
}

int run(void (*fn)(qxInstruction_c *), qxInstruction_c i) {
  return emu_call(fn, &i);
}

// The handler and, where the decoder has one, its form for outside 64-bit mode (which skips the
// mode test): each case runs with both.
std::vector<QxExecutePtr_t> forms(QxExecutePtr_t fn) {
  static const std::pair<QxExecutePtr_t, u16> ids[] = {
      {PUSH_RX, QX_IA_PUSH_RX},     {PUSH_ERX, QX_IA_PUSH_ERX},   {POP_RX, QX_IA_POP_RX},
      {POP_ERX, QX_IA_POP_ERX},     {CALL_Jw, QX_IA_CALL_Jw},     {CALL_Jd, QX_IA_CALL_Jd},
      {RETnear16, QX_IA_RETnear16}, {RETnear32, QX_IA_RETnear32},
  };
  std::vector<QxExecutePtr_t> all{fn};
  for (auto [f, id] : ids) {
    if (f != fn) continue;
    qxInstruction_c i{};
    i.insn_id = id;
    QxExecutePtr_t legacy = qx_legacy_stack_handler(&i);
    EXPECT_NE(legacy, nullptr);
    if (legacy) all.push_back(legacy);
  }
  return all;
}

// A stack of the given width and limit whose bounds the inline paths already use, with RSP =
// `rsp` and EIP = 0x100.
void start(u64 rsp, bool ss32, u32 ss_limit = 0xffffffff) {
  Case c;
  c.insn = {0x90};
  memset(&c.in, 0, sizeof(c.in));
  c.in.rflags = 0x202;
  emu_load32(c);
  qx_segment_reg_t &ss = qx_cpu.sregs[QX_SEG_REG_SS];
  ss.cache.u.segment.d_b = ss32;
  ss.cache.u.segment.limit_scaled = ss_limit;
  qx_cpu.insn_start_rip = kInsnAddress;
  qx_cpu.reg_file[kRSP] = 0x400;
  qx_cpu.reg_file[0] = 0;
  ASSERT_EQ(run(PUSH_RX, insn(0, 0)), kNoFault);
  ASSERT_EQ(run(POP_RX, insn(0, 0)), kNoFault);
  ASSERT_NE(ss.cache.valid.read_end[1], 0u);  // the bounds of 2-byte accesses
  ASSERT_NE(ss.cache.valid.write_end[1], 0u);
  qx_cpu.reg_file[kRSP] = rsp;
  qx_cpu.RIP() = 0x100;
}

template <class T>
T at(u64 a) {
  T v;
  guest_read(a, &v, sizeof(T));
  return v;
}
template <class T>
void put(u64 a, T v) {
  guest_write(a, &v, sizeof(T));
}

constexpr u64 kUpper = 0xabcd000000000000ull;
constexpr u64 kPageEnd = kDataBase + 0x1000;

TEST(StackEdges, PushesWriteBelowTheStackPointer) {
  struct {
    const char *name;
    bool ss32;
    u32 limit;
    u64 rsp;
    void (*fn)(qxInstruction_c *);
    u64 want_rsp;
    u64 slot;  // where the value lands
  } cases[] = {
      {"word push wraps below 0", false, 0xffff, kUpper | 0x0000, PUSH_RX, kUpper | 0xfffe, 0xfffe},
      {"word push at the limit", false, 0x7ff, kUpper | 0x0800, PUSH_RX, kUpper | 0x07fe, 0x07fe},
      {"dword push on a 16-bit stack", false, 0xffff, kUpper | 0x0004, PUSH_ERX, kUpper | 0x0000,
       0x0000},
      {"dword push across a page", true, 0xffffffff, kUpper | (kPageEnd + 2), PUSH_ERX,
       kUpper | (kPageEnd - 2), kPageEnd - 2},
      {"word push across a page", true, 0xffffffff, kPageEnd + 1, PUSH_RX, kPageEnd - 1,
       kPageEnd - 1},
  };
  for (auto &c : cases)
    for (QxExecutePtr_t fn : forms(c.fn)) {
      start(c.rsp, c.ss32, c.limit);
      qx_cpu.reg_file[3] = 0xfeedfacecafebeefull;
      ASSERT_EQ(run(fn, insn(0, 3)), kNoFault) << c.name;
      EXPECT_EQ(qx_cpu.reg_file[kRSP], c.want_rsp) << c.name;
      if (c.fn == PUSH_RX) {
        EXPECT_EQ(at<u16>(c.slot), 0xbeef) << c.name;
      } else {
        EXPECT_EQ(at<u32>(c.slot), 0xcafebeefu) << c.name;
      }
    }
}

TEST(StackEdges, PopsReadAtTheStackPointer) {
  struct {
    const char *name;
    bool ss32;
    u32 limit;
    u64 rsp;
    void (*fn)(qxInstruction_c *);
    unsigned rm;
    int want_fault;
    u64 want_rsp;
    u64 want_reg;  // the destination's bits at the operand width
  } cases[] = {
      {"word pop wraps past FFFF", false, 0xffff, kUpper | 0xfffe, POP_RX, 3, kNoFault, kUpper,
       0x2211},
      {"word pop at FFFF crosses the limit", false, 0xffff, 0xffff, POP_RX, 3, kSS, 0xffff - kFrame,
       0},
      {"word pop at the limit", false, 0x7ff, 0x07fe, POP_RX, 3, kNoFault, 0x0800, 0x2211},
      {"word pop one byte past the limit", false, 0x7ff, 0x07ff, POP_RX, 3, kSS, 0x07ff - kFrame,
       0},
      {"dword pop across a page", true, 0xffffffff, kPageEnd - 2, POP_ERX, 3, kNoFault,
       kPageEnd + 2, 0x44332211},
      {"dword pop into ESP", true, 0xffffffff, kUpper | (kPageEnd - 2), POP_ERX, kRSP, kNoFault,
       0x44332211, 0x44332211},
      {"word pop into SP", false, 0xffff, kUpper | 0x0600, POP_RX, kRSP, kNoFault, kUpper | 0x2211,
       0x2211},
  };
  for (auto &c : cases)
    for (QxExecutePtr_t fn : forms(c.fn)) {
      start(c.rsp, c.ss32, c.limit);
      u64 slot = c.ss32 ? (u32)c.rsp : (u16)c.rsp;
      put<u32>(slot, 0x44332211);
      qx_cpu.reg_file[3] = 0;
      ASSERT_EQ(run(fn, insn(0, c.rm)), c.want_fault) << c.name;
      EXPECT_EQ(qx_cpu.reg_file[kRSP], c.want_rsp) << c.name;
      if (c.rm != kRSP && c.want_fault == kNoFault) {
        EXPECT_EQ(qx_cpu.reg_file[3], c.want_reg) << c.name;
      }
    }
}

TEST(StackEdges, CallAndRetMoveTheStackPointerOnlyWhenTheyComplete) {
  struct {
    const char *name;
    bool ss32;
    u64 rsp;
    void (*fn)(qxInstruction_c *);
    u32 imm;         // CALL's displacement, the bytes RET imm16 releases
    u32 ret_target;  // RET's return address on the stack
    int want_fault;
    u64 want_rsp;
    u64 want_rip;  // 0: the fault handler's
  } cases[] = {
      {"CALL_Jd across a page", true, kUpper | (kPageEnd + 2), CALL_Jd, 0x40, 0, kNoFault,
       kUpper | (kPageEnd - 2), 0x140},
      {"CALL_Jw wraps below 0", false, kUpper | 0x0000, CALL_Jw, 0x40, 0, kNoFault, kUpper | 0xfffe,
       0x140},
      {"RETnear32 across a page", true, kPageEnd - 2, RETnear32, 0, 0x0800, kNoFault, kPageEnd + 2,
       0x800},
      {"RETnear16 wraps past FFFF", false, kUpper | 0xfffe, RETnear16, 0, 0x0800, kNoFault, kUpper,
       0x800},
      {"RETnear32 past the CS limit", true, kDataBase + 0x600, RETnear32, 0, 0x2000, kGP,
       kDataBase + 0x600 - kFrame, 0},
      {"RETnear16 past the CS limit", false, 0x0600, RETnear16, 0, 0x2000, kGP, 0x0600 - kFrame, 0},
      {"CALL_EdR across a page", true, kPageEnd + 2, CALL_EdR, 0, 0, kNoFault, kPageEnd - 2, 0x140},
      {"RETnear16_Iw wraps past FFFF", false, kUpper | 0xfffc, RETnear16_Iw, 4, 0x0800, kNoFault,
       kUpper | 0x0002, 0x800},
      {"RETnear32_Iw", true, kDataBase + 0x600, RETnear32_Iw, 8, 0x0800, kNoFault,
       kDataBase + 0x60c, 0x800},
      {"RETnear32_Iw past the CS limit", true, kDataBase + 0x600, RETnear32_Iw, 8, 0x2000, kGP,
       kDataBase + 0x600 - kFrame, 0},
  };
  for (auto &c : cases)
    for (QxExecutePtr_t fn : forms(c.fn)) {
      start(c.rsp, c.ss32);
      qx_cpu.sregs[QX_SEG_REG_CS].cache.u.segment.limit_scaled = 0x0fff;
      u64 slot = c.ss32 ? (u32)c.rsp : (u16)c.rsp;
      put<u32>(slot, c.ret_target);
      qx_cpu.reg_file[0] = 0x140;  // CALL_EdR's target
      ASSERT_EQ(run(fn, insn(c.imm)), c.want_fault) << c.name;
      EXPECT_EQ(qx_cpu.reg_file[kRSP], c.want_rsp) << c.name;
      if (c.want_rip) {
        EXPECT_EQ(qx_cpu.RIP(), c.want_rip) << c.name;
      }
      if (c.fn == CALL_Jd || c.fn == CALL_EdR) {
        EXPECT_EQ(at<u32>(kPageEnd - 2), 0x100u) << c.name;
      } else if (c.fn == CALL_Jw) {
        EXPECT_EQ(at<u16>(0xfffe), 0x100u) << c.name;
      }
    }
}

}  // namespace
