#pragma once
// The floppy controller's access to a virtual FAT medium: a 1.44M disk built from a host directory
// by the disk-image factory. Every other medium is a file the controller opens itself.

#include "frame/types.h"

class device_image_t;

// Builds and opens the virtual FAT disk of `directory`; null when the factory gives no image or
// the open fails. The geometry of the disk goes to the three outputs.
device_image_t *floppy_vvfat_open(const char *directory, unsigned *tracks, unsigned *heads,
                                  unsigned *sectors_per_track);

// Closes the image (which may ask whether the guest's changes go back to the directory) and
// deletes it.
void floppy_vvfat_close(device_image_t *image);

bool floppy_vvfat_seek(device_image_t *image, u64 offset);
long floppy_vvfat_read(device_image_t *image, void *buf, u32 bytes);
long floppy_vvfat_write(device_image_t *image, const void *buf, u32 bytes);
