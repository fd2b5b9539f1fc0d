#include "storage/floppy/floppy_vvfat.h"

#include <memory>

#include "platform/devices.h"
#include "storage/images/hdimage.h"

// The size of the 1.44M disk the virtual FAT image builds.
static const u64 VVFAT_FLOPPY_SIZE = 0x168000;

device_image_t *floppy_vvfat_open(const char *directory, unsigned *tracks, unsigned *heads,
                                  unsigned *sectors_per_track) {
  if (qx_devices.hdimage_ctl == nullptr) return nullptr;
  // Owned here until it is handed out: a refusal that ends the run still frees it.
  std::unique_ptr<device_image_t> image(
      qx_devices.hdimage_ctl->init_image(HDIMAGE_MODE_VVFAT, VVFAT_FLOPPY_SIZE, ""));
  if (image == nullptr || image->open(directory) < 0) return nullptr;
  *tracks = image->cylinders;
  *heads = image->heads;
  *sectors_per_track = image->sectors;
  return image.release();
}

void floppy_vvfat_close(device_image_t *image) {
  image->close();
  delete image;
}

bool floppy_vvfat_seek(device_image_t *image, u64 offset) {
  return image->_lseeki64((s64)offset, HDIMAGE_SEEK_SET) >= 0;
}

long floppy_vvfat_read(device_image_t *image, void *buf, u32 bytes) {
  return (long)image->read(buf, bytes);
}

long floppy_vvfat_write(device_image_t *image, const void *buf, u32 bytes) {
  return (long)image->write(buf, bytes);
}
