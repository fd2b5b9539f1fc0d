/*
 * Serves reads and writes on a single-file sparse disk image by keeping one grain in memory and
 * moving bytes between it and the caller. open() must succeed first: it reads the header, checks
 * that no table leads outside the file or into another used stretch, and allocates the grain
 * buffer. After that, _lseeki64() just sets the position, and read() and write() share transfer(),
 * which asks perform_seek() for the right grain before each copy. Changed bytes stay in the buffer
 * until another grain is needed, or until flush() or close().
 */
#include "storage/images/vmware4.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "host/osdep_disk.h"
#include "storage/images/hdimage_detect.h"
#include "storage/images/hdimage_stretches.h"

// The header and the table entries are read from the file straight into integers with no byte
// swapping, so the host's byte order must match the file's.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the VMware 4 header is little-endian");

namespace {

constexpr u32 kVm4Magic = 0x564D444B;  // "KDMV"
// Grain and table sectors are 32-bit numbers: offsets stay below 2^41, grains below 4 GiB.
constexpr u64 kMaxGrainBytes = (u64)1 << 32;

}  // namespace

vmware4_image_t::vmware4_image_t() {
  memset(&header, 0, sizeof(header));
}

vmware4_image_t::~vmware4_image_t() {
  close();
}

// Clears errno first, so that after a failure open() can tell a host error from a file that is
// merely too short, which leaves errno at 0.
bool vmware4_image_t::read_header() {
  errno = 0;
  if (fd < 0) {
    hdimage_log()->panic("attempt to read vmware4 header from a closed file");
    return false;
  }
  return qx_disk_pread(fd, &header, sizeof(header), 0) == (s64)sizeof(header);
}

// Both divisions round up, so a partly used last grain or table still counts. With 4194304
// sectors, 128 per grain and 512 entries per table, that is 32768 grains and 64 directory entries.
// Both divisors must be nonzero.
u64 vmware4_image_t::directory_entries() const {
  u64 grains = (header.total_sectors + header.tlb_size_sectors - 1) / header.tlb_size_sectors;
  return (grains + header.slb_count - 1) / header.slb_count;
}

// The offset is in bytes, not sectors, and a short read counts as a failure.
bool vmware4_image_t::read_u32(u64 offset, u32 *value) {
  return qx_disk_pread(fd, value, 4, (s64)offset) == 4;
}

bool vmware4_image_t::write_u32(u64 offset, u32 value) {
  return qx_disk_pwrite(fd, &value, 4, (s64)offset) == 4;
}

bool vmware4_image_t::header_is_consistent(const char *pathname, s64 file_size) {
  logfunctions *log = hdimage_log();
  const VM4_Header &h = header;
  const char *what = nullptr;
  // The order of these tests matters. The zero tests come before directory_entries() divides by
  // those fields, and each offset is compared with the file size in sectors before it is
  // multiplied by 512, so the products cannot wrap.
  if (h.tlb_size_sectors == 0) {
    what = "tlb_size_sectors is 0";
  } else if (h.tlb_size_sectors >= kMaxGrainBytes / 512) {
    what = "tlb_size_sectors is too large";
  } else if (h.tlb_size_sectors > std::max<u64>(h.total_sectors, 128)) {
    // A grain is cached whole: one larger than the disk would only cost memory.
    what = "tlb_size_sectors is larger than the disk";
  } else if (h.slb_count == 0) {
    what = "slb_count is 0";
  } else if (h.total_sectors > ~(u64)0 / 512) {
    // Byte positions are 64-bit, so the sector count times 512 has to fit in 64 bits.
    what = "total_sectors overflows";
  } else if (h.flb_offset_sectors == 0 || h.flb_offset_sectors > (u64)file_size / 512 ||
             h.flb_offset_sectors * 512 + directory_entries() * 4 > (u64)file_size) {
    what = "flb_offset_sectors points past the end of the file";
  } else if (h.flb_copy_offset_sectors > (u64)file_size / 512 ||
             h.flb_copy_offset_sectors * 512 + directory_entries() * 4 > (u64)file_size) {
    what = "flb_copy_offset_sectors points past the end of the file";
  }
  if (what == nullptr) {
    // Every grain table a directory names must lie in the file.
    u64 dirs[2] = {h.flb_offset_sectors, h.flb_copy_offset_sectors};
    for (u64 dir : dirs) {
      // Offset 0 means the image has no second directory.
      if (dir == 0) continue;
      for (u64 d = 0; d < directory_entries() && what == nullptr; d++) {
        u32 table;
        if (!read_u32(dir * 512 + d * 4, &table)) {
          what = "grain directory cannot be read";
        } else if (table != 0 && (u64)table * 512 + (u64)h.slb_count * 4 > (u64)file_size) {
          what = "grain directory entry points past the end of the file";
        }
      }
    }
  }
  // The layout check relies on the sizes and directory offsets accepted above, so it runs last.
  if (what == nullptr) return layout_is_consistent(pathname, file_size);
  log->panic("invalid vmware4 virtual disk image '%s': %s", pathname, what);
  return false;
}

