// The parallel ports: the strobe and status handshake of the virtual printer, printer init, the
// interrupt mode and its line, guest misuse, the output file and the saved state.
#include "ports/parallel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/platform/motherboard_test_support.h"
#include "tests/support/scratch_files.h"

namespace {

using mb_test::inb;
using mb_test::outb;

// Port 1 starts enabled without an output file and port 2 disabled. Tests change that with
// configure before calling start, because init reads the settings.
class ParallelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mb_test::fresh_board();
    qx_devices.pic_dev = &pic;
    configure(1, true, "");
    configure(2, false, "");
  }
  void TearDown() override {
    // The port is destroyed while the recorder is still installed; then the stub returns, since
    // the recorder dies with the fixture.
    par.reset();
    qx_devices.pic_dev = &qx_devices.stubs.pic;
  }
  static void configure(int n, bool enabled, const std::string &outfile) {
    std::string base = "ports.parallel." + std::to_string(n);
    mb_test::set_bool(base + ".enabled", enabled);
    mb_test::set_string(base + ".outfile", outfile.c_str());
  }
  qx_parallel_c &start() {
    par = std::make_unique<qx_parallel_c>();
    par->init();
    return *par;
  }
  // One byte out the way a printer driver sends it: data, strobe up, strobe down.
  void print(u8 byte, u16 base = 0x378, u8 control = 0x0c) {
    // The data must be latched first: the byte is taken when strobe, bit 0 of the control
    // register, goes up.
    outb(base, byte);
    outb(base + 2, control | 1);
    outb(base + 2, control);
  }

  test_support::scratch_dir_t dir;
  mb_test::RecordingPic pic;
  std::unique_ptr<qx_parallel_c> par;
};

TEST_F(ParallelTest, StrobedBytesLandInTheFileWithTheHandshake) {
  log_capture_t log;
  // The start message is an info line, so reporting is turned on before start.
  io->set_log_action(LOGLEV_INFO, ACT_REPORT);
  std::string file = dir.file("lpt1.out");
  configure(1, true, file);
  start();
  EXPECT_TRUE(log.contains("i[PAR  ] parallel port 1 at 0x0378 irq 7"));
  EXPECT_EQ(inb(0x379), 0xd8);
  EXPECT_EQ(inb(0x37a), 0x0c);
  std::string sent;
  for (int b = 0; b < 256; b++) {
    print((u8)b);
    sent += (char)b;
    // The first status read sees the acknowledge bit 0x40 low and ends the pulse, so the second
    // read is back at 0xd8.
    ASSERT_EQ(inb(0x379), 0x98) << "acknowledge pulse after byte " << b;
    ASSERT_EQ(inb(0x379), 0xd8);
  }
  // The port still has the file open, so each byte must reach it as it is printed.
  EXPECT_EQ(test_support::read_file(file), sent);
  // The rising strobe prints the latched 0xff once more, making 257 bytes; the repeated write has
  // no edge.
  outb(0x37a, 0x0d);
  outb(0x37a, 0x0d);  // strobe held high prints nothing more
  EXPECT_EQ(test_support::read_file(file).size(), 257u);
  EXPECT_EQ(inb(0x378), 0xff) << "the latch reads back";
  EXPECT_EQ(pic.raises[7], 0) << "polling mode";
}

TEST_F(ParallelTest, OfflinePrinterPrintsNothing) {
  log_capture_t log;
  std::string file = dir.file("lpt1.out");
  configure(1, true, file);
  start();
  outb(0x37a, 0x04);  // select-in low: offline
  EXPECT_EQ(inb(0x379), 0xc8);
  // The control value is passed along because the default 0x0c would select the printer again.
  print('x', 0x378, 0x04);
  EXPECT_TRUE(log.contains("e[PAR  ] data is valid, but printer is offline"));
  EXPECT_EQ(test_support::read_file(file), "");
  EXPECT_EQ(inb(0x379), 0xc8) << "no acknowledge";
}

TEST_F(ParallelTest, InterruptModeRaisesIrq7PerByte) {
  start();
  // 0x1c is 0x0c plus bit 4, which enables interrupts and claims the line; clearing the bit at the
  // end releases it.
  outb(0x37a, 0x1c);
  EXPECT_STREQ(qx_devices.irq_owner(7), "Parallel Port 1");
  for (int i = 0; i < 3; i++) {
    print('a', 0x378, 0x1c);
    EXPECT_TRUE(pic.level[7]);
    EXPECT_EQ(inb(0x379), 0x98);
    EXPECT_FALSE(pic.level[7]) << "the status read ends the pulse";
  }
  EXPECT_EQ(pic.raises[7], 3);
  outb(0x37a, 0x0c);
  EXPECT_EQ(qx_devices.irq_owner(7), nullptr);
}

