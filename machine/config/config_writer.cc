// Configuration-file writer: saves the current parameter tree as keyword lines that the reader
// takes back. Text values that the line syntax would change (blanks, commas, '#', quotes) are
// written in quotes, so that writing, reading and writing again gives the same file.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "frame/config.h"
#include "machine/config/config_internal.h"
#include "frame/logio.h"
#include "frame/machine_services.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "machine/startup.h"

namespace {

// Remembers whether any write to the file failed.
bool write_failed = false;

int out(FILE *fp, const char *fmt, ...) QX_PRINTF_ATTR(2, 3);
int out(FILE *fp, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vfprintf(fp, fmt, ap);
  va_end(ap);
  if (n < 0) write_failed = true;
  return n < 0 ? -1 : 0;
}

bool needs_quotes(const char *s) {
  for (; *s; s++) {
    if (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f' ||
        *s == ',' || *s == '#' || *s == '"') {
      return true;
    }
  }
  return false;
}

// A text value as the reader takes it back. The line syntax has no way to hold a quote character
// (a quote always opens or closes a quoted part), so quotes inside a value are left out.
std::string text(const char *s, bool quoted) {
  std::string v;
  for (const char *p = s; *p; p++) {
    if (*p != '"') v += *p;
  }
  if (quoted || needs_quotes(s)) return "\"" + v + "\"";
  return v;
}

// The value quoted only where the line syntax needs it; `q` is the format's own quoting.
std::string val(qx_param_string_c *p, bool q = false) {
  return text(p->getptr(), q);
}

qx_param_string_c *str(const char *path, qx_param_c *base = nullptr) {
  return SIM->get_param_string(path, base);
}
qx_param_num_c *num(const char *path, qx_param_c *base = nullptr) {
  return SIM->get_param_num(path, base);
}
qx_param_enum_c *enm(const char *path, qx_param_c *base = nullptr) {
  return SIM->get_param_enum(path, base);
}

// The name of an enumeration's current choice. A value outside the choices (kept by the tree
// after its range panic) is written as its number, which the reader then reports.
const char *choice(qx_param_enum_c *e) {
  static char numbers[4][24];  // several names may stand in one line
  static int next = 0;
  char *number = numbers[next++ & 3];
  s64 v = e->get64();
  if (v >= e->get_min() && v <= e->get_max())
    return e->get_choice(static_cast<int>(v - e->get_min()));
  snprintf(number, sizeof(numbers[0]), "%" PRId64, v);
  return number;
}

int write_mac(FILE *fp, qx_param_string_c *mac) {
  const u8 *b = reinterpret_cast<const u8 *>(mac->getptr());
  return out(fp, ", mac=%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
}

// The host side of a network card: its MAC address and the host module that carries its frames.
int write_host_link(FILE *fp, qx_list_c *base) {
  write_mac(fp, str("macaddr", base));
  return out(fp, ", ethmod=%s, ethdev=%s, script=%s", choice(enm("ethmod", base)),
             val(str("ethdev", base)).c_str(), val(str("script", base)).c_str());
}

}  // namespace

int qx_write_floppy_options(FILE *fp, int drive) {
  char base[16];
  snprintf(base, sizeof(base), "floppy.%d", drive);
  qx_param_c *list = SIM->get_param(base);
  s64 devtype = num("devtype", list)->get();
  char letter = static_cast<char>('a' + drive);
  if (devtype == QX_FDD_NONE) return out(fp, "# no floppy%c\n", letter);
  static const char *const drive_names[] = {"", "360k", "1_2", "720k", "1_44", "2_88"};
  out(fp, "floppy%c: type=%s", letter, devtype >= 1 && devtype <= 5 ? drive_names[devtype] : "");
  s64 type = num("type", list)->get();
  if (type > QX_FLOPPY_NONE && type < QX_FLOPPY_AUTO) {
    out(fp, ", %s=%s, status=%s, write_protected=%d", fdtypes[type - QX_FLOPPY_NONE],
        val(str("path", list), true).c_str(), num("status", list)->get() ? "inserted" : "ejected",
        num("readonly", list)->get());
  }
  return out(fp, "\n");
}

int qx_write_ata_options(FILE *fp, u8 channel, qx_list_c *base) {
  s32 enabled = num("enabled", base)->get();
  out(fp, "ata%d: enabled=%d", channel, enabled);
  if (enabled) {
    out(fp, ", ioaddr1=0x%x, ioaddr2=0x%x, irq=%d", num("ioaddr1", base)->get(),
        num("ioaddr2", base)->get(), num("irq", base)->get());
  }
  return out(fp, "\n");
}

int qx_write_atadevice_options(FILE *fp, u8 channel, u8 drive, qx_list_c *base) {
  if (!num("present", base)->get()) return 0;
  out(fp, "ata%d-%s: ", channel, drive ? "slave" : "master");
  if (num("type", base)->get() == QX_ATA_DEVICE_DISK) {
    out(fp, "type=disk");
    out(fp, ", mode=%s", choice(enm("mode", base)));
    out(fp, ", translation=%s", choice(enm("translation", base)));
    out(fp, ", path=%s, cylinders=%d, heads=%d, spt=%d", val(str("path", base), true).c_str(),
        num("cylinders", base)->get(), num("heads", base)->get(), num("spt", base)->get());
    if (str("journal", base)->getptr()[0] != 0) {
      out(fp, ", journal=%s", val(str("journal", base), true).c_str());
    }
  } else {
    out(fp, "type=cdrom, path=%s, status=%s", val(str("path", base), true).c_str(),
        num("status", base)->get() ? "inserted" : "ejected");
  }
  out(fp, ", biosdetect=%s", choice(enm("biosdetect", base)));
  out(fp, ", model=%s", val(str("model", base), true).c_str());
  return out(fp, "\n");
}

int qx_write_parport_options(FILE *fp, qx_list_c *base, int n) {
  s32 enabled = num("enabled", base)->get();
  out(fp, "parport%d: enabled=%d", n, enabled);
  if (enabled) out(fp, ", file=%s", val(str("outfile", base), true).c_str());
  return out(fp, "\n");
}

int qx_write_serial_options(FILE *fp, qx_list_c *base, int n) {
  s32 enabled = num("enabled", base)->get();
  out(fp, "com%d: enabled=%d", n, enabled);
  if (enabled) {
    out(fp, ", mode=%s", choice(enm("mode", base)));
    out(fp, ", dev=%s", val(str("dev", base), true).c_str());
  }
  return out(fp, "\n");
}

int qx_write_usb_options(FILE *fp, qx_list_c *base) {
  s32 enabled = num("enabled", base)->get();
  out(fp, "usb_%s: enabled=%d", base->get_name(), enabled);
  if (enabled) {
    out(fp, ", port1=%s", val(str("port1.device", base)).c_str());
    out(fp, ", port2=%s", val(str("port2.device", base)).c_str());
  }
  return out(fp, "\n");
}

int qx_write_pnic_options(FILE *fp, qx_list_c *base) {
  s32 enabled = num("enabled", base)->get();
  out(fp, "pnic: enabled=%d", enabled);
  if (enabled) {
    write_host_link(fp, base);
  }
  return out(fp, "\n");
}

int qx_write_ne2k_options(FILE *fp, qx_list_c *base) {
  s32 enabled = num("enabled", base)->get();
  out(fp, "ne2k: enabled=%d", enabled);
  if (enabled) {
    out(fp, ", ioaddr=0x%x, irq=%d", num("ioaddr", base)->get(), num("irq", base)->get());
    write_host_link(fp, base);
  }
  return out(fp, "\n");
}

int qx_write_sb16_options(FILE *fp, qx_list_c *base) {
  s32 enabled = num("enabled", base)->get();
  out(fp, "sb16: enabled=%d", enabled);
  if (enabled) {
    out(fp, ", midimode=%d, midi=%s, wavemode=%d, wave=%s, loglevel=%d, log=%s, dmatimer=%d",
        num("midimode", base)->get(), val(str("midifile", base)).c_str(),
        num("wavemode", base)->get(), val(str("wavefile", base)).c_str(),
        num("loglevel", base)->get(), val(str("logfile", base)).c_str(),
        num("dmatimer", base)->get());
  }
  return out(fp, "\n");
}

int qx_write_loader_options(FILE *fp) {
  s32 which = num("boot_params.load32bitos.which")->get();
  if (which == 0) return out(fp, "# no loader\n");
  return out(fp, "load32bitOSImage: os=%s, path=%s, iolog=%s, initrd=%s\n",
             which == 1 ? "linux" : "nullkernel", val(str("boot_params.load32bitos.path")).c_str(),
             val(str("boot_params.load32bitos.iolog")).c_str(),
             val(str("boot_params.load32bitos.initrd")).c_str());
}

int qx_write_clock_cmos_options(FILE *fp) {
  out(fp, "clock: ");
  switch (num("clock_cmos.clock_sync")->get()) {
    case 0: out(fp, "sync=none"); break;
    case 1: out(fp, "sync=realtime"); break;
    case 2: out(fp, "sync=slowdown"); break;
    case 3: out(fp, "sync=both"); break;
    default: genlog->panic("Unknown value for sync method"); break;
  }
  u32 time0 = static_cast<u32>(num("clock_cmos.time0")->get());
  if (time0 == 1) {
    out(fp, ", time0=local");
  } else if (time0 == 2) {
    out(fp, ", time0=utc");
  } else {
    // Also 0 (the epoch): leaving it out would read back as local time.
    out(fp, ", time0=%u", time0);
  }
  out(fp, "\n");
  qx_param_string_c *path = str("clock_cmos.cmosimage.path");
  if (path->getptr()[0] == 0) return out(fp, "# no cmosimage\n");
  out(fp, "cmosimage: file=%s, ", val(path).c_str());
  return out(fp, "rtc_init=%s\n", num("clock_cmos.cmosimage.rtc_init")->get() ? "image" : "time0");
}

int qx_write_log_options(FILE *fp, qx_list_c *base) {
  out(fp, "log: %s\n", val(str("filename", base)).c_str());
  out(fp, "logprefix: %s\n", val(str("prefix", base)).c_str());
  out(fp, "panic: action=%s\n", io->getaction(logfunctions::default_onoff[LOGLEV_PANIC]));
  out(fp, "error: action=%s\n", io->getaction(logfunctions::default_onoff[LOGLEV_ERROR]));
  out(fp, "info: action=%s\n", io->getaction(logfunctions::default_onoff[LOGLEV_INFO]));
  out(fp, "debug: action=%s\n", io->getaction(logfunctions::default_onoff[LOGLEV_DEBUG]));
  return out(fp, "pass: action=%s\n", io->getaction(logfunctions::default_onoff[LOGLEV_PASS]));
}

int qx_write_keyboard_options(FILE *fp) {
  qx_param_c *kbd = SIM->get_param("keyboard_mouse.keyboard");
  out(fp, "keyboard_type: %s\n", choice(enm("type", kbd)));
  out(fp, "keyboard_serial_delay: %u\n", static_cast<u32>(num("serial_delay", kbd)->get()));
  out(fp, "keyboard_paste_delay: %u\n", static_cast<u32>(num("paste_delay", kbd)->get()));
  out(fp, "keyboard_mapping: enabled=%d, map=%s\n", num("use_mapping", kbd)->get(),
      val(str("keymap", kbd)).c_str());
  return out(fp, "user_shortcut: keys=%s\n", val(str("user_shortcut", kbd)).c_str());
}

int qx_write_configuration(const char *rcfile, int overwrite) {
  genlog->info("write current configuration to %s", rcfile);
  FILE *fp = fopen(rcfile, "r");
  if (fp != nullptr) {
    fclose(fp);
    if (!overwrite) return -2;
  }
  fp = fopen(rcfile, "w");
  if (fp == nullptr) return -1;
  write_failed = false;
  char path[64];

  out(fp, "# configuration file generated by Mirvo\n");
  out(fp, "plugin_ctrl: ");
  qx_list_c *plugins = static_cast<qx_list_c *>(SIM->get_param("misc.plugin_ctrl"));
  for (int i = 0; i < plugins->get_size(); i++) {
    qx_param_num_c *p = static_cast<qx_param_num_c *>(plugins->get(i));
    out(fp, "%s%s=%d", i > 0 ? ", " : "", p->get_name(), p->get());
  }
  out(fp, "\n");
  out(fp, "config_interface: %s\n", choice(enm("general.config_interface")));
  out(fp, "display_library: %s", choice(enm("display.display_library")));
  qx_param_string_c *dlopts = str("display.displaylib_options");
  if (dlopts->getptr()[0] != 0) {
    out(fp, ", options=%s\n", val(dlopts, true).c_str());
  } else {
    out(fp, "\n");
  }
  out(fp, "memory: host=%d, guest=%d\n", num("memory.standard.ram.host_size")->get(),
      num("memory.standard.ram.size")->get());
  qx_param_string_c *rom = str("memory.standard.rom.path");
  if (rom->getptr()[0] != 0) {
    out(fp, "romimage: file=%s", val(rom, true).c_str());
    u32 addr = static_cast<u32>(num("memory.standard.rom.addr")->get());
    if (addr != 0) {
      out(fp, ", address=0x%08x\n", addr);
    } else {
      out(fp, "\n");
    }
  } else {
    out(fp, "# no romimage\n");
  }
  qx_param_string_c *vgarom = str("memory.standard.vgarom.path");
  if (vgarom->getptr()[0] != 0) {
    out(fp, "vgaromimage: file=%s\n", val(vgarom, true).c_str());
  } else {
    out(fp, "# no vgaromimage\n");
  }
  out(fp, "boot: %s", choice(enm("boot_params.boot_drive1")));
  for (int i = 2; i <= 3; i++) {
    snprintf(path, sizeof(path), "boot_params.boot_drive%d", i);
    qx_param_enum_c *drive = enm(path);
    if (drive->get() != 0) out(fp, ", %s", choice(drive));
  }
  out(fp, "\n");
  out(fp, "floppy_bootsig_check: disabled=%d\n", num("boot_params.floppy_sig_check")->get());
  qx_write_floppy_options(fp, 0);
  qx_write_floppy_options(fp, 1);
  for (u8 channel = 0; channel < 4; channel++) {
    snprintf(path, sizeof(path), "ata.%d.resources", channel);
    qx_write_ata_options(fp, channel, static_cast<qx_list_c *>(SIM->get_param(path)));
    snprintf(path, sizeof(path), "ata.%d.master", channel);
    qx_write_atadevice_options(fp, channel, 0, static_cast<qx_list_c *>(SIM->get_param(path)));
    snprintf(path, sizeof(path), "ata.%d.slave", channel);
    qx_write_atadevice_options(fp, channel, 1, static_cast<qx_list_c *>(SIM->get_param(path)));
  }
  for (int rom_family = 1; rom_family >= 0; rom_family--) {
    for (int n = 1; n <= 4; n++) {
      snprintf(path, sizeof(path), rom_family ? "memory.optrom.%d" : "memory.optram.%d", n);
      qx_param_c *img = SIM->get_param(path);
      qx_param_string_c *file = str("path", img);
      if (file->getptr()[0] == 0) continue;
      out(fp, "%s%d: file=%s, address=0x%05x\n", rom_family ? "optromimage" : "optramimage", n,
          val(file, true).c_str(), static_cast<u32>(num("addr", img)->get()));
    }
  }
  for (int n = 1; n <= 2; n++) {
    snprintf(path, sizeof(path), "ports.parallel.%d", n);
    qx_write_parport_options(fp, static_cast<qx_list_c *>(SIM->get_param(path)), n);
  }
  for (int n = 1; n <= 4; n++) {
    snprintf(path, sizeof(path), "ports.serial.%d", n);
    qx_write_serial_options(fp, static_cast<qx_list_c *>(SIM->get_param(path)), n);
  }
  qx_write_usb_options(fp, static_cast<qx_list_c *>(SIM->get_param("ports.usb.uhci")));
  qx_write_usb_options(fp, static_cast<qx_list_c *>(SIM->get_param("ports.usb.ohci")));
  s32 i440fx = num("pci.i440fx_support")->get();
  out(fp, "i440fxsupport: enabled=%d", i440fx);
  if (i440fx) {
    for (int n = 1; n <= 5; n++) {
      snprintf(path, sizeof(path), "pci.slot.%d", n);
      qx_param_string_c *slot = str(path);
      if (slot->getptr()[0] != 0) out(fp, ", slot%d=%s", n, val(slot).c_str());
    }
  }
  out(fp, "\n");
  if (num("pci.pcidev.vendor")->get() != 0xffff) {
    out(fp, "pcidev: vendor=0x%04x, device=0x%04x\n", num("pci.pcidev.vendor")->get(),
        num("pci.pcidev.device")->get());
  }
  out(fp, "vga_update_interval: %u\n", static_cast<u32>(num("display.vga_update_interval")->get()));
  out(fp, "vga: extension=%s\n", val(str("display.vga_extension")).c_str());
  out(fp, "cpu: count=1, ips=%u, ", static_cast<u32>(num("cpu.ips")->get()));
  out(fp, "reset_on_triple_fault=%d", num("cpu.reset_on_triple_fault")->get());
  out(fp, ", ignore_bad_msrs=%d", num("cpu.ignore_bad_msrs")->get());
  qx_param_string_c *msrs = str("cpu.msrs");
  if (msrs->getptr()[0] != 0) out(fp, ", msrs=%s", val(msrs, true).c_str());
  out(fp, "\n");
  out(fp, "cpuid: cpuid_limit_winnt=%d", num("cpuid.cpuid_limit_winnt")->get());
  out(fp, ", mmx=%d", num("cpuid.mmx")->get());
  out(fp, ", sse=%s, xapic=%d, sep=%d, aes=%d, xsave=%d, movbe=%d", choice(enm("cpuid.sse")),
      num("cpuid.xapic")->get(), num("cpuid.sep")->get(), num("cpuid.aes")->get(),
      num("cpuid.xsave")->get(), num("cpuid.movbe")->get());
  out(fp, ", 1g_pages=%d, pcid=%d, fsgsbase=%d", num("cpuid.1g_pages")->get(),
      num("cpuid.pcid")->get(), num("cpuid.fsgsbase")->get());
  out(fp, "\n");
  out(fp, "cpuid: stepping=%d", num("cpuid.stepping")->get());
  out(fp, ", vendor_string=%s", val(str("cpuid.vendor_string"), true).c_str());
  out(fp, ", brand_string=%s", val(str("cpuid.brand_string"), true).c_str());
  out(fp, "\n");
  out(fp, "print_timestamps: enabled=%d\n", qx_dbg.print_timestamps);
  out(fp, "port_e9_hack: enabled=%d\n", num("misc.port_e9_hack")->get());
  out(fp, "text_snapshot_check: enabled=%d\n", num("misc.text_snapshot_check")->get());
  out(fp, "private_colormap: enabled=%d\n", num("display.private_colormap")->get());
  qx_write_clock_cmos_options(fp);
  qx_write_ne2k_options(fp, static_cast<qx_list_c *>(SIM->get_param("network.ne2k")));
  qx_write_pnic_options(fp, static_cast<qx_list_c *>(SIM->get_param("network.pnic")));
  qx_write_sb16_options(fp, static_cast<qx_list_c *>(SIM->get_param("sound.sb16")));
  qx_write_loader_options(fp);
  qx_write_log_options(fp, static_cast<qx_list_c *>(SIM->get_param("log")));
  qx_write_keyboard_options(fp);
  qx_param_c *mouse = SIM->get_param("keyboard_mouse.mouse");
  out(fp, "mouse: enabled=%d, type=%s, toggle=%s\n", num("enabled", mouse)->get(),
      choice(enm("type", mouse)), choice(enm("toggle", mouse)));
  if (SIM->save_user_options(fp) < 0) write_failed = true;
  if (ferror(fp)) write_failed = true;
  if (fclose(fp) != 0) write_failed = true;
  return write_failed ? -1 : 0;
}

// The simulator interface writes configuration files through this.
[[maybe_unused]] const bool kConfigWriterInstalled = [] {
  qx_machine_services.write_configuration = qx_write_configuration;
  return true;
}();
