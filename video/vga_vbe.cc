// The display extension: linear high-resolution modes behind the index port 0x1CE and the data
// port 0x1CF, with 16 MB of video memory, a 64 KB banked window at 0xA0000 and a 16 MB linear
// frame buffer.
//
// Geometry registers are checked so that the displayed area always lies inside video memory; a
// refused write keeps the old value.
#include <cstring>

#include "platform/devices.h"
#include "video/screen_port.h"
#include "video/vga.h"
#include "video/vga_internal.h"

namespace {

// The same register interface is also known under a second series of identification values,
// which SeaVGABIOS and guests' display drivers probe for; they are accepted as the extension's own.
constexpr u32 kOtherDispiId0 = 0xB0C0;
constexpr u32 kOtherDispiId5 = 0xB0C5;

// Both series are contiguous and their end values are included, so 0xB0C3 is accepted and 0xB0C6
// is not.
bool known_dispi_id(u32 value) {
  return (value >= VBE_DISPI_ID0 && value <= VBE_DISPI_ID5) ||
         (value >= kOtherDispiId0 && value <= kOtherDispiId5);
}

}  // namespace

// Port accesses are served by theVga, whatever pointer was registered with the handler.
u32 qx_vga_c::vbe_read_handler(void *this_ptr, u32 address, unsigned io_len) {
  (void)this_ptr;
  return theVga->vbe_read(address, io_len);
}

void qx_vga_c::vbe_write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len) {
  (void)this_ptr;
  theVga->vbe_write(address, value, io_len);
}

// lfb_address follows the PCI base register only when the bridge accepts the new mapping;
// otherwise the old address stays in force. vbe_mem_read() and vbe_mem_write() use it to tell the
// linear buffer from the banked window.
bool qx_vga_c::vbe_set_base_addr(u32 *addr, u8 *pci_conf) {
  if (!qx_devices.pci_bridge_dev->pci_set_base_mem(this, mem_read_handler, mem_write_handler, addr,
                                                   pci_conf, VBE_DISPI_TOTAL_VIDEO_MEMORY_BYTES)) {
    return false;
  }
  vbe.lfb_address = *addr;
  return true;
}

u32 qx_vga_c::vbe_read(u32 address, unsigned io_len) {
  (void)io_len;
  if (address == VBE_DISPI_IOPORT_INDEX) return vbe.curindex;
  switch (vbe.curindex) {
    case VBE_DISPI_INDEX_ID: return vbe.cur_dispi;
    // While the capabilities flag is set, the three geometry registers report the limits instead
    // of the current mode. A guest must clear the flag to read back what it has set.
    case VBE_DISPI_INDEX_XRES: return vbe.get_capabilities ? vbe.limit_xres : vbe.xres;
    case VBE_DISPI_INDEX_YRES: return vbe.get_capabilities ? vbe.limit_yres : vbe.yres;
    case VBE_DISPI_INDEX_BPP: return vbe.get_capabilities ? vbe.limit_bpp : vbe.bpp;
    case VBE_DISPI_INDEX_ENABLE:
      // The linear-buffer and no-clear flags of the last write are not reported back.
      return vbe.enabled | (vbe.get_capabilities ? VBE_DISPI_GETCAPS : 0) |
             (vbe.dac_8bit ? VBE_DISPI_8BIT_DAC : 0);
    case VBE_DISPI_INDEX_BANK: return vbe.bank;
    case VBE_DISPI_INDEX_VIRT_WIDTH: return vbe.virtual_xres;
    case VBE_DISPI_INDEX_VIRT_HEIGHT: return vbe.virtual_yres;
    case VBE_DISPI_INDEX_X_OFFSET: return vbe.offset_x;
    case VBE_DISPI_INDEX_Y_OFFSET: return vbe.offset_y;
    // Counted in units of 64 KB, so 16 MB reads as 256.
    case VBE_DISPI_INDEX_VIDEO_MEMORY_64K: return VBE_DISPI_TOTAL_VIDEO_MEMORY_MB * 16;
    default:
      panic("VBE unknown data read index 0x%x", vbe.curindex);
      panic("VBE_read shouldn't reach this");
      return 0;
  }
}

