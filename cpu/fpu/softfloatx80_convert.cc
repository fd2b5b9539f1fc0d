// Conversions between floatx80 and the integer, binary32 and binary64 types.

#include "cpu/fpu/softfloat_specialize.h"
#include "cpu/fpu/softfloat_wide.h"
#include "cpu/fpu/softfloatx80.h"

namespace {

// Each conversion splits its operand into sign, exponent and significand, then re-biases the
// exponent and shifts the significand to where the target format needs it. Widening conversions
// are exact and pack directly, while the rounding ones hand the shifted value to a round-and-pack
// helper. The round-to-zero forms do their own range and inexact checks. Conversions out of
// floatx80 first turn away unsupported encodings with IE, and the 16-bit forms narrow the 32-bit
// results.
constexpr u64 integer_bit = 0x8000000000000000ULL;

}  // namespace

// Every int32 is exactly representable, so the 64-bit conversion serves.
floatx80 int32_to_floatx80(s32 a) {
  return int64_to_floatx80(a);
}

floatx80 int64_to_floatx80(s64 a) {
  // Zero has no leading one to normalise, and its count of 64 would be an undefined shift below.
  if (a == 0) return packFloatx80(0, 0, 0);
  int zSign = a < 0;
  // Negating as unsigned keeps the most negative s64 defined: it stays 0x8000000000000000, needs
  // no shift and gets exponent 0x403E.
  u64 absA = zSign ? 0 - (u64)a : (u64)a;
  int shift = countLeadingZeros64(absA);
  // For a = 1 the shift is 63, which gives exponent 0x403E - 63 = 0x3FFF and a fraction with only
  // bit 63 set.
  return packFloatx80(zSign, 0x403E - shift, absA << shift);
}

floatx80 float64_to_floatx80(float64 a, float_status_t &status) {
  u64 aSig = extractFloat64Frac(a);
  s16 aExp = extractFloat64Exp(a);
  int aSign = extractFloat64Sign(a);
  if (aExp == 0x7FF) {
    if (aSig) return float64_nan_to_floatx80(a, status);
    return packFloatx80(aSign, 0x7FFF, integer_bit);
  }
  if (aExp == 0) {
    if (aSig == 0) return packFloatx80(aSign, 0, 0);
    float_raise(status, float_flag_denormal);
    normalizeFloat64Subnormal(aSig, aExp, aSig);
  }
  aSig |= 0x0010000000000000ULL;
  // 0x3C00 is the difference of the biases, 0x3FFF - 0x3FF, and the shift by 11 moves the leading
  // one from bit 52 to the explicit integer bit 63. No bits are lost, so nothing is rounded.
  return packFloatx80(aSign, aExp + 0x3C00, aSig << 11);
}

// The widening to binary64 is exact and raises what the widening to extended must (DE for a
// denormal, IE for a signalling NaN, whose payload it carries along), so it serves as the first
// step.
floatx80 float32_to_floatx80(float32 a, float_status_t &status) {
  return float64_to_floatx80(float32_to_float64(a, status), status);
}

s32 floatx80_to_int32(floatx80 a, float_status_t &status) {
  if (floatx80_is_unsupported(a)) {
    float_raise(status, float_flag_invalid);
    return (s32)0x80000000;
  }
  u64 aSig = extractFloatx80Frac(a);
  s32 aExp = extractFloatx80Exp(a);
  int aSign = extractFloatx80Sign(a);
  // Dropping the sign makes NaNs of both signs reach the helper as the same huge positive value.
  if (floatx80_is_nan(a)) aSign = 0;
  if (aExp == 0) return roundAndPackInt32(aSign, aSig != 0, status);
  // The shift leaves 7 fraction bits for rounding: 1.5 has exponent 0x3FFF, so it shifts by 56 and
  // becomes 192, which is 1.5 * 128.
  int shift = 0x4037 - aExp;
  // Larger exponents are clamped to a shift of 1; the value passed on is then at least 2^62, still
  // far outside the int32 range.
  if (shift <= 0) shift = 1;
  return roundAndPackInt32(aSign, shift64RightJamming(aSig, shift), status);
}

s32 floatx80_to_int32_round_to_zero(floatx80 a, float_status_t &status) {
  if (floatx80_is_unsupported(a)) {
    float_raise(status, float_flag_invalid);
    return (s32)0x80000000;
  }
  u64 aSig = extractFloatx80Frac(a);
  s32 aExp = extractFloatx80Exp(a);
  int aSign = extractFloatx80Sign(a);
  // Exponent 0x401E must pass, because -2^31 has it and fits. NaNs and infinities stop here.
  if (aExp > 0x401E) {
    float_raise(status, float_flag_invalid);
    return (s32)0x80000000;
  }
  if (aExp < 0x3FFF) {
    if (aExp || aSig) float_raise(status, float_flag_inexact);
    return 0;
  }
  int shift = 0x403E - aExp;
  u64 z = aSig >> shift;
  u32 result = aSign ? 0 - (u32)z : (u32)z;
  // A sign bit that disagrees with the operand shows overflow: +2^31 yields 0x80000000 and fails,
  // while -2^31 yields the same bits and passes.
  if ((int)(result >> 31) != aSign) {
    float_raise(status, float_flag_invalid);
    return (s32)0x80000000;
  }
  // Tested after the range check, so an out-of-range value reports IE without inexact.
  if ((z << shift) != aSig) float_raise(status, float_flag_inexact);
  return (s32)result;
}

