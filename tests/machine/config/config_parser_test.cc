// The configuration-file reader: line splitting, quotes, comments, $NAME references, the file
// reader with its line numbers and #include, the default file search, the command line and the
// change handlers.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/osdep.h"
#include "tests/machine/config/config_test_support.h"

using namespace config_test;

namespace {

// Drives the configuration reader from single lines, whole files, command-line arguments and
// direct parameter changes, then compares three things: the return code, the values left in the
// parameter tree and the messages logged. A bad line can raise a panic message and still return 0,
// so most tests check code and messages separately. Messages pile up within a test until
// clear_log() is called, which is why counts and indexes are taken right after it or from the
// start. Tests that change process-wide state, such as the working directory, the init-done flag
// or QXSHARE, put it back before they end.
class ConfigParserTest : public ConfigTest {};

TEST_F(ConfigParserTest, BlankAndCommentLinesAreIgnored) {
  for (const char *l : {"", "   ", "\t \t", "# a comment", "#megs: 64", "   # indented comment"}) {
    EXPECT_EQ(line(l), 0) << l;
  }
  // The ignored "#megs: 64" would show up here as 64 if the leading # were not honoured.
  EXPECT_EQ(value("memory.standard.ram.size"), 32);
  EXPECT_TRUE(messages().empty());
}

TEST_F(ConfigParserTest, KeywordWithoutValuesFails) {
  EXPECT_EQ(line("megs:"), -1);
  // Blanks before the colon and after it do not count as a parameter, so this line fails just like
  // the one with nothing after the colon.
  EXPECT_EQ(line("megs :   "), -1);
  ASSERT_EQ(panics().size(), 2u);
  EXPECT_EQ(panics()[0], "cmdline args: a mirvorc option needs at least one parameter");
}

TEST_F(ConfigParserTest, QuotesKeepBlanksAndCommasBlanksOutsideAreDropped) {
  EXPECT_EQ(line("romimage :  file = \"/roms/my bios, v2.bin\" ,  address = 0xF0000"), 0);
  EXPECT_EQ(text("memory.standard.rom.path"), "/roms/my bios, v2.bin");
  EXPECT_EQ(value("memory.standard.rom.addr"), 0xf0000);
  // 983040 is 0xF0000 in decimal; numbers are accepted in both notations.
  EXPECT_EQ(line("romimage: file=b.bin, address=983040"), 0);
  EXPECT_EQ(value("memory.standard.rom.addr"), 0xf0000);
  // Consecutive commas count as one; later colons are ordinary characters.
  EXPECT_EQ(line("romimage: file=c:/x.bin,,, address=0x1000"), 0);
  EXPECT_EQ(text("memory.standard.rom.path"), "c:/x.bin");
  EXPECT_EQ(value("memory.standard.rom.addr"), 0x1000);
  EXPECT_TRUE(messages().empty());
}

TEST_F(ConfigParserTest, CommentEndsTheLineOutsideQuotes) {
  EXPECT_EQ(line("megs: 64 # sixty-four"), 0);
  EXPECT_EQ(value("memory.standard.ram.size"), 64);
  // The # inside the quotes belongs to the file name, while the one after the address starts the
  // comment. If the comment were parsed as well, its address=0x3000 would replace 0x2000.
  EXPECT_EQ(line("romimage: file=\"a#b.bin\", address=0x2000 # trailing, address=0x3000"), 0);
  EXPECT_EQ(text("memory.standard.rom.path"), "a#b.bin");
  EXPECT_EQ(value("memory.standard.rom.addr"), 0x2000);
  // A quoted value still open at the end of the line is dropped, with a warning that names it;
  // the values before it still apply.
  EXPECT_EQ(line("romimage: file=\"open.bin"), -1);
  // Dropping the only value leaves the keyword alone, so the line fails with the same message as a
  // keyword without parameters.
  EXPECT_EQ(panics().back(), "cmdline args: a mirvorc option needs at least one parameter");
  clear_log();
  // The second argument replaces "cmdline args" as the place named in messages. The open quote
  // swallows the comma too, so the dropped value is reported as one piece, without its quote
  // character.
  EXPECT_EQ(line("romimage: file=kept.bin, address=\"0x4000, x", "rc:7"), 0);
  EXPECT_EQ(text("memory.standard.rom.path"), "kept.bin");
  // The 0x2000 set earlier in this test does not survive a romimage line whose address is missing
  // or dropped.
  EXPECT_EQ(value("memory.standard.rom.addr"), 0);
  EXPECT_EQ(errors(), std::vector<std::string>{"rc:7: a quoted value is not closed at the end of "
                                               "the line: 'address=0x4000, x' dropped"});
}

TEST_F(ConfigParserTest, TooManyParametersDropsTheRest) {
  // The keyword takes one of the 40 places: keyword, enabled=1 and 37 fillers make 39, so kept.map
  // is the 40th and last one accepted.
  std::string l = "keyboard_mapping: enabled=1";
  for (int i = 0; i < 37; i++) l += ", x=1";
  l += ", map=kept.map, map=dropped.map";  // 40th and 41st parameters
  // Going over the limit raises a panic message but does not fail the line; the parameters that
  // fit are applied.
  EXPECT_EQ(line(l), 0);
  ASSERT_EQ(panics().size(), 1u);
  EXPECT_EQ(panics()[0], "cmdline args: too many parameters, max is 40\n");
  EXPECT_EQ(value("keyboard_mouse.keyboard.use_mapping"), 1);
  EXPECT_EQ(text("keyboard_mouse.keyboard.keymap"), "kept.map");
}

TEST_F(ConfigParserTest, EnvironmentReferences) {
  setenv("MIRVO_TEST_DIR", "/data/roms", 1);
  setenv("MIRVO_A", "x", 1);
  unsetenv("MIRVO_UNSET_VAR");
  EXPECT_EQ(line("romimage: file=$MIRVO_TEST_DIR/bios.bin"), 0);
  EXPECT_EQ(text("memory.standard.rom.path"), "/data/roms/bios.bin");
  EXPECT_TRUE(messages().empty());

  // A digit ends the name and is copied; a quote right after a name is copied as it stands.
  EXPECT_EQ(line("romimage: file=$MIRVO_A9"), 0);
  EXPECT_EQ(text("memory.standard.rom.path"), "x9");
  // Were this quote to open a quoted section, the value would be unclosed at the end of the line
  // and dropped.
  EXPECT_EQ(line("romimage: file=$MIRVO_A\"b"), 0);
  EXPECT_EQ(text("memory.standard.rom.path"), "x\"b");

  // An unset variable expands to nothing and the rest of the value is kept, so the line still
  // returns 0 although a panic message is logged.
  EXPECT_EQ(line("romimage: file=$MIRVO_UNSET_VAR/bios.bin"), 0);
  EXPECT_EQ(text("memory.standard.rom.path"), "/bios.bin");
  // The digit ends the name before it begins, so the name looked up is empty and 5.bin is copied
  // as text.
  EXPECT_EQ(line("romimage: file=$5.bin"), 0);
  EXPECT_EQ(text("memory.standard.rom.path"), "5.bin");
  ASSERT_EQ(panics().size(), 2u);
  EXPECT_EQ(panics()[0], "cmdline args: could not look up environment variable 'MIRVO_UNSET_VAR'");
  EXPECT_EQ(panics()[1], "cmdline args: could not look up environment variable ''");
  // In a file the line is named.
  TempDir dir;
  std::string rc = dir.file("env.rc");
  write_file(rc, "megs: 16\nromimage: file=$MIRVO_UNSET_VAR/bios.bin\n");
  clear_log();
  // The faulty reference sits on the second line so that the number in the message is not just the
  // first one.
  EXPECT_EQ(qx_read_configuration(rc.c_str()), 0);
  EXPECT_EQ(panics(), (std::vector<std::string>{
                          rc + ":2: could not look up environment variable 'MIRVO_UNSET_VAR'"}));
}

TEST_F(ConfigParserTest, ShareVariableFallsBackToTheHostShareFolder) {
  const char *saved = getenv("QXSHARE");
  // Copied at once, because the setenv and unsetenv calls below may invalidate the pointer getenv
  // returned.
  std::string keep = saved ? saved : "";
  unsetenv("QXSHARE");
  char share[4096];
  qx_get_share_dir(share, sizeof(share));
  EXPECT_EQ(line("vgaromimage: file=$QXSHARE/VGABIOS"), 0);
  EXPECT_EQ(text("memory.standard.vgarom.path"), std::string(share) + "/VGABIOS");
  // A value in the environment wins over the host folder used above.
  setenv("QXSHARE", "/opt/share", 1);
  EXPECT_EQ(line("vgaromimage: file=$QXSHARE/VGABIOS"), 0);
  EXPECT_EQ(text("memory.standard.vgarom.path"), "/opt/share/VGABIOS");
  if (saved) {
    setenv("QXSHARE", keep.c_str(), 1);
  } else {
    unsetenv("QXSHARE");
  }
  EXPECT_TRUE(messages().empty());
}

TEST_F(ConfigParserTest, OverlongShareFolderIsRefusedNotCut) {
  const char *saved = getenv("QXSHARE");
  std::string keep = saved ? saved : "";
  // The path is 301 characters with its slash, above the limit of 259. The result must be a null
  // pointer and not a shortened path, which would name a different folder.
  std::string longdir = "/" + std::string(300, 's');
  setenv("QXSHARE", longdir.c_str(), 1);
  EXPECT_EQ(qx_get_share_folder_buffered(), nullptr);
  ASSERT_EQ(panics().size(), 1u);
  EXPECT_EQ(panics()[0], "share folder '" + longdir + "' is too long (at most 259 characters)");
  if (saved) {
    setenv("QXSHARE", keep.c_str(), 1);
  } else {
    unsetenv("QXSHARE");
  }
}

TEST_F(ConfigParserTest, LongLinesAreReadWholeAndLineNumbersStayRight) {
  TempDir dir;
  std::string rc = dir.file("long.rc");
  std::string longpath(600, 'p');
  // Split at 510 characters, the tail of line 1 would be a keyword of its own.
  std::string content = "# " + std::string(600, 'x') + ": bogus\n";
  // The CR LF ending belongs to this line alone; the plain LF lines around it show that both
  // endings can be mixed in one file.
  content += "keyboard_mapping: enabled=1, map=" + longpath + "\r\n";
  content += "megs: 48\n";
  // The blank line still counts, which makes the nonsense line number 5.
  content += "\n";
  content += "nonsense: 1\n";
  content += "megs: 96\n";
  write_file(rc, content);
  // An unknown directive ends the reading and fails the file, but the settings made before it stay
  // in place.
  EXPECT_EQ(qx_read_configuration(rc.c_str()), -1);
  // The 600-character path is read whole and then cut to 511 characters when it is stored.
  EXPECT_EQ(text("keyboard_mouse.keyboard.keymap"), longpath.substr(0, 511));
  EXPECT_EQ(value("memory.standard.ram.size"), 48);  // the line after the failing one is not read
  ASSERT_EQ(panics().size(), 2u);
  EXPECT_EQ(panics()[0], rc + ":5: directive 'nonsense' not understood");
  EXPECT_EQ(panics()[1], "reading from " + rc + " failed");
  // The count of open files must return to zero after a failure as well, or a later top-level read
  // would be taken for an include.
  EXPECT_EQ(mirvorc_include_count, 0);
}

TEST_F(ConfigParserTest, MissingFileFails) {
  EXPECT_EQ(qx_read_configuration("/nonexistent/mirvorc"), -1);
  ASSERT_EQ(panics().size(), 1u);
  EXPECT_EQ(panics()[0], "reading from /nonexistent/mirvorc failed: No such file or directory");
}

// Only text of a bounded size is read: a device, a pipe or a huge file cannot hang the run. An
// include of anything but a regular file is refused like an include that cannot be read.
TEST_F(ConfigParserTest, OnlyBoundedTextIsRead) {
  // An endless run of zero bytes has no line end, so the reader has to stop at the first NUL and
  // not wait for a newline.
  EXPECT_EQ(qx_read_configuration("/dev/zero"), -1);
  EXPECT_EQ(panics(), (std::vector<std::string>{
                          "/dev/zero:1: the line holds a NUL byte: not a configuration file",
                          "reading from /dev/zero failed"}));
  TempDir dir;
  std::string big = dir.file("big.rc");
  // From here on this local string hides the text() helper used in the other tests.
  std::string text;
  while (text.size() <= QX_MAX_CONFIG_FILE_SIZE) text += "# " + std::string(1000, 'c') + "\n";
  // The file holds nothing but comment lines, so its size is the only thing that can make it fail.
  write_file(big, text);
  clear_log();
  EXPECT_EQ(qx_read_configuration(big.c_str()), -1);
  ASSERT_EQ(panics().size(), 2u);
  // The first line that does not fit whole is named.
  std::string at = std::to_string(QX_MAX_CONFIG_FILE_SIZE / 1003 + 1);
  EXPECT_EQ(panics()[0], big + ":" + at + ": the file is larger than " +
                             std::to_string(QX_MAX_CONFIG_FILE_SIZE) +
                             " bytes: not a configuration file");

  std::string top = dir.file("top.rc");
  std::string fifo = dir.file("fifo");  // with no writer, opening it would wait for ever
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A character device, a pipe and a directory: three kinds of path that exist but are not regular
  // files.
  for (const std::string &target : {std::string("/dev/zero"), fifo, dir.path()}) {
    SCOPED_TRACE(target);
    // The megs lines on both sides of the include tell the outcomes apart: 48 means that reading
    // went on past the refused line, 16 that it stopped there.
    write_file(top, std::string("megs: 16\n#include ") + target + "\nmegs: 48\n");
    clear_log();
    EXPECT_EQ(qx_read_configuration(top.c_str()), 0);
    EXPECT_EQ(value("memory.standard.ram.size"), 48);
    EXPECT_EQ(panics(), (std::vector<std::string>{top + ":2: reading from " + target +
                                                  " failed: not a regular file"}));
  }
  EXPECT_EQ(mirvorc_include_count, 0);
}

TEST_F(ConfigParserTest, ReadingPushesTheDefaultLogActionsIntoEveryModule) {
  TempDir dir;
  std::string rc = dir.file("log.rc");
  write_file(rc, "info: action=report\n");
  // Set to a different action first, so that ACT_REPORT afterwards can only come from the file.
  genlog->setonoff(LOGLEV_INFO, ACT_IGNORE);
  EXPECT_EQ(qx_read_configuration(rc.c_str()), 0);
  EXPECT_EQ(genlog->getonoff(LOGLEV_INFO), ACT_REPORT);
  EXPECT_EQ(siminterface_log->getonoff(LOGLEV_INFO), ACT_REPORT);
  // The log objects outlive this test, so the action read from the file must not carry over into
  // the next one.
  set_test_log_actions();
}

TEST_F(ConfigParserTest, IncludeOneLevel) {
  TempDir dir;
  std::string top = dir.file("top.rc"), inc = dir.file("inc.rc"), inc2 = dir.file("inc2.rc");
  write_file(inc2, "megs: 200\n");
  write_file(inc, "megs: 48\n#include " + inc2 + "\nvga_update_interval: 60000\n");
  write_file(top, "#include " + inc + "\n#include " + dir.file("missing.rc") +
                      "\nvga: extension=cirrus\n");
  // A failing include does not fail the file that names it; the top file goes on to its third line
  // and returns 0.
  EXPECT_EQ(qx_read_configuration(top.c_str()), 0);
  EXPECT_EQ(value("memory.standard.ram.size"), 48);
  EXPECT_EQ(value("display.vga_update_interval"), 50000);  // inc.rc stopped at its line 2
  EXPECT_EQ(text("display.vga_extension"), "cirrus");
  ASSERT_EQ(panics().size(), 3u);
  // Messages come from the inside out: first the cause, with its place in the included file, then
  // the include line of the top file. A file that cannot be opened gives only the latter, with the
  // system's reason added.
  EXPECT_EQ(panics()[0], inc + ":2: include directive in an included file not supported yet.");
  EXPECT_EQ(panics()[1], top + ":1: reading from " + inc + " failed");
  EXPECT_EQ(panics()[2], top + ":2: reading from " + dir.file("missing.rc") +
                             " failed: No such file or directory");
  EXPECT_EQ(mirvorc_include_count, 0);
}

TEST_F(ConfigParserTest, IncludeErrors) {
  TempDir dir;
  std::string self = dir.file("self.rc");
  write_file(self, "#include " + self + "\n");
  // Unlike an include that cannot be read, a file including itself fails the whole read.
  EXPECT_EQ(qx_read_configuration(self.c_str()), -1);
  EXPECT_EQ(panics()[0], self + ":1: cannot include this file again.");
  clear_log();
  // An include takes exactly one file name. Two are malformed, while none at all falls under the
  // general rule that an option needs a parameter.
  EXPECT_EQ(line("#include a.rc, b.rc"), -1);
  EXPECT_EQ(line("#include"), -1);
  ASSERT_EQ(panics().size(), 2u);
  EXPECT_EQ(panics()[0], "cmdline args: ignoring malformed #include directive.");
  EXPECT_EQ(panics()[1], "cmdline args: a mirvorc option needs at least one parameter");
  // On the command line the included file is read as a top-level file.
  std::string inc = dir.file("inc.rc");
  write_file(inc, "megs: 80\n");
  clear_log();
  EXPECT_EQ(line("#include " + inc), 0);
  EXPECT_EQ(value("memory.standard.ram.size"), 80);
  EXPECT_TRUE(messages().empty());
}

TEST_F(ConfigParserTest, DefaultFileSearch) {
  TempDir dir;
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  // The search looks at names relative to the working directory, so an empty one gives a known
  // start.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(qx_find_mirvorc(), nullptr);
  write_file("mirvorc.qxrc", "");
  char *found = qx_find_mirvorc();
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found, "mirvorc.qxrc");
  // The caller owns the returned name and releases it with free.
  free(found);
  write_file("mirvorc.txt", "");
  write_file(".mirvorc", "");
  // With all three files present, .mirvorc is preferred to the other two.
  found = qx_find_mirvorc();
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found, ".mirvorc");
  free(found);
  // The working directory belongs to the whole process and must be restored before the temporary
  // directory goes away.
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(ConfigParserTest, CommandLineGoesOnAfterAFailingArgument) {
  char a0[] = "mirvo", a1[] = "megs: 16", a2[] = "bogus: 1", a3[] = "vga: extension=cirrus";
  char *argv[] = {a0, a1, a2, a3, nullptr};
  // Parsing starts at index 1, past the program name, and 4 is the end of the arguments. A failing
  // argument is skipped, whereas a failing line in a file stops the reading.
  EXPECT_EQ(qx_parse_cmdline(1, 4, argv), 0);
  EXPECT_EQ(value("memory.standard.ram.size"), 16);
  EXPECT_EQ(text("display.vga_extension"), "cirrus");
  ASSERT_EQ(panics().size(), 1u);
  EXPECT_EQ(panics()[0], "cmdline args: directive 'bogus' not understood");
  EXPECT_STREQ(a2, "bogus: 1");  // the argument itself is left alone
}

