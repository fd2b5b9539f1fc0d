// Desktop display: start-up, the window and its events, the input ring shared by the window
// thread and the simulation thread, and the end of the back end.
#include "ui/win32.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "frame/paramtree.h"
#include "platform/plugin.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "ui/gtk_host.h"
#include "ui/win32_entry.h"
#include "platform/isa/keymap.h"

ui_shared_info stInfo;
win32_geometry w32geo;
qx_win32_gui_c *theWin32Gui = nullptr;

static input_event keyevents[WIN32_RING_SIZE];
static u32 head = 0, tail = 0;
static bool win32config_interface = false;

static const char szWindowName[] = "Mirvo - Display";
// Set when the user closed the window (the window manager's close request): the run then ends
// as the user's quit, not as a failure.
static std::atomic<bool> closed_by_user{false};

int libwin32_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)plugin;
  (void)type;
  (void)argc;
  (void)argv;
  logfunctions *log = genlog ? genlog : pluginlog;
  log->info("installing %s module as the Mirvo GUI", "win32");
  theWin32Gui = new qx_win32_gui_c();
  qx_gui = theWin32Gui;
  return 0;
}

void libwin32_LTX_plugin_fini() {}

// --- the input ring -------------------------------------------------------------------------

u32 win32_ring_count() {
  std::lock_guard<std::recursive_mutex> lock(stInfo.key_lock);
  return (tail + WIN32_RING_SIZE - head) % WIN32_RING_SIZE;
}

// Appends one event; the caller holds key_lock. Modifier presses repeated by the host's
// auto-repeat are dropped, and the left Ctrl some layouts send with AltGr is taken back.
void enq_key_event(u32 key, u32 flags) {
  static bool shift_l = false, shift_r = false, ctrl_l = false, ctrl_r = false, alt_l = false,
              alt_r = false;
  if (flags == 0) {
    bool *flag = nullptr;
    switch (key) {
      case 0x2a: flag = &shift_l; break;
      case 0x36: flag = &shift_r; break;
      case 0x1d: flag = &ctrl_l; break;
      case 0x11d: flag = &ctrl_r; break;
      case 0x38: flag = &alt_l; break;
      case 0x138:
        if (alt_r) return;
        if (ctrl_l) enq_key_event(0x1d, EVENT_KEY_RELEASE);
        alt_r = true;
        break;
      default: break;
    }
    if (flag) {
      if (*flag) return;
      *flag = true;
    }
  } else {
    switch (key) {
      case 0x1d:
        if (!ctrl_l) return;
        ctrl_l = false;
        break;
      case 0x2a: shift_l = false; break;
      case 0x36: shift_r = false; break;
      case 0x11d: ctrl_r = false; break;
      case 0x38: alt_l = false; break;
      case 0x138: alt_r = false; break;
      default: break;
    }
  }
  if ((tail + 1) % WIN32_RING_SIZE == head) {
    if (theWin32Gui) theWin32Gui->error("enq_scancode: buffer full");
    return;
  }
  keyevents[tail] = {key | flags, 0, 0, 0, 0};
  tail = (tail + 1) % WIN32_RING_SIZE;
}

// Appends a motion event made by the input code (win32_input.cc); the caller holds key_lock.
bool win32_ring_put_motion(s32 dx, s32 dy, s32 dz, u32 buttons) {
  if ((tail + 1) % WIN32_RING_SIZE == head) return false;
  keyevents[tail] = {EVENT_MOUSE_MOTION, dx, dy, dz, buttons};
  tail = (tail + 1) % WIN32_RING_SIZE;
  return true;
}

// --- the window -----------------------------------------------------------------------------

// However the window goes (closed by the user, or destroyed under the toolkit's feet), the
// widgets are forgotten and the simulation side learns that the window has ended.
static void on_main_destroy(GtkWidget *, gpointer) {
  stInfo.ui_ready = 0;
  stInfo.main_window = nullptr;
  stInfo.sim_window = nullptr;
  stInfo.toolbar = nullptr;
  stInfo.statusbar = nullptr;
  for (GtkWidget *&label : stInfo.status_label) label = nullptr;
  stInfo.ui_ended = 1;
}

