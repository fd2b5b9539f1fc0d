// SSE packed-integer arithmetic and logic on XMM registers: wrapping and saturating sums,
// multiplies, compares, minimum and maximum, averages, absolute value and sign, horizontal sums,
// sums of absolute differences, PHMINPOSUW, PTEST, bitwise logic and the lane shifts. Memory
// forms reach these handlers through the aligned 16-byte load stage.

#include "cpu/simd/simd.h"

using namespace qxsimd;

// Pairs each packed-integer handler name with the lane body that computes it, so a wrong pairing
// here changes an instruction without any compile error. Handlers written out in full find their
// operands through reg_field and rm_field, which may name the same register, so they build the
// result in a local register and assign it last. PTEST differs in that it leaves both operands
// alone and reports through the flags. The shifts funnel into two helpers that differ in where the
// count comes from and which field names the destination.
QX_XMM_BINOP(PADDB_VdqWdq, paddb)
QX_XMM_BINOP(PADDW_VdqWdq, paddw)
QX_XMM_BINOP(PADDD_VdqWdq, paddd)
QX_XMM_BINOP(PADDQ_VdqWdq, paddq)
QX_XMM_BINOP(PSUBB_VdqWdq, psubb)
QX_XMM_BINOP(PSUBW_VdqWdq, psubw)
QX_XMM_BINOP(PSUBD_VdqWdq, psubd)
QX_XMM_BINOP(PSUBQ_VdqWdq, psubq)
QX_XMM_BINOP(PADDSB_VdqWdq, paddsb)
QX_XMM_BINOP(PADDSW_VdqWdq, paddsw)
QX_XMM_BINOP(PSUBSB_VdqWdq, psubsb)
QX_XMM_BINOP(PSUBSW_VdqWdq, psubsw)
QX_XMM_BINOP(PADDUSB_VdqWdq, paddusb)
QX_XMM_BINOP(PADDUSW_VdqWdq, paddusw)
QX_XMM_BINOP(PSUBUSB_VdqWdq, psubusb)
QX_XMM_BINOP(PSUBUSW_VdqWdq, psubusw)
QX_XMM_BINOP(PMULLW_VdqWdq, pmullw)
QX_XMM_BINOP(PMULHW_VdqWdq, pmulhw)
QX_XMM_BINOP(PMULHUW_VdqWdq, pmulhuw)
QX_XMM_BINOP(PMULUDQ_VdqWdq, pmuludq)
QX_XMM_BINOP(PMADDWD_VdqWdq, pmaddwd)
QX_XMM_BINOP(PMULHRSW_VdqWdq, pmulhrsw)
QX_XMM_BINOP(PMADDUBSW_VdqWdq, pmaddubsw)
QX_XMM_BINOP(PMULDQ_VdqWdq, pmuldq)
QX_XMM_BINOP(PMULLD_VdqWdq, pmulld)
QX_XMM_BINOP(PCMPEQB_VdqWdq, pcmpeqb)
QX_XMM_BINOP(PCMPEQW_VdqWdq, pcmpeqw)
QX_XMM_BINOP(PCMPEQD_VdqWdq, pcmpeqd)
QX_XMM_BINOP(PCMPEQQ_VdqWdq, pcmpeqq)
QX_XMM_BINOP(PCMPGTB_VdqWdq, pcmpgtb)
QX_XMM_BINOP(PCMPGTW_VdqWdq, pcmpgtw)
QX_XMM_BINOP(PCMPGTD_VdqWdq, pcmpgtd)
QX_XMM_BINOP(PCMPGTQ_VdqWdq, pcmpgtq)
QX_XMM_BINOP(PMINUB_VdqWdq, pminub)
QX_XMM_BINOP(PMAXUB_VdqWdq, pmaxub)
QX_XMM_BINOP(PMINSW_VdqWdq, pminsw)
QX_XMM_BINOP(PMAXSW_VdqWdq, pmaxsw)
QX_XMM_BINOP(PMINSB_VdqWdq, pminsb)
QX_XMM_BINOP(PMAXSB_VdqWdq, pmaxsb)
QX_XMM_BINOP(PMINUW_VdqWdq, pminuw)
QX_XMM_BINOP(PMAXUW_VdqWdq, pmaxuw)
QX_XMM_BINOP(PMINSD_VdqWdq, pminsd)
QX_XMM_BINOP(PMAXSD_VdqWdq, pmaxsd)
QX_XMM_BINOP(PMINUD_VdqWdq, pminud)
QX_XMM_BINOP(PMAXUD_VdqWdq, pmaxud)
QX_XMM_BINOP(PAVGB_VdqWdq, pavgb)
QX_XMM_BINOP(PAVGW_VdqWdq, pavgw)
QX_XMM_BINOP(PABSB_VdqWdq, pabsb)
QX_XMM_BINOP(PABSW_VdqWdq, pabsw)
QX_XMM_BINOP(PABSD_VdqWdq, pabsd)
QX_XMM_BINOP(PSIGNB_VdqWdq, psignb)
QX_XMM_BINOP(PSIGNW_VdqWdq, psignw)
QX_XMM_BINOP(PSIGND_VdqWdq, psignd)
QX_XMM_BINOP(PHADDW_VdqWdq, phaddw)
QX_XMM_BINOP(PHADDD_VdqWdq, phaddd)
QX_XMM_BINOP(PHADDSW_VdqWdq, phaddsw)
QX_XMM_BINOP(PHSUBW_VdqWdq, phsubw)
QX_XMM_BINOP(PHSUBD_VdqWdq, phsubd)
QX_XMM_BINOP(PHSUBSW_VdqWdq, phsubsw)
QX_XMM_BINOP(PSADBW_VdqWdq, psadbw)
// One body serves the single-precision, double-precision and integer forms of the logic.
QX_XMM_BINOP(ANDPS_VpsWps, pand)
QX_XMM_BINOP(ANDPD_VpdWpd, pand)
QX_XMM_BINOP(PAND_VdqWdq, pand)
QX_XMM_BINOP(ANDNPS_VpsWps, pandn)
QX_XMM_BINOP(ANDNPD_VpdWpd, pandn)
QX_XMM_BINOP(PANDN_VdqWdq, pandn)
QX_XMM_BINOP(ORPS_VpsWps, por)
QX_XMM_BINOP(ORPD_VpdWpd, por)
QX_XMM_BINOP(POR_VdqWdq, por)
QX_XMM_BINOP(XORPS_VpsWps, pxor)
QX_XMM_BINOP(XORPD_VpdWpd, pxor)
QX_XMM_BINOP(PXOR_VdqWdq, pxor)

