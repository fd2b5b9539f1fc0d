// VGA register file and port interface, creation, refresh timer and saved state.
#include "video/vga.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/paramtree.h"
#include "platform/plugin.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/memory.h"
#include "platform/pc_system.h"
#include "video/screen_port.h"
#include "video/vga_internal.h"

// Models the register file behind the VGA ports, and builds, starts and saves the adapter around
// it. Port accesses enter through static handlers that go through the shared theVga pointer to
// read() and write(). These keep the decoded register fields and turn changes into redraws, font
// reloads or palette updates on qx_screen. init() sets the defaults, picks plain, VBE or Cirrus
// operation and starts the display, and must come before register_state(), which records the
// memory block's address and size. After a load, after_restore_state() pushes the restored
// palette, font and screen size to the display again.
qx_vga_c *theVga = nullptr;

// Size last handed to the display, shared by redraw_all() as its area. Zero stands for "nothing
// shown yet", so a redraw before the first picture covers an empty rectangle.
unsigned old_iWidth = 0;
unsigned old_iHeight = 0;
unsigned old_MSL = 0;

// Font block offsets inside plane 2 selected by the character map select register.
static const u16 charmap_offset[8] = {0x0000, 0x4000, 0x8000, 0xC000,
                                      0x2000, 0x6000, 0xA000, 0xE000};

// Longest display option taken over from "display.displaylib_options".
#define VGA_MAX_DISPLAY_OPTION 512
// The limit counts the leading "mirvo" word, so the option string itself can supply 15 words.
#define VGA_MAX_DISPLAY_ARGS 16

// Falls back to dflt both when there is no simulator interface and when the parameter does not
// exist, so callers can use the result without a test as long as dflt is not null.
const char *vga_option_string(const char *path, const char *dflt) {
  qx_param_string_c *p = SIM ? SIM->get_param_string(path) : nullptr;
  return p ? p->getptr() : dflt;
}

s64 vga_option_num(const char *path, s64 dflt) {
  qx_param_num_c *p = SIM ? SIM->get_param_num(path) : nullptr;
  return p ? p->get64() : dflt;
}

// A stored number counts as true when it is anything but zero; a missing parameter gives dflt, not
// false.
bool vga_option_bool(const char *path, bool dflt) {
  qx_param_bool_c *p = SIM ? SIM->get_param_bool(path) : nullptr;
  return p ? p->get64() != 0 : dflt;
}

// Has to run before the first port access, timer interval change or other static callback, because
// these reach the adapter through theVga and not through their own pointer argument.
void qx_vga_set_smf_pointer(qx_vga_c *adapter) {
  theVga = adapter;
}

// The plugin entries, which create the adapter object, are in svga_cirrus.cc.

qx_vga_c::qx_vga_c() {
  // Gives the fields a defined value before init() runs. init() sets most registers again, but
  // relies on the null memory pointer and the empty timer handle left here to tell a first start
  // from a repeated one.
  put("VGA");
  memset(&misc_output, 0, sizeof(misc_output));
  memset(&CRTC, 0, sizeof(CRTC));
  memset(&attribute_ctrl, 0, sizeof(attribute_ctrl));
  memset(&pel, 0, sizeof(pel));
  memset(&graphics_ctrl, 0, sizeof(graphics_ctrl));
  memset(&sequencer, 0, sizeof(sequencer));
  memset(&vbe, 0, sizeof(vbe));
  memset(tile_dirty, 0, sizeof(tile_dirty));
  memset(text_copy, 0, sizeof(text_copy));
  text_copy_used = 0;
  memset(tile_buffer, 0, sizeof(tile_buffer));
  enabled = 0;
  memory_changed = 0;
  tile_width = VGA_TILE_WIDTH;
  tile_height = VGA_TILE_HEIGHT;
  line_offset = 0;
  line_compare = 0;
  vertical_display_end = 0;
  blink_reload = 1;
  // Null means "no block yet": vga_alloc_memory() then allocates instead of clearing, and the
  // destructor's free() is harmless if init() was not reached.
  memory = nullptr;
  memory_size = 0;
  charmap_address = 0;
  x_dotclockdiv2 = 0;
  y_doublescan = 0;
  last_bpp = 8;
  // init_systemtimer() registers a timer only while the handle has this value, and init() does not
  // reset it, so a second init() keeps the timer it already has.
  timer_handle = TIMER_HANDLE_NONE;
  extension_ready = 0;
  reset_seen = 0;
}

// Besides releasing video memory, detaches the interval parameter's handler: the parameter can
// outlive the adapter, and vga_param_handler() would otherwise run with an adapter that is gone.
qx_vga_c::~qx_vga_c() {
  free(memory);
  memory = nullptr;
  qx_param_num_c *interval = SIM ? SIM->get_param_num("display.vga_update_interval") : nullptr;
  if (interval) interval->set_handler(nullptr);
  ldebug("Exit");
}

// Allocates (once) and clears a video memory block of `size` bytes. A fresh block comes zeroed
// from calloc, which leaves the pages untouched until the guest writes them: clearing 16 MB by
// hand would fault every page in.
static void vga_alloc_memory(qx_vga_c *vga, u32 size) {
  // A block of the right size is kept and only cleared, so its address stays the same when init()
  // runs again. A different size frees the old block first; free() accepts the null pointer of the
  // first call.
  if (vga->memory == nullptr || vga->memory_size != size) {
    free(vga->memory);
    vga->memory = (u8 *)calloc(1, size);
    if (!vga->memory) vga->panic("unable to allocate %u bytes of video memory", size);
  } else {
    memset(vga->memory, 0, size);
  }
  // Recorded for the size comparison of the next call, and used by register_state() as the length
  // of the saved memory image.
  vga->memory_size = size;
}

