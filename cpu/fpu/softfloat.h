#pragma once
// Software floating point: value types, the status record, and the binary32 / binary64 operations.
//
// Everything here is integer arithmetic, so every result and every flag is the same on any host.
// Operations never trap and never log: they return their result and OR the exceptions they met into
// the caller's float_status_t. The x87 instructions build the record from the control word, the SSE
// instructions from MXCSR; both read the flags back and decide about traps themselves.
//
// Deliberate x86 particulars beside IEEE 754: the denormal-operand flag, the rounded-up flag (x87
// C1), underflow that depends on the underflow mask, flush-to-zero on binary32/binary64 results.

#include "frame/types.h"

typedef u32 float32;
typedef u64 float64;

// x87 extended: explicit integer bit 63 in fraction; sign and 15-bit exponent in exp.
struct floatx80 {
  u64 fraction;
  u16 exp;
};

// binary128: sign, 15-bit exponent and the top 48 fraction bits in hi, the low 64 in lo.
struct float128 {
  u64 lo;
  u64 hi;
};

struct float_status_t {
  s32 rounding_precision;  // 32, 64 or 80; read only by the extended rounding
  s32 rounding_mode;       // float_round_*
  s32 exception_flags;     // float_flag_* raised so far (ORed in)
  s32 exception_masks;     // same layout; set = masked
  s32 nan_handling_mode;   // binary32/64: 1 = first NaN operand wins, 0 = larger significand
  s32 flush_to_zero;       // binary32/64: a result that raises UE becomes a signed zero
};

enum {
  float_round_nearest_even = 0,
  float_round_down = 1,
  float_round_up = 2,
  float_round_to_zero = 3,
};

enum {
  float_flag_invalid = 0x01,
  float_flag_denormal = 0x02,
  float_flag_divbyzero = 0x04,
  float_flag_overflow = 0x08,
  float_flag_underflow = 0x10,
  float_flag_inexact = 0x20,
  float_flag_rounded_up = 0x200,  // only ever raised together with inexact
  float_all_exceptions_mask = 0x3F,
};

// What the rounding routines OR in when rounding increased the magnitude.
constexpr int float_flags_inexact_rounded_up = float_flag_inexact | float_flag_rounded_up;

enum float_value_class {
  float_zero = 0,
  float_NaN = 1,
  float_negative_inf = 2,
  float_positive_inf = 3,
  float_denormal = 4,
  float_normal = 5,
};

// Relation returned by the comparisons.
enum {
  float_relation_less = -1,
  float_relation_equal = 0,
  float_relation_greater = 1,
  float_relation_unordered = 2,
};

inline void float_raise(float_status_t &status, int flags) {
  status.exception_flags |= flags;
}
inline int get_float_rounding_mode(const float_status_t &status) {
  return status.rounding_mode;
}

// ----- Constant tables ---------------------------------------------------------------------------

extern const s32 countLeadingZerosHigh[256];
extern const u16 sqrtEvenAdjustments[16];
extern const u16 sqrtOddAdjustments[16];

// ----- Counting, estimates, normalisation --------------------------------------------------------

int countLeadingZeros32(u32 a);
int countLeadingZeros64(u64 a);

// First estimate of the square root of a (leading 1 in bit 31) for the exponent's parity.
u32 estimateSqrt32(s16 aExp, u32 a);
// Estimate of (a0:a1) / b, b with its top bit set: never below the true quotient, at most 2 above
// it (all ones when b <= a0); callers correct it with the exact remainder near a rounding boundary.
u64 estimateDiv128To64(u64 a0, u64 a1, u64 b);

void normalizeFloat32Subnormal(u32 aSig, s16 &zExp, u32 &zSig);
void normalizeFloat64Subnormal(u64 aSig, s16 &zExp, u64 &zSig);

// ----- Rounding and packing ----------------------------------------------------------------------

// value = absZ / 2^7
s32 roundAndPackInt32(int zSign, u64 absZ, float_status_t &status);
// value = absZ0 + absZ1 / 2^64
s64 roundAndPackInt64(int zSign, u64 absZ0, u64 absZ1, float_status_t &status);
// value = zSig * 2^(zExp - 0x9C); leading 1 in bit 30, bits 6-0 round
float32 roundAndPackFloat32(int zSign, s16 zExp, u32 zSig, float_status_t &status);
float32 normalizeRoundAndPackFloat32(int zSign, s16 zExp, u32 zSig, float_status_t &status);
// value = zSig * 2^(zExp - 0x43C); leading 1 in bit 62, bits 9-0 round
float64 roundAndPackFloat64(int zSign, s16 zExp, u64 zSig, float_status_t &status);
float64 normalizeRoundAndPackFloat64(int zSign, s16 zExp, u64 zSig, float_status_t &status);

// ----- Field access ------------------------------------------------------------------------------

inline u32 extractFloat32Frac(float32 a) {
  return a & 0x007FFFFF;
}
inline s16 extractFloat32Exp(float32 a) {
  return (a >> 23) & 0xFF;
}
inline int extractFloat32Sign(float32 a) {
  return a >> 31;
}
inline float32 packFloat32(int zSign, s16 zExp, u32 zSig) {
  return ((u32)zSign << 31) + ((u32)zExp << 23) + zSig;
}
inline u64 extractFloat64Frac(float64 a) {
  return a & 0x000FFFFFFFFFFFFFULL;
}
inline s16 extractFloat64Exp(float64 a) {
  return (a >> 52) & 0x7FF;
}
inline int extractFloat64Sign(float64 a) {
  return a >> 63;
}
inline float64 packFloat64(int zSign, s16 zExp, u64 zSig) {
  return ((u64)zSign << 63) + ((u64)zExp << 52) + zSig;
}