bool vmware4_image_t::layout_is_consistent(const char *pathname, s64 file_size) {
  // Every stretch of the file the image uses: the header, the directories, the grain tables and
  // the grains. A table entry that reaches past the file or into another stretch would let guest
  // writes overwrite the image's own tables.
  enum { kHeader, kDirectory, kTable, kGrain };
  static const char *const kKinds[] = {"the header", "a grain directory", "a grain table",
                                       "a grain"};
  const VM4_Header &h = header;
  const u64 G = grain_bytes();
  const u64 entries = directory_entries();
  const u64 table_bytes = (u64)h.slb_count * 4;
  std::vector<image_stretch_t> used;
  used.push_back({0, 512, kHeader, 0, 0, 0});
  u64 dirs[2] = {h.flb_offset_sectors, h.flb_copy_offset_sectors};
  for (u64 dir : dirs) {
    if (dir != 0) used.push_back({dir * 512, dir * 512 + entries * 4, kDirectory, dir, 0, 0});
  }
  std::vector<u32> table(h.slb_count);
  for (int k = 0; k < 2; k++) {
    // When both offsets name the same directory, walking it once is enough.
    if (dirs[k] == 0 || (k == 1 && dirs[1] == dirs[0])) continue;
    for (u64 d = 0; d < entries; d++) {
      u32 at = 0;
      if (!read_u32(dirs[k] * 512 + d * 4, &at) || at == 0) continue;
      // The fourth value numbers the table by its directory slot, so a table reached through both
      // directories is listed twice with the same kind and number.
      used.push_back({(u64)at * 512, (u64)at * 512 + table_bytes, kTable, d, (u32)d, 0});
      if (qx_disk_pread(fd, table.data(), table_bytes, (s64)at * 512) != (s64)table_bytes) continue;
      for (u32 t = 0; t < h.slb_count; t++) {
        if (table[t] == 0) continue;
        u64 start = (u64)table[t] * 512;
        // A sector number is 32 bits and a grain is below 4 GiB, so this sum cannot wrap. The
        // whole grain has to lie in the file, not just its start.
        if (start + G > (u64)file_size) {
          hdimage_log()->panic(
              "invalid vmware4 virtual disk image '%s': grain table at sector %u, entry %u "
              "points past the end of the file",
              pathname, at, t);
          return false;
        }
        // The number is the grain's place on the disk, the reverse of the split in perform_seek():
        // slot 2, entry 501 with 512 entries per table gives 1525. Both tables that record a grain
        // therefore list it under the same number.
        used.push_back({start, start + G, kGrain, d * h.slb_count + t, at, t});
      }
    }
  }
  size_t earlier, later;
  if (!find_overlapping_stretches(used, &earlier, &later)) return true;
  const image_stretch_t &a = used[earlier], &b = used[later];
  // Prefers to report a grain, since its table and entry tell exactly which number in the file to
  // look at. When neither stretch is a grain, the message falls back to kinds and a byte offset.
  const image_stretch_t &named = b.kind == kGrain ? b : a;
  const image_stretch_t &other = b.kind == kGrain ? a : b;
  if (named.kind == kGrain) {
    hdimage_log()->panic(
        "invalid vmware4 virtual disk image '%s': grain table at sector %u, entry %u overlaps %s",
        pathname, named.table, named.entry, kKinds[other.kind]);
  } else {
    hdimage_log()->panic("invalid vmware4 virtual disk image '%s': %s at byte %" PRIu64
                         " overlaps %s",
                         pathname, kKinds[b.kind], b.start, kKinds[a.kind]);
  }
  return false;
}

