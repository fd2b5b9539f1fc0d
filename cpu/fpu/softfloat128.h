#pragma once
// binary128 (float128), the working precision of the x87 transcendental kernels. The binary128
// operations always round to nearest-even and never raise the rounded-up flag, whatever the status
// record says; the two operations with an extended result round through roundAndPackFloatx80.

#include "cpu/fpu/softfloat.h"

inline u64 extractFloat128Frac1(float128 a) {
  return a.lo;
}
inline u64 extractFloat128Frac0(float128 a) {
  return a.hi & 0x0000FFFFFFFFFFFFULL;
}
inline s32 extractFloat128Exp(float128 a) {
  return (a.hi >> 48) & 0x7FFF;
}
inline int extractFloat128Sign(float128 a) {
  return a.hi >> 63;
}
// zExp is added, so a significand with its leading 1 in bit 48 raises the exponent by one.
inline float128 packFloat128(int zSign, s32 zExp, u64 zSig0, u64 zSig1) {
  float128 z;
  z.lo = zSig1;
  z.hi = ((u64)zSign << 63) + ((u64)(u32)zExp << 48) + zSig0;
  return z;
}

// value = (zSig0 * 2^64 + zSig1 + zSig2 / 2^64) * 2^(zExp - 0x406E); leading 1 in bit 48 of zSig0.
float128 roundAndPackFloat128(int zSign, s32 zExp, u64 zSig0, u64 zSig1, u64 zSig2,
                              float_status_t &status);
float128 normalizeRoundAndPackFloat128(int zSign, s32 zExp, u64 zSig0, u64 zSig1,
                                       float_status_t &status);
void normalizeFloat128Subnormal(u64 aSig0, u64 aSig1, s32 &zExp, u64 &zSig0, u64 &zSig1);

float128 float128_add(float128 a, float128 b, float_status_t &status);
float128 float128_sub(float128 a, float128 b, float_status_t &status);
float128 float128_mul(float128 a, float128 b, float_status_t &status);
float128 float128_div(float128 a, float128 b, float_status_t &status);
float128 int64_to_float128(s64 a);

float128 floatx80_to_float128(floatx80 a, float_status_t &status);
// Rounded at precision 80 whatever rounding_precision says.
floatx80 float128_to_floatx80(float128 a, float_status_t &status);
// Extended times binary128 with an extended result at rounding_precision; the lowest 64 bits of the
// 192-bit product are dropped without a sticky bit.
floatx80 floatx80_mul(floatx80 a, float128 b, float_status_t &status);