// Bytes of video memory one pixel plane of the current depth can address.
static u32 vbe_plane_limit(const qx_vga_c *vga) {
  // In 4-bit modes offsets count bytes inside one plane, which is the same range vga_pixel() wraps
  // to.
  return vga->vbe.bpp == 4 ? (1u << VBE_DISPI_4BPP_PLANE_SHIFT)
                           : VBE_DISPI_TOTAL_VIDEO_MEMORY_BYTES;
}

// Byte offset of the horizontal display start within a line.
static u32 vbe_x_bytes(const qx_vga_c *vga, u32 x) {
  // Eight 4-bit pixels share one byte offset across the planes, so the start moves in steps of
  // eight: x = 12 gives byte 1, the same as x = 8.
  return vga->vbe.bpp == 4 ? x / 8 : x * vga->vbe.bpp_multiplier;
}

// Marks the whole tile grid, not just the part the current mode shows; the update loops stop at
// the mode's own size.
void qx_vga_c::vbe_mark_all() {
  memory_changed = 1;
  for (unsigned x = 0; x < VGA_TILE_COLUMNS; x++) {
    for (unsigned y = 0; y < VGA_TILE_ROWS; y++) tile_dirty[x][y] = 1;
  }
}

void qx_vga_c::vbe_write(u32 address, u32 value, unsigned io_len) {
  (void)io_len;
  if (address == VBE_DISPI_IOPORT_INDEX) {
    // Any index is accepted here. An unknown one is reported when the data port is used.
    vbe.curindex = (u16)value;
    return;
  }
  switch (vbe.curindex) {
    case VBE_DISPI_INDEX_ID: {
      static unsigned count = 0;
      if (known_dispi_id(value)) {
        vbe.cur_dispi = (u16)value;
        // Caps the log at 100 messages, since a guest may repeat the write; the identification
        // itself is still stored.
        if (count < 100) {
          count++;
          info("VBE known Display Interface %x", value);
        }
      } else {
        // Video BIOSes probe for the interface versions they know by writing them here; an
        // identification we do not speak is the guest's probe, not a reason to stop the run.
        info("VBE unknown Display Interface %x", value);
      }
      break;
    }
    case VBE_DISPI_INDEX_XRES:
      // Resolution and depth are frozen while the mode is on, because line_offset and
      // visible_screen_size are derived from them at enable time.
      if (vbe.enabled) {
        error("VBE set xres during vbe enabled!");
      } else if (value > VBE_DISPI_MAX_XRES) {
        info("VBE set xres more then max xres (%d)", value);
      } else {
        vbe.xres = (u16)value;
        info("VBE set xres (%d)", value);
      }
      break;
    case VBE_DISPI_INDEX_YRES:
      if (vbe.enabled) {
        error("VBE set yres during vbe enabled!");
      } else if (value > VBE_DISPI_MAX_YRES) {
        info("VBE set yres more then max yres (%d)", value);
      } else {
        vbe.yres = (u16)value;
        info("VBE set yres (%d)", value);
      }
      break;
    case VBE_DISPI_INDEX_BPP:
      if (vbe.enabled) {
        error("VBE set bpp during vbe enabled!");
        break;
      }
      // Zero selects the default depth of 8 bits.
      if (value == 0) value = 8;
      if (value == 4 || value == 8 || value == 15 || value == 16 || value == 24 || value == 32) {
        vbe.bpp = (u16)value;
        info("VBE set bpp (%d)", value);
      } else {
        error("VBE set bpp with unknown bpp (%d)", value);
      }
      break;
    case VBE_DISPI_INDEX_ENABLE: {
      // The geometry is set up only on the change from off to on. Writing the enable bit again in
      // a running mode keeps offsets, virtual size and memory, and just updates the flags handled
      // further down.
      if ((value & VBE_DISPI_ENABLED) && !vbe.enabled) {
        vbe.offset_x = 0;
        vbe.offset_y = 0;
        vbe.virtual_start = 0;
        vbe.virtual_xres = vbe.xres;
        vbe.virtual_yres = vbe.yres;
        if (vbe.bpp == 4) {
          vbe.bpp_multiplier = 1;
          // Bytes per line within one plane: 800 pixels take 100 bytes, and 600 lines make 60000
          // visible bytes.
          line_offset = vbe.xres / 8;
          vbe.visible_screen_size = line_offset * vbe.yres;
          info("VBE enabling x %d, y %d, bpp %d, %u bytes visible", vbe.xres, vbe.yres, 4,
               vbe.visible_screen_size);
        } else {
          switch (vbe.bpp) {
            case 15:
            case 16: vbe.bpp_multiplier = 2; break;
            case 24: vbe.bpp_multiplier = 3; break;
            case 32: vbe.bpp_multiplier = 4; break;
            default: vbe.bpp_multiplier = 1; break;
          }
          // 1024x768 at 24 bits gives 3072 bytes per line and 2359296 visible bytes.
          line_offset = vbe.xres * vbe.bpp_multiplier;
          vbe.visible_screen_size = line_offset * vbe.yres;
          info("VBE enabling x %d, y %d, bpp %d, %u bytes visible", vbe.xres, vbe.yres, vbe.bpp,
               vbe.visible_screen_size);
          vbe.lfb_enabled = (value & VBE_DISPI_LFB_ENABLED) != 0;
          // Only the visible area is cleared, so memory beyond it keeps its contents.
          if (!(value & VBE_DISPI_NOCLEARMEM)) memset(memory, 0, vbe.visible_screen_size);
          qx_screen->dimension_update(vbe.xres, vbe.yres, 0, 0, vbe.bpp);
          // Lets the standard-mode updates see that the display was left at a deeper format and
          // must be set up again.
          last_bpp = (u8)vbe.bpp;
        }
      } else if (!(value & VBE_DISPI_ENABLED) && vbe.enabled) {
        info("VBE disabling");
        vbe.lfb_enabled = 0;
      }
      // Stored after the branches above, which compare the new value with the old state.
      vbe.enabled = value & VBE_DISPI_ENABLED;
      vbe.get_capabilities = (value & VBE_DISPI_GETCAPS) != 0;
      u32 dac_8bit = (value & VBE_DISPI_8BIT_DAC) != 0;
      // Entries are rescaled only on a real change of width; a repeated write would otherwise
      // shift them again. 0x3F becomes 0xFC and returns to 0x3F, while low bits set in 8-bit mode
      // are lost on the way back.
      if (dac_8bit != vbe.dac_8bit) {
        for (unsigned i = 0; i < 256; i++) {
          if (dac_8bit) {
            pel.data[i].red <<= 2;
            pel.data[i].green <<= 2;
            pel.data[i].blue <<= 2;
          } else {
            pel.data[i].red >>= 2;
            pel.data[i].green >>= 2;
            pel.data[i].blue >>= 2;
          }
        }
        info(dac_8bit ? "DAC in 8 bit mode" : "DAC in standard mode");
        vbe.dac_8bit = dac_8bit;
        vbe_mark_all();
      }
      break;
    }
    case VBE_DISPI_INDEX_BANK: {
      // Eight bits reach 256 banks of 64 KB, which is all 16 MB. In 4-bit modes the limit is 64
      // banks, or 4 MB.
      u16 bank = value & 0xFF;
      if (vbe.bpp == 4 && bank > 63) {
        error("VBE set invalid bank (%d)", bank);
      } else if (vbe.lfb_enabled) {
        error("VBE set bank in LFB mode ignored");
      } else {
        ldebug("VBE set bank to %d", bank);
        vbe.bank = bank;
      }
      break;
    }
    case VBE_DISPI_INDEX_VIRT_WIDTH: {
      u32 width = value & 0xFFFF;
      info("VBE requested virtual width %d", width);
      if (width == 0) {
        error("VBE virtual width 0 ignored");
        break;
      }
      // The number of pixels that fit in video memory. At 4 bits two pixels share a byte, so 16 MB
      // hold 0x2000000.
      u32 room = vbe.bpp == 4 ? 0x2000000 : VBE_DISPI_TOTAL_VIDEO_MEMORY_BYTES / vbe.bpp_multiplier;
      u16 height = (u16)(room / width);
      // The virtual height follows from the width. At 32 bits there is room for 4194304 pixels, so
      // width 1024 gives height 4096. With yres 768, width 8192 would leave just 512 lines, so the
      // width is cut to 4194304 / 768 = 5461.
      if (height >= vbe.yres) {
        info("VBE decent virtual height %d", height);
        vbe.virtual_xres = (u16)width;
        vbe.virtual_yres = height;
      } else {
        if (vbe.yres == 0) break;
        u16 recalc_width = (u16)(room / vbe.yres);
        info("VBE recalc virtual width %d height %d", recalc_width, vbe.yres);
        vbe.virtual_xres = recalc_width;
        vbe.virtual_yres = vbe.yres;
      }
      // The line length must follow the virtual width, as drawing and the offset checks both step
      // by line_offset.
      line_offset = vbe.bpp == 4 ? vbe.virtual_xres / 8 : vbe.virtual_xres * vbe.bpp_multiplier;
      vbe.visible_screen_size = vbe.yres * line_offset;
      break;
    }
    case VBE_DISPI_INDEX_VIRT_HEIGHT: error("VBE: write to virtual height register ignored"); break;
    case VBE_DISPI_INDEX_X_OFFSET: {
      u16 x = (u16)value;
      ldebug("VBE offset x %d", x);
      u32 start = vbe.offset_y * line_offset + vbe_x_bytes(this, x);
      // The sum is taken in 64 bits so it cannot wrap. visible_screen_size counts whole lines: at
      // 1024x768 with 32 bits, 4096 bytes per line and y offset 3328, the area ends exactly at 16
      // MB and any x offset above 0 is refused.
      if ((u64)start + vbe.visible_screen_size > vbe_plane_limit(this)) {
        error("VBE offset x %d out of bounds", x);
        break;
      }
      vbe.offset_x = x;
      vbe.virtual_start = start;
      vbe_mark_all();
      break;
    }
    case VBE_DISPI_INDEX_Y_OFFSET: {
      u16 y = (u16)value;
      ldebug("VBE offset y %d", y);
      // Uses the stored x offset, so the two offset registers can be written in either order, each
      // being checked against the other's current value.
      u32 start = line_offset * y + vbe_x_bytes(this, vbe.offset_x);
      if ((u64)start + vbe.visible_screen_size > vbe_plane_limit(this)) {
        panic("VBE offset y %d out of bounds", y);
        break;
      }
      vbe.virtual_start = start;
      vbe.offset_y = y;
      vbe_mark_all();
      break;
    }
    default: error("VBE: write unsupported register at index 0x%x", vbe.curindex);
  }
}

