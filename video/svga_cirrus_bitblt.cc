// Cirrus BitBLT engine: raster operations, video-to-video copies, pattern copies, solid fills,
// colour expansion and CPU-to-video transfers, and the memory-mapped BLT registers.
//
// Every rectangle, pattern and source run is checked against video memory before the engine
// touches it; an operation that would leave video memory is refused with an error line.
#include <cstring>

#include "video/svga_cirrus.h"

namespace {

// One raster-operation code in both directions.
#define CIRRUS_ROP(name, expr)                                                                     \
  void rop_fwd_##name(u8 *dst, const u8 *src, int dstpitch, int srcpitch, int width, int height) { \
    for (int y = 0; y < height; y++, dst += dstpitch, src += srcpitch) {                           \
      for (int x = 0; x < width; x++) {                                                            \
        u8 d = dst[x];                                                                             \
        u8 s = src ? src[x] : 0;                                                                   \
        (void)s;                                                                                   \
        (void)d;                                                                                   \
        dst[x] = (u8)(expr);                                                                       \
      }                                                                                            \
    }                                                                                              \
  }                                                                                                \
  void rop_bkwd_##name(u8 *dst, const u8 *src, int dstpitch, int srcpitch, int width,              \
                       int height) {                                                               \
    for (int y = 0; y < height; y++, dst += dstpitch, src += srcpitch) {                           \
      for (int x = 0; x < width; x++) {                                                            \
        u8 d = dst[-x];                                                                            \
        u8 s = src ? src[-x] : 0;                                                                  \
        (void)s;                                                                                   \
        (void)d;                                                                                   \
        dst[-x] = (u8)(expr);                                                                      \
      }                                                                                            \
    }                                                                                              \
  }

// Each line generates a forward and a backward function. The cast to u8 drops the high bits that ~
// sets after integer promotion: src_and_notdst with s = 0xF0 and d = 0xCC stores 0x30. A null
// source counts as zero bytes.
CIRRUS_ROP(0, 0)
CIRRUS_ROP(src_and_dst, s &d)
CIRRUS_ROP(nop, d)
CIRRUS_ROP(src_and_notdst, s & ~d)
CIRRUS_ROP(notdst, ~d)
CIRRUS_ROP(src, s)
CIRRUS_ROP(1, 0xFF)
CIRRUS_ROP(notsrc_and_dst, ~s &d)
CIRRUS_ROP(src_xor_dst, s ^ d)
CIRRUS_ROP(src_or_dst, s | d)
CIRRUS_ROP(notsrc_or_notdst, ~s | ~d)
CIRRUS_ROP(src_notxor_dst, ~(s ^ d))
CIRRUS_ROP(src_or_notdst, s | ~d)
CIRRUS_ROP(notsrc, ~s)
CIRRUS_ROP(notsrc_or_dst, ~s | d)
CIRRUS_ROP(notsrc_and_notdst, ~(s | d))

struct rop_entry_t {
  // Compared with the value of control register 32h.
  u8 code;
  qx_cirrus_rop_fn fwd;
  qx_cirrus_rop_fn bkwd;
};

#define ROP_ENTRY(code, name) \
  { code, rop_fwd_##name, rop_bkwd_##name }
const rop_entry_t rop_table[] = {
    ROP_ENTRY(0x00, 0),
    ROP_ENTRY(0x05, src_and_dst),
    ROP_ENTRY(0x06, nop),
    ROP_ENTRY(0x09, src_and_notdst),
    ROP_ENTRY(0x0B, notdst),
    ROP_ENTRY(0x0D, src),
    ROP_ENTRY(0x0E, 1),
    ROP_ENTRY(0x50, notsrc_and_dst),
    ROP_ENTRY(0x59, src_xor_dst),
    ROP_ENTRY(0x6D, src_or_dst),
    ROP_ENTRY(0x90, notsrc_or_notdst),
    ROP_ENTRY(0x95, src_notxor_dst),
    ROP_ENTRY(0xAD, src_or_notdst),
    ROP_ENTRY(0xD0, notsrc),
    ROP_ENTRY(0xD6, notsrc_or_dst),
    ROP_ENTRY(0xDA, notsrc_and_notdst),
};

// Returns null for a code that is not in the table, so callers must supply their own fallback.
const rop_entry_t *find_rop(u8 rop) {
  for (const auto &e : rop_table) {
    if (e.code == rop) return &e;
  }
  return nullptr;
}

// Work line of an opaque colour expansion (up to 8192 bytes) and the 8 x 8 work pattern of up to
// 4 bytes per pixel.
u8 work_line[CIRRUS_BLT_MAX_WIDTH + 8];
u8 work_pattern[8 * 8 * 4];

// Low byte first: 0x7F at index 0x20 and 0x02 at 0x21 give 0x027F.
u16 blt_reg16(const u8 *reg, unsigned index) {
  return (u16)(reg[index] | (reg[index + 1] << 8));
}

// The casts to u32 come before the shifts, because a byte of 0x80 or more shifted left by 24 would
// not fit a signed int.
u32 blt_reg32(const u8 *reg, unsigned index) {
  return reg[index] | ((u32)reg[index + 1] << 8) | ((u32)reg[index + 2] << 16) |
         ((u32)reg[index + 3] << 24);
}

}  // namespace

