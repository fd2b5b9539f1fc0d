#pragma once
// The armed timer slots of the system timer service in order of expiry (equal expiries by slot
// index): a doubly linked list, so that a timer event takes the due slots from its front and
// finds the next expiry there instead of walking every armed slot. Arming a slot walks from the
// front to its place; the timers re-armed most often are the soonest due, which stop early or
// stay at the front.

#include "frame/types.h"

template <unsigned Slots>
class qx_timer_queue_t {
 public:
  static constexpr u8 kEnd = 0xFF;
  static_assert(Slots < kEnd);

  qx_timer_queue_t() { clear(); }

  void clear() {
    head = kEnd;
    for (u8 &l : linked) l = 0;
  }
  // The earliest slot and its expiry; the queue must not be empty.
  u32 top() const { return head; }
  u64 top_expiry() const { return expiry[head]; }

  // Arms `slot` (again) to expire at `at`.
  void set(u32 slot, u64 at) {
    // The timer that has just fired is the front one; re-armed, it mostly stays in front.
    if (slot == head) {
      const u8 after = next[slot];
      if (after == kEnd || !expires_before(after, at, slot)) {
        expiry[slot] = at;
        return;
      }
    }
    remove(slot);
    expiry[slot] = at;
    u8 before = kEnd, after = head;
    while (after != kEnd && expires_before(after, at, slot)) {
      before = after;
      after = next[after];
    }
    prev[slot] = before;
    next[slot] = after;
    if (before == kEnd)
      head = (u8)slot;
    else
      next[before] = (u8)slot;
    if (after != kEnd) prev[after] = (u8)slot;
    linked[slot] = 1;
  }
  void remove(u32 slot) {
    if (!linked[slot]) return;
    linked[slot] = 0;
    if (prev[slot] == kEnd)
      head = next[slot];
    else
      next[prev[slot]] = next[slot];
    if (next[slot] != kEnd) prev[next[slot]] = prev[slot];
  }

 private:
  // Whether armed `other` comes before `slot` armed at `at`.
  bool expires_before(u8 other, u64 at, u32 slot) const {
    return expiry[other] < at || (expiry[other] == at && other < slot);
  }

  u64 expiry[Slots];
  u8 next[Slots];
  u8 prev[Slots];
  u8 linked[Slots];
  u8 head;
};
