/*
 * Serves a disk from fixed-size pages in one host file, falling back on older files for the pages
 * it lacks. open() checks the header and page table, then opens the next older file the same way,
 * so the chain builds itself by recursion. A seek sets the current page and the offset in it;
 * read() and write() start there, split at page boundaries and move both on. Writing to a page
 * this file lacks appends one at its end and records it in the page table. Transfers share
 * file_pos, which spares consecutive ones a seek.
 */
#include "storage/images/hdimage_sparse.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "host/osdep_disk.h"

sparse_image_t::sparse_image_t() {
  memset(&header, 0, sizeof(header));
}

sparse_image_t::~sparse_image_t() {
  close();
}

void sparse_image_t::panic(const char *message) {
  char text[1024];
  if (message) {
    snprintf(text, sizeof(text), "error with sparse disk image %s - %s", path ? path : "", message);
  } else {
    snprintf(text, sizeof(text), "error with sparse disk image %s", path ? path : "");
  }
  hdimage_log()->panic("%s", text);
}

// Checks every field before it is used to divide, allocate or index. The order matters: page size
// before the rounding, file size before the table is allocated, table entries last.
bool sparse_image_t::read_header() {
  s64 got = qx_disk_pread(fd, &header, sizeof(header), 0);
  // A host error is reported with its reason first; should panic() return, the length check below
  // still refuses the file, since -1 is not the header size.
  if (got < 0) panic(qx_disk_error_text());
  if (got != (s64)sizeof(header)) {
    panic("could not read entire header");
    return false;
  }
  if (header.magic != SPARSE_HEADER_MAGIC) {
    panic("failed header magic check");
    return false;
  }
  if (header.version != SPARSE_HEADER_VERSION && header.version != SPARSE_HEADER_V1) {
    panic("unknown version in header");
    return false;
  }
  page_size = header.pagesize;
  total_size = (s64)header.numpages * page_size;
  // Finds the largest power of two that fits in the page size; the limit of 31 keeps the shift
  // within 32 bits. A size of 4096 gives 12, while 6000 also gives 12 and is refused below because
  // 4096 is not 6000.
  page_shift = 0;
  while (page_shift < 31 && (1u << (page_shift + 1)) <= page_size) page_shift++;
  if (page_size == 0) {
    panic("page size is 0");
    return false;
  }
  if ((1u << page_shift) != page_size) {
    panic("failed block size header check");
    return false;
  }
  page_mask = (int)(page_size - 1);
  // Pages start at the first page boundary after the table. With 1000 pages of 4096 bytes the
  // table ends at 256 + 4000 = 4256, so data_start is 8192.
  u64 table_end = SPARSE_HEADER_SIZE + (u64)header.numpages * 4;
  data_start = (table_end + page_size - 1) / page_size * page_size;

  qx_disk_info_t st;
  if (qx_disk_stat(fd, &st) != 0) {
    panic("fstat() returns error!");
    return false;
  }
  file_size = st.size;
  // As the whole table must lie inside the file, this also bounds the allocation below by the
  // file's size.
  if ((u64)file_size < data_start) {
    panic("page count: the page table reaches past the end of the file");
    return false;
  }
  if (header.version == SPARSE_HEADER_VERSION && header.disk > (u64)total_size) {
    panic("disk size is larger than page count x page size");
    return false;
  }

  page_table = new (std::nothrow) u32[header.numpages];
  if (page_table == nullptr) {
    panic("could not allocate memory for sparse disk block table");
    return false;
  }
  u64 table_bytes = (u64)header.numpages * 4;
  got = qx_disk_pread(fd, page_table, table_bytes, SPARSE_HEADER_SIZE);
  if (got < 0) panic(qx_disk_error_text());
  if (got != (s64)table_bytes) {
    panic("could not read entire block table");
    return false;
  }
  // Each physical page belongs to one virtual page: a shared page would let a write to one
  // change the other.
  std::vector<u32> owner(((u64)file_size - data_start) / page_size, SPARSE_PAGE_NOT_ALLOCATED);
  for (u32 i = 0; i < header.numpages; i++) {
    u32 p = page_table[i];
    if (p == SPARSE_PAGE_NOT_ALLOCATED) continue;
    char text[128];
    // Besides refusing pages outside the file, this keeps p within `owner`, which has one slot for
    // each whole page after data_start.
    if (data_start + ((u64)p + 1) * page_size > (u64)file_size) {
      snprintf(text, sizeof(text), "page table entry %u points past the end of the file", i);
      panic(text);
      return false;
    }
    if (owner[p] != SPARSE_PAGE_NOT_ALLOCATED) {
      snprintf(text, sizeof(text), "page table entry %u maps the same page (%u) as entry %u", i, p,
               owner[p]);
      panic(text);
      return false;
    }
    owner[p] = i;
  }
  return true;
}

