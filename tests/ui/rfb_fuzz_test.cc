// Hostile RFB clients: a client on loopback sends seeded variants of one valid session (the
// handshake and every client message type) and closes its side. The server must read the stream
// to its end and close the connection in bounded time, while the test thread, as the
// simulation, applies what was queued, changes the guest mode and sends updates in whatever
// pixel format the stream asked for. Sanitizer reports, hangs and crashes are the failures.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "frame/logio.h"
#include "platform/plugin.h"
#include "platform/devices.h"
#include "tests/support/fuzz.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/rfb_wire.h"
#include "ui/rfb.h"
#include "ui/rfb_internal.h"

namespace {

using namespace std::chrono_literals;
using rfb_wire::be16;
using rfb_wire::be32;

struct quiet_keyboard_t : public qx_keyb_stub_c {
  void gen_scancode(u32) override {}
};
quiet_keyboard_t keyboard;
void ignore_motion(void *, int, int, int, unsigned) {}

void append(std::vector<uint8_t> &to, const std::vector<uint8_t> &bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

// A well-formed session: version, ClientInit and one of each client message.
std::vector<uint8_t> valid_session() {
  std::vector<uint8_t> s;
  const char *version = "RFB 003.003\n";
  s.insert(s.end(), version, version + 12);
  s.push_back(1);
  // SetPixelFormat: 32 bits, depth 24, little-endian true colour, 8 bits a channel.
  append(s, {0, 0, 0, 0, 32, 24, 0, 1});
  append(s, be16(255));
  append(s, be16(255));
  append(s, be16(255));
  append(s, {16, 8, 0, 0, 0, 0});
  append(s, {2, 0});
  append(s, be16(3));
  append(s, be32(0));
  append(s, be32((uint32_t)RFB_ENCODING_DESKTOP_SIZE));
  append(s, be32((uint32_t)-239));
  append(s, {3, 0, 0, 0, 0, 0, 0x02, 0xd0, 0x02, 0x12});  // full update request
  append(s, {1, 0, 0, 0, 0, 1, 0xff, 0xff, 0, 0, 0x80, 0x80});
  append(s, {4, 1, 0, 0, 0, 0, 0, 0x61});
  append(s, {4, 0, 0, 0, 0, 0, 0, 0x61});
  append(s, {5, 0, 0x01, 0x00, 0x01, 0x00});
  append(s, {5, 1, 0x01, 0x10, 0x00, 0xf0});
  append(s, {6, 0, 0, 0, 0, 0, 0, 2, 'h', 'i'});
  append(s, {3, 1, 0, 10, 0, 40, 0, 100, 0, 50});  // incremental request
  return s;
}

// The guest modes the simulation side switches between: sizes below, at and beyond what a
// client without resizing shows, at every depth.
const struct {
  unsigned x, y, bpp;
} kModes[] = {{640, 480, 8}, {800, 600, 16}, {720, 480, 32}, {1024, 768, 15}, {320, 200, 24}};

// The sessions cost about the same host time in either build (they wait on sockets more than
// they compute), so the sanitizer build, which CI runs for the campaign, tries more of them.
#ifdef __SANITIZE_ADDRESS__
constexpr uint64_t kIterations = 5000;
#else
constexpr uint64_t kIterations = 800;
#endif

class RfbFuzz : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_support::ensure_root();
    test_support::report_panics();
    qx_devices.keyb_dev = &keyboard;
    qx_devices.register_default_mouse(nullptr, ignore_motion, nullptr);
    ASSERT_EQ(librfb_LTX_plugin_init(nullptr, PLUGTYPE_OPTIONAL, 0, nullptr), 0);
    gui = static_cast<qx_rfb_gui_c *>(qx_gui);
    gui->put("RFB");
    // The campaign's thousands of connections would fill the log.
    for (int level = LOGLEV_DEBUG; level <= LOGLEV_ERROR; level++) {
      io->set_log_action(level, ACT_IGNORE);
    }
    rfb_draw_init(16, 24, 32);
    keep_alive = true;
    ASSERT_TRUE(rfb_start_server(gui, 0x7f000001));
  }
  static void TearDownTestSuite() { gui->exit(); }

  static qx_rfb_gui_c *gui;
};

qx_rfb_gui_c *RfbFuzz::gui = nullptr;

// Draws a tile of changing colours in the current mode, as the adapter would.
void draw_something(qx_rfb_gui_c *gui, unsigned step) {
  unsigned w = 0, h = 0;
  u8 *p = gui->graphics_tile_get((step * 16) % 720, (step * 24) % 480, &w, &h);
  if (p == nullptr) return;
  qx_svga_tileinfo_t info = {};
  gui->graphics_tile_info(&info);
  for (unsigned r = 0; r < h; r++) memset(p + r * info.line_bytes, (int)(step * 37), w);
  gui->graphics_tile_update_in_place((step * 16) % 720, (step * 24) % 480, w, h);
}

// One client session: the bytes sent, the write side closed, everything the server sends read
// until it closes the connection. False when the server did not close within `limit`.
bool run_session(qx_rfb_gui_c *gui, const std::vector<uint8_t> &bytes, unsigned step,
                 std::chrono::milliseconds limit) {
  int fd = rfb_wire::connect_to("127.0.0.1", rfbPort);
  if (fd < 0) return false;
  std::atomic<bool> closed{false};
  std::thread reader([&] {
    // Draining keeps the server's sends from filling the socket and stalling the simulation.
    std::vector<uint8_t> buf(1 << 16);
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) {
        closed = true;
        return;
      }
    }
  });
  rfb_wire::send_all(fd, bytes);
  shutdown(fd, SHUT_WR);
  const auto &mode = kModes[step % (sizeof(kModes) / sizeof(kModes[0]))];
  bool mode_changed = false;
  auto end = std::chrono::steady_clock::now() + limit;
  while (!closed && std::chrono::steady_clock::now() < end) {
    gui->handle_events();
    if (!mode_changed) {
      gui->dimension_update(mode.x, mode.y, 0, 0, mode.bpp);
      mode_changed = true;
    }
    draw_something(gui, step);
    std::this_thread::sleep_for(100us);
  }
  reader.join();
  gui->handle_events();
  close(fd);
  return closed;
}

TEST_F(RfbFuzz, MutatedClientStreamsAreReadToTheirEnd) {
  const uint64_t seed = mirvo_fuzz::seed();
  const uint64_t count = mirvo_fuzz::iterations(kIterations);
  mirvo_fuzz::rng rng(seed);
  const std::vector<uint8_t> sample = valid_session();
  // The sample itself first: a well-behaved client is served and let go.
  ASSERT_TRUE(run_session(gui, sample, 0, 5s));
  for (uint64_t i = 0; i < count; i++) {
    std::vector<uint8_t> bytes = sample;
    mirvo_fuzz::mutate(bytes, rng);
    ASSERT_TRUE(run_session(gui, bytes, (unsigned)i + 1, 5s))
        << "seed " << seed << " iteration " << i << ": the server did not close the connection";
  }
  // The server still serves a good client afterwards.
  int fd = rfb_wire::connect_to("127.0.0.1", rfbPort);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(rfb_wire::handshake(fd).empty());
  close(fd);
}

}  // namespace
