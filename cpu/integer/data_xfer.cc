// Data moves: MOV between registers, memory and immediates, MOV through a direct offset, XCHG,
// LEA, MOVZX, MOVSX, MOVSXD, XLAT and the conditional moves. None of them touches the flags.

#include "cpu/decode/addr_forms.h"

using namespace qxint;

namespace {

// AF fixes the address form at compile time and Fam the accessor family, with 0 as the default.
// The register is written only when get reports success; otherwise v holds nothing usable and the
// destination must stay as it was.
template <class T, int AF, int Fam = 0>
inline void mov_GE_M(qxInstruction_c *i) {
  T v;
  if (qxaf::get<T, AF, Fam>(i, qxaf::ea<AF>(i), &v)) setr<T>(i, i->reg_field, v);
}
template <class T, int AF, int Fam = 0>
inline void mov_EG_M(qxInstruction_c *i) {
  // The result of put needs no check here, because the store is the last effect of the
  // instruction.
  qxaf::put<T, AF, Fam>(i, qxaf::ea<AF>(i), getr<T>(i, i->reg_field));
}
template <class T>
inline void mov_GE_R(qxInstruction_c *i) {
  setr<T>(i, i->reg_field, getr<T>(i, i->rm_field));
}

// The register is written last, once both halves of the memory access are done, so a fault leaves
// it with its old value. The value for memory has to be fetched before that write replaces it.
template <class T>
inline void xchg_M(qxInstruction_c *i) {
  u64 a = ea(i);
  T m = read_rmw<T>(i->seg_index, a);
  write_rmw<T>(getr<T>(i, i->reg_field));
  setr<T>(i, i->reg_field, m);
}
template <class T>
inline void xchg_R(qxInstruction_c *i) {
  // Both operands are read before either is written. This also holds when two byte operands lie in
  // one register: XCHG AL,AH with AX = 0x1234 reads 0x34 and 0x12 and leaves 0x3412.
  T g = getr<T>(i, i->reg_field);
  T e = getr<T>(i, i->rm_field);
  setr<T>(i, i->reg_field, e);
  setr<T>(i, i->rm_field, g);
}

// Zero and sign extension: D is the destination width, S the source width.
template <class D, class S, bool Signed>
inline D extend(S v) {
  // The inner cast makes the source signed so that the widening copies its top bit; the outer one
  // returns to the unsigned type. From u8 to u32, 0x80 becomes 0xffffff80, while the zero
  // extension below gives 0x00000080.
  if constexpr (Signed)
    return (D)(std::make_signed_t<D>)(std::make_signed_t<S>)v;
  else
    return (D)v;
}
template <class D, class S, bool Signed, int AF>
inline void movx_M(qxInstruction_c *i) {
  S v;
  // Memory is read at the source width S and the register written at the destination width D, so a
  // byte load touches one byte even when it fills 64 bits.
  if (qxaf::get<S, AF>(i, qxaf::ea<AF>(i), &v)) setr<D>(i, i->reg_field, extend<D, S, Signed>(v));
}
template <class D, class S, bool Signed>
inline void movx_R(qxInstruction_c *i) {
  setr<D>(i, i->reg_field, extend<D, S, Signed>(getr<S>(i, i->rm_field)));
}

// Only the register source is handled here. The condition is tested first, and a false one leaves
// a 16- or 64-bit destination untouched.
template <class T, unsigned CC>
inline void cmov(qxInstruction_c *i) {
  if (condition(CC)) {
    setr<T>(i, i->reg_field, getr<T>(i, i->rm_field));
    return;
  }
  // A 32-bit CMOV clears bits 63..32 of its destination even when the condition is false, so the
  // register is written back with its own low half: 0x100000005 becomes 5.
  if constexpr (sizeof(T) == 4) set32(i->reg_field, get32(i->reg_field));
}

}  // namespace

