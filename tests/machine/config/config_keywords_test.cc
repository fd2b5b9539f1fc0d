// Every configuration keyword: accepted values, the settings they make, the messages (verbatim)
// and the partial application of a line that fails part-way.
#include <cstring>
#include <filesystem>

#include "tests/machine/config/config_test_support.h"

using namespace config_test;

namespace {

// One setting to compare after a configuration line has run. Both pointers are borrowed, so the
// text behind them has to outlive the run() call that uses it; string literals do.
struct Expect {
  const char *path;   // dotted path; "@default.N" is level N's default log action,
                      // "@print_timestamps" the debug flag
  const char *value;  // number, text, or hex bytes joined by ':' for a raw-byte setting
};

// One row of a keyword table. run() puts the settings back before each row, so a row depends on
// its own setup line and not on the rows above it. The strings are borrowed pointers, as in
// Expect.
struct Case {
  const char *setup;  // applied first (may be null)
  // The single configuration line under test, handed to line() as it stands.
  const char *line;
  // What line() has to return: 0 when the line is accepted, -1 when it is refused. A line can log
  // an "E:" message and still return 0.
  int result;
  // The complete list in the order logged. An empty list means the line has to be silent, since
  // run() compares the whole vector.
  std::vector<std::string> messages;  // "P:" panic, "E:" error
  // Settings read after the line, whether it passed or failed. For a refused line they pin down
  // which options were stored before the reading stopped. An empty list checks no setting.
  std::vector<Expect> expect;
};

// Turns the current state into text so that one string comparison serves numbers, strings and raw
// bytes. Paths starting with '@' are answered first because they do not name entries of the
// parameter tree. Any parameter that is not a string is cast to the numeric class, so a path in a
// table has to name a string or a numeric setting, not a group such as "floppy.0".
std::string actual_value(const char *path) {
  // The prefix is 9 characters long, so path + 9 is the level number: "@default.3" asks for the
  // default action of level 3.
  if (!strncmp(path, "@default.", 9)) {
    return std::to_string(SIM->get_default_log_action(atoi(path + 9)));
  }
  if (!strcmp(path, "@print_timestamps")) return std::to_string(qx_dbg.print_timestamps);
  qx_param_c *p = SIM->get_param(path);
  // A path that does not exist gives a text no table expects, so a misspelt path fails its check
  // and shows the name instead of dereferencing null.
  if (p == nullptr) return "<no parameter " + std::string(path) + ">";
  if (p->get_type() == QXT_PARAM_STRING) {
    qx_param_string_c *s = static_cast<qx_param_string_c *>(p);
    // Ordinary strings are compared as text. Raw ones may hold zero bytes or unprintable ones, so
    // they go on to the hex form below.
    if (!s->is_raw()) return s->getptr();
    std::string hex;
    // The loop covers the full size of the setting and does not stop at a zero byte. A MAC address
    // written as 1:2:3:4:5:6 therefore reads back as "01:02:03:04:05:06".
    for (int i = 0; i < s->get_maxsize(); i++) {
      // Room for exactly the separator, two hex digits and the terminating null.
      char b[4];
      // The cast to u8 matters where char is signed: the byte 0xb0 would otherwise be widened to a
      // negative int and print as ffffffb0, which snprintf would cut short. The first byte gets no
      // ':' in front.
      snprintf(b, sizeof(b), "%s%02x", i ? ":" : "", static_cast<u8>(s->getptr()[i]));
      hex += b;
    }
    return hex;
  }
  return std::to_string(static_cast<qx_param_num_c *>(p)->get64());
}

// Brings the table's value into the form actual_value() returns. Numbers are parsed and printed
// again in decimal, which lets a row use whichever base reads best. Strings, raw bytes and '@'
// paths are returned unchanged, so values for '@' paths have to be written in plain decimal. An
// unknown path also returns its value unchanged and then fails against the "<no parameter ...>"
// text.
std::string expected_value(const char *path, const char *value) {
  qx_param_c *p = path[0] == '@' ? nullptr : SIM->get_param(path);
  if (p != nullptr && p->get_type() != QXT_PARAM_STRING) {
    // Base 0 accepts both decimal and a 0x prefix: "0x1e8" becomes "488" and "1000" stays "1000".
    // A leading zero would make the number octal.
    return std::to_string(strtoll(value, nullptr, 0));
  }
  return value;
}

// Adds table-driven checking to ConfigTest. The settings, the log actions and qx_dbg are global
// state shared by the rows, which is why run() restores them around each one.
class ConfigKeywordTest : public ConfigTest {
 protected:
  // Puts back everything a row can change. The order matters at the end: the log is cleared last,
  // so that nothing logged while resetting is counted as a message of the next line.
  void restore() {
    qx_reset_options();
    // The config_interface rows store 1 here, so the value is set back explicitly.
    num("general.config_interface")->set(0);
    // This flag lives in qx_dbg and is not read through a parameter path, so it is cleared by
    // hand.
    qx_dbg.print_timestamps = 0;
    // The panic, error, info, debug and pass rows change the default log actions, and later rows
    // rely on the ones used for testing.
    set_test_log_actions();
    clear_log();
  }

  // Runs each row from restored settings: the setup line, the line under test, then its result,
  // its messages and its settings. The checks on the line itself are EXPECTs, so one wrong row
  // reports all its differences and the rows after it still run.
  void run(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      restore();
      if (c.setup) {
        // A row whose setup is refused says nothing about its own line, so this ASSERT leaves
        // run() at once, without running the rows that follow.
        ASSERT_EQ(line(c.setup), 0) << c.setup;
      }
      // Drops whatever the setup line logged; the messages compared below belong to the line under
      // test alone.
      clear_log();
      EXPECT_EQ(line(c.line), c.result) << c.line;
      std::vector<std::string> got;
      for (const LogLine &l : log_lines()) {
        // Only the panic level gets its own tag; any other level that was captured is marked "E:".
        got.push_back((l.level == LOGLEV_PANIC ? "P:" : "E:") + l.msg);
      }
      // Compares number, order and wording together, so an additional message fails the row just
      // as a missing one does.
      EXPECT_EQ(got, c.messages) << c.line;
      // Read after the line has finished, also when it was refused, which is how the partly
      // applied lines are checked.
      for (const Expect &e : c.expect) {
        EXPECT_EQ(actual_value(e.path), expected_value(e.path, e.value))
            << c.line << " -> " << e.path;
      }
    }
    // Leaves clean settings behind for whichever test runs next in the process.
    restore();
  }
};

// What stands in front of a message when the line comes from line() and not from a file. Lines
// read from a file carry "path:number: " in the same place, as BadOptionsAreNamedWithTheirLine
// checks.
const char *const kCtx = "cmdline args: ";

// Builds the expected form of a panic: P("ataX directive malformed.") gives "P:cmdline args: ataX
// directive malformed.", the same shape run() makes from a log line.
std::string P(const std::string &m) {
  return "P:" + std::string(kCtx) + m;
}
// The same for a message below panic level. A row that expects one usually goes with result 0, as
// the line is still accepted.
std::string E(const std::string &m) {
  return "E:" + std::string(kCtx) + m;
}

