// Sine, cosine and tangent for FSIN, FCOS, FSINCOS and FPTAN: the argument is reduced by
// multiples of pi/2 (a 128-bit pi/2 and an exact remainder), then the sine and cosine series run
// in binary128 on the remainder, which lies in [0, pi/4].

#include "cpu/fpu/fpu_trans.h"

namespace {

// (-1)^k/(2k+1)!
const float128 sin_arr[11] = {
    f128(0x3fff000000000000ull, 0x0000000000000000ull),  // 1/1!
    f128(0xbffc555555555555ull, 0x5555555555555555ull),  // -1/3!
    f128(0x3ff8111111111111ull, 0x1111111111111111ull),  // 1/5!
    f128(0xbff2a01a01a01a01ull, 0xa01a01a01a01a01aull),  // -1/7!
    f128(0x3fec71de3a556c73ull, 0x38faac1c88e50017ull),  // 1/9!
    f128(0xbfe5ae64567f544eull, 0x38fe747e4b837dc7ull),  // -1/11!
    f128(0x3fde6124613a86d0ull, 0x97ca38331d23af68ull),  // 1/13!
    f128(0xbfd6ae7f3e733b81ull, 0xf11d8656b0ee8cb0ull),  // -1/15!
    f128(0x3fce952c77030ad4ull, 0xa6b2605197771b00ull),  // 1/17!
    f128(0xbfc62f49b4681415ull, 0x724ca1ec3b7b9675ull),  // -1/19!
    f128(0x3fbd71b8ef6dcf57ull, 0x18bef146fcee6e45ull),  // 1/21!
};

// (-1)^k/(2k)!
const float128 cos_arr[11] = {
    f128(0x3fff000000000000ull, 0x0000000000000000ull),  // 1/0!
    f128(0xbffe000000000000ull, 0x0000000000000000ull),  // -1/2!
    f128(0x3ffa555555555555ull, 0x5555555555555555ull),  // 1/4!
    f128(0xbff56c16c16c16c1ull, 0x6c16c16c16c16c17ull),  // -1/6!
    f128(0x3fefa01a01a01a01ull, 0xa01a01a01a01a01aull),  // 1/8!
    f128(0xbfe927e4fb7789f5ull, 0xc72ef016d3ea6679ull),  // -1/10!
    f128(0x3fe21eed8eff8d89ull, 0x7b544da987acfe85ull),  // 1/12!
    f128(0xbfda93974a8c07c9ull, 0xd20badf145dfa3e5ull),  // -1/14!
    f128(0x3fd2ae7f3e733b81ull, 0xf11d8656b0ee8cb0ull),  // 1/16!
    f128(0xbfca6827863b97d9ull, 0x77bb004886a2c2abull),  // -1/18!
    f128(0x3fc1e542ba402022ull, 0x507a9cad2bf8f0bbull),  // 1/20!
};

// pi/2 with 127 fraction bits: the reduction divisor, and half of it.
constexpr u128 kPiHalf = ((u128)0xc90fdaa22168c234ull << 64) | 0xc000000000000000ull;
constexpr u64 kPiHalfHi = 0xc90fdaa22168c234ull;

// The reduced argument R * 2^-127 as a float128 (rounded to 113 bits).
float128 remainder_to_float128(u64 hi, u64 lo, float_status_t &status) {
  if (!hi && !lo) return f128(0, 0);
  return normalizeRoundAndPackFloat128(0, 0x3FEF, hi, lo, status);
}

// The series value of sin (odd q) or cos (even q) of r with its sign applied after the rounding.
floatx80 sincos_value(float128 r, int q, int zSign, float_status_t &status) {
  int sign;
  floatx80 v;
  if (q & 1) {
    v = float128_to_floatx80(EvenPoly(r, cos_arr, 11, status), status);
    sign = 0;
  } else {
    v = float128_to_floatx80(OddPoly(r, sin_arr, 11, status), status);
    sign = zSign;
  }
  if (q & 2) sign ^= 1;
  if (sign) v.exp |= 0x8000;
  return v;
}

// Reduces a finite, normalized argument with expDiff = E - 0x3FFF at most 62: r and q.
float128 reduce(u64 aSig, int expDiff, int aSign, int &q, int &zSign, float_status_t &status) {
  zSign = aSign;
  if (expDiff < -1) {
    q = 0;
    return normalizeRoundAndPackFloat128(0, expDiff + 0x3FFF + 48, 0, aSig, status);
  }
  u64 sig0 = aSig, sig1 = 0;
  q = reduce_trig_arg(expDiff, zSign, sig0, sig1);
  return remainder_to_float128(sig0, sig1, status);
}

}  // namespace