// The macro supplies AF to the expression in its second argument. Handlers defined this way are
// listed in qx_af_data_xfer at the end, under the name without the final M for most of them; a new
// one needs an entry there too.
QX_AF_HANDLER(MOV_GbEbM, mov_GE_M<u8, AF>(i))
QX_AF_HANDLER(MOV_EbGbM, mov_EG_M<u8, AF>(i))
void MOV_GbEbR(qxInstruction_c *i) {
  mov_GE_R<u8>(i);
}
QX_AF_HANDLER(MOV_GwEwM, mov_GE_M<u16, AF>(i))
QX_AF_HANDLER(MOV_EwGwM, mov_EG_M<u16, AF>(i))
void MOV_GwEwR(qxInstruction_c *i) {
  mov_GE_R<u16>(i);
}
// The 32-bit and 64-bit ids fix the accessor family; the destination is a 32-bit register.
QX_AF_HANDLER(MOV32_GdEdM, mov_GE_M<u32, AF, 32>(i))
QX_AF_HANDLER(MOV32_EdGdM, mov_EG_M<u32, AF, 32>(i))
QX_AF_HANDLER(MOV64_GdEdM, mov_GE_M<u32, AF, 64>(i))
QX_AF_HANDLER(MOV64_EdGdM, mov_EG_M<u32, AF, 64>(i))
void MOV_GdEdR(qxInstruction_c *i) {
  mov_GE_R<u32>(i);
}
QX_AF_HANDLER(MOV_GqEqM, mov_GE_M<u64, AF>(i))
QX_AF_HANDLER(MOV_EqGqM, mov_EG_M<u64, AF>(i))
void MOV_GqEqR(qxInstruction_c *i) {
  mov_GE_R<u64>(i);
}

QX_AF_HANDLER(MOV_EbIbM, qxaf::put<u8, AF>(i, qxaf::ea<AF>(i), (u8)i->imm_value))
void MOV_RLIb(qxInstruction_c *i) {
  // set8 takes the instruction because byte registers 4 to 7 mean AH..BH or SPL..DIL, depending on
  // the REX prefix.
  set8(i, i->rm_field, (u8)i->imm_value);
}
void MOV_RHIb(qxInstruction_c *i) {
  // Numbers 4 to 7 name AH, CH, DH and BH, so the low two bits give the register that holds the
  // byte. Only bits 15..8 change: with RAX = 0x1234 and an immediate of 0xab, the result is
  // 0xab34.
  u64 &s = regs()[i->rm_field & 3];
  s = (s & ~0xff00ull) | ((u64)(u8)i->imm_value << 8);
}
QX_AF_HANDLER(MOV_EwIwM, qxaf::put<u16, AF>(i, qxaf::ea<AF>(i), (u16)i->imm_value))
void MOV_RXIw(qxInstruction_c *i) {
  set16(i->rm_field, (u16)i->imm_value);
}
QX_AF_HANDLER(MOV_EdIdM, qxaf::put<u32, AF>(i, qxaf::ea<AF>(i), i->imm_value))
void MOV_ERXId(qxInstruction_c *i) {
  // The upper half of the register is cleared, so 0x80000000 stays 0x0000000080000000, unlike in
  // the sign-extending 64-bit form.
  set32(i->rm_field, i->imm_value);
}
// The instruction carries just 32 immediate bits, which are sign-extended to fill the operand:
// 0x80000000 is stored as 0xffffffff80000000.
QX_AF_HANDLER(MOV_EqIdM, qxaf::put<u64, AF>(i, qxaf::ea<AF>(i), (u64)(s64)(s32)i->imm_value))
void MOV_EqIdR(qxInstruction_c *i) {
  set64(i->rm_field, (u64)(s64)(s32)i->imm_value);
}
void MOV_RRXIq(qxInstruction_c *i) {
  // Here the immediate is a full 64 bits wide and needs no extension.
  set64(i->rm_field, i->imm64());
}

