// The catalogue of the frame's own settings and of the processor, memory, clock, PCI, display,
// keyboard/mouse and boot lists; the disk lists and the port, network, sound, misc and log lists
// are built by config_disk.cc and config_ports.cc.
#include "frame/config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "machine/config/config_internal.h"
#include "frame/logio.h"
#include "frame/machine_services.h"
#include "host/osdep.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"

// The name lists here end with a null pointer, which is how code such as join() in
// config_directives.cc finds their end. A choice is known by its position plus the setting's
// lowest value, so reordering a list changes both its default and what each number means.
const char *config_interface_list[] = {"win32config", "textconfig", nullptr};
// The order has to follow the QX_RUN_START_ constants, because init_general() gives
// QX_RUN_START_QUICK as the value of the first name.
const char *mirvo_start_names[] = {"quick", "load", "edit", "run", nullptr};
// init_cpuid() picks position 2 as the default, which is "sse2". A level inserted ahead of it
// would shift that default without any error.
const char *sse_names[] = {"none", "sse", "sse2", "sse3", "ssse3", "sse4_1", "sse4_2", nullptr};
const char *clock_sync_names[] = {"none", "realtime", "slowdown", "both", nullptr};
const char *display_library_list[] = {"win32", "rfb", "nogui", nullptr};
// Position 2, "mf", is the default chosen in init_keyboard_mouse().
const char *keyboard_type_names[] = {"xt", "at", "mf", nullptr};
const char *mouse_type_list[] = {"none",         "ps2",         "imps2", "serial",
                                 "serial_wheel", "serial_msys", nullptr};
const char *mouse_toggle_list[] = {"ctrl+mbutton", "ctrl+f10", "ctrl+alt", "f12", nullptr};
// Position 0 must stay "none": init_boot_params() gives the value 0 special treatment as the
// choice that loads no operating system.
const char *loader_os_names[] = {"none", "linux", "nullkernel", nullptr};

