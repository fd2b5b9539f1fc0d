// Remote DMA through the data port, and the chip's address space: the PROM at 0000h-001Fh and the
// card memory at 4000h-BFFFh. Every access is decoded one byte at a time, so an access that
// starts at the last bytes of either region reads FFh (and stores nothing) beyond it.
#include "network/ne2k.h"

#include "platform/devices.h"

u8 qx_ne2k_c::chipmem_read_byte(u32 address) {
  address &= 0xFFFF;
  if (address < QX_NE2K_PROMSIZ) return prom[address];
  if (address >= QX_NE2K_MEMSTART && address < QX_NE2K_MEMEND)
    return mem[address - QX_NE2K_MEMSTART];
  ldebug("out-of-bounds chipmem read, %04X", address);
  return 0xFF;
}

void qx_ne2k_c::chipmem_write_byte(u32 address, u8 value) {
  address &= 0xFFFF;
  if (address >= QX_NE2K_MEMSTART && address < QX_NE2K_MEMEND) {
    mem[address - QX_NE2K_MEMSTART] = value;
    return;
  }
  ldebug("out-of-bounds chipmem write, %04X", address);
}

u32 qx_ne2k_c::chipmem_read(u32 address, unsigned io_len) {
  if (io_len == 2 && (address & 1)) panic("unaligned chipmem word read");
  u32 value = 0;
  for (unsigned i = 0; i < io_len; i++) value |= (u32)chipmem_read_byte(address + i) << (8 * i);
  return value;
}

void qx_ne2k_c::chipmem_write(u32 address, u32 value, unsigned io_len) {
  if (io_len == 2 && (address & 1)) panic("unaligned chipmem word write");
  for (unsigned i = 0; i < io_len; i++) chipmem_write_byte(address + i, (value >> (8 * i)) & 0xFF);
}

// The address steps by the access width (a byte access in word mode still steps by 2) and wraps
// from PSTOP to PSTART only when it lands exactly on PSTOP.
void qx_ne2k_c::advance_remote_dma(unsigned io_len) {
  unsigned step = io_len == 4 ? 4 : s.wdsize + 1;
  s.remote_dma = (u16)(s.remote_dma + step);
  if (s.remote_dma == (u16)(s.page_stop << 8)) s.remote_dma = (u16)(s.page_start << 8);
}

u32 qx_ne2k_c::asic_read(unsigned io_len) {
  if (s.remote_bytes < io_len)
    error("ne2K: dma read underrun iolen=%d remote_bytes=%d", io_len, s.remote_bytes);
  u32 value = chipmem_read(s.remote_dma, io_len);
  advance_remote_dma(io_len);
  unsigned step = io_len == 4 ? 4 : s.wdsize + 1;
  if (s.remote_bytes > s.wdsize) {
    s.remote_bytes = (u16)(s.remote_bytes - step);
  } else {
    s.remote_bytes = 0;
  }
  if (s.remote_bytes == 0) {
    s.rdma_done = 1;
    if (s.rdma_inte) raise_interrupt();
  }
  return value;
}

void qx_ne2k_c::asic_write(u32 value, unsigned io_len) {
  ldebug("asic write addr=0x%02x, value=0x%04x", s.remote_dma, value);
  if (io_len > 1 && s.wdsize == 0) {
    panic("dma write length %d on byte mode operation", io_len);
    return;
  }
  if (s.remote_bytes == 0) error("ne2K: dma write, byte count 0");
  chipmem_write(s.remote_dma, value, io_len);
  advance_remote_dma(io_len);
  unsigned step = io_len == 4 ? 4 : s.wdsize + 1;
  s.remote_bytes = (u16)(s.remote_bytes - step);
  if (s.remote_bytes > 0x8000) s.remote_bytes = 0;
  if (s.remote_bytes == 0) {
    s.rdma_done = 1;
    if (s.rdma_inte) raise_interrupt();
  }
}