// Sets the registers, chooses the video memory, installs the memory window, starts the display and
// finally attaches ports and timer. The order matters: the VBE part asks qx_screen for its
// capabilities, which needs the display object to exist and to have been initialised.
void qx_vga_c::init() {
  const char *extension = vga_option_string("display.vga_extension", "none");

  // Register defaults.
  enabled = 1;
  // Selects the colour port block: vga_port_ignored() now lets 0x3D0-0x3DF through and drops
  // 0x3B0-0x3BF until the guest writes 0x3C2.
  misc_output.color_emulation = 1;
  misc_output.enable_ram = 1;
  misc_output.clock_select = 0;
  misc_output.select_high_bank = 0;
  misc_output.horiz_sync_pol = 1;
  misc_output.vert_sync_pol = 1;
  memset(&CRTC, 0, sizeof(CRTC));
  // Zero means that the next write to 0x3C0 is taken as an index, not as data.
  attribute_ctrl.flip_flop = 0;
  attribute_ctrl.address = 0;
  attribute_ctrl.video_enabled = 1;
  memset(attribute_ctrl.palette_reg, 0, sizeof(attribute_ctrl.palette_reg));
  attribute_ctrl.overscan_color = 0;
  attribute_ctrl.color_plane_enable = 0x0F;
  attribute_ctrl.horiz_pel_panning = 0;
  attribute_ctrl.color_select = 0;
  memset(&attribute_ctrl.mode_ctrl, 0, sizeof(attribute_ctrl.mode_ctrl));
  attribute_ctrl.mode_ctrl.enable_line_graphics = 1;
  memset(&pel, 0, sizeof(pel));
  // Any state other than 3 makes a read of 0x3C9 answer 0x3F; a write to 0x3C7 is what sets 3.
  pel.dac_state = 1;
  pel.mask = 0xFF;
  memset(&graphics_ctrl, 0, sizeof(graphics_ctrl));
  graphics_ctrl.memory_mapping = 2;
  sequencer.index = 0;
  sequencer.map_mask = 0;
  sequencer.reset1 = 1;
  sequencer.reset2 = 1;
  sequencer.reg1 = 0;
  sequencer.char_map_select = 0;
  sequencer.extended_mem = 1;
  sequencer.odd_even = 1;
  sequencer.chain_four = 0;
  line_offset = 80;
  line_compare = 1023;
  vertical_display_end = 399;
  charmap_address = 0;
  x_dotclockdiv2 = 0;
  y_doublescan = 0;
  last_bpp = 8;
  memory_changed = 0;
  for (unsigned x = 0; x < 40; x++) {
    for (unsigned y = 0; y < 20; y++) tile_dirty[x][y] = 0;
  }
  // Cleared for reset(), which accepts a named extension only once extension_ready has been set
  // again.
  extension_ready = 0;
  reset_seen = 0;
  // Nothing has been handed to the display yet.
  old_iWidth = 0;
  old_iHeight = 0;
  old_MSL = 0;

  // Exact, case-sensitive match. Anything other than "vbe" and "cirrus" gets the plain VGA memory
  // below, while reset() still stops the run for an unknown name.
  bool want_vbe = strcmp(extension, "vbe") == 0;
  // The Cirrus adapter allocates its own video memory and installs its own handlers.
  bool cirrus = strcmp(extension, "cirrus") == 0;
  if (!want_vbe && !cirrus) {
    // The plain VGA, also for a value this build does not provide: the adapter always has
    // memory behind its window.
    if (extension[0] != 0 && strcmp(extension, "none") != 0) {
      error("display extension '%s' is not available, using the plain VGA", extension);
    }
    vga_alloc_memory(this, VGA_MEMORY_SIZE);
  }

  // Its stores only change the adapter's memory and what the display redraws: it takes runs.
  qx_mem.registerMemoryHandlers(this, mem_read_handler, mem_write_handler, 0xA0000, 0xBFFFF,
                                nullptr, true);

  // Equipment byte: no display bits (the BIOS finds the VGA by itself).
  qx_devices.cmos_dev->set_reg(0x14, qx_devices.cmos_dev->get_reg(0x14) & 0xCF);

  // Display start-up with the options split at commas, white space removed. The words are owned
  // here, so that a display start-up that ends the run (a fatal panic unwinds through it) leaks
  // none of them.
  std::vector<std::string> words = {"mirvo"};
  const char *options = vga_option_string("display.displaylib_options", "");
  const char *p = options;
  // One pass per comma-separated word. White space is dropped inside a word too, and an empty word
  // between two commas is kept: "a, b c,,d" gives "a", "bc", "" and "d". A trailing comma adds
  // nothing, as the loop ends at the terminator.
  while (*p) {
    char option[VGA_MAX_DISPLAY_OPTION];
    unsigned len = 0;
    bool truncated = false;
    while (*p && *p != ',') {
      if (!isspace((unsigned char)*p)) {
        // One byte is held back for the terminator, so 511 characters are kept. The scan still
        // runs on to the comma, so the tail of an overlong word is not mistaken for a new option.
        if (len < sizeof(option) - 1) {
          option[len++] = *p;
        } else {
          truncated = true;
        }
      }
      p++;
    }
    if (*p == ',') p++;
    option[len] = 0;
    if (truncated) error("display option too long, cut to %u characters", len);
    if (words.size() < VGA_MAX_DISPLAY_ARGS) {
      words.push_back(option);
    } else {
      panic("too many parameters, max is %d\n", VGA_MAX_DISPLAY_ARGS);
    }
  }
  if (qx_screen == nullptr) {
    // Every refresh draws into the display object: without a display library use the null one.
    error("no display library loaded, using nogui");
    if (qx_start_null_display) qx_start_null_display();
    if (qx_screen == nullptr) panic("no display to draw into");
  }
  // argv holds pointers into the strings of words, so words must not grow or be changed between
  // here and the end of the display's init().
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  qx_screen->init((int)argv.size(), argv.data(), tile_width, tile_height);

  // Set for the plain VGA as well: the palette code tests dac_8bit and after_restore_state() tests
  // enabled, whichever extension is in use.
  vbe.enabled = 0;
  vbe.dac_8bit = 0;
  vbe.lfb_address = 0;

  if (want_vbe) {
    DEV_register_ioread_handler(this, vbe_read_handler, VBE_DISPI_IOPORT_INDEX, "vga video", 7);
    DEV_register_iowrite_handler(this, vbe_write_handler, VBE_DISPI_IOPORT_INDEX, "vga video", 7);
    DEV_register_ioread_handler(this, vbe_read_handler, VBE_DISPI_IOPORT_DATA, "vga video", 7);
    DEV_register_iowrite_handler(this, vbe_write_handler, VBE_DISPI_IOPORT_DATA, "vga video", 7);
    // The bridge is asked only when PCI support is on. With a PCI front device present,
    // lfb_address stays 0 and no frame buffer range is claimed here; without one, the frame buffer
    // sits at the fixed physical address.
    bool pci_front = vga_option_bool("pci.i440fx_support", false) &&
                     qx_devices.pci_bridge_dev->is_pci_device("pcivga");
    if (!pci_front) {
      vbe.lfb_address = VBE_DISPI_LFB_PHYSICAL_ADDRESS;
      qx_mem.registerMemoryHandlers(
          this, mem_read_handler, mem_write_handler, VBE_DISPI_LFB_PHYSICAL_ADDRESS,
          VBE_DISPI_LFB_PHYSICAL_ADDRESS + VBE_DISPI_TOTAL_VIDEO_MEMORY_BYTES - 1);
    }
    // The first allocation on this path, since the plain VGA block above is skipped for "vbe". On
    // a repeated init() the same block is cleared and reused.
    vga_alloc_memory(this, VBE_DISPI_TOTAL_VIDEO_MEMORY_BYTES);
    vbe.bpp_multiplier = 1;
    vbe.cur_dispi = VBE_DISPI_ID0;
    vbe.xres = 640;
    vbe.yres = 480;
    vbe.bpp = 8;
    vbe.bank = 0;
    vbe.curindex = 0;
    vbe.offset_x = 0;
    vbe.offset_y = 0;
    // The virtual screen starts out equal to the visible 640 x 480 one with both offsets at 0, so
    // the picture begins at the start of video memory.
    vbe.virtual_xres = 640;
    vbe.virtual_yres = 480;
    vbe.virtual_start = 0;
    vbe.lfb_enabled = 0;
    vbe.get_capabilities = 0;
    u16 max_x = 0, max_y = 0, max_bpp = 0;
    qx_screen->get_capabilities(&max_x, &max_y, &max_bpp);
    // Each limit is the smaller of what the display reports and what the adapter supports: a
    // display 1024 wide caps limit_xres at 1024 if VBE_DISPI_MAX_XRES is larger.
    vbe.limit_xres = max_x < VBE_DISPI_MAX_XRES ? max_x : VBE_DISPI_MAX_XRES;
    vbe.limit_yres = max_y < VBE_DISPI_MAX_YRES ? max_y : VBE_DISPI_MAX_YRES;
    vbe.limit_bpp = max_bpp < VBE_DISPI_MAX_BPP ? max_bpp : VBE_DISPI_MAX_BPP;
    extension_ready = 1;
    info("VBE Mirvo Display Extension Enabled");
  }

  // Registers, the 0xA0000 window and the display are shared with the Cirrus adapter and are ready
  // at this point; port handlers and refresh timer are not, and timer_handle is left as it was.
  if (cirrus) return;
  init_iohandlers(read_handler, write_handler);
  init_systemtimer(timer_handler, vga_param_handler);
}

