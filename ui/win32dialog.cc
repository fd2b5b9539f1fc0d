// The dialog configuration interface ("win32config"): start and runtime menu, the answers to
// the simulator's questions, the string, floppy and log-event dialogs and image creation.
#include "ui/win32dialog.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "frame/config.h"
#include "frame/logio.h"
#include "frame/machine_services.h"
#include "frame/run_settings.h"
#include "ui/gtk_host.h"

// Builds modal GTK dialogs and turns their answers into parameter changes and return codes. The
// dialogs here are built, run and destroyed inside one gtk_host_run call, and results leave
// through variables captured by reference. win32_ci_callback is the way in for the menus, where
// MainMenuDialog loops over actions until the user starts, continues or leaves. During a run
// win32_notify_callback gets the simulator's events and picks the dialog for a question. Both turn
// to the text functions when the GUI thread is needed and cannot start. win32_open_dialog is
// shared: the menu's button handlers send their response through it.
GtkWidget *volatile win32_open_dialog = nullptr;
// Text of the latest message box, stored before the box opens, so it is already current while the
// box is up.
std::string win32_last_message;

namespace {

// A path is a parameter path, except "*", which edit_section takes as the log options. A null text
// ends a table. List rows are added in table order, so a row index is also a table index.
struct menu_entry {
  const char *text, *path;
};
const menu_entry start_options[] = {{"Logfile", "log"},
                                    {"Log Options", "*"},
                                    {"CPU", "cpu"},
                                    {"CPUID", "cpuid"},
                                    {"Memory", "memory"},
                                    {"Clock & CMOS", "clock_cmos"},
                                    {"PCI", "pci"},
                                    {"Display & Interface", "display"},
                                    {"Keyboard & Mouse", "keyboard_mouse"},
                                    {"Disk & Boot", "menu.disk_win32"},
                                    {"Serial / Parallel / USB", "ports"},
                                    {"Network card", "network"},
                                    {"Sound Blaster 16", "sound.sb16"},
                                    {"Other", "misc"},
                                    {nullptr, nullptr}};
const menu_entry runtime_options[] = {{"CD-ROM", "menu.runtime.cdrom"},
                                      {"USB", "menu.runtime.usb"},
                                      {"Misc", "menu.runtime.misc"},
                                      {"Log Options", "*"},
                                      {nullptr, nullptr}};

// Response ids of the menu's own buttons. GTK's built-in responses are negative and 1 and 2 mean
// start and quit, so these must stay clear of both.
enum { ID_LOAD = 1120, ID_SAVE = 1130, ID_EDIT = 1140, ID_RESET = 1150, ID_RESTORE = 1190 };

// Falls back to the parameter's name when the label is null or empty, so a dialog title is not
// left blank for want of a label.
const char *label_or_name(qx_param_c *p) {
  return p->get_label() && p->get_label()[0] ? p->get_label() : p->get_name();
}

// Only an explicit Yes gives true; No and closing the box both give false. default_yes just
// chooses which button Enter presses.
bool ask_yes_no(const char *caption, const char *text, bool default_yes) {
  bool yes = false;
  gtk_host_run([&] {
    GtkWidget *box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                            GTK_BUTTONS_YES_NO, "%s", text);
    gtk_window_set_title(GTK_WINDOW(box), caption);
    gtk_dialog_set_default_response(GTK_DIALOG(box),
                                    default_yes ? GTK_RESPONSE_YES : GTK_RESPONSE_NO);
    yes = win32_run_dialog(box) == GTK_RESPONSE_YES;
  });
  return yes;
}

// Load or Save through a temporary file-name parameter, as the file chooser expects one.
void load_or_save(bool save) {
  qx_param_filename_c rcfile(nullptr, "rcfile",
                             save ? "Save Mirvo Config File" : "Load Mirvo Config File", "",
                             "mirvorc.qxrc", 512);
  rcfile.set_extension("qxrc");
  if (save) rcfile.set_options(rcfile.get_options() | qx_param_string_c::SAVE_FILE_DIALOG);
  // Zero or a negative result means no file was chosen, and the configuration is left as it is.
  if (AskFilename(&rcfile, nullptr) <= 0) return;
  if (save) {
    SIM->write_rc(rcfile.getptr(), 1);
  } else {
    // Resetting first means that options the file does not mention end up at their defaults
    // instead of keeping values from the current session.
    SIM->reset_all_param();
    SIM->read_rc(rcfile.getptr());
  }
}

