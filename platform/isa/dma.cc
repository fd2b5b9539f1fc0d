/*
 * Emulates the pair of cascaded DMA controllers: guest port accesses set per-channel registers,
 * and data moves between device callbacks and guest memory. A device registers a channel and then
 * drives its request line with set_DRQ, which records the request in the upper half of status_reg
 * and lets control_HRQ decide whether to ask for the bus. DMA-1 asks by raising channel 4 of
 * DMA-2, so its requests pass through both controllers. Once the bus is granted, raise_HLDA picks
 * a channel and moves one unit. Registration has to follow init, because init clears the connected
 * flags.
 */
#include "platform/isa/dma.h"

#include <cstdio>
#include <cstring>

#include "frame/paramtree.h"
#include "platform/plugin.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/memory.h"

qx_dma_c *theDmaDevice = nullptr;

// Maps port - 81h (or port - 89h) to the channel position of a page register.
static const u8 channelindex[7] = {2, 3, 1, 0, 0, 0, 0};

int libdma_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)argc;
  (void)argv;
  // The same pointer goes into qx_devices, so code that has only that table reaches this object;
  // the plugin's fini function deletes it.
  theDmaDevice = new qx_dma_c();
  qx_devices.dma_dev = theDmaDevice;
  pluginRegisterDeviceDevmodel(plugin, type, theDmaDevice, "dma");
  return 0;
}

void libdma_LTX_plugin_fini(void) {
  delete theDmaDevice;
  theDmaDevice = nullptr;
}

qx_dma_c::qx_dma_c() {
  put("DMA");
  // Both structs are plain data, so without these calls they would hold indeterminate values. init
  // clears most of s again but never touches the callbacks in h.
  memset(&s, 0, sizeof(s));
  memset(h, 0, sizeof(h));
}

qx_dma_c::~qx_dma_c() {
  ldebug("Exit");
}

namespace {

// True for the eight ports whose page register belongs to a channel. The other eight (80h,
// 84h-86h, 88h, 8Ch-8Eh) are plain storage in ext_page_reg.
bool is_page_port(u32 port) {
  switch (port) {
    case 0x81:
    case 0x82:
    case 0x83:
    case 0x87:
    case 0x89:
    case 0x8a:
    case 0x8b:
    case 0x8f: return true;
  }
  return false;
}

}  // namespace

void qx_dma_c::init() {
  for (u32 port = 0x00; port <= 0x0f; port++) {
    DEV_register_ioread_handler(this, read_handler, port, "DMA controller", QX_IO_BYTE);
    // Word writes are let through here so that write() can see them; it carries out a word only at
    // port 0Bh.
    DEV_register_iowrite_handler(this, write_handler, port, "DMA controller",
                                 QX_IO_BYTE | QX_IO_WORD);
  }
  for (u32 port = 0x80; port <= 0x8f; port++) {
    DEV_register_ioread_handler(this, read_handler, port, "DMA controller", QX_IO_BYTE);
    DEV_register_iowrite_handler(this, write_handler, port, "DMA controller",
                                 QX_IO_BYTE | QX_IO_WORD);
  }
  // The registers of DMA-2 sit at even ports, hence the step of 2: sixteen registers span C0h to
  // DEh.
  for (u32 port = 0xc0; port <= 0xde; port += 2) {
    DEV_register_ioread_handler(this, read_handler, port, "DMA controller", QX_IO_BYTE);
    DEV_register_iowrite_handler(this, write_handler, port, "DMA controller",
                                 QX_IO_BYTE | QX_IO_WORD);
  }

  for (auto &ctrl : s.dma) {
    for (unsigned c = 0; c < 4; c++) {
      ctrl.DRQ[c] = 0;
      ctrl.DACK[c] = 0;
      memset(&ctrl.chan[c], 0, sizeof(ctrl.chan[c]));
    }
  }
  s.HLDA = 0;
  s.TC = 0;
  memset(s.ext_page_reg, 0, sizeof(s.ext_page_reg));
  // The cascade claims channel 4. Without this flag set_DRQ(4, ...) would panic when control_HRQ
  // passes on a DMA-1 request; with it, registerDMA16Channel refuses channel 4.
  s.dma[1].chan[0].connected = 1;
  info("channel 4 used by cascade");
}

