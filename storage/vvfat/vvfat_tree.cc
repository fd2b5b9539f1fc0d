// The virtual FAT disk: turning the host tree into directory entries, long and short names,
// mappings and FAT chains, and applying the attribute file.

#include <string.h>

#include <algorithm>

#include "host/osdep_dir.h"
#include "storage/vvfat/vvfat.h"

namespace {

const char *kAttrFile = "vvfat_attr.cfg";
const size_t kMaxLongChars = 129;

// FAT time and date of a host time, in local time; years outside what a FAT date holds are
// pinned to its ends.
u16 fat_time(s64 when) {
  qx_local_time_t t = qx_to_local_time(when);
  // Seconds are stored in steps of two: 13:45:30 gives 13 << 11 | 45 << 5 | 15 = 6DAFh.
  return (u16)(t.hour << 11 | t.minute << 5 | t.second / 2);
}
u16 fat_date(s64 when) {
  qx_local_time_t t = qx_to_local_time(when);
  int year = std::clamp(t.year, 1980, 2107);
  return (u16)((year - 1980) << 9 | t.month << 5 | t.day);
}

// Rotates the sum right by one bit and adds the next byte, modulo 256. Each long-name entry
// carries the result, which ties it to the short entry that follows.
u8 short_name_checksum(const u8 *name11) {
  u8 sum = 0;
  for (int i = 0; i < 11; i++) sum = (u8)(((sum >> 1) | ((sum & 1) << 7)) + name11[i]);
  return sum;
}

// Long-name parts a name takes (the characters are cut at 129).
size_t long_name_parts(const std::string &name) {
  size_t chars = std::min(name.size(), kMaxLongChars);
  // Rounds chars / 13 up, in bytes: 13 characters give 51 / 26 = 1 part, 14 give 53 / 26 = 2. The
  // result must agree with the number of entries create_long_filename() appends, because the
  // root-region check relies on it.
  return (2 * chars + 25) / 26;
}

bool is_bad_short_char(u8 c) {
  // The range test has to come first: strchr() would match a zero byte against the string's own
  // terminator.
  return c < 0x21 || c > 0x7F || strchr(".*?<>|\":/\\[];,+='", c) != nullptr;
}

void set_first_cluster(direntry_t *e, u32 cluster) {
  e->begin = (u16)cluster;
  e->begin_hi = (u16)(cluster >> 16);
}

}  // namespace

// Appends the long-name entries only. The checksum byte stays zero until
// create_short_and_long_name() has settled the short name and fills it in.
void vvfat_image_t::create_long_filename(const std::string &name) {
  size_t chars = std::min(name.size(), kMaxLongChars);
  std::vector<u16> text;
  for (size_t i = 0; i < chars; i++) text.push_back((u8)name[i]);
  // A name that ends inside a part gets one zero and then FFFFh fill: 14 characters become 26
  // units, 11 of them fill. A multiple of 13 gets no terminator.
  if (text.size() % 13 != 0) {
    text.push_back(0);
    while (text.size() % 13 != 0) text.push_back(0xFFFF);
  }
  size_t parts = text.size() / 13;
  static const int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  // Parts are stored last first, and the last one carries the 40h mark, so part 1 sits directly
  // before the short entry.
  for (size_t seq = parts; seq >= 1; seq--) {
    direntry_t e;
    memset(&e, 0, sizeof(e));
    u8 *raw = reinterpret_cast<u8 *>(&e);
    raw[0] = (u8)(seq | (seq == parts ? 0x40 : 0));
    e.attributes = 0x0F;
    for (int k = 0; k < 13; k++) {
      u16 c = text[(seq - 1) * 13 + k];
      raw[kOffsets[k]] = (u8)c;
      raw[kOffsets[k] + 1] = (u8)(c >> 8);
    }
    directory.push_back(e);
  }
}