// The actions a level's drop-down offers: debug and info ignore or log, the others log, ask
// or end; the standard form adds "no change" (4) at the end.
const char *const log_choices[] = {"ignore", "log", "ask user", "end simulation", "no change"};
// Maps a drop-down position to an action number, or -1 past the end. For level 0 the standard form
// offers 0, 1, 4 and the per-device form 0, 1. For level 3, position 0 is action 1 (log), and "no
// change" is position 3, in the standard form only. show_log_form and apply_log_form both use this
// mapping, so positions and actions stay in step.
int log_offered(int level, int position, bool standard) {
  static const int low[] = {0, 1, 4}, high[] = {1, 2, 3, 4};
  const int *offered = level < 2 ? low : high;
  int count = (level < 2 ? 3 : 4) - (standard ? 0 : 1);
  return position >= 0 && position < count ? offered[position] : -1;
}

// State shared by the signal handlers of one log dialog. module_of_row translates list rows to
// module numbers, which differ once a module has been left out of the list. advanced is true while
// options are set per device.
struct log_dialog_state {
  GtkWidget *modules, *choice[5], *per_device;
  std::vector<int> module_of_row;
  bool advanced = false;
};

// Gives the module number behind the selected row, or -1 when no row is selected.
int selected_module(log_dialog_state &st) {
  GtkListBoxRow *row = gtk_list_box_get_selected_row(GTK_LIST_BOX(st.modules));
  return row ? st.module_of_row[gtk_list_box_row_get_index(row)] : -1;
}

// Refills the five drop-downs from the simulator's stored actions, so choices that were not
// applied are replaced. It has to run whenever the form or the selected module changes, because
// both decide what is offered and shown.
void show_log_form(log_dialog_state &st) {
  int mod = selected_module(st);
  int n = SIM->get_n_log_modules();
  for (int level = 0; level < 5; level++) {
    GtkComboBoxText *combo = GTK_COMBO_BOX_TEXT(st.choice[level]);
    gtk_combo_box_text_remove_all(combo);
    int shown = -1;
    // Has no limit of its own: log_offered returns -1 after the last position, which ends the
    // loop.
    for (int pos = 0;; pos++) {
      int action = log_offered(level, pos, !st.advanced);
      if (action < 0) break;
      gtk_combo_box_text_append_text(combo, log_choices[action]);
      int current;
      if (st.advanced) {
        current = mod >= 0 ? SIM->get_log_action(mod, level) : -1;
      } else {
        // One action for every module, or "no change" when they differ.
        current = n > 0 ? SIM->get_log_action(0, level) : -1;
        // Once current is 4 it stays 4, since later modules either differ and set it again or
        // leave it alone. With actions 1, 1, 2 the result is 4, which selects "no change".
        for (int m = 1; m < n; m++)
          if (SIM->get_log_action(m, level) != current) current = 4;
      }
      if (action == current) shown = pos;
    }
    // shown is still -1 when the current action is not among those offered, or when there is no
    // module. The drop-down is then blank, and apply_log_form skips a blank level.
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), shown);
  }
  // The standard form applies to all modules at once, so picking one is possible only in the
  // per-device form.
  gtk_widget_set_sensitive(st.modules, st.advanced);
}

// The form must be read with the same advanced value it was filled with, because log_offered gives
// a position a different range in each form.
void apply_log_form(log_dialog_state &st) {
  int mod = selected_module(st);
  for (int level = 0; level < 5; level++) {
    int action =
        log_offered(level, gtk_combo_box_get_active(GTK_COMBO_BOX(st.choice[level])), !st.advanced);
    // No selection, or "no change": the level keeps its actions.
    if (action < 0 || action > 3) continue;
    if (st.advanced) {
      if (mod >= 0) SIM->set_log_action(mod, level, action);
    } else {
      // The standard form sets the default as well as every module, including those the list
      // leaves out.
      SIM->set_default_log_action(level, action);
      for (int m = 0; m < SIM->get_n_log_modules(); m++) SIM->set_log_action(m, level, action);
    }
  }
}

}  // namespace