// Does not return null: an unknown code is logged and replaced by the operation that leaves the
// destination as it is.
qx_cirrus_rop_fn qx_svga_cirrus_c::svga_get_fwd_rop_handler(u8 rop) {
  const rop_entry_t *e = find_rop(rop);
  if (e == nullptr) {
    theSvga->error("unknown ROP %02x", rop);
    return rop_fwd_nop;
  }
  return e->fwd;
}

qx_cirrus_rop_fn qx_svga_cirrus_c::svga_get_bkwd_rop_handler(u8 rop) {
  const rop_entry_t *e = find_rop(rop);
  if (e == nullptr) {
    theSvga->error("unknown ROP %02x", rop);
    return rop_bkwd_nop;
  }
  return e->bkwd;
}

// Ends the current operation. Clearing memsrc_remaining makes blt_collecting() false. The mode,
// the pitches, blt_routine and the redraw rectangle survive, so blt_redraw() still works after
// this call.
void qx_svga_cirrus_c::svga_reset_bitblt() {
  control.reg[0x31] &= ~0x13;
  bitblt.rop_handler = nullptr;
  bitblt.pixel_rop_handler = nullptr;
  bitblt.src = nullptr;
  bitblt.dst = nullptr;
  bitblt.memsrc_fill = nullptr;
  bitblt.memsrc_end = nullptr;
  bitblt.memsrc_remaining = 0;
}

// Acts on bit changes, not levels: bit 2 going from 1 to 0 aborts the operation, and bit 1 going
// from 0 to 1 starts one. Writing 0x02 while bit 1 is already set just stores the value and starts
// nothing.
void qx_svga_cirrus_c::svga_write_blt_status(u8 value) {
  u8 old = control.reg[0x31];
  control.reg[0x31] = value;
  if ((old & 0x04) && !(value & 0x04)) {
    svga_reset_bitblt();
    control.reg[0x31] = value & 0xEC;
  } else if (!(old & 0x02) && (value & 0x02)) {
    // Bit 0 is set before the call because an operation that completes inside svga_bitblt() clears
    // it through svga_reset_bitblt(). Set afterwards, it would stay on.
    control.reg[0x31] = value | 0x01;
    svga_bitblt();
  }
}

// Whether the rectangle of `height` lines of `width` bytes from `addr`, lines `pitch` apart
// (running towards lower addresses when backward), lies inside video memory.
bool qx_svga_cirrus_c::blt_fits(u32 addr, int pitch, int width, int height, bool backward) const {
  // Signed 64-bit arithmetic lets an address fall below zero without wrapping. For address 4096,
  // pitch -640 and 10 lines the span is -5760, so low is at most -1664 and the rectangle is
  // refused.
  s64 span = (s64)(height - 1) * pitch;
  s64 low = (s64)addr + (span < 0 ? span : 0);
  s64 high = (s64)addr + (span > 0 ? span : 0);
  // Lines run down from the address in a backward copy; expansions and patterns draw each
  // line upwards from it in both directions.
  if (backward) low -= width - 1;
  if (!backward || (bitblt.bltmode & 0xC0)) high += width - 1;
  return low >= 0 && high < (s64)memory_size;
}

