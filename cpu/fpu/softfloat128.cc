#include "cpu/fpu/softfloat128.h"

#include "cpu/fpu/softfloat_specialize.h"
#include "cpu/fpu/softfloat_wide.h"
#include "cpu/fpu/softfloatx80.h"

namespace {

constexpr u64 hidden_bit = 0x0001000000000000ULL;  // bit 48 of hi

float128 infinity128(int sign) {
  return packFloat128(sign, 0x7FFF, 0, 0);
}

float128 invalid128(float_status_t &status) {
  float_raise(status, float_flag_invalid);
  return float128_default_nan;
}

}  // namespace

// ----- Rounding and packing ----------------------------------------------------------------------

float128 roundAndPackFloat128(int zSign, s32 zExp, u64 zSig0, u64 zSig1, u64 zSig2,
                              float_status_t &status) {
  bool increment = (s64)zSig2 < 0;
  if (0x7FFD <= (u32)zExp) {
    if (0x7FFD < zExp ||
        (zExp == 0x7FFD && eq128(0x0001FFFFFFFFFFFFULL, ~(u64)0, zSig0, zSig1) && increment)) {
      float_raise(status, float_flag_overflow | float_flag_inexact);
      return infinity128(zSign);
    }
    if (zExp < 0) {
      bool isTiny = zExp < -1 || !increment || lt128(zSig0, zSig1, 0x0001FFFFFFFFFFFFULL, ~(u64)0);
      shift128ExtraRightJamming(zSig0, zSig1, zSig2, -zExp, zSig0, zSig1, zSig2);
      zExp = 0;
      if (isTiny && zSig2) float_raise(status, float_flag_underflow);
      increment = (s64)zSig2 < 0;
    }
  }
  if (zSig2) float_raise(status, float_flag_inexact);
  if (increment) {
    add128(zSig0, zSig1, 0, 1, zSig0, zSig1);
    if ((u64)(zSig2 << 1) == 0) zSig1 &= ~(u64)1;
  } else if ((zSig0 | zSig1) == 0) {
    zExp = 0;
  }
  return packFloat128(zSign, zExp, zSig0, zSig1);
}

float128 normalizeRoundAndPackFloat128(int zSign, s32 zExp, u64 zSig0, u64 zSig1,
                                       float_status_t &status) {
  if (zSig0 == 0) {
    if (zSig1 == 0) return packFloat128(zSign, 0, 0, 0);
    zSig0 = zSig1;
    zSig1 = 0;
    zExp -= 64;
  }
  int shift = countLeadingZeros64(zSig0) - 15;
  u64 zSig2 = 0;
  if (shift >= 0) {
    shortShift128Left(zSig0, zSig1, shift, zSig0, zSig1);
  } else {
    shift128ExtraRightJamming(zSig0, zSig1, 0, -shift, zSig0, zSig1, zSig2);
  }
  return roundAndPackFloat128(zSign, zExp - shift, zSig0, zSig1, zSig2, status);
}

void normalizeFloat128Subnormal(u64 aSig0, u64 aSig1, s32 &zExp, u64 &zSig0, u64 &zSig1) {
  if (aSig0 == 0) {
    int shift = countLeadingZeros64(aSig1) - 15;
    if (shift < 0) {
      zSig0 = aSig1 >> (-shift);
      zSig1 = aSig1 << (shift & 63);
    } else {
      zSig0 = aSig1 << shift;
      zSig1 = 0;
    }
    zExp = -shift - 63;
    return;
  }
  int shift = countLeadingZeros64(aSig0) - 15;
  shortShift128Left(aSig0, aSig1, shift, zSig0, zSig1);
  zExp = 1 - shift;
}

// ----- Arithmetic --------------------------------------------------------------------------------

