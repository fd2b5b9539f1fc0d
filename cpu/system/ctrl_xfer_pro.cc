// Far JMP and far CALL outside real and virtual-8086 mode: direct transfers to code segments,
// call gates (with the stack switch and parameter copy of a call to a more privileged level),
// task gates and TSS descriptors, and the shared code-segment checks and far branches that
// interrupt delivery, far returns and IRET use as well.

#include "cpu/system/system_instr.h"

using namespace qxsys;

// Each test falls straight through to the next, so the order decides which fault wins and the code
// relies on exception() not returning. check_cpl is the level the code will run at, which need not
// be the current CPL: qx_load_return_cs passes the RPL of the return selector. Error codes mask
// off the two RPL bits, so 0x001b is reported as 0x0018.
void qx_check_cs(qx_descriptor_t *d, u16 cs_raw, u8 check_rpl, u8 check_cpl) {
  qx_cpu_c &c = qx_cpu;
  if (!d->valid || !d->segment || !IS_CODE_SEGMENT(d->type)) {
    c.error("check_cs(0x%04x): not a valid code segment !", cs_raw);
    c.exception(QX_GP_EXCEPTION, cs_raw & 0xfffc);
  }
  // L and D_B together are a reserved combination in long mode. Outside it the L bit is not looked
  // at, so the same descriptor passes this test.
  if (c.long_mode() && d->u.segment.l && d->u.segment.d_b) {
    c.error("check_cs(0x%04x): Both CS.L and CS.D_B bits enabled !", cs_raw);
    c.exception(QX_GP_EXCEPTION, cs_raw & 0xfffc);
  }
  // Conforming code may be entered from its own level or a less privileged one: DPL 0 is fine at
  // level 3, DPL 3 at level 0 is not. The selector RPL plays no part. Non-conforming code needs an
  // exact DPL match and an RPL no greater than the level.
  if (IS_CODE_SEGMENT_CONFORMING(d->type)) {
    if (d->dpl > check_cpl) {
      c.error("check_cs(0x%04x): conforming code seg descriptor dpl > cpl, dpl=%d, cpl=%d", cs_raw,
              d->dpl, check_cpl);
      c.exception(QX_GP_EXCEPTION, cs_raw & 0xfffc);
    }
  } else {
    if (d->dpl != check_cpl) {
      c.error("check_cs(0x%04x): non-conforming code seg descriptor dpl != cpl, dpl=%d, cpl=%d",
              cs_raw, d->dpl, check_cpl);
      c.exception(QX_GP_EXCEPTION, cs_raw & 0xfffc);
    }
    if (check_rpl > check_cpl) {
      c.error("check_cs(0x%04x): non-conforming code seg selector rpl > cpl, rpl=%d, cpl=%d",
              cs_raw, check_rpl, check_cpl);
      c.exception(QX_GP_EXCEPTION, cs_raw & 0xfffc);
    }
  }
  // Presence is tested last, so a segment that also fails a type or privilege test raises #GP
  // rather than #NP.
  if (!d->p) {
    c.error("check_cs(0x%04x): code segment not present !", cs_raw);
    c.exception(QX_NP_EXCEPTION, cs_raw & 0xfffc);
  }
}

// Validates the CS selector of a return and hands back its parsed selector and descriptor; nothing
// is loaded here. A return may not go to a more privileged level, hence RPL < CPL faults. The RPL
// then serves as the target level: at CPL 0, selector 0x001b has RPL 3, so a non-conforming
// segment must have DPL 3.
void qx_load_return_cs(u16 cs_raw, const char *who, const char *null_what, const char *rpl_what,
                       qx_selector_t *cs_sel, qx_descriptor_t *cs_desc) {
  qx_cpu_c &c = qx_cpu;
  // Selectors 0 to 3 all count as null, since only the RPL bits may differ. The test precedes the
  // fetch, so a null selector reports error code 0 instead of reading a descriptor.
  if ((cs_raw & 0xfffc) == 0) {
    c.error("%s: %s selector null", who, null_what);
    c.exception(QX_GP_EXCEPTION, 0);
  }
  parse_selector(cs_raw, cs_sel);
  u32 d1, d2;
  c.fetch_raw_descriptor(cs_sel, &d1, &d2, QX_GP_EXCEPTION);
  parse_descriptor(d1, d2, cs_desc);
  if (cs_sel->rpl < c.CPL()) {
    c.error("%s: %s < CPL", who, rpl_what);
    c.exception(QX_GP_EXCEPTION, cs_raw & 0xfffc);
  }
  qx_check_cs(cs_desc, cs_raw, 0, cs_sel->rpl);
}

