// Desktop display: the header bar as a tool bar with tool tips, the status bar with the capture
// hint, the instructions per second and the activity lights, and the host clipboard.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "frame/machine_services.h"
#include "ui/gtk_host.h"
#include "ui/win32.h"

// Keeps small tables of pictures and header bar buttons, and carries work between the simulation
// side and the GTK window thread. Ids are plain table indices. Widget work goes out through
// gtk_host_run, whose results are read right after the call, or through gtk_host_post, which gets
// its values by copy. Input comes back as data: a click queues an event in the input ring and a
// timer tick sets a flag, and handle_events later acts on both. A picture has to be created before
// a button can show it, and win32_toolbar_release empties both tables.
struct win32_bitmap {
  GdkPixbuf *pixbuf;
  unsigned width, height;
};
// The index is the id create_bitmap returns. An entry holds one pixbuf reference until
// win32_toolbar_release.
static win32_bitmap qx_bitmaps[WIN32_MAX_BITMAPS];
static unsigned qx_bitmap_entries = 0;

// handler is called through win32_run_headerbar_button, not from the click itself. item stays null
// until the window thread has built the widget.
struct win32_headerbar_entry {
  unsigned bmap_id;
  void (*handler)();
  const char *tooltip;
  GtkToolItem *item;
};
static win32_headerbar_entry qx_headerbar_entry[WIN32_MAX_HEADERBAR];
static unsigned qx_headerbar_entries = 0;
// Counts the left-aligned buttons, which is also the tool bar position of the stretching
// separator: after two left buttons it is 2.
static int qx_hb_separator = 0;

// Right edges in pixels, so a part's width is the difference from the edge before it: part 1 is
// 300 - 210 = 90 wide. The part marked -1 gets no fixed width.
static const int SB_Edges[WIN32_STATUS_PARTS] = {210, 300, 340, 380, 420, 460, 500,
                                                 540, 580, 620, 660, 700, -1};
// Guarded by ipsUpdate instead of a lock: written only while the flag is false, read only while it
// is true.
static char ipsText[48];
static std::atomic<bool> ipsUpdate{false};
static std::atomic<bool> ipsTick{false};

// --- creation on the window thread ----------------------------------------------------------

GtkWidget *win32_toolbar_create() {
  GtkWidget *toolbar = gtk_toolbar_new();
  gtk_toolbar_set_style(GTK_TOOLBAR(toolbar), GTK_TOOLBAR_ICONS);
  gtk_widget_set_name(toolbar, "toolbar");
  return toolbar;
}

// Records the labels in stInfo.status_label, where SetStatusText finds them by part number; the
// light classes defined here are the ones it switches between.
GtkWidget *win32_statusbar_create() {
  static const char css[] =
      ".light-off { color: #808080; }"
      ".light-read { background-color: #00ff00; color: #000000; }"
      ".light-write { background-color: #ff4000; color: #000000; }";
  GtkCssProvider *provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen holds its own reference to the provider, so the local one can go.
  g_object_unref(provider);

  GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_name(row, "statusbar");
  int left = 0;
  for (int part = 0; part < WIN32_STATUS_PARTS; part++) {
    GtkWidget *label = gtk_label_new("");
    if (SB_Edges[part] > 0) {
      gtk_widget_set_size_request(label, SB_Edges[part] - left, -1);
      left = SB_Edges[part];
    }
    gtk_label_set_xalign(GTK_LABEL(label), part < 2 ? 0.0f : 0.5f);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_box_pack_start(GTK_BOX(row), label, part == WIN32_STATUS_PARTS - 1, TRUE, 0);
    stInfo.status_label[part] = label;
  }
  char hint[48];
  std::snprintf(hint, sizeof(hint), " %s", szMouseEnable);
  gtk_label_set_text(GTK_LABEL(stInfo.status_label[0]), hint);
  return row;
}

// The counters are zeroed after the lambda, which needs qx_bitmap_entries as its loop limit. A
// second call then finds nothing to release.
void win32_toolbar_release() {
  gtk_host_run([] {
    for (unsigned i = 0; i < qx_bitmap_entries; i++)
      if (qx_bitmaps[i].pixbuf) g_object_unref(qx_bitmaps[i].pixbuf);
  });
  qx_bitmap_entries = 0;
  qx_headerbar_entries = 0;
  qx_hb_separator = 0;
}

// --- pictures and buttons -------------------------------------------------------------------

