#include "platform/isa/pic.h"

#include <cstdio>

#include "frame/paramtree.h"
#include "platform/plugin.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/pc_system.h"

qx_pic_c *thePic = nullptr;

int libpic_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)argc;
  (void)argv;
  thePic = new qx_pic_c();
  qx_devices.pic_dev = thePic;
  pluginRegisterDeviceDevmodel(plugin, type, thePic, "pic");
  return 0;
}

void libpic_LTX_plugin_fini(void) {
  delete thePic;
  thePic = nullptr;
}

namespace {

void set_initial_state(qx_pic_t *pic, u8 offset) {
  pic->interrupt_offset = offset;
  pic->auto_eoi = 0;
  pic->imr = 0xff;
  pic->isr = 0;
  pic->irr = 0;
  pic->read_reg_select = 0;
  pic->irq = 0;
  pic->lowest_priority = 7;
  pic->INT = 0;
  pic->IRQ_in = 0;
  pic->in_init = 0;
  pic->requires_4 = 0;
  pic->byte_expected = 0;
  pic->special_mask = 0;
  pic->polled = 0;
  pic->rotate_on_autoeoi = 0;
  pic->edge_level = 0;
}

void register_pic_state(qx_list_c *parent, const char *name, qx_pic_t *pic) {
  qx_list_c *list = new qx_list_c(parent, name, 17);
  new qx_shadow_num_c(list, "interrupt_offset", &pic->interrupt_offset, 16);
  new qx_shadow_bool_c(list, "auto_eoi", &pic->auto_eoi);
  new qx_shadow_num_c(list, "imr", &pic->imr, 16);
  new qx_shadow_num_c(list, "isr", &pic->isr, 16);
  new qx_shadow_num_c(list, "irr", &pic->irr, 16);
  new qx_shadow_num_c(list, "read_reg_select", &pic->read_reg_select);
  new qx_shadow_num_c(list, "irq", &pic->irq, 16);
  new qx_shadow_num_c(list, "lowest_priority", &pic->lowest_priority, 16);
  new qx_shadow_bool_c(list, "INT", &pic->INT);
  new qx_shadow_num_c(list, "IRQ_in", &pic->IRQ_in, 16);
  new qx_shadow_bool_c(list, "in_init", &pic->in_init);
  new qx_shadow_bool_c(list, "requires_4", &pic->requires_4);
  new qx_shadow_num_c(list, "byte_expected", &pic->byte_expected);
  new qx_shadow_bool_c(list, "special_mask", &pic->special_mask);
  new qx_shadow_bool_c(list, "polled", &pic->polled);
  new qx_shadow_bool_c(list, "rotate_on_autoeoi", &pic->rotate_on_autoeoi);
  new qx_shadow_num_c(list, "edge_level", &pic->edge_level, 16);
}

// A real I/O APIC replaces the device manager's default object.
bool ioapic_present() {
  return qx_devices.ioapic_dev != &qx_devices.stubs.ioapic;
}

// Picks the line a controller signals next, or -1. Lines are scanned in
// priority order starting after `lowest_priority`; without special mask mode
// only lines of higher priority than the highest one in service qualify.
int find_request(const qx_pic_t *pic) {
  const u8 highest = (pic->lowest_priority + 1) & 7;
  u8 limit = highest;
  if (!pic->special_mask && pic->isr) {
    while (!(pic->isr & (1 << limit))) limit = (limit + 1) & 7;
    // The scan below tests its end after each step, so an equal start and limit means a full round
    // of eight. That must not happen when the most urgent line is itself in service.
    if (limit == highest) return -1;
  }
  const u8 unmasked = pic->irr & ~pic->imr;
  if (!unmasked) return -1;
  u8 irq = highest;
  do {
    const u8 bit = 1 << irq;
    // The in-service test matters in special mask mode only; otherwise the scan stops before it
    // meets a line in service.
    if ((unmasked & bit) && (!pic->special_mask || !(pic->isr & bit))) return irq;
    irq = (irq + 1) & 7;
  } while (irq != limit);
  return -1;
}

// Acknowledge steps shared by both controllers: clears the request of an
// edge-triggered line and sets its in-service bit (or rotates in auto-EOI).
void acknowledge(qx_pic_t *pic, u8 irq) {
  const u8 bit = 1 << irq;
  // A set edge_level bit means level-triggered: such a line keeps its request until lower_irq
  // drops it, so it can be signalled again after its EOI.
  if (!(pic->edge_level & bit)) pic->irr &= ~bit;
  if (!pic->auto_eoi) {
    pic->isr |= bit;
  } else if (pic->rotate_on_autoeoi) {
    pic->lowest_priority = irq;
  }
}

}  // namespace

