#pragma once
// The host code of one trace. The common integer forms become inline host code that works on the
// register file and the lazy-flags record in place; every other instruction calls its handler as
// the loop's step would. The processor's address stays in RBX for the whole function.
//
// RIP lags behind: the inline forms add nothing to it, and the bytes it is behind (`pending`) are
// added where something looks at it: before a handler is called, at an exit, in a slow path. A
// handler therefore always sees RIP as the loop's step leaves it (after its instruction), and a
// fault inside a handler finds the running instruction through the trace as in the interpreter.
//
// An inline form changes nothing before its last check: where one fails (a TLB miss, a segment
// bound, a branch outside CS) the out-of-line slow path runs the instruction's own handler, which
// does it all again and takes the accessor's slow path, faults included.

#if MIRVO_HAVE_TRANSLATOR
#include <xbyak/xbyak.h>

#include <deque>
#include <vector>

#include "cpu/cpu.h"

class qx_trace_emitter_c : public Xbyak::CodeGenerator {
 public:
  // How the inline code of a trace uses the guest's general registers, found by emitting it once
  // with every register in the register file: a register used often enough between handler
  // calls is then kept in a host register for the whole trace.
  struct register_use_t {
    u32 uses[16] = {};
    u32 high_bytes = 0;  // registers whose bits 8..15 are named (AH..BH): never kept
    u32 calls = 0;       // handler calls, each of which writes kept registers back and reloads
    // Outside 64-bit mode: the segments of inline accesses that only read, and of the others.
    u32 seg_reads = 0, seg_writes = 0;
    bool no_flat = false;  // every access tests its segment (see flat_guard)
    // In a loop's rounds (see find_loop): the handler calls, the registers inline code writes,
    // and the groups' leaders (see tlb_group_t) with the base of the last one.
    u32 loop_calls = 0;
    u32 written = 0;
    u32 leaders = 0;
    unsigned leader_base = 0;
    bool no_held_group = false;  // no group's span is held from round to round
  };
  qx_trace_emitter_c(size_t room, u8 *at, uintptr_t skew, const register_use_t *use = nullptr);
  void emit(const qxICacheEntry_c *e);
  const register_use_t &register_use() const { return use_found; }
  // A handler call came into a trace whose accesses rely on the flat guard at its start: the
  // trace must be emitted again with every segment tested.
  bool flat_refused() const { return flat_conflict; }
  // The trace holds a group's span from round to round but turned out to write its base, call a
  // handler or lead another group: it must be emitted again without.
  bool held_group_refused() const { return held_group_conflict; }

  // Instructions emitted inline and called, since start-up (benchmarks).
  static u64 inline_count, called_count;

 private:
  // What the host flags hold after an inline instruction, for a conditional jump right behind it;
  // `result`: only ZF, SF and PF are the guest's, made again from an INC's or DEC's result.
  enum class host_flags { none, arith, incdec, result };
  // A lazy-flags record kept in registers: its kind and mask, and whether its first operand and
  // CF are in registers (else CF is 0).
  struct record_t {
    bool active = false;
    u32 kind = 0, mask = 0;
    bool op1 = false, cf_in_reg = false;
    int bits = 0;
    // How the host's flags are made again from it (INC, DEC and the shifts: they are not).
    enum { logic, add, sub, incdec, shift } form = logic;
    // A TEST of registers whose result is not in R10 yet (see test_for_jump): it is made there
    // from the registers, which nothing writes while it waits, where something looks at it.
    bool deferred = false;
    int test_reg = 0, test_src = -1;  // the second operand: a register, or (-1) the immediate
    u32 test_imm = 0;
    bool remakes_flags() const { return form == logic || form == add || form == sub; }
  };
  // A rotate's CF and OF not made yet: only moves stand between it and the next instruction that
  // writes every flag, so they are made where a move leaves the inline code (its slow path, a
  // handler call), from the rotated register while it still holds the result.
  struct rotate_flags_t {
    bool active = false;
    bool intact = true;  // the register still holds the rotate's result
    unsigned reg = 0;
    int bits = 32;
    bool left = false;
  };
  // The out-of-line path of instructions whose inline code gave up: their handlers run in turn.
  struct slow_path_t {
    record_t at_entry, at_resume;
    rotate_flags_t rotate;  // made after the record at its entry
    Xbyak::Label entry;
    Xbyak::Label *resume;
    s64 resume_pending;
    struct step_t {
      qxInstruction_c *i;
      u32 k;
      s64 rip_add;  // added to RIP before its handler
    };
    std::vector<step_t> steps;
    bool exits = false;  // ends at the exit of its last step rather than resuming
    u32 dirty = 0;       // kept registers to write back at its entry
    // The kept registers its steps write (the inline code's writes up to its resume), loaded
    // again before it resumes: the others are as they were.
    size_t writes_from = 0;
    u32 reload = ~0u;
  };

