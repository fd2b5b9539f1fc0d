// VGA screen refresh: text pages, 8-bit tiles of the standard graphics modes and direct drawing
// of the display-extension modes into the display's frame buffer.
#include <cstring>

#include "platform/pc_system.h"
#include "video/screen_port.h"
#include "video/vga.h"
#include "video/vga_internal.h"

// Cursor blink: refreshes left in the current phase, and the phase.
static unsigned cs_counter = 1;
// Starting hidden with a count of 1 makes the first text refresh flip the phase to visible and
// load blink_reload.
static bool cs_visible = false;

void qx_vga_c::timer_handler(void *this_ptr) {
  (void)this_ptr;
  update();
  // Runs even when update() returned early and drew nothing.
  qx_screen->flush();
}

void qx_vga_c::trigger_timer(void *this_ptr) {
  timer_handler(this_ptr);
}

void qx_vga_c::redraw_area(unsigned x0, unsigned y0, unsigned width, unsigned height) {
  if (width == 0 || height == 0) return;
  // update() leaves a graphics mode untouched while this flag is clear, so marked tiles alone
  // would not be drawn. In text mode it makes update_text() run before the blink count expires.
  memory_changed = 1;
  if (!graphics_ctrl.graphics_alpha && !vbe.enabled) {
    // Text: forget what the display was given so that every cell is drawn again.
    memset(text_copy, 0, text_copy_used);
    // text_copy_used is the largest size update_text() has copied since the last reset, so wiping
    // that many bytes covers every stale cell and the count can start again.
    text_copy_used = 0;
    return;
  }
  // Standard modes use the size last reported to the display. A zero size must stop here, because
  // limit - 1 below would wrap.
  unsigned limit_w = vbe.enabled ? vbe.xres : old_iWidth;
  unsigned limit_h = vbe.enabled ? vbe.yres : old_iHeight;
  if (limit_w == 0 || limit_h == 0) return;
  unsigned xt0 = x0 / VGA_TILE_WIDTH;
  unsigned yt0 = y0 / VGA_TILE_HEIGHT;
  // The last tile is inclusive, hence the - 1: a rectangle one pixel wide gives xt1 == xt0. For a
  // start beyond the screen the last screen column is used, which leaves the loop empty unless
  // both fall in the same tile.
  unsigned xt1 = x0 < limit_w ? (x0 + width - 1) / VGA_TILE_WIDTH : (limit_w - 1) / VGA_TILE_WIDTH;
  unsigned yt1 =
      y0 < limit_h ? (y0 + height - 1) / VGA_TILE_HEIGHT : (limit_h - 1) / VGA_TILE_HEIGHT;
  for (unsigned yt = yt0; yt <= yt1; yt++) {
    for (unsigned xt = xt0; xt <= xt1; xt++) mark_tile(xt, yt);
  }
}

// The caller receives a pointer to text_copy itself, so later refreshes change what it sees. In
// graphics modes both sizes become 0 and the pointer is not written, so the sizes must be tested
// first.
void qx_vga_c::get_text_snapshot(u8 **text_snapshot, unsigned *txHeight, unsigned *txWidth) {
  if (graphics_ctrl.graphics_alpha) {
    *txHeight = 0;
    *txWidth = 0;
    return;
  }
  *text_snapshot = text_copy;
  unsigned msl = CRTC.reg[0x09] & 0x1F;
  unsigned rows = (vertical_display_end + 1) / (msl + 1);
  unsigned cols = CRTC.reg[0x01] + 1;
  // Never hand out more rows than the text copy holds.
  unsigned max_rows = VGA_TEXT_COPY_SIZE / (cols * 2);
  *txHeight = rows < max_rows ? rows : max_rows;
  *txWidth = cols;
}

