// The host back ends of the COM ports against real sockets: TCP client and server, local-socket
// pipe client and server, the output file, the refused modes, and what the log may show.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/ports/guest_run_support.h"
#include "tests/ports/serial_test_support.h"
#include "tests/support/scratch_files.h"

namespace serial_test {
namespace {

// A listening TCP socket on 127.0.0.1 with a port the system picked.
struct tcp_listener_t {
  tcp_listener_t() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 from the zeroed address, which asks the system for a free one;
    // getsockname below reads back the port it picked.
    bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
    // From here the kernel completes connections by itself, so one thread can connect first and
    // call accept afterwards.
    listen(fd, 1);
    socklen_t len = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  ~tcp_listener_t() { close(fd); }
  int fd;
  int port;
};

// Gives a connected descriptor that the caller must close, or -1. The socket is closed on failure,
// so keep_trying can repeat the call without leaking descriptors.
int tcp_connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0) return fd;
  close(fd);
  return -1;
}

int local_connect(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // snprintf cuts a path that does not fit sun_path and still ends it with a null byte, so paths
  // must be short to name the right socket.
  snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0) return fd;
  close(fd);
  return -1;
}

// Retries `attempt` (which returns a descriptor or -1) for up to five seconds.
template <class F>
int keep_trying(F attempt) {
  for (int i = 0; i < 500; i++) {
    int fd = attempt();
    if (fd >= 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// Reads what arrives on `fd` within a second, up to `want` bytes.
std::string read_some(int fd, size_t want) {
  std::string got;
  // Reading one byte at a time never takes more than `want`; later bytes stay in the socket for
  // the next call. The one-second wait starts anew for each byte, and a closed peer ends the loop
  // at once.
  while (got.size() < want) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) break;
    char c;
    if (read(fd, &c, 1) != 1) break;
    got += c;
  }
  return got;
}

class BackendTest : public SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    // Several tests look for information lines ("i[SER  ] ..."), so that level has to reach the
    // log.
    io->set_log_action(LOGLEV_INFO, ACT_REPORT);
  }

  // Sends `text` from the guest side at 115200 bit/s, 8 data bits.
  void guest_send(const std::string &text) {
    for (char c : text) {
      out(THR, (u8)c);
      // A character is 10 bits with its start and stop bits, about 87 us at 115200 bit/s, so 100
      // us lets it leave before the next write to THR.
      run_usec(100);
    }
  }
  // What the guest receives within `usec` of emulated time.
  std::string guest_receive(u64 usec) {
    std::string got;
    // A step of 50 us is shorter than the 87 us of a character, so reading at most one byte a step
    // keeps up with the line. The loop always runs the full time, so surplus bytes show up in the
    // result too.
    for (u64 t = 0; t < usec; t += 50) {
      run_usec(50);
      if (in(LSR)&1) got += (char)in(RBR);
    }
    return got;
  }
  // COM1 as a socket client of `host`; the host side of the connection.
  int start_client(const tcp_listener_t &host, const char *mode = "socket",
                   const char *name = "127.0.0.1") {
    std::string dev = std::string(name) + ":" + std::to_string(host.port);
    start(mode, dev.c_str());
    // accept blocks until a connection comes, so this suits only modes and addresses with which
    // start() really connects.
    return accept(host.fd, nullptr, nullptr);
  }
  // Both directions through a connected back end whose host side is `peer`.
  void exchange(int peer) {
    // This comes before any data: it sets the 115200 bit/s that guest_send counts on, and the
    // receive poll needs the guest to have left the divisor latch.
    set_line(1, 0x03);
    guest_send("login: ");
    EXPECT_EQ(read_some(peer, 7), "login: ");
    ASSERT_EQ(write(peer, "secret\n", 7), 7);
    EXPECT_EQ(guest_receive(200000), "secret\n");
  }
};

TEST_F(BackendTest, SocketClientCarriesBothDirectionsAndLogsNoData) {
  log_capture_t log;
  tcp_listener_t host;
  int peer = start_client(host, "socket-client", "localhost");
  ASSERT_GE(peer, 0);
  exchange(peer);
  close(peer);
  EXPECT_TRUE(log.contains("com1 - inet client - socket_id: "));
  EXPECT_FALSE(log.contains("secret")) << log.text();
  EXPECT_FALSE(log.contains("login")) << log.text();
}

