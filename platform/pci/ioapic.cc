/*
 * Routes 24 interrupt inputs to the local APICs through a redirection table that the guest
 * programs. The guest reaches the table through an index and data register pair: ioapic_read and
 * ioapic_write check the shape of an access and hand it to read_aligned and write_aligned, which
 * act on the register that ioregsel selects. On the other side set_irq_level records the input
 * level in intin and a pending request in irr. A rising input and a table write both end in
 * service_ioapic, which offers the pending unmasked requests to the deliver hook.
 */
#include "platform/pci/ioapic.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "frame/run_settings.h"
#include "platform/devices.h"
#include "platform/memory.h"

qx_ioapic_c *theIOAPIC = nullptr;

// Every entry starts masked.
static const u32 kMaskedEntry = 0x00010000;
// Bits of the low word that only the I/O APIC itself may set: delivery status and remote IRR.
static const u32 kStatusBits = (1u << 12) | (1u << 14);

int libioapic_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)argc;
  (void)argv;
  theIOAPIC = new qx_ioapic_c();
  // The PCI-to-ISA bridge compares this pointer with the stub to learn whether an I/O APIC is
  // loaded.
  qx_devices.ioapic_dev = theIOAPIC;
  pluginRegisterDeviceDevmodel(plugin, type, theIOAPIC, "ioapic");
  return 0;
}

void libioapic_LTX_plugin_fini() {
  delete theIOAPIC;
}

void qx_io_redirect_entry_t::sprintf_self(char *buf, size_t size) const {
  snprintf(buf, size,
           "dest=%02x, masked=%d, trig_mode=%d, remote_irr=%d, polarity=%d, delivery_status=%d, "
           "dest_mode=%d, delivery_mode=%d, vector=%02x",
           destination(), masked(), trigger_mode(), remote_irr(), polarity(), delivery_status(),
           destination_mode(), delivery_mode(), vector());
}

qx_ioapic_c::qx_ioapic_c()
    : base_address(QX_IOAPIC_BASE_ADDR), id(1), ioregsel(0), intin(0), irr(0), stuck(0) {
  put("IOAP");
  for (auto &e : ioredtbl) {
    // A low word of zero would be an unmasked entry with vector 0, so the mask bit has to be set
    // explicitly.
    e.lo = kMaskedEntry;
    e.hi = 0;
  }
}

qx_ioapic_c::~qx_ioapic_c() {
  if (theIOAPIC == this) theIOAPIC = nullptr;
  ldebug("Exit");
}

void qx_ioapic_c::init() {
  info("initializing I/O APIC");
  // Claims one 4 KB page. The decoders look at the low 8 address bits, so the register pair
  // repeats every 256 bytes within it.
  qx_mem.registerMemoryHandlers(this, ioapic_read, ioapic_write, base_address,
                                base_address + 0xFFF);
  reset(RESET_HARDWARE);
}

void qx_ioapic_c::reset(unsigned type) {
  (void)type;
  // With intin cleared, an input that is still held high counts as a new rise when set_irq_level
  // next reports it. The APIC ID in id is not touched and survives the reset.
  intin = 0;
  irr = 0;
  ioregsel = 0;
  for (auto &e : ioredtbl) {
    e.lo = kMaskedEntry;
    e.hi = 0;
  }
}

void qx_ioapic_c::register_state() {
  qx_list_c *list = new qx_list_c(SIM->get_mirvo_root(), "ioapic", "IOAPIC State", 4);
  new qx_shadow_num_c(list, "ioregsel", &ioregsel, 16);
  new qx_shadow_num_c(list, "intin", &intin, 16);
  new qx_shadow_num_c(list, "irr", &irr, 16);
  qx_list_c *table = new qx_list_c(list, "ioredtbl", QX_IOAPIC_NUM_INPUTS);
  for (unsigned n = 0; n < QX_IOAPIC_NUM_INPUTS; n++) {
    char name[8];
    snprintf(name, sizeof(name), "0x%02x", n);
    qx_list_c *entry = new qx_list_c(table, name, 2);
    new qx_shadow_num_c(entry, "lo", &ioredtbl[n].lo, 16);
    new qx_shadow_num_c(entry, "hi", &ioredtbl[n].hi, 16);
  }
}