namespace {

// Formats an index into a text once. Parameters only borrow their formats, so the texts are kept
// here for the whole run, one copy of each (a catalogue built again finds them).
const char *format_once(const char *fmt, int n, const char *tail) {
  // The set is never deleted, so the pointers handed out stay valid until the process ends. A
  // std::set keeps its elements in place when others are inserted; a container that moves its
  // strings would leave earlier formats dangling.
  static std::set<std::string> *texts = new std::set<std::string>;
  char buf[256];
  // Only `fmt` is expanded here. The tail is appended afterwards, untouched, because it carries a
  // conversion meant for later: "Name of optional ROM image #%d" with n = 2 and the tail " : %s"
  // gives "Name of optional ROM image #2 : %s".
  snprintf(buf, sizeof(buf), fmt, n);
  // insert() returns the element already there when the text is a duplicate, so equal texts share
  // one pointer.
  return texts->insert(std::string(buf) + tail).first->c_str();
}

// As in the other init functions, the results of most `new` expressions are dropped: the first
// argument is the parent list, and a setting is found again by its path, such as
// "general.config_interface". Renaming a list or setting here therefore breaks the paths in the
// directive table of config_directives.cc.
void init_general(qx_list_c *root) {
  qx_list_c *general = new qx_list_c(root, "general", "", 11);
  new qx_param_enum_c(general, "config_interface", "Configuration interface",
                      "Select configuration interface", config_interface_list, 0, 0);
  // The last two arguments are the default and the value of the first name. Without the second
  // one, the names would be counted from 0 instead of from QX_RUN_START_QUICK.
  new qx_param_enum_c(general, "start_mode", "Mirvo start types", "Select Mirvo start type",
                      mirvo_start_names, QX_RUN_START_RUN, QX_RUN_START_QUICK);
  new qx_param_bool_c(general, "restore", "Restore Mirvo session", "Restore Mirvo session", 0);
  new qx_param_string_c(general, "restore_path", "Path to data for restore",
                        "Path where Mirvo data for restore is stored", "", QX_PATHNAME_LEN);
  new qx_param_num_c(general, "benchmark", "benchmark mode", "set benchmark mode", 0, 0xffffffffLL,
                     0);
}

// The three topology settings allow only the value 1 and are disabled, yet they stay in the tree,
// where the `cpu` directive refers to cpu.n_processors by path.
void init_cpu(qx_list_c *root) {
  qx_list_c *cpu = new qx_list_c(root, "cpu", "CPU Options", 8);
  qx_param_num_c *n;
  n = new qx_param_num_c(cpu, "n_processors", "Number of CPUs in SMP mode",
                         "Sets the number of CPUs for multiprocessor emulation", 1, 1, 1);
  n->set_enabled(0);
  n = new qx_param_num_c(cpu, "n_cores", "Number of processor cores in each CPU in SMP mode",
                         "Sets the number of cores per processor for multiprocessor emulation", 1,
                         1, 1);
  n->set_enabled(0);
  n = new qx_param_num_c(cpu, "n_threads", "Number of HT threads per each process core in SMP mode",
                         "Sets the number of HT (Intel(R) HyperThreading Technology) threads per "
                         "core for multiprocessor emulation",
                         1, 1, 1);
  n->set_enabled(0);
  // Minimum, maximum and default, in this order: at least 200000 instructions per second, 4000000
  // unless the configuration says otherwise.
  new qx_param_num_c(cpu, "ips", "Emulated instructions per second (IPS)",
                     "Emulated instructions per second, used to calibrate mirvo emulated time with "
                     "wall clock time.",
                     200000, 0xffffffffLL, 4000000);
  new qx_param_bool_c(cpu, "reset_on_triple_fault", "Enable CPU reset on triple fault",
                      "Enable CPU reset if triple fault occured (highly recommended)", 1);
  new qx_param_bool_c(cpu, "ignore_bad_msrs", "Ignore RDMSR/WRMSR to unknown MSR register",
                      "Ignore RDMSR/WRMSR to unknown MSR register", 1);
  new qx_param_filename_c(cpu, "msrs", "Configurable MSR definition file",
                          "Set path to the configurable MSR definition file", "", QX_PATHNAME_LEN);
  cpu->set_options(qx_list_c::SHOW_PARENT);
}

// Settings for what the CPUID instruction reports. Single settings are created directly, and the
// plain on/off features come from a table.
void init_cpuid(qx_list_c *root) {
  qx_list_c *cpuid = new qx_list_c(root, "cpuid", "CPUID Options", 16);
  new qx_param_bool_c(cpuid, "cpuid_limit_winnt", "Limit max CPUID function to 3",
                      "Limit max CPUID function reported to 3 to workaround WinNT issue", 0);
  // The size 13 is the 12 characters of a CPUID vendor string plus the ending zero. The default
  // text fills all 12.
  new qx_param_string_c(cpuid, "vendor_string", "CPUID vendor string",
                        "Set the CPUID vendor string", "GenuineIntel", 13);
  // CPUID returns the brand string as 48 bytes, three leaves of 16 bytes each; the size 49 adds
  // the ending zero.
  new qx_param_string_c(cpuid, "brand_string", "CPUID brand string", "Set the CPUID brand string",
                        "              Intel(R) Pentium(R) 4 CPU        ", 49);
  // The stepping is a four-bit field, hence the upper limit of 15.
  new qx_param_num_c(cpuid, "stepping", "Stepping ID", "Processor 4-bits stepping ID", 0, 15, 3);
  new qx_param_bool_c(cpuid, "mmx", "Support for MMX instruction set",
                      "Support for MMX instruction set", 1);
  new qx_param_enum_c(cpuid, "sse", "Support for SSE instruction set",
                      "Support for SSE/SSE2/SSE3/SSSE3/SSE4_1/SSE4_2 instruction set", sse_names, 2,
                      0);
  // The feature switches: name, label, description, on by default.
  static const struct {
    // `name` is the last part of the setting's path: the row "aes" becomes cpuid.aes, which the
    // `cpuid` directive looks up.
    const char *name, *label, *description;
    // Becomes the default of the switch, true giving 1 and false 0.
    bool on;
  } features[] = {
      {"xapic", "Support for XAPIC extensions", "Support for XAPIC extensions", true},
      {"sep", "Support for SYSENTER/SYSEXIT instructions",
       "Support for SYSENTER/SYSEXIT instructions", true},
      {"movbe", "Support for MOVBE instruction", "Support for MOVBE instruction", false},
      {"aes", "Support for AES instruction set", "Support for AES instruction set", false},
      {"xsave", "Support for XSAVE extensions", "Support for XSAVE extensions", false},
      {"1g_pages", "1G pages support in long mode", "Support for 1G pages in long mode", false},
      {"pcid", "PCID support in long mode", "Support for process context ID (PCID) in long mode",
       false},
      {"fsgsbase", "FS/GS BASE access instructions support",
       "Support for FS/GS BASE access instructions", false},
  };
  // The switches are added in table order, after the settings above. A new feature needs a row
  // here, and an entry in the directive table if it is to appear in the reference.
  for (const auto &f : features) new qx_param_bool_c(cpuid, f.name, f.label, f.description, f.on);
  cpuid->set_options(qx_list_c::SHOW_PARENT);
}

// One optional ROM or RAM image family member: list N with path and address.
void init_optional_image(qx_list_c *family, int n, bool rom) {
  // These buffers are gone when the function returns, and `descr` is filled a second time for the
  // address. The code thus relies on the constructors taking their own copies of name, label and
  // description, unlike the formats, which are borrowed.
  char name[16], label[80], descr[120];
  // The bare number is the list's name, so image 1 of the ROM family has its file at
  // memory.optrom.1.path.
  snprintf(name, sizeof(name), "%d", n);
  snprintf(label, sizeof(label), rom ? "Optional ROM image #%d" : "Optional RAM image #%d", n);
  qx_list_c *img = new qx_list_c(family, name, label, 6);
  snprintf(descr, sizeof(descr),
           rom ? "Pathname of optional ROM image #%d to load"
               : "Pathname of optional RAM image #%d to load",
           n);
  qx_param_filename_c *path =
      new qx_param_filename_c(img, "path", "Path", descr, "", QX_PATHNAME_LEN);
  // The format must outlive this call because the parameter keeps only the pointer. That is why it
  // comes from format_once() and not from one of the local buffers.
  path->set_format(format_once(
      rom ? "Name of optional ROM image #%d" : "Name of optional RAM image #%d", n, " : %s"));
  snprintf(descr, sizeof(descr),
           rom ? "The address at which the optional ROM image #%d should be loaded"
               : "The address at which the optional RAM image #%d should be loaded",
           n);
  qx_param_num_c *addr = new qx_param_num_c(img, "addr", "Address", descr, 0, 0xffffffffLL, 0);
  // Base 16 also decides how the reference is written: number_text() in config_directives.cc asks
  // for the base and prints such values with 0x.
  addr->set_base(16);
  // Pads to at least five hexadecimal digits: 0 is shown as 0x00000 and 0xd0000 as 0xd0000. Larger
  // addresses simply take more digits.
  addr->set_format("0x%05x");
  // For ROM image 1 the kept text is "Optional ROM #1 address: 0x%05x", with the last conversion
  // left for the address itself.
  addr->set_long_format(
      format_once(rom ? "Optional ROM #%d address:" : "Optional RAM #%d address:", n, " 0x%05x"));
  img->set_options(qx_list_c::SERIES_ASK | qx_list_c::USE_BOX_TITLE);
}

// A ROM image path whose default is the file `name` in the share folder (no default without one).
void set_share_default(qx_param_filename_c *path, const char *name) {
  // The pointer leads to a shared static buffer that the next call overwrites, so it is used up
  // here at once and not kept.
  const char *share = qx_get_share_folder_buffered();
  // Null means that there is no share folder or that its name is too long. The path then keeps the
  // default given to its constructor.
  if (!share) return;
  char deflt[QX_PATHNAME_LEN];
  // With the folder /opt/share and the name BIOS-mirvo-latest, the default becomes
  // /opt/share/BIOS-mirvo-latest. describe() in config_directives.cc later recognises the folder
  // at the start and writes $QXSHARE in its place.
  snprintf(deflt, sizeof(deflt), "%s/%s", share, name);
  path->set_initial_val(deflt);
}

// The tree built here has fixed parts (RAM size, BIOS and VGA BIOS) under "standard" and two
// families of four numbered images beside it.
void init_memory(qx_list_c *root) {
  qx_list_c *memory = new qx_list_c(root, "memory", "Memory Options", 6);
  qx_list_c *stdmem = new qx_list_c(memory, "standard", "Standard Options", 6);
  qx_list_c *optrom = new qx_list_c(memory, "optrom", "Optional ROM Images", 6);
  qx_list_c *optram = new qx_list_c(memory, "optram", "Optional RAM Images", 6);

  qx_list_c *ram = new qx_list_c(stdmem, "ram", "RAM size options", 6);
  qx_param_num_c *n;
  // The guest may be given up to 1048576 MB, which is 1 TB, whereas the host allocation below
  // stops at 2048 MB. The two are separate settings, so guest memory can be larger than what the
  // host sets aside.
  n = new qx_param_num_c(ram, "size", "Memory size (megabytes)", "Amount of RAM in megabytes", 1,
                         1048576, 32);
  n->set_ask_format("Enter memory size (MB): [%d] ");
  n->set_options(qx_param_num_c::USE_SPIN_CONTROL);
  n = new qx_param_num_c(ram, "host_size", "Host allocated memory size (megabytes)",
                         "Amount of host allocated memory in megabytes", 1, 2048, 32);
  n->set_ask_format("Enter host memory size (MB): [%d] ");
  n->set_options(qx_param_num_c::USE_SPIN_CONTROL);
  ram->set_options(qx_list_c::SERIES_ASK);

  qx_list_c *rom = new qx_list_c(stdmem, "rom", "BIOS ROM options", 6);
  qx_param_filename_c *path = new qx_param_filename_c(
      rom, "path", "ROM BIOS image", "Pathname of ROM image to load", "", QX_PATHNAME_LEN);
  path->set_format("Name of ROM BIOS image: %s");
  set_share_default(path, "BIOS-mirvo-latest");
  // The default 0 stands for no fixed address: according to the `romimage` directive, the image is
  // then placed so that it ends at 4 GB.
  n = new qx_param_num_c(rom, "addr", "ROM BIOS address",
                         "The address at which the ROM image should be loaded", 0, 0xffffffffLL, 0);
  n->set_base(16);
  n->set_format("0x%05x");
  n->set_long_format("ROM BIOS address: 0x%05x");
  rom->set_options(qx_list_c::SERIES_ASK);

  // Unlike the system BIOS, the VGA BIOS has no address setting, only a path.
  qx_list_c *vgarom = new qx_list_c(stdmem, "vgarom", "VGABIOS ROM options", 6);
  path = new qx_param_filename_c(vgarom, "path", "VGA BIOS image",
                                 "Pathname of VGA ROM image to load", "", QX_PATHNAME_LEN);
  path->set_format("Name of VGA BIOS image: %s");
  set_share_default(path, "VGABIOS-mirvo-latest");
  vgarom->set_options(qx_list_c::SERIES_ASK);

  // Numbering starts at 1 to match the directives optromimage1 to optromimage4, and likewise for
  // RAM in the next loop.
  for (int i = 1; i <= 4; i++) init_optional_image(optrom, i, true);
  for (int i = 1; i <= 4; i++) init_optional_image(optram, i, false);
  optrom->set_options(qx_list_c::SHOW_PARENT);
  optram->set_options(qx_list_c::SHOW_PARENT);
  memory->set_options(qx_list_c::SHOW_PARENT | qx_list_c::USE_TAB_WINDOW);
}

void init_clock_cmos(qx_list_c *root) {
  qx_list_c *clock = new qx_list_c(root, "clock_cmos", "Clock & CMOS Options", 6);
  qx_param_enum_c *sync =
      new qx_param_enum_c(clock, "clock_sync", "Synchronisation method",
                          "Host to guest time synchronization method", clock_sync_names, 0, 0);
  sync->set_ask_format("Enter Synchronisation method: [%s] ");
  // The values 1 and 2 are markers, not times: 1, the default, takes local time and 2 takes UTC.
  // Other values are seconds, so the first two seconds after the start of the count cannot be
  // asked for as such.
  qx_param_num_c *time0 = new qx_param_num_c(
      clock, "time0", "Initial CMOS time for Mirvo\n(1:localtime, 2:utc, other:time in seconds)",
      "Initial time for Mirvo CMOS clock, used if you really want two runs to be identical", 0,
      0xffffffffLL, 1);
  time0->set_ask_format(
      "Enter Initial CMOS time (1:localtime, 2:utc, other:time in seconds): [%d] ");
  qx_list_c *cmosimage = new qx_list_c(clock, "cmosimage", "CMOS Image Options", 6);
  qx_param_bool_c *enabled = new qx_param_bool_c(cmosimage, "enabled", "Use a CMOS image",
                                                 "Controls the usage of a CMOS image", 0);
  qx_param_filename_c *path = new qx_param_filename_c(
      cmosimage, "path", "Pathname of CMOS image", "Pathname of CMOS image", "", QX_PATHNAME_LEN);
  qx_param_bool_c *rtc_init = new qx_param_bool_c(
      cmosimage, "rtc_init", "Initialize RTC from image",
      "Controls whether to initialize the RTC with values stored in the image", 0);
  // This list has no parent, so it does not show up in the settings tree. It only groups settings
  // that already live in `cmosimage`, as dependents of the "enabled" switch.
  qx_list_c *deplist = new qx_list_c(nullptr, 2);
  deplist->add(path);
  deplist->add(rtc_init);
  enabled->set_dependent_list(deplist);
  cmosimage->set_options(qx_list_c::SHOW_PARENT);
  clock->set_options(qx_list_c::SHOW_PARENT);
}

// Everything that makes sense only with the PCI chipset is gathered in `deps` while it is created,
// then tied to the i440FX switch in one go.
void init_pci(qx_list_c *root) {
  qx_list_c *pci = new qx_list_c(root, "pci", "PCI Options", 6);
  qx_param_bool_c *i440fx =
      new qx_param_bool_c(pci, "i440fx_support", "Enable i440FX PCI Support",
                          "Controls whether to emulate the i440FX PCI chipset", 1);
  qx_list_c *slot = new qx_list_c(pci, "slot", "PCI Slots", 6);
  // Eight places: the slot list, its five slots, the host device list and the ending null pointer.
  // Another slot needs a larger array and new positions for the last two entries.
  qx_param_c *deps[8];
  deps[0] = slot;
  for (int i = 0; i < 5; i++) {
    char name[16], label[80], descr[120];
    snprintf(name, sizeof(name), "%d", i + 1);
    snprintf(label, sizeof(label), "PCI slot #%d device", i + 1);
    snprintf(descr, sizeof(descr), "Name of the device connected to PCI slot #%d", i + 1);
    // Slot i + 1 goes to deps[i + 1], so the loop fills places 1 to 5 behind the slot list at
    // place 0. The slot named "1" is reached as pci.slot.1.
    deps[i + 1] = new qx_param_string_c(slot, name, label, descr, "", QX_PATHNAME_LEN);
  }
  slot->set_options(qx_list_c::SHOW_PARENT);
  qx_list_c *pcidev = new qx_list_c(pci, "pcidev", "Host PCI Device Mapping", 6);
  deps[6] = pcidev;
  // The list constructor is given no count, so the null pointer marks the end of the array.
  deps[7] = nullptr;
  // The default 0xffff is no valid PCI vendor ID; it is what a read of an empty slot returns, so
  // it cannot match a real device.
  qx_param_num_c *vendor =
      new qx_param_num_c(pcidev, "vendor", "PCI Vendor ID",
                         "The vendor ID of the host PCI device to map", 0, 0xffff, 0xffff);
  vendor->set_base(16);
  vendor->set_format("0x%04x");
  vendor->set_long_format("PCI Vendor ID: 0x%04x");
  qx_param_num_c *device =
      new qx_param_num_c(pcidev, "device", "PCI Device ID",
                         "The device ID of the host PCI device to map", 0, 0xffff, 0);
  device->set_base(16);
  device->set_format("0x%04x");
  device->set_long_format("PCI Device ID: 0x%04x");
  pcidev->set_options(qx_list_c::SHOW_PARENT | qx_list_c::USE_BOX_TITLE);
  // Built only now because the array must be complete, up to its null pointer, when the list reads
  // it.
  i440fx->set_dependent_list(new qx_list_c(nullptr, "deplist", "", deps));
  // Vendor and device are disabled one by one; the dependents of the chipset switch include only
  // their parent list.
  vendor->set_enabled(0);
  device->set_enabled(0);
  pci->set_options(qx_list_c::SHOW_PARENT);
}

void init_display(qx_list_c *root) {
  qx_list_c *display = new qx_list_c(root, "display", "Mirvo Display & Interface Options", 7);
  qx_param_enum_c *lib = new qx_param_enum_c(display, "display_library", "VGA Display Library",
                                             "Select VGA library", display_library_list, 0, 0);
  lib->set_ask_format("Choose which library to use for the Mirvo display: [%s] ");
  new qx_param_string_c(display, "displaylib_options", "Display Library options",
                        "Options passed to Display Library", "", QX_PATHNAME_LEN);
  new qx_param_bool_c(display, "private_colormap", "Use a private colormap",
                      "Request that the GUI create and use it's own non-shared colormap. This "
                      "colormap will be used when in the mirvo window. If not enabled, a shared "
                      "colormap scheme may be used. Not implemented on all GUI's.",
                      0);
  qx_param_bool_c *full = new qx_param_bool_c(
      display, "fullscreen", "Use full screen mode",
      "When enabled, mirvo occupies the whole screen instead of just a window.", 0);
  qx_param_string_c *screenmode = new qx_param_string_c(display, "screenmode", "Screen mode name",
                                                        "Screen mode name", "", QX_PATHNAME_LEN);
  screenmode->set_handler(qx_param_string_handler);
  // Full screen and screen mode remain in the tree but are disabled, in line with the directives
  // `fullscreen` and `screenmode`, which are accepted and ignored.
  full->set_enabled(0);
  screenmode->set_enabled(0);
  // The interval is in microseconds: the default of 50000 means 20 updates a second, and the
  // minimum of 40000 allows at most 25.
  qx_param_num_c *interval =
      new qx_param_num_c(display, "vga_update_interval", "VGA Update Interval",
                         "Number of microseconds between VGA updates", 40000, 0xffffffffLL, 50000);
  interval->set_ask_format("Type a new value for VGA update interval: [%d] ");
  qx_param_string_c *ext =
      new qx_param_string_c(display, "vga_extension", "VGA Extension", "Name of the VGA extension",
                            "none", QX_PATHNAME_LEN);
  // Replaces the "none" given to the constructor, so the default that the reference reports for
  // this setting is "vbe".
  ext->set_initial_val("vbe");
  display->set_options(qx_list_c::SHOW_PARENT);
}

void init_keyboard_mouse(qx_list_c *root) {
  qx_list_c *kbdmouse = new qx_list_c(root, "keyboard_mouse", "Keyboard & Mouse Options", 6);
  qx_list_c *keyboard = new qx_list_c(kbdmouse, "keyboard", "Keyboard Options", 6);
  qx_list_c *mouse = new qx_list_c(kbdmouse, "mouse", "Mouse Options", 6);

  qx_param_enum_c *type = new qx_param_enum_c(
      keyboard, "type", "Keyboard type",
      "Keyboard type reported by the 'identify keyboard' command", keyboard_type_names, 2, 0);
  type->set_ask_format("Enter keyboard type: [%s] ");
  new qx_param_num_c(keyboard, "serial_delay", "Keyboard serial delay",
                     "Approximate time in microseconds that it takes one character to be "
                     "transfered from the keyboard to controller over the serial path.",
                     1, 0xffffffffLL, 250);
  // The default of 100000 microseconds makes ten paste attempts a second; the minimum of 1000
  // allows a thousand.
  new qx_param_num_c(keyboard, "paste_delay", "Keyboard paste delay",
                     "Approximate time in microseconds between attemps to paste characters to the "
                     "keyboard controller.",
                     1000, 0xffffffffLL, 100000);
  qx_param_bool_c *use_mapping =
      new qx_param_bool_c(keyboard, "use_mapping", "Use keyboard mapping",
                          "Enables or disables the keyboard mapping", 0);
  qx_param_filename_c *keymap =
      new qx_param_filename_c(keyboard, "keymap", "Keymap filename",
                              "Pathname of the keymap file used", "", QX_PATHNAME_LEN);
  keymap->set_extension("map");
  // As with the CMOS image, a list without a parent ties the keymap file to its switch while the
  // file itself stays under `keyboard`.
  qx_list_c *deplist = new qx_list_c(nullptr, 1);
  deplist->add(keymap);
  use_mapping->set_dependent_list(deplist);
  qx_param_string_c *shortcut = new qx_param_string_c(
      keyboard, "user_shortcut", "Userbutton shortcut",
      "Defines the keyboard shortcut to be sent when you press the 'user' button in the "
      "headerbar.",
      "none", 20);
  // Marks the shortcut as a run-time parameter, the only setting in these lists that is marked so.
  shortcut->set_runtime_param(1);

  qx_param_enum_c *mtype = new qx_param_enum_c(
      mouse, "type", "Mouse type",
      "The mouse type can be one of these: 'none', 'ps2', 'imps2', 'serial', 'serial_wheel'",
      mouse_type_list, 1, 0);
  mtype->set_ask_format("Choose the type of mouse [%s] ");
  // Concerns only whether host mouse events reach the guest at start; the emulated mouse chosen by
  // "type" exists either way.
  new qx_param_bool_c(mouse, "enabled", "Enable mouse capture",
                      "Controls whether the mouse sends events to the guest. The hardware "
                      "emulation is always enabled.",
                      0);
  qx_param_enum_c *toggle = new qx_param_enum_c(
      mouse, "toggle", "Mouse toggle method",
      "The mouse toggle method can be one of these: 'ctrl+mbutton', 'ctrl+f10', 'ctrl+alt'",
      mouse_toggle_list, 0, 0);
  toggle->set_ask_format("Choose the mouse toggle method [%s] ");
  keyboard->set_options(qx_list_c::SHOW_PARENT);
  mouse->set_options(qx_list_c::SHOW_PARENT);
  kbdmouse->set_options(qx_list_c::SHOW_PARENT);
}

// Builds the boot order, the floppy signature switch and the direct 32-bit kernel loader.
void init_boot_params(qx_list_c *root) {
  qx_list_c *boot = new qx_list_c(root, "boot_params", "Boot Options", 6);
  for (int i = 0; i < 3; i++) {
    char name[16], label[80], descr[120];
    snprintf(name, sizeof(name), "boot_drive%d", i + 1);
    snprintf(label, sizeof(label), "Boot drive #%d", i + 1);
    snprintf(descr, sizeof(descr), "Name of drive #%d in boot sequence (A, C or CD)", i + 1);
    qx_param_enum_c *drive;
    // The first drive must not be "none", so its list of names starts one entry later and its
    // values start at QX_BOOT_FLOPPYA. Both shifts belong together: they give a name the same
    // value in all three drives, provided that QX_BOOT_FLOPPYA directly follows QX_BOOT_NONE.
    if (i == 0) {
      drive = new qx_param_enum_c(boot, name, label, descr, &mirvo_bootdisk_names[1],
                                  QX_BOOT_FLOPPYA, QX_BOOT_FLOPPYA);
    } else {
      // The second and third drives may stay unused and begin as "none".
      drive = new qx_param_enum_c(boot, name, label, descr, mirvo_bootdisk_names, QX_BOOT_NONE,
                                  QX_BOOT_NONE);
    }
    drive->set_ask_format("Boot from floppy drive, hard drive or cdrom ? [%s] ");
  }
  // The switch is inverted: 1 skips the check, and the default 0 keeps it.
  new qx_param_bool_c(boot, "floppy_sig_check", "Skip Floppy Boot Signature Check",
                      "Skips check for the 0xaa55 signature on floppy boot device.", 0);

  qx_list_c *loader = new qx_list_c(boot, "load32bitos", "32-bit OS Loader Hack", 6);
  qx_param_enum_c *which = new qx_param_enum_c(loader, "which", "Which operating system?",
                                               "Which OS to boot", loader_os_names, 0, 0);
  which->set_ask_format("Enter OS to load: [%s] ");
  qx_param_filename_c *f;
  f = new qx_param_filename_c(loader, "path", "Pathname of OS to load",
                              "Pathname of the 32-bit OS to load", "", QX_PATHNAME_LEN);
  f->set_ask_format("Enter pathname of OS: [%s]");
  f = new qx_param_filename_c(loader, "iolog", "Pathname of I/O log file",
                              "I/O logfile used for initializing the hardware", "",
                              QX_PATHNAME_LEN);
  f->set_ask_format("Enter pathname of I/O log: [%s] ");
  f = new qx_param_filename_c(loader, "initrd", "Pathname of initrd",
                              "Pathname of the initial ramdisk", "", QX_PATHNAME_LEN);
  f->set_ask_format("Enter pathname of initrd: [%s] ");
  loader->set_options(qx_list_c::SERIES_ASK);
  // The clone is taken after path, iolog and initrd have been added, so that it can include them.
  // Using a copy keeps the dependents apart from `loader`, which contains `which` itself.
  which->set_dependent_list(loader->clone(), 1);
  // For the value 0, "none", no bit is set, so no dependent goes with that choice.
  which->set_dependent_bitmap(0, 0);
  // Set last, when the dependent list and its bitmap are both in place for the value to act on.
  which->set(0);
  boot->set_options(qx_list_c::SHOW_PARENT);
}

}  // namespace

