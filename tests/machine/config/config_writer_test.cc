// The configuration writer: the written file against its expected text, the write/read/write
// round trip of a configuration that uses every keyword, quoting, and the failure results.
#include <cstring>

#include "tests/machine/config/config_test_support.h"

using namespace config_test;

namespace {

const std::string kData = std::string(MIRVO_SOURCE_DIR) + "/tests/machine/data";

// A user option with its own keyword, read and written through the simulator interface.
std::string test_option_value;
int parse_test_option(const char *, int num_params, char *params[]) {
  if (num_params != 2) return -1;
  test_option_value = params[1];
  return 0;
}
int save_test_option(FILE *fp) {
  if (!test_option_value.empty()) fprintf(fp, "mirvo_test_option: %s\n", test_option_value.c_str());
  return 0;
}

class ConfigWriterTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    setenv("MIRVO_CONFIG_DATA", kData.c_str(), 1);
    SIM->register_user_option("mirvo_test_option", parse_test_option, save_test_option);
    test_option_value.clear();
  }
  void TearDown() override {
    SIM->unregister_user_option("mirvo_test_option");
    num("general.config_interface")->set(0);
    qx_dbg.print_timestamps = 0;
    set_test_log_actions();
    ConfigTest::TearDown();
  }
  // Back to the state of a fresh start before reading another file.
  void fresh() {
    qx_reset_options();
    num("general.config_interface")->set(0);
    qx_dbg.print_timestamps = 0;
    test_option_value.clear();
    set_test_log_actions();
  }
};

TEST_F(ConfigWriterTest, EveryKeywordLoadsAndRoundTripsByteForByte) {
  TempDir dir;
  std::string first = dir.file("first.rc"), second = dir.file("second.rc");
  ASSERT_EQ(qx_read_configuration((kData + "/config_all_keywords.rc").c_str()), 0);
  // The one message of the file: this build has no internal debugger.
  std::vector<std::string> expected_messages = {
      kData + "/config_all_keywords.rc:55: Mirvo is not compiled with internal debugger support"};
  EXPECT_EQ(messages(), expected_messages);
  EXPECT_EQ(value("memory.standard.ram.size"), 128);
  EXPECT_EQ(text("ata.0.master.path"), "disk c.img");
  EXPECT_EQ(text("display.displaylib_options"), "title=My Machine, fast");
  EXPECT_EQ(test_option_value, "colour=blue");
  ASSERT_EQ(qx_write_configuration(first.c_str(), 0), 0);

  // The file as written, against its expected text.
  std::string written = read_file(first);
  EXPECT_EQ(written, read_file(kData + "/config_all_keywords.expected"));

  set_test_log_actions();
  fresh();
  clear_log();
  ASSERT_EQ(qx_read_configuration(first.c_str()), 0);
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(text("ata.0.master.path"), "disk c.img");
  EXPECT_EQ(text("ata.0.slave.model"), "");
  EXPECT_EQ(text("sound.sb16.logfile"), "sb16 log.txt");
  EXPECT_EQ(text("network.ne2k.script"), "ne2k up.sh");
  EXPECT_EQ(text("cpuid.brand_string"), "  Mirvo(R) Virtual CPU  ");
  EXPECT_EQ(value("cpuid.movbe"), 1);
  EXPECT_EQ(value("cpuid.fsgsbase"), 0);
  EXPECT_EQ(text("ports.usb.uhci.port2.device"), "tablet");
  EXPECT_EQ(qx_dbg.print_timestamps, 1);
  ASSERT_EQ(qx_write_configuration(second.c_str(), 0), 0);
  EXPECT_EQ(read_file(second), written);
}

TEST_F(ConfigWriterTest, QuotingKeepsValuesThatTheLineSyntaxWouldChange) {
  TempDir dir;
  std::string first = dir.file("q1.rc"), second = dir.file("q2.rc");
  str("log.filename")->set("my log.txt");
  str("log.prefix")->set("#%t, %e");
  str("keyboard_mouse.keyboard.keymap")->set("maps/a,b.map");
  str("ata.1.master.path")->set("say \"cheese\".iso");
  num("ata.1.master.type")->set(QX_ATA_DEVICE_CDROM);
  num("ata.1.master.present")->set(1);
  str("ata.1.master.model")->set("");
  ASSERT_EQ(qx_write_configuration(first.c_str(), 0), 0);
  std::string written = read_file(first);
  EXPECT_NE(written.find("log: \"my log.txt\"\n"), std::string::npos);
  EXPECT_NE(written.find("logprefix: \"#%t, %e\"\n"), std::string::npos);
  EXPECT_NE(written.find("keyboard_mapping: enabled=0, map=\"maps/a,b.map\"\n"), std::string::npos);
  // A quote cannot stand inside a value of this syntax: it is left out.
  EXPECT_NE(written.find("ata1-master: type=cdrom, path=\"say cheese.iso\", status=ejected, "
                         "biosdetect=auto, model=\"\"\n"),
            std::string::npos);
  fresh();
  ASSERT_EQ(qx_read_configuration(first.c_str()), 0);
  EXPECT_EQ(text("log.filename"), "my log.txt");
  EXPECT_EQ(text("log.prefix"), "#%t, %e");
  EXPECT_EQ(text("keyboard_mouse.keyboard.keymap"), "maps/a,b.map");
  EXPECT_EQ(text("ata.1.master.model"), "");
  ASSERT_EQ(qx_write_configuration(second.c_str(), 0), 0);
  EXPECT_EQ(read_file(second), written);
  EXPECT_TRUE(messages().empty());
}