static gboolean on_main_delete(GtkWidget *window, GdkEvent *event, gpointer) {
  if (event) closed_by_user = true;
  gtk_widget_destroy(window);
  return TRUE;
}

static gboolean on_sim_draw(GtkWidget *, cairo_t *cr, gpointer) {
  win32_draw_paint(cr);
  return TRUE;
}

static gboolean on_capture_tick(gpointer) {
  if (!stInfo.main_window) return G_SOURCE_REMOVE;
  win32_capture_timer();
  return G_SOURCE_CONTINUE;
}

static gboolean on_ips_tick(gpointer) {
  if (!stInfo.main_window) return G_SOURCE_REMOVE;
  MyTimer();
  return G_SOURCE_CONTINUE;
}

// What the window thread does at start: the main window with the tool bar, the simulation
// window and the status bar, the off-screen bitmap and the two timers.
static void create_windows() {
  GtkWidget *main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!main_window) return;
  stInfo.main_window = main_window;
  gtk_window_set_title(GTK_WINDOW(main_window), szWindowName);
  gtk_window_set_resizable(GTK_WINDOW(main_window), FALSE);
  g_signal_connect(main_window, "delete-event", G_CALLBACK(on_main_delete), nullptr);
  g_signal_connect(main_window, "destroy", G_CALLBACK(on_main_destroy), nullptr);

  GtkWidget *column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(main_window), column);
  stInfo.toolbar = win32_toolbar_create();
  gtk_box_pack_start(GTK_BOX(column), stInfo.toolbar, FALSE, FALSE, 0);
  gtk_widget_set_no_show_all(stInfo.toolbar, TRUE);

  GtkWidget *sim = gtk_drawing_area_new();
  stInfo.sim_window = sim;
  gtk_widget_set_name(sim, "SIMWINDOW");
  gtk_widget_set_size_request(sim, (int)w32geo.stretched_x, (int)w32geo.stretched_y);
  gtk_widget_set_can_focus(sim, TRUE);
  g_signal_connect(sim, "draw", G_CALLBACK(on_sim_draw), nullptr);
  win32_input_connect(sim);
  // The client area keeps the guest's size even when the bars ask for a wider window.
  gtk_widget_set_halign(sim, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(column), sim, FALSE, FALSE, 0);

  stInfo.statusbar = win32_statusbar_create();
  gtk_box_pack_start(GTK_BOX(column), stInfo.statusbar, FALSE, FALSE, 0);

  win32_draw_create();
  gtk_widget_show_all(main_window);
  resize_main_window();
  gtk_widget_grab_focus(sim);
  g_timeout_add(330, on_capture_tick, nullptr);
  g_timeout_add(1000, on_ips_tick, nullptr);
  stInfo.ui_ready = 1;
}

// --- the back end's operations --------------------------------------------------------------

static void desktop_size() {
  GdkDisplay *display = gdk_display_get_default();
  GdkMonitor *monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  w32geo.desktop_x = area.width;
  w32geo.desktop_y = area.height;
}

void qx_win32_gui_c::specific_init(int argc, char **argv, unsigned tile_width, unsigned tile_height,
                                   unsigned headerbar_y) {
  (void)headerbar_y;
  qx_param_enum_c *ci = SIM ? SIM->get_param_enum("general.config_interface") : nullptr;
  const char *ci_name = ci ? ci->get_selected() : nullptr;
  win32config_interface = ci_name && std::strcmp(ci_name, "win32config") == 0;
  put("WGUI");

  stInfo.ui_ended = 0;
  stInfo.ui_ready = 0;
  closed_by_user = false;
  w32geo = win32_geometry();
  w32geo.x_tilesize = tile_width;
  w32geo.y_tilesize = tile_height;
  head = tail = 0;

  for (int i = 1; i < argc; i++) {
    info("option %d: %s", i, argv[i]);
    if (std::strcmp(argv[i], "legacyF12") == 0) {
      panic("The option 'legacyF12' is now deprecated - use 'mouse: toggle=f12' instead");
    } else {
      panic("Unknown win32 option '%s'", argv[i]);
    }
  }

  win32_input_init();
  create_vga_font();

  // The window thread is the host layer's GUI thread; without a display it cannot start.
  if (!gtk_host_start()) {
    terminateEmul(END_NO_INSTANCE);
    return;
  }
  stInfo.thread_started = true;
  gtk_host_run([] {
    desktop_size();
    create_windows();
    if (!stInfo.ui_ready) stInfo.ui_ended = 1;
  });
  info("Desktop Window dimensions: %d x %d", w32geo.desktop_x, w32geo.desktop_y);
  clear_screen();

  qx_param_bool_c *private_colormap =
      SIM ? SIM->get_param_bool("display.private_colormap") : nullptr;
  if (private_colormap && private_colormap->get64()) info("private_colormap option ignored.");
  qx_param_bool_c *use_mapping =
      SIM ? SIM->get_param_bool("keyboard_mouse.keyboard.use_mapping") : nullptr;
  if (use_mapping && use_mapping->get64()) qx_keymap.loadKeymap(nullptr);
  if (win32config_interface) dialog_capabilities = 0x3f;
}

