// x87 transcendental, remainder and exponent instructions: F2XM1, FYL2X, FYL2XP1, FPTAN, FPATAN,
// FSIN, FCOS, FSINCOS, FPREM, FPREM1, FXTRACT and FSCALE.
//
// The eight transcendental instructions always compute at 80-bit precision (precision control
// forced to 11); only the rounding mode and the masks come from the guest. An argument out of
// range (|x| >= 2^63) for the trigonometric ones sets C2 and changes nothing else.

#include "cpu/fpu/fpu_const.h"
#include "cpu/fpu/fpu_trans.h"

namespace {

void start(qxInstruction_c *i, u16 clear) {
  prepareFPU(i, 1);
  FPU_update_last_instruction(i);
  qx_cpu.the_i387.swd &= ~clear;
}

float_status_t status_80() {
  return FPU_pre_exception_handling(qx_cpu.the_i387.cwd | FPU_CW_PC);
}

float_status_t status_cw() {
  return FPU_pre_exception_handling(qx_cpu.the_i387.cwd);
}

void set_C2() {
  qx_cpu.the_i387.swd |= FPU_SW_C2;
}

// Stack checks of the instructions that push a second result: empty ST(0) (underflow, tested
// first) or full ST(7) (overflow). Masked, both positions receive the default NaN. True when the
// instruction ends here.
bool push_form_stack_fault() {
  unsigned fault;
  if (FPU_is_empty(0))
    fault = FPU_EX_Stack_Underflow;
  else if (!FPU_is_empty(-1))
    fault = FPU_EX_Stack_Overflow;
  else
    return false;
  FPU_exception(fault, 0);
  if (FPU_IM_masked()) {
    FPU_save_regi(floatx80_default_nan, 0);
    FPU_push_regi(floatx80_default_nan);
  }
  return true;
}

typedef floatx80 (*two_operand_kernel)(floatx80, floatx80, float_status_t &);

// FYL2X, FYL2XP1, FPATAN: x = ST(0), y = ST(1); the result replaces ST(1) and ST(0) is popped.
void two_operand_pop(qxInstruction_c *i, two_operand_kernel kernel) {
  start(i, FPU_SW_C1);
  if (FPU_is_empty(0) || FPU_is_empty(1)) {
    FPU_stack_underflow(1, 1);
    return;
  }
  float_status_t status = status_80();
  const floatx80 r = kernel(FPU_read_regi(0), FPU_read_regi(1), status);
  if (FPU_exception(status.exception_flags, 0)) return;
  FPU_pop();
  FPU_save_regi(r, 0);
}

typedef int (*trig_kernel)(floatx80 &, float_status_t &);

void trig_in_place(qxInstruction_c *i, trig_kernel kernel) {
  start(i, FPU_SW_C1 | FPU_SW_C2);
  if (FPU_is_empty(0)) {
    FPU_stack_underflow(0, 0);
    return;
  }
  float_status_t status = status_80();
  floatx80 y = FPU_read_regi(0);
  if (kernel(y, status) == -1) {
    set_C2();
    return;
  }
  if (FPU_exception(status.exception_flags, 0)) return;
  FPU_save_regi(y, 0);
}

typedef int (*remainder_fn)(floatx80, floatx80, floatx80 &, u64 &, float_status_t &);

void partial_remainder(qxInstruction_c *i, remainder_fn kernel) {
  start(i, FPU_SW_C1 | FPU_SW_C2);
  if (FPU_is_empty(0) || FPU_is_empty(1)) {
    FPU_stack_underflow(0, 0);
    return;
  }
  float_status_t status = status_cw();
  floatx80 r;
  u64 q;
  const int answer = kernel(FPU_read_regi(0), FPU_read_regi(1), r, q, status);
  if (FPU_exception(status.exception_flags, 0)) return;
  FPU_save_regi(r, 0);
  u16 &swd = qx_cpu.the_i387.swd;
  if (answer == 0) {
    swd &= ~(FPU_SW_C0 | FPU_SW_C3);
    if (q & 4) swd |= FPU_SW_C0;
    if (q & 2) swd |= FPU_SW_C3;
    if (q & 1) swd |= FPU_SW_C1;
  } else if (answer == 1) {
    swd = (u16)((swd & ~(FPU_SW_C0 | FPU_SW_C1 | FPU_SW_C3)) | FPU_SW_C2);
  }
  // -1 (special operands): C0 and C3 keep their values.
}

}  // namespace

void F2XM1(qxInstruction_c *i) {
  start(i, FPU_SW_C1);
  if (FPU_is_empty(0)) {
    FPU_stack_underflow(0, 0);
    return;
  }
  float_status_t status = status_80();
  const floatx80 r = f2xm1(FPU_read_regi(0), status);
  if (FPU_exception(status.exception_flags, 0)) return;
  FPU_save_regi(r, 0);
}

void FYL2X(qxInstruction_c *i) {
  two_operand_pop(i, fyl2x);
}

void FYL2XP1(qxInstruction_c *i) {
  two_operand_pop(i, fyl2xp1);
}

void FPATAN(qxInstruction_c *i) {
  two_operand_pop(i, fpatan);
}

void FSIN(qxInstruction_c *i) {
  trig_in_place(i, fsin);
}

void FCOS(qxInstruction_c *i) {
  trig_in_place(i, fcos);
}

void FPTAN(qxInstruction_c *i) {
  start(i, FPU_SW_C1 | FPU_SW_C2);
  if (push_form_stack_fault()) return;
  float_status_t status = status_80();
  floatx80 y = FPU_read_regi(0);
  if (ftan(y, status) == -1) {
    set_C2();  // the kernel's flags are dropped
    return;
  }
  if (FPU_exception(status.exception_flags, 0)) return;
  FPU_save_regi(y, 0);
  // A NaN tangent is pushed again in place of 1.0.
  FPU_push_regi(floatx80_is_nan(y) ? y : Const_1);
}

void FSINCOS(qxInstruction_c *i) {
  start(i, FPU_SW_C1 | FPU_SW_C2);
  if (push_form_stack_fault()) return;
  float_status_t status = status_80();
  floatx80 s, c;
  if (fsincos(FPU_read_regi(0), &s, &c, status) == -1) {
    set_C2();
    return;
  }
  if (FPU_exception(status.exception_flags, 0)) return;
  FPU_save_regi(s, 0);
  FPU_push_regi(c);
}

void FXTRACT(qxInstruction_c *i) {
  start(i, FPU_SW_C1);
  if (push_form_stack_fault()) return;
  float_status_t status = status_cw();
  floatx80 significand = FPU_read_regi(0);
  const floatx80 exponent = floatx80_extract(significand, status);
  if (FPU_exception(status.exception_flags, 0)) return;
  FPU_save_regi(exponent, 0);
  FPU_push_regi(significand);
}

void FPREM(qxInstruction_c *i) {
  partial_remainder(i, floatx80_remainder);
}

void FPREM1(qxInstruction_c *i) {
  partial_remainder(i, floatx80_ieee754_remainder);
}

void FSCALE(qxInstruction_c *i) {
  start(i, FPU_SW_C1);
  if (FPU_is_empty(0) || FPU_is_empty(1)) {
    FPU_stack_underflow(0, 0);
    return;
  }
  float_status_t status = status_cw();
  const floatx80 r = floatx80_scale(FPU_read_regi(0), FPU_read_regi(1), status);
  if (FPU_exception(status.exception_flags, 0)) return;
  FPU_save_regi(r, 0);
}
