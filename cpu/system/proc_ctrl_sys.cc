// System instructions outside the register families: HLT, cache control, the time-stamp and
// performance counters, MONITOR/MWAIT (not configured), the fast system calls SYSENTER/SYSEXIT
// and SYSCALL/SYSRET, SWAPGS, the FS/GS base instructions, the no-operations, the undefined
// opcodes and the VMX instructions, which are not supported and raise #UD.

#include "cpu/system/system_instr.h"

using namespace qxsys;

namespace {

inline qx_cpu_c &cpu() {
  return qx_cpu;
}

// Virtual-8086 code runs at CPL 3, so it is refused along with user code in protected and long
// mode.
bool privileged_outside_real() {
  return cpu().cpu_mode != QX_MODE_IA32_REAL && cpu().CPL() != 0;
}

// Loads a flat 4 GB segment straight into a cache, without reading a descriptor table.
void load_flat(qx_segment_reg_t *seg, u16 selector, unsigned dpl, unsigned type, unsigned d_b,
               unsigned l) {
  // Type 11 is readable code and type 3 writable data, both already marked accessed. Loading CS
  // this way changes the RPL and the L and D/B bits but not cpu_mode, user_pl or the fetch mask,
  // so callers have to bring those up to date afterwards, as handleCpuModeChange does.
  parse_selector(selector, &seg->selector);
  seg->cache.valid = SegValidCache | SegAccessROK | SegAccessWOK;
  seg->cache.p = 1;
  seg->cache.dpl = (u8)dpl;
  seg->cache.segment = 1;
  seg->cache.type = (u8)type;
  seg->cache.u.segment.base = 0;
  seg->cache.u.segment.limit_scaled = 0xffffffff;
  seg->cache.u.segment.g = 1;
  seg->cache.u.segment.d_b = (u8)d_b;
  seg->cache.u.segment.l = (u8)l;
  seg->cache.u.segment.avl = 0;
}

void reset_fetch_window() {
  // A zero window size makes the next fetch start afresh from RIP, and QX_STOP_TRACE ends the
  // trace being run. Both are needed when CS or RIP changes, since what was fetched belongs to the
  // old address or mode.
  cpu().fetch_window_size = 0;
  cpu().async_event |= QX_STOP_TRACE;
}

// The alignment-check rule (handleAlignmentCheck logs the switch itself).
void alignment_check_rule() {
  cpu().handleAlignmentCheck();
}

// RDTSC and RDTSCP: CR4.TSD restricts both to CPL 0; the counter goes to EDX:EAX.
void read_tsc_into_regs() {
  qx_cpu_c &c = cpu();
  if ((c.cr4 & 0x4) && c.CPL() != 0) {
    c.error("RDTSC: not allowed to use instruction !");
    c.exception(QX_GP_EXCEPTION, 0);
  }
  u64 tsc = c.get_TSC();
  // Assigning 32-bit values clears the upper halves of RAX and RDX. A counter of 0x123456789 gives
  // EAX 0x23456789 and EDX 1.
  c.reg_file[0] = (u32)tsc;
  c.reg_file[2] = (u32)(tsc >> 32);
}

}  // namespace

void UD2A(qxInstruction_c *) {
  QX_CPU_LDEBUG(cpu(), "UndefinedOpcode: generate #UD exception");
  cpu().exception(QX_UD_EXCEPTION, 0);
}

void UD2B(qxInstruction_c *i) {
  UD2A(i);
}

void NOP(qxInstruction_c *) {}
void PAUSE(qxInstruction_c *) {}
// The operand is never resolved, so a bad address raises nothing here, unlike in CLFLUSH.
void PREFETCH(qxInstruction_c *) {}
void PREFETCHW(qxInstruction_c *) {}
// One processor that finishes every access before the next instruction is already as ordered as
// the fences ask, so they have nothing left to do.
void LFENCE(qxInstruction_c *) {}
void SFENCE(qxInstruction_c *) {}
void MFENCE(qxInstruction_c *) {}

