// The MPU-401 in UART mode, the emulator port and the card's one MIDI output path.
#include <cstring>

#include "frame/siminterface.h"
#include "platform/devices.h"
#include "ports/sb16.h"

namespace {

// Data bytes after a status byte, by bits 6-4 of the status.
const int kEventLength[8] = {2, 2, 2, 2, 1, 1, 2, 255};
// Argument bytes of emulator commands 0-11.
const int kEmulCmdLength[12] = {0, 0, 4, 2, 6, 1, 0, 0, 1, 1, 0, 1};

}  // namespace

// Static so that it can serve as a timer callback, with the card passed as the untyped pointer.
// The count is the clock from which writemidicommand takes its delta times.
void qx_sb16_c::mpu_timer(void *this_ptr) {
  static_cast<qx_sb16_c *>(this_ptr)->mpu.current_timer++;
}

// A command with an argument passes through here twice. The first call only records it and
// returns; mpu_datawrite calls again with the same code once the argument is in, and that call
// executes it. So 0xe0 waits for one data byte, while 0x3f runs at once.
void qx_sb16_c::mpu_command(u32 value) {
  int arg_bytes = (value >> 4) == 0x0e ? 1 : 0;
  if (mpu.cmd.hascommand()) {
    // The same code with its data complete is the second call and falls through to execution.
    // Anything else abandons the pending command and starts afresh.
    if (mpu.cmd.currentcommand() != value || !mpu.cmd.commanddata_complete()) {
      mpu.cmd.commanddone();
      mpu.cmd.newcommand((u8)value, arg_bytes);
    }
  } else {
    mpu.cmd.newcommand((u8)value, arg_bytes);
  }
  if (!mpu.cmd.commanddata_complete()) return;

  switch (value) {
    case 0x3f:
      writelog(midilog(5), "MPU cmd: UART mode on");
      mpu.uartmode = true;
      mpu.irqpending = true;
      mpu.singlecommand = false;
      if (irq != -1) {
        // Bit 2 of the interrupt status marks the MPU as the source. It stays set until
        // mpu_dataread acknowledges it.
        mixer_reg[0x82] |= 4;
        DEV_pic_raise_irq((unsigned)irq);
      }
      break;
    case 0xd0:
    case 0xdf:
      // Lets the next MIDI message through mpu_datawrite without UART mode; processmidicommand
      // clears the flag after that one message.
      mpu.singlecommand = true;
      writelog(midilog(4), "MPU: prefix %02x received", value);
      break;
    case 0xff:
      writelog(midilog(4), "MPU cmd: Master reset of device");
      mpu.singlecommand = false;
      // A reset normally leaves UART mode, but not while emulator command 8 has forced it on.
      mpu.uartmode = mpu.forceuartmode != 0;
      for (int i = 0; i < 16; i++) mpu.banklsb[i] = mpu.bankmsb[i] = mpu.program[i] = 0;
      mpu.cmd.reset();
      // The output buffer is emptied before the acknowledge below is queued, so 0xfe is the first
      // byte the guest reads after a reset.
      mpu.dataout.reset();
      mpu.datain.reset();
      mpu.midicmd.reset();
      break;
    default: writelog(midilog(3), "MPU cmd: unknown command %02x ignored", value);
  }
  // Unknown commands are acknowledged too, so a guest that waits for the reply does not hang.
  if (!mpu.dataout.put(0xfe)) writelog(midilog(3), "MPU_ACK error - output buffer full");
  mpu.cmd.clearcommand();
}

// A pending command has first claim on the byte, as its argument. Only then does UART mode or a
// prefix send it on as MIDI, and with neither in force it is tried as a command.
void qx_sb16_c::mpu_datawrite(u32 value) {
  writelog(midilog(4), "write to MPU data port, value %02x", value);
  if (mpu.cmd.hascommand()) {
    if (!mpu.cmd.put((u8)value))
      writelog(midilog(3), "MPU Command arguments too long - buffer full");
    if (mpu.cmd.commanddata_complete()) mpu_command(mpu.cmd.currentcommand());
  } else if (mpu.uartmode || mpu.singlecommand) {
    mpu_mididata(value);
  } else {
    writelog(midilog(4), "MPU Data %02x received but no UART mode. Assuming it's a command.",
             value);
    mpu_command(value);
  }
}

