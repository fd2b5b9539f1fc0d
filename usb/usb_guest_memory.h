#pragma once
// Guest memory as the USB host controllers reach it as bus masters: descriptor words and
// transfer data, moved page by page.

#include "frame/types.h"

// A word that crosses a page boundary is moved in two pieces, one per page.
u32 usb_guest_read_dword(u32 addr);
void usb_guest_write_dword(u32 addr, u32 value);
// Bytes of pages without a host address (device memory, beyond RAM) are left as they were.
void usb_guest_copy_from(u32 addr, u8 *dst, unsigned len);
// Writes go page by page: plain RAM by one copy, every other page by the physical write path,
// which drops what falls outside guest RAM or into ROM and follows the chipset's shadow-RAM
// settings (firmware keeps its USB buffers in the shadowed BIOS area); either way the processor
// drops any code it decoded from the bytes written.
void usb_guest_copy_to(u32 addr, const u8 *src, unsigned len);