void HLT(qxInstruction_c *) {
  qx_cpu_c &c = cpu();
  if (privileged_outside_real()) {
    c.ldebug("HLT: %s priveledge check failed, CPL=%d, generate #GP(0)",
             c.cpu_mode == QX_MODE_IA32_V8086 ? "v8086 mode" : "protected mode", c.CPL());
    c.exception(QX_GP_EXCEPTION, 0);
  }
  // Only a warning: with IF clear, maskable interrupts cannot end the halt, but an NMI or a reset
  // still can.
  if (!(c.EFLAGS & QX_EFLAGS_IF)) c.info("WARNING: HLT instruction with IF=0!");
  c.activity_state = QX_ACTIVITY_STATE_HLT;
  c.async_event = 1;
}

// INVD and WBINVD: privileged outside real mode. There is no data cache to write back, so both
// empty the decoded-instruction caches only.
static void invalidate_caches(const char *refused, const char *done) {
  qx_cpu_c &c = cpu();
  if (privileged_outside_real()) {
    c.error("%s", refused);
    c.exception(QX_GP_EXCEPTION, 0);
  }
  reset_fetch_window();
  c.ldebug("%s", done);
  c.flushICaches();
}

void INVD(qxInstruction_c *) {
  invalidate_caches("INVD: priveledge check failed, generate #GP(0)",
                    "INVD: Flush internal caches !");
}

void WBINVD(qxInstruction_c *) {
  invalidate_caches("INVD/WBINVD: priveledge check failed, generate #GP(0)",
                    "WBINVD: Flush internal caches !");
}

void CLFLUSH(qxInstruction_c *i) {
  // There is no data cache line to flush. What remains is the checking, done as for a one-byte
  // read at the operand's address.
  qx_cpu_c &c = cpu();
  qx_segment_reg_t *seg = &c.sregs[i->seg_index];
  u64 ea = i->resolve();
  u64 laddr;
  // In 64-bit mode only FS and GS contribute a base, and the address must be canonical instead of
  // within a limit.
  if (c.long64_mode()) {
    laddr = ea;
    if (i->seg_index == QX_SEG_REG_FS || i->seg_index == QX_SEG_REG_GS)
      laddr += seg->cache.u.segment.base;
    if (!canonical(laddr)) {
      c.error("CLFLUSH: non-canonical access !");
      c.exception(c.int_number(i->seg_index), 0);
    }
  } else {
    u32 off = (u32)ea;
    // With SegAccessROK set a limit compare is enough; otherwise the full check decides. The
    // vector raised depends on the segment used.
    if (seg->cache.valid & SegAccessROK) {
      if (off > seg->cache.u.segment.limit_scaled) {
        c.error("CLFLUSH: segment limit violation");
        c.exception(c.int_number(i->seg_index), 0);
      }
    } else if (!c.execute_virtual_checks(seg, off, 1)) {
      c.exception(c.int_number(i->seg_index), 0);
    }
    // The sum wraps at 4 GB: base 0xfffff000 plus offset 0x2000 gives 0x1000.
    laddr = (u32)(seg->cache.u.segment.base + off);
  }
  // Called for its paging checks alone; the resulting address is not needed.
  c.translate_linear(laddr, c.CPL(), ACCESS_READ);
}

void RDPMC(qxInstruction_c *) {
  qx_cpu_c &c = cpu();
  if (!(c.cr4 & 0x100) && c.CPL() != 0 && c.cpu_mode != QX_MODE_IA32_REAL)
    c.exception(QX_GP_EXCEPTION, 0);
  u32 ecx = (u32)c.reg_file[1];
  // With SSE2, bit 31 of ECX is not part of the index, so 0x80000011 selects counter 17 and
  // passes, while 18 faults. Without SSE2 only 0 and 1 pass.
  bool bad = (c.isa_extensions_bitmask & QX_ISA_SSE2) ? (ecx & 0x7fffffff) > 17 : ecx > 1;
  if (bad) c.exception(QX_GP_EXCEPTION, 0);
  c.reg_file[0] = 0;
  c.reg_file[2] = 0;
  c.error("RDPMC: Performance Counters Support not reasonably implemented yet");
}

