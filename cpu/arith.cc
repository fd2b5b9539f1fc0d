// ADD, ADC, SUB, SBB, CMP, AND, OR, XOR, TEST in every operand form and width; INC, DEC, NEG;
// the sign extensions CBW..CQO.
//
// Flag-setting handlers only record operands, result and kind in the lazy-flags record; a memory
// destination is written back before the record changes, so a faulting instruction leaves every
// register, flag and byte of memory as it was.

#include "cpu/integer.h"

using namespace qxint;

namespace {

// In 64-bit forms the immediate is still 32 bits wide and is sign-extended: 80000000h becomes
// FFFFFFFF80000000h. Narrower forms just take the low bits.
template <class T>
inline T imm(const qxInstruction_c *i) {
  if constexpr (sizeof(T) == 8)
    return (u64)(s64)(s32)i->imm_value;
  else
    return (T)i->imm_value;
}

// An operation class supplies two compile-time flags and two functions. kWrites says whether the
// result is stored, kCarry whether CF is an input; run computes the result and flags records it.
// The form templates below accept any class of this shape.
struct OpAdd {
  static constexpr bool kWrites = true, kCarry = false;
  template <class T>
  static T run(T a, T b, bool) {
    // Narrow operands are promoted to int, and the return type cuts the sum back to the operand
    // width: for u8, FFh + 01h gives 00h.
    return a + b;
  }
  template <class T>
  static void flags(T a, T b, T r, bool) {
    lazy_arith<T>(a, b, r, kind2<T>(kKindAdd));
  }
};
struct OpAdc {
  static constexpr bool kWrites = true, kCarry = true;
  template <class T>
  static T run(T a, T b, bool cf) {
    return a + b + (T)cf;
  }
  template <class T>
  static void flags(T a, T b, T r, bool cf) {
    // A carry-in changes how the carry-out is recognised. A plain add carried exactly when r < a,
    // but with CF set r == a is a carry too: for u8, 05h + FFh + 1 = 05h. With CF clear the
    // operation is an ordinary add and is recorded as one.
    lazy_arith<T>(a, b, r, kind2<T>(cf ? kKindAdc : kKindAdd));
  }
};
struct OpSub {
  static constexpr bool kWrites = true, kCarry = false;
  template <class T>
  static T run(T a, T b, bool) {
    return a - b;
  }
  template <class T>
  static void flags(T a, T b, T r, bool) {
    lazy_arith<T>(a, b, r, kind2<T>(kKindSub));
  }
};
struct OpSbb {
  static constexpr bool kWrites = true, kCarry = true;
  template <class T>
  static T run(T a, T b, bool cf) {
    return a - b - (T)cf;
  }
  template <class T>
  static void flags(T a, T b, T r, bool cf) {
    // The same distinction for borrows: a plain subtraction borrows when a < b, but with CF set
    // equal operands borrow as well, as in 05h - 05h - 1 = FFh.
    lazy_arith<T>(a, b, r, kind2<T>(cf ? kKindSbb : kKindSub));
  }
};
// Takes run and flags from OpSub and hides only kWrites. The templates read the flag through the
// class they are given, so the choice is made at compile time and no virtual call is involved.
struct OpCmp : OpSub {
  static constexpr bool kWrites = false;
};
// Logic operations clear CF and OF, so the flags depend on the result alone and the operands are
// not recorded. OR and XOR inherit this and replace only run.
struct OpAnd {
  static constexpr bool kWrites = true, kCarry = false;
  template <class T>
  static T run(T a, T b, bool) {
    return a & b;
  }
  template <class T>
  static void flags(T, T, T r, bool) {
    lazy_logic<T>(r);
  }
};
struct OpOr : OpAnd {
  template <class T>
  static T run(T a, T b, bool) {
    return a | b;
  }
};
struct OpXor : OpAnd {
  template <class T>
  static T run(T a, T b, bool) {
    return a ^ b;
  }
};
struct OpTest : OpAnd {
  static constexpr bool kWrites = false;
};

// An operation that stores its result opens the location with read_rmw, which must be paired with
// a later write_rmw. CMP and TEST use a plain read, since they must also work on memory the
// program may not write.
template <class T, class Op>
inline T dest_read(qxInstruction_c *i, u64 a) {
  if constexpr (Op::kWrites)
    return read_rmw<T>(i->seg_index, a);
  else
    return read_mem<T>(i->seg_index, a);
}

// E,G with a memory destination.
template <class T, class Op>
inline void alu_EG_M(qxInstruction_c *i) {
  // The incoming carry is fetched before the flags step replaces the record it may still depend
  // on. Operations without a carry input skip the call, so pending flags need not be worked out.
  bool cf = Op::kCarry ? get_CF() : false;
  u64 a = ea(i);
  T d = dest_read<T, Op>(i, a);
  T s = getr<T>(i, i->reg_field);
  T r = Op::template run<T>(d, s, cf);
  // write_rmw takes no address: it completes the access begun by read_rmw in dest_read, so no
  // other memory access may come between the two.
  if constexpr (Op::kWrites) write_rmw<T>(r);
  Op::template flags<T>(d, s, r, cf);
}
// Register form: reg_field OP= rm_field (the decoder exchanges the fields for the E,G ids).
template <class T, class Op>
inline void alu_GE_R(qxInstruction_c *i) {
  bool cf = Op::kCarry ? get_CF() : false;
  // The order matters for SUB, SBB and CMP: reg_field is the minuend and also the destination,
  // rm_field is the subtrahend.
  T d = getr<T>(i, i->reg_field);
  T s = getr<T>(i, i->rm_field);
  T r = Op::template run<T>(d, s, cf);
  if constexpr (Op::kWrites) setr<T>(i, i->reg_field, r);
  Op::template flags<T>(d, s, r, cf);
}
template <class T, class Op>
inline void alu_AI(qxInstruction_c *i) {
  bool cf = Op::kCarry ? get_CF() : false;
  // Register number 0 is the accumulator: AL, AX, EAX or RAX depending on T.
  T d = getr<T>(i, 0);
  T s = imm<T>(i);
  T r = Op::template run<T>(d, s, cf);
  if constexpr (Op::kWrites) setr<T>(i, 0, r);
  Op::template flags<T>(d, s, r, cf);
}
template <class T, class Op>
inline void alu_EI_M(qxInstruction_c *i) {
  bool cf = Op::kCarry ? get_CF() : false;
  u64 a = ea(i);
  T d = dest_read<T, Op>(i, a);
  T s = imm<T>(i);
  T r = Op::template run<T>(d, s, cf);
  if constexpr (Op::kWrites) write_rmw<T>(r);
  Op::template flags<T>(d, s, r, cf);
}
template <class T, class Op>
inline void alu_EI_R(qxInstruction_c *i) {
  bool cf = Op::kCarry ? get_CF() : false;
  T d = getr<T>(i, i->rm_field);
  T s = imm<T>(i);
  T r = Op::template run<T>(d, s, cf);
  if constexpr (Op::kWrites) setr<T>(i, i->rm_field, r);
  Op::template flags<T>(d, s, r, cf);
}
// TEST E,G: no exchange of the fields; the operation is symmetric.
template <class T>
inline void test_EG_R(qxInstruction_c *i) {
  // With the fields not exchanged, rm_field is the first operand here, but AND gives the same
  // result either way and nothing is stored.
  lazy_logic<T>(getr<T>(i, i->rm_field) & getr<T>(i, i->reg_field));
}

// INC and DEC leave CF as it was: a CF still pending from the previous record stays pending
// (its value is kept in lazy_cf), the other five flags come from this result.
template <class T>
inline void incdec_flags(T r, u32 kind) {
  // The result alone is enough for overflow here: for u8, INC overflows only when it yields 80h
  // and DEC only when it yields 7Fh. The operands are therefore not recorded.
  qx_cpu.lazy_result = sext(r);
  qx_cpu.lazy_kind = kind;
  // The CF bit is carried over from the old mask, while the other five bits are always set. If CF
  // had already been settled it stays settled, and the new record does not claim it.
  qx_cpu.lazy_mask = (qx_cpu.lazy_mask & kCF) | (kAllArith & ~kCF);
}
template <class T, int Delta>
inline void incdec_M(qxInstruction_c *i) {
  u64 a = ea(i);
  // A Delta of -1 converts to all ones in T, so one addition serves both directions: for u8, 00h +
  // FFh = FFh, the correct wrapped decrement.
  T r = read_rmw<T>(i->seg_index, a) + (T)Delta;
  write_rmw<T>(r);
  incdec_flags<T>(r, kind1<T>(Delta > 0 ? kKindInc : kKindDec));
}
template <class T, int Delta>
inline void incdec_R(qxInstruction_c *i) {
  T r = getr<T>(i, i->rm_field) + (T)Delta;
  setr<T>(i, i->rm_field, r);
  incdec_flags<T>(r, kind1<T>(Delta > 0 ? kKindInc : kKindDec));
}
template <class T>
inline void neg_flags(T r) {
  qx_cpu.lazy_result = sext(r);
  qx_cpu.lazy_kind = kind1<T>(kKindNeg);
  qx_cpu.lazy_mask = kAllArith;
  // NEG sets CF for any operand except zero, and the result is zero exactly when the operand is,
  // so the result can be tested instead. NEG of 01h gives FFh with CF set.
  qx_cpu.lazy_cf = r != 0;
}
template <class T>
inline void neg_M(qxInstruction_c *i) {
  u64 a = ea(i);
  // The smallest negative value maps to itself: for u8, 0 - 80h = 80h.
  T r = (T)(0 - read_rmw<T>(i->seg_index, a));
  write_rmw<T>(r);
  neg_flags<T>(r);
}
template <class T>
inline void neg_R(qxInstruction_c *i) {
  T r = (T)(0 - getr<T>(i, i->rm_field));
  setr<T>(i, i->rm_field, r);
  neg_flags<T>(r);
}
// NOT changes no flags, so neither form touches the lazy-flags record and pending flags stay
// pending.
template <class T>
inline void not_M(qxInstruction_c *i) {
  u64 a = ea(i);
  // The complement of a narrow operand is computed as an int with its upper bits set; the cast
  // removes them, so 0Fh gives F0h for u8.
  T r = (T)~read_rmw<T>(i->seg_index, a);
  write_rmw<T>(r);
}
template <class T>
inline void not_R(qxInstruction_c *i) {
  setr<T>(i, i->rm_field, (T)~getr<T>(i, i->rm_field));
}

}  // namespace

