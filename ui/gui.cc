// Display interface: the services every display back end shares (start-up, the frame buffer
// that the adapters draw into, the VGA font copy, status items, the mouse-capture toggle).
#include "ui/gui.h"

#include <cstdlib>
#include <cstring>

#include "frame/machine_services.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "platform/pc_system.h"
#include "ui/headerbar_bitmaps.h"

// Holds the current display and does the work that every back end shares. init() lets the back end
// set itself up through specific_init(), then builds the header bar from the ids that the back end
// returns. Drawing goes either through a pointer into the frame buffer from graphics_tile_get() or
// through a region that is resent as tiles; both depend on the pitch that graphics_tile_info()
// computes. Font writes land in a copy on the display object, with change marks beside it. The
// static font and mouse functions go through qx_gui, so a display must be assigned before they
// run.
qx_gui_handle_c qx_gui;

// The previous display is not deleted here, so the handle owns nothing. Setting a display any
// other way would leave the two ports pointing at the old object.
qx_gui_handle_c &qx_gui_handle_c::operator=(qx_gui_c *gui) {
  current = gui;
  qx_display = gui;
  qx_screen = gui;
  return *this;
}

qx_gui_c::qx_gui_c() {
  put("GUI");
  status_item_count = 0;
  frame_buffer = nullptr;
}

qx_gui_c::~qx_gui_c() {
  delete[] frame_buffer;
  frame_buffer = nullptr;
}

// Falls back to dflt when there is no simulator interface or it returns no parameter for the path.
static bool gui_option_bool(const char *path, bool dflt) {
  qx_param_bool_c *p = SIM ? SIM->get_param_bool(path) : nullptr;
  return p ? p->get64() != 0 : dflt;
}

