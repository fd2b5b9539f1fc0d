// The processor loop: runs decoded traces, counts one tick per instruction, handles the events
// between instructions (halt, SMI, INIT, NMI, interrupts, debug traps, DMA), maintains the fetch
// window of the current code page, and drives repeated string instructions.

#include "cpu/cpu.h"

#include "cpu/apic/apic.h"
#include "cpu/exec/trace_lockstep.h"
#include "cpu/exec/translator.h"
#include "platform/devices.h"
#include "platform/memory.h"
#include "platform/pc_system.h"

[[noreturn]] void qx_cpu_leave_instruction();

namespace {

inline void count_tick() {
  if (--qx_pc_system.currCountdown == 0) {
    qx_pc_system.countdownEvent();
    // A stop request made by a timer reaches the loop through async_event.
    if (qx_pc_system.quit_requested) qx_cpu.async_event |= 1;
  }
}

}  // namespace

// The return point of guest faults. exception() delivers a fault and then leaves the running
// instruction with a long jump back into cpu_loop: no code of the abandoned handler runs after it.
// A long jump is used because a C++ throw through the handler frames costs some 14,000 host
// instructions (bench_cpu_mix measures both); it is sound because the frames between exception()
// and cpu_loop hold no objects with destructors, which tests/cpu/unwind_test.cc checks for every
// instruction handler and processor member. Outside cpu_loop (tests calling handlers directly)
// the fault is thrown as qx_guest_fault_t instead.
// The compiler's own setjmp/longjmp pair restores only the frame, stack and resume address:
// the C library's longjmp also walks the thread's cleanup handlers, which the loop never has.
namespace {
void *exception_env[5];
bool exception_env_armed = false;
}  // namespace

void qx_cpu_leave_instruction() {
  if (exception_env_armed) __builtin_longjmp(exception_env, 1);
  throw qx_guest_fault_t();
}

// One trace with the instruction counter and the disassembly log of every instruction.
static void __attribute__((noinline))
run_trace_counted(qx_cpu_c *c, qxInstruction_c *i, qxInstruction_c *last) {
  for (;;) {
    c->icount++;
    c->debug_disasm_instruction(c->insn_start_rip);
    c->reg_file[QX_RIP_REG] += i->insn_length;
    i->run_fn(i);
    c->insn_start_rip = c->reg_file[QX_RIP_REG];
    count_tick();
    if (c->async_event) {
      c->async_event &= ~QX_STOP_TRACE;
      return;
    }
    if (++i == last) return;
  }
}

// The entry of the trace at RIP (decoded on a miss).
__attribute__((always_inline)) static inline qxICacheEntry_c *trace_at_rip(qx_cpu_c *c, u64 rip) {
  u64 eipBiased = rip + c->fetch_page_bias;
  if (eipBiased >= c->fetch_window_size) {
    // A fault of the fetch restarts here; the fast path of the loop has not kept the start.
    c->insn_start_rip = rip;
    c->prefetch();
    eipBiased = c->reg_file[QX_RIP_REG] + c->fetch_page_bias;
  }
  u64 pAddr = c->fetch_phys_page + eipBiased;
  qxICacheEntry_c *entry = &c->icache_entry[qx_icache_index(pAddr, c->fetch_mode_mask)];
  // Keeps the entry's address in a register rather than its index.
  asm("" : "+r"(entry));
  if (entry->pAddr != pAddr) {
    // The last trace is over: a fault from here on has no charged ticks to hand back, and the
    // decoder restarts at the instruction start.
    qx_pc_system.charged_trace = nullptr;
    c->insn_start_rip = c->reg_file[QX_RIP_REG];
    c->serveICacheMiss(entry, (u32)eipBiased, pAddr);
  }
  return entry;
}

// Runs traces until handleAsyncEvent asks to leave the loop, with the instruction counter and
// the disassembly log of every instruction.
static void __attribute__((noinline)) run_traces_counted(qx_cpu_c *c) {
  for (;;) {
    if (c->async_event) {
      if (c->handleAsyncEvent()) return;
    }
    qxICacheEntry_c *entry = trace_at_rip(c, c->reg_file[QX_RIP_REG]);
    run_trace_counted(c, entry->i, entry->i + entry->tlen);
  }
}