// Serves both a system reset and the guest's master clear. Addresses, counts, modes and page
// registers keep their values, but every channel ends up masked, so the guest has to unmask one
// before it can run.
void qx_dma_c::reset_controller(unsigned num) {
  controller_t &ctrl = s.dma[num];
  for (auto &m : ctrl.mask) m = 1;
  ctrl.ctrl_disabled = 0;
  ctrl.command_reg = 0;
  ctrl.status_reg = 0;
  ctrl.flip_flop = 0;
}

void qx_dma_c::reset(unsigned type) {
  (void)type;
  reset_controller(0);
  reset_controller(1);
}

// Builds one list per controller with one sub-list per channel, each named by its index. The
// connected flags and the callbacks in h are not included; they come from the registration
// methods.
void qx_dma_c::register_state() {
  qx_list_c *list = new qx_list_c(SIM->get_mirvo_root(), "dma", "DMA State", 3);
  for (unsigned i = 0; i < 2; i++) {
    controller_t &ctrl = s.dma[i];
    char name[8];
    snprintf(name, sizeof(name), "%u", i);
    qx_list_c *cl = new qx_list_c(list, name, 8);
    new qx_shadow_bool_c(cl, "flip_flop", &ctrl.flip_flop);
    new qx_shadow_num_c(cl, "status_reg", &ctrl.status_reg, 16);
    new qx_shadow_num_c(cl, "command_reg", &ctrl.command_reg, 16);
    new qx_shadow_bool_c(cl, "ctrl_disabled", &ctrl.ctrl_disabled);
    for (unsigned c = 0; c < 4; c++) {
      channel_t &ch = ctrl.chan[c];
      snprintf(name, sizeof(name), "%u", c);
      qx_list_c *chl = new qx_list_c(cl, name, 12);
      new qx_shadow_bool_c(chl, "DRQ", &ctrl.DRQ[c]);
      new qx_shadow_bool_c(chl, "DACK", &ctrl.DACK[c]);
      new qx_shadow_bool_c(chl, "mask", &ctrl.mask[c]);
      new qx_shadow_num_c(chl, "mode_type", &ch.mode_type);
      new qx_shadow_num_c(chl, "address_decrement", &ch.address_decrement);
      new qx_shadow_num_c(chl, "autoinit_enable", &ch.autoinit_enable);
      new qx_shadow_num_c(chl, "transfer_type", &ch.transfer_type);
      new qx_shadow_num_c(chl, "base_address", &ch.base_address, 16);
      new qx_shadow_num_c(chl, "current_address", &ch.current_address, 16);
      new qx_shadow_num_c(chl, "base_count", &ch.base_count, 16);
      new qx_shadow_num_c(chl, "current_count", &ch.current_count, 16);
      new qx_shadow_num_c(chl, "page_reg", &ch.page_reg, 16);
    }
  }
  qx_list_c *ext = new qx_list_c(list, "ext_page", 16);
  for (unsigned i = 0; i < 16; i++) {
    char name[8];
    snprintf(name, sizeof(name), "0x%02x", 0x80 + i);
    new qx_shadow_num_c(ext, name, &s.ext_page_reg[i], 16);
  }
}

