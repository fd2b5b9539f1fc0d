/*
 * Turns guest port accesses into a printer that answers at once. init() hooks up the I/O ports of
 * each enabled printer port; a control write with a rising strobe makes virtual_printer() store
 * the data byte and drop the acknowledge line, and a later status read raises it again. The
 * register bits live one per field in qx_parport_t and are put together when the guest reads them.
 */
#include "ports/parallel.h"

#include <cstring>

#include "frame/paramtree.h"
#include "platform/plugin.h"
#include "frame/siminterface.h"
#include "platform/devices.h"

qx_parallel_c *theParallelDevice = nullptr;

namespace {

const u16 kBase[QX_PARPORT_MAXDEV] = {0x378, 0x278};
const u8 kIrq[QX_PARPORT_MAXDEV] = {7, 5};

// Ports count from 0 here but from 1 in the configuration tree, so port 0 uses ports.parallel.1.
qx_list_c *port_config(u8 port) {
  char path[24];
  snprintf(path, sizeof(path), "ports.parallel.%d", port + 1);
  return static_cast<qx_list_c *>(SIM->get_param(path));
}

void port_name(u8 port, char *buf, size_t len) {
  snprintf(buf, len, "Parallel Port %d", port + 1);
}

}  // namespace

int libparallel_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)argc;
  (void)argv;
  theParallelDevice = new qx_parallel_c();
  pluginRegisterDeviceDevmodel(plugin, type, theParallelDevice, "parallel");
  return 0;
}

void libparallel_LTX_plugin_fini(void) {
  delete theParallelDevice;
  theParallelDevice = nullptr;
}

qx_parallel_c::qx_parallel_c() {
  put("PAR");
  memset(s, 0, sizeof(s));
  for (qx_parport_t &p : s) p.output_file = nullptr;
}

qx_parallel_c::~qx_parallel_c() {
  for (qx_parport_t &p : s) {
    if (p.output_file) fclose(p.output_file);
    p.output_file = nullptr;
  }
  ldebug("Exit");
}

void qx_parallel_c::init() {
  for (u8 i = 0; i < QX_PARPORT_MAXDEV; i++) {
    qx_list_c *config = port_config(i);
    qx_param_bool_c *enabled = SIM->get_param_bool("enabled", config);
    if (!enabled || enabled->get64() == 0) continue;
    qx_parport_t &p = s[i];
    char name[20];
    port_name(i, name, sizeof(name));
    p.irq_line = kIrq[i];
    // All three registers can be read, but only data (base + 0) and control (base + 2) get a write
    // handler, since the status register is read-only.
    for (u32 addr = kBase[i]; addr <= kBase[i] + 2u; addr++)
      DEV_register_ioread_handler(this, read_handler, addr, name, QX_IO_BYTE);
    DEV_register_iowrite_handler(this, write_handler, kBase[i], name, QX_IO_BYTE);
    DEV_register_iowrite_handler(this, write_handler, kBase[i] + 2u, name, QX_IO_BYTE);
    info("parallel port %d at 0x%04x irq %d", i + 1, kBase[i], p.irq_line);

    // The fields hold the levels the guest reads, so busy, ack and error are 1 when the printer is
    // idle and well. Status thus starts as 80h + 40h + 10h + 08h = D8h, and control as 04h + 08h =
    // 0Ch.
    p.initmode = 0;
    p.slct = 1;
    p.pe = 0;
    p.error = 1;
    p.ack = 1;
    p.strobe = 0;
    p.autofeed = 0;
    p.busy = 1;
    p.init = 1;
    p.slct_in = 1;
    p.irq = 0;
    p.input = 0;

    qx_param_string_c *outfile = SIM->get_param_string("outfile", config);
    if (outfile && outfile->getptr()[0] != '\0') {
      p.output_file = fopen(outfile->getptr(), "wb");
      if (!p.output_file)
        panic("Could not open '%s' to write parport%d output", outfile->getptr(), i + 1);
    }
  }
}

void qx_parallel_c::reset(unsigned type) {
  (void)type;
}

// Ports pass the same enabled test as in init(), and each entry is named by its index from 0. The
// fields pe and error are left out because no register access changes them.
void qx_parallel_c::register_state() {
  qx_list_c *list = new qx_list_c(SIM->get_mirvo_root(), "parallel", "Parallel Port State", 2);
  for (u8 i = 0; i < QX_PARPORT_MAXDEV; i++) {
    qx_param_bool_c *enabled = SIM->get_param_bool("enabled", port_config(i));
    if (!enabled || enabled->get64() == 0) continue;
    qx_parport_t &p = s[i];
    char name[4];
    snprintf(name, sizeof(name), "%d", i);
    qx_list_c *port = new qx_list_c(list, name, 11);
    new qx_shadow_num_c(port, "data", &p.data, 16);
    new qx_shadow_bool_c(port, "slct", &p.slct);
    new qx_shadow_bool_c(port, "ack", &p.ack);
    new qx_shadow_bool_c(port, "busy", &p.busy);
    new qx_shadow_bool_c(port, "strobe", &p.strobe);
    new qx_shadow_bool_c(port, "autofeed", &p.autofeed);
    new qx_shadow_bool_c(port, "init", &p.init);
    new qx_shadow_bool_c(port, "slct_in", &p.slct_in);
    new qx_shadow_bool_c(port, "irq", &p.irq);
    new qx_shadow_bool_c(port, "input", &p.input);
    new qx_shadow_bool_c(port, "initmode", &p.initmode);
  }
}