// The limit is tested against the new descriptor before load_cs, so a fault leaves the old CS and
// RIP in place. The caller must already have checked the descriptor, and cpl becomes the level
// passed to load_cs.
void qx_branch_far32(qx_selector_t *selector, qx_descriptor_t *descriptor, u32 eip, u8 cpl) {
  if (eip > descriptor->u.segment.limit_scaled) {
    qx_cpu.error("branch_far32: EIP > limit");
    qx_cpu.exception(QX_GP_EXCEPTION, 0);
  }
  qx_cpu.load_cs(selector, descriptor, cpl);
  qx_cpu.RIP() = eip;
}

// The target segment picks the test: 64-bit code needs a canonical RIP and has no limit check,
// while compatibility and legacy code is cut to 32 bits and held to the limit. An offset of
// 0x100001000 into a compatibility segment thus becomes 0x1000. Both tests run before load_cs, so
// a fault changes neither CS nor RIP.
void qx_cpu_c::branch_far64(qx_selector_t *selector, qx_descriptor_t *descriptor, u64 rip, u8 cpl) {
  if (long_mode() && descriptor->u.segment.l) {
    if (!canonical(rip)) {
      error("branch_far64: canonical RIP violation");
      exception(QX_GP_EXCEPTION, 0);
    }
  } else {
    rip = (u32)rip;
    if (rip > descriptor->u.segment.limit_scaled) {
      error("branch_far64: RIP > limit");
      exception(QX_GP_EXCEPTION, 0);
    }
  }
  load_cs(selector, descriptor, cpl);
  RIP() = rip;
}

// The gate supplies only a TSS selector; the offset of the far pointer is not used, because the
// new task's EIP comes out of the switch. A gate that is not present is reported with the gate's
// own selector, and later descriptor faults with the TSS selector. The source value goes on to
// task_switch, which thereby learns whether a jump or a call started it.
void qx_task_gate(qxInstruction_c *i, qx_selector_t *gate_selector, qx_descriptor_t *gate,
                  unsigned source) {
  qx_cpu_c &c = qx_cpu;
  if (!gate->p) {
    c.error("task_gate: task gate not present");
    c.exception(QX_NP_EXCEPTION, gate_selector->value & 0xfffc);
  }
  u16 raw = gate->u.taskgate.tss_selector;
  qx_selector_t tss_selector;
  parse_selector(raw, &tss_selector);
  if (tss_selector.ti) {
    c.error("task_gate: tss_selector.ti=1");
    c.exception(QX_GP_EXCEPTION, raw & 0xfffc);
  }
  u32 d1, d2;
  c.fetch_raw_descriptor(&tss_selector, &d1, &d2, QX_GP_EXCEPTION);
  qx_descriptor_t tss;
  parse_descriptor(d1, d2, &tss);
  // Types 1 and 9 are the available 286 and 386 TSS. The busy types 3 and 11 end in #GP, so a task
  // that is already active cannot be entered again through a gate.
  if (!tss.valid || tss.segment || (tss.type != 9 && tss.type != 1)) {
    c.error("task_gate: TSS selector points to bad TSS");
    c.exception(QX_GP_EXCEPTION, raw & 0xfffc);
  }
  if (!tss.p) {
    c.error("task_gate: TSS descriptor.p == 0");
    c.exception(QX_NP_EXCEPTION, raw & 0xfffc);
  }
  c.task_switch(i, &tss_selector, &tss, source, d1, d2);
  // CS and RIP already belong to the new task at this point, so a limit fault is raised in its
  // context and not in that of the task which used the gate.
  u32 ip = c.sregs[QX_SEG_REG_CS].cache.u.segment.d_b ? (u32)c.RIP() : (u16)c.RIP();
  if (ip > c.sregs[QX_SEG_REG_CS].cache.u.segment.limit_scaled) {
    c.error("task_gate: EIP > CS.limit");
    c.exception(QX_GP_EXCEPTION, 0);
  }
}