// Direct-offset moves: 32-bit accessors with the low 32 bits of the offset, or 64-bit accessors
// with the full 64-bit offset.
void MOV_ALOd(qxInstruction_c *i) {
  // The read finishes before the register is written, so a faulting load leaves AL alone; the
  // other direct-offset loads keep the same order.
  set8(i, 0, read_mem32<u8>(i->seg_index, i->imm_value));
}
void MOV_AXOd(qxInstruction_c *i) {
  set16(0, read_mem32<u16>(i->seg_index, i->imm_value));
}
void MOV_EAXOd(qxInstruction_c *i) {
  set32(0, read_mem32<u32>(i->seg_index, i->imm_value));
}
void MOV_OdAL(qxInstruction_c *i) {
  write_mem32<u8>(i->seg_index, i->imm_value, (u8)regs()[0]);
}
void MOV_OdAX(qxInstruction_c *i) {
  write_mem32<u16>(i->seg_index, i->imm_value, get16(0));
}
void MOV_OdEAX(qxInstruction_c *i) {
  write_mem32<u32>(i->seg_index, i->imm_value, get32(0));
}
void MOV_ALOq(qxInstruction_c *i) {
  set8(i, 0, read_mem64<u8>(i->seg_index, i->imm64()));
}
void MOV_AXOq(qxInstruction_c *i) {
  set16(0, read_mem64<u16>(i->seg_index, i->imm64()));
}
void MOV_EAXOq(qxInstruction_c *i) {
  // A 32-bit load clears the upper half of RAX even though the offset is 64 bits wide; the byte
  // and word loads above keep the rest of the register.
  set32(0, read_mem64<u32>(i->seg_index, i->imm64()));
}
void MOV_RAXOq(qxInstruction_c *i) {
  set64(0, read_mem64<u64>(i->seg_index, i->imm64()));
}
void MOV_OqAL(qxInstruction_c *i) {
  write_mem64<u8>(i->seg_index, i->imm64(), (u8)regs()[0]);
}
void MOV_OqAX(qxInstruction_c *i) {
  write_mem64<u16>(i->seg_index, i->imm64(), get16(0));
}
void MOV_OqEAX(qxInstruction_c *i) {
  write_mem64<u32>(i->seg_index, i->imm64(), get32(0));
}
void MOV_OqRAX(qxInstruction_c *i) {
  write_mem64<u64>(i->seg_index, i->imm64(), get64(0));
}

void XCHG_EbGbM(qxInstruction_c *i) {
  xchg_M<u8>(i);
}
void XCHG_EwGwM(qxInstruction_c *i) {
  xchg_M<u16>(i);
}
void XCHG_EdGdM(qxInstruction_c *i) {
  xchg_M<u32>(i);
}
void XCHG_EqGqM(qxInstruction_c *i) {
  xchg_M<u64>(i);
}
void XCHG_EbGbR(qxInstruction_c *i) {
  xchg_R<u8>(i);
}
void XCHG_EwGwR(qxInstruction_c *i) {
  xchg_R<u16>(i);
}
void XCHG_EdGdR(qxInstruction_c *i) {
  xchg_R<u32>(i);
}
void XCHG_EqGqR(qxInstruction_c *i) {
  xchg_R<u64>(i);
}
void XCHG_RXAX(qxInstruction_c *i) {
  // No test for register 0 is needed: exchanging AX with itself writes back the same word and
  // leaves the upper bits alone.
  u16 t = get16(i->rm_field);
  set16(i->rm_field, get16(0));
  set16(0, t);
}
// 90h with a 32-bit operand in 64-bit code is a true no-operation: RAX keeps its upper half.
void XCHG_ERXEAX(qxInstruction_c *i) {
  if (i->rm_field == 0) return;
  // Each of the two 32-bit writes clears the upper half of its register, so both registers end up
  // zero-extended.
  u32 t = get32(i->rm_field);
  set32(i->rm_field, get32(0));
  set32(0, t);
}
void XCHG_RRXRAX(qxInstruction_c *i) {
  // With register 0 this writes RAX back unchanged, so the 64-bit form needs no early return.
  u64 t = get64(i->rm_field);
  set64(i->rm_field, get64(0));
  set64(0, t);
}

