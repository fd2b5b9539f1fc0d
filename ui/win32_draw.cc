// Desktop display: drawing into the off-screen bitmap, painting the window from it, the guest
// screen size with the horizontal stretch of narrow text modes, and full screen.
#include <cstring>

#include "platform/devices.h"
#include "ui/gtk_host.h"
#include "ui/win32.h"

// Turns the guest's text, graphics tiles and palette into pixels of one off-screen bitmap and
// shows that bitmap in the window. The drawing calls write ARGB pixels at the guest's own width
// and widen a damage rectangle through updateUpdated; flush posts that rectangle to the window
// thread, and win32_draw_paint copies the bitmap there with the stretch applied. Both threads use
// the bitmap under draw_lock, and until win32_draw_create has made it the drawing calls return at
// once. Size changes enter through dimension_update, which picks the stretch factor and then has
// resize_main_window fit the window or go to full screen.
static cairo_surface_t *MemoryBitmap = nullptr;
static u32 cmap[259];  // guest palette as 0xffrrggbb, plus the 16-bpp spare entries
// Up to 32 rows for each character: byte 0 holds the eight left columns with bit 7 leftmost, and
// bit 7 of byte 1 is the ninth column.
static u8 vgafont[256][32][2];
// Palette index of each of the sixteen text colours, so a colour is found as
// cmap[text_pal_idx[n]].
static u8 text_pal_idx[16];
// Cursor cell of the last text_update, followed by the panning and split line it drew with; the
// next call compares against them to find what must be drawn again.
static unsigned prev_cursor_x = 0, prev_cursor_y = 0;
static u8 h_panning = 0, v_panning = 0;
static u16 line_compare = 0x3ff;
// Damage since the last flush, in window pixels after stretching and with inclusive edges; the
// edges mean nothing while valid is false.
static struct {
  int left, top, right, bottom;
  bool valid;
} updated_area;
static bool font_created = false;

// The built-in 8 x 16 glyphs used until the VGA loads its font: a plain box for every
// printable character so that text is visible, blank for space and the control range.
static void builtin_glyph(unsigned c, u8 rows[16]) {
  std::memset(rows, 0, 16);
  if (c <= 0x20 || c == 0xff) return;
  // Rows 2 and 13 are bars over columns 1 to 6 (0x7e); the rows between have only the two sides,
  // columns 1 and 6 (0x42).
  for (int r = 2; r < 14; r++) rows[r] = (r == 2 || r == 13) ? 0x7e : 0x42;
}

void create_vga_font() {
  for (unsigned c = 0; c < 256; c++) {
    u8 rows[16];
    builtin_glyph(c, rows);
    // Rows 16 to 31 and the ninth column are cleared too, so nothing of an earlier font remains.
    std::memset(vgafont[c], 0, sizeof(vgafont[c]));
    for (int r = 0; r < 16; r++) vgafont[c][r][0] = rows[r];
  }
  font_created = true;
}

void win32_draw_create() {
  std::lock_guard<std::recursive_mutex> lock(stInfo.draw_lock);
  if (!MemoryBitmap) {
    // The bitmap gets its full size once, so a new guest resolution needs no reallocation.
    MemoryBitmap =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, WIN32_SURFACE_WIDTH, WIN32_SURFACE_HEIGHT);
    // On failure cairo returns an error surface, not null. It is destroyed and the pointer set to
    // null, which is the state the drawing calls test for.
    if (cairo_surface_status(MemoryBitmap) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(MemoryBitmap);
      MemoryBitmap = nullptr;
    }
  }
}

void win32_draw_release() {
  std::lock_guard<std::recursive_mutex> lock(stInfo.draw_lock);
  if (MemoryBitmap) cairo_surface_destroy(MemoryBitmap);
  MemoryBitmap = nullptr;
  font_created = false;
}

// Takes inclusive guest pixels. Only x is stretched: with factor 2, columns 8 to 15 become 16 to
// 31, the +1 and -1 covering both halves of the last doubled pixel.
static void updateUpdated(int x1, int y1, int x2, int y2) {
  x1 *= (int)w32geo.stretch_factor;
  x2 = (x2 + 1) * (int)w32geo.stretch_factor - 1;
  if (!updated_area.valid) {
    updated_area = {x1, y1, x2, y2, true};
    return;
  }
  if (x1 < updated_area.left) updated_area.left = x1;
  if (y1 < updated_area.top) updated_area.top = y1;
  if (x2 > updated_area.right) updated_area.right = x2;
  if (y2 > updated_area.bottom) updated_area.bottom = y2;
}

