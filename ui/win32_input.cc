// Desktop display: host keys and mouse into the input ring, and the mouse capture. Keys arrive as
// hardware key codes, which on X11 are the evdev code plus 8; evdev numbers the main keys like
// PC scan-code set 1, and the others are given their extended (E0) scan codes here.
#include <cstdio>
#include <cstring>

#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "ui/gtk_host.h"
#include "platform/isa/keycodes.h"
#include "ui/win32.h"

// Turns GTK key, motion, wheel and button events into entries of the input ring and switches the
// mouse capture on and off. Keys pass through win32_scancode_of_keycode into the ring, and
// win32_qx_key_of_event translates a ring word into the internal key code. Pointer events meet in
// processMouseXY, which keeps motion as a difference from the last queued position until
// enq_mouse_event queues it. Capture changes come from the toggle keys or button, or from the
// simulator as a request that win32_capture_timer picks up; both ways end in SetMouseCapture. The
// motion state is guarded by mouse_lock and the ring by key_lock.
char szMouseEnable[40], szMouseDisable[64], szMouseTooltip[64];

bool win32_ring_put_motion(s32 dx, s32 dy, s32 dz, u32 buttons);

// Motion not yet queued; the y value is positive upwards.
static s32 ms_xdelta = 0, ms_ydelta = 0, ms_zdelta = 0;
// Buttons as last queued: 1 left, 2 right, 4 middle.
static u32 mouse_button_state = 0;
// The last pair is the newest pointer position, the saved pair the position up to which motion has
// been queued.
static int ms_lastx = 0, ms_lasty = 0, ms_savedx = 0, ms_savedy = 0;
// mouseModeChange is 1 from the button press that switched the capture until that button is
// released; motion and wheel events are dropped meanwhile.
static int mouseCaptureMode = 0, mouseModeChange = 0, mouse_buttons = 3;
// Set by mouse_enabled_changed_specific and cleared by SetMouseCapture; in between,
// mouseCaptureNew holds the wanted mode.
static std::atomic<int> mouseToggleReq{0};
static int mouseCaptureNew = 0;

#define K(n) QX_KEY_##n
// The position in the table is the scan code (0x1e is A), so an entry added or removed would shift
// all that follow. Codes without a key hold 0.
static const u32 normal_keys[0x59] = {0,
                                      K(ESC),
                                      K(1),
                                      K(2),
                                      K(3),
                                      K(4),
                                      K(5),
                                      K(6),
                                      K(7),
                                      K(8),
                                      K(9),
                                      K(0),
                                      K(MINUS),
                                      K(EQUALS),
                                      K(BACKSPACE),
                                      K(TAB),
                                      K(Q),
                                      K(W),
                                      K(E),
                                      K(R),
                                      K(T),
                                      K(Y),
                                      K(U),
                                      K(I),
                                      K(O),
                                      K(P),
                                      K(LEFT_BRACKET),
                                      K(RIGHT_BRACKET),
                                      K(ENTER),
                                      K(CTRL_L),
                                      K(A),
                                      K(S),
                                      K(D),
                                      K(F),
                                      K(G),
                                      K(H),
                                      K(J),
                                      K(K),
                                      K(L),
                                      K(SEMICOLON),
                                      K(SINGLE_QUOTE),
                                      K(GRAVE),
                                      K(SHIFT_L),
                                      K(BACKSLASH),
                                      K(Z),
                                      K(X),
                                      K(C),
                                      K(V),
                                      K(B),
                                      K(N),
                                      K(M),
                                      K(COMMA),
                                      K(PERIOD),
                                      K(SLASH),
                                      K(SHIFT_R),
                                      K(KP_MULTIPLY),
                                      K(ALT_L),
                                      K(SPACE),
                                      K(CAPS_LOCK),
                                      K(F1),
                                      K(F2),
                                      K(F3),
                                      K(F4),
                                      K(F5),
                                      K(F6),
                                      K(F7),
                                      K(F8),
                                      K(F9),
                                      K(F10),
                                      K(PAUSE),
                                      K(SCRL_LOCK),
                                      K(KP_HOME),
                                      K(KP_UP),
                                      K(KP_PAGE_UP),
                                      K(KP_SUBTRACT),
                                      K(KP_LEFT),
                                      K(KP_5),
                                      K(KP_RIGHT),
                                      K(KP_ADD),
                                      K(KP_END),
                                      K(KP_DOWN),
                                      K(KP_PAGE_DOWN),
                                      K(KP_INSERT),
                                      K(KP_DELETE),
                                      0,
                                      0,
                                      K(LEFT_BACKSLASH),
                                      K(F11),
                                      K(F12)};

