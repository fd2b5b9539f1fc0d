/*
 * Opens a file by a name relative to a root folder, refusing names and links that could lead out
 * of it. qx_fopen_beneath turns its mode into open flags and goes through qx_open_beneath, which
 * shares open_beneath with the walk-only entry. There the name is checked first, then the root is
 * opened, and the kernel or walk_from resolves the name from that descriptor. The process-wide
 * no_openat2 flag remembers that the kernel lacks the call, so later opens go straight to the
 * walk.
 */
#include "host/osdep_beneath.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

// An absolute or empty name, or one with a ".." component, is never looked up: the kernel's
// resolution would stop it too, but the component walk must refuse the same names.
bool stays_beneath(const char *name) {
  if (name[0] == 0 || name[0] == '/') return false;
  const char *start = name;
  for (const char *p = name;; p++) {
    if (*p == '/' || *p == 0) {
      // Only a component of exactly two dots is refused: in "a/../b" the second slash finds p -
      // start == 2, while "..." and "a..b" pass.
      if (p - start == 2 && start[0] == '.' && start[1] == '.') return false;
      if (*p == 0) return true;
      start = p + 1;
    }
  }
}

int open_retrying(int dirfd, const char *name, int flags, mode_t mode) {
  int fd;
  do {
    fd = openat(dirfd, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void close_keeping_errno(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
}

// Set once the kernel has said it has no openat2 (older kernels, or a sandbox that filters it).
std::atomic<bool> no_openat2{false};

int open_by_kernel(int rootfd, const char *name, int flags, mode_t mode) {
  struct open_how how;
  memset(&how, 0, sizeof(how));
  how.flags = (__u64)(flags | O_CLOEXEC);
  // openat2 fails with EINVAL when a mode comes without O_CREAT, where openat would ignore it.
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = syscall(SYS_openat2, rootfd, name, &how, sizeof(how));
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  return (int)fd;
}

int walk_from(int rootfd, const char *name, int flags, mode_t mode) {
  std::vector<std::string> parts;
  std::string part;
  for (const char *p = name;; p++) {
    if (*p == '/' || *p == 0) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
      if (*p == 0) break;
    } else {
      part += *p;
    }
  }
  if (parts.empty()) {
    errno = ENOENT;
    return -1;
  }
  int dirfd = rootfd;
  for (size_t i = 0; i + 1 < parts.size(); i++) {
    int next = open_retrying(dirfd, parts[i].c_str(), O_PATH | O_NOFOLLOW, 0);
    // The root descriptor belongs to open_beneath, so only intermediate ones are closed here. This
    // runs before next is tested, so the errno of a failed open must survive the close.
    if (dirfd != rootfd) close_keeping_errno(dirfd);
    if (next < 0) return -1;
    // O_PATH with O_NOFOLLOW hands back the link itself: a component on the way must be a real
    // directory.
    struct stat st;
    if (fstat(next, &st) != 0) {
      close_keeping_errno(next);
      return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
      close(next);
      errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
      return -1;
    }
    dirfd = next;
  }
  // The loop stops before the last component, so O_NOFOLLOW has to refuse a link there, with
  // ELOOP.
  int fd = open_retrying(dirfd, parts.back().c_str(), flags | O_NOFOLLOW, mode);
  if (dirfd != rootfd) close_keeping_errno(dirfd);
  return fd;
}

int open_root(const char *root) {
  return open_retrying(AT_FDCWD, root, O_PATH | O_DIRECTORY, 0);
}

int open_beneath(const char *root, const char *name, int flags, mode_t mode, bool by_kernel) {
  if (!stays_beneath(name)) {
    errno = EXDEV;
    return -1;
  }
  int rootfd = open_root(root);
  if (rootfd < 0) return -1;
  int fd = -1;
  bool walk = !by_kernel || no_openat2.load(std::memory_order_relaxed);
  if (!walk) {
    fd = open_by_kernel(rootfd, name, flags, mode);
    // Only ENOSYS leads to the walk; a refusal such as ELOOP is final. Relaxed order is enough,
    // because a thread that misses the flag merely makes one more failing call.
    if (fd < 0 && errno == ENOSYS) {
      no_openat2.store(true, std::memory_order_relaxed);
      walk = true;
    }
  }
  if (walk) fd = walk_from(rootfd, name, flags, mode);
  close_keeping_errno(rootfd);
  return fd;
}

}  // namespace

int qx_open_beneath_walk(const char *root, const char *name, int flags, mode_t mode) {
  return open_beneath(root, name, flags, mode, false);
}

int qx_open_beneath(const char *root, const char *name, int flags, mode_t mode) {
  return open_beneath(root, name, flags, mode, true);
}

FILE *qx_fopen_beneath(const char *root, const char *name, const char *how) {
  int flags;
  const char *stream_mode;
  if (!strcmp(how, "rb")) {
    flags = O_RDONLY;
    stream_mode = "rb";
  } else if (!strcmp(how, "r+b")) {
    flags = O_RDWR;
    stream_mode = "r+b";
  } else if (!strcmp(how, "wbx")) {
    flags = O_WRONLY | O_CREAT | O_EXCL;
    // O_EXCL has already made the creation exclusive, and fdopen does not truncate, so plain "wb"
    // is enough.
    stream_mode = "wb";
  } else {
    errno = EINVAL;
    return nullptr;
  }
  int fd = qx_open_beneath(root, name, flags);
  if (fd < 0) return nullptr;
  FILE *fp = fdopen(fd, stream_mode);
  if (fp == nullptr) close_keeping_errno(fd);
  return fp;
}