// Registers the two given functions on the whole VGA port list, so an adapter with its own
// handlers can reuse the list. The read mask differs per port, while writes use 3 throughout; a
// two-byte access is split by read() and write() into two neighbouring ports.
void qx_vga_c::init_iohandlers(qx_vga_read_handler_t read_fn, qx_vga_write_handler_t write_fn) {
  static const struct {
    u16 port;
    u8 read_mask;
  } ports[] = {
      {0x3B4, 1}, {0x3B5, 1}, {0x3BA, 1}, {0x3C0, 3}, {0x3C1, 1}, {0x3C2, 1},
      {0x3C3, 1}, {0x3C4, 3}, {0x3C5, 1}, {0x3C6, 1}, {0x3C7, 1}, {0x3C8, 1},
      {0x3C9, 1}, {0x3CA, 1}, {0x3CB, 1}, {0x3CC, 1}, {0x3CD, 1}, {0x3CE, 3},
      {0x3CF, 1}, {0x3D4, 3}, {0x3D5, 3}, {0x3DA, 1},
  };
  for (const auto &p : ports) {
    DEV_register_ioread_handler(this, read_fn, p.port, "vga video", p.read_mask);
    DEV_register_iowrite_handler(this, write_fn, p.port, "vga video", 3);
  }
}

// Starts the periodic refresh once and hooks interval changes. The interval is in microseconds,
// 50000 (20 refreshes a second) if the parameter does not exist. On a repeated call only
// blink_reload is worked out again.
void qx_vga_c::init_systemtimer(qx_vga_timer_handler_t timer_fn, qx_vga_param_handler_t param_fn) {
  qx_param_num_c *param = SIM ? SIM->get_param_num("display.vga_update_interval") : nullptr;
  u64 interval = param ? (u64)param->get64() : 50000;
  info("interval=%" PRIu64, interval);
  if (timer_handle == TIMER_HANDLE_NONE) {
    timer_handle = qx_pc_system.register_timer(this, timer_fn, (u32)interval, 1, 1, "vga");
    if (param) {
      param->set_handler(param_fn);
      param->set_runtime_param(1);
    }
  }
  // Number of refreshes that fill about 300 ms: 300000 / 50000 = 6, and 100000 gives 3. The range
  // test keeps a zero interval out of the division and makes intervals of 300 ms or more count as
  // 1, so the result is at least 1.
  blink_reload = interval > 0 && interval < 300000 ? (u32)(300000 / interval) : 1;
}

// Called for reads and writes of the interval parameter. A read (set == 0) passes the value
// through; a write first draws what is pending, then restarts the existing timer with the new
// period.
s64 qx_vga_c::vga_param_handler(qx_param_c *param, int set, s64 value) {
  (void)param;
  if (!set) return value;
  theVga->info("Changing timer interval to %d", (int)value);
  update();
  qx_screen->flush();
  qx_pc_system.activate_timer(theVga->timer_handle, (u32)value, 1);
  return value;
}

// Checks the configuration and leaves the registers alone. A named extension that has not set
// extension_ready by the first reset is fatal; reset_seen turns later resets into no-ops until
// init() clears it.
void qx_vga_c::reset(unsigned type) {
  (void)type;
  if (reset_seen) return;
  const char *extension = vga_option_string("display.vga_extension", "none");
  if (!extension_ready && extension[0] != 0 && strcmp(extension, "none") != 0) {
    panic("unknown display extension: %s", extension);
  }
  reset_seen = 1;
}

// Marks the area last shown, so its reach depends on old_iWidth and old_iHeight being current.
void qx_vga_c::redraw_all() {
  redraw_area(0, 0, old_iWidth, old_iHeight);
}

// Hands the display the font block chosen by charmap_address inside plane 2. Callers must update
// charmap_address first, and memory must be allocated. Setting memory_changed tells the refresh
// that there is something to draw.
void qx_vga_c::reload_font() {
  qx_screen->text_charmap_changed(memory + VGA_FONT_PLANE_OFFSET + charmap_address);
  memory_changed = 1;
}

// The mask keeps the lookup inside the 16 palette registers: index 0x1F reads entry 0x0F.
u8 qx_vga_c::get_actl_palette_idx(u8 index) {
  return attribute_ctrl.palette_reg[index & 0x0F];
}

// Static entry for the port system. It ignores the registered pointer and uses theVga, so there is
// one active adapter at a time.
u32 qx_vga_c::read_handler(void *this_ptr, u32 address, unsigned io_len) {
  (void)this_ptr;
  return theVga->read(address, io_len);
}

void qx_vga_c::write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len) {
  (void)this_ptr;
  theVga->write(address, value, io_len, false);
}

// Same path as write_handler(), but with the debug line for the access suppressed.
void qx_vga_c::write_handler_no_log(void *this_ptr, u32 address, u32 value, unsigned io_len) {
  (void)this_ptr;
  theVga->write(address, value, io_len, true);
}

// Ports of the other emulation (monochrome 0x3Bx while in colour mode and the reverse) are not
// decoded.
static bool vga_port_ignored(const qx_vga_c *vga, u32 address) {
  // Only the two CRTC and status blocks depend on the mode; 0x3C0-0x3CF are decoded in both. With
  // color_emulation set, 0x3B4 is ignored and 0x3D4 answers.
  if (address >= 0x3B0 && address <= 0x3BF && vga->misc_output.color_emulation) return true;
  if (address >= 0x3D0 && address <= 0x3DF && !vga->misc_output.color_emulation) return true;
  return false;
}

