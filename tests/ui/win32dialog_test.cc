// The dialog configuration interface under a virtual X server, driven through its widgets: the
// parameter dialog writes back what was edited, the floppy dialog changes the medium, and the
// start menu edits, saves and starts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "frame/config.h"
#include "frame/logio.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "tests/support/scratch_files.h"
#include "tests/support/xvfb.h"

#ifdef MIRVO_HAVE_GTK
#include "ui/gtk_host.h"
#include "ui/win32dialog.h"

namespace {

using test_support::wait_for;
using test_support::XServer;

class RecordingSim : public qx_real_sim_c {
 public:
  int begin_simulation(int, char **) override {
    began++;
    return 0;
  }
  int write_rc(const char *rc, int overwrite) override {
    written = rc;
    (void)overwrite;
    return 0;
  }
  int began = 0;
  std::string written;
};

GtkWidget *find_named(GtkWidget *root, const char *name) {
  if (!root) return nullptr;
  if (std::strcmp(gtk_widget_get_name(root), name) == 0) return root;
  GtkWidget *found = nullptr;
  if (GTK_IS_CONTAINER(root)) {
    GList *children = gtk_container_get_children(GTK_CONTAINER(root));
    for (GList *c = children; c && !found; c = c->next)
      found = find_named((GtkWidget *)c->data, name);
    g_list_free(children);
  }
  return found;
}

class Win32Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XServer::get().ok()) GTEST_SKIP() << "Xvfb is not installed";
    qx_init_siminterface();
    if (genlog == nullptr) genlog = new logfunctions();
    real = SIM;
    SIM = &sim;
    ASSERT_TRUE(gtk_host_start());
  }
  static void TearDownTestSuite() { gtk_host_stop(); }
  void TearDown() override {
    if (real) SIM = real;
    for (const char *t : made) root_param->remove(t);
  }
  qx_list_c *top(const char *name) {
    made.push_back(name);
    return new qx_list_c(root_param, name, name, 8);
  }
  // Runs `dialog` as the simulation thread would, drives the open dialogs with `steps` (each
  // runs on the GUI thread once a new dialog is open) and returns the dialog's result. A dialog
  // that was driven is marked: a new one may well be made at the address of one destroyed.
  int drive(std::function<int()> dialog, std::vector<std::function<void(GtkWidget *)>> steps) {
    int result = 0;
    std::atomic<bool> returned{false};
    std::thread sim_thread([&] {
      result = dialog();
      returned = true;
    });
    for (auto &step : steps) {
      // The first file chooser of a fresh machine can take seconds to come up.
      bool open = wait_for([] { return open_undriven_dialog(); }, 60000);
      EXPECT_TRUE(open);
      if (!open) break;
      gtk_host_run([&] {
        GtkWidget *d = win32_open_dialog;
        g_object_set_data(G_OBJECT(d), kDriven, (gpointer)1);
        step(d);
      });
    }
    // A dialog left open (a step that failed) is closed, so the test fails and does not hang.
    while (!wait_for([&] { return returned.load(); }, 1000)) {
      ADD_FAILURE() << "a dialog was left open";
      gtk_host_run([] {
        if (win32_open_dialog)
          gtk_dialog_response(GTK_DIALOG(win32_open_dialog), GTK_RESPONSE_DELETE_EVENT);
      });
    }
    sim_thread.join();
    return result;
  }
  static constexpr const char *kDriven = "test-driven";
  // Read on the GUI thread, which destroys dialogs only once they are no longer the open one.
  static bool open_undriven_dialog() {
    bool open = false;
    gtk_host_run([&] {
      open = win32_open_dialog && !g_object_get_data(G_OBJECT(win32_open_dialog), kDriven);
    });
    return open;
  }
  RecordingSim sim;
  qx_simulator_interface_c *real = nullptr;
  std::vector<const char *> made;
};

