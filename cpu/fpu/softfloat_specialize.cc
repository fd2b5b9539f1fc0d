/*
 * Produces the NaN results of the float formats: one of two operand NaNs, a single operand
 * quieted, or a NaN carried into another format. The two-operand functions classify both operands,
 * quiet both, raise invalid if either was signalling and then choose, with the shared ranking held
 * in pick_first. The converters raise invalid first and then rebuild the sign, an all-ones
 * exponent and the payload. Payloads are aligned at their top bit, so widening keeps them whole
 * and narrowing drops their low bits.
 */
#include "cpu/fpu/softfloat_specialize.h"

// Both are constant-initialised, so they hold their values before any code runs.
const floatx80 floatx80_default_nan = {0xC000000000000000ULL, 0xFFFF};
const float128 float128_default_nan = {0, 0xFFFF800000000000ULL};

namespace {

// What the two-operand rule looks at, taken from the operands as passed in.
struct nan_pick {
  // Must be filled before the quiet bits are set, because a quieted operand no longer tests as
  // signalling.
  bool a_is_nan, a_is_snan, b_is_nan, b_is_snan;
};

// true: return a, false: return b; larger_a() says whether a wins on size (quieted magnitudes,
// then the clear sign bit on a tie).
template <typename LargerA>
bool pick_first(const nan_pick &p, LargerA larger_a) {
  // A signalling a beats a number but loses to a quiet b; only two signalling NaNs are ranked by
  // size.
  if (p.a_is_snan) {
    if (p.b_is_snan) return larger_a();
    return !p.b_is_nan;
  }
  if (p.a_is_nan) {
    // A quiet a beats both a number and a signalling b, so size decides only between NaNs of the
    // same kind.
    if (p.b_is_snan || !p.b_is_nan) return true;
    return larger_a();
  }
  // a is a number here, so b must be the NaN: callers guarantee at least one.
  return false;
}

}  // namespace

float32 propagateFloat32NaN(float32 a, float32 b, float_status_t &status) {
  nan_pick p = {float32_is_nan(a), float32_is_signaling_nan(a), float32_is_nan(b),
                float32_is_signaling_nan(b)};
  // An operand that is a number is changed too, but it is never the one returned.
  a |= float32_quiet_bit;
  b |= float32_quiet_bit;
  if (p.a_is_snan || p.b_is_snan) float_raise(status, float_flag_invalid);
  // In this mode the leftmost NaN wins, whatever its kind or size.
  if (status.nan_handling_mode) return p.a_is_nan ? a : b;
  bool first = pick_first(p, [&] {
    // The shift drops the sign, so 0x7FC00002 beats 0xFFC00001. On equal magnitudes the smaller
    // unsigned value is the one with the clear sign bit.
    u32 am = a << 1, bm = b << 1;
    if (am != bm) return am > bm;
    return a < b;
  });
  return first ? a : b;
}

float64 propagateFloat64NaN(float64 a, float64 b, float_status_t &status) {
  nan_pick p = {float64_is_nan(a), float64_is_signaling_nan(a), float64_is_nan(b),
                float64_is_signaling_nan(b)};
  a |= float64_quiet_bit;
  b |= float64_quiet_bit;
  if (p.a_is_snan || p.b_is_snan) float_raise(status, float_flag_invalid);
  if (status.nan_handling_mode) return p.a_is_nan ? a : b;
  bool first = pick_first(p, [&] {
    u64 am = a << 1, bm = b << 1;
    if (am != bm) return am > bm;
    return a < b;
  });
  return first ? a : b;
}

floatx80 propagateFloatx80NaN(floatx80 a, floatx80 b, float_status_t &status) {
  nan_pick p = {floatx80_is_nan(a), floatx80_is_signaling_nan(a), floatx80_is_nan(b),
                floatx80_is_signaling_nan(b)};
  a.fraction |= floatx80_quiet_bits;
  b.fraction |= floatx80_quiet_bits;
  if (p.a_is_snan || p.b_is_snan) float_raise(status, float_flag_invalid);
  bool first = pick_first(p, [&] {
    if (a.fraction != b.fraction) return a.fraction > b.fraction;
    // The sign sits in exp, so fractions compare without a shift; both exponents are 0x7FFF here
    // and only the sign can differ.
    return a.exp < b.exp;
  });
  return first ? a : b;
}

