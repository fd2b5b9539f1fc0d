// The DSP: reset handshake, command decoder, DMA sample transfers and their interrupts.
#include <cstring>

#include "frame/siminterface.h"
#include "platform/devices.h"
#include "ports/sb16.h"

// The DMA callbacks are static and receive nothing but a data pointer, so they reach the card
// through the global device. dsp_dma starts a transfer, each tick of dsp_dmatimer raises a DMA
// request, the callbacks move one unit between the guest and the shared chunk, and dsp_dmadone
// ends the block with an interrupt.
#define DSP theSB16Device->dsp

namespace {

// Argument bytes of each DSP command.
int dsp_arg_count(u8 command) {
  // These counts must match the number of bytes that dsp_datawrite takes out for the command. A
  // count of 0 lets a command run in the same port write that delivered it. The 0xb0 to 0xcf range
  // takes a mode byte, then the length's low and high bytes.
  switch (command) {
    case 0x04:
    case 0x0f:
    case 0x10:
    case 0x38:
    case 0x40:
    case 0xe0:
    case 0xe4:
    case 0xf9: return 1;
    case 0x05:
    case 0x0e:
    case 0x14:
    case 0x16:
    case 0x17:
    case 0x24:  // 8-bit single-cycle input takes its length like 0x14 does for output
    case 0x41:
    case 0x42:
    case 0x48:
    case 0x74:
    case 0x75:
    case 0x76:
    case 0x77:
    case 0x80: return 2;
    default: return command >= 0xb0 && command <= 0xcf ? 3 : 0;
  }
}

}  // namespace

void qx_sb16_c::dsp_reset(u32 value) {
  writelog(wavelog(4), "DSP Reset port write value %x", value);
  // In high-speed mode a write of whatever value is used up by leaving that mode. The transfer
  // goes on and resetport is untouched, so the guest needs a further 1, 0 sequence for a full
  // reset.
  if (dsp.dma.highspeed) {
    dsp.dma.highspeed = false;
    writelog(wavelog(4), "High speed mode aborted");
    return;
  }
  // The handshake is a 1 followed by a 0. Anything else is just remembered, so a 0 without a
  // preceding 1 resets nothing.
  if (value != 0 || dsp.resetport != 1) {
    dsp.resetport = (u8)value;
    return;
  }
  if (dsp.midiuartmode) {
    dsp.midiuartmode = false;
    writelog(midilog(4), "DSP UART MIDI mode aborted");
    return;
  }
  writelog(wavelog(4), "DSP resetting...");
  // The old interrupt is lowered before the abort below, because dsp_dmadone raises the line again
  // and that one has to survive.
  if (dsp.irqpending) {
    DEV_pic_lower_irq((unsigned)irq);
    writelog(wavelog(4), "DSP reset: IRQ untriggered");
  }
  // Read before dsp_dmadone runs, since that call sets the mode back to 0. Forcing mode 1 makes it
  // take the single-cycle ending, which flushes the chunk and stops the timer; mode 2 would start
  // another block.
  bool aborted = dsp.dma.mode != 0;
  if (aborted) {
    writelog(wavelog(4), "DSP reset: DMA aborted");
    dsp.dma.mode = 1;
    dsp_dmadone();
  }
  dsp.resetport = 0;
  dsp.speaker = 0;
  // The interrupt of an aborted transfer stays pending until the guest acknowledges it: were it
  // forgotten, its line would stay raised with no acknowledge left to lower it, and the guest
  // would never see the card's next interrupt.
  dsp.irqpending = aborted;
  dsp.midiuartmode = false;
  dsp.prostereo = 0;
  dsp.dma.mode = 0;
  dsp.dma.fifo = false;
  dsp.dma.output = false;
  dsp.dma.stereo = false;
  dsp.dma.issigned = false;
  dsp.dma.highspeed = false;
  dsp.dma.count = 0;
  dsp.dma.chunkindex = 0;
  dsp.dataout.reset();
  dsp.datain.reset();
  // The guest waits for this byte as the sign that a DSP is present and ready, so it goes in after
  // both buffers have been emptied.
  dsp.dataout.put(0xaa);
}

