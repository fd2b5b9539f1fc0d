// VGA video memory: the legacy window 0xA0000-0xBFFFF with memory maps, chain-4, latches, read
// modes 0-1 and write modes 0-3, and the dirty-tile marking that drives the refresh.
#include "video/vga.h"

#include <algorithm>
#include <cstring>

#include "video/screen_port.h"
#include "video/vga_internal.h"

// For each 4-bit colour: per plane 0xFF when the colour's bit for that plane is set.
static const u8 ccdat[16][4] = {
    {0x00, 0x00, 0x00, 0x00}, {0xff, 0x00, 0x00, 0x00}, {0x00, 0xff, 0x00, 0x00},
    {0xff, 0xff, 0x00, 0x00}, {0x00, 0x00, 0xff, 0x00}, {0xff, 0x00, 0xff, 0x00},
    {0x00, 0xff, 0xff, 0x00}, {0xff, 0xff, 0xff, 0x00}, {0x00, 0x00, 0x00, 0xff},
    {0xff, 0x00, 0x00, 0xff}, {0x00, 0xff, 0x00, 0xff}, {0xff, 0xff, 0x00, 0xff},
    {0x00, 0x00, 0xff, 0xff}, {0xff, 0x00, 0xff, 0xff}, {0x00, 0xff, 0xff, 0xff},
    {0xff, 0xff, 0xff, 0xff},
};

bool qx_vga_c::mem_read_handler(u64 addr, unsigned len, void *data, void *param) {
  (void)param;
  u8 *bytes = (u8 *)data;
  for (unsigned i = 0; i < len; i++) bytes[i] = theVga->mem_read(addr + i);
  return true;
}

bool qx_vga_c::mem_write_handler(u64 addr, unsigned len, void *data, void *param) {
  (void)param;
  theVga->mem_write_run(addr, len, (const u8 *)data);
  return true;
}

void qx_vga_c::mark_tile(unsigned column, unsigned row) {
  if (column < VGA_TILE_COLUMNS && row < VGA_TILE_ROWS) tile_dirty[column][row] = 1;
}

// Window offset of `addr` under the selected memory map, or -1 outside the window.
static inline s32 vga_window_offset(const qx_vga_c *vga, u64 addr) {
  switch (vga->graphics_ctrl.memory_mapping) {
    case 1:
      if (addr > 0xAFFFF) return -1;
      return (s32)(addr - 0xA0000);
    case 2:
      if (addr < 0xB0000 || addr > 0xB7FFF) return -1;
      return (s32)(addr - 0xB0000);
    case 3:
      if (addr < 0xB8000) return -1;
      return (s32)(addr - 0xB8000);
    default: return (s32)(addr - 0xA0000);
  }
}

// First byte of plane 0 for planar access (planes follow at plane_stride).
static inline u8 *vga_plane0(qx_vga_c *vga, u32 *plane_stride) {
  if (vga->vbe.enabled && vga->vbe.bpp == 4) {
    // 4-bit extension modes: 64 KB banks of planes 4 MB apart (banks above 63 do not exist).
    *plane_stride = 1u << VBE_DISPI_4BPP_PLANE_SHIFT;
    return vga->memory + (vga->vbe.bank & 0x3F) * VGA_PLANE_SIZE;
  }
  *plane_stride = VGA_PLANE_SIZE;
  return vga->memory;
}

