#pragma once
// The exception model of the SSE floating-point handlers. Each instruction builds one fresh
// status record from MXCSR, takes denormal inputs as signed zeros under MXCSR.DAZ, runs the
// software float core lane by lane with that one record (so the flags of all lanes accumulate),
// and ends with check_exceptionsSSE before it writes any result: an unmasked exception faults
// with every destination lane unchanged. This is the software path, which defines every result
// and flag; the handlers first offer the instruction to the host's SSE unit (sse_fp_host.h),
// which takes it only where it gives the same bits.

#include "cpu/simd/simd.h"
#include "cpu/fpu/softfloat.h"

namespace qxsimd {

constexpr u32 MXCSR_DAZ = 0x0040, MXCSR_UM = 0x0800, MXCSR_FZ = 0x8000;

// Rounding by MXCSR.RC, masks from IM..PM, the first NaN operand wins, and flush to zero only
// when both FZ and UM are set.
inline float_status_t mxcsr_status() {
  u32 m = qx_cpu.mxcsr;
  float_status_t s{};
  s.rounding_mode = (m >> 13) & 3;
  s.exception_masks = (m >> 7) & float_all_exceptions_mask;
  s.nan_handling_mode = 1;
  s.flush_to_zero = (m & (MXCSR_FZ | MXCSR_UM)) == (MXCSR_FZ | MXCSR_UM);
  return s;
}

// Denormals are zero: under MXCSR.DAZ a denormal input becomes a zero of its sign. Integer
// sources pass through unchanged.
inline float32 daz(float32 a) {
  if (!(qx_cpu.mxcsr & MXCSR_DAZ) || float32_class(a) != float_denormal) return a;
  return a & 0x80000000u;
}
inline float64 daz(float64 a) {
  if (!(qx_cpu.mxcsr & MXCSR_DAZ) || float64_class(a) != float_denormal) return a;
  return a & 0x8000000000000000ull;
}
inline s32 daz(s32 a) {
  return a;
}
inline s64 daz(s64 a) {
  return a;
}

// The SSE unit's underflow rule, which the float core follows only in part.
//  - Under flush to zero (FZ with UE masked) every tiny result becomes a zero of its sign with
//    UE and PE; the core keeps a tiny result that is exact (and the exact sum of two denormals)
//    as a denormal.
//  - With UE unmasked every tiny result raises UE, exact ones included (the core's exact sum of
//    two denormals raises none), and PE then tells whether the result rounded to the format's
//    precision with an unbounded exponent is inexact, not whether the denormal is.
// `op(status)` computes the result; `exact()` tells whether the unbounded-exponent result is
// exact, and is asked only for tiny results with UE unmasked.
inline bool is_denormal(float32 r) {
  return (r & 0x7F800000u) == 0 && (r & 0x007FFFFFu) != 0;
}
inline bool is_denormal(float64 r) {
  return (r & 0x7FF0000000000000ull) == 0 && (r & 0x000FFFFFFFFFFFFFull) != 0;
}
template <class T, class Op, class Exact>
inline T sse_rounded(float_status_t &st, Op op, Exact exact) {
  constexpr int kUE = float_flag_underflow, kPE = float_flag_inexact | float_flag_rounded_up;
  if (st.exception_masks & kUE) {
    T r = op(st);
    if (!st.flush_to_zero || !is_denormal(r)) return r;
    float_raise(st, kUE | float_flag_inexact);
    return r & ((T)1 << (8 * sizeof(T) - 1));
  }
  float_status_t lane = st;
  lane.exception_flags = 0;
  T r = op(lane);
  if ((lane.exception_flags & kUE) || is_denormal(r))
    lane.exception_flags = (lane.exception_flags & ~kPE) | kUE | (exact() ? 0 : float_flag_inexact);
  float_raise(st, lane.exception_flags);
  return r;
}

// Whether an unbounded-exponent result is exact: a tiny sum or difference always is; a product
// when the significands' product has no more significant bits than the format; a quotient when
// the odd part of the divisor's significand divides the dividend's.
template <class T>
inline u64 significand(T a) {
  constexpr int frac_bits = sizeof(T) == 4 ? 23 : 52;
  constexpr u64 frac_mask = ((u64)1 << frac_bits) - 1;
  u64 exp = ((u64)a >> frac_bits) & (sizeof(T) == 4 ? 0xFF : 0x7FF);
  return ((u64)a & frac_mask) | (exp ? (u64)1 << frac_bits : 0);
}
// Bits from the highest to the lowest set bit.
inline int significant_bits(unsigned __int128 v) {
  int bits = 0;
  if (!v) return 0;
  while (!(v & 1)) v >>= 1;
  while (v) v >>= 1, bits++;
  return bits;
}
template <class T>
inline bool exact_sum(T, T) {
  return true;
}
template <class T>
inline bool exact_product(T a, T b) {
  return significant_bits((unsigned __int128)significand(a) * significand(b)) <=
         (sizeof(T) == 4 ? 24 : 53);
}
template <class T>
inline bool exact_quotient(T a, T b) {
  u64 n = significand(a), d = significand(b);
  if (!d) return true;
  while (!(d & 1)) d >>= 1;
  return n % d == 0;
}

// A two-operand core operation under the SSE underflow rule.
template <class T, T (*op)(T, T, float_status_t &), bool (*exact)(T, T)>
inline T sse_arith(T a, T b, float_status_t &st) {
  return sse_rounded<T>(
      st, [&](float_status_t &s) { return op(a, b, s); }, [&] { return exact(a, b); });
}

// Lane k of an XMM value viewed as elements of type T (float32, float64, s32 or s64).
template <class T>
inline T lane(const qx_xmm_reg_t &x, unsigned k) {
  return ld<T>(x.xmm_u8, k);
}
template <class T>
inline void set_lane(qx_xmm_reg_t &x, unsigned k, T v) {
  st<T>(x.xmm_u8, k, v);
}

// Merges the flags the core raised during the whole instruction into MXCSR; when one of them is
// unmasked, raises #XM (CR4.OSXMMEXCPT set) or #UD and does not return. An unmasked invalid,
// denormal or divide-by-zero exception is detected before computing, so the overflow, underflow
// and precision flags of that instruction are then not recorded.
void check_exceptionsSSE(int flags);

// Lanes 0..n-1 of the destination become op(dst lane, src lane); the other lanes keep their
// values. Both inputs pass through DAZ first.
template <class T, class Op>
inline void fp_lanes(qxInstruction_c *i, unsigned n, Op op) {
  qx_xmm_reg_t d = XMM(i->reg_field);
  const qx_xmm_reg_t &s = XMM(i->rm_field);
  float_status_t st = mxcsr_status();
  for (unsigned k = 0; k < n; k++)
    set_lane<T>(d, k, op(daz(lane<T>(d, k)), daz(lane<T>(s, k)), st));
  check_exceptionsSSE(st.exception_flags);
  XMM(i->reg_field) = d;
}

}  // namespace qxsimd
