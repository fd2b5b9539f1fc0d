/*
 * Models a power-management PCI function whose timer is never ticked: its count is computed from
 * the emulated clock on demand, and a one-shot timer slot stands in for the next overflow. Port
 * accesses enter through static handlers that recover the object from this_ptr; read() and write()
 * then choose the PM or SMBus registers by comparing the port with the bases last placed from PCI
 * configuration space. Writes to PM1 status and enable, and the timer expiry, all end in
 * pm_update_sci(), which sets the interrupt level and re-arms the slot. init() has to come first,
 * since it registers the ports and the slot that the rest relies on.
 */
#include "platform/pci/acpi.h"

#include <cstdio>
#include <cstring>

#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/pc_system.h"
#include "platform/pci/pci.h"

qx_acpi_ctrl_c *theACPIController = nullptr;

// PM1 status bits that raise the SCI: timer overflow, global, power button and RTC.
static const u16 kSciStatusMask = 0x0521;
// Latched by get_pmsts() once the count reaches tmr_overflow_time; a guest clears it by writing 1
// to it.
static const u16 kTmrofSts = 0x0001;
// Acts as a command, not as state: pm_write() strips it before storing, so PM1 control reads it
// back as 0.
static const u16 kSusEn = 0x2000;
// The GPE0 block where the firmware's FADT puts it: status at +0 and +1, enable at +2 and +3.
// Were these ports left unclaimed, they would read all ones: every event would look pending and
// enabled, and the guest would run the handler of each, the PCI hot-plug one among them, for
// events that never happened.
static const u16 kGpe0Base = 0xAFE0;
// The first half is status and the second half enable, so the code below uses kGpe0Len / 2 as the
// boundary.
static const unsigned kGpe0Len = 4;

// Access sizes of the 64 PM block ports (bit 0 byte, 1 word, 2 dword; 0 = no handler).
static const u8 acpi_pm_iomask[64] = {
    2, 0, 2, 0, 2, 0, 0, 0, 4, 0, 0, 0, 7, 7, 7, 7,  // 00h-0Fh
    7, 7, 7, 7, 1, 1, 0, 0, 7, 7, 0, 0, 7, 7, 7, 7,  // 10h-1Fh
    7, 7, 0, 0, 0, 0, 0, 0, 7, 7, 7, 7, 7, 7, 7, 7,  // 20h-2Fh
    1, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,  // 30h-3Fh
};
// Access sizes of the 16 SMBus block ports.
static const u8 acpi_sm_iomask[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 0, 2, 0, 0, 0};

int libacpi_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)argc;
  (void)argv;
  theACPIController = new qx_acpi_ctrl_c();
  qx_devices.acpi_ctrl_dev = theACPIController;
  pluginRegisterDeviceDevmodel(plugin, type, theACPIController, "acpi");
  return 0;
}

// The destructor clears theACPIController itself, so the pointer does not outlive the object.
void libacpi_LTX_plugin_fini() {
  delete theACPIController;
}

// The handle starts as TIMER_HANDLE_NONE because 0 is a valid slot index; init() tests for this
// value.
qx_acpi_ctrl_c::qx_acpi_ctrl_c()
    : pci_conf(), pm_base(0), sm_base(0), timer_index(TIMER_HANDLE_NONE), s() {
  put("ACPI");
}

qx_acpi_ctrl_c::~qx_acpi_ctrl_c() {
  if (theACPIController == this) theACPIController = nullptr;
  ldebug("Exit");
}

