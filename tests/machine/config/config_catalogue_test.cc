// The settings catalogue: structure, defaults, enable dependencies, reset and the menu lists.
#include <cstring>

#include "tests/machine/config/config_test_support.h"

using namespace config_test;

namespace {

// Sets every controlling parameter to its (reset) value again, in tree order, so that the enabled
// flags are those of a fresh catalogue whatever an earlier test changed.
void refresh_dependents(qx_list_c *list) {
  for (int i = 0; i < list->get_size(); i++) {
    qx_param_c *p = list->get(i);
    // A list can also hold parameters whose home is elsewhere, as the menu lists do. Skipping
    // those means that each parameter is handled from its home list only, and shared sublists are
    // not walked again.
    if (p->get_parent() != list) continue;
    switch (p->get_type()) {
      case QXT_LIST: refresh_dependents(static_cast<qx_list_c *>(p)); break;
      case QXT_PARAM_STRING: {
        qx_param_string_c *s = static_cast<qx_param_string_c *>(p);
        // A string parameter can recompute its dependents directly, without its value being set
        // again.
        if (s->get_dependent_list()) s->update_dependents();
        break;
      }
      case QXT_PARAM_NUM:
      case QXT_PARAM_BOOL:
      case QXT_PARAM_ENUM: {
        qx_param_num_c *n = static_cast<qx_param_num_c *>(p);
        // The value stays the same; the call is made for its effect on the dependents. Reading
        // with get64 keeps a wide value whole.
        if (n->get_dependent_list()) n->set(n->get64());
        break;
      }
      default: break;
    }
  }
}

class ConfigCatalogueTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    // The walk starts at the root list, named ".", and comes after the base set-up so that it
    // works on the values which that leaves behind.
    refresh_dependents(static_cast<qx_list_c *>(SIM->get_param(".")));
  }
};

// The enabled flags right after construction.
TEST_F(ConfigCatalogueTest, EnabledFlagsRightAfterConstruction) {
  struct Case {
    const char *path;
    int enabled;
  };
  // A switch and the settings it controls are listed separately: ata.2.resources.enabled is itself
  // enabled (1) so that the channel can be turned on, while ata.2.resources.ioaddr1 is 0 because
  // the channel is off. The flag tells whether a setting is available, not what its value is.
  const Case cases[] = {
      {"cpu.n_processors", 0},
      {"cpu.n_cores", 0},
      {"cpu.n_threads", 0},
      {"clock_cmos.cmosimage.path", 0},
      {"clock_cmos.cmosimage.rtc_init", 0},
      {"keyboard_mouse.keyboard.keymap", 0},
      {"boot_params.load32bitos.path", 0},
      {"boot_params.load32bitos.iolog", 0},
      {"boot_params.load32bitos.initrd", 0},
      {"pci.slot", 1},
      {"pci.slot.1", 1},
      {"pci.slot.5", 1},
      {"pci.pcidev", 1},
      {"pci.pcidev.vendor", 0},
      {"pci.pcidev.device", 0},
      {"display.fullscreen", 0},
      {"display.screenmode", 0},
      {"floppy.0.path", 0},
      {"floppy.0.type", 0},
      {"floppy.1.readonly", 0},
      {"floppy.1.status", 0},
      {"ata.0.resources.ioaddr1", 1},
      {"ata.1.resources.irq", 1},
      {"ata.2.resources.enabled", 1},
      {"ata.2.resources.ioaddr1", 0},
      {"ata.3.resources.irq", 0},
      {"ata.0.master", 1},
      {"ata.0.master.present", 1},
      {"ata.2.slave", 0},
      {"ata.2.slave.present", 0},
      {"ata.0.master.type", 0},
      {"ata.0.master.path", 0},
      {"ata.0.master.mode", 0},
      {"ata.0.master.journal", 0},
      {"ports.parallel.1.outfile", 1},
      {"ports.parallel.2.outfile", 0},
      {"ports.serial.1.mode", 1},
      {"ports.serial.1.dev", 1},
      {"ports.serial.2.mode", 0},
      {"ports.serial.4.dev", 0},
      {"ports.usb.uhci.port1", 0},
      {"ports.usb.uhci.port2.options", 0},
      {"ports.usb.ohci.port1.device", 0},
      {"network.ne2k.enabled", 1},
      {"network.ne2k.ioaddr", 0},
      {"network.ne2k.macaddr", 0},
      {"network.pnic", 0},
      {"network.pnic.enabled", 0},
      {"network.pnic.script", 0},
      {"sound.sb16.enabled", 1},
      {"sound.sb16.midimode", 0},
      {"sound.sb16.dmatimer", 0},
      {"sound.sb16.logfile", 0},
      {"misc.gdbstub", 0},
      {"misc.gdbstub.enabled", 0},
      {"misc.gdbstub.port", 0},
      {"log.debugger_filename", 0},
      {"log.filename", 1},
  };
  for (const Case &c : cases) {
    // A path that is not in the tree ends the test with its name, before its flag is asked for.
    ASSERT_NE(param(c.path), nullptr) << c.path;
    EXPECT_EQ(enabled(c.path), c.enabled) << c.path;
  }
}

