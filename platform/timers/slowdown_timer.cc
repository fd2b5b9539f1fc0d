/*
 * Paces the emulation by comparing two elapsed times, host and emulated, whose bases init() and
 * after_restore_state() take together. handle_timer() runs from a one-shot system timer: it adds
 * one quantum to wanted_time per call, decides from the lead over the host whether to sleep, and
 * re-arms the timer itself. When another synchronisation mode is set, init() returns before it
 * registers the timer, so nothing here is driven.
 */
#include "platform/timers/slowdown_timer.h"

#include <ctime>

#include "host/osdep.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "platform/pc_system.h"

qx_slowdown_timer_c qx_slowdown_timer;

static u64 host_whole_seconds_usec() {
  return (u64)time(nullptr) * 1000000;
}

static void host_sleep(u64 usec) {
  qx_usleep(usec);
}

qx_slowdown_timer_c::qx_slowdown_timer_c() {
  put("STIME");
  host_start = 0;
  emulated_start = 0;
  wanted_time = 0;
  throttle_timer = TIMER_HANDLE_NONE;
  max_multiplier = 1.5f;
  quantum = 1000;
  host_seconds_usec = host_whole_seconds_usec;
  host_sleep_usec = host_sleep;
}

void qx_slowdown_timer_c::init() {
  qx_param_enum_c *sync = SIM ? SIM->get_param_enum("clock_cmos.clock_sync") : nullptr;
  s64 mode = sync ? sync->get64() : 0;
  if (mode != 2 && mode != 3) return;

  info("using 'slowdown' timer synchronization method");
  max_multiplier = 1.5f;
  quantum = 1000;
  host_start = host_seconds_usec();
  emulated_start = qx_pc_system.time_usec();
  wanted_time = 0;
  // A second init() reuses the handle instead of registering another timer.
  if (throttle_timer == TIMER_HANDLE_NONE)
    throttle_timer = qx_pc_system.register_timer(this, timer_handler, 100, 1, 1, "slowdown_timer");
  qx_pc_system.deactivate_timer(throttle_timer);
  qx_pc_system.activate_timer(throttle_timer, (u32)quantum, 0);
}

void qx_slowdown_timer_c::timer_handler(void *owner) {
  ((qx_slowdown_timer_c *)owner)->handle_timer();
}

void qx_slowdown_timer_c::handle_timer() {
  u64 total_emu_time = qx_pc_system.time_usec() - emulated_start;
  u64 wanttime = wanted_time + quantum;
  u64 totaltime = host_seconds_usec() - host_start;

  qx_pc_system.deactivate_timer(throttle_timer);
  if (totaltime > total_emu_time) {
    // The emulation lags behind the host: look again a little later.
    qx_pc_system.activate_timer(throttle_timer, (u32)((double)quantum * max_multiplier), 0);
  } else {
    qx_pc_system.activate_timer(throttle_timer, (u32)quantum, 0);
  }

  if (wanttime > totaltime + 1000000) host_sleep_usec(quantum);

  // Taking the larger value forgets any lag: with the host at 5000000 and wanttime at 3001000,
  // counting goes on from 5000000, so a slow stretch earns no later credit.
  wanted_time = wanttime > totaltime ? wanttime : totaltime;
}

void qx_slowdown_timer_c::after_restore_state() {
  // Both clocks start again from now: the host time between saving and restoring is no lag.
  host_start = host_seconds_usec();
  emulated_start = qx_pc_system.time_usec();
  wanted_time = 0;
}

void qx_slowdown_timer_c::exit() {
  throttle_timer = TIMER_HANDLE_NONE;
}
