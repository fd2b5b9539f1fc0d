// The standard VGA display adapter with its display extension ("VBE").
//
// Models the register file of an IBM VGA (miscellaneous output, sequencer,
// CRT controller, graphics controller, attribute controller, colour DAC), its
// 256 KB of planar video memory and the linear-frame-buffer display extension
// behind ports 0x1CE/0x1CF with 16 MB of memory. The screen is refreshed by
// timer into the screen port (qx_screen), text page by text page or tile by
// tile (16 x 24 pixels), redrawing only what changed.
//
// Deliberate simplifications: odd/even addressing is not applied (text lies in
// plane 0 as character/attribute pairs), the pixel mask is stored only, and
// retrace timing is a fixed 72 Hz frame derived from emulated time.
#pragma once

#include "frame/types.h"
#include "frame/paramtree.h"
#include "platform/devmodel.h"
#include "video/vga_records.h"

#define VGA_TILE_WIDTH 16
#define VGA_TILE_HEIGHT 24
#define VGA_TILE_COLUMNS 160  // 2560 pixels
#define VGA_TILE_ROWS 66      // 1584 lines

#define VGA_MEMORY_SIZE 0x40000  // plain VGA: 4 planes of 64 KB
#define VGA_TEXT_COPY_SIZE 0x20000

// Display extension registers behind the index port 0x1CE and data port 0x1CF.
#define VBE_DISPI_IOPORT_INDEX 0x01CE
#define VBE_DISPI_IOPORT_DATA 0x01CF
#define VBE_DISPI_INDEX_ID 0x0
#define VBE_DISPI_INDEX_XRES 0x1
#define VBE_DISPI_INDEX_YRES 0x2
#define VBE_DISPI_INDEX_BPP 0x3
#define VBE_DISPI_INDEX_ENABLE 0x4
#define VBE_DISPI_INDEX_BANK 0x5
#define VBE_DISPI_INDEX_VIRT_WIDTH 0x6
#define VBE_DISPI_INDEX_VIRT_HEIGHT 0x7
#define VBE_DISPI_INDEX_X_OFFSET 0x8
#define VBE_DISPI_INDEX_Y_OFFSET 0x9
#define VBE_DISPI_INDEX_VIDEO_MEMORY_64K 0xa

#define VBE_DISPI_ID0 0xD1E0
#define VBE_DISPI_ID5 0xD1E5
#define VBE_DISPI_MAX_XRES 2560
#define VBE_DISPI_MAX_YRES 1600
#define VBE_DISPI_MAX_BPP 32
#define VBE_DISPI_TOTAL_VIDEO_MEMORY_MB 16
#define VBE_DISPI_TOTAL_VIDEO_MEMORY_BYTES (VBE_DISPI_TOTAL_VIDEO_MEMORY_MB * 1024 * 1024)
#define VBE_DISPI_4BPP_PLANE_SHIFT 22  // planes of a 4-bit mode lie 4 MB apart
#define VBE_DISPI_LFB_PHYSICAL_ADDRESS 0xE0000000u

#define VBE_DISPI_DISABLED 0x00
#define VBE_DISPI_ENABLED 0x01
#define VBE_DISPI_GETCAPS 0x02
#define VBE_DISPI_8BIT_DAC 0x20
#define VBE_DISPI_LFB_ENABLED 0x40
#define VBE_DISPI_NOCLEARMEM 0x80

typedef u32 (*qx_vga_read_handler_t)(void *this_ptr, u32 address, unsigned io_len);
typedef void (*qx_vga_write_handler_t)(void *this_ptr, u32 address, u32 value, unsigned io_len);
typedef void (*qx_vga_timer_handler_t)(void *this_ptr);
typedef s64 (*qx_vga_param_handler_t)(qx_param_c *param, int set, s64 value);

class qx_vga_c : public qx_vga_stub_c {
 public:
  qx_vga_c();
  ~qx_vga_c() override;

  void init() override;
  void reset(unsigned type) override;
  void register_state() override;
  void after_restore_state() override;
  void redraw_area(unsigned x0, unsigned y0, unsigned width, unsigned height) override;
  u8 mem_read(u64 addr) override;
  void mem_write(u64 addr, u8 value) override;
  // `len` bytes from `addr` on, as that many mem_write calls.
  virtual void mem_write_run(u64 addr, unsigned len, const u8 *bytes);
  void get_text_snapshot(u8 **text_snapshot, unsigned *txHeight, unsigned *txWidth) override;
  void trigger_timer(void *this_ptr) override;
  u8 get_actl_palette_idx(u8 index) override;
  bool vbe_set_base_addr(u32 *addr, u8 *pci_conf) override;

