/*
 * Presents a chain of COW files as one disk, each file covering the stretch that follows the
 * previous one's. A first-level table leads to second-level tables, and these to grains, the unit
 * in which data is stored. Opening loads and checks all the tables, so later lookups trust them.
 * Reads and writes go through perform_seek(), which picks the file for the position and brings its
 * grain into that file's one-grain buffer. Changed grains stay there until sync() stores them,
 * allocating space if needed; this must happen before the buffer is reused or the current file
 * changes.
 */
#include "storage/images/vmware3.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>

#include "host/osdep_disk.h"
#include "storage/images/hdimage_detect.h"
#include "storage/images/hdimage_stretches.h"

// Headers and tables are read straight into memory and written back without swapping bytes.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the COW header is little-endian");

namespace {

constexpr u64 kDirBytes = (u64)1 << 25;  // disk bytes covered by one first-level entry
// Keeps the number in a file name to two digits: the last index, 98, gives "-99".
constexpr u32 kMaxChain = 99;

}  // namespace

vmware3_image_t::vmware3_image_t() {}

vmware3_image_t::~vmware3_image_t() {
  close();
}

// Returns null for a usable header, otherwise a fixed text that callers put in their messages. The
// signature comes first, as the version fields mean nothing without it.
const char *vmware3_image_t::header_problem(const _COW_Header &header) {
  if (memcmp(header.id, "COWD", 4) != 0) return "it does not start with the signature COWD";
  if (header.header_version != 3) return "unsupported COW disk header version (only 3 is read)";
  if (header.vmware_version != 2) return "unsupported COW disk version (only 2 is read)";
  return nullptr;
}

bool vmware3_image_t::is_valid_header(const _COW_Header &header) {
  const char *problem = header_problem(header);
  if (problem) hdimage_log()->ldebug("vmware3 COW disk: %s", problem);
  return problem == nullptr;
}

// Index 0 is the base name itself; after that the number is index + 1, put before the last dot, so
// "disk.vmdk" with index 1 gives "disk-02.vmdk". The caller owns the result and frees it with
// delete[]; it is null when memory runs out.
char *vmware3_image_t::generate_cow_name(const char *base, u32 index) {
  std::string name = base;
  if (index > 0) {
    char number[16];
    snprintf(number, sizeof(number), "-%02u", index + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
      name += number;
    } else {
      name.insert(dot, number);
    }
  }
  char *out = new (std::nothrow) char[name.size() + 1];
  if (out == nullptr) {
    hdimage_log()->panic(
        "unable to allocate %u bytes for vmware3 COW file name (base: %s, chain: %u)",
        (unsigned)(name.size() + 1), base, index);
    return nullptr;
  }
  memcpy(out, name.c_str(), name.size() + 1);
  return out;
}

// A short read counts as a failure, so a file smaller than the header is refused here.
int vmware3_image_t::read_header(int fd, _COW_Header &header) {
  return qx_disk_pread(fd, &header, sizeof(header), 0) == (s64)sizeof(header) ? 0 : -1;
}

int vmware3_image_t::write_header(int fd, const _COW_Header &header) {
  if (qx_disk_seek(fd, 0, HDIMAGE_SEEK_SET) != 0) return -1;
  return qx_disk_write(fd, &header, sizeof(header)) == (s64)sizeof(header) ? 0 : -1;
}

// Works at the descriptor's current position: the caller must seek first. The same holds for
// write_ints().
int vmware3_image_t::read_ints(int fd, u32 *buffer, u32 count) {
  return qx_disk_read(fd, buffer, (u64)count * 4) == (s64)count * 4 ? 0 : -1;
}

int vmware3_image_t::write_ints(int fd, const u32 *buffer, u32 count) {
  return qx_disk_write(fd, buffer, (u64)count * 4) == (s64)count * 4 ? 0 : -1;
}