void qx_vga_c::determine_screen_dimensions(unsigned *height, unsigned *width) {
  unsigned h = CRTC.reg[0x01] + 1;
  // Bits 8 and 9 of the last displayed line come from bits 1 and 6 of CRTC 0x07. With 0x12 = 0xDF
  // and 0x07 = 0x3E this gives 0x1DF + 1 = 480 lines.
  unsigned v =
      (CRTC.reg[0x12] | ((CRTC.reg[0x07] & 0x02) << 7) | ((CRTC.reg[0x07] & 0x40) << 3)) + 1;
  switch (graphics_ctrl.shift_reg) {
    case 0:
      if (CRTC.reg[0x06] == 0xBF) {
        if (CRTC.reg[0x17] == 0xA3 && CRTC.reg[0x14] == 0x40 && CRTC.reg[0x09] == 0x41) {
          *width = 320;
          *height = 240;
        } else {
          *width = x_dotclockdiv2 ? h * 16 : h * 8;
          *height = v;
        }
      } else if (v > 399 && h * 8 > 639) {
        *width = h * 8;
        *height = v;
      } else {
        *width = 640;
        *height = 480;
      }
      break;
    // The size is in screen dots, not guest pixels: the 320x200 mode with 80 character clocks and
    // 400 scan lines yields 640x400, and vga_pixel() undoes the doubling.
    case 2:
      *width = h * 8;
      *height = v;
      break;
    default: *width = x_dotclockdiv2 ? h * 16 : h * 8; *height = v;
  }
}

void qx_vga_c::update() {
  qx_vga_c *vga = theVga;
  // Text mode passes even without a memory change, because update_text() must keep counting for
  // the cursor blink.
  if (vga->graphics_ctrl.graphics_alpha && !vga->memory_changed) return;
  // These early returns leave memory_changed, the dirty tiles and the blink count as they are, so
  // pending drawing is done once the screen is on again.
  if (!vga->enabled || !vga->attribute_ctrl.video_enabled) return;
  if (!vga->sequencer.reset1 || !vga->sequencer.reset2) return;
  if (vga->sequencer.reg1 & 0x20) return;
  // Nothing is drawn during the modelled vertical retrace.
  if (qx_pc_system.time_usec() % 13888 < 70) return;

  if (vga->extension_active()) {
    vga->update_direct();
  } else if (!vga->graphics_ctrl.graphics_alpha) {
    vga->update_text();
  } else {
    vga->update_tiles();
  }
}

