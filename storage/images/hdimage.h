#pragma once
// The disk-image interface and its factory. Every guest hard disk, every virtual-FAT floppy and
// every USB mass-storage disk moves its sectors through a device_image_t; one subclass exists per
// image format, and the factory qx_hdimage_ctl_c builds the right one for an image mode number.
// Images report failure by negative results and log through the factory's logger ("IMG").

#include <string>

#include "frame/types.h"
#include "platform/devmodel.h"

// Capability bits returned by get_capabilities.
#define IMAGE_CAP_GEOMETRY 2       // open filled cylinders, heads and sectors from the image
#define IMAGE_CAP_AUTO_GEOMETRY 4  // no geometry set: the caller may derive one from hd_size

// Image mode numbers: indexes into hdimage_mode_names.
enum {
  HDIMAGE_MODE_FLAT = 0,
  HDIMAGE_MODE_CONCAT = 1,
  HDIMAGE_MODE_EXTERNAL = 2,
  HDIMAGE_MODE_DLL = 3,
  HDIMAGE_MODE_SPARSE = 4,
  HDIMAGE_MODE_VMWARE3 = 5,
  HDIMAGE_MODE_VMWARE4 = 6,
  HDIMAGE_MODE_UNDOABLE = 7,
  HDIMAGE_MODE_GROWING = 8,
  HDIMAGE_MODE_VOLATILE = 9,
  HDIMAGE_MODE_Z_UNDOABLE = 10,
  HDIMAGE_MODE_Z_VOLATILE = 11,
  HDIMAGE_MODE_VVFAT = 12,
  HDIMAGE_MODE_COUNT = 13
};

extern const char *hdimage_mode_names[];

// Positioning origins of _lseeki64 (the C library's SEEK_SET, SEEK_CUR, SEEK_END).
#define HDIMAGE_SEEK_SET 0
#define HDIMAGE_SEEK_CUR 1
#define HDIMAGE_SEEK_END 2

// One guest disk. Order of use: the factory builds it (all fields 0); a caller with a configured
// geometry stores it in the three geometry fields; open; get_capabilities; any number of
// _lseeki64 followed by read or write, flush at any time; close (which flushes); delete.
class device_image_t {
 public:
  device_image_t() = default;
  virtual ~device_image_t() {}

  // Negative on failure, zero or positive on success.
  virtual int open(const char *pathname) = 0;
  virtual void close() = 0;
  // whence 0, 1 or 2 as SEEK_SET, SEEK_CUR, SEEK_END; negative on failure.
  virtual s64 _lseeki64(s64 offset, int whence) = 0;
  // Bytes moved, or a negative value.
  virtual s64 read(void *buf, u64 count) = 0;
  virtual s64 write(const void *buf, u64 count) = 0;
  // Writes everything the image still holds in memory (grains, tables, bitmaps, headers) to its
  // files and has the host put them on its disk, so that a guest's flushed data survives the
  // program being killed. 0, or negative when the data may not have reached the disk (the reason
  // is logged with the file). An image with nothing of its own to keep does nothing.
  virtual int flush();
  // IMAGE_CAP_AUTO_GEOMETRY while no geometry is set, else 0; formats that carry their own
  // geometry return IMAGE_CAP_GEOMETRY.
  virtual u32 get_capabilities();

  u32 cylinders = 0;  // 0: no geometry set
  u32 heads = 0;
  u32 sectors = 0;
  u64 hd_size = 0;   // bytes; 0 after open means the image cannot tell its size
  std::string path;  // the file given to open, for messages
  // Why the last open failed, with the file, when no panic of the image has said it (for example
  // "'disk.img' is in use by another run"); empty when the caller must ask the host.
  std::string open_problem;
};

// The factory. It is never registered as a device; it only builds images.
class qx_hdimage_ctl_c : public qx_hdimage_ctl_stub_c {
 public:
  qx_hdimage_ctl_c();
  ~qx_hdimage_ctl_c() override;
  // A new image owned by the caller, or null (the mode is unsupported). `disk_size` is used only
  // by the virtual FAT image; `journal` (null or empty: the format's default) by the undoable,
  // volatile and virtual FAT images.
  device_image_t *init_image(u8 image_mode, u64 disk_size, const char *journal) override;
};

// The factory object; the same object as qx_devices.hdimage_ctl once the plugin entry has run.
extern qx_hdimage_ctl_c *theHDImageCtl;

// The logger every image class writes to: the factory's, or a fallback "IMG" logger when the
// factory has not been created (an image used on its own).
logfunctions *hdimage_log();

// Takes the advisory lock that keeps two runs from writing one image file at once. False, with
// the reason (the file and "in use by another run") in `problem`, when another run holds it; a
// host that cannot lock the file lets the open go on.
bool hdimage_lock_for_writing(int fd, const char *file, std::string *problem);

// Adds `amount` to the last character of `text` (in place), logs the new text at debug level and
// returns the new last character.
char increment_string(char *text, int amount);

// Creates a flat image file of `sectors` 512-byte sectors, sparse where the host allows it. 0 on
// success; -1 when the file exists and `overwrite` is 0; -2 when it cannot be created; -3 when
// it cannot be written or `sectors` is not positive.
int hdimage_create_flat(const char *filename, s64 sectors, unsigned overwrite);
