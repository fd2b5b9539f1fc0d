#include "usb/usb_guest_memory.h"

#include <cstring>

#include "platform/memory.h"

u32 usb_guest_read_dword(u32 addr) {
  u8 bytes[4];
  qx_mem.dmaReadPhysical(addr, 4, bytes);
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | (u32)bytes[3] << 24;
}

void usb_guest_write_dword(u32 addr, u32 value) {
  u8 bytes[4] = {(u8)value, (u8)(value >> 8), (u8)(value >> 16), (u8)(value >> 24)};
  qx_mem.dmaWritePhysical(addr, 4, bytes);
}

void usb_guest_copy_from(u32 addr, u8 *dst, unsigned len) {
  while (len > 0) {
    unsigned chunk = 0x1000 - (addr & 0xFFF);
    if (chunk > len) chunk = len;
    const u8 *src = qx_mem.getHostMemAddr(nullptr, addr, QX_MEM_READ);
    if (src != nullptr) memcpy(dst, src, chunk);
    addr += chunk;
    dst += chunk;
    len -= chunk;
  }
}

void usb_guest_copy_to(u32 addr, const u8 *src, unsigned len) {
  while (len > 0) {
    unsigned chunk = 0x1000 - (addr & 0xFFF);
    if (chunk > len) chunk = len;
    // Plain RAM takes one copy; devices, ROM and the shadowed BIOS area take the physical write
    // path, which would otherwise move a transfer's bytes one at a time.
    u8 *dst = qx_mem.getHostMemAddr(nullptr, addr, QX_MEM_WRITE);
    if (dst != nullptr) {
      memcpy(dst, src, chunk);
      qx_mem.mark_host_write(addr, chunk);
    } else {
      qx_mem.dmaWritePhysical(addr, chunk, const_cast<u8 *>(src));
    }
    addr += chunk;
    src += chunk;
    len -= chunk;
  }
}
