// The float core's own rules where no host instruction is the oracle: NaN selection with the
// larger-significand rule, the underflow and overflow mask rules, flush-to-zero of exact results,
// the 16-bit store flags, the x87 re-biasing of forced over/underflow, and the binary128 specifics.

#include <gtest/gtest.h>

#include "cpu/fpu/softfloat.h"
#include "cpu/fpu/softfloat128.h"
#include "cpu/fpu/softfloat_specialize.h"
#include "cpu/fpu/softfloatx80.h"

namespace {

// Expected results are spelled out as bit patterns and checked together with the exception flags,
// so a right value with a wrong flag still fails. The exception to fixed constants is the
// extended-times-binary128 loop, which compares two routines of the core with each other. Flags
// accumulate in the float_status_t that is passed by reference, so a fresh status is built before
// most checks. Where one is reused, the calls before it must have raised nothing, and a stray flag
// from them would show up in a later comparison.
constexpr int IE = float_flag_invalid, DE = float_flag_denormal, ZE = float_flag_divbyzero,
              OE = float_flag_overflow, UE = float_flag_underflow, PE = float_flag_inexact,
              RU = float_flag_rounded_up;

// The defaults mask every exception and pick NaN mode 1, no flushing and 80-bit precision. A test
// unmasks an exception by clearing its bit, as in float_all_exceptions_mask & ~UE.
float_status_t status(int mode = float_round_nearest_even, int masks = float_all_exceptions_mask,
                      int nan_mode = 1, int ftz = 0, int precision = 80) {
  // The initialisation is positional, and the 0 is the starting exception_flags. Reordering the
  // int fields of float_status_t would still compile but mix up the settings.
  return float_status_t{precision, mode, 0, masks, nan_mode, ftz};
}

// Takes the exponent first, as the value is read, although the struct holds the fraction first.
// Bit 15 of exp is the sign, so 0xBFFF with fraction 1 << 63 is -1.0.
floatx80 x80(u16 exp, u64 fraction) {
  return floatx80{fraction, exp};
}
// Takes the high half first, the reverse of the struct's order; sign and exponent sit in the top
// 16 bits of hi.
float128 q(u64 hi, u64 lo) {
  return float128{lo, hi};
}

TEST(SoftfloatNaN, BinaryRuleByNanHandlingMode) {
  struct {
    u32 a, b;
    int mode;
    u32 result;
    int flags;
  } cases[] = {
      {0x7F800001, 0x7FC00000, 1, 0x7FC00001, IE},  // first operand wins
      {0x7F800001, 0x7FC00000, 0, 0x7FC00000, IE},  // signalling a, quiet b: b
      {0x3F800000, 0xFF800001, 1, 0xFFC00001, IE}, {0x3F800000, 0xFF800001, 0, 0xFFC00001, IE},
      {0x7FC00000, 0xFFC00000, 0, 0x7FC00000, 0},  // equal magnitudes: clear sign wins
      {0xFFC00000, 0x7FC00000, 0, 0x7FC00000, 0},  {0x7FC00000, 0xFFC00000, 1, 0x7FC00000, 0},
      {0x7FC00001, 0x7FC00002, 0, 0x7FC00002, 0},   // larger significand
      {0x7F800002, 0x7F800001, 0, 0x7FC00002, IE},  // both signalling: larger
  };
  for (auto &c : cases) {
    // In mode 1 the first operand that is a NaN is taken; in mode 0 the choice depends on kind,
    // significand and sign. A signalling choice comes back quieted by setting bit 22: 0x7F800001
    // becomes 0x7FC00001.
    float_status_t s = status(0, float_all_exceptions_mask, c.mode);
    EXPECT_EQ(propagateFloat32NaN(c.a, c.b, s), c.result) << std::hex << c.a << " " << c.b;
    EXPECT_EQ(s.exception_flags, c.flags) << std::hex << c.a << " " << c.b;
  }
  float_status_t s = status(0, float_all_exceptions_mask, 0);
  EXPECT_EQ(propagateFloat64NaN(0x7FF8000000000001ULL, 0x7FF8000000000002ULL, s),
            0x7FF8000000000002ULL);
  EXPECT_EQ(s.exception_flags, 0);
  // Through an operation, mode 0: the larger significand, whatever the order.
  EXPECT_EQ(float32_add(0x7FC00001, 0x7FC00005, s), 0x7FC00005u);
  EXPECT_EQ(float64_mul(0x7FF8000000000007ULL, 0xFFF8000000000001ULL, s), 0x7FF8000000000007ULL);
}

TEST(SoftfloatNaN, ExtendedAndBinary128IgnoreNanHandlingMode) {
  float_status_t s = status(0, float_all_exceptions_mask, 1);
  // A quiet b with a larger significand wins over a signalling a even in mode 1; the result has
  // the integer and quiet bits set.
  floatx80 r = propagateFloatx80NaN(x80(0x7FFF, 0x8000000000000001ULL),
                                    x80(0xFFFF, 0xC000000000000002ULL), s);
  EXPECT_EQ(r.fraction, 0xC000000000000002ULL);
  EXPECT_EQ(r.exp, 0xFFFF);
  EXPECT_EQ(s.exception_flags, IE);
  s = status();
  r = propagateFloatx80NaN(x80(0xFFFF, 0xC000000000000000ULL), x80(0x7FFF, 0xC000000000000000ULL),
                           s);
  EXPECT_EQ(r.exp, 0x7FFF);
  EXPECT_EQ(s.exception_flags, 0);
  // binary128: equal magnitudes, the clear sign wins; recognition of both kinds.
  float128 n = propagateFloat128NaN(q(0xFFFF800000000000ULL, 5), q(0x7FFF800000000000ULL, 5), s);
  EXPECT_EQ(n.hi, 0x7FFF800000000000ULL);
  EXPECT_TRUE(float128_is_signaling_nan(q(0x7FFF000000000000ULL, 1)));
  EXPECT_FALSE(float128_is_signaling_nan(q(0x7FFF800000000000ULL, 0)));
  EXPECT_TRUE(float128_is_nan(q(0x7FFF800000000000ULL, 0)));
  n = float128_add(q(0x7FFF000000000000ULL, 1), q(0x3FFF000000000000ULL, 0), s);
  EXPECT_EQ(n.hi, 0x7FFF800000000000ULL);
  EXPECT_EQ(n.lo, 1u);
  EXPECT_EQ(s.exception_flags, IE);
}

TEST(SoftfloatNaN, PayloadsCrossFormats) {
  float_status_t s = status();
  // The payload stays aligned to the top of the fraction, so widening shifts it left by 52 - 23 =
  // 29 bits: payload 1 becomes 0x20000000, and the quiet bit is added. Narrowing drops those 29
  // bits again.
  EXPECT_EQ(float32_to_float64(0xFF800001, s), 0xFFF8000020000000ULL);
  EXPECT_EQ(s.exception_flags, IE);
  s = status();
  EXPECT_EQ(float64_to_float32(0x7FF0000020000000ULL, s), 0x7FC00001u);
  EXPECT_EQ(s.exception_flags, IE);
  s = status();
  floatx80 x = float32_to_floatx80(0x7F800001, s);
  EXPECT_EQ(x.fraction, 0xC000010000000000ULL);
  EXPECT_EQ(s.exception_flags, IE);
  s = status();
  // The fraction below the integer bit moves from 63 to 112 bits, a shift of 49, so payload bit 0
  // lands on bit 49 of lo, 0x0002000000000000. The way back must restore the integer bit, which
  // binary128 does not store.
  float128 w = floatx80_to_float128(x80(0x7FFF, 0xC000000000000001ULL), s);
  EXPECT_EQ(w.hi, 0x7FFF800000000000ULL);
  EXPECT_EQ(w.lo, 0x0002000000000000ULL);
  floatx80 back = float128_to_floatx80(w, s);
  EXPECT_EQ(back.fraction, 0xC000000000000001ULL);
  EXPECT_EQ(s.exception_flags, 0);
}

// The binary32 rounding's mask rules: an exact tiny result raises UE only when UE is unmasked,
// and only a result that raised UE is flushed; an exact overflow raises OE alone when unmasked.
TEST(SoftfloatRounding, UnderflowAndOverflowFollowTheMasks) {
  const int all = float_all_exceptions_mask;
  struct {
    // The first row adds two denormals to a denormal: it is neither flagged UE nor flushed, even
    // with UE unmasked and flushing on. The subtraction 2 - 1 under the same settings gives an
    // exact tiny result that is.
    const char *what;
    float32 (*op)(float32, float32, float_status_t &);
    u32 a, b;
    int masks, ftz;
    u32 result;
    int flags;
  } cases[] = {
      {"denormal sum", float32_add, 1, 1, all & ~UE, 1, 2, DE},
      {"exact tiny, UE masked", float32_sub, 2, 1, all, 1, 1, DE},
      {"exact tiny, UE unmasked", float32_sub, 2, 1, all & ~UE, 0, 1, DE | UE},
      {"exact tiny, UE unmasked, flushed", float32_sub, 2, 1, all & ~UE, 1, 0, DE | UE | PE},
      {"inexact tiny, flushed", float32_mul, 0x00800001, 0x3F000000, all, 1, 0, UE | PE},
      {"exact overflow, OE unmasked", float32_mul, 0x7F000000, 0x40000000, all & ~OE, 0, 0x7F800000,
       OE},
      {"exact overflow, OE masked", float32_mul, 0x7F000000, 0x40000000, all, 0, 0x7F800000,
       OE | PE | RU},
  };
  for (auto &c : cases) {
    float_status_t s = status(0, c.masks, 1, c.ftz);
    EXPECT_EQ(c.op(c.a, c.b, s), c.result) << c.what;
    EXPECT_EQ(s.exception_flags, c.flags) << c.what;
  }
  float_status_t s = status(float_round_to_zero, all & ~OE);
  // The significand's leading bit is bit 30 and the low 7 bits are rounding bits. Packing adds the
  // leading bit into the exponent field, so 0xFE becomes 0xFF and overflows; rounding toward zero
  // then yields the largest finite value.
  EXPECT_EQ(roundAndPackFloat32(0, 0xFE, 0x40000000, s), 0x7F7FFFFFu);
  EXPECT_EQ(s.exception_flags, OE);
  s = status(float_round_nearest_even);
  // Tininess is judged after rounding as if the exponent were unbounded. 0x7FFFFFC0 + 0x40 carries
  // to 0x80000000, the smallest normal, so there is no UE. 0x7FFFFF80 + 0x40 does not carry, so
  // the next case raises UE although it packs to the same 0x00800000.
  EXPECT_EQ(roundAndPackFloat32(0, -1, 0x7FFFFFC0, s), 0x00800000u);
  EXPECT_EQ(s.exception_flags, PE | RU);
  s = status(float_round_nearest_even);
  EXPECT_EQ(roundAndPackFloat32(0, -1, 0x7FFFFF80, s), 0x00800000u);
  EXPECT_EQ(s.exception_flags, UE | PE | RU);
}

TEST(SoftfloatRounding, IntegerPackingAndLeadingZeros) {
  EXPECT_EQ(countLeadingZeros32(0), 32);
  EXPECT_EQ(countLeadingZeros32(1), 31);
  EXPECT_EQ(countLeadingZeros32(0x80000000), 0);
  EXPECT_EQ(countLeadingZeros64(0), 64);
  EXPECT_EQ(countLeadingZeros64(0x100000000ULL), 31);
  // The magnitude has 7 fraction bits: 0x40 is 0.5 and ties to even 0, 0xC0 is 1.5 and goes up to
  // 2. 2^31 fits only with the sign set; without it the result is the same bit pattern, but with
  // IE.
  struct {
    int sign, mode;
    u64 magnitude;
    s32 result;
    int flags;
  } cases[] = {
      {1, 0, (u64)0x80000000 << 7, (s32)0x80000000, 0},
      {0, 0, (u64)0x80000000 << 7, (s32)0x80000000, IE},
      {0, 0, 0x40, 0, PE},
      {0, 0, 0xC0, 2, PE | RU},
      {0, 3, 0x41, 0, PE},
  };
  for (auto &c : cases) {
    float_status_t s = status(c.mode);
    EXPECT_EQ(roundAndPackInt32(c.sign, c.magnitude, s), c.result) << c.magnitude;
    EXPECT_EQ(s.exception_flags, c.flags) << c.magnitude;
  }
  float_status_t s = status(float_round_up);
  // Rounding up the nonzero low part would carry ~0 round to 0, which must be caught as out of
  // range and not returned as zero. IE comes without PE.
  EXPECT_EQ(roundAndPackInt64(0, ~0ULL, 1, s), (s64)0x8000000000000000ULL);
  EXPECT_EQ(s.exception_flags, IE);
}

// The extended rounding at reduced precision, its overflow results, and the re-biasing of
// roundAndPackFloatx80 for unmasked underflow and overflow.
TEST(SoftfloatExtendedRounding, PrecisionControlAndRebiasing) {
  float_status_t s = status();
  // At precision 32 the last kept bit is bit 40, so bit 39 alone is exactly half. Here bit 40 is
  // clear and the tie goes down; in the next case bit 40 is set and the tie goes up to the even
  // 0x8000020000000000.
  floatx80 r = SoftFloatRoundAndPackFloatx80(32, 0, 0x3FFF, 0x8000008000000000ULL, 0, s);
  EXPECT_EQ(r.fraction, 0x8000000000000000ULL);
  EXPECT_EQ(s.exception_flags, PE);
  s = status();
  r = SoftFloatRoundAndPackFloatx80(32, 0, 0x3FFF, 0x8000018000000000ULL, 0, s);
  EXPECT_EQ(r.fraction, 0x8000020000000000ULL);
  EXPECT_EQ(s.exception_flags, PE | RU);
  // Overflow toward zero gives the largest finite value of the chosen precision, with 64, 53 or 24
  // leading ones, while the exponent stays at the extended format's 0x7FFE.
  for (auto [precision, largest] : {std::pair{80, ~0ULL}, std::pair{64, 0xFFFFFFFFFFFFF800ULL},
                                    std::pair{32, 0xFFFFFF0000000000ULL}}) {
    s = status(float_round_to_zero);
    r = SoftFloatRoundAndPackFloatx80(precision, 0, 0x7FFF, 0x8000000000000000ULL, 0, s);
    EXPECT_EQ(r.exp, 0x7FFE);
    EXPECT_EQ(r.fraction, largest) << precision;
    EXPECT_EQ(s.exception_flags, OE | PE);
  }
  s = status(0, float_all_exceptions_mask & ~UE);
  // With UE unmasked the result is not denormalised: 0x6000 is added to the exponent and the
  // significand is kept. Overflow subtracts the same amount, 0x8000 - 0x6000 = 0x2000, and PE
  // there comes from the nonzero low part.
  r = roundAndPackFloatx80(80, 0, -100, 0x8000000000000000ULL, 0, s);
  EXPECT_EQ(r.exp, -100 + 0x6000);
  EXPECT_EQ(s.exception_flags, UE);
  s = status(0, float_all_exceptions_mask & ~OE);
  r = roundAndPackFloatx80(80, 0, 0x8000, 0x8000000000000000ULL, 1, s);
  EXPECT_EQ(r.exp, 0x2000);
  EXPECT_EQ(s.exception_flags, OE | PE);
  // Scaling by 2^16 or more forces the exponent before the re-biasing.
  floatx80 one = x80(0x3FFF, 0x8000000000000000ULL), big = x80(0x4013, 0x8000000000000000ULL);
  s = status(0, float_all_exceptions_mask & ~OE);
  // big is 2^20. The exponent is forced to 0x7FFF and then lowered by 0x6000, giving 0x1FFF; in
  // the negative case it is -0x3FFF + 0x6000 = 0x2001.
  r = floatx80_scale(one, big, s);
  EXPECT_EQ(r.exp, 0x1FFF);
  EXPECT_EQ(r.fraction, 0x8000000000000000ULL);
  EXPECT_EQ(s.exception_flags, OE);
  s = status();
  r = floatx80_scale(one, big, s);
  EXPECT_EQ(r.exp, 0x7FFF);
  EXPECT_EQ(s.exception_flags, OE | PE | RU);
  s = status(0, float_all_exceptions_mask & ~UE);
  r = floatx80_scale(one, x80(0xC013, 0x8000000000000000ULL), s);
  EXPECT_EQ(r.exp, 0x2001);
  EXPECT_EQ(s.exception_flags, UE);
}

TEST(SoftfloatExtended, SixteenBitStoresReportIEAlone) {
  float_status_t s = status();
  s.exception_flags = DE | PE;  // raised earlier by the same caller: dropped
  // The range is checked after rounding: 32767.5 rounds to 32768 and is out of range, while
  // -32768.4 below rounds to -32768 and is merely inexact. An out-of-range store also returns
  // -32768, so the flags tell the two apart.
  EXPECT_EQ(floatx80_to_int16(x80(0x400D, 0xFFFF000000000000ULL), s), -32768);  // 32767.5
  EXPECT_EQ(s.exception_flags, IE);
  s = status();
  EXPECT_EQ(floatx80_to_int16(x80(0xC00E, 0x8000666666666666ULL), s), -32768);  // -32768.4
  EXPECT_EQ(s.exception_flags, PE);
  s = status();
  EXPECT_EQ(floatx80_to_int16_round_to_zero(x80(0x400E, 0x9C40000000000000ULL), s), -32768);
  EXPECT_EQ(s.exception_flags, IE);  // 40000.0
}

TEST(SoftfloatExtended, ExtractAndPseudoDenormals) {
  float_status_t s = status();
  floatx80 a = x80(0x4002, 0x8000000000000000ULL);  // 8.0
  // The call returns the unbiased exponent as a value and overwrites a with the significand, 1.0
  // here. For -0 it returns minus infinity with ZE and leaves a as it was.
  floatx80 e = floatx80_extract(a, s);
  EXPECT_EQ(e.exp, 0x4000);  // 3.0
  EXPECT_EQ(e.fraction, 0xC000000000000000ULL);
  EXPECT_EQ(a.exp, 0x3FFF);
  a = x80(0x8000, 0);
  e = floatx80_extract(a, s);
  EXPECT_EQ(e.exp, 0xFFFF);
  EXPECT_EQ(a.exp, 0x8000);
  EXPECT_EQ(s.exception_flags, ZE);
  // A pseudo-denormal multiplies as the equal normal value.
  s = status();
  // With exponent field 0 and the integer bit set, the value is 2^-16382, the same as with field
  // 1, hence the expected exponent 1. DE still reports the encoding.
  floatx80 m = floatx80_mul(x80(0, 0x8000000000000000ULL), x80(0x3FFF, 0x8000000000000000ULL), s);
  EXPECT_EQ(m.exp, 1);
  EXPECT_EQ(s.exception_flags, DE);
  // Round to integral of a pseudo-denormal: its value is that of a denormal, so it rounds like
  // one (DE and PE) instead of coming back unchanged as a non-integral value.
  for (auto [mode, exp] : {std::pair{float_round_nearest_even, 0x8000},
                           {float_round_down, 0xBFFF},
                           {float_round_up, 0x8000}}) {
    s = status(mode);
    floatx80 r = floatx80_round_to_int(x80(0x8000, 0x8000000000000000ULL), s);
    EXPECT_EQ(r.exp, exp) << mode;
    EXPECT_EQ(s.exception_flags & (DE | PE), DE | PE) << mode;
  }
  s = status();
  // The first operand has a nonzero exponent but a clear integer bit, an encoding that is not a
  // valid number, so even the quiet compare raises IE.
  EXPECT_EQ(floatx80_compare_quiet(x80(0x3FFF, 0x4000000000000000ULL), x80(0x3FFF, 1ULL << 63), s),
            float_relation_unordered);
  EXPECT_EQ(s.exception_flags, IE);
}

TEST(SoftfloatBinary128, AlwaysNearestAndNoRoundedUp) {
  float_status_t s = status(float_round_to_zero);
  // 1 + 2^-113 + 2^-120 rounds to 1 + 2^-112 even toward zero.
  float128 r = float128_add(q(0x3FFF000000000000ULL, 0), q(0x3F8E020000000000ULL, 0), s);
  EXPECT_EQ(r.hi, 0x3FFF000000000000ULL);
  EXPECT_EQ(r.lo, 1u);
  EXPECT_EQ(s.exception_flags, PE);
  s = status(float_round_down);
  // Equal operands cancel to +0 although the status asks for rounding down, where the usual rule
  // would give -0.
  r = float128_sub(q(0x4000123400000000ULL, 7), q(0x4000123400000000ULL, 7), s);
  EXPECT_EQ(r.hi, 0u);
  EXPECT_EQ(r.lo, 0u);
  s = status();
  // Each operand is half the smallest normal, so the sum carries into the exponent field. The
  // addition raises no DE, unlike the multiplication of denormals that follows on the same status.
  r = float128_add(q(0x0000800000000000ULL, 0), q(0x0000800000000000ULL, 0), s);
  EXPECT_EQ(r.hi, 0x0001000000000000ULL);
  EXPECT_EQ(s.exception_flags, 0);
  r = float128_mul(q(0, 1), q(0, 1), s);
  EXPECT_EQ(r.hi | r.lo, 0u);
  EXPECT_EQ(s.exception_flags, DE | UE | PE);
}

TEST(SoftfloatBinary128, ExtendedTimesBinary128) {
  // 1.0 times b is b's significand rounded at rounding_precision in the rounding mode.
  float128 b = q(0x3FFF555555555555ULL, 0x5555555555555555ULL);  // 4/3
  floatx80 one = x80(0x3FFF, 0x8000000000000000ULL);
  for (int precision : {32, 64, 80}) {
    for (int mode = 0; mode < 4; ++mode) {
      float_status_t s1 = status(mode, float_all_exceptions_mask, 1, 0, precision), s2 = s1;
      floatx80 product = floatx80_mul(one, b, s1);
      // The constants are b's 113-bit significand, integer bit included, shifted left by 15 to
      // fill 128 bits. s2 is a copy of s1 taken before either call, so the two sets of flags stay
      // independent.
      floatx80 rounded = roundAndPackFloatx80(precision, 0, 0x3FFF, 0xAAAAAAAAAAAAAAAAULL,
                                              0xAAAAAAAAAAAA8000ULL, s2);
      EXPECT_EQ(product.fraction, rounded.fraction) << precision << " " << mode;
      EXPECT_EQ(product.exp, rounded.exp) << precision << " " << mode;
      EXPECT_EQ(s1.exception_flags, s2.exception_flags) << precision << " " << mode;
    }
  }
  float_status_t s = status();
  floatx80 r = floatx80_mul(x80(0x3FFF, 0x4000000000000000ULL), b, s);
  EXPECT_EQ(r.exp, floatx80_default_nan.exp);
  EXPECT_EQ(s.exception_flags, IE);
  s = status();
  // Zero times infinity is invalid; just the flag is checked.
  floatx80_mul(x80(0, 0), q(0x7FFF000000000000ULL, 0), s);
  EXPECT_EQ(s.exception_flags, IE);
  s = status(float_round_up, float_all_exceptions_mask, 1, 0, 32);
  r = float128_to_floatx80(q(0x3FFF000000000000ULL, 0x0001000000000000ULL), s);  // 1 + 2^-64
  // The conversion ignores the precision of 32 in the status: 2^-64 is half of the last extended
  // bit and rounds up into bit 0. Rounding at 24 bits would have given 0x8000010000000000.
  EXPECT_EQ(r.fraction, 0x8000000000000001ULL);
  EXPECT_EQ(s.exception_flags, PE | RU);
}

}  // namespace
