/*
 * Keeps a list of software timers on a virtual clock and fires them from one system timer. Control
 * enters through timer_handler(), called by the system timer or by time_usec(); it decides how far
 * virtual time may move and passes that to advance_virtual_time(), which calls periodic() to run
 * due handlers and find the next event. next_event_time_update() turns that event into a system
 * timer interval. Slots are compared with current_timers_time, which time_usec_sequential() can
 * push ahead of current_virtual_time. Timers may be registered before init() attaches the system
 * timer.
 */
#include "platform/timers/virt_timer.h"

#include <cstring>

#include "host/osdep.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"

qx_virt_timer_c qx_virt_timer;

qx_virt_timer_c::qx_virt_timer_c() {
  put("VTIME");
  memset(timer, 0, sizeof(timer));
  host_clock = qx_get_realtime64_usec;
  configured_ips = 0;
  system_timer = 0;
  realtime_mode = 0;
  last_real_time = total_real_usec = last_realtime_delta = last_usec = 0;
  usec_per_second = ticks_per_second = 1000000;
  stored_delta = last_system_usec = em_last_realtime = total_ticks = last_realtime_ticks = 0;
  setup();
}

void qx_virt_timer_c::setup() {
  timer_count = 0;
  current_timers_time = 0;
  timers_next_event_time = NullTimerInterval;
  last_sequential_time = 0;
  in_handler_pass = 0;
  virtual_next_event_time = NullTimerInterval;
  current_virtual_time = 0;
  init_complete = 0;
}

// Arms the system timer, one-shot, for `interval` emulated microseconds (1 to 7FFFFFFFh).
void qx_virt_timer_c::rearm_system_timer(u64 interval) {
  if (interval > 0x7FFFFFFE) interval = 0x7FFFFFFF;
  if (interval == 0) interval = 1;
  qx_pc_system.deactivate_timer(system_timer);
  qx_pc_system.activate_timer(system_timer, (u32)interval, 0);
}

void qx_virt_timer_c::next_event_time_update() {
  // The next event is stored relative to the timer clock, so it is made absolute and then taken
  // relative to virtual time. With current_timers_time 105, an event 20 ahead and
  // current_virtual_time 100, the result is 105 + 20 - 100 = 25.
  virtual_next_event_time = current_timers_time + timers_next_event_time - current_virtual_time;
  if (init_complete)
    rearm_system_timer(usec_per_second * virtual_next_event_time / ticks_per_second);
}

// Takes the first free slot and returns its index as the handle, or -1 when all 32 are in use. A
// hole left by unregisterTimer() is filled before timer_count grows, and live timers keep their
// handles.
int qx_virt_timer_c::register_timer(void *owner, timer_handler_fn handler, u32 useconds,
                                    u32 continuous, u32 active, const char *name) {
  u32 i;
  for (i = 0; i < timer_count; i++) {
    if (!timer[i].inUse) break;
  }
  if (i >= QX_MAX_VIRTUAL_TIMERS) {
    panic("register_timer: too many registered timers (no slot for '%s')", name ? name : "");
    return -1;
  }
  if (i == timer_count) timer_count++;
  timer_slot_t &t = timer[i];
  t.inUse = 1;
  t.period = useconds;
  t.timeToFire = current_timers_time + useconds;
  t.active = active ? 1 : 0;
  t.continuous = continuous ? 1 : 0;
  t.handler = handler;
  t.owner = owner;
  strncpy(t.name, name ? name : "", sizeof(t.name));
  t.name[sizeof(t.name) - 1] = 0;
  if (useconds < timers_next_event_time) {
    timers_next_event_time = useconds;
    next_event_time_update();
  }
  return (int)i;
}

void qx_virt_timer_c::activate_timer(u32 handle, u32 useconds, u32 continuous) {
  timer_slot_t &t = timer[handle];
  t.period = useconds;
  t.timeToFire = current_timers_time + useconds;
  t.active = 1;
  t.continuous = continuous ? 1 : 0;
  if (useconds < timers_next_event_time) {
    timers_next_event_time = useconds;
    next_event_time_update();
  }
}

// Leaves timers_next_event_time as it is. If this slot was the next one due, periodic() still
// makes a pass at that time, fires nothing for it and works out the real next event.
void qx_virt_timer_c::deactivate_timer(u32 handle) {
  timer[handle].active = 0;
}

