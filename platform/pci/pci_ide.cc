/*
 * Each of two DMA channels is driven by guest port writes and by its own timer. Setting the start
 * bit in write() rewinds the channel and arms the timer; each expiry reaches step(), which handles
 * one table entry through the channel buffer and then either arms the timer again or ends the
 * transfer. Status bit 0 is the gate: once it is clear, a late expiry does nothing. Buffer offsets
 * must keep buffer_idx <= buffer_top, since their unsigned difference is the pending byte count.
 * init() must run before register_state(), which hands out the buffer pointers that init()
 * allocates.
 */
#include "platform/pci/pci_ide.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/memory.h"
#include "platform/pc_system.h"
#include "platform/pci/pci.h"

qx_pci_ide_c *thePciIdeController = nullptr;

// Access sizes of the 16 bus-master ports: command and status byte, table pointer dword.
static const u8 bmdma_iomask[16] = {1, 0, 1, 0, 4, 0, 0, 0, 1, 0, 1, 0, 4, 0, 0, 0};

// Publishes the object both in the global and in the device manager's slot. With the core type the
// registration call returns without adding a list node, so the object is then reached through
// those pointers.
int libpci_ide_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)argc;
  (void)argv;
  thePciIdeController = new qx_pci_ide_c();
  qx_devices.pci_ide_dev = thePciIdeController;
  pluginRegisterDeviceDevmodel(plugin, type, thePciIdeController, "pci_ide");
  return 0;
}

void libpci_ide_LTX_plugin_fini() {
  delete thePciIdeController;
}

qx_pci_ide_c::qx_pci_ide_c() : pci_conf(), s() {
  put("PIDE");
  // These two markers tell init() that the timer and the buffer do not exist yet, so a repeated
  // init() neither registers a second timer nor allocates again.
  for (auto &c : s.bmdma) {
    c.timer_index = TIMER_HANDLE_NONE;
    c.buffer = nullptr;
  }
}

qx_pci_ide_c::~qx_pci_ide_c() {
  for (auto &c : s.bmdma) {
    delete[] c.buffer;
    c.buffer = nullptr;
  }
  if (thePciIdeController == this) thePciIdeController = nullptr;
  ldebug("Exit");
}

void qx_pci_ide_c::init() {
  // Device 1, function 1: 1 << 3 | 1 = 0x09.
  u8 devfunc = 0x09;
  qx_devices.pci_bridge_dev->register_pci_handlers(this, &devfunc, "pci_ide",
                                                   "PIIX3 PCI IDE controller");
  for (auto &c : s.bmdma) {
    if (c.timer_index == TIMER_HANDLE_NONE)
      c.timer_index =
          qx_pc_system.register_timer(this, timer_handler, 1000, 0, 0, "PIIX3 BM-DMA timer");
    if (c.buffer == nullptr) c.buffer = new u8[QX_PIDE_BUFFER_SIZE]();
    c.buffer_top = 0;
    c.buffer_idx = 0;
  }
  memset(pci_conf, 0, sizeof(pci_conf));
  // The IDs are stored low byte first: vendor 0x8086, device 0x7010.
  pci_conf[0x00] = 0x86;
  pci_conf[0x01] = 0x80;
  pci_conf[0x02] = 0x10;
  pci_conf[0x03] = 0x70;
  pci_conf[0x09] = 0x80;  // bus-master capable
  pci_conf[0x0A] = 0x01;
  pci_conf[0x0B] = 0x01;
  pci_conf[0x20] = 0x01;  // BAR4: I/O space, not yet placed
  s.bmdma_addr = 0;
}

// A missing parameter counts as a disabled channel.
static bool ata_channel_enabled(int channel) {
  char pname[40];
  snprintf(pname, sizeof(pname), "ata.%d.resources.enabled", channel);
  qx_param_bool_c *p = SIM->get_param_bool(pname);
  return p != nullptr && p->get() != 0;
}

