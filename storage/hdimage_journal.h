#pragma once
// Images built on a journal: a journal alone (growing), and a read-only flat base with a
// persistent (undoable) or a temporary (volatile) journal that receives every write. Transfers
// move whole 512-byte sectors.

#include "storage/hdimage.h"
#include "storage/hdimage_flat.h"
#include "storage/hdimage_redolog.h"

// Mode "growing": never-written sectors read as zeros; the journal file must already exist.
class growing_image_t : public device_image_t {
 public:
  growing_image_t();
  ~growing_image_t() override;
  int open(const char *pathname) override;
  void close() override;
  s64 _lseeki64(s64 offset, int whence) override;
  s64 read(void *buf, u64 count) override;
  s64 write(const void *buf, u64 count) override;

  redolog_t *journal;
};

// Mode "undoable": the journal (journal_name, or the base path + ".redolog") lasts across runs;
// the base file is never written. An existing journal that cannot be opened fails the open and
// is left as it is.
class undoable_image_t : public device_image_t {
 public:
  explicit undoable_image_t(const char *journal);
  ~undoable_image_t() override;
  int open(const char *pathname) override;
  void close() override;
  s64 _lseeki64(s64 offset, int whence) override;
  s64 read(void *buf, u64 count) override;
  s64 write(const void *buf, u64 count) override;

  redolog_t *journal;
  default_image_t *base;
  char *journal_name;  // null: derived from the base path
};

// Mode "volatile": the journal is a new file (journal_name or the base path + ".XXXXXX", made
// unique), removed when the image is closed.
class volatile_image_t : public device_image_t {
 public:
  explicit volatile_image_t(const char *journal);
  ~volatile_image_t() override;
  int open(const char *pathname) override;
  void close() override;
  s64 _lseeki64(s64 offset, int whence) override;
  s64 read(void *buf, u64 count) override;
  s64 write(const void *buf, u64 count) override;

  redolog_t *journal;
  default_image_t *base;
  char *journal_name;
  char *temp_path;  // the generated journal file while open
};