// Whether the source of the current video-to-video operation lies inside video memory.
bool qx_svga_cirrus_c::blt_source_fits(u32 srcaddr) const {
  bool backward = bitblt.bltmode & 0x01;
  if (bitblt.bltmode & 0x40) {
    // An 8-line pattern: 32 bytes a line at 3 bytes per pixel, else 8 pixels; colour-expanded
    // patterns are 8 bytes.
    u32 length =
        (bitblt.bltmode & 0x80) ? 8 : (bitblt.pixelwidth == 3 ? 32 * 8 : 64 * bitblt.pixelwidth);
    // Rounded down to 8 bytes just as the setup does it; the dropped low bits select the first
    // pattern row, not an address.
    return (u64)(srcaddr & ~7u) + length <= memory_size;
  }
  if (bitblt.bltmode & 0x80) {
    // Colour expansion reads its bits forwards, one run of bytes per line.
    int w = (u16)(bitblt.bltwidth / bitblt.pixelwidth);
    // The extra byte covers widths that are not a whole number of pixels. With 17 bytes at 2 bytes
    // per pixel w is 8, yet transparent expansion steps x from 0 to 16, which is 9 pixels and 2
    // source bytes.
    u64 per_line = (u64)(w + 7) / 8 + 1;
    return (u64)srcaddr + per_line * bitblt.bltheight <= memory_size;
  }
  // srcpitch is already negative for a backward copy, as svga_bitblt() negates it before the setup
  // functions run.
  return blt_fits(srcaddr, bitblt.srcpitch, bitblt.bltwidth, bitblt.bltheight, backward);
}

// Fills four bytes, lowest first, whatever the pixel size; callers use the first pixelwidth of
// them. The lowest byte comes from a shadow register and the others from the control registers.
void qx_svga_cirrus_c::blt_colours(u8 *colour, bool background) const {
  if (background) {
    colour[0] = control.shadow_reg0;
    colour[1] = control.reg[0x10];
    colour[2] = control.reg[0x12];
    colour[3] = control.reg[0x14];
  } else {
    colour[0] = control.shadow_reg1;
    colour[1] = control.reg[0x11];
    colour[2] = control.reg[0x13];
    colour[3] = control.reg[0x15];
  }
}

// Register 2Fh counts destination bytes (0 to 31) at 3 bytes per pixel and pixels (0 to 7)
// otherwise. A value of 6 gives destination 6 and source 2 at 3 bytes per pixel, but destination
// 12 and source 6 at 2 bytes per pixel.
void qx_svga_cirrus_c::blt_skipleft(int *srcskipleft, int *dstskipleft) const {
  if (bitblt.pixelwidth == 3) {
    *dstskipleft = control.reg[0x2F] & 0x1F;
    *srcskipleft = *dstskipleft / 3;
  } else {
    *srcskipleft = control.reg[0x2F] & 0x07;
    *dstskipleft = *srcskipleft * bitblt.pixelwidth;
  }
}

void qx_svga_cirrus_c::blt_redraw() {
  redraw_area(redraw.x, redraw.y, redraw.w, redraw.h);
}

