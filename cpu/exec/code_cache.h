#pragma once
// The code cache of the translator: one region of fixed size, filled from its start, emptied
// whole. Code is written through the region's writable view and run from its executable view
// (host/osdep_codemem.h), never both through one mapping.
//
// Every function in the cache has one frame layout: RBX pushed on entry, nothing else on the
// stack at its calls (kFrame). The region carries unwind information for that layout, so that a
// C++ exception thrown by a handler (a quit, a panic answered "die") passes through the
// generated frames as through the loop's own.

#include <cstddef>

#include "frame/types.h"
#include "host/osdep_codemem.h"

// Tests fill the cache with few traces: only the first `bytes` of the region take code from now on
// (0: the whole region again). The region stays mapped at its full size; a cache that holds more
// than the new limit has no room left and is emptied by the next translation.
void qx_code_cache_set_limit(size_t bytes);
// Times the cache was emptied while it held code: whole flushes because it was full, and the
// drops of every trace (the translator switched, every decoded trace flushed).
u64 qx_code_cache_flushes();

class qx_code_cache_c {
 public:
  static constexpr size_t kSize = 32u << 20;
  // The frame below the saved registers: a slot at [RSP] and pairs of slots above it; RSP stays
  // 16-byte aligned at the calls. The unwind table encodes the whole frame in one byte (below 128).
  static constexpr int kPageSlots = 3;
  static constexpr int kFrameBelowSaves = 8 + 16 * kPageSlots;
  static_assert(56 + kFrameBelowSaves < 128, "the frame's size in the unwind table");

  // Maps the region the first time; false (and logs why, once) when the host refuses.
  bool ready();
  // Where the next piece of code is written, and how many bytes are left there.
  u8 *next() const { return mem.write_view + used; }
  size_t room() const;
  // The executable address of the code written at `at`, once `n` bytes of it are kept.
  const u8 *keep(const u8 *at, size_t n);
  // What to add to a written address to get its executable one.
  uintptr_t exec_skew() const { return (uintptr_t)mem.exec_view - (uintptr_t)mem.write_view; }
  // Forgets every piece: the caller makes sure nothing runs or points into it any more.
  void empty();

 private:
  void describe_frames();

  qx_code_memory_t mem;
  size_t used = 0;
  bool refused = false;
};
