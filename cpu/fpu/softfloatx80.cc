/*
 * Carries out extended-precision arithmetic, rounding to integer, scaling, exponent extraction and
 * comparison with integer operations. The arithmetic functions deal with unsupported encodings,
 * NaNs, infinities, zeros and denormals first, so their main paths see only significands with bit
 * 63 set. They then hand a sign, a biased exponent that may be out of range and a significand
 * zSig0:zSig1 to roundAndPackFloatx80, where the lowest bits may be sticky. Differences, which can
 * have leading zeros, pass through normalizeRoundAndPackFloatx80 on the way. The caller's status
 * record supplies the rounding mode, precision and exception masks and collects the flags.
 */
#include "cpu/fpu/softfloatx80.h"

#include "cpu/fpu/softfloat_specialize.h"
#include "cpu/fpu/softfloat_wide.h"

namespace {

// The leading 1 is stored explicitly in this format; with a non-zero exponent and this bit clear
// an encoding is unsupported.
constexpr u64 integer_bit = 0x8000000000000000ULL;

floatx80 packed_infinity(int sign) {
  return packFloatx80(sign, 0x7FFF, integer_bit);
}

floatx80 invalid_result(float_status_t &status) {
  float_raise(status, float_flag_invalid);
  return floatx80_default_nan;
}

bool is_zero(s32 exp, u64 sig) {
  return exp == 0 && sig == 0;
}
// Also true for a pseudo-denormal, which has exponent 0 but the integer bit set.
bool is_denormal(s32 exp, u64 sig) {
  return exp == 0 && sig != 0;
}

// Raises DE and normalises a denormal or pseudo-denormal operand in place.
void take_denormal(s32 &exp, u64 &sig, float_status_t &status) {
  float_raise(status, float_flag_denormal);
  // Passing sig as both input and output works because the input is taken by value.
  normalizeFloatx80Subnormal(sig, exp, sig);
}

// True when a directed mode increases the magnitude for this sign; false for nearest-even and
// round to zero.
bool rounds_away(int mode, int sign) {
  return sign ? mode == float_round_down : mode == float_round_up;
}

}  // namespace

// ----- Rounding and packing ----------------------------------------------------------------------

void normalizeFloatx80Subnormal(u64 aSig, s32 &zExp, u64 &zSig) {
  // aSig must be non-zero. Exponent field 0 has the same scale as 1, hence 1 - shift: aSig = 1
  // gives shift 63 and exponent -62, while a pseudo-denormal gives shift 0 and exponent 1.
  int shift = countLeadingZeros64(aSig);
  zSig = aSig << shift;
  zExp = 1 - shift;
}