s64 floatx80_to_int64(floatx80 a, float_status_t &status) {
  if (floatx80_is_unsupported(a)) {
    float_raise(status, float_flag_invalid);
    return (s64)0x8000000000000000ULL;
  }
  u64 aSig = extractFloatx80Frac(a);
  s32 aExp = extractFloatx80Exp(a);
  int aSign = extractFloatx80Sign(a);
  if (aExp == 0) return roundAndPackInt64(aSign, 0, aSig != 0, status);
  int shift = 0x403E - aExp;
  // From exponent 0x403F up the magnitude is at least 2^64, or the operand is an infinity or NaN.
  // Exponent 0x403E goes on to the helper with a shift of 0.
  if (shift < 0) {
    float_raise(status, float_flag_invalid);
    return (s64)0x8000000000000000ULL;
  }
  u64 extra;
  // The bits shifted out land in extra as a binary fraction: 1.5 gives aSig = 1 and extra =
  // 0x8000000000000000, exactly one half.
  shift64ExtraRightJamming(aSig, 0, shift, aSig, extra);
  return roundAndPackInt64(aSign, aSig, extra, status);
}

s64 floatx80_to_int64_round_to_zero(floatx80 a, float_status_t &status) {
  if (floatx80_is_unsupported(a)) {
    float_raise(status, float_flag_invalid);
    return (s64)0x8000000000000000ULL;
  }
  u64 aSig = extractFloatx80Frac(a);
  s32 aExp = extractFloatx80Exp(a);
  int aSign = extractFloatx80Sign(a);
  if (aExp >= 0x403E) {
    // Of all magnitudes from 2^63 up only -2^63 fits, and its correct result is the same bit
    // pattern as the error value, so only the flag differs.
    if (!(a.exp == 0xC03E && aSig == integer_bit)) float_raise(status, float_flag_invalid);
    return (s64)0x8000000000000000ULL;
  }
  if (aExp < 0x3FFF) {
    if (aExp || aSig) float_raise(status, float_flag_inexact);
    return 0;
  }
  int shift = 0x403E - aExp;
  u64 z = aSig >> shift;
  // The shift is between 1 and 63 here, so 64 - shift is a valid count and this keeps exactly the
  // bits that z lost.
  if ((u64)(aSig << (64 - shift))) float_raise(status, float_flag_inexact);
  return (s64)(aSign ? 0 - z : z);
}

namespace {

// The 16-bit stores report an out-of-range value by IE alone, dropping every other flag.
s16 narrow_to_int16(s32 v, float_status_t &status) {
  // The 0x80000000 of a failed 32-bit conversion is out of range too, so invalid operands also end
  // up as -32768.
  if (v < -32768 || v > 32767) {
    status.exception_flags = float_flag_invalid;
    return (s16)-32768;
  }
  return (s16)v;
}

}  // namespace

s16 floatx80_to_int16(floatx80 a, float_status_t &status) {
  return narrow_to_int16(floatx80_to_int32(a, status), status);
}

s16 floatx80_to_int16_round_to_zero(floatx80 a, float_status_t &status) {
  return narrow_to_int16(floatx80_to_int32_round_to_zero(a, status), status);
}

float32 floatx80_to_float32(floatx80 a, float_status_t &status) {
  if (floatx80_is_unsupported(a)) {
    float_raise(status, float_flag_invalid);
    return float32_default_nan;
  }
  u64 aSig = extractFloatx80Frac(a);
  s32 aExp = extractFloatx80Exp(a);
  int aSign = extractFloatx80Sign(a);
  if (aExp == 0x7FFF) {
    // Shifting out the integer bit leaves zero for an infinity and non-zero for a NaN.
    if ((u64)(aSig << 1)) return floatx80_nan_to_float32(a, status);
    return packFloat32(aSign, 0xFF, 0);
  }
  u32 zSig = (u32)shift64RightJamming(aSig, 33);
  // 0x3F81 is one more than the bias difference 0x3F80, because the leading one, now at bit 30,
  // adds one to the exponent field when packed. 1.0 passes 0x7E. Zero keeps exponent 0 instead of
  // a strongly negative one.
  s32 zExp = (aExp || aSig) ? aExp - 0x3F81 : 0;
  return roundAndPackFloat32(aSign, (s16)zExp, zSig, status);
}

float64 floatx80_to_float64(floatx80 a, float_status_t &status) {
  if (floatx80_is_unsupported(a)) {
    float_raise(status, float_flag_invalid);
    return float64_default_nan;
  }
  u64 aSig = extractFloatx80Frac(a);
  s32 aExp = extractFloatx80Exp(a);
  int aSign = extractFloatx80Sign(a);
  if (aExp == 0x7FFF) {
    if ((u64)(aSig << 1)) return floatx80_nan_to_float64(a, status);
    return packFloat64(aSign, 0x7FF, 0);
  }
  u64 zSig = shift64RightJamming(aSig, 1);
  // Same scheme as for binary32: the leading one sits at bit 62 and the bias difference is 0x3C00,
  // so 1.0 passes 0x3FE.
  s32 zExp = (aExp || aSig) ? aExp - 0x3C01 : 0;
  return roundAndPackFloat64(aSign, (s16)zExp, zSig, status);
}
