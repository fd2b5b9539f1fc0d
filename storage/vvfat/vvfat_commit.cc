// The virtual FAT disk: guest writes into the journal, and the commit that carries the guest's
// changes back to the host directory after the user agreed.
//
// The commit reads the guest's FAT and directories through the image itself and trusts none of
// it: names that could leave their directory are refused, every host path is checked to stay in
// the shared folder, links are never followed, renames never replace, and chains that loop or
// leave the data area cut their walk short. A host object below a walk cut short is never
// deleted.

#include <string.h>

#include <set>

#include "host/osdep_dir.h"
#include "host/osdep_disk.h"
#include "frame/siminterface.h"
#include "storage/images/hdimage_redolog.h"
#include "storage/vvfat/vvfat.h"

namespace {

const char *kAttrFile = "vvfat_attr.cfg";
const size_t kMaxHostPath = 4096;
const size_t kMaxName = 255;
const size_t kMaxLongChars = 129;        // what a long name of the volume holds
const size_t kMaxDirBytes = 65536 * 32;  // a FAT directory holds at most 65536 entries

u32 fat_entry(const std::vector<u8> &fat, u8 type, u32 cluster) {
  auto byte = [&](size_t i) -> u32 { return i < fat.size() ? fat[i] : 0xFF; };
  switch (type) {
    case 32: {
      size_t at = (size_t)cluster * 4;
      return (byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24) & 0x0FFFFFFF;
    }
    case 16: {
      size_t at = (size_t)cluster * 2;
      return byte(at) | byte(at + 1) << 8;
    }
    default: {
      size_t at = (size_t)cluster * 3 / 2;
      u32 v = byte(at) | byte(at + 1) << 8;
      return (cluster & 1) ? v >> 4 : v & 0xFFF;
    }
  }
}

// A name the guest may give a host object: nothing that names another directory or could end a
// path, a line or a string early.
bool is_acceptable_name(const std::string &name) {
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxName) return false;
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

s64 fat_to_host_time(u16 date, u16 time) {
  qx_local_time_t t;
  t.year = 1980 + (date >> 9);
  t.month = (date >> 5) & 0x0F;
  t.day = date & 0x1F;
  t.hour = time >> 11;
  t.minute = (time >> 5) & 0x3F;
  t.second = (time & 0x1F) * 2;
  return qx_from_local_time(t);
}

// A host name longer than a long name can hold is shown cut to 129 characters; the cut name
// read back from the guest still means the host file, not a rename.
bool is_cut_long_name(const std::string &host_path, const std::string &guest_path) {
  size_t slash = host_path.rfind('/');
  if (slash == std::string::npos || host_path.size() - slash - 1 <= kMaxLongChars) return false;
  return guest_path.size() == slash + 1 + kMaxLongChars &&
         host_path.compare(0, guest_path.size(), guest_path) == 0;
}

u32 first_cluster(const direntry_t &e) {
  return (u32)e.begin_hi << 16 | e.begin;
}

}  // namespace

s64 vvfat_image_t::write(const void *buf, u64 count) {
  logfunctions *log = hdimage_log();
  // A sector is the smallest unit the disk takes; a shorter write cannot be honoured.
  if (count < 512 || !is_open) return -1;
  const u8 *in = static_cast<const u8 *>(buf);
  u64 total = count / 512;
  for (u64 i = 0; i < total; i++, sector_pos++) {
    const u8 *sector = in + i * 512;
    u32 s = sector_pos;
    if (fat_type == 32 && s == boot_sector_lba + 1) {
      memcpy(&boot_area[(size_t)s * 512], sector, 512);
      continue;
    }
    if (s < boot_sector_lba + rsvd_sectors || s >= disk_sectors) {
      log->error("VVFAT write ignored: sector=%d, count=%d", (int)s, (int)(total - i));
      return -1;
    }
    dirty = true;
    journal->_lseeki64((s64)s * 512, HDIMAGE_SEEK_SET);
    s64 r = journal->write(sector, 512);
    if (r < 0) return r;
  }
  return (s64)count;
}

void vvfat_image_t::close() {
  if (!is_open) return;
  if (dirty) {
    char prompt[1024];
    snprintf(prompt, sizeof(prompt),
             "Write back changes to directory '%s'?\n\nWARNING: This feature is still "
             "experimental!",
             host_dir.c_str());
    if (SIM != nullptr && SIM->ask_yes_no("Mirvo VVFAT modified", prompt, 0) == 1) {
      commit_changes();
    }
  }
  release();
}

u32 vvfat_image_t::fat_get_next(u32 cluster) const {
  return fat_entry(saved_fat, fat_type, cluster);
}

