// The 8042 keyboard controller and its PS/2 mouse driven through ports 60h and 64h as a BIOS and
// a mouse driver do, with host keys fed as internal key codes. The test advances emulated time by
// the controller's timer period (250 us) in place of the processor and reads bytes as an
// interrupt handler would.

#include "platform/isa/keyboard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/isa/keycodes.h"
#include "platform/isa/keymap.h"
#include "tests/platform/motherboard_test_support.h"

using mb_test::inb;
using mb_test::outb;

namespace {

const u32 PERIOD = 250;
const char *mouse_types[] = {"none", "ps2", "imps2", nullptr};
const char *keyboard_types[] = {"xt", "at", "mf", nullptr};

using FakeCmos = test_support::fake_cmos_t;

struct Byte {
  u8 value;
  bool mouse;
  bool operator==(const Byte &o) const { return value == o.value && mouse == o.mouse; }
};

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mb_test::fresh_board();
    mb_test::set_num("keyboard_mouse.keyboard.serial_delay", PERIOD);
    mb_test::set_num("keyboard_mouse.keyboard.paste_delay", 100000);
    mb_test::set_enum("keyboard_mouse.keyboard.type", keyboard_types, "mf");
    mb_test::set_enum("keyboard_mouse.mouse.type", mouse_types, mouse_type());
    mb_test::set_bool("keyboard_mouse.mouse.enabled", true);
    qx_devices.pic_dev = &pic;
    qx_devices.cmos_dev = &cmos;
    qx_devices.default_mouse.dev = nullptr;
    qx_devices.default_mouse.motion = nullptr;
    qx_devices.default_mouse.enabled_changed = nullptr;
    qx_keyb_c::kbd_initialized = 0;
    kbd = std::make_unique<qx_keyb_c>();
    theKeyboard = kbd.get();
    kbd->init();
    kbd->reset(RESET_HARDWARE);
    fake_cpu_log.resets = 0;
  }
  void TearDown() override {
    qx_pc_system.deactivate_timer(qx_pc_system.timer_count - 1);
    theKeyboard = nullptr;
    kbd.reset();
    qx_devices.pic_dev = &qx_devices.stubs.pic;
    qx_devices.cmos_dev = &qx_devices.stubs.cmos;
  }
  virtual const char *mouse_type() { return "imps2"; }

  void period(int n = 1) { mb_test::run_usec(u64(PERIOD) * n); }

  // Reads whatever the controller delivers over `periods` timer periods, as interrupt handlers
  // do: one byte from port 60h per IRQ 1 or IRQ 12.
  std::vector<Byte> collect(int periods = 40) {
    std::vector<Byte> out;
    for (int i = 0; i < periods; i++) {
      period();
      if (pic.level[1] || pic.level[12]) {
        const bool mouse = inb(0x64) & 0x20;
        out.push_back({inb(0x60), mouse});
      }
    }
    return out;
  }
  std::vector<u8> values(const std::vector<Byte> &bytes) {
    std::vector<u8> v;
    for (const Byte &b : bytes) v.push_back(b.value);
    return v;
  }
  void mouse_cmd(u8 b) {
    outb(0x64, 0xd4);
    outb(0x60, b);
  }

  mb_test::RecordingPic pic;
  FakeCmos cmos;
  std::unique_ptr<qx_keyb_c> kbd;
};

TEST_F(KeyboardTest, PowerOnStatusAndCommandByte) {
  EXPECT_EQ(inb(0x64), 0x18);
  EXPECT_EQ(cmos.ram[0x14] & 0x04, 0x04);
  outb(0x64, 0x20);
  EXPECT_EQ(inb(0x64), 0x19);
  EXPECT_EQ(pic.raises[1], 0);
  period();
  EXPECT_EQ(pic.raises[1], 1) << "raised one timer period later";
  EXPECT_EQ(inb(0x60), 0x63);
  EXPECT_FALSE(pic.level[1]);
}

