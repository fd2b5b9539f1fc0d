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
  void (*signal_handler)(int signum);
  // The text menus, for the dialogs to fall back to without a desktop: the configuration
  // interface's callback (a ci_command_t) and the notify callback of its questions.
  int (*text_config_interface)(void *data, int command);
  struct QxEvent *(*text_notify)(void *data, struct QxEvent *event);
  // Creates a flat disk image of `sectors` sectors: 0; -1 when the file exists and `overwrite`
  // is 0; -2 when it cannot be created; -3 when it cannot be written.
  int (*create_disk_image)(const char *filename, s64 sectors, unsigned overwrite);
  // Saved state: writes the configuration, the log options and the saved parameter trees to
  // `folder`; reads them back from general.restore_path. 1 on success, 0 on failure.
  int (*save_state)(const char *folder);
  int (*restore_config)();
  int (*restore_logopts)();
  int (*restore_hardware)();
  int (*restore_mirvo_param)(class qx_list_c *root, const char *folder, const char *name);
  // The configuration line that named the image file `file`, or null.
  const char *(*config_line_naming)(const char *file);
  void (*refresh_vga)();
  void (*handle_events)();
  void (*set_display_mode)(int mode);
};

extern qx_machine_services_t qx_machine_services;
