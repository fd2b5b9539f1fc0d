// Moves to and from the control, debug and test registers, LMSW, SMSW and CLTS. The values are
// validated by SetCR0, SetCR3 and SetCR4; DR0..DR3 and the enable fields of DR7 are only stored
// (breakpoints are not matched), and only DR7.GD has an effect. CR8 is the task priority of the
// local APIC (bits 7..4 of its TPR).

#include "cpu/system/system_instr.h"

#include "cpu/apic/lapic.h"

namespace {

inline qx_cpu_c &cpu() {
  return qx_cpu;
}

// Check P: outside real mode with CPL not 0.
void check_P(const char *name, const char *msg = nullptr) {
  // Real mode passes whatever CPL says. The optional msg replaces the whole log line, letting
  // several handlers share one text; the fault itself is the same.
  if (cpu().cpu_mode != QX_MODE_IA32_REAL && cpu().CPL() != 0) {
    if (msg)
      cpu().error("%s", msg);
    else
      cpu().error("%s: CPL!=0 not in real mode", name);
    cpu().exception(QX_GP_EXCEPTION, 0);
  }
}

// Check Q: CPL not 0.
void check_Q(const char *name) {
  if (cpu().CPL() != 0) {
    cpu().error("%s: #GP(0) if CPL is not 0", name);
    cpu().exception(QX_GP_EXCEPTION, 0);
  }
}

// Check U(n): the ModRM reg field (with REX.R) must name CRn.
void check_U(qxInstruction_c *i, unsigned n, const char *name) {
  if (i->reg_field != n) {
    cpu().error("%s: #UD - register index out of range", name);
    cpu().exception(QX_UD_EXCEPTION, 0);
  }
}

void reset_fetch_window() {
  cpu().fetch_window_size = 0;
  cpu().async_event |= QX_STOP_TRACE;
}

// Bit 13 of DR7 (GD) guards the debug registers. Bit 13 is also set in debug_trap before the #DB,
// matching DR6.BD, the bit that reports a debug register access.
void gd_trap(const char *name) {
  cpu().error("%s: DR7 GD bit is set", name);
  cpu().debug_trap |= 0x2000;
  cpu().exception(QX_DB_EXCEPTION, 0);
}

// Bit 3 of CR4 (DE) decides what DR4 and DR5 mean: with it set they raise #UD here, with it clear
// write_dr and read_dr treat them as DR6 and DR7.
void dr4_dr5_check(qxInstruction_c *i, const char *name) {
  if ((cpu().cr4 & 0x8) && (i->reg_field == 4 || i->reg_field == 5)) {
    cpu().error("%s: access to DR4/DR5 causes #UD", name);
    cpu().exception(QX_UD_EXCEPTION, 0);
  }
}

// The order fixes which fault is seen: with GD set, a caller at CPL 3 gets #DB and not #GP. The
// 64-bit variant below tests the register index before GD, so there an index above 7 gives #UD
// even when GD is set.
void check_D(qxInstruction_c *i, const char *name) {
  dr4_dr5_check(i, name);
  if (cpu().dr7 & 0x2000) gd_trap(name);
  if (cpu().cpu_mode != QX_MODE_IA32_REAL && cpu().CPL() != 0) {
    cpu().error("%s: CPL!=0 not in real mode", name);
    cpu().exception(QX_GP_EXCEPTION, 0);
  }
  if (!i->is_reg_form()) cpu().panic("%s(): rm field not a register!", name);
  if (i->reg_field > 7) {
    cpu().error("%s: #UD - register index out of range", name);
    cpu().exception(QX_UD_EXCEPTION, 0);
  }
}

void check_D64(qxInstruction_c *i, const char *name) {
  dr4_dr5_check(i, name);
  if (i->reg_field > 7) {
    cpu().error("%s: #UD - register index out of range", name);
    cpu().exception(QX_UD_EXCEPTION, 0);
  }
  if (cpu().dr7 & 0x2000) gd_trap(name);
  if (cpu().CPL() != 0) {
    cpu().error("%s: #GP(0) if CPL is not 0", name);
    cpu().exception(QX_GP_EXCEPTION, 0);
  }
  if (!i->is_reg_form()) cpu().panic("%s(): rm field not a register!", name);
}

void write_dr(qxInstruction_c *i, u64 value, bool wide) {
  qx_cpu_c &c = cpu();
  reset_fetch_window();
  unsigned n = i->reg_field;
  // With DE clear, 4 becomes 6 and 5 becomes 7.
  if (!(c.cr4 & 0x8) && (n == 4 || n == 5)) n += 2;
  switch (n) {
    case 0:
    case 1:
    case 2:
    case 3:
      c.TLB_invlpg(value);
      c.dr[n] = value;
      return;
    case 6:
      if (wide && (value >> 32)) {
        c.error("MOV_DqRq: attempt to set upper part of DR6");
        c.exception(QX_GP_EXCEPTION, 0);
      }
      // Only bits 0 to 3 and 13 to 15 are taken from the value; bit 12 ends up clear and the rest
      // keep their contents. With DR6 = 0xffff0ff0, writing 0x400f gives 0xffff4fff.
      c.dr6 = (c.dr6 & 0xffff0ff0) | ((u32)value & 0xe00f);
      return;
    case 7: {
      if (wide && (value >> 32)) {
        c.error("MOV_DqRq: attempt to set upper part of DR7");
        c.exception(QX_GP_EXCEPTION, 0);
      }
      u32 v = (u32)value;
      // Each breakpoint has a 2-bit R/W and a 2-bit LEN field, starting at bit 16 + 4 * b. An
      // execution breakpoint with a nonzero length is only logged, once, and the write goes on:
      // 0x00040000 has R/W 0 and LEN 1 for breakpoint 0 and is stored as 0x00040400.
      for (unsigned b = 0; b < 4; b++) {
        unsigned rw = (v >> (16 + 4 * b)) & 3, len = (v >> (18 + 4 * b)) & 3;
        if (rw == 0 && len != 0) {
          if (wide)
            c.error("MOV_DqRq: write of %08x:%08x, R/W=00b LEN!=00b", 0u, v);
          else
            c.error("MOV_DdRd: write of %08x, R/W=00b LEN!=00b", v);
          break;
        }
      }
      // Bits 12, 14 and 15 are forced to 0 and bit 10 to 1, so writing 0 stores 0x400. Bit 13 is
      // kept, which makes the next debug register move trap in check_D or check_D64.
      c.dr7 = (v & 0xffff2bff) | 0x400;
      return;
    }
    default: c.exception(QX_UD_EXCEPTION, 0);
  }
}

u64 read_dr(qxInstruction_c *i) {
  qx_cpu_c &c = cpu();
  unsigned n = i->reg_field;
  if (!(c.cr4 & 0x8) && (n == 4 || n == 5)) n += 2;
  switch (n) {
    case 0:
    case 1:
    case 2:
    case 3: return c.dr[n];
    case 6: return c.dr6;
    case 7: return c.dr7;
    default: c.exception(QX_UD_EXCEPTION, 0);
  }
}

}  // namespace

