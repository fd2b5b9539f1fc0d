// The PC's interval timer as the guest sees it: the 8254 at ports 40h-43h,
// system control port B at 61h (GATE of counter 2, speaker data enable, the
// refresh toggle and counter 2's OUT), IRQ 0 driven by counter 0's OUT, and
// the speaker tone following counter 2.
//
// Emulated time from the virtual timer service is converted into 1.193181 MHz
// input clocks. The chip is never clocked per instruction: it is advanced to
// the current microsecond before every port access and by a one-shot virtual
// timer armed for the chip's next change.
#pragma once

#include "frame/types.h"
#include "platform/devmodel.h"
#include "platform/timers/pit82c54.h"

class qx_pit_c : public qx_devmodel_c {
 public:
  qx_pit_c();
  ~qx_pit_c() override;

  void init() override;
  void reset(unsigned type) override;
  void register_state() override;

  static u32 read_handler(void *this_ptr, u32 address, unsigned io_len);
  static void write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len);
  static void timer_handler(void *this_ptr);
  static void irq_handler(unsigned value);

  u16 get_timer(int timer) { return s.timer.get_inlatch(timer); }

  struct {
    pit_82C54 timer;
    u8 speaker_data_on;
    u32 refresh_clock_div2;
    u64 last_usec;
    u32 last_next_event_time;
    u64 total_ticks;
    u64 total_usec;
    u32 timer_id;
  } s;

 private:
  u32 read(u32 address, unsigned io_len);
  void write(u32 address, u32 value, unsigned io_len);
  void handle_timer();
  void periodic(u32 usec_delta);
  // Advances the chip to the current virtual time; returns the delta used.
  u64 catch_up();
  void rearm(u64 delta);
  // Points the virtual timer at the chip's next change of output (none when the chip has no
  // event ahead).
  void arm_next_event(const char *stop);
};

extern qx_pit_c *thePit;
