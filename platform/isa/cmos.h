// The PC's battery-backed CMOS RAM with its MC146818-style real-time clock:
// 128 bytes behind index port 70h and data port 71h. Registers 00h-0Dh are
// the clock (time, alarm, control registers A-D); the rest is configuration
// memory that the system ROM reads at start-up.
//
// The clock keeps its own time value (seconds since the epoch in the host's
// representation) that a one-second system timer advances in emulated time;
// the time registers are rebuilt from it 244 us after each tick (the update
// cycle, with UIP set meanwhile). Periodic, alarm and update-ended interrupts
// go to IRQ 8. Register B's daylight-saving bit is stored but has no effect.
#pragma once

#include "frame/types.h"
#include "platform/devmodel.h"

class qx_cmos_c : public qx_cmos_stub_c {
 public:
  qx_cmos_c();
  ~qx_cmos_c() override;

  void init() override;
  void reset(unsigned type) override;
  void register_state() override;
  void after_restore_state() override;

  u32 get_reg(unsigned reg) override;
  void set_reg(unsigned reg, u32 val) override;
  u64 get_timeval() override { return u64(s.timeval); }
  void checksum_cmos() override;

  void save_image();

  static u32 read_handler(void *this_ptr, u32 address, unsigned io_len);
  static void write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len);
  static void periodic_timer_handler(void *this_ptr);
  static void one_second_timer_handler(void *this_ptr);
  static void uip_timer_handler(void *this_ptr);

  struct {
    u32 periodic_timer_handle;
    u32 periodic_interval_us;  // 0xFFFFFFFF while no rate is in effect
    u32 one_second_timer_handle;
    u32 uip_timer_handle;
    s64 timeval;
    u8 mem_address;
    u32 time_registers_changed;
    u32 hour_mode_12;
    u32 binary_mode;
    u8 ram[128];
  } s;

 private:
  u32 read(u32 address, unsigned io_len);
  void write(u32 address, u32 value, unsigned io_len);
  void periodic_timer();
  void one_second_timer();
  void uip_timer();
  void update_clock();
  void update_timeval();
  void CRA_change();
  bool periodic_rate_in_effect() const;
};

extern qx_cmos_c *theCmosDevice;
