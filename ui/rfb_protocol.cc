// The RFB server thread and the wire: listening, the version 3.3 handshake, the client messages
// (queued for the simulation thread, never applied here) and the one server message,
// FramebufferUpdate, sent by the simulation thread.
//
// The client socket is used by both threads: the server thread receives, the simulation thread
// sends. `sock_mutex` is held across each whole send and across the end of a connection, so a
// descriptor is shut down before it is closed and never used after.
//
// One client is served at a time; later ones wait in the listen backlog. No read waits longer
// than RFB_CLIENT_TIMEOUT_MS for its bytes, and a client that has sent nothing for that long
// gives way to a waiting one, so a silent client holds the server only while nobody else asks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "frame/logio.h"
#include "host/osdep.h"
#include "host/osdep_serial.h"
#include "host/osdep_socket.h"
#include "ui/gui.h"
#include "ui/rfb_internal.h"

u16 rfbPort = 0;

const rfb_pixel_format_t BGR233Format = {8, 8, 1, 1, 7, 7, 3, 0, 3, 6};

namespace {

#define RFB_CUT_TEXT_CHUNK 4096
#define RFB_CLIENT_TIMEOUT_MS 10000
// How often a silent connection looks for a waiting one.
#define RFB_IDLE_POLL_MS 250
#define RFB_READ_TIMED_OUT (-2)

logfunctions *rfb_log = nullptr;
std::thread server_thread;
std::mutex sock_mutex;
int listen_fd = -1;
int client_fd = -1;  // the connection being served (handshake included)
int sGlobal = -1;    // the connection once its handshake is done; updates go here

// The client's pixel format and the BGR233-to-client table (simulation thread).
rfb_pixel_format_t client_format = BGR233Format;
bool client_format_is_native = true;
u32 client_pixel[256];
bool updates_allowed = false;     // the connection has asked for its first update
bool update_outstanding = false;  // a request waits for the next region

bool same_as_bgr233(const rfb_pixel_format_t &f) {
  return f.bits_per_pixel == 8 && f.depth == 8 && f.true_colour && f.red_max == 7 &&
         f.green_max == 7 && f.blue_max == 3 && f.red_shift == 0 && f.green_shift == 3 &&
         f.blue_shift == 6;
}

// A channel as the protocol allows it: its shift inside the pixel, its maximum within the bits
// above the shift, so that no colour value is shifted past the pixel's width.
void clamp_channel(unsigned bits_per_pixel, u8 &shift, u16 &max) {
  if (shift >= bits_per_pixel) shift = (u8)(bits_per_pixel - 1);
  u64 room = (1ull << (bits_per_pixel - shift)) - 1;
  if (max > room) max = (u16)room;
}

void put16(u8 *p, unsigned v) {
  p[0] = (u8)(v >> 8);
  p[1] = (u8)v;
}

void put32(u8 *p, u32 v) {
  p[0] = (u8)(v >> 24);
  p[1] = (u8)(v >> 16);
  p[2] = (u8)(v >> 8);
  p[3] = (u8)v;
}

unsigned get16(const u8 *p) {
  return ((unsigned)p[0] << 8) | p[1];
}

u32 get32(const u8 *p) {
  return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | p[3];
}

// Sends all of buf; false when the connection failed. A send that writes nothing is logged and
// the item given up, as a stalled peer must not hang the sender.
bool WriteExact(int fd, const u8 *buf, size_t len) {
  while (len > 0) {
    long n = qx_sock_send(fd, buf, len);
    if (n < 0) return false;
    if (n == 0) {
      rfb_log->error("WriteExact: write returned 0?");
      return false;
    }
    buf += n;
    len -= (size_t)n;
  }
  return true;
}

// Receives exactly len bytes: 1 when done, 0 when the peer closed, -1 on error,
// RFB_READ_TIMED_OUT when they did not all arrive within RFB_CLIENT_TIMEOUT_MS.
int ReadExact(int fd, u8 *buf, size_t len) {
  u32 start = qx_host_msec_ticks();
  while (len > 0) {
    u32 waited = qx_host_msec_ticks() - start;
    if (waited >= RFB_CLIENT_TIMEOUT_MS) return RFB_READ_TIMED_OUT;
    int ready = qx_sock_wait_readable(fd, RFB_CLIENT_TIMEOUT_MS - waited);
    if (ready < 0) return -1;
    if (ready == 0) return RFB_READ_TIMED_OUT;
    long n = qx_sock_recv(fd, buf, len, false);
    if (n <= 0) return (int)n;
    buf += n;
    len -= (size_t)n;
  }
  return 1;
}

// Reads and drops len bytes in bounded chunks; the length comes from the client, so nothing is
// allocated from it.
int DiscardExact(int fd, u32 len) {
  u8 chunk[RFB_CUT_TEXT_CHUNK];
  while (len > 0) {
    u32 n = len < sizeof(chunk) ? len : (u32)sizeof(chunk);
    int r = ReadExact(fd, chunk, n);
    if (r <= 0) return r;
    len -= n;
  }
  return 1;
}

// Appends one input event, dropped when the array is full.
void queue_event(const rfb_event_t &e) {
  std::lock_guard<std::mutex> lock(bKeyboardInUse);
  if (rfb_requests.count >= RFB_MAX_EVENTS) return;
  rfb_requests.events[rfb_requests.count] = e;
  rfb_requests.count++;
}

void queue_mouse_toggle() {
  std::lock_guard<std::mutex> lock(bKeyboardInUse);
  rfb_requests.mouse_toggles++;
}

void log_timeout() {
  rfb_log->error("client timed out: nothing received for %u seconds.",
                 RFB_CLIENT_TIMEOUT_MS / 1000);
}

// One read of the handshake; a failure is logged as `failure`.
bool handshake_read(int fd, u8 *buf, size_t len, const char *failure) {
  int r = ReadExact(fd, buf, len);
  if (r > 0) return true;
  if (r == RFB_READ_TIMED_OUT) log_timeout();
  rfb_log->error("%s", failure);
  return false;
}

bool handshake(int fd) {
  char version[13];
  snprintf(version, sizeof(version), "RFB %03d.%03d\n", 3, 3);
  if (!WriteExact(fd, (const u8 *)version, 12)) {
    rfb_log->error("could not send protocol version.");
    return false;
  }
  u8 client_version[13];
  if (!handshake_read(fd, client_version, 12, "could not receive client protocol version.")) {
    return false;
  }
  client_version[11] = 0;
  rfb_log->info("Client protocol version is '%s'", (const char *)client_version);
  u8 security[4];
  put32(security, 1);
  if (!WriteExact(fd, security, 4)) {
    rfb_log->error("could not send authorization method.");
    return false;
  }
  u8 shared;
  if (!handshake_read(fd, &shared, 1, "could not receive client initialization message.")) {
    return false;
  }
  u8 init[24] = {};
  put16(init, rfb_screen_width());
  put16(init + 2, rfb_screen_height());
  init[4] = BGR233Format.bits_per_pixel;
  init[5] = BGR233Format.depth;
  init[6] = BGR233Format.big_endian;
  init[7] = BGR233Format.true_colour;
  put16(init + 8, BGR233Format.red_max);
  put16(init + 10, BGR233Format.green_max);
  put16(init + 12, BGR233Format.blue_max);
  init[14] = BGR233Format.red_shift;
  init[15] = BGR233Format.green_shift;
  init[16] = BGR233Format.blue_shift;
  static const char name[] = "Mirvo-RFB";
  put32(init + 20, sizeof(name) - 1);
  if (!WriteExact(fd, init, sizeof(init))) {
    rfb_log->error("could send server initialization message.");
    return false;
  }
  if (!WriteExact(fd, (const u8 *)name, sizeof(name) - 1)) {
    rfb_log->error("could not send server name.");
    return false;
  }
  return true;
}

rfb_pixel_format_t parse_format(const u8 *p) {
  rfb_pixel_format_t f;
  f.bits_per_pixel = p[0];
  f.depth = p[1];
  f.big_endian = p[2];
  f.true_colour = p[3];
  f.red_max = (u16)get16(p + 4);
  f.green_max = (u16)get16(p + 6);
  f.blue_max = (u16)get16(p + 8);
  f.red_shift = p[10];
  f.green_shift = p[11];
  f.blue_shift = p[12];
  return f;
}

void set_pixel_format(const u8 *msg) {
  rfb_pixel_format_t f = parse_format(msg + 4);
  bool matches = f.bits_per_pixel == 8 && f.depth == 8 && f.true_colour &&
                 (f.big_endian || f.bits_per_pixel == 8) && f.red_max == 7 && f.green_max == 7 &&
                 f.blue_max == 3 && f.red_shift == 0 && f.green_shift == 3 && f.blue_shift == 6;
  if (!matches) {
    rfb_log->error("client has wrong pixel format (%d %d %d %d %d %d %d %d %d)", f.bits_per_pixel,
                   f.depth, f.true_colour, f.big_endian, f.red_max, f.green_max, f.blue_max,
                   f.red_shift, f.blue_shift);
  }
  std::lock_guard<std::mutex> lock(bKeyboardInUse);
  rfb_requests.format = f;
  rfb_requests.have_format = true;
}

// Reports a closed or failed receive; false ends the connection.
bool receive_ok(int r) {
  if (r > 0) return true;
  if (r == 0) {
    rfb_log->error("client closed connection.");
  } else if (r == RFB_READ_TIMED_OUT) {
    log_timeout();
  } else {
    rfb_log->error("error receiving data.");
  }
  return false;
}

// One client message; false ends the connection.
bool handle_message(int fd, u8 type) {
  u8 msg[20];
  switch (type) {
    case 0:  // SetPixelFormat
      if (!receive_ok(ReadExact(fd, msg, 20))) return false;
      set_pixel_format(msg);
      return true;
    case 1:  // FixColourMapEntries
      if (!receive_ok(ReadExact(fd, msg, 6))) return false;
      return receive_ok(DiscardExact(fd, (u32)get16(msg + 4) * 6));
    case 2: {  // SetEncodings
      if (!receive_ok(ReadExact(fd, msg, 4))) return false;
      unsigned count = get16(msg + 2);
      std::vector<s32> list;
      list.reserve(count);  // at most 65535 numbers: bounded by the 16-bit count
      for (unsigned i = 0; i < count; i++) {
        if (!receive_ok(ReadExact(fd, msg, 4))) return false;
        list.push_back((s32)get32(msg));
      }
      std::lock_guard<std::mutex> lock(bKeyboardInUse);
      rfb_requests.encodings.swap(list);
      rfb_requests.have_encodings = true;
      return true;
    }
    case 3: {  // FramebufferUpdateRequest
      if (!receive_ok(ReadExact(fd, msg, 10))) return false;
      std::lock_guard<std::mutex> lock(bKeyboardInUse);
      rfb_requests.update_requested = true;
      if (msg[1] == 0) rfb_requests.full_update = true;
      return true;
    }
    case 4: {  // KeyEvent
      if (!receive_ok(ReadExact(fd, msg, 8))) return false;
      u32 keysym = get32(msg + 4);
      bool down = msg[1] != 0;
      u32 toggle_key = 0;
      switch (keysym) {
        case 0xffe3:
        case 0xffe4: toggle_key = MOUSE_TOGGLE_CTRL; break;
        case 0xffe9: toggle_key = MOUSE_TOGGLE_ALT; break;
        case 0xffc7: toggle_key = MOUSE_TOGGLE_F10; break;
        case 0xffc9: toggle_key = MOUSE_TOGGLE_F12; break;
      }
      if (toggle_key && qx_gui->mouse_toggle_check(toggle_key, down)) {
        queue_mouse_toggle();
        return true;
      }
      rfb_event_t e = {};
      e.key_event = 1;
      e.key = keysym;
      e.down = down;
      queue_event(e);
      return true;
    }
    case 5: {  // PointerEvent
      if (!receive_ok(ReadExact(fd, msg, 6))) return false;
      u8 mask = msg[1];
      if (qx_gui->mouse_toggle_check(MOUSE_TOGGLE_MIDDLE, (mask & 2) != 0)) {
        queue_mouse_toggle();
        return true;
      }
      rfb_event_t e = {};
      e.buttons = (mask & 1) | ((mask & 4) ? 2 : 0) | ((mask & 2) ? 4 : 0);
      e.x = get16(msg + 2);
      e.y = get16(msg + 4);
      queue_event(e);
      return true;
    }
    case 6:  // ClientCutText
      if (!receive_ok(ReadExact(fd, msg, 8))) return false;
      return receive_ok(DiscardExact(fd, get32(msg + 4)));
    default:
      // The length of an unknown message is unknown too: the stream cannot be followed.
      rfb_log->error("unknown client message type %u, closing the connection.", type);
      return false;
  }
}

// Waits for the client's next message: true when something arrived (or the connection ended,
// which the next receive reports). A client may stay silent as long as nobody else waits; once
// it has been silent for RFB_CLIENT_TIMEOUT_MS, a waiting connection takes its place.
bool next_message_waits(int fd) {
  u32 silent_since = qx_host_msec_ticks();
  while (keep_alive) {
    if (qx_sock_wait_readable(fd, RFB_IDLE_POLL_MS) != 0) return true;
    if (qx_host_msec_ticks() - silent_since >= RFB_CLIENT_TIMEOUT_MS &&
        qx_sock_wait_readable(listen_fd, 0) > 0) {
      rfb_log->info("client idle for %u seconds while another one waits: closing its connection.",
                    RFB_CLIENT_TIMEOUT_MS / 1000);
      return false;
    }
  }
  return false;
}

void HandleRfbClient(int fd) {
  client_connected = true;
  qx_tcp_nodelay(fd);
  rfb_log->info("accepted client connection.");
  if (!handshake(fd)) return;
  {
    // What an earlier client asked for no longer counts.
    std::lock_guard<std::mutex> lock(bKeyboardInUse);
    rfb_requests.have_format = false;
    rfb_requests.full_update = false;
    rfb_requests.update_requested = false;
    rfb_requests.new_connection = true;
  }
  {
    std::lock_guard<std::mutex> lock(sock_mutex);
    sGlobal = fd;
  }
  while (keep_alive) {
    if (!next_message_waits(fd)) return;
    u8 type;
    if (!receive_ok((int)qx_sock_recv(fd, &type, 1, true))) return;
    if (!handle_message(fd, type)) return;
  }
}

void ServerThreadInit() {
  while (keep_alive) {
    qx_inet_addr_t peer = {0, 0};
    int fd = qx_tcp_accept(listen_fd, &peer);
    if (fd < 0) {
      if (!keep_alive) break;
      qx_msleep(10);  // a failed accept is retried, but not in a tight loop
      continue;
    }
    char text[32];
    qx_inet_format(peer, text, sizeof(text));
    rfb_log->info("connection from %s", text);
    {
      std::lock_guard<std::mutex> lock(sock_mutex);
      client_fd = fd;
    }
    if (keep_alive) HandleRfbClient(fd);
    std::lock_guard<std::mutex> lock(sock_mutex);
    sGlobal = -1;
    client_fd = -1;
    qx_sock_shutdown(fd);
    qx_stream_close(fd);
  }
}

}  // namespace