int vmware4_image_t::open(const char *pathname) {
  logfunctions *log = hdimage_log();
  // Lets the same object be opened again: the previous image is written back and released before
  // its path and descriptor are replaced.
  close();
  path = pathname;
  open_problem.clear();
  fd = qx_disk_open(pathname, QX_DISK_RDWR);
  if (fd < 0) return -1;
  if (!hdimage_lock_for_writing(fd, pathname, &open_problem)) {
    qx_disk_close(fd);
    fd = -1;
    return -1;
  }
  if (!read_header()) {
    hdimage_format_t format = hdimage_detect_format(pathname);
    std::string why = format.name  ? hdimage_format_advice(pathname, format)
                      : errno != 0 ? std::string(qx_disk_error_text())
                                   : std::string("the file is shorter than the header");
    log->panic("unable to read vmware4 virtual disk header from file '%s': %s", pathname,
               why.c_str());
    close();
    return -1;
  }
  std::string why;
  if (memcmp(header.id, "KDMV", 4) != 0) {
    hdimage_format_t format = hdimage_detect_format(pathname);
    why = format.name ? hdimage_format_advice(pathname, format)
                      : std::string("it does not start with the signature KDMV");
  } else if (header.version != 1) {
    why = "version " + std::to_string(header.version) + " (only version 1 is read)";
  }
  if (!why.empty()) {
    log->panic("invalid vmware4 virtual disk image ('%s'): %s", pathname, why.c_str());
    close();
    return -1;
  }
  log->ldebug("VM4_Header (size=%u)", (unsigned)sizeof(VM4_Header));
  log->ldebug("   .version                    = %d", header.version);
  log->ldebug("   .flags                      = %d", header.flags);
  log->ldebug("   .total_sectors              = %" PRId64, (s64)header.total_sectors);
  log->ldebug("   .tlb_size_sectors           = %" PRId64, (s64)header.tlb_size_sectors);
  log->ldebug("   .description_offset_sectors = %" PRId64, (s64)header.description_offset_sectors);
  log->ldebug("   .description_size_sectors   = %" PRId64, (s64)header.description_size_sectors);
  log->ldebug("   .slb_count                  = %d", header.slb_count);
  log->ldebug("   .flb_offset_sectors         = %" PRId64, (s64)header.flb_offset_sectors);
  log->ldebug("   .flb_copy_offset_sectors    = %" PRId64, (s64)header.flb_copy_offset_sectors);
  log->ldebug("   .tlb_offset_sectors         = %" PRId64, (s64)header.tlb_offset_sectors);
  qx_disk_info_t st;
  // If the size cannot be found, 0 is used, and the consistency check then refuses the image
  // because no directory offset fits.
  s64 file_size = qx_disk_stat(fd, &st) == 0 ? st.size : 0;
  if (!header_is_consistent(pathname, file_size)) {
    close();
    return -1;
  }
  // The size was limited by the header check, so this must stay after it.
  tlb = new (std::nothrow) u8[grain_bytes()];
  if (tlb == nullptr) {
    log->panic("unable to allocate %" PRId64 " bytes for vmware4 image's tlb", (s64)grain_bytes());
    close();
    return -1;
  }
  block_start = ~(u64)0;
  position = 0;
  dirty = false;
  // The geometry is made up from the size, and the cylinder count rounds down. A disk of 4194304
  // sectors gets 4161 cylinders, which cover 4194288; the last 16 sectors lie outside the geometry
  // but still count in hd_size.
  heads = 16;
  sectors = 63;
  cylinders = (u32)(header.total_sectors / (16 * 63));
  hd_size = header.total_sectors * 512;
  log->ldebug("VMware 4 disk geometry:");
  log->ldebug("   .size      = %" PRId64, (s64)hd_size);
  log->ldebug("   .cylinders = %d", cylinders);
  log->ldebug("   .heads     = %d", heads);
  log->ldebug("   .sectors   = %d", sectors);
  return 1;
}

