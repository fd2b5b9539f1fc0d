// ADD, ADC, SUB, SBB, CMP, AND, OR, XOR, TEST in every operand form and width; INC, DEC, NEG;
// the sign extensions CBW..CQO.
//
// Flag-setting handlers only record operands, result and kind in the lazy-flags record; a memory
// destination is written back before the record changes, so a faulting instruction leaves every
// register, flag and byte of memory as it was.

#include "cpu/decode/addr_forms.h"

#include <type_traits>

using namespace qxint;

namespace {

// Immediate at the operation's width. A 64-bit operation still has only a 32-bit immediate, which
// is sign-extended: 0x80000000 becomes 0xffffffff80000000. The narrower widths keep the low bits
// of imm_value, so 0x1ff taken as u8 is 0xff.
template <class T>
inline T imm(const qxInstruction_c *i) {
  if constexpr (sizeof(T) == 8)
    return (u64)(s64)(s32)i->imm_value;
  else
    return (T)i->imm_value;
}

// run() gives the result and, for ADD and SUB, the host's carry of the operation that made it
// (`co`), which flags() records as it is.
struct OpAdd {
  // kWrites tells the operand forms whether to store the result, kCarry whether to fetch the
  // guest's CF first. Both are compile-time constants, so each form is settled when its template
  // is instantiated.
  static constexpr bool kWrites = true, kCarry = false;
  template <class T>
  static T run(T a, T b, bool, bool *co) {
    // T is unsigned, so the overflow reported by the builtin is the carry out of the top bit: 0xff
    // + 0x01 as u8 gives r = 0 and *co = true.
    T r;
    *co = __builtin_add_overflow(a, b, &r);
    return r;
  }
  template <class T>
  static void flags(u64 a, T, T r, bool, bool co) {
    lazy_arith_carry<T>(a, r, kind2<T>(kKindAdd), co);
  }
};
struct OpAdc {
  static constexpr bool kWrites = true, kCarry = true;
  template <class T>
  static T run(T a, T b, bool cf, bool *) {
    // u8 and u16 are added as int and cut back to T on return. *co is left alone, because flags()
    // hands both operands to the record instead.
    return a + b + (T)cf;
  }
  template <class T>
  static void flags(u64 a, T b, T r, bool cf, bool) {
    // The kind has to show whether a carry came in. With one, a result equal to op1 can mean a
    // carry out: 5 + 0xff + 1 as u8 is 5 again with CF set. In a plain add a result equal to op1
    // means b was 0 and CF is clear. With cf false the operation is exactly an ADD and is recorded
    // as one.
    lazy_arith_fast<T>(a, b, r, kind2<T>(cf ? kKindAdc : kKindAdd));
  }
};
struct OpSub {
  static constexpr bool kWrites = true, kCarry = false;
  template <class T>
  static T run(T a, T b, bool, bool *co) {
    // For unsigned T the reported overflow is the borrow, true exactly when a < b: 3 - 5 as u8
    // gives 0xfe and *co = true, which is x86's CF for SUB and CMP.
    T r;
    *co = __builtin_sub_overflow(a, b, &r);
    return r;
  }
  template <class T>
  static void flags(u64 a, T, T r, bool, bool co) {
    lazy_arith_carry<T>(a, r, kind2<T>(kKindSub), co);
  }
};
struct OpSbb {
  static constexpr bool kWrites = true, kCarry = true;
  template <class T>
  static T run(T a, T b, bool cf, bool *) {
    return a - b - (T)cf;
  }
  template <class T>
  static void flags(u64 a, T b, T r, bool cf, bool) {
    // The same ambiguity as in ADC: 5 - 0xff - 1 as u8 is 5 again, but with a borrow, while 5 - 0
    // is 5 without one. The kind keeps the two apart.
    lazy_arith_fast<T>(a, b, r, kind2<T>(cf ? kKindSbb : kKindSub));
  }
};
// Takes run() and flags() from OpSub and hides only kWrites, which the forms look up as
// Op::kWrites. As a type it differs from OpSub, so kMerges16 is false for it; that matters, since
// the merged path stores its result unconditionally.
struct OpCmp : OpSub {
  static constexpr bool kWrites = false;
};
// Base of the bitwise operations. The flags depend on the result alone, so flags() ignores both
// operands and the carry, and run() never touches *co.
struct OpAnd {
  static constexpr bool kWrites = true, kCarry = false;
  template <class T>
  static T run(T a, T b, bool, bool *) {
    return a & b;
  }
  template <class T>
  static void flags(u64, T, T r, bool, bool) {
    lazy_logic<T>(r);
  }
};
// Only run() is replaced. The forms name Op statically, so this run() hides the one in OpAnd while
// kWrites, kCarry and flags() are still inherited.
struct OpOr : OpAnd {
  template <class T>
  static T run(T a, T b, bool, bool *) {
    return a | b;
  }
};
struct OpXor : OpAnd {
  template <class T>
  static T run(T a, T b, bool, bool *) {
    return a ^ b;
  }
};
// An AND that leaves its destination alone. It is used by the accumulator and immediate forms; the
// E,G form has its own test_EG_R.
struct OpTest : OpAnd {
  static constexpr bool kWrites = false;
};

// Reads a memory destination. Operations that write use the read-modify-write access, which fills
// `at` for the later put_rmw. CMP takes the plain read, as it must also work on memory the guest
// may only read, and `at` then stays unused. A false return means there is no value, and the
// caller must stop at once.
template <class T, class Op, int AF>
__attribute__((always_inline)) inline bool dest_read(qxInstruction_c *i, u64 a, T *d,
                                                     qxaf::rmw_at<T> *at) {
  if constexpr (Op::kWrites)
    return qxaf::get_rmw<T, AF>(i, a, d, at);
  else
    return qxaf::get<T, AF>(i, a, d);
}

// E,G with a memory destination.
template <class T, class Op, int AF>
inline void alu_EG_M(qxInstruction_c *i) {
  // CF may itself be pending in the lazy record, so it has to be read before flags() replaces that
  // record. Operations without carry-in skip the lookup.
  bool cf = Op::kCarry ? get_CF() : false;
  u64 a = qxaf::ea<AF>(i);
  T d = 0;
  qxaf::rmw_at<T> at{};
  // Nothing of the guest's state has been changed up to here, so leaving early needs no undo.
  if (!dest_read<T, Op, AF>(i, a, &d, &at)) return;
  T s = getr<T>(i, i->reg_field);
  bool co = false;
  T r = Op::template run<T>(d, s, cf, &co);
  if constexpr (Op::kWrites) qxaf::put_rmw<T, AF>(at, r);
  Op::template flags<T>(d, s, r, cf, co);
}
// A destination register as op1 of the record: the whole register saves a zero extension (the
// record reads only the low bits of the operation's width).
template <class T>
inline u64 reg_bits(const qxInstruction_c *i, unsigned r) {
  // A byte register can be the high byte of another register, as AH is bits 8..15 of RAX. Its
  // value is then not in the low bits of the whole register, so the u8 case has to go through
  // get8.
  if constexpr (sizeof(T) == 1)
    return get8(i, r);
  else
    return reg(r);
}
// A 16-bit operation on the whole value of its destination register: the host's 16-bit
// instruction keeps the bits above, so the result needs no merge, and the carry comes from the
// host's flags. Only for the operations that write their result and take no carry in.
template <class Op>
constexpr bool kMerges16 =
    std::is_same_v<Op, OpAdd> || std::is_same_v<Op, OpSub> || std::is_same_v<Op, OpAnd> ||
    std::is_same_v<Op, OpOr> || std::is_same_v<Op, OpXor>;
// The merged register value. ADD and SUB record their carry straight from the host's flags, so
// they store the rest of the record themselves (lazy_arith_carry less the carry).
template <class Op>
__attribute__((always_inline)) inline u64 merged16(u64 d, u16 s) {
  // The host instruction replaces only bits 0..15 of r. For ADD with d = 0x1234ffff and s = 1, r
  // becomes 0x12340000 and setb stores 1 in lazy_cf. The setb must directly follow the operation,
  // within the same asm, while the host's CF is still the one it produced.
  u64 r = d;
  if constexpr (std::is_same_v<Op, OpAdd>)
    asm("addw %w2, %w0\n\tsetb %1" : "+r"(r), "=m"(qx_cpu.lazy_cf) : "rmi"(s) : "cc");
  else if constexpr (std::is_same_v<Op, OpSub>)
    asm("subw %w2, %w0\n\tsetb %1" : "+r"(r), "=m"(qx_cpu.lazy_cf) : "rmi"(s) : "cc");
  else if constexpr (std::is_same_v<Op, OpAnd>)
    asm("andw %w1, %w0" : "+r"(r) : "rmi"(s) : "cc");
  else if constexpr (std::is_same_v<Op, OpOr>)
    asm("orw %w1, %w0" : "+r"(r) : "rmi"(s) : "cc");
  else
    asm("xorw %w1, %w0" : "+r"(r) : "rmi"(s) : "cc");
  if constexpr (std::is_same_v<Op, OpAdd> || std::is_same_v<Op, OpSub>) {
    qx_cpu.lazy_op1 = d;
    // The cut to 16 bits is needed for ZF and SF: in the example above the register value
    // 0x12340000 is not zero, but the 16-bit result is.
    qx_cpu.lazy_result = (u16)r;
    qx_cpu.lazy_kind = kind2<u16>(std::is_same_v<Op, OpAdd> ? kKindAdd : kKindSub);
    // Every arithmetic flag now comes from this record, so the mask is assigned and earlier
    // pending bits are dropped.
    qx_cpu.lazy_mask = kAllArith;
  } else {
    lazy_logic<u16>((u16)r);
  }
  return r;
}

// The result register of a register form, whose bits before were `old` (see set16_over). The
// flags go into the record first, so the carry goes there straight from the host's flags.
template <class T>
inline void set_result(const qxInstruction_c *i, unsigned r, u64 old, T v) {
  // `old` supplies the bits above 15 that a 16-bit write must preserve. The other widths do not
  // need it.
  if constexpr (sizeof(T) == 2)
    set16_over(r, old, v);
  else
    setr<T>(i, r, v);
}
// The destination register `dr` (whose value was `d_bits`) OP= s, with the flags of the result.
template <class T, class Op>
__attribute__((always_inline)) inline void alu_into_reg(const qxInstruction_c *i, unsigned dr,
                                                        u64 d_bits, T s) {
  // merged16 both records the flags and returns the full register value, so one assignment
  // finishes the job. 16-bit ADC, SBB, CMP and TEST take the general path below.
  if constexpr (sizeof(T) == 2 && kMerges16<Op>) {
    reg(dr) = merged16<Op>(d_bits, s);
  } else {
    // Read before flags() overwrites the record that CF may still be pending in.
    bool cf = Op::kCarry ? get_CF() : false;
    bool co = false;
    T r = Op::template run<T>((T)d_bits, s, cf, &co);
    Op::template flags<T>(d_bits, s, r, cf, co);
    // CMP and TEST end with the flags. Even storing an unchanged value would be wrong for them: in
    // x86-64 a 32-bit register write clears bits 32..63.
    if constexpr (Op::kWrites) set_result<T>(i, dr, d_bits, r);
  }
}
// Register form: reg_field OP= rm_field (the decoder exchanges the fields for the E,G ids).
template <class T, class Op>
inline void alu_GE_R(qxInstruction_c *i) {
  // Both operands are read before the destination is written, so naming one register twice works:
  // SUB EAX,EAX gives 0 with CF clear.
  const unsigned dr = i->reg_field;
  alu_into_reg<T, Op>(i, dr, reg_bits<T>(i, dr), getr<T>(i, i->rm_field));
}
// Accumulator form: register 0 is AL, AX, EAX or RAX depending on T, and no operand field of the
// instruction is looked at.
template <class T, class Op>
inline void alu_AI(qxInstruction_c *i) {
  alu_into_reg<T, Op>(i, 0, reg_bits<T>(i, 0), imm<T>(i));
}
// alu_EG_M with an immediate as the source. The order is the same and matters for the same
// reasons: CF first, then the read that may fail, then the write, then the flags.
template <class T, class Op, int AF>
inline void alu_EI_M(qxInstruction_c *i) {
  bool cf = Op::kCarry ? get_CF() : false;
  u64 a = qxaf::ea<AF>(i);
  T d = 0;
  qxaf::rmw_at<T> at{};
  if (!dest_read<T, Op, AF>(i, a, &d, &at)) return;
  T s = imm<T>(i);
  bool co = false;
  T r = Op::template run<T>(d, s, cf, &co);
  if constexpr (Op::kWrites) qxaf::put_rmw<T, AF>(at, r);
  Op::template flags<T>(d, s, r, cf, co);
}
// Here the destination is rm_field. With an immediate source there is no second register, hence no
// exchange of the fields as in alu_GE_R.
template <class T, class Op>
inline void alu_EI_R(qxInstruction_c *i) {
  const unsigned dr = i->rm_field;
  alu_into_reg<T, Op>(i, dr, reg_bits<T>(i, dr), imm<T>(i));
}
// TEST E,G: no exchange of the fields; the operation is symmetric.
template <class T>
inline void test_EG_R(qxInstruction_c *i) {
  lazy_logic<T>(getr<T>(i, i->rm_field) & getr<T>(i, i->reg_field));
}

// INC and DEC leave CF as it was: a CF still pending from the previous record stays pending
// (its value is kept in lazy_cf), the other five flags come from this result.
template <class T>
inline void incdec_flags(T r, u32 kind) {
  // The result and kind of the previous record are lost here, so a CF still pending from it can
  // afterwards only be taken from lazy_cf.
  qx_cpu.lazy_result = r;
  qx_cpu.lazy_kind = kind;
  // With a plain assignment a pending CF would lose its mask bit and be forgotten. With |= the bit
  // survives if it was set and stays clear if it was not.
  qx_cpu.lazy_mask |= kAllArith & ~kCF;  // the mask holds arithmetic flags only
}
// Delta is 1 or -1. As an unsigned T, -1 is all ones, and adding that wraps to the decrement: 0x00
// + 0xff as u8 is 0xff.
template <class T, int Delta, int AF>
inline void incdec_M(qxInstruction_c *i) {
  T r;
  qxaf::rmw_at<T> at{};
  // r has no initial value; it may be used only after get_rmw has returned true.
  if (!qxaf::get_rmw<T, AF>(i, qxaf::ea<AF>(i), &r, &at)) return;
  r = (T)(r + (T)Delta);
  qxaf::put_rmw<T, AF>(at, r);
  incdec_flags<T>(r, kind1<T>(Delta > 0 ? kKindInc : kKindDec));
}
template <class T, int Delta>
inline void incdec_R(qxInstruction_c *i) {
  // For v = 0x1234ffff incw gives 0x12340000: the upper bits are kept, and the cast to T below
  // records 0 as the result. The host's carry is not used, since INC and DEC do not change the
  // guest's CF.
  if constexpr (sizeof(T) == 2) {
    // On the register's whole value, as merged16 does.
    u64 v = reg(i->rm_field);
    if constexpr (Delta > 0)
      asm("incw %w0" : "+r"(v) : : "cc");
    else
      asm("decw %w0" : "+r"(v) : : "cc");
    reg(i->rm_field) = v;
    incdec_flags<T>((T)v, kind1<T>(Delta > 0 ? kKindInc : kKindDec));
  } else {
    // The sum of small types is computed as int and cut on assignment, so a u8 0xff plus 1 is
    // stored and recorded as 0.
    T r = getr<T>(i, i->rm_field) + (T)Delta;
    setr<T>(i, i->rm_field, r);
    incdec_flags<T>(r, kind1<T>(Delta > 0 ? kKindInc : kKindDec));
  }
}
template <class T>
inline void neg_flags(T r) {
  // NEG defines all six arithmetic flags, so the mask is replaced, unlike in incdec_flags.
  qx_cpu.lazy_result = r;
  qx_cpu.lazy_kind = kind1<T>(kKindNeg);
  qx_cpu.lazy_mask = kAllArith;
  // NEG sets CF unless its operand was 0. The result can stand in for the operand, since 0 - x is
  // 0 only for x = 0: 0x80 as u8 negates to 0x80, and CF is set.
  qx_cpu.lazy_cf = r != 0;
}
template <class T, int AF>
inline void neg_M(qxInstruction_c *i) {
  T r;
  qxaf::rmw_at<T> at{};
  if (!qxaf::get_rmw<T, AF>(i, qxaf::ea<AF>(i), &r, &at)) return;
  // Taken modulo the width, so the most negative value maps to itself.
  r = (T)(0 - r);
  qxaf::put_rmw<T, AF>(at, r);
  neg_flags<T>(r);
}
template <class T>
inline void neg_R(qxInstruction_c *i) {
  T r = (T)(0 - getr<T>(i, i->rm_field));
  setr<T>(i, i->rm_field, r);
  neg_flags<T>(r);
}
// NOT changes no flags. The lazy record is not touched, so flags pending from an earlier
// instruction stay valid.
template <class T, int AF>
inline void not_M(qxInstruction_c *i) {
  T r;
  qxaf::rmw_at<T> at{};
  if (!qxaf::get_rmw<T, AF>(i, qxaf::ea<AF>(i), &r, &at)) return;
  r = (T)~r;
  qxaf::put_rmw<T, AF>(at, r);
}
template <class T>
inline void not_R(qxInstruction_c *i) {
  setr<T>(i, i->rm_field, (T)~getr<T>(i, i->rm_field));
}

}  // namespace

