// Linux implementation of the host layer.
#include "host/osdep.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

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
  // share/ beside the folder of the executable: <prefix>/bin/mirvo -> <prefix>/share.
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n > 0) {
    exe[n] = '\0';
    char *slash = std::strrchr(exe, '/');
    if (slash) *slash = '\0';  // the executable's folder
    slash = std::strrchr(exe, '/');
    if (slash) *slash = '\0';  // its parent
    std::snprintf(buf, len, "%s/share", exe);
    return buf;
  }
  std::snprintf(buf, len, "share");
  return buf;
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
