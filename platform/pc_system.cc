#include "platform/pc_system.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "platform/cpu_port.h"
#include "platform/devices.h"
#include "platform/display_port.h"

// The thread that runs the simulation: the one that builds the timer service and initialises it.
// Built before the timer service, whose constructor records its own thread.
static std::atomic<std::thread::id> simulation_thread __attribute__((init_priority(999)));

// Built before every other global: the processor registers its local APIC timer (slot 1) while it
// is constructed, and that must find the slot table ready.
qx_pc_system_c qx_pc_system __attribute__((init_priority(1000)));

// The time stamp of a log line. The tick counters belong to the simulation thread; a line of
// another thread (a display's server or window thread) takes the tick time the simulation last
// published instead of reading them while they change.
static u64 pc_system_log_ticks() {
  if (std::this_thread::get_id() != simulation_thread.load(std::memory_order_relaxed)) {
    return qx_pc_system.ticks_snapshot();
  }
  return qx_pc_system.elapsed_ticks();
}

qx_pc_system_c::qx_pc_system_c() : published_ticks(0) {
  put("SYS");
  simulation_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  qx_log_ticks_source = pc_system_log_ticks;
  memset(timer, 0, sizeof(timer));
  timer_count = 1;
  triggered_timer = 0;
  ticksTotal = 0;
  lastTimeUsec = 0;
  usecSinceLast = 0;
  ticks_per_usec = 1.0;
  HRQ = 0;
  enable_a20 = 1;
  a20_mask = ~(u64)0;
  quit_requested = 0;
  currCountdown = currCountdownPeriod = NullTimerInterval;

  // Slot 0, the null timer, keeps the next event within reach of the 32-bit countdown.
  timer_slot_t &null_timer = timer[0];
  null_timer.inUse = 1;
  null_timer.period = NullTimerInterval;
  null_timer.timeToFire = NullTimerInterval;
  null_timer.continuous = 1;
  null_timer.handler = nullTimer;
  null_timer.owner = this;
  strcpy(null_timer.name, "Null Timer");
  set_active(0, 1);
}

void qx_pc_system_c::initialize(u32 ips) {
  simulation_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  ticksTotal = 0;
  timer[0].timeToFire = NullTimerInterval;
  set_active(0, 1);
  currCountdown = currCountdownPeriod = NullTimerInterval;
  lastTimeUsec = 0;
  usecSinceLast = 0;
  triggered_timer = 0;
  HRQ = 0;
  quit_requested = 0;
  ticks_per_usec = (double)ips / 1000000.0;
  qx_log_ticks_per_second = ips;
  charged_trace = nullptr;
  tick_debt = 0;
  published_ticks.store(0, std::memory_order_relaxed);
  ldebug("ips = %u", ips);
}

static u64 usec_to_ticks(u64 usec, double ticks_per_usec) {
  u64 ticks = (u64)((double)usec * ticks_per_usec);
  return ticks ? ticks : 1;
}

// Shortens the running countdown so that it ends `period` ticks from now; the elapsed part of the
// countdown is kept, so elapsed_ticks() does not move.
void qx_pc_system_c::shorten_countdown(u64 period) {
  if (period >= countdown()) return;
  settle_ticks();
  currCountdownPeriod = currCountdownPeriod - currCountdown + (u32)period;
  currCountdown = (u32)period;
}

int qx_pc_system_c::register_timer(void *owner, timer_handler_fn handler, u32 useconds,
                                   u32 continuous, u32 active, const char *name) {
  return register_timer_ticks(owner, handler, usec_to_ticks(useconds, ticks_per_usec), continuous,
                              active, name);
}

int qx_pc_system_c::register_timer_ticks(void *owner, timer_handler_fn handler, u64 ticks,
                                         u32 continuous, u32 active, const char *name) {
  if (ticks == 0) ticks = 1;
  u32 i;
  for (i = 1; i < timer_count; i++) {
    if (!timer[i].inUse) break;
  }
  if (i >= QX_MAX_TIMERS) {
    panic("register_timer: too many registered timers (no slot for '%s')", name ? name : "");
    return -1;
  }
  timer_slot_t &t = timer[i];
  t.timeToFire = elapsed_ticks() + ticks;
  t.handler = handler;
  t.owner = owner;
  t.inUse = 1;
  t.period = ticks;
  t.continuous = continuous ? 1 : 0;
  set_active(i, active ? 1 : 0);
  strncpy(t.name, name ? name : "", sizeof(t.name));
  t.name[sizeof(t.name) - 1] = 0;
  if (active) shorten_countdown(ticks);
  ldebug("timer id %d registered for '%s'", i, t.name);
  if (i == timer_count) timer_count = i + 1;
  return (int)i;
}

void qx_pc_system_c::activate_timer(u32 handle, u32 useconds, u32 continuous) {
  u64 ticks;
  if (useconds == 0) {
    ticks = timer[handle].period ? timer[handle].period : 1;
  } else {
    ticks = usec_to_ticks(useconds, ticks_per_usec);
  }
  activate_timer_ticks(handle, ticks, continuous);
}

