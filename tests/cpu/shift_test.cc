// Shifts, rotates, multiplies, divides and decimal adjust: the results and flags this processor
// gives where the architecture leaves them open, checked by calling the handlers directly.

#include <gtest/gtest.h>

#include "cpu/cpu.h"
#include "cpu/instr.h"

namespace {

// These are the EFLAGS bit positions; together they make 0x8d5, the mask that arith() keeps.
constexpr u32 CF = 0x1, PF = 0x4, AF = 0x10, ZF = 0x40, SF = 0x80, OF = 0x800;

// Builds the decoded form of a register-to-register instruction by hand, so a handler can run
// without any fetch or decode. The register numbers index reg_file, and the mode bits stand for
// 32-bit operand and address size.
qxInstruction_c reg_insn(unsigned rm, unsigned reg = 0, u32 imm = 0, u8 opcode = 0xc0) {
  qxInstruction_c i{};
  i.rm_field = (u8)rm;
  i.reg_field = (u8)reg;
  i.imm_value = imm;
  i.opcode_byte = opcode;
  i.mode_bits = QX_MB_REG | QX_MB_OS32 | QX_MB_AS32;
  return i;
}

// Bit 1 of EFLAGS always reads as one. Clearing lazy_mask makes the stored bits count, not flags
// still pending from the previous handler.
void flags(u32 f) {
  qx_cpu.EFLAGS = 0x2 | f;
  qx_cpu.lazy_mask = 0;
}
// Handlers may leave flags pending, so they are worked out first and then cut down to the six
// arithmetic ones.
u32 arith() {
  return qx_cpu.force_flags() & 0x8d5;
}

struct ShiftCase {
  const char *name;
  void (*fn)(qxInstruction_c *);
  u64 rax, rbx;
  unsigned count;
  u32 flags_in;
  u64 want_rax;
  u32 want_flags;  // CF, PF, AF, ZF, SF, OF
};

// Counts are masked to 5 bits before use: ROL AL,32 becomes a count of 0 and keeps the flags,
// while ROL AL,8 also leaves 0x81 but copies bit 0 into CF. RCL AL,9 turns a full circle through 8
// bits plus CF, so nothing changes.
TEST(ShiftRotate, FixedResultsAndFlags) {
  const ShiftCase cases[] = {
      // A zero count in a 32-bit register clears bits 63..32 and keeps every flag.
      {"shl eax,0", SHL_EdR, 0xffffffff00000012ull, 0, 32, CF | ZF, 0x12, CF | ZF},
      {"shl ax,0", SHL_EwR, 0xffffffff00000012ull, 0, 32, CF, 0xffffffff00000012ull, CF},
      {"shl al,9", SHL_EbR, 0x81, 0, 9, CF | OF, 0x00, ZF | PF},
      {"shl al,8", SHL_EbR, 0x81, 0, 8, 0, 0x00, CF | ZF | PF | OF},
      {"shr al,8", SHR_EbR, 0x81, 0, 8, 0, 0x00, CF | ZF | PF},
      {"sar al,20", SAR_EbR, 0x80, 0, 20, 0, 0xff, CF | SF | PF},
      {"shl eax,2 of", SHL_EdR, 0x40000000, 0, 2, 0, 0x0, CF | ZF | PF | OF},
      {"shr eax,3 of", SHR_EdR, 0xc0000000, 0, 3, 0, 0x18000000, PF},
      {"rcl al,9", RCL_EbR, 0x55, 0, 9, CF | ZF, 0x55, CF | ZF},
      {"rcr ax,17", RCR_EwR, 0x1234, 0, 17, SF, 0x1234, SF},
      {"rcl al,10", RCL_EbR, 0x80, 0, 10, 0, 0x00, CF | OF},
      {"rol al,8", ROL_EbR, 0x81, 0, 8, ZF | PF, 0x81, CF | ZF | PF},
      {"rol al,32", ROL_EbR, 0x81, 0, 32, 0, 0x81, 0},
      {"ror eax,2 of", ROR_EdR, 0x3, 0, 2, SF, 0xc0000000, CF | SF},
  };
  for (const ShiftCase &c : cases) {
    qx_cpu.reg_file[0] = c.rax;
    // The count goes both into CL and into the immediate, so a handler finds it in either place.
    qx_cpu.reg_file[1] = c.count;
    flags(c.flags_in);
    qxInstruction_c i = reg_insn(0, 0, c.count, 0xc0);
    c.fn(&i);
    EXPECT_EQ(qx_cpu.reg_file[0], c.want_rax) << c.name;
    EXPECT_EQ(arith(), c.want_flags) << c.name;
  }
}

// CF is the only set bit, so its landing place shows the rotate through 65 bits. RCR by 2 puts it
// in bit 63, then 62. RCL by 40 ends at bit 39; a count masked to 5 bits would be 8 and end at bit
// 7.
TEST(ShiftRotate, RotateOfWideRegistersPlacesTheCarry) {
  qx_cpu.reg_file[0] = 0;
  flags(CF);
  qxInstruction_c i = reg_insn(0, 0, 2);
  RCR_EqR(&i);
  EXPECT_EQ(qx_cpu.reg_file[0], 1ull << 62);
  qx_cpu.reg_file[0] = 0;
  flags(CF);
  i = reg_insn(0, 0, 40);
  RCL_EqR(&i);
  EXPECT_EQ(qx_cpu.reg_file[0], 1ull << 39);
}

TEST(ShiftRotate, DoubleShiftsOfWordsBeyondSixteen) {
  qx_cpu.reg_file[0] = 0xffff00000000abcdull;  // AX = 0xabcd
  qx_cpu.reg_file[3] = 0x1234;                 // BX
  flags(0);
  qxInstruction_c i = reg_insn(0, 3, 20, 0xa4);
  SHLD_EwGwR(&i);
  // With a count of 20, four bits of AX come in again behind BX: 0x2340 | 0xa = 0x234a. The upper
  // 48 bits of RAX must stay.
  EXPECT_EQ(qx_cpu.reg_file[0], 0xffff000000000000ull | (u16)((0x1234 << 4) | (0xabcd >> 12)));
  EXPECT_EQ(qx_cpu.EFLAGS & CF, (0x1234u >> 12) & 1);
  qx_cpu.reg_file[0] = 0xabcd;
  flags(CF);
  i = reg_insn(0, 3, 20, 0xac);
  SHRD_EwGwR(&i);
  // The mirror case gives 0x0123 | 0xd000 = 0xd123. The last bit shifted out is bit 3 of 0x1234,
  // which is 0, so the CF set beforehand must be cleared.
  EXPECT_EQ(qx_cpu.reg_file[0], (u16)((0x1234 >> 4) | (0xabcd << 12)));
  EXPECT_EQ(arith() & (CF | AF), 0u);
}

// ZF, SF and PF follow the low half of the product: 16 * 16 = 0x100 has AL = 0 and so sets ZF,
// with CF and OF because AH is in use.
TEST(MultiplyDivide, FlagsOfProducts) {
  qx_cpu.reg_file[0] = 16;
  qx_cpu.reg_file[1] = 16;
  flags(0);
  qxInstruction_c i = reg_insn(1);
  MUL_ALEbR(&i);
  EXPECT_EQ(qx_cpu.reg_file[0] & 0xffff, 0x100u);
  EXPECT_EQ(arith(), CF | OF | ZF | PF);
  qx_cpu.reg_file[0] = 15;
  qx_cpu.reg_file[1] = 17;
  MUL_ALEbR(&i);
  EXPECT_EQ(qx_cpu.reg_file[0] & 0xffff, 0xffu);
  EXPECT_EQ(arith(), SF | PF);
  // -2^63 * -1: the product does not fit the low half.
  qx_cpu.reg_file[0] = 0x8000000000000000ull;
  qx_cpu.reg_file[1] = ~0ull;
  IMUL_RAXEqR(&i);
  EXPECT_EQ(qx_cpu.reg_file[0], 0x8000000000000000ull);
  EXPECT_EQ(qx_cpu.reg_file[2], 0u);
  // The product 2^63 has a zero high half, but bit 63 of the low half is set, so it does not fit
  // as a signed value.
  EXPECT_EQ(arith() & (CF | OF), CF | OF);
}

TEST(MultiplyDivide, WideDivisionAndSignedRemainders) {
  qxInstruction_c i = reg_insn(1);
  qx_cpu.reg_file[2] = 0;
  qx_cpu.reg_file[0] = 5;
  qx_cpu.reg_file[1] = 7;
  DIV_RAXEqR(&i);
  EXPECT_EQ(qx_cpu.reg_file[0], 0u);
  EXPECT_EQ(qx_cpu.reg_file[2], 5u);
  // The high half must stay below the divisor or the quotient overflows. Dividing by 0x1000 drops
  // the last three hex digits, 0x123, which become the remainder.
  qx_cpu.reg_file[2] = 0x123;
  qx_cpu.reg_file[0] = 0x456789abcdef0123ull;
  qx_cpu.reg_file[1] = 0x1000;
  DIV_RAXEqR(&i);
  EXPECT_EQ(qx_cpu.reg_file[0], 0x123456789abcdef0ull);
  EXPECT_EQ(qx_cpu.reg_file[2], 0x123u);
  // Signed division truncates toward zero and the remainder takes the dividend's sign: -7 / 2
  // gives -3 and -1, 7 / -2 gives -3 and 1.
  qx_cpu.reg_file[0] = (u64)-7;
  qx_cpu.reg_file[2] = ~0ull;
  qx_cpu.reg_file[1] = 2;
  IDIV_RAXEqR(&i);
  EXPECT_EQ((s64)qx_cpu.reg_file[0], -3);
  EXPECT_EQ((s64)qx_cpu.reg_file[2], -1);
  qx_cpu.reg_file[0] = 7;
  qx_cpu.reg_file[2] = 0;
  qx_cpu.reg_file[1] = (u64)-2;
  IDIV_RAXEqR(&i);
  EXPECT_EQ((s64)qx_cpu.reg_file[0], -3);
  EXPECT_EQ((s64)qx_cpu.reg_file[2], 1);
}

struct BcdCase {
  const char *name;
  void (*fn)(qxInstruction_c *);
  u16 ax;
  u32 flags_in;
  u8 imm;
  u16 want_ax;
  u32 want_flags;
};

// DAA on 0xfa adds 6, which wraps AL to 0x00, then 0x60 for the high digit. AAD computes 0x0f * 10
// + 0xff = 0x195 and keeps 0x95.
TEST(DecimalAdjust, ResultsAndEveryFlag) {
  const BcdCase cases[] = {
      {"aaa fa", AAA, 0x00fa, 0, 0, 0x0200, CF | AF | ZF | PF},
      {"aaa 05", AAA, 0x0005, SF | OF, 0, 0x0005, PF},
      {"aad", AAD, 0x0fff, CF | OF | AF, 10, 0x0095, SF | PF},
      {"aam 16", AAM, 0x00a7, 0, 16, 0x0a07, 0},
      {"daa 9a", DAA, 0x009a, 0, 0, 0x0000, CF | AF | ZF | PF},
      {"daa fa", DAA, 0x00fa, 0, 0, 0x0060, CF | AF | PF},
      {"das 03", DAS, 0x0003, AF, 0, 0x00fd, CF | AF | SF},
  };
  for (const BcdCase &c : cases) {
    // The 0x5555 pattern above AX shows whether a handler writes past the 16 bits it owns.
    qx_cpu.reg_file[0] = 0x5555555555550000ull | c.ax;
    flags(c.flags_in);
    qxInstruction_c i = reg_insn(0, 0, c.imm);
    c.fn(&i);
    EXPECT_EQ(qx_cpu.reg_file[0], 0x5555555555550000ull | c.want_ax) << c.name;
    EXPECT_EQ(arith(), c.want_flags) << c.name;
  }
  // AAA, AAS, DAA and DAS leave nothing lazy.
  qx_cpu.reg_file[0] = 0x35;
  flags(0);
  qxInstruction_c i = reg_insn(0);
  DAS(&i);
  EXPECT_EQ(qx_cpu.lazy_mask, 0u);
}

}  // namespace