// Copies the registers into `bitblt`, checks the rectangle, then dispatches. Fills and
// video-to-video operations finish before it returns. A CPU-to-video operation is just prepared
// here, and svga_asyncbitblt_next() later draws it as data arrives.
void qx_svga_cirrus_c::svga_bitblt() {
  const u8 *reg = control.reg;
  bitblt.srcpitch = blt_reg16(reg, 0x26) & 0x1FFF;
  bitblt.dstpitch = blt_reg16(reg, 0x24) & 0x1FFF;
  // The registers hold the size minus one: 0x027F means 640 bytes. The result lies between 1 and
  // 8192, which is why one expanded line fits work_line.
  bitblt.bltwidth = (blt_reg16(reg, 0x20) & 0x1FFF) + 1;
  bitblt.bltheight = (blt_reg16(reg, 0x22) & 0x1FFF) + 1;
  // memory_size is a power of two, so the mask wraps addresses into video memory: with 2 MB,
  // 0x200010 becomes 0x10.
  u32 dstaddr = blt_reg32(reg, 0x28) & (memory_size - 1);
  bitblt.srcaddr = blt_reg32(reg, 0x2C) & (memory_size - 1);
  bitblt.bltmode = reg[0x30];
  bitblt.rop = reg[0x32];
  bitblt.modeext = reg[0x33];

  ldebug("BLT: src:0x%08x,dst 0x%08x,block %ux%u,mode 0x%02x,ROP 0x%02x", bitblt.srcaddr, dstaddr,
         bitblt.bltwidth, bitblt.bltheight, bitblt.bltmode, bitblt.rop);
  ldebug("BLT: srcpitch:0x%08x,dstpitch 0x%08x,modeext 0x%02x,writemask 0x%02x", bitblt.srcpitch,
         bitblt.dstpitch, bitblt.modeext, reg[0x2F]);

  // The redraw rectangle needs a pitch to divide by; a BLT without one would also write every
  // line over the first.
  if (bitblt.dstpitch == 0) {
    error("BLT: destination pitch 0 refused");
    svga_reset_bitblt();
    return;
  }
  u32 o = dstaddr - svga_display_start;
  // Depths below 8 bits count as one byte, which also keeps the divisions below from dividing by
  // zero.
  unsigned bpp = svga_bpp >= 8 ? svga_bpp / 8 : 1;
  redraw.y = (u16)(o / bitblt.dstpitch);
  redraw.x = (u16)((o % bitblt.dstpitch) / bpp);
  redraw.w = (u16)(bitblt.bltwidth / bpp);
  redraw.h = (u16)bitblt.bltheight;

  bitblt.pixelwidth = ((bitblt.bltmode >> 4) & 3) + 1;
  // With the pixel-size bits moved to pixelwidth, the routines can compare the mode with exact
  // values: 0x90 becomes 0x80 with a pixelwidth of 2.
  bitblt.bltmode &= ~0x30;

  if ((bitblt.bltmode & 0x06) == 0x06) {
    error("BLT: memory-to-memory copy is requested, ROP %02x", bitblt.rop);
    svga_reset_bitblt();
    return;
  }

  // Every destination pixel may reach pixelwidth - 1 bytes past the width.
  int dst_width = bitblt.bltwidth + bitblt.pixelwidth - 1;
  // A solid fill draws upwards even when the direction bit is set, so it is checked as a forward
  // operation.
  bool backward =
      (bitblt.bltmode & 0x01) && !((bitblt.modeext & 0x04) && (bitblt.bltmode & 0xCA) == 0xC0);
  // dstpitch is still positive at this point, so the check is given the sign that the drawing will
  // use.
  if (!(bitblt.bltmode & 0x02) && !blt_fits(dstaddr, bitblt.dstpitch * (backward ? -1 : 1),
                                            dst_width, bitblt.bltheight, backward)) {
    error("BLT: destination 0x%08x, %ux%u, pitch %d leaves video memory", dstaddr, bitblt.bltwidth,
          bitblt.bltheight, bitblt.dstpitch);
    svga_reset_bitblt();
    return;
  }

  // Handled before the pitches are negated, because the fill steps forwards and needs no source.
  if ((bitblt.modeext & 0x04) && (bitblt.bltmode & 0xCA) == 0xC0) {
    bitblt.rop_handler = svga_get_fwd_rop_handler(bitblt.rop);
    bitblt.pixel_rop_handler = bitblt.rop_handler;
    bitblt.dst = memory + dstaddr;
    svga_solidfill();
    svga_reset_bitblt();
    return;
  }

  if (bitblt.bltmode & 0x01) {
    bitblt.dstpitch = -bitblt.dstpitch;
    bitblt.srcpitch = -bitblt.srcpitch;
    bitblt.rop_handler = svga_get_bkwd_rop_handler(bitblt.rop);
    // Looked up directly because svga_get_fwd_rop_handler() would report an unknown code a second
    // time.
    const rop_entry_t *e = find_rop(bitblt.rop);
    bitblt.pixel_rop_handler = e ? e->fwd : rop_fwd_nop;
    redraw.y -= redraw.h;
    redraw.x -= redraw.w;
  } else {
    bitblt.rop_handler = svga_get_fwd_rop_handler(bitblt.rop);
    bitblt.pixel_rop_handler = bitblt.rop_handler;
  }
  ldebug("BLT redraw: x = %d, y = %d, w = %d, h = %d", redraw.x, redraw.y, redraw.w, redraw.h);

  if (bitblt.bltmode & 0x04) {
    svga_setup_bitblt_cputovideo(dstaddr, bitblt.srcaddr);
  } else if (!(bitblt.bltmode & 0x02)) {
    svga_setup_bitblt_videotovideo(dstaddr, bitblt.srcaddr);
  } else {
    svga_setup_bitblt_videotocpu(dstaddr, bitblt.srcaddr);
  }
}

