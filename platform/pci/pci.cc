/*
 * Emulates the PCI host bridge by turning port accesses into configuration reads and writes on
 * registered functions. A write to CF8h sets confAddr; a later access at CFCh-CFFh goes through
 * read or write, which ask selected_function for the target and call its configuration handler.
 * Functions join the bus through register_pci_handlers, which fills a two-step table from devfunc
 * to handler number to device. init empties that table, so other functions have to register after
 * it. The bridge is itself a function in the table, and its own registers control the RAM/ROM map
 * and SMRAM.
 */
#include "platform/pci/pci.h"

#include <cstdio>
#include <cstring>

#include "frame/machine_services.h"
#include "frame/paramtree.h"
#include "platform/plugin.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/memory.h"
#include "platform/pc_system.h"

qx_pci_bridge_c *thePciBridge = nullptr;

// Index value of pci_handler_id for a number no function has taken.
static const u8 kNoHandler = QX_MAX_PCI_DEVICES;

// Builds the value byte by byte with register `address` in bits 7-0, so the result does not depend
// on the host's byte order. The length is cut to 4 because shifting a u32 by 32 or more is
// undefined. A 4-byte read at FEh gets n = 2 and leaves the upper 16 bits 0.
u32 qx_pci_conf_read(const u8 *pci_conf, unsigned address, unsigned io_len) {
  u32 value = 0;
  unsigned n = qx_pci_conf_span(address, io_len > 4 ? 4 : io_len);
  for (unsigned i = 0; i < n; i++) value |= (u32)pci_conf[address + i] << (8 * i);
  return value;
}

int libpci_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)argc;
  (void)argv;
  thePciBridge = new qx_pci_bridge_c();
  qx_devices.pci_bridge_dev = thePciBridge;
  pluginRegisterDeviceDevmodel(plugin, type, thePciBridge, "pci");
  return 0;
}

void libpci_LTX_plugin_fini() {
  delete thePciBridge;
  thePciBridge = nullptr;
}

qx_pci_bridge_c::qx_pci_bridge_c()
    : pci_handler(),
      pci_handler_id(),
      num_pci_handlers(0),
      slot_used(),
      slots_validated(false),
      confAddr(0),
      confData(0),
      pci_conf() {
  put("PCI");
  // Zero is a valid handler number, so an empty place needs a value of its own.
  memset(pci_handler_id, kNoHandler, sizeof(pci_handler_id));
}

qx_pci_bridge_c::~qx_pci_bridge_c() {
  debug_dump();
  ldebug("Exit");
}

void qx_pci_bridge_c::init() {
  num_pci_handlers = 0;
  for (auto &h : pci_handler) h = nullptr;
  memset(pci_handler_id, kNoHandler, sizeof(pci_handler_id));
  for (auto &used : slot_used) used = false;
  // Makes the next reset check the slot options again.
  slots_validated = false;

  qx_devices.register_io_read_handler(this, read_handler, 0x0CF8, "i440FX", 4);
  qx_devices.register_io_write_handler(this, write_handler, 0x0CF8, "i440FX", 4);
  for (u32 port = 0x0CFC; port <= 0x0CFF; port++) {
    qx_devices.register_io_read_handler(this, read_handler, port, "i440FX", 7);
    qx_devices.register_io_write_handler(this, write_handler, port, "i440FX", 7);
  }

  // Zero normally asks for a slot; the name "pci" is what makes it a fixed place here.
  u8 devfunc = 0x00;
  register_pci_handlers(this, &devfunc, "pci", "440FX Host bridge");

  memset(pci_conf, 0, sizeof(pci_conf));
  // Identity registers, set once because reset leaves them alone. The low byte comes first, so the
  // vendor ID reads as 8086h and the device ID as 1237h.
  pci_conf[0x00] = 0x86;
  pci_conf[0x01] = 0x80;
  pci_conf[0x02] = 0x37;
  pci_conf[0x03] = 0x12;
  pci_conf[0x0B] = 0x06;
}

// An option that does not exist gives an empty string rather than null, so callers can test the
// first character directly.
const char *qx_pci_bridge_c::slot_option(int n) {
  char pname[24];
  snprintf(pname, sizeof(pname), "pci.slot.%d", n);
  qx_param_string_c *p = SIM->get_param_string(pname);
  return p ? p->getptr() : "";
}