namespace {

float128 addFloat128Sigs(float128 a, float128 b, int zSign, float_status_t &status) {
  u64 aSig0 = extractFloat128Frac0(a), aSig1 = extractFloat128Frac1(a);
  u64 bSig0 = extractFloat128Frac0(b), bSig1 = extractFloat128Frac1(b);
  s32 aExp = extractFloat128Exp(a), bExp = extractFloat128Exp(b);
  s32 expDiff = aExp - bExp, zExp;
  u64 zSig0, zSig1, zSig2 = 0;
  if (expDiff > 0) {
    if (aExp == 0x7FFF) {
      if (aSig0 | aSig1) return propagateFloat128NaN(a, b, status);
      return a;
    }
    if (bExp == 0) {
      --expDiff;
    } else {
      bSig0 |= hidden_bit;
    }
    shift128ExtraRightJamming(bSig0, bSig1, 0, expDiff, bSig0, bSig1, zSig2);
    aSig0 |= hidden_bit;
    zExp = aExp;
  } else if (expDiff < 0) {
    if (bExp == 0x7FFF) {
      if (bSig0 | bSig1) return propagateFloat128NaN(a, b, status);
      return infinity128(zSign);
    }
    if (aExp == 0) {
      ++expDiff;
    } else {
      aSig0 |= hidden_bit;
    }
    shift128ExtraRightJamming(aSig0, aSig1, 0, -expDiff, aSig0, aSig1, zSig2);
    bSig0 |= hidden_bit;
    zExp = bExp;
  } else {
    if (aExp == 0x7FFF) {
      if (aSig0 | aSig1 | bSig0 | bSig1) return propagateFloat128NaN(a, b, status);
      return a;
    }
    add128(aSig0, aSig1, bSig0, bSig1, zSig0, zSig1);
    if (aExp == 0) return packFloat128(zSign, 0, zSig0, zSig1);
    zSig0 |= 0x0002000000000000ULL;
    shift128ExtraRightJamming(zSig0, zSig1, 0, 1, zSig0, zSig1, zSig2);
    return roundAndPackFloat128(zSign, aExp, zSig0, zSig1, zSig2, status);
  }
  add128(aSig0, aSig1, bSig0, bSig1, zSig0, zSig1);
  --zExp;
  if (zSig0 >= 0x0002000000000000ULL) {
    ++zExp;
    shift128ExtraRightJamming(zSig0, zSig1, zSig2, 1, zSig0, zSig1, zSig2);
  }
  return roundAndPackFloat128(zSign, zExp, zSig0, zSig1, zSig2, status);
}

float128 subFloat128Sigs(float128 a, float128 b, int zSign, float_status_t &status) {
  u64 aSig0 = extractFloat128Frac0(a), aSig1 = extractFloat128Frac1(a);
  u64 bSig0 = extractFloat128Frac0(b), bSig1 = extractFloat128Frac1(b);
  s32 aExp = extractFloat128Exp(a), bExp = extractFloat128Exp(b);
  s32 expDiff = aExp - bExp, zExp;
  shortShift128Left(aSig0, aSig1, 14, aSig0, aSig1);
  shortShift128Left(bSig0, bSig1, 14, bSig0, bSig1);
  constexpr u64 shifted_hidden = 0x4000000000000000ULL;
  u64 zSig0, zSig1;
  if (expDiff == 0) {
    if (aExp == 0x7FFF) {
      if (aSig0 | aSig1 | bSig0 | bSig1) return propagateFloat128NaN(a, b, status);
      return invalid128(status);
    }
    if (aExp == 0) aExp = bExp = 1;
    if (eq128(aSig0, aSig1, bSig0, bSig1)) return packFloat128(0, 0, 0, 0);
    if (lt128(bSig0, bSig1, aSig0, aSig1)) {
      sub128(aSig0, aSig1, bSig0, bSig1, zSig0, zSig1);
      zExp = aExp;
    } else {
      sub128(bSig0, bSig1, aSig0, aSig1, zSig0, zSig1);
      zExp = bExp;
      zSign ^= 1;
    }
  } else if (expDiff < 0) {
    if (bExp == 0x7FFF) {
      if (bSig0 | bSig1) return propagateFloat128NaN(a, b, status);
      return infinity128(zSign ^ 1);
    }
    if (aExp == 0) {
      ++expDiff;
    } else {
      aSig0 |= shifted_hidden;
    }
    shift128RightJamming(aSig0, aSig1, -expDiff, aSig0, aSig1);
    bSig0 |= shifted_hidden;
    sub128(bSig0, bSig1, aSig0, aSig1, zSig0, zSig1);
    zExp = bExp;
    zSign ^= 1;
  } else {
    if (aExp == 0x7FFF) {
      if (aSig0 | aSig1) return propagateFloat128NaN(a, b, status);
      return a;
    }
    if (bExp == 0) {
      --expDiff;
    } else {
      bSig0 |= shifted_hidden;
    }
    shift128RightJamming(bSig0, bSig1, expDiff, bSig0, bSig1);
    aSig0 |= shifted_hidden;
    sub128(aSig0, aSig1, bSig0, bSig1, zSig0, zSig1);
    zExp = aExp;
  }
  return normalizeRoundAndPackFloat128(zSign, zExp - 15, zSig0, zSig1, status);
}

}  // namespace

