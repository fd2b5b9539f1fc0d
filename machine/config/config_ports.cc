// Catalogue of the serial, parallel and USB ports, the network cards, the sound card, the
// remaining switches (port E9h, optional devices), the log settings and the run-time menus.
#include <cstdio>

#include "frame/config.h"
#include "machine/config/config_internal.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "network/eth.h"

const char *serial_mode_list[] = {"null",        "file",          "pipe",          "pipe-client",
                                  "pipe-server", "term",          "raw",           "mouse",
                                  "socket",      "socket-client", "socket-server", nullptr};

namespace {

const u8 kDefaultMac[6] = {0xfe, 0xfd, 0xde, 0xad, 0xbe, 0xef};

void init_parallel(qx_list_c *ports) {
  qx_list_c *parallel = new qx_list_c(ports, "parallel", "Parallel Port Options", 6);
  parallel->set_options(qx_list_c::SHOW_PARENT);
  for (int p = 1; p <= 2; p++) {
    char name[8], label[80], descr[120];
    snprintf(name, sizeof(name), "%d", p);
    snprintf(label, sizeof(label), "Parallel Port %d", p);
    qx_list_c *port = new qx_list_c(parallel, name, label, 6);
    port->set_options(qx_list_c::SERIES_ASK);
    snprintf(label, sizeof(label), "Enable parallel port #%d", p);
    snprintf(descr, sizeof(descr), "Controls whether parallel port #%d is installed or not", p);
    qx_param_bool_c *enabled = new qx_param_bool_c(port, "enabled", label, descr, p == 1 ? 1 : 0);
    snprintf(label, sizeof(label), "Parallel port #%d output file", p);
    snprintf(descr, sizeof(descr),
             "Data written to parport#%d by the guest OS is written to this file", p);
    qx_param_filename_c *outfile =
        new qx_param_filename_c(port, "outfile", label, descr, "", QX_PATHNAME_LEN);
    outfile->set_extension("out");
    qx_list_c *deplist = new qx_list_c(nullptr, 1);
    deplist->add(outfile);
    enabled->set_dependent_list(deplist);
  }
}

void init_serial(qx_list_c *ports) {
  qx_list_c *serial = new qx_list_c(ports, "serial", "Serial Port Options", 6);
  serial->set_options(qx_list_c::SHOW_PARENT);
  for (int s = 1; s <= 4; s++) {
    char name[8], label[80], descr[120];
    snprintf(name, sizeof(name), "%d", s);
    snprintf(label, sizeof(label), "Serial Port %d", s);
    qx_list_c *port = new qx_list_c(serial, name, label, 6);
    port->set_options(qx_list_c::SERIES_ASK);
    snprintf(label, sizeof(label), "Enable serial port #%d (COM%d)", s, s);
    snprintf(descr, sizeof(descr), "Controls whether COM%d is installed or not", s);
    qx_param_bool_c *enabled = new qx_param_bool_c(port, "enabled", label, descr, s == 1 ? 1 : 0);
    snprintf(label, sizeof(label), "I/O mode of the serial device for COM%d", s);
    qx_param_enum_c *mode = new qx_param_enum_c(
        port, "mode", label,
        "The mode can be one these: 'null', 'file', 'pipe', 'term', 'raw', 'mouse', 'socket'",
        serial_mode_list, 0, 0);
    mode->set_ask_format("Choose I/O mode of the serial device [%s] ");
    snprintf(label, sizeof(label), "Pathname of the serial device for COM%d", s);
    qx_param_filename_c *dev = new qx_param_filename_c(
        port, "dev", label, "The path can be a real serial device or a pty (X/Unix only)", "",
        QX_PATHNAME_LEN);
    qx_list_c *deplist = new qx_list_c(nullptr, 2);
    deplist->add(mode);
    deplist->add(dev);
    enabled->set_dependent_list(deplist);
  }
}

void init_usb_controller(qx_list_c *usb, const char *name, const char *title, const char *kind) {
  qx_list_c *hc = new qx_list_c(usb, name, title, 6);
  hc->set_options(qx_list_c::SHOW_PARENT);
  char label[80], descr[120], group[16];
  snprintf(label, sizeof(label), "Enable %s emulation", kind);
  snprintf(descr, sizeof(descr), "Enables the %s emulation", kind);
  qx_param_bool_c *enabled = new qx_param_bool_c(hc, "enabled", label, descr, 0);
  snprintf(group, sizeof(group), "USB %s", kind);
  qx_list_c *deplist = new qx_list_c(nullptr, 6);
  for (int n = 1; n <= 2; n++) {
    char pname[16];
    snprintf(pname, sizeof(pname), "port%d", n);
    snprintf(label, sizeof(label), "Port #%d Configuration", n);
    qx_list_c *port = new qx_list_c(hc, pname, label, 6);
    port->set_options(qx_list_c::SERIES_ASK | qx_list_c::USE_BOX_TITLE);
    port->set_group(group);
    snprintf(descr, sizeof(descr), "Device connected to %s port #%d", kind, n);
    qx_param_string_c *device =
        new qx_param_string_c(port, "device", "Device", descr, "", QX_PATHNAME_LEN);
    snprintf(descr, sizeof(descr), "Options for device connected to %s port #%d", kind, n);
    qx_param_string_c *options =
        new qx_param_string_c(port, "options", "Options", descr, "", QX_PATHNAME_LEN);
    deplist->add(port);
    deplist->add(device);
    deplist->add(options);
  }
  enabled->set_dependent_list(deplist);
}

void init_ports(qx_list_c *root) {
  qx_list_c *ports = new qx_list_c(root, "ports", "Serial and Parallel Port Options", 6);
  ports->set_options(qx_list_c::SHOW_PARENT | qx_list_c::USE_TAB_WINDOW);
  init_parallel(ports);
  init_serial(ports);
  qx_list_c *usb = new qx_list_c(ports, "usb", "USB Configuration", 6);
  usb->set_options(qx_list_c::SHOW_PARENT | qx_list_c::USE_TAB_WINDOW);
  init_usb_controller(usb, "uhci", "UHCI Configuration", "UHCI");
  init_usb_controller(usb, "ohci", "OHCI Configuration", "OHCI");
}

qx_param_string_c *new_macaddr(qx_list_c *card, const char *descr) {
  qx_param_string_c *mac = new qx_param_string_c(card, "macaddr", "MAC Address", descr, "", 6);
  mac->set_options(qx_param_string_c::RAW_BYTES);
  mac->set_separator(':');
  mac->set_initial_val(reinterpret_cast<const char *>(kDefaultMac));
  return mac;
}

void init_network(qx_list_c *root) {
  qx_list_c *network = new qx_list_c(root, "network", "Network Configuration", 6);
  network->set_options(qx_list_c::SHOW_PARENT | qx_list_c::USE_TAB_WINDOW);

  qx_list_c *ne2k = new qx_list_c(network, "ne2k", "NE2000", 7);
  ne2k->set_options(qx_list_c::SHOW_PARENT);
  qx_param_bool_c *enabled = new qx_param_bool_c(ne2k, "enabled", "Enable NE2K NIC emulation",
                                                 "Enables the NE2K NIC emulation", 0);
  qx_param_num_c *ioaddr =
      new qx_param_num_c(ne2k, "ioaddr", "NE2K I/O Address",
                         "I/O base address of the emulated NE2K device", 0, 0xffff, 0x300);
  ioaddr->set_base(16);
  qx_param_num_c *irq =
      new qx_param_num_c(ne2k, "irq", "NE2K Interrupt", "IRQ used by the NE2K device", 0, 15, 9);
  irq->set_options(qx_param_num_c::USE_SPIN_CONTROL);
  new_macaddr(ne2k,
              "MAC address of the NE2K device. Don't use an address of a machine on your net.");
  qx_param_enum_c *ethmod =
      new qx_param_enum_c(ne2k, "ethmod", "Ethernet module",
                          "Module used for the connection to the real net.", eth_module_list, 0, 0);
  ethmod->set_ask_format("Choose ethernet module for the NE2K [%s] ");
  new qx_param_string_c(ne2k, "ethdev", "Ethernet device",
                        "Device used for the connection to the real net. This is only valid if an "
                        "ethernet module other than 'null' is used.",
                        "xl0", QX_PATHNAME_LEN);
  qx_param_filename_c *script = new qx_param_filename_c(
      ne2k, "script", "Device configuration script",
      "Name of the script that is executed after Mirvo initializes the network interface "
      "(optional).",
      "none", QX_PATHNAME_LEN);
  script->set_ask_format("Enter new script name, or 'none': [%s] ");
  enabled->set_dependent_list(ne2k->clone());

  qx_list_c *pnic = new qx_list_c(network, "pnic", "PCI Pseudo NIC", 6);
  pnic->set_options(qx_list_c::SHOW_PARENT);
  enabled = new qx_param_bool_c(pnic, "enabled", "Enable Pseudo NIC emulation",
                                "Enables the Pseudo NIC emulation", 0);
  new_macaddr(
      pnic, "MAC address of the Pseudo NIC device. Don't use an address of a machine on your net.");
  ethmod =
      new qx_param_enum_c(pnic, "ethmod", "Ethernet module",
                          "Module used for the connection to the real net.", eth_module_list, 0, 0);
  ethmod->set_ask_format("Choose ethernet module for the Pseudo NIC [%s]");
  new qx_param_string_c(pnic, "ethdev", "Ethernet device",
                        "Device used for the connection to the real net. This is only valid if an "
                        "ethernet module other than 'null' is used.",
                        "xl0", QX_PATHNAME_LEN);
  script = new qx_param_filename_c(pnic, "script", "Device configuration script",
                                   "Name of the script that is executed after Mirvo initializes "
                                   "the network interface (optional).",
                                   "none", QX_PATHNAME_LEN);
  script->set_ask_format("Enter new script name, or 'none': [%s] ");
  enabled->set_dependent_list(pnic->clone());
  // The pseudo card is not built: its whole list shows as disabled.
  pnic->set_enabled(0);
  enabled->set_enabled(0);
}

void init_sound(qx_list_c *root) {
  qx_list_c *sound = new qx_list_c(root, "sound", "Sound Configuration", 6);
  sound->set_options(qx_list_c::SHOW_PARENT);
  qx_list_c *sb16 = new qx_list_c(sound, "sb16", "SB16 Configuration", 8);
  sb16->set_options(qx_list_c::SHOW_PARENT);
  qx_param_bool_c *enabled = new qx_param_bool_c(sb16, "enabled", "Enable SB16 emulation",
                                                 "Enables the SB16 emulation", 0);
  qx_param_num_c *midimode = new qx_param_num_c(sb16, "midimode", "Midi mode",
                                                "Controls the MIDI output format.", 0, 3, 0);
  midimode->set_options(qx_param_num_c::USE_SPIN_CONTROL);
  qx_param_filename_c *midifile = new qx_param_filename_c(
      sb16, "midifile", "MIDI file",
      "The filename is where the MIDI data is sent. This can be device or just a file.", "",
      QX_PATHNAME_LEN);
  qx_param_num_c *wavemode = new qx_param_num_c(sb16, "wavemode", "Wave mode",
                                                "Controls the wave output format.", 0, 3, 0);
  wavemode->set_options(qx_param_num_c::USE_SPIN_CONTROL);
  qx_param_filename_c *wavefile = new qx_param_filename_c(
      sb16, "wavefile", "Wave file", "This is the device/file where the wave output is stored", "",
      QX_PATHNAME_LEN);
  qx_param_num_c *loglevel = new qx_param_num_c(
      sb16, "loglevel", "Log level",
      "Controls how verbose the SB16 emulation is (0 = no log, 5 = all errors and infos).", 0, 5,
      0);
  loglevel->set_options(qx_param_num_c::USE_SPIN_CONTROL);
  loglevel->set_group("SB16");
  qx_param_filename_c *logfile = new qx_param_filename_c(
      sb16, "logfile", "Log file", "The file to write the SB16 emulator messages to.", "",
      QX_PATHNAME_LEN);
  logfile->set_extension("log");
  qx_param_num_c *dmatimer =
      new qx_param_num_c(sb16, "dmatimer", "DMA timer", "Microseconds per second for a DMA cycle.",
                         0, 0xffffffffLL, 0);
  dmatimer->set_group("SB16");

  qx_list_c *deplist = new qx_list_c(nullptr, 4);
  deplist->add(midimode);
  deplist->add(wavemode);
  deplist->add(loglevel);
  deplist->add(dmatimer);
  enabled->set_dependent_list(deplist);
  deplist = new qx_list_c(nullptr, 1);
  deplist->add(midifile);
  midimode->set_dependent_list(deplist);
  deplist = new qx_list_c(nullptr, 1);
  deplist->add(wavefile);
  wavemode->set_dependent_list(deplist);
  deplist = new qx_list_c(nullptr, 1);
  deplist->add(logfile);
  loglevel->set_dependent_list(deplist);
}

void init_misc(qx_list_c *root) {
  qx_list_c *misc = new qx_list_c(root, "misc", "Configure Everything Else", 6);
  misc->set_options(qx_list_c::SHOW_PARENT);
  new qx_param_bool_c(misc, "port_e9_hack", "Enable port 0xE9 hack",
                      "Debug messages written to i/o port 0xE9 will be displayed on console", 0);
  new qx_param_bool_c(misc, "text_snapshot_check", "Enable text snapshot check panic",
                      "Enable panic when text on screen matches snapchk.txt.\nUseful for "
                      "regression testing.\nIn win32, turns off CR/LF in snapshots and cuts.",
                      0);

  qx_list_c *gdbstub = new qx_list_c(misc, "gdbstub", "GDB Stub Options", 6);
  gdbstub->set_options(qx_list_c::SHOW_PARENT | qx_list_c::USE_BOX_TITLE);
  qx_param_bool_c *enabled = new qx_param_bool_c(gdbstub, "enabled", "Enable GDB stub", "", 0);
  new qx_param_num_c(gdbstub, "port", "Port", "TCP/IP port for GDB stub", 0, 65535, 1234);
  new qx_param_num_c(gdbstub, "text_base", "Text base", "", 0, 0xffffffffLL, 0);
  new qx_param_num_c(gdbstub, "data_base", "Data base", "", 0, 0xffffffffLL, 0);
  new qx_param_num_c(gdbstub, "bss_base", "BSS base", "", 0, 0xffffffffLL, 0);
  enabled->set_dependent_list(gdbstub->clone());
  // No debugger stub is built in: its settings stay disabled.
  gdbstub->set_enabled(0);
  enabled->set_enabled(0);

  qx_list_c *plugin_ctrl = new qx_list_c(misc, "plugin_ctrl", "Optional Plugin Control", 9);
  plugin_ctrl->set_options(qx_list_c::SHOW_PARENT | qx_list_c::USE_BOX_TITLE);
  static const char *const plugins[] = {"unmapped", "biosdev", "speaker", "extfpuirq",
                                        "gameport", "pci_ide", "acpi",    "ioapic"};
  for (const char *name : plugins) {
    char label[64];
    snprintf(label, sizeof(label), "Enable '%s'", name);
    new qx_param_bool_c(plugin_ctrl, name, label, "", 1);
  }
}

void init_log(qx_list_c *root) {
  qx_list_c *log = new qx_list_c(root, "log", "Logfile Options", 6);
  log->set_options(qx_list_c::SHOW_PARENT);
  qx_param_filename_c *path = new qx_param_filename_c(
      log, "filename", "Log filename", "Pathname of mirvo log file", "-", QX_PATHNAME_LEN);
  path->set_ask_format("Enter log filename: [%s] ");
  path->set_extension("txt");
  qx_param_string_c *prefix =
      new qx_param_string_c(log, "prefix", "Log output prefix", "Prefix prepended to log output",
                            "%t%e%d", QX_PATHNAME_LEN);
  prefix->set_ask_format("Enter log prefix: [%s] ");
  path = new qx_param_filename_c(log, "debugger_filename", "Debugger Log filename",
                                 "Pathname of debugger log file", "-", QX_PATHNAME_LEN);
  path->set_ask_format("Enter debugger log filename: [%s] ");
  path->set_extension("log");
  path->set_enabled(0);
}

}  // namespace

