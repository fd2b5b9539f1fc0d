// The hardware task switch (far JMP or CALL to a TSS or task gate, an interrupt through a task
// gate, IRET with NT set) and the readers of the privileged stack pointers in the TSS.
//
// The outgoing task is saved and the incoming one read before the commit point; up to there a
// fault leaves the old task running. After it, the new task's registers are in place and the
// segment registers are reloaded with their checks, every fault being delivered in the new task.

#include "cpu/system/system_instr.h"
#include "platform/pc_system.h"

#include <initializer_list>

namespace {

// Sets or clears the busy bit (bit 9 of the high doubleword) of a TSS descriptor in the GDT.
void set_busy_bit(u16 index, bool busy) {
  qx_cpu_c &c = qx_cpu;
  u64 laddr = (u32)(c.gdtr.base + index * 8 + 4);
  u32 dword;
  c.access_read_linear(laddr, 4, 0, ACCESS_RMW, &dword);
  if (busy)
    dword |= 0x200;
  else
    dword &= ~0x200u;
  c.access_write_linear(laddr, 4, 0, &dword);
}

void probe(u64 laddr, unsigned rw) {
  qx_cpu.translate_linear((u32)laddr, 0, rw);
}

void load_selector_only(qx_segment_reg_t *seg, u16 raw) {
  parse_selector(raw, &seg->selector);
  seg->cache.valid = 0;
}

}  // namespace

static void task_switch_load_selector(qx_segment_reg_t *seg, qx_selector_t *selector, u16 raw,
                                      u8 cs_rpl) {
  qx_cpu_c &c = qx_cpu;
  if ((raw & 0xfffc) == 0) return;
  u32 d1, d2;
  if (!c.fetch_raw_descriptor2(selector, &d1, &d2)) {
    c.error("task_switch(%s): bad selector fetch !", c.strseg(seg));
    c.exception(QX_TS_EXCEPTION, raw & 0xfffc);
  }
  qx_descriptor_t d;
  parse_descriptor(d1, d2, &d);
  if (!d.valid || !d.segment || (IS_CODE_SEGMENT(d.type) && !IS_CODE_SEGMENT_READABLE(d.type))) {
    c.error("task_switch(%s): not data or readable code !", c.strseg(seg));
    c.exception(QX_TS_EXCEPTION, raw & 0xfffc);
  }
  bool conforming = IS_CODE_SEGMENT(d.type) && IS_CODE_SEGMENT_CONFORMING(d.type);
  if (!conforming && (d.dpl < selector->rpl || d.dpl < cs_rpl)) {
    c.error("load_seg_reg(%s): RPL & CPL must be <= DPL", c.strseg(seg));
    c.exception(QX_TS_EXCEPTION, raw & 0xfffc);
  }
  if (!d.p) {
    c.error("task_switch(%s): descriptor not present !", c.strseg(seg));
    c.exception(QX_NP_EXCEPTION, raw & 0xfffc);
  }
  c.touch_segment(selector, &d);
  seg->selector = *selector;
  seg->cache = d;
  seg->cache.valid = SegValidCache;
}

