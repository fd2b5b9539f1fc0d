// The UART proper: register decode, interrupt sources, FIFOs and the three timers of each port.
#include "ports/serial.h"

#include <cstring>

#include "platform/devices.h"
#include "platform/pc_system.h"

namespace {

// Receive trigger levels of FCR bits 6-7.
const u8 kTriggerLevel[4] = {1, 4, 8, 14};

// The port has one interrupt line for five sources, so its level is the OR of their asserted
// flags. The *_ipending flags record events of disabled sources and do not count.
bool any_asserted(const qx_com_port_t &p) {
  return p.ls_interrupt || p.ms_interrupt || p.rx_interrupt || p.tx_interrupt || p.fifo_interrupt;
}

// The port of an I/O address: its low three bits cleared.
u8 port_of(u32 address) {
  // The mask also drops the bits above bit 9: 0x2fd gives 0x2f8 and so port 1. An address that
  // matches no case falls to port 0, as 0x3f8 does.
  switch (address & 0x3f8) {
    case 0x2f8: return 1;
    case 0x3e8: return 2;
    case 0x2e8: return 3;
    default: return 0;
  }
}

// Removes and returns the oldest byte of a FIFO holding `count` bytes.
u8 fifo_shift(u8 *fifo, u8 &count) {
  // `count` must be at least 1: it is a u8, and a shift of an empty FIFO would turn 0 into 255.
  u8 oldest = fifo[0];
  memmove(fifo, fifo + 1, QX_SERIAL_FIFO_SIZE - 1);
  count--;
  return oldest;
}

// The receive timeout is 16 character times. At 9600 baud with wordlen_sel 3 (8 bits) one
// character takes 833 microseconds and the timeout is 13333.
u32 timeout_usec(const qx_com_port_t &p) {
  return (u32)((1000000.0 / p.baudrate) * (p.line_cntl.wordlen_sel + 5) * 16.0);
}

}  // namespace

u32 qx_serial_char_usec(const qx_com_port_t &p) {
  return (u32)((1000000.0 / p.baudrate) * (p.line_cntl.wordlen_sel + 5));
}

// Callers clear their own flag first. The line then drops only if no other source holds it;
// without the test, acknowledging the transmitter would hide a waiting receive interrupt.
void qx_serial_c::lower_if_idle(u8 port) {
  if (!any_asserted(s[port])) DEV_pic_lower_irq(s[port].irq);
}

void qx_serial_c::lower_interrupt(u8 port) {
  lower_if_idle(port);
}

// An enabled source gets its flag set and the line goes up. For a disabled one, receive data, line
// status and FIFO timeout are kept as pending for write_ier to promote, while a transmitter event
// is dropped, since write_ier derives it again from thr_empty. QX_SER_INT_IER comes from
// write_ier, which has set the flags already.
void qx_serial_c::raise_interrupt(u8 port, int kind) {
  qx_com_port_t &p = s[port];
  switch (kind) {
    case QX_SER_INT_IER: break;
    case QX_SER_INT_RXDATA:
      if (!p.int_enable.rxdata_enable) {
        p.rx_ipending = 1;
        return;
      }
      p.rx_interrupt = 1;
      break;
    case QX_SER_INT_TXHOLD:
      if (!p.int_enable.txhold_enable) return;
      p.tx_interrupt = 1;
      break;
    case QX_SER_INT_RXLSTAT:
      if (!p.int_enable.rxlstat_enable) {
        p.ls_ipending = 1;
        return;
      }
      p.ls_interrupt = 1;
      break;
    case QX_SER_INT_MODSTAT:
      // The caller sets ms_ipending beforehand. With the source disabled it stays set until IER
      // enables the source or MSR is read.
      if (!(p.ms_ipending && p.int_enable.modstat_enable)) return;
      p.ms_interrupt = 1;
      p.ms_ipending = 0;
      break;
    case QX_SER_INT_FIFO:
      if (!p.int_enable.rxdata_enable) {
        p.fifo_ipending = 1;
        return;
      }
      p.fifo_interrupt = 1;
      break;
    default: return;
  }
  // OUT2 gates the line to the interrupt controller. With it off the source flags are set all the
  // same, so polling IIR still shows them.
  if (p.modem_cntl.out2) DEV_pic_raise_irq(p.irq);
}