// The I/O base survives a reset, both in register 20h and in bmdma_addr. A timer still armed is
// not cancelled; its expiry finds status 0 and step() returns at once.
void qx_pci_ide_c::reset(unsigned type) {
  (void)type;
  pci_conf[0x04] = 0x01;
  pci_conf[0x06] = 0x80;
  pci_conf[0x07] = 0x02;
  // Bit 15 of a timing register enables the channel's IDE decode.
  if (ata_channel_enabled(0)) {
    pci_conf[0x40] = 0x00;
    pci_conf[0x41] = 0x80;
  }
  if (ata_channel_enabled(1)) {
    pci_conf[0x42] = 0x00;
    pci_conf[0x43] = 0x80;
  }
  pci_conf[0x44] = 0x00;
  for (auto &c : s.bmdma) {
    c.cmd_ssbm = 0;
    c.cmd_rwcon = 0;
    c.status = 0;
    c.dtpr = 0;
    c.prd_current = 0;
    c.buffer_top = 0;
    c.buffer_idx = 0;
  }
}

// bmdma_addr is not saved; after_restore_state() derives it again from the saved configuration
// bytes.
void qx_pci_ide_c::register_state() {
  qx_list_c *list = new qx_list_c(SIM->get_mirvo_root(), "pci_ide", "PCI IDE Controller State", 5);
  register_pci_state(list, pci_conf);
  new qx_shadow_data_c(list, "buffer0", s.bmdma[0].buffer, QX_PIDE_BUFFER_SIZE);
  new qx_shadow_data_c(list, "buffer1", s.bmdma[1].buffer, QX_PIDE_BUFFER_SIZE);
  for (int i = 0; i < 2; i++) {
    char name[4];
    snprintf(name, sizeof(name), "%d", i);
    channel_t &c = s.bmdma[i];
    qx_list_c *ch = new qx_list_c(list, name, 7);
    new qx_shadow_bool_c(ch, "cmd_ssbm", &c.cmd_ssbm);
    new qx_shadow_bool_c(ch, "cmd_rwcon", &c.cmd_rwcon);
    new qx_shadow_num_c(ch, "status", &c.status, 16);
    new qx_shadow_num_c(ch, "dtpr", &c.dtpr, 16);
    new qx_shadow_num_c(ch, "prd_current", &c.prd_current, 16);
    static const char *const positions[] = {"buffer_top", "buffer_idx"};
    for (const char *pos : positions) {
      // The positions go through handlers rather than plain shadows so that a restored value is
      // limited to the buffer size.
      qx_param_num_c *p = new qx_param_num_c(ch, pos, nullptr, nullptr, 0, QX_MAX_BIT32U, 0);
      p->set_base(16);
      p->set_sr_handlers(this, param_save_handler, param_restore_handler);
    }
  }
}

// The channel of a saved buffer position is the number in the name of its parent list.
static int param_channel(qx_param_c *param) {
  qx_param_c *parent = param->get_parent();
  return (parent != nullptr && !strcmp(parent->get_name(), "1")) ? 1 : 0;
}

s64 qx_pci_ide_c::param_save_handler(void *devptr, qx_param_c *param) {
  qx_pci_ide_c *self = static_cast<qx_pci_ide_c *>(devptr);
  const channel_t &c = self->s.bmdma[param_channel(param)];
  return !strcmp(param->get_name(), "buffer_idx") ? c.buffer_idx : c.buffer_top;
}

void qx_pci_ide_c::param_restore_handler(void *devptr, qx_param_c *param, s64 val) {
  qx_pci_ide_c *self = static_cast<qx_pci_ide_c *>(devptr);
  channel_t &c = self->s.bmdma[param_channel(param)];
  u32 offset = (u32)val;
  // An offset of 0x30000 becomes 0x20000. The order of the two positions can't be checked here
  // because they arrive in separate calls; after_restore_state() does that.
  if (offset > QX_PIDE_BUFFER_SIZE) offset = QX_PIDE_BUFFER_SIZE;
  if (!strcmp(param->get_name(), "buffer_idx")) {
    c.buffer_idx = offset;
  } else {
    c.buffer_top = offset;
  }
}

void qx_pci_ide_c::after_restore_state() {
  for (auto &c : s.bmdma) {
    if (c.buffer_top > QX_PIDE_BUFFER_SIZE) c.buffer_top = QX_PIDE_BUFFER_SIZE;
    // With top 0x200 and idx 0x400 the pending count would wrap to a huge number, so idx is pulled
    // back to top.
    if (c.buffer_idx > c.buffer_top) c.buffer_idx = c.buffer_top;
  }
  if (qx_devices.pci_bridge_dev->pci_set_base_io(this, read_handler, write_handler, &s.bmdma_addr,
                                                 &pci_conf[0x20], 16, bmdma_iomask,
                                                 "PIIX3 PCI IDE controller")) {
    info("new BM-DMA address: 0x%04x", s.bmdma_addr);
  }
}