// `first` is the index of the directory's first entry and bounds the search for duplicate names.
// The returned pointer is into `directory`, so it holds only until the next push_back.
direntry_t *vvfat_image_t::create_short_and_long_name(int first, const std::string &name,
                                                      bool is_dot) {
  direntry_t e;
  memset(&e, 0, sizeof(e));
  u8 *n = e.name;  // name and extension together: 11 bytes
  memset(n, ' ', 11);
  if (is_dot) {
    memcpy(n, name.data(), std::min<size_t>(name.size(), 11));
    directory.push_back(e);
    return &directory.back();
  }
  size_t long_first = directory.size();
  create_long_filename(name);

  size_t dot = name.rfind('.');
  // A leading dot does not start an extension: ".profile" is taken whole as the base and becomes
  // "_PROFILE".
  if (dot == std::string::npos || dot == 0) {
    memcpy(n, name.data(), std::min<size_t>(name.size(), 8));
  } else {
    memcpy(n, name.data(), std::min<size_t>(dot, 8));
    memcpy(n + 8, name.data() + dot + 1, std::min<size_t>(name.size() - dot - 1, 3));
  }
  for (int i = 10; i >= 0; i--) {
    // Trailing blanks of the extension and of the base are padding and stay blank, while blanks
    // inside a name become '_': "my doc.txt" gives "MY_DOC  TXT".
    if (i == 10 || i == 7) {
      while (i > 0 && n[i] == ' ') i--;
    }
    if (is_bad_short_char(n[i])) {
      n[i] = '_';
    } else if (n[i] >= 'a' && n[i] <= 'z') {
      n[i] = (u8)(n[i] - 'a' + 'A');
    }
  }
  if (n[0] == 0xE5) n[0] = 0x05;

  // Make the 11 bytes unique among the short entries of this directory.
  for (size_t j = (size_t)first; j < long_first; j++) {
    const direntry_t &other = directory[j];
    if (other.attributes == 0x0F || memcmp(other.name, n, 11) != 0) continue;
    // A second "README" first becomes "README~" and then gets a digit at the end: "README~0".
    // Later clashes count up to "README~9", after which the carry overwrites the '~' and gives
    // "README00". A base of eight characters loses its last one instead: "LONGNAME" gives
    // "LONGNAM0".
    if (n[7] == ' ') {
      for (int k = 6; k > 0 && n[k] == ' '; k--) n[k] = '~';
    }
    int k = 7;
    for (; k > 0 && n[k] == '9'; k--) n[k] = '0';
    if (k > 0) n[k] = (n[k] < '0' || n[k] > '9') ? '0' : (u8)(n[k] + 1);
    // When `first` is 0 this wraps to the largest size_t, and the loop's j++ brings it back to 0.
    j = (size_t)first - 1;  // check the new name from the start
  }
  u8 sum = short_name_checksum(n);
  for (size_t j = long_first; j < directory.size(); j++) directory[j].reserved[1] = sum;
  directory.push_back(e);
  return &directory.back();
}