u8 qx_vga_c::mem_read(u64 addr) {
  if (extension_active()) return vbe_mem_read(addr);
  if (vbe.lfb_address != 0 && addr >= vbe.lfb_address) return 0xFF;
  if (addr < 0xA0000 || addr > 0xBFFFF) return 0xFF;
  s32 window_offset = vga_window_offset(this, addr);
  if (window_offset < 0) return 0xFF;
  // Plane offsets wrap at 64 KB as on the card (map 0 spans 128 KB of window).
  u32 offset = (u32)window_offset;

  if (sequencer.chain_four) {
    return memory[(offset & ~3u & VGA_PLANE_MASK) + (offset & 3) * VGA_PLANE_SIZE];
  }
  u32 stride;
  u8 *plane0 = vga_plane0(this, &stride);
  offset &= VGA_PLANE_MASK;
  for (unsigned p = 0; p < 4; p++) graphics_ctrl.latch[p] = plane0[p * stride + offset];

  if (graphics_ctrl.read_mode == 0) return graphics_ctrl.latch[graphics_ctrl.read_map_select];

  const u8 *compare = ccdat[graphics_ctrl.color_compare & 0x0F];
  const u8 *dont_care = ccdat[graphics_ctrl.color_dont_care & 0x0F];
  u8 diff = 0;
  for (unsigned p = 0; p < 4; p++) diff |= (graphics_ctrl.latch[p] ^ compare[p]) & dont_care[p];
  return (u8)~diff;
}

static inline u8 vga_raster(u8 op, u8 source, u8 latch) {
  switch (op) {
    case 1: return source & latch;
    case 2: return source | latch;
    case 3: return source ^ latch;
    default: return source;
  }
}

static inline u8 vga_rotate_right(u8 v, u8 count) {
  count &= 7;
  return count ? (u8)((v >> count) | (v << (8 - count))) : v;
}

// The bytes a planar write gives each plane under the write mode, set/reset, rotation, raster
// operation and bit mask.
static void vga_write_mode_bytes(const qx_vga_c *vga, u8 value, u8 *new_byte) {
  const u8 *latch = vga->graphics_ctrl.latch;
  u8 bitmask = vga->graphics_ctrl.bitmask;
  u8 op = vga->graphics_ctrl.raster_op;
  switch (vga->graphics_ctrl.write_mode) {
    case 0: {
      u8 rotated = vga_rotate_right(value, vga->graphics_ctrl.data_rotate);
      for (unsigned p = 0; p < 4; p++) {
        u8 source = rotated;
        if (vga->graphics_ctrl.enable_set_reset & (1 << p)) {
          source = (vga->graphics_ctrl.set_reset & (1 << p)) ? 0xFF : 0x00;
        }
        new_byte[p] = (vga_raster(op, source, latch[p]) & bitmask) | (latch[p] & ~bitmask);
      }
      break;
    }
    case 1:
      for (unsigned p = 0; p < 4; p++) new_byte[p] = latch[p];
      break;
    case 2:
      for (unsigned p = 0; p < 4; p++) {
        u8 source = (value & (1 << p)) ? 0xFF : 0x00;
        new_byte[p] = (vga_raster(op, source, latch[p]) & bitmask) | (latch[p] & ~bitmask);
      }
      break;
    default: {
      u8 mask = vga_rotate_right(value, vga->graphics_ctrl.data_rotate) & bitmask;
      for (unsigned p = 0; p < 4; p++) {
        u8 source = (vga->graphics_ctrl.set_reset & (1 << p)) ? 0xFF : 0x00;
        new_byte[p] = (vga_raster(op, source, latch[p]) & mask) | (latch[p] & ~mask);
      }
      break;
    }
  }
}