// Entry h[n] serves both channel n and channel n + 4, each with its own pair of members, so an
// 8-bit and a 16-bit registration cannot overwrite each other. dmaWrite supplies a unit bound for
// memory and dmaRead receives one taken from it. A bad number or a taken channel changes nothing
// and returns false.
bool qx_dma_c::registerDMA8Channel(unsigned channel, void (*dmaRead)(u8 *data),
                                   void (*dmaWrite)(u8 *data), const char *name) {
  if (channel > 3) {
    panic("registerDMA8Channel: invalid channel number(%u).", channel);
    return false;
  }
  if (s.dma[0].chan[channel].connected) {
    panic("registerDMA8Channel: channel(%u) already in use.", channel);
    return false;
  }
  info("channel %u used by %s", channel, name);
  h[channel].dmaRead8 = dmaRead;
  h[channel].dmaWrite8 = dmaWrite;
  s.dma[0].chan[channel].connected = 1;
  return true;
}

bool qx_dma_c::registerDMA16Channel(unsigned channel, void (*dmaRead)(u16 *data),
                                    void (*dmaWrite)(u16 *data), const char *name) {
  if (channel < 4 || channel > 7) {
    panic("registerDMA16Channel: invalid channel number(%u).", channel);
    return false;
  }
  // Channel 5 is chan[1] of DMA-2, and so on. Channel 4 passes the range check above but is
  // refused here, since init gave it to the cascade.
  if (s.dma[1].chan[channel & 3].connected) {
    panic("registerDMA16Channel: channel(%u) already in use.", channel);
    return false;
  }
  info("channel %u used by %s", channel, name);
  h[channel & 3].dmaRead16 = dmaRead;
  h[channel & 3].dmaWrite16 = dmaWrite;
  s.dma[1].chan[channel & 3].connected = 1;
  return true;
}

bool qx_dma_c::unregisterDMAChannel(unsigned channel) {
  if (channel > 7) {
    error("unregisterDMAChannel: invalid channel number(%u).", channel);
    return false;
  }
  const bool ma_sl = channel > 3;
  // Only the flag is cleared; the callbacks stay in h until another registration replaces them.
  // From here on set_DRQ panics for this channel.
  s.dma[ma_sl].chan[channel & 3].connected = 0;
  info("channel %u no longer used", channel);
  return true;
}

// Records the request and has the bus request worked out again. For channels 0-3 this nests one
// level: control_HRQ(0) calls set_DRQ(4, ...), which calls control_HRQ(1).
void qx_dma_c::set_DRQ(unsigned channel, unsigned level) {
  if (channel > 7) {
    panic("set_DRQ() channel > 7");
    return;
  }
  const unsigned ma_sl = channel > 3;
  const unsigned n = channel & 3;
  controller_t &ctrl = s.dma[ma_sl];
  ctrl.DRQ[n] = level ? 1 : 0;
  if (!ctrl.chan[n].connected) {
    panic("set_DRQ(): channel %d not connected to device", channel);
    return;
  }
  // Requests live in bits 4-7 of status_reg: channels 2 and 6 both use bit 6 (40h), each in its
  // own controller.
  const u8 bit = 1 << (n + 4);
  if (!level) {
    ctrl.status_reg &= ~bit;
    control_HRQ(ma_sl);
    return;
  }
  ctrl.status_reg |= bit;
  const channel_t &ch = ctrl.chan[n];
  if (ch.mode_type == 2) panic("set_DRQ: mode_type(%02x) not handled", ch.mode_type);

  // First and last address of the programmed run, used only for the check below. On DMA-1, page
  // 01h with base FF00h and count 01FFh runs from 1FF00h to 200FFh, so the bits above 64 KiB
  // differ. DMA-2 counts in words, hence the shift by ma_sl.
  const u32 dma_base = (u32(ch.base_address) << ma_sl) | (u32(ch.page_reg) << 16);
  const u32 dma_roof = ch.address_decrement ? dma_base - (u32(ch.base_count) << ma_sl)
                                            : dma_base + (u32(ch.base_count) << ma_sl);
  // The address counter has 16 bits and the page register never steps, so a transfer that
  // runs past its page wraps to the page's start, as on the chip. Drivers that meet this have
  // a buffer set up wrongly, which is worth one line; the run goes on.
  if ((dma_base & (0x7fff0000u << ma_sl)) != (dma_roof & (0x7fff0000u << ma_sl)) &&
      !boundary_reported[ma_sl]) {
    boundary_reported[ma_sl] = true;
    error(
        "request outside %dk boundary (channel %u: base %08x, count %04x): the transfer wraps "
        "inside its page",
        64 << ma_sl, channel, dma_base, ch.base_count);
  }
  control_HRQ(ma_sl);
}

