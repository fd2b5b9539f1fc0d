// The virtual FAT disk: positioning and reading. Every sector comes from the journal when the
// guest has written it, else from the volume built at open: the first sectors, the FAT, the root
// region, and the data clusters, read from the host files one cluster at a time.

#include <string.h>

#include "host/osdep_dir.h"
#include "host/osdep_disk.h"
#include "storage/images/hdimage_redolog.h"
#include "storage/vvfat/vvfat.h"

// Returns a status, not a position: 0 when the new sector is on the disk, -1 when it is past the
// end, with sector_pos moved either way.
s64 vvfat_image_t::_lseeki64(s64 offset, int whence) {
  journal->_lseeki64(offset, whence);
  if (whence == HDIMAGE_SEEK_SET) {
    sector_pos = (u32)(offset / 512);
  } else if (whence == HDIMAGE_SEEK_CUR) {
    // A negative offset works through unsigned wraparound: -1024 / 512 becomes FFFFFFFEh, and
    // adding that moves back two sectors.
    sector_pos += (u32)(offset / 512);
  } else {
    hdimage_log()->error("lseek: mode not supported yet");
    return -1;
  }
  return sector_pos >= disk_sectors ? -1 : 0;
}

void vvfat_image_t::close_current_file() {
  if (current_fd >= 0) qx_disk_close(current_fd);
  current_fd = -1;
  current_mapping = -1;
}

// Points `cluster` at the data of cluster n, either inside `directory` itself or in
// file_cluster_buf. Returns -2 when n has no usable mapping or its file can't be opened, and -1
// when the host read fails.
int vvfat_image_t::read_cluster(u32 n) {
  if (cluster_cached && n == cached_cluster) return 0;
  int index = -1;
  if (current_mapping >= 0 && n >= mappings[current_mapping].begin &&
      n < mappings[current_mapping].end) {
    index = current_mapping;
  } else {
    index = find_mapping_for_cluster(n);
  }
  if (index < 0) return -2;
  const mapping_t &m = mappings[index];
  if (m.mode & MODE_DIRECTORY) {
    size_t offset = (size_t)(n - m.begin) * cluster_size + (size_t)m.first_entry * 32;
    if (offset + cluster_size > directory.size() * sizeof(direntry_t)) return -2;
    close_current_file();
    current_mapping = index;
    cluster = reinterpret_cast<const u8 *>(directory.data()) + offset;
    cached_cluster = n;
    cluster_cached = true;
    return 0;
  }
  if (current_mapping < 0 || mappings[current_mapping].host_path != m.host_path) {
    // The new file is opened before the old one is closed, so a failed open leaves the current
    // file and the cached cluster valid.
    int fd = qx_dir_open_read(m.host_path.c_str());
    if (fd < 0) return -2;
    close_current_file();
    current_mapping = index;
    current_fd = fd;
    cluster_cached = false;
  }
  // Zeroing first matters for a file's last cluster, where a short read leaves the tail as zeros
  // instead of bytes of the previous cluster.
  file_cluster_buf.assign(cluster_size, 0);
  s64 got = qx_disk_pread(current_fd, file_cluster_buf.data(), cluster_size,
                          (s64)(n - m.begin) * cluster_size);
  if (got < 0) {
    cluster_cached = false;
    return -1;
  }
  cluster = file_cluster_buf.data();
  cached_cluster = n;
  cluster_cached = true;
  return 0;
}

void vvfat_image_t::read_sector(u32 s, u8 *out) {
  if (s < boot_sector_lba + rsvd_sectors) {
    memcpy(out, &boot_area[(size_t)s * 512], 512);
  } else if (s < fat_lba + 2 * fat_sectors) {
    // The modulo serves both FAT copies from one table: with 9 sectors per FAT, fat_lba + 11 reads
    // table sector 2.
    memcpy(out, &fat_table[(size_t)((s - fat_lba) % fat_sectors) * 512], 512);
  } else if (s < data_lba) {
    memcpy(out, reinterpret_cast<const u8 *>(directory.data()) + (size_t)(s - root_dir_lba) * 512,
           512);
  } else {
    u32 offset = s - data_lba;
    // Data clusters count from 2. With 4 sectors per cluster, offset 9 is sector 1 of cluster 4.
    if (read_cluster(offset / cluster_sectors + 2) != 0) {
      memset(out, 0, 512);
      return;
    }
    memcpy(out, cluster + (size_t)(offset % cluster_sectors) * 512, 512);
  }
}

s64 vvfat_image_t::read(void *buf, u64 count) {
  u8 *out = static_cast<u8 *>(buf);
  for (u64 done = 0; done + 512 <= count; done += 512, sector_pos++) {
    u8 *sector = out + done;
    if (!is_open || sector_pos >= disk_sectors) {
      memset(sector, 0, 512);
      continue;
    }
    // The journal is positioned again for each sector, so its own position never has to follow
    // sector_pos.
    journal->_lseeki64((s64)sector_pos * 512, HDIMAGE_SEEK_SET);
    if (journal->read(sector, 512) == 512) continue;
    read_sector(sector_pos, sector);
  }
  return (s64)count;
}
