// The RFB display back end: shows the guest screen to one remote viewer over the RFB protocol
// (version 3.3) and takes the viewer's keys and pointer as guest input. The picture lives in one
// server-side buffer of BGR233 pixels: the header bar on top, the guest area, an 18-line status
// bar at the bottom.
//
// Deliberate choices: the server listens on 127.0.0.1 unless the display option "address=" names
// another address; the server thread only queues what the client asks (input, update requests,
// encodings, pixel format, mouse-capture toggles) and the simulation thread applies it in
// handle_events; pixels go out in the client's true-colour format when it asks for one other
// than BGR233; everything drawn is clipped to the server's buffer.
#pragma once

#include "ui/gui.h"

class qx_rfb_gui_c : public qx_gui_c {
 public:
  ~qx_rfb_gui_c() override;
  void specific_init(int argc, char **argv, unsigned tile_width, unsigned tile_height,
                     unsigned headerbar_y) override;
  void text_update(u8 *old_text, u8 *new_text, unsigned long cursor_x, unsigned long cursor_y,
                   qx_vga_tminfo_t tm_info) override;
  void graphics_tile_update(u8 *tile, unsigned x, unsigned y) override;
  qx_svga_tileinfo_t *graphics_tile_info(qx_svga_tileinfo_t *info) override;
  u8 *graphics_tile_get(unsigned x, unsigned y, unsigned *w, unsigned *h) override;
  void graphics_tile_update_in_place(unsigned x, unsigned y, unsigned w, unsigned h) override;
  void handle_events() override;
  void flush() override {}
  void clear_screen() override;
  bool palette_change(unsigned index, unsigned red, unsigned green, unsigned blue) override;
  void dimension_update(unsigned x, unsigned y, unsigned fheight, unsigned fwidth,
                        unsigned bpp) override;
  unsigned create_bitmap(const unsigned char *bmap, unsigned xdim, unsigned ydim) override;
  unsigned headerbar_bitmap(unsigned bmap_id, unsigned alignment, void (*f)()) override;
  void replace_bitmap(unsigned hbar_id, unsigned bmap_id) override;
  void show_headerbar() override;
  int get_clipboard_text(u8 **bytes, s32 *nbytes) override;
  int set_clipboard_text(char *text, u32 len) override;
  void mouse_enabled_changed_specific(bool val) override { (void)val; }
  void statusbar_setitem(int element, bool active, bool w = false) override;
  void exit() override;
  void show_ips(u32 ips_count) override;
  void get_capabilities(u16 *xres, u16 *yres, u16 *bpp) override;
};

// Keysym of an X keysym name ("XK_a"), 0xffffffff when unknown: the host-key converter of RFB
// keymap files.
u32 convertStringToRfbKey(const char *name);