// Turns pending requests into a hold request: DMA-2 drives the system line, DMA-1 drives channel 4
// of DMA-2. Besides set_DRQ, write_byte calls it after command, request and mask writes, since
// each of these can change the outcome.
void qx_dma_c::control_HRQ(u8 ma_sl) {
  controller_t &ctrl = s.dma[ma_sl];
  if (ctrl.ctrl_disabled) return;
  if ((ctrl.status_reg & 0xf0) == 0) {
    if (ma_sl) {
      DEV_set_HRQ(0);
    } else {
      set_DRQ(4, 0);
    }
    return;
  }
  for (unsigned c = 0; c < 4; c++) {
    // One unmasked request is enough to ask for the bus; raise_HLDA decides later which channel
    // gets it.
    if ((ctrl.status_reg & (1 << (c + 4))) && !ctrl.mask[c]) {
      if (ma_sl) {
        DEV_set_HRQ(1);
      } else {
        set_DRQ(4, 1);
      }
      return;
    }
  }
}

// Handles one bus grant: pick the channel, form the address, advance the counters, run the
// callback, and release the bus at terminal count. The counters move before the callback so that
// get_TC already returns true while the device handles its last unit.
void qx_dma_c::raise_HLDA() {
  s.HLDA = 1;

  // Fixed priority, lowest channel first; DMA-1 requests reach the bus
  // through channel 4 of DMA-2.
  auto requesting = [this](unsigned ma_sl, unsigned c) {
    return (s.dma[ma_sl].status_reg & (1 << (c + 4))) && !s.dma[ma_sl].mask[c];
  };
  int channel = -1;
  unsigned ma_sl = 0;
  // Channel 4 ranks above channels 5-7, so a pending DMA-1 request goes ahead of the 16-bit
  // channels.
  if (requesting(1, 0)) {
    s.dma[1].DACK[0] = 1;
    for (unsigned c = 0; c < 4; c++) {
      if (requesting(0, c)) {
        channel = c;
        break;
      }
    }
    ma_sl = 0;
  } else {
    for (unsigned c = 1; c < 4; c++) {
      if (requesting(1, c)) {
        channel = c;
        break;
      }
    }
    ma_sl = 1;
  }
  if (channel < 0) return;

  controller_t &ctrl = s.dma[ma_sl];
  channel_t &ch = ctrl.chan[channel];
  // Taken before the counter moves. Page 01h with address 2345h gives 12345h on DMA-1; on DMA-2
  // the address is in words, so page 02h with address 1000h gives 22000h.
  const u64 phy_addr = (u64(ch.page_reg) << 16) | (u64(ch.current_address) << ma_sl);
  ctrl.DACK[channel] = 1;

  if (ch.address_decrement) {
    ch.current_address--;
  } else {
    ch.current_address++;
  }
  // The programmed count is one less than the number of units: a count of 2 moves units at 2, 1
  // and 0, and the step below 0 yields FFFFh. A count of FFFFh therefore moves 65536 units.
  ch.current_count--;
  if (ch.current_count == 0xffff) {  // terminal count: the count passed zero
    s.TC = 1;
    // Bits 0-3 tell the guest which channels have finished; reading the status register clears
    // them.
    ctrl.status_reg |= 1 << channel;
    // With autoinit the channel is reloaded and stays unmasked, ready to run again without guest
    // writes. Otherwise it masks itself, so a request still held by the device moves nothing more.
    if (ch.autoinit_enable) {
      ch.current_address = ch.base_address;
      ch.current_count = ch.base_count;
    } else {
      ctrl.mask[channel] = 1;
    }
  }

  // A 16-bit unit whose word would cross a 4 KB page goes as two bytes.
  auto write_mem16 = [phy_addr](u16 *word) {
    if ((phy_addr & 0xfff) == 0xfff) {
      u8 lo = *word & 0xff, hi = *word >> 8;
      DEV_MEM_WRITE_PHYSICAL(phy_addr, 1, &lo);
      DEV_MEM_WRITE_PHYSICAL(phy_addr + 1, 1, &hi);
    } else {
      DEV_MEM_WRITE_PHYSICAL(phy_addr, 2, word);
    }
  };
  auto read_mem16 = [phy_addr](u16 *word) {
    if ((phy_addr & 0xfff) == 0xfff) {
      u8 lo = 0, hi = 0;
      DEV_MEM_READ_PHYSICAL(phy_addr, 1, &lo);
      DEV_MEM_READ_PHYSICAL(phy_addr + 1, 1, &hi);
      *word = u16(lo | (hi << 8));
    } else {
      DEV_MEM_READ_PHYSICAL(phy_addr, 2, word);
    }
  };

  u8 data_byte = 0;
  u16 data_word = 0;
  switch (ch.transfer_type) {
    case 1:  // write to memory
    case 0:  // verify: the device supplies the unit, memory is not touched
      if (!ma_sl) {
        // A missing supplier is reported by panic because there is no data to store; in the
        // opposite direction a missing receiver just lets the unit drop.
        if (h[channel].dmaWrite8) {
          h[channel].dmaWrite8(&data_byte);
        } else {
          panic("no dmaWrite handler for channel %u.", channel);
        }
        if (ch.transfer_type == 1) DEV_MEM_WRITE_PHYSICAL(phy_addr, 1, &data_byte);
      } else {
        if (h[channel].dmaWrite16) {
          h[channel].dmaWrite16(&data_word);
        } else {
          panic("no dmaWrite handler for channel %u.", channel);
        }
        if (ch.transfer_type == 1) write_mem16(&data_word);
      }
      break;
    case 2:  // read from memory
      if (!ma_sl) {
        DEV_MEM_READ_PHYSICAL(phy_addr, 1, &data_byte);
        if (h[channel].dmaRead8) h[channel].dmaRead8(&data_byte);
      } else {
        read_mem16(&data_word);
        if (h[channel].dmaRead16) h[channel].dmaRead16(&data_word);
      }
      break;
    default: panic("hlda: transfer_type 3 is undefined"); break;
  }

  // TC is set only for the length of the callback. The hold request is dropped before set_DRQ(4,
  // 0), whose control_HRQ(1) raises it again if an unmasked channel of DMA-2 still waits; the
  // other order would leave the line low.
  if (s.TC) {
    s.TC = 0;
    s.HLDA = 0;
    DEV_set_HRQ(0);
    ctrl.DACK[channel] = 0;
    if (!ma_sl) {
      set_DRQ(4, 0);
      s.dma[1].DACK[0] = 0;
    }
  }
}