// Assembles single bytes into whole MIDI messages and hands each to processmidicommand. The status
// byte fixes how many data bytes to wait for: 0x90 0x3c 0x40 is complete at the third byte.
void qx_sb16_c::mpu_mididata(u32 value) {
  if (value >= 0x80) {
    if (value == 0xf7 && mpu.midicmd.hascommand() && mpu.midicmd.currentcommand() == 0xf0) {
      // The end marker is stored as data of the message. Setting the expected length to the bytes
      // held makes the test below succeed: after 0xf0 0x7e 0x7f the length becomes 2, and 0xf7
      // brings the count to 3.
      mpu.midicmd.set_commandbytes(mpu.midicmd.bytes());
    } else {
      if (mpu.midicmd.hascommand()) {
        writelog(midilog(3), "Midi command %02x incomplete, has %d of %d bytes.",
                 mpu.midicmd.currentcommand(), mpu.midicmd.bytes(), mpu.midicmd.commandbytes());
        // A new status byte cuts the old message short, and what has arrived of it is still sent
        // on.
        processmidicommand();
        mpu.midicmd.commanddone();
      }
      mpu.midicmd.newcommand((u8)value, kEventLength[(value >> 4) & 7]);
      return;
    }
  } else if (!mpu.midicmd.hascommand()) {
    // Status is not carried over from one message to the next, so data following a completed
    // message is dropped.
    writelog(midilog(3), "Midi data %02x received, but no command pending?", value);
    return;
  }
  if (!mpu.midicmd.put((u8)value)) writelog(midilog(3), "Midi buffer overflow!");
  if (mpu.midicmd.bytes() >= mpu.midicmd.commandbytes()) {
    writelog(midilog(5), "Midi command %02x complete, has %d bytes.", mpu.midicmd.currentcommand(),
             mpu.midicmd.bytes());
    processmidicommand();
    mpu.midicmd.commanddone();
  }
}

// Notes bank and program changes for the remapper, then drains the buffer into the output path.
// The length sent is the number of bytes actually held, which differs from the expected one for
// cut-short and system exclusive messages.
void qx_sb16_c::processmidicommand() {
  u8 status = mpu.midicmd.currentcommand();
  int channel = status & 0x0f;
  bool remap = false;
  qx_sb16_buffer &m = mpu.midicmd;
  // Reads ahead in the ring buffer without consuming, because the loop below must still find every
  // byte. The modulo handles data that wraps past the end.
  auto peek = [&](int i) { return m.buffer[(m.tail + i) % m.length]; };
  if ((status >> 4) == 0xc) {
    mpu.program[channel] = peek(0);
    writelog(midilog(1), "* ProgramChange channel %d to %d", channel, peek(0));
    remap = true;
  } else if ((status >> 4) == 0xb) {
    if (peek(0) == 0x00) {
      mpu.bankmsb[channel] = peek(1);
      writelog(midilog(1), "* BankSelectMSB (%x %x %x) channel %d to %d", 0, peek(1), peek(2),
               channel, peek(1));
      remap = true;
    } else if (peek(0) == 0x20) {
      mpu.banklsb[channel] = peek(1);
      writelog(midilog(1), "* BankSelectLSB channel %d to %d", channel, peek(1));
      remap = true;
    }
  }
  u8 data[256];
  int n = 0;
  while (n < 256 && m.get(&data[n])) n++;
  writemidicommand(status, n, data);
  mpu.singlecommand = false;
  // Runs after the guest's own message has gone out, so the replacement bank or program has the
  // last word at the receiver.
  if (remap) midiremapprogram(channel);
}

// Entries hold three values to match and three to set; 0xff matches anything in the first half and
// means no change in the second. With {0xff, 0xff, 5, 0xff, 0xff, 20} a change to program 5 is
// followed by a change to program 20.
void qx_sb16_c::midiremapprogram(int channel) {
  if (emul.remaps == 0) return;
  // Matching uses these copies, so an entry never sees the result of an earlier one. When several
  // entries match, all are applied in list order.
  int bankmsb = mpu.bankmsb[channel], banklsb = mpu.banklsb[channel],
      program = mpu.program[channel];
  for (int i = 0; i < emul.remaps; i++) {
    const u8 *r = emul.remaplist[i];
    bool match = (r[0] == 0xff || r[0] == bankmsb) && (r[1] == 0xff || r[1] == banklsb) &&
                 (r[2] == 0xff || r[2] == program);
    if (!match) continue;
    writelog(5, "Remapping instrument for channel %d", channel);
    if (r[3] != 0xff && r[3] != bankmsb) {
      mpu.bankmsb[channel] = r[3];
      u8 data[2] = {0x00, r[3]};
      writemidicommand(0xb0 | channel, 2, data);
    }
    if (r[4] != 0xff && r[4] != banklsb) {
      mpu.banklsb[channel] = r[4];
      u8 data[2] = {0x20, r[4]};
      writemidicommand(0xb0 | channel, 2, data);
    }
    if (r[5] != 0xff && r[5] != program) {
      mpu.program[channel] = r[5];
      u8 data[1] = {r[5]};
      writemidicommand(0xc0 | channel, 1, data);
    }
  }
}

