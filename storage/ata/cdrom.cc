/*
 * Serves a CD-ROM from a host drive or an image file. insert_cdrom chooses between the two and
 * opens a handle, which block reads, capacity and the table of contents then use until the disc is
 * ejected or another is inserted. A drive's own table of contents is preferred; for an image, or
 * if the drive fails to give one, a disc with a single data track is described.
 */
#include "storage/ata/cdrom.h"

#include <stdio.h>
#include <string.h>

#include "host/osdep_disk.h"

int cdrom_count = 0;

namespace {

constexpr int kBlock = 2048;
constexpr int kRawBlock = 2352;
constexpr int kReadAttempts = 3;

// Addresses count 75 frames a second and start two seconds in, hence 150: block 0 becomes 0:02:00
// and block 16 becomes 0:02:16. The first byte is reserved.
void put_msf(u8 *p, u32 block) {
  u32 f = block + 150;
  p[0] = 0;
  p[1] = (u8)(f / 4500);
  p[2] = (u8)((f / 75) % 60);
  p[3] = (u8)(f % 75);
}

// Most significant byte first: 0x12345 is stored as 00 01 23 45.
void put_be32(u8 *p, u32 v) {
  p[0] = (u8)(v >> 24);
  p[1] = (u8)(v >> 16);
  p[2] = (u8)(v >> 8);
  p[3] = (u8)v;
}

void put_address(u8 *p, u32 block, bool msf) {
  if (msf) {
    put_msf(p, block);
  } else {
    put_be32(p, block);
  }
}

char *copy_string(const char *s) {
  if (s == nullptr) return nullptr;
  size_t n = strlen(s) + 1;
  char *c = new char[n];
  memcpy(c, s, n);
  return c;
}

}  // namespace

// Keeps a copy of the path but opens nothing; that is left to insert_cdrom.
cdrom_interface::cdrom_interface(const char *dev) {
  char name[16];
  snprintf(name, sizeof(name), "CD%d", ++cdrom_count);
  put(name);
  path = copy_string(dev);
}

cdrom_interface::~cdrom_interface() {
  if (handle >= 0) qx_disk_close(handle);
  handle = -1;
  delete[] path;
  path = nullptr;
  ldebug("Exit");
}

bool cdrom_interface::insert_cdrom(const char *dev) {
  if (dev != nullptr) {
    // Copied before the old path is freed, so `dev` may be the current path itself. A null `dev`
    // reloads the path already set.
    char *copy = copy_string(dev);
    delete[] path;
    path = copy;
  }
  info("load cdrom with path=%s", path ? path : "");
  if (handle >= 0) {
    qx_disk_close(handle);
    handle = -1;
    medium_open = -1;
  }
  qx_disk_info_t st;
  bool drive = path && qx_disk_stat_path(path, &st) == 0 && st.block_device;
  if (drive) {
    info("Using direct access for cdrom.");
    is_image_file = 0;
    handle = qx_cdrom_open(path);
  } else {
    info("Opening image file as a cd");
    is_image_file = 1;
    handle = qx_disk_open(path, QX_DISK_READ);
  }
  if (handle < 0) {
    error("open cd failed for %s: %s", path ? path : "", qx_disk_error_text());
    return false;
  }
  medium_open = 1;
  if (drive) {
    qx_cdrom_close_tray(handle);
    int status = qx_cdrom_drive_status(handle);
    // An empty drive is just logged here; the trial read below decides the result.
    if (status == QX_CDS_NO_DISC || status == QX_CDS_TRAY_OPEN) {
      info("no disc in %s", path);
    }
  }
  u8 block[kBlock];
  // Success means that block 0 can be read. On failure the handle stays open and medium_open stays
  // 1.
  return read_block(block, 0, kBlock);
}

void cdrom_interface::eject_cdrom() {
  if (medium_open != 1) return;
  // The eject needs the handle, so it comes before the close.
  if (!is_image_file) qx_cdrom_eject(handle);
  qx_disk_close(handle);
  handle = -1;
  medium_open = -1;
}

bool cdrom_interface::start_cdrom() {
  if (medium_open == 1) info("start_cdrom: your OS is not supported yet");
  return false;
}

u32 cdrom_interface::capacity() {
  if (handle < 0) return 0;
  qx_disk_info_t st;
  if (qx_disk_stat(handle, &st) != 0 || st.size < 0) return 0;
  // A partial block at the end is not counted: 5000 bytes make 2 blocks.
  return (u32)(st.size / kBlock);
}

