/*
 * Registers one device as the default handler for port reads and writes, then sorts accesses by
 * port number and afterwards by width. The static handlers work through theUnmappedDevice rather
 * than the pointer they are given, so the plugin entry has to set it before any access arrives.
 * Writes to the shutdown port feed shutdown_step, whose count lives across calls until
 * request_shutdown ends the run.
 */
#include "platform/isa/unmapped.h"

#include <cstdio>
#include <cstring>

#include "frame/logio.h"
#include "platform/plugin.h"
#include "frame/siminterface.h"
#include "frame/run_settings.h"
#include "platform/devices.h"

qx_unmapped_c *theUnmappedDevice = nullptr;

int libunmapped_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)argc;
  (void)argv;
  theUnmappedDevice = new qx_unmapped_c();
  pluginRegisterDeviceDevmodel(plugin, type, theUnmappedDevice, "unmapped");
  return 0;
}

void libunmapped_LTX_plugin_fini(void) {
  // If the registry has already deleted the device, its destructor has nulled the pointer and this
  // delete does nothing.
  delete theUnmappedDevice;
  theUnmappedDevice = nullptr;
}

qx_unmapped_c::qx_unmapped_c() : port80(0), port8e(0), shutdown(0), port_e9_hack(0) {
  put("UNMP");
}

qx_unmapped_c::~qx_unmapped_c() {
  ldebug("Exit");
  // The plugin registry may delete the device without the exit entry.
  if (theUnmappedDevice == this) theUnmappedDevice = nullptr;
}

void qx_unmapped_c::init() {
  DEV_register_default_ioread_handler(this, read_handler, "Unmapped", 7);
  DEV_register_default_iowrite_handler(this, write_handler, "Unmapped", 7);
  port80 = 0;
  port8e = 0;
  shutdown = 0;
  qx_param_bool_c *hack = SIM->get_param_bool("misc.port_e9_hack", nullptr);
  // A missing parameter counts as off.
  port_e9_hack = hack ? (u32)hack->get() : 0;
}

u32 qx_unmapped_c::read_handler(void *this_ptr, u32 address, unsigned io_len) {
  (void)this_ptr;
  qx_unmapped_c *dev = theUnmappedDevice;
  u32 retval = 0xffffffff;
  if (address == 0x80) {
    retval = dev->port80;
  } else if (address == 0x8e) {
    retval = dev->port8e;
  } else if (address == 0xe9 || address == 0x402) {
    // With the debug console on, both debug ports read back E9h: SeaBIOS reads its text port
    // 402h once and writes no further messages there unless it answers E9h.
    if (dev->port_e9_hack) retval = 0xe9;
  } else if (address >= 0x2e0 && address <= 0x2ef) {
    retval = 0;
  } else if (address == 0x3df) {
    dev->ldebug("unsupported IO read from port %04x (CGA)", address);
  }
  // The value is cut to the access width: an undriven port gives FFh or FFFFh, and a 16-bit read
  // of 80h holding 12h gives 0012h.
  switch (io_len) {
    case 1:
      retval &= 0xff;
      dev->ldebug("unmapped: 8-bit read from %04x = %02x", address, retval);
      break;
    case 2:
      retval &= 0xffff;
      dev->ldebug("unmapped: 16-bit read from %04x = %04x", address, retval);
      break;
    case 4: dev->ldebug("unmapped: 32-bit read from %04x = %08x", address, retval); break;
    default: dev->panic("unmapped: %d-bit read from %04x = %x", io_len * 8, address, retval); break;
  }
  return retval;
}

void qx_unmapped_c::write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len) {
  (void)this_ptr;
  qx_unmapped_c *dev = theUnmappedDevice;
  // Ports match on the exact start address, so a 16-bit write of 1234h to 80h latches 34h and
  // leaves other ports untouched.
  switch (address) {
    case 0x80: dev->port80 = (u8)value; break;
    case 0x8e: dev->port8e = (u8)value; break;
    case 0xe9:
      if (dev->port_e9_hack) {
        std::putchar((int)(value & 0xff));
        // Flushed per character so that text without a newline shows at once.
        std::fflush(stdout);
      }
      break;
    case 0x8900: dev->shutdown_step(value); break;
    case 0xfedc:
      qx_dbg.debugger = value != 0;
      dev->ldebug("DEBUGGER = %u", (unsigned)qx_dbg.debugger);
      break;
    default: break;
  }
  switch (io_len) {
    case 1: dev->ldebug("unmapped: 8-bit write to %04x = %02x", address, value); break;
    case 2: dev->ldebug("unmapped: 16-bit write to %04x = %04x", address, value); break;
    case 4: dev->ldebug("unmapped: 32-bit write to %04x = %08x", address, value); break;
    default: dev->panic("unmapped: %d-bit write to %04x = %x", io_len * 8, address, value); break;
  }
}

// The guest writes the characters of "Shutdown" one at a time; the whole word ends the run.
void qx_unmapped_c::shutdown_step(u32 value) {
  static const char kWord[] = "Shutdown";
  // Zero is excluded because strchr would find the terminator and yield index 8. Values from 100h
  // up are excluded because strchr converts to char, and 153h would pass for S.
  const char *pos = value < 0x100 && value != 0 ? std::strchr(kWord, (int)value) : nullptr;
  if (pos == nullptr) {
    shutdown = 0;
    return;
  }
  unsigned index = (unsigned)(pos - kWord);  // 0 for S .. 7 for n
  // The letters of the word are all different, so each has one index. After "Sh" the count is 2: u
  // has index 2 and advances it, another S leaves it at 2, and x has already reset it to 0.
  if (index == shutdown) {
    shutdown = (u8)(index + 1);
    if (shutdown == 8) request_shutdown();
    return;
  }
  if (shutdown == 8) request_shutdown();
}

void qx_unmapped_c::request_shutdown() {
  // Panics are made fatal, and the quit flag and status set, before the call, so everything is in
  // place even if panic does not return.
  setonoff(LOGLEV_PANIC, ACT_FATAL);
  qx_user_quit = 1;
  qx_quit_status = 0;  // the guest powered the machine off: a clean end
  panic("Shutdown port: shutdown requested");
}
