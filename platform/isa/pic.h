// The two cascaded 8259A programmable interrupt controllers of a PC/AT: the
// master at ports 20h/21h serves ISA lines 0-7, the slave at A0h/A1h serves
// lines 8-15 and is cascaded into master line 2.
//
// Devices raise and lower their lines through the qx_pic_stub_c interface; the
// master drives the processor's INTR line through the system object and the
// processor acknowledges with IAC(), which returns the vector. Every line but
// 2 is also passed to the I/O APIC input of the same number.
//
// Deliberate limits: single (non-cascaded) mode, level-sensitive ICW1 and
// non-8086 mode are reported as unsupported; the per-line edge/level choice
// comes from the chipset's ELCR (set_mode) instead.
#pragma once

#include "frame/types.h"
#include "platform/devmodel.h"

struct qx_pic_t {
  u8 interrupt_offset;  // vector base: bits 7-3 of ICW2
  u32 auto_eoi;
  u8 imr;
  u8 isr;
  u8 irr;
  u8 read_reg_select;  // command port read: 0 IRR, 1 ISR
  u8 irq;              // line last signalled to the next stage
  u8 lowest_priority;  // the highest priority is the next line, modulo 8
  u32 INT;             // output asserted and not yet acknowledged
  u8 IRQ_in;           // input line levels
  u32 in_init;
  u32 requires_4;
  u8 byte_expected;
  u32 special_mask;
  u32 polled;
  u32 rotate_on_autoeoi;
  u8 edge_level;  // bit set = line is level-triggered
};

class qx_pic_c : public qx_pic_stub_c {
 public:
  qx_pic_c();
  ~qx_pic_c() override;

  void init() override;
  void reset(unsigned type) override;
  void register_state() override;

  void raise_irq(unsigned irq_no) override;
  void lower_irq(unsigned irq_no) override;
  void set_mode(unsigned ma_sl, u8 mode) override;
  u8 IAC() override;

  static u32 read_handler(void *this_ptr, u32 address, unsigned io_len);
  static void write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len);

  // Controller state, public for diagnostics and tests.
  struct {
    qx_pic_t master_pic;
    qx_pic_t slave_pic;
  } s;

 private:
  u32 read(u32 address, unsigned io_len);
  void write(u32 address, u32 value, unsigned io_len);
  void service_master_pic();
  void service_slave_pic();
  void clear_highest_interrupt(qx_pic_t *pic);
  void write_command(qx_pic_t *pic, bool master, u8 value);
  void write_data(qx_pic_t *pic, bool master, u8 value);
};

extern qx_pic_c *thePic;
