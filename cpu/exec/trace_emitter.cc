#include "cpu/exec/trace_emitter.h"

#if MIRVO_HAVE_TRANSLATOR

#include <algorithm>
#include <cstddef>

#include "cpu/exec/code_cache.h"
#include "cpu/exec/trace_lockstep.h"
#include "cpu/exec/translator.h"
#include "platform/page_stamps.h"
#include "platform/pc_system.h"

using namespace Xbyak::util;

u64 qx_trace_emitter_c::inline_count = 0;
u64 qx_trace_emitter_c::called_count = 0;

namespace {

const u8 *const kCpu = (const u8 *)&qx_cpu;
int at(const void *field) {
  return (int)((const u8 *)field - kCpu);
}
// A field of the system timer service, addressed from RBX as well: both objects lie in the
// program's static data. A distance beyond 32 bits (never seen) refuses the translation.
Xbyak::Address system_field(const Xbyak::AddressFrame &size, const void *field) {
  const intptr_t d = (const u8 *)field - kCpu;
  if (d != (intptr_t)(int32_t)d) throw Xbyak::Error(Xbyak::ERR_OFFSET_IS_TOO_BIG);
  return size[Xbyak::util::rbx + (int)d];
}
const int kRip = at(&qx_cpu.reg_file[QX_RIP_REG]);
const int kEvent = at(&qx_cpu.async_event);
const int kUserPl = at(&qx_cpu.user_pl);
const int kTlbPage = at(&qx_cpu.tlb[0].linear_page);
const int kTlbDeny = at(&qx_cpu.tlb[0].deny_bits);
const int kTlbHost = at(&qx_cpu.tlb[0].host_addend);
const int kTlbPhysical = at(&qx_cpu.tlb[0].physical_page);
const int kTlbSpace = at(&qx_cpu.tlb_space_tag);
const int kTlbSlotXor = at(&qx_cpu.tlb_slot_xor);
const int kCsLimit = at(&qx_cpu.sregs[QX_SEG_REG_CS].cache.u.segment.limit_scaled);
const int kSsBig = at(&qx_cpu.sregs[QX_SEG_REG_SS].cache.u.segment.d_b);

static_assert(sizeof(qx_tlb_entry_t) == 32, "the TLB index below");

int seg_base(unsigned s) {
  return at(&qx_cpu.sregs[s].cache.u.segment.base);
}
int seg_end(unsigned s, int bytes, bool write) {
  const unsigned k = bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : 3;
  return write ? at(&qx_cpu.sregs[s].cache.valid.write_end[k])
               : at(&qx_cpu.sregs[s].cache.valid.read_end[k]);
}

Xbyak::Reg sized(const Xbyak::Reg &r, int bits) {
  const int idx = r.getIdx();
  switch (bits) {
    case 8: return Xbyak::Reg8(idx, idx >= 4 && idx < 8);
    case 16: return Xbyak::Reg16(idx);
    case 32: return Xbyak::Reg32(idx);
    default: return Xbyak::Reg64(idx);
  }
}

// The lazy-flags kinds by width.
constexpr u32 kind2(u32 base, int bits) {
  return base + 2 * (bits == 8 ? 0 : bits == 16 ? 1 : bits == 32 ? 2 : 3);
}
constexpr u32 kind1(u32 base, int bits) {
  return base + (bits == 8 ? 0 : bits == 16 ? 1 : bits == 32 ? 2 : 3);
}
constexpr u32 kAllArith = 0x8d5;

enum alu_ops { op_add, op_or, op_and, op_sub, op_xor, op_cmp, op_test, op_adc, op_sbb };
bool writes(int op) {
  return op != op_cmp && op != op_test;
}
bool is_logic(int op) {
  return op == op_or || op == op_and || op == op_xor || op == op_test;
}

// The shapes of the ALU ids: E op= G, G op= E, E op= immediate, accumulator op= immediate.
enum shapes { eg, ge, ei, ai };
struct alu_form_t {
  int op, bits, shape;
};
bool alu_form(u16 id, alu_form_t *f) {
  switch (id) {
#define QX_ALU_IDS(OP, op)                                 \
  case QX_IA_##OP##_EbGb: *f = {op, 8, eg}; return true;   \
  case QX_IA_##OP##_EwGw: *f = {op, 16, eg}; return true;  \
  case QX_IA_##OP##_EdGd: *f = {op, 32, eg}; return true;  \
  case QX_IA_##OP##_EqGq: *f = {op, 64, eg}; return true;  \
  case QX_IA_##OP##_GbEb: *f = {op, 8, ge}; return true;   \
  case QX_IA_##OP##_GwEw: *f = {op, 16, ge}; return true;  \
  case QX_IA_##OP##_GdEd: *f = {op, 32, ge}; return true;  \
  case QX_IA_##OP##_GqEq: *f = {op, 64, ge}; return true;  \
  case QX_IA_##OP##_EbIb: *f = {op, 8, ei}; return true;   \
  case QX_IA_##OP##_EwIw: *f = {op, 16, ei}; return true;  \
  case QX_IA_##OP##_EdId: *f = {op, 32, ei}; return true;  \
  case QX_IA_##OP##_EqId: *f = {op, 64, ei}; return true;  \
  case QX_IA_##OP##_ALIb: *f = {op, 8, ai}; return true;   \
  case QX_IA_##OP##_AXIw: *f = {op, 16, ai}; return true;  \
  case QX_IA_##OP##_EAXId: *f = {op, 32, ai}; return true; \
  case QX_IA_##OP##_RAXId: *f = {op, 64, ai}; return true;
    QX_ALU_IDS(ADD, op_add)
    QX_ALU_IDS(OR, op_or)
    QX_ALU_IDS(AND, op_and)
    QX_ALU_IDS(SUB, op_sub)
    QX_ALU_IDS(XOR, op_xor)
    QX_ALU_IDS(CMP, op_cmp)
    QX_ALU_IDS(ADC, op_adc)
    QX_ALU_IDS(SBB, op_sbb)
#undef QX_ALU_IDS
    case QX_IA_TEST_EbGb: *f = {op_test, 8, eg}; return true;
    case QX_IA_TEST_EwGw: *f = {op_test, 16, eg}; return true;
    case QX_IA_TEST_EdGd: *f = {op_test, 32, eg}; return true;
    case QX_IA_TEST_EqGq: *f = {op_test, 64, eg}; return true;
    case QX_IA_TEST_EbIb: *f = {op_test, 8, ei}; return true;
    case QX_IA_TEST_EwIw: *f = {op_test, 16, ei}; return true;
    case QX_IA_TEST_EdId: *f = {op_test, 32, ei}; return true;
    case QX_IA_TEST_EqId: *f = {op_test, 64, ei}; return true;
    case QX_IA_TEST_ALIb: *f = {op_test, 8, ai}; return true;
    case QX_IA_TEST_AXIw: *f = {op_test, 16, ai}; return true;
    case QX_IA_TEST_EAXId: *f = {op_test, 32, ai}; return true;
    case QX_IA_TEST_RAXId: *f = {op_test, 64, ai}; return true;
    default: return false;
  }
}

// SHL, SHR and SAR (kind 0, 1, 2) by width.
bool shift_form(u16 id, int *bits, int *kind) {
  switch (id) {
#define QX_SHIFT_IDS(OP, K)                           \
  case QX_IA_##OP##_Eb: *bits = 8, *kind = K; break;  \
  case QX_IA_##OP##_Ew: *bits = 16, *kind = K; break; \
  case QX_IA_##OP##_Ed: *bits = 32, *kind = K; break; \
  case QX_IA_##OP##_Eq: *bits = 64, *kind = K; break;
    QX_SHIFT_IDS(SHL, 0)
    QX_SHIFT_IDS(SHR, 1)
    QX_SHIFT_IDS(SAR, 2)
#undef QX_SHIFT_IDS
    default: return false;
  }
  return true;
}
bool shift_by_cl(const qxInstruction_c *i, int bits) {
  return i->opcode_byte == (bits == 8 ? 0xd2 : 0xd3);
}
// The count of a shift by an immediate, masked as the processor masks it.
unsigned shift_count(const qxInstruction_c *i, int bits) {
  return (u8)i->imm_value & (bits == 64 ? 0x3f : 0x1f);
}

// The condition code of a conditional jump, or -1.
int jcc_condition(u16 id) {
  switch (id) {
#define QX_JCC_CODE(CC, N) \
  case QX_IA_J##CC##_Jw:   \
  case QX_IA_J##CC##_Jd:   \
  case QX_IA_J##CC##_Jq: return N;
    QX_CONDITIONS(QX_JCC_CODE)
#undef QX_JCC_CODE
    default: return -1;
  }
}
int setcc_condition(u16 id) {
  switch (id) {
#define QX_SETCC_CODE(CC, N) \
  case QX_IA_SET##CC##_Eb: return N;
    QX_CONDITIONS(QX_SETCC_CODE)
#undef QX_SETCC_CODE
    default: return -1;
  }
}
// CMOVcc: the condition and the width, or -1.
int cmov_condition(u16 id, int *bits) {
  switch (id) {
#define QX_CMOV_CODE(CC, N)                         \
  case QX_IA_CMOV##CC##_GwEw: *bits = 16; return N; \
  case QX_IA_CMOV##CC##_GdEd: *bits = 32; return N; \
  case QX_IA_CMOV##CC##_GqEq: *bits = 64; return N;
    QX_CONDITIONS(QX_CMOV_CODE)
#undef QX_CMOV_CODE
    default: return -1;
  }
}
// After INC and DEC the host's CF is not the guest's: the conditions that read it are not taken
// from the host's flags.
bool reads_cf(int cc) {
  return (cc >> 1) == 1 || (cc >> 1) == 3;
}
// The conditions that read only ZF, SF or PF (E, NE, S, NS, P, NP): a TEST of a result makes them.
bool reads_result_flags_only(int cc) {
  return (cc >> 1) == 2 || (cc >> 1) == 4 || (cc >> 1) == 5;
}

}  // namespace

qx_trace_emitter_c::qx_trace_emitter_c(size_t room, u8 *where, uintptr_t skew,
                                       const register_use_t *use)
    : Xbyak::CodeGenerator(room, where), skew(skew), counting(use != nullptr) {
  for (int &h : host_of) h = -1;
  if (use) {
    use_planned = *use;
    choose_kept(*use);
  }
}

// The host registers that keep guest registers: callee-saved, so handlers leave them alone.
namespace {
const int kKeepers[] = {Xbyak::Operand::RBP, Xbyak::Operand::R12, Xbyak::Operand::R13,
                        Xbyak::Operand::R14, Xbyak::Operand::R15};
}

// The registers used most, where each use saves more than the write-back and reload around the
// handler calls cost. Outside 64-bit mode RSP stays in the file: its 32- and 16-bit stores keep
// the bits above them, which a host register's 32-bit write would clear.
void qx_trace_emitter_c::choose_kept(const register_use_t &use) {
  const bool sp_ok = qx_cpu.cpu_mode == QX_MODE_LONG_64;
  u32 taken = 0;
  for (int h : kKeepers) {
    int best = -1;
    for (unsigned r = 0; r < 16; r++) {
      if ((taken | use.high_bytes) & (1u << r) || (r == 4 && !sp_ok)) continue;
      if (use.uses[r] < 2 * use.calls + 3) continue;
      if (best < 0 || use.uses[r] > use.uses[best]) best = (int)r;
    }
    if (best < 0) break;
    taken |= 1u << best;
    host_of[best] = h;
  }
}

void qx_trace_emitter_c::load_kept(u32 regs) {
  for (unsigned r = 0; r < 16; r++)
    if (host_of[r] >= 0 && (regs >> r & 1)) mov(Xbyak::Reg64(host_of[r]), qword[rbx + reg_at(r)]);
}

u32 qx_trace_emitter_c::written_since(size_t from) const {
  u32 regs = 0;
  for (size_t n = from; n < kept_writes.size(); n++) regs |= 1u << kept_writes[n];
  return regs;
}

void qx_trace_emitter_c::write_back(u32 regs) {
  // The countdown goes back with the registers: every way out of inline code writes them back.
  if (countdown_kept) mov(system_field(dword, &qx_pc_system.currCountdown), r15d);
  for (unsigned r = 0; r < 16; r++)
    if (regs & (1u << r)) mov(qword[rbx + reg_at(r)], Xbyak::Reg64(host_of[r]));
}

// After a write of `bits` to guest register `r` (AH..BH live in the file only).
void qx_trace_emitter_c::wrote(unsigned r, int bits) {
  if (rotate_due.active && (high_byte(r, bits) ? r - 4 : r) == rotate_due.reg)
    rotate_due.intact = false;
  if (high_byte(r, bits)) {
    forget_group(r - 4);
    return;
  }
  forget_group(r);
  if (r < 16 && host_of[r] >= 0) {
    dirty |= 1u << r;
    kept_writes.push_back((u8)r);
  }
}

// Whether 8-bit register number `r` of the running instruction names AH..BH (4..7 without REX).
bool qx_trace_emitter_c::high_byte(unsigned r, int bits) const {
  return bits == 8 && (r & 4) && r < 8 && !trace->i[k].has_rex();
}

// The frame: RBX and the keepers saved, and RSP 16-byte aligned at the calls; it is the frame
// the code cache's unwind information describes.
void qx_trace_emitter_c::leave_function() {
  add(rsp, qx_code_cache_c::kFrameBelowSaves);
  pop(r15);
  pop(r14);
  pop(r13);
  pop(r12);
  pop(rbp);
  pop(rbx);
  ret();
}

// ---------------------------------------------------------------------------------------------
// Steps, exits and slow paths.

