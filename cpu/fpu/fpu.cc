// x87 services (device-not-available check, deferred exception reporting, the exception
// recording that decides whether a result is written, stack faults, last-instruction pointers)
// and the control and status instructions: FLDCW, FNSTCW, FNSTSW, FNCLEX, FNINIT, FNOP, the
// legacy no-operations and FWAIT.

#include "cpu/fpu/i387.h"

#include <cmath>
#include <cstdio>

#include "platform/devices.h"
#include "platform/pc_system.h"

int FPU_tagof(const qx_fpu_reg_t &reg) {
  const unsigned e = reg.exp & 0x7FFF;
  if (e == 0) return reg.fraction ? FPU_Tag_Special : FPU_Tag_Zero;
  if (e == 0x7FFF) return FPU_Tag_Special;
  return (reg.fraction >> 63) ? FPU_Tag_Valid : FPU_Tag_Special;
}

void prepareFPU(qxInstruction_c *, unsigned check_pending) {
  qx_cpu_c &c = qx_cpu;
  if (c.cr0 & (QX_CR0_EM | QX_CR0_TS)) c.exception(QX_NM_EXCEPTION, 0);
  if (check_pending && (c.the_i387.swd & FPU_SW_Summary)) FPU_check_pending_exceptions();
}

void FPU_check_pending_exceptions() {
  qx_cpu_c &c = qx_cpu;
  if (!(c.the_i387.swd & FPU_SW_Summary)) return;
  if (c.cr0 & QX_CR0_NE) c.exception(QX_MF_EXCEPTION, 0);
  // DOS-compatible reporting through the FPU error line; ES stays set, so every later waiting
  // instruction raises the request again until the guest clears it.
  c.info("math_abort: MSDOS compatibility FPU exception");
  DEV_pic_raise_irq(13);
}

unsigned FPU_exception(unsigned exception, unsigned is_store) {
  x87_state_t &f = qx_cpu.the_i387;
  const u16 status_before = f.swd;
  const unsigned s = exception & 0x27F;
  unsigned unmasked = s & ~(unsigned)f.cwd;
  if (exception & (FPU_EX_Invalid | FPU_EX_Zero_Div))
    unmasked &= FPU_EX_Invalid | FPU_EX_Zero_Div;
  else
    unmasked &= FPU_CW_Exceptions_Mask;
  if (unmasked) f.swd |= FPU_SW_Summary | FPU_SW_Backward;

  if (s & FPU_EX_Invalid) {
    f.swd |= s;
    if ((s & FPU_EX_Stack_Fault) && !(s & FPU_EX_C1)) f.swd &= ~FPU_SW_C1;
    return unmasked;
  }
  if (s & FPU_EX_Zero_Div) {
    // Flags raised together with a zero divide are not recorded.
    f.swd |= FPU_SW_Zero_Div;
    return unmasked;
  }
  if (s & FPU_EX_Denormal) {
    f.swd |= FPU_SW_Denormal_Op;
    if (unmasked & FPU_EX_Denormal) return FPU_EX_Denormal;
  }
  f.swd |= s;
  if ((s & FPU_EX_Precision) && !(s & FPU_EX_C1)) f.swd &= ~FPU_SW_C1;
  // An unmasked precision exception never stops the write.
  unmasked &= ~FPU_EX_Precision;
  if (unmasked & (FPU_EX_Overflow | FPU_EX_Underflow)) {
    // A register destination takes the result re-biased by the float core.
    if (!is_store) return unmasked & ~(FPU_EX_Overflow | FPU_EX_Underflow);
    // A store writes nothing: the flags become those of an instruction that stored nothing.
    f.swd &= ~FPU_SW_C1;
    if (!(status_before & FPU_SW_Precision)) f.swd &= ~FPU_SW_Precision;
  }
  return unmasked;
}

unsigned FPU_stack_overflow() {
  if (FPU_IM_masked()) {
    FPU_push();
    FPU_save_reg(FPU_default_nan_reg(), 0);
  }
  return FPU_exception(FPU_EX_Stack_Overflow, 0);
}

unsigned FPU_stack_underflow(int stnr, int pop) {
  if (FPU_IM_masked()) {
    FPU_save_reg(FPU_default_nan_reg(), stnr);
    if (pop) FPU_pop();
  }
  return FPU_exception(FPU_EX_Stack_Underflow, 0);
}

