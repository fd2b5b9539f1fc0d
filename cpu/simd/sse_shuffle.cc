// SSE shuffles, unpacks, packs, blends and the element inserts and extracts between XMM
// registers and general registers or memory.

#include "cpu/simd/simd.h"

using namespace qxsimd;

// Moves whole elements without interpreting them, which is why float and integer unpack handlers
// can name the same routine (UNPCKLPS and PUNPCKLDQ both use punpckldq). Handlers with an
// immediate pass xmm_binop_ib a small routine that builds r from d, s and the immediate, while the
// variable blends take their selection from XMM0. Extract and insert handlers work directly on the
// register file, and mask each index to the element count so that it stays inside the register.
QX_XMM_BINOP(PSHUFB_VdqWdq, pshufb)
QX_XMM_BINOP(PUNPCKLBW_VdqWdq, punpcklbw)
QX_XMM_BINOP(PUNPCKHBW_VdqWdq, punpckhbw)
QX_XMM_BINOP(PUNPCKLWD_VdqWdq, punpcklwd)
QX_XMM_BINOP(PUNPCKHWD_VdqWdq, punpckhwd)
QX_XMM_BINOP(UNPCKLPS_VpsWdq, punpckldq)
QX_XMM_BINOP(PUNPCKLDQ_VdqWdq, punpckldq)
QX_XMM_BINOP(UNPCKHPS_VpsWdq, punpckhdq)
QX_XMM_BINOP(PUNPCKHDQ_VdqWdq, punpckhdq)
QX_XMM_BINOP(PUNPCKLQDQ_VdqWdq, punpcklqdq)
QX_XMM_BINOP(UNPCKLPD_VpdWdq, punpcklqdq)
QX_XMM_BINOP(PUNPCKHQDQ_VdqWdq, punpckhqdq)
QX_XMM_BINOP(UNPCKHPD_VpdWdq, punpckhqdq)
QX_XMM_BINOP(PACKSSWB_VdqWdq, packsswb)
QX_XMM_BINOP(PACKUSWB_VdqWdq, packuswb)
QX_XMM_BINOP(PACKSSDW_VdqWdq, packssdw)
QX_XMM_BINOP(PACKUSDW_VdqWdq, packusdw)

// ---- shuffles by immediate ----

namespace {
void pshufd(u8 *r, const u8 *, const u8 *s, u8 imm) {
  // Two immediate bits pick the source of each doubleword. 0x1B gives indexes 3, 2, 1, 0 and so
  // reverses the register.
  for (unsigned k = 0; k < 4; k++) st<u32>(r, k, ld<u32>(s, (imm >> (2 * k)) & 3));
}
void pshufhw(u8 *r, const u8 *, const u8 *s, u8 imm) {
  st<u64>(r, 0, ld<u64>(s, 0));
  // Both the destination and the source index are offset by 4, so the selectors reach only the
  // high four words; the low quadword passes through from s.
  for (unsigned k = 0; k < 4; k++) st<u16>(r, 4 + k, ld<u16>(s, 4 + ((imm >> (2 * k)) & 3)));
}
void pshuflw(u8 *r, const u8 *, const u8 *s, u8 imm) {
  for (unsigned k = 0; k < 4; k++) st<u16>(r, k, ld<u16>(s, (imm >> (2 * k)) & 3));
  st<u64>(r, 1, ld<u64>(s, 1));
}
void shufps(u8 *r, const u8 *d, const u8 *s, u8 imm) {
  // The low half of the result comes from d and the high half from s. With imm 0x4E the result is
  // d2, d3, s0, s1.
  st<u32>(r, 0, ld<u32>(d, imm & 3));
  st<u32>(r, 1, ld<u32>(d, (imm >> 2) & 3));
  st<u32>(r, 2, ld<u32>(s, (imm >> 4) & 3));
  // The shift leaves just two bits of the 8-bit immediate, so this index needs no mask.
  st<u32>(r, 3, ld<u32>(s, imm >> 6));
}
void shufpd(u8 *r, const u8 *d, const u8 *s, u8 imm) {
  // Bit 0 chooses within d and bit 1 within s; the higher immediate bits have no effect.
  st<u64>(r, 0, ld<u64>(d, imm & 1));
  st<u64>(r, 1, ld<u64>(s, (imm >> 1) & 1));
}
// Element k from s when bit k of `sel` is set, else from d.
template <class T>
void blend(u8 *r, const u8 *d, const u8 *s, unsigned sel) {
  // The loop looks at one selector bit per element: 4 for blendps, 2 for blendpd, 8 for pblendw.
  // Higher bits of the immediate are ignored.
  for (unsigned k = 0; k < 16 / sizeof(T); k++)
    st<T>(r, k, ((sel >> k) & 1) ? ld<T>(s, k) : ld<T>(d, k));
}
void blendps(u8 *r, const u8 *d, const u8 *s, u8 imm) {
  blend<u32>(r, d, s, imm);
}
void blendpd(u8 *r, const u8 *d, const u8 *s, u8 imm) {
  blend<u64>(r, d, s, imm);
}
void pblendw(u8 *r, const u8 *d, const u8 *s, u8 imm) {
  blend<u16>(r, d, s, imm);
}
// The variable blends select by the top bit of each element of XMM0.
template <class T>
void blendv(qxInstruction_c *i) {
  const u8 *m = XMM(0).xmm_u8;
  unsigned sel = 0;
  // Gathers the top bits into the selector form that blend() takes. For u32 the bytes examined are
  // 3, 7, 11 and 15, giving bits 0 to 3.
  for (unsigned k = 0; k < 16 / sizeof(T); k++)
    sel |= ((m[(k + 1) * sizeof(T) - 1] >> 7) & 1u) << k;
  // The result is built aside because the destination may also be XMM0 or the source.
  qx_xmm_reg_t r;
  blend<T>(r.xmm_u8, XMM(i->reg_field).xmm_u8, XMM(i->rm_field).xmm_u8, sel);
  XMM(i->reg_field) = r;
}
}  // namespace