void RDTSC(qxInstruction_c *) {
  read_tsc_into_regs();
}

void RDTSCP(qxInstruction_c *) {
  read_tsc_into_regs();
  cpu().reg_file[1] = cpu().tsc_aux;
}

void MONITOR(qxInstruction_c *) {
  cpu().info("MONITOR: use --enable-monitor-mwait to enable MONITOR/MWAIT support");
  cpu().exception(QX_UD_EXCEPTION, 0);
}

void MWAIT(qxInstruction_c *) {
  cpu().info("MWAIT: use --enable-monitor-mwait to enable MONITOR/MWAIT support");
  cpu().exception(QX_UD_EXCEPTION, 0);
}

void SYSENTER(qxInstruction_c *) {
  qx_cpu_c &c = cpu();
  if (c.real_mode()) {
    c.error("SYSENTER not recognized in real mode !");
    c.exception(QX_GP_EXCEPTION, 0);
  }
  // A null selector means the entry point has not been set up. This and the canonical checks come
  // before the first state change, so a refused call leaves the caller's state intact.
  if ((c.sysenter_cs_msr & 0xfffc) == 0) {
    c.error("SYSENTER with zero sysenter_cs_msr !");
    c.exception(QX_GP_EXCEPTION, 0);
  }
  bool lm = c.long_mode();
  if (lm) {
    if (!canonical(c.sysenter_eip_msr)) {
      c.error("SYSENTER with non-canonical SYSENTER_EIP_MSR !");
      c.exception(QX_GP_EXCEPTION, 0);
    }
    if (!canonical(c.sysenter_esp_msr)) {
      c.error("SYSENTER with non-canonical SYSENTER_ESP_MSR !");
      c.exception(QX_GP_EXCEPTION, 0);
    }
  }
  reset_fetch_window();
  // The call can come from virtual-8086 mode. VM is cleared and the mode worked out again before
  // CS is loaded, so the rest runs as protected mode.
  if (!lm) {
    c.EFLAGS &= ~QX_EFLAGS_VM;
    c.handleCpuModeChange();
  }
  c.EFLAGS &= ~(QX_EFLAGS_IF | QX_EFLAGS_RF);
  // All selectors of the pair SYSENTER/SYSEXIT follow from one MSR. With 0x10, CS becomes 0x10 and
  // SS 0x18, both with RPL 0; SYSEXIT uses 0x23 and 0x2b for 32-bit code, or 0x33 and 0x3b for
  // 64-bit code.
  load_flat(&c.sregs[QX_SEG_REG_CS], c.sysenter_cs_msr & 0xfffc, 0, 11, lm ? 0 : 1, lm ? 1 : 0);
  c.handleCpuModeChange();
  c.set_alignment_check_mask(0);
  load_flat(&c.sregs[QX_SEG_REG_SS], (c.sysenter_cs_msr + 8) & 0xfffc, 0, 3, 1, 0);
  // Neither the old RIP nor the old RSP is saved, so the caller has to hand them over itself if it
  // wants to be returned to.
  if (lm) {
    c.RSP() = c.sysenter_esp_msr;
    c.RIP() = c.sysenter_eip_msr;
  } else {
    c.RSP() = (c.RSP() & ~0xffffffffull) | (u32)c.sysenter_esp_msr;
    c.RIP() = (c.RIP() & ~0xffffffffull) | (u32)c.sysenter_eip_msr;
  }
}

