// The mixer registers and the IRQ and DMA selection they drive.
#include <cstring>

#include "platform/devices.h"
#include "ports/sb16.h"

namespace {

// Left/right pair of a 4-bit volume register: each nibble becomes the high nibble of its 5-bit
// register.
void split_pair(u8 *reg, u8 value, int left) {
  // Bit 3, the lowest bit of the 5-bit value, is set in both halves: 0xa3 gives 0xa8 on the left
  // and 0x38 on the right.
  reg[left] = (u8)((value & 0xf0) | 0x08);
  reg[left + 1] = (u8)(((value << 4) & 0xf0) | 0x08);
}

// Inverse of the IRQ decoding in set_irq_dma, which uses it to put the old line's code back in
// register 0x80. The default stands for IRQ 5.
u8 irq_code(int irq) {
  switch (irq) {
    case 2: return 0x01;
    case 7: return 0x04;
    case 10: return 0x08;
    default: return 0x02;
  }
}

}  // namespace

// Registers 0x80 to 0x82 are left alone, so a mixer reset keeps the IRQ and DMA selection and the
// interrupt status bits.
void qx_sb16_c::reset_mixer() {
  writelog(4, "Initializing mixer...");
  mixer_reg[0x04] = mixer_reg[0x22] = mixer_reg[0x26] = 0xcc;
  mixer_reg[0x0a] = mixer_reg[0x28] = mixer_reg[0x2e] = 0x00;
  for (int i = 0x30; i <= 0x35; i++) mixer_reg[i] = 0xc0;
  for (int i = 0x36; i <= 0x3b; i++) mixer_reg[i] = 0x00;
  mixer_reg[0x3c] = 0x1f;
  mixer_reg[0x3d] = 0x15;
  mixer_reg[0x3e] = 0x0b;
  for (int i = 0x3f; i <= 0x43; i++) mixer_reg[i] = 0x00;
  for (int i = 0x44; i <= 0x47; i++) mixer_reg[i] = 0x80;
  mixer_regindex = 0;
}

// A volume change goes to both views of that volume, so the guest may write one form and read the
// other. An index that no branch handles is dropped without being stored; 0x82 is one, so the
// guest cannot alter the interrupt status here.
void qx_sb16_c::mixer_writedata(u32 value) {
  u8 v = (u8)value;
  u8 index = mixer_regindex;
  // The 4-bit volume registers and their 5-bit left and right mirrors.
  static const u8 kPairs[5][2] = {
      {0x22, 0x30}, {0x04, 0x32}, {0x26, 0x34}, {0x28, 0x36}, {0x2e, 0x38}};
  switch (index) {
    case 0x00: reset_mixer(); return;
    case 0x80:
    case 0x81:
      mixer_reg[index] = v;
      // May rewrite the byte just stored when its code is not accepted, so that a later read shows
      // the selection in force.
      set_irq_dma();
      return;
    case 0x0a:
      mixer_reg[index] = v;
      // Three bits widened to five: 5 becomes 0xb8, and the shift in case 0x3a turns 0xb8 back
      // into 5.
      mixer_reg[0x3a] = (u8)(((v << 5) | 0x18) & 0xff);
      break;
    case 0x3a:
      mixer_reg[index] = v;
      mixer_reg[0x0a] = (u8)(v >> 5);
      break;
    default: {
      bool known = false;
      for (const auto &pair : kPairs) {
        if (index == pair[0]) {
          mixer_reg[index] = v;
          split_pair(mixer_reg, v, pair[1]);
          known = true;
        } else if (index == pair[1]) {
          mixer_reg[index] = v;
          // Only the nibble of the written side changes: with 0xcc in 0x22, writing 0x58 to 0x30
          // gives 0x5c, and writing 0xa0 to 0x31 then gives 0x5a.
          mixer_reg[pair[0]] = (u8)((mixer_reg[pair[0]] & 0x0f) | (v & 0xf0));
          known = true;
        } else if (index == pair[1] + 1) {
          mixer_reg[index] = v;
          mixer_reg[pair[0]] = (u8)((mixer_reg[pair[0]] & 0xf0) | (v >> 4));
          known = true;
        }
      }
      if (!known && index >= 0x3b && index <= 0x47) {
        mixer_reg[index] = v;
        known = true;
      }
      if (!known) return;
    }
  }
  writelog(4, "mixer register %02x set to %02x", index, mixer_reg[index]);
}