void qx_vga_c::mem_write(u64 addr, u8 value) {
  if (extension_active()) {
    vbe_mem_write(addr, value);
    return;
  }
  if (vbe.lfb_address != 0 && addr >= vbe.lfb_address) return;
  if (addr < 0xA0000 || addr > 0xBFFFF) return;
  s32 window_offset = vga_window_offset(this, addr);
  if (window_offset < 0) return;
  u32 offset = (u32)window_offset;
  u32 start = ((u32)CRTC.reg[0x0C] << 8) | CRTC.reg[0x0D];

  if (graphics_ctrl.graphics_alpha) {
    if (graphics_ctrl.memory_mapping == 3) {
      // CGA modes: bytes straight into memory, even scan lines from 0, odd ones from 0x2000.
      memory[offset] = value;
      u32 rel = offset - start;
      unsigned line, column;
      if (rel > 0x1FFF) {
        line = ((rel - 0x2000) / 80) * 2 + 1;
        column = (rel - 0x2000) % 80;
      } else {
        line = (rel / 80) * 2;
        column = rel % 80;
      }
      unsigned first_pixel, last_pixel;
      if (graphics_ctrl.shift_reg) {
        first_pixel = column * 4;
        last_pixel = first_pixel + 3;
      } else {
        first_pixel = column * 8;
        last_pixel = first_pixel + 7;
      }
      unsigned div = x_dotclockdiv2 ? 8 : 16;
      unsigned row = y_doublescan ? line / 12 : line / 24;
      memory_changed = 1;
      mark_tile(first_pixel / div, row);
      if (last_pixel / div != first_pixel / div) mark_tile(last_pixel / div, row);
      return;
    }
    if (graphics_ctrl.memory_mapping != 1) {
      panic("mem_write: graphics: mapping = %u", graphics_ctrl.memory_mapping);
      return;
    }
    if (sequencer.chain_four) {
      memory[(offset & ~3u & VGA_PLANE_MASK) + (offset & 3) * VGA_PLANE_SIZE] = value;
      if (line_offset > 0) {
        u32 rel = offset - start;
        unsigned column = (rel % line_offset) / 8;
        unsigned row = y_doublescan ? (rel / line_offset) / 12 : (rel / line_offset) / 24;
        memory_changed = 1;
        mark_tile(column, row);
      }
      return;
    }
  }

  // Planar write.
  u8 map_mask = sequencer.map_mask & 0x0F;
  if (map_mask == 0) return;
  const u32 plane_offset = offset & VGA_PLANE_MASK;
  if (plain_planar_store()) {
    store_plain(plane_offset, value, map_mask);
  } else {
    u8 new_byte[4];
    vga_write_mode_bytes(this, value, new_byte);
    u32 stride;
    u8 *at = vga_plane0(this, &stride) + plane_offset;
    if (map_mask & 1) at[0] = new_byte[0];
    if (map_mask & 2) at[stride] = new_byte[1];
    if (map_mask & 4) {
      if ((plane_offset & 0xE000) == charmap_address) {
        qx_screen->text_charbyte_changed((u16)(plane_offset & 0x1FFF), new_byte[2]);
      }
      at[2 * stride] = new_byte[2];
    }
    if (map_mask & 8) at[3 * stride] = new_byte[3];
  }
  memory_changed = 1;
  mark_planar_tiles(offset, start);
}

// Text, font and plain planar stores: the byte itself goes to every enabled plane.
inline bool qx_vga_c::plain_planar_store() const {
  const auto &gc = graphics_ctrl;
  return gc.write_mode == 0 && gc.bitmask == 0xFF && gc.raster_op == 0 &&
         !(gc.enable_set_reset & 0x0F) && !(gc.data_rotate & 7) && !vbe.enabled;
}

inline void qx_vga_c::store_plain(u32 plane_offset, u8 value, u8 map_mask) {
  u8 *at = memory + plane_offset;
  if (map_mask & 1) at[0] = value;
  if (map_mask & 2) at[VGA_PLANE_SIZE] = value;
  if (map_mask & 4) {
    if ((plane_offset & 0xE000) == charmap_address)
      qx_screen->text_charbyte_changed((u16)(plane_offset & 0x1FFF), value);
    at[2 * VGA_PLANE_SIZE] = value;
  }
  if (map_mask & 8) at[3 * VGA_PLANE_SIZE] = value;
}

// The tiles that show the planar byte at window offset `offset` (display start `start`).
inline void qx_vga_c::mark_planar_tiles(u32 offset, u32 start) {
  if (line_offset == 0) return;
  if (graphics_ctrl.shift_reg == 2) {
    // Unchained 256 colours: each byte holds one pixel of each of four planes.
    u32 rel = offset - start;
    unsigned column = ((rel % line_offset) * 4) / 8;
    unsigned row = y_doublescan ? (rel / line_offset) / 12 : (rel / line_offset) / 24;
    mark_tile(column, row);
    return;
  }
  if (line_compare < vertical_display_end) {
    // The part of the screen below the split line shows memory from offset 0.
    unsigned column = x_dotclockdiv2 ? offset % line_offset : (offset % line_offset) / 2;
    unsigned scan = y_doublescan ? line_compare + 1 + (offset / line_offset) * 2
                                 : line_compare + 1 + offset / line_offset;
    mark_tile(column, scan / 24);
  }
  if (offset >= start) {
    u32 rel = offset - start;
    unsigned column = x_dotclockdiv2 ? rel % line_offset : (rel % line_offset) / 2;
    unsigned row = y_doublescan ? (rel / line_offset) / 12 : (rel / line_offset) / 24;
    mark_tile(column, row);
  }
}