void qx_win32_gui_c::handle_events() {
  if (gtk_host_display_lost()) {
    stInfo.ui_ended = 1;
    terminateEmul(END_DISPLAY_LOST);
    return;
  }
  if (stInfo.ui_ended) {
    if (closed_by_user) qx_quit_status = 0;
    terminateEmul(END_WINDOW_CLOSED);
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> mouse(stInfo.mouse_lock);
    std::lock_guard<std::recursive_mutex> key(stInfo.key_lock);
    enq_mouse_event();
  }
  for (;;) {
    input_event ev;
    {
      std::lock_guard<std::recursive_mutex> key(stInfo.key_lock);
      if (head == tail) break;
      ev = keyevents[head];
      head = (head + 1) % WIN32_RING_SIZE;
    }
    if (ev.event == EVENT_MOUSE_MOTION) {
      qx_devices.mouse_motion(ev.dx, ev.dy, ev.dz, ev.buttons);
    } else if (ev.event & EVENT_MOUSE_BUTTONS) {
      qx_devices.mouse_motion(0, 0, 0, ev.event & 0xffff);
    } else if (ev.event & EVENT_HEADERBAR) {
      extern void win32_run_headerbar_button(unsigned id);
      win32_run_headerbar_button(ev.event & 0xffff);
    } else {
      u32 code = win32_qx_key_of_event(ev.event);
      if (ev.event & EVENT_KEY_RELEASE) code |= EVENT_KEY_RELEASE;
      DEV_kbd_gen_scancode(code);
    }
  }
  win32_ips_show_pending();
}

void terminateEmul(int reason) {
  // The locks are statics that outlive the run; the window thread must not, so it is joined
  // here once its windows are gone.
  if (stInfo.ui_ended && stInfo.thread_started) {
    gtk_host_stop();
    stInfo.thread_started = false;
  }
  win32_draw_release();
  win32_toolbar_release();
  if (!theWin32Gui) return;
  theWin32Gui->setonoff(LOGLEV_PANIC, ACT_FATAL);
  switch (reason) {
    case END_WINDOW_CLOSED: theWin32Gui->panic("Window closed, exiting!"); break;
    case END_DISPLAY_LOST:
      theWin32Gui->panic("the window is gone: the connection to the X display '%s' was lost",
                         gtk_host_display_name());
      break;
    case END_NO_INSTANCE:
      if (gtk_host_display_name()[0]) {
        theWin32Gui->panic("cannot open the X display '%s'", gtk_host_display_name());
      } else {
        theWin32Gui->panic("cannot open the X display: DISPLAY is not set");
      }
      break;
    case END_FONT_FAILURE: theWin32Gui->panic("Font bitmap creation failure!"); break;
    case END_HEADER_FAILURE: theWin32Gui->panic("Header bitmap creation failure!"); break;
    default: break;
  }
}

void qx_win32_gui_c::exit() {
  std::printf("# In qx_win32_gui_c::exit(void)!\n");
  if (stInfo.thread_started) {
    gtk_host_run([] {
      if (stInfo.main_window) on_main_delete(stInfo.main_window, nullptr, nullptr);
    });
    // The window thread is joined here, before anything it uses goes away.
    gtk_host_stop();
    stInfo.thread_started = false;
    win32_draw_release();
    win32_toolbar_release();
    return;
  }
  terminateEmul(END_NORMAL);
}