// The stride counts bytes, so the cast comes after the sum. The caller must have checked that
// MemoryBitmap is not null and that y lies inside the surface.
static u32 *surface_row(int y) {
  return (u32 *)(cairo_image_surface_get_data(MemoryBitmap) +
                 y * cairo_image_surface_get_stride(MemoryBitmap));
}

// One glyph part (font column fx, font row fy, w x h) at (x, y).
static void DrawBitmap(unsigned ch, int x, int y, int fx, int fy, int w, int h, u8 attr) {
  if (!MemoryBitmap) return;
  // The low half of the attribute picks the foreground and the high half the background: 0x1f is
  // colour 15 on colour 1.
  u32 fg = cmap[text_pal_idx[attr & 0x0f]], bg = cmap[text_pal_idx[attr >> 4]];
  for (int r = 0; r < h; r++) {
    if (y + r >= WIN32_SURFACE_HEIGHT || fy + r >= 32) break;
    u32 *row = surface_row(y + r);
    // The nine columns form one value with bit 8 leftmost, so the mask below tests bit 8 for
    // column 0 and bit 0 for column 8.
    unsigned bits = (vgafont[ch][fy + r][0] << 1) | (vgafont[ch][fy + r][1] >> 7);
    for (int c = 0; c < w && x + c < WIN32_SURFACE_WIDTH; c++) {
      row[x + c] = (bits & (0x100 >> (fx + c))) ? fg : bg;
    }
  }
  updateUpdated(x, y, x + w - 1, y + h - 1);
}

