// x87 instruction rules that a user-mode comparison with the host cannot reach or does not pin
// down: the stack discipline of the pushing transcendental instructions, out-of-range arguments,
// forced 80-bit precision, the condition bits of FPREM, what a faulting store leaves, and the
// device-not-available check of the arithmetic forms.

#include <gtest/gtest.h>

#include "tests/cpu/fpu/x87_fixture.h"

using namespace x87test;

namespace {

const qx_fpu_reg_t kTwoTo63 = {0x8000000000000000ull, 0x403E};
const qx_fpu_reg_t kQNaN = {0xC000000000000123ull, 0x7FFF};

TEST(X87Insn, TangentPushesOneOrTheNaN) {
  start();
  push(reg(0x3FFE, 0x8000000000000000ull));  // 0.5
  ASSERT_EQ(exec({0xD9, 0xF2}), -1);
  EXPECT_EQ(qx_cpu.the_i387.tos, 6);
  EXPECT_TRUE(same(st(0), kOne));
  EXPECT_EQ(st(1).exp, 0x3FFE);  // tan(0.5) = 0.546...
  EXPECT_EQ(sw() & (FPU_SW_C2 | FPU_SW_Precision), FPU_SW_Precision);

  start();
  push(kQNaN);
  ASSERT_EQ(exec({0xD9, 0xF2}), -1);
  EXPECT_TRUE(same(st(0), kQNaN));
  EXPECT_TRUE(same(st(1), kQNaN));
}

TEST(X87Insn, OutOfRangeArgumentSetsC2AndChangesNothing) {
  for (u8 modrm : {0xF2, 0xFB, 0xFE, 0xFF}) {  // FPTAN, FSINCOS, FSIN, FCOS
    start();
    push(kTwoTo63);
    ASSERT_EQ(exec({0xD9, modrm}), -1);
    EXPECT_EQ(qx_cpu.the_i387.tos, 7) << std::hex << (int)modrm;
    EXPECT_TRUE(same(st(0), kTwoTo63));
    EXPECT_EQ(qx_cpu.the_i387.swd, FPU_SW_C2);  // no exception flag
  }
}

TEST(X87Insn, PushingFormsOnAFullStack) {
  start();
  for (int k = 0; k < 8; k++) push(kOne);
  ASSERT_EQ(exec({0xD9, 0xF2}), -1);  // FPTAN, IE masked
  EXPECT_EQ(sw() & 0x0241, 0x0241);   // IE, SF, C1
  EXPECT_TRUE(same(st(0), kDefaultNaN));
  EXPECT_TRUE(same(st(1), kDefaultNaN));
  // FSINCOS of an empty ST(0): underflow, tested first.
  start();
  ASSERT_EQ(exec({0xD9, 0xFB}), -1);
  EXPECT_EQ(sw() & 0x0241, 0x0041);
  EXPECT_EQ(qx_cpu.the_i387.tos, 7);
  // FSINCOS of +0: cosine on top.
  start();
  push(reg(0, 0));
  ASSERT_EQ(exec({0xD9, 0xFB}), -1);
  EXPECT_TRUE(same(st(0), kOne));
  EXPECT_TRUE(same(st(1), reg(0, 0)));
}

TEST(X87Insn, TranscendentalsIgnorePrecisionControl) {
  qx_fpu_reg_t results[2];
  for (int n = 0; n < 2; n++) {
    start();
    qx_cpu.the_i387.cwd = n ? 0x037F : 0x007F;  // extended, then single precision
    push(reg(0x3FFF, 0x9999999999999999ull));
    ASSERT_EQ(exec({0xD9, 0xFE}), -1);  // FSIN
    results[n] = st(0);
  }
  EXPECT_TRUE(same(results[0], results[1]));
  EXPECT_NE(results[0].fraction & 0xFFFFFFFFFFull, 0u);
}

TEST(X87Insn, PartialRemainderConditionBits) {
  start();
  push(reg(0x4000, 0x8000000000000000ull));  // 2
  push(reg(0x4001, 0xE000000000000000ull));  // 7
  ASSERT_EQ(exec({0xD9, 0xF8}), -1);         // FPREM: 1, quotient 3
  EXPECT_TRUE(same(st(0), kOne));
  EXPECT_EQ(qx_cpu.the_i387.swd & FPU_SW_CC, FPU_SW_C1 | FPU_SW_C3);
  start();
  push(reg(0x4000, 0x8000000000000000ull));
  push(reg(0x4001, 0xE000000000000000ull));
  ASSERT_EQ(exec({0xD9, 0xF5}), -1);  // FPREM1: -1, quotient 4
  EXPECT_TRUE(same(st(0), reg(0xBFFF, 0x8000000000000000ull)));
  EXPECT_EQ(qx_cpu.the_i387.swd & FPU_SW_CC, FPU_SW_C0);
  // Exponents 100 apart: partial (C2), repeated until complete.
  start();
  push(reg(0x4000, 0xC000000000000000ull));        // 3
  push(reg(0x3FFF + 100, 0x8000000000000000ull));  // 2^100
  int rounds = 0;
  do {
    ASSERT_EQ(exec({0xD9, 0xF8}), -1);
    rounds++;
  } while ((qx_cpu.the_i387.swd & FPU_SW_C2) && rounds < 10);
  EXPECT_EQ(rounds, 2);
  EXPECT_TRUE(same(st(0), kOne));  // 2^100 mod 3 = 1
  // A zero divisor: IE; masked, the default NaN and C0, C3 kept.
  start();
  qx_cpu.the_i387.swd = FPU_SW_C0 | FPU_SW_C3 | FPU_SW_C2;
  push(reg(0, 0));
  push(kOne);
  ASSERT_EQ(exec({0xD9, 0xF8}), -1);
  EXPECT_TRUE(same(st(0), kDefaultNaN));
  EXPECT_EQ(qx_cpu.the_i387.swd & (FPU_SW_CC | FPU_SW_Invalid),
            FPU_SW_C0 | FPU_SW_C3 | FPU_SW_Invalid);
}

TEST(X87Insn, UnmaskedZeroDivideOfFxtractPushesNothing) {
  start();
  qx_cpu.the_i387.cwd = 0x037B;
  push(reg(0, 0));
  ASSERT_EQ(exec({0xD9, 0xF4}), -1);
  EXPECT_EQ(qx_cpu.the_i387.tos, 7);
  EXPECT_TRUE(same(st(0), reg(0, 0)));
  EXPECT_EQ(qx_cpu.the_i387.swd & 0x8084, 0x8084);
}

TEST(X87Insn, TwoOperandFormsWithAnEmptyRegister) {
  start();
  push(kTwo);                         // ST(1) empty
  ASSERT_EQ(exec({0xD9, 0xF1}), -1);  // FYL2X
  EXPECT_EQ(qx_cpu.the_i387.tos, 0);
  EXPECT_TRUE(same(st(0), kDefaultNaN));
  EXPECT_EQ(sw() & 0x41, 0x41);
}

TEST(X87Insn, FaultingStoreLeavesStatusTagsAndTop) {
  start(true);  // paging: the read-only page
  push(reg(0x7FFF, 0xC000000000000000ull));
  const x87_state_t before = qx_cpu.the_i387;
  // FSTP m64 into the read-only page: #PF.
  std::vector<u8> b = {0xDD, 0x1C, 0x25};
  const u32 a = (u32)kRoPage;
  for (int k = 0; k < 4; k++) b.push_back((u8)(a >> (8 * k)));
  EXPECT_EQ(exec(b, true), QX_PF_EXCEPTION);
  EXPECT_EQ(qx_cpu.the_i387.swd, before.swd);
  EXPECT_EQ(qx_cpu.the_i387.twd, before.twd);
  EXPECT_EQ(qx_cpu.the_i387.tos, before.tos);
  EXPECT_EQ(qx_cpu.the_i387.fdp, kRoPage);  // the pointers are recorded before the write
}

TEST(X87Insn, IntegerStoreWithUnmaskedInvalidWritesAndPopsNothing) {
  start();
  qx_cpu.the_i387.cwd = 0x037E;
  push(reg(0x400E, 0x9C40000000000000ull));  // 40000
  const u16 marker = 0x1234;
  set_data(0, &marker, 2);
  ASSERT_EQ(exec(mem(0xDF, 3, 0)), -1);  // FISTP m16
  EXPECT_EQ(data_word(0), 0x1234);
  EXPECT_EQ(qx_cpu.the_i387.tos, 7);
  EXPECT_EQ(qx_cpu.the_i387.swd & 0x80BF, 0x8081);
  // Masked: the integer indefinite, IE the only flag.
  start();
  push(reg(0x400E, 0x9C40000000000000ull));
  ASSERT_EQ(exec(mem(0xDF, 2, 0)), -1);  // FIST m16
  EXPECT_EQ(data_word(0), 0x8000);
  EXPECT_EQ(qx_cpu.the_i387.swd & 0x3F, 0x01);
}

TEST(X87Insn, ArithmeticChecksDeviceAvailability) {
  start();
  push(kOne);
  push(kOne);
  qx_cpu.cr0 |= QX_CR0_EM;
  EXPECT_EQ(exec({0xDE, 0xC1}), QX_NM_EXCEPTION);  // FADDP
  EXPECT_EQ(qx_cpu.the_i387.tos, 6);
  EXPECT_EQ(qx_cpu.the_i387.foo, 0);
}

TEST(X87Insn, PendingExceptionReportedAsIrq13StillRunsTheLoad) {
  start();
  ScopedCountingPic scoped;
  CountingPic &pic = scoped.pic;
  qx_cpu.cr0 &= ~QX_CR0_NE;
  qx_cpu.the_i387.swd = 0x8081;
  ASSERT_EQ(exec({0xD9, 0xE8}), -1);  // FLD1
  ASSERT_EQ(exec({0xD9, 0xE8}), -1);
  EXPECT_EQ(pic.irq13, 2);
  EXPECT_EQ(qx_cpu.the_i387.tos, 6);
  EXPECT_TRUE(same(st(0), kOne));
}

TEST(X87Insn, ConditionalMoveReadsLazyFlags) {
  start();
  push(kTwo);
  push(kOne);
  qx_cpu.EFLAGS = 0x202;  // PF clear
  qx_cpu.lazy_mask = 0;
  const u16 c1 = qx_cpu.the_i387.swd |= FPU_SW_C1;
  ASSERT_EQ(exec({0xDB, 0xD9}), -1);  // FCMOVNU ST(0), ST(1)
  EXPECT_TRUE(same(st(0), kTwo));
  EXPECT_EQ(qx_cpu.the_i387.swd, c1);  // C1 is not cleared
  push(kOne);
  ASSERT_EQ(exec({0xDA, 0xC1}), -1);  // FCMOVB with CF clear: nothing
  EXPECT_TRUE(same(st(0), kOne));
}

}  // namespace