// The timer has to be deactivated first. timer_count shrinks only when the last slot goes; freeing
// slot 2 of 5 leaves a hole for register_timer() to reuse.
bool qx_virt_timer_c::unregisterTimer(u32 handle) {
  timer_slot_t &t = timer[handle];
  if (t.active) {
    panic("unregisterTimer: timer '%s' is still active!", t.name);
    return false;
  }
  t.inUse = 0;
  if (handle == timer_count - 1) timer_count--;
  return true;
}

// Catches up with the system clock before answering. During a handler pass it must not, since
// timer_handler() could enter periodic() again while the slots are being walked; handlers thus see
// the time of the pass.
u64 qx_virt_timer_c::time_usec() {
  if (!in_handler_pass) timer_handler();
  return current_timers_time;
}

u64 qx_virt_timer_c::time_usec_sequential() {
  if (last_sequential_time >= current_timers_time) {
    periodic(1);
    last_sequential_time = current_timers_time;
  }
  return current_timers_time;
}

void qx_virt_timer_c::periodic(u64 time_passed) {
  // Time that runs past the next event (which no consistent state lets happen) always gets a
  // pass, so that the next event is found afresh.
  bool past_next_event = time_passed > timers_next_event_time;
  // These two changes cancel out: their sum, the absolute time of the next event, stays the same,
  // so the early return below needs no call to next_event_time_update().
  timers_next_event_time -= time_passed;
  current_timers_time += time_passed;
  if (!past_next_event && time_passed < timers_next_event_time) return;

  in_handler_pass = 1;
  for (u32 i = 0; i < timer_count; i++) {
    timer_slot_t &t = timer[i];
    // A slot already due fires too, so that no value leaves it behind for ever.
    if (!t.inUse || !t.active || t.timeToFire > current_timers_time) continue;
    // The slot is updated before its handler runs, so a handler that re-arms or stops its own
    // timer has the last word. Adding the period to the due time, not to the clock, avoids drift:
    // due at 100 with period 50 and serviced at 103, the timer is next due at 150.
    if (t.continuous) {
      t.timeToFire += t.period;
    } else {
      t.active = 0;
    }
    t.handler(t.owner);
  }
  in_handler_pass = 0;

  u64 min_time = current_timers_time + NullTimerInterval;
  for (u32 i = 0; i < timer_count; i++) {
    if (timer[i].inUse && timer[i].active && timer[i].timeToFire < min_time)
      min_time = timer[i].timeToFire;
  }
  // At least one microsecond ahead, so that every advance moves the timer clock.
  timers_next_event_time = min_time > current_timers_time ? min_time - current_timers_time : 1;
  next_event_time_update();
}

void qx_virt_timer_c::advance_virtual_time(u64 time_passed) {
  virtual_next_event_time -= time_passed;
  current_virtual_time += time_passed;
  // While virtual time is only catching up with a timer clock that time_usec_sequential() pushed
  // ahead, nothing is passed on. With the timer clock at 103 and virtual time moving from 100 to
  // 105, periodic() gets just 2 microseconds.
  if (current_virtual_time > current_timers_time)
    periodic(current_virtual_time - current_timers_time);
}