void FPU_update_last_instruction(qxInstruction_c *i) {
  qx_cpu_c &c = qx_cpu;
  x87_state_t &f = c.the_i387;
  f.foo = (u16)((((unsigned)i->opcode_byte << 8) | i->modrm_byte) & 0x7FF);
  f.fcs = c.sregs[QX_SEG_REG_CS].selector.value;
  // Inside a charged trace the loop keeps only RIP, which the instruction has not moved.
  f.fip = qx_pc_system.charged_trace ? c.RIP() - i->insn_length : c.insn_start_rip;
  if (!i->is_reg_form()) {
    f.fds = c.sregs[i->seg_index].selector.value;
    f.fdp = c.operand_eaddr;
  }
}

void write_eflags_fpu_compare(int relation) {
  qx_cpu_c &c = qx_cpu;
  u32 flags;
  switch (relation) {
    case -1: flags = QX_EFLAGS_CF; break;
    case 0: flags = QX_EFLAGS_ZF; break;
    case 1: flags = 0; break;
    case 2: flags = QX_EFLAGS_ZF | QX_EFLAGS_PF | QX_EFLAGS_CF; break;
    default: c.panic("write_eflags: unknown floating point compare relation"); return;
  }
  c.EFLAGS = (c.EFLAGS & ~QX_EFLAGS_OSZAPC) | flags;
  c.lazy_mask = 0;
}

void FPU_init() {
  x87_state_t &f = qx_cpu.the_i387;
  f.cwd = 0x037F;
  f.swd = 0;
  f.tos = 0;
  f.twd = 0xFFFF;
  f.foo = 0;
  f.fip = 0;
  f.fcs = 0;
  f.fds = 0;
  f.fdp = 0;
}

void FPU_load_control_word(u16 cw) {
  x87_state_t &f = qx_cpu.the_i387;
  f.cwd = (u16)((cw & FPU_CW_Load_Mask) | FPU_CW_Reserved_Set);
  // A flag left unmasked becomes pending for the next waiting instruction.
  if (f.swd & FPU_SW_Exceptions_Mask & ~f.cwd)
    f.swd |= FPU_SW_Summary | FPU_SW_Backward;
  else
    f.swd &= ~(FPU_SW_Summary | FPU_SW_Backward);
}

// ---------------------------------------------------------------------------------------------
// Control and status instructions.

void FLDCW(qxInstruction_c *i) {
  prepareFPU(i, 1);
  qx_cpu_c &c = qx_cpu;
  c.operand_eaddr = i->resolve();
  u16 cw = c.read_virtual_word(i->seg_index, c.operand_eaddr);
  FPU_load_control_word(cw);
}

void FNSTCW(qxInstruction_c *i) {
  prepareFPU(i, 0);
  qx_cpu_c &c = qx_cpu;
  c.operand_eaddr = i->resolve();
  c.write_virtual_word(i->seg_index, c.operand_eaddr, c.the_i387.cwd);
}

void FNSTSW(qxInstruction_c *i) {
  prepareFPU(i, 0);
  qx_cpu_c &c = qx_cpu;
  c.operand_eaddr = i->resolve();
  c.write_virtual_word(i->seg_index, c.operand_eaddr, FPU_read_status_word());
}

void FNSTSW_AX(qxInstruction_c *i) {
  prepareFPU(i, 0);
  qx_cpu.set_reg16(0, FPU_read_status_word());
}

void FNCLEX(qxInstruction_c *i) {
  prepareFPU(i, 0);
  // Clears the exception flags, SF, ES and B; C0-C3 stay.
  qx_cpu.the_i387.swd &= 0x7F00;
}

void FNINIT(qxInstruction_c *i) {
  prepareFPU(i, 0);
  FPU_init();
}

void FNOP(qxInstruction_c *i) {
  prepareFPU(i, 1);
  FPU_update_last_instruction(i);
}

// FENI, FDISI and FSETPM: no-operations on this processor.
void FPLEGACY(qxInstruction_c *i) {
  prepareFPU(i, 0);
}

void FWAIT(qxInstruction_c *) {
  qx_cpu_c &c = qx_cpu;
  // CR0.EM alone does not concern WAIT.
  if ((c.cr0 & (QX_CR0_MP | QX_CR0_TS)) == (QX_CR0_MP | QX_CR0_TS)) c.exception(QX_NM_EXCEPTION, 0);
  FPU_check_pending_exceptions();
}

float_status_t FPU_pre_exception_handling(u16 control_word) {
  float_status_t status;
  switch (control_word & FPU_CW_PC) {
    case 0x000: status.rounding_precision = 32; break;
    case 0x200: status.rounding_precision = 64; break;
    default: status.rounding_precision = 80; break;  // 01 (reserved) and 11
  }
  status.rounding_mode = (control_word & FPU_CW_RC) >> 10;
  status.exception_flags = 0;
  status.exception_masks = control_word & FPU_CW_Exceptions_Mask;
  status.nan_handling_mode = 1;
  status.flush_to_zero = 0;
  return status;
}