// Rounds zSig0:zSig1, with its leading 1 in bit 63 of zSig0, to 24, 53 or 64 bits and packs it; a
// precision other than 32 or 64 is treated as 80. The exponent may be zero, negative or too large,
// and is settled here as a denormal, zero, largest finite value or infinity. Exceptions are only
// flagged: roundAndPackFloatx80 adds the unmasked response.
floatx80 SoftFloatRoundAndPackFloatx80(int roundingPrecision, int zSign, s32 zExp, u64 zSig0,
                                       u64 zSig1, float_status_t &status) {
  int mode = status.rounding_mode;
  bool nearest = mode == float_round_nearest_even;
  u64 roundIncrement, roundMask;
  if (roundingPrecision == 64) {
    // Keeping 53 of 64 bits drops 11, so the mask is 0x7FF and the increment, half a unit, is
    // 0x400. Precision 32 likewise drops 40 bits.
    roundIncrement = 0x400;
    roundMask = 0x7FF;
  } else if (roundingPrecision == 32) {
    roundIncrement = 0x8000000000ULL;
    roundMask = 0xFFFFFFFFFFULL;
  } else {
    goto precision80;
  }
  {
    // The low word matters only as a sticky bit, which keeps a value just above a tie from looking
    // like one.
    zSig0 |= (zSig1 != 0);
    if (!nearest) roundIncrement = rounds_away(mode, zSign) ? roundMask : 0;
    u64 roundBits = zSig0 & roundMask;
    // One unsigned compare catches both ends: zExp of 0 or less wraps to a huge number, and 0x7FFE
    // or more reaches the limit directly.
    if (0x7FFD <= (u32)(zExp - 1)) {
      if (0x7FFE < zExp || (zExp == 0x7FFE && zSig0 + roundIncrement < zSig0)) goto overflow;
      if (zExp <= 0) {
        // Tininess is judged after rounding as if the exponent were unbounded: with zExp 0, a
        // significand that carries out of 64 bits reaches the smallest normal number and is not
        // tiny.
        bool isTiny = zExp < 0 || zSig0 + roundIncrement >= zSig0;
        zSig0 = shift64RightJamming(zSig0, 1 - zExp);
        roundBits = zSig0 & roundMask;
        // A masked underflow needs a tiny and inexact result; an unmasked one is raised for an
        // exact non-zero tiny result as well.
        if (isTiny && (roundBits || (zSig0 && !(status.exception_masks & float_flag_underflow)))) {
          float_raise(status, float_flag_underflow);
        }
        if (roundBits) float_raise(status, float_flag_inexact);
        u64 before = zSig0;
        zSig0 += roundIncrement;
        // After a right shift of at least one, bit 63 can only be set by the rounding carry, which
        // makes the result the smallest normal number, exponent 1.
        zExp = (zSig0 & integer_bit) ? 1 : 0;
        u64 mask = roundMask;
        // On an exact tie the last kept bit is cleared too, giving the even neighbour. With mask
        // 0x7FF, round bits of 0x400 widen it to 0xFFF.
        if (nearest && (roundBits << 1) == roundMask + 1) mask |= roundMask + 1;
        zSig0 &= ~mask;
        if (zSig0 > before) float_raise(status, float_flags_inexact_rounded_up);
        return packFloatx80(zSign, zExp, zSig0);
      }
    }
    if (roundBits) float_raise(status, float_flag_inexact);
    u64 before = zSig0;
    zSig0 += roundIncrement;
    // A wrapped sum means the significand reached 2^64, so it becomes 2^63 with the exponent one
    // higher. Halving before puts it on the same scale for the rounded-up test.
    if (zSig0 < roundIncrement) {
      ++zExp;
      zSig0 = integer_bit;
      before >>= 1;
    }
    u64 mask = roundMask;
    if (nearest && (roundBits << 1) == roundMask + 1) mask |= roundMask + 1;
    zSig0 &= ~mask;
    if (zSig0 > before) float_raise(status, float_flags_inexact_rounded_up);
    if (zSig0 == 0) zExp = 0;
    return packFloatx80(zSign, zExp, zSig0);
  }
precision80 : {
  // zSig1 is the fraction below the last kept bit: its top bit set means half or more, and exactly
  // 2^63 is a tie.
  bool increment = nearest ? (s64)zSig1 < 0 : (rounds_away(mode, zSign) && zSig1 != 0);
  if (0x7FFD <= (u32)(zExp - 1)) {
    if (0x7FFE < zExp || (zExp == 0x7FFE && zSig0 == ~(u64)0 && increment)) {
      // Makes ~roundMask all ones, the largest significand at full precision.
      roundMask = 0;
      goto overflow;
    }
    if (zExp <= 0) {
      // Same rule as at the lower precisions: only zExp 0 with an all-ones significand that rounds
      // up escapes being tiny.
      bool isTiny = zExp < 0 || !increment || zSig0 < ~(u64)0;
      shift64ExtraRightJamming(zSig0, zSig1, 1 - zExp, zSig0, zSig1);
      zExp = 0;
      if (isTiny && (zSig1 || (zSig0 && !(status.exception_masks & float_flag_underflow)))) {
        float_raise(status, float_flag_underflow);
      }
      if (zSig1) float_raise(status, float_flag_inexact);
      // Decided again because the shift has moved new bits into zSig1.
      increment = nearest ? (s64)zSig1 < 0 : (rounds_away(mode, zSign) && zSig1 != 0);
      if (increment) {
        u64 before = zSig0;
        ++zSig0;
        // On a tie the increment may have made the last bit odd; clearing it returns to the even
        // value, so the result then does not count as rounded up.
        if (nearest && (u64)(zSig1 << 1) == 0) zSig0 &= ~(u64)1;
        if (zSig0 > before) float_raise(status, float_flags_inexact_rounded_up);
        zExp = (zSig0 & integer_bit) ? 1 : 0;
      }
      return packFloatx80(zSign, zExp, zSig0);
    }
  }
  if (zSig1) float_raise(status, float_flag_inexact);
  if (increment) {
    u64 before = zSig0;
    ++zSig0;
    if (zSig0 == 0) {
      ++zExp;
      zSig0 = integer_bit;
      float_raise(status, float_flags_inexact_rounded_up);
    } else {
      if (nearest && (u64)(zSig1 << 1) == 0) zSig0 &= ~(u64)1;
      if (zSig0 > before) float_raise(status, float_flags_inexact_rounded_up);
    }
  } else if (zSig0 == 0) {
    zExp = 0;
  }
  return packFloatx80(zSign, zExp, zSig0);
}
overflow:
  float_raise(status, float_flag_overflow | float_flag_inexact);
  // Round to zero, and a directed mode pointing towards zero for this sign, stop at the largest
  // finite value of the chosen precision; the others give infinity and count as rounded up.
  if (mode == float_round_to_zero || (!nearest && !rounds_away(mode, zSign))) {
    return packFloatx80(zSign, 0x7FFE, ~roundMask);
  }
  float_raise(status, float_flag_rounded_up);
  return packed_infinity(zSign);
}

