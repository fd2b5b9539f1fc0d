// Cirrus Logic SVGA: the standard VGA object with the CL-GD54xx extensions.
//
// With display.vga_extension "cirrus" the adapter is a CL-GD5446 on the PCI bus (when a PCI slot
// is named "cirrus") or a CL-GD5430 on the ISA bus; otherwise it is exactly the standard VGA with
// its display extension. The extensions are: the unlock register SR06, the hidden DAC register,
// the extended palette of cursor colours, two 32 KB banks in the A0000h window, the PCI
// frame-buffer and register windows, extended write modes 4 and 5, the BitBLT engine with its
// memory-mapped registers, the linear-frame-buffer refresh and the hardware cursor.
//
// Video memory is the VGA's block `memory`, always 4 MB long; `memory_size` (2 MB on the ISA
// card, 4 MB on the PCI card) is the size every mask, bank limit and window uses. Every access
// the guest can steer (banks, BLT rectangles, display start, cursor patterns) stays inside it.
#pragma once

#include "platform/devmodel.h"
#include "video/pci_rom.h"
#include "video/vga.h"

#define CIRRUS_MEMORY_ALLOCATED 0x400000  // the block is always 4 MB
#define CIRRUS_ISA_MEMORY 0x200000
#define CIRRUS_PCI_MEMORY 0x400000
#define CIRRUS_PCI_FB_WINDOW 0x2000000  // BAR 0: 32 MB frame-buffer window
#define CIRRUS_PCI_MMIO_WINDOW 0x1000   // BAR 1: 4 KB register window
#define CIRRUS_BLT_MEMSRC_SIZE 8192
#define CIRRUS_BLT_MAX_WIDTH 8192

class qx_svga_cirrus_c;

// One raster operation over a rectangle: d[x] = f(s[x], d[x]) line by line (forward), or over
// d[-x], s[-x] (backward, with negated pitches).
typedef void (*qx_cirrus_rop_fn)(u8 *dst, const u8 *src, int dstpitch, int srcpitch, int width,
                                 int height);
typedef void (qx_svga_cirrus_c::*qx_cirrus_blt_routine)();

// On the PCI bus the card also offers the VGA BIOS through its expansion ROM base register, so that
// firmware which runs option ROMs only from PCI ROM BARs finds it.
class qx_svga_cirrus_c : public qx_vga_c, public qx_pci_device_stub_c, public qx_pci_rom_c {
 public:
  qx_svga_cirrus_c();
  ~qx_svga_cirrus_c() override;

  void init() override;
  void reset(unsigned type) override;
  void register_state() override;
  void after_restore_state() override;
  void redraw_area(unsigned x0, unsigned y0, unsigned width, unsigned height) override;
  u8 mem_read(u64 addr) override;
  void mem_write(u64 addr, u8 value) override;
  void mem_write_run(u64 addr, unsigned len, const u8 *bytes) override;
  void get_text_snapshot(u8 **text_snapshot, unsigned *txHeight, unsigned *txWidth) override;
  void trigger_timer(void *this_ptr) override;
  u8 get_actl_palette_idx(u8 index) override;

  u32 pci_read_handler(u8 address, unsigned io_len) override;
  void pci_write_handler(u8 address, u32 value, unsigned io_len) override;

  // Configuration and PCI function.
  void svga_init_members();
  void svga_init_pcihandlers();
  void svga_apply_bars(bool bar0, bool bar1);
  static s64 svga_param_handler(qx_param_c *param, int set, s64 value);
  bool cirrus_configured() const;