qx_pic_c::qx_pic_c() {
  put("PIC");
  // These are the PC BIOS vectors: IRQ 0 to 7 at INT 08h to 0Fh, IRQ 8 to 15 at INT 70h to 77h.
  set_initial_state(&s.master_pic, 0x08);
  set_initial_state(&s.slave_pic, 0x70);
}

qx_pic_c::~qx_pic_c() {
  ldebug("Exit");
}

void qx_pic_c::init() {
  for (u32 port : {0x20u, 0x21u, 0xa0u, 0xa1u}) {
    DEV_register_ioread_handler(this, read_handler, port, "8259 PIC", QX_IO_BYTE);
    DEV_register_iowrite_handler(this, write_handler, port, "8259 PIC", QX_IO_BYTE);
  }
  set_initial_state(&s.master_pic, 0x08);
  set_initial_state(&s.slave_pic, 0x70);
}

// A machine reset changes nothing here: masks, vectors and in-service bits stay until the guest
// programs the controllers again.
void qx_pic_c::reset(unsigned type) {
  (void)type;
}

void qx_pic_c::register_state() {
  qx_list_c *list = new qx_list_c(SIM->get_mirvo_root(), "pic", "PIC State", 2);
  register_pic_state(list, "master", &s.master_pic);
  register_pic_state(list, "slave", &s.slave_pic);
}

u32 qx_pic_c::read_handler(void *this_ptr, u32 address, unsigned io_len) {
  return static_cast<qx_pic_c *>(this_ptr)->read(address, io_len);
}

void qx_pic_c::write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len) {
  static_cast<qx_pic_c *>(this_ptr)->write(address, value, io_len);
}

void qx_pic_c::clear_highest_interrupt(qx_pic_t *pic) {
  const u8 highest = (pic->lowest_priority + 1) & 7;
  u8 irq = highest;
  do {
    if (pic->isr & (1 << irq)) {
      pic->isr &= ~(1 << irq);
      return;
    }
    irq = (irq + 1) & 7;
  } while (irq != highest);
}

u32 qx_pic_c::read(u32 address, unsigned io_len) {
  ldebug("IO read from %04x", address);

  const bool master_port = address == 0x20 || address == 0x21;
  const bool slave_port = address == 0xa0 || address == 0xa1;
  qx_pic_t *pic = master_port ? &s.master_pic : &s.slave_pic;
  if ((master_port || slave_port) && pic->polled) {
    clear_highest_interrupt(pic);
    pic->polled = 0;
    if (master_port) {
      service_master_pic();
    } else {
      service_slave_pic();
    }
    return io_len == 2 ? (u32(pic->irq) << 8) | pic->irq : pic->irq;
  }

  switch (address) {
    case 0x20:
      if (s.master_pic.read_reg_select) {
        ldebug("read master ISR = %02x", s.master_pic.isr);
        return s.master_pic.isr;
      }
      ldebug("read master IRR = %02x", s.master_pic.irr);
      return s.master_pic.irr;
    case 0x21: ldebug("read master IMR = %02x", s.master_pic.imr); return s.master_pic.imr;
    case 0xa0:
      if (s.slave_pic.read_reg_select) {
        ldebug("read slave ISR = %02x", s.slave_pic.isr);
        return s.slave_pic.isr;
      }
      ldebug("read slave IRR = %02x", s.slave_pic.irr);
      return s.slave_pic.irr;
    case 0xa1: ldebug("read slave IMR = %02x", s.slave_pic.imr); return s.slave_pic.imr;
  }
  panic("io read to address %04x", address);
  return 0;
}

void qx_pic_c::write(u32 address, u32 value, unsigned io_len) {
  (void)io_len;
  ldebug("IO write to %04x = %02x", address, value);
  const u8 v = value & 0xff;
  switch (address) {
    case 0x20: write_command(&s.master_pic, true, v); break;
    case 0x21: write_data(&s.master_pic, true, v); break;
    case 0xa0: write_command(&s.slave_pic, false, v); break;
    case 0xa1: write_data(&s.slave_pic, false, v); break;
  }
}

