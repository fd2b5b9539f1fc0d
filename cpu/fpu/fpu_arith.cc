// x87 arithmetic: FADD, FMUL, FSUB, FSUBR, FDIV, FDIVR in their register, real and integer
// memory forms, FSQRT and FRNDINT, and the x87 NaN choice for real memory operands.
//
// Order of every instruction: entry check, operand read (a fault leaves the x87 state alone),
// last-instruction pointers, C1 cleared, empty checks, the operation, FPU_exception, the write
// (tag valid) and the pop.

#include "cpu/fpu/fpu_arith.h"

// ---------------------------------------------------------------------------------------------
// NaN choice between ST(0) (a) and a real memory operand (b), whatever the operation's order:
// the extended two-NaN rule applied to ST(0) and the widened operand, widened only when needed.

namespace {

template <typename F>
floatx80 choose_nan(floatx80 a, int aIsNaN, F b, int bIsNaN, bool aSignalling, bool bSignalling,
                    floatx80 (*widen)(F, float_status_t &), float_status_t &status) {
  if (aSignalling || bSignalling) float_raise(status, float_flag_invalid);
  a.fraction |= floatx80_quiet_bits;
  if (aIsNaN && !bIsNaN) return a;
  const floatx80 bw = widen(b, status);
  if (!aIsNaN) return bw;
  const bool larger_needed = aSignalling ? bSignalling : !bSignalling;
  if (!larger_needed) return aSignalling ? bw : a;
  if (a.fraction != bw.fraction) return a.fraction > bw.fraction ? a : bw;
  return a.exp < bw.exp ? a : bw;
}

template <typename F>
bool check_nan(floatx80 a, F b, bool bIsNaN, floatx80 &r,
               floatx80 (*handle)(floatx80, int, F, int, float_status_t &),
               float_status_t &status) {
  if (floatx80_is_unsupported(a)) {
    float_raise(status, float_flag_invalid);
    r = floatx80_default_nan;
    return true;
  }
  const int aIsNaN = floatx80_is_nan(a);
  if (!aIsNaN && !bIsNaN) return false;
  r = handle(a, aIsNaN, b, bIsNaN, status);
  return true;
}

}  // namespace

floatx80 FPU_handle_NaN(floatx80 a, int aIsNaN, float32 b, int bIsNaN, float_status_t &status) {
  return choose_nan<float32>(a, aIsNaN, b, bIsNaN, floatx80_is_signaling_nan(a),
                             float32_is_signaling_nan(b), float32_to_floatx80, status);
}

floatx80 FPU_handle_NaN(floatx80 a, int aIsNaN, float64 b, int bIsNaN, float_status_t &status) {
  return choose_nan<float64>(a, aIsNaN, b, bIsNaN, floatx80_is_signaling_nan(a),
                             float64_is_signaling_nan(b), float64_to_floatx80, status);
}

bool FPU_handle_NaN(floatx80 a, float32 b, floatx80 &r, float_status_t &status) {
  return check_nan<float32>(a, b, float32_is_nan(b), r, FPU_handle_NaN, status);
}

bool FPU_handle_NaN(floatx80 a, float64 b, floatx80 &r, float_status_t &status) {
  return check_nan<float64>(a, b, float64_is_nan(b), r, FPU_handle_NaN, status);
}

// ---------------------------------------------------------------------------------------------
// The family.