void qx_trace_emitter_c::emit(const qxICacheEntry_c *e) {
  trace = e;
  n = e->tlen;
  // The lockstep check compares one trace at a time.
  chain = !qx_lockstep_on;
  long64 = qx_cpu.cpu_mode == QX_MODE_LONG_64;
  stack_bits = long64 ? 64 : qx_cpu.sregs[QX_SEG_REG_SS].cache.u.segment.d_b ? 32 : 16;
  push(rbx);
  push(rbp);
  push(r12);
  push(r13);
  push(r14);
  push(r15);
  sub(rsp, qx_code_cache_c::kFrameBelowSaves);
  mov(rbx, (size_t)kCpu);
  L(entered);
  // The memory operands' privilege test is made for the level the trace was translated at: a
  // trace entered at another one gives up its host code and runs interpreted (the lockstep check
  // compares every run, so there the level is read at each operand).
  level_fixed = chain;
  user_pl = qx_cpu.user_pl;
  Xbyak::Label other_level;
  if (level_fixed) {
    cmp(dword[rbx + kUserPl], user_pl);
    jne(other_level, T_NEAR);
  }
  // The instructions' addresses as they are now, to recognise a jump back to the trace's start.
  first_rip = qx_trace_first_rip(e);
  find_loop();
  countdown_kept = chain && loop_end >= 0 && !keeps(Xbyak::Operand::R15);
  pages_kept = chain && level_fixed && loop_end >= 0;
  hold_group = counting && pages_kept && long64 && !use_planned.no_held_group &&
               use_planned.loop_calls == 0 && use_planned.leaders == 1 &&
               use_planned.leader_base != 4 &&
               !(use_planned.written >> use_planned.leader_base & 1);
  // A loop without handler calls tests its segments once, here: nothing in it can load one.
  if (counting && pages_kept && !long64 && use_planned.calls == 0 && !use_planned.no_flat) {
    const u32 used = use_planned.seg_reads | use_planned.seg_writes;
    for (unsigned s = 0; s <= QX_SEG_REG_GS; s++) {
      const bool w = use_planned.seg_writes >> s & 1;
      if (!(used >> s & 1) || !qx_segments_flat(w ? 0 : 1u << s, w ? 1u << s : 0)) continue;
      (w ? flat_writes : flat_reads) |= 1u << s;
    }
    flat_guard(other_level);
  }
  load_kept();
  reload_countdown();
  forget_pages();
  if (hold_group) mov(qword[rsp], 0);
  if (chain) prefetch_successors();
  L(body);
  // A jump back to the start comes in here with the kept registers not written back.
  if (loop_end >= 0) {
    for (unsigned r = 0; r < 16; r++)
      if (host_of[r] >= 0) dirty |= 1u << r;
  }
  fill_down();
  sum_up();
  u64 rip = first_rip;
  for (k = 0; k < n; k++) {
    qxInstruction_c *i = &e->i[k];
    rip_after = rip + i->insn_length;
    rip = qx_trace_next_rip(i, rip_after);
    pending += i->insn_length;
    if (rotate_due.active) settle_rotate_flags(i);
    if (emit_inline(i)) {
      if (counting) inline_count++;
    } else {
      emit_call(i);
      if (counting) called_count++;
    }
  }
  group.active = false;
  // The first pass has found what it looks for: the rest would name no register.
  if (!counting) return;
  Xbyak::Label next_trace;
  // Flags that the trace's start replaces before anything sees them need not be stored for
  // another round.
  const bool dead_at_start = flags_dead_after((u32)-1);
  if (rip == first_rip && rip_home && pending == 0 && chain) {
    // RIP is the trace's start already.
    if (!dead_at_start) flush_record();
    Xbyak::Label again;
    loop_at_home(n, again);
    L(again);
  }
  flush_record();
  sync_rip();
  write_back(dirty);
  if (rip == first_rip) loop_to_start(next_trace);
  jmp(next_trace, T_NEAR);
  emit_slow_paths();
  for (const taken_path_t &t : taken_paths) {
    L(*t.entry);
    u32 written = t.dirty;
    if (t.where == taken_path_t::to::popped) {
      // The RET's: RAX the return address, RSI the stack pointer before it.
      canonical_or(t.leave->entry);
      mov(qword[rbx + kRip], rax);
      Xbyak::Reg sp;
      if (kept(4, 64, &sp)) {
        lea(Xbyak::Reg64(sp.getIdx()), ptr[rsi + 8]);
        written |= 1u << 4;
      } else {
        add(rsi, 8);
        mov(qword[rbx + reg_at(4)], rsi);
      }
    }
    if (!dead_at_start) store_record(t.record);
    const bool home = t.to_start && t.rip_home && chain;
    if (home) {
      Xbyak::Label leave_loop;
      loop_at_home(t.k + 1, leave_loop);
      L(leave_loop);
    }
    if (dead_at_start) store_record(t.record);
    write_back(written);
    pending = t.pending;
    if (t.where == taken_path_t::to::target)
      new_rip_inline(t.i, t.leave ? &t.leave->entry : nullptr);
    sync_rip();
    if (!chain) {
      // As the handler leaves it: the trace stopped by a taken branch.
      or_(dword[rbx + kEvent], QX_STOP_TRACE);
      mov(eax, n - 1 - t.k);
      leave_function();
      continue;
    }
    if (t.k + 1 < n) add(system_field(dword, &qx_pc_system.currCountdown), n - 1 - t.k);
    if (t.to_start && !home) loop_to_start(next_trace);
    jmp(next_trace, T_NEAR);
  }
  // An event ends a step: a taken branch alone (the stop bit) goes on to the next trace once the
  // ticks of the steps not run are handed back; any other leaves for the loop with them.
  for (u32 s = 0; s < n; s++) {
    if (!exit_used[s]) continue;
    L(exits[s]);
    Xbyak::Label leave;
    if (!chain) {
      mov(eax, n - 1 - s);
      leave_function();
      continue;
    }
    and_(dword[rbx + kEvent], ~QX_STOP_TRACE);
    jnz(leave);
    if (s + 1 < n) add(system_field(dword, &qx_pc_system.currCountdown), n - 1 - s);
    jmp(next_trace, T_NEAR);
    L(leave);
    mov(eax, n - 1 - s);
    leave_function();
  }
  L(next_trace);
  emit_chain();
  if (flat_reads | flat_writes) {
    L(flat_slow);
    mov(edi, flat_reads);
    mov(esi, flat_writes);
    call_host((const void *)&qx_segments_flat);
    test(al, al);
    jnz(flat_checked, T_NEAR);
  }
  if (level_fixed) {
    L(other_level);
    mov(rax, (size_t)trace);
    mov(qword[rax + offsetof(qxICacheEntry_c, host_fn)], 0);
    mov(dword[rax + offsetof(qxICacheEntry_c, heat)], qx_translate_after_runs);
    mov(eax, n);  // nothing ran: every tick charged goes back
    leave_function();
  }
}

Xbyak::Label &qx_trace_emitter_c::exit_label(u32 s) {
  exit_used[s] = true;
  return exits[s];
}

void qx_trace_emitter_c::sync_rip() {
  if (pending) {
    add(qword[rbx + kRip], (u32)pending);
    rip_home = false;
  }
  pending = 0;
}

void qx_trace_emitter_c::exit_if_event() {
  // The last step needs no look: the loop looks at the event word after the trace.
  if (k + 1 < n) {
    cmp(dword[rbx + kEvent], 0);
    jne(exit_label(k), T_NEAR);
  }
}

// A direct call where the handler lies within 32-bit reach of the executable view. The code is
// written at another address than it runs at: the library measures the displacement from the
// written address, so it is given the target moved by the same distance.
void qx_trace_emitter_c::call_handler(QxExecutePtr_t fn) {
  call_host((const void *)fn);
}
void qx_trace_emitter_c::call_host(const void *fn) {
  intptr_t from = (intptr_t)(getCurr() + skew);
  intptr_t to = (intptr_t)(uintptr_t)fn;
  if (to - from > -(intptr_t)0x7fff0000 && to - from < (intptr_t)0x7fff0000) {
    call((const void *)((uintptr_t)fn - skew));
  } else {
    mov(rax, (size_t)fn);
    call(rax);
  }
}

void qx_trace_emitter_c::emit_call(qxInstruction_c *i) {
  // A handler may change any register and the TLB, and load a segment register.
  if (flat_reads | flat_writes) flat_conflict = true;
  if ((int)k <= loop_end) {
    use_found.loop_calls++;
    if (hold_group) held_group_conflict = true;
  }
  group.active = false;
  flags_in_host = host_flags::none;
  producer_slow = nullptr;
  flush_record();
  sync_rip();
  write_back(dirty);
  dirty = 0;
  use_found.calls += use_weight();
  mov(rdi, (size_t)i);
  call_handler(i->run_fn);
  exit_if_event();
  load_kept();
  reload_countdown();
  forget_pages();
}

qx_trace_emitter_c::slow_path_t &qx_trace_emitter_c::new_slow_path() {
  slow_path_t &p = slow_paths.emplace_back();
  p.resume = new_resume();
  p.resume_pending = pending;
  p.at_entry = record;
  p.rotate = rotate_due;
  p.dirty = dirty;
  p.writes_from = kept_writes.size();
  p.steps.push_back({&trace->i[k], k, pending});
  return p;
}

// The last slow path, whose form gave up before any code jumps to it.
void qx_trace_emitter_c::drop_slow_path() {
  slow_paths.pop_back();
}

Xbyak::Label *qx_trace_emitter_c::new_resume() {
  return &resumes.emplace_back();
}

// The record of the last flag producer lives in R9B (CF), R10 (the result) and R11 (the first
// operand) until something may look at it: a handler, a slow path, the trace's end. A producer
// behind it makes it dead before anyone looks, and it is never stored.
void qx_trace_emitter_c::store_record(const record_t &r) {
  if (!r.active) return;
  if (r.deferred) make_deferred_result(r);
  mov(qword[rbx + at(&qx_cpu.lazy_result)], r10);
  if (r.op1) mov(qword[rbx + at(&qx_cpu.lazy_op1)], r11);
  mov(dword[rbx + at(&qx_cpu.lazy_mask)], r.mask);
  mov(dword[rbx + at(&qx_cpu.lazy_kind)], r.kind);
  if (r.cf_in_reg)
    mov(byte[rbx + at(&qx_cpu.lazy_cf)], r9b);
  else
    mov(byte[rbx + at(&qx_cpu.lazy_cf)], 0);
}
// After a handler in a slow path, the record it left (its own, or the one stored before it) is
// taken back into the registers the inline code keeps it in.
void qx_trace_emitter_c::load_record(const record_t &r) {
  if (!r.active) return;
  mov(r10, qword[rbx + at(&qx_cpu.lazy_result)]);
  if (r.op1) mov(r11, qword[rbx + at(&qx_cpu.lazy_op1)]);
  if (r.cf_in_reg) mov(r9b, byte[rbx + at(&qx_cpu.lazy_cf)]);
}
void qx_trace_emitter_c::flush_record() {
  store_record(record);
  record.active = false;
  if (rotate_due.active) make_rotate_flags(rotate_due);
  rotate_due.active = false;
}
void qx_trace_emitter_c::resume_here(slow_path_t &p) {
  L(*p.resume);
  p.at_resume = record;
  p.reload = written_since(p.writes_from);
}

// Each slow path runs the handlers of its steps with RIP where the loop's steps leave it, looks at
// the event word after each, and joins the inline code again with RIP lagging as it lags there.
void qx_trace_emitter_c::emit_slow_paths() {
  for (slow_path_t &path : slow_paths) {
    slow_path_t *p = &path;
    L(p->entry);
    write_back(p->dirty);
    store_record(p->at_entry);
    if (p->rotate.active) make_rotate_flags(p->rotate);
    for (const auto &s : p->steps) {
      if (s.rip_add) add(qword[rbx + kRip], (u32)s.rip_add);
      mov(rdi, (size_t)s.i);
      call_handler(s.i->run_fn);
      if (p->exits) continue;
      if (s.k + 1 < n) {
        cmp(dword[rbx + kEvent], 0);
        jne(exit_label(s.k), T_NEAR);
      }
    }
    if (p->exits) {
      jmp(exit_label(p->steps.back().k), T_NEAR);
      continue;
    }
    load_kept(p->reload);
    load_record(p->at_resume);
    if (p->resume_pending) sub(qword[rbx + kRip], (u32)p->resume_pending);
    reload_countdown();
    // Its handlers may have refilled the TLB: a group's accesses after it test their own entries.
    if (groups_used) mov(qword[rsp], 0);
    forget_pages();
    jmp(*p->resume, T_NEAR);
  }
  emit_group_fallbacks();
  emit_page_fills();
}

// The host's conditional instructions by condition code: the guest's codes are the host's.
// clang-format off
#define QX_HOST_CONDITIONS(X)                                                   \
  X(0, o) X(1, no) X(2, b) X(3, nb) X(4, z) X(5, nz) X(6, be) X(7, nbe)         \
  X(8, s) X(9, ns) X(10, p) X(11, np) X(12, l) X(13, nl) X(14, le) X(15, nle)
void qx_trace_emitter_c::jcc(int cc, const Xbyak::Label &to, LabelType type) {
#define QX_CC_CASE(N, name) case N: j##name(to, type); break;
  switch (cc & 15) { QX_HOST_CONDITIONS(QX_CC_CASE) }
#undef QX_CC_CASE
}
void qx_trace_emitter_c::setcc(int cc, const Xbyak::Operand &op) {
#define QX_CC_CASE(N, name) case N: set##name(op); break;
  switch (cc & 15) { QX_HOST_CONDITIONS(QX_CC_CASE) }
#undef QX_CC_CASE
}
void qx_trace_emitter_c::cmovcc(int cc, const Xbyak::Reg &r, const Xbyak::Operand &op) {
#define QX_CC_CASE(N, name) case N: cmov##name(r, op); break;
  switch (cc & 15) { QX_HOST_CONDITIONS(QX_CC_CASE) }
#undef QX_CC_CASE
}
#undef QX_HOST_CONDITIONS
// clang-format on

// The last instruction of the trace that may jump back to its start, or -1: the instructions up to
// it run once for each round of the loop.
void qx_trace_emitter_c::find_loop() {
  loop_end = -1;
  u64 rip = first_rip;
  for (u32 j = 0; j < n; j++) {
    const qxInstruction_c *i = &trace->i[j];
    const u64 after = rip + i->insn_length;
    if (jcc_condition(i->insn_id) >= 0 && i->run_fn == QxOpcodesTable[i->insn_id].reg_fn &&
        qx_branch_target(i, after) == first_rip)
      loop_end = (int)j;
    rip = qx_trace_next_rip(i, after);
  }
  if (rip == first_rip) loop_end = (int)n - 1;
}

// A use inside the loop counts for the rounds it is expected to run.
u32 qx_trace_emitter_c::use_weight() const {
  return (int)k <= loop_end ? kLoopRounds : 1;
}

// The jump back to the start of a loop whose RIP in the register file is the trace's start
// (nothing wrote it since the trace began): with nothing pending and the countdown longer than
// the trace, the trace runs again with its kept registers as they are (they are dirty from its
// start on). `done` steps have run; otherwise it goes on at `otherwise` with their ticks charged.
//
// The event word needs no look here: the trace was entered with none pending, inline code sets
// none, and every handler but the last step's is followed by a look, while the jump back is an
// inline step that has no handler. The countdown counts down in R15 where the trace keeps it
// there, and goes back to memory where the kept registers go back (write_back): through memory,
// each round would wait for the last round's store.
void qx_trace_emitter_c::loop_at_home(u32 done, Xbyak::Label &otherwise) {
  const Xbyak::Address countdown = system_field(dword, &qx_pc_system.currCountdown);
  // The trace charged n ticks and hands back n - done; the next round charges n again, unless
  // that would bring the countdown to zero.
  if (countdown_kept) {
    sub(r15d, done);
    ja(body, T_NEAR);
    add(r15d, done);
  } else {
    sub(countdown, done);
    ja(body, T_NEAR);
    add(countdown, done);
  }
  jmp(otherwise, T_NEAR);
}

// Fewer rounds than this cost more taken at once (see fill_down) than run one by one.
constexpr u32 kLeastRounds = 8;

// The 32-bit address of `i` has register `r` in it once, unscaled: one more in r is one more in
// the address.
bool qx_trace_emitter_c::counts_once(const qxInstruction_c *i, unsigned r) const {
  const bool indexed = i->ea_fn == &QxResolve32BaseIndex;
  if (!indexed && i->ea_fn != &QxResolve32Base) return false;
  const bool in_index = indexed && i->index_reg == r;
  return (i->base_reg == r) + in_index == 1 && !(in_index && i->scale_shift != 0);
}

// The guest register that holds 8-bit register `r` of `i`: AH..BH (4..7 without REX) are byte 1
// of RAX..RBX. The loops below are looked at before any instruction runs, so not through
// high_byte, which asks the running one.
static unsigned byte_reg_owner(const qxInstruction_c *i, unsigned r) {
  return (r & 4) && r < 8 && !i->has_rex() ? r - 4 : r;
}

// The frame of the byte loops taken several rounds at once: a translated loop of five steps that
// keeps its byte access's page, not in 64-bit mode, with a JZ out second, a JMP back to the start
// last and, at step `at`, `step` (the short form, or the ModRM form `step_rm` of a register) on
// one of the eight 32-bit registers: the loop's counter.
bool qx_trace_emitter_c::byte_loop_shape(unsigned at, u16 step, u16 step_rm) const {
  if (!counting || !pages_kept || long64 || n != 5 || loop_end != 4 || !page_fills.empty())
    return false;
  const u16 jz = trace->i[1].insn_id, jmp = trace->i[4].insn_id;
  const qxInstruction_c *s = &trace->i[at];
  return (jz == QX_IA_JZ_Jd || jz == QX_IA_JZ_Jw) && (jmp == QX_IA_JMP_Jd || jmp == QX_IA_JMP_Jw) &&
         (s->insn_id == step || (s->insn_id == step_rm && s->is_reg_form())) && s->rm_field < 8;
}