int LogOptionsDialog() {
  int result = 0;
  gtk_host_run([&] {
    // Lives on the stack while the signal handlers hold its address. That works because the dialog
    // is destroyed before this lambda returns.
    log_dialog_state st;
    GtkWidget *dialog =
        gtk_dialog_new_with_buttons("Log Options", nullptr, GTK_DIALOG_MODAL, "OK", GTK_RESPONSE_OK,
                                    "Cancel", GTK_RESPONSE_CANCEL, "Apply", 1250, nullptr);
    GtkWidget *grid = gtk_grid_new();
    st.modules = gtk_list_box_new();
    gtk_widget_set_name(st.modules, "modules");
    for (int m = 0; m < SIM->get_n_log_modules(); m++) {
      const char *prefix = SIM->get_prefix(m);
      // Modules without a prefix, or with a blank one, get no row. This is why rows and module
      // numbers can drift apart and module_of_row is needed.
      if (!prefix || std::strcmp(prefix, "[     ]") == 0) continue;
      std::string inside(prefix);
      // Takes the five characters between the brackets: "[CPU0 ]" becomes "CPU0 ". A shorter
      // prefix, or one without a bracket, is shown whole.
      if (inside.size() >= 7 && inside[0] == '[') inside = inside.substr(1, 5);
      gtk_container_add(GTK_CONTAINER(st.modules), gtk_label_new(inside.c_str()));
      st.module_of_row.push_back(m);
    }
    GtkWidget *scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_size_request(scroll, 100, 160);
    gtk_container_add(GTK_CONTAINER(scroll), st.modules);
    gtk_grid_attach(GTK_GRID(grid), scroll, 0, 0, 1, 6);
    static const char *const labels[] = {"Debug events", "Info events", "Error events",
                                         "Panic events", "Pass events"};
    for (int level = 0; level < 5; level++) {
      gtk_grid_attach(GTK_GRID(grid), gtk_label_new(labels[level]), 1, level, 1, 1);
      st.choice[level] = gtk_combo_box_text_new();
      char name[16];
      std::snprintf(name, sizeof(name), "level%d", level);
      gtk_widget_set_name(st.choice[level], name);
      gtk_grid_attach(GTK_GRID(grid), st.choice[level], 2, level, 1, 1);
    }
    st.per_device = gtk_check_button_new_with_label("Specify log options per device");
    gtk_widget_set_name(st.per_device, "per_device");
    gtk_grid_attach(GTK_GRID(grid), st.per_device, 1, 5, 2, 1);
    g_signal_connect(st.per_device, "toggled", G_CALLBACK(+[](GtkToggleButton *b, gpointer data) {
                       auto *s = (log_dialog_state *)data;
                       // Set before the selection changes below, because the row-selected handler
                       // they trigger looks at it.
                       s->advanced = gtk_toggle_button_get_active(b);
                       GtkListBox *list = GTK_LIST_BOX(s->modules);
                       if (s->advanced) {
                         gtk_list_box_select_row(list, gtk_list_box_get_row_at_index(list, 0));
                       } else {
                         gtk_list_box_unselect_all(list);
                       }
                       // Still needed after the selection change: the row-selected handler does
                       // nothing in the standard form, and the two forms offer different actions.
                       show_log_form(*s);
                     }),
                     &st);
    g_signal_connect(st.modules, "row-selected",
                     G_CALLBACK(+[](GtkListBox *, GtkListBoxRow *, gpointer data) {
                       auto *s = (log_dialog_state *)data;
                       // Clearing the selection on the way back to the standard form also arrives
                       // here, and is ignored.
                       if (s->advanced) show_log_form(*s);
                     }),
                     &st);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid);
    show_log_form(st);
    gtk_widget_show_all(dialog);
    win32_open_dialog = dialog;
    for (;;) {
      gint response = gtk_dialog_run(GTK_DIALOG(dialog));
      // Apply stores the choices and runs the same dialog again. OK stores them and leaves with 1;
      // Cancel or closing the window leaves with 0, but what was applied before stays.
      if (response == 1250) {
        apply_log_form(st);
        continue;
      }
      if (response == GTK_RESPONSE_OK) {
        apply_log_form(st);
        result = 1;
      }
      break;
    }
    win32_open_dialog = nullptr;
    gtk_widget_destroy(dialog);
  });
  return result;
}

namespace {

void edit_section(const char *path) {
  if (std::strcmp(path, "*") == 0) {
    LogOptionsDialog();
    return;
  }
  qx_param_c *list = SIM->get_param(path);
  // A path that names no parameter, something other than a list, or an empty list gets a warning
  // instead of an empty dialog.
  if (!list || list->get_type() != QXT_LIST || ((qx_list_c *)list)->get_size() == 0) {
    win32_message_box(nullptr, GTK_MESSAGE_WARNING, "Warning",
                      "Nothing to configure in this section");
    return;
  }
  win32ParamDialog(path);
}

}  // namespace

// Takes over the dialog: it is destroyed before this returns, so a caller must read any widget it
// needs beforehand. It calls GTK directly, so it has to run on the GUI thread.
int win32_run_dialog(GtkWidget *dialog) {
  win32_open_dialog = dialog;
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  win32_open_dialog = nullptr;
  gtk_widget_destroy(dialog);
  return response;
}

