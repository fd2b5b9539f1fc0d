#pragma once
// The text-mode configuration interface ("textconfig"): the start menu, the options menus that walk
// the parameter tree, the runtime menu, the questions the simulator asks during a run, and the
// text display and entry of every parameter class. Menus, parameter displays and messages go to
// standard error, prompts to standard output, answers come line by line from standard input.

#include "frame/param_text.h"
#include "frame/siminterface.h"
#include "frame/types.h"

// Registers the interface with the simulator interface under the name "textconfig".
int init_text_config_interface();

int ci_callback(void *data, ci_command_t command);
QxEvent *config_interface_notify_callback(void *data, QxEvent *event);

// Menus: 0 install the notify callback, 1 start menu, 2 options menu, 8 begin simulation,
// 9 runtime menu. Returns 0, or -1 when the user quits or the input ends at a menu that would
// only come back.
int qx_config_interface(int menu);

// Walks the menu list at `path`.
int do_menu(const char *path);
// Log actions of every device (individual 0) or of one chosen device (individual 1).
int qx_log_options(int individual);
void qx_print_log_action_table();

// The actions offered after a log event ("debug" is in the table but not offered).
extern const char *log_action_ask_choices[];
extern int log_action_n_choices;