u32 qx_serial_c::read_handler(void *this_ptr, u32 address, unsigned io_len) {
  return static_cast<qx_serial_c *>(this_ptr)->read(address, io_len);
}

void qx_serial_c::write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len) {
  static_cast<qx_serial_c *>(this_ptr)->write(address, value, io_len);
}

// Reads of registers 0 (with DLAB clear), 2, 5 and 6 change state: they clear interrupt sources
// and then let lower_if_idle decide about the line. An extra read made just to look can lose an
// event.
u32 qx_serial_c::read(u32 address, unsigned io_len) {
  (void)io_len;
  const u8 port = port_of(address);
  qx_com_port_t &p = s[port];
  u8 val = 0;
  switch (address & 7) {
    case 0:  // RBR or divisor LSB
      if (p.line_cntl.dlab) {
        val = p.divisor_lsb;
        break;
      }
      if (p.fifo_cntl.enable) {
        // An empty FIFO returns whatever its first slot holds and leaves the count alone.
        val = p.rx_fifo[0];
        if (p.rx_fifo_end > 0) {
          fifo_shift(p.rx_fifo, p.rx_fifo_end);
          // While bytes remain, data ready and the receive sources stay as they are. The read that
          // empties the FIFO clears them, the timeout source included.
          if (p.rx_fifo_end > 0) break;
        }
        p.line_status.rxdata_ready = 0;
        p.rx_ipending = 0;
        p.fifo_interrupt = 0;
        p.fifo_ipending = 0;
        p.rx_interrupt = 0;
        lower_if_idle(port);
        break;
      }
      val = p.rxbuffer;
      p.line_status.rxdata_ready = 0;
      p.rx_ipending = 0;
      p.rx_interrupt = 0;
      lower_if_idle(port);
      break;
    case 1:  // IER or divisor MSB
      if (p.line_cntl.dlab) {
        val = p.divisor_msb;
        break;
      }
      val = p.int_enable.rxdata_enable | (p.int_enable.txhold_enable << 1) |
            (p.int_enable.rxlstat_enable << 2) | (p.int_enable.modstat_enable << 3);
      break;
    case 2:  // IIR
      // The order of the tests is the interrupt priority. ipending is inverted: 0 means that an
      // interrupt waits. A timeout with the FIFO on reads as 0x6 << 1 | 0xc0 = 0xcc, an idle port
      // with the FIFO off as 0x01.
      if (p.ls_interrupt) {
        p.int_ident.int_ID = 0x3;
        p.int_ident.ipending = 0;
      } else if (p.fifo_interrupt) {
        p.int_ident.int_ID = 0x6;
        p.int_ident.ipending = 0;
      } else if (p.rx_interrupt) {
        p.int_ident.int_ID = 0x2;
        p.int_ident.ipending = 0;
      } else if (p.tx_interrupt) {
        p.int_ident.int_ID = 0x1;
        p.int_ident.ipending = 0;
      } else if (p.ms_interrupt) {
        p.int_ident.int_ID = 0x0;
        p.int_ident.ipending = 0;
      } else {
        p.int_ident.int_ID = 0x0;
        p.int_ident.ipending = 1;
      }
      // Reading IIR acknowledges the transmitter source, reported or not.
      p.tx_interrupt = 0;
      lower_if_idle(port);
      val = p.int_ident.ipending | (p.int_ident.int_ID << 1) | (p.fifo_cntl.enable ? 0xc0 : 0);
      break;
    case 3:  // LCR
      val = p.line_cntl.wordlen_sel | (p.line_cntl.stopbits << 2) |
            (p.line_cntl.parity_enable << 3) | (p.line_cntl.evenparity_sel << 4) |
            (p.line_cntl.stick_parity << 5) | (p.line_cntl.break_cntl << 6) |
            (p.line_cntl.dlab << 7);
      break;
    case 4:  // MCR
      val = p.modem_cntl.dtr | (p.modem_cntl.rts << 1) | (p.modem_cntl.out1 << 2) |
            (p.modem_cntl.out2 << 3) | (p.modem_cntl.local_loopback << 4);
      break;
    case 5:  // LSR
      p.ls_interrupt = 0;
      p.ls_ipending = 0;
      val = p.line_status.rxdata_ready | (p.line_status.overrun_error << 1) |
            (p.line_status.parity_error << 2) | (p.line_status.framing_error << 3) |
            (p.line_status.break_int << 4) | (p.line_status.thr_empty << 5) |
            (p.line_status.tsr_empty << 6) | (p.line_status.fifo_error << 7);
      // Cleared after `val` is built, so an overrun shows in one read and is gone in the next.
      p.line_status.overrun_error = 0;
      p.line_status.framing_error = 0;
      p.line_status.break_int = 0;
      lower_if_idle(port);
      break;
    case 6:  // MSR
      // Dropping the pending flag as well keeps a later IER write from raising an interrupt for a
      // change the driver has already read. Further down the deltas are cleared, but the four
      // levels stay.
      p.ms_ipending = 0;
      val = p.modem_status.delta_cts | (p.modem_status.delta_dsr << 1) |
            (p.modem_status.ri_trailedge << 2) | (p.modem_status.delta_dcd << 3) |
            (p.modem_status.cts << 4) | (p.modem_status.dsr << 5) | (p.modem_status.ri << 6) |
            (p.modem_status.dcd << 7);
      p.modem_status.delta_cts = 0;
      p.modem_status.delta_dsr = 0;
      p.modem_status.ri_trailedge = 0;
      p.modem_status.delta_dcd = 0;
      p.ms_interrupt = 0;
      lower_if_idle(port);
      break;
    case 7: val = p.scratch; break;
  }
  // A driver polls the line status for every byte it sends: an ignored line costs no call.
  if (getonoff(LOGLEV_DEBUG) != ACT_IGNORE)
    ldebug("com%d register read from address: 0x%04x = 0x%02x", port + 1, address, val);
  return val;
}

