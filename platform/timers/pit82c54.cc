/*
 * Runs three counters through the six 8254 modes, in bulk between events and clock by clock at
 * them. A data write fills inlatch and, in most modes, sets next_change_time to 1; the following
 * clock() then acts on it and works out the distance to the next event. clock_multiple() covers
 * that distance arithmetically and calls clock() for the event itself, and OUT edges reach the
 * owner through set_OUT(). count and count_binary hold the same value in two forms and must change
 * together. A next_change_time that is too large skips an event, so code that alters a counter's
 * course has to set it again.
 */
#include "platform/timers/pit82c54.h"

#include <cstdio>

#include "frame/paramtree.h"

namespace {

u32 bcd_decode(u32 v) {
  return (v >> 12) * 1000 + ((v >> 8) & 0xf) * 100 + ((v >> 4) & 0xf) * 10 + (v & 0xf);
}

u32 bcd_encode(u32 b) {
  return ((b / 1000) % 10) << 12 | ((b / 100) % 10) << 8 | ((b / 10) % 10) << 4 | (b % 10);
}

// The modes 6 and 7 are aliases of the modes 2 and 3: bit 2 of the M field
// is only decoded for modes 0, 1, 4 and 5.
unsigned op_mode(const pit_82C54::counter_type &c) {
  return c.mode > 5 ? c.mode - 4 : c.mode;
}

// Value the counting element starts from after a load: an initial count of 0
// stands for 65536 (binary) or 10000 (BCD).
u32 loaded_length(const pit_82C54::counter_type &c) {
  if (c.count_binary != 0) return c.count_binary;
  return c.bcd_mode ? 10000 : 65536;
}

}  // namespace

// The three latches are cleared here and not in init_counters(), so init() leaves them as they
// are.
pit_82C54::pit_82C54() {
  put("PIT81");
  for (auto &c : counter) {
    c.outlatch = 0;
    c.inlatch = 0;
    c.status_latch = 0;
  }
  last_control_word = 0;
  init_counters();
}

// The counters start with OUT high and run freely: count_written lets mode 4 count, while the
// clear first_pass keeps it from producing a strobe. OUT handlers are dropped too, so the owner
// sets them afterwards.
void pit_82C54::init_counters() {
  for (auto &c : counter) {
    c.GATE = 1;
    c.OUTpin = 1;
    c.count = 0;
    c.count_binary = 0;
    c.mode = 4;
    c.rw_mode = 1;
    c.bcd_mode = 0;
    c.read_state = LSB;
    c.write_state = LSB;
    c.count_written = 1;
    c.first_pass = 0;
    c.null_count = 0;
    c.count_LSB_latched = 0;
    c.count_MSB_latched = 0;
    c.status_latched = 0;
    c.triggerGATE = 0;
    c.state_bit_1 = 0;
    c.state_bit_2 = 0;
    c.next_change_time = 0;
    c.OUT_handler = nullptr;
  }
  latch_warning_given = 0;
}

void pit_82C54::init() {
  put("PIT81");
  for (int i = 0; i < 3; i++) ldebug("Setting read_state to LSB");
  init_counters();
}

void pit_82C54::reset(unsigned) {}

// OUT_handler is not among the registered fields; the owner supplies it through set_OUT_handler().
void pit_82C54::register_state(qx_param_c *parent) {
  for (int i = 0; i < 3; i++) {
    counter_type &c = counter[i];
    char name[4];
    snprintf(name, sizeof(name), "%d", i);
    qx_list_c *tmp = new qx_list_c(parent, name, 22);
    new qx_shadow_bool_c(tmp, "GATE", &c.GATE);
    new qx_shadow_bool_c(tmp, "OUTpin", &c.OUTpin);
    new qx_shadow_num_c(tmp, "count", &c.count);
    new qx_shadow_num_c(tmp, "outlatch", &c.outlatch);
    new qx_shadow_num_c(tmp, "inlatch", &c.inlatch);
    new qx_shadow_num_c(tmp, "status_latch", &c.status_latch);
    new qx_shadow_num_c(tmp, "rw_mode", &c.rw_mode);
    new qx_shadow_num_c(tmp, "mode", &c.mode);
    new qx_shadow_bool_c(tmp, "bcd_mode", &c.bcd_mode);
    new qx_shadow_bool_c(tmp, "null_count", &c.null_count);
    new qx_shadow_bool_c(tmp, "count_LSB_latched", &c.count_LSB_latched);
    new qx_shadow_bool_c(tmp, "count_MSB_latched", &c.count_MSB_latched);
    new qx_shadow_bool_c(tmp, "status_latched", &c.status_latched);
    new qx_shadow_num_c(tmp, "count_binary", &c.count_binary);
    new qx_shadow_bool_c(tmp, "triggerGATE", &c.triggerGATE);
    new qx_shadow_num_c(tmp, "write_state", &c.write_state);
    new qx_shadow_num_c(tmp, "read_state", &c.read_state);
    new qx_shadow_bool_c(tmp, "count_written", &c.count_written);
    new qx_shadow_bool_c(tmp, "first_pass", &c.first_pass);
    new qx_shadow_bool_c(tmp, "state_bit_1", &c.state_bit_1);
    new qx_shadow_bool_c(tmp, "state_bit_2", &c.state_bit_2);
    new qx_shadow_num_c(tmp, "next_change_time", &c.next_change_time);
  }
}