// Runs before the tables are allocated or read. The checks keep the indexes computed from a
// position inside the first-level table, and bound that table by the file's size.
bool vmware3_image_t::tables_are_consistent(const char *name, chain_file &f, s64 file_size) {
  const _COW_Header &h = f.header;
  u64 covered = (u64)h.total_sectors * 512;
  u64 flb_end = (u64)h.flb_offset_sectors * 512 + (u64)h.flb_count * 4;
  const char *what = nullptr;
  if (h.tlb_size_sectors * 512ull != grain_size) {
    what = "grain size differs from the first file's";
  } else if (f.first_byte % grain_size != 0) {
    // perform_seek() rounds the grain's start from the whole-disk position but takes table indexes
    // from the position within the stretch; the two agree only if the stretch starts on a grain
    // boundary.
    what = "stretch does not start at a grain boundary";
  } else if ((u64)h.flb_count * kDirBytes < covered) {
    what = "first-level table smaller than the disk stretch";
  } else if (h.flb_offset_sectors == 0 || flb_end > (u64)file_size) {
    what = "first-level table points past the end of the file";
  }
  if (what) {
    hdimage_log()->panic("invalid vmware3 COW Disk file '%s': %s", name, what);
    return false;
  }
  return true;
}

// Fills `f` step by step and leaves what it holds in place on failure; open() then frees it
// through release_chain(). Needs grain_size and table_entries already set.
bool vmware3_image_t::open_chain_file(u32 index, const char *name, chain_file &f) {
  logfunctions *log = hdimage_log();
  f.name = name;
  f.fd = qx_disk_open(name, QX_DISK_RDWR);
  if (f.fd < 0) {
    log->panic("unable to open vmware3 COW Disk file '%s': %s", name, qx_disk_error_text());
    return false;
  }
  // Another run's image is the caller's to report, with the setting that names the disk.
  if (!hdimage_lock_for_writing(f.fd, name, &open_problem)) return false;
  if (read_header(f.fd, f.header) < 0) {
    log->panic(
        "unable to read header in vmware3 COW Disk file '%s': the file is shorter than "
        "its 2048-byte header or cannot be read",
        name);
    return false;
  }
  if (!is_valid_header(f.header)) {
    const char *problem = header_problem(f.header);
    log->panic("invalid vmware3 COW Disk file '%s': %s", name,
               problem ? problem : "unusable header");
    return false;
  }
  qx_disk_info_t st;
  // If the size cannot be had, 0 stands in for it, and the table check below then refuses the
  // file.
  s64 file_size = qx_disk_stat(f.fd, &st) == 0 ? st.size : 0;
  // Starts where the previous file ends, so the files must be opened in chain order.
  f.first_byte = index == 0 ? 0 : chain[index - 1].end_byte;
  f.end_byte = f.first_byte + (u64)f.header.total_sectors * 512;
  if (!tables_are_consistent(name, f, file_size)) return false;

  u32 count = f.header.flb_count;
  f.flb = new (std::nothrow) u32[count];
  if (f.flb == nullptr) {
    log->panic("cannot allocate %d bytes for flb in vmware3 COW Disk '%s'", (int)(count * 4), name);
    return false;
  }
  // The pointers start as null: null means no second-level table, and release_chain() may run
  // before they are filled.
  f.slb = new (std::nothrow) u32 *[count]();
  if (f.slb == nullptr) {
    log->panic("cannot allocate %d bytes for slb in vmware3 COW Disk '%s'",
               (int)(count * sizeof(u32 *)), name);
    return false;
  }
  f.tlb = new (std::nothrow) u8[grain_size];
  if (f.tlb == nullptr) {
    log->panic("cannot allocate %d bytes for tlb in vmware3 COW Disk '%s'", (int)grain_size, name);
    return false;
  }
  if (qx_disk_seek(f.fd, (s64)f.header.flb_offset_sectors * 512, HDIMAGE_SEEK_SET) < 0) {
    log->panic("unable to seek vmware3 COW Disk file '%s'", name);
    return false;
  }
  if (read_ints(f.fd, f.flb, count) < 0) {
    log->panic("unable to read flb from vmware3 COW Disk file '%s'", name);
    return false;
  }
  // Everything the tables name must lie inside the file, and below the next free sector. Only
  // the entries that cover the file's stretch are used; a table is held in memory only when the
  // file has one, so the memory used stays within the file's size.
  u64 used_end = (u64)f.header.flb_offset_sectors * 512 + (u64)count * 4;
  // Rounds up to whole entries: 100000 sectors are 51200000 bytes, a little over one and a half
  // times 32 MiB, so 2 entries are needed.
  u32 needed = (u32)(((u64)f.header.total_sectors * 512 + kDirBytes - 1) / kDirBytes);
  u64 table_bytes = 0;
  // What the header and the tables claim of the file: no two may overlap.
  enum { kHeader, kFirstLevel, kTable, kGrain };
  std::vector<image_stretch_t> claimed;
  claimed.push_back({0, sizeof(_COW_Header), kHeader, 0, 0, 0});
  claimed.push_back({(u64)f.header.flb_offset_sectors * 512, used_end, kFirstLevel, 0, 0, 0});
  for (u32 i = 0; i < count; i++) {
    if (i >= needed || f.flb[i] == 0) continue;
    u64 at = (u64)f.flb[i] * 512;
    // A running total, because entries that all name the same table would each pass the check on
    // their own and still cost a buffer each.
    table_bytes += (u64)table_entries * 4;
    if (at + (u64)table_entries * 4 > (u64)file_size || table_bytes > (u64)file_size) {
      log->panic(
          "invalid vmware3 COW Disk file '%s': first-level entry %u points past the end of "
          "the file",
          name, i);
      return false;
    }
    f.slb[i] = new (std::nothrow) u32[table_entries]();
    if (f.slb[i] == nullptr) {
      log->panic("cannot allocate %d bytes for slb[] in vmware3 COW Disk '%s'",
                 (int)(table_entries * 4), name);
      return false;
    }
    if (qx_disk_seek(f.fd, (s64)at, HDIMAGE_SEEK_SET) < 0) {
      log->panic("unable to seek vmware3 COW Disk file '%s'", name);
      return false;
    }
    if (read_ints(f.fd, f.slb[i], table_entries) < 0) {
      log->panic("unable to read slb from vmware3 COW Disk file '%s'", name);
      return false;
    }
    // Counts the table in whole slb_sectors(), the amount sync() sets aside for a new one, while
    // the overlap check below uses only the bytes of its entries.
    if (at + (u64)slb_sectors() * 512 > used_end) used_end = at + (u64)slb_sectors() * 512;
    claimed.push_back({at, at + (u64)table_entries * 4, kTable, i, i, 0});
    for (u32 j = 0; j < table_entries; j++) {
      // Zero means the grain is not stored; it reads as zeros until it is written.
      if (f.slb[i][j] == 0) continue;
      u64 g = (u64)f.slb[i][j] * 512;
      if (g + grain_size > (u64)file_size) {
        log->panic(
            "invalid vmware3 COW Disk file '%s': grain %u of table %u points past the end "
            "of the file",
            name, j, i);
        return false;
      }
      if (g + grain_size > used_end) used_end = g + grain_size;
      // The id differs for each grain of the disk, so two entries that name the same place in the
      // file count as an overlap and not as a repeat.
      claimed.push_back({g, g + grain_size, kGrain, (u64)i * table_entries + j, i, j});
    }
  }
  size_t earlier, later;
  // Sorts `claimed`, so the two indexes refer to the new order.
  if (find_overlapping_stretches(claimed, &earlier, &later)) {
    static const char *const kKinds[] = {"the header", "the first-level table",
                                         "a second-level table", "a grain"};
    const image_stretch_t &x = claimed[earlier], &y = claimed[later];
    // Names the stretch of the higher kind as the culprit: for a grain lying on the header, the
    // message gives the grain's entry and says that it overlaps the header.
    const image_stretch_t &named = y.kind >= x.kind ? y : x;
    const image_stretch_t &other = y.kind >= x.kind ? x : y;
    if (named.kind == kGrain) {
      log->panic("invalid vmware3 COW Disk file '%s': grain %u of table %u overlaps %s", name,
                 named.entry, named.table, kKinds[other.kind]);
    } else {
      log->panic("invalid vmware3 COW Disk file '%s': first-level entry %u overlaps %s", name,
                 named.table, kKinds[other.kind]);
    }
    return false;
  }
  // sync() hands out sectors from this number on without looking at what is there, so it must lie
  // at or beyond the end of everything in use.
  if ((u64)f.header.next_sector_to_allocate * 512 < used_end) {
    log->panic("invalid vmware3 COW Disk file '%s': next free sector lies inside used space", name);
    return false;
  }
  // All ones marks an empty buffer, and with synced set the first sync() has nothing to write.
  f.grain_start = ~(u64)0;
  f.synced = true;
  return true;
}

