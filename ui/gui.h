// The display interface: the one display object of a run (a back end derived
// from qx_gui_c, reached through qx_gui) and the services all back ends share:
// start-up, the header bar and its commands, a frame buffer the adapters draw
// into directly, a copy of the VGA font with change marks, status items and
// the mouse-capture toggle.
#pragma once

#include "frame/logio.h"
#include "frame/types.h"
#include "platform/display_port.h"
#include "video/screen_port.h"
#include "video/vga_records.h"

// Header-bar commands that may open a dialog.
#define DIALOG_FLOPPY 0x01
#define DIALOG_CDROM 0x02
#define DIALOG_SNAPSHOT 0x04
#define DIALOG_RUNTIME 0x08
#define DIALOG_USER 0x10
#define DIALOG_SAVE_RESTORE 0x20

// Mouse-toggle keys and buttons passed to mouse_toggle_check().
#define MOUSE_TOGGLE_CTRL 0x01
#define MOUSE_TOGGLE_ALT 0x02
#define MOUSE_TOGGLE_F10 0x04
#define MOUSE_TOGGLE_F12 0x08
#define MOUSE_TOGGLE_MIDDLE 0x10
#define MOUSE_TOGGLE_LEFT 0x20
#define MOUSE_TOGGLE_RIGHT 0x40

// Header-bar button alignment.
#define QX_GRAVITY_LEFT 10
#define QX_GRAVITY_RIGHT 11

#define QX_MAX_STATUSITEMS 10
#define QX_HEADERBAR_Y 32
// Frame buffer: the largest extension mode, 2560 x 1600 at 4 bytes.
#define QX_FRAME_BUFFER_WIDTH 2560
#define QX_FRAME_BUFFER_HEIGHT 1600
#define QX_FRAME_BUFFER_SIZE (QX_FRAME_BUFFER_WIDTH * QX_FRAME_BUFFER_HEIGHT * 4)
// get_user_key() answer for an unknown name.
#define QX_USER_KEY_UNKNOWN 0x7fffffffu

class qx_gui_c : public logfunctions, public qx_display_port_c, public qx_screen_port_c {
 public:
  qx_gui_c();
  virtual ~qx_gui_c();

  // Back-end operations.
  virtual void specific_init(int argc, char **argv, unsigned tile_width, unsigned tile_height,
                             unsigned headerbar_y) = 0;
  virtual void text_update(u8 *old_text, u8 *new_text, unsigned long cursor_x,
                           unsigned long cursor_y, qx_vga_tminfo_t tm_info) = 0;
  virtual void graphics_tile_update(u8 *tile, unsigned x, unsigned y) = 0;
  virtual qx_svga_tileinfo_t *graphics_tile_info(qx_svga_tileinfo_t *info);
  virtual u8 *graphics_tile_get(unsigned x, unsigned y, unsigned *w, unsigned *h);
  virtual void graphics_tile_update_in_place(unsigned x, unsigned y, unsigned w, unsigned h);
  virtual void handle_events() = 0;
  virtual void flush() = 0;
  virtual void clear_screen() = 0;
  virtual bool palette_change(unsigned index, unsigned red, unsigned green, unsigned blue) = 0;
  virtual void dimension_update(unsigned x, unsigned y, unsigned fheight, unsigned fwidth,
                                unsigned bpp) = 0;
  virtual unsigned create_bitmap(const unsigned char *bmap, unsigned xdim, unsigned ydim) = 0;
  virtual unsigned headerbar_bitmap(unsigned bmap_id, unsigned alignment, void (*f)()) = 0;
  virtual void replace_bitmap(unsigned hbar_id, unsigned bmap_id) = 0;
  virtual void show_headerbar() = 0;
  virtual int get_clipboard_text(u8 **bytes, s32 *nbytes) = 0;
  virtual int set_clipboard_text(char *text, u32 len) = 0;
  virtual void mouse_enabled_changed_specific(bool val) = 0;
  virtual void statusbar_setitem(int element, bool active, bool w = false);
  virtual void set_tooltip(unsigned hbar_id, const char *tip);
  virtual void exit() = 0;
  // Display mode: 100 configuration, 101 simulation.
  virtual void set_display_mode(int newmode);
  virtual u32 get_sighandler_mask();
  virtual void sighandler(int sig);
  virtual void show_ips(u32 ips_count);
  virtual void beep_on(float frequency);
  virtual void beep_off();
  virtual void get_capabilities(u16 *xres, u16 *yres, u16 *bpp);

