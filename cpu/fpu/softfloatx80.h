#pragma once
// x87 extended (floatx80) operations: arithmetic, scaling, extraction, comparison, conversions, and
// the extended rounding with precision control and the x87 re-biasing of unmasked over/underflow.
//
// Unsupported encodings (exponent non-zero, integer bit clear: unnormals, pseudo-infinities,
// pseudo-NaNs) are invalid operands; pseudo-denormals count as denormals. NaN selection never reads
// nan_handling_mode.

#include "cpu/fpu/softfloat.h"

inline u64 extractFloatx80Frac(floatx80 a) {
  return a.fraction;
}
inline s32 extractFloatx80Exp(floatx80 a) {
  return a.exp & 0x7FFF;
}
inline int extractFloatx80Sign(floatx80 a) {
  return a.exp >> 15;
}
inline floatx80 packFloatx80(int zSign, s32 zExp, u64 zSig) {
  floatx80 z;
  z.fraction = zSig;
  z.exp = (u16)(((u32)zSign << 15) + (u32)zExp);
  return z;
}

// ----- Rounding and packing ----------------------------------------------------------------------
// value = (zSig0 * 2^64 + zSig1) * 2^(zExp - 0x3FFF - 127); a normalised zSig0 has bit 63 set and
// zExp is then the biased exponent of the result. precision 32, 64 or anything else (full 64 bits).

floatx80 SoftFloatRoundAndPackFloatx80(int roundingPrecision, int zSign, s32 zExp, u64 zSig0,
                                       u64 zSig1, float_status_t &status);
// The x87 form: re-rounds with the exponent re-biased by 0x6000 for unmasked underflow/overflow.
floatx80 roundAndPackFloatx80(int roundingPrecision, int zSign, s32 zExp, u64 zSig0, u64 zSig1,
                              float_status_t &status);
floatx80 normalizeRoundAndPackFloatx80(int roundingPrecision, int zSign, s32 zExp, u64 zSig0,
                                       u64 zSig1, float_status_t &status);
void normalizeFloatx80Subnormal(u64 aSig, s32 &zExp, u64 &zSig);

// ----- Arithmetic, scaling, comparison -----------------------------------------------------------

floatx80 floatx80_add(floatx80 a, floatx80 b, float_status_t &status);
floatx80 floatx80_sub(floatx80 a, floatx80 b, float_status_t &status);
floatx80 floatx80_mul(floatx80 a, floatx80 b, float_status_t &status);
floatx80 floatx80_div(floatx80 a, floatx80 b, float_status_t &status);
floatx80 floatx80_sqrt(floatx80 a, float_status_t &status);
floatx80 floatx80_round_to_int(floatx80 a, float_status_t &status);
// a * 2^(b truncated toward zero), always at precision 80.
floatx80 floatx80_scale(floatx80 a, floatx80 b, float_status_t &status);
// FXTRACT: a becomes its significand (exponent 0x3FFF); returns the unbiased exponent.
floatx80 floatx80_extract(floatx80 &a, float_status_t &status);
float_value_class floatx80_class(floatx80 a);
int floatx80_compare(floatx80 a, floatx80 b, float_status_t &status);
int floatx80_compare_quiet(floatx80 a, floatx80 b, float_status_t &status);

// ----- Conversions -------------------------------------------------------------------------------

floatx80 int32_to_floatx80(s32 a);
floatx80 int64_to_floatx80(s64 a);
floatx80 float32_to_floatx80(float32 a, float_status_t &status);
floatx80 float64_to_floatx80(float64 a, float_status_t &status);

// The 16-bit forms replace exception_flags by IE alone when the result does not fit.
s16 floatx80_to_int16(floatx80 a, float_status_t &status);
s16 floatx80_to_int16_round_to_zero(floatx80 a, float_status_t &status);
s32 floatx80_to_int32(floatx80 a, float_status_t &status);
s32 floatx80_to_int32_round_to_zero(floatx80 a, float_status_t &status);
s64 floatx80_to_int64(floatx80 a, float_status_t &status);
s64 floatx80_to_int64_round_to_zero(floatx80 a, float_status_t &status);
float32 floatx80_to_float32(floatx80 a, float_status_t &status);
float64 floatx80_to_float64(floatx80 a, float_status_t &status);