namespace {

// Far JMP and CALL through a system descriptor: it must be reachable from the current level
// (DPL >= CPL and DPL >= RPL), and long mode knows no descriptor but the 64-bit call gate.
void check_far_gate(const qx_descriptor_t &desc, const qx_selector_t &sel, u16 cs_raw,
                    const char *who, const char *what) {
  qx_cpu_c &c = qx_cpu;
  if (desc.dpl < c.CPL()) {
    c.error("%s: %s.dpl < CPL", who, what);
    c.exception(QX_GP_EXCEPTION, cs_raw & 0xfffc);
  }
  if (desc.dpl < sel.rpl) {
    c.error("%s: %s.dpl < selector.rpl", who, what);
    c.exception(QX_GP_EXCEPTION, cs_raw & 0xfffc);
  }
  // Outside long mode type 12 is the 386 call gate; in long mode the same number means the 16-byte
  // gate. Rejecting the rest here lets both callers go straight to their 64-bit gate routine
  // without a switch on the type.
  if (c.long_mode() && desc.type != 12) {
    c.error("%s: gate type %u unsupported in long mode", who, desc.type);
    c.exception(QX_GP_EXCEPTION, cs_raw & 0xfffc);
  }
}

// Far JMP and CALL to a TSS descriptor: the TSS must be valid, in the GDT and present; after
// the switch the new EIP must lie within the new CS.
void far_task_switch(qxInstruction_c *i, qx_selector_t *sel, qx_descriptor_t *desc, u16 cs_raw,
                     unsigned source, u32 d1, u32 d2, const char *who, const char *verb) {
  // Callers pass only types 1 and 9, so the type is not tested again. d1 and d2 are the raw
  // descriptor words the caller fetched and are handed to task_switch along with the parsed form.
  qx_cpu_c &c = qx_cpu;
  if (!desc->valid || sel->ti) {
    c.error("%s: %s bad TSS selector !", who, verb);
    c.exception(QX_GP_EXCEPTION, cs_raw & 0xfffc);
  }
  if (!desc->p) {
    c.error("%s: %s not present TSS !", who, verb);
    c.exception(QX_NP_EXCEPTION, cs_raw & 0xfffc);
  }
  c.task_switch(i, sel, desc, source, d1, d2);
  if ((u32)c.RIP() > c.sregs[QX_SEG_REG_CS].cache.u.segment.limit_scaled) {
    c.error("%s: EIP not within CS limits", who);
    c.exception(QX_GP_EXCEPTION, 0);
  }
}

// Neither a null selector nor the descriptor's type is tested here. Callers rule out null first
// and check afterwards that the descriptor is usable code.
void fetch_code_target(u16 raw, qx_selector_t *sel, qx_descriptor_t *desc) {
  parse_selector(raw, sel);
  u32 d1, d2;
  qx_cpu.fetch_raw_descriptor(sel, &d1, &d2, QX_GP_EXCEPTION);
  parse_descriptor(d1, d2, desc);
}

// The destination comes wholly from the gate, so the offset in the jump's own pointer is ignored.
// A jump never changes privilege: CPL is both the level checked and the level loaded, so a
// non-conforming target must have DPL equal to CPL.
void jmp_call_gate(qx_selector_t *gate_selector, qx_descriptor_t *gate) {
  qx_cpu_c &c = qx_cpu;
  if (gate->type == 4)
    c.ldebug("jmp_call_gate: jump to 286 CALL GATE");
  else
    c.ldebug("jmp_call_gate: jump to 386 CALL GATE");
  if (!gate->p) {
    c.error("jmp_call_gate: call gate not present!");
    c.exception(QX_NP_EXCEPTION, gate_selector->value & 0xfffc);
  }
  u16 dest = gate->u.gate.dest_selector;
  if ((dest & 0xfffc) == 0) {
    c.error("jmp_call_gate: CS selector null");
    c.exception(QX_GP_EXCEPTION, 0);
  }
  qx_selector_t sel;
  qx_descriptor_t desc;
  fetch_code_target(dest, &sel, &desc);
  // An RPL of 0 is passed because the RPL bits of the selector stored in a gate do not restrict
  // the transfer.
  qx_check_cs(&desc, dest, 0, (u8)c.CPL());
  qx_branch_far32(&sel, &desc, gate->u.gate.dest_offset, (u8)c.CPL());
}

// Reads a 16-byte long-mode call gate and its 64-bit code segment target.
void read_gate64(qx_selector_t *gate_selector, const char *who, qx_selector_t *sel,
                 qx_descriptor_t *desc, u64 *target) {
  // The gate is fetched again by selector because its third word, the high half of the offset,
  // lies beyond the eight bytes the caller has parsed. With d3 = 0xffffffff and a low offset of
  // 0x80001000, the target is 0xffffffff80001000. Both callers' callers have tested the gate's
  // present bit beforehand.
  qx_cpu_c &c = qx_cpu;
  u32 d1, d2, d3;
  c.fetch_raw_descriptor_64(gate_selector, &d1, &d2, &d3, QX_GP_EXCEPTION);
  qx_descriptor_t gate;
  parse_descriptor(d1, d2, &gate);
  u16 dest = gate.u.gate.dest_selector;
  if ((dest & 0xfffc) == 0) {
    c.error("%s: selector in gate null", who);
    c.exception(QX_GP_EXCEPTION, 0);
  }
  fetch_code_target(dest, sel, desc);
  *target = ((u64)d3 << 32) | gate.u.gate.dest_offset;
}

void jmp_call_gate64(qx_selector_t *gate_selector) {
  qx_cpu_c &c = qx_cpu;
  c.ldebug("jmp_call_gate64: jump to CALL GATE 64");
  qx_selector_t sel;
  qx_descriptor_t desc;
  u64 target;
  read_gate64(gate_selector, "jmp_call_gate64", &sel, &desc, &target);
  if (!desc.valid || !desc.segment || !IS_CODE_SEGMENT(desc.type)) {
    c.error("jmp_call_gate64: not code segment in 64-bit call gate");
    c.exception(QX_GP_EXCEPTION, sel.value & 0xfffc);
  }
  // A 64-bit gate may lead only to 64-bit code, so L must be set and D_B clear. qx_check_cs alone
  // would accept a compatibility segment with L clear; it still follows to test privilege and
  // presence.
  if (!desc.u.segment.l || desc.u.segment.d_b) {
    c.error("jmp_call_gate64: not 64-bit code segment in 64-bit call gate");
    c.exception(QX_GP_EXCEPTION, sel.value & 0xfffc);
  }
  qx_check_cs(&desc, sel.value, 0, (u8)c.CPL());
  c.branch_far64(&sel, &desc, target, (u8)c.CPL());
}

// Serves 286 and 386 call gates outside long mode; call_protected has already tested the gate's
// privilege and presence. The target's DPL decides between a plain call on the current stack and a
// switch to the stack the TSS holds for the inner level.
void call_gate(qx_descriptor_t *gate) {
  qx_cpu_c &c = qx_cpu;
  c.ldebug("call_protected: call gate");
  u16 dest = gate->u.gate.dest_selector;
  if ((dest & 0xfffc) == 0) {
    c.error("call_protected: selector in gate null");
    c.exception(QX_GP_EXCEPTION, 0);
  }
  qx_selector_t cs_sel;
  qx_descriptor_t cs_desc;
  fetch_code_target(dest, &cs_sel, &cs_desc);
  if (!cs_desc.valid || !cs_desc.segment || !IS_CODE_SEGMENT(cs_desc.type) ||
      cs_desc.dpl > c.CPL()) {
    c.error("call_protected: selected descriptor is not code");
    c.exception(QX_GP_EXCEPTION, dest & 0xfffc);
  }
  if (!cs_desc.p) {
    c.error("call_protected: code segment not present !");
    c.exception(QX_NP_EXCEPTION, dest & 0xfffc);
  }
  // The gate type, not the operand size of the CALL, sets the width of the stack slots: 4 bytes
  // for type 12, 2 bytes for type 4.
  bool gate32 = gate->type == 12;
  u32 new_eip = gate->u.gate.dest_offset;

  // Conforming code keeps the caller's level even when its DPL is lower, so it needs no stack
  // switch. DPL above CPL was rejected earlier, so what remains after this branch is
  // non-conforming code with DPL < CPL.
  if (IS_CODE_SEGMENT_CONFORMING(cs_desc.type) || cs_desc.dpl == c.CPL()) {
    c.ldebug("CALL GATE TO SAME PRIVILEGE");
    if (gate32) {
      push32(c.sregs[QX_SEG_REG_CS].selector.value);
      push32((u32)c.RIP());
    } else {
      push16(c.sregs[QX_SEG_REG_CS].selector.value);
      push16((u16)c.RIP());
    }
    qx_branch_far32(&cs_sel, &cs_desc, new_eip, (u8)c.CPL());
    return;
  }

  c.ldebug("CALL GATE TO MORE PRIVILEGE LEVEL");
  u8 dpl = cs_desc.dpl;
  u16 ss_raw = 0;
  u32 esp = 0;
  // The new stack comes from the TSS slot for the target level. Because the selector originates
  // there, its faults are raised as #TS instead of #GP, except that a stack segment which is not
  // present raises #SS.
  c.get_SS_ESP_from_TSS(dpl, &ss_raw, &esp);
  if ((ss_raw & 0xfffc) == 0) {
    c.error("call_protected: new SS null");
    c.exception(QX_TS_EXCEPTION, 0);
  }
  qx_selector_t ss_sel;
  parse_selector(ss_raw, &ss_sel);
  u32 s1, s2;
  c.fetch_raw_descriptor(&ss_sel, &s1, &s2, QX_TS_EXCEPTION);
  qx_descriptor_t ss_desc;
  parse_descriptor(s1, s2, &ss_desc);
  if (ss_sel.rpl != dpl) {
    c.error("call_protected: SS selector.rpl != CS descr.dpl");
    c.exception(QX_TS_EXCEPTION, ss_raw & 0xfffc);
  }
  if (ss_desc.dpl != dpl) {
    c.error("call_protected: SS descr.rpl != CS descr.dpl");
    c.exception(QX_TS_EXCEPTION, ss_raw & 0xfffc);
  }
  if (!writable_data(ss_desc)) {
    c.error("call_protected: ss descriptor is not writable data seg");
    c.exception(QX_TS_EXCEPTION, ss_raw & 0xfffc);
  }
  if (!ss_desc.p) {
    c.error("call_protected: ss descriptor not present");
    c.exception(QX_SS_EXCEPTION, ss_raw & 0xfffc);
  }

  // The count field has five bits, so 0 to 31 parameters are copied, each one slot of the gate's
  // width.
  unsigned count = gate->u.gate.param_count & 0x1f;
  u16 old_ss = c.sregs[QX_SEG_REG_SS].selector.value;
  u32 old_sp = ss32() ? (u32)c.RSP() : (u16)c.RSP();
  u16 old_cs = c.sregs[QX_SEG_REG_CS].selector.value;
  u32 old_ip = cs_desc.u.segment.d_b ? (u32)c.RIP() : (u16)c.RIP();

  // This local register describes the new stack while SS still refers to the old one. Both are
  // needed at once, because the parameters are read through the old SS as they are written to the
  // new stack.
  qx_segment_reg_t new_ss;
  new_ss.selector = ss_sel;
  new_ss.selector.rpl = dpl;
  new_ss.cache = ss_desc;
  bool new32 = ss_desc.u.segment.d_b;
  u32 sp = new32 ? esp : (u16)esp;
  unsigned size = gate32 ? 4 : 2;
  // Moves down one slot, then writes with the privilege of the target level. On a 16-bit stack the
  // pointer wraps, so sp = 0 with 2-byte slots goes to 0xfffe.
  auto push_new = [&](u32 v) {
    sp = new32 ? sp - size : (u16)(sp - size);
    if (gate32)
      c.write_new_stack_dword_32(&new_ss, sp, dpl, v);
    else
      c.write_new_stack_word_32(&new_ss, sp, dpl, (u16)v);
  };
  push_new(old_ss);
  push_new(old_sp);
  // Copies from the highest address down, so the parameters keep their order on the new stack.
  // With count = 3 and 4-byte slots the reads are at old_sp + 8, + 4 and + 0. The full frame is
  // then 7 slots, or 28 bytes.
  for (unsigned n = 0; n < count; n++) {
    u32 off = old_sp + (count - 1 - n) * size;
    if (!ss32()) off = (u16)off;
    u32 v = gate32 ? c.read_virtual_dword_32(QX_SEG_REG_SS, off)
                   : c.read_virtual_word_32(QX_SEG_REG_SS, off);
    push_new(v);
  }
  push_new(old_cs);
  push_new(old_ip);
  if (new32)
    c.RSP() = sp;
  else
    c.set_reg16(4, (u16)sp);
  if (new_eip > cs_desc.u.segment.limit_scaled) {
    c.error("call_protected: EIP not within CS limits");
    c.exception(QX_GP_EXCEPTION, 0);
  }
  c.load_ss(&ss_sel, &ss_desc, dpl);
  c.load_cs(&cs_sel, &cs_desc, dpl);
  c.RIP() = new_eip;
}

// The frame uses 8-byte slots throughout and no parameters are copied, unlike call_gate. RSP and
// SS are changed only after branch_far64 has accepted the target, so a non-canonical address
// faults with the caller's stack registers unchanged.
void call_gate64(qx_selector_t *gate_selector) {
  qx_cpu_c &c = qx_cpu;
  c.ldebug("call_gate64: CALL 64bit call gate");
  qx_selector_t sel;
  qx_descriptor_t desc;
  u64 target;
  read_gate64(gate_selector, "call_gate64", &sel, &desc, &target);
  u16 dest = sel.value;
  if (!desc.valid || !desc.segment || !IS_CODE_SEGMENT(desc.type) || desc.dpl > c.CPL()) {
    c.error("call_gate64: selected descriptor is not code");
    c.exception(QX_GP_EXCEPTION, dest & 0xfffc);
  }
  if (!desc.u.segment.l || desc.u.segment.d_b) {
    c.error("call_gate64: not 64-bit code segment in call gate 64");
    c.exception(QX_GP_EXCEPTION, dest & 0xfffc);
  }
  if (!desc.p) {
    c.error("call_gate64: code segment not present !");
    c.exception(QX_NP_EXCEPTION, dest & 0xfffc);
  }
  u64 old_cs = c.sregs[QX_SEG_REG_CS].selector.value;
  u64 old_rip = c.RIP();
  if (IS_CODE_SEGMENT_CONFORMING(desc.type) || desc.dpl == c.CPL()) {
    c.ldebug("CALL GATE TO SAME PRIVILEGE");
    u64 rsp = c.RSP();
    c.write_new_stack_qword_64(rsp - 8, c.CPL(), old_cs);
    c.write_new_stack_qword_64(rsp - 16, c.CPL(), old_rip);
    c.branch_far64(&sel, &desc, target, (u8)c.CPL());
    c.RSP() = rsp - 16;
    return;
  }
  c.ldebug("CALL GATE TO MORE PRIVILEGE LEVEL");
  u8 dpl = desc.dpl;
  // The inner stack is given by RSP alone. From rsp = 0x2000 the old SS goes to 0x1ff8, the old
  // RSP to 0x1ff0, CS to 0x1fe8 and RIP to 0x1fe0, which becomes the new RSP.
  u64 rsp = c.get_RSP_from_TSS(dpl);
  c.write_new_stack_qword_64(rsp - 8, dpl, c.sregs[QX_SEG_REG_SS].selector.value);
  c.write_new_stack_qword_64(rsp - 16, dpl, c.RSP());
  c.write_new_stack_qword_64(rsp - 24, dpl, old_cs);
  c.write_new_stack_qword_64(rsp - 32, dpl, old_rip);
  c.branch_far64(&sel, &desc, target, dpl);
  // 64-bit code can run with a null SS, so no stack descriptor is fetched; the selector only
  // carries the new level.
  c.load_null_selector(&c.sregs[QX_SEG_REG_SS], dpl);
  c.RSP() = rsp - 32;
}

}  // namespace

