// The virtual FAT disk: its life cycle, the choice of geometry and FAT layout, the master boot
// record, the boot sector and the FAT32 FSInfo sector.

#include "storage/vvfat/vvfat.h"

#include <string.h>

#include <algorithm>

#include "host/osdep.h"
#include "host/osdep_dir.h"
#include "host/osdep_disk.h"
#include "storage/images/hdimage_redolog.h"

namespace {

// Enough for a default FAT32 disk, whose 32 reserved sectors start at sector 63 and end before
// sector 95. Layouts that reach further enlarge boot_area.
const u32 kBootAreaSectors = 96;
// The first sectors are kept in memory; control files that put the boot sector or its reserved
// sectors further out than this are not used.
const u32 kBootAreaLimit = 8192;
// 2880 sectors of 512 bytes.
const u64 kFloppySize = 1474560;

// These four work byte by byte, so they need no alignment and give little-endian fields on any
// host.
u16 get16(const u8 *p) {
  return (u16)(p[0] | p[1] << 8);
}
u32 get32(const u8 *p) {
  return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}
void put16(u8 *p, u16 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
}
void put32(u8 *p, u32 v) {
  for (int i = 0; i < 4; i++) p[i] = (u8)(v >> (8 * i));
}

// 512 bytes of a control file ending in the boot signature, or false.
bool read_control_file(const std::string &path, u8 *sector) {
  // A missing file, a short read and a missing signature all give false, so callers treat each as
  // no control file. The sector buffer may already be overwritten by then.
  int fd = qx_dir_open_read(path.c_str());
  if (fd < 0) return false;
  s64 got = qx_disk_read(fd, sector, 512);
  qx_disk_close(fd);
  return got == 512 && sector[510] == 0x55 && sector[511] == 0xAA;
}

// Zero needs its own test, since 0 & (0 - 1) is also 0.
bool is_power_of_two(u32 v) {
  return v != 0 && (v & (v - 1)) == 0;
}

}  // namespace

// In the body, journal is the parameter, which hides the member of that name. With a null or empty
// name journal_name stays empty, and create_journal then places the file in the host directory.
vvfat_image_t::vvfat_image_t(u64 size, const char *journal)
    : boot_area(kBootAreaSectors * 512, 0), requested_size(size), journal(new redolog_t()) {
  if (journal != nullptr && journal[0] != '\0') journal_name = journal;
}

// close may still commit and release still uses the journal, so the journal is deleted last.
vvfat_image_t::~vvfat_image_t() {
  close();
  delete journal;
}

// An entry that would fall outside fat_table is dropped silently.
void vvfat_image_t::fat_set(u32 cluster, u32 value) {
  switch (fat_type) {
    case 32: {
      size_t at = (size_t)cluster * 4;
      if (at + 4 <= fat_table.size()) put32(&fat_table[at], value);
      return;
    }
    case 16: {
      size_t at = (size_t)cluster * 2;
      if (at + 2 <= fat_table.size()) put16(&fat_table[at], (u16)value);
      return;
    }
    default: {
      // Two FAT12 entries share three bytes, so each write must keep its neighbour's nibble.
      // Storing 0xABC for cluster 2 puts 0xBC in byte 3 and 0xA in the low half of byte 4; for
      // cluster 3 it puts 0xC in the high half of byte 4 and 0xAB in byte 5.
      size_t at = (size_t)cluster * 3 / 2;
      if (at + 2 > fat_table.size()) return;
      u8 *p = &fat_table[at];
      if (cluster & 1) {
        p[0] = (u8)((p[0] & 0x0F) | (value & 0x0F) << 4);
        p[1] = (u8)(value >> 4);
      } else {
        p[0] = (u8)value;
        p[1] = (u8)((p[1] & 0xF0) | ((value >> 8) & 0x0F));
      }
      return;
    }
  }
}

// ---- control files ----