// Reading acknowledges the MPU interrupt even if the buffer is empty. The line drops only when
// neither of the other two status bits is set, since those sources share it.
u32 qx_sb16_c::mpu_dataread() {
  if (mpu.irqpending) {
    mpu.irqpending = false;
    mixer_reg[0x82] &= (u8)~4;
    if ((mixer_reg[0x82] & 0x03) == 0) DEV_pic_lower_irq((unsigned)irq);
    writelog(midilog(4), "MPU IRQ acknowledged");
  }
  u8 value;
  if (mpu.dataout.get(&value)) {
    writelog(midilog(4), "MPU data port, result %02x", value);
    return value;
  }
  writelog(midilog(3), "MPU data port not ready - no data in buffer");
  writelog(midilog(4), "MPU data port, result %02x", 0xff);
  return 0xff;
}

// Bit 7 is active low: it is set when there is nothing to read and clear when a byte is waiting.
u32 qx_sb16_c::mpu_status() {
  u32 result = 0;
  if (mpu.datain.full() || (midimode == 1 && output_module && output_module->midiready() == 1))
    result |= 0x40;
  if (mpu.dataout.empty()) result |= 0x80;
  writelog(midilog(4), "MPU status port, result %02x", result);
  return result;
}

void qx_sb16_c::writemidicommand(int command, int length, u8 data[]) {
  u32 deltatime = 0;
  // The first event has no predecessor and gets zero. The unsigned subtraction survives a wrap of
  // the counter: from 0xfffffffe to 3 is 5 ticks.
  if (mpu.last_delta_time != 0xffffffff) deltatime = (u32)mpu.current_timer - mpu.last_delta_time;
  // Updated before the mode is looked at, so the next delta counts from this call even if it
  // writes nothing.
  mpu.last_delta_time = (u32)mpu.current_timer;

  if (midimode == 1) {
    if (!output_module) return;
    // The device is opened by the first message that needs it. A failure sets midimode to 0, so
    // later messages are discarded without another attempt.
    if (!mpu.outputinit) {
      writelog(4, "Initializing Midi output.");
      const char *midifile = SIM->get_param_string("sound.sb16.midifile")->getptr();
      if (output_module->openmidioutput(midifile) != 0) {
        writelog(midilog(2), "Error: Couldn't open midi output. Midi disabled.");
        mpu.outputinit = false;
        midimode = 0;
        return;
      }
      mpu.outputinit = true;
    }
    output_module->sendmidicommand((int)deltatime, command, length, data);
    return;
  }
  if (midimode != 2 && midimode != 3) return;
  if (!midi_out && !open_midi_file()) return;
  // Raw output carries no timing. In the Standard MIDI File a delta of 200 ticks is written as
  // 0x81 0x48.
  if (midimode == 2) writedeltatime(deltatime);
  writemidibyte((u8)command);
  if (command == 0xf0 || command == 0xf7) writedeltatime((u32)length);
  fwrite(data, 1, (size_t)length, midi_out);
}

