#include "fpu/softfloat.h"

#include "fpu/softfloat_specialize.h"
#include "fpu/softfloat_wide.h"

const s32 countLeadingZerosHigh[256] = {
    8, 7, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

const u16 sqrtEvenAdjustments[16] = {0x0A2D, 0x08AF, 0x075A, 0x0629, 0x051A, 0x0429,
                                     0x0356, 0x029E, 0x0200, 0x0179, 0x0109, 0x00AF,
                                     0x0068, 0x0034, 0x0012, 0x0002};
const u16 sqrtOddAdjustments[16] = {0x0004, 0x0022, 0x005D, 0x00B1, 0x011D, 0x019F, 0x0236, 0x02E0,
                                    0x039C, 0x0468, 0x0545, 0x0631, 0x072B, 0x0832, 0x0946, 0x0A67};

int countLeadingZeros32(u32 a) {
  int count = 0;
  if (a < 0x10000) {
    count += 16;
    a <<= 16;
  }
  if (a < 0x1000000) {
    count += 8;
    a <<= 8;
  }
  return count + countLeadingZerosHigh[a >> 24];
}

int countLeadingZeros64(u64 a) {
  u32 high = (u32)(a >> 32);
  if (high == 0) return 32 + countLeadingZeros32((u32)a);
  return countLeadingZeros32(high);
}

u32 estimateSqrt32(s16 aExp, u32 a) {
  int index = (a >> 27) & 15;
  u32 z;
  if (aExp & 1) {
    z = 0x4000 + (a >> 17) - sqrtOddAdjustments[index];
    z = ((a / z) << 14) + (z << 15);
    a >>= 1;
  } else {
    z = 0x8000 + (a >> 17) - sqrtEvenAdjustments[index];
    z = a / z + z;
    z = (0x20000 <= z) ? 0xFFFF8000 : (z << 15);
    if (z <= a) return (u32)(((s32)a) >> 1);
  }
  return (u32)((((u64)a) << 31) / z) + (z >> 1);
}

u64 estimateDiv128To64(u64 a0, u64 a1, u64 b) {
  if (b <= a0) return ~(u64)0;
  u64 b0 = b >> 32;
  u64 z = ((b0 << 32) <= a0) ? 0xFFFFFFFF00000000ULL : (a0 / b0) << 32;
  u64 term0, term1, rem0, rem1;
  mul64To128(b, z, term0, term1);
  sub128(a0, a1, term0, term1, rem0, rem1);
  u64 b1 = b << 32;
  while ((s64)rem0 < 0) {
    z -= 0x100000000ULL;
    add128(rem0, rem1, b0, b1, rem0, rem1);
  }
  rem0 = (rem0 << 32) | (rem1 >> 32);
  z |= ((b0 << 32) <= rem0) ? 0xFFFFFFFF : rem0 / b0;
  return z;
}

void normalizeFloat32Subnormal(u32 aSig, s16 &zExp, u32 &zSig) {
  int shift = countLeadingZeros32(aSig) - 8;
  zSig = aSig << shift;
  zExp = 1 - shift;
}

void normalizeFloat64Subnormal(u64 aSig, s16 &zExp, u64 &zSig) {
  int shift = countLeadingZeros64(aSig) - 11;
  zSig = aSig << shift;
  zExp = 1 - shift;
}

// ----- Rounding and packing ----------------------------------------------------------------------

namespace {

// Whether the mode rounds away from zero for a result of this sign (down for negative, up for
// positive); round-to-nearest is decided by each caller.
bool rounds_away(int mode, int sign) {
  return sign ? mode == float_round_down : mode == float_round_up;
}

}  // namespace

s32 roundAndPackInt32(int zSign, u64 absZ, float_status_t &status) {
  int mode = status.rounding_mode;
  bool nearest = mode == float_round_nearest_even;
  u64 increment = nearest ? 0x40 : (rounds_away(mode, zSign) ? 0x7F : 0);
  u64 roundBits = absZ & 0x7F;
  u64 z = (absZ + increment) >> 7;
  if (nearest && roundBits == 0x40) z &= ~(u64)1;
  u32 result = zSign ? (u32)(0 - (u32)z) : (u32)z;
  if ((z >> 32) || (result && (int)(result >> 31) != zSign)) {
    float_raise(status, float_flag_invalid);
    return (s32)0x80000000;
  }
  if (roundBits) {
    float_raise(status, float_flag_inexact);
    if ((z << 7) > absZ) float_raise(status, float_flag_rounded_up);
  }
  return (s32)result;
}

s64 roundAndPackInt64(int zSign, u64 absZ0, u64 absZ1, float_status_t &status) {
  int mode = status.rounding_mode;
  bool nearest = mode == float_round_nearest_even;
  bool increment = nearest ? (s64)absZ1 < 0 : (rounds_away(mode, zSign) && absZ1 != 0);
  u64 z = absZ0;
  if (increment) {
    ++z;
    if (z == 0) {
      float_raise(status, float_flag_invalid);
      return (s64)0x8000000000000000ULL;
    }
    if (nearest && (u64)(absZ1 << 1) == 0) z &= ~(u64)1;
  }
  u64 result = zSign ? 0 - z : z;
  if (result && (int)(result >> 63) != zSign) {
    float_raise(status, float_flag_invalid);
    return (s64)0x8000000000000000ULL;
  }
  if (absZ1) {
    float_raise(status, float_flag_inexact);
    if (z > absZ0) float_raise(status, float_flag_rounded_up);
  }
  return (s64)result;
}

float32 roundAndPackFloat32(int zSign, s16 zExp, u32 zSig, float_status_t &status) {
  int mode = status.rounding_mode;
  bool nearest = mode == float_round_nearest_even;
  u32 increment = nearest ? 0x40 : (rounds_away(mode, zSign) ? 0x7F : 0);
  u32 roundBits = zSig & 0x7F;
  if (0xFD <= (u16)zExp) {
    if (0xFD < zExp || (zExp == 0xFD && (s32)(zSig + increment) < 0)) {
      float_raise(status, float_flag_overflow);
      if (roundBits || (status.exception_masks & float_flag_overflow)) {
        float_raise(status, increment ? float_flags_inexact_rounded_up : float_flag_inexact);
      }
      return packFloat32(zSign, 0xFF, 0) - (increment == 0);
    }
    if (zExp < 0) {
      bool isTiny = zExp < -1 || zSig + increment < 0x80000000;
      zSig = shift32RightJamming(zSig, -zExp);
      zExp = 0;
      roundBits = zSig & 0x7F;
      if (isTiny && (roundBits || !(status.exception_masks & float_flag_underflow))) {
        float_raise(status, float_flag_underflow);
        if (status.flush_to_zero) {
          float_raise(status, float_flag_inexact);
          return packFloat32(zSign, 0, 0);
        }
      }
    }
  }
  if (roundBits) float_raise(status, float_flag_inexact);
  u32 zSigRound = (zSig + increment) >> 7;
  if (nearest && roundBits == 0x40) zSigRound &= ~(u32)1;
  if ((zSigRound << 7) > zSig) float_raise(status, float_flags_inexact_rounded_up);
  if (zSigRound == 0) zExp = 0;
  return packFloat32(zSign, zExp, zSigRound);
}

float32 normalizeRoundAndPackFloat32(int zSign, s16 zExp, u32 zSig, float_status_t &status) {
  int shift = countLeadingZeros32(zSig) - 1;
  return roundAndPackFloat32(zSign, zExp - shift, zSig << shift, status);
}

float64 roundAndPackFloat64(int zSign, s16 zExp, u64 zSig, float_status_t &status) {
  int mode = status.rounding_mode;
  bool nearest = mode == float_round_nearest_even;
  u64 increment = nearest ? 0x200 : (rounds_away(mode, zSign) ? 0x3FF : 0);
  u64 roundBits = zSig & 0x3FF;
  if (0x7FD <= (u16)zExp) {
    if (0x7FD < zExp || (zExp == 0x7FD && (s64)(zSig + increment) < 0)) {
      float_raise(status, float_flag_overflow);
      if (roundBits || (status.exception_masks & float_flag_overflow)) {
        float_raise(status, increment ? float_flags_inexact_rounded_up : float_flag_inexact);
      }
      return packFloat64(zSign, 0x7FF, 0) - (increment == 0);
    }
    if (zExp < 0) {
      bool isTiny = zExp < -1 || zSig + increment < 0x8000000000000000ULL;
      zSig = shift64RightJamming(zSig, -zExp);
      zExp = 0;
      roundBits = zSig & 0x3FF;
      if (isTiny && (roundBits || !(status.exception_masks & float_flag_underflow))) {
        float_raise(status, float_flag_underflow);
        if (status.flush_to_zero) {
          float_raise(status, float_flag_inexact);
          return packFloat64(zSign, 0, 0);
        }
      }
    }
  }
  if (roundBits) float_raise(status, float_flag_inexact);
  u64 zSigRound = (zSig + increment) >> 10;
  if (nearest && roundBits == 0x200) zSigRound &= ~(u64)1;
  if ((zSigRound << 10) > zSig) float_raise(status, float_flags_inexact_rounded_up);
  if (zSigRound == 0) zExp = 0;
  return packFloat64(zSign, zExp, zSigRound);
}

float64 normalizeRoundAndPackFloat64(int zSign, s16 zExp, u64 zSig, float_status_t &status) {
  int shift = countLeadingZeros64(zSig) - 1;
  return roundAndPackFloat64(zSign, zExp - shift, zSig << shift, status);
}

// ----- Integer conversions -----------------------------------------------------------------------

float32 int32_to_float32(s32 a, float_status_t &status) {
  if (a == 0) return 0;
  if (a == (s32)0x80000000) return packFloat32(1, 0x9E, 0);
  int zSign = a < 0;
  u32 absA = zSign ? 0 - (u32)a : (u32)a;
  return normalizeRoundAndPackFloat32(zSign, 0x9C, absA, status);
}

float64 int32_to_float64(s32 a) {
  if (a == 0) return 0;
  int zSign = a < 0;
  u64 absA = zSign ? 0 - (u64)(s64)a : (u64)a;
  int shift = countLeadingZeros64(absA) - 11;
  return packFloat64(zSign, 0x432 - shift, absA << shift);
}

float32 int64_to_float32(s64 a, float_status_t &status) {
  if (a == 0) return 0;
  int zSign = a < 0;
  u64 absA = zSign ? 0 - (u64)a : (u64)a;
  int shift = countLeadingZeros64(absA) - 40;
  if (shift >= 0) return packFloat32(zSign, 0x95 - shift, (u32)(absA << shift));
  shift += 7;
  absA = shift < 0 ? shift64RightJamming(absA, -shift) : absA << shift;
  return roundAndPackFloat32(zSign, 0x9C - shift, (u32)absA, status);
}

float64 int64_to_float64(s64 a, float_status_t &status) {
  if (a == 0) return 0;
  if (a == (s64)0x8000000000000000ULL) return packFloat64(1, 0x43E, 0);
  int zSign = a < 0;
  u64 absA = zSign ? 0 - (u64)a : (u64)a;
  return normalizeRoundAndPackFloat64(zSign, 0x43C, absA, status);
}

s32 float32_to_int32(float32 a, float_status_t &status) {
  u32 aSig = extractFloat32Frac(a);
  s16 aExp = extractFloat32Exp(a);
  int aSign = extractFloat32Sign(a);
  if (aExp == 0xFF && aSig) aSign = 0;
  if (aExp) aSig |= 0x00800000;
  int shift = 0xAF - aExp;
  u64 aSig64 = (u64)aSig << 32;
  if (shift > 0) aSig64 = shift64RightJamming(aSig64, shift);
  return roundAndPackInt32(aSign, aSig64, status);
}

s32 float32_to_int32_round_to_zero(float32 a, float_status_t &status) {
  u32 aSig = extractFloat32Frac(a);
  s16 aExp = extractFloat32Exp(a);
  int aSign = extractFloat32Sign(a);
  int shift = aExp - 0x9E;
  if (shift >= 0) {
    if (a != 0xCF000000) float_raise(status, float_flag_invalid);
    return (s32)0x80000000;
  }
  if (aExp <= 0x7E) {
    if (aExp | aSig) float_raise(status, float_flag_inexact);
    return 0;
  }
  aSig = (aSig | 0x00800000) << 8;
  u32 z = aSig >> (-shift);
  if ((u32)(aSig << (shift & 31))) float_raise(status, float_flag_inexact);
  return (s32)(aSign ? 0 - z : z);
}

s64 float32_to_int64(float32 a, float_status_t &status) {
  u32 aSig = extractFloat32Frac(a);
  s16 aExp = extractFloat32Exp(a);
  int aSign = extractFloat32Sign(a);
  if (aExp > 0xBE) {
    float_raise(status, float_flag_invalid);
    return (s64)0x8000000000000000ULL;
  }
  if (aExp) aSig |= 0x00800000;
  int shift = 0xBE - aExp;
  u64 aSig64 = (u64)aSig << 40, extra;
  shift64ExtraRightJamming(aSig64, 0, shift, aSig64, extra);
  return roundAndPackInt64(aSign, aSig64, extra, status);
}

s64 float32_to_int64_round_to_zero(float32 a, float_status_t &status) {
  u32 aSig = extractFloat32Frac(a);
  s16 aExp = extractFloat32Exp(a);
  int aSign = extractFloat32Sign(a);
  int shift = aExp - 0xBE;
  if (shift >= 0) {
    if (a != 0xDF000000) float_raise(status, float_flag_invalid);
    return (s64)0x8000000000000000ULL;
  }
  if (aExp <= 0x7E) {
    if (aExp | aSig) float_raise(status, float_flag_inexact);
    return 0;
  }
  u64 aSig64 = (u64)(aSig | 0x00800000) << 40;
  u64 z = aSig64 >> (-shift);
  if ((u64)(aSig64 << (shift & 63))) float_raise(status, float_flag_inexact);
  return (s64)(aSign ? 0 - z : z);
}

s32 float64_to_int32(float64 a, float_status_t &status) {
  u64 aSig = extractFloat64Frac(a);
  s16 aExp = extractFloat64Exp(a);
  int aSign = extractFloat64Sign(a);
  if (aExp == 0x7FF && aSig) aSign = 0;
  if (aExp) aSig |= 0x0010000000000000ULL;
  int shift = 0x42C - aExp;
  if (shift > 0) aSig = shift64RightJamming(aSig, shift);
  return roundAndPackInt32(aSign, aSig, status);
}

s32 float64_to_int32_round_to_zero(float64 a, float_status_t &status) {
  u64 aSig = extractFloat64Frac(a);
  s16 aExp = extractFloat64Exp(a);
  int aSign = extractFloat64Sign(a);
  if (aExp > 0x41E) {
    float_raise(status, float_flag_invalid);
    return (s32)0x80000000;
  }
  if (aExp < 0x3FF) {
    if (aExp || aSig) float_raise(status, float_flag_inexact);
    return 0;
  }
  aSig |= 0x0010000000000000ULL;
  int shift = 0x433 - aExp;
  u64 savedASig = aSig;
  aSig >>= shift;
  u32 z = aSign ? 0 - (u32)aSig : (u32)aSig;
  if ((int)(z >> 31) != aSign) {
    float_raise(status, float_flag_invalid);
    return (s32)0x80000000;
  }
  if ((aSig << shift) != savedASig) float_raise(status, float_flag_inexact);
  return (s32)z;
}

s64 float64_to_int64(float64 a, float_status_t &status) {
  u64 aSig = extractFloat64Frac(a);
  s16 aExp = extractFloat64Exp(a);
  int aSign = extractFloat64Sign(a);
  if (aExp) aSig |= 0x0010000000000000ULL;
  int shift = 0x433 - aExp;
  u64 extra = 0;
  if (shift <= 0) {
    if (aExp > 0x43E) {
      float_raise(status, float_flag_invalid);
      return (s64)0x8000000000000000ULL;
    }
    aSig <<= -shift;
  } else {
    shift64ExtraRightJamming(aSig, 0, shift, aSig, extra);
  }
  return roundAndPackInt64(aSign, aSig, extra, status);
}

s64 float64_to_int64_round_to_zero(float64 a, float_status_t &status) {
  u64 aSig = extractFloat64Frac(a);
  s16 aExp = extractFloat64Exp(a);
  int aSign = extractFloat64Sign(a);
  int shift = aExp - 0x433;
  u64 z;
  if (shift >= 0) {
    if (aExp >= 0x43E) {
      if (a != 0xC3E0000000000000ULL) float_raise(status, float_flag_invalid);
      return (s64)0x8000000000000000ULL;
    }
    z = (aSig | 0x0010000000000000ULL) << shift;
  } else {
    if (aExp < 0x3FE) {
      if (aExp | aSig) float_raise(status, float_flag_inexact);
      return 0;
    }
    aSig |= 0x0010000000000000ULL;
    z = aSig >> (-shift);
    if ((u64)(aSig << (shift & 63))) float_raise(status, float_flag_inexact);
  }
  return (s64)(aSign ? 0 - z : z);
}

// ----- Width conversions -------------------------------------------------------------------------

float64 float32_to_float64(float32 a, float_status_t &status) {
  u32 aSig = extractFloat32Frac(a);
  s16 aExp = extractFloat32Exp(a);
  int aSign = extractFloat32Sign(a);
  if (aExp == 0xFF) {
    if (aSig) return float32_nan_to_float64(a, status);
    return packFloat64(aSign, 0x7FF, 0);
  }
  if (aExp == 0) {
    if (aSig == 0) return packFloat64(aSign, 0, 0);
    float_raise(status, float_flag_denormal);
    normalizeFloat32Subnormal(aSig, aExp, aSig);
    --aExp;
  }
  return packFloat64(aSign, aExp + 0x380, (u64)aSig << 29);
}

float32 float64_to_float32(float64 a, float_status_t &status) {
  u64 aSig = extractFloat64Frac(a);
  s16 aExp = extractFloat64Exp(a);
  int aSign = extractFloat64Sign(a);
  if (aExp == 0x7FF) {
    if (aSig) return float64_nan_to_float32(a, status);
    return packFloat32(aSign, 0xFF, 0);
  }
  if (aExp == 0) {
    if (aSig == 0) return packFloat32(aSign, 0, 0);
    float_raise(status, float_flag_denormal);
  }
  u32 zSig = (u32)shift64RightJamming(aSig, 22) | 0x40000000;
  return roundAndPackFloat32(aSign, aExp - 0x381, zSig, status);
}

// ----- Round to integral -------------------------------------------------------------------------

float32 float32_round_to_int(float32 a, float_status_t &status) {
  s16 aExp = extractFloat32Exp(a);
  if (aExp >= 0x96) {
    if (aExp == 0xFF && extractFloat32Frac(a)) return propagateFloat32NaN(a, status);
    return a;
  }
  int mode = status.rounding_mode;
  int aSign = extractFloat32Sign(a);
  if (aExp <= 0x7E) {
    if ((u32)(a << 1) == 0) return a;
    float_raise(status, float_flag_inexact);
    switch (mode) {
      case float_round_nearest_even:
        if (aExp == 0x7E && extractFloat32Frac(a)) return packFloat32(aSign, 0x7F, 0);
        break;
      case float_round_down: return aSign ? 0xBF800000 : 0;
      case float_round_up: return aSign ? 0x80000000 : 0x3F800000;
    }
    return packFloat32(aSign, 0, 0);
  }
  u32 lastBitMask = (u32)1 << (0x96 - aExp);
  u32 roundBitsMask = lastBitMask - 1;
  u32 z = a;
  if (mode == float_round_nearest_even) {
    z += lastBitMask >> 1;
    if ((z & roundBitsMask) == 0) z &= ~lastBitMask;
  } else if (rounds_away(mode, aSign)) {
    z += roundBitsMask;
  }
  z &= ~roundBitsMask;
  if (z != a) float_raise(status, float_flag_inexact);
  return z;
}

float64 float64_round_to_int(float64 a, float_status_t &status) {
  s16 aExp = extractFloat64Exp(a);
  if (aExp >= 0x433) {
    if (aExp == 0x7FF && extractFloat64Frac(a)) return propagateFloat64NaN(a, status);
    return a;
  }
  int mode = status.rounding_mode;
  int aSign = extractFloat64Sign(a);
  if (aExp < 0x3FF) {
    if ((u64)(a << 1) == 0) return a;
    float_raise(status, float_flag_inexact);
    switch (mode) {
      case float_round_nearest_even:
        if (aExp == 0x3FE && extractFloat64Frac(a)) return packFloat64(aSign, 0x3FF, 0);
        break;
      case float_round_down: return aSign ? 0xBFF0000000000000ULL : 0;
      case float_round_up: return aSign ? 0x8000000000000000ULL : 0x3FF0000000000000ULL;
    }
    return packFloat64(aSign, 0, 0);
  }
  u64 lastBitMask = (u64)1 << (0x433 - aExp);
  u64 roundBitsMask = lastBitMask - 1;
  u64 z = a;
  if (mode == float_round_nearest_even) {
    z += lastBitMask >> 1;
    if ((z & roundBitsMask) == 0) z &= ~lastBitMask;
  } else if (rounds_away(mode, aSign)) {
    z += roundBitsMask;
  }
  z &= ~roundBitsMask;
  if (z != a) float_raise(status, float_flag_inexact);
  return z;
}

// ----- binary32 arithmetic -----------------------------------------------------------------------

namespace {

// Magnitudes added, 6 guard bits: hidden bit at 29, so the sum has its leading 1 in bit 29 or 30.
float32 addFloat32Sigs(float32 a, float32 b, int zSign, float_status_t &status) {
  u32 aSig = extractFloat32Frac(a) << 6, bSig = extractFloat32Frac(b) << 6;
  s16 aExp = extractFloat32Exp(a), bExp = extractFloat32Exp(b);
  int expDiff = aExp - bExp;
  s16 zExp;
  if (expDiff > 0) {
    if (aExp == 0xFF) {
      if (aSig) return propagateFloat32NaN(a, b, status);
      if (bExp == 0 && bSig) float_raise(status, float_flag_denormal);
      return a;
    }
    if (bExp == 0) {
      if (bSig) float_raise(status, float_flag_denormal);
      --expDiff;
    } else {
      bSig |= 0x20000000;
    }
    bSig = shift32RightJamming(bSig, expDiff);
    zExp = aExp;
  } else if (expDiff < 0) {
    if (bExp == 0xFF) {
      if (bSig) return propagateFloat32NaN(a, b, status);
      if (aExp == 0 && aSig) float_raise(status, float_flag_denormal);
      return packFloat32(zSign, 0xFF, 0);
    }
    if (aExp == 0) {
      if (aSig) float_raise(status, float_flag_denormal);
      ++expDiff;
    } else {
      aSig |= 0x20000000;
    }
    aSig = shift32RightJamming(aSig, -expDiff);
    zExp = bExp;
  } else {
    if (aExp == 0xFF) {
      if (aSig | bSig) return propagateFloat32NaN(a, b, status);
      return a;
    }
    if (aExp == 0) {
      if (aSig | bSig) float_raise(status, float_flag_denormal);
      return packFloat32(zSign, 0, (aSig + bSig) >> 6);
    }
    return roundAndPackFloat32(zSign, aExp, 0x40000000 + aSig + bSig, status);
  }
  aSig |= 0x20000000;
  u32 zSig = (aSig + bSig) << 1;
  --zExp;
  if ((s32)zSig < 0) {
    zSig = aSig + bSig;
    ++zExp;
  }
  return roundAndPackFloat32(zSign, zExp, zSig, status);
}

// Magnitude of a minus magnitude of b, 7 guard bits: hidden bit at 30.
float32 subFloat32Sigs(float32 a, float32 b, int zSign, float_status_t &status) {
  u32 aSig = extractFloat32Frac(a) << 7, bSig = extractFloat32Frac(b) << 7;
  s16 aExp = extractFloat32Exp(a), bExp = extractFloat32Exp(b);
  int expDiff = aExp - bExp;
  u32 zSig;
  s16 zExp;
  if (expDiff == 0) {
    if (aExp == 0xFF) {
      if (aSig | bSig) return propagateFloat32NaN(a, b, status);
      float_raise(status, float_flag_invalid);
      return float32_default_nan;
    }
    if (aExp == 0) {
      if ((aSig | bSig) == 0) return packFloat32(status.rounding_mode == float_round_down, 0, 0);
      float_raise(status, float_flag_denormal);
      aExp = bExp = 1;
    }
    if (aSig == bSig) return packFloat32(status.rounding_mode == float_round_down, 0, 0);
    if (aSig > bSig) {
      zSig = aSig - bSig;
      zExp = aExp;
    } else {
      zSig = bSig - aSig;
      zExp = bExp;
      zSign ^= 1;
    }
  } else if (expDiff < 0) {
    if (bExp == 0xFF) {
      if (bSig) return propagateFloat32NaN(a, b, status);
      if (aExp == 0 && aSig) float_raise(status, float_flag_denormal);
      return packFloat32(zSign ^ 1, 0xFF, 0);
    }
    if (aExp == 0) {
      if (aSig) float_raise(status, float_flag_denormal);
      ++expDiff;
    } else {
      aSig |= 0x40000000;
    }
    aSig = shift32RightJamming(aSig, -expDiff);
    bSig |= 0x40000000;
    zSig = bSig - aSig;
    zExp = bExp;
    zSign ^= 1;
  } else {
    if (aExp == 0xFF) {
      if (aSig) return propagateFloat32NaN(a, b, status);
      if (bExp == 0 && bSig) float_raise(status, float_flag_denormal);
      return a;
    }
    if (bExp == 0) {
      if (bSig) float_raise(status, float_flag_denormal);
      --expDiff;
    } else {
      bSig |= 0x40000000;
    }
    bSig = shift32RightJamming(bSig, expDiff);
    aSig |= 0x40000000;
    zSig = aSig - bSig;
    zExp = aExp;
  }
  return normalizeRoundAndPackFloat32(zSign, zExp - 1, zSig, status);
}

}  // namespace

float32 float32_add(float32 a, float32 b, float_status_t &status) {
  int aSign = extractFloat32Sign(a);
  if (aSign == extractFloat32Sign(b)) return addFloat32Sigs(a, b, aSign, status);
  return subFloat32Sigs(a, b, aSign, status);
}

float32 float32_sub(float32 a, float32 b, float_status_t &status) {
  int aSign = extractFloat32Sign(a);
  if (aSign == extractFloat32Sign(b)) return subFloat32Sigs(a, b, aSign, status);
  return addFloat32Sigs(a, b, aSign, status);
}

float32 float32_mul(float32 a, float32 b, float_status_t &status) {
  u32 aSig = extractFloat32Frac(a), bSig = extractFloat32Frac(b);
  s16 aExp = extractFloat32Exp(a), bExp = extractFloat32Exp(b);
  int zSign = extractFloat32Sign(a) ^ extractFloat32Sign(b);
  if (aExp == 0xFF) {
    if (aSig || (bExp == 0xFF && bSig)) return propagateFloat32NaN(a, b, status);
    if ((bExp | bSig) == 0) {
      float_raise(status, float_flag_invalid);
      return float32_default_nan;
    }
    if (bExp == 0) float_raise(status, float_flag_denormal);
    return packFloat32(zSign, 0xFF, 0);
  }
  if (bExp == 0xFF) {
    if (bSig) return propagateFloat32NaN(a, b, status);
    if ((aExp | aSig) == 0) {
      float_raise(status, float_flag_invalid);
      return float32_default_nan;
    }
    if (aExp == 0) float_raise(status, float_flag_denormal);
    return packFloat32(zSign, 0xFF, 0);
  }
  if (aExp == 0) {
    if (aSig == 0) {
      if (bExp == 0 && bSig) float_raise(status, float_flag_denormal);
      return packFloat32(zSign, 0, 0);
    }
    float_raise(status, float_flag_denormal);
    normalizeFloat32Subnormal(aSig, aExp, aSig);
  }
  if (bExp == 0) {
    if (bSig == 0) return packFloat32(zSign, 0, 0);
    float_raise(status, float_flag_denormal);
    normalizeFloat32Subnormal(bSig, bExp, bSig);
  }
  s16 zExp = aExp + bExp - 0x7F;
  aSig = (aSig | 0x00800000) << 7;
  bSig = (bSig | 0x00800000) << 8;
  u32 zSig = (u32)shift64RightJamming((u64)aSig * bSig, 32);
  if ((s32)(zSig << 1) >= 0) {
    zSig <<= 1;
    --zExp;
  }
  return roundAndPackFloat32(zSign, zExp, zSig, status);
}

float32 float32_div(float32 a, float32 b, float_status_t &status) {
  u32 aSig = extractFloat32Frac(a), bSig = extractFloat32Frac(b);
  s16 aExp = extractFloat32Exp(a), bExp = extractFloat32Exp(b);
  int zSign = extractFloat32Sign(a) ^ extractFloat32Sign(b);
  if (aExp == 0xFF) {
    if (aSig) return propagateFloat32NaN(a, b, status);
    if (bExp == 0xFF) {
      if (bSig) return propagateFloat32NaN(a, b, status);
      float_raise(status, float_flag_invalid);
      return float32_default_nan;
    }
    if (bExp == 0 && bSig) float_raise(status, float_flag_denormal);
    return packFloat32(zSign, 0xFF, 0);
  }
  if (bExp == 0xFF) {
    if (bSig) return propagateFloat32NaN(a, b, status);
    if (aExp == 0 && aSig) float_raise(status, float_flag_denormal);
    return packFloat32(zSign, 0, 0);
  }
  if (bExp == 0) {
    if (bSig == 0) {
      if ((aExp | aSig) == 0) {
        float_raise(status, float_flag_invalid);
        return float32_default_nan;
      }
      float_raise(status, float_flag_divbyzero);
      return packFloat32(zSign, 0xFF, 0);
    }
    float_raise(status, float_flag_denormal);
    normalizeFloat32Subnormal(bSig, bExp, bSig);
  }
  if (aExp == 0) {
    if (aSig == 0) return packFloat32(zSign, 0, 0);
    float_raise(status, float_flag_denormal);
    normalizeFloat32Subnormal(aSig, aExp, aSig);
  }
  s16 zExp = aExp - bExp + 0x7D;
  aSig = (aSig | 0x00800000) << 7;
  bSig = (bSig | 0x00800000) << 8;
  if (bSig <= aSig + aSig) {
    aSig >>= 1;
    ++zExp;
  }
  u64 dividend = (u64)aSig << 32;
  u32 zSig = (u32)(dividend / bSig);
  if ((zSig & 0x3F) == 0) zSig |= ((u64)bSig * zSig != dividend);
  return roundAndPackFloat32(zSign, zExp, zSig, status);
}

float32 float32_sqrt(float32 a, float_status_t &status) {
  u32 aSig = extractFloat32Frac(a);
  s16 aExp = extractFloat32Exp(a);
  int aSign = extractFloat32Sign(a);
  if (aExp == 0xFF) {
    if (aSig) return propagateFloat32NaN(a, status);
    if (!aSign) return a;
    float_raise(status, float_flag_invalid);
    return float32_default_nan;
  }
  if (aSign) {
    if ((aExp | aSig) == 0) return a;
    float_raise(status, float_flag_invalid);
    return float32_default_nan;
  }
  if (aExp == 0) {
    if (aSig == 0) return 0;
    float_raise(status, float_flag_denormal);
    normalizeFloat32Subnormal(aSig, aExp, aSig);
  }
  s16 zExp = ((aExp - 0x7F) >> 1) + 0x7E;
  aSig = (aSig | 0x00800000) << 8;
  u32 zSig = estimateSqrt32(aExp, aSig) + 2;
  if ((zSig & 0x7F) <= 5) {
    if (zSig < 2) return roundAndPackFloat32(0, zExp, 0x7FFFFFFF, status);
    aSig >>= aExp & 1;
    s64 rem = (s64)(((u64)aSig << 32) - (u64)zSig * zSig);
    while (rem < 0) {
      --zSig;
      rem += ((s64)zSig << 1) | 1;
    }
    zSig |= (rem != 0);
  }
  return roundAndPackFloat32(0, zExp, shift32RightJamming(zSig, 1), status);
}

// ----- binary64 arithmetic -----------------------------------------------------------------------

namespace {

// Magnitudes added, 9 guard bits: hidden bit at 61.
float64 addFloat64Sigs(float64 a, float64 b, int zSign, float_status_t &status) {
  u64 aSig = extractFloat64Frac(a) << 9, bSig = extractFloat64Frac(b) << 9;
  s16 aExp = extractFloat64Exp(a), bExp = extractFloat64Exp(b);
  int expDiff = aExp - bExp;
  s16 zExp;
  if (expDiff > 0) {
    if (aExp == 0x7FF) {
      if (aSig) return propagateFloat64NaN(a, b, status);
      if (bExp == 0 && bSig) float_raise(status, float_flag_denormal);
      return a;
    }
    if (bExp == 0) {
      if (bSig) float_raise(status, float_flag_denormal);
      --expDiff;
    } else {
      bSig |= 0x2000000000000000ULL;
    }
    bSig = shift64RightJamming(bSig, expDiff);
    zExp = aExp;
  } else if (expDiff < 0) {
    if (bExp == 0x7FF) {
      if (bSig) return propagateFloat64NaN(a, b, status);
      if (aExp == 0 && aSig) float_raise(status, float_flag_denormal);
      return packFloat64(zSign, 0x7FF, 0);
    }
    if (aExp == 0) {
      if (aSig) float_raise(status, float_flag_denormal);
      ++expDiff;
    } else {
      aSig |= 0x2000000000000000ULL;
    }
    aSig = shift64RightJamming(aSig, -expDiff);
    zExp = bExp;
  } else {
    if (aExp == 0x7FF) {
      if (aSig | bSig) return propagateFloat64NaN(a, b, status);
      return a;
    }
    if (aExp == 0) {
      if (aSig | bSig) float_raise(status, float_flag_denormal);
      return packFloat64(zSign, 0, (aSig + bSig) >> 9);
    }
    return roundAndPackFloat64(zSign, aExp, 0x4000000000000000ULL + aSig + bSig, status);
  }
  aSig |= 0x2000000000000000ULL;
  u64 zSig = (aSig + bSig) << 1;
  --zExp;
  if ((s64)zSig < 0) {
    zSig = aSig + bSig;
    ++zExp;
  }
  return roundAndPackFloat64(zSign, zExp, zSig, status);
}

// Magnitude of a minus magnitude of b, 10 guard bits: hidden bit at 62.
float64 subFloat64Sigs(float64 a, float64 b, int zSign, float_status_t &status) {
  u64 aSig = extractFloat64Frac(a) << 10, bSig = extractFloat64Frac(b) << 10;
  s16 aExp = extractFloat64Exp(a), bExp = extractFloat64Exp(b);
  int expDiff = aExp - bExp;
  u64 zSig;
  s16 zExp;
  if (expDiff == 0) {
    if (aExp == 0x7FF) {
      if (aSig | bSig) return propagateFloat64NaN(a, b, status);
      float_raise(status, float_flag_invalid);
      return float64_default_nan;
    }
    if (aExp == 0) {
      if ((aSig | bSig) == 0) return packFloat64(status.rounding_mode == float_round_down, 0, 0);
      float_raise(status, float_flag_denormal);
      aExp = bExp = 1;
    }
    if (aSig == bSig) return packFloat64(status.rounding_mode == float_round_down, 0, 0);
    if (aSig > bSig) {
      zSig = aSig - bSig;
      zExp = aExp;
    } else {
      zSig = bSig - aSig;
      zExp = bExp;
      zSign ^= 1;
    }
  } else if (expDiff < 0) {
    if (bExp == 0x7FF) {
      if (bSig) return propagateFloat64NaN(a, b, status);
      if (aExp == 0 && aSig) float_raise(status, float_flag_denormal);
      return packFloat64(zSign ^ 1, 0x7FF, 0);
    }
    if (aExp == 0) {
      if (aSig) float_raise(status, float_flag_denormal);
      ++expDiff;
    } else {
      aSig |= 0x4000000000000000ULL;
    }
    aSig = shift64RightJamming(aSig, -expDiff);
    bSig |= 0x4000000000000000ULL;
    zSig = bSig - aSig;
    zExp = bExp;
    zSign ^= 1;
  } else {
    if (aExp == 0x7FF) {
      if (aSig) return propagateFloat64NaN(a, b, status);
      if (bExp == 0 && bSig) float_raise(status, float_flag_denormal);
      return a;
    }
    if (bExp == 0) {
      if (bSig) float_raise(status, float_flag_denormal);
      --expDiff;
    } else {
      bSig |= 0x4000000000000000ULL;
    }
    bSig = shift64RightJamming(bSig, expDiff);
    aSig |= 0x4000000000000000ULL;
    zSig = aSig - bSig;
    zExp = aExp;
  }
  return normalizeRoundAndPackFloat64(zSign, zExp - 1, zSig, status);
}

}  // namespace

float64 float64_add(float64 a, float64 b, float_status_t &status) {
  int aSign = extractFloat64Sign(a);
  if (aSign == extractFloat64Sign(b)) return addFloat64Sigs(a, b, aSign, status);
  return subFloat64Sigs(a, b, aSign, status);
}

float64 float64_sub(float64 a, float64 b, float_status_t &status) {
  int aSign = extractFloat64Sign(a);
  if (aSign == extractFloat64Sign(b)) return subFloat64Sigs(a, b, aSign, status);
  return addFloat64Sigs(a, b, aSign, status);
}

float64 float64_mul(float64 a, float64 b, float_status_t &status) {
  u64 aSig = extractFloat64Frac(a), bSig = extractFloat64Frac(b);
  s16 aExp = extractFloat64Exp(a), bExp = extractFloat64Exp(b);
  int zSign = extractFloat64Sign(a) ^ extractFloat64Sign(b);
  if (aExp == 0x7FF) {
    if (aSig || (bExp == 0x7FF && bSig)) return propagateFloat64NaN(a, b, status);
    if ((bExp | bSig) == 0) {
      float_raise(status, float_flag_invalid);
      return float64_default_nan;
    }
    if (bExp == 0) float_raise(status, float_flag_denormal);
    return packFloat64(zSign, 0x7FF, 0);
  }
  if (bExp == 0x7FF) {
    if (bSig) return propagateFloat64NaN(a, b, status);
    if ((aExp | aSig) == 0) {
      float_raise(status, float_flag_invalid);
      return float64_default_nan;
    }
    if (aExp == 0) float_raise(status, float_flag_denormal);
    return packFloat64(zSign, 0x7FF, 0);
  }
  if (aExp == 0) {
    if (aSig == 0) {
      if (bExp == 0 && bSig) float_raise(status, float_flag_denormal);
      return packFloat64(zSign, 0, 0);
    }
    float_raise(status, float_flag_denormal);
    normalizeFloat64Subnormal(aSig, aExp, aSig);
  }
  if (bExp == 0) {
    if (bSig == 0) return packFloat64(zSign, 0, 0);
    float_raise(status, float_flag_denormal);
    normalizeFloat64Subnormal(bSig, bExp, bSig);
  }
  s16 zExp = aExp + bExp - 0x3FF;
  aSig = (aSig | 0x0010000000000000ULL) << 10;
  bSig = (bSig | 0x0010000000000000ULL) << 11;
  u64 zSig0, zSig1;
  mul64To128(aSig, bSig, zSig0, zSig1);
  zSig0 |= (zSig1 != 0);
  if ((s64)(zSig0 << 1) >= 0) {
    zSig0 <<= 1;
    --zExp;
  }
  return roundAndPackFloat64(zSign, zExp, zSig0, status);
}

float64 float64_div(float64 a, float64 b, float_status_t &status) {
  u64 aSig = extractFloat64Frac(a), bSig = extractFloat64Frac(b);
  s16 aExp = extractFloat64Exp(a), bExp = extractFloat64Exp(b);
  int zSign = extractFloat64Sign(a) ^ extractFloat64Sign(b);
  if (aExp == 0x7FF) {
    if (aSig) return propagateFloat64NaN(a, b, status);
    if (bExp == 0x7FF) {
      if (bSig) return propagateFloat64NaN(a, b, status);
      float_raise(status, float_flag_invalid);
      return float64_default_nan;
    }
    if (bExp == 0 && bSig) float_raise(status, float_flag_denormal);
    return packFloat64(zSign, 0x7FF, 0);
  }
  if (bExp == 0x7FF) {
    if (bSig) return propagateFloat64NaN(a, b, status);
    if (aExp == 0 && aSig) float_raise(status, float_flag_denormal);
    return packFloat64(zSign, 0, 0);
  }
  if (bExp == 0) {
    if (bSig == 0) {
      if ((aExp | aSig) == 0) {
        float_raise(status, float_flag_invalid);
        return float64_default_nan;
      }
      float_raise(status, float_flag_divbyzero);
      return packFloat64(zSign, 0x7FF, 0);
    }
    float_raise(status, float_flag_denormal);
    normalizeFloat64Subnormal(bSig, bExp, bSig);
  }
  if (aExp == 0) {
    if (aSig == 0) return packFloat64(zSign, 0, 0);
    float_raise(status, float_flag_denormal);
    normalizeFloat64Subnormal(aSig, aExp, aSig);
  }
  s16 zExp = aExp - bExp + 0x3FD;
  aSig = (aSig | 0x0010000000000000ULL) << 10;
  bSig = (bSig | 0x0010000000000000ULL) << 11;
  if (bSig <= aSig + aSig) {
    aSig >>= 1;
    ++zExp;
  }
  u64 zSig = estimateDiv128To64(aSig, 0, bSig);
  if ((zSig & 0x1FF) <= 2) {
    u64 term0, term1, rem0, rem1;
    mul64To128(bSig, zSig, term0, term1);
    sub128(aSig, 0, term0, term1, rem0, rem1);
    while ((s64)rem0 < 0) {
      --zSig;
      add128(rem0, rem1, 0, bSig, rem0, rem1);
    }
    zSig |= (rem1 != 0);
  }
  return roundAndPackFloat64(zSign, zExp, zSig, status);
}

float64 float64_sqrt(float64 a, float_status_t &status) {
  u64 aSig = extractFloat64Frac(a);
  s16 aExp = extractFloat64Exp(a);
  int aSign = extractFloat64Sign(a);
  if (aExp == 0x7FF) {
    if (aSig) return propagateFloat64NaN(a, status);
    if (!aSign) return a;
    float_raise(status, float_flag_invalid);
    return float64_default_nan;
  }
  if (aSign) {
    if ((aExp | aSig) == 0) return a;
    float_raise(status, float_flag_invalid);
    return float64_default_nan;
  }
  if (aExp == 0) {
    if (aSig == 0) return 0;
    float_raise(status, float_flag_denormal);
    normalizeFloat64Subnormal(aSig, aExp, aSig);
  }
  s16 zExp = ((aExp - 0x3FF) >> 1) + 0x3FE;
  aSig |= 0x0010000000000000ULL;
  u32 zSig32 = estimateSqrt32(aExp, (u32)(aSig >> 21));
  aSig <<= 9 - (aExp & 1);
  u64 zSig = estimateDiv128To64(aSig, 0, (u64)zSig32 << 32) + ((u64)zSig32 << 30);
  if ((zSig & 0x1FF) <= 5) {
    u64 term0, term1, rem0, rem1;
    mul64To128(zSig, zSig, term0, term1);
    sub128(aSig, 0, term0, term1, rem0, rem1);
    while ((s64)rem0 < 0) {
      --zSig;
      u64 twice0 = zSig >> 63, twice1 = (zSig << 1) | 1;
      add128(rem0, rem1, twice0, twice1, rem0, rem1);
    }
    zSig |= ((rem0 | rem1) != 0);
  }
  return roundAndPackFloat64(0, zExp, zSig, status);
}

// ----- Classification and comparison -------------------------------------------------------------

float_value_class float32_class(float32 a) {
  s16 aExp = extractFloat32Exp(a);
  u32 aSig = extractFloat32Frac(a);
  if (aExp == 0xFF) {
    if (aSig) return float_NaN;
    return extractFloat32Sign(a) ? float_negative_inf : float_positive_inf;
  }
  if (aExp) return float_normal;
  return aSig ? float_denormal : float_zero;
}

float_value_class float64_class(float64 a) {
  s16 aExp = extractFloat64Exp(a);
  u64 aSig = extractFloat64Frac(a);
  if (aExp == 0x7FF) {
    if (aSig) return float_NaN;
    return extractFloat64Sign(a) ? float_negative_inf : float_positive_inf;
  }
  if (aExp) return float_normal;
  return aSig ? float_denormal : float_zero;
}

namespace {

// Bit patterns compared as sign-magnitude numbers; T is the pattern type.
template <typename T>
int compare_ordered_patterns(T a, T b) {
  constexpr int top = sizeof(T) * 8 - 1;
  if (a == b || (T)((a | b) << 1) == 0) return float_relation_equal;
  int aSign = (int)(a >> top), bSign = (int)(b >> top);
  if (aSign != bSign) return aSign ? float_relation_less : float_relation_greater;
  return (aSign ^ (a < b)) ? float_relation_less : float_relation_greater;
}

int float32_compare_with(float32 a, float32 b, bool quiet, float_status_t &status) {
  if (float32_is_nan(a) || float32_is_nan(b)) {
    if (!quiet || float32_is_signaling_nan(a) || float32_is_signaling_nan(b)) {
      float_raise(status, float_flag_invalid);
    }
    return float_relation_unordered;
  }
  if (float32_is_denormal(a) || float32_is_denormal(b)) float_raise(status, float_flag_denormal);
  return compare_ordered_patterns(a, b);
}

int float64_compare_with(float64 a, float64 b, bool quiet, float_status_t &status) {
  if (float64_is_nan(a) || float64_is_nan(b)) {
    if (!quiet || float64_is_signaling_nan(a) || float64_is_signaling_nan(b)) {
      float_raise(status, float_flag_invalid);
    }
    return float_relation_unordered;
  }
  if (float64_is_denormal(a) || float64_is_denormal(b)) float_raise(status, float_flag_denormal);
  return compare_ordered_patterns(a, b);
}

}  // namespace

int float32_compare(float32 a, float32 b, float_status_t &status) {
  return float32_compare_with(a, b, false, status);
}
int float32_compare_quiet(float32 a, float32 b, float_status_t &status) {
  return float32_compare_with(a, b, true, status);
}
int float64_compare(float64 a, float64 b, float_status_t &status) {
  return float64_compare_with(a, b, false, status);
}
int float64_compare_quiet(float64 a, float64 b, float_status_t &status) {
  return float64_compare_with(a, b, true, status);
}
