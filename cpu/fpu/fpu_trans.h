#pragma once
// Value kernels of the x87 transcendental and remainder instructions. They compute in binary128
// and round once to the extended format at 80-bit precision under the caller's rounding mode;
// every flag goes into the caller's status record and the caller decides by the masks whether
// the result is written.

#include "cpu/fpu/softfloat128.h"
#include "cpu/fpu/softfloat_specialize.h"
#include "cpu/fpu/softfloat_wide.h"
#include "cpu/fpu/softfloatx80.h"

// Builds a float128 from its words written high : low.
constexpr float128 f128(u64 hi, u64 lo) {
  return float128{lo, hi};
}

// The response to an invalid operand: IE and the default NaN.
inline floatx80 kernel_invalid(float_status_t &status) {
  float_raise(status, float_flag_invalid);
  return floatx80_default_nan;
}

extern const floatx80 floatx80_one;      // 1.0
extern const floatx80 floatx80_negone;   // -1.0
extern const floatx80 floatx80_neghalf;  // -0.5
extern const float128 float128_one;
extern const float128 float128_two;
extern const float128 float128_ln2inv2;  // 2 / ln 2

// Polynomials over float128 coefficients c[0..n-1] (n at least 2).
float128 EvalPoly(float128 x, const float128 *arr, unsigned n, float_status_t &status);
float128 EvenPoly(float128 x, const float128 *arr, unsigned n, float_status_t &status);
float128 OddPoly(float128 x, const float128 *arr, unsigned n, float_status_t &status);
extern const float128 ln_arr[9];

// 2^a - 1; b * log2(a); b * log2(a + 1).
floatx80 f2xm1(floatx80 a, float_status_t &status);
floatx80 fyl2x(floatx80 a, floatx80 b, float_status_t &status);
floatx80 fyl2xp1(floatx80 a, floatx80 b, float_status_t &status);

// Reduction by multiples of pi/2: returns the quotient modulo 4; (aSig0 : aSig1) becomes the
// remainder in [0, pi/4] scaled by 2^127 and zSign flips when the nearer multiple was above.
int reduce_trig_arg(int expDiff, int &zSign, u64 &aSig0, u64 &aSig1);
// Sine and cosine (either pointer may be null), tangent: 0, or -1 when |a| >= 2^63 (nothing
// written, nothing raised).
int fsincos(floatx80 a, floatx80 *sin_a, floatx80 *cos_a, float_status_t &status);
int fsin(floatx80 &a, float_status_t &status);
int fcos(floatx80 &a, float_status_t &status);
int ftan(floatx80 &a, float_status_t &status);
// Arctangent of b / a in the quadrant of the point (a, b).
floatx80 fpatan(floatx80 a, floatx80 b, float_status_t &status);

// Partial remainders: -1 special operands, 0 complete (q holds the quotient), 1 partial.
int floatx80_remainder(floatx80 a, floatx80 b, floatx80 &r, u64 &q, float_status_t &status);
int floatx80_ieee754_remainder(floatx80 a, floatx80 b, floatx80 &r, u64 &q, float_status_t &status);
int do_fprem(floatx80 a, floatx80 b, floatx80 &r, u64 &q, int rounding_mode,
             float_status_t &status);
// floor(S * 2^k / D) with D's top bit set; rem receives the remainder, hi the upper word (0).
u64 remainder_kernel(u64 S, u64 D, int k, u64 &rem, u64 &hi);
