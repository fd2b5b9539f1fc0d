// x87 comparisons and classification: FCOM, FCOMP, FCOMPP, FUCOM, FUCOMP, FUCOMPP, FICOM,
// FICOMP, FCOMI, FCOMIP, FUCOMI, FUCOMIP, FTST, FXAM, and the conditional moves FCMOVcc.
//
// The condition codes C3, C2, C0 (C1 cleared) are written from the relation before the raised
// exceptions are looked at, so an unmasked exception still leaves them set; the popping forms
// then do not pop.

#include "cpu/fpu/fpu_const.h"

namespace {

void set_condition_codes(int relation) {
  static const u16 codes[4] = {
      FPU_SW_C0,                          // less
      FPU_SW_C3,                          // equal
      0,                                  // greater
      FPU_SW_C3 | FPU_SW_C2 | FPU_SW_C0,  // unordered
  };
  u16 &swd = qx_cpu.the_i387.swd;
  swd = (u16)((swd & 0xB8FF) | (codes[relation + 1] & 0x4700));
}

void pop_times(int pops) {
  for (int k = 0; k < pops; k++) FPU_pop();
}

// ST(0) against ST(j) (or the constant +0 for FTST), reporting in the condition codes.
void compare_registers(qxInstruction_c *i, int j, bool tst, bool quiet, int pops) {
  prepareFPU(i, 1);
  FPU_update_last_instruction(i);
  FPU_clear_C1();
  if (FPU_is_empty(0) || (!tst && FPU_is_empty(j))) {
    FPU_exception(FPU_EX_Stack_Underflow, 0);
    set_condition_codes(float_relation_unordered);
    if (FPU_IM_masked()) pop_times(pops);
    return;
  }
  float_status_t status = FPU_pre_exception_handling(qx_cpu.the_i387.cwd);
  const floatx80 a = FPU_read_regi(0), b = tst ? Const_Z : FPU_read_regi(j);
  const int relation =
      quiet ? floatx80_compare_quiet(a, b, status) : floatx80_compare(a, b, status);
  set_condition_codes(relation);
  if (FPU_exception(status.exception_flags, 0)) return;
  pop_times(pops);
}

// ST(0) is a NaN or an unsupported encoding: a real memory operand is then not converted.
bool unordered_or_unsupported(const floatx80 &a) {
  const unsigned e = a.exp & 0x7FFF;
  if (e == 0x7FFF && (u64)(a.fraction << 1) != 0) return true;
  return e != 0 && !(a.fraction >> 63);
}

// The memory compares after the operand read; `convert` widens the operand (and, for the real
// forms, sees whether it is a NaN first).
template <typename C>
void compare_memory(qxInstruction_c *i, C convert) {
  FPU_update_last_instruction(i);
  FPU_clear_C1();
  const int pops = i->reg_field & 1;
  if (FPU_is_empty(0)) {
    FPU_exception(FPU_EX_Stack_Underflow, 0);
    set_condition_codes(float_relation_unordered);
    if (FPU_IM_masked()) pop_times(pops);
    return;
  }
  float_status_t status = FPU_pre_exception_handling(qx_cpu.the_i387.cwd);
  const floatx80 a = FPU_read_regi(0);
  floatx80 b;
  int relation;
  if (!convert(a, b, status)) {
    float_raise(status, float_flag_invalid);
    relation = float_relation_unordered;
  } else {
    relation = floatx80_compare(a, b, status);
  }
  set_condition_codes(relation);
  if (FPU_exception(status.exception_flags, 0)) return;
  pop_times(pops);
}

u64 read_operand_address(qxInstruction_c *i) {
  prepareFPU(i, 1);
  const u64 e = i->resolve();
  qx_cpu.operand_eaddr = e;
  return e;
}

// ST(0) against ST(j), reporting in EFLAGS.
void compare_to_eflags(qxInstruction_c *i, bool quiet) {
  prepareFPU(i, 1);
  FPU_update_last_instruction(i);
  FPU_clear_C1();
  const int j = i->rm_field & 7;
  const int pops = (i->opcode_byte & 4) ? 1 : 0;  // DF pops, DB does not
  if (FPU_is_empty(0) || FPU_is_empty(j)) {
    FPU_exception(FPU_EX_Stack_Underflow, 0);
    write_eflags_fpu_compare(float_relation_unordered);
    if (FPU_IM_masked()) pop_times(pops);
    return;
  }
  float_status_t status = FPU_pre_exception_handling(qx_cpu.the_i387.cwd);
  const floatx80 a = FPU_read_regi(0), b = FPU_read_regi(j);
  write_eflags_fpu_compare(quiet ? floatx80_compare_quiet(a, b, status)
                                 : floatx80_compare(a, b, status));
  if (FPU_exception(status.exception_flags, 0)) return;
  pop_times(pops);
}

}  // namespace

// FCOM and FCOMP ST(i): D8 D0+i / D8 D8+i, the aliases DC D0+i / DC D8+i, and FCOMP DE D0+i.
void FCOM_STi(qxInstruction_c *i) {
  const int pops = (i->opcode_byte == 0xDE || (i->reg_field & 1)) ? 1 : 0;
  compare_registers(i, i->rm_field & 7, false, false, pops);
}
void FCOMP_STi(qxInstruction_c *i) {
  FCOM_STi(i);
}