// Appends one host directory to `directory` and queues a mapping for each subdirectory and
// non-empty file in it. The caller must have set this mapping's `begin`. Returns -1 when the
// listing fails and -2 when an entry is too large.
int vvfat_image_t::read_directory(int mapping_index) {
  logfunctions *log = hdimage_log();
  std::vector<qx_dir_entry_t> listing;
  // Copied rather than referenced, because the push_back into `mappings` below can move the
  // elements.
  std::string dir_path = mappings[mapping_index].host_path;
  u32 first_cluster = mappings[mapping_index].begin;
  if (qx_dir_list(dir_path.c_str(), &listing) != 0) {
    mappings[mapping_index].end = first_cluster;
    return -1;
  }
  bool is_root = mapping_index == 0;
  bool fixed_root = is_root && fat_type != 32;
  // The root starts at index 0 so that the volume label already stored there belongs to it.
  int first = (first_cluster == root_cluster) ? 0 : (int)directory.size();
  mappings[mapping_index].first_entry = first;
  if (!is_root) {
    create_short_and_long_name(first, ".", true);
    create_short_and_long_name(first, "..", true);
  }
  int taken = 0;
  for (const qx_dir_entry_t &h : listing) {
    bool dot = h.name == "." || h.name == "..";
    if (is_root) {
      if (dot || h.name == kAttrFile) continue;
      if ((h.name == "vvfat_mbr.bin" || h.name == "vvfat_boot.bin") && h.size == 512) continue;
    }
    // A name is only taken when all its entries fit in the fixed root region: entries beyond
    // it would be invisible to the guest while the file still had a mapping.
    if (fixed_root && directory.size() + long_name_parts(h.name) + 1 > root_dir_entries) {
      log->error("Too many entries in root directory, using only %d", taken);
      break;
    }
    int index;
    if (dot) {
      // "." and ".." were created before the loop, so their listing entries only fill in those two
      // slots.
      index = first + (h.name == "." ? 0 : 1);
    } else {
      create_short_and_long_name(first, h.name, false);
      index = (int)directory.size() - 1;
    }
    direntry_t *e = &directory[index];
    e->attributes = h.is_dir ? 0x10 : 0x20;
    e->reserved[0] = e->reserved[1] = 0;
    e->ctime = fat_time(h.btime);
    e->cdate = fat_date(h.btime);
    e->adate = fat_date(h.atime);
    e->mtime = fat_time(h.mtime);
    e->mdate = fat_date(h.mtime);
    if (h.name == "..") {
      // ".." of a directory in the root names cluster 0, on FAT32 as well.
      int parent = mappings[mapping_index].parent_index;
      set_first_cluster(e, parent > 0 ? mappings[parent].begin : 0);
    } else if (h.name == ".") {
      set_first_cluster(e, first_cluster);
    }
    if (h.size >= 0x80000000ull) {
      log->error("File %s/%s is larger than 2GB", dir_path.c_str(), h.name.c_str());
      return -2;
    }
    e->size = h.is_dir ? 0 : (u32)h.size;
    if (!dot) taken++;
    // An empty file keeps cluster 0 in its entry and gets no mapping, hence no FAT chain.
    if (dot || (!h.is_dir && h.size == 0)) continue;
    mapping_t m;
    m.begin = 0;
    // For a file, `end` holds the size in bytes until init_directories() turns it into a cluster
    // number.
    m.end = (u32)h.size;
    m.entry_index = index;
    m.parent_index = mapping_index;
    m.host_path = dir_path + "/" + h.name;
    m.mode = h.is_dir ? MODE_DIRECTORY : MODE_UNDEFINED;
    mappings.push_back(std::move(m));
  }

  direntry_t zero;
  memset(&zero, 0, sizeof(zero));
  // A 512-byte sector holds 16 entries. Padding to whole clusters makes the next directory start
  // on a cluster boundary, which read_cluster() needs to find it from first_entry. The fixed root
  // is filled to its full size, so subdirectories are placed after the root region.
  size_t per_cluster = (size_t)cluster_sectors * 16;
  while (directory.size() % per_cluster != 0) directory.push_back(zero);
  if (fixed_root) {
    while (directory.size() < root_dir_entries) directory.push_back(zero);
  }
  mapping_t &m = mappings[mapping_index];
  if (m.begin != 0) {
    m.end = m.begin + (u32)((directory.size() - (size_t)first) * 32 / cluster_size);
  } else {
    // A root with `begin` 0 lies outside the data area and owns no clusters; ending at 2 hands the
    // first data cluster to the next mapping.
    m.end = 2;
  }
  // The root's entry is the volume label, which owns no clusters (a FAT32 label naming the
  // root's cluster would be a zero-length file with a chain).
  if (mapping_index != 0) set_first_cluster(&directory[m.entry_index], m.begin);
  return 0;
}