TEST_F(KeyboardTest, BiosInitialisationSequence) {
  outb(0x64, 0x20);  // leave a byte pending: the first self test clears it
  outb(0x64, 0xaa);
  EXPECT_EQ(inb(0x60), 0x55);
  EXPECT_EQ(inb(0x64) & 0x04, 0x04) << "system flag set by the self test";
  outb(0x64, 0x20);
  outb(0x64, 0xaa);  // a later self test with the output buffer full is refused
  EXPECT_EQ(inb(0x60), 0x63 | 0x04);
  EXPECT_EQ(inb(0x64) & 0x01, 0);

  outb(0x64, 0xab);  // interface test
  EXPECT_EQ(inb(0x60), 0x00);

  // Keyboard reset: FA then AA, each placed by a timer service and raising IRQ 1 one period later.
  pic.clear();
  outb(0x60, 0xff);
  EXPECT_EQ(inb(0x64) & 0x01, 0);
  period();
  EXPECT_EQ(inb(0x64) & 0x01, 1);
  EXPECT_EQ(pic.raises[1], 0);
  period();
  EXPECT_EQ(pic.raises[1], 1);
  EXPECT_EQ(inb(0x60), 0xfa);
  period();
  period();
  EXPECT_EQ(pic.raises[1], 2);
  EXPECT_EQ(inb(0x60), 0xaa);

  outb(0x60, 0xf2);  // identify: MF keyboard with translation
  EXPECT_EQ(values(collect()), (std::vector<u8>{0xfa, 0xab, 0x41}));

  outb(0x60, 0xf0);  // scan-code set queries: ACK of F0h, then the answer to the set byte
  outb(0x60, 0x00);
  EXPECT_EQ(values(collect()), (std::vector<u8>{0xfa, 0xfa, 0x02}));
  outb(0x60, 0xf0);
  outb(0x60, 0x04);
  EXPECT_EQ(values(collect()), (std::vector<u8>{0xfa, 0xff}));
  outb(0x60, 0xed);  // LEDs: immediate ACK, then the LED byte is acknowledged too
  EXPECT_EQ(inb(0x60), 0xfa);
  outb(0x60, 0x02);
  EXPECT_EQ(values(collect()), (std::vector<u8>{0xfa}));
  EXPECT_EQ(kbd->s.kbd_internal_buffer.led_status, 0x02);
}

TEST_F(KeyboardTest, KeysBecomeScanCodes) {
  kbd->gen_scancode(QX_KEY_A);
  kbd->gen_scancode(QX_KEY_A | QX_KEY_RELEASED);
  EXPECT_EQ(values(collect()), (std::vector<u8>{0x1e, 0x9e})) << "set 2 translated to set 1";

  outb(0x64, 0x60);
  outb(0x60, 0x23);  // translation off, interrupts on, mouse interface enabled
  kbd->gen_scancode(QX_KEY_A);
  kbd->gen_scancode(QX_KEY_A | QX_KEY_RELEASED);
  EXPECT_EQ(values(collect()), (std::vector<u8>{0x1c, 0xf0, 0x1c}));

  outb(0x64, 0x60);
  outb(0x60, 0x63);
  kbd->gen_scancode(QX_KEY_PAUSE);
  kbd->gen_scancode(QX_KEY_PAUSE | QX_KEY_RELEASED);
  EXPECT_EQ(values(collect()), (std::vector<u8>{0xe1, 0x1d, 0x45, 0xe1, 0x9d, 0xc5}));
  kbd->gen_scancode(QX_KEY_RIGHT);
  kbd->gen_scancode(QX_KEY_RIGHT | QX_KEY_RELEASED);
  EXPECT_EQ(values(collect()), (std::vector<u8>{0xe0, 0x4d, 0xe0, 0xcd}));

  outb(0x60, 0xf0);  // set 3, untranslated
  outb(0x60, 0x03);
  collect();
  outb(0x64, 0x60);
  outb(0x60, 0x23);
  kbd->gen_scancode(QX_KEY_CTRL_L);
  kbd->gen_scancode(QX_KEY_CTRL_L | QX_KEY_RELEASED);
  EXPECT_EQ(values(collect()), (std::vector<u8>{0x11, 0xf0, 0x11}));
}

