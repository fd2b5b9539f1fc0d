// Validated writes of CR0, CR3 and CR4, as far as paging and mode switches need them.

#include "cpu/cpu.h"

bool qx_cpu_c::check_CR0(u64 val) {
  if (val >> 32) {
    error("check_CR0(): trying to set CR0 > 32 bits");
    return false;
  }
  if ((val & 0x80000000) && !(val & 1)) {
    error("check_CR0(0x%08x): attempt to set CR0.PG with CR0.PE cleared !", (u32)val);
    return false;
  }
  if ((val & 0x20000000) && !(val & 0x40000000)) {
    error("check_CR0(0x%08x): attempt to set CR0.NW with CR0.CD cleared !", (u32)val);
    return false;
  }
  return true;
}

// The CR4 bits a guest may set, from the configured CPUID feature bits.
static u32 cr4_allow_mask(qx_cpu_c *c) {
  u32 edx = c->get_std_cpuid_features();
  u32 ecx = c->get_extended_cpuid_features();
  u32 ebx7 = c->get_ext2_cpuid_features();
  u32 mask = (1u << 2) | (1u << 6) | (1u << 8);  // TSD, MCE, PCE
  if (edx & (1u << 1)) mask |= 0x3;              // VME, PVI
  if (edx & (1u << 2)) mask |= 1u << 3;          // DE
  if (edx & (1u << 3)) mask |= 1u << 4;          // PSE
  if (edx & (1u << 6)) mask |= 1u << 5;          // PAE
  if (edx & (1u << 13)) mask |= 1u << 7;         // PGE
  if (edx & (1u << 24)) mask |= 1u << 9;         // OSFXSR
  if (edx & (1u << 25)) mask |= 1u << 10;        // OSXMMEXCPT
  if (ecx & (1u << 17)) mask |= 1u << 17;        // PCIDE
  if (ebx7 & 1) mask |= 1u << 16;                // FSGSBASE
  if (ecx & (1u << 26)) mask |= 1u << 18;        // OSXSAVE
  return mask;
}

bool qx_cpu_c::check_CR4(u64 val) {
  u64 allowed = cr4_allow_mask(this);
  if ((EFER & 0x400) && !(val & 0x20)) {
    error("check_CR4(): attempt to clear CR4.PAE when EFER.LMA=1");
    return false;
  }
  if ((val & (1u << 17)) && !(EFER & 0x400)) {
    error("check_CR4(): attempt to set CR4.PCIDE when EFER.LMA=0");
    return false;
  }
  if (val & ~allowed) {
    error("check_CR4(): write of 0x%08x not supported (allowMask=0x%x)", (u32)val, (u32)allowed);
    return false;
  }
  return true;
}

bool qx_cpu_c::SetCR0(u64 val) {
  if (!check_CR0(val)) return false;
  u32 oldCR0 = cr0;
  u32 newCR0 = (u32)val | 0x10;  // ET is hardwired
  bool pg_on = (newCR0 & 0x80000000) && !(oldCR0 & 0x80000000);
  if (pg_on && (EFER & 0x100)) {  // LME: enter long mode
    if (!(cr4 & 0x20)) {
      error("SetCR0: attempt to enter x86-64 long mode without enabling CR4.PAE !");
      return false;
    }
    if (sregs[QX_SEG_REG_CS].cache.u.segment.l) {
      error("SetCR0: attempt to enter x86-64 long mode with CS.L !");
      return false;
    }
    if (tr.cache.type <= 3) {
      error("SetCR0: attempt to enter x86-64 long mode with TSS286 in TR !");
      return false;
    }
    EFER |= 0x400;
  }
  if (!(newCR0 & 0x80000000) && (oldCR0 & 0x80000000) && (EFER & 0x400)) {
    if (cpu_mode == QX_MODE_LONG_64) {
      error("SetCR0(): attempt to leave 64 bit mode directly to legacy mode !");
      return false;
    }
    if (cr4 & (1u << 17)) {
      error("SetCR0(): attempt to leave 64 bit mode with CR4.PCIDE set !");
      return false;
    }
    if (RIP() >> 32) panic("SetCR0(): attempt to leave x86-64 LONG mode with RIP upper != 0");
    EFER &= ~0x400u;
  }
  if ((newCR0 & 0x80000000) && (cr4 & 0x20) && !(EFER & 0x400)) {
    if (!CheckPDPTR(cr3)) {
      error("SetCR0(): PDPTR check failed !");
      return false;
    }
  }
  cr0 = (newCR0 & 0xe005002f) | 0x10;
  newCR0 = cr0;
  // Without paging the cached translations are the identity with full rights, the same in real
  // and protected mode and under either WP: only turning paging on or off, or WP changing while
  // paging is on, makes them stale. Firmware switches between real and protected mode often.
  u32 changed = oldCR0 ^ newCR0;
  if ((changed & 0x80000000) || ((newCR0 & 0x80000000) && (changed & 0x10000)))
    TLB_flush();
  else if (changed & 1)
    fetch_window_size = 0;
  handleCpuModeChange();
  handleAlignmentCheck();
  handleSseModeChange();
  return true;
}

bool qx_cpu_c::SetCR3(u64 val) {
  if ((EFER & 0x400) && (val >> 40)) {
    error("SetCR3(): Attempt to write to reserved bits of CR3 !");
    return false;
  }
  if ((cr0 & 0x80000000) && (cr4 & 0x20) && !(EFER & 0x400)) {
    if (!CheckPDPTR(val)) {
      error("SetCR3(): PDPTR check failed !");
      return false;
    }
  }
  cr3 = val;
  TLB_cr3_loaded(false);
  return true;
}

bool qx_cpu_c::SetCR4(u64 val) {
  if (!check_CR4(val)) return false;
  u32 old = cr4;
  const bool flush = (old ^ val) & 0x200b0;
  if (flush) {
    if ((cr0 & 0x80000000) && (val & 0x20) && !(EFER & 0x400)) {
      if (!CheckPDPTR(cr3)) {
        error("SetCR4(): PDPTR check failed !");
        return false;
      }
    } else if ((val & (1u << 17)) && !(old & (1u << 17)) && (cr3 & 0xfff)) {
      error("SetCR4(): Attempt to enable CR4.PCIDE with non-zero PCID !");
      return false;
    }
  }
  cr4 = (u32)val;
  // After the write: the flush takes the space of the PCID that CR4.PCIDE now gives.
  if (flush) TLB_flush();
  handleSseModeChange();
  return true;
}
