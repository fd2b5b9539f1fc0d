// Header-bar commands shared by every display back end: media buttons, power, save, reset,
// run-time configuration, text snapshot, copy, paste, the user shortcut, and the snapshot checker
// that compares the text screen with a reference file for automated tests.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/pc_system.h"
#include "ui/gui.h"
#include "platform/isa/keycodes.h"
#include "platform/isa/keymap.h"

// Carries out the header-bar commands and keeps the drive pictures in step with the media. The
// commands are static functions without arguments because init() hands them to the back end as
// plain callbacks, so they reach the display through qx_gui and the machine through qx_devices and
// SIM. For several of them, dialog_capabilities decides whether the user is asked first. Snapshot,
// copy and the checker take their text from make_text_snapshot() and must free it. Media changes
// end in update_drive_status_buttons(), which reads the state again.
#define QX_GUI_NAME_BUFFER 512
// The user shortcut holds at most this many keys.
#define QX_USER_SHORTCUT_MAX_KEYS 4

// Names a shortcut may contain; "alt", "ctrl", "shift" and "win" stand for the left-hand keys. No
// name exceeds five letters, and the length test in userbutton_handler() relies on that.
static const struct {
  const char *name;
  u32 code;
} user_keys[] = {
    {"f1", QX_KEY_F1},
    {"f2", QX_KEY_F2},
    {"f3", QX_KEY_F3},
    {"f4", QX_KEY_F4},
    {"f5", QX_KEY_F5},
    {"f6", QX_KEY_F6},
    {"f7", QX_KEY_F7},
    {"f8", QX_KEY_F8},
    {"f9", QX_KEY_F9},
    {"f10", QX_KEY_F10},
    {"f11", QX_KEY_F11},
    {"f12", QX_KEY_F12},
    {"alt", QX_KEY_ALT_L},
    {"bksl", QX_KEY_BACKSLASH},
    {"bksp", QX_KEY_BACKSPACE},
    {"ctrl", QX_KEY_CTRL_L},
    {"del", QX_KEY_DELETE},
    {"down", QX_KEY_DOWN},
    {"end", QX_KEY_END},
    {"enter", QX_KEY_ENTER},
    {"esc", QX_KEY_ESC},
    {"home", QX_KEY_HOME},
    {"ins", QX_KEY_INSERT},
    {"left", QX_KEY_LEFT},
    {"menu", QX_KEY_MENU},
    {"minus", QX_KEY_MINUS},
    {"pgdwn", QX_KEY_PAGE_DOWN},
    {"pgup", QX_KEY_PAGE_UP},
    {"plus", QX_KEY_KP_ADD},
    {"right", QX_KEY_RIGHT},
    {"shift", QX_KEY_SHIFT_L},
    {"space", QX_KEY_SPACE},
    {"tab", QX_KEY_TAB},
    {"up", QX_KEY_UP},
    {"win", QX_KEY_WIN_L},
    {"print", QX_KEY_PRINT},
    {"power", QX_KEY_POWER_POWER},
};

// Matches whole names and respects case: "f1" is found, "F1" is not.
u32 get_user_key(const char *name) {
  for (const auto &k : user_keys) {
    if (strcmp(name, k.name) == 0) return k.code;
  }
  return QX_USER_KEY_UNKNOWN;
}

static bool gui_bool(const char *path) {
  qx_param_bool_c *p = SIM ? SIM->get_param_bool(path) : nullptr;
  return p && p->get64() != 0;
}

// A machine without an ATA controller has no CD-ROM; its interface object would only complain.
static bool have_ata_controller() {
  // A stub object stands in for an absent controller, so the test compares addresses instead of
  // looking for null.
  return qx_devices.hard_drive_dev != &qx_devices.stubs.hard_drive;
}

void qx_gui_c::update_drive_status_buttons() {
  floppy_a_inserted = gui_bool("floppy.0.status");
  floppy_b_inserted = gui_bool("floppy.1.status");
  // Cleared first, so that without a controller the button shows the ejected picture.
  cdrom_inserted = 0;
  if (have_ata_controller()) {
    u32 handle = qx_devices.hard_drive_dev->get_first_cd_handle();
    cdrom_inserted = qx_devices.hard_drive_dev->get_cd_media_status(handle);
  }
  replace_bitmap(floppy_a_button, floppy_a_inserted ? floppy_a_bitmap : floppy_a_eject_bitmap);
  replace_bitmap(floppy_b_button, floppy_b_inserted ? floppy_b_bitmap : floppy_b_eject_bitmap);
  replace_bitmap(cdrom_button, cdrom_inserted ? cdrom_bitmap : cdrom_eject_bitmap);
}