void qx_svga_cirrus_c::svga_setup_bitblt_videotovideo(u32 dstaddr, u32 srcaddr) {
  if (!blt_source_fits(srcaddr)) {
    error("BLT: source 0x%08x leaves video memory", srcaddr);
    svga_reset_bitblt();
    return;
  }
  bitblt.dst = memory + dstaddr;
  if (bitblt.bltmode & 0x40) {
    // The low three bits choose the starting row in svga_patterncopy(): source 0x1003 means the
    // pattern at 0x1000, beginning with row 3.
    bitblt.src = memory + (srcaddr & ~7u);
    bitblt.blt_routine = &qx_svga_cirrus_c::svga_patterncopy;
  } else {
    bitblt.src = memory + srcaddr;
    bitblt.blt_routine = &qx_svga_cirrus_c::svga_simplebitblt;
  }
  (this->*bitblt.blt_routine)();
  // The routines advance dst and src as they draw, so the pointers are spent by now. The redraw
  // uses the separate rectangle, which the reset keeps.
  svga_reset_bitblt();
  blt_redraw();
}

// Draws nothing yet. srcpitch becomes the number of bytes used by one call of blt_routine,
// memsrc_end marks where that amount ends in the buffer, and memsrc_remaining counts the bytes
// still expected for the whole operation.
void qx_svga_cirrus_c::svga_setup_bitblt_cputovideo(u32 dstaddr, u32 srcaddr) {
  (void)srcaddr;
  bitblt.src = nullptr;
  bitblt.memsrc_fill = bitblt.memsrc_end = bitblt.memsrc;
  bitblt.dst = memory + dstaddr;
  // Removed so that the line routines see a plain 0 or 0x80 for the mode.
  bitblt.bltmode &= ~0x04;
  if (bitblt.bltmode & 0x40) {
    // A pattern is collected whole before anything is drawn: 8 bytes when it is to be expanded, or
    // for example 128 bytes at 2 bytes per pixel.
    bitblt.srcpitch = (bitblt.bltmode & 0x80) ? 8 : 64 * bitblt.pixelwidth;
    bitblt.memsrc_remaining = bitblt.srcpitch;
    bitblt.memsrc_end = bitblt.memsrc + bitblt.srcpitch;
    bitblt.blt_routine = &qx_svga_cirrus_c::svga_patterncopy_memsrc;
    return;
  }
  if (bitblt.bltmode & 0x80) {
    // A line of 100 pixels takes 16 source bytes when padded and 13 when not.
    int w = (u16)(bitblt.bltwidth / bitblt.pixelwidth);
    // Padded lines hold a multiple of 32 pixels, that is of 4 bytes.
    bitblt.srcpitch = (bitblt.modeext & 0x01) ? ((w + 31) / 32) * 4 : (w + 7) / 8;
    bitblt.blt_routine = (bitblt.bltmode & 0x08) ? &qx_svga_cirrus_c::svga_colorexpand_transp_memsrc
                                                 : &qx_svga_cirrus_c::svga_simplebitblt_memsrc;
  } else {
    // Each line is padded to a multiple of 4 bytes, so a width of 10 takes 12. The largest width,
    // 8192, just fills memsrc.
    bitblt.srcpitch = (bitblt.bltwidth + 3) & ~3;
    bitblt.blt_routine = &qx_svga_cirrus_c::svga_simplebitblt_memsrc;
  }
  bitblt.memsrc_remaining = bitblt.srcpitch * bitblt.bltheight;
  bitblt.memsrc_end = bitblt.memsrc + bitblt.srcpitch;
}

void qx_svga_cirrus_c::svga_setup_bitblt_videotocpu(u32 dstaddr, u32 srcaddr) {
  (void)dstaddr;
  (void)srcaddr;
  error("BLT: MEMSYSDEST is not implemented");
  bitblt.bltmode &= ~0x02;
}

