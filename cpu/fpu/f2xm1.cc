// 2^x - 1 for F2XM1: e^(x ln 2) - 1 by its series in binary128 for |x| from 2^-68 to 1, a
// fixed-point product x * ln 2 below that.

#include "cpu/fpu/fpu_trans.h"

namespace {

const float128 float128_ln2 = f128(0x3ffe62e42fefa39eull, 0xf35793c7673007e6ull);

// 1/(k+1)!
const float128 exp_arr[15] = {
    f128(0x3fff000000000000ull, 0x0000000000000000ull),  // 1/1!
    f128(0x3ffe000000000000ull, 0x0000000000000000ull),  // 1/2!
    f128(0x3ffc555555555555ull, 0x5555555555555555ull),  // 1/3!
    f128(0x3ffa555555555555ull, 0x5555555555555555ull),  // 1/4!
    f128(0x3ff8111111111111ull, 0x1111111111111111ull),  // 1/5!
    f128(0x3ff56c16c16c16c1ull, 0x6c16c16c16c16c17ull),  // 1/6!
    f128(0x3ff2a01a01a01a01ull, 0xa01a01a01a01a01aull),  // 1/7!
    f128(0x3fefa01a01a01a01ull, 0xa01a01a01a01a01aull),  // 1/8!
    f128(0x3fec71de3a556c73ull, 0x38faac1c88e50017ull),  // 1/9!
    f128(0x3fe927e4fb7789f5ull, 0xc72ef016d3ea6679ull),  // 1/10!
    f128(0x3fe5ae64567f544eull, 0x38fe747e4b837dc7ull),  // 1/11!
    f128(0x3fe21eed8eff8d89ull, 0x7b544da987acfe85ull),  // 1/12!
    f128(0x3fde6124613a86d0ull, 0x97ca38331d23af68ull),  // 1/13!
    f128(0x3fda93974a8c07c9ull, 0xd20badf145dfa3e5ull),  // 1/14!
    f128(0x3fd6ae7f3e733b81ull, 0xf11d8656b0ee8cb0ull),  // 1/15!
};

// ln 2 as a 0.128 fixed-point number (the low word is coarse and used as it is).
constexpr u64 kLn2Hi = 0xb17217f7d1cf79abull, kLn2Lo = 0xc000000000000000ull;

}  // namespace

floatx80 f2xm1(floatx80 a, float_status_t &status) {
  u64 aSig = extractFloatx80Frac(a);
  s32 aExp = extractFloatx80Exp(a);
  const int aSign = extractFloatx80Sign(a);

  if (floatx80_is_unsupported(a)) return kernel_invalid(status);
  if (aExp == 0x7FFF) {
    if ((u64)(aSig << 1)) return propagateFloatx80NaN(a, status);
    return aSign ? floatx80_negone : a;
  }
  if (aExp == 0) {
    if (aSig == 0) return a;
    float_raise(status, float_flag_denormal | float_flag_inexact);
    normalizeFloatx80Subnormal(aSig, aExp, aSig);
  } else {
    float_raise(status, float_flag_inexact);
    if (aExp > 0x3FFE) {
      // |a| >= 1: only -1 has a value here; anything else is returned as it is.
      if (aSign && aExp == 0x3FFF && aSig == 0x8000000000000000ull) return floatx80_neghalf;
      return a;
    }
    if (aExp > 0x3FBA) {
      float128 x = floatx80_to_float128(a, status);
      x = float128_mul(x, float128_ln2, status);
      x = float128_mul(EvalPoly(x, exp_arr, 15, status), x, status);
      return float128_to_floatx80(x, status);
    }
  }
  // Tiny argument: 2^a - 1 = a * ln 2 to well below the last place.
  const u128 prod = (u128)aSig * kLn2Hi + (u64)(((u128)aSig * kLn2Lo) >> 64);
  u128 z = prod;
  if (!(u64)(z >> 127)) {
    z <<= 1;
    aExp--;
  }
  return roundAndPackFloatx80(80, aSign, aExp, (u64)(z >> 64), (u64)z, status);
}
