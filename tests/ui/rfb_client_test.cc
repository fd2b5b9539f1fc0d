// The RFB display served to real clients: the mirvo program runs with "display_library: rfb" in
// a scratch folder, and the tests connect as a viewer does (vncsnapshot, a libvncclient client,
// raw sockets for hostile messages). The guests are SeaBIOS showing its banner and
// guests/rfb_echo.asm, which reports on port E9h every key and mouse byte it receives.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/host_tools.h"
#include "tests/support/rfb_wire.h"
#include "tests/support/scratch_files.h"

#ifdef MIRVO_HAVE_VNCCLIENT
#include <rfb/rfbclient.h>
#endif

namespace {

using namespace std::chrono_literals;
using test_support::read_file;
using test_support::scratch_dir_t;
using test_support::write_file;
using namespace rfb_wire;

using test_support::have_tool;

// Polls `done` every 20 ms for at most `limit`.
bool wait_for(const std::function<bool()> &done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// The lines of `text` that hold `needle`.
std::string lines_with(const std::string &text, const std::string &needle) {
  std::string found;
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string line = text.substr(at, nl - at + 1);
    if (line.find(needle) != std::string::npos) found += line;
  }
  return found;
}

size_t count_of(const std::string &text, const std::string &needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
  return n;
}

// One run of the program in its own folder, in the background, ended at the latest by the
// destructor.
class mirvo_process_t {
 public:
  mirvo_process_t(const scratch_dir_t &dir, const std::string &config) : dir_(dir) {
    write_file(dir.file("mirvorc"), config);
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(127);
      execl("/bin/sh", "sh", "-c",
            "exec timeout 90 '" MIRVO_BINARY_DIR
            "/mirvo' -q -f mirvorc < /dev/null > out.txt 2> err.txt",
            (char *)nullptr);
      _exit(127);
    }
  }
  ~mirvo_process_t() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string log() const { return read_file(dir_.file("mirvo.log")); }
  std::string out() const { return read_file(dir_.file("out.txt")); }
  std::string err() const { return read_file(dir_.file("err.txt")); }
  // The port from the log's "listening for connections on port N"; 0 if none in 10 seconds.
  int port() const {
    const std::string key = "listening for connections on port ";
    int port = 0;
    wait_for(
        [&] {
          std::string l = log();
          size_t at = l.find(key);
          if (at == std::string::npos) return false;
          port = std::atoi(l.c_str() + at + key.size());
          return port > 0;
        },
        10s);
    return port;
  }
  bool running() {
    if (exited_) return false;
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      status_ = status;
    }
    return !exited_;
  }
  // Waits at most `limit` for the program to end by itself.
  bool wait_exit(std::chrono::milliseconds limit) {
    return wait_for([&] { return !running(); }, limit);
  }
  // The exit status once ended, or 128 + the signal that ended it.
  int exit_status() const {
    return WIFSIGNALED(status_) ? 128 + WTERMSIG(status_) : WEXITSTATUS(status_);
  }

 private:
  const scratch_dir_t &dir_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

const char kEchoMachine[] =
    "megs: 16\n"
    "romimage: file=" MIRVO_BINARY_DIR
    "/guests/rfb_echo.bin\n"
    "vgaromimage: file=" MIRVO_SEABIOS_DIR
    "/vgabios-stdvga.bin\n"
    "port_e9_hack: enabled=1\n"
    "mouse: enabled=1\n"
    "cpu: ips=10000000\n"
    "log: mirvo.log\n";

std::string rfb_line(const std::string &options) {
  return "display_library: rfb, options=\"timeout=20" + options + "\"\n";
}

// ---- raw RFB over a socket ----

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<uint8_t> key_event(uint32_t keysym, bool down) {
  return cat({{4, (uint8_t)down, 0, 0}, be32(keysym)});
}

std::vector<uint8_t> update_request(bool incremental, unsigned x, unsigned y, unsigned w,
                                    unsigned h) {
  return cat({{3, (uint8_t)incremental}, be16(x), be16(y), be16(w), be16(h)});
}