void qx_cpu_c::jump_protected(qxInstruction_c *i, u16 cs_raw, u64 disp) {
  if ((cs_raw & 0xfffc) == 0) {
    error("jump_protected: cs == 0");
    exception(QX_GP_EXCEPTION, 0);
  }
  qx_selector_t sel;
  qx_descriptor_t desc;
  parse_selector(cs_raw, &sel);
  u32 d1, d2;
  fetch_raw_descriptor(&sel, &d1, &d2, QX_GP_EXCEPTION);
  parse_descriptor(d1, d2, &desc);

  // The segment bit separates code and data descriptors from system ones. For a direct jump disp
  // is the target and CPL stays as it is; for gates and TSS descriptors disp is dropped.
  if (desc.segment) {
    qx_check_cs(&desc, cs_raw, sel.rpl, (u8)CPL());
    branch_far64(&sel, &desc, disp, (u8)CPL());
    return;
  }
  check_far_gate(desc, sel, cs_raw, "jump_protected", "call gate");
  // The present bit has to be tested here, since jmp_call_gate64 does not test it. In the legacy
  // cases below, the called routines do so themselves.
  if (long_mode()) {
    if (!desc.p) {
      error("jump_protected: call gate not present!");
      exception(QX_NP_EXCEPTION, cs_raw & 0xfffc);
    }
    jmp_call_gate64(&sel);
    return;
  }
  switch (desc.type) {
    case 4:
    case 12: jmp_call_gate(&sel, &desc); return;
    case 5: qx_task_gate(i, &sel, &desc, QX_TASK_FROM_JUMP); return;
    case 1:
    case 9:
      if (desc.type == 1)
        ldebug("jump_protected: jump to 286 TSS");
      else
        ldebug("jump_protected: jump to 386 TSS");
      far_task_switch(i, &sel, &desc, cs_raw, QX_TASK_FROM_JUMP, d1, d2, "jump_protected",
                      "jump to");
      return;
    default:
      error("jump_protected: gate type %u unsupported", desc.type);
      exception(QX_GP_EXCEPTION, cs_raw & 0xfffc);
  }
}