// devfunc 0x0B is device 1, function 3 (1 * 8 + 3). The debug port takes dword writes only (mask
// 4), while the GPE0 ports take all three sizes (mask 7).
void qx_acpi_ctrl_c::init() {
  u8 devfunc = 0x0B;
  qx_devices.pci_bridge_dev->register_pci_handlers(this, &devfunc, "acpi", "ACPI Controller");
  qx_devices.register_io_write_handler(this, write_handler, 0xB044, "ACPI", 4);
  qx_devices.register_io_read_handler_range(this, gpe_read_handler, kGpe0Base,
                                            kGpe0Base + kGpe0Len - 1, "ACPI GPE0", 7);
  qx_devices.register_io_write_handler_range(this, gpe_write_handler, kGpe0Base,
                                             kGpe0Base + kGpe0Len - 1, "ACPI GPE0", 7);

  memset(pci_conf, 0, sizeof(pci_conf));
  pm_base = 0;
  sm_base = 0;
  // Identification bytes are stored low byte first: 0x86, 0x80 reads as vendor 8086h and 0x13,
  // 0x71 as device 7113h. Register 0x3D is the interrupt pin that set_irq_level() passes on.
  static const struct {
    u8 reg;
    u8 value;
  } init_values[] = {{0x00, 0x86}, {0x01, 0x80}, {0x02, 0x13}, {0x03, 0x71}, {0x08, 0x03},
                     {0x0A, 0x80}, {0x0B, 0x06}, {0x0E, 0x00}, {0x3D, 0x01}};
  for (const auto &iv : init_values) pci_conf[iv.reg] = iv.value;

  // The check keeps a repeated init() from taking a second slot. The timer is registered inactive,
  // and its 1000 microseconds never matter: pm_update_sci() supplies a delay whenever it arms it.
  if (timer_index == TIMER_HANDLE_NONE)
    timer_index = qx_pc_system.register_timer(this, timer_handler, 1000, 0, 0, "ACPI");
}

void qx_acpi_ctrl_c::reset(unsigned type) {
  (void)type;
  pci_conf[0x04] = 0x00;
  pci_conf[0x05] = 0x00;
  pci_conf[0x06] = 0x80;
  pci_conf[0x07] = 0x02;
  pci_conf[0x3C] = 0x00;
  // PM base: I/O space, not yet placed; the block stays where the last BAR write put it.
  pci_conf[0x40] = 0x01;
  pci_conf[0x41] = 0x00;
  pci_conf[0x42] = 0x00;
  pci_conf[0x43] = 0x00;
  // Clears bit 1 of 0x5B among others, so generate_smi() delivers nothing after a reset until that
  // bit is set again.
  for (unsigned r = 0x58; r <= 0x5B; r++) pci_conf[r] = 0x00;
  pci_conf[0x5F] = 0x90;
  pci_conf[0x63] = 0x60;
  pci_conf[0x67] = 0x98;
  pci_conf[0x90] = 0x01;
  pci_conf[0x91] = 0x00;
  pci_conf[0x92] = 0x00;
  pci_conf[0x93] = 0x00;

  s.pmsts = 0;
  s.pmen = 0;
  s.pmcntrl = 0;
  s.tmr_overflow_time = 0xFFFFFF;
  s.gpe_en = 0;
  memset(&s.smbus, 0, sizeof(s.smbus));
}

// pm_base and sm_base are not in the list, because after_restore_state() derives them again from
// the configuration bytes registered at the end.
void qx_acpi_ctrl_c::register_state() {
  qx_list_c *list = new qx_list_c(SIM->get_mirvo_root(), "acpi", "ACPI Controller State", 7);
  new qx_shadow_num_c(list, "pmsts", &s.pmsts, 16);
  new qx_shadow_num_c(list, "pmen", &s.pmen, 16);
  new qx_shadow_num_c(list, "pmcntrl", &s.pmcntrl, 16);
  new qx_shadow_num_c(list, "tmr_overflow_time", &s.tmr_overflow_time, 16);
  new qx_shadow_num_c(list, "gpe_en", &s.gpe_en, 16);
  qx_list_c *smbus = new qx_list_c(list, "smbus", "ACPI SMBus", 8);
  new qx_shadow_num_c(smbus, "stat", &s.smbus.stat, 16);
  new qx_shadow_num_c(smbus, "ctl", &s.smbus.ctl, 16);
  new qx_shadow_num_c(smbus, "cmd", &s.smbus.cmd, 16);
  new qx_shadow_num_c(smbus, "addr", &s.smbus.addr, 16);
  new qx_shadow_num_c(smbus, "data0", &s.smbus.data0, 16);
  new qx_shadow_num_c(smbus, "data1", &s.smbus.data1, 16);
  new qx_shadow_num_c(smbus, "index", &s.smbus.index, 16);
  qx_list_c *data = new qx_list_c(smbus, "data", "ACPI SMBus data", 32);
  for (unsigned i = 0; i < 32; i++) {
    char name[8];
    snprintf(name, sizeof(name), "0x%02x", i);
    new qx_shadow_num_c(data, name, &s.smbus.data[i], 16);
  }
  register_pci_state(list, pci_conf);
}

