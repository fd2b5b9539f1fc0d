// MMX instructions, their SSE and SSE2 extensions on MMX registers and the SSSE3 instructions on
// MMX registers. Every handler makes the MMX-register check itself (none is SSE-gated), reads its
// operands, then marks the x87 stack all valid with TOP 0 and writes the destination, whose
// exponent becomes all ones; a faulting memory read therefore changes nothing.

#include "cpu/simd/packed_ops.h"
#include "cpu/simd/simd.h"

using namespace qxsimd;

namespace {

// The source operand: MM(rm) or `bytes` bytes of memory, zero-extended.
u64 mmx_source(qxInstruction_c *i, unsigned bytes = 8) {
  if (i->is_reg_form()) return mmx_get(i->rm_field);
  u64 a = ea(i);
  return bytes == 4 ? rd32(i->seg_index, a) : rd64(i->seg_index, a);
}

void mmx_binop(qxInstruction_c *i, PackedOp op, unsigned bytes = 8) {
  mmx_check();
  u64 s = mmx_source(i, bytes), d = mmx_get(i->reg_field), r;
  op((u8 *)&r, (const u8 *)&d, (const u8 *)&s);
  mmx_enter();
  mmx_put(i->reg_field, r);
}

void mmx_binop_ib(qxInstruction_c *i, PackedOpIb op) {
  mmx_check();
  u64 s = mmx_source(i), d = mmx_get(i->reg_field), r;
  op((u8 *)&r, (const u8 *)&d, (const u8 *)&s, ib(i));
  mmx_enter();
  mmx_put(i->reg_field, r);
}

// Every count writes the register, 0 included: its exponent becomes all ones even when the value
// stays the same, as on the processor.
void mmx_shift(unsigned reg, u64 count, PackedShift op) {
  u64 d = mmx_get(reg), r;
  op((u8 *)&r, (const u8 *)&d, count);
  mmx_enter();
  mmx_put(reg, r);
}

void mmx_shift_by_operand(qxInstruction_c *i, PackedShift op) {
  mmx_check();
  u64 count = mmx_source(i);
  mmx_shift(i->reg_field, count, op);
}

void mmx_shift_by_imm(qxInstruction_c *i, PackedShift op) {
  mmx_check();
  mmx_shift(i->rm_field, ib(i), op);
}

void pshufw(u8 *r, const u8 *, const u8 *s, u8 imm) {
  for (unsigned k = 0; k < 4; k++) st<u16>(r, k, ld<u16>(s, (imm >> (2 * k)) & 3));
}

}  // namespace

// One handler body serves the memory and the register form of each id.
#define QX_MMX_FORMS(name, body)     \
  void name##M(qxInstruction_c *i) { \
    body;                            \
  }                                  \
  void name##R(qxInstruction_c *i) { \
    body;                            \
  }
#define QX_MMX_BINOP(name, fn) QX_MMX_FORMS(name##_PqQq, mmx_binop(i, fn<8>))