void win32_message_box(GtkWindow *parent, GtkMessageType type, const char *caption,
                       const char *text) {
  win32_last_message = text;
  gtk_host_run([&] {
    // The text goes in through "%s", so a percent sign in a message is shown as it is and not
    // taken as a format.
    GtkWidget *box =
        gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", text);
    gtk_window_set_title(GTK_WINDOW(box), caption);
    win32_run_dialog(box);
  });
}

// Returns 1 to start or continue and -1 when the user quits or closes the menu. The dialog is
// built anew on each round, while the chosen action runs after the old one is gone, so an action's
// own dialogs never sit on top of the menu.
int MainMenuDialog(bool runtime) {
  const menu_entry *options = runtime ? runtime_options : start_options;
  for (;;) {
    int response = 0, selected = -1;
    gtk_host_run([&] {
      GtkWidget *dialog = gtk_dialog_new();
      gtk_window_set_title(GTK_WINDOW(dialog), runtime ? "Mirvo Runtime Menu" : "Mirvo Start Menu");
      gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
      GtkWidget *area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
      GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
      gtk_container_add(GTK_CONTAINER(area), row);

      GtkWidget *config = gtk_frame_new("Configuration");
      GtkWidget *config_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
      gtk_container_add(GTK_CONTAINER(config), config_box);
      struct {
        const char *text;
        int id;
        // Buttons marked start_only are greyed out in the runtime menu, where loading or resetting
        // the configuration is not offered.
        bool start_only;
      } buttons[] = {{"L_oad", ID_LOAD, true},
                     {"_Save", ID_SAVE, false},
                     {"_Edit", ID_EDIT, false},
                     {"Rese_t", ID_RESET, true}};
      GtkWidget *edit_button = nullptr;
      for (auto &b : buttons) {
        GtkWidget *w = gtk_button_new_with_mnemonic(b.text);
        gtk_widget_set_name(w, b.text);
        if (b.start_only && runtime) gtk_widget_set_sensitive(w, FALSE);
        // The swapped connection passes the id as the first argument. The handler cannot capture
        // the dialog, so it reaches it through win32_open_dialog, which is set before the loop
        // runs.
        g_signal_connect_swapped(w, "clicked", G_CALLBACK(+[](gpointer id) {
                                   gtk_dialog_response(GTK_DIALOG(win32_open_dialog),
                                                       GPOINTER_TO_INT(id));
                                 }),
                                 GINT_TO_POINTER(b.id));
        gtk_box_pack_start(GTK_BOX(config_box), w, FALSE, FALSE, 0);
        if (b.id == ID_EDIT) edit_button = w;
      }
      // Edit is enabled by the row-selected handler, so it can be pressed only while a section is
      // selected.
      gtk_widget_set_sensitive(edit_button, FALSE);
      gtk_box_pack_start(GTK_BOX(row), config, FALSE, FALSE, 0);

      GtkWidget *edit = gtk_frame_new("Edit Options");
      GtkWidget *list = gtk_list_box_new();
      gtk_widget_set_name(list, "options");
      for (int i = 0; options[i].text; i++)
        gtk_container_add(GTK_CONTAINER(list), gtk_label_new(options[i].text));
      g_signal_connect(list, "row-selected",
                       G_CALLBACK(+[](GtkListBox *, GtkListBoxRow *r, gpointer button) {
                         gtk_widget_set_sensitive(GTK_WIDGET(button), r != nullptr);
                       }),
                       edit_button);
      g_signal_connect(list, "row-activated",
                       G_CALLBACK(+[](GtkListBox *, GtkListBoxRow *, gpointer) {
                         // Activating a row ends the dialog with the same response as the Edit
                         // button, so both take one path in the switch below.
                         gtk_dialog_response(GTK_DIALOG(win32_open_dialog), ID_EDIT);
                       }),
                       nullptr);
      gtk_container_add(GTK_CONTAINER(edit), list);
      gtk_box_pack_start(GTK_BOX(row), edit, TRUE, TRUE, 0);

      GtkWidget *sim = gtk_frame_new("Simulation");
      GtkWidget *sim_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
      gtk_container_add(GTK_CONTAINER(sim), sim_box);
      gtk_box_pack_start(GTK_BOX(row), sim, FALSE, FALSE, 0);
      GtkWidget *start =
          gtk_dialog_add_button(GTK_DIALOG(dialog), runtime ? "_Continue" : "Sta_rt", 1);
      GtkWidget *restore = gtk_dialog_add_button(GTK_DIALOG(dialog), "Restore St_ate", ID_RESTORE);
      gtk_dialog_add_button(GTK_DIALOG(dialog), "_Quit", 2);
      if (runtime) gtk_widget_set_sensitive(restore, FALSE);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), 1);
      gtk_widget_grab_focus(start);
      gtk_widget_show_all(area);

      win32_open_dialog = dialog;
      response = gtk_dialog_run(GTK_DIALOG(dialog));
      win32_open_dialog = nullptr;
      // The selection must be read before the dialog is destroyed, because the list goes with it.
      GtkListBoxRow *row_selected = gtk_list_box_get_selected_row(GTK_LIST_BOX(list));
      selected = row_selected ? gtk_list_box_row_get_index(row_selected) : -1;
      gtk_widget_destroy(dialog);
    });
    switch (response) {
      case 1: return 1;
      // Records a deliberate quit. Closing the window also returns -1, but through the default
      // case, without setting this.
      case 2: qx_user_quit = 1; return -1;
      case ID_EDIT:
        if (selected >= 0) edit_section(options[selected].path);
        break;
      case ID_LOAD: load_or_save(false); break;
      case ID_SAVE: load_or_save(true); break;
      case ID_RESET:
        if (ask_yes_no("Reset Configuration", "Reset all options back to their factory defaults ?",
                       true))
          SIM->reset_all_param();
        break;
      case ID_RESTORE: {
        qx_param_string_c *path = SIM->get_param_string("general.restore_path");
        // BrowseDir reports success as 0, not 1. With a folder chosen, restoring is switched on
        // and the menu returns 1, just as if Start had been pressed; after a cancel the menu comes
        // up again.
        if (path && BrowseDir("Restore Mirvo state from...", path) == 0) {
          qx_param_bool_c *restore = SIM->get_param_bool("general.restore");
          if (restore) restore->set(1);
          return 1;
        }
        break;
      }
      default: return -1;  // closed
    }
  }
}