void MOV_CR0Rd(qxInstruction_c *i) {
  check_P("MOV_CR0Rd");
  reset_fetch_window();
  if (!cpu().SetCR0((u32)cpu().reg_file[i->rm_field])) cpu().exception(QX_GP_EXCEPTION, 0);
}

void MOV_CR2Rd(qxInstruction_c *i) {
  check_P("MOV_CR2Rd");
  cpu().cr2 = (u32)cpu().reg_file[i->rm_field];
}

void MOV_CR3Rd(qxInstruction_c *i) {
  qx_cpu_c &c = cpu();
  check_P("MOV_CR3Rd");
  reset_fetch_window();
  u32 value = (u32)c.reg_file[i->rm_field];
  // With paging and PAE on outside long mode, CR3 points to a table of four page directory
  // pointers. That table is checked before CR3 is stored, so a failed check leaves the old value
  // in use.
  if ((c.cr0 & 0x80000000) && (c.cr4 & 0x20) && !c.long_mode() && !c.CheckPDPTR(value)) {
    c.error("SetCR3(): PDPTR check failed !");
    c.exception(QX_GP_EXCEPTION, 0);
  }
  c.cr3 = value;
  c.TLB_cr3_loaded(false);
}

void MOV_CR4Rd(qxInstruction_c *i) {
  check_P("MOV_CR4Rd");
  reset_fetch_window();
  if (!cpu().SetCR4((u32)cpu().reg_file[i->rm_field])) cpu().exception(QX_GP_EXCEPTION, 0);
}

