// Records exchanged between the display adapters and the display back ends.
#pragma once

#include "frame/types.h"

// Text-mode details handed (by value) with every text refresh.
struct qx_vga_tminfo_t {
  u16 start_address;          // byte offset in plane 0 of the first displayed character
  u8 cursor_start_line;       // CRTC 0x0A & 0x3F, plus 0x20 in the hidden blink phase
  u8 cursor_end_line;         // CRTC 0x0B & 0x1F
  u16 line_offset;            // bytes per text row
  u16 line_compare;           // split-screen scan line
  u8 pan_x;                   // horizontal pixel panning
  u8 pan_y;                   // preset row scan
  u32 line_graphics_enabled;  // ninth column repeats the eighth for line-drawing glyphs
  u32 panning_below_split;    // attribute mode control bit 5
  u8 blink_state;             // QX_TEXT_BLINK_* bits
};

#define QX_TEXT_BLINK_MODE 0x01    // blinking enabled
#define QX_TEXT_BLINK_TOGGLE 0x02  // the phase changed in this refresh
#define QX_TEXT_BLINK_STATE 0x04   // visible phase

// Host frame-buffer layout reported by a display for direct drawing.
struct qx_svga_tileinfo_t {
  u16 bits_per_pixel;  // a pixel occupies bits_per_pixel / 8 bytes
  u16 line_bytes;      // bytes from one frame-buffer line to the next
  u8 red_top;          // bit position just above the red component (16 for 5-6-5)
  u8 green_top;
  u8 blue_top;
  u8 indexed;        // host pixels are palette indexes
  u8 little_endian;  // multi-byte pixels stored low byte first
  u32 red_mask;
  u32 green_mask;
  u32 blue_mask;
};