// The store of a loop that fills memory downwards one byte a round, as compiled memsets do:
//   TEST r, r / JZ out / DEC r / MOV byte [address with r], value / JMP start
// with r in the address once, unscaled, through a segment the flat guard tested, and a value (an
// immediate or another register) that the loop does not change.
const qxInstruction_c *qx_trace_emitter_c::fill_down_store() const {
  if (!byte_loop_shape(2, QX_IA_DEC_ERX, QX_IA_DEC_Ed)) return nullptr;
  const qxInstruction_c *t = &trace->i[0], *st = &trace->i[3];
  const unsigned r = t->rm_field;
  if (t->insn_id != QX_IA_TEST_EdGd || !t->is_reg_form() || t->reg_field != r ||
      trace->i[2].rm_field != r)
    return nullptr;
  if (st->is_reg_form() || !flat_access(st->seg_index, access::write)) return nullptr;
  if (st->insn_id == QX_IA_MOV_EbGb) {
    if (byte_reg_owner(st, st->reg_field) == r) return nullptr;
  } else if (st->insn_id != QX_IA_MOV_EbIb) {
    return nullptr;
  }
  return counts_once(st, r) ? st : nullptr;
}

// At the top of each round of a fill loop (see fill_down_store): where the slot of the store
// holds the page of this round's byte (or its 128-byte chunk, in a page with code), the rounds
// whose bytes lie there and which the countdown allows run here at once, with one host string
// store. They leave memory, the counter and the countdown as the rounds would, and the round
// after them runs as always: nothing else can see them, since the TEST at the start replaces
// their flags and the rounds look at no event.
void qx_trace_emitter_c::fill_down() {
  const qxInstruction_c *st = fill_down_store();
  if (!st) return;
  const unsigned r = trace->i[0].rm_field;
  const int slot = slot_at(page_fills.size());  // the store's kept page (see kept_page)
  Xbyak::Label round, in_chunk, room_known;
  load_reg(rax, r, 32);
  cmp(eax, kLeastRounds);
  jb(round, T_NEAR);
  // The round's byte: the address with r less one.
  if (!effective_address(st)) {
    L(round);
    return;
  }
  dec(esi);
  slot_key(false);
  cmp(rdx, qword[rsp + slot]);
  jne(in_chunk);
  mov(ecx, esi);
  and_(ecx, 0xfff);
  jmp(room_known);
  L(in_chunk);
  slot_key(true);
  cmp(rdx, qword[rsp + slot]);
  jne(round, T_NEAR);
  mov(ecx, esi);
  and_(ecx, 0x7f);
  L(room_known);
  inc(ecx);
  clip_rounds(round);
  // The lowest byte of the rounds, up to the one of this round.
  mov(rdi, qword[rsp + slot + 8]);
  sub(esi, ecx);
  inc(esi);
  add(rdi, rsi);
  mov(edx, ecx);
  if (st->insn_id == QX_IA_MOV_EbIb)
    mov(al, (u8)st->imm_value);
  else
    mov(al, guest_reg(st->reg_field, 8));
  rep();
  stosb();
  take_rounds(r, edx, false);
  L(round);
}

// The load of a loop that sums bytes upwards into a byte register, as a checksum does:
//   CMP i, end / JZ out / ADD sum8, byte [address with i] / INC i / JMP start
// with i in the address once, unscaled, through a segment the flat guard tested, and a sum
// register that is none of the loop's other registers.
const qxInstruction_c *qx_trace_emitter_c::sum_up_load() const {
  if (!byte_loop_shape(3, QX_IA_INC_ERX, QX_IA_INC_Ed)) return nullptr;
  const qxInstruction_c *c = &trace->i[0], *add = &trace->i[2];
  const unsigned i = trace->i[3].rm_field;
  const unsigned end = c->rm_field == i ? c->reg_field : c->rm_field;
  if (c->insn_id != QX_IA_CMP_EdGd || !c->is_reg_form() || end >= 8 || end == i ||
      (c->rm_field != i && c->reg_field != i))
    return nullptr;
  if (add->insn_id != QX_IA_ADD_GbEb || add->is_reg_form() ||
      !flat_access(add->seg_index, access::read) || !counts_once(add, i))
    return nullptr;
  const unsigned sum = byte_reg_owner(add, add->reg_field);
  if (sum == i || sum == end || sum == add->base_reg ||
      (add->ea_fn == &QxResolve32BaseIndex && sum == add->index_reg))
    return nullptr;
  return add;
}

// At the top of each round of a sum loop (see sum_up_load): where the slot of the load holds
// the page of this round's byte, the rounds whose bytes lie there, before the end and as the
// countdown allows, add their bytes here at once, as fill_down does its stores.
void qx_trace_emitter_c::sum_up() {
  const qxInstruction_c *ld = sum_up_load();
  if (!ld) return;
  const unsigned i = trace->i[3].rm_field;
  const unsigned end = trace->i[0].rm_field == i ? trace->i[0].reg_field : trace->i[0].rm_field;
  const int slot = slot_at(page_fills.size());  // the load's kept page (see kept_page)
  Xbyak::Label round, add_byte;
  // The rounds before the end.
  load_reg(rax, end, 32);
  sub(eax, guest_reg(i, 32));
  cmp(eax, kLeastRounds);
  jb(round, T_NEAR);
  if (!effective_address(ld)) {
    L(round);
    return;
  }
  slot_key(false);
  cmp(rdx, qword[rsp + slot]);
  jne(round, T_NEAR);
  // The bytes from this round's to the page's end.
  mov(ecx, esi);
  and_(ecx, 0xfff);
  neg(ecx);
  add(ecx, 0x1000);
  clip_rounds(round);
  mov(rdi, qword[rsp + slot + 8]);
  add(rdi, rsi);
  mov(r9d, ecx);
  xor_(eax, eax);
  L(add_byte);
  add(al, byte[rdi]);
  inc(rdi);
  dec(ecx);
  jnz(add_byte);
  add(guest_reg(ld->reg_field, 8), al);
  wrote(ld->reg_field, 8);
  take_rounds(i, r9d, true);
  L(round);
}

// ECX (the rounds in reach of the slot's page) no more than EAX (the rounds before the loop
// ends) nor the rounds after this one (charged already) that the countdown allows with the round
// that follows them: the countdown must stay above zero for each, so at most (countdown - 1) / n.
// To `none` where that leaves fewer than kLeastRounds. EAX, EDX and R8 go.
void qx_trace_emitter_c::clip_rounds(Xbyak::Label &none) {
  cmp(ecx, eax);
  cmova(ecx, eax);
  if (countdown_kept)
    mov(eax, r15d);
  else
    mov(eax, system_field(dword, &qx_pc_system.currCountdown));
  sub(eax, 1);
  jb(none, T_NEAR);
  xor_(edx, edx);
  mov(r8d, n);
  div(r8d);
  cmp(ecx, eax);
  cmova(ecx, eax);
  cmp(ecx, kLeastRounds);
  jb(none, T_NEAR);
}

// The counter and the countdown after `rounds` rounds run at once (RAX goes).
void qx_trace_emitter_c::take_rounds(unsigned counter, const Xbyak::Reg32 &rounds, bool up) {
  Xbyak::Reg h;
  if (kept(counter, 32, &h)) {
    up ? add(h, rounds) : sub(h, rounds);
    wrote(counter, 32);
  } else {
    load_reg(rax, counter, 32);
    up ? add(eax, rounds) : sub(eax, rounds);
    store_reg(counter, rax, 32);
  }
  imul(rounds, rounds, n);
  if (countdown_kept)
    sub(r15d, rounds);
  else
    sub(system_field(dword, &qx_pc_system.currCountdown), rounds);
}

// R15 the countdown again where a handler or an exit's hand-back may have changed it.
void qx_trace_emitter_c::reload_countdown() {
  if (countdown_kept) mov(r15d, system_field(dword, &qx_pc_system.currCountdown));
}

bool qx_trace_emitter_c::keeps(int host) const {
  for (int h : host_of)
    if (h == host) return true;
  return false;
}

// A jump back to the trace's own start (a loop that is one trace) runs the trace again at once
// when nothing is pending and the countdown allows, as the chain would, without looking it up:
// RIP is compared with the trace's start as the fetch window gives it now.
void qx_trace_emitter_c::loop_to_start(Xbyak::Label &otherwise) {
  if (!chain) return;
  reload_countdown();
  mov(rax, trace->pAddr);
  sub(rax, qword[rbx + at(&qx_cpu.fetch_phys_page)]);
  sub(rax, qword[rbx + at(&qx_cpu.fetch_page_bias)]);
  cmp(rax, qword[rbx + kRip]);
  jne(otherwise, T_NEAR);
  loop_at_home(n, otherwise);
}

// The fetch window of RIP's page from its TLB entry as prefetch() makes it in 64-bit mode, and
// RIP's physical address in RAX; `refused` outside 64-bit mode or where the TLB does not allow
// the fetch (a fault or a walk of the page tables: the loop's prefetch does it). A handler that
// ended the trace may have changed the mode or the privilege level: both are read here.
void qx_trace_emitter_c::fetch_window_64(Xbyak::Label &refused) {
  cmp(dword[rbx + at(&qx_cpu.cpu_mode)], QX_MODE_LONG_64);
  jne(refused, T_NEAR);
  mov(rax, qword[rbx + kRip]);
  canonical_or(refused);
  mov(rdi, rax);
  shr(rdi, 12 - 5);
  xor_(edi, dword[rbx + kTlbSlotXor]);
  and_(edi, (QX_TLB_SIZE - 1) << 5);
  mov(rsi, rax);
  and_(rsi, ~(u32)0xfff);
  mov(rdx, rsi);
  or_(rdx, qword[rbx + kTlbSpace]);
  cmp(rdx, qword[rbx + rdi + kTlbPage]);
  jne(refused, T_NEAR);
  mov(edx, dword[rbx + kUserPl]);
  or_(edx, TLB_DENY_EXEC);
  test(dword[rbx + rdi + kTlbDeny], edx);
  jnz(refused, T_NEAR);
  // The bias from RIP to its page offset: less the page.
  mov(rdx, rsi);
  neg(rdx);
  mov(qword[rbx + at(&qx_cpu.fetch_page_bias)], rdx);
  mov(dword[rbx + at(&qx_cpu.fetch_window_size)], 4096);
  mov(rdx, qword[rbx + rdi + kTlbPhysical]);
  mov(qword[rbx + at(&qx_cpu.fetch_phys_page)], rdx);
  mov(rcx, qword[rbx + rdi + kTlbHost]);
  add(rcx, rsi);
  mov(qword[rbx + at(&qx_cpu.fetch_host_ptr)], rcx);
  sub(rax, rsi);
  add(rax, rdx);
}

// The entries of the traces that follow this one in its own page, at its end and at the side of
// each predicted conditional jump that leaves it, are fetched into the host's cache while it
// runs: the chain's lookup of the next trace would otherwise wait for a line of a table of
// megabytes.
void qx_trace_emitter_c::prefetch_successors() {
  const u64 page = trace->pAddr & ~(u64)0xfff;
  u64 fetched[4];
  size_t count = 0;
  auto fetch = [&](u64 to) {
    const u64 paddr = trace->pAddr + (to - first_rip);
    if ((paddr & ~(u64)0xfff) != page || count == std::size(fetched)) return;
    for (size_t f = 0; f < count; f++)
      if (fetched[f] == paddr) return;
    fetched[count++] = paddr;
    prefetcht0(ptr[rbx + at(&qx_cpu.icache_entry[qx_icache_index(paddr, qx_cpu.fetch_mode_mask)])]);
  };
  u64 rip = first_rip;
  for (u32 s = 0; s < n; s++) {
    const qxInstruction_c *i = &trace->i[s];
    const u64 after = rip + i->insn_length;
    rip = qx_trace_next_rip(i, after);
    if (s + 1 < n && qx_is_linked_jcc(i)) fetch(rip == after ? qx_branch_target(i, after) : after);
  }
  fetch(rip);
}

// The end of a trace with nothing pending: the next trace runs at once when it is in the trace
// cache with host code and the countdown is longer than it, charged as the loop charges it (a
// tail jump: its return is the loop's). Anything else returns to the loop, which looks it up.
void qx_trace_emitter_c::emit_chain() {
  Xbyak::Label to_loop;
  if (!chain) {
    xor_(eax, eax);
    leave_function();
    return;
  }
  cmp(dword[rbx + kEvent], 0);
  jne(to_loop, T_NEAR);
  mov(rax, qword[rbx + kRip]);
  add(rax, qword[rbx + at(&qx_cpu.fetch_page_bias)]);
  mov(edx, dword[rbx + at(&qx_cpu.fetch_window_size)]);
  cmp(rax, rdx);
  Xbyak::Label other_page, in_page;
  jae(other_page, T_NEAR);
  add(rax, qword[rbx + at(&qx_cpu.fetch_phys_page)]);
  L(in_page);
  static_assert(QX_ICACHE_ENTRIES == 65536, "the entry index below");
  movzx(edx, ax);
  xor_(edx, dword[rbx + at(&qx_cpu.fetch_mode_mask)]);
  static_assert(sizeof(qxICacheEntry_c) == 48, "the entry index below");
  lea(rdx, ptr[rdx + rdx * 2]);
  shl(rdx, 4);
  lea(rdx, ptr[rbx + rdx + at(&qx_cpu.icache_entry[0])]);
  cmp(rax, qword[rdx + offsetof(qxICacheEntry_c, pAddr)]);
  jne(to_loop, T_NEAR);
  mov(rcx, qword[rdx + offsetof(qxICacheEntry_c, host_fn)]);
  test(rcx, rcx);
  jz(to_loop, T_NEAR);
  mov(eax, dword[rdx + offsetof(qxICacheEntry_c, tlen)]);
  Xbyak::Label undo;
  sub(system_field(dword, &qx_pc_system.currCountdown), eax);
  jbe(undo, T_NEAR);
  mov(system_field(qword, &qx_pc_system.charged_trace), rdx);
  // Every trace makes the same frame: the next one comes in behind its making.
  add(rcx, (u32)entered_offset());
  jmp(rcx);
  // Another page: its fetch window, as the loop would make it before the lookup.
  L(other_page);
  if (long64) {
    fetch_window_64(to_loop);
    jmp(in_page, T_NEAR);
  } else {
    call_handler((QxExecutePtr_t)(void *)qx_chain_fetch_address);
    cmp(rax, -1);
    jne(in_page, T_NEAR);
  }
  L(to_loop);
  xor_(eax, eax);
  leave_function();
  // The countdown would reach zero inside the next trace: the loop runs it step by step.
  L(undo);
  add(system_field(dword, &qx_pc_system.currCountdown), eax);
  jmp(to_loop, T_NEAR);
}

// ---------------------------------------------------------------------------------------------
// Operands. Host registers: RSI the effective and then the linear address, RDI the TLB entry and
// then the host base, RDX a scratch of the TLB test; RAX, RCX, R8 hold data.

int qx_trace_emitter_c::reg_at(unsigned r) const {
  return at(&qx_cpu.reg_file[r]);
}

// A guest register at a width, in its host register or the register file; 8-bit numbers 4..7
// without REX are AH..BH. The operand lives as long as the emitter.
const Xbyak::Operand &qx_trace_emitter_c::guest_reg(unsigned r, int bits) {
  if (high_byte(r, bits)) {
    use_found.high_bytes |= 1u << (r - 4);
    return in_file.emplace_back(byte[rbx + reg_at(r - 4) + 1]);
  }
  if (r < 16) {
    use_found.uses[r] += use_weight();
    if (host_of[r] >= 0) return in_host.emplace_back(sized(Xbyak::Reg64(host_of[r]), bits));
  }
  switch (bits) {
    case 8: return in_file.emplace_back(byte[rbx + reg_at(r)]);
    case 16: return in_file.emplace_back(word[rbx + reg_at(r)]);
    case 32: return in_file.emplace_back(dword[rbx + reg_at(r)]);
    default: return in_file.emplace_back(qword[rbx + reg_at(r)]);
  }
}