void FUCOM_STi(qxInstruction_c *i) {
  compare_registers(i, i->rm_field & 7, false, true, i->reg_field & 1);
}
void FUCOMP_STi(qxInstruction_c *i) {
  FUCOM_STi(i);
}

void FCOMPP(qxInstruction_c *i) {
  compare_registers(i, 1, false, false, 2);
}

void FUCOMPP(qxInstruction_c *i) {
  compare_registers(i, 1, false, true, 2);
}

void FTST(qxInstruction_c *i) {
  compare_registers(i, 0, true, false, 0);
}

void FCOM_SINGLE_REAL(qxInstruction_c *i) {
  const u64 e = read_operand_address(i);
  const float32 m = qx_cpu.read_virtual_dword(i->seg_index, e);
  compare_memory(i, [m](const floatx80 &a, floatx80 &b, float_status_t &status) {
    if (unordered_or_unsupported(a) || float32_is_nan(m)) return false;
    b = float32_to_floatx80(m, status);
    return true;
  });
}
void FCOMP_SINGLE_REAL(qxInstruction_c *i) {
  FCOM_SINGLE_REAL(i);
}

void FCOM_DOUBLE_REAL(qxInstruction_c *i) {
  const u64 e = read_operand_address(i);
  const float64 m = qx_cpu.read_virtual_qword(i->seg_index, e);
  compare_memory(i, [m](const floatx80 &a, floatx80 &b, float_status_t &status) {
    if (unordered_or_unsupported(a) || float64_is_nan(m)) return false;
    b = float64_to_floatx80(m, status);
    return true;
  });
}
void FCOMP_DOUBLE_REAL(qxInstruction_c *i) {
  FCOM_DOUBLE_REAL(i);
}

void FICOM_WORD_INTEGER(qxInstruction_c *i) {
  const u64 e = read_operand_address(i);
  const s16 m = (s16)qx_cpu.read_virtual_word(i->seg_index, e);
  compare_memory(i, [m](const floatx80 &, floatx80 &b, float_status_t &) {
    b = int32_to_floatx80(m);
    return true;
  });
}
void FICOMP_WORD_INTEGER(qxInstruction_c *i) {
  FICOM_WORD_INTEGER(i);
}

void FICOM_DWORD_INTEGER(qxInstruction_c *i) {
  const u64 e = read_operand_address(i);
  const s32 m = (s32)qx_cpu.read_virtual_dword(i->seg_index, e);
  compare_memory(i, [m](const floatx80 &, floatx80 &b, float_status_t &) {
    b = int32_to_floatx80(m);
    return true;
  });
}
void FICOMP_DWORD_INTEGER(qxInstruction_c *i) {
  FICOM_DWORD_INTEGER(i);
}

void FCOMI_ST0_STj(qxInstruction_c *i) {
  compare_to_eflags(i, false);
}
void FCOMIP_ST0_STj(qxInstruction_c *i) {
  compare_to_eflags(i, false);
}
void FUCOMI_ST0_STj(qxInstruction_c *i) {
  compare_to_eflags(i, true);
}
void FUCOMIP_ST0_STj(qxInstruction_c *i) {
  compare_to_eflags(i, true);
}

void FXAM(qxInstruction_c *i) {
  prepareFPU(i, 1);
  FPU_update_last_instruction(i);
  const floatx80 a = FPU_read_regi(0);
  u16 code;
  if (FPU_is_empty(0)) {
    code = FPU_SW_C3 | FPU_SW_C0;
  } else {
    switch (floatx80_class(a)) {
      case float_zero: code = FPU_SW_C3; break;
      case float_denormal: code = FPU_SW_C3 | FPU_SW_C2; break;
      case float_normal: code = FPU_SW_C2; break;
      case float_negative_inf:
      case float_positive_inf: code = FPU_SW_C2 | FPU_SW_C0; break;
      default:
        // Class NaN: a clear integer bit is an unsupported encoding.
        code = (a.fraction >> 63) ? FPU_SW_C0 : 0;
        break;
    }
  }
  if (a.exp & 0x8000) code |= FPU_SW_C1;  // the sign, also of an empty register's stale value
  u16 &swd = qx_cpu.the_i387.swd;
  swd = (u16)((swd & 0xB8FF) | code);
}

void FCMOV_ST0_STj(qxInstruction_c *i) {
  prepareFPU(i, 1);
  FPU_update_last_instruction(i);
  const int j = i->rm_field & 7;
  if (FPU_is_empty(0) || FPU_is_empty(j)) {
    FPU_stack_underflow(0, 0);
    return;
  }
  qx_cpu_c &c = qx_cpu;
  bool condition;
  switch (i->reg_field & 3) {
    case 0: condition = c.get_CF(); break;
    case 1: condition = c.get_ZF(); break;
    case 2: condition = c.get_CF() || c.get_ZF(); break;
    default: condition = c.get_PF(); break;
  }
  if (i->opcode_byte & 1) condition = !condition;  // DB: NB, NE, NBE, NU
  if (condition) FPU_save_regi(FPU_read_regi(j), 0);
}
