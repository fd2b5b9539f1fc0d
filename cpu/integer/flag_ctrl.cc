// Instructions that read or write EFLAGS directly: SAHF, LAHF, CLC, STC, CMC, CLD, STD, CLI, STI,
// PUSHF, POPF and SALC, with the privilege rules of protected and virtual-8086 mode and the
// virtual-interrupt extensions (CR4.VME, CR4.PVI).

#include "cpu/integer/integer.h"

using namespace qxint;

namespace {

constexpr u32 kCR4_VME = 0x1, kCR4_PVI = 0x2;

// Yields 0..3 from EFLAGS bits 12-13, for comparison with CPL.
inline unsigned iopl() {
  return (qx_cpu.EFLAGS >> 12) & 3;
}
inline bool vme() {
  return qx_cpu.cr4 & kCR4_VME;
}
inline bool pvi() {
  return qx_cpu.cr4 & kCR4_PVI;
}
// Callers carry no return after this call, so they rely on exception() not coming back; POPF_Fw
// would otherwise use an unset mask.
inline void gp0() {
  qx_cpu.exception(QX_GP_EXCEPTION, 0);
}

// Change masks of POPF by mode and privilege (16-bit masks; the 32-bit form adds AC, ID, RF).
inline u32 popf_mask(bool wide) {
  u32 extra = wide ? 0x250000 : 0;
  if (qx_cpu.real_mode()) return 0x7fd5 | extra;
  unsigned cpl = qx_cpu.CPL();
  if (cpl == 0) return 0x7fd5 | extra;
  // Outside CPL 0 the IOPL bits (0x3000) are dropped from the mask, and IF (0x200) goes too when
  // IOPL < CPL. With CPL 3 and IOPL 0 the mask is 0x4dd5, so a popped IF is ignored without a
  // fault.
  if (iopl() >= cpl) return 0x4fd5 | extra;
  return 0x4dd5 | extra;
}

}  // namespace

void SAHF(qxInstruction_c *) {
  u32 ah = (u8)(regs()[0] >> 8);
  // OF is not in the set, so an OF still pending in the lazy record stays pending and is computed
  // later.
  set_exact(kSF | kZF | kAF | kPF | kCF, ah);
}

void LAHF(qxInstruction_c *) {
  u64 &rax = regs()[0];
  // Pending arithmetic flags are not yet in EFLAGS, hence force_flags() rather than a direct read.
  rax = (rax & ~0xff00ull) | ((u64)(qx_cpu.force_flags() & 0xff) << 8);
}

void CLC(qxInstruction_c *) {
  set_exact(kCF, 0);
}
void STC(qxInstruction_c *) {
  set_exact(kCF, kCF);
}
void CMC(qxInstruction_c *) {
  set_exact(kCF, get_CF() ? 0 : kCF);
}
void CLD(qxInstruction_c *) {
  // DF is never lazy (it is outside kAllArith), so EFLAGS can be changed directly.
  qx_cpu.EFLAGS &= ~kDF;
}
void STD(qxInstruction_c *) {
  qx_cpu.EFLAGS |= kDF;
}
void SALC(qxInstruction_c *) {
  // Register 0 has bit 2 clear, so is_high_byte() stops before it would dereference the null
  // instruction.
  set8(nullptr, 0, get_CF() ? 0xff : 0x00);
}

void CLI(qxInstruction_c *) {
  if (qx_cpu.real_mode()) {
    qx_cpu.EFLAGS &= ~kIF;
    return;
  }
  if (qx_cpu.v8086_mode()) {
    if (iopl() == 3) {
      qx_cpu.EFLAGS &= ~kIF;
      return;
    }
    // With VME the guest's CLI clears only VIF; the real IF stays as it was.
    if (vme()) {
      qx_cpu.EFLAGS &= ~QX_EFLAGS_VIF;
      return;
    }
    qx_cpu.ldebug("CLI: IOPL != 3 in v8086 mode");
    gp0();
  }
  unsigned cpl = qx_cpu.CPL();
  if (pvi() && cpl == 3 && iopl() < 3) {
    qx_cpu.EFLAGS &= ~QX_EFLAGS_VIF;
    return;
  }
  if (cpl <= iopl()) {
    qx_cpu.EFLAGS &= ~kIF;
    return;
  }
  qx_cpu.ldebug("CLI: IOPL < CPL in protected mode");
  gp0();
}

