#pragma once
// Two standard (output-only) printer ports, LPT1 and LPT2, each with a virtual printer that writes
// every byte the guest strobes out to a host file. The status register pulses the acknowledge
// line after each byte and an init request; the port interrupts when the guest has enabled it in
// the control register.
//
// Deliberate deviation: when the guest asks for interrupts on a line that another device holds,
// the port logs an error and stays in polling mode instead of stopping the run.

#include <cstdio>

#include "frame/types.h"
#include "platform/devmodel.h"

#define QX_PARPORT_MAXDEV 2

struct qx_parport_t {
  u8 data;
  u32 error;
  u32 slct;
  u32 pe;
  u32 ack;
  u32 busy;
  u32 strobe;
  u32 autofeed;
  u32 init;
  u32 slct_in;
  u32 irq;
  u32 input;
  u8 irq_line;
  FILE *output_file;
  u32 initmode;
};

class qx_parallel_c : public qx_devmodel_c {
 public:
  qx_parallel_c();
  ~qx_parallel_c() override;

  void init() override;
  void reset(unsigned type) override;
  void register_state() override;

  static u32 read_handler(void *this_ptr, u32 address, unsigned io_len);
  static void write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len);

  void virtual_printer(u8 port);

  qx_parport_t s[QX_PARPORT_MAXDEV];

 private:
  u32 read(u32 address, unsigned io_len);
  void write(u32 address, u32 value, unsigned io_len);
  void write_control(u8 port, u8 value);
};

extern qx_parallel_c *theParallelDevice;