// Stamps out all forms of one operation. M handlers work on a memory destination and take their AF
// template argument from QX_AF_HANDLER; R handlers work on registers. There is no E,G register
// form, because GxEx R serves both directions once the fields are exchanged. The 64-bit immediate
// forms are named Id since the immediate has 32 bits, which imm() extends.
#define QX_ALU_FORMS(OP, CLS)                          \
  QX_AF_HANDLER(OP##_EbGbM, alu_EG_M<u8, CLS, AF>(i))  \
  QX_AF_HANDLER(OP##_EwGwM, alu_EG_M<u16, CLS, AF>(i)) \
  QX_AF_HANDLER(OP##_EdGdM, alu_EG_M<u32, CLS, AF>(i)) \
  QX_AF_HANDLER(OP##_EqGqM, alu_EG_M<u64, CLS, AF>(i)) \
  void OP##_GbEbR(qxInstruction_c *i) {                \
    alu_GE_R<u8, CLS>(i);                              \
  }                                                    \
  void OP##_GwEwR(qxInstruction_c *i) {                \
    alu_GE_R<u16, CLS>(i);                             \
  }                                                    \
  void OP##_GdEdR(qxInstruction_c *i) {                \
    alu_GE_R<u32, CLS>(i);                             \
  }                                                    \
  void OP##_GqEqR(qxInstruction_c *i) {                \
    alu_GE_R<u64, CLS>(i);                             \
  }                                                    \
  void OP##_ALIb(qxInstruction_c *i) {                 \
    alu_AI<u8, CLS>(i);                                \
  }                                                    \
  void OP##_AXIw(qxInstruction_c *i) {                 \
    alu_AI<u16, CLS>(i);                               \
  }                                                    \
  void OP##_EAXId(qxInstruction_c *i) {                \
    alu_AI<u32, CLS>(i);                               \
  }                                                    \
  void OP##_RAXId(qxInstruction_c *i) {                \
    alu_AI<u64, CLS>(i);                               \
  }                                                    \
  QX_AF_HANDLER(OP##_EbIbM, alu_EI_M<u8, CLS, AF>(i))  \
  QX_AF_HANDLER(OP##_EwIwM, alu_EI_M<u16, CLS, AF>(i)) \
  QX_AF_HANDLER(OP##_EdIdM, alu_EI_M<u32, CLS, AF>(i)) \
  QX_AF_HANDLER(OP##_EqIdM, alu_EI_M<u64, CLS, AF>(i)) \
  void OP##_EbIbR(qxInstruction_c *i) {                \
    alu_EI_R<u8, CLS>(i);                              \
  }                                                    \
  void OP##_EwIwR(qxInstruction_c *i) {                \
    alu_EI_R<u16, CLS>(i);                             \
  }                                                    \
  void OP##_EdIdR(qxInstruction_c *i) {                \
    alu_EI_R<u32, CLS>(i);                             \
  }                                                    \
  void OP##_EqIdR(qxInstruction_c *i) {                \
    alu_EI_R<u64, CLS>(i);                             \
  }