// Answers one port, or two neighbouring ports for a two-byte access. Some reads change state: the
// status ports reset the attribute flip-flop and 0x3C9 steps through the colour components, so an
// extra call is not harmless.
u32 qx_vga_c::read(u32 address, unsigned io_len) {
  if (io_len == 2) {
    // Low byte first, then the next port. At an index port this yields the index in the low half
    // and the selected register's value in the high half.
    u32 ret = read(address, 1);
    ret |= read(address + 1, 1) << 8;
    ldebug("16-bit read from 0x%04x = 0x%04x", address, ret);
    return ret;
  }
  if (vga_port_ignored(this, address)) return 0xFF;

  u32 ret = 0;
  switch (address) {
    case 0x3B4:  // the monochrome twin answers like the colour index port
    case 0x3D4: ret = CRTC.address; break;
    case 0x3B5:
    case 0x3D5:
      // The index can hold up to 0x7F, because write() masks with that, but registers end at 0x18.
      // This test keeps the access inside the array.
      if (CRTC.address > 0x18) {
        ldebug("io read: invalid CRTC register 0x%02x", CRTC.address);
        ret = 0;
      } else {
        ret = CRTC.reg[CRTC.address];
      }
      break;
    case 0x3BA:
    case 0x3CA:
    case 0x3DA: {
      // Input status 1: a 72 Hz frame of 13888 us with a 70 us vertical retrace; the
      // horizontal retrace recurs once per scan line of the selected line count.
      u64 usec = qx_pc_system.time_usec();
      static const unsigned lines_by_polarity[4] = {200, 400, 350, 480};
      // The vertical polarity is the high bit of the table index. With both polarities 1, as after
      // init(), the index is 3: 480 lines, and 13888 / 480 gives 28 us per line.
      unsigned lines =
          lines_by_polarity[(misc_output.vert_sync_pol << 1) | misc_output.horiz_sync_pol];
      u64 line_usec = 13888 / lines;
      // Bit 3 reports the vertical retrace and bit 0 that no picture is being output, so 0x09 sets
      // both during the first 70 us of a frame and 0x01 marks a horizontal retrace alone. Guests
      // that poll for a change see one because the value follows emulated time.
      if (usec % 13888 < 70) {
        ret = 0x09;
      } else if (usec % line_usec == 0) {
        ret = 0x01;
      } else {
        ret = 0x00;
      }
      // Programs read this port to bring 0x3C0 into a known state: the next write there is an
      // index again.
      attribute_ctrl.flip_flop = 0;
      break;
    }
    case 0x3C0:
      if (attribute_ctrl.flip_flop) {
        error("io read: 0x3c0: flip_flop != 0");
        return 0;
      }
      // Same layout as the index write: index 0x10 with video enabled reads back as 0x30.
      ret = (attribute_ctrl.video_enabled << 5) | attribute_ctrl.address;
      break;
    case 0x3C1:
      switch (attribute_ctrl.address) {
        case 0x00:
        case 0x01:
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x05:
        case 0x06:
        case 0x07:
        case 0x08:
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x0E:
        case 0x0F: ret = attribute_ctrl.palette_reg[attribute_ctrl.address]; break;
        case 0x10:
          // Puts together the bits that write() took apart. Bit 4 is not stored and reads as 0.
          ret = attribute_ctrl.mode_ctrl.graphics_alpha |
                (attribute_ctrl.mode_ctrl.display_type << 1) |
                (attribute_ctrl.mode_ctrl.enable_line_graphics << 2) |
                (attribute_ctrl.mode_ctrl.blink_intensity << 3) |
                (attribute_ctrl.mode_ctrl.pixel_panning_compat << 5) |
                (attribute_ctrl.mode_ctrl.pixel_clock_select << 6) |
                (attribute_ctrl.mode_ctrl.internal_palette_size << 7);
          break;
        case 0x11: ret = attribute_ctrl.overscan_color; break;
        case 0x12: ret = attribute_ctrl.color_plane_enable; break;
        case 0x13: ret = attribute_ctrl.horiz_pel_panning; break;
        case 0x14: ret = attribute_ctrl.color_select; break;
        default: info("io read: 0x3c1: unknown register 0x%02x", attribute_ctrl.address); ret = 0;
      }
      break;
    case 0x3C2:
      ldebug("io read 0x3c2: input status #0: ignoring");
      ret = 0;
      break;
    case 0x3C3: ret = enabled; break;
    case 0x3C4: ret = sequencer.index; break;
    case 0x3C5:
      switch (sequencer.index) {
        case 0:
          ldebug("io read 0x3c5: sequencer reset");
          ret = sequencer.reset1 | (sequencer.reset2 << 1);
          break;
        case 1:
          ldebug("io read 0x3c5: sequencer clocking mode");
          ret = sequencer.reg1;
          break;
        case 2: ret = sequencer.map_mask; break;
        case 3: ret = sequencer.char_map_select; break;
        case 4:
          ret = (sequencer.extended_mem << 1) | (sequencer.odd_even << 2) |
                (sequencer.chain_four << 3);
          break;
        default: ldebug("io read 0x3c5: index %u unhandled", sequencer.index); ret = 0;
      }
      break;
    case 0x3C6: ret = pel.mask; break;
    case 0x3C7: ret = pel.dac_state; break;
    case 0x3C8: ret = pel.write_data_register; break;
    case 0x3C9:
      // Component reads work only after a write to 0x3C7. In any other state the port answers 0x3F
      // and the read position does not move.
      if (pel.dac_state != 3) {
        ret = 0x3F;
        break;
      }
      switch (pel.read_data_cycle) {
        case 0: ret = pel.data[pel.read_data_register].red; break;
        case 1: ret = pel.data[pel.read_data_register].green; break;
        default: ret = pel.data[pel.read_data_register].blue; break;
      }
      // After blue the position moves to the next entry: with 5 written to 0x3C7, three reads give
      // red, green and blue of entry 5 and the fourth gives red of entry 6.
      if (++pel.read_data_cycle > 2) {
        pel.read_data_cycle = 0;
        pel.read_data_register++;
      }
      break;
    case 0x3CC:
      // Read side of the value written through 0x3C2. The defaults from init() give 0x01 + 0x02 +
      // 0x40 + 0x80 = 0xC3; bit 4 is not kept and reads as 0.
      ret = misc_output.color_emulation | (misc_output.enable_ram << 1) |
            ((misc_output.clock_select & 3) << 2) | (misc_output.select_high_bank << 5) |
            (misc_output.horiz_sync_pol << 6) | (misc_output.vert_sync_pol << 7);
      break;
    case 0x3CD:
      ldebug("io read from 03cd");
      ret = 0;
      break;
    case 0x3CE: ret = graphics_ctrl.index; break;
    case 0x3CF:
      switch (graphics_ctrl.index) {
        case 0: ret = graphics_ctrl.set_reset; break;
        case 1: ret = graphics_ctrl.enable_set_reset; break;
        case 2: ret = graphics_ctrl.color_compare; break;
        // Rotate count in bits 0-2, raster operation in bits 3-4: count 1 with operation 2 reads
        // as 0x11.
        case 3: ret = graphics_ctrl.data_rotate | (graphics_ctrl.raster_op << 3); break;
        case 4: ret = graphics_ctrl.read_map_select; break;
        case 5:
          ret = graphics_ctrl.write_mode | (graphics_ctrl.read_mode << 3) |
                (graphics_ctrl.odd_even << 4) | (graphics_ctrl.shift_reg << 5);
          if (graphics_ctrl.odd_even || graphics_ctrl.shift_reg) {
            ldebug("io read 0x3cf: reg 05 = 0x%02x", ret);
          }
          break;
        case 6:
          ret = graphics_ctrl.graphics_alpha | (graphics_ctrl.chain_odd_even << 1) |
                (graphics_ctrl.memory_mapping << 2);
          break;
        case 7: ret = graphics_ctrl.color_dont_care; break;
        case 8: ret = graphics_ctrl.bitmask; break;
        default: ldebug("io read: 0x3cf: index %u unhandled", graphics_ctrl.index); ret = 0;
      }
      break;
    default:
      // 0x3CB has no read function.
      info("io read from vga port 0x%04x", address);
      ret = 0;
  }
  ldebug("8-bit read from 0x%04x = 0x%02x", address, ret);
  return ret;
}