void qx_init_port_options(qx_list_c *root) {
  init_ports(root);
  init_network(root);
  init_sound(root);
  init_misc(root);
  init_log(root);
}

void qx_init_runtime_menus() {
  qx_list_c *menu = static_cast<qx_list_c *>(SIM->get_param("menu", nullptr));
  qx_list_c *runtime = new qx_list_c(menu, "runtime", "Runtime options", 6);
  qx_list_c *cdrom = new qx_list_c(runtime, "cdrom", "CD-ROM options", 10);
  cdrom->set_options(qx_list_c::SHOW_PARENT);
  qx_list_c *usb = new qx_list_c(runtime, "usb", "USB options", 10);
  usb->set_options(qx_list_c::SHOW_PARENT | qx_list_c::USE_TAB_WINDOW);
  qx_param_c *misc[] = {SIM->get_param_num("display.vga_update_interval"),
                        SIM->get_param_bool("keyboard_mouse.mouse.enabled"),
                        SIM->get_param_num("keyboard_mouse.keyboard.paste_delay"),
                        SIM->get_param_string("keyboard_mouse.keyboard.user_shortcut"),
                        SIM->get_param_num("sound.sb16.dmatimer"),
                        SIM->get_param_num("sound.sb16.loglevel"),
                        nullptr};
  qx_list_c *rtmisc = new qx_list_c(runtime, "misc", "Misc options", misc);
  rtmisc->set_options(qx_list_c::SHOW_PARENT | qx_list_c::SHOW_GROUP_NAME);
}