TEST_F(ConfigParserTest, FloppyTypeFromImageSize) {
  TempDir dir;
  struct Case {
    u64 size;
    int type;
  };
  // The sizes are exact byte counts, such as 160 * 1024 = 163840. The larger 1680K, 1722K and
  // 1840K images are also reported as 1.44M, and a size that matches nothing is unknown, not an
  // error.
  const Case cases[] = {
      {163840, QX_FLOPPY_160K},
      {184320, QX_FLOPPY_180K},
      {327680, QX_FLOPPY_320K},
      {368640, QX_FLOPPY_360K},
      {737280, QX_FLOPPY_720K},
      {1228800, QX_FLOPPY_1_2},
      {1474560, QX_FLOPPY_1_44},
      {1720320, QX_FLOPPY_1_44},
      {1763328, QX_FLOPPY_1_44},
      {1884160, QX_FLOPPY_1_44},
      {2949120, QX_FLOPPY_2_88},
      {1000, QX_FLOPPY_UNKNOWN},
      {0x100000000ULL + 1474560, QX_FLOPPY_1_44},  // only the low 32 bits count
  };
  for (const Case &c : cases) {
    std::string f = dir.file("img");
    write_file(f, "");
    // Only the length matters for the detection, so the file is stretched and never filled with
    // data.
    std::filesystem::resize_file(f, c.size);
    EXPECT_EQ(get_floppy_type_from_image(f.c_str()), c.type) << c.size;
  }
  // The prefix alone decides this one; no such directory has to exist.
  EXPECT_EQ(get_floppy_type_from_image("vvfat:/some/dir"), QX_FLOPPY_1_44);
  // A missing file gives NONE, which is distinct from UNKNOWN for a file of an odd size.
  EXPECT_EQ(get_floppy_type_from_image(dir.file("none").c_str()), QX_FLOPPY_NONE);
}