int reduce_trig_arg(int expDiff, int &zSign, u64 &aSig0, u64 &aSig1) {
  u128 R;
  u64 q = 0;
  if (expDiff == -1) {
    R = (((u128)aSig0 << 64) | aSig1) >> 1;
  } else if (expDiff == 0) {
    // Only the high word of pi/2 is taken off here; the remainder is then below pi/4. A
    // significand equal to that word lies below pi/2 by its low word and takes the general
    // path: subtracting the high word alone would leave a zero remainder, a cosine of -0 and a
    // tangent that divides by zero.
    if (aSig0 > kPiHalfHi) {
      aSig0 -= kPiHalfHi;
      return 1;
    }
    R = ((u128)aSig0 << 64) | aSig1;
  } else {
    // Long division of X = aSig0 * 2^(64 + expDiff) by pi/2, one quotient bit per step; the
    // partial remainder stays below pi/2 < 2^128.
    R = ((u128)aSig0 << 64) | aSig1;
    if (R >= kPiHalf) {
      R -= kPiHalf;
      q = 1;
    }
    for (int k = 0; k < expDiff; k++) {
      const bool carry = (u64)(R >> 127);
      R <<= 1;
      q <<= 1;
      if (carry || R >= kPiHalf) {
        R -= kPiHalf;
        q |= 1;
      }
    }
  }
  // To the nearest multiple of pi/2 (ties to an even quotient).
  const u128 half = kPiHalf >> 1;
  if (R > half || (R == half && (q & 1))) {
    q++;
    zSign ^= 1;
    R = kPiHalf - R;
  }
  aSig0 = (u64)(R >> 64);
  aSig1 = (u64)R;
  return (int)(q & 3);
}

int fsincos(floatx80 a, floatx80 *sin_a, floatx80 *cos_a, float_status_t &status) {
  u64 aSig = extractFloatx80Frac(a);
  s32 aExp = extractFloatx80Exp(a);
  const int aSign = extractFloatx80Sign(a);
  floatx80 s = a, c = a;

  if (floatx80_is_unsupported(a)) {
    s = c = kernel_invalid(status);
  } else if (aExp == 0x7FFF) {
    s = c = (u64)(aSig << 1) ? propagateFloatx80NaN(a, status) : kernel_invalid(status);
  } else if (aExp == 0 && aSig == 0) {
    s = a;
    c = floatx80_one;
  } else if (aExp == 0 && !(aSig >> 63)) {
    // A denormal with the integer bit clear is its own sine.
    float_raise(status, float_flag_denormal | float_flag_inexact);
    if (sin_a) float_raise(status, float_flag_underflow);
    s = a;
    c = floatx80_one;
  } else {
    if (aExp == 0) {
      float_raise(status, float_flag_denormal);  // pseudo-denormal
      aExp = 1;
    }
    const int expDiff = aExp - 0x3FFF;
    if (expDiff > 62) return -1;
    float_raise(status, float_flag_inexact);
    if (expDiff < -67) {
      s = packFloatx80(aSign, aExp, aSig);
      c = floatx80_one;
    } else {
      int q, zSign;
      const float128 r = reduce(aSig, expDiff, aSign, q, zSign, status);
      if (aSign) q = -q & 3;
      if (sin_a) s = sincos_value(r, q, zSign, status);
      if (cos_a) c = sincos_value(r, (q + 1) & 3, zSign, status);
    }
  }
  if (sin_a) *sin_a = s;
  if (cos_a) *cos_a = c;
  return 0;
}

int fsin(floatx80 &a, float_status_t &status) {
  return fsincos(a, &a, nullptr, status);
}

int fcos(floatx80 &a, float_status_t &status) {
  return fsincos(a, nullptr, &a, status);
}

int ftan(floatx80 &a, float_status_t &status) {
  u64 aSig = extractFloatx80Frac(a);
  s32 aExp = extractFloatx80Exp(a);
  const int aSign = extractFloatx80Sign(a);

  if (floatx80_is_unsupported(a)) {
    a = kernel_invalid(status);
    return 0;
  }
  if (aExp == 0x7FFF) {
    a = (u64)(aSig << 1) ? propagateFloatx80NaN(a, status) : kernel_invalid(status);
    return 0;
  }
  if (aExp == 0) {
    if (aSig == 0) return 0;
    if (!(aSig >> 63)) {
      float_raise(status, float_flag_denormal | float_flag_underflow | float_flag_inexact);
      return 0;
    }
    float_raise(status, float_flag_denormal);
    aExp = 1;
  }
  const int expDiff = aExp - 0x3FFF;
  if (expDiff > 62) return -1;
  float_raise(status, float_flag_inexact);
  if (expDiff < -67) {
    a = packFloatx80(aSign, aExp, aSig);
    return 0;
  }
  int q, zSign;
  const float128 r = reduce(aSig, expDiff, aSign, q, zSign, status);
  const float128 s = OddPoly(r, sin_arr, 11, status);
  const float128 c = EvenPoly(r, cos_arr, 11, status);
  float128 t;
  if (q & 1) {
    t = float128_div(c, s, status);
    zSign ^= 1;
  } else {
    t = float128_div(s, c, status);
  }
  a = float128_to_floatx80(t, status);
  if (zSign) a.exp |= 0x8000;
  return 0;
}