u32 qx_dma_c::read_handler(void *this_ptr, u32 address, unsigned io_len) {
  return static_cast<qx_dma_c *>(this_ptr)->read(address, io_len);
}

void qx_dma_c::write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len) {
  static_cast<qx_dma_c *>(this_ptr)->write(address, value, io_len);
}

u32 qx_dma_c::read(u32 address, unsigned io_len) {
  (void)io_len;
  ldebug("read addr=%04x", address);
  const unsigned ma_sl = address >= 0xc0;

  if (address <= 0x07 || (address >= 0xc0 && address <= 0xce)) {
    // DMA-1 registers are one port apart and DMA-2 registers two. Port 03h is the count of channel
    // 1, and C6h is the count of chan[1] in DMA-2, which is channel 5.
    const unsigned channel = ma_sl ? (address >> 2) & 3 : (address >> 1) & 3;
    const bool is_count = ma_sl ? (address & 2) != 0 : (address & 1) != 0;
    controller_t &ctrl = s.dma[ma_sl];
    const u16 value =
        is_count ? ctrl.chan[channel].current_count : ctrl.chan[channel].current_address;
    // The low byte comes first. One flip-flop serves all channels of a controller, for reads and
    // writes alike, so a pair broken off halfway shifts the byte order of the next access until
    // the guest clears it.
    if (ctrl.flip_flop == 0) {
      ctrl.flip_flop = 1;
      return value & 0xff;
    }
    ctrl.flip_flop = 0;
    return value >> 8;
  }

  switch (address) {
    case 0x08:
    case 0xd0: {
      const u8 value = s.dma[ma_sl].status_reg;
      // Reading drops the terminal-count bits and keeps the requests, which arbitration still
      // needs.
      s.dma[ma_sl].status_reg &= 0xf0;
      return value;
    }
    case 0x0d:
    case 0xda:
      error_limited("DMA-%d: read of temporary register always returns 0", ma_sl + 1);
      return 0;
    case 0x0f:
    case 0xde: {
      const controller_t &ctrl = s.dma[ma_sl];
      // The upper bits read as 1: with only channel 2 unmasked the result is FBh.
      return 0xf0 | ctrl.mask[0] | (ctrl.mask[1] << 1) | (ctrl.mask[2] << 2) | (ctrl.mask[3] << 3);
    }
  }

  if (address >= 0x80 && address <= 0x8f) {
    if (is_page_port(address)) {
      const unsigned ctrl = address >= 0x89;
      // Port 8Ah gives index 1, hence position 3 of DMA-2, which is channel 7.
      return s.dma[ctrl].chan[channelindex[address - (ctrl ? 0x89 : 0x81)]].page_reg;
    }
    ldebug("read: extra page register 0x%04x (unused)", address);
    return s.ext_page_reg[address & 0x0f];
  }

  error_limited("read: unsupported address=%04x", address);
  return 0;
}