TEST_F(ConfigWriterTest, DefaultsAndSpecialValues) {
  TempDir dir;
  std::string rc = dir.file("d.rc");
  str("memory.standard.rom.path")->set("");
  str("memory.standard.vgarom.path")->set("");
  num("floppy.1.devtype")->set(QX_FDD_350HD);
  str("floppy.1.path")->set("auto.img");
  num("floppy.1.type")->set(QX_FLOPPY_NONE);
  num("clock_cmos.time0")->set(0);
  ASSERT_EQ(qx_write_configuration(rc.c_str(), 0), 0);
  std::string w = read_file(rc);
  for (const char *expected :
       {"# configuration file generated by Mirvo\n",
        "plugin_ctrl: unmapped=1, biosdev=1, speaker=1, extfpuirq=1, gameport=1, pci_ide=1, "
        "acpi=1, ioapic=1\n",
        "config_interface: win32config\n",
        "display_library: win32\n",
        "memory: host=32, guest=32\n",
        "# no romimage\n",
        "# no vgaromimage\n",
        "boot: floppy\n",
        "floppy_bootsig_check: disabled=0\n",
        "# no floppya\n",
        "floppyb: type=1_44\n",
        "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n",
        "ata2: enabled=0\n",
        "parport1: enabled=1, file=\"\"\n",
        "parport2: enabled=0\n",
        "com1: enabled=1, mode=null, dev=\"\"\n",
        "usb_uhci: enabled=0\n",
        "i440fxsupport: enabled=1\n",
        "vga_update_interval: 50000\n",
        "vga: extension=vbe\n",
        "cpu: count=1, ips=4000000, reset_on_triple_fault=1, ignore_bad_msrs=1\n",
        "cpuid: cpuid_limit_winnt=0, mmx=1, sse=sse2, xapic=1, sep=1, aes=0, xsave=0, movbe=0, "
        "1g_pages=0, pcid=0, fsgsbase=0\n",
        "cpuid: stepping=3, vendor_string=\"GenuineIntel\", brand_string=\"              "
        "Intel(R) Pentium(R) 4 CPU        \"\n",
        "clock: sync=none, time0=0\n",
        "# no cmosimage\n",
        "ne2k: enabled=0\n",
        "pnic: enabled=0\n",
        "sb16: enabled=0\n",
        "# no loader\n",
        "log: -\n",
        "logprefix: %t%e%d\n",
        "panic: action=ask\n",
        "debug: action=ignore\n",
        "keyboard_type: mf\n",
        "keyboard_mapping: enabled=0, map=\n",
        "user_shortcut: keys=none\n",
        "mouse: enabled=0, type=ps2, toggle=ctrl+mbutton\n"}) {
    EXPECT_NE(w.find(expected), std::string::npos) << expected;
  }
  EXPECT_EQ(w.find("pcidev:"), std::string::npos);
  EXPECT_EQ(w.find("optromimage"), std::string::npos);
  EXPECT_EQ(w.find("ata0-master"), std::string::npos);
  // The epoch as initial CMOS time is read back as such, not as local time.
  fresh();
  ASSERT_EQ(qx_read_configuration(rc.c_str()), 0);
  EXPECT_EQ(value("clock_cmos.time0"), 0);
}

TEST_F(ConfigWriterTest, ChoiceOutsideItsRangeIsWrittenAsANumber) {
  TempDir dir;
  std::string rc = dir.file("r.rc");
  num("cpuid.sse")->set(9);  // the tree panics and keeps the value
  ASSERT_EQ(qx_write_configuration(rc.c_str(), 0), 0);
  EXPECT_NE(read_file(rc).find(", sse=9, "), std::string::npos);
}

TEST_F(ConfigWriterTest, ExistingFileAndFailures) {
  TempDir dir;
  std::string rc = dir.file("exists.rc");
  write_file(rc, "keep me\n");
  EXPECT_EQ(qx_write_configuration(rc.c_str(), 0), -2);
  EXPECT_EQ(read_file(rc), "keep me\n");
  EXPECT_EQ(qx_write_configuration(rc.c_str(), 1), 0);
  EXPECT_NE(read_file(rc), "keep me\n");
  EXPECT_EQ(qx_write_configuration(dir.file("no/such/folder/x.rc").c_str(), 1), -1);
  // Every write is checked: a full device fails the write.
  EXPECT_EQ(qx_write_configuration("/dev/full", 1), -1);
}

}  // namespace
