// Cirrus adapter object: plugin entries, the choice of configuration, register defaults and the
// PCI configuration space with its two memory windows.
#include "video/svga_cirrus.h"

#include <cstdlib>
#include <cstring>

#include "frame/paramtree.h"
#include "platform/plugin.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/memory.h"
#include "platform/pc_system.h"
#include "video/screen_port.h"
#include "video/vga_internal.h"

// The static handlers and the raster-operation lookups have no object of their own and reach the
// adapter through this pointer. The constructor fills it when it is null, and init() sets it
// again.
qx_svga_cirrus_c *theSvga = nullptr;

int libvga_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)argc;
  (void)argv;
  theSvga = new qx_svga_cirrus_c();
  qx_vga_set_smf_pointer(theSvga);
  qx_devices.vga_dev = theSvga;
  pluginRegisterDeviceDevmodel(plugin, type, theSvga, "vga");
  return 0;
}

void libvga_LTX_plugin_fini() {
  if (theSvga == nullptr) return;
  // The stub goes back before the delete, so vga_dev does not dangle. A different device installed
  // there in the meantime is left in place.
  if (qx_devices.vga_dev == theSvga) qx_devices.vga_dev = &qx_devices.stubs.vga;
  delete theSvga;
  theSvga = nullptr;
  theVga = nullptr;
}

qx_svga_cirrus_c::qx_svga_cirrus_c() {
  put("CLVGA");
  if (theSvga == nullptr) theSvga = this;
}

qx_svga_cirrus_c::~qx_svga_cirrus_c() {
  ldebug("Exit");
  if (theSvga == this) theSvga = nullptr;
}

bool qx_svga_cirrus_c::cirrus_configured() const {
  return strcmp(vga_option_string("display.vga_extension", "none"), "cirrus") == 0;
}

// The base init() runs in both configurations. In the Cirrus one, its I/O handlers and timer are
// then set up again with the svga_ versions, so that order matters.
void qx_svga_cirrus_c::init() {
  theSvga = this;
  qx_vga_c::init();
  if (!cirrus_configured()) {
    // The standard VGA in everything; its own init installed its handlers and timer.
    sequencer.reg[7] = 0;
    return;
  }
  init_iohandlers(svga_read_handler, svga_write_handler);
  init_systemtimer(svga_timer_handler, svga_param_handler);
  // Settled before svga_init_members(), which picks the chip row and memory size from it.
  svga_is_pci = qx_devices.pci_bridge_dev->is_pci_device("cirrus") ? 1 : 0;
  svga_init_members();
  if (svga_is_pci) {
    svga_init_pcihandlers();
    info("CL-GD5446 PCI initialized");
  } else {
    info("CL-GD5430 ISA initialized");
  }
  extension_ready = 1;
}

void qx_svga_cirrus_c::reset(unsigned type) {
  qx_vga_c::reset(type);
  // Only the register state is rebuilt here. PCI registration is done in init() alone, so pci_conf
  // and the window addresses are not touched by this step.
  if (cirrus_configured()) svga_init_members();
}

