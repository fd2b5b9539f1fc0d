// Header-bar commands through the display interface: user shortcut, text snapshot, copy, paste,
// reset, and the snapshot checker against reference and mask files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "frame/logio.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "ui/gui.h"
#include "platform/isa/keycodes.h"
#include "platform/isa/keymap.h"
#include "ui/nogui.h"

namespace {

// Each test presses header-bar buttons by calling the static qx_gui_c handlers, with fake devices
// installed in the global qx_devices and a clipboard display in qx_gui. Results are read back from
// what the fakes recorded, from files in a scratch directory and from captured log text. The
// parameter nodes are created once for the whole suite, so a value set by one test stays until
// something sets it again. Devices, display and working directory are process-wide too, and go
// back in TearDown or, for the floppy and hard drive, at the end of the test that replaced them.
class FakeKeyboard : public qx_keyb_stub_c {
 public:
  void gen_scancode(u32 key) override { keys.push_back(key); }
  void paste_bytes(u8 *data, s32 length) override {
    pasted.assign((char *)data, length);
    // The fake owns the buffer once called, so data has to come from new[], as get_clipboard_text
    // allocates it.
    delete[] data;
  }
  std::vector<u32> keys;
  std::string pasted;
};

// A text screen as the VGA hands it over: character/attribute pairs row after row.
class FakeTextAdapter : public qx_vga_stub_c {
 public:
  void get_text_snapshot(u8 **text, unsigned *rows_out, unsigned *cols_out) override {
    *rows_out = rows;
    *cols_out = cols;
    // The caller gets a pointer into screen, not a copy, and must not free it. With rows at 0 the
    // pointer stays unset, which is how the tests imitate a mode without text.
    if (rows) *text = screen.data();
  }
  // Writes character bytes only and leaves the attributes: row 1, column 2 lands at (1 * 80 + 2) *
  // 2 = 164. Text past the last column is dropped, and the rest of the row keeps its old content.
  void set_row(unsigned row, const char *s) {
    for (unsigned i = 0; s[i] && i < cols; i++) screen[(row * cols + i) * 2] = (u8)s[i];
  }
  unsigned rows = 25, cols = 80;
  std::vector<u8> screen = std::vector<u8>(80 * 25 * 2, 0);
};

class FakeFloppy : public qx_floppy_stub_c {
 public:
  unsigned set_media_status(unsigned drive, unsigned status) override {
    calls.push_back({drive, status});
    return status;
  }
  std::vector<std::pair<unsigned, unsigned>> calls;
};

class FakeDrives : public qx_hard_drive_stub_c {
 public:
  u32 get_first_cd_handle() override { return 1; }
  unsigned get_cd_media_status(u32) override { return cd; }
  unsigned set_cd_media_status(u32, unsigned status) override { return cd = status; }
  unsigned cd = 0;
};

// The null display with a host clipboard.
class ClipboardDisplay : public qx_nogui_gui_c {
 public:
  // An empty clip reports failure and leaves both outputs untouched. Otherwise the receiver owns a
  // new[] array without a terminating NUL, so only nbytes gives its end.
  int get_clipboard_text(u8 **bytes, s32 *nbytes) override {
    if (clip.empty()) return 0;
    *bytes = new u8[clip.size()];
    memcpy(*bytes, clip.data(), clip.size());
    *nbytes = (s32)clip.size();
    return 1;
  }
  int set_clipboard_text(char *text, u32 len) override {
    // Refusing the text is what sends copy_handler to copy.txt.
    if (!accept) return 0;
    copied.assign(text, len);
    return 1;
  }
  std::string clip, copied;
  bool accept = false;
};

using LogCapture = test_support::log_capture_t;

static std::string read_file(const char *name) {
  FILE *fp = fopen(name, "rb");
  // A missing file gives a marker instead of an empty string, so a failed comparison shows which
  // of the two it was.
  if (!fp) return "<missing>";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), fp)) > 0) out.append(buf, n);
  fclose(fp);
  return out;
}

static void write_file(const char *name, const std::string &data) {
  FILE *fp = fopen(name, "wb");
  // A fatal assertion returns only from this helper; the calling test carries on.
  ASSERT_NE(fp, nullptr);
  fwrite(data.data(), 1, data.size(), fp);
  fclose(fp);
}

class HeaderbarTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qx_init_siminterface();
    qx_list_c *kbm = new qx_list_c(root_param, "keyboard_mouse", 4);
    qx_list_c *kb = new qx_list_c(kbm, "keyboard", 4);
    shortcut_ = new qx_param_string_c(kb, "user_shortcut", "", "", "none", 20);
    qx_list_c *misc = new qx_list_c(root_param, "misc", 4);
    snapshot_check_ = new qx_param_bool_c(misc, "text_snapshot_check", "", "", 0);
    qx_list_c *floppy = new qx_list_c(root_param, "floppy", 2);
    qx_list_c *drive0 = new qx_list_c(floppy, "0", 4);
    // Index 0 means no drive and index 1 a 1.44M drive, the two values MediaButtons selects. The
    // list ends at the null pointer, and static storage keeps it valid after this function
    // returns.
    static const char *devtypes[] = {"none", "3.5\" 1.44M", nullptr};
    devtype_ = new qx_param_enum_c(drive0, "devtype", "", "", devtypes, 0);
    new qx_param_bool_c(drive0, "status", "", "", 0);
  }
  void SetUp() override {
    logfunctions::default_onoff[LOGLEV_PANIC] = ACT_REPORT;
    // mkdtemp overwrites the X characters in place, so this must be a writable array.
    char tmpl[] = "/tmp/mirvo-headerbar-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(getcwd(old_cwd_, sizeof(old_cwd_)), old_cwd_);
    // The snapshot, copy, reference and mask files have relative names, so each test needs a
    // directory of its own.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    display = new ClipboardDisplay();
    qx_gui = display;
    // The snapshot checker's verdict is looked for in the log, so messages of this level have to
    // be reported.
    display->setonoff(LOGLEV_PASS, ACT_REPORT);
    qx_devices.keyb_dev = &keyboard;
    qx_devices.vga_dev = &adapter;
    shortcut_->set("none");
    snapshot_check_->set(0);
  }
  void TearDown() override {
    qx_devices.keyb_dev = &qx_devices.stubs.keyb;
    qx_devices.vga_dev = &qx_devices.stubs.vga;
    // Cleared before the delete so that the global never points at a destroyed display.
    qx_gui = nullptr;
    delete display;
    // The old directory is restored before the scratch one is removed.
    ASSERT_EQ(chdir(old_cwd_), 0);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string snapshot() {
    char *text = nullptr;
    u32 len = 0;
    // On success the text is a malloc buffer that the caller frees. The length leaves out the
    // terminating NUL, which is checked separately.
    if (qx_gui_c::make_text_snapshot(&text, &len) < 0) return "<none>";
    std::string s(text, len);
    EXPECT_EQ(text[len], 0);
    free(text);
    return s;
  }

  static qx_param_string_c *shortcut_;
  static qx_param_bool_c *snapshot_check_;
  static qx_param_enum_c *devtype_;
  std::string dir_;
  char old_cwd_[1024];
  ClipboardDisplay *display = nullptr;
  FakeKeyboard keyboard;
  FakeTextAdapter adapter;
};

qx_param_string_c *HeaderbarTest::shortcut_ = nullptr;
qx_param_bool_c *HeaderbarTest::snapshot_check_ = nullptr;
qx_param_enum_c *HeaderbarTest::devtype_ = nullptr;

