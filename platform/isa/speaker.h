// The PC speaker: turns the interval timer's tone requests into host sound.
// beep_on/beep_off are passed on to the display back end; when a tone ends
// it is played once on the host for as long as it lasted in emulated time,
// on a host thread of its own (see the host layer's beeper). When the machine
// goes away, tones not yet heard are cut short: the program ends at once.
#pragma once

#include <chrono>
#include <memory>

#include "host/osdep_beep.h"
#include "frame/types.h"
#include "platform/devmodel.h"

class qx_speaker_c : public qx_speaker_stub_c {
 public:
  qx_speaker_c();
  ~qx_speaker_c() override;

  void init() override;
  void reset(unsigned type) override;

  void beep_on(float frequency) override;
  void beep_off() override;

  // The last tone handed to the host: whole hertz and whole milliseconds.
  struct beep_info_t {
    u32 frequency;
    u32 duration;
  } beep_info;
  u32 beeps_played;  // number of tones handed to the host
  std::unique_ptr<qx_host_beeper_c> host;

 private:
  void report_host_failure();

  // How long tones still queued at the end of the run may play on.
  static constexpr std::chrono::milliseconds kPlayOutAtEnd{300};

  float frequency;  // of the tone that is on; 0 = no tone
  u64 start_usec;
};

extern qx_speaker_c *theSpeaker;