// Transparent expansion of one line: set source bits draw the colour, clear ones leave the
// destination; with `repeat` the first byte of `bits` repeats across the line (a pattern line).
int qx_svga_cirrus_c::blt_transparent_line(u8 *dst, const u8 *bits, bool repeat) {
  u8 colour[4];
  // Inversion flips the source bits and switches to the background colour, so the clear bits are
  // the ones drawn.
  bool inverted = bitblt.modeext & 0x02;
  blt_colours(colour, inverted);
  u8 xor_mask = inverted ? 0xFF : 0x00;
  int srcskipleft, dstskipleft;
  blt_skipleft(&srcskipleft, &dstskipleft);
  const u8 *next = bits;
  u8 b = *next++ ^ xor_mask;
  // Starts at the first pixel after the skip: a skip of 3 gives 0x10, the fourth bit from the
  // left.
  unsigned mask = 0x80 >> srcskipleft;
  for (int x = dstskipleft; x < bitblt.bltwidth; x += bitblt.pixelwidth) {
    if ((mask & 0xFF) == 0) {
      b = (repeat ? *bits : *next++) ^ xor_mask;
      mask = 0x80;
    }
    if (b & mask) bitblt.pixel_rop_handler(dst + x, colour, 0, 0, bitblt.pixelwidth, 1);
    mask >>= 1;
  }
  // The caller starts its next line here. A line that ends inside a byte drops the remaining bits,
  // so 12 pixels use 2 bytes.
  return (int)(next - bits);
}

void qx_svga_cirrus_c::svga_simplebitblt() {
  // The direction bit is left out of the comparison because the signs of the pitches and the
  // choice of rop_handler already carry it.
  u8 mode = bitblt.bltmode & ~0x01;
  if (mode == 0) {
    ldebug("svga_cirrus: BITBLT");
    bitblt.rop_handler(bitblt.dst, bitblt.src, bitblt.dstpitch, bitblt.srcpitch, bitblt.bltwidth,
                       bitblt.bltheight);
    return;
  }
  if (mode == 0x88) {
    for (int y = 0; y < bitblt.bltheight; y++) {
      bitblt.src += blt_transparent_line(bitblt.dst, bitblt.src, false);
      bitblt.dst += bitblt.dstpitch;
    }
    return;
  }
  if (mode == 0x80) {
    int w = (u16)(bitblt.bltwidth / bitblt.pixelwidth);
    int srcskipleft, dstskipleft;
    blt_skipleft(&srcskipleft, &dstskipleft);
    for (int y = 0; y < bitblt.bltheight; y++) {
      // The line is expanded from its first pixel and the skip is then applied to both pointers,
      // so skipped pixels still use up their source bits.
      svga_colorexpand(work_line, bitblt.src, w, bitblt.pixelwidth);
      if (bitblt.bltwidth > dstskipleft) {
        bitblt.pixel_rop_handler(bitblt.dst + dstskipleft, work_line + dstskipleft, 0, 0,
                                 bitblt.bltwidth - dstskipleft, 1);
      }
      bitblt.dst += bitblt.dstpitch;
      // Each source line begins on a byte boundary.
      bitblt.src += (w + 7) / 8;
    }
    return;
  }
  error("SIMPLE BLT: unknown bltmode %02x", bitblt.bltmode);
}

// Serves patterns from video memory and from the CPU; bitblt.src must point at pattern row 0. The
// low three bits of srcaddr give the first row, and r wraps from 7 to 0.
void qx_svga_cirrus_c::svga_patterncopy() {
  int srcskipleft, dstskipleft;
  blt_skipleft(&srcskipleft, &dstskipleft);
  int line_length;
  if ((bitblt.bltmode & 0x80) && (bitblt.bltmode & 0x08)) {
    int r = bitblt.srcaddr & 7;
    for (int y = 0; y < bitblt.bltheight; y++) {
      blt_transparent_line(bitblt.dst, bitblt.src + r, true);
      bitblt.dst += bitblt.dstpitch;
      r = (r + 1) & 7;
    }
    return;
  }
  if (bitblt.bltmode & 0x80) {
    // The 64 bits become 64 coloured pixels, and from there the pattern is tiled like one that was
    // in colour from the start.
    svga_colorexpand(work_pattern, bitblt.src, 64, bitblt.pixelwidth);
    bitblt.src = work_pattern;
    bitblt.bltmode &= ~0x80;
    line_length = 8 * bitblt.pixelwidth;
  } else {
    // At 3 bytes per pixel a stored colour row takes 32 bytes, 24 of them pixels, whereas the
    // expanded work pattern is packed with 24 bytes per row.
    line_length = bitblt.pixelwidth == 3 ? 32 : 8 * bitblt.pixelwidth;
  }
  // Just the pattern bit may be left by now. A set direction bit, or the transparency bit without
  // colour expansion, ends up here.
  if ((bitblt.bltmode & ~0x40) != 0) {
    error("PATTERNCOPY: unknown bltmode %02x", bitblt.bltmode);
    return;
  }
  ldebug("svga_cirrus: PATTERN COPY");
  int r = bitblt.srcaddr & 7;
  int pattern_width = 8 * bitblt.pixelwidth;
  for (int y = 0; y < bitblt.bltheight; y++) {
    for (int x = dstskipleft; x < bitblt.bltwidth; x += bitblt.pixelwidth) {
      // The pattern repeats from the left edge of the rectangle: at 2 bytes per pixel, x = 18
      // gives 18 % 16 = 2, the second pixel of the row.
      bitblt.pixel_rop_handler(bitblt.dst + x, bitblt.src + line_length * r + (x % pattern_width),
                               0, 0, bitblt.pixelwidth, 1);
    }
    bitblt.dst += bitblt.dstpitch;
    r = (r + 1) & 7;
  }
}