  // Ports, memory window and refresh timer.
  static u32 read_handler(void *this_ptr, u32 address, unsigned io_len);
  static void write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len);
  static void write_handler_no_log(void *this_ptr, u32 address, u32 value, unsigned io_len);
  static bool mem_read_handler(u64 addr, unsigned len, void *data, void *param);
  static bool mem_write_handler(u64 addr, unsigned len, void *data, void *param);
  static void timer_handler(void *this_ptr);
  static s64 vga_param_handler(qx_param_c *param, int set, s64 value);
  static void update();

  // Display extension.
  static u32 vbe_read_handler(void *this_ptr, u32 address, unsigned io_len);
  static void vbe_write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len);

  u32 read(u32 address, unsigned io_len);
  void write(u32 address, u32 value, unsigned io_len, bool no_log);
  u8 vbe_mem_read(u64 addr);
  void vbe_mem_write(u64 addr, u8 value);
  u32 vbe_read(u32 address, unsigned io_len);
  void vbe_write(u32 address, u32 value, unsigned io_len);

  void init_iohandlers(qx_vga_read_handler_t read_fn, qx_vga_write_handler_t write_fn);
  void init_systemtimer(qx_vga_timer_handler_t timer_fn, qx_vga_param_handler_t param_fn);
  void determine_screen_dimensions(unsigned *height, unsigned *width);

  struct {
    u32 color_emulation;
    u32 enable_ram;
    u8 clock_select;
    u32 select_high_bank;
    u32 horiz_sync_pol;
    u32 vert_sync_pol;
  } misc_output;

  struct {
    u8 address;
    u8 reg[0x19];
    u32 write_protect;
  } CRTC;

  struct {
    u32 flip_flop;
    u32 address;
    u32 video_enabled;
    u8 palette_reg[16];
    u8 overscan_color;
    u8 color_plane_enable;
    u8 horiz_pel_panning;
    u8 color_select;
    struct {
      u32 graphics_alpha;
      u32 display_type;
      u32 enable_line_graphics;
      u32 blink_intensity;
      u32 pixel_panning_compat;
      u32 pixel_clock_select;
      u32 internal_palette_size;
    } mode_ctrl;
  } attribute_ctrl;

  struct {
    u8 write_data_register;
    u8 write_data_cycle;
    u8 read_data_register;
    u8 read_data_cycle;
    u8 dac_state;
    struct {
      u8 red;
      u8 green;
      u8 blue;
    } data[256];
    u8 mask;
  } pel;

  struct {
    u8 index;
    u8 set_reset;
    u8 enable_set_reset;
    u8 color_compare;
    u8 data_rotate;
    u8 raster_op;
    u8 read_map_select;
    u8 write_mode;
    u32 read_mode;
    u32 odd_even;
    u32 chain_odd_even;
    u8 shift_reg;
    u32 graphics_alpha;
    u8 memory_mapping;
    u8 color_dont_care;
    u8 bitmask;
    u8 latch[4];
  } graphics_ctrl;

  struct {
    u8 index;
    u8 map_mask;
    u32 reset1;
    u32 reset2;
    u8 reg1;
    u8 char_map_select;
    u32 extended_mem;
    u32 odd_even;
    u32 chain_four;
  } sequencer;

  u32 enabled;
  u32 memory_changed;
  u32 tile_width;
  u32 tile_height;
  u32 line_offset;
  u32 line_compare;
  u32 vertical_display_end;
  u32 blink_reload;
  u32 tile_dirty[VGA_TILE_COLUMNS][VGA_TILE_ROWS];
  u8 *memory;
  u32 memory_size;
  u8 text_copy[VGA_TEXT_COPY_SIZE];
  // Bytes at the start of text_copy that may be non-zero (the rest is zero): a full redraw clears
  // only those, as mode setting asks for many redraws and the copy is mostly unused.
  u32 text_copy_used;
  u8 tile_buffer[VGA_TILE_WIDTH * VGA_TILE_HEIGHT * 4];
  u16 charmap_address;
  u32 x_dotclockdiv2;
  u32 y_doublescan;
  u8 last_bpp;

  struct {
    u16 cur_dispi;
    u32 lfb_address;
    u16 xres;
    u16 yres;
    u16 bpp;
    u16 limit_xres;
    u16 limit_yres;
    u16 limit_bpp;
    u16 bank;
    u32 enabled;
    u16 curindex;
    u32 visible_screen_size;
    u16 offset_x;
    u16 offset_y;
    u16 virtual_xres;
    u16 virtual_yres;
    u32 virtual_start;
    u8 bpp_multiplier;
    u32 lfb_enabled;
    u32 get_capabilities;
    u32 dac_8bit;
  } vbe;

  u32 timer_handle;
  u32 extension_ready;
  u32 reset_seen;

 protected:
  void mark_tile(unsigned column, unsigned row);
  bool plain_planar_store() const;
  void store_plain(u32 plane_offset, u8 value, u8 map_mask);
  void mark_planar_tiles(u32 offset, u32 start);
  void mark_planar_span(u32 first, u32 last, u32 start);
  template <class RowOf>
  void mark_line_spans(u32 lo, u32 hi, bool halve, RowOf row_of);
  void redraw_all();
  void reload_font();
  bool extension_active() const { return vbe.enabled && vbe.bpp != 4; }
  void vbe_mark_all();
  void update_text();
  void update_tiles();
  void update_direct();
};

// The one display adapter object.
extern qx_vga_c *theVga;
void qx_vga_set_smf_pointer(qx_vga_c *adapter);

// The plugin entries libvga_LTX_plugin_init / libvga_LTX_plugin_fini (core device "vga") are
// declared with the machine's device table (machine/device_table.h).