bool qx_pci_ide_c::bmdma_present() {
  return s.bmdma_addr != 0;
}

void qx_pci_ide_c::bmdma_set_irq(u8 channel) {
  // Sets the interrupt bit, which stays until the guest writes 1 to it, starts a reset or the
  // state is replaced.
  if (channel < 2) s.bmdma[channel].status |= 0x04;
}

u32 qx_pci_ide_c::pci_read_handler(u8 address, unsigned io_len) {
  u32 value = qx_pci_conf_read(pci_conf, address, io_len);
  ldebug("PIIX3 PCI IDE read  register 0x%02x value 0x%08x", address, value);
  return value;
}

void qx_pci_ide_c::pci_write_handler(u8 address, u32 value, unsigned io_len) {
  // The test looks at the start address and drops the whole access.
  if ((address >= 0x10 && address <= 0x1F) || (address >= 0x24 && address <= 0x3F)) return;
  u8 old_bar[4];
  // The old base is kept so that the ports are mapped again only when a write really changed it.
  memcpy(old_bar, &pci_conf[0x20], 4);
  unsigned n = qx_pci_conf_span(address, io_len);
  for (unsigned i = 0; i < n; i++) {
    unsigned reg = address + i;
    u8 v = (value >> (8 * i)) & 0xFF;
    switch (reg) {
      case 0x04:
        // Here continue skips the store at the loop's end, while break in the 20h case reaches it.
        // A command byte of 0x07 is kept as 0x05.
        pci_conf[reg] = v & 0x05;  // I/O space and bus master enable
        continue;
      case 0x05:
      case 0x06: continue;
      // Bit 0 stays 1 to mark I/O space and bit 1 stays 0: 0xFF is stored as 0xFD.
      case 0x20: v = (v & 0xFC) | 0x01; break;
    }
    pci_conf[reg] = v;
    ldebug("PIIX3 PCI IDE write register 0x%02x value 0x%02x", reg, v);
  }
  if (memcmp(old_bar, &pci_conf[0x20], 4) != 0 &&
      qx_devices.pci_bridge_dev->pci_set_base_io(this, read_handler, write_handler, &s.bmdma_addr,
                                                 &pci_conf[0x20], 16, bmdma_iomask,
                                                 "PIIX3 PCI IDE controller")) {
    info("new BM-DMA address: 0x%04x", s.bmdma_addr);
  }
}

u32 qx_pci_ide_c::read_handler(void *this_ptr, u32 address, unsigned io_len) {
  return static_cast<qx_pci_ide_c *>(this_ptr)->read(address, io_len);
}

void qx_pci_ide_c::write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len) {
  static_cast<qx_pci_ide_c *>(this_ptr)->write(address, value, io_len);
}

u32 qx_pci_ide_c::read(u32 address, unsigned io_len) {
  (void)io_len;
  u8 offset = (address - s.bmdma_addr) & 0xFF;
  // Bit 3 picks the channel and the low three bits the register: offset 0x0C is channel 1,
  // register 4. Offsets without a register read as all ones.
  unsigned ch = (offset >> 3) & 1;
  channel_t &c = s.bmdma[ch];
  u32 value = 0xFFFFFFFF;
  switch (offset & 7) {
    case 0:
      value = (c.cmd_rwcon << 3) | c.cmd_ssbm;
      ldebug("BM-DMA read command register, channel %d, value = 0x%02x", ch, value);
      break;
    case 2:
      value = c.status;
      ldebug("BM-DMA read status register, channel %d, value = 0x%02x", ch, value);
      break;
    case 4:
      value = c.dtpr;
      ldebug("BM-DMA read DTP register, channel %d, value = 0x%04x", ch, value);
      break;
  }
  return value;
}