TEST_F(HeaderbarTest, MediaButtons) {
  FakeFloppy floppy;
  FakeDrives drives;
  qx_devices.floppy_dev = &floppy;
  qx_devices.hard_drive_dev = &drives;
  // No drive: nothing, with or without dialogs.
  devtype_->set(0);
  qx_gui_c::floppyA_handler();
  display->dialog_capabilities |= DIALOG_FLOPPY;
  qx_gui_c::floppyA_handler();
  EXPECT_TRUE(floppy.calls.empty());
  display->dialog_capabilities &= ~DIALOG_FLOPPY;
  // A drive without dialogs: the medium state is toggled through the controller.
  devtype_->set(1);
  qx_gui_c::floppyA_handler();
  ASSERT_EQ(floppy.calls.size(), 1u);
  // Drive 0 is asked for status 1 because its status parameter starts at 0.
  EXPECT_EQ(floppy.calls[0], std::make_pair(0u, 1u));
  // The CD-ROM button toggles the first CD-ROM's medium.
  qx_gui_c::cdromD_handler();
  EXPECT_EQ(drives.cd, 1u);
  EXPECT_EQ(display->cdrom_inserted, 1u);
  qx_gui_c::cdromD_handler();
  EXPECT_EQ(drives.cd, 0u);
  // The fakes are locals, so the stubs must return before they go out of scope. The stub hard
  // drive also sets up the last case.
  qx_devices.floppy_dev = &qx_devices.stubs.floppy;
  qx_devices.hard_drive_dev = &qx_devices.stubs.hard_drive;
  // Without an ATA controller there is no CD-ROM to ask about.
  LogCapture log;
  display->update_drive_status_buttons();
  qx_gui_c::cdromD_handler();
  EXPECT_EQ(display->cdrom_inserted, 0u);
  EXPECT_FALSE(log.contains("PANIC"));
}

TEST_F(HeaderbarTest, UserShortcuts) {
  const u32 R = QX_KEY_RELEASED;
  struct Case {
    const char *shortcut;
    std::vector<u32> keys;
    const char *error;
  };
  // Keys go down in the written order and up in reverse, and empty parts between dashes are
  // skipped. One unknown name cancels the whole shortcut: alt-foo does not even press Alt. Four
  // keys are accepted and five refused; both of those strings are 18 characters long, so length is
  // not what separates them.
  const Case cases[] = {
      {"ctrl-alt-del",
       {QX_KEY_CTRL_L, QX_KEY_ALT_L, QX_KEY_DELETE, QX_KEY_DELETE | R, QX_KEY_ALT_L | R,
        QX_KEY_CTRL_L | R},
       nullptr},
      {"del", {QX_KEY_DELETE, QX_KEY_DELETE | R}, nullptr},
      {"--f1--", {QX_KEY_F1, QX_KEY_F1 | R}, nullptr},
      {"alt-foo", {}, "Unknown shortcut foo ignored"},
      {"delete", {}, "Unknown shortcut delete ignored"},
      {"none", {}, nullptr},
      {"", {}, nullptr},
      {"---", {}, nullptr},
      {"ctrl-alt-del-f1-f2", {}, "ignored"},
      {"ctrl-alt-shift-win",
       {QX_KEY_CTRL_L, QX_KEY_ALT_L, QX_KEY_SHIFT_L, QX_KEY_WIN_L, QX_KEY_WIN_L | R,
        QX_KEY_SHIFT_L | R, QX_KEY_ALT_L | R, QX_KEY_CTRL_L | R},
       nullptr},
  };
  for (const Case &c : cases) {
    keyboard.keys.clear();
    shortcut_->set(c.shortcut);
    // Opened anew for each case, so an earlier case's message cannot satisfy or spoil this one.
    LogCapture log;
    qx_gui_c::userbutton_handler();
    EXPECT_EQ(keyboard.keys, c.keys) << c.shortcut;
    if (c.error) {
      EXPECT_TRUE(log.contains(c.error)) << c.shortcut;
    } else {
      EXPECT_FALSE(log.contains("shortcut")) << c.shortcut;
    }
  }
  EXPECT_EQ(get_user_key("power"), (u32)QX_KEY_POWER_POWER);
  // Names are case-sensitive: f1 works in the shortcuts above, F1 is unknown.
  EXPECT_EQ(get_user_key("F1"), QX_USER_KEY_UNKNOWN);
}

TEST_F(HeaderbarTest, SnapshotTextOfTheScreen) {
  // A screen of spaces: one empty line per row.
  std::string crlf;
  for (int i = 0; i < 25; i++) crlf += "\r\n";
  EXPECT_EQ(snapshot(), crlf);
  // With the check enabled, lines end in LF instead of CRLF.
  snapshot_check_->set(1);
  EXPECT_EQ(snapshot(), std::string(25, '\n'));
  adapter.set_row(0, "C:\\>dir   ");
  adapter.screen[(0 * 80 + 12) * 2] = 0;  // a NUL inside trailing blanks
  adapter.set_row(1, "  x");
  std::string s = snapshot();
  // Trailing blanks go and leading ones stay: 7 characters and LF, then 3 and LF, then the LF of
  // empty row 2, make 13.
  EXPECT_EQ(s.substr(0, 13), "C:\\>dir\n  x\n\n");
  adapter.rows = 0;
  EXPECT_EQ(snapshot(), "<none>");
}