// Pictures come as rows of bytes, bit 0 the leftmost pixel, set bits ink: black on white.
unsigned qx_win32_gui_c::create_bitmap(const unsigned char *bmap, unsigned xdim, unsigned ydim) {
  if (qx_bitmap_entries >= WIN32_MAX_BITMAPS) {
    terminateEmul(END_HEADER_FAILURE);
    return 0;
  }
  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, (int)xdim, (int)ydim);
  if (!pixbuf) {
    terminateEmul(END_HEADER_FAILURE);
    return 0;
  }
  guchar *pixels = gdk_pixbuf_get_pixels(pixbuf);
  // Rows in a pixbuf may be padded, so the row start comes from the stride and not from xdim * 3.
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (unsigned y = 0; y < ydim; y++) {
    for (unsigned x = 0; x < xdim; x++) {
      // With xdim 32, pixel x = 10 of row y = 1 has index 42: byte 42 / 8 = 5, mask 1 << 2.
      bool ink = bmap[(y * xdim + x) / 8] & (1 << (x % 8));
      guchar v = ink ? 0 : 255;
      guchar *p = pixels + y * stride + x * 3;
      p[0] = p[1] = p[2] = v;
    }
  }
  qx_bitmaps[qx_bitmap_entries] = {pixbuf, xdim, ydim};
  return qx_bitmap_entries++;
}

// Runs on the window thread, so it only queues the id, holding key_lock as enq_key_event requires.
static void on_tool_clicked(GtkToolButton *, gpointer data) {
  unsigned id = GPOINTER_TO_UINT(data);
  std::lock_guard<std::recursive_mutex> key(stInfo.key_lock);
  enq_key_event(id, EVENT_HEADERBAR);
}

unsigned qx_win32_gui_c::headerbar_bitmap(unsigned bmap_id, unsigned alignment, void (*f)()) {
  if (qx_headerbar_entries >= WIN32_MAX_HEADERBAR) {
    terminateEmul(END_HEADER_FAILURE);
    return 0;
  }
  unsigned id = qx_headerbar_entries;
  qx_headerbar_entry[id] = {bmap_id, f, nullptr, nullptr};
  gtk_host_run([id, bmap_id, alignment] {
    GtkToolbar *toolbar = GTK_TOOLBAR(stInfo.toolbar);
    if (qx_hb_separator == 0) {
      GtkToolItem *separator = gtk_separator_tool_item_new();
      gtk_separator_tool_item_set_draw(GTK_SEPARATOR_TOOL_ITEM(separator), FALSE);
      // Being expandable, the invisible separator pushes what follows it to the right end of the
      // bar.
      gtk_tool_item_set_expand(separator, TRUE);
      gtk_toolbar_insert(toolbar, separator, -1);
    }
    GtkWidget *image = gtk_image_new_from_pixbuf(
        bmap_id < qx_bitmap_entries ? qx_bitmaps[bmap_id].pixbuf : nullptr);
    GtkToolItem *item = gtk_tool_button_new(image, nullptr);
    char name[24];
    std::snprintf(name, sizeof(name), "hb%u", id);
    gtk_widget_set_name(GTK_WIDGET(item), name);
    g_signal_connect(item, "clicked", G_CALLBACK(on_tool_clicked), GUINT_TO_POINTER(id));
    if (alignment == QX_GRAVITY_LEFT) {
      // Inserting at the separator's position moves the separator one place on, hence the
      // increment: a third left button goes in at 2 and the separator ends at 3.
      gtk_toolbar_insert(toolbar, item, qx_hb_separator);
      qx_hb_separator++;
    } else {
      // Goes directly after the separator, so a later right-hand button stands to the left of the
      // earlier ones.
      gtk_toolbar_insert(toolbar, item, qx_hb_separator + 1);
    }
    gtk_widget_show_all(GTK_WIDGET(item));
    qx_headerbar_entry[id].item = item;
  });
  qx_headerbar_entries++;
  return id;
}

void win32_run_headerbar_button(unsigned id) {
  if (id < qx_headerbar_entries && qx_headerbar_entry[id].handler) qx_headerbar_entry[id].handler();
}

void qx_win32_gui_c::replace_bitmap(unsigned hbar_id, unsigned bmap_id) {
  // Setting the picture a button already has returns without a trip to the window thread.
  if (hbar_id >= qx_headerbar_entries || qx_headerbar_entry[hbar_id].bmap_id == bmap_id) return;
  qx_headerbar_entry[hbar_id].bmap_id = bmap_id;
  gtk_host_run([hbar_id, bmap_id] {
    GtkToolItem *item = qx_headerbar_entry[hbar_id].item;
    if (!item || bmap_id >= qx_bitmap_entries) return;
    gtk_tool_button_set_icon_widget(GTK_TOOL_BUTTON(item),
                                    gtk_image_new_from_pixbuf(qx_bitmaps[bmap_id].pixbuf));
    // A new image widget starts hidden; without this the button would look empty.
    gtk_widget_show_all(GTK_WIDGET(item));
  });
}

void qx_win32_gui_c::show_headerbar() {
  if (stInfo.toolbar_visible) return;
  gtk_host_run([] {
    if (!stInfo.toolbar) return;
    // create_windows sets this mark to keep the bar hidden at first, and show_all skips the bar
    // until it is cleared.
    gtk_widget_set_no_show_all(stInfo.toolbar, FALSE);
    gtk_widget_show_all(stInfo.toolbar);
    stInfo.toolbar_visible = true;
  });
  resize_main_window();
  set_tooltip(get_mouse_headerbar_id(), szMouseTooltip);
}

