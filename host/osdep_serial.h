#pragma once
// Host layer of the serial ports: TCP sockets for the socket modes and local (Unix-domain) stream
// sockets standing in for the named pipes of the pipe modes. Descriptors are plain ints, -1 for
// none; 0 is a valid descriptor. Only the two server waits block; every data call returns at once.

#include <cstddef>

#include "frame/types.h"

// An IPv4 socket address; both fields in host order.
struct qx_inet_addr_t {
  u32 addr;
  u16 port;
};

// Resolves `host` to its first IPv4 address. False when the name does not resolve.
bool qx_inet_resolve(const char *host, u16 port, qx_inet_addr_t *out);
// True for an address of 127.0.0.0/8.
bool qx_inet_is_loopback(const qx_inet_addr_t &a);
// "a.b.c.d:port" into buf (always terminated).
void qx_inet_format(const qx_inet_addr_t &a, char *buf, size_t len);

// A TCP stream socket, or -1.
int qx_tcp_socket();
// Binds (with address reuse) and listens; false on failure.
bool qx_tcp_listen(int fd, const qx_inet_addr_t &a, int backlog);
// Waits for one client; its descriptor or -1. The peer's address goes to `peer` when not null.
int qx_tcp_accept(int fd, qx_inet_addr_t *peer);
// Connects; false on failure.
bool qx_tcp_connect(int fd, const qx_inet_addr_t &a);

// A pipe server: creates a listening local socket at `path` with mode 0600. It never replaces an
// existing path: -1 when the path exists or the socket cannot be made.
int qx_local_listen(const char *path);
// Waits for the one client of a pipe server, then closes the listening socket and removes the
// path it made, so that no second client can come; the client's descriptor or -1.
int qx_local_accept(int listen_fd, const char *path);
// A pipe client: connects to the local socket at `path`; its descriptor or -1.
int qx_local_connect(const char *path);

// Data calls on a connected stream. qx_stream_send never waits (and never raises SIGPIPE): it
// returns the bytes the host took, 0 when its buffers toward a peer that does not read are
// full, -1 when the connection failed (the peer has gone).
// qx_stream_readable polls with a zero time-out; it is also true when the peer has closed.
// qx_stream_recv_byte returns 1 with a byte, 0 when the peer has closed, -1 on error.
long qx_stream_send(int fd, const u8 *data, size_t len);
// Waits at most timeout_ms until the stream takes more bytes (or has failed); true when it does.
bool qx_stream_wait_writable(int fd, unsigned timeout_ms);
bool qx_stream_readable(int fd);
int qx_stream_recv_byte(int fd, u8 *byte);
void qx_stream_close(int fd);