namespace {

typedef floatx80 (*fx_op)(floatx80, floatx80, float_status_t &);

const fx_op kAdd = floatx80_add;
const fx_op kSub = floatx80_sub;
const fx_op kMul = floatx80_mul;
const fx_op kDiv = floatx80_div;

void start(qxInstruction_c *i) {
  FPU_update_last_instruction(i);
  FPU_clear_C1();
}

// Writes the result unless an unmasked exception forbids it.
bool finish(const float_status_t &status, const floatx80 &result, int dst) {
  if (FPU_exception(status.exception_flags, 0)) return false;
  FPU_save_regi(result, dst);
  return true;
}

// ST(0) = op(ST(0), ST(j)), or op(ST(j), ST(0)) reversed.
void arith_st0_stj(qxInstruction_c *i, fx_op op, bool reverse) {
  prepareFPU(i, 1);
  start(i);
  const int j = i->rm_field & 7;
  if (FPU_is_empty(0) || FPU_is_empty(j)) {
    FPU_stack_underflow(0, 0);
    return;
  }
  float_status_t status = FPU_pre_exception_handling(qx_cpu.the_i387.cwd);
  const floatx80 a = FPU_read_regi(0), b = FPU_read_regi(j);
  finish(status, reverse ? op(b, a, status) : op(a, b, status), 0);
}

// ST(i) = op(ST(i), ST(0)), or op(ST(0), ST(i)) reversed; the DE forms pop.
void arith_sti_st0(qxInstruction_c *i, fx_op op, bool reverse) {
  prepareFPU(i, 1);
  start(i);
  const int dst = i->rm_field & 7;
  const int pop = (i->opcode_byte & 2) ? 1 : 0;
  if (FPU_is_empty(0) || FPU_is_empty(dst)) {
    FPU_stack_underflow(dst, pop);
    return;
  }
  float_status_t status = FPU_pre_exception_handling(qx_cpu.the_i387.cwd);
  const floatx80 a = FPU_read_regi(dst), b = FPU_read_regi(0);
  if (finish(status, reverse ? op(b, a, status) : op(a, b, status), dst) && pop) FPU_pop();
}

u64 operand_address(qxInstruction_c *i) {
  prepareFPU(i, 1);
  const u64 e = i->resolve();
  qx_cpu.operand_eaddr = e;
  return e;
}

// ST(0) against a real memory operand, with the NaN pre-check.
template <typename F>
void arith_real(qxInstruction_c *i, F m, fx_op op, bool reverse,
                floatx80 (*widen)(F, float_status_t &)) {
  start(i);
  if (FPU_is_empty(0)) {
    FPU_stack_underflow(0, 0);
    return;
  }
  float_status_t status = FPU_pre_exception_handling(qx_cpu.the_i387.cwd);
  const floatx80 a = FPU_read_regi(0);
  floatx80 result;
  if (!FPU_handle_NaN(a, m, result, status)) {
    const floatx80 b = widen(m, status);
    result = reverse ? op(b, a, status) : op(a, b, status);
  }
  finish(status, result, 0);
}

// ST(0) against an integer memory operand (exact conversion, no pre-check).
void arith_int(qxInstruction_c *i, s32 m, fx_op op, bool reverse) {
  start(i);
  if (FPU_is_empty(0)) {
    FPU_stack_underflow(0, 0);
    return;
  }
  float_status_t status = FPU_pre_exception_handling(qx_cpu.the_i387.cwd);
  const floatx80 a = FPU_read_regi(0), b = int32_to_floatx80(m);
  finish(status, reverse ? op(b, a, status) : op(a, b, status), 0);
}

void arith_m32(qxInstruction_c *i, fx_op op, bool reverse) {
  const u64 e = operand_address(i);
  const float32 m = qx_cpu.read_virtual_dword(i->seg_index, e);
  arith_real<float32>(i, m, op, reverse, float32_to_floatx80);
}

void arith_m64(qxInstruction_c *i, fx_op op, bool reverse) {
  const u64 e = operand_address(i);
  const float64 m = qx_cpu.read_virtual_qword(i->seg_index, e);
  arith_real<float64>(i, m, op, reverse, float64_to_floatx80);
}

void arith_i16(qxInstruction_c *i, fx_op op, bool reverse) {
  const u64 e = operand_address(i);
  const s16 m = (s16)qx_cpu.read_virtual_word(i->seg_index, e);
  arith_int(i, m, op, reverse);
}

void arith_i32(qxInstruction_c *i, fx_op op, bool reverse) {
  const u64 e = operand_address(i);
  const s32 m = (s32)qx_cpu.read_virtual_dword(i->seg_index, e);
  arith_int(i, m, op, reverse);
}

typedef floatx80 (*fx_unary)(floatx80, float_status_t &);

void arith_unary(qxInstruction_c *i, fx_unary op) {
  prepareFPU(i, 1);
  start(i);
  if (FPU_is_empty(0)) {
    FPU_stack_underflow(0, 0);
    return;
  }
  float_status_t status = FPU_pre_exception_handling(qx_cpu.the_i387.cwd);
  finish(status, op(FPU_read_regi(0), status), 0);
}

}  // namespace

