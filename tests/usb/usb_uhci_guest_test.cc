// A guest driver (guests/usb_uhci.asm) runs the UHCI controller of the real chipset from its own
// frame list, queue head and TDs: it enumerates the devices of the root ports and one behind a
// hub, reads their descriptors and the reports that host input produces, and sees run-time
// plugging in the port status bits. The guest asks for each host event on port 8904h.

#define APIC_HARNESS_REAL_CHIPSET
#include "tests/cpu/apic_harness.h"

#include <string>
#include <vector>

#include "frame/config.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "usb/usb_hub.h"
#include "tests/usb/usb_guest_report.h"
#include "usb/usb_uhci.h"

namespace {

using usb_hc_test::lines_of;

void set_device(const char *path, const char *device) {
  SIM->get_param_string(path)->set(device);
}

void host_event(void *, u32, u32 value, unsigned) {
  static u8 press7[] = {0x6C, 0}, release7[] = {0xF0, 0x6C, 0};
  switch (value) {
    case 1: DEV_mouse_motion(1000, -2000, 0, 1); break;
    case 2: DEV_mouse_motion(-5000, 0, 0, 0); break;
    case 3: DEV_optional_key_enq(press7); break;
    case 4: DEV_optional_key_enq(release7); break;
    case 5: set_device("ports.usb.uhci.port2.device", "none"); break;
    case 6: set_device("ports.usb.uhci.port2.device", "hub"); break;
    case 7: {
      usb_hub_device_c *hub = static_cast<usb_hub_device_c *>(theUSB_UHCI->port[1].device);
      if (hub != nullptr && hub->type == USB_DEV_TYPE_HUB)
        SIM->get_param_string("port1.device", hub->config)->set("tablet");
      break;
    }
    case 8: set_device("ports.usb.uhci.port1.device", "none"); break;
    case 9: set_device("ports.usb.uhci.port1.device", "mouse"); break;
    case 10: DEV_mouse_motion(10, -4, 0, 2); break;
  }
}

class UhciGuest : public apic_harness::GuestRomTest {
 protected:
  static void SetUpTestSuite() {
    qx_init_siminterface();
    siminterface_log->setonoff(LOGLEV_ERROR, ACT_IGNORE);  // no configuration interface here
    if (SIM->get_mirvo_root() == nullptr) SIM->init_save_restore();
    if (!SIM->get_param("pci.i440fx_support")) qx_init_options();
    SIM->get_param_bool("pci.i440fx_support")->set(1);
    SIM->get_param_bool("ports.usb.uhci.enabled")->set(1);
    set_device("ports.usb.uhci.port1.device", "tablet");
    set_device("ports.usb.uhci.port2.device", "keypad");
  }
  const char *rom_name() const override { return "usb_uhci"; }
  void devices_ready() override {
    qx_devices.reset(RESET_HARDWARE);
    ASSERT_TRUE(qx_devices.register_io_write_handler(nullptr, host_event, 0x8904, "host", 1));
    qx_devices.mouse_capture = 1;
  }
  void TearDown() override {
    qx_devices.unregister_io_write_handler(nullptr, host_event, 0x8904, 1);
    GuestRomTest::TearDown();
  }
};

TEST_F(UhciGuest, EnumeratesRootAndHubDevicesAndFollowsPlugging) {
  ASSERT_NE(theUSB_UHCI, nullptr) << "the UHCI plugin was not loaded";
  const apic_harness::run_t &r = run(400000000);
  std::vector<std::string> got = lines_of(r.report);
  EXPECT_TRUE(r.ended) << "the guest did not finish";
  const std::vector<std::string> want = {
      "uhci 70208086 class 0c0300",
      // After the host controller reset: connected and changed, disabled, low speed.
      "ports 05ab 05ab",
      "device 0627:0001 config 22 protocol 02 descriptor 4a USB Tablet",
      // The tablet's absolute position follows the host pointer and stays on the screen.
      "report 06: 01 e8 03 d0 07 00",
      "report 06: 00 00 00 d0 07 00",
      "device 04b4:0101 config 3b protocol 01 descriptor 41 USB/PS2 Keypad",
      // Keypad 7 pressed and released, as boot keyboard reports.
      "report 08: 00 00 5f 00 00 00 00 00",
      "report 08: 00 00 00 00 00 00 00 00",
      // Unplugged at run time: not connected, connect and enable changes set.
      "port2 048a",
      // A full-speed hub plugged in its place.
      "port2 049b",
      "device 0409:005a config 19 protocol 00 descriptor 00 Mirvo USB HUB",
      "hub ports 04",
      "hub change 02",
      "hub port1 01 03 01 00",
      "hub port1 03 03 10 00",
      "device 0627:0001 config 22 protocol 02 descriptor 4a USB Tablet",
      "port1 048a",
      "device 0627:0001 config 22 protocol 02 descriptor 32 USB Mouse",
      // A relative report: halved motion, the vertical axis inverted, the right button.
      "report 03: 02 05 02",
      "done",
  };
  for (size_t n = 0; n < want.size() || n < got.size(); n++) {
    EXPECT_EQ(n < got.size() ? got[n] : "(missing)", n < want.size() ? want[n] : "(none)")
        << "line " << n + 1;
  }
}

}  // namespace