static void gui_floppy_handler(unsigned drive) {
  char path[32];
  snprintf(path, sizeof(path), "floppy.%u.devtype", drive);
  qx_param_enum_c *devtype = SIM ? SIM->get_param_enum(path) : nullptr;
  // A missing type parameter or a type of 0 ends the command before any dialog or device call.
  if (devtype == nullptr || devtype->get64() == 0) return;
  if (qx_gui->dialog_capabilities & DIALOG_FLOPPY) {
    snprintf(path, sizeof(path), "floppy.%u.path", drive);
    if (SIM->ask_param(path) > 0) qx_gui->update_drive_status_buttons();
    return;
  }
  u32 &inserted = drive == 0 ? qx_gui->floppy_a_inserted : qx_gui->floppy_b_inserted;
  // The flip gives 0 or 1 and is what the device is asked for. The update below then overwrites
  // the flag from the status parameter, so the button shows the recorded state, not the request.
  inserted = !inserted;
  qx_devices.floppy_dev->set_media_status(drive, inserted);
  qx_gui->update_drive_status_buttons();
}

void qx_gui_c::floppyA_handler() {
  gui_floppy_handler(0);
}

void qx_gui_c::floppyB_handler() {
  gui_floppy_handler(1);
}

void qx_gui_c::cdromD_handler() {
  if (!have_ata_controller()) return;
  u32 handle = qx_devices.hard_drive_dev->get_first_cd_handle();
  if (qx_gui->dialog_capabilities & DIALOG_CDROM) {
    qx_list_c *cdrom = SIM ? SIM->get_first_cdrom() : nullptr;
    if (cdrom == nullptr) return;
    if (SIM->ask_param(cdrom) > 0) qx_gui->update_drive_status_buttons();
    return;
  }
  // Asks for the opposite of the last known state: 0 requests insertion, any other value ejection.
  qx_gui->cdrom_inserted =
      qx_devices.hard_drive_dev->set_cd_media_status(handle, qx_gui->cdrom_inserted == 0);
  qx_gui->update_drive_status_buttons();
}

void qx_gui_c::power_handler() {
  // The quit variables are set first and panics are made fatal next, because the panic() call at
  // the end may not return.
  qx_user_quit = 1;
  qx_quit_status = 0;
  qx_gui->setonoff(LOGLEV_PANIC, ACT_FATAL);
  qx_gui->panic("POWER button turned off.");
}

void qx_gui_c::save_restore_handler() {
  if (!(qx_gui->dialog_capabilities & DIALOG_SAVE_RESTORE)) return;
  char folder[QX_GUI_NAME_BUFFER];
  folder[0] = 0;
  int ret = SIM->ask_filename(folder, sizeof(folder), "Save Mirvo state to folder...", "none",
                              qx_param_string_c::SELECT_FOLDER_DLG);
  // "none" is the default given to the dialog, so getting it back means no folder was chosen; like
  // a negative result, it saves nothing.
  if (ret < 0 || strcmp(folder, "none") == 0) return;
  if (!SIM->save_state(folder)) return;
  // An answer of 0 powers the machine off right after the save; any other answer lets the guest
  // run on, and its disk images may then differ from the saved state.
  if (SIM->ask_yes_no("WARNING",
                      "The save function currently doesn't handle the state of hard drive "
                      "images,\nso we don't recommend to continue, unless you are running a "
                      "read-only\nguest system (e.g. Live-CD).\n\nDo you want to continue?",
                      0) == 0) {
    power_handler();
  }
}

void qx_gui_c::reset_handler() {
  qx_gui->info("system RESET callback");
  qx_pc_system.Reset(RESET_HARDWARE);
}

void qx_gui_c::config_handler() {
  if (qx_gui->dialog_capabilities & DIALOG_RUNTIME) {
    SIM->configuration_interface(nullptr, CI_RUNTIME_CONFIG);
  }
}