void qx_sb16_c::dsp_datawrite(u32 value) {
  writelog(wavelog(4), "DSP Data port write, value %x", value);
  // High-speed mode has no command decoding: each byte is a sample for the chunk, even one that
  // looks like a command. A write to the reset port ends this.
  if (dsp.dma.highspeed) {
    if (dsp.dma.chunkindex < QX_SB16_CHUNK) dsp.dma.chunk[dsp.dma.chunkindex++] = (u8)value;
    if (dsp.dma.chunkindex >= QX_SB16_CHUNK) dsp_sendwavepacket();
    return;
  }
  if (dsp.midiuartmode) {
    mpu_datawrite(value);
    return;
  }
  // While a command waits for arguments, each byte written is an argument, whatever its value.
  // Otherwise it opens a new command.
  if (dsp.datain.hascommand()) {
    if (!dsp.datain.put((u8)value))
      writelog(wavelog(3), "DSP command buffer overflow for command %02x",
               dsp.datain.currentcommand());
  } else {
    dsp.datain.newcommand((u8)value, dsp_arg_count((u8)value));
  }
  if (!dsp.datain.commanddata_complete()) return;

  u8 command = dsp.datain.currentcommand();
  writelog(wavelog(4), "DSP command %x with %d arg bytes", command, dsp.datain.bytes());
  u8 a = 0, b = 0;
  // Lengths arrive low byte first and are one less than the number of samples: 0xff then 0x07
  // gives 0x07ff, which stands for 2048 samples.
  auto length16 = [&]() {
    dsp.datain.get(&a);
    dsp.datain.get(&b);
    return (u16)(a | (b << 8));
  };
  switch (command) {
    case 0x04:
    case 0x10:
    case 0x05: break;
    case 0x0e:
      dsp.datain.get(&a);
      dsp.datain.get(&b);
      csp_reg[a] = b;
      break;
    case 0x0f:
      dsp.datain.get(&a);
      dsp.dataout.put(csp_reg[a]);
      break;
    // The older commands are translated to the 0xc0 form that dsp_dma decodes: 0x08 selects input
    // and 0x04 auto-init. In the last argument the low three bits choose the compression, 8 sets
    // an extra format flag and 0x10 asks for high speed.
    case 0x14: dsp_dma(0xc0, 0, length16(), 0); break;
    case 0x16: dsp_dma(0xc0, 0, length16(), 2); break;
    case 0x17: dsp_dma(0xc0, 0, length16(), 10); break;
    // Auto-init commands carry no length of their own. They use the block length from command
    // 0x48, or that of the last transfer, which dsp_dma stores in the same field.
    case 0x1c: dsp_dma(0xc4, 0, dsp.dma.blocklength, 0); break;
    case 0x1f: dsp_dma(0xc4, 0, dsp.dma.blocklength, 10); break;
    case 0x20: dsp.dataout.put(0x80); break;
    case 0x24: dsp_dma(0xc8, 0, length16(), 0); break;
    case 0x2c: dsp_dma(0xcc, 0, dsp.dma.blocklength, 0); break;
    case 0x30:
    case 0x31: break;
    case 0x34:
    case 0x35:
    case 0x36:
    case 0x37: dsp.midiuartmode = true; break;
    case 0x38:
      dsp.datain.get(&a);
      mpu_datawrite(a);
      break;
    case 0x40:
      dsp_send_held_samples();
      dsp.datain.get(&a);
      dsp.dma.timeconstant = (u16)(a << 8);
      // For example, an argument of 0xd3 (211) gives 256000000 / (65536 - 54016) = 22222 Hz. The
      // divisor can't drop below 256, so there is no division by zero.
      dsp.dma.samplerate = (u16)(256000000u / (65536u - ((u32)a << 8)));
      break;
    case 0x41:
    case 0x42:
      dsp_send_held_samples();
      dsp.datain.get(&a);
      dsp.datain.get(&b);
      // The rate comes high byte first, the reverse of a length: 0xac then 0x44 is 44100 Hz, with
      // a time constant of 65536 - 5804 = 59732. A rate of 0 is replaced when dsp_dma next starts
      // a transfer.
      dsp.dma.samplerate = (u16)((a << 8) | b);
      // A rate of 0 would divide by zero: the time constant stays as it was.
      if (dsp.dma.samplerate != 0)
        dsp.dma.timeconstant = (u16)(-(s32)(256000000u / dsp.dma.samplerate));
      break;
    case 0x48: dsp.dma.blocklength = length16(); break;
    case 0x74: dsp_dma(0xc0, 0, length16(), 4); break;
    case 0x75: dsp_dma(0xc0, 0, length16(), 12); break;
    case 0x76: dsp_dma(0xc0, 0, length16(), 3); break;
    case 0x77: dsp_dma(0xc0, 0, length16(), 11); break;
    case 0x7d: dsp_dma(0xc4, 0, dsp.dma.blocklength, 12); break;
    case 0x7f: dsp_dma(0xc4, 0, dsp.dma.blocklength, 11); break;
    case 0x80: {
      u16 length = length16();
      if (wavemode == 2 && wave_out) {
        // A VOC silence block holds the length and the high byte of the time constant, with no
        // sample data.
        u8 header[3] = {(u8)length, (u8)(length >> 8), (u8)(dsp.dma.timeconstant >> 8)};
        writevocblock(3, 3, header, 0, nullptr);
      }
      break;
    }
    case 0x90: dsp_dma(0xc4, 0, dsp.dma.blocklength, 0x10); break;
    case 0x91: dsp_dma(0xc0, 0, dsp.dma.blocklength, 0x10); break;
    case 0x98: dsp_dma(0xcc, 0, dsp.dma.blocklength, 0x10); break;
    case 0x99: dsp_dma(0xc8, 0, dsp.dma.blocklength, 0x10); break;
    case 0xa0: dsp.prostereo = 1; break;
    case 0xa8: dsp.prostereo = 2; break;
    case 0xd0:
    case 0xd5:
      // Pausing stops just the timer. Count, chunk and mode stay, so 0xd4 or 0xd6 can resume at
      // the same unit. The mode check keeps those from starting the timer when no transfer exists.
      if (dsp.dma.mode != 0) DEV_deactivate_timer((u32)dsp.timer_handle);
      break;
    case 0xd1: dsp.speaker = 1; break;
    case 0xd3: dsp.speaker = 0; break;
    case 0xd4:
    case 0xd6:
      if (dsp.dma.mode != 0) DEV_activate_timer((u32)dsp.timer_handle, (u32)dsp.dma.timer, 1);
      break;
    case 0xd8: dsp.dataout.put(dsp.speaker == 1 ? 0xff : 0x00); break;
    case 0xd9:
    case 0xda:
      if (dsp.dma.mode != 0) {
        dsp.dma.mode = 1;
        dsp_dmadone();
      }
      break;
    case 0xe0:
      dsp.datain.get(&a);
      dsp.dataout.put((u8)~a);
      break;
    case 0xe1:
      if (!dsp.dataout.put(0x04) || !dsp.dataout.put(0x05))
        writelog(wavelog(3), "DSP version couldn't be written - buffer overflow");
      break;
    case 0xe3:
      dsp.dataout.puts("COPYRIGHT (C) CREATIVE TECHNOLOGY LTD, 1992.");
      dsp.dataout.put(0);
      break;
    case 0xe4:
      dsp.datain.get(&a);
      dsp.testreg = a;
      break;
    case 0xe8: dsp.dataout.put(dsp.testreg); break;
    case 0xf2:
      dsp.dataout.put(0xaa);
      // The status bit, the pending flag and the line belong together: dsp_status lowers the line
      // only if the flag is set and no status bit is left.
      mixer_reg[0x82] |= 1;
      dsp.irqpending = true;
      DEV_pic_raise_irq((unsigned)irq);
      break;
    case 0xf9:
      dsp.datain.get(&a);
      dsp.dataout.put(a == 0x0e ? 0xff : a == 0x0f ? 0x07 : a == 0x37 ? 0x38 : 0x00);
      break;
    default:
      if (command >= 0xb0 && command <= 0xcf) {
        u8 mode = 0;
        dsp.datain.get(&mode);
        u16 length = length16();
        dsp_dma(command, mode, length, 0);
      } else {
        writelog(wavelog(3), "unknown DSP command %x, ignored", command);
      }
  }
  dsp.datain.commanddone();
}

