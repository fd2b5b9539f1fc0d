#pragma once
// How often a log line that a guest can trigger in a loop (a register written the wrong way, a
// descriptor list that points back at itself, an instruction run for every disk access) is
// written: its first few lines as they come, then at most one line per emulated second, which
// carries the number of lines held back since the one before. Time is the emulated tick count,
// so a run writes the same lines every time; the host's disk is safe from a guest whatever it
// does. Each logger keeps its own table, keyed by the message's format text.

#include <string>
#include <vector>

#include "frame/types.h"

class qx_log_limit_c {
 public:
  // Lines of one message written before holding back begins.
  static const unsigned kFirstLines = 5;

  struct verdict_t {
    bool write;      // write this line
    bool last_free;  // it is the last line written before holding back begins
    u64 held;        // lines held back since the last one written
  };

  // Counts one more line of message `key` at emulated tick `now`; `ticks_per_second` is 0 when
  // the length of an emulated second is not known (then only the first lines are written).
  verdict_t admit(const void *key, u64 now, u64 ticks_per_second);
  // The level and text of the line just written for `key`, for the end-of-run count.
  void written(const void *key, int level, const char *text);

  // Calls `report(level, text, held)` for each message with lines held back since its last
  // written line (in the order the messages first came) and forgets those counts.
  template <class F>
  void drain(F report) {
    for (entry_t &e : entries) {
      if (e.held == 0) continue;
      report(e.level, e.last_text.c_str(), e.held);
      e.held = 0;
    }
  }

 private:
  struct entry_t {
    const void *key;
    u64 seen;       // lines of this message so far
    u64 held;       // held back since the last written one
    u64 next_tick;  // the earliest tick of the next line written once holding back has begun
    int level;
    std::string last_text;
  };
  entry_t &find(const void *key);

  std::vector<entry_t> entries;
};
