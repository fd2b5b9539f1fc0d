#pragma once
// The system object: the clock of the emulated machine and the few machine-wide lines that belong
// to no device (interrupt request, DMA hold request, A20 gate, machine reset).
//
// Emulated time is counted in processor ticks, one per executed instruction. Devices schedule their
// work through 64 timer slots; the processor counts a 32-bit countdown to the next timer event
// inline (count_tick) and enters the service only when it reaches zero. Slot 0 is a null timer that
// fires at least every 0xFFFFFFFF ticks, so the distance to the next event always fits the
// countdown. Slot 1 is taken by the local APIC timer, which the processor registers while it is
// built.

#include <atomic>

#include "frame/logio.h"
#include "frame/types.h"
#include "platform/timer_queue.h"

class qxInstruction_c;

// Reset kinds passed to every reset operation.
#define RESET_SOFTWARE 10
#define RESET_HARDWARE 11

// What a device keeps in its timer handle while it holds no timer.
#define TIMER_HANDLE_NONE 10000

#define QX_MAX_TIMERS 64

typedef void (*timer_handler_fn)(void *owner);
class qx_param_c;

class qx_pc_system_c : public logfunctions {
 public:
  static constexpr u32 NullTimerInterval = 0xFFFFFFFF;

  struct timer_slot_t {
    u32 inUse;
    u64 period;      // ticks, at least 1
    u64 timeToFire;  // absolute tick time of the next expiry
    u32 active;
    u32 continuous;
    timer_handler_fn handler;
    void *owner;
    char name[32];
  };

  qx_pc_system_c();

  void initialize(u32 ips);

  // Timers. Handles are slot indices.
  int register_timer(void *owner, timer_handler_fn handler, u32 useconds, u32 continuous,
                     u32 active, const char *name);
  int register_timer_ticks(void *owner, timer_handler_fn handler, u64 ticks, u32 continuous,
                           u32 active, const char *name);
  void activate_timer(u32 handle, u32 useconds, u32 continuous);
  void activate_timer_ticks(u32 handle, u64 ticks, u32 continuous);
  void deactivate_timer(u32 handle);
  bool unregisterTimer(u32 handle);
  void start_timers() {}
  void countdownEvent();
  bool timer_is_active(u32 handle) const { return handle < QX_MAX_TIMERS && timer[handle].active; }

  // Tick counting for the processor loop.
  void count_tick() {
    settle_ticks();
    if (--currCountdown == 0) countdownEvent();
  }
  void count_ticks(u32 n) {
    settle_ticks();
    while (n >= currCountdown) {
      n -= currCountdown;
      currCountdown = 0;
      countdownEvent();
    }
    currCountdown -= n;
  }
  u32 ticks_to_next_event() const { return countdown(); }
  u64 elapsed_ticks() const { return ticksTotal + (u32)(currCountdownPeriod - countdown()); }

  // The processor charges the ticks of a whole trace when it starts it, if no timer event can
  // fall inside it. While such a trace runs, `charged_trace` names it and currCountdown is short
  // by the ticks of the instructions not yet run (the running one included); countdown() adds
  // them back, so every reader sees the tick of the instruction it runs in. A writer of the
  // countdown settles first: settle_ticks() makes currCountdown exact for the rest of the running
  // instruction, keeps what the loop will hand back at the trace's end as `tick_debt` and ends
  // the trace after the instruction, and it stores the running instruction's start
  // in insn_start_rip, which the steps of a charged trace do not keep.
  const void *charged_trace = nullptr;
  u32 tick_debt = 0;
  u32 countdown() const { return charged_trace ? currCountdown + ticks_ahead() : currCountdown; }
  // The ticks charged for the running instruction and the rest of its trace.
  u32 ticks_ahead() const;
  // A guest fault ends the charged trace: its start is found and every tick charged for it and
  // the rest of the trace is handed back, so that the fault counts its tick as outside one.
  void leave_charged_trace_at_fault();
  // The start of the running instruction, inside a charged trace or not.
  u64 running_insn_start() const;
  void settle_ticks() {
    if (charged_trace) settle_charged_trace(true);
  }
  // Without ending the trace (for the caller that does so itself); true if it settled. A caller
  // that knows the running instruction names it, so that it need not be looked for.
  bool settle_charged_trace(bool end_trace, const qxInstruction_c *running = nullptr);

  // Tick time as last published by the simulation thread; the only tick value other threads read.
  u64 ticks_snapshot() const { return published_ticks.load(std::memory_order_relaxed); }

  u64 time_usec() { return (u64)((double)elapsed_ticks() / ticks_per_usec); }
  u64 time_usec_sequential();

  // Machine lines.
  void set_INTR(u32 level);
  void set_HRQ(u32 level);
  void set_enable_a20(u32 enable);
  u32 get_enable_a20();
  void MemoryMappingChanged();
  void invlpg(u64 laddr);
  void Reset(u32 kind);
  u8 IAC();
  u32 inp(u16 port, unsigned io_len);
  void outp(u16 port, u32 value, unsigned io_len);

  void exit();
  void register_state();

  static void nullTimer(void *owner);
  static void benchmarkTimer(void *owner);

  timer_slot_t timer[QX_MAX_TIMERS];
  // The active slots by timeToFire: a timer event takes the due ones from its front.
  qx_timer_queue_t<QX_MAX_TIMERS> armed;
  u32 timer_count;
  u32 triggered_timer;
  u32 currCountdown;
  u32 currCountdownPeriod;
  u64 ticksTotal;
  u64 lastTimeUsec;
  u64 usecSinceLast;
  double ticks_per_usec;
  u32 HRQ;
  u32 enable_a20;
  u64 a20_mask;
  u32 quit_requested;

 private:
  void shorten_countdown(u64 period);
  // Sets the slot's active flag after its timeToFire; the queue follows both.
  void set_active(u32 handle, u32 active) {
    timer[handle].active = active;
    if (active)
      armed.set(handle, timer[handle].timeToFire);
    else
      armed.remove(handle);
  }
  static s64 restored_timer_field(qx_param_c *param, int set, s64 val);

  std::atomic<u64> published_ticks;
};

extern qx_pc_system_c qx_pc_system;
