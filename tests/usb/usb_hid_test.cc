#include "usb/usb_hid.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/devices.h"
#include "tests/support/log_capture.h"
#include "tests/support/machine_fixture.h"
#include "tests/usb/usb_test_support.h"

using usb_test::bytes;
using usb_test::control;
using usb_test::get_descriptor;
using usb_test::in;
using usb_test::token;

namespace {

const u8 kAddr = 3;

class UsbHidTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::ensure_root(); }
  void SetUp() override { qx_devices.mouse_capture = 1; }

  std::vector<u8> report(usb_device_c &dev, u8 ep = 1, int len = 8) {
    std::vector<u8> got;
    EXPECT_GE(in(dev, kAddr, ep, got, len), 0);
    return got;
  }
  test_support::log_capture_t log;
};

TEST_F(UsbHidTest, DescriptorsOfEachKind) {
  struct Case {
    int kind;
    std::vector<u8> device;
    int config_total;
    std::vector<int> report_lengths;  // by interface index
    u8 hid_report_length;
    const char *name;
  } cases[] = {
      {USB_DEV_TYPE_MOUSE,
       bytes({0x12, 0x01, 0x00, 0x01, 0, 0, 0, 0x08, 0x27, 0x06, 0x01, 0, 0, 0, 3, 2, 1, 1}),
       34,
       {50},
       0x32,
       "USB Mouse"},
      {USB_DEV_TYPE_TABLET,
       bytes({0x12, 0x01, 0x00, 0x01, 0, 0, 0, 0x08, 0x27, 0x06, 0x01, 0, 0, 0, 3, 2, 1, 1}),
       34,
       {74},
       0x4A,
       "USB Tablet"},
      {USB_DEV_TYPE_KEYPAD,
       bytes({0x12, 0x01, 0x10, 0x01, 0, 0, 0, 0x08, 0xB4, 0x04, 0x01, 0x01, 0x01, 0, 3, 2, 1, 1}),
       59,
       {65, 50},
       0x32,
       "USB/PS2 Keypad"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    usb_hid_device_c dev(c.kind);
    usb_test::enumerate(dev, kAddr);
    EXPECT_EQ(get_descriptor(dev, kAddr, 1, 0), c.device);
    // The guest reads the first 9 bytes of the configuration for its total length.
    std::vector<u8> head = get_descriptor(dev, kAddr, 2, 0, 9);
    ASSERT_EQ(head.size(), 9u);
    EXPECT_EQ(head[2], c.config_total);
    std::vector<u8> config = get_descriptor(dev, kAddr, 2, 0, head[2]);
    ASSERT_EQ((int)config.size(), c.config_total);
    EXPECT_EQ(config[18 + 7], c.report_lengths[0]);  // the first HID descriptor
    for (size_t i = 0; i < c.report_lengths.size(); i++) {
      auto t = control(dev, kAddr, 0x81, USB_REQ_GET_DESCRIPTOR, 0x2200, (u16)i, 255);
      EXPECT_EQ((int)t.data.size(), c.report_lengths[i]);
      EXPECT_EQ(t.data.back(), 0xC0);  // end collection
    }
    auto hid = control(dev, kAddr, 0x81, USB_REQ_GET_DESCRIPTOR, 0x2100, 0, 255);
    EXPECT_EQ(hid.data, bytes({0x09, 0x21, 0x00, 0x01, 0x00, 0x01, 0x22, c.hid_report_length, 0}));
    // Strings: languages, serial, product, manufacturer.
    EXPECT_EQ(get_descriptor(dev, kAddr, 3, 0), bytes({4, 3, 0x09, 0x04}));
    EXPECT_EQ(get_descriptor(dev, kAddr, 3, 1), bytes({4, 3, '1', 0}));
    std::vector<u8> product = get_descriptor(dev, kAddr, 3, 2);
    ASSERT_EQ(product.size(), 2 + 2 * strlen(c.name));
    EXPECT_EQ(product[2], c.name[0]);
    EXPECT_EQ(get_descriptor(dev, kAddr, 3, 3),
              bytes({12, 3, 'M', 0, 'I', 0, 'R', 0, 'V', 0, 'O', 0}));
    // The keypad's interface string 6 is not among them.
    auto t = control(dev, kAddr, 0x80, USB_REQ_GET_DESCRIPTOR, 0x0306, 0, 255);
    EXPECT_EQ(t.setup, USB_RESULT_STALL);
    EXPECT_TRUE(log.contains("USB HID handle_control: unknown string descriptor 0x06"));
  }
}

TEST_F(UsbHidTest, StandardAndClassRequests) {
  usb_hid_device_c dev(USB_DEV_TYPE_KEYPAD);
  dev.usb_send_msg(USB_MESSAGE_RESET);
  EXPECT_EQ(control(dev, 0, 0x80, USB_REQ_GET_STATUS, 0, 0, 2).setup, USB_RESULT_STALL);
  control(dev, 0, 0x00, USB_REQ_SET_ADDRESS, kAddr, 0, 0);
  EXPECT_EQ(dev.state, USB_STATE_ADDRESS);
  EXPECT_EQ(control(dev, kAddr, 0x80, USB_REQ_GET_STATUS, 0, 0, 2).data, bytes({1, 0}));
  control(dev, kAddr, 0x00, USB_REQ_SET_FEATURE, 1, 0, 0);
  EXPECT_EQ(control(dev, kAddr, 0x80, USB_REQ_GET_STATUS, 0, 0, 2).data, bytes({3, 0}));
  EXPECT_EQ(control(dev, kAddr, 0x00, USB_REQ_SET_FEATURE, 2, 0, 0).status, USB_RESULT_STALL);
  EXPECT_EQ(control(dev, kAddr, 0x80, USB_REQ_GET_CONFIGURATION, 0, 0, 1).data, bytes({1}));
  control(dev, kAddr, 0x00, USB_REQ_SET_CONFIGURATION, 1, 0, 0);
  EXPECT_EQ(dev.state, USB_STATE_CONFIGURED);
  EXPECT_EQ(control(dev, kAddr, 0x21, 0x0A, 0, 0, 0).status, 0);  // SET_IDLE
  EXPECT_EQ(control(dev, kAddr, 0x21, 0x0B, 0, 0, 0).status, 0);  // SET_PROTOCOL
  // SET_REPORT carries the keyboard LEDs.
  EXPECT_EQ(control(dev, kAddr, 0x21, 0x09, 0x0200, 0, 1, {0x01}).status, 0);
  EXPECT_TRUE(log.contains("keypad NUMLOCK on"));
  control(dev, kAddr, 0x21, 0x09, 0x0200, 0, 1, {0x00});
  EXPECT_TRUE(log.contains("keypad NUMLOCK off"));
  // GET_INTERFACE with interface recipient and the physical descriptor are refused.
  EXPECT_EQ(control(dev, kAddr, 0x81, USB_REQ_GET_INTERFACE, 0, 0, 1).setup, USB_RESULT_STALL);
  EXPECT_TRUE(log.contains("USB HID handle_control: unknown request 0x810a"));
  EXPECT_EQ(control(dev, kAddr, 0x81, USB_REQ_GET_DESCRIPTOR, 0x2300, 0, 9).setup,
            USB_RESULT_STALL);
  EXPECT_TRUE(log.contains("Host requested the HID Physical Descriptor"));
  // Interrupt OUT stalls (after a valid SETUP has cleared the stall above).
  control(dev, kAddr, 0x80, USB_REQ_GET_CONFIGURATION, 0, 0, 1);
  u8 b[8] = {};
  EXPECT_EQ(token(dev, USB_TOKEN_OUT, kAddr, 1, b, 8), USB_RESULT_STALL);
  EXPECT_TRUE(log.contains("USB HID handle_data: unexpected pid TOKEN_OUT"));
  EXPECT_EQ(dev.stall, 1);
}

TEST_F(UsbHidTest, MouseMotionBecomesReports) {
  usb_hid_device_c mouse(USB_DEV_TYPE_MOUSE);
  usb_test::enumerate(mouse, kAddr);
  struct Case {
    int dx, dy;
    unsigned buttons;
    std::vector<u8> report;
  } cases[] = {
      {300, 0, 0, bytes({0, 127, 0})},  // halved to 150, clamped to 127
      {3, 0, 1, bytes({1, 1, 0})},      // halved
      {1, -1, 0, bytes({0, 1, 1})},     // unchanged; the vertical axis is inverted
      {-1, 10, 4, bytes({4, 0xFF, 0xFB})}, {-300, -300, 2, bytes({2, 0x80, 0x7F})},
  };
  for (const Case &c : cases) {
    DEV_mouse_motion(c.dx, c.dy, 0, c.buttons);
    EXPECT_EQ(report(mouse, 1, 3), c.report) << c.dx << "," << c.dy;
  }
  // The upward -128 inverted is +128: one more than a report carries, so 1 is left over.
  EXPECT_EQ(report(mouse, 1, 3), bytes({2, 0, 1}));
  // Nothing new: the held buttons and no motion, never a NAK.
  EXPECT_EQ(report(mouse, 1, 3), bytes({2, 0, 0}));
  // Two events before a fetch: the second replaces the first; the wheel comes in a 4-byte report.
  DEV_mouse_motion(20, 0, 0, 0);
  DEV_mouse_motion(6, 0, -1, 0);
  EXPECT_EQ(report(mouse, 1, 4), bytes({0, 3, 0, 0xFF}));
  // GET_REPORT answers the same way.
  DEV_mouse_motion(8, 0, 0, 1);
  EXPECT_EQ(control(mouse, kAddr, 0xA1, 0x01, 0x0100, 0, 3).data, bytes({1, 4, 0}));
  // Switching capture on drops pending motion.
  DEV_mouse_motion(8, 0, 0, 1);
  DEV_mouse_enabled_changed(1);
  EXPECT_EQ(report(mouse, 1, 3), bytes({0, 0, 0}));
}

TEST_F(UsbHidTest, TabletPositionIsAbsoluteAndStaysInRange) {
  usb_hid_device_c tablet(USB_DEV_TYPE_TABLET);
  usb_test::enumerate(tablet, kAddr);
  DEV_mouse_motion(1000, -2000, 0, 1);
  EXPECT_EQ(report(tablet), bytes({1, 0xE8, 0x03, 0xD0, 0x07, 0}));
  EXPECT_EQ(report(tablet), bytes({1, 0xE8, 0x03, 0xD0, 0x07, 0}));  // the position stays
  DEV_mouse_motion(-5000, 0, 1, 0);                                  // left past 0
  EXPECT_EQ(report(tablet), bytes({0, 0, 0, 0xD0, 0x07, 1}));
  DEV_mouse_motion(32767, 0, 0, 0);
  EXPECT_EQ(tablet.mouse_x, 32767);
  DEV_mouse_motion(1, 0, 0, 0);  // beyond 32767 wraps negative and becomes 0
  EXPECT_EQ(tablet.mouse_x, 0);
}

TEST_F(UsbHidTest, OnlyTheFirstUsbMouseGetsInput) {
  usb_hid_device_c first(USB_DEV_TYPE_MOUSE);
  usb_hid_device_c second(USB_DEV_TYPE_TABLET);
  DEV_mouse_motion(10, 0, 0, 0);
  EXPECT_EQ(first.mouse_x, 5);
  EXPECT_EQ(second.mouse_x, 0);
}

TEST_F(UsbHidTest, KeypadKeysAreTakenFromTheKeyboard) {
  usb_hid_device_c keypad(USB_DEV_TYPE_KEYPAD);
  usb_test::enumerate(keypad, kAddr);
  struct Case {
    std::vector<u8> scan;
    unsigned taken;
    u8 usage;
  } cases[] = {
      {{0x6C, 0}, 1, 0x5F},           // keypad 7
      {{0xF0, 0x6C, 0}, 1, 0},        // released
      {{0xE0, 0x5A, 0}, 1, 0x58},     // keypad Enter
      {{0xE0, 0xF0, 0x5A, 0}, 1, 0},  // released
      {{0x7B, 0}, 1, 0x56},           // keypad -
      {{0xF0, 0x79, 0}, 1, 0x57},     // the release of another keypad key reports it pressed
      {{0x1C, 0}, 0, 0},              // a letter goes to the keyboard and releases the key
      {{0x77, 0}, 0, 0},              // Num Lock is not the keypad's
  };
  for (const Case &c : cases) {
    std::vector<u8> scan = c.scan;
    EXPECT_EQ(DEV_optional_key_enq(scan.data()), c.taken) << std::hex << (int)scan[0];
    std::vector<u8> expect = {0, 0, c.usage, 0, 0, 0, 0, 0};
    EXPECT_EQ(report(keypad), expect);
  }
  // Interface 1 answers in the mouse format; the keypad's endpoint 3 does not exist.
  EXPECT_EQ(report(keypad, 2, 3), bytes({0, 0, 0}));
  std::vector<u8> got;
  EXPECT_EQ(in(keypad, kAddr, 3, got, 8), USB_RESULT_STALL);
}

TEST_F(UsbHidTest, StateRoundTrips) {
  qx_list_c parent(nullptr, "device", 20);
  usb_hid_device_c keypad(USB_DEV_TYPE_KEYPAD);
  keypad.register_state(&parent);
  u8 seven[] = {0x6C, 0};
  keypad.key_enq(seven);
  keypad.mouse_x = -3;
  keypad.b_state = 5;
  keypad.addr = 9;
  test_support::state_snapshot_t snap = test_support::snapshot(&parent);
  EXPECT_NE(parent.get_by_name("s"), nullptr);
  keypad.handle_reset();
  keypad.addr = 0;
  test_support::restore(&parent, snap);
  EXPECT_EQ(keypad.key_pad_packet[2], 0x5F);
  EXPECT_EQ(keypad.saved_key[0], 0x6C);
  EXPECT_EQ(keypad.mouse_x, -3);
  EXPECT_EQ(keypad.b_state, 5);
  EXPECT_EQ(keypad.addr, 9);
  EXPECT_EQ(test_support::snapshot(&parent), snap);
}

}  // namespace
