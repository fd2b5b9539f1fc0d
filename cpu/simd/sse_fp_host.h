#pragma once
// The fast path of the SSE floating-point handlers: the guest's instruction runs as the same
// instruction on the host's SSE unit, with the software path (sse_fp.h) as the definition of
// every result and flag and as the fall-back.
//
// The host runs with every exception masked, the guest's rounding control, flush to zero only
// where the software path flushes (FZ with UM set) and never its own DAZ: the handlers apply the
// guest's DAZ to the operands first, exactly as the software path does. A `host_*` call returns
// false, having changed nothing, when the software path has to run the instruction instead:
//  - the host path is off (not an x86-64 host, the MIRVO_NO_HOST_SSE build, or
//    `sse_host_enabled` cleared);
//  - UM is clear and the operation can deliver a tiny result, since an exact tiny result raises
//    an unmasked underflow that a masked host run does not report;
//  - the host raised a flag that the guest has unmasked: the software path then raises the
//    exception with its own rules of precedence and recording.
// Otherwise the flags are ORed into MXCSR (none of them unmasked, so nothing faults) and the
// destination is written.

#include "cpu/simd/sse_fp.h"
#include "cpu/simd/sse_fp_host_ops.h"

namespace qxsimd {

// Whether this build has the host path at all.
constexpr bool sse_host_built = QX_HOST_SSE;
// Cleared by tests and benchmarks that measure or check the software path alone.
extern bool sse_host_enabled;

// The host MXCSR for one guest instruction under the guest's `m` (flags clear).
inline u32 host_mxcsr_for(u32 m) {
  constexpr u32 fz_um = MXCSR_FZ | MXCSR_UM;
  return 0x1F80 | (m & 0x6000) | ((m & fz_um) == fz_um ? MXCSR_FZ : 0);
}

template <class Op>
inline bool host_may_run(u32 m) {
  if constexpr (!Op::available) return false;
  return sse_host_enabled && (!Op::can_underflow || (m & MXCSR_UM));
}

// Merges the flags of a host run into MXCSR; false (MXCSR unchanged) when one is unmasked.
inline bool host_merge(u32 m, u32 flags) {
  if (flags & ~(m >> 7) & 0x3F) return false;
  qx_cpu.mxcsr = m | flags;
  return true;
}

// The guest's DAZ on the float lanes 0..n-1 of `x` (integer lanes pass through).
template <class T>
inline void daz_lanes(qx_xmm_reg_t &x, unsigned n) {
  for (unsigned k = 0; k < n; k++) set_lane<T>(x, k, daz(lane<T>(x, k)));
}

// XMM(reg) op= XMM(rm) on lanes 0..n-1 of type T, both operands through DAZ.
template <class T, class Op>
inline bool host_lanes(qxInstruction_c *i, unsigned n) {
  const u32 m = qx_cpu.mxcsr;
  if (!host_may_run<Op>(m)) return false;
  qx_xmm_reg_t d = XMM(i->reg_field), s = XMM(i->rm_field);
  if (m & MXCSR_DAZ) daz_lanes<T>(d, n), daz_lanes<T>(s, n);
  if (!host_merge(m, Op::run(host_mxcsr_for(m), d, s))) return false;
  XMM(i->reg_field) = d;
  return true;
}

// A conversion of source lanes 0..n-1 of type From into XMM(reg); only the source is an operand.
template <class From, class Op>
inline bool host_convert(qxInstruction_c *i, unsigned n) {
  const u32 m = qx_cpu.mxcsr;
  if (!host_may_run<Op>(m)) return false;
  qx_xmm_reg_t d = XMM(i->reg_field), s = XMM(i->rm_field);
  if (m & MXCSR_DAZ) daz_lanes<From>(s, n);
  if (!host_merge(m, Op::run(host_mxcsr_for(m), d, s))) return false;
  XMM(i->reg_field) = d;
  return true;
}

// The general register rm (its low 32 bits for a 32-bit Int) into the low lane of XMM(reg).
template <class Int, class Op>
inline bool host_from_gpr(qxInstruction_c *i) {
  const u32 m = qx_cpu.mxcsr;
  if (!host_may_run<Op>(m)) return false;
  qx_xmm_reg_t d = XMM(i->reg_field);
  if (!host_merge(m, Op::run(host_mxcsr_for(m), d, (Int)qx_cpu.reg_file[i->rm_field])))
    return false;
  XMM(i->reg_field) = d;
  return true;
}

// The low float lane (type From) of XMM(rm) into the general register reg, 32-bit results
// zero-extended.
template <class From, class Int, class Op>
inline bool host_to_gpr(qxInstruction_c *i) {
  const u32 m = qx_cpu.mxcsr;
  if (!host_may_run<Op>(m)) return false;
  qx_xmm_reg_t s = XMM(i->rm_field);
  if (m & MXCSR_DAZ) daz_lanes<From>(s, 1);
  Int r;
  if (!host_merge(m, Op::run(host_mxcsr_for(m), s, r))) return false;
  qx_cpu.reg_file[i->reg_field] = (u64)r;
  return true;
}

// The relation of the low lanes (type T) of XMM(reg) and XMM(rm) into EFLAGS.
template <class T, class Op>
inline bool host_compare_to_eflags(qxInstruction_c *i) {
  const u32 m = qx_cpu.mxcsr;
  if (!host_may_run<Op>(m)) return false;
  qx_xmm_reg_t a = XMM(i->reg_field), b = XMM(i->rm_field);
  if (m & MXCSR_DAZ) daz_lanes<T>(a, 1), daz_lanes<T>(b, 1);
  int rel;
  if (!host_merge(m, Op::run(host_mxcsr_for(m), a, b, rel))) return false;
  write_eflags_fpu_compare(rel);
  return true;
}

// A lane compare by the predicate imm8 & 7, each predicate its own host instruction.
template <class T, template <int> class Op>
inline bool host_compare_lanes(qxInstruction_c *i, unsigned n) {
  switch (ib(i) & 7) {
    case 0: return host_lanes<T, Op<0>>(i, n);
    case 1: return host_lanes<T, Op<1>>(i, n);
    case 2: return host_lanes<T, Op<2>>(i, n);
    case 3: return host_lanes<T, Op<3>>(i, n);
    case 4: return host_lanes<T, Op<4>>(i, n);
    case 5: return host_lanes<T, Op<5>>(i, n);
    case 6: return host_lanes<T, Op<6>>(i, n);
    default: return host_lanes<T, Op<7>>(i, n);
  }
}

}  // namespace qxsimd
