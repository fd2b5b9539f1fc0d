// State shared by the VGA source files (registers, memory, refresh, extension).
#pragma once

#include "frame/types.h"

// Screen size and text cell height minus one last handed to the display.
extern unsigned old_iWidth;
extern unsigned old_iHeight;
extern unsigned old_MSL;

// Plane p of the plain VGA lies p * 64 KB into video memory.
#define VGA_PLANE_SIZE 0x10000
#define VGA_PLANE_MASK 0xFFFF
// Plane 2, which holds the font, starts 128 KB into video memory.
#define VGA_FONT_PLANE_OFFSET 0x20000

// Option helpers: a missing option reads as its default.
const char *vga_option_string(const char *path, const char *dflt);
s64 vga_option_num(const char *path, s64 dflt);
bool vga_option_bool(const char *path, bool dflt);