// The register's value at its width, zero-extended into `to` (a 64-bit register).
void qx_trace_emitter_c::load_reg(const Xbyak::Reg &to, unsigned r, int bits) {
  const Xbyak::Reg32 to32(to.getIdx());
  if (bits == 8 || bits == 16)
    movzx(to32, guest_reg(r, bits));
  else if (bits == 32)
    mov(to32, guest_reg(r, 32));
  else
    mov(Xbyak::Reg64(to.getIdx()), guest_reg(r, 64));
}

// A 32-bit result clears the bits above it: `from` holds it zero-extended (every 32-bit host
// operation leaves it so), and the whole register is stored at once.
void qx_trace_emitter_c::store_reg(unsigned r, const Xbyak::Reg &from, int bits) {
  const Xbyak::Reg64 f(from.getIdx());
  if (bits == 32 || bits == 64)
    mov(guest_reg(r, 64), f);
  else
    mov(guest_reg(r, bits), sized(f, bits));
  wrote(r, bits);
}

// Whether effective_address computes the instruction's address inline.
bool qx_trace_emitter_c::inline_address(const qxInstruction_c *i) const {
  const QxResolvePtr_t fn = i->ea_fn;
  if (fn == &QxResolve16BaseIndex || fn == &QxResolve32Base || fn == &QxResolve64Base) return true;
  if (fn == &QxResolve32BaseIndex || fn == &QxResolve64BaseIndex)
    return i->index_reg != QX_RIP_REG && i->scale_shift <= 3;
  return false;
}

// A base or index register of an address: its keeper, or `scratch` loaded from the register file.
Xbyak::Reg64 qx_trace_emitter_c::address_source(unsigned r, const Xbyak::Reg64 &scratch) {
  if (r < 16) {
    use_found.uses[r] += use_weight();
    if (host_of[r] >= 0) return Xbyak::Reg64(host_of[r]);
  }
  mov(scratch, qword[rbx + reg_at(r)]);
  return scratch;
}

// The effective address into RSI, as the instruction's resolver computes it: one LEA of the base
// and index registers where they are, the result cut to the address size.
bool qx_trace_emitter_c::effective_address(const qxInstruction_c *i) {
  if (!inline_address(i)) return false;
  const QxResolvePtr_t fn = i->ea_fn;
  s64 disp = (s32)i->disp_or_imm2;
  Xbyak::RegExp e;
  bool any = false;
  if (i->base_reg == QX_RIP_REG) {
    // RIP-relative: RIP after the instruction, which lags here by `pending`; the lag joins the
    // displacement where the sum fits.
    mov(rsi, qword[rbx + kRip]);
    if (disp + pending == (s64)(s32)(disp + pending))
      disp += pending;
    else
      lea(rsi, ptr[rsi + (int)pending]);
    e = Xbyak::RegExp(rsi);
    any = true;
  } else if (i->base_reg != QX_NIL_REG) {
    e = Xbyak::RegExp(address_source(i->base_reg, rsi));
    any = true;
  }
  const bool indexed =
      fn == &QxResolve16BaseIndex || fn == &QxResolve32BaseIndex || fn == &QxResolve64BaseIndex;
  if (indexed && i->index_reg != QX_NIL_REG) {
    const Xbyak::RegExp index(address_source(i->index_reg, rcx), 1 << i->scale_shift);
    e = any ? e + index : index;
    any = true;
  }
  const bool as64 = fn == &QxResolve64Base || fn == &QxResolve64BaseIndex;
  if (!any) {
    if (fn == &QxResolve16BaseIndex)
      mov(esi, (u32)disp & 0xffff);
    else if (as64)
      mov(rsi, disp);
    else
      mov(esi, (u32)disp);
    return true;
  }
  if (disp == 0 && !e.getIndex().getBit()) {
    // The base alone: a move (none where it is in RSI already), zero-extended below 64 bits.
    const Xbyak::Reg64 base(e.getBase().getIdx());
    if (fn == &QxResolve16BaseIndex)
      movzx(esi, Xbyak::Reg16(base.getIdx()));
    else if (as64 && base.getIdx() != Xbyak::Operand::RSI)
      mov(rsi, base);
    else if (!as64)
      mov(esi, Xbyak::Reg32(base.getIdx()));
    return true;
  }
  e = e + (int)disp;
  if (as64) {
    lea(rsi, ptr[e]);
  } else {
    lea(esi, ptr[e]);
    if (fn == &QxResolve16BaseIndex) movzx(esi, si);
  }
  return true;
}

// The linear address of the operand into RSI, after the segment test of 16- and 32-bit modes.
bool qx_trace_emitter_c::linear_address(const qxInstruction_c *i, int bytes, access kind,
                                        Xbyak::Label &slow) {
  const unsigned s = i->seg_index;
  // 8-byte data takes the 64-bit accessors outside 64-bit mode: not here.
  if (s > QX_SEG_REG_GS || (!long64 && bytes == 8)) return false;
  if (!effective_address(i)) return false;
  if (long64) {
    if (s >= QX_SEG_REG_FS) add(rsi, qword[rbx + seg_base(s)]);
    return true;
  }
  (kind == access::read ? use_found.seg_reads : use_found.seg_writes) |= 1u << s;
  if (flat_access(s, kind)) return true;
  // The offset against the segment's bound of the access's size: the read-OK (write-OK) bit and
  // the limit at once. A 16-byte access ends where an 8-byte one 8 bytes further on does.
  if (bytes == 16) {
    lea(rdx, ptr[rsi + 8]);
    cmp(rdx, qword[rbx + seg_end(s, 8, kind != access::read)]);
  } else {
    cmp(rsi, qword[rbx + seg_end(s, bytes, kind != access::read)]);
  }
  jae(slow, T_NEAR);
  add(esi, dword[rbx + seg_base(s)]);
  return true;
}

// The guard of the segments whose accesses the trace makes without a segment test or base: the
// trace runs on where each is flat (see qx_segments_flat), else it gives up its host code at
// `refused`. Every offset below 4 GB passes a flat segment's test, and an access that runs past
// 4 GB crosses a page, which the TLB test refuses: the accessor then wraps it around to linear
// address 0. The bounds the accessors keep give the answer at once; where they are not kept yet
// (after a segment load), the descriptors are looked at.
void qx_trace_emitter_c::flat_guard(Xbyak::Label &refused) {
  if (!(flat_reads | flat_writes)) return;
  mov(rax, 1ull << 32);  // a flat segment's bound at every width
  for (unsigned s = 0; s <= QX_SEG_REG_GS; s++) {
    const bool w = flat_writes >> s & 1;
    if (!w && !(flat_reads >> s & 1)) continue;
    cmp(qword[rbx + seg_end(s, 8, w)], rax);
    jne(flat_slow, T_NEAR);
    cmp(dword[rbx + seg_base(s)], 0);
    jne(refused, T_NEAR);
  }
  L(flat_checked);
}

bool qx_trace_emitter_c::flat_access(unsigned s, access kind) const {
  return (flat_writes >> s & 1) || (kind == access::read && (flat_reads >> s & 1));
}

// RDI the host base of the page of the linear address in RSI (the access is [RDI + RSI]), when
// the TLB entry of the access's last byte holds its first byte's page with the alignment tag and
// its deny bits allow it.
// With `code_page`, a write that only the page's decoded code refuses goes there instead, RDI
// still the entry's offset (the privilege level is the translation's then).
void qx_trace_emitter_c::tlb_host_pointer(int bytes, access kind, Xbyak::Label &slow,
                                          Xbyak::Label *code_page) {
  const unsigned k2 = bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : 3;
  tlb_entry_offset(bytes);
  // Alignment checking never looks at 16-byte accesses.
  if (bytes == 1 || bytes == 16) {
    mov(rdx, rsi);
    and_(rdx, ~(u32)0xfff);
  } else {
    mov(rdx, qword[rbx + at(&qx_cpu.ac_tag_mask[k2])]);
    and_(rdx, rsi);
  }
  or_(rdx, qword[rbx + kTlbSpace]);
  cmp(rdx, qword[rbx + rdi + kTlbPage]);
  jne(slow, T_NEAR);
  if (code_page) {
    test(dword[rbx + rdi + kTlbDeny], (user_pl ? TLB_DENY_USER : 0) | TLB_DENY_WRITE);
    jnz(slow, T_NEAR);
    test(dword[rbx + rdi + kTlbDeny], TLB_DENY_SMC);
    jnz(*code_page, T_NEAR);
  } else {
    deny_test(kind != access::read, slow);
  }
  mov(rdi, qword[rbx + rdi + kTlbHost]);
}

// RDI the offset from RBX of the TLB entry of an access's last byte, the access at RSI.
void qx_trace_emitter_c::tlb_entry_offset(int bytes) {
  lea(rdi, ptr[rsi + (bytes - 1)]);
  shr(rdi, 12 - 5);
  xor_(edi, dword[rbx + kTlbSlotXor]);
  and_(edi, (QX_TLB_SIZE - 1) << 5);
}

// To `slow` where the deny bits of the TLB entry at RDI refuse the access at the privilege level
// (of the translation, or read now where it may change) or, for a write, refuse writes.
void qx_trace_emitter_c::deny_test(bool write, Xbyak::Label &slow) {
  if (level_fixed) {
    const u32 deny = (user_pl ? TLB_DENY_USER : 0) | (write ? TLB_DENY_WRITE | TLB_DENY_SMC : 0);
    if (deny) {
      test(dword[rbx + rdi + kTlbDeny], deny);
      jnz(slow, T_NEAR);
    }
  } else {
    mov(edx, dword[rbx + kUserPl]);
    if (write) or_(edx, TLB_DENY_WRITE | TLB_DENY_SMC);
    test(dword[rbx + rdi + kTlbDeny], edx);
    jnz(slow, T_NEAR);
  }
}

bool qx_trace_emitter_c::memory_operand(const qxInstruction_c *i, int bytes, access kind,
                                        Xbyak::Label &slow) {
  if (!linear_address(i, bytes, kind, slow)) return false;
  unsigned b, s;
  const s64 d = (s32)i->disp_or_imm2;
  if (!group_key(i, &b, &s) ||
      (!group_member(b, s, d, bytes, kind, slow) && !group_leader(b, s, d, 0, bytes, kind, slow)))
    if (!kept_page(bytes, kind, slow)) tlb_host_pointer(bytes, kind, slow);
  return true;
}

// A byte access of a loop keeps the page its last TLB test passed for, with the page's host
// addend, in a slot of the frame: the next round's access in that page takes the addend from
// there. Only handlers change the TLB in a trace, and the slots are forgotten after each, and
// when the trace is entered. The test of a write refuses pages with decoded code, so a kept page
// is one that writes may reach inline.
bool qx_trace_emitter_c::kept_page(int bytes, access kind, Xbyak::Label &slow) {
  if (!pages_kept || bytes != 1 || (int)k > loop_end ||
      page_fills.size() >= (size_t)qx_code_cache_c::kPageSlots)
    return false;
  page_fill_t &f = page_fills.emplace_back();
  f.slow = &slow;
  f.kind = kind;
  f.at = slot_at(page_fills.size() - 1);
  slot_key(false);
  cmp(rdx, qword[rsp + f.at]);
  jne(f.entry, T_NEAR);
  mov(rdi, qword[rsp + f.at + 8]);
  L(f.back);
  return true;
}

// RDX the key a slot keeps for the address in RSI: its page, or (`chunk`) its 128-byte chunk with
// bit 0 set.
void qx_trace_emitter_c::slot_key(bool chunk) {
  mov(rdx, rsi);
  and_(rdx, chunk ? ~(u32)0x7f : ~(u32)0xfff);
  if (chunk) or_(rdx, 1);
}

// The TLB test of a kept page's access: where it passes, the page (in RDX) and its addend (RDI)
// go to the slot.
//
// A write to a page with decoded code is refused inline, and the accessors then look at the
// write stamp of its 128-byte chunk: where the chunk holds no code, the write goes on as any
// other. So does a kept write here: its slot keeps the chunk, as the chunk's address with bit 0
// set (no page address has it), until the write leaves the chunk.
void qx_trace_emitter_c::emit_page_fills() {
  for (page_fill_t &f : page_fills) {
    L(f.entry);
    if (f.kind == access::read || !pageWriteStampTable) {
      tlb_host_pointer(1, f.kind, *f.slow);
      slot_key(false);  // the TLB test left the page with its space
    } else {
      Xbyak::Label fill, code_page, keep;
      slot_key(true);
      cmp(rdx, qword[rsp + f.at]);
      jne(fill);
      mov(rdi, qword[rsp + f.at + 8]);
      jmp(f.back, T_NEAR);
      L(fill);
      tlb_host_pointer(1, f.kind, *f.slow, &code_page);
      slot_key(false);
      jmp(keep);
      L(code_page);
      // The stamp of the frame (by the low 32 bits of its address, as the stamps are kept), and
      // the chunk's bit in it.
      mov(edx, dword[rbx + rdi + kTlbPhysical]);
      shr(edx, 12);
      mov(rdi, system_field(qword, &pageWriteStampTable));
      mov(edx, dword[rdi + rdx * 4]);
      mov(edi, esi);
      shr(edi, 7);
      bt(edx, edi);
      jc(*f.slow, T_NEAR);
      tlb_entry_offset(1);
      mov(rdi, qword[rbx + rdi + kTlbHost]);
      slot_key(true);
      L(keep);
    }
    mov(qword[rsp + f.at], rdx);
    mov(qword[rsp + f.at + 8], rdi);
    jmp(f.back, T_NEAR);
  }
}

// No page tag is all ones: an emptied slot matches no access.
void qx_trace_emitter_c::forget_pages() {
  if (!pages_kept) return;
  for (int j = 0; j < qx_code_cache_c::kPageSlots; j++) mov(qword[rsp + slot_at(j)], -1);
}

// The base register and segment that group accesses: 64-bit addresses of a base register and a
// displacement, in a segment of base 0 or in FS or GS.
bool qx_trace_emitter_c::group_key(const qxInstruction_c *i, unsigned *base, unsigned *seg) const {
  const bool base_only = i->ea_fn == &QxResolve64Base ||
                         (i->ea_fn == &QxResolve64BaseIndex && i->index_reg == QX_NIL_REG);
  if (!long64 || !base_only || i->base_reg >= 16 || i->seg_index > QX_SEG_REG_GS) return false;
  *base = i->base_reg;
  *seg = i->seg_index >= QX_SEG_REG_FS ? i->seg_index : 0;
  return true;
}

namespace {

bool is_lea(const qxInstruction_c *i) {
  return i->insn_id == QX_IA_LEA_GwM || i->insn_id == QX_IA_LEA_GdM || i->insn_id == QX_IA_LEA_GqM;
}

// The MOV, MOVZX and MOVSX forms that read their memory operand into a register.
bool is_mov_load(u16 id) {
  switch (id) {
    case QX_IA_MOV_GbEb:
    case QX_IA_MOV_GwEw:
    case QX_IA_MOV32_GdEd:
    case QX_IA_MOV64_GdEd:
    case QX_IA_MOV_GqEq:
    case QX_IA_MOVZX_GwEb:
    case QX_IA_MOVZX_GdEb:
    case QX_IA_MOVZX_GqEb:
    case QX_IA_MOVZX_GdEw:
    case QX_IA_MOVZX_GqEw:
    case QX_IA_MOVSX_GwEb:
    case QX_IA_MOVSX_GdEb:
    case QX_IA_MOVSX_GqEb:
    case QX_IA_MOVSX_GdEw:
    case QX_IA_MOVSX_GqEw:
    case QX_IA_MOVSX_GqEd: return true;
    default: return false;
  }
}

// The MOV forms that write their memory operand, from a register or an immediate.
bool is_mov_store(u16 id) {
  switch (id) {
    case QX_IA_MOV_EbGb:
    case QX_IA_MOV_EwGw:
    case QX_IA_MOV32_EdGd:
    case QX_IA_MOV64_EdGd:
    case QX_IA_MOV_EqGq:
    case QX_IA_MOV_EbIb:
    case QX_IA_MOV_EwIw:
    case QX_IA_MOV_EdId:
    case QX_IA_MOV_EqId: return true;
    default: return false;
  }
}

// Loads of the forms the inline code knows: their memory operand is only read. Any other access
// is taken to write, which the span's test then allows for.
bool only_reads(const qxInstruction_c *i) {
  alu_form_t f;
  if (alu_form(i->insn_id, &f)) return f.shape == ge || !writes(f.op);
  return is_mov_load(i->insn_id);
}

// The stack access of a 64-bit push or pop (CALL and RET too) and how it moves RSP: false for
// other instructions.
bool stack_move(const qxInstruction_c *i, s64 *moves) {
  switch (i->insn_id) {
    case QX_IA_PUSH_RRX:
    case QX_IA_CALL_Jq: *moves = -8; return true;
    case QX_IA_POP_RRX:
    case QX_IA_RETnear64: *moves = 8; return true;
    default: return false;
  }
}

// Whether the instruction keeps register `r` for the look ahead of a group: a move, LEA or ALU
// form that names it in neither register field, a conditional jump, or a push, pop, CALL or RET
// for a register other than RSP. The inline code's own writes end a group where they happen (see
// forget_group); this only bounds the span it expects.
bool keeps_register(const qxInstruction_c *i, unsigned r) {
  alu_form_t f;
  s64 moves;
  const bool named = i->reg_field == r || (i->is_reg_form() && i->rm_field == r);
  if (alu_form(i->insn_id, &f) || only_reads(i) || is_lea(i)) return !named;
  if (stack_move(i, &moves)) return r != 4 && !(i->insn_id == QX_IA_POP_RRX && i->rm_field == r);
  if (is_mov_store(i->insn_id)) return !named;
  return jcc_condition(i->insn_id) >= 0;
}

}  // namespace

