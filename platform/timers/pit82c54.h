// Model of the 8254 programmable interval timer chip: three 16-bit down
// counters with the data-sheet register interface (control word, counter
// latch, read-back, status byte, LSB/MSB access sequences, BCD counting).
//
// The chip is passive: its owner advances it by a number of input clocks and
// forwards the guest's register accesses. Each counter keeps the number of
// clocks until its next change other than a plain count step
// (`next_change_time`), so the owner can advance many clocks at once: plain
// counting is done arithmetically and only loads, reloads and OUT edges are
// stepped one clock at a time.
//
// Deliberate choices: the mode field values 6 and 7 count as modes 2 and 3
// (the data sheet treats bit 3 as "don't care" there); the status byte still
// reports the programmed value.
#pragma once

#include "frame/logio.h"
#include "frame/types.h"

class qx_param_c;

class pit_82C54 : public logfunctions {
 public:
  typedef void (*out_handler_t)(unsigned out_level);

  // Which byte the next data access reaches.
  enum rw_status { LSB = 0, MSB = 1, LSB_mult = 2, MSB_mult = 3 };

  struct counter_type {
    u32 GATE;      // level of the GATE input
    u32 OUTpin;    // level of the OUT output
    u32 count;     // counting element as the guest reads it (BCD digits in BCD mode)
    u16 outlatch;  // output latch
    u16 inlatch;   // count register
    u8 status_latch;
    u8 rw_mode;  // 1 LSB only, 2 MSB only, 3 LSB then MSB
    u8 mode;     // M field as programmed, 0..7
    u32 bcd_mode;
    u32 null_count;
    u32 count_LSB_latched;
    u32 count_MSB_latched;
    u32 status_latched;
    u32 count_binary;  // binary value of the counting element
    u32 triggerGATE;   // rising GATE edge seen since the last clock
    u8 write_state;
    u8 read_state;
    u32 count_written;
    u32 first_pass;
    u32 state_bit_1;
    u32 state_bit_2;
    u32 next_change_time;  // clocks until the next change; 0 = none foreseen
    out_handler_t OUT_handler;
  };

  pit_82C54();

  void init();
  void reset(unsigned type);
  void register_state(qx_param_c *parent);

  void write(u8 address, u8 data);
  u8 read(u8 address);

  void set_GATE(u8 cnum, unsigned data);
  u32 read_OUT(u8 cnum);
  u32 read_GATE(u8 cnum);

  void clock_all(u32 cycles);
  void clock_multiple(u8 cnum, u32 cycles);
  void clock(u8 cnum);

  u32 get_next_event_time();
  u32 get_clock_event_time(u8 cnum);
  u16 get_inlatch(int cnum) { return counter[cnum].inlatch; }
  void set_OUT_handler(u8 cnum, out_handler_t handler) { counter[cnum].OUT_handler = handler; }

  void print_cnum(u8 cnum);

  // Direct view of a counter, for the owner's diagnostics and tests.
  const counter_type &get_counter(int cnum) const { return counter[cnum]; }

 private:
  counter_type counter[3];
  u8 last_control_word;
  u32 latch_warning_given;

  void init_counters();
  void print_counter(counter_type &thisctr);
  void latch_counter(counter_type &thisctr);
  void decrement(counter_type &thisctr);
  void decrement_multiple(counter_type &thisctr, u64 n);
  void set_count(counter_type &thisctr, u32 data);
  void set_count_to_binary(counter_type &thisctr);
  void set_binary_to_count(counter_type &thisctr);
  void set_OUT(counter_type &thisctr, u32 data);
  void load_count(counter_type &thisctr);
  void warn_half_loaded(counter_type &thisctr);
};
