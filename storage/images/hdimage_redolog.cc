/*
 * Stores the written sectors of a disk in a journal file: a 512-byte header, a catalog with one
 * entry per extent of the disk, then the extents in the order they were first written, each a
 * bitmap followed by its data. create or open must succeed before transfers. _lseeki64 turns a
 * byte offset into cur_extent and cur_sector; read and write look that extent up in the catalog,
 * test or set the sector's bit, and step one sector on. The catalog stays in memory and changes
 * are written through, while bitmap is one buffer that is loaded again for each access.
 */
#include "storage/images/hdimage_redolog.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "host/osdep_disk.h"
#include "storage/images/hdimage.h"

namespace {

// Numbers of the header are stored little-endian, as on the host.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the journal header is little-endian");

// The most bitmap bytes an extent can use: one bit per sector, padded to whole sectors.
u64 bitmap_room(u32 extent_size) {
  u64 bytes = ((u64)extent_size + 511) / 512 / 8 + 1;
  return (bytes + 511) / 512 * 512;
}

void copy_text(char *field, size_t size, const char *text) {
  memset(field, 0, size);
  strncpy(field, text, size - 1);
}

}  // namespace

redolog_t::redolog_t() {
  memset(&header, 0, sizeof(header));
}

redolog_t::~redolog_t() {
  close();
}

// Rounds both sizes up to whole sectors: a 1-byte bitmap takes 1 sector, a 16384-byte extent 32. A
// size of 0 must not come here; make_header starts from nonzero sizes and header_is_consistent
// refuses zeros.
void redolog_t::compute_sectors() {
  bitmap_sectors = (header.bitmap - 1) / 512 + 1;
  extent_sectors = (header.extent - 1) / 512 + 1;
  hdimage_log()->ldebug("redolog : each bitmap is %d blocks", bitmap_sectors);
  hdimage_log()->ldebug("redolog : each extent is %d blocks", extent_sectors);
}

int redolog_t::make_header(const char *subtype, u64 disk_size) {
  logfunctions *log = hdimage_log();
  if (disk_size == 0) {
    log->error("redolog : cannot make a journal for a disk of 0 bytes");
    return -1;
  }
  memset(&header, 0, sizeof(header));
  copy_text(header.magic, sizeof(header.magic), STANDARD_HEADER_MAGIC);
  copy_text(header.type, sizeof(header.type), REDOLOG_TYPE);
  copy_text(header.subtype, sizeof(header.subtype), subtype);
  header.version = STANDARD_HEADER_VERSION;
  header.header_size = STANDARD_HEADER_SIZE;

  // The bitmap and the catalog double in turn until the extents cover the disk; one bitmap byte
  // always covers 8 sectors.
  u64 entries = 512, bitmap_size = 1;
  // For a 10 MiB disk the reach goes from 2 MiB to 4 (bitmap 2), 8 (1024 entries) and 16 MiB
  // (bitmap 4), where it stops: 1024 extents of 16384 bytes.
  for (int k = 1;; k++) {
    u64 extent_size = bitmap_size * 4096;
    if (entries * extent_size >= disk_size) break;
    if (k & 1) {
      bitmap_size *= 2;
    } else {
      entries *= 2;
    }
  }
  header.catalog = (u32)entries;
  header.bitmap = (u32)bitmap_size;
  header.extent = (u32)(bitmap_size * 4096);
  header.disk = disk_size;
  print_header();

  delete[] catalog;
  delete[] bitmap;
  catalog = new (std::nothrow) u32[header.catalog];
  bitmap = new (std::nothrow) u8[header.bitmap];
  if (catalog == nullptr || bitmap == nullptr) {
    log->panic("redolog : could not malloc catalog or bitmap");
    return -1;
  }
  for (u32 i = 0; i < header.catalog; i++) catalog[i] = REDOLOG_PAGE_NOT_ALLOCATED;
  compute_sectors();
  next_extent = 0;
  position = 0;
  return 0;
}

