#pragma once
// Shared helpers of the SIMD instruction handlers: register-file views (XMM, MMX aliased onto the
// x87 significands), the MMX-register entry check, accessor selection by processor mode for the
// 8- and 16-byte operands, and the direct EFLAGS write of PTEST and the string compares.

#include "cpu/cpu.h"
#include "cpu/instr.h"
#include "cpu/integer/integer.h"
#include "cpu/simd/packed_ops.h"
#include "cpu/fpu/i387.h"

namespace qxsimd {

using qxint::ea;
using qxint::long64;

inline qx_xmm_reg_t &XMM(unsigned n) {
  return qx_cpu.xmm[n];
}
inline x87_state_t &fpu() {
  return qx_cpu.the_i387;
}
inline u8 ib(const qxInstruction_c *i) {
  return (u8)i->imm_value;
}

// ---- the x87 side of the MMX and state-image instructions (x87_glue.cc) ----
// FPU_check_pending_exceptions and FPU_tagof come from the x87 unit (cpu/fpu/i387.h).

// Abridged tag byte of the FXSAVE image, and the full tag word rebuilt from it and the contents
// of the physical registers.
u8 pack_FPU_TW(u16 twd);
u16 unpack_FPU_TW(u8 tag_byte);

// ---- MMX registers: MMn is the significand of physical x87 register n ----

// CR0.EM: #UD; CR0.TS: #NM; then the pending x87 exception check.
void mmx_check();
inline u64 mmx_get(unsigned n) {
  return fpu().st_space[n & 7].fraction;
}
inline void mmx_put(unsigned n, u64 v) {
  qx_fpu_reg_t &r = fpu().st_space[n & 7];
  r.fraction = v;
  r.exp = 0xFFFF;
}
// Every MMX instruction but EMMS marks the whole stack valid with TOP 0.
inline void mmx_enter() {
  fpu().tos = 0;
  fpu().twd = 0;
}

// ---- memory operands by processor mode ----

inline u8 rd8(unsigned s, u64 off) {
  return qx_cpu.read_virtual_byte(s, off);
}
inline u16 rd16(unsigned s, u64 off) {
  return qx_cpu.read_virtual_word(s, off);
}
inline u32 rd32(unsigned s, u64 off) {
  return qx_cpu.read_virtual_dword(s, off);
}
inline u64 rd64(unsigned s, u64 off) {
  return qx_cpu.read_virtual_qword(s, off);
}
inline void wr8(unsigned s, u64 off, u8 v) {
  qx_cpu.write_virtual_byte(s, off, v);
}
inline void wr16(unsigned s, u64 off, u16 v) {
  qx_cpu.write_virtual_word(s, off, v);
}
inline void wr32(unsigned s, u64 off, u32 v) {
  qx_cpu.write_virtual_dword(s, off, v);
}
inline void wr64(unsigned s, u64 off, u64 v) {
  qx_cpu.write_virtual_qword(s, off, v);
}
inline void rd128(unsigned s, u64 off, qx_xmm_reg_t *v) {
  if (long64())
    qx_cpu.read_virtual_dqword_64(s, off, v);
  else
    qx_cpu.read_virtual_dqword_32(s, (u32)off, v);
}
inline void rd128_aligned(unsigned s, u64 off, qx_xmm_reg_t *v) {
  if (long64())
    qx_cpu.read_virtual_dqword_aligned_64(s, off, v);
  else
    qx_cpu.read_virtual_dqword_aligned_32(s, (u32)off, v);
}
inline void wr128(unsigned s, u64 off, const qx_xmm_reg_t *v) {
  if (long64())
    qx_cpu.write_virtual_dqword_64(s, off, v);
  else
    qx_cpu.write_virtual_dqword_32(s, (u32)off, v);
}
inline void wr128_aligned(unsigned s, u64 off, const qx_xmm_reg_t *v) {
  if (long64())
    qx_cpu.write_virtual_dqword_aligned_64(s, off, v);
  else
    qx_cpu.write_virtual_dqword_aligned_32(s, (u32)off, v);
}

// XMM(reg) = op(XMM(reg), XMM(rm)); rm is the temporary register after a load stage.
inline void xmm_binop(qxInstruction_c *i, PackedOp op) {
  qx_xmm_reg_t r;
  op(r.xmm_u8, XMM(i->reg_field).xmm_u8, XMM(i->rm_field).xmm_u8);
  XMM(i->reg_field) = r;
}
// Defines the XMM handler `name` of a 16-byte packed operation.
#define QX_XMM_BINOP(name, fn)    \
  void name(qxInstruction_c *i) { \
    xmm_binop(i, fn<16>);         \
  }

inline void xmm_binop_ib(qxInstruction_c *i, PackedOpIb op) {
  qx_xmm_reg_t r;
  op(r.xmm_u8, XMM(i->reg_field).xmm_u8, XMM(i->rm_field).xmm_u8, ib(i));
  XMM(i->reg_field) = r;
}

// Replaces CF, PF, AF, ZF, SF and OF with `flags`; the arithmetic flags are then exact.
inline void set_arith_flags(u32 flags) {
  qx_cpu.EFLAGS = (qx_cpu.EFLAGS & ~(u32)QX_EFLAGS_OSZAPC) | (flags & QX_EFLAGS_OSZAPC);
  qx_cpu.lazy_mask = 0;
}

}  // namespace qxsimd

// InvMixColumns of AESIMC and AESDEC, in place.
void AES_InverseMixColumns(qx_xmm_reg_t &state);

// Debug dumps of the SIMD registers at debug level on the processor's logger.
void print_state_SSE();
void print_state_MMX();
