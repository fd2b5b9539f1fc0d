#pragma once
// Host layer of the TCP servers (the RFB display): the stream calls a server needs beyond the
// socket set-up of host/osdep_serial.h. Descriptors are plain ints, -1 for none. The blocking
// calls (accept, receive) of another thread are woken by qx_sock_shutdown, never by closing the
// descriptor under them.

#include <cstddef>

#include "host/osdep_serial.h"
#include "frame/types.h"

// Binds with address reuse; false on failure.
bool qx_tcp_bind(int fd, const qx_inet_addr_t &a);
// Listens on a bound socket; false on failure.
bool qx_tcp_listen_bound(int fd, int backlog);
// The local address a socket is bound to; false on failure.
bool qx_tcp_local_addr(int fd, qx_inet_addr_t *out);
// Turns off the send delay of small segments.
void qx_tcp_nodelay(int fd);
// One send call that never raises SIGPIPE: the bytes written, 0 or -1 on error.
long qx_sock_send(int fd, const void *buf, size_t len);
// One blocking receive: the bytes read, 0 when the peer has closed, -1 on error. With `peek` the
// bytes stay queued.
long qx_sock_recv(int fd, void *buf, size_t len, bool peek);
// Waits at most timeout_ms for fd to become readable (data, the peer's close, a pending
// connection on a listening socket): 1 when it is, 0 when the time ran out, -1 on error.
int qx_sock_wait_readable(int fd, unsigned timeout_ms);
// Ends both directions, which wakes a thread blocked in accept or receive on the socket.
void qx_sock_shutdown(int fd);