void qx_acpi_ctrl_c::after_restore_state() {
  // The index is restored as a plain byte, so it is brought back into the range of the 32-byte
  // buffer.
  s.smbus.index &= 31;
  if (move_pm_block()) info("new PM base address: 0x%04x", pm_base);
  if (move_sm_block()) info("new SM base address: 0x%04x", sm_base);
}

// Hands over both the current base and the four configuration bytes holding the wanted one;
// callers take true to mean that the block moved. The size of 64 matches the 0xFFC0 and 0x3F masks
// in read() and write().
bool qx_acpi_ctrl_c::move_pm_block() {
  return qx_devices.pci_bridge_dev->pci_set_base_io(this, read_handler, write_handler, &pm_base,
                                                    &pci_conf[0x40], 64, acpi_pm_iomask,
                                                    "ACPI PM base");
}

bool qx_acpi_ctrl_c::move_sm_block() {
  return qx_devices.pci_bridge_dev->pci_set_base_io(this, read_handler, write_handler, &sm_base,
                                                    &pci_conf[0x90], 16, acpi_sm_iomask,
                                                    "ACPI SM base");
}

// 0x0B must stay the devfunc that init() registers, or the level would be driven for another
// function.
void qx_acpi_ctrl_c::set_irq_level(bool level) {
  qx_devices.pci2isa_dev->pci_set_irq(0x0B, pci_conf[0x3D], level ? 1 : 0);
}

// The product is formed in 128 bits, so it cannot overflow before the division. One emulated
// second, 1000000 microseconds, gives 3579545. The count is not cut to 24 bits here, so overflow
// points can be compared as absolute values that do not wrap.
u64 qx_acpi_ctrl_c::pm_count() {
  unsigned __int128 t = qx_pc_system.time_usec();
  return (u64)(t * QX_PM_FREQ / 1000000);
}

// The guest sees the low 24 bits, which wrap about every 4.69 emulated seconds (16777216 /
// 3579545).
u32 qx_acpi_ctrl_c::get_pmtmr() {
  return (u32)(pm_count() & 0xFFFFFF);
}

// Returns the status from before the overflow check, so the call that detects an overflow latches
// the bit but does not report it; the next call does. Reading therefore changes state: with pmsts
// 0 and the overflow point passed, two calls in a row return 0 and then 1.
u16 qx_acpi_ctrl_c::get_pmsts() {
  u16 value = s.pmsts;
  if (pm_count() >= s.tmr_overflow_time) s.pmsts |= kTmrofSts;
  return value;
}

void qx_acpi_ctrl_c::pm_update_sci() {
  // The level follows the status as it was before the overflow check; the immediate second expiry
  // armed below then raises it.
  u16 old = get_pmsts();
  set_irq_level((old & s.pmen & kSciStatusMask) != 0);
  // No expiry is needed when the overflow interrupt is disabled, or when the overflow is already
  // reported and waits for the guest to clear it.
  if (!(s.pmen & kTmrofSts) || (old & kTmrofSts)) {
    qx_pc_system.deactivate_timer(timer_index);
    return;
  }
  // First emulated microsecond at which the PM timer count reaches the overflow point.
  unsigned __int128 target =
      ((unsigned __int128)s.tmr_overflow_time * 1000000 + QX_PM_FREQ - 1) / QX_PM_FREQ;
  // The division above rounds up, since a rounded-down time could expire just before the count
  // gets there. For an overflow point of 0xFFFFFF the exact time is about 4686968.6 microseconds,
  // so target is 4686969, where the count is 16777216; one microsecond earlier it is still
  // 16777212.
  u64 now = qx_pc_system.time_usec();
  // The point has been reached, but old did not show it yet. get_pmsts() has latched the bit by
  // now, so an expiry one tick later finds it set and raises the line.
  if (target <= now) {
    qx_pc_system.activate_timer_ticks(timer_index, 1, 0);
    return;
  }
  u64 delay = (u64)(target - now);
  // Cutting a long delay to 32 bits is harmless: the early expiry runs pm_update_sci() again,
  // which arms the slot for what remains.
  qx_pc_system.activate_timer(timer_index, delay > 0xFFFFFFFF ? 0xFFFFFFFF : (u32)delay, 0);
}

