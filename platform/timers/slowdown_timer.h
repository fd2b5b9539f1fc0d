#pragma once
// The slowdown timer keeps emulated time from running more than about a second ahead of host time
// when the clock synchronisation is "slowdown" or "both": a one-shot system timer fires every
// millisecond of emulated time (every 1.5 ms while the emulation lags behind the host) and sleeps
// the simulation thread for a millisecond when the emulation is more than a second ahead. It never
// speeds the emulation up. The host clock it uses has a resolution of one second.

#include "frame/logio.h"
#include "frame/types.h"

class qx_slowdown_timer_c : public logfunctions {
 public:
  qx_slowdown_timer_c();

  void init();
  void handle_timer();
  static void timer_handler(void *owner);
  void after_restore_state();
  void exit();

  u64 host_start;
  u64 emulated_start;
  u64 wanted_time;
  int throttle_timer;
  float max_multiplier;
  u64 quantum;

  // Host whole-second clock in us and the 1 ms sleep; tests replace them.
  u64 (*host_seconds_usec)();
  void (*host_sleep_usec)(u64 usec);
};

extern qx_slowdown_timer_c qx_slowdown_timer;
