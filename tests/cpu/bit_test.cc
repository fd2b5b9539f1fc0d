// Bit operations, logic, multiplies, moves and segment loads: the flag values this processor
// gives where the architecture leaves them undefined, and the register and fault rules of the
// moves. Handlers are called with hand-built instruction records in 32-bit protected mode.

#include <gtest/gtest.h>

#include "cpu/integer/integer.h"
#include "tests/cpu/native_emu.h"

using namespace native;

namespace {

qxInstruction_c insn(unsigned reg, unsigned rm, u32 imm = 0) {
  qxInstruction_c i{};
  i.reg_field = (u8)reg;
  i.rm_field = (u8)rm;
  i.imm_value = imm;
  i.mode_bits = QX_MB_REG | QX_MB_OS32 | QX_MB_AS32;
  return i;
}

void start() {
  Case c;
  c.insn = {0x90};
  memset(&c.in, 0, sizeof(c.in));
  c.in.gpr[RSP] = kDataBase + 0x1000;
  c.in.rflags = 0x202;
  emu_load32(c);
  qx_cpu.insn_start_rip = kInsnAddress;
  qx_cpu.RIP() = kInsnAddress + 1;
}

int run(void (*fn)(qxInstruction_c *), qxInstruction_c i) {
  return emu_call(fn, &i);
}

u32 arith() {
  return qx_cpu.force_flags() & 0x8d5;
}

// Leaves the flags lazily describing 0x7f + 1 (OF, SF, AF set; CF, ZF clear; PF from 0x80).
void lazy_add_overflow() {
  qx_cpu.reg_file[0] = 0x7f;
  run(ADD_ALIb, insn(0, 0, 1));
}

TEST(BitOps, BitTestChangesOnlyCarry) {
  start();
  lazy_add_overflow();
  u32 before = arith();
  qx_cpu.reg_file[1] = 3;
  qx_cpu.reg_file[2] = 0x8;
  run(BTS_EdGdR, insn(1, 2));
  EXPECT_EQ(arith(), before | QX_EFLAGS_CF);
  qx_cpu.reg_file[2] = 0xffffffff00000000ull;
  run(BT_EdGdR, insn(1, 2));
  EXPECT_EQ(qx_cpu.reg_file[2], 0xffffffff00000000ull);  // BT writes nothing
  run(BTS_EdGdR, insn(1, 2));
  EXPECT_EQ(qx_cpu.reg_file[2], 0x8u);  // BTS writes zero-extended
}

TEST(BitOps, BitStringReachesBeyondTheOperand) {
  start();
  guest_write(kDataBase + 0x100 - 4, "\x00\x00\x00\x80", 4);
  guest_write(kDataBase + 0x104, "\x01\x00\x00\x00", 4);
  qxInstruction_c i = insn(1, QX_TMP_REG);
  i.mode_bits = QX_MB_OS32 | QX_MB_AS32;
  i.seg_index = QX_SEG_REG_DS;
  i.ea_fn = [](qxInstruction_c *) -> u64 { return kDataBase + 0x100; };
  qx_cpu.reg_file[1] = (u64)-1;
  run(BT_EdGdM, i);
  EXPECT_TRUE(qx_cpu.EFLAGS & QX_EFLAGS_CF);
  qx_cpu.reg_file[1] = 32;
  run(BT_EdGdM, i);
  EXPECT_TRUE(qx_cpu.EFLAGS & QX_EFLAGS_CF);
  qx_cpu.reg_file[1] = 33;
  run(BT_EdGdM, i);
  EXPECT_FALSE(qx_cpu.EFLAGS & QX_EFLAGS_CF);
  // 16-bit addressing wraps the displaced address at 64 KB: EA 2, offset -17 reads 0xFFFE.
  guest_write(0xfffe, "\x00\x80", 2);
  i.mode_bits = 0;
  i.ea_fn = [](qxInstruction_c *) -> u64 { return 2; };
  qx_cpu.reg_file[1] = (u16)-17;
  run(BT_EwGwM, i);
  EXPECT_TRUE(qx_cpu.EFLAGS & QX_EFLAGS_CF);
}

TEST(BitOps, ScansAndCounts) {
  start();
  lazy_add_overflow();
  qx_cpu.EFLAGS |= QX_EFLAGS_CF;
  qx_cpu.lazy_mask &= ~QX_EFLAGS_CF;
  qx_cpu.reg_file[1] = 0xdeadbeef12345678ull;
  qx_cpu.reg_file[2] = 0;
  run(BSF_GdEdR, insn(1, 2));
  EXPECT_EQ(qx_cpu.reg_file[1], 0xdeadbeef12345678ull);  // untouched, upper half too
  EXPECT_EQ(arith(), QX_EFLAGS_ZF | QX_EFLAGS_CF | QX_EFLAGS_OF | QX_EFLAGS_SF | QX_EFLAGS_AF);
  qx_cpu.reg_file[2] = 0x8000;
  run(BSR_GwEwR, insn(1, 2));
  EXPECT_EQ(qx_cpu.reg_file[1] & 0xffff, 15u);
  EXPECT_EQ(arith(), QX_EFLAGS_PF);  // parity of 15 (four bits), CF = OF = SF = AF = 0
  qx_cpu.reg_file[2] = 1;
  run(BSR_GdEdR, insn(1, 2));
  EXPECT_EQ(qx_cpu.reg_file[1], 0u);
  EXPECT_EQ(arith(), QX_EFLAGS_PF);
  qx_cpu.reg_file[2] = 0;
  run(POPCNT_GqEqR, insn(1, 2));
  EXPECT_EQ(qx_cpu.reg_file[1], 0u);
  EXPECT_EQ(arith(), QX_EFLAGS_ZF);
  qx_cpu.reg_file[2] = ~0ull;
  run(POPCNT_GqEqR, insn(1, 2));
  EXPECT_EQ(qx_cpu.reg_file[1], 64u);
  EXPECT_EQ(arith(), 0u);
}

TEST(BitOps, LogicAndMultiplyFlagsThatTheArchitectureLeavesOpen) {
  start();
  qx_cpu.reg_file[0] = 0x0f;
  run(AND_ALIb, insn(0, 0, 0x1f));
  EXPECT_EQ(arith() & QX_EFLAGS_AF, 0u);
  // Multiplies: SF, ZF and PF from the low half, AF 0.
  qx_cpu.reg_file[0] = 0x80000000;
  qx_cpu.reg_file[1] = 2;
  run(MUL_EAXEdR, insn(0, 1));
  EXPECT_EQ(arith(), QX_EFLAGS_CF | QX_EFLAGS_OF | QX_EFLAGS_ZF | QX_EFLAGS_PF);
  qx_cpu.reg_file[0] = (u64)-1;
  qx_cpu.reg_file[1] = 1;
  run(IMUL_AXEwR, insn(0, 1));
  EXPECT_EQ(qx_cpu.reg_file[2] & 0xffff, 0xffffu);
  EXPECT_EQ(arith(), QX_EFLAGS_SF | QX_EFLAGS_PF);
}

TEST(BitOps, ByteSwapAndConditions) {
  start();
  qx_cpu.reg_file[3] = 0x1122334455667788ull;
  run(BSWAP_RX, insn(0, 3));
  EXPECT_EQ(qx_cpu.reg_file[3], 0x1122334455660000ull);
  qx_cpu.reg_file[3] = 0x1122334455667788ull;
  run(BSWAP_ERX, insn(0, 3));
  EXPECT_EQ(qx_cpu.reg_file[3], 0x88776655u);
  // SETL with SF = OF = 1 stores 0; SETcc into register 4 writes AH, or SPL with REX.
  qx_cpu.EFLAGS |= QX_EFLAGS_SF | QX_EFLAGS_OF;
  qx_cpu.lazy_mask = 0;
  qx_cpu.reg_file[0] = 0xffff;
  run(SETL_EbR, insn(0, 4));
  EXPECT_EQ(qx_cpu.reg_file[0], 0x00ffu);
  qxInstruction_c rex = insn(0, 4);
  rex.mode_bits |= QX_MB_REX;
  qx_cpu.reg_file[4] = 0xff00;
  run(SETNL_EbR, rex);
  EXPECT_EQ(qx_cpu.reg_file[4], 0xff01u);
}

TEST(Moves, ExchangesAndConditionalMoves) {
  start();
  qx_cpu.reg_file[0] = 0xffffffff00000001ull;
  run(XCHG_ERXEAX, insn(0, 0));  // 90h with a 32-bit operand: a true no-operation
  EXPECT_EQ(qx_cpu.reg_file[0], 0xffffffff00000001ull);
  run(XCHG_EdGdR, insn(0, 0));  // 87 C0 clears the upper half
  EXPECT_EQ(qx_cpu.reg_file[0], 1u);
  qx_cpu.reg_file[0] = 0xffffffff00000001ull;
  qx_cpu.EFLAGS &= ~QX_EFLAGS_ZF;
  qx_cpu.lazy_mask = 0;
  run(CMOVZ_GdEdR, insn(0, 1));  // false, but the 32-bit form still clears bits 63..32
  EXPECT_EQ(qx_cpu.reg_file[0], 1u);
  qx_cpu.reg_file[0] = 0xffffffff00000001ull;
  run(CMOVZ_GqEqR, insn(0, 1));
  EXPECT_EQ(qx_cpu.reg_file[0], 0xffffffff00000001ull);
}

TEST(SegmentLoads, SegmentRegisterMoves) {
  start();
  // MOV from a segment register into a 32-bit register clears the upper bits.
  qx_cpu.reg_file[1] = ~0ull;
  run(MOV_EwSwR, insn(QX_SEG_REG_DS, 1));
  EXPECT_EQ(qx_cpu.reg_file[1], (u64)kData);
  EXPECT_EQ(run(MOV_EwSwR, insn(6, 1)), 6);
  EXPECT_EQ(run(MOV_SwEw, insn(QX_SEG_REG_CS, 1)), 6);
  // MOV SS inhibits interrupts and debug traps for one instruction.
  qx_cpu.inhibit_mask = 0;
  qx_cpu.reg_file[1] = kData;
  ASSERT_EQ(run(MOV_SwEw, insn(QX_SEG_REG_SS, 1)), -1);
  EXPECT_EQ(qx_cpu.inhibit_mask & 3, 3u);
  EXPECT_NE(qx_cpu.async_event, 0u);
  // A far pointer with 16-bit addressing wraps the selector's address at 64 KB.
  guest_write(0xfffe, "\x34\x12", 2);
  guest_write(0x0000, "\x10\x00", 2);
  qxInstruction_c les = insn(2, QX_TMP_REG);
  les.mode_bits = 0;
  les.seg_index = QX_SEG_REG_DS;
  les.ea_fn = [](qxInstruction_c *) -> u64 { return 0xfffe; };
  ASSERT_EQ(run(LES_GwMp, les), -1);
  EXPECT_EQ(qx_cpu.reg_file[2] & 0xffff, 0x1234u);
  EXPECT_EQ(qx_cpu.sregs[QX_SEG_REG_ES].selector.value, 0x10u);
}

}  // namespace
