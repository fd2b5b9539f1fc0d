// MUL, IMUL (one, two and three operands), DIV and IDIV in every width, and the 128-bit helper
// arithmetic of the 64-bit forms.
//
// All handlers are register forms; a memory operand arrives in the temporary register through the
// load stage. Multiplies record the low half lazily as a logic result and set CF = OF exactly on
// overflow; divides touch no flag and write no register before every #DE test has passed.

#include "cpu/integer/integer.h"

using namespace qxint;

// The host's 128-bit product: one multiply instead of four partial products.
void long_mul(Bit128u *product, u64 a, u64 b) {
  unsigned __int128 p = (unsigned __int128)a * b;
  product->lo = (u64)p;
  product->hi = (u64)(p >> 64);
}

void long_neg(Bit128s *n) {
  u64 lo = n->lo;
  n->lo = 0 - lo;
  n->hi = lo ? (s64) ~(u64)n->hi : (s64)(0 - (u64)n->hi);
}

void long_imul(Bit128s *product, s64 a, s64 b) {
  __int128 p = (__int128)a * b;
  product->lo = (u64)p;
  product->hi = (s64)(p >> 64);
}

void long_div(Bit128u *quotient, u64 *remainder, const Bit128u *dividend, u64 divisor) {
  // The compiler's 128-bit division: a shift-and-subtract loop takes a step for every bit.
  const unsigned __int128 n = (unsigned __int128)dividend->hi << 64 | dividend->lo;
  const unsigned __int128 q = n / divisor;
  quotient->lo = (u64)q;
  quotient->hi = (u64)(q >> 64);
  *remainder = (u64)(n % divisor);
}

void long_idiv(Bit128s *quotient, s64 *remainder, Bit128s *dividend, s64 divisor) {
  bool neg_dividend = dividend->hi < 0;
  Bit128s mag = *dividend;
  if (neg_dividend) long_neg(&mag);
  Bit128u um = {mag.lo, (u64)mag.hi}, uq;
  u64 ur;
  long_div(&uq, &ur, &um, divisor < 0 ? 0 - (u64)divisor : (u64)divisor);
  quotient->lo = uq.lo;
  quotient->hi = (s64)uq.hi;
  if (neg_dividend != (divisor < 0)) long_neg(quotient);
  *remainder = neg_dividend ? (s64)(0 - ur) : (s64)ur;
}

namespace {

template <class T>
inline void mul_flags(T low, bool overflow) {
  qx_cpu.lazy_result = low;  // zero-extended, as every record holds its result
  qx_cpu.lazy_kind = kind1<T>(kKindLogic);
  qx_cpu.lazy_cf = 0;
  if (overflow) {
    qx_cpu.EFLAGS |= kCF | kOF;
    qx_cpu.lazy_mask = kAllArith & ~(kCF | kOF);
  } else {
    qx_cpu.lazy_mask = kAllArith;
  }
}

// The two- and three-operand IMUL: the signed product's low half into the register of reg_field,
// CF and OF set where the whole product does not fit it (the host's own overflow of the multiply).
template <class T>
inline void imul_into(qxInstruction_c *i, T a, T b) {
  using S = std::make_signed_t<T>;
  S p;
  const bool overflow = __builtin_mul_overflow((S)a, (S)b, &p);
  setr<T>(i, i->reg_field, (T)p);
  mul_flags<T>((T)p, overflow);
}

inline void divide_error() {
  qx_cpu.exception(0, 0);
}

}  // namespace

void MUL_ALEbR(qxInstruction_c *i) {
  u16 p = (u16)((u16)(u8)regs()[0] * get8(i, i->rm_field));
  set16(0, p);
  mul_flags<u8>((u8)p, p >> 8);
}
void IMUL_ALEbR(qxInstruction_c *i) {
  s16 p = (s16)((s8)regs()[0] * (s8)get8(i, i->rm_field));
  set16(0, (u16)p);
  mul_flags<u8>((u8)p, p != (s8)p);
}
void MUL_AXEwR(qxInstruction_c *i) {
  u32 p = (u32)get16(0) * get16(i->rm_field);
  set16(0, (u16)p);
  set16(2, (u16)(p >> 16));
  mul_flags<u16>((u16)p, p >> 16);
}
void IMUL_AXEwR(qxInstruction_c *i) {
  s32 p = (s32)(s16)get16(0) * (s16)get16(i->rm_field);
  set16(0, (u16)p);
  set16(2, (u16)((u32)p >> 16));
  mul_flags<u16>((u16)p, p != (s16)p);
}
void MUL_EAXEdR(qxInstruction_c *i) {
  u64 p = (u64)get32(0) * get32(i->rm_field);
  set32(0, (u32)p);
  set32(2, (u32)(p >> 32));
  mul_flags<u32>((u32)p, p >> 32);
}
void IMUL_EAXEdR(qxInstruction_c *i) {
  s64 p = (s64)(s32)get32(0) * (s32)get32(i->rm_field);
  set32(0, (u32)p);
  set32(2, (u32)((u64)p >> 32));
  mul_flags<u32>((u32)p, p != (s32)p);
}
void MUL_RAXEqR(qxInstruction_c *i) {
  Bit128u p;
  long_mul(&p, get64(0), get64(i->rm_field));
  set64(0, p.lo);
  set64(2, p.hi);
  mul_flags<u64>(p.lo, p.hi != 0);
}
void IMUL_RAXEqR(qxInstruction_c *i) {
  Bit128s p;
  long_imul(&p, (s64)get64(0), (s64)get64(i->rm_field));
  set64(0, p.lo);
  set64(2, (u64)p.hi);
  mul_flags<u64>(p.lo, p.hi != ((s64)p.lo >> 63));
}

