// The ISA line 13 of an x87 error reported outside the processor (CR0.NE
// clear): the processor raises the line through the interrupt controller;
// this device owns the line and port F0h, whose write lowers it again.
#pragma once

#include "frame/types.h"
#include "platform/devmodel.h"

class qx_extfpuirq_c : public qx_devmodel_c {
 public:
  qx_extfpuirq_c();
  ~qx_extfpuirq_c() override;

  void init() override;
  void reset(unsigned type) override;

  static void write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len);
};

extern qx_extfpuirq_c *theExternalFpuIrq;
