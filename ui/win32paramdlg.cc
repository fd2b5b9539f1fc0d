// The generic parameter dialog: controls built at run time from a list of the parameter tree,
// dependent parameters switched on and off with their master, values written back on OK; and
// the file chooser used for every file-name question.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "ui/gtk_host.h"
#include "ui/win32dialog.h"

namespace {

// The controls of one shown entry; the dialog numbers of the registry become the map keys.
struct entry_controls {
  // Key of this record in param_dialog::entries as well, so the record can be handed to
  // master_value by itself.
  qx_param_c *param = nullptr;
  // The widgets belong to their GTK containers and go away with the dialog. For a nested list
  // `value` is the child's frame or notebook and `label` stays null; `browse` exists only for
  // file-name strings.
  GtkWidget *label = nullptr, *value = nullptr, *browse = nullptr;
  // Set once the user changes the control. SetParamList writes numbers and strings back only when
  // it is set, while booleans and enums are written regardless.
  bool modified = false;
};

// State of one open parameter dialog. The map serves lookups by parameter but iterates in pointer
// order, so `order` separately keeps the sequence in which the entries were built, the entries of
// a nested list coming ahead of the list itself.
struct param_dialog {
  std::map<qx_param_c *, entry_controls> entries;
  std::vector<qx_param_c *> order;
};

// Points at the local `state` of win32ParamDialog while its dialog is up, and is null otherwise.
// The GTK handlers receive just the parameter as user data and reach the controls through this
// pointer.
param_dialog *open_dialog = nullptr;

// Until initialisation is done everything is listed, disabled entries included but greyed.
// Afterwards only entries that are both enabled and changeable at run time get controls, so code
// that looks an entry up must cope with it being absent.
bool shown_entry(qx_param_c *p) {
  return SIM->get_init_done() <= 0 || (p->get_enabled() && p->get_runtime_param());
}

void set_sensitive(entry_controls &c, bool on) {
  for (GtkWidget *w : {c.label, c.value, c.browse})
    if (w) gtk_widget_set_sensitive(w, on);
}

// The master's value as its control shows it now.
bool master_value(entry_controls &c, s64 *value) {
  switch (c.param->get_type()) {
    case QXT_PARAM_ENUM: {
      // Combo rows count from 0 while enum values start at get_min(): row 2 with a minimum of 1 is
      // value 3. value_control subtracts the same minimum and SetParamList adds it again.
      auto *e = (qx_param_enum_c *)c.param;
      *value = gtk_combo_box_get_active(GTK_COMBO_BOX(c.value)) + e->get_min();
      return true;
    }
    case QXT_PARAM_BOOL:
      *value = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c.value));
      return true;
    case QXT_PARAM_NUM:
      *value = (s64)std::strtoull(gtk_entry_get_text(GTK_ENTRY(c.value)), nullptr, 0);
      return true;
    case QXT_PARAM_STRING: {
      // A string master counts as on (1) when it is neither empty nor exactly "none".
      const char *text = gtk_entry_get_text(GTK_ENTRY(c.value));
      *value = text[0] != 0 && std::strcmp(text, "none") != 0;
      return true;
    }
    // Lists and other types carry no value that could switch dependents; the caller then leaves
    // everything as it is.
    default: return false;
  }
}

// Brings the dependents of `param` in line with what its control shows now, not with the stored
// parameter value, which stays untouched until OK. With `enabled` false all of its dependents go
// off whatever the value is.
void ProcessDependentList(qx_param_c *param, bool enabled) {
  if (!open_dialog) return;
  auto found = open_dialog->entries.find(param);
  if (found == open_dialog->entries.end()) return;
  qx_list_c *deps = param->get_dependent_list();
  if (!deps) return;
  s64 value;
  if (!master_value(found->second, &value)) return;
  // An enum chooses its dependents one by one: bit i of the bitmap belongs to entry i of the
  // dependent list. A bitmap of 5 (binary 101) switches entries 0 and 2 on and entry 1 off. Other
  // types switch the whole list on for any non-zero value.
  u64 bitmap = param->get_type() == QXT_PARAM_ENUM
                   ? ((qx_param_enum_c *)param)->get_dependent_bitmap(value)
                   : 0;
  for (int i = 0; i < deps->get_size(); i++) {
    qx_param_c *dep = deps->get(i);
    // A parameter may be in its own dependent list; it must not grey itself out.
    if (dep == param) continue;
    bool on =
        enabled && (param->get_type() == QXT_PARAM_ENUM ? ((bitmap >> i) & 1) != 0 : value != 0);
    auto d = open_dialog->entries.find(dep);
    if (d == open_dialog->entries.end() || !d->second.value) continue;
    // Already in the wanted state, so neither this control nor the chain below it is walked.
    if (on == (bool)gtk_widget_get_sensitive(d->second.value)) continue;
    // The change is carried down the chain: a dependent going off takes its own dependents with
    // it, and one coming on lets its own current value decide about them.
    ProcessDependentList(dep, on);
    if (dep->get_type() != QXT_LIST) set_sensitive(d->second, on);
  }
}