void qx_vga_c::update_text() {
  bool blink_changed = false;
  cs_counter--;
  // With time left in the phase, a refresh goes on only for changed memory. Such a refresh still
  // uses up one count but does not flip the phase.
  if (!memory_changed && cs_counter > 0) return;
  if (cs_counter == 0) {
    cs_visible = !cs_visible;
    cs_counter = blink_reload;
    blink_changed = true;
  }

  qx_vga_tminfo_t tm_info;
  memset(&tm_info, 0, sizeof(tm_info));
  // The CRTC counts characters and each cell takes two bytes, hence the shift. Registers 0x07 and
  // 0xD0 give 0x7D0, or byte 0xFA0 = 4000, the cell just after a full 80x25 page.
  tm_info.start_address = (u16)((((u32)CRTC.reg[0x0C] << 8) | CRTC.reg[0x0D]) << 1);
  tm_info.cursor_start_line = CRTC.reg[0x0A] & 0x3F;
  // Bit 5 is the CRTC's own cursor-off bit. Because it is ORed in, a cursor the guest has switched
  // off stays off in both phases.
  if (!cs_visible) tm_info.cursor_start_line |= 0x20;
  tm_info.cursor_end_line = CRTC.reg[0x0B] & 0x1F;
  tm_info.line_offset = (u16)(CRTC.reg[0x13] << 2);
  tm_info.line_compare = (u16)line_compare;
  tm_info.pan_y = CRTC.reg[0x08] & 0x1F;
  tm_info.line_graphics_enabled = attribute_ctrl.mode_ctrl.enable_line_graphics;
  tm_info.panning_below_split = attribute_ctrl.mode_ctrl.pixel_panning_compat;
  tm_info.blink_state = 0;
  if (attribute_ctrl.mode_ctrl.blink_intensity) {
    tm_info.blink_state = QX_TEXT_BLINK_MODE;
    if (blink_changed) tm_info.blink_state |= QX_TEXT_BLINK_TOGGLE;
    if (cs_visible) tm_info.blink_state |= QX_TEXT_BLINK_STATE;
  }
  unsigned cell_width;
  if (sequencer.reg1 & 0x01) {
    tm_info.pan_x = attribute_ctrl.horiz_pel_panning & 7;
    cell_width = 8;
  } else {
    // With nine-dot cells the register value 8 means no shift, and 0 to 7 mean a shift of 1 to 8
    // dots.
    tm_info.pan_x = attribute_ctrl.horiz_pel_panning < 8 ? attribute_ctrl.horiz_pel_panning + 1 : 0;
    cell_width = 9;
  }

  unsigned columns = CRTC.reg[0x01] + 1;
  unsigned msl = CRTC.reg[0x09] & 0x1F;
  // A zero register would mean a single column, so 80 columns of 16-line cells are assumed
  // instead.
  if (CRTC.reg[0x01] == 0) {
    columns = 80;
    msl = 15;
  } else if (msl == 1 && vertical_display_end == 399) {
    // Two-line cells on a 400-line screen are treated as four lines high, which gives 100 rows
    // instead of 200.
    msl = 3;
  }
  unsigned height = vertical_display_end + 1;
  unsigned width = cell_width * columns;
  unsigned rows = height / (msl + 1);
  u32 text_bytes = rows * ((u32)CRTC.reg[0x13] << 2);
  // text_bytes is the length of the memcpy below, so it must not exceed the copy buffer. An 80x25
  // page with an offset register of 40 needs 25 * 160 = 4000 bytes.
  if (text_bytes > VGA_TEXT_COPY_SIZE) {
    error("update(): text mode: out of memory");
    return;
  }
  // The last_bpp test catches the return from a deeper extension mode that happened to have the
  // same size.
  if (width != old_iWidth || height != old_iHeight || msl != old_MSL || last_bpp > 8) {
    qx_screen->dimension_update(width, height, msl + 1, cell_width, 8);
    old_iWidth = width;
    old_iHeight = height;
    old_MSL = msl;
    last_bpp = 8;
  }

  unsigned long cursor_x, cursor_y;
  // Masking to 16 bits wraps the cursor just as the u16 cast wraps start_address, so the two can
  // be compared.
  u32 cursor_address = ((((u32)CRTC.reg[0x0E] << 8) | CRTC.reg[0x0F]) << 1) & 0xFFFF;
  if (cursor_address < tm_info.start_address) {
    // A cursor before the displayed page gets coordinates outside the screen; the subtraction in
    // the other branch would wrap.
    cursor_x = 0xFFFF;
    cursor_y = 0xFFFF;
  } else {
    // Bytes become cells, then row and column. With start 4000 and cursor byte 4170 the distance
    // is 85 cells, which is row 1, column 5 on 80 columns.
    unsigned n = (cursor_address - tm_info.start_address) / 2;
    unsigned c = width / cell_width;
    cursor_y = n / c;
    cursor_x = n % c;
  }
  // The display gets the previous contents and the current ones side by side, so text_copy must
  // not be refreshed before this call.
  qx_screen->text_update(text_copy, memory + tm_info.start_address, cursor_x, cursor_y, tm_info);
  // The copy is taken after every update, not only after a memory change: the display marks the
  // cursor cells in it to force their redraw, and the text snapshot must show what the screen
  // shows, not those marks.
  memcpy(text_copy, memory + tm_info.start_address, text_bytes);
  if (text_bytes > text_copy_used) text_copy_used = text_bytes;
  memory_changed = 0;
}

