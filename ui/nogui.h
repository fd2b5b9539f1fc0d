// The null display back end ("nogui").
#pragma once

#include "ui/gui.h"

// Lets a machine run without a screen: the drawing, bitmap, event and clipboard calls drop their
// arguments, so adapters can use this object like a real display. specific_init only logs, and
// dimension_update is the one call that records anything, the frame size and depth.
class qx_nogui_gui_c : public qx_gui_c {
 public:
  void specific_init(int argc, char **argv, unsigned tile_width, unsigned tile_height,
                     unsigned headerbar_y) override;
  void text_update(u8 *old_text, u8 *new_text, unsigned long cursor_x, unsigned long cursor_y,
                   qx_vga_tminfo_t tm_info) override {
    (void)old_text;
    (void)new_text;
    (void)cursor_x;
    (void)cursor_y;
    (void)tm_info;
  }
  void graphics_tile_update(u8 *tile, unsigned x, unsigned y) override {
    (void)tile;
    (void)x;
    (void)y;
  }
  void handle_events() override {}
  void flush() override {}
  void clear_screen() override {}
  bool palette_change(unsigned index, unsigned red, unsigned green, unsigned blue) override {
    (void)index;
    (void)red;
    (void)green;
    (void)blue;
    // No colour is kept here, so false reports that the call changed nothing on display.
    return false;
  }
  void dimension_update(unsigned x, unsigned y, unsigned fheight, unsigned fwidth,
                        unsigned bpp) override;
  unsigned create_bitmap(const unsigned char *bmap, unsigned xdim, unsigned ydim) override {
    (void)bmap;
    (void)xdim;
    (void)ydim;
    // Nothing is stored, so each bitmap gets the same id.
    return 0;
  }
  unsigned headerbar_bitmap(unsigned bmap_id, unsigned alignment, void (*f)()) override {
    (void)bmap_id;
    (void)alignment;
    (void)f;
    return 0;
  }
  void replace_bitmap(unsigned hbar_id, unsigned bmap_id) override {
    (void)hbar_id;
    (void)bmap_id;
  }
  void show_headerbar() override {}
  int get_clipboard_text(u8 **bytes, s32 *nbytes) override {
    (void)bytes;
    (void)nbytes;
    // Reports 0 and leaves *bytes and *nbytes as the caller set them.
    return 0;
  }
  int set_clipboard_text(char *text, u32 len) override {
    (void)text;
    (void)len;
    return 0;
  }
  void mouse_enabled_changed_specific(bool val) override { (void)val; }
  void exit() override;
};
