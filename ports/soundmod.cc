/*
 * Registers a factory for sound output modules with the device table and supplies the silent
 * module. The plugin's init function puts the factory in the table, and the fini function puts the
 * stub back. A device asks the factory for a module by name and gets an object that logs through
 * that device. The silent module answers 0 to everything, so a card runs on without sound.
 */
#include "ports/soundmod.h"

#include <cstring>

#include "platform/plugin.h"
#include "platform/devices.h"
#include "ports/soundwin.h"

qx_soundmod_ctl_c *theSoundModCtl = nullptr;

int libsoundmod_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)plugin;
  (void)type;
  (void)argc;
  (void)argv;
  theSoundModCtl = new qx_soundmod_ctl_c();
  qx_devices.soundmod_ctl = theSoundModCtl;
  return 0;
}

void libsoundmod_LTX_plugin_fini(void) {
  if (theSoundModCtl) {
    // The stub replaces the factory before it is deleted, so the table never points at a freed
    // object.
    if (qx_devices.soundmod_ctl == theSoundModCtl)
      qx_devices.soundmod_ctl = &qx_devices.stubs.soundmod_ctl;
    delete theSoundModCtl;
    theSoundModCtl = nullptr;
  }
}

int qx_soundmod_ctl_c::init_module(const char *type, void **module, logfunctions *device) {
  // Both branches store a qx_sound_output_c pointer, so the void pointer must be cast back to that
  // type.
  if (strcmp(type, "default") == 0) {
    *module = static_cast<qx_sound_output_c *>(new qx_sound_windows_c(device));
  } else if (strcmp(type, "dummy") == 0) {
    *module = new qx_sound_output_c(device);
  } else {
    device->panic("unknown sound module type '%s'", type);
    *module = nullptr;
  }
  return 0;
}

qx_sound_output_c::qx_sound_output_c(logfunctions *owner) : device(owner) {}

qx_sound_output_c::~qx_sound_output_c() = default;

int qx_sound_output_c::waveready() {
  return 0;
}
int qx_sound_output_c::midiready() {
  return 0;
}
int qx_sound_output_c::openmidioutput(const char *) {
  return 0;
}
int qx_sound_output_c::sendmidicommand(int, int, int, u8[]) {
  return 0;
}
int qx_sound_output_c::closemidioutput() {
  return 0;
}
int qx_sound_output_c::openwaveoutput(const char *) {
  return 0;
}
int qx_sound_output_c::startwaveplayback(int, int, int, int) {
  return 0;
}
int qx_sound_output_c::sendwavepacket(int, u8[]) {
  return 0;
}
int qx_sound_output_c::stopwaveplayback() {
  return 0;
}
int qx_sound_output_c::closewaveoutput() {
  return 0;
}
