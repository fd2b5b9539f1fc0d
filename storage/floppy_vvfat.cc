#include "storage/floppy_vvfat.h"

#include "platform/devices.h"

// The disk-image interface is a component of its own; a build without it has no virtual FAT
// media, and a "vvfat:" path is then an ordinary file name.
#if __has_include("storage/hdimage.h")
#include "storage/hdimage.h"

// Image mode of the virtual FAT disk, and the size of the 1.44M disk it builds.
static const u8 VVFAT_IMAGE_MODE = 12;
static const u64 VVFAT_FLOPPY_SIZE = 0x168000;

device_image_t *floppy_vvfat_open(const char *directory, unsigned *tracks, unsigned *heads,
                                  unsigned *sectors_per_track) {
  if (qx_devices.hdimage_ctl == nullptr) return nullptr;
  device_image_t *image =
      qx_devices.hdimage_ctl->init_image(VVFAT_IMAGE_MODE, VVFAT_FLOPPY_SIZE, "");
  if (image == nullptr) return nullptr;
  if (image->open(directory) < 0) {
    delete image;
    return nullptr;
  }
  *tracks = image->cylinders;
  *heads = image->heads;
  *sectors_per_track = image->sectors;
  return image;
}

void floppy_vvfat_close(device_image_t *image) {
  image->close();
  delete image;
}

bool floppy_vvfat_seek(device_image_t *image, u64 offset) {
  return image->_lseeki64((s64)offset, 0) >= 0;
}

long floppy_vvfat_read(device_image_t *image, void *buf, u32 bytes) {
  return (long)image->read(buf, bytes);
}

long floppy_vvfat_write(device_image_t *image, const void *buf, u32 bytes) {
  return (long)image->write(buf, bytes);
}

#else

device_image_t *floppy_vvfat_open(const char *, unsigned *, unsigned *, unsigned *) {
  qx_devices.floppy_dev->info("virtual FAT media are not supported by this build");
  return nullptr;
}

// Without the image interface no virtual FAT medium is ever opened, so these are never reached.
void floppy_vvfat_close(device_image_t *) {}
bool floppy_vvfat_seek(device_image_t *, u64) {
  return false;
}
long floppy_vvfat_read(device_image_t *, void *, u32) {
  return -1;
}
long floppy_vvfat_write(device_image_t *, const void *, u32) {
  return -1;
}

#endif
