// Polynomial evaluation over binary128 with two interleaved accumulators, shared by the
// exponential, logarithm and trigonometric kernels.

#include <cstdio>
#include <cstdlib>

#include "cpu/fpu/fpu_trans.h"

namespace {

// The sum of c[i] x^i over i = top, top - 2, ... down to 0 or 1, by Horner's rule on x^2.
float128 every_other_term(float128 x, float128 x2, const float128 *c, unsigned top,
                          float_status_t &status) {
  unsigned i = top;
  float128 r = c[i];
  while (i > 1) {
    r = float128_mul(r, x2, status);
    i -= 2;
    r = float128_add(r, c[i], status);
  }
  if (i == 1) r = float128_mul(r, x, status);
  return r;
}

}  // namespace

float128 EvalPoly(float128 x, const float128 *arr, unsigned n, float_status_t &status) {
  if (n < 2) {
    // Only the kernels call this, with 9, 11 or 15 coefficients.
    std::fputs("EvalPoly: assertion failed: n > 1\n", stderr);
    std::abort();
  }
  const float128 x2 = float128_mul(x, x, status);
  return float128_add(every_other_term(x, x2, arr, n - 1, status),
                      every_other_term(x, x2, arr, n - 2, status), status);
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