// An access inside the span of the group open on its base register, `disp` from the base's
// present value.
bool qx_trace_emitter_c::group_member(unsigned b, unsigned s, s64 disp, int bytes, access kind,
                                      Xbyak::Label &slow) {
  if (!group.active || b != group.base || s != group.seg) return false;
  const s64 d = disp + group.moved;
  if (d < group.lo || d + bytes > group.hi || (kind != access::read && !group.writable))
    return false;
  group_fallback_t &f = group_fallbacks.emplace_back();
  f.slow = &slow;
  f.bytes = bytes;
  f.kind = kind;
  f.leader = false;
  mov(rdi, qword[rsp]);
  test(rdi, rdi);
  jz(f.entry, T_NEAR);
  L(f.back);
  return true;
}

// An access that opens a group: later accesses of the trace through the same base register are
// in sight before it changes. RSI holds its linear address, `d0` from the base; the instruction
// moves the base (RSP) by `moves`.
bool qx_trace_emitter_c::group_leader(unsigned b, unsigned s, s64 d0, s64 moves, int bytes,
                                      access kind, Xbyak::Label &slow) {
  if (group.active && k <= group.last) return false;
  s64 lo = d0, hi = d0 + bytes;
  bool writable = kind != access::read;
  u32 last = 0;
  // Where RSP is behind the instructions looked at, from its value at the leader.
  s64 sp = moves;
  auto take = [&](s64 d, bool reads) {
    // Inline accesses are at most 8 bytes.
    const s64 nlo = std::min(lo, d), nhi = std::max(hi, d + 8);
    if (nhi - nlo > 4096) return false;
    lo = nlo, hi = nhi;
    if (!reads) writable = true;
    return true;
  };
  for (u32 j = k + 1; j < n; j++) {
    const qxInstruction_c *x = &trace->i[j];
    unsigned b2, s2;
    s64 m;
    if (b == 4 && s == 0 && stack_move(x, &m)) {
      if (!take(m < 0 ? sp + m : sp, m > 0)) break;
      last = j;
      sp += m;
      if (x->insn_id == QX_IA_POP_RRX && x->rm_field == 4) break;
      continue;
    }
    if (x->ea_fn && !is_lea(x) && group_key(x, &b2, &s2) && b2 == b && s2 == s) {
      if (!take((s32)x->disp_or_imm2 + (b == 4 ? sp : 0), only_reads(x))) break;
      last = j;
    }
    if (!keeps_register(x, b)) break;
  }
  if (!last) return false;
  groups_used = true;
  group = {true, b, s, lo, hi, 0, writable, last};
  if ((int)k <= loop_end) {
    use_found.leaders++;
    use_found.leader_base = b;
    if (hold_group && (use_found.leaders > 1 || b != use_planned.leader_base))
      held_group_conflict = true;
  }
  group_fallback_t &f = group_fallbacks.emplace_back();
  f.slow = &slow;
  f.bytes = bytes;
  f.kind = kind;
  f.leader = true;
  if (hold_group && (int)k <= loop_end) {
    // The span as a round before tested it (its base has not moved since).
    mov(rdi, qword[rsp]);
    test(rdi, rdi);
    jnz(f.back, T_NEAR);
  }
  // As tlb_host_pointer, for the span: the entry of its last byte must hold its first byte's page,
  // and alignment checking (whose test each access makes) must be off. RSI and RCX (a CALL's
  // return address) are kept.
  lea(rdi, ptr[rsi + (int)(hi - 1 - d0)]);
  if (lo != d0)
    lea(rdx, ptr[rsi + (int)(lo - d0)]);
  else
    mov(rdx, rsi);
  shr(rdi, 12 - 5);
  xor_(edi, dword[rbx + kTlbSlotXor]);
  and_(edi, (QX_TLB_SIZE - 1) << 5);
  and_(rdx, ~(u32)0xfff);
  or_(rdx, qword[rbx + kTlbSpace]);
  cmp(rdx, qword[rbx + rdi + kTlbPage]);
  jne(f.entry, T_NEAR);
  cmp(dword[rbx + at(&qx_cpu.alignment_check_mask)], 0);
  jne(f.entry, T_NEAR);
  deny_test(writable, f.entry);
  mov(rdi, qword[rbx + rdi + kTlbHost]);
  mov(qword[rsp], rdi);
  L(f.back);
  return true;
}

// Register `r` changes: a group on it ends.
void qx_trace_emitter_c::forget_group(unsigned r) {
  if ((int)k <= loop_end) {
    use_found.written |= 1u << r;
    if (hold_group && r == use_planned.leader_base) held_group_conflict = true;
  }
  if (group.active && group.base == r) group.active = false;
}

// The accesses of a group whose span failed take their own TLB test; a leader first marks the
// slot so that the others do too.
void qx_trace_emitter_c::emit_group_fallbacks() {
  for (group_fallback_t &f : group_fallbacks) {
    L(f.entry);
    if (f.leader) mov(qword[rsp], 0);
    tlb_host_pointer(f.bytes, f.kind, *f.slow);
    jmp(f.back, T_NEAR);
  }
}

// ---------------------------------------------------------------------------------------------
// Forms.

// The host's flags of the record in registers, made again by the same operation on the same
// operands (the second one rebuilt from the first and the result), where something between the
// producer and a reader of its flags changed them.
void qx_trace_emitter_c::flags_from_record() {
  if (record.deferred) {
    make_deferred_result(record);
    record.deferred = false;
  }
  const int w = record.bits;
  if (record.form == record_t::logic) {
    test(sized(r10, w), sized(r10, w));
  } else if (record.form == record_t::sub) {
    mov(rdx, r11);
    sub(rdx, r10);
    cmp(sized(r11, w), sized(rdx, w));
  } else {
    mov(rdx, r10);
    sub(rdx, r11);
    mov(rdi, r11);
    add(sized(rdi, w), sized(rdx, w));
  }
}

// A conditional jump, set or move that the forms below take from the host's flags.
bool qx_trace_emitter_c::reads_flags_inline(const qxInstruction_c *i) const {
  int bits;
  if (jcc_condition(i->insn_id) >= 0)
    return i->run_fn == QxOpcodesTable[i->insn_id].reg_fn || i->run_fn == qx_linked_jcc_handler(i);
  if (setcc_condition(i->insn_id) >= 0 || cmov_condition(i->insn_id, &bits) >= 0)
    return i->is_reg_form() ? i->run_fn == QxOpcodesTable[i->insn_id].reg_fn
                            : qx_runs_mem_handler(i, long64);
  return false;
}

bool qx_trace_emitter_c::emit_inline(qxInstruction_c *i) {
  host_flags flags_before = flags_in_host;
  slow_path_t *producer = producer_slow;
  flags_in_host = host_flags::none;
  producer_slow = nullptr;
  const int incdec_bits = incdec_stored_bits;
  if (!is_move(i)) incdec_stored_bits = 0;
  const int jcc = jcc_condition(i->insn_id);
  if (flags_before == host_flags::none && record.active && record.remakes_flags() &&
      reads_flags_inline(i)) {
    flags_from_record();
    flags_before = host_flags::arith;
    producer = nullptr;
  } else if (flags_before == host_flags::none && jcc >= 0 && reads_result_flags_only(jcc) &&
             reads_flags_inline(i)) {
    // A counting loop's DEC with moves between it and its jump: the flags the jump reads come
    // from a TEST of the result, where the record holds it.
    const bool in_regs = record.active && record.form == record_t::incdec && !record.deferred;
    if (in_regs || (!record.active && incdec_bits)) {
      const Xbyak::Reg held = sized(in_regs ? r10 : rax, in_regs ? record.bits : incdec_bits);
      if (!in_regs) mov(rax, qword[rbx + at(&qx_cpu.lazy_result)]);
      test(held, held);
      flags_before = host_flags::result;
      producer = nullptr;
    }
  }
  if (flags_before != host_flags::none) {
    flags_in_host = flags_before;
    producer_slow = producer;
    if (jcc >= 0 && fused_jcc(i)) return true;
    int bits = 0;
    const int set = setcc_condition(i->insn_id);
    const int mov_cc = cmov_condition(i->insn_id, &bits);
    const int cc = set >= 0 ? set : mov_cc;
    if (cc >= 0 && i->is_reg_form() && i->run_fn == QxOpcodesTable[i->insn_id].reg_fn &&
        flags_serve(flags_before, cc)) {
      if (set >= 0) {
        setcc(cc, al);
        mov(guest_reg(i->rm_field, 8), al);
        wrote(i->rm_field, 8);
      } else {
        load_reg(rax, i->reg_field, bits);
        cmovcc(cc, sized(rax, bits), guest_reg(i->rm_field, bits));
        store_reg(i->reg_field, rax, bits);
      }
      // The host's flags still hold the producer's: a jump after this may use them too.
      chain_to_producer(i);
      return true;
    }
    if (mov_cc >= 0 && !i->is_reg_form() && record.active && record.remakes_flags() && !producer &&
        qx_runs_mem_handler(i, long64)) {
      // The memory operand is read whatever the condition; its test changes the host's flags,
      // which come again from the record after it.
      slow_path_t &slow = new_slow_path();
      if (memory_operand(i, bits / 8, access::read, slow.entry)) {
        if (bits == 16)
          movzx(ecx, word[rdi + rsi]);
        else
          mov(sized(rcx, bits), ptr[rdi + rsi]);
        flags_from_record();
        load_reg(rax, i->reg_field, bits);
        cmovcc(cc, sized(rax, bits), sized(rcx, bits));
        store_reg(i->reg_field, rax, bits);
        resume_here(slow);
        flags_in_host = host_flags::arith;
        producer_slow = &slow;
        return true;
      }
      drop_slow_path();
    }
    // Moves between registers, LEA and NOP leave the host's flags alone: a reader behind them
    // still takes the producer's.
    if (is_nop(i) || (is_register_move(i) && emit_mov(i))) {
      chain_to_producer(i);
      return true;
    }
    flags_in_host = host_flags::none;
    producer_slow = nullptr;
  }
  if (is_nop(i)) return true;
  // A register form runs the id's own handler unless the decoder bound another (an unconfigured
  // feature's #UD, say): the forms below are those handlers.
  if (emit_stack(i) || emit_branch(i)) return true;
  if (i->is_reg_form() && i->run_fn != QxOpcodesTable[i->insn_id].reg_fn) return false;
  return emit_mov(i) || emit_alu(i) || emit_incdec(i) || emit_shift(i) || emit_imul(i) ||
         emit_rotate(i) || emit_time_stamp(i) || emit_mul_div(i) || emit_double_shift(i) ||
         emit_xmm_move(i);
}

// RDTSC and RDTSCP: the counter is the elapsed ticks as the running instruction of the charged
// trace sees them (the countdown short by the ticks of this step and the rest) less the last
// reset. With CR4.TSD set the handler decides on the level and takes the fault.
bool qx_trace_emitter_c::emit_time_stamp(qxInstruction_c *i) {
  const bool aux = i->insn_id == QX_IA_RDTSCP;
  if (!aux && i->insn_id != QX_IA_RDTSC) return false;
  slow_path_t &slow = new_slow_path();
  test(byte[rbx + at(&qx_cpu.cr4)], 4);
  jnz(slow.entry, T_NEAR);
  mov(edx, system_field(dword, &qx_pc_system.currCountdownPeriod));
  if (countdown_kept)
    sub(edx, r15d);
  else
    sub(edx, system_field(dword, &qx_pc_system.currCountdown));
  sub(edx, n - k);
  add(rdx, system_field(qword, &qx_pc_system.ticksTotal));
  sub(rdx, qword[rbx + at(&qx_cpu.tsc_last_reset)]);
  mov(eax, edx);
  shr(rdx, 32);
  store_reg(0, rax, 64);
  store_reg(2, rdx, 64);
  if (aux) {
    mov(eax, dword[rbx + at(&qx_cpu.tsc_aux)]);
    store_reg(1, rax, 64);
  }
  resume_here(slow);
  return true;
}

// MOVZX and MOVSX: `src` of `from_bits` extended into the register `dst` of `bits`.
void qx_trace_emitter_c::extend_into(unsigned dst, int bits, const Xbyak::Operand &src,
                                     int from_bits, bool sign) {
  Xbyak::Reg h;
  if (bits >= 32 && kept(dst, 64, &h)) {
    // Straight into the host register: a 32-bit result clears the bits above.
    const Xbyak::Reg32 h32(h.getIdx());
    if (!sign)
      movzx(h32, src);
    else if (from_bits == 32)
      movsxd(Xbyak::Reg64(h.getIdx()), src);
    else if (bits == 64)
      movsx(h, src);
    else
      movsx(h32, src);
    wrote(dst, bits);
    return;
  }
  if (!sign)
    movzx(eax, src);
  else if (from_bits == 32)
    movsxd(rax, src);
  else if (bits == 64)
    movsx(rax, src);
  else
    movsx(eax, src);
  if (bits == 16) {
    mov(guest_reg(dst, 16), ax);
    wrote(dst, 16);
  } else
    store_reg(dst, rax, bits);
}

// The host register that keeps guest register `r`, at `bits` (AH..BH are never kept).
bool qx_trace_emitter_c::kept(unsigned r, int bits, Xbyak::Reg *out) const {
  if (r >= 16 || host_of[r] < 0 || high_byte(r, bits)) return false;
  *out = sized(Xbyak::Reg64(host_of[r]), bits);
  return true;
}

