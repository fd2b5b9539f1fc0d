#pragma once
// Mode "sparse": the disk kept in a file of fixed-size pages with a page table, so that unwritten
// pages take no space, over a chain of older sparse files (its parents: the same name with the
// last digit one lower) that supply the pages this file has not written. Writes go only to the
// file that was opened.

#include "storage/images/hdimage.h"

#define SPARSE_HEADER_MAGIC 0x02468ACEu
#define SPARSE_HEADER_VERSION 2
#define SPARSE_HEADER_V1 1
#define SPARSE_HEADER_SIZE 256
#define SPARSE_PAGE_NOT_ALLOCATED 0xFFFFFFFFu

// The 256-byte file header; numbers little-endian.
struct sparse_header_t {
  u32 magic;
  u32 version;
  u32 pagesize;
  u32 numpages;
  u64 disk;  // version 2: disk size in bytes; version 1: padding
  u8 padding[232];
};
static_assert(sizeof(sparse_header_t) == 256, "the sparse header is 256 bytes");

class sparse_image_t : public device_image_t {
 public:
  sparse_image_t();
  ~sparse_image_t() override;
  int open(const char *pathname) override;  // 0 or -1
  void close() override;
  s64 _lseeki64(s64 offset, int whence) override;  // 0 or -1
  s64 read(void *buf, u64 count) override;
  s64 write(const void *buf, u64 count) override;
  int flush() override;

  int fd = -1;
  u32 *page_table = nullptr;
  sparse_header_t header;
  u32 page_size = 0;
  int page_shift = 0;
  int page_mask = 0;
  u64 data_start = 0;
  s64 file_size = 0;
  char *path = nullptr;
  u32 cur_vpage = 0;
  u32 cur_ppage = SPARSE_PAGE_NOT_ALLOCATED;
  u32 cur_offset = 0;
  u64 file_pos = 0;
  s64 total_size = 0;
  sparse_image_t *parent = nullptr;
  bool is_parent = false;  // opened for the pages a child lacks: never written, not locked

 private:
  // False when the header does not describe a usable sparse file.
  bool read_header();
  void set_virtual_page(u32 new_virtual_page);
  // `length` bytes of virtual page `vpage` from `offset`, from the newest file of the chain that
  // holds the page, else zeros; the length, or -1.
  s64 read_page_fragment(u32 vpage, u32 offset, u32 length, void *buf);
  void panic(const char *message);
  // The host file at `at`, seeking only when file_pos differs.
  template <typename Buf, typename Op>
  s64 host_transfer_at(Buf buf, u64 count, u64 at, Op op);
  s64 host_read_at(void *buf, u64 count, u64 at);
  s64 host_write_at(const void *buf, u64 count, u64 at);
};