bool qx_ioapic_c::ioapic_read(u64 addr, unsigned len, void *data, void *param) {
  qx_ioapic_c *self = static_cast<qx_ioapic_c *>(param);
  // An access must stay inside one 32-bit register: 2 bytes at offset 3 touch words 0 and 1 and
  // are refused. Length 0 is tested first because addr + len - 1 would then lie before addr.
  if (len == 0 || (addr >> 2) != ((addr + len - 1) >> 2)) {
    self->panic("I/O APIC read at address 0x%016" PRIx64 " spans 32-bit boundary !", addr);
    return true;
  }
  u32 value = self->read_aligned(addr & ~(u64)3);
  // Narrow reads take their bytes out of the full register. A 1-byte read at offset 12h shifts by
  // 16, so the version register 00170011h yields 17h.
  value >>= 8 * (addr & 3);
  // A 3-byte read at offset 0 passes the boundary check and ends in the default case.
  switch (len) {
    case 4: memcpy(data, &value, 4); break;
    case 2: {
      u16 w = (u16)value;
      memcpy(data, &w, 2);
      break;
    }
    case 1: *(u8 *)data = (u8)value; break;
    default:
      self->panic("Unsupported I/O APIC read at address 0x%016" PRIx64 ", len=%d", addr, len);
      break;
  }
  return true;
}

// Stricter than reading: four bytes at a 16-byte aligned address, which is where IOREGSEL (00h)
// and IOWIN (10h) lie. A refused access still returns true, as a completed one does.
bool qx_ioapic_c::ioapic_write(u64 addr, unsigned len, void *data, void *param) {
  qx_ioapic_c *self = static_cast<qx_ioapic_c *>(param);
  if (len != 4) {
    self->panic("I/O apic write with len=%d (should be 4)", len);
    return true;
  }
  if (addr & 0xF) {
    self->panic("I/O apic write at unaligned address 0x%016" PRIx64, addr);
    return true;
  }
  u32 value;
  memcpy(&value, data, 4);
  self->write_aligned(addr, value);
  return true;
}

u32 qx_ioapic_c::read_aligned(u64 address) {
  ldebug("IOAPIC: read aligned addr=0x%016" PRIx64, address);
  u8 offset = address & 0xFF;
  if (offset == 0x00) return ioregsel;
  if (offset != 0x10) panic("IOAPIC: read from unsupported address");
  // IOWIN: the register that IOREGSEL selects.
  if (ioregsel == 0x00) return (id & apic_id_mask) << 24;
  if (ioregsel == 0x01) return 0x00170011;  // version 11h, highest entry 23
  if (ioregsel == 0x02) {
    info("IOAPIC: arbitration ID unsupported, returned 0");
    return 0;
  }
  // An entry takes two register numbers, the low word at the even one and the high word at the odd
  // one. IOREGSEL 15h gives (15h - 10h) >> 1 = 2 with bit 0 set, the high word of entry 2; the
  // last valid number is 3Fh.
  if (ioregsel >= 0x10 && ioregsel < 0x10 + 2 * QX_IOAPIC_NUM_INPUTS) {
    const qx_io_redirect_entry_t &e = ioredtbl[(ioregsel - 0x10) >> 1];
    return (ioregsel & 1) ? e.hi : e.lo;
  }
  panic("IOAPIC: IOREGSEL points to undefined register %02x", ioregsel);
  return 0;
}