void on_value_changed(GtkWidget *, gpointer data) {
  auto *p = (qx_param_c *)data;
  if (open_dialog) open_dialog->entries[p].modified = true;
  // A control being edited is taken as enabled itself, so its value alone decides about the
  // dependents.
  ProcessDependentList(p, true);
}

// Hexadecimal fields take only what a hexadecimal number is written with.
void on_hex_insert(GtkEditable *editable, const gchar *text, gint length, gint *, gpointer) {
  // One bad character rejects the whole insertion: pasting "12 34" adds nothing. Stopping the
  // signal here keeps GTK's default handler, which does the actual insertion, from running. The
  // 'x' has to pass because value_control fills the field with text such as "0x1f0" through this
  // same handler.
  for (gint i = 0; i < length; i++) {
    if (!std::isxdigit((unsigned char)text[i]) && text[i] != 'x') {
      gtk_widget_error_bell(GTK_WIDGET(editable));
      g_signal_stop_emission_by_name(editable, "insert-text");
      return;
    }
  }
}

void on_digit_insert(GtkEditable *editable, const gchar *text, gint length, gint *, gpointer) {
  for (gint i = 0; i < length; i++) {
    if (!std::isdigit((unsigned char)text[i])) {
      gtk_widget_error_bell(GTK_WIDGET(editable));
      g_signal_stop_emission_by_name(editable, "insert-text");
      return;
    }
  }
}

void on_browse(GtkButton *, gpointer data) {
  auto *p = (qx_param_filename_c *)data;
  entry_controls &c = open_dialog->entries[p];
  // AskFilename writes up to 512 bytes into the buffer, so the size must not be smaller.
  char buffer[512];
  std::snprintf(buffer, sizeof(buffer), "%s", gtk_entry_get_text(GTK_ENTRY(c.value)));
  if (AskFilename(p, buffer) > 0) {
    // Only the control changes here; the parameter gets the name when the dialog is confirmed with
    // OK. A differing text also fires "changed", so dependents of the file name follow at once.
    gtk_entry_set_text(GTK_ENTRY(c.value), buffer);
    c.modified = true;
    gtk_widget_grab_focus(c.value);
  }
}

// Writes all get_maxsize() bytes, zeros included, because raw data has no terminator: bytes fe,
// fd, 00 with separator ':' give "fe:fd:00". parse_raw_bytes reads this form back.
std::string hex_bytes(qx_param_string_c *s) {
  std::string out;
  char two[4];
  for (int i = 0; i < s->get_maxsize(); i++) {
    if (i && s->get_separator()) out += s->get_separator();
    // Without the cast to u8 a byte such as 0xfe could be sign-extended and print as more than two
    // digits.
    std::snprintf(two, sizeof(two), "%02x", (u8)s->getptr()[i]);
    out += two;
  }
  return out;
}

