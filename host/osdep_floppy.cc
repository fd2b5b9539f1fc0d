#include "host/osdep_floppy.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

static int last_error = 0;

bool qx_floppy_host_drive(const char *path, char *device, size_t len) {
  if (strlen(path) == 2 && isalpha((unsigned char)path[0]) && path[1] == ':') {
    snprintf(device, len, "/dev/fd%d", toupper((unsigned char)path[0]) - 'A');
    return true;
  }
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  snprintf(device, len, "%s", path);
  return true;
}

// O_NONBLOCK: the floppy driver then opens a drive without a medium instead of failing.
static int open_drive(const char *device) {
  int fd = open(device, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) last_error = errno;
  return fd;
}

bool qx_floppy_drive_opens(const char *device) {
  int fd = open_drive(device);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool qx_floppy_drive_geometry(const char *device, u32 *cylinders, u32 *heads,
                              u32 *sectors_per_track) {
  int fd = open_drive(device);
  if (fd < 0) return false;
  struct floppy_struct params;
  bool ok = ioctl(fd, FDGETPRM, &params) == 0 && params.size != 0;
  if (!ok) last_error = errno;
  close(fd);
  if (!ok) return false;
  *cylinders = params.track;
  *heads = params.head;
  *sectors_per_track = params.sect;
  return true;
}

int qx_floppy_open(const char *path, bool read_only) {
  int fd = open(path, (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) last_error = errno;
  return fd;
}

void qx_floppy_close(int fd) {
  if (fd >= 0) close(fd);
}

const char *qx_floppy_error_text() {
  return strerror(last_error);
}

bool qx_floppy_stat(int fd, u64 *size, qx_host_file_kind_t *kind) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    last_error = errno;
    return false;
  }
  *size = (u64)st.st_size;
  if (S_ISREG(st.st_mode)) {
    *kind = QX_HOST_FILE_REGULAR;
  } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    *kind = QX_HOST_FILE_DEVICE;
  } else {
    *kind = QX_HOST_FILE_OTHER;
  }
  return true;
}

bool qx_floppy_seek(int fd, u64 offset) {
  if (lseek(fd, (off_t)offset, SEEK_SET) == (off_t)-1) {
    last_error = errno;
    return false;
  }
  return true;
}

// Runs a read or write again when a signal interrupted it.
template <class Transfer>
static long transfer(Transfer op) {
  ssize_t n;
  do {
    n = op();
  } while (n < 0 && errno == EINTR);
  if (n < 0) last_error = errno;
  return (long)n;
}

long qx_floppy_read(int fd, void *buf, size_t len) {
  return transfer([&] { return read(fd, buf, len); });
}

long qx_floppy_write(int fd, const void *buf, size_t len) {
  return transfer([&] { return write(fd, buf, len); });
}
