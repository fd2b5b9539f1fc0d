#pragma once
// What the video adapters need of the display back end: its start-up with the adapter's tile
// size, its limits, and the screen updates (text pages, tiles, the palette, the mode's dimensions
// and the text font). The display (ui/) implements it and becomes `qx_screen` when it is made the
// current display; while there is none `qx_screen` is null.

#include "frame/types.h"
#include "video/vga_records.h"

class qx_screen_port_c {
 public:
  virtual void init(int argc, char **argv, unsigned tile_width, unsigned tile_height) = 0;
  virtual void get_capabilities(u16 *xres, u16 *yres, u16 *bpp) = 0;
  virtual void text_update(u8 *old_text, u8 *new_text, unsigned long cursor_x,
                           unsigned long cursor_y, qx_vga_tminfo_t tm_info) = 0;
  virtual void graphics_tile_update(u8 *tile, unsigned x, unsigned y) = 0;
  virtual qx_svga_tileinfo_t *graphics_tile_info(qx_svga_tileinfo_t *info) = 0;
  virtual u8 *graphics_tile_get(unsigned x, unsigned y, unsigned *w, unsigned *h) = 0;
  virtual void graphics_tile_update_in_place(unsigned x, unsigned y, unsigned w, unsigned h) = 0;
  virtual void flush() = 0;
  virtual void clear_screen() = 0;
  virtual bool palette_change(unsigned index, unsigned red, unsigned green, unsigned blue) = 0;
  virtual void dimension_update(unsigned x, unsigned y, unsigned fheight, unsigned fwidth,
                                unsigned bpp) = 0;
  // The text font in plane 2 changed: all of it, or the byte at `address`.
  virtual void text_charmap_changed(const u8 *font) = 0;
  virtual void text_charbyte_changed(u16 address, u8 data) = 0;

 protected:
  ~qx_screen_port_c() = default;
};

extern qx_screen_port_c *qx_screen;

// Makes the null display the current one, for an adapter started while there is none; the
// display back ends (ui/nogui.cc) install it.
extern void (*qx_start_null_display)();
