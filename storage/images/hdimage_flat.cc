/*
 * Moves disk bytes to and from ordinary host files. default_image_t keeps its own position and
 * passes it with each transfer, while concat_image_t relies on the host position of the part it
 * has selected, so its seek and its transfers must work on the same cur_fd. In both, open fills
 * hd_size, a seek sets the place, and read or write moves on from it. close flushes before it
 * gives the descriptors back.
 */
#include "storage/images/hdimage_flat.h"

#include <errno.h>
#include <string.h>

#include <string>

#include "host/osdep_disk.h"

// ---- flat ----

default_image_t::~default_image_t() {
  close();
}

int default_image_t::open(const char *pathname) {
  return open(pathname, QX_DISK_RDWR);
}

// The lock is taken only for a read-write open, so a base opened with QX_DISK_READ needs none.
// Each failure after the host open closes the descriptor and sets fd to -1, which makes a later
// close do nothing.
int default_image_t::open(const char *pathname, int flags) {
  close();
  path = pathname ? pathname : "";
  open_problem.clear();
  fd = qx_disk_open(pathname, flags);
  if (fd < 0) return -1;
  if ((flags & QX_DISK_RDWR) && !hdimage_lock_for_writing(fd, pathname, &open_problem)) {
    qx_disk_close(fd);
    fd = -1;
    return -1;
  }
  position = 0;
  writable = (flags & QX_DISK_RDWR) != 0;
  qx_disk_info_t info;
  if (qx_disk_stat(fd, &info) != 0) {
    qx_disk_close(fd);
    fd = -1;
    return -1;
  }
  hd_size = (u64)info.size;
  if (hd_size % 512 != 0) {
    hdimage_log()->panic("size of disk image must be multiple of 512 bytes: '%s' has %" PRIu64
                         " bytes",
                         pathname, hd_size);
  }
  return fd;
}

void default_image_t::close() {
  if (fd < 0) return;
  flush();
  qx_disk_close(fd);
  fd = -1;
}

s64 default_image_t::_lseeki64(s64 offset, int whence) {
  if (fd < 0 || (whence != HDIMAGE_SEEK_SET && whence != HDIMAGE_SEEK_CUR)) {
    // The end is the host's to find (and a bad descriptor or whence its to refuse).
    const s64 at = qx_disk_seek(fd, offset, whence);
    if (at >= 0) position = at;
    return at;
  }
  // From position 1024, a move of 512 from the current place gives 1536; a move of -2048 gives
  // -1024 and is refused with position unchanged.
  const s64 at = whence == HDIMAGE_SEEK_SET ? offset : position + offset;
  if (at < 0) {
    errno = EINVAL;
    return -1;
  }
  position = at;
  return at;
}

s64 default_image_t::read(void *buf, u64 count) {
  const s64 moved = qx_disk_pread(fd, buf, count, position);
  if (moved > 0) position += moved;
  return moved;
}

s64 default_image_t::write(const void *buf, u64 count) {
  const s64 moved = qx_disk_pwrite(fd, buf, count, position);
  if (moved > 0) position += moved;
  return moved;
}

int default_image_t::flush() {
  if (fd < 0 || !writable) return 0;
  if (qx_disk_sync(fd) == 0) return 0;
  hdimage_log()->error("could not flush disk image '%s' to the host disk: %s", path.c_str(),
                       qx_disk_error_text());
  return -1;
}

// ---- concatenated ----

concat_image_t::concat_image_t() {
  for (int i = 0; i < kMaxParts; i++) {
    part_fds[i] = -1;
    part_starts[i] = 0;
    part_lengths[i] = 0;
  }
}

concat_image_t::~concat_image_t() {
  close();
}

char concat_image_t::increment_string(char *text) {
  return ::increment_string(text, 1);
}

int concat_image_t::open(const char *pathname) {
  logfunctions *log = hdimage_log();
  log->ldebug("concat_image_t.open");
  std::string name = pathname ? pathname : "";
  path = name;
  open_problem.clear();
  s64 start = 0;
  part_count = kMaxParts;
  for (int i = 0; i < kMaxParts; i++) {
    int fd = qx_disk_open(name.c_str(), QX_DISK_RDWR);
    if (fd < 0) {
      if (i == 0) return -1;
      part_count = i;
      break;
    }
    part_fds[i] = fd;
    if (!hdimage_lock_for_writing(fd, name.c_str(), &open_problem)) {
      // Counts the part just opened, so that the flush inside close covers it; close itself
      // releases every descriptor in the table.
      part_count = i + 1;
      close();
      return -1;
    }
    log->ldebug("concat_image: open image %s, fd[%d] = %d", name.c_str(), i, fd);
    qx_disk_info_t info;
    s64 size = 0;
    if (qx_disk_stat(fd, &info) != 0) {
      log->panic("fstat() returns error! ('%s': %s)", name.c_str(), qx_disk_error_text());
    } else {
      if (info.block_device) {
        log->panic("block devices should REALLY NOT be used as concat images ('%s')", name.c_str());
      }
      size = info.size;
    }
    if (size % 512 != 0) {
      log->panic("size of disk image must be multiple of 512 bytes: '%s' has %" PRId64 " bytes",
                 name.c_str(), size);
    }
    // Parts of 1024 and 512 bytes get starts 0 and 1024, and hd_size becomes 1536.
    part_starts[i] = start;
    part_lengths[i] = size;
    start += size;
    ::increment_string(name.data(), 1);
  }
  hd_size = (u64)start;
  select_part(0);
  seek_done = 0;
  return 0;
}