// Defines twenty handlers for one operation: five operand forms in four widths. A final M means a
// memory operand and a final R registers only. The Id in the 64-bit names marks a 32-bit
// immediate, which imm widens.
#define QX_ALU_FORMS(OP, CLS)           \
  void OP##_EbGbM(qxInstruction_c *i) { \
    alu_EG_M<u8, CLS>(i);               \
  }                                     \
  void OP##_EwGwM(qxInstruction_c *i) { \
    alu_EG_M<u16, CLS>(i);              \
  }                                     \
  void OP##_EdGdM(qxInstruction_c *i) { \
    alu_EG_M<u32, CLS>(i);              \
  }                                     \
  void OP##_EqGqM(qxInstruction_c *i) { \
    alu_EG_M<u64, CLS>(i);              \
  }                                     \
  void OP##_GbEbR(qxInstruction_c *i) { \
    alu_GE_R<u8, CLS>(i);               \
  }                                     \
  void OP##_GwEwR(qxInstruction_c *i) { \
    alu_GE_R<u16, CLS>(i);              \
  }                                     \
  void OP##_GdEdR(qxInstruction_c *i) { \
    alu_GE_R<u32, CLS>(i);              \
  }                                     \
  void OP##_GqEqR(qxInstruction_c *i) { \
    alu_GE_R<u64, CLS>(i);              \
  }                                     \
  void OP##_ALIb(qxInstruction_c *i) {  \
    alu_AI<u8, CLS>(i);                 \
  }                                     \
  void OP##_AXIw(qxInstruction_c *i) {  \
    alu_AI<u16, CLS>(i);                \
  }                                     \
  void OP##_EAXId(qxInstruction_c *i) { \
    alu_AI<u32, CLS>(i);                \
  }                                     \
  void OP##_RAXId(qxInstruction_c *i) { \
    alu_AI<u64, CLS>(i);                \
  }                                     \
  void OP##_EbIbM(qxInstruction_c *i) { \
    alu_EI_M<u8, CLS>(i);               \
  }                                     \
  void OP##_EwIwM(qxInstruction_c *i) { \
    alu_EI_M<u16, CLS>(i);              \
  }                                     \
  void OP##_EdIdM(qxInstruction_c *i) { \
    alu_EI_M<u32, CLS>(i);              \
  }                                     \
  void OP##_EqIdM(qxInstruction_c *i) { \
    alu_EI_M<u64, CLS>(i);              \
  }                                     \
  void OP##_EbIbR(qxInstruction_c *i) { \
    alu_EI_R<u8, CLS>(i);               \
  }                                     \
  void OP##_EwIwR(qxInstruction_c *i) { \
    alu_EI_R<u16, CLS>(i);              \
  }                                     \
  void OP##_EdIdR(qxInstruction_c *i) { \
    alu_EI_R<u32, CLS>(i);              \
  }                                     \
  void OP##_EqIdR(qxInstruction_c *i) { \
    alu_EI_R<u64, CLS>(i);              \
  }