void pit_82C54::print_counter(counter_type &c) {
  info("Printing Counter");
  info("count: %d", c.count);
  info("count_binary: %x", c.count_binary);
  info("counter gate: %x", c.GATE);
  info("counter OUT: %x", c.OUTpin);
  info("next_change_time: %d", c.next_change_time);
  info("End Counter Printout");
}

void pit_82C54::print_cnum(u8 cnum) {
  if (cnum > 2) {
    error("Bad counter index to print_cnum");
    return;
  }
  print_counter(counter[cnum]);
}

// --- counting element ---------------------------------------------------

void pit_82C54::set_count(counter_type &c, u32 data) {
  c.count = data & 0xffff;
  set_binary_to_count(c);
}

// Goes from count_binary to count; set_binary_to_count() goes the other way. In BCD mode 1234
// becomes 0x1234.
void pit_82C54::set_count_to_binary(counter_type &c) {
  c.count = c.bcd_mode ? bcd_encode(c.count_binary) : c.count_binary;
}

void pit_82C54::set_binary_to_count(counter_type &c) {
  c.count_binary = c.bcd_mode ? bcd_decode(c.count) : c.count;
}

// Stepping down from 0 wraps to the top value, which is how an initial count of 0 lasts 65536
// clocks, or 10000 in BCD.
void pit_82C54::decrement(counter_type &c) {
  if (c.count == 0) {
    if (c.bcd_mode) {
      c.count = 0x9999;
      c.count_binary = 9999;
    } else {
      c.count = 0xffff;
      c.count_binary = 0xffff;
    }
    return;
  }
  c.count_binary--;
  set_count_to_binary(c);
}

// Gives the result of n single decrements. From 5 with n = 8 in binary, six steps reach the top
// value 65535 and the other two lead to 65533. n has 64 bits because mode 3 passes twice the
// number of clocks.
void pit_82C54::decrement_multiple(counter_type &c, u64 n) {
  if (n == 0) return;
  const u32 top = c.bcd_mode ? 9999 : 0xffff;
  const u64 cycle = u64(top) + 1;
  if (c.count_binary < n) {
    // Wrap once to the top value, then skip whole turns of the counter.
    n -= u64(c.count_binary) + 1;
    c.count_binary = top;
    n %= cycle;
  }
  c.count_binary -= u32(n);
  set_count_to_binary(c);
}

// The handler sees edges only, and OUTpin already holds the new level when it is called.
void pit_82C54::set_OUT(counter_type &c, u32 data) {
  if (c.OUTpin == data) return;
  c.OUTpin = data;
  if (c.OUT_handler) c.OUT_handler(data);
}

void pit_82C54::load_count(counter_type &c) {
  set_count(c, c.inlatch);
  c.null_count = 0;
}

// In state MSB_mult only the low byte of a new count has arrived, and inlatch has a zero high
// byte. The load goes ahead after the message.
void pit_82C54::warn_half_loaded(counter_type &c) {
  if (c.write_state == MSB_mult) error("Undefined behavior when loading a half loaded count.");
}

// --- register interface --------------------------------------------------

