#pragma once
// The machine's device table: every device of the PC, in the order the device manager creates
// them. The start-up installs it before the machine is built. The entry pairs of the devices, each
// defined by the component it creates, are declared here.

#include "platform/device_table.h"

qx_device_table_t qx_machine_devices();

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