TEST_F(BackendTest, SocketServerAcceptsOneClientOnLoopback) {
  log_capture_t log;
  int port = guest_run::free_tcp_port();
  int client = -1;
  // start() in server mode waits for its client, so the client must come from another thread, and
  // it must retry because nothing listens until start() has run.
  std::thread connector([&] { client = keep_trying([&] { return tcp_connect(port); }); });
  std::string dev = ":" + std::to_string(port);  // no host: the loopback address
  start("socket-server", dev.c_str());
  connector.join();
  ASSERT_GE(client, 0);
  // A listening socket would complete this connection even if no one accepted it, so the failure
  // shows that the port stopped listening after its first client.
  EXPECT_LT(tcp_connect(port), 0) << "a second client can never connect";
  exchange(client);
  close(client);
  std::string port_text = std::to_string(port);
  EXPECT_TRUE(
      log.contains("com1: waiting for client to connect (host:127.0.0.1, port:" + port_text + ")"));
  EXPECT_TRUE(log.contains("com1: client connected from 127.0.0.1:"));
  EXPECT_TRUE(log.contains("com1 - inet server - socket_id: "));
  EXPECT_FALSE(log.contains("not a loopback address"));
  EXPECT_FALSE(log.contains("secret"));
}

TEST_F(BackendTest, SocketServerWarnsOfANonLoopbackAddress) {
  log_capture_t log;
  int port = guest_run::free_tcp_port();
  int client = -1;
  std::thread connector([&] { client = keep_trying([&] { return tcp_connect(port); }); });
  std::string dev = "0.0.0.0:" + std::to_string(port);
  start("socket-server", dev.c_str());
  connector.join();
  ASSERT_GE(client, 0);
  close(client);
  EXPECT_TRUE(log.contains("e[SER  ] com1: warning: server address 0.0.0.0 is not a loopback"));
}

// With standard input closed the connection can get descriptor 0, which is a connection.
TEST_F(BackendTest, DescriptorZeroIsAConnection) {
  log_capture_t log;
  tcp_listener_t host;
  int saved_stdin = dup(0);
  // A new descriptor gets the lowest free number. The listener already exists, so 0 is left for
  // the port's own socket.
  close(0);
  int peer = start_client(host);
  int fd0 = serial->s[0].socket_id;
  EXPECT_EQ(fd0, 0);
  exchange(peer);
  close(peer);
  // The port must go before standard input returns: dup2 would otherwise replace the connection
  // under it, and a later teardown would act on the restored descriptor 0.
  serial.reset();
  dup2(saved_stdin, 0);
  close(saved_stdin);
  EXPECT_TRUE(log.contains("com1 - inet client - socket_id: 0, ip:127.0.0.1, port:"));
}

TEST_F(BackendTest, SocketFaultsLeaveANullPort) {
  log_capture_t log;
  int port = guest_run::free_tcp_port();
  const struct {
    std::string mode, dev, message;
  } cases[] = {
      {"socket", "127.0.0.1:" + std::to_string(port),
       "i[SER  ] com1: connect() failed (host:127.0.0.1, port:" + std::to_string(port) + ")"},
      {"socket-client", "localhost", "p[SER  ] >>PANIC<< com1: inet address is wrong (localhost)"},
      {"socket", "nosuchhost.invalid:23", "com1: gethostbyname failed (nosuchhost.invalid)"},
      {"socket", "localhost:99999", "com1: inet address is wrong (localhost:99999)"},
  };
  for (const auto &c : cases) {
    // Each case starts with an empty log, so a message from the case before cannot satisfy this
    // one.
    log.clear();
    start(c.mode.c_str(), c.dev.c_str());
    EXPECT_TRUE(log.contains(c.message)) << c.dev << "\n" << log.text();
    EXPECT_EQ(serial->s[0].socket_id, -1);
    // The guest can still program the port and send; the byte goes nowhere and nothing comes back.
    set_line(1, 0x03);
    guest_send("x");
    EXPECT_EQ(guest_receive(300000), "");
  }
}

TEST_F(BackendTest, PipeServerMakesAPrivateSocketAndTakesOneClient) {
  test_support::scratch_dir_t dir;
  std::string path = dir.file("com1.pipe");
  int client = -1;
  mode_t mode = 0;
  std::thread connector([&] {
    client = keep_trying([&] {
      struct stat st;
      // The path appears only once the server has bound it; until then the attempt counts as
      // failed. The mode is taken before connecting, while the server is still waiting.
      if (stat(path.c_str(), &st) != 0) return -1;
      mode = st.st_mode;
      return local_connect(path);
    });
  });
  start("pipe-server", path.c_str());
  connector.join();
  ASSERT_GE(client, 0);
  EXPECT_TRUE(S_ISSOCK(mode));
  EXPECT_EQ(mode & 0777, 0600u);
  EXPECT_LT(local_connect(path), 0) << "no second client";
  exchange(client);
  close(client);
}