// Each line expands to complete function definitions, so no semicolon follows. TEST is written out
// separately because its E,G register form goes through test_EG_R instead of alu_GE_R.
QX_ALU_FORMS(ADD, OpAdd)
QX_ALU_FORMS(ADC, OpAdc)
QX_ALU_FORMS(SUB, OpSub)
QX_ALU_FORMS(SBB, OpSbb)
QX_ALU_FORMS(CMP, OpCmp)
QX_ALU_FORMS(AND, OpAnd)
QX_ALU_FORMS(OR, OpOr)
QX_ALU_FORMS(XOR, OpXor)

void TEST_EbGbR(qxInstruction_c *i) {
  test_EG_R<u8>(i);
}
void TEST_EwGwR(qxInstruction_c *i) {
  test_EG_R<u16>(i);
}
void TEST_EdGdR(qxInstruction_c *i) {
  test_EG_R<u32>(i);
}
void TEST_EqGqR(qxInstruction_c *i) {
  test_EG_R<u64>(i);
}
// OpTest has kWrites false, so the accumulator is only read and the flags are the sole effect.
void TEST_ALIb(qxInstruction_c *i) {
  alu_AI<u8, OpTest>(i);
}
void TEST_AXIw(qxInstruction_c *i) {
  alu_AI<u16, OpTest>(i);
}
void TEST_EAXId(qxInstruction_c *i) {
  alu_AI<u32, OpTest>(i);
}
// Because of the sign extension, an immediate of 80000000h tests bits 31 to 63, not bit 31 alone.
void TEST_RAXId(qxInstruction_c *i) {
  alu_AI<u64, OpTest>(i);
}
void TEST_EbIbR(qxInstruction_c *i) {
  alu_EI_R<u8, OpTest>(i);
}
void TEST_EwIwR(qxInstruction_c *i) {
  alu_EI_R<u16, OpTest>(i);
}
void TEST_EdIdR(qxInstruction_c *i) {
  alu_EI_R<u32, OpTest>(i);
}
void TEST_EqIdR(qxInstruction_c *i) {
  alu_EI_R<u64, OpTest>(i);
}