bool rfb_start_server(logfunctions *log, u32 bind_addr) {
  rfb_log = log;
  for (rfbPort = RFB_PORT_FIRST; rfbPort <= RFB_PORT_LAST; rfbPort++) {
    log->info("Trying port %d", rfbPort);
    int fd = qx_tcp_socket();
    if (fd < 0) {
      log->panic("could not create socket.");
      return false;
    }
    qx_inet_addr_t a = {bind_addr, rfbPort};
    if (!qx_tcp_bind(fd, a)) {
      log->info("Could not bind socket.");
      qx_stream_close(fd);
      continue;
    }
    if (!qx_tcp_listen_bound(fd, 5)) {
      log->info("Could not listen on socket.");
      qx_stream_close(fd);
      continue;
    }
    listen_fd = fd;
    char text[32];
    qx_inet_format(a, text, sizeof(text));
    log->info("listening for connections on port %i", rfbPort);
    log->info("listening on %s", text);
    // The port is the first free one, so the viewer's user learns it here, not only in the log.
    std::string host(text, std::strcspn(text, ":"));
    std::fprintf(stderr,
                 "RFB display listening on %s: connect a viewer to it (for example vncviewer "
                 "%s::%d)\n",
                 text, host.c_str(), rfbPort);
    std::fflush(stderr);
    // Every way out of the program (a fatal panic calls exit) stops the thread first: a running
    // std::thread torn down by the static destructors would abort the program.
    static bool stop_at_exit = false;
    if (!stop_at_exit) stop_at_exit = std::atexit(rfb_stop_server) == 0;
    server_thread = std::thread(ServerThreadInit);
    return true;
  }
  log->panic("RFB could not bind any port between %d and %d", RFB_PORT_FIRST, RFB_PORT_LAST);
  return false;
}