void qx_cpu_c::task_switch(qxInstruction_c *, qx_selector_t *tss_selector,
                           qx_descriptor_t *tss_descriptor, unsigned source, u32 /*dword1*/,
                           u32 /*dword2*/) {
  qx_pc_system.settle_ticks();  // before insn_start_rip moves to the new task
  ldebug("TASKING: ENTER");
  fetch_window_size = 0;
  debug_trap = 0;
  inhibit_mask = 0;

  bool new32 = tss_descriptor->type > 3;
  u32 new_min = new32 ? 103 : 43;
  if (tss_descriptor->u.segment.limit_scaled < new_min) {
    error("task_switch(): new TSS limit < %d", new_min);
    exception(QX_TS_EXCEPTION, tss_selector->value & 0xfffc);
  }
  bool old32 = tr.cache.type > 3;
  u32 old_min = old32 ? 95 : 41;
  if (tr.cache.u.segment.limit_scaled < old_min) {
    error("task_switch(): old TSS limit < %d", old_min);
    exception(QX_TS_EXCEPTION, tr.selector.value & 0xfffc);
  }
  u32 new_base = (u32)tss_descriptor->u.segment.base;
  u32 old_base = (u32)tr.cache.u.segment.base;
  if (new_base == old_base) info("TASK SWITCH: switching to the same TSS !");

  bool nesting = source == QX_TASK_FROM_CALL || source == QX_TASK_FROM_INT;
  if (cr0 & 0x80000000) {
    probe(new_base, ACCESS_READ);
    probe(new_base + new_min, ACCESS_READ);
    if (nesting) {
      probe(new_base, ACCESS_WRITE);
      probe(new_base + 1, ACCESS_WRITE);
    }
  }

  if (source == QX_TASK_FROM_JUMP || source == QX_TASK_FROM_IRET)
    set_busy_bit(tr.selector.index, false);

  u32 old_flags = force_flags();
  if (tss_descriptor->type == 3 || tss_descriptor->type == 11) old_flags &= ~QX_EFLAGS_NT;

  // Save the outgoing task.
  if (old32) {
    if (cr0 & 0x80000000) {
      probe(old_base + 0x20, ACCESS_WRITE);
      probe(old_base + 0x5d, ACCESS_WRITE);
    }
    system_write_dword(old_base + 0x20, (u32)RIP());
    system_write_dword(old_base + 0x24, old_flags);
    for (unsigned r = 0; r < 8; r++) system_write_dword(old_base + 0x28 + 4 * r, get_reg32(r));
    for (unsigned s = 0; s < 6; s++)
      system_write_word(old_base + 0x48 + 4 * s, sregs[s].selector.value);
  } else {
    if (cr0 & 0x80000000) {
      probe(old_base + 0x0e, ACCESS_WRITE);
      probe(old_base + 0x29, ACCESS_WRITE);
    }
    system_write_word(old_base + 0x0e, (u16)RIP());
    system_write_word(old_base + 0x10, (u16)old_flags);
    for (unsigned r = 0; r < 8; r++) system_write_word(old_base + 0x12 + 2 * r, get_reg16(r));
    for (unsigned s = 0; s < 4; s++)
      system_write_word(old_base + 0x22 + 2 * s, sregs[s].selector.value);
  }
  if (nesting) system_write_word(new_base, tr.selector.value);

  // Read the incoming task.
  u32 new_cr3 = 0, new_eip, new_flags, regs[8], trap_word = 0;
  u16 sel[6], ldt_raw;
  if (new32) {
    if (cr0 & 0x80000000) new_cr3 = system_read_dword(new_base + 0x1c);
    new_eip = system_read_dword(new_base + 0x20);
    new_flags = system_read_dword(new_base + 0x24);
    for (unsigned r = 0; r < 8; r++) regs[r] = system_read_dword(new_base + 0x28 + 4 * r);
    for (unsigned s = 0; s < 6; s++) sel[s] = system_read_word(new_base + 0x48 + 4 * s);
    ldt_raw = system_read_word(new_base + 0x60);
    trap_word = system_read_word(new_base + 0x64);
  } else {
    new_eip = system_read_word(new_base + 0x0e);
    new_flags = system_read_word(new_base + 0x10);
    for (unsigned r = 0; r < 8; r++)
      regs[r] = 0xffff0000u | system_read_word(new_base + 0x12 + 2 * r);
    for (unsigned s = 0; s < 4; s++) sel[s] = system_read_word(new_base + 0x22 + 2 * s);
    sel[QX_SEG_REG_FS] = 0;
    sel[QX_SEG_REG_GS] = 0;
    ldt_raw = system_read_word(new_base + 0x2a);
  }

  if (source != QX_TASK_FROM_IRET) set_busy_bit(tss_selector->index, true);

  // Commit point.
  tr.selector = *tss_selector;
  tr.cache = *tss_descriptor;
  tr.cache.type |= 2;
  tr.cache.valid = SegValidCache;
  cr0 |= 0x8;
  dr7 &= ~0x155u;
  RIP() = new_eip;
  insn_start_rip = new_eip;
  for (unsigned r = 0; r < 8; r++) reg_file[r] = regs[r];
  rsp_restore_armed = 0;
  writeEFlags(new_flags | (nesting ? QX_EFLAGS_NT : 0), 0x3f7fd5);

  for (unsigned s = 0; s < 6; s++) load_selector_only(&sregs[s], sel[s]);
  load_selector_only(&ldtr, ldt_raw);

  if (new32 && (cr0 & 0x80000000) && new_cr3 != cr3) {
    ldebug("task_switch changing CR3 to 0x%08x", new_cr3);
    if ((cr4 & 0x20) && !CheckPDPTR(new_cr3)) {
      error("task_switch(exception after commit point): PDPTR check failed !");
      exception(QX_GP_EXCEPTION, 0);
    }
    if (!SetCR3(new_cr3)) exception(QX_GP_EXCEPTION, 0);
  }

  u8 new_cpl = sregs[QX_SEG_REG_CS].selector.rpl;
  sregs[QX_SEG_REG_CS].selector.rpl = 3;

  // LDT.
  if (ldtr.selector.ti) {
    info("task_switch(exception after commit point): bad LDT selector TI=1");
    exception(QX_TS_EXCEPTION, ldt_raw & 0xfffc);
  }
  if ((ldt_raw & 0xfffc) != 0) {
    u32 d1, d2;
    if (!fetch_raw_descriptor2(&ldtr.selector, &d1, &d2)) {
      error("task_switch(exception after commit point): bad LDT fetch");
      exception(QX_TS_EXCEPTION, ldt_raw & 0xfffc);
    }
    qx_descriptor_t d;
    parse_descriptor(d1, d2, &d);
    if (!d.valid || d.type != 2 || d.segment) {
      error("task_switch(exception after commit point): bad LDT segment");
      exception(QX_TS_EXCEPTION, ldt_raw & 0xfffc);
    }
    if (!d.p) {
      error("task_switch(exception after commit point): LDT not present");
      exception(QX_TS_EXCEPTION, ldt_raw & 0xfffc);
    }
    ldtr.cache = d;
    ldtr.cache.valid = SegValidCache;
  }

  if (v8086_mode()) {
    sregs[QX_SEG_REG_CS].selector.rpl = new_cpl;
    for (unsigned s :
         {QX_SEG_REG_SS, QX_SEG_REG_DS, QX_SEG_REG_ES, QX_SEG_REG_FS, QX_SEG_REG_GS, QX_SEG_REG_CS})
      load_seg_reg(&sregs[s], sel[s]);
  } else {
    // SS.
    u16 ss_raw = sel[QX_SEG_REG_SS];
    qx_selector_t *ss_sel = &sregs[QX_SEG_REG_SS].selector;
    if ((ss_raw & 0xfffc) == 0) {
      error("task_switch(exception after commit point): SS NULL");
      exception(QX_TS_EXCEPTION, 0);
    }
    u32 d1, d2;
    if (!fetch_raw_descriptor2(ss_sel, &d1, &d2)) {
      error("task_switch(exception after commit point): bad SS fetch");
      exception(QX_TS_EXCEPTION, ss_raw & 0xfffc);
    }
    qx_descriptor_t ss_desc;
    parse_descriptor(d1, d2, &ss_desc);
    if (!qxsys::writable_data(ss_desc)) {
      error("task_switch(exception after commit point): SS not valid or writeable segment");
      exception(QX_TS_EXCEPTION, ss_raw & 0xfffc);
    }
    if (!ss_desc.p) {
      error("task_switch(exception after commit point): SS not present");
      exception(QX_SS_EXCEPTION, ss_raw & 0xfffc);
    }
    if (ss_desc.dpl != new_cpl) {
      error("task_switch(exception after commit point): SS.rpl != CS.RPL");
      exception(QX_TS_EXCEPTION, ss_raw & 0xfffc);
    }
    if (ss_desc.dpl != ss_sel->rpl) {
      error("task_switch(exception after commit point): SS.dpl != SS.rpl");
      exception(QX_TS_EXCEPTION, ss_raw & 0xfffc);
    }
    touch_segment(ss_sel, &ss_desc);
    sregs[QX_SEG_REG_SS].cache = ss_desc;
    sregs[QX_SEG_REG_SS].cache.valid = SegValidCache;
    sregs[QX_SEG_REG_CS].selector.rpl = new_cpl;

    for (unsigned s : {QX_SEG_REG_DS, QX_SEG_REG_ES, QX_SEG_REG_FS, QX_SEG_REG_GS})
      task_switch_load_selector(&sregs[s], &sregs[s].selector, sel[s], new_cpl);

    // CS.
    u16 cs_raw = sel[QX_SEG_REG_CS];
    qx_selector_t *cs_sel = &sregs[QX_SEG_REG_CS].selector;
    if ((cs_raw & 0xfffc) == 0) {
      error("task_switch(exception after commit point): CS NULL");
      exception(QX_TS_EXCEPTION, 0);
    }
    if (!fetch_raw_descriptor2(cs_sel, &d1, &d2)) {
      error("task_switch(exception after commit point): bad CS fetch");
      exception(QX_TS_EXCEPTION, cs_raw & 0xfffc);
    }
    qx_descriptor_t cs_desc;
    parse_descriptor(d1, d2, &cs_desc);
    if (!cs_desc.valid || !cs_desc.segment || !IS_CODE_SEGMENT(cs_desc.type)) {
      error("task_switch(exception after commit point): CS not valid executable seg");
      exception(QX_TS_EXCEPTION, cs_raw & 0xfffc);
    }
    if (IS_CODE_SEGMENT_CONFORMING(cs_desc.type) && cs_desc.dpl > cs_sel->rpl) {
      error("task_switch(exception after commit point): conforming: CS.dpl>RPL");
      exception(QX_TS_EXCEPTION, cs_raw & 0xfffc);
    }
    if (!IS_CODE_SEGMENT_CONFORMING(cs_desc.type) && cs_desc.dpl != cs_sel->rpl) {
      error("task_switch(exception after commit point): non-conforming: CS.dpl!=CS.RPL");
      exception(QX_TS_EXCEPTION, cs_raw & 0xfffc);
    }
    if (!cs_desc.p) {
      error("task_switch(exception after commit point): CS.p==0");
      exception(QX_NP_EXCEPTION, cs_raw & 0xfffc);
    }
    touch_segment(cs_sel, &cs_desc);
    sregs[QX_SEG_REG_CS].cache = cs_desc;
    sregs[QX_SEG_REG_CS].cache.valid = SegValidCache;
    handleCpuModeChange();
    handleAlignmentCheck();
  }

  if (new32 && (trap_word & 1)) {
    debug_trap |= 0x8000;
    async_event = 1;
    info("task_switch: T bit set in new TSS");
  }
  handleSseModeChange();
  async_event |= QX_STOP_TRACE;
  ldebug("TASKING: LEAVE");
}

