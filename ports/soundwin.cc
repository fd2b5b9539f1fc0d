/*
 * Plays wave packets through a ring of slots and passes MIDI messages to the host. sendwavepacket
 * fills the slot at `head`; playnextbuffer hands the slots from `tailplay` up to `head` to the
 * device; checkwaveready moves `tailfull` past those that have been played. Slots from `tailfull`
 * to `tailplay` thus belong to the device, and those from there to `head` still wait. The device
 * is opened on the first packet, or reopened on the first one after a format change.
 */
#include "ports/soundwin.h"

#include <cstring>

// A `host_out` passed in becomes the property of this object, which deletes it at the end.
qx_sound_windows_c::qx_sound_windows_c(logfunctions *owner, qx_host_sound_c *host_out)
    : qx_sound_output_c(owner), host(host_out ? host_out : qx_new_host_sound()) {
  slots.reset(new slot_t[QX_SOUNDWIN_SLOTS]);
  for (int i = 0; i < QX_SOUNDWIN_SLOTS; i++) {
    slots[i].length = 0;
    slots[i].done = true;
    slots[i].end = 0;
  }
  device->info("Sound output module 'win' initialized");
}

// The devices are closed by the card before the module goes.
qx_sound_windows_c::~qx_sound_windows_c() = default;

// True with 62 of the 64 slots in use, for example tailfull 0 and head 62. sendwavepacket refuses
// a packet in this state.
bool qx_sound_windows_c::at_stall_level() const {
  return tailfull == (head + 2) % QX_SOUNDWIN_SLOTS;
}

// Marks the written slots that the device has played.
void qx_sound_windows_c::update_done() {
  if (tailfull == tailplay) return;
  // `end` is a running total: if two packets end at 4096 and 8192, a played count of 5000 finishes
  // just the first.
  u64 played = host->pcm_bytes_played();
  for (int i = tailfull; i != tailplay; i = (i + 1) % QX_SOUNDWIN_SLOTS)
    if (slots[i].end <= played) slots[i].done = true;
}

// Reclaims finished slots.
void qx_sound_windows_c::checkwaveready() {
  update_done();
  // Slots are freed in ring order, up to the first unfinished one.
  while (tailfull != tailplay && slots[tailfull].done) {
    device->ldebug("Buffer %d done.", tailfull);
    tailfull = (tailfull + 1) % QX_SOUNDWIN_SLOTS;
  }
  if (!at_stall_level()) {
    device->ldebug("Buffer status: Head %d, TailFull %d, TailPlay %d. Ready.", head, tailfull,
                   tailplay);
    iswaveready = 1;
  }
}

int qx_sound_windows_c::waveready() {
  // The flag saves asking the host while there is room. It falls when the ring fills, and from
  // then on each call looks for finished slots.
  if (iswaveready) return 0;
  checkwaveready();
  return iswaveready ? 0 : 1;
}

int qx_sound_windows_c::midiready() {
  if (ismidiready) return 0;
  if (host->midi_busy()) return 1;
  device->ldebug("SYSEX message done, midi ready again");
  ismidiready = 1;
  return 0;
}

int qx_sound_windows_c::openmidioutput(const char *) {
  MidiOpen = false;
  std::string error;
  int ret = host->midi_open(&error) ? 0 : 1;
  if (ret == 0) MidiOpen = true;
  device->ldebug("midiOutOpen() = %d, MidiOpen: %d", ret, MidiOpen ? 1 : 0);
  return MidiOpen ? 0 : 1;
}

int qx_sound_windows_c::sendmidicommand(int, int command, int length, u8 data[]) {
  if (!MidiOpen) return 1;
  // Short messages go out at once. `value` packs the bytes for the log alone: 0x90 with data 0x3c,
  // 0x40 shows as 403c90.
  if (command != 0xf0 && command != 0xf7 && length <= 3) {
    u8 msg[4] = {(u8)command, 0, 0, 0};
    u32 value = (u32)command;
    for (int i = 0; i < length; i++) {
      msg[i + 1] = data[i];
      value |= (u32)data[i] << (8 * (i + 1));
    }
    int ret = host->midi_write(msg, (size_t)length + 1) ? 0 : 1;
    device->ldebug("midiOutShortMsg(%x) = %d", value, ret);
    return ret;
  }
  device->ldebug("SYSEX started, length %d", length);
  ismidiready = 0;
  // The command takes the first of the 256 bytes, so data beyond 255 bytes is cut off.
  if (length > QX_SOUNDWIN_SYSEX - 1) length = QX_SOUNDWIN_SYSEX - 1;
  sysex[0] = (u8)command;
  if (length > 0) memcpy(sysex + 1, data, (size_t)length);
  sysex_length = length + 1;
  if (!host->midi_write(sysex, (size_t)sysex_length)) {
    device->error("midiOutLongMsg() = %d", 1);
    return 1;
  }
  return 0;
}

int qx_sound_windows_c::closemidioutput() {
  if (!MidiOpen) return 1;
  // The reset abandons a long message still in progress, so the port counts as ready again.
  host->midi_reset();
  if (!ismidiready) {
    device->ldebug("SYSEX message done, midi ready again");
    ismidiready = 1;
  }
  int ret = host->midi_close() ? 0 : 1;
  device->ldebug("midiOutClose() = %d", ret);
  MidiOpen = false;
  return ret;
}

int qx_sound_windows_c::openwaveoutput(const char *wavedev) {
  device->ldebug("openwaveoutput(%s)", wavedev ? wavedev : "(null)");
  // Just empties the ring. The device itself is opened by playnextbuffer, when the format is
  // known.
  for (int i = 0; i < QX_SOUNDWIN_SLOTS; i++) slots[i].done = true;
  head = tailfull = tailplay = 0;
  needreopen = 0;
  return 0;
}