TEST_F(ConfigParserTest, FloppyMediaTypeHandler) {
  TempDir dir;
  std::string img = dir.file("720.img");
  write_file(img, "");
  std::filesystem::resize_file(img, 737280);
  // The path has to be set before the type, because AUTO is resolved from the size of the image:
  // 737280 bytes become 720K.
  str("floppy.1.path")->set(img.c_str());
  num("floppy.1.type")->set(QX_FLOPPY_AUTO);
  EXPECT_EQ(value("floppy.1.type"), QX_FLOPPY_720K);
  EXPECT_EQ(value("floppy.1.devtype"), QX_FDD_350HD);
  num("floppy.1.type")->set(QX_FLOPPY_2_88);
  EXPECT_EQ(value("floppy.1.devtype"), QX_FDD_350ED);
  num("floppy.1.type")->set(QX_FLOPPY_360K);
  EXPECT_EQ(value("floppy.1.devtype"), QX_FDD_525HD);
  // A drive type chosen by hand must survive a change to NONE, which carries no hint about the
  // drive.
  num("floppy.1.devtype")->set(QX_FDD_350DD);
  num("floppy.1.type")->set(QX_FLOPPY_NONE);
  EXPECT_EQ(value("floppy.1.devtype"), QX_FDD_350DD);
  // Once the machine runs, the drive type is left alone.
  SIM->set_init_done(1);
  num("floppy.1.type")->set(QX_FLOPPY_1_44);
  SIM->set_init_done(0);
  EXPECT_EQ(value("floppy.1.devtype"), QX_FDD_350DD);
  EXPECT_TRUE(messages().empty());
}

