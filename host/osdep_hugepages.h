#pragma once
// Host layer: a hint that a large block of memory (guest RAM, the trace cache) is best backed by
// huge pages, which its first touches fault in a few at a time and which take fewer host TLB
// entries. A host without them ignores the hint; nothing else changes.

#include <cstddef>

void qx_host_prefer_huge_pages(void *start, size_t size);
