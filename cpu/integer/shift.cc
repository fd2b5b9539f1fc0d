// ROL, ROR, RCL, RCR, SHL (SAL), SHR, SAR in every width and the double shifts SHLD and SHRD.
//
// The count is masked to 5 bits (6 for 64-bit operands); RCL and RCR reduce it further modulo
// 9 or 17 for bytes and words. A zero count writes nothing and changes no flag, except that the
// 32-bit register forms still clear bits 63..32 of the register. Rotates write CF and OF exactly
// and keep SF, ZF, AF, PF as they were; shifts record the result as a logic result (AF reads 0)
// with CF and OF exact. Where the architecture leaves OF or CF undefined this processor computes
// them by the same formulas for every count.

#include "cpu/integer/integer.h"

using namespace qxint;

namespace {

template <class T>
struct ShiftOut {
  T res;
  bool cf, of, write;
};

template <class T>
constexpr bool msb(T v) {
  return (v >> (bits<T>() - 1)) & 1;
}
template <class T>
constexpr bool bit(T v, unsigned n) {
  return n < bits<T>() && ((v >> n) & 1);
}
template <class T>
constexpr T shl(T v, unsigned n) {
  return n >= bits<T>() ? 0 : (T)(v << n);
}
template <class T>
constexpr T shr(T v, unsigned n) {
  return n >= bits<T>() ? 0 : (T)(v >> n);
}

struct Rol {
  static constexpr bool kRotate = true, kUsesCarry = false;
  template <class T>
  static ShiftOut<T> run(T d, unsigned c, bool) {
    const unsigned w = bits<T>();
    unsigned r = w <= 16 ? (c & (w - 1)) : c;
    T res = r ? (T)(shl<T>(d, r) | shr<T>(d, w - r)) : d;
    bool cf = res & 1;
    return {res, cf, msb(res) != cf, r != 0};
  }
};
struct Ror {
  static constexpr bool kRotate = true, kUsesCarry = false;
  template <class T>
  static ShiftOut<T> run(T d, unsigned c, bool) {
    const unsigned w = bits<T>();
    unsigned r = w <= 16 ? (c & (w - 1)) : c;
    T res = r ? (T)(shr<T>(d, r) | shl<T>(d, w - r)) : d;
    return {res, msb(res), msb(res) != bit(res, w - 2), r != 0};
  }
};
struct Rcl {
  static constexpr bool kRotate = true, kUsesCarry = true;
  template <class T>
  static ShiftOut<T> run(T d, unsigned c, bool cf) {
    const unsigned w = bits<T>();
    T res = (T)(shl<T>(d, c) | shr<T>(d, w + 1 - c) | shl<T>((T)cf, c - 1));
    bool ncf = bit(d, w - c);
    return {res, ncf, msb(res) != ncf, true};
  }
};
struct Rcr {
  static constexpr bool kRotate = true, kUsesCarry = true;
  template <class T>
  static ShiftOut<T> run(T d, unsigned c, bool cf) {
    const unsigned w = bits<T>();
    T res = (T)(shr<T>(d, c) | shl<T>(d, w + 1 - c) | shl<T>((T)cf, w - c));
    return {res, bit(d, c - 1), msb(res) != bit(res, w - 2), true};
  }
};
// The shifts of bytes, words and dwords work in 64 bits, where a count up to 31 shifts every bit
// of the operand out without a special case.
struct Shl {
  static constexpr bool kRotate = false, kUsesCarry = false;
  static constexpr u32 kKind = kKindShl;
  template <class T>
  static ShiftOut<T> run(T d, unsigned c, bool) {
    const unsigned w = bits<T>();
    if constexpr (sizeof(T) < 8) {
      const u64 t = (u64)d << c;
      const T res = (T)t;
      const bool cf = (t >> w) & 1;
      return {res, cf, msb(res) != cf, true};
    } else {
      T res = (T)(d << c);
      bool cf = bit(d, w - c);
      return {res, cf, msb(res) != cf, true};
    }
  }
};
struct Shr {
  static constexpr bool kRotate = false, kUsesCarry = false;
  static constexpr u32 kKind = kKindShr;
  template <class T>
  static ShiftOut<T> run(T d, unsigned c, bool) {
    const unsigned w = bits<T>();
    if constexpr (sizeof(T) < 8) {
      const T res = (T)((u64)d >> c);
      const bool cf = ((u64)d >> (c - 1)) & 1;
      return {res, cf, msb(res) != bit(res, w - 2), true};
    } else {
      T res = (T)(d >> c);
      bool cf = bit(d, c - 1);
      return {res, cf, msb(res) != bit(res, w - 2), true};
    }
  }
};
struct Sar {
  static constexpr bool kRotate = false, kUsesCarry = false;
  static constexpr u32 kKind = kKindLogic;  // OF 0
  template <class T>
  static ShiftOut<T> run(T d, unsigned c, bool) {
    using S = std::make_signed_t<T>;
    const s64 v = (S)d;
    return {(T)(v >> c), (bool)((v >> (c - 1)) & 1), false, true};
  }
};

template <class T, class Op>
inline unsigned reduce(unsigned raw) {
  unsigned c = raw & (sizeof(T) == 8 ? 0x3f : 0x1f);
  if constexpr (Op::kUsesCarry) {
    if (sizeof(T) == 1) c %= 9;
    if (sizeof(T) == 2) c %= 17;
  }
  return c;
}

// CF and OF written exactly, the other four recorded from the result as a logic result.
template <class T, bool Rotate>
inline void set_exact_cf_of(const ShiftOut<T> &o) {
  u32 exact = (o.cf ? kCF : 0) | (o.of ? kOF : 0);
  qx_cpu.EFLAGS = (qx_cpu.EFLAGS & ~(kCF | kOF)) | exact;
  if constexpr (Rotate) {
    qx_cpu.lazy_mask &= ~(kCF | kOF);
  } else {
    qx_cpu.lazy_result = sext(o.res);
    qx_cpu.lazy_kind = kind1<T>(kKindLogic);
    qx_cpu.lazy_mask = kZF | kSF | kAF | kPF;
  }
}
// A single shift records all six flags lazily: its kind rebuilds OF from the result and CF.
template <class T, class Op>
inline void set_shift_flags(const ShiftOut<T> &o) {
  if constexpr (Op::kRotate) {
    set_exact_cf_of<T, true>(o);
  } else {
    qx_cpu.lazy_result = o.res;
    qx_cpu.lazy_kind = kind1<T>(Op::kKind);
    qx_cpu.lazy_mask = kAllArith;
    qx_cpu.lazy_cf = o.cf;
  }
}

template <class T>
inline unsigned single_count(const qxInstruction_c *i) {
  unsigned cl_opcode = sizeof(T) == 1 ? 0xd2 : 0xd3;
  return i->opcode_byte == cl_opcode ? (u8)regs()[1] : (u8)i->imm_value;
}

template <class T, class Op>
inline void shift_M(qxInstruction_c *i) {
  u64 a = ea(i);
  T d = read_rmw<T>(i->seg_index, a);
  unsigned c = reduce<T, Op>(single_count<T>(i));
  if (c == 0) return;
  bool cf = Op::kUsesCarry ? get_CF() : false;
  ShiftOut<T> o = Op::template run<T>(d, c, cf);
  if (o.write) write_rmw<T>(o.res);
  set_shift_flags<T, Op>(o);
}
template <class T, class Op>
inline void shift_R(qxInstruction_c *i) {
  T d = getr<T>(i, i->rm_field);
  unsigned c = reduce<T, Op>(single_count<T>(i));
  if (c == 0) {
    if constexpr (sizeof(T) == 4) set32(i->rm_field, d);
    return;
  }
  bool cf = Op::kUsesCarry ? get_CF() : false;
  ShiftOut<T> o = Op::template run<T>(d, c, cf);
  if (o.write) setr<T>(i, i->rm_field, o.res);
  set_shift_flags<T, Op>(o);
}

// Double shifts: destination d, source g (register reg_field), masked count c >= 1.
template <class T>
inline ShiftOut<T> shld(T d, T g, unsigned c) {
  const unsigned w = bits<T>();
  if constexpr (sizeof(T) == 2) {
    u32 t = (u32)d << 16 | g;
    u32 u = t << c;
    if (c > 16) u |= (u32)d << (c - 16);
    T res = (T)(u >> 16);
    bool cf = (t >> (32 - c)) & 1;
    return {res, cf, msb(res) != cf, true};
  } else {
    T res = (T)((d << c) | (g >> (w - c)));
    bool cf = bit(d, w - c);
    return {res, cf, msb(res) != cf, true};
  }
}
template <class T>
inline ShiftOut<T> shrd(T d, T g, unsigned c) {
  const unsigned w = bits<T>();
  if constexpr (sizeof(T) == 2) {
    u32 r = ((u32)g << 16 | d) >> c;
    if (c > 16) r |= (u32)d << (32 - c);
    T res = (T)r;
    return {res, bit(d, c - 1), msb(res) != bit(res, 14), true};
  } else {
    T res = (T)((d >> c) | (g << (w - c)));
    return {res, bit(d, c - 1), msb(res) != bit(res, w - 2), true};
  }
}

template <bool Left>
inline unsigned double_count(const qxInstruction_c *i) {
  unsigned imm_opcode = Left ? 0xa4 : 0xac;
  return i->opcode_byte == imm_opcode ? (u8)i->imm_value : (u8)regs()[1];
}

template <class T, bool Left>
inline void dshift_M(qxInstruction_c *i) {
  u64 a = ea(i);
  T d = read_rmw<T>(i->seg_index, a);
  unsigned c = double_count<Left>(i) & (sizeof(T) == 8 ? 0x3f : 0x1f);
  if (c == 0) return;
  T g = getr<T>(i, i->reg_field);
  ShiftOut<T> o = Left ? shld<T>(d, g, c) : shrd<T>(d, g, c);
  write_rmw<T>(o.res);
  set_exact_cf_of<T, false>(o);
}
template <class T, bool Left>
inline void dshift_R(qxInstruction_c *i) {
  T d = getr<T>(i, i->rm_field);
  unsigned c = double_count<Left>(i) & (sizeof(T) == 8 ? 0x3f : 0x1f);
  if (c == 0) {
    if constexpr (sizeof(T) == 4) set32(i->rm_field, d);
    return;
  }
  T g = getr<T>(i, i->reg_field);
  ShiftOut<T> o = Left ? shld<T>(d, g, c) : shrd<T>(d, g, c);
  setr<T>(i, i->rm_field, o.res);
  set_exact_cf_of<T, false>(o);
}

}  // namespace

