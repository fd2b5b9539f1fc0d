// Two-argument arctangent for FPATAN: the ratio of the smaller to the larger magnitude, its
// arctangent by series in binary128 around 0, pi/6 or pi/4, then the octant and quadrant.

#include "cpu/fpu/fpu_trans.h"

namespace {

// (-1)^k/(2k+1)
const float128 atan_arr[11] = {
    f128(0x3fff000000000000ull, 0x0000000000000000ull),  // 1/1
    f128(0xbffd555555555555ull, 0x5555555555555555ull),  // -1/3
    f128(0x3ffc999999999999ull, 0x999999999999999aull),  // 1/5
    f128(0xbffc249249249249ull, 0x2492492492492492ull),  // -1/7
    f128(0x3ffbc71c71c71c71ull, 0xc71c71c71c71c71cull),  // 1/9
    f128(0xbffb745d1745d174ull, 0x5d1745d1745d1746ull),  // -1/11
    f128(0x3ffb3b13b13b13b1ull, 0x3b13b13b13b13b14ull),  // 1/13
    f128(0xbffb111111111111ull, 0x1111111111111111ull),  // -1/15
    f128(0x3ffae1e1e1e1e1e1ull, 0xe1e1e1e1e1e1e1e2ull),  // 1/17
    f128(0xbffaaf286bca1af2ull, 0x86bca1af286bca1bull),  // -1/19
    f128(0x3ffa861861861861ull, 0x8618618618618618ull),  // 1/21
};

const float128 float128_sqrt3 = f128(0x3fffbb67ae8584caull, 0xa73b25742d7078b8ull);
// These low words are not the nearest binary128 values; they are the ones the results come from.
const float128 float128_pi2 = f128(0x3fff921fb54442d1ull, 0x8469898cc5170416ull);
const float128 float128_pi4 = f128(0x3ffe921fb54442d1ull, 0x8469898cc5170416ull);
const float128 float128_pi6 = f128(0x3ffe0c152382d736ull, 0x58465bb32e0f580full);
// Pi rounded to nearest: the fixed-point pair below ends in ...234 with a tail above one half,
// which rounds up to ...235.
const floatx80 floatx80_pi = {0xc90fdaa22168c235ull, 0x4000};

// Fixed-point multiples of pi, rounded once by the caller's rounding mode.
constexpr u64 kPiHi = 0xc90fdaa22168c234ull, kPiLo = 0xc000000000000000ull;
constexpr u64 k3Pi4Hi = 0x96cbe3f9990e91a7ull, k3Pi4Lo = 0x9000000000000000ull;

// `exp` is the biased exponent for `hi` read as 1.63 fixed point. Pi, pi/2 and pi/4 therefore
// share one significand and differ only in exponent: 0x4000, 0x3FFF and 0x3FFE.
floatx80 pi_multiple(int sign, s32 exp, u64 hi, u64 lo, float_status_t &status) {
  float_raise(status, float_flag_inexact);
  return roundAndPackFloatx80(80, sign, exp, hi, lo, status);
}
floatx80 pi2(int sign, float_status_t &s) {
  return pi_multiple(sign, 0x3FFF, kPiHi, kPiLo, s);
}
floatx80 pi4(int sign, float_status_t &s) {
  return pi_multiple(sign, 0x3FFE, kPiHi, kPiLo, s);
}
floatx80 pi1(int sign, float_status_t &s) {
  return pi_multiple(sign, 0x4000, kPiHi, kPiLo, s);
}
floatx80 pi3_4(int sign, float_status_t &s) {
  return pi_multiple(sign, 0x4000, k3Pi4Hi, k3Pi4Lo, s);
}

}  // namespace