// Adds the unmasked responses. If underflow or overflow is flagged and not masked, the status is
// restored and the value rounded again with the exponent moved by 0x6000 into range, so the
// inexact and rounded-up flags describe the delivered result rather than the discarded one.
floatx80 roundAndPackFloatx80(int roundingPrecision, int zSign, s32 zExp, u64 zSig0, u64 zSig1,
                              float_status_t &status) {
  float_status_t saved = status;
  floatx80 result =
      SoftFloatRoundAndPackFloatx80(roundingPrecision, zSign, zExp, zSig0, zSig1, status);
  int unmasked = status.exception_flags & ~status.exception_masks;
  if (unmasked & float_flag_underflow) {
    status = saved;
    float_raise(status, float_flag_underflow);
    return SoftFloatRoundAndPackFloatx80(roundingPrecision, zSign, zExp + 0x6000, zSig0, zSig1,
                                         status);
  }
  if (unmasked & float_flag_overflow) {
    status = saved;
    float_raise(status, float_flag_overflow);
    return SoftFloatRoundAndPackFloatx80(roundingPrecision, zSign, zExp - 0x6000, zSig0, zSig1,
                                         status);
  }
  return result;
}

floatx80 normalizeRoundAndPackFloatx80(int roundingPrecision, int zSign, s32 zExp, u64 zSig0,
                                       u64 zSig1, float_status_t &status) {
  // The shift below covers at most 63 places, so an empty high word is first replaced by the low
  // one. For 1 - (1 - 2^-64) the difference is 0:2^63 at exponent 0x3FFF, which becomes 2^63 at
  // 0x3FBF, that is 2^-64.
  if (zSig0 == 0) {
    if (zSig1 == 0) return packFloatx80(zSign, 0, 0);
    zSig0 = zSig1;
    zSig1 = 0;
    zExp -= 64;
  }
  int shift = countLeadingZeros64(zSig0);
  shortShift128Left(zSig0, zSig1, shift, zSig0, zSig1);
  return roundAndPackFloatx80(roundingPrecision, zSign, zExp - shift, zSig0, zSig1, status);
}

// ----- Arithmetic --------------------------------------------------------------------------------

