#include "cpu/exec/code_cache.h"

#include <algorithm>
#include <cstring>

#include "cpu/cpu.h"

extern "C" void __register_frame(void *begin);

namespace {

// The unwind table of the region (an .eh_frame section: one CIE, one FDE, the end mark) in the
// DWARF call-frame form: at every call in generated code the frame address is RSP + kCfa (the
// saved registers and the slots below them), the return address lies at frame - 8 and the
// caller's RBX, RBP, R12, R13, R14 and R15 below it.
alignas(8) u8 eh_frame[96];

size_t usable_limit = qx_code_cache_c::kSize;
u64 flushes = 0;

void put32(u8 *p, u32 v) {
  memcpy(p, &v, 4);
}
void put64(u8 *p, u64 v) {
  memcpy(p, &v, 8);
}

}  // namespace

void qx_code_cache_c::describe_frames() {
  constexpr u8 kCfa = 56 + kFrameBelowSaves;
  static const u8 cie_body[] = {
      0,    0,    0,    0,        // CIE id
      1,                          // version
      'z',  'R',  0,              // augmentation: a length, then the address encoding
      1,                          // code alignment
      0x78,                       // data alignment -8
      16,                         // return address column
      1,    0x00,                 // augmentation data: absolute 8-byte addresses
      0x0c, 7,    kCfa,           // CFA = RSP + kCfa
      0x90, 1,                    // return address at CFA - 8
      0x83, 2,                    // RBX at CFA - 16
      0x86, 3,                    // RBP at CFA - 24
      0x8c, 4,                    // R12 at CFA - 32
      0x8d, 5,                    // R13 at CFA - 40
      0x8e, 6,                    // R14 at CFA - 48
      0x8f, 7,                    // R15 at CFA - 56
      0,    0,    0,    0, 0, 0,  // padding to 8 bytes
  };
  static_assert((sizeof(cie_body) + 4) % 8 == 0, "CIE padding");
  u8 *p = eh_frame;
  put32(p, sizeof(cie_body));
  memcpy(p + 4, cie_body, sizeof(cie_body));
  p += 4 + sizeof(cie_body);
  u8 *fde = p;
  const u32 fde_body = 4 + 8 + 8 + 1 + 3;  // CIE offset, start, size, no augmentation, padding
  put32(fde, fde_body);
  put32(fde + 4, (u32)(fde + 4 - eh_frame));
  put64(fde + 8, (u64)(uintptr_t)mem.exec_view);
  put64(fde + 16, (u64)mem.size);
  memset(fde + 24, 0, 4);
  put32(fde + 4 + fde_body, 0);  // end of the table
  static_assert(sizeof(cie_body) + 4 + 4 + 24 + 4 <= sizeof(eh_frame), "table size");
  __register_frame(eh_frame);
}

void qx_code_cache_set_limit(size_t bytes) {
  usable_limit = bytes && bytes < qx_code_cache_c::kSize ? bytes : qx_code_cache_c::kSize;
}

u64 qx_code_cache_flushes() {
  return flushes;
}

size_t qx_code_cache_c::room() const {
  size_t usable = std::min(mem.size, usable_limit);
  return used < usable ? usable - used : 0;
}

void qx_code_cache_c::empty() {
  if (used) flushes++;
  used = 0;
}

bool qx_code_cache_c::ready() {
  if (mem.write_view) return true;
  if (refused) return false;
  const char *why = "";
  if (!qx_code_memory_map(mem, kSize, (const void *)&qx_code_memory_map, &why)) {
    refused = true;
    qx_cpu.info("translator off: %s; the interpreter runs every trace", why);
    return false;
  }
  describe_frames();
  return true;
}

const u8 *qx_code_cache_c::keep(const u8 *at, size_t n) {
  size_t offset = (size_t)(at - mem.write_view);
  // Pieces start on 16 bytes, as the host's decoder likes branch targets.
  used = (offset + n + 15) & ~(size_t)15;
  used = std::min(used, std::min(mem.size, usable_limit));
  return mem.exec_view + offset;
}
