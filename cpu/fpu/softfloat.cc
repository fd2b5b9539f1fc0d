/*
 * Implements binary32 and binary64 arithmetic, conversions, comparison and classification on raw
 * bit patterns with integer operations alone. An arithmetic routine splits its operands into sign,
 * exponent and fraction, settles NaNs, infinities and zeros first, then computes a significand
 * whose lowest bit also records lost bits. Inexact results end in round_and_pack, which applies
 * the rounding mode and handles overflow and underflow. The templates are written against the
 * traits structs binary32 and binary64, and the public functions instantiate them. The caller's
 * status record supplies the modes and masks and accumulates the flags; nothing is trapped here.
 */
#include "cpu/fpu/softfloat.h"

#include "cpu/fpu/softfloat_specialize.h"
#include "cpu/fpu/softfloat_wide.h"

// Indexed by the top byte of a shifted word. Entry 0 is 8, so a zero input to countLeadingZeros32
// counts 16 + 8 + 8 = 32.
const s32 countLeadingZerosHigh[256] = {
    8, 7, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Corrections subtracted from the straight-line first guess in estimateSqrt32, one table for each
// parity of the exponent, indexed by the four bits below the leading 1.
const u16 sqrtEvenAdjustments[16] = {0x0A2D, 0x08AF, 0x075A, 0x0629, 0x051A, 0x0429,
                                     0x0356, 0x029E, 0x0200, 0x0179, 0x0109, 0x00AF,
                                     0x0068, 0x0034, 0x0012, 0x0002};
const u16 sqrtOddAdjustments[16] = {0x0004, 0x0022, 0x005D, 0x00B1, 0x011D, 0x019F, 0x0236, 0x02E0,
                                    0x039C, 0x0468, 0x0545, 0x0631, 0x072B, 0x0832, 0x0946, 0x0A67};

// Moves the highest nonempty byte to the top and looks it up: 0x00012345 skips 8 bits, leaves 0x01
// on top with 7 zeros, and gives 15.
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

// Estimates the root of a significand whose top bit is set; the exponent's parity selects the root
// of the significand (odd) or of twice it (even). A table-corrected guess is refined by division
// twice. For a = 0x80000000 and an odd exponent the guess 0x7FFC becomes 0x80000000, the root of
// 1.0.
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
    // Caps the guess before the shift by 15, which would otherwise push its leading bit out of 32
    // bits.
    z = (0x20000 <= z) ? 0xFFFF8000 : (z << 15);
    // Beyond here z > a, which keeps the last quotient below 2^31. The signed shift copies the set
    // top bit down, so the early result keeps its leading 1.
    if (z <= a) return (u32)(((s32)a) >> 1);
  }
  return (u32)((((u64)a) << 31) / z) + (z >> 1);
}

// Estimates (a0:a1) / b in two 32-bit digits. b must have its top bit set, and the result may be
// slightly too large but not too small, which is why callers correct it only downwards. A quotient
// that would not fit in 64 bits comes back as all ones.
u64 estimateDiv128To64(u64 a0, u64 a1, u64 b) {
  if (b <= a0) return ~(u64)0;
  u64 b0 = b >> 32;
  // Dividing by the upper half of b alone can only overestimate the digit; it is capped where it
  // would need 33 bits.
  u64 z = ((b0 << 32) <= a0) ? 0xFFFFFFFF00000000ULL : (a0 / b0) << 32;
  u64 term0, term1, rem0, rem1;
  mul64To128(b, z, term0, term1);
  sub128(a0, a1, term0, term1, rem0, rem1);
  u64 b1 = b << 32;
  // A negative remainder shows the upper digit is too large: each step takes one off it and adds b
  // * 2^32 back.
  while ((s64)rem0 < 0) {
    z -= 0x100000000ULL;
    add128(rem0, rem1, b0, b1, rem0, rem1);
  }
  rem0 = (rem0 << 32) | (rem1 >> 32);
  // The lower digit comes from the same half-width division and is left uncorrected, hence the
  // possible small excess.
  z |= ((b0 << 32) <= rem0) ? 0xFFFFFFFF : rem0 / b0;
  return z;
}

// ----- Rounding and packing ----------------------------------------------------------------------