void qx_pci_bridge_c::reset(unsigned type) {
  (void)type;
  // The check needs slot_used filled in, so the devices must have registered before the first
  // reset. Later resets skip it until init runs again.
  if (!slots_validated) {
    for (int n = 1; n <= 5; n++) {
      const char *plugin = slot_option(n);
      if (plugin[0] == 0 || slot_used[n - 1]) continue;
      // A device takes the first slot that names it; a later slot naming it again stays empty.
      int first = first_slot_of(plugin);
      // Tells the two causes apart. If slots 1 and 3 both name ne2k and slot 1 is in use, n = 3
      // finds first = 1 and the name is a duplicate; otherwise no device claimed the name.
      if (first < n && slot_used[first - 1]) {
        panic(
            "PCI slot #%d names '%s', which is already in slot #%d: a device can be in one "
            "slot only",
            n, plugin, first);
      } else {
        // The name is one a slot takes, but this machine has no such device: say where the
        // slot was set and what brings each device.
        char setting[24];
        snprintf(setting, sizeof(setting), "pci.slot.%d", n);
        // The hook may be absent and may itself return null; the message then drops both the line
        // and its separator.
        const char *line = qx_machine_services.config_line_naming
                               ? qx_machine_services.config_line_naming(setting)
                               : nullptr;
        panic(
            "Unknown plugin '%s' at PCI slot #%d (%s%sthe machine has no such device: pcivga "
            "comes with vga: extension=vbe, cirrus with extension=cirrus, ne2k with an ne2k: "
            "line, usb_uhci and usb_ohci with enabled=1)",
            plugin, n, line ? line : "", line ? ": " : "");
      }
    }
    slots_validated = true;
  }
  confAddr = 0;
  confData = 0;
  pci_conf[0x04] = 0x06;
  pci_conf[0x05] = 0x00;
  pci_conf[0x06] = 0x80;
  pci_conf[0x07] = 0x02;
  pci_conf[0x0D] = 0x00;
  pci_conf[0x0F] = 0x00;
  pci_conf[0x50] = 0x00;
  pci_conf[0x51] = 0x01;
  pci_conf[0x52] = 0x00;
  pci_conf[0x53] = 0x80;
  pci_conf[0x54] = 0x00;
  pci_conf[0x55] = 0x00;
  pci_conf[0x56] = 0x00;
  pci_conf[0x57] = 0x01;
  pci_conf[0x58] = 0x10;
  // Zero PAM registers make mem_type return 0 for reads and writes throughout C0000h-FFFFFh, which
  // on this chipset turns the accesses away from RAM.
  for (unsigned r = 0x59; r <= 0x5F; r++) pci_conf[r] = 0x00;
  // Assigned directly because smram_control would carry a set lock bit (10h) over from the old
  // value.
  pci_conf[0x72] = 0x02;
}

void qx_pci_bridge_c::register_state() {
  qx_list_c *list = new qx_list_c(SIM->get_mirvo_root(), "pci_bridge", "PCI Bridge State", 3);
  new qx_shadow_num_c(list, "confAddr", &confAddr, 16);
  new qx_shadow_num_c(list, "confData", &confData, 16);
  register_pci_state(list, pci_conf);
}

// Replays the restored register so that the SMRAM state in qx_mem follows it.
void qx_pci_bridge_c::after_restore_state() {
  smram_control(pci_conf[0x72]);
}

void qx_pci_bridge_c::debug_dump() {
  ldebug("i440fxConfAddr:0x%08x", confAddr);
  ldebug("i440fxConfData:0x%08x", confData);
  for (unsigned r = 0x59; r <= 0x5F; r++) ldebug("i440fxArray%02x:0x%02x", r, pci_conf[r]);
}

// Settles the device's place and enters it in the table. The three chipset names and callers with
// a nonzero devfunc keep the place they ask for. Others get it from the first slot that names
// them, written back through devfunc: slot 3 gives 10h + 8 * 2 = 20h, device 4 function 0. Returns
// false when the place is taken or the table is full.
bool qx_pci_bridge_c::register_pci_handlers(qx_pci_device_stub_c *device, u8 *devfunc,
                                            const char *name, const char *descr) {
  bool fixed =
      !strcmp(name, "pci") || !strcmp(name, "pci2isa") || !strcmp(name, "pci_ide") || *devfunc != 0;
  if (!fixed) {
    int slot = first_slot_of(name);
    if (slot == 0) {
      // Without a slot *devfunc stays 0, which the host bridge already holds, so the test below
      // then returns false.
      error("Plugin '%s' not connected to a PCI slot", name);
    } else {
      *devfunc = (u8)(0x10 + 8 * (slot - 1));
      slot_used[slot - 1] = true;
      info("PCI slot #%d used by plugin '%s'", slot, name);
    }
  }
  if (pci_handler_id[*devfunc] != kNoHandler) return false;
  if (num_pci_handlers >= QX_MAX_PCI_DEVICES) {
    info("too many PCI devices installed.");
    panic("  try increasing QX_MAX_PCI_DEVICES");
    return false;
  }
  pci_handler[num_pci_handlers] = device;
  // Stores the index into pci_handler. Handlers are numbered in order of registration and stay
  // below kNoHandler.
  pci_handler_id[*devfunc] = (u8)num_pci_handlers;
  num_pci_handlers++;
  info("%s present at device %d, function %d", descr, *devfunc >> 3, *devfunc & 7);
  return true;
}

