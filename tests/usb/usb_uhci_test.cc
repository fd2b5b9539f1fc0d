#include "usb/usb_uhci.h"

#include <gtest/gtest.h>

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
#include "tests/usb/usb_hc_test_support.h"
#include "usb/usb_hid.h"
#include "usb/usb_hub.h"

using pci_test::cfg_read;
using pci_test::cfg_write;
using usb_hc_test::get32;
using usb_hc_test::get_bytes;
using usb_hc_test::put32;
using usb_hc_test::put_bytes;

namespace {

const u16 kBase = 0xC040;
const u32 kFrameList = 0x100000;
const u32 kQh = 0x101000;
const u32 kTds = 0x102000;
const u32 kData = 0x103000;

using usb_hc_test::FakePci2Isa;

u32 token(u8 pid, u8 addr, u8 ep, u32 maxlen) {
  return ((maxlen - 1) & 0x7FF) << 21 | (u32)ep << 15 | (u32)addr << 8 | pid;
}

const u32 kActive = 1u << 23;
const u32 kStalled = 1u << 22;
const u32 kIoc = 1u << 24;
const u32 kSpd = 1u << 29;

class UhciTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { usb_hc_test::init_machine("ports.usb.uhci.enabled"); }

  void SetUp() override {
    test_support::fresh_port_tables();
    set_port(1, "mouse");
    set_port(2, "");
    libpci_LTX_plugin_init(nullptr, PLUGTYPE_CORE, 0, nullptr);
    thePciBridge->init();
    qx_devices.pci2isa_dev = &pin;
    libusb_common_LTX_plugin_init(nullptr, PLUGTYPE_CORE, 0, nullptr);
    libusb_uhci_LTX_plugin_init(nullptr, PLUGTYPE_OPTIONAL, 0, nullptr);
    uhci = theUSB_UHCI;
    uhci->init();
    uhci->register_state();
    thePciBridge->reset(RESET_HARDWARE);
    uhci->reset(RESET_HARDWARE);
    cfg_write(1, 2, 0x20, kBase | 1, 4);
    fill(kFrameList, 0x10000, 0);
    qx_devices.mouse_capture = 1;
  }

  void TearDown() override {
    usb_hc_test::remove_controller(uhci->frame_timer, uhci->light_timer, "usb_uhci");
  }

  static void set_port(int n, const char *device) { usb_hc_test::set_port("uhci", n, device); }

  u32 reg(u16 off, unsigned len = 2) { return qx_devices.inp(kBase + off, len); }
  void wreg(u16 off, u32 v, unsigned len = 2) { qx_devices.outp(kBase + off, v, len); }

  static void fill(u32 addr, u32 len, u8 v) {
    std::vector<u8> page(0x1000, v);
    for (u32 done = 0; done < len;) {
      u32 n = std::min<u32>(len - done, 0x1000 - ((addr + done) & 0xFFF));
      qx_mem.writePhysicalPage(nullptr, addr + done, n, page.data());
      done += n;
    }
  }
  static void td(u32 at, u32 link, u32 status, u32 tok, u32 buffer) {
    put32(at, link);
    put32(at + 4, status);
    put32(at + 8, tok);
    put32(at + 12, buffer);
  }
  // The 18-byte device descriptor read into `buffer`, by TDs straight from the frame list.
  static void descriptor_into(u32 buffer) {
    put_bytes(kData, {0x80, 6, 0, 1, 0, 0, 18, 0});
    td(kTds, kTds + 0x20, kActive, token(USB_TOKEN_SETUP, 0, 0, 8), kData);
    td(kTds + 0x20, 1, kActive, token(USB_TOKEN_IN, 0, 0, 18), buffer);
    frame_list(kTds);
  }
  // Every frame points at `entry`.
  static void frame_list(u32 entry) {
    for (u32 i = 0; i < 1024; i++) put32(kFrameList + 4 * i, entry);
  }

  // Resets and enables root port `n` (0-based) as a driver does.
  void reset_port(int n) {
    wreg(0x10 + 2 * n, 0x0200);
    wreg(0x10 + 2 * n, 0x0000);
    wreg(0x10 + 2 * n, 0x000E);  // enable; clear both change bits
  }
  void run() {
    wreg(0x08, kFrameList, 4);
    wreg(0x00, 0x0001);
  }

