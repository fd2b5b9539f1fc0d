#pragma once
// Mode "vmware4": VMware 4 disk images in the hosted sparse extent format (VMDK version 1). The
// disk lies in grains reached through a grain directory and grain tables of fixed size. A grain
// with no place in the file yet is appended, filled with zeros, the first time a transfer
// touches it; one grain is cached and written back before another is loaded and on close. The
// image supplies its own geometry (16 heads, 63 sectors per track).

#include "storage/images/hdimage.h"

class vmware4_image_t : public device_image_t {
 public:
  // The first 72 bytes of the file; numbers little-endian.
  struct VM4_Header {
    u8 id[4];  // K, D, M, V
    u32 version;
    u32 flags;
    u64 total_sectors;
    u64 tlb_size_sectors;  // grain size
    u64 description_offset_sectors;
    u64 description_size_sectors;
    u32 slb_count;           // entries per grain table
    u64 flb_offset_sectors;  // directory looked up first
    u64 flb_copy_offset_sectors;
    u64 tlb_offset_sectors;
  } __attribute__((packed));
  static_assert(sizeof(VM4_Header) == 72, "the VMware 4 header is read as 72 bytes");

  vmware4_image_t();
  ~vmware4_image_t() override;
  int open(const char *pathname) override;  // 1 or -1
  void close() override;
  s64 _lseeki64(s64 offset, int whence) override;
  s64 read(void *buf, u64 count) override;
  s64 write(const void *buf, u64 count) override;
  // The cached grain back to the file, then the file onto the host disk.
  int flush() override;
  u32 get_capabilities() override { return IMAGE_CAP_GEOMETRY; }

  int fd = -1;
  VM4_Header header;
  u8 *tlb = nullptr;
  u64 block_start = ~(u64)0;  // none cached
  u64 position = ~(u64)0;
  bool dirty = false;

 private:
  bool read_header();
  // Bytes left in the cached grain from the position, or -1.
  s64 perform_seek();
  bool write_back();
  // Moves `count` bytes between the caller's buffer and the cached grains.
  template <bool kWrite, typename Buf>
  s64 transfer(Buf buf, u64 count);
  // False when the header's sizes and directories do not fit the file.
  bool header_is_consistent(const char *pathname, s64 file_size);
  // False when a grain table entry points past the file or two used stretches overlap.
  bool layout_is_consistent(const char *pathname, s64 file_size);
  bool read_u32(u64 offset, u32 *value);
  bool write_u32(u64 offset, u32 value);
  u64 grain_bytes() const { return header.tlb_size_sectors * 512; }
  u64 directory_entries() const;
  u64 tlb_file_offset = 0;  // where the cached grain lies in the file
};