bool qx_trace_emitter_c::emit_mov(qxInstruction_c *i) {
  int bits = 0, from_bits = 0;
  bool load = false, store = false, imm = false, sign = false, lea_form = false;
  switch (i->insn_id) {
    case QX_IA_MOV_GbEb: bits = 8, load = true; break;
    case QX_IA_MOV_GwEw: bits = 16, load = true; break;
    case QX_IA_MOV32_GdEd:
    case QX_IA_MOV64_GdEd: bits = 32, load = true; break;
    case QX_IA_MOV_GqEq: bits = 64, load = true; break;
    case QX_IA_MOV_EbGb: bits = 8, store = true; break;
    case QX_IA_MOV_EwGw: bits = 16, store = true; break;
    case QX_IA_MOV32_EdGd:
    case QX_IA_MOV64_EdGd: bits = 32, store = true; break;
    case QX_IA_MOV_EqGq: bits = 64, store = true; break;
    case QX_IA_MOV_EbIb: bits = 8, imm = true; break;
    case QX_IA_MOV_EwIw: bits = 16, imm = true; break;
    case QX_IA_MOV_EdId: bits = 32, imm = true; break;
    case QX_IA_MOV_EqId: bits = 64, imm = true; break;
    case QX_IA_MOVZX_GwEb: bits = 16, from_bits = 8; break;
    case QX_IA_MOVZX_GdEb: bits = 32, from_bits = 8; break;
    case QX_IA_MOVZX_GqEb: bits = 64, from_bits = 8; break;
    case QX_IA_MOVZX_GdEw: bits = 32, from_bits = 16; break;
    case QX_IA_MOVZX_GqEw: bits = 64, from_bits = 16; break;
    case QX_IA_MOVSX_GwEb: bits = 16, from_bits = 8, sign = true; break;
    case QX_IA_MOVSX_GdEb: bits = 32, from_bits = 8, sign = true; break;
    case QX_IA_MOVSX_GqEb: bits = 64, from_bits = 8, sign = true; break;
    case QX_IA_MOVSX_GdEw: bits = 32, from_bits = 16, sign = true; break;
    case QX_IA_MOVSX_GqEw: bits = 64, from_bits = 16, sign = true; break;
    case QX_IA_MOVSX_GqEd: bits = 64, from_bits = 32, sign = true; break;
    case QX_IA_LEA_GwM: bits = 16, lea_form = true; break;
    case QX_IA_LEA_GdM: bits = 32, lea_form = true; break;
    case QX_IA_LEA_GqM: bits = 64, lea_form = true; break;
    // The register forms of the immediate moves have ids of their own.
    case QX_IA_MOV_RLIb:
      mov(guest_reg(i->rm_field, 8), (u8)i->imm_value);
      wrote(i->rm_field, 8);
      return true;
    case QX_IA_MOV_RHIb:
      use_found.high_bytes |= 1u << (i->rm_field & 3);
      if (host_of[i->rm_field & 3] >= 0) return false;
      mov(byte[rbx + reg_at(i->rm_field & 3) + 1], (u8)i->imm_value);
      forget_group(i->rm_field & 3);
      return true;
    case QX_IA_MOV_RXIw:
      mov(guest_reg(i->rm_field, 16), (u16)i->imm_value);
      wrote(i->rm_field, 16);
      return true;
    case QX_IA_MOV_ERXId: {
      Xbyak::Reg h;
      if (kept(i->rm_field, 32, &h)) {
        mov(h, i->imm_value);
        wrote(i->rm_field, 32);
        return true;
      }
      mov(eax, i->imm_value);
      store_reg(i->rm_field, rax, 32);
      return true;
    }
    case QX_IA_MOV_RRXIq:
      mov(rax, i->imm64());
      store_reg(i->rm_field, rax, 64);
      return true;
    default: return false;
  }
  if (lea_form) {
    if (i->is_reg_form() || !effective_address(i)) return false;
    // A 32-bit address is zero-extended already.
    if (bits == 32 && (i->ea_fn == &QxResolve64Base || i->ea_fn == &QxResolve64BaseIndex))
      mov(esi, esi);
    store_reg(i->reg_field, rsi, bits);
    return true;
  }
  if (i->is_reg_form()) {
    if (imm) {
      // The register forms of these ids are the immediate moves above.
      if (bits == 64) {
        mov(rax, (u64)(s64)(s32)i->imm_value);
        store_reg(i->rm_field, rax, 64);
      } else if (bits == 32) {
        mov(eax, i->imm_value);
        store_reg(i->rm_field, rax, 32);
      } else {
        mov(guest_reg(i->rm_field, bits), bits == 8 ? (u8)i->imm_value : (u16)i->imm_value);
        wrote(i->rm_field, bits);
      }
      return true;
    }
    if (from_bits) {
      extend_into(i->reg_field, bits, guest_reg(i->rm_field, from_bits), from_bits, sign);
      return true;
    }
    // MOV G,E and MOV E,G in register form: the decoder has put the destination in reg_field.
    Xbyak::Reg h;
    if (kept(i->reg_field, bits, &h)) {
      mov(h, guest_reg(i->rm_field, bits));
      wrote(i->reg_field, bits);
      return true;
    }
    load_reg(rax, i->rm_field, bits);
    store_reg(i->reg_field, rax, bits);
    return true;
  }
  slow_path_t &slow = new_slow_path();
  const int bytes = (from_bits ? from_bits : bits) / 8;
  if (!memory_operand(i, bytes, load || from_bits ? access::read : access::write, slow.entry)) {
    drop_slow_path();
    return false;
  }
  Xbyak::Reg h;
  if (store && kept(i->reg_field, bits, &h)) {
    mov(ptr[rdi + rsi], h);
  } else if (store) {
    load_reg(rax, i->reg_field, bits);
    mov(ptr[rdi + rsi], sized(rax, bits));
  } else if (imm) {
    if (bits == 64)
      mov(qword[rdi + rsi], (u64)(s64)(s32)i->imm_value);
    else if (bits == 32)
      mov(dword[rdi + rsi], i->imm_value);
    else if (bits == 16)
      mov(word[rdi + rsi], (u16)i->imm_value);
    else
      mov(byte[rdi + rsi], (u8)i->imm_value);
  } else if (from_bits) {
    extend_into(i->reg_field, bits,
                from_bits == 8    ? byte[rdi + rsi]
                : from_bits == 16 ? word[rdi + rsi]
                                  : dword[rdi + rsi],
                from_bits, sign);
  } else if (kept(i->reg_field, bits, &h)) {
    mov(h, ptr[rdi + rsi]);
    wrote(i->reg_field, bits);
  } else {
    if (bits == 8 || bits == 16)
      movzx(eax, bits == 8 ? byte[rdi + rsi] : word[rdi + rsi]);
    else if (bits == 32)
      mov(eax, dword[rdi + rsi]);
    else
      mov(rax, qword[rdi + rsi]);
    store_reg(i->reg_field, rax, bits);
  }
  resume_here(slow);
  return true;
}

// Forms whose inline code writes all six arithmetic flags from registers and immediates alone:
// it cannot leave for a slow path and reads none of the flags before.
bool qx_trace_emitter_c::writes_all_flags_inline(const qxInstruction_c *i) const {
  const bool own_reg_form = i->is_reg_form() && i->run_fn == QxOpcodesTable[i->insn_id].reg_fn;
  alu_form_t f;
  if (alu_form(i->insn_id, &f))
    return f.op != op_adc && f.op != op_sbb && (f.shape == ai || own_reg_form);
  int bits, kind;
  if (shift_form(i->insn_id, &bits, &kind))
    return own_reg_form && !shift_by_cl(i, bits) && shift_count(i, bits) != 0;
  switch (i->insn_id) {
    case QX_IA_NEG_Eb:
    case QX_IA_NEG_Ew:
    case QX_IA_NEG_Ed:
    case QX_IA_NEG_Eq:
    case QX_IA_IMUL_GdEd:
    case QX_IA_IMUL_GqEq:
    case QX_IA_IMUL_GdEdId:
    case QX_IA_IMUL_GqEqId: return own_reg_form;
    default: return false;
  }
}

namespace {

bool is_memory_move(const qxInstruction_c *i) {
  return (is_mov_load(i->insn_id) || is_mov_store(i->insn_id)) && !i->is_reg_form();
}

// Whether the instruction may write general register `reg` (either of its register fields, AH..BH
// as the register they lie in).
bool may_write(const qxInstruction_c *i, unsigned reg) {
  auto names = [&](unsigned f) {
    return f == reg || (f >= 4 && f < 8 && !i->has_rex() && f - 4 == reg);
  };
  return names(i->reg_field) || names(i->rm_field);
}

}  // namespace

// Whether the flags the instruction at `at` makes are replaced before anything can look at them:
// a later instruction writes them all inline, and those between neither read nor write flags nor
// leave the inline code (a handler, a fault or an exit would see them). With `reg`, moves to and
// from memory may stand between as well while general register `reg` keeps its value: a fault or
// a handler at one of them sees flags made from `reg` in its slow path.
bool qx_trace_emitter_c::flags_dead_after(u32 at, int reg) const {
  bool intact = reg >= 0;
  for (u32 j = at + 1; j < n; j++) {
    const qxInstruction_c *i = &trace->i[j];
    if (writes_all_flags_inline(i)) return true;
    if (is_nop(i)) continue;
    if (is_register_move(i)) {
      if (is_lea(i) && (i->is_reg_form() || !inline_address(i))) return false;
    } else if (!intact || !is_memory_move(i)) {
      return false;
    }
    if (intact && may_write(i, (unsigned)reg)) intact = false;
  }
  return false;
}

// Moves (to or from memory, between registers, LEA) and NOP: they neither read nor write a flag.
bool qx_trace_emitter_c::is_move(const qxInstruction_c *i) const {
  return is_nop(i) || is_register_move(i) || is_memory_move(i);
}

// Whether the host's flags `f` serve condition `cc`.
bool qx_trace_emitter_c::flags_serve(host_flags f, int cc) {
  if (f == host_flags::result) return reads_result_flags_only(cc);
  return !(f == host_flags::incdec && reads_cf(cc));
}

// Before each instruction while a rotate's flags wait: a writer of every flag makes them dead,
// and anything but a move makes them now.
void qx_trace_emitter_c::settle_rotate_flags(const qxInstruction_c *i) {
  if (writes_all_flags_inline(i)) {
    rotate_due.active = false;
    return;
  }
  if (is_move(i)) return;
  flush_record();
}

// `dst` op= the immediate or `src`. CMP and TEST are SUB and AND whose result is only recorded:
// the host's flags are the same.
void qx_trace_emitter_c::alu_operation(int op, const Xbyak::Operand &dst, bool with_imm, u32 imm,
                                       const Xbyak::Operand *src) {
  if (with_imm) {
    switch (op) {
      case op_add: add(dst, imm); break;
      case op_or: or_(dst, imm); break;
      case op_and:
      case op_test: and_(dst, imm); break;
      case op_sub:
      case op_cmp: sub(dst, imm); break;
      case op_adc: adc(dst, imm); break;
      case op_sbb: sbb(dst, imm); break;
      default: xor_(dst, imm); break;
    }
    return;
  }
  switch (op) {
    case op_add: add(dst, *src); break;
    case op_or: or_(dst, *src); break;
    case op_and:
    case op_test: and_(dst, *src); break;
    case op_sub:
    case op_cmp: sub(dst, *src); break;
    case op_adc: adc(dst, *src); break;
    case op_sbb: sbb(dst, *src); break;
    default: xor_(dst, *src); break;
  }
}

// The record of an inline ALU operation kept in registers: R10 holds the result, R11 the first
// operand, R9B CF.
void qx_trace_emitter_c::keep_alu_record(int op, int bits) {
  const bool arith = !is_logic(op);
  record.active = true;
  record.kind =
      arith ? kind2(op == op_add ? QX_LF_ADD8 : QX_LF_SUB8, bits) : kind1(QX_LF_LOGIC8, bits);
  record.mask = kAllArith;
  record.op1 = record.cf_in_reg = arith;
  record.bits = bits;
  record.form = !arith ? record_t::logic : op == op_add ? record_t::add : record_t::sub;
  record.deferred = false;
}

// A TEST of registers right before a conditional jump, where the next instruction but one
// replaces the record's result (INC and DEC keep only its CF, which TEST clears): the host's TEST
// gives the jump its flags, and the result goes to R10 only on the ways out between the two, which
// start from the registers as TEST saw them. One of the operands must be in a host register.
bool qx_trace_emitter_c::test_for_jump(int bits, unsigned d, bool with_imm, u32 imm, int src_reg) {
  if (k + 2 >= n || jcc_condition(trace->i[k + 1].insn_id) < 0) return false;
  const qxInstruction_c *next = &trace->i[k + 2];
  bool replaces = writes_all_flags_inline(next);
  switch (next->insn_id) {
    case QX_IA_INC_Eb:
    case QX_IA_INC_Ew:
    case QX_IA_INC_Ed:
    case QX_IA_INC_Eq:
    case QX_IA_DEC_Eb:
    case QX_IA_DEC_Ew:
    case QX_IA_DEC_Ed:
    case QX_IA_DEC_Eq:
    case QX_IA_INC_RX:
    case QX_IA_INC_ERX:
    case QX_IA_DEC_RX:
    case QX_IA_DEC_ERX: replaces = true; break;
    default: break;
  }
  if (!replaces || high_byte(d, bits) || (src_reg >= 0 && high_byte((unsigned)src_reg, bits)))
    return false;
  Xbyak::Reg hd, hs;
  if (kept(d, bits, &hd)) {
    if (with_imm)
      test(hd, imm);
    else
      test(guest_reg((unsigned)src_reg, bits), hd);
  } else if (src_reg >= 0 && kept((unsigned)src_reg, bits, &hs)) {
    test(guest_reg(d, bits), hs);
  } else {
    return false;
  }
  keep_alu_record(op_test, bits);
  record.deferred = true;
  record.test_reg = (int)d;
  record.test_src = with_imm ? -1 : src_reg;
  record.test_imm = imm;
  flags_in_host = host_flags::arith;
  producer_slow = nullptr;
  return true;
}

void qx_trace_emitter_c::make_deferred_result(const record_t &r) {
  load_reg(r10, (unsigned)r.test_reg, r.bits);
  if (r.test_src < 0)
    and_(sized(r10, r.bits), r.test_imm);
  else
    and_(sized(r10, r.bits), guest_reg((unsigned)r.test_src, r.bits));
}

// A writing ALU operation on a register kept in a host register works on it in place: a 32-bit
// operation clears the bits above as the guest's does, a narrower one keeps them.
bool qx_trace_emitter_c::alu_in_place(int op, int bits, unsigned d, bool with_imm, u32 imm,
                                      int src_reg) {
  Xbyak::Reg hd;
  if (!writes(op) || op == op_adc || op == op_sbb || !kept(d, bits, &hd)) return false;
  const Xbyak::Reg64 h(hd.getIdx());
  const bool dead = flags_dead_after(k);
  const bool arith = !is_logic(op);
  auto widened = [&](const Xbyak::Reg64 &to) {
    if (bits == 64)
      mov(to, h);
    else if (bits == 32)
      mov(Xbyak::Reg32(to.getIdx()), hd);
    else
      movzx(Xbyak::Reg32(to.getIdx()), hd);
  };
  if (!dead && arith) widened(r11);
  alu_operation(op, hd, with_imm, imm, with_imm ? nullptr : &guest_reg((unsigned)src_reg, bits));
  wrote(d, bits);
  flags_in_host = host_flags::arith;
  producer_slow = nullptr;
  if (dead) {
    record.active = false;
    return true;
  }
  widened(r10);  // a move: the host's flags stay the operation's
  if (arith) setc(r9b);
  keep_alu_record(op, bits);
  return true;
}