void MPSADBW_VdqWdqIb(qxInstruction_c *i) {
  // Immediate bits 0-1 pick one 4-byte source block, bit 2 the start of the destination window. An
  // immediate of 6 compares source bytes 8-11 with destination bytes from 4 on; the highest
  // destination index reached is 4 + 7 + 3 = 14, still inside the register.
  const u8 *d = XMM(i->reg_field).xmm_u8, *s = XMM(i->rm_field).xmm_u8 + 4 * (ib(i) & 3);
  unsigned b = (ib(i) & 4) ? 4 : 0;
  // d and s point into the live registers, so storing sums there directly would corrupt bytes that
  // later windows still read.
  qx_xmm_reg_t r;
  for (unsigned k = 0; k < 8; k++) {
    // Four differences of at most 255 reach 1020, so 16 bits cannot overflow.
    u16 sum = 0;
    for (unsigned j = 0; j < 4; j++) {
      u8 x = d[b + k + j], y = s[j];
      // Subtracting the smaller from the larger keeps the unsigned difference exact: 3 and 250
      // give 247.
      sum += x > y ? x - y : y - x;
    }
    r.xmm_u16[k] = sum;
  }
  XMM(i->reg_field) = r;
}

// The strict compare keeps the lowest index on a tie: words 5, 2, 9, 2 followed by larger ones
// give value 2 and index 1.
void PHMINPOSUW_VdqWdq(qxInstruction_c *i) {
  const qx_xmm_reg_t &s = XMM(i->rm_field);
  unsigned idx = 0;
  for (unsigned k = 1; k < 8; k++)
    if (s.xmm_u16[k] < s.xmm_u16[idx]) idx = k;
  // Words 2-7 of the result must be zero, so the local starts cleared.
  qx_xmm_reg_t r = {};
  r.xmm_u16[0] = s.xmm_u16[idx];
  r.xmm_u16[1] = (u16)idx;
  XMM(i->reg_field) = r;
}