void qx_acpi_ctrl_c::timer_handler(void *this_ptr) {
  static_cast<qx_acpi_ctrl_c *>(this_ptr)->timer();
}

void qx_acpi_ctrl_c::timer() {
  pm_update_sci();
}

// Values other than 0xF1 and 0xF0 leave SCI_EN alone but can still deliver an SMI. The bit changes
// before the delivery, so whatever handles the SMI finds it updated. Delivery needs both bit 1 of
// configuration register 0x5B and an installed deliver_smi.
void qx_acpi_ctrl_c::generate_smi(u8 value) {
  if (value == 0xF1) s.pmcntrl |= 0x0001;  // ACPI enable: SCI_EN
  if (value == 0xF0) s.pmcntrl &= ~0x0001;
  if ((pci_conf[0x5B] & 0x02) && deliver_smi) deliver_smi();
}

u32 qx_acpi_ctrl_c::read_handler(void *this_ptr, u32 address, unsigned io_len) {
  return static_cast<qx_acpi_ctrl_c *>(this_ptr)->read(address, io_len);
}

void qx_acpi_ctrl_c::write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len) {
  static_cast<qx_acpi_ctrl_c *>(this_ptr)->write(address, value, io_len);
}

// With pm_base at 0xB000, port 0xB008 masks to 0xB000 and becomes PM register 0x08. A port outside
// the PM block is handled as an SMBus register by its low four bits.
u32 qx_acpi_ctrl_c::read(u32 address, unsigned io_len) {
  (void)io_len;
  if ((address & 0xFFC0) == pm_base) return pm_read(address & 0x3F);
  return sm_read(address & 0x0F);
}

// The debug port shares this handler, so a port matching neither base is logged as debug output.
void qx_acpi_ctrl_c::write(u32 address, u32 value, unsigned io_len) {
  (void)io_len;
  if ((address & 0xFFC0) == pm_base) {
    pm_write(address & 0x3F, value);
  } else if ((address & 0xFFF0) == sm_base) {
    sm_write(address & 0x0F, value);
  } else {
    ldebug("DBG: 0x%08x", value);
  }
}

u32 qx_acpi_ctrl_c::pm_read(unsigned reg) {
  // Bit 0 of configuration register 0x80 switches the whole block: while it is clear, reads give
  // all ones and pm_write() drops writes.
  if (!(pci_conf[0x80] & 0x01)) return 0xFFFFFFFF;
  u32 value;
  switch (reg) {
    // This read may latch an overflow that only the next read shows, so a polling guest sees it
    // one read later.
    case 0x00: value = get_pmsts(); break;
    case 0x02: value = s.pmen; break;
    case 0x04: value = s.pmcntrl; break;
    case 0x08: value = get_pmtmr(); break;
    default:
      info("ACPI read from PM register 0x%02x not implemented yet", reg);
      value = 0xFFFFFFFF;
      break;
  }
  ldebug("ACPI read from PM register 0x%02x returns 0x%08x", reg, value);
  return value;
}

void qx_acpi_ctrl_c::pm_write(unsigned reg, u32 value) {
  if (!(pci_conf[0x80] & 0x01)) return;
  ldebug("ACPI write to PM register 0x%02x, value = 0x%04x", reg, value);
  switch (reg) {
    case 0x00: {
      u16 old = get_pmsts();
      // Clearing a reported overflow moves the point to the next multiple of 0x800000 above the
      // count: 0xFFFFFF gives 0x1000000, and 0x1000000 gives 0x1800000. This must precede
      // pm_update_sci(), whose status check would otherwise latch the same overflow again. If the
      // overflow was latched only by the call above, old lacks the bit and the point stays, so
      // pm_update_sci() latches it anew and the event is not lost.
      if ((old & kTmrofSts) && (value & kTmrofSts))
        s.tmr_overflow_time = (pm_count() + 0x800000) & ~(u64)0x7FFFFF;
      // Writing 1 clears a bit and writing 0 keeps it.
      s.pmsts &= ~value;
      pm_update_sci();
      break;
    }
    case 0x02:
      s.pmen = (u16)value;
      pm_update_sci();
      break;
    case 0x04:
      s.pmcntrl = value & 0xDFFF;
      if (value & kSusEn) {
        // The sleep type is bits 10 to 12: 0x2000 selects type 0 and 0x2400 type 1. Other types
        // are stored without further effect.
        unsigned sus_typ = (value >> 10) & 7;
        if (sus_typ == 0) {
          // Soft power off ends the run as a quit chosen by the user.
          setonoff(LOGLEV_PANIC, ACT_FATAL);
          // Both quit variables are set ahead of panic(), so they already hold when it ends the
          // run.
          qx_user_quit = 1;
          qx_quit_status = 0;
          panic("ACPI control: soft power off");
        } else if (sus_typ == 1) {
          info("ACPI control: suspend to ram");
          qx_devices.cmos_dev->set_reg(0x0F, 0xFE);  // resume marker for the firmware
          qx_pc_system.Reset(RESET_HARDWARE);
        }
      }
      break;
    default: info("ACPI write to PM register 0x%02x not implemented yet", reg); break;
  }
}