void STI(qxInstruction_c *) {
  if (qx_cpu.v8086_mode() && iopl() < 3) {
    if (vme() && !(qx_cpu.EFLAGS & QX_EFLAGS_VIP)) {
      qx_cpu.EFLAGS |= QX_EFLAGS_VIF;
      return;
    }
    qx_cpu.ldebug("STI: IOPL != 3 in v8086 mode");
    gp0();
  }
  if (qx_cpu.protected_mode()) {
    unsigned cpl = qx_cpu.CPL();
    if (pvi() && iopl() <= 2 && cpl == 3) {
      // A virtual interrupt is already pending, so enabling VIF faults instead.
      if (qx_cpu.EFLAGS & QX_EFLAGS_VIP) {
        qx_cpu.ldebug("STI: #GP(0) in VME mode");
        gp0();
      }
      qx_cpu.EFLAGS |= QX_EFLAGS_VIF;
      return;
    }
    if (cpl > iopl()) {
      qx_cpu.ldebug("STI: CPL > IOPL in protected mode");
      gp0();
    }
  }
  // The shadow is armed only when IF goes from 0 to 1; repeating STI does not extend it.
  if (qx_cpu.EFLAGS & kIF) return;
  // One-instruction interrupt shadow: a pending interrupt waits for the next instruction.
  qx_cpu.inhibit_mask |= QX_INHIBIT_INTERRUPTS;
  qx_cpu.EFLAGS |= kIF;
  qx_cpu.async_event = 1;
}

void PUSHF_Fw(qxInstruction_c *) {
  u32 flags = qx_cpu.force_flags();
  if (qx_cpu.v8086_mode() && iopl() < 3) {
    if (!vme()) {
      qx_cpu.ldebug("PUSHFW: #GP(0) in v8086 (no VME) mode");
      gp0();
    }
    // The pushed image shows IOPL 3 and VIF in place of IF: with IOPL 0, IF clear and VIF set,
    // bits 9, 12 and 13 are pushed as ones (0x3200).
    flags =
        (flags & ~(QX_EFLAGS_IOPL | kIF)) | QX_EFLAGS_IOPL | ((flags & QX_EFLAGS_VIF) ? kIF : 0);
  }
  push_16((u16)flags);
}

void PUSHF_Fd(qxInstruction_c *) {
  if (qx_cpu.v8086_mode() && iopl() < 3) {
    qx_cpu.ldebug("PUSHFD: #GP(0) in v8086 mode");
    gp0();
  }
  // Clears bits 16 and 17 (RF and VM) in the pushed image.
  push_32(qx_cpu.force_flags() & 0xfcffff);
}

void PUSHF_Fq(qxInstruction_c *) {
  push_64(qx_cpu.force_flags() & 0xfcffff);
}

void POPF_Fw(qxInstruction_c *) {
  // The pop moves RSP before the checks below can fault, so the old value is recorded first.
  arm_rsp();
  u16 v = pop_16();
  u32 value = v, mask;
  if (qx_cpu.v8086_mode()) {
    if (iopl() == 3) {
      mask = 0x4fd5;
    } else if (vme()) {
      if ((v & kTF) || ((v & kIF) && (qx_cpu.EFLAGS & QX_EFLAGS_VIP))) {
        qx_cpu.error("POPFW: #GP(0) in VME mode");
        gp0();
      }
      // Includes VIF (0x80000) but neither IF nor IOPL. The popped word has no bit 19, so a clear
      // IF clears VIF.
      mask = 0x84dd5;
      value |= (v & kIF) ? QX_EFLAGS_VIF : 0;
    } else {
      qx_cpu.ldebug("POPFW: #GP(0) in v8086 (no VME) mode");
      gp0();
    }
  } else {
    mask = popf_mask(false);
  }
  qx_cpu.writeEFlags(value, mask);
  disarm_rsp();
}

void POPF_Fd(qxInstruction_c *) {
  arm_rsp();
  u32 v = pop_32();
  u32 mask;
  if (qx_cpu.v8086_mode()) {
    if (iopl() != 3) {
      qx_cpu.error("POPFD: #GP(0) in v8086 mode");
      gp0();
    }
    mask = 0x254fd5;
  } else {
    mask = popf_mask(true);
  }
  qx_cpu.writeEFlags(v, mask);
  disarm_rsp();
}

void POPF_Fq(qxInstruction_c *) {
  // No RSP record is armed: pop_64() moves RSP only after its read, and no privilege check
  // follows.
  u32 v = (u32)pop_64();
  qx_cpu.writeEFlags(v, popf_mask(true));
}