  // The trace's steps.
  bool emit_inline(qxInstruction_c *i);
  void emit_call(qxInstruction_c *i);
  void call_handler(QxExecutePtr_t fn);
  void call_host(const void *fn);
  void sync_rip();
  void exit_if_event();
  Xbyak::Label &exit_label(u32 k);
  slow_path_t &new_slow_path();
  void drop_slow_path();
  Xbyak::Label *new_resume();
  void emit_slow_paths();
  void store_record(const record_t &r);
  void load_record(const record_t &r);
  void flush_record();
  void make_deferred_result(const record_t &r);
  bool test_for_jump(int bits, unsigned d, bool with_imm, u32 imm, int src_reg);
  void flags_from_record();
  bool reads_flags_inline(const qxInstruction_c *i) const;
  void resume_here(slow_path_t &p);
  void emit_chain();
  void prefetch_successors();
  void flat_guard(Xbyak::Label &refused);
  void fetch_window_64(Xbyak::Label &refused);
  void loop_to_start(Xbyak::Label &otherwise);
  void find_loop();
  u32 use_weight() const;
  void loop_at_home(u32 done, Xbyak::Label &otherwise);
  bool counts_once(const qxInstruction_c *i, unsigned r) const;
  bool byte_loop_shape(unsigned at, u16 step, u16 step_rm) const;
  const qxInstruction_c *fill_down_store() const;
  void fill_down();
  const qxInstruction_c *sum_up_load() const;
  void sum_up();
  void clip_rounds(Xbyak::Label &none);
  void take_rounds(unsigned counter, const Xbyak::Reg32 &rounds, bool up);
  void reload_countdown();
  bool keeps(int host) const;  // a guest register is kept in host register `host`
  static constexpr u32 kLoopRounds = 8;

  // Guest registers kept in host registers (RBP, R12..R15) for the whole trace.
  void choose_kept(const register_use_t &use);
  void load_kept(u32 regs = ~0u);
  u32 written_since(size_t from) const;
  void write_back(u32 regs);
  void wrote(unsigned r, int bits);
  bool kept(unsigned r, int bits, Xbyak::Reg *out) const;
  bool high_byte(unsigned r, int bits) const;
  void leave_function();
  size_t entered_offset() const { return (size_t)(entered.getAddress() - getCode()); }

  // Operands.
  int reg_at(unsigned r) const;
  const Xbyak::Operand &guest_reg(unsigned r, int bits);
  void load_reg(const Xbyak::Reg &to, unsigned r, int bits);
  void store_reg(unsigned r, const Xbyak::Reg &from, int bits);
  void extend_into(unsigned dst, int bits, const Xbyak::Operand &src, int from_bits, bool sign);
  bool inline_address(const qxInstruction_c *i) const;
  Xbyak::Reg64 address_source(unsigned r, const Xbyak::Reg64 &scratch);
  bool effective_address(const qxInstruction_c *i);
  enum class access { read, write, rmw };
  bool flat_access(unsigned s, access kind) const;
  bool linear_address(const qxInstruction_c *i, int bytes, access kind, Xbyak::Label &slow);
  void tlb_host_pointer(int bytes, access kind, Xbyak::Label &slow,
                        Xbyak::Label *code_page = nullptr);
  void tlb_entry_offset(int bytes);
  void deny_test(bool write, Xbyak::Label &slow);
  bool memory_operand(const qxInstruction_c *i, int bytes, access kind, Xbyak::Label &slow);