// Unit count and request period of a transfer of `length` + 1 samples. The length counts
// samples, not frames: a stereo frame is two of them, so a stereo block of n + 1 samples holds
// (n + 1) / 2 frames (drivers size their periods that way and expect one interrupt per period).
void qx_sb16_c::dsp_count_and_pace(u16 length) {
  // A unit is what one DMA request moves. 16-bit samples take one request on the 16-bit channel,
  // but two when dma16 is 0 and they go bytewise over the 8-bit channel.
  u32 units_per_sample = dsp.dma.bits == 16 && dma16 != 0 ? 1u : (u32)dsp.dma.bits / 8;
  // The count is one less than the units to move, because the callbacks see the end when it wraps
  // from 0 to 0xffff. With a length of 2047, 16-bit samples on the 8-bit channel give 2048 * 2 - 1
  // = 4095.
  dsp.dma.count = (u16)(((u32)length + 1) * units_per_sample - 1);
  // A rate set to 0 while an auto-init transfer runs keeps the pace it had.
  u32 units_per_frame = units_per_sample * (dsp.dma.stereo ? 2u : 1u);
  // Stereo doubles the request rate but not the count above. With dmatimer at 1000000, 8-bit
  // stereo at 22050 Hz gives a divisor of 44100 and a period of 22.
  u32 divisor = (u32)dsp.dma.samplerate * units_per_frame;
  if (divisor != 0) dsp.dma.timer = (s32)(dmatimer / divisor);
}