void qx_gui_c::init(int argc, char **argv, unsigned tile_width, unsigned tile_height) {
  // These defaults come before specific_init(), so a back end can still override them there.
  fb_bpp = 8;
  own_tile_api = 0;
  fb_width = 640;
  fb_height = 480;
  dialog_capabilities = DIALOG_RUNTIME | DIALOG_SAVE_RESTORE;

  qx_param_enum_c *toggle = SIM ? SIM->get_param_enum("keyboard_mouse.mouse.toggle") : nullptr;
  mouse_toggle_method = toggle ? (u8)toggle->get64() : 0;
  mouse_toggle_state = 0;
  static const char *const toggle_texts[4] = {"CTRL + 3rd button", "CTRL + F10", "CTRL + ALT",
                                              "F12"};
  // The method picks the text here and the case in mouse_toggle_check(), so both must keep the
  // same order. A value of 4 or more gives an empty text here and no toggle there.
  const char *text = mouse_toggle_method < 4 ? toggle_texts[mouse_toggle_method] : "";
  snprintf(mouse_toggle_text, sizeof(mouse_toggle_text), "%s", text);

  specific_init(argc, argv, tile_width, tile_height, QX_HEADERBAR_Y);

  // Header-bar pictures, in the order whose ids the back ends number.
  floppy_a_bitmap = create_bitmap(qx_floppya_bmap, QX_BMAP_WIDTH, QX_BMAP_HEIGHT);
  floppy_a_eject_bitmap = create_bitmap(qx_floppya_eject_bmap, QX_BMAP_WIDTH, QX_BMAP_HEIGHT);
  floppy_b_bitmap = create_bitmap(qx_floppyb_bmap, QX_BMAP_WIDTH, QX_BMAP_HEIGHT);
  floppy_b_eject_bitmap = create_bitmap(qx_floppyb_eject_bmap, QX_BMAP_WIDTH, QX_BMAP_HEIGHT);
  cdrom_bitmap = create_bitmap(qx_cdromd_bmap, QX_BMAP_WIDTH, QX_BMAP_HEIGHT);
  cdrom_eject_bitmap = create_bitmap(qx_cdromd_eject_bmap, QX_BMAP_WIDTH, QX_BMAP_HEIGHT);
  mouse_bitmap = create_bitmap(qx_mouse_bmap, QX_BMAP_WIDTH, QX_BMAP_HEIGHT);
  nomouse_bitmap = create_bitmap(qx_nomouse_bmap, QX_BMAP_WIDTH, QX_BMAP_HEIGHT);
  power_bitmap = create_bitmap(qx_power_bmap, QX_BMAP_WIDTH, QX_BMAP_HEIGHT);
  reset_bitmap = create_bitmap(qx_reset_bmap, QX_BMAP_WIDTH, QX_BMAP_HEIGHT);
  snapshot_bitmap = create_bitmap(qx_snapshot_bmap, QX_BMAP_WIDTH, QX_BMAP_HEIGHT);
  copy_bitmap = create_bitmap(qx_copy_bmap, QX_BMAP_WIDTH, QX_BMAP_HEIGHT);
  paste_bitmap = create_bitmap(qx_paste_bmap, QX_BMAP_WIDTH, QX_BMAP_HEIGHT);
  config_bitmap = create_bitmap(qx_config_bmap, QX_BMAP_WIDTH, QX_BMAP_HEIGHT);
  user_bitmap = create_bitmap(qx_user_bmap, QX_BMAP_WIDTH, QX_BMAP_HEIGHT);
  save_restore_bitmap = create_bitmap(qx_save_restore_bmap, QX_BMAP_WIDTH, QX_BMAP_HEIGHT);

  floppy_a_inserted = gui_option_bool("floppy.0.status", false);
  // The flag picks only the first picture; update_drive_status_buttons() swaps it later through
  // the button id stored here.
  floppy_a_button = headerbar_bitmap(floppy_a_inserted ? floppy_a_bitmap : floppy_a_eject_bitmap,
                                     QX_GRAVITY_LEFT, floppyA_handler);
  set_tooltip(floppy_a_button, "Change floppy A: media");
  floppy_b_inserted = gui_option_bool("floppy.1.status", false);
  floppy_b_button = headerbar_bitmap(floppy_b_inserted ? floppy_b_bitmap : floppy_b_eject_bitmap,
                                     QX_GRAVITY_LEFT, floppyB_handler);
  set_tooltip(floppy_b_button, "Change floppy B: media");
  // The drive is not asked for its medium here; update_drive_status_buttons() does that and
  // corrects the picture.
  cdrom_button = headerbar_bitmap(cdrom_eject_bitmap, QX_GRAVITY_LEFT, cdromD_handler);
  set_tooltip(cdrom_button, "Change first CDROM media");
  bool mouse_on = gui_option_bool("keyboard_mouse.mouse.enabled", false);
  mouse_button = headerbar_bitmap(mouse_on ? mouse_bitmap : nomouse_bitmap, QX_GRAVITY_LEFT,
                                  toggle_mouse_enable);
  set_tooltip(mouse_button, "Enable mouse capture");
  power_button = headerbar_bitmap(power_bitmap, QX_GRAVITY_RIGHT, power_handler);
  set_tooltip(power_button, "Turn power off");
  save_restore_button =
      headerbar_bitmap(save_restore_bitmap, QX_GRAVITY_RIGHT, save_restore_handler);
  set_tooltip(save_restore_button, "Save simulation state");
  reset_button = headerbar_bitmap(reset_bitmap, QX_GRAVITY_RIGHT, reset_handler);
  set_tooltip(reset_button, "Reset the system");
  config_button = headerbar_bitmap(config_bitmap, QX_GRAVITY_RIGHT, config_handler);
  set_tooltip(config_button, "Runtime config dialog");
  snapshot_button = headerbar_bitmap(snapshot_bitmap, QX_GRAVITY_RIGHT, snapshot_handler);
  set_tooltip(snapshot_button, "Save snapshot of the text mode screen");
  paste_button = headerbar_bitmap(paste_bitmap, QX_GRAVITY_RIGHT, paste_handler);
  set_tooltip(paste_button, "Paste clipboard text as emulated keystrokes");
  copy_button = headerbar_bitmap(copy_bitmap, QX_GRAVITY_RIGHT, copy_handler);
  set_tooltip(copy_button, "Copy text mode screen to the clipboard");
  user_button = headerbar_bitmap(user_bitmap, QX_GRAVITY_RIGHT, userbutton_handler);
  set_tooltip(user_button, "Send keyboard shortcut");

  // The same option makes make_text_snapshot() end lines with a bare line feed, so the reference
  // file must do so too.
  if (gui_option_bool("misc.text_snapshot_check", false)) {
    qx_pc_system.register_timer(this, snapshot_checker, 1000000, 1, 1, "snap_chk");
  }

  font_changed = 0;

  // Tested after specific_init(), which may have set own_tile_api. The buffer has a fixed size of
  // 2560 * 1600 * 4 = 16,384,000 bytes, so a mode change needs no new one, and the null test keeps
  // a second init() from leaking the first.
  if (!own_tile_api && frame_buffer == nullptr) frame_buffer = new u8[QX_FRAME_BUFFER_SIZE];

  show_headerbar();
}

// Restarts status item numbering at 0; the frame buffer stays until the destructor runs.
void qx_gui_c::cleanup() {
  status_item_count = 0;
}