// The first byte selects a command and the next ones are its arguments; the command runs on the
// write that completes them, which is the first write when it takes none. Replies are queued for
// emul_read, with 0xfe ahead of them.
void qx_sb16_c::emul_write(u32 value) {
  writelog(4, "write to emulator port, value %02x", value);
  if (emul.dataout.hascommand()) {
    emul.dataout.put((u8)value);
  } else {
    // Also keeps the index into the 12-entry length table in range.
    if (value > 11) {
      writelog(3, "emulator command %02x unknown, ignored.", value);
      return;
    }
    writelog(5, "emulator command %02x, needs %d arguments", value, kEmulCmdLength[value]);
    emul.dataout.newcommand((u8)value, kEmulCmdLength[value]);
    emul.datain.reset();
    emul.datain.put(0xfe);
  }
  if (!emul.dataout.commanddata_complete()) return;

  u8 command = emul.dataout.currentcommand();
  writelog(4, "executing emulator command %02x with %d arguments", command,
           emul.dataout.commandbytes());
  u8 a[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < kEmulCmdLength[command]; i++) emul.dataout.get(&a[i]);
  auto add_mapping = [&](u8 m0, u8 m1, u8 m2, u8 m3, u8 m4, u8 m5) {
    // With the table full nothing is added and the caller omits the count byte, so the guest sees
    // only 0xfe.
    if (emul.remaps >= 256) return false;
    u8 *r = emul.remaplist[emul.remaps++];
    r[0] = m0;
    r[1] = m1;
    r[2] = m2;
    r[3] = m3;
    r[4] = m4;
    r[5] = m5;
    return true;
  };
  switch (command) {
    case 0:
      writelog(4, "Emulator reinitialized");
      emul.remaps = 0;
      emul.datain.reset();
      emul.dataout.reset();
      // The reset above also discarded the acknowledge queued when the command arrived, so it is
      // queued again.
      emul.datain.put(0xfe);
      break;
    case 1: break;
    case 2:
      // A bank mapping is a full entry with both program fields at 0xff: any program matches and
      // none is changed.
      if (add_mapping(a[0], a[1], 0xff, a[2], a[3], 0xff)) {
        emul.datain.put(4);
        writelog(4, "Map bank command received, from %d %d to %d %d", a[0], a[1], a[2], a[3]);
      }
      break;
    case 3:
      if (add_mapping(0xff, 0xff, a[0], 0xff, 0xff, a[1])) {
        emul.datain.put(2);
        writelog(4, "Map program change received, from %d to %d", a[0], a[1]);
      }
      break;
    case 4:
      if (add_mapping(a[0], a[1], a[2], a[3], a[4], a[5])) {
        emul.datain.put(6);
        writelog(4, "Complete remap received, from %d %d %d to %d %d %d", a[0], a[1], a[2], a[3],
                 a[4], a[5]);
      }
      break;
    case 5:
      switch (a[0]) {
        case 0: emul.datain.puts("SB16 Emulator for Mirvo\n"); break;
        case 1:
          emul.datain.puts("UART mode=%d (force=%d)\n", mpu.uartmode ? 1 : 0, mpu.forceuartmode);
          break;
        case 2: emul.datain.puts("timer=%d\n", mpu.current_timer); break;
        case 3: emul.datain.puts("%d remappings active\n", emul.remaps); break;
        case 4:
          emul.datain.puts("Resources are A%3x I%d D%d H%d T%d P%3x; Adlib at %3x\n", 0x220, irq,
                           dma8, dma16, 6, 0x330, 0x388);
          break;
        case 5: {
          static const char *kModes[4] = {"single OPL2 (OPL3 disabled)\n",
                                          "single OPL2 (no OPL3)\n", "double OPL2\n", "OPL3\n"};
          emul.datain.puts("Current OPL2/3 mode: %s", opl.mode < 4 ? kModes[opl.mode] : "unknown");
          break;
        }
        default: emul.datain.puts("no info. Only slots 0..5 have values.\n");
      }
      break;
    case 6: close_outputs_for_emulator(); break;
    case 7:
      emul.remaps = 0;
      writelog(4, "Bank/program mappings cleared.");
      break;
    case 8:
      mpu.forceuartmode = a[0];
      // A nonzero argument switches UART mode on at once. Zero only lifts the force: the current
      // mode stays until the next MPU reset.
      if (a[0] != 0) mpu.uartmode = true;
      writelog(4, "Force UART mode = %d", a[0]);
      break;
    case 9:
      writelog(4, "Entering OPL2/3 mode %d", a[0]);
      opl_entermode(a[0]);
      break;
    case 10: emul.datain.put(0x55); break;
    // Enters the same assembler as the MPU data port, but without needing UART mode.
    case 11: mpu_mididata(a[0]); break;
  }
  // Ends the command so that the next byte written selects a new one instead of being stored as an
  // argument.
  emul.dataout.commanddone();
}

u32 qx_sb16_c::emul_read() {
  u8 value = 0;
  if (!emul.datain.get(&value)) {
    writelog(3, "emulator port not ready - no data in buffer");
    value = 0;
  }
  writelog(4, "emulator port, result %02x", value);
  return value;
}
