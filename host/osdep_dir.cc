/*
 * Lists host directories, opens regular files, changes directory entries and converts file times
 * to and from local time. The read and write openers, and the stream versions built on them, go
 * through open_regular, which checks the file type on the opened descriptor. qx_dir_path_inside is
 * a separate check that the other functions do not make themselves. No state is kept between
 * calls.
 */
#include "host/osdep_dir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace {

s64 birth_or_mtime(const std::string &path, const struct stat &st) {
  struct statx sx;
  // The call can succeed on a file system that records no birth time, so the returned mask must be
  // tested too.
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 &&
      (sx.stx_mask & STATX_BTIME)) {
    return (s64)sx.stx_btime.tv_sec;
  }
  return (s64)st.st_mtime;
}

// Opens without following a final link and without waiting on a FIFO, then keeps only regular
// files (a FIFO or device must never be read or written in place of a file).
int open_regular(const char *path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  // Testing the descriptor and not the path means the file checked is the one opened, even if the
  // name changes meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

}  // namespace

int qx_dir_list(const char *path, std::vector<qx_dir_entry_t> *entries) {
  entries->clear();
  DIR *d = opendir(path);
  if (d == nullptr) return -1;
  std::string base = path;
  while (struct dirent *de = readdir(d)) {
    std::string full = base + "/" + de->d_name;
    struct stat st;
    // An entry deleted between readdir and lstat is left out and does not fail the listing.
    if (lstat(full.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    qx_dir_entry_t e;
    e.name = de->d_name;
    e.is_dir = S_ISDIR(st.st_mode);
    e.size = e.is_dir ? 0 : (u64)st.st_size;
    e.atime = (s64)st.st_atime;
    e.mtime = (s64)st.st_mtime;
    e.btime = birth_or_mtime(full, st);
    entries->push_back(std::move(e));
  }
  closedir(d);
  std::sort(entries->begin(), entries->end(),
            [](const qx_dir_entry_t &a, const qx_dir_entry_t &b) { return a.name < b.name; });
  return 0;
}

qx_local_time_t qx_to_local_time(s64 when) {
  time_t t = (time_t)when;
  struct tm tm;
  qx_local_time_t r;
  // A time that cannot be converted yields the struct's defaults, 1980-01-01 00:00:00.
  if (localtime_r(&t, &tm) == nullptr) return r;
  r.year = tm.tm_year + 1900;
  r.month = tm.tm_mon + 1;
  r.day = tm.tm_mday;
  r.hour = tm.tm_hour;
  r.minute = tm.tm_min;
  r.second = tm.tm_sec;
  return r;
}

s64 qx_from_local_time(const qx_local_time_t &t) {
  struct tm tm = {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // -1 lets mktime decide whether daylight saving applies on that date; 0 would shift summer times
  // where it does.
  tm.tm_isdst = -1;
  return (s64)mktime(&tm);
}

// With root "/s", the path "/s/a/b" passes: "/s/a" must be a real directory, and "b" is checked by
// name only. "/s2/a" fails because path[2] is not '/'. The root must come without a trailing
// slash: with "/s/", even "/s/a" is refused, since path[3] is 'a'.
bool qx_dir_path_inside(const std::string &root, const std::string &path) {
  if (root.empty() || path.size() <= root.size() + 1) return false;
  if (path.compare(0, root.size(), root) != 0 || path[root.size()] != '/') return false;
  size_t pos = root.size() + 1;
  while (true) {
    size_t slash = path.find('/', pos);
    std::string comp =
        path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (comp.empty() || comp == "." || comp == "..") return false;
    if (slash == std::string::npos) return true;
    struct stat st;
    if (lstat(path.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    pos = slash + 1;
  }
}

int qx_dir_open_read(const char *path) {
  return open_regular(path, O_RDONLY, 0);
}

int qx_dir_open_write(const char *path, bool create) {
  // Truncation waits until the descriptor is known to be a regular file.
  int fd = open_regular(path, O_RDWR | (create ? O_CREAT : 0), 0644);
  if (fd < 0) return -1;
  if (ftruncate(fd, 0) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Takes over fd: the stream closes it later, or it is closed here when fdopen fails. A negative fd
// from a failed open passes through as null.
static FILE *stream_of(int fd, const char *mode) {
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, mode);
  if (f == nullptr) ::close(fd);
  return f;
}

FILE *qx_dir_fopen_read(const char *path) {
  return stream_of(qx_dir_open_read(path), "r");
}

FILE *qx_dir_fopen_write(const char *path) {
  return stream_of(qx_dir_open_write(path, true), "w");
}

bool qx_dir_exists(const char *path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

bool qx_dir_is_directory(const char *path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int qx_dir_make(const char *path) {
  return mkdir(path, 0755);
}

int qx_dir_remove(const char *path) {
  return rmdir(path);
}

int qx_dir_unlink(const char *path) {
  return unlink(path);
}

int qx_dir_rename_noreplace(const char *from, const char *to) {
  // The kernel tests for the target and renames in one step, so nothing can appear at `to` in
  // between.
  return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int qx_dir_set_times(const char *path, s64 atime, s64 mtime) {
  struct timespec ts[2];
  ts[0].tv_sec = (time_t)atime;
  ts[0].tv_nsec = 0;
  ts[1].tv_sec = (time_t)mtime;
  ts[1].tv_nsec = 0;
  return utimensat(AT_FDCWD, path, ts, AT_SYMLINK_NOFOLLOW);
}
