#pragma once
// The device table of a processor test program: the machine's, with the devices the program
// leaves out loading nothing, so that the machine is the processor, memory, the device manager's
// port tables and the test's own fakes. The program brings fakes of the CMOS and the interrupt
// controller, which their entries install. With SYSTEM_FAKE_PLUGINS_REAL_CHIPSET defined first,
// the PCI host bridge, the PCI-to-ISA bridge, its IDE function and the power-management function
// are the real ones.
//
// Include this header in one test file per program only (it defines the table's installer).

#include "platform/devices.h"
#include "tests/support/device_table_support.h"

// A CMOS that stores nothing (the device manager writes the memory size into it).
class system_quiet_cmos_c : public qx_cmos_stub_c {
 public:
  u32 get_reg(unsigned) override { return 0; }
  void set_reg(unsigned, u32) override {}
  void checksum_cmos() override {}
};

#ifndef SYSTEM_FAKE_PLUGINS_REAL_CHIPSET
#define SYSTEM_FAKE_CHIPSET                                                          \
  {"pci", load_no_device}, {"pci2isa", load_no_device}, {"pci_ide", load_no_device}, \
      {"acpi", load_no_device},
#else
#define SYSTEM_FAKE_CHIPSET
#endif

// Defines system_fake_install_devices(), which installs the table with `cmos` and `pic` as the
// CMOS and the interrupt controllers; call it before the machine is built.
#define SYSTEM_FAKE_CMOS_AND_PIC(cmos, pic)                                   \
  void system_fake_install_devices() {                                        \
    static const std::vector<qx_device_entry_t> table =                       \
        machine_devices_with({{"cmos",                                        \
                               +[](plugin_t *, plugintype_t, int, char *[]) { \
                                 qx_devices.cmos_dev = &(cmos);               \
                                 return 0;                                    \
                               }},                                            \
                              {"pic",                                         \
                               +[](plugin_t *, plugintype_t, int, char *[]) { \
                                 qx_devices.pic_dev = &(pic);                 \
                                 return 0;                                    \
                               }},                                            \
                              {"dma", load_no_device},                        \
                              {"pit", load_no_device},                        \
                              {"vga", load_no_device},                        \
                              {"pcivga", load_no_device},                     \
                              {"floppy", load_no_device},                     \
                              {"keyboard", load_no_device},                   \
                              {"speaker", load_no_device},                    \
                              {"extfpuirq", load_no_device},                  \
                              {"gameport", load_no_device},                   \
                              {"ioapic", load_no_device},                     \
                              SYSTEM_FAKE_CHIPSET});                          \
    qx_devices.set_device_table(table);                                       \
  }