void PSHUFD_VdqWdqIb(qxInstruction_c *i) {
  xmm_binop_ib(i, pshufd);
}
void PSHUFHW_VdqWdqIb(qxInstruction_c *i) {
  xmm_binop_ib(i, pshufhw);
}
void PSHUFLW_VdqWdqIb(qxInstruction_c *i) {
  xmm_binop_ib(i, pshuflw);
}
void SHUFPS_VpsWpsIb(qxInstruction_c *i) {
  xmm_binop_ib(i, shufps);
}
void SHUFPD_VpdWpdIb(qxInstruction_c *i) {
  xmm_binop_ib(i, shufpd);
}
void BLENDPS_VpsWpsIb(qxInstruction_c *i) {
  xmm_binop_ib(i, blendps);
}
void BLENDPD_VpdWpdIb(qxInstruction_c *i) {
  xmm_binop_ib(i, blendpd);
}
void PBLENDW_VdqWdqIb(qxInstruction_c *i) {
  xmm_binop_ib(i, pblendw);
}
void PBLENDVB_VdqWdq(qxInstruction_c *i) {
  blendv<u8>(i);
}
void BLENDVPS_VpsWps(qxInstruction_c *i) {
  blendv<u32>(i);
}
void BLENDVPD_VpdWpd(qxInstruction_c *i) {
  blendv<u64>(i);
}

// ---- extracts: element of XMM(reg) to general register rm (zero-extended) or memory ----