// Draws the cells that differ between old_text and new_text, two bytes each (character,
// attribute). What alters the picture without altering the text, such as a new font, palette,
// panning, split line or blink phase, sets forceUpdate and so redraws every cell.
void qx_win32_gui_c::text_update(u8 *old_text, u8 *new_text, unsigned long cursor_x,
                                 unsigned long cursor_y, qx_vga_tminfo_t tm_info) {
  std::lock_guard<std::recursive_mutex> lock(stInfo.draw_lock);
  if (!stInfo.ui_ready || !MemoryBitmap) return;
  bool blink_mode = tm_info.blink_state & QX_TEXT_BLINK_MODE;
  bool blink_visible = tm_info.blink_state & QX_TEXT_BLINK_STATE;
  bool forceUpdate = blink_mode && (tm_info.blink_state & QX_TEXT_BLINK_TOGGLE);
  unsigned yChar = w32geo.y_char, xChar = w32geo.x_char;

  if (font_changed) {
    for (unsigned c = 0; c < 256; c++) {
      if (!glyph_changed[c]) continue;
      for (unsigned r = 0; r < 32; r++) {
        u8 b = r < yChar ? text_font[c * 32 + r] : 0;
        vgafont[c][r][0] = b;
        // With line graphics on, characters 0xc0 to 0xdf repeat their eighth pixel in the ninth
        // column, so that box lines join across cells; the others get background there.
        vgafont[c][r][1] = (r < yChar && c >= 0xc0 && c <= 0xdf && tm_info.line_graphics_enabled)
                               ? (b & 1) << 7
                               : 0;
      }
      glyph_changed[c] = 0;
    }
    font_changed = 0;
    forceUpdate = true;
  }
  for (unsigned i = 0; i < 16; i++) {
    u8 idx = qx_devices.vga_dev ? DEV_vga_get_actl_pal_idx(i) : (u8)i;
    if (idx != text_pal_idx[i]) forceUpdate = true;
    text_pal_idx[i] = idx;
  }

  // A panning as wide or as high as the character cell (a preset row scan beyond the cell's last
  // scan line) is not drawn.
  const u8 pan_x = tm_info.pan_x < xChar ? tm_info.pan_x : 0;
  const u8 pan_y = tm_info.pan_y < yChar ? tm_info.pan_y : 0;
  if (pan_x != h_panning || pan_y != v_panning || tm_info.line_compare != line_compare) {
    h_panning = pan_x;
    v_panning = pan_y;
    line_compare = tm_info.line_compare;
    forceUpdate = true;
  }

  unsigned line_offset = tm_info.line_offset;
  unsigned cols = w32geo.text_cols, rows = w32geo.text_rows;
  // Storing the complement makes the old text differ from the new, which forces this cell to be
  // drawn and wipes the former cursor. The bounds test is needed because the screen may have
  // shrunk since the position was saved.
  if (prev_cursor_x < cols && prev_cursor_y < rows) {
    unsigned at = prev_cursor_y * line_offset + prev_cursor_x * 2;
    old_text[at] = ~new_text[at];
  }
  bool cursor_shown = tm_info.cursor_start_line <= tm_info.cursor_end_line &&
                      tm_info.cursor_start_line < yChar && cursor_y < rows && cursor_x < cols;
  // The cursor is where video memory holds the character at the cursor address: above the
  // split that is the offset from the start address, below it the offset from address 0.
  u32 cursor_at = 0xffffffff;
  if (cursor_shown) {
    cursor_at = (u32)(cursor_y * line_offset + cursor_x * 2);
    old_text[cursor_at] = ~new_text[cursor_at];
  }
  const u32 split_cursor_at = cursor_shown ? tm_info.start_address + cursor_at : 0xffffffff;

  // A panned screen shows parts of one more row and column than it has. The old text holds the
  // rows and columns of the screen only, so those extra cells are always drawn.
  unsigned row_count = rows + (v_panning ? 1 : 0);
  unsigned split_row = row_count + 1, split_font_rows = 0;  // no split on screen
  const unsigned dim_y = w32geo.dimension_y;
  if (line_compare < dim_y) {
    split_row = (line_compare + v_panning) / yChar;
    split_font_rows = (line_compare + v_panning) % yChar + 1;
  }
  u8 *text_base = new_text - tm_info.start_address;  // video memory address 0
  const u8 *new_row = new_text;
  u8 *old_row = old_text;
  bool below_split = false;
  unsigned hp = h_panning;
  unsigned y = 0, ys = 0;
  while (row_count > 0) {
    unsigned top, font_row = 0, height = yChar;
    if (below_split) {
      top = line_compare + ys * yChar + 1;
      if (row_count == 1) {
        // The last row gets the lines left over: of 400 lines with the split at 199, 200 remain,
        // which makes 13 rows with the last one cut to 8 lines.
        height = (dim_y - line_compare - 1) % yChar;
        if (height == 0) height = yChar;
      }
    } else if (v_panning) {
      if (y == 0) {
        top = 0;
        font_row = v_panning;
        height = yChar - v_panning;
      } else {
        top = y * yChar - v_panning;
        if (row_count == 1) height = v_panning;
      }
    } else {
      top = y * yChar;
    }
    const bool split_here = !below_split && y == split_row;
    if (split_here && split_font_rows - font_row < height) height = split_font_rows - font_row;
    const bool extra_row = !below_split && y >= rows;
    const unsigned columns = cols + (hp ? 1 : 0);
    for (unsigned x = 0; x < columns; x++) {
      unsigned left = x * xChar, font_col = 0, width = xChar;
      // Columns are trimmed in the same way: the first loses its hp left pixels, the others move
      // left by hp, and the extra one shows hp pixels.
      if (hp) {
        if (x == 0) {
          font_col = hp;
          width = xChar - hp;
        } else {
          left -= hp;
          if (x == cols) width = hp;
        }
      }
      const unsigned at = ys * line_offset + x * 2;
      const u8 ch = new_row[x * 2];
      u8 attr = new_row[x * 2 + 1];
      const bool always = forceUpdate || below_split || extra_row || x >= cols;
      // Testing always first also keeps old_row from being read for the extra cells, which have no
      // counterpart there.
      if (!always && ch == old_row[x * 2] && attr == old_row[x * 2 + 1]) continue;
      if (blink_mode) {
        // In blink mode bit 7 means blinking and is not part of the background colour. In the
        // hidden phase the foreground takes the background colour: 0x9f becomes 0x1f and then
        // 0x11.
        attr &= 0x7f;
        if (!blink_visible && (new_row[x * 2 + 1] & 0x80)) attr = (attr & 0x70) | (attr >> 4);
      }
      DrawBitmap(ch, (int)left, (int)top, (int)font_col, (int)font_row, (int)width, (int)height,
                 attr);
      if (at == (below_split ? split_cursor_at : cursor_at)) {
        // The cursor's scan lines that fall inside the drawn part of the cell, inverted.
        u8 swapped = (u8)((attr << 4) | (attr >> 4));
        unsigned first = tm_info.cursor_start_line, last = tm_info.cursor_end_line;
        if (last >= yChar) last = yChar - 1;
        if (first < font_row) first = font_row;
        if (last > font_row + height - 1) last = font_row + height - 1;
        if (first <= last)
          DrawBitmap(ch, (int)left, (int)(top + first - font_row), (int)font_col, (int)first,
                     (int)width, (int)(last - first + 1), swapped);
      }
    }
    row_count--;
    if (split_here) {
      // The rest of the screen shows video memory from address 0, from its first scan line.
      below_split = true;
      new_row = text_base;
      ys = 0;
      if (tm_info.panning_below_split) hp = 0;
      row_count = (dim_y - line_compare - 1 + yChar - 1) / yChar;
      // Skips the advance below, since new_row and ys already stand at the first row of the lower
      // part.
      continue;
    }
    new_row += line_offset;
    old_row += line_offset;
    y++;
    ys++;
  }
  prev_cursor_x = (unsigned)cursor_x;
  prev_cursor_y = (unsigned)cursor_y;
}