void qx_win32_gui_c::set_tooltip(unsigned hbar_id, const char *tip) {
  if (hbar_id >= qx_headerbar_entries) return;
  qx_headerbar_entry[hbar_id].tooltip = tip;
  gtk_host_run([hbar_id, tip] {
    if (qx_headerbar_entry[hbar_id].item)
      gtk_widget_set_tooltip_text(GTK_WIDGET(qx_headerbar_entry[hbar_id].item), tip);
  });
}

// --- status bar -----------------------------------------------------------------------------

void SetStatusText(int part, const char *text, bool active, bool write) {
  if (part < 0 || part >= WIN32_STATUS_PARTS) return;
  // Lights show at most 7 bytes of their name, the first two parts a leading blank. The string is
  // a copy, so the caller's buffer may change as soon as this returns.
  std::string shown = part >= 2 ? std::string(text, strnlen(text, 7)) : std::string(" ") + text;
  gtk_host_post([part, shown, active, write] {
    GtkWidget *label = stInfo.status_label[part];
    if (!label) return;
    gtk_label_set_text(GTK_LABEL(label), shown.c_str());
    if (part < 2) return;
    GtkStyleContext *style = gtk_widget_get_style_context(label);
    // The previous state is not remembered, so all three classes are removed before one is added.
    // write matters only while active is set.
    gtk_style_context_remove_class(style, "light-off");
    gtk_style_context_remove_class(style, "light-read");
    gtk_style_context_remove_class(style, "light-write");
    gtk_style_context_add_class(style, !active ? "light-off"
                                       : write ? "light-write"
                                               : "light-read");
  });
}

// A negative element sets all lights. Parts 0 and 1 hold the hint and the IPS text, so element 3
// is shown in part 5.
void qx_win32_gui_c::statusbar_setitem(int element, bool active, bool w) {
  if (element < 0) {
    for (unsigned i = 0; i < status_item_count; i++)
      SetStatusText((int)i + 2, status_items[i], active, w);
  } else if ((unsigned)element < status_item_count) {
    SetStatusText(element + 2, status_items[element], active, w);
  }
}

// The window thread's one-second tick; the frame's handler must run on the simulation thread,
// so the tick is handed over and taken up by the next handle_events.
void MyTimer() {
  ipsTick.store(true, std::memory_order_release);
}

void qx_win32_gui_c::show_ips(u32 ips_count) {
  // While the previous text still waits to be shown, a new count is dropped rather than written
  // over it.
  if (ipsUpdate.load(std::memory_order_acquire)) return;
  std::snprintf(ipsText, sizeof(ipsText), "IPS: %9u", ips_count);
  ipsUpdate.store(true, std::memory_order_release);
}

void win32_ips_show_pending() {
  // exchange clears the tick as it reads it, so several ticks between two calls lead to one
  // handler call. A count the handler passes to show_ips is displayed in this same pass.
  if (ipsTick.exchange(false, std::memory_order_acq_rel) && qx_machine_services.signal_handler)
    qx_machine_services.signal_handler(14);
  if (ipsUpdate.load(std::memory_order_acquire)) {
    SetStatusText(1, ipsText, true, false);
    // Cleared only after SetStatusText has copied ipsText, since show_ips may overwrite the buffer
    // from here on.
    ipsUpdate.store(false, std::memory_order_release);
  }
}

// --- clipboard ------------------------------------------------------------------------------

int qx_win32_gui_c::set_clipboard_text(char *text, u32 len) {
  bool done = false;
  std::string copy(text, len);
  bool ran = gtk_host_run([&] {
    GtkClipboard *clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard) return;
    gtk_clipboard_set_text(clipboard, copy.data(), (gint)copy.size());
    gtk_clipboard_store(clipboard);
    done = true;
  });
  if (!ran || !done) {
    error("copy: could not open clipboard");
    return 0;
  }
  return 1;
}

// On success the caller owns *bytes, allocated with new[], and *nbytes leaves out the terminating
// zero that is copied too. On failure neither output is written.
int qx_win32_gui_c::get_clipboard_text(u8 **bytes, s32 *nbytes) {
  bool opened = false;
  gchar *text = nullptr;
  bool ran = gtk_host_run([&] {
    GtkClipboard *clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard) return;
    opened = true;
    // GTK runs its main loop while it waits for the clipboard's owner, so other window events can
    // be handled inside this call.
    text = gtk_clipboard_wait_for_text(clipboard);
  });
  if (!ran || !opened) {
    error("paste: could not open clipboard");
    return 0;
  }
  // No text on the clipboard: nothing to paste.
  if (!text) return 0;
  s32 count = (s32)std::strlen(text);
  *nbytes = count;
  *bytes = new u8[count + 1];
  info("found %d bytes on the clipboard", count);
  std::memcpy(*bytes, text, count + 1);
  info("first byte is 0x%02x", (*bytes)[0]);
  g_free(text);
  return 1;
}