TEST_F(ConfigCatalogueTest, TopLevelListsInOrderWithTitlesAndCapacities) {
  struct Case {
    const char *name;
    const char *title;
    // The capacity is the most members a list accepts, not the number it holds.
    // MenuListsShareTheirMembers shows what happens when it is exceeded.
    int capacity;
    u32 options;
  };
  const Case cases[] = {
      {"general", "general", 11, 0},
      {"menu", "menu", 6, 0},
      {"cpu", "CPU Options", 8, 1},
      {"cpuid", "CPUID Options", 16, 1},
      {"memory", "Memory Options", 6, 5},
      {"clock_cmos", "Clock & CMOS Options", 6, 1},
      {"pci", "PCI Options", 6, 1},
      {"display", "Mirvo Display & Interface Options", 7, 1},
      {"keyboard_mouse", "Keyboard & Mouse Options", 6, 1},
      {"boot_params", "Boot Options", 6, 1},
      {"floppy", "Floppy Options", 6, 1},
      {"ata", "ATA/ATAPI Options", 6, 4},
      {"ports", "Serial and Parallel Port Options", 6, 5},
      {"network", "Network Configuration", 6, 5},
      {"sound", "Sound Configuration", 6, 1},
      {"misc", "Configure Everything Else", 6, 1},
      {"log", "Logfile Options", 6, 1},
  };
  qx_list_c *root = static_cast<qx_list_c *>(SIM->get_param("."));
  // The loop below uses one index for both the tree and the table, so the size must match first. A
  // new top-level list needs a row at its place in the table and a change of both counts.
  ASSERT_EQ(root->get_size(), 17);
  for (int i = 0; i < 17; i++) {
    qx_list_c *list = static_cast<qx_list_c *>(root->get(i));
    EXPECT_STREQ(list->get_name(), cases[i].name);
    EXPECT_STREQ(list->get_title()->getptr(), cases[i].title) << cases[i].name;
    EXPECT_EQ(list->get_max_size(), cases[i].capacity) << cases[i].name;
    EXPECT_EQ(list->get_options(), cases[i].options) << cases[i].name;
  }
}