void qx_svga_cirrus_c::svga_solidfill() {
  ldebug("BLT: SOLIDFILL");
  u8 colour[4];
  blt_colours(colour, false);
  for (int y = 0; y < bitblt.bltheight; y++) {
    // The last pixel may pass the width: 10 bytes at 4 bytes per pixel are drawn at x = 0, 4 and
    // 8, up to byte 11. The dst_width check in svga_bitblt() allows for this.
    for (int x = 0; x < bitblt.bltwidth; x += bitblt.pixelwidth) {
      bitblt.pixel_rop_handler(bitblt.dst + x, colour, 0, 0, bitblt.pixelwidth, 1);
    }
    bitblt.dst += bitblt.dstpitch;
  }
  blt_redraw();
}

// Draws the one line held in memsrc. Moving dst to the next line is left to
// svga_asyncbitblt_next().
void qx_svga_cirrus_c::svga_simplebitblt_memsrc() {
  ldebug("svga_cirrus: BLT, cpu-to-video");
  if (bitblt.bltmode == 0) {
    bitblt.rop_handler(bitblt.dst, bitblt.memsrc, 0, 0, bitblt.bltwidth, 1);
  } else if (bitblt.bltmode == 0x80) {
    ldebug("svga_cirrus: COLOR EXPAND");
    int w = (u16)(bitblt.bltwidth / bitblt.pixelwidth);
    int srcskipleft, dstskipleft;
    blt_skipleft(&srcskipleft, &dstskipleft);
    svga_colorexpand(work_line, bitblt.memsrc, w, bitblt.pixelwidth);
    if (bitblt.bltwidth > dstskipleft) {
      bitblt.pixel_rop_handler(bitblt.dst + dstskipleft, work_line + dstskipleft, 0, 0,
                               bitblt.bltwidth - dstskipleft, 1);
    }
  } else {
    error("cpu-to-video BLT: unknown bltmode %02x", bitblt.bltmode);
  }
}

void qx_svga_cirrus_c::svga_colorexpand_transp_memsrc() {
  ldebug("BLT, cpu-to-video, transparent");
  // The returned byte count is not needed, because the next line is brought to the start of memsrc
  // again.
  blt_transparent_line(bitblt.dst, bitblt.memsrc, false);
}

void qx_svga_cirrus_c::svga_patterncopy_memsrc() {
  info("svga_patterncopy_memsrc() - not tested");
  bitblt.src = bitblt.memsrc;
  svga_patterncopy();
  // The whole rectangle is drawn by this one call, and zero tells svga_asyncbitblt_next() that the
  // operation is over.
  bitblt.memsrc_remaining = 0;
  blt_redraw();
}

// Draws one collected unit, a line or a complete pattern. Returns 0 while more source data is
// expected and 1 once the operation has ended.
int qx_svga_cirrus_c::svga_asyncbitblt_next() {
  if (bitblt.blt_routine == nullptr) {
    panic("svga_asyncbitblt_next: unexpected call");
    svga_reset_bitblt();
    return 1;
  }
  (this->*bitblt.blt_routine)();
  if (bitblt.memsrc_remaining <= 0) {
    svga_reset_bitblt();
    return 1;
  }
  // With 12 bytes a line and 5 lines the count runs 60, 48 and so on down to 0 after the fifth
  // line, which leads to the final redraw.
  bitblt.memsrc_remaining -= bitblt.srcpitch;
  bitblt.dst += bitblt.dstpitch;
  if (bitblt.memsrc_remaining > 0) {
    size_t left =
        bitblt.memsrc_end > bitblt.memsrc_fill ? 0 : bitblt.memsrc_fill - bitblt.memsrc_end;
    // Bytes collected beyond the end of this line belong to the next one and move to the front.
    // The two ranges can overlap, so memcpy would not do.
    memmove(bitblt.memsrc, bitblt.memsrc_end, left);
    bitblt.memsrc_fill = bitblt.memsrc + left;
    return 0;
  }
  blt_redraw();
  svga_reset_bitblt();
  return 1;
}