namespace {

// Whether the mode rounds away from zero for a result of this sign (down for negative, up for
// positive); round-to-nearest is decided by each caller.
bool rounds_away(int mode, int sign) {
  // Truncation gives false for both signs, as does round-to-nearest.
  return sign ? mode == float_round_down : mode == float_round_up;
}

// binary32 and binary64 are twins that differ only in these constants and helpers; every routine
// below is written once for both.
struct binary32 {
  typedef u32 bits;
  typedef u64 wide;  // holds a product of two significands
  static constexpr int width = 32, fraction_bits = 23;
  static constexpr s16 max_exp = 0xFF, bias = 0x7F;
  static constexpr bits default_nan = float32_default_nan;
  // Right shift that ORs every lost bit into the lowest kept one, so rounding can still tell an
  // exact value from an inexact one.
  static bits jam(bits a, int count) { return shift32RightJamming(a, count); }
  static int clz(bits a) { return countLeadingZeros32(a); }
  static bits propagate(bits a, bits b, float_status_t &s) { return propagateFloat32NaN(a, b, s); }
  static bits propagate(bits a, float_status_t &s) { return propagateFloat32NaN(a, s); }
  static bool is_nan(bits a) { return float32_is_nan(a); }
  static bool is_signaling_nan(bits a) { return float32_is_signaling_nan(a); }
  // Defined separately for each format: 32-bit operands allow one exact 64-bit division, while
  // 64-bit ones need an estimate and a correction.
  static bits quotient(bits a, bits b);
  // Takes the exponent for its parity, since only an even power of two can be halved and moved out
  // of the root.
  static bits root(s16 aExp, bits aSig);
};

struct binary64 {
  typedef u64 bits;
  typedef u128 wide;
  static constexpr int width = 64, fraction_bits = 52;
  static constexpr s16 max_exp = 0x7FF, bias = 0x3FF;
  static constexpr bits default_nan = float64_default_nan;
  static bits jam(bits a, int count) { return shift64RightJamming(a, count); }
  static int clz(bits a) { return countLeadingZeros64(a); }
  static bits propagate(bits a, bits b, float_status_t &s) { return propagateFloat64NaN(a, b, s); }
  static bits propagate(bits a, float_status_t &s) { return propagateFloat64NaN(a, s); }
  static bool is_nan(bits a) { return float64_is_nan(a); }
  static bool is_signaling_nan(bits a) { return float64_is_signaling_nan(a); }
  static bits quotient(bits a, bits b);
  static bits root(s16 aExp, bits aSig);
};

template <class F>
using bits_t = typename F::bits;
template <class F>
constexpr bits_t<F> hidden_bit = (bits_t<F>)1 << F::fraction_bits;
// Bits below the kept significand in the rounding routine's layout (leading 1 one below the top).
template <class F>
constexpr int round_bits = F::width - 2 - F::fraction_bits;
template <class F>
constexpr bits_t<F> top_bit = (bits_t<F>)1 << (F::width - 1);

template <class F>
bits_t<F> frac(bits_t<F> a) {
  return a & (hidden_bit<F> - 1);
}
template <class F>
s16 expo(bits_t<F> a) {
  return (s16)((a >> F::fraction_bits) & F::max_exp);
}
template <class F>
int sign_of(bits_t<F> a) {
  return (int)(a >> (F::width - 1));
}
// Adds the fields rather than ORing them, so a significand that still has its hidden bit raises
// the exponent by one. Callers with such a significand pass an exponent one too small: 0x7E with
// 0x800000 gives 0x3F800000, which is 1.0. A rounding carry reaches the exponent the same way.
template <class F>
bits_t<F> pack(int sign, s16 exp, bits_t<F> sig) {
  return ((bits_t<F>)sign << (F::width - 1)) + ((bits_t<F>)exp << F::fraction_bits) + sig;
}
template <class F>
bool is_denormal(bits_t<F> a) {
  return expo<F>(a) == 0 && frac<F>(a) != 0;
}
// Brings the leading 1 to the hidden-bit position and lets the exponent go to zero or below. The
// smallest binary32 denormal, aSig = 1, shifts by 23 and gets exponent -22. aSig must be nonzero;
// it is taken by value, so the caller may pass the same variable as zSig.
template <class F>
void normalize_subnormal(bits_t<F> aSig, s16 &zExp, bits_t<F> &zSig) {
  int shift = F::clz(aSig) - (F::width - 1 - F::fraction_bits);
  zSig = aSig << shift;
  zExp = (s16)(1 - shift);
}

// Expects the leading 1 of zSig one below the top bit and zExp one less than the biased exponent,
// because pack adds the hidden bit. For binary32, 1.0 arrives as zExp 0x7E and zSig 0x40000000,
// with 7 bits below the kept significand.
template <class F>
bits_t<F> round_and_pack(int zSign, s16 zExp, bits_t<F> zSig, float_status_t &status) {
  typedef bits_t<F> bits;
  constexpr bits mask = ((bits)1 << round_bits<F>)-1, half = (mask >> 1) + 1;
  int mode = status.rounding_mode;
  bool nearest = mode == float_round_nearest_even;
  // A zero increment means truncation, which the overflow branch also uses to choose between
  // infinity and the largest finite value.
  bits increment = nearest ? half : (rounds_away(mode, zSign) ? mask : 0);
  bits roundBits = zSig & mask;
  // The unsigned cast turns a negative exponent into a large number, so one comparison catches
  // both ends of the range.
  if (F::max_exp - 2 <= (u16)zExp) {
    // At exactly max_exp - 2 the result still fits unless rounding carries into the top bit.
    if (F::max_exp - 2 < zExp || (zExp == F::max_exp - 2 && ((zSig + increment) & top_bit<F>))) {
      float_raise(status, float_flag_overflow);
      // An exact significand with overflow unmasked reports overflow alone; with overflow masked
      // the stored result differs from the true one, so it is inexact too.
      if (roundBits || (status.exception_masks & float_flag_overflow)) {
        float_raise(status, increment ? float_flags_inexact_rounded_up : float_flag_inexact);
      }
      // One less than the infinity pattern is the largest finite number: 0x7F800000 - 1 =
      // 0x7F7FFFFF.
      return pack<F>(zSign, F::max_exp, 0) - (increment == 0);
    }
    if (zExp < 0) {
      // Tininess is judged after rounding: a value just under the smallest normal number that
      // rounds up to it at full precision is not tiny. This must be decided before the shift below
      // discards bits.
      bool isTiny = zExp < -1 || zSig + increment < top_bit<F>;
      zSig = F::jam(zSig, -zExp);
      zExp = 0;
      roundBits = zSig & mask;
      // With underflow masked, only a tiny and inexact result raises the flag; with it unmasked, a
      // tiny result raises it even when exact.
      if (isTiny && (roundBits || !(status.exception_masks & float_flag_underflow))) {
        float_raise(status, float_flag_underflow);
        if (status.flush_to_zero) {
          float_raise(status, float_flag_inexact);
          return pack<F>(zSign, 0, 0);
        }
      }
    }
  }
  if (roundBits) float_raise(status, float_flag_inexact);
  bits zSigRound = (zSig + increment) >> round_bits<F>;
  // An exact tie has just been rounded up, so clearing the low bit makes it even: kept value 4
  // becomes 5 and returns to 4, while 5 becomes 6 and stays.
  if (nearest && roundBits == half) zSigRound &= ~(bits)1;
  if ((zSigRound << round_bits<F>) > zSig) float_raise(status, float_flags_inexact_rounded_up);
  // A significand rounded to nothing must be packed as a plain zero, not as a power of two.
  if (zSigRound == 0) zExp = 0;
  return pack<F>(zSign, zExp, zSigRound);
}

// For significands with the leading 1 anywhere below the top bit. A set top bit would make the
// shift -1, so callers exclude it.
template <class F>
bits_t<F> normalize_round_and_pack(int zSign, s16 zExp, bits_t<F> zSig, float_status_t &status) {
  int shift = F::clz(zSig) - 1;
  return round_and_pack<F>(zSign, zExp - shift, zSig << shift, status);
}

}  // namespace