u32 qx_sb16_c::mixer_readdata() {
  writelog(4, "read from mixer register %02x returns %02x", mixer_regindex,
           mixer_reg[mixer_regindex]);
  return mixer_reg[mixer_regindex];
}

void qx_sb16_c::set_irq_dma() {
  int newirq;
  switch (mixer_reg[0x80]) {
    case 0x01: newirq = 2; break;
    case 0x02: newirq = 5; break;
    case 0x04: newirq = 7; break;
    case 0x08: newirq = 10; break;
    default:
      newirq = 5;
      writelog(3, "Bad value %02x in mixer register 0x80. IRQ set to %d", mixer_reg[0x80], newirq);
      mixer_reg[0x80] = 0x02;
  }
  if (newirq != irq) {
    // When the guest moves the card, another device's line is not taken over: the card stays
    // where it was.
    const char *owner = qx_devices.irq_owner((unsigned)newirq);
    // A positive irq means the card already holds a line. On the first selection there is none to
    // fall back to, so the new line is registered whoever owns it.
    if (irq > 0 && owner && strcmp(owner, "SB16") != 0) {
      error("IRQ %d is in use by %s; the card keeps IRQ %d", newirq, owner, irq);
      mixer_reg[0x80] = irq_code(irq);
    } else {
      if (irq > 0) DEV_unregister_irq((unsigned)irq, "SB16");
      irq = newirq;
      DEV_register_irq((unsigned)irq, "SB16");
    }
  }

  int newdma8;
  switch (mixer_reg[0x81] & 0x0f) {
    case 0x1: newdma8 = 0; break;
    case 0x2: newdma8 = 1; break;
    case 0x8: newdma8 = 3; break;
    default:
      newdma8 = 1;
      writelog(3, "Bad value %02x in mixer register 0x81. DMA8 set to %d", mixer_reg[0x81],
               newdma8);
      // Only the low nibble is replaced; the high one still holds the 16-bit choice decoded below.
      mixer_reg[0x81] = (u8)((mixer_reg[0x81] & 0xf0) | (1 << newdma8));
  }
  // The flag forces the first registration even when dma8 already equals the decoded channel.
  if (!dma8_registered || newdma8 != dma8) {
    if (dma8_registered) DEV_dma_unregister_channel((unsigned)dma8);
    dma8 = newdma8;
    DEV_dma_register_8bit_channel((unsigned)dma8, dma_read8, dma_write8, "SB16");
    dma8_registered = true;
  }

  int newdma16;
  switch (mixer_reg[0x81] >> 4) {
    case 0x0: newdma16 = 0; break;
    case 0x2: newdma16 = 5; break;
    case 0x4: newdma16 = 6; break;
    case 0x8: newdma16 = 7; break;
    default:
      newdma16 = 0;
      writelog(3, "Bad value %02x in mixer register 0x81. DMA16 set to %d", mixer_reg[0x81],
               newdma16);
      mixer_reg[0x81] &= 0x0f;
  }
  if (newdma16 != dma16) {
    // During the first selection no 16-bit channel has been registered here yet, so there is none
    // to release.
    if (dma16 != 0 && irq_dma_selected) DEV_dma_unregister_channel((unsigned)dma16);
    dma16 = newdma16;
    if (dma16 != 0)
      DEV_dma_register_16bit_channel((unsigned)dma16, dma_read16, dma_write16, "SB16");
  }

  if (irq_dma_selected) writelog(1, "Resources set to I%d D%d H%d", irq, dma8, dma16);
  irq_dma_selected = true;
}

// Clears `bits` in the interrupt status register and lowers the line when no source is left.
void qx_sb16_c::lower_card_irq_if_idle(u8 bits) {
  mixer_reg[0x82] &= (u8)~bits;
  // Bits 0 to 2 are the sources that share the one line; while another of them is set the line
  // stays up.
  if ((mixer_reg[0x82] & 0x07) == 0) DEV_pic_lower_irq((unsigned)irq);
}