void qx_cpu_c::get_SS_ESP_from_TSS(unsigned pl, u16 *ss, u32 *esp) {
  // A TR of another type yields a null SS, which every caller refuses with #TS(0): nothing
  // uninitialised ever reaches SS:ESP.
  *ss = 0;
  *esp = 0;
  if (!tr.cache.valid) panic("get_SS_ESP_from_TSS: TR.cache invalid");
  u64 base = tr.cache.u.segment.base;
  switch (tr.cache.type) {
    case 1:
    case 3:
      if (4 * pl + 5 > tr.cache.u.segment.limit_scaled) {
        ldebug("get_SS_ESP_from_TSS(286): TSSstackaddr > TSS.LIMIT");
        exception(QX_TS_EXCEPTION, tr.selector.value & 0xfffc);
      }
      *ss = system_read_word(base + 4 * pl + 4);
      *esp = system_read_word(base + 4 * pl + 2);
      return;
    case 9:
    case 11:
      if (8 * pl + 11 > tr.cache.u.segment.limit_scaled) {
        ldebug("get_SS_ESP_from_TSS(386): TSSstackaddr > TSS.LIMIT");
        exception(QX_TS_EXCEPTION, tr.selector.value & 0xfffc);
      }
      *ss = system_read_word(base + 8 * pl + 8);
      *esp = system_read_dword(base + 8 * pl + 4);
      return;
    default: panic("get_SS_ESP_from_TSS: TR is bogus type (%u)", tr.cache.type);
  }
}

u64 qx_cpu_c::get_RSP_from_TSS(unsigned n) {
  if (!tr.cache.valid) panic("get_RSP_from_TSS: TR.cache invalid");
  if (8 * n + 11 > tr.cache.u.segment.limit_scaled) {
    ldebug("get_RSP_from_TSS(): TSSstackaddr > TSS.LIMIT");
    exception(QX_TS_EXCEPTION, tr.selector.value & 0xfffc);
  }
  u64 rsp = system_read_qword(tr.cache.u.segment.base + 8 * n + 4);
  if (!qxsys::canonical(rsp)) {
    error("get_RSP_from_TSS: canonical address failure 0x%08x%08x", (u32)(rsp >> 32), (u32)rsp);
    exception(QX_SS_EXCEPTION, sregs[QX_SEG_REG_SS].selector.value & 0xfffc);
  }
  return rsp;
}
