// Exceptions and interrupt delivery: classification, double and triple faults, restart of
// faulting instructions, and delivery through the real-mode vector table, the protected-mode IDT
// and the long-mode IDT.

#include "cpu/cpu.h"

#include "platform/devices.h"
#include "platform/pc_system.h"

bool qx_cpu_param_bool(const char *path, bool dflt);
[[noreturn]] void qx_cpu_leave_instruction();

namespace {

struct exception_info_t {
  u32 type;   // 0 benign, 1 contributory, 2 page fault, 10 double fault
  u32 klass;  // 1 fault, 0 trap, 2 abort
  u32 push_error;
};

const exception_info_t exceptions_info[20] = {
    {1, 1, 0}, {0, 1, 0},  {0, 1, 0}, {0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 1, 0},
    {0, 1, 0}, {10, 1, 1}, {0, 1, 0}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1},
    {2, 1, 1}, {0, 1, 0},  {0, 1, 0}, {0, 1, 1}, {0, 2, 0}, {0, 1, 0}};

const u8 is_exception_OK[3][3] = {{1, 1, 1}, {1, 0, 1}, {1, 0, 0}};

}  // namespace

// Shutdown (triple fault, failed RSM): the processor stops with interrupts disabled; only an
// NMI, SMI, INIT or a reset brings it back (the halted loop's wake rules).
void qx_cpu_c::shutdown() {
  panic("Entering to shutdown state still not implemented");
  EFLAGS &= ~QX_EFLAGS_IF;
  activity_state = QX_ACTIVITY_STATE_SHUTDOWN;
  async_event = 1;
  qx_cpu_leave_instruction();
}

void qx_cpu_c::exception(unsigned vector, u16 error_code) {
  // Finds the faulting instruction's start: the fast path of the loop keeps only RIP.
  if (qx_pc_system.charged_trace) qx_pc_system.leave_charged_trace_at_fault();
  QX_CPU_LDEBUG(*this, "exception(0x%02x): error_code=%04x", vector, error_code);
  u32 type = 0, klass = 1, push_error = 0;
  if (vector < 20) {
    type = exceptions_info[vector].type;
    klass = exceptions_info[vector].klass;
    push_error = exceptions_info[vector].push_error;
  } else {
    panic("exception(%u): bad vector", vector);
  }
  if (vector != QX_DF_EXCEPTION && vector != QX_PF_EXCEPTION)
    error_code = (error_code & 0xfffe) | (u16)ext_event;

  if (fault_nesting > 0 && (fault_nesting > 2 || last_exception_type == 10)) {
    RIP() = insn_start_rip;
    if (rsp_restore_armed) RSP() = rsp_at_start;
    debug(RIP());
    fault_nesting = 0;
    if (qx_cpu_param_bool("cpu.reset_on_triple_fault", false)) {
      error(
          "exception(): 3rd (%d) exception with no resolution, shutdown status is %02xh, "
          "resetting",
          vector, qx_devices.cmos_dev ? qx_devices.cmos_dev->get_reg(0x0f) : 0);
      qx_pc_system.Reset(RESET_HARDWARE);
      qx_cpu_leave_instruction();
    }
    panic("exception(): 3rd (%d) exception with no resolution", vector);
    error("WARNING: Any simulation after this point is completely bogus !");
    shutdown();
  }

  if (klass == 1) {
    RIP() = insn_start_rip;
    if (rsp_restore_armed) RSP() = rsp_at_start;
    if (vector != QX_DB_EXCEPTION) {
      EFLAGS |= QX_EFLAGS_RF;
      async_event = 1;
    }
  }
  if (vector == QX_DB_EXCEPTION) {
    dr6 = (dr6 & 0xffff0ff0) | (debug_trap & 0xe00f);
    dr7 &= ~0x2000u;
  }
  ext_event = 1;

  if (type != 10 && fault_nesting > 0 && last_exception_type < 3 && type < 3 &&
      !is_exception_OK[last_exception_type][type])
    exception(QX_DF_EXCEPTION, 0);

  last_exception_type = (u8)type;
  fault_nesting++;
  if (cpu_mode == QX_MODE_IA32_REAL) {
    push_error = 0;
    error_code = 0;
  }
  interrupt((u8)vector, QX_HARDWARE_EXCEPTION, push_error, error_code);
  fault_nesting = 0;
  qx_cpu_leave_instruction();
}