TEST_F(KeyboardTest, FullBufferAndUnknownKeyCodes) {
  log_capture_t log;
  outb(0x64, 0xad);  // keyboard interface off: nothing is moved out
  for (int i = 0; i < 17; i++) kbd->gen_scancode(QX_KEY_A);
  EXPECT_EQ(kbd->s.kbd_internal_buffer.num_elements, 0) << "keys are dropped while disabled";
  outb(0x64, 0xae);
  kbd->s.kbd_controller.outb = 1;  // hold the output buffer so the keys stay queued
  for (int i = 0; i < 17; i++) kbd->gen_scancode(QX_KEY_A);
  EXPECT_EQ(kbd->s.kbd_internal_buffer.num_elements, 16);
  EXPECT_TRUE(log.contains("internal keyboard buffer full, ignoring scancode.(1e)"));
  kbd->gen_scancode(QX_KEY_NBKEYS + 5);
  kbd->gen_scancode(0x7fffffff);
  EXPECT_EQ(kbd->s.kbd_internal_buffer.num_elements, 16);
  EXPECT_TRUE(log.contains("has no scan code"));
}

TEST_F(KeyboardTest, ControllerQueueBytesKeepTheirSource) {
  pic.clear();
  outb(0x64, 0xd2);
  outb(0x60, 0x5a);
  period();
  EXPECT_EQ(pic.raises[1], 1);
  EXPECT_EQ(inb(0x64) & 0x21, 0x01);
  EXPECT_EQ(inb(0x60), 0x5a);

  outb(0x64, 0xd3);
  outb(0x60, 0x5a);
  period();
  EXPECT_EQ(pic.raises[12], 1);
  EXPECT_EQ(inb(0x64) & 0x21, 0x21);
  EXPECT_EQ(inb(0x60), 0x5a);

  // A keyboard byte in the output buffer, then a mouse byte and a keyboard byte queued behind it.
  outb(0x64, 0xd2);
  outb(0x60, 0x11);
  outb(0x64, 0xd3);
  outb(0x60, 0x22);
  outb(0x64, 0xd2);
  outb(0x60, 0x33);
  EXPECT_EQ(collect(), (std::vector<Byte>{{0x11, false}, {0x22, true}, {0x33, false}}));
}

TEST_F(KeyboardTest, OutputPortResetsTheProcessor) {
  outb(0x64, 0xd1);
  outb(0x60, 0xdf);  // A20 on, reset line high: no reset
  EXPECT_EQ(fake_cpu_log.resets, 0);
  outb(0x64, 0xd1);
  outb(0x60, 0xde);
  EXPECT_EQ(fake_cpu_log.resets, 1);
  EXPECT_EQ(fake_cpu_log.last_reset, unsigned(RESET_SOFTWARE));
  outb(0x64, 0xfe);
  EXPECT_EQ(fake_cpu_log.resets, 2);
  outb(0x64, 0xdd);
  EXPECT_EQ(qx_pc_system.enable_a20, 0u);
  outb(0x64, 0xdf);
  EXPECT_EQ(qx_pc_system.enable_a20, 1u);
}

