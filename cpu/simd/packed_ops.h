#pragma once
// Packed-integer lane operations shared by the MMX (8-byte) and the XMM (16-byte) forms of each
// instruction. Every operation reads its operands d (destination) and s (source) in full and
// writes a separate result r, so one register may be both operands.

#include <cstring>
#include <limits>
#include <type_traits>

#include "frame/types.h"

namespace qxsimd {

// Two-operand operation on N-byte values; an immediate-taking one gets imm8 too.
typedef void (*PackedOp)(u8 *r, const u8 *d, const u8 *s);
typedef void (*PackedOpIb)(u8 *r, const u8 *d, const u8 *s, u8 imm);
// Shift of every lane of d by an unsigned count.
typedef void (*PackedShift)(u8 *r, const u8 *d, u64 count);

template <class T>
inline T ld(const u8 *p, unsigned k) {
  T v;
  memcpy(&v, p + k * sizeof(T), sizeof(T));
  return v;
}
template <class T>
inline void st(u8 *p, unsigned k, T v) {
  memcpy(p + k * sizeof(T), &v, sizeof(T));
}
// Clamps an exact value to the range of T.
template <class T>
inline T sat(s64 v) {
  if (v < (s64)std::numeric_limits<T>::min()) return std::numeric_limits<T>::min();
  if (v > (s64)std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
  return (T)v;
}

// r[k] = f(d[k], s[k]) over the lanes of type T.
template <class T, unsigned N, class F>
inline void each(u8 *r, const u8 *d, const u8 *s, F f) {
  for (unsigned k = 0; k < N / sizeof(T); k++) st<T>(r, k, (T)f(ld<T>(d, k), ld<T>(s, k)));
}

// Horizontal pairs: the low half of the result from d, the high half from s.
template <class T, unsigned N, class F>
inline void pairs(u8 *r, const u8 *d, const u8 *s, F f) {
  constexpr unsigned n = N / sizeof(T);
  for (unsigned k = 0; k < n; k++) {
    const u8 *src = k < n / 2 ? d : s;
    unsigned j = 2 * (k % (n / 2));
    st<T>(r, k, (T)f(ld<T>(src, j), ld<T>(src, j + 1)));
  }
}

template <class T>
using S = std::make_signed_t<T>;
template <class T>
using U = std::make_unsigned_t<T>;

#define QX_EACH(name, T, expr)                          \
  template <unsigned N>                                 \
  void name(u8 *r, const u8 *d, const u8 *s) {          \
    each<T, N>(r, d, s, [](T a, T b) { return expr; }); \
  }

// Wrapping, saturating and bitwise arithmetic.
QX_EACH(paddb, u8, a + b)
QX_EACH(paddw, u16, a + b)
QX_EACH(paddd, u32, a + b)
QX_EACH(paddq, u64, a + b)
QX_EACH(psubb, u8, a - b)
QX_EACH(psubw, u16, a - b)
QX_EACH(psubd, u32, a - b)
QX_EACH(psubq, u64, a - b)
QX_EACH(paddsb, s8, sat<s8>((s64)a + b))
QX_EACH(paddsw, s16, sat<s16>((s64)a + b))
QX_EACH(psubsb, s8, sat<s8>((s64)a - b))
QX_EACH(psubsw, s16, sat<s16>((s64)a - b))
QX_EACH(paddusb, u8, sat<u8>((s64)a + b))
QX_EACH(paddusw, u16, sat<u16>((s64)a + b))
QX_EACH(psubusb, u8, sat<u8>((s64)a - b))
QX_EACH(psubusw, u16, sat<u16>((s64)a - b))
QX_EACH(pmullw, u16, (u32)a *b)
QX_EACH(pmulhw, s16, ((s32)a * b) >> 16)
QX_EACH(pmulhuw, u16, ((u32)a * b) >> 16)
QX_EACH(pmulhrsw, s16, ((((s32)a * b) >> 14) + 1) >> 1)
QX_EACH(pmulld, u32, a *b)
QX_EACH(pavgb, u8, ((u32)a + b + 1) >> 1)
QX_EACH(pavgw, u16, ((u32)a + b + 1) >> 1)
QX_EACH(pminub, u8, a < b ? a : b)
QX_EACH(pmaxub, u8, a > b ? a : b)
QX_EACH(pminsb, s8, a < b ? a : b)
QX_EACH(pmaxsb, s8, a > b ? a : b)
QX_EACH(pminuw, u16, a < b ? a : b)
QX_EACH(pmaxuw, u16, a > b ? a : b)
QX_EACH(pminsw, s16, a < b ? a : b)
QX_EACH(pmaxsw, s16, a > b ? a : b)
QX_EACH(pminud, u32, a < b ? a : b)
QX_EACH(pmaxud, u32, a > b ? a : b)
QX_EACH(pminsd, s32, a < b ? a : b)
QX_EACH(pmaxsd, s32, a > b ? a : b)
QX_EACH(pcmpeqb, u8, a == b ? 0xFF : 0)
QX_EACH(pcmpeqw, u16, a == b ? 0xFFFF : 0)
QX_EACH(pcmpeqd, u32, a == b ? ~0u : 0u)
QX_EACH(pcmpeqq, u64, a == b ? ~0ull : 0ull)
QX_EACH(pcmpgtb, s8, a > b ? -1 : 0)
QX_EACH(pcmpgtw, s16, a > b ? -1 : 0)
QX_EACH(pcmpgtd, s32, a > b ? -1 : 0)
QX_EACH(pcmpgtq, s64, a > b ? -1 : 0)
QX_EACH(pand, u64, a &b)
QX_EACH(pandn, u64, ~a &b)
QX_EACH(por, u64, a | b)
QX_EACH(pxor, u64, a ^ b)
// Absolute value of the source (the most negative value stays itself) and sign transfer.
QX_EACH(pabsb, s8, ((void)a, b < 0 ? (s8)(0u - (u8)b) : b))
QX_EACH(pabsw, s16, ((void)a, b < 0 ? (s16)(0u - (u16)b) : b))
QX_EACH(pabsd, s32, ((void)a, b < 0 ? (s32)(0u - (u32)b) : b))
QX_EACH(psignb, s8, b > 0 ? a : b == 0 ? 0 : (s8)(0u - (u8)a))
QX_EACH(psignw, s16, b > 0 ? a : b == 0 ? 0 : (s16)(0u - (u16)a))
QX_EACH(psignd, s32, b > 0 ? a : b == 0 ? 0 : (s32)(0u - (u32)a))
#undef QX_EACH

#define QX_PAIRS(name, T, expr)                          \
  template <unsigned N>                                  \
  void name(u8 *r, const u8 *d, const u8 *s) {           \
    pairs<T, N>(r, d, s, [](T a, T b) { return expr; }); \
  }
QX_PAIRS(phaddw, u16, a + b)
QX_PAIRS(phaddd, u32, a + b)
QX_PAIRS(phaddsw, s16, sat<s16>((s64)a + b))
QX_PAIRS(phsubw, u16, a - b)
QX_PAIRS(phsubd, u32, a - b)
QX_PAIRS(phsubsw, s16, sat<s16>((s64)a - b))
#undef QX_PAIRS

template <unsigned N>
void pmuludq(u8 *r, const u8 *d, const u8 *s) {
  for (unsigned k = 0; k < N / 8; k++) st<u64>(r, k, (u64)ld<u32>(d, 2 * k) * ld<u32>(s, 2 * k));
}
template <unsigned N>
void pmuldq(u8 *r, const u8 *d, const u8 *s) {
  for (unsigned k = 0; k < N / 8; k++) st<s64>(r, k, (s64)ld<s32>(d, 2 * k) * ld<s32>(s, 2 * k));
}
template <unsigned N>
void pmaddwd(u8 *r, const u8 *d, const u8 *s) {
  for (unsigned k = 0; k < N / 4; k++) {
    u32 a = (u32)((s32)ld<s16>(d, 2 * k) * ld<s16>(s, 2 * k));
    u32 b = (u32)((s32)ld<s16>(d, 2 * k + 1) * ld<s16>(s, 2 * k + 1));
    st<u32>(r, k, a + b);
  }
}
template <unsigned N>
void pmaddubsw(u8 *r, const u8 *d, const u8 *s) {
  for (unsigned k = 0; k < N / 2; k++) {
    s32 v = (s32)d[2 * k] * (s8)s[2 * k] + (s32)d[2 * k + 1] * (s8)s[2 * k + 1];
    st<s16>(r, k, sat<s16>(v));
  }
}
template <unsigned N>
void psadbw(u8 *r, const u8 *d, const u8 *s) {
  for (unsigned h = 0; h < N / 8; h++) {
    u64 sum = 0;
    for (unsigned k = 8 * h; k < 8 * h + 8; k++) sum += d[k] > s[k] ? d[k] - s[k] : s[k] - d[k];
    st<u64>(r, h, sum);
  }
}

// Narrowing packs: d's elements into the low half, s's into the high half.
template <class From, class To, unsigned N>
inline void pack(u8 *r, const u8 *d, const u8 *s) {
  constexpr unsigned n = N / sizeof(From);
  for (unsigned k = 0; k < n; k++) {
    st<To>(r, k, sat<To>(ld<From>(d, k)));
    st<To>(r, n + k, sat<To>(ld<From>(s, k)));
  }
}
template <unsigned N>
void packsswb(u8 *r, const u8 *d, const u8 *s) {
  pack<s16, s8, N>(r, d, s);
}
template <unsigned N>
void packuswb(u8 *r, const u8 *d, const u8 *s) {
  pack<s16, u8, N>(r, d, s);
}
template <unsigned N>
void packssdw(u8 *r, const u8 *d, const u8 *s) {
  pack<s32, s16, N>(r, d, s);
}
template <unsigned N>
void packusdw(u8 *r, const u8 *d, const u8 *s) {
  pack<s32, u16, N>(r, d, s);
}

// Interleaves elements base.. of d and s, base 0 (low half) or n/2 (high half).
template <class T, unsigned N, bool High>
inline void unpack(u8 *r, const u8 *d, const u8 *s) {
  constexpr unsigned n = N / sizeof(T), base = High ? n / 2 : 0;
  for (unsigned k = 0; k < n / 2; k++) {
    st<T>(r, 2 * k, ld<T>(d, base + k));
    st<T>(r, 2 * k + 1, ld<T>(s, base + k));
  }
}
#define QX_UNPACK(name, T, high)               \
  template <unsigned N>                        \
  void name(u8 *r, const u8 *d, const u8 *s) { \
    unpack<T, N, high>(r, d, s);               \
  }
QX_UNPACK(punpcklbw, u8, false)
QX_UNPACK(punpckhbw, u8, true)
QX_UNPACK(punpcklwd, u16, false)
QX_UNPACK(punpckhwd, u16, true)
QX_UNPACK(punpckldq, u32, false)
QX_UNPACK(punpckhdq, u32, true)
QX_UNPACK(punpcklqdq, u64, false)
QX_UNPACK(punpckhqdq, u64, true)
#undef QX_UNPACK

// Byte shuffle with d as the table: index bits (N - 1), bit 7 gives zero.
template <unsigned N>
void pshufb(u8 *r, const u8 *d, const u8 *s) {
  for (unsigned k = 0; k < N; k++) r[k] = (s[k] & 0x80) ? 0 : d[s[k] & (N - 1)];
}

// The 2N-byte value d:s (d in the upper half) shifted right by imm bytes, low N bytes kept.
template <unsigned N>
void palignr(u8 *r, const u8 *d, const u8 *s, u8 imm) {
  for (unsigned k = 0; k < N; k++) {
    unsigned j = k + imm;
    r[k] = j < N ? s[j] : j < 2 * N ? d[j - N] : 0;
  }
}

// Lane shifts: a count beyond the lane width clears logical shifts and fills arithmetic ones
// with the sign.
template <class T, unsigned N>
void psrl(u8 *r, const u8 *d, u64 count) {
  for (unsigned k = 0; k < N / sizeof(T); k++)
    st<T>(r, k, count >= 8 * sizeof(T) ? (T)0 : (T)(ld<T>(d, k) >> count));
}
template <class T, unsigned N>
void psll(u8 *r, const u8 *d, u64 count) {
  for (unsigned k = 0; k < N / sizeof(T); k++)
    st<T>(r, k, count >= 8 * sizeof(T) ? (T)0 : (T)(ld<T>(d, k) << count));
}
template <class T, unsigned N>
void psra(u8 *r, const u8 *d, u64 count) {
  if (count > 8 * sizeof(T) - 1) count = 8 * sizeof(T) - 1;
  for (unsigned k = 0; k < N / sizeof(T); k++) st<T>(r, k, (T)(ld<S<T>>(d, k) >> count));
}

}  // namespace qxsimd
