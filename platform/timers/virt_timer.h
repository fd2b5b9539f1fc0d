#pragma once
// The virtual timer service: a second timer layer above the system timer service, with its own
// clock in virtual microseconds and 32 slots, driven by one one-shot system timer ("Virtual Timer")
// that is re-armed for the next virtual event. Outside real-time mode virtual time follows emulated
// time exactly; with "realtime" or "both" clock synchronisation it is paced to the host clock so
// that the guest's timer interrupts follow wall-clock time.

#include "frame/logio.h"
#include "frame/types.h"
#include "platform/pc_system.h"

#define QX_MAX_VIRTUAL_TIMERS 32

class qx_restore_values_c;

class qx_virt_timer_c : public logfunctions {
 public:
  static constexpr u32 NullTimerInterval = 0x7FFFFFFF;

  struct timer_slot_t {
    u32 inUse;
    u64 period;      // us
    u64 timeToFire;  // absolute virtual time in us
    u32 active;
    u32 continuous;
    timer_handler_fn handler;
    void *owner;
    char name[32];
  };

  qx_virt_timer_c();
  virtual ~qx_virt_timer_c() {}

  int register_timer(void *owner, timer_handler_fn handler, u32 useconds, u32 continuous,
                     u32 active, const char *name);
  void activate_timer(u32 handle, u32 useconds, u32 continuous);
  void deactivate_timer(u32 handle);
  bool unregisterTimer(u32 handle);

  u64 time_usec();
  u64 time_usec_sequential();

  void start_timers() {}
  void init();
  void setup();
  void register_state();
  // A restore brings back the saving run's host-clock fields: re-base the real-time pacing on the
  // current host clock so that paced time does not jump.
  void after_restore_state();

  void periodic(u64 time_passed);
  void advance_virtual_time(u64 time_passed);
  void next_event_time_update();
  void timer_handler();

  static void pc_system_timer_handler(void *owner);
  static void nullTimer(void *owner);

  timer_slot_t timer[QX_MAX_VIRTUAL_TIMERS];
  u32 timer_count;
  u64 current_timers_time;
  u64 timers_next_event_time;
  u64 last_sequential_time;
  u32 in_handler_pass;
  u64 virtual_next_event_time;
  u64 current_virtual_time;
  u64 last_real_time;
  u64 total_real_usec;
  u64 last_realtime_delta;
  u64 last_usec;
  u64 usec_per_second;
  u64 stored_delta;
  u64 last_system_usec;
  u64 em_last_realtime;
  u64 total_ticks;
  u64 last_realtime_ticks;
  u64 ticks_per_second;
  u32 configured_ips;
  u32 init_complete;
  u32 system_timer;
  u32 realtime_mode;

  // Host microsecond clock; tests replace it to make real-time pacing deterministic.
  u64 (*host_clock)();

 private:
  void rearm_system_timer(u64 interval);
  // Refuses restored timer state that would stop the timer list moving forward.
  static bool check_restored_state(void *owner, qx_restore_values_c &values);
};

extern qx_virt_timer_c qx_virt_timer;
