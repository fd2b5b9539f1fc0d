#include "machine/device_table.h"

#include <cstring>

#include "frame/siminterface.h"
#include "platform/devices.h"

namespace {

bool setting_on(const char *path) {
  qx_param_bool_c *p = SIM ? SIM->get_param_bool(path) : nullptr;
  return p && p->get64() != 0;
}

bool harddrv_wanted() {
  return qx_devices.is_harddrv_enabled();
}
bool serial_wanted() {
  return qx_devices.is_serial_enabled();
}
bool parallel_wanted() {
  return qx_devices.is_parallel_enabled();
}
bool usb_uhci_wanted() {
  return qx_devices.is_usb_uhci_enabled();
}
bool usb_ohci_wanted() {
  return qx_devices.is_usb_ohci_enabled();
}
bool ne2k_wanted() {
  return setting_on("network.ne2k.enabled");
}
bool sb16_wanted() {
  return setting_on("sound.sb16.enabled");
}

// The PCI VGA stands in a PCI slot and brings the display extension's BIOS interface.
bool pcivga_wanted() {
  qx_param_string_c *ext = SIM ? SIM->get_param_string("display.vga_extension") : nullptr;
  return qx_devices.pci_bridge_dev->is_pci_device("pcivga") && ext &&
         strcmp(ext->getptr(), "vbe") == 0;
}

// The entry pair of device `mod`.
#define ENTRIES(mod) lib##mod##_LTX_plugin_init, lib##mod##_LTX_plugin_fini

// In the order of creation. The fifth column is the order of the manager's shut-down (the
// interval timer first, the PCI bridges last); the disk-image, sound-output and USB factories
// live on, and the optional devices are deleted by the registry.
const qx_device_entry_t machine_devices[] = {
    // name, kind, entries, exit order, needs i440FX, switched, condition
    {"cmos", PLUGTYPE_CORE, ENTRIES(cmos), 2, false, false, nullptr},
    {"dma", PLUGTYPE_CORE, ENTRIES(dma), 3, false, false, nullptr},
    {"pic", PLUGTYPE_CORE, ENTRIES(pic), 4, false, false, nullptr},
    {"pit", PLUGTYPE_CORE, ENTRIES(pit), 1, false, false, nullptr},
    {"vga", PLUGTYPE_CORE, ENTRIES(vga), 5, false, false, nullptr},
    {"hdimage", PLUGTYPE_CORE, ENTRIES(hdimage), 0, false, false, nullptr},
    {"floppy", PLUGTYPE_CORE, ENTRIES(floppy), 6, false, false, nullptr},
    {"soundmod", PLUGTYPE_CORE, ENTRIES(soundmod), 0, false, false, nullptr},
    {"pci", PLUGTYPE_CORE, ENTRIES(pci), 7, true, false, nullptr},
    {"pci2isa", PLUGTYPE_CORE, ENTRIES(pci2isa), 8, true, false, nullptr},
    {"usb_common", PLUGTYPE_CORE, ENTRIES(usb_common), 0, true, false, nullptr},
    {"unmapped", PLUGTYPE_OPTIONAL, ENTRIES(unmapped), 0, false, true, nullptr},
    {"biosdev", PLUGTYPE_OPTIONAL, ENTRIES(biosdev), 0, false, true, nullptr},
    {"speaker", PLUGTYPE_OPTIONAL, ENTRIES(speaker), 0, false, true, nullptr},
    {"extfpuirq", PLUGTYPE_OPTIONAL, ENTRIES(extfpuirq), 0, false, true, nullptr},
    {"gameport", PLUGTYPE_OPTIONAL, ENTRIES(gameport), 0, false, true, nullptr},
    {"pci_ide", PLUGTYPE_OPTIONAL, ENTRIES(pci_ide), 0, true, true, nullptr},
    {"acpi", PLUGTYPE_OPTIONAL, ENTRIES(acpi), 0, true, true, nullptr},
    {"ioapic", PLUGTYPE_OPTIONAL, ENTRIES(ioapic), 0, false, true, nullptr},
    {"keyboard", PLUGTYPE_OPTIONAL, ENTRIES(keyboard), 0, false, false, nullptr},
    {"harddrv", PLUGTYPE_OPTIONAL, ENTRIES(harddrv), 0, false, false, harddrv_wanted},
    {"serial", PLUGTYPE_OPTIONAL, ENTRIES(serial), 0, false, false, serial_wanted},
    {"parallel", PLUGTYPE_OPTIONAL, ENTRIES(parallel), 0, false, false, parallel_wanted},
    {"pcivga", PLUGTYPE_OPTIONAL, ENTRIES(pcivga), 0, true, false, pcivga_wanted},
    {"usb_uhci", PLUGTYPE_OPTIONAL, ENTRIES(usb_uhci), 0, true, false, usb_uhci_wanted},
    {"usb_ohci", PLUGTYPE_OPTIONAL, ENTRIES(usb_ohci), 0, true, false, usb_ohci_wanted},
    {"ne2k", PLUGTYPE_OPTIONAL, ENTRIES(ne2k), 0, false, false, ne2k_wanted},
    {"sb16", PLUGTYPE_OPTIONAL, ENTRIES(sb16), 0, false, false, sb16_wanted},
};

#undef ENTRIES

}  // namespace

qx_device_table_t qx_machine_devices() {
  return machine_devices;
}
