// State and services shared by the parts of the RFB back end: the connection and its event
// queue (rfb.cc, rfb_protocol.cc) and the screen buffer with its update region (rfb_draw.cc).
// One back end per process, so the state is module-wide.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "frame/types.h"
#include "ui/rfb.h"

class logfunctions;

#define RFB_MAX_EVENTS 512
#define RFB_STATUSBAR_Y 18
#define RFB_PORT_FIRST 5900
#define RFB_PORT_LAST 5949
#define RFB_ENCODING_DESKTOP_SIZE (-223)

// One queued input event of the client.
struct rfb_event_t {
  u8 key_event;  // 1 key, 0 pointer
  u32 key;       // keysym
  u32 down;      // key pressed
  u32 buttons;   // bit 0 left, bit 1 right, bit 2 middle
  u32 x, y;      // pointer position on the server screen
};

// A client pixel format, as SetPixelFormat carries it.
struct rfb_pixel_format_t {
  u8 bits_per_pixel, depth, big_endian, true_colour;
  u16 red_max, green_max, blue_max;
  u8 red_shift, green_shift, blue_shift;
};

extern const rfb_pixel_format_t BGR233Format;

// What the server thread has read and left for the simulation thread; under bKeyboardInUse.
struct rfb_requests_t {
  rfb_event_t events[RFB_MAX_EVENTS];
  unsigned count = 0;
  unsigned mouse_toggles = 0;   // completed capture-toggle combinations
  bool full_update = false;     // a non-incremental update request arrived
  bool have_encodings = false;  // `encodings` holds a new SetEncodings list
  std::vector<s32> encodings;
  bool have_format = false;  // `format` holds a new SetPixelFormat
  rfb_pixel_format_t format = {};
  bool new_connection = false;    // a client finished its handshake: BGR233, nothing asked yet
  bool update_requested = false;  // the client asked for its first update
};

extern std::mutex bKeyboardInUse;
extern rfb_requests_t rfb_requests;

extern qx_rfb_gui_c *theRfbGui;
extern std::atomic<bool> keep_alive;
extern std::atomic<bool> client_connected;
// Set by the simulation thread when it applies an encoding list with DesktopSize.
extern bool desktop_resizable;
extern u16 rfbPort;

// Connection (rfb_protocol.cc).
bool rfb_start_server(logfunctions *log, u32 bind_addr);
void rfb_stop_server();
// Sends one FramebufferUpdate message whose rectangle header is x, y, w, h, encoding and whose
// pixels (BGR233, w * h bytes; none for a pseudo-encoding) are converted to the client's format.
// Does nothing while no client is connected.
void rfb_send_update(int x, int y, int w, int h, s32 encoding, const u8 *pixels);
// The simulation thread's pixel format for sends; BGR233 until the client asks for another.
void rfb_set_client_format(const rfb_pixel_format_t &format);
// Updates wait until the connection's first update request, so that a client sees none in a
// format it has not chosen yet; each request also lets one region update go.
void rfb_allow_updates(bool allowed);
// A client is connected and may receive updates.
bool rfb_have_client();
// True once for each update request of the client: the region goes out only in answer to one,
// so a client that stops reading stops asking, and is not flooded.
bool rfb_take_update_request();

// Screen (rfb_draw.cc).
void rfb_draw_init(unsigned tile_width, unsigned tile_height, unsigned headerbar_y);
void rfb_draw_exit();
void rfb_send_update_region();
void rfb_region_whole_screen();
unsigned rfb_screen_width();
unsigned rfb_screen_height();
unsigned rfb_headerbar_height();
// The header-bar button under x, or -1; its handler through `handler`.
int rfb_headerbar_hit(unsigned x, void (**handler)());