// Two codes are involved: type is the medium and devtype is the drive. The media codes checked run
// 1_2=11, 1_44=12, 2_88=13, 720k=14, 360k=15, 160k=16, 180k=17, 320k=18. The drive codes run
// 360k=1, 1_2=2, 720k=3, 1_44=4, 2_88=5. With type=1_2 followed by a 360k image the row ends with
// medium 15 in drive 2.
TEST_F(ConfigKeywordTest, Floppy) {
  // Options are applied from left to right and stay applied when a later one is refused: after
  // "1_44=a.img, colour=blue" the path still reads a.img. An empty path counts as no path, so
  // "1_44=, status=inserted" is refused just like a bare type= with status=inserted. Drive type
  // names are a shorter list than media names: 160k, 180k and 320k can be media but are not among
  // the accepted types.
  run({
      {nullptr,
       "floppya: 1_44=a.img, status=inserted",
       0,
       {},
       {{"floppy.0.type", "12"},
        {"floppy.0.path", "a.img"},
        {"floppy.0.status", "1"},
        {"floppy.0.devtype", "4"}}},
      // The media type derives the drive type before start-up, so the order matters.
      {nullptr, "floppyb: type=2_88, 1_44=b.img", 0, {}, {{"floppy.1.devtype", "4"}}},
      {nullptr, "floppyb: 1_44=b.img, type=2_88", 0, {}, {{"floppy.1.devtype", "5"}}},
      {nullptr,
       "floppya: type=720k, write_protected=1, status=ejected",
       0,
       {},
       {{"floppy.0.devtype", "3"}, {"floppy.0.readonly", "1"}, {"floppy.0.status", "0"}}},
      {nullptr,
       "floppya: type=1_2, 360k=x.img",
       0,
       {},
       {{"floppy.0.type", "15"}, {"floppy.0.devtype", "2"}}},
      {nullptr, "floppya: 2_88=e.img", 0, {}, {{"floppy.0.type", "13"}}},
      {nullptr, "floppya: 1_2=e.img", 0, {}, {{"floppy.0.type", "11"}}},
      {nullptr, "floppya: 720k=e.img", 0, {}, {{"floppy.0.type", "14"}}},
      {nullptr, "floppya: 160k=e.img", 0, {}, {{"floppy.0.type", "16"}}},
      {nullptr, "floppya: 180k=e.img", 0, {}, {{"floppy.0.type", "17"}}},
      {nullptr, "floppya: 320k=e.img", 0, {}, {{"floppy.0.type", "18"}}},
      {nullptr, "floppya: type=360k", 0, {}, {{"floppy.0.devtype", "1"}}},
      // A medium said to be in the drive needs its image.
      {nullptr,
       "floppya: type=1_44, status=inserted",
       -1,
       {P("floppya: status=inserted needs a medium and its path (for example 1_44=PATH or "
          "image=PATH)")},
       {}},
      {nullptr,
       "floppyb: 1_44=, status=inserted",
       -1,
       {P("floppyb: status=inserted needs a medium and its path (for example 1_44=PATH or "
          "image=PATH)")},
       {}},
      {nullptr,
       "floppya: type=3_5",
       -1,
       {P("floppya: unknown type '3_5'. (accepted: 2_88, 1_44, 1_2, 720k, 360k)")},
       {}},
      {nullptr,
       "floppyb: 1_44=a.img, colour=blue",
       -1,
       {P("floppyb attribute 'colour=blue' not understood.")},
       {{"floppy.1.path", "a.img"}}},
  });
}

// With image= the user names no medium, and its type is worked out from the size of the file, so
// real files are needed here and not just names.
TEST_F(ConfigKeywordTest, FloppyImageSize) {
  TempDir dir;
  std::string img = dir.file("f.img"), odd = dir.file("odd.img");
  // The file has to exist before resize_file can change its length.
  write_file(img, "");
  // 737280 bytes are 720 * 1024, the size that has to be recognised as a 720k medium. Only the
  // length matters to the check.
  std::filesystem::resize_file(img, 737280);
  // 1000 bytes match no supported medium, which gives the refused case.
  write_file(odd, std::string(1000, 'x'));
  EXPECT_EQ(line("floppya: image=" + img), 0);
  EXPECT_EQ(value("floppy.0.type"), QX_FLOPPY_720K);
  EXPECT_EQ(text("floppy.0.path"), img);
  EXPECT_EQ(line("floppyb: image=" + odd), -1);
  // An ASSERT, because the next check indexes element 0 and would read past the end of an empty
  // list.
  ASSERT_EQ(panics().size(), 1u);
  EXPECT_EQ(panics()[0],
            "cmdline args: floppyb image size doesn't match one of the supported types.");
}

// A channel line has a fixed shape. The one that begins with ioaddr1= instead of enabled= is
// refused with that parameter named, and a fifth parameter after irq= is refused whatever it says.
// A channel number that does not exist, such as ata4, gets the general message without a
// parameter. The addresses may be hex or decimal, which expected_value() evens out: 0x1e8 is
// compared as 488.
TEST_F(ConfigKeywordTest, AtaChannel) {
  run({
      {nullptr,
       "ata2: enabled=1, ioaddr1=0x1e8, ioaddr2=1000, irq=11",
       0,
       {},
       {{"ata.2.resources.enabled", "1"},
        {"ata.2.resources.ioaddr1", "0x1e8"},
        {"ata.2.resources.ioaddr2", "1000"},
        {"ata.2.resources.irq", "11"}}},
      {nullptr, "ata1: enabled=0", 0, {}, {{"ata.1.resources.enabled", "0"}}},
      {nullptr, "ata4: enabled=1", -1, {P("ataX directive malformed.")}, {}},
      {nullptr, "ata0: ioaddr1=0x1f0", -1, {P("ataX directive malformed at 'ioaddr1=0x1f0'.")}, {}},
      {nullptr,
       "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14, x=1",
       -1,
       {P("ataX directive malformed.")},
       {}},
  });
}

// A drive counts as present only once the line has passed: type=disk without a path is refused and
// present still reads 0. A line with path= but no type= is accepted, stores the path and also
// leaves present at 0. Codes seen in the rows: type cdrom=1, status inserted=1, mode growing=8,
// biosdetect cmos=2.
TEST_F(ConfigKeywordTest, AtaDevice) {
  // Logged below panic level, so the line still returns 0. It goes with a disk that has no
  // geometry at all, where heads become 16 and spt 63 while cylinders stay 0. As soon as one value
  // is given, nothing is filled in: with heads=4 alone, spt stays 0 and there is no message.
  const char *chs0 = "ataX-master/slave CHS set to 0/0/0 - autodetection enabled";
  // The translation codes are none=0, lba=1, large and echs=2, rechs=3, auto=4. The auto row first
  // sets none, so that reading 4 shows the line itself stored it. The two z- modes come without a
  // path=, yet the mode is the only thing reported, so the mode is refused before the missing
  // image is noticed. For an unknown mode after path=p.img, the path stays stored. Quotes around
  // model= are removed and the space inside is kept.
  run({
      {nullptr,
       "ata0-master: type=disk, path=c.img",
       0,
       {E(chs0)},
       {{"ata.0.master.present", "1"},
        {"ata.0.master.heads", "16"},
        {"ata.0.master.spt", "63"},
        {"ata.0.master.cylinders", "0"},
        {"ata.0.master.path", "c.img"}}},
      {nullptr,
       "ata0-master: path=c.img",
       0,
       {},
       {{"ata.0.master.present", "0"}, {"ata.0.master.path", "c.img"}}},
      // A disk with no image, and a CD-ROM said to hold a CD with none, stop the reading; an
      // empty CD-ROM drive needs no path.
      {nullptr,
       "ata0-master: type=disk",
       -1,
       {P("ata0-master: a disk needs path= (its image file)")},
       {{"ata.0.master.present", "0"}}},
      {nullptr,
       "ata1-master: type=cdrom, status=inserted",
       -1,
       {P("ata1-master: a cdrom with status=inserted needs path= (an ISO image or a host drive)")},
       {{"ata.1.master.present", "0"}}},
      {nullptr,
       "ata1-master: type=cdrom, status=ejected",
       0,
       {},
       {{"ata.1.master.present", "1"}, {"ata.1.master.type", "1"}}},
      {nullptr,
       "ata1-slave: type=cdrom, path=cd.iso, status=inserted, biosdetect=cmos, model=\"My CD\"",
       0,
       {},
       {{"ata.1.slave.present", "1"},
        {"ata.1.slave.type", "1"},
        {"ata.1.slave.status", "1"},
        {"ata.1.slave.biosdetect", "2"},
        {"ata.1.slave.model", "My CD"}}},
      {nullptr,
       "ata0-slave: type=disk, mode=growing, path=d.img, cylinders=100, heads=15, spt=61, "
       "translation=echs, journal=j.log",
       0,
       {},
       {{"ata.0.slave.mode", "8"},
        {"ata.0.slave.cylinders", "100"},
        {"ata.0.slave.heads", "15"},
        {"ata.0.slave.spt", "61"},
        {"ata.0.slave.translation", "2"},
        {"ata.0.slave.journal", "j.log"}}},
      {nullptr,
       "ata3-master: type=disk, path=x, heads=4, translation=lba, status=ejected",
       0,
       {},
       {{"ata.3.master.translation", "1"}, {"ata.3.master.heads", "4"}, {"ata.3.master.spt", "0"}}},
      {nullptr, "ata3-master: translation=large", 0, {}, {{"ata.3.master.translation", "2"}}},
      {nullptr, "ata3-master: translation=rechs", 0, {}, {{"ata.3.master.translation", "3"}}},
      {nullptr, "ata3-master: translation=none", 0, {}, {{"ata.3.master.translation", "0"}}},
      {"ata3-master: translation=none",
       "ata3-master: translation=auto",
       0,
       {},
       {{"ata.3.master.translation", "4"}}},
      // The modes of the list that no disk image has are refused at their line, with the names
      // that work.
      {nullptr,
       "ata0-master: type=disk, mode=z-volatile",
       -1,
       {P("ataX-master/slave mode 'z-volatile' not implemented yet (accepted: flat, concat, "
          "sparse, vmware3, vmware4, undoable, growing, volatile, "
          "vvfat)")},
       {}},
      {nullptr,
       "ata0-master: type=disk, mode=z-undoable",
       -1,
       {P("ataX-master/slave mode 'z-undoable' not implemented yet (accepted: flat, concat, "
          "sparse, vmware3, vmware4, undoable, growing, volatile, "
          "vvfat)")},
       {}},
      {nullptr,
       "ata0-master: type=disk, path=d.img, mode=external",
       -1,
       {P("ataX-master/slave mode 'external' not implemented yet (accepted: flat, concat, sparse, "
          "vmware3, vmware4, undoable, growing, volatile, "
          "vvfat)")},
       {}},
      {nullptr,
       "ata0-master: type=disk, path=d.img, mode=dll",
       -1,
       {P("ataX-master/slave mode 'dll' not implemented yet (accepted: flat, concat, sparse, "
          "vmware3, vmware4, undoable, growing, volatile, "
          "vvfat)")},
       {}},
      {nullptr,
       "ata0-master: type=tape",
       -1,
       {P("ataX-master/slave: unknown type 'tape' (accepted: disk, cdrom)")},
       {}},
      {nullptr,
       "ata0-master: path=p.img, mode=foo",
       -1,
       {P("ataX-master/slave: unknown mode 'foo' (accepted: flat, concat, sparse, vmware3, "
          "vmware4, undoable, growing, volatile, "
          "vvfat)")},
       {{"ata.0.master.path", "p.img"}}},
      {nullptr,
       "ata0-master: biosdetect=foo",
       -1,
       {P("ataX-master/slave: unknown biosdetect 'foo' (accepted: none, auto, cmos)")},
       {}},
      {nullptr,
       "ata0-master: translation=foo",
       -1,
       {P("ataX-master/slave directive malformed at 'translation=foo'.")},
       {}},
      {nullptr, "ata5-master: type=disk", -1, {P("ataX-master/slave directive malformed.")}, {}},
      {nullptr, "ata0-middle: type=disk", -1, {P("ataX-master/slave directive malformed.")}, {}},
  });
}

