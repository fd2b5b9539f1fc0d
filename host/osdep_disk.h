#pragma once
// The host layer of disk storage: host files through POSIX descriptors with 64-bit offsets,
// block devices, and the Linux CD-ROM controls. Results follow the C library: -1 on failure
// (the reason in errno, readable with qx_disk_error_text).

#include "frame/types.h"

// Open flags of qx_disk_open.
#define QX_DISK_READ 0x0       // read only
#define QX_DISK_RDWR 0x1       // read and write
#define QX_DISK_CREATE 0x2     // create when missing
#define QX_DISK_TRUNCATE 0x4   // cut to length 0
#define QX_DISK_EXCLUSIVE 0x8  // with QX_DISK_CREATE: fail when the name exists
#define QX_DISK_NONBLOCK 0x10  // do not wait for a device (host CD-ROM drives)

// Opens `path` with QX_DISK_* flags; `mode` is the permission of a created file. A descriptor or
// -1. Descriptors are closed on exec.
int qx_disk_open(const char *path, int flags, unsigned mode = 0600);
int qx_disk_close(int fd);
// whence 0, 1, 2 as SEEK_SET, SEEK_CUR, SEEK_END; the new position or -1.
s64 qx_disk_seek(int fd, s64 offset, int whence);
// Reads or writes at the current position, retrying interrupted and short transfers; the bytes
// moved (fewer only at the end of a file) or -1.
s64 qx_disk_read(int fd, void *buf, u64 count);
s64 qx_disk_write(int fd, const void *buf, u64 count);
// The same at an absolute offset, leaving the position alone.
s64 qx_disk_pread(int fd, void *buf, u64 count, s64 offset);
s64 qx_disk_pwrite(int fd, const void *buf, u64 count, s64 offset);

// Moves everything written to the descriptor's file onto the host's disk (fsync); 0 or -1.
int qx_disk_sync(int fd);

// Takes an exclusive advisory lock on the descriptor's open file, without waiting: 0 when taken,
// 1 when another open file (another run) holds it, -1 when the host cannot lock the file. The
// lock ends with the descriptor.
int qx_disk_lock(int fd);

// Makes the file at least `length` bytes long; the bytes added read as zeros and take no space
// where the host allows holes. A longer file is left as it is. 0 or -1.
int qx_disk_extend(int fd, s64 length);

struct qx_disk_info_t {
  s64 size;           // bytes; for a block device its length
  bool block_device;  // the descriptor is a block device
  bool regular;       // a regular file
};
// 0 on success, -1 when the status cannot be read.
int qx_disk_stat(int fd, qx_disk_info_t *info);
int qx_disk_stat_path(const char *path, qx_disk_info_t *info);
// True when a file (or device) of that name exists.
bool qx_disk_exists(const char *path);
int qx_disk_remove(const char *path);
// The C library's text for the last failure.
const char *qx_disk_error_text();

// ---- host CD-ROM drives ----

// Tray and medium state of qx_cdrom_drive_status.
enum { QX_CDS_NO_INFO = 0, QX_CDS_NO_DISC, QX_CDS_TRAY_OPEN, QX_CDS_NOT_READY, QX_CDS_DISC_OK };

struct qx_cdrom_toc_entry_t {
  u8 adr_control;  // ADR in the high nibble, control in the low nibble (READ TOC byte 1)
  u32 lba;         // start block
};

// Opens a CD-ROM device read-only without waiting for a medium. A descriptor or -1.
int qx_cdrom_open(const char *path);
// First and last track of the inserted disc; 0 or -1.
int qx_cdrom_toc_header(int fd, u8 *first, u8 *last);
// One track (0xAA: the lead-out) of the table of contents; 0 or -1.
int qx_cdrom_toc_entry(int fd, u8 track, qx_cdrom_toc_entry_t *entry);
int qx_cdrom_eject(int fd);
int qx_cdrom_close_tray(int fd);
int qx_cdrom_drive_status(int fd);