void qx_sb16_c::dsp_dma(u8 command, u8 mode, u16 length, u8 comp) {
  writelog(wavelog(4), "DMA initialized. Cmd %02x, mode %02x, length %d, comp %d", command, mode,
           length, comp);
  // Has to precede the assignments below: they replace the format these samples were recorded
  // under, and clearing chunkindex would drop them.
  dsp_send_held_samples();
  if ((command >> 4) == 0xb) {
    dsp.dma.bits = 16;
    dsp.dma.bps = 2;
  } else {
    dsp.dma.bits = 8;
    dsp.dma.bps = 1;
  }
  if (dsp.dma.samplerate == 0) dsp.dma.samplerate = 10752;
  dsp.dma.output = (command & 0x08) == 0;
  dsp.dma.mode = (command & 0x04) ? 2 : 1;
  dsp.dma.fifo = (command & 0x02) != 0;
  dsp.dma.stereo = (mode & 0x20) != 0;
  if (dsp.dma.stereo) dsp.dma.bps *= 2;
  // Kept so that dsp_dmadone can reload the count for the next auto-init block.
  dsp.dma.blocklength = length;
  dsp.dma.issigned = (mode & 0x10) != 0;
  dsp.dma.chunkindex = 0;
  dsp.dma.highspeed = (comp & 0x10) != 0;
  dsp.dma.chunkcount = 0;
  // Needs the bits, stereo flag and sample rate set above.
  dsp_count_and_pace(length);

  writelog(wavelog(5), "DMA is %db, %dHz, %s, %s, mode %d, %s, %s, %d bps, %d usec/DMA",
           dsp.dma.bits, dsp.dma.samplerate, dsp.dma.stereo ? "stereo" : "mono",
           dsp.dma.output ? "output" : "input", dsp.dma.mode,
           dsp.dma.issigned ? "signed" : "unsigned",
           dsp.dma.highspeed ? "highspeed" : "normal speed", dsp.dma.samplerate * dsp.dma.bps,
           dsp.dma.timer);

  // Bit 0 is the signed flag, bits 1 to 3 the compression and bit 7 the extra flag. Command 0x17
  // passes 10, which is 8 + 2, and yields 0x80 | 0x04 = 0x84 for unsigned samples.
  dsp.dma.format = ((comp & 7) << 1) | ((comp & 8) << 4) | (dsp.dma.issigned ? 1 : 0);

  // Outputs are opened at the first output transfer that needs them. If the device fails, wavemode
  // becomes 0 and the samples are discarded, but the transfer still runs and interrupts, so the
  // guest keeps going.
  if (dsp.dma.output) {
    if (wavemode == 1 && output_module && !dsp.outputinit) {
      const char *wavefile = SIM->get_param_string("sound.sb16.wavefile")->getptr();
      if (output_module->openwaveoutput(wavefile) != 0) {
        writelog(wavelog(2), "Error: Could not open wave output device.");
        wavemode = 0;
      } else {
        dsp.outputinit = true;
        if (output_module->startwaveplayback(dsp.dma.samplerate, dsp.dma.bits, dsp.dma.stereo,
                                             dsp.dma.format) != 0) {
          writelog(wavelog(2), "Error: Could not start wave playback.");
          wavemode = 0;
        }
      }
    } else if ((wavemode == 2 || wavemode == 3) && !wave_out) {
      open_wave_file();
    }
  }
  DEV_activate_timer((u32)dsp.timer_handle, (u32)dsp.dma.timer, 1);
}