// Boot drives are coded floppy=1, disk=2, cdrom=3, network=4, with a and c accepted for floppy and
// disk, so "c, a, cdrom" reads 2, 1, 3. At most three may be listed, and a repeat is refused
// whether or not the two stand next to each other. Drives are stored as they are read: "disk,
// tape" fails on the second name with drive 1 already set to 2.
TEST_F(ConfigKeywordTest, BootAndLog) {
  // The "@default.N" rows show the numbering of the log levels, debug=0, info=1, error=2, panic=3,
  // pass=4, and of the actions, ignore=0, report=1, ask=2, fatal=3. These rows change the actions
  // used by the logging itself, so restore() has to run before the next row. The signature check
  // is switched with disabled=1; enabled=1 is refused as malformed.
  run({
      {nullptr,
       "boot: c, a, cdrom",
       0,
       {},
       {{"boot_params.boot_drive1", "2"},
        {"boot_params.boot_drive2", "1"},
        {"boot_params.boot_drive3", "3"}}},
      {nullptr, "boot: network", 0, {}, {{"boot_params.boot_drive1", "4"}}},
      {nullptr,
       "boot: floppy, disk",
       0,
       {},
       {{"boot_params.boot_drive1", "1"}, {"boot_params.boot_drive2", "2"}}},
      {nullptr,
       "boot: cdrom, floppy, cdrom",
       -1,
       {P("a boot drive appears twice in boot sequence.")},
       {}},
      {nullptr, "boot: disk, disk", -1, {P("a boot drive appears twice in boot sequence.")}, {}},
      {nullptr,
       "boot: none",
       -1,
       {P("first boot drive must be one of 'floppy', 'disk' or 'cdrom'.")},
       {{"boot_params.boot_drive1", "1"}}},
      {nullptr,
       "boot: disk, tape",
       -1,
       {P("boot directive with unknown boot drive 'tape'.  use 'floppy', 'disk', 'cdrom' or "
          "'network'.")},
       {{"boot_params.boot_drive1", "2"}}},
      {nullptr, "boot: a, c, cdrom, network", -1, {P("boot directive: wrong # args.")}, {}},
      {nullptr, "floppy_bootsig_check: disabled=1", 0, {}, {{"boot_params.floppy_sig_check", "1"}}},
      {nullptr,
       "floppy_bootsig_check: enabled=1",
       -1,
       {P("floppy_bootsig_check directive malformed.")},
       {}},
      {nullptr, "log: mirvo.log", 0, {}, {{"log.filename", "mirvo.log"}}},
      {nullptr, "log: a, b", -1, {P("log directive has wrong # args.")}, {}},
      {nullptr, "logprefix: %t%d", 0, {}, {{"log.prefix", "%t%d"}}},
      {nullptr, "logprefix: a, b", -1, {P("logprefix directive has wrong # args.")}, {}},
      {nullptr, "debugger_log: dbg.log", 0, {}, {{"log.debugger_filename", "dbg.log"}}},
      {nullptr, "debugger_log: a, b", -1, {P("debugger_log directive has wrong # args.")}, {}},
      {nullptr, "panic: action=report", 0, {}, {{"@default.3", "1"}}},
      {nullptr, "pass: action=ask", 0, {}, {{"@default.4", "2"}}},
      {nullptr, "error: action=ignore", 0, {}, {{"@default.2", "0"}}},
      {nullptr, "info: action=fatal", 0, {}, {{"@default.1", "3"}}},
      {nullptr, "debug: action=report", 0, {}, {{"@default.0", "1"}}},
      {nullptr, "debug: action=maybe", -1, {P("debug directive malformed.")}, {}},
      {nullptr, "panic: report", -1, {P("panic directive malformed.")}, {}},
      {nullptr, "pass: action=fatal, x", -1, {P("pass directive malformed.")}, {}},
      {nullptr, "error: action=ask, x", -1, {P("error directive malformed.")}, {}},
      {nullptr, "info: action=ask, x", -1, {P("info directive malformed.")}, {}},
  });
}

