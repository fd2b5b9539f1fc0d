/*
 * Drives a small test device through the setup, data and status stages of USB control transfers
 * one token at a time, then checks string descriptors, packet dumps, saved state and the factory
 * that builds devices from configuration strings. The base class keeps the stage, address and
 * stall state between tokens, so the order of the calls in a test matters. A device answers only
 * after a reset message, which the first fixture sends before each test. The factory tests keep
 * the created device and its state list in the fixture, and the table loops release both before
 * the next row.
 */
#include "usb/usb_common.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/paramtree.h"
#include "tests/support/log_capture.h"
#include "tests/support/machine_fixture.h"
#include "tests/usb/usb_test_support.h"
#include "usb/usb_hub.h"

using usb_test::control;
using usb_test::in;
using usb_test::setup;
using usb_test::token;

namespace {

// A device whose only request is GET_DESCRIPTOR (an 18-byte reply) and SET_ADDRESS.
class TestDevice : public usb_device_c {
 public:
  TestDevice() {
    put("TEST");
    // The bytes run from 0x40 to 0x51, all different, so a piece copied from the wrong offset
    // shows up.
    for (int i = 0; i < 18; i++) descriptor[i] = (u8)(0x40 + i);
  }
  // The request packs the type byte above the request code: type 0x80 with code 6 arrives as
  // 0x8006. The result is the reply length, 0 for no data, or what refuse() returns.
  int handle_control(int request, int value, int index, int length, u8 *data) override {
    (void)index;
    // Lets a test tell whether the base class has already passed the request on or is still
    // holding it.
    calls++;
    last_length = length;
    switch (request) {
      // Always the full 18 bytes, whatever length was asked; cutting the reply to wLength is left
      // to the base class.
      case 0x8006: memcpy(data, descriptor, 18); return 18;
      case 0x0005:
        addr = (u8)value;
        state = USB_STATE_ADDRESS;
        return 0;
      case 0x4040:  // a vendor request that takes its data stage
        // Keeps exactly the announced length, so the test sees what the base class had gathered by
        // the time of the call.
        collected.assign(data, data + length);
        return 0;
      default: return refuse();
    }
  }
  u8 descriptor[18];
  int calls = 0;
  int last_length = -1;
  std::vector<u8> collected;
};

class UsbDeviceBaseTest : public ::testing::Test {
 protected:
  void SetUp() override { dev.usb_send_msg(USB_MESSAGE_RESET); }
  TestDevice dev;
};

TEST_F(UsbDeviceBaseTest, DescriptorReadsFollowTheControlStages) {
  // in_sizes holds the size of each IN token and results the bytes expected from it; final_state
  // is the stage before the closing OUT.
  struct Case {
    u16 wlength;
    std::vector<int> in_sizes;
    std::vector<int> results;
    int final_state;
  } cases[] = {
      // wLength above the reply: one IN of 64 gets all 18 bytes and ends the data stage.
      {64, {64}, {18}, CONTROL_STATUS},
      // wLength 8: the data stage is 8 bytes; a further IN returns 0 and changes nothing.
      {8, {64, 64}, {8, 0}, CONTROL_STATUS},
      // In two pieces.
      {18, {8, 64}, {8, 10}, CONTROL_STATUS},
      {18, {8}, {8}, CONTROL_DATA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.wlength);
    // SETUP returns the handler's 18 even when wLength is 8; the limit shows only in the data
    // stage.
    EXPECT_EQ(setup(dev, 0, 0x80, 6, 0x0100, 0, c.wlength), 18);
    std::vector<u8> got;
    for (size_t i = 0; i < c.in_sizes.size(); i++)
      EXPECT_EQ(in(dev, 0, 0, got, c.in_sizes[i]), c.results[i]);
    EXPECT_EQ(dev.setup_state, c.final_state);
    size_t expect = c.wlength < 18 ? c.wlength : 18;
    // The last row stops after 8 of 18 bytes, so it has no complete reply to compare.
    if (c.final_state == CONTROL_STATUS) {
      ASSERT_EQ(got.size(), expect);
      EXPECT_EQ(0, memcmp(got.data(), dev.descriptor, expect));
    }
    u8 none = 0;
    EXPECT_EQ(token(dev, USB_TOKEN_OUT, 0, 0, &none, 0), 0);  // status stage (or early end)
    // Back to idle, so the next row can start on the same device.
    EXPECT_EQ(dev.setup_state, CONTROL_IDLE);
  }
}

TEST_F(UsbDeviceBaseTest, SetAddressTakesEffectAtTheStatusStage) {
  EXPECT_EQ(setup(dev, 0, 0x00, 5, 5, 0, 0), 0);
  // The handler has not run yet. If the address changed at SETUP, the status token, still sent to
  // address 0, would no longer reach the device.
  EXPECT_EQ(dev.calls, 0);
  EXPECT_EQ(dev.setup_state, CONTROL_STATUS);
  u8 none = 0;
  EXPECT_EQ(token(dev, USB_TOKEN_IN, 0, 0, &none, 0), 0);
  EXPECT_EQ(dev.addr, 5);
  // The old address is dead from here on, and only address 5 gets the descriptor.
  EXPECT_EQ(setup(dev, 0, 0x80, 6, 0x0100, 0, 18), USB_RESULT_NOT_ADDRESSED);
  EXPECT_EQ(setup(dev, 5, 0x80, 6, 0x0100, 0, 18), 18);
}

TEST_F(UsbDeviceBaseTest, MalformedSetupStallsEveryEndpointUntilAValidSetup) {
  // The raw SETUP packet of the descriptor read, with little-endian fields: value 0x0100, length
  // 18. It is first sent one byte short.
  u8 b[8] = {0x80, 6, 0, 1, 0, 0, 18, 0};
  EXPECT_EQ(token(dev, USB_TOKEN_SETUP, 0, 0, b, 7), USB_RESULT_STALL);
  std::vector<u8> got;
  for (u8 ep : {0, 1, 2}) {
    EXPECT_EQ(in(dev, 0, ep, got, 8), USB_RESULT_STALL);
    EXPECT_EQ(token(dev, USB_TOKEN_OUT, 0, ep, b, 1), USB_RESULT_STALL);
  }
  // The reset message keeps a stalled pipe stalled but clears the address and remote wake-up.
  dev.addr = 9;
  dev.remote_wakeup = 1;
  dev.usb_send_msg(USB_MESSAGE_RESET);
  EXPECT_EQ(dev.addr, 0);
  EXPECT_EQ(dev.remote_wakeup, 0);
  EXPECT_EQ(in(dev, 0, 0, got, 8), USB_RESULT_STALL);
  // The same packet with all 8 bytes ends the stall and is answered at once.
  EXPECT_EQ(token(dev, USB_TOKEN_SETUP, 0, 0, b, 8), 18);
  EXPECT_EQ(in(dev, 0, 0, got, 64), 18);
  // Tokens in the wrong stage and unknown packet ids stall too.
  EXPECT_EQ(setup(dev, 0, 0x00, 5, 0, 0, 0), 0);
  u8 none = 0;
  EXPECT_EQ(token(dev, USB_TOKEN_IN, 0, 0, &none, 0), 0);
  EXPECT_EQ(in(dev, 0, 0, got, 8), USB_RESULT_STALL);  // idle pipe
  // Address 1 is not the device's, yet the answer is a stall and not USB_RESULT_NOT_ADDRESSED.
  EXPECT_EQ(token(dev, 0x55, 1, 0, &none, 0), USB_RESULT_STALL);
}

TEST_F(UsbDeviceBaseTest, DeviceNotResetIsNotAddressed) {
  // A new device, because the fixture's own has already been reset.
  TestDevice fresh;
  std::vector<u8> got;
  EXPECT_EQ(setup(fresh, 0, 0x80, 6, 0x0100, 0, 18), USB_RESULT_NOT_ADDRESSED);
  fresh.usb_send_msg(USB_MESSAGE_ATTACH);
  EXPECT_EQ(fresh.state, USB_STATE_ATTACHED);
  // Being attached is not enough; the device answers only after the reset below.
  EXPECT_EQ(in(fresh, 0, 0, got, 8), USB_RESULT_NOT_ADDRESSED);
  fresh.usb_send_msg(USB_MESSAGE_RESET);
  EXPECT_EQ(setup(fresh, 0, 0x80, 6, 0x0100, 0, 18), 18);
  fresh.usb_send_msg(USB_MESSAGE_DETACH);
  EXPECT_EQ(fresh.state, USB_STATE_DETACHED);
}

// The data stage of a host-to-device request is kept in the 1024-byte buffer: a request that
// announces more is refused at its SETUP, and nothing is stored beyond the announced length.
TEST_F(UsbDeviceBaseTest, HostToDeviceDataStageStaysInTheBuffer) {
  EXPECT_EQ(setup(dev, 0, 0x40, 0x40, 0, 0, 1025), USB_RESULT_STALL);
  EXPECT_EQ(dev.stall, 1);
  std::vector<u8> data(1280);
  for (size_t i = 0; i < data.size(); i++) data[i] = (u8)(i * 3);
  // The refused SETUP leaves the pipe stalled, so its data is turned away too.
  EXPECT_EQ(token(dev, USB_TOKEN_OUT, 0, 0, data.data(), 1280), USB_RESULT_STALL);

  EXPECT_EQ(setup(dev, 0, 0x40, 0x40, 0, 0, 1024), 0);
  EXPECT_EQ(token(dev, USB_TOKEN_OUT, 0, 0, data.data(), 1000), 1000);
  // 1000 bytes are already stored, so only 24 of the 280 offered are taken, and the data stage
  // ends at 1024.
  EXPECT_EQ(token(dev, USB_TOKEN_OUT, 0, 0, data.data() + 1000, 280), 24);
  EXPECT_EQ(dev.setup_state, CONTROL_STATUS);
  // The request waits for the status stage, when the handler gets the whole buffer in one call.
  EXPECT_EQ(dev.calls, 0);
  u8 none = 0;
  EXPECT_EQ(token(dev, USB_TOKEN_IN, 0, 0, &none, 0), 0);
  ASSERT_EQ(dev.collected.size(), 1024u);
  EXPECT_EQ(0, memcmp(dev.collected.data(), data.data(), 1024));
}

TEST(UsbStrings, LengthLimitAndUtf16Units) {
  TestDevice dev;
  u8 buf[80];
  // The fill value shows which bytes the call leaves alone.
  memset(buf, 0xAA, sizeof(buf));
  // 33 characters are one over the limit: the result is 0, and of the two bytes checked only the
  // length byte is written.
  EXPECT_EQ(dev.set_usb_string(buf, std::string(33, 'x').c_str()), 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], 0xAA);
  // Two header bytes and 32 UTF-16 units of two bytes each: 2 + 64 = 66. The last character starts
  // at 2 + 31 * 2 = 64 with its high byte after it.
  EXPECT_EQ(dev.set_usb_string(buf, std::string(32, 'y').c_str()), 66);
  EXPECT_EQ(buf[0], 66);
  EXPECT_EQ(buf[1], 3);
  EXPECT_EQ(buf[64], 'y');
  EXPECT_EQ(buf[65], 0);
  // An empty string still gives the two header bytes.
  EXPECT_EQ(dev.set_usb_string(buf, ""), 2);
}