float128 propagateFloat128NaN(float128 a, float128 b, float_status_t &status) {
  nan_pick p = {float128_is_nan(a), float128_is_signaling_nan(a), float128_is_nan(b),
                float128_is_signaling_nan(b)};
  a.hi |= float128_quiet_bit_hi;
  b.hi |= float128_quiet_bit_hi;
  if (p.a_is_snan || p.b_is_snan) float_raise(status, float_flag_invalid);
  bool first = pick_first(p, [&] {
    u64 ah = a.hi << 1, bh = b.hi << 1;
    if (ah != bh) return ah > bh;
    // The low words count only when the high words tie, and the sign comes last.
    if (a.lo != b.lo) return a.lo > b.lo;
    return a.hi < b.hi;
  });
  return first ? a : b;
}

float32 propagateFloat32NaN(float32 a, float_status_t &status) {
  if (float32_is_signaling_nan(a)) float_raise(status, float_flag_invalid);
  return a | float32_quiet_bit;
}

float64 propagateFloat64NaN(float64 a, float_status_t &status) {
  if (float64_is_signaling_nan(a)) float_raise(status, float_flag_invalid);
  return a | float64_quiet_bit;
}

floatx80 propagateFloatx80NaN(floatx80 a, float_status_t &status) {
  if (floatx80_is_signaling_nan(a)) float_raise(status, float_flag_invalid);
  a.fraction |= floatx80_quiet_bits;
  return a;
}

float64 float32_nan_to_float64(float32 a, float_status_t &status) {
  if (float32_is_signaling_nan(a)) float_raise(status, float_flag_invalid);
  // 52 - 23 = 29 aligns the payload tops: 0x7F800001 becomes 0x7FF8000020000000.
  return ((u64)(a >> 31) << 63) | 0x7FF8000000000000ULL | ((u64)(a & 0x007FFFFF) << 29);
}

float32 float64_nan_to_float32(float64 a, float_status_t &status) {
  if (float64_is_signaling_nan(a)) float_raise(status, float_flag_invalid);
  // The low 29 payload bits are lost; the forced quiet bit keeps the result a NaN even if nothing
  // else survives.
  return ((u32)(a >> 63) << 31) | 0x7FC00000 | (u32)((a >> 29) & 0x007FFFFF);
}

floatx80 float32_nan_to_floatx80(float32 a, float_status_t &status) {
  if (float32_is_signaling_nan(a)) float_raise(status, float_flag_invalid);
  floatx80 z;
  z.fraction = floatx80_quiet_bits | ((u64)(a & 0x007FFFFF) << 40);
  z.exp = (u16)(((a >> 31) << 15) | 0x7FFF);
  return z;
}

floatx80 float64_nan_to_floatx80(float64 a, float_status_t &status) {
  if (float64_is_signaling_nan(a)) float_raise(status, float_flag_invalid);
  floatx80 z;
  z.fraction = floatx80_quiet_bits | ((a & 0x000FFFFFFFFFFFFFULL) << 11);
  z.exp = (u16)(((a >> 63) << 15) | 0x7FFF);
  return z;
}

float32 floatx80_nan_to_float32(floatx80 a, float_status_t &status) {
  if (floatx80_is_signaling_nan(a)) float_raise(status, float_flag_invalid);
  // The integer bit lands in bit 23 after the shift and is masked off, leaving the top 23 payload
  // bits.
  return ((u32)(a.exp >> 15) << 31) | 0x7FC00000 | (u32)((a.fraction >> 40) & 0x007FFFFF);
}

float64 floatx80_nan_to_float64(floatx80 a, float_status_t &status) {
  if (floatx80_is_signaling_nan(a)) float_raise(status, float_flag_invalid);
  return ((u64)(a.exp >> 15) << 63) | 0x7FF8000000000000ULL |
         ((a.fraction >> 11) & 0x000FFFFFFFFFFFFFULL);
}

float128 floatx80_nan_to_float128(floatx80 a, float_status_t &status) {
  if (floatx80_is_signaling_nan(a)) float_raise(status, float_flag_invalid);
  float128 z;
  // The 63 payload bits go to the top of the 112-bit field: 48 here and the other 15 at the top of
  // lo, so none is lost.
  z.hi = ((u64)(a.exp >> 15) << 63) | 0x7FFF800000000000ULL |
         ((a.fraction >> 15) & 0x0000FFFFFFFFFFFFULL);
  z.lo = a.fraction << 49;
  return z;
}

floatx80 float128_nan_to_floatx80(float128 a, float_status_t &status) {
  if (float128_is_signaling_nan(a)) float_raise(status, float_flag_invalid);
  // Sign and exponent are shifted out, leaving the top 64 fraction bits; one more shift makes room
  // for the integer bit.
  u64 payload = (a.hi << 16) | (a.lo >> 48);
  floatx80 z;
  z.fraction = floatx80_quiet_bits | (payload >> 1);
  z.exp = (u16)(((a.hi >> 63) << 15) | 0x7FFF);
  return z;
}
