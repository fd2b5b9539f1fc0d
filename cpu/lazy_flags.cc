// Lazy evaluation of CF, AF and OF from the record of the last flag-setting operation.
//
// Operands and result are stored sign-extended to 64 bits, so a 32-bit comparison of the stored
// values gives the answer of the operation's own width for 8-, 16- and 32-bit kinds.

#include "cpu/cpu.h"

// Three methods rebuild the carry, auxiliary carry and overflow flags on demand, next to a
// constant 256-entry table that macros expand. Each method looks at lazy_kind first and then at
// the stored operands and result, which it only reads, so asking twice gives the same answer. The
// record must still be that of the operation in question when a flag is asked for. A kind that a
// method has no rule for ends in panic().
const u8 qx_parity_lookup[256] = {
#define P2(n) n, n ^ 1, n ^ 1, n
#define P4(n) P2(n), P2(n ^ 1), P2(n ^ 1), P2(n)
#define P6(n) P4(n), P4(n ^ 1), P4(n ^ 1), P4(n)
    P6(1), P6(0), P6(0), P6(1)
#undef P2
#undef P4
#undef P6
};

// INC and DEC kinds have no case here and reach the panic: those instructions leave CF alone, so
// their record cannot supply it.
u32 qx_cpu_c::get_CFLazy() {
  const u32 op1 = (u32)lazy_op1, op2 = (u32)lazy_op2, res = (u32)lazy_result;
  switch (lazy_kind) {
    // An unsigned sum that wrapped is below its first operand: 0xff + 0x01 in 8 bits stores op1
    // 0xffffffff and result 0, so CF is 1.
    case QX_LF_ADD8:
    case QX_LF_ADD16:
    case QX_LF_ADD32: return res < op1;
    case QX_LF_ADD64: return lazy_result < lazy_op1;
    // The equality is right only for a carry-in of 1, where result == op1 means op2 was all ones.
    case QX_LF_ADC8:
    case QX_LF_ADC16:
    case QX_LF_ADC32: return res <= op1;
    case QX_LF_ADC64: return lazy_result <= lazy_op1;
    case QX_LF_SUB8:
    case QX_LF_SUB16:
    case QX_LF_SUB32: return op1 < op2;
    case QX_LF_SUB64: return lazy_op1 < lazy_op2;
    // With a borrow-in of 1 and op2 0xff the result equals op1 (5 - 0xff - 1 gives 5), so the
    // comparison misses that borrow and the second test catches it.
    case QX_LF_SBB8: return (u8)op1 < (u8)res || (u8)op2 == 0xff;
    case QX_LF_SBB16: return (u16)op1 < (u16)res || (u16)op2 == 0xffff;
    case QX_LF_SBB32: return op1 < res || op2 == 0xffffffff;
    case QX_LF_SBB64: return lazy_op1 < lazy_result || lazy_op2 == ~(u64)0;
    case QX_LF_NEG8:
    case QX_LF_NEG16:
    case QX_LF_NEG32: return res != 0;
    case QX_LF_NEG64: return lazy_result != 0;
    case QX_LF_LOGIC8:
    case QX_LF_LOGIC16:
    case QX_LF_LOGIC32:
    case QX_LF_LOGIC64: return 0;
    default: panic("get_CF: OSZAPC: unknown instr %u", lazy_kind); return 0;
  }
}

u32 qx_cpu_c::get_AFLazy() {
  // The XOR leaves the carry into bit 4: 0x0f + 0x01 = 0x10 gives 0x1e, masked to 0x10. Set is
  // therefore 0x10 here but 1 below, so test for nonzero. The range tests depend on the numbering
  // order of the kinds.
  if (lazy_kind >= QX_LF_ADD8 && lazy_kind <= QX_LF_SBB64)
    return (u32)((lazy_op1 ^ lazy_op2 ^ lazy_result) & 0x10);
  if (lazy_kind >= QX_LF_INC8 && lazy_kind <= QX_LF_INC64) return (lazy_result & 0xf) == 0;
  if (lazy_kind >= QX_LF_DEC8 && lazy_kind <= QX_LF_DEC64) return (lazy_result & 0xf) == 0xf;
  if (lazy_kind >= QX_LF_NEG8 && lazy_kind <= QX_LF_NEG64) return (lazy_result & 0xf) != 0;
  if (lazy_kind >= QX_LF_LOGIC8 && lazy_kind <= QX_LF_LOGIC64) return 0;
  panic("get_AF: OSZAPC: unknown instr %u", lazy_kind);
  return 0;
}

u32 qx_cpu_c::get_OFLazy() {
  const u64 op1 = lazy_op1, op2 = lazy_op2, res = lazy_result;
  switch (lazy_kind) {
    case QX_LF_ADD8:
    case QX_LF_ADC8:
    case QX_LF_ADD16:
    case QX_LF_ADC16:
    case QX_LF_ADD32:
    // Overflow means both operands differ in sign from the result, as in 0x7f + 0x01 = 0x80. Sign
    // extension puts the narrow sign in bit 31 too.
    case QX_LF_ADC32: return (u32)((((op2 ^ res) & (op1 ^ res)) >> 31) & 1);
    case QX_LF_ADD64:
    case QX_LF_ADC64: return (u32)((((op2 ^ res) & (op1 ^ res)) >> 63) & 1);
    case QX_LF_SUB8:
    case QX_LF_SBB8:
    case QX_LF_SUB16:
    case QX_LF_SBB16:
    case QX_LF_SUB32:
    // A subtraction overflows when the operands differ in sign and the result's sign differs from
    // op1's, as in 0x80 - 0x01 = 0x7f.
    case QX_LF_SBB32: return (u32)((((op1 ^ res) & (op1 ^ op2)) >> 31) & 1);
    case QX_LF_SUB64:
    case QX_LF_SBB64: return (u32)((((op1 ^ res) & (op1 ^ op2)) >> 63) & 1);
    case QX_LF_INC8:
    case QX_LF_NEG8: return (u8)res == 0x80;
    case QX_LF_INC16:
    case QX_LF_NEG16: return (u16)res == 0x8000;
    case QX_LF_INC32:
    case QX_LF_NEG32: return (u32)res == 0x80000000u;
    case QX_LF_INC64:
    case QX_LF_NEG64: return res == 0x8000000000000000ull;
    case QX_LF_DEC8: return (u8)res == 0x7f;
    case QX_LF_DEC16: return (u16)res == 0x7fff;
    case QX_LF_DEC32: return (u32)res == 0x7fffffffu;
    case QX_LF_DEC64: return res == 0x7fffffffffffffffull;
    case QX_LF_LOGIC8:
    case QX_LF_LOGIC16:
    case QX_LF_LOGIC32:
    case QX_LF_LOGIC64: return 0;
    default: panic("get_OF: OSZAPC: unknown instr"); return 0;
  }
}