TEST_F(KeyboardTest, PasteTypesShiftedSequencesAndStopsOnAKey) {
  qx_keymap_entry_t *table = (qx_keymap_entry_t *)calloc(2, sizeof(qx_keymap_entry_t));
  table[0] = {QX_KEY_A, QX_KEYMAP_UNKNOWN, 'a', 0};
  table[1] = {QX_KEY_A, QX_KEY_SHIFT_L, 'A', 0};
  qx_keymap.keymapTable = table;
  qx_keymap.keymapSize = 2;

  u8 *text = new u8[3]{'a', 'A', '!'};
  kbd->paste_bytes(text, 3);
  EXPECT_EQ(values(collect()), (std::vector<u8>{0x1e, 0x9e, 0x2a, 0x1e, 0x9e, 0xaa}));

  u8 *more = new u8[8];
  memset(more, 'a', 8);
  kbd->paste_bytes(more, 8);  // stops after 4 characters: the buffer holds 8 bytes
  EXPECT_EQ(kbd->s.kbd_internal_buffer.num_elements, 8);
  kbd->gen_scancode(QX_KEY_B);  // a real key ends the paste and is itself dropped
  EXPECT_EQ(kbd->s.kbd_internal_buffer.num_elements, 8);
  std::vector<u8> got = values(collect(1100));  // past the next paste service
  EXPECT_EQ(got.size(), 8u);
  kbd->gen_scancode(QX_KEY_B);
  EXPECT_EQ(values(collect()), (std::vector<u8>{0x30}));

  free(qx_keymap.keymapTable);
  qx_keymap.keymapTable = nullptr;
  qx_keymap.keymapSize = 0;
}

TEST_F(KeyboardTest, MouseCommandsAndWheelExtension) {
  outb(0x64, 0xa8);  // mouse interface on
  pic.clear();
  mouse_cmd(0xff);
  EXPECT_EQ(collect(), (std::vector<Byte>{{0xfa, true}, {0xaa, true}, {0x00, true}}));
  EXPECT_EQ(pic.raises[12], 3) << "one IRQ 12 per byte";

  mouse_cmd(0xf2);
  EXPECT_EQ(values(collect()), (std::vector<u8>{0xfa, 0x00}));
  for (u8 rate : {200, 100, 80}) {
    mouse_cmd(0xf3);
    mouse_cmd(rate);
  }
  collect();
  mouse_cmd(0xf2);
  EXPECT_EQ(values(collect()), (std::vector<u8>{0xfa, 0x03}));

  mouse_cmd(0xe8);  // resolution 8 counts/mm, scaling 2:1, enable, status request
  mouse_cmd(0x03);
  mouse_cmd(0xe7);
  mouse_cmd(0xf4);
  collect();
  kbd->s.mouse.button_status = 0;
  qx_devices.mouse_capture = 1;
  qx_devices.mouse_motion(0, 0, 0, 0x01);  // left button down
  collect();
  mouse_cmd(0xe9);
  EXPECT_EQ(values(collect()), (std::vector<u8>{0xfa, 0x20 | 0x10 | 0x01, 0x03, 80}));

  // Wheel packets are four bytes; z is sent negated.
  qx_devices.mouse_motion(4, -6, 1, 0x01);
  EXPECT_EQ(values(collect()), (std::vector<u8>{0x08 | 0x20 | 0x01, 0x02, 0xfd, 0xff}));

  // Wrap mode echoes everything but ECh and FFh.
  mouse_cmd(0xee);
  mouse_cmd(0x42);
  mouse_cmd(0xec);
  EXPECT_EQ(values(collect()), (std::vector<u8>{0xfa, 0x42, 0xfa}));
  EXPECT_EQ(kbd->s.mouse.mode, MOUSE_MODE_RESET) << "back to the mode before wrap";
}