void MOV_RdCR0(qxInstruction_c *i) {
  check_P("MOV_RdCR0");
  cpu().reg_file[i->rm_field] = cpu().cr0;
}

void MOV_RdCR2(qxInstruction_c *i) {
  check_P("MOV_RdCR2", "MOV_RdCd: CPL!=0 not in real mode");
  cpu().reg_file[i->rm_field] = (u32)cpu().cr2;
}

void MOV_RdCR3(qxInstruction_c *i) {
  check_P("MOV_RdCR3", "MOV_RdCd: CPL!=0 not in real mode");
  cpu().reg_file[i->rm_field] = (u32)cpu().cr3;
}

void MOV_RdCR4(qxInstruction_c *i) {
  check_P("MOV_RdCR4", "MOV_RdCd: CPL!=0 not in real mode");
  cpu().reg_file[i->rm_field] = cpu().cr4;
}

void MOV_CR0Rq(qxInstruction_c *i) {
  qx_cpu_c &c = cpu();
  check_Q("MOV_CR0Rq");
  reset_fetch_window();
  u64 value = c.reg_file[i->rm_field];
  // One handler serves CR0 and CR8: a reg field of 0 selects CR0 and any other value is treated as
  // CR8. A CR8 value of 9 sets the TPR to 0x90, so the low four TPR bits become 0.
  if (i->reg_field == 0) {
    if (!c.SetCR0(value)) c.exception(QX_GP_EXCEPTION, 0);
    return;
  }
  if (value > 15) {
    c.error("MOV_CqRq: Attempt to set reserved bits of CR8");
    c.exception(QX_GP_EXCEPTION, 0);
  }
  c.lapic->set_tpr((u8)(value << 4));
}

void MOV_CR2Rq(qxInstruction_c *i) {
  check_U(i, 2, "MOV_CR2Rq");
  check_Q("MOV_CR2Rq");
  cpu().cr2 = cpu().reg_file[i->rm_field];
}

void MOV_CR3Rq(qxInstruction_c *i) {
  qx_cpu_c &c = cpu();
  check_U(i, 3, "MOV_CR3Rq");
  check_Q("MOV_CR3Rq");
  reset_fetch_window();
  u64 value = c.reg_file[i->rm_field];
  // With CR4.PCIDE, bit 63 asks to keep the entries of the PCID in bits 0..11; it is not stored.
  const bool keep = (c.cr4 & (1u << 17)) && (value >> 63);
  // Bit 63 must be removed before the range test, which allows 40 address bits in long mode.
  // Without CR4.PCIDE the bit stays in the value and leads to #GP there.
  if (c.cr4 & (1u << 17)) value &= ~(1ull << 63);
  if (c.long_mode() && value > 0xffffffffffull) {
    c.error("SetCR3(): Attempt to write to reserved bits of CR3 !");
    c.exception(QX_GP_EXCEPTION, 0);
  }
  c.cr3 = value;
  c.TLB_cr3_loaded(keep);
}

void MOV_CR4Rq(qxInstruction_c *i) {
  qx_cpu_c &c = cpu();
  check_U(i, 4, "MOV_CR4Rq");
  check_Q("MOV_CR4Rq");
  reset_fetch_window();
  u64 value = c.reg_file[i->rm_field];
  c.ldebug("MOV_CqRq: write to CR4 of %08x:%08x", (u32)(value >> 32), (u32)value);
  if (!c.SetCR4(value)) c.exception(QX_GP_EXCEPTION, 0);
}

void MOV_RqCR0(qxInstruction_c *i) {
  if (cpu().CPL() != 0) {
    cpu().error("MOV_RqCq: #GP(0) if CPL is not 0");
    cpu().exception(QX_GP_EXCEPTION, 0);
  }
  // The shift undoes the one in MOV_CR0Rq, so a TPR of 0x95 reads as CR8 = 9; the low four bits
  // are not visible.
  cpu().reg_file[i->rm_field] = i->reg_field == 0 ? cpu().cr0 : (u64)(cpu().lapic->get_tpr() >> 4);
}

