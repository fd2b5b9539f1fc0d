// y * log2(x) for FYL2X and y * log2(x + 1) for FYL2XP1: log2 through atanh, whose series runs
// in binary128; FYL2XP1 takes a fixed-point product for arguments below 2^-70.

#include "cpu/fpu/fpu_trans.h"

// 1/(2k+1)
const float128 ln_arr[9] = {
    f128(0x3fff000000000000ull, 0x0000000000000000ull),  // 1/1
    f128(0x3ffd555555555555ull, 0x5555555555555555ull),  // 1/3
    f128(0x3ffc999999999999ull, 0x999999999999999aull),  // 1/5
    f128(0x3ffc249249249249ull, 0x2492492492492492ull),  // 1/7
    f128(0x3ffbc71c71c71c71ull, 0xc71c71c71c71c71cull),  // 1/9
    f128(0x3ffb745d1745d174ull, 0x5d1745d1745d1746ull),  // 1/11
    f128(0x3ffb3b13b13b13b1ull, 0x3b13b13b13b13b14ull),  // 1/13
    f128(0x3ffb111111111111ull, 0x1111111111111111ull),  // 1/15
    f128(0x3ffae1e1e1e1e1e1ull, 0xe1e1e1e1e1e1e1e2ull),  // 1/17
};

namespace {

// 1/ln 2 as a 1.127 fixed-point number (the low word is coarse and used as it is).
constexpr u64 kInvLn2Hi = 0xb8aa3b295c17f0bbull, kInvLn2Lo = 0xc000000000000000ull;
// Significand of the square root of 2.
constexpr u64 kSqrt2Sig = 0xb504f333f9de6484ull;

// The 80-bit format stores its integer bit, so an infinity needs the top fraction bit set as well
// as the maximum exponent.
floatx80 infinity(int sign) {
  return packFloatx80(sign, 0x7FFF, 0x8000000000000000ull);
}

// Ignores the sign: both callers have already turned negative nonzero arguments away.
bool is_one(s32 exp, u64 sig) {
  return exp == 0x3FFF && sig == 0x8000000000000000ull;
}

// The float128 value sig * 2^(exp - 0x3FFF - 63), exactly.
float128 to_float128(int sign, s32 exp, u64 sig, float_status_t &status) {
  // The significand goes in the low word. The 48 is 64 for moving it up a word, less 15 for the
  // narrower binary128 position and 1 for the integer bit that packing adds to the exponent. 64
  // bits fit in 113, so nothing is rounded.
  return normalizeRoundAndPackFloat128(sign, exp + 48, 0, sig, status);
}

// (2/ln 2) * atanh(u) by the series to u^17/17.
float128 log2_atanh(float128 u, float_status_t &status) {
  return float128_mul(OddPoly(u, ln_arr, 9, status), float128_ln2inv2, status);
}

}  // namespace

// Computes b * (e + log2 m) after splitting a into 2^e * m. Special operands go first, NaNs ahead
// of infinities and zeros, so the later tests can assume ordered values.
floatx80 fyl2x(floatx80 a, floatx80 b, float_status_t &status) {
  u64 aSig = extractFloatx80Frac(a), bSig = extractFloatx80Frac(b);
  s32 aExp = extractFloatx80Exp(a), bExp = extractFloatx80Exp(b);
  const int aSign = extractFloatx80Sign(a), bSign = extractFloatx80Sign(b);

  if (floatx80_is_unsupported(a) || floatx80_is_unsupported(b)) return kernel_invalid(status);
  if (floatx80_is_nan(a) || floatx80_is_nan(b)) return propagateFloatx80NaN(a, b, status);
  if (aExp == 0x7FFF) {
    if (aSign) return kernel_invalid(status);  // -infinity
    if (bExp == 0) {
      if (bSig == 0) return kernel_invalid(status);
      float_raise(status, float_flag_denormal);
    }
    return infinity(bSign);
  }
  if (bExp == 0x7FFF) {
    // Negative zero passes this test and is treated below as an argument under one, whose
    // logarithm is negative.
    if (aSign && (aExp | aSig)) return kernel_invalid(status);
    if (aExp < 0x3FFF) {
      if (aExp == 0 && aSig) float_raise(status, float_flag_denormal);
      return infinity(bSign ^ 1);
    }
    // log2(1) is 0, and 0 times infinity has no value.
    if (is_one(aExp, aSig)) return kernel_invalid(status);
    return infinity(bSign);
  }
  if (aExp == 0 && aSig == 0) {
    if (bExp == 0 && bSig == 0) return kernel_invalid(status);
    float_raise(status, float_flag_divbyzero);
    return infinity(bSign ^ 1);
  }
  if (aSign) return kernel_invalid(status);
  if (aExp == 0) {
    float_raise(status, float_flag_denormal);
    // Sets the integer bit, which both is_one and the comparison with kSqrt2Sig rely on.
    normalizeFloatx80Subnormal(aSig, aExp, aSig);
  }
  if (bExp == 0) {
    if (bSig == 0) return packFloatx80(aExp < 0x3FFF ? bSign ^ 1 : bSign, 0, 0);
    float_raise(status, float_flag_denormal);
  }
  if (is_one(aExp, aSig)) return packFloatx80(bSign, 0, 0);
  float_raise(status, float_flag_inexact);

  // a = 2^e * m with m in [1/sqrt 2, sqrt 2).
  s32 e, mExp;
  // For a = 3 the significand is 1.5, above sqrt 2, so m = 0.75 and e = 2. For a close to one on
  // either side e is 0, so no cancellation occurs between e and log2 m.
  if (aSig >= kSqrt2Sig) {
    e = aExp - 0x3FFE;
    mExp = 0x3FFE;
  } else {
    e = aExp - 0x3FFF;
    mExp = 0x3FFF;
  }
  const float128 m = to_float128(0, mExp, aSig, status);
  // log2 m = (2/ln 2) * atanh((m - 1) / (m + 1)); m = 0.75 gives u = -1/7.
  const float128 u = float128_div(float128_sub(m, float128_one, status),
                                  float128_add(m, float128_one, status), status);
  const float128 L = float128_add(log2_atanh(u, status), int64_to_float128(e), status);
  return floatx80_mul(b, L, status);
}