// A key with the E0 prefix; the prefix itself is not stored, since bit 8 of the event word stands
// for it.
struct extended_key {
  u8 scancode;
  u32 key;
};
static const extended_key extended_keys[] = {
    {0x1c, K(KP_ENTER)},   {0x1d, K(CTRL_R)},       {0x21, K(POWER_CALC)},  {0x32, K(INT_HOME)},
    {0x35, K(KP_DIVIDE)},  {0x37, K(PRINT)},        {0x38, K(ALT_R)},       {0x45, K(NUM_LOCK)},
    {0x47, K(HOME)},       {0x48, K(UP)},           {0x49, K(PAGE_UP)},     {0x4b, K(LEFT)},
    {0x4d, K(RIGHT)},      {0x4f, K(END)},          {0x50, K(DOWN)},        {0x51, K(PAGE_DOWN)},
    {0x52, K(INSERT)},     {0x53, K(DELETE)},       {0x5b, K(WIN_L)},       {0x5c, K(WIN_R)},
    {0x5d, K(MENU)},       {0x5e, K(POWER_POWER)},  {0x5f, K(POWER_SLEEP)}, {0x63, K(POWER_WAKE)},
    {0x65, K(INT_SEARCH)}, {0x66, K(INT_FAV)},      {0x68, K(INT_STOP)},    {0x69, K(INT_FORWARD)},
    {0x6a, K(INT_BACK)},   {0x6b, K(POWER_MYCOMP)}, {0x6c, K(INT_MAIL)}};
#undef K

// Internal key code of a ring key event (bit 8: extended); keys not listed become left Ctrl.
u32 win32_qx_key_of_event(u32 event) {
  // Bit 8 picks the table: 0x01c is the main Enter and 0x11c the keypad one. The release flag is
  // not looked at, so press and release give the same key.
  unsigned code = event & 0xff;
  if (event & 0x100) {
    for (const extended_key &e : extended_keys)
      if (e.scancode == code) return e.key;
    return QX_KEY_CTRL_L;
  }
  return code < sizeof(normal_keys) / sizeof(normal_keys[0]) ? normal_keys[code] : QX_KEY_CTRL_L;
}

// Host scan code (bit 8 for extended keys) of an X11 hardware key code.
u32 win32_scancode_of_keycode(unsigned hardware_keycode) {
  // X11 key codes start at 8, and the subtraction would wrap below that. A result of 0 means no
  // scan code, and on_key then queues nothing.
  if (hardware_keycode < 8) return 0;
  unsigned ev = hardware_keycode - 8;
  switch (ev) {
    // evdev numbers Num Lock 69, which is 0x45, but that place in normal_keys is Pause. So Num
    // Lock moves to the extended table, and Pause (119) takes the plain 0x45 below.
    case 69: return 0x145;   // Num Lock: E0 45 in the table's numbering
    case 96: return 0x11c;   // keypad Enter
    case 97: return 0x11d;   // right Ctrl
    case 98: return 0x135;   // keypad divide
    case 99: return 0x137;   // Print Screen
    case 100: return 0x138;  // right Alt
    // From here to 111 are the separate cursor and editing keys. They share their low byte with
    // the keypad keys, and only bit 8 tells them apart: 0x147 is Home, 0x047 the keypad's.
    case 102: return 0x147;
    case 103: return 0x148;
    case 104: return 0x149;
    case 105: return 0x14b;
    case 106: return 0x14d;
    case 107: return 0x14f;
    case 108: return 0x150;
    case 109: return 0x151;
    case 110: return 0x152;
    case 111: return 0x153;
    case 119: return 0x045;  // Pause
    case 125: return 0x15b;
    case 126: return 0x15c;
    case 127: return 0x15d;
    // Up to F12 (0x58) both numberings agree: X11 code 38 gives 30, which is 0x1e, the A key.
    // Higher codes not listed above are ignored.
    default: return ev <= 0x58 ? ev : 0;
  }
}