// The length limits are tested on both sides. A vendor string has exactly 12 characters:
// GenuineInte has 11 and GenuineIntelX has 13, and both are refused. A brand string may have up to
// 48, so 49 is refused here and 48 is accepted after the table. The sse code is the position in
// the accepted list counted from 0, which makes sse4_2 number 6.
TEST_F(ConfigKeywordTest, ProcessorAndMemory) {
  // The row with the 49-character brand takes c_str() from a temporary string. That is valid
  // because the temporary lives until the end of the full expression, which is the whole run()
  // call; moving the table into a variable first would leave the pointer dangling. megs: sets
  // guest and host size to the same number, while memory: needs both given. When hots=2 is
  // refused, guest=64 has already been stored.
  run({
      {nullptr,
       "cpu: count=1, ips=10000000, reset_on_triple_fault=0, ignore_bad_msrs=0, "
       "msrs=\"my msrs.def\"",
       0,
       {},
       {{"cpu.ips", "10000000"},
        {"cpu.reset_on_triple_fault", "0"},
        {"cpu.ignore_bad_msrs", "0"},
        {"cpu.msrs", "my msrs.def"}}},
      {nullptr,
       "cpu: count=0",
       -1,
       {P("at least one CPU thread should be defined, cpu directive malformed")},
       {}},
      {nullptr,
       "cpu: count=1:2:1",
       -1,
       {P("cpu: 'count=1:2:1' is out of range 1 to 1")},
       {{"cpu.n_cores", "1"}}},
      {nullptr,
       "cpu: ips=5000000, turbo=1",
       -1,
       {P("cpu directive malformed at 'turbo=1'.")},
       {{"cpu.ips", "5000000"}}},
      {nullptr,
       "cpu: reset_on_triple_fault=yes",
       -1,
       {P("cpu directive malformed at 'reset_on_triple_fault=yes'.")},
       {}},
      {nullptr,
       "cpuid: vendor_string=AuthenticAMD, brand_string=\"My CPU\", stepping=5, sse=sse4_2, "
       "mmx=0, aes=1, movbe=1, sep=0, xsave=1, xapic=0, 1g_pages=1, pcid=1, fsgsbase=1, "
       "cpuid_limit_winnt=1",
       0,
       {},
       {{"cpuid.vendor_string", "AuthenticAMD"},
        {"cpuid.brand_string", "My CPU"},
        {"cpuid.stepping", "5"},
        {"cpuid.sse", "6"},
        {"cpuid.mmx", "0"},
        {"cpuid.aes", "1"},
        {"cpuid.movbe", "1"},
        {"cpuid.sep", "0"},
        {"cpuid.xsave", "1"},
        {"cpuid.xapic", "0"},
        {"cpuid.1g_pages", "1"},
        {"cpuid.pcid", "1"},
        {"cpuid.fsgsbase", "1"},
        {"cpuid.cpuid_limit_winnt", "1"}}},
      {nullptr,
       "cpuid: vendor_string=GenuineInte",
       -1,
       {P("cpuid directive malformed at 'vendor_string=GenuineInte'.")},
       {}},
      {nullptr,
       "cpuid: vendor_string=GenuineIntelX",
       -1,
       {P("cpuid directive malformed at 'vendor_string=GenuineIntelX'.")},
       {}},
      {nullptr,
       ("cpuid: brand_string=" + std::string(49, 'b')).c_str(),
       -1,
       {P("cpuid directive malformed at 'brand_string=" + std::string(49, 'b') + "'.")},
       {}},
      {nullptr,
       "cpuid: sse=avx",
       -1,
       {P("unsupported sse option. (accepted: none, sse, sse2, sse3, ssse3, sse4_1, "
          "sse4_2)")},
       {}},
      {nullptr,
       "cpuid: aes=1, mmx=2",
       -1,
       {P("cpuid directive malformed at 'mmx=2'.")},
       {{"cpuid.aes", "1"}}},
      {nullptr, "cpuid: avx=1", -1, {P("cpuid directive malformed at 'avx=1'.")}, {}},
      {nullptr,
       "megs: 64",
       0,
       {},
       {{"memory.standard.ram.size", "64"}, {"memory.standard.ram.host_size", "64"}}},
      // The size's own unit may be written.
      {nullptr,
       "megs: 48M",
       0,
       {},
       {{"memory.standard.ram.size", "48"}, {"memory.standard.ram.host_size", "48"}}},
      {nullptr, "megs: 96MB", 0, {}, {{"memory.standard.ram.size", "96"}}},
      {nullptr, "megs: 64, 32", -1, {P("megs directive: wrong # args.")}, {}},
      {nullptr,
       "memory: guest=512, host=256",
       0,
       {},
       {{"memory.standard.ram.size", "512"}, {"memory.standard.ram.host_size", "256"}}},
      {nullptr, "memory: guest=512", -1, {P("memory directive malformed.")}, {}},
      {nullptr,
       "memory: guest=64, hots=2",
       -1,
       {P("memory directive malformed at 'hots=2'.")},
       {{"memory.standard.ram.size", "64"}}},
  });
  // The longest brand string that fits. It is built at run time and compared with what was stored,
  // to show that the last character is not cut off.
  std::string brand(48, 'b');
  EXPECT_EQ(line("cpuid: brand_string=" + brand), 0);
  EXPECT_EQ(text("cpuid.brand_string"), brand);
}

// romimage and vgaromimage want file= first, and the address of romimage is optional. optromimage
// and optramimage want exactly two parameters, file= and address=, and take them in either order.
// Their number has to be one that exists: 1 and 4 work for optromimage, 3 works for optramimage,
// while 5 and 0 are answered with "not supported".
TEST_F(ConfigKeywordTest, RomImages) {
  // The row with a setup line shows that leaving out address= sets it back to 0 and does not keep
  // the 0xe0000 of an earlier romimage line. 851968 is 0xd0000 in decimal, so the rows for images
  // 1 and 4 store the same address in both notations. A misspelt adress=1 is refused after the
  // file has been stored.
  run({
      {nullptr,
       "romimage: file=a.bin",
       0,
       {},
       {{"memory.standard.rom.path", "a.bin"}, {"memory.standard.rom.addr", "0"}}},
      {"romimage: file=a.bin, address=0xe0000",
       "romimage: file=b.bin",
       0,
       {},
       {{"memory.standard.rom.addr", "0"}}},
      {nullptr,
       "romimage: address=0xf0000",
       -1,
       {P("romimage directive malformed at 'address=0xf0000'.")},
       {}},
      {nullptr, "romimage: file=a, address=1, x", -1, {P("romimage directive: wrong # args.")}, {}},
      {nullptr,
       "romimage: file=a, adress=1",
       -1,
       {P("romimage directive malformed at 'adress=1'.")},
       {{"memory.standard.rom.path", "a"}}},
      {nullptr, "vgaromimage: file=vga.bin", 0, {}, {{"memory.standard.vgarom.path", "vga.bin"}}},
      {nullptr,
       "vgaromimage: vga.bin",
       -1,
       {P("vgaromimage directive malformed at 'vga.bin'.")},
       {}},
      {nullptr, "vgaromimage: file=a, file=b", -1, {P("vgaromimage directive: wrong # args.")}, {}},
      {nullptr,
       "optromimage1: file=opt.rom, address=0xd0000",
       0,
       {},
       {{"memory.optrom.1.path", "opt.rom"}, {"memory.optrom.1.addr", "0xd0000"}}},
      {nullptr,
       "optromimage4: address=851968, file=four.rom",
       0,
       {},
       {{"memory.optrom.4.path", "four.rom"}, {"memory.optrom.4.addr", "851968"}}},
      {nullptr, "optromimage5: file=a, address=0", -1, {P("optromimage5: not supported")}, {}},
      {nullptr, "optromimage2: file=a", -1, {P("optromimage2 directive: wrong # args.")}, {}},
      {nullptr,
       "optromimage2: file=a, adress=0",
       -1,
       {P("optromimage2 directive malformed at 'adress=0'.")},
       {}},
      {nullptr,
       "optramimage3: file=ram.img, address=0x10000",
       0,
       {},
       {{"memory.optram.3.path", "ram.img"}, {"memory.optram.3.addr", "0x10000"}}},
      {nullptr, "optramimage0: file=a, address=0", -1, {P("optramimage0: not supported")}, {}},
      // The number is the whole rest of the keyword.
      {nullptr, "optramimage1x: file=a, address=0", -1, {P("optramimage1x: not supported")}, {}},
      {nullptr, "optramimage1: file=a", -1, {P("optramimage1 directive: wrong # args.")}, {}},
      {nullptr,
       "optramimage1: path=a, address=0",
       -1,
       {P("optramimage1 directive malformed at 'path=a'.")},
       {}},
  });
}

