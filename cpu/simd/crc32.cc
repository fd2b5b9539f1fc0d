// CRC32 (SSE4.2): adds 1, 2, 4 or 8 source bytes to a CRC-32C remainder in a general register.
// The remainder is computed bit by bit in the reflected form of the Castagnoli polynomial
// 0x11EDC6F41, lowest source byte first; no table is used. The result is written zero-extended
// to the whole register; EFLAGS is not changed.

#include "cpu/simd/simd.h"

namespace {

constexpr u32 kReflectedPoly = 0x82F63B78;  // bit-reversed 0x1EDC6F41

u32 crc32c(u32 crc, u64 value, unsigned bytes) {
  for (unsigned n = 0; n < 8 * bytes; n++) {
    crc ^= (u32)(value >> n) & 1;
    crc = (crc >> 1) ^ (kReflectedPoly & (0u - (crc & 1)));
  }
  return crc;
}

void crc32_update(qxInstruction_c *i, u64 value, unsigned bytes) {
  u64 &acc = qx_cpu.reg_file[i->reg_field];
  acc = crc32c((u32)acc, value, bytes);
}

}  // namespace

// In the byte form, register numbers 4-7 name AH..BH unless a REX prefix was decoded.
void CRC32_GdEb(qxInstruction_c *i) {
  crc32_update(i, qxint::get8(i, i->rm_field), 1);
}
void CRC32_GdEw(qxInstruction_c *i) {
  crc32_update(i, (u16)qx_cpu.reg_file[i->rm_field], 2);
}
void CRC32_GdEd(qxInstruction_c *i) {
  crc32_update(i, (u32)qx_cpu.reg_file[i->rm_field], 4);
}
void CRC32_GdEq(qxInstruction_c *i) {
  crc32_update(i, qx_cpu.reg_file[i->rm_field], 8);
}