TEST_F(ConfigParserTest, AtaHandlers) {
  num("ata.1.slave.type")->set(QX_ATA_DEVICE_CDROM);
  // Changing the device type also changes the default extension of the path parameter. The cast is
  // needed because get_extension() belongs to file name parameters, not to plain strings.
  EXPECT_STREQ(static_cast<qx_param_filename_c *>(str("ata.1.slave.path"))->get_extension(), "iso");
  num("ata.1.slave.type")->set(QX_ATA_DEVICE_DISK);
  EXPECT_STREQ(static_cast<qx_param_filename_c *>(str("ata.1.slave.path"))->get_extension(), "img");
  // Before start-up a path or status change only stores the value.
  num("ata.1.slave.status")->set(1);
  str("ata.1.slave.path")->set("cd.iso");
  EXPECT_TRUE(messages().empty());

  // At run time a new path on a drive that is not a present CD-ROM is refused.
  // The drive is the default interface object here; its missing-device reports only go to the log.
  pluginlog->setonoff(LOGLEV_ERROR, ACT_REPORT);
  pluginlog->setonoff(LOGLEV_PANIC, ACT_REPORT);
  SIM->set_init_done(1);
  num("ata.1.slave.present")->set(0);
  // Cleared after the present flag is changed, so the messages checked below come from the path
  // change alone.
  clear_log();
  str("ata.1.slave.path")->set("other.iso");
  SIM->set_init_done(0);
  set_test_log_actions();
  std::vector<std::string> e = errors();
  // Searched for rather than compared by position, since other errors may be logged around these
  // two.
  EXPECT_NE(std::find(e.begin(), e.end(), "Cannot add a cdrom drive at runtime"), e.end());
  EXPECT_NE(std::find(e.begin(), e.end(), "Device is not a cdrom drive"), e.end());
  EXPECT_EQ(value("ata.1.slave.present"), 0);
}