void win32_input_init() {
  mouseCaptureMode = 0;
  mouseCaptureNew = 0;
  mouseToggleReq = 0;
  mouseModeChange = 0;
  ms_xdelta = ms_ydelta = ms_zdelta = 0;
  mouse_button_state = 0;
  // X11 offers no count of the mouse's buttons; a wheel mouse with three is assumed.
  mouse_buttons = 3;
  if (theWin32Gui) theWin32Gui->info("Number of Mouse Buttons = %d", mouse_buttons);
  if (theWin32Gui && theWin32Gui->mouse_toggle_method == 0 && mouse_buttons == 2) {
    std::snprintf(szMouseEnable, sizeof(szMouseEnable), "CTRL + Lbutton + Rbutton enables mouse ");
    std::snprintf(szMouseDisable, sizeof(szMouseDisable),
                  "CTRL + Lbutton + Rbutton disables mouse");
    std::snprintf(szMouseTooltip, sizeof(szMouseTooltip),
                  "Enable mouse capture\nUse CTRL + Lbutton + Rbutton to release");
  } else {
    // SetMouseCapture shows these texts in the status bar, so they have to be filled in before it
    // runs. Longer texts are cut to the size of the arrays.
    const char *how = theWin32Gui ? theWin32Gui->get_toggle_info() : "";
    std::snprintf(szMouseEnable, sizeof(szMouseEnable), "%s enables mouse ", how);
    std::snprintf(szMouseDisable, sizeof(szMouseDisable), "%s disables mouse", how);
    std::snprintf(szMouseTooltip, sizeof(szMouseTooltip), "Enable mouse capture\nUse %s to release",
                  how);
  }
}

// Queues the pending motion; the caller holds key_lock.
void enq_mouse_event() {
  std::lock_guard<std::recursive_mutex> mouse(stInfo.mouse_lock);
  if (ms_xdelta == 0 && ms_ydelta == 0 && ms_zdelta == 0) return;
  // When the ring is full, the deltas and the saved position stay as they are, so the movement is
  // not lost but goes out with a later call.
  if (!win32_ring_put_motion(ms_xdelta, ms_ydelta, ms_zdelta, mouse_button_state)) {
    if (theWin32Gui) theWin32Gui->error("enq_scancode: buffer full");
    return;
  }
  ms_xdelta = ms_ydelta = ms_zdelta = 0;
  // The motion up to here is now queued, so the next delta counts from this position.
  ms_savedx = ms_lastx;
  ms_savedy = ms_lasty;
}