TEST_F(ConfigCatalogueTest, Defaults) {
  struct Case {
    const char *path;
    s64 value;
  };
  // These are values, not enabled flags: floppy.0.type has the default 10 although the setting is
  // disabled until a drive and a path are chosen.
  const Case nums[] = {
      {"general.start_mode", 203},
      {"general.config_interface", 0},
      {"cpu.ips", 4000000},
      {"cpuid.stepping", 3},
      {"cpuid.sse", 2},
      {"memory.standard.ram.size", 32},
      {"memory.standard.ram.host_size", 32},
      {"clock_cmos.time0", 1},
      {"pci.pcidev.vendor", 0xffff},
      {"display.vga_update_interval", 50000},
      {"keyboard_mouse.keyboard.type", 2},
      {"keyboard_mouse.keyboard.paste_delay", 100000},
      {"keyboard_mouse.mouse.type", 1},
      {"boot_params.boot_drive1", 1},
      {"boot_params.boot_drive2", 0},
      {"floppy.0.type", 10},
      {"ata.0.resources.enabled", 1},
      {"ata.1.resources.ioaddr1", 0x170},
      {"ata.2.resources.enabled", 0},
      {"ata.3.resources.irq", 9},
      {"ata.3.resources.ioaddr2", 0x360},
      {"ata.0.master.biosdetect", 1},
      {"ata.0.master.translation", 4},
      {"ports.parallel.1.enabled", 1},
      {"ports.parallel.2.enabled", 0},
      {"ports.serial.1.enabled", 1},
      {"ports.serial.3.enabled", 0},
      {"network.ne2k.ioaddr", 0x300},
      {"network.ne2k.irq", 9},
      {"misc.gdbstub.port", 1234},
      {"misc.plugin_ctrl.ioapic", 1},
  };
  for (const Case &c : nums) EXPECT_EQ(value(c.path), c.value) << c.path;
  EXPECT_EQ(text("cpuid.vendor_string"), "GenuineIntel");
  EXPECT_EQ(text("cpuid.brand_string"), "              Intel(R) Pentium(R) 4 CPU        ");
  EXPECT_EQ(text("display.vga_extension"), "vbe");
  EXPECT_EQ(text("keyboard_mouse.keyboard.user_shortcut"), "none");
  EXPECT_EQ(text("floppy.1.path"), "none");
  EXPECT_EQ(text("ata.2.slave.model"), "Generic 1234");
  EXPECT_EQ(text("network.ne2k.ethdev"), "xl0");
  EXPECT_EQ(text("network.pnic.script"), "none");
  EXPECT_EQ(text("log.filename"), "-");
  EXPECT_EQ(text("log.prefix"), "%t%e%d");
  // The address is six raw bytes and not text, so it is compared by length; its maximum size is
  // checked next.
  EXPECT_EQ(std::memcmp(str("network.ne2k.macaddr")->getptr(), "\xfe\xfd\xde\xad\xbe\xef", 6), 0);
  EXPECT_EQ(str("network.ne2k.macaddr")->get_maxsize(), 6);
  // The ROM defaults sit in the host's share folder.
  std::string rom = text("memory.standard.rom.path");
  std::string vgarom = text("memory.standard.vgarom.path");
  // The sizes are unsigned. If the path were shorter than the 18 characters of the file name,
  // size() - 18 would wrap to a huge offset and substr would throw, so the test stops here
  // instead.
  ASSERT_GT(rom.size(), strlen("/BIOS-mirvo-latest"));
  EXPECT_EQ(rom.substr(rom.size() - 18), "/BIOS-mirvo-latest");
  EXPECT_EQ(vgarom.substr(vgarom.size() - 21), "/VGABIOS-mirvo-latest");
  // With the file names taken off, 18 characters from one path and 21 from the other, the same
  // folder must remain.
  EXPECT_EQ(rom.substr(0, rom.size() - 18), vgarom.substr(0, vgarom.size() - 21));
}

