// The mirvo program with guest code driving COM1: guests/serial_uart.asm checks the UART from the
// guest side, guests/serial_console.asm keeps its console on COM1 in socket-server mode (with
// socat as the user's terminal), in pipe-server mode and in file mode, and guests/serial_bios.asm
// talks through SeaBIOS's own serial driver.
#include <gtest/gtest.h>

#include <string>

#include "tests/ports/guest_run_support.h"

namespace {

using guest_run::complaints;

const char kTyped[] = "hello guest\nmy password is hunter2\nquit\n";
const char kAnswer[] =
    "Mirvo serial console guest ready\n"
    "echo: hello guest\n"
    "echo: my password is hunter2\n"
    "goodbye\n";

TEST(SerialGuest, UartChecksFromTheGuestSide) {
  test_support::scratch_dir_t dir;
  guest_run::result_t r = guest_run::run(dir, "serial_uart", "com1: enabled=1, mode=null\n");
  EXPECT_EQ(r.out,
            "UART guest\n"
            "IER 00\nIIR 01\nLCR 00\nMCR 00\nLSR 60\nMSR 30\nSCR A5\n"
            "DLL 0C\nDLM 00\nLCR 8N1 03\n"
            "divisor 12 / divisor 1 0C\n"
            "loopback RBR 5A\nLSR overrun 63\nRBR after overrun 32\nLSR after read 60\n"
            "LSR break 79\nbreak byte 00\n"
            "MSR loopback 03\nMSR all up FB\nMSR RI fell B4\n"
            "IIR first 06\nLSR 7B\nIIR second 04\nRBR 00\nIIR third 00\nMSR A2\nIIR none 01\n"
            "IIR transmitter 02\nIIR after 01\n"
            "IIR below trigger C1\nIIR at trigger C4\n"
            "IIR below trigger C1\nIIR at trigger C4\n"
            "IIR below trigger C1\nIIR at trigger C4\n"
            "IIR one byte C1\nIIR time-out CC\nRBR 54\nIIR drained C1\n"
            "UART guest done\n");
  EXPECT_EQ(complaints(r.log, {"com1: overrun error"}), std::vector<std::string>{});
}

// The user's terminal is socat on the socket the port serves on the loopback address.
TEST(SerialGuest, ConsoleOnASocketServer) {
  if (!guest_run::have_tool("socat")) GTEST_SKIP() << "socat is missing";
  test_support::scratch_dir_t dir;
  std::string port = std::to_string(guest_run::free_tcp_port());
  guest_run::result_t r = guest_run::run(
      dir, "serial_console", "com1: enabled=1, mode=socket-server, dev=127.0.0.1:" + port + "\n",
      "socat -t 20 - TCP:127.0.0.1:" + port + ",retry=200,interval=0.05", kTyped);
  EXPECT_EQ(r.client, kAnswer) << r.log;
  EXPECT_EQ(r.status, 0) << "the guest powered off";
  EXPECT_NE(r.log.find("com1: waiting for client to connect (host:127.0.0.1, port:" + port + ")"),
            std::string::npos);
  EXPECT_NE(r.log.find("com1: client connected from 127.0.0.1:"), std::string::npos);
  EXPECT_EQ(r.log.find("hunter2"), std::string::npos) << "typed text never reaches the log";
  EXPECT_EQ(r.log.find("hello guest"), std::string::npos);
  EXPECT_EQ(complaints(r.log), std::vector<std::string>{});
}

TEST(SerialGuest, ConsoleOnAPipeServer) {
  if (!guest_run::have_tool("socat")) GTEST_SKIP() << "socat is missing";
  test_support::scratch_dir_t dir;
  guest_run::result_t r =
      guest_run::run(dir, "serial_console", "com1: enabled=1, mode=pipe-server, dev=com1.sock\n",
                     "socat -t 20 - UNIX-CONNECT:com1.sock,retry=200,interval=0.05", kTyped);
  EXPECT_EQ(r.client, kAnswer) << r.log;
  EXPECT_NE(r.log.find("com1: waiting for client to connect to com1.sock"), std::string::npos);
  EXPECT_EQ(r.log.find("hunter2"), std::string::npos);
  EXPECT_NE(access(dir.file("com1.sock").c_str(), F_OK), 0) << "the server removed its socket";
  EXPECT_EQ(complaints(r.log), std::vector<std::string>{});
}

TEST(SerialGuest, ConsoleInFileMode) {
  test_support::scratch_dir_t dir;
  guest_run::result_t r =
      guest_run::run(dir, "serial_console", "com1: enabled=1, mode=file, dev=com1.out\n");
  EXPECT_EQ(test_support::read_file(dir.file("com1.out")),
            "Mirvo serial console guest ready\nno more input\ngoodbye\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(complaints(r.log), std::vector<std::string>{});
}

// SeaBIOS finds COM1 by itself and its INT 14h driver sends and receives through it.
TEST(SerialGuest, FirmwareSerialDriver) {
  if (!guest_run::have_tool("socat")) GTEST_SKIP() << "socat is missing";
  test_support::scratch_dir_t dir;
  std::string image = test_support::read_file(MIRVO_BINARY_DIR "/guests/serial_bios.bin");
  ASSERT_EQ(image.size(), 512u);
  image.resize(20 * 16 * 63 * 512);
  test_support::write_file(dir.file("disk.img"), image);
  std::string port = std::to_string(guest_run::free_tcp_port());
  guest_run::result_t r = guest_run::run_config(
      dir,
      "megs: 32\n"
      "romimage: file=" MIRVO_SEABIOS_DIR
      "/bios.bin\n"
      "vgaromimage: file=" MIRVO_SEABIOS_DIR
      "/vgabios-stdvga.bin\n"
      "display_library: nogui\n"
      "port_e9_hack: enabled=1\n"
      "log: run.log\n"
      "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n"
      "ata0-master: type=disk, path=disk.img, mode=flat, cylinders=20, heads=16, spt=63\n"
      "boot: disk\n"
      "com1: enabled=1, mode=socket-server, dev=127.0.0.1:" +
          port + "\n",
      "socat -t 30 - TCP:127.0.0.1:" + port + ",retry=200,interval=0.05",
      "line one\nsecond line\n");
  EXPECT_EQ(r.client, "hello via BIOS\nbios echo: line one\nbios echo: second line\n") << r.log;
  EXPECT_NE(r.out.find("BIOS serial ports 03F8 0000\nBIOS serial guest done\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(complaints(r.log), std::vector<std::string>{});
}

}  // namespace