void SYSEXIT(qxInstruction_c *i) {
  qx_cpu_c &c = cpu();
  if (c.real_mode() || c.CPL() != 0) {
    c.error("SYSEXIT from real mode or with CPL<>0 !");
    c.exception(QX_GP_EXCEPTION, 0);
  }
  if ((c.sysenter_cs_msr & 0xfffc) == 0) {
    c.error("SYSEXIT with zero sysenter_cs_msr !");
    c.exception(QX_GP_EXCEPTION, 0);
  }
  reset_fetch_window();
  // SS lies 8 above the chosen CS: offset 24 goes with CS at 16, and 40 with CS at 32.
  u32 ss_off = 24;
  if (i->os64()) {
    if (!canonical(c.reg_file[2])) {
      c.error("SYSEXIT with non-canonical RDX (RIP) pointer !");
      c.exception(QX_GP_EXCEPTION, 0);
    }
    if (!canonical(c.reg_file[1])) {
      c.error("SYSEXIT with non-canonical RCX (RSP) pointer !");
      c.exception(QX_GP_EXCEPTION, 0);
    }
    load_flat(&c.sregs[QX_SEG_REG_CS], (c.sysenter_cs_msr + 32) | 3, 3, 11, 0, 1);
    c.RSP() = c.reg_file[1];
    c.RIP() = c.reg_file[2];
    ss_off = 40;
  } else {
    load_flat(&c.sregs[QX_SEG_REG_CS], (c.sysenter_cs_msr + 16) | 3, 3, 11, 1, 0);
    // The upper halves are kept here; if the return lands in compatibility mode,
    // handleCpuModeChange clears them.
    c.RSP() = (c.RSP() & ~0xffffffffull) | (u32)c.reg_file[1];
    c.RIP() = (c.RIP() & ~0xffffffffull) | (u32)c.reg_file[2];
  }
  c.handleCpuModeChange();
  // Has to follow the CS load, because the rule depends on the CPL, which is now 3.
  alignment_check_rule();
  load_flat(&c.sregs[QX_SEG_REG_SS], (c.sysenter_cs_msr + ss_off) | 3, 3, 3, 1, 0);
}

void SYSCALL(qxInstruction_c *) {
  qx_cpu_c &c = cpu();
  c.ldebug("Execute SYSCALL instruction");
  if (!(c.EFER & 1)) c.exception(QX_UD_EXCEPTION, 0);
  reset_fetch_window();
  // STAR bits 47..32 give the kernel CS, with SS 8 above it. Bits 63..48 serve SYSRET: a value of
  // 0x23 yields CS 0x23 for 32-bit code or 0x33 for 64-bit code, and SS 0x2b.
  u16 cs = (u16)(c.star >> 32);
  if (c.long_mode()) {
    c.reg_file[1] = c.RIP();
    c.reg_file[11] = c.force_flags() & ~QX_EFLAGS_RF;
    // Chosen before CS is replaced: the new CS is 64-bit, so long64_mode() afterwards could no
    // longer tell a compatibility-mode caller apart.
    u64 target = c.long64_mode() ? c.lstar : c.cstar;
    load_flat(&c.sregs[QX_SEG_REG_CS], cs & 0xfffc, 0, 11, 0, 1);
    c.handleCpuModeChange();
    c.set_alignment_check_mask(0);
    load_flat(&c.sregs[QX_SEG_REG_SS], (cs + 8) & 0xfffc, 0, 3, 1, 0);
    // A bit set in fmask is cleared in the flags: 0x200 enters the kernel with IF off. R11 already
    // holds the caller's flags for SYSRET.
    c.writeEFlags(c.force_flags() & ~c.fmask, 0x3f7fd5);
    c.RIP() = target;
    c.EFLAGS &= ~QX_EFLAGS_RF;
    return;
  }
  // Outside long mode ECX takes the return address, the flags are not saved, and the entry point
  // is the low half of STAR.
  c.reg_file[1] = (c.reg_file[1] & ~0xffffffffull) | (u32)c.RIP();
  load_flat(&c.sregs[QX_SEG_REG_CS], cs & 0xfffc, 0, 11, 1, 0);
  c.set_alignment_check_mask(0);
  c.updateFetchModeMask();
  c.user_pl = 0;
  load_flat(&c.sregs[QX_SEG_REG_SS], (cs + 8) & 0xfffc, 0, 3, 1, 0);
  c.EFLAGS &= ~QX_EFLAGS_VM;
  c.handleCpuModeChange();
  c.RIP() = (u32)c.star;
  c.EFLAGS &= ~(QX_EFLAGS_IF | QX_EFLAGS_RF);
}