TEST_F(ConfigCatalogueTest, ChoiceRangesAndFamilies) {
  // The values of a choice need not start at 0: this one runs from 200 to 203, and its default 203
  // is the last of them.
  EXPECT_EQ(num("general.start_mode")->get_min(), 200);
  EXPECT_EQ(num("general.start_mode")->get_max(), 203);
  EXPECT_EQ(num("boot_params.boot_drive1")->get_min(), 1);
  // get_choice takes a position in the list and not a value: position 0 exists here although the
  // smallest value is 1.
  EXPECT_STREQ(enm("boot_params.boot_drive1")->get_choice(0), "floppy");
  EXPECT_EQ(num("floppy.1.type")->get_min(), 10);
  EXPECT_EQ(num("floppy.1.type")->get_max(), 19);
  EXPECT_EQ(num("ata.0.master.mode")->get_max(), 12);
  EXPECT_EQ(num("ports.serial.2.mode")->get_max(), 10);
  // The number of the image is already filled in, while %s is left open for the value. The checks
  // below look at other numbered families in the same way, each at one member, so that a wrong
  // number in the text shows up.
  EXPECT_STREQ(param("memory.optrom.2.path")->get_format(), "Name of optional ROM image #2 : %s");
  EXPECT_STREQ(param("memory.optram.4.addr")->get_long_format(), "Optional RAM #4 address: 0x%05x");
  EXPECT_STREQ(static_cast<qx_list_c *>(param("memory.optrom.3"))->get_title()->getptr(),
               "Optional ROM image #3");
  EXPECT_STREQ(param("ports.serial.3.enabled")->get_label(), "Enable serial port #3 (COM3)");
  EXPECT_STREQ(param("ata.3.slave")->get_name(), "slave");
  EXPECT_STREQ(static_cast<qx_list_c *>(param("ata.3.slave"))->get_title()->getptr(),
               "Second HD/CD on channel 3");
  EXPECT_STREQ(param("ports.usb.ohci.port2")->get_group(), "USB OHCI");
  // Only the user shortcut is a run-time setting among the frame's own lists.
  EXPECT_EQ(param("keyboard_mouse.keyboard.user_shortcut")->get_runtime_param(), 1);
  EXPECT_EQ(param("cpu.ips")->get_runtime_param(), 0);
  EXPECT_EQ(param("floppy.0.type")->get_runtime_param(), 1);
  qx_list_c *plugins = static_cast<qx_list_c *>(param("misc.plugin_ctrl"));
  // The names are compared by position, so the order of the plugin list is part of what is
  // checked.
  const char *names[] = {"unmapped", "biosdev", "speaker", "extfpuirq",
                         "gameport", "pci_ide", "acpi",    "ioapic"};
  ASSERT_EQ(plugins->get_size(), 8);
  for (int i = 0; i < 8; i++) EXPECT_STREQ(plugins->get(i)->get_name(), names[i]);
}