void rfb_stop_server() {
  keep_alive = false;
  {
    std::lock_guard<std::mutex> lock(sock_mutex);
    qx_sock_shutdown(listen_fd);
    qx_sock_shutdown(client_fd);
  }
  if (server_thread.joinable()) server_thread.join();
  qx_stream_close(listen_fd);
  listen_fd = -1;
}

void rfb_allow_updates(bool allowed) {
  updates_allowed = allowed;
  update_outstanding = allowed;
}

bool rfb_take_update_request() {
  std::lock_guard<std::mutex> lock(sock_mutex);
  if (sGlobal < 0 || !update_outstanding) return false;
  update_outstanding = false;
  return true;
}

bool rfb_have_client() {
  std::lock_guard<std::mutex> lock(sock_mutex);
  return sGlobal >= 0 && updates_allowed;
}

void rfb_set_client_format(const rfb_pixel_format_t &requested) {
  rfb_pixel_format_t f = requested;
  bool usable =
      f.true_colour && (f.bits_per_pixel == 8 || f.bits_per_pixel == 16 || f.bits_per_pixel == 32);
  // A colour-map client or an odd pixel size gets BGR233, as the server offered.
  client_format_is_native = same_as_bgr233(f) || !usable;
  if (client_format_is_native) {
    client_format = BGR233Format;
    return;
  }
  clamp_channel(f.bits_per_pixel, f.red_shift, f.red_max);
  clamp_channel(f.bits_per_pixel, f.green_shift, f.green_max);
  clamp_channel(f.bits_per_pixel, f.blue_shift, f.blue_max);
  client_format = f;
  for (unsigned p = 0; p < 256; p++) {
    u32 r = p & 7, g = (p >> 3) & 7, b = (p >> 6) & 3;
    u32 v = ((r * f.red_max + 3) / 7) << f.red_shift |
            ((g * f.green_max + 3) / 7) << f.green_shift |
            ((b * f.blue_max + 1) / 3) << f.blue_shift;
    client_pixel[p] = v;
  }
}