// Makes the control for one parameter, or returns null for a type that has none. In each case the
// initial value is set before on_value_changed is connected; the other way round, filling the
// control would already mark the entry as modified.
GtkWidget *value_control(qx_param_c *p) {
  char text[64];
  switch (p->get_type()) {
    case QXT_PARAM_BOOL: {
      GtkWidget *w = gtk_check_button_new();
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), ((qx_param_bool_c *)p)->get64() != 0);
      g_signal_connect(w, "toggled", G_CALLBACK(on_value_changed), p);
      return w;
    }
    case QXT_PARAM_ENUM: {
      auto *e = (qx_param_enum_c *)p;
      GtkWidget *w = gtk_combo_box_text_new();
      // The choices array ends with a null pointer.
      for (int i = 0; e->get_choices()[i]; i++)
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(w), e->get_choice(i));
      gtk_combo_box_set_active(GTK_COMBO_BOX(w), (gint)(e->get64() - e->get_min()));
      g_signal_connect(w, "changed", G_CALLBACK(on_value_changed), p);
      return w;
    }
    case QXT_PARAM_NUM: {
      auto *n = (qx_param_num_c *)p;
      GtkWidget *w;
      if (n->get_options() & qx_param_num_c::USE_SPIN_CONTROL) {
        w = gtk_spin_button_new_with_range((double)n->get_min(), (double)n->get_max(), 1);
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(w), (double)n->get64());
      } else {
        w = gtk_entry_new();
        if (n->get_base() == 16) {
          std::snprintf(text, sizeof(text), "0x%llx", (unsigned long long)n->get64());
          g_signal_connect(w, "insert-text", G_CALLBACK(on_hex_insert), nullptr);
        } else {
          std::snprintf(text, sizeof(text), "%lld", (long long)n->get64());
          g_signal_connect(w, "insert-text", G_CALLBACK(on_digit_insert), nullptr);
        }
        gtk_entry_set_text(GTK_ENTRY(w), text);
      }
      g_signal_connect(w, "changed", G_CALLBACK(on_value_changed), p);
      return w;
    }
    case QXT_PARAM_STRING: {
      auto *s = (qx_param_string_c *)p;
      GtkWidget *w = gtk_entry_new();
      if (s->is_raw()) {
        gtk_entry_set_text(GTK_ENTRY(w), hex_bytes(s).c_str());
      } else {
        // One place is kept for the terminating null: a maxsize of 512 allows 511 characters. To
        // GTK a limit of 0 means no limit.
        gtk_entry_set_max_length(GTK_ENTRY(w), s->get_maxsize() > 0 ? s->get_maxsize() - 1 : 0);
        gtk_entry_set_text(GTK_ENTRY(w), s->getptr());
      }
      g_signal_connect(w, "changed", G_CALLBACK(on_value_changed), p);
      return w;
    }
    default: return nullptr;
  }
}

// Takes the first non-empty text out of title and label, and falls back on the name.
std::string title_of(qx_list_c *list) {
  qx_param_string_c *t = list->get_title();
  if (t && t->getptr() && t->getptr()[0]) return t->getptr();
  return list->get_label() && list->get_label()[0] ? list->get_label() : list->get_name();
}

// Builds the controls of a list, calling itself for nested lists, and registers each shown entry
// in open_dialog, which must therefore be set beforehand. Grid columns are label, value and Browse
// button; a nested list spans all three.
GtkWidget *CreateParamList(qx_list_c *list) {
  bool tabs = list->get_options() & qx_list_c::USE_TAB_WINDOW;
  GtkWidget *notebook = tabs ? gtk_notebook_new() : nullptr;
  GtkWidget *grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 4);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  int row = 0;
  for (int i = 0; i < list->get_size(); i++) {
    qx_param_c *p = list->get(i);
    if (!shown_entry(p)) continue;
    entry_controls c;
    c.param = p;
    if (p->get_type() == QXT_LIST) {
      GtkWidget *child = CreateParamList((qx_list_c *)p);
      if (tabs) {
        gtk_notebook_append_page(GTK_NOTEBOOK(notebook), child,
                                 gtk_label_new(title_of((qx_list_c *)p).c_str()));
      } else {
        gtk_grid_attach(GTK_GRID(grid), child, 0, row++, 3, 1);
      }
      // Registering the container as the value lets win32_param_widget find a nested list too.
      c.value = child;
    } else {
      std::string label = p->get_label() && p->get_label()[0] ? p->get_label() : p->get_name();
      if ((list->get_options() & qx_list_c::SHOW_GROUP_NAME) && p->get_group())
        label = std::string(p->get_group()) + " " + label;
      c.label = gtk_label_new(label.c_str());
      gtk_label_set_xalign(GTK_LABEL(c.label), 0);
      gtk_grid_attach(GTK_GRID(grid), c.label, 0, row, 1, 1);
      c.value = value_control(p);
      if (c.value) gtk_grid_attach(GTK_GRID(grid), c.value, 1, row, 1, 1);
      if (p->get_type() == QXT_PARAM_STRING &&
          (p->get_options() & qx_param_string_c::IS_FILENAME)) {
        c.browse = gtk_button_new_with_label("Browse...");
        g_signal_connect(c.browse, "clicked", G_CALLBACK(on_browse), p);
        gtk_grid_attach(GTK_GRID(grid), c.browse, 2, row, 1, 1);
      }
      row++;
      // Starting state from the parameter itself; later changes come from ProcessDependentList.
      if (!p->get_enabled()) set_sensitive(c, false);
    }
    // The parameter name becomes the widget name, by which the control can be found; an entry
    // without a value control passes it to its label.
    gtk_widget_set_name(c.value ? c.value : c.label, p->get_name());
    // Stores a copy, so `c` has to be complete by now.
    open_dialog->entries[p] = c;
    open_dialog->order.push_back(p);
  }
  if (tabs) return notebook;
  GtkWidget *frame = gtk_frame_new(
      (list->get_options() & qx_list_c::USE_BOX_TITLE) ? title_of(list).c_str() : nullptr);
  gtk_container_add(GTK_CONTAINER(frame), grid);
  return frame;
}