TEST_F(ConfigCatalogueTest, EnableDependenciesFollowTheirControls) {
  num("clock_cmos.cmosimage.enabled")->set(1);
  EXPECT_EQ(enabled("clock_cmos.cmosimage.path"), 1);
  EXPECT_EQ(enabled("clock_cmos.cmosimage.rtc_init"), 1);
  num("clock_cmos.cmosimage.enabled")->set(0);
  EXPECT_EQ(enabled("clock_cmos.cmosimage.path"), 0);

  // The dependents follow the chosen name: "linux" makes the path and the initrd available, and
  // "none" takes the settings away again.
  enm("boot_params.load32bitos.which")->set_by_name("linux");
  EXPECT_EQ(enabled("boot_params.load32bitos.path"), 1);
  EXPECT_EQ(enabled("boot_params.load32bitos.initrd"), 1);
  enm("boot_params.load32bitos.which")->set_by_name("none");
  EXPECT_EQ(enabled("boot_params.load32bitos.iolog"), 0);

  // ATA device: present enables type etc.; the type selects disk or CD-ROM settings.
  num("ata.0.master.present")->set(1);
  EXPECT_EQ(enabled("ata.0.master.type"), 1);
  EXPECT_EQ(enabled("ata.0.master.model"), 1);
  EXPECT_EQ(enabled("ata.0.master.mode"), 1);
  EXPECT_EQ(enabled("ata.0.master.translation"), 1);
  // The device still has its default type and mode here. The status belongs to a CD-ROM and the
  // journal to certain disk modes, so turning the device on is not enough for either.
  EXPECT_EQ(enabled("ata.0.master.status"), 0);
  EXPECT_EQ(enabled("ata.0.master.journal"), 0);
  // The type swaps the two groups: the mode and geometry of a disk go off and the status comes on.
  num("ata.0.master.type")->set(QX_ATA_DEVICE_CDROM);
  EXPECT_EQ(enabled("ata.0.master.mode"), 0);
  EXPECT_EQ(enabled("ata.0.master.spt"), 0);
  EXPECT_EQ(enabled("ata.0.master.status"), 1);
  // The mode is available for a disk only, so the type goes back before the modes are tried.
  num("ata.0.master.type")->set(QX_ATA_DEVICE_DISK);
  EXPECT_EQ(enabled("ata.0.master.cylinders"), 1);
  for (const char *mode : {"undoable", "volatile", "vvfat"}) {
    enm("ata.0.master.mode")->set_by_name(mode);
    EXPECT_EQ(enabled("ata.0.master.journal"), 1) << mode;
  }
  // The loop leaves the journal enabled by "vvfat", so this shows that a mode can also turn it off
  // again.
  enm("ata.0.master.mode")->set_by_name("growing");
  EXPECT_EQ(enabled("ata.0.master.journal"), 0);
  num("ata.0.master.present")->set(0);

  num("ata.1.resources.enabled")->set(0);
  // Turning a channel off reaches down more than one level: its addresses, the drive lists and the
  // settings within a drive, such as slave.present, all go off.
  EXPECT_EQ(enabled("ata.1.resources.ioaddr1"), 0);
  EXPECT_EQ(enabled("ata.1.master"), 0);
  EXPECT_EQ(enabled("ata.1.slave.present"), 0);
  num("ata.1.resources.enabled")->set(1);

  num("floppy.0.devtype")->set(QX_FDD_350HD);
  EXPECT_EQ(enabled("floppy.0.path"), 1);
  // Two conditions apply: the drive type makes the path available, but the medium's settings also
  // wait for a real path. "disk.img" enables them, and an empty path counts like "none" and
  // disables them again.
  EXPECT_EQ(enabled("floppy.0.type"), 0);  // path "none"
  str("floppy.0.path")->set("disk.img");
  EXPECT_EQ(enabled("floppy.0.type"), 1);
  EXPECT_EQ(enabled("floppy.0.status"), 1);
  str("floppy.0.path")->set("");
  EXPECT_EQ(enabled("floppy.0.readonly"), 0);

  num("ports.usb.uhci.enabled")->set(1);
  EXPECT_EQ(enabled("ports.usb.uhci.port1"), 1);
  EXPECT_EQ(enabled("ports.usb.uhci.port2.options"), 1);
  // The two controllers are independent: enabling UHCI leaves the OHCI ports off.
  EXPECT_EQ(enabled("ports.usb.ohci.port1.device"), 0);

  num("sound.sb16.enabled")->set(1);
  EXPECT_EQ(enabled("sound.sb16.wavemode"), 1);
  EXPECT_EQ(enabled("sound.sb16.dmatimer"), 1);
  // Enabling the card is not enough for the output files. The log file comes on once the log level
  // is raised to 1 below, and the MIDI file stays off because its mode has not been changed.
  EXPECT_EQ(enabled("sound.sb16.midifile"), 0);
  EXPECT_EQ(enabled("sound.sb16.logfile"), 0);
  num("sound.sb16.loglevel")->set(1);
  EXPECT_EQ(enabled("sound.sb16.logfile"), 1);

  num("network.pnic.enabled")->set(1);
  num("misc.gdbstub.enabled")->set(1);
  // These two switches are disabled themselves. Setting them to 1 neither enables them nor the
  // settings beneath them, and it raises no panic.
  EXPECT_EQ(enabled("network.pnic.enabled"), 0);
  EXPECT_EQ(enabled("network.pnic.macaddr"), 0);
  EXPECT_EQ(enabled("misc.gdbstub.port"), 0);
  EXPECT_TRUE(panics().empty());
}