bool vvfat_image_t::read_chain(u32 first, std::vector<u8> *bytes) {
  logfunctions *log = hdimage_log();
  bytes->clear();
  u32 c = first;
  for (u32 steps = 0;; steps++) {
    if (c < 2 || c >= data_clusters + 2) {
      log->error("VVFAT commit: directory chain from cluster %u leaves the data area at %u", first,
                 c);
      return false;
    }
    if (steps > data_clusters || bytes->size() >= kMaxDirBytes) {
      log->error("VVFAT commit: directory chain from cluster %u does not end", first);
      return false;
    }
    size_t at = bytes->size();
    bytes->resize(at + cluster_size);
    _lseeki64((s64)((u64)(c - 2) * cluster_sectors + data_lba) * 512, HDIMAGE_SEEK_SET);
    read(bytes->data() + at, cluster_size);
    u32 next = fat_get_next(c);
    // Every end-of-chain value ends the directory, not only the one this volume writes.
    if (next >= fat_eoc - 7) return true;
    c = next;
  }
}

int vvfat_image_t::read_direntry(const u8 *buffer, size_t avail, std::string *name, bool *refused,
                                 const direntry_t **entry) {
  static const int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  std::string long_name;
  bool too_long = false;
  name->clear();
  *refused = false;
  for (size_t off = 0; off + 32 <= avail; off += 32) {
    const u8 *e = buffer + off;
    const direntry_t *de = reinterpret_cast<const direntry_t *>(e);
    if (e[0] == 0) return 0;
    if (e[0] == 0xE5) {
      long_name.clear();
      continue;
    }
    // A short name starting with '.' is a directory's own "." or "..": its short name is what
    // it is, whatever long name comes before it.
    if (e[0] == '.') long_name.clear();
    if (de->attributes == 0x0F) {
      std::string part;
      for (int k = 0; k < 13; k++) part += (char)e[kOffsets[k]];
      // A name has at most 20 parts; a longer run is refused without collecting it further.
      if (!too_long) long_name = part + long_name;
      if (long_name.size() > 20 * 13) too_long = true;
      continue;
    }
    if ((de->attributes & 0x0F) == 0x08) {
      long_name.clear();
      continue;
    }
    if (long_name.empty()) {
      u8 first = e[0] == 0x05 ? 0xE5 : e[0];
      int len = 8;
      while (len > 0 && e[len - 1] == ' ') len--;
      std::string base((const char *)e, (size_t)len);
      if (len > 0) base[0] = (char)first;
      if (e[8] != ' ') {
        int ext = 3;
        while (ext > 0 && e[8 + ext - 1] == ' ') ext--;
        base += '.';
        base.append((const char *)e + 8, (size_t)ext);
      }
      for (char &c : base) {
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
      }
      *name = base;
    } else {
      // The name ends at its terminator; only padding may follow it.
      size_t nul = long_name.find('\0');
      if (nul != std::string::npos) {
        for (size_t k = nul + 1; k < long_name.size(); k++) {
          if (long_name[k] != '\0' && (u8)long_name[k] != 0xFF) too_long = true;  // refused
        }
        long_name.resize(nul);
      }
      *name = long_name;
    }
    *refused = too_long || !is_acceptable_name(*name) || e[0] == '.';
    *entry = de;
    return (int)(off + 32);
  }
  return 0;
}

void vvfat_image_t::keep_mapping(int index) {
  if (index > 0) mappings[index].mode |= MODE_KEEP;
}

void vvfat_image_t::write_attributes(const std::string &path, u8 attributes) {
  if (attr_file == nullptr || attributes == 0x20 || attributes == 0x10) return;
  std::string letters;
  if ((attributes & 0x30) == 0) letters = "a";
  if (attributes & 0x04) letters = "S";
  if (attributes & 0x02) letters += "H";
  if (attributes & 0x01) letters += "R";
  fprintf(attr_file, "\"%s\":%s\n", path.c_str(), letters.c_str());
}