bool qx_trace_emitter_c::emit_alu(qxInstruction_c *i) {
  alu_form_t f;
  if (!alu_form(i->insn_id, &f)) return false;
  const int bits = f.bits;
  const bool with_imm = f.shape == ei || f.shape == ai;
  // Narrow immediates sign-extended: the library takes them so for 8- and 16-bit operands.
  const u32 imm = bits == 16  ? (u32)(s32)(s16)i->imm_value
                  : bits == 8 ? (u32)(s32)(s8)i->imm_value
                              : i->imm_value;
  const bool carry_in = f.op == op_adc || f.op == op_sbb;
  const bool dead = !carry_in && flags_dead_after(k);
  // A record kept in registers is made where it stays: the operation works in R10 (the result)
  // with its first operand copied to R11 before.
  const bool keep = !carry_in && !dead;
  const Xbyak::Reg64 acc = keep ? r10 : rax;
  const Xbyak::Reg a = sized(acc, bits), b = sized(r8, bits);
  // The first operand in ACC (its value before also in RCX or R11, for the record), the second in
  // R8, in the register file or the immediate; the result goes to a register, to memory at
  // [RDI + RSI] or nowhere.
  slow_path_t *slow = nullptr;
  int dst_reg = -1, src_reg = -1;
  bool dst_mem = false;
  if (i->is_reg_form() || f.shape == ai) {
    unsigned d = 0, s = 0;
    if (f.shape == ei)
      d = i->rm_field;
    else if (f.shape != ai)
      d = i->reg_field, s = i->rm_field;
    if (alu_in_place(f.op, bits, d, with_imm, imm, with_imm ? -1 : (int)s)) return true;
    if (f.op == op_test && keep && test_for_jump(bits, d, with_imm, imm, with_imm ? -1 : (int)s))
      return true;
    load_reg(acc, d, bits);
    if (!with_imm) src_reg = (int)s;
    dst_reg = (int)d;
  } else {
    const bool mem_first = f.shape != ge;
    const access kind = mem_first && writes(f.op) ? access::rmw : access::read;
    slow = &new_slow_path();
    if (!memory_operand(i, bits / 8, kind, slow->entry)) {
      drop_slow_path();
      return false;
    }
    auto load_mem = [&](const Xbyak::Reg64 &to) {
      if (bits == 8 || bits == 16)
        movzx(Xbyak::Reg32(to.getIdx()), bits == 8 ? byte[rdi + rsi] : word[rdi + rsi]);
      else
        mov(sized(to, bits), ptr[rdi + rsi]);
    };
    if (mem_first) {
      load_mem(acc);
      if (f.shape == eg) load_reg(r8, i->reg_field, bits);
      dst_mem = writes(f.op);
    } else {
      load_reg(acc, i->reg_field, bits);
      load_mem(r8);
      dst_reg = (int)i->reg_field;
    }
  }
  const bool arith = !is_logic(f.op);
  if (carry_in)
    mov(rcx, rax);
  else if (keep && arith)
    mov(r11, r10);
  if (carry_in) {
    // The guest's CF (0 or 1) into EDX and the host's CF, from the record or EFLAGS.
    if (record.active && record.cf_in_reg) {
      movzx(edx, r9b);
    } else if (record.active) {
      mov(edx, 0);
    } else {
      Xbyak::Label exact;
      mov(edx, dword[rbx + at(&qx_cpu.EFLAGS)]);
      and_(edx, 1);
      test(byte[rbx + at(&qx_cpu.lazy_mask)], 1);
      jz(exact);
      movzx(edx, byte[rbx + at(&qx_cpu.lazy_cf)]);
      L(exact);
    }
    bt(edx, 0);
  }
  alu_operation(f.op, a, with_imm, imm, src_reg >= 0 ? &guest_reg((unsigned)src_reg, bits) : &b);
  if (writes(f.op)) {
    if (dst_mem)
      mov(ptr[rdi + rsi], a);
    else
      store_reg((unsigned)dst_reg, acc, bits);
  }
  // The record stays in registers (flag-keeping moves: a jump behind may read the host's flags).
  if ((bits == 8 || bits == 16) && !dead) movzx(Xbyak::Reg32(acc.getIdx()), a);
  if (carry_in) {
    // ADC and SBB record the kind of the carry they took (ADD or ADC, SUB or SBB), known only
    // now: their record goes to memory at once.
    setc(byte[rbx + at(&qx_cpu.lazy_cf)]);
    mov(qword[rbx + at(&qx_cpu.lazy_result)], rax);
    mov(qword[rbx + at(&qx_cpu.lazy_op1)], rcx);
    mov(dword[rbx + at(&qx_cpu.lazy_mask)], kAllArith);
    lea(edx, ptr[rdx + kind2(f.op == op_adc ? QX_LF_ADD8 : QX_LF_SUB8, bits)]);
    mov(dword[rbx + at(&qx_cpu.lazy_kind)], edx);
    record.active = false;
    if (slow) resume_here(*slow);
    flags_in_host = host_flags::arith;
    producer_slow = slow;
    return true;
  }
  if (dead) {
    // Nothing can see this record before a later one replaces it whole: it is never made.
    record.active = false;
    if (slow) resume_here(*slow);
    return true;
  }
  if (arith) setc(r9b);
  keep_alu_record(f.op, bits);
  if (slow) resume_here(*slow);
  flags_in_host = host_flags::arith;
  producer_slow = slow;
  return true;
}

// INC, DEC, NEG and NOT. INC and DEC leave CF as it was (pending or not): the record keeps the
// mask's CF bit and takes the other five.
bool qx_trace_emitter_c::emit_incdec(qxInstruction_c *i) {
  int bits = 0, kind = 0;  // 1 INC, 2 DEC, 3 NEG, 4 NOT
  switch (i->insn_id) {
#define QX_UNARY_IDS(OP, K)                         \
  case QX_IA_##OP##_Eb: bits = 8, kind = K; break;  \
  case QX_IA_##OP##_Ew: bits = 16, kind = K; break; \
  case QX_IA_##OP##_Ed: bits = 32, kind = K; break; \
  case QX_IA_##OP##_Eq: bits = 64, kind = K; break;
    QX_UNARY_IDS(INC, 1)
    QX_UNARY_IDS(DEC, 2)
    QX_UNARY_IDS(NEG, 3)
    QX_UNARY_IDS(NOT, 4)
#undef QX_UNARY_IDS
    case QX_IA_INC_RX: bits = 16, kind = 1; break;
    case QX_IA_INC_ERX: bits = 32, kind = 1; break;
    case QX_IA_DEC_RX: bits = 16, kind = 2; break;
    case QX_IA_DEC_ERX: bits = 32, kind = 2; break;
    default: return false;
  }
  // On a record still in registers INC and DEC keep it there: they give it their result and kind,
  // its first operand and CF stay. Otherwise these write the record in memory, INC and DEC on top
  // of the one before.
  const bool in_regs = (kind == 1 || kind == 2) && record.active;
  // Flags nothing can see are not recorded (a slow path stores the record before them).
  const bool dead = kind != 4 && flags_dead_after(k);
  if (kind != 4 && !in_regs && !dead) flush_record();
  const Xbyak::Reg a = sized(rax, bits);
  slow_path_t *slow = nullptr;
  const bool reg_form = i->is_reg_form() || i->insn_id == QX_IA_INC_RX ||
                        i->insn_id == QX_IA_INC_ERX || i->insn_id == QX_IA_DEC_RX ||
                        i->insn_id == QX_IA_DEC_ERX;
  // A register kept in a host register is changed in place (see alu_in_place).
  const unsigned r = i->rm_field;
  Xbyak::Reg target = a;
  const bool in_place = reg_form && kept(r, bits, &target);
  if (reg_form) {
    if (!in_place) load_reg(rax, r, bits);
  } else {
    slow = &new_slow_path();
    if (!memory_operand(i, bits / 8, access::rmw, slow->entry)) {
      drop_slow_path();
      return false;
    }
    if (bits == 8 || bits == 16)
      movzx(eax, bits == 8 ? byte[rdi + rsi] : word[rdi + rsi]);
    else
      mov(a, ptr[rdi + rsi]);
  }
  // The mask first: its OR would change the host's flags, which a jump behind may read.
  if ((kind == 1 || kind == 2) && !in_regs && !dead)
    or_(dword[rbx + at(&qx_cpu.lazy_mask)], kAllArith & ~1u);
  switch (kind) {
    case 1: inc(target); break;
    case 2: dec(target); break;
    case 3: neg(target); break;
    default: not_(target); break;
  }
  if (slow) {
    mov(ptr[rdi + rsi], a);
  } else if (in_place) {
    wrote(r, bits);
    // The result for the record, by moves that keep the host's flags: straight into R10 for a
    // record in registers, else into RAX.
    if (kind != 4 && !dead) {
      const Xbyak::Reg32 to = in_regs ? r10d : eax;
      if (bits == 64)
        mov(Xbyak::Reg64(to.getIdx()), Xbyak::Reg64(host_of[r]));
      else if (bits == 32)
        mov(to, target);
      else
        movzx(to, target);
    }
  } else {
    store_reg(r, rax, bits);
  }
  if (dead) {
    record.active = false;
    if (slow) resume_here(*slow);
    return true;
  }
  if (in_regs && in_place) {
    record.kind = kind1(kind == 1 ? QX_LF_INC8 : QX_LF_DEC8, bits);
    record.bits = bits;
    record.form = record_t::incdec;
    record.deferred = false;
  } else if (in_regs) {
    if (bits == 8 || bits == 16) movzx(eax, sized(rax, bits));
    mov(r10, rax);
    record.kind = kind1(kind == 1 ? QX_LF_INC8 : QX_LF_DEC8, bits);
    record.bits = bits;
    record.form = record_t::incdec;
    record.deferred = false;
  } else if (kind != 4) {
    if (bits == 8 || bits == 16) movzx(eax, sized(rax, bits));
    mov(qword[rbx + at(&qx_cpu.lazy_result)], rax);
    if (kind == 3) {
      mov(dword[rbx + at(&qx_cpu.lazy_kind)], kind1(QX_LF_NEG8, bits));
      mov(dword[rbx + at(&qx_cpu.lazy_mask)], kAllArith);
      setc(byte[rbx + at(&qx_cpu.lazy_cf)]);
    } else {
      mov(dword[rbx + at(&qx_cpu.lazy_kind)], kind1(kind == 1 ? QX_LF_INC8 : QX_LF_DEC8, bits));
      // A handler in a slow path may leave its flags otherwise: only a register's counts.
      if (!slow) incdec_stored_bits = bits;
    }
  }
  if (slow) resume_here(*slow);
  if (kind == 3) {
    flags_in_host = host_flags::arith;
    producer_slow = slow;
  } else if (kind != 4) {
    flags_in_host = host_flags::incdec;
    producer_slow = slow;
  }
  return true;
}
// Shifts of a register by an immediate count, as the handlers compute them: bytes, words and
// dwords are shifted in 64 bits, so that CF is the handler's for every count up to 31; the record
// is the result with CF, and OF comes from the kind (SHL, SHR; SAR records a logic result). By an
// immediate count, it stays in registers, R10 the result and R9B CF (the host's flags are not the
// guest's); by CL it goes to memory, where the handler of a zero count leaves the one before.
bool qx_trace_emitter_c::emit_shift(qxInstruction_c *i) {
  int bits, kind;  // 0 SHL, 1 SHR, 2 SAR
  if (!shift_form(i->insn_id, &bits, &kind) || !i->is_reg_form()) return false;
  // By CL, a count of 0 changes no flag (the record is stored before, and a shift stores its
  // own) and no register but a 32-bit one, whose upper half is cleared.
  const bool by_cl = shift_by_cl(i, bits);
  const unsigned c = shift_count(i, bits);
  if (!by_cl && c == 0) return false;
  const unsigned r = i->rm_field;
  // By an immediate (not 0) it replaces every flag and cannot leave: the record before is dead.
  if (by_cl)
    flush_record();
  else
    record.active = false;
  Xbyak::Label shifting, done;
  if (by_cl) {
    movzx(ecx, guest_reg(1, 8));
    and_(ecx, bits == 64 ? 0x3f : 0x1f);
    jnz(shifting);
    if (bits == 32) {
      load_reg(rax, r, 32);
      store_reg(r, rax, 32);
    }
    jmp(done, T_NEAR);
    L(shifting);
  }
  if (kind == 2) {
    if (bits == 64)
      mov(rax, guest_reg(r, 64));
    else if (bits == 32)
      movsxd(rax, guest_reg(r, 32));
    else
      movsx(rax, guest_reg(r, bits));
    if (by_cl)
      sar(rax, cl);
    else
      sar(rax, c);
  } else {
    load_reg(rax, r, bits);
    if (kind == 0 && by_cl)
      shl(rax, cl);
    else if (kind == 0)
      shl(rax, c);
    else if (by_cl)
      shr(rax, cl);
    else
      shr(rax, c);
  }
  // CF: the last bit shifted out; for a narrow SHL the bit just above the operand.
  const bool dead = flags_dead_after(k);
  const u32 record_kind = kind1(kind == 0   ? QX_LF_SHL8
                                : kind == 1 ? QX_LF_SHR8
                                            : QX_LF_LOGIC8,
                                bits);
  if (!dead) {
    if (kind == 0 && bits < 64) bt(rax, bits);
    if (by_cl)
      setc(byte[rbx + at(&qx_cpu.lazy_cf)]);
    else
      setc(r9b);
  }
  if (bits < 64) {
    if (bits == 32)
      mov(eax, eax);
    else
      movzx(eax, sized(rax, bits));
  }
  store_reg(r, rax, bits);
  if (!dead && by_cl) {
    mov(qword[rbx + at(&qx_cpu.lazy_result)], rax);
    mov(dword[rbx + at(&qx_cpu.lazy_kind)], record_kind);
    mov(dword[rbx + at(&qx_cpu.lazy_mask)], kAllArith);
  } else if (!dead) {
    mov(r10, rax);
    record = {.active = true,
              .kind = record_kind,
              .mask = kAllArith,
              .op1 = false,
              .cf_in_reg = true,
              .bits = bits,
              .form = record_t::shift};
  }
  if (by_cl) L(done);
  return true;
}

// The two- and three-operand IMUL of registers: CF and OF are written exactly where the product
// does not fit (the host's own overflow), else they read 0 from the logic record.
bool qx_trace_emitter_c::emit_imul(qxInstruction_c *i) {
  int bits;
  bool with_imm;
  switch (i->insn_id) {
    case QX_IA_IMUL_GdEd: bits = 32, with_imm = false; break;
    case QX_IA_IMUL_GqEq: bits = 64, with_imm = false; break;
    case QX_IA_IMUL_GdEdId: bits = 32, with_imm = true; break;
    case QX_IA_IMUL_GqEqId: bits = 64, with_imm = true; break;
    default: return false;
  }
  if (!i->is_reg_form()) return false;
  // It replaces every flag and cannot leave: the record before is dead.
  record.active = false;
  const Xbyak::Reg a = sized(rax, bits);
  if (with_imm) {
    load_reg(rcx, i->rm_field, bits);
    imul(a, sized(rcx, bits), (int)i->imm_value);
  } else {
    load_reg(rax, i->reg_field, bits);
    imul(a, guest_reg(i->rm_field, bits));
  }
  if (flags_dead_after(k)) {
    store_reg(i->reg_field, rax, bits);
    return true;
  }
  setc(dl);
  store_reg(i->reg_field, rax, bits);
  movzx(edx, dl);
  imul(edx, edx, QX_EFLAGS_CF | QX_EFLAGS_OF);
  or_(dword[rbx + at(&qx_cpu.EFLAGS)], edx);
  xor_(edx, kAllArith);
  mov(dword[rbx + at(&qx_cpu.lazy_mask)], edx);
  mov(qword[rbx + at(&qx_cpu.lazy_result)], rax);
  mov(dword[rbx + at(&qx_cpu.lazy_kind)], kind1(QX_LF_LOGIC8, bits));
  mov(byte[rbx + at(&qx_cpu.lazy_cf)], 0);
  return true;
}

bool qx_trace_emitter_c::is_nop(const qxInstruction_c *i) const {
  return i->run_fn == &NOP || i->run_fn == &PAUSE;
}

// The forms of emit_mov that read and write only registers (LEA included): no memory access, no
// slow path, and only moves in their host code.
bool qx_trace_emitter_c::is_register_move(const qxInstruction_c *i) const {
  switch (i->insn_id) {
    case QX_IA_LEA_GwM:
    case QX_IA_LEA_GdM:
    case QX_IA_LEA_GqM: return true;
    case QX_IA_MOV_RLIb:
    case QX_IA_MOV_RHIb:
    case QX_IA_MOV_RXIw:
    case QX_IA_MOV_ERXId:
    case QX_IA_MOV_RRXIq: return i->run_fn == QxOpcodesTable[i->insn_id].reg_fn;
    default:
      return (is_mov_load(i->insn_id) || is_mov_store(i->insn_id)) && i->is_reg_form() &&
             i->run_fn == QxOpcodesTable[i->insn_id].reg_fn;
  }
}