// CMP goes through the same macro; its M handlers read memory without writing it. TEST is left
// out: its E,G register form reads the fields unexchanged, and its memory forms are built from the
// load stage further down.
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
void TEST_ALIb(qxInstruction_c *i) {
  alu_AI<u8, OpTest>(i);
}
void TEST_AXIw(qxInstruction_c *i) {
  alu_AI<u16, OpTest>(i);
}
void TEST_EAXId(qxInstruction_c *i) {
  alu_AI<u32, OpTest>(i);
}
void TEST_RAXId(qxInstruction_c *i) {
  // The immediate is sign-extended here too: TEST RAX with 0x80000000 tests bits 31..63, not bit
  // 31 alone.
  alu_AI<u64, OpTest>(i);
}
void TEST_EbIbR(qxInstruction_c *i) {
  // This also serves the memory form: TEST_EbIbR_load_af loads the byte and then calls this
  // handler.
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

QX_AF_HANDLER(INC_EbM, incdec_M<u8, 1, AF>(i))
QX_AF_HANDLER(INC_EwM, incdec_M<u16, 1, AF>(i))
QX_AF_HANDLER(INC_EdM, incdec_M<u32, 1, AF>(i))
QX_AF_HANDLER(INC_EqM, incdec_M<u64, 1, AF>(i))
void INC_EbR(qxInstruction_c *i) {
  incdec_R<u8, 1>(i);
}
// Despite the names, INC_RX and INC_ERX are not tied to one register: they are the 16-bit and
// 32-bit cases of incdec_R, which takes the register number from rm_field. The DEC pair follows
// the same pattern.
void INC_RX(qxInstruction_c *i) {
  incdec_R<u16, 1>(i);
}
void INC_ERX(qxInstruction_c *i) {
  incdec_R<u32, 1>(i);
}
void INC_EqR(qxInstruction_c *i) {
  incdec_R<u64, 1>(i);
}
QX_AF_HANDLER(DEC_EbM, incdec_M<u8, -1, AF>(i))
QX_AF_HANDLER(DEC_EwM, incdec_M<u16, -1, AF>(i))
QX_AF_HANDLER(DEC_EdM, incdec_M<u32, -1, AF>(i))
QX_AF_HANDLER(DEC_EqM, incdec_M<u64, -1, AF>(i))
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
QX_AF_HANDLER(NEG_EbM, neg_M<u8, AF>(i))
QX_AF_HANDLER(NEG_EwM, neg_M<u16, AF>(i))
QX_AF_HANDLER(NEG_EdM, neg_M<u32, AF>(i))
QX_AF_HANDLER(NEG_EqM, neg_M<u64, AF>(i))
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
// Unlike the handlers above, these leave the lazy-flags record as it is.
QX_AF_HANDLER(NOT_EbM, not_M<u8, AF>(i))
QX_AF_HANDLER(NOT_EwM, not_M<u16, AF>(i))
QX_AF_HANDLER(NOT_EdM, not_M<u32, AF>(i))
QX_AF_HANDLER(NOT_EqM, not_M<u64, AF>(i))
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

void CBW(qxInstruction_c *) {
  // The cast to u8 isolates AL; going through s8 and s16 then copies its bit 7 upwards: AL = 0x80
  // gives AX = 0xff80, AL = 0x7f gives 0x007f. None of the six conversions touches the flags.
  set16(0, (u16)(s16)(s8)(u8)regs()[0]);
}
void CWDE(qxInstruction_c *) {
  set32(0, (u32)(s32)(s16)get16(0));
}
void CDQE(qxInstruction_c *) {
  set64(0, (u64)(s64)(s32)get32(0));
}
void CWD(qxInstruction_c *) {
  // Register 2 is DX. It is filled with copies of AX's sign bit, so that DX:AX holds the signed
  // value: AX = 0x8000 gives DX = 0xffff, and AX = 0x7fff gives 0.
  set16(2, (get16(0) & 0x8000) ? 0xffff : 0);
}
void CDQ(qxInstruction_c *) {
  set32(2, (get32(0) & 0x80000000u) ? 0xffffffffu : 0);
}
void CQO(qxInstruction_c *) {
  // The signed comparison tests bit 63, as the masks do in CWD and CDQ.
  set64(2, (s64)get64(0) < 0 ? ~0ull : 0);
}

// Load-stage ids fused with their register form.
#define QX_AF_LOAD_FORM(REG, T)                   \
  template <int AF>                               \
  static void REG##_load_af(qxInstruction_c *i) { \
    if (qxaf::load_tmp<T, AF>(i)) REG(i);         \
  }