// Builds the volume breadth first. `mappings` is also the work queue: read_directory() appends to
// it while the loop walks it, and each mapping gets its clusters when its turn comes. Returns -1
// as soon as something can't be read or does not fit.
int vvfat_image_t::init_directories(const char *dirname) {
  logfunctions *log = hdimage_log();
  compute_layout();

  directory.clear();
  direntry_t label;
  memset(&label, 0, sizeof(label));
  memcpy(label.name, "MIRVO VVFAT", 11);
  label.attributes = 0x28;
  label.mtime = 0x6000;
  label.mdate = 0x3D81;
  directory.push_back(label);

  mappings.clear();
  mapping_t root;
  root.begin = 0;
  root.entry_index = 0;
  root.parent_index = -1;
  root.host_path = dirname;
  root.mode = MODE_DIRECTORY;
  // The root has to be mapping 0, since read_directory() recognises it by that index.
  mappings.push_back(root);

  u32 next_free = root_cluster;
  for (size_t i = 0; i < mappings.size(); i++) {
    if (mappings[i].mode == MODE_DIRECTORY) {
      mappings[i].begin = next_free;
      int r = read_directory((int)i);
      if (r == -1) log->error("Could not read directory %s", mappings[i].host_path.c_str());
      if (r != 0) return -1;
    } else {
      mapping_t &f = mappings[i];
      f.mode = MODE_REGULAR;
      f.begin = next_free;
      // Rounds the byte size up to clusters: 5000 bytes at 2048 per cluster give 4999 / 2048 + 1 =
      // 3, so a file starting at 10 ends at 13, exclusive.
      f.end = f.begin + (f.end - 1) / cluster_size + 1;
      set_first_cluster(&directory[f.entry_index], f.begin);
    }
    mapping_t &m = mappings[i];
    // Tested before the chain is written, so fat_set() is not called for clusters beyond the data
    // area.
    if (m.end >= data_clusters + 2) {
      char capacity[32];
      if (fat_type == 12) {
        snprintf(capacity, sizeof(capacity), "%s", disk_sectors == 2880 ? "1.44 MB" : "2.88 MB");
      } else {
        snprintf(capacity, sizeof(capacity), "%dMB", (int)(disk_sectors >> 11));
      }
      log->error("Directory does not fit in FAT%d (capacity %s)", fat_type, capacity);
      return -1;
    }
    if (m.begin != 0) {
      // Clusters 10 up to 13 are linked 10 to 11 and 11 to 12, and 12 gets the end mark.
      for (u32 c = m.begin; c + 1 < m.end; c++) fat_set(c, c + 1);
      fat_set(m.end - 1, fat_eoc);
    }
    next_free = m.end;
  }

  fat_set(0, fat_eoc);
  fat_set(1, fat_eoc);
  if (!boot_from_file) init_boot_sector();
  // The low byte of FAT entry 0 repeats the media byte of the boot sector, so this must follow
  // both fat_set(0) and init_boot_sector().
  fat_table[0] = boot_area[(size_t)boot_sector_lba * 512 + 21];
  if (fat_type == 32) init_fat32_extras(next_free);
  return 0;
}

// Steps back from the first mapping that begins after the cluster. With ranges 2-3, 3-10 and 10-13
// (end exclusive), cluster 11 gives index 2, and cluster 13 gives -1.
int vvfat_image_t::find_mapping_for_cluster(u32 cluster) const {
  // Clusters are handed out in mapping order, so `begin` grows with the index.
  auto it = std::upper_bound(mappings.begin(), mappings.end(), cluster,
                             [](u32 c, const mapping_t &m) { return c < m.begin; });
  if (it == mappings.begin()) return -1;
  --it;
  if (cluster >= it->end) return -1;
  return (int)(it - mappings.begin());
}

// Applies lines of the form path:letters, with the path optionally in quotes. It needs the
// finished mappings, and the path must equal host_path exactly. A missing attribute file is not an
// error.
void vvfat_image_t::set_file_attributes() {
  std::string path = host_dir + "/" + kAttrFile;
  FILE *f = qx_dir_fopen_read(path.c_str());
  if (f == nullptr) return;
  char line[512];
  while (fgets(line, sizeof(line), f) != nullptr) {
    size_t len = strlen(line);
    while (len > 0 && (u8)line[len - 1] < 32) line[--len] = 0;
    char *colon = strchr(line, ':');
    if (colon == nullptr) continue;
    *colon = 0;
    std::string target = line;
    if (!target.empty() && target.front() == '"') target.erase(0, 1);
    if (!target.empty() && target.back() == '"') target.pop_back();
    for (const mapping_t &m : mappings) {
      if (m.host_path != target) continue;
      u8 &attr = directory[m.entry_index].attributes;
      // Letters add up: "RH" turns a file's 20h into 23h. Lower-case 'a' clears the archive bit
      // that read_directory() set, and other characters are ignored.
      for (const char *p = colon + 1; *p; p++) {
        switch (*p) {
          case 'R': attr |= 0x01; break;
          case 'H': attr |= 0x02; break;
          case 'S': attr |= 0x04; break;
          case 'a': attr &= (u8)~0x20; break;
          default: break;
        }
      }
      break;
    }
  }
  fclose(f);
}
