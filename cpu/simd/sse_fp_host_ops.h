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

// name, mnemonic, can_underflow: XMM destination and XMM source.
#define QX_HOST_XMM_OPS(X)         \
  X(Addps, "addps", true)          \
  X(Addpd, "addpd", true)          \
  X(Addss, "addss", true)          \
  X(Addsd, "addsd", true)          \
  X(Subps, "subps", true)          \
  X(Subpd, "subpd", true)          \
  X(Subss, "subss", true)          \
  X(Subsd, "subsd", true)          \
  X(Mulps, "mulps", true)          \
  X(Mulpd, "mulpd", true)          \
  X(Mulss, "mulss", true)          \
  X(Mulsd, "mulsd", true)          \
  X(Divps, "divps", true)          \
  X(Divpd, "divpd", true)          \
  X(Divss, "divss", true)          \
  X(Divsd, "divsd", true)          \
  X(Sqrtps, "sqrtps", false)       \
  X(Sqrtpd, "sqrtpd", false)       \
  X(Sqrtss, "sqrtss", false)       \
  X(Sqrtsd, "sqrtsd", false)       \
  X(Minps, "minps", false)         \
  X(Minpd, "minpd", false)         \
  X(Minss, "minss", false)         \
  X(Minsd, "minsd", false)         \
  X(Maxps, "maxps", false)         \
  X(Maxpd, "maxpd", false)         \
  X(Maxss, "maxss", false)         \
  X(Maxsd, "maxsd", false)         \
  X(Cvtps2pd, "cvtps2pd", false)   \
  X(Cvtpd2ps, "cvtpd2ps", true)    \
  X(Cvtss2sd, "cvtss2sd", false)   \
  X(Cvtsd2ss, "cvtsd2ss", true)    \
  X(Cvtdq2ps, "cvtdq2ps", false)   \
  X(Cvtps2dq, "cvtps2dq", false)   \
  X(Cvttps2dq, "cvttps2dq", false) \
  X(Cvtpd2dq, "cvtpd2dq", false)   \
  X(Cvttpd2dq, "cvttpd2dq", false)

// name, mnemonic with its operand size suffix, width of the integer: general register source.
#define QX_HOST_FROM_GPR_OPS(X)     \
  X(Cvtsi2ssd, "cvtsi2ssl", k, u32) \
  X(Cvtsi2ssq, "cvtsi2ssq", q, u64) \
  X(Cvtsi2sdq, "cvtsi2sdq", q, u64)

// name, mnemonic, register size modifier, integer type: general register destination.
#define QX_HOST_TO_GPR_OPS(X)        \
  X(Cvtss2sid, "cvtss2si", k, u32)   \
  X(Cvtss2siq, "cvtss2si", q, u64)   \
  X(Cvttss2sid, "cvttss2si", k, u32) \
  X(Cvttss2siq, "cvttss2si", q, u64) \
  X(Cvtsd2sid, "cvtsd2si", k, u32)   \
  X(Cvtsd2siq, "cvtsd2si", q, u64)   \
  X(Cvttsd2sid, "cvttsd2si", k, u32) \
  X(Cvttsd2siq, "cvttsd2si", q, u64)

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

#if QX_HOST_SSE

typedef long long xmm_value __attribute__((vector_size(16)));

inline xmm_value to_host(const qx_xmm_reg_t &x) {
  xmm_value v;
  __builtin_memcpy(&v, &x, 16);
  return v;
}
inline void from_host(qx_xmm_reg_t &x, xmm_value v) {
  __builtin_memcpy(&x, &v, 16);
}

// Saves the host MXCSR, loads `csr`, runs the instruction, reads the flags, restores the host's.
#define QX_UNDER_GUEST_CSR(INSN) \
  "stmxcsr %[saved]\n\tldmxcsr %[csr]\n\t" INSN "\n\tstmxcsr %[flags]\n\tldmxcsr %[saved]"
#define QX_CSR_OUTPUTS [saved] "=m"(saved), [flags] "=m"(flags)