void pit_82C54::latch_counter(counter_type &c) {
  if (c.count_LSB_latched || c.count_MSB_latched) return;  // first latch wins until read
  c.outlatch = c.count & 0xffff;
  switch (c.read_state) {
    case LSB: c.count_LSB_latched = 1; break;
    case MSB: c.count_MSB_latched = 1; break;
    case LSB_mult:
      c.count_LSB_latched = 1;
      c.count_MSB_latched = 1;
      break;
    // The low byte has already been read live. Going back to LSB_mult makes the next two reads
    // deliver both bytes of the newly latched value, low byte first.
    case MSB_mult:
      if (!(latch_warning_given & 1)) {
        error("Unknown behavior when latching during 2-part read.");
        error("  This message will not be repeated.");
        latch_warning_given |= 1;
      }
      ldebug("Setting read_state to LSB_mult");
      c.read_state = LSB_mult;
      c.count_LSB_latched = 1;
      c.count_MSB_latched = 1;
      break;
    default: error("Unknown read mode found during latch command."); break;
  }
}

// A latched status comes first, then latched count bytes, then the live count. In LSB_mult a
// latched 0x1234 is read as 0x34, which moves read_state to MSB_mult, then as 0x12, which moves it
// back. Live reads alternate in the same way, but the count may move between the two bytes.
u8 pit_82C54::read(u8 address) {
  if (address > 3) {
    error("Counter address incorrect in data read.");
    return 0;
  }
  if (address == 3) {
    ldebug("PIT Read: Control Word Register.");
    error("Read from control word register not defined.");
    return 0;
  }
  ldebug("PIT Read: Counter %d.", address);
  counter_type &c = counter[address];
  if (c.status_latched) {
    if (c.count_MSB_latched && c.read_state == MSB_mult) {
      error("Undefined output when status latched and count half read.");
      return 0;
    }
    c.status_latched = 0;
    return c.status_latch;
  }
  if (c.count_LSB_latched) {
    if (c.read_state == LSB_mult) {
      ldebug("Setting read_state to MSB_mult");
      c.read_state = MSB_mult;
    }
    c.count_LSB_latched = 0;
    return c.outlatch & 0xff;
  }
  if (c.count_MSB_latched) {
    if (c.read_state == MSB_mult) {
      ldebug("Setting read_state to LSB_mult");
      c.read_state = LSB_mult;
    }
    c.count_MSB_latched = 0;
    return (c.outlatch >> 8) & 0xff;
  }
  if (c.read_state == MSB || c.read_state == MSB_mult) {
    if (c.read_state == MSB_mult) {
      ldebug("Setting read_state to LSB_mult");
      c.read_state = LSB_mult;
    }
    return (c.count >> 8) & 0xff;
  }
  if (c.read_state == LSB_mult) {
    ldebug("Setting read_state to MSB_mult");
    c.read_state = MSB_mult;
  }
  return c.count & 0xff;
}

