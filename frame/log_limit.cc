/*
 * Finds or makes the entry of a message and decides from its line count and next tick whether a
 * line goes out.
 */
#include "frame/log_limit.h"

qx_log_limit_c::entry_t &qx_log_limit_c::find(const void *key) {
  // A logger has a handful of such messages: a short list searched in order is the fastest.
  for (entry_t &e : entries) {
    if (e.key == key) return e;
  }
  entries.push_back(entry_t{key, 0, 0, 0, 0, std::string()});
  return entries.back();
}

// With 100 ticks a second, if the fifth line is written at tick 10, next_tick is 110 and a sixth
// at tick 50 is held.
qx_log_limit_c::verdict_t qx_log_limit_c::admit(const void *key, u64 now, u64 ticks_per_second) {
  entry_t &e = find(key);
  e.seen++;
  verdict_t v{false, false, 0};
  if (e.seen <= kFirstLines) {
    v.write = true;
    v.last_free = e.seen == kFirstLines;
  } else if (ticks_per_second != 0 && now >= e.next_tick) {
    v.write = true;
    v.held = e.held;
  }
  if (!v.write) {
    e.held++;
    return v;
  }
  e.held = 0;
  e.next_tick = now + ticks_per_second;
  return v;
}

void qx_log_limit_c::written(const void *key, int level, const char *text) {
  entry_t &e = find(key);
  e.level = level;
  e.last_text = text;
}