// Takes the byte from the data register, so the guest has to write data before it strobes. Without
// an output file the byte is dropped but still acknowledged, and the guest sees no difference.
// Each byte is flushed so that the host file keeps up with the guest.
void qx_parallel_c::virtual_printer(u8 port) {
  qx_parport_t &p = s[port];
  if (!p.slct) {
    error("data is valid, but printer is offline");
    return;
  }
  if (p.output_file) {
    fputc(p.data, p.output_file);
    fflush(p.output_file);
  }
  if (p.irq) DEV_pic_raise_irq(p.irq_line);
  p.ack = 0;
  p.busy = 1;
}

u32 qx_parallel_c::read_handler(void *this_ptr, u32 address, unsigned io_len) {
  return static_cast<qx_parallel_c *>(this_ptr)->read(address, io_len);
}

void qx_parallel_c::write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len) {
  static_cast<qx_parallel_c *>(this_ptr)->write(address, value, io_len);
}

u32 qx_parallel_c::read(u32 address, unsigned io_len) {
  (void)io_len;
  // The low three address bits select the register and the rest the port: 27Ah & FFF8h = 278h
  // means port 1, and 27Ah & 7 = 2 its control register.
  const u8 port = (address & 0xfff8) == 0x278 ? 1 : 0;
  qx_parport_t &p = s[port];
  switch (address & 7) {
    case 0:
      if (!p.input) return p.data;
      error("read: input mode not supported");
      return 0xff;
    case 1: {
      // Put together before the changes below, so that the guest sees the pulse once: after a
      // byte, an online printer reads 98h and then D8h.
      const u8 val =
          (u8)((p.busy << 7) | (p.ack << 6) | (p.pe << 5) | (p.slct << 4) | (p.error << 3));
      ldebug("read: parport%d status register returns 0x%02x", port + 1, val);
      // Reading the status ends the acknowledge pulse.
      if (p.ack == 0) {
        p.ack = 1;
        if (p.irq) DEV_pic_lower_irq(p.irq_line);
      }
      // Second stage of an init request. It comes after the acknowledge test, so the pulse begun
      // here lasts until the next read: with the printer online and idle before the request,
      // successive reads give 58h, 98h and D8h.
      if (p.initmode) {
        p.busy = 1;
        p.slct = 1;
        p.ack = 0;
        if (p.irq) DEV_pic_raise_irq(p.irq_line);
        p.initmode = 0;
      }
      return val;
    }
    case 2: {
      const u8 val = (u8)(p.strobe | (p.autofeed << 1) | (p.init << 2) | (p.slct_in << 3) |
                          (p.irq << 4) | (p.input << 5));
      ldebug("read: parport%d control register returns 0x%02x", port + 1, val);
      return val;
    }
    default: return 0;
  }
}

void qx_parallel_c::write_control(u8 port, u8 value) {
  qx_parport_t &p = s[port];
  // A byte is printed on the 0 to 1 edge only. Holding the bit set through several writes sends
  // one byte, and the guest must clear it before the next.
  if (!(value & 0x01)) {
    p.strobe = 0;
  } else if (!p.strobe) {
    p.strobe = 1;
    virtual_printer(port);
  }
  p.autofeed = (value >> 1) & 1;
  if (!(value & 0x04)) {
    p.init = 0;
  } else if (!p.init) {
    p.slct = 0;
    p.initmode = 1;
    p.init = 1;
    p.busy = 0;
    ldebug("parport%d: printer init requested", port + 1);
  }
  if (!(value & 0x08) && p.slct_in) {
    p.slct_in = 0;
    ldebug("parport%d: printer now offline", port + 1);
  } else if ((value & 0x08) && !p.slct_in) {
    p.slct_in = 1;
    ldebug("parport%d: printer now online", port + 1);
  }
  p.slct = p.slct_in;

  char name[20];
  port_name(port, name, sizeof(name));
  if (!(value & 0x10) && p.irq) {
    p.irq = 0;
    DEV_unregister_irq(p.irq_line, name);
    ldebug("parport%d: polling mode selected", port + 1);
  } else if ((value & 0x10) && !p.irq) {
    // A refused request leaves irq at 0, so bit 4 of the control register reads back as 0 and the
    // next write with that bit set tries again.
    const char *owner = qx_devices.irq_owner(p.irq_line);
    if (owner) {
      error("parport%d: IRQ %d is used by %s, polling mode kept", port + 1, p.irq_line, owner);
    } else {
      p.irq = 1;
      DEV_register_irq(p.irq_line, name);
      ldebug("parport%d: irq mode selected", port + 1);
    }
  }
  if (!(value & 0x20) && p.input) {
    p.input = 0;
    ldebug("parport%d: data output mode selected", port + 1);
  } else if ((value & 0x20) && !p.input) {
    p.input = 1;
    ldebug("parport%d: data input mode selected", port + 1);
  }
  if (value & 0xc0) error("write: parport%d: unsupported control bit ignored", port + 1);
}

void qx_parallel_c::write(u32 address, u32 value, unsigned io_len) {
  (void)io_len;
  const u8 port = (address & 0xfff8) == 0x278 ? 1 : 0;
  switch (address & 7) {
    case 0:
      s[port].data = (u8)value;
      ldebug("write: parport%d data output register = 0x%02x", port + 1, s[port].data);
      return;
    case 2: write_control(port, (u8)value); return;
    default: return;
  }
}
