// The GUI thread of the GTK host layer. GTK is not thread-safe, so the thread that initialised it
// runs its main loop and every widget call; gtk_host_run queues work with g_idle_add and waits.
#include "ui/gtk_host.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "frame/siminterface.h"

namespace {

std::mutex host_mutex;
std::condition_variable host_cond;
std::thread gui_thread;
std::thread::id gui_thread_id;
// lost: the connection to the X display broke (another X client killed it, or the server went):
// nothing more is handed to the GUI thread, whose toolkit can no longer draw.
enum class host_state { stopped, starting, running, failed, lost } state = host_state::stopped;
std::atomic<bool> display_lost{false};

// One piece of work handed to the GUI thread; shared by the caller and the queued callback, since
// a caller that stops waiting (the display lost) may leave it queued behind.
struct queued_work {
  const std::function<void()> *work;
  bool running = false;
  bool done = false;
};

gboolean run_queued(gpointer data) {
  auto *ref = static_cast<std::shared_ptr<queued_work> *>(data);
  std::shared_ptr<queued_work> item = *ref;
  delete ref;
  {
    std::lock_guard<std::mutex> lock(host_mutex);
    // The caller has stopped waiting: its work (and what it points at) is gone.
    if (state == host_state::lost) return G_SOURCE_REMOVE;
    item->running = true;
  }
  (*item->work)();
  std::lock_guard<std::mutex> lock(host_mutex);
  item->running = false;
  item->done = true;
  host_cond.notify_all();
  return G_SOURCE_REMOVE;
}

// Xlib calls this when the display connection breaks. The terminal learns why at once; the
// simulation thread sees the display lost and ends the run its orderly way (images closed, the
// log closed). Returning, with the exit handler below, leaves the connection dead instead of
// ending the program here.
int on_display_lost(Display *display) {
  std::fprintf(stderr,
               "Mirvo: the connection to the X display '%s' was lost (another X client destroyed "
               "the window, or the X server ended): the run ends.\n",
               display ? DisplayString(display) : gtk_host_display_name());
  std::fflush(stderr);
  std::lock_guard<std::mutex> lock(host_mutex);
  state = host_state::lost;
  display_lost = true;
  host_cond.notify_all();
  return 0;
}

void on_display_lost_exit(Display *, void *) {}

void gui_thread_body() {
  bool ok = gtk_init_check(nullptr, nullptr);
  if (ok && GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    XSetIOErrorHandler(on_display_lost);
    XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(gdk_display_get_default()),
                           on_display_lost_exit, nullptr);
  }
  {
    std::lock_guard<std::mutex> lock(host_mutex);
    state = ok ? host_state::running : host_state::failed;
    host_cond.notify_all();
  }
  if (ok) gtk_main();
}

// However the program ends (main returning, exit() from a fatal path), a GUI thread still
// running is stopped and joined first: a joinable std::thread destroyed at exit aborts.
void stop_at_exit() {
  if (display_lost) {
    // The GUI thread may still hold the broken display's lock, which the graphics libraries'
    // own finalisers wait for: the program ends here, the machine already shut down and the log
    // closed, with the exit status the run recorded.
    std::fflush(nullptr);
    std::_Exit(SIM ? SIM->get_exit_code() : 1);
  }
  gtk_host_stop();
}

}  // namespace

bool gtk_host_start() {
  std::unique_lock<std::mutex> lock(host_mutex);
  if (state == host_state::running) return true;
  if (state == host_state::failed) return false;
  static bool stop_registered = false;
  if (!stop_registered) {
    stop_registered = true;
    std::atexit(stop_at_exit);
  }
  state = host_state::starting;
  gui_thread = std::thread(gui_thread_body);
  gui_thread_id = gui_thread.get_id();
  host_cond.wait(lock, [] { return state != host_state::starting; });
  if (state == host_state::failed) {
    // The thread has ended (no display); nothing of it is left to join later.
    lock.unlock();
    gui_thread.join();
    return false;
  }
  return true;
}

bool gtk_host_on_gui_thread() {
  return std::this_thread::get_id() == gui_thread_id;
}

bool gtk_host_run(const std::function<void()> &work) {
  if (gtk_host_on_gui_thread()) {
    work();
    return true;
  }
  std::unique_lock<std::mutex> lock(host_mutex);
  if (state != host_state::running) return false;
  auto item = std::make_shared<queued_work>();
  item->work = &work;
  g_idle_add(run_queued, new std::shared_ptr<queued_work>(item));
  host_cond.wait(lock, [&] { return item->done || (state == host_state::lost && !item->running); });
  return item->done;
}

static gboolean run_posted(gpointer data) {
  auto *work = static_cast<std::function<void()> *>(data);
  (*work)();
  delete work;
  return G_SOURCE_REMOVE;
}

void gtk_host_post(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(host_mutex);
  if (state != host_state::running) return;
  g_idle_add(run_posted, new std::function<void()>(std::move(work)));
}

void gtk_host_stop() {
  {
    std::lock_guard<std::mutex> lock(host_mutex);
    if (state == host_state::lost) {
      // The toolkit's loop may be wedged on the dead connection: it is asked to end, and the
      // thread goes with the program rather than be waited for.
      g_idle_add(
          [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
          },
          nullptr);
      if (gui_thread.joinable()) gui_thread.detach();
      return;
    }
    if (state != host_state::running) {
      if (gui_thread.joinable()) gui_thread.join();
      return;
    }
  }
  gtk_host_run([] { gtk_main_quit(); });
  if (gui_thread.joinable()) {
    // Called on the GUI thread itself, the thread cannot wait for its own end; it ends with the
    // main loop it is about to leave.
    if (gtk_host_on_gui_thread()) {
      gui_thread.detach();
    } else {
      gui_thread.join();
    }
  }
  std::lock_guard<std::mutex> lock(host_mutex);
  state = host_state::stopped;
}

bool gtk_host_display_lost() {
  return display_lost;
}

const char *gtk_host_display_name() {
  const char *name = std::getenv("DISPLAY");
  return name ? name : "";
}
