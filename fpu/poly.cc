// Polynomial evaluation over binary128 with two interleaved accumulators, shared by the
// exponential, logarithm and trigonometric kernels.

#include <cstdio>
#include <cstdlib>

#include "fpu/fpu_trans.h"

float128 EvalPoly(float128 x, const float128 *arr, unsigned n, float_status_t &status) {
  if (n < 2) {
    // Only the kernels call this, with 9, 11 or 15 coefficients.
    std::fputs("EvalPoly: assertion failed: n > 1\n", stderr);
    std::abort();
  }
  const float128 x2 = float128_mul(x, x, status);
  unsigned i = n - 1;
  float128 r1 = arr[i];
  while (i > 1) {
    r1 = float128_mul(r1, x2, status);
    i -= 2;
    r1 = float128_add(r1, arr[i], status);
  }
  if (i == 1) r1 = float128_mul(r1, x, status);
  i = n - 2;
  float128 r2 = arr[i];
  while (i > 1) {
    r2 = float128_mul(r2, x2, status);
    i -= 2;
    r2 = float128_add(r2, arr[i], status);
  }
  if (i == 1) r2 = float128_mul(r2, x, status);
  return float128_add(r1, r2, status);
}

float128 EvenPoly(float128 x, const float128 *arr, unsigned n, float_status_t &status) {
  return EvalPoly(float128_mul(x, x, status), arr, n, status);
}

float128 OddPoly(float128 x, const float128 *arr, unsigned n, float_status_t &status) {
  return float128_mul(x, EvalPoly(float128_mul(x, x, status), arr, n, status), status);
}

// Constants shared by the kernels.
const floatx80 floatx80_one = {0x8000000000000000ull, 0x3FFF};
const floatx80 floatx80_negone = {0x8000000000000000ull, 0xBFFF};
const floatx80 floatx80_neghalf = {0x8000000000000000ull, 0xBFFE};
const float128 float128_one = f128(0x3fff000000000000ull, 0);
const float128 float128_two = f128(0x4000000000000000ull, 0);
const float128 float128_ln2inv2 = f128(0x400071547652b82full, 0xe1777d0ffda0d23aull);
