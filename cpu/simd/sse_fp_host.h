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
//
// Switching MXCSR costs more than the operation (reading it back waits for the operation to
// finish), so the common case runs under the host's own setting instead: when the host rounds to
// nearest with every exception masked and neither FZ nor DAZ, and the guest rounds to nearest
// too, an operation on ordinary operands (normal numbers; zeros too where they raise nothing)
// whose results are normal numbers away from both ends of the exponent range can raise PE and no
// other flag, and the host's result is the software path's (both are correctly rounded). With PM
// set, PE is then recorded without reading the host's flags: a sum or a difference is exact when
// subtracting the larger operand from it gives the smaller one back exactly (true of every
// rounded-to-nearest sum without overflow), a product when the odd parts of the significands
// multiply into no more bits than the format holds; for a quotient or a square root the guest
// must have PE set already, so that it changes nothing. Minimum, maximum and the compares of
// ordinary operands raise nothing and do not round at all.

#include <bit>
#include <type_traits>
#include <utility>

#include "cpu/simd/sse_fp.h"
#include "cpu/simd/sse_fp_host_ops.h"

namespace qxsimd {

using host::from_host;
using host::to_host;
using host::xmm_value;

// Whether this build has the host path at all.
constexpr bool sse_host_built = QX_HOST_SSE;
// Cleared by tests and benchmarks that measure or check the software path alone.
extern bool sse_host_enabled;
// Whether the host's own MXCSR (read at start-up) rounds to nearest, masks every exception and
// has neither FZ nor DAZ, so that the common case may run under it.
extern bool sse_host_plain;

constexpr u32 MXCSR_PE = 0x0020, MXCSR_PM = 0x1000, MXCSR_RC = 0x6000;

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

template <class T>
constexpr int kFracBits = sizeof(T) == 4 ? 23 : 52;
template <class T>
constexpr u64 kExpMax = sizeof(T) == 4 ? 0xFF : 0x7FF;

// A normal number, or where `zero_ok` also a zero.
template <class T>
inline bool ordinary(T a, bool zero_ok) {
  const u64 exp = ((u64)a >> kFracBits<T>)&kExpMax<T>;
  if (zero_ok && !(T)(a << 1)) return true;
  return exp - 1 < kExpMax<T> - 1;
}
// A normal result whose exponent is neither the lowest nor one of the two highest: its rounding
// neither overflowed nor underflowed.
template <class T>
inline bool unbounded_result(T r) {
  const u64 exp = ((u64)r >> kFracBits<T>)&kExpMax<T>;
  return exp - 2 <= kExpMax<T> - 4;
}

// Lane k of a host value.
template <class T>
inline T host_lane(xmm_value v, unsigned k) {
  if constexpr (sizeof(T) == 8) {
    return (T)v[k];
  } else {
    typedef u32 lanes32 __attribute__((vector_size(16)));
    return ((lanes32)v)[k];
  }
}

// Whether the rounded-to-nearest sum `r` of the ordinary values a and b (no overflow) is exact.
template <class T>
inline bool exact_plain_sum(T a, T b, T r) {
  using F = std::conditional_t<sizeof(T) == 4, float, double>;
  F x = std::bit_cast<F>(a), y = std::bit_cast<F>(b);
  if (__builtin_fabs(x) < __builtin_fabs(y)) std::swap(x, y);
  return std::bit_cast<F>(r) - x == y;
}
// Whether the product of the normal numbers a and b needs no rounding to its format's precision.
template <class T>
inline bool exact_plain_product(T a, T b) {
  u64 sa = significand(a), sb = significand(b);
  sa >>= __builtin_ctzll(sa);
  sb >>= __builtin_ctzll(sb);
  const unsigned __int128 p = (unsigned __int128)sa * sb;
  const u64 hi = (u64)(p >> 64), lo = (u64)p;
  const int width = hi ? 128 - __builtin_clzll(hi) : 64 - __builtin_clzll(lo);
  return width <= kFracBits<T> + 1;
}
// Whether lane results r of a plain rounding operation on d and s are all exact.
template <class T, host::plain_class kind, unsigned n>
inline bool exact_plain_lanes(const qx_xmm_reg_t &d, const qx_xmm_reg_t &s, xmm_value r) {
  constexpr T sign = (T)1 << (8 * sizeof(T) - 1);
  for (unsigned k = 0; k < n; k++) {
    const T a = lane<T>(d, k), b = lane<T>(s, k);
    bool exact;
    if constexpr (kind == host::product)
      exact = exact_plain_product(a, b);
    else
      exact = exact_plain_sum<T>(a, kind == host::difference ? b ^ sign : b, host_lane<T>(r, k));
    if (!exact) return false;
  }
  return true;
}

// The common case under the host's own MXCSR on lanes 0..n-1 of type T; true when it applied
// and the destination is written.
template <class T, class Op, unsigned n>
[[gnu::always_inline]] inline bool host_plain_lanes(qxInstruction_c *i) {
  if constexpr (Op::plain == host::none) {
    return false;
  } else {
    constexpr bool rounds = Op::plain != host::choice;
    constexpr bool exactness_known =
        Op::plain == host::sum || Op::plain == host::difference || Op::plain == host::product;
    const u32 m = qx_cpu.mxcsr;
    if (!sse_host_plain || !sse_host_enabled) return false;
    if (rounds && (m & (MXCSR_RC | MXCSR_PM)) != MXCSR_PM) return false;
    if (rounds && !exactness_known && !(m & MXCSR_PE)) return false;
    qx_xmm_reg_t &d = XMM(i->reg_field);
    const qx_xmm_reg_t &s = XMM(i->rm_field);
    for (unsigned k = 0; k < n; k++) {
      const T b = lane<T>(s, k);
      if constexpr (Op::plain == host::root) {
        if (!ordinary<T>(b, false) || (b >> (8 * sizeof(T) - 1))) return false;
      } else if (!ordinary<T>(lane<T>(d, k), !rounds) || !ordinary<T>(b, !rounds)) {
        return false;
      }
    }
    const xmm_value r = Op::run_plain(to_host(d), to_host(s));
    if constexpr (rounds && Op::plain != host::root) {
      for (unsigned k = 0; k < n; k++)
        if (!unbounded_result(host_lane<T>(r, k))) return false;
    }
    if constexpr (exactness_known) {
      if (!(m & MXCSR_PE) && !exact_plain_lanes<T, Op::plain, n>(d, s, r))
        qx_cpu.mxcsr = m | MXCSR_PE;
    }
    from_host(d, r);
    return true;
  }
}

// The same under the guest's setting, both operands through DAZ.
template <class T, class Op, unsigned n>
[[gnu::noinline]] bool host_switched_lanes(qxInstruction_c *i) {
  const u32 m = qx_cpu.mxcsr;
  if (!host_may_run<Op>(m)) return false;
  qx_xmm_reg_t d = XMM(i->reg_field), s = XMM(i->rm_field);
  if (m & MXCSR_DAZ) daz_lanes<T>(d, n), daz_lanes<T>(s, n);
  if (!host_merge(m, Op::run(host_mxcsr_for(m), d, s))) return false;
  XMM(i->reg_field) = d;
  return true;
}

// XMM(reg) op= XMM(rm) on lanes 0..n-1 of type T.
template <class T, class Op, unsigned n>
[[gnu::always_inline]] inline bool host_lanes(qxInstruction_c *i) {
  if constexpr (!Op::available) {
    return false;
  } else {
    return host_plain_lanes<T, Op, n>(i) || host_switched_lanes<T, Op, n>(i);
  }
}

template <class T, class Op, unsigned n, void (*software)(qxInstruction_c *)>
[[gnu::noinline]] void host_switched_or(qxInstruction_c *i) {
  if (!host_switched_lanes<T, Op, n>(i)) software(i);
}
// A whole handler: the host under its own setting, else under the guest's, else `software`.
template <class T, class Op, unsigned n, void (*software)(qxInstruction_c *)>
[[gnu::always_inline]] inline void run_lanes(qxInstruction_c *i) {
  if constexpr (!Op::available) {
    software(i);
  } else {
    if (host_plain_lanes<T, Op, n>(i)) return;
    host_switched_or<T, Op, n, software>(i);
  }
}

// Whether the float `a` converts to an integer of `bits` bits raising at most PE whatever the
// rounding: a zero, or a normal number below 2^(bits - 2) in magnitude. `exact`: it has no
// fraction.
template <class T, int bits>
inline bool plain_int_source(T a, bool &exact) {
  constexpr int bias = sizeof(T) == 4 ? 127 : 1023;
  exact = true;
  if (!(T)(a << 1)) return true;
  const int exp = (int)(((u64)a >> kFracBits<T>)&kExpMax<T>);
  if (exp == 0 || exp >= bias + bits - 2) return false;
  const int fraction_bits = kFracBits<T> - (exp - bias);  // below the units place
  if (fraction_bits > kFracBits<T>)
    exact = false;
  else if (fraction_bits > 0)
    exact = !((u64)a & (((u64)1 << fraction_bits) - 1));
  return true;
}
// Whether the signed integer `v` (of Int's width) converts to the float type T exactly.
template <class T, class Int>
inline bool exact_from_int(Int v) {
  const s64 x = (std::make_signed_t<Int>)v;
  u64 mag = x < 0 ? 0 - (u64)x : (u64)x;
  if (!mag) return true;
  mag >>= __builtin_ctzll(mag);
  return 64 - __builtin_clzll(mag) <= kFracBits<T> + 1;
}
// The guest's rounding and masks allow a conversion of this class under the host's own setting.
template <host::plain_class kind>
inline bool plain_conversion_allowed(u32 m) {
  if (!sse_host_plain || !sse_host_enabled) return false;
  if constexpr (kind == host::widen) return true;
  constexpr u32 ctl = kind == host::to_int_trunc ? MXCSR_PM : MXCSR_RC | MXCSR_PM;
  return (m & ctl) == MXCSR_PM;
}

// The common case of a conversion of source lanes 0..n-1 (type From) under the host's own MXCSR.
template <class From, class Op, unsigned n>
inline bool host_plain_convert(qxInstruction_c *i) {
  constexpr host::plain_class kind = Op::plain;
  const u32 m = qx_cpu.mxcsr;
  if (!plain_conversion_allowed<kind>(m)) return false;
  qx_xmm_reg_t &d = XMM(i->reg_field);
  const qx_xmm_reg_t &s = XMM(i->rm_field);
  bool exact = true;
  for (unsigned k = 0; k < n; k++) {
    const From a = lane<From>(s, k);
    if constexpr (kind == host::widen) {
      if (!ordinary<From>(a, true)) return false;
    } else if constexpr (kind == host::narrow) {
      if (!ordinary<From>(a, false)) return false;
      exact = exact && !(a & 0x1FFFFFFF);  // the bits float32 has no room for
    } else if constexpr (kind == host::from_int) {
      exact = exact && exact_from_int<float32>(a);
    } else {
      bool e;
      if (!plain_int_source<From, 32>(a, e)) return false;
      exact = exact && e;
    }
  }
  const xmm_value r = Op::run_plain(to_host(d), to_host(s));
  if constexpr (kind == host::narrow) {
    for (unsigned k = 0; k < n; k++)
      if (!unbounded_result(host_lane<float32>(r, k))) return false;
  }
  if (!exact) qx_cpu.mxcsr = m | MXCSR_PE;
  from_host(d, r);
  return true;
}

// A conversion of source lanes 0..n-1 of type From into XMM(reg); only the source is an operand.
template <class From, class Op, unsigned n>
inline bool host_convert(qxInstruction_c *i) {
  if constexpr (!Op::available) {
    return false;
  } else {
    if (host_plain_convert<From, Op, n>(i)) return true;
    const u32 m = qx_cpu.mxcsr;
    if (!host_may_run<Op>(m)) return false;
    qx_xmm_reg_t d = XMM(i->reg_field), s = XMM(i->rm_field);
    if (m & MXCSR_DAZ) daz_lanes<From>(s, n);
    if (!host_merge(m, Op::run(host_mxcsr_for(m), d, s))) return false;
    XMM(i->reg_field) = d;
    return true;
  }
}

// The general register rm (its low 32 bits for a 32-bit Int) into the low lane (type To) of
// XMM(reg).
template <class Int, class To, class Op>
inline bool host_from_gpr(qxInstruction_c *i) {
  if constexpr (!Op::available) {
    return false;
  } else {
    const u32 m = qx_cpu.mxcsr;
    const Int g = (Int)qx_cpu.reg_file[i->rm_field];
    if (plain_conversion_allowed<host::from_int>(m)) {
      from_host(XMM(i->reg_field), Op::run_plain(to_host(XMM(i->reg_field)), g));
      if (!exact_from_int<To>(g)) qx_cpu.mxcsr = m | MXCSR_PE;
      return true;
    }
    if (!host_may_run<Op>(m)) return false;
    qx_xmm_reg_t d = XMM(i->reg_field);
    if (!host_merge(m, Op::run(host_mxcsr_for(m), d, g))) return false;
    XMM(i->reg_field) = d;
    return true;
  }
}

// The low float lane (type From) of XMM(rm) into the general register reg, 32-bit results
// zero-extended.
template <class From, class Int, class Op>
inline bool host_to_gpr(qxInstruction_c *i) {
  if constexpr (!Op::available) {
    return false;
  } else {
    const u32 m = qx_cpu.mxcsr;
    bool exact;
    if (plain_conversion_allowed<Op::plain>(m) &&
        plain_int_source<From, 8 * sizeof(Int)>(lane<From>(XMM(i->rm_field), 0), exact)) {
      qx_cpu.reg_file[i->reg_field] = (u64)Op::run_plain(to_host(XMM(i->rm_field)));
      if (!exact) qx_cpu.mxcsr = m | MXCSR_PE;
      return true;
    }
    if (!host_may_run<Op>(m)) return false;
    qx_xmm_reg_t s = XMM(i->rm_field);
    if (m & MXCSR_DAZ) daz_lanes<From>(s, 1);
    Int r;
    if (!host_merge(m, Op::run(host_mxcsr_for(m), s, r))) return false;
    qx_cpu.reg_file[i->reg_field] = (u64)r;
    return true;
  }
}

// The relation of the low lanes (type T) of XMM(reg) and XMM(rm) into EFLAGS.
template <class T, class Op>
inline bool host_compare_to_eflags(qxInstruction_c *i) {
  const u32 m = qx_cpu.mxcsr;
  if (!host_may_run<Op>(m)) return false;
  const qx_xmm_reg_t &ra = XMM(i->reg_field), &rb = XMM(i->rm_field);
  if (sse_host_plain && ordinary(lane<T>(ra, 0), true) && ordinary(lane<T>(rb, 0), true)) {
    write_eflags_fpu_compare(Op::run_plain(to_host(ra), to_host(rb)));
    return true;
  }
  qx_xmm_reg_t a = ra, b = rb;
  if (m & MXCSR_DAZ) daz_lanes<T>(a, 1), daz_lanes<T>(b, 1);
  int rel;
  if (!host_merge(m, Op::run(host_mxcsr_for(m), a, b, rel))) return false;
  write_eflags_fpu_compare(rel);
  return true;
}

// A lane compare by the predicate imm8 & 7, each predicate its own host instruction.
template <class T, template <int> class Op, unsigned n>
inline bool host_compare_lanes(qxInstruction_c *i) {
  switch (ib(i) & 7) {
    case 0: return host_lanes<T, Op<0>, n>(i);
    case 1: return host_lanes<T, Op<1>, n>(i);
    case 2: return host_lanes<T, Op<2>, n>(i);
    case 3: return host_lanes<T, Op<3>, n>(i);
    case 4: return host_lanes<T, Op<4>, n>(i);
    case 5: return host_lanes<T, Op<5>, n>(i);
    case 6: return host_lanes<T, Op<6>, n>(i);
    default: return host_lanes<T, Op<7>, n>(i);
  }
}

}  // namespace qxsimd
