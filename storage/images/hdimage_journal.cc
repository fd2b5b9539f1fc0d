#include "storage/images/hdimage_journal.h"

#include <string.h>

#include <string>

#include "host/osdep.h"
#include "host/osdep_disk.h"

namespace {

char *copy_name(const char *s) {
  if (s == nullptr || *s == 0) return nullptr;
  size_t n = strlen(s) + 1;
  char *c = new char[n];
  memcpy(c, s, n);
  return c;
}

// Every sector of a journalled transfer goes to the journal; the base is never written.
s64 write_to_journal(redolog_t *journal, const void *buf, u64 count) {
  const u8 *p = static_cast<const u8 *>(buf);
  u64 sectors = count / 512;
  for (u64 i = 0; i < sectors; i++) {
    s64 r = journal->write(p + i * 512, 512);
    if (r < 0) return r;
    if (r != 512) return -1;
  }
  return (s64)(sectors * 512);
}

// Each sector from the journal when it holds it, else from the base; both end at the sector
// after the transfer.
s64 read_over_base(redolog_t *journal, default_image_t *base, void *buf, u64 count) {
  u8 *p = static_cast<u8 *>(buf);
  u64 sectors = count / 512;
  s64 start = journal->position;
  for (u64 i = 0; i < sectors; i++) {
    s64 at = start + (s64)(i * 512);
    s64 r = journal->read(p + i * 512, 512);
    if (r < 0) return r;  // never the base's stale copy of a sector the guest wrote
    if (r == 512) continue;
    if (base->_lseeki64(at, HDIMAGE_SEEK_SET) < 0) return -1;
    if (base->read(p + i * 512, 512) != 512) return -1;
    if (journal->_lseeki64(512, HDIMAGE_SEEK_CUR) < 0) return -1;
  }
  if (base->_lseeki64(journal->position, HDIMAGE_SEEK_SET) < 0) return -1;
  return (s64)(sectors * 512);
}

// The journal's rules first (a position it refuses is refused), then the base.
s64 seek_both(redolog_t *journal, default_image_t *base, s64 offset, int whence) {
  if (journal->_lseeki64(offset, whence) < 0) return -1;
  return base->_lseeki64(journal->position, HDIMAGE_SEEK_SET);
}

}  // namespace

// ---- growing ----

growing_image_t::growing_image_t() : journal(new redolog_t()) {}

growing_image_t::~growing_image_t() {
  close();
  delete journal;
}

int growing_image_t::open(const char *pathname) {
  path = pathname;
  int r = journal->open(pathname, REDOLOG_SUBTYPE_GROWING);
  open_problem = journal->open_problem;
  if (r < 0) return r;
  hd_size = journal->get_size();
  hdimage_log()->info("'growing' disk opened, growing file is '%s'", pathname);
  return r;
}

void growing_image_t::close() {
  flush();
  journal->close();
}

s64 growing_image_t::_lseeki64(s64 offset, int whence) {
  return journal->_lseeki64(offset, whence);
}

s64 growing_image_t::read(void *buf, u64 count) {
  u8 *p = static_cast<u8 *>(buf);
  u64 sectors = count / 512;
  memset(p, 0, sectors * 512);
  for (u64 i = 0; i < sectors; i++) {
    s64 r = journal->read(p + i * 512, 512);
    if (r < 0) return r;
    if (r == 0 && journal->_lseeki64(512, HDIMAGE_SEEK_CUR) < 0) return -1;
  }
  return (s64)(sectors * 512);
}

s64 growing_image_t::write(const void *buf, u64 count) {
  return write_to_journal(journal, buf, count);
}

int growing_image_t::flush() {
  return journal->flush();
}

// ---- journal over a read-only base ----

journal_over_base_t::journal_over_base_t(const char *name)
    : journal(new redolog_t()), base(new default_image_t()), journal_name(copy_name(name)) {}

journal_over_base_t::~journal_over_base_t() {
  delete journal;
  delete base;
  delete[] journal_name;
}

s64 journal_over_base_t::_lseeki64(s64 offset, int whence) {
  return seek_both(journal, base, offset, whence);
}

s64 journal_over_base_t::read(void *buf, u64 count) {
  return read_over_base(journal, base, buf, count);
}

s64 journal_over_base_t::write(const void *buf, u64 count) {
  return write_to_journal(journal, buf, count);
}

// ---- undoable ----

undoable_image_t::~undoable_image_t() {
  close();
}

int undoable_image_t::open(const char *pathname) {
  logfunctions *log = hdimage_log();
  path = pathname;
  open_problem.clear();
  if (base->open(pathname, QX_DISK_READ) < 0) return -1;
  hd_size = base->hd_size;
  std::string name = journal_name ? journal_name : std::string(pathname) + ".redolog";
  // An existing journal holds earlier runs' changes: it is opened, never replaced.
  int r = qx_disk_exists(name.c_str())
              ? journal->open(name.c_str(), REDOLOG_SUBTYPE_UNDOABLE)
              : journal->create(name.c_str(), REDOLOG_SUBTYPE_UNDOABLE, hd_size);
  if (r < 0) {
    open_problem = journal->open_problem;
    // Another run's journal is the caller's to report, with the setting that names the disk.
    if (!journal->in_use) {
      log->panic("Can't open or create redolog '%s'%s%s", name.c_str(),
                 open_problem.empty() ? "" : ": ", open_problem.c_str());
    }
    base->close();
    return -1;
  }
  if (journal->get_size() != hd_size) {
    log->panic("size reported by redolog doesn't match r/o disk size: redolog '%s' records %" PRIu64
               " bytes, '%s' has %" PRIu64 " bytes",
               name.c_str(), journal->get_size(), pathname, hd_size);
    journal->close();
    base->close();
    return -1;
  }
  log->info("'undoable' disk opened: ro-file is '%s', redolog is '%s'", pathname, name.c_str());
  return 0;
}

int undoable_image_t::flush() {
  return journal->flush();
}

void undoable_image_t::close() {
  flush();
  journal->close();
  base->close();
}

// ---- volatile ----

volatile_image_t::~volatile_image_t() {
  close();
}

int volatile_image_t::open(const char *pathname) {
  logfunctions *log = hdimage_log();
  close();
  path = pathname;
  if (base->open(pathname, QX_DISK_READ) < 0) return -1;
  hd_size = base->hd_size;
  std::string name = std::string(journal_name ? journal_name : pathname) + ".XXXXXX";
  temp_path = copy_name(name.c_str());
  int fd = qx_mkstemp(temp_path);
  // The name goes as soon as the file exists: the open descriptor keeps the journal for the run,
  // and no end of the program, not even a kill, leaves it behind.
  if (fd >= 0 && qx_disk_remove(temp_path) == 0) {
    journal->path = temp_path;
    if (journal->create(fd, REDOLOG_SUBTYPE_VOLATILE, hd_size) == 0) {
      log->info("'volatile' disk opened: ro-file is '%s', redolog is '%s' (removed, kept open)",
                pathname, temp_path);
      return 0;
    }
    fd = -1;  // the journal owns it now and closes it below
  }
  // The name as configured: a failed mkstemp leaves its own letters in temp_path.
  log->panic("Can't create volatile redolog '%s': %s", name.c_str(), qx_disk_error_text());
  if (fd >= 0) {
    qx_disk_remove(temp_path);
    qx_disk_close(fd);
  }
  journal->close();
  delete[] temp_path;
  temp_path = nullptr;
  base->close();
  return -1;
}

void volatile_image_t::close() {
  journal->close();
  base->close();
  delete[] temp_path;
  temp_path = nullptr;
}