bool vvfat_image_t::read_mbr_file() {
  logfunctions *log = hdimage_log();
  u8 mbr[512];
  if (!read_control_file(host_dir + "/vvfat_mbr.bin", mbr)) return false;
  // Only the first of the four partition entries is looked at.
  const u8 *part = mbr + 446;
  u8 type = part[4];
  u32 start = get32(part + 8), count = get32(part + 12);
  if (type == 0 || count == 0) return false;
  switch (type) {
    case 0x06:
    case 0x0E: fat_type = 16; break;
    case 0x0B:
    case 0x0C: fat_type = 32; break;
    default:
      log->error("MBR file: unsupported FS type = 0x%02x ('%s/vvfat_mbr.bin')", type,
                 host_dir.c_str());
      return false;
  }
  // A partition at sector 0 (or one that cannot hold its reserved sectors in memory) cannot be
  // served: the geometry would divide by zero and the boot sector would overlay the MBR.
  if (start == 0 || start + 64 > kBootAreaLimit || (u64)start + count > 0xFFFFFFFFu) {
    log->error("MBR file: unusable partition start %u, %u sectors ('%s/vvfat_mbr.bin')", start,
               count, host_dir.c_str());
    // The switch has already set the type; clearing it leaves choose_layout free to pick one.
    fat_type = 0;
    return false;
  }
  // The partition is taken to start on the second track, so its start sector doubles as the
  // sectors per track: a start of 63 means 63 sectors.
  sectors = start;
  disk_sectors = start + count;
  boot_sector_lba = start;
  // The entry's ending head counts from 0; 255 becomes 256 and is capped at 16.
  heads = std::min<u32>(part[5] + 1u, 16);
  cylinders = disk_sectors / (start * heads);
  boot_area.assign((size_t)std::max(kBootAreaSectors, start + 64) * 512, 0);
  memcpy(&boot_area[0], mbr, 512);
  mbr_from_file = true;
  log->info("VVFAT: using MBR from file");
  return true;
}

int vvfat_image_t::read_boot_file() {
  // The result is 0 both when the file is used and when it is ignored; boot_from_file tells the
  // two apart.
  logfunctions *log = hdimage_log();
  u8 bs[512];
  if (!read_control_file(host_dir + "/vvfat_boot.bin", bs)) return 0;
  u32 hidden = get32(bs + 28);
  // A volume's size stands in either the 32-bit or the 16-bit field with the other zero, so the
  // sum works for both. Adding the hidden sectors gives the size of the whole disk.
  u64 total = (u64)hidden + get32(bs + 32) + get16(bs + 19);
  u8 type = 0;
  if (!mbr_from_file) {
    if (memcmp(bs + 54, "FAT12   ", 8) == 0) {
      type = 12;
    } else if (memcmp(bs + 54, "FAT16   ", 8) == 0) {
      type = 16;
    } else if (memcmp(bs + 82, "FAT32   ", 8) == 0) {
      type = 32;
    } else {
      char text[9];
      memcpy(text, bs + 54, 8);
      text[8] = 0;
      log->panic("boot sector file: unsupported FS type = '%s' ('%s')", text, host_dir.c_str());
      return -1;
    }
    // The type stays set even if the file is ignored further down, so a FAT32 label still makes
    // choose_layout build FAT32 unless the floppy size was requested.
    fat_type = type;
    if (bs[16] != 2) return 0;
  } else {
    char want[16];
    snprintf(want, sizeof(want), "FAT%d   ", fat_type);
    const u8 *text = bs + (fat_type == 32 ? 82 : 54);
    // With an MBR file, its partition type and disk size are binding, and the boot sector must
    // agree with both. Two FATs are required because the layout arithmetic counts exactly two.
    if (memcmp(text, want, 8) != 0 || total != disk_sectors || bs[16] != 2) return 0;
    type = fat_type;
  }

  // What the file says must make a volume that can be served: no division by zero, no FAT or
  // reserved area outside what is kept in memory, data inside the disk.
  u32 spt = get16(bs + 24), nheads = std::min<u32>(get16(bs + 26), 16);
  u32 csec = bs[13], rsvd = get16(bs + 14), rootents = get16(bs + 17);
  u32 fsecs = type == 32 ? get32(bs + 36) : get16(bs + 22);
  u32 rootclus = type == 32 ? get32(bs + 44) : 0;
  u32 lba = mbr_from_file ? boot_sector_lba : hidden;
  // Computed in 64 bits, because sums of fields from the file could wrap in 32. A sector holds 16
  // root entries.
  u64 data = (u64)lba + rsvd + 2 * (u64)fsecs + rootents / 16;
  u64 clusters = csec ? (total > data ? (total - data) / csec : 0) : 0;
  // A FAT sector has 4096 bits, so fsecs * 4096 / type is the number of entries, and two of them
  // belong to no cluster. Nine FAT12 sectors hold 3072 entries, enough for a floppy's 2847
  // clusters. The upper bound on fsecs limits how much memory fat_table can take. Seven reserved
  // sectors are the least for FAT32, whose backup boot sector is sector 6.
  bool usable = is_power_of_two(csec) && csec <= 128 && rsvd >= 1 && fsecs != 0 &&
                total <= 0xFFFFFFFFu && (u64)lba + std::max<u32>(rsvd, 7) <= kBootAreaLimit &&
                clusters >= 1 && (u64)fsecs * 4096 / type >= clusters + 2 &&
                (u64)fsecs <= (clusters + 2) * 4 / 512 + 64 &&
                (type == 32 ? rootclus >= 2 && rootclus < clusters + 2 && rsvd >= 7
                            : rootents != 0 && rootents % 16 == 0) &&
                (mbr_from_file || (spt != 0 && nheads != 0));
  if (!usable) {
    log->error("boot sector file: unusable layout, file ignored ('%s')", host_dir.c_str());
    return 0;
  }
  // With an MBR file, the geometry and partition start it gave stay in force.
  if (!mbr_from_file) {
    disk_sectors = (u32)total;
    sectors = spt;
    heads = nheads;
    boot_sector_lba = hidden;
    cylinders = disk_sectors / (heads * sectors);
  }
  cluster_sectors = (u8)csec;
  rsvd_sectors = (u16)rsvd;
  root_dir_entries = (u16)rootents;
  root_cluster = rootclus;
  size_t need = (size_t)std::max(kBootAreaSectors, boot_sector_lba + std::max<u32>(rsvd, 7)) * 512;
  // Grown rather than reassigned, since the MBR may already have been copied in.
  if (boot_area.size() < need) boot_area.resize(need, 0);
  memcpy(&boot_area[(size_t)boot_sector_lba * 512], bs, 512);
  boot_from_file = true;
  log->info("VVFAT: using boot sector from file");
  return 0;
}

