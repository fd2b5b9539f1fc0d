#pragma once
// The host layer of the floppy controller: image files and host floppy drives as plain file
// descriptors. A host drive is a block device (for example /dev/fd0); the two-character form of a
// drive letter and a colon ("A:", "B:") names the host's first and second floppy device. The
// geometry of a host drive comes from the floppy driver's own parameters (FDGETPRM).

#include <cstddef>

#include "frame/types.h"

// What an open descriptor designates.
enum qx_host_file_kind_t {
  QX_HOST_FILE_REGULAR,
  QX_HOST_FILE_DEVICE,  // a character or block device
  QX_HOST_FILE_OTHER,
};

// True when `path` names a host floppy drive: a drive letter with a colon, or a block device.
// The device to open is written into `device` (always terminated).
bool qx_floppy_host_drive(const char *path, char *device, size_t len);

// Whether the host drive `device` can be opened at all (without waiting for a medium).
bool qx_floppy_drive_opens(const char *device);

// The geometry of the medium in the host drive `device`; false when the drive has no medium or
// is not a floppy drive.
bool qx_floppy_drive_geometry(const char *device, u32 *cylinders, u32 *heads,
                              u32 *sectors_per_track);

// Opens an image file or host drive for reading and writing, or only for reading. Returns the
// descriptor, or -1 (qx_floppy_error_text() then says why).
int qx_floppy_open(const char *path, bool read_only);
void qx_floppy_close(int fd);

// The host's text for the error of the last failed call.
const char *qx_floppy_error_text();

// Size and kind of an open descriptor; false when they cannot be read.
bool qx_floppy_stat(int fd, u64 *size, qx_host_file_kind_t *kind);

// Positions the descriptor at byte `offset` from the start; false on failure.
bool qx_floppy_seek(int fd, u64 offset);

// Reads or writes up to `len` bytes at the current position; the bytes moved, or -1.
long qx_floppy_read(int fd, void *buf, size_t len);
long qx_floppy_write(int fd, const void *buf, size_t len);