TEST_F(BackendTest, PipeServerNeverReplacesAnExistingPath) {
  log_capture_t log;
  test_support::scratch_dir_t dir;
  std::string path = dir.file("taken");
  test_support::write_file(path, "keep me");
  // Binding a local socket to an existing path fails, so the file survives only if the server does
  // not unlink it first.
  start("pipe-server", path.c_str());
  EXPECT_TRUE(log.contains("p[SER  ] >>PANIC<< com1: CreateNamedPipe(" + path + ") failed"));
  EXPECT_EQ(test_support::read_file(path), "keep me");
  EXPECT_EQ(serial->s[0].pipe_handle, -1);
}

TEST_F(BackendTest, PipeClientConnectsOrReportsOnce) {
  log_capture_t log;
  test_support::scratch_dir_t dir;
  std::string path = dir.file("host.sock");
  // Nothing is bound to the path yet, so this first start fails; the second one, below, finds the
  // listener.
  start("pipe", path.c_str());
  EXPECT_TRUE(log.contains("i[SER  ] com1: failed to open pipe " + path));

  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
  listen(listener, 1);
  start("pipe-client", path.c_str());
  int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  exchange(peer);
  close(peer);
  close(listener);
}

// In loopback the bytes from the host are read and thrown away.
TEST_F(BackendTest, LoopbackDiscardsHostBytes) {
  tcp_listener_t host;
  int peer = start_client(host);
  set_line(1, 0x03);
  out(MCR, 0x10);
  ASSERT_EQ(write(peer, "ab", 2), 2);
  // The wait gives the poll time to take "ab" during loopback. Had they stayed in the socket, the
  // last check would receive "abc".
  EXPECT_EQ(guest_receive(300000), "");
  out(MCR, 0x00);
  ASSERT_EQ(write(peer, "c", 1), 1);
  EXPECT_EQ(guest_receive(300000), "c") << "a and b are gone";
  close(peer);
}

// Without a DLAB 1-to-0 change the receive poll never runs, though sending works.
TEST_F(BackendTest, ReceivePollStartsOnlyWhenTheGuestLeavesTheLatch) {
  tcp_listener_t host;
  int peer = start_client(host);
  // This sets 8N1 directly, with DLAB clear before and after, so "z" stays unread in the socket.
  out(LCR, 0x03);
  ASSERT_EQ(write(peer, "z", 1), 1);
  guest_send("ok");
  EXPECT_EQ(read_some(peer, 2), "ok");
  EXPECT_EQ(guest_receive(300000), "");
  // 0x83 sets DLAB (bit 7) and 0x03 clears it again. That starts the poll, and the waiting "z"
  // arrives late but not lost.
  out(LCR, 0x83);
  out(LCR, 0x03);
  EXPECT_EQ(guest_receive(300000), "z");
  close(peer);
}

TEST_F(BackendTest, FileModeWritesEveryByteAtOnce) {
  test_support::scratch_dir_t dir;
  std::string file = dir.file("out.txt");
  // The old text has 12 bytes and the new output 5, so a file opened without truncation would
  // still end in "ontents".
  test_support::write_file(file, "old contents");
  start("file", file.c_str());
  set_line(1, 0x03);
  // The explicit length keeps the bytes after the null. CR LF and 0xff show that nothing is
  // translated or cut to 7 bits.
  guest_send(std::string("A\0\r\n\xff", 5));
  // The port is still open here, so bytes held in a buffer until close would be missing.
  EXPECT_EQ(test_support::read_file(file), std::string("A\0\r\n\xff", 5));
}

TEST_F(BackendTest, ModesWithoutAChannel) {
  log_capture_t log;
  const struct {
    const char *mode, *dev, *message;
  } cases[] = {
      {"file", "", nullptr},
      {"pipe", "", nullptr},
      {"file", "/nonexistent/dir/out", nullptr},
      {"term", "/dev/ttyS0", "p[SER  ] >>PANIC<< serial terminal support not available"},
      {"raw", "/dev/ttyS0", "p[SER  ] >>PANIC<< raw serial support not present"},
  };
  for (const auto &c : cases) {
    log.clear();
    start(c.mode, c.dev);
    // Whatever the reason, an empty name, a path that cannot be opened or a refused mode, the port
    // ends up in null mode.
    EXPECT_EQ(serial->s[0].host_mode, QX_SER_MODE_NULL) << c.mode;
    std::string text = log.text();
    if (c.message) {
      EXPECT_NE(text.find(c.message), std::string::npos) << text;
    } else {
      // A null message means that the port must fall back without any com1 line, at whatever log
      // level.
      EXPECT_EQ(text.find("[SER  ] com1: "), std::string::npos) << "silent: " << text;
    }
  }
}

}  // namespace
}  // namespace serial_test
