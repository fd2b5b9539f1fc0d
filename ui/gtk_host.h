// The GTK host layer of the desktop front end: one GUI thread owns the toolkit and every widget;
// other threads hand it work through gtk_host_run, which blocks until the work has run there.
#pragma once

#include <functional>

// Starts the GUI thread once (whichever caller comes first); false when no display can be opened.
bool gtk_host_start();
// True on the GUI thread.
bool gtk_host_on_gui_thread();
// Runs `work` on the GUI thread and waits for it (runs it directly on the GUI thread itself).
// Returns false when the GUI thread is not running.
bool gtk_host_run(const std::function<void()> &work);
// Queues `work` for the GUI thread without waiting; dropped when the thread is not running.
void gtk_host_post(std::function<void()> work);
// Stops the toolkit's main loop and joins the GUI thread. It also runs at program exit once the
// thread has been started, so the thread never outlives the program.
void gtk_host_stop();
// True once the connection to the X display has broken (the window was destroyed by another X
// client): the GUI thread takes no more work, and the run must end.
bool gtk_host_display_lost();
// The X display the toolkit opens ($DISPLAY); empty when none is named.
const char *gtk_host_display_name();
