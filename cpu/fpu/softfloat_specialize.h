#pragma once
// NaN recognition, quieting, selection between two NaN operands, and the default NaNs (x86 rules:
// every default NaN has the sign bit set, the quiet bit set and an otherwise zero payload).

#include "cpu/fpu/softfloat.h"

constexpr float32 float32_default_nan = 0xFFC00000;
constexpr float64 float64_default_nan = 0xFFF8000000000000ULL;
extern const floatx80 floatx80_default_nan;  // fraction 0xC000000000000000, exp 0xFFFF
extern const float128 float128_default_nan;  // hi 0xFFFF800000000000, lo 0

constexpr u32 float32_quiet_bit = 0x00400000;
constexpr u64 float64_quiet_bit = 0x0008000000000000ULL;
constexpr u64 floatx80_quiet_bits = 0xC000000000000000ULL;  // integer bit and quiet bit
constexpr u64 float128_quiet_bit_hi = 0x0000800000000000ULL;

inline bool float32_is_nan(float32 a) {
  return (u32)(a << 1) > 0xFF000000;
}
inline bool float32_is_signaling_nan(float32 a) {
  return ((a >> 22) & 0x1FF) == 0x1FE && (a & 0x003FFFFF);
}
inline bool float32_is_denormal(float32 a) {
  return extractFloat32Exp(a) == 0 && extractFloat32Frac(a) != 0;
}
inline bool float64_is_nan(float64 a) {
  return (u64)(a << 1) > 0xFFE0000000000000ULL;
}
inline bool float64_is_signaling_nan(float64 a) {
  return ((a >> 51) & 0xFFF) == 0xFFE && (a & 0x0007FFFFFFFFFFFFULL);
}
inline bool float64_is_denormal(float64 a) {
  return extractFloat64Exp(a) == 0 && extractFloat64Frac(a) != 0;
}

// The extended NaN test ignores the integer bit; the operations screen out unsupported encodings
// (exponent non-zero, integer bit clear) before they look for NaNs.
inline bool floatx80_is_nan(floatx80 a) {
  return (a.exp & 0x7FFF) == 0x7FFF && (u64)(a.fraction << 1) != 0;
}
inline bool floatx80_is_signaling_nan(floatx80 a) {
  return (a.exp & 0x7FFF) == 0x7FFF && !(a.fraction & 0x4000000000000000ULL) &&
         (a.fraction & 0x3FFFFFFFFFFFFFFFULL);
}
inline bool floatx80_is_unsupported(floatx80 a) {
  return (a.exp & 0x7FFF) != 0 && !(a.fraction & 0x8000000000000000ULL);
}

inline bool float128_is_nan(float128 a) {
  return (u64)(a.hi << 1) >= 0xFFFE000000000000ULL && (a.lo || (a.hi & 0x0000FFFFFFFFFFFFULL));
}
inline bool float128_is_signaling_nan(float128 a) {
  return ((a.hi >> 47) & 0xFFFF) == 0xFFFE && (a.lo || (a.hi & 0x00007FFFFFFFFFFFULL));
}

// Two-operand rule; called only when a or b is a NaN (a is the left operand). IE for a signalling
// operand; binary32/64 read nan_handling_mode, the extended and binary128 forms never do.
float32 propagateFloat32NaN(float32 a, float32 b, float_status_t &status);
float64 propagateFloat64NaN(float64 a, float64 b, float_status_t &status);
floatx80 propagateFloatx80NaN(floatx80 a, floatx80 b, float_status_t &status);
float128 propagateFloat128NaN(float128 a, float128 b, float_status_t &status);

// Single-operand rule: IE for a signalling NaN, result quieted (same format).
float32 propagateFloat32NaN(float32 a, float_status_t &status);
float64 propagateFloat64NaN(float64 a, float_status_t &status);
floatx80 propagateFloatx80NaN(floatx80 a, float_status_t &status);

// Payload crossing between formats for a NaN operand (sign kept); IE for a signalling NaN.
float64 float32_nan_to_float64(float32 a, float_status_t &status);
float32 float64_nan_to_float32(float64 a, float_status_t &status);
floatx80 float32_nan_to_floatx80(float32 a, float_status_t &status);
floatx80 float64_nan_to_floatx80(float64 a, float_status_t &status);
float32 floatx80_nan_to_float32(floatx80 a, float_status_t &status);
float64 floatx80_nan_to_float64(floatx80 a, float_status_t &status);
float128 floatx80_nan_to_float128(floatx80 a, float_status_t &status);
floatx80 float128_nan_to_floatx80(float128 a, float_status_t &status);