TEST_F(Win32Dialogs, ParamDialogWritesBackEditedValuesAndFollowsDependents) {
  qx_list_c *cfg = top("testcfg");
  static const char *kinds[] = {"off", "on", nullptr};
  auto *kind = new qx_param_enum_c(cfg, "kind", "Kind", "", kinds, 0);
  auto *port = new qx_param_num_c(cfg, "port", "Port", "", 0, 0xffff, 0x10);
  port->set_base(16);
  auto *name = new qx_param_string_c(cfg, "name", "Name", "", "abc", 8);
  auto *flag = new qx_param_bool_c(cfg, "flag", "Flag", "", 0);
  auto *deps = new qx_list_c(nullptr, "deps", "", 4);
  std::unique_ptr<qx_list_c> deps_owner(deps);  // a list without a parent belongs to its maker
  deps->add(port);
  kind->set_dependent_list(deps, false);
  kind->set_dependent_bitmap(1, 1);

  bool port_enabled_after = false, hex_refused = false;
  int result = drive([] { return win32ParamDialog("testcfg"); }, {[&](GtkWidget *d) {
                       GtkWidget *port_entry = find_named(d, "port");
                       EXPECT_FALSE(gtk_widget_get_sensitive(port_entry));
                       gtk_combo_box_set_active(GTK_COMBO_BOX(find_named(d, "kind")), 1);
                       port_enabled_after = gtk_widget_get_sensitive(port_entry);
                       gtk_entry_set_text(GTK_ENTRY(port_entry), "");
                       gint at = 0;
                       gtk_editable_insert_text(GTK_EDITABLE(port_entry), "1g", 2, &at);
                       hex_refused = std::string(gtk_entry_get_text(GTK_ENTRY(port_entry))).empty();
                       gtk_entry_set_text(GTK_ENTRY(port_entry), "1f");
                       // The edit holds at most the string's room less its terminator.
                       gtk_entry_set_text(GTK_ENTRY(find_named(d, "name")), "0123456789");
                       gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(find_named(d, "flag")), TRUE);
                       gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
                     }});
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(port_enabled_after);
  EXPECT_TRUE(hex_refused);
  EXPECT_EQ(kind->get64(), 1);
  EXPECT_EQ(port->get64(), 0x1f);
  EXPECT_STREQ(name->getptr(), "0123456");
  EXPECT_EQ(flag->get64(), 1);

  // Cancel leaves everything as it was.
  result = drive([] { return win32ParamDialog("testcfg"); }, {[&](GtkWidget *d) {
                   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(find_named(d, "flag")), FALSE);
                   gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
                 }});
  EXPECT_EQ(result, -1);
  EXPECT_EQ(flag->get64(), 1);
}

TEST_F(Win32Dialogs, FloppyDialogChangesTheMedium) {
  qx_list_c *floppy = top("floppy");
  qx_list_c *drive0 = new qx_list_c(floppy, "0", "First floppy drive", 8);
  static const char *devtypes[] = {"none", "5.25", "3.5", nullptr};
  auto *devtype = new qx_param_enum_c(drive0, "devtype", "", "", devtypes, 2);
  (void)devtype;
  auto *path = new qx_param_filename_c(drive0, "path", "First floppy image/device", "", "", 512);
  auto *type = new qx_param_enum_c(drive0, "type", "", "", floppy_type_names, 0);
  auto *status = new qx_param_bool_c(drive0, "status", "", "", 0);
  auto *readonly = new qx_param_bool_c(drive0, "readonly", "", "", 0);
  (void)readonly;

  int result =
      drive([&] { return FloppyDialog(path); }, {[&](GtkWidget *d) {
              gtk_entry_set_text(GTK_ENTRY(find_named(d, "path")), "/tmp/disk.img");
              gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(find_named(d, "inserted")), TRUE);
              gtk_combo_box_set_active(GTK_COMBO_BOX(find_named(d, "media")), 2);
              gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
            }});
  EXPECT_EQ(result, 1);
  EXPECT_STREQ(path->getptr(), "/tmp/disk.img");
  EXPECT_EQ(status->get64(), 1);
  EXPECT_EQ(type->get64(), 2);

  // Unchecking "Inserted" stores "none" and leaves the drive ejected.
  result =
      drive([&] { return FloppyDialog(path); }, {[&](GtkWidget *d) {
              gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(find_named(d, "inserted")), FALSE);
              gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
            }});
  EXPECT_EQ(result, 1);
  EXPECT_STREQ(path->getptr(), "none");
  EXPECT_EQ(status->get64(), 0);
}

TEST_F(Win32Dialogs, CreateImageMakesAFloppyOfTheMediumsSize) {
  test_support::scratch_dir_t dir;
  std::string file = dir.file("new.img");
  int sectors = floppy_type_n_sectors[2];  // 1.44M
  EXPECT_EQ(CreateImage(sectors, file.c_str()), 1);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1474560);
  // An empty name is refused with its message.
  int result = drive([] { return CreateImage(2880, ""); },
                     {[](GtkWidget *d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK); }});
  EXPECT_EQ(result, 0);
  EXPECT_EQ(win32_last_message, "You must type a file name for the new disk image.");
}