namespace {

// Adds magnitudes; zSign is the sign of the result. floatx80_sub also comes here when the signs
// differ, so b's own sign may be the opposite of zSign.
floatx80 addFloatx80Sigs(floatx80 a, floatx80 b, int zSign, float_status_t &status) {
  u64 aSig = extractFloatx80Frac(a), bSig = extractFloatx80Frac(b);
  s32 aExp = extractFloatx80Exp(a), bExp = extractFloatx80Exp(b);
  int precision = status.rounding_precision;
  if (floatx80_is_nan(a) || floatx80_is_nan(b)) return propagateFloatx80NaN(a, b, status);
  if (aExp == 0x7FFF) {
    if (is_denormal(bExp, bSig)) float_raise(status, float_flag_denormal);
    return a;
  }
  if (bExp == 0x7FFF) {
    if (is_denormal(aExp, aSig)) float_raise(status, float_flag_denormal);
    // Built from zSign rather than returned as b, whose sign is wrong when the caller is
    // subtracting.
    return packed_infinity(zSign);
  }
  if (aExp == 0) {
    if (aSig == 0) {
      if (bSig && bExp == 0) take_denormal(bExp, bSig, status);
      // Adding zero still rounds the other operand to the current precision. Two zeros also end
      // here and give a zero with zSign.
      return roundAndPackFloatx80(precision, zSign, bExp, bSig, 0, status);
    }
    take_denormal(aExp, aSig, status);
  }
  if (bExp == 0) {
    if (bSig == 0) return roundAndPackFloatx80(precision, zSign, aExp, aSig, 0, status);
    take_denormal(bExp, bSig, status);
  }
  s32 expDiff = aExp - bExp;
  s32 zExp = aExp;
  u64 zSig0, zSig1 = 0;
  if (expDiff > 0) {
    // The smaller operand is shifted down to the larger exponent, and what falls off is kept in
    // zSig1 for rounding.
    shift64ExtraRightJamming(bSig, 0, expDiff, bSig, zSig1);
  } else if (expDiff < 0) {
    shift64ExtraRightJamming(aSig, 0, -expDiff, aSig, zSig1);
    zExp = bExp;
  }
  zSig0 = aSig + bSig;
  // With equal exponents both integer bits are set, so the sum always carries; otherwise a wrapped
  // sum shows it. For 1 + 1 the sum wraps to 0, the restored integer bit gives 2^63 and the
  // exponent goes from 0x3FFF to 0x4000.
  if (expDiff == 0 || zSig0 < aSig) {
    shift64ExtraRightJamming(zSig0, zSig1, 1, zSig0, zSig1);
    zSig0 |= integer_bit;
    ++zExp;
  }
  return roundAndPackFloatx80(precision, zSign, zExp, zSig0, zSig1, status);
}

// Subtracts b's magnitude from a's; zSign is the sign if a is larger, and it flips when b is.
// Infinity minus infinity is invalid.
floatx80 subFloatx80Sigs(floatx80 a, floatx80 b, int zSign, float_status_t &status) {
  u64 aSig = extractFloatx80Frac(a), bSig = extractFloatx80Frac(b);
  s32 aExp = extractFloatx80Exp(a), bExp = extractFloatx80Exp(b);
  int precision = status.rounding_precision;
  if (floatx80_is_nan(a) || floatx80_is_nan(b)) return propagateFloatx80NaN(a, b, status);
  if (aExp == 0x7FFF) {
    if (bExp == 0x7FFF) return invalid_result(status);
    if (is_denormal(bExp, bSig)) float_raise(status, float_flag_denormal);
    return a;
  }
  if (bExp == 0x7FFF) {
    if (is_denormal(aExp, aSig)) float_raise(status, float_flag_denormal);
    return packed_infinity(zSign ^ 1);
  }
  if (aExp == 0) {
    if (aSig == 0) {
      if (bExp == 0) {
        // An exact zero difference is +0, except -0 when rounding down.
        if (bSig == 0) return packFloatx80(status.rounding_mode == float_round_down, 0, 0);
        take_denormal(bExp, bSig, status);
      }
      return roundAndPackFloatx80(precision, zSign ^ 1, bExp, bSig, 0, status);
    }
    take_denormal(aExp, aSig, status);
  }
  if (bExp == 0) {
    if (bSig == 0) return roundAndPackFloatx80(precision, zSign, aExp, aSig, 0, status);
    take_denormal(bExp, bSig, status);
  }
  s32 expDiff = aExp - bExp;
  u64 zSig0, zSig1;
  s32 zExp;
  if (expDiff > 0) {
    u64 b0, b1;
    // The sticky bit stays inside the 128-bit value, so a far smaller operand still causes a
    // borrow and the result rounds as inexact.
    shift128RightJamming(bSig, 0, expDiff, b0, b1);
    sub128(aSig, 0, b0, b1, zSig0, zSig1);
    zExp = aExp;
  } else if (expDiff < 0) {
    u64 a0, a1;
    shift128RightJamming(aSig, 0, -expDiff, a0, a1);
    sub128(bSig, 0, a0, a1, zSig0, zSig1);
    zExp = bExp;
    zSign ^= 1;
  } else {
    if (aSig == bSig) return packFloatx80(status.rounding_mode == float_round_down, 0, 0);
    zSig1 = 0;
    zExp = aExp;
    if (aSig > bSig) {
      zSig0 = aSig - bSig;
    } else {
      zSig0 = bSig - aSig;
      zSign ^= 1;
    }
  }
  return normalizeRoundAndPackFloatx80(precision, zSign, zExp, zSig0, zSig1, status);
}

}  // namespace

floatx80 floatx80_add(floatx80 a, floatx80 b, float_status_t &status) {
  if (floatx80_is_unsupported(a) || floatx80_is_unsupported(b)) return invalid_result(status);
  int aSign = extractFloatx80Sign(a);
  // b is passed unnegated and only the choice of routine expresses the operation, so a NaN operand
  // keeps its sign.
  if (aSign == extractFloatx80Sign(b)) return addFloatx80Sigs(a, b, aSign, status);
  return subFloatx80Sigs(a, b, aSign, status);
}

floatx80 floatx80_sub(floatx80 a, floatx80 b, float_status_t &status) {
  if (floatx80_is_unsupported(a) || floatx80_is_unsupported(b)) return invalid_result(status);
  int aSign = extractFloatx80Sign(a);
  if (aSign == extractFloatx80Sign(b)) return subFloatx80Sigs(a, b, aSign, status);
  return addFloatx80Sigs(a, b, aSign, status);
}

