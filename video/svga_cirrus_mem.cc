// Cirrus memory windows: the two banks of the A0000h window, the PCI frame-buffer and register
// windows, the memory-mapped BLT registers at B8000h, extended write modes 4 and 5, and the
// dirty marking of the refresh.
#include "video/svga_cirrus.h"

// Turns a window offset into a byte position in video memory. GR0B bits 4 and 2 together make one
// address step cover 16 bytes, bit 1 makes it 8: offset 0x101 becomes 0x1010 or 0x808. The mask
// wraps the result, which works only while memory_size is a power of two.
u32 qx_svga_cirrus_c::scaled_offset(u32 offset) const {
  u8 gr0b = control.reg[0x0B];
  if ((gr0b & 0x14) == 0x14) {
    offset <<= 4;
  } else if (gr0b & 0x02) {
    offset <<= 3;
  }
  return offset & (memory_size - 1);
}

u8 qx_svga_cirrus_c::mem_read(u64 addr) {
  if (!(sequencer.reg[0x07] & 0x01)) return qx_vga_c::mem_read(addr);
  if (svga_is_pci) {
    if (addr >= pci_memaddr && addr < (u64)pci_memaddr + CIRRUS_PCI_MEMORY) {
      u32 o = (u32)addr & (memory_size - 1);
      // SR17 bits 2 and 6 both set place the BLT registers over the last 256 bytes of this window.
      // Bit 2 alone places them at B8000h, so the two never answer together.
      if (o >= memory_size - 0x100 && (sequencer.reg[0x17] & 0x44) == 0x44) {
        return svga_mmio_blt_read(o & 0xFF);
      }
      return memory[scaled_offset(o)];
    }
    if (pci_mmioaddr != 0 && addr >= pci_mmioaddr &&
        addr < (u64)pci_mmioaddr + CIRRUS_PCI_MMIO_WINDOW) {
      u32 o = (u32)addr & 0xFFF;
      return o >= 0x100 ? svga_mmio_blt_read(o - 0x100) : svga_mmio_vga_read(o);
    }
  }
  if (addr >= 0xA0000 && addr <= 0xAFFFF) {
    // Address bit 15 picks the bank: A8010h is offset 0x10 of bank 1. A bank whose limit is 0
    // reads as 0xFF.
    unsigned bank = (addr >> 15) & 1;
    u32 o = (u32)addr & 0x7FFF;
    if (o < bank_limit[bank]) return memory[scaled_offset(o + bank_base[bank])];
    return 0xFF;
  }
  if (addr >= 0xB8000 && addr <= 0xB8100) {
    if ((sequencer.reg[0x17] & 0x44) == 0x04) return svga_mmio_blt_read((u32)(addr - 0xB8000));
    return 0xFF;
  }
  ldebug("mem_read 0x%08x", (u32)addr);
  return 0xFF;
}

void qx_svga_cirrus_c::mem_write_run(u64 addr, unsigned len, const u8 *bytes) {
  if (!(sequencer.reg[0x07] & 0x01)) {
    qx_vga_c::mem_write_run(addr, len, bytes);
    return;
  }
  // Goes byte by byte because a write may feed a BLT or change a register, which can alter where
  // the next byte goes.
  for (unsigned i = 0; i < len; i++) mem_write(addr + i, bytes[i]);
}

void qx_svga_cirrus_c::mem_write(u64 addr, u8 value) {
  if (!(sequencer.reg[0x07] & 0x01)) {
    qx_vga_c::mem_write(addr, value);
    return;
  }
  if (svga_is_pci) {
    if (addr >= pci_memaddr && addr < (u64)pci_memaddr + CIRRUS_PCI_MEMORY) {
      u32 o = (u32)addr & (memory_size - 1);
      if (o >= memory_size - 0x100 && (sequencer.reg[0x17] & 0x44) == 0x44) {
        svga_mmio_blt_write((u32)addr & 0xFF, value);
      } else if (blt_collecting()) {
        blt_collect(value);
      } else {
        store_byte(scaled_offset(o), value);
      }
      return;
    }
    if (pci_mmioaddr != 0 && addr >= pci_mmioaddr &&
        addr < (u64)pci_mmioaddr + CIRRUS_PCI_MMIO_WINDOW) {
      u32 o = (u32)addr & 0xFFF;
      if (o >= 0x100) {
        svga_mmio_blt_write(o - 0x100, value);
      } else {
        svga_mmio_vga_write(o, value);
      }
      return;
    }
  }
  if (addr >= 0xA0000 && addr <= 0xAFFFF) {
    // Tested before the bank limits, since BLT source data is taken in order of arrival and its
    // address plays no part.
    if (blt_collecting()) {
      blt_collect(value);
      return;
    }
    unsigned bank = (addr >> 15) & 1;
    u32 o = (u32)addr & 0x7FFF;
    if (o < bank_limit[bank]) store_byte(scaled_offset(o + bank_base[bank]), value);
    return;
  }
  if (addr >= 0xB8000 && addr <= 0xB80FF) {
    if ((sequencer.reg[0x17] & 0x44) == 0x04) svga_mmio_blt_write((u32)addr & 0xFF, value);
    return;
  }
  ldebug("mem_write 0x%08x, value 0x%02x", (u32)addr, value);
}