// cur_last is the last byte inside the part, so a 1024-byte first part has cur_last 1023 and
// offset 1024 belongs to the next.
void concat_image_t::select_part(int index) {
  cur_part = index;
  cur_fd = part_fds[index];
  cur_first = part_starts[index];
  cur_last = part_starts[index] + part_lengths[index] - 1;
}

void concat_image_t::close() {
  if (part_count > 0) hdimage_log()->ldebug("concat_image_t.close");
  flush();
  for (int i = 0; i < kMaxParts; i++) {
    if (part_fds[i] >= 0) qx_disk_close(part_fds[i]);
    part_fds[i] = -1;
  }
  part_count = 0;
  cur_fd = -1;
}

int concat_image_t::flush() {
  int result = 0;
  // A copy is counted up beside the parts, so the message names the right file and path keeps the
  // first name. A failed part does not stop the others from being synced.
  std::string name = path;
  for (int i = 0; i < part_count; i++) {
    if (part_fds[i] >= 0 && qx_disk_sync(part_fds[i]) != 0) {
      hdimage_log()->error("could not flush disk image '%s' to the host disk: %s", name.c_str(),
                           qx_disk_error_text());
      result = -1;
    }
    ::increment_string(name.data(), 1);
  }
  return result;
}

s64 concat_image_t::_lseeki64(s64 offset, int whence) {
  logfunctions *log = hdimage_log();
  if (offset % 512 != 0) log->panic("lseek HD with offset not multiple of 512");
  log->ldebug("concat_image_t.lseek(%d)", whence);
  if (part_count == 0) return -1;
  if (offset < cur_first) {
    for (int i = cur_part - 1; i >= 0; i--) {
      if (part_starts[i] <= offset) {
        select_part(i);
        log->ldebug("concat_image_t.lseek to earlier image, index=%d", i);
        break;
      }
    }
  } else if (offset > cur_last) {
    for (int i = cur_part + 1; i < part_count; i++) {
      if (part_starts[i] + part_lengths[i] > offset) {
        select_part(i);
        break;
      }
    }
  }
  // When no part holds the offset, the current one stays selected and the test below refuses it:
  // with parts of 1024 and 512 bytes, offset 1536 is 512 past the start of the second, whose
  // length is 512.
  s64 rel = offset - part_starts[cur_part];
  if (rel < 0 || rel >= part_lengths[cur_part]) {
    log->panic("concat_image_t.lseek to byte %ld failed", (long)rel);
    return -1;
  }
  seek_done = 1;
  return qx_disk_seek(cur_fd, rel, whence);
}

bool concat_image_t::next_part_at_end() {
  if (cur_part + 1 >= part_count) return false;
  s64 pos = qx_disk_seek(cur_fd, 0, HDIMAGE_SEEK_CUR);
  if (pos < part_lengths[cur_part]) return false;
  select_part(cur_part + 1);
  // The next part's descriptor may still stand where an earlier transfer left it, so it is put
  // back to its start.
  return qx_disk_seek(cur_fd, 0, HDIMAGE_SEEK_SET) == 0;
}

// Splits a transfer at part ends. With parts of 1024 and 512 bytes and the position at 512, a
// request for 1024 bytes moves 512 in the first part, finds no room left, switches, and moves 512
// in the second. Past the last part it returns the shorter count.
template <typename Buf, typename Op>
s64 concat_image_t::transfer(Buf buf, u64 count, Op op) {
  u64 done = 0;
  while (done < count) {
    s64 pos = qx_disk_seek(cur_fd, 0, HDIMAGE_SEEK_CUR);
    if (pos < 0) return done ? (s64)done : -1;
    s64 room = part_lengths[cur_part] - pos;
    if (room <= 0) {
      if (!next_part_at_end()) break;
      continue;
    }
    u64 chunk = count - done < (u64)room ? count - done : (u64)room;
    s64 n = op(cur_fd, buf + done, chunk);
    // An error after some bytes have moved reports those bytes; -1 means that this call moved
    // nothing.
    if (n < 0) return done ? (s64)done : -1;
    done += (u64)n;
    if ((u64)n < chunk) break;
  }
  return (s64)done;
}

s64 concat_image_t::read(void *buf, u64 count) {
  hdimage_log()->ldebug("concat_image_t.read %ld bytes", (long)count);
  if (!seek_done) hdimage_log()->panic("no seek before read");
  if (cur_fd < 0) return -1;
  return transfer(static_cast<u8 *>(buf), count, qx_disk_read);
}

s64 concat_image_t::write(const void *buf, u64 count) {
  hdimage_log()->ldebug("concat_image_t.write %ld bytes", (long)count);
  if (!seek_done) hdimage_log()->panic("no seek before write");
  if (cur_fd < 0) return -1;
  return transfer(static_cast<const u8 *>(buf), count, qx_disk_write);
}
