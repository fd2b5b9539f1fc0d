// RCPPS, RCPSS, RSQRTPS and RSQRTSS: 12-bit approximations of 1/x and 1/sqrt(x) by table lookup
// on the input's bit pattern. They read nothing of MXCSR (DAZ included: a denormal input counts
// as zero), raise no exception and never fault beyond the memory load. The results follow this
// processor's own tables, which may differ from a given host's in the last bits.

#include <array>

#include "cpu/simd/sse_fp.h"

using namespace qxsimd;

namespace {

// Each entry is the fraction of the result significand in units of 2^-15 for the midpoint of
// the input fractions that share its index, rounded to 12 bits (no value falls halfway):
//   rcp_table[i]    = 8 round(4096 (2 / (1 + (2i + 1) / 4096) - 1))
//   rsqrt_table0[j] = 8 round(4096 (sqrt(2 / (1 + (2j + 1) / 2048)) - 1))   (even exponent)
//   rsqrt_table1[j] = 8 round(4096 (2 / sqrt(1 + (2j + 1) / 2048) - 1))     (odd exponent)
// computed here in exact integer arithmetic.

constexpr u64 isqrt(u64 v) {
  u64 r = 0;
  for (u64 bit = 1ull << 62; bit; bit >>= 2) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
  }
  return r;
}

// round(sqrt(n / d)): with m = floor(sqrt(4n / d)) = floor(2 sqrt(n / d)), the nearest integer
// is (m + 1) / 2.
constexpr u64 round_sqrt_ratio(u64 n, u64 d) {
  return (isqrt(4 * n / d) + 1) / 2;
}

constexpr u16 rcp_entry(unsigned i) {
  // 4096 (2 / (1 + (2i + 1) / 4096) - 1) = 4096 (4095 - 2i) / (4097 + 2i)
  u64 num = 4096ull * (4095 - 2 * i), den = 4097 + 2 * i;
  return (u16)(8 * ((2 * num + den) / (2 * den)));
}
// 4096 sqrt(2 / (1 + (2j + 1) / 2048)) = sqrt(2^36 / (2049 + 2j))
constexpr u16 rsqrt_even_entry(unsigned j) {
  return (u16)(8 * (round_sqrt_ratio(1ull << 36, 2049 + 2 * j) - 4096));
}
// 4096 (2 / sqrt(1 + (2j + 1) / 2048)) = sqrt(2^37 / (2049 + 2j))
constexpr u16 rsqrt_odd_entry(unsigned j) {
  return (u16)(8 * (round_sqrt_ratio(1ull << 37, 2049 + 2 * j) - 4096));
}

template <size_t N>
constexpr std::array<u16, N> make_table(u16 (*entry)(unsigned)) {
  std::array<u16, N> t{};
  for (unsigned k = 0; k < N; k++) t[k] = entry(k);
  return t;
}

constexpr std::array<u16, 2048> rcp_table = make_table<2048>(rcp_entry);
constexpr std::array<u16, 1024> rsqrt_table0 = make_table<1024>(rsqrt_even_entry);
constexpr std::array<u16, 1024> rsqrt_table1 = make_table<1024>(rsqrt_odd_entry);

static_assert(rcp_table[0] == 32752 && rcp_table[1] == 32720 && rcp_table[2] == 32688 &&
                  rcp_table[1024] == 10912 && rcp_table[2046] == 16 && rcp_table[2047] == 8,
              "reciprocal table");
static_assert(rsqrt_table0[0] == 13560 && rsqrt_table0[1] == 13536 && rsqrt_table0[2] == 13520 &&
                  rsqrt_table0[1022] == 16 && rsqrt_table0[1023] == 8,
              "reciprocal square-root table, even exponents");
static_assert(rsqrt_table1[0] == 32752 && rsqrt_table1[1] == 32720 && rsqrt_table1[2] == 32688 &&
                  rsqrt_table1[1023] == 13576,
              "reciprocal square-root table, odd exponents");

constexpr float32 kSign = 0x80000000u, kInfinity = 0x7F800000u, kQuietBit = 0x00400000u,
                  kDefaultNaN = 0xFFC00000u;

float32 approximate_rcp(float32 x) {
  float32 sign = x & kSign;
  switch (float32_class(x)) {
    case float_zero:
    case float_denormal: return sign | kInfinity;
    case float_NaN: return x | kQuietBit;
    case float_negative_inf:
    case float_positive_inf: return sign;
    default: break;
  }
  s16 exp = (s16)(253 - extractFloat32Exp(x));
  if (exp <= 0) return sign;  // the reciprocal would be tiny
  return sign + ((u32)exp << 23) + ((u32)rcp_table[(x >> 12) & 0x7FF] << 8);
}

float32 approximate_rsqrt(float32 x) {
  switch (float32_class(x)) {
    case float_zero:
    case float_denormal: return (x & kSign) | kInfinity;
    case float_NaN: return x | kQuietBit;
    case float_negative_inf: return kDefaultNaN;
    case float_positive_inf: return 0;
    default: break;
  }
  if (x & kSign) return kDefaultNaN;
  s16 e = extractFloat32Exp(x);
  // The halving of the unbiased exponent rounds toward minus infinity.
  s16 exp = (s16)(126 - ((e - 127) >> 1));
  const std::array<u16, 1024> &table = e & 1 ? rsqrt_table1 : rsqrt_table0;
  return ((u32)exp << 23) + ((u32)table[(x >> 13) & 0x3FF] << 8);
}

template <float32 (*approx)(float32)>
void approximate_lanes(qxInstruction_c *i, unsigned n) {
  qx_xmm_reg_t r = XMM(i->reg_field);
  const qx_xmm_reg_t &s = XMM(i->rm_field);
  for (unsigned k = 0; k < n; k++) r.xmm_u32[k] = approx(s.xmm_u32[k]);
  XMM(i->reg_field) = r;
}

}  // namespace

void RCPPS_VpsWpsR(qxInstruction_c *i) {
  approximate_lanes<approximate_rcp>(i, 4);
}
void RCPSS_VssWssR(qxInstruction_c *i) {
  approximate_lanes<approximate_rcp>(i, 1);
}
void RSQRTPS_VpsWpsR(qxInstruction_c *i) {
  approximate_lanes<approximate_rsqrt>(i, 4);
}
void RSQRTSS_VssWssR(qxInstruction_c *i) {
  approximate_lanes<approximate_rsqrt>(i, 1);
}