// Returns 0 once the folder is stored in param, and -1 on cancel or when the name does not fit.
// param is then unchanged.
int BrowseDir(const char *title, qx_param_string_c *param) {
  std::string chosen;
  gtk_host_run([&] {
    GtkWidget *chooser =
        gtk_file_chooser_dialog_new(title, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Cancel",
                                    GTK_RESPONSE_CANCEL, "Select", GTK_RESPONSE_ACCEPT, nullptr);
    // The chooser opens in the current directory, not at the folder the parameter holds.
    gchar *cwd = g_get_current_dir();
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), cwd);
    g_free(cwd);
    win32_open_dialog = chooser;
    if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
      gchar *folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
      if (folder) chosen = folder;
      g_free(folder);
    }
    win32_open_dialog = nullptr;
    gtk_widget_destroy(chooser);
  });
  if (chosen.empty()) return -1;
  // The folder is copied into the parameter's own buffer, which it must fit.
  if ((int)chosen.size() >= param->get_maxsize()) {
    win32_message_box(nullptr, GTK_MESSAGE_ERROR, "Error",
                      "The folder name is too long for this setting.");
    return -1;
  }
  // The extra byte is the terminating zero. With a maximum size of 512, a name of 511 characters
  // is the longest that gets here.
  std::memcpy(param->getptr(), chosen.c_str(), chosen.size() + 1);
  return 0;
}

// Returns 1 after OK and -1 otherwise, in which case the parameter keeps its value.
int AskString(qx_param_string_c *param) {
  int result = -1;
  gtk_host_run([&] {
    GtkWidget *dialog =
        gtk_dialog_new_with_buttons(label_or_name(param), nullptr, GTK_DIALOG_MODAL, "OK",
                                    GTK_RESPONSE_OK, "Cancel", GTK_RESPONSE_CANCEL, nullptr);
    GtkWidget *entry = gtk_entry_new();
    gtk_widget_set_name(entry, "value");
    // Leaves room for the terminating zero: a size of 512 allows 511 characters. For a size that
    // is not positive, 0 tells GTK to set no limit.
    gtk_entry_set_max_length(GTK_ENTRY(entry),
                             param->get_maxsize() > 0 ? param->get_maxsize() - 1 : 0);
    gtk_entry_set_text(GTK_ENTRY(entry), param->getptr());
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), entry);
    gtk_widget_show_all(dialog);
    win32_open_dialog = dialog;
    gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    win32_open_dialog = nullptr;
    if (response == GTK_RESPONSE_OK) {
      // The entry owns the returned text, so the value has to be set before the dialog is
      // destroyed.
      param->set(gtk_entry_get_text(GTK_ENTRY(entry)));
      result = 1;
    }
    gtk_widget_destroy(dialog);
  });
  return result;
}