// ---- geometry and FAT type ----

void vvfat_image_t::choose_layout() {
  if (!mbr_from_file && !boot_from_file) {
    if (requested_size == kFloppySize) {
      cylinders = 80;
      heads = 2;
      sectors = 18;
      boot_sector_lba = 0;
      fat_type = 12;
      cluster_sectors = 1;
      root_cluster = 0;
      root_dir_entries = 224;
      rsvd_sectors = 1;
      disk_sectors = 2880;
    } else {
      if (cylinders == 0) {
        cylinders = 1024;
        heads = 16;
        sectors = 63;
      }
      // The partition begins on the second track, leaving the first to the MBR.
      boot_sector_lba = sectors;
      disk_sectors = cylinders * heads * sectors;
    }
  }
  hd_size = (u64)disk_sectors * 512;
  // A floppy or a boot sector file has settled the whole layout by now. An MBR file alone has not,
  // so it goes on to get a cluster size.
  if (cluster_sectors != 0) return;
  u64 mb = hd_size >> 20;
  if (mb > 2046 || fat_type == 32) {
    fat_type = 32;
    cluster_sectors = 8;
    root_cluster = 2;
    root_dir_entries = 0;
    rsvd_sectors = 32;
    return;
  }
  fat_type = 16;
  root_cluster = 0;
  root_dir_entries = 512;
  rsvd_sectors = 1;
  // Each step keeps the cluster count within FAT16's reach: 126 MB in 4-sector clusters gives
  // 64512, and 2046 MB in 64-sector clusters gives 65472.
  cluster_sectors = mb <= 126 ? 4 : mb <= 254 ? 8 : mb <= 510 ? 16 : mb <= 1022 ? 32 : 64;
}

// Relies on choose_layout for its inputs and on layout_fits for a disk large enough that the
// subtractions below do not wrap.
void vvfat_image_t::compute_layout() {
  cluster_size = (u16)(cluster_sectors * 512);
  if (boot_from_file) {
    const u8 *bs = &boot_area[(size_t)boot_sector_lba * 512];
    fat_sectors = fat_type == 32 ? get32(bs + 36) : get16(bs + 22);
    fat_lba = boot_sector_lba + rsvd_sectors;
    root_dir_lba = fat_lba + 2 * fat_sectors;
    data_lba = root_dir_lba + root_dir_entries / 16;
    data_clusters = (disk_sectors - data_lba) / cluster_sectors;
  } else {
    u32 avail = disk_sectors - boot_sector_lba - rsvd_sectors - root_dir_entries / 16;
    // A cluster costs its data plus one entry in each FAT, together fat_type / 4 bytes. The
    // default disk of 1032192 sectors has 1032096 available; at 8196 bytes per cluster that makes
    // 64474 clusters, 252 sectors per FAT, the root directory at sector 568 and data at 600.
    data_clusters = (u32)((avail * 512u) / (fat_type / 4 + cluster_sectors * 512u));
    u32 bits = (data_clusters + 2) * fat_type;
    fat_sectors = bits / 4096 + ((bits & 0xFF8) ? 1 : 0);
    fat_lba = boot_sector_lba + rsvd_sectors;
    root_dir_lba = fat_lba + 2 * fat_sectors;
    data_lba = root_dir_lba + root_dir_entries / 16;
  }
  // Room for four bytes per cluster whatever the type, or the FAT size from the file if that is
  // larger, plus one spare sector.
  size_t bytes = std::max<size_t>((size_t)fat_sectors * 512, ((size_t)data_clusters + 2) * 4);
  fat_table.assign(bytes + 512, 0);
  // The commit derives its end-of-chain range from this value: for FAT12, fat_eoc - 7 is 0xFF8.
  fat_eoc = fat_type == 12 ? 0xFFF : fat_type == 16 ? 0xFFFF : 0x0FFFFFFF;
}

