/*
 * Tests the USB hub by calling it directly, with no host controller: control requests and tokens
 * go to the hub object, and its answers are compared byte by byte. A test first gives the hub an
 * address and a configuration, then plugs devices through the hub's own parameter list, where a
 * call of the hub's timer makes the change take effect. A device behind a port can be reached only
 * after that port's reset has enabled it. The tests share one options tree and one plugin
 * registration, but each builds its own hubs.
 */
#include "usb/usb_hub.h"

#include <gtest/gtest.h>

#include <vector>

#include "frame/config.h"
#include "frame/paramtree.h"
#include "machine/device_table.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "tests/support/log_capture.h"
#include "tests/support/machine_fixture.h"
#include "tests/usb/usb_test_support.h"
#include "usb/usb_hid.h"

using usb_test::bytes;
using usb_test::control;
using usb_test::get_descriptor;
using usb_test::in;
using usb_test::token;

namespace {

// Address of the hub under test; the device behind it gets a different one, since the address
// decides who answers a token.
const u8 kHub = 1;

class UsbHubTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_support::ensure_root();
    // Must come before the first hub is built, because hubs hang their lists under this menu; the
    // check keeps an existing tree from being built twice.
    if (SIM->get_param("menu.runtime.usb") == nullptr) qx_init_options();
    test_support::report_panics();
    libusb_common_LTX_plugin_init(nullptr, PLUGTYPE_CORE, 0, nullptr);
  }
  static void TearDownTestSuite() { libusb_common_LTX_plugin_fini(); }
  void SetUp() override { qx_devices.mouse_capture = 1; }

  // Puts `device` on hub port `n` (1-based) as the run-time menu does; the next frame creates it.
  static void plug(usb_hub_device_c &hub, int n, const char *device) {
    // Room for any int: 4 + 11 + 7 characters and the terminator make 23.
    char path[24];
    snprintf(path, sizeof(path), "port%d.device", n);
    // The path is relative to this hub's list, so port 2 of another hub is not touched.
    SIM->get_param_string(path, hub.config)->set(device);
    hub.timer();
  }
  // Four bytes, two little-endian words: status, then changes. 01 03 01 00 is status 0x0301 with
  // change 0x0001.
  static std::vector<u8> port_status(usb_hub_device_c &hub, int n) {
    return control(hub, kHub, 0xA3, USB_REQ_GET_STATUS, 0, (u16)n, 4).data;
  }
  static int status_change(usb_hub_device_c &hub, int len, std::vector<u8> &got) {
    return in(hub, kHub, 1, got, len);
  }
  test_support::log_capture_t log;
};

TEST_F(UsbHubTest, DescriptorsAndRuntimeList) {
  qx_list_c *usb_rt = static_cast<qx_list_c *>(SIM->get_param("menu.runtime.usb"));
  ASSERT_NE(usb_rt, nullptr);
  // Sizes are compared with this baseline, as the menu may already hold other entries.
  int before = usb_rt->get_size();
  for (u8 n : {4, 8}) {
    SCOPED_TRACE((int)n);
    // Destroyed at the end of each pass, so the 8-port hub again finds the list at its starting
    // size.
    usb_hub_device_c hub(n);
    EXPECT_EQ(usb_rt->get_size(), before + 1);
    EXPECT_EQ(hub.config->get_parent(), usb_rt);
    usb_test::enumerate(hub, kHub);
    EXPECT_EQ(get_descriptor(hub, kHub, 1, 0),
              bytes({0x12, 1, 0, 2, 9, 0, 0, 0x40, 0x09, 0x04, 0x5A, 0, 0, 1, 0, 0, 0, 1}));
    std::vector<u8> config = get_descriptor(hub, kHub, 2, 0);
    ASSERT_EQ(config.size(), 25u);
    // One bit per port plus bit 0 for the hub itself: 4 ports give 12 / 8 = 1 byte, 8 ports give
    // 16 / 8 = 2.
    EXPECT_EQ(config[22], (n + 8) / 8);  // status-change packet size
    std::vector<u8> desc = control(hub, kHub, 0xA0, USB_REQ_GET_DESCRIPTOR, 0x2900, 0, 64).data;
    if (n == 8) {
      // Port 8 needs bit 8 of the removable-device bitmap, which therefore takes a second byte:
      // length 10 instead of 9.
      EXPECT_EQ(desc, bytes({10, 0x29, 8, 0xA9, 0, 0x32, 0x64, 0, 0, 0xFF}));
    } else {
      EXPECT_EQ(desc, bytes({9, 0x29, 4, 0xA9, 0, 0x32, 0x64, 0, 0xFF}));
    }
    EXPECT_EQ(get_descriptor(hub, kHub, 3, 2).size(), 2 + 2 * strlen("Mirvo USB HUB"));
    EXPECT_EQ(control(hub, kHub, 0x80, USB_REQ_GET_DESCRIPTOR, 0x0304, 0, 64).setup,
              USB_RESULT_STALL);
    EXPECT_TRUE(log.contains("unknown string descriptor type 4"));
  }
  EXPECT_EQ(usb_rt->get_size(), before);  // each hub removed its list again
}