u32 qx_acpi_ctrl_c::sm_read(unsigned reg) {
  // Either enable is enough: I/O decoding in the PCI command register or bit 0 of configuration
  // register 0xD2. sm_write() applies the same test.
  if (!(pci_conf[0x04] & 0x01) && !(pci_conf[0xD2] & 0x01)) return 0xFFFFFFFF;
  u32 value;
  switch (reg) {
    case 0x00: value = s.smbus.stat; break;
    case 0x02:
      value = s.smbus.ctl & 0x1F;
      // Reading the control register rewinds the block buffer, so this read has a side effect that
      // guests use before a transfer through register 0x07.
      s.smbus.index = 0;
      break;
    case 0x03: value = s.smbus.cmd; break;
    case 0x04: value = s.smbus.addr; break;
    case 0x05: value = s.smbus.data0; break;
    case 0x06: value = s.smbus.data1; break;
    case 0x07:
      value = s.smbus.data[s.smbus.index & 31];
      // Reads and writes of the data port share one index, which wraps from 31 to 0. After a
      // rewind, writing 0x11 and 0x22, rewinding again and reading twice returns 0x11 and 0x22.
      s.smbus.index = (s.smbus.index + 1) & 31;
      break;
    default:
      info("ACPI read from SMBus register 0x%02x not implemented yet", reg);
      value = 0;
      break;
  }
  ldebug("ACPI read from SMBus register 0x%02x returns 0x%08x", reg, value);
  return value;
}

void qx_acpi_ctrl_c::sm_write(unsigned reg, u32 value) {
  if (!(pci_conf[0x04] & 0x01) && !(pci_conf[0xD2] & 0x01)) return;
  ldebug("ACPI write to SMBus register 0x%02x, value = 0x%04x", reg, value);
  // No device sits behind the host: the registers that would start a transaction stay 0.
  switch (reg) {
    case 0x00:
      s.smbus.stat = 0;
      // A status write rewinds the buffer index too, whatever value is written.
      s.smbus.index = 0;
      break;
    case 0x02: s.smbus.ctl = 0; break;
    case 0x03: s.smbus.cmd = 0; break;
    case 0x04: s.smbus.addr = 0; break;
    case 0x05: s.smbus.data0 = 0; break;
    case 0x06: s.smbus.data1 = 0; break;
    case 0x07:
      s.smbus.data[s.smbus.index & 31] = (u8)value;
      s.smbus.index = (s.smbus.index + 1) & 31;
      break;
    default: info("ACPI write to SMBus register 0x%02x not implemented yet", reg); break;
  }
}

// Builds the value a byte at a time, lowest port first, so each access size works at each offset.
// With gpe_en at 0x1234, a dword read at 0xAFE0 gives 0x12340000 and a word read at 0xAFE3 gives
// 0xFF12.
u32 qx_acpi_ctrl_c::gpe_read_handler(void *this_ptr, u32 address, unsigned io_len) {
  qx_acpi_ctrl_c *self = static_cast<qx_acpi_ctrl_c *>(this_ptr);
  u32 value = 0;
  for (unsigned i = 0; i < io_len; i++) value |= (u32)self->gpe_read_byte(address + i) << (8 * i);
  self->ldebug("ACPI read from GPE0 port 0x%04x returns 0x%08x", address, value);
  return value;
}

