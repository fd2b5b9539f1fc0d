#pragma once
// The plugin registry. Every device kind and display back end is created by its plugin entry pair
// (lib<name>_LTX_plugin_init / lib<name>_LTX_plugin_fini), all linked into the program; the
// devices' entries are declared with the machine's device table (machine/device_table.h). Core
// devices (type 101) are driven one by one by the device manager; optional devices (type 102) are
// listed here and initialised, reset, saved, restored and deleted in registration order.

#include "frame/types.h"

class qx_devmodel_c;

typedef int plugintype_t;
#define PLUGTYPE_CORE 101
#define PLUGTYPE_OPTIONAL 102

// The plugin record handed to an entry; always null in this system (all entries are linked in).
struct plugin_t;

struct device_t {
  const char *name;
  plugin_t *plugin;
  qx_devmodel_c *devmodel;
  device_t *next;
};

extern device_t *devices;

void pluginRegisterDeviceDevmodel(plugin_t *plugin, plugintype_t type, qx_devmodel_c *devmodel,
                                  const char *name);
void pluginUnregisterDeviceDevmodel(plugin_t *plugin);
int pluginDevicePresent(const char *name);

void qx_init_plugins();
void qx_reset_plugins(unsigned type);
void qx_plugins_register_state();
void qx_plugins_after_restore_state();
void qx_unload_plugins();
void plugin_startup();

// Declares the entry pair of one plugin, for example QX_PLUGIN_ENTRY_FOR_MODULE(pic) gives
// libpic_LTX_plugin_init and libpic_LTX_plugin_fini.
#define QX_PLUGIN_ENTRY_FOR_MODULE(mod)                                                        \
  int lib##mod##_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]); \
  void lib##mod##_LTX_plugin_fini(void)

// The entry pairs of the display back ends, each defined by its back end.
QX_PLUGIN_ENTRY_FOR_MODULE(nogui);
QX_PLUGIN_ENTRY_FOR_MODULE(rfb);
QX_PLUGIN_ENTRY_FOR_MODULE(win32);
