// SSE data moves: full-width, scalar and half-register moves, the duplicating moves, moves
// between XMM and general or MMX registers, sign masks, the masked and non-temporal stores, the
// widening moves and PALIGNR. Loads finish reading before they write a register.

#include "cpu/simd/simd.h"

using namespace qxsimd;

namespace {
// Moves data between XMM registers and memory, general registers or MMX registers, mostly through
// small helpers that the handlers call with a width, a half or an alignment choice. What happens
// to the untouched part of the destination is the main difference between similar handlers: some
// clear it, others keep it. Memory forms take their address from ea(i), except the masked store,
// which uses a fixed register. Handlers that touch MMX registers check for pending FPU exceptions
// and enter MMX state before moving anything.
void load_full(qxInstruction_c *i, bool aligned) {
  qx_xmm_reg_t v;
  if (aligned)
    rd128_aligned(i->seg_index, ea(i), &v);
  else
    rd128(i->seg_index, ea(i), &v);
  XMM(i->reg_field) = v;
}
void store_full(qxInstruction_c *i, bool aligned) {
  if (aligned)
    wr128_aligned(i->seg_index, ea(i), &XMM(i->reg_field));
  else
    wr128(i->seg_index, ea(i), &XMM(i->reg_field));
}
void copy_full(qxInstruction_c *i) {
  XMM(i->reg_field) = XMM(i->rm_field);
}
// 4 or 8 bytes into the low lane, the rest of the register zero.
void load_low_zero(qxInstruction_c *i, unsigned bytes) {
  // A 4-byte read is zero-extended into v, so the single store to the low quadword also clears
  // lane 1. Reading first means a faulting load leaves the register as it was.
  u64 v = bytes == 4 ? rd32(i->seg_index, ea(i)) : rd64(i->seg_index, ea(i));
  qx_xmm_reg_t &x = XMM(i->reg_field);
  x.xmm_u64[0] = v;
  x.xmm_u64[1] = 0;
}
void store_low(qxInstruction_c *i, unsigned bytes) {
  const qx_xmm_reg_t &x = XMM(i->reg_field);
  if (bytes == 4)
    wr32(i->seg_index, ea(i), x.xmm_u32[0]);
  else
    wr64(i->seg_index, ea(i), x.xmm_u64[0]);
}
// Replaces one quadword, 0 for low and 1 for high, and keeps the other, where load_low_zero would
// clear it.
void load_half(qxInstruction_c *i, unsigned half) {
  u64 v = rd64(i->seg_index, ea(i));
  XMM(i->reg_field).xmm_u64[half] = v;
}
void store_half(qxInstruction_c *i, unsigned half) {
  wr64(i->seg_index, ea(i), XMM(i->reg_field).xmm_u64[half]);
}
}  // namespace

// Full-width moves. The store-direction register forms arrive with reg and rm exchanged.
void MOVUPS_VpsWpsM(qxInstruction_c *i) {
  load_full(i, false);
}
void MOVAPS_VpsWpsM(qxInstruction_c *i) {
  load_full(i, true);
}
void MOVUPS_WpsVpsM(qxInstruction_c *i) {
  store_full(i, false);
}
void MOVAPS_WpsVpsM(qxInstruction_c *i) {
  store_full(i, true);
}
void MOVAPS_VpsWpsR(qxInstruction_c *i) {
  copy_full(i);
}

// Scalar and half-register moves.
void MOVSS_VssWssM(qxInstruction_c *i) {
  load_low_zero(i, 4);
}
// Between registers only lane 0 changes and bits 32-127 survive, whereas the load form above
// clears them.
void MOVSS_VssWssR(qxInstruction_c *i) {
  XMM(i->reg_field).xmm_u32[0] = XMM(i->rm_field).xmm_u32[0];
}
void MOVSS_WssVssM(qxInstruction_c *i) {
  store_low(i, 4);
}
void MOVSD_VsdWsdR(qxInstruction_c *i) {
  XMM(i->reg_field).xmm_u64[0] = XMM(i->rm_field).xmm_u64[0];
}
void MOVLPS_VpsMq(qxInstruction_c *i) {
  load_half(i, 0);
}
void MOVHPS_VpsMq(qxInstruction_c *i) {
  load_half(i, 1);
}
void MOVLPS_MqVps(qxInstruction_c *i) {
  store_half(i, 0);
}
void MOVHPS_MqVps(qxInstruction_c *i) {
  store_half(i, 1);
}
void MOVHLPS_VpsWpsR(qxInstruction_c *i) {
  XMM(i->reg_field).xmm_u64[0] = XMM(i->rm_field).xmm_u64[1];
}
void MOVLHPS_VpsWpsR(qxInstruction_c *i) {
  XMM(i->reg_field).xmm_u64[1] = XMM(i->rm_field).xmm_u64[0];
}