void qx_virt_timer_c::timer_handler() {
  if (!realtime_mode) {
    u64 temp_final_time = qx_pc_system.time_usec();
    temp_final_time -= current_virtual_time;
    // The gap is walked from event to event, so that each one gets its own pass. With 250
    // microseconds to cover and a periodic timer of 100 just started, the steps are 100, 100 and
    // 50.
    while (temp_final_time) {
      // Each step moves virtual time by at least a microsecond.
      u64 step = virtual_next_event_time ? virtual_next_event_time : 1;
      if (temp_final_time > step) {
        temp_final_time -= step;
        advance_virtual_time(step);
      } else {
        advance_virtual_time(temp_final_time);
        temp_final_time = 0;
      }
    }
    // Aims 2 microseconds short of the event and closes in by single steps: an event 100 ahead
    // arms the system timer for 98, the next call finds 2 left and arms 1, and the one after that
    // arms 1 again.
    u64 interval = virtual_next_event_time >= 3 ? virtual_next_event_time - 2 : 1;
    qx_pc_system.activate_timer(system_timer, (u32)(interval > 0x7FFFFFFF ? 0x7FFFFFFF : interval),
                                0);
    return;
  }

  u64 usec_delta = qx_pc_system.time_usec() - last_usec;
  if (usec_delta) {
    // last_real_time moves on only when ticks are granted, so host time that yielded none is
    // measured again on the next call; stored_delta carries the emulated time over in the same
    // way.
    u64 real_time_delta = host_clock() - last_real_time;
    u64 real_time_total = real_time_delta + total_real_usec;
    u64 system_time_delta = usec_delta + stored_delta;
    if (real_time_delta) {
      last_realtime_delta = real_time_delta;
      last_realtime_ticks = total_ticks;
    }
    ticks_per_second = 1000000;

    u64 ticks_delta = 0;
    u64 wanted = real_time_total >= total_ticks ? real_time_total - total_ticks : 0;
    if (real_time_total >= total_ticks) {
      ticks_delta = wanted;
      // Emulated time limits the ticks too, so a long host pause is not handed out all at once.
      // With configured_ips 4000000 the divisor is 50001, and 1000 emulated microseconds allow at
      // most 19999 ticks.
      u64 by_emulation = system_time_delta * 1000000 / (200000000000ULL / configured_ips + 1);
      if (by_emulation < ticks_delta) ticks_delta = by_emulation;
      if (virtual_next_event_time < ticks_delta) ticks_delta = virtual_next_event_time;
    }
    // A backlog above 1.25 times the last host clock step raises the divisor of the interval, so
    // the system timer fires sooner: at usec_per_second 1000000, an event 1000 ahead is armed for
    // 800 microseconds instead of 1000.
    if ((total_ticks - last_realtime_ticks) + wanted > (u64)(1.25 * (double)last_realtime_delta))
      ticks_per_second = 1250000;

    if (ticks_delta) {
      last_real_time += real_time_delta;
      total_real_usec = real_time_total;
      last_system_usec += system_time_delta;
      stored_delta = 0;
      total_ticks += ticks_delta;
    } else {
      stored_delta = system_time_delta;
    }

    u64 a = usec_per_second, b;
    if (real_time_delta) {
      u64 em_realtime = last_system_usec + stored_delta;
      b = (em_realtime - em_last_realtime) * 1000000 / real_time_delta;
      em_last_realtime = em_realtime;
    } else {
      b = a;
    }
    // The estimate of emulated microseconds per host second rises slowly and falls fast. From
    // 1000000, a measured 2000000 gives 1200000, while a measured 500000 gives 750000.
    usec_per_second =
        a < b ? (u64)(0.8 * (double)a + 0.2 * (double)b) : (u64)(0.5 * (double)a + 0.5 * (double)b);

    advance_virtual_time(ticks_delta);
  }
  last_usec += usec_delta;
  rearm_system_timer(usec_per_second * virtual_next_event_time / ticks_per_second);
}

void qx_virt_timer_c::pc_system_timer_handler(void *owner) {
  ((qx_virt_timer_c *)owner)->timer_handler();
}

void qx_virt_timer_c::nullTimer(void *owner) {
  (void)owner;
}

static s64 enum_setting(const char *path) {
  qx_param_enum_c *p = SIM ? SIM->get_param_enum(path) : nullptr;
  return p ? p->get64() : 0;
}

void qx_virt_timer_c::init() {
  s64 clock_sync = enum_setting("clock_cmos.clock_sync");
  realtime_mode = (clock_sync == 1 || clock_sync == 3) ? 1 : 0;
  if (realtime_mode) info("using 'realtime pit' synchronization method");

  qx_param_num_c *ips = SIM ? SIM->get_param_num("cpu.ips") : nullptr;
  configured_ips = ips ? (u32)ips->get64() : 0;
  if (configured_ips == 0) configured_ips = 1;  // the real-time rate divides by it

  register_timer(this, nullTimer, NullTimerInterval, 1, 1, "Null Timer");
  // Timers registered earlier have already lowered virtual_next_event_time, so the first interval
  // is right for them. init_complete is set only after this handle exists, because
  // next_event_time_update() would otherwise re-arm a timer that is not ours.
  system_timer = (u32)qx_pc_system.register_timer(
      this, pc_system_timer_handler, (u32)virtual_next_event_time, 0, 1, "Virtual Timer");

  last_real_time = host_clock();
  total_real_usec = last_realtime_delta = last_usec = stored_delta = 0;
  last_system_usec = em_last_realtime = total_ticks = last_realtime_ticks = 0;
  usec_per_second = ticks_per_second = 1000000;
  init_complete = 1;
}

void qx_virt_timer_c::after_restore_state() {
  // The restored host-clock stamp belongs to the saving run: measure host time from now on, so
  // that the time between saving and restoring is not taken as elapsed real time.
  last_real_time = host_clock();
}