  // Extension registers and memory windows.
  static u32 svga_read_handler(void *this_ptr, u32 address, unsigned io_len);
  static void svga_write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len);
  u32 svga_read(u32 address, unsigned io_len);
  void svga_write(u32 address, u32 value, unsigned io_len);
  u32 svga_read_crtc(u32 address, unsigned index);
  void svga_write_crtc(u32 address, unsigned index, u8 value);
  u32 svga_read_sequencer(u32 address, unsigned index);
  void svga_write_sequencer(u32 address, unsigned index, u8 value);
  u32 svga_read_control(u32 address, unsigned index);
  void svga_write_control(u32 address, unsigned index, u8 value);
  u8 svga_mmio_vga_read(u32 offset);
  void svga_mmio_vga_write(u32 offset, u8 value);
  void update_bank_ptr(u8 bank);
  u32 scaled_offset(u32 offset) const;
  void store_byte(u32 position, u8 value);
  void mem_write_mode4and5_8bpp(u8 mode, u32 offset, u8 value);
  void mem_write_mode4and5_16bpp(u8 mode, u32 offset, u8 value);
  bool blt_collecting() const { return bitblt.memsrc_remaining > 0; }
  void blt_collect(u8 value);

  // BitBLT engine.
  void svga_bitblt();
  void svga_setup_bitblt_videotovideo(u32 dstaddr, u32 srcaddr);
  void svga_setup_bitblt_cputovideo(u32 dstaddr, u32 srcaddr);
  void svga_setup_bitblt_videotocpu(u32 dstaddr, u32 srcaddr);
  void svga_simplebitblt();
  void svga_patterncopy();
  void svga_solidfill();
  void svga_simplebitblt_memsrc();
  void svga_colorexpand_transp_memsrc();
  void svga_patterncopy_memsrc();
  int svga_asyncbitblt_next();
  void svga_colorexpand(u8 *dst, const u8 *src, int count, int pixelwidth);
  u8 svga_mmio_blt_read(u32 offset);
  void svga_mmio_blt_write(u32 offset, u8 value);
  void svga_reset_bitblt();
  void svga_write_blt_status(u8 value);
  static qx_cirrus_rop_fn svga_get_fwd_rop_handler(u8 rop);
  static qx_cirrus_rop_fn svga_get_bkwd_rop_handler(u8 rop);

  // Screen refresh and hardware cursor.
  static void svga_timer_handler(void *this_ptr);
  void svga_update();
  void svga_modeupdate();
  void draw_hardware_cursor(unsigned xt, unsigned yt, qx_svga_tileinfo_t *info);

  // Every member starts at zero; init and reset give the Cirrus configuration its values (the
  // standard-VGA configuration reads only SR07).
  struct {
    u8 index;
    u8 reg[0x28];
  } crtc = {};
  struct {
    u8 index;
    u8 reg[0x20];
  } sequencer = {};
  struct {
    u8 index;
    u8 reg[0x3a];
    u8 shadow_reg0;
    u8 shadow_reg1;
  } control = {};
  struct {
    u32 lockindex;
    u8 data;
    u8 palette[48];
  } hidden_dac = {};

  u32 svga_unlock_special = 0;
  u32 svga_tiles_dirty = 0;
  u32 svga_full_redraw = 0;
  u32 svga_mode_dirty = 0;
  u32 svga_xres = 0;
  u32 svga_yres = 0;
  u32 svga_pitch = 0;
  u32 svga_bpp = 0;
  u32 svga_dispbpp = 0;
  u32 bank_base[2] = {};
  u32 bank_limit[2] = {};
  // First byte of the displayed picture, as an offset into video memory: the start address
  // registers can name a place beyond the end, which the refresh then shows as black.
  u32 svga_display_start = 0;
  u32 svga_is_pci = 0;

  struct {
    qx_cirrus_rop_fn rop_handler;
    // The forward routine of the same operation: colours, work lines and patterns are laid out
    // forwards whatever the direction, so every pixel is combined with it.
    qx_cirrus_rop_fn pixel_rop_handler;
    int pixelwidth;
    int bltwidth;
    int bltheight;
    int dstpitch;
    int srcpitch;
    u8 bltmode;
    u8 modeext;
    u8 rop;
    u8 *dst;
    const u8 *src;
    u32 srcaddr;
    qx_cirrus_blt_routine blt_routine;
    u8 memsrc[CIRRUS_BLT_MEMSRC_SIZE];
    u8 *memsrc_fill;
    u8 *memsrc_end;
    int memsrc_remaining;
  } bitblt = {};

  struct {
    u16 x;
    u16 y;
    u16 size;
  } hw_cursor = {};

  struct {
    u16 x;
    u16 y;
    u16 w;
    u16 h;
  } redraw = {};

  u8 pci_conf[256] = {};
  u32 pci_memaddr = 0;
  u32 pci_mmioaddr = 0;

 private:
  bool blt_fits(u32 addr, int pitch, int width, int height, bool backward) const;
  bool blt_source_fits(u32 srcaddr) const;
  void blt_colours(u8 *colour, bool background) const;
  void blt_skipleft(int *srcskipleft, int *dstskipleft) const;
  // Returns the source bytes taken.
  int blt_transparent_line(u8 *dst, const u8 *bits, bool repeat);
  void blt_redraw();
};

extern qx_svga_cirrus_c *theSvga;