// A fused handler loads the memory operand and runs the register form only if the load succeeded,
// so a failed load changes neither destination nor flags. T must match the width in the handler's
// name. Only operations whose memory operand is a pure source belong here: the G,E forms and TEST.
QX_AF_LOAD_FORM(ADC_GbEbR, u8)
QX_AF_LOAD_FORM(ADC_GwEwR, u16)
QX_AF_LOAD_FORM(ADC_GdEdR, u32)
QX_AF_LOAD_FORM(ADD_GbEbR, u8)
QX_AF_LOAD_FORM(ADD_GwEwR, u16)
QX_AF_LOAD_FORM(ADD_GdEdR, u32)
QX_AF_LOAD_FORM(AND_GbEbR, u8)
QX_AF_LOAD_FORM(AND_GwEwR, u16)
QX_AF_LOAD_FORM(AND_GdEdR, u32)
QX_AF_LOAD_FORM(CMP_GbEbR, u8)
QX_AF_LOAD_FORM(CMP_GwEwR, u16)
QX_AF_LOAD_FORM(CMP_GdEdR, u32)
QX_AF_LOAD_FORM(OR_GbEbR, u8)
QX_AF_LOAD_FORM(OR_GwEwR, u16)
QX_AF_LOAD_FORM(OR_GdEdR, u32)
QX_AF_LOAD_FORM(SBB_GbEbR, u8)
QX_AF_LOAD_FORM(SBB_GwEwR, u16)
QX_AF_LOAD_FORM(SBB_GdEdR, u32)
QX_AF_LOAD_FORM(SUB_GbEbR, u8)
QX_AF_LOAD_FORM(SUB_GwEwR, u16)
QX_AF_LOAD_FORM(SUB_GdEdR, u32)
QX_AF_LOAD_FORM(TEST_EbGbR, u8)
QX_AF_LOAD_FORM(TEST_EbIbR, u8)
QX_AF_LOAD_FORM(TEST_EwIwR, u16)
QX_AF_LOAD_FORM(TEST_EdIdR, u32)
QX_AF_LOAD_FORM(TEST_EdGdR, u32)
QX_AF_LOAD_FORM(TEST_EwGwR, u16)
QX_AF_LOAD_FORM(XOR_GbEbR, u8)
QX_AF_LOAD_FORM(XOR_GwEwR, u16)
QX_AF_LOAD_FORM(XOR_GdEdR, u32)
QX_AF_LOAD_FORM(ADD_GqEqR, u64)
QX_AF_LOAD_FORM(OR_GqEqR, u64)
QX_AF_LOAD_FORM(ADC_GqEqR, u64)
QX_AF_LOAD_FORM(SBB_GqEqR, u64)
QX_AF_LOAD_FORM(AND_GqEqR, u64)
QX_AF_LOAD_FORM(SUB_GqEqR, u64)
QX_AF_LOAD_FORM(XOR_GqEqR, u64)
QX_AF_LOAD_FORM(CMP_GqEqR, u64)
QX_AF_LOAD_FORM(TEST_EqGqR, u64)
QX_AF_LOAD_FORM(TEST_EqIdR, u64)

