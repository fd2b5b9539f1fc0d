#pragma once
// Entries for the device plugins that a processor test program leaves out: each one loads
// nothing, so the machine is the processor, memory, the device manager's port tables and the
// test's own fakes. The program still defines the entries of the CMOS and the interrupt
// controller, which install its fakes. With SYSTEM_FAKE_PLUGINS_REAL_CHIPSET defined first, the
// PCI host bridge, the PCI-to-ISA bridge, its IDE function and the power-management function
// are the real ones.
//
// Include this header in one test file per program only (it defines the plugin entries).

#include "platform/plugin.h"
#include "platform/devices.h"

#define SYSTEM_FAKE_PLUGIN(mod)                                             \
  int lib##mod##_LTX_plugin_init(plugin_t *, plugintype_t, int, char *[]) { \
    return 0;                                                               \
  }                                                                         \
  void lib##mod##_LTX_plugin_fini(void) {}
SYSTEM_FAKE_PLUGIN(dma)
SYSTEM_FAKE_PLUGIN(pit)
SYSTEM_FAKE_PLUGIN(vga)
SYSTEM_FAKE_PLUGIN(pcivga)
SYSTEM_FAKE_PLUGIN(floppy)
SYSTEM_FAKE_PLUGIN(keyboard)
SYSTEM_FAKE_PLUGIN(speaker)
SYSTEM_FAKE_PLUGIN(extfpuirq)
SYSTEM_FAKE_PLUGIN(gameport)
SYSTEM_FAKE_PLUGIN(ioapic)
#ifndef SYSTEM_FAKE_PLUGINS_REAL_CHIPSET
SYSTEM_FAKE_PLUGIN(pci)
SYSTEM_FAKE_PLUGIN(pci2isa)
SYSTEM_FAKE_PLUGIN(pci_ide)
SYSTEM_FAKE_PLUGIN(acpi)
#endif

// The CMOS and interrupt-controller entries of a program that brings its own fakes of both:
// loading them installs `cmos` and `pic` in the device manager.
#define SYSTEM_FAKE_CMOS_AND_PIC(cmos, pic)                              \
  int libcmos_LTX_plugin_init(plugin_t *, plugintype_t, int, char *[]) { \
    qx_devices.cmos_dev = &(cmos);                                       \
    return 0;                                                            \
  }                                                                      \
  void libcmos_LTX_plugin_fini(void) {}                                  \
  int libpic_LTX_plugin_init(plugin_t *, plugintype_t, int, char *[]) {  \
    qx_devices.pic_dev = &(pic);                                         \
    return 0;                                                            \
  }                                                                      \
  void libpic_LTX_plugin_fini(void) {}