// LEA stores the computed offset itself, with no memory access and no segment involved. The offset
// is cut to the destination width: 0x12345 leaves 0x2345 in a 16-bit register.
QX_AF_HANDLER(LEA_GwM, set16(i->reg_field, (u16)qxaf::ea<AF>(i)))
QX_AF_HANDLER(LEA_GdM, set32(i->reg_field, (u32)qxaf::ea<AF>(i)))
QX_AF_HANDLER(LEA_GqM, set64(i->reg_field, qxaf::ea<AF>(i)))

QX_AF_HANDLER(MOVZX_GwEbM, movx_M<u16, u8, false, AF>(i))
void MOVZX_GwEbR(qxInstruction_c *i) {
  movx_R<u16, u8, false>(i);
}
QX_AF_HANDLER(MOVZX_GdEbM, movx_M<u32, u8, false, AF>(i))
void MOVZX_GdEbR(qxInstruction_c *i) {
  movx_R<u32, u8, false>(i);
}
QX_AF_HANDLER(MOVZX_GdEwM, movx_M<u32, u16, false, AF>(i))
void MOVZX_GdEwR(qxInstruction_c *i) {
  movx_R<u32, u16, false>(i);
}
QX_AF_HANDLER(MOVZX_GqEbM, movx_M<u64, u8, false, AF>(i))
void MOVZX_GqEbR(qxInstruction_c *i) {
  movx_R<u64, u8, false>(i);
}
QX_AF_HANDLER(MOVZX_GqEwM, movx_M<u64, u16, false, AF>(i))
void MOVZX_GqEwR(qxInstruction_c *i) {
  movx_R<u64, u16, false>(i);
}
QX_AF_HANDLER(MOVSX_GwEbM, movx_M<u16, u8, true, AF>(i))
void MOVSX_GwEbR(qxInstruction_c *i) {
  movx_R<u16, u8, true>(i);
}
QX_AF_HANDLER(MOVSX_GdEbM, movx_M<u32, u8, true, AF>(i))
void MOVSX_GdEbR(qxInstruction_c *i) {
  movx_R<u32, u8, true>(i);
}
QX_AF_HANDLER(MOVSX_GdEwM, movx_M<u32, u16, true, AF>(i))
void MOVSX_GdEwR(qxInstruction_c *i) {
  movx_R<u32, u16, true>(i);
}
QX_AF_HANDLER(MOVSX_GqEbM, movx_M<u64, u8, true, AF>(i))
void MOVSX_GqEbR(qxInstruction_c *i) {
  movx_R<u64, u8, true>(i);
}
QX_AF_HANDLER(MOVSX_GqEwM, movx_M<u64, u16, true, AF>(i))
void MOVSX_GqEwR(qxInstruction_c *i) {
  movx_R<u64, u16, true>(i);
}
// This load goes through the general ea() and the 64-bit accessor instead of an address-form
// handler, so it has no entry in qx_af_data_xfer.
void MOVSX_GqEdM(qxInstruction_c *i) {
  u64 a = ea(i);
  set64(i->reg_field, (u64)(s64)(s32)read_mem64<u32>(i->seg_index, a));
}
void MOVSX_GqEdR(qxInstruction_c *i) {
  movx_R<u64, u32, true>(i);
}

void XLAT(qxInstruction_c *i) {
  // AL is an unsigned index from 0 to 255; it is added to the base, never subtracted.
  u8 al = (u8)regs()[0];
  u8 v;
  // The sum wraps at the address size: with 16-bit addressing, BX = 0xfff0 and AL = 0x20 read
  // offset 0x0010. The 32-bit case uses the general read_mem because that address size also occurs
  // in 64-bit code, whereas 16-bit addressing does not, so read_mem32 is enough for it.
  if (i->mode_bits & QX_MB_AS64)
    v = read_mem64<u8>(i->seg_index, get64(3) + al);
  else if (i->mode_bits & QX_MB_AS32)
    v = read_mem<u8>(i->seg_index, (u32)(get32(3) + al));
  else
    v = read_mem32<u8>(i->seg_index, (u16)(get16(3) + al));
  set8(i, 0, v);
}