static void processMouseXY(int x, int y, int z, u32 state, u32 implied_state_change) {
  std::lock_guard<std::recursive_mutex> mouse(stInfo.mouse_lock);
  // state holds the buttons after the event, and implied_state_change the bit that the event
  // itself changed, so the exclusive or gives the buttons before it. If those were never queued,
  // they are queued first to keep the sequence complete.
  u32 old = state ^ implied_state_change;
  if (old != mouse_button_state) {
    if (theWin32Gui) theWin32Gui->info("&&&missing mouse state change");
    std::lock_guard<std::recursive_mutex> key(stInfo.key_lock);
    enq_mouse_event();
    mouse_button_state = old;
    enq_key_event(old, EVENT_MOUSE_BUTTONS);
  }
  // Measured from the last queued position, not from the last event, so several motions add up:
  // from a saved x of 100, events at 103 and 107 leave a delta of 7. The y difference is reversed
  // because window rows count downwards.
  ms_xdelta = x - ms_savedx;
  ms_ydelta = ms_savedy - y;
  ms_lastx = x;
  ms_lasty = y;
  ms_zdelta = z;
  if (state != mouse_button_state) {
    std::lock_guard<std::recursive_mutex> key(stInfo.key_lock);
    // Motion goes out with the old buttons before the new state is queued, so the guest has moved
    // its pointer to the place of the click when the button changes. The second locking of
    // mouse_lock inside relies on the mutex being recursive.
    enq_mouse_event();
    mouse_button_state = state;
    enq_key_event(state, EVENT_MOUSE_BUTTONS);
  }
}

// GDK numbers the middle button 2 and the right one 3, while the ring has the right button in bit
// 1 and the middle in bit 2.
static u32 button_state_of(guint mask) {
  return ((mask & GDK_BUTTON1_MASK) ? 1 : 0) | ((mask & GDK_BUTTON3_MASK) ? 2 : 0) |
         ((mask & GDK_BUTTON2_MASK) ? 4 : 0);
}

// Puts the pointer in the window centre and restarts the deltas from there.
static void centre_pointer() {
  if (!stInfo.sim_window) return;
  GdkWindow *win = gtk_widget_get_window(stInfo.sim_window);
  GdkSeat *seat = gdk_display_get_default_seat(gdk_display_get_default());
  if (win && seat) {
    int ox, oy;
    // The warp takes screen coordinates, so the window's origin is added to its centre.
    gdk_window_get_origin(win, &ox, &oy);
    gdk_device_warp(gdk_seat_get_pointer(seat), gdk_window_get_screen(win),
                    ox + (int)w32geo.stretched_x / 2, oy + (int)w32geo.stretched_y / 2);
  }
  std::lock_guard<std::recursive_mutex> mouse(stInfo.mouse_lock);
  std::lock_guard<std::recursive_mutex> key(stInfo.key_lock);
  // Pending motion must be queued before the base moves, or it would be lost. Afterwards the
  // motion event caused by the warp lies on the new base, so the jump itself gives no movement.
  enq_mouse_event();
  ms_lastx = ms_savedx = (int)w32geo.stretched_x / 2;
  ms_lasty = ms_savedy = (int)w32geo.stretched_y / 2;
}

void SetMouseCapture() {
  // A waiting request comes from the simulator and sets the mode. Without one the user has
  // switched, the caller has already flipped mouseCaptureMode, and the new mode is written to the
  // parameter so that the simulator's setting follows.
  if (mouseToggleReq) {
    mouseCaptureMode = mouseCaptureNew;
    mouseToggleReq = 0;
  } else if (SIM) {
    qx_param_bool_c *enabled = SIM->get_param_bool("keyboard_mouse.mouse.enabled");
    if (enabled) enabled->set(mouseCaptureMode);
  }
  GdkWindow *win = stInfo.sim_window ? gtk_widget_get_window(stInfo.sim_window) : nullptr;
  GdkSeat *seat = gdk_display_get_default_seat(gdk_display_get_default());
  if (win && seat) {
    if (mouseCaptureMode) {
      GdkCursor *blank = gdk_cursor_new_for_display(gdk_display_get_default(), GDK_BLANK_CURSOR);
      // The grab sends all pointer events to the drawing area and hides the host pointer behind
      // the blank cursor.
      gdk_seat_grab(seat, win, GDK_SEAT_CAPABILITY_ALL_POINTING, TRUE, blank, nullptr, nullptr,
                    nullptr);
      g_object_unref(blank);
    } else {
      gdk_seat_ungrab(seat);
    }
  }
  centre_pointer();
  SetStatusText(0, mouseCaptureMode ? szMouseDisable : szMouseEnable, false, false);
}