// The end of a trace whose ticks were settled inside it: what the trace's end handed back is
// taken again, and the running instruction's own tick is counted as a step counts it.
static void __attribute__((noinline)) pay_tick_debt(qx_cpu_c *c) {
  c->async_event &= ~QX_TICK_DEBT;
  qx_pc_system.currCountdown -= qx_pc_system.tick_debt - 1;
  qx_pc_system.tick_debt = 0;
  count_tick();
}

// Runs traces until handleAsyncEvent asks to leave the loop. Events are looked at between
// instructions; the next trace starts without another look when none is pending.
//
// A trace runs as straight-line code: the steps are unrolled for the longest trace and a trace
// of n instructions enters them n steps before their end, so every step addresses its decoded
// instruction at a fixed offset from one base pointer (the trace's end less the longest trace)
// and no step counts or compares.
//
// The steps of a charged trace advance RIP only: insn_start_rip is not kept. Whoever needs the
// running instruction's start while the trace runs (a fault, a settle, the x87's last
// instruction pointer) finds it from RIP through the trace (platform/pc_system.cc).
// Every way out of the fast path stores it again.
//
// When the countdown to the next timer event is longer than the trace, no event can fall inside
// it: its ticks are charged at once when it starts, and a trace that ends early hands back those
// of the steps it did not run (a fixed number for each step). Otherwise the trace runs step by
// step with a tick after each instruction.
static void __attribute__((noinline)) run_traces(qx_cpu_c *c) {
  c->rsp_restore_armed = 0;
  c->ext_event = 0;
  c->insn_start_rip = c->reg_file[QX_RIP_REG];
  // Only a caller sets `trace`, outside the loop.
  if (c->trace) {
    run_traces_counted(c);
    return;
  }
  static_assert(QX_MAX_TRACE_LENGTH == 64, "the unrolled steps below");
  // No trace is charged here: a fault hands back the charged ticks of its trace.
  for (;;) {
    if (c->async_event) {
      if (c->handleAsyncEvent()) return;
    }
    // RIP after the last step: the next trace is looked up from it without reading it back.
    u64 rip = c->reg_file[QX_RIP_REG];
    for (;;) {
    next_trace:
      qxICacheEntry_c *entry = trace_at_rip(c, rip);
      size_t tlen = entry->tlen;
      if (tlen - 1 >= QX_MAX_TRACE_LENGTH) __builtin_unreachable();
      // No object lies there: only the steps' fixed offsets from it are used.
      qxInstruction_c *base = (qxInstruction_c *)entry->steps_base;
      qx_host_trace_fn host_fn;
      // Charges the trace, unless the countdown would reach zero inside it.
      asm goto("subl %k1, %0\n\tjbe %l[step_by_step]"
               :
               : "m"(qx_pc_system.currCountdown), "r"(tlen)
               : "cc", "memory"
               : step_by_step);
      qx_pc_system.charged_trace = entry;
      // A translated trace runs the same steps as host code and returns the ticks to hand back.
      host_fn = entry->host_fn;
      if (!host_fn && __builtin_expect(--entry->heat == 0, 0)) host_fn = qx_translate_trace(entry);
      // Host code looks at the event word only after the instructions that may set it: with an
      // event still pending (an interrupt held off by its one-instruction shadow) the steps below
      // run the trace, and they leave it after its first instruction.
      if (host_fn && !c->async_event) {
        // Tests may have every translated trace checked against the interpreter.
        u32 unrun = __builtin_expect(qx_lockstep_on, 0)
                        ? qx_lockstep_run_trace(entry, host_fn, &exception_env_armed)
                        : host_fn();
        rip = c->reg_file[QX_RIP_REG];
        qx_pc_system.currCountdown += unrun;
        if (!(c->async_event &= ~QX_STOP_TRACE)) goto next_trace;
        goto pending_event;
      }
      // The step of the instruction k places before the end of the longest trace. The event word
      // is compared in memory (the compiler would load it into a register first): the step costs
      // one compare and one branch when nothing is pending. The last step needs no compare: the
      // end of the trace looks at the event word anyway.
// clang-format off
#define QX_TRACE_STEP_RUN(k)                                                             \
  step_##k:                                                                              \
    c->reg_file[QX_RIP_REG] += base[k].insn_length;                                      \
    base[k].run_fn(&base[k]);
#define QX_TRACE_STEP(k)                                                                 \
    QX_TRACE_STEP_RUN(k)                                                                 \
    asm goto("cmpl $0, %0\n\tjne %l[end_after_" #k "]" : : "m"(c->async_event) : "cc"    \
             : end_after_##k);
// A taken branch only ends the trace; anything else is an event. The event word is changed in
// memory: the compiler would have every step's end load it into a register first.
#define QX_TRACE_END_AFTER(k)                                                            \
  end_after_##k:                                                                         \
    rip = c->reg_file[QX_RIP_REG];                                                       \
    qx_pc_system.currCountdown += 63 - k;                                                \
    asm goto("andl %1, %0\n\tje %l[next_trace]" : "+m"(c->async_event)                   \
             : "i"(~QX_STOP_TRACE) : "cc" : next_trace);                                 \
    goto pending_event;
      // clang-format on
      // A step that ends the trace early hands back the ticks of the steps after it and takes
      // the branch to the next trace itself: one jump less than meeting the other ends first.
      // A trace of n instructions starts at step 64 - n. The steps are entered through a table
      // of their addresses: a switch would compare n against its range first.
      static const void *const first_step[QX_MAX_TRACE_LENGTH] = {
          &&step_63, &&step_62, &&step_61, &&step_60, &&step_59, &&step_58, &&step_57, &&step_56,
          &&step_55, &&step_54, &&step_53, &&step_52, &&step_51, &&step_50, &&step_49, &&step_48,
          &&step_47, &&step_46, &&step_45, &&step_44, &&step_43, &&step_42, &&step_41, &&step_40,
          &&step_39, &&step_38, &&step_37, &&step_36, &&step_35, &&step_34, &&step_33, &&step_32,
          &&step_31, &&step_30, &&step_29, &&step_28, &&step_27, &&step_26, &&step_25, &&step_24,
          &&step_23, &&step_22, &&step_21, &&step_20, &&step_19, &&step_18, &&step_17, &&step_16,
          &&step_15, &&step_14, &&step_13, &&step_12, &&step_11, &&step_10, &&step_9,  &&step_8,
          &&step_7,  &&step_6,  &&step_5,  &&step_4,  &&step_3,  &&step_2,  &&step_1,  &&step_0,
      };
      goto *first_step[tlen - 1];
      QX_TRACE_STEP(0)
      QX_TRACE_STEP(1)
      QX_TRACE_STEP(2)
      QX_TRACE_STEP(3)
      QX_TRACE_STEP(4)
      QX_TRACE_STEP(5)
      QX_TRACE_STEP(6)
      QX_TRACE_STEP(7)
      QX_TRACE_STEP(8)
      QX_TRACE_STEP(9)
      QX_TRACE_STEP(10)
      QX_TRACE_STEP(11)
      QX_TRACE_STEP(12)
      QX_TRACE_STEP(13)
      QX_TRACE_STEP(14)
      QX_TRACE_STEP(15)
      QX_TRACE_STEP(16)
      QX_TRACE_STEP(17)
      QX_TRACE_STEP(18)
      QX_TRACE_STEP(19)
      QX_TRACE_STEP(20)
      QX_TRACE_STEP(21)
      QX_TRACE_STEP(22)
      QX_TRACE_STEP(23)
      QX_TRACE_STEP(24)
      QX_TRACE_STEP(25)
      QX_TRACE_STEP(26)
      QX_TRACE_STEP(27)
      QX_TRACE_STEP(28)
      QX_TRACE_STEP(29)
      QX_TRACE_STEP(30)
      QX_TRACE_STEP(31)
      QX_TRACE_STEP(32)
      QX_TRACE_STEP(33)
      QX_TRACE_STEP(34)
      QX_TRACE_STEP(35)
      QX_TRACE_STEP(36)
      QX_TRACE_STEP(37)
      QX_TRACE_STEP(38)
      QX_TRACE_STEP(39)
      QX_TRACE_STEP(40)
      QX_TRACE_STEP(41)
      QX_TRACE_STEP(42)
      QX_TRACE_STEP(43)
      QX_TRACE_STEP(44)
      QX_TRACE_STEP(45)
      QX_TRACE_STEP(46)
      QX_TRACE_STEP(47)
      QX_TRACE_STEP(48)
      QX_TRACE_STEP(49)
      QX_TRACE_STEP(50)
      QX_TRACE_STEP(51)
      QX_TRACE_STEP(52)
      QX_TRACE_STEP(53)
      QX_TRACE_STEP(54)
      QX_TRACE_STEP(55)
      QX_TRACE_STEP(56)
      QX_TRACE_STEP(57)
      QX_TRACE_STEP(58)
      QX_TRACE_STEP(59)
      QX_TRACE_STEP(60)
      QX_TRACE_STEP(61)
      QX_TRACE_STEP(62)
      QX_TRACE_STEP_RUN(63)
      // The last step hands back nothing.
      QX_TRACE_END_AFTER(63)
    pending_event:
      if (qx_pc_system.tick_debt) {
        pay_tick_debt(c);
        if (!c->async_event) continue;
      }
      qx_pc_system.charged_trace = nullptr;
      c->insn_start_rip = rip;
      break;
      QX_TRACE_END_AFTER(0)
      QX_TRACE_END_AFTER(1)
      QX_TRACE_END_AFTER(2)
      QX_TRACE_END_AFTER(3)
      QX_TRACE_END_AFTER(4)
      QX_TRACE_END_AFTER(5)
      QX_TRACE_END_AFTER(6)
      QX_TRACE_END_AFTER(7)
      QX_TRACE_END_AFTER(8)
      QX_TRACE_END_AFTER(9)
      QX_TRACE_END_AFTER(10)
      QX_TRACE_END_AFTER(11)
      QX_TRACE_END_AFTER(12)
      QX_TRACE_END_AFTER(13)
      QX_TRACE_END_AFTER(14)
      QX_TRACE_END_AFTER(15)
      QX_TRACE_END_AFTER(16)
      QX_TRACE_END_AFTER(17)
      QX_TRACE_END_AFTER(18)
      QX_TRACE_END_AFTER(19)
      QX_TRACE_END_AFTER(20)
      QX_TRACE_END_AFTER(21)
      QX_TRACE_END_AFTER(22)
      QX_TRACE_END_AFTER(23)
      QX_TRACE_END_AFTER(24)
      QX_TRACE_END_AFTER(25)
      QX_TRACE_END_AFTER(26)
      QX_TRACE_END_AFTER(27)
      QX_TRACE_END_AFTER(28)
      QX_TRACE_END_AFTER(29)
      QX_TRACE_END_AFTER(30)
      QX_TRACE_END_AFTER(31)
      QX_TRACE_END_AFTER(32)
      QX_TRACE_END_AFTER(33)
      QX_TRACE_END_AFTER(34)
      QX_TRACE_END_AFTER(35)
      QX_TRACE_END_AFTER(36)
      QX_TRACE_END_AFTER(37)
      QX_TRACE_END_AFTER(38)
      QX_TRACE_END_AFTER(39)
      QX_TRACE_END_AFTER(40)
      QX_TRACE_END_AFTER(41)
      QX_TRACE_END_AFTER(42)
      QX_TRACE_END_AFTER(43)
      QX_TRACE_END_AFTER(44)
      QX_TRACE_END_AFTER(45)
      QX_TRACE_END_AFTER(46)
      QX_TRACE_END_AFTER(47)
      QX_TRACE_END_AFTER(48)
      QX_TRACE_END_AFTER(49)
      QX_TRACE_END_AFTER(50)
      QX_TRACE_END_AFTER(51)
      QX_TRACE_END_AFTER(52)
      QX_TRACE_END_AFTER(53)
      QX_TRACE_END_AFTER(54)
      QX_TRACE_END_AFTER(55)
      QX_TRACE_END_AFTER(56)
      QX_TRACE_END_AFTER(57)
      QX_TRACE_END_AFTER(58)
      QX_TRACE_END_AFTER(59)
      QX_TRACE_END_AFTER(60)
      QX_TRACE_END_AFTER(61)
      QX_TRACE_END_AFTER(62)
#undef QX_TRACE_STEP
#undef QX_TRACE_STEP_RUN
#undef QX_TRACE_END_AFTER
    step_by_step:
      qx_pc_system.currCountdown += (u32)tlen;
      qx_pc_system.charged_trace = nullptr;
      c->insn_start_rip = rip;
      for (qxInstruction_c *i = base + (QX_MAX_TRACE_LENGTH - tlen);;) {
        c->reg_file[QX_RIP_REG] += i->insn_length;
        i->run_fn(i);
        c->insn_start_rip = c->reg_file[QX_RIP_REG];
        count_tick();
        if (c->async_event || ++i == base + QX_MAX_TRACE_LENGTH) goto end_after_63;
      }
    }
  }
}

// A guest fault ends the running instruction; it costs one tick, as a step would count it.
// exception() has left a charged trace already (it needs the faulting instruction's start) and
// handed back all its ticks; a shutdown leaves one charged: that tick is charged already (and
// the countdown cannot reach zero), and the ticks of the instructions after the faulting one are
// handed back. Ticks settled inside the instruction are exact already, and no trace end takes
// their debt.
__attribute__((always_inline)) static inline void fault_tick() {
  if (const qxICacheEntry_c *e = (const qxICacheEntry_c *)qx_pc_system.charged_trace) {
    if (e->tlen > 1) qx_pc_system.currCountdown += qx_pc_system.ticks_ahead() - 1;
    qx_pc_system.charged_trace = nullptr;
    return;
  }
  if (qx_pc_system.tick_debt) {
    qx_pc_system.tick_debt = 0;
    qx_cpu.async_event &= ~QX_TICK_DEBT;
  }
  count_tick();
}

void qx_cpu_c::cpu_loop(unsigned /*count*/) {
  for (;;) {
    // A guest fault comes back here; the faulting instruction costs one tick.
    if (__builtin_setjmp(exception_env)) fault_tick();
    exception_env_armed = true;
    try {
      run_traces(this);
      exception_env_armed = false;
      return;
    } catch (const qx_guest_fault_t &) {
      fault_tick();
    }
  }
}

qxICacheEntry_c *qx_cpu_c::getICacheEntry() {
  return trace_at_rip(this, reg_file[QX_RIP_REG]);
}

void qx_cpu_c::set_INTR(unsigned level) {
  INTR = level;
  async_event = 1;
}

void qx_cpu_c::deliver_NMI() {
  pending_NMI = 1;
  async_event = 1;
}

void qx_cpu_c::deliver_SMI() {
  pending_SMI = 1;
  async_event = 1;
}

void qx_cpu_c::deliver_INIT() {
  if (disable_INIT) return;
  pending_INIT = 1;
  async_event = 1;
}

void qx_cpu_c::deliver_SIPI(unsigned vector) {
  if (activity_state != QX_ACTIVITY_STATE_WAIT_FOR_SIPI) {
    info("CPU %d started up by APIC, but was not halted at the time", cpu_id);
    return;
  }
  activity_state = 0;
  RIP() = 0;
  load_seg_reg(&sregs[QX_SEG_REG_CS], (u16)(vector << 8));
  disable_INIT = 0;
  async_event = 1;
  info("CPU %d started up at %04X:%08X by APIC", cpu_id, vector << 8, (u32)RIP());
}

static bool interrupts_wanted(qx_cpu_c *c) {
  return c->INTR || c->lapic->INTR;
}

int qx_cpu_c::handleAsyncEvent() {
  bool halted_path = false;
  if (activity_state) {
    halted_path = true;
    for (;;) {
      if (interrupts_wanted(this) &&
          ((EFLAGS & QX_EFLAGS_IF) || activity_state == QX_ACTIVITY_STATE_MWAIT_IF))
        break;
      if (pending_NMI || pending_SMI || pending_INIT) break;
      if (activity_state == 0) {
        info("handleAsyncEvent: reset detected in HLT state");
        halted_path = false;
        break;
      }
      if (qx_pc_system.quit_requested) return 1;
      if (qx_pc_system.HRQ) {
        qx_devices.dma_dev->raise_HLDA();
      } else if (qx_pc_system.currCountdown > 10) {
        // Nothing changes until the next timer event: the whole steps of 10 ticks before the
        // one that reaches it pass at once, with the same tick count as one by one.
        qx_pc_system.currCountdown -= (qx_pc_system.currCountdown - 1) / 10 * 10;
      }
      u32 n = 10;
      while (qx_pc_system.currCountdown <= n) {
        n -= qx_pc_system.currCountdown;
        qx_pc_system.currCountdown = 0;
        qx_pc_system.countdownEvent();
      }
      qx_pc_system.currCountdown -= n;
    }
    if (halted_path) {
      activity_state = 0;
      inhibit_mask = 0;
    }
  }
  if (!halted_path) {
    if (qx_pc_system.quit_requested) return 1;
    inhibit_mask = (inhibit_mask << 2) & 0xf;
  }

  if (debug_trap & 0x8000) exception(QX_DB_EXCEPTION, 0);
  if (pending_SMI && !in_smm) {
    pending_SMI = 0;
    enter_system_management_mode();
  }
  if (pending_INIT && !disable_INIT) reset(RESET_SOFTWARE);
  if (debug_trap && !(inhibit_mask & QX_INHIBIT_DEBUG_SHADOW)) exception(QX_DB_EXCEPTION, 0);

  if (!(inhibit_mask & QX_INHIBIT_INTERRUPTS_SHADOW)) {
    if (pending_NMI && !disable_NMI) {
      pending_NMI = 0;
      disable_NMI = 1;
      ext_event = 1;
      interrupt(2, QX_NMI, false, 0);
      ext_event = 0;
      insn_start_rip = RIP();
    } else if (interrupts_wanted(this) && (EFLAGS & QX_EFLAGS_IF)) {
      u8 vector = lapic->INTR ? lapic->acknowledge_int() : qx_devices.pic_dev->IAC();
      ext_event = 1;
      interrupt(vector, QX_EXTERNAL_INTERRUPT, false, 0);
      ext_event = 0;
      insn_start_rip = RIP();
    } else if (qx_pc_system.HRQ) {
      qx_devices.dma_dev->raise_HLDA();
    }
  }
  if (EFLAGS & QX_EFLAGS_RF) EFLAGS &= ~QX_EFLAGS_RF;
  if (EFLAGS & QX_EFLAGS_TF) debug_trap |= 0x4000;

  // A pending NMI, SMI or INIT keeps the request even while it is blocked (inside an NMI
  // handler, in SMM), so that it is taken as soon as the block ends.
  if ((interrupts_wanted(this) && (EFLAGS & QX_EFLAGS_IF)) || debug_trap || qx_pc_system.HRQ ||
      pending_NMI || pending_SMI || pending_INIT || qx_pc_system.quit_requested)
    async_event = 1;
  else
    async_event = 0;
  return 0;
}

namespace {

// RIP's linear address and the fetch window of its page (the bias from RIP to the page offset,
// the bytes of the page within CS); false where RIP is not canonical or lies beyond CS.
bool rip_window(const qx_cpu_c *c, u64 *laddr, u64 *bias, u32 *window) {
  if (c->cpu_mode == QX_MODE_LONG_64) {
    u64 rip = c->reg_file[QX_RIP_REG];
    if ((u64)(((s64)rip << 16) >> 16) != rip) return false;
    *laddr = rip;
    *bias = (rip & 0xfff) - rip;
    *window = 4096;
    return true;
  }
  u32 eip = (u32)c->reg_file[QX_RIP_REG];
  const qx_descriptor_t &cs = c->sregs[QX_SEG_REG_CS].cache;
  u32 limit = cs.u.segment.limit_scaled;
  if (eip > limit) return false;
  *laddr = (u32)(cs.u.segment.base + eip);
  *bias = (*laddr & 0xfff) - (u64)eip;
  u64 end = (u64)limit + *bias;  // page offset of the last byte within the limit
  *window = (end <= 0xfff) ? (u32)(end + 1) : 4096;
  return true;
}

void set_window(qx_cpu_c *c, u64 bias, u32 window) {
  if (c->cpu_mode != QX_MODE_LONG_64) c->reg_file[QX_RIP_REG] = (u32)c->reg_file[QX_RIP_REG];
  c->fetch_page_bias = bias;
  c->fetch_window_size = window;
}

// The fetch window from a TLB entry that allows the fetch; changes nothing and returns false where
// prefetch() would fault or walk the page tables.
bool fetch_window_from_tlb(qx_cpu_c *c) {
  u64 laddr, bias;
  u32 window;
  if (!rip_window(c, &laddr, &bias, &window)) return false;
  qx_tlb_entry_t &t = c->tlb[c->tlb_slot(laddr)];
  // A tag that matches the page exactly has a host page (TLB_NO_HOST is clear).
  const u64 tag = (laddr & ~(u64)0xfff) | c->tlb_space_tag;
  if ((t.linear_page != tag && !(c->TLB_claim_global(&t) && t.linear_page == tag)) ||
      (t.deny_bits & (c->user_pl | TLB_DENY_EXEC)))
    return false;
  set_window(c, bias, window);
  c->fetch_phys_page = t.physical_page;
  c->fetch_host_ptr = t.host(laddr & ~(u64)0xfff);
  return true;
}

}  // namespace

u64 qx_chain_fetch_address() {
  qx_cpu_c *c = &qx_cpu;
  if (!fetch_window_from_tlb(c)) return ~(u64)0;
  return c->fetch_phys_page + c->reg_file[QX_RIP_REG] + c->fetch_page_bias;
}

void qx_cpu_c::prefetch() {
  if (fetch_window_from_tlb(this)) return;
  u64 laddr, bias;
  u32 window;
  if (!rip_window(this, &laddr, &bias, &window)) {
    qx_pc_system.charged_trace = nullptr;
    if (cpu_mode == QX_MODE_LONG_64)
      error("prefetch: #GP(0): RIP crossed canonical boundary");
    else
      error("prefetch: EIP [%08x] > CS.limit [%08x]", (u32)RIP(),
            sregs[QX_SEG_REG_CS].cache.u.segment.limit_scaled);
    exception(QX_GP_EXCEPTION, 0);
  }
  set_window(this, bias, window);
  // Called between traces: the last one is over, and a fault from here on has no charged ticks
  // to hand back (the fast path above cannot fault).
  qx_pc_system.charged_trace = nullptr;
  fetch_phys_page = translate_linear(laddr, CPL(), ACCESS_EXECUTE) & ~(u64)0xfff;
  fetch_host_ptr = getHostMemAddr(fetch_phys_page, ACCESS_EXECUTE);
  if (!fetch_host_ptr) {
    u64 pAddr = fetch_phys_page + (laddr & 0xfff);
    if (pAddr < qx_mem.len)
      panic("prefetch: getHostMemAddr vetoed direct read, pAddr=0x%016" PRIx64, pAddr);
    else
      panic("prefetch: running in bogus memory, pAddr=0x%016" PRIx64, pAddr);
    // The run goes on: never decode from a missing page; the processor shuts down instead.
    fetch_window_size = 0;
    shutdown();
  }
}

namespace {

// The repeat loop of the string and port-string instructions. With a prefix the element handler
// runs while the count register of the address size (CX, ECX or RCX) is non-zero. The count is
// re-read after each call: a bulk step moves many elements in one call and leaves the count one
// above what remains, so the decrement here accounts for its last element. A 16-bit count changes
// only CX; a 32-bit count writes RCX zero-extended. One tick passes between elements (the loop
// counts the last); a pending event makes the instruction yield and restart with the count left.
// Zf: stop also when ZF disagrees with the prefix (F3 on ZF clear, F2 on ZF set).
template <bool Zf>
inline void repeat_elements(qx_cpu_c *c, qxInstruction_c *i, QxExecutePtr_t handler, unsigned rep) {
  u64 mask = i->as64() ? ~(u64)0 : i->as32() ? 0xffffffff : 0xffff;
  u64 &rcx = c->reg_file[1];
  for (;;) {
    if ((rcx & mask) == 0) return;
    handler(i);
    u64 count = ((rcx & mask) - 1) & mask;
    rcx = mask == 0xffff ? (rcx & ~(u64)0xffff) | count : count;
    if constexpr (Zf) {
      u32 zf = c->get_ZF();
      if (rep == 3 && !zf) return;
      if (rep == 2 && zf) return;
    }
    if (count == 0) return;
    if (c->async_event) {
      c->RIP() = c->insn_start_rip;
      c->async_event |= QX_STOP_TRACE;
      return;
    }
    count_tick();
  }
}

// The elements count ticks and the bulk steps read the countdown: a charged trace is settled
// for them first, and ends after the instruction.
template <bool Zf>
inline void repeat_loop(qx_cpu_c *c, qxInstruction_c *i, QxExecutePtr_t handler) {
  unsigned rep = i->rep_prefix();
  if (!rep) {
    handler(i);
    return;
  }
  bool settled = qx_pc_system.settle_charged_trace(false, i);
  repeat_elements<Zf>(c, i, handler, rep);
  if (settled) c->async_event |= QX_STOP_TRACE | QX_TICK_DEBT;
}

}  // namespace

void qx_cpu_c::repeat(qxInstruction_c *i, QxExecutePtr_t handler) {
  repeat_loop<false>(this, i, handler);
}

void qx_cpu_c::repeat_ZF(qxInstruction_c *i, QxExecutePtr_t handler) {
  repeat_loop<true>(this, i, handler);
}
