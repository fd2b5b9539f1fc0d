// The host back ends of the COM ports: opening them at start-up, sending the transmitted byte,
// fetching at most one received byte per poll without blocking, and closing them.
#include "ports/serial.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/osdep_serial.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "platform/devices.h"

namespace {

// Port indexes start at 0 while the parameter tree counts from 1, so port 0 reads its settings
// from ports.serial.1.
qx_list_c *port_config(u8 port) {
  char path[24];
  snprintf(path, sizeof(path), "ports.serial.%d", port + 1);
  return static_cast<qx_list_c *>(SIM->get_param(path));
}

// The user asked for a peer that is not there: the run goes on, but the terminal says so, since
// the log alone is easily missed.
void tell_user(const char *fmt, ...) QX_PRINTF_ATTR(1, 2);
void tell_user(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::fputs("mirvo: ", stderr);
  std::vfprintf(stderr, fmt, ap);
  std::fputc('\n', stderr);
  va_end(ap);
}

}  // namespace

// Turns the configured mode text into a host_mode and opens the channel behind it. A path that
// returns before setting host_mode leaves the QX_SER_MODE_NULL of the constructor, and
// backend_send and backend_receive then do nothing for that port. init() has to clear mouse_com
// and serial_mouse_type beforehand, because only the mouse branch stores them here.
void qx_serial_c::open_backend(u8 port) {
  qx_com_port_t &p = s[port];
  qx_list_c *config = port_config(port);
  qx_param_enum_c *mode_param = SIM->get_param_enum("mode", config);
  qx_param_string_c *dev_param = SIM->get_param_string("dev", config);
  // A missing parameter counts as mode "null" or as an empty device name, so the comparisons below
  // need no null checks of their own.
  const char *mode = mode_param ? mode_param->get_selected() : "null";
  const char *dev = dev_param ? dev_param->getptr() : "";

  if (strcmp(mode, "null") == 0) return;
  if (strcmp(mode, "file") == 0) {
    if (dev[0] == '\0') return;
    p.output_file = fopen(dev, "wb");
    // The mode changes only once the file is open, which is why backend_send can use output_file
    // without testing it. If fopen fails, the port keeps running and its output is discarded.
    if (p.output_file) p.host_mode = QX_SER_MODE_FILE;
    return;
  }
  if (strcmp(mode, "term") == 0) {
    panic("serial terminal support not available");
    return;
  }
  if (strcmp(mode, "raw") == 0) {
    panic("raw serial support not present");
    return;
  }
  if (strcmp(mode, "mouse") == 0) {
    p.host_mode = QX_SER_MODE_MOUSE;
    // The device has a single mouse, so a later port in this mode takes mouse_com over from an
    // earlier one.
    mouse_com = port;
    qx_param_enum_c *type = SIM->get_param_enum("keyboard_mouse.mouse.type");
    serial_mouse_type = type ? (s32)type->get64() : 0;
    return;
  }
  // The prefix covers both roles; open_socket takes every text other than "socket-server" as a
  // client. The mode is set before the attempt, so after a failure the port is in socket mode with
  // socket_id -1, a state that sending and receiving test for.
  if (strncmp(mode, "socket", 6) == 0) {
    p.host_mode = QX_SER_MODE_SOCKET;
    open_socket(port, mode, dev);
    return;
  }
  if (strncmp(mode, "pipe", 4) == 0) {
    // Without a name there is nothing to open, and the port is left with no back end. An empty
    // socket address ends in a panic instead.
    if (dev[0] == '\0') return;
    p.host_mode = QX_SER_MODE_PIPE;
    open_pipe(port, mode, dev);
    return;
  }
  panic("unknown serial i/o mode '%s'", mode);
}

