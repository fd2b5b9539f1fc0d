// Cirrus screen refresh: the mode from the registers, dirty tiles of the linear frame buffer
// converted into the display's pixel format, and the hardware cursor laid over them.
#include "video/svga_cirrus.h"

#include "video/screen_port.h"

namespace {

// A component whose top bit is bit `from` - 1 moved so that its top bit is bit `to` - 1.
u32 move_component(u32 value, unsigned from, unsigned to) {
  // Moving up fills the low bits with zeros, so 0x3F moved from 6 to 8 becomes 0xFC; moving down
  // drops the low bits.
  return to > from ? value << (to - from) : value >> (from - to);
}

void store_host_pixel(u8 *out, u32 host, unsigned host_bytes, bool little_endian) {
  for (unsigned b = 0; b < host_bytes; b++) {
    // For 0x1234 in two bytes, little-endian order stores 34 12 and the other order 12 34.
    unsigned shift = little_endian ? 8 * b : 8 * (host_bytes - 1 - b);
    out[b] = (u8)(host >> shift);
  }
}

// All three components share one top: 6 for palette values, 8 for whole bytes from video memory.
// The masks cut away bits that the display's fields have no room for.
u32 host_colour(const qx_svga_tileinfo_t *info, u32 red, u32 green, u32 blue, unsigned top) {
  return (move_component(red, top, info->red_top) & info->red_mask) |
         (move_component(green, top, info->green_top) & info->green_mask) |
         (move_component(blue, top, info->blue_top) & info->blue_mask);
}

}  // namespace

void qx_svga_cirrus_c::svga_timer_handler(void *this_ptr) {
  (void)this_ptr;
  theSvga->svga_update();
  qx_screen->flush();
}

void qx_svga_cirrus_c::svga_modeupdate() {
  // CR01 counts groups of eight pixels less one, so 0x4F gives 640. The height takes bits 8 and 9
  // from CR07: CR12 0xDF with CR07 bit 1 set gives 223 + 256 + 1 = 480.
  u32 width = ((u32)crtc.reg[0x01] + 1) * 8;
  u32 height = (u32)crtc.reg[0x12] + 256 * ((crtc.reg[0x07] >> 1) & 1) +
               512 * ((crtc.reg[0x07] >> 6) & 1) + 1;
  if (crtc.reg[0x1A] & 0x01) height *= 2;
  u32 bpp = 8, dispbpp = 4;
  if (sequencer.reg[0x07] & 0x01) {
    switch (sequencer.reg[0x07] & 0x0E) {
      case 0: bpp = dispbpp = 8; break;
      case 2:
      case 6:
        bpp = 16;
        // Both formats take two bytes per pixel, so svga_bpp stays 16 for address arithmetic,
        // while svga_dispbpp tells 5-5-5 from 5-6-5 for the colour conversion.
        dispbpp = (hidden_dac.data & 0x01) ? 16 : 15;
        break;
      case 4: bpp = dispbpp = 24; break;
      case 8: bpp = dispbpp = 32; break;
      default:
        panic("unknown bpp - seqencer.reg[0x07] = %02x", sequencer.reg[0x07]);
        bpp = 8;
        dispbpp = 4;
        break;
    }
  }
  if (width != svga_xres || height != svga_yres || dispbpp != svga_dispbpp) {
    info("switched to %u x %u x %u", width, height, dispbpp);
  }
  svga_xres = width;
  svga_yres = height;
  svga_bpp = bpp;
  svga_dispbpp = dispbpp;
  // Gathers a 20-bit start address: bits 0-15 from CR0D and CR0C, bit 16 from CR1B bit 0, bits
  // 17-18 from CR1B bits 2-3 and bit 19 from CR1D bit 7. It counts units of four bytes, so CR0C
  // 0x10 alone gives byte 0x4000.
  u32 start = crtc.reg[0x0D] | ((u32)crtc.reg[0x0C] << 8) | (((u32)crtc.reg[0x1B] & 0x01) << 16) |
              (((u32)crtc.reg[0x1B] & 0x0C) << 15) | (((u32)crtc.reg[0x1D] & 0x80) << 12);
  svga_display_start = start * 4;
}