int qx_pci_bridge_c::first_slot_of(const char *name) {
  for (int n = 1; n <= 5; n++) {
    const char *plugin = slot_option(n);
    if (plugin[0] != 0 && !strcmp(plugin, name)) return n;
  }
  return 0;
}

// Looks at the slot options alone, so the answer does not depend on whether the device has
// registered yet.
bool qx_pci_bridge_c::is_pci_device(const char *name) {
  return first_slot_of(name) != 0;
}

// Expects the newly written base in bar and the base still in effect in *addr. Trims bar to what a
// region of this size can hold, moves the port handlers and returns true if the base changed. The
// size must be a power of two, or ~(size - 1) is no address mask.
bool qx_pci_bridge_c::pci_set_base_io(void *this_ptr, io_read_handler_fn f1, io_write_handler_fn f2,
                                      u32 *addr, u8 *bar, unsigned size, const u8 *iomask,
                                      const char *name) {
  u32 oldbase = *addr;
  u32 mask = ~(size - 1);
  // Bits 1-0 of an I/O BAR are flags, not address. They are kept aside for the compare and put
  // back afterwards.
  u8 indicator = bar[0] & 0x03;
  bar[0] &= 0xFC & (u8)mask;
  bar[1] &= (u8)(mask >> 8);
  // With 32 ports, a guest write of FFFFFFFFh arrives here as FFFFFFE0h. Its low 16 bits match the
  // mask, so the handlers stay at the old base while the guest reads the size.
  u32 newbase = bar[0] | (u32)bar[1] << 8 | (u32)bar[2] << 16 | (u32)bar[3] << 24;
  bar[0] |= indicator;
  // A write of all ones sizes the BAR; the BAR then reads back the size mask.
  if ((newbase & 0xFFFC) == (mask & 0xFFFC) || newbase == oldbase) return false;
  // Base 0 stands for unmapped: a BAR that goes from C000h to 0 only has its handlers removed, and
  // one that leaves 0 only gains them.
  if (oldbase != 0) {
    for (unsigned i = 0; i < size; i++) {
      // A zero entry marks a port the device does not claim. Both loops must skip the same ports
      // so that removal matches registration.
      if (iomask[i] == 0) continue;
      qx_devices.unregister_io_read_handler(this_ptr, f1, oldbase + i, iomask[i]);
      qx_devices.unregister_io_write_handler(this_ptr, f2, oldbase + i, iomask[i]);
    }
  }
  if (newbase != 0) {
    for (unsigned i = 0; i < size; i++) {
      if (iomask[i] == 0) continue;
      qx_devices.register_io_read_handler(this_ptr, f1, newbase + i, name, iomask[i]);
      qx_devices.register_io_write_handler(this_ptr, f2, newbase + i, name, iomask[i]);
    }
  }
  *addr = newbase;
  return true;
}

// Memory counterpart of pci_set_base_io, with the same use of *addr and the return value and the
// same need for a power-of-two size.
bool qx_pci_bridge_c::pci_set_base_mem(void *this_ptr, mem_access_handler_fn f1,
                                       mem_access_handler_fn f2, u32 *addr, u8 *bar,
                                       unsigned size) {
  u32 oldbase = *addr;
  u8 flags = bar[0] & 0x0F;
  // Bits 2-1 give the address type, and only 00b, a plain 32-bit BAR, is handled. The test runs
  // before bar is changed; bit 3 (prefetchable) is allowed and kept.
  if (flags & 0x06) {
    panic("PCI base memory flag 0x%02x not supported", flags);
    return false;
  }
  u32 mask = ~(size - 1);
  // For 64 KB the mask is FFFF0000h, so a write of all ones leaves exactly the mask. The compare
  // below takes that as a sizing write and moves nothing.
  bar[0] &= 0xF0 & (u8)mask;
  bar[1] &= (u8)(mask >> 8);
  bar[2] &= (u8)(mask >> 16);
  bar[3] &= (u8)(mask >> 24);
  u32 newbase = bar[0] | (u32)bar[1] << 8 | (u32)bar[2] << 16 | (u32)bar[3] << 24;
  bar[0] |= flags;
  if (newbase == oldbase || newbase == mask) return false;
  if (oldbase != 0) qx_mem.unregisterMemoryHandlers(f1, f2, oldbase, (u64)oldbase + size - 1);
  if (newbase != 0)
    qx_mem.registerMemoryHandlers(this_ptr, f1, f2, newbase, (u64)newbase + size - 1);
  *addr = newbase;
  return true;
}