int qx_gui_c::register_statusitem(const char *text) {
  if (status_item_count >= QX_MAX_STATUSITEMS) return -1;
  char *slot = status_items[status_item_count];
  // strncpy writes no terminator when the text fills all 8 bytes, so the last byte is forced to
  // zero and at most 7 characters remain: "KEYBOARD" becomes "KEYBOAR".
  strncpy(slot, text, 8);
  slot[7] = 0;
  return (int)status_item_count++;
}

// Bytes per frame-buffer pixel: 1, 2, 2, 3, 4 for 8, 15, 16, 24, 32 bits.
static inline unsigned fb_pixel_bytes(u8 bpp) {
  // Adding 1 rounds 15 bits up to 16 / 8 = 2 bytes and leaves the other depths alone: 25 / 8 is
  // still 3.
  return (bpp + 1) / 8;
}

// With a null argument the record is malloc'ed and its address is not kept, so the caller must
// free it.
qx_svga_tileinfo_t *qx_gui_c::graphics_tile_info(qx_svga_tileinfo_t *info) {
  if (info == nullptr) {
    info = (qx_svga_tileinfo_t *)malloc(sizeof(qx_svga_tileinfo_t));
    if (info == nullptr) return nullptr;
  }
  // Row length in bytes, such as 3 * 800 = 2400 for 24 bits at 800 pixels. The other tile
  // functions step by this stored value, so it must be refreshed after a change of size or depth
  // before they run.
  fb_pitch = (u16)(fb_pixel_bytes(fb_bpp) * fb_width);
  info->bits_per_pixel = fb_bpp;
  info->line_bytes = fb_pitch;
  switch (fb_bpp) {
    case 15:
      // Each top value is the bit position just above its color field: mask 0x7c00 covers bits 10
      // to 14, so red_top is 15.
      info->red_top = 15;
      info->green_top = 10;
      info->blue_top = 5;
      info->red_mask = 0x7c00;
      info->green_mask = 0x03e0;
      info->blue_mask = 0x001f;
      break;
    case 16:
      info->red_top = 16;
      info->green_top = 11;
      info->blue_top = 5;
      info->red_mask = 0xf800;
      info->green_mask = 0x07e0;
      info->blue_mask = 0x001f;
      break;
    case 24:
    case 32:
      info->red_top = 24;
      info->green_top = 16;
      info->blue_top = 8;
      info->red_mask = 0xff0000;
      info->green_mask = 0x00ff00;
      info->blue_mask = 0x0000ff;
      break;
    // Depth 8 is indexed, so the color fields are not written; in a newly allocated record they
    // hold no defined value.
    default: break;
  }
  info->indexed = fb_bpp == 8;
  info->little_endian = 1;
  return info;
}

// Stores in *w and *h how much of the 16 by 24 tile lies inside the picture. At width 640, x = 632
// gives *w = 8, while x = 640 gives 0 and a null return. The caller must step by fb_pitch from row
// to row.
u8 *qx_gui_c::graphics_tile_get(unsigned x, unsigned y, unsigned *w, unsigned *h) {
  // A tile at or beyond the picture's edge has no room in the frame buffer.
  *w = x >= fb_width ? 0 : x + 16 > fb_width ? fb_width - x : 16;
  *h = y >= fb_height ? 0 : y + 24 > fb_height ? fb_height - y : 24;
  if (*w == 0 || *h == 0) return nullptr;
  return frame_buffer + y * fb_pitch + x * fb_pixel_bytes(fb_bpp);
}

void qx_gui_c::graphics_tile_update_in_place(unsigned x0, unsigned y0, unsigned w, unsigned h) {
  u8 tile[16 * 24 * 4];
  unsigned pixel_bytes = fb_pixel_bytes(fb_bpp);
  unsigned row_bytes = 16 * pixel_bytes;
  // The size grows before the origin moves because it needs the unaligned x0: x0 = 20 with w = 10
  // becomes x0 = 16 with w = 14, which still ends at 30.
  w += x0 % 16;
  x0 -= x0 % 16;
  h += y0 % 24;
  y0 -= y0 % 24;
  unsigned rows = h < 24 ? h : 24;
  for (unsigned y = y0; y < y0 + h; y += 24) {
    for (unsigned x = x0; x < x0 + w; x += 16) {
      const u8 *src = frame_buffer + y * fb_pitch + x * pixel_bytes;
      for (unsigned r = 0; r < rows; r++) {
        // Rows lie fb_pitch bytes apart in the frame buffer but back to back in the tile, so they
        // are copied one by one.
        memcpy(tile + r * row_bytes, src, row_bytes);
        src += fb_pitch;
      }
      graphics_tile_update(tile, x, y);
    }
  }
}

