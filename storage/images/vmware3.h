#pragma once
// Mode "vmware3": VMware 3 "COWD" disk images. The disk lies in grains of consecutive sectors
// reached through a two-level table, over a chain of up to 99 files (disk.dsk, disk-02.dsk, ...)
// each covering the next stretch of the disk. One grain per file is cached, changed there by
// writes, and written back before another grain is loaded, when a write fills it to its end, and
// on close. The image supplies its own geometry.

#include "storage/images/hdimage.h"

class vmware3_image_t : public device_image_t {
 public:
  // The 2048-byte header at the start of every chain file; numbers little-endian.
  struct _COW_Header {
    u8 id[4];            // C, O, W, D
    u32 header_version;  // 3
    u32 flags;
    u32 total_sectors;     // sectors covered by this file
    u32 tlb_size_sectors;  // grain size in sectors
    u32 flb_offset_sectors;
    u32 flb_count;
    u32 next_sector_to_allocate;
    u32 cylinders;
    u32 heads;
    u32 sectors;
    u8 PAD0[1604];
    u32 last_modified_chain;  // position of this file in the chain, 0 for the first
    u32 number_of_chains;     // 0 counts as 1
    u32 cylinders_in_disk;
    u32 heads_in_disk;
    u32 sectors_in_disk;
    u32 total_sectors_in_disk;  // 0: use total_sectors and the geometry above
    u8 PAD1[8];
    u32 vmware_version;  // 2
    u8 PAD2[364];
  } __attribute__((packed));
  static_assert(sizeof(_COW_Header) == 2048, "the COW header is 2048 bytes");

  struct chain_file {
    int fd = -1;
    _COW_Header header;
    u32 *flb = nullptr;
    u32 **slb = nullptr;
    u8 *tlb = nullptr;
    u64 grain_start = ~(u64)0;  // none cached
    u64 first_byte = 0;
    u64 end_byte = 0;
    bool synced = true;
    std::string name;  // for messages
  };

  vmware3_image_t();
  ~vmware3_image_t() override;
  int open(const char *pathname) override;  // 1 or -1
  void close() override;
  s64 _lseeki64(s64 offset, int whence) override;
  s64 read(void *buf, u64 count) override;
  s64 write(const void *buf, u64 count) override;
  // The cached grain (with the tables and header a new grain changes) back to its file, then
  // every chain file onto the host disk.
  int flush() override;
  u32 get_capabilities() override { return IMAGE_CAP_GEOMETRY; }

  chain_file *chain = nullptr;
  chain_file *current = nullptr;
  u32 dir_shift = 25;
  u32 dir_mask = 0xFE000000;
  s64 position = 0;
  u32 table_entries = 0;
  u32 grain_size = 0;

  // The name of chain file `index` of `base`: base itself for 0, else "%s-%02d.%s" at the
  // last "." (or "%s-%02d" without one) with index + 1.
  static char *generate_cow_name(const char *base, u32 index);
  static bool is_valid_header(const _COW_Header &header);
  // What makes the header unusable, or null.
  static const char *header_problem(const _COW_Header &header);

 private:
  bool sync();
  s64 perform_seek();
  bool open_chain_file(u32 index, const char *name, chain_file &f);
  // False when the header's tables do not fit the file or each other.
  bool tables_are_consistent(const char *name, chain_file &f, s64 file_size);
  void release_chain();
  static int read_header(int fd, _COW_Header &header);
  static int write_header(int fd, const _COW_Header &header);
  static int read_ints(int fd, u32 *buffer, u32 count);
  static int write_ints(int fd, const u32 *buffer, u32 count);
  u32 chain_count = 0;
  u32 slb_sectors() const { return (table_entries * 4 + 511) / 512; }
};