void qx_sb16_c::dsp_dmatimer(void *this_ptr) {
  qx_sb16_c *card = static_cast<qx_sb16_c *>(this_ptr);
  qx_sb16_dsp_struct &d = card->dsp;
  // When the coming unit may cause a packet to be sent and the output module is still busy, no
  // request is raised. Nothing has been counted or moved yet, so a later tick simply tries again
  // and the guest is slowed to the output's pace.
  if (card->wavemode == 1 && card->output_module &&
      (d.dma.chunkindex > QX_SB16_CHUNK - 2 || d.dma.count == 0) &&
      card->output_module->waveready() != 0)
    return;
  if (d.dma.bits == 8 || card->dma16 == 0)
    DEV_dma_set_drq((unsigned)card->dma8, 1);
  else
    DEV_dma_set_drq((unsigned)card->dma16, 1);
}

// Takes a byte from guest memory for playback. The request is dropped first, so each timer tick
// moves one unit.
void qx_sb16_c::dma_read8(u8 *data) {
  qx_sb16_c *card = theSB16Device;
  DEV_dma_set_drq((unsigned)card->dma8, 0);
  if (DSP.dma.count % 100 == 0)
    card->writelog(card->wavelog(5), "Received 8-bit DMA %2x, %d remaining ", *data, DSP.dma.count);
  DSP.dma.count--;
  DSP.dma.chunk[DSP.dma.chunkindex++] = *data;
  if (DSP.dma.chunkindex >= QX_SB16_CHUNK) card->dsp_sendwavepacket();
  // Tested after the chunk has taken the byte, so the block's last sample is included in the final
  // packet.
  if (DSP.dma.count == 0xffff) card->dsp_dmadone();
}

void qx_sb16_c::dma_read16(u16 *data) {
  qx_sb16_c *card = theSB16Device;
  DEV_dma_set_drq((unsigned)card->dma16, 0);
  if (DSP.dma.count % 100 == 0)
    card->writelog(card->wavelog(5), "Received 16-bit DMA %04x, %d remaining ", *data,
                   DSP.dma.count);
  DSP.dma.count--;
  // Low byte first, as the chunk stores 16-bit samples. The fill check runs after each byte, so
  // the index can't pass the end of the chunk in the middle of a word.
  for (u8 byte : {(u8)(*data & 0xff), (u8)(*data >> 8)}) {
    DSP.dma.chunk[DSP.dma.chunkindex++] = byte;
    if (DSP.dma.chunkindex >= QX_SB16_CHUNK) card->dsp_sendwavepacket();
  }
  if (DSP.dma.count == 0xffff) card->dsp_dmadone();
}

