// The desktop display back end ("win32"): the guest screen in a window of its own, with the
// header bar as a tool bar above it and a status bar below. A user-interface thread owns the
// window (the GTK host layer's GUI thread); the simulation thread draws into an off-screen bitmap
// and collects the input that thread has queued.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <mutex>

#include "ui/gui.h"

// Input ring event words.
#define EVENT_KEY_RELEASE 0x80000000u
#define EVENT_MOUSE_MOTION 0x22000000u
#define EVENT_MOUSE_BUTTONS 0x20000000u
#define EVENT_HEADERBAR 0x08000000u

// Reasons of terminateEmul.
#define END_WINDOW_CLOSED 1
#define END_NO_INSTANCE 2
#define END_FONT_FAILURE 3
#define END_NORMAL 4
#define END_HEADER_FAILURE 5
#define END_DISPLAY_LOST 6  // the X connection broke (the window destroyed by another client)

#define WIN32_RING_SIZE 20
#define WIN32_MAX_BITMAPS 17
#define WIN32_MAX_HEADERBAR 12
#define WIN32_STATUS_PARTS 13
#define WIN32_SURFACE_WIDTH 2560
#define WIN32_SURFACE_HEIGHT 1600

struct input_event {
  u32 event;
  s32 dx, dy, dz;
  u32 buttons;
};

class qx_win32_gui_c : public qx_gui_c {
 public:
  void specific_init(int argc, char **argv, unsigned tile_width, unsigned tile_height,
                     unsigned headerbar_y) override;
  void text_update(u8 *old_text, u8 *new_text, unsigned long cursor_x, unsigned long cursor_y,
                   qx_vga_tminfo_t tm_info) override;
  void graphics_tile_update(u8 *tile, unsigned x, unsigned y) override;
  void handle_events() override;
  void flush() override;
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
  void mouse_enabled_changed_specific(bool val) override;
  void statusbar_setitem(int element, bool active, bool w = false) override;
  void set_tooltip(unsigned hbar_id, const char *tip) override;
  void show_ips(u32 ips_count) override;
  void get_capabilities(u16 *xres, u16 *yres, u16 *bpp) override;
  void exit() override;
};

// State shared by the window thread and the simulation thread (one display per run).
struct ui_shared_info {
  std::recursive_mutex draw_lock, key_lock, mouse_lock;
  std::atomic<u32> ui_ended{0};
  std::atomic<u32> ui_ready{0};
  GtkWidget *main_window = nullptr;
  GtkWidget *sim_window = nullptr;  // the drawing area
  GtkWidget *toolbar = nullptr;
  GtkWidget *statusbar = nullptr;
  GtkWidget *status_label[WIN32_STATUS_PARTS] = {};
  bool thread_started = false;
  bool toolbar_visible = false;
};

struct win32_geometry {
  unsigned dimension_x = 640, dimension_y = 480, current_bpp = 8;
  unsigned stretch_factor = 1, stretched_x = 640, stretched_y = 480;
  unsigned text_mode = 0, text_cols = 80, text_rows = 25;
  unsigned x_char = 8, y_char = 16;
  unsigned x_tilesize = 16, y_tilesize = 24;
  int desktop_x = 0, desktop_y = 0;
  bool full_screen = false, query_full_screen = false;
};

extern ui_shared_info stInfo;
extern win32_geometry w32geo;
extern qx_win32_gui_c *theWin32Gui;

// Window thread (win32_window.cc).
void terminateEmul(int reason);
void enq_key_event(u32 key, u32 flags);
void enq_mouse_event();
u32 win32_ring_count();

// Drawing (win32_draw.cc).
void win32_draw_create();
void win32_draw_release();
void win32_draw_paint(cairo_t *cr);
void resize_main_window();
void create_vga_font();

// Input (win32_input.cc).
void win32_input_init();
void win32_input_connect(GtkWidget *sim_window);
u32 win32_scancode_of_keycode(unsigned hardware_keycode);
u32 win32_qx_key_of_event(u32 event);
void win32_capture_timer();
void SetMouseCapture();
extern char szMouseEnable[40], szMouseDisable[64], szMouseTooltip[64];

// Tool bar, status bar (win32_toolbar.cc).
GtkWidget *win32_toolbar_create();
GtkWidget *win32_statusbar_create();
void SetStatusText(int part, const char *text, bool active, bool write);
void win32_toolbar_release();
void win32_ips_show_pending();
void MyTimer();
