#pragma once
// MPFR as the oracle of the x87 transcendental kernels: the correctly rounded extended (64-bit
// significand) value of each function, and the distance of a kernel's result from it in units in
// the last place. Shared by the kernel tests and the accuracy benchmark.

#include <mpfr.h>

#include <cstdint>

#include "tests/cpu/fpu/x87_kernel_support.h"

namespace mpfr_oracle {

constexpr mpfr_prec_t kWork = 512;

inline void from_x80(mpfr_t r, const floatx80 &a) {
  const long e = (long)(a.exp & 0x7FFF) - 16383 - 63;
  mpfr_set_uj_2exp(r, (uintmax_t)a.fraction, e == -16383 - 63 ? -16382 - 63 : e, MPFR_RNDN);
  if (a.exp & 0x8000) mpfr_neg(r, r, MPFR_RNDN);
}

// Rounds r to 64 bits, round to nearest, and packs it (normal results only).
inline floatx80 to_x80(mpfr_t r) {
  floatx80 z;
  mpfr_t t;
  mpfr_init2(t, 64);
  mpfr_set(t, r, MPFR_RNDN);
  if (mpfr_zero_p(t)) {
    z.fraction = 0;
    z.exp = mpfr_signbit(t) ? 0x8000 : 0;
    mpfr_clear(t);
    return z;
  }
  const int sign = mpfr_signbit(t);
  mpfr_abs(t, t, MPFR_RNDN);
  const long e = mpfr_get_exp(t);  // t = m * 2^e, 0.5 <= m < 1
  mpfr_mul_2si(t, t, 64 - e, MPFR_RNDN);
  z.fraction = (u64)mpfr_get_uj(t, MPFR_RNDN);
  z.exp = (u16)((sign ? 0x8000 : 0) | (e - 1 + 16383));
  mpfr_clear(t);
  return z;
}

// Distance in units in the last place of `got` from `want` (same sign assumed; a sign or class
// difference counts as a huge distance).
inline double ulps(const floatx80 &got, const floatx80 &want) {
  if ((got.exp ^ want.exp) & 0x8000) return 1e30;
  const __int128 a = ((__int128)(got.exp & 0x7FFF) << 63) | (got.fraction & 0x7FFFFFFFFFFFFFFFull);
  const __int128 b =
      ((__int128)(want.exp & 0x7FFF) << 63) | (want.fraction & 0x7FFFFFFFFFFFFFFFull);
  const __int128 d = a > b ? a - b : b - a;
  return (double)d;
}

// log2 of the error of `got` against `want`: absolute, or relative to `want` (-1000 when equal).
inline double error_log2(const floatx80 &got, const floatx80 &want, bool relative) {
  mpfr_t a, b;
  mpfr_inits2(kWork, a, b, (mpfr_ptr)0);
  from_x80(a, got);
  from_x80(b, want);
  mpfr_sub(a, a, b, MPFR_RNDN);
  mpfr_abs(a, a, MPFR_RNDN);
  if (relative && !mpfr_zero_p(b)) {
    mpfr_abs(b, b, MPFR_RNDN);
    mpfr_div(a, a, b, MPFR_RNDN);
  }
  double r = mpfr_zero_p(a) ? -1000.0 : mpfr_get_d(a, MPFR_RNDN);
  if (r > -1000.0) {
    long e;
    double m = mpfr_get_d_2exp(&e, a, MPFR_RNDN);
    r = (double)e + __builtin_log2(m);
  }
  mpfr_clears(a, b, (mpfr_ptr)0);
  return r;
}

using x87kernels::Function;
using namespace x87kernels;

// The correctly rounded extended result of the function for x (and y for the two-operand ones:
// y * log2(x), y * log2(x + 1), atan2(y, x)).
inline floatx80 reference(Function f, const floatx80 &x, const floatx80 &y) {
  mpfr_t a, b, r, t;
  mpfr_inits2(kWork, a, b, r, t, (mpfr_ptr)0);
  from_x80(a, x);
  from_x80(b, y);
  switch (f) {
    case kF2xm1:
      mpfr_const_log2(t, MPFR_RNDN);
      mpfr_mul(t, t, a, MPFR_RNDN);
      mpfr_expm1(r, t, MPFR_RNDN);
      break;
    case kFyl2x:
      mpfr_log2(t, a, MPFR_RNDN);
      mpfr_mul(r, t, b, MPFR_RNDN);
      break;
    case kFyl2xp1:
      mpfr_log1p(t, a, MPFR_RNDN);
      mpfr_const_log2(r, MPFR_RNDN);
      mpfr_div(t, t, r, MPFR_RNDN);
      mpfr_mul(r, t, b, MPFR_RNDN);
      break;
    case kFsin: mpfr_sin(r, a, MPFR_RNDN); break;
    case kFcos: mpfr_cos(r, a, MPFR_RNDN); break;
    case kFtan: mpfr_tan(r, a, MPFR_RNDN); break;
    case kFpatan: mpfr_atan2(r, b, a, MPFR_RNDN); break;
  }
  const floatx80 z = to_x80(r);
  mpfr_clears(a, b, r, t, (mpfr_ptr)0);
  return z;
}

}  // namespace mpfr_oracle
