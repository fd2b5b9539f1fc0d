/*
 * Keeps the timer chip in step with virtual time and connects it to the guest's ports, IRQ 0 and
 * the speaker. Port reads and timer expiries take one path: catch_up() turns the microseconds
 * since s.last_usec into input clocks through periodic(), then rearm() points the virtual timer at
 * the next change. A port write does its register access between those two halves. init() must
 * come before port accesses, as it obtains the timer handle that arming needs.
 */
#include "platform/timers/pit.h"

#include "frame/paramtree.h"
#include "platform/plugin.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/timers/virt_timer.h"

qx_pit_c *thePit = nullptr;

namespace {

const u64 TICKS_PER_SECOND = 1193181;
const u64 USEC_PER_SECOND = 1000000;
const double SPEAKER_DIVISOR = 1193180.0;
const u64 REFRESH_TOGGLE_USEC = 15;

u64 ticks_to_usec(u64 ticks) {
  return ticks * USEC_PER_SECOND / TICKS_PER_SECOND;
}

}  // namespace

int libpit_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)argc;
  (void)argv;
  thePit = new qx_pit_c();
  qx_devices.pit_dev = thePit;
  pluginRegisterDeviceDevmodel(plugin, type, thePit, "pit");
  return 0;
}

void libpit_LTX_plugin_fini(void) {
  delete thePit;
  thePit = nullptr;
}

qx_pit_c::qx_pit_c() {
  put("PIT");
  s.speaker_data_on = 0;
  s.refresh_clock_div2 = 0;
  s.last_usec = 0;
  s.last_next_event_time = 0;
  s.total_ticks = 0;
  s.total_usec = 0;
  s.timer_id = TIMER_HANDLE_NONE;
}

qx_pit_c::~qx_pit_c() {}

void qx_pit_c::init() {
  DEV_register_irq(0, "8254 PIT");
  for (u32 port : {0x40u, 0x41u, 0x42u, 0x43u, 0x61u})
    DEV_register_ioread_handler(this, read_handler, port, "8254 PIT", QX_IO_BYTE);
  for (u32 port : {0x40u, 0x41u, 0x42u, 0x43u, 0x61u})
    DEV_register_iowrite_handler(this, write_handler, port, "8254 PIT", QX_IO_BYTE);

  ldebug("starting init");
  s.speaker_data_on = 0;
  s.refresh_clock_div2 = 0;
  // The chip's init() clears the OUT handlers, so the IRQ handler has to be set after it.
  s.timer.init();
  s.timer.set_OUT_handler(0, irq_handler);

  const u64 now = qx_virt_timer.time_usec();
  // A repeated init() keeps the handle it already has instead of registering a second timer.
  if (s.timer_id == TIMER_HANDLE_NONE)
    s.timer_id = qx_virt_timer.register_timer(this, timer_handler, 100, 1, 1, "pit_wrap");
  arm_next_event(".");
  s.last_usec = now;
  s.total_ticks = 0;
  s.total_usec = 0;
  ldebug("finished init");
  ldebug("s.last_usec=%" PRIu64, s.last_usec);
  ldebug("s.timer_id=%d", s.timer_id);
  ldebug("s.timer.get_next_event_time=%d", s.timer.get_next_event_time());
  ldebug("s.last_next_event_time=%d", s.last_next_event_time);
}

// The chip's reset() has an empty body, so the counters and the armed timer carry on through a
// reset.
void qx_pit_c::reset(unsigned type) {
  s.timer.reset(type);
}

void qx_pit_c::register_state() {
  qx_list_c *list = new qx_list_c(SIM->get_mirvo_root(), "pit", "8254 PIT State", 7);
  new qx_shadow_num_c(list, "speaker_data_on", &s.speaker_data_on, 16);
  new qx_shadow_bool_c(list, "refresh_clock_div2", &s.refresh_clock_div2);
  new qx_shadow_num_c(list, "last_usec", &s.last_usec);
  new qx_shadow_num_c(list, "last_next_event_time", &s.last_next_event_time);
  new qx_shadow_num_c(list, "total_ticks", &s.total_ticks);
  new qx_shadow_num_c(list, "total_usec", &s.total_usec);
  qx_list_c *counter = new qx_list_c(list, "counter", 4);
  s.timer.register_state(counter);
}

void qx_pit_c::timer_handler(void *this_ptr) {
  static_cast<qx_pit_c *>(this_ptr)->handle_timer();
}

// Runs on edges of counter 0's OUT, not on each clock, because set_OUT() returns early when the
// level is unchanged.
void qx_pit_c::irq_handler(unsigned value) {
  if (value) {
    DEV_pic_raise_irq(0);
  } else {
    DEV_pic_lower_irq(0);
  }
}