// Works in a fixed order: settle the mode, widen a full redraw into tile marks, then draw the
// marked tiles. While the sequencer is in reset or video is off it returns before touching any
// flag, so pending work waits for a later call.
void qx_svga_cirrus_c::svga_update() {
  if (!qx_vga_c::sequencer.reset1 || !qx_vga_c::sequencer.reset2 || !attribute_ctrl.video_enabled) {
    return;
  }
  if (!(sequencer.reg[0x07] & 0x01)) {
    if (svga_mode_dirty) {
      memory_changed = 1;
      svga_mode_dirty = 0;
    }
    qx_vga_c::update();
    return;
  }
  if (svga_mode_dirty) {
    // Must come first, because the display size and the full redraw below use the values it sets.
    svga_modeupdate();
    qx_screen->dimension_update(svga_xres, svga_yres, 0, 0, svga_dispbpp);
    svga_mode_dirty = 0;
    svga_full_redraw = 1;
    last_bpp = (u8)svga_dispbpp;
  }
  if (svga_full_redraw) {
    // Also raises svga_tiles_dirty, so it has to run before the early return that tests that flag.
    redraw_area(0, 0, svga_xres, svga_yres);
    svga_full_redraw = 0;
  }
  if (!svga_tiles_dirty) return;
  // Covers the whole pass; the marks in tile_dirty are cleared one by one as tiles are drawn. A
  // tile that gets skipped keeps its mark until this flag is raised again.
  svga_tiles_dirty = 0;

  qx_svga_tileinfo_t info = {};
  if (qx_screen->graphics_tile_info(&info) == nullptr) {
    panic("cannot get svga tile info");
    return;
  }
  // An indexed display receives the guest's palette index unchanged, so only 8 bpp modes can be
  // shown on it.
  if (info.indexed) {
    if (svga_dispbpp != 8) {
      if (svga_dispbpp == 4 || svga_dispbpp == 15 || svga_dispbpp == 16 || svga_dispbpp == 24 ||
          svga_dispbpp == 32) {
        error(
            "current guest pixel format is unsupported on indexed colour host displays, "
            "svga_dispbpp=%d",
            svga_dispbpp);
      }
      return;
    }
  } else {
    if (svga_dispbpp == 4) {
      error("cannot draw 4bpp SVGA");
      return;
    }
    if (svga_dispbpp != 8 && svga_dispbpp != 15 && svga_dispbpp != 16 && svga_dispbpp != 24 &&
        svga_dispbpp != 32) {
      return;
    }
  }

  // Uses svga_bpp because a svga_dispbpp of 15 would divide down to one byte. The host depth is
  // rounded up for the same reason: 15 bits need two bytes.
  unsigned guest_bytes = svga_bpp / 8;
  unsigned host_bytes = (info.bits_per_pixel + 7) / 8;
  for (unsigned r = 0; 24 * r < svga_yres; r++) {
    for (unsigned c = 0; 16 * c < svga_xres; c++) {
      // Tiles outside the map have no mark and are redrawn on each pass. The test must stand
      // before the tile_dirty access to keep the indexes in range.
      bool in_map = c < VGA_TILE_COLUMNS && r < VGA_TILE_ROWS;
      if (in_map && !tile_dirty[c][r]) continue;
      unsigned w = 0, h = 0;
      u8 *tile = qx_screen->graphics_tile_get(16 * c, 24 * r, &w, &h);
      // A display smaller than the mode has no room for this tile.
      if (tile == nullptr || w == 0 || h == 0 || w > 16 || h > 24) continue;
      for (unsigned line = 0; line < h; line++) {
        u8 *out = tile + line * info.line_bytes;
        u64 src =
            (u64)svga_display_start + (u64)(24 * r + line) * svga_pitch + (u64)16 * c * guest_bytes;
        for (unsigned px = 0; px < w; px++, src += guest_bytes, out += host_bytes) {
          // Pixels past the end of video memory show as black (index 0).
          const u8 *pix = src + guest_bytes <= memory_size ? memory + src : nullptr;
          u32 host = 0;
          if (info.indexed) {
            host = pix ? pix[0] : 0;
          } else if (pix) {
            switch (svga_dispbpp) {
              case 8: {
                const auto &e = pel.data[pix[0]];
                host = host_colour(&info, e.red, e.green, e.blue, 6);
                break;
              }
              case 15: {
                u32 q = pix[0] | (pix[1] << 8);
                // Fields are masked in place rather than shifted down, so red's top is 15, green's
                // 10 and blue's 5. Full red 0x7C00 moved to a top of 24 becomes 0xF80000.
                host = (move_component(q & 0x7C00, 15, info.red_top) & info.red_mask) |
                       (move_component(q & 0x03E0, 10, info.green_top) & info.green_mask) |
                       (move_component(q & 0x001F, 5, info.blue_top) & info.blue_mask);
                break;
              }
              case 16: {
                u32 q = pix[0] | (pix[1] << 8);
                host = (move_component(q & 0xF800, 16, info.red_top) & info.red_mask) |
                       (move_component(q & 0x07E0, 11, info.green_top) & info.green_mask) |
                       (move_component(q & 0x001F, 5, info.blue_top) & info.blue_mask);
                break;
              }
              // Serves 24 and 32 bpp: memory holds blue, green, red in that order, and a fourth
              // byte is ignored.
              default: host = host_colour(&info, pix[2], pix[1], pix[0], 8); break;
            }
          }
          store_host_pixel(out, host, host_bytes, info.little_endian);
        }
      }
      // Drawn after the pixels and before the tile is handed over, because the cursor's inverting
      // pixels need the fresh picture beneath them.
      draw_hardware_cursor(16 * c, 24 * r, &info);
      qx_screen->graphics_tile_update_in_place(16 * c, 24 * r, w, h);
      if (in_map) tile_dirty[c][r] = 0;
    }
  }
}

