#pragma once
// The client side of the RFB wire for the display tests: a TCP connection with bounded waits,
// exact sends and receives, big-endian fields and the version 3.3 handshake.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace rfb_wire {

// A connection to addr:port whose receives and sends wait at most 5 seconds; -1 on failure.
inline int connect_to(const char *addr, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval tv = {5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons((uint16_t)port);
  inet_pton(AF_INET, addr, &sa.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool send_all(int fd, const std::vector<uint8_t> &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += (size_t)n;
  }
  return true;
}

// Exactly n bytes; empty when the connection ended or the wait ran out first.
inline std::vector<uint8_t> recv_n(int fd, size_t n) {
  std::vector<uint8_t> buf(n);
  size_t done = 0;
  while (done < n) {
    ssize_t r = recv(fd, buf.data() + done, n - done, 0);
    if (r <= 0) return {};
    done += (size_t)r;
  }
  return buf;
}

inline unsigned get16(const std::vector<uint8_t> &b, size_t at) {
  return (b[at] << 8) | b[at + 1];
}

inline std::vector<uint8_t> be16(unsigned v) {
  return {(uint8_t)(v >> 8), (uint8_t)v};
}

inline std::vector<uint8_t> be32(uint32_t v) {
  return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
}

// The handshake up to and including the server name; the ServerInit bytes, empty on failure.
inline std::vector<uint8_t> handshake(int fd) {
  std::vector<uint8_t> version = recv_n(fd, 12);
  if (version.empty()) return {};
  const char *v = "RFB 003.003\n";
  send_all(fd, std::vector<uint8_t>(v, v + 12));
  if (recv_n(fd, 4).empty()) return {};
  send_all(fd, {1});
  std::vector<uint8_t> init = recv_n(fd, 24);
  if (init.empty() || recv_n(fd, 9).empty()) return {};
  return init;
}

}  // namespace rfb_wire