// Each minimum is tested at its edge: a serial delay of 5 passes and 4 is refused, leaving 250; a
// paste delay of 1000 passes and 999 is refused, leaving 100000. The number of arguments is
// checked before their values, so "keyboard_paste_delay: 1, 2" complains about the count although
// 1 is also too small.
TEST_F(ConfigKeywordTest, DisplayKeyboardMouse) {
  // Named choices are stored as their position in the accepted list, counted from 0: imps2=2,
  // f12=3, at=1, textconfig=1, rfb=1, nogui=2. Some parameters are passed over without a message:
  // vga: colours=256 leaves the extension at vbe, and extra=1 after a keyboard map or colour=1
  // after a display library changes nothing. fullscreen: and screenmode: are accepted but store
  // nothing. A key combination written without dashes is stored, with a warning; a single key such
  // as win gives none.
  run({
      {nullptr, "vga_update_interval: 100000", 0, {}, {{"display.vga_update_interval", "100000"}}},
      {nullptr,
       "vga_update_interval: 1, 2",
       -1,
       {P("vga_update_interval directive: wrong # args.")},
       {}},
      {nullptr, "vga: extension=cirrus", 0, {}, {{"display.vga_extension", "cirrus"}}},
      {nullptr, "vga: colours=256", 0, {}, {{"display.vga_extension", "vbe"}}},
      {nullptr, "vga: extension=cirrus, x", -1, {P("vga directive: wrong # args.")}, {}},
      {nullptr, "keyboard_serial_delay: 5", 0, {}, {{"keyboard_mouse.keyboard.serial_delay", "5"}}},
      {nullptr,
       "keyboard_serial_delay: 4",
       -1,
       {P("keyboard_serial_delay not big enough!")},
       {{"keyboard_mouse.keyboard.serial_delay", "250"}}},
      {nullptr,
       "keyboard_serial_delay: 5, 6",
       -1,
       {P("keyboard_serial_delay directive: wrong # args.")},
       {}},
      {nullptr,
       "keyboard_paste_delay: 1000",
       0,
       {},
       {{"keyboard_mouse.keyboard.paste_delay", "1000"}}},
      {nullptr,
       "keyboard_paste_delay: 999",
       -1,
       {P("keyboard_paste_delay not big enough!")},
       {{"keyboard_mouse.keyboard.paste_delay", "100000"}}},
      {nullptr,
       "keyboard_paste_delay: 1, 2",
       -1,
       {P("keyboard_paste_delay directive: wrong # args.")},
       {}},
      {nullptr, "text_snapshot_check: enabled=1", 0, {}, {{"misc.text_snapshot_check", "1"}}},
      {nullptr, "text_snapshot_check: on", -1, {P("text_snapshot_check directive malformed.")}, {}},
      {nullptr,
       "text_snapshot_check: enabled=1, x",
       -1,
       {P("text_snapshot_check directive: wrong # args.")},
       {}},
      {nullptr,
       "mouse: enabled=1, type=imps2, toggle=f12",
       0,
       {},
       {{"keyboard_mouse.mouse.enabled", "1"},
        {"keyboard_mouse.mouse.type", "2"},
        {"keyboard_mouse.mouse.toggle", "3"}}},
      {nullptr,
       "mouse: type=trackball",
       -1,
       {P("mouse type 'trackball' not available (accepted: none, ps2, imps2, serial, "
          "serial_wheel, serial_msys)")},
       {}},
      {nullptr,
       "mouse: toggle=ctrl",
       -1,
       {P("mouse toggle method 'ctrl' not available (accepted: ctrl+mbutton, ctrl+f10, "
          "ctrl+alt, f12)")},
       {}},
      {nullptr,
       "mouse: enabled=1, speed=2",
       -1,
       {P("mouse directive malformed at 'speed=2'.")},
       {{"keyboard_mouse.mouse.enabled", "1"}}},
      {nullptr, "mouse: enabled=on", -1, {P("mouse directive malformed at 'enabled=on'.")}, {}},
      {nullptr, "private_colormap: enabled=1", 0, {}, {{"display.private_colormap", "1"}}},
      {nullptr,
       "private_colormap: enabled=x",
       -1,
       {P("private_colormap directive malformed.")},
       {}},
      {nullptr,
       "private_colormap: enabled=1, x",
       -1,
       {P("private_colormap directive malformed.")},
       {}},
      {nullptr, "fullscreen: enabled=1", 0, {}, {{"display.fullscreen", "0"}}},
      {nullptr, "screenmode: name=x", 0, {}, {{"display.screenmode", ""}}},
      {nullptr, "keyboard_type: at", 0, {}, {{"keyboard_mouse.keyboard.type", "1"}}},
      {nullptr,
       "keyboard_type: ps2",
       -1,
       {P("keyboard_type directive: wrong arg 'ps2'. (accepted: xt, at, mf)")},
       {}},
      {nullptr, "keyboard_type: at, mf", -1, {P("keyboard_type directive: wrong # args.")}, {}},
      {nullptr,
       "keyboard_mapping: enabled=1, map=de.map",
       0,
       {},
       {{"keyboard_mouse.keyboard.use_mapping", "1"},
        {"keyboard_mouse.keyboard.keymap", "de.map"}}},
      {nullptr,
       "keyboardmapping: enabled=0, map=x.map, extra=1",
       0,
       {},
       {{"keyboard_mouse.keyboard.use_mapping", "0"}, {"keyboard_mouse.keyboard.keymap", "x.map"}}},
      {nullptr,
       "user_shortcut: keys=ctrl-alt-del",
       0,
       {},
       {{"keyboard_mouse.keyboard.user_shortcut", "ctrl-alt-del"}}},
      {nullptr,
       "user_shortcut: keys=ctrlaltdel",
       0,
       {E("user_shortcut: old-style syntax detected")},
       {{"keyboard_mouse.keyboard.user_shortcut", "ctrlaltdel"}}},
      {nullptr,
       "user_shortcut: keys=win",
       0,
       {},
       {{"keyboard_mouse.keyboard.user_shortcut", "win"}}},
      {nullptr,
       "user_shortcut: ctrl-alt-del",
       -1,
       {P("user_shortcut directive malformed at 'ctrl-alt-del'.")},
       {}},
      {nullptr,
       "user_shortcut: keys=a, keys=b",
       -1,
       {P("user_shortcut directive: wrong # args.")},
       {}},
      {nullptr, "config_interface: textconfig", 0, {}, {{"general.config_interface", "1"}}},
      {nullptr,
       "config_interface: wx",
       -1,
       {P("config_interface 'wx' not available (accepted: win32config, textconfig)")},
       {}},
      {nullptr, "config_interface: a, b", -1, {P("config_interface directive: wrong # args.")}, {}},
      {nullptr,
       "display_library: nogui, options=\"a b\"",
       0,
       {},
       {{"display.display_library", "2"}, {"display.displaylib_options", "a b"}}},
      {nullptr,
       "display_library: rfb, colour=1",
       0,
       {},
       {{"display.display_library", "1"}, {"display.displaylib_options", ""}}},
      {nullptr,
       "display_library: sdl",
       -1,
       {P("display library 'sdl' not available (accepted: win32, rfb, nogui)")},
       {}},
      {nullptr,
       "display_library: rfb, options=x, y",
       -1,
       {P("display_library directive: wrong # args.")},
       {}},
  });
}