// Runs from init() and from each Cirrus reset. Everything is cleared first and the non-zero
// defaults are written afterwards, since a later memset would wipe them. Video memory is allocated
// on the first call and just refilled after that.
void qx_svga_cirrus_c::svga_init_members() {
  // Each index starts one past the end of its register array, for example 0x20 for sequencer
  // registers 0x00 to 0x1F, so no stored register is selected yet.
  sequencer.index = 0x20;
  control.index = 0x3A;
  crtc.index = 0x28;
  memset(sequencer.reg, 0, sizeof(sequencer.reg));
  memset(control.reg, 0, sizeof(control.reg));
  memset(crtc.reg, 0, sizeof(crtc.reg));
  control.shadow_reg0 = 0;
  control.shadow_reg1 = 0;
  hidden_dac.lockindex = 0;
  hidden_dac.data = 0;
  svga_unlock_special = 0;
  svga_tiles_dirty = 1;
  svga_full_redraw = 1;
  svga_mode_dirty = 0;
  svga_xres = 640;
  svga_yres = 480;
  svga_bpp = 8;
  svga_pitch = 640;
  memset(bank_base, 0, sizeof(bank_base));
  memset(bank_limit, 0, sizeof(bank_limit));
  svga_reset_bitblt();
  // svga_reset_bitblt() leaves this member alone. Null lets svga_asyncbitblt_next() detect a call
  // made before any BLT has chosen a routine.
  bitblt.blt_routine = nullptr;
  hw_cursor.x = hw_cursor.y = hw_cursor.size = 0;
  // The VGA base frees its video memory with free().
  if (memory == nullptr) memory = (u8 *)calloc(1, CIRRUS_MEMORY_ALLOCATED);
  if (memory == nullptr)
    panic("unable to allocate %u bytes of video memory", CIRRUS_MEMORY_ALLOCATED);
  sequencer.reg[0x06] = 0x0F;
  sequencer.reg[0x07] = 0x00;
  // The chip-dependent registers.
  static const struct {
    u8 chip_id, sr0f, sr15, sr17, sr1f, gr18;
    u32 memory;
  } chips[2] = {
      {0xA0, 0x18, 0x03, 0x38, 0x22, 0x00, CIRRUS_ISA_MEMORY},  // CL-GD5430 on the ISA bus
      {0xB8, 0x98, 0x04, 0x20, 0x2D, 0x0F, CIRRUS_PCI_MEMORY},  // CL-GD5446 on the PCI bus
  };
  const auto &chip = chips[svga_is_pci ? 1 : 0];
  crtc.reg[0x27] = chip.chip_id;
  sequencer.reg[0x0F] = chip.sr0f;
  sequencer.reg[0x15] = chip.sr15;
  sequencer.reg[0x17] = chip.sr17;
  sequencer.reg[0x1F] = chip.sr1f;
  control.reg[0x18] = chip.gr18;
  memory_size = chip.memory;
  // Outside the hidden-DAC access sequence until 0x3C8 is read or 0x3C6 written.
  hidden_dac.lockindex = 5;
  hidden_dac.data = 0;
  // Fills the whole block, including the upper half that lies beyond memory_size on the ISA card.
  memset(memory, 0xFF, CIRRUS_MEMORY_ALLOCATED);
  svga_display_start = 0;
}

void qx_svga_cirrus_c::svga_init_pcihandlers() {
  u8 devfunc = 0x00;
  qx_devices.pci_bridge_dev->register_pci_handlers(this, &devfunc, "cirrus", "SVGA Cirrus PCI");
  memset(pci_conf, 0, sizeof(pci_conf));
  pci_conf[0x00] = 0x13;  // vendor 0x1013
  pci_conf[0x01] = 0x10;
  pci_conf[0x02] = 0xB8;  // device 0x00B8
  pci_conf[0x03] = 0x00;
  pci_conf[0x04] = 0x03;  // I/O and memory decoding on
  pci_conf[0x0B] = 0x03;  // display controller
  pci_conf[0x10] = 0x08;  // prefetchable memory
  pci_memaddr = 0;
  pci_mmioaddr = 0;
  load_expansion_rom(this, pci_conf);
}

u32 qx_svga_cirrus_c::pci_read_handler(u8 address, unsigned io_len) {
  u32 value = 0;
  // Bytes past the 256-byte space read as zero.
  for (unsigned i = 0; i < io_len; i++) {
    if ((unsigned)address + i < sizeof(pci_conf)) value |= (u32)pci_conf[address + i] << (i * 8);
  }
  ldebug("pci_read:  address 0x%02x, io_len 0x%02x, value 0x%x", address, io_len, value);
  return value;
}