// The byte at `port`: status bytes read 0 (no event source), enable bytes what was written, and
// ports past the block, reached by a wide access at its end, all ones.
u8 qx_acpi_ctrl_c::gpe_read_byte(u32 port) const {
  if (port < kGpe0Base || port >= kGpe0Base + kGpe0Len) return 0xFF;
  unsigned reg = port - kGpe0Base;
  if (reg < kGpe0Len / 2) return 0;
  return (u8)(s.gpe_en >> (8 * (reg - kGpe0Len / 2)));
}

void qx_acpi_ctrl_c::gpe_write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len) {
  qx_acpi_ctrl_c *self = static_cast<qx_acpi_ctrl_c *>(this_ptr);
  self->ldebug("ACPI write to GPE0 port 0x%04x, value = 0x%08x", address, value);
  // Status bits clear on a written 1 and are never set, so only the enable bytes change.
  for (unsigned i = 0; i < io_len; i++) {
    u32 port = address + i;
    // Skips status bytes and bytes past the block, which also keeps shift at 0 or 8. A dword
    // 0x12345678 written at 0xAFE0 leaves 0x1234 in gpe_en.
    if (port < kGpe0Base + kGpe0Len / 2 || port >= kGpe0Base + kGpe0Len) continue;
    unsigned shift = 8 * (port - kGpe0Base - kGpe0Len / 2);
    u8 byte = (u8)(value >> (8 * i));
    // Replaces one byte and keeps the other: 0xAB written to 0xAFE3 turns 0x1234 into 0xAB34.
    self->s.gpe_en = (u16)((self->s.gpe_en & ~(0xFF << shift)) | (byte << shift));
  }
}

u32 qx_acpi_ctrl_c::pci_read_handler(u8 address, unsigned io_len) {
  u32 value = qx_pci_conf_read(pci_conf, address, io_len);
  switch (io_len) {
    case 1: ldebug("read  PCI register 0x%02x value 0x%02x", address, value); break;
    case 2: ldebug("read  PCI register 0x%02x value 0x%04x", address, value); break;
    case 4: ldebug("read  PCI register 0x%02x value 0x%08x", address, value); break;
  }
  return value;
}

// Stores byte by byte and notes whether a base changed, but moves the blocks after the loop, so a
// wide write moves a block once and with all its bytes in place. Writing 0x0000B000 at 0x40 leaves
// that byte at 0x01 and changes 0x41 to 0xB0, which triggers a single move.
void qx_acpi_ctrl_c::pci_write_handler(u8 address, u32 value, unsigned io_len) {
  if (address >= 0x10 && address <= 0x33) return;
  bool pm_changed = false, sm_changed = false;
  unsigned n = qx_pci_conf_span(address, io_len);
  for (unsigned i = 0; i < n; i++) {
    unsigned reg = address + i;
    u8 v = (value >> (8 * i)) & 0xFF;
    u8 old = pci_conf[reg];
    switch (reg) {
      // continue goes on with the next byte of the loop, so this status byte keeps its value.
      case 0x06: continue;
      case 0x3C:
        pci_conf[reg] = v;
        if (v != old) info("new irq line = %d", v);
        continue;
      // Keeps the base a multiple of 64 and bit 0 set as the I/O space marker: 0x7F is stored as
      // 0x41. Register 0x90 does the same for a multiple of 16.
      case 0x40: v = (v & 0xC0) | 0x01; break;
      case 0x90: v = (v & 0xF0) | 0x01; break;
    }
    pci_conf[reg] = v;
    // v is compared after masking, so a write that differs only in the forced bits does not move
    // the block.
    if (v != old && reg >= 0x40 && reg <= 0x43) pm_changed = true;
    if (v != old && reg >= 0x90 && reg <= 0x93) sm_changed = true;
  }
  if (pm_changed && move_pm_block()) info("new PM base address: 0x%04x", pm_base);
  if (sm_changed && move_sm_block()) info("new SM base address: 0x%04x", sm_base);
  switch (io_len) {
    case 1: ldebug("write PCI register 0x%02x value 0x%02x", address, value); break;
    case 2: ldebug("write PCI register 0x%02x value 0x%04x", address, value); break;
    case 4: ldebug("write PCI register 0x%02x value 0x%08x", address, value); break;
  }
}
