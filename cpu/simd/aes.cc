// AES round instructions (AESENC, AESENCLAST, AESDEC, AESDECLAST, AESIMC, AESKEYGENASSIST) and
// the carry-less multiply PCLMULQDQ. Register byte i is AES state byte in[i]: row i mod 4,
// column i div 4.

#include <array>

#include "cpu/simd/simd.h"

using namespace qxsimd;

namespace {

// Product in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1, by shift and add.
constexpr u8 gf_mul(u8 a, u8 c) {
  unsigned r = 0, m = a;
  for (; c; c >>= 1) {
    if (c & 1) r ^= m;
    m <<= 1;
    if (m & 0x100) m ^= 0x11B;
  }
  return (u8)r;
}

// The S-box: multiplicative inverse followed by the affine transformation.
constexpr std::array<u8, 256> make_sbox() {
  std::array<u8, 256> box{};
  for (unsigned x = 0; x < 256; x++) {
    u8 inv = 0;
    for (unsigned y = 1; x && y < 256; y++)
      if (gf_mul((u8)x, (u8)y) == 1) inv = (u8)y;
    unsigned b = inv, s = inv;
    for (unsigned k = 1; k <= 4; k++) s ^= ((b << k) | (b >> (8 - k))) & 0xFF;
    box[x] = (u8)(s ^ 0x63);
  }
  return box;
}
constexpr std::array<u8, 256> make_inverse(const std::array<u8, 256> &box) {
  std::array<u8, 256> inv{};
  for (unsigned x = 0; x < 256; x++) inv[box[x]] = (u8)x;
  return inv;
}

constexpr std::array<u8, 256> sbox_transformation = make_sbox();
constexpr std::array<u8, 256> inverse_sbox_transformation = make_inverse(sbox_transformation);

// ShiftRows with SubBytes, and their inverses, in one pass.
qx_xmm_reg_t sub_shift_rows(const qx_xmm_reg_t &in) {
  qx_xmm_reg_t out;
  for (unsigned i = 0; i < 16; i++)
    out.xmm_u8[i] = sbox_transformation[in.xmm_u8[(i + 4 * (i % 4)) % 16]];
  return out;
}
qx_xmm_reg_t inv_sub_shift_rows(const qx_xmm_reg_t &in) {
  qx_xmm_reg_t out;
  for (unsigned i = 0; i < 16; i++)
    out.xmm_u8[i] = inverse_sbox_transformation[in.xmm_u8[(i + 16 - 4 * (i % 4)) % 16]];
  return out;
}

// Multiplies each column by the circulant matrix whose first row is c0 c1 c2 c3.
void mix(qx_xmm_reg_t &s, u8 c0, u8 c1, u8 c2, u8 c3) {
  const qx_xmm_reg_t old = s;
  for (unsigned c = 0; c < 4; c++) {
    const u8 *a = &old.xmm_u8[4 * c];
    for (unsigned r = 0; r < 4; r++)
      s.xmm_u8[4 * c + r] = gf_mul(a[r], c0) ^ gf_mul(a[(r + 1) % 4], c1) ^
                            gf_mul(a[(r + 2) % 4], c2) ^ gf_mul(a[(r + 3) % 4], c3);
  }
}

void xor_into(qxInstruction_c *i, qx_xmm_reg_t r) {
  const qx_xmm_reg_t &k = XMM(i->rm_field);
  r.xmm_u64[0] ^= k.xmm_u64[0];
  r.xmm_u64[1] ^= k.xmm_u64[1];
  XMM(i->reg_field) = r;
}

u32 sub_word(u32 x) {
  u32 r = 0;
  for (unsigned k = 0; k < 4; k++) r |= (u32)sbox_transformation[(x >> (8 * k)) & 0xFF] << (8 * k);
  return r;
}

}  // namespace

void AES_InverseMixColumns(qx_xmm_reg_t &state) {
  mix(state, 14, 11, 13, 9);
}

void AESENC_VdqWdq(qxInstruction_c *i) {
  qx_xmm_reg_t r = sub_shift_rows(XMM(i->reg_field));
  mix(r, 2, 3, 1, 1);
  xor_into(i, r);
}
void AESENCLAST_VdqWdq(qxInstruction_c *i) {
  xor_into(i, sub_shift_rows(XMM(i->reg_field)));
}
void AESDEC_VdqWdq(qxInstruction_c *i) {
  qx_xmm_reg_t r = inv_sub_shift_rows(XMM(i->reg_field));
  AES_InverseMixColumns(r);
  xor_into(i, r);
}
void AESDECLAST_VdqWdq(qxInstruction_c *i) {
  xor_into(i, inv_sub_shift_rows(XMM(i->reg_field)));
}
void AESIMC_VdqWdq(qxInstruction_c *i) {
  qx_xmm_reg_t r = XMM(i->rm_field);
  AES_InverseMixColumns(r);
  XMM(i->reg_field) = r;
}
void AESKEYGENASSIST_VdqWdqIb(qxInstruction_c *i) {
  const qx_xmm_reg_t &s = XMM(i->rm_field);
  u32 x1 = sub_word(s.xmm_u32[1]), x3 = sub_word(s.xmm_u32[3]), rcon = ib(i);
  qx_xmm_reg_t r;
  r.xmm_u32[0] = x1;
  r.xmm_u32[1] = ((x1 >> 8) | (x1 << 24)) ^ rcon;
  r.xmm_u32[2] = x3;
  r.xmm_u32[3] = ((x3 >> 8) | (x3 << 24)) ^ rcon;
  XMM(i->reg_field) = r;
}

void PCLMULQDQ_VdqWdqIb(qxInstruction_c *i) {
  u64 a = XMM(i->reg_field).xmm_u64[ib(i) & 1], b = XMM(i->rm_field).xmm_u64[(ib(i) >> 4) & 1];
  u64 lo = 0, hi = 0;
  for (unsigned n = 0; b; n++, b >>= 1) {
    if (!(b & 1)) continue;
    lo ^= a << n;
    if (n) hi ^= a >> (64 - n);
  }
  XMM(i->reg_field).xmm_u64[0] = lo;
  XMM(i->reg_field).xmm_u64[1] = hi;
}
