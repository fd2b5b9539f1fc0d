#pragma once
// Harness of the serial port tests: a board with a recording interrupt controller, the COM port
// settings, a serial device built from them, and register access by port offset.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "frame/config.h"
#include "ports/serial.h"
#include "tests/platform/motherboard_test_support.h"

namespace serial_test {

using mb_test::inb;
using mb_test::outb;
using mb_test::run_usec;

// UART register offsets.
enum {
  RBR = 0,
  THR = 0,
  DLL = 0,
  IER = 1,
  DLM = 1,
  IIR = 2,
  FCR = 2,
  LCR = 3,
  MCR = 4,
  LSR = 5,
  MSR = 6,
  SCR = 7
};

const u16 kBase[4] = {0x3f8, 0x2f8, 0x3e8, 0x2e8};

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mb_test::fresh_board();
    qx_devices.pic_dev = &pic;
    for (int i = 1; i <= 4; i++) configure(i, false, "null", "");
    mb_test::set_enum("keyboard_mouse.mouse.type", mouse_type_list, "none");
  }
  void TearDown() override {
    serial.reset();
    qx_devices.pic_dev = &qx_devices.stubs.pic;
  }

  static void configure(int n, bool enabled, const char *mode, const char *dev) {
    std::string base = "ports.serial." + std::to_string(n);
    mb_test::set_bool(base + ".enabled", enabled);
    mb_test::set_enum(base + ".mode", serial_mode_list, mode);
    mb_test::set_string(base + ".dev", dev);
  }

  // The device with COM`n` enabled in `mode` (besides the ports configured before), initialised.
  qx_serial_c &start(const char *mode = "null", const char *dev = "", int n = 1) {
    // A device started before goes first, with its ports, line and timers.
    serial.reset();
    mb_test::fresh_port_tables();
    mb_test::fresh_clock();
    memset(&qx_devices.default_mouse, 0, sizeof(qx_devices.default_mouse));
    configure(n, true, mode, dev);
    serial = std::make_unique<qx_serial_c>();
    serial->init();
    return *serial;
  }

  u8 in(int reg, int com = 1) { return inb(kBase[com - 1] + reg); }
  void out(int reg, u8 v, int com = 1) { outb(kBase[com - 1] + reg, v); }

  // Sets the divisor and the line control (leaving the latch starts the receive poll).
  void set_line(u16 divisor, u8 lcr, int com = 1) {
    out(LCR, 0x80 | lcr, com);
    out(DLL, divisor & 0xff, com);
    out(DLM, divisor >> 8, com);
    out(LCR, lcr, com);
  }

  mb_test::RecordingPic pic;
  std::unique_ptr<qx_serial_c> serial;
};

}  // namespace serial_test