u8 qx_vga_c::vbe_mem_read(u64 addr) {
  u64 offset;
  // An address of 0 means that no linear buffer is mapped; without that test every access would
  // count as linear.
  bool in_lfb = vbe.lfb_address != 0 && addr >= vbe.lfb_address;
  if (in_lfb) {
    offset = addr - vbe.lfb_address;
  } else {
    // Bank 3 and address 0xA0010 give offset 0x30010.
    offset = (u64)vbe.bank * VGA_PLANE_SIZE + addr - 0xA0000;
  }
  if (offset >= memory_size) return 0;
  return memory[offset];
}

void qx_vga_c::vbe_mem_write(u64 addr, u8 value) {
  u64 offset;
  bool in_lfb = vbe.lfb_address != 0 && addr >= vbe.lfb_address;
  // The linear frame buffer takes writes in every mode, as it gives reads: drivers enable the
  // mode without the linear bit and draw there all the same. Only the banked window is shut
  // while the mode is linear.
  if (in_lfb) {
    offset = addr - vbe.lfb_address;
  } else {
    if (vbe.lfb_enabled) return;
    offset = (u64)vbe.bank * VGA_PLANE_SIZE + addr - 0xA0000;
  }
  if (offset >= memory_size) {
    static unsigned count = 0;
    if (count < 100) {
      count++;
      info("VBE_mem_write out of video memory write at %x", (unsigned)offset);
    }
    return;
  }
  memory[offset] = value;
  // The subtraction is unsigned on purpose: an offset before the display start wraps to a huge
  // value, so the single comparison below rejects writes on both sides of the visible area.
  u32 rel = (u32)offset - vbe.virtual_start;
  if (rel >= vbe.visible_screen_size || vbe.virtual_xres == 0) return;
  // Counting from the display start makes x and y screen coordinates even when the view is panned.
  // At 32 bits and virtual width 1024, rel = 4100 is pixel 1025, so x = 1 and y = 1.
  u32 pixel = rel / vbe.bpp_multiplier;
  unsigned x = pixel % vbe.virtual_xres;
  unsigned y = pixel / vbe.virtual_xres;
  if (x / VGA_TILE_WIDTH < VGA_TILE_COLUMNS && y / VGA_TILE_HEIGHT < VGA_TILE_ROWS) {
    // Set together with the tile mark, since update() skips graphics modes while this flag is
    // clear.
    memory_changed = 1;
    mark_tile(x / VGA_TILE_WIDTH, y / VGA_TILE_HEIGHT);
  }
}