// Reads the first header through a descriptor of its own to learn the grain size and the chain
// length, which opening the files depends on, then opens each file, the first one included.
// Returns 1 on success and -1 on failure.
int vmware3_image_t::open(const char *pathname) {
  logfunctions *log = hdimage_log();
  close();
  path = pathname;
  open_problem.clear();
  int fd = qx_disk_open(pathname, QX_DISK_RDWR);
  if (fd < 0) return -1;
  _COW_Header header;
  int r = read_header(fd, header);
  qx_disk_close(fd);
  if (r < 0) {
    log->panic(
        "unable to read vmware3 COW Disk header from file '%s': the file is shorter than "
        "its 2048-byte header or cannot be read",
        pathname);
    return -1;
  }
  if (!is_valid_header(header)) {
    hdimage_format_t format = {nullptr, nullptr};
    // Another format is looked for only when the signature is wrong; a COW file of an unsupported
    // version keeps its own message.
    if (memcmp(header.id, "COWD", 4) != 0) format = hdimage_detect_format(pathname);
    const char *problem = header_problem(header);
    std::string why = format.name ? hdimage_format_advice(pathname, format)
                                  : std::string(problem ? problem : "unusable header");
    log->panic("invalid vmware3 COW Disk image ('%s'): %s", pathname, why.c_str());
    return -1;
  }
  u64 grain = (u64)header.tlb_size_sectors * 512;
  // The grain must divide 32 MiB exactly so that a second-level table covers it with whole
  // entries. A grain of 128 sectors is 65536 bytes and gives 512 entries.
  if (grain == 0 || grain > kDirBytes || (kDirBytes % grain) != 0) {
    log->panic("invalid vmware3 COW Disk image ('%s'): grain size of %u sectors", pathname,
               header.tlb_size_sectors);
    return -1;
  }
  grain_size = (u32)grain;
  table_entries = (u32)(kDirBytes / grain_size);
  // A count of 0 is taken as a single file.
  chain_count = header.number_of_chains == 0 ? 1 : header.number_of_chains;
  if (chain_count > kMaxChain) {
    log->panic("invalid vmware3 COW Disk image ('%s'): %u chain files", pathname, chain_count);
    return -1;
  }
  chain = new chain_file[chain_count];
  for (u32 k = 0; k < chain_count; k++) {
    // Owned here: a refusal whose panic ends the run unwinds through this loop.
    std::unique_ptr<char[]> name(generate_cow_name(pathname, k));
    bool ok = name && open_chain_file(k, name.get(), chain[k]);
    if (!ok) {
      release_chain();
      return -1;
    }
  }
  position = 0;
  current = &chain[0];
  const _COW_Header &h = chain[0].header;
  // The fields for the whole disk win; when their total is 0, the first file's own size and
  // geometry are used.
  if (h.total_sectors_in_disk != 0) {
    hd_size = (u64)h.total_sectors_in_disk * 512;
    cylinders = h.cylinders_in_disk;
    heads = h.heads_in_disk;
    sectors = h.sectors_in_disk;
  } else {
    hd_size = (u64)h.total_sectors * 512;
    cylinders = h.cylinders;
    heads = h.heads;
    sectors = h.sectors;
  }
  return 1;
}