void qx_serial_c::open_socket(u8 port, const char *mode, const char *dev) {
  qx_com_port_t &p = s[port];
  const bool server = strcmp(mode, "socket-server") == 0;
  // "host:port"; without a host (":port") the loopback address is meant.
  char buf[512];
  snprintf(buf, sizeof(buf), "%s", dev);
  const char *host = "127.0.0.1";
  char *rest = buf;
  if (buf[0] != ':') {
    host = strtok(buf, ":");
    rest = nullptr;
  }
  const char *port_text = host ? strtok(rest, ":") : nullptr;
  const int tcp_port = port_text ? atoi(port_text) : 0;
  // atoi returns 0 for text that does not start with a number, so the lower bound rejects such
  // text along with a literal port 0.
  if (host == nullptr || port_text == nullptr || tcp_port < 1 || tcp_port > 65535) {
    panic("com%d: inet address is wrong (%s)", port + 1, dev);
    return;
  }
  qx_inet_addr_t addr;
  if (!qx_inet_resolve(host, (u16)tcp_port, &addr)) {
    panic("com%d: gethostbyname failed (%s)", port + 1, host);
    return;
  }
  // From here on fd is owned by this function: each way out either closes it or, for a client that
  // connected, hands it to p.socket_id.
  int fd = qx_tcp_socket();
  if (fd < 0) {
    panic("com%d: socket() failed", port + 1);
    return;
  }
  // A server works with two descriptors: fd only listens, and the one that accept returns carries
  // the data and ends up in socket_id.
  if (server) {
    if (!qx_tcp_listen(fd, addr, 5)) {
      qx_stream_close(fd);
      panic("com%d: bind() or listen() failed (host:%s, port:%d)", port + 1, host, tcp_port);
      return;
    }
    if (!qx_inet_is_loopback(addr)) {
      error(
          "com%d: warning: server address %s is not a loopback address, any host that reaches "
          "it can connect",
          port + 1, host);
    }
    info("com%d: waiting for client to connect (host:%s, port:%d)", port + 1, host, tcp_port);
    qx_inet_addr_t peer;
    int client = qx_tcp_accept(fd, &peer);
    // One client only: no second one can ever connect.
    qx_stream_close(fd);
    if (client < 0) {
      panic("com%d: accept() failed (host:%s, port:%d)", port + 1, host, tcp_port);
      return;
    }
    char peer_text[32];
    qx_inet_format(peer, peer_text, sizeof(peer_text));
    info("com%d: client connected from %s", port + 1, peer_text);
    p.socket_id = client;
  } else {
    if (!qx_tcp_connect(fd, addr)) {
      qx_stream_close(fd);
      info("com%d: connect() failed (host:%s, port:%d)", port + 1, host, tcp_port);
      tell_user("com%d: no server at %s:%d (connect() failed): the port runs without a peer",
                port + 1, host, tcp_port);
      return;
    }
    p.socket_id = fd;
  }
  info("com%d - inet %s - socket_id: %d, ip:%s, port:%d", port + 1, server ? "server" : "client",
       p.socket_id, host, tcp_port);
}

// Follows the same contract as open_socket: on success pipe_handle holds the connected stream, on
// failure it keeps the -1 that marks a port without a peer.
void qx_serial_c::open_pipe(u8 port, const char *mode, const char *dev) {
  qx_com_port_t &p = s[port];
  if (strcmp(mode, "pipe-server") == 0) {
    int listen_fd = qx_local_listen(dev);
    if (listen_fd < 0) {
      panic("com%d: CreateNamedPipe(%s) failed", port + 1, dev);
      return;
    }
    info("com%d: waiting for client to connect to %s", port + 1, dev);
    int client = qx_local_accept(listen_fd, dev);
    if (client < 0) {
      panic("com%d: ConnectNamedPipe(%s) failed", port + 1, dev);
      return;
    }
    p.pipe_handle = client;
    return;
  }
  int fd = qx_local_connect(dev);
  if (fd < 0) {
    info("com%d: failed to open pipe %s", port + 1, dev);
    tell_user("com%d: no server at pipe %s (cannot open it): the port runs without a peer",
              port + 1, dev);
    return;
  }
  p.pipe_handle = fd;
}