// Rotates of a register by an immediate count: CF and OF written exactly into EFLAGS, the other
// flags kept (pending or not).
bool qx_trace_emitter_c::emit_rotate(qxInstruction_c *i) {
  int bits;
  bool left;
  switch (i->insn_id) {
    case QX_IA_ROL_Eb: bits = 8, left = true; break;
    case QX_IA_ROL_Ew: bits = 16, left = true; break;
    case QX_IA_ROL_Ed: bits = 32, left = true; break;
    case QX_IA_ROL_Eq: bits = 64, left = true; break;
    case QX_IA_ROR_Eb: bits = 8, left = false; break;
    case QX_IA_ROR_Ew: bits = 16, left = false; break;
    case QX_IA_ROR_Ed: bits = 32, left = false; break;
    case QX_IA_ROR_Eq: bits = 64, left = false; break;
    default: return false;
  }
  if (!i->is_reg_form() || i->opcode_byte == (bits == 8 ? 0xd2 : 0xd3)) return false;
  const unsigned c = (u8)i->imm_value & (bits == 64 ? 0x3f : 0x1f);
  // A narrow rotate by a multiple of its width keeps its value but still writes CF and OF.
  if (c == 0 || (bits <= 16 && (c & (bits - 1)) == 0)) return false;
  const unsigned r = bits <= 16 ? (c & (bits - 1)) : c;
  // Flags replaced before anything sees them: neither CF and OF nor the record before are made.
  const bool dead = flags_dead_after(k);
  // Replaced before anything but a move's slow path sees them: made there (the register they
  // come from is a whole one).
  const bool deferred = !dead && bits >= 32 && flags_dead_after(k, (int)i->rm_field);
  if (dead)
    record.active = false;
  else if (!deferred)
    flush_record();
  const Xbyak::Reg a = sized(rax, bits);
  load_reg(rax, i->rm_field, bits);
  if (left)
    rol(a, r);
  else
    ror(a, r);
  store_reg(i->rm_field, rax, bits);
  if (dead) return true;
  if (deferred) {
    rotate_due = {.active = true, .intact = true, .reg = i->rm_field, .bits = bits, .left = left};
    return true;
  }
  rotate_flags(left, bits);
  return true;
}

// The rotate's flags from the register it rotated; a register that no longer holds the result
// (never expected) refuses the translation.
void qx_trace_emitter_c::make_rotate_flags(const rotate_flags_t &r) {
  if (!r.intact) throw Xbyak::Error(Xbyak::ERR_INTERNAL);
  if (host_of[r.reg] >= 0)
    mov(rax, Xbyak::Reg64(host_of[r.reg]));
  else
    mov(rax, qword[rbx + reg_at(r.reg)]);
  rotate_flags(r.left, r.bits);
}

// CF and OF of a rotate whose result is in RAX (a 32-bit one zero-extended) into EFLAGS, out of
// the record's mask.
void qx_trace_emitter_c::rotate_flags(bool left, int bits) {
  // CF in ECX, OF in EDX: ROL's CF is the result's low bit, ROR's its sign; OF is the sign XOR
  // CF (ROL) or XOR the bit below the sign (ROR).
  mov(rcx, rax);
  mov(rdx, rax);
  if (left) {
    and_(ecx, 1);
    shr(rdx, bits - 1);
  } else {
    shr(rcx, bits - 1);
    shr(rdx, bits - 2);
    and_(ecx, 1);
  }
  and_(edx, 1);
  xor_(edx, ecx);
  shl(edx, 11);
  or_(edx, ecx);
  and_(dword[rbx + at(&qx_cpu.EFLAGS)], ~(u32)(QX_EFLAGS_CF | QX_EFLAGS_OF));
  or_(dword[rbx + at(&qx_cpu.EFLAGS)], edx);
  and_(dword[rbx + at(&qx_cpu.lazy_mask)], ~(u32)(QX_EFLAGS_CF | QX_EFLAGS_OF));
}

// A flag reader right behind its producer also runs in the producer's slow path: there the
// host's flags are not the producer's, and the reader's handler takes them from the record.
void qx_trace_emitter_c::chain_to_producer(qxInstruction_c *i) {
  if (!producer_slow) return;
  Xbyak::Label *resume = new_resume();
  producer_slow->steps.push_back({i, k, i->insn_length});
  producer_slow->resume = resume;
  producer_slow->resume_pending = pending;
  producer_slow->at_resume = record;
  producer_slow->reload = written_since(producer_slow->writes_from);
  L(*resume);
}

// RAX as a 64-bit RIP, or on to `otherwise`: bits 63..47 all equal.
void qx_trace_emitter_c::canonical_or(Xbyak::Label &otherwise) {
  mov(rdx, rax);
  shl(rdx, 16);
  sar(rdx, 16);
  cmp(rax, rdx);
  jne(otherwise, T_NEAR);
}

// The operand size of a near branch: its target wraps at it.
int qx_trace_emitter_c::branch_width(const qxInstruction_c *i) const {
  switch (i->insn_id) {
    case QX_IA_JMP_Jw:
    case QX_IA_CALL_Jw: return 16;
    case QX_IA_JMP_Jd:
    case QX_IA_CALL_Jd: return 32;
    case QX_IA_JMP_Jq:
    case QX_IA_CALL_Jq: return 64;
    default: return (int)qx_jcc_width(i);
  }
}

// RIP at the target of a relative branch taken. In 64-bit mode the target lies in the page of
// the trace (the decoder links only there), so it is canonical and RIP just lags by another
// distance (there is no `slow`); elsewhere it wraps at the operand size and is tested against the
// CS limit.
void qx_trace_emitter_c::new_rip_inline(const qxInstruction_c *i, Xbyak::Label *slow) {
  const s64 disp = (s64)(s32)i->imm_value;
  const int width = branch_width(i);
  if (width == 64) {
    pending += disp;
    return;
  }
  mov(eax, dword[rbx + kRip]);
  add(eax, (u32)(pending + disp));
  if (width == 16) movzx(eax, ax);
  cmp(eax, dword[rbx + kCsLimit]);
  ja(*slow, T_NEAR);
  mov(qword[rbx + kRip], rax);
  rip_home = false;
  pending = 0;
}

bool qx_trace_emitter_c::fused_jcc(qxInstruction_c *i) {
  const int cc = jcc_condition(i->insn_id);
  if (!flags_serve(flags_in_host, cc)) return false;
  const bool plain = i->run_fn == QxOpcodesTable[i->insn_id].reg_fn;
  const bool linked = !plain && i->run_fn == qx_linked_jcc_handler(i);
  if (!plain && !linked) return false;
  if ((branch_width(i) == 64) != long64) return false;
  // Where a target outside CS is possible (outside 64-bit mode), the jump's handler takes its
  // fault and the trace ends there.
  slow_path_t *leave = nullptr;
  if (!long64) {
    leave = &new_slow_path();
    leave->exits = true;
  }
  if (plain) {
    // Taken, the jump leaves the trace: RIP at its target, the ticks of the steps after it handed
    // back, and on to the next trace.
    taken_paths.push_back({new_resume(), i, k, pending, leave, record, dirty,
                           qx_branch_target(i, rip_after) == first_rip, rip_home});
    jcc(cc, *taken_paths.back().entry, T_NEAR);
    chain_to_producer(i);
    // Not taken: the host's flags are still the producer's.
    return true;
  }
  // Not taken, the jump leaves the trace behind itself, as its handler would.
  taken_paths.push_back({new_resume(), i, k, pending, leave, record, dirty, rip_after == first_rip,
                         rip_home, taken_path_t::to::next});
  jcc(cc ^ 1, *taken_paths.back().entry, T_NEAR);
  new_rip_inline(i, leave ? &leave->entry : nullptr);
  chain_to_producer(i);
  flags_in_host = host_flags::none;
  producer_slow = nullptr;
  return true;
}

// The stack access of a push (at RSP less `bytes`) or a pop (at RSP): RSI the linear address and
// R8 the new stack offset (a push's) or the old one (a pop's), [RDI + RSI] the operand. Outside
// 64-bit mode the stack's width is the one at translation, tested at run time.
void qx_trace_emitter_c::stack_access(int bytes, access kind, Xbyak::Label &slow, bool push) {
  if (stack_bits == 64) {
    // The linear address is the offset: RSI keeps it for set_stack_pointer.
    Xbyak::Reg sp;
    if (push && kept(4, 64, &sp)) {
      lea(rsi, ptr[Xbyak::Reg64(sp.getIdx()) - bytes]);
    } else {
      mov(rsi, guest_reg(4, 64));
      if (push) sub(rsi, bytes);
    }
    stack_disp = push ? -bytes : 0;
    if (!group_member(4, 0, stack_disp, bytes, kind, slow) &&
        !group_leader(4, 0, stack_disp, push ? -bytes : bytes, bytes, kind, slow))
      tlb_host_pointer(bytes, kind, slow);
    return;
  } else {
    test(byte[rbx + kSsBig], 1);
    if (stack_bits == 32) {
      jz(slow, T_NEAR);
      mov(esi, guest_reg(4, 32));
      if (push) sub(esi, bytes);
    } else {
      jnz(slow, T_NEAR);
      movzx(esi, guest_reg(4, 16));
      if (push) {
        sub(esi, bytes);
        movzx(esi, si);
      }
    }
    mov(r8d, esi);
    cmp(rsi, qword[rbx + seg_end(QX_SEG_REG_SS, bytes, kind != access::read)]);
    jae(slow, T_NEAR);
    add(esi, dword[rbx + seg_base(QX_SEG_REG_SS)]);
  }
  tlb_host_pointer(bytes, kind, slow);
}

// The stack pointer from R8 (RSI in 64-bit mode) plus `delta`, at the stack's width: a 32-bit or
// 16-bit stack keeps the bits above ESP or SP.
void qx_trace_emitter_c::set_stack_pointer(int delta) {
  if (stack_bits == 64) {
    Xbyak::Reg sp;
    if (kept(4, 64, &sp) && delta) {
      lea(Xbyak::Reg64(sp.getIdx()), ptr[rsi + delta]);
    } else {
      if (delta) add(rsi, delta);
      mov(guest_reg(4, 64), rsi);
    }
    // A group on RSP follows it.
    const tlb_group_t on_rsp = group;
    wrote(4, 64);
    if (on_rsp.active && on_rsp.base == 4) {
      group = on_rsp;
      group.moved += stack_disp + delta;
    }
  } else {
    // RSP is never kept here (see choose_kept).
    if (delta) add(r8d, delta);
    if (stack_bits == 32)
      mov(dword[rbx + reg_at(4)], r8d);
    else
      mov(word[rbx + reg_at(4)], r8w);
  }
}

bool qx_trace_emitter_c::emit_stack(qxInstruction_c *i) {
  int bits;
  bool push;
  switch (i->insn_id) {
    case QX_IA_PUSH_RX: bits = 16, push = true; break;
    case QX_IA_POP_RX: bits = 16, push = false; break;
    case QX_IA_PUSH_ERX: bits = 32, push = true; break;
    case QX_IA_POP_ERX: bits = 32, push = false; break;
    case QX_IA_PUSH_RRX: bits = 64, push = true; break;
    case QX_IA_POP_RRX: bits = 64, push = false; break;
    default: return false;
  }
  if ((bits == 64) != long64) return false;
  slow_path_t &slow = new_slow_path();
  stack_access(bits / 8, push ? access::write : access::read, slow.entry, push);
  const Xbyak::Reg a = sized(rax, bits);
  if (push) {
    const Xbyak::Operand &v = guest_reg(i->rm_field, bits);
    if (v.isREG()) {
      mov(ptr[rdi + rsi], v);
    } else {
      mov(a, v);
      mov(ptr[rdi + rsi], a);
    }
    set_stack_pointer(0);
  } else {
    if (bits == 16)
      movzx(eax, word[rdi + rsi]);
    else
      mov(a, ptr[rdi + rsi]);
    set_stack_pointer(bits / 8);
    store_reg(i->rm_field, rax, bits);
  }
  resume_here(slow);
  return true;
}

bool qx_trace_emitter_c::emit_branch(qxInstruction_c *i) {
  switch (i->insn_id) {
    case QX_IA_JMP_Jw:
    case QX_IA_JMP_Jd:
    case QX_IA_JMP_Jq: {
      if ((branch_width(i) == 64) != long64) return false;
      if (k + 1 == n && rip_home && qx_branch_target(i, rip_after) == first_rip) {
        // Back to the start of a trace that has not moved RIP: RIP is the target already, and
        // the start lay within CS when the trace began.
        pending = 0;
        return true;
      }
      if (long64) {
        new_rip_inline(i, nullptr);
        return true;
      }
      slow_path_t &slow = new_slow_path();
      new_rip_inline(i, &slow.entry);
      slow.resume_pending = pending;
      resume_here(slow);
      return true;
    }
    case QX_IA_CALL_Jw:
    case QX_IA_CALL_Jd:
    case QX_IA_CALL_Jq: {
      const int bits = branch_width(i);
      if ((bits == 64) != long64) return false;
      slow_path_t &slow = new_slow_path();
      // The return address (RIP after the CALL) in RCX.
      mov(rcx, qword[rbx + kRip]);
      add(rcx, (u32)pending);
      // The target and its limit test come before the push, as in the handler.
      auto target_into_eax = [&] {
        mov(eax, dword[rbx + kRip]);
        add(eax, (u32)(pending + (s64)(s32)i->imm_value));
        if (bits == 16) movzx(eax, ax);
      };
      if (bits != 64) {
        target_into_eax();
        cmp(eax, dword[rbx + kCsLimit]);
        ja(slow.entry, T_NEAR);
      }
      stack_access(bits / 8, access::write, slow.entry, true);
      mov(ptr[rdi + rsi], sized(rcx, bits));
      set_stack_pointer(0);
      if (bits == 64) {
        pending += (s64)(s32)i->imm_value;
      } else {
        target_into_eax();
        mov(qword[rbx + kRip], rax);
        rip_home = false;
        pending = 0;
      }
      slow.resume_pending = pending;
      resume_here(slow);
      return true;
    }
    case QX_IA_RETnear16:
    case QX_IA_RETnear32:
    case QX_IA_RETnear64: {
      // Where the trace goes on at the predicted return address, the popped one must be it;
      // elsewhere the RET ends the trace and any return address within CS (canonical) will do.
      const bool linked = qx_is_linked_ret(i);
      if (!linked && i->run_fn != QxOpcodesTable[i->insn_id].reg_fn &&
          i->run_fn != qx_legacy_branch_handler(i))
        return false;
      const int bits = i->insn_id == QX_IA_RETnear64 ? 64 : i->insn_id == QX_IA_RETnear32 ? 32 : 16;
      if ((bits == 64) != long64) return false;
      const u64 predicted = i->imm64();
      slow_path_t &slow = new_slow_path();
      stack_access(bits / 8, access::read, slow.entry, false);
      if (bits == 64) {
        mov(rax, qword[rdi + rsi]);
        if (linked) {
          // Another return address (a return thunk's, say) leaves the trace there.
          mov(rdx, predicted);
          cmp(rax, rdx);
          taken_paths.push_back({new_resume(), i, k, 0, &slow, record, dirty, false, false,
                                 taken_path_t::to::popped});
          jne(*taken_paths.back().entry, T_NEAR);
        } else {
          canonical_or(slow.entry);
        }
        set_stack_pointer(8);
      } else {
        if (bits == 16)
          movzx(eax, word[rdi + rsi]);
        else
          mov(eax, dword[rdi + rsi]);
        if (linked) {
          cmp(eax, (u32)predicted);
          jne(slow.entry, T_NEAR);
        }
        cmp(eax, dword[rbx + kCsLimit]);
        ja(slow.entry, T_NEAR);
        set_stack_pointer(bits / 8);
      }
      mov(qword[rbx + kRip], rax);
      rip_home = false;
      pending = 0;
      slow.resume_pending = 0;
      resume_here(slow);
      return true;
    }
    default: return false;
  }
}

#endif  // MIRVO_HAVE_TRANSLATOR