// Devices can be switched on by what else the line says. com3 with enabled=0 and a dev= ends up
// enabled, com2 is enabled by mode= alone, and parport2 by file= alone. For sb16 the dmatimer
// decides: enabled=1 without one reads back as 0, a dmatimer without enabled= reads back as 1, and
// enabled=0 wins over a dmatimer.
TEST_F(ConfigKeywordTest, SerialParallelUsbSound) {
  // An unknown parameter is treated differently by keyword. For sb16, parport and the usb
  // controllers it is logged and the line returns 0; for com it is a panic and the line returns
  // -1, even though the text says "ignored", and enabled=1 before it stays stored. A port that is
  // not a number from 1 up (comA, com0) is malformed, while com5 and parport3 are out of range. In
  // port2=disk:usb.img the colon belongs to the value.
  run({
      {nullptr,
       "sb16: enabled=1, midimode=1, midi=m.mid, wavemode=2, wave=w.wav, loglevel=3, "
       "log=sb.log, dmatimer=600000",
       0,
       {},
       {{"sound.sb16.enabled", "1"},
        {"sound.sb16.midimode", "1"},
        {"sound.sb16.midifile", "m.mid"},
        {"sound.sb16.wavemode", "2"},
        {"sound.sb16.wavefile", "w.wav"},
        {"sound.sb16.loglevel", "3"},
        {"sound.sb16.logfile", "sb.log"},
        {"sound.sb16.dmatimer", "600000"}}},
      {nullptr,
       "sb16: enabled=1, midimode=1",
       0,
       {},
       {{"sound.sb16.enabled", "0"}, {"sound.sb16.midimode", "1"}}},
      {nullptr,
       "sb16: dmatimer=600000, foo=1",
       0,
       {E("unknown parameter for sb16 ignored.")},
       {{"sound.sb16.enabled", "1"}}},
      {nullptr, "sb16: enabled=0, dmatimer=1", 0, {}, {{"sound.sb16.enabled", "0"}}},
      {nullptr,
       "com1: enabled=1, mode=file, dev=out.txt",
       0,
       {},
       {{"ports.serial.1.enabled", "1"},
        {"ports.serial.1.mode", "1"},
        {"ports.serial.1.dev", "out.txt"}}},
      {nullptr,
       "com2: mode=socket-server",
       0,
       {},
       {{"ports.serial.2.enabled", "1"}, {"ports.serial.2.mode", "10"}}},
      {nullptr,
       "com3: enabled=0, dev=/dev/ttyS0",
       0,
       {},
       {{"ports.serial.3.enabled", "1"}, {"ports.serial.3.dev", "/dev/ttyS0"}}},
      {nullptr, "com1: enabled=0", 0, {}, {{"ports.serial.1.enabled", "0"}}},
      {nullptr, "comA: enabled=1", -1, {P("comX directive malformed.")}, {}},
      {nullptr, "com0: enabled=1", -1, {P("comX directive malformed.")}, {}},
      {nullptr, "com5: enabled=1", -1, {P("comX port number out of range.")}, {}},
      {nullptr,
       "com4: mode=modem",
       -1,
       {P("com4 serial port mode 'modem' not available (accepted: null, file, pipe, "
          "pipe-client, pipe-server, mouse, socket, socket-client, socket-server)")},
       {}},
      // term and raw are names of the setting, but no port has them.
      {nullptr,
       "com1: mode=term",
       -1,
       {P("com1 serial port mode 'term' not available (accepted: null, file, pipe, "
          "pipe-client, pipe-server, mouse, socket, socket-client, socket-server)")},
       {{"ports.serial.1.mode", "0"}}},
      {nullptr,
       "com2: enabled=1, speed=9600",
       -1,
       {P("unknown parameter for com2 ignored.")},
       {{"ports.serial.2.enabled", "1"}}},
      {nullptr,
       "parport2: file=lpt.out",
       0,
       {},
       {{"ports.parallel.2.enabled", "1"}, {"ports.parallel.2.outfile", "lpt.out"}}},
      {nullptr, "parport1: enabled=0", 0, {}, {{"ports.parallel.1.enabled", "0"}}},
      {nullptr, "parport3: enabled=1", -1, {P("parportX port number out of range.")}, {}},
      {nullptr, "parportX: enabled=1", -1, {P("parportX directive malformed.")}, {}},
      {nullptr,
       "parport1: enabled=1, mode=x",
       0,
       {E("unknown parameter for parport1 ignored.")},
       {}},
      {nullptr,
       "usb1: enabled=1",
       -1,
       {P("'usb1' directive is now deprecated, use 'usb_uhci' instead")},
       {}},
      {nullptr,
       "usb_uhci: enabled=1, port1=mouse, options1=\"speed:full\", port2=disk:usb.img, "
       "options2=x",
       0,
       {},
       {{"ports.usb.uhci.enabled", "1"},
        {"ports.usb.uhci.port1.device", "mouse"},
        {"ports.usb.uhci.port1.options", "speed:full"},
        {"ports.usb.uhci.port2.device", "disk:usb.img"},
        {"ports.usb.uhci.port2.options", "x"}}},
      {nullptr,
       "usb_uhci: enabled=1, port3=hub",
       0,
       {E("unknown parameter 'port3=hub' for usb_uhci ignored.")},
       {{"ports.usb.uhci.enabled", "1"}}},
      {nullptr,
       "usb_ohci: enabled=1, port2=tablet, speed=full",
       0,
       {E("unknown parameter 'speed=full' for usb_ohci ignored.")},
       {{"ports.usb.ohci.enabled", "1"}, {"ports.usb.ohci.port2.device", "tablet"}}},
  });
}

// Unknown things range from tolerated to fatal, and the rows fix which is which. A slot number
// that does not exist (slot6) is logged and the rest of the line is applied, but an unknown device
// in a valid slot refuses the line, leaving that slot empty and the earlier slot set. gdbstub is
// refused, whereas magic_break only logs and returns 0.
TEST_F(ConfigKeywordTest, PciClockAndDebug) {
  // Codes seen here: sync none=0, realtime=1, slowdown=2, both=3, and time0 local=1, utc=2, any
  // other number being kept as the time itself. A CMOS image is enabled by having a path, with or
  // without file= in front; rtc_init=image alone leaves it at 0. plugin_ctrl works from left to
  // right and stops at the unknown name, so speaker is already 0 while acpi, listed after it,
  // still reads 1. Hex numbers may use 0X and capital digits.
  run({
      {nullptr,
       "i440fxsupport: enabled=1, slot1=ne2k, slot5=cirrus",
       0,
       {},
       {{"pci.i440fx_support", "1"}, {"pci.slot.1", "ne2k"}, {"pci.slot.5", "cirrus"}}},
      {nullptr, "i440fxsupport: enabled=0", 0, {}, {{"pci.i440fx_support", "0"}}},
      {nullptr,
       "i440fxsupport: slot6=x, slot2=usb_ohci",
       0,
       {E("unknown pci slot number ignored.")},
       {{"pci.slot.2", "usb_ohci"}}},
      // A device no slot takes (here a misspelt one) is refused at its line, with the names.
      {nullptr,
       "i440fxsupport: slot1=ne2k, slot2=pcivag",
       -1,
       {P("i440fxsupport: unknown device 'pcivag' in slot2 (accepted: pcivga, cirrus, ne2k, "
          "usb_uhci, usb_ohci)")},
       {{"pci.slot.1", "ne2k"}, {"pci.slot.2", ""}}},
      {nullptr, "vga: extension=", 0, {}, {{"display.vga_extension", ""}}},
      {nullptr,
       "vga: extension=cirus",
       -1,
       {P("vga: unknown extension 'cirus' (accepted: vbe, cirrus, none)")},
       {{"display.vga_extension", "vbe"}}},
      {nullptr, "i440fxsupport: agp=1", -1, {P("i440fxsupport: unknown parameter 'agp=1'.")}, {}},
      {nullptr,
       "pcidev: vendor=0x8086, device=4660",
       0,
       {},
       {{"pci.pcidev.vendor", "0x8086"}, {"pci.pcidev.device", "4660"}}},
      {nullptr,
       "pcidev: device=0X8139, vendor=0X10EC",
       0,
       {},
       {{"pci.pcidev.vendor", "0x10ec"}, {"pci.pcidev.device", "0x8139"}}},
      {nullptr, "pcidev: vendor=1", -1, {P("pcidev directive malformed.")}, {}},
      {nullptr,
       "pcidev: vendor=1, class=2",
       0,
       {E("unknown parameter for pcidev ignored.")},
       {{"pci.pcidev.vendor", "1"}}},
      {nullptr,
       "cmosimage: file=cmos.img, rtc_init=image",
       0,
       {},
       {{"clock_cmos.cmosimage.path", "cmos.img"},
        {"clock_cmos.cmosimage.rtc_init", "1"},
        {"clock_cmos.cmosimage.enabled", "1"}}},
      {nullptr,
       "cmosimage: other.img, rtc_init=time0",
       0,
       {},
       {{"clock_cmos.cmosimage.path", "other.img"},
        {"clock_cmos.cmosimage.rtc_init", "0"},
        {"clock_cmos.cmosimage.enabled", "1"}}},
      {nullptr, "cmosimage: rtc_init=image", 0, {}, {{"clock_cmos.cmosimage.enabled", "0"}}},
      {nullptr,
       "clock: sync=realtime, time0=utc",
       0,
       {},
       {{"clock_cmos.clock_sync", "1"}, {"clock_cmos.time0", "2"}}},
      {nullptr,
       "clock: sync=both, time0=local",
       0,
       {},
       {{"clock_cmos.clock_sync", "3"}, {"clock_cmos.time0", "1"}}},
      {nullptr,
       "clock: sync=slowdown, time0=946684800",
       0,
       {},
       {{"clock_cmos.clock_sync", "2"}, {"clock_cmos.time0", "946684800"}}},
      // An unknown method is ignored, as are names in another case, and the line goes on; the
      // warning names the methods.
      {nullptr,
       "clock: sync=warp, time0=utc",
       0,
       {E("clock: unknown sync method 'warp' ignored (accepted: none, realtime, slowdown, both)")},
       {{"clock_cmos.clock_sync", "0"}, {"clock_cmos.time0", "2"}}},
      {nullptr,
       "clock: sync=Slowdown",
       0,
       {E("clock: unknown sync method 'Slowdown' ignored (accepted: none, realtime, slowdown, "
          "both)")},
       {{"clock_cmos.clock_sync", "0"}}},
      {nullptr, "clock: rate=2", 0, {E("unknown parameter for clock ignored.")}, {}},
      {nullptr, "gdbstub: enabled=1", -1, {P("Mirvo is not compiled with gdbstub support")}, {}},
      {nullptr,
       "magic_break: enabled=1",
       0,
       {E("Mirvo is not compiled with internal debugger support")},
       {}},
      {nullptr, "debug_symbols: file=x.sym", 0, {}, {}},
      {nullptr, "print_timestamps: enabled=1", 0, {}, {{"@print_timestamps", "1"}}},
      {nullptr,
       "print_timestamps: enabled=2",
       -1,
       {P("print_timestamps directive malformed at 'enabled=2'.")},
       {}},
      {nullptr,
       "print_timestamps: enabled=1, x",
       -1,
       {P("print_timestamps directive: wrong # args.")},
       {}},
      {nullptr, "port_e9_hack: enabled=1", 0, {}, {{"misc.port_e9_hack", "1"}}},
      {nullptr, "port_e9_hack: 1", -1, {P("port_e9_hack directive malformed.")}, {}},
      {nullptr, "port_e9_hack: enabled=1, x", -1, {P("port_e9_hack directive: wrong # args.")}, {}},
      {nullptr,
       "plugin_ctrl: speaker=0, gameport=0",
       0,
       {},
       {{"misc.plugin_ctrl.speaker", "0"}, {"misc.plugin_ctrl.gameport", "0"}}},
      {nullptr,
       "plugin_ctrl: speaker=0, sound=1, acpi=0",
       -1,
       {P("unknown optional plugin 'sound'")},
       {{"misc.plugin_ctrl.speaker", "0"}, {"misc.plugin_ctrl.acpi", "1"}}},
      {nullptr,
       "plugin_ctrl: speaker",
       -1,
       {P("plugin_ctrl directive malformed at 'speaker'.")},
       {}},
      {nullptr, "bogus: 1", -1, {P("directive 'bogus' not understood")}, {}},
  });
}