void IMUL_GwEwR(qxInstruction_c *i) {
  imul_into<u16>(i, get16(i->reg_field), get16(i->rm_field));
}
void IMUL_GdEdR(qxInstruction_c *i) {
  imul_into<u32>(i, get32(i->reg_field), get32(i->rm_field));
}
void IMUL_GqEqR(qxInstruction_c *i) {
  imul_into<u64>(i, get64(i->reg_field), get64(i->rm_field));
}
void IMUL_GwEwIwR(qxInstruction_c *i) {
  imul_into<u16>(i, get16(i->rm_field), (u16)i->imm_value);
}
void IMUL_GdEdIdR(qxInstruction_c *i) {
  imul_into<u32>(i, get32(i->rm_field), i->imm_value);
}
void IMUL_GqEqIdR(qxInstruction_c *i) {
  imul_into<u64>(i, get64(i->rm_field), (u64)(s64)(s32)i->imm_value);
}

void DIV_ALEbR(qxInstruction_c *i) {
  u8 d = get8(i, i->rm_field);
  if (d == 0) return divide_error();
  u16 n = get16(0);
  u16 q = n / d;
  if (q > 0xff) return divide_error();
  set16(0, (u16)((n % d) << 8 | q));
}
void IDIV_ALEbR(qxInstruction_c *i) {
  s16 n = (s16)get16(0);
  if (n == (s16)0x8000) return divide_error();
  s8 d = (s8)get8(i, i->rm_field);
  if (d == 0) return divide_error();
  s16 q = n / d;
  if (q != (s8)q) return divide_error();
  s8 r = (s8)(n % d);
  set16(0, (u16)((u8)r << 8 | (u8)q));
}
void DIV_AXEwR(qxInstruction_c *i) {
  u16 d = get16(i->rm_field);
  if (d == 0) return divide_error();
  u32 n = (u32)get16(2) << 16 | get16(0);
  u32 q = n / d;
  if (q > 0xffff) return divide_error();
  set16(0, (u16)q);
  set16(2, (u16)(n % d));
}
void IDIV_AXEwR(qxInstruction_c *i) {
  s32 n = (s32)((u32)get16(2) << 16 | get16(0));
  if (n == (s32)0x80000000) return divide_error();
  s16 d = (s16)get16(i->rm_field);
  if (d == 0) return divide_error();
  s32 q = n / d;
  if (q != (s16)q) return divide_error();
  set16(0, (u16)q);
  set16(2, (u16)(n % d));
}
void DIV_EAXEdR(qxInstruction_c *i) {
  u32 d = get32(i->rm_field);
  if (d == 0) return divide_error();
  u64 n = (u64)get32(2) << 32 | get32(0);
  u64 q = n / d;
  if (q > 0xffffffffull) return divide_error();
  set32(0, (u32)q);
  set32(2, (u32)(n % d));
}
void IDIV_EAXEdR(qxInstruction_c *i) {
  s64 n = (s64)((u64)get32(2) << 32 | get32(0));
  if (n == (s64)0x8000000000000000ull) return divide_error();
  s32 d = (s32)get32(i->rm_field);
  if (d == 0) return divide_error();
  s64 q = n / d;
  if (q != (s32)q) return divide_error();
  set32(0, (u32)q);
  set32(2, (u32)(n % d));
}
void DIV_RAXEqR(qxInstruction_c *i) {
  u64 d = get64(i->rm_field);
  if (d == 0) return divide_error();
  Bit128u n = {get64(0), get64(2)}, q;
  u64 r;
  long_div(&q, &r, &n, d);
  if (q.hi != 0) return divide_error();
  set64(0, q.lo);
  set64(2, r);
}
void IDIV_RAXEqR(qxInstruction_c *i) {
  if (get64(2) == 0x8000000000000000ull && get64(0) == 0) return divide_error();
  s64 d = (s64)get64(i->rm_field);
  if (d == 0) return divide_error();
  Bit128s n = {get64(0), (s64)get64(2)}, q;
  s64 r;
  long_idiv(&q, &r, &n, d);
  if (q.hi != ((s64)q.lo >> 63)) return divide_error();
  set64(0, q.lo);
  set64(2, (u64)r);
}