// Returns the chosen row: 0 continue, 1 continue without asking again, 2 kill, 3 abort. The list
// order is therefore part of the contract with the caller. Cancel, closing the window or having no
// selection gives the initial 2, so an unanswered question ends the simulation.
int LogAskDialog(QxEvent *event) {
  int result = 2;
  gtk_host_run([&] {
    GtkWidget *dialog = gtk_dialog_new_with_buttons(
        SIM->get_log_level_name(event->u.logmsg.level), nullptr, GTK_DIALOG_MODAL, "OK",
        GTK_RESPONSE_OK, "Cancel", GTK_RESPONSE_CANCEL, nullptr);
    GtkWidget *area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    std::string device =
        std::string("Device: ") + (event->u.logmsg.prefix ? event->u.logmsg.prefix : "");
    gtk_container_add(GTK_CONTAINER(area), gtk_label_new(device.c_str()));
    gtk_container_add(GTK_CONTAINER(area),
                      gtk_label_new((std::string("Message: ") + event->u.logmsg.msg).c_str()));
    GtkWidget *list = gtk_list_box_new();
    gtk_widget_set_name(list, "choices");
    for (const char *c :
         {"Continue", "Continue and don't ask again", "Kill simulation", "Abort (dump core)"})
      gtk_container_add(GTK_CONTAINER(list), gtk_label_new(c));
    // Row 2 is "Kill simulation", the same as the result used when the dialog is cancelled.
    gtk_list_box_select_row(GTK_LIST_BOX(list),
                            gtk_list_box_get_row_at_index(GTK_LIST_BOX(list), 2));
    gtk_container_add(GTK_CONTAINER(area), list);
    gtk_widget_show_all(area);
    win32_open_dialog = dialog;
    gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    win32_open_dialog = nullptr;
    GtkListBoxRow *row = gtk_list_box_get_selected_row(GTK_LIST_BOX(list));
    if (response == GTK_RESPONSE_OK && row) result = gtk_list_box_row_get_index(row);
    gtk_widget_destroy(dialog);
  });
  return result;
}

// Returns 1 when the image was made and 0 otherwise, after telling the user why unless they
// declined to overwrite. FloppyDialog calls it from inside its own gtk_host_run, so the boxes
// opened here nest in that call.
int CreateImage(int sectors, const char *path) {
  if (sectors < 1) {
    win32_message_box(nullptr, GTK_MESSAGE_ERROR, "Invalid size", "The disk size is invalid.");
    return 0;
  }
  if (!path || !path[0]) {
    win32_message_box(nullptr, GTK_MESSAGE_ERROR, "Bad filename",
                      "You must type a file name for the new disk image.");
    return 0;
  }
  int ret = SIM->create_disk_image(path, sectors, 0);
  // The first attempt passes 0 so that an existing file is not replaced unasked. -1 is taken to
  // mean that the file exists, and the second attempt passes 1 only after a Yes.
  if (ret == -1) {
    if (!ask_yes_no("File exists", "File exists.  Do you want to overwrite it?", false)) return 0;
    ret = SIM->create_disk_image(path, sectors, 1);
  }
  // Also catches a second attempt that fails, whatever its negative code.
  if (ret < 0) {
    win32_message_box(nullptr, GTK_MESSAGE_ERROR, "Failed",
                      "I could not create the disk image. Check for permission problems or "
                      "available disk space.");
    return 0;
  }
  return 1;
}