void pit_82C54::write(u8 address, u8 data) {
  if (address > 3) {
    error("Counter address incorrect in data write.");
    return;
  }
  if (address == 3) {
    last_control_word = data;
    ldebug("Control Word Write.");
    // For example, 0x36 selects counter 0, low then high byte, mode 3, binary counting.
    const u8 SC = (data >> 6) & 3, RW = (data >> 4) & 3, M = (data >> 1) & 7, BCD = data & 1;
    if (SC == 3) {
      ldebug("READ_BACK command.");
      for (int i = 0; i < 3; i++) {
        // Bits 1 to 3 pick the counters, and a clear bit 5 or 4 asks for the count or the status.
        // 0xC2 latches both for counter 0; a status not yet read is kept.
        if (!(data & (2 << i))) continue;
        counter_type &c = counter[i];
        if (!(data & 0x20)) latch_counter(c);
        if (!(data & 0x10) && !c.status_latched) {
          c.status_latched = 1;
          c.status_latch = ((c.OUTpin & 1) << 7) | ((c.null_count & 1) << 6) |
                           ((c.rw_mode & 3) << 4) | ((c.mode & 7) << 1) | (c.bcd_mode & 1);
        }
      }
      return;
    }
    counter_type &c = counter[SC];
    if (RW == 0) {
      ldebug("Counter Latch command.  SC=%d", SC);
      latch_counter(c);
      return;
    }
    ldebug("Counter Program command.  SC=%d, RW=%d, M=%d, BCD=%d", SC, RW, M, BCD);
    c.inlatch = 0;
    c.null_count = 1;
    c.count_LSB_latched = 0;
    c.count_MSB_latched = 0;
    c.status_latched = 0;
    // While count_written is clear, clock() and clock_multiple() leave the counter standing, so
    // nothing counts between the control word and a complete count.
    c.count_written = 0;
    c.first_pass = 1;
    c.rw_mode = RW;
    c.bcd_mode = BCD;
    c.mode = M;
    switch (RW) {
      case 1:
        ldebug("Setting read_state to LSB");
        c.read_state = c.write_state = LSB;
        break;
      case 2:
        ldebug("Setting read_state to MSB");
        c.read_state = c.write_state = MSB;
        break;
      case 3:
        ldebug("Setting read_state to LSB_mult");
        c.read_state = c.write_state = LSB_mult;
        break;
    }
    set_OUT(c, M == 0 ? 0 : 1);
    c.next_change_time = 0;
    return;
  }

  counter_type &c = counter[address];
  ldebug("Write Initial Count: counter=%d, count=%d", address, data);
  switch (c.write_state) {
    case LSB:
      c.inlatch = data;
      c.count_written = 1;
      c.null_count = 1;
      set_count(c, c.inlatch);
      break;
    case MSB:
      c.inlatch = u16(data) << 8;
      c.count_written = 1;
      c.null_count = 1;
      set_count(c, c.inlatch);
      break;
    // The low byte alone does not touch the counting element or count_written. Writing 0x34 and
    // then 0x12 gives inlatch 0x1234, which takes effect with the second byte.
    case LSB_mult:
      c.inlatch = data;
      c.write_state = MSB_mult;
      break;
    case MSB_mult:
      c.inlatch |= u16(data) << 8;
      c.write_state = LSB_mult;
      c.count_written = 1;
      c.null_count = 1;
      set_count(c, c.inlatch);
      break;
    default:
      error("write counter in invalid write state.");
      if (c.count_written && c.write_state != MSB_mult) {
        c.null_count = 1;
        set_count(c, c.inlatch);
      }
      break;
  }
  switch (op_mode(c)) {
    case 0:
      // The first byte of a two-byte count drops OUT. If the old count is already loaded, the next
      // clock() sees the half write and stops the countdown; the second byte then starts a new
      // load.
      if (c.write_state == MSB_mult) set_OUT(c, 0);
      c.next_change_time = 1;
      break;
    case 1:
    case 5:
      // These modes load on a GATE edge, so a new count by itself leaves the running time to the
      // next change alone.
      if (c.triggerGATE) c.next_change_time = 1;
      break;
    // The stored distance was worked out before this write; 1 makes the next clock run clock(),
    // which sets it anew.
    default: c.next_change_time = 1; break;
  }
}

void pit_82C54::set_GATE(u8 cnum, unsigned data) {
  if (cnum > 2) {
    error("Counter number incorrect in 82C54 set_GATE");
    return;
  }
  counter_type &c = counter[cnum];
  const u32 level = data ? 1 : 0;
  if (level == c.GATE) return;
  info("Changing GATE %d to: %d", cnum, level);
  c.GATE = level;
  const bool rising = level != 0;
  if (rising) c.triggerGATE = 1;
  switch (op_mode(c)) {
    case 0:
      if (!rising || !c.count_written) {
        // Mode 0 loads a written count even with GATE low, so a pending load still needs the next
        // clock. A count already loaded stands still and has no event.
        c.next_change_time = c.null_count ? 1 : 0;
      } else if (c.null_count) {
        c.next_change_time = 1;
      } else if (c.OUTpin || c.write_state == MSB_mult) {
        c.next_change_time = 0;
      } else {
        // OUT rises when the count reaches 0, so the clocks left equal the count. A count of 0
        // first has to wrap, which is one clock away.
        c.next_change_time = c.count_binary ? (c.count_binary & 0xffff) : 1;
      }
      break;
    case 1:
    case 5:
      if (rising && c.count_written) c.next_change_time = 1;
      break;
    case 2:
      if (!rising) {
        set_OUT(c, 1);
        c.next_change_time = 0;
      } else {
        c.next_change_time = c.count_written ? 1 : 0;
      }
      break;
    case 3:
      if (!rising) {
        set_OUT(c, 1);
        // Makes the reload after the next rising edge start with OUT high; without it clock()
        // would take the reload for the end of a half period and drive OUT low.
        c.first_pass = 1;
        c.next_change_time = 0;
      } else {
        c.next_change_time = c.count_written ? 1 : 0;
      }
      break;
    case 4:
      // Ending a strobe and loading a new count both happen whatever the GATE level, so either one
      // needs the next clock.
      if (!c.OUTpin || c.null_count) {
        c.next_change_time = 1;
      } else if (!rising || !c.count_written || !c.first_pass) {
        c.next_change_time = 0;
      } else {
        c.next_change_time = c.count_binary ? (c.count_binary & 0xffff) : 1;
      }
      break;
  }
}