// ---------------------------------------------------------------------------------------------
// Diagnostic dump.

namespace {

const char *flag_name(unsigned word, unsigned bit, const char *set, const char *clear) {
  return (word & bit) ? set : clear;
}

const char *class_name(const qx_fpu_reg_t &r) {
  static const char *const fp_class[] = {"ZERO", "xNAN", "-INF", "+INF", "DENORMAL", "NORMAL"};
  floatx80 v;
  v.fraction = r.fraction;
  v.exp = r.exp;
  const float_value_class c = floatx80_class(v);
  if (c != float_NaN) return fp_class[c];
  const bool snan = (r.exp & 0x7FFF) == 0x7FFF && (r.fraction & 0x3FFFFFFFFFFFFFFFull) &&
                    !(r.fraction & 0x4000000000000000ull);
  return snan ? "SNAN" : "QNAN";
}

}  // namespace

void print_state_FPU() {
  static const char *const cw_round_control[] = {"NEAREST", "DOWN", "UP", "CHOP"};
  static const char *const cw_precision_control[] = {"32", "RES", "64", "80"};
  const x87_state_t &f = qx_cpu.the_i387;
  const unsigned sw = FPU_read_status_word(), cw = f.cwd;
  fprintf(stderr, "status  word: 0x%04x: ", sw);
  fprintf(stderr, "%s %s TOS%d %s %s %s %s %s %s %s %s %s %s %s\n", flag_name(sw, 0x8000, "B", "b"),
          flag_name(sw, 0x4000, "C3", "c3"), f.tos, flag_name(sw, 0x0400, "C2", "c2"),
          flag_name(sw, 0x0200, "C1", "c1"), flag_name(sw, 0x0100, "C0", "c0"),
          flag_name(sw, 0x0080, "ES", "es"), flag_name(sw, 0x0040, "SF", "sf"),
          flag_name(sw, 0x0020, "PE", "pe"), flag_name(sw, 0x0010, "UE", "ue"),
          flag_name(sw, 0x0008, "OE", "oe"), flag_name(sw, 0x0004, "ZE", "ze"),
          flag_name(sw, 0x0002, "DE", "de"), flag_name(sw, 0x0001, "IE", "ie"));
  fprintf(stderr, "control word: 0x%04x: ", cw);
  fprintf(stderr, "%s RC_%s PC_%s %s %s %s %s %s %s\n", flag_name(cw, 0x1000, "INF", "inf"),
          cw_round_control[(cw >> 10) & 3], cw_precision_control[(cw >> 8) & 3],
          flag_name(cw, 0x20, "PM", "pm"), flag_name(cw, 0x10, "UM", "um"),
          flag_name(cw, 0x08, "OM", "om"), flag_name(cw, 0x04, "ZM", "zm"),
          flag_name(cw, 0x02, "DM", "dm"), flag_name(cw, 0x01, "IM", "im"));
  fprintf(stderr, "tag word:     0x%04x\n", f.twd);
  fprintf(stderr, "operand:      0x%04x\n", f.foo);
  fprintf(stderr, "fip:          0x%016llx\n", (unsigned long long)f.fip);
  fprintf(stderr, "fcs:          0x%04x\n", f.fcs);
  fprintf(stderr, "fdp:          0x%016llx\n", (unsigned long long)f.fdp);
  fprintf(stderr, "fds:          0x%04x\n", f.fds);
  for (unsigned n = 0; n < 8; n++) {
    const qx_fpu_reg_t &r = f.st_space[n];
    const int tag = FPU_gettagi_phys(n) == FPU_Tag_Empty ? FPU_Tag_Empty : FPU_tagof(r);
    // Shown as a double for reading only; the exact bits are printed beside it.
    double value = std::ldexp((double)r.fraction, (int)(r.exp & 0x7FFF) - 16383 - 63);
    if (r.exp & 0x8000) value = -value;
    fprintf(stderr, "%sFP%d ST%d(%c):        raw 0x%04x:%08lx%08lx (%.10f) (%s)\n",
            n == f.tos ? "=>" : "  ", n, (n - f.tos) & 7, "v0se"[tag], r.exp,
            (unsigned long)(r.fraction >> 32), (unsigned long)(r.fraction & 0xFFFFFFFF), value,
            class_name(r));
  }
}
