#include "host/osdep_hugepages.h"

#include <sys/mman.h>

#include <cstdint>

void qx_host_prefer_huge_pages(void *start, size_t size) {
#ifdef MADV_HUGEPAGE
  // The advice takes whole pages.
  const uintptr_t page = 4096;
  const uintptr_t from = ((uintptr_t)start + page - 1) & ~(page - 1);
  const uintptr_t to = ((uintptr_t)start + size) & ~(page - 1);
  if (to > from) madvise((void *)from, to - from, MADV_HUGEPAGE);
#else
  (void)start;
  (void)size;
#endif
}