// An enable bit set: a source that occurred while it was off becomes asserted. True when it did.
static bool promote(u32 &pending, u32 &asserted) {
  if (!pending) return false;
  asserted = 1;
  pending = 0;
  return true;
}

// An enable bit cleared: an asserted source goes back to pending.
void qx_serial_c::demote(u8 port, u32 &asserted, u32 &pending) {
  // The event survives being disabled, as the next promote asserts it again. The flag must be
  // cleared before lower_if_idle, which would otherwise still count it.
  if (!asserted) return;
  asserted = 0;
  pending = 1;
  lower_if_idle(port);
}

void qx_serial_c::write_ier(u8 port, u8 value) {
  qx_com_port_t &p = s[port];
  bool raise = false;
  const u32 modstat = (value >> 3) & 1, txhold = (value >> 1) & 1, rxdata = value & 1,
            rxlstat = (value >> 2) & 1;
  // Here and below, an enable bit acts only when it differs from the stored one, so writing the
  // same IER value twice raises nothing new.
  if (p.int_enable.modstat_enable != modstat) {
    p.int_enable.modstat_enable = modstat;
    if (modstat) {
      raise |= promote(p.ms_ipending, p.ms_interrupt);
    } else {
      demote(port, p.ms_interrupt, p.ms_ipending);
    }
  }
  if (p.int_enable.txhold_enable != txhold) {
    p.int_enable.txhold_enable = txhold;
    if (txhold) {
      // Enabling this source while the holding register is empty asserts it at once, so a driver
      // can start sending from its interrupt routine.
      p.tx_interrupt = p.line_status.thr_empty;
      if (p.tx_interrupt) raise = true;
    } else {
      p.tx_interrupt = 0;
      lower_if_idle(port);
    }
  }
  if (p.int_enable.rxdata_enable != rxdata) {
    p.int_enable.rxdata_enable = rxdata;
    if (rxdata) {
      raise |= promote(p.fifo_ipending, p.fifo_interrupt);
      raise |= promote(p.rx_ipending, p.rx_interrupt);
    } else {
      demote(port, p.rx_interrupt, p.rx_ipending);
      demote(port, p.fifo_interrupt, p.fifo_ipending);
    }
  }
  if (p.int_enable.rxlstat_enable != rxlstat) {
    p.int_enable.rxlstat_enable = rxlstat;
    if (rxlstat) {
      raise |= promote(p.ls_ipending, p.ls_interrupt);
    } else {
      demote(port, p.ls_interrupt, p.ls_ipending);
    }
  }
  // The flags are set by now; this raises the line once for however many sources were promoted,
  // after the demotes that may have lowered it.
  if (raise) raise_interrupt(port, QX_SER_INT_IER);
}