void normalizeFloat32Subnormal(u32 aSig, s16 &zExp, u32 &zSig) {
  normalize_subnormal<binary32>(aSig, zExp, zSig);
}

void normalizeFloat64Subnormal(u64 aSig, s16 &zExp, u64 &zSig) {
  normalize_subnormal<binary64>(aSig, zExp, zSig);
}

// absZ is the magnitude with 7 fraction bits. In round-to-nearest, 2.5 is 0x140: adding 0x40 and
// shifting gives 3, and the tie rule turns it into 2.
s32 roundAndPackInt32(int zSign, u64 absZ, float_status_t &status) {
  int mode = status.rounding_mode;
  bool nearest = mode == float_round_nearest_even;
  u64 increment = nearest ? 0x40 : (rounds_away(mode, zSign) ? 0x7F : 0);
  u64 roundBits = absZ & 0x7F;
  u64 z = (absZ + increment) >> 7;
  if (nearest && roundBits == 0x40) z &= ~(u64)1;
  u32 result = zSign ? (u32)(0 - (u32)z) : (u32)z;
  // A nonzero result must carry the requested sign. This admits -2^31 and rejects +2^31; zero is
  // exempt because a small negative value may round to it. Returning here leaves invalid as the
  // only flag raised.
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

// absZ0 is the integer part and absZ1 the fraction in units of 2^-64, so its top bit alone means
// one half.
s64 roundAndPackInt64(int zSign, u64 absZ0, u64 absZ1, float_status_t &status) {
  int mode = status.rounding_mode;
  bool nearest = mode == float_round_nearest_even;
  bool increment = nearest ? (s64)absZ1 < 0 : (rounds_away(mode, zSign) && absZ1 != 0);
  u64 z = absZ0;
  if (increment) {
    ++z;
    // The increment wrapped, so the magnitude is 2^64 and fits neither sign.
    if (z == 0) {
      float_raise(status, float_flag_invalid);
      return (s64)0x8000000000000000ULL;
    }
    // The fraction's top bit is known to be set here, so nothing below it means an exact tie.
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
  return round_and_pack<binary32>(zSign, zExp, zSig, status);
}
float32 normalizeRoundAndPackFloat32(int zSign, s16 zExp, u32 zSig, float_status_t &status) {
  return normalize_round_and_pack<binary32>(zSign, zExp, zSig, status);
}
float64 roundAndPackFloat64(int zSign, s16 zExp, u64 zSig, float_status_t &status) {
  return round_and_pack<binary64>(zSign, zExp, zSig, status);
}
float64 normalizeRoundAndPackFloat64(int zSign, s16 zExp, u64 zSig, float_status_t &status) {
  return normalize_round_and_pack<binary64>(zSign, zExp, zSig, status);
}

// ----- Integer conversions -----------------------------------------------------------------------

float32 int32_to_float32(s32 a, float_status_t &status) {
  if (a == 0) return 0;
  // This magnitude has its top bit set, which the normalizing routine cannot take; -2^31 is packed
  // directly.
  if (a == (s32)0x80000000) return packFloat32(1, 0x9E, 0);
  int zSign = a < 0;
  u32 absA = zSign ? 0 - (u32)a : (u32)a;
  // A leading 1 at bit 30 stands for 2^30, biased 0x9D, less one for the hidden bit. For a = 1 the
  // shift of 30 leaves 0x7E, which packs to 1.0.
  return normalizeRoundAndPackFloat32(zSign, 0x9C, absA, status);
}

// A 32-bit magnitude fits in 53 bits, so the result is exact and no status is needed.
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
  // A magnitude of at most 24 bits is packed exactly, without rounding.
  if (shift >= 0) return packFloat32(zSign, 0x95 - shift, (u32)(absA << shift));
  // Otherwise aims for the rounding layout, 7 bits higher; wider magnitudes shift right with a
  // sticky bit.
  shift += 7;
  absA = shift < 0 ? shift64RightJamming(absA, -shift) : absA << shift;
  return roundAndPackFloat32(zSign, 0x9C - shift, (u32)absA, status);
}

float64 int64_to_float64(s64 a, float_status_t &status) {
  if (a == 0) return 0;
  // Same reason as in int32_to_float32: the magnitude 2^63 has its top bit set.
  if (a == (s64)0x8000000000000000ULL) return packFloat64(1, 0x43E, 0);
  int zSign = a < 0;
  u64 absA = zSign ? 0 - (u64)a : (u64)a;
  return normalizeRoundAndPackFloat64(zSign, 0x43C, absA, status);
}

// ----- To integers -------------------------------------------------------------------------------

namespace {

// Rounded by rounding_mode: the significand aligned to 7 fraction bits; NaNs count as positive and
// end, like infinities and out-of-range values, in roundAndPackInt32's IE.
template <class F>
s32 to_int32(bits_t<F> a, float_status_t &status) {
  u64 aSig = frac<F>(a);
  s16 aExp = expo<F>(a);
  int aSign = sign_of<F>(a);
  if (aExp == F::max_exp && aSig) aSign = 0;
  if (aExp) aSig |= hidden_bit<F>;
  aSig <<= 64 - F::width;
  // Chosen so that 1.0 becomes 0x80. A shift of zero or less means a value far above 32 bits; it
  // stays unshifted and fails the range check in roundAndPackInt32.
  int shift = F::bias + F::fraction_bits + (64 - F::width) - 7 - aExp;
  if (shift > 0) aSig = shift64RightJamming(aSig, shift);
  return roundAndPackInt32(aSign, aSig, status);
}

template <class F>
s64 to_int64(bits_t<F> a, float_status_t &status) {
  u64 aSig = frac<F>(a);
  s16 aExp = expo<F>(a);
  int aSign = sign_of<F>(a);
  int shift = F::bias + 63 - aExp;
  // Magnitudes from 2^64 up, infinities and NaNs. Those in [2^63, 2^64) go on, since -2^63 is
  // valid and roundAndPackInt64 separates them by sign.
  if (shift < 0) {
    float_raise(status, float_flag_invalid);
    return (s64)0x8000000000000000ULL;
  }
  if (aExp) aSig |= hidden_bit<F>;
  u64 extra;
  // Puts the leading 1 at bit 63 first; the bits shifted out below the integer collect in extra,
  // with a sticky lowest bit.
  shift64ExtraRightJamming(aSig << (63 - F::fraction_bits), 0, shift, aSig, extra);
  return roundAndPackInt64(aSign, aSig, extra, status);
}

// Truncated: |a| below one gives 0 (PE unless a zero); a result whose sign does not match the
// operand's is out of range (IE, no PE), which lets exactly the most negative integer pass.
template <class F, typename Int>
Int to_int_round_to_zero(bits_t<F> a, float_status_t &status) {
  constexpr int int_bits = sizeof(Int) * 8;
  constexpr u64 width_mask = int_bits == 64 ? ~(u64)0 : (((u64)1 << int_bits) - 1);
  s16 aExp = expo<F>(a);
  int aSign = sign_of<F>(a);
  // Also catches infinities and NaNs. Magnitudes in [2^(int_bits-1), 2^int_bits) are left to the
  // sign check below.
  if (aExp > F::bias + int_bits - 1) {
    float_raise(status, float_flag_invalid);
    return (Int)((u64)1 << (int_bits - 1));
  }
  if (aExp < F::bias) {
    if (aExp || frac<F>(a)) float_raise(status, float_flag_inexact);
    return 0;
  }
  u64 aSig = (u64)(frac<F>(a) | hidden_bit<F>) << (63 - F::fraction_bits);
  int shift = F::bias + 63 - aExp;
  u64 z = aSig >> shift;
  u64 result = (aSign ? 0 - z : z) & width_mask;
  if ((int)(result >> (int_bits - 1)) != aSign) {
    float_raise(status, float_flag_invalid);
    return (Int)((u64)1 << (int_bits - 1));
  }
  // The zero test avoids a shift by 64, which is undefined; with shift 0 there is no fraction to
  // lose.
  if (shift && (u64)(aSig << (64 - shift))) float_raise(status, float_flag_inexact);
  return (Int)result;
}

}  // namespace

s32 float32_to_int32(float32 a, float_status_t &status) {
  return to_int32<binary32>(a, status);
}
s64 float32_to_int64(float32 a, float_status_t &status) {
  return to_int64<binary32>(a, status);
}
s32 float64_to_int32(float64 a, float_status_t &status) {
  return to_int32<binary64>(a, status);
}
s64 float64_to_int64(float64 a, float_status_t &status) {
  return to_int64<binary64>(a, status);
}
s32 float32_to_int32_round_to_zero(float32 a, float_status_t &status) {
  return to_int_round_to_zero<binary32, s32>(a, status);
}
s64 float32_to_int64_round_to_zero(float32 a, float_status_t &status) {
  return to_int_round_to_zero<binary32, s64>(a, status);
}
s32 float64_to_int32_round_to_zero(float64 a, float_status_t &status) {
  return to_int_round_to_zero<binary64, s32>(a, status);
}
s64 float64_to_int64_round_to_zero(float64 a, float_status_t &status) {
  return to_int_round_to_zero<binary64, s64>(a, status);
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
    // Normalizing left the hidden bit in aSig, and packing will add it to the exponent.
    --aExp;
  }
  // 0x380 is the difference of the biases, 0x3FF - 0x7F, and 29 that of the fraction widths.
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
  // A denormal source also gets the leading 1, without effect: its exponent lies so far below
  // binary32's range that only a sticky bit survives rounding. 0x381 is the bias difference plus
  // one for that leading 1.
  u32 zSig = (u32)shift64RightJamming(aSig, 22) | 0x40000000;
  return roundAndPackFloat32(aSign, aExp - 0x381, zSig, status);
}