  // A control read of `length` bytes as three TDs in one queue (depth first); returns the TDs'
  // status words after one frame.
  std::vector<u32> control_read(u8 addr, std::vector<u8> setup, u32 length) {
    put_bytes(kData, setup);
    td(kTds, (kTds + 0x20) | 4, kActive, token(USB_TOKEN_SETUP, addr, 0, 8), kData);
    td(kTds + 0x20, (kTds + 0x40) | 4, kActive, token(USB_TOKEN_IN, addr, 0, length),
       kData + 0x100);
    td(kTds + 0x40, 1, kActive | kIoc, token(USB_TOKEN_OUT, addr, 0, 0), 0);
    put32(kQh, 1);
    put32(kQh + 4, kTds);
    frame_list(kQh | 2);
    uhci->usb_timer();
    return {get32(kTds + 4), get32(kTds + 0x24), get32(kTds + 0x44)};
  }

  FakePci2Isa pin;
  qx_usb_uhci_c *uhci = nullptr;
  test_support::log_capture_t log;
};

TEST_F(UhciTest, PciFunctionAndRegisters) {
  EXPECT_EQ(cfg_read(1, 2, 0x00, 4), 0x70208086u);
  EXPECT_EQ(cfg_read(1, 2, 0x08, 4), 0x0C030001u);
  EXPECT_EQ(cfg_read(1, 2, 0x3D, 1), 0x04u);
  EXPECT_EQ(cfg_read(1, 2, 0x20, 4), (u32)(kBase | 1));
  EXPECT_EQ(uhci->io_base, kBase);
  // The configured mouse is attached at reset: connected and changed, low speed on D-.
  EXPECT_EQ(reg(0x10), 0x05ABu);
  EXPECT_EQ(reg(0x11, 1), 0x05u);
  EXPECT_EQ(reg(0x12), 0x0480u);  // bits 7 and 10 always read 1
  EXPECT_EQ(reg(0x14), 0xFF7Fu);
  EXPECT_TRUE(log.contains("read from non existant offset 0x14 (port #3)"));
  EXPECT_EQ(reg(0x0C, 1), 0x40u);
  // A byte write to a port register changes nothing.
  wreg(0x10, 0x02, 1);
  EXPECT_TRUE(log.contains("unsupported io write to address=0xc050!"));
  EXPECT_EQ(reg(0x10), 0x05ABu);
  // Enabling a disabled port clears the enable change even with bit 3 written 0.
  wreg(0x10, 0x0004);
  EXPECT_EQ(reg(0x10) & 0x000F, 0x0007u);
  // A write with bit 9 while the port is in reset is ignored entirely.
  wreg(0x10, 0x0200);
  wreg(0x10, 0x0206);
  EXPECT_EQ(reg(0x10) & 0x0204, 0x0200u);
  wreg(0x10, 0x0000);
  // The frame number is taken only while halted, masked to 11 bits.
  wreg(0x00, 0x0001);
  EXPECT_EQ(reg(0x02) & 0x20, 0u);
  wreg(0x06, 0x0123);
  EXPECT_EQ(reg(0x06), 0u);
  wreg(0x00, 0x0000);
  EXPECT_EQ(reg(0x02) & 0x20, 0x20u);
  wreg(0x06, 0xFFFF);
  EXPECT_EQ(reg(0x06), 0x7FFu);
  // Status bits are write-1-to-clear and leave the pin alone.
  uhci->usb_status.interrupt = uhci->usb_status.error_interrupt = 1;
  pin.level = 1;
  wreg(0x02, 0x0001);
  EXPECT_EQ(reg(0x02) & 0x03, 0x02u);
  EXPECT_EQ(pin.level, 1u);
  EXPECT_EQ(pin.last_pin, 0u);  // never signalled so far
}

TEST_F(UhciTest, ControlTransferThroughAQueue) {
  reset_port(0);
  run();
  wreg(0x04, 0x0004);  // interrupt on complete
  std::vector<u32> st = control_read(0, {0x80, 6, 0, 1, 0, 0, 18, 0}, 64);
  EXPECT_EQ(st[0], 0x007u);  // 8 bytes, done
  EXPECT_EQ(st[1], 0x011u);  // 18 bytes arrived in a 64-byte IN
  EXPECT_EQ(st[2] & ~kIoc, 0x7FFu);
  std::vector<u8> desc = get_bytes(kData + 0x100, 18);
  EXPECT_EQ(desc[0], 0x12);
  EXPECT_EQ(desc[8], 0x27);
  // The queue advanced past every TD.
  EXPECT_EQ(get32(kQh + 4), 1u);
  EXPECT_EQ(reg(0x02) & 1, 1u);
  EXPECT_EQ(pin.level, 1u);
  EXPECT_EQ(pin.last_pin, 4u);
  EXPECT_EQ(pin.last_devfunc, 0x0Au);
  EXPECT_EQ(reg(0x06), 1u);
  // The next frame lowers the pin; the completed IOC TD is no longer in the queue.
  wreg(0x02, 0x0001);
  uhci->usb_timer();
  EXPECT_EQ(pin.level, 0u);
  EXPECT_EQ(reg(0x02) & 1, 0u);
}