// Bits 4 and 3 of the value tell three kinds of command apart: 0x11 has bit 4 set and is ICW1,
// 0x0B has only bit 3 of the two and is OCW3, 0x20 has neither and is OCW2.
void qx_pic_c::write_command(qx_pic_t *pic, bool master, u8 value) {
  const char *who = master ? "master" : "slave";
  if (value & 0x10) {  // ICW1
    ldebug("%s: init command 1 found", who);
    if (master) {
      ldebug("        requires 4 = %u", value & 1);
      ldebug("        cascade mode: [0=cascade,1=single] %u", (value >> 1) & 1);
    } else {
      ldebug("       requires 4 = %u", value & 1);
      ldebug("       cascade mode: [0=cascade,1=single] %u", (value >> 1) & 1);
      // Clearing the slave's INT below withdraws its signal, so its line must drop too; raise_irq
      // ignores a line that is already high and would lose the slave's next request.
      s.master_pic.IRQ_in &= ~(1 << 2);
    }
    pic->in_init = 1;
    pic->requires_4 = value & 1;
    pic->byte_expected = 2;
    pic->imr = 0;
    pic->isr = 0;
    pic->irr = 0;
    pic->lowest_priority = 7;
    pic->INT = 0;
    pic->auto_eoi = 0;
    pic->rotate_on_autoeoi = 0;
    if (value & 0x02) panic("%s: ICW1: single mode not supported", who);
    if (value & 0x08) {
      panic("%s: ICW1: level sensitive mode not supported", who);
    } else {
      ldebug("%s: ICW1: edge triggered mode selected", who);
    }
    if (master) DEV_set_INTR(0);
    return;
  }

  if ((value & 0x18) == 0x08) {  // OCW3
    // 2 switches special mask mode off, 3 switches it on, and 0 or 1 leave it alone: 0x68 gives 3,
    // 0x48 gives 2.
    const u8 special_mask = (value >> 5) & 3;
    if (value & 0x04) {
      pic->polled = 1;
      return;
    }
    if ((value & 3) == 2) pic->read_reg_select = 0;
    if ((value & 3) == 3) pic->read_reg_select = 1;
    if (special_mask == 2) {
      pic->special_mask = 0;
    } else if (special_mask == 3) {
      // Lines less urgent than one in service may now qualify, so look for a request at once.
      // Switching the mode off only narrows the choice and needs no such look.
      pic->special_mask = 1;
      if (master) {
        service_master_pic();
      } else {
        service_slave_pic();
      }
    }
    return;
  }

  // OCW2
  bool service = false;
  switch (value) {
    case 0x00: pic->rotate_on_autoeoi = 0; break;
    case 0x80: pic->rotate_on_autoeoi = 1; break;
    case 0x02: break;
    case 0x20:  // non-specific EOI
      clear_highest_interrupt(pic);
      service = true;
      break;
    case 0xa0:  // rotate on non-specific EOI
      clear_highest_interrupt(pic);
      pic->lowest_priority = (pic->lowest_priority + 1) & 7;
      service = true;
      break;
    case 0x40: info("IRQ no-op"); break;
    case 0x60:
    case 0x61:
    case 0x62:
    case 0x63:
    case 0x64:
    case 0x65:
    case 0x66:
    case 0x67:  // specific EOI
      pic->isr &= ~(1 << (value - 0x60));
      service = true;
      break;
    case 0xc0:
    case 0xc1:
    case 0xc2:
    case 0xc3:
    case 0xc4:
    case 0xc5:
    case 0xc6:
    case 0xc7:  // set lowest priority
      info("IRQ lowest command 0x%x", value);
      pic->lowest_priority = value - 0xc0;
      break;
    case 0xe0:
    case 0xe1:
    case 0xe2:
    case 0xe3:
    case 0xe4:
    case 0xe5:
    case 0xe6:
    case 0xe7:  // rotate on specific EOI
      pic->lowest_priority = value - 0xe0;
      pic->isr &= ~(1 << (value - 0xe0));
      service = true;
      break;
    default: panic(master ? "write to port 20h = %02x" : "write to port A0h = %02x", value); break;
  }
  // An EOI may free a waiting request of lower priority, so those commands look for one.
  if (!service) return;
  if (master) {
    service_master_pic();
  } else {
    service_slave_pic();
  }
}

void qx_pic_c::write_data(qx_pic_t *pic, bool master, u8 value) {
  const char *who = master ? "master" : "slave";
  const char *indent = master ? "        " : "       ";
  if (pic->in_init) {
    switch (pic->byte_expected) {
      case 2:
        // The low three bits make room for the line number: 0x73 gives base 0x70 and vectors 0x70
        // to 0x77.
        pic->interrupt_offset = value & 0xf8;
        pic->byte_expected = 3;
        ldebug("%s: init command 2 = %02x", who, value);
        ldebug("%soffset = INT %02x", indent, pic->interrupt_offset);
        return;
      case 3:
        ldebug("%s: init command 3 = %02x", who, value);
        if (pic->requires_4) {
          pic->byte_expected = 4;
        } else {
          pic->in_init = 0;
        }
        return;
      case 4:
        ldebug("%s: init command 4 = %02x", who, value);
        if (value & 0x02) {
          ldebug("       auto EOI");
          pic->auto_eoi = 1;
        } else {
          ldebug("normal EOI interrupt");
          pic->auto_eoi = 0;
        }
        if (value & 0x01) {
          ldebug("       80x86 mode");
        } else {
          panic("       not 80x86 mode");
        }
        pic->in_init = 0;
        return;
      default:
        panic(master ? "master expecting bad init command" : "slave: expecting bad init command");
        break;
    }
  }
  ldebug(master ? "setting master pic IMR to %02x" : "setting slave pic IMR to %02x", value);
  // Requests on masked lines stay in irr, so unmasking can make one ready now.
  pic->imr = value;
  if (master) {
    service_master_pic();
  } else {
    service_slave_pic();
  }
}