// ZF reports that the operands share no set bit, CF that the source has no bit outside the
// destination. Source 1100b with destination 1110b sets only CF; an all-zero source sets both.
void PTEST_VdqWdq(qxInstruction_c *i) {
  const qx_xmm_reg_t &d = XMM(i->reg_field), &s = XMM(i->rm_field);
  u32 f = 0;
  if (!((d.xmm_u64[0] & s.xmm_u64[0]) | (d.xmm_u64[1] & s.xmm_u64[1]))) f |= QX_EFLAGS_ZF;
  if (!((s.xmm_u64[0] & ~d.xmm_u64[0]) | (s.xmm_u64[1] & ~d.xmm_u64[1]))) f |= QX_EFLAGS_CF;
  set_arith_flags(f);
}

// ---- shifts ----

namespace {
// By register or memory: the count is the whole low quadword of the source.
void xmm_shift(qxInstruction_c *i, PackedShift op) {
  // The count is passed as 64 bits without narrowing: 0x100000000 cut to 32 bits would look like a
  // shift by zero. Using a local result also lets a register be shifted by its own low quadword.
  qx_xmm_reg_t r;
  op(r.xmm_u8, XMM(i->reg_field).xmm_u8, XMM(i->rm_field).xmm_u64[0]);
  XMM(i->reg_field) = r;
}
// By immediate: the register named by rm is shifted in place.
void xmm_shift_imm(qxInstruction_c *i, PackedShift op) {
  qx_xmm_reg_t r;
  op(r.xmm_u8, XMM(i->rm_field).xmm_u8, ib(i));
  XMM(i->rm_field) = r;
}
// A count of 3 moves byte 3 to byte 0 and byte 15 to byte 12, and clears bytes 13-15. Counts of 16
// or more clear everything.
void byte_shift_right(u8 *r, const u8 *d, u64 count) {
  for (unsigned k = 0; k < 16; k++) r[k] = k + count < 16 ? d[k + count] : 0;
}
// Testing k against count first keeps the unsigned subtraction from wrapping. A count of 3 clears
// bytes 0-2 and puts byte 0 into byte 3.
void byte_shift_left(u8 *r, const u8 *d, u64 count) {
  for (unsigned k = 0; k < 16; k++) r[k] = k >= count ? d[k - count] : 0;
}
}  // namespace

void PSRLW_VdqWdq(qxInstruction_c *i) {
  xmm_shift(i, psrl<u16, 16>);
}
void PSRLD_VdqWdq(qxInstruction_c *i) {
  xmm_shift(i, psrl<u32, 16>);
}
void PSRLQ_VdqWdq(qxInstruction_c *i) {
  xmm_shift(i, psrl<u64, 16>);
}
// The lane type is unsigned here as well, so the sign fill has to come from psra and not from the
// template argument.
void PSRAW_VdqWdq(qxInstruction_c *i) {
  xmm_shift(i, psra<u16, 16>);
}
void PSRAD_VdqWdq(qxInstruction_c *i) {
  xmm_shift(i, psra<u32, 16>);
}
void PSLLW_VdqWdq(qxInstruction_c *i) {
  xmm_shift(i, psll<u16, 16>);
}
void PSLLD_VdqWdq(qxInstruction_c *i) {
  xmm_shift(i, psll<u32, 16>);
}
void PSLLQ_VdqWdq(qxInstruction_c *i) {
  xmm_shift(i, psll<u64, 16>);
}
void PSRLW_UdqIb(qxInstruction_c *i) {
  xmm_shift_imm(i, psrl<u16, 16>);
}
void PSRLD_UdqIb(qxInstruction_c *i) {
  xmm_shift_imm(i, psrl<u32, 16>);
}
void PSRLQ_UdqIb(qxInstruction_c *i) {
  xmm_shift_imm(i, psrl<u64, 16>);
}
void PSRAW_UdqIb(qxInstruction_c *i) {
  xmm_shift_imm(i, psra<u16, 16>);
}
void PSRAD_UdqIb(qxInstruction_c *i) {
  xmm_shift_imm(i, psra<u32, 16>);
}
void PSLLW_UdqIb(qxInstruction_c *i) {
  xmm_shift_imm(i, psll<u16, 16>);
}
void PSLLD_UdqIb(qxInstruction_c *i) {
  xmm_shift_imm(i, psll<u32, 16>);
}
void PSLLQ_UdqIb(qxInstruction_c *i) {
  xmm_shift_imm(i, psll<u64, 16>);
}
// Here the immediate counts bytes, not bits, and bytes cross the quadword boundary, unlike in the
// lane shifts.
void PSRLDQ_UdqIb(qxInstruction_c *i) {
  xmm_shift_imm(i, byte_shift_right);
}
void PSLLDQ_UdqIb(qxInstruction_c *i) {
  xmm_shift_imm(i, byte_shift_left);
}