// Finds one PAM attribute bit; write_bit 0 is the read attribute and 1 the write attribute of a
// nibble. C8000h is block 32h, in the low nibble of register 5Bh, and CC000h is block 33h, in its
// high nibble. F0000h-FFFFFh, blocks 3Ch-3Fh, shares the high nibble of 59h.
u8 qx_pci_bridge_c::mem_type(u32 addr, unsigned write_bit) {
  u32 block = (addr >> 14) & 0x3F;  // only address bits 19-14 count
  if (block < 0x30) return 0;
  u8 reg, shift;
  if (block >= 0x3C) {
    reg = 0x59;
    shift = 4;
  } else {
    reg = (u8)(0x5A + ((block - 0x30) >> 1));
    shift = (block & 1) ? 4 : 0;
  }
  return (pci_conf[reg] >> (shift + write_bit)) & 1;
}

u8 qx_pci_bridge_c::rd_memType(u32 addr) {
  // The mask keeps the same address bits as mem_type, so 1C0000h counts as C0000h. Blocks below
  // C0000h have no PAM attribute.
  if ((addr & 0xFC000) < 0xC0000) {
    panic("rd_memType () Error: Memory Type not known !");
    return 0;
  }
  return mem_type(addr, 0);
}

u8 qx_pci_bridge_c::wr_memType(u32 addr) {
  if ((addr & 0xFC000) < 0xC0000) {
    panic("wr_memType () Error: Memory Type not known !");
    return 0;
  }
  return mem_type(addr, 1);
}

u32 qx_pci_bridge_c::read_handler(void *this_ptr, u32 address, unsigned io_len) {
  return static_cast<qx_pci_bridge_c *>(this_ptr)->read(address, io_len);
}

void qx_pci_bridge_c::write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len) {
  static_cast<qx_pci_bridge_c *>(this_ptr)->write(address, value, io_len);
}

qx_pci_device_stub_c *qx_pci_bridge_c::selected_function() {
  // Demands the enable bit and bus 0; bits 15-8 are then the devfunc. 80000900h selects device 1
  // function 1 through entry 09h, while 80010000h names bus 1 and gives null.
  if ((confAddr & 0x80FF0000) != 0x80000000) return nullptr;
  u8 id = pci_handler_id[(confAddr >> 8) & 0xFF];
  // kNoHandler equals QX_MAX_PCI_DEVICES, so this range test also catches empty places.
  return id < QX_MAX_PCI_DEVICES ? pci_handler[id] : nullptr;
}

u32 qx_pci_bridge_c::read(u32 address, unsigned io_len) {
  if (address == 0x0CF8) return confAddr;
  if (address < 0x0CFC || address > 0x0CFF) {
    panic("unsupported IO read to port 0x%x", address);
    return 0xFFFFFFFF;
  }
  // An absent function reads as all ones, which is how a guest recognizes an empty place.
  u32 value = 0xFFFFFFFF;
  qx_pci_device_stub_c *fn = selected_function();
  if (fn != nullptr && io_len <= 4) {
    // The index supplies the dword and the port the byte within it: index 3Ch read at CFDh gives
    // register 3Dh.
    unsigned reg = (confAddr & 0xFC) + (address & 3);
    // Falls short of io_len only at the end of the space: index FCh with a 4-byte read at CFEh
    // gives register FEh and n = 2.
    unsigned n = qx_pci_conf_span(reg, io_len);
    if (n == io_len) {
      value = fn->pci_read_handler((u8)reg, io_len);
    } else {
      // The access would run past register FFh: read the bytes that exist one by one.
      value = 0;
      for (unsigned i = 0; i < n; i++)
        value |= (fn->pci_read_handler((u8)(reg + i), 1) & 0xFF) << (8 * i);
    }
  }
  // Kept for the dump, the saved state and the getter; forwarding an access does not depend on it.
  confData = value;
  return value;
}

