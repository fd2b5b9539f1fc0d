// IRET outside real and virtual-8086 mode: the return from a nested task through the back link,
// the return into virtual-8086 mode, returns to the same or an outer privilege level, and the
// long-mode IRET, which always pops SS:RSP with a 64-bit operand size.

#include "cpu/system/system_instr.h"

using namespace qxsys;

namespace {

// The flags an IRET may change, from the CPL and IOPL in force before the return.
u32 iret_change_mask(unsigned size, unsigned cpl) {
  // The masks leave out the reserved bits and VM (bit 17). At any CPL but 0, IOPL (bits 13..12)
  // drops out of both, and VIF and VIP (bits 20..19) out of the 32-bit one. The last test removes
  // IF when IOPL is below CPL: with CPL 3, IOPL 0 and a 4-byte frame, 0x254fd5 becomes 0x254dd5.
  qx_cpu_c &c = qx_cpu;
  u32 mask;
  if (size == 2)
    mask = cpl == 0 ? 0x7fd5 : 0x4fd5;
  else
    mask = cpl == 0 ? 0x3d7fd5 : 0x254fd5;
  unsigned iopl = (c.EFLAGS >> 12) & 3;
  if (iopl < cpl) mask &= ~QX_EFLAGS_IF;
  return mask;
}

// Fetches and checks the stack segment of a return to an outer level (IRET forms).
void check_iret_ss(const char *who, u16 ss_raw, u8 cs_rpl, qx_selector_t *ss_sel,
                   qx_descriptor_t *ss_desc) {
  // Must run before CS, the flags or the stack pointer change, so that a bad stack segment faults
  // with the old context whole. The caller deals with a null selector first. The checks rely on
  // exception() not returning; the error code is the selector with its RPL bits cleared.
  qx_cpu_c &c = qx_cpu;
  parse_selector(ss_raw, ss_sel);
  if (ss_sel->rpl != cs_rpl) {
    c.error("%s: SS.rpl != CS.rpl", who);
    c.exception(QX_GP_EXCEPTION, ss_raw & 0xfffc);
  }
  u32 s1, s2;
  c.fetch_raw_descriptor(ss_sel, &s1, &s2, QX_GP_EXCEPTION);
  parse_descriptor(s1, s2, ss_desc);
  if (!writable_data(*ss_desc)) {
    c.error("%s: SS AR byte not writable or code segment", who);
    c.exception(QX_GP_EXCEPTION, ss_raw & 0xfffc);
  }
  if (ss_desc->dpl != cs_rpl) {
    c.error("%s: SS.dpl != CS selector RPL", who);
    c.exception(QX_GP_EXCEPTION, ss_raw & 0xfffc);
  }
  if (!ss_desc->p) {
    c.error("%s: SS not present!", who);
    c.exception(QX_NP_EXCEPTION, ss_raw & 0xfffc);
  }
}

void nested_task_return(qxInstruction_c *i) {
  qx_cpu_c &c = qx_cpu;
  if (c.EFLAGS & QX_EFLAGS_VM) c.panic("iret_protected: VM sholdn't be set here !");
  c.ldebug("IRET: nested task return");
  if (!c.tr.cache.valid) c.panic("IRET: TR not valid");
  // The back link is the first word of the current TSS and names the task that was interrupted.
  u16 link = c.system_read_word(c.tr.cache.u.segment.base);
  qx_selector_t link_sel;
  parse_selector(link, &link_sel);
  if (link_sel.ti) {
    c.error("iret: link selector.ti=1");
    c.exception(QX_TS_EXCEPTION, link & 0xfffc);
  }
  u32 d1, d2;
  c.fetch_raw_descriptor(&link_sel, &d1, &d2, QX_TS_EXCEPTION);
  qx_descriptor_t tss;
  parse_descriptor(d1, d2, &tss);
  // The interrupted task is still marked busy, so only the busy TSS types are accepted: 11
  // (32-bit) and 3 (16-bit).
  if (!tss.valid || tss.segment || (tss.type != 11 && tss.type != 3)) {
    c.error("iret: TSS selector points to bad TSS");
    c.exception(QX_TS_EXCEPTION, link & 0xfffc);
  }
  if (!tss.p) {
    c.error("iret: task descriptor.p == 0");
    c.exception(QX_NP_EXCEPTION, link & 0xfffc);
  }
  c.task_switch(i, &link_sel, &tss, QX_TASK_FROM_IRET, d1, d2);
  // RIP and CS are already those of the resumed task, so this fault is raised in its context.
  if ((u32)c.RIP() > c.sregs[QX_SEG_REG_CS].cache.u.segment.limit_scaled) {
    c.error("iret: EIP > CS.limit");
    c.exception(QX_GP_EXCEPTION, 0);
  }
}

}  // namespace