void qx_pc_system_c::activate_timer_ticks(u32 handle, u64 ticks, u32 continuous) {
  if (ticks == 0) ticks = 1;
  timer_slot_t &t = timer[handle];
  t.period = ticks;
  t.continuous = continuous ? 1 : 0;
  t.timeToFire = elapsed_ticks() + ticks;
  set_active(handle, 1);
  shorten_countdown(ticks);
}

void qx_pc_system_c::deactivate_timer(u32 handle) {
  set_active(handle, 0);
}

bool qx_pc_system_c::unregisterTimer(u32 handle) {
  timer_slot_t &t = timer[handle];
  if (t.active) {
    panic("unregisterTimer: timer '%s' is still active!", t.name);
    return false;
  }
  t.inUse = 0;
  t.period = 0x7FFFFFFFFFFFFFFFULL;
  t.timeToFire = 0x7FFFFFFFFFFFFFFFULL;
  t.handler = nullptr;
  t.owner = nullptr;
  t.continuous = 0;
  t.name[0] = 0;
  if (handle == timer_count - 1) timer_count--;
  return true;
}

void qx_pc_system_c::countdownEvent() {
  // The due timers in ascending order: their handlers run after the countdown is set again.
  u8 due[QX_MAX_TIMERS];
  u32 due_count = 0;
  ticksTotal += currCountdownPeriod;
  // The null timer is always active, so the queue is never empty. A timer is due at the exact tick
  // of its expiry; one that lies behind the current time (only possible when a restore brought
  // back an inconsistent table) fires now rather than never. Slots that exit() forgot are
  // dropped as they come up: a registration arms them again.
  for (;;) {
    const u32 i = armed.top();
    if (i >= timer_count) {
      armed.remove(i);
      continue;
    }
    if (armed.top_expiry() > ticksTotal) break;
    timer_slot_t &t = timer[i];
    // In slot order among the due ones.
    u32 k = due_count++;
    for (; k > 0 && due[k - 1] > i; k--) due[k] = due[k - 1];
    due[k] = (u8)i;
    if (t.continuous) t.timeToFire = ticksTotal + t.period;
    set_active(i, t.continuous);
  }
  // The clamp only guards the countdown against an inconsistent restored table.
  u64 distance = armed.top_expiry() - ticksTotal;
  if (distance > NullTimerInterval) distance = NullTimerInterval;
  currCountdown = currCountdownPeriod = (u32)distance;
  published_ticks.store(ticksTotal, std::memory_order_relaxed);

  // A handler that unregisters the last timers ends the round there.
  for (u32 k = 0; k < due_count && due[k] < timer_count; k++) {
    u32 i = due[k];
    triggered_timer = i;
    timer[i].handler(timer[i].owner);
    triggered_timer = 0;
  }
}

// The running instruction of the charged trace: `running` when that lies in the trace, else the
// one the processor finds from RIP.
static inline qx_trace_position_t locate_in(const void *trace, const void *running = nullptr) {
  return qx_cpu_port.locate_in_trace(trace, running);
}

// Ends the charging of the trace at its running instruction `r`: stores the instruction's start
// and hands back every tick charged for it and the rest of the trace; returns those ticks.
static inline u32 uncharge(qx_pc_system_c &s, qx_trace_position_t r) {
  *qx_cpu_port.insn_start_rip = r.start;
  s.currCountdown += r.ahead;
  s.charged_trace = nullptr;
  return r.ahead;
}

u32 qx_pc_system_c::ticks_ahead() const {
  return locate_in(charged_trace).ahead;
}

bool qx_pc_system_c::settle_charged_trace(bool end_trace, const qxInstruction_c *running) {
  if (!charged_trace) return false;
  tick_debt = uncharge(*this, locate_in(charged_trace, running));
  if (end_trace) qx_cpu_port.end_trace_for_debt();
  return true;
}

void qx_pc_system_c::leave_charged_trace_at_fault() {
  uncharge(*this, locate_in(charged_trace));
}

u64 qx_pc_system_c::running_insn_start() const {
  if (charged_trace) return locate_in(charged_trace).start;
  return qx_cpu_port.insn_start_rip ? *qx_cpu_port.insn_start_rip : 0;
}

u64 qx_pc_system_c::time_usec_sequential() {
  u64 this_time_usec = time_usec();
  if (this_time_usec != lastTimeUsec) {
    u64 diff = this_time_usec - lastTimeUsec;
    lastTimeUsec = this_time_usec;
    if (diff >= usecSinceLast) {
      usecSinceLast = 0;
    } else {
      usecSinceLast -= diff;
    }
  }
  usecSinceLast++;
  return this_time_usec + usecSinceLast;
}

void qx_pc_system_c::nullTimer(void *owner) {
  (void)owner;
}