// Ends any earlier use of the object first. Each failure goes through close(), which also drops a
// parent that was only partly opened.
int sparse_image_t::open(const char *pathname) {
  logfunctions *log = hdimage_log();
  close();
  size_t n = strlen(pathname) + 1;
  path = new char[n];
  memcpy(path, pathname, n);
  log->ldebug("sparse_image_t.open");
  open_problem.clear();
  fd = qx_disk_open(pathname, QX_DISK_RDWR);
  if (fd < 0) {
    close();
    return -1;
  }
  if (!is_parent && !hdimage_lock_for_writing(fd, pathname, &open_problem)) {
    close();
    return -1;
  }
  log->ldebug("sparse_image: open image %s", pathname);
  if (!read_header()) {
    close();
    return -1;
  }
  if (file_size % page_size != 0) panic("size of sparse disk image is not multiple of page size");
  file_pos = 0;
  // Loads cur_ppage from the table just read; before this it may still describe the file opened
  // earlier.
  _lseeki64(0, HDIMAGE_SEEK_SET);

  std::string parent_name = pathname;
  char last = increment_string(parent_name.data(), -1);
  // A missing older file is no error: it just ends the chain, and pages that no file holds read as
  // zeros.
  if (last >= '0' && last <= '9' && qx_disk_exists(parent_name.c_str())) {
    parent = new sparse_image_t();
    // Must be set before the open, which tests it to decide whether to take the lock.
    parent->is_parent = true;
    int r = parent->open(parent_name.c_str());
    if (r != 0) {
      close();
      return r;
    }
    // Page numbers and offsets are handed to the parent unchanged, so they must mean the same
    // bytes in both files.
    if (parent->page_size != page_size || parent->total_size != total_size) {
      panic("child drive image does not have same page count/page size configuration");
      close();
      return -1;
    }
  }
  // A version 1 header has no disk size, so hd_size stays 0 for such a file.
  hd_size = header.version == SPARSE_HEADER_VERSION ? header.disk : 0;
  return 0;
}

int sparse_image_t::flush() {
  // Pages and page-table entries are written as the guest writes; only the host still holds them.
  if (fd < 0 || qx_disk_sync(fd) == 0) return 0;
  hdimage_log()->error("could not flush sparse disk image '%s' to the host disk: %s",
                       path ? path : "", qx_disk_error_text());
  return -1;
}

// Flushes before the path is freed, because a failed flush names the file. Each released member is
// reset, so a second call, such as the destructor's, finds nothing left to release.
void sparse_image_t::close() {
  flush();
  delete[] path;
  path = nullptr;
  if (fd >= 0) qx_disk_close(fd);
  fd = -1;
  delete[] page_table;
  page_table = nullptr;
  if (parent) {
    parent->close();
    delete parent;
    parent = nullptr;
  }
}

// Keeps cur_ppage in step with cur_vpage. A page number past the table is accepted, as it arises
// when the position reaches the end of the disk, and counts as not allocated.
void sparse_image_t::set_virtual_page(u32 new_virtual_page) {
  cur_vpage = new_virtual_page;
  cur_ppage = new_virtual_page < header.numpages && page_table ? page_table[new_virtual_page]
                                                               : SPARSE_PAGE_NOT_ALLOCATED;
}

s64 sparse_image_t::_lseeki64(s64 offset, int whence) {
  logfunctions *log = hdimage_log();
  if (offset % 512 != 0) log->panic("lseek HD with offset not multiple of 512");
  if (whence != HDIMAGE_SEEK_SET) log->panic("lseek HD with whence not SEEK_SET");
  log->ldebug("sparse_image_t.lseek(%d)", whence);
  // The end of the disk itself is a valid position; a transfer from there moves 0 bytes.
  if (offset < 0 || offset > total_size) {
    log->panic("sparse_image_t.lseek to byte %ld failed", (long)offset);
    return -1;
  }
  // With 4096-byte pages, offset 10240 becomes page 2 and offset 2048 in it. The host file is not
  // touched here.
  cur_offset = (u32)(offset & page_mask);
  set_virtual_page((u32)(offset >> page_shift));
  return 0;
}

// Runs `op` at `at` and returns the bytes moved, which may be fewer than asked, so callers compare
// the length. A negative result has already been reported.
template <typename Buf, typename Op>
s64 sparse_image_t::host_transfer_at(Buf buf, u64 count, u64 at, Op op) {
  if (file_pos != at && qx_disk_seek(fd, (s64)at, HDIMAGE_SEEK_SET) < 0) {
    panic(qx_disk_error_text());
    return -1;
  }
  s64 done = op(fd, buf, count);
  if (done < 0) {
    panic(qx_disk_error_text());
    // After a failed transfer the host position is unknown; this value makes the next transfer
    // seek.
    file_pos = (u64)-1;
    return -1;
  }
  file_pos = at + (u64)done;
  return done;
}

s64 sparse_image_t::host_read_at(void *buf, u64 count, u64 at) {
  return host_transfer_at(buf, count, at, qx_disk_read);
}

s64 sparse_image_t::host_write_at(const void *buf, u64 count, u64 at) {
  return host_transfer_at(buf, count, at, qx_disk_write);
}