// Only stores the position, without checking it against the disk; perform_seek() refuses a
// negative one or one past the last stretch when data is next moved.
s64 vmware3_image_t::_lseeki64(s64 offset, int whence) {
  switch (whence) {
    case HDIMAGE_SEEK_SET: position = offset; break;
    case HDIMAGE_SEEK_CUR: position += offset; break;
    case HDIMAGE_SEEK_END:
      if (current == nullptr) return -1;
      position = offset + (s64)current->header.total_sectors_in_disk * 512;
      break;
    default:
      hdimage_log()->ldebug("unknown 'whence' value (%d) when trying to seek vmware3 COW image",
                            whence);
      return -1;
  }
  return position;
}

// Stores the current file's buffered grain if it has changed. A grain without a place gets the
// next free sectors, after a new second-level table if that is missing too. False means a step
// failed, with the grain still marked as changed.
bool vmware3_image_t::sync() {
  logfunctions *log = hdimage_log();
  chain_file &f = *current;
  if (f.synced || f.grain_start == ~(u64)0) return true;
  // Table indexes count from the start of this file's stretch, not of the disk.
  u64 r = f.grain_start - f.first_byte;
  u32 l1 = (u32)(r >> dir_shift);
  u32 l2 = (u32)((r % kDirBytes) / grain_size);
  if (f.slb[l1] == nullptr || f.slb[l1][l2] == 0) {
    if (f.flb[l1] == 0) {
      f.slb[l1] = new u32[table_entries]();
      // The new table takes the next free sectors and the grain those after it: if 1000 is the
      // next free sector, the table is at 1000 and the grain at 1000 + slb_sectors().
      f.flb[l1] = f.header.next_sector_to_allocate;
      if (qx_disk_seek(f.fd, (s64)f.header.flb_offset_sectors * 512, HDIMAGE_SEEK_SET) < 0) {
        log->ldebug("could not seek vmware3 COW image to flb on sync");
        return false;
      }
      if (write_ints(f.fd, f.flb, f.header.flb_count) < 0) {
        log->ldebug("could not re-write flb to vmware3 COW image on sync");
        return false;
      }
      f.header.next_sector_to_allocate += slb_sectors();
    }
    f.slb[l1][l2] = f.header.next_sector_to_allocate;
    if (qx_disk_seek(f.fd, (s64)f.flb[l1] * 512, HDIMAGE_SEEK_SET) < 0) {
      log->ldebug("could not seek vmware3 COW image to slb on sync");
      return false;
    }
    // The whole table is written, not just the changed entry; for a new table this also puts its
    // zero entries in the file.
    if (write_ints(f.fd, f.slb[l1], table_entries) < 0) {
      log->ldebug("could not re-write slb to vmware3 COW image on sync");
      return false;
    }
    f.header.next_sector_to_allocate += f.header.tlb_size_sectors;
    if (qx_disk_seek(f.fd, 0, HDIMAGE_SEEK_SET) < 0) {
      log->ldebug("could not seek to vmware3 COW image to offset 0 on sync");
      return false;
    }
    // Records the new next free sector. If the file kept the old number, the next open would find
    // it inside used space and refuse the file.
    if (write_header(f.fd, f.header) < 0) {
      log->ldebug("could not re-write header to vmware3 COW image on sync");
      return false;
    }
  }
  s64 at = (s64)f.slb[l1][l2] * 512;
  if (qx_disk_seek(f.fd, at, HDIMAGE_SEEK_SET) < 0) {
    log->ldebug("could not seek vmware3 COW image to offset %d on sync", (int)at);
    return false;
  }
  if (qx_disk_write(f.fd, f.tlb, grain_size) != (s64)grain_size) {
    log->ldebug("could not write tlb to vmware3 COW image on sync");
    return false;
  }
  // Set only once the grain is written. Until then perform_seek() will not replace the buffer, so
  // the changed data is not dropped.
  f.synced = true;
  return true;
}