bool vvfat_image_t::layout_fits() {
  logfunctions *log = hdimage_log();
  // FAT32 needs sector 6 of the volume for the backup boot sector even if fewer sectors are
  // reserved.
  u32 reserved = boot_sector_lba + std::max<u32>(rsvd_sectors, fat_type == 32 ? 7 : 1);
  if (heads == 0 || sectors == 0 || reserved > kBootAreaLimit) {
    log->error("VVFAT: unusable geometry %u/%u/%u ('%s')", cylinders, heads, sectors,
               host_dir.c_str());
    return false;
  }
  // Room for the reserved sectors, the root region and a few clusters with their FAT.
  u64 minimum = (u64)reserved + root_dir_entries / 16 + 4 * (u64)cluster_sectors + 2;
  if (disk_sectors < minimum) {
    log->error("VVFAT: a disk of %u sectors is too small for a FAT%d volume ('%s')", disk_sectors,
               fat_type, host_dir.c_str());
    return false;
  }
  if (boot_area.size() < (size_t)reserved * 512) boot_area.resize((size_t)reserved * 512, 0);
  return true;
}

// ---- master boot record and boot sector ----

void vvfat_image_t::sector2CHS(u32 sector, u8 *chs, bool *fits) const {
  // For 16 heads and 63 sectors, sector 63 is cylinder 0, head 1, sector 1. Sector numbers start
  // at 1, and bits 8 and 9 of the cylinder go into the top of the second byte.
  u32 track = sector / sectors;
  u32 cylinder = track / heads;
  u32 head = track % heads;
  u32 number = sector % sectors + 1;
  if (cylinder >= 1024) {
    // Cylinders have ten bits. The flag is only ever cleared here, so a caller can pass one flag
    // through several calls after setting it to true.
    chs[0] = chs[1] = chs[2] = 0xFF;
    *fits = false;
    return;
  }
  chs[0] = (u8)head;
  chs[1] = (u8)(number | (cylinder >> 8) << 6);
  chs[2] = (u8)cylinder;
}

void vvfat_image_t::init_mbr() {
  u8 *mbr = &boot_area[0];
  put32(mbr + 440, 0xBE1AFDFA);
  u8 *part = mbr + 446;
  part[0] = 0x80;
  bool fits = true;
  sector2CHS(boot_sector_lba, part + 1, &fits);
  sector2CHS(disk_sectors - 1, part + 5, &fits);
  put32(part + 8, boot_sector_lba);
  put32(part + 12, disk_sectors - boot_sector_lba);
  switch (fat_type) {
    case 12: part[4] = 0x01; break;
    // If either end of the partition is beyond CHS reach, the type that tells the guest to use LBA
    // is chosen.
    case 16: part[4] = fits ? 0x06 : 0x0E; break;
    default: part[4] = fits ? 0x0B : 0x0C; break;
  }
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
}