// Writes count * pixelwidth bytes, and dst must have room for them. The highest bit is the
// leftmost pixel: 0xA0 gives the foreground colour to pixels 0 and 2 and the background colour to
// the other six.
void qx_svga_cirrus_c::svga_colorexpand(u8 *dst, const u8 *src, int count, int pixelwidth) {
  ldebug("svga_cirrus: COLOR EXPAND");
  // The colour arrays hold four bytes, so a larger pixel size would read past them.
  if (pixelwidth < 1 || pixelwidth > 4) {
    panic("COLOREXPAND: unknown pixelwidth %u", (unsigned)pixelwidth);
    return;
  }
  u8 fg[4], bg[4];
  blt_colours(fg, false);
  blt_colours(bg, true);
  for (int i = 0; i < count; i++) {
    bool set = src[i / 8] & (0x80 >> (i % 8));
    memcpy(dst + i * pixelwidth, set ? fg : bg, pixelwidth);
  }
}

// Register index behind each MMIO offset of the BLT block (0xFF: none).
static u8 mmio_blt_index(u32 offset) {
  // Indexed by the MMIO offset: 0x10, for example, leads to register 28h, the lowest byte of the
  // destination address.
  static const u8 index[0x24] = {
      0x00, 0x10, 0x12, 0x14, 0x01, 0x11, 0x13, 0x15, 0x20, 0x21, 0x22, 0x23,
      0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
      0x30, 0xFF, 0x32, 0x33, 0x34, 0x35, 0xFF, 0xFF, 0x38, 0x39, 0xFF, 0xFF,
  };
  // The start and status register lies beyond the table and is mapped separately.
  if (offset == 0x40) return 0x31;
  return offset < sizeof(index) ? index[offset] : 0xFF;
}

u8 qx_svga_cirrus_c::svga_mmio_blt_read(u32 offset) {
  u8 value = 0xFF;
  u8 index = mmio_blt_index(offset);
  if (offset == 0x00) {
    // Offsets 0x00 and 0x04 use the shadow registers, where blt_colours() takes the lowest colour
    // bytes, and not control registers 0 and 1.
    value = control.shadow_reg0;
  } else if (offset == 0x04) {
    value = control.shadow_reg1;
  } else if (offset == 0x1E || offset == 0x1F) {
    error("CLGD543x_MMIO_BLTTRANSPARENTCOLOR");
  } else if (offset == 0x22 || offset == 0x23) {
    error("CLGD543x_MMIO_BLTTRANSPARENTCOLORMASK");
  } else if (index != 0xFF) {
    // Uses the indexed register path with port 3CFh, so both ways of access share one
    // implementation.
    value = (u8)svga_read_control(0x3CF, index);
  } else {
    error("MMIO blt read - address 0x%04x", offset);
  }
  ldebug("MMIO blt read - address 0x%04x, value 0x%02x", offset, value);
  return value;
}

void qx_svga_cirrus_c::svga_mmio_blt_write(u32 offset, u8 value) {
  ldebug("MMIO blt write - address 0x%04x, value 0x%02x", offset, value);
  u8 index = mmio_blt_index(offset);
  if (offset == 0x00) {
    control.shadow_reg0 = value;
  } else if (offset == 0x04) {
    control.shadow_reg1 = value;
  } else if (offset == 0x19) {
    // not a register
  } else if (offset == 0x1E || offset == 0x1F) {
    error("CLGD543x_MMIO_BLTTRANSPARENTCOLOR");
  } else if (offset == 0x22 || offset == 0x23) {
    error("CLGD543x_MMIO_BLTTRANSPARENTCOLORMASK");
  } else if (index != 0xFF) {
    // Passed on as an indexed write to port 3CFh and not stored directly, so register handling
    // stays in svga_write_control().
    svga_write_control(0x3CF, index, value);
  } else {
    error("MMIO blt write - address 0x%04x, value 0x%02x", offset, value);
  }
}