floatx80 floatx80_mul(floatx80 a, floatx80 b, float_status_t &status) {
  if (floatx80_is_unsupported(a) || floatx80_is_unsupported(b)) return invalid_result(status);
  u64 aSig = extractFloatx80Frac(a), bSig = extractFloatx80Frac(b);
  s32 aExp = extractFloatx80Exp(a), bExp = extractFloatx80Exp(b);
  int zSign = extractFloatx80Sign(a) ^ extractFloatx80Sign(b);
  if (floatx80_is_nan(a) || floatx80_is_nan(b)) return propagateFloatx80NaN(a, b, status);
  if (aExp == 0x7FFF) {
    if (is_zero(bExp, bSig)) return invalid_result(status);
    if (is_denormal(bExp, bSig)) float_raise(status, float_flag_denormal);
    return packed_infinity(zSign);
  }
  if (bExp == 0x7FFF) {
    if (is_zero(aExp, aSig)) return invalid_result(status);
    if (is_denormal(aExp, aSig)) float_raise(status, float_flag_denormal);
    return packed_infinity(zSign);
  }
  if (aExp == 0) {
    if (aSig == 0) {
      if (is_denormal(bExp, bSig)) float_raise(status, float_flag_denormal);
      return packFloatx80(zSign, 0, 0);
    }
    take_denormal(aExp, aSig, status);
  }
  if (bExp == 0) {
    if (bSig == 0) return packFloatx80(zSign, 0, 0);
    take_denormal(bExp, bSig, status);
  }
  // The exponent assumes a product with bit 127 set. Two significands of at least 2^63 give at
  // least 2^126, so one left shift is enough: 1 * 1 starts at 0x4000 with 2^126 and ends at 0x3FFF
  // with 2^63.
  s32 zExp = aExp + bExp - 0x3FFE;
  u64 zSig0, zSig1;
  mul64To128(aSig, bSig, zSig0, zSig1);
  if ((s64)zSig0 >= 0) {
    shortShift128Left(zSig0, zSig1, 1, zSig0, zSig1);
    --zExp;
  }
  return roundAndPackFloatx80(status.rounding_precision, zSign, zExp, zSig0, zSig1, status);
}

floatx80 floatx80_div(floatx80 a, floatx80 b, float_status_t &status) {
  if (floatx80_is_unsupported(a) || floatx80_is_unsupported(b)) return invalid_result(status);
  u64 aSig = extractFloatx80Frac(a), bSig = extractFloatx80Frac(b);
  s32 aExp = extractFloatx80Exp(a), bExp = extractFloatx80Exp(b);
  int zSign = extractFloatx80Sign(a) ^ extractFloatx80Sign(b);
  if (floatx80_is_nan(a) || floatx80_is_nan(b)) return propagateFloatx80NaN(a, b, status);
  if (aExp == 0x7FFF) {
    if (bExp == 0x7FFF) return invalid_result(status);
    if (is_denormal(bExp, bSig)) float_raise(status, float_flag_denormal);
    return packed_infinity(zSign);
  }
  if (bExp == 0x7FFF) {
    if (is_denormal(aExp, aSig)) float_raise(status, float_flag_denormal);
    return packFloatx80(zSign, 0, 0);
  }
  // The divisor is examined first, so a denormal divided by zero raises divide-by-zero without the
  // denormal flag, while zero divided by a denormal does raise it.
  if (bExp == 0) {
    if (bSig == 0) {
      if (is_zero(aExp, aSig)) return invalid_result(status);
      float_raise(status, float_flag_divbyzero);
      return packed_infinity(zSign);
    }
    take_denormal(bExp, bSig, status);
  }
  if (aExp == 0) {
    if (aSig == 0) return packFloatx80(zSign, 0, 0);
    take_denormal(aExp, aSig, status);
  }
  s32 zExp = aExp - bExp + 0x3FFE;
  u64 rem0, rem1 = 0, rem2, term0, term1, term2;
  // Halving a dividend that is not below the divisor keeps the quotient within 64 bits and its
  // leading 1 in bit 63. For 1 / 1 the exponent goes from 0x3FFE to 0x3FFF and the quotient is
  // 2^63.
  if (bSig <= aSig) {
    shift128Right(aSig, 0, 1, aSig, rem1);
    ++zExp;
  }
  u64 zSig0 = estimateDiv128To64(aSig, rem1, bSig);
  mul64To128(bSig, zSig0, term0, term1);
  sub128(aSig, rem1, term0, term1, rem0, rem1);
  // The correction only counts down, so the estimate must never be below the true quotient digit.
  // Each step gives one divisor back to the remainder.
  while ((s64)rem0 < 0) {
    --zSig0;
    add128(rem0, rem1, 0, bSig, rem0, rem1);
  }
  u64 zSig1 = estimateDiv128To64(rem1, 0, bSig);
  // An error of a few units in the second digit matters only near 0 or 2^63, where it could hide
  // an exact result or a tie. Only there is the digit corrected and the remainder made sticky.
  if ((u64)(zSig1 << 1) <= 8) {
    mul64To128(bSig, zSig1, term1, term2);
    sub128(rem1, 0, term1, term2, rem1, rem2);
    while ((s64)rem1 < 0) {
      --zSig1;
      add128(rem1, rem2, 0, bSig, rem1, rem2);
    }
    zSig1 |= ((rem1 | rem2) != 0);
  }
  return roundAndPackFloatx80(status.rounding_precision, zSign, zExp, zSig0, zSig1, status);
}