bool vvfat_image_t::write_file(const std::string &path, const direntry_t &entry, bool create) {
  logfunctions *log = hdimage_log();
  // The whole content is gathered before the host file is truncated: unchanged clusters of the
  // file may still come from that very file. It waits in an anonymous temporary file, so a large
  // file costs no more memory than a cluster.
  FILE *staging = tmpfile();
  if (staging == nullptr) {
    log->error("VVFAT commit: no temporary file for %s", path.c_str());
    return false;
  }
  u32 remaining = entry.size;
  u32 c = first_cluster(entry);
  std::vector<u8> buf(cluster_size);
  std::vector<bool> seen(data_clusters + 2);
  while (remaining > 0) {
    if (c < 2 || c >= data_clusters + 2 || seen[c]) {
      log->error("VVFAT commit: the cluster chain of %s breaks off", path.c_str());
      break;
    }
    seen[c] = true;
    _lseeki64((s64)((u64)(c - 2) * cluster_sectors + data_lba) * 512, HDIMAGE_SEEK_SET);
    read(buf.data(), cluster_size);
    u32 n = remaining < cluster_size ? remaining : cluster_size;
    fwrite(buf.data(), 1, n, staging);
    remaining -= n;
    if (remaining == 0) break;
    u32 next = fat_get_next(c);
    if (next >= fat_eoc - 15 && next <= fat_eoc - 9) {
      log->error("reserved clusters not supported");
      break;
    }
    if (next >= fat_eoc - 15) break;
    c = next;
  }

  int fd = qx_dir_open_write(path.c_str(), create);
  if (fd < 0) {
    fclose(staging);
    return false;
  }
  close_current_file();
  cluster_cached = false;
  rewind(staging);
  std::vector<u8> chunk(1 << 16);
  size_t got;
  while ((got = fread(chunk.data(), 1, chunk.size(), staging)) > 0)
    qx_disk_write(fd, chunk.data(), got);
  fclose(staging);
  qx_disk_close(fd);
  s64 mtime = fat_to_host_time(entry.mdate, entry.mtime);
  s64 atime = entry.adate ? fat_to_host_time(entry.adate, 0) : mtime;
  qx_dir_set_times(path.c_str(), atime, mtime);
  return true;
}

bool vvfat_image_t::parse_directory(const std::string &path, u32 first, u32 parent,
                                    std::set<u32> *walked) {
  logfunctions *log = hdimage_log();
  std::vector<u8> bytes;
  if (first == 0 && fat_type != 32) {
    bytes.resize((size_t)root_dir_entries * 32);
    _lseeki64((s64)root_dir_lba * 512, HDIMAGE_SEEK_SET);
    read(bytes.data(), bytes.size());
  } else if (!read_chain(first, &bytes)) {
    return false;
  }
  walked->insert(first);

  size_t off = 0;
  while (off < bytes.size()) {
    std::string name;
    bool refused = false;
    const direntry_t *pe = nullptr;
    int used = read_direntry(bytes.data() + off, bytes.size() - off, &name, &refused, &pe);
    if (used <= 0) break;
    off += (size_t)used;
    const direntry_t e = *pe;
    u32 n = first_cluster(e);
    bool is_dir = (e.attributes & 0x10) != 0;
    int held = n >= 2 ? find_mapping_for_cluster(n) : -1;
    // The directory's own "." and ".." entries; any other object under such a name (a guest
    // rename to "..") is refused below and kept.
    if ((name == "." || name == "..") && is_dir &&
        (held <= 0 || n == first || (name == ".." && n == parent)))
      continue;
    std::string full = path + "/" + name;
    if (refused || full.size() >= kMaxHostPath || !qx_dir_path_inside(host_dir, full)) {
      log->error("VVFAT commit: refused the name '%s' in %s", name.c_str(), path.c_str());
      keep_mapping(held);
      continue;
    }
    if (held > 0 && is_cut_long_name(mappings[held].host_path, full)) {
      full = mappings[held].host_path;
    }
    // A cut branch keeps whatever the name held on the host as well as what its clusters held.
    auto cut = [&](const char *why) {
      log->error("VVFAT commit: %s: %s", full.c_str(), why);
      keep_mapping(held);
      for (size_t i = 1; i < mappings.size(); i++) {
        if (mappings[i].host_path == full) keep_mapping((int)i);
      }
    };
    if (is_dir && (n < 2 || n >= data_clusters + 2)) {
      cut("directory outside the data area");
      continue;
    }
    if (is_dir && walked->count(n)) {
      cut("directory points back into the tree");
      continue;
    }
    write_attributes(full, e.attributes);

    int clash = -1;  // a mapping whose rename to `full` was refused
    if (held > 0 && (bool)(mappings[held].mode & MODE_DIRECTORY) == is_dir) {
      mapping_t &m = mappings[held];
      const direntry_t &old = directory[m.entry_index];
      bool same = m.host_path == full;
      if (!same && old.cdate == e.cdate && old.ctime == e.ctime) {
        std::string from = m.host_path;
        if (qx_dir_path_inside(host_dir, from) &&
            qx_dir_rename_noreplace(from.c_str(), full.c_str()) == 0) {
          close_current_file();
          cluster_cached = false;
          for (mapping_t &other : mappings) {
            if (other.host_path == from) {
              other.host_path = full;
            } else if (other.host_path.compare(0, from.size() + 1, from + "/") == 0) {
              other.host_path = full + other.host_path.substr(from.size());
            }
          }
          same = true;
        } else {
          clash = held;
        }
      }
      if (same) {
        m.mode &= ~MODE_STALE;
        if (is_dir) {
          if (!parse_directory(full, n, first, walked)) cut("walk cut short");
        } else if (e.mdate != old.mdate || e.mtime != old.mtime || e.size != old.size) {
          write_file(full, e, false);
        }
        continue;
      }
    }

    // A new object, or clusters that now belong to another object.
    if (is_dir) {
      if (!qx_dir_is_directory(full.c_str()) && qx_dir_make(full.c_str()) != 0) {
        keep_mapping(clash);
        cut("cannot create the directory");
        continue;
      }
      if (!parse_directory(full, n, first, walked)) cut("walk cut short");
      continue;
    }
    bool ok;
    if (qx_dir_exists(full.c_str())) {
      for (size_t i = 1; i < mappings.size(); i++) {
        if (mappings[i].host_path == full) {
          mappings[i].mode &= ~MODE_STALE;
          break;
        }
      }
      ok = write_file(full, e, false);
    } else {
      ok = write_file(full, e, true);
    }
    // The data was not written anywhere: the object it came from must stay.
    if (!ok) keep_mapping(clash);
  }
  return true;
}

