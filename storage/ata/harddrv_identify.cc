// The IDENTIFY DEVICE block of a hard disk and the IDENTIFY PACKET DEVICE block of a CD-ROM.

#include <cstdio>
#include <cstring>

#include "frame/siminterface.h"
#include "platform/devices.h"
#include "storage/ata/harddrv.h"
#include "storage/images/hdimage.h"

bool qx_hard_drive_c::bmdma_present() {
  qx_param_bool_c *pci = SIM->get_param_bool("pci.i440fx_support");
  return pci != nullptr && pci->get() != 0 && DEV_ide_bmdma_present();
}

// Stores a string two characters per word, the first in the high byte; `text` holds 2 * words
// characters.
static void put_string(u16 *words, const char *text, unsigned count) {
  for (unsigned i = 0; i < count; i++)
    words[i] = (u16)(((u8)text[i * 2] << 8) | (u8)text[i * 2 + 1]);
}

void qx_hard_drive_c::identify_drive(u8 channel) {
  ata_drive_t &d = selected(channel);
  const device_image_t *im = d.image;
  u16 *w = d.identify_data;
  memset(w, 0, sizeof(d.identify_data));
  u32 cyl = im->cylinders, heads = im->heads, spt = im->sectors;
  bool dma = bmdma_present();
  u16 cyl_word = (u16)(cyl < 16384 ? cyl : 16383);
  w[0] = 0x0040;
  w[1] = cyl_word;
  w[3] = (u16)heads;
  w[4] = (u16)(spt * 512);
  w[5] = 512;
  w[6] = (u16)spt;
  char serial[21];
  snprintf(serial, sizeof(serial), "QXHD000%c%c           ", '1' + channel,
           (char)('1' + channels[channel].drive_select));
  put_string(w + 10, serial, 10);
  w[20] = 3;
  w[21] = 512;
  w[22] = 4;
  put_string(w + 27, d.model, 20);
  w[47] = 0x0010;
  w[48] = 0x0001;
  w[49] = dma ? 0x0300 : 0x0200;
  w[51] = 0x0200;
  w[52] = 0x0200;
  w[53] = 0x0007;
  w[54] = cyl_word;
  w[55] = (u16)heads;
  w[56] = (u16)spt;
  u32 chs = cyl * heads * spt;
  w[57] = (u16)chs;
  w[58] = (u16)(chs >> 16);
  w[59] = d.regs.multiple_sectors ? (u16)(0x0100 | d.regs.multiple_sectors) : 0;
  u64 total = im->hd_size ? im->hd_size / 512 : chs;
  w[60] = (u16)total;
  w[61] = (u16)(total >> 16);
  w[63] = dma ? (u16)(d.regs.mdma_mode * 256 + 0x07) : 0;
  w[65] = w[66] = w[67] = w[68] = 120;
  w[80] = 0x007E;
  // What the guest writes reaches the host disk only at a flush (a VMware image even keeps its
  // current grain in memory): the disk says it has a write cache, so that a guest that syncs sends
  // FLUSH CACHE.
  w[82] = 0x4020;
  w[83] = 0x7400;
  w[84] = 0x4000;
  w[85] = d.write_cache ? 0x4020 : 0x4000;
  w[86] = 0x7400;
  w[87] = 0x4000;
  w[88] = dma ? (u16)(d.regs.udma_mode * 256 + 0x3F) : 0;
  w[93] = 0x6001;
  for (unsigned i = 0; i < 4; i++) w[100 + i] = (u16)(total >> (16 * i));
  d.identify_valid = true;
}

void qx_hard_drive_c::identify_ATAPI_drive(u8 channel) {
  ata_drive_t &d = selected(channel);
  u16 *w = d.identify_data;
  memset(w, 0, sizeof(d.identify_data));
  w[0] = 0x85C0;
  char serial[21];
  snprintf(serial, sizeof(serial), "QXCD0000%c           ", d.cd_unit_char);
  put_string(w + 10, serial, 10);
  put_string(w + 23, "ALPHA1  ", 4);
  put_string(w + 27, d.model, 20);
  w[48] = 0x0001;
  w[49] = bmdma_present() ? 0x0300 : 0x0200;
  w[53] = 0x0003;
  w[63] = 0x0103;
  w[64] = 0x0001;
  w[65] = 180;
  w[66] = 180;
  w[67] = 300;
  w[68] = 180;
  w[71] = 30;
  w[72] = 30;
  w[80] = 0x001E;
  d.identify_valid = true;
}