// Duplicating moves.
void MOVDDUP_VpdWq(qxInstruction_c *i) {
  u64 v = XMM(i->rm_field).xmm_u64[0];
  XMM(i->reg_field).xmm_u64[0] = v;
  XMM(i->reg_field).xmm_u64[1] = v;
}
void MOVSLDUP_VpsWps(qxInstruction_c *i) {
  // Despite the shared declaration, s is a copy and only d is a reference, so writes to d cannot
  // alter s when both fields name one register. Lanes a, b, c, d become a, a, c, c.
  qx_xmm_reg_t s = XMM(i->rm_field), &d = XMM(i->reg_field);
  d.xmm_u32[0] = d.xmm_u32[1] = s.xmm_u32[0];
  d.xmm_u32[2] = d.xmm_u32[3] = s.xmm_u32[2];
}
void MOVSHDUP_VpsWps(qxInstruction_c *i) {
  qx_xmm_reg_t s = XMM(i->rm_field), &d = XMM(i->reg_field);
  d.xmm_u32[0] = d.xmm_u32[1] = s.xmm_u32[1];
  d.xmm_u32[2] = d.xmm_u32[3] = s.xmm_u32[3];
}

// Moves between XMM, general and MMX registers.
void MOVD_VdqEdR(qxInstruction_c *i) {
  qx_xmm_reg_t &x = XMM(i->reg_field);
  // The cast drops the upper half of the general register, so bits 32-63 of the XMM register
  // become zero as well.
  x.xmm_u64[0] = (u32)qx_cpu.reg_file[i->rm_field];
  x.xmm_u64[1] = 0;
}
void MOVQ_VdqEqR(qxInstruction_c *i) {
  qx_xmm_reg_t &x = XMM(i->reg_field);
  x.xmm_u64[0] = qx_cpu.reg_file[i->rm_field];
  x.xmm_u64[1] = 0;
}
// Storing the 32-bit lane into the full register entry clears its upper half, as 32-bit writes do
// in 64-bit mode: 0xFFFFFFFF is not sign-extended.
void MOVD_EdVdR(qxInstruction_c *i) {
  qx_cpu.reg_file[i->rm_field] = XMM(i->reg_field).xmm_u32[0];
}
void MOVQ_EqVqR(qxInstruction_c *i) {
  qx_cpu.reg_file[i->rm_field] = XMM(i->reg_field).xmm_u64[0];
}
void MOVQ_VqWqM(qxInstruction_c *i) {
  load_low_zero(i, 8);
}
// Clears the high quadword even between registers, unlike MOVSD_VsdWsdR, which keeps it.
void MOVQ_VqWqR(qxInstruction_c *i) {
  qx_xmm_reg_t &x = XMM(i->reg_field);
  x.xmm_u64[0] = XMM(i->rm_field).xmm_u64[0];
  x.xmm_u64[1] = 0;
}
void MOVDQ2Q_PqVRq(qxInstruction_c *i) {
  // The pending-exception check must precede mmx_enter, so that an earlier x87 error is reported
  // before the FPU state changes.
  FPU_check_pending_exceptions();
  mmx_enter();
  mmx_put(i->reg_field, XMM(i->rm_field).xmm_u64[0]);
}
// The destination is an XMM register, but reading an MMX source still requires the check and the
// switch to MMX state.
void MOVQ2DQ_VdqQq(qxInstruction_c *i) {
  FPU_check_pending_exceptions();
  mmx_enter();
  qx_xmm_reg_t &x = XMM(i->reg_field);
  x.xmm_u64[0] = mmx_get(i->rm_field);
  x.xmm_u64[1] = 0;
}