floatx80 floatx80_sqrt(floatx80 a, float_status_t &status) {
  if (floatx80_is_unsupported(a)) return invalid_result(status);
  u64 aSig = extractFloatx80Frac(a);
  s32 aExp = extractFloatx80Exp(a);
  int aSign = extractFloatx80Sign(a);
  if (aExp == 0x7FFF) {
    if ((u64)(aSig << 1)) return propagateFloatx80NaN(a, status);
    if (!aSign) return a;
    return invalid_result(status);
  }
  if (aSign) {
    // The root of -0 is -0; other negative values are invalid, and a negative denormal returns
    // before the denormal flag is raised.
    if (is_zero(aExp, aSig)) return a;
    return invalid_result(status);
  }
  if (aExp == 0) {
    if (aSig == 0) return packFloatx80(0, 0, 0);
    take_denormal(aExp, aSig, status);
  }
  // Halves the unbiased exponent: 4 has 0x4001, which gives 0x4000. The low bit of aExp decides
  // whether the significand is shifted by 2 or 3, and the root then has its leading 1 in bit 62.
  s32 zExp = ((aExp - 0x3FFF) >> 1) + 0x3FFF;
  u64 zSig0 = estimateSqrt32((s16)(aExp & 1), (u32)(aSig >> 32));
  u64 aSig0, aSig1, rem0, rem1, rem2, rem3, term0, term1, term2, term3;
  shift128Right(aSig, 0, 2 + (aExp & 1), aSig0, aSig1);
  zSig0 = estimateDiv128To64(aSig0, aSig1, zSig0 << 32) + (zSig0 << 30);
  u64 doubleZSig0 = zSig0 << 1;
  mul64To128(zSig0, zSig0, term0, term1);
  sub128(aSig0, aSig1, term0, term1, rem0, rem1);
  while ((s64)rem0 < 0) {
    --zSig0;
    doubleZSig0 -= 2;
    // Lowering the root z by one adds 2z + 1, with z the new value, to the remainder, so
    // doubleZSig0 has to be reduced before this addition.
    add128(rem0, rem1, zSig0 >> 63, doubleZSig0 | 1, rem0, rem1);
  }
  u64 zSig1 = estimateDiv128To64(rem1, 0, doubleZSig0);
  // The result is doubled below, so here the rounding bit is bit 62. Only values just above a
  // multiple of 2^62 could be exact or tied and need the full remainder.
  if ((zSig1 & 0x3FFFFFFFFFFFFFFFULL) <= 5) {
    if (zSig1 == 0) zSig1 = 1;
    mul64To128(doubleZSig0, zSig1, term1, term2);
    sub128(rem1, 0, term1, term2, rem1, rem2);
    mul64To128(zSig1, zSig1, term2, term3);
    sub192(rem1, rem2, 0, 0, term2, term3, rem1, rem2, rem3);
    while ((s64)rem1 < 0) {
      --zSig1;
      shortShift128Left(0, zSig1, 1, term2, term3);
      term3 |= 1;
      term2 |= doubleZSig0;
      add192(rem1, rem2, rem3, 0, term2, term3, rem1, rem2, rem3);
    }
    zSig1 |= ((rem1 | rem2 | rem3) != 0);
  }
  // Doubling moves the root's leading 1 to bit 63; the top bit of zSig1 fills the empty lowest bit
  // of doubleZSig0.
  shortShift128Left(0, zSig1, 1, zSig0, zSig1);
  zSig0 |= doubleZSig0;
  return roundAndPackFloatx80(status.rounding_precision, 0, zExp, zSig0, zSig1, status);
}

