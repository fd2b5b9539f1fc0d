// Linux implementation of the host layer.
#include "host/osdep.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

int qx_mkstemp(char *templ) {
  // mkstemp picks the name and creates the file with O_EXCL in one step, so no other process can
  // slip a file or a link in between; it also gives mode 0600.
  int fd = mkstemp(templ);
  if (fd < 0) return -1;
  fchmod(fd, S_IRUSR | S_IWUSR);
  return fd;
}

u32 qx_host_msec_ticks() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  u64 ms = (u64)ts.tv_sec * 1000 + (u64)ts.tv_nsec / 1000000;
  return (u32)ms;
}

namespace {
u32 (*msec_source)() = nullptr;
u64 last_realtime64_bottom = 0;
u64 last_realtime64_top = 0;
}  // namespace

void qx_set_msec_source(u32 (*source)()) {
  msec_source = source;
  last_realtime64_bottom = 0;
  last_realtime64_top = 0;
}

u64 qx_get_realtime64_usec() {
  u64 now = msec_source ? msec_source() : qx_host_msec_ticks();
  if (now < last_realtime64_bottom) last_realtime64_top += UINT64_C(1) << 32;
  last_realtime64_bottom = now;
  return ((last_realtime64_top & ~UINT64_C(0xffffffff)) | now) * 1000;
}

void qx_usleep(u64 usec) {
  struct timespec req;
  req.tv_sec = (time_t)(usec / 1000000);
  req.tv_nsec = (long)((usec % 1000000) * 1000);
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

void qx_msleep(unsigned msec) {
  qx_usleep((u64)msec * 1000);
}

static bool is_directory(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// share/ beside the executable's folder (<prefix>/bin/mirvo -> <prefix>/share); empty when the
// executable's path cannot be read.
static std::string share_beside_executable() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0) return "";
  exe[n] = '\0';
  char *slash = std::strrchr(exe, '/');
  if (slash) *slash = '\0';  // the executable's folder
  slash = std::strrchr(exe, '/');
  if (slash) *slash = '\0';  // its parent
  return std::string(exe) + "/share";
}

char *qx_get_share_dir(char *buf, size_t len) {
  if (len == 0) return buf;
  const char *env = std::getenv("QXSHARE");
  if (env && *env) {
    std::snprintf(buf, len, "%s", env);
    return buf;
  }
#ifdef MIRVO_SHARE_DIR
  if (is_directory(MIRVO_SHARE_DIR)) {
    std::snprintf(buf, len, "%s", MIRVO_SHARE_DIR);
    return buf;
  }
#endif
  std::string beside = share_beside_executable();
  // A program built in a folder outside the source tree has no share/ beside it: the source
  // tree's, where the build made the default ROM links, serves it.
#ifdef MIRVO_SOURCE_SHARE_DIR
  if (!is_directory(beside.c_str()) && is_directory(MIRVO_SOURCE_SHARE_DIR))
    beside = MIRVO_SOURCE_SHARE_DIR;
#endif
  std::snprintf(buf, len, "%s", beside.empty() ? "share" : beside.c_str());
  return buf;
}

bool qx_working_folder(char *buf, size_t len) {
  if (len == 0) return false;
  if (getcwd(buf, len) != nullptr) return true;
  buf[0] = '\0';
  return false;
}

bool qx_stderr_is_terminal() {
  return isatty(STDERR_FILENO) == 1;
}

void qx_set_console_title(const char *title) {
  if (!qx_stderr_is_terminal()) return;
  // Control characters would end the escape early or inject further escapes.
  std::fputs("\033]0;", stderr);
  for (const char *p = title; *p; p++) {
    unsigned char c = (unsigned char)*p;
    if (c >= 0x20 && c != 0x7f) std::fputc(c, stderr);
  }
  std::fputs("\007", stderr);
  std::fflush(stderr);
}

namespace {

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Written by the handler, read by the run's thread: a lock-free atomic is safe in a handler.
std::atomic<int> caught_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void record_stop_signal(int signum) {
  // A second signal while the first is still untaken finds the run not listening (stuck, or
  // waiting for an answer): it ends the program as the signal does by default.
  if (caught_signal.exchange(signum) != 0) {
    signal(signum, SIG_DFL);
    raise(signum);
  }
}

void set_stop_handler(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // A read of the terminal (a question being answered) goes on after the signal.
  action.sa_flags = SA_RESTART;
  for (int signum : kStopSignals) sigaction(signum, &action, nullptr);
}

}  // namespace

void qx_catch_stop_signals() {
  set_stop_handler(record_stop_signal);
}

void qx_default_stop_signals() {
  set_stop_handler(SIG_DFL);
}

int qx_take_stop_signal() {
  return caught_signal.exchange(0);
}

bool qx_is_interrupt_signal(int signum) {
  return signum == SIGINT;
}
