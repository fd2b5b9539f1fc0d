#pragma once
// The host instructions behind the SSE floating-point handlers' fast path, one small struct for
// each: `run` executes that one instruction under the MXCSR setting `csr` and returns the
// exception flags it raised (MXCSR bits 0-5). The host's own MXCSR is saved, replaced, read back
// and restored inside the same asm statement, so no code of the emulator ever runs under the
// guest's rounding or flush-to-zero. On a host without SSE (or with MIRVO_NO_HOST_SSE) the
// structs exist with `available` false and the handlers take the software path alone.
//
// `can_underflow`: the operation can deliver a tiny result, whose unmasked underflow the host
// (run with every exception masked) cannot tell apart from an exact result.

#include "cpu/cpu.h"
#include "cpu/fpu/softfloat.h"

#if defined(__x86_64__) && !defined(MIRVO_NO_HOST_SSE)
#define QX_HOST_SSE 1
#else
#define QX_HOST_SSE 0
#endif

namespace qxsimd::host {

// What the host may compute under its own MXCSR, with no switch to the guest's, when the guest
// rounds to nearest as the host does and every operand is an ordinary value (sse_fp_host.h):
// the rounding operations (`sum`, `difference`, `product`, `quotient`) then raise only PE as
// long as the result is normal too, `root` (of a positive operand) only PE, `choice` (minimum,
// maximum and the compares) nothing at all. Whether a sum, difference or product was exact the
// handlers can tell without reading the host's flags. The conversions: `widen` (float32 to
// float64) is exact and raises nothing; `narrow` (float64 to float32, a normal result),
// `to_int` and `to_int_trunc` (a float well inside the integer's range) and `from_int` raise
// only PE, which the handlers can tell from the operand; `to_int_trunc` ignores the rounding.
enum plain_class {
  none,
  sum,
  difference,
  product,
  quotient,
  root,
  choice,
  widen,
  narrow,
  to_int,
  to_int_trunc,
  from_int
};

// name, mnemonic, can_underflow, plain class: XMM destination and XMM source.
#define QX_HOST_XMM_OPS(X)                       \
  X(Addps, "addps", true, sum)                   \
  X(Addpd, "addpd", true, sum)                   \
  X(Addss, "addss", true, sum)                   \
  X(Addsd, "addsd", true, sum)                   \
  X(Subps, "subps", true, difference)            \
  X(Subpd, "subpd", true, difference)            \
  X(Subss, "subss", true, difference)            \
  X(Subsd, "subsd", true, difference)            \
  X(Mulps, "mulps", true, product)               \
  X(Mulpd, "mulpd", true, product)               \
  X(Mulss, "mulss", true, product)               \
  X(Mulsd, "mulsd", true, product)               \
  X(Divps, "divps", true, quotient)              \
  X(Divpd, "divpd", true, quotient)              \
  X(Divss, "divss", true, quotient)              \
  X(Divsd, "divsd", true, quotient)              \
  X(Sqrtps, "sqrtps", false, root)               \
  X(Sqrtpd, "sqrtpd", false, root)               \
  X(Sqrtss, "sqrtss", false, root)               \
  X(Sqrtsd, "sqrtsd", false, root)               \
  X(Minps, "minps", false, choice)               \
  X(Minpd, "minpd", false, choice)               \
  X(Minss, "minss", false, choice)               \
  X(Minsd, "minsd", false, choice)               \
  X(Maxps, "maxps", false, choice)               \
  X(Maxpd, "maxpd", false, choice)               \
  X(Maxss, "maxss", false, choice)               \
  X(Maxsd, "maxsd", false, choice)               \
  X(Cvtps2pd, "cvtps2pd", false, widen)          \
  X(Cvtpd2ps, "cvtpd2ps", true, narrow)          \
  X(Cvtss2sd, "cvtss2sd", false, widen)          \
  X(Cvtsd2ss, "cvtsd2ss", true, narrow)          \
  X(Cvtdq2ps, "cvtdq2ps", false, from_int)       \
  X(Cvtps2dq, "cvtps2dq", false, to_int)         \
  X(Cvttps2dq, "cvttps2dq", false, to_int_trunc) \
  X(Cvtpd2dq, "cvtpd2dq", false, to_int)         \
  X(Cvttpd2dq, "cvttpd2dq", false, to_int_trunc)

// name, mnemonic with its operand size suffix, width of the integer: general register source
// (each of them `from_int`).
#define QX_HOST_FROM_GPR_OPS(X)     \
  X(Cvtsi2ssd, "cvtsi2ssl", k, u32) \
  X(Cvtsi2ssq, "cvtsi2ssq", q, u64) \
  X(Cvtsi2sdq, "cvtsi2sdq", q, u64)

// name, mnemonic, register size modifier, integer type, plain class: general register
// destination.
#define QX_HOST_TO_GPR_OPS(X)                      \
  X(Cvtss2sid, "cvtss2si", k, u32, to_int)         \
  X(Cvtss2siq, "cvtss2si", q, u64, to_int)         \
  X(Cvttss2sid, "cvttss2si", k, u32, to_int_trunc) \
  X(Cvttss2siq, "cvttss2si", q, u64, to_int_trunc) \
  X(Cvtsd2sid, "cvtsd2si", k, u32, to_int)         \
  X(Cvtsd2siq, "cvtsd2si", q, u64, to_int)         \
  X(Cvttsd2sid, "cvttsd2si", k, u32, to_int_trunc) \
  X(Cvttsd2siq, "cvttsd2si", q, u64, to_int_trunc)

// name, mnemonic: ordered compares into ZF, PF and CF.
#define QX_HOST_COMI_OPS(X) \
  X(Comiss, "comiss")       \
  X(Ucomiss, "ucomiss")     \
  X(Comisd, "comisd")       \
  X(Ucomisd, "ucomisd")

// name, mnemonic: lane compares by the predicate P (0-7).
#define QX_HOST_CMP_OPS(X) \
  X(Cmpps, "cmpps")        \
  X(Cmppd, "cmppd")        \
  X(Cmpss, "cmpss")        \
  X(Cmpsd, "cmpsd")

// An XMM value as the compiler keeps it in a host register.
typedef long long xmm_value __attribute__((vector_size(16)));

inline xmm_value to_host(const qx_xmm_reg_t &x) {
  xmm_value v;
  __builtin_memcpy(&v, &x, 16);
  return v;
}
inline void from_host(qx_xmm_reg_t &x, xmm_value v) {
  __builtin_memcpy(&x, &v, 16);
}

#if QX_HOST_SSE

// Saves the host MXCSR, loads `csr`, runs the instruction, reads the flags, restores the host's.
#define QX_UNDER_GUEST_CSR(INSN) \
  "stmxcsr %[saved]\n\tldmxcsr %[csr]\n\t" INSN "\n\tstmxcsr %[flags]\n\tldmxcsr %[saved]"
#define QX_CSR_OUTPUTS [saved] "=m"(saved), [flags] "=m"(flags)

// `run` under the guest's setting, `run_plain` under the host's own.
#define QX_HOST_XMM(NAME, INSN, UNDERFLOW, PLAIN)                      \
  struct NAME {                                                        \
    static constexpr bool available = true, can_underflow = UNDERFLOW; \
    static constexpr plain_class plain = PLAIN;                        \
    static xmm_value run_plain(xmm_value d, xmm_value s) {             \
      asm volatile(INSN " %[s], %[d]" : [d] "+x"(d) : [s] "x"(s));     \
      return d;                                                        \
    }                                                                  \
    static u32 run(u32 csr, qx_xmm_reg_t &d, const qx_xmm_reg_t &s) {  \
      xmm_value vd = to_host(d), vs = to_host(s);                      \
      u32 saved, flags;                                                \
      asm volatile(QX_UNDER_GUEST_CSR(INSN " %[s], %[d]")              \
                   : [d] "+x"(vd), QX_CSR_OUTPUTS                      \
                   : [s] "x"(vs), [csr] "m"(csr));                     \
      from_host(d, vd);                                                \
      return flags & 0x3F;                                             \
    }                                                                  \
  };
QX_HOST_XMM_OPS(QX_HOST_XMM)
#undef QX_HOST_XMM

#define QX_HOST_FROM_GPR(NAME, INSN, SIZE, INT)                             \
  struct NAME {                                                             \
    static constexpr bool available = true, can_underflow = false;          \
    static constexpr plain_class plain = from_int;                          \
    static xmm_value run_plain(xmm_value d, INT g) {                        \
      asm volatile(INSN " %" #SIZE "[g], %[d]" : [d] "+x"(d) : [g] "r"(g)); \
      return d;                                                             \
    }                                                                       \
    static u32 run(u32 csr, qx_xmm_reg_t &d, INT g) {                       \
      xmm_value vd = to_host(d);                                            \
      u32 saved, flags;                                                     \
      asm volatile(QX_UNDER_GUEST_CSR(INSN " %" #SIZE "[g], %[d]")          \
                   : [d] "+x"(vd), QX_CSR_OUTPUTS                           \
                   : [g] "r"(g), [csr] "m"(csr));                           \
      from_host(d, vd);                                                     \
      return flags & 0x3F;                                                  \
    }                                                                       \
  };
QX_HOST_FROM_GPR_OPS(QX_HOST_FROM_GPR)
#undef QX_HOST_FROM_GPR

#define QX_HOST_TO_GPR(NAME, INSN, SIZE, INT, PLAIN)                        \
  struct NAME {                                                             \
    static constexpr bool available = true, can_underflow = false;          \
    static constexpr plain_class plain = PLAIN;                             \
    static INT run_plain(xmm_value s) {                                     \
      INT r;                                                                \
      asm volatile(INSN " %[s], %" #SIZE "[r]" : [r] "=r"(r) : [s] "x"(s)); \
      return r;                                                             \
    }                                                                       \
    static u32 run(u32 csr, const qx_xmm_reg_t &s, INT &r) {                \
      xmm_value vs = to_host(s);                                            \
      u32 saved, flags;                                                     \
      asm volatile(QX_UNDER_GUEST_CSR(INSN " %[s], %" #SIZE "[r]")          \
                   : [r] "=r"(r), QX_CSR_OUTPUTS                            \
                   : [s] "x"(vs), [csr] "m"(csr));                          \
      return flags & 0x3F;                                                  \
    }                                                                       \
  };
QX_HOST_TO_GPR_OPS(QX_HOST_TO_GPR)
#undef QX_HOST_TO_GPR

// The float core's relation of a to b from ZF, PF and CF.
inline int relation_of(bool zf, bool pf, bool cf) {
  return pf   ? float_relation_unordered
         : cf ? float_relation_less
         : zf ? float_relation_equal
              : float_relation_greater;
}

#define QX_HOST_COMI(NAME, INSN)                                                      \
  struct NAME {                                                                       \
    static constexpr bool available = true, can_underflow = false;                    \
    static constexpr plain_class plain = choice;                                      \
    static int run_plain(xmm_value a, xmm_value b) {                                  \
      bool zf, pf, cf;                                                                \
      asm volatile(INSN " %[b], %[a]"                                                 \
                   : "=@ccz"(zf), "=@ccp"(pf), "=@ccc"(cf)                            \
                   : [a] "x"(a), [b] "x"(b));                                         \
      return relation_of(zf, pf, cf);                                                 \
    }                                                                                 \
    static u32 run(u32 csr, const qx_xmm_reg_t &a, const qx_xmm_reg_t &b, int &rel) { \
      xmm_value va = to_host(a), vb = to_host(b);                                     \
      u32 saved, flags;                                                               \
      bool zf, pf, cf;                                                                \
      asm volatile(QX_UNDER_GUEST_CSR(INSN " %[b], %[a]")                             \
                   : "=@ccz"(zf), "=@ccp"(pf), "=@ccc"(cf), QX_CSR_OUTPUTS            \
                   : [a] "x"(va), [b] "x"(vb), [csr] "m"(csr));                       \
      rel = relation_of(zf, pf, cf);                                                  \
      return flags & 0x3F;                                                            \
    }                                                                                 \
  };
QX_HOST_COMI_OPS(QX_HOST_COMI)
#undef QX_HOST_COMI

#define QX_HOST_CMP(NAME, INSN)                                                      \
  template <int P>                                                                   \
  struct NAME {                                                                      \
    static constexpr bool available = true, can_underflow = false;                   \
    static constexpr plain_class plain = choice;                                     \
    static xmm_value run_plain(xmm_value d, xmm_value s) {                           \
      asm volatile(INSN " %[p], %[s], %[d]" : [d] "+x"(d) : [s] "x"(s), [p] "i"(P)); \
      return d;                                                                      \
    }                                                                                \
    static u32 run(u32 csr, qx_xmm_reg_t &d, const qx_xmm_reg_t &s) {                \
      xmm_value vd = to_host(d), vs = to_host(s);                                    \
      u32 saved, flags;                                                              \
      asm volatile(QX_UNDER_GUEST_CSR(INSN " %[p], %[s], %[d]")                      \
                   : [d] "+x"(vd), QX_CSR_OUTPUTS                                    \
                   : [s] "x"(vs), [p] "i"(P), [csr] "m"(csr));                       \
      from_host(d, vd);                                                              \
      return flags & 0x3F;                                                           \
    }                                                                                \
  };
QX_HOST_CMP_OPS(QX_HOST_CMP)
#undef QX_HOST_CMP

#undef QX_CSR_OUTPUTS
#undef QX_UNDER_GUEST_CSR

#else  // no host SSE: every operation is unavailable and never called

struct unavailable {
  static constexpr bool available = false, can_underflow = false;
  static constexpr plain_class plain = none;
  template <class... A>
  static int run_plain(A &&...) {
    return 0;
  }
  template <class... A>
  static u32 run(A &&...) {
    return 0;
  }
};
#define QX_HOST_STUB(NAME, ...) \
  struct NAME : unavailable {};
QX_HOST_XMM_OPS(QX_HOST_STUB)
QX_HOST_FROM_GPR_OPS(QX_HOST_STUB)
QX_HOST_TO_GPR_OPS(QX_HOST_STUB)
QX_HOST_COMI_OPS(QX_HOST_STUB)
#undef QX_HOST_STUB
#define QX_HOST_STUB(NAME, ...) \
  template <int P>              \
  struct NAME : unavailable {};
QX_HOST_CMP_OPS(QX_HOST_STUB)
#undef QX_HOST_STUB

#endif

}  // namespace qxsimd::host