// The tiles mark_planar_tiles marks for every offset from `first` to `last`. Within one line of
// `line_offset` bytes a byte's column never falls as its offset rises and skips none, so each
// line's part of the span marks the columns from its first byte's to its last's.
void qx_vga_c::mark_planar_span(u32 first, u32 last, u32 start) {
  if (line_offset == 0) return;
  auto main_row = [this](u32 line) { return y_doublescan ? line / 12 : line / 24; };
  const bool above_start = last >= start;
  const u32 lo = std::max(first, start) - start, hi = last - start;
  if (graphics_ctrl.shift_reg == 2) {
    // The byte path's offsets below the start wrap round to rows far below any screen.
    if (above_start) mark_line_spans(lo, hi, true, main_row);
    return;
  }
  const bool halve = !x_dotclockdiv2;
  if (line_compare < vertical_display_end) {
    mark_line_spans(first, last, halve, [this](u32 line) {
      return (y_doublescan ? line_compare + 1 + line * 2 : line_compare + 1 + line) / 24;
    });
  }
  if (above_start) mark_line_spans(lo, hi, halve, main_row);
}

// Marks, for each line that the values `lo` to `hi` meet, the tiles of that line's columns, a
// column being the value's place in its line (halved where `halve`); rows rise with the line.
template <class RowOf>
void qx_vga_c::mark_line_spans(u32 lo, u32 hi, bool halve, RowOf row_of) {
  const u32 L = line_offset;
  for (u32 line = lo / L; line <= hi / L; line++) {
    const unsigned row = row_of(line);
    if (row >= VGA_TILE_ROWS) return;
    const u64 base = (u64)line * L;
    const u32 from = (u32)(std::max<u64>(lo, base) - base);
    const u32 to = (u32)(std::min<u64>(hi, base + L - 1) - base);
    const unsigned c_end = std::min<unsigned>(halve ? to / 2 : to, VGA_TILE_COLUMNS - 1);
    for (unsigned c = halve ? from / 2 : from; c <= c_end; c++) tile_dirty[c][row] = 1;
  }
}

// A store of several bytes at once (a word or doubleword store, or a string store's run: a text
// screen's clear, a font's load) gives every byte as mem_write would, with the tests that cannot
// change between its bytes made once.
void qx_vga_c::mem_write_run(u64 addr, unsigned len, const u8 *bytes) {
  const u64 last = addr + len - 1;
  const bool plain = len > 1 && !extension_active() && !graphics_ctrl.graphics_alpha &&
                     (vbe.lfb_address == 0 || last < vbe.lfb_address) && addr >= 0xA0000 &&
                     last <= 0xBFFFF && plain_planar_store();
  const s32 first = plain ? vga_window_offset(this, addr) : -1;
  if (first < 0 || vga_window_offset(this, last) < 0) {
    for (unsigned i = 0; i < len; i++) mem_write(addr + i, bytes[i]);
    return;
  }
  u8 map_mask = sequencer.map_mask & 0x0F;
  if (map_mask == 0) return;
  const u32 start = ((u32)CRTC.reg[0x0C] << 8) | CRTC.reg[0x0D];
  memory_changed = 1;
  for (unsigned i = 0; i < len; i++)
    store_plain(((u32)first + i) & VGA_PLANE_MASK, bytes[i], map_mask);
  mark_planar_span((u32)first, (u32)first + len - 1, start);
}