// Returns the angle of the point (a, b), that is atan(b / a) placed in the quadrant given by both
// signs. The result takes the sign of b, except that NaN and invalid operands leave early.
floatx80 fpatan(floatx80 a, floatx80 b, float_status_t &status) {
  u64 aSig = extractFloatx80Frac(a), bSig = extractFloatx80Frac(b);
  s32 aExp = extractFloatx80Exp(a), bExp = extractFloatx80Exp(b);
  const int aSign = extractFloatx80Sign(a), bSign = extractFloatx80Sign(b);

  if (floatx80_is_unsupported(a) || floatx80_is_unsupported(b)) return kernel_invalid(status);
  // The shift drops the explicit integer bit, so what remains nonzero is a NaN and zero is an
  // infinity. With b infinite a finite a no longer matters, beyond raising the denormal flag.
  if (bExp == 0x7FFF) {
    if ((u64)(bSig << 1)) return propagateFloatx80NaN(a, b, status);
    if (aExp == 0x7FFF) {
      if ((u64)(aSig << 1)) return propagateFloatx80NaN(a, b, status);
      return aSign ? pi3_4(bSign, status) : pi4(bSign, status);
    }
    if (aExp == 0 && aSig) float_raise(status, float_flag_denormal);
    return pi2(bSign, status);
  }
  if (aExp == 0x7FFF) {
    if ((u64)(aSig << 1)) return propagateFloatx80NaN(a, b, status);
    if (bExp == 0 && bSig) float_raise(status, float_flag_denormal);
    return aSign ? pi1(bSign, status) : packFloatx80(bSign, 0, 0);
  }
  // A zero b is settled before a zero a, so 0/0 gives a signed zero or pi by the sign of a, never
  // pi/2.
  if (bExp == 0) {
    if (bSig == 0) {
      if (aExp == 0 && aSig) float_raise(status, float_flag_denormal);
      return aSign ? pi1(bSign, status) : packFloatx80(bSign, 0, 0);
    }
    float_raise(status, float_flag_denormal);
    normalizeFloatx80Subnormal(bSig, bExp, bSig);
  }
  if (aExp == 0) {
    if (aSig == 0) return pi2(bSign, status);
    float_raise(status, float_flag_denormal);
    normalizeFloatx80Subnormal(aSig, aExp, aSig);
  }
  float_raise(status, float_flag_inexact);
  // Both significands are normalized by now, so equal fields mean equal magnitudes. The angle is
  // then an odd multiple of pi/4 and needs no series.
  if (aExp == bExp && aSig == bSig) return aSign ? pi3_4(bSign, status) : pi4(bSign, status);

  // |a| and |b| exactly, as binary128.
  const float128 A = normalizeRoundAndPackFloat128(0, aExp + 48, 0, aSig, status);
  const float128 B = normalizeRoundAndPackFloat128(0, bExp + 48, 0, bSig, status);
  // Divides the smaller magnitude by the larger, which keeps t at or below 1 for the reductions
  // below.
  const bool swap = !(bExp < aExp || (bExp == aExp && bSig < aSig));
  float128 t = swap ? float128_div(A, B, status) : float128_div(B, A, status);
  // Below 2^-39 t stands for its own arctangent: the next term, t^3/3, is less than 2^-78 of t.
  if (extractFloat128Exp(t) > 0x3FD7) {
    if (extractFloat128Exp(t) <= 0x3FFC) {
      t = OddPoly(t, atan_arr, 11, status);
    } else if (t.hi <= 0x3ffe7fffffffffffull) {
      // t in [1/4, 3/4): atan t = pi/6 + atan((t sqrt3 - 1) / (t + sqrt3)).
      const float128 u =
          float128_div(float128_sub(float128_mul(t, float128_sqrt3, status), float128_one, status),
                       float128_add(t, float128_sqrt3, status), status);
      // For t = 0.5, u is about -0.0600, its arctangent -0.0599, and adding pi/6 (0.5236) gives
      // 0.4636.
      t = float128_add(OddPoly(u, atan_arr, 11, status), float128_pi6, status);
    } else {
      // t in [3/4, 1]: atan t = pi/4 + atan((t - 1) / (t + 1)).
      const float128 u = float128_div(float128_sub(t, float128_one, status),
                                      float128_add(t, float128_one, status), status);
      // u runs from -1/7 at t = 3/4 up to 0 at t = 1.
      t = float128_add(OddPoly(u, atan_arr, 11, status), float128_pi4, status);
    }
  }
  // Undoes the swap by atan(b/a) = pi/2 - atan(a/b): |b| = 2, |a| = 1 gives 1.5708 - 0.4636 =
  // 1.1071.
  if (swap) t = float128_sub(float128_pi2, t, status);
  floatx80 r = float128_to_floatx80(t, status);
  // The sign is bit 15 of the exp field; after this r is the arctangent of the signed ratio,
  // between -pi/2 and pi/2.
  if (aSign != bSign) r.exp ^= 0x8000;
  const int rSign = extractFloatx80Sign(r);
  // r negative with b positive means a is negative: b = 1, a = -2 gives -0.4636 + pi = 2.6779.
  if (rSign && !bSign) return floatx80_add(r, floatx80_pi, status);  // second quadrant
  // Both operands are negative here: b = -1, a = -2 gives 0.4636 - pi = -2.6779. With a positive
  // neither test holds and r is already the angle.
  if (!rSign && bSign) return floatx80_sub(r, floatx80_pi, status);  // third quadrant
  return r;
}