namespace {

// The next recorded byte: recording is not supported, so the chunk is refilled with silence.
u8 next_recorded_byte(qx_sb16_c *card) {
  qx_sb16_dsp_struct &d = card->dsp;
  // dsp_dma zeroes both fields, so the first byte of a transfer always triggers a refill.
  if (d.dma.chunkindex >= d.dma.chunkcount) {
    card->writelog(card->wavelog(3), "DMA reads not supported. Returning silence.");
    for (int i = 0; i < QX_SB16_CHUNK; i++) {
      u8 silence = 0x00;
      // Unsigned silence is the middle of the range: 0x80 for 8 bits and 0x8000 for 16 bits,
      // stored as 0x00, 0x80. Signed silence is all zeros.
      if (!d.dma.issigned) silence = d.dma.bits == 8 ? 0x80 : (i & 1 ? 0x80 : 0x00);
      d.dma.chunk[i] = silence;
    }
    d.dma.chunkcount = QX_SB16_CHUNK;
    d.dma.chunkindex = 0;
  }
  return d.dma.chunk[d.dma.chunkindex++];
}

}  // namespace

void qx_sb16_c::dma_write8(u8 *data) {
  qx_sb16_c *card = theSB16Device;
  DEV_dma_set_drq((unsigned)card->dma8, 0);
  DSP.dma.count--;
  *data = next_recorded_byte(card);
  if (DSP.dma.count % 100 == 0)
    card->writelog(card->wavelog(5), "Sent 8-bit DMA %2x, %d remaining ", *data, DSP.dma.count);
  if (DSP.dma.count == 0xffff) card->dsp_dmadone();
}

void qx_sb16_c::dma_write16(u16 *data) {
  qx_sb16_c *card = theSB16Device;
  DEV_dma_set_drq((unsigned)card->dma16, 0);
  DSP.dma.count--;
  // Two separate statements fix the order of the bytes; within one expression C++ could make
  // either call first.
  u8 lo = next_recorded_byte(card);
  u8 hi = next_recorded_byte(card);
  *data = (u16)(lo | (hi << 8));
  if (DSP.dma.count % 100 == 0)
    card->writelog(card->wavelog(5), "Sent 16-bit DMA %4x, %d remaining ", *data, DSP.dma.count);
  if (DSP.dma.count == 0xffff) card->dsp_dmadone();
}

void qx_sb16_c::dsp_sendwavepacket() {
  switch (wavemode) {
    case 1:
      if (output_module) output_module->sendwavepacket(dsp.dma.chunkindex, dsp.dma.chunk);
      break;
    case 2: {
      int codec = 0;
      // The mask drops the signed and extra flags, leaving the compression number, which the VOC
      // format numbers differently. Command 0x74 passes 4, stored as format 8, and becomes codec
      // 1.
      switch ((dsp.dma.format >> 1) & 7) {
        case 2: codec = 3; break;
        case 3: codec = 2; break;
        case 4: codec = 1; break;
      }
      if (dsp.dma.bits == 16) codec = 4;
      u32 rate = dsp.dma.samplerate;
      u8 header[12] = {(u8)rate,
                       (u8)(rate >> 8),
                       (u8)(rate >> 16),
                       (u8)(rate >> 24),
                       (u8)dsp.dma.bits,
                       (u8)(dsp.dma.stereo ? 2 : 1),
                       (u8)codec,
                       (u8)(codec >> 8),
                       0,
                       0,
                       0,
                       0};
      if (wave_out) writevocblock(9, 12, header, (u32)dsp.dma.chunkindex, dsp.dma.chunk);
      break;
    }
    case 3:
      if (wave_out) fwrite(dsp.dma.chunk, 1, (size_t)dsp.dma.chunkindex, wave_out);
      break;
  }
  // Cleared in every mode, even when the samples went nowhere, because the callers store the next
  // byte at this index without checking it.
  dsp.dma.chunkindex = 0;
}