TEST_F(Win32Dialogs, StartMenuEditsSavesAndStarts) {
  qx_list_c *misc = top("misc");
  auto *flag = new qx_param_bool_c(misc, "flag", "Flag", "", 0);
  test_support::scratch_dir_t dir;
  std::string saved = dir.file("saved.qxrc");
  auto click = [](GtkWidget *d, const char *name) {
    gtk_button_clicked(GTK_BUTTON(find_named(d, name)));
  };
  int result =
      drive([] { return MainMenuDialog(false); },
            {[&](GtkWidget *d) {
               // Select "Other" (the last entry) and edit it.
               GtkListBox *list = GTK_LIST_BOX(find_named(d, "options"));
               gtk_list_box_select_row(list, gtk_list_box_get_row_at_index(list, 13));
               click(d, "_Edit");
             },
             [&](GtkWidget *d) {
               gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(find_named(d, "flag")), TRUE);
               gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
             },
             [&](GtkWidget *d) { click(d, "_Save"); },
             [&](GtkWidget *d) {
               gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), dir.path().c_str());
               gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), "saved.qxrc");
               gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
             },
             [&](GtkWidget *d) { gtk_dialog_response(GTK_DIALOG(d), 1); }});
  EXPECT_EQ(result, 1);
  EXPECT_EQ(flag->get64(), 1);
  EXPECT_EQ(sim.written, saved);
}

// A chosen folder is stored only when it fits the setting's buffer.
TEST_F(Win32Dialogs, ChosenFolderMustFitTheSetting) {
  test_support::scratch_dir_t dir;
  // The chooser opens on the current folder; choosing it as it opens picks the scratch folder.
  char *cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  auto choose = [&](GtkWidget *d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT); };
  qx_param_string_c roomy(nullptr, "roomy", "", "", "", 512);
  EXPECT_EQ(drive([&] { return BrowseDir("Pick", &roomy); }, {choose}), 0);
  EXPECT_EQ(std::string(roomy.getptr()), dir.path());

  qx_param_string_c tight(nullptr, "tight", "", "", "old", 4);
  win32_last_message.clear();
  EXPECT_EQ(
      drive([&] { return BrowseDir("Pick", &tight); },
            {choose, [](GtkWidget *d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK); }}),
      -1);
  EXPECT_STREQ(tight.getptr(), "old");
  EXPECT_EQ(win32_last_message, "The folder name is too long for this setting.");
  EXPECT_EQ(chdir(cwd), 0);
  free(cwd);
}

// The standard form shows "no change" where modules differ and leaves those levels alone.
TEST_F(Win32Dialogs, LogOptionsApplyToEveryModuleButNoChange) {
  logfunctions one, two;
  one.put("ONE");
  two.put("TWO");
  int n = SIM->get_n_log_modules();
  ASSERT_GE(n, 2);
  for (int m = 0; m < n; m++) SIM->set_log_action(m, LOGLEV_PANIC, m % 2 ? 1 : 3);
  int panic_shown = -2;
  int result = drive([] { return LogOptionsDialog(); }, {[&](GtkWidget *d) {
                       panic_shown =
                           gtk_combo_box_get_active(GTK_COMBO_BOX(find_named(d, "level3")));
                       // error: log, ask user, end simulation, no change
                       gtk_combo_box_set_active(GTK_COMBO_BOX(find_named(d, "level2")), 2);
                       gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
                     }});
  EXPECT_EQ(result, 1);
  EXPECT_EQ(panic_shown, 3);  // "no change"
  for (int m = 0; m < n; m++) {
    EXPECT_EQ(SIM->get_log_action(m, 2), 3);
    EXPECT_EQ(SIM->get_log_action(m, LOGLEV_PANIC), m % 2 ? 1 : 3);
  }
}

TEST_F(Win32Dialogs, RuntimeMenuQuitAnswersMinusOne) {
  int result = drive([] { return MainMenuDialog(true); },
                     {[](GtkWidget *d) { gtk_dialog_response(GTK_DIALOG(d), 2); }});
  EXPECT_EQ(result, -1);
  qx_user_quit = 0;
}

}  // namespace

#else

TEST(Win32Dialogs, NeedsGtk) {
  GTEST_SKIP() << "built without GTK 3 (libgtk-3-dev): the dialogs are left out";
}

#endif
