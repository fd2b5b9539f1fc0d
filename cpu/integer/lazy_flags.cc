// Lazy evaluation of CF, AF and OF from the record of the last flag-setting operation.
//
// The getters look only at the low bits of the operation's own width, so a record holds the
// result zero- or sign-extended (ZF compares all 64 bits) and op1 with any upper bits. The second
// operand of an ADD, ADC, SUB or SBB follows from op1 and the result, so the handlers need not
// store it.

#include "cpu/cpu.h"

const u8 qx_parity_lookup[256] = {
#define P2(n) n, n ^ 1, n ^ 1, n
#define P4(n) P2(n), P2(n ^ 1), P2(n ^ 1), P2(n)
#define P6(n) P4(n), P4(n ^ 1), P4(n ^ 1), P4(n)
    P6(1), P6(0), P6(0), P6(1)
#undef P2
#undef P4
#undef P6
};

const u8 qx_lazy_sign_shift[64] = {
    63,                                              // no record
    7,  7,  15, 15, 31, 31, 63, 63,                  // ADD, ADC
    7,  7,  15, 15, 31, 31, 63, 63,                  // SUB, SBB
    7,  15, 31, 63, 7,  15, 31, 63,                  // INC, DEC
    7,  15, 31, 63, 7,  15, 31, 63,                  // NEG, logical
    7,  15, 31, 63, 7,  15, 31, 63,                  // SHL, SHR
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,  // unused
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,
};

namespace {

inline u64 width_mask(unsigned w) {
  return ~0ull >> (64 - (8u << w));
}

}  // namespace

// For the ADD .. SBB kinds, k = kind - 1 has the carry-in in bit 0, the width index in bits 1-2
// and SUB in bit 3 (see lazy_arith_sum).
u32 qx_cpu_c::lazy_af_of() {
  const u32 k = lazy_kind - QX_LF_ADD8;
  const u64 res = lazy_result;
  if (k < 16) {
    const lazy_sum_t t = lazy_arith_sum();
    const u32 of = (u32)(t.overflow_bits() >> qx_lazy_sign_shift[lazy_kind]) & 1;
    return (u32)((t.a ^ t.b ^ t.s) & QX_EFLAGS_AF) | of << 11;
  }
  const u32 j = lazy_kind - QX_LF_INC8;
  const unsigned w = j & 3;
  const u64 v = res & width_mask(w), sign = 1ull << ((8u << w) - 1);
  switch (j < 24 ? j >> 2 : 6) {
    case 0: return ((res & 0xf) == 0 ? QX_EFLAGS_AF : 0) | (v == sign ? QX_EFLAGS_OF : 0);  // INC
    case 1:                                                                                 // DEC
      return ((res & 0xf) == 0xf ? QX_EFLAGS_AF : 0) | (v == sign - 1 ? QX_EFLAGS_OF : 0);
    case 2: return ((res & 0xf) != 0 ? QX_EFLAGS_AF : 0) | (v == sign ? QX_EFLAGS_OF : 0);  // NEG
    case 3: return 0;                                                       // logical
    case 4: return ((v & sign) != 0) != (lazy_cf != 0) ? QX_EFLAGS_OF : 0;  // SHL
    case 5: return ((v ^ (v << 1)) & sign) ? QX_EFLAGS_OF : 0;  // SHR: the two top bits differ
    default: panic("lazy flags: unknown kind %u", lazy_kind); return 0;
  }
}

u32 qx_cpu_c::get_CFLazy() {
  const u32 k = lazy_kind - QX_LF_ADD8;
  if (k < 16) {
    const u64 m = width_mask((k >> 1) & 3);
    const u64 op1 = lazy_op1 & m, res = lazy_result & m;
    switch (k & 9) {
      case 0: return res < op1;    // ADD
      case 1: return res <= op1;   // ADC
      case 8: return op1 < res;    // SUB
      default: return op1 <= res;  // SBB
    }
  }
  if (lazy_kind >= QX_LF_NEG8 && lazy_kind <= QX_LF_NEG64)
    return (lazy_result & width_mask((lazy_kind - QX_LF_NEG8) & 3)) != 0;
  if (lazy_kind >= QX_LF_LOGIC8 && lazy_kind <= QX_LF_LOGIC64) return 0;
  if (lazy_kind >= QX_LF_SHL8 && lazy_kind <= QX_LF_SHR64) return lazy_cf;  // kept with the record
  panic("get_CF: OSZAPC: unknown instr %u", lazy_kind);
  return 0;
}

u32 qx_cpu_c::get_AFLazy() {
  return lazy_af_of() & QX_EFLAGS_AF;
}

u32 qx_cpu_c::get_OFLazy() {
  return lazy_af_of() >> 11;
}