TEST(UsbStrings, PacketDumpLines) {
  test_support::log_capture_t log;
  TestDevice dev;
  dev.setonoff(LOGLEV_DEBUG, ACT_REPORT);
  u8 data[17];
  // The 17th value, 0xF0 + 16, wraps to 0x00 in a byte. It is also the one that needs a second
  // line, since a line holds 16.
  for (int i = 0; i < 17; i++) data[i] = (u8)(0xF0 + i);
  dev.usb_dump_packet(data, 17);
  EXPECT_TRUE(log.contains("Packet contents (in hex):"));
  EXPECT_TRUE(log.contains("  0x0000  F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF\n"));
  EXPECT_TRUE(log.contains("  0x0010  00\n"));
}

TEST(UsbDeviceState, CommonStateRoundTrips) {
  test_support::ensure_root();
  qx_list_c parent(nullptr, "device", 20);
  TestDevice dev;
  dev.register_state(&parent);
  dev.addr = 7;
  dev.state = USB_STATE_CONFIGURED;
  dev.remote_wakeup = 1;
  test_support::state_snapshot_t snap = test_support::snapshot(&parent);
  // One entry each for the address, the state and the remote wake-up flag.
  ASSERT_EQ(snap.size(), 3u);
  EXPECT_EQ(snap[0].first, "device.d.addr");
  // Cleared, so the values checked below can only come from the restore.
  dev.addr = 0;
  dev.state = 0;
  dev.remote_wakeup = 0;
  test_support::restore(&parent, snap);
  EXPECT_EQ(dev.addr, 7);
  EXPECT_EQ(dev.state, USB_STATE_CONFIGURED);
  EXPECT_EQ(dev.remote_wakeup, 1);
  EXPECT_EQ(test_support::snapshot(&parent), snap);
}