// Walks from this file towards the oldest and stops at the first that has the page. It moves the
// current page of each file it visits, so a caller must pass this file's own position if it means
// to go on from there.
s64 sparse_image_t::read_page_fragment(u32 vpage, u32 offset, u32 length, void *buf) {
  for (sparse_image_t *img = this; img; img = img->parent) {
    img->set_virtual_page(vpage);
    img->cur_offset = offset;
    if (img->cur_ppage == SPARSE_PAGE_NOT_ALLOCATED) continue;
    u64 at = img->data_start + offset + (u64)img->cur_ppage * img->page_size;
    s64 got = img->host_read_at(buf, length, at);
    if (got < 0) return -1;
    if (got != (s64)length) {
      img->panic("could not read block contents from file");
      return -1;
    }
    return length;
  }
  memset(buf, 0, length);
  return length;
}

// Stops at the end of the disk, so the result can be less than count. With 4096-byte pages, 1024
// bytes from offset 3584 are read as 512 from this page and 512 from the next.
s64 sparse_image_t::read(void *buf, u64 count) {
  hdimage_log()->ldebug("sparse_image_t.read %ld bytes", (long)count);
  u8 *p = static_cast<u8 *>(buf);
  u64 done = 0;
  while (done < count && cur_vpage < header.numpages) {
    u32 chunk = page_size - cur_offset;
    if (chunk > count - done) chunk = (u32)(count - done);
    if (read_page_fragment(cur_vpage, cur_offset, chunk, p + done) < 0) return -1;
    done += chunk;
    cur_offset += chunk;
    if (cur_offset == page_size) {
      cur_offset = 0;
      set_virtual_page(cur_vpage + 1);
    }
  }
  return (s64)done;
}

s64 sparse_image_t::write(const void *buf, u64 count) {
  hdimage_log()->ldebug("sparse_image_t.write %ld bytes", (long)count);
  const u8 *p = static_cast<const u8 *>(buf);
  u64 done = 0;
  // Table entries are written once after the loop, as one run from this page to the last one
  // allocated.
  u32 first_vpage = cur_vpage;
  u32 entries_to_write = 0;
  while (done < count && cur_vpage < header.numpages) {
    u32 chunk = page_size - cur_offset;
    if (chunk > count - done) chunk = (u32)(count - done);
    if (cur_ppage == SPARSE_PAGE_NOT_ALLOCATED) {
      // The new page goes at the end of the file. With data_start 8192, 4096-byte pages and a file
      // of 20480 bytes, it is page 3, at byte 20480.
      u32 ppage = (u32)(((u64)file_size - data_start) / page_size);
      u64 page_at = data_start + (u64)ppage * page_size;
      if (parent) {
        // The new page starts as the parent chain's copy, so its other bytes stay as they were.
        std::vector<u8> merged;
        const u8 *page = p + done;
        if (chunk != page_size) {
          merged.resize(page_size);
          if (parent->read_page_fragment(cur_vpage, 0, page_size, merged.data()) < 0) return -1;
          memcpy(merged.data() + cur_offset, p + done, chunk);
          page = merged.data();
        }
        s64 w = host_write_at(page, page_size, page_at);
        if (w < 0) return -1;
        if (w != (s64)page_size) {
          panic("failed to write entire merged page to disk");
          return -1;
        }
      } else {
        static const u8 zeros[4] = {0, 0, 0, 0};
        // Writing the last 4 bytes stretches the file by a whole page; the host reads the gap
        // before them as zeros, as a page that nobody had written must read.
        s64 w = host_write_at(zeros, 4, page_at + page_size - 4);
        if (w != 4) {
          panic("failed to write entire blank page to disk");
          return -1;
        }
      }
      page_table[cur_vpage] = ppage;
      cur_ppage = ppage;
      // Must grow with each allocation, since the next new page number is computed from it.
      file_size = (s64)(page_at + page_size);
      // If the write starts at page 5 and allocates pages 5 and 7, the count is 3; the entry of
      // page 6 is rewritten with the value it had.
      entries_to_write = cur_vpage - first_vpage + 1;
    }
    u64 at = data_start + cur_offset + (u64)cur_ppage * page_size;
    s64 w = host_write_at(p + done, chunk, at);
    if (w < 0) return -1;
    if (w != (s64)chunk) {
      panic("could not write block contents to file");
      return -1;
    }
    done += chunk;
    cur_offset += chunk;
    if (cur_offset == page_size) {
      cur_offset = 0;
      set_virtual_page(cur_vpage + 1);
    }
  }
  if (entries_to_write) {
    u64 at = SPARSE_HEADER_SIZE + (u64)first_vpage * 4;
    // The entries follow the data, so the table in the file is not given a page before its
    // contents have been written.
    s64 w = host_write_at(&page_table[first_vpage], (u64)entries_to_write * 4, at);
    if (w < 0) return -1;
    if (w != (s64)entries_to_write * 4) {
      panic("could not write entire updated block header");
      return -1;
    }
  }
  return (s64)done;
}
