#include "cpu/exec/code_cache.h"

#include "cpu/cpu.h"

bool qx_code_cache_c::ready() {
  if (mem.write_view) return true;
  if (refused) return false;
  const char *why = "";
  if (!qx_code_memory_map(mem, kSize, &why)) {
    refused = true;
    qx_cpu.info("translator off: %s; the interpreter runs every trace", why);
    return false;
  }
  return true;
}

const u8 *qx_code_cache_c::keep(const u8 *at, size_t n) {
  size_t offset = (size_t)(at - mem.write_view);
  // Pieces start on 16 bytes, as the host's decoder likes branch targets.
  used = (offset + n + 15) & ~(size_t)15;
  if (used > mem.size) used = mem.size;
  return mem.exec_view + offset;
}