TEST_F(UsbHubTest, DeviceOnAPortIsReportedResetAndForwarded) {
  usb_hub_device_c hub(4);
  usb_test::enumerate(hub, kHub);
  std::vector<u8> got;
  EXPECT_EQ(status_change(hub, 1, got), USB_RESULT_NAK);
  plug(hub, 2, "mouse");
  ASSERT_NE(hub.ports[1].device, nullptr);
  EXPECT_EQ(status_change(hub, 1, got), 1);
  // Bit n stands for port n, so port 2 is 1 << 2.
  EXPECT_EQ(got, bytes({0x04}));
  EXPECT_EQ(port_status(hub, 2), bytes({0x01, 0x03, 0x01, 0x00}));  // low-speed mouse
  // Before the port is enabled its device is out of reach.
  EXPECT_EQ(control(hub, 0, 0x80, USB_REQ_GET_DESCRIPTOR, 0x0100, 0, 18).setup,
            USB_RESULT_NOT_ADDRESSED);
  // Feature 16 acknowledges the connection change; while it is pending the endpoint keeps
  // reporting instead of answering NAK.
  control(hub, kHub, 0x23, USB_REQ_CLEAR_FEATURE, 16, 2, 0);
  got.clear();
  EXPECT_EQ(status_change(hub, 1, got), USB_RESULT_NAK);
  control(hub, kHub, 0x23, USB_REQ_SET_FEATURE, 4, 2, 0);           // port reset
  EXPECT_EQ(port_status(hub, 2), bytes({0x03, 0x03, 0x10, 0x00}));  // reset completed
  // The hub forwards tokens for other addresses: the mouse answers at address 0.
  std::vector<u8> desc = get_descriptor(hub, 0, 1, 0);
  ASSERT_EQ(desc.size(), 18u);
  EXPECT_EQ(desc[8], 0x27);
  usb_test::control(hub, 0, 0x00, USB_REQ_SET_ADDRESS, 2, 0, 0);
  EXPECT_EQ(hub.ports[1].device->addr, 2);
  DEV_mouse_motion(4, 0, 0, 1);
  got.clear();
  EXPECT_EQ(in(hub, 2, 1, got, 3), 3);
  // Button 1 held, and the motion of 4 halved to 2 by the mouse.
  EXPECT_EQ(got, bytes({1, 2, 0}));
  // A second device string for the occupied port changes nothing; "none" unplugs it.
  plug(hub, 2, "tablet");
  EXPECT_EQ(hub.ports[1].device->type, USB_DEV_TYPE_MOUSE);
  plug(hub, 2, "none");
  EXPECT_EQ(hub.ports[1].device, nullptr);
  // Connected and enabled are gone, power and low speed remain. Change 0x13 is connection (1) and
  // enable (2) plus the reset change (0x10), which was not acknowledged above.
  EXPECT_EQ(port_status(hub, 2), bytes({0x00, 0x03, 0x13, 0x00}));
  plug(hub, 3, "none");  // an empty port stays as it is
  EXPECT_EQ(port_status(hub, 3), bytes({0x00, 0x01, 0x00, 0x00}));
  // A full-speed device on a port.
  plug(hub, 4, "hub:2");
  // Status 0x0101 lacks the low-speed bit 0x0200 that the mouse showed.
  EXPECT_EQ(port_status(hub, 4), bytes({0x01, 0x01, 0x01, 0x00}));
}

TEST_F(UsbHubTest, StatusChangeBitmapOfAnEightPortHub) {
  usb_hub_device_c hub(8);
  usb_test::enumerate(hub, kHub);
  plug(hub, 8, "keypad");
  std::vector<u8> got;
  EXPECT_EQ(status_change(hub, 2, got), 2);
  EXPECT_EQ(got, bytes({0x00, 0x01}));
  got.clear();
  // A one-byte read cuts off the byte with port 8: the pending change still gives data, not a NAK,
  // but the byte is zero.
  EXPECT_EQ(status_change(hub, 1, got), 1);
  EXPECT_EQ(got, bytes({0x00}));
  EXPECT_EQ(status_change(hub, 0, got), USB_RESULT_BABBLE);
}