// True while the guest owns the mouse (for tests and the status text).
bool win32_mouse_captured() {
  return mouseCaptureMode != 0;
}

void qx_win32_gui_c::mouse_enabled_changed_specific(bool val) {
  // A value equal to the current mode makes no request. mouseCaptureNew is written only while no
  // request waits, so it cannot change while the window thread reads it, and the release store
  // publishes it before the flag.
  if ((int)val != mouseCaptureMode && !mouseToggleReq) {
    mouseCaptureNew = val;
    mouseToggleReq.store(1, std::memory_order_release);
  }
}

void win32_capture_timer() {
  // A request waits until the window is active, so the pointer is not taken away from another
  // program.
  if (mouseToggleReq.load(std::memory_order_acquire) && stInfo.main_window &&
      gtk_window_is_active(GTK_WINDOW(stInfo.main_window)))
    SetMouseCapture();
  // Centring at each tick keeps the captured pointer away from the window's edges, where movement
  // would stop, and also queues the motion gathered since the last tick.
  if (mouseCaptureMode) centre_pointer();
}

static void full_screen_toggle() {
  if (!theWin32Gui) return;
  if (w32geo.full_screen) {
    theWin32Gui->info("leaving fullscreen mode");
    // resize_main_window decides by height alone, so one line less than the desktop brings the
    // window back: 1079 on a desktop of 1080. The font height of 0 leaves the text cell size
    // unchanged.
    theWin32Gui->dimension_update(w32geo.dimension_x, (unsigned)w32geo.desktop_y - 1, 0, 0,
                                  w32geo.current_bpp);
  } else {
    theWin32Gui->info("entering fullscreen mode");
    theWin32Gui->dimension_update((unsigned)w32geo.desktop_x, (unsigned)w32geo.desktop_y, 0, 0,
                                  w32geo.current_bpp);
  }
}

// Left and right Ctrl or Alt count as the same part of the toggle combination; 0 means the key
// plays no part in it.
static u32 toggle_bit_of_key(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R: return MOUSE_TOGGLE_CTRL;
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R: return MOUSE_TOGGLE_ALT;
    case GDK_KEY_F10: return MOUSE_TOGGLE_F10;
    case GDK_KEY_F12: return MOUSE_TOGGLE_F12;
    default: return 0;
  }
}

// Held between events, so that a repeated press of Enter can be told from the first one.
static bool &enter_down_flag() {
  static bool down = false;
  return down;
}

static gboolean on_key(GtkWidget *, GdkEventKey *event, gpointer) {
  u32 scancode = win32_scancode_of_keycode(event->hardware_keycode);
  u32 bit = toggle_bit_of_key(event->keyval);
  if (event->type == GDK_KEY_PRESS) {
    // The press that completes the toggle combination switches the capture and is not queued as a
    // key.
    if (bit && theWin32Gui && theWin32Gui->mouse_toggle_check(bit, true)) {
      mouseCaptureMode = !mouseCaptureMode;
      SetMouseCapture();
      return TRUE;
    }
    // Alt+Enter switches full screen on its first press, not on the host's auto-repeat.
    if (event->keyval == GDK_KEY_Return && (event->state & GDK_MOD1_MASK) && !enter_down_flag())
      full_screen_toggle();
    if (event->keyval == GDK_KEY_Return) enter_down_flag() = true;
    if (scancode) {
      std::lock_guard<std::recursive_mutex> key(stInfo.key_lock);
      enq_key_event(scancode, 0);
    }
  } else {
    if (event->keyval == GDK_KEY_Return) enter_down_flag() = false;
    if (bit && theWin32Gui) theWin32Gui->mouse_toggle_check(bit, false);
    if (scancode) {
      std::lock_guard<std::recursive_mutex> key(stInfo.key_lock);
      enq_key_event(scancode, EVENT_KEY_RELEASE);
    }
  }
  // TRUE ends GTK's own handling, so keys such as Tab go to the guest and do not move the focus.
  return TRUE;
}