// Stores first and tests the end afterwards, so callers must check blt_collecting() before each
// byte.
void qx_svga_cirrus_c::blt_collect(u8 value) {
  *bitblt.memsrc_fill++ = value;
  if (bitblt.memsrc_fill >= bitblt.memsrc_end) svga_asyncbitblt_next();
}

void qx_svga_cirrus_c::store_byte(u32 position, u8 value) {
  u8 mode = control.reg[0x05] & 0x07;
  // In these modes the value is a mask of eight pixels, not data. GR0B bit 4 selects two-byte
  // pixels.
  if ((mode == 4 || mode == 5) && (control.reg[0x0B] & 0x04)) {
    if ((control.reg[0x0B] & 0x14) == 0x14) {
      mem_write_mode4and5_16bpp(mode, position, value);
    } else {
      mem_write_mode4and5_8bpp(mode, position, value);
    }
  } else {
    memory[position] = value;
  }
  svga_tiles_dirty = 1;
  if (svga_pitch == 0) return;
  // A position before the display start wraps to a huge number and fails the range test below.
  // With pitch 640 at 8 bpp, rel 16010 is x 10, y 25, so tile [0][1] is marked.
  u32 rel = position - svga_display_start;
  unsigned bytes = svga_bpp >= 8 ? svga_bpp / 8 : 1;
  u32 x = (rel % svga_pitch) / bytes;
  u32 y = rel / svga_pitch;
  if (x <= 2559 && y <= 1583) tile_dirty[x / 16][y / 24] = 1;
}

// Eight pixels from the value's bits, bit 7 first; pixels past the end of video memory are cut.
void qx_svga_cirrus_c::mem_write_mode4and5_8bpp(u8 mode, u32 offset, u8 value) {
  for (unsigned i = 0; i < 8; i++, value <<= 1) {
    if (offset + i >= memory_size) break;
    if (value & 0x80) {
      memory[offset + i] = control.shadow_reg1;
    } else if (mode == 5) {
      memory[offset + i] = control.shadow_reg0;
    }
  }
}

// Set bits write the foreground, low byte from shadow_reg1 and high byte from GR11. Clear bits
// write the background in mode 5 and leave memory alone in mode 4.
void qx_svga_cirrus_c::mem_write_mode4and5_16bpp(u8 mode, u32 offset, u8 value) {
  for (unsigned i = 0; i < 8; i++, value <<= 1) {
    u32 p = offset + 2 * i;
    if (p + 1 >= memory_size) break;
    if (value & 0x80) {
      memory[p] = control.shadow_reg1;
      memory[p + 1] = control.reg[0x11];
    } else if (mode == 5) {
      memory[p] = control.shadow_reg0;
      memory[p + 1] = control.reg[0x10];
    }
  }
}

void qx_svga_cirrus_c::redraw_area(unsigned x0, unsigned y0, unsigned width, unsigned height) {
  if (width == 0 || height == 0) return;
  if (!(sequencer.reg[0x07] & 0x01)) {
    qx_vga_c::redraw_area(x0, y0, width, height);
    return;
  }
  // The pending mode change ends in a full redraw. svga_update() clears this flag before calling
  // here, so that redraw is not skipped.
  if (svga_mode_dirty) return;
  svga_tiles_dirty = 1;
  if (svga_xres == 0 || svga_yres == 0) return;
  unsigned c0 = x0 / 16, r0 = y0 / 24;
  // The last tile is inclusive: x0 10 and width 32 end at pixel 41, so columns 0 to 2 are marked.
  unsigned c1 = x0 < svga_xres ? (x0 + width - 1) / 16 : (svga_xres - 1) / 16;
  unsigned r1 = y0 < svga_yres ? (y0 + height - 1) / 24 : (svga_yres - 1) / 24;
  for (unsigned c = c0; c <= c1 && c < VGA_TILE_COLUMNS; c++) {
    for (unsigned r = r0; r <= r1 && r < VGA_TILE_ROWS; r++) tile_dirty[c][r] = 1;
  }
}