#define QX_CMOV_FORMS(CC, N)                  \
  void CMOV##CC##_GwEwR(qxInstruction_c *i) { \
    cmov<u16, N>(i);                          \
  }                                           \
  void CMOV##CC##_GdEdR(qxInstruction_c *i) { \
    cmov<u32, N>(i);                          \
  }                                           \
  void CMOV##CC##_GqEqR(qxInstruction_c *i) { \
    cmov<u64, N>(i);                          \
  }

// The numbers are the same condition codes that the SETcc handlers use, so both agree on what each
// suffix tests.
QX_CMOV_FORMS(O, 0x0)
QX_CMOV_FORMS(NO, 0x1)
QX_CMOV_FORMS(B, 0x2)
QX_CMOV_FORMS(NB, 0x3)
QX_CMOV_FORMS(Z, 0x4)
QX_CMOV_FORMS(NZ, 0x5)
QX_CMOV_FORMS(BE, 0x6)
QX_CMOV_FORMS(NBE, 0x7)
QX_CMOV_FORMS(S, 0x8)
QX_CMOV_FORMS(NS, 0x9)
QX_CMOV_FORMS(P, 0xa)
QX_CMOV_FORMS(NP, 0xb)
QX_CMOV_FORMS(L, 0xc)
QX_CMOV_FORMS(NL, 0xd)
QX_CMOV_FORMS(LE, 0xe)
QX_CMOV_FORMS(NLE, 0xf)

const qx_af_handlers_t qx_af_data_xfer[] = {
    QX_AF_ENTRY(MOV_GbEb, MOV_GbEbM),     QX_AF_ENTRY(MOV_EbGb, MOV_EbGbM),
    QX_AF_ENTRY(MOV_GwEw, MOV_GwEwM),     QX_AF_ENTRY(MOV_EwGw, MOV_EwGwM),
    QX_AF_ENTRY(MOV32_GdEd, MOV32_GdEdM), QX_AF_ENTRY(MOV32_EdGd, MOV32_EdGdM),
    QX_AF_ENTRY(MOV64_GdEd, MOV64_GdEdM), QX_AF_ENTRY(MOV64_EdGd, MOV64_EdGdM),
    QX_AF_ENTRY(MOV_GqEq, MOV_GqEqM),     QX_AF_ENTRY(MOV_EqGq, MOV_EqGqM),
    QX_AF_ENTRY(MOV_EbIb, MOV_EbIbM),     QX_AF_ENTRY(MOV_EwIw, MOV_EwIwM),
    QX_AF_ENTRY(MOV_EdId, MOV_EdIdM),     QX_AF_ENTRY(MOV_EqId, MOV_EqIdM),
    QX_AF_ENTRY(LEA_GwM, LEA_GwM),        QX_AF_ENTRY(LEA_GdM, LEA_GdM),
    QX_AF_ENTRY(LEA_GqM, LEA_GqM),        QX_AF_ENTRY(MOVZX_GwEb, MOVZX_GwEbM),
    QX_AF_ENTRY(MOVZX_GdEb, MOVZX_GdEbM), QX_AF_ENTRY(MOVZX_GdEw, MOVZX_GdEwM),
    QX_AF_ENTRY(MOVZX_GqEb, MOVZX_GqEbM), QX_AF_ENTRY(MOVZX_GqEw, MOVZX_GqEwM),
    QX_AF_ENTRY(MOVSX_GwEb, MOVSX_GwEbM), QX_AF_ENTRY(MOVSX_GdEb, MOVSX_GdEbM),
    QX_AF_ENTRY(MOVSX_GdEw, MOVSX_GdEwM), QX_AF_ENTRY(MOVSX_GqEb, MOVSX_GqEbM),
    QX_AF_ENTRY(MOVSX_GqEw, MOVSX_GqEwM),
};
// The count is derived from the array, so adding or removing an entry above needs no change here.
const unsigned qx_af_data_xfer_count = sizeof(qx_af_data_xfer) / sizeof(qx_af_data_xfer[0]);
