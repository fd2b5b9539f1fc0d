// x87 stack and miscellaneous instructions: FXCH, FCHS, FABS, FDECSTP, FINCSTP, FFREE, FFREEP.

#include "cpu/fpu/i387.h"

namespace {

void start(qxInstruction_c *i) {
  prepareFPU(i, 1);
  FPU_update_last_instruction(i);
}

// FCHS and FABS: the sign bit of ST(0) flipped or cleared, whatever the class (a signalling NaN
// raises nothing).
void change_sign(qxInstruction_c *i, u16 flip, u16 keep) {
  start(i);
  if (FPU_is_empty(0)) {
    FPU_stack_underflow(0, 0);
    return;
  }
  FPU_clear_C1();
  floatx80 v = FPU_read_regi(0);
  v.exp = (u16)((v.exp ^ flip) & keep);
  FPU_save_regi(v, 0);
}

}  // namespace

void FXCH_STi(qxInstruction_c *i) {
  start(i);
  FPU_clear_C1();
  const int j = i->rm_field & 7;
  const bool empty0 = FPU_is_empty(0), emptyj = FPU_is_empty(j);
  floatx80 a = FPU_read_regi(0), b = FPU_read_regi(j);
  if (empty0 || emptyj) {
    if (FPU_exception(FPU_EX_Stack_Underflow, 0)) return;
    // Masked: an empty register takes part as the default NaN.
    if (empty0) a = floatx80_default_nan;
    if (emptyj) b = floatx80_default_nan;
  }
  FPU_save_regi(a, j);
  FPU_save_regi(b, 0);
}

void FCHS(qxInstruction_c *i) {
  change_sign(i, 0x8000, 0xFFFF);
}

void FABS(qxInstruction_c *i) {
  change_sign(i, 0, 0x7FFF);
}

void FDECSTP(qxInstruction_c *i) {
  start(i);
  FPU_clear_C1();
  FPU_push();
}

void FINCSTP(qxInstruction_c *i) {
  start(i);
  FPU_clear_C1();
  qx_cpu.the_i387.tos = (qx_cpu.the_i387.tos + 1) & 7;
}

void FFREE_STi(qxInstruction_c *i) {
  start(i);
  FPU_clear_C1();
  FPU_settagi(FPU_Tag_Empty, i->rm_field & 7);
}

void FFREEP_STi(qxInstruction_c *i) {
  start(i);
  FPU_clear_C1();
  FPU_settagi(FPU_Tag_Empty, i->rm_field & 7);
  FPU_pop();
}