void redolog_t::print_header() {
  logfunctions *log = hdimage_log();
  char magic[33], type[17], subtype[17];
  memcpy(magic, header.magic, 32);
  magic[32] = 0;
  memcpy(type, header.type, 16);
  type[16] = 0;
  memcpy(subtype, header.subtype, 16);
  subtype[16] = 0;
  log->info("redolog : Standard Header : magic='%s', type='%s', subtype='%s', version = %d.%d",
            magic, type, subtype, header.version >> 16, header.version & 0xFFFF);
  if (header.version == STANDARD_HEADER_VERSION || header.version == STANDARD_HEADER_V1) {
    log->info(
        "redolog : Specific Header : #entries=%d, bitmap size=%d, exent size = %d disk size = "
        "%" PRId64,
        header.catalog, header.bitmap, header.extent, (s64)header.disk);
  }
}

// The catalog follows the header directly: with 512 entries it fills bytes 512 to 2559, and the
// first extent will start at 2560.
int redolog_t::write_empty_journal() {
  u64 catalog_bytes = (u64)header.catalog * 4;
  if (qx_disk_pwrite(fd, &header, sizeof(header), 0) != (s64)sizeof(header)) return -1;
  if (qx_disk_pwrite(fd, catalog, catalog_bytes, STANDARD_HEADER_SIZE) != (s64)catalog_bytes)
    return -1;
  return 0;
}

int redolog_t::create(const char *filename, const char *subtype, u64 disk_size) {
  hdimage_log()->info("redolog : creating redolog %s", filename);
  path = filename;
  open_problem.clear();
  in_use = false;
  // Never over an existing file: it may be a journal whose changes must not be lost.
  int f = qx_disk_open(filename, QX_DISK_RDWR | QX_DISK_CREATE | QX_DISK_EXCLUSIVE, 0600);
  if (f < 0) {
    open_problem = std::string("'") + filename + "': " + qx_disk_error_text();
    return -1;
  }
  // Another run that opens the new journal before it is whole finds it locked.
  if (!hdimage_lock_for_writing(f, filename, &open_problem)) {
    in_use = true;
    qx_disk_close(f);
    return -1;
  }
  if (create(f, subtype, disk_size) != 0) {
    // The reason is put into words before close and the removal, which call the host again.
    // Removing the half-made file frees the name for a later create, which insists on a new file.
    open_problem =
        std::string("'") + filename + "': could not write the new journal: " + qx_disk_error_text();
    close();
    qx_disk_remove(filename);
    return -1;
  }
  return 0;
}

// Takes over the descriptor: once it is stored in fd, a failure leaves it for close to release,
// and the caller must not close it itself. A negative one is refused before anything changes.
int redolog_t::create(int descriptor, const char *subtype, u64 disk_size) {
  if (descriptor < 0) return -1;
  fd = descriptor;
  if (make_header(subtype, disk_size) != 0 || write_empty_journal() != 0) {
    hdimage_log()->error("redolog : could not write the new journal: %s", qx_disk_error_text());
    return -1;
  }
  return 0;
}

// Stops at the first rule broken. The sizes come from the file, and open allocates and reads by
// them, so this runs before either.
bool redolog_t::header_is_consistent(const char *filename, s64 file_size) {
  logfunctions *log = hdimage_log();
  const redolog_header_t &h = header;
  const char *what = nullptr;
  if (h.header_size != STANDARD_HEADER_SIZE) {
    what = "header size is not 512";
  } else if (h.extent == 0) {
    what = "extent size is 0";
  } else if ((u64)h.extent > std::max<u64>(4096, (h.disk + 4095) / 4096 * 4096)) {
    // The disk size is rounded up to 4096 first: a 10000-byte disk allows extents up to 12288
    // bytes.
    what = "extent size larger than the disk size";
  } else if (h.bitmap == 0 || (u64)h.bitmap * 8 < ((u64)h.extent + 511) / 512) {
    what = "bitmap size too small for the extent size";
  } else if ((u64)h.bitmap > bitmap_room(h.extent)) {
    // Every new extent writes its whole bitmap: a bitmap larger than its extent needs would
    // make each one write far more than the guest ever wrote.
    what = "bitmap size larger than the extent size needs";
  } else if ((u64)h.catalog * h.extent < h.disk) {
    what = "catalog smaller than the disk size";
  } else if (STANDARD_HEADER_SIZE + (u64)h.catalog * 4 > (u64)file_size) {
    // Bounds the catalog by the real file, so open does not allocate one larger than the file that
    // should hold it.
    what = "catalog entries point past the end of the file";
  }
  if (what == nullptr) return true;
  log->panic("redolog : bad header in '%s': %s", filename, what);
  return false;
}