void MOV_RqCR2(qxInstruction_c *i) {
  check_U(i, 2, "MOV_RqCR2");
  check_Q("MOV_RqCR2");
  cpu().reg_file[i->rm_field] = cpu().cr2;
}

void MOV_RqCR3(qxInstruction_c *i) {
  check_U(i, 3, "MOV_RqCR3");
  check_Q("MOV_RqCR3");
  cpu().reg_file[i->rm_field] = cpu().cr3;
}

void MOV_RqCR4(qxInstruction_c *i) {
  check_U(i, 4, "MOV_RqCR4");
  check_Q("MOV_RqCR4");
  cpu().reg_file[i->rm_field] = cpu().cr4;
}

// LMSW writes CR0 bits 3..0 and can set PE but never clear it. The privilege check comes before
// the operand is read.
template <class ReadSource>
static void lmsw(ReadSource read_source) {
  check_P("LMSW", "LMSW: CPL!=0 not in real mode");
  reset_fetch_window();
  u16 source = read_source();
  qx_cpu_c &c = cpu();
  // ORing in the current bit 0 is what keeps PE set. With CR0 = 0x80000011 and a source of 0x000a,
  // the low digit becomes 0xb and the result is 0x8000001b. Source bits above 3 are ignored.
  u32 cr0 = (c.cr0 & ~0xfu) | ((source | (c.cr0 & 1)) & 0xf);
  if (!c.SetCR0(cr0)) c.exception(QX_GP_EXCEPTION, 0);
}

void LMSW_EwR(qxInstruction_c *i) {
  lmsw([i] { return (u16)cpu().reg_file[i->rm_field]; });
}

void LMSW_EwM(qxInstruction_c *i) {
  // The address is resolved and the memory read inside the callback, so a caller without privilege
  // gets #GP before any page fault the operand could cause.
  lmsw([i] { return cpu().read_virtual_word(i->seg_index, i->resolve()); });
}

// SMSW has no privilege check, so CR0 can be read at any level. A 32-bit operand receives CR0 as a
// whole; a 16-bit one replaces only the low word of the register.
void SMSW_EwR(qxInstruction_c *i) {
  if (i->os32())
    cpu().reg_file[i->rm_field] = cpu().cr0;
  else
    cpu().set_reg16(i->rm_field, (u16)cpu().cr0);
}

void SMSW_EwM(qxInstruction_c *i) {
  // The memory form stores 16 bits whatever the operand size.
  cpu().write_virtual_word(i->seg_index, i->resolve(), (u16)cpu().cr0);
}

void CLTS(qxInstruction_c *) {
  check_P("CLTS", "CLTS: priveledge check failed, generate #GP(0)");
  // Bit 3 is TS, which makes SSE instructions fault while it is set. This write does not go
  // through SetCR0, so the SSE state derived from CR0 has to be refreshed by hand.
  cpu().cr0 &= ~0x8u;
  cpu().handleSseModeChange();
}

void MOV_DdRd(qxInstruction_c *i) {
  check_D(i, "MOV_DdRd");
  // The checks must come before write_dr, which tests neither privilege nor GD. Passing false for
  // wide skips the upper-half tests, which a value cut to 32 bits could not fail.
  write_dr(i, (u32)cpu().reg_file[i->rm_field], false);
}

void MOV_RdDd(qxInstruction_c *i) {
  check_D(i, "MOV_RdDd");
  cpu().reg_file[i->rm_field] = (u32)read_dr(i);
}

void MOV_DqRq(qxInstruction_c *i) {
  check_D64(i, "MOV_DqRq");
  write_dr(i, cpu().reg_file[i->rm_field], true);
}

void MOV_RqDq(qxInstruction_c *i) {
  check_D64(i, "MOV_RqDq");
  cpu().reg_file[i->rm_field] = read_dr(i);
}

// Test register moves raise #UD at every privilege level, and no operand is looked at.
void MOV_TdRd(qxInstruction_c *) {
  cpu().info("MOV_TdRd: causes #UD");
  cpu().exception(QX_UD_EXCEPTION, 0);
}

void MOV_RdTd(qxInstruction_c *) {
  cpu().info("MOV_RdTd: causes #UD");
  cpu().exception(QX_UD_EXCEPTION, 0);
}
