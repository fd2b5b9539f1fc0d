#pragma once
// Images built on a journal: a journal alone (growing), and a read-only flat base with a
// persistent (undoable) or a temporary (volatile) journal that receives every write. Transfers
// move whole 512-byte sectors.

#include "storage/images/hdimage.h"
#include "storage/images/hdimage_flat.h"
#include "storage/images/hdimage_redolog.h"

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
  int flush() override;

  redolog_t *journal;
};

// A read-only flat base under a journal that receives every write: each sector reads from the
// journal when it holds it, else from the base. The undoable and volatile images differ only in
// where their journal comes from and how long it lasts.
class journal_over_base_t : public device_image_t {
 public:
  explicit journal_over_base_t(const char *journal);
  ~journal_over_base_t() override;
  s64 _lseeki64(s64 offset, int whence) override;
  s64 read(void *buf, u64 count) override;
  s64 write(const void *buf, u64 count) override;

  redolog_t *journal;
  default_image_t *base;
  char *journal_name;  // null: derived from the base path
};

// Mode "undoable": the journal (journal_name, or the base path + ".redolog") lasts across runs;
// the base file is never written. An existing journal that cannot be opened fails the open and
// is left as it is.
class undoable_image_t : public journal_over_base_t {
 public:
  explicit undoable_image_t(const char *journal) : journal_over_base_t(journal) {}
  ~undoable_image_t() override;
  int open(const char *pathname) override;
  void close() override;
  int flush() override;
};

// Mode "volatile": the journal is a new file (journal_name or the base path + ".XXXXXX", made
// unique), whose name is removed right after it is made: the open file lasts as long as the
// image. A flush has nothing to keep: no write outlives the
// run.
class volatile_image_t : public journal_over_base_t {
 public:
  explicit volatile_image_t(const char *journal) : journal_over_base_t(journal) {}
  ~volatile_image_t() override;
  int open(const char *pathname) override;
  void close() override;

  char *temp_path = nullptr;  // the name the journal had, for messages
};