#define QX_SHIFT_FORMS(OP, CLS)       \
  void OP##_EbM(qxInstruction_c *i) { \
    shift_M<u8, CLS>(i);              \
  }                                   \
  void OP##_EwM(qxInstruction_c *i) { \
    shift_M<u16, CLS>(i);             \
  }                                   \
  void OP##_EdM(qxInstruction_c *i) { \
    shift_M<u32, CLS>(i);             \
  }                                   \
  void OP##_EqM(qxInstruction_c *i) { \
    shift_M<u64, CLS>(i);             \
  }                                   \
  void OP##_EbR(qxInstruction_c *i) { \
    shift_R<u8, CLS>(i);              \
  }                                   \
  void OP##_EwR(qxInstruction_c *i) { \
    shift_R<u16, CLS>(i);             \
  }                                   \
  void OP##_EdR(qxInstruction_c *i) { \
    shift_R<u32, CLS>(i);             \
  }                                   \
  void OP##_EqR(qxInstruction_c *i) { \
    shift_R<u64, CLS>(i);             \
  }

QX_SHIFT_FORMS(ROL, Rol)
QX_SHIFT_FORMS(ROR, Ror)
QX_SHIFT_FORMS(RCL, Rcl)
QX_SHIFT_FORMS(RCR, Rcr)
QX_SHIFT_FORMS(SHL, Shl)
QX_SHIFT_FORMS(SHR, Shr)
QX_SHIFT_FORMS(SAR, Sar)