s32 qx_gui_c::make_text_snapshot(char **snapshot, u32 *length) {
  u8 *raw = nullptr;
  unsigned rows = 0, cols = 0;
  qx_devices.vga_dev->get_text_snapshot(&raw, &rows, &cols);
  if (rows == 0 || raw == nullptr) return -1;
  bool lf_only = gui_bool("misc.text_snapshot_check");
  // Room for full rows, two line-end bytes per row and the final zero: 25 rows of 80 columns need
  // 25 * 82 + 1 = 2051 bytes.
  char *text = (char *)malloc(rows * (cols + 2) + 1);
  if (text == nullptr) return -1;
  u32 len = 0;
  for (unsigned r = 0; r < rows; r++) {
    // Bounds the trimming below, so a blank first row cannot read before the buffer. A blank row
    // still gets its line end, which keeps the row count.
    u32 line_start = len;
    for (unsigned c = 0; c < cols; c++) {
      // Cells are two bytes with the character first: row 1, column 2 of an 80-column screen is at
      // (80 + 2) * 2 = 164. A zero character becomes a space, so it cannot cut the string short.
      char ch = (char)raw[(r * cols + c) * 2];
      text[len++] = ch ? ch : ' ';
    }
    while (len > line_start && text[len - 1] == ' ') len--;
    if (!lf_only) text[len++] = '\r';
    text[len++] = '\n';
  }
  text[len] = 0;
  *snapshot = text;
  *length = len;
  return 0;
}

void qx_gui_c::snapshot_handler() {
  char *text = nullptr;
  u32 len = 0;
  if (make_text_snapshot(&text, &len) < 0) {
    qx_gui->error("snapshot button failed, mode not implemented");
    return;
  }
  char filename[QX_GUI_NAME_BUFFER];
  if (qx_gui->dialog_capabilities & DIALOG_SNAPSHOT) {
    snprintf(filename, sizeof(filename), "%s", "snapshot.txt");
    int ret = SIM->ask_filename(filename, sizeof(filename), "Save snapshot as...", "snapshot.txt",
                                qx_param_string_c::SAVE_FILE_DIALOG);
    // The text is already allocated, so this return and the ones after it must free it.
    if (ret < 0) {
      free(text);
      return;
    }
  } else {
    snprintf(filename, sizeof(filename), "%s", "snapshot.txt");
  }
  // Binary mode keeps the line ends exactly as make_text_snapshot() built them.
  FILE *fp = fopen(filename, "wb");
  if (fp == nullptr) {
    qx_gui->error("snapshot: cannot create file '%s'", filename);
    free(text);
    return;
  }
  fwrite(text, 1, len, fp);
  fclose(fp);
  free(text);
}

void qx_gui_c::copy_handler() {
  char *text = nullptr;
  u32 len = 0;
  if (make_text_snapshot(&text, &len) < 0) {
    qx_gui->info("copy button failed, mode not implemented");
    return;
  }
  // A zero result sends the text to copy.txt instead. The text is freed below in either case, so
  // set_clipboard_text() must not keep the pointer.
  if (!qx_gui->set_clipboard_text(text, len)) {
    FILE *fp = fopen("copy.txt", "w");
    if (fp == nullptr) {
      qx_gui->error("copy: cannot create file 'copy.txt'");
    } else {
      fwrite(text, 1, len, fp);
      fclose(fp);
    }
  }
  free(text);
}

void qx_gui_c::paste_handler() {
  // Checked before the clipboard is read, since pasted text has to become keystrokes.
  if (!qx_keymap.isKeymapLoaded()) {
    qx_gui->error("keyboard_mapping disabled, so paste cannot work");
    return;
  }
  u8 *bytes = nullptr;
  s32 count = 0;
  if (!qx_gui->get_clipboard_text(&bytes, &count)) {
    qx_gui->error("paste not implemented on this platform");
    return;
  }
  qx_gui->info("pasting %d bytes", count);
  qx_devices.keyb_dev->paste_bytes(bytes, count);
}

