// Partial remainders for FPREM (quotient truncated) and FPREM1 (quotient rounded to nearest,
// ties to even). Exponents 64 or more apart give a partial remainder that removes at least 32
// bits of the difference, so the guest repeats the instruction; the remainder is always exact.

#include "cpu/fpu/fpu_trans.h"

namespace {

// The value sig * 2^(exp - 0x3FFF - 63), exact (sig may have leading zeros or be 0).
floatx80 pack_exact(int sign, s32 exp, u64 sig0, u64 sig1, float_status_t &status) {
  if (!sig0 && !sig1) return packFloatx80(sign, 0, 0);
  return normalizeRoundAndPackFloatx80(80, sign, exp, sig0, sig1, status);
}

}  // namespace

u64 remainder_kernel(u64 S, u64 D, int k, u64 &rem, u64 &hi) {
  const u128 X = (u128)S << k;
  const u64 Q = (u64)(X / D);
  rem = (u64)(X - (u128)Q * D);
  hi = 0;
  return Q;
}

int do_fprem(floatx80 a, floatx80 b, floatx80 &r, u64 &q, int rounding_mode,
             float_status_t &status) {
  u64 aSig = extractFloatx80Frac(a), bSig = extractFloatx80Frac(b);
  s32 aExp = extractFloatx80Exp(a), bExp = extractFloatx80Exp(b);
  const int aSign = extractFloatx80Sign(a);
  q = 0;

  if (floatx80_is_unsupported(a) || floatx80_is_unsupported(b)) {
    r = kernel_invalid(status);
    return -1;
  }
  if (aExp == 0x7FFF) {
    if ((u64)(aSig << 1) || floatx80_is_nan(b)) {
      r = propagateFloatx80NaN(a, b, status);
      return -1;
    }
    r = kernel_invalid(status);
    return -1;
  }
  if (bExp == 0x7FFF) {
    if ((u64)(bSig << 1)) {
      r = propagateFloatx80NaN(a, b, status);
      return -1;
    }
    r = a;
    if (aExp == 0 && aSig) {
      float_raise(status, float_flag_denormal);
      if (aSig >> 63) r = packFloatx80(aSign, 1, aSig);  // pseudo-denormal, normalized
    }
    return 0;
  }
  if (bExp == 0) {
    if (bSig == 0) {
      r = kernel_invalid(status);
      return -1;
    }
    float_raise(status, float_flag_denormal);
    normalizeFloatx80Subnormal(bSig, bExp, bSig);
  }
  if (aExp == 0) {
    if (aSig == 0) {
      r = a;
      return 0;
    }
    float_raise(status, float_flag_denormal);
    normalizeFloatx80Subnormal(aSig, aExp, aSig);
  }

  int zSign = aSign;
  const s32 d = aExp - bExp;
  if (d >= 64) {
    const int k = (d % 32) + 32;
    u64 rem, hi;
    remainder_kernel(aSig, bSig, k, rem, hi);
    r = pack_exact(zSign, aExp - k, rem, 0, status);
    return 1;
  }
  if (d <= -2) {
    // A pseudo-denormal comes back normalized; anything else as it was.
    r = (extractFloatx80Exp(a) == 0 && (a.fraction >> 63)) ? packFloatx80(aSign, 1, a.fraction) : a;
    return 0;
  }
  u128 R;
  if (d == -1) {
    R = ((u128)aSig << 64) >> 1;
  } else if (d == 0) {
    if (aSig >= bSig) {
      aSig -= bSig;
      q = 1;
    }
    R = (u128)aSig << 64;
  } else {
    u64 rem, hi;
    q = remainder_kernel(aSig, bSig, d, rem, hi);
    R = (u128)rem << 64;
  }
  if (rounding_mode == float_round_nearest_even) {
    const u128 divisor = (u128)bSig << 64;
    const u128 half = divisor >> 1;
    if (R > half || (R == half && (q & 1))) {
      q++;
      zSign ^= 1;
      R = divisor - R;
    }
  }
  r = pack_exact(zSign, bExp, (u64)(R >> 64), (u64)R, status);
  return 0;
}

int floatx80_remainder(floatx80 a, floatx80 b, floatx80 &r, u64 &q, float_status_t &status) {
  return do_fprem(a, b, r, q, float_round_to_zero, status);
}

int floatx80_ieee754_remainder(floatx80 a, floatx80 b, floatx80 &r, u64 &q,
                               float_status_t &status) {
  return do_fprem(a, b, r, q, float_round_nearest_even, status);
}