int qx_sound_windows_c::startwaveplayback(int freq, int nbits, int nstereo, int fmt) {
  device->ldebug("startwaveplayback(%d, %d, %d, %x)", freq, nbits, nstereo, fmt);
  // The new format is only recorded; the reopening waits for the next packet. Repeating the same
  // format does not disturb playback.
  if (freq != frequency || nbits != bits || nstereo != stereo || fmt != format) {
    frequency = freq;
    bits = nbits;
    stereo = nstereo;
    format = fmt;
    needreopen = 1;
  }
  return 0;
}

int qx_sound_windows_c::sendwavepacket(int length, u8 data[]) {
  device->ldebug("sendwavepacket(%d, %p)", length, (void *)data);
  if (length > QX_SOUNDWIN_SLOT_DATA) length = QX_SOUNDWIN_SLOT_DATA;
  // A negative length would become a huge size_t in memcpy.
  if (length < 0) length = 0;
  memcpy(slots[head].data, data, (size_t)length);
  slots[head].length = length;
  int next = (head + 1) % QX_SOUNDWIN_SLOTS;
  // `head` has not moved yet, so the refused packet lies in a free slot and the next one
  // overwrites it.
  if ((next + 1) % QX_SOUNDWIN_SLOTS == tailfull) {
    device->error("Output buffer overflow! Not played. Iswaveready was %d", iswaveready);
    iswaveready = 0;
    return 1;
  }
  head = next;
  if (at_stall_level()) {
    device->ldebug("Buffer status: Head %d, TailFull %d, TailPlay %d. Stall.", head, tailfull,
                   tailplay);
    iswaveready = 0;
  }
  playnextbuffer();
  return 0;
}

int qx_sound_windows_c::stopwaveplayback() {
  device->ldebug("stopwaveplayback()");
  return 0;
}

int qx_sound_windows_c::closewaveoutput() {
  device->ldebug("closewaveoutput");
  if (!WaveOpen) return 0;
  host->pcm_reset();
  // With the slots marked done, checkwaveready reclaims them and can set the ready flag. It may
  // read the host's played count, so it runs before the device is closed.
  for (int i = 0; i < QX_SOUNDWIN_SLOTS; i++) slots[i].done = true;
  checkwaveready();
  host->pcm_close();
  WaveOpen = false;
  head = tailfull = tailplay = 0;
  needreopen = 0;
  return 0;
}

// Opens the device with the recorded format, then with a standard rate near it, then at 11025 Hz
// mono 8-bit. 0 when one of them opened.
int qx_sound_windows_c::open_wave_device() {
  unsigned channels = (unsigned)stereo + 1;
  unsigned rate = (unsigned)frequency, nbits = (unsigned)bits;
  std::string text;
  int ret = host->pcm_open(rate, channels, nbits, &text);
  if (ret != 0) {
    device->ldebug("waveOutOpen: %s", text.c_str());
    // Picks the nearby standard rate, with channels and sample size unchanged: 8000 becomes 11025,
    // 16000 becomes 22050, 32000 becomes 44100.
    unsigned fallback = frequency < 15600 ? 11025 : frequency < 31200 ? 22050 : 44100;
    device->ldebug("Couldn't open wave device (error %d), trying frequency %d", ret, fallback);
    auto log_format = [&](unsigned r, unsigned ch, unsigned b) {
      device->ldebug("The format was: wFormatTag=%d, nChannels=%d, nSamplesPerSec=%d,", 1, ch, r);
      device->ldebug("                nAvgBytesPerSec=%d, nBlockAlign=%d, wBitsPerSample=%d",
                     ch * b / 8 * r, ch * b / 8, b);
    };
    log_format(rate, channels, nbits);
    rate = fallback;
    ret = host->pcm_open(rate, channels, nbits, &text);
    if (ret != 0) {
      device->ldebug("waveOutOpen: %s", text.c_str());
      device->ldebug("Couldn't open wave device again (error %d), trying 11KHz, mono, 8bit", ret);
      log_format(rate, channels, nbits);
      ret = host->pcm_open(11025, 1, 8, &text);
      if (ret != 0) {
        device->ldebug("waveOutOpen: %s", text.c_str());
        device->error("Couldn't open wave device (error %d)!", ret);
        return 1;
      }
    }
  }
  WaveOpen = true;
  needreopen = 0;
  return 0;
}

int qx_sound_windows_c::playnextbuffer() {
  // After a format change the reset drops what the device still holds, and those slots count as
  // done so that checkwaveready can free them.
  if (needreopen && WaveOpen) {
    host->pcm_reset();
    for (int i = tailfull; i != tailplay; i = (i + 1) % QX_SOUNDWIN_SLOTS) slots[i].done = true;
  }
  checkwaveready();
  // With nothing waiting, the old device stays open and needreopen stays set until a packet
  // arrives.
  if (tailplay == head) return 0;
  if (needreopen && WaveOpen) {
    host->pcm_close();
    WaveOpen = false;
  }
  if (!WaveOpen) {
    if (open_wave_device() != 0) return 1;
    if (tailplay == head) return 0;
  }
  for (; tailplay != head; tailplay = (tailplay + 1) % QX_SOUNDWIN_SLOTS) {
    device->ldebug("Playing buffer %d", tailplay);
    slot_t &slot = slots[tailplay];
    slot.done = false;
    std::string text;
    if (!host->pcm_write(slot.data, (size_t)slot.length, &text)) {
      device->ldebug("waveOutWrite: %s", text.c_str());
      slot.done = true;  // it will never play
    }
    // Taken after the write, so the total includes this slot.
    slot.end = host->pcm_bytes_queued();
  }
  return 0;
}