float128 float128_add(float128 a, float128 b, float_status_t &status) {
  int aSign = extractFloat128Sign(a);
  if (aSign == extractFloat128Sign(b)) return addFloat128Sigs(a, b, aSign, status);
  return subFloat128Sigs(a, b, aSign, status);
}

float128 float128_sub(float128 a, float128 b, float_status_t &status) {
  int aSign = extractFloat128Sign(a);
  if (aSign == extractFloat128Sign(b)) return subFloat128Sigs(a, b, aSign, status);
  return addFloat128Sigs(a, b, aSign, status);
}

float128 float128_mul(float128 a, float128 b, float_status_t &status) {
  u64 aSig0 = extractFloat128Frac0(a), aSig1 = extractFloat128Frac1(a);
  u64 bSig0 = extractFloat128Frac0(b), bSig1 = extractFloat128Frac1(b);
  s32 aExp = extractFloat128Exp(a), bExp = extractFloat128Exp(b);
  int zSign = extractFloat128Sign(a) ^ extractFloat128Sign(b);
  if (aExp == 0x7FFF) {
    if ((aSig0 | aSig1) || (bExp == 0x7FFF && (bSig0 | bSig1))) {
      return propagateFloat128NaN(a, b, status);
    }
    if ((bExp | bSig0 | bSig1) == 0) return invalid128(status);
    return infinity128(zSign);
  }
  if (bExp == 0x7FFF) {
    if (bSig0 | bSig1) return propagateFloat128NaN(a, b, status);
    if ((aExp | aSig0 | aSig1) == 0) return invalid128(status);
    return infinity128(zSign);
  }
  if (aExp == 0) {
    if ((aSig0 | aSig1) == 0) return packFloat128(zSign, 0, 0, 0);
    float_raise(status, float_flag_denormal);
    normalizeFloat128Subnormal(aSig0, aSig1, aExp, aSig0, aSig1);
  }
  if (bExp == 0) {
    if ((bSig0 | bSig1) == 0) return packFloat128(zSign, 0, 0, 0);
    float_raise(status, float_flag_denormal);
    normalizeFloat128Subnormal(bSig0, bSig1, bExp, bSig0, bSig1);
  }
  s32 zExp = aExp + bExp - 0x4000;
  aSig0 |= hidden_bit;
  shortShift128Left(bSig0, bSig1, 16, bSig0, bSig1);
  u64 zSig0, zSig1, zSig2, zSig3;
  mul128To256(aSig0, aSig1, bSig0, bSig1, zSig0, zSig1, zSig2, zSig3);
  add128(zSig0, zSig1, aSig0, aSig1, zSig0, zSig1);
  zSig2 |= (zSig3 != 0);
  if (zSig0 >= 0x0002000000000000ULL) {
    shift128ExtraRightJamming(zSig0, zSig1, zSig2, 1, zSig0, zSig1, zSig2);
    ++zExp;
  }
  return roundAndPackFloat128(zSign, zExp, zSig0, zSig1, zSig2, status);
}