// Sign masks, the masked store and the non-temporal general-register stores.
void MOVMSKPS_GdVRps(qxInstruction_c *i) {
  const qx_xmm_reg_t &x = XMM(i->rm_field);
  u32 m = 0;
  // Takes the raw sign bit, not a compare with zero, so -0.0 and negative NaNs count too. Signs
  // set in lanes 0 and 3 give 9.
  for (unsigned k = 0; k < 4; k++) m |= (x.xmm_u32[k] >> 31) << k;
  qx_cpu.reg_file[i->reg_field] = m;
}
void MOVMSKPD_GdVRpd(qxInstruction_c *i) {
  const qx_xmm_reg_t &x = XMM(i->rm_field);
  qx_cpu.reg_file[i->reg_field] = (x.xmm_u64[0] >> 63) | ((x.xmm_u64[1] >> 63) << 1);
}
void PMOVMSKB_GdUdq(qxInstruction_c *i) {
  const qx_xmm_reg_t &x = XMM(i->rm_field);
  u32 m = 0;
  for (unsigned k = 0; k < 16; k++) m |= (u32)(x.xmm_u8[k] >> 7) << k;
  qx_cpu.reg_file[i->reg_field] = m;
}
void MASKMOVDQU_VdqUdq(qxInstruction_c *i) {
  // There is no encoded memory operand: the address is register 7 (rDI), cut to the current
  // address size.
  u64 a = qx_cpu.reg_file[7] & qx_asize_mask[i->mode_bits & 3];
  qx_xmm_reg_t v;
  // The read supplies the bytes that the mask leaves alone, and it comes before the zero-mask
  // test, so the address is accessed even when nothing will be stored.
  rd128(i->seg_index, a, &v);
  const qx_xmm_reg_t &mask = XMM(i->rm_field), &src = XMM(i->reg_field);
  if (!(mask.xmm_u64[0] | mask.xmm_u64[1])) return;
  // Only bit 7 of each mask byte selects: 0x80 takes the source byte, 0x7F keeps the memory byte.
  for (unsigned k = 0; k < 16; k++)
    if (mask.xmm_u8[k] & 0x80) v.xmm_u8[k] = src.xmm_u8[k];
  wr128(i->seg_index, a, &v);
}
// The non-temporal hint concerns caching only, so an ordinary store gives the same data.
void MOVNTI_MdGd(qxInstruction_c *i) {
  wr32(i->seg_index, ea(i), (u32)qx_cpu.reg_file[i->reg_field]);
}
void MOVNTI_MqGq(qxInstruction_c *i) {
  qx_cpu.write_virtual_qword_64(i->seg_index, ea(i), qx_cpu.reg_file[i->reg_field]);
}

// Widening moves: the load stage read exactly the source width into the temporary register.
namespace {
// The signedness of From decides the extension through the cast: byte 0x80 becomes 0xFF80 from s8
// to s16, but 0x0080 from u8 to u16.
template <class From, class To>
void widen(qxInstruction_c *i) {
  const qx_xmm_reg_t s = XMM(i->rm_field);
  qx_xmm_reg_t r;
  // The destination width sets the lane count, so s8 to s64 runs twice and uses only source bytes
  // 0-1.
  for (unsigned k = 0; k < 16 / sizeof(To); k++) st<To>(r.xmm_u8, k, (To)ld<From>(s.xmm_u8, k));
  XMM(i->reg_field) = r;
}
}  // namespace

void PMOVSXBW_VdqWq(qxInstruction_c *i) {
  widen<s8, s16>(i);
}
void PMOVSXBD_VdqWd(qxInstruction_c *i) {
  widen<s8, s32>(i);
}
void PMOVSXBQ_VdqWw(qxInstruction_c *i) {
  widen<s8, s64>(i);
}
void PMOVSXWD_VdqWq(qxInstruction_c *i) {
  widen<s16, s32>(i);
}
void PMOVSXWQ_VdqWd(qxInstruction_c *i) {
  widen<s16, s64>(i);
}
void PMOVSXDQ_VdqWq(qxInstruction_c *i) {
  widen<s32, s64>(i);
}
void PMOVZXBW_VdqWq(qxInstruction_c *i) {
  widen<u8, u16>(i);
}
void PMOVZXBD_VdqWd(qxInstruction_c *i) {
  widen<u8, u32>(i);
}
void PMOVZXBQ_VdqWw(qxInstruction_c *i) {
  widen<u8, u64>(i);
}
void PMOVZXWD_VdqWq(qxInstruction_c *i) {
  widen<u16, u32>(i);
}
void PMOVZXWQ_VdqWd(qxInstruction_c *i) {
  widen<u16, u64>(i);
}
void PMOVZXDQ_VdqWq(qxInstruction_c *i) {
  widen<u32, u64>(i);
}

// Treats the destination as the upper and the source as the lower half of a 32-byte value, shifts
// it right by the immediate in bytes and keeps the low 16. With 4, result bytes 0-11 are source
// bytes 4-15 and bytes 12-15 are destination bytes 0-3.
void PALIGNR_VdqWdqIb(qxInstruction_c *i) {
  xmm_binop_ib(i, palignr<16>);
}
