// The FM synthesiser's registers: kept, with the chip's two timers and status flags so that
// detection works, and key-on and key-off events turned into MIDI notes.
#include "platform/devices.h"
#include "ports/sb16.h"

namespace {

// The 4-operator channel pairs, by the bits of register 0x104.
const int kFourOpPairs[6][2] = {{0, 3}, {1, 4}, {2, 5}, {9, 12}, {10, 13}, {11, 14}};

}  // namespace

void qx_sb16_c::opl_timer(void *this_ptr) {
  static_cast<qx_sb16_c *>(this_ptr)->opl_timerevent();
}

// Going from mode 0 to 3 only changes the mode and keeps all registers and sounding notes. Any
// other change silences the channels and returns the synthesiser state to its defaults.
void qx_sb16_c::opl_entermode(int newmode) {
  if (opl.mode == newmode) return;
  if (opl.mode == 0 && newmode == 3) {
    writelog(midilog(4), "OPL3 mode enabled");
    opl.mode = (u8)newmode;
    return;
  }
  writelog(midilog(4), "Switching to OPL mode %d from %d", newmode, opl.mode);
  // Must come before the mode and the channel table change: opl_keyonoff tests the mode and needs
  // each channel's MIDI channel and note to end what is sounding.
  for (int i = 0; i < 18; i++) opl_keyonoff(i, false);
  opl.mode = (u8)newmode;
  if (opl.timer_running) {
    DEV_deactivate_timer((u32)opl.timer_handle);
    opl.timer_running = 0;
  }
  opl.drumchannel = 10;
  // One bit per free MIDI channel. Bit 10 is clear, so opl_keyonoff never hands out the drum
  // channel.
  opl.midichannels = 0xfbff;
  for (int s = 0; s < 2; s++) {
    opl.wsenable[s] = opl.tmask[s] = opl.tflag[s] = opl.percmode[s] = 0;
    opl.timer[s * 2] = opl.timer[s * 2 + 1] = 0;
    opl.timerinit[s * 2] = opl.timerinit[s * 2 + 1] = 0;
  }
  for (auto &op : opl.oper)
    for (u8 &b : op) b = 0;
  for (int i = 0; i < 18; i++) {
    qx_sb16_opl_chan &ch = opl.chan[i];
    ch.nop = 2;
    // Operators lie in groups of six, three first operators and then their partners: channel 4
    // gets 7 and 10, channel 9 gets 18 and 21.
    ch.opnum[0] = i + 3 * (i / 3);
    ch.opnum[1] = ch.opnum[0] + 3;
    ch.opnum[2] = ch.opnum[3] = 0;
    ch.freq = 0;
    ch.afreq = 0;
    ch.midinote = 0;
    ch.midion = false;
    ch.midibend = 0;
    ch.needprogch = false;
    for (u8 &l : ch.outputlevel) l = 0;
    ch.midivol = 0;
    ch.midichan = 0xff;
  }
  for (const auto &pair : kFourOpPairs) {
    // Filled in ahead of time; the extra two operators count only once register 0x104 sets nop to
    // 4.
    opl.chan[pair[0]].opnum[2] = opl.chan[pair[1]].opnum[0];
    opl.chan[pair[0]].opnum[3] = opl.chan[pair[1]].opnum[1];
  }
}

// Reading leaves the flags set. They are cleared by writing register 4 with bit 7 set or by a full
// mode switch.
u32 qx_sb16_c::opl_status(int chipid) {
  writelog(midilog(5), "OPL status of chip %d is %02x", chipid, opl.tflag[chipid]);
  return (u32)opl.tflag[chipid];
}