void SYSRET(qxInstruction_c *i) {
  qx_cpu_c &c = cpu();
  c.ldebug("Execute SYSRET instruction");
  if (!(c.EFER & 1)) c.exception(QX_UD_EXCEPTION, 0);
  if (c.cpu_mode <= QX_MODE_IA32_V8086 || c.CPL() != 0) {
    c.error("SYSRET: priveledge check failed, generate #GP(0)");
    c.exception(QX_GP_EXCEPTION, 0);
  }
  reset_fetch_window();
  u16 cs = (u16)(c.star >> 48);
  u64 target;
  qx_segment_reg_t *ss = &c.sregs[QX_SEG_REG_SS];
  if (c.long64_mode()) {
    if (i->os64()) {
      if (!canonical(c.reg_file[1])) {
        c.error("SYSRET: canonical failure for RCX (RIP)");
        c.exception(QX_GP_EXCEPTION, 0);
      }
      load_flat(&c.sregs[QX_SEG_REG_CS], (cs + 16) | 3, 3, 11, 0, 1);
      target = c.reg_file[1];
    } else {
      load_flat(&c.sregs[QX_SEG_REG_CS], cs | 3, 3, 11, 1, 0);
      target = (u32)c.reg_file[1];
    }
    c.handleCpuModeChange();
    alignment_check_rule();
    // Unlike load_flat, this leaves the base, limit and D/B bit of SS as they are. RSP is not
    // touched either, so the kernel must have put back the user's stack pointer beforehand.
    parse_selector((cs + 8) | 3, &ss->selector);
    ss->cache.valid = SegValidCache | SegAccessROK | SegAccessWOK;
    ss->cache.p = 1;
    ss->cache.dpl = 3;
    ss->cache.segment = 1;
    ss->cache.type = 3;
    c.writeEFlags((u32)c.reg_file[11], 0x3f7fd5);
  } else {
    load_flat(&c.sregs[QX_SEG_REG_CS], cs | 3, 3, 11, 1, 0);
    c.updateFetchModeMask();
    c.user_pl = 1;
    alignment_check_rule();
    parse_selector((cs + 8) | 3, &ss->selector);
    ss->cache.valid = SegValidCache | SegAccessROK | SegAccessWOK;
    ss->cache.p = 1;
    ss->cache.dpl = 3;
    ss->cache.segment = 1;
    ss->cache.type = 3;
    // SYSCALL cleared IF on this path without saving it, so it is set again, and async_event lets
    // a waiting interrupt be seen.
    c.EFLAGS |= QX_EFLAGS_IF;
    c.async_event = 1;
    target = (u32)c.reg_file[1];
  }
  c.handleCpuModeChange();
  c.RIP() = target;
}

void SWAPGS(qxInstruction_c *) {
  qx_cpu_c &c = cpu();
  if (c.CPL() != 0) c.exception(QX_GP_EXCEPTION, 0);
  // Only the base moves; the GS selector and limit stay. A second swap undoes the first, so entry
  // and exit code must keep them paired.
  u64 t = c.sregs[QX_SEG_REG_GS].cache.u.segment.base;
  c.sregs[QX_SEG_REG_GS].cache.u.segment.base = c.kernelgsbase;
  c.kernelgsbase = t;
}

namespace {

void rd_base(qxInstruction_c *i, unsigned seg) {
  // CR4 bit 16 (FSGSBASE) enables the base instructions. There is no CPL check, so user code may
  // run them too.
  if (!(cpu().cr4 & 0x10000)) cpu().exception(QX_UD_EXCEPTION, 0);
  u64 base = cpu().sregs[seg].cache.u.segment.base;
  cpu().reg_file[i->rm_field] = i->os64() ? base : (u32)base;
}

void wr_base(qxInstruction_c *i, unsigned seg, const char *msg) {
  if (!(cpu().cr4 & 0x10000)) cpu().exception(QX_UD_EXCEPTION, 0);
  u64 v = cpu().reg_file[i->rm_field];
  // Only the 64-bit form can bring a non-canonical value; the 32-bit form zero-extends, which
  // leaves the upper bits clear.
  if (i->os64()) {
    if (!canonical(v)) {
      cpu().error("%s", msg);
      cpu().exception(QX_GP_EXCEPTION, 0);
    }
    cpu().sregs[seg].cache.u.segment.base = v;
    return;
  }
  cpu().sregs[seg].cache.u.segment.base = (u32)v;
}

// exception() does not come back to its caller, which makes noreturn true here and lets the
// handlers go without a return after raising a fault.
[[noreturn]] void vmx_unsupported(const char *msg) {
  cpu().info("%s", msg);
  cpu().exception(QX_UD_EXCEPTION, 0);
}

}  // namespace