floatx80 fyl2xp1(floatx80 a, floatx80 b, float_status_t &status) {
  u64 aSig = extractFloatx80Frac(a), bSig = extractFloatx80Frac(b);
  s32 aExp = extractFloatx80Exp(a), bExp = extractFloatx80Exp(b);
  const int aSign = extractFloatx80Sign(a), bSign = extractFloatx80Sign(b);
  // For a > -1, log2(1 + a) has the sign of a, so the product's sign is the exclusive or.
  const int zSign = aSign ^ bSign;

  if (floatx80_is_unsupported(a) || floatx80_is_unsupported(b)) return kernel_invalid(status);
  if (floatx80_is_nan(a) || floatx80_is_nan(b)) return propagateFloatx80NaN(a, b, status);
  if (aExp == 0x7FFF) {
    if (aSign) return kernel_invalid(status);
    if (bExp == 0) {
      if (bSig == 0) return kernel_invalid(status);
      float_raise(status, float_flag_denormal);
    }
    return infinity(bSign);
  }
  if (bExp == 0x7FFF) {
    if (aExp == 0) {
      if (aSig == 0) return kernel_invalid(status);
      float_raise(status, float_flag_denormal);
    }
    return infinity(zSign);
  }
  if (aExp == 0) {
    if (aSig == 0) {
      if (bExp == 0 && bSig) float_raise(status, float_flag_denormal);
      return packFloatx80(zSign, 0, 0);
    }
    float_raise(status, float_flag_denormal);
    normalizeFloatx80Subnormal(aSig, aExp, aSig);
  }
  if (bExp == 0) {
    if (bSig == 0) return packFloatx80(zSign, 0, 0);
    float_raise(status, float_flag_denormal);
    normalizeFloatx80Subnormal(bSig, bExp, bSig);
  }
  float_raise(status, float_flag_inexact);

  if (aSign && aExp > 0x3FFE) return a;  // a <= -1
  // From 2^-3 up, a + 1 keeps nearly all of a's bits; for smaller arguments the rounded sum would
  // drop the low ones, so the branches below never form it.
  if (aExp > 0x3FFB) return fyl2x(floatx80_add(a, floatx80_one, status), b, status);
  if (aExp > 0x3FB8) {
    // log2(1 + a) = (2/ln 2) * atanh(a / (a + 2)).
    const float128 x = to_float128(aSign, aExp, aSig, status);
    const float128 u = float128_div(x, float128_add(x, float128_two, status), status);
    return floatx80_mul(b, log2_atanh(u, status), status);
  }
  // Tiny argument: log2(1 + a) = a / ln 2 to well below the last place.
  u128 z = (u128)aSig * kInvLn2Hi + (u64)(((u128)aSig * kInvLn2Lo) >> 64);
  s32 zExp = aExp;
  // The product of two values in [1, 2) has its top bit set only from 2 up: 1.5 * 1.4427 = 2.16
  // raises the exponent, 1.0 * 1.4427 is shifted left instead.
  if ((u64)(z >> 127))
    zExp++;
  else
    z <<= 1;
  // Times b's significand, upper 128 bits of the 192-bit product.
  const u128 hi = (u128)(u64)(z >> 64) * bSig;
  const u128 lo = (u128)(u64)z * bSig;
  u128 w = hi + (u64)(lo >> 64);
  // Rebiases the sum of two biased exponents for a product in [2, 4); a smaller product has its
  // top bit clear and takes the decrement below.
  zExp = zExp - 0x3FFE + bExp;
  if (!(u64)(w >> 127)) {
    w <<= 1;
    zExp--;
  }
  return roundAndPackFloatx80(80, zSign, zExp, (u64)(w >> 64), (u64)w, status);
}