void rfb_send_update(int x, int y, int w, int h, s32 encoding, const u8 *pixels) {
  unsigned bytes = client_format_is_native ? 1 : client_format.bits_per_pixel / 8;
  size_t count = pixels ? (size_t)w * (size_t)h : 0;
  std::vector<u8> msg(16 + count * bytes);
  msg[0] = 0;
  msg[1] = 0;
  put16(&msg[2], 1);
  put16(&msg[4], (unsigned)x);
  put16(&msg[6], (unsigned)y);
  put16(&msg[8], (unsigned)w);
  put16(&msg[10], (unsigned)h);
  put32(&msg[12], (u32)encoding);
  u8 *out = &msg[16];
  for (size_t i = 0; i < count; i++) {
    if (bytes == 1 && client_format_is_native) {
      *out++ = pixels[i];
      continue;
    }
    u32 v = client_pixel[pixels[i]];
    for (unsigned b = 0; b < bytes; b++) {
      unsigned shift = client_format.big_endian ? 8 * (bytes - 1 - b) : 8 * b;
      *out++ = (u8)(v >> shift);
    }
  }
  std::lock_guard<std::mutex> lock(sock_mutex);
  if (sGlobal < 0 || !updates_allowed) return;
  // A failed send gives up this message; the server thread ends the connection on its next read.
  if (!WriteExact(sGlobal, &msg[0], 4)) return;
  if (!WriteExact(sGlobal, &msg[4], 12)) return;
  if (count) WriteExact(sGlobal, &msg[16], count * bytes);
}