TEST_F(UsbHubTest, RefusedRequests) {
  usb_hub_device_c hub(4);
  // Only a reset, no enumeration: the hub must start at address 0 and unconfigured for the next
  // checks.
  hub.usb_send_msg(USB_MESSAGE_RESET);
  // With address 0 the hub answers tokens for other addresses itself.
  EXPECT_EQ(control(hub, 5, 0x80, USB_REQ_GET_DESCRIPTOR, 0x0100, 0, 18).setup,
            USB_RESULT_NOT_ADDRESSED);
  control(hub, 0, 0x00, USB_REQ_SET_ADDRESS, kHub, 0, 0);
  // Hub status is refused while the hub is addressed but not configured; the same request succeeds
  // after SET_CONFIGURATION.
  EXPECT_EQ(control(hub, kHub, 0xA0, USB_REQ_GET_STATUS, 0, 0, 4).setup, USB_RESULT_STALL);
  control(hub, kHub, 0x00, USB_REQ_SET_CONFIGURATION, 1, 0, 0);
  EXPECT_EQ(control(hub, kHub, 0xA0, USB_REQ_GET_STATUS, 0, 0, 4).data, bytes({0, 0, 0, 0}));
  // A null message means that only the stall is checked. Index 5 is one past the last of the four
  // ports.
  struct Case {
    u8 type, request;
    u16 value, index;
    const char *message;
  } cases[] = {
      {0x23, USB_REQ_CLEAR_FEATURE, 8, 1, "Unknown ClearPortFeature: 8"},
      {0x23, USB_REQ_SET_FEATURE, 3, 1, "Unknown SetPortFeature: 3"},
      {0x23, USB_REQ_SET_FEATURE, 4, 0, nullptr},  // port 0 does not exist
      {0x23, USB_REQ_SET_FEATURE, 4, 5, nullptr},
      {0x20, USB_REQ_SET_FEATURE, 2, 0, nullptr},
      {0x02, USB_REQ_CLEAR_FEATURE, 0, 0x01, nullptr},
      {0x40, 0x33, 0, 0, "handle_control: unknown request: 0x4033"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    auto t = control(hub, kHub, c.type, c.request, c.value, c.index, 0);
    EXPECT_EQ(t.status, USB_RESULT_STALL);
    if (c.message) {
      EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
  }
  // Endpoint 0x81, the status-change endpoint, is accepted where 0x01 in the table was refused.
  EXPECT_EQ(control(hub, kHub, 0x02, USB_REQ_CLEAR_FEATURE, 0, 0x81, 0).status, 0);
  // Port power can be set, though clearing the same feature is refused above.
  EXPECT_EQ(control(hub, kHub, 0x23, USB_REQ_SET_FEATURE, 8, 1, 0).status, 0);  // power
}

TEST_F(UsbHubTest, StateOfTheHubAndItsDevicesRoundTrips) {
  qx_list_c parent(nullptr, "device", 20);
  usb_hub_device_c hub(2);
  hub.register_state(&parent);
  usb_test::enumerate(hub, kHub);
  plug(hub, 1, "tablet");
  control(hub, kHub, 0x23, USB_REQ_SET_FEATURE, 4, 1, 0);
  // The cast holds because "tablet" creates a HID device.
  usb_hid_device_c *tablet = static_cast<usb_hid_device_c *>(hub.ports[0].device);
  ASSERT_NE(tablet, nullptr);
  tablet->mouse_x = 1234;
  test_support::state_snapshot_t snap = test_support::snapshot(&parent);
  bool found = false;
  for (auto &entry : snap) found |= entry.first == "device.hub.port1.device.s.mouse_x";
  EXPECT_TRUE(found);
  // Both values are spoiled after the snapshot, so the checks below pass only if the restore
  // writes them back.
  tablet->mouse_x = 0;
  hub.ports[0].PortStatus = 0;
  test_support::restore(&parent, snap);
  hub.after_restore_state();
  // Read through the pointer taken before the restore: the state has to return into the existing
  // device.
  EXPECT_EQ(tablet->mouse_x, 1234);
  EXPECT_EQ(hub.ports[0].PortStatus, 0x0303);
  EXPECT_EQ(test_support::snapshot(&parent), snap);
  // Unplugging empties the port's saved-state list.
  plug(hub, 1, "none");
  // The list itself stays registered, only its entries go.
  EXPECT_EQ(static_cast<qx_list_c *>(SIM->get_param("hub.port1.device", &parent))->get_size(), 0);
}

}  // namespace
