#include "platform/isa/biosdev.h"

#include <cstring>

#include "frame/logio.h"
#include "platform/plugin.h"
#include "platform/devices.h"

qx_biosdev_c *theBiosDevice = nullptr;
logfunctions *bioslog = nullptr;
logfunctions *vgabioslog = nullptr;

namespace {
const char kBiosPanic[] = "BIOS panic at sysrom.c, line %d";
const char kVgaBiosPanic[] = "VGABIOS panic at vgarom.c, line %d";
}  // namespace

int libbiosdev_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)argc;
  (void)argv;
  theBiosDevice = new qx_biosdev_c();
  pluginRegisterDeviceDevmodel(plugin, type, theBiosDevice, "biosdev");
  return 0;
}

void libbiosdev_LTX_plugin_fini(void) {
  delete theBiosDevice;
  theBiosDevice = nullptr;
}

qx_biosdev_c::qx_biosdev_c() {
  std::memset(&bios, 0, sizeof(bios));
  std::memset(&vgabios, 0, sizeof(vgabios));
  bioslog = new logfunctions();
  bioslog->put("BIOS");
  vgabioslog = new logfunctions();
  vgabioslog->put("VBIOS");
}

qx_biosdev_c::~qx_biosdev_c() {
  bioslog->ldebug("Exit");
  delete bioslog;
  bioslog = nullptr;
  delete vgabioslog;
  vgabioslog = nullptr;
  // The plugin registry may delete the device without the exit entry.
  if (theBiosDevice == this) theBiosDevice = nullptr;
}

void qx_biosdev_c::init() {
  const u8 bw = QX_IO_BYTE | QX_IO_WORD;
  DEV_register_iowrite_handler(this, write_handler, 0x0400, "Bios Panic Port 1", bw);
  DEV_register_iowrite_handler(this, write_handler, 0x0401, "Bios Panic Port 2", bw);
  DEV_register_iowrite_handler(this, write_handler, 0x0402, "Bios Info Port", QX_IO_BYTE);
  DEV_register_iowrite_handler(this, write_handler, 0x0403, "Bios Debug Port", QX_IO_BYTE);
  DEV_register_iowrite_handler(this, write_handler, 0x0500, "VGABios Info Port", QX_IO_BYTE);
  DEV_register_iowrite_handler(this, write_handler, 0x0501, "VGABios Panic Port 1", bw);
  DEV_register_iowrite_handler(this, write_handler, 0x0502, "VGABios Panic Port 2", bw);
  DEV_register_iowrite_handler(this, write_handler, 0x0503, "VGABios Debug Port", QX_IO_BYTE);
  bios.pos = 0;
  bios.panic_pending = 0;
  vgabios.pos = 0;
  vgabios.panic_pending = 0;
}

void qx_biosdev_c::text_byte(message_t &m, logfunctions *log, u8 c, bool debug_level) {
  m.buffer[m.pos++] = (char)c;
  if (m.pos > 79) {
    // An overlong line is split: the 80th byte is lost.
    m.buffer[79] = '\0';
    m.pos = 0;
    if (debug_level) {
      log->ldebug("%s", m.buffer);
    } else {
      log->info("%s", m.buffer);
    }
    return;
  }
  if (c != '\n') return;
  m.buffer[m.pos - 1] = '\0';
  m.pos = 0;
  if (m.panic_pending) {
    log->panic("%s", m.buffer);
  } else if (debug_level) {
    log->ldebug("%s", m.buffer);
  } else {
    log->info("%s", m.buffer);
  }
  m.panic_pending = 0;
}

void qx_biosdev_c::panic_port2(message_t &m, logfunctions *log, u32 value,
                               const char *panic_format) {
  if (value == 0) {
    m.panic_pending = 1;
    return;
  }
  if (m.pos == 0) {
    log->panic(panic_format, (int)value);
    return;
  }
  m.buffer[m.pos > 79 ? 79 : m.pos] = '\0';
  m.pos = 0;
  log->panic("%s", m.buffer);
}

void qx_biosdev_c::write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len) {
  (void)io_len;
  qx_biosdev_c *dev = static_cast<qx_biosdev_c *>(this_ptr);
  switch (address) {
    case 0x400:
      if (value != 0) bioslog->panic(kBiosPanic, (int)value);
      break;
    case 0x401: dev->panic_port2(dev->bios, bioslog, value, kBiosPanic); break;
    case 0x402: dev->text_byte(dev->bios, bioslog, (u8)value, false); break;
    case 0x403: dev->text_byte(dev->bios, bioslog, (u8)value, true); break;
    case 0x500: dev->text_byte(dev->vgabios, vgabioslog, (u8)value, false); break;
    case 0x501:
      if (value != 0) vgabioslog->panic(kVgaBiosPanic, (int)value);
      break;
    case 0x502: dev->panic_port2(dev->vgabios, vgabioslog, value, kVgaBiosPanic); break;
    case 0x503: dev->text_byte(dev->vgabios, vgabioslog, (u8)value, true); break;
    default: break;
  }
}
