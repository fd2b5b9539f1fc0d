#include "host/osdep_codemem.h"

#include <sys/mman.h>
#include <unistd.h>

// The next 1 GB boundary above `near`: far enough from the program's data to leave its heap
// room, near enough for 32-bit displacements. Only a hint: the kernel maps elsewhere if taken.
static void *hint_near(const void *near) {
  const uintptr_t gb = (uintptr_t)1 << 30;
  return near ? (void *)(((uintptr_t)near + gb) & ~(gb - 1)) : nullptr;
}

bool qx_code_memory_map(qx_code_memory_t &mem, size_t size, const void *near, const char **why) {
  mem = {};
  int fd = memfd_create("mirvo-code", MFD_CLOEXEC);
  if (fd < 0) {
    *why = "memfd_create failed";
    return false;
  }
  if (ftruncate(fd, (off_t)size) != 0) {
    close(fd);
    *why = "the code memory file could not be sized";
    return false;
  }
  void *w = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  void *x = w == MAP_FAILED ? MAP_FAILED
                            : mmap(hint_near(near), size, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
  // The mappings keep the file alive.
  close(fd);
  if (x == MAP_FAILED) {
    if (w != MAP_FAILED) munmap(w, size);
    *why = "the code memory could not be mapped (writable and executable views)";
    return false;
  }
  mem.write_view = (u8 *)w;
  mem.exec_view = (const u8 *)x;
  mem.size = size;
  return true;
}

void qx_code_memory_unmap(qx_code_memory_t &mem) {
  if (mem.write_view) munmap(mem.write_view, mem.size);
  if (mem.exec_view) munmap((void *)mem.exec_view, mem.size);
  mem = {};
}