void parse_raw_bytes(qx_param_string_c *s, const char *text) {
  // Starts zeroed: bytes that the text does not supply end up as 0, since the full size is copied
  // at the end.
  std::vector<char> bytes(s->get_maxsize(), 0);
  size_t n = 0;
  const char *at = text;
  while (*at && n < bytes.size()) {
    while (*at && *at == s->get_separator()) at++;
    // Parsing stops at the first thing that is not a pair of hex digits, so "fe:5" yields only fe.
    // The null terminator is no hex digit, which means at[1] is read only when at[0] is a real
    // character.
    if (!std::isxdigit((unsigned char)at[0]) || !std::isxdigit((unsigned char)at[1])) break;
    char two[3] = {at[0], at[1], 0};
    bytes[n++] = (char)std::strtoul(two, nullptr, 16);
    at += 2;
  }
  std::memcpy(s->getptr(), bytes.data(), bytes.size());
}

// Writes the controls back in the order they were built. The enabled flag is asked of each
// parameter at its turn, after the earlier ones have been set.
void SetParamList() {
  for (qx_param_c *p : open_dialog->order) {
    entry_controls &c = open_dialog->entries[p];
    if (!c.value || !p->get_enabled()) continue;
    switch (p->get_type()) {
      case QXT_PARAM_BOOL:
        ((qx_param_bool_c *)p)->set(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c.value)));
        break;
      case QXT_PARAM_ENUM: {
        auto *e = (qx_param_enum_c *)p;
        e->set(gtk_combo_box_get_active(GTK_COMBO_BOX(c.value)) + e->get_min());
        break;
      }
      case QXT_PARAM_NUM: {
        if (!c.modified) break;
        auto *n = (qx_param_num_c *)p;
        const char *text = gtk_entry_get_text(GTK_ENTRY(c.value));
        // Base 16 accepts the text with or without its prefix: "0x1f0" and "1f0" are both 496. A
        // negative number from a spin control wraps in strtoull, and the cast to s64 turns it
        // back, so "-5" arrives as -5.
        n->set((s64)std::strtoull(text, nullptr, n->get_base() == 16 ? 16 : 10));
        break;
      }
      case QXT_PARAM_STRING: {
        if (!c.modified) break;
        auto *s = (qx_param_string_c *)p;
        const char *text = gtk_entry_get_text(GTK_ENTRY(c.value));
        if (s->is_raw()) {
          parse_raw_bytes(s, text);
        } else {
          char value[512];
          std::snprintf(value, sizeof(value), "%s", text);
          s->set(value);
        }
        break;
      }
      default: break;
    }
  }
}

}  // namespace