bool cdrom_interface::read_block(u8 *buf, u32 lba, int block_size) {
  u8 *data = buf;
  // A raw block gets a 16-byte header built here: 12 sync bytes, the address and the mode. The
  // 2048 data bytes follow, and the last 288 bytes stay zero. With another block_size the data
  // alone is stored.
  if (block_size == kRawBlock) {
    memset(buf, 0, kRawBlock);
    memset(buf + 1, 0xFF, 10);
    buf[12] = (u8)((lba + 150) / 4500);
    buf[13] = (u8)(((lba + 150) / 75) % 60);
    buf[14] = (u8)((lba + 150) % 75);
    buf[15] = 1;
    data = buf + 16;
  }
  if (handle < 0) return false;
  for (int attempt = 0; attempt < kReadAttempts; attempt++) {
    // A short read counts as a failure and the whole block is read again. The offset is 64-bit
    // because block 2097152 already starts at 4 GB.
    if (qx_disk_pread(handle, data, kBlock, (s64)lba * kBlock) == kBlock) return true;
  }
  return false;
}

// Tests that the block can be read; no position is kept.
bool cdrom_interface::seek(u32 lba) {
  u8 scratch[kBlock];
  return read_block(scratch, lba, kBlock);
}

bool cdrom_interface::read_toc(u8 *buf, int *length, bool msf, int start_track, int format) {
  if (medium_open != 1) {
    panic("cdrom: read_toc: file not open.");
    return false;
  }
  if (!is_image_file && format == 0 && read_toc_from_drive(buf, length, msf, start_track, format))
    return true;
  u32 leadout = capacity();
  int len;
  switch (format) {
    case 0:
      // The single track is number 1. Start 0 or 1 lists it with the lead-out, 0xAA gives the
      // lead-out alone, and other numbers are refused.
      if (start_track > 1 && start_track != 0xAA) return false;
      buf[2] = 1;
      buf[3] = 1;
      len = 4;
      if (start_track <= 1) {
        u8 *d = buf + len;
        d[0] = 0;
        d[1] = 0x14;
        d[2] = 1;
        d[3] = 0;
        put_address(d + 4, 0, msf);
        len += 8;
      }
      {
        u8 *d = buf + len;
        d[0] = 0;
        d[1] = 0x16;
        d[2] = 0xAA;
        d[3] = 0;
        put_address(d + 4, leadout, msf);
        len += 8;
      }
      break;
    case 1: {
      static const u8 session[12] = {0, 10, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
      memcpy(buf, session, sizeof(session));
      len = 12;
      break;
    }
    case 2: {
      static const u8 raw[44] = {1, 0x14, 0, 0xA0, 0, 0, 0, 0, 1, 0, 0,  //
                                 1, 0x14, 0, 0xA1, 0, 0, 0, 0, 1, 0, 0,  //
                                 1, 0x14, 0, 0xA2, 0, 0, 0, 0, 0, 0, 0,  //
                                 1, 0x14, 0, 1,    0, 0, 0, 0, 0, 0, 0};
      buf[2] = 1;
      buf[3] = 1;
      memcpy(buf + 4, raw, sizeof(raw));
      // The entries are 11 bytes long from offset 4, so the third starts at 26 and its address
      // ends at 36.
      put_address(buf + 33, leadout, msf);
      len = 48;
      break;
    }
    default: panic("cdrom: read_toc: unknown format"); return false;
  }
  // The length field does not count its own two bytes: a reply of 20 bytes stores 18.
  buf[0] = (u8)((len - 2) >> 8);
  buf[1] = (u8)(len - 2);
  *length = len;
  return true;
}

// The drive's own table of contents, every track from `start_track` and the lead-out, in the
// layout of a READ TOC format 0 reply.
bool cdrom_interface::read_toc_from_drive(u8 *buf, int *length, bool msf, int start_track,
                                          int format) {
  (void)format;
  u8 first, last;
  if (qx_cdrom_toc_header(handle, &first, &last) != 0) return false;
  if (start_track > last && start_track != 0xAA) return false;
  buf[2] = first;
  buf[3] = last;
  int len = 4;
  // Start 0 is moved up to the drive's first track. The buffer must hold 4 bytes plus 8 for each
  // track and the lead-out, 804 for 99 tracks.
  int from = start_track < first ? first : start_track;
  for (int t = from; t <= last && start_track != 0xAA; t++) {
    qx_cdrom_toc_entry_t e;
    // May leave `buf` half written; read_toc then builds its own reply over it.
    if (qx_cdrom_toc_entry(handle, (u8)t, &e) != 0) return false;
    u8 *d = buf + len;
    d[0] = 0;
    d[1] = e.adr_control;
    d[2] = (u8)t;
    d[3] = 0;
    put_address(d + 4, e.lba, msf);
    len += 8;
  }
  qx_cdrom_toc_entry_t e;
  if (qx_cdrom_toc_entry(handle, 0xAA, &e) != 0) return false;
  u8 *d = buf + len;
  d[0] = 0;
  d[1] = e.adr_control;
  d[2] = 0xAA;
  d[3] = 0;
  put_address(d + 4, e.lba, msf);
  len += 8;
  buf[0] = (u8)((len - 2) >> 8);
  buf[1] = (u8)(len - 2);
  *length = len;
  return true;
}