TEST_F(ConfigParserTest, HandlersRefuseUnknownParameters) {
  // The list has no parent, so these parameters lie outside the regular tree and their full names
  // are just other.x and other.s.
  qx_list_c *list = new qx_list_c(nullptr, "other", "", 2);
  qx_param_num_c *n = new qx_param_num_c(list, "x", "x", "", 0, 10, 0);
  n->set_handler(qx_param_handler);
  // Setting a value is what runs the handler, so each of the two set() calls adds one panic
  // message.
  n->set(1);
  qx_param_string_c *s = new qx_param_string_c(list, "s", "s", "", "", 16);
  s->set_handler(qx_param_string_handler);
  s->set("y");
  ASSERT_EQ(panics().size(), 2u);
  EXPECT_EQ(panics()[0], "qx_param_handler called with unknown parameter 'other.x'");
  EXPECT_EQ(panics()[1], "qx_param_string_handler called with unknown parameter 'other.s'");
  // With 0 as the second argument the handler is asked for a value, not told of a change: an empty
  // text reads as "none", while "abc" comes back unchanged.
  EXPECT_STREQ(qx_param_string_handler(s, 0, "", "", 16), "none");
  EXPECT_STREQ(qx_param_string_handler(s, 0, "", "abc", 16), "abc");
  delete list;
}

}  // namespace