void qx_cpu_c::interrupt(u8 vector, unsigned type, bool push_error, u16 error_code) {
  fetch_window_size = 0;
  unsigned soft_int = 0;
  switch (type) {
    case QX_SOFTWARE_INTERRUPT:
    case QX_SOFTWARE_EXCEPTION: soft_int = 1; break;
    case QX_EXTERNAL_INTERRUPT:
    case QX_NMI:
    case QX_HARDWARE_EXCEPTION:
    case QX_PRIVILEGED_SOFTWARE_INTERRUPT: break;
    default: panic("interrupt(): unknown exception type %d", type);
  }
  QX_CPU_LDEBUG(*this, "interrupt(): vector = %02x, TYPE = %u, EXT = %u", vector, type, ext_event);
  debug_trap = 0;
  inhibit_mask = 0;
  if (long_mode()) {
    long_mode_int(vector, soft_int, push_error, error_code);
  } else {
    rsp_at_start = RSP();
    rsp_restore_armed = 1;
    if (real_mode())
      real_mode_int(vector, push_error, error_code);
    else
      protected_mode_int(vector, soft_int, push_error, error_code);
    rsp_restore_armed = 0;
  }
  async_event |= QX_STOP_TRACE;
}

// Pushes on the current stack: write first, then move the stack pointer (SP or ESP by SS.B).
template <class T>
static void push_current(qx_cpu_c *c, T v) {
  auto write = [c](u32 off, T data) {
    if constexpr (sizeof(T) == 2)
      c->write_virtual_word_32(QX_SEG_REG_SS, off, data);
    else
      c->write_virtual_dword_32(QX_SEG_REG_SS, off, data);
  };
  if (c->sregs[QX_SEG_REG_SS].cache.u.segment.d_b) {
    u32 esp = (u32)c->RSP() - sizeof(T);
    write(esp, v);
    c->RSP() = esp;
  } else {
    u16 sp = (u16)(c->RSP() - sizeof(T));
    write(sp, v);
    c->set_reg16(4, sp);
  }
}

// Checks shared by the protected-mode and long-mode gates, after the gate type: a software
// interrupt needs gate DPL >= CPL (#GP), the gate must be present (#NP); then the gate's code
// segment selector must not be null (#GP(0)) and must name a present (#NP), accessible code
// segment (#GP(selector)); in long mode a 64-bit one. `mode`: "" or "(long mode)" for the log.
static void check_gate_target(qx_cpu_c *c, const qx_descriptor_t &gate, unsigned soft_int,
                              u16 vec_code, bool long_mode, qx_selector_t *cs_selector,
                              qx_descriptor_t *cs_desc) {
  const char *mode = long_mode ? "(long mode)" : "()";
  if (soft_int && gate.dpl < c->CPL()) {
    c->error("interrupt%s: soft_int && (gate.dpl < CPL)", mode);
    c->exception(QX_GP_EXCEPTION, vec_code);
  }
  if (!gate.p) {
    c->error("interrupt%s: gate not present", mode);
    c->exception(QX_NP_EXCEPTION, vec_code);
  }
  if (gate.type == 5) return;  // a task gate names a TSS, checked by the caller
  u16 cs_sel = gate.u.gate.dest_selector;
  if ((cs_sel & 0xfffc) == 0) {
    c->error("int_trap_gate%s: selector null", mode);
    c->exception(QX_GP_EXCEPTION, 0);
  }
  parse_selector(cs_sel, cs_selector);
  u32 d1, d2;
  c->fetch_raw_descriptor(cs_selector, &d1, &d2, QX_GP_EXCEPTION);
  parse_descriptor(d1, d2, cs_desc);
  if (!cs_desc->valid || !cs_desc->segment || !IS_CODE_SEGMENT(cs_desc->type) ||
      cs_desc->dpl > c->CPL()) {
    c->error("interrupt%s: not accessible or not code segment cs=0x%04x", mode, cs_sel);
    c->exception(QX_GP_EXCEPTION, cs_sel & 0xfffc);
  }
  if (long_mode && (!cs_desc->u.segment.l || cs_desc->u.segment.d_b)) {
    c->error("interrupt(long mode): must be 64 bit segment");
    c->exception(QX_GP_EXCEPTION, cs_sel & 0xfffc);
  }
  if (!cs_desc->p) {
    c->error("interrupt%s: segment not present", mode);
    c->exception(QX_NP_EXCEPTION, cs_sel & 0xfffc);
  }
}