void qx_serial_c::write_mcr(u8 port, u8 value) {
  qx_com_port_t &p = s[port];
  // Runs before the outputs are stored, so p.modem_cntl still holds the previous DTR and RTS
  // during the call.
  if (p.host_mode == QX_SER_MODE_MOUSE) mouse_detect(port, value);
  p.modem_cntl.dtr = value & 1;
  p.modem_cntl.rts = (value >> 1) & 1;
  p.modem_cntl.out1 = (value >> 2) & 1;
  p.modem_cntl.out2 = (value >> 3) & 1;
  const u32 loopback = (value >> 4) & 1;
  if (loopback != p.modem_cntl.local_loopback) {
    p.modem_cntl.local_loopback = loopback;
    // A break that is already on when loopback starts reaches the receiver at once, as a zero byte
    // with the break and framing flags.
    if (loopback && p.line_cntl.break_cntl) {
      p.line_status.break_int = 1;
      p.line_status.framing_error = 1;
      rx_fifo_enq(port, 0);
    }
  }
  if (p.modem_cntl.local_loopback) {
    // The modem inputs follow the outputs.
    const u32 old_cts = p.modem_status.cts, old_dsr = p.modem_status.dsr,
              old_ri = p.modem_status.ri, old_dcd = p.modem_status.dcd;
    p.modem_status.cts = p.modem_cntl.rts;
    p.modem_status.dsr = p.modem_cntl.dtr;
    p.modem_status.ri = p.modem_cntl.out1;
    p.modem_status.dcd = p.modem_cntl.out2;
    // Changes are measured against the levels saved above. With CTS and DSR on and no old deltas,
    // writing 0x1b (DTR, RTS, OUT2, loopback) changes just DCD, and MSR then reads 0xb8: DCD, DSR,
    // CTS and the DCD delta.
    if (p.modem_status.cts != old_cts) {
      p.modem_status.delta_cts = 1;
      p.ms_ipending = 1;
    }
    if (p.modem_status.dsr != old_dsr) {
      p.modem_status.delta_dsr = 1;
      p.ms_ipending = 1;
    }
    if (p.modem_status.ri != old_ri) p.ms_ipending = 1;
    if (old_ri && !p.modem_status.ri) p.modem_status.ri_trailedge = 1;
    if (p.modem_status.dcd != old_dcd) {
      p.modem_status.delta_dcd = 1;
      p.ms_ipending = 1;
    }
    raise_interrupt(port, QX_SER_INT_MODSTAT);
    return;
  }
  if (p.host_mode == QX_SER_MODE_MOUSE) mouse_identify(port);
  // Outside loopback the inputs are fixed, and setting them records no delta: the upper half of
  // MSR reads 3.
  p.modem_status.cts = 1;
  p.modem_status.dsr = 1;
  p.modem_status.ri = 0;
  p.modem_status.dcd = 0;
}