TEST_F(ParallelTest, InitRequestShowsBusyThenAcknowledges) {
  start();
  outb(0x37a, 0x18);  // init low, interrupts on
  // Bit 2 going from low to high starts the init. Each status read then moves one step on: busy
  // 0x58, acknowledge 0x98, ready 0xd8.
  outb(0x37a, 0x1c);  // init high: the request
  EXPECT_EQ(inb(0x379), 0x58) << "busy";
  EXPECT_TRUE(pic.level[7]);
  EXPECT_EQ(inb(0x379), 0x98) << "acknowledge pulse";
  EXPECT_FALSE(pic.level[7]);
  EXPECT_EQ(inb(0x379), 0xd8);
}

// Another device holds IRQ 7: the port says so and stays in polling mode.
TEST_F(ParallelTest, TakenLineKeepsPollingMode) {
  log_capture_t log;
  start();
  // Succeeds after start because the port claims its line only when the guest enables interrupts.
  ASSERT_TRUE(qx_devices.register_irq(7, "Sound card"));
  outb(0x37a, 0x1c);
  EXPECT_TRUE(log.contains("e[PAR  ] parport1: IRQ 7 is used by Sound card, polling mode kept"));
  EXPECT_FALSE(log.contains(">>PANIC<<"));
  // The refused interrupt bit does not read back.
  EXPECT_EQ(inb(0x37a), 0x0c);
  print('a');
  EXPECT_EQ(pic.raises[7], 0);
  EXPECT_STREQ(qx_devices.irq_owner(7), "Sound card");
}

TEST_F(ParallelTest, GuestMisuseIsLoggedAndIgnored) {
  log_capture_t log;
  start();
  // Bit 5 asks for input mode, in which the data port reads 0xff.
  outb(0x37a, 0x2c);
  EXPECT_EQ(inb(0x378), 0xff);
  EXPECT_TRUE(log.contains("e[PAR  ] read: input mode not supported"));
  // Sets the two top bits, which are dropped: the register reads 0x0c.
  outb(0x37a, 0xcc);
  EXPECT_TRUE(log.contains("e[PAR  ] write: parport1: unsupported control bit ignored"));
  EXPECT_EQ(inb(0x37a), 0x0c);
}

TEST_F(ParallelTest, SecondPortAndUnopenableFile) {
  log_capture_t log;
  std::string file = dir.file("lpt2.out");
  // The failed open is reported as a panic, which does not stop the run here; the port must go on
  // working.
  configure(1, true, "/nonexistent/dir/lpt1");
  configure(2, true, file);
  start();
  EXPECT_TRUE(log.contains(
      "p[PAR  ] >>PANIC<< Could not open '/nonexistent/dir/lpt1' to write parport1 output"));
  print('1');
  EXPECT_EQ(inb(0x379), 0x98) << "accepted and acknowledged, printed nowhere";
  print('2', 0x278);
  EXPECT_EQ(test_support::read_file(file), "2");
  outb(0x27a, 0x1c);
  EXPECT_STREQ(qx_devices.irq_owner(5), "Parallel Port 2");
}

TEST_F(ParallelTest, SavedStateRoundTrips) {
  start();
  outb(0x378, 0x5a);
  // Strobe stays high, so the saved state differs from the idle 0x0c.
  outb(0x37a, 0x0f);
  qx_list_c *list = mb_test::state_of(*par, "parallel");
  ASSERT_NE(list, nullptr);
  // Saved ports are numbered from 0, so this is LPT1.
  EXPECT_NE(list->get_by_name("0"), nullptr);
  EXPECT_EQ(list->get_by_name("1"), nullptr) << "LPT2 is off";
  auto saved = mb_test::snapshot(list);
  // Changes the latch, the control register and the pending acknowledge, so that the restore has
  // something to undo.
  outb(0x378, 0);
  outb(0x37a, 0x0c);
  inb(0x379);
  mb_test::restore(list, saved);
  EXPECT_EQ(mb_test::snapshot(list), saved);
  EXPECT_EQ(inb(0x378), 0x5a);
  EXPECT_EQ(inb(0x37a), 0x0f);
  // Removes the state list from the shared tree so that it does not outlive the test.
  mb_test::drop_state("parallel");
}

}  // namespace