void FADD_ST0_STj(qxInstruction_c *i) {
  arith_st0_stj(i, kAdd, false);
}
void FMUL_ST0_STj(qxInstruction_c *i) {
  arith_st0_stj(i, kMul, false);
}
void FSUB_ST0_STj(qxInstruction_c *i) {
  arith_st0_stj(i, kSub, false);
}
void FSUBR_ST0_STj(qxInstruction_c *i) {
  arith_st0_stj(i, kSub, true);
}
void FDIV_ST0_STj(qxInstruction_c *i) {
  arith_st0_stj(i, kDiv, false);
}
void FDIVR_ST0_STj(qxInstruction_c *i) {
  arith_st0_stj(i, kDiv, true);
}

void FADD_STi_ST0(qxInstruction_c *i) {
  arith_sti_st0(i, kAdd, false);
}
void FMUL_STi_ST0(qxInstruction_c *i) {
  arith_sti_st0(i, kMul, false);
}
void FSUBR_STi_ST0(qxInstruction_c *i) {
  arith_sti_st0(i, kSub, true);
}
void FSUB_STi_ST0(qxInstruction_c *i) {
  arith_sti_st0(i, kSub, false);
}
void FDIVR_STi_ST0(qxInstruction_c *i) {
  arith_sti_st0(i, kDiv, true);
}
void FDIV_STi_ST0(qxInstruction_c *i) {
  arith_sti_st0(i, kDiv, false);
}

void FADD_SINGLE_REAL(qxInstruction_c *i) {
  arith_m32(i, kAdd, false);
}
void FMUL_SINGLE_REAL(qxInstruction_c *i) {
  arith_m32(i, kMul, false);
}
void FSUB_SINGLE_REAL(qxInstruction_c *i) {
  arith_m32(i, kSub, false);
}
void FSUBR_SINGLE_REAL(qxInstruction_c *i) {
  arith_m32(i, kSub, true);
}
void FDIV_SINGLE_REAL(qxInstruction_c *i) {
  arith_m32(i, kDiv, false);
}
void FDIVR_SINGLE_REAL(qxInstruction_c *i) {
  arith_m32(i, kDiv, true);
}

void FADD_DOUBLE_REAL(qxInstruction_c *i) {
  arith_m64(i, kAdd, false);
}
void FMUL_DOUBLE_REAL(qxInstruction_c *i) {
  arith_m64(i, kMul, false);
}
void FSUB_DOUBLE_REAL(qxInstruction_c *i) {
  arith_m64(i, kSub, false);
}
void FSUBR_DOUBLE_REAL(qxInstruction_c *i) {
  arith_m64(i, kSub, true);
}
void FDIV_DOUBLE_REAL(qxInstruction_c *i) {
  arith_m64(i, kDiv, false);
}
void FDIVR_DOUBLE_REAL(qxInstruction_c *i) {
  arith_m64(i, kDiv, true);
}

void FIADD_WORD_INTEGER(qxInstruction_c *i) {
  arith_i16(i, kAdd, false);
}
void FIMUL_WORD_INTEGER(qxInstruction_c *i) {
  arith_i16(i, kMul, false);
}
void FISUB_WORD_INTEGER(qxInstruction_c *i) {
  arith_i16(i, kSub, false);
}
void FISUBR_WORD_INTEGER(qxInstruction_c *i) {
  arith_i16(i, kSub, true);
}
void FIDIV_WORD_INTEGER(qxInstruction_c *i) {
  arith_i16(i, kDiv, false);
}
void FIDIVR_WORD_INTEGER(qxInstruction_c *i) {
  arith_i16(i, kDiv, true);
}

void FIADD_DWORD_INTEGER(qxInstruction_c *i) {
  arith_i32(i, kAdd, false);
}
void FIMUL_DWORD_INTEGER(qxInstruction_c *i) {
  arith_i32(i, kMul, false);
}
void FISUB_DWORD_INTEGER(qxInstruction_c *i) {
  arith_i32(i, kSub, false);
}
void FISUBR_DWORD_INTEGER(qxInstruction_c *i) {
  arith_i32(i, kSub, true);
}
void FIDIV_DWORD_INTEGER(qxInstruction_c *i) {
  arith_i32(i, kDiv, false);
}
void FIDIVR_DWORD_INTEGER(qxInstruction_c *i) {
  arith_i32(i, kDiv, true);
}

void FSQRT(qxInstruction_c *i) {
  arith_unary(i, floatx80_sqrt);
}

void FRNDINT(qxInstruction_c *i) {
  arith_unary(i, floatx80_round_to_int);
}
