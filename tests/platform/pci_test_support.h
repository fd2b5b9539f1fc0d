#pragma once
// Small fakes and fixtures shared by the chipset tests: the interrupt controller, the I/O APIC
// inputs and the CMOS seen through their device interfaces, the few configuration settings the
// chipset reads, the two PCI bridges built and removed, and configuration-space access through
// the processor's ports. The machine pieces common to all device tests come from tests/support.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/logio.h"
#include "frame/paramtree.h"
#include "machine/device_table.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/devmodel.h"
#include "platform/pc_system.h"
#include "platform/pci/pci.h"
#include "platform/pci/pci2isa.h"
#include "platform/pci/pci_ide.h"
#include "tests/support/log_capture.h"
#include "tests/support/machine_fixture.h"

namespace pci_test {

using LogCapture = test_support::log_capture_t;
using test_support::fresh_port_tables;
using test_support::report_panics;
using test_support::restore;
using test_support::run_usec;
using test_support::snapshot;
using test_support::state_of;

// An interrupt controller that counts every raise and lower call (repeated calls included, so that
// a bridge that signals a line twice shows), unlike the edge counter of the motherboard tests.
class FakePic : public qx_pic_stub_c {
 public:
  void raise_irq(unsigned irq) override {
    raises[irq & 15]++;
    level[irq & 15] = true;
  }
  void lower_irq(unsigned irq) override {
    lowers[irq & 15]++;
    level[irq & 15] = false;
  }
  void set_mode(unsigned master, u8 mode) override { modes.push_back({master, mode}); }
  u8 IAC() override {
    iac_count++;
    return iac_vector;
  }
  void clear() {
    for (int i = 0; i < 16; i++) raises[i] = lowers[i] = 0, level[i] = false;
    modes.clear();
    iac_count = 0;
  }
  int raises[16] = {};
  int lowers[16] = {};
  bool level[16] = {};
  std::vector<std::pair<unsigned, u8>> modes;
  int iac_count = 0;
  u8 iac_vector = 0x08;
};

class FakeIoapic : public qx_ioapic_stub_c {
 public:
  void set_irq_level(u8 int_in, unsigned lvl) override {
    if (int_in < 24) level[int_in] = lvl;
    calls++;
  }
  unsigned level[24] = {};
  int calls = 0;
};

using FakeCmos = test_support::fake_cmos_t;

// Builds (once) the settings the chipset reads, with defaults: no PCI slot used, ATA channel 0
// enabled, channel 1 disabled.
inline void ensure_settings() {
  test_support::ensure_root();
  if (SIM->get_param("pci.slot.1") != nullptr) return;
  qx_list_c *pci = static_cast<qx_list_c *>(SIM->get_param("pci"));
  if (pci == nullptr) pci = new qx_list_c(root_param, "pci", 8);
  if (SIM->get_param("pci.i440fx_support") == nullptr)
    new qx_param_bool_c(pci, "i440fx_support", "i440FX", "", 1);
  qx_list_c *slot = new qx_list_c(pci, "slot", 5);
  for (int n = 1; n <= 5; n++) {
    char name[4];
    std::snprintf(name, sizeof(name), "%d", n);
    new qx_param_string_c(slot, name, name, "", "", 20);
  }
  if (SIM->get_param("ata.0.resources.enabled") == nullptr) {
    qx_list_c *ata = static_cast<qx_list_c *>(SIM->get_param("ata"));
    if (ata == nullptr) ata = new qx_list_c(root_param, "ata", 4);
    for (int ch = 0; ch < 2; ch++) {
      char name[4];
      std::snprintf(name, sizeof(name), "%d", ch);
      qx_list_c *chan = new qx_list_c(ata, name, 4);
      qx_list_c *res = new qx_list_c(chan, "resources", 4);
      new qx_param_bool_c(res, "enabled", "enabled", "", ch == 0 ? 1 : 0);
    }
  }
}

// The host bridge and the PCI-to-ISA bridge, created and initialised as the device manager does
// for a PCI machine; the test resets them once its other devices are built.
inline void init_bridges() {
  libpci_LTX_plugin_init(nullptr, PLUGTYPE_CORE, 0, nullptr);
  libpci2isa_LTX_plugin_init(nullptr, PLUGTYPE_CORE, 0, nullptr);
  thePciBridge->init();
  thePci2IsaBridge->init();
}
// Both bridges removed (after the optional devices), the default objects bound in their place.
inline void fini_bridges() {
  libpci2isa_LTX_plugin_fini();
  libpci_LTX_plugin_fini();
  qx_devices.init_stubs();
}

// The bus-master IDE function's channel timers forgotten, so that none outlives the function.
inline void drop_ide_timers(qx_pci_ide_c *ide) {
  for (unsigned ch = 0; ch < 2; ch++) {
    u32 t = ide->channel(ch).timer_index;
    qx_pc_system.deactivate_timer(t);
    qx_pc_system.unregisterTimer(t);
  }
}

// What every chipset test program needs first: the settings, panics that report and go on, and
// emulated time at one tick per microsecond.
inline void start_suite() {
  ensure_settings();
  report_panics();
  qx_pc_system.initialize(1000000);
}

inline void set_slot(int n, const char *plugin) {
  char name[16];
  std::snprintf(name, sizeof(name), "pci.slot.%d", n);
  SIM->get_param_string(name)->set(plugin);
}

// Configuration mechanism #1 through the processor's port path.
inline u32 conf_addr(unsigned bus, unsigned dev, unsigned fn, unsigned reg) {
  return 0x80000000u | bus << 16 | dev << 11 | fn << 8 | (reg & 0xFC);
}
inline u32 cfg_read(unsigned dev, unsigned fn, unsigned reg, unsigned len) {
  qx_devices.outp(0x0CF8, conf_addr(0, dev, fn, reg), 4);
  return qx_devices.inp((u16)(0x0CFC + (reg & 3)), len);
}
inline void cfg_write(unsigned dev, unsigned fn, unsigned reg, u32 value, unsigned len) {
  qx_devices.outp(0x0CF8, conf_addr(0, dev, fn, reg), 4);
  qx_devices.outp((u16)(0x0CFC + (reg & 3)), value, len);
}

}  // namespace pci_test