int win32ParamDialog(const char *path) {
  qx_list_c *list = (qx_list_c *)SIM->get_param(path);
  // An unknown path or a parameter that is no list gives the same -1 as Cancel.
  if (!list || list->get_type() != QXT_LIST) return -1;
  param_dialog state;
  int result = -1;
  gtk_host_run([&] {
    // Must come before CreateParamList, which stores its entries through this pointer.
    open_dialog = &state;
    GtkWidget *dialog =
        gtk_dialog_new_with_buttons(title_of(list).c_str(), nullptr, GTK_DIALOG_MODAL, "OK",
                                    GTK_RESPONSE_OK, "Cancel", GTK_RESPONSE_CANCEL, nullptr);
    GtkWidget *area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_add(GTK_CONTAINER(area), CreateParamList(list));
    gtk_widget_show_all(area);
    win32_open_dialog = dialog;
    // Closing the window returns a response other than OK, so `result` keeps its -1 and no
    // parameter is written.
    gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    win32_open_dialog = nullptr;
    // The values are read back from the controls, so before they go.
    if (response == GTK_RESPONSE_OK) {
      SetParamList();
      result = 1;
    }
    gtk_widget_destroy(dialog);
    // `state` ends with this function, so the pointer must not outlive it.
    open_dialog = nullptr;
  });
  return result;
}

// The widget of a parameter in the open parameter dialog (tests drive it by name too).
GtkWidget *win32_param_widget(qx_param_c *param) {
  // Null when no parameter dialog is open, when the entry is not shown, or when its type has no
  // control.
  if (!open_dialog) return nullptr;
  auto found = open_dialog->entries.find(param);
  return found == open_dialog->entries.end() ? nullptr : found->second.value;
}

int AskFilename(qx_param_filename_c *param, char *buffer) {
  char name[512];
  // The caller's buffer takes precedence over the parameter's stored value as the starting name.
  std::snprintf(name, sizeof(name), "%s", buffer ? buffer : param->getptr());
  // A bare drive such as "a:" is no file to preselect, so the chooser starts without a name.
  if (std::strlen(name) == 2 && name[1] == ':') name[0] = 0;
  bool save = param->get_options() & qx_param_string_c::SAVE_FILE_DIALOG;
  int result = -1;
  gtk_host_run([&] {
    const char *label =
        param->get_label() && param->get_label()[0] ? param->get_label() : param->get_name();
    GtkWidget *chooser = gtk_file_chooser_dialog_new(
        label, nullptr, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
        "Cancel", GTK_RESPONSE_CANCEL, save ? "Save" : "Open", GTK_RESPONSE_ACCEPT, nullptr);
    // GTK then asks the user itself before an existing file is accepted.
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    static const struct {
      const char *ext, *text;
    } filters[] = {{"qxrc", "Mirvo config files (*.qxrc)"}, {"img", "Disk image files (*.img)"},
                   {"iso", "CD-ROM image files (*.iso)"},   {"log", "Log files (*.log)"},
                   {"map", "Keymap files (*.map)"},         {"txt", "Text files (*.txt)"}};
    const char *ext = param->get_extension();
    for (const auto &f : filters) {
      // At most one specific filter matches, and it is added ahead of "All files": extension "iso"
      // offers the CD-ROM images first. A null or unlisted extension leaves "All files" alone.
      if (!ext || std::strcmp(ext, f.ext) != 0) continue;
      GtkFileFilter *filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.text);
      gtk_file_filter_add_pattern(filter, (std::string("*.") + f.ext).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
    GtkFileFilter *all = gtk_file_filter_new();
    gtk_file_filter_set_name(all, "All files (*.*)");
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), all);
    if (name[0]) {
      // An existing file can be selected in the chooser, but a file to be saved may not exist yet,
      // so its name goes into the name field instead.
      if (save) {
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name);
      } else {
        gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), name);
      }
    }
    gtk_widget_set_name(chooser, "filechooser");
    win32_open_dialog = chooser;
    gint response = gtk_dialog_run(GTK_DIALOG(chooser));
    win32_open_dialog = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
      gchar *chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
      // GTK returns null when the choice has no local file name; that counts as a cancel. A
      // returned string is ours to free.
      if (chosen) {
        std::snprintf(name, sizeof(name), "%s", chosen);
        g_free(chosen);
        result = 1;
      }
    }
    gtk_widget_destroy(chooser);
  });
  // The buffer is rewritten even after Cancel, so callers must go by the result as on_browse does.
  // The parameter itself is set only when no buffer was given and a file was chosen.
  if (buffer) {
    std::snprintf(buffer, 512, "%s", name);
  } else if (result > 0) {
    param->set(name);
  }
  return result;
}