// Works in two stages: the register number is first turned into an operator or channel, then the
// write is applied by register group. An index of -1 means the number names none, and the branches
// that need one then fail their test.
void qx_sb16_c::opl_data(u32 value, int chipid) {
  int reg = opl.index[chipid];
  writelog(midilog(4), "Write to OPL(%d) register %02x: %02x", chipid, reg, value);

  int opernum = -1, channel = -1, subop = 0;
  if (((reg >= 0x20 && reg <= 0x95) || (reg >= 0xe0 && reg <= 0xf5)) && (reg & 7) < 6) {
    // Register 0x2b gives 3 + 6 * 1 = operator 9, which is the second operator of channel 3. Slots
    // 6 and 7 of each group of eight were ruled out above.
    opernum = (reg & 7) + 6 * ((reg >> 3) & 3);
    if (opernum > 17) {
      opernum = -1;
    } else {
      opernum += 18 * chipid;
      channel = 3 * (opernum / 6) + (opernum % 3);
      subop = (opernum % 6) > 2 ? 1 : 0;
      // The upper channel of a 4-operator pair has no life of its own: its operators count as the
      // third and fourth of the channel three below.
      if (channel > 2 && opl.chan[channel - 3].nop == 4) {
        subop += 2;
        channel -= 3;
      }
      writelog(midilog(5), "Is Channel %d, Oper %d, Subop %d", channel, opernum, subop);
    }
  }
  if (reg >= 0xa0 && reg <= 0xc8) {
    int c = reg & 0x0f;
    channel = -1;
    if (c <= 8) {
      c += 9 * chipid;
      // A channel absorbed into a pair has nop 0 and stays at -1, so frequency and key writes to
      // it have no effect.
      if (opl.chan[c].nop != 0) channel = c;
    }
    writelog(midilog(5), "Is channel %d", channel);
  }

  // Stores an operator byte and flags the channel only on a real change, so rewriting the same
  // value does not mark the instrument as new.
  auto change = [&](int byte, u8 v) {
    if (opl.oper[opernum][byte] != v) {
      opl.oper[opernum][byte] = v;
      opl.chan[channel].needprogch = true;
    }
  };
  bool unknown = false;
  if (reg == 0x01) {
    opl.wsenable[chipid] = (value >> 5) & 1;
    if (value & 0x1f) writelog(midilog(3), "Warning: Test Register set to %02x", value & 0x1f);
  } else if (reg == 0x02) {
    opl.timer[chipid * 2] = opl.timerinit[chipid * 2] = (u16)value;
  } else if (reg == 0x03) {
    // Both timers are stepped by the same callback, but timer 2 runs at a quarter of the rate, so
    // its value is scaled by four: 0xff becomes 0x3fc, four ticks short of 0x400.
    opl.timer[chipid * 2 + 1] = opl.timerinit[chipid * 2 + 1] = (u16)(value * 4);
  } else if (reg == 0x04) {
    if (chipid == 1 && opl.mode != 2) {
      writelog(midilog(4), "Switching to 4-op mode %02x", value & 0x3f);
      for (int bit = 0; bit < 6; bit++) {
        int first = kFourOpPairs[bit][0], second = kFourOpPairs[bit][1];
        // Sounding notes end before the operators are regrouped. The second channel must be
        // released while it still exists, since its key-off writes are ignored once nop is 0.
        opl_keyonoff(first, false);
        if (value & (1u << bit)) {
          opl_keyonoff(second, false);
          opl.chan[first].nop = 4;
          opl.chan[second].nop = 0;
          opl.chan[first].needprogch = true;
        } else {
          opl.chan[first].nop = opl.chan[second].nop = 2;
          opl.chan[first].needprogch = opl.chan[second].needprogch = true;
        }
      }
    } else if (value & 0x80) {
      // Bit 7 clears the flags and nothing else; the other bits of this write do not reach the
      // mask.
      writelog(midilog(5), "IRQ Reset called");
      opl.tflag[chipid] = 0;
    } else {
      // Bits 0 and 1 run timers 1 and 2; bits 6 and 5 suppress their flags.
      opl.tmask[chipid] = (s32)(value & 0x63);
      writelog(midilog(5), "New timer mask for chip %d is %02x", chipid, opl.tmask[chipid]);
      if ((value & 3) != 0 && !opl.timer_running) {
        writelog(midilog(5), "Starting timers");
        DEV_activate_timer((u32)opl.timer_handle, 80, 1);
        opl.timer_running = 1;
      } else if ((value & 3) == 0 && opl.timer_running) {
        writelog(midilog(5), "Stopping timers");
        DEV_deactivate_timer((u32)opl.timer_handle);
        opl.timer_running = 0;
      }
    }
  } else if (reg == 0x05) {
    if (chipid == 1) opl_entermode(value & 1 ? 3 : 0);
  } else if (reg == 0x08) {
    if (value != 0) writelog(midilog(3), "Warning: write of %02x to CSW/Note-sel ignored", value);
  } else if (opernum >= 0 && ((reg >= 0x20 && reg <= 0x35) || (reg >= 0x60 && reg <= 0x75) ||
                              (reg >= 0x80 && reg <= 0x95))) {
    // The register group picks the byte: 0x20 gives 0, 0x60 gives 2 and 0x80 gives 3. Bytes 1, 4
    // and 5 are filled by other branches.
    change(reg / 32 - 1, (u8)value);
  } else if (opernum >= 0 && reg >= 0x40 && reg <= 0x55) {
    // The low six bits are not stored, so writes that differ only there do not flag the channel.
    change(1, (u8)(value & 0xc0));
    opl.chan[channel].midivol = 127;
  } else if (channel >= 0 && reg >= 0xa0 && reg <= 0xa8) {
    qx_sb16_opl_chan &ch = opl.chan[channel];
    if ((ch.freq & 0xff) != value) {
      ch.freq = (u16)((ch.freq & 0xff00) | value);
      opl_setfreq(channel);
    }
  } else if (channel >= 0 && reg >= 0xb0 && reg <= 0xb8) {
    qx_sb16_opl_chan &ch = opl.chan[channel];
    if (((ch.freq >> 8) & 0x1f) != (value & 0x1f)) {
      ch.freq = (u16)((ch.freq & 0x00ff) | ((value & 0x1f) << 8));
      opl_setfreq(channel);
    }
    // The frequency is updated first because this same register carries its high bits, and a
    // key-on must use the new note.
    opl_keyonoff(channel, (value & 0x20) != 0);
  } else if (reg == 0xbd) {
  } else if (channel >= 0 && reg >= 0xc0 && reg <= 0xc8) {
    qx_sb16_opl_chan &ch = opl.chan[channel];
    u8 *op1 = opl.oper[ch.opnum[0]];
    if ((value & 0x3f) != op1[4]) {
      u8 old = op1[4];
      op1[4] = (u8)(value & 0x3f);
      ch.needprogch = true;
      if (((old ^ op1[4]) & 1) && (ch.nop == 2 || ch.nop == 4)) ch.ncarr = (op1[4] & 1) + 1;
    }
  } else if (opernum >= 0 && reg >= 0xe0 && reg <= 0xf5) {
    change(5, (u8)(value & 7));
  } else {
    unknown = true;
  }
  if (unknown)
    writelog(midilog(3), "Attempt to write %02x to unknown OPL(%d) register %02x", value, chipid,
             reg);
}