void PEXTRW_GdUdqIb(qxInstruction_c *i) {
  // Assigning the 16-bit element to the full register entry clears the bits above it.
  qx_cpu.reg_file[i->reg_field] = XMM(i->rm_field).xmm_u16[ib(i) & 7];
}
void PEXTRB_EbdVdqIbR(qxInstruction_c *i) {
  qx_cpu.reg_file[i->rm_field] = XMM(i->reg_field).xmm_u8[ib(i) & 15];
}
void PEXTRB_EbdVdqIbM(qxInstruction_c *i) {
  // The memory forms store just the element, with no zero extension to a wider size.
  u8 v = XMM(i->reg_field).xmm_u8[ib(i) & 15];
  wr8(i->seg_index, ea(i), v);
}
void PEXTRW_EwdVdqIbR(qxInstruction_c *i) {
  qx_cpu.reg_file[i->rm_field] = XMM(i->reg_field).xmm_u16[ib(i) & 7];
}
void PEXTRW_EwdVdqIbM(qxInstruction_c *i) {
  u16 v = XMM(i->reg_field).xmm_u16[ib(i) & 7];
  wr16(i->seg_index, ea(i), v);
}
void PEXTRD_EdVdqIbR(qxInstruction_c *i) {
  const qx_xmm_reg_t &x = XMM(i->reg_field);
  // The operand size changes both the element width and the index mask: imm 3 selects quadword 1
  // with a 64-bit operand, doubleword 3 otherwise.
  qx_cpu.reg_file[i->rm_field] = i->os64() ? x.xmm_u64[ib(i) & 1] : x.xmm_u32[ib(i) & 3];
}
void PEXTRD_EdVdqIbM(qxInstruction_c *i) {
  const qx_xmm_reg_t &x = XMM(i->reg_field);
  if (i->os64()) {
    u64 v = x.xmm_u64[ib(i) & 1];
    qx_cpu.write_virtual_qword_64(i->seg_index, ea(i), v);
  } else {
    u32 v = x.xmm_u32[ib(i) & 3];
    wr32(i->seg_index, ea(i), v);
  }
}
void EXTRACTPS_EdVpsIbR(qxInstruction_c *i) {
  // Unlike PEXTRD, the operand size is not consulted, so the element is a doubleword in either
  // case.
  qx_cpu.reg_file[i->rm_field] = XMM(i->reg_field).xmm_u32[ib(i) & 3];
}
void EXTRACTPS_EdVpsIbM(qxInstruction_c *i) {
  u32 v = XMM(i->reg_field).xmm_u32[ib(i) & 3];
  wr32(i->seg_index, ea(i), v);
}

// ---- inserts into XMM(reg) ----

void PINSRW_VdqEwIb(qxInstruction_c *i) {
  // The other seven words keep their values; the general register contributes its low 16 bits.
  XMM(i->reg_field).xmm_u16[ib(i) & 7] = (u16)qx_cpu.reg_file[i->rm_field];
}
void PINSRB_VdqEbIbR(qxInstruction_c *i) {
  XMM(i->reg_field).xmm_u8[ib(i) & 15] = (u8)qx_cpu.reg_file[i->rm_field];
}
void PINSRB_VdqEbIbM(qxInstruction_c *i) {
  // The load comes before the register write, so the destination is not touched until the byte has
  // been read.
  u8 v = rd8(i->seg_index, ea(i));
  XMM(i->reg_field).xmm_u8[ib(i) & 15] = v;
}
void PINSRD_VdqEdIbR(qxInstruction_c *i) {
  qx_xmm_reg_t &x = XMM(i->reg_field);
  // As in PEXTRD, a 64-bit operand size switches to quadword elements and a one-bit index.
  if (i->os64())
    x.xmm_u64[ib(i) & 1] = qx_cpu.reg_file[i->rm_field];
  else
    x.xmm_u32[ib(i) & 3] = (u32)qx_cpu.reg_file[i->rm_field];
}
void PINSRD_VdqEdIbM(qxInstruction_c *i) {
  qx_xmm_reg_t &x = XMM(i->reg_field);
  if (i->os64()) {
    u64 v = qx_cpu.read_virtual_qword_64(i->seg_index, ea(i));
    x.xmm_u64[ib(i) & 1] = v;
  } else {
    u32 v = rd32(i->seg_index, ea(i));
    x.xmm_u32[ib(i) & 3] = v;
  }
}

namespace {
// Inserts `v` at doubleword (imm >> 4) & 3, then clears the doublewords that imm bits 0-3 name.
void insertps(qxInstruction_c *i, u32 v) {
  qx_xmm_reg_t &x = XMM(i->reg_field);
  u8 imm = ib(i);
  x.xmm_u32[(imm >> 4) & 3] = v;
  // Clearing comes after the insert, so a mask bit that names the inserted slot wins: imm 0x24
  // writes doubleword 2 and then zeroes it.
  for (unsigned k = 0; k < 4; k++)
    if ((imm >> k) & 1) x.xmm_u32[k] = 0;
}
}  // namespace

void INSERTPS_VpsWssIbR(qxInstruction_c *i) {
  // Bits 6-7 choose the source doubleword. It is passed by value, so reg and rm may be the same
  // register.
  insertps(i, XMM(i->rm_field).xmm_u32[ib(i) >> 6]);
}
void INSERTPS_VpsWssIbM(qxInstruction_c *i) {
  // The memory operand is a single doubleword, so immediate bits 6-7 play no part here.
  insertps(i, rd32(i->seg_index, ea(i)));
}