// Makes the grain that holds `position` the buffered one and returns the offset in it, or -1.
// Callers use current->tlb only after this call, which may have changed `current`.
s64 vmware3_image_t::perform_seek() {
  logfunctions *log = hdimage_log();
  if (current == nullptr || position < 0) return -1;
  u64 pos = (u64)position;
  if (pos < current->first_byte || pos >= current->end_byte) {
    // sync() works on the current file alone, so its changed grain must be stored before another
    // file takes over. This leaves at most one file with unsaved data, which flush() relies on.
    if (!sync()) {
      log->error("vmware3 COW Disk file '%s': the cached grain could not be written: %s",
                 current->name.c_str(), qx_disk_error_text());
      return -1;
    }
    while (pos < current->first_byte && current > chain) current--;
    while (pos >= current->end_byte && current < chain + chain_count - 1) current++;
    // Past the last file's stretch there is no grain to address.
    if (pos < current->first_byte || pos >= current->end_byte) return -1;
  }
  chain_file &f = *current;
  if (f.grain_start != ~(u64)0 && pos >= f.grain_start && pos < f.grain_start + grain_size)
    return (s64)(pos - f.grain_start);
  // The buffer is about to be overwritten, so a changed grain must go out first.
  if (!sync()) {
    log->error("vmware3 COW Disk file '%s': the cached grain could not be written: %s",
               f.name.c_str(), qx_disk_error_text());
    return -1;
  }
  u64 r = pos - f.first_byte;
  u32 l1 = (u32)(r >> dir_shift);
  u32 l2 = (u32)((r % kDirBytes) / grain_size);
  // A missing table and a zero entry both mean that the grain has no place in the file yet.
  u32 sector = f.slb[l1] ? f.slb[l1][l2] : 0;
  if (sector != 0) {
    if (qx_disk_seek(f.fd, (s64)sector * 512, HDIMAGE_SEEK_SET) < 0) {
      log->ldebug("could not seek vmware3 COW to sector slb[%d][%d]", l1, l2);
      return -1;
    }
    if (qx_disk_read(f.fd, f.tlb, grain_size) != (s64)grain_size) {
      log->ldebug("could not read %d bytes from vmware3 COW image", grain_size);
      // The buffer may be partly overwritten now, so it must no longer pass for the old grain.
      f.grain_start = ~(u64)0;
      return -1;
    }
  } else {
    memset(f.tlb, 0, grain_size);
  }
  // With 65536-byte grains, position 200000 gives a grain start of 196608 and an offset of 3392.
  f.grain_start = pos - pos % grain_size;
  return (s64)(pos % grain_size);
}