static gboolean on_motion(GtkWidget *, GdkEventMotion *event, gpointer) {
  if (!mouseModeChange)
    processMouseXY((int)event->x, (int)event->y, 0, button_state_of(event->state), 0);
  return TRUE;
}

static gboolean on_scroll(GtkWidget *, GdkEventScroll *event, gpointer) {
  if (mouseModeChange) return TRUE;
  int dz = 0;
  if (event->direction == GDK_SCROLL_UP) dz = 1;
  if (event->direction == GDK_SCROLL_DOWN) dz = -1;
  if (dz) processMouseXY((int)event->x, (int)event->y, dz, button_state_of(event->state), 0);
  return TRUE;
}

static gboolean on_button(GtkWidget *widget, GdkEventButton *event, gpointer) {
  // GDK reports a double or triple click as an extra event besides the normal presses, which would
  // otherwise be counted again.
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return TRUE;
  // Key events go to the widget with the focus, so a click in the guest screen directs the
  // keyboard there.
  gtk_widget_grab_focus(widget);
  u32 bit, implied;
  switch (event->button) {
    case 1: bit = MOUSE_TOGGLE_LEFT, implied = 1; break;
    case 3: bit = MOUSE_TOGGLE_RIGHT, implied = 2; break;
    case 2: bit = MOUSE_TOGGLE_MIDDLE, implied = 4; break;
    default: return TRUE;
  }
  // The state after this event (GTK reports the state before it).
  u32 state = button_state_of(event->state);
  bool down = event->type == GDK_BUTTON_PRESS;
  // A left press reported with state 0 gives 1, and its release reported with state 1 gives 0.
  state = down ? state | implied : state & ~implied;
  // With mouse_buttons at 3, the left and right buttons go straight to the guest, and only the
  // middle one goes on to the toggle check.
  if (implied != 4 && mouse_buttons != 2) {
    processMouseXY((int)event->x, (int)event->y, 0, state, 0);
    return TRUE;
  }
  if (down) {
    if (theWin32Gui && theWin32Gui->mouse_toggle_check(bit, true)) {
      mouseCaptureMode = !mouseCaptureMode;
      SetMouseCapture();
      mouseModeChange = 1;
    }
    return TRUE;
  }
  // This release belongs to the press that switched the capture, so it is kept from the guest and
  // motion is let through again.
  if (mouseModeChange) {
    if (theWin32Gui) theWin32Gui->mouse_toggle_check(bit, false);
    mouseModeChange = 0;
    return TRUE;
  }
  // A middle press that did not toggle was not queued when it came, and the implied bit makes up
  // for it here. With no motion in between and no other button down, state is 0 and the state
  // before is 0 ^ 4 = 4, so processMouseXY queues the press (4) and then the release (0).
  processMouseXY((int)event->x, (int)event->y, 0, state, implied);
  return TRUE;
}

void win32_input_connect(GtkWidget *sim) {
  // GTK delivers only the event kinds a widget has asked for, so the handlers connected below
  // depend on this mask.
  gtk_widget_add_events(sim, GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                 GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK);
  // Press and release share one handler, for keys as for buttons, which tells them apart by the
  // event type.
  g_signal_connect(sim, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(sim, "key-release-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(sim, "motion-notify-event", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(sim, "button-press-event", G_CALLBACK(on_button), nullptr);
  g_signal_connect(sim, "button-release-event", G_CALLBACK(on_button), nullptr);
  g_signal_connect(sim, "scroll-event", G_CALLBACK(on_scroll), nullptr);
}
