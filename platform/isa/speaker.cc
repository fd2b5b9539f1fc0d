#include "platform/isa/speaker.h"

#include "platform/plugin.h"
#include "platform/devices.h"
#include "platform/pc_system.h"
#include "platform/display_port.h"

qx_speaker_c *theSpeaker = nullptr;

int libspeaker_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)argc;
  (void)argv;
  theSpeaker = new qx_speaker_c();
  qx_devices.speaker_dev = theSpeaker;
  pluginRegisterDeviceDevmodel(plugin, type, theSpeaker, "speaker");
  return 0;
}

void libspeaker_LTX_plugin_fini(void) {
  delete theSpeaker;
  theSpeaker = nullptr;
}

qx_speaker_c::qx_speaker_c() : host(new qx_host_beeper_c()) {
  put("SPEAK");
  beep_info.frequency = 0;
  beep_info.duration = 0;
  beeps_played = 0;
  frequency = 0.0f;
  start_usec = 0;
}

qx_speaker_c::~qx_speaker_c() {
  // The run is over: tones the host has not played yet are not worth keeping the user waiting.
  host->stop_within(kPlayOutAtEnd);
  report_host_failure();
  ldebug("Exit");
}

// A host without sound stays silent; the reason is told once (the beep threads find it out
// after the tone that met it has ended).
void qx_speaker_c::report_host_failure() {
  std::string failure = host->take_failure();
  if (!failure.empty())
    info("no host sound for the speaker (%s): its tones are not played", failure.c_str());
}

void qx_speaker_c::init() {
  beep_off();
}

void qx_speaker_c::reset(unsigned type) {
  (void)type;
  beep_off();
}

void qx_speaker_c::beep_on(float freq) {
  frequency = freq;
  start_usec = qx_pc_system.time_usec();
  report_host_failure();
  if (qx_display) qx_display->beep_on(freq);
}

void qx_speaker_c::beep_off() {
  if (frequency == 0.0f) return;  // no tone on
  beep_info.frequency = u32(frequency);
  beep_info.duration = u32((qx_pc_system.time_usec() - start_usec) / 1000);
  beeps_played++;
  ldebug("host beep: %u Hz for %u ms", beep_info.frequency, beep_info.duration);
  host->play(beep_info.frequency, beep_info.duration);
  if (qx_display) qx_display->beep_off();
  frequency = 0.0f;
}