void qx_svga_cirrus_c::draw_hardware_cursor(unsigned xt, unsigned yt, qx_svga_tileinfo_t *info) {
  unsigned size = hw_cursor.size;
  unsigned x = hw_cursor.x, y = hw_cursor.y;
  if (size == 0) return;
  // A cursor at x 10 of size 32 covers columns 10 to 41, so it meets the tiles at 0, 16 and 32 but
  // not the one at 48.
  if (xt >= x + size || x >= xt + 16 || yt >= y + size || y >= yt + 24) return;
  unsigned bits_per_pixel = info->bits_per_pixel == 15 ? 16 : info->bits_per_pixel;
  unsigned host_bytes = (bits_per_pixel + 7) / 8;
  unsigned w = 0, h = 0;
  u8 *tile = qx_screen->graphics_tile_get(xt, yt, &w, &h);
  if (tile == nullptr || w > 16 || h > 24) return;
  if (size != 32 && size != 64) {
    error("unsupported hardware cursor size");
    return;
  }
  u32 fg, bg;
  if (info->indexed) {
    fg = 0xFF;
    bg = 0x00;
  } else {
    const u8 *p = hidden_dac.palette;
    // The cursor colours are entries 15 and 0 of the hidden palette; at three bytes an entry,
    // entry 15 starts at byte 45.
    fg = host_colour(info, p[45], p[46], p[47], 6);
    bg = host_colour(info, p[0], p[1], p[2], 6);
  }
  // Patterns lie in the last 16 KB of video memory. Size 32 keeps two whole planes of 128 bytes
  // one after the other; size 64 alternates eight bytes of each plane on every line. SR13 value 5
  // selects offset 0x500 for size 32, but 0x400 for size 64, whose patterns start on 1 KB steps.
  u32 base = memory_size - 0x4000;
  u32 pattern, stride, plane1;
  if (size == 32) {
    pattern = base + (((u32)sequencer.reg[0x13] << 8) & 0x3F00);
    stride = 4;
    plane1 = 128;
  } else {
    pattern = base + (((u32)sequencer.reg[0x13] << 8) & 0x3C00);
    stride = 16;
    plane1 = 8;
  }
  unsigned line_end = yt + 24 < y + size ? yt + 24 : y + size;
  unsigned x0 = xt > x ? xt : x;
  unsigned x1 = (xt + 16 < x + size ? xt + 16 : x + size) - 1;
  for (unsigned line = yt > y ? yt : y; line < line_end; line++) {
    // Lines and columns the display did not give room for are skipped.
    if (line - yt >= h) break;
    const u8 *row = memory + pattern + (line - y) * stride;
    u64 bits0 = 0, bits1 = 0;
    for (unsigned b = 0; b < size / 8; b++) {
      bits0 = (bits0 << 8) | row[b];
      bits1 = (bits1 << 8) | row[plane1 + b];
    }
    // Drops the pixels right of this tile, leaving column x1 in bit 0, and the loop then walks
    // leftwards. For x 10, size 32 and xt 16, x1 is 31 and the shift is 10.
    unsigned shift = x + size - (x1 + 1);
    bits0 >>= shift;
    bits1 >>= shift;
    for (unsigned col = x1 + 1; col-- > x0; bits0 >>= 1, bits1 >>= 1) {
      // The loop header still shifts both planes on a skipped column, which keeps bits and columns
      // in step.
      if (col - xt >= w) continue;
      u8 *out = tile + (line - yt) * info->line_bytes + (col - xt) * host_bytes;
      unsigned p0 = bits0 & 1, p1 = bits1 & 1;
      // Both planes set give the foreground, plane 1 alone the background, plane 0 alone inverts
      // the picture, and neither leaves it visible.
      if (p0 && p1) {
        store_host_pixel(out, fg, host_bytes, info->little_endian);
      } else if (p1) {
        store_host_pixel(out, bg, host_bytes, info->little_endian);
      } else if (p0) {
        for (unsigned b = 0; b < host_bytes; b++) out[b] = ~out[b];
      }
    }
  }
}