// Delivers what still waits, reports the loss, and only then closes the channel, since the queue
// can be emptied only while the descriptor is open. Resetting the descriptor to -1 or the file to
// null keeps a second call from using a closed channel.
void qx_serial_c::close_backend(u8 port) {
  qx_com_port_t &p = s[port];
  int *stream = p.host_mode == QX_SER_MODE_SOCKET ? &p.socket_id
                : p.host_mode == QX_SER_MODE_PIPE ? &p.pipe_handle
                                                  : nullptr;
  if (stream != nullptr && *stream >= 0) {
    qx_serial_backlog_c &out = backlog[port];
    // A peer that reads slowly still gets the end of the output; one that does not read at all
    // holds up the end of the run for at most half a second.
    out.finish(*stream, 500);
    // Bytes still queued when the time ran out are lost as well: 10 dropped earlier and 5 still
    // waiting are reported as 15.
    const u64 lost = out.dropped() + out.waiting();
    if (lost != 0)
      info("com%d: %" PRIu64 " bytes of output were dropped: the peer did not read them", port + 1,
           lost);
  }
  switch (p.host_mode) {
    case QX_SER_MODE_SOCKET:
      qx_stream_close(p.socket_id);
      p.socket_id = -1;
      break;
    case QX_SER_MODE_PIPE:
      qx_stream_close(p.pipe_handle);
      p.pipe_handle = -1;
      break;
    case QX_SER_MODE_FILE:
      if (p.output_file) fclose(p.output_file);
      p.output_file = nullptr;
      break;
    default: break;
  }
}

void qx_serial_c::backend_send(u8 port, u8 data) {
  qx_com_port_t &p = s[port];
  switch (p.host_mode) {
    case QX_SER_MODE_FILE:
      fputc(data, p.output_file);
      // Flushing after each byte keeps the file up to date while the machine runs, even if the run
      // ends abruptly.
      fflush(p.output_file);
      break;
    case QX_SER_MODE_MOUSE: ldebug("com%d: write to mouse ignored: 0x%02x", port + 1, data); break;
    case QX_SER_MODE_SOCKET:
      if (p.socket_id < 0) break;
      ldebug("attempting to write win32 : %c", data);
      stream_send(port, p.socket_id, data);
      break;
    case QX_SER_MODE_PIPE:
      if (p.pipe_handle >= 0) stream_send(port, p.pipe_handle, data);
      break;
    default: break;
  }
}

// The queue raises its drop counter before it returns DROPPED, so the counter is exactly 1 at the
// first loss and the message appears once per port. Later losses only add to the total that
// close_backend reports.
void qx_serial_c::stream_send(u8 port, int fd, u8 data) {
  qx_serial_backlog_c &out = backlog[port];
  // A peer that has gone only stops the data, as before; one that does not read is told once.
  if (out.send(fd, data) == qx_serial_backlog_c::DROPPED && out.dropped() == 1)
    error("com%d: the peer does not read: output beyond %u waiting bytes is dropped", port + 1,
          (unsigned)qx_serial_backlog_c::kLimit);
}

bool qx_serial_c::backend_receive(u8 port, u8 *data) {
  qx_com_port_t &p = s[port];
  switch (p.host_mode) {
    case QX_SER_MODE_MOUSE: {
      auto &q = mouse_internal_buffer;
      if (q.num_elements <= 0) return false;
      *data = q.buffer[q.head];
      // The queue is a ring: after the byte at index 47 the head returns to 0.
      q.head = (q.head + 1) % QX_MOUSE_BUFF_SIZE;
      q.num_elements--;
      return true;
    }
    case QX_SER_MODE_SOCKET:
      if (p.socket_id < 0) return false;
      // Waiting output is pushed on before the receive checks, so it keeps moving during polls
      // even while the guest leaves a received byte unread.
      backlog[port].flush(p.socket_id);
      // While the guest has not taken the previous byte, the next one stays in the host's socket
      // instead of overrunning the receiver.
      if (p.line_status.rxdata_ready) return false;
      // The readable test comes first so that the receive call is made only when there is
      // something to fetch.
      if (!qx_stream_readable(p.socket_id) || qx_stream_recv_byte(p.socket_id, data) != 1)
        return false;
      ldebug(" -- COM %d : read byte [%d]", port + 1, *data);
      return true;
    case QX_SER_MODE_PIPE:
      if (p.pipe_handle < 0) return false;
      backlog[port].flush(p.pipe_handle);
      return qx_stream_readable(p.pipe_handle) && qx_stream_recv_byte(p.pipe_handle, data) == 1;
    default: return false;
  }
}
