// x87 loads and stores: FLD, FILD, FBLD, FST(P), FIST(P), FISTTP and FBSTP.
//
// Loads read their operand before anything in the x87 state changes, so a faulting read leaves
// even the last-instruction pointers alone. Narrowing stores protect the status word around their
// write: a faulting write leaves it as it was before the instruction.

#include "cpu/fpu/i387.h"

namespace {

// The packed-BCD indefinite: low 8 bytes 0xC000000000000000, upper word 0xFFFF.
constexpr u64 kBcdIndefiniteLo = 0xC000000000000000ull;
constexpr u16 kBcdIndefiniteHi = 0xFFFF;
constexpr u64 kBcdLimit = 1000000000000000000ull;  // 10^18

u64 mem_operand(qxInstruction_c *i) {
  const u64 e = i->resolve();
  qx_cpu.operand_eaddr = e;
  return e;
}
u64 next8(qxInstruction_c *i, u64 e) {
  return (e + 8) & qx_asize_mask[i->asize_index()];
}

// Steps shared by the loads after the operand read: pointers, C1, and the full-stack check.
// False when the instruction ends here.
bool load_prologue(qxInstruction_c *i) {
  FPU_update_last_instruction(i);
  FPU_clear_C1();
  if (!FPU_is_empty(-1)) {
    FPU_stack_overflow();
    return false;
  }
  return true;
}

// Start of a narrowing store: pointers recorded, C1 cleared. Returns the status word before the
// instruction for the protected write.
u16 store_prologue(qxInstruction_c *i) {
  FPU_update_last_instruction(i);
  const u16 before = qx_cpu.the_i387.swd;
  FPU_clear_C1();
  return before;
}

// Empty ST(0) on a store: IE and SF; true when the masked response is to be written.
bool store_empty_source() {
  return FPU_exception(FPU_EX_Stack_Underflow, 0) == 0;
}

// Runs a write with the status word as it was before the instruction, so that a fault of the
// write leaves it untouched.
template <typename W>
void protected_write(u16 status_before, W write) {
  x87_state_t &f = qx_cpu.the_i387;
  const u16 after = f.swd;
  f.swd = status_before;
  write();
  f.swd = after;
}

bool store_pops(qxInstruction_c *i) {
  return i->reg_field & 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Loads.

void FLD_STi(qxInstruction_c *i) {
  prepareFPU(i, 1);
  if (!load_prologue(i)) return;
  const int src = i->rm_field & 7;  // numbered before the push
  floatx80 v = floatx80_default_nan;
  if (FPU_is_empty(src)) {
    if (FPU_exception(FPU_EX_Stack_Underflow, 0)) return;
  } else {
    v = FPU_read_regi(src);
  }
  FPU_push_regi(v);
}

void FLD_SINGLE_REAL(qxInstruction_c *i) {
  prepareFPU(i, 1);
  const u64 e = mem_operand(i);
  const float32 m = qx_cpu.read_virtual_dword(i->seg_index, e);
  if (!load_prologue(i)) return;
  float_status_t status = FPU_pre_exception_handling(qx_cpu.the_i387.cwd);
  const floatx80 v = float32_to_floatx80(m, status);
  // Only an unmasked IE stops the push; an unmasked DE is recorded and the value still pushed.
  if (FPU_exception(status.exception_flags, 0) & FPU_EX_Invalid) return;
  FPU_push_regi(v);
}

void FLD_DOUBLE_REAL(qxInstruction_c *i) {
  prepareFPU(i, 1);
  const u64 e = mem_operand(i);
  const float64 m = qx_cpu.read_virtual_qword(i->seg_index, e);
  if (!load_prologue(i)) return;
  float_status_t status = FPU_pre_exception_handling(qx_cpu.the_i387.cwd);
  const floatx80 v = float64_to_floatx80(m, status);
  if (FPU_exception(status.exception_flags, 0) & FPU_EX_Invalid) return;
  FPU_push_regi(v);
}

void FLD_EXTENDED_REAL(qxInstruction_c *i) {
  prepareFPU(i, 1);
  const u64 e = mem_operand(i);
  floatx80 v;
  v.fraction = qx_cpu.read_virtual_qword(i->seg_index, e);
  v.exp = qx_cpu.read_virtual_word(i->seg_index, next8(i, e));
  if (!load_prologue(i)) return;
  FPU_push_regi(v);
}

void FILD_WORD_INTEGER(qxInstruction_c *i) {
  prepareFPU(i, 1);
  const u64 e = mem_operand(i);
  const s16 m = (s16)qx_cpu.read_virtual_word(i->seg_index, e);
  if (!load_prologue(i)) return;
  FPU_push_regi(int32_to_floatx80(m));
}

void FILD_DWORD_INTEGER(qxInstruction_c *i) {
  prepareFPU(i, 1);
  const u64 e = mem_operand(i);
  const s32 m = (s32)qx_cpu.read_virtual_dword(i->seg_index, e);
  if (!load_prologue(i)) return;
  FPU_push_regi(int32_to_floatx80(m));
}

void FILD_QWORD_INTEGER(qxInstruction_c *i) {
  prepareFPU(i, 1);
  const u64 e = mem_operand(i);
  const s64 m = (s64)qx_cpu.read_virtual_qword(i->seg_index, e);
  if (!load_prologue(i)) return;
  FPU_push_regi(int64_to_floatx80(m));
}

void FBLD_PACKED_BCD(qxInstruction_c *i) {
  prepareFPU(i, 1);
  const u64 e = mem_operand(i);
  const u16 hi = qx_cpu.read_virtual_word(i->seg_index, next8(i, e));
  const u64 lo = qx_cpu.read_virtual_qword(i->seg_index, e);
  if (!load_prologue(i)) return;
  // Digits are not validated: a nibble A-F counts as 10-15 (the sum still fits in 63 bits).
  u64 magnitude = ((hi >> 4) & 0xF) * 10 + (hi & 0xF);
  for (int k = 15; k >= 0; k--) magnitude = magnitude * 10 + ((lo >> (4 * k)) & 0xF);
  floatx80 v = int64_to_floatx80((s64)magnitude);
  if (hi & 0x8000) v.exp |= 0x8000;  // a zero magnitude gives -0
  FPU_push_regi(v);
}

// ---------------------------------------------------------------------------------------------
// Stores.

// FST ST(i) and FSTP ST(i) (DD D0+i, DD D8+i and the FSTP aliases D9 D8+i, DF D0+i, DF D8+i).
void FST_STi(qxInstruction_c *i) {
  prepareFPU(i, 1);
  FPU_update_last_instruction(i);
  FPU_clear_C1();
  const int pop = i->opcode_byte == 0xDF || (i->reg_field & 1);
  const int dst = i->rm_field & 7;
  if (FPU_is_empty(0)) {
    FPU_stack_underflow(dst, pop);
    return;
  }
  FPU_save_regi(FPU_read_regi(0), dst);
  if (pop) FPU_pop();
}

void FSTP_STi(qxInstruction_c *i) {
  FST_STi(i);
}

void FST_SINGLE_REAL(qxInstruction_c *i) {
  prepareFPU(i, 1);
  const u64 e = mem_operand(i);
  const u16 before = store_prologue(i);
  float32 v = float32_default_nan;
  if (FPU_is_empty(0)) {
    if (!store_empty_source()) return;
  } else {
    float_status_t status = FPU_pre_exception_handling(qx_cpu.the_i387.cwd);
    v = floatx80_to_float32(FPU_read_regi(0), status);
    if (FPU_exception(status.exception_flags, 1)) return;
  }
  protected_write(before, [&] { qx_cpu.write_virtual_dword(i->seg_index, e, v); });
  if (store_pops(i)) FPU_pop();
}

void FSTP_SINGLE_REAL(qxInstruction_c *i) {
  FST_SINGLE_REAL(i);
}

void FST_DOUBLE_REAL(qxInstruction_c *i) {
  prepareFPU(i, 1);
  const u64 e = mem_operand(i);
  const u16 before = store_prologue(i);
  float64 v = float64_default_nan;
  if (FPU_is_empty(0)) {
    if (!store_empty_source()) return;
  } else {
    float_status_t status = FPU_pre_exception_handling(qx_cpu.the_i387.cwd);
    v = floatx80_to_float64(FPU_read_regi(0), status);
    if (FPU_exception(status.exception_flags, 1)) return;
  }
  protected_write(before, [&] { qx_cpu.write_virtual_qword(i->seg_index, e, v); });
  if (store_pops(i)) FPU_pop();
}

void FSTP_DOUBLE_REAL(qxInstruction_c *i) {
  FST_DOUBLE_REAL(i);
}

void FSTP_EXTENDED_REAL(qxInstruction_c *i) {
  prepareFPU(i, 1);
  const u64 e = mem_operand(i);
  store_prologue(i);
  floatx80 v = floatx80_default_nan;
  if (FPU_is_empty(0)) {
    if (!store_empty_source()) return;
  } else {
    v = FPU_read_regi(0);
  }
  qx_cpu.write_virtual_qword(i->seg_index, e, v.fraction);
  qx_cpu.write_virtual_word(i->seg_index, next8(i, e), v.exp);
  FPU_pop();
}

namespace {

// The integer stores: `convert` rounds ST(0) into the integer written by `write`; `indefinite`
// is the masked response to an empty ST(0).
template <typename T, typename C, typename W>
void integer_store(qxInstruction_c *i, bool pop, T indefinite, C convert, W write) {
  prepareFPU(i, 1);
  const u64 e = mem_operand(i);
  const u16 before = store_prologue(i);
  T v = indefinite;
  if (FPU_is_empty(0)) {
    if (!store_empty_source()) return;
  } else {
    float_status_t status = FPU_pre_exception_handling(qx_cpu.the_i387.cwd);
    v = convert(FPU_read_regi(0), status);
    if (FPU_exception(status.exception_flags, 1)) return;
  }
  protected_write(before, [&] { write(e, v); });
  if (pop) FPU_pop();
}

}  // namespace

void FIST_WORD_INTEGER(qxInstruction_c *i) {
  integer_store<s16>(i, store_pops(i), (s16)0x8000, floatx80_to_int16,
                     [i](u64 e, s16 v) { qx_cpu.write_virtual_word(i->seg_index, e, (u16)v); });
}
void FISTP_WORD_INTEGER(qxInstruction_c *i) {
  FIST_WORD_INTEGER(i);
}

void FIST_DWORD_INTEGER(qxInstruction_c *i) {
  integer_store<s32>(i, store_pops(i), (s32)0x80000000, floatx80_to_int32,
                     [i](u64 e, s32 v) { qx_cpu.write_virtual_dword(i->seg_index, e, (u32)v); });
}
void FISTP_DWORD_INTEGER(qxInstruction_c *i) {
  FIST_DWORD_INTEGER(i);
}

void FISTP_QWORD_INTEGER(qxInstruction_c *i) {
  integer_store<s64>(i, true, (s64)0x8000000000000000ull, floatx80_to_int64,
                     [i](u64 e, s64 v) { qx_cpu.write_virtual_qword(i->seg_index, e, (u64)v); });
}

void FISTTP16(qxInstruction_c *i) {
  integer_store<s16>(i, true, (s16)0x8000, floatx80_to_int16_round_to_zero,
                     [i](u64 e, s16 v) { qx_cpu.write_virtual_word(i->seg_index, e, (u16)v); });
}

void FISTTP32(qxInstruction_c *i) {
  integer_store<s32>(i, true, (s32)0x80000000, floatx80_to_int32_round_to_zero,
                     [i](u64 e, s32 v) { qx_cpu.write_virtual_dword(i->seg_index, e, (u32)v); });
}

void FISTTP64(qxInstruction_c *i) {
  integer_store<s64>(i, true, (s64)0x8000000000000000ull, floatx80_to_int64_round_to_zero,
                     [i](u64 e, s64 v) { qx_cpu.write_virtual_qword(i->seg_index, e, (u64)v); });
}

void FBSTP_PACKED_BCD(qxInstruction_c *i) {
  prepareFPU(i, 1);
  const u64 e = mem_operand(i);
  const u16 before = store_prologue(i);
  u64 lo = kBcdIndefiniteLo;
  u16 hi = kBcdIndefiniteHi;
  if (FPU_is_empty(0)) {
    if (!store_empty_source()) return;
  } else {
    float_status_t status = FPU_pre_exception_handling(qx_cpu.the_i387.cwd);
    const floatx80 a = FPU_read_regi(0);
    const s64 v = floatx80_to_int64(a, status);
    const u64 magnitude = v < 0 ? 0 - (u64)v : (u64)v;
    if (!(status.exception_flags & float_flag_invalid) && magnitude >= kBcdLimit) {
      // Out of the 18 digits (this includes -2^63): IE alone.
      status.exception_flags = float_flag_invalid;
    } else if (!(status.exception_flags & float_flag_invalid)) {
      u64 m = magnitude;
      lo = 0;
      for (int k = 0; k < 16; k++, m /= 10) lo |= (m % 10) << (4 * k);
      hi = (u16)((m % 10) | ((m / 10 % 10) << 4));
      if (a.exp & 0x8000) hi |= 0x8000;  // a negative operand that rounds to 0 gives -0
    }
    if (FPU_exception(status.exception_flags, 1)) return;
  }
  const u64 e8 = next8(i, e);
  protected_write(before, [&] {
    qx_cpu.write_virtual_qword(i->seg_index, e, lo);
    qx_cpu.write_virtual_word(i->seg_index, e8, hi);
  });
  FPU_pop();
}