// Colour index of pixel (x, y) of a standard graphics mode (and of the 4-bit extension modes).
// All reads wrap inside their plane so that no register value reaches outside video memory.
static inline u8 vga_pixel(qx_vga_c *vga, unsigned x, unsigned y, u32 start) {
  unsigned line = vga->y_doublescan ? y >> 1 : y;
  const u8 *mem = vga->memory;
  switch (vga->graphics_ctrl.shift_reg) {
    case 0: {
      if (vga->graphics_ctrl.memory_mapping == 3) {
        u32 off = (((line & 1) << 13) + (line >> 1) * 80 + start + x / 8) & VGA_PLANE_MASK;
        unsigned bit = (mem[off] >> (7 - (x & 7))) & 1;
        return vga->attribute_ctrl.palette_reg[bit];
      }
      if (vga->x_dotclockdiv2) x >>= 1;
      u32 plane_stride = VGA_PLANE_SIZE;
      u32 plane_mask = VGA_PLANE_MASK;
      // The split line is given in scan lines, so it is halved along with the line number.
      u32 lc = vga->y_doublescan ? vga->line_compare >> 1 : vga->line_compare;
      // In the 4-bit extension mode the planes lie further apart, the start comes from the offset
      // registers, and a compare value of 0xFFFF switches the split off.
      if (vga->vbe.enabled && vga->vbe.bpp == 4) {
        plane_stride = 1u << VBE_DISPI_4BPP_PLANE_SHIFT;
        plane_mask = plane_stride - 1;
        start = vga->vbe.virtual_start;
        lc = 0xFFFF;
      }
      u32 off = line > lc ? (line - lc - 1) * vga->line_offset + x / 8
                          : line * vga->line_offset + start + x / 8;
      off &= plane_mask;
      unsigned bit = 7 - (x & 7);
      u8 attribute = 0;
      // Plane p supplies bit p of the attribute.
      for (unsigned p = 0; p < 4; p++) attribute |= ((mem[p * plane_stride + off] >> bit) & 1) << p;
      attribute &= vga->attribute_ctrl.color_plane_enable;
      if (vga->attribute_ctrl.mode_ctrl.blink_intensity) attribute ^= 0x08;
      u8 pal = vga->attribute_ctrl.palette_reg[attribute & 0x0F];
      // Either the colour select register replaces bits 4 to 7 of the palette entry, or its bits 2
      // and 3 supply bits 6 and 7. Entry 0x2A with select 5 gives 0x5A in the first case and 0x6A
      // in the second.
      if (vga->attribute_ctrl.mode_ctrl.internal_palette_size) {
        return (pal & 0x0F) | (vga->attribute_ctrl.color_select << 4);
      }
      return (pal & 0x3F) | ((vga->attribute_ctrl.color_select & 0x0C) << 4);
    }
    case 1: {
      if (vga->x_dotclockdiv2) x >>= 1;
      // Four pixels share a byte, leftmost in the top bits: x = 5 is in byte 1, shifted right by
      // 4.
      u32 off = (((line & 1) << 13) + (line >> 1) * 80 + start + x / 4) & VGA_PLANE_MASK;
      unsigned index = (mem[off] >> (2 * (3 - (x & 3)))) & 3;
      return vga->attribute_ctrl.palette_reg[index];
    }
    default: {
      // A 256-colour pixel is two screen dots wide.
      unsigned p = x / 2;
      u32 base = start + line * vga->line_offset;
      // Both layouts spread neighbouring pixels over the four planes but step differently inside
      // them. Pixel 7 is in plane 3 either way, at base + 4 when chained and at base + 1 when not.
      if (vga->sequencer.chain_four) {
        u32 off = (base + (p & ~3u)) & VGA_PLANE_MASK;
        return mem[off + (p & 3) * VGA_PLANE_SIZE];
      }
      u32 off = (base + p / 4) & VGA_PLANE_MASK;
      return mem[off + (p & 3) * VGA_PLANE_SIZE];
    }
  }
}

void qx_vga_c::update_tiles() {
  u32 start = ((u32)CRTC.reg[0x0C] << 8) | CRTC.reg[0x0D];
  unsigned width, height;
  determine_screen_dimensions(&height, &width);
  if (width != old_iWidth || height != old_iHeight || last_bpp > 8) {
    qx_screen->dimension_update(width, height, 0, 0, 8);
    old_iWidth = width;
    old_iHeight = height;
    last_bpp = 8;
  }
  if (graphics_ctrl.shift_reg >= 2 && sequencer.chain_four && !misc_output.select_high_bank) {
    panic("update: select_high_bank != 1");
  }
  for (unsigned yc = 0, yt = 0; yc < height; yc += VGA_TILE_HEIGHT, yt++) {
    for (unsigned xc = 0, xt = 0; xc < width; xc += VGA_TILE_WIDTH, xt++) {
      // The range tests must come first, since they guard the index into tile_dirty.
      if (xt >= VGA_TILE_COLUMNS || yt >= VGA_TILE_ROWS || !tile_dirty[xt][yt]) continue;
      // Tiles are filled whole, even where the right or bottom one reaches past the screen size.
      for (unsigned r = 0; r < VGA_TILE_HEIGHT; r++) {
        u8 *row = tile_buffer + r * VGA_TILE_WIDTH;
        for (unsigned c = 0; c < VGA_TILE_WIDTH; c++)
          row[c] = vga_pixel(this, xc + c, yc + r, start);
      }
      tile_dirty[xt][yt] = 0;
      qx_screen->graphics_tile_update(tile_buffer, xc, yc);
    }
  }
  memory_changed = 0;
}

// Moves a component whose top bit lies at `from_top` so that its top lies at `to_top`.
static inline u32 vga_move_component(u32 value, unsigned from_top, unsigned to_top) {
  // Low bits that a wider target gains stay zero. Full 5-bit red, 0xF800 with top 16, moved to top
  // 24 becomes 0xF80000.
  return to_top >= from_top ? value << (to_top - from_top) : value >> (from_top - to_top);
}