// Samples an output transfer left in the chunk (an auto-init transfer sends it only when full) go
// out at their own rate and format before a rate command or a new transfer changes these, and
// before the wave file is closed.
void qx_sb16_c::dsp_send_held_samples() {
  // Input transfers are left out, since their chunk holds generated silence rather than samples to
  // play.
  if (dsp.dma.output && dsp.dma.chunk && dsp.dma.chunkindex > 0) dsp_sendwavepacket();
}

void qx_sb16_c::dsp_dmadone() {
  writelog(wavelog(4), "DMA transfer done, triggering IRQ");
  // A single-cycle transfer sends its partly filled chunk now. An auto-init transfer keeps filling
  // the chunk across blocks, so short blocks don't turn into short packets.
  if (dsp.dma.output && dsp.dma.mode != 2) {
    dsp_sendwavepacket();
    if (wavemode == 1 && output_module)
      output_module->stopwaveplayback();
    else if ((wavemode == 2 || wavemode == 3) && wave_out)
      fflush(wave_out);
  }
  // The status bit follows the sample width, not the DMA channel: 16-bit samples sent over the
  // 8-bit channel still set bit 1, which dsp_irq16ack clears.
  mixer_reg[0x82] |= dsp.dma.bits == 8 ? 1 : 2;
  DEV_pic_raise_irq((unsigned)irq);
  dsp.irqpending = true;
  if (dsp.dma.mode == 2) {
    // The block length is read afresh here, so a length set by command 0x48 during the transfer
    // applies from the next block.
    dsp_count_and_pace(dsp.dma.blocklength);
    writelog(wavelog(4), "auto-DMA reinitializing to length %d", dsp.dma.count);
  } else {
    dsp.dma.mode = 0;
    DEV_deactivate_timer((u32)dsp.timer_handle);
  }
}

u32 qx_sb16_c::dsp_dataread() {
  // In UART mode both directions of the data port belong to the MPU, matching the redirect in
  // dsp_datawrite.
  if (dsp.midiuartmode) return mpu_dataread();
  u8 value = 0xff;
  dsp.dataout.get(&value);
  writelog(wavelog(4), "DSP Data port read, result = %x", value);
  return value;
}

u32 qx_sb16_c::dsp_bufferstatus() {
  // Bit 7 set tells the guest to wait before writing another byte.
  u32 result = dsp.datain.full() ? 0xff : 0x7f;
  writelog(wavelog(4), "DSP Buffer status read, result %x", result);
  return result;
}

u32 qx_sb16_c::dsp_status() {
  // Reading this port also acknowledges the 8-bit interrupt. The line is shared and drops only
  // when no source is left: with both DMA bits set, 3 becomes 2 and the line stays up until
  // dsp_irq16ack clears the other.
  if (dsp.irqpending) {
    mixer_reg[0x82] &= (u8)~1;
    writelog(wavelog(4), "8-bit DMA or SBMIDI IRQ acknowledged");
    if ((mixer_reg[0x82] & 0x07) == 0) {
      dsp.irqpending = false;
      DEV_pic_lower_irq((unsigned)irq);
    }
  }
  // Bit 7 set means a byte is waiting at the data port, the opposite sense to dsp_bufferstatus.
  u32 result = dsp.dataout.empty() ? 0x7f : 0xff;
  writelog(wavelog(4), "DSP output status read, result %x", result);
  return result;
}

u32 qx_sb16_c::dsp_irq16ack() {
  if (dsp.irqpending) {
    // Only the 16-bit source is cleared; an 8-bit interrupt still pending keeps the line raised
    // for dsp_status. The value returned carries no information.
    mixer_reg[0x82] &= (u8)~2;
    if ((mixer_reg[0x82] & 0x07) == 0) {
      dsp.irqpending = false;
      DEV_pic_lower_irq((unsigned)irq);
    }
    writelog(wavelog(4), "16-bit DMA IRQ acknowledged");
  } else {
    writelog(wavelog(3), "16-bit DMA IRQ acknowledged but not active!");
  }
  return 0xff;
}