// Holds the result of the latest qx_get_share_folder_buffered() call; one buffer serves all
// callers.
static char share_folder_buffer[QX_SHARE_FOLDER_SIZE];

// Returns the share folder, or null when there is none or its name does not fit. The result points
// to the static buffer and is valid until the next call.
const char *qx_get_share_folder_buffered() {
  // The host layer writes into a roomy buffer so that a folder too long for the fixed one is seen
  // and reported instead of being cut.
  char folder[4096];
  // Emptied first, so that a call that returns null does not leave an earlier folder behind.
  share_folder_buffer[0] = 0;
  qx_get_share_dir(folder, sizeof(folder));
  if (folder[0] == 0) return nullptr;
  // The comparison is >= because the ending zero needs a place too: the longest folder accepted
  // has QX_SHARE_FOLDER_SIZE - 1 characters, the number given in the message.
  if (strlen(folder) >= sizeof(share_folder_buffer)) {
    // A panic need not end the run, as its action can be set to report or ignore, so the null
    // return after it is needed.
    genlog->panic("share folder '%s' is too long (at most %d characters)", folder,
                  QX_SHARE_FOLDER_SIZE - 1);
    return nullptr;
  }
  // The extra byte copies the ending zero.
  memcpy(share_folder_buffer, folder, strlen(folder) + 1);
  return share_folder_buffer;
}

