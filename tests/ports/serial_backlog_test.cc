// The output queue of a port whose stream peer does not read, against a real local socket pair:
// bytes that wait reach the peer in order once it reads, the queue holds 64 KiB beyond what the
// host takes, further bytes are dropped and counted, and a peer that has gone only stops the data.
#include "ports/serial_backlog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

u8 pattern(size_t i) {
  return (u8)(i * 7 + i / 251);
}

// Reads what the peer has now, without waiting.
std::string drain_peer(int fd) {
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT)) > 0) got.append(buf, (size_t)n);
  return got;
}

TEST(SerialBacklog, WaitingBytesArriveInOrderAndOverflowIsCounted) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  int small = 4096;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  qx_serial_backlog_c out;
  const size_t sent = 400 * 1024;
  size_t dropped = 0;
  for (size_t i = 0; i < sent; i++) {
    if (out.send(pair[0], pattern(i)) == qx_serial_backlog_c::DROPPED) dropped++;
  }
  EXPECT_EQ(out.waiting(), qx_serial_backlog_c::kLimit);
  EXPECT_EQ(out.dropped(), dropped);
  ASSERT_GT(dropped, 0u);
  const size_t kept = sent - dropped;

  // The peer reads at last: everything kept comes, in order, across the queue's wrap.
  std::string got;
  for (int round = 0; round < 1000 && got.size() < kept; round++) {
    got += drain_peer(pair[1]);
    out.flush(pair[0]);
  }
  got += drain_peer(pair[1]);
  ASSERT_EQ(got.size(), kept);
  for (size_t i = 0; i < kept; i++) ASSERT_EQ((u8)got[i], pattern(i)) << i;
  EXPECT_EQ(out.waiting(), 0u);

  // Room again: a byte goes straight out.
  EXPECT_EQ(out.send(pair[0], 0x5a), qx_serial_backlog_c::SENT);
  EXPECT_EQ(drain_peer(pair[1]), "\x5a");

  // At the end of the run a peer that reads late still gets what waits.
  for (size_t i = 0; i < sent; i++) out.send(pair[0], pattern(i));
  const size_t kept_at_end = sent - (out.dropped() - dropped);
  std::string late;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int round = 0; round < 2000 && late.size() < kept_at_end; round++) {
      late += drain_peer(pair[1]);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  out.finish(pair[0], 10000);
  reader.join();
  EXPECT_EQ(out.waiting(), 0u);
  EXPECT_EQ(late.size(), kept_at_end);

  // The peer goes: what waits is dropped, and nothing blocks.
  for (size_t i = 0; i < sent; i++) out.send(pair[0], 1);
  close(pair[1]);
  EXPECT_EQ(out.send(pair[0], 2), qx_serial_backlog_c::PEER_GONE);
  EXPECT_EQ(out.waiting(), 0u);
  close(pair[0]);
}

}  // namespace
