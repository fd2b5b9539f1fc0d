#pragma once
// The virtual FAT disk: a host directory tree shown to the guest as a FAT12 floppy or a FAT16 or
// FAT32 hard disk. Opening walks the tree once and lays the whole volume out in memory (partition
// table, boot sector, FSInfo, FAT, every directory entry); file data stays in the host files and
// is read one cluster at a time. Guest writes go to a temporary journal that every read consults
// first; at close, after the user agrees, the guest's FAT and directories are read back and the
// host tree is changed to match.
//
// Deliberate differences from a plain replay of the guest's view: the guest is not trusted at
// commit. A name that is empty, "." or "..", or holds '/', '\\', NUL or a control character is
// refused and nothing beneath it is deleted; every host path is checked to stay inside the shared
// folder and no link is ever followed; a rename never replaces a host file; a FAT with looping,
// cross-linked or out-of-range chains writes nothing back; a walk over an out-of-range directory
// is cut short, and a cut walk never leads to deletions.

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "storage/images/hdimage.h"

class redolog_t;

// The 32-byte FAT directory entry, little-endian.
#pragma pack(push, 1)
struct direntry_t {
  u8 name[8];
  u8 extension[3];
  u8 attributes;
  u8 reserved[2];  // byte 13 holds the checksum in a long-name entry
  u16 ctime;
  u16 cdate;
  u16 adate;
  u16 begin_hi;
  u16 mtime;
  u16 mdate;
  u16 begin;
  u32 size;
};
#pragma pack(pop)
static_assert(sizeof(direntry_t) == 32, "a FAT directory entry is 32 bytes");

// Modes of a mapping.
enum {
  MODE_UNDEFINED = 0,  // a file not yet given its clusters
  MODE_REGULAR = 1,
  MODE_DIRECTORY = 4,
  MODE_STALE = 0x10,  // commit: not (yet) found in the guest's directories
  MODE_KEEP = 0x20,   // commit: below a walk that was cut short; never deleted
};

// The clusters of one host directory or non-empty host file.
struct mapping_t {
  u32 begin = 0;          // first cluster
  u32 end = 0;            // one past the last cluster (a file's size until it is placed)
  int entry_index = 0;    // its entry in `directory`
  int parent_index = -1;  // mapping of the directory holding it (-1: the root)
  int first_entry = 0;    // directories: the first entry of its run in `directory`
  std::string host_path;
  int mode = MODE_UNDEFINED;
};

class vvfat_image_t : public device_image_t {
 public:
  vvfat_image_t(u64 size, const char *journal);
  ~vvfat_image_t() override;

  int open(const char *dirname) override;
  void close() override;
  s64 _lseeki64(s64 offset, int whence) override;
  s64 read(void *buf, u64 count) override;
  s64 write(const void *buf, u64 count) override;
  u32 get_capabilities() override { return IMAGE_CAP_GEOMETRY; }

  // Layout of the volume (sector numbers unless named otherwise).
  u32 boot_sector_lba = 0;
  u32 fat_lba = 0;
  u32 root_dir_lba = 0;
  u32 data_lba = 0;
  u8 cluster_sectors = 0;
  u16 cluster_size = 0;  // bytes
  u32 fat_sectors = 0;
  u32 disk_sectors = 0;
  u32 data_clusters = 0;
  u32 fat_eoc = 0;
  u32 root_cluster = 0;
  u16 root_dir_entries = 0;
  u16 rsvd_sectors = 0;
  u8 fat_type = 0;  // 12, 16 or 32

  std::vector<u8> boot_area;  // the first sectors: MBR, hidden, boot, reserved
  std::vector<u8> fat_table;  // one FAT as built
  std::vector<direntry_t> directory;
  std::vector<mapping_t> mappings;
  std::string host_dir;  // without a trailing '/'

  void fat_set(u32 cluster, u32 value);

 private:
  // ---- layout (vvfat_layout.cc) ----
  bool read_mbr_file();
  int read_boot_file();  // -1: a boot sector file of unknown type fails the open
  void choose_layout();
  bool layout_fits();
  void compute_layout();
  void init_mbr();
  void sector2CHS(u32 sector, u8 *chs, bool *fits) const;
  void init_boot_sector();
  void init_fat32_extras(u32 first_free);
  bool create_journal();
  void release();

  // ---- directory tree (vvfat_tree.cc) ----
  int init_directories(const char *dirname);
  // 0; -1 when the host directory cannot be listed, -2 for a file of 2 GB or more.
  int read_directory(int mapping_index);
  direntry_t *create_short_and_long_name(int first, const std::string &name, bool is_dot);
  void create_long_filename(const std::string &name);
  void set_file_attributes();
  int find_mapping_for_cluster(u32 cluster) const;

  // ---- reading (vvfat_read.cc) ----
  // 0 with `cluster` pointing at its bytes; negative when no host data can be had.
  int read_cluster(u32 n);
  void read_sector(u32 s, u8 *out);
  void close_current_file();

  // ---- commit (vvfat_commit.cc) ----
  void commit_changes();
  // False when the directory's own chain could not be walked; the caller keeps its subtree.
  bool parse_directory(const std::string &path, u32 first_cluster, u32 parent_cluster,
                       std::set<u32> *walked);
  // Empty when the guest's FAT is consistent, else what is wrong with it: an entry pointing
  // outside the data area, two clusters linking to one, or a looping chain.
  std::string fat_fault() const;
  // The bytes of `buffer` used up to and including the next short entry (0 at the end of the
  // directory); *refused is set for a name no host object may take.
  int read_direntry(const u8 *buffer, size_t avail, std::string *name, bool *refused,
                    const direntry_t **entry);
  bool write_file(const std::string &path, const direntry_t &entry, bool create);
  u32 fat_get_next(u32 cluster) const;
  bool read_chain(u32 first, std::vector<u8> *bytes);
  void keep_mapping(int index);
  void write_attributes(const std::string &path, u8 attributes);
  void remove_stale_mappings();

  u64 requested_size;  // from the factory: 1474560 selects the floppy layout
  std::string journal_name;
  std::string journal_path;
  redolog_t *journal;
  u32 sector_pos = 0;
  bool dirty = false;
  bool mbr_from_file = false;
  bool boot_from_file = false;
  bool is_open = false;

  int current_mapping = -1;
  int current_fd = -1;  // -1: no host file open
  u32 cached_cluster = 0;
  bool cluster_cached = false;
  const u8 *cluster = nullptr;
  std::vector<u8> file_cluster_buf;

  std::vector<u8> saved_fat;
  FILE *attr_file = nullptr;
};