void qx_svga_cirrus_c::pci_write_handler(u8 address, u32 value, unsigned io_len) {
  ldebug("pci_write: address 0x%02x, io_len 0x%02x, value 0x%x", address, io_len, value);
  if (address >= 0x30 && address < 0x34) {
    write_expansion_rom_base(address, value, io_len);
    return;
  }
  // The start address decides for the whole access, so a write that begins in 18h to 2Fh is
  // dropped entirely.
  if ((address >= 0x18 && address < 0x34) || io_len == 0) return;
  bool bar0 = false, bar1 = false;
  for (unsigned i = 0; i < io_len; i++) {
    unsigned reg = address + i;
    // Bytes past the 256-byte space are dropped.
    if (reg >= sizeof(pci_conf)) break;
    u8 b = (u8)(value >> (i * 8));
    u8 old = pci_conf[reg];
    if (reg > 0x17) {
      pci_conf[reg] = b;
      continue;
    }
    switch (reg) {
      // Only the I/O and memory decoding bits can be changed; the other bits keep their value.
      case 0x04: pci_conf[reg] = (old & ~0x03) | (b & 0x03); break;
      case 0x06:
      // Writing a one clears the bit and writing a zero keeps it, so the guest can acknowledge
      // single status bits.
      case 0x07: pci_conf[reg] = old & ~b; break;
      case 0x0C:
      case 0x0D: pci_conf[reg] = b; break;
      case 0x10:
      // The low four bits are fixed flags. Writing 0xFFFFFFFF to BAR 0 leaves 0xF8 in this byte,
      // with the prefetchable flag 0x08 intact.
      case 0x14: pci_conf[reg] = (old & 0x0F) | (b & 0xF0); break;
      case 0x11:
      case 0x12:
      case 0x13:
      case 0x15:
      case 0x16:
      case 0x17: pci_conf[reg] = b; break;
      default: break;  // read-only
    }
    if (reg >= 0x10 && reg <= 0x13 && pci_conf[reg] != old) bar0 = true;
    if (reg >= 0x14 && reg <= 0x17 && pci_conf[reg] != old) bar1 = true;
  }
  // Applied once after the loop, so a 4-byte BAR write moves the window once, with the complete
  // address, and not after each byte. Rewriting the same value moves nothing.
  svga_apply_bars(bar0, bar1);
}

// Both windows are registered with the same pair of memory handlers, so just the address of an
// access can tell a frame-buffer access from a register access.
void qx_svga_cirrus_c::svga_apply_bars(bool bar0, bool bar1) {
  if (bar0 && qx_devices.pci_bridge_dev->pci_set_base_mem(this, mem_read_handler, mem_write_handler,
                                                          &pci_memaddr, &pci_conf[0x10],
                                                          CIRRUS_PCI_FB_WINDOW)) {
    info("new pci_memaddr: 0x%04x", pci_memaddr);
  }
  if (bar1 && qx_devices.pci_bridge_dev->pci_set_base_mem(this, mem_read_handler, mem_write_handler,
                                                          &pci_mmioaddr, &pci_conf[0x14],
                                                          CIRRUS_PCI_MMIO_WINDOW)) {
    info("new pci_mmioaddr = 0x%08x", pci_mmioaddr);
  }
}

// A read hands the value back unchanged. A set first draws and flushes what is pending, then
// restarts the refresh timer with the new interval.
s64 qx_svga_cirrus_c::svga_param_handler(qx_param_c *param, int set, s64 value) {
  (void)param;
  if (!set) return value;
  theSvga->info("Changing timer interval to %d", (int)value);
  theSvga->svga_update();
  qx_screen->flush();
  qx_pc_system.activate_timer(theSvga->timer_handle, (u32)value, 1);
  return value;
}

void qx_svga_cirrus_c::get_text_snapshot(u8 **text_snapshot, unsigned *txHeight,
                                         unsigned *txWidth) {
  qx_vga_c::get_text_snapshot(text_snapshot, txHeight, txWidth);
}

u8 qx_svga_cirrus_c::get_actl_palette_idx(u8 index) {
  return qx_vga_c::get_actl_palette_idx(index);
}

void qx_svga_cirrus_c::trigger_timer(void *this_ptr) {
  svga_timer_handler(this_ptr);
}