// The second template argument is the step: 1 for INC and -1 for DEC. It selects both the addend
// and the kind recorded for the flags.
void INC_EbM(qxInstruction_c *i) {
  incdec_M<u8, 1>(i);
}
void INC_EwM(qxInstruction_c *i) {
  incdec_M<u16, 1>(i);
}
void INC_EdM(qxInstruction_c *i) {
  incdec_M<u32, 1>(i);
}
void INC_EqM(qxInstruction_c *i) {
  incdec_M<u64, 1>(i);
}
void INC_EbR(qxInstruction_c *i) {
  incdec_R<u8, 1>(i);
}
void INC_RX(qxInstruction_c *i) {
  incdec_R<u16, 1>(i);
}
void INC_ERX(qxInstruction_c *i) {
  incdec_R<u32, 1>(i);
}
void INC_EqR(qxInstruction_c *i) {
  incdec_R<u64, 1>(i);
}
void DEC_EbM(qxInstruction_c *i) {
  incdec_M<u8, -1>(i);
}
void DEC_EwM(qxInstruction_c *i) {
  incdec_M<u16, -1>(i);
}
void DEC_EdM(qxInstruction_c *i) {
  incdec_M<u32, -1>(i);
}
void DEC_EqM(qxInstruction_c *i) {
  incdec_M<u64, -1>(i);
}
void DEC_EbR(qxInstruction_c *i) {
  incdec_R<u8, -1>(i);
}
void DEC_RX(qxInstruction_c *i) {
  incdec_R<u16, -1>(i);
}
void DEC_ERX(qxInstruction_c *i) {
  incdec_R<u32, -1>(i);
}
void DEC_EqR(qxInstruction_c *i) {
  incdec_R<u64, -1>(i);
}
void NEG_EbM(qxInstruction_c *i) {
  neg_M<u8>(i);
}
void NEG_EwM(qxInstruction_c *i) {
  neg_M<u16>(i);
}
void NEG_EdM(qxInstruction_c *i) {
  neg_M<u32>(i);
}
void NEG_EqM(qxInstruction_c *i) {
  neg_M<u64>(i);
}
void NEG_EbR(qxInstruction_c *i) {
  neg_R<u8>(i);
}
void NEG_EwR(qxInstruction_c *i) {
  neg_R<u16>(i);
}
void NEG_EdR(qxInstruction_c *i) {
  neg_R<u32>(i);
}
void NEG_EqR(qxInstruction_c *i) {
  neg_R<u64>(i);
}
void NOT_EbM(qxInstruction_c *i) {
  not_M<u8>(i);
}
void NOT_EwM(qxInstruction_c *i) {
  not_M<u16>(i);
}
void NOT_EdM(qxInstruction_c *i) {
  not_M<u32>(i);
}
void NOT_EqM(qxInstruction_c *i) {
  not_M<u64>(i);
}
void NOT_EbR(qxInstruction_c *i) {
  not_R<u8>(i);
}
void NOT_EwR(qxInstruction_c *i) {
  not_R<u16>(i);
}
void NOT_EdR(qxInstruction_c *i) {
  not_R<u32>(i);
}
void NOT_EqR(qxInstruction_c *i) {
  not_R<u64>(i);
}

// The casts run from right to left: keep the low byte, read it as signed, widen it, then return to
// unsigned. AL = 80h gives AX = FF80h and 7Fh gives 007Fh. None of the six conversions touches the
// flags.
void CBW(qxInstruction_c *) {
  set16(0, (u16)(s16)(s8)(u8)regs()[0]);
}
void CWDE(qxInstruction_c *) {
  set32(0, (u32)(s32)(s16)get16(0));
}
void CDQE(qxInstruction_c *) {
  set64(0, (u64)(s64)(s32)get32(0));
}
// Fills DX with copies of the sign bit of AX, so that DX:AX holds the same signed value; AX itself
// is unchanged. AX = 8000h gives DX = FFFFh, and 7FFFh gives 0.
void CWD(qxInstruction_c *) {
  set16(2, (get16(0) & 0x8000) ? 0xffff : 0);
}
void CDQ(qxInstruction_c *) {
  set32(2, (get32(0) & 0x80000000u) ? 0xffffffffu : 0);
}
// The sign is found by a signed comparison with zero instead of a mask; RDX becomes all ones for a
// negative RAX and 0 otherwise.
void CQO(qxInstruction_c *) {
  set64(2, (s64)get64(0) < 0 ? ~0ull : 0);
}