// Decodes a port write into the register fields and starts the display work the change calls for.
// Redraws are tied to the fields that affect the picture, so a new field that does so needs its
// own redraw here.
void qx_vga_c::write(u32 address, u32 value, unsigned io_len, bool no_log) {
  if (io_len == 2) {
    if (!no_log) ldebug("16-bit write to %04x = %04x", address, value);
    // The index half must go first, as it selects the register the data half goes to. Writing
    // 0x0F02 to 0x3C4 selects sequencer register 2 and then sets the map mask to 0x0F. Both halves
    // pass no_log because the whole access is already logged.
    write(address, value & 0xFF, 1, true);
    write(address + 1, (value >> 8) & 0xFF, 1, true);
    return;
  }
  if (io_len != 1) {
    panic("Weird VGA write size");
    return;
  }
  if (!no_log) ldebug("8-bit write to %04x = %02x", address, value);
  if (vga_port_ignored(this, address)) return;

  u8 v = (u8)value;
  switch (address) {
    case 0x3B4:
    case 0x3D4:
      CRTC.address = v & 0x7F;
      if (CRTC.address > 0x18) {
        ldebug("write: invalid CRTC register 0x%02x selected", CRTC.address);
      }
      break;
    case 0x3B5:
    case 0x3D5: {
      u8 i = CRTC.address;
      if (i > 0x18) {
        ldebug("write: invalid CRTC register 0x%02x ignored", i);
        return;
      }
      // Protection covers registers 0x00-0x07, except bit 4 of register 0x07: that is bit 8 of the
      // line compare value and stays writable, so it is merged into the old contents.
      if (CRTC.write_protect && i < 0x08) {
        if (i == 0x07) {
          CRTC.reg[7] = (CRTC.reg[7] & ~0x10) | (v & 0x10);
          line_compare = (line_compare & 0x2FF) | ((v & 0x10) << 4);
          redraw_all();
        }
        return;
      }
      // Rewriting the same value ends here, which spares the guest a full redraw or font reload.
      // Code that must run on every write would have to go above this line.
      if (v == CRTC.reg[i]) return;
      CRTC.reg[i] = v;
      switch (i) {
        case 0x07:
          // Register 0x07 carries the upper bits of ten-bit values: bit 1 becomes bit 8 and bit 6
          // becomes bit 9. For 399 (0x18F) register 0x12 holds 0x8F and bit 1 here adds 0x100.
          // Each mask keeps the bits that other registers own.
          vertical_display_end =
              (vertical_display_end & 0xFF) | ((v & 0x02) << 7) | ((v & 0x40) << 3);
          line_compare = (line_compare & 0x2FF) | ((v & 0x10) << 4);
          redraw_all();
          break;
        case 0x08: redraw_all(); break;
        case 0x09:
          // True for bit 7 (scan doubling) or for a row of more than one scan line in bits 0-4;
          // bit 6 is left out because it is bit 9 of the line compare. So 0x41 gives 1 and 0x40
          // gives 0.
          y_doublescan = (v & 0x9F) != 0;
          line_compare = (line_compare & 0x1FF) | ((v & 0x40) << 3);
          // This register also holds the character height, so the font is handed over again before
          // the redraw.
          reload_font();
          redraw_all();
          break;
        case 0x0A:
        case 0x0B:
        case 0x0E:
        // The cursor registers only flag a change for the next refresh; the whole screen is not
        // marked dirty for a moving cursor.
        case 0x0F: memory_changed = 1; break;
        case 0x0C:
        case 0x0D:
          // A new start address moves the whole picture in graphics mode, so everything is
          // redrawn. In text mode the change is just flagged for the refresh.
          if (graphics_ctrl.graphics_alpha) {
            redraw_all();
          } else {
            memory_changed = 1;
          }
          break;
        // Register 0x11 lies above the protected range, so the guest can lift the protection again
        // through this same register.
        case 0x11: CRTC.write_protect = (v & 0x80) != 0; break;
        case 0x12: vertical_display_end = (vertical_display_end & 0x300) | v; break;
        case 0x13:
        case 0x14:
        case 0x17:
          // With an extended mode active, line_offset is left alone; the register itself has
          // already been stored above.
          if (extension_active()) break;
          // Bytes per line depend on the addressing mode, with doubleword tested before byte mode
          // and word mode as the rest. For register 0x13 = 0x28 the results are 320, 80 and 160.
          // All three registers come here because each can change the result.
          if (CRTC.reg[0x14] & 0x40) {
            line_offset = CRTC.reg[0x13] << 3;
          } else if (CRTC.reg[0x17] & 0x40) {
            line_offset = CRTC.reg[0x13] << 1;
          } else {
            line_offset = CRTC.reg[0x13] << 2;
          }
          redraw_all();
          break;
        case 0x18:
          line_compare = (line_compare & 0x300) | v;
          redraw_all();
          break;
        default: break;
      }
      break;
    }
    case 0x3BA:
    case 0x3CA:
    case 0x3CC: break;
    case 0x3DA: ldebug("io write: 3da: ignoring: feature ctrl & vert sync"); break;
    case 0x3C0:
      // Index and data share port 0x3C0, and flip_flop says which is due. An index write also
      // carries the video enable in bit 5, so an index sent without 0x20 blanks the screen.
      if (!attribute_ctrl.flip_flop) {
        u32 prev_video_enabled = attribute_ctrl.video_enabled;
        attribute_ctrl.video_enabled = (v >> 5) & 1;
        if (!attribute_ctrl.video_enabled) qx_screen->clear_screen();
        attribute_ctrl.address = v & 0x1F;
        if (attribute_ctrl.address > 0x0F) {
          ldebug("io write 0x3c0: address mode reg=0x%02x", attribute_ctrl.address);
        }
        attribute_ctrl.flip_flop = 1;
        // Redraws only when video goes from off to on; the old state had to be saved above, before
        // it was overwritten.
        if (!prev_video_enabled && attribute_ctrl.video_enabled) redraw_all();
        break;
      }
      // Cleared before the register is decoded, so a data write to an unknown index also returns
      // the port to expecting an index.
      attribute_ctrl.flip_flop = 0;
      switch (attribute_ctrl.address) {
        case 0x00:
        case 0x01:
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x05:
        case 0x06:
        case 0x07:
        case 0x08:
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x0E:
        case 0x0F:
          if (v != attribute_ctrl.palette_reg[attribute_ctrl.address]) {
            attribute_ctrl.palette_reg[attribute_ctrl.address] = v;
            redraw_all();
          }
          break;
        case 0x10: {
          // The old values are kept to limit the work: line graphics alters how characters are
          // drawn and needs the font again, while the palette size alters colours and needs a
          // redraw.
          u32 prev_line_graphics = attribute_ctrl.mode_ctrl.enable_line_graphics;
          u32 prev_int_pal_size = attribute_ctrl.mode_ctrl.internal_palette_size;
          attribute_ctrl.mode_ctrl.graphics_alpha = v & 1;
          attribute_ctrl.mode_ctrl.display_type = (v >> 1) & 1;
          attribute_ctrl.mode_ctrl.enable_line_graphics = (v >> 2) & 1;
          attribute_ctrl.mode_ctrl.blink_intensity = (v >> 3) & 1;
          attribute_ctrl.mode_ctrl.pixel_panning_compat = (v >> 5) & 1;
          attribute_ctrl.mode_ctrl.pixel_clock_select = (v >> 6) & 1;
          attribute_ctrl.mode_ctrl.internal_palette_size = (v >> 7) & 1;
          if (attribute_ctrl.mode_ctrl.enable_line_graphics != prev_line_graphics) reload_font();
          if (attribute_ctrl.mode_ctrl.internal_palette_size != prev_int_pal_size) redraw_all();
          break;
        }
        case 0x11: attribute_ctrl.overscan_color = v & 0x3F; break;
        case 0x12:
          attribute_ctrl.color_plane_enable = v & 0x0F;
          redraw_all();
          break;
        case 0x13:
          attribute_ctrl.horiz_pel_panning = v & 0x0F;
          redraw_all();
          break;
        case 0x14:
          attribute_ctrl.color_select = v & 0x0F;
          redraw_all();
          break;
        default: ldebug("io write 0x3c0: data-write mode 0x%02x", attribute_ctrl.address);
      }
      break;
    case 0x3C2:
      // Takes effect at once: after a write with bit 0 clear, the next access to 0x3D4 is ignored
      // and 0x3B4 answers.
      misc_output.color_emulation = v & 1;
      misc_output.enable_ram = (v >> 1) & 1;
      misc_output.clock_select = (v >> 2) & 3;
      misc_output.select_high_bank = (v >> 5) & 1;
      misc_output.horiz_sync_pol = (v >> 6) & 1;
      misc_output.vert_sync_pol = (v >> 7) & 1;
      break;
    case 0x3C3: enabled = v & 1; break;
    case 0x3C4:
      // Stored unmasked. An index above 4 selects nothing: reads of 0x3C5 give 0 and writes are
      // dropped.
      sequencer.index = v;
      if (v > 4) ldebug("io write 3c4: value > 4");
      break;
    case 0x3C5:
      switch (sequencer.index) {
        case 0:
          // Acts on the change from 1 to 0 only, so holding the bit at 0 does not reload the font
          // each time. It must come before reset1 is overwritten.
          if (sequencer.reset1 && !(v & 1)) {
            sequencer.char_map_select = 0;
            charmap_address = 0;
            reload_font();
          }
          sequencer.reset1 = v & 1;
          sequencer.reset2 = (v >> 1) & 1;
          break;
        case 1:
          // Bit 5 turns the screen off. The old reg1 is still needed to notice the return from off
          // to on, which is why it is stored after this test.
          if (v & 0x20) {
            qx_screen->clear_screen();
          } else if (sequencer.reg1 & 0x20) {
            redraw_all();
          }
          sequencer.reg1 = v & 0x3D;
          x_dotclockdiv2 = (v >> 3) & 1;
          break;
        case 2: sequencer.map_mask = v & 0x0F; break;
        case 3: {
          sequencer.char_map_select = v & 0x3F;
          // Each map number has its low two bits and its high bit in separate places: bits 0-1 and
          // 4 for map A, bits 2-3 and 5 for map B. Value 0x10 gives map A 4 and map B 0, so the
          // font is taken from offset 0x2000. Map B is only reported.
          unsigned map_a = v & 3;
          if (v & 0x10) map_a += 4;
          unsigned map_b = (v >> 2) & 3;
          if (v & 0x20) map_b += 4;
          if (CRTC.reg[0x09] != 0) {
            charmap_address = charmap_offset[map_a];
            reload_font();
          }
          if (map_b != map_a) info("char map select: map #2 in block #%d unused", map_b);
          break;
        }
        case 4:
          sequencer.extended_mem = (v >> 1) & 1;
          sequencer.odd_even = (v >> 2) & 1;
          sequencer.chain_four = (v >> 3) & 1;
          break;
        default: ldebug("io write 0x3c5: index 0x%02x unhandled", sequencer.index);
      }
      break;
    case 0x3C6:
      pel.mask = v;
      if (v != 0xFF) ldebug("io write 0x3c6: PEL mask=0x%02x != 0xFF", v);
      break;
    case 0x3C7:
      pel.read_data_register = v;
      pel.read_data_cycle = 0;
      // State 3 opens 0x3C9 for reading, and the cycle restarts at red even if the last triple was
      // left unfinished.
      pel.dac_state = 3;
      break;
    case 0x3C8:
      pel.write_data_register = v;
      pel.write_data_cycle = 0;
      // Leaves the read state, so reads of 0x3C9 answer 0x3F until 0x3C7 is written again.
      pel.dac_state = 0;
      break;
    case 0x3C9: {
      auto &entry = pel.data[pel.write_data_register];
      switch (pel.write_data_cycle) {
        case 0: entry.red = v; break;
        case 1: entry.green = v; break;
        default: entry.blue = v; break;
      }
      // The first two components are only stored; the display gets the colour once blue has
      // arrived, so it does not show a half-written entry.
      if (++pel.write_data_cycle <= 2) break;
      // The DAC normally holds 6-bit components, which the shift scales to 8 bits: 0x3F becomes
      // 0xFC. In 8-bit DAC mode the values pass unchanged.
      unsigned shift = vbe.dac_8bit ? 0 : 2;
      bool needs_update = qx_screen->palette_change(pel.write_data_register, entry.red << shift,
                                                    entry.green << shift, entry.blue << shift);
      pel.write_data_cycle = 0;
      // Moves on after the display call, which still needs the number of the finished entry. A
      // guest can thus load consecutive colours without writing 0x3C8 again.
      pel.write_data_register++;
      if (needs_update) redraw_all();
      break;
    }
    case 0x3CD: ldebug("io write to 0x3cd = 0x%02x", v); break;
    case 0x3CE:
      graphics_ctrl.index = v;
      if (v > 8) ldebug("io write: 0x3ce: value > 8");
      break;
    case 0x3CF:
      switch (graphics_ctrl.index) {
        case 0: graphics_ctrl.set_reset = v & 0x0F; break;
        case 1: graphics_ctrl.enable_set_reset = v & 0x0F; break;
        case 2: graphics_ctrl.color_compare = v & 0x0F; break;
        case 3:
          graphics_ctrl.data_rotate = v & 7;
          graphics_ctrl.raster_op = (v >> 3) & 3;
          break;
        case 4: graphics_ctrl.read_map_select = v & 3; break;
        case 5:
          graphics_ctrl.write_mode = v & 3;
          graphics_ctrl.read_mode = (v >> 3) & 1;
          graphics_ctrl.odd_even = (v >> 4) & 1;
          graphics_ctrl.shift_reg = (v >> 5) & 3;
          if (graphics_ctrl.odd_even) ldebug("io write: 0x3cf: mode reg: value = 0x%02x", v);
          if (graphics_ctrl.shift_reg) ldebug("io write: 0x3cf: mode reg: value = 0x%02x", v);
          break;
        case 6: {
          u32 prev_graphics_alpha = graphics_ctrl.graphics_alpha;
          u8 prev_memory_mapping = graphics_ctrl.memory_mapping;
          graphics_ctrl.graphics_alpha = v & 1;
          graphics_ctrl.chain_odd_even = (v >> 1) & 1;
          graphics_ctrl.memory_mapping = (v >> 2) & 3;
          if (prev_graphics_alpha != graphics_ctrl.graphics_alpha) {
            // Zero is the "nothing shown" height that init() sets, so the size on record no longer
            // matches a real mode after a switch between text and graphics.
            old_iHeight = 0;
            redraw_all();
          } else if (prev_memory_mapping != graphics_ctrl.memory_mapping) {
            redraw_all();
          }
          break;
        }
        case 7: graphics_ctrl.color_dont_care = v & 0x0F; break;
        case 8: graphics_ctrl.bitmask = v; break;
        default: ldebug("io write: 0x3cf: index %u unhandled", graphics_ctrl.index);
      }
      break;
    default:
      // 0x3C1 and 0x3CB.
      error("unsupported io write to port 0x%04x, val=0x%02x", address, v);
  }
}

