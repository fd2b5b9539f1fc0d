#pragma once
// Images kept in ordinary host files: a flat file whose byte n is disk byte n, and up to eight
// flat files joined end to end.

#include "storage/images/hdimage.h"

// Mode "flat"; also the read-only base of the undoable and volatile images.
class default_image_t : public device_image_t {
 public:
  ~default_image_t() override;
  // Read-write; the host descriptor, or -1.
  int open(const char *pathname) override;
  // With QX_DISK_* flags (host/osdep_disk.h); the bases open QX_DISK_READ.
  int open(const char *pathname, int flags);
  void close() override;
  // The position is kept here and each transfer names its offset, so that a sector's seek and
  // read (or write) cost one host call.
  s64 _lseeki64(s64 offset, int whence) override;
  s64 read(void *buf, u64 count) override;
  s64 write(const void *buf, u64 count) override;
  int flush() override;

  int fd = -1;

 private:
  s64 position = 0;
  bool writable = false;  // a read-only base has nothing of its own to flush
};

// Mode "concat": disk.a, disk.b, ... (the later names count up the last character of the first).
// A transfer that reaches the end of a part goes on in the next one.
class concat_image_t : public device_image_t {
 public:
  static constexpr int kMaxParts = 8;

  concat_image_t();
  ~concat_image_t() override;
  int open(const char *pathname) override;  // 0 or -1
  void close() override;
  // The position within the part holding `offset`, or -1.
  s64 _lseeki64(s64 offset, int whence) override;
  s64 read(void *buf, u64 count) override;
  s64 write(const void *buf, u64 count) override;
  int flush() override;
  char increment_string(char *text);

  int part_fds[kMaxParts];
  s64 part_starts[kMaxParts];
  s64 part_lengths[kMaxParts];
  int part_count = 0;
  int seek_done = 0;
  int cur_part = 0;
  int cur_fd = -1;
  s64 cur_first = 0;
  s64 cur_last = -1;

 private:
  void select_part(int index);
  // Moves to the start of the next part when the host position stands at the current part's
  // end; false when there is none.
  bool next_part_at_end();
  template <typename Buf, typename Op>
  s64 transfer(Buf buf, u64 count, Op op);
};