void qx_cpu_c::real_mode_int(u8 vector, bool /*push_error*/, u16 /*error_code*/) {
  if ((u32)vector * 4 + 2 >= idtr.limit) {
    error("interrupt(real mode) vector > idtr.limit");
    exception(QX_GP_EXCEPTION, 0);
  }
  push_current<u16>(this, (u16)force_flags());
  push_current<u16>(this, sregs[QX_SEG_REG_CS].selector.value);
  push_current<u16>(this, (u16)RIP());
  u16 new_ip = system_read_word(idtr.base + vector * 4);
  if (new_ip > sregs[QX_SEG_REG_CS].cache.u.segment.limit_scaled) {
    error("interrupt(real mode): instruction pointer not within code segment limits");
    exception(QX_GP_EXCEPTION, 0);
  }
  u16 cs = system_read_word(idtr.base + vector * 4 + 2);
  load_seg_reg(&sregs[QX_SEG_REG_CS], cs);
  RIP() = new_ip;
  EFLAGS &= 0xfffafcff;
  handleAlignmentCheck();
}

void qx_cpu_c::protected_mode_int(u8 vector, unsigned soft_int, bool push_error, u16 error_code) {
  u16 vec_code = vector * 8 + 2;
  if ((u32)vector * 8 + 6 >= idtr.limit) {
    error("interrupt(): vector must be within IDT table limits, IDT.limit = 0x%x", idtr.limit);
    exception(QX_GP_EXCEPTION, vec_code);
  }
  u64 raw = system_read_qword(idtr.base + vector * 8);
  qx_descriptor_t gate;
  parse_descriptor((u32)raw, (u32)(raw >> 32), &gate);
  if (!gate.valid || gate.segment) {
    error("interrupt(): gate descriptor is not valid sys seg (vector=0x%02x)", vector);
    exception(QX_GP_EXCEPTION, vec_code);
  }
  switch (gate.type) {
    case 5:
    case 6:
    case 7:
    case 14:
    case 15: break;
    default:
      error("interrupt(): gate.type(%u) != {5,6,7,14,15}", gate.type);
      exception(QX_GP_EXCEPTION, vec_code);
  }
  qx_selector_t cs_selector;
  qx_descriptor_t cs_desc;
  check_gate_target(this, gate, soft_int, vec_code, false, &cs_selector, &cs_desc);

  if (gate.type == 5) {
    qx_selector_t tss_selector;
    parse_selector(gate.u.taskgate.tss_selector, &tss_selector);
    if (tss_selector.ti) {
      error("interrupt(): tss_selector.ti=1 from gate descriptor - #GP(tss_selector)");
      exception(QX_GP_EXCEPTION, tss_selector.value & 0xfffc);
    }
    u32 d1, d2;
    fetch_raw_descriptor(&tss_selector, &d1, &d2, QX_GP_EXCEPTION);
    qx_descriptor_t tss;
    parse_descriptor(d1, d2, &tss);
    if (!tss.valid || tss.segment) {
      error("interrupt(): TSS selector points to invalid or bad TSS - #GP(tss_selector)");
      exception(QX_GP_EXCEPTION, tss_selector.value & 0xfffc);
    }
    if (tss.type != 1 && tss.type != 9) {
      error("interrupt(): TSS selector points to bad TSS - #GP(tss_selector)");
      exception(QX_GP_EXCEPTION, tss_selector.value & 0xfffc);
    }
    if (!tss.p) {
      error("interrupt(): TSS descriptor.p == 0");
      exception(QX_NP_EXCEPTION, tss_selector.value & 0xfffc);
    }
    task_switch(nullptr, &tss_selector, &tss, 3, d1, d2);
    rsp_at_start = RSP();
    rsp_restore_armed = 1;
    if (push_error) {
      if (tss.type == 1)
        push_current<u16>(this, error_code);
      else
        push_current<u32>(this, error_code);
    }
    if ((u32)RIP() > sregs[QX_SEG_REG_CS].cache.u.segment.limit_scaled) {
      error("interrupt(): EIP > CS.limit");
      exception(QX_GP_EXCEPTION, 0);
    }
    rsp_restore_armed = 0;
    return;
  }

  u16 cs_sel = gate.u.gate.dest_selector;
  u32 offset = gate.u.gate.dest_offset;
  bool gate32 = gate.type >= 14;
  u32 flags = force_flags();

  if (!IS_CODE_SEGMENT_CONFORMING(cs_desc.type) && cs_desc.dpl < CPL()) {
    QX_CPU_LDEBUG(*this, "interrupt(): INTERRUPT TO INNER PRIVILEGE");
    u16 ss_sel;
    u32 esp;
    get_SS_ESP_from_TSS(cs_desc.dpl, &ss_sel, &esp);
    if (v8086_mode() && cs_desc.dpl != 0) {
      error("interrupt(): code segment DPL(%d) != 0 in v8086 mode", cs_desc.dpl);
      exception(QX_GP_EXCEPTION, cs_sel & 0xfffc);
    }
    if ((ss_sel & 0xfffc) == 0) {
      error("interrupt(): SS selector null");
      exception(QX_TS_EXCEPTION, 0);
    }
    qx_selector_t ss_selector;
    parse_selector(ss_sel, &ss_selector);
    u32 s1, s2;
    fetch_raw_descriptor(&ss_selector, &s1, &s2, QX_TS_EXCEPTION);
    qx_descriptor_t ss_desc;
    parse_descriptor(s1, s2, &ss_desc);
    if (ss_selector.rpl != cs_desc.dpl) {
      error("interrupt(): SS.rpl != CS.dpl");
      exception(QX_TS_EXCEPTION, ss_sel & 0xfffc);
    }
    if (ss_desc.dpl != cs_desc.dpl) {
      error("interrupt(): SS.dpl != CS.dpl");
      exception(QX_TS_EXCEPTION, ss_sel & 0xfffc);
    }
    if (!ss_desc.valid || !ss_desc.segment || (ss_desc.type & 0xa) != 2) {
      error("interrupt(): SS is not writable data segment");
      exception(QX_TS_EXCEPTION, ss_sel & 0xfffc);
    }
    if (!ss_desc.p) {
      error("interrupt(): SS not present");
      exception(QX_SS_EXCEPTION, ss_sel & 0xfffc);
    }
    if (offset > cs_desc.u.segment.limit_scaled) {
      error("interrupt(): gate EIP > CS.limit");
      exception(QX_GP_EXCEPTION, 0);
    }
    qx_segment_reg_t new_ss;
    new_ss.selector = ss_selector;
    new_ss.selector.rpl = cs_desc.dpl;
    new_ss.cache = ss_desc;
    new_ss.cache.valid = SegValidCache;
    unsigned pl = cs_desc.dpl;
    bool ss32 = ss_desc.u.segment.d_b;
    u32 sp = ss32 ? esp : (u16)esp;
    auto push = [&](u32 v) {
      if (gate32) {
        sp = ss32 ? sp - 4 : (u16)(sp - 4);
        write_new_stack_dword_32(&new_ss, sp, pl, v);
      } else {
        sp = ss32 ? sp - 2 : (u16)(sp - 2);
        write_new_stack_word_32(&new_ss, sp, pl, (u16)v);
      }
    };
    bool from_v86 = v8086_mode();
    if (from_v86) {
      push(sregs[QX_SEG_REG_GS].selector.value);
      push(sregs[QX_SEG_REG_FS].selector.value);
      push(sregs[QX_SEG_REG_DS].selector.value);
      push(sregs[QX_SEG_REG_ES].selector.value);
    }
    push(sregs[QX_SEG_REG_SS].selector.value);
    push((u32)RSP());
    push(flags);
    push(sregs[QX_SEG_REG_CS].selector.value);
    push((u32)RIP());
    if (push_error) push(error_code);
    if (ss32)
      RSP() = sp;
    else
      set_reg16(4, (u16)sp);
    load_cs(&cs_selector, &cs_desc, (u8)pl);
    load_ss(&ss_selector, &ss_desc, (u8)pl);
    if (from_v86) {
      for (unsigned s : {QX_SEG_REG_GS, QX_SEG_REG_FS, QX_SEG_REG_DS, QX_SEG_REG_ES}) {
        sregs[s].selector.value = 0;
        sregs[s].cache.valid = 0;
      }
    }
  } else {
    QX_CPU_LDEBUG(*this, "interrupt(): INTERRUPT TO SAME PRIVILEGE");
    if (v8086_mode() && (IS_CODE_SEGMENT_CONFORMING(cs_desc.type) || cs_desc.dpl != 0)) {
      error("interrupt(): code segment conforming or DPL(%d) != 0 in v8086 mode", cs_desc.dpl);
      exception(QX_GP_EXCEPTION, cs_sel & 0xfffc);
    }
    if (offset > cs_desc.u.segment.limit_scaled) {
      error("interrupt(): IP > CS descriptor limit");
      exception(QX_GP_EXCEPTION, 0);
    }
    if (gate32) {
      push_current<u32>(this, flags);
      push_current<u32>(this, sregs[QX_SEG_REG_CS].selector.value);
      push_current<u32>(this, (u32)RIP());
      if (push_error) push_current<u32>(this, error_code);
    } else {
      push_current<u16>(this, (u16)flags);
      push_current<u16>(this, sregs[QX_SEG_REG_CS].selector.value);
      push_current<u16>(this, (u16)RIP());
      if (push_error) push_current<u16>(this, error_code);
    }
    load_cs(&cs_selector, &cs_desc, (u8)CPL());
  }
  RIP() = offset;
  if (gate.type == 6 || gate.type == 14) EFLAGS &= ~QX_EFLAGS_IF;
  EFLAGS &= ~(QX_EFLAGS_TF | QX_EFLAGS_NT | QX_EFLAGS_VM | QX_EFLAGS_RF);
  handleCpuModeChange();
}