// Copies grain by grain. Unlike a short read, running past the end of the disk gives -1, even when
// earlier parts were already copied and the position has moved.
s64 vmware3_image_t::read(void *buf, u64 count) {
  u8 *p = static_cast<u8 *>(buf);
  u64 done = 0;
  while (done < count) {
    s64 off = perform_seek();
    if (off < 0) {
      hdimage_log()->ldebug("vmware3 COW read failed on %u bytes", (unsigned)(count - done));
      return -1;
    }
    u64 n = grain_size - (u64)off;
    if (n > count - done) n = count - done;
    memcpy(p + done, current->tlb + off, n);
    position += (s64)n;
    done += n;
  }
  return (s64)done;
}

// perform_seek() loads the grain before it is changed, so bytes outside the written range keep
// their values. Success may leave the last part in memory only, until another grain is needed or
// flush() runs.
s64 vmware3_image_t::write(const void *buf, u64 count) {
  const u8 *p = static_cast<const u8 *>(buf);
  u64 done = 0;
  while (done < count) {
    s64 off = perform_seek();
    if (off < 0) return -1;
    current->synced = false;
    u64 left = count - done;
    u64 room = grain_size - (u64)off;
    // A part that ends inside the grain stays buffered, so small consecutive writes share one host
    // write. With 65536-byte grains, 1024 bytes at offset 65024 store the first grain at once,
    // after 512 bytes, and leave the other 512 in the next grain's buffer.
    if (left < room) {
      memcpy(current->tlb + off, p + done, left);
      position += (s64)left;
      return (s64)count;
    }
    memcpy(current->tlb + off, p + done, room);
    if (!sync()) {
      hdimage_log()->error("vmware3 COW Disk file '%s': a written grain could not be stored: %s",
                           current->name.c_str(), qx_disk_error_text());
      return -1;
    }
    position += (s64)room;
    done += room;
  }
  return (s64)done;
}

// Frees the files whether fully or partly opened, without saving anything: a changed grain is lost
// unless flush() ran before.
void vmware3_image_t::release_chain() {
  if (chain == nullptr) return;
  for (u32 k = 0; k < chain_count; k++) {
    chain_file &f = chain[k];
    if (f.slb) {
      for (u32 i = 0; i < f.header.flb_count; i++) delete[] f.slb[i];
    }
    delete[] f.slb;
    delete[] f.flb;
    delete[] f.tlb;
    if (f.fd >= 0) qx_disk_close(f.fd);
  }
  delete[] chain;
  chain = nullptr;
  current = nullptr;
}

// Stores the buffered grain first, then has the host put each file on disk; the other order would
// leave that grain out. With nothing open it returns 0.
int vmware3_image_t::flush() {
  if (current == nullptr) return 0;
  logfunctions *log = hdimage_log();
  if (!sync()) {
    log->error("vmware3 COW Disk file '%s': the cached grain could not be written: %s",
               current->name.c_str(), qx_disk_error_text());
    return -1;
  }
  int result = 0;
  for (u32 k = 0; k < chain_count; k++) {
    if (chain[k].fd >= 0 && qx_disk_sync(chain[k].fd) != 0) {
      log->error("vmware3 COW Disk file '%s': could not flush to the host disk: %s",
                 chain[k].name.c_str(), qx_disk_error_text());
      // Goes on to the remaining files, so one failure does not keep the others from being
      // flushed.
      result = -1;
    }
  }
  return result;
}

// Has no result to return, so a failed flush shows only in the log, and the files are released all
// the same.
void vmware3_image_t::close() {
  // A chain half opened (a refused file) has no current file but holds memory.
  if (current != nullptr) flush();
  release_chain();
}