// An ne2k card needs ioaddr, irq and mac, but not necessarily on one line: after a complete setup
// line, "irq=11" alone is accepted and the card stays enabled. When something is missing, the
// options that were given remain stored (irq reads 10) and enabled stays 0. The missing ioaddr and
// irq are reported before a missing mac. The pnic card needs only its mac.
TEST_F(ConfigKeywordTest, NetworkCards) {
  const char *mac = "mac=b0:c4:20:00:00:01";
  // A complete line, used both as a line under test and as the setup of others. It is a named
  // variable, so the c_str() pointers in the table stay valid for the whole run() call.
  std::string full = std::string("ne2k: ioaddr=0x280, irq=10, ") + mac +
                     ", ethmod=vnet, ethdev=eth0, script=\"/etc/ne2k up.sh\"";
  // The two rows with a PCI setup differ only in enabled=1 and enabled=0: naming the card in a
  // slot frees it from ioaddr and irq only while the i440fx support is on. Single-digit MAC parts
  // are accepted and read back as two digits each. ethmod is stored as its position in the
  // accepted list, so vnet is 2. The quoted script path keeps its space.
  run({
      {nullptr,
       "ne2k: ioaddr=0x300, irq=10",
       -1,
       {P("ne2k directive incomplete (mac address is required)")},
       {{"network.ne2k.enabled", "0"}, {"network.ne2k.irq", "10"}}},
      {nullptr,
       full.c_str(),
       0,
       {},
       {{"network.ne2k.enabled", "1"},
        {"network.ne2k.ioaddr", "0x280"},
        {"network.ne2k.irq", "10"},
        {"network.ne2k.macaddr", "b0:c4:20:00:00:01"},
        {"network.ne2k.ethmod", "2"},
        {"network.ne2k.ethdev", "eth0"},
        {"network.ne2k.script", "/etc/ne2k up.sh"}}},
      {nullptr,
       "ne2k: enabled=1",
       -1,
       {P("ne2k directive incomplete (ioaddr and irq are required)")},
       {{"network.ne2k.enabled", "0"}}},
      {full.c_str(), "ne2k: enabled=0", 0, {}, {{"network.ne2k.enabled", "0"}}},
      {full.c_str(),
       "ne2k: irq=11",
       0,
       {},
       {{"network.ne2k.enabled", "1"}, {"network.ne2k.irq", "11"}}},
      {nullptr, "ne2k: enabled=0", 0, {}, {{"network.ne2k.enabled", "0"}}},
      {nullptr, "ne2k: mac=b0:c4:20", -1, {P("ne2k mac address malformed.")}, {}},
      {nullptr,
       "ne2k: ethmod=tap",
       -1,
       {P("ethernet module 'tap' not available (accepted: null, win32, vnet)")},
       {}},
      {nullptr,
       "ne2k: speed=100, ioaddr=0x300, irq=9, mac=1:2:3:4:5:6",
       0,
       {E("unknown parameter 'speed=100' for ne2k ignored.")},
       {{"network.ne2k.enabled", "1"}, {"network.ne2k.macaddr", "01:02:03:04:05:06"}}},
      // A card in a PCI slot needs only its MAC.
      {"i440fxsupport: enabled=1, slot2=ne2k",
       "ne2k: mac=1:2:3:4:5:6",
       0,
       {},
       {{"network.ne2k.enabled", "1"}}},
      {"i440fxsupport: enabled=0, slot2=ne2k",
       "ne2k: mac=1:2:3:4:5:6",
       -1,
       {P("ne2k directive incomplete (ioaddr and irq are required)")},
       {}},
      {nullptr,
       "pnic: mac=b0:c4:20:00:00:02, ethmod=null, ethdev=eth1, script=none",
       0,
       {},
       {{"network.pnic.enabled", "1"},
        {"network.pnic.macaddr", "b0:c4:20:00:00:02"},
        {"network.pnic.ethdev", "eth1"}}},
      {nullptr,
       "pnic: ethdev=eth1",
       -1,
       {P("pnic directive incomplete (mac is required)")},
       {{"network.pnic.ethdev", "eth1"}}},
      {nullptr, "pnic: mac=1:2", -1, {P("pnic mac address malformed.")}, {}},
      {nullptr,
       "pnic: ethmod=tap",
       -1,
       {P("ethernet module 'tap' not available (accepted: null, win32, vnet)")},
       {}},
      {nullptr,
       "pnic: colour=1, mac=1:2:3:4:5:6",
       0,
       {E("unknown parameter 'colour=1' for pnic ignored.")},
       {{"network.pnic.enabled", "1"}}},
      {"pnic: mac=1:2:3:4:5:6", "pnic: enabled=0", 0, {}, {{"network.pnic.enabled", "0"}}},
  });
}

// The parameters are positional although they carry names: os=, then path=, then iolog=, with
// initrd= as an optional fourth. Swapping path and iolog is therefore refused at 'iolog=l', by
// which time os=linux is already stored as 1. Two parameters are too few and fail on the count
// before any of them is looked at by name. The other system, nullkernel, is stored as 2 and leaves
// initrd empty.
TEST_F(ConfigKeywordTest, KernelLoader) {
  run({
      {nullptr,
       "load32bitOSImage: os=linux, path=vmlinux, iolog=io.log, initrd=initrd.img",
       0,
       {},
       {{"boot_params.load32bitos.which", "1"},
        {"boot_params.load32bitos.path", "vmlinux"},
        {"boot_params.load32bitos.iolog", "io.log"},
        {"boot_params.load32bitos.initrd", "initrd.img"}}},
      {nullptr,
       "load32bitOSImage: os=nullkernel, path=k, iolog=l",
       0,
       {},
       {{"boot_params.load32bitos.which", "2"}, {"boot_params.load32bitos.initrd", ""}}},
      {nullptr,
       "load32bitOSImage: os=hurd, path=k, iolog=l",
       -1,
       {P("load32bitOSImage: unsupported OS.")},
       {}},
      {nullptr,
       "load32bitOSImage: os=linux, path=k",
       -1,
       {P("load32bitOSImage directive: wrong # args.")},
       {}},
      {nullptr,
       "load32bitOSImage: os=linux, iolog=l, path=k",
       -1,
       {P("load32bitOSImage: directive malformed at 'iolog=l'.")},
       {{"boot_params.load32bitos.which", "1"}}},
      {nullptr,
       "load32bitOSImage: linux, path=k, iolog=l",
       -1,
       {P("load32bitOSImage: directive malformed at 'linux'.")},
       {}},
  });
}

