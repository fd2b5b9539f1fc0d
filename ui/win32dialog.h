// The dialog configuration interface ("win32config"): the start and runtime menu, the answers
// to the simulator's questions, the floppy dialog and the generic parameter dialog, as modal
// GTK dialogs on the display's GUI thread while the calling (simulation) thread waits.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "ui/win32_entry.h"

int win32_ci_callback(void *data, ci_command_t command);
QxEvent *win32_notify_callback(void *data, QxEvent *event);

int MainMenuDialog(bool runtime);
int FloppyDialog(qx_param_filename_c *param);
int AskString(qx_param_string_c *param);
int LogAskDialog(QxEvent *event);
int LogOptionsDialog();
int CreateImage(int sectors, const char *path);
int BrowseDir(const char *title, qx_param_string_c *param);

// Generic parameter dialog for the list at `path`: 1 after OK, -1 after Cancel or closing.
int win32ParamDialog(const char *path);
// File chooser for a file-name parameter; into `buffer` (512 bytes) when given.
int AskFilename(qx_param_filename_c *param, char *buffer);

// Runs a modal dialog on the GUI thread and returns its response; the dialog is destroyed.
int win32_run_dialog(GtkWidget *dialog);
// The dialog now open (null when none): lets tests drive the widgets.
extern GtkWidget *volatile win32_open_dialog;
// The message box texts shown so far by the interface, last first (tests read them).
void win32_message_box(GtkWindow *parent, GtkMessageType type, const char *caption,
                       const char *text);
extern std::string win32_last_message;