void qx_win32_gui_c::graphics_tile_update(u8 *tile, unsigned x0, unsigned y0) {
  std::lock_guard<std::recursive_mutex> lock(stInfo.draw_lock);
  if (!MemoryBitmap) return;
  unsigned tw = w32geo.x_tilesize, th = w32geo.y_tilesize, bpp = w32geo.current_bpp;
  unsigned pixel_bytes = bpp == 15 ? 2 : (bpp + 7) / 8;
  for (unsigned r = 0; r < th && y0 + r < WIN32_SURFACE_HEIGHT; r++) {
    u32 *row = surface_row((int)(y0 + r));
    const u8 *src = tile + r * tw * pixel_bytes;
    for (unsigned c = 0; c < tw && x0 + c < WIN32_SURFACE_WIDTH; c++, src += pixel_bytes) {
      u32 argb;
      switch (bpp) {
        case 8: argb = cmap[src[0]]; break;
        case 15: {
          unsigned p = src[0] | (src[1] << 8);
          // Scales each 5-bit channel to 0..255: 16 becomes 16 * 255 / 31 = 131, and 31 becomes
          // exactly 255.
          argb = 0xff000000u | ((p >> 10 & 31) * 255 / 31) << 16 | ((p >> 5 & 31) * 255 / 31) << 8 |
                 (p & 31) * 255 / 31;
          break;
        }
        case 16: {
          unsigned p = src[0] | (src[1] << 8);
          // Green has six bits here, hence the divisor 63.
          argb = 0xff000000u | ((p >> 11 & 31) * 255 / 31) << 16 | ((p >> 5 & 63) * 255 / 63) << 8 |
                 (p & 31) * 255 / 31;
          break;
        }
        default: argb = 0xff000000u | src[2] << 16 | src[1] << 8 | src[0]; break;
      }
      row[x0 + c] = argb;
    }
  }
  updateUpdated((int)x0, (int)y0, (int)(x0 + tw - 1), (int)(y0 + th - 1));
}

void qx_win32_gui_c::flush() {
  std::lock_guard<std::recursive_mutex> lock(stInfo.draw_lock);
  if (!updated_area.valid) return;
  int x = updated_area.left, y = updated_area.top;
  int w = updated_area.right + 1 - x, h = updated_area.bottom + 1 - y;
  // The posted closure carries its own copy of the rectangle, so drawing from here on can start a
  // new one before the window thread has run it.
  updated_area.valid = false;
  gtk_host_post([x, y, w, h] {
    if (stInfo.sim_window) gtk_widget_queue_draw_area(stInfo.sim_window, x, y, w, h);
  });
}

// The window thread paints the damaged part from the off-screen bitmap, scaled by the stretch
// factor with the nearest-pixel filter so that doubled pixels stay sharp.
void win32_draw_paint(cairo_t *cr) {
  std::lock_guard<std::recursive_mutex> lock(stInfo.draw_lock);
  if (!MemoryBitmap) return;
  // The pixels were written straight into the surface memory, so cairo must be told before it uses
  // the surface as a source.
  cairo_surface_mark_dirty(MemoryBitmap);
  cairo_scale(cr, w32geo.stretch_factor, 1);
  cairo_set_source_surface(cr, MemoryBitmap, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr, 0, 0, w32geo.dimension_x, w32geo.dimension_y);
  cairo_fill(cr);
}

void qx_win32_gui_c::clear_screen() {
  std::lock_guard<std::recursive_mutex> lock(stInfo.draw_lock);
  if (!stInfo.ui_ready || !MemoryBitmap) return;
  for (unsigned y = 0; y < w32geo.stretched_y && y < WIN32_SURFACE_HEIGHT; y++) {
    u32 *row = surface_row((int)y);
    for (unsigned x = 0; x < w32geo.stretched_x && x < WIN32_SURFACE_WIDTH; x++)
      row[x] = 0xff000000u;
  }
  // The guest width is passed, not the stretched one, because updateUpdated applies the factor
  // itself.
  updateUpdated(0, 0, (int)w32geo.dimension_x - 1, (int)w32geo.dimension_y - 1);
}