void qx_pci_ide_c::write(u32 address, u32 value, unsigned io_len) {
  (void)io_len;
  u8 offset = (address - s.bmdma_addr) & 0xFF;
  unsigned ch = (offset >> 3) & 1;
  channel_t &c = s.bmdma[ch];
  switch (offset & 7) {
    case 0:
      ldebug("BM-DMA write command register, channel %d, value = 0x%02x", ch, value);
      c.cmd_rwcon = (value >> 3) & 1;
      // Only a change from 0 to 1 starts a run, so repeating the bit does not rewind the table.
      // step() leaves cmd_ssbm set when a transfer ends, so the guest must write 0 before it can
      // start the next one.
      if ((value & 0x01) && !c.cmd_ssbm) {
        c.cmd_ssbm = 1;
        c.status |= 0x01;
        c.prd_current = c.dtpr;
        c.buffer_top = 0;
        c.buffer_idx = 0;
        qx_pc_system.activate_timer(c.timer_index, 1000, 0);
      } else if (!(value & 0x01) && c.cmd_ssbm) {
        c.status &= ~0x01;
        c.cmd_ssbm = 0;
      }
      break;
    // With status 0x07, writing 0x64 gives 0x63: bits 5-6 are taken, bit 2 is cleared, bits 0 and
    // 1 stay.
    case 2:
      // Bits 5-6 are written, bits 1-2 are cleared by writing 1, bit 0 is read-only.
      c.status = (value & 0x60) | (c.status & 0x01) | (c.status & 0x06 & ~value);
      ldebug("BM-DMA write status register, channel %d, value = 0x%02x", ch, value);
      break;
    case 4:
      // The pointer is dword aligned. A running transfer is unaffected, as it walks prd_current,
      // copied at the start.
      c.dtpr = value & 0xFFFFFFFC;
      ldebug("BM-DMA write DTP register, channel %d, value = 0x%04x", ch, value);
      break;
  }
}

void qx_pci_ide_c::timer_handler(void *this_ptr) {
  static_cast<qx_pci_ide_c *>(this_ptr)->timer();
}

void qx_pci_ide_c::timer() {
  // Both channels share one handler, so the expired timer's handle tells them apart.
  step(qx_pc_system.triggered_timer == (u32)s.bmdma[0].timer_index ? 0 : 1);
}

// Reads a dword of guest memory for the engine; a dword that straddles a page is read in two parts.
static u32 read_phys_dword(u32 addr) {
  u8 bytes[4] = {0, 0, 0, 0};
  // Bytes left in the page: at 0x1FFE this is 2, so two bytes come from there and two from 0x2000.
  unsigned first = 0x1000 - (addr & 0xFFF);
  if (first >= 4) {
    qx_mem.readPhysicalPage(nullptr, addr, 4, bytes);
  } else {
    qx_mem.readPhysicalPage(nullptr, addr, first, bytes);
    qx_mem.readPhysicalPage(nullptr, (u32)(addr + first), 4 - first, bytes + first);
  }
  return bytes[0] | (u32)bytes[1] << 8 | (u32)bytes[2] << 16 | (u32)bytes[3] << 24;
}

void qx_pci_ide_c::copy_to_memory(u32 addr, const u8 *src, u32 size) {
  while (size > 0) {
    // A host pointer is used for one page at most: 0x300 bytes at 0x1F00 are copied as 0x100 and
    // then 0x200.
    u32 chunk = 0x1000 - (addr & 0xFFF);
    if (chunk > size) chunk = size;
    u8 *host = qx_mem.getHostMemAddr(nullptr, addr, QX_MEM_WRITE);
    // A page without a host address is skipped, but the positions still advance, so later pages
    // get their proper bytes.
    if (host != nullptr) {
      memcpy(host, src, chunk);
      qx_mem.mark_host_write(addr, chunk);
    }
    addr += chunk;
    src += chunk;
    size -= chunk;
  }
}

void qx_pci_ide_c::copy_from_memory(u32 addr, u8 *dst, u32 size) {
  while (size > 0) {
    u32 chunk = 0x1000 - (addr & 0xFFF);
    if (chunk > size) chunk = size;
    const u8 *host = qx_mem.getHostMemAddr(nullptr, addr, QX_MEM_READ);
    if (host != nullptr) memcpy(dst, host, chunk);
    addr += chunk;
    dst += chunk;
    size -= chunk;
  }
}

