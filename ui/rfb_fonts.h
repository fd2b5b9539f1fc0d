// Built-in fonts of the RFB back end: an 8 x 16 code-page-437 text font (16 bytes a glyph, bit 0
// the leftmost pixel) shown until the guest loads its own, and an 8 x 8 font for the status bar
// (8 bytes a glyph, bit 7 the leftmost pixel).
#pragma once

#include "frame/types.h"

extern const u8 qx_vgafont[256 * 16];
extern const u8 sdl_font8x8[256 * 8];