// A key typed by a raw client reaches the guest: its make code appears on port E9h.
void expect_key_reaches_guest(mirvo_process_t &run, int port, uint32_t keysym,
                              const std::string &echo) {
  int fd = connect_to("127.0.0.1", port);
  ASSERT_GE(fd, 0);
  ASSERT_FALSE(handshake(fd).empty());
  size_t before = count_of(run.out(), echo);
  send_all(fd, cat({key_event(keysym, true), key_event(keysym, false)}));
  EXPECT_TRUE(wait_for([&] { return count_of(run.out(), echo) > before; }, 10s)) << run.out();
  close(fd);
}

TEST(RfbServer, HandshakeAndFullUpdateFollowTheWireFormat) {
  scratch_dir_t dir;
  mirvo_process_t run(dir, std::string(kEchoMachine) + rfb_line(""));
  int port = run.port();
  ASSERT_GT(port, 0) << run.log();
  int fd = connect_to("127.0.0.1", port);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> version = recv_n(fd, 12);
  EXPECT_EQ(std::string(version.begin(), version.end()), "RFB 003.003\n");
  send_all(fd, std::vector<uint8_t>(version.begin(), version.end()));
  EXPECT_EQ(recv_n(fd, 4), be32(1));
  send_all(fd, {0});
  std::vector<uint8_t> init = recv_n(fd, 24);
  ASSERT_EQ(init.size(), 24u);
  EXPECT_EQ(get16(init, 0), 720u);
  EXPECT_EQ(get16(init, 2), 530u);
  EXPECT_EQ(std::vector<uint8_t>(init.begin() + 4, init.begin() + 20),
            (std::vector<uint8_t>{8, 8, 1, 1, 0, 7, 0, 7, 0, 3, 0, 3, 6, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(init.begin() + 20, init.end()), be32(9));
  std::vector<uint8_t> name = recv_n(fd, 9);
  EXPECT_EQ(std::string(name.begin(), name.end()), "Mirvo-RFB");

  // A cut text of 5 bytes leaves the stream in step: the update request behind it is answered.
  send_all(fd, cat({{6, 0, 0, 0}, be32(5), {'h', 'e', 'l', 'l', 'o'}}));
  send_all(fd, update_request(false, 0, 0, 720, 530));
  std::vector<uint8_t> head = recv_n(fd, 16);
  ASSERT_EQ(head.size(), 16u);
  EXPECT_EQ(head[0], 0);
  EXPECT_EQ(get16(head, 2), 1u);
  EXPECT_EQ(get16(head, 4), 0u);
  EXPECT_EQ(get16(head, 6), 0u);
  EXPECT_EQ(get16(head, 8), 720u);
  EXPECT_EQ(get16(head, 10), 530u);
  EXPECT_EQ(std::vector<uint8_t>(head.begin() + 12, head.end()), be32(0));
  std::vector<uint8_t> pixels = recv_n(fd, 720 * 530);
  ASSERT_EQ(pixels.size(), 720u * 530u);
  // The header bar is white (palette entry 63) around its buttons; the status bar has its
  // separator lines at x = 170, 210, ...
  EXPECT_EQ(pixels[5 * 720 + 300], 0xff);
  EXPECT_EQ(pixels[(530 - 18) * 720 + 300], 0xff);
  for (unsigned x = 170; x <= 570; x += 40) EXPECT_EQ(pixels[(530 - 9) * 720 + x], 0) << x;
  EXPECT_NE(pixels[(530 - 9) * 720 + 171], 0);
  close(fd);
}

// The server listens on 127.0.0.1 only, and logs the address; another local address is
// refused unless the option "address=" names it.
TEST(RfbServer, ListensOnLoopbackUnlessAnAddressIsConfigured) {
  {
    scratch_dir_t dir;
    mirvo_process_t run(dir, std::string(kEchoMachine) + rfb_line(""));
    int port = run.port();
    ASSERT_GT(port, 0) << run.log();
    EXPECT_NE(run.log().find("listening on 127.0.0.1:" + std::to_string(port)), std::string::npos);
    // Another test's server may listen on 127.0.0.2 with the same number; this one must not
    // be reached there.
    int other = connect_to("127.0.0.2", port);
    if (other >= 0) close(other);
    int fd = connect_to("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(handshake(fd).empty());
    close(fd);
    EXPECT_TRUE(wait_for(
        [&] { return run.log().find("connection from 127.0.0.1:") != std::string::npos; }, 5s));
    // Only the connection through 127.0.0.1 reached this server.
    EXPECT_EQ(count_of(run.log(), "connection from "), 1u) << lines_with(run.log(), "RFB");
  }
  {
    scratch_dir_t dir;
    mirvo_process_t run(dir, std::string(kEchoMachine) + rfb_line(", address=127.0.0.2"));
    int port = run.port();
    ASSERT_GT(port, 0) << run.log();
    EXPECT_NE(run.log().find("listening on 127.0.0.2:" + std::to_string(port)), std::string::npos);
    int fd = connect_to("127.0.0.2", port);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(handshake(fd).empty());
    close(fd);
    EXPECT_TRUE(wait_for(
        [&] { return run.log().find("accepted client connection.") != std::string::npos; }, 5s));
  }
}

// The port is the first free one from 5900: the terminal (standard error) names the address a
// viewer must connect to, and a viewer that connects there reaches this run's server.
TEST(RfbServer, TerminalNamesTheAddressForTheViewer) {
  for (const char *options : {"", ", address=127.0.0.2"}) {
    SCOPED_TRACE(options);
    scratch_dir_t dir;
    mirvo_process_t run(dir, std::string(kEchoMachine) + rfb_line(options));
    const std::string said = "(for example vncviewer ";
    std::string err;
    ASSERT_TRUE(wait_for(
        [&] {
          err = run.err();
          size_t at = err.find(said);
          return at != std::string::npos && err.find(")\n", at) != std::string::npos;
        },
        10s))
        << err << run.log();
    std::string address = err.substr(err.find(said) + said.size());
    address = address.substr(0, address.find(')'));
    size_t colons = address.find("::");
    ASSERT_NE(colons, std::string::npos) << address;
    std::string host = address.substr(0, colons);
    int port = std::atoi(address.c_str() + colons + 2);
    EXPECT_EQ(host, *options ? "127.0.0.2" : "127.0.0.1");
    EXPECT_NE(err.find("listening on " + host + ":" + std::to_string(port)), std::string::npos)
        << err;
    EXPECT_EQ(run.port(), port) << "the log names the same port";
    int fd = connect_to(host.c_str(), port);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(handshake(fd).empty());
    close(fd);
    EXPECT_TRUE(wait_for(
        [&] { return run.log().find("accepted client connection.") != std::string::npos; }, 5s));
  }
}

// Without a client the start-up gives up after the configured time: "timeout=0" ends the run at
// once, as the fatal panic does (status 1, the framed message), with the server thread stopped
// rather than aborting the program.
TEST(RfbServer, NoClientWithTimeoutZeroEndsTheRun) {
  scratch_dir_t dir;
  mirvo_process_t run(dir,
                      std::string(kEchoMachine) + "display_library: rfb, options=\"timeout=0\"\n");
  ASSERT_TRUE(run.wait_exit(30s));
  EXPECT_NE(run.log().find("timeout! no client present"), std::string::npos) << run.log();
  EXPECT_EQ(run.out().find("rfb_echo ready"), std::string::npos);
  EXPECT_EQ(run.exit_status(), 1) << run.err();
  EXPECT_NE(run.err().find("exiting with the following message:\n[RFB  ] timeout! no client"),
            std::string::npos)
      << run.err();
  EXPECT_EQ(run.err().find("terminate"), std::string::npos) << run.err();
}

// True when fd has something to read (or was closed) within `limit`.
bool readable_within(int fd, std::chrono::milliseconds limit) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, (int)limit.count()) > 0;
}

// True when the server has closed fd: everything it sent is read up to the end within `limit`.
bool closed_by_server(int fd, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  uint8_t buf[4096];
  while (std::chrono::steady_clock::now() < end) {
    if (!readable_within(fd, 100ms)) continue;
    if (recv(fd, buf, sizeof(buf), 0) <= 0) return true;
  }
  return false;
}

// One client is served at a time, but a silent one does not hold the server for ever: a client
// that stalls in the handshake is dropped after 10 seconds; a silent client is kept while nobody
// else asks, and gives way to a waiting one once it has been silent for 10 seconds.
TEST(RfbServer, SilentClientsTimeOutAndGiveWayToWaitingOnes) {
  scratch_dir_t dir;
  mirvo_process_t run(dir, std::string(kEchoMachine) + rfb_line(""));
  int port = run.port();
  ASSERT_GT(port, 0) << run.log();
  int stalled = connect_to("127.0.0.1", port);
  ASSERT_GE(stalled, 0);
  ASSERT_EQ(recv_n(stalled, 12).size(), 12u);  // the server's version, never answered
  int second = connect_to("127.0.0.1", port);
  ASSERT_GE(second, 0);
  EXPECT_FALSE(readable_within(second, 5s)) << "served while the first client still had time";
  ASSERT_TRUE(readable_within(second, 15s)) << lines_with(run.log(), "RFB");
  EXPECT_TRUE(closed_by_server(stalled, 5s));
  close(stalled);
  EXPECT_NE(run.log().find("client timed out: nothing received for 10 seconds."), std::string::npos)
      << lines_with(run.log(), "RFB");
  ASSERT_FALSE(handshake(second).empty());

  // Silent for longer than the time-out with nobody waiting: still served.
  std::this_thread::sleep_for(11s);
  send_all(second, update_request(false, 0, 0, 720, 530));
  std::vector<uint8_t> head = recv_n(second, 16);
  ASSERT_EQ(head.size(), 16u);
  ASSERT_EQ(recv_n(second, (size_t)get16(head, 8) * get16(head, 10)).size(),
            (size_t)get16(head, 8) * get16(head, 10));

  // A third client waits until the second has been silent for 10 seconds, then takes its place.
  int third = connect_to("127.0.0.1", port);
  ASSERT_GE(third, 0);
  EXPECT_FALSE(readable_within(third, 5s));
  EXPECT_TRUE(readable_within(third, 15s)) << lines_with(run.log(), "RFB");
  EXPECT_TRUE(closed_by_server(second, 5s));
  EXPECT_FALSE(handshake(third).empty());
  close(second);
  close(third);
  EXPECT_TRUE(run.running());
}

// Hostile or broken clients end only their own connection: afterwards the server still serves,
// and the guest still gets keys.
TEST(RfbServer, HostileClientsLeaveServerAndGuestRunning) {
  scratch_dir_t dir;
  mirvo_process_t run(dir, std::string(kEchoMachine) + rfb_line(""));
  int port = run.port();
  ASSERT_GT(port, 0) << run.log();
  // Start-up waits for a first client.
  int first = connect_to("127.0.0.1", port);
  ASSERT_GE(first, 0);
  ASSERT_FALSE(handshake(first).empty());
  close(first);
  ASSERT_TRUE(wait_for([&] { return run.out().find("rfb_echo ready") != std::string::npos; }, 15s))
      << run.out() << run.log();

  struct hostile_t {
    const char *what;
    bool handshake;              // complete the handshake first
    std::vector<uint8_t> bytes;  // then send these and close
    size_t extra_zero_bytes;     // followed by this many zero bytes
  };
  std::vector<uint8_t> version(std::begin("RFB 003.003\n"), std::end("RFB 003.003\n") - 1);
  const hostile_t cases[] = {
      {"closes at once", false, {}, 0},
      {"half a version", false, {'R', 'F', 'B', ' '}, 0},
      {"version, then gone", false, version, 0},
      {"huge cut text", true, cat({{6, 0, 0, 0}, be32(0xfffffff0)}), 4 << 20},
      {"cut text cut short", true, cat({{6, 0, 0, 0}, be32(1000)}), 10},
      {"encodings cut short", true, cat({{2, 0}, be16(65535), be32(7)}), 0},
      {"odd encodings", true, cat({{2, 0}, be16(3), be32(0x7fffffff), be32(0x80000000), be32(5)}),
       0},
      {"colour map entries", true, cat({{1, 0}, be16(0), be16(65535)}), 65535 * 6},
      {"bad pixel format", true,
       cat({{0, 0, 0, 0}, {0, 0, 1, 0}, be16(0), be16(9999), be16(1), {200, 200, 200, 0, 0, 0}}),
       0},
      {"rectangle past the screen", true, update_request(false, 60000, 60000, 65535, 65535), 0},
      {"pointer past the screen", true, {5, 0, 0xff, 0xff, 0xff, 0xff}, 0},
      {"unknown message type", true, {200, 1, 2, 3}, 0},
  };
  for (const hostile_t &c : cases) {
    SCOPED_TRACE(c.what);
    int fd = connect_to("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    if (c.handshake) {
      ASSERT_FALSE(handshake(fd).empty());
    }
    send_all(fd, c.bytes);
    if (c.extra_zero_bytes) send_all(fd, std::vector<uint8_t>(c.extra_zero_bytes, 0));
    close(fd);
  }
  // The rectangle past the screen is answered with the screen, within its bounds.
  {
    int fd = connect_to("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    ASSERT_FALSE(handshake(fd).empty());
    send_all(fd, update_request(false, 60000, 60000, 65535, 65535));
    std::vector<uint8_t> head = recv_n(fd, 16);
    ASSERT_EQ(head.size(), 16u);
    EXPECT_LE(get16(head, 4) + get16(head, 8), 720u);
    EXPECT_LE(get16(head, 6) + get16(head, 10), 530u);
    close(fd);
  }
  // An unknown message type ends that connection (the server does not spin on it).
  {
    int fd = connect_to("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    ASSERT_FALSE(handshake(fd).empty());
    send_all(fd, {200});
    uint8_t b;
    EXPECT_EQ(recv(fd, &b, 1, 0), 0);
    close(fd);
  }
  EXPECT_TRUE(run.running()) << run.err();
  expect_key_reaches_guest(run, port, 'a', "K 001e");
  EXPECT_TRUE(run.running());
  std::string log = run.log();
  EXPECT_NE(log.find("unknown client message type 200"), std::string::npos);
  EXPECT_EQ(log.find(">>PANIC<<"), std::string::npos) << log;
}

// One vncsnapshot picture of the server's screen.
struct snapshot_t {
  int w = 0, h = 0;
  std::string ppm;
  const uint8_t *rgb = nullptr;  // w x h pixels of 3 bytes, rows from the top
};

void take_snapshot(const scratch_dir_t &dir, int port, snapshot_t *snap) {
  std::string cmd = "cd '" + dir.path() +
                    "' && timeout 30 vncsnapshot -quiet 127.0.0.1::" + std::to_string(port) +
                    " snap.jpg > snap.out 2>&1 && djpeg -pnm snap.jpg > snap.ppm";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(dir.file("snap.out"));
  snap->ppm = read_file(dir.file("snap.ppm"));
  int maxval = 0, header = 0;
  ASSERT_EQ(sscanf(snap->ppm.c_str(), "P6 %d %d %d%n", &snap->w, &snap->h, &maxval, &header), 3);
  ASSERT_GE(snap->ppm.size(), (size_t)header + 1 + (size_t)snap->w * snap->h * 3);
  snap->rgb = (const uint8_t *)snap->ppm.data() + header + 1;
}

// vncsnapshot of SeaBIOS's screen: the text area shows the VGA text screen (a cell has ink
// exactly where the text has a character), framed by the header bar's buttons and the status
// bar.
TEST(RfbServer, VncsnapshotShowsTheSeabiosBannerScreen) {
  if (!have_tool("vncsnapshot") || !have_tool("djpeg"))
    GTEST_SKIP() << "vncsnapshot or djpeg missing";
  scratch_dir_t dir;
  mirvo_process_t run(dir,
                      std::string("megs: 32\n"
                                  "romimage: file=" MIRVO_SEABIOS_DIR "/bios.bin\n"
                                  "vgaromimage: file=" MIRVO_SEABIOS_DIR "/vgabios-stdvga.bin\n"
                                  "i440fxsupport: enabled=1, slot1=pcivga\n"
                                  "port_e9_hack: enabled=1\n"
                                  "log: mirvo.log\n") +
                          rfb_line(""));
  int port = run.port();
  ASSERT_GT(port, 0) << run.log();
  // A first viewer lets the start-up go on; the picture is taken once the BIOS has given up.
  int fd = connect_to("127.0.0.1", port);
  ASSERT_GE(fd, 0);
  ASSERT_FALSE(handshake(fd).empty());
  ASSERT_TRUE(
      wait_for([&] { return run.log().find("No bootable device.") != std::string::npos; }, 60s))
      << run.log().substr(0, 4000);
  close(fd);
  // The text of SeaBIOS's screen, as the snapshot checker's reference holds it.
  std::string text = read_file(MIRVO_SOURCE_DIR "/tests/machine/data/seabios_snapchk.txt");
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  ASSERT_GE(lines.size(), 25u);

  snapshot_t snap;
  int &w = snap.w, &h = snap.h;
  auto bright = [&](int x, int y) {
    const uint8_t *p = snap.rgb + ((size_t)y * w + x) * 3;
    return (p[0] + p[1] + p[2]) / 3;
  };
  int mismatches = -1, inked = 0;
  // The screen may lag the BIOS's log by a few refreshes: a bounded number of pictures.
  for (int attempt = 0; attempt < 20 && mismatches != 0; attempt++) {
    if (attempt) std::this_thread::sleep_for(500ms);
    ASSERT_NO_FATAL_FAILURE(take_snapshot(dir, port, &snap));
    ASSERT_EQ(w, 720);
    ASSERT_EQ(h, 32 + 480 + 18);  // neither viewer resizes, so the screen keeps its size
    mismatches = inked = 0;
    for (int r = 0; r < 25; r++) {
      for (int c = 0; c < 80; c++) {
        char ch = c < (int)lines[r].size() ? lines[r][c] : ' ';
        int top_ink = 0, bottom_ink = 0;
        for (int y = 0; y < 16; y++) {
          for (int x = 0; x < 9; x++) {
            if (bright(c * 9 + x, 32 + r * 16 + y) > 128) (y < 13 ? top_ink : bottom_ink)++;
          }
        }
        bool ink = top_ink > 0;
        inked += ink;
        // The text cursor underlines one blank cell.
        if (!ink && bottom_ink > 0 && ch == ' ') continue;
        if (ink != (ch != ' ')) mismatches++;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(inked, 100);
  // Header bar: white, with the ink of the floppy A button on the left and the power button on
  // the right. Status bar: separators at x = 170, 210, ..., 570.
  EXPECT_GT(bright(300, 16), 200);
  int left_ink = 0, power_ink = 0;
  for (int y = 0; y < 32; y++) {
    for (int x = 0; x < 32; x++) {
      left_ink += bright(x, y) < 100;
      power_ink += bright(720 - 32 + x, y) < 100;
    }
  }
  EXPECT_GT(left_ink, 50);
  EXPECT_GT(power_ink, 50);
  for (int x = 170; x <= 570; x += 40) EXPECT_LT(bright(x, h - 9), 100) << x;
  EXPECT_GT(bright(600, h - 9), 200);
}

// A guest's 640x480 VESA picture of 16 and 32 bits per pixel (guests/rfb_vesa16.asm and
// rfb_vesa32.asm, set through SeaVGABIOS's mode list) in vncsnapshot's picture: the run goes on,
// and the mean colour of blocks across the picture is the guest's, as the server's 8-bit pixels
// (3 bits red and green, 2 blue) show it.
TEST(RfbServer, VncsnapshotShowsHighColourVesaModes) {
  if (!have_tool("vncsnapshot") || !have_tool("djpeg"))
    GTEST_SKIP() << "vncsnapshot or djpeg missing";
  for (int bpp : {16, 32}) {
    SCOPED_TRACE(bpp);
    scratch_dir_t dir;
    mirvo_process_t run(dir,
                        "megs: 32\n"
                        "romimage: file=" MIRVO_BINARY_DIR "/guests/rfb_vesa" +
                            std::to_string(bpp) +
                            ".bin\n"
                            "vgaromimage: file=" MIRVO_SEABIOS_DIR
                            "/vgabios-stdvga.bin\n"
                            "i440fxsupport: enabled=1, slot1=pcivga\n"
                            "port_e9_hack: enabled=1\n"
                            "log: mirvo.log\n" +
                            rfb_line(""));
    int port = run.port();
    ASSERT_GT(port, 0) << run.log();
    int fd = connect_to("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    ASSERT_FALSE(handshake(fd).empty());
    // A run that ends (as it did on a mode above 8 bits per pixel) stops the wait.
    wait_for([&] { return run.out().find("picture shown") != std::string::npos || !run.running(); },
             60s);
    ASSERT_NE(run.out().find("picture shown"), std::string::npos)
        << run.out() << lines_with(run.log(), "VBE") << lines_with(run.log(), "RFB");
    close(fd);
    EXPECT_NE(run.log().find("VBE enabling x 640, y 480, bpp " + std::to_string(bpp)),
              std::string::npos)
        << lines_with(run.log(), "VBE");

    // The guest's colour of (x, y) as the server's 8-bit pixel holds it, in 0-255 a channel.
    auto expected = [bpp](int x, int y, int channel) {
      unsigned r3, g3, b2;
      if (bpp == 32) {
        r3 = ((unsigned)x >> 8) >> 5;
        g3 = ((unsigned)x & 0xff) >> 5;
        b2 = ((unsigned)y & 0xff) >> 6;
      } else {
        unsigned q = (unsigned)(x * 3 + y * 0x40) & 0xffff;
        r3 = q >> 13;
        g3 = (q >> 8) & 7;
        b2 = (q >> 3) & 3;
      }
      return channel == 0 ? r3 * 255.0 / 7 : channel == 1 ? g3 * 255.0 / 7 : b2 * 255.0 / 3;
    };
    snapshot_t snap;
    double worst = 1e9;
    // The screen may lag the guest's report by a few refreshes: a bounded number of pictures.
    for (int attempt = 0; attempt < 10 && worst > 6; attempt++) {
      if (attempt) std::this_thread::sleep_for(500ms);
      ASSERT_NO_FATAL_FAILURE(take_snapshot(dir, port, &snap));
      ASSERT_EQ(snap.w, 720);
      ASSERT_EQ(snap.h, 530);
      worst = 0;
      // 32 x 32 blocks over the guest area, which starts below the 32-line header bar.
      for (int by = 8; by + 32 <= 480; by += 56) {
        for (int bx = 8; bx + 32 <= 640; bx += 56) {
          for (int channel = 0; channel < 3; channel++) {
            double want = 0, got = 0;
            for (int y = by; y < by + 32; y++) {
              for (int x = bx; x < bx + 32; x++) {
                want += expected(x, y, channel);
                got += snap.rgb[((size_t)(y + 32) * snap.w + x) * 3 + channel];
              }
            }
            worst = std::max(worst, std::abs(want - got) / (32 * 32));
          }
        }
      }
    }
    EXPECT_LE(worst, 6) << "largest difference of a block's mean colour";
    EXPECT_TRUE(run.running()) << run.err();
    EXPECT_EQ(run.log().find(">>PANIC<<"), std::string::npos) << lines_with(run.log(), "PANIC");
  }
}

#ifdef MIRVO_HAVE_VNCCLIENT

// A libvncclient viewer in the client's default 32-bit true-colour format.
class vnc_client_t {
 public:
  vnc_client_t(int port, bool resizable) {
    rfbClientLog = rfbClientErr = quiet;
    cl_ = rfbGetClient(8, 3, 4);
    free(cl_->serverHost);  // the library's own empty default
    cl_->serverHost = strdup("127.0.0.1");
    cl_->serverPort = port;
    cl_->canHandleNewFBSize = resizable;
    if (!rfbInitClient(cl_, nullptr, nullptr)) cl_ = nullptr;  // freed by the library
  }
  ~vnc_client_t() {
    if (!cl_) return;
    free(cl_->frameBuffer);  // the library's cleanup leaves the frame buffer it allocated
    rfbClientCleanup(cl_);
  }
  bool ok() const { return cl_ != nullptr; }
  rfbClient *get() { return cl_; }
  // Handles server messages until `done` or the limit.
  bool pump_until(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      int n = WaitForMessage(cl_, 20000);
      if (n < 0) return false;
      if (n > 0 && !HandleRFBServerMessage(cl_)) return false;
    }
    return done();
  }
  void click(int x, int y) {
    SendPointerEvent(cl_, x, y, rfbButton1Mask);
    SendPointerEvent(cl_, x, y, 0);
  }

 private:
  static void quiet(const char *, ...) {}
  rfbClient *cl_ = nullptr;
};

// Keys and pointer events from a libvncclient viewer reach the guest; a DesktopSize-capable
// viewer follows the guest's change to 1024x768; the Reset and Power buttons act.
TEST(RfbServer, LibvncclientDrivesKeysMouseModeChangeAndButtons) {
  scratch_dir_t dir;
  mirvo_process_t run(dir, std::string(kEchoMachine) + rfb_line(""));
  int port = run.port();
  ASSERT_GT(port, 0) << run.log();
  vnc_client_t client(port, true);
  ASSERT_TRUE(client.ok()) << run.log();
  rfbClient *cl = client.get();
  EXPECT_EQ(cl->width, 720);
  EXPECT_EQ(cl->height, 530);
  ASSERT_TRUE(wait_for([&] { return run.out().find("rfb_echo ready") != std::string::npos; }, 15s))
      << run.out() << run.log();

  // 'a' then Return: make and break codes of scan-code set 1 on port E9h.
  SendKeyEvent(cl, XK_a, TRUE);
  SendKeyEvent(cl, XK_a, FALSE);
  SendKeyEvent(cl, XK_Return, TRUE);
  SendKeyEvent(cl, XK_Return, FALSE);
  EXPECT_TRUE(wait_for(
      [&] { return run.out().find("K 001e\nK 009e\nK 001c\nK 009c\n") != std::string::npos; }, 10s))
      << run.out();

  // The first pointer event only places the pointer; the second moves the PS/2 mouse, which
  // sends a three-byte packet.
  SendPointerEvent(cl, 300, 200, 0);
  SendPointerEvent(cl, 310, 190, 0);
  EXPECT_TRUE(wait_for([&] { return count_of(run.out(), "M ") >= 3; }, 10s)) << run.out();

  // V makes the guest switch to 1024x768: the viewer's frame buffer follows, header bar and
  // status bar included.
  SendKeyEvent(cl, XK_v, TRUE);
  SendKeyEvent(cl, XK_v, FALSE);
  EXPECT_TRUE(client.pump_until([&] { return cl->width == 1024 && cl->height == 818; }, 15s))
      << cl->width << "x" << cl->height << "\n"
      << run.out() << lines_with(run.log(), "VBE") << lines_with(run.log(), "RFB");
  EXPECT_NE(run.log().find("DesktopSize"), std::string::npos);

  // Reset (third button from the right) restarts the guest.
  int reset_x = cl->width - 96 + 16;
  client.click(reset_x, 10);
  EXPECT_TRUE(client.pump_until([&] { return count_of(run.out(), "rfb_echo ready") >= 2; }, 15s))
      << run.out() << lines_with(run.log(), "RFB");
  EXPECT_NE(run.log().find("system RESET callback"), std::string::npos);

  // Power (the rightmost button) ends the run.
  client.pump_until([] { return false; }, 300ms);
  client.click(cl->width - 16, 10);
  client.pump_until([&] { return !run.running(); }, 20s);
  EXPECT_TRUE(run.wait_exit(5s)) << lines_with(run.log(), "RFB");
  EXPECT_NE(run.log().find("POWER button turned off."), std::string::npos);
}

#else

TEST(RfbServer, LibvncclientDrivesKeysMouseModeChangeAndButtons) {
  GTEST_SKIP() << "libvncclient (libvncserver-dev) was not found when the tests were built";
}

#endif  // MIRVO_HAVE_VNCCLIENT

}  // namespace
