#pragma once
// The host layer of the virtual FAT disk: listing a host directory, file times in local time, and
// the changes the commit makes to the shared folder. Nothing here follows a symbolic link: a
// listing shows only regular files and directories, files are opened with O_NOFOLLOW and must be
// regular files, and qx_dir_path_inside refuses any path that leaves the shared folder or passes
// through something that is not a real directory. Results follow the C library: -1 on failure.

#include <cstdio>
#include <string>
#include <vector>

#include "frame/types.h"

// One name of a host directory listing.
struct qx_dir_entry_t {
  std::string name;
  bool is_dir = false;
  u64 size = 0;   // bytes; 0 for a directory
  s64 btime = 0;  // birth time (seconds since the epoch), the last-write time where unknown
  s64 atime = 0;  // last access
  s64 mtime = 0;  // last write
};

// The regular files and directories of `path` ("." and ".." included), sorted by name; links,
// FIFOs, sockets and devices are left out. 0, or -1 when the directory cannot be listed.
int qx_dir_list(const char *path, std::vector<qx_dir_entry_t> *entries);

// A broken-down local time.
struct qx_local_time_t {
  int year = 1980;  // e.g. 2024
  int month = 1;    // 1-12
  int day = 1;      // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
};
// Seconds since the epoch into local time, and back (mktime rules: out-of-range fields carry).
qx_local_time_t qx_to_local_time(s64 when);
s64 qx_from_local_time(const qx_local_time_t &t);

// True when `path` is `root` followed by one or more '/'-separated components, none of them empty,
// "." or "..", and every component before the last is a real directory (not a link). The last
// component itself may be missing or of any type; callers refuse links there with O_NOFOLLOW
// or by the operation itself.
bool qx_dir_path_inside(const std::string &root, const std::string &path);

// Opens a regular file for reading without following a final link and without blocking on a
// FIFO; -1 when it is missing, not a regular file or not readable.
int qx_dir_open_read(const char *path);
// Opens a regular file for reading and writing, truncated, created with mode 0644 when `create`
// is set (and only then); -1 when it cannot be opened or is not a regular file.
int qx_dir_open_write(const char *path, bool create);

// The same as text streams: a regular file to read, or one created or truncated to write.
FILE *qx_dir_fopen_read(const char *path);
FILE *qx_dir_fopen_write(const char *path);

// True when a directory entry of that name exists (of any type, links not followed).
bool qx_dir_exists(const char *path);
// True when `path` is a directory (not a link to one).
bool qx_dir_is_directory(const char *path);

int qx_dir_make(const char *path);    // mode 0755
int qx_dir_remove(const char *path);  // an empty directory
int qx_dir_unlink(const char *path);  // a file (or link, never what it points at)
// Moves `from` to `to`; fails (EEXIST) rather than replace anything at `to`.
int qx_dir_rename_noreplace(const char *from, const char *to);
// Sets the last-access and last-write times of `path` itself (a link is not followed).
int qx_dir_set_times(const char *path, s64 atime, s64 mtime);