// ---- The factory ----

class UsbFactoryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_support::ensure_root();
    test_support::report_panics();
  }
  // Creates the device of `device`/`options`; returns the type and keeps the device.
  int create(const char *device, const char *options = "") {
    // The port list lives only for this call, while the device stays in made until the test or
    // TearDown deletes it.
    usb_test::port_list_t port(device, options);
    void *slot = nullptr;
    int type = factory.init_device(port.list, &caller, &slot, &state);
    // Overwrites the old pointer without deleting it, so a test that creates several devices must
    // delete each one first.
    made = static_cast<usb_device_c *>(slot);
    return type;
  }
  // Deleting null does nothing, but a test that deletes the device itself must reset made, or it
  // would be deleted twice.
  void TearDown() override { delete made; }

  qx_usb_devctl_c factory;
  logfunctions caller;
  qx_list_c state{nullptr, "device", 20};
  usb_device_c *made = nullptr;
  test_support::log_capture_t log;
};

TEST_F(UsbFactoryTest, DeviceStrings) {
  // Type 0 means that no device is made. Names are case-sensitive and a trailing space counts, yet
  // "diskette" is taken as "disk" without its colon. A bad hub count still gives a hub, with 8
  // ports, while a missing colon leaves the default of 4.
  struct Case {
    const char *device;
    int type;
    const char *message;  // expected in the log, or null
    int hub_ports;
  } cases[] = {
      {"mouse", USB_DEV_TYPE_MOUSE, nullptr, 0},
      {"tablet", USB_DEV_TYPE_TABLET, nullptr, 0},
      {"keypad", USB_DEV_TYPE_KEYPAD, nullptr, 0},
      {"mouse ", 0, "unknown USB device: mouse \n", 0},
      {"Mouse", 0, "unknown USB device: Mouse", 0},
      {"diskette", 0, "USB device 'disk' needs a filename separated with a colon", 0},
      {"disk:", 0, "USB device 'disk' needs a filename separated with a colon", 0},
      {"cdrom:", 0, "USB device 'cdrom' needs a filename separated with a colon", 0},
      {"printer:", 0, "USB device 'printer' needs a filename separated with a colon", 0},
      {"disk:a", 0, "USB device 'disk' is not part of this build", 0},
      {"hub", USB_DEV_TYPE_HUB, nullptr, 4},
      {"hub:8", USB_DEV_TYPE_HUB, nullptr, 8},
      {"hub:2", USB_DEV_TYPE_HUB, nullptr, 2},
      // A count outside 2 to 8 is reported and then clamped to 8.
      {"hub:1", USB_DEV_TYPE_HUB, "USB device 'hub': invalid number of ports", 8},
      {"hub:9", USB_DEV_TYPE_HUB, "USB device 'hub': invalid number of ports", 8},
      {"hub:", USB_DEV_TYPE_HUB, "USB device 'hub': invalid number of ports", 8},
      {"hub:99999999999", USB_DEV_TYPE_HUB, "USB device 'hub': invalid number of ports", 8},
      {"hub8", USB_DEV_TYPE_HUB, "USB device 'hub' needs the port count separated with a colon", 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.device);
    log.clear();
    EXPECT_EQ(create(c.device), c.type);
    EXPECT_EQ(made != nullptr, c.type != 0);
    if (c.message) {
      EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
    if (c.hub_ports) {
      // The cast is valid because only hub rows have a nonzero port count.
      EXPECT_EQ(static_cast<usb_hub_device_c *>(made)->n_ports, c.hub_ports);
    }
    if (made) {
      // The device's state was registered in the given list.
      EXPECT_NE(state.get_by_name("d"), nullptr);
      EXPECT_EQ(made->connected, 1);
    }
    delete made;
    made = nullptr;
    // Without this, the "d" entry of an earlier row could satisfy the lookup above.
    state.clear();
  }
}

TEST_F(UsbFactoryTest, SpeedOptions) {
  // Spaces are ignored even inside a word, and an empty option is skipped. An unknown speed word
  // keeps the speed already set: low for a plain hub, full after "speed:full". Asking for high
  // gives a hub full speed, while a mouse asked for full stays low.
  struct Case {
    const char *device;
    const char *options;
    int speed;
    const char *message;
  } cases[] = {
      {"hub", " speed : full ", USB_SPEED_FULL, nullptr},
      {"hub", "sp eed:fu ll", USB_SPEED_FULL, nullptr},
      {"hub", "speed:high", USB_SPEED_FULL, "unsupported USB device speed: 'high'"},
      {"hub", "speed:full,,speed:fast", USB_SPEED_FULL, "unknown USB device speed: 'fast'"},
      {"hub", "speed:fast", USB_SPEED_LOW, "unknown USB device speed: 'fast'"},
      {"mouse", "speed:full", USB_SPEED_LOW, "unsupported USB device speed: 'full'"},
      {"mouse", "journal:x", USB_SPEED_LOW, "unknown USB device option: 'journal:x'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    log.clear();
    ASSERT_NE(create(c.device, c.options), 0);
    EXPECT_EQ(made->speed, c.speed);
    if (c.message) {
      EXPECT_TRUE(log.contains(c.message)) << log.text();
    } else {
      // A row without a message must log nothing that mentions a USB device.
      EXPECT_FALSE(log.contains("USB device")) << log.text();
    }
    delete made;
    made = nullptr;
    state.clear();
  }
}

TEST_F(UsbFactoryTest, AtMostSixteenOptions) {
  std::string options;
  // Makes "opt1,opt2,...,opt17,", one option over the limit.
  for (int i = 1; i <= 17; i++) options += "opt" + std::to_string(i) + ",";
  ASSERT_EQ(create("mouse", options.c_str()), USB_DEV_TYPE_MOUSE);
  EXPECT_EQ(log.count("too many parameters, max is 16"), 1u);
  // Each of the 16 options kept is reported as unknown, the 17th is dropped unseen, and the mouse
  // is created all the same.
  EXPECT_EQ(log.count("unknown USB device option"), 16u);
  EXPECT_TRUE(log.contains("'opt16'"));
  EXPECT_FALSE(log.contains("'opt17'"));
}

}  // namespace