// Ties saved-state names to the live fields by address. The names form the saved format, so
// renaming one affects states already saved. Without a tree root nothing is registered.
void qx_vga_c::register_state() {
  qx_list_c *parent = SIM ? SIM->get_mirvo_root() : nullptr;
  if (parent == nullptr) return;
  const char *extension = vga_option_string("display.vga_extension", "none");
  if (strcmp(extension, "cirrus") == 0) {
    // The Cirrus list has to exist by now, which holds because the Cirrus adapter creates it
    // before it calls this method. If it is not found, the VGA list goes directly under the root.
    qx_param_c *svga = SIM->get_param("svga_cirrus", parent);
    if (svga) parent = (qx_list_c *)svga;
  }
  qx_list_c *list = new qx_list_c(parent, "vga", "VGA Adapter State", 17);

  qx_list_c *misc = new qx_list_c(list, "misc_output", 6);
  new qx_shadow_bool_c(misc, "color_emulation", &misc_output.color_emulation);
  new qx_shadow_bool_c(misc, "enable_ram", &misc_output.enable_ram);
  new qx_shadow_num_c(misc, "clock_select", &misc_output.clock_select);
  new qx_shadow_bool_c(misc, "select_high_bank", &misc_output.select_high_bank);
  new qx_shadow_bool_c(misc, "horiz_sync_pol", &misc_output.horiz_sync_pol);
  new qx_shadow_bool_c(misc, "vert_sync_pol", &misc_output.vert_sync_pol);

  qx_list_c *crtc = new qx_list_c(list, "CRTC", 3);
  new qx_shadow_num_c(crtc, "address", &CRTC.address, 16);
  qx_list_c *reg = new qx_list_c(crtc, "reg", 25);
  char name[8];
  // Registers 0x00 to 0x18 inclusive, 25 in all, matching the highest index the ports accept.
  for (int i = 0; i <= 0x18; i++) {
    snprintf(name, sizeof(name), "0x%02x", i);
    new qx_shadow_num_c(reg, name, &CRTC.reg[i], 16);
  }
  new qx_shadow_bool_c(crtc, "write_protect", &CRTC.write_protect);

  qx_list_c *actl = new qx_list_c(list, "attribute_ctrl", 9);
  new qx_shadow_bool_c(actl, "flip_flop", &attribute_ctrl.flip_flop);
  new qx_shadow_num_c(actl, "address", &attribute_ctrl.address, 16);
  new qx_shadow_bool_c(actl, "video_enabled", &attribute_ctrl.video_enabled);
  qx_list_c *pal = new qx_list_c(actl, "palette_reg", 16);
  for (int i = 0; i < 16; i++) {
    snprintf(name, sizeof(name), "0x%02x", i);
    new qx_shadow_num_c(pal, name, &attribute_ctrl.palette_reg[i], 16);
  }
  new qx_shadow_num_c(actl, "overscan_color", &attribute_ctrl.overscan_color, 16);
  new qx_shadow_num_c(actl, "color_plane_enable", &attribute_ctrl.color_plane_enable, 16);
  new qx_shadow_num_c(actl, "horiz_pel_panning", &attribute_ctrl.horiz_pel_panning, 16);
  new qx_shadow_num_c(actl, "color_select", &attribute_ctrl.color_select, 16);
  qx_list_c *mode = new qx_list_c(actl, "mode_ctrl", 7);
  new qx_shadow_bool_c(mode, "graphics_alpha", &attribute_ctrl.mode_ctrl.graphics_alpha);
  new qx_shadow_bool_c(mode, "display_type", &attribute_ctrl.mode_ctrl.display_type);
  new qx_shadow_bool_c(mode, "enable_line_graphics",
                       &attribute_ctrl.mode_ctrl.enable_line_graphics);
  new qx_shadow_bool_c(mode, "blink_intensity", &attribute_ctrl.mode_ctrl.blink_intensity);
  new qx_shadow_bool_c(mode, "pixel_panning_compat",
                       &attribute_ctrl.mode_ctrl.pixel_panning_compat);
  new qx_shadow_bool_c(mode, "pixel_clock_select", &attribute_ctrl.mode_ctrl.pixel_clock_select);
  new qx_shadow_bool_c(mode, "internal_palette_size",
                       &attribute_ctrl.mode_ctrl.internal_palette_size);

  qx_list_c *pel_list = new qx_list_c(list, "pel", 6);
  new qx_shadow_num_c(pel_list, "write_data_register", &pel.write_data_register, 16);
  new qx_shadow_num_c(pel_list, "write_data_cycle", &pel.write_data_cycle);
  new qx_shadow_num_c(pel_list, "read_data_register", &pel.read_data_register, 16);
  new qx_shadow_num_c(pel_list, "read_data_cycle", &pel.read_data_cycle);
  new qx_shadow_num_c(pel_list, "dac_state", &pel.dac_state);
  new qx_shadow_num_c(pel_list, "mask", &pel.mask, 16);
  // The colour table is saved as one block starting at the first red component, so the layout of
  // its entries is part of the saved format.
  new qx_shadow_data_c(list, "pel_data", &pel.data[0].red, sizeof(pel.data));

  qx_list_c *gfx = new qx_list_c(list, "graphics_ctrl", 20);
  new qx_shadow_num_c(gfx, "index", &graphics_ctrl.index);
  new qx_shadow_num_c(gfx, "set_reset", &graphics_ctrl.set_reset);
  new qx_shadow_num_c(gfx, "enable_set_reset", &graphics_ctrl.enable_set_reset);
  new qx_shadow_num_c(gfx, "color_compare", &graphics_ctrl.color_compare);
  new qx_shadow_num_c(gfx, "data_rotate", &graphics_ctrl.data_rotate);
  new qx_shadow_num_c(gfx, "raster_op", &graphics_ctrl.raster_op);
  new qx_shadow_num_c(gfx, "read_map_select", &graphics_ctrl.read_map_select);
  new qx_shadow_num_c(gfx, "write_mode", &graphics_ctrl.write_mode);
  new qx_shadow_num_c(gfx, "read_mode", &graphics_ctrl.read_mode);
  new qx_shadow_bool_c(gfx, "odd_even", &graphics_ctrl.odd_even);
  new qx_shadow_bool_c(gfx, "chain_odd_even", &graphics_ctrl.chain_odd_even);
  new qx_shadow_num_c(gfx, "shift_reg", &graphics_ctrl.shift_reg);
  new qx_shadow_bool_c(gfx, "graphics_alpha", &graphics_ctrl.graphics_alpha);
  new qx_shadow_num_c(gfx, "memory_mapping", &graphics_ctrl.memory_mapping);
  new qx_shadow_num_c(gfx, "color_dont_care", &graphics_ctrl.color_dont_care, 16);
  new qx_shadow_num_c(gfx, "bitmask", &graphics_ctrl.bitmask, 16);
  // The latches hold the bytes of the last video memory read, which a following write can combine
  // with its data, so a state saved between the two needs them.
  new qx_shadow_num_c(gfx, "latch0", &graphics_ctrl.latch[0], 16);
  new qx_shadow_num_c(gfx, "latch1", &graphics_ctrl.latch[1], 16);
  new qx_shadow_num_c(gfx, "latch2", &graphics_ctrl.latch[2], 16);
  new qx_shadow_num_c(gfx, "latch3", &graphics_ctrl.latch[3], 16);

  qx_list_c *seq = new qx_list_c(list, "sequencer", 13);
  new qx_shadow_num_c(seq, "index", &sequencer.index);
  new qx_shadow_num_c(seq, "map_mask", &sequencer.map_mask);
  new qx_shadow_bool_c(seq, "reset1", &sequencer.reset1);
  new qx_shadow_bool_c(seq, "reset2", &sequencer.reset2);
  new qx_shadow_num_c(seq, "reg1", &sequencer.reg1, 16);
  new qx_shadow_num_c(seq, "char_map_select", &sequencer.char_map_select);
  new qx_shadow_bool_c(seq, "extended_mem", &sequencer.extended_mem);
  new qx_shadow_bool_c(seq, "odd_even", &sequencer.odd_even);
  new qx_shadow_bool_c(seq, "chain_four", &sequencer.chain_four);

  new qx_shadow_bool_c(list, "enabled", &enabled);
  // These are derived from registers but saved as well, because after_restore_state() does not
  // work them out again.
  new qx_shadow_num_c(list, "line_offset", &line_offset);
  new qx_shadow_num_c(list, "line_compare", &line_compare);
  new qx_shadow_num_c(list, "vertical_display_end", &vertical_display_end);
  new qx_shadow_num_c(list, "charmap_address", &charmap_address);
  new qx_shadow_bool_c(list, "x_dotclockdiv2", &x_dotclockdiv2);
  new qx_shadow_bool_c(list, "y_doublescan", &y_doublescan);
  new qx_shadow_num_c(list, "last_bpp", &last_bpp);
  // Takes the block's address and size as they are now, so init() must have allocated it, and it
  // must not be replaced by one of another size afterwards.
  new qx_shadow_data_c(list, "memory", memory, memory_size);

  // The list below exists only for the VBE adapter. The frame buffer address and the resolution
  // limits are not in it: they come from init() and depend on the configuration and display of the
  // running machine.
  if (strcmp(extension, "vbe") != 0) return;
  qx_list_c *vbe_list = new qx_list_c(list, "vbe", 18);
  new qx_shadow_num_c(vbe_list, "cur_dispi", &vbe.cur_dispi, 16);
  new qx_shadow_num_c(vbe_list, "xres", &vbe.xres);
  new qx_shadow_num_c(vbe_list, "yres", &vbe.yres);
  new qx_shadow_num_c(vbe_list, "bpp", &vbe.bpp);
  new qx_shadow_num_c(vbe_list, "bank", &vbe.bank);
  new qx_shadow_bool_c(vbe_list, "enabled", &vbe.enabled);
  new qx_shadow_num_c(vbe_list, "curindex", &vbe.curindex);
  new qx_shadow_num_c(vbe_list, "visible_screen_size", &vbe.visible_screen_size);
  new qx_shadow_num_c(vbe_list, "offset_x", &vbe.offset_x);
  new qx_shadow_num_c(vbe_list, "offset_y", &vbe.offset_y);
  new qx_shadow_num_c(vbe_list, "virtual_xres", &vbe.virtual_xres);
  new qx_shadow_num_c(vbe_list, "virtual_yres", &vbe.virtual_yres);
  new qx_shadow_num_c(vbe_list, "virtual_start", &vbe.virtual_start);
  new qx_shadow_num_c(vbe_list, "bpp_multiplier", &vbe.bpp_multiplier);
  new qx_shadow_bool_c(vbe_list, "lfb_enabled", &vbe.lfb_enabled);
  new qx_shadow_bool_c(vbe_list, "get_capabilities", &vbe.get_capabilities);
  new qx_shadow_bool_c(vbe_list, "dac_8bit", &vbe.dac_8bit);
}

