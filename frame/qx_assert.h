#pragma once
// Programming errors (a damaged object, an index out of range): the program stops at once, in
// every build type, naming the place and the condition that failed.

#include <cstdio>
#include <cstdlib>

#define QX_ASSERT(cond)                                                                    \
  do {                                                                                     \
    if (!(cond)) {                                                                         \
      std::fprintf(stderr, "%s:%d: assertion \"%s\" failed\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)
