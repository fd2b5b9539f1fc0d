#include "host/osdep_socket.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

bool qx_tcp_bind(int fd, const qx_inet_addr_t &a) {
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in sa;
  memset(&sa, 0, sizeof(sa));
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(a.addr);
  sa.sin_port = htons(a.port);
  return bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0;
}

bool qx_tcp_listen_bound(int fd, int backlog) {
  return listen(fd, backlog) == 0;
}

bool qx_tcp_local_addr(int fd, qx_inet_addr_t *out) {
  sockaddr_in sa;
  socklen_t len = sizeof(sa);
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) return false;
  out->addr = ntohl(sa.sin_addr.s_addr);
  out->port = ntohs(sa.sin_port);
  return true;
}

void qx_tcp_nodelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

long qx_sock_send(int fd, const void *buf, size_t len) {
  long r;
  do {
    r = (long)send(fd, buf, len, MSG_NOSIGNAL);
  } while (r < 0 && errno == EINTR);
  return r;
}

long qx_sock_recv(int fd, void *buf, size_t len, bool peek) {
  long r;
  do {
    r = (long)recv(fd, buf, len, peek ? MSG_PEEK : 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

int qx_sock_wait_readable(int fd, unsigned timeout_ms) {
  pollfd p = {fd, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, (int)timeout_ms);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  return r > 0 ? 1 : 0;
}

void qx_sock_shutdown(int fd) {
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}