void qx_serial_c::write(u32 address, u32 value, unsigned io_len) {
  (void)io_len;
  const u8 port = port_of(address);
  qx_com_port_t &p = s[port];
  const u8 v = (u8)value;
  if (getonoff(LOGLEV_DEBUG) != ACT_IGNORE)
    ldebug("com%d register write to  address: 0x%04x = 0x%02x", port + 1, address, v);
  switch (address & 7) {
    case 0:
    case 1:
      if (p.line_cntl.dlab) {
        if ((address & 7) == 0) {
          p.divisor_lsb = v;
        } else {
          p.divisor_msb = v;
        }
        // Writing either half recomputes the rate, so between the two writes it mixes a new and an
        // old byte. Divisor 12 gives 1843200 / 192 = 9600. A zero divisor keeps the former rate
        // and avoids a division by zero.
        const u16 divisor = (u16)(p.divisor_msb << 8 | p.divisor_lsb);
        if (divisor != 0) p.baudrate = (s32)(1843200.0 / (divisor * 16));
        return;
      }
      if ((address & 7) == 1) {
        write_ier(port, v);
        return;
      }
      {
        // Keeps the 5 to 8 bits of the word length: wordlen_sel 0 masks with 0x1f, 3 with 0xff.
        const u8 data = v & (0xff >> (3 - p.line_cntl.wordlen_sel));
        // Something already waits to be sent. With the FIFO on, the byte queues behind it; with
        // the FIFO off or full, the new byte is dropped.
        if (!p.line_status.thr_empty) {
          if (!p.fifo_cntl.enable) {
            error_limited("com%d: write to tx hold register when not empty", port + 1);
          } else if (p.tx_fifo_end < QX_SERIAL_FIFO_SIZE) {
            p.tx_fifo[p.tx_fifo_end++] = data;
          } else {
            error_limited("com%d: transmit FIFO overflow", port + 1);
          }
          return;
        }
        if (p.fifo_cntl.enable) {
          p.tx_fifo[p.tx_fifo_end++] = data;
        } else {
          p.thrbuffer = data;
        }
        p.line_status.thr_empty = 0;
        // The shift register is busy, so its timer is running and tx_timer will fetch this byte.
        // Starting the timer again here would delay the character being sent.
        if (!p.line_status.tsr_empty) {
          p.tx_interrupt = 0;
          lower_if_idle(port);
          return;
        }
        // An idle transmitter takes the byte straight into the shift register. The holding
        // register is therefore empty again, and its interrupt comes now, not a character time
        // later; the byte itself goes out when the timer expires.
        if (p.fifo_cntl.enable) {
          p.tsrbuffer = fifo_shift(p.tx_fifo, p.tx_fifo_end);
          p.line_status.thr_empty = p.tx_fifo_end == 0;
        } else {
          p.tsrbuffer = p.thrbuffer;
          p.line_status.thr_empty = 1;
        }
        p.line_status.tsr_empty = 0;
        raise_interrupt(port, QX_SER_INT_TXHOLD);
        DEV_activate_timer(p.tx_timer_handle, qx_serial_char_usec(p), 0);
      }
      return;
    case 2:  // FCR
      // Only the change from off to on empties both FIFOs; a later write with bit 0 still set
      // keeps queued bytes unless bit 1 or 2 clears them. A value of 0xc1 selects trigger entry 3,
      // 14 bytes.
      if ((v & 1) && !p.fifo_cntl.enable) {
        info_limited("com%d: FIFO enabled", port + 1);
        p.rx_fifo_end = 0;
        p.tx_fifo_end = 0;
      }
      p.fifo_cntl.enable = v & 1;
      if (v & 0x02) p.rx_fifo_end = 0;
      if (v & 0x04) p.tx_fifo_end = 0;
      p.fifo_cntl.rxtrigger = (v >> 6) & 3;
      return;
    case 3: {  // LCR
      p.line_cntl.wordlen_sel = v & 3;
      p.line_cntl.stopbits = (v >> 2) & 1;
      p.line_cntl.parity_enable = (v >> 3) & 1;
      p.line_cntl.evenparity_sel = (v >> 4) & 1;
      p.line_cntl.stick_parity = (v >> 5) & 1;
      p.line_cntl.break_cntl = (v >> 6) & 1;
      if (p.modem_cntl.local_loopback && p.line_cntl.break_cntl) {
        p.line_status.break_int = 1;
        p.line_status.framing_error = 1;
        rx_fifo_enq(port, 0);
      }
      // Compares with the stored DLAB, so that field must be updated afterwards. Writing 0x83 and
      // then 0x03 ends the divisor setup and starts receive polling. rx_pollstate keeps a later
      // setup from starting it again, since rx_timer rearms itself.
      if (!(v & 0x80) && p.line_cntl.dlab) {
        if (p.rx_pollstate == 0 && p.baudrate != 0) {
          p.rx_pollstate = 1;
          DEV_activate_timer(p.rx_timer_handle, qx_serial_char_usec(p), 0);
        }
        ldebug("com%d: baud rate set - %d", port + 1, p.baudrate);
      }
      p.line_cntl.dlab = (v >> 7) & 1;
      return;
    }
    case 4: write_mcr(port, v); return;
    case 5: error_limited("com%d: write to line status register ignored", port + 1); return;
    case 6: error_limited("com%d: write to MODEM status register ignored", port + 1); return;
    case 7: p.scratch = v; return;
  }
}