TEST_F(UhciTest, TransferResultsWrittenBack) {
  reset_port(0);
  run();
  usb_hid_device_c *mouse = static_cast<usb_hid_device_c *>(uhci->port[0].device);
  // SET_ADDRESS 2, then the interrupt endpoint from the frame list directly.
  control_read(0, {0x00, 5, 2, 0, 0, 0, 0, 0}, 0);
  EXPECT_EQ(mouse->addr, 2);
  struct Case {
    const char *what;
    u32 tok;
    u32 status;        // expected status word after the frame
    int bytes_copied;  // into the buffer
  } cases[] = {
      {"IN of 3", token(USB_TOKEN_IN, 2, 1, 3), 0x002, 3},
      {"IN of 2 gets a 3-byte report: babble", token(USB_TOKEN_IN, 2, 1, 2), 0x400007, 2},
      {"not addressed", token(USB_TOKEN_IN, 9, 1, 8), 0x400007, 0},
      {"OUT reports its full length", token(USB_TOKEN_OUT, 2, 0, 5), 0x400007, 0},
      {"zero-length status IN", token(USB_TOKEN_IN, 2, 0, 0), 0x400007, 0},
      {"unknown pid", token(0x55, 2, 1, 8), 0x7FF, 0},
      {"maximum length 0x500", token(USB_TOKEN_IN, 2, 1, 0x501), kActive, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DEV_mouse_motion(8, -8, 0, 1);
    fill(kData, 8, 0xEE);
    td(kTds, 1, kActive, c.tok, kData);
    frame_list(kTds);
    uhci->usb_timer();
    EXPECT_EQ(get32(kTds + 4), c.status);
    std::vector<u8> buf = get_bytes(kData, 4);
    for (int i = 0; i < 4; i++) EXPECT_EQ(buf[i] != 0xEE, i < c.bytes_copied) << i;
  }
  EXPECT_TRUE(log.contains("error at 11111111111"));
  EXPECT_EQ(reg(0x02) & 0x10, 0x10u);  // host error from the unknown pid
  // An OUT that the device takes: the full TD length is reported.
  control_read(2, {0x00, 9, 1, 0, 0, 0, 0, 0}, 0);  // SET_CONFIGURATION
  put_bytes(kData, {0x00, 9, 1, 0, 0, 0, 0, 0});
  td(kTds, 1, kActive, token(USB_TOKEN_SETUP, 2, 0, 8), kData);
  frame_list(kTds);
  uhci->usb_timer();
  EXPECT_EQ(get32(kTds + 4), 0x007u);
}

TEST_F(UhciTest, ShortPacketEndsTheQueueForTheFrame) {
  reset_port(0);
  run();
  wreg(0x04, 0x0008);  // interrupt on short packet
  put_bytes(kData, {0x80, 6, 0, 1, 0, 0, 64, 0});
  td(kTds, (kTds + 0x20) | 4, kActive, token(USB_TOKEN_SETUP, 0, 0, 8), kData);
  td(kTds + 0x20, (kTds + 0x40) | 4, kActive | kSpd, token(USB_TOKEN_IN, 0, 0, 64), kData + 0x100);
  td(kTds + 0x40, 1, kActive, token(USB_TOKEN_OUT, 0, 0, 0), 0);
  put32(kQh, 1);
  put32(kQh + 4, kTds);
  frame_list(kQh | 2);
  uhci->usb_timer();
  EXPECT_EQ(get32(kTds + 0x24), kSpd | 0x011);
  EXPECT_EQ(get32(kTds + 0x44), kActive);  // not played in this frame
  EXPECT_EQ(get32(kQh + 4), (kTds + 0x40) | 4 | 1);
  EXPECT_EQ(pin.level, 1u);
}

// Schedules a faulty or hostile guest may build: each frame ends (the frame counter moves on)
// with the status the controller gives for it, and no write lands outside guest RAM.
TEST_F(UhciTest, HostileSchedulesEndTheFrame) {
  reset_port(0);
  run();
  wreg(0x04, 0x0001);  // interrupt on stall
  const u32 kRom = 0xF0000;
  std::vector<u8> rom_before = get_bytes(kRom, 16);
  struct Case {
    const char *what;
    void (*build)();
    u32 td_status;  // status word of the TD at kTds afterwards (0: not checked)
    bool stalled_interrupt;
    const char *message;
  } cases[] = {
      {"TD linked to itself from the frame list",
       [] {
         td(kTds, kTds, kActive, token(USB_TOKEN_IN, 9, 1, 8), kData);
         frame_list(kTds);
       },
       0x400007, true, "more than 1024 TDs in one frame"},
      {"TD loop inside a queue (depth first)",
       [] {
         td(kTds, (kTds + 0x20) | 4, 0, token(USB_TOKEN_IN, 0, 1, 8), kData);
         td(kTds + 0x20, kTds | 4, 0, token(USB_TOKEN_IN, 0, 1, 8), kData);
         put32(kQh, 1);
         put32(kQh + 4, kTds);
         frame_list(kQh | 2);
       },
       0, false, nullptr},
      {"QH linked to itself",
       [] {
         put32(kQh, kQh | 2);
         put32(kQh + 4, 1);
         frame_list(kQh | 2);
       },
       0, false, nullptr},
      {"two QHs linked in a ring, each with a TD",
       [] {
         put32(kQh, (kQh + 0x10) | 2);
         put32(kQh + 4, kTds);
         put32(kQh + 0x10, kQh | 2);
         put32(kQh + 0x14, kTds + 0x20);
         td(kTds, 1, 0, token(USB_TOKEN_IN, 0, 1, 8), kData);
         td(kTds + 0x20, 1, 0, token(USB_TOKEN_IN, 0, 1, 8), kData);
         frame_list(kQh | 2);
       },
       0, false, nullptr},
      {"SETUP announcing more data than a device buffer holds",
       [] {
         put_bytes(kData, {0x40, 0x01, 0, 0, 0, 0, 0x00, 0x10});  // wLength 4096
         td(kTds, 1, kActive, token(USB_TOKEN_SETUP, 0, 0, 8), kData);
         frame_list(kTds);
       },
       0x400007, true, nullptr},
      {"IN into the BIOS ROM", [] { descriptor_into(0xF0000); }, 0, false, nullptr},
      {"IN across the end of RAM", [] { descriptor_into((4u << 20) - 2); }, 0, false, nullptr},
      {"schedule beyond RAM", [] { frame_list(0xFFFFFFF0u | 2); }, 0, false, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fill(kQh, 0x3000, 0);
    uhci->usb_status.error_interrupt = 0;
    uhci->usb_status.interrupt = 0;
    log.clear();
    c.build();
    u16 frame = (u16)reg(0x06);
    uhci->usb_timer();
    uhci->usb_timer();
    EXPECT_EQ(reg(0x06), (u32)((frame + 2) & 0x3FF));
    EXPECT_EQ(uhci->busy, 0u);
    if (c.td_status) {
      EXPECT_EQ(get32(kTds + 4), c.td_status);
    }
    EXPECT_EQ(uhci->usb_status.error_interrupt, c.stalled_interrupt ? 1u : 0u);
    if (c.message) {
      EXPECT_EQ(log.count(c.message), 1u) << log.text();
    }
  }
  EXPECT_EQ(get_bytes(kRom, 16), rom_before);
  EXPECT_EQ(get_bytes((4u << 20) - 2, 2), std::vector<u8>({0x12, 0x01}));
  // The mouse stayed usable: its pipe accepts a new SETUP.
  EXPECT_EQ(control_read(0, {0x80, 6, 0, 1, 0, 0, 18, 0}, 64)[1], 0x011u);
}

// Firmware keeps its USB buffers in the shadowed BIOS area: with the chipset's shadow RAM open
// for writing there, device data lands in it as a processor write would.
TEST_F(UhciTest, DeviceDataReachesShadowRam) {
  reset_port(0);
  run();
  const u32 kShadow = 0xEE9D0;
  cfg_write(0, 0, 0x5F, 0x33, 1);  // EC000h-EFFFFh: reads and writes go to RAM
  fill(kShadow, 18, 0);
  descriptor_into(kShadow);
  uhci->usb_timer();
  EXPECT_EQ(get32(kTds + 0x24), 0x011u);
  EXPECT_EQ(get_bytes(kShadow, 4), std::vector<u8>({0x12, 0x01, 0x00, 0x01}));
}

TEST_F(UhciTest, PluggingAtRunTimeIsSeenOnThePorts) {
  set_port(2, "tablet");
  EXPECT_EQ(uhci->port[1].device, nullptr);  // created at the next frame tick
  uhci->usb_timer();
  ASSERT_NE(uhci->port[1].device, nullptr);
  EXPECT_EQ(reg(0x12) & 0x0103, 0x0103u);  // connected, changed, low speed
  wreg(0x12, 0x000A);                      // the driver acknowledges both changes
  EXPECT_EQ(reg(0x12) & 0x000F, 0x0001u);
  set_port(2, "mouse");  // a connected port ignores a new device string
  uhci->usb_timer();
  EXPECT_EQ(uhci->port[1].device->type, USB_DEV_TYPE_TABLET);
  set_port(2, "none");
  EXPECT_EQ(uhci->port[1].device, nullptr);
  EXPECT_EQ(reg(0x12) & 0x000F, 0x000Au);  // disconnected, both change bits set
  EXPECT_TRUE(log.contains("USB port #2 experimental device change"));
  // A hub on a root port drives the frame timer of its own ports.
  set_port(2, "hub");
  uhci->usb_timer();
  usb_hub_device_c *hub = static_cast<usb_hub_device_c *>(uhci->port[1].device);
  ASSERT_NE(hub, nullptr);
  SIM->get_param_string("port1.device", hub->config)->set("keypad");
  uhci->usb_timer();
  ASSERT_NE(hub->ports[0].device, nullptr);
  EXPECT_EQ(hub->ports[0].PortChange & 1, 1);
}

TEST_F(UhciTest, HostResetAndGlobalReset) {
  reset_port(0);
  usb_device_c *mouse = uhci->port[0].device;
  mouse->addr = 5;
  wreg(0x00, 0x0002);  // host reset
  EXPECT_EQ(reg(0x00), 0u);
  EXPECT_EQ(mouse->addr, 0);
  EXPECT_EQ(reg(0x10) & 0x000F, 0x000Bu);  // connected, changed, disabled, enable changed
  EXPECT_EQ(reg(0x12) & 0x000F, 0x000Au);
  // Global reset: no frame and no device timer until the bit is cleared again.
  wreg(0x08, kFrameList, 4);
  frame_list(1);
  wreg(0x00, 0x0005);
  uhci->usb_timer();
  EXPECT_EQ(reg(0x06), 0u);
  EXPECT_EQ(reg(0x10) & 0x0FFF, 0x0480u);  // port flags cleared
  wreg(0x00, 0x0000);
  EXPECT_EQ(uhci->global_reset, 0);
  EXPECT_EQ(reg(0x02) & 0x20, 0x20u);
  EXPECT_EQ(reg(0x10) & 0x0001, 1u);  // the device is attached again by the reset
}

TEST_F(UhciTest, SavedStateRoundTrips) {
  reset_port(0);
  run();
  control_read(0, {0x00, 5, 7, 0, 0, 0, 0, 0}, 0);
  qx_list_c *list = static_cast<qx_list_c *>(SIM->get_mirvo_root()->get_by_name("usb_uhci"));
  ASSERT_NE(list, nullptr);
  test_support::state_snapshot_t snap = test_support::snapshot(list);
  bool device_state = false;
  for (auto &e : snap) device_state |= e.first == "usb_uhci.hub.port1.device.d.addr";
  EXPECT_TRUE(device_state);
  // Change everything, move the I/O base away, then restore.
  wreg(0x00, 0x0000);
  wreg(0x06, 0x0123);
  uhci->port[0].device->addr = 0;
  cfg_write(1, 2, 0x20, 0xD001, 4);
  EXPECT_EQ(uhci->io_base, 0xD000u);
  test_support::restore(list, snap);
  uhci->after_restore_state();
  EXPECT_EQ(uhci->io_base, kBase);
  EXPECT_EQ(reg(0x00), 1u);
  EXPECT_EQ(uhci->port[0].device->addr, 7);
  EXPECT_EQ(reg(0x10) & 0x0004, 0x0004u);
  EXPECT_EQ(test_support::snapshot(list), snap);
}

}  // namespace