void qx_pc_system_c::benchmarkTimer(void *owner) {
  (void)owner;
  qx_pc_system.quit_requested = 1;
  qx_user_quit = 1;
}

void qx_pc_system_c::set_INTR(u32 level) {
  if (qx_cpu_port.set_INTR) qx_cpu_port.set_INTR(level);
}

void qx_pc_system_c::set_HRQ(u32 level) {
  HRQ = level;
  if (level && qx_cpu_port.raise_event) qx_cpu_port.raise_event();
}

void qx_pc_system_c::set_enable_a20(u32 enable) {
  u32 old_enable = enable_a20;
  if (enable) {
    enable_a20 = 1;
    a20_mask = ~(u64)0;
  } else {
    enable_a20 = 0;
    a20_mask = ~(u64)0x100000;
  }
  ldebug("A20: set() = %u", enable_a20);
  if (old_enable != enable_a20 && qx_cpu_port.tlb_flush) qx_cpu_port.tlb_flush();
}

u32 qx_pc_system_c::get_enable_a20() {
  ldebug("A20: get() = %u", enable_a20);
  return enable_a20;
}

void qx_pc_system_c::MemoryMappingChanged() {
  if (qx_cpu_port.tlb_flush) qx_cpu_port.tlb_flush();
}

void qx_pc_system_c::invlpg(u64 laddr) {
  if (qx_cpu_port.tlb_invlpg) qx_cpu_port.tlb_invlpg(laddr);
}

void qx_pc_system_c::Reset(u32 kind) {
  info("qx_pc_system_c::Reset(%s) called", kind == RESET_HARDWARE ? "HARDWARE" : "SOFTWARE");
  // Before the processor's reset moves the instruction start the charged ticks are counted from.
  settle_ticks();
  set_enable_a20(1);
  if (qx_cpu_port.reset) qx_cpu_port.reset(kind);
  if (kind == RESET_HARDWARE) qx_devices.reset(RESET_HARDWARE);
}

u8 qx_pc_system_c::IAC() {
  return qx_devices.pic_dev->IAC();
}

u32 qx_pc_system_c::inp(u16 port, unsigned io_len) {
  return qx_devices.inp(port, io_len);
}

void qx_pc_system_c::outp(u16 port, u32 value, unsigned io_len) {
  qx_devices.outp(port, value, io_len);
}

void qx_pc_system_c::exit() {
  // Keep the null timer and the local APIC timer; every other slot is forgotten.
  timer_count = 2;
  qx_devices.exit();
  if (qx_display) {
    qx_display->cleanup();
    qx_display->exit();
  }
}

void qx_pc_system_c::register_state() {
  qx_list_c *root = SIM ? SIM->get_mirvo_root() : nullptr;
  if (!root) return;
  qx_list_c *list = new qx_list_c(root, "pc_system", "PC System State", 10);
  new qx_shadow_bool_c(list, "enable_a20", &enable_a20);
  new qx_shadow_num_c(list, "a20_mask", &a20_mask, 16);
  // A countdown of 0 would count down through the whole 32-bit range before the next timer event;
  // a restore refuses it.
  (new qx_shadow_num_c(list, "currCountdown", &currCountdown))->set_range(1, QX_MAX_BIT32U);
  (new qx_shadow_num_c(list, "currCountdownPeriod", &currCountdownPeriod))
      ->set_range(1, QX_MAX_BIT32U);
  new qx_shadow_num_c(list, "ticksTotal", &ticksTotal);
  new qx_shadow_num_c(list, "lastTimeUsec", &lastTimeUsec);
  new qx_shadow_num_c(list, "usecSinceLast", &usecSinceLast);
  new qx_shadow_bool_c(list, "HRQ", &HRQ);
  qx_list_c *timers = new qx_list_c(list, "timer", (int)timer_count);
  for (u32 i = 0; i < timer_count; i++) {
    char name[16];
    snprintf(name, sizeof(name), "%u", i);
    qx_list_c *slot = new qx_list_c(timers, name, 5);
    new qx_shadow_bool_c(slot, "inUse", &timer[i].inUse);
    new qx_shadow_num_c(slot, "period", &timer[i].period);
    (new qx_shadow_num_c(slot, "timeToFire", &timer[i].timeToFire))
        ->set_handler(restored_timer_field);
    (new qx_shadow_bool_c(slot, "active", &timer[i].active))->set_handler(restored_timer_field);
    new qx_shadow_bool_c(slot, "continuous", &timer[i].continuous);
  }
}

// A restore writes the slots' expiries and active flags directly: the queue of active slots
// follows them.
s64 qx_pc_system_c::restored_timer_field(qx_param_c *, int set, s64 val) {
  if (set) {
    qx_pc_system_c &s = qx_pc_system;
    s.armed.clear();
    for (u32 i = 0; i < QX_MAX_TIMERS; i++)
      if (s.timer[i].active) s.armed.set(i, s.timer[i].timeToFire);
  }
  return val;
}
