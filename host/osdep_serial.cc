#include "host/osdep_serial.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "host/osdep_socket.h"

namespace {

sockaddr_in to_sockaddr(const qx_inet_addr_t &a) {
  sockaddr_in sa;
  memset(&sa, 0, sizeof(sa));
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(a.addr);
  sa.sin_port = htons(a.port);
  return sa;
}

bool to_sockaddr_un(const char *path, sockaddr_un *sa) {
  memset(sa, 0, sizeof(*sa));
  sa->sun_family = AF_UNIX;
  if (strlen(path) >= sizeof(sa->sun_path)) return false;
  strcpy(sa->sun_path, path);
  return true;
}

int stream_socket(int domain) {
  return socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// Retries a call interrupted by a signal.
template <class F>
int retry(F f) {
  int r;
  do {
    r = f();
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

bool qx_inet_resolve(const char *host, u16 port, qx_inet_addr_t *out) {
  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) return false;
  const sockaddr_in *sa = reinterpret_cast<const sockaddr_in *>(res->ai_addr);
  out->addr = ntohl(sa->sin_addr.s_addr);
  out->port = port;
  freeaddrinfo(res);
  return true;
}

bool qx_inet_is_loopback(const qx_inet_addr_t &a) {
  return (a.addr >> 24) == 127;
}

void qx_inet_format(const qx_inet_addr_t &a, char *buf, size_t len) {
  snprintf(buf, len, "%u.%u.%u.%u:%u", a.addr >> 24, (a.addr >> 16) & 0xff, (a.addr >> 8) & 0xff,
           a.addr & 0xff, a.port);
}

int qx_tcp_socket() {
  return stream_socket(AF_INET);
}

bool qx_tcp_listen(int fd, const qx_inet_addr_t &a, int backlog) {
  return qx_tcp_bind(fd, a) && qx_tcp_listen_bound(fd, backlog);
}

int qx_tcp_accept(int fd, qx_inet_addr_t *peer) {
  sockaddr_in sa;
  socklen_t len = sizeof(sa);
  int client =
      retry([&] { return accept4(fd, reinterpret_cast<sockaddr *>(&sa), &len, SOCK_CLOEXEC); });
  if (client >= 0 && peer != nullptr) {
    peer->addr = ntohl(sa.sin_addr.s_addr);
    peer->port = ntohs(sa.sin_port);
  }
  return client;
}

bool qx_tcp_connect(int fd, const qx_inet_addr_t &a) {
  sockaddr_in sa = to_sockaddr(a);
  return retry([&] { return connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)); }) == 0;
}

int qx_local_listen(const char *path) {
  sockaddr_un sa;
  if (!to_sockaddr_un(path, &sa)) return -1;
  int fd = stream_socket(AF_UNIX);
  if (fd < 0) return -1;
  // bind creates the socket file and fails when the path exists, so nothing is ever replaced.
  // The file takes the socket's own mode (less the umask), so it is private from the moment it
  // appears.
  if (fchmod(fd, 0600) != 0) {
    close(fd);
    return -1;
  }
  int bound = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
  if (bound != 0 || listen(fd, 1) != 0) {
    if (bound == 0) unlink(path);
    close(fd);
    return -1;
  }
  return fd;
}

int qx_local_accept(int listen_fd, const char *path) {
  struct stat before;
  bool have_before = lstat(path, &before) == 0 && S_ISSOCK(before.st_mode);
  int client = retry([&] { return accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC); });
  // Remove the path only while it is still the socket this server made.
  struct stat now;
  if (have_before && lstat(path, &now) == 0 && now.st_ino == before.st_ino &&
      now.st_dev == before.st_dev)
    unlink(path);
  close(listen_fd);
  return client;
}

int qx_local_connect(const char *path) {
  sockaddr_un sa;
  if (!to_sockaddr_un(path, &sa)) return -1;
  int fd = stream_socket(AF_UNIX);
  if (fd < 0) return -1;
  if (retry([&] { return connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)); }) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

long qx_stream_send(int fd, const u8 *data, size_t len) {
  long r;
  do {
    r = (long)send(fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (r < 0 && errno == EINTR);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return r;
}

bool qx_stream_wait_writable(int fd, unsigned timeout_ms) {
  pollfd p = {fd, POLLOUT, 0};
  return retry([&] { return poll(&p, 1, (int)timeout_ms); }) > 0;
}

bool qx_stream_readable(int fd) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

int qx_stream_recv_byte(int fd, u8 *byte) {
  int r = retry([&] { return (int)recv(fd, byte, 1, MSG_DONTWAIT); });
  return r > 0 ? 1 : r;
}

void qx_stream_close(int fd) {
  if (fd >= 0) close(fd);
}