void qx_cpu_c::iret_protected(qxInstruction_c *i) {
  if (long_mode()) {
    long_iret(i);
    return;
  }
  if (EFLAGS & QX_EFLAGS_NT) {
    nested_task_return(i);
    return;
  }
  unsigned size = i->os32() ? 4 : 2;
  // frame_item reads at an offset and leaves the stack pointer alone, so a later fault still finds
  // the frame in place. For a 4-byte frame the offsets are EIP 0, CS 4, EFLAGS 8, ESP 12 and SS
  // 16.
  u32 new_eip = (u32)frame_item(size, 0);
  u16 cs_raw = (u16)frame_item(size, size);
  u32 new_flags = (u32)frame_item(size, 2 * size);

  if (size == 4 && (new_flags & QX_EFLAGS_VM)) {
    if (CPL() == 0) {
      qx_stack_return_to_v86(new_eip, cs_raw, new_flags);
      return;
    }
    // The return goes on as an ordinary one, and VM stays clear because no mask from
    // iret_change_mask contains it.
    info("iret: VM set on stack, CPL!=0");
  }
  qx_selector_t cs_sel;
  qx_descriptor_t cs_desc;
  qx_load_return_cs(cs_raw, "iret", "return CS", "return selector RPL", &cs_sel, &cs_desc);

  unsigned old_cpl = CPL();
  if (cs_sel.rpl == old_cpl) {
    qx_branch_far32(&cs_sel, &cs_desc, new_eip, (u8)old_cpl);
    if (size == 4) {
      writeEFlags(new_flags, iret_change_mask(4, old_cpl));
    } else {
      // The same rule as in iret_change_mask, given as two conditions: IOPL may change at CPL 0,
      // and IF when CPL is not above IOPL.
      unsigned iopl = (EFLAGS >> 12) & 3;
      write_flags((u16)new_flags, old_cpl == 0, old_cpl <= iopl);
    }
    stack_add(3 * size);
    return;
  }

  u16 ss_raw = (u16)frame_item(size, 4 * size);
  if ((ss_raw & 0xfffc) == 0) {
    error("iret: SS selector null");
    exception(QX_GP_EXCEPTION, 0);
  }
  qx_selector_t ss_sel;
  qx_descriptor_t ss_desc;
  check_iret_ss("iret", ss_raw, cs_sel.rpl, &ss_sel, &ss_desc);
  u32 new_sp = (u32)frame_item(size, 3 * size);
  // Built from the level being left, not the one being entered: a CPL 0 handler returning to CPL 3
  // may still restore IOPL and IF.
  u32 mask = iret_change_mask(size, old_cpl);
  if (size == 2) mask &= 0xffff;
  qx_branch_far32(&cs_sel, &cs_desc, new_eip, cs_sel.rpl);
  writeEFlags(new_flags, mask);
  load_ss(&ss_sel, &ss_desc, cs_sel.rpl);
  // The new stack segment decides the width. With D/B clear only SP is replaced and the higher
  // bits keep their old value.
  if (ss_desc.u.segment.d_b)
    RSP() = new_sp;
  else
    set_reg16(4, (u16)new_sp);
  validate_seg_regs();
}

void qx_cpu_c::long_iret(qxInstruction_c *i) {
  ldebug("LONG MODE IRET");
  if (EFLAGS & QX_EFLAGS_NT) {
    error("iret64: return from nested task in x86-64 mode !");
    exception(QX_GP_EXCEPTION, 0);
  }
  unsigned size = i->os64() ? 8 : i->os32() ? 4 : 2;
  u64 new_rip = frame_item(size, 0);
  u16 cs_raw = (u16)frame_item(size, size);
  u32 new_flags = (u32)frame_item(size, 2 * size);

  qx_selector_t cs_sel;
  qx_descriptor_t cs_desc;
  qx_load_return_cs(cs_raw, "iret64", "return CS", "return selector RPL", &cs_sel, &cs_desc);
  new_flags &= ~QX_EFLAGS_VM;

  unsigned old_cpl = CPL();
  // Only this case leaves SS:RSP out of the frame. An 8-byte frame from CPL 0 to CPL 0 goes on
  // below and reads RSP at offset 24 and SS at 32.
  if (cs_sel.rpl == old_cpl && size != 8) {
    u32 mask = iret_change_mask(size, old_cpl);
    if (size == 2) mask &= 0xffff;
    if (cs_desc.u.segment.l)
      branch_far64(&cs_sel, &cs_desc, new_rip, (u8)old_cpl);
    else
      qx_branch_far32(&cs_sel, &cs_desc, (u32)new_rip, (u8)old_cpl);
    writeEFlags(new_flags, mask);
    if (ss32())
      RSP() = (u32)(RSP() + 3 * size);
    else
      set_reg16(4, (u16)(RSP() + 3 * size));
    return;
  }

  u64 new_sp = frame_item(size, 3 * size);
  u16 ss_raw = (u16)frame_item(size, 4 * size);
  qx_selector_t ss_sel;
  qx_descriptor_t ss_desc;
  // A null SS (0 to 3) passes only for 64-bit code at a level other than 3; compatibility-mode
  // code and CPL 3 need a real stack segment.
  bool null_ss = (ss_raw & 0xfffc) == 0;
  if (!null_ss) {
    check_iret_ss("iret64", ss_raw, cs_sel.rpl, &ss_sel, &ss_desc);
  } else if (!cs_desc.u.segment.l || cs_sel.rpl == 3) {
    error("iret64: SS selector null");
    exception(QX_GP_EXCEPTION, 0);
  }
  u32 mask = iret_change_mask(size, old_cpl);
  if (size == 2) mask &= 0xffff;
  branch_far64(&cs_sel, &cs_desc, new_rip, cs_sel.rpl);
  writeEFlags(new_flags, mask);
  if (null_ss)
    load_null_selector(&sregs[QX_SEG_REG_SS], ss_raw);
  else
    load_ss(&ss_sel, &ss_desc, cs_sel.rpl);
  // The new CS is loaded by now, so these tests see the mode being returned to, and the width of
  // RSP follows it.
  if (long64_mode())
    RSP() = new_sp;
  else if (ss32())
    RSP() = (u32)new_sp;
  else
    set_reg16(4, (u16)new_sp);
  // An 8-byte frame can also return to the same level, and then the data segments need no new
  // check.
  if (old_cpl != CPL()) validate_seg_regs();
}