  // One TLB test for several accesses of 64-bit code through the same base register (no index)
  // while it keeps its value, or RSP while only the stack's pushes and pops move it: the first
  // of them (the leader) tests the span of all their displacements at once, which must lie in
  // one page, and leaves the page's host addend in the frame's slot at [RSP], or 0 where the
  // span failed; the others take the addend from there and test their own TLB entry only where
  // it is 0. Slow paths clear the slot, as their handlers may change the TLB.
  //
  // In a loop whose rounds call no handler and hold one group, on a base register that nothing
  // in them writes, each round's leader meets the span of the round before: the slot, cleared
  // where the trace is entered, holds its addend until a slow path clears it (`hold_group`). The
  // instructions behind the loop's last jump back to its start leave the trace, and may do as
  // they please.
  struct tlb_group_t {
    bool active = false;
    unsigned base = 0, seg = 0;  // seg: FS or GS, else 0 (a base of 0)
    s64 lo = 0, hi = 0;          // the tested span, from the base's value at the leader: [lo, hi)
    s64 moved = 0;               // RSP since the leader, for a group on it
    bool writable = false;       // the test allowed writes
    u32 last = 0;                // the last instruction expected to use it
  };
  struct group_fallback_t {
    Xbyak::Label entry, back;
    Xbyak::Label *slow;
    int bytes;
    access kind;
    bool leader;
  };
  bool group_key(const qxInstruction_c *i, unsigned *base, unsigned *seg) const;
  bool group_member(unsigned base, unsigned seg, s64 disp, int bytes, access kind,
                    Xbyak::Label &slow);
  bool group_leader(unsigned base, unsigned seg, s64 disp, s64 moves, int bytes, access kind,
                    Xbyak::Label &slow);
  void forget_group(unsigned r);
  void emit_group_fallbacks();
  // The pages the byte accesses of a loop keep in the frame (see kept_page).
  struct page_fill_t {
    Xbyak::Label entry, back;
    Xbyak::Label *slow;
    access kind;
    int at;  // the slot's offset from RSP: the page, then its host addend
  };
  bool kept_page(int bytes, access kind, Xbyak::Label &slow);
  void slot_key(bool chunk);
  static int slot_at(size_t n) { return 8 + 16 * (int)n; }  // the frame offset of slot n
  void emit_page_fills();
  void forget_pages();
  std::deque<page_fill_t> page_fills;
  bool pages_kept = false;
  bool hold_group = false;
  bool held_group_conflict = false;
  tlb_group_t group;
  std::deque<group_fallback_t> group_fallbacks;
  bool groups_used = false;
  s64 stack_disp = 0;  // the last stack access's address less RSP

  // Forms.
  bool emit_mov(qxInstruction_c *i);
  bool emit_alu(qxInstruction_c *i);
  void alu_operation(int op, const Xbyak::Operand &dst, bool with_imm, u32 imm,
                     const Xbyak::Operand *src);
  void keep_alu_record(int op, int bits);
  bool alu_in_place(int op, int bits, unsigned d, bool with_imm, u32 imm, int src_reg);
  bool writes_all_flags_inline(const qxInstruction_c *i) const;
  bool flags_dead_after(u32 at, int reg = -1) const;
  void rotate_flags(bool left, int bits);
  void make_rotate_flags(const rotate_flags_t &r);
  void settle_rotate_flags(const qxInstruction_c *i);
  bool is_move(const qxInstruction_c *i) const;
  static bool flags_serve(host_flags f, int cc);
  bool emit_incdec(qxInstruction_c *i);
  bool emit_shift(qxInstruction_c *i);
  bool emit_imul(qxInstruction_c *i);
  bool emit_rotate(qxInstruction_c *i);
  bool emit_time_stamp(qxInstruction_c *i);
  // Multiplies and divides of the accumulator, double shifts and 16-byte moves
  // (trace_emitter_wide.cc).
  bool emit_mul_div(qxInstruction_c *i);
  void divide(int bits, bool sign, Xbyak::Label &slow);
  void multiply_record(int bits);
  bool emit_double_shift(qxInstruction_c *i);
  void double_shift_flags(int bits, bool left);
  bool emit_xmm_move(qxInstruction_c *i);
  bool is_nop(const qxInstruction_c *i) const;
  bool is_register_move(const qxInstruction_c *i) const;
  bool emit_stack(qxInstruction_c *i);
  bool emit_branch(qxInstruction_c *i);
  bool fused_jcc(qxInstruction_c *jcc);
  void chain_to_producer(qxInstruction_c *i);
  int branch_width(const qxInstruction_c *i) const;
  void stack_access(int bytes, access kind, Xbyak::Label &slow, bool push);
  void set_stack_pointer(int delta);
  void new_rip_inline(const qxInstruction_c *i, Xbyak::Label *slow);
  void canonical_or(Xbyak::Label &otherwise);

