#pragma once
// Differential harness of the software float core against the host: binary32/binary64 against SSE
// (MXCSR for the rounding mode, the flags, FZ and DAZ), extended against the x87 (control word for
// precision and rounding, status word for the flags and C1), binary128 against gcc's __float128.
// Shared by the unit tests (a few hundred thousand cases per operation) and the benchmark
// (millions).

#include <cstdio>
#include <cstring>
#include <fenv.h>
#include <functional>
#include <string>
#include <vector>

#include "cpu/fpu/softfloat.h"
#include "cpu/fpu/softfloat128.h"
#include "cpu/fpu/softfloat_specialize.h"
#include "cpu/fpu/softfloatx80.h"

namespace sfo {

// ----- Values ------------------------------------------------------------------------------------

enum kind { k_f32, k_f64, k_x80, k_f128, k_i16, k_i32, k_i64, k_rel };

// One operand or result of any type: float32/float64/integers in lo, floatx80 as (fraction, exp),
// float128 as (lo, hi).
struct value {
  u64 lo = 0;
  u64 hi = 0;
  bool operator==(const value &o) const { return lo == o.lo && hi == o.hi; }
};

inline value of_x80(floatx80 a) {
  return {a.fraction, a.exp};
}
inline floatx80 to_x80(value v) {
  return floatx80{v.lo, (u16)v.hi};
}
inline value of_f128(float128 a) {
  return {a.lo, a.hi};
}
inline float128 to_f128(value v) {
  return float128{v.lo, v.hi};
}

// Magnitude of a result (sign dropped), to tell whether rounding went away from zero.
inline value magnitude(kind k, value v) {
  switch (k) {
    case k_f32: return {v.lo & 0x7FFFFFFF, 0};
    case k_f64: return {v.lo & 0x7FFFFFFFFFFFFFFFULL, 0};
    case k_x80: return {v.lo, v.hi & 0x7FFF};
    case k_i16: return {(u64)(u16)((s16)v.lo < 0 ? -(s16)v.lo : (s16)v.lo), 0};
    case k_i32: return {(u64)(u32)((s32)v.lo < 0 ? 0 - (u32)v.lo : (u32)v.lo), 0};
    case k_i64: return {(s64)v.lo < 0 ? 0 - v.lo : v.lo, 0};
    default: return v;
  }
}

inline std::string show(kind k, value v) {
  char buf[64];
  switch (k) {
    case k_f32: snprintf(buf, sizeof buf, "%08llx", (unsigned long long)(u32)v.lo); break;
    case k_x80:
      snprintf(buf, sizeof buf, "%04llx:%016llx", (unsigned long long)v.hi,
               (unsigned long long)v.lo);
      break;
    case k_f128:
      snprintf(buf, sizeof buf, "%016llx:%016llx", (unsigned long long)v.hi,
               (unsigned long long)v.lo);
      break;
    case k_rel: snprintf(buf, sizeof buf, "%d", (int)(s64)v.lo); break;
    default: snprintf(buf, sizeof buf, "%016llx", (unsigned long long)v.lo); break;
  }
  return buf;
}

// ----- Operand generation ------------------------------------------------------------------------

struct rng {
  u64 s;
  explicit rng(u64 seed) : s(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  u64 next() {
    u64 z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  unsigned below(unsigned n) { return (unsigned)(next() % n); }
};

// A fraction of `bits` bits with the patterns that break rounding: zero, one, all ones, a lone top
// bit, runs of ones or zeros at either end, sparse bits, and plain random bits.
inline u64 edge_fraction(rng &r, int bits) {
  u64 mask = bits >= 64 ? ~(u64)0 : (((u64)1 << bits) - 1);
  u64 x = r.next();
  switch (r.below(10)) {
    case 0: return 0;
    case 1: return 1;
    case 2: return mask;
    case 3: return (u64)1 << (bits - 1);
    case 4: return (mask >> r.below(bits)) & mask;
    case 5: return (mask << r.below(bits)) & mask;
    case 6: return (x & r.next() & r.next()) & mask;
    case 7: return ((u64)1 << r.below(bits)) | ((u64)1 << r.below(bits));
    default: return x & mask;
  }
}

// Biased exponent: extremes, around the bias, or anywhere.
inline u64 edge_exponent(rng &r, u64 max, u64 bias) {
  switch (r.below(8)) {
    case 0: return 0;
    case 1: return max;
    case 2: return 1 + r.below(3);
    case 3: return max - 1 - r.below(3);
    case 4: return bias - 40 + r.below(80);
    default: return r.next() % (max + 1);
  }
}

inline value gen_f32(rng &r) {
  if (r.below(8) == 0) return {(u32)r.next(), 0};
  u64 e = edge_exponent(r, 0xFF, 0x7F);
  return {((r.next() & 1) << 31) | (e << 23) | edge_fraction(r, 23), 0};
}
inline value gen_f64(rng &r) {
  if (r.below(8) == 0) return {r.next(), 0};
  u64 e = edge_exponent(r, 0x7FF, 0x3FF);
  return {((r.next() & 1) << 63) | (e << 52) | edge_fraction(r, 52), 0};
}
// Supported extended encodings mostly; now and then an unnormal, pseudo-denormal or pseudo-NaN.
inline value gen_x80(rng &r) {
  u64 e = edge_exponent(r, 0x7FFF, 0x3FFF);
  u64 f = edge_fraction(r, 63);
  bool integer_bit = e != 0;
  if (r.below(64) == 0) integer_bit = !integer_bit;
  return {f | ((u64)integer_bit << 63), ((r.next() & 1) << 15) | e};
}
inline value gen_f128(rng &r) {
  u64 e = edge_exponent(r, 0x7FFF, 0x3FFF);
  u64 f0 = edge_fraction(r, 48), f1 = r.below(3) ? edge_fraction(r, 64) : r.next();
  return {f1, ((r.next() & 1) << 63) | (e << 48) | f0};
}
inline value gen_int(rng &r, int bits) {
  u64 x = r.next();
  switch (r.below(6)) {
    case 0: x &= ((u64)1 << r.below(bits)) * 2 - 1; break;
    case 1: x = (u64)1 << r.below(bits); break;
    case 2: x = -(s64)(x & (((u64)1 << r.below(bits)) * 2 - 1)); break;
    default: break;
  }
  if (bits == 32) x = (u64)(s64)(s32)x;
  return {x, 0};
}

inline value gen(rng &r, kind k) {
  switch (k) {
    case k_f32: return gen_f32(r);
    case k_f64: return gen_f64(r);
    case k_x80: return gen_x80(r);
    case k_f128: return gen_f128(r);
    case k_i16: return {(u64)(s64)(s16)gen_int(r, 32).lo, 0};
    case k_i32: return gen_int(r, 32);
    default: return gen_int(r, 64);
  }
}

// Second operand close to the first in exponent, for cancellation, alignment and halfway sums.
inline value gen_near(rng &r, kind k, value a) {
  value b = gen(r, k);
  int d = (int)r.below(70) - 5;
  switch (k) {
    case k_f32: {
      int e = (int)((a.lo >> 23) & 0xFF) - d;
      if (e < 0) e = 0;
      b.lo = (b.lo & 0x807FFFFF) | ((u64)(e & 0xFF) << 23);
      break;
    }
    case k_f64: {
      int e = (int)((a.lo >> 52) & 0x7FF) - d;
      if (e < 0) e = 0;
      b.lo = (b.lo & 0x800FFFFFFFFFFFFFULL) | ((u64)(e & 0x7FF) << 52);
      break;
    }
    case k_x80: {
      int e = (int)(a.hi & 0x7FFF) - d;
      if (e < 1) e = 1;
      b.hi = (b.hi & 0x8000) | (u64)(e & 0x7FFF);
      b.lo |= 0x8000000000000000ULL;
      break;
    }
    case k_f128: {
      int e = (int)((a.hi >> 48) & 0x7FFF) - d * 2;
      if (e < 0) e = 0;
      b.hi = (b.hi & 0x8000FFFFFFFFFFFFULL) | ((u64)(e & 0x7FFF) << 48);
      break;
    }
    default: break;
  }
  return b;
}

// ----- Host SSE ----------------------------------------------------------------------------------

// MXCSR for a run: rounding mode, all exceptions masked, optional FZ (bit 15) and DAZ (bit 6).
inline u32 mxcsr_for(int mode, bool fz, bool daz) {
  return 0x1F80u | ((u32)mode << 13) | (fz ? 0x8000u : 0) | (daz ? 0x40u : 0);
}

// Runs one SSE instruction with xmm0 = a, xmm1 = b (or rax = a for integer sources) under mxcsr;
// returns xmm0 (or rax) and the raised flags. MXCSR is back at its default afterwards.
#define SFO_SSE_XX(fn, insn, movin, movout)                                                  \
  inline u64 fn(u64 a, u64 b, u32 mxcsr, int &flags) {                                       \
    u64 r;                                                                                   \
    u32 out, def = 0x1F80;                                                                   \
    asm volatile("ldmxcsr %[m]\n\t" movin " %[a], %%xmm0\n\t" movin " %[b], %%xmm1\n\t" insn \
                 "\n\t" movout " %%xmm0, %[r]\n\tstmxcsr %[o]\n\tldmxcsr %[d]"               \
                 : [r] "=r"(r), [o] "=m"(out)                                                \
                 : [a] "r"(a), [b] "r"(b), [m] "m"(mxcsr), [d] "m"(def)                      \
                 : "xmm0", "xmm1");                                                          \
    flags = out & 0x3F;                                                                      \
    return r;                                                                                \
  }

SFO_SSE_XX(sse_addss, "addss %%xmm1, %%xmm0", "movq", "movq")
SFO_SSE_XX(sse_subss, "subss %%xmm1, %%xmm0", "movq", "movq")
SFO_SSE_XX(sse_mulss, "mulss %%xmm1, %%xmm0", "movq", "movq")
SFO_SSE_XX(sse_divss, "divss %%xmm1, %%xmm0", "movq", "movq")
SFO_SSE_XX(sse_sqrtss, "sqrtss %%xmm0, %%xmm0", "movq", "movq")
SFO_SSE_XX(sse_addsd, "addsd %%xmm1, %%xmm0", "movq", "movq")
SFO_SSE_XX(sse_subsd, "subsd %%xmm1, %%xmm0", "movq", "movq")
SFO_SSE_XX(sse_mulsd, "mulsd %%xmm1, %%xmm0", "movq", "movq")
SFO_SSE_XX(sse_divsd, "divsd %%xmm1, %%xmm0", "movq", "movq")
SFO_SSE_XX(sse_sqrtsd, "sqrtsd %%xmm0, %%xmm0", "movq", "movq")
SFO_SSE_XX(sse_cvtss2sd, "cvtss2sd %%xmm0, %%xmm0", "movq", "movq")
SFO_SSE_XX(sse_cvtsd2ss, "cvtsd2ss %%xmm0, %%xmm0", "movq", "movq")
SFO_SSE_XX(sse_roundss, "roundss $4, %%xmm0, %%xmm0", "movq", "movq")
SFO_SSE_XX(sse_roundsd, "roundsd $4, %%xmm0, %%xmm0", "movq", "movq")
#undef SFO_SSE_XX

// Float to integer: xmm0 = a, result in a general register.
#define SFO_SSE_XR(fn, insn)                                                                     \
  inline u64 fn(u64 a, u64, u32 mxcsr, int &flags) {                                             \
    u64 r = 0;                                                                                   \
    u32 out, def = 0x1F80;                                                                       \
    asm volatile("ldmxcsr %[m]\n\tmovq %[a], %%xmm0\n\t" insn "\n\tstmxcsr %[o]\n\tldmxcsr %[d]" \
                 : [r] "+r"(r), [o] "=m"(out)                                                    \
                 : [a] "r"(a), [m] "m"(mxcsr), [d] "m"(def)                                      \
                 : "xmm0");                                                                      \
    flags = out & 0x3F;                                                                          \
    return r;                                                                                    \
  }

SFO_SSE_XR(sse_cvtss2si32, "cvtss2si %%xmm0, %k[r]")
SFO_SSE_XR(sse_cvttss2si32, "cvttss2si %%xmm0, %k[r]")
SFO_SSE_XR(sse_cvtss2si64, "cvtss2si %%xmm0, %q[r]")
SFO_SSE_XR(sse_cvttss2si64, "cvttss2si %%xmm0, %q[r]")
SFO_SSE_XR(sse_cvtsd2si32, "cvtsd2si %%xmm0, %k[r]")
SFO_SSE_XR(sse_cvttsd2si32, "cvttsd2si %%xmm0, %k[r]")
SFO_SSE_XR(sse_cvtsd2si64, "cvtsd2si %%xmm0, %q[r]")
SFO_SSE_XR(sse_cvttsd2si64, "cvttsd2si %%xmm0, %q[r]")
#undef SFO_SSE_XR

// Integer to float: general register a, result from xmm0.
#define SFO_SSE_RX(fn, insn)                                             \
  inline u64 fn(u64 a, u64, u32 mxcsr, int &flags) {                     \
    u64 r;                                                               \
    u32 out, def = 0x1F80;                                               \
    asm volatile("ldmxcsr %[m]\n\tpxor %%xmm0, %%xmm0\n\t" insn          \
                 "\n\tmovq %%xmm0, %[r]\n\tstmxcsr %[o]\n\tldmxcsr %[d]" \
                 : [r] "=r"(r), [o] "=m"(out)                            \
                 : [a] "r"(a), [m] "m"(mxcsr), [d] "m"(def)              \
                 : "xmm0");                                              \
    flags = out & 0x3F;                                                  \
    return r;                                                            \
  }

SFO_SSE_RX(sse_cvtsi2ss32, "cvtsi2ss %k[a], %%xmm0")
SFO_SSE_RX(sse_cvtsi2ss64, "cvtsi2ss %q[a], %%xmm0")
SFO_SSE_RX(sse_cvtsi2sd32, "cvtsi2sd %k[a], %%xmm0")
SFO_SSE_RX(sse_cvtsi2sd64, "cvtsi2sd %q[a], %%xmm0")
#undef SFO_SSE_RX

// Compares into EFLAGS, turned back into a relation.
#define SFO_SSE_CMP(fn, insn)                                                              \
  inline u64 fn(u64 a, u64 b, u32 mxcsr, int &flags) {                                     \
    u8 zf, pf, cf;                                                                         \
    u32 out, def = 0x1F80;                                                                 \
    asm volatile("ldmxcsr %[m]\n\tmovq %[a], %%xmm0\n\tmovq %[b], %%xmm1\n\t" insn         \
                 "\n\tsetz %[z]\n\tsetp %[p]\n\tsetc %[c]\n\tstmxcsr %[o]\n\tldmxcsr %[d]" \
                 : [z] "=q"(zf), [p] "=q"(pf), [c] "=q"(cf), [o] "=m"(out)                 \
                 : [a] "r"(a), [b] "r"(b), [m] "m"(mxcsr), [d] "m"(def)                    \
                 : "xmm0", "xmm1", "cc");                                                  \
    flags = out & 0x3F;                                                                    \
    int rel = pf ? 2 : zf ? 0 : cf ? -1 : 1;                                               \
    return (u64)(s64)rel;                                                                  \
  }

SFO_SSE_CMP(sse_comiss, "comiss %%xmm1, %%xmm0")
SFO_SSE_CMP(sse_ucomiss, "ucomiss %%xmm1, %%xmm0")
SFO_SSE_CMP(sse_comisd, "comisd %%xmm1, %%xmm0")
SFO_SSE_CMP(sse_ucomisd, "ucomisd %%xmm1, %%xmm0")
#undef SFO_SSE_CMP

// ----- Host x87 ----------------------------------------------------------------------------------

// Control word: all exceptions masked, precision control (24 -> 0, 53 -> 2, 64 -> 3), rounding.
inline u16 x87_cw(int precision, int mode) {
  int pc = precision == 32 ? 0 : precision == 64 ? 2 : 3;
  return (u16)(0x7F | (pc << 8) | (mode << 10));
}

struct x87_out {
  floatx80 st0;
  floatx80 st1;
  u16 sw;
};

// Extended operand in memory as the x87 stores it.
struct x87_mem {
  u64 fraction;
  u16 exp;
  u16 pad[3];
};

// op: instructions run after "fldt b; fldt a" (st0 = a, st1 = b); the status word is read before
// the stores. Stack afterwards: st0 and st1 stored, rest discarded by fninit.
#define SFO_X87_2(fn, insn)                                                                        \
  inline x87_out fn(floatx80 a, floatx80 b, u16 cw) {                                              \
    x87_mem ma = {a.fraction, a.exp, {0, 0, 0}}, mb = {b.fraction, b.exp, {0, 0, 0}}, r0, r1;      \
    u16 sw;                                                                                        \
    asm volatile("fninit\n\tfldcw %[cw]\n\tfldt %[b]\n\tfldt %[a]\n\t" insn                        \
                 "\n\tfnstsw %[sw]\n\tfstpt %[r0]\n\tfstpt %[r1]\n\tfninit"                        \
                 : [sw] "=m"(sw), [r0] "=m"(r0), [r1] "=m"(r1)                                     \
                 : [a] "m"(ma), [b] "m"(mb), [cw] "m"(cw)                                          \
                 : "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)", "memory"); \
    return {floatx80{r0.fraction, r0.exp}, floatx80{r1.fraction, r1.exp}, sw};                     \
  }

SFO_X87_2(x87_fadd, "fadd %%st(1), %%st")
SFO_X87_2(x87_fsub, "fsub %%st(1), %%st")
SFO_X87_2(x87_fmul, "fmul %%st(1), %%st")
SFO_X87_2(x87_fdiv, "fdiv %%st(1), %%st")
SFO_X87_2(x87_fsqrt, "fsqrt")
SFO_X87_2(x87_frndint, "frndint")
SFO_X87_2(x87_fscale, "fscale")
SFO_X87_2(x87_fxtract, "fstp %%st(1)\n\tfxtract")
#undef SFO_X87_2

// With overflow or underflow unmasked the x87 delivers the re-biased result into its register and
// leaves the fault pending; fnsave reads register and status word without waiting and resets the
// unit, so no fault is taken.
struct x87_save_image {
  u16 cw, pad0, sw, pad1, tw, pad2;
  u32 fip;
  u16 fcs, fop;
  u32 fdp;
  u16 fds, pad3;
  u8 st[80];
};

#define SFO_X87_U(fn, insn)                                                                        \
  inline x87_out fn(floatx80 a, floatx80 b, u16 cw) {                                              \
    x87_mem ma = {a.fraction, a.exp, {0, 0, 0}}, mb = {b.fraction, b.exp, {0, 0, 0}};              \
    x87_save_image img;                                                                            \
    asm volatile("fninit\n\tfldcw %[cw]\n\tfldt %[b]\n\tfldt %[a]\n\t" insn                        \
                 "\n\tfnsave %[img]\n\tfninit"                                                     \
                 : [img] "=m"(img)                                                                 \
                 : [a] "m"(ma), [b] "m"(mb), [cw] "m"(cw)                                          \
                 : "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)", "memory"); \
    floatx80 st0;                                                                                  \
    memcpy(&st0.fraction, img.st, 8);                                                              \
    memcpy(&st0.exp, img.st + 8, 2);                                                               \
    return {st0, floatx80{0, 0}, img.sw};                                                          \
  }

SFO_X87_U(x87_fadd_unmasked, "fadd %%st(1), %%st")
SFO_X87_U(x87_fsub_unmasked, "fsub %%st(1), %%st")
SFO_X87_U(x87_fmul_unmasked, "fmul %%st(1), %%st")
SFO_X87_U(x87_fdiv_unmasked, "fdiv %%st(1), %%st")
SFO_X87_U(x87_fscale_unmasked, "fscale")
#undef SFO_X87_U

// fcomi / fucomi of st0 = a with st1 = b into EFLAGS.
#define SFO_X87_CMP(fn, insn)                                                                 \
  inline int fn(floatx80 a, floatx80 b, u16 cw, u16 &sw) {                                    \
    x87_mem ma = {a.fraction, a.exp, {0, 0, 0}}, mb = {b.fraction, b.exp, {0, 0, 0}};         \
    u8 zf, pf, cf;                                                                            \
    asm volatile("fninit\n\tfldcw %[cw]\n\tfldt %[b]\n\tfldt %[a]\n\t" insn                   \
                 "\n\tsetz %[z]\n\tsetp %[p]\n\tsetc %[c]\n\tfnstsw %[sw]\n\tfninit"          \
                 : [sw] "=m"(sw), [z] "=q"(zf), [p] "=q"(pf), [c] "=q"(cf)                    \
                 : [a] "m"(ma), [b] "m"(mb), [cw] "m"(cw)                                     \
                 : "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)", "cc", \
                   "memory");                                                                 \
    return pf ? 2 : zf ? 0 : cf ? -1 : 1;                                                     \
  }

SFO_X87_CMP(x87_fcomi, "fcomi %%st(1), %%st")
SFO_X87_CMP(x87_fucomi, "fucomi %%st(1), %%st")
#undef SFO_X87_CMP

// Stores of st0 = a: integers (rounded by the control word or truncated) and narrower floats.
#define SFO_X87_ST(fn, T, insn)                                                                    \
  inline u64 fn(floatx80 a, u16 cw, u16 &sw) {                                                     \
    x87_mem ma = {a.fraction, a.exp, {0, 0, 0}};                                                   \
    T r = 0;                                                                                       \
    asm volatile("fninit\n\tfldcw %[cw]\n\tfldt %[a]\n\t" insn " %[r]\n\tfnstsw %[sw]\n\tfninit"   \
                 : [sw] "=m"(sw), [r] "=m"(r)                                                      \
                 : [a] "m"(ma), [cw] "m"(cw)                                                       \
                 : "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)", "memory"); \
    return (u64)r;                                                                                 \
  }

SFO_X87_ST(x87_fist16, u16, "fistps")
SFO_X87_ST(x87_fist32, u32, "fistpl")
SFO_X87_ST(x87_fist64, u64, "fistpll")
SFO_X87_ST(x87_fisttp16, u16, "fisttps")
SFO_X87_ST(x87_fisttp32, u32, "fisttpl")
SFO_X87_ST(x87_fisttp64, u64, "fisttpll")
SFO_X87_ST(x87_fst32, u32, "fstps")
SFO_X87_ST(x87_fst64, u64, "fstpl")
#undef SFO_X87_ST

// Loads into st0, stored back as extended.
#define SFO_X87_LD(fn, T, insn)                                                                    \
  inline floatx80 fn(u64 a, u16 cw, u16 &sw) {                                                     \
    T ma = (T)a;                                                                                   \
    x87_mem r;                                                                                     \
    asm volatile("fninit\n\tfldcw %[cw]\n\t" insn " %[a]\n\tfnstsw %[sw]\n\tfstpt %[r]\n\tfninit"  \
                 : [sw] "=m"(sw), [r] "=m"(r)                                                      \
                 : [a] "m"(ma), [cw] "m"(cw)                                                       \
                 : "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)", "memory"); \
    return floatx80{r.fraction, r.exp};                                                            \
  }

SFO_X87_LD(x87_fld32, u32, "flds")
SFO_X87_LD(x87_fld64, u64, "fldl")
SFO_X87_LD(x87_fild32, u32, "fildl")
SFO_X87_LD(x87_fild64, u64, "fildll")
#undef SFO_X87_LD

// ----- Host binary128 ----------------------------------------------------------------------------

inline __float128 as_q(value v) {
  __float128 q;
  u64 w[2] = {v.lo, v.hi};
  memcpy(&q, w, 16);
  return q;
}
inline value of_q(__float128 q) {
  u64 w[2];
  memcpy(w, &q, 16);
  return {w[0], w[1]};
}

// Flags of the C library's floating-point environment, in the core's bit layout.
inline int fenv_flags() {
  int e = fetestexcept(FE_ALL_EXCEPT);
  return ((e & FE_INVALID) ? float_flag_invalid : 0) |
         ((e & FE_DIVBYZERO) ? float_flag_divbyzero : 0) |
         ((e & FE_OVERFLOW) ? float_flag_overflow : 0) |
         ((e & FE_UNDERFLOW) ? float_flag_underflow : 0) |
         ((e & FE_INEXACT) ? float_flag_inexact : 0);
}

// ----- The differential runner -------------------------------------------------------------------

// One host evaluation: the result and the flags in the core's layout.
struct host_result {
  value v;
  int flags;
};

// A configuration of the host and the core for one run.
struct setup {
  int mode = 0;        // rounding mode
  int precision = 80;  // x87 precision control
  bool fz = false;     // MXCSR.FZ with UM set: the core's flush_to_zero
  bool daz = false;    // MXCSR.DAZ: denormal inputs replaced by zeros before the core runs
  int unmasked = 0;    // exceptions left unmasked (the x87 overflow / underflow runs)
};

struct float_op {
  const char *name;
  kind in_a, in_b, out;  // in_b == in_a and unused for one-operand operations
  int arity;
  std::function<value(value, value, float_status_t &)> ours;
  std::function<host_result(value, value, const setup &)> host;
  // Flags compared (the rest are checked by the unit tests against the rules).
  int flag_mask;
  // When set, the host does not define this case (the core's rule is checked elsewhere).
  std::function<bool(value, value, const setup &)> skip;
  bool sse_like =
      false;  // float32/float64 family: rounded-up derived from the round-to-zero result
  bool sets_rounded_up = true;
};

struct run_report {
  u64 cases = 0;
  u64 mismatches = 0;
  std::vector<std::string> first;
};

inline float_status_t status_for(const setup &s) {
  float_status_t st;
  st.rounding_precision = s.precision;
  st.rounding_mode = s.mode;
  st.exception_flags = 0;
  st.exception_masks = float_all_exceptions_mask & ~s.unmasked;
  st.nan_handling_mode = 1;
  st.flush_to_zero = s.fz;
  return st;
}

// The SSE handlers replace denormal inputs by zeros of their sign under DAZ before the core runs.
inline value daz_input(kind k, value v) {
  if (k == k_f32 && float32_class((u32)v.lo) == float_denormal) return {v.lo & 0x80000000, 0};
  if (k == k_f64 && float64_class(v.lo) == float_denormal) {
    return {v.lo & 0x8000000000000000ULL, 0};
  }
  return v;
}

inline void check_case(const float_op &op, const setup &s, value a, value b, run_report &rep) {
  if (op.skip && op.skip(a, b, s)) return;
  ++rep.cases;
  value ca = a, cb = b;
  if (s.daz) {
    ca = daz_input(op.in_a, a);
    cb = daz_input(op.in_b, b);
  }
  float_status_t st = status_for(s);
  value got = op.ours(ca, cb, st);
  int got_flags = st.exception_flags & (op.flag_mask | float_flag_rounded_up);
  host_result want = op.host(a, b, s);
  if (s.fz && op.sse_like && (op.out == k_f32 || op.out == k_f64)) {
    // The host flushes exact tiny results too; the core flushes only results that raise UE, and an
    // exact tiny result raises none while UE is masked. Such a result must be the unflushed one.
    setup plain = s;
    plain.fz = false;
    host_result unflushed = op.host(a, b, plain);
    bool denormal = op.out == k_f32 ? float32_class((u32)unflushed.v.lo) == float_denormal
                                    : float64_class(unflushed.v.lo) == float_denormal;
    if (denormal && !(unflushed.flags & float_flag_inexact)) want = unflushed;
  }
  int want_flags = want.flags & op.flag_mask;
  if (op.sse_like) {
    if (op.sets_rounded_up && s.mode != float_round_to_zero && (want.flags & float_flag_inexact)) {
      setup rz = s;
      rz.mode = float_round_to_zero;
      host_result t = op.host(a, b, rz);
      if (!(magnitude(op.out, t.v) == magnitude(op.out, want.v))) {
        want_flags |= float_flag_rounded_up;
      }
    }
  } else {
    want_flags |= want.flags & float_flag_rounded_up;
  }
  if (got == want.v && got_flags == want_flags) return;
  if (++rep.mismatches <= 8) {
    char buf[256];
    snprintf(buf, sizeof buf,
             "%s mode %d pc %d fz %d daz %d unmasked %02x: a=%s b=%s ours %s flags %03x, host %s "
             "flags %03x",
             op.name, s.mode, s.precision, s.fz, s.daz, s.unmasked, show(op.in_a, a).c_str(),
             show(op.in_b, b).c_str(), show(op.out, got).c_str(), got_flags,
             show(op.out, want.v).c_str(), want_flags);
    rep.first.push_back(buf);
  }
}

// Random cases of one operation under one setup; half of the two-operand cases take a second
// operand near the first.
inline void run_random(const float_op &op, const setup &s, u64 count, u64 seed, run_report &rep) {
  rng r(seed);
  for (u64 i = 0; i < count; ++i) {
    value a = gen(r, op.in_a);
    value b = op.arity == 2 ? ((i & 1) ? gen_near(r, op.in_b, a) : gen(r, op.in_b)) : value{};
    check_case(op, s, a, b, rep);
  }
}

}  // namespace sfo