// Returns 1 after OK, and -1 on cancel or when one of the drive's parameters is missing. The path
// arrives as param; the drive's other settings are looked up by name.
int FloppyDialog(qx_param_filename_c *param) {
  char pname[80];
  param->get_param_path(pname, sizeof(pname));
  // Any path other than "floppy.0.path" is treated as belonging to drive 1.
  int drive = std::strcmp(pname, "floppy.0.path") == 0 ? 0 : 1;
  char name[40];
  std::snprintf(name, sizeof(name), "floppy.%d.status", drive);
  qx_param_bool_c *status = SIM->get_param_bool(name);
  std::snprintf(name, sizeof(name), "floppy.%d.readonly", drive);
  qx_param_bool_c *readonly = SIM->get_param_bool(name);
  std::snprintf(name, sizeof(name), "floppy.%d.devtype", drive);
  qx_param_enum_c *devtype = SIM->get_param_enum(name);
  std::snprintf(name, sizeof(name), "floppy.%d.type", drive);
  qx_param_enum_c *mediatype = SIM->get_param_enum(name);
  if (!status || !readonly || !devtype || !mediatype) return -1;
  int result = -1;
  gtk_host_run([&] {
    GtkWidget *dialog = gtk_dialog_new_with_buttons(label_or_name(param), nullptr, GTK_DIALOG_MODAL,
                                                    "Create Image", 2260, "OK", GTK_RESPONSE_OK,
                                                    "Cancel", GTK_RESPONSE_CANCEL, nullptr);
    GtkWidget *grid = gtk_grid_new();
    gtk_grid_attach(GTK_GRID(grid), gtk_label_new("Device Type"), 0, 0, 1, 1);
    // The name table starts at index 0 while the parameter starts at its minimum, hence the
    // subtraction: with a minimum of 10, value 12 is name 2. The media type below is converted the
    // same way and back again on OK.
    gtk_grid_attach(GTK_GRID(grid),
                    gtk_label_new(floppy_devtype_names[devtype->get64() - devtype->get_min()]), 1,
                    0, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), gtk_label_new("Path"), 0, 1, 1, 1);
    GtkWidget *path = gtk_entry_new();
    gtk_widget_set_name(path, "path");
    gtk_entry_set_max_length(GTK_ENTRY(path), 259);
    // "none" stands for an empty drive, so the field is left blank instead of showing it as a file
    // name.
    if (param->getptr()[0] && std::strcmp(param->getptr(), "none") != 0)
      gtk_entry_set_text(GTK_ENTRY(path), param->getptr());
    gtk_grid_attach(GTK_GRID(grid), path, 1, 1, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), gtk_label_new("Media Type"), 0, 2, 1, 1);
    GtkWidget *media = gtk_combo_box_text_new();
    gtk_widget_set_name(media, "media");
    for (int i = 0; floppy_type_names[i]; i++)
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(media), floppy_type_names[i]);
    gtk_combo_box_set_active(GTK_COMBO_BOX(media),
                             (gint)(mediatype->get64() - mediatype->get_min()));
    gtk_grid_attach(GTK_GRID(grid), media, 1, 2, 1, 1);
    GtkWidget *inserted = gtk_check_button_new_with_label("Inserted");
    gtk_widget_set_name(inserted, "inserted");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(inserted), status->get64() != 0);
    gtk_grid_attach(GTK_GRID(grid), inserted, 1, 3, 1, 1);
    GtkWidget *wp = gtk_check_button_new_with_label("Write Protection");
    gtk_widget_set_name(wp, "readonly");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(wp), readonly->get64() != 0);
    gtk_grid_attach(GTK_GRID(grid), wp, 1, 4, 1, 1);
    gtk_grid_attach(GTK_GRID(grid),
                    gtk_label_new("Clicking OK signals a media change for this drive."), 0, 5, 2,
                    1);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid);
    gtk_widget_show_all(dialog);
    win32_open_dialog = dialog;
    for (;;) {
      gint response = gtk_dialog_run(GTK_DIALOG(dialog));
      int medium = gtk_combo_box_get_active(GTK_COMBO_BOX(media));
      if (response == 2260) {
        std::string file = gtk_entry_get_text(GTK_ENTRY(path));
        // The combo box position also indexes the sector table. With nothing selected the size is
        // 0, which CreateImage refuses with a message, so the name lookup below is reached only
        // with a valid position.
        int sectors = medium >= 0 ? floppy_type_n_sectors[medium] : 0;
        if (CreateImage(sectors, file.c_str())) {
          char text[600];
          std::snprintf(text, sizeof(text), "Created a %s disk image called %s",
                        floppy_type_names[medium], file.c_str());
          win32_message_box(GTK_WINDOW(dialog), GTK_MESSAGE_INFO, "Image created", text);
        }
        // Creating an image only makes the file. The dialog stays open, and the drive changes when
        // OK is pressed.
        continue;
      }
      if (response == GTK_RESPONSE_OK) {
        // The drive is marked empty before its path, type and protection change, and marked
        // inserted again as the last step. Setting status later or skipping this step would change
        // the medium while the drive still counts as loaded.
        status->set(0);
        const char *text = gtk_entry_get_text(GTK_ENTRY(path));
        // A medium counts as inserted only if the box is ticked and a path is given. Otherwise
        // "none" is stored, so clearing the box also drops the path.
        bool in = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(inserted)) && text[0];
        std::string value = in ? text : "none";
        readonly->set(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(wp)));
        param->set(value.c_str());
        if (medium >= 0) mediatype->set(medium + mediatype->get_min());
        // Typing "none" as the path also leaves the drive empty, even with the box ticked.
        if (value != "none") status->set(1);
        result = 1;
      }
      break;
    }
    win32_open_dialog = nullptr;
    gtk_widget_destroy(dialog);
  });
  return result;
}