void vvfat_image_t::remove_stale_mappings() {
  // Contents follow their directory in mapping order: a kept directory keeps them all.
  for (size_t i = 1; i < mappings.size(); i++) {
    int parent = mappings[i].parent_index;
    if (parent > 0 && (mappings[parent].mode & MODE_KEEP)) mappings[i].mode |= MODE_KEEP;
  }
  for (size_t i = mappings.size() - 1; i >= 1; i--) {
    const mapping_t &m = mappings[i];
    if (!(m.mode & MODE_STALE) || (m.mode & MODE_KEEP)) continue;
    if (!qx_dir_path_inside(host_dir, m.host_path)) continue;
    if (directory[m.entry_index].attributes == 0x10) {
      qx_dir_remove(m.host_path.c_str());
    } else {
      qx_dir_unlink(m.host_path.c_str());
    }
  }
}

std::string vvfat_image_t::fat_fault() const {
  const u32 first = 2, last = data_clusters + 2;  // the data area's clusters: [first, last)
  auto is_link = [&](u32 v) { return v >= first && v < last; };
  auto is_end = [&](u32 v) { return v >= fat_eoc - 8; };  // end of chain, or a bad cluster
  char text[128];
  std::vector<u32> from(last, 0);  // the cluster linking to each cluster, 0 for none
  for (u32 c = first; c < last; c++) {
    u32 v = fat_get_next(c);
    if (v == 0 || is_end(v)) continue;
    if (!is_link(v)) {
      snprintf(text, sizeof(text), "the entry of cluster %u points outside the data area (%u)", c,
               v);
      return text;
    }
    if (from[v] != 0) {
      snprintf(text, sizeof(text), "clusters %u and %u both link to cluster %u", from[v], c, v);
      return text;
    }
    from[v] = c;
  }
  // Every cluster reaches at most one other, so a chain that no cluster starts is a loop.
  std::vector<bool> seen(last, false);
  for (u32 c = first; c < last; c++) {
    if (from[c] != 0 || fat_get_next(c) == 0) continue;
    for (u32 k = c; is_link(k) && !seen[k]; k = fat_get_next(k)) seen[k] = true;
  }
  for (u32 c = first; c < last; c++) {
    if (!seen[c] && is_link(fat_get_next(c))) {
      snprintf(text, sizeof(text), "the chain through cluster %u loops", c);
      return text;
    }
  }
  return "";
}

void vvfat_image_t::commit_changes() {
  saved_fat.assign((size_t)fat_sectors * 512, 0);
  _lseeki64((s64)fat_lba * 512, HDIMAGE_SEEK_SET);
  read(saved_fat.data(), saved_fat.size());
  for (size_t i = 1; i < mappings.size(); i++) {
    mappings[i].mode = (mappings[i].mode & ~MODE_KEEP) | MODE_STALE;
  }

  // A FAT the guest left inconsistent cannot tell which host objects it still holds: nothing is
  // written back, so nothing is lost.
  std::string fault = fat_fault();
  if (!fault.empty()) {
    hdimage_log()->error(
        "VVFAT commit: the guest's FAT is inconsistent (%s): nothing was written back to '%s'",
        fault.c_str(), host_dir.c_str());
    saved_fat.clear();
    return;
  }

  std::string attr_path = host_dir + "/" + kAttrFile;
  attr_file = qx_dir_fopen_write(attr_path.c_str());

  std::set<u32> walked;
  u32 root = fat_type == 32 ? root_cluster : 0;
  bool complete = parse_directory(host_dir, root, root, &walked);

  if (attr_file != nullptr) fclose(attr_file);
  attr_file = nullptr;
  // A root that could not be read tells nothing about what the guest deleted.
  if (complete) remove_stale_mappings();
  saved_fat.clear();
  close_current_file();
  cluster_cached = false;
}
