#pragma once
// The stretches of an image file that its header and tables claim: an entry that points into
// another stretch would let guest writes overwrite the image's own tables or another sector's
// data, so the formats with tables refuse such files at open.

#include <stddef.h>

#include <algorithm>
#include <vector>

#include "frame/types.h"

struct image_stretch_t {
  u64 start, end;    // bytes [start, end) of the file
  int kind;          // the format's own numbering (header, directory, table, grain, ...)
  u64 id;            // what the stretch holds: the same kind and id at the same place count once
  u32 table, entry;  // the table entry that names it
};

// Sorts `used` and finds two stretches that overlap: true with the indexes of the earlier one and
// of the one that reaches into it.
inline bool find_overlapping_stretches(std::vector<image_stretch_t> &used, size_t *earlier,
                                       size_t *later) {
  std::sort(used.begin(), used.end(), [](const image_stretch_t &a, const image_stretch_t &b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  u64 reach = 0;  // the end of the furthest stretch so far
  size_t reach_index = 0;
  for (size_t i = 0; i < used.size(); i++) {
    const image_stretch_t &b = used[i];
    if (i > 0 && b.start < reach) {
      const image_stretch_t &a = used[reach_index];
      bool same = a.start == b.start && a.end == b.end && a.kind == b.kind && a.id == b.id;
      if (!same) {
        *earlier = reach_index;
        *later = i;
        return true;
      }
    }
    if (i == 0 || b.end > reach) {
      reach = b.end;
      reach_index = i;
    }
  }
  return false;
}