// ----- Round to integral -------------------------------------------------------------------------

namespace {

template <class F>
bits_t<F> round_to_int(bits_t<F> a, float_status_t &status) {
  typedef bits_t<F> bits;
  s16 aExp = expo<F>(a);
  // From this exponent up there are no fraction bits, so the value is already integral, or is an
  // infinity or NaN.
  if (aExp >= F::bias + F::fraction_bits) {
    if (aExp == F::max_exp && frac<F>(a)) return F::propagate(a, status);
    return a;
  }
  int mode = status.rounding_mode;
  int aSign = sign_of<F>(a);
  if (aExp < F::bias) {
    if ((bits)(a << 1) == 0) return a;
    float_raise(status, float_flag_inexact);
    switch (mode) {
      case float_round_nearest_even:
        // Above one half the result is one; exactly one half has a zero fraction and goes to the
        // even neighbour, zero.
        if (aExp == F::bias - 1 && frac<F>(a)) return pack<F>(aSign, F::bias, 0);
        break;
      case float_round_down: return aSign ? pack<F>(1, F::bias, 0) : 0;
      case float_round_up: return aSign ? pack<F>(1, 0, 0) : pack<F>(0, F::bias, 0);
    }
    return pack<F>(aSign, 0, 0);
  }
  // The bit worth one unit. For 1 <= |a| < 2 it is the lowest exponent bit, which still gives the
  // right parity because the bias is odd.
  bits lastBitMask = (bits)1 << (F::bias + F::fraction_bits - aExp);
  bits roundBitsMask = lastBitMask - 1;
  bits z = a;
  // Works on the whole pattern, so a carry out of the fraction raises the exponent. For 2.5,
  // 0x40200000 + 0x200000 = 0x40400000 (3.0); the cleared fraction shows a tie, and dropping the
  // unit bit gives 0x40000000 (2.0).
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

}  // namespace

float32 float32_round_to_int(float32 a, float_status_t &status) {
  return round_to_int<binary32>(a, status);
}
float64 float64_round_to_int(float64 a, float_status_t &status) {
  return round_to_int<binary64>(a, status);
}

// ----- Arithmetic --------------------------------------------------------------------------------

namespace {

// Aligns the operand with the smaller exponent to the larger one: a denormal raises DE and counts
// with exponent 1, a normal number gets its hidden bit; then a sticky shift by the difference.
template <class F>
bits_t<F> align_smaller(s16 exp, bits_t<F> sig, int expDiff, bits_t<F> hidden,
                        float_status_t &status) {
  if (exp == 0) {
    if (sig) float_raise(status, float_flag_denormal);
    // A denormal has the scale of exponent 1, not 0, so the distance is one shorter.
    --expDiff;
  } else {
    sig |= hidden;
  }
  return F::jam(sig, expDiff);
}

// Magnitudes added with the hidden bit two below the top, so the sum's leading 1 is one or two
// below the top.
template <class F>
bits_t<F> add_sigs(bits_t<F> a, bits_t<F> b, int zSign, float_status_t &status) {
  typedef bits_t<F> bits;
  constexpr int guard = F::width - 3 - F::fraction_bits;
  constexpr bits hidden = (bits)1 << (F::width - 3);
  bits aSig = frac<F>(a) << guard, bSig = frac<F>(b) << guard;
  s16 aExp = expo<F>(a), bExp = expo<F>(b);
  int expDiff = aExp - bExp;
  s16 zExp;
  if (expDiff > 0) {
    if (aExp == F::max_exp) {
      if (aSig) return F::propagate(a, b, status);
      if (bExp == 0 && bSig) float_raise(status, float_flag_denormal);
      return a;
    }
    bSig = align_smaller<F>(bExp, bSig, expDiff, hidden, status);
    zExp = aExp;
  } else if (expDiff < 0) {
    if (bExp == F::max_exp) {
      if (bSig) return F::propagate(a, b, status);
      if (aExp == 0 && aSig) float_raise(status, float_flag_denormal);
      // Built from zSign instead of returning b, because sub comes here with operands of opposite
      // sign and b's own sign would be wrong.
      return pack<F>(zSign, F::max_exp, 0);
    }
    aSig = align_smaller<F>(aExp, aSig, -expDiff, hidden, status);
    zExp = bExp;
  } else {
    if (aExp == F::max_exp) {
      if (aSig | bSig) return F::propagate(a, b, status);
      return a;
    }
    if (aExp == 0) {
      // Two denormals (or zeros): the exact sum, not rounded, so never underflowing or flushed.
      if (aSig | bSig) float_raise(status, float_flag_denormal);
      // If the fractions carry into the hidden-bit position, pack turns that into exponent 1, the
      // correct normal number.
      return pack<F>(zSign, 0, (aSig + bSig) >> guard);
    }
    // Two hidden bits add up to one a place higher, already in rounding position: 1.0 + 1.0 gives
    // 0x40000000 with exponent 0x7F, which packs to 2.0.
    return round_and_pack<F>(zSign, aExp, (hidden << 1) + aSig + bSig, status);
  }
  // Supplies the larger operand's hidden bit whichever operand that is. If it is b, aSig has been
  // shifted down and has this bit clear, so the sum is the same.
  aSig |= hidden;
  bits zSig = (aSig + bSig) << 1;
  --zExp;
  // The doubling assumed no carry; with one, the plain sum is already in position and the exponent
  // goes back up.
  if (zSig & top_bit<F>) {
    zSig = aSig + bSig;
    ++zExp;
  }
  return round_and_pack<F>(zSign, zExp, zSig, status);
}

// Magnitude of a minus magnitude of b, hidden bit one below the top; zSign flips when b's is the
// larger.
template <class F>
bits_t<F> sub_sigs(bits_t<F> a, bits_t<F> b, int zSign, float_status_t &status) {
  typedef bits_t<F> bits;
  constexpr int guard = F::width - 2 - F::fraction_bits;
  constexpr bits hidden = (bits)1 << (F::width - 2);
  bits aSig = frac<F>(a) << guard, bSig = frac<F>(b) << guard;
  s16 aExp = expo<F>(a), bExp = expo<F>(b);
  int expDiff = aExp - bExp;
  bits zSig;
  s16 zExp;
  // An exact zero difference is +0, except when rounding down, where it is -0.
  int zero_sign = status.rounding_mode == float_round_down;
  if (expDiff == 0) {
    if (aExp == F::max_exp) {
      if (aSig | bSig) return F::propagate(a, b, status);
      float_raise(status, float_flag_invalid);
      return F::default_nan;
    }
    if (aExp == 0) {
      if ((aSig | bSig) == 0) return pack<F>(zero_sign, 0, 0);
      float_raise(status, float_flag_denormal);
      // Both operands are denormal and share the scale of exponent 1.
      aExp = bExp = 1;
    }
    if (aSig == bSig) return pack<F>(zero_sign, 0, 0);
    if (aSig > bSig) {
      zSig = aSig - bSig;
      zExp = aExp;
    } else {
      zSig = bSig - aSig;
      zExp = bExp;
      zSign ^= 1;
    }
  } else if (expDiff < 0) {
    if (bExp == F::max_exp) {
      if (bSig) return F::propagate(a, b, status);
      if (aExp == 0 && aSig) float_raise(status, float_flag_denormal);
      return pack<F>(zSign ^ 1, F::max_exp, 0);
    }
    aSig = align_smaller<F>(aExp, aSig, -expDiff, hidden, status);
    zSig = (bSig | hidden) - aSig;
    zExp = bExp;
    zSign ^= 1;
  } else {
    if (aExp == F::max_exp) {
      if (aSig) return F::propagate(a, b, status);
      if (bExp == 0 && bSig) float_raise(status, float_flag_denormal);
      return a;
    }
    bSig = align_smaller<F>(bExp, bSig, expDiff, hidden, status);
    zSig = (aSig | hidden) - bSig;
    zExp = aExp;
  }
  // Cancellation can clear many leading bits, so the difference is normalized before rounding.
  return normalize_round_and_pack<F>(zSign, zExp - 1, zSig, status);
}

template <class F>
bits_t<F> add(bits_t<F> a, bits_t<F> b, float_status_t &status) {
  int aSign = sign_of<F>(a);
  if (aSign == sign_of<F>(b)) return add_sigs<F>(a, b, aSign, status);
  return sub_sigs<F>(a, b, aSign, status);
}

// Hands b over with its sign unchanged, so a NaN operand is propagated as it was given.
template <class F>
bits_t<F> sub(bits_t<F> a, bits_t<F> b, float_status_t &status) {
  int aSign = sign_of<F>(a);
  if (aSign == sign_of<F>(b)) return sub_sigs<F>(a, b, aSign, status);
  return add_sigs<F>(a, b, aSign, status);
}

template <class F>
bits_t<F> invalid(float_status_t &status) {
  float_raise(status, float_flag_invalid);
  return F::default_nan;
}

template <class F>
bits_t<F> mul(bits_t<F> a, bits_t<F> b, float_status_t &status) {
  typedef bits_t<F> bits;
  bits aSig = frac<F>(a), bSig = frac<F>(b);
  s16 aExp = expo<F>(a), bExp = expo<F>(b);
  int zSign = sign_of<F>(a) ^ sign_of<F>(b);
  if (aExp == F::max_exp) {
    if (aSig || (bExp == F::max_exp && bSig)) return F::propagate(a, b, status);
    // Infinity times zero. A denormal b is nonzero and gives infinity with the denormal flag.
    if ((bExp | bSig) == 0) return invalid<F>(status);
    if (bExp == 0) float_raise(status, float_flag_denormal);
    return pack<F>(zSign, F::max_exp, 0);
  }
  if (bExp == F::max_exp) {
    if (bSig) return F::propagate(a, b, status);
    if ((aExp | aSig) == 0) return invalid<F>(status);
    if (aExp == 0) float_raise(status, float_flag_denormal);
    return pack<F>(zSign, F::max_exp, 0);
  }
  if (aExp == 0) {
    if (aSig == 0) {
      if (bExp == 0 && bSig) float_raise(status, float_flag_denormal);
      return pack<F>(zSign, 0, 0);
    }
    float_raise(status, float_flag_denormal);
    normalize_subnormal<F>(aSig, aExp, aSig);
  }
  if (bExp == 0) {
    if (bSig == 0) return pack<F>(zSign, 0, 0);
    float_raise(status, float_flag_denormal);
    normalize_subnormal<F>(bSig, bExp, bSig);
  }
  s16 zExp = aExp + bExp - F::bias;
  // One operand is placed a bit lower than the other so the product stays clear of the top bit
  // that round_and_pack reserves for a carry.
  aSig = (aSig | hidden_bit<F>) << (F::width - 2 - F::fraction_bits);
  bSig = (bSig | hidden_bit<F>) << (F::width - 1 - F::fraction_bits);
  typename F::wide product = (typename F::wide)aSig * bSig;
  bits zSig = (bits)(product >> F::width) | ((bits)product != 0);
  // The product of two values in [1, 2) may be below 2, as in 1.0 * 1.0; then it moves up one bit
  // and the exponent drops.
  if (!((bits)(zSig << 1) & top_bit<F>)) {
    zSig <<= 1;
    --zExp;
  }
  return round_and_pack<F>(zSign, zExp, zSig, status);
}

template <class F>
bits_t<F> div(bits_t<F> a, bits_t<F> b, float_status_t &status) {
  typedef bits_t<F> bits;
  bits aSig = frac<F>(a), bSig = frac<F>(b);
  s16 aExp = expo<F>(a), bExp = expo<F>(b);
  int zSign = sign_of<F>(a) ^ sign_of<F>(b);
  if (aExp == F::max_exp) {
    if (aSig) return F::propagate(a, b, status);
    if (bExp == F::max_exp) {
      if (bSig) return F::propagate(a, b, status);
      return invalid<F>(status);
    }
    if (bExp == 0 && bSig) float_raise(status, float_flag_denormal);
    return pack<F>(zSign, F::max_exp, 0);
  }
  if (bExp == F::max_exp) {
    if (bSig) return F::propagate(a, b, status);
    if (aExp == 0 && aSig) float_raise(status, float_flag_denormal);
    return pack<F>(zSign, 0, 0);
  }
  if (bExp == 0) {
    if (bSig == 0) {
      // 0 / 0 is invalid; any other finite dividend over zero gives infinity with the
      // divide-by-zero flag.
      if ((aExp | aSig) == 0) return invalid<F>(status);
      float_raise(status, float_flag_divbyzero);
      return pack<F>(zSign, F::max_exp, 0);
    }
    float_raise(status, float_flag_denormal);
    normalize_subnormal<F>(bSig, bExp, bSig);
  }
  if (aExp == 0) {
    if (aSig == 0) return pack<F>(zSign, 0, 0);
    float_raise(status, float_flag_denormal);
    normalize_subnormal<F>(aSig, aExp, aSig);
  }
  s16 zExp = aExp - bExp + F::bias - 2;
  aSig = (aSig | hidden_bit<F>) << (F::width - 2 - F::fraction_bits);
  bSig = (bSig | hidden_bit<F>) << (F::width - 1 - F::fraction_bits);
  // Makes the dividend less than the divisor, which both quotient routines need, and fixes the
  // quotient's leading 1 one below the top. For 1.0 / 1.0 the dividend is halved and the quotient
  // is 0x40000000.
  if (bSig <= aSig + aSig) {
    aSig >>= 1;
    ++zExp;
  }
  return round_and_pack<F>(zSign, zExp, F::quotient(aSig, bSig), status);
}

template <class F>
bits_t<F> sqrt(bits_t<F> a, float_status_t &status) {
  bits_t<F> aSig = frac<F>(a);
  s16 aExp = expo<F>(a);
  int aSign = sign_of<F>(a);
  if (aExp == F::max_exp) {
    if (aSig) return F::propagate(a, status);
    if (!aSign) return a;
    return invalid<F>(status);
  }
  if (aSign) {
    // The root of -0 is -0; other negative operands are invalid.
    if ((aExp | aSig) == 0) return a;
    return invalid<F>(status);
  }
  if (aExp == 0) {
    if (aSig == 0) return 0;
    float_raise(status, float_flag_denormal);
    normalize_subnormal<F>(aSig, aExp, aSig);
  }
  // Halves the unbiased exponent, rounding down; root makes up for an odd one. For 4.0 this gives
  // 0x7F, and the hidden bit raises it to 0x80, the exponent of 2.0.
  s16 zExp = ((aExp - F::bias) >> 1) + F::bias - 1;
  return round_and_pack<F>(0, zExp, F::root(aExp, aSig | hidden_bit<F>), status);
}

}  // namespace

// (a << 32) / b with an exact sticky bit when the low bits are all zero; a < b, b's top bit set.
u32 binary32::quotient(u32 a, u32 b) {
  u64 dividend = (u64)a << 32;
  u32 z = (u32)(dividend / b);
  // The remainder matters only when the low six bits are zero, since only then could the 7 round
  // bits look exact or like a tie.
  if ((z & 0x3F) == 0) z |= ((u64)b * z != dividend);
  return z;
}

// (a : 0) / b from the estimate, corrected with the exact remainder near a rounding boundary.
u64 binary64::quotient(u64 a, u64 b) {
  u64 z = estimateDiv128To64(a, 0, b);
  // The estimate may be slightly high. Unless its low bits are this close to zero, that error
  // cannot cross a rounding boundary, so the 128-bit check is skipped.
  if ((z & 0x1FF) <= 2) {
    u64 term0, term1, rem0, rem1;
    mul64To128(b, z, term0, term1);
    sub128(a, 0, term0, term1, rem0, rem1);
    while ((s64)rem0 < 0) {
      --z;
      add128(rem0, rem1, 0, b, rem0, rem1);
    }
    z |= (rem1 != 0);
  }
  return z;
}

// Square root of the significand (hidden bit set) in the rounding routine's layout.
u32 binary32::root(s16 aExp, u32 aSig) {
  aSig <<= 8;
  // The added 2 puts the error on one side, so the correction below only has to step down.
  u32 z = estimateSqrt32(aExp, aSig) + 2;
  if ((z & 0x7F) <= 5) {
    // Adding 2 wrapped past 32 bits: the root is just below 2, so the largest significand is
    // returned.
    if (z < 2) return 0x7FFFFFFF;
    aSig >>= aExp & 1;
    s64 rem = (s64)(((u64)aSig << 32) - (u64)z * z);
    while (rem < 0) {
      --z;
      // Going from z + 1 to z lowers the square by 2z + 1, so the remainder grows by that amount.
      rem += ((s64)z << 1) | 1;
    }
    z |= (rem != 0);
  }
  return shift32RightJamming(z, 1);
}

u64 binary64::root(s16 aExp, u64 aSig) {
  u32 z32 = estimateSqrt32(aExp, (u32)(aSig >> 21));
  aSig <<= 9 - (aExp & 1);
  // One Newton step, the average of the 32-bit estimate and the operand divided by it. For 1.0
  // both halves are 2^61 and z = 2^62, the rounding position.
  u64 z = estimateDiv128To64(aSig, 0, (u64)z32 << 32) + ((u64)z32 << 30);
  if ((z & 0x1FF) <= 5) {
    u64 term0, term1, rem0, rem1;
    mul64To128(z, z, term0, term1);
    sub128(aSig, 0, term0, term1, rem0, rem1);
    while ((s64)rem0 < 0) {
      --z;
      // Adds 2z + 1 as a 128-bit value; z >> 63 carries the bit that doubling pushes out of the
      // low word.
      add128(rem0, rem1, z >> 63, (z << 1) | 1, rem0, rem1);
    }
    z |= ((rem0 | rem1) != 0);
  }
  return z;
}

float32 float32_add(float32 a, float32 b, float_status_t &s) {
  return add<binary32>(a, b, s);
}
float32 float32_sub(float32 a, float32 b, float_status_t &s) {
  return sub<binary32>(a, b, s);
}
float32 float32_mul(float32 a, float32 b, float_status_t &s) {
  return mul<binary32>(a, b, s);
}
float32 float32_div(float32 a, float32 b, float_status_t &s) {
  return div<binary32>(a, b, s);
}
float32 float32_sqrt(float32 a, float_status_t &s) {
  return sqrt<binary32>(a, s);
}
float64 float64_add(float64 a, float64 b, float_status_t &s) {
  return add<binary64>(a, b, s);
}
float64 float64_sub(float64 a, float64 b, float_status_t &s) {
  return sub<binary64>(a, b, s);
}
float64 float64_mul(float64 a, float64 b, float_status_t &s) {
  return mul<binary64>(a, b, s);
}
float64 float64_div(float64 a, float64 b, float_status_t &s) {
  return div<binary64>(a, b, s);
}
float64 float64_sqrt(float64 a, float_status_t &s) {
  return sqrt<binary64>(a, s);
}

// ----- Classification and comparison -------------------------------------------------------------

namespace {

template <class F>
float_value_class classify(bits_t<F> a) {
  s16 aExp = expo<F>(a);
  bits_t<F> aSig = frac<F>(a);
  if (aExp == F::max_exp) {
    if (aSig) return float_NaN;
    return sign_of<F>(a) ? float_negative_inf : float_positive_inf;
  }
  if (aExp) return float_normal;
  return aSig ? float_denormal : float_zero;
}

template <class F>
int compare(bits_t<F> a, bits_t<F> b, bool quiet, float_status_t &status) {
  typedef bits_t<F> bits;
  if (F::is_nan(a) || F::is_nan(b)) {
    // The quiet form accepts quiet NaNs silently; a signaling NaN is invalid in both forms.
    if (!quiet || F::is_signaling_nan(a) || F::is_signaling_nan(b)) {
      float_raise(status, float_flag_invalid);
    }
    return float_relation_unordered;
  }
  if (is_denormal<F>(a) || is_denormal<F>(b)) float_raise(status, float_flag_denormal);
  // Shifting out the sign bits makes +0 and -0 equal.
  if (a == b || (bits)((a | b) << 1) == 0) return float_relation_equal;
  int aSign = sign_of<F>(a), bSign = sign_of<F>(b);
  if (aSign != bSign) return aSign ? float_relation_less : float_relation_greater;
  // With equal signs the raw patterns order by magnitude, and a negative sign reverses that: -1.0
  // (0xBF800000) is the smaller pattern against -2.0 (0xC0000000), so the result is greater.
  return (aSign ^ (a < b)) ? float_relation_less : float_relation_greater;
}

}  // namespace

float_value_class float32_class(float32 a) {
  return classify<binary32>(a);
}
float_value_class float64_class(float64 a) {
  return classify<binary64>(a);
}
int float32_compare(float32 a, float32 b, float_status_t &s) {
  return compare<binary32>(a, b, false, s);
}
int float32_compare_quiet(float32 a, float32 b, float_status_t &s) {
  return compare<binary32>(a, b, true, s);
}
int float64_compare(float64 a, float64 b, float_status_t &s) {
  return compare<binary64>(a, b, false, s);
}
int float64_compare_quiet(float64 a, float64 b, float_status_t &s) {
  return compare<binary64>(a, b, true, s);
}