void RDFSBASE(qxInstruction_c *i) {
  rd_base(i, QX_SEG_REG_FS);
}
void RDGSBASE(qxInstruction_c *i) {
  rd_base(i, QX_SEG_REG_GS);
}
void WRFSBASE(qxInstruction_c *i) {
  wr_base(i, QX_SEG_REG_FS, "WRFSBASE: canonical failure !");
}
void WRGSBASE(qxInstruction_c *i) {
  wr_base(i, QX_SEG_REG_GS, "WRGSBASE: canonical failure !");
}

#define QX_VMX_OPTION "required VMX support, use --enable-vmx option"
// The VMX handlers look at neither their operands nor the CPL: each logs the option it needs and
// raises #UD.
void VMXON_Mq(qxInstruction_c *) {
  vmx_unsupported("VMXON: " QX_VMX_OPTION);
}
void VMXOFF(qxInstruction_c *) {
  vmx_unsupported("VMXOFF: " QX_VMX_OPTION);
}
void VMCALL(qxInstruction_c *) {
  vmx_unsupported("VMCALL: " QX_VMX_OPTION);
}
void VMLAUNCH(qxInstruction_c *) {
  vmx_unsupported("VMLAUNCH/VMRESUME: " QX_VMX_OPTION);
}
void VMRESUME(qxInstruction_c *) {
  vmx_unsupported("VMLAUNCH/VMRESUME: " QX_VMX_OPTION);
}
void VMPTRLD_Mq(qxInstruction_c *) {
  vmx_unsupported("VMPTRLD: " QX_VMX_OPTION);
}
void VMPTRST_Mq(qxInstruction_c *) {
  vmx_unsupported("VMPTRST: " QX_VMX_OPTION);
}
void VMREAD_EdGdM(qxInstruction_c *) {
  vmx_unsupported("VMREAD: " QX_VMX_OPTION);
}
void VMREAD_EdGdR(qxInstruction_c *) {
  vmx_unsupported("VMREAD: " QX_VMX_OPTION);
}
void VMREAD_EqGqM(qxInstruction_c *) {
  vmx_unsupported("VMREAD: " QX_VMX_OPTION);
}
void VMREAD_EqGqR(qxInstruction_c *) {
  vmx_unsupported("VMREAD: " QX_VMX_OPTION);
}
void VMWRITE_GdEdM(qxInstruction_c *) {
  vmx_unsupported("VMWRITE: " QX_VMX_OPTION);
}
void VMWRITE_GdEdR(qxInstruction_c *) {
  vmx_unsupported("VMWRITE: " QX_VMX_OPTION);
}
void VMWRITE_GqEqM(qxInstruction_c *) {
  vmx_unsupported("VMWRITE: " QX_VMX_OPTION);
}
void VMWRITE_GqEqR(qxInstruction_c *) {
  vmx_unsupported("VMWRITE: " QX_VMX_OPTION);
}
void VMCLEAR_Mq(qxInstruction_c *) {
  vmx_unsupported("VMCLEAR: " QX_VMX_OPTION);
}
void INVEPT(qxInstruction_c *) {
  vmx_unsupported("INVEPT: required VMXx2 support, use --enable-vmx=2 option");
}
void INVVPID(qxInstruction_c *) {
  vmx_unsupported("INVVPID: required VMXx2 support, use --enable-vmx=2 option");
}
