/*
 * Describes the directives of the configuration file in one table and turns that table into a
 * Markdown reference. Each entry has a keyword, a meaning, an example and its options, and an
 * option may name a setting by its path in the parameter tree. While the reference is written,
 * describe() looks that setting up and takes from it the accepted values and the default, unless
 * the table words the values itself. The text therefore follows the settings of the catalogue
 * without repeating them, but the tree has to be built by qx_init_options() first. Nothing here
 * parses a configuration file or changes a setting.
 */
#include "machine/config/config_directives.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "frame/paramtree.h"
#include "machine/config/config_internal.h"
#include "frame/siminterface.h"

namespace {

// Used where the table's own wording is to replace the form derived from the setting, as for the
// enabled= options of sb16, ne2k and pnic.
const char kNumber[] = "number";
// Used both in the table and by describe(), so that file options read the same whether worded by
// hand or derived from a setting.
const char kFile[] = "file name";

// In the order the parser tests them.
const std::vector<config_directive_t> kDirectives = {
    {"#include",
     "reads another configuration file at this place (one level deep)",
     "#include common.rc",
     {{"", nullptr, kFile, "the file to read; written after a blank, not a colon"}}},
    {"floppya",
     "drive A: and its medium (floppyb: the same for drive B:)",
     "floppya: 1_44=floppy.img, status=inserted",
     {{"type=", "floppy.0.devtype", "one of: 2_88, 1_44, 1_2, 720k, 360k",
       "the drive (without a medium the drive follows the medium)"},
      {"1_44=", "floppy.0.path", kFile,
       "a medium of that size and its image or host drive; also 2_88=, 1_2=, 720k=, 360k=, "
       "160k=, 180k=, 320k="},
      {"image=", "floppy.0.path", kFile, "a medium whose size the image's own size tells"},
      {"status=", "floppy.0.status", "inserted or ejected",
       "whether the medium is in the drive; inserted needs a path"},
      {"write_protected=", "floppy.0.readonly", nullptr, "the medium is write-protected"}}},
    {"ataN",
     "ATA channel N (0 to 3): its ports and interrupt, in this order",
     "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14",
     {{"enabled=", "ata.0.resources.enabled", nullptr, "the channel exists"},
      {"ioaddr1=", "ata.0.resources.ioaddr1", nullptr, "command block ports"},
      {"ioaddr2=", "ata.0.resources.ioaddr2", nullptr, "control block ports"},
      {"irq=", "ata.0.resources.irq", nullptr, "interrupt line"}}},
    {"ataN-master",
     "the first device of ATA channel N (ataN-slave: the second)",
     "ata0-master: type=disk, path=disk.img, mode=flat, cylinders=130, heads=16, spt=63",
     {{"type=", "ata.0.master.type", nullptr,
       "a hard disk or a CD-ROM drive; without it the device is absent"},
      {"path=", "ata.0.master.path", kFile,
       "the image (a folder for mode=vvfat), or a host drive for a CD-ROM; a disk needs one, "
       "and so does a CD-ROM with status=inserted"},
      {"mode=", "ata.0.master.mode", nullptr,
       "the image format of a disk (external, dll, z-undoable and z-volatile are refused)"},
      {"status=", "ata.0.master.status", "inserted or ejected", "whether a CD is in the drive"},
      {"journal=", "ata.0.master.journal", kFile,
       "the journal of an undoable, volatile or vvfat disk"},
      {"cylinders=", "ata.0.master.cylinders", nullptr,
       "disk geometry; with heads= and spt= all 0 the geometry is taken from the image"},
      {"heads=", "ata.0.master.heads", nullptr, "disk geometry (16 when none is given)"},
      {"spt=", "ata.0.master.spt", nullptr, "sectors per track (63 when none is given)"},
      {"model=", "ata.0.master.model", nullptr, "the name the drive reports"},
      {"biosdetect=", "ata.0.master.biosdetect", nullptr, "how the BIOS finds the device"},
      {"translation=", "ata.0.master.translation", "one of: none, lba, large, echs, rechs, auto",
       "how the BIOS translates the geometry (echs is large)"}}},
    {"boot",
     "the boot order: one to three of none, floppy (or a), disk (or c), cdrom, network",
     "boot: cdrom, disk",
     {{"", "boot_params.boot_drive1", nullptr, "first boot drive (never none)"},
      {"", "boot_params.boot_drive2", nullptr, "second boot drive"},
      {"", "boot_params.boot_drive3", nullptr, "third boot drive"}}},
    {"floppy_bootsig_check",
     "whether the BIOS checks the floppy boot signature",
     "floppy_bootsig_check: disabled=0",
     {{"disabled=", "boot_params.floppy_sig_check", nullptr, "1 skips the 0xaa55 check"}}},
    {"log",
     "the log file (\"-\": standard error)",
     "log: mirvo.log",
     {{"", "log.filename", kFile, "the file"}}},
    {"logprefix",
     "the prefix of each log line",
     "logprefix: %t%e%d",
     {{"", "log.prefix", nullptr,
       "%t tick count, %i instruction pointer, %e level letter, %d device"}}},
    {"debugger_log",
     "the debugger's log file",
     "debugger_log: -",
     {{"", "log.debugger_filename", kFile, "the file"}}},
    {"panic",
     "what a panic does (error:, info:, debug:, pass: the same for their levels)",
     "panic: action=ask",
     {{"action=", nullptr, "one of: fatal, report, ignore, ask",
       "end the run, log it, drop it, or ask"}}},
    {"cpu",
     "the processor",
     "cpu: count=1, ips=90000000, reset_on_triple_fault=1",
     {{"count=", "cpu.n_processors", "P[:C[:T]], each 1",
       "processors, cores and threads (one processor only)"},
      {"ips=", "cpu.ips", nullptr, "emulated instructions per second of guest time"},
      {"reset_on_triple_fault=", "cpu.reset_on_triple_fault", nullptr,
       "a triple fault resets the processor"},
      {"ignore_bad_msrs=", "cpu.ignore_bad_msrs", nullptr, "unknown MSRs are not a fault"},
      {"msrs=", "cpu.msrs", kFile, "MSR definitions to load"}}},
    {"cpuid",
     "what the processor reports",
     "cpuid: sse=sse4_2, aes=1, xsave=1",
     {{"vendor_string=", "cpuid.vendor_string", "text of exactly 12 characters", "vendor"},
      {"brand_string=", "cpuid.brand_string", "text of at most 48 characters", "brand"},
      {"stepping=", "cpuid.stepping", nullptr, "stepping ID"},
      {"sse=", "cpuid.sse", nullptr, "SSE level"},
      {"cpuid_limit_winnt=", "cpuid.cpuid_limit_winnt", nullptr, "report at most function 3"},
      {"mmx=", "cpuid.mmx", nullptr, "MMX"},
      {"aes=", "cpuid.aes", nullptr, "AES and PCLMULQDQ"},
      {"movbe=", "cpuid.movbe", nullptr, "MOVBE"},
      {"sep=", "cpuid.sep", nullptr, "SYSENTER/SYSEXIT"},
      {"xsave=", "cpuid.xsave", nullptr, "XSAVE"},
      {"xapic=", "cpuid.xapic", nullptr, "xAPIC"},
      {"1g_pages=", "cpuid.1g_pages", nullptr, "1 GB pages"},
      {"pcid=", "cpuid.pcid", nullptr, "PCID"},
      {"fsgsbase=", "cpuid.fsgsbase", nullptr, "RDFSBASE and its kin"}}},
    {"megs",
     "memory size in megabytes, guest and host alike (a trailing M or MB may follow)",
     "megs: 64",
     {{"", "memory.standard.ram.host_size", nullptr, "megabytes, 1 to 2048"}}},
    {"memory",
     "guest and host memory in megabytes (both values)",
     "memory: guest=64, host=64",
     {{"guest=", "memory.standard.ram.size", nullptr, "the guest's memory"},
      {"host=", "memory.standard.ram.host_size", nullptr, "what the host allocates"}}},
    {"romimage",
     "the system BIOS image",
     "romimage: file=$QXSHARE/seabios/bios.bin",
     {{"file=", "memory.standard.rom.path", nullptr, "the image"},
      {"address=", "memory.standard.rom.addr", nullptr,
       "where it is loaded (0: it ends at 4 GB)"}}},
    {"vgaromimage",
     "the VGA BIOS image",
     "vgaromimage: file=$QXSHARE/seabios/vgabios-stdvga.bin",
     {{"file=", "memory.standard.vgarom.path", nullptr, "the image"}}},
    {"optromimageN",
     "optional ROM image N (1 to 4), both values",
     "optromimage1: file=option.rom, address=0xd0000",
     {{"file=", "memory.optrom.1.path", nullptr, "the image"},
      {"address=", "memory.optrom.1.addr", nullptr, "where it is loaded"}}},
    {"optramimageN",
     "optional RAM image N (1 to 4), both values",
     "optramimage1: file=data.img, address=0x10000",
     {{"file=", "memory.optram.1.path", nullptr, "the image"},
      {"address=", "memory.optram.1.addr", nullptr, "where it is loaded"}}},
    {"vga_update_interval",
     "microseconds between screen updates",
     "vga_update_interval: 50000",
     {{"", "display.vga_update_interval", nullptr, "microseconds"}}},
    {"vga",
     "the VGA's extension",
     "vga: extension=cirrus",
     {{"extension=", "display.vga_extension", "one of: vbe, cirrus, none",
       "vbe: the display extension (VESA modes); cirrus: a Cirrus SVGA"}}},
    {"keyboard_serial_delay",
     "microseconds a key code takes to the controller",
     "keyboard_serial_delay: 250",
     {{"", "keyboard_mouse.keyboard.serial_delay", nullptr, "microseconds, above 4"}}},
    {"keyboard_paste_delay",
     "microseconds between pasted characters",
     "keyboard_paste_delay: 100000",
     {{"", "keyboard_mouse.keyboard.paste_delay", nullptr, "microseconds, above 999"}}},
    {"text_snapshot_check",
     "the text snapshot check",
     "text_snapshot_check: enabled=0",
     {{"enabled=", "misc.text_snapshot_check", nullptr, "on or off"}}},
    {"mouse",
     "the guest's mouse",
     "mouse: type=ps2, enabled=0, toggle=ctrl+mbutton",
     {{"enabled=", "keyboard_mouse.mouse.enabled", nullptr, "capture the host mouse at start"},
      {"type=", "keyboard_mouse.mouse.type", nullptr, "the mouse"},
      {"toggle=", "keyboard_mouse.mouse.toggle", nullptr, "how capture is switched"}}},
    {"private_colormap",
     "a private colour map",
     "private_colormap: enabled=0",
     {{"enabled=", "display.private_colormap", nullptr, "on or off"}}},
    {"fullscreen", "accepted and ignored", "fullscreen: enabled=0", {}},
    {"screenmode", "accepted and ignored", "screenmode: name=vga", {}},
    {"sb16",
     "the Sound Blaster 16",
     "sb16: wavemode=1, midimode=1, dmatimer=600000",
     {{"enabled=", "sound.sb16.enabled", kNumber,
       "0 leaves the card out (it is in when dmatimer is above 0)"},
      {"midimode=", "sound.sb16.midimode", nullptr, "0 none, 1 ALSA, 2 or 3 a MIDI file"},
      {"midi=", "sound.sb16.midifile", nullptr, "the MIDI output"},
      {"wavemode=", "sound.sb16.wavemode", nullptr, "0 none, 1 ALSA, 2 VOC file, 3 raw file"},
      {"wave=", "sound.sb16.wavefile", nullptr, "the wave output"},
      {"loglevel=", "sound.sb16.loglevel", nullptr, "how much the card logs"},
      {"log=", "sound.sb16.logfile", nullptr, "the card's log"},
      {"dmatimer=", "sound.sb16.dmatimer", nullptr, "DMA transfers per second"}}},
    {"comN",
     "serial port N (1 to 4)",
     "com1: mode=socket-server, dev=127.0.0.1:4555",
     {{"enabled=", "ports.serial.1.enabled", nullptr, "the port exists"},
      {"mode=", "ports.serial.1.mode", nullptr,
       "where it leads (term and raw are refused); also enables the port"},
      {"dev=", "ports.serial.1.dev", nullptr,
       "the file, host:port or socket path; also enables the port"}}},
    {"parportN",
     "parallel port N (1 or 2)",
     "parport1: file=printer.out",
     {{"enabled=", "ports.parallel.1.enabled", nullptr, "the port exists"},
      {"file=", "ports.parallel.1.outfile", nullptr, "what it prints into; also enables it"}}},
    {"usb1", "refused: use usb_uhci", "usb_uhci: enabled=1", {}},
    {"usb_uhci",
     "the UHCI USB controller (usb_ohci: the OHCI one, which needs a PCI slot)",
     "usb_uhci: enabled=1, port1=tablet, port2=hub:4",
     {{"enabled=", "ports.usb.uhci.enabled", nullptr, "the controller exists"},
      {"port1=", "ports.usb.uhci.port1.device",
       "mouse, tablet, keypad, hub[:2-8], disk:IMAGE, cdrom:ISO or printer:FILE",
       "the device on port 1"},
      {"options1=", "ports.usb.uhci.port1.options", nullptr, "the device's options"},
      {"port2=", "ports.usb.uhci.port2.device", "as port1=", "the device on port 2"},
      {"options2=", "ports.usb.uhci.port2.options", nullptr, "the device's options"}}},
    {"i440fxsupport",
     "the i440FX PCI chipset and its five slots",
     "i440fxsupport: enabled=1, slot1=pcivga, slot2=ne2k",
     {{"enabled=", "pci.i440fx_support", nullptr, "the PCI chipset"},
      {"slotN=", "pci.slot.1", "one of: pcivga, cirrus, ne2k, usb_uhci, usb_ohci",
       "the device in slot N (1 to 5); pcivga goes with vga: extension=vbe, cirrus with "
       "extension=cirrus"}}},
    {"pcidev",
     "a host PCI device to map (both values)",
     "pcidev: vendor=0x8086, device=0x100e",
     {{"vendor=", "pci.pcidev.vendor", nullptr, "vendor ID"},
      {"device=", "pci.pcidev.device", nullptr, "device ID"}}},
    {"cmosimage",
     "a CMOS image to load",
     "cmosimage: file=cmos.img, rtc_init=time0",
     {{"file=", "clock_cmos.cmosimage.path", nullptr, "the image (a bare value is the file too)"},
      {"rtc_init=", "clock_cmos.cmosimage.rtc_init", "time0 or image",
       "where the clock starts from"}}},
    {"clock",
     "how guest time follows the host",
     "clock: sync=slowdown, time0=local",
     {{"sync=", "clock_cmos.clock_sync", nullptr,
       "slowdown: the guest never runs ahead of the host; realtime: the timers follow the host "
       "clock; both"},
      {"time0=", "clock_cmos.time0", "local, utc or seconds since 1970",
       "the clock's time at power-on"}}},
    {"gdbstub", "refused: there is no GDB stub", "", {}},
    {"magic_break", "accepted with a message: there is no internal debugger", "", {}},
    {"debug_symbols", "accepted and ignored", "", {}},
    {"print_timestamps",
     "print the instruction rate once a second",
     "print_timestamps: enabled=0",
     {{"enabled=", nullptr, "0 or 1", "on or off"}}},
    {"port_e9_hack",
     "what the guest writes to port E9h goes to standard output",
     "port_e9_hack: enabled=1",
     {{"enabled=", "misc.port_e9_hack", nullptr, "on or off"}}},
    {"ne2k",
     "the NE2000 network card (on the PCI bus when a slot names ne2k)",
     "ne2k: ioaddr=0x300, irq=9, mac=b0:c4:20:00:00:01, ethmod=vnet, ethdev=tftp",
     {{"enabled=", "network.ne2k.enabled", kNumber, "0 removes the card"},
      {"ioaddr=", "network.ne2k.ioaddr", "hexadecimal number",
       "I/O ports of the ISA card (needed unless in a PCI slot)"},
      {"irq=", "network.ne2k.irq", nullptr, "interrupt of the ISA card (needed unless in a slot)"},
      {"mac=", "network.ne2k.macaddr", "six hexadecimal bytes joined by ':'",
       "the card's address (needed)"},
      {"ethmod=", "network.ne2k.ethmod", nullptr,
       "null: frames are logged; win32: host packet capture; vnet: the virtual network"},
      {"ethdev=", "network.ne2k.ethdev", nullptr,
       "the host adapter (win32) or the TFTP folder (vnet)"},
      {"script=", "network.ne2k.script", nullptr, "a set-up script"}}},
    {"pnic",
     "the PCI pseudo network card",
     "pnic: mac=b0:c4:20:00:00:02, ethmod=null",
     {{"enabled=", "network.pnic.enabled", kNumber, "0 removes the card"},
      {"mac=", "network.pnic.macaddr", "six hexadecimal bytes joined by ':'",
       "the card's address (needed)"},
      {"ethmod=", "network.pnic.ethmod", nullptr, "the back end"},
      {"ethdev=", "network.pnic.ethdev", nullptr, "the host adapter or folder"},
      {"script=", "network.pnic.script", nullptr, "a set-up script"}}},
    {"load32bitOSImage",
     "start a 32-bit kernel at 1 MB without a BIOS boot, values in this order",
     "load32bitOSImage: os=linux, path=vmlinux, iolog=hw.log, initrd=initrd.gz",
     {{"os=", "boot_params.load32bitos.which", "linux or nullkernel", "the kernel's kind"},
      {"path=", "boot_params.load32bitos.path", nullptr, "the kernel"},
      {"iolog=", "boot_params.load32bitos.iolog", nullptr, "the port writes to replay"},
      {"initrd=", "boot_params.load32bitos.initrd", nullptr, "the initial RAM disk (optional)"}}},
    {"keyboard_type",
     "the keyboard the guest identifies",
     "keyboard_type: mf",
     {{"", "keyboard_mouse.keyboard.type", nullptr, "the type"}}},
    {"keyboard_mapping",
     "the host keymap (keyboardmapping: the same)",
     "keyboard_mapping: enabled=1, map=$QXSHARE/keymaps/x11-pc-us.map",
     {{"enabled=", "keyboard_mouse.keyboard.use_mapping", nullptr, "use the keymap"},
      {"map=", "keyboard_mouse.keyboard.keymap", nullptr, "the keymap file"}}},
    {"user_shortcut",
     "the keys the tool bar's user button sends",
     "user_shortcut: keys=ctrl-alt-del",
     {{"keys=", "keyboard_mouse.keyboard.user_shortcut", nullptr, "keys joined by '-'"}}},
    {"config_interface",
     "the start menus: dialogs or text",
     "config_interface: textconfig",
     {{"", "general.config_interface", nullptr, "the interface"}}},
    {"display_library",
     "the display",
     "display_library: rfb, options=\"address=127.0.0.1\"",
     {{"", "display.display_library", nullptr,
       "win32: a GTK window; rfb: an RFB (VNC) server; nogui: none"},
      {"options=", "display.displaylib_options", nullptr, "the display's options, quoted"}}},
    {"plugin_ctrl",
     "switch optional devices on (1) or off (0)",
     "plugin_ctrl: speaker=1, gameport=0",
     {{"NAME=", "misc.plugin_ctrl",
       "unmapped, biosdev, speaker, extfpuirq, gameport, pci_ide, "
       "acpi, ioapic",
       "the device"}}},
};

// Makes a text fit for one cell of a Markdown table. A bare vertical bar would end the cell and
// shift the rest of the row, so "a|b" becomes "a\|b".
std::string cell(const std::string &text) {
  std::string out;
  for (char c : text) {
    // The backslash goes in before the bar; the bar itself is then added like every other
    // character.
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

// Writes a value in the base its setting is entered in, so that limits and defaults look the way a
// user would type them.
std::string number_text(qx_param_num_c *p, s64 v) {
  char buf[40];
  // With base 16, the value 496 is written as 0x1f0. There is no padding here, unlike in the
  // display formats of the catalogue, so 0 becomes 0x0.
  if (p->get_base() == 16) {
    snprintf(buf, sizeof(buf), "0x%" PRIx64, v);
  } else {
    // The longest decimal text of a 64-bit value has 20 characters including the sign, and the
    // longest hexadecimal one 18 with its 0x, so 40 bytes are ample.
    snprintf(buf, sizeof(buf), "%" PRId64, v);
  }
  // The return type is std::string, so the characters are copied out before the local buffer goes
  // away.
  return buf;
}

// Joins a list of names with commas. The list must end with a null pointer, as the name lists in
// config_catalogue.cc do; an empty list gives an empty text.
std::string join(const char *const *names) {
  std::string out;
  for (const char *const *n = names; *n != nullptr; n++) {
    // Comparing with the start of the list leaves out the comma before the first name: the
    // keyboard types become "xt, at, mf".
    if (n != names) out += ", ";
    out += *n;
  }
  return out;
}

// The value's form and its default, from the setting.
void describe(const config_option_t &o, std::string *form, std::string *def) {
  // Some options, such as action= of `panic`, have no setting at all and carry a null path, which
  // must not reach the lookup.
  qx_param_c *p = o.setting ? SIM->get_param(o.setting) : nullptr;
  *form = o.value ? o.value : "";
  *def = "";
  // Without a setting, or with a path that is not in the tree, the form remains what the table
  // says and the default remains empty.
  if (p == nullptr) return;
  // The type decides which class the pointer is cast to. The casts are unchecked, so each case
  // must match the class that reports that type.
  switch (p->get_type()) {
    case QXT_PARAM_BOOL: {
      // A switch is read as a number whose value is 0 or 1.
      qx_param_num_c *n = static_cast<qx_param_num_c *>(p);
      // Here and in the cases below, a form is derived only if the table gave none; wording in the
      // table has priority.
      if (form->empty()) *form = "0 or 1";
      *def = std::to_string(n->get_initial_val());
      // Some are written as words.
      if (form->rfind("inserted", 0) == 0) *def = n->get_initial_val() ? "inserted" : "ejected";
      // rfind() with position 0 tests whether the text starts with the word. The form of rtc_init=
      // is "time0 or image" and its setting starts at 0, so its default reads "time0". Rewording
      // such a form in the table would bring back the bare digit.
      if (form->rfind("time0", 0) == 0) *def = n->get_initial_val() ? "image" : "time0";
      break;
    }
    case QXT_PARAM_ENUM: {
      // Values may start above 0, whereas the names are indexed from 0, so the lowest value is
      // subtracted. For the first boot drive, the default and the lowest value are both
      // QX_BOOT_FLOPPYA, which gives index 0, the first name of its shortened list.
      qx_param_enum_c *e = static_cast<qx_param_enum_c *>(p);
      // For the keyboard type this gives "one of: xt, at, mf", and its default, position 2, is
      // "mf".
      if (form->empty()) *form = "one of: " + join(e->get_choices());
      *def = e->get_choice(static_cast<int>(e->get_initial_val() - e->get_min()));
      break;
    }
    case QXT_PARAM_NUM: {
      // Numbers show their range. The setting cpu.ips gives "number, 200000 to 4294967295" with
      // the default 4000000.
      qx_param_num_c *n = static_cast<qx_param_num_c *>(p);
      // A setting in base 16 is introduced as an address, whatever it holds: the PCI vendor ID
      // reads "address, 0x0 to 0xffff". A maximum of -1 is taken to mean no upper limit and is
      // written as "any".
      if (form->empty()) {
        *form = n->get_base() == 16 ? "address, " : "number, ";
        *form += number_text(n, n->get_min()) + " to " +
                 (n->get_max() == -1 ? std::string("any") : number_text(n, n->get_max()));
      }
      *def = number_text(n, n->get_initial_val());
      // Only the clock's time0= has a form starting with "local". Its default 1 is the marker for
      // local time, and printed as a number it would look like one second.
      if (form->rfind("local", 0) == 0 && n->get_initial_val() == 1) *def = "local";
      break;
    }
    case QXT_PARAM_STRING: {
      // File names arrive here as well as plain texts, since both are string settings.
      qx_param_string_c *s = static_cast<qx_param_string_c *>(p);
      // The IS_FILENAME option tells the two apart, so file= of `romimage`, which has no wording
      // of its own, is shown as "file name".
      if (form->empty()) {
        *form = (s->get_options() & qx_param_string_c::IS_FILENAME) ? kFile : "text";
      }
      // A raw value is not printed as text. The form is already set at this point, and the default
      // stays empty, which default_cell() turns into "(empty)".
      if (s->is_raw()) break;
      *def = s->initial_val;
      // The ROM defaults lie in the share folder, which differs between hosts.
      const char *share = qx_get_share_folder_buffered();
      // The check for an empty folder matters because every text starts with the empty text, and
      // each default would then gain a $QXSHARE in front. With the folder /opt/share, the default
      // /opt/share/BIOS-mirvo-latest becomes $QXSHARE/BIOS-mirvo-latest; the slash comes from the
      // part that is kept.
      if (share != nullptr && share[0] != 0 && def->rfind(share, 0) == 0) {
        *def = "$QXSHARE" + def->substr(strlen(share));
      }
      break;
    }
    // Other types, lists among them, have no single value to show, so the table's wording stands
    // alone.
    default: break;
  }
}

// A default as written in the file; "(empty)" for none, nothing for an option without one.
std::string default_cell(const config_option_t &o, const std::string &def) {
  // Looks the setting up again, because an empty `def` alone cannot tell a setting whose default
  // is empty from an option that has no setting.
  qx_param_c *p = o.setting ? SIM->get_param(o.setting) : nullptr;
  // An option without a setting, with an unknown path or with a list behind it gets a blank cell.
  if (p == nullptr || p->get_type() == QXT_LIST) return "";
  // The backquotes show the default as code, so the SSE level appears as `sse2`.
  return def.empty() ? "(empty)" : "`" + def + "`";
}

}  // namespace

// Gives access to the table itself, not to a copy. The reference stays valid for the whole run,
// but the table is filled during static initialisation, so it should not be read from the
// initialisers of other source files.
const std::vector<config_directive_t> &qx_config_directives() {
  return kDirectives;
}

// Writes the whole reference as Markdown, one section for each directive in table order. It reads
// defaults and not current values, so a loaded configuration does not alter the result, though the
// defaults themselves must be in the tree by then.
std::string qx_config_reference_tables() {
  std::string out;
  for (const config_directive_t &d : kDirectives) {
    // A copy, because the first letter is changed below and the table is constant.
    std::string meaning = d.meaning;
    // The meanings in the table start in lower case and have no full stop; both are added here.
    // toupper() is defined only for unsigned char values and EOF, so the cast is needed where char
    // is signed and the letter is not ASCII.
    meaning[0] = static_cast<char>(toupper(static_cast<unsigned char>(meaning[0])));
    out += "### `" + std::string(d.keyword) + "`\n\n" + meaning + ".\n\n";
    // Four leading blanks make the example a code block in Markdown. Directives with an empty
    // example, such as `gdbstub`, get none.
    if (d.example[0] != 0) out += "    " + std::string(d.example) + "\n\n";
    // A directive without options, such as `fullscreen`, ends with its meaning and example, with
    // no empty table below it.
    if (d.options.empty()) continue;
    // The second line, made of dashes, is what makes Markdown treat the rows as a table. Its four
    // columns must match the cells put together below.
    out += "| option | value | default | meaning |\n|---|---|---|---|\n";
    for (const config_option_t &o : d.options) {
      // New strings for each option, so that nothing carries over from the row before.
      std::string form, def;
      // Must run before the row is put together, since default_cell() needs the default found
      // here.
      describe(o, &form, &def);
      // An empty name means that the value is written directly after the keyword, as in "megs:
      // 64", and the column then shows "(value)".
      std::string name = o.name[0] ? "`" + std::string(o.name) + "`" : "(value)";
      // The option of `megs` gives the row "| (value) | number, 1 to 2048 | `32` | megabytes, 1 to
      // 2048 |". The name is the one cell that does not pass through cell(), so an option name in
      // the table must not contain a vertical bar.
      out += "| " + name + " | " + cell(form) + " | " + cell(default_cell(o, def)) + " | " +
             cell(o.meaning) + " |\n";
    }
    // The blank line ends the table; text directly below it would be taken as another row.
    out += "\n";
  }
  return out;
}