QX_MMX_FORMS(PUNPCKLBW_PqQd, mmx_binop(i, punpcklbw<8>, 4))
QX_MMX_FORMS(PUNPCKLWD_PqQd, mmx_binop(i, punpcklwd<8>, 4))
QX_MMX_FORMS(PUNPCKLDQ_PqQd, mmx_binop(i, punpckldq<8>, 4))
QX_MMX_BINOP(PUNPCKHBW, punpckhbw)
QX_MMX_BINOP(PUNPCKHWD, punpckhwd)
QX_MMX_BINOP(PUNPCKHDQ, punpckhdq)
QX_MMX_BINOP(PACKSSWB, packsswb)
QX_MMX_BINOP(PACKUSWB, packuswb)
QX_MMX_BINOP(PACKSSDW, packssdw)
QX_MMX_BINOP(PCMPEQB, pcmpeqb)
QX_MMX_BINOP(PCMPEQW, pcmpeqw)
QX_MMX_BINOP(PCMPEQD, pcmpeqd)
QX_MMX_BINOP(PCMPGTB, pcmpgtb)
QX_MMX_BINOP(PCMPGTW, pcmpgtw)
QX_MMX_BINOP(PCMPGTD, pcmpgtd)
QX_MMX_BINOP(PADDB, paddb)
QX_MMX_BINOP(PADDW, paddw)
QX_MMX_BINOP(PADDD, paddd)
QX_MMX_BINOP(PADDQ, paddq)
QX_MMX_BINOP(PSUBB, psubb)
QX_MMX_BINOP(PSUBW, psubw)
QX_MMX_BINOP(PSUBD, psubd)
QX_MMX_BINOP(PSUBQ, psubq)
QX_MMX_BINOP(PADDSB, paddsb)
QX_MMX_BINOP(PADDSW, paddsw)
QX_MMX_BINOP(PSUBSB, psubsb)
QX_MMX_BINOP(PSUBSW, psubsw)
QX_MMX_BINOP(PADDUSB, paddusb)
QX_MMX_BINOP(PADDUSW, paddusw)
QX_MMX_BINOP(PSUBUSB, psubusb)
QX_MMX_BINOP(PSUBUSW, psubusw)
QX_MMX_BINOP(PMULLW, pmullw)
QX_MMX_BINOP(PMULHW, pmulhw)
QX_MMX_BINOP(PMULHUW, pmulhuw)
QX_MMX_BINOP(PMULUDQ, pmuludq)
QX_MMX_BINOP(PMADDWD, pmaddwd)
QX_MMX_BINOP(PAVGB, pavgb)
QX_MMX_BINOP(PAVGW, pavgw)
QX_MMX_BINOP(PMINUB, pminub)
QX_MMX_BINOP(PMAXUB, pmaxub)
QX_MMX_BINOP(PMINSW, pminsw)
QX_MMX_BINOP(PMAXSW, pmaxsw)
QX_MMX_BINOP(PSADBW, psadbw)
QX_MMX_BINOP(PAND, pand)
QX_MMX_BINOP(PANDN, pandn)
QX_MMX_BINOP(POR, por)
QX_MMX_BINOP(PXOR, pxor)
QX_MMX_BINOP(PSHUFB, pshufb)
QX_MMX_BINOP(PHADDW, phaddw)
QX_MMX_BINOP(PHADDD, phaddd)
QX_MMX_BINOP(PHADDSW, phaddsw)
QX_MMX_BINOP(PHSUBW, phsubw)
QX_MMX_BINOP(PHSUBD, phsubd)
QX_MMX_BINOP(PHSUBSW, phsubsw)
QX_MMX_BINOP(PMADDUBSW, pmaddubsw)
QX_MMX_BINOP(PSIGNB, psignb)
QX_MMX_BINOP(PSIGNW, psignw)
QX_MMX_BINOP(PSIGND, psignd)
QX_MMX_BINOP(PMULHRSW, pmulhrsw)
QX_MMX_BINOP(PABSB, pabsb)
QX_MMX_BINOP(PABSW, pabsw)
QX_MMX_BINOP(PABSD, pabsd)
QX_MMX_FORMS(PALIGNR_PqQqIb, mmx_binop_ib(i, palignr<8>))
QX_MMX_FORMS(PSHUFW_PqQqIb, mmx_binop_ib(i, pshufw))

QX_MMX_FORMS(PSRLW_PqQq, mmx_shift_by_operand(i, psrl<u16, 8>))
QX_MMX_FORMS(PSRLD_PqQq, mmx_shift_by_operand(i, psrl<u32, 8>))
QX_MMX_FORMS(PSRLQ_PqQq, mmx_shift_by_operand(i, psrl<u64, 8>))
QX_MMX_FORMS(PSLLW_PqQq, mmx_shift_by_operand(i, psll<u16, 8>))
QX_MMX_FORMS(PSLLD_PqQq, mmx_shift_by_operand(i, psll<u32, 8>))
QX_MMX_FORMS(PSLLQ_PqQq, mmx_shift_by_operand(i, psll<u64, 8>))
QX_MMX_FORMS(PSRAW_PqQq, mmx_shift_by_operand(i, psra<u16, 8>))
QX_MMX_FORMS(PSRAD_PqQq, mmx_shift_by_operand(i, psra<u32, 8>))

void PSRLW_PqIb(qxInstruction_c *i) {
  mmx_shift_by_imm(i, psrl<u16, 8>);
}
void PSRLD_PqIb(qxInstruction_c *i) {
  mmx_shift_by_imm(i, psrl<u32, 8>);
}
void PSRLQ_PqIb(qxInstruction_c *i) {
  mmx_shift_by_imm(i, psrl<u64, 8>);
}
void PSLLW_PqIb(qxInstruction_c *i) {
  mmx_shift_by_imm(i, psll<u16, 8>);
}
void PSLLD_PqIb(qxInstruction_c *i) {
  mmx_shift_by_imm(i, psll<u32, 8>);
}
void PSLLQ_PqIb(qxInstruction_c *i) {
  mmx_shift_by_imm(i, psll<u64, 8>);
}
void PSRAW_PqIb(qxInstruction_c *i) {
  mmx_shift_by_imm(i, psra<u16, 8>);
}
void PSRAD_PqIb(qxInstruction_c *i) {
  mmx_shift_by_imm(i, psra<u32, 8>);
}

