// The x87 side of the MMX and state-image instructions: the MMX-register entry check and the
// abridged tag byte of the FXSAVE image.

#include "cpu/simd/simd.h"

namespace qxsimd {

u8 pack_FPU_TW(u16 twd) {
  u8 tag = 0;
  for (unsigned r = 0; r < 8; r++)
    if (((twd >> (2 * r)) & 3) != 3) tag |= (u8)(1u << r);
  return tag;
}

u16 unpack_FPU_TW(u8 tag_byte) {
  u16 twd = 0;
  for (unsigned r = 0; r < 8; r++) {
    unsigned t = (tag_byte >> r) & 1 ? (unsigned)FPU_tagof(fpu().st_space[r]) : 3;
    twd |= (u16)(t << (2 * r));
  }
  return twd;
}

void mmx_check() {
  if (qx_cpu.cr0 & 0x4) qx_cpu.exception(QX_UD_EXCEPTION, 0);  // CR0.EM
  if (qx_cpu.cr0 & 0x8) qx_cpu.exception(QX_NM_EXCEPTION, 0);  // CR0.TS
  FPU_check_pending_exceptions();
}

}  // namespace qxsimd
