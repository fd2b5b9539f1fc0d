#pragma once
// The medium of an emulated CD-ROM drive: a host CD-ROM drive (a block device such as /dev/sr0)
// or an ISO image file. Reads 2048-byte blocks (or wraps them as 2352-byte raw mode 1 sectors),
// reports the capacity, builds READ TOC replies and loads and ejects a host drive's medium.

#include "frame/logio.h"
#include "frame/types.h"

class cdrom_interface : public logfunctions {
 public:
  // `path` may be null (given later to insert_cdrom). The logger is "CD1", "CD2", ...
  explicit cdrom_interface(const char *path);
  virtual ~cdrom_interface();

  // Opens the medium (null: the stored path; otherwise the new path replaces it); true when
  // block 0 could be read.
  bool insert_cdrom(const char *path = nullptr);
  // Ejects a host drive's medium and closes the medium.
  void eject_cdrom();
  // Spinning up a drive is not supported: always false.
  bool start_cdrom();
  // Medium size in 2048-byte blocks.
  u32 capacity();
  // block_size 2048 or 2352; `buf` holds that many bytes.
  bool read_block(u8 *buf, u32 lba, int block_size);
  // Reads the block into a scratch buffer.
  bool seek(u32 lba);
  // Builds the READ TOC reply of `format` (0 TOC, 1 session, 2 raw TOC) into `buf` and stores its
  // length; msf selects minute-second-frame addresses. False when there is no such table.
  bool read_toc(u8 *buf, int *length, bool msf, int start_track, int format);

  int medium_open = -1;  // 1 while a medium is open
  char *path = nullptr;
  int is_image_file = 0;
  int is_aspi = 0;  // never set on this host: drives are reached through their device node
  int handle = -1;  // host descriptor of the image or the drive
  u32 adapter = 0, target = 0, lun = 0;

 private:
  bool read_toc_from_drive(u8 *buf, int *length, bool msf, int start_track, int format);
};

// Objects built so far; names the loggers.
extern int cdrom_count;
