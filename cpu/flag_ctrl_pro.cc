// The EFLAGS writers: whole-image loads, masked writes, the 16-bit POPF/IRET write and the
// materialisation of the lazily kept arithmetic flags.

#include "cpu/cpu.h"

// A set bit in lazy_mask means that flag is still to be derived from the lazy state; a clear bit
// means EFLAGS already holds it. Clearing the mask at the end makes a second call return at once.
u32 qx_cpu_c::force_flags() {
  if (!lazy_mask) return EFLAGS;
  u32 flags = 0;
  if (lazy_mask & QX_EFLAGS_CF)
    flags |= lazy_cf ? QX_EFLAGS_CF : 0;
  else
    flags |= EFLAGS & QX_EFLAGS_CF;
  if (lazy_mask & QX_EFLAGS_PF)
    flags |= qx_parity_lookup[lazy_result & 0xff] ? QX_EFLAGS_PF : 0;
  else
    flags |= EFLAGS & QX_EFLAGS_PF;
  if (lazy_mask & QX_EFLAGS_AF)
    flags |= get_AFLazy() ? QX_EFLAGS_AF : 0;
  else
    flags |= EFLAGS & QX_EFLAGS_AF;
  if (lazy_mask & QX_EFLAGS_ZF)
    flags |= lazy_result == 0 ? QX_EFLAGS_ZF : 0;
  else
    flags |= EFLAGS & QX_EFLAGS_ZF;
  // The sign is read at bit 63 whatever the operand size, so a narrower result has to be kept
  // sign-extended in lazy_result.
  if (lazy_mask & QX_EFLAGS_SF)
    flags |= (lazy_result >> 63) ? QX_EFLAGS_SF : 0;
  else
    flags |= EFLAGS & QX_EFLAGS_SF;
  if (lazy_mask & QX_EFLAGS_OF)
    flags |= get_OFLazy() ? QX_EFLAGS_OF : 0;
  else
    flags |= EFLAGS & QX_EFLAGS_OF;
  EFLAGS = (EFLAGS & ~QX_EFLAGS_OSZAPC) | flags;
  lazy_mask = 0;
  return EFLAGS;
}

// Common tail of the three writers.
static void qx_write_eflags_tail(qx_cpu_c *cpu, u32 value) {
  if (cpu->EFER & 0x400) {
    if (cpu->EFLAGS & QX_EFLAGS_VM) cpu->panic("VM is set in long mode !");
    value &= ~QX_EFLAGS_VM;
  }
  if (value & (QX_EFLAGS_TF | QX_EFLAGS_RF)) cpu->async_event = 1;
  // Only a 0 to 1 change of IF counts, so this must look at the old EFLAGS before the store below.
  if ((value & QX_EFLAGS_IF) && !(cpu->EFLAGS & QX_EFLAGS_IF)) cpu->async_event = 1;
  cpu->EFLAGS = value;
  // The new image is complete: a lazy bit left set would let an older result override it.
  cpu->lazy_mask = 0;
  cpu->handleAlignmentCheck();
  cpu->handleCpuModeChange();
}

void qx_cpu_c::setEFlags(u32 value) {
  qx_write_eflags_tail(this, value);
}

void qx_cpu_c::writeEFlags(u32 value, u32 change_mask) {
  change_mask &= 0x3f7fd5;
  u32 cur = force_flags();
  qx_write_eflags_tail(this, (value & change_mask) | (cur & ~change_mask));
}

void qx_cpu_c::write_flags(u16 flags, bool change_IOPL, bool change_IF) {
  // CF, PF, AF, ZF, SF, TF, DF, OF and NT; IOPL (0x3000) and IF (0x200) join on request. Bits 16
  // and up are outside the mask and come from the current flags.
  u32 mask = 0x4dd5;
  if (change_IOPL) mask |= 0x3000;
  if (change_IF) mask |= 0x200;
  u32 cur = force_flags();
  qx_write_eflags_tail(this, (flags & mask) | (cur & ~mask));
}