#define QX_HOST_XMM(NAME, INSN, UNDERFLOW)                             \
  struct NAME {                                                        \
    static constexpr bool available = true, can_underflow = UNDERFLOW; \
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

#define QX_HOST_FROM_GPR(NAME, INSN, SIZE, INT)                    \
  struct NAME {                                                    \
    static constexpr bool available = true, can_underflow = false; \
    static u32 run(u32 csr, qx_xmm_reg_t &d, INT g) {              \
      xmm_value vd = to_host(d);                                   \
      u32 saved, flags;                                            \
      asm volatile(QX_UNDER_GUEST_CSR(INSN " %" #SIZE "[g], %[d]") \
                   : [d] "+x"(vd), QX_CSR_OUTPUTS                  \
                   : [g] "r"(g), [csr] "m"(csr));                  \
      from_host(d, vd);                                            \
      return flags & 0x3F;                                         \
    }                                                              \
  };
QX_HOST_FROM_GPR_OPS(QX_HOST_FROM_GPR)
#undef QX_HOST_FROM_GPR

#define QX_HOST_TO_GPR(NAME, INSN, SIZE, INT)                      \
  struct NAME {                                                    \
    static constexpr bool available = true, can_underflow = false; \
    static u32 run(u32 csr, const qx_xmm_reg_t &s, INT &r) {       \
      xmm_value vs = to_host(s);                                   \
      u32 saved, flags;                                            \
      asm volatile(QX_UNDER_GUEST_CSR(INSN " %[s], %" #SIZE "[r]") \
                   : [r] "=r"(r), QX_CSR_OUTPUTS                   \
                   : [s] "x"(vs), [csr] "m"(csr));                 \
      return flags & 0x3F;                                         \
    }                                                              \
  };
QX_HOST_TO_GPR_OPS(QX_HOST_TO_GPR)
#undef QX_HOST_TO_GPR

// `rel` becomes the float core's relation of a to b.
#define QX_HOST_COMI(NAME, INSN)                                                      \
  struct NAME {                                                                       \
    static constexpr bool available = true, can_underflow = false;                    \
    static u32 run(u32 csr, const qx_xmm_reg_t &a, const qx_xmm_reg_t &b, int &rel) { \
      xmm_value va = to_host(a), vb = to_host(b);                                     \
      u32 saved, flags;                                                               \
      bool zf, pf, cf;                                                                \
      asm volatile(QX_UNDER_GUEST_CSR(INSN " %[b], %[a]")                             \
                   : "=@ccz"(zf), "=@ccp"(pf), "=@ccc"(cf), QX_CSR_OUTPUTS            \
                   : [a] "x"(va), [b] "x"(vb), [csr] "m"(csr));                       \
      rel = pf   ? float_relation_unordered                                           \
            : cf ? float_relation_less                                                \
            : zf ? float_relation_equal                                               \
                 : float_relation_greater;                                            \
      return flags & 0x3F;                                                            \
    }                                                                                 \
  };
QX_HOST_COMI_OPS(QX_HOST_COMI)
#undef QX_HOST_COMI

#define QX_HOST_CMP(NAME, INSN)                                       \
  template <int P>                                                    \
  struct NAME {                                                       \
    static constexpr bool available = true, can_underflow = false;    \
    static u32 run(u32 csr, qx_xmm_reg_t &d, const qx_xmm_reg_t &s) { \
      xmm_value vd = to_host(d), vs = to_host(s);                     \
      u32 saved, flags;                                               \
      asm volatile(QX_UNDER_GUEST_CSR(INSN " %[p], %[s], %[d]")       \
                   : [d] "+x"(vd), QX_CSR_OUTPUTS                     \
                   : [s] "x"(vs), [p] "i"(P), [csr] "m"(csr));        \
      from_host(d, vd);                                               \
      return flags & 0x3F;                                            \
    }                                                                 \
  };
QX_HOST_CMP_OPS(QX_HOST_CMP)
#undef QX_HOST_CMP

#undef QX_CSR_OUTPUTS
#undef QX_UNDER_GUEST_CSR

#else  // no host SSE: every operation is unavailable and never called

struct unavailable {
  static constexpr bool available = false, can_underflow = false;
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
