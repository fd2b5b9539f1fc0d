#pragma once
// The sound output module that plays through the host: wave packets go to the host's PCM output
// through a ring of 64 buffers, MIDI messages to the host's MIDI port. No threads and no
// callbacks: which buffers have finished is learned from the frames played whenever the card
// asks whether the module is ready or hands over a new packet.

#include <memory>
#include <string>

#include "host/osdep_sound.h"
#include "ports/soundmod.h"

#define QX_SOUNDWIN_SLOTS 64
#define QX_SOUNDWIN_SLOT_DATA 8256
#define QX_SOUNDWIN_SYSEX 256

class qx_sound_windows_c : public qx_sound_output_c {
 public:
  // `host` is the host sound output to play on; null means the host's own.
  explicit qx_sound_windows_c(logfunctions *owner, qx_host_sound_c *host = nullptr);
  ~qx_sound_windows_c() override;

  int waveready() override;
  int midiready() override;
  int openmidioutput(const char *mididev) override;
  int sendmidicommand(int delta, int command, int length, u8 data[]) override;
  int closemidioutput() override;
  int openwaveoutput(const char *wavedev) override;
  int startwaveplayback(int frequency, int bits, int stereo, int format) override;
  int sendwavepacket(int length, u8 data[]) override;
  int stopwaveplayback() override;
  int closewaveoutput() override;

  // The ring, for the tests.
  int head = 0, tailfull = 0, tailplay = 0;
  int iswaveready = 1;
  int needreopen = 0;

 private:
  struct slot_t {
    u8 data[QX_SOUNDWIN_SLOT_DATA];
    int length;
    bool done;  // the device has played it (or never will)
    u64 end;    // the host's played-byte count at which it is done
  };

  bool at_stall_level() const;
  void checkwaveready();
  void update_done();
  int playnextbuffer();
  int open_wave_device();

  std::unique_ptr<qx_host_sound_c> host;
  bool MidiOpen = false;
  int ismidiready = 1;
  bool WaveOpen = false;
  int frequency = 0, bits = 0, stereo = 0, format = 0;
  std::unique_ptr<slot_t[]> slots;
  u8 sysex[QX_SOUNDWIN_SYSEX];
  int sysex_length = 0;
};
