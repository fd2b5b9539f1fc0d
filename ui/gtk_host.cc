// The GUI thread of the GTK host layer. GTK is not thread-safe, so the thread that initialised it
// runs its main loop and every widget call; gtk_host_run queues work with g_idle_add and waits.
#include "ui/gtk_host.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

std::mutex host_mutex;
std::condition_variable host_cond;
std::thread gui_thread;
std::thread::id gui_thread_id;
enum class host_state { stopped, starting, running, failed } state = host_state::stopped;

struct queued_work {
  const std::function<void()> *work;
  bool done = false;
};

gboolean run_queued(gpointer data) {
  auto *item = static_cast<queued_work *>(data);
  (*item->work)();
  std::lock_guard<std::mutex> lock(host_mutex);
  item->done = true;
  host_cond.notify_all();
  return G_SOURCE_REMOVE;
}

void gui_thread_body() {
  bool ok = gtk_init_check(nullptr, nullptr);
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
  queued_work item{&work};
  g_idle_add(run_queued, &item);
  host_cond.wait(lock, [&] { return item.done; });
  return true;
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

const char *gtk_host_display_name() {
  const char *name = std::getenv("DISPLAY");
  return name ? name : "";
}
