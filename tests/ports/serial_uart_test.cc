// The UART registers, interrupt sources and their priority, FIFOs, loopback, the character time
// of the transmitter and the saved state, driven through the ports as guest code does.
#include <gtest/gtest.h>

#include "tests/ports/serial_test_support.h"
#include "tests/support/scratch_files.h"

namespace serial_test {
namespace {

using UartTest = SerialTest;

TEST_F(UartTest, RegistersAfterInit) {
  log_capture_t log;
  // The last checks look for info-level messages written while the device starts, so that level is
  // set to be reported before start().
  io->set_log_action(LOGLEV_INFO, ACT_REPORT);
  // start() enables COM1 alone and keeps ports configured earlier, so COM3 has to be set up before
  // the device is built.
  configure(3, true, "null", "");
  start();
  const struct {
    int reg;
    u8 value;
  } expected[] = {{IER, 0x00}, {IIR, 0x01}, {LCR, 0x00}, {MCR, 0x00},
                  {LSR, 0x60}, {MSR, 0x30}, {SCR, 0x00}};
  for (int com : {1, 3}) {
    for (const auto &e : expected) EXPECT_EQ(in(e.reg, com), e.value) << com << ":" << e.reg;
  }
  // With bit 7 of LCR set, offsets 0 and 1 reach the divisor latch instead of RBR and IER; the
  // latch starts at divisor 1.
  out(LCR, 0x80);
  EXPECT_EQ(in(DLL), 0x01);
  EXPECT_EQ(in(DLM), 0x00);
  EXPECT_EQ(in(LCR), 0x80);
  out(SCR, 0x5a);
  EXPECT_EQ(in(SCR), 0x5a);
  EXPECT_EQ(inb(0x2f8), 0xff) << "COM2 is off";
  EXPECT_TRUE(log.contains("i[SER  ] com1 at 0x03f8 irq 4"));
  EXPECT_TRUE(log.contains("i[SER  ] com3 at 0x03e8 irq 4"));
  EXPECT_STREQ(qx_devices.irq_owner(4), "Serial Port 1") << "COM3 shares the line unregistered";
}

TEST_F(UartTest, DivisorSetsTheBitRate) {
  qx_serial_c &dev = start();
  const struct {
    u16 divisor;
    // The rate is 115200 / divisor, truncated: 115200 / 7 gives 16457. Divisor 0 leaves the
    // previous rate in place, so its row depends on following the row for 7.
    s32 baud;
  } cases[] = {{1, 115200}, {12, 9600}, {7, 16457}, {0, 16457}, {384, 300}};
  for (const auto &c : cases) {
    set_line(c.divisor, 0x03);
    EXPECT_EQ(dev.s[0].baudrate, c.baud) << c.divisor;
  }
}

// At 9600 bit/s with 8 data bits a character takes 833 us; the byte leaves the shift register
// only then, and a second byte waits in THR meanwhile.
TEST_F(UartTest, TransmitterPacesBytesByTheCharacterTime) {
  test_support::scratch_dir_t dir;
  std::string file = dir.file("com1.out");
  start("file", file.c_str());
  // The character time counts data bits alone, without start and stop bits: 8 / 9600 s is 833 us.
  set_line(12, 0x03);
  out(THR, 'a');
  EXPECT_EQ(in(LSR), 0x20) << "THR empty, shift register busy";
  // 'a' went straight on to the shift register, so THR was free again; 'b' now has to stay in THR,
  // which clears both the 0x20 and the 0x40 bit.
  out(THR, 'b');
  EXPECT_EQ(in(LSR), 0x00);
  run_usec(832);
  EXPECT_EQ(test_support::read_file(file), "");
  run_usec(1);
  EXPECT_EQ(test_support::read_file(file), "a");
  EXPECT_EQ(in(LSR), 0x20);
  // 'b' moved to the shift register when 'a' left it, so it needs a full character time of its own
  // from that moment.
  run_usec(833);
  EXPECT_EQ(test_support::read_file(file), "ab");
  EXPECT_EQ(in(LSR), 0x60);
}

TEST_F(UartTest, WordLengthMasksTheTransmittedByte) {
  test_support::scratch_dir_t dir;
  std::string file = dir.file("com1.out");
  start("file", file.c_str());
  // The two low bits of LCR select 5 to 8 data bits, so FFh goes out as 1Fh, 3Fh, 7Fh and FFh. One
  // device serves the whole loop, and the file collects the four bytes in order.
  for (u8 lcr : {0, 1, 2, 3}) {
    set_line(1, lcr);
    out(THR, 0xff);
    // At divisor 1 even 8 data bits take about 69 us, so each byte is out before the next
    // set_line() changes the word length.
    run_usec(1000);
  }
  EXPECT_EQ(test_support::read_file(file), "\x1f\x3f\x7f\xff");
}

TEST_F(UartTest, InterruptIdentificationOrder) {
  start();
  out(MCR, 0x18);  // OUT2, loopback
  pic.clear();
  // Two breaks in loopback: two 00h bytes, the second overruns the first (line status).
  out(LCR, 0x43);
  // Break (bit 6) is dropped in between so that setting it again counts as a second break and
  // delivers another byte.
  out(LCR, 0x03);
  out(LCR, 0x43);
  out(LCR, 0x03);
  out(MCR, 0x19);  // DTR changes DSR: modem status
  EXPECT_FALSE(pic.level[4]) << "no source is enabled yet";
  // Sources recorded while disabled stay pending, so enabling them raises the line at once. Each
  // one then ends with a read of its own register: LSR, RBR, then MSR. Reading these in another
  // order would change the IIR values expected below.
  out(IER, 0x0f);
  EXPECT_TRUE(pic.level[4]);
  EXPECT_EQ(in(IIR), 0x06) << "line status first";
  EXPECT_EQ(in(LSR), 0x7b) << "data ready, overrun, framing error, break, transmitter idle";
  EXPECT_EQ(in(IIR), 0x04) << "then received data; the transmitter source is gone";
  EXPECT_EQ(in(RBR), 0x00);
  EXPECT_EQ(in(IIR), 0x00) << "then modem status";
  EXPECT_EQ(in(MSR), 0xab) << "DSR and DCD up; CTS fell; all three deltas";
  EXPECT_EQ(in(IIR), 0x01);
  EXPECT_FALSE(pic.level[4]);

  // IER goes to 0 first so that the next write switches the transmitter source from off to on
  // while THR is empty.
  out(IER, 0x00);
  out(IER, 0x02);  // THR empty: the transmitter source at once
  EXPECT_TRUE(pic.level[4]);
  EXPECT_EQ(in(IIR), 0x02);
  EXPECT_EQ(in(IIR), 0x01) << "reading IIR acknowledged it";
  EXPECT_FALSE(pic.level[4]);
}

TEST_F(UartTest, WithoutOut2SourcesAreRecordedButTheLineStaysLow) {
  start();
  set_line(1, 0x03);
  out(MCR, 0x10);  // loopback without OUT2
  out(IER, 0x01);
  out(THR, 'x');
  // A character of 8 bits at 115200 bit/s takes 69 us, so 'x' has come back by now.
  run_usec(100);
  EXPECT_EQ(pic.raises[4], 0);
  EXPECT_EQ(in(IIR), 0x04);
  EXPECT_EQ(in(RBR), 'x');
  EXPECT_EQ(in(IIR), 0x01);
}

// In loopback each transmitted byte reappears in RBR one character time later.
TEST_F(UartTest, LoopbackReturnsTransmittedBytes) {
  start();
  set_line(12, 0x03);
  out(MCR, 0x10);
  out(THR, 'q');
  run_usec(832);
  EXPECT_EQ(in(LSR)&1, 0);
  run_usec(1);
  EXPECT_EQ(in(LSR)&1, 1);
  EXPECT_EQ(in(RBR), 'q');
  EXPECT_EQ(in(LSR)&1, 0);
}

TEST_F(UartTest, LoopbackModemLinesFollowTheOutputs) {
  start();
  // Loopback feeds the modem inputs from the outputs: DTR to DSR, RTS to CTS, OUT1 to RI and OUT2
  // to DCD. With the outputs low, the idle 30h turns into two falling inputs.
  out(MCR, 0x10);
  EXPECT_EQ(in(MSR), 0x03) << "CTS and DSR fell with their deltas";
  // Each MSR read clears the deltas, so every value expected here shows just the changes since the
  // read before it.
  out(MCR, 0x1f);
  EXPECT_EQ(in(MSR), 0xfb) << "all four inputs up, RI rising sets no trailing edge";
  out(MCR, 0x1b);  // OUT1 low: RI falls
  EXPECT_EQ(in(MSR), 0xb4);
  out(MCR, 0x0b);  // loopback off: inputs forced back without deltas
  EXPECT_EQ(in(MSR), 0x30);
}

TEST_F(UartTest, FifoTriggerLevelAndCharacterTimeout) {
  start();
  // The time-out is 16 character times: 16 * 8 bits / 9600 bit/s is 13333 us.
  set_line(12, 0x03);  // character time 833 us, time-out 13333 us
  out(FCR, 0x41);      // FIFOs on, trigger 4
  out(MCR, 0x18);
  out(IER, 0x01);
  pic.clear();
  // rx_fifo_enq() puts bytes into the receiver directly, so no emulated time passes between them.
  for (int i = 0; i < 3; i++) serial->rx_fifo_enq(0, 'a' + i);
  EXPECT_EQ(in(IIR), 0xc1) << "below the trigger";
  serial->rx_fifo_enq(0, 'd');
  EXPECT_EQ(pic.raises[4], 1);
  EXPECT_EQ(in(IIR), 0xc4);
  serial->rx_fifo_enq(0, 'e');
  EXPECT_EQ(pic.raises[4], 1) << "a fifth byte does not raise it again";
  run_usec(13332);
  EXPECT_EQ(in(IIR), 0xc4);
  for (char c : std::string("abcd")) EXPECT_EQ(in(RBR), c);
  EXPECT_EQ(in(LSR)&1, 1);
  EXPECT_EQ(in(RBR), 'e');
  EXPECT_EQ(in(LSR)&1, 0);
  EXPECT_EQ(in(IIR), 0xc1);
  EXPECT_FALSE(pic.level[4]);

  // One byte stays below the trigger of 4, so the time-out is what has to report it.
  serial->rx_fifo_enq(0, 'f');
  run_usec(13332);
  EXPECT_EQ(in(IIR), 0xc1);
  run_usec(1);
  EXPECT_EQ(in(IIR), 0xcc) << "character time-out";
  EXPECT_EQ(in(RBR), 'f');
  EXPECT_EQ(in(IIR), 0xc1);
}

TEST_F(UartTest, OverrunsAreReportedAndTheStateStaysConsistent) {
  log_capture_t log;
  start();
  out(IER, 0x05);
  out(MCR, 0x08);
  serial->rx_fifo_enq(0, '1');
  serial->rx_fifo_enq(0, '2');
  EXPECT_TRUE(log.contains("e[SER  ] com1: overrun error"));
  EXPECT_EQ(in(IIR), 0x06);
  // This read also clears the overrun bit, so the same check after the FIFO overflow sees a new
  // overrun.
  EXPECT_EQ(in(LSR)&0x03, 0x03);
  EXPECT_EQ(in(RBR), '2') << "the new byte replaces the unread one";

  // With the FIFOs on the rule is reversed: the 16 oldest bytes are kept and the newest is lost.
  out(FCR, 0x01);
  for (int i = 0; i < 17; i++) serial->rx_fifo_enq(0, (u8)i);
  EXPECT_TRUE(log.contains("e[SER  ] com1: receive FIFO overflow"));
  EXPECT_EQ(in(LSR)&0x03, 0x03);
  for (int i = 0; i < 16; i++) EXPECT_EQ(in(RBR), i);
  EXPECT_EQ(in(LSR)&0x01, 0x00) << "the 17th byte was dropped";
}

TEST_F(UartTest, GuestMisuseIsLoggedAndIgnored) {
  log_capture_t log;
  start();
  out(THR, 'a');
  out(THR, 'b');
  out(THR, 'c');
  out(LSR, 0);
  out(MSR, 0);
  EXPECT_TRUE(log.contains("e[SER  ] com1: write to tx hold register when not empty"));
  EXPECT_TRUE(log.contains("e[SER  ] com1: write to line status register ignored"));
  EXPECT_TRUE(log.contains("e[SER  ] com1: write to MODEM status register ignored"));
  // Lets 'a' and 'b' drain, so the FIFO part starts with an idle transmitter.
  run_usec(1000);
  out(FCR, 0x01);
  // One byte goes to the shift register and 16 fill the FIFO, so the 18th is the one that
  // overflows.
  for (int i = 0; i < 18; i++) out(THR, 'x');
  EXPECT_TRUE(log.contains("e[SER  ] com1: transmit FIFO overflow"));
  EXPECT_EQ(in(LSR)&0x60, 0x00) << "THR and shift register busy";
}

// Ports sharing a line do not coordinate: COM3 lowers IRQ 4 although COM1 still asserts it.
TEST_F(UartTest, SharedLinesAreNotCoordinated) {
  configure(3, true, "null", "");
  start();
  out(MCR, 0x08, 1);
  out(MCR, 0x08, 3);
  out(IER, 0x02, 1);
  EXPECT_TRUE(pic.level[4]);
  out(IER, 0x02, 3);
  // Reading COM3's IIR acknowledges its transmitter source, and that lowers the shared line.
  EXPECT_EQ(in(IIR, 3), 0x02);
  EXPECT_FALSE(pic.level[4]);
  EXPECT_EQ(in(IIR, 1), 0x02) << "COM1's source is still there";
}

TEST_F(UartTest, SavedStateRoundTrips) {
  start();
  set_line(12, 0x1b);
  out(FCR, 0x81);
  out(MCR, 0x1b);
  out(IER, 0x05);
  out(SCR, 0x77);
  serial->rx_fifo_enq(0, 0x42);
  qx_list_c *list = mb_test::state_of(*serial, "serial");
  ASSERT_NE(list, nullptr);
  auto saved = mb_test::snapshot(list);
  // Every register set above is changed and the received byte is read away, so the values checked
  // later must come from the restore.
  out(SCR, 0);
  out(MCR, 0);
  in(RBR);
  out(LCR, 0);
  out(FCR, 0);
  mb_test::restore(list, saved);
  // Compared before the register reads below, because reading RBR takes the byte out of the FIFO
  // again.
  EXPECT_EQ(mb_test::snapshot(list), saved);
  EXPECT_EQ(in(SCR), 0x77);
  EXPECT_EQ(in(LCR), 0x1b);
  EXPECT_EQ(in(MCR), 0x1b);
  EXPECT_EQ(in(IIR)&0xc0, 0xc0);
  EXPECT_EQ(in(RBR), 0x42);
  EXPECT_EQ(serial->s[0].baudrate, 9600);
  ASSERT_NE(list->get_by_name("0"), nullptr);
  // Saved values are found by dotted path, relative to the list passed in; array elements carry
  // hexadecimal names, so 0x2f is element 47.
  EXPECT_NE(SIM->get_param("line_cntl.dlab", static_cast<qx_list_c *>(list->get_by_name("3"))),
            nullptr);
  EXPECT_NE(SIM->get_param("mouse_internal_buffer.buffer.0x2f", list), nullptr);
  mb_test::drop_state("serial");
}

// A damaged saved state cannot make the FIFOs, the mouse queue or the bit rate overrun.
TEST_F(UartTest, RestoredValuesStayWithinTheDevice) {
  start();
  qx_list_c *list = mb_test::state_of(*serial, "serial");
  const struct {
    const char *path;
    s64 value;
  } damage[] = {{"0.rx_fifo_end", 200},
                {"0.tx_fifo_end", 17},
                {"0.baudrate", 0},
                {"0.line_cntl.wordlen_sel", 0xff},
                {"0.fifo_cntl.rxtrigger", 0xff},
                {"mouse_internal_buffer.num_elements", 1000},
                {"mouse_internal_buffer.head", -5}};
  // These writes land in the device's own fields, past the checks of the port handlers;
  // after_restore_state() then has to bring them into range.
  for (const auto &d : damage) SIM->get_param_num(d.path, list)->set(d.value);
  serial->after_restore_state();
  const qx_com_port_t &p = serial->s[0];
  // FIFO counts are cut to the capacity of 16, for 200 as well as for 17, the first value beyond
  // it.
  EXPECT_EQ(p.rx_fifo_end, 16);
  EXPECT_EQ(p.tx_fifo_end, 16);
  EXPECT_EQ(p.baudrate, 115200);
  EXPECT_EQ(p.line_cntl.wordlen_sel, 3);
  EXPECT_EQ(p.fifo_cntl.rxtrigger, 3);
  // A mouse queue with a bad count or head is emptied, not cut to its size.
  EXPECT_EQ(serial->mouse_internal_buffer.num_elements, 0);
  EXPECT_EQ(serial->mouse_internal_buffer.head, 0);
  // The tree refers to fields of the device, so it is dropped before TearDown() destroys the
  // device.
  mb_test::drop_state("serial");
}

}  // namespace
}  // namespace serial_test
