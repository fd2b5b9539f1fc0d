#include "host/osdep_input.h"

#include <fcntl.h>
#include <linux/joystick.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// One open joystick device with the state its events have built up. The
// driver reports the initial state of every axis and button as synthetic
// events right after the open, so draining the queue gives the position.
struct host_joystick_t {
  int fd = -1;
  bool tried = false;
  qx_joystick_state_t state = {32767, 32767, 0};
};

host_joystick_t joysticks[2];
bool (*joystick_source)(unsigned, qx_joystick_state_t *) = nullptr;

bool drain(host_joystick_t &js) {
  js_event ev;
  for (;;) {
    const ssize_t n = read(js.fd, &ev, sizeof(ev));
    if (n == ssize_t(sizeof(ev))) {
      const u8 type = ev.type & ~JS_EVENT_INIT;
      if (type == JS_EVENT_AXIS) {
        const u32 pos = u32(s32(ev.value) + 32767) * 65535u / 65534u;  // -32767..32767 -> 0..65535
        if (ev.number == 0) js.state.x = pos;
        if (ev.number == 1) js.state.y = pos;
      } else if (type == JS_EVENT_BUTTON && ev.number < 32) {
        if (ev.value) {
          js.state.buttons |= 1u << ev.number;
        } else {
          js.state.buttons &= ~(1u << ev.number);
        }
      }
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    // Unplugged (ENODEV) or a short read: forget the device.
    close(js.fd);
    js.fd = -1;
    return false;
  }
}

}  // namespace

void qx_set_joystick_source(bool (*source)(unsigned, qx_joystick_state_t *)) {
  joystick_source = source;
}

bool qx_joystick_query(unsigned index, qx_joystick_state_t *state) {
  if (joystick_source) return joystick_source(index, state);
  if (index >= sizeof(joysticks) / sizeof(joysticks[0])) return false;
  host_joystick_t &js = joysticks[index];
  if (js.fd < 0) {
    if (js.tried) return false;  // probed once; a joystick plugged in later is not picked up
    js.tried = true;
    char path[32];
    snprintf(path, sizeof(path), "/dev/input/js%u", index);
    js.fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (js.fd < 0) return false;
  }
  if (!drain(js)) return false;
  *state = js.state;
  return true;
}