void vvfat_image_t::init_boot_sector() {
  u8 *bs = &boot_area[(size_t)boot_sector_lba * 512];
  memset(bs, 0, 512);
  bool fat32 = fat_type == 32;
  bs[0] = 0xEB;
  // The jump lands past the parameter fields, at byte 64, or at byte 90 for FAT32.
  bs[1] = fat32 ? 0x58 : 0x3E;
  bs[2] = 0x90;
  memcpy(bs + 3, "MSWIN4.1", 8);
  put16(bs + 11, 512);
  bs[13] = cluster_sectors;
  put16(bs + 14, rsvd_sectors);
  bs[16] = 2;
  put16(bs + 17, fat32 ? 0 : root_dir_entries);
  u32 volume_sectors = disk_sectors - boot_sector_lba;
  // One of the two size fields is filled and the other is zero: a floppy's 2880 goes here, the
  // default disk's 1032129 into the 32-bit field at byte 32.
  put16(bs + 19, volume_sectors < 0x10000 ? (u16)volume_sectors : 0);
  bs[21] = fat_type == 12 ? 0xF0 : 0xF8;
  put16(bs + 22, fat32 ? 0 : (u16)fat_sectors);
  put16(bs + 24, (u16)sectors);
  put16(bs + 26, (u16)heads);
  put32(bs + 28, boot_sector_lba);
  put32(bs + 32, volume_sectors >= 0x10000 ? volume_sectors : 0);
  u8 *ext = bs + 36;
  if (fat32) {
    put32(bs + 36, fat_sectors);
    put32(bs + 44, root_cluster);
    // FSInfo is sector 1 of the volume and the backup boot sector is sector 6, which must match
    // init_fat32_extras and the FSInfo case in write.
    put16(bs + 48, 1);
    put16(bs + 50, 6);
    ext = bs + 64;
  }
  ext[0] = fat_type == 12 ? 0 : 0x80;
  ext[2] = 0x29;
  put32(ext + 3, 0xFABE1AFD);
  memcpy(ext + 7, "MIRVO VVFAT", 11);
  // The label lands at byte 54, or 82 for FAT32, where read_boot_file looks for it.
  memcpy(ext + 18, fat32 ? "FAT32   " : fat_type == 12 ? "FAT12   " : "FAT16   ", 8);
  bs[510] = 0x55;
  bs[511] = 0xAA;
}

void vvfat_image_t::init_fat32_extras(u32 first_free) {
  u8 *bs = &boot_area[(size_t)boot_sector_lba * 512];
  // Copies the boot sector as it stands, so that must be complete before this runs.
  memcpy(bs + 6 * 512, bs, 512);
  u8 *info = bs + 512;
  memset(info, 0, 512);
  put32(info + 0, 0x41615252);
  put32(info + 484, 0x61417272);
  // Clusters are numbered from 2, so first_free - 2 are taken: with 1000 clusters and first_free
  // at 10, 992 are free.
  put32(info + 488, data_clusters - first_free + 2);
  put32(info + 492, 2);
  info[510] = 0x55;
  info[511] = 0xAA;
}

// ---- life cycle ----

bool vvfat_image_t::create_journal() {
  std::string base = journal_name.empty() ? host_dir + "/vvfat.dir" : journal_name;
  std::string templ = base + ".XXXXXX";
  // qx_mkstemp writes the chosen name over the X's, so it needs a writable, terminated copy.
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  int fd = qx_mkstemp(name.data());
  journal_path = name.data();
  if (fd >= 0 && journal->create(fd, REDOLOG_SUBTYPE_VOLATILE, hd_size) == 0) return true;
  hdimage_log()->panic("Can't create volatile redolog '%s'", journal_path.c_str());
  journal->close();
  if (fd >= 0) qx_disk_remove(journal_path.c_str());
  // An empty path keeps release from removing the file a second time.
  journal_path.clear();
  return false;
}

int vvfat_image_t::open(const char *dirname) {
  logfunctions *log = hdimage_log();
  // Must come before host_dir changes: closing may commit the previous volume to its own
  // directory.
  close();
  mbr_from_file = boot_from_file = false;
  fat_type = 0;
  cluster_sectors = 0;
  host_dir = dirname ? dirname : "";
  while (host_dir.size() > 1 && host_dir.back() == '/') host_dir.pop_back();
  boot_area.assign(kBootAreaSectors * 512, 0);

  // The MBR file goes first, because the boot sector file is checked against it.
  read_mbr_file();
  if (read_boot_file() < 0) return -1;
  choose_layout();
  if (!layout_fits()) return -1;
  cluster_cached = false;
  current_fd = -1;
  current_mapping = -1;
  if (!mbr_from_file && boot_sector_lba != 0) init_mbr();
  if (init_directories(host_dir.c_str()) < 0) {
    release();
    return -1;
  }
  set_file_attributes();
  // Created after the tree walk, so a journal placed in the shared folder does not show up in the
  // volume.
  if (!create_journal()) {
    release();
    return -1;
  }
  dirty = false;
  // Set only once everything has succeeded; until then write refuses and close does nothing.
  is_open = true;
  sector_pos = 0;
  log->info("'vvfat' disk opened: directory is '%s', redolog is '%s'", host_dir.c_str(),
            journal_path.c_str());
  return 0;
}

// Also clears up after an open that failed halfway, so it must cope with a journal that was never
// created. The journal is closed before its file is removed.
void vvfat_image_t::release() {
  close_current_file();
  fat_table.clear();
  directory.clear();
  mappings.clear();
  file_cluster_buf.clear();
  journal->close();
  if (!journal_path.empty()) qx_disk_remove(journal_path.c_str());
  journal_path.clear();
  is_open = false;
}
