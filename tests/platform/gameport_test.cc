// The game port with a stand-in for the host joystick: axis one-shots timed in emulated time,
// buttons, and the behaviour without a joystick.

#include "platform/isa/gameport.h"

#include <gtest/gtest.h>

#include "host/osdep_input.h"
#include "tests/platform/motherboard_test_support.h"

using mb_test::inb;
using mb_test::outb;

namespace {

// Tests change these two globals to move the stick or unplug it; the fake source reads them on
// every call, so a change shows at the next poll.
qx_joystick_state_t stick = {32767, 32767, 0};
bool present = true;
bool fake_joystick(unsigned index, qx_joystick_state_t *state) {
  // Only index 0 ever answers, which is why the joystick B bits (0x0c) stay high in the timing
  // test.
  if (!present || index != 0) return false;
  *state = stick;
  return true;
}

class GameportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    io->set_log_action(LOGLEV_DEBUG, ACT_IGNORE);
    mb_test::fresh_port_tables();
    mb_test::fresh_clock();
    qx_set_joystick_source(fake_joystick);
    // Globals outlive a test, so a moved stick or an absent one must be undone here.
    stick = {32767, 32767, 0};
    present = true;
  }
  void TearDown() override { qx_set_joystick_source(nullptr); }
};

TEST_F(GameportTest, WithoutJoystickTheAxisBitsNeverFall) {
  present = false;
  qx_gameport_c port;
  port.init();
  // Before any write the axis bits are low; the write raises all four.
  EXPECT_EQ(inb(0x201), 0xf0);
  outb(0x201, 0x00);
  mb_test::run_usec(5000);
  EXPECT_EQ(inb(0x201), 0xff);
}

TEST_F(GameportTest, CentredStickTimesOutAfter571Microseconds) {
  qx_gameport_c port;
  port.init();
  outb(0x201, 0xaa);
  mb_test::run_usec(570);
  EXPECT_EQ(inb(0x201) & 0x03, 0x03);
  // 570 then 1 more pins the expiry to the exact microsecond.
  mb_test::run_usec(1);
  EXPECT_EQ(inb(0x201) & 0x03, 0x00);
  EXPECT_EQ(inb(0x201) & 0x0c, 0x0c) << "joystick B is never timed out";

  stick.x = 0;  // full left: 25 us
  outb(0x201, 0x00);
  mb_test::run_usec(25);
  // X has expired at 25 us while Y, still centred, runs until 571, leaving 0x02.
  EXPECT_EQ(inb(0x207) & 0x03, 0x02) << "any port of the range reads the same";
}

TEST_F(GameportTest, ButtonsReadZeroWhileHeld) {
  qx_gameport_c port;
  port.init();
  stick.buttons = 0x01;
  // Button bit 0 pulls down port bit 4: 0x30 becomes 0x20.
  EXPECT_EQ(inb(0x201) & 0x30, 0x20);
  stick.buttons = 0x02;
  EXPECT_EQ(inb(0x201) & 0x30, 0x10);
  stick.buttons = 0;
  EXPECT_EQ(inb(0x201) & 0x30, 0x30);
}

TEST_F(GameportTest, SavedStateRoundTrips) {
  qx_gameport_c port;
  port.init();
  // Makes the write time nonzero, so the final check for 100 can tell a restored value from a
  // cleared one.
  mb_test::run_usec(100);
  outb(0x201, 0);
  qx_list_c *list = mb_test::state_of(port, "gameport");
  ASSERT_NE(list, nullptr);
  auto saved = mb_test::snapshot(list);
  port.init();
  mb_test::restore(list, saved);
  auto again = mb_test::snapshot(list);
  EXPECT_EQ(saved, again);
  EXPECT_EQ(port.write_usec, 100u);
  EXPECT_EQ(port.port & 0x0f, 0x0f);
  mb_test::drop_state("gameport");
}

}  // namespace
