/*
 * Calls the device's static read and write handlers directly, so port routing plays no part and a
 * test can use a port number such as 0x20 freely. Each test gets its device from the plugin's init
 * and gives it back through fini, while a scratch log collects lines by level and device. Ending
 * the run shows up as a qx_quit_exception thrown out of a port write, which write_word turns into
 * a return value.
 */
#include "platform/isa/unmapped.h"

#include <gtest/gtest.h>

#include <string>

#include "frame/logio.h"
#include "machine/device_table.h"
#include "frame/siminterface.h"
#include "machine/startup.h"
#include "tests/support/log_capture.h"

namespace {

class UnmappedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx_init_siminterface();
    libunmapped_LTX_plugin_init(nullptr, PLUGTYPE_CORE, 0, nullptr);
    dev = theUnmappedDevice;
    logfile.start("%e%d");
    // ShutdownWord leaves this global at 1, so it is cleared before each test.
    qx_user_quit = 0;
  }
  void TearDown() override {
    // quit_sim closes the log file itself; closing it again binds standard error again.
    logfile.stop();
    libunmapped_LTX_plugin_fini();
    // The quit point is a local of the test body and is gone by now; SIM must not keep its
    // address.
    SIM->set_quit_context(nullptr);
  }
  std::string log() { return logfile.all(); }
  u32 in(u32 port, unsigned len) { return qx_unmapped_c::read_handler(dev, port, len); }
  void out(u32 port, u32 value, unsigned len) {
    qx_unmapped_c::write_handler(dev, port, value, len);
  }
  // Writes the bytes of `word` to the shutdown port; true when the run was ended.
  bool write_word(const char *word) {
    for (const char *c = word; *c; c++) {
      try {
        out(0x8900, (u8)*c, 1);
      } catch (qx_quit_exception &) {
        return true;
      }
    }
    return false;
  }

  qx_unmapped_c *dev;
  test_support::scratch_log_t logfile;
};

TEST_F(UnmappedTest, UnclaimedPortsReadAllOnes) {
  EXPECT_EQ(in(0x1234, 1), 0xffu);
  EXPECT_EQ(in(0x1234, 2), 0xffffu);
  EXPECT_EQ(in(0x1234, 4), 0xffffffffu);
  // Not all ones: this port reads as zero, as 0x2e0 does in the next test.
  EXPECT_EQ(in(0x2e8, 2), 0u);
  EXPECT_EQ(in(0x3df, 1), 0xffu);
}

TEST_F(UnmappedTest, AccessesAreLoggedAtDebugLevel) {
  dev->setonoff(LOGLEV_DEBUG, ACT_REPORT);
  in(0x3df, 1);
  in(0x2e0, 2);
  out(0x1234, 0xabcd, 2);
  out(0x20, 0x12345678, 4);
  EXPECT_EQ(log(),
            "d[UNMP ] unsupported IO read from port 03df (CGA)\n"
            "d[UNMP ] unmapped: 8-bit read from 03df = ff\n"
            "d[UNMP ] unmapped: 16-bit read from 02e0 = 0000\n"
            "d[UNMP ] unmapped: 16-bit write to 1234 = abcd\n"
            "d[UNMP ] unmapped: 32-bit write to 0020 = 12345678\n");
}

TEST_F(UnmappedTest, PostCodeLatchesSurviveReset) {
  // Wider than a byte on purpose: 0x155 must be latched as 0x55.
  out(0x80, 0x155, 1);
  out(0x8e, 0xaa, 1);
  dev->reset(RESET_HARDWARE);
  EXPECT_EQ(in(0x80, 1), 0x55u);
  EXPECT_EQ(in(0x8e, 1), 0xaau);
}

TEST_F(UnmappedTest, DebugConsolePort) {
  dev->port_e9_hack = 0;
  EXPECT_EQ(in(0xe9, 1), 0xffu);
  testing::internal::CaptureStdout();
  // The switch is still off, so this letter must be missing from the captured text.
  out(0xe9, 'A', 1);
  dev->port_e9_hack = 1;
  EXPECT_EQ(in(0xe9, 1), 0xe9u);
  out(0xe9, 0x100 | 'B', 1);
  out(0xe9, 'C', 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "BC");
}

TEST_F(UnmappedTest, DebuggerFlagPort) {
  // Any nonzero byte sets the flag to 1, not to the value written: 5 gives 1.
  out(0xfedc, 5, 1);
  EXPECT_EQ(qx_dbg.debugger, 1);
  out(0xfedc, 0, 1);
  EXPECT_EQ(qx_dbg.debugger, 0);
}

TEST_F(UnmappedTest, ShutdownWord) {
  qx_quit_point_t quit_point;
  SIM->set_quit_context(&quit_point);
  EXPECT_FALSE(write_word("Shutdowx"));
  EXPECT_FALSE(write_word("ShXutdown"));  // X resets; the rest is out of turn
  EXPECT_EQ(dev->shutdown, 0);
  EXPECT_EQ(qx_user_quit, 0);
  // The panic is also printed on standard error, so capture has to begin before the word is
  // written.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(write_word("Shutdown"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(qx_user_quit, 1);
  EXPECT_NE(log().find("p[UNMP ] >>PANIC<< Shutdown port: shutdown requested\n"),
            std::string::npos);
  EXPECT_NE(err.find("[UNMP ] Shutdown port: shutdown requested"), std::string::npos);
  EXPECT_EQ(SIM->get_exit_code(), 0) << "a power-off is a clean end";
}

TEST_F(UnmappedTest, ShutdownAgainAfterTheWord) {
  qx_quit_point_t quit_point;
  SIM->set_quit_context(&quit_point);
  // The word has eight letters; 8 stands for a match already completed.
  dev->shutdown = 8;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(write_word("d"));  // any letter of the word requests it again
  testing::internal::GetCapturedStderr();
}

}  // namespace