// ---- data moves ----

namespace {

// MM(reg) = a doubleword (zero-extended) or a quadword from a general register or memory.
void mmx_load(qxInstruction_c *i, u64 v) {
  mmx_enter();
  mmx_put(i->reg_field, v);
}

// Stores MM(reg) to memory; the x87 side effects follow the write.
void mmx_store(qxInstruction_c *i, unsigned bytes) {
  mmx_check();
  u64 v = mmx_get(i->reg_field);
  u64 a = ea(i);
  if (bytes == 4)
    wr32(i->seg_index, a, (u32)v);
  else
    wr64(i->seg_index, a, v);
  mmx_enter();
}

// General-register results are written after the x87 side effects.
void mmx_to_gpr(unsigned reg, u64 v) {
  mmx_enter();
  qx_cpu.reg_file[reg] = v;
}

}  // namespace

void MOVD_PqEdM(qxInstruction_c *i) {
  mmx_check();
  mmx_load(i, rd32(i->seg_index, ea(i)));
}
void MOVD_PqEdR(qxInstruction_c *i) {
  mmx_check();
  mmx_load(i, (u32)qx_cpu.reg_file[i->rm_field]);
}
void MOVQ_PqEqR(qxInstruction_c *i) {
  mmx_check();
  mmx_load(i, qx_cpu.reg_file[i->rm_field]);
}
void MOVQ_PqQqM(qxInstruction_c *i) {
  mmx_check();
  mmx_load(i, rd64(i->seg_index, ea(i)));
}
void MOVQ_PqQqR(qxInstruction_c *i) {
  mmx_check();
  mmx_load(i, mmx_get(i->rm_field));
}
void MOVD_EdPdM(qxInstruction_c *i) {
  mmx_store(i, 4);
}
void MOVD_EdPdR(qxInstruction_c *i) {
  mmx_check();
  mmx_to_gpr(i->rm_field, (u32)mmx_get(i->reg_field));
}
void MOVQ_EqPqR(qxInstruction_c *i) {
  mmx_check();
  mmx_to_gpr(i->rm_field, mmx_get(i->reg_field));
}
void MOVQ_QqPqM(qxInstruction_c *i) {
  mmx_store(i, 8);
}
void MOVQ_QqPqR(qxInstruction_c *i) {
  mmx_check();
  u64 v = mmx_get(i->reg_field);
  mmx_enter();
  mmx_put(i->rm_field, v);
}

// ---- word insert, extract, byte mask, masked store, EMMS ----

namespace {
void pinsrw_mmx(qxInstruction_c *i) {
  mmx_check();
  u16 w = i->is_reg_form() ? (u16)qx_cpu.reg_file[i->rm_field] : rd16(i->seg_index, ea(i));
  u64 d = mmx_get(i->reg_field);
  unsigned sh = 16 * (ib(i) & 3);
  d = (d & ~(0xFFFFull << sh)) | ((u64)w << sh);
  mmx_enter();
  mmx_put(i->reg_field, d);
}
}  // namespace

void PINSRW_PqEwIbM(qxInstruction_c *i) {
  pinsrw_mmx(i);
}
void PINSRW_PqEwIbR(qxInstruction_c *i) {
  pinsrw_mmx(i);
}

void PEXTRW_GdPqIb(qxInstruction_c *i) {
  mmx_check();
  mmx_to_gpr(i->reg_field, (u16)(mmx_get(i->rm_field) >> (16 * (ib(i) & 3))));
}

void PMOVMSKB_GdPRq(qxInstruction_c *i) {
  mmx_check();
  u64 v = mmx_get(i->rm_field);
  u32 mask = 0;
  for (unsigned k = 0; k < 8; k++) mask |= ((v >> (8 * k + 7)) & 1) << k;
  mmx_to_gpr(i->reg_field, mask);
}

void MASKMOVQ_PqPRq(qxInstruction_c *i) {
  mmx_check();
  mmx_enter();
  u64 a = qx_cpu.reg_file[7] & qx_asize_mask[i->mode_bits & 3];
  u64 old = qx_cpu.read_RMW_virtual_qword(i->seg_index, a);
  u64 mask = mmx_get(i->rm_field), v = mmx_get(i->reg_field);
  if (!mask) return;
  for (unsigned k = 0; k < 8; k++)
    if ((mask >> (8 * k + 7)) & 1) old = (old & ~(0xFFull << (8 * k))) | (v & (0xFFull << (8 * k)));
  qx_cpu.write_RMW_virtual_qword(old);
}

void EMMS(qxInstruction_c *) {
  mmx_check();
  fpu().twd = 0xFFFF;
  fpu().tos = 0;
}
