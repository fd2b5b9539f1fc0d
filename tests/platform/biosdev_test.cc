/*
 * Drives the message ports of the two ROMs through the device's static write handler and compares
 * the exact log text that results. The fixture loads the device and sends its log to a scratch
 * file. Tests write characters or numbers to ports, then call log(), which consumes the lines, so
 * each comparison sees what came after the previous one.
 */
#include "platform/isa/biosdev.h"

#include <gtest/gtest.h>

#include <string>

#include "frame/logio.h"
#include "machine/device_table.h"
#include "frame/siminterface.h"
#include "tests/support/log_capture.h"

namespace {

class BiosdevTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx_init_siminterface();
    libbiosdev_LTX_plugin_init(nullptr, PLUGTYPE_CORE, 0, nullptr);
    dev = theBiosDevice;
    for (logfunctions *l : {bioslog, vgabioslog}) {
      l->setonoff(LOGLEV_DEBUG, ACT_REPORT);
      // The tests provoke panics on purpose, so a panic must be logged and let the program go on.
      l->setonoff(LOGLEV_PANIC, ACT_REPORT);
    }
    logfile.start("%e%d");
  }
  void TearDown() override {
    logfile.stop();
    libbiosdev_LTX_plugin_fini();
  }
  // The lines written since the last call.
  std::string log() { return logfile.lines(); }
  void out(u32 port, u32 value, unsigned len = 1) {
    qx_biosdev_c::write_handler(dev, port, value, len);
  }
  void text(u32 port, const std::string &s) {
    for (char c : s) out(port, (u8)c);
  }

  qx_biosdev_c *dev;
  test_support::scratch_log_t logfile;
};

TEST_F(BiosdevTest, TextPortsLogLines) {
  text(0x402, "Hi\n");
  text(0x503, "Hi\n");
  text(0x403, "dbg\n");
  text(0x500, "vga\n");
  EXPECT_EQ(log(), "i[BIOS ] Hi\nd[VBIOS] Hi\nd[BIOS ] dbg\ni[VBIOS] vga\n");
}

TEST_F(BiosdevTest, PendingPanicTakesTheNextLine) {
  out(0x401, 0);
  text(0x403, "bad thing\n");
  text(0x403, "normal\n");
  EXPECT_EQ(log(), "p[BIOS ] >>PANIC<< bad thing\nd[BIOS ] normal\n");
}

TEST_F(BiosdevTest, LongLinesAreSplitAndKeepThePendingPanic) {
  out(0x401, 0);
  std::string hundred;
  for (int i = 0; i < 100; i++) hundred += (char)('a' + i % 26);
  text(0x402, hundred);
  // Characters 0 to 78 come out at info level; the split does not use up the pending panic.
  EXPECT_EQ(log(), "i[BIOS ] " + hundred.substr(0, 79) + "\n");
  text(0x402, "\n");  // completes the 20 characters after the lost 80th
  EXPECT_EQ(log(), "p[BIOS ] >>PANIC<< " + hundred.substr(80) + "\n");
}

TEST_F(BiosdevTest, PanicPorts) {
  out(0x400, 0, 2);
  out(0x400, 1234, 2);
  out(0x501, 77, 2);
  out(0x401, 9, 2);  // empty buffer: a line-number panic
  // The first write, 0 to port 400h, adds no line here; the non-zero numbers do.
  EXPECT_EQ(log(),
            "p[BIOS ] >>PANIC<< BIOS panic at sysrom.c, line 1234\n"
            "p[VBIOS] >>PANIC<< VGABIOS panic at vgarom.c, line 77\n"
            "p[BIOS ] >>PANIC<< BIOS panic at sysrom.c, line 9\n");
  text(0x500, "partial");
  out(0x401, 5);  // the system ROM's port never takes the VGA ROM's text
  EXPECT_EQ(log(), "p[BIOS ] >>PANIC<< BIOS panic at sysrom.c, line 5\n");
  out(0x502, 1);
  EXPECT_EQ(log(), "p[VBIOS] >>PANIC<< partial\n");
  EXPECT_EQ(dev->vgabios.pos, 0u);
}

TEST_F(BiosdevTest, RomsKeepSeparateLines) {
  text(0x402, "sys");
  text(0x500, "vga\n");
  text(0x402, "tem\n");
  EXPECT_EQ(log(), "i[VBIOS] vga\ni[BIOS ] system\n");
  text(0x403, "half");
  dev->reset(RESET_HARDWARE);
  text(0x403, "\n");
  // The text written before the reset is still there, so a reset keeps an unfinished line.
  EXPECT_EQ(log(), "d[BIOS ] half\n");
}

}  // namespace