void qx_cpu_c::call_protected(qxInstruction_c *i, u16 cs_raw, u64 disp) {
  if ((cs_raw & 0xfffc) == 0) {
    error("call_protected: CS selector null");
    exception(QX_GP_EXCEPTION, 0);
  }
  qx_selector_t sel;
  qx_descriptor_t desc;
  parse_selector(cs_raw, &sel);
  u32 d1, d2;
  fetch_raw_descriptor(&sel, &d1, &d2, QX_GP_EXCEPTION);
  parse_descriptor(d1, d2, &desc);
  if (!desc.valid) {
    error("call_protected: invalid CS descriptor");
    exception(QX_GP_EXCEPTION, cs_raw & 0xfffc);
  }

  if (desc.segment) {
    qx_check_cs(&desc, cs_raw, sel.rpl, (u8)CPL());
    // For a direct call the operand size sets the slot width, so the return frame takes 16, 8 or 4
    // bytes.
    unsigned n = i->os64() ? 8 : i->os32() ? 4 : 2;
    u16 old_cs = sregs[QX_SEG_REG_CS].selector.value;
    u64 old_rip = RIP();
    // The target segment decides how the stack is addressed. A call from 64-bit code into a
    // compatibility segment therefore takes the SS-based path, where n can still be 8.
    bool stack64 = long_mode() && desc.u.segment.l;
    if (stack64) {
      u64 rsp = RSP();
      if (n == 8) {
        write_new_stack_qword_64(rsp - 8, desc.dpl, old_cs);
        write_new_stack_qword_64(rsp - 16, desc.dpl, old_rip);
      } else if (n == 4) {
        write_new_stack_dword_64(rsp - 4, desc.dpl, old_cs);
        write_new_stack_dword_64(rsp - 8, desc.dpl, (u32)old_rip);
      } else {
        write_new_stack_word_64(rsp - 2, desc.dpl, old_cs);
        write_new_stack_word_64(rsp - 4, desc.dpl, (u16)old_rip);
      }
    } else {
      qx_segment_reg_t *ss = &sregs[QX_SEG_REG_SS];
      // The casts form negative displacements in 32-bit arithmetic: for n = 4 the arguments are
      // 0xfffffffc and 0xfffffff8, that is -4 for CS and -8 for the return address.
      u32 o1 = stack_off((u32) - (s32)n), o2 = stack_off((u32) - (s32)(2 * n));
      if (n == 8) {
        write_new_stack_qword_32(ss, o1, desc.dpl, old_cs);
        write_new_stack_qword_32(ss, o2, desc.dpl, old_rip);
      } else if (n == 4) {
        write_new_stack_dword_32(ss, o1, desc.dpl, old_cs);
        write_new_stack_dword_32(ss, o2, desc.dpl, (u32)old_rip);
      } else {
        write_new_stack_word_32(ss, o1, desc.dpl, old_cs);
        write_new_stack_word_32(ss, o2, desc.dpl, (u16)old_rip);
      }
    }
    // RSP moves only after the branch has succeeded. A limit or canonical fault in branch_far64
    // thus leaves RSP at its old value, though the two slots below it have been written.
    branch_far64(&sel, &desc, disp, (u8)CPL());
    if (stack64)
      RSP() -= 2 * n;
    else if (ss32())
      RSP() = (u32)(RSP() - 2 * n);
    else
      set_reg16(4, (u16)(RSP() - 2 * n));
    return;
  }

  check_far_gate(desc, sel, cs_raw, "call_protected", "descriptor");
  if (long_mode()) {
    if (!desc.p) {
      error("call_protected: call gate not present");
      exception(QX_NP_EXCEPTION, cs_raw & 0xfffc);
    }
    call_gate64(&sel);
    return;
  }
  switch (desc.type) {
    case 4:
    case 12:
      // call_gate does not look at the gate's present bit, so this test must come before it. Task
      // gates and TSS descriptors are tested in their own routines.
      if (!desc.p) {
        error("call_protected: gate not present");
        exception(QX_NP_EXCEPTION, cs_raw & 0xfffc);
      }
      call_gate(&desc);
      return;
    case 5: qx_task_gate(i, &sel, &desc, QX_TASK_FROM_CALL); return;
    case 1:
    case 9:
      if (desc.type == 1)
        ldebug("call_protected: 16bit available TSS");
      else
        ldebug("call_protected: 32bit available TSS");
      far_task_switch(i, &sel, &desc, cs_raw, QX_TASK_FROM_CALL, d1, d2, "call_protected", "call");
      return;
    default:
      error("call_protected(): gate.type(%u) unsupported", desc.type);
      exception(QX_GP_EXCEPTION, cs_raw & 0xfffc);
  }
}
