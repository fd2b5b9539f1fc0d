#pragma once
// The sound output modules: what the sound card hands to the host. A module offers one wave
// channel (PCM packets) and one MIDI channel (MIDI messages). The base class is the "dummy"
// module, which accepts everything and plays nothing; qx_sound_windows_c plays through the host.
// Modules have no logger of their own: they write through the logger of the device that owns them.
//
// Results: 0 means success or "ready", 1 failure or "not ready".

#include "frame/logio.h"
#include "frame/types.h"
#include "platform/devmodel.h"

class qx_sound_output_c : public logfunctions {
 public:
  explicit qx_sound_output_c(logfunctions *owner);
  virtual ~qx_sound_output_c();

  virtual int waveready();
  virtual int midiready();
  virtual int openmidioutput(const char *mididev);
  virtual int sendmidicommand(int delta, int command, int length, u8 data[]);
  virtual int closemidioutput();
  virtual int openwaveoutput(const char *wavedev);
  virtual int startwaveplayback(int frequency, int bits, int stereo, int format);
  virtual int sendwavepacket(int length, u8 data[]);
  virtual int stopwaveplayback();
  virtual int closewaveoutput();

 protected:
  logfunctions *device;
};

// The factory of output modules, one of the core devices.
class qx_soundmod_ctl_c : public qx_soundmod_ctl_stub_c {
 public:
  qx_soundmod_ctl_c() = default;
  ~qx_soundmod_ctl_c() override = default;
  int init_module(const char *type, void **module, logfunctions *device) override;
};

extern qx_soundmod_ctl_c *theSoundModCtl;