void SHLD_EwGwM(qxInstruction_c *i) {
  dshift_M<u16, true>(i);
}
void SHLD_EdGdM(qxInstruction_c *i) {
  dshift_M<u32, true>(i);
}
void SHLD_EqGqM(qxInstruction_c *i) {
  dshift_M<u64, true>(i);
}
void SHLD_EwGwR(qxInstruction_c *i) {
  dshift_R<u16, true>(i);
}
void SHLD_EdGdR(qxInstruction_c *i) {
  dshift_R<u32, true>(i);
}
void SHLD_EqGqR(qxInstruction_c *i) {
  dshift_R<u64, true>(i);
}
void SHRD_EwGwM(qxInstruction_c *i) {
  dshift_M<u16, false>(i);
}
void SHRD_EdGdM(qxInstruction_c *i) {
  dshift_M<u32, false>(i);
}
void SHRD_EqGqM(qxInstruction_c *i) {
  dshift_M<u64, false>(i);
}
void SHRD_EwGwR(qxInstruction_c *i) {
  dshift_R<u16, false>(i);
}
void SHRD_EdGdR(qxInstruction_c *i) {
  dshift_R<u32, false>(i);
}
void SHRD_EqGqR(qxInstruction_c *i) {
  dshift_R<u64, false>(i);
}