void qx_gui_c::set_text_charmap(const u8 *font) {
  // The source must hold all 8192 bytes: 256 glyphs of 32 bytes each.
  memcpy(qx_gui->text_font, font, sizeof(qx_gui->text_font));
  for (unsigned i = 0; i < 256; i++) qx_gui->glyph_changed[i] = 1;
  qx_gui->font_changed = 1;
}

void qx_gui_c::set_text_charbyte(u16 address, u8 data) {
  // The mask wraps the address into the font copy, and the shift below divides by 32 bytes per
  // glyph: address 0x0825 is byte 5 of glyph 0x41.
  address &= 0x1FFF;
  qx_gui->text_font[address] = data;
  qx_gui->glyph_changed[address >> 5] = 1;
  qx_gui->font_changed = 1;
}

// Tracks the held toggle keys as a bit set and returns true on the press that completes the
// configured combination.
bool qx_gui_c::mouse_toggle_check(u32 key, bool pressed) {
  if (!pressed) {
    mouse_toggle_state &= ~key;
    return false;
  }
  u32 newstate = mouse_toggle_state | key;
  // A repeated press of a held key adds no bit, so holding the combination toggles only once.
  if (newstate == mouse_toggle_state) return false;
  bool toggle = false;
  switch (mouse_toggle_method) {
    // 0x11 is Ctrl with the middle button; 0x61 is Ctrl with left and right together, which also
    // works without a third button.
    case 0: toggle = (newstate & 0x11) == 0x11 || (newstate & 0x61) == 0x61; break;
    case 1: toggle = (newstate & 0x05) == 0x05; break;
    case 2: toggle = (newstate & 0x03) == 0x03; break;
    // Tests for equality, so F12 does nothing while another tracked key is held.
    case 3: toggle = newstate == MOUSE_TOGGLE_F12; break;
    default: toggle = false;
  }
  mouse_toggle_state = newstate;
  return toggle;
}

const char *qx_gui_c::get_toggle_info() {
  return mouse_toggle_text;
}

// Flips only the parameter; the button picture is changed by mouse_enabled_changed().
void qx_gui_c::toggle_mouse_enable() {
  qx_param_bool_c *enabled = SIM ? SIM->get_param_bool("keyboard_mouse.mouse.enabled") : nullptr;
  if (enabled == nullptr) return;
  int now = !enabled->get64();
  qx_gui->ldebug("toggle mouse_enabled, now %d", now);
  enabled->set(now);
}

void qx_gui_c::mouse_enabled_changed(bool val) {
  qx_gui->ldebug("replacing the mouse bitmaps");
  qx_gui->replace_bitmap(qx_gui->mouse_button, val ? qx_gui->mouse_bitmap : qx_gui->nomouse_bitmap);
  qx_gui->mouse_enabled_changed_specific(val);
}

unsigned qx_gui_c::get_mouse_headerbar_id() {
  return qx_gui->mouse_button;
}

void qx_gui_c::init_signal_handlers() {}

// Defaults of the optional operations.
void qx_gui_c::statusbar_setitem(int element, bool active, bool w) {
  (void)element;
  (void)active;
  (void)w;
}

void qx_gui_c::set_tooltip(unsigned hbar_id, const char *tip) {
  (void)hbar_id;
  (void)tip;
}

void qx_gui_c::set_display_mode(int newmode) {
  (void)newmode;
}

u32 qx_gui_c::get_sighandler_mask() {
  return 0;
}

void qx_gui_c::sighandler(int sig) {
  (void)sig;
}

void qx_gui_c::show_ips(u32 ips_count) {
  info("ips = %u", ips_count);
}

void qx_gui_c::beep_on(float frequency) {
  info("GUI Beep ON (frequency=%.2f)", frequency);
}

void qx_gui_c::beep_off() {
  info("GUI Beep OFF");
}

void qx_gui_c::get_capabilities(u16 *xres, u16 *yres, u16 *bpp) {
  *xres = 1024;
  *yres = 768;
  *bpp = 32;
}

// The simulator interface passes the event pump and the display mode on through these.
[[maybe_unused]] const bool kDisplayServicesInstalled = [] {
  // Installed during static initialization, when no display may exist yet, so each function tests
  // qx_gui and drops a call that comes too early.
  qx_machine_services.handle_events = [] {
    if (qx_gui != nullptr) qx_gui->handle_events();
  };
  qx_machine_services.set_display_mode = [](int mode) {
    if (qx_gui != nullptr) qx_gui->set_display_mode(mode);
  };
  return true;
}();