// Entry point for received bytes, whether they come from the backend, from loopback or from a
// looped break.
void qx_serial_c::rx_fifo_enq(u8 port, u8 data) {
  qx_com_port_t &p = s[port];
  if (!p.fifo_cntl.enable) {
    // Without the FIFO an unread byte is overwritten by the new one, and the overrun is reported
    // before the data.
    if (p.line_status.rxdata_ready) {
      error_limited("com%d: overrun error", port + 1);
      p.line_status.overrun_error = 1;
      raise_interrupt(port, QX_SER_INT_RXLSTAT);
    }
    p.rxbuffer = data;
    p.line_status.rxdata_ready = 1;
    raise_interrupt(port, QX_SER_INT_RXDATA);
    return;
  }
  // A full FIFO does the opposite of the single buffer: the queued bytes stay and the new one is
  // lost.
  if (p.rx_fifo_end == QX_SERIAL_FIFO_SIZE) {
    error_limited("com%d: receive FIFO overflow", port + 1);
    p.line_status.overrun_error = 1;
    raise_interrupt(port, QX_SER_INT_RXLSTAT);
    return;
  }
  p.rx_fifo[p.rx_fifo_end++] = data;
  const bool met =
      p.fifo_cntl.rxtrigger == 0 || p.rx_fifo_end == kTriggerLevel[p.fifo_cntl.rxtrigger];
  // Trigger 0 notifies on each byte; the others when the count lands on the level, such as the 8th
  // byte for entry 2. The interrupt makes the timeout needless, so its timer is stopped.
  if (met) {
    DEV_deactivate_timer(p.fifo_timer_handle);
    p.line_status.rxdata_ready = 1;
    raise_interrupt(port, QX_SER_INT_RXDATA);
    return;
  }
  // Each byte that does not meet the trigger restarts the timeout. It expires once the line falls
  // quiet, so the tail of a message shorter than the trigger level is still announced.
  DEV_activate_timer(p.fifo_timer_handle, timeout_usec(p), 0);
}

// The port whose timer of this kind is running: COM1, COM2, COM3 in turn, else COM4.
int qx_serial_c::timer_port(u32 qx_com_port_t::*handle) const {
  // The timer callbacks receive just the object, so the port is found by comparing handles with
  // the timer now firing. The result has meaning only inside such a callback.
  for (int i = 0; i < 3; i++) {
    if (qx_pc_system.triggered_timer == s[i].*handle) return i;
  }
  return 3;
}