bool qx_win32_gui_c::palette_change(unsigned index, unsigned red, unsigned green, unsigned blue) {
  u32 argb = 0xff000000u | (red & 0xff) << 16 | (green & 0xff) << 8 | (blue & 0xff);
  // In 16 bpp, entries 0 to 2 go to the spare slots, from which dimension_update restores them
  // when that depth is left. This is the one case that returns false.
  if (w32geo.current_bpp == 16 && index < 3) {
    cmap[256 + index] = argb;
    return false;
  }
  if (index < 256) cmap[index] = argb;
  return true;
}

void qx_win32_gui_c::dimension_update(unsigned x, unsigned y, unsigned fheight, unsigned fwidth,
                                      unsigned bpp) {
  w32geo.text_mode = fheight != 0;
  // A font height of 0 means graphics and leaves the cell values alone. In text mode they are set
  // before the size test, since a new font can keep the size: 640 x 400 has 25 rows of 16 lines
  // but 50 rows of 8.
  if (fheight > 0) {
    w32geo.x_char = fwidth;
    w32geo.y_char = fheight;
    w32geo.text_cols = x / fwidth;
    w32geo.text_rows = y / fheight;
  }
  if (x == w32geo.dimension_x && y == w32geo.dimension_y && bpp == w32geo.current_bpp) return;
  {
    std::lock_guard<std::recursive_mutex> lock(stInfo.draw_lock);
    w32geo.dimension_x = x;
    w32geo.dimension_y = y;
    w32geo.stretched_x = x;
    w32geo.stretched_y = y;
    w32geo.stretch_factor = 1;
    // Only text is doubled: 360 pixels of text become 720 in the window, while a 320-pixel
    // graphics mode stays at 320.
    if (fheight > 0 && x < 400) {
      w32geo.stretch_factor = 2;
      w32geo.stretched_x = 2 * x;
    }
    // Palette entries 0-2 give way to the colour masks while in 16 bpp.
    bool was16 = w32geo.current_bpp == 16, is16 = bpp == 16;
    if (is16 && !was16) {
      for (int i = 0; i < 3; i++) cmap[256 + i] = cmap[i];
    } else if (was16 && !is16) {
      for (int i = 0; i < 3; i++) cmap[i] = cmap[256 + i];
    }
    w32geo.current_bpp = bpp;
  }
  // Called with draw_lock released, as the window thread takes that lock to paint.
  resize_main_window();
  info("dimension update x=%d y=%d fontheight=%d fontwidth=%d bpp=%d", x, y, fheight, fwidth, bpp);
  fb_width = (u16)x;
  fb_height = (u16)y;
  fb_bpp = (u8)bpp;
}

void resize_main_window() {
  gtk_host_run([] {
    if (!stInfo.main_window) return;
    GtkWindow *window = GTK_WINDOW(stInfo.main_window);
    // A guest screen as high as the desktop leaves no room for the bars, so it goes to full
    // screen. The note is shown the first time only, and an unknown desktop height (0) keeps the
    // window.
    if (w32geo.desktop_y > 0 && (int)w32geo.stretched_y >= w32geo.desktop_y) {
      if (!w32geo.query_full_screen) {
        w32geo.query_full_screen = true;
        GtkWidget *note = gtk_message_dialog_new(
            window, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
            "Going into fullscreen mode -- Alt-Enter to revert");
        gtk_window_set_title(GTK_WINDOW(note), "Going fullscreen");
        g_signal_connect(note, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
        gtk_widget_show(note);
      }
      if (stInfo.toolbar) gtk_widget_hide(stInfo.toolbar);
      if (stInfo.statusbar) gtk_widget_hide(stInfo.statusbar);
      gtk_window_fullscreen(window);
      w32geo.full_screen = true;
    } else {
      if (w32geo.full_screen) {
        gtk_window_unfullscreen(window);
        w32geo.full_screen = false;
        if (stInfo.toolbar && stInfo.toolbar_visible) gtk_widget_show(stInfo.toolbar);
        if (stInfo.statusbar) gtk_widget_show(stInfo.statusbar);
      }
      gtk_widget_set_size_request(stInfo.sim_window, (int)w32geo.stretched_x,
                                  (int)w32geo.stretched_y);
      // Asking for 1 x 1 makes GTK shrink the window to the least size its contents allow, which
      // the size request above determines.
      gtk_window_resize(window, 1, 1);
    }
  });
}

void qx_win32_gui_c::get_capabilities(u16 *xres, u16 *yres, u16 *bpp) {
  if (w32geo.desktop_y > 0) {
    *xres = (u16)w32geo.desktop_x;
    *yres = (u16)w32geo.desktop_y;
  } else {
    *xres = 1024;
    *yres = 768;
  }
  *bpp = 32;
}