floatx80 floatx80_round_to_int(floatx80 a, float_status_t &status) {
  if (floatx80_is_unsupported(a)) return invalid_result(status);
  u64 aSig = extractFloatx80Frac(a);
  s32 aExp = extractFloatx80Exp(a);
  int aSign = extractFloatx80Sign(a);
  // From this exponent up the lowest significand bit is worth at least 1, so finite values are
  // already integers; infinities pass through too.
  if (aExp >= 0x403E) {
    if (aExp == 0x7FFF && (u64)(aSig << 1)) return propagateFloatx80NaN(a, status);
    return a;
  }
  int mode = status.rounding_mode;
  if (aExp < 0x3FFF) {
    // Only a true zero passes unchanged: a pseudo-denormal has the non-zero value of a denormal.
    if (aExp == 0 && aSig == 0) return a;
    if (aExp == 0) float_raise(status, float_flag_denormal);
    float_raise(status, float_flag_inexact);
    switch (mode) {
      case float_round_down:
        if (aSign) {
          float_raise(status, float_flag_rounded_up);
          return packFloatx80(1, 0x3FFF, integer_bit);
        }
        return packFloatx80(0, 0, 0);
      case float_round_up:
        if (aSign) return packFloatx80(1, 0, 0);
        float_raise(status, float_flag_rounded_up);
        return packFloatx80(0, 0x3FFF, integer_bit);
      case float_round_nearest_even:
        // Only magnitudes above one half round to 1; exactly 0.5 has no bits below the integer bit
        // and goes to the even value, zero.
        if (aExp == 0x3FFE && (u64)(aSig << 1)) {
          float_raise(status, float_flag_rounded_up);
          return packFloatx80(aSign, 0x3FFF, integer_bit);
        }
        break;
    }
    return packFloatx80(aSign, 0, 0);
  }
  // The bit worth 1. For 2.5, exponent 0x4000, it is bit 62; adding half gives 0xC000000000000000
  // with clear round bits, which marks a tie, and clearing bit 62 leaves 2.
  u64 lastBitMask = (u64)1 << (0x403E - aExp);
  u64 roundBitsMask = lastBitMask - 1;
  u64 increment = mode == float_round_nearest_even ? lastBitMask >> 1
                  : rounds_away(mode, aSign)       ? roundBitsMask
                                                   : 0;
  u64 z = aSig + increment;
  bool carry = z < aSig;
  if (mode == float_round_nearest_even && (z & roundBitsMask) == 0) z &= ~lastBitMask;
  z &= ~roundBitsMask;
  s32 zExp = aExp;
  // The significand passed 2^64, as when 1.5 rounds to 2, so it restarts at the integer bit with
  // the next exponent.
  if (carry) {
    z = integer_bit;
    ++zExp;
  }
  if (z != aSig || carry) {
    float_raise(status, float_flag_inexact);
    if (z > aSig || carry) float_raise(status, float_flag_rounded_up);
  }
  return packFloatx80(aSign, zExp, z);
}

// Multiplies a by 2 to the power of b truncated towards zero. Results are rounded at precision 80
// whatever rounding_precision says, and an unchanged normal a is returned as it is.
floatx80 floatx80_scale(floatx80 a, floatx80 b, float_status_t &status) {
  if (floatx80_is_unsupported(a) || floatx80_is_unsupported(b)) return invalid_result(status);
  u64 aSig = extractFloatx80Frac(a), bSig = extractFloatx80Frac(b);
  s32 aExp = extractFloatx80Exp(a), bExp = extractFloatx80Exp(b);
  int aSign = extractFloatx80Sign(a), bSign = extractFloatx80Sign(b);
  if (aExp == 0x7FFF) {
    if (floatx80_is_nan(a) || floatx80_is_nan(b)) return propagateFloatx80NaN(a, b, status);
    if (bExp == 0x7FFF) {
      if (bSign) return invalid_result(status);
      return a;
    }
    if (is_denormal(bExp, bSig)) float_raise(status, float_flag_denormal);
    return a;
  }
  if (bExp == 0x7FFF) {
    if (floatx80_is_nan(b)) return propagateFloatx80NaN(a, b, status);
    // Zero scaled by +infinity is invalid, and so is infinity scaled by -infinity above; zero
    // scaled by -infinity stays zero.
    if (is_zero(aExp, aSig)) {
      if (!bSign) return invalid_result(status);
      return a;
    }
    if (is_denormal(aExp, aSig)) float_raise(status, float_flag_denormal);
    if (bSign) return packFloatx80(aSign, 0, 0);
    return packed_infinity(aSign);
  }
  if (aExp == 0) {
    if (is_denormal(bExp, bSig)) float_raise(status, float_flag_denormal);
    if (aSig == 0) return a;
    take_denormal(aExp, aSig, status);
    // The scale is zero, but a was normalised, so it has to be packed back as a denormal, which
    // also applies the underflow rules.
    if (bExp < 0x3FFF) return normalizeRoundAndPackFloatx80(80, aSign, aExp, aSig, 0, status);
  }
  if (bExp == 0) {
    if (bSig == 0) return a;
    float_raise(status, float_flag_denormal);
    return a;
  }
  // |b| is at least 2^16, beyond the useful exponent range, so fixed exponents force underflow or
  // overflow. After the 0x6000 adjustment of an unmasked response both are in range again.
  if (bExp > 0x400E) {
    return roundAndPackFloatx80(80, aSign, bSign ? -0x3FFF : 0x7FFF, aSig, 0, status);
  }
  if (bExp < 0x3FFF) return a;
  // Keeps the integer part only: 2.5 gives 2 and -2.5 gives -2. bExp is at most 0x400E here, so
  // the result is below 2^16.
  s32 scale = (s32)(bSig >> (0x403E - bExp));
  if (bSign) scale = -scale;
  return roundAndPackFloatx80(80, aSign, aExp + scale, aSig, 0, status);
}

