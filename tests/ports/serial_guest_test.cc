// The mirvo program with guest code driving COM1: guests/serial_uart.asm checks the UART from the
// guest side, guests/serial_console.asm keeps its console on COM1 in socket-server mode (with
// socat as the user's terminal), in pipe-server mode and in file mode, guests/serial_bios.asm
// talks through SeaBIOS's own serial driver, and guests/serial_flood.asm sends megabytes, then
// writes the transmit register without waiting, to a peer that never reads and into the log.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

// The flood guest's machine; at a low instruction rate its 5 MiB at 115200 bit/s take little
// host time.
std::string flood_machine(const std::string &com1) {
  return "megs: 16\n"
         "romimage: file=" MIRVO_BINARY_DIR
         "/guests/serial_flood.bin\n"
         "vgaromimage: file=" MIRVO_SEABIOS_DIR
         "/vgabios-stdvga.bin\n"
         "display_library: nogui\n"
         "log: mirvo.log\n"
         "port_e9_hack: enabled=1\n"
         "cpu: ips=250000\n" +
         com1;
}
const char kFloodOutput[] = "flood guest\npaced bytes sent\nflood done, LSR 60\n";
const unsigned long long kFloodWrites = 2000000;

// The emulated tick at which the guest ended the run.
std::string end_tick(const std::string &log) {
  std::vector<std::string> end = test_support::lines_with(log, "Shutdown port");
  return end.empty() ? "no end" : end.front().substr(0, 11);
}

test_support::mirvo_run_t run_flood(const test_support::scratch_dir_t &dir, const std::string &com1,
                                    const std::vector<std::string> &extra_args = {},
                                    const std::function<void(pid_t)> &while_running = {}) {
  test_support::write_file(dir.file("mirvorc"), flood_machine(com1));
  std::vector<std::string> args = {"-q", "-f", "mirvorc"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  return test_support::run_mirvo_open_input(dir.path(), args, "", {}, while_running, 120);
}

// A guest that writes the transmit register two million times without waiting: the first five
// complaints are written, then one an emulated second with the count held back, and the rest at
// the end, the same in every run; the counts add up to every complaint.
TEST(SerialGuest, FloodedTransmitRegisterKeepsTheLogSmall) {
  std::string complaints_of_run[2];
  for (std::string &lines : complaints_of_run) {
    test_support::scratch_dir_t dir;
    test_support::mirvo_run_t r = run_flood(dir, "com1: enabled=1, mode=null\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test_support::guest_output(r.out), kFloodOutput);
    EXPECT_LT(r.log.size(), 64u * 1024) << "the log stays small";
    std::vector<std::string> found =
        test_support::lines_with(r.log, "com1: write to tx hold register when not empty");
    // At 250000 instructions a second the flood lasts about 16 emulated seconds.
    EXPECT_GE(found.size(), 5u + 10u);
    EXPECT_LE(found.size(), 5u + 25u);
    unsigned long long total = 0;
    for (const std::string &line : found) {
      lines += line + "\n";
      size_t at = line.find("(");
      size_t end_count = line.find("] ");
      if (line.find("held back until the end") != std::string::npos) {
        total += std::strtoull(line.c_str() + end_count + 2, nullptr, 10);
      } else if (at != std::string::npos && line.find("more like this") != std::string::npos) {
        total += 1 + std::strtoull(line.c_str() + at + 1, nullptr, 10);
      } else {
        total += 1;
      }
    }
    EXPECT_EQ(test_support::lines_with(r.log, "held back until the end").size(), 1u);
    // A write finds the register free only once a character time (17 instructions here).
    EXPECT_GT(total, kFloodWrites * 8 / 10);
    EXPECT_LT(total, kFloodWrites);
  }
  EXPECT_EQ(complaints_of_run[0], complaints_of_run[1]) << "the same lines in every run";
}

// A peer that connects to the port's server and never reads (a small receive buffer, nothing
// ever taken from it): the machine goes on at its own pace, the guest sees the port exactly as
// without a peer and ends at the same emulated tick, and what the host cannot take is dropped and
// counted. A benchmark run with such a peer ends too.
int connect_peer(const std::string &tcp_port, const std::string &socket_path) {
  for (int tries = 0; tries < 400; tries++) {
    int fd = socket(tcp_port.empty() ? AF_UNIX : AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    int rc;
    if (tcp_port.empty()) {
      sockaddr_un sa{};
      sa.sun_family = AF_UNIX;
      snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", socket_path.c_str());
      rc = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
    } else {
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      sa.sin_port = htons((uint16_t)std::atoi(tcp_port.c_str()));
      rc = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
    }
    if (rc == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

TEST(SerialGuest, PeerThatNeverReadsDoesNotHoldUpTheMachine) {
  test_support::scratch_dir_t reference_dir;
  const std::string reference_end =
      end_tick(run_flood(reference_dir, "com1: enabled=1, mode=null\n").log);
  const std::string tcp_port = std::to_string(guest_run::free_tcp_port());
  struct Case {
    const char *name;
    std::string com1;
    std::string tcp_port;  // empty: the pipe server's socket
    std::vector<std::string> args;
  } cases[] = {
      {"socket server",
       "com1: enabled=1, mode=socket-server, dev=127.0.0.1:" + tcp_port + "\n",
       tcp_port,
       {}},
      {"pipe server, benchmark",
       "com1: enabled=1, mode=pipe-server, dev=com1.sock\n",
       "",
       {"-benchmark", "30"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test_support::scratch_dir_t dir;
    int peer = -1;
    test_support::mirvo_run_t r = run_flood(dir, c.com1, c.args, [&](pid_t) {
      peer = connect_peer(c.tcp_port, dir.file("com1.sock"));
    });
    ASSERT_GE(peer, 0) << "the peer connected";
    close(peer);
    EXPECT_EQ(r.status, 0) << "the run ended by itself: " << r.err << test_support::tail(r.log);
    EXPECT_EQ(test_support::lines_with(r.log, "com1: the peer does not read").size(), 1u) << r.log;
    EXPECT_EQ(test_support::lines_with(r.log, "bytes of output were dropped").size(), 1u);
    if (c.args.empty()) {
      EXPECT_EQ(test_support::guest_output(r.out), kFloodOutput);
      EXPECT_EQ(end_tick(r.log), reference_end) << "the guest's time does not depend on the peer";
    }
  }
}

// A client whose server is not there: the run goes on with a dead port, and the terminal says so
// with the port and the address.
TEST(SerialGuest, ClientWithoutItsServerSaysSoOnTheTerminal) {
  const std::string tcp_port = std::to_string(guest_run::free_tcp_port());
  struct Case {
    std::string com1, told;
  } cases[] = {
      {"com1: enabled=1, mode=socket-client, dev=127.0.0.1:" + tcp_port + "\n",
       "com1: no server at 127.0.0.1:" + tcp_port},
      {"com1: enabled=1, mode=pipe-client, dev=nobody.sock\n",
       "com1: no server at pipe nobody.sock"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.com1);
    test_support::scratch_dir_t dir;
    guest_run::result_t r = guest_run::run(dir, "serial_console", c.com1);
    EXPECT_EQ(r.status, 0) << "the run goes on";
    const std::string err = test_support::read_file(dir.file("err.txt"));
    EXPECT_EQ(test_support::lines_with(err, c.told).size(), 1u) << err;
  }
}

}  // namespace