void qx_ioapic_c::write_aligned(u64 address, u32 value) {
  ldebug("IOAPIC: write aligned addr=%08x, data=%08x", (u32)address, value);
  u8 offset = address & 0xFF;
  if (offset == 0x00) {
    // Stored unchecked; a number that names no register is reported when IOWIN is next used.
    ioregsel = value;
    return;
  }
  if (offset != 0x10) panic("IOAPIC: write to unsupported address");
  switch (ioregsel) {
    case 0x00:
      id = (value >> 24) & apic_id_mask;
      info("IOAPIC: setting id to 0x%x", id);
      return;
    case 0x01:
    case 0x02: info("IOAPIC: could not write, IOREGSEL=0x%02x", ioregsel); return;
  }
  if (ioregsel >= 0x10 && ioregsel < 0x10 + 2 * QX_IOAPIC_NUM_INPUTS) {
    unsigned n = (ioregsel - 0x10) >> 1;
    qx_io_redirect_entry_t &e = ioredtbl[n];
    if (ioregsel & 1) {
      e.hi = value;
    } else {
      // A guest that writes back a word it has read cannot set the status bits: D031h is stored as
      // 8031h.
      e.lo = value & ~kStatusBits;
    }
    char text[160];
    e.sprintf_self(text, sizeof(text));
    ldebug("IOAPIC: now entry[%d] is %s", n, text);
    // The new word may unmask or redirect a request that waits in irr, so it is offered right
    // away. This runs after either half is written, so an entry that stays unmasked while both
    // words change can deliver with one new and one old word.
    service_ioapic();
    return;
  }
  panic("IOAPIC: IOREGSEL points to undefined register %02x", ioregsel);
}

// Acts on changes only. A repeated level returns early, so an input that stays high does not set
// irr again after its edge request was accepted.
void qx_ioapic_c::set_irq_level(u8 int_in, unsigned level) {
  ldebug("set_irq_level(): INTIN%d: level=%d", int_in, level);
  // Must come before the shift, which is undefined for a count of 32 or more.
  if (int_in >= QX_IOAPIC_NUM_INPUTS) return;
  u32 bit = 1u << int_in;
  // The polarity bit is not applied: level 1 always means asserted.
  bool high = level == 1;
  if (((intin & bit) != 0) == high) return;
  if (high) {
    intin |= bit;
    irr |= bit;
    service_ioapic();
    return;
  }
  intin &= ~bit;
  // A level request lasts as long as its input is high, so it is withdrawn here even if it was
  // never accepted.
  if (ioredtbl[int_in].trigger_mode()) irr &= ~bit;  // an edge request stays pending
}

void qx_ioapic_c::receive_eoi(u8 vector) {
  ldebug("IOAPIC: received EOI for vector %d", vector);
}

void qx_ioapic_c::service_ioapic() {
  ldebug("IOAPIC: servicing");
  // Goes from input 0 upward, so the lowest pending input is offered first.
  for (unsigned n = 0; n < QX_IOAPIC_NUM_INPUTS; n++) {
    u32 bit = 1u << n;
    if (!(irr & bit)) continue;
    qx_io_redirect_entry_t &e = ioredtbl[n];
    if (e.masked()) {
      ldebug("service_ioapic(): INTIN%d is masked", n);
      continue;
    }
    // ExtINT: the 8259 supplies the vector (and takes the request into service).
    u8 vector = e.delivery_mode() == 7 ? qx_devices.pic_dev->IAC() : e.vector();
    bool accepted = deliver && deliver(vector, e.destination(), e.delivery_mode(),
                                       e.destination_mode(), e.polarity(), e.trigger_mode());
    if (accepted) {
      // One delivery uses up an edge request. A level request keeps its bit until set_irq_level
      // sees the input fall.
      if (!e.trigger_mode()) irr &= ~bit;
      e.lo &= ~(1u << 12);
      stuck = 0;
    } else {
      // Lets the guest read back from the entry that the request is still waiting.
      e.lo |= 1u << 12;
      stuck++;
      // The counter covers refusals in a row over all inputs and one acceptance clears it, so the
      // message starts at the sixth refusal.
      if (stuck > 5) info("vector %#x stuck?", vector);
    }
  }
}