// Splits a in two: a is replaced by its significand with the exponent of 1, and the unbiased
// exponent is returned as a floatx80. 8 gives a = 1 and returns 3; the smallest denormal gives 1
// and -16445. For a NaN or an unsupported encoding both results are the same NaN.
floatx80 floatx80_extract(floatx80 &a, float_status_t &status) {
  if (floatx80_is_unsupported(a)) {
    a = floatx80_default_nan;
    return invalid_result(status);
  }
  u64 aSig = extractFloatx80Frac(a);
  s32 aExp = extractFloatx80Exp(a);
  int aSign = extractFloatx80Sign(a);
  if (aExp == 0x7FFF) {
    if ((u64)(aSig << 1)) {
      a = propagateFloatx80NaN(a, status);
      return a;
    }
    // For either infinity a is left unchanged and the returned exponent is +infinity.
    return packed_infinity(0);
  }
  if (aExp == 0) {
    if (aSig == 0) {
      float_raise(status, float_flag_divbyzero);
      a = packFloatx80(aSign, 0, 0);
      return packed_infinity(1);
    }
    take_denormal(aExp, aSig, status);
  }
  a = packFloatx80(aSign, 0x3FFF, aSig);
  return int32_to_floatx80(aExp - 0x3FFF);
}

// ----- Classification and comparison -------------------------------------------------------------

float_value_class floatx80_class(floatx80 a) {
  s32 aExp = extractFloatx80Exp(a);
  u64 aSig = extractFloatx80Frac(a);
  // Unsupported encodings are classed as NaN, so comparisons treat them as unordered.
  if (aExp != 0 && !(aSig & integer_bit)) return float_NaN;
  if (aExp == 0x7FFF) {
    if ((u64)(aSig << 1)) return float_NaN;
    return extractFloatx80Sign(a) ? float_negative_inf : float_positive_inf;
  }
  if (aExp) return float_normal;
  return aSig ? float_denormal : float_zero;
}

namespace {

// Compares by class, then sign, then magnitude. NaNs return before denormals are looked at, so an
// unordered result never raises the denormal flag. With quiet set, only signalling NaNs and
// unsupported encodings raise invalid.
int floatx80_compare_with(floatx80 a, floatx80 b, bool quiet, float_status_t &status) {
  float_value_class aClass = floatx80_class(a), bClass = floatx80_class(b);
  if (aClass == float_NaN || bClass == float_NaN) {
    if (!quiet || floatx80_is_unsupported(a) || floatx80_is_unsupported(b) ||
        floatx80_is_signaling_nan(a) || floatx80_is_signaling_nan(b)) {
      float_raise(status, float_flag_invalid);
    }
    return float_relation_unordered;
  }
  if (aClass == float_denormal || bClass == float_denormal) {
    float_raise(status, float_flag_denormal);
  }
  int aSign = extractFloatx80Sign(a), bSign = extractFloatx80Sign(b);
  if (aClass == float_zero) {
    // Zeros compare equal whatever their signs.
    if (bClass == float_zero) return float_relation_equal;
    return bSign ? float_relation_greater : float_relation_less;
  }
  if (bClass == float_zero || aSign != bSign) {
    return aSign ? float_relation_less : float_relation_greater;
  }
  u64 aSig = extractFloatx80Frac(a), bSig = extractFloatx80Frac(b);
  s32 aExp = extractFloatx80Exp(a), bExp = extractFloatx80Exp(b);
  // Normalising gives each value a single form: a pseudo-denormal with significand 2^63 becomes
  // exponent 1 and equals the smallest normal number.
  if (aClass == float_denormal) normalizeFloatx80Subnormal(aSig, aExp, aSig);
  if (bClass == float_denormal) normalizeFloatx80Subnormal(bSig, bExp, bSig);
  if (aExp == bExp && aSig == bSig) return float_relation_equal;
  bool aSmaller = aExp < bExp || (aExp == bExp && aSig < bSig);
  // For two negative values the one with the smaller magnitude is the greater, so the sign inverts
  // the answer.
  return (aSmaller ^ (aSign != 0)) ? float_relation_less : float_relation_greater;
}

}  // namespace

int floatx80_compare(floatx80 a, floatx80 b, float_status_t &status) {
  return floatx80_compare_with(a, b, false, status);
}

int floatx80_compare_quiet(floatx80 a, floatx80 b, float_status_t &status) {
  return floatx80_compare_with(a, b, true, status);
}