TEST_F(KeyboardTest, MouseMovementIsHalvedClampedAndSplit) {
  outb(0x64, 0xa8);
  mouse_cmd(0xf4);
  collect();
  qx_devices.mouse_capture = 1;
  qx_devices.mouse_motion(600, 0, 0, 0);  // halved to 300, clamped to 255
  std::vector<u8> got = values(collect());
  ASSERT_EQ(got.size(), 6u) << "one full packet and the rest in a later one";
  EXPECT_EQ(got[0], 0x08);
  EXPECT_EQ(got[1], 254);
  EXPECT_EQ(got[4], 1);
  qx_devices.mouse_motion(-3, 0, 0, 0);
  EXPECT_EQ(values(collect()), (std::vector<u8>{0x18, 0xff, 0x00}));

  mouse_cmd(0xf5);  // reporting off: movement is discarded
  collect();
  qx_devices.mouse_motion(100, 100, 0, 0);
  EXPECT_TRUE(collect().empty());
  EXPECT_EQ(kbd->s.mouse.delayed_dx, 0);
}

TEST_F(KeyboardTest, ResetStopsPasteAndKeepsTheCommandByte) {
  qx_keymap_entry_t *table = (qx_keymap_entry_t *)calloc(1, sizeof(qx_keymap_entry_t));
  table[0] = {QX_KEY_A, QX_KEYMAP_UNKNOWN, 'a', 0};
  qx_keymap.keymapTable = table;
  qx_keymap.keymapSize = 1;
  outb(0x64, 0x60);
  outb(0x60, 0x61);  // no IRQ 12, translation on
  u8 *text = new u8[10];
  memset(text, 'a', 10);
  kbd->paste_bytes(text, 10);
  kbd->reset(RESET_HARDWARE);
  // The first four characters were typed at once; the next paste service ends the paste.
  EXPECT_EQ(collect(2100).size(), 8u);
  outb(0x64, 0x20);
  EXPECT_EQ(inb(0x60), 0x61);
  free(qx_keymap.keymapTable);
  qx_keymap.keymapTable = nullptr;
  qx_keymap.keymapSize = 0;
}

class Ps2KeyboardTest : public KeyboardTest {
 protected:
  const char *mouse_type() override { return "ps2"; }
};

TEST_F(Ps2KeyboardTest, WheelRequestRejectedWithoutImps2) {
  outb(0x64, 0xa8);
  for (u8 rate : {200, 100, 80}) {
    mouse_cmd(0xf3);
    mouse_cmd(rate);
  }
  collect();
  mouse_cmd(0xf2);
  EXPECT_EQ(values(collect()), (std::vector<u8>{0xfa, 0x00}));
}

class NoMouseKeyboardTest : public KeyboardTest {
 protected:
  const char *mouse_type() override { return "none"; }
};

TEST_F(NoMouseKeyboardTest, EnableTimesOutWithoutAMouse) {
  outb(0x64, 0xa8);
  mouse_cmd(0xf4);
  EXPECT_EQ(inb(0x64) & 0x40, 0x40) << "timeout flag";
  EXPECT_EQ(inb(0x64) & 0x40, 0x00) << "cleared by the status read";
  EXPECT_EQ(values(collect()), (std::vector<u8>{0xfe}));
}

TEST_F(KeyboardTest, SavedStateRoundTrips) {
  outb(0x64, 0xa8);
  mouse_cmd(0xf4);
  collect();
  outb(0x64, 0xd2);  // a byte waiting, two more queued behind it with their sources
  outb(0x60, 0x11);
  outb(0x64, 0xd3);
  outb(0x60, 0x22);
  outb(0x64, 0xd2);
  outb(0x60, 0x33);
  kbd->gen_scancode(QX_KEY_Z);
  qx_list_c *list = mb_test::state_of(*kbd, "keyboard");
  ASSERT_NE(list, nullptr);
  auto saved = mb_test::snapshot(list);
  kbd->init();
  mb_test::restore(list, saved);
  kbd->after_restore_state();
  auto again = mb_test::snapshot(list);
  EXPECT_EQ(saved, again);
  EXPECT_EQ(kbd->s.mouse.enable, 1u);
  EXPECT_EQ(collect(),
            (std::vector<Byte>{{0x11, false}, {0x22, true}, {0x33, false}, {0x2c, false}}));
  mb_test::drop_state("keyboard");
}

}  // namespace