  // Shared services.
  void init(int argc, char **argv, unsigned tile_width, unsigned tile_height);
  void cleanup();
  int register_statusitem(const char *text);
  void update_drive_status_buttons();
  bool mouse_toggle_check(u32 key, bool pressed);
  const char *get_toggle_info();

  static void set_text_charmap(const u8 *font);
  static void set_text_charbyte(u16 address, u8 data);
  void text_charmap_changed(const u8 *font) override { set_text_charmap(font); }
  void text_charbyte_changed(u16 address, u8 data) override { set_text_charbyte(address, data); }
  void mouse_capture_changed(bool enabled) override { mouse_enabled_changed(enabled); }
  static void toggle_mouse_enable();
  static void mouse_enabled_changed(bool val);
  static unsigned get_mouse_headerbar_id();
  static void init_signal_handlers();

  // Header-bar commands (plain functions for the back ends).
  static void floppyA_handler();
  static void floppyB_handler();
  static void cdromD_handler();
  static void power_handler();
  static void save_restore_handler();
  static void reset_handler();
  static void config_handler();
  static void snapshot_handler();
  static void paste_handler();
  static void copy_handler();
  static void userbutton_handler();
  // Text of the guest's text screen (malloc'ed, owned by the caller);
  // 0 on success, -1 in graphics modes.
  static s32 make_text_snapshot(char **snapshot, u32 *length);
  static void snapshot_checker(void *owner);

  // Read by the back ends.
  u32 floppy_a_inserted = 0;
  u32 floppy_b_inserted = 0;
  u32 cdrom_inserted = 0;

  u32 floppy_a_bitmap = 0, floppy_a_eject_bitmap = 0, floppy_a_button = 0;
  u32 floppy_b_bitmap = 0, floppy_b_eject_bitmap = 0, floppy_b_button = 0;
  u32 cdrom_bitmap = 0, cdrom_eject_bitmap = 0, cdrom_button = 0;
  u32 power_bitmap = 0, power_button = 0;
  u32 reset_bitmap = 0, reset_button = 0;
  u32 copy_bitmap = 0, copy_button = 0;
  u32 paste_bitmap = 0, paste_button = 0;
  u32 snapshot_bitmap = 0, snapshot_button = 0;
  u32 config_bitmap = 0, config_button = 0;
  u32 mouse_bitmap = 0, nomouse_bitmap = 0, mouse_button = 0;
  u32 user_bitmap = 0, user_button = 0;
  u32 save_restore_bitmap = 0, save_restore_button = 0;

  u8 text_font[8192] = {};
  u32 font_changed = 0;
  u32 glyph_changed[256] = {};
  u32 status_item_count = 0;
  char status_items[QX_MAX_STATUSITEMS][8] = {};
  u32 own_tile_api = 0;
  u16 fb_width = 640;
  u16 fb_height = 480;
  u16 fb_pitch = 640;
  u8 fb_bpp = 8;
  u8 *frame_buffer = nullptr;
  u32 dialog_capabilities = 0;
  u8 mouse_toggle_method = 0;
  u32 mouse_toggle_state = 0;
  char mouse_toggle_text[20] = {};
};

// The current display: a pointer that, when set, also makes the display the devices' display
// port and the video adapters' screen port (and clears them when it is cleared).
class qx_gui_handle_c {
 public:
  qx_gui_handle_c &operator=(qx_gui_c *gui);
  operator qx_gui_c *() const { return current; }
  qx_gui_c *operator->() const { return current; }
  // static_cast to a back end's own class.
  template <class T>
  explicit operator T *() const {
    return static_cast<T *>(current);
  }

 private:
  qx_gui_c *current = nullptr;
};

// The one display object; null until a display plugin entry has run.
extern qx_gui_handle_c qx_gui;

// Internal key code of a user-shortcut key name, QX_USER_KEY_UNKNOWN if none.
u32 get_user_key(const char *name);

// The display plugin entries (libnogui_LTX_plugin_init, ...) are declared in platform/plugin.h.