int redolog_t::open(const char *filename, const char *subtype) {
  logfunctions *log = hdimage_log();
  close();
  path = filename;
  open_problem.clear();
  in_use = false;
  fd = qx_disk_open(filename, QX_DISK_RDWR);
  if (fd < 0) {
    open_problem = std::string("'") + filename + "': " + qx_disk_error_text();
    log->info("redolog : could not open image %s", open_problem.c_str());
    return -1;
  }
  if (!hdimage_lock_for_writing(fd, filename, &open_problem)) {
    in_use = true;
    close();
    return -1;
  }
  log->info("redolog : open image %s", filename);
  qx_disk_info_t st;
  s64 file_size = qx_disk_stat(fd, &st) == 0 ? st.size : 0;
  s64 got = qx_disk_pread(fd, &header, sizeof(header), 0);
  if (got != (s64)sizeof(header)) {
    if (got < 0) {
      log->panic("redolog : could not read header ('%s'): %s", filename, qx_disk_error_text());
    } else {
      log->panic("redolog : could not read header ('%s'): the file has %" PRId64
                 " bytes, fewer than the 512 of a journal header",
                 filename, file_size);
    }
    close();
    return -1;
  }
  print_header();
  const char *bad = nullptr;
  if (memcmp(header.magic, STANDARD_HEADER_MAGIC, sizeof(STANDARD_HEADER_MAGIC)) != 0) {
    bad = "redolog : Bad header magic ('%s')";
  } else if (memcmp(header.type, REDOLOG_TYPE, sizeof(REDOLOG_TYPE)) != 0) {
    bad = "redolog : Bad header type ('%s')";
  } else if (strncmp(header.subtype, subtype, sizeof(header.subtype)) != 0) {
    bad = "redolog : Bad header subtype ('%s')";
  } else if (header.version != STANDARD_HEADER_VERSION && header.version != STANDARD_HEADER_V1) {
    bad = "redolog : Bad header version ('%s')";
  }
  if (bad) {
    log->panic(bad, filename);
    close();
    return -1;
  }
  if (!header_is_consistent(filename, file_size)) {
    close();
    return -1;
  }

  catalog = new (std::nothrow) u32[header.catalog];
  bitmap = new (std::nothrow) u8[header.bitmap];
  if (catalog == nullptr || bitmap == nullptr) {
    log->panic("redolog : could not malloc catalog or bitmap ('%s')", filename);
    close();
    return -1;
  }
  u64 catalog_bytes = (u64)header.catalog * 4;
  got = qx_disk_pread(fd, catalog, catalog_bytes, header.header_size);
  if (got != (s64)catalog_bytes) {
    log->panic("redolog : could not read catalog %d=%d ('%s'): %s", (int)got, header.catalog,
               filename, got < 0 ? qx_disk_error_text() : "the file ends inside it");
    close();
    return -1;
  }
  compute_sectors();
  next_extent = 0;
  for (u32 i = 0; i < header.catalog; i++) {
    u32 e = catalog[i];
    if (e == REDOLOG_PAGE_NOT_ALLOCATED) continue;
    // Every allocated extent was written whole before it entered the catalog.
    if (extent_offset(e) + (s64)(bitmap_sectors + extent_sectors) * 512 > file_size) {
      log->panic("redolog : bad header in '%s': catalog entry %u points past the end of the file",
                 filename, i);
      close();
      return -1;
    }
    // New extents go after the highest one in use: entries 0 and 3 give 4, and the unused numbers
    // 1 and 2 are not filled.
    if (e >= next_extent) next_extent = e + 1;
  }
  log->info("redolog : next extent will be at index %d", next_extent);
  position = 0;
  cur_extent = 0;
  cur_sector = 0;
  return 0;
}

// Can be called at any stage of a failed open and more than once, since each released member is
// reset. It does not sync, so callers flush first when the data must last; header stays, and
// get_size still answers.
void redolog_t::close() {
  if (fd >= 0) qx_disk_close(fd);
  fd = -1;
  delete[] catalog;
  catalog = nullptr;
  delete[] bitmap;
  bitmap = nullptr;
}