void qx_vga_c::update_direct() {
  qx_svga_tileinfo_t info = {};
  if (qx_screen->graphics_tile_info(&info) == nullptr) {
    panic("cannot get svga tile info");
    return;
  }
  if (info.indexed && vbe.bpp != 8) {
    error("current guest pixel format is unsupported on indexed colour host displays");
    return;
  }
  unsigned guest_bytes = vbe.bpp_multiplier;
  // Rounding up makes a 15-bit host pixel take two bytes.
  unsigned host_bytes = (info.bits_per_pixel + 7) / 8;
  // Palette entries hold 6-bit or 8-bit components; vbe_write() rescales them when the DAC width
  // changes.
  unsigned dac_top = vbe.dac_8bit ? 8 : 6;
  for (unsigned yc = 0, yt = 0; yc < vbe.yres; yc += VGA_TILE_HEIGHT, yt++) {
    for (unsigned xc = 0, xt = 0; xc < vbe.xres; xc += VGA_TILE_WIDTH, xt++) {
      if (xt >= VGA_TILE_COLUMNS || yt >= VGA_TILE_ROWS || !tile_dirty[xt][yt]) continue;
      unsigned w = 0, h = 0;
      u8 *dst = qx_screen->graphics_tile_get(xc, yc, &w, &h);
      // A tile the display does not hand out keeps its dirty mark.
      if (dst == nullptr) continue;
      for (unsigned r = 0; r < h; r++) {
        u8 *out = dst + r * info.line_bytes;
        // Computed in 64 bits so that the bounds test below sees no wrapped value. At 800x600 with
        // 16 bits and no offset, row 100, column 50 lies at 100 * 1600 + 50 * 2 = 160100.
        u64 src = (u64)vbe.virtual_start + (u64)(yc + r) * line_offset + (u64)xc * guest_bytes;
        for (unsigned c = 0; c < w; c++, src += guest_bytes, out += host_bytes) {
          // Pixels that would lie past video memory read as black.
          const u8 *pix = src + guest_bytes <= memory_size ? memory + src : nullptr;
          u32 red = 0, green = 0, blue = 0, host = 0;
          unsigned top_r = 8, top_g = 8, top_b = 8;
          switch (vbe.bpp) {
            case 8:
              if (pix && info.indexed) {
                host = pix[0];
                break;
              }
              if (pix) {
                red = pel.data[pix[0]].red;
                green = pel.data[pix[0]].green;
                blue = pel.data[pix[0]].blue;
              }
              top_r = top_g = top_b = dac_top;
              break;
            case 15: {
              u32 q = pix ? pix[0] | (pix[1] << 8) : 0;
              // Components stay at their bit positions in the pixel; the top_ values tell
              // vga_move_component() where each one ends.
              blue = q & 0x1F;
              green = q & 0x3E0;
              red = q & 0x7C00;
              top_b = 5;
              top_g = 10;
              top_r = 15;
              break;
            }
            case 16: {
              u32 q = pix ? pix[0] | (pix[1] << 8) : 0;
              blue = q & 0x1F;
              green = q & 0x7E0;
              red = q & 0xF800;
              top_b = 5;
              top_g = 11;
              top_r = 16;
              break;
            }
            // Depths 24 and 32 store blue, green, red in that order, and a fourth byte is ignored.
            default:
              if (pix) {
                blue = pix[0];
                green = pix[1];
                red = pix[2];
              }
              break;
          }
          if (!info.indexed) {
            host = (vga_move_component(red, top_r, info.red_top) & info.red_mask) |
                   (vga_move_component(green, top_g, info.green_top) & info.green_mask) |
                   (vga_move_component(blue, top_b, info.blue_top) & info.blue_mask);
          }
          // Writing byte by byte makes the result independent of the byte order of the machine
          // running this. 0x1234 is stored as 34 12 when little_endian is set, otherwise as 12 34.
          for (unsigned b = 0; b < host_bytes; b++) {
            unsigned shift = info.little_endian ? 8 * b : 8 * (host_bytes - 1 - b);
            out[b] = (u8)(host >> shift);
          }
        }
      }
      qx_screen->graphics_tile_update_in_place(xc, yc, w, h);
      tile_dirty[xt][yt] = 0;
    }
  }
  // Recorded so that update_text() and update_tiles() notice a change of size when a standard mode
  // returns.
  old_iWidth = vbe.xres;
  old_iHeight = vbe.yres;
  memory_changed = 0;
}