void qx_pci_ide_c::make_room(channel_t &c, u32 room) {
  if (c.buffer_idx > c.buffer_top) c.buffer_idx = c.buffer_top;
  // With top 0x1F000, idx 0x1E000 and room 0x2000, just 0x1000 is free, so the 0x1000 pending
  // bytes move to offset 0. The ranges may overlap, hence memmove. The result is not checked:
  // pending bytes plus room must fit the buffer.
  if (c.buffer_top <= QX_PIDE_BUFFER_SIZE && QX_PIDE_BUFFER_SIZE - c.buffer_top >= room) return;
  u32 pending = c.buffer_top - c.buffer_idx;
  memmove(c.buffer, c.buffer + c.buffer_idx, pending);
  c.buffer_idx = 0;
  c.buffer_top = pending;
}

void qx_pci_ide_c::step(unsigned ch) {
  channel_t &c = s.bmdma[ch];
  if (!(c.status & 0x01) || c.prd_current == 0) return;

  u32 prd_addr = read_phys_dword(c.prd_current);
  u32 prd_count = read_phys_dword(c.prd_current + 4);
  // An entry is an address dword and a count dword, with the end mark in bit 31. Count 0x80000200
  // means 0x200 bytes; a zero count means 64 KB.
  u32 size = prd_count & 0xFFFE;
  if (size == 0) size = 0x10000;

  bool ok = true;
  if (c.cmd_rwcon) {
    ldebug("READ DMA to addr=0x%08x, size=0x%08x", prd_addr, size);
    // Bytes left over from the previous entry are used first. If a 0x200 entry received 0x800
    // bytes, 0x600 remain and the next 0x200 entry asks the drive for nothing.
    u32 have = c.buffer_top - c.buffer_idx;
    u32 need = size > have ? size - have : 0;
    // Room for the entry and one more drive unit beyond it (a CD-ROM block may overshoot).
    make_room(c, need + 0x2000);
    while (need > 0) {
      u32 len = need;
      bool delivered =
          qx_devices.hard_drive_dev->bmdma_read_run((u8)ch, c.buffer + c.buffer_top, &len);
      u32 room = QX_PIDE_BUFFER_SIZE - c.buffer_top;
      c.buffer_top += len < room ? len : room;
      // A delivery of zero bytes counts as failure; otherwise this loop would never end.
      if (!delivered || len == 0) {
        ok = false;
        break;
      }
      need = len < need ? need - len : 0;
    }
    if (ok) {
      copy_to_memory(prd_addr, c.buffer + c.buffer_idx, size);
      c.buffer_idx += size;
    }
  } else {
    ldebug("WRITE DMA from addr=0x%08x, size=0x%08x", prd_addr, size);
    make_room(c, size);
    copy_from_memory(prd_addr, c.buffer + c.buffer_top, size);
    c.buffer_top += size;
    // Only whole sectors go to the drive. A 0x300 entry sends one and keeps 0x100 bytes, which a
    // following 0x100 entry completes to a second.
    u32 sectors = (c.buffer_top - c.buffer_idx) / 512;
    if (sectors > 0) {
      u32 written =
          qx_devices.hard_drive_dev->bmdma_write_run((u8)ch, c.buffer + c.buffer_idx, sectors);
      c.buffer_idx += written * 512;
      ok = written == sectors;
    }
  }

  if (!ok) {
    // The drive refused: the transfer stops with error and interrupt set.
    c.status = (c.status & ~0x01) | 0x06;
    // The timer is not armed again and bmdma_complete() is not called on this path.
    return;
  }
  if (prd_count & 0x80000000) {
    // The engine is marked finished before the drive is told, so anything the completion call
    // triggers already sees the final status.
    c.prd_current = 0;
    c.status = (c.status & ~0x01) | 0x04;
    qx_devices.hard_drive_dev->bmdma_complete((u8)ch);
    return;
  }
  c.prd_current += 8;
  // The next count is read here just for the delay; step() reads the entry again when it runs. A
  // count of 0x200 gives 0x20 | 0x10 = 0x30, and 0, meaning 64 KB, gives 0x1010. The 0x10 keeps
  // small entries from getting a zero delay.
  u32 next = read_phys_dword(c.prd_current + 4) & 0xFFFE;
  qx_pc_system.activate_timer(c.timer_index, next == 0 ? 0x1010 : ((next >> 4) | 0x10), 0);
}
