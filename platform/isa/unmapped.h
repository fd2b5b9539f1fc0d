#pragma once
// Unclaimed I/O ports. Every port that no device claims reads as all ones, as on an ISA bus with
// nothing driving the data lines. A few ports without a device carry diagnostic meaning that
// firmware and test software rely on: the POST code latches 80h and 8Eh, the debug console E9h
// (when enabled), the shutdown port 8900h and the debugger flag FEDCh. Nothing here is saved
// state and a guest reset keeps the latches.

#include "frame/types.h"
#include "platform/devmodel.h"

class qx_unmapped_c : public qx_devmodel_c {
 public:
  qx_unmapped_c();
  ~qx_unmapped_c() override;

  void init() override;
  void reset(unsigned type) override { (void)type; }

  static u32 read_handler(void *this_ptr, u32 address, unsigned io_len);
  static void write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len);

  u8 port80;
  u8 port8e;
  u8 shutdown;  // characters of "Shutdown" received in order, 0..8
  u32 port_e9_hack;

 private:
  void shutdown_step(u32 value);
  void request_shutdown();
};

extern qx_unmapped_c *theUnmappedDevice;
