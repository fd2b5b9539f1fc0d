// The x87 transcendental and remainder kernels: the exact values and flags of the special and
// edge operands, tables of ordinary operands against the correctly rounded results of MPFR, and
// FPREM/FPREM1 against exact remainders.

#include <gtest/gtest.h>

#include "tests/cpu/fpu/x87_kernel_support.h"
#include "tests/cpu/native_harness.h"
#ifdef MIRVO_HAVE_MPFR
#include "tests/cpu/fpu/mpfr_oracle.h"
#endif

namespace {

using x87kernels::status_rn;

floatx80 x80(u16 exp, u64 fraction) {
  floatx80 v;
  v.fraction = fraction;
  v.exp = exp;
  return v;
}

const floatx80 kOne = x80(0x3FFF, 0x8000000000000000ull);
const floatx80 kNegOne = x80(0xBFFF, 0x8000000000000000ull);
const floatx80 kHalf = x80(0x3FFE, 0x8000000000000000ull);
const floatx80 kPlusInf = x80(0x7FFF, 0x8000000000000000ull);
const floatx80 kMinusInf = x80(0xFFFF, 0x8000000000000000ull);
const floatx80 kDefaultNaN = x80(0xFFFF, 0xC000000000000000ull);

floatx80 integer(s64 v) {
  return int64_to_floatx80(v);
}

#define EXPECT_X80(got, want_exp, want_fraction)                        \
  do {                                                                  \
    const floatx80 g_ = (got);                                          \
    EXPECT_EQ(g_.exp, (u16)(want_exp)) << std::hex << g_.fraction;      \
    EXPECT_EQ(g_.fraction, (u64)(want_fraction)) << std::hex << g_.exp; \
  } while (0)

TEST(X87Kernels, TwoToTheXMinusOneEdges) {
  float_status_t s = status_rn();
  EXPECT_X80(f2xm1(kNegOne, s), 0xBFFE, 0x8000000000000000ull);  // -0.5 exactly
  EXPECT_EQ(s.exception_flags & float_flag_inexact, float_flag_inexact);
  s = status_rn();
  EXPECT_X80(f2xm1(x80(0x3FFF, 0xC000000000000000ull), s), 0x3FFF, 0xC000000000000000ull);
  s = status_rn();
  EXPECT_X80(f2xm1(kMinusInf, s), 0xBFFF, 0x8000000000000000ull);
  EXPECT_EQ(s.exception_flags, 0);
  s = status_rn();
  EXPECT_X80(f2xm1(x80(0, 0), s), 0, 0);
  EXPECT_EQ(s.exception_flags, 0);
  s = status_rn();
  EXPECT_X80(f2xm1(kHalf, s), 0x3FFD, 0xd413cccfe7799211ull);  // sqrt(2) - 1
  s = status_rn();
  EXPECT_X80(f2xm1(x80(0xBFFE, 0x8000000000000000ull), s), 0xBFFD, 0x95f619980c4336f7ull);
  s = status_rn();
  f2xm1(x80(0, 0x0000000000001234ull), s);
  EXPECT_EQ(s.exception_flags & 0x22, 0x22);  // DE and PE, tiny path
}

TEST(X87Kernels, LogarithmEdges) {
  float_status_t s = status_rn();
  EXPECT_X80(fyl2x(kOne, integer(-3), s), 0x8000, 0);  // zero with y's sign, no PE
  EXPECT_EQ(s.exception_flags, 0);
  s = status_rn();
  EXPECT_X80(fyl2x(x80(0, 0), integer(2), s), 0xFFFF, 0x8000000000000000ull);
  EXPECT_EQ(s.exception_flags, float_flag_divbyzero);
  s = status_rn();
  EXPECT_X80(fyl2x(kHalf, x80(0, 0), s), 0x8000, 0);
  s = status_rn();
  EXPECT_X80(fyl2x(kPlusInf, integer(-2), s), 0xFFFF, 0x8000000000000000ull);
  s = status_rn();
  EXPECT_X80(fyl2x(kNegOne, kOne, s), kDefaultNaN.exp, kDefaultNaN.fraction);
  EXPECT_EQ(s.exception_flags, float_flag_invalid);
  s = status_rn();
  EXPECT_X80(fyl2x(integer(8), kOne, s), 0x4000, 0xC000000000000000ull);  // 3 exactly
  EXPECT_EQ(s.exception_flags & float_flag_inexact, float_flag_inexact);
  s = status_rn();
  EXPECT_X80(fyl2xp1(kNegOne, integer(5), s), 0xBFFF, 0x8000000000000000ull);  // a itself
  // fyl2xp1(0.25, 1) is fyl2x(1.25, 1).
  float_status_t s1 = status_rn(), s2 = status_rn();
  const floatx80 a = fyl2xp1(x80(0x3FFD, 0x8000000000000000ull), kOne, s1);
  const floatx80 b = fyl2x(x80(0x3FFF, 0xA000000000000000ull), kOne, s2);
  EXPECT_X80(a, b.exp, b.fraction);
}

TEST(X87Kernels, SineCosineTangentEdges) {
  float_status_t s = status_rn();
  floatx80 sn, cs;
  EXPECT_EQ(fsincos(x80(0x8000, 0), &sn, &cs, s), 0);
  EXPECT_X80(sn, 0x8000, 0);
  EXPECT_X80(cs, 0x3FFF, 0x8000000000000000ull);
  EXPECT_EQ(s.exception_flags, 0);
  // A denormal with the integer bit clear: its own sine (DE, UE, PE); cosine 1 (DE, PE).
  s = status_rn();
  floatx80 d = x80(0, 0x100);
  EXPECT_EQ(fsin(d, s), 0);
  EXPECT_X80(d, 0, 0x100);
  EXPECT_EQ(s.exception_flags & 0x3F, 0x32);
  s = status_rn();
  d = x80(0, 0x100);
  fcos(d, s);
  EXPECT_X80(d, 0x3FFF, 0x8000000000000000ull);
  EXPECT_EQ(s.exception_flags & 0x3F, 0x22);
  // Out of range from 2^63 on.
  s = status_rn();
  floatx80 big = x80(0x403E, 0x8000000000000000ull);
  EXPECT_EQ(fsin(big, s), -1);
  EXPECT_X80(big, 0x403E, 0x8000000000000000ull);
  EXPECT_EQ(s.exception_flags, 0);
  floatx80 big62 = x80(0x403D, 0x8000000000000000ull);
  EXPECT_EQ(fsin(big62, s), 0);
  // The floatx80 nearest pi/2: q = 1 and r = 2^-63.
  s = status_rn();
  EXPECT_EQ(fsincos(x80(0x3FFF, 0xc90fdaa22168c235ull), &sn, &cs, s), 0);
  EXPECT_X80(sn, 0x3FFF, 0x8000000000000000ull);
  EXPECT_X80(cs, 0xBFC0, 0x8000000000000000ull);
  // One unit below that, the argument lies below pi/2 by the divisor's low word: the cosine is
  // a small positive number and the tangent a large finite one, without a zero divide.
  s = status_rn();
  const floatx80 below = x80(0x3FFF, 0xc90fdaa22168c234ull);
  EXPECT_EQ(fsincos(below, &sn, &cs, s), 0);
  EXPECT_X80(sn, 0x3FFF, 0x8000000000000000ull);
  EXPECT_EQ(cs.exp, 0x3FBF);  // +0.75 * 2^-63
  floatx80 tb = below;
  EXPECT_EQ(ftan(tb, s), 0);
  EXPECT_EQ(tb.exp, 0x403E);  // about 1.33 * 2^63
  EXPECT_EQ(s.exception_flags & float_flag_divbyzero, 0);
  // sin(-1.2) and cos(-1.2) take the cosine and sine series.
  s = status_rn();
  const floatx80 m12 = x80(0xBFFF, 0x9999999999999999ull);
  EXPECT_EQ(fsincos(m12, &sn, &cs, s), 0);
  EXPECT_EQ(sn.exp, 0xBFFE);  // -0.932...
  EXPECT_EQ(cs.exp, 0x3FFD);  // +0.362...
  floatx80 t = x80(0x3FFF, 0x9999999999999999ull);
  ftan(t, s);
  EXPECT_EQ(t.exp, 0x4000);  // tan(1.2) = 2.57...
}

TEST(X87Kernels, ArctangentQuadrants) {
  float_status_t s = status_rn();
  const floatx80 p4 = fpatan(kOne, kNegOne, s);
  EXPECT_X80(p4, 0xBFFE, 0xc90fdaa22168c235ull);                        // -pi/4
  EXPECT_X80(fpatan(kNegOne, kOne, s), 0x4000, 0x96cbe3f9990e91a8ull);  // 3pi/4
  EXPECT_X80(fpatan(kNegOne, kNegOne, s), 0xC000, 0x96cbe3f9990e91a8ull);
  EXPECT_X80(fpatan(x80(0x8000, 0), x80(0, 0), s), 0x4000, 0xc90fdaa22168c235ull);  // +pi
  EXPECT_X80(fpatan(x80(0, 0), x80(0x8000, 0), s), 0x8000, 0);                      // -0
  s = status_rn();
  EXPECT_X80(fpatan(kMinusInf, integer(5), s), 0x4000, 0xc90fdaa22168c235ull);
  EXPECT_EQ(s.exception_flags & float_flag_inexact, float_flag_inexact);
  s = status_rn();
  const floatx80 tiny = x80(0x3FFF - 50, 0x8000000000000000ull);
  EXPECT_X80(fpatan(kOne, tiny, s), tiny.exp, tiny.fraction);
}

TEST(X87Kernels, PartialRemainderCases) {
  struct Row {
    s64 a, b;
    bool nearest;
    s64 r;
    u64 q;
  } rows[] = {
      {7, 2, false, 1, 3}, {7, 2, true, -1, 4},   {5, 2, true, 1, 2},  {3, 2, true, -1, 2},
      {3, 2, false, 1, 1}, {-7, 2, false, -1, 3}, {6, 3, false, 0, 2},
  };
  for (const Row &row : rows) {
    float_status_t s = status_rn();
    floatx80 r;
    u64 q;
    const int answer = do_fprem(integer(row.a), integer(row.b), r, q,
                                row.nearest ? float_round_nearest_even : float_round_to_zero, s);
    EXPECT_EQ(answer, 0);
    const floatx80 want = integer(row.r);
    EXPECT_X80(r, want.exp, want.fraction);
    EXPECT_EQ(q, row.q) << row.a << " " << row.b;
    EXPECT_EQ(s.exception_flags, 0);
  }
  // -6 by 3: a zero of the dividend's sign.
  float_status_t s = status_rn();
  floatx80 r;
  u64 q;
  do_fprem(integer(-6), integer(3), r, q, float_round_to_zero, s);
  EXPECT_X80(r, 0x8000, 0);
  // 2^100 by 3: a partial remainder 2^64, then 1 with quotient 0x5555555555555555.
  EXPECT_EQ(floatx80_remainder(x80(0x3FFF + 100, 0x8000000000000000ull), integer(3), r, q, s), 1);
  EXPECT_X80(r, 0x3FFF + 64, 0x8000000000000000ull);
  EXPECT_EQ(q, 0u);
  EXPECT_EQ(floatx80_remainder(r, integer(3), r, q, s), 0);
  EXPECT_X80(r, 0x3FFF, 0x8000000000000000ull);
  EXPECT_EQ(q, 0x5555555555555555ull);
  // 0.75 by 1 (d = -1): truncating keeps it, nearest gives -0.25 with quotient 1.
  const floatx80 p75 = x80(0x3FFE, 0xC000000000000000ull);
  EXPECT_EQ(floatx80_remainder(p75, kOne, r, q, s), 0);
  EXPECT_X80(r, 0x3FFE, 0xC000000000000000ull);
  EXPECT_EQ(floatx80_ieee754_remainder(p75, kOne, r, q, s), 0);
  EXPECT_X80(r, 0xBFFD, 0x8000000000000000ull);
  EXPECT_EQ(q, 1u);
  // Special operands.
  s = status_rn();
  EXPECT_EQ(floatx80_remainder(kPlusInf, kOne, r, q, s), -1);
  EXPECT_EQ(s.exception_flags, float_flag_invalid);
  s = status_rn();
  EXPECT_EQ(floatx80_remainder(kOne, kPlusInf, r, q, s), 0);
  EXPECT_X80(r, kOne.exp, kOne.fraction);
  s = status_rn();
  const floatx80 qnan = x80(0x7FFF, 0xC000000000000001ull);
  EXPECT_EQ(floatx80_remainder(qnan, x80(0, 0), r, q, s), -1);
  EXPECT_EQ(s.exception_flags, 0);  // the NaN dividend is tested before the zero divisor
}

// Exact remainders of random operands: the truncated-quotient remainder of a by b, computed
// independently with 128-bit integers (exponent difference below 64), must match exactly.
TEST(X87Kernels, RemainderIsExact) {
  native::Operands g(0x5EED);
  for (int n = 0; n < 4000; n++) {
    const u64 as = g.next() | 0x8000000000000000ull, bs = g.next() | 0x8000000000000000ull;
    const int d = (int)(g.next() % 64);
    floatx80 r;
    u64 q;
    float_status_t s = status_rn();
    const floatx80 a = x80((u16)(0x3FFF + d), as), b = x80(0x3FFF, bs);
    ASSERT_EQ(floatx80_remainder(a, b, r, q, s), 0);
    const unsigned __int128 X = (unsigned __int128)as << d;
    const u64 wq = (u64)(X / bs);
    const u64 wr = (u64)(X % bs);
    EXPECT_EQ(q, wq);
    // The remainder as an extended value: wr * 2^(0 - 63) in units of b's exponent.
    const floatx80 want = wr ? normalizeRoundAndPackFloatx80(80, 0, 0x3FFF, wr, 0, s) : x80(0, 0);
    EXPECT_X80(r, want.exp, want.fraction);
  }
}

#ifdef MIRVO_HAVE_MPFR

using namespace mpfr_oracle;

struct Sampler {
  native::Operands g{0xA11CE};
  // A random value in sign * [2^lo, 2^hi).
  floatx80 in(int lo, int hi, bool negative_too = true) {
    floatx80 v;
    v.fraction = g.next() | 0x8000000000000000ull;
    v.exp = (u16)(0x3FFF + lo + (int)(g.next() % (unsigned)(hi - lo)));
    if (negative_too && (g.next() & 1)) v.exp |= 0x8000;
    return v;
  }
};

struct Range {
  Function f;
  int lo, hi;  // binary exponents of |x|
  bool negative;
  int ylo, yhi;  // of |y|
};

// Largest distance in ulps over a sample of the range.
double worst_ulps(const Range &r, int count = 1500) {
  Sampler smp;
  double max = 0;
  for (int n = 0; n < count; n++) {
    const floatx80 x = smp.in(r.lo, r.hi, r.negative), y = smp.in(r.ylo, r.yhi);
    const double d = ulps(kernel(r.f, x, y), reference(r.f, x, y));
    if (d > max) max = d;
  }
  return max;
}

// Largest log2 error (relative, or absolute) over a sample of the range.
double worst_error(const Range &r, bool relative, int count = 1500) {
  Sampler smp;
  double max = -1000;
  for (int n = 0; n < count; n++) {
    const floatx80 x = smp.in(r.lo, r.hi, r.negative), y = smp.in(r.ylo, r.yhi);
    const double e = error_log2(kernel(r.f, x, y), reference(r.f, x, y), relative);
    if (e > max) max = e;
  }
  return max;
}

// Where the series converge fast the kernels round correctly but for the last bit.
TEST(X87Kernels, CorrectlyRoundedWhereTheSeriesConverge) {
  const Range ranges[] = {
      {kF2xm1, -80, -3, true, 0, 1},    // includes the fixed-point path below 2^-68
      {kFyl2xp1, -90, -4, true, 0, 1},  // includes the fixed-point path below 2^-70
      {kFsin, -70, -2, true, 0, 1},    {kFcos, -70, -2, true, 0, 1},
      {kFtan, -70, -2, true, 0, 1},    {kFpatan, 3, 20, true, -20, 0},  // |y/x| < 1/8
  };
  for (const Range &r : ranges) EXPECT_LE(worst_ulps(r), 1.0) << "function " << r.f;
}

// Over the whole ranges the accuracy is that of the kernels' designs: series cut after 9 to 15
// terms and a reduction divisor pi/2 of about 68 correct bits, like the x87's own.
TEST(X87Kernels, AccuracyOverTheRanges) {
  EXPECT_LE(worst_error({kF2xm1, -3, 0, true, 0, 1}, true), -50.0);
  EXPECT_LE(worst_error({kFyl2x, -40, 40, false, -10, 10}, true), -50.0);
  EXPECT_LE(worst_error({kFyl2xp1, -4, -1, true, -10, 10}, true), -50.0);
  EXPECT_LE(worst_error({kFtan, -2, 0, true, 0, 1}, true), -50.0);
  EXPECT_LE(worst_error({kFpatan, -30, 30, true, -30, 30}, true), -43.0);
  // Near the zeros of sine and cosine the reduction's absolute error shows.
  EXPECT_LE(worst_error({kFsin, -2, 2, true, 0, 1}, false), -62.0);
  EXPECT_LE(worst_error({kFcos, -2, 2, true, 0, 1}, false), -62.0);
  EXPECT_LE(worst_error({kFsin, 2, 20, true, 0, 1}, false), -45.0);
}

#else

TEST(X87Kernels, ValuesAgainstMpfr) {
  GTEST_SKIP() << "MPFR (libmpfr-dev) is not installed";
}

#endif

}  // namespace
