#pragma once
// A journal of 512-byte disk sectors in one host file: only written sectors are kept, in extents
// of consecutive sectors; a catalog maps each virtual extent of the disk to its place in the
// file, and a bitmap at the head of each extent tells which of its sectors the journal holds.
// The journal knows nothing of a base disk: a sector it does not hold reads as absent.

#include <string>

#include "frame/types.h"

#define STANDARD_HEADER_MAGIC "Mirvo Virtual HD Image"
#define STANDARD_HEADER_SIZE 512
#define REDOLOG_TYPE "Redolog"
#define REDOLOG_SUBTYPE_UNDOABLE "Undoable"
#define REDOLOG_SUBTYPE_VOLATILE "Volatile"
#define REDOLOG_SUBTYPE_GROWING "Growing"
#define STANDARD_HEADER_V1 0x00010000
#define STANDARD_HEADER_VERSION 0x00020000
#define REDOLOG_PAGE_NOT_ALLOCATED 0xFFFFFFFFu

// The 512-byte file header; numbers little-endian.
struct redolog_header_t {
  char magic[32];
  char type[16];
  char subtype[16];
  u32 version;
  u32 header_size;
  u32 catalog;  // entries
  u32 bitmap;   // bytes per extent bitmap
  u32 extent;   // bytes per extent
  u32 reserved;
  u64 disk;  // bytes
  u8 padding[416];
};
static_assert(sizeof(redolog_header_t) == 512, "the journal header is one sector");

class redolog_t {
 public:
  redolog_t();
  ~redolog_t();

  // Fills the header of a new journal and prepares the catalog and bitmap buffers; 0, or -1 for
  // a disk of 0 bytes.
  int make_header(const char *subtype, u64 disk_size);
  // Creates the file (mode 0600; it must not exist yet) holding an empty journal; 0 or -1.
  int create(const char *filename, const char *subtype, u64 disk_size);
  // The same on a descriptor already open for reading and writing; 0 or -1.
  int create(int descriptor, const char *subtype, u64 disk_size);
  // Opens an existing journal of that subtype; 0 or -1 (every inconsistent header is refused).
  int open(const char *filename, const char *subtype);
  void close();
  u64 get_size();

  // Multiples of 512, whence 0 or 1; the new position or -1.
  s64 _lseeki64(s64 offset, int whence);
  // count 512: 512 when the journal holds the sector, 0 when it does not, -1 on error.
  s64 read(void *buf, u64 count);
  // count 512: 512, or -1 on error.
  s64 write(const void *buf, u64 count);
  // Puts the journal's file on the host disk (every write has already reached the file); 0, or
  // -1 with the file and the reason logged.
  int flush();
  void print_header();

  int fd = -1;
  redolog_header_t header;
  u32 *catalog = nullptr;
  u8 *bitmap = nullptr;
  u32 cur_extent = 0;
  u32 cur_sector = 0;
  u32 next_extent = 0;
  u32 bitmap_sectors = 0;
  u32 extent_sectors = 0;
  s64 position = 0;
  std::string path;  // the journal file, for messages (empty: a descriptor given to create)
  // Why the last open or create by name failed, with the file, when no panic has said it: the
  // host's reason, or "'x' is in use by another run"; empty otherwise.
  std::string open_problem;
  bool in_use = false;  // the last open or create failed on another run's lock

 private:
  int write_empty_journal();
  // Refuses a header whose fields do not describe a usable journal of `file_size` bytes.
  bool header_is_consistent(const char *filename, s64 file_size);
  void compute_sectors();
  s64 extent_offset(u32 entry) const;
  bool position_in_catalog() const;
};
