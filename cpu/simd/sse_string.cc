// Packed string compares (SSE4.2): PCMPESTRI, PCMPESTRM, PCMPISTRI and PCMPISTRM. The match
// matrix compares every element of operand 2 (rows) with every element of operand 1 (columns);
// the aggregation and polarity of imm8 reduce it to one bit per element of operand 2.

#include "cpu/simd/simd.h"

using namespace qxsimd;

namespace {

// Evaluates a compare in stages: string_compare() finds both lengths, compare_strings() fills the
// matrix without regard to them, and aggregate() applies them while reducing it to a mask. The
// flags are set from that mask and the lengths, then index_output() or mask_output() delivers it
// in ECX or XMM0. Immediate bits 0-1 give the element format, 2-3 the aggregation, 4-5 the
// polarity and 6 the output form.
typedef bool Matrix[16][16];

unsigned elements(u8 imm) {
  return (imm & 1) ? 8 : 16;
}

s32 element(const qx_xmm_reg_t &v, unsigned k, u8 imm) {
  // Signedness matters for the range compares: byte 0x80 is 128 in format 0 but -128 in format 2.
  switch (imm & 3) {
    case 0: return v.xmm_u8[k];
    case 1: return v.xmm_u16[k];
    case 2: return (s8)v.xmm_u8[k];
    default: return (s16)v.xmm_u16[k];
  }
}

}  // namespace

void compare_strings(Matrix m, qx_xmm_reg_t op1, qx_xmm_reg_t op2, u8 imm) {
  unsigned n = elements(imm);
  bool ranges = ((imm >> 2) & 3) == 1;
  for (unsigned k = 0; k < 16; k++)
    for (unsigned j = 0; j < 16; j++) {
      // Word formats use an 8 by 8 corner; the remaining cells are still given a value.
      if (k >= n || j >= n) {
        m[k][j] = false;
        continue;
      }
      s32 a = element(op2, k, imm), b = element(op1, j, imm);
      // In range mode even columns hold lower bounds and odd columns upper bounds. For the pair
      // "az", 'c' passes both 'c' >= 'a' and 'c' <= 'z'.
      m[k][j] = !ranges ? a == b : (j & 1) ? a <= b : a >= b;
    }
}

unsigned aggregate(Matrix m, unsigned len1, unsigned len2, u8 imm) {
  unsigned n = elements(imm), raw = 0;
  for (unsigned k = 0; k < n; k++) {
    bool bit = false;
    switch ((imm >> 2) & 3) {
      case 0:  // equal any
        for (unsigned j = 0; j < len1 && k < len2; j++) bit |= m[k][j];
        break;
      case 1:  // ranges
        // Bounds are consumed in pairs, so an unpaired last element of operand 1 is ignored.
        for (unsigned j = 0; j + 1 < len1 && k < len2; j += 2) bit |= m[k][j] && m[k][j + 1];
        break;
      case 2:  // equal each
        // Positions past the end of both strings count as equal; past the end of just one, as
        // different.
        bit = k >= len1 ? k >= len2 : (k < len2 && m[k][k]);
        break;
      default:  // equal ordered
        bit = true;
        // Tests whether operand 1 starts at k. "ab" in "xab" sets bit 1. A match cut off by the
        // register's end still counts, and an empty operand 1 matches everywhere.
        for (unsigned j = 0; j < n - k && bit; j++)
          bit = j >= len1 || (k + j < len2 && m[k + j][j]);
        break;
    }
    raw |= (unsigned)bit << k;
  }
  unsigned all = (1u << n) - 1;
  switch ((imm >> 4) & 3) {
    case 1: return raw ^ all;
    // Inverts only the bits of valid operand 2 elements: with len2 = 3, raw 010 becomes 101 and
    // higher bits stay as they are.
    case 3: return raw ^ ((1u << len2) - 1);
    default: return raw;
  }
}

namespace {

unsigned explicit_length(qxInstruction_c *i, unsigned reg, unsigned n) {
  s64 v = i->os64() ? (s64)qx_cpu.reg_file[reg] : (s64)(s32)qx_cpu.reg_file[reg];
  // Lengths saturate at n and negative ones count by magnitude: -5 gives 5, 100 gives n. Testing
  // the range first keeps the negation from overflowing.
  if (v < -(s64)n || v > (s64)n) return n;
  return (unsigned)(v < 0 ? -v : v);
}

unsigned implicit_length(const qx_xmm_reg_t &v, unsigned n, u8 imm) {
  for (unsigned k = 0; k < n; k++)
    if (element(v, k, imm) == 0) return k;
  return n;
}

// Compares, sets the flags and returns the final result mask.
unsigned string_compare(qxInstruction_c *i, bool explicit_lengths) {
  u8 imm = ib(i);
  unsigned n = elements(imm);
  // Copies, since XMM0 can be an operand as well as the mask destination.
  qx_xmm_reg_t op1 = XMM(i->reg_field), op2 = XMM(i->rm_field);
  unsigned len1 = explicit_lengths ? explicit_length(i, 0, n) : implicit_length(op1, n, imm);
  unsigned len2 = explicit_lengths ? explicit_length(i, 2, n) : implicit_length(op2, n, imm);
  Matrix m;
  compare_strings(m, op1, op2, imm);
  unsigned result = aggregate(m, len1, len2, imm) & ((1u << n) - 1);
  u32 f = (result ? QX_EFLAGS_CF : 0) | (len2 < n ? QX_EFLAGS_ZF : 0) |
          (len1 < n ? QX_EFLAGS_SF : 0) | ((result & 1) ? QX_EFLAGS_OF : 0);
  set_arith_flags(f);
  return result;
}

void index_output(qxInstruction_c *i, unsigned result) {
  unsigned n = elements(ib(i)), idx = n;
  // Zero is kept away from the bit-scan builtins, which are undefined for it; the index is then n.
  // Mask 0110 gives 1, or 2 when bit 6 asks for the highest match.
  if (result) idx = (ib(i) & 0x40) ? 31 - __builtin_clz(result) : __builtin_ctz(result);
  qx_cpu.reg_file[1] = idx;
}

void mask_output(qxInstruction_c *i, unsigned result) {
  u8 imm = ib(i);
  qx_xmm_reg_t r = {};
  if (!(imm & 0x40)) {
    r.xmm_u32[0] = result;
  } else {
    // Each mask bit widens to a whole element of w bytes, 1 or 2.
    unsigned n = elements(imm), w = 16 / n;
    for (unsigned k = 0; k < n; k++)
      if ((result >> k) & 1) memset(&r.xmm_u8[k * w], 0xFF, w);
  }
  XMM(0) = r;
}

}  // namespace

void PCMPESTRI_VdqWdqIb(qxInstruction_c *i) {
  index_output(i, string_compare(i, true));
}
void PCMPESTRM_VdqWdqIb(qxInstruction_c *i) {
  mask_output(i, string_compare(i, true));
}
void PCMPISTRI_VdqWdqIb(qxInstruction_c *i) {
  index_output(i, string_compare(i, false));
}
void PCMPISTRM_VdqWdqIb(qxInstruction_c *i) {
  mask_output(i, string_compare(i, false));
}
