// x87 constant loads: FLD1, FLDL2T, FLDL2E, FLDPI, FLDLG2, FLDLN2, FLDZ.
//
// The table holds each constant rounded to nearest at 64 bits; the loads step the last bit so
// that the pushed value is the constant rounded in the direction of the rounding control. No
// precision exception is raised.

#include "cpu/fpu/fpu_const.h"

const floatx80 Const_Z = {0x0000000000000000ull, 0x0000};
const floatx80 Const_1 = {0x8000000000000000ull, 0x3FFF};
const floatx80 Const_L2T = {0xD49A784BCD1B8AFEull, 0x4000};  // log2(10), rounded down
const floatx80 Const_L2E = {0xB8AA3B295C17F0BCull, 0x3FFF};  // log2(e), rounded up
const floatx80 Const_PI = {0xC90FDAA22168C235ull, 0x4000};   // pi, rounded up
const floatx80 Const_LG2 = {0x9A209A84FBCFF799ull, 0x3FFD};  // log10(2), rounded up
const floatx80 Const_LN2 = {0xB17217F7D1CF79ACull, 0x3FFE};  // ln(2), rounded up

namespace {

// adjust: +1 in round-up for a table value rounded down, -1 in round-down and round-toward-zero
// for one rounded up.
void load_constant(qxInstruction_c *i, floatx80 value, int adjust) {
  prepareFPU(i, 1);
  FPU_update_last_instruction(i);
  FPU_clear_C1();
  if (!FPU_is_empty(-1)) {
    FPU_stack_overflow();
    return;
  }
  const unsigned rc = (qx_cpu.the_i387.cwd & FPU_CW_RC) >> 10;
  if (adjust > 0 && rc == float_round_up) value.fraction++;
  if (adjust < 0 && (rc & 1)) value.fraction--;
  FPU_push_regi(value);
}

}  // namespace

void FLD1(qxInstruction_c *i) {
  load_constant(i, Const_1, 0);
}
void FLDL2T(qxInstruction_c *i) {
  load_constant(i, Const_L2T, 1);
}
void FLDL2E(qxInstruction_c *i) {
  load_constant(i, Const_L2E, -1);
}
void FLDPI(qxInstruction_c *i) {
  load_constant(i, Const_PI, -1);
}
void FLDLG2(qxInstruction_c *i) {
  load_constant(i, Const_LG2, -1);
}
void FLDLN2(qxInstruction_c *i) {
  load_constant(i, Const_LN2, -1);
}
void FLDZ(qxInstruction_c *i) {
  load_constant(i, Const_Z, 0);
}
