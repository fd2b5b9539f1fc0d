// The serial mouse: detection by the DTR/RTS sequence, the identification bytes and the packets of
// the Microsoft, Microsoft wheel and Mouse Systems protocols as the guest reads them from COM1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ports/serial_test_support.h"

namespace serial_test {
namespace {

using bytes_t = std::vector<u8>;

class MouseTest : public SerialTest {
 protected:
  qx_serial_c &start_mouse(const char *type) {
    mb_test::set_enum("keyboard_mouse.mouse.type", mouse_type_list, type);
    return start("mouse");
  }
  // The guest's driver start: 1200 bit/s, `lcr` (7 data bits by default), DTR then RTS raised.
  void power_up(u8 lcr = 0x02) {
    set_line(96, lcr);
    out(MCR, 0x01);
    out(MCR, 0x03);
  }
  // What the guest reads within `usec` of emulated time.
  bytes_t receive(u64 usec = 200000) {
    bytes_t got;
    for (u64 t = 0; t < usec; t += 100) {
      run_usec(100);
      if (in(LSR)&1) got.push_back(in(RBR));
    }
    return got;
  }
};

TEST_F(MouseTest, IdentifiesItselfAfterDtrThenRts) {
  const struct {
    const char *type;
    u8 lcr;
    bytes_t id;
  } cases[] = {
      {"serial", 0x02, {0x4d}},      {"serial_wheel", 0x02, {0x4d, 0x5a, 0x40, 0x00, 0x00, 0x00}},
      {"serial_msys", 0x03, {0x4d}}, {"serial", 0x00, {}},  // 5 data bits: nothing is identified
      {"serial", 0x01, {}},                                 // 6 data bits
  };
  for (const auto &c : cases) {
    start_mouse(c.type);
    power_up(c.lcr);
    EXPECT_EQ(receive(), c.id) << c.type << " lcr " << int(c.lcr);
  }
}

// The identification arrives one character time after the poll started: 7 data bits at 1200
// bit/s take 5833 us.
TEST_F(MouseTest, IdentificationArrivesOneCharacterTimeLater) {
  start_mouse("serial");
  power_up();
  run_usec(5832);
  EXPECT_EQ(in(LSR)&1, 0);
  run_usec(1);
  EXPECT_EQ(in(LSR)&1, 1);
  EXPECT_EQ(in(RBR), 0x4d);
}

TEST_F(MouseTest, MicrosoftPackets) {
  const struct {
    int dx, dy;
    unsigned buttons;
    bytes_t packet;
  } cases[] = {
      {300, 0, 0, {0x41, 0x3f, 0x00}},   // halved to 150, clamped to 127
      {1, -1, 0, {0x40, 0x01, 0x01}},    // +-1 is not halved; down is positive
      {3, 0, 1, {0x60, 0x01, 0x00}},     // +3 becomes +1; left button
      {-4, 4, 2, {0x5f, 0x3e, 0x3e}},    // -2 and -2 (dy up); right button
      {0, -200, 4, {0x44, 0x00, 0x24}},  // +100 down; middle is not in the 3-byte packet
  };
  for (const auto &c : cases) {
    qx_serial_c &dev = start_mouse("serial");
    power_up();
    receive();
    dev.mouse_enq(c.dx, c.dy, 0, c.buttons);
    EXPECT_EQ(receive(), c.packet) << c.dx << "," << c.dy << " buttons " << c.buttons;
  }
}

TEST_F(MouseTest, WheelAndMouseSystemsPackets) {
  qx_serial_c &wheel = start_mouse("serial_wheel");
  power_up();
  receive();
  wheel.mouse_enq(10, 0, 1, 4);
  EXPECT_EQ(receive(), (bytes_t{0x40, 0x05, 0x00, 0x1f}));
  wheel.mouse_enq(0, 0, -2, 0);
  EXPECT_EQ(receive(), (bytes_t{0x40, 0x00, 0x00, 0x02}));

  qx_serial_c &msys = start_mouse("serial_msys");
  power_up(0x03);
  receive();
  msys.mouse_enq(20, 8, 0, 0);  // halved: 10 right, 4 up
  EXPECT_EQ(receive(), (bytes_t{0x87, 0x05, 0x02, 0x00, 0x00}));
  msys.mouse_enq(0, 0, 0, 7);
  EXPECT_EQ(receive(), (bytes_t{0x80, 0x00, 0x00, 0x00, 0x00}));
}

// With 44 or more bytes queued motion only accumulates; later events take at most 127 at a time.
TEST_F(MouseTest, FullQueueAccumulatesMotion) {
  qx_serial_c &dev = start_mouse("serial");
  power_up();
  receive();
  for (int i = 0; i < 15; i++) dev.mouse_enq(0, 0, 0, 0);
  EXPECT_EQ(dev.mouse_internal_buffer.num_elements, 45);
  dev.mouse_enq(254, 0, 0, 0);
  dev.mouse_enq(254, 0, 0, 0);
  EXPECT_EQ(dev.mouse_internal_buffer.num_elements, 45);
  EXPECT_EQ(dev.mouse_delayed_dx, 254);
  EXPECT_EQ(receive(500000).size(), 45u);
  dev.mouse_enq(0, 0, 0, 0);
  EXPECT_EQ(receive(), (bytes_t{0x41, 0x3f, 0x00}));
  EXPECT_EQ(dev.mouse_delayed_dx, 127);
}

TEST_F(MouseTest, WithoutPowerMotionIsIgnored) {
  qx_serial_c &dev = start_mouse("serial");
  set_line(96, 0x02);
  out(MCR, 0x01);  // DTR only
  dev.mouse_enq(50, 50, 0, 1);
  EXPECT_EQ(dev.mouse_delayed_dx, 0);
  EXPECT_EQ(receive(), bytes_t{});
}

// Host motion reaches the serial mouse through the device manager while capture is on.
TEST_F(MouseTest, DeviceManagerDeliversMotion) {
  start_mouse("serial");
  power_up();
  receive();
  qx_devices.mouse_enabled_changed(1);
  qx_devices.mouse_motion(4, 0, 0, 0);
  EXPECT_EQ(receive(), (bytes_t{0x40, 0x02, 0x00}));
  qx_devices.mouse_enabled_changed(0);
  qx_devices.mouse_motion(4, 0, 0, 0);
  EXPECT_EQ(receive(), bytes_t{});
}

}  // namespace
}  // namespace serial_test
