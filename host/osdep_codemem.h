#pragma once
// Host layer for memory that holds code generated at run time. One memory file is mapped twice:
// a view that can be written and not run, and a view that can be run and not written. The views
// share their bytes, so code written through the first runs at the same offset of the second, and
// no page is ever writable and executable at once.

#include <cstddef>

#include "frame/types.h"

struct qx_code_memory_t {
  u8 *write_view = nullptr;
  const u8 *exec_view = nullptr;
  size_t size = 0;
};

// Maps `size` bytes (a multiple of the page size) twice, the executable view near `near` where
// the host has room there (so that generated code reaches the program's functions with 32-bit
// displacements); false with `why` filled when the host refuses (`mem` stays empty then).
bool qx_code_memory_map(qx_code_memory_t &mem, size_t size, const void *near, const char **why);
void qx_code_memory_unmap(qx_code_memory_t &mem);