void qx_sb16_c::opl_timerevent() {
  for (int s = 0; s < 2; s++) {
    if (opl.tmask[s] & 1) {
      // The counter runs past its 8-bit limit and is caught on the following tick. Loaded with
      // 0xfe, it is seen as 0xfe, 0xff and 0x100; the last has a zero low byte and triggers the
      // reload.
      u16 before = opl.timer[s * 2]++;
      if ((before & 0xff) == 0) {
        opl.timer[s * 2] = opl.timerinit[s * 2];
        // A masked timer still reloads and keeps counting; only its status flag is withheld.
        if (!(opl.tmask[s] & 0x40)) {
          writelog(midilog(5), "OPL Timer Interrupt: Chip %d, Timer %d", s, 1);
          opl.tflag[s] |= 0xc0;
        }
      }
    }
    if (opl.tmask[s] & 2) {
      u16 before = opl.timer[s * 2 + 1]++;
      if ((before & 0x3ff) == 0) {
        opl.timer[s * 2 + 1] = opl.timerinit[s * 2 + 1];
        if (!(opl.tmask[s] & 0x20)) {
          writelog(midilog(5), "OPL Timer Interrupt: Chip %d, Timer %d", s, 2);
          opl.tflag[s] |= 0xa0;
        }
      }
    }
  }
}

// Turns the frequency number and block into the nearest MIDI note at or below the pitch, within
// the small error of the integer steps. With 581 and block 4 the result is 440750, one octave down
// and key 9, so note 72 - 12 + 9 = 69.
void qx_sb16_c::opl_setfreq(int channel) {
  qx_sb16_opl_chan &ch = opl.chan[channel];
  u32 fnum = ch.freq & 0x3ff;
  u32 block = (ch.freq >> 10) & 7;
  writelog(midilog(5), "F-Num is %d, block is %d", fnum, block);
  // The result is in thousandths of a hertz. The product fits 32 bits even for the largest number,
  // 1023, so it can be formed before the shift.
  u32 realfreq = (u32)(fnum * 3107250u) >> (16 - block);
  ch.afreq = realfreq;
  int octave, key = 0;
  // Anything at or below about 8.175 Hz, the bottom of the MIDI range, becomes note 0.
  if (realfreq <= 8175) {
    ch.midinote = 0;
    octave = -6;
  } else {
    const u32 c5 = 523251;
    u32 e;
    if (realfreq > c5) {
      octave = 0;
      while ((realfreq >> (octave + 1)) > c5) octave++;
      e = realfreq >> octave;
    } else {
      int c = 1;
      while ((realfreq << c) < c5) c++;
      octave = -c;
      e = realfreq << c;
    }
    // Subtracting 1/17.817 lowers the pitch by one semitone. This first step is not counted, so a
    // pitch less than a semitone above the C stays at key 0.
    e -= e * 1000 / 17817;
    while (e > c5) {
      e -= e * 1000 / 17817;
      key++;
    }
    ch.midinote = (u8)(72 + 12 * octave + key);
  }
  writelog(midilog(5), "New frequency %.3f is key %d in octave %d; midi note %d",
           (double)realfreq / 1000.0, key, octave, ch.midinote);
}

void qx_sb16_c::opl_keyonoff(int channel, bool onoff) {
  if (opl.mode == fminit) return;
  qx_sb16_opl_chan &ch = opl.chan[channel];
  // The guest rewrites the key bit with every frequency change, so only a real transition produces
  // a MIDI event.
  if (ch.midion == onoff) return;
  ch.midion = onoff;
  // A MIDI channel is claimed at the first key event and kept until a full mode switch. Fifteen
  // are available for 18 FM channels; one that finds none left sends nothing.
  if (ch.midichan == 0xff) {
    for (int i = 0; i < 16; i++) {
      if (opl.midichannels & (1 << i)) {
        opl.midichannels &= (u16) ~(1 << i);
        ch.midichan = (u8)i;
        ch.needprogch = true;
        break;
      }
    }
    if (ch.midichan == 0xff) return;
  }
  u8 data[2] = {ch.midinote, (u8)(onoff ? ch.midivol : 0)};
  writemidicommand((onoff ? 0x90 : 0x80) | ch.midichan, 2, data);
}