bool qx_virt_timer_c::check_restored_state(void *owner, qx_restore_values_c &values) {
  qx_virt_timer_c *self = static_cast<qx_virt_timer_c *>(owner);
  u64 now = values.number("current_timers_time");
  u64 virt = values.number("current_virtual_time");
  u64 next = values.number("timers_next_event_time");
  if (virt > now) {
    return values.refuse("current_virtual_time", "the virtual time is ahead of the timer clock");
  }
  if (next == 0 || next > NullTimerInterval) {
    return values.refuse("timers_next_event_time",
                         "the next timer event must lie 1 to 2147483647 microseconds ahead");
  }
  for (u32 i = 0; i < self->timer_count; i++) {
    char name[64];
    snprintf(name, sizeof(name), "timer.%u.inUse", i);
    if (!values.number(name)) continue;
    if (!self->timer[i].inUse) return values.refuse(name, "the machine has no timer in this slot");
    snprintf(name, sizeof(name), "timer.%u.active", i);
    if (!values.number(name)) continue;
    snprintf(name, sizeof(name), "timer.%u.timeToFire", i);
    u64 fire = values.number(name);
    snprintf(name, sizeof(name), "timer.%u.period", i);
    u64 period = values.number(name);
    // An armed timer fires within its period, and not before the next event.
    snprintf(name, sizeof(name), "timer.%u.timeToFire", i);
    if (fire <= now || fire - now > period) {
      return values.refuse(name, "the timer is due outside its period from the timer clock");
    }
    if (fire - now < next) {
      return values.refuse("timers_next_event_time", "a timer is due before the next event");
    }
  }
  // This is the sum from next_event_time_update(): a clock of 1000, an event 50 ahead and virtual
  // time 990 require 60.
  if (values.number("virtual_next_event_time") != now + next - virt) {
    return values.refuse("virtual_next_event_time",
                         "the next virtual event does not follow from current_timers_time, "
                         "timers_next_event_time and current_virtual_time");
  }
  u64 rate = values.number("ticks_per_second");
  // The re-arming in timer_handler() divides by this value, and these are the two it ever assigns.
  if (rate != 1000000 && rate != 1250000) {
    return values.refuse("ticks_per_second", "the rate must be 1000000 or 1250000");
  }
  return true;
}

// The slot list is sized by timer_count, so timers must be registered before this runs. Handler,
// owner and name are not listed: a restored slot works with those the running machine registered,
// which is why check_restored_state() refuses a used slot that the machine lacks.
void qx_virt_timer_c::register_state() {
  qx_list_c *root = SIM ? SIM->get_mirvo_root() : nullptr;
  if (!root) return;
  qx_list_c *list = new qx_list_c(root, "virt_timer", "Virtual Timer State", 17);
  list->set_restore_check(check_restored_state, this);
  qx_list_c *timers = new qx_list_c(list, "timer", (int)timer_count);
  for (u32 i = 0; i < timer_count; i++) {
    char name[16];
    snprintf(name, sizeof(name), "%u", i);
    qx_list_c *slot = new qx_list_c(timers, name, 5);
    new qx_shadow_bool_c(slot, "inUse", &timer[i].inUse);
    new qx_shadow_num_c(slot, "period", &timer[i].period);
    new qx_shadow_num_c(slot, "timeToFire", &timer[i].timeToFire);
    new qx_shadow_bool_c(slot, "active", &timer[i].active);
    new qx_shadow_bool_c(slot, "continuous", &timer[i].continuous);
  }
  new qx_shadow_num_c(list, "current_timers_time", &current_timers_time);
  new qx_shadow_num_c(list, "timers_next_event_time", &timers_next_event_time);
  new qx_shadow_num_c(list, "last_sequential_time", &last_sequential_time);
  new qx_shadow_num_c(list, "virtual_next_event_time", &virtual_next_event_time);
  new qx_shadow_num_c(list, "current_virtual_time", &current_virtual_time);
  new qx_shadow_num_c(list, "last_real_time", &last_real_time);
  new qx_shadow_num_c(list, "total_real_usec", &total_real_usec);
  new qx_shadow_num_c(list, "last_realtime_delta", &last_realtime_delta);
  new qx_shadow_num_c(list, "last_usec", &last_usec);
  new qx_shadow_num_c(list, "usec_per_second", &usec_per_second);
  new qx_shadow_num_c(list, "stored_delta", &stored_delta);
  new qx_shadow_num_c(list, "last_system_usec", &last_system_usec);
  new qx_shadow_num_c(list, "em_last_realtime", &em_last_realtime);
  new qx_shadow_num_c(list, "total_ticks", &total_ticks);
  new qx_shadow_num_c(list, "last_realtime_ticks", &last_realtime_ticks);
  new qx_shadow_num_c(list, "ticks_per_second", &ticks_per_second);
}