u32 pit_82C54::read_OUT(u8 cnum) {
  if (cnum > 2) {
    error("Counter number incorrect in 82C54 read_OUT");
    return 0;
  }
  return counter[cnum].OUTpin;
}

u32 pit_82C54::read_GATE(u8 cnum) {
  if (cnum > 2) {
    error("Counter number incorrect in 82C54 read_GATE");
    return 0;
  }
  return counter[cnum].GATE;
}

// --- clocking -------------------------------------------------------------

void pit_82C54::clock_all(u32 cycles) {
  ldebug("clock_all:  cycles=%d", cycles);
  clock_multiple(0, cycles);
  clock_multiple(1, cycles);
  clock_multiple(2, cycles);
}

// Jumps from event to event. In mode 2 with a count of 100 waiting to be loaded, 150 cycles go as
// follows: one loads 100, 99 count down to 1 and pull OUT low, one reloads and raises OUT, and the
// last 49 leave the count at 51 with 50 clocks to the next change.
void pit_82C54::clock_multiple(u8 cnum, u32 cycles) {
  if (cnum > 2) {
    error("Counter number too high in clock");
    return;
  }
  counter_type &c = counter[cnum];
  const unsigned m = op_mode(c);
  while (cycles > 0) {
    if (c.next_change_time == 0) {
      if (!c.count_written) return;
      switch (m) {
        case 0:
          if (c.GATE && c.write_state != MSB_mult) decrement_multiple(c, cycles);
          break;
        case 1:
        case 5: decrement_multiple(c, cycles); break;
        case 2:
          if (!c.first_pass && c.GATE) decrement_multiple(c, cycles);
          break;
        case 3:
          if (!c.first_pass && c.GATE) decrement_multiple(c, 2 * u64(cycles));
          break;
        case 4:
          if (c.GATE) decrement_multiple(c, cycles);
          break;
      }
      return;
    }
    if (c.next_change_time > cycles) {
      decrement_multiple(c, m == 3 ? 2 * u64(cycles) : cycles);
      c.next_change_time -= cycles;
      return;
    }
    const u32 steps = c.next_change_time - 1;
    decrement_multiple(c, m == 3 ? 2 * u64(steps) : steps);
    // Must come before clock(), which overwrites next_change_time.
    cycles -= c.next_change_time;
    clock(cnum);
  }
}