// Only sets the position, without checking it against the disk; a position past the end fails
// later, in the transfer. Negative offsets work through unsigned wraparound: from 1000, an offset
// of -200 gives 800. An unknown whence leaves the position unchanged.
s64 vmware4_image_t::_lseeki64(s64 offset, int whence) {
  switch (whence) {
    case HDIMAGE_SEEK_SET: position = (u64)offset; break;
    case HDIMAGE_SEEK_CUR: position += (u64)offset; break;
    case HDIMAGE_SEEK_END: position = (u64)offset + header.total_sectors * 512; break;
    default:
      hdimage_log()->ldebug("unknown 'whence' value (%d) when trying to seek vmware4 image",
                            whence);
      return -1;
  }
  return (s64)position;
}

// Writes the whole grain even if one byte changed, to the place perform_seek() noted when it
// loaded it. On failure dirty stays set, so the data is kept for another try.
bool vmware4_image_t::write_back() {
  if (!dirty) return true;
  if (qx_disk_pwrite(fd, tlb, grain_bytes(), (s64)tlb_file_offset) != (s64)grain_bytes())
    return false;
  dirty = false;
  return true;
}

// Makes the grain holding the position the cached one and returns how many bytes remain in it.
// With 65536-byte grains and 512 entries per table, position 100000000 is in grain 1525, so
// directory slot 2, entry 501; that grain starts at 99942400, and 7936 bytes remain.
s64 vmware4_image_t::perform_seek() {
  logfunctions *log = hdimage_log();
  if (position == ~(u64)0 || fd < 0) {
    log->ldebug("invalid offset specified in vmware4 seek");
    return -1;
  }
  const u64 G = grain_bytes();
  if (block_start != ~(u64)0 && block_start / G == position / G)
    return (s64)(block_start + G - position);
  // Past the disk's end there is no directory entry to use.
  if (position >= header.total_sectors * 512) return -1;
  // Must come before the buffer or tlb_file_offset changes, or the pending bytes would be lost or
  // land in the wrong grain.
  if (!write_back()) {
    // The transfer that needed another grain fails for this write, which may be a read's.
    log->error("vmware4 disk image '%s': the cached grain could not be written: %s", path.c_str(),
               qx_disk_error_text());
    return -1;
  }
  // From here the buffer may be overwritten, so nothing counts as cached until the load has fully
  // succeeded; any early return below leaves it that way.
  block_start = ~(u64)0;

  u64 g = position / G;
  u64 d = g / header.slb_count;
  u64 t = g % header.slb_count;
  u32 a = 0, b = 0;
  if (!read_u32(header.flb_offset_sectors * 512 + d * 4, &a)) return -1;
  if (header.flb_copy_offset_sectors != 0 &&
      !read_u32(header.flb_copy_offset_sectors * 512 + d * 4, &b))
    return -1;
  // A grain can be added to an existing table, but a missing table is not created, so the transfer
  // fails here.
  if (a == 0 && b == 0) {
    log->ldebug("loaded vmware4 disk image requires un-implemented feature");
    return -1;
  }
  // The first directory wins; the copy is used when the first has no table in this slot.
  u32 table = a != 0 ? a : b;
  u32 grain_sector;
  if (!read_u32((u64)table * 512 + t * 4, &grain_sector)) return -1;
  if (grain_sector != 0) {
    u64 at = (u64)grain_sector * 512;
    if (qx_disk_pread(fd, tlb, G, (s64)at) != (s64)G) return -1;
    tlb_file_offset = at;
  } else {
    // A new grain of zeros at the end of the file, recorded in both grain tables.
    memset(tlb, 0, G);
    qx_disk_info_t st;
    if (qx_disk_stat(fd, &st) != 0) return -1;
    // Rounds the file size up to a sector boundary, because table entries count whole sectors:
    // 1000000 bytes gives sector 1954, byte 1000448.
    u64 sector = ((u64)st.size + 511) / 512;
    if (sector > 0xFFFFFFFFu) return -1;
    u64 at = sector * 512;
    // The zeros go out before the table entries, so a failed write here leaves the entry at 0
    // rather than naming a grain that is not in the file.
    if (qx_disk_pwrite(fd, tlb, G, (s64)at) != (s64)G) return -1;
    if (!write_u32((u64)table * 512 + t * 4, (u32)sector)) return -1;
    // Skipped when the copy's table is the one just written, either shared by both directories or
    // used because the first had none.
    if (b != 0 && b != table && !write_u32((u64)b * 512 + t * 4, (u32)sector)) return -1;
    tlb_file_offset = at;
  }
  block_start = g * G;
  return (s64)(block_start + G - position);
}

