/*
 * Wraps POSIX file calls and Linux device controls for disk images, block devices and CD-ROM
 * drives. The four transfer functions loop until the whole count has moved, so callers need not
 * handle short or interrupted transfers. Both status functions fill their result through
 * fill_info, and qx_cdrom_open reuses qx_disk_open. Nothing is remembered between calls except
 * what the kernel keeps for a descriptor, such as its position and lock.
 */
#include "host/osdep_disk.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int host_flags(int flags) {
  int f = (flags & QX_DISK_RDWR) ? O_RDWR : O_RDONLY;
  if (flags & QX_DISK_CREATE) f |= O_CREAT;
  if (flags & QX_DISK_TRUNCATE) f |= O_TRUNC;
  if (flags & QX_DISK_EXCLUSIVE) f |= O_EXCL;
  if (flags & QX_DISK_NONBLOCK) f |= O_NONBLOCK;
  return f | O_CLOEXEC;
}

void fill_info(const struct stat &st, int fd, qx_disk_info_t *info) {
  info->size = st.st_size;
  info->block_device = S_ISBLK(st.st_mode);
  info->regular = S_ISREG(st.st_mode);
  if (info->block_device && fd >= 0) {
    u64 len = 0;
    // st_size does not give a block device's length on Linux, so the driver is asked; if that
    // fails, st_size stays in place.
    if (ioctl(fd, BLKGETSIZE64, &len) == 0) info->size = (s64)len;
  }
}

}  // namespace

int qx_disk_open(const char *path, int flags, unsigned mode) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  int fd;
  do {
    fd = ::open(path, host_flags(flags), (mode_t)mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int qx_disk_close(int fd) {
  // Not retried on EINTR: Linux has released the descriptor by then, and a second close could hit
  // one another thread has just opened.
  return ::close(fd);
}

s64 qx_disk_seek(int fd, s64 offset, int whence) {
  // Other values become -1 and fail with EINVAL, so Linux extras such as SEEK_DATA (3) are not
  // reachable.
  int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : -1;
  if (w < 0) {
    errno = EINVAL;
    return -1;
  }
  return (s64)::lseek(fd, (off_t)offset, w);
}

s64 qx_disk_read(int fd, void *buf, u64 count) {
  u8 *p = static_cast<u8 *>(buf);
  u64 done = 0;
  while (done < count) {
    ssize_t n = ::read(fd, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += (u64)n;
  }
  return (s64)done;
}

s64 qx_disk_write(int fd, const void *buf, u64 count) {
  const u8 *p = static_cast<const u8 *>(buf);
  u64 done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that moves 0 bytes counts as failure, or the loop could spin forever. Pieces written
    // before a failure stay in the file although the result is -1.
    if (n <= 0) return -1;
    done += (u64)n;
  }
  return (s64)done;
}

s64 qx_disk_pread(int fd, void *buf, u64 count, s64 offset) {
  u8 *p = static_cast<u8 *>(buf);
  u64 done = 0;
  while (done < count) {
    // The offset advances with the bytes done: if 1000 of 4096 bytes at offset 512 arrive, the
    // next call asks for 3096 at 1512.
    ssize_t n = ::pread(fd, p + done, count - done, (off_t)(offset + (s64)done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += (u64)n;
  }
  return (s64)done;
}

s64 qx_disk_pwrite(int fd, const void *buf, u64 count, s64 offset) {
  const u8 *p = static_cast<const u8 *>(buf);
  u64 done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(fd, p + done, count - done, (off_t)(offset + (s64)done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += (u64)n;
  }
  return (s64)done;
}

int qx_disk_sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return -1;
  }
  return 0;
}

int qx_disk_lock(int fd) {
  // flock locks belong to the open file, not the process, so a second open of the same file
  // conflicts even within one program.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return 1;
    if (errno != EINTR) return -1;
  }
  return 0;
}

int qx_disk_extend(int fd, s64 length) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  // ftruncate would cut a longer file, so it must not be reached for one.
  if (st.st_size >= length) return 0;
  while (::ftruncate(fd, (off_t)length) != 0) {
    if (errno != EINTR) return -1;
  }
  return 0;
}

int qx_disk_stat(int fd, qx_disk_info_t *info) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  fill_info(st, fd, info);
  return 0;
}

int qx_disk_stat_path(const char *path, qx_disk_info_t *info) {
  struct stat st;
  if (::stat(path, &st) != 0) return -1;
  fill_info(st, -1, info);
  return 0;
}

bool qx_disk_exists(const char *path) {
  struct stat st;
  // lstat does not follow links, so a dangling link also counts as existing.
  return path != nullptr && ::lstat(path, &st) == 0;
}

int qx_disk_remove(const char *path) {
  return ::unlink(path);
}

const char *qx_disk_error_text() {
  return strerror(errno);
}

int qx_cdrom_open(const char *path) {
  // O_NONBLOCK lets the open succeed with no disc in the drive, so its status and tray can still
  // be controlled.
  return qx_disk_open(path, QX_DISK_READ | QX_DISK_NONBLOCK);
}

int qx_cdrom_toc_header(int fd, u8 *first, u8 *last) {
  struct cdrom_tochdr hdr;
  if (ioctl(fd, CDROMREADTOCHDR, &hdr) != 0) return -1;
  *first = hdr.cdth_trk0;
  *last = hdr.cdth_trk1;
  return 0;
}

int qx_cdrom_toc_entry(int fd, u8 track, qx_cdrom_toc_entry_t *entry) {
  struct cdrom_tocentry e;
  memset(&e, 0, sizeof(e));
  e.cdte_track = track == 0xAA ? CDROM_LEADOUT : track;
  e.cdte_format = CDROM_LBA;
  if (ioctl(fd, CDROMREADTOCENTRY, &e) != 0) return -1;
  // ADR 1 with control 4 packs to 0x14. The lba member read next is valid because CDROM_LBA was
  // requested.
  entry->adr_control = (u8)((e.cdte_adr << 4) | (e.cdte_ctrl & 0x0F));
  entry->lba = (u32)e.cdte_addr.lba;
  return 0;
}

int qx_cdrom_eject(int fd) {
  return ioctl(fd, CDROMEJECT, 0) == 0 ? 0 : -1;
}

int qx_cdrom_close_tray(int fd) {
  return ioctl(fd, CDROMCLOSETRAY, 0) == 0 ? 0 : -1;
}

int qx_cdrom_drive_status(int fd) {
  // A failed ioctl gives -1, which matches no case and is reported as QX_CDS_NO_INFO.
  int s = ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT);
  switch (s) {
    case CDS_NO_DISC: return QX_CDS_NO_DISC;
    case CDS_TRAY_OPEN: return QX_CDS_TRAY_OPEN;
    case CDS_DRIVE_NOT_READY: return QX_CDS_NOT_READY;
    case CDS_DISC_OK: return QX_CDS_DISC_OK;
    default: return QX_CDS_NO_INFO;
  }
}