float128 float128_div(float128 a, float128 b, float_status_t &status) {
  u64 aSig0 = extractFloat128Frac0(a), aSig1 = extractFloat128Frac1(a);
  u64 bSig0 = extractFloat128Frac0(b), bSig1 = extractFloat128Frac1(b);
  s32 aExp = extractFloat128Exp(a), bExp = extractFloat128Exp(b);
  int zSign = extractFloat128Sign(a) ^ extractFloat128Sign(b);
  if (aExp == 0x7FFF) {
    if (aSig0 | aSig1) return propagateFloat128NaN(a, b, status);
    if (bExp == 0x7FFF) {
      if (bSig0 | bSig1) return propagateFloat128NaN(a, b, status);
      return invalid128(status);
    }
    return infinity128(zSign);
  }
  if (bExp == 0x7FFF) {
    if (bSig0 | bSig1) return propagateFloat128NaN(a, b, status);
    return packFloat128(zSign, 0, 0, 0);
  }
  if (bExp == 0) {
    if ((bSig0 | bSig1) == 0) {
      if ((aExp | aSig0 | aSig1) == 0) return invalid128(status);
      float_raise(status, float_flag_divbyzero);
      return infinity128(zSign);
    }
    float_raise(status, float_flag_denormal);
    normalizeFloat128Subnormal(bSig0, bSig1, bExp, bSig0, bSig1);
  }
  if (aExp == 0) {
    if ((aSig0 | aSig1) == 0) return packFloat128(zSign, 0, 0, 0);
    float_raise(status, float_flag_denormal);
    normalizeFloat128Subnormal(aSig0, aSig1, aExp, aSig0, aSig1);
  }
  s32 zExp = aExp - bExp + 0x3FFD;
  shortShift128Left(aSig0 | hidden_bit, aSig1, 15, aSig0, aSig1);
  shortShift128Left(bSig0 | hidden_bit, bSig1, 15, bSig0, bSig1);
  if (le128(bSig0, bSig1, aSig0, aSig1)) {
    shift128Right(aSig0, aSig1, 1, aSig0, aSig1);
    ++zExp;
  }
  u64 rem0, rem1, rem2, rem3, term0, term1, term2, term3;
  u64 zSig0 = estimateDiv128To64(aSig0, aSig1, bSig0);
  mul128By64To192(bSig0, bSig1, zSig0, term0, term1, term2);
  sub192(aSig0, aSig1, 0, term0, term1, term2, rem0, rem1, rem2);
  while ((s64)rem0 < 0) {
    --zSig0;
    add192(rem0, rem1, rem2, 0, bSig0, bSig1, rem0, rem1, rem2);
  }
  u64 zSig1 = estimateDiv128To64(rem1, rem2, bSig0);
  if ((zSig1 & 0x3FFF) <= 4) {
    mul128By64To192(bSig0, bSig1, zSig1, term1, term2, term3);
    sub192(rem1, rem2, 0, term1, term2, term3, rem1, rem2, rem3);
    while ((s64)rem1 < 0) {
      --zSig1;
      add192(rem1, rem2, rem3, 0, bSig0, bSig1, rem1, rem2, rem3);
    }
    zSig1 |= ((rem1 | rem2 | rem3) != 0);
  }
  u64 zSig2;
  shift128ExtraRightJamming(zSig0, zSig1, 0, 15, zSig0, zSig1, zSig2);
  return roundAndPackFloat128(zSign, zExp, zSig0, zSig1, zSig2, status);
}

float128 int64_to_float128(s64 a) {
  if (a == 0) return packFloat128(0, 0, 0, 0);
  int zSign = a < 0;
  u64 absA = zSign ? 0 - (u64)a : (u64)a;
  int shift = countLeadingZeros64(absA) + 49;
  u64 zSig0, zSig1;
  if (shift >= 64) {
    zSig0 = absA << (shift - 64);
    zSig1 = 0;
  } else {
    shortShift128Left(0, absA, shift, zSig0, zSig1);
  }
  return packFloat128(zSign, 0x406E - shift, zSig0, zSig1);
}

// ----- Extended <-> binary128 --------------------------------------------------------------------

float128 floatx80_to_float128(floatx80 a, float_status_t &status) {
  if (floatx80_is_nan(a)) return floatx80_nan_to_float128(a, status);
  u64 zSig0, zSig1;
  shift128Right(a.fraction << 1, 0, 16, zSig0, zSig1);
  float128 z;
  z.hi = ((u64)a.exp << 48) | zSig0;
  z.lo = zSig1;
  return z;
}