// write puts data, bitmap and catalog into the file at once, so nothing waits in memory and a host
// sync is enough. A closed journal has nothing to sync and gives 0.
int redolog_t::flush() {
  if (fd < 0 || qx_disk_sync(fd) == 0) return 0;
  hdimage_log()->error("redolog : could not flush '%s' to the host disk: %s", path.c_str(),
                       qx_disk_error_text());
  return -1;
}

u64 redolog_t::get_size() {
  return header.disk;
}

s64 redolog_t::_lseeki64(s64 offset, int whence) {
  logfunctions *log = hdimage_log();
  if (offset % 512 != 0) {
    log->panic("redolog : lseek() offset not multiple of 512");
    return -1;
  }
  if (whence == HDIMAGE_SEEK_SET) {
    // The position is stored before the range test, so after an out-of-range seek read and write
    // refuse to work until a good seek follows.
    position = offset;
  } else if (whence == HDIMAGE_SEEK_CUR) {
    position += offset;
  } else {
    log->panic("redolog: lseek() mode not supported yet");
    return -1;
  }
  // The position just after the last sector is allowed, because the step after the final read or
  // write lands there; position_in_catalog then refuses a transfer.
  if (position < 0 || (u64)position > header.disk || header.extent == 0) {
    log->panic("redolog : lseek() to byte %ld failed", (long)offset);
    return -1;
  }
  // With 16384-byte extents, offset 40960 is extent 2, sector 16 (8192 / 512).
  cur_extent = (u32)((u64)position / header.extent);
  cur_sector = (u32)(((u64)position % header.extent) / 512);
  log->ldebug("redolog : lseeking extent index %d, offset %d", cur_extent, cur_sector);
  return position;
}

// With 512 entries, a 1-sector bitmap and 8-sector extents, entry 2 starts at 512 + 2048 + 2 * 9 *
// 512 = 11776.
s64 redolog_t::extent_offset(u32 entry) const {
  return STANDARD_HEADER_SIZE + (s64)header.catalog * 4 +
         (s64)entry * (bitmap_sectors + extent_sectors) * 512;
}

// Must hold before read and write look into the catalog: it fails for a closed journal, a position
// at or past the end (a negative one turns into a huge unsigned number) and an extent beyond the
// table.
bool redolog_t::position_in_catalog() const {
  return fd >= 0 && catalog != nullptr && (u64)position < header.disk &&
         cur_extent < header.catalog;
}

// Returns 512 when the journal holds the sector, and 0 when it does not. On 0 the position stays
// where it was and buf is untouched, so the caller fills the buffer and seeks on by 512 itself.
s64 redolog_t::read(void *buf, u64 count) {
  logfunctions *log = hdimage_log();
  if (count != 512) {
    log->panic("redolog : read() with count not 512");
    return -1;
  }
  if (!position_in_catalog()) return -1;
  u32 entry = catalog[cur_extent];
  log->ldebug("redolog : reading index %d, mapping to %d", cur_extent, entry);
  if (entry == REDOLOG_PAGE_NOT_ALLOCATED) return 0;
  s64 bitmap_offset = extent_offset(entry);
  s64 block_offset = bitmap_offset + (s64)(bitmap_sectors + cur_sector) * 512;
  log->ldebug("redolog : bitmap offset is %" PRIx64, (u64)bitmap_offset);
  log->ldebug("redolog : block offset is %" PRIx64, (u64)block_offset);
  if (qx_disk_pread(fd, bitmap, header.bitmap, bitmap_offset) != (s64)header.bitmap) {
    log->panic("redolog : failed to read bitmap for extent %d of '%s': %s", cur_extent,
               path.c_str(), qx_disk_error_text());
    return -1;
  }
  // Sector 10 is bit 2 of byte 1; a clear bit means the extent exists but this sector is not
  // recorded as written.
  if (((bitmap[cur_sector / 8] >> (cur_sector % 8)) & 1) == 0) {
    log->ldebug("read not in redolog");
    return 0;
  }
  if (qx_disk_pread(fd, buf, 512, block_offset) != 512) {
    log->error("redolog : failed to read sector %u of extent %d of '%s': %s", cur_sector,
               cur_extent, path.c_str(), qx_disk_error_text());
    return -1;
  }
  _lseeki64(512, HDIMAGE_SEEK_CUR);
  return 512;
}

