// The PC joystick adapter at ports 200h-207h. It reports the buttons of the
// first host joystick and emulates the analog axes as the real adapter does:
// a write starts four one-shots and each axis bit reads 1 until a time
// proportional to the axis position has passed. Only joystick A is backed by
// a host device; the bits of joystick B read 1 for ever after a write.
#pragma once

#include "frame/types.h"
#include "platform/devmodel.h"

class qx_gameport_c : public qx_devmodel_c {
 public:
  qx_gameport_c();
  ~qx_gameport_c() override;

  void init() override;
  void reset(unsigned type) override;
  void register_state() override;

  static u32 read_handler(void *this_ptr, u32 address, unsigned io_len);
  static void write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len);

  int joyid;  // 1 when the host joystick answered at initialisation, -1 otherwise
  u8 port;
  u16 delay_x;
  u16 delay_y;
  u32 timer_x;
  u32 timer_y;
  u64 write_usec;

 private:
  u32 read(u32 address, unsigned io_len);
  void write(u32 address, u32 value, unsigned io_len);
  int poll_joydev();
};

extern qx_gameport_c *theGameport;