// Copies grain by grain. With 7936 bytes left in the first grain, a 16384-byte request takes those
// and then 8448 from the next. If a later grain fails the result is -1, although the position has
// already moved past the bytes copied.
template <bool kWrite, typename Buf>
s64 vmware4_image_t::transfer(Buf buf, u64 count) {
  u64 done = 0;
  while (done < count) {
    s64 left_in_grain = perform_seek();
    if (left_in_grain < 0) {
      hdimage_log()->ldebug("vmware4 disk image %s failed on %u bytes at %" PRId64,
                            kWrite ? "write" : "read", (unsigned)(count - done), (s64)position);
      return -1;
    }
    u64 n = (u64)left_in_grain < count - done ? (u64)left_in_grain : count - done;
    // Has to be a compile-time choice: for writes the caller's buffer is const, and the read
    // branch would not compile.
    if constexpr (kWrite) {
      memcpy(tlb + (position - block_start), buf + done, n);
      dirty = true;
    } else {
      memcpy(buf + done, tlb + (position - block_start), n);
    }
    position += n;
    done += n;
  }
  return (s64)done;
}

s64 vmware4_image_t::read(void *buf, u64 count) {
  return transfer<false>(static_cast<u8 *>(buf), count);
}

s64 vmware4_image_t::write(const void *buf, u64 count) {
  return transfer<true>(static_cast<const u8 *>(buf), count);
}

// The cached grain must reach the file before the sync, or the sync would miss it. With no image
// open there is nothing to do, and that counts as success.
int vmware4_image_t::flush() {
  if (fd < 0) return 0;
  if (!write_back()) {
    hdimage_log()->error("vmware4 disk image '%s': the cached grain could not be written: %s",
                         path.c_str(), qx_disk_error_text());
    return -1;
  }
  if (qx_disk_sync(fd) != 0) {
    hdimage_log()->error("vmware4 disk image '%s': could not flush to the host disk: %s",
                         path.c_str(), qx_disk_error_text());
    return -1;
  }
  return 0;
}

// Can be called repeatedly, since a closed descriptor ends it at once. flush() needs both the
// buffer and the descriptor, so it comes first; if it fails, the error is logged and closing
// continues.
void vmware4_image_t::close() {
  if (fd < 0) return;
  flush();
  delete[] tlb;
  tlb = nullptr;
  qx_disk_close(fd);
  fd = -1;
  block_start = ~(u64)0;
}