TEST_F(ConfigCatalogueTest, ResetKeepsGeneralAndRestoresDefaults) {
  // One value of each kind is changed before the reset: numbers, text and raw bytes. The two in
  // "general" must survive it, the others must return to the values that the Defaults test lists.
  num("general.restore")->set(1);
  num("general.benchmark")->set(7);
  str("display.vga_extension")->set("cirrus");
  str("floppy.0.path")->set("a.img");
  num("ata.2.resources.enabled")->set(1);
  str("network.ne2k.macaddr")->set("\x01\x02\x03\x04\x05\x06");
  qx_reset_options();
  EXPECT_EQ(value("general.restore"), 1);
  EXPECT_EQ(value("general.benchmark"), 7);
  EXPECT_EQ(text("display.vga_extension"), "vbe");
  EXPECT_EQ(text("floppy.0.path"), "none");
  EXPECT_EQ(value("ata.2.resources.enabled"), 0);
  EXPECT_EQ(std::memcmp(str("network.ne2k.macaddr")->getptr(), "\xfe\xfd\xde\xad\xbe\xef", 6), 0);
  // The reset leaves "general" alone, so these two are put back by hand; otherwise the changes
  // could reach later tests.
  num("general.restore")->set(0);
  num("general.benchmark")->set(0);
}

TEST_F(ConfigCatalogueTest, MenuListsShareTheirMembers) {
  qx_list_c *disk = static_cast<qx_list_c *>(param("menu.disk"));
  qx_list_c *win32 = static_cast<qx_list_c *>(param("menu.disk_win32"));
  ASSERT_EQ(disk->get_size(), 15);
  ASSERT_EQ(win32->get_size(), 6);
  // The pointers are compared, not the contents: a menu list holds the very same objects as the
  // home lists.
  EXPECT_EQ(disk->get(0), param("floppy.0"));
  EXPECT_EQ(disk->get(2), param("ata.0.resources"));
  EXPECT_EQ(disk->get(14), param("boot_params"));
  EXPECT_EQ(win32->get(1), param("ata.0"));
  // The members keep their home lists.
  EXPECT_EQ(param("floppy.0")->get_parent(), param("floppy"));
  // The path is looked up from the disk menu, where "0" is the member floppy.0. The new value is
  // then read by its full path, which shows that there is only one parameter behind both.
  SIM->get_param_num("0.devtype", disk)->set(QX_FDD_350DD);
  EXPECT_EQ(value("floppy.0.devtype"), QX_FDD_350DD);

  qx_list_c *rtmisc = static_cast<qx_list_c *>(param("menu.runtime.misc"));
  ASSERT_EQ(rtmisc->get_size(), 6);
  EXPECT_EQ(rtmisc->get_options(), 17u);
  EXPECT_STREQ(rtmisc->get(4)->get_group(), "SB16");
  EXPECT_STREQ(rtmisc->get(5)->get_group(), "SB16");
  // The list already holds its six members, so the seventh is refused: the size stays 6 and one
  // panic is recorded. The message gives the plain names, 'ips' and 'misc', and not the full
  // paths.
  rtmisc->add(param("cpu.ips"));
  EXPECT_EQ(rtmisc->get_size(), 6);
  ASSERT_EQ(panics().size(), 1u);
  EXPECT_EQ(panics()[0], "add param 'ips' to qx_list_c 'misc': list capacity exceeded");
  EXPECT_EQ(static_cast<qx_list_c *>(param("menu.runtime.cdrom"))->get_max_size(), 10);
}

}  // namespace