void pit_82C54::clock(u8 cnum) {
  if (cnum > 2) {
    error("Counter number too high in clock");
    return;
  }
  counter_type &c = counter[cnum];
  if (!c.count_written) {
    c.next_change_time = 0;
    c.triggerGATE = 0;
    return;
  }
  switch (op_mode(c)) {
    case 0:  // interrupt on terminal count
      // The loading clock does not count. With 3 written and GATE high, the first clock loads and
      // the next three count to 0, so OUT rises on the fourth. After that the count wraps and runs
      // on without events.
      if (c.null_count) {
        load_count(c);
        c.next_change_time = c.GATE ? (c.count_binary ? c.count_binary : 1) : 0;
      } else if (c.GATE && c.write_state != MSB_mult) {
        decrement(c);
        if (!c.OUTpin) {
          c.next_change_time = c.count_binary & 0xffff;
          if (c.count == 0) set_OUT(c, 1);
        } else {
          c.next_change_time = 0;
        }
      } else {
        c.next_change_time = 0;
      }
      break;

    case 1:  // hardware retriggerable one-shot
      // A trigger during the pulse loads the count again while OUT stays low, so the pulse is
      // extended. With a count of 5, OUT is low for five clocks.
      if (c.triggerGATE) {
        load_count(c);
        c.next_change_time = c.count_binary ? c.count_binary : 1;
        set_OUT(c, 0);
        warn_half_loaded(c);
      } else {
        decrement(c);
        if (!c.OUTpin) {
          c.next_change_time = c.count_binary & 0xffff;
          if (c.next_change_time == 0) c.next_change_time = 1;
          if (c.count == 0) set_OUT(c, 1);
        } else {
          c.next_change_time = 0;
        }
      }
      break;

    case 2:  // rate generator
      if (c.triggerGATE || c.first_pass) {
        load_count(c);
        // The event is the step to 1, not to 0, hence one clock less than the full length: 99 for
        // a count of 100, 65535 for a binary count of 0.
        c.next_change_time = (loaded_length(c) - 1) & 0xffff;
        if (c.inlatch == 1) error("ERROR: count of 1 is invalid in pit mode 2.");
        set_OUT(c, 1);
        warn_half_loaded(c);
        c.first_pass = 0;
      } else if (c.GATE) {
        decrement(c);
        c.next_change_time = (c.count_binary - 1) & 0xffff;
        if (c.count == 1) {
          c.next_change_time = 1;
          set_OUT(c, 0);
          // OUT stays low for one clock; first_pass makes the following one reload the count and
          // raise OUT again.
          c.first_pass = 1;
        }
      } else {
        c.next_change_time = 0;
      }
      break;

    case 3:  // square wave
      if (c.triggerGATE || c.first_pass || c.state_bit_2) {
        // With GATE low the reload is put off. first_pass and state_bit_2 stay set, and the next
        // rising edge brings the counter back here.
        if (!c.GATE) {
          c.next_change_time = 0;
          break;
        }
        // Counting goes down by two per clock, so the low bit is taken off the count and kept in
        // state_bit_1.
        c.count = c.inlatch & 0xfffe;
        set_binary_to_count(c);
        c.state_bit_1 = c.inlatch & 1;
        u32 v = c.count_binary;
        if (v == 0 && c.inlatch == 0) v = c.bcd_mode ? 10000 : 65536;
        if (!c.OUTpin || !c.state_bit_1) {
          c.next_change_time = (v == 2 || v == 3) ? 1 : (((v >> 1) - 1) & 0xffff);
        } else {
          c.next_change_time = v < 2 ? 1 : ((v >> 1) & 0xffff);
        }
        c.null_count = 0;
        if (c.inlatch == 1) error("Count of 1 is invalid in pit mode 3.");
        if (!c.OUTpin) {
          set_OUT(c, 1);
        } else if (!c.first_pass) {
          set_OUT(c, 0);
        }
        warn_half_loaded(c);
        c.state_bit_2 = 0;
        c.first_pass = 0;
      } else if (c.GATE) {
        decrement(c);
        decrement(c);
        const u32 h = c.count_binary >> 1;
        c.next_change_time = (c.OUTpin && c.state_bit_1) ? (h & 0xffff) : ((h - 1) & 0xffff);
        // The half period ends one clock after this point, when state_bit_2 causes the reload that
        // flips OUT. With a count of 6, one clock loads 6, two more reach 4 and 2, and the next
        // reloads: three clocks for each level.
        if (c.count == 0 || (c.count == 2 && (!c.OUTpin || !c.state_bit_1))) {
          c.state_bit_2 = 1;
          c.next_change_time = 1;
        }
      } else {
        c.next_change_time = 0;
      }
      break;

    case 4:  // software triggered strobe
    case 5:  // hardware triggered strobe
    {
      const bool hw = op_mode(c) == 5;
      // A strobe is one clock wide, so a low OUT is raised before anything else and whatever GATE
      // says.
      if (!c.OUTpin) set_OUT(c, 1);
      // Mode 4 loads after a count write, mode 5 after a GATE edge. In mode 4 with 3 written and
      // GATE high, one clock loads, three count to 0 and pull OUT low, and the fifth raises it.
      // first_pass allows one strobe per load, so later wraps are silent.
      if (hw ? c.triggerGATE : c.null_count) {
        load_count(c);
        if (hw) {
          c.next_change_time = c.count_binary ? c.count_binary : 1;
        } else {
          c.next_change_time = c.GATE ? (c.count_binary ? c.count_binary : 1) : 0;
        }
        warn_half_loaded(c);
        c.first_pass = 1;
      } else if (hw || c.GATE) {
        decrement(c);
        if (c.first_pass) {
          c.next_change_time = c.count_binary & 0xffff;
          if (c.count == 0) {
            set_OUT(c, 0);
            c.next_change_time = 1;
            c.first_pass = 0;
          }
        } else {
          c.next_change_time = 0;
        }
      } else {
        c.next_change_time = 0;
      }
      break;
    }
  }
  // The edge is used up by this clock; left set, it would make modes 1, 2, 3 and 5 load again at
  // the next one.
  c.triggerGATE = 0;
}

u32 pit_82C54::get_clock_event_time(u8 cnum) {
  if (cnum > 2) {
    error("Counter number incorrect in 82C54 read_GATE");
    return 0;
  }
  return counter[cnum].next_change_time;
}

u32 pit_82C54::get_next_event_time() {
  u32 out = counter[0].next_change_time;
  if (counter[1].next_change_time && counter[1].next_change_time < out)
    out = counter[1].next_change_time;
  if (counter[2].next_change_time && counter[2].next_change_time < out)
    out = counter[2].next_change_time;
  return out;
}
