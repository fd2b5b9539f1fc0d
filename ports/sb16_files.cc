// The card's output files: Standard MIDI File or raw MIDI bytes, Creative Voice File or raw
// samples.
#include "frame/siminterface.h"
#include "ports/sb16.h"

namespace {

// Header and first track events of the Standard MIDI File: one track, 384 ticks per quarter note
// at 500000 us per quarter (one tick = one 1302 us step of the MIDI clock), 4/4 time. The track
// length at offset 18 is patched when the file is finished.
const u8 kMidiHeader[37] = {'M',  'T',  'h',  'd',  0x00, 0x00, 0x00, 0x06, 0x00, 0x00,
                            0x00, 0x01, 0x01, 0x80, 'M',  'T',  'r',  'k',  0x7f, 0xff,
                            0xff, 0xff, 0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20, 0x00,
                            0xff, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08};

const u8 kVocHeader[26] = {'C', 'r', 'e', 'a', 't', 'i', 'v',  'e',  ' ',  'V',  'o',  'i',  'c',
                           'e', ' ', 'F', 'i', 'l', 'e', 0x1a, 0x1a, 0x00, 0x14, 0x01, 0x1f, 0x11};

}  // namespace

bool qx_sb16_c::open_midi_file() {
  const char *name = SIM->get_param_string("sound.sb16.midifile")->getptr();
  midi_out = fopen(name, "wb");
  if (!midi_out) {
    writelog(midilog(2), "Error opening file %s. Midimode disabled.", name);
    midimode = 0;
    return false;
  }
  if (midimode == 2) fwrite(kMidiHeader, 1, sizeof(kMidiHeader), midi_out);
  return true;
}

bool qx_sb16_c::open_wave_file() {
  const char *name = SIM->get_param_string("sound.sb16.wavefile")->getptr();
  wave_out = fopen(name, "wb");
  if (!wave_out) {
    writelog(wavelog(2), "Error opening file %s. Wavemode disabled.", name);
    wavemode = 0;
    return false;
  }
  if (wavemode == 2) fwrite(kVocHeader, 1, sizeof(kVocHeader), wave_out);
  return true;
}

void qx_sb16_c::writemidibyte(u8 value) const {
  fputc(value, midi_out);
}

// A variable-length quantity of at most four bytes: bits above bit 27 are lost.
void qx_sb16_c::writedeltatime(u32 deltatime) const {
  u8 bytes[4];
  int count = 0;
  do {
    bytes[count++] = (u8)(deltatime & 0x7f);
    deltatime >>= 7;
  } while (deltatime != 0 && count < 4);
  for (int i = count - 1; i >= 0; i--) writemidibyte((u8)(bytes[i] | (i > 0 ? 0x80 : 0)));
}

void qx_sb16_c::finishmidifile() {
  static const u8 kEndOfTrack[4] = {0x00, 0xff, 0x2f, 0x00};
  fwrite(kEndOfTrack, 1, sizeof(kEndOfTrack), midi_out);
  long length = ftell(midi_out);
  if (length <= 21) panic("finishmidifile with track length too short");
  u32 track = (u32)(length - 22);
  u8 be[4] = {(u8)(track >> 24), (u8)(track >> 16), (u8)(track >> 8), (u8)track};
  fseek(midi_out, 18, SEEK_SET);
  fwrite(be, 1, 4, midi_out);
  fclose(midi_out);
  midi_out = nullptr;
}

void qx_sb16_c::finishvocfile() {
  fputc(0, wave_out);
  fclose(wave_out);
  wave_out = nullptr;
}

void qx_sb16_c::writevocblock(int block, u32 headerlen, u8 header[], u32 datalen, u8 data[]) {
  if (block > 9) {
    writelog(wavelog(3), "VOC Block %d not recognized, ignored.", block);
    return;
  }
  u32 length = headerlen + datalen;
  u8 start[4] = {(u8)block, (u8)length, (u8)(length >> 8), (u8)(length >> 16)};
  fwrite(start, 1, 4, wave_out);
  writelog(wavelog(5), "Voc block %d; Headerlen %d; Datalen %d", block, headerlen, datalen);
  if (headerlen) fwrite(header, 1, headerlen, wave_out);
  if (datalen) fwrite(data, 1, datalen, wave_out);
}

// Emulator command 6: every output is finished and switched off.
void qx_sb16_c::close_outputs_for_emulator() {
  if (midimode == 2 && midi_out) finishmidifile();
  if (midimode == 3 && midi_out) {
    fclose(midi_out);
    midi_out = nullptr;
  }
  if (midimode == 1 && output_module) output_module->closemidioutput();
  midimode = 0;
  if ((wavemode == 2 || wavemode == 3) && wave_out) dsp_send_held_samples();
  if (wavemode == 2 && wave_out) finishvocfile();
  if (wavemode == 3 && wave_out) {
    fclose(wave_out);
    wave_out = nullptr;
  }
  if ((wavemode == 0 || wavemode == 1) && output_module) output_module->closewaveoutput();
  wavemode = 0;
}