void qx_dma_c::write(u32 address, u32 value, unsigned io_len) {
  if (io_len > 1) {
    // A word written to 0Bh acts as two byte writes: the mode at 0Bh, then the clear flip-flop
    // command at 0Ch, whose data byte does not matter. Other word writes are logged and dropped.
    if (io_len == 2 && address == 0x0b) {
      write_byte(address, value & 0xff);
      ldebug("write: address=%04x value=%02x", 0x0cu, (value >> 8) & 0xff);
      ldebug("DMA-%d: clear flip/flop", 1);
      s.dma[0].flip_flop = 0;
      return;
    }
    error_limited("io write to address %08x, len=%u", address, io_len);
    return;
  }
  write_byte(address, value & 0xff);
}

void qx_dma_c::write_byte(u32 address, u8 value) {
  ldebug("write: address=%04x value=%02x", address, value);
  const unsigned ma_sl = address >= 0xc0;

  if (address <= 0x07 || (address >= 0xc0 && address <= 0xce)) {
    const unsigned channel = ma_sl ? (address >> 2) & 3 : (address >> 1) & 3;
    const bool is_count = ma_sl ? (address & 2) != 0 : (address & 1) != 0;
    controller_t &ctrl = s.dma[ma_sl];
    channel_t &ch = ctrl.chan[channel];
    u16 &base = is_count ? ch.base_count : ch.base_address;
    u16 &curr = is_count ? ch.current_count : ch.current_address;
    ldebug(is_count ? "  DMA-%d base and current count, channel %d"
                    : "  DMA-%d base and current address, channel %d",
           ma_sl + 1, channel);
    // Base and current are loaded together. The first byte replaces the whole register and the
    // second is merged in: 34h then 12h gives 0034h, then 1234h.
    if (ctrl.flip_flop == 0) {
      base = value;
      curr = value;
    } else {
      base |= u16(value) << 8;
      curr |= u16(value) << 8;
      ldebug("    base = %04x", base);
      ldebug("    curr = %04x", curr);
    }
    ctrl.flip_flop = !ctrl.flip_flop;
    return;
  }

  controller_t &ctrl = s.dma[ma_sl];
  switch (address) {
    case 0x08:
    case 0xd0:  // command
      if (value & 0xfb)
        error_limited("write to command register: value 0x%02x not supported", value);
      ctrl.command_reg = value;
      // Bit 2 is the only command bit acted on; the rest is kept in command_reg and logged.
      ctrl.ctrl_disabled = (value >> 2) & 1;
      control_HRQ(ma_sl);
      return;
    case 0x09:
    case 0xd2: {  // request
      const unsigned channel = value & 3;
      if (value & 4) {
        // A software request sets the same bit as set_DRQ, so arbitration treats both alike.
        ctrl.status_reg |= 1 << (channel + 4);
        ldebug("DMA-%d: set request bit for channel %u", ma_sl + 1, channel);
      } else {
        ctrl.status_reg &= ~(1 << (channel + 4));
        ldebug("DMA-%d: cleared request bit for channel %u", ma_sl + 1, channel);
      }
      control_HRQ(ma_sl);
      return;
    }
    case 0x0a:
    case 0xd4: {  // single mask bit
      const unsigned channel = value & 3;
      ctrl.mask[channel] = (value >> 2) & 1;
      ldebug("DMA-%d: set_mask_bit=%u, channel=%u, mask now=%02xh", ma_sl + 1, value & 4, channel,
             ctrl.mask[channel]);
      // If the device already holds its request, unmasking the channel asks for the bus right
      // here.
      control_HRQ(ma_sl);
      return;
    }
    case 0x0b:
    case 0xd6: {  // mode
      const unsigned channel = value & 3;
      channel_t &ch = ctrl.chan[channel];
      // For example, 46h selects channel 2 with single mode, rising addresses, no autoinit and
      // transfer type 1 (write to memory).
      ch.mode_type = (value >> 6) & 3;
      ch.address_decrement = (value >> 5) & 1;
      ch.autoinit_enable = (value >> 4) & 1;
      ch.transfer_type = (value >> 2) & 3;
      ldebug("DMA-%d: mode register[%u] = %02x", ma_sl + 1, channel, value);
      return;
    }
    case 0x0c:
    case 0xd8:
      ldebug("DMA-%d: clear flip/flop", ma_sl + 1);
      ctrl.flip_flop = 0;
      return;
    case 0x0d:
    case 0xda:
      ldebug("DMA-%d: master clear", ma_sl + 1);
      reset_controller(ma_sl);
      return;
    case 0x0e:
    case 0xdc:
      ldebug("DMA-%d: clear mask register", ma_sl + 1);
      for (auto &m : ctrl.mask) m = 0;
      control_HRQ(ma_sl);
      return;
    case 0x0f:
    case 0xde:
      ldebug("DMA-%d: write all mask bits", ma_sl + 1);
      for (unsigned i = 0; i < 4; i++) ctrl.mask[i] = (value >> i) & 1;
      control_HRQ(ma_sl);
      return;
  }

  if (address >= 0x80 && address <= 0x8f) {
    if (is_page_port(address)) {
      const unsigned c = address >= 0x89;
      const unsigned channel = channelindex[address - (c ? 0x89 : 0x81)];
      s.dma[c].chan[channel].page_reg = value;
      if (c) {
        ldebug("DMA-2: page register %d = %02x", channel + 4, value);
      } else {
        ldebug("DMA-1: page register %d = %02x", channel, value);
      }
      return;
    }
    ldebug("write: extra page register 0x%04x (unused)", address);
    s.ext_page_reg[address & 0x0f] = value;
    return;
  }

  error_limited("write ignored: %04xh = %02xh", address, value);
}
