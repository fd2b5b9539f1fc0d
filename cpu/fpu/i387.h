#pragma once
// The x87 register file as the instructions see it, and the x87 services shared by the x87
// handlers and the MMX/SSE ones.
//
// The state itself is `qx_cpu.the_i387` (x87_state_t, cpu/cpu.h): eight physical registers, the
// control, status and tag words, the last-instruction pointers and the top-of-stack index `tos`.
// The status word field `swd` never holds a meaningful TOP: every reader merges `tos` in. ST(i) is
// physical register (tos + i) & 7. Handlers only ever write tag 0 (valid) or 3 (empty); the exact
// tags 1 and 2 come from FPU_tagof when an environment is stored or loaded.
//
// x87 exceptions are deferred: an unmasked exception only sets ES (and B) in the status word; the
// next waiting x87 instruction reports it as #MF (CR0.NE set) or as IRQ 13 (CR0.NE clear).

#include "cpu/cpu.h"
#include "cpu/fpu/softfloat_specialize.h"
#include "cpu/fpu/softfloatx80.h"

class qx_list_c;

// Tags (two bits per physical register in twd).
#define FPU_Tag_Valid 0
#define FPU_Tag_Zero 1
#define FPU_Tag_Special 2
#define FPU_Tag_Empty 3

// Status word bits.
#define FPU_SW_Backward 0x8000  // B, set and cleared with ES
#define FPU_SW_C3 0x4000
#define FPU_SW_Top 0x3800
#define FPU_SW_C2 0x0400
#define FPU_SW_C1 0x0200
#define FPU_SW_C0 0x0100
#define FPU_SW_Summary 0x0080  // ES
#define FPU_SW_Stack_Fault 0x0040
#define FPU_SW_Precision 0x0020
#define FPU_SW_Underflow 0x0010
#define FPU_SW_Overflow 0x0008
#define FPU_SW_Zero_Div 0x0004
#define FPU_SW_Denormal_Op 0x0002
#define FPU_SW_Invalid 0x0001
#define FPU_SW_CC (FPU_SW_C0 | FPU_SW_C1 | FPU_SW_C2 | FPU_SW_C3)
#define FPU_SW_Exceptions_Mask 0x003F

// Exception words handed to FPU_exception (the float core's flags plus the stack-fault bit; 0x200
// is the core's rounded-up bit, shown as C1).
#define FPU_EX_Invalid 0x0001
#define FPU_EX_Denormal 0x0002
#define FPU_EX_Zero_Div 0x0004
#define FPU_EX_Overflow 0x0008
#define FPU_EX_Underflow 0x0010
#define FPU_EX_Precision 0x0020
#define FPU_EX_Stack_Fault 0x0040
#define FPU_EX_C1 0x0200
#define FPU_EX_Stack_Overflow (FPU_EX_Invalid | FPU_EX_Stack_Fault | FPU_EX_C1)  // 0x241
#define FPU_EX_Stack_Underflow (FPU_EX_Invalid | FPU_EX_Stack_Fault)             // 0x41

// Control word bits.
#define FPU_CW_Exceptions_Mask 0x003F
#define FPU_CW_Invalid 0x0001
#define FPU_CW_PC 0x0300
#define FPU_CW_RC 0x0C00
#define FPU_CW_Inf 0x1000
// What a load of the control word keeps, and the bit it always sets.
#define FPU_CW_Load_Mask 0x1F3F
#define FPU_CW_Reserved_Set 0x0040

// CR0 bits the x87 reads.
#define QX_CR0_MP 0x02
#define QX_CR0_EM 0x04
#define QX_CR0_TS 0x08
#define QX_CR0_NE 0x20

// ---------------------------------------------------------------------------------------------
// Register-file views.