// Loading a state fills the fields without passing through write(), so the display has not heard
// of any change. This sends it the palette, the font and, in a VBE mode, the screen size, then
// draws at once. The Cirrus adapter calls it when its extended mode is off.
void qx_vga_c::after_restore_state() {
  // Must match the scaling used for writes to 0x3C9, or restored colours would differ from those
  // set by the guest.
  unsigned shift = vbe.dac_8bit ? 0 : 2;
  for (unsigned i = 0; i < 256; i++) {
    qx_screen->palette_change(i, pel.data[i].red << shift, pel.data[i].green << shift,
                              pel.data[i].blue << shift);
  }
  qx_screen->text_charmap_changed(memory + VGA_FONT_PLANE_OFFSET + charmap_address);
  // The size shown before the load says nothing about the restored mode, so the largest possible
  // area is recorded and marked for redraw.
  old_iWidth = VBE_DISPI_MAX_XRES;
  old_iHeight = VBE_DISPI_MAX_YRES;
  redraw_area(0, 0, VBE_DISPI_MAX_XRES, VBE_DISPI_MAX_YRES);
  // Outside a VBE mode the size is left to the refresh that follows. The call has to precede
  // update(), so that drawing uses the restored dimensions.
  if (vbe.enabled) qx_screen->dimension_update(vbe.xres, vbe.yres, 0, 0, vbe.bpp);
  update();
  qx_screen->flush();
}
