#pragma once
// The plugin registry. Every device kind and display back end is created by its plugin entry pair
// (lib<name>_LTX_plugin_init / lib<name>_LTX_plugin_fini), all linked into the program. Core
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

// The entry pairs of every plugin of the system. Each is defined by the component it creates.
QX_PLUGIN_ENTRY_FOR_MODULE(unmapped);
QX_PLUGIN_ENTRY_FOR_MODULE(biosdev);
QX_PLUGIN_ENTRY_FOR_MODULE(cmos);
QX_PLUGIN_ENTRY_FOR_MODULE(dma);
QX_PLUGIN_ENTRY_FOR_MODULE(pic);
QX_PLUGIN_ENTRY_FOR_MODULE(pit);
QX_PLUGIN_ENTRY_FOR_MODULE(vga);
QX_PLUGIN_ENTRY_FOR_MODULE(pcivga);
QX_PLUGIN_ENTRY_FOR_MODULE(floppy);
QX_PLUGIN_ENTRY_FOR_MODULE(harddrv);
QX_PLUGIN_ENTRY_FOR_MODULE(hdimage);
QX_PLUGIN_ENTRY_FOR_MODULE(keyboard);
QX_PLUGIN_ENTRY_FOR_MODULE(speaker);
QX_PLUGIN_ENTRY_FOR_MODULE(extfpuirq);
QX_PLUGIN_ENTRY_FOR_MODULE(gameport);
QX_PLUGIN_ENTRY_FOR_MODULE(pci);
QX_PLUGIN_ENTRY_FOR_MODULE(pci2isa);
QX_PLUGIN_ENTRY_FOR_MODULE(pci_ide);
QX_PLUGIN_ENTRY_FOR_MODULE(ioapic);
QX_PLUGIN_ENTRY_FOR_MODULE(acpi);
QX_PLUGIN_ENTRY_FOR_MODULE(serial);
QX_PLUGIN_ENTRY_FOR_MODULE(parallel);
QX_PLUGIN_ENTRY_FOR_MODULE(sb16);
QX_PLUGIN_ENTRY_FOR_MODULE(soundmod);
QX_PLUGIN_ENTRY_FOR_MODULE(ne2k);
QX_PLUGIN_ENTRY_FOR_MODULE(usb_common);
QX_PLUGIN_ENTRY_FOR_MODULE(usb_uhci);
QX_PLUGIN_ENTRY_FOR_MODULE(usb_ohci);
QX_PLUGIN_ENTRY_FOR_MODULE(nogui);
QX_PLUGIN_ENTRY_FOR_MODULE(rfb);
QX_PLUGIN_ENTRY_FOR_MODULE(win32);
