// The x87 services of the MMX and state-image instructions: the pending-exception check, the tag
// of a register value and the abridged tag byte of the FXSAVE image. They work on the register
// file inside the processor object.

#include "cpu/simd/simd.h"

#include "platform/devices.h"

namespace qxsimd {

void fpu_check_pending_exceptions() {
  if (!(fpu().swd & 0x80)) return;
  if (qx_cpu.cr0 & 0x20) qx_cpu.exception(QX_MF_EXCEPTION, 0);  // CR0.NE
  qx_cpu.info("math_abort: MSDOS compatibility FPU exception");
  DEV_pic_raise_irq(13);
}

unsigned fpu_tagof(const qx_fpu_reg_t &r) {
  unsigned e = r.exp & 0x7FFF;
  if (e == 0) return r.fraction ? 2 : 1;
  if (e == 0x7FFF) return 2;
  return (r.fraction >> 63) ? 0 : 2;
}

u8 pack_FPU_TW(u16 twd) {
  u8 tag = 0;
  for (unsigned r = 0; r < 8; r++)
    if (((twd >> (2 * r)) & 3) != 3) tag |= (u8)(1u << r);
  return tag;
}

u16 unpack_FPU_TW(u8 tag_byte) {
  u16 twd = 0;
  for (unsigned r = 0; r < 8; r++) {
    unsigned t = (tag_byte >> r) & 1 ? fpu_tagof(fpu().st_space[r]) : 3;
    twd |= (u16)(t << (2 * r));
  }
  return twd;
}

void mmx_check() {
  if (qx_cpu.cr0 & 0x4) qx_cpu.exception(QX_UD_EXCEPTION, 0);  // CR0.EM
  if (qx_cpu.cr0 & 0x8) qx_cpu.exception(QX_NM_EXCEPTION, 0);  // CR0.TS
  fpu_check_pending_exceptions();
}

}  // namespace qxsimd