// The order is extent, data, bitmap, catalog, so that each record reaches the file only after what
// it points to. If the program stops before the catalog entry is written, the next open does not
// see the extent and its place is used again.
s64 redolog_t::write(const void *buf, u64 count) {
  logfunctions *log = hdimage_log();
  if (count != 512) {
    log->panic("redolog : write() with count not 512");
    return -1;
  }
  if (!position_in_catalog()) return -1;
  log->ldebug("redolog : writing index %d, mapping to %d", cur_extent, catalog[cur_extent]);
  bool catalog_changed = false;
  if (catalog[cur_extent] == REDOLOG_PAGE_NOT_ALLOCATED) {
    if (next_extent >= header.catalog) {
      log->panic("redolog : can't allocate new extent... catalog is full");
      return -1;
    }
    log->ldebug("redolog : allocating new extent at %d", next_extent);
    // The new extent is its zeroed bitmap; its data area is added as a hole of zeros, so that a
    // new extent costs the host the sectors the guest writes, not the extent size.
    u64 bytes = (u64)bitmap_sectors * 512;
    s64 at = extent_offset(next_extent);
    // Whole sectors are written, though header.bitmap may be as small as 1 byte, since the data
    // area begins at the next sector.
    u8 *zeros = new u8[bytes]();
    s64 done = qx_disk_pwrite(fd, zeros, bytes, at);
    delete[] zeros;
    if (done == (s64)bytes &&
        qx_disk_extend(fd, at + (s64)(bitmap_sectors + extent_sectors) * 512) != 0)
      done = -1;
    if (done != (s64)bytes) {
      log->error("redolog : could not write a new extent to '%s': %s", path.c_str(),
                 qx_disk_error_text());
      return -1;
    }
    // The number is used up only now, so a failed allocation leaves the catalog as it was and the
    // next attempt writes to the same place.
    catalog[cur_extent] = next_extent++;
    catalog_changed = true;
  }
  s64 bitmap_offset = extent_offset(catalog[cur_extent]);
  s64 block_offset = bitmap_offset + (s64)(bitmap_sectors + cur_sector) * 512;
  log->ldebug("redolog : bitmap offset is %" PRIx64, (u64)bitmap_offset);
  log->ldebug("redolog : block offset is %" PRIx64, (u64)block_offset);
  s64 written = qx_disk_pwrite(fd, buf, 512, block_offset);
  // A sector whose data did not reach the file must not be marked as held.
  if (written == 512 &&
      qx_disk_pread(fd, bitmap, header.bitmap, bitmap_offset) != (s64)header.bitmap) {
    log->panic("redolog : failed to read bitmap for extent %d of '%s': %s", cur_extent,
               path.c_str(), qx_disk_error_text());
    return -1;
  }
  if (written == 512 && ((bitmap[cur_sector / 8] >> (cur_sector % 8)) & 1) == 0) {
    bitmap[cur_sector / 8] |= (u8)(1 << (cur_sector % 8));
    if (qx_disk_pwrite(fd, bitmap, header.bitmap, bitmap_offset) != (s64)header.bitmap) {
      log->error("redolog : could not write the bitmap of extent %d to '%s': %s", cur_extent,
                 path.c_str(), qx_disk_error_text());
      return -1;
    }
  }
  // This is reached even when the data write fell short: memory already maps the extent, and its
  // zeroed bitmap makes the sector read as not held.
  if (catalog_changed) {
    s64 at = STANDARD_HEADER_SIZE + (s64)cur_extent * 4;
    log->ldebug("redolog : writing catalog at offset %" PRIx64, (u64)at);
    if (qx_disk_pwrite(fd, &catalog[cur_extent], 4, at) != 4) {
      log->error("redolog : could not write catalog entry %d to '%s': %s", cur_extent, path.c_str(),
                 qx_disk_error_text());
      return -1;
    }
  }
  if (written != 512) return -1;
  _lseeki64(512, HDIMAGE_SEEK_CUR);
  return written;
}
