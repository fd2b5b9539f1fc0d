#include "platform/plugin.h"

#include <cstring>
#include <new>

#include "frame/logio.h"
#include "platform/devmodel.h"

// The registry's logger, also used by the default device interfaces.
static logfunctions thePluginLog;
logfunctions *pluginlog = &thePluginLog;

device_t *devices = nullptr;

void pluginRegisterDeviceDevmodel(plugin_t *plugin, plugintype_t type, qx_devmodel_c *devmodel,
                                  const char *name) {
  // Core devices are driven by the device manager through their own pointers.
  if (type == PLUGTYPE_CORE) return;
  device_t *node = new (std::nothrow) device_t;
  if (node == nullptr) {
    pluginlog->panic("can't allocate device_t");
    return;
  }
  node->name = name;
  node->plugin = plugin;
  node->devmodel = devmodel;
  node->next = nullptr;
  device_t **tail = &devices;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
}

void pluginUnregisterDeviceDevmodel(plugin_t *plugin) {
  for (device_t **link = &devices; *link; link = &(*link)->next) {
    device_t *node = *link;
    if (node->plugin != plugin) continue;
    *link = node->next;
    delete node;
    return;
  }
}

int pluginDevicePresent(const char *name) {
  for (device_t *node = devices; node; node = node->next) {
    if (std::strcmp(node->name, name) == 0) return 1;
  }
  return 0;
}

void qx_init_plugins() {
  for (device_t *node = devices; node; node = node->next) {
    pluginlog->info("init_dev of '%s' plugin device by virtual method", node->name);
    node->devmodel->init();
  }
}

void qx_reset_plugins(unsigned type) {
  for (device_t *node = devices; node; node = node->next) {
    pluginlog->info("reset of '%s' plugin device by virtual method", node->name);
    node->devmodel->reset(type);
  }
}

void qx_plugins_register_state() {
  for (device_t *node = devices; node; node = node->next) {
    pluginlog->info("register state of '%s' plugin device by virtual method", node->name);
    node->devmodel->register_state();
  }
}

void qx_plugins_after_restore_state() {
  for (device_t *node = devices; node; node = node->next) node->devmodel->after_restore_state();
}

void qx_unload_plugins() {
  device_t *node = devices;
  while (node) {
    device_t *next = node->next;
    if (node->plugin == nullptr && node->devmodel) delete node->devmodel;
    delete node;
    node = next;
  }
  devices = nullptr;
}

// Every entry is linked into the program and devices call the device manager and the system
// timer service directly, so there is no table of service entry points to bind.
void plugin_startup() {}