// Builds the whole settings tree. SIM must exist beforehand, and the tree must be there before
// anything looks up a setting by path, including the reference in config_directives.cc.
void qx_init_options() {
  qx_list_c *root = static_cast<qx_list_c *>(SIM->get_param(".", nullptr));
  init_general(root);
  new qx_list_c(root, "menu", "", 6);
  init_cpu(root);
  init_cpuid(root);
  init_memory(root);
  init_clock_cmos(root);
  init_pci(root);
  init_display(root);
  init_keyboard_mouse(root);
  init_boot_params(root);
  qx_init_disk_options(root);
  qx_init_port_options(root);
  // Comes last, after all the lists of settings have been created.
  qx_init_runtime_menus();
}

// Puts the named lists back to their defaults. "general" and "menu" are not among them, so the
// start mode, the configuration interface and the restore settings keep their values.
void qx_reset_options() {
  static const char *const lists[] = {
      "cpu",     "cpuid",          "memory",      "clock_cmos", "pci",
      "display", "keyboard_mouse", "boot_params", "floppy",     "ata",
      "ports",   "network",        "sound",       "misc",       "log"};
  for (const char *name : lists) {
    qx_param_c *list = SIM->get_param(name, nullptr);
    // A list that is not in the tree is skipped, so a missing one does not stop the others from
    // being reset.
    if (list) list->reset();
  }
}

// The simulator interface resets every option through this.
[[maybe_unused]] const bool kOptionResetInstalled = [] {
  // Runs while static objects are initialised, so the hook is in place without a call from
  // elsewhere.
  qx_machine_services.reset_options = qx_reset_options;
  // The value only gives the constant something to be initialised with; the assignment above is
  // what counts.
  return true;
}();