  void jcc(int cc, const Xbyak::Label &to, LabelType type);
  void setcc(int cc, const Xbyak::Operand &op);
  void cmovcc(int cc, const Xbyak::Reg &r, const Xbyak::Operand &op);

  uintptr_t skew;
  bool counting;  // the second pass: the one that is kept
  register_use_t use_found, use_planned;
  // The segments whose accesses skip the segment test and base (flat_guard), and whether a
  // handler call met them.
  u32 flat_reads = 0, flat_writes = 0;
  bool flat_conflict = false;
  Xbyak::Label flat_checked, flat_slow;
  int host_of[16];                     // the host register keeping each guest register, or -1
  u32 dirty = 0;                       // kept registers written since they were last written back
  std::vector<u8> kept_writes;         // the kept registers written, in order
  std::deque<Xbyak::Address> in_file;  // operands guest_reg handed out
  std::deque<Xbyak::Reg> in_host;
  Xbyak::Label entered;  // after the frame is made: where a chained trace comes in
  const qxICacheEntry_c *trace = nullptr;
  u32 n = 0, k = 0;
  s64 pending = 0;
  bool rip_home = true;  // RIP in the register file is the trace's start
  int loop_end = -1;     // see find_loop
  // R15 holds the countdown while a trace that loops runs (see loop_at_home); memory has it
  // wherever the kept registers are written back.
  bool countdown_kept = false;
  bool long64 = false;
  int stack_bits = 32;               // the stack's width at translation
  bool chain = true;                 // a trace's end goes on to the next translated trace
  bool level_fixed = false;          // the privilege level is the one at translation
  u32 user_pl = 0;                   // qx_cpu.user_pl at translation
  Xbyak::Label body;                 // after the prologue
  u64 first_rip = 0, rip_after = 0;  // the trace's start, the running instruction's end
  host_flags flags_in_host = host_flags::none;
  record_t record;                       // the record not stored yet
  rotate_flags_t rotate_due;             // a rotate's flags, made when the record is stored
  slow_path_t *producer_slow = nullptr;  // the slow path of the flag producer just emitted
  // The width of the INC or DEC of a register whose record went to memory, while only moves
  // have followed it (0: none): its result there still gives ZF, SF and PF.
  int incdec_stored_bits = 0;
  Xbyak::Label exits[QX_MAX_TRACE_LENGTH];
  bool exit_used[QX_MAX_TRACE_LENGTH] = {};
  // Deques: the inline code keeps pointers to their elements.
  std::deque<slow_path_t> slow_paths;
  std::deque<Xbyak::Label> resumes;
  // The ways out of the trace in its middle without a handler: the taken side of conditional
  // jumps that leave the trace when taken, the other side of those predicted taken, and a linked
  // RET whose return address is not the predicted one.
  struct taken_path_t {
    enum class to { target, next, popped };
    Xbyak::Label *entry;
    qxInstruction_c *i;
    u32 k;
    s64 pending;
    slow_path_t *leave;  // a target outside CS (none in 64-bit mode)
    record_t record;
    u32 dirty;
    bool to_start;  // where it leads is the trace's start
    bool rip_home;
    to where = to::target;
  };
  std::vector<taken_path_t> taken_paths;
};

#endif  // MIRVO_HAVE_TRANSLATOR