void qx_serial_c::tx_timer_handler(void *this_ptr) {
  static_cast<qx_serial_c *>(this_ptr)->tx_timer();
}

void qx_serial_c::rx_timer_handler(void *this_ptr) {
  static_cast<qx_serial_c *>(this_ptr)->rx_timer();
}

void qx_serial_c::fifo_timer_handler(void *this_ptr) {
  static_cast<qx_serial_c *>(this_ptr)->fifo_timer();
}

// Runs at the end of a character: delivers the shift register, then refills it. Take A, B and C
// written to an idle port with the FIFO on: the first expiry sends A and loads B, the second sends
// B, loads C and raises the interrupt, the third sends C and goes idle.
void qx_serial_c::tx_timer() {
  const u8 port = (u8)timer_port(&qx_com_port_t::tx_timer_handle);
  qx_com_port_t &p = s[port];
  if (p.modem_cntl.local_loopback) {
    rx_fifo_enq(port, p.tsrbuffer);
  } else {
    backend_send(port, p.tsrbuffer);
  }
  p.line_status.tsr_empty = 1;
  if (p.fifo_cntl.enable && p.tx_fifo_end != 0) {
    p.line_status.tsr_empty = 0;
    p.tsrbuffer = fifo_shift(p.tx_fifo, p.tx_fifo_end);
    // More bytes are queued, so the holding register is not empty yet and no interrupt is due.
    if (p.tx_fifo_end != 0) {
      DEV_activate_timer(p.tx_timer_handle, qx_serial_char_usec(p), 0);
      return;
    }
  } else if (p.line_status.thr_empty) {
    return;  // the transmitter goes idle
  } else {
    p.line_status.tsr_empty = 0;
    p.tsrbuffer = p.thrbuffer;
  }
  p.line_status.thr_empty = 1;
  raise_interrupt(port, QX_SER_INT_TXHOLD);
  DEV_activate_timer(p.tx_timer_handle, qx_serial_char_usec(p), 0);
}

void qx_serial_c::fifo_timer() {
  const u8 port = (u8)timer_port(&qx_com_port_t::fifo_timer_handle);
  // rx_fifo_enq leaves data ready alone while the trigger is not met, so the timeout sets it for
  // the bytes held so far.
  s[port].line_status.rxdata_ready = 1;
  raise_interrupt(port, QX_SER_INT_FIFO);
}

void qx_serial_c::rx_timer() {
  const u8 port = (u8)timer_port(&qx_com_port_t::rx_timer_handle);
  qx_com_port_t &p = s[port];
  const int cps = p.baudrate / (p.line_cntl.wordlen_sel + 5);
  // A rate below one character a second has no usable period: poll once a second then.
  const double rate = cps > 0 ? cps : 1;
  // Without the FIFO an unread byte would be overrun, so nothing is fetched from the backend. The
  // retry comes after a quarter of a character, 208 microseconds at 1200 characters a second.
  if (p.line_status.rxdata_ready && !p.fifo_cntl.enable) {
    DEV_activate_timer(p.rx_timer_handle, (u32)(1000000.0 / (rate * 4)), 0);
    return;
  }
  u8 data = 0;
  // In loopback the byte is still taken from the backend, then discarded, so host input does not
  // pile up for later.
  if (backend_receive(port, &data)) {
    if (!p.modem_cntl.local_loopback) rx_fifo_enq(port, data);
    DEV_activate_timer(p.rx_timer_handle, (u32)(1000000.0 / rate), 0);
    return;
  }
  // Nothing arrived: with the FIFO on, polling continues at the character rate; with it off, it
  // slows to ten times a second.
  DEV_activate_timer(p.rx_timer_handle,
                     p.fifo_cntl.enable ? (u32)(1000000.0 / rate) : (u32)(1000000.0 / 10), 0);
}
