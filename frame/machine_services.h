#pragma once
// What the simulator interface and the log reach above the frame: the configuration files, the
// start-up and the orderly shut-down, and the display. The machine fills the table when it is
// linked into a program (machine/startup.cc); in a program without it the entries stay null and
// the calls that need one do nothing or fail.

#include "frame/types.h"

struct qx_machine_services_t {
  void (*reset_options)();
  char *(*find_mirvorc)();  // malloc'ed path of the default configuration file, or null
  int (*read_configuration)(const char *rcfile);
  int (*write_configuration)(const char *rcfile, int overwrite);
  int (*atexit)();
  int (*begin_simulation)(int argc, char *argv[]);
  void (*service_pending_signal)();
  void (*refresh_vga)();
  void (*handle_events)();
  void (*set_display_mode)(int mode);
};

extern qx_machine_services_t qx_machine_services;