void qx_pic_c::raise_irq(unsigned irq_no) {
  if (irq_no != 2 && ioapic_present()) qx_devices.ioapic_dev->set_irq_level(irq_no, 1);
  if (irq_no <= 7) {
    const u8 mask = 1 << irq_no;
    // Only the change from low to high makes a request; raising a line that is already high adds
    // none.
    if (!(s.master_pic.IRQ_in & mask)) {
      ldebug("IRQ line %d now high", irq_no);
      s.master_pic.IRQ_in |= mask;
      s.master_pic.irr |= mask;
      service_master_pic();
    }
  } else if (irq_no <= 15) {
    const u8 mask = 1 << (irq_no - 8);
    if (!(s.slave_pic.IRQ_in & mask)) {
      ldebug("IRQ line %d now high", irq_no);
      s.slave_pic.IRQ_in |= mask;
      s.slave_pic.irr |= mask;
      service_slave_pic();
    }
  }
}

void qx_pic_c::lower_irq(unsigned irq_no) {
  if (irq_no != 2 && ioapic_present()) qx_devices.ioapic_dev->set_irq_level(irq_no, 0);
  qx_pic_t *pic;
  u8 mask;
  if (irq_no <= 7) {
    pic = &s.master_pic;
    mask = 1 << irq_no;
  } else if (irq_no <= 15) {
    pic = &s.slave_pic;
    mask = 1 << (irq_no - 8);
  } else {
    return;
  }
  if (pic->IRQ_in & mask) {
    ldebug("IRQ line %d now low", irq_no);
    pic->IRQ_in &= ~mask;
    // Takes back a request not yet acknowledged. INT stays set, which is how IAC can find no
    // request left.
    pic->irr &= ~mask;
  }
}

void qx_pic_c::set_mode(unsigned ma_sl, u8 mode) {
  if (ma_sl) {
    s.master_pic.edge_level = mode;
  } else {
    s.slave_pic.edge_level = mode;
  }
}

void qx_pic_c::service_master_pic() {
  if (s.master_pic.INT) return;  // the last request is not yet acknowledged
  const int irq = find_request(&s.master_pic);
  if (irq < 0) return;
  ldebug("signalling IRQ(%u)", unsigned(irq));
  s.master_pic.INT = 1;
  s.master_pic.irq = irq;
  DEV_set_INTR(1);
}

void qx_pic_c::service_slave_pic() {
  if (s.slave_pic.INT) return;
  const int irq = find_request(&s.slave_pic);
  if (irq < 0) return;
  ldebug("slave: signalling IRQ(%u)", unsigned(irq + 8));
  s.slave_pic.INT = 1;
  s.slave_pic.irq = irq;
  raise_irq(2);
}

u8 qx_pic_c::IAC() {
  // INTR and INT drop first, because service_master_pic below can raise both again for the next
  // request.
  DEV_set_INTR(0);
  s.master_pic.INT = 0;
  if (s.master_pic.irr == 0) return s.master_pic.interrupt_offset + 7;  // spurious

  const u8 irq = s.master_pic.irq;
  acknowledge(&s.master_pic, irq);
  if (irq != 2) {
    const u8 vector = irq + s.master_pic.interrupt_offset;
    // A line more urgent than the one just put in service may already be waiting, and it can
    // interrupt the handler.
    service_master_pic();
    return vector;
  }

  // Cascade: the slave supplies the vector.
  s.master_pic.IRQ_in &= ~(1 << 2);
  s.slave_pic.INT = 0;
  if (s.slave_pic.irr == 0) return s.slave_pic.interrupt_offset + 7;
  const u8 slave_irq = s.slave_pic.irq;
  acknowledge(&s.slave_pic, slave_irq);
  const u8 vector = slave_irq + s.slave_pic.interrupt_offset;
  // If the slave has another request, raise_irq services the master within this call; the next
  // line covers the case where it has none.
  service_slave_pic();
  service_master_pic();
  return vector;
}