TEST_F(HeaderbarTest, SnapshotAndCopyButtonsWriteFiles) {
  adapter.set_row(0, "hello");
  qx_gui_c::snapshot_handler();
  std::string text = read_file("snapshot.txt");
  EXPECT_EQ(text.substr(0, 9), "hello\r\n\r\n");
  // Five letters plus a two-byte line end for each of the 25 rows, 55 bytes in all.
  EXPECT_EQ(text.size(), 5u + 25 * 2);
  // No host clipboard: the copy goes to copy.txt.
  qx_gui_c::copy_handler();
  EXPECT_EQ(read_file("copy.txt").substr(0, 5), "hello");
  display->accept = true;
  qx_gui_c::copy_handler();
  EXPECT_EQ(display->copied.substr(0, 7), "hello\r\n");
  adapter.rows = 0;
  LogCapture log;
  qx_gui_c::snapshot_handler();
  EXPECT_TRUE(log.contains("snapshot button failed, mode not implemented"));
}

TEST_F(HeaderbarTest, PasteNeedsKeymapAndClipboard) {
  LogCapture log;
  // The clipboard holds text, so only the absent key mapping can stop the paste.
  display->clip = "abc";
  qx_gui_c::paste_handler();
  EXPECT_TRUE(log.contains("keyboard_mapping disabled, so paste cannot work"));
  EXPECT_TRUE(keyboard.pasted.empty());
}

TEST_F(HeaderbarTest, SnapshotCheckerPassesOnReference) {
  snapshot_check_->set(1);
  adapter.set_row(3, "Booting from Hard Disk...");
  // The text is on row 3, so 3 + 1 + 21 line ends cover the 25 rows, 50 bytes in total.
  std::string expected =
      std::string(3, '\n') + "Booting from Hard Disk...\n" + std::string(21, '\n');
  {
    LogCapture log;
    qx_gui_c::snapshot_checker(nullptr);  // no reference file: nothing
    EXPECT_FALSE(log.contains("PASS"));
  }
  write_file("snapchk.txt", expected.substr(0, expected.size() - 1));  // one byte short
  {
    LogCapture log;
    qx_gui_c::snapshot_checker(nullptr);
    EXPECT_FALSE(log.contains("PASS"));
  }
  write_file("snapchk.txt", expected);
  {
    LogCapture log;
    qx_gui_c::snapshot_checker(nullptr);
    EXPECT_TRUE(log.contains(">>PASS<< Test Passed."));
  }
  // A mask lets positions differ where its byte differs from the reference byte.
  std::string reference = expected;
  // Offset 3 is the first letter after three line ends. The plain comparison now fails, so a pass
  // can come only through the mask.
  reference[3] = 'X';  // 'b' of Booting differs
  write_file("snapchk.txt", reference);
  std::string mask = reference;
  mask[3] = '?';
  write_file("snapmask.txt", mask);
  {
    LogCapture log;
    qx_gui_c::snapshot_checker(nullptr);
    EXPECT_TRUE(log.contains(">>PASS<< Test Passed with Mask."));
  }
  // Mask and reference agree at offset 3 again, while the screen still shows another letter there.
  mask[3] = 'X';  // now the position must match
  write_file("snapmask.txt", mask);
  {
    LogCapture log;
    qx_gui_c::snapshot_checker(nullptr);
    EXPECT_FALSE(log.contains("PASS"));
  }
  // Ten bytes against a 50-byte reference: a mask of the wrong size must not pass, even though its
  // bytes would excuse offset 3.
  write_file("snapmask.txt", std::string(10, '?'));  // short mask
  {
    LogCapture log;
    qx_gui_c::snapshot_checker(nullptr);
    EXPECT_FALSE(log.contains("PASS"));
  }
}

}  // namespace
