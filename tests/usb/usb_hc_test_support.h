#pragma once
// What the OHCI and UHCI controller tests set up alike: the machine they run in, the interrupt pin
// as the PCI-to-ISA bridge sees it, guest memory access, the root ports' device parameters and
// the teardown of a controller plugin.

#include <cstdio>
#include <vector>

#include "frame/config.h"
#include "frame/paramtree.h"
#include "machine/device_table.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/memory.h"
#include "platform/pc_system.h"
#include "platform/pci/pci.h"
#include "tests/platform/pci_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/machine_fixture.h"

namespace usb_hc_test {

// The interrupt pin as the PCI-to-ISA bridge sees it.
class FakePci2Isa : public qx_pci2isa_stub_c {
 public:
  void pci_set_irq(u8 devfunc, unsigned pin, unsigned level) override {
    last_devfunc = devfunc;
    last_pin = pin;
    this->level = level;
    if (level) raises++;
  }
  unsigned level = 0;
  int raises = 0;
  u8 last_devfunc = 0xFF;
  unsigned last_pin = 0;
};

// The machine of a test suite: options (found by the controller's `enabled_param`), PCI
// settings, panics reported, 1 MHz timers and 4 MB of memory.
inline void init_machine(const char *enabled_param) {
  test_support::ensure_root();
  if (SIM->get_param(enabled_param) == nullptr) qx_init_options();
  pci_test::ensure_settings();
  test_support::report_panics();
  qx_pc_system.initialize(1000000);
  qx_mem.init_memory(4 << 20, 4 << 20);
}

// Removes the controller set up by a test: its frame and light timers, the plugins, its saved
// state `state_name` and the PCI bridge.
inline void remove_controller(int frame_timer, int light_timer, const char *state_name) {
  for (int t : {frame_timer, light_timer}) {
    qx_pc_system.deactivate_timer(t);
    qx_pc_system.unregisterTimer(t);
  }
  qx_unload_plugins();
  SIM->get_mirvo_root()->remove(state_name);
  libusb_common_LTX_plugin_fini();
  libpci_LTX_plugin_fini();
  qx_devices.init_stubs();
}

// Sets ports.usb.<hc>.port<n>.device.
inline void set_port(const char *hc, int n, const char *device) {
  char path[40];
  snprintf(path, sizeof(path), "ports.usb.%s.port%d.device", hc, n);
  SIM->get_param_string(path)->set(device);
}

inline void put32(u32 addr, u32 v) {
  qx_mem.writePhysicalPage(nullptr, addr, 4, &v);
}
inline u32 get32(u32 addr) {
  u32 v = 0;
  qx_mem.readPhysicalPage(nullptr, addr, 4, &v);
  return v;
}
inline void put_bytes(u32 addr, const std::vector<u8> &b) {
  qx_mem.writePhysicalPage(nullptr, addr, (unsigned)b.size(), const_cast<u8 *>(b.data()));
}
inline std::vector<u8> get_bytes(u32 addr, unsigned n) {
  std::vector<u8> b(n);
  qx_mem.readPhysicalPage(nullptr, addr, n, b.data());
  return b;
}

}  // namespace usb_hc_test