void qx_cpu_c::long_mode_int(u8 vector, unsigned soft_int, bool push_error, u16 error_code) {
  u16 vec_code = vector * 8 + 2;
  if ((u32)vector * 16 + 14 >= idtr.limit) {
    error("interrupt(long mode): vector must be within IDT table limits, IDT.limit = 0x%x",
          idtr.limit);
    exception(QX_GP_EXCEPTION, vec_code);
  }
  u64 lo = system_read_qword(idtr.base + vector * 16);
  u64 hi = system_read_qword(idtr.base + vector * 16 + 8);
  if (hi & 0x00001F0000000000ull) {
    error("interrupt(long mode): IDT entry extended attributes DWORD4 TYPE != 0");
    exception(QX_GP_EXCEPTION, vec_code);
  }
  qx_descriptor_t gate;
  parse_descriptor((u32)lo, (u32)(lo >> 32), &gate);
  if (!gate.valid || gate.segment) {
    error("interrupt(long mode): gate descriptor is not valid sys seg");
    exception(QX_GP_EXCEPTION, vec_code);
  }
  if (gate.type != 14 && gate.type != 15) {
    error("interrupt(long mode): unsupported gate type %u", gate.type);
    exception(QX_GP_EXCEPTION, vec_code);
  }
  qx_selector_t cs_selector;
  qx_descriptor_t cs_desc;
  check_gate_target(this, gate, soft_int, vec_code, true, &cs_selector, &cs_desc);
  u64 target = ((u64)(u32)hi << 32) | gate.u.gate.dest_offset;
  unsigned ist = gate.u.gate.param_count & 7;
  u64 rsp;
  bool inner = !IS_CODE_SEGMENT_CONFORMING(cs_desc.type) && cs_desc.dpl < CPL();
  if (inner) {
    QX_CPU_LDEBUG(*this, "interrupt(long mode): INTERRUPT TO INNER PRIVILEGE");
    if (ist) {
      ldebug("interrupt(long mode): trap to IST, vector = %d", ist);
      rsp = get_RSP_from_TSS(ist + 3);
    } else {
      rsp = get_RSP_from_TSS(cs_desc.dpl);
    }
  } else {
    QX_CPU_LDEBUG(*this, "interrupt(long mode): INTERRUPT TO SAME PRIVILEGE");
    if (ist) {
      ldebug("interrupt(long mode): trap to IST, vector = %d", ist);
      rsp = get_RSP_from_TSS(ist + 3);
    } else {
      rsp = RSP();
    }
  }
  rsp &= ~(u64)0xf;
  unsigned pl = inner ? cs_desc.dpl : CPL();
  u32 flags = force_flags();
  write_new_stack_qword_64(rsp - 8, pl, sregs[QX_SEG_REG_SS].selector.value);
  write_new_stack_qword_64(rsp - 16, pl, RSP());
  write_new_stack_qword_64(rsp - 24, pl, flags);
  write_new_stack_qword_64(rsp - 32, pl, sregs[QX_SEG_REG_CS].selector.value);
  write_new_stack_qword_64(rsp - 40, pl, RIP());
  rsp -= 40;
  if (push_error) {
    write_new_stack_qword_64(rsp - 8, pl, error_code);
    rsp -= 8;
  }
  branch_far64(&cs_selector, &cs_desc, target, (u8)pl);
  if (inner) load_null_selector(&sregs[QX_SEG_REG_SS], pl);
  RSP() = rsp;
  if (gate.type == 14) EFLAGS &= ~QX_EFLAGS_IF;
  EFLAGS &= ~(QX_EFLAGS_TF | QX_EFLAGS_NT | QX_EFLAGS_RF);
}