// Answers one simulator event and returns it with the result in retcode. Only the two kinds of
// question need the GUI thread; a tick is answered without it.
QxEvent *win32_notify_callback(void *data, QxEvent *event) {
  // A question needs a dialog and a dialog the GUI thread, which starts with the first one;
  // where no display can be opened the console answers.
  bool question = event->type == QX_SYNC_EVT_LOG_ASK || event->type == QX_SYNC_EVT_ASK_PARAM;
  if (question && !gtk_host_start())
    return qx_machine_services.text_notify ? qx_machine_services.text_notify(data, event) : event;
  // The default for events that no case below handles.
  event->retcode = -1;
  switch (event->type) {
    case QX_SYNC_EVT_TICK: event->retcode = 0; break;
    case QX_SYNC_EVT_LOG_ASK: event->retcode = LogAskDialog(event); break;
    case QX_SYNC_EVT_ASK_PARAM: {
      qx_param_c *param = event->u.param.param;
      switch (param->get_type()) {
        case QXT_PARAM_STRING: {
          auto *s = (qx_param_string_c *)param;
          u32 options = s->get_options();
          // The order of these tests matters. A folder parameter is caught first, a plain string
          // gets a text entry, and of the file names one that has a parent goes to the floppy
          // dialog while a free-standing one goes to the file chooser.
          if (options & qx_param_string_c::SELECT_FOLDER_DLG) {
            event->retcode = BrowseDir(label_or_name(s), s);
          } else if (!(options & qx_param_string_c::IS_FILENAME)) {
            event->retcode = AskString(s);
          } else if (param->get_parent()) {
            event->retcode = FloppyDialog((qx_param_filename_c *)s);
          } else {
            event->retcode = AskFilename((qx_param_filename_c *)s, nullptr);
          }
          break;
        }
        case QXT_LIST: {
          // Stays empty when there is no CD-ROM, and win32ParamDialog is then called with an empty
          // path.
          char path[80] = "";
          qx_list_c *cdrom = SIM->get_first_cdrom();
          if (cdrom) cdrom->get_param_path(path, sizeof(path));
          event->retcode = win32ParamDialog(path);
          break;
        }
        case QXT_PARAM_BOOL: {
          auto *b = (qx_param_bool_c *)param;
          bool yes = ask_yes_no(label_or_name(b), b->get_description() ? b->get_description() : "",
                                b->get64() != 0);
          // The answer is always stored, so No and closing the box both set false, and retcode is
          // 0 either way.
          b->set(yes);
          event->retcode = 0;
          break;
        }
        default: event->retcode = 0; break;
      }
      break;
    }
    default: break;
  }
  return event;
}

// Handles CI_START with the start menu and any other command with the runtime menu. The start path
// ends by calling quit_sim; the runtime path returns 0 to go on with the simulation.
int win32_ci_callback(void *data, ci_command_t command) {
  qx_param_enum_c *mode = SIM->get_param_enum("general.start_mode");
  bool quick = command == CI_START && mode && mode->get64() == QX_RUN_START_QUICK;
  // A quick start shows no dialog, so the GUI thread waits for the first question. Without a
  // desktop to open the dialogs on (no X display), the console menus stand in.
  if (!quick && !gtk_host_start()) {
    if (command == CI_START && genlog)
      genlog->info("no display for the configuration dialogs: using the text menus");
    return qx_machine_services.text_config_interface
               ? qx_machine_services.text_config_interface(data, command)
               : -1;
  }
  if (command == CI_START) {
    // Installed before begin_simulation, so that questions raised during start-up already reach
    // the dialogs.
    SIM->set_notify_callback(win32_notify_callback, nullptr);
    int status = 0;  // Quit in the start menu: the user's clean end
    // A quick start skips the menu because || does not evaluate its right side. If the menu
    // returns anything but 1, the simulation is not begun and the status stays 0; a
    // begin_simulation result other than 0 makes it 1.
    if (quick || MainMenuDialog(false) == 1) {
      status = SIM->begin_simulation(qx_startup_flags.argc, qx_startup_flags.argv) == 0 ? 0 : 1;
    }
    SIM->quit_sim(status);
    return 0;
  }
  if (MainMenuDialog(true) < 0) {
    // Set here too because a closed menu window returns -1 without setting it. The atexit hook, if
    // there is one, runs before quit_sim.
    qx_user_quit = 1;
    if (qx_machine_services.atexit) qx_machine_services.atexit();
    SIM->quit_sim(0);
    return -1;
  }
  return 0;
}

// The name has to match the value of general.config_interface that the display's specific_init
// compares against before it turns on its dialog capabilities.
int init_win32_config_interface() {
  SIM->register_configuration_interface("win32config", win32_ci_callback, nullptr);
  return 0;
}