// Counts the calls to parse_my_option, so the test can tell a refusal by the handler from a line
// that did not reach it.
int user_option_calls = 0;
// Handler for a keyword the reader does not know itself. It accepts exactly one form, "x=1" as the
// second of two parameters, given in the "cmdline args" context.
int parse_my_option(const char *context, int num_params, char *params[]) {
  user_option_calls++;
  // The count is tested before params[1] is read; the && stops there when there are fewer
  // parameters.
  return (!strcmp(context, "cmdline args") && num_params == 2 && !strcmp(params[1], "x=1")) ? 0
                                                                                            : -1;
}

// An unknown keyword is normally refused, as "bogus: 1" shows. Once registered, it goes to the
// handler, whose return value becomes the result of the line.
TEST_F(ConfigKeywordTest, UserOptionsTakeUnknownKeywords) {
  // An ASSERT, since without the handler the following lines would be refused as unknown keywords
  // and prove nothing.
  ASSERT_EQ(SIM->register_user_option("my_option", parse_my_option, nullptr), 1);
  EXPECT_EQ(line("my_option: x=1"), 0);
  // The handler returns -1 for this value, and that has to come back as the result of the line.
  EXPECT_EQ(line("my_option: x=2"), -1);
  // Both lines reached the handler, the refused one included.
  EXPECT_EQ(user_option_calls, 2);
  // A refusal by the handler adds no message from the reader; reporting it is left to the handler.
  EXPECT_TRUE(messages().empty());
  // The registration is held by SIM and not by the test, so it is taken back here to keep
  // my_option unknown to other tests.
  SIM->unregister_user_option("my_option");
}

}  // namespace

namespace {

// A number outside its setting's range fails its line, names the option as the user wrote it,
// the range and the file:line, and stores nothing; an option a directive does not know is named.
TEST_F(ConfigKeywordTest, BadOptionsAreNamedWithTheirLine) {
  // These lines are read from a real file, because the file name and the line number are part of
  // what is checked.
  TempDir dir;
  std::string rc = dir.file("mirvorc");
  // One refused line. The message is written without its "file:line: " prefix, which the loop
  // adds. The path has to name a numeric setting, as it is read through value() into an s64.
  struct bad_t {
    const char *line;
    std::string message;
    const char *path;  // keeps its default
  };
  // The setting to watch is not always the one that was written wrongly. For sb16 with enabled=yes
  // it is the dmatimer behind it, which must not be stored because the reading stops first; for a
  // bad heads= or typ= it is present, which must not be set. The message repeats the whole option
  // as typed, so "count=1:x" is quoted in full although only its second part is wrong. In 0x17g
  // the digits up to 7 are good and the rest, 'g', is named. The last MAC part, 1ff, is too long.
  const bad_t cases[] = {
      // Both sizes take the number; host_size has the narrower range.
      {"megs: 65536", "megs: '65536' is out of range 1 to 2048", "memory.standard.ram.size"},
      {"memory: guest=64, host=0", "memory: 'host=0' is out of range 1 to 2048",
       "memory.standard.ram.host_size"},
      {"ata0-master: type=disk, path=c.img, heads=300",
       "ata0-master: 'heads=300' is out of range 0 to 255", "ata.0.master.present"},
      {"ata1: enabled=1, ioaddr1=0x170, ioaddr2=0x370, irq=16",
       "ata1: 'irq=16' is out of range 0 to 15", "ata.1.resources.irq"},
      {"cpu: ips=0", "cpu: 'ips=0' is out of range 200000 to 4294967295", "cpu.ips"},
      {"ne2k: ioaddr=0x10000, irq=3, mac=b0:c4:20:00:00:01",
       "ne2k: 'ioaddr=0x10000' is out of range 0 to 65535", "network.ne2k.ioaddr"},
      {"vga_update_interval: 100", "vga_update_interval: '100' is out of range 40000 to 4294967295",
       "display.vga_update_interval"},
      {"keyboard_mapping: enabled=2", "keyboard_mapping: 'enabled=2' is out of range 0 to 1",
       "keyboard_mouse.keyboard.use_mapping"},
      {"ata0-master: typ=disk, path=c.img", "ataX-master/slave directive malformed at 'typ=disk'.",
       "ata.0.master.present"},
      // A number is taken as written or refused: never a word, a fraction, a unit or trailing
      // text read as some other number.
      {"megs: sixty-four", "megs: 'sixty-four' is not a number", "memory.standard.ram.size"},
      {"megs: 1G", "megs: '1G' is not a number of megabytes (M or MB is the only unit)",
       "memory.standard.ram.size"},
      {"megs: 64KB", "megs: '64KB' is not a number of megabytes (M or MB is the only unit)",
       "memory.standard.ram.size"},
      {"megs: 1.5", "megs: '1.5' is not a whole number", "memory.standard.ram.size"},
      {"megs: 99999999999999999999", "megs: '99999999999999999999' is too large",
       "memory.standard.ram.size"},
      {"cpu: ips=abc", "cpu: 'ips=abc' is not a number", "cpu.ips"},
      {"cpu: ips=", "cpu: 'ips=' is empty: a number belongs here", "cpu.ips"},
      {"cpu: ips=90000000x", "cpu: 'ips=90000000x' is not a number (it goes on with 'x')",
       "cpu.ips"},
      {"cpu: count=two", "cpu: 'count=two' is not a number", "cpu.n_processors"},
      {"cpu: count=1:x", "cpu: 'count=1:x' is not a number", "cpu.n_cores"},
      {"ata0-master: type=disk, path=c.img, cylinders=abc",
       "ata0-master: 'cylinders=abc' is not a number", "ata.0.master.cylinders"},
      {"ata1: enabled=1, ioaddr1=0x17g",
       "ata1: 'ioaddr1=0x17g' is not a number (it goes on with 'g')", "ata.1.resources.ioaddr1"},
      {"sb16: enabled=yes, dmatimer=600000", "sb16: 'enabled=yes' is not a number",
       "sound.sb16.dmatimer"},
      {"clock: time0=now", "clock: 'time0=now' is not a number", "clock_cmos.time0"},
      {"keyboard_serial_delay: 250us",
       "keyboard_serial_delay: '250us' is not a number (it goes on "
       "with 'us')",
       "keyboard_mouse.keyboard.serial_delay"},
      {"ne2k: ioaddr=0x300, irq=9, mac=b0:c4:20:00:00:1ff", "ne2k mac address malformed.",
       "network.ne2k.enabled"},
  };
  // The checks are EXPECTs, so each line is tried even when an earlier one fails, and the trace
  // names the line a failure belongs to.
  for (const bad_t &c : cases) {
    SCOPED_TRACE(c.line);
    // Starts from default settings, without anything a former line may have stored.
    restore();
    // Taken after the restore and before the reading, so it is the default the setting has to
    // keep. Reading it here spares the table from repeating default values.
    s64 before = value(c.path);
    write_file(rc, std::string("# a machine\n") + c.line + "\n");
    EXPECT_EQ(qx_read_configuration(rc.c_str()), -1);
    // Exactly two panics, in this order: the cause with its file and line, then the closing one
    // that says the file as a whole could not be read. For the first row the cause is rc + ":2:
    // megs: '65536' is out of range 1 to 2048".
    EXPECT_EQ(panics(), (std::vector<std::string>{rc + ":2: " + c.message,
                                                  "reading from " + rc + " failed"}));
    // A refused number leaves its setting untouched; it is not clipped to the nearest end of the
    // range.
    EXPECT_EQ(value(c.path), before);
  }
  // The loop ends right after a refused file, so the settings and the log are put back for later
  // tests.
  restore();
}

}  // namespace