void qx_pci_bridge_c::write(u32 address, u32 value, unsigned io_len) {
  if (address == 0x0CF8) {
    confAddr = value;
    // These tests only choose a log text. The address is decoded anew at each data access, so one
    // that names no function has no effect here.
    if ((value & 0x80FFFF00) == 0x80000000) {
      ldebug("440FX PMC register 0x%02x selected", value & 0xFC);
    } else if (value & 0x80000000) {
      ldebug("440FX request for bus 0x%02x device 0x%02x function 0x%02x", (value >> 16) & 0xFF,
             (value >> 11) & 0x1F, (value >> 8) & 0x07);
    }
    return;
  }
  if (address < 0x0CFC || address > 0x0CFF) {
    panic("IO write to port 0x%x", address);
    return;
  }
  qx_pci_device_stub_c *fn = selected_function();
  if (fn == nullptr) return;
  unsigned reg = (confAddr & 0xFC) + (address & 3);
  // Covers the IDs, the revision and class code, and the header type. A write that starts at one
  // of them is dropped for every function before its handler is called.
  if (reg <= 0x03 || (reg >= 0x08 && reg <= 0x0B) || reg == 0x0E) {
    ldebug("read only register, write ignored");
    return;
  }
  unsigned n = qx_pci_conf_span(reg, io_len);
  if (n == io_len) {
    fn->pci_write_handler((u8)reg, value, io_len);
  } else {
    // Bytes past register FFh do not exist; pass on the ones that do.
    for (unsigned i = 0; i < n; i++)
      fn->pci_write_handler((u8)(reg + i), (value >> (8 * i)) & 0xFF, 1);
  }
  // Keeps the bytes at their position in the dword: 12h written to CFEh becomes 00120000h.
  confData = value << (8 * (address & 3));
}

u32 qx_pci_bridge_c::pci_read_handler(u8 address, unsigned io_len) {
  u32 value = qx_pci_conf_read(pci_conf, address, io_len);
  ldebug("440FX PMC read  register 0x%02x value 0x%08x", address, value);
  return value;
}

void qx_pci_bridge_c::pci_write_handler(u8 address, u32 value, unsigned io_len) {
  // The base-address registers lie in this range, and the bridge maps no regions of its own.
  if (address >= 0x10 && address <= 0x33) return;
  unsigned n = qx_pci_conf_span(address, io_len);
  // Going byte by byte lets one wide write meet several special registers: 4 bytes at 58h store
  // 58h and then update three PAM registers.
  for (unsigned i = 0; i < n; i++) write_conf_byte((u8)(address + i), (value >> (8 * i)) & 0xFF);
}

void qx_pci_bridge_c::write_conf_byte(u8 reg, u8 value) {
  switch (reg) {
    case 0x04:
      // Bit 6 is the one bit a guest can change: FFh is stored as 46h and 00h as 06h.
      pci_conf[reg] = (value & 0x40) | 0x06;  // memory space and bus master always on
      break;
    case 0x06:
    case 0x0C: break;
    case 0x59:
    case 0x5A:
    case 0x5B:
    case 0x5C:
    case 0x5D:
    case 0x5E:
    case 0x5F:
      info("440FX PMC write to PAM register %x (TLB Flush)", reg);
      pci_conf[reg] = value;
      // Must follow the store, so that a mapping rebuilt from now on sees the new attributes.
      qx_pc_system.MemoryMappingChanged();
      break;
    case 0x72: smram_control(value); break;
    default:
      pci_conf[reg] = value;
      ldebug("440FX PMC write register 0x%02x value 0x%02x", reg, value);
      break;
  }
}

// Cuts the value down to what the register can hold, applies it to qx_mem and then stores it. The
// lock is judged by the old register content, which is why the store comes last.
void qx_pci_bridge_c::smram_control(u8 value) {
  // Bits 2-0 are fixed at 010b (SMRAM at A0000h), bit 7 reads 0.
  u8 n = (value & 0x78) | 0x02;
  // With 12h in the register, a write of 4Ah loses the open bit and regains the lock, giving 1Ah.
  if (pci_conf[0x72] & 0x10) n = (n & ~0x40) | 0x10;  // locked: no open bit, the lock stays
  // Bit 3 enables SMRAM; bit 6 (DOPEN) and bit 5 (DCLS) are passed on separately and must not both
  // be set.
  if (n & 0x08) {
    if ((n & 0x60) == 0x60) panic("SMRAM control: DOPEN not mutually exclusive with DCLS !");
    qx_mem.enable_smram((n >> 6) & 1, (n >> 5) & 1);
  } else {
    qx_mem.disable_smram();
  }
  info("setting SMRAM control register to 0x%02x", n);
  pci_conf[0x72] = n;
}
