#pragma once
// The entries of the desktop display and its dialogs (built with GTK, MIRVO_HAVE_GTK), for the
// start-up to call without the GTK headers.

#include "platform/plugin.h"

// Registers the dialog configuration interface under the name "win32config".
int init_win32_config_interface();
// Makes the desktop window the display.
int libwin32_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]);