inline unsigned FPU_phys(int stnr) {
  return (qx_cpu.the_i387.tos + stnr) & 7;
}
// The architectural status word: swd with `tos` merged into bits 13-11.
inline u16 FPU_read_status_word() {
  const x87_state_t &f = qx_cpu.the_i387;
  return (u16)((f.swd & ~FPU_SW_Top) | ((f.tos & 7) << 11));
}
inline int FPU_gettagi_phys(unsigned phys) {
  return (qx_cpu.the_i387.twd >> (phys * 2)) & 3;
}
inline void FPU_settagi_phys(int tag, unsigned phys) {
  u16 &twd = qx_cpu.the_i387.twd;
  twd = (u16)((twd & ~(3u << (phys * 2))) | ((unsigned)(tag & 3) << (phys * 2)));
}
inline int FPU_gettagi(int stnr) {
  return FPU_gettagi_phys(FPU_phys(stnr));
}
inline void FPU_settagi(int tag, int stnr) {
  FPU_settagi_phys(tag, FPU_phys(stnr));
}
inline bool FPU_is_empty(int stnr) {
  return FPU_gettagi(stnr) == FPU_Tag_Empty;
}
inline qx_fpu_reg_t &FPU_reg(int stnr) {
  return qx_cpu.the_i387.st_space[FPU_phys(stnr)];
}
// Pop: the old ST(0) becomes empty; the register keeps its contents.
inline void FPU_pop() {
  FPU_settagi(FPU_Tag_Empty, 0);
  qx_cpu.the_i387.tos = (qx_cpu.the_i387.tos + 1) & 7;
}
inline void FPU_push() {
  qx_cpu.the_i387.tos = (qx_cpu.the_i387.tos - 1) & 7;
}
inline void FPU_clear_C1() {
  qx_cpu.the_i387.swd &= ~FPU_SW_C1;
}
// The exception masks are the control word's low six bits.
inline bool FPU_IM_masked() {
  return qx_cpu.the_i387.cwd & FPU_CW_Invalid;
}

// The extended default NaN as register contents.
inline qx_fpu_reg_t FPU_default_nan_reg() {
  return qx_fpu_reg_t{0xC000000000000000ull, 0xFFFF};
}

// ---------------------------------------------------------------------------------------------
// Services.

// Tag of a value: 1 zero, 2 special (denormal, pseudo-denormal, unnormal, infinity, NaN), 0
// valid; never 3.
int FPU_tagof(const qx_fpu_reg_t &reg);
inline int FPU_tagof(const floatx80 &v) {
  return FPU_tagof(qx_fpu_reg_t{v.fraction, v.exp});
}
// Writes a register value with tag valid (register ST(stnr)).
inline void FPU_save_reg(const qx_fpu_reg_t &v, int stnr) {
  FPU_reg(stnr) = v;
  FPU_settagi(FPU_Tag_Valid, stnr);
}
// The registers as float-core values.
inline floatx80 FPU_read_regi(int stnr) {
  const qx_fpu_reg_t &r = FPU_reg(stnr);
  floatx80 v;
  v.fraction = r.fraction;
  v.exp = r.exp;
  return v;
}
inline void FPU_save_regi(const floatx80 &v, int stnr) {
  FPU_save_reg(qx_fpu_reg_t{v.fraction, v.exp}, stnr);
}
// Push of a value with tag valid.
inline void FPU_push_regi(const floatx80 &v) {
  FPU_push();
  FPU_save_regi(v, 0);
}

// The float core's status record for one instruction, built from a control word: precision
// control 00 rounds to 24 bits, 10 to 53, 01 and 11 keep 64; rounding control as the mode; the
// exception masks; x87 NaN rules; no flush to zero.
float_status_t FPU_pre_exception_handling(u16 control_word);

// Entry check of every x87 instruction: #NM for CR0.EM or CR0.TS, then (check_pending) the
// report of an exception an earlier instruction left pending.
void prepareFPU(qxInstruction_c *i, unsigned check_pending = 1);
// Reports a pending unmasked x87 exception: #MF with CR0.NE set, else IRQ 13 and return.
void FPU_check_pending_exceptions();
// Records the exceptions one instruction raised; returns the unmasked ones that forbid the write
// (0: write the result).
unsigned FPU_exception(unsigned exception, unsigned is_store);
// Masked responses to a full ST(7) on a push and to an empty source register.
unsigned FPU_stack_overflow();
unsigned FPU_stack_underflow(int stnr, int pop);
// Records the last x87 opcode, instruction pointer and (memory forms) data pointer.
void FPU_update_last_instruction(qxInstruction_c *i);
// Writes a compare relation (-1 less, 0 equal, 1 greater, 2 unordered) into EFLAGS.
void write_eflags_fpu_compare(int relation);
// Adds the saved-state list "FPU" (called by the processor's register_state).
void FPU_register_state(qx_list_c *parent);
// The diagnostic dump of the x87 state on standard error.
void print_state_FPU();
// The FNINIT state (also left by FNSAVE).
void FPU_init();
// Environment image of FNSTENV/FNSAVE and FLDENV/FRSTOR; both return the address just past it.
u64 fpu_save_environment(qxInstruction_c *i);
u64 fpu_load_environment(qxInstruction_c *i);
// Loads a control word the way FLDCW and FLDENV do and recomputes ES and B.
void FPU_load_control_word(u16 cw);
