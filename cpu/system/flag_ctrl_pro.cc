// The EFLAGS writers: whole-image loads, masked writes, the 16-bit POPF/IRET write and the
// materialisation of the lazily kept arithmetic flags.

#include "cpu/cpu.h"

u32 qx_cpu_c::force_flags() {
  if (!lazy_mask) return EFLAGS;
  const u64 res = lazy_result;
  u32 flags = (u32)lazy_cf | (u32)qx_parity_lookup[res & 0xff] << 2 | (u32)(res == 0) << 6 |
              lazy_sign() << 7;
  const u32 lazy = lazy_mask & QX_EFLAGS_OSZAPC;
  if (lazy & (QX_EFLAGS_AF | QX_EFLAGS_OF)) flags |= lazy_af_of();
  EFLAGS = (EFLAGS & ~lazy) | (flags & lazy);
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
  if ((value & QX_EFLAGS_IF) && !(cpu->EFLAGS & QX_EFLAGS_IF)) cpu->async_event = 1;
  cpu->EFLAGS = value;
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
  u32 mask = 0x4dd5;
  if (change_IOPL) mask |= 0x3000;
  if (change_IF) mask |= 0x200;
  u32 cur = force_flags();
  qx_write_eflags_tail(this, (flags & mask) | (cur & ~mask));
}