const qx_af_handlers_t qx_af_arith[] = {
    QX_AF_ENTRY(ADC_EbGb, ADC_EbGbM),
    QX_AF_ENTRY(ADC_EdGd, ADC_EdGdM),
    QX_AF_ENTRY(ADC_EwGw, ADC_EwGwM),
    QX_AF_ENTRY(ADD_EbGb, ADD_EbGbM),
    QX_AF_ENTRY(ADD_EdGd, ADD_EdGdM),
    QX_AF_ENTRY(ADD_EwGw, ADD_EwGwM),
    QX_AF_ENTRY(AND_EbGb, AND_EbGbM),
    QX_AF_ENTRY(AND_EdGd, AND_EdGdM),
    QX_AF_ENTRY(AND_EwGw, AND_EwGwM),
    QX_AF_ENTRY(CMP_EbGb, CMP_EbGbM),
    QX_AF_ENTRY(CMP_EdGd, CMP_EdGdM),
    QX_AF_ENTRY(CMP_EwGw, CMP_EwGwM),
    QX_AF_ENTRY(OR_EbGb, OR_EbGbM),
    QX_AF_ENTRY(OR_EdGd, OR_EdGdM),
    QX_AF_ENTRY(OR_EwGw, OR_EwGwM),
    QX_AF_ENTRY(SBB_EbGb, SBB_EbGbM),
    QX_AF_ENTRY(SBB_EdGd, SBB_EdGdM),
    QX_AF_ENTRY(SBB_EwGw, SBB_EwGwM),
    QX_AF_ENTRY(SUB_EbGb, SUB_EbGbM),
    QX_AF_ENTRY(SUB_EdGd, SUB_EdGdM),
    QX_AF_ENTRY(SUB_EwGw, SUB_EwGwM),
    QX_AF_ENTRY(XOR_EbGb, XOR_EbGbM),
    QX_AF_ENTRY(XOR_EdGd, XOR_EdGdM),
    QX_AF_ENTRY(XOR_EwGw, XOR_EwGwM),
    QX_AF_ENTRY(ADD_EbIb, ADD_EbIbM),
    QX_AF_ENTRY(OR_EbIb, OR_EbIbM),
    QX_AF_ENTRY(ADC_EbIb, ADC_EbIbM),
    QX_AF_ENTRY(SBB_EbIb, SBB_EbIbM),
    QX_AF_ENTRY(AND_EbIb, AND_EbIbM),
    QX_AF_ENTRY(SUB_EbIb, SUB_EbIbM),
    QX_AF_ENTRY(XOR_EbIb, XOR_EbIbM),
    QX_AF_ENTRY(CMP_EbIb, CMP_EbIbM),
    QX_AF_ENTRY(ADD_EwIw, ADD_EwIwM),
    QX_AF_ENTRY(OR_EwIw, OR_EwIwM),
    QX_AF_ENTRY(ADC_EwIw, ADC_EwIwM),
    QX_AF_ENTRY(SBB_EwIw, SBB_EwIwM),
    QX_AF_ENTRY(AND_EwIw, AND_EwIwM),
    QX_AF_ENTRY(SUB_EwIw, SUB_EwIwM),
    QX_AF_ENTRY(XOR_EwIw, XOR_EwIwM),
    QX_AF_ENTRY(CMP_EwIw, CMP_EwIwM),
    QX_AF_ENTRY(ADD_EdId, ADD_EdIdM),
    QX_AF_ENTRY(OR_EdId, OR_EdIdM),
    QX_AF_ENTRY(ADC_EdId, ADC_EdIdM),
    QX_AF_ENTRY(SBB_EdId, SBB_EdIdM),
    QX_AF_ENTRY(AND_EdId, AND_EdIdM),
    QX_AF_ENTRY(SUB_EdId, SUB_EdIdM),
    QX_AF_ENTRY(XOR_EdId, XOR_EdIdM),
    QX_AF_ENTRY(CMP_EdId, CMP_EdIdM),
    QX_AF_ENTRY(DEC_Eb, DEC_EbM),
    QX_AF_ENTRY(DEC_Ew, DEC_EwM),
    QX_AF_ENTRY(DEC_Ed, DEC_EdM),
    QX_AF_ENTRY(INC_Eb, INC_EbM),
    QX_AF_ENTRY(INC_Ew, INC_EwM),
    QX_AF_ENTRY(INC_Ed, INC_EdM),
    QX_AF_ENTRY(NOT_Eb, NOT_EbM),
    QX_AF_ENTRY(NEG_Eb, NEG_EbM),
    QX_AF_ENTRY(NOT_Ew, NOT_EwM),
    QX_AF_ENTRY(NEG_Ew, NEG_EwM),
    QX_AF_ENTRY(NOT_Ed, NOT_EdM),
    QX_AF_ENTRY(NEG_Ed, NEG_EdM),
    QX_AF_ENTRY(ADD_EqGq, ADD_EqGqM),
    QX_AF_ENTRY(OR_EqGq, OR_EqGqM),
    QX_AF_ENTRY(ADC_EqGq, ADC_EqGqM),
    QX_AF_ENTRY(SBB_EqGq, SBB_EqGqM),
    QX_AF_ENTRY(AND_EqGq, AND_EqGqM),
    QX_AF_ENTRY(SUB_EqGq, SUB_EqGqM),
    QX_AF_ENTRY(XOR_EqGq, XOR_EqGqM),
    QX_AF_ENTRY(CMP_EqGq, CMP_EqGqM),
    QX_AF_ENTRY(ADD_EqId, ADD_EqIdM),
    QX_AF_ENTRY(OR_EqId, OR_EqIdM),
    QX_AF_ENTRY(ADC_EqId, ADC_EqIdM),
    QX_AF_ENTRY(SBB_EqId, SBB_EqIdM),
    QX_AF_ENTRY(AND_EqId, AND_EqIdM),
    QX_AF_ENTRY(SUB_EqId, SUB_EqIdM),
    QX_AF_ENTRY(XOR_EqId, XOR_EqIdM),
    QX_AF_ENTRY(CMP_EqId, CMP_EqIdM),
    QX_AF_ENTRY(NOT_Eq, NOT_EqM),
    QX_AF_ENTRY(NEG_Eq, NEG_EqM),
    QX_AF_ENTRY(INC_Eq, INC_EqM),
    QX_AF_ENTRY(DEC_Eq, DEC_EqM),
    QX_AF_ENTRY_T(ADC_GbEb, LOAD_Eb, ADC_GbEbR_load_af),
    QX_AF_ENTRY_T(ADC_GwEw, LOAD_Ew, ADC_GwEwR_load_af),
    QX_AF_ENTRY_T(ADC_GdEd, LOAD_Ed, ADC_GdEdR_load_af),
    QX_AF_ENTRY_T(ADD_GbEb, LOAD_Eb, ADD_GbEbR_load_af),
    QX_AF_ENTRY_T(ADD_GwEw, LOAD_Ew, ADD_GwEwR_load_af),
    QX_AF_ENTRY_T(ADD_GdEd, LOAD_Ed, ADD_GdEdR_load_af),
    QX_AF_ENTRY_T(AND_GbEb, LOAD_Eb, AND_GbEbR_load_af),
    QX_AF_ENTRY_T(AND_GwEw, LOAD_Ew, AND_GwEwR_load_af),
    QX_AF_ENTRY_T(AND_GdEd, LOAD_Ed, AND_GdEdR_load_af),
    QX_AF_ENTRY_T(CMP_GbEb, LOAD_Eb, CMP_GbEbR_load_af),
    QX_AF_ENTRY_T(CMP_GwEw, LOAD_Ew, CMP_GwEwR_load_af),
    QX_AF_ENTRY_T(CMP_GdEd, LOAD_Ed, CMP_GdEdR_load_af),
    QX_AF_ENTRY_T(OR_GbEb, LOAD_Eb, OR_GbEbR_load_af),
    QX_AF_ENTRY_T(OR_GwEw, LOAD_Ew, OR_GwEwR_load_af),
    QX_AF_ENTRY_T(OR_GdEd, LOAD_Ed, OR_GdEdR_load_af),
    QX_AF_ENTRY_T(SBB_GbEb, LOAD_Eb, SBB_GbEbR_load_af),
    QX_AF_ENTRY_T(SBB_GwEw, LOAD_Ew, SBB_GwEwR_load_af),
    QX_AF_ENTRY_T(SBB_GdEd, LOAD_Ed, SBB_GdEdR_load_af),
    QX_AF_ENTRY_T(SUB_GbEb, LOAD_Eb, SUB_GbEbR_load_af),
    QX_AF_ENTRY_T(SUB_GwEw, LOAD_Ew, SUB_GwEwR_load_af),
    QX_AF_ENTRY_T(SUB_GdEd, LOAD_Ed, SUB_GdEdR_load_af),
    QX_AF_ENTRY_T(TEST_EbGb, LOAD_Eb, TEST_EbGbR_load_af),
    QX_AF_ENTRY_T(TEST_EbIb, LOAD_Eb, TEST_EbIbR_load_af),
    QX_AF_ENTRY_T(TEST_EwIw, LOAD_Ew, TEST_EwIwR_load_af),
    QX_AF_ENTRY_T(TEST_EdId, LOAD_Ed, TEST_EdIdR_load_af),
    QX_AF_ENTRY_T(TEST_EdGd, LOAD_Ed, TEST_EdGdR_load_af),
    QX_AF_ENTRY_T(TEST_EwGw, LOAD_Ew, TEST_EwGwR_load_af),
    QX_AF_ENTRY_T(XOR_GbEb, LOAD_Eb, XOR_GbEbR_load_af),
    QX_AF_ENTRY_T(XOR_GwEw, LOAD_Ew, XOR_GwEwR_load_af),
    QX_AF_ENTRY_T(XOR_GdEd, LOAD_Ed, XOR_GdEdR_load_af),
    QX_AF_ENTRY_T(ADD_GqEq, LOAD_Eq, ADD_GqEqR_load_af),
    QX_AF_ENTRY_T(OR_GqEq, LOAD_Eq, OR_GqEqR_load_af),
    QX_AF_ENTRY_T(ADC_GqEq, LOAD_Eq, ADC_GqEqR_load_af),
    QX_AF_ENTRY_T(SBB_GqEq, LOAD_Eq, SBB_GqEqR_load_af),
    QX_AF_ENTRY_T(AND_GqEq, LOAD_Eq, AND_GqEqR_load_af),
    QX_AF_ENTRY_T(SUB_GqEq, LOAD_Eq, SUB_GqEqR_load_af),
    QX_AF_ENTRY_T(XOR_GqEq, LOAD_Eq, XOR_GqEqR_load_af),
    QX_AF_ENTRY_T(CMP_GqEq, LOAD_Eq, CMP_GqEqR_load_af),
    QX_AF_ENTRY_T(TEST_EqGq, LOAD_Eq, TEST_EqGqR_load_af),
    QX_AF_ENTRY_T(TEST_EqId, LOAD_Eq, TEST_EqIdR_load_af),
};
// Derived from the array, so adding or removing a row needs no second edit. Rows made with
// QX_AF_ENTRY_T also name the load stage, whose width has to agree with that of the fused handler.
const unsigned qx_af_arith_count = sizeof(qx_af_arith) / sizeof(qx_af_arith[0]);