void qx_pit_c::periodic(u32 usec_delta) {
  s.total_usec += usec_delta;
  // The clocks due come from the running total, not from the delta, so fractions are not lost.
  // Steps of 100 usec reach totals of 119, 238, 357 and 477 clocks, which makes the steps 119,
  // 119, 119 and 120.
  const u64 due = s.total_usec * TICKS_PER_SECOND / USEC_PER_SECOND;
  u32 cycles = u32(due - s.total_ticks);
  s.total_ticks += cycles;
  // One second is exactly TICKS_PER_SECOND clocks, so taking it off both totals leaves the next
  // difference unchanged and keeps the product above small.
  while (s.total_ticks >= TICKS_PER_SECOND && s.total_usec >= USEC_PER_SECOND) {
    s.total_ticks -= TICKS_PER_SECOND;
    s.total_usec -= USEC_PER_SECOND;
  }
  if (cycles == 0) return;
  // Step the chip from change point to change point; counting in between is
  // done in bulk by the chip itself.
  u32 next = s.timer.get_next_event_time();
  while (next != 0 && cycles >= next) {
    s.timer.clock_all(next);
    cycles -= next;
    if (cycles == 0) return;
    next = s.timer.get_next_event_time();
  }
  s.timer.clock_all(cycles);
}

u64 qx_pit_c::catch_up() {
  const u64 now = qx_virt_timer.time_usec();
  const u64 delta = now - s.last_usec;
  if (u32(delta) != 0) periodic(u32(delta));
  s.last_usec += delta;
  return delta;
}

// The start-up and run-time re-arms log the same steps; only the start-up lines end in a full stop.
void qx_pit_c::arm_next_event(const char *stop) {
  ldebug("RESETting timer%s", stop);
  qx_virt_timer.deactivate_timer(s.timer_id);
  ldebug("deactivated timer%s", stop);
  const u32 next = s.timer.get_next_event_time();
  if (next) {
    u64 period = ticks_to_usec(next);
    // The conversion rounds down, so the timer may expire just short of the change. For 65536
    // clocks the period is 54925 usec, in which 65535 whole clocks pass if no fraction was carried
    // over; the last clock alone converts to 0 usec, and the minimum of 1 brings the timer back
    // for it.
    if (period == 0) period = 1;
    qx_virt_timer.activate_timer(s.timer_id, u32(period), 0);
    ldebug("activated timer%s", stop);
  }
  s.last_next_event_time = s.timer.get_next_event_time();
}

void qx_pit_c::rearm(u64 delta) {
  // Even when no time has passed, a register write may have moved the next change, so the stored
  // time is compared as well.
  if (delta != 0 || s.last_next_event_time != s.timer.get_next_event_time()) arm_next_event("");
  ldebug("s.last_usec=%" PRIu64, s.last_usec);
  ldebug("s.timer_id=%d", s.timer_id);
  ldebug("s.timer.get_next_event_time=%x", s.timer.get_next_event_time());
  ldebug("s.last_next_event_time=%d", s.last_next_event_time);
}

void qx_pit_c::handle_timer() {
  ldebug("entering timer handler");
  rearm(catch_up());
}

u32 qx_pit_c::read_handler(void *this_ptr, u32 address, unsigned io_len) {
  return static_cast<qx_pit_c *>(this_ptr)->read(address, io_len);
}

void qx_pit_c::write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len) {
  static_cast<qx_pit_c *>(this_ptr)->write(address, value, io_len);
}

u32 qx_pit_c::read(u32 address, unsigned io_len) {
  (void)io_len;
  handle_timer();
  u8 value = 0;
  switch (address) {
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43: value = s.timer.read(address - 0x40); break;
    case 0x61:
      // Derived from virtual time, not from counter 1: the bit is 0 for usec 0 to 14, 1 for 15 to
      // 29, then 0 again.
      s.refresh_clock_div2 = (qx_virt_timer.time_usec() / REFRESH_TOGGLE_USEC) & 1;
      value = (s.timer.read_OUT(2) << 5) | (s.refresh_clock_div2 << 4) | (s.speaker_data_on << 1) |
              (s.timer.read_GATE(2) ? 1 : 0);
      break;
    default: panic("unsupported io read from port 0x%04x", address); break;
  }
  ldebug("read from port 0x%04x, value = 0x%02x", address, value);
  return value;
}

void qx_pit_c::write(u32 address, u32 dvalue, unsigned io_len) {
  (void)io_len;
  const u8 value = dvalue & 0xff;
  // The clocks up to now belong to the old register contents, so they are counted before the
  // write; re-arming waits until the end, when the write has settled the next change.
  const u64 delta = catch_up();
  ldebug("write to port 0x%04x, value = 0x%02x", address, value);
  switch (address) {
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43: s.timer.write(address - 0x40, value); break;
    case 0x61: {
      s.speaker_data_on = (value >> 1) & 1;
      if (s.speaker_data_on) {
        // A count register of 0 stands for 65536 input clocks.
        const u32 divisor = s.timer.get_inlatch(2) ? s.timer.get_inlatch(2) : 65536;
        DEV_speaker_beep_on(float(SPEAKER_DIVISOR / divisor));
      } else {
        DEV_speaker_beep_off();
      }
      s.timer.set_GATE(2, value & 1);
      break;
    }
    default: panic("unsupported io write to port 0x%04x = 0x%02x", address, value); break;
  }
  rearm(delta);
}
