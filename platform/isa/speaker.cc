#include "platform/isa/speaker.h"

#include "host/osdep_input.h"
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

qx_speaker_c::qx_speaker_c() {
  put("SPEAK");
  beep_info.frequency = 0;
  beep_info.duration = 0;
  beeps_played = 0;
  frequency = 0.0f;
  start_usec = 0;
}

qx_speaker_c::~qx_speaker_c() {
  ldebug("Exit");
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
  if (qx_display) qx_display->beep_on(freq);
}

void qx_speaker_c::beep_off() {
  if (frequency == 0.0f) return;  // no tone on
  beep_info.frequency = u32(frequency);
  beep_info.duration = u32((qx_pc_system.time_usec() - start_usec) / 1000);
  beeps_played++;
  qx_host_beep(this, beep_info.frequency, beep_info.duration);
  if (qx_display) qx_display->beep_off();
  frequency = 0.0f;
}