void qx_gui_c::userbutton_handler() {
  char shortcut[QX_GUI_NAME_BUFFER];
  shortcut[0] = 0;
  if (qx_gui->dialog_capabilities & DIALOG_USER) {
    // The dialog runs before the parameter is read, so a newly entered shortcut is used at once.
    if (SIM->ask_param("keyboard_mouse.keyboard.user_shortcut") <= 0) return;
  }
  qx_param_string_c *param =
      SIM ? SIM->get_param_string("keyboard_mouse.keyboard.user_shortcut") : nullptr;
  // A copy is needed because strtok_r() writes into the string it splits.
  if (param) snprintf(shortcut, sizeof(shortcut), "%s", param->getptr());
  if (shortcut[0] == 0 || strcmp(shortcut, "none") == 0) return;

  // Without a '-' this must be a single key, and no known name is longer than five letters.
  // Shorter unknown names are caught in the loop.
  if (strchr(shortcut, '-') == nullptr && strlen(shortcut) > 5) {
    qx_gui->error("Unknown shortcut %s ignored", shortcut);
    return;
  }
  u32 codes[QX_USER_SHORTCUT_MAX_KEYS];
  unsigned count = 0;
  char *save = nullptr;
  // Every name is resolved before any key is sent, so a bad one leaves no key held down in the
  // guest. Empty parts are skipped: "ctrl--del" gives two keys.
  for (char *name = strtok_r(shortcut, "-", &save); name; name = strtok_r(nullptr, "-", &save)) {
    u32 code = get_user_key(name);
    if (code == QX_USER_KEY_UNKNOWN) {
      qx_gui->error("Unknown shortcut %s ignored", name);
      return;
    }
    if (count == QX_USER_SHORTCUT_MAX_KEYS) {
      qx_gui->error("shortcut with more than %d keys ignored", QX_USER_SHORTCUT_MAX_KEYS);
      return;
    }
    codes[count++] = code;
  }
  for (unsigned i = 0; i < count; i++) qx_devices.keyb_dev->gen_scancode(codes[i]);
  // Releases run backwards, so modifiers are held longest: "ctrl-alt-del" presses ctrl, alt, del
  // and releases del, alt, ctrl.
  for (unsigned i = count; i > 0; i--) {
    qx_devices.keyb_dev->gen_scancode(codes[i - 1] | QX_KEY_RELEASED);
  }
}

// Reads up to `len` bytes of `fp` into a new buffer; *got is the count actually read.
static char *read_bytes(FILE *fp, u32 len, u32 *got) {
  // The extra byte keeps the request above zero when len is 0; no terminator is written. The
  // caller frees the buffer.
  char *buf = (char *)malloc(len + 1);
  if (buf == nullptr) {
    *got = 0;
    return nullptr;
  }
  *got = (u32)fread(buf, 1, len, fp);
  return buf;
}

// Timer callback that reports only a match; a mismatch or a missing reference file passes
// silently, so a later call can still succeed.
void qx_gui_c::snapshot_checker(void *owner) {
  (void)owner;
  FILE *ref_fp = fopen("snapchk.txt", "rb");
  if (ref_fp == nullptr) return;
  char *text = nullptr;
  u32 len = 0;
  if (make_text_snapshot(&text, &len) < 0) {
    fclose(ref_fp);
    return;
  }
  u32 ref_len = 0;
  char *ref = read_bytes(ref_fp, len, &ref_len);
  fclose(ref_fp);
  // A reference shorter than the snapshot does not match it.
  bool ok = ref != nullptr && ref_len == len;
  bool exact = ok && memcmp(text, ref, len) == 0;

  // The pass usually ends the run without returning here, so the buffers go first.
  const char *passed = nullptr;
  FILE *mask_fp = fopen("snapmask.txt", "rb");
  if (mask_fp == nullptr) {
    if (exact) passed = "Test Passed.";
  } else {
    u32 mask_len = 0;
    char *mask = ok ? read_bytes(mask_fp, len, &mask_len) : nullptr;
    fclose(mask_fp);
    // The mask must cover the whole snapshot, because the loop below uses one index for all three
    // buffers.
    if (ok && (mask == nullptr || mask_len != len)) ok = false;
    for (u32 i = 0; ok && i < len; i++) {
      // A difference counts only where the mask repeats the reference; any other mask byte marks a
      // position to ignore. For text '7' and reference '3', mask '3' fails the test and mask '*'
      // lets it through.
      if (text[i] != ref[i] && ref[i] == mask[i]) ok = false;
    }
    if (ok) passed = exact || len == 0 ? "Test Passed." : "Test Passed with Mask.";
    free(mask);
  }
  free(ref);
  free(text);
  if (passed) qx_gui->pass("%s", passed);
}