// ----- binary32 / binary64 operations ------------------------------------------------------------

float32 int32_to_float32(s32 a, float_status_t &status);
float64 int32_to_float64(s32 a);
float32 int64_to_float32(s64 a, float_status_t &status);
float64 int64_to_float64(s64 a, float_status_t &status);

s32 float32_to_int32(float32 a, float_status_t &status);
s32 float32_to_int32_round_to_zero(float32 a, float_status_t &status);
s64 float32_to_int64(float32 a, float_status_t &status);
s64 float32_to_int64_round_to_zero(float32 a, float_status_t &status);
s32 float64_to_int32(float64 a, float_status_t &status);
s32 float64_to_int32_round_to_zero(float64 a, float_status_t &status);
s64 float64_to_int64(float64 a, float_status_t &status);
s64 float64_to_int64_round_to_zero(float64 a, float_status_t &status);

float64 float32_to_float64(float32 a, float_status_t &status);
float32 float64_to_float32(float64 a, float_status_t &status);

float32 float32_round_to_int(float32 a, float_status_t &status);
float32 float32_add(float32 a, float32 b, float_status_t &status);
float32 float32_sub(float32 a, float32 b, float_status_t &status);
float32 float32_mul(float32 a, float32 b, float_status_t &status);
float32 float32_div(float32 a, float32 b, float_status_t &status);
float32 float32_sqrt(float32 a, float_status_t &status);
float_value_class float32_class(float32 a);
int float32_compare(float32 a, float32 b, float_status_t &status);
int float32_compare_quiet(float32 a, float32 b, float_status_t &status);

float64 float64_round_to_int(float64 a, float_status_t &status);
float64 float64_add(float64 a, float64 b, float_status_t &status);
float64 float64_sub(float64 a, float64 b, float_status_t &status);
float64 float64_mul(float64 a, float64 b, float_status_t &status);
float64 float64_div(float64 a, float64 b, float_status_t &status);
float64 float64_sqrt(float64 a, float_status_t &status);
float_value_class float64_class(float64 a);
int float64_compare(float64 a, float64 b, float_status_t &status);
int float64_compare_quiet(float64 a, float64 b, float_status_t &status);

// ----- The eight SSE compare predicates (CMPPS / CMPPD immediate 0-7) ----------------------------

inline int float32_eq_ordered_quiet(float32 a, float32 b, float_status_t &s) {
  return float32_compare_quiet(a, b, s) == float_relation_equal;
}
inline int float32_lt_ordered_signalling(float32 a, float32 b, float_status_t &s) {
  return float32_compare(a, b, s) == float_relation_less;
}
inline int float32_le_ordered_signalling(float32 a, float32 b, float_status_t &s) {
  int r = float32_compare(a, b, s);
  return r == float_relation_less || r == float_relation_equal;
}
inline int float32_unordered_quiet(float32 a, float32 b, float_status_t &s) {
  return float32_compare_quiet(a, b, s) == float_relation_unordered;
}
inline int float32_neq_unordered_quiet(float32 a, float32 b, float_status_t &s) {
  return float32_compare_quiet(a, b, s) != float_relation_equal;
}
inline int float32_nlt_unordered_signalling(float32 a, float32 b, float_status_t &s) {
  return float32_compare(a, b, s) != float_relation_less;
}
inline int float32_nle_unordered_signalling(float32 a, float32 b, float_status_t &s) {
  int r = float32_compare(a, b, s);
  return r != float_relation_less && r != float_relation_equal;
}
inline int float32_ordered_quiet(float32 a, float32 b, float_status_t &s) {
  return float32_compare_quiet(a, b, s) != float_relation_unordered;
}

inline int float64_eq_ordered_quiet(float64 a, float64 b, float_status_t &s) {
  return float64_compare_quiet(a, b, s) == float_relation_equal;
}
inline int float64_lt_ordered_signalling(float64 a, float64 b, float_status_t &s) {
  return float64_compare(a, b, s) == float_relation_less;
}
inline int float64_le_ordered_signalling(float64 a, float64 b, float_status_t &s) {
  int r = float64_compare(a, b, s);
  return r == float_relation_less || r == float_relation_equal;
}
inline int float64_unordered_quiet(float64 a, float64 b, float_status_t &s) {
  return float64_compare_quiet(a, b, s) == float_relation_unordered;
}
inline int float64_neq_unordered_quiet(float64 a, float64 b, float_status_t &s) {
  return float64_compare_quiet(a, b, s) != float_relation_equal;
}
inline int float64_nlt_unordered_signalling(float64 a, float64 b, float_status_t &s) {
  return float64_compare(a, b, s) != float_relation_less;
}
inline int float64_nle_unordered_signalling(float64 a, float64 b, float_status_t &s) {
  int r = float64_compare(a, b, s);
  return r != float_relation_less && r != float_relation_equal;
}
inline int float64_ordered_quiet(float64 a, float64 b, float_status_t &s) {
  return float64_compare_quiet(a, b, s) != float_relation_unordered;
}