floatx80 float128_to_floatx80(float128 a, float_status_t &status) {
  u64 aSig0 = extractFloat128Frac0(a), aSig1 = extractFloat128Frac1(a);
  s32 aExp = extractFloat128Exp(a);
  int aSign = extractFloat128Sign(a);
  if (aExp == 0x7FFF) {
    if (aSig0 | aSig1) return float128_nan_to_floatx80(a, status);
    return packFloatx80(aSign, 0x7FFF, 0x8000000000000000ULL);
  }
  if (aExp == 0) {
    if ((aSig0 | aSig1) == 0) return packFloatx80(aSign, 0, 0);
    float_raise(status, float_flag_denormal);
    normalizeFloat128Subnormal(aSig0, aSig1, aExp, aSig0, aSig1);
  } else {
    aSig0 |= hidden_bit;
  }
  shortShift128Left(aSig0, aSig1, 15, aSig0, aSig1);
  return roundAndPackFloatx80(80, aSign, aExp, aSig0, aSig1, status);
}

floatx80 floatx80_mul(floatx80 a, float128 b, float_status_t &status) {
  if (floatx80_is_unsupported(a)) {
    float_raise(status, float_flag_invalid);
    return floatx80_default_nan;
  }
  u64 aSig = extractFloatx80Frac(a);
  s32 aExp = extractFloatx80Exp(a);
  u64 bSig0 = extractFloat128Frac0(b), bSig1 = extractFloat128Frac1(b);
  s32 bExp = extractFloat128Exp(b);
  int zSign = extractFloatx80Sign(a) ^ extractFloat128Sign(b);
  bool bIsNaN = bExp == 0x7FFF && (bSig0 | bSig1);
  if (floatx80_is_nan(a) || bIsNaN) {
    // b takes part as the extended quiet NaN it converts to; a non-NaN b never wins the rule.
    floatx80 bx = bIsNaN ? float128_nan_to_floatx80(b, status) : packFloatx80(0, 0, 0);
    return propagateFloatx80NaN(a, bx, status);
  }
  floatx80 infinity = packFloatx80(zSign, 0x7FFF, 0x8000000000000000ULL);
  if (aExp == 0x7FFF) {
    if (bExp == 0x7FFF) return infinity;
    if (bExp == 0) {
      if ((bSig0 | bSig1) == 0) {
        float_raise(status, float_flag_invalid);
        return floatx80_default_nan;
      }
      float_raise(status, float_flag_denormal);
    }
    return infinity;
  }
  if (bExp == 0x7FFF) {
    if (aExp == 0) {
      if (aSig == 0) {
        float_raise(status, float_flag_invalid);
        return floatx80_default_nan;
      }
      float_raise(status, float_flag_denormal);
    }
    return infinity;
  }
  if (aExp == 0) {
    if (aSig == 0) {
      if (bExp == 0 && (bSig0 | bSig1)) float_raise(status, float_flag_denormal);
      return packFloatx80(zSign, 0, 0);
    }
    float_raise(status, float_flag_denormal);
    normalizeFloatx80Subnormal(aSig, aExp, aSig);
  }
  if (bExp == 0) {
    if ((bSig0 | bSig1) == 0) return packFloatx80(zSign, 0, 0);
    float_raise(status, float_flag_denormal);
    normalizeFloat128Subnormal(bSig0, bSig1, bExp, bSig0, bSig1);
  } else {
    bSig0 |= hidden_bit;
  }
  shortShift128Left(bSig0, bSig1, 15, bSig0, bSig1);
  u64 zSig0, zSig1, dropped;
  mul128By64To192(bSig0, bSig1, aSig, zSig0, zSig1, dropped);
  s32 zExp = aExp + bExp - 0x3FFE;
  if ((s64)zSig0 >= 0) {
    shortShift128Left(zSig0, zSig1, 1, zSig0, zSig1);
    --zExp;
  }
  return roundAndPackFloatx80(status.rounding_precision, zSign, zExp, zSig0, zSig1, status);
}
