/*
 * Drives the global SIM object the way a front end does: it looks up parameters by dotted path,
 * changes log actions, answers prompts, quits, and creates disk images. SIM, io and root_param
 * outlive a single test, so the fixture detaches callbacks and removes the top-level lists
 * afterwards, and tests undo other global changes themselves. A recording callback plays the user:
 * it keeps a copy of each event and sets the return code that the SIM call then acts on. Separate
 * tests use a fresh qx_real_sim_c and the plain base class.
 */
#include "frame/siminterface.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace {

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx_init_siminterface();
    logfile.start("%e%d");
    // Covers the modules registered at this moment; one created later starts from the default
    // actions instead.
    for (int i = 0; i < io->get_n_logfns(); i++) io->get_logfn(i)->setonoff(LOGLEV_PANIC, 1);
    // Keeps the interface's debug lines out of the exact comparisons; a test that wants them turns
    // them on.
    siminterface_log->setonoff(LOGLEV_DEBUG, ACT_IGNORE);
  }
  void TearDown() override {
    logfile.stop();
    // The callback data and the quit point may belong to the test that has just ended, so SIM must
    // not keep pointers to them.
    SIM->set_notify_callback(nullptr, nullptr);
    SIM->set_quit_context(nullptr);
    // The root owns these lists, so removing one by name also frees what the test put in it.
    for (const char *top : made) root_param->remove(top);
    made.clear();
  }
  std::string lines() { return logfile.lines(); }
  // A top-level list of the root that the test removes again.
  qx_list_c *top(const char *name, int size = 10) {
    // Only the pointer is stored, so the name must live until TearDown; the tests pass literals.
    made.push_back(name);
    return new qx_list_c(root_param, name, size);
  }

  test_support::scratch_log_t logfile;
  std::vector<const char *> made;
};

TEST_F(SimTest, InitialisationBuildsTheRoot) {
  EXPECT_STREQ(root_param->get_name(), "mirvo");
  EXPECT_STREQ(root_param->get_title()->getptr(), "list of top level mirvo parameters");
  EXPECT_EQ(root_param->get_max_size(), 30);
  EXPECT_STREQ(siminterface_log->getprefix(), "[CTRL ]");
  // Each call uses up an id, and consecutive calls give consecutive numbers.
  unsigned id = SIM->gen_param_id();
  EXPECT_EQ(SIM->gen_param_id(), id + 1);
}

TEST_F(SimTest, LookupByDottedPath) {
  qx_list_c *memory = top("memory");
  auto *standard = new qx_list_c(memory, "standard", 2);
  auto *ram = new qx_list_c(standard, "ram", 2);
  auto *size = new qx_param_num_c(ram, "size", "", "", 0, -1, 32);
  new qx_param_bool_c(ram, "flag", "", "", 0);
  EXPECT_EQ(SIM->get_param("memory.standard.ram.size"), size);
  // Case is ignored in every component, not just the last.
  EXPECT_EQ(SIM->get_param("MEMORY.Standard.RAM.SIZE"), size);
  // With a base given, the path starts below that list and not at the root.
  EXPECT_EQ(SIM->get_param("ram.size", standard), size);
  // A single dot names the base itself, or the root when no base is given.
  EXPECT_EQ(SIM->get_param(".", ram), ram);
  EXPECT_EQ(SIM->get_param("."), root_param);
  lines();
  // A missing name is an ordinary answer for the untyped lookup, which stays silent; the typed
  // lookup below logs an error for the same path.
  EXPECT_EQ(SIM->get_param("memory.nonexistent"), nullptr);
  EXPECT_EQ(lines(), "");
  EXPECT_EQ(SIM->get_param_num("memory.nonexistent"), nullptr);
  EXPECT_EQ(lines(), "e[CTRL ] get_param_num(memory.nonexistent) could not find a parameter\n");
  // Two dots in a row are a malformed path, not a missing parameter, so this panics before
  // returning null.
  EXPECT_EQ(SIM->get_param("memory..ram"), nullptr);
  EXPECT_EQ(lines(),
            "p[CTRL ] >>PANIC<< find_param: found empty component in parameter name "
            "'memory..ram'\n");
  // The number "size" is reached with "x" still left over, and only a list can be searched
  // further.
  EXPECT_EQ(SIM->get_param("memory.standard.ram.size.x"), nullptr);
  EXPECT_EQ(lines(), "p[CTRL ] >>PANIC<< find_param: base was not a list!\n");
}

TEST_F(SimTest, TypedLookups) {
  qx_list_c *t = top("typed");
  static const char *choices[] = {"x", "y", nullptr};
  new qx_param_num_c(t, "num", "", "", 0, 10, 1);
  new qx_param_bool_c(t, "bool", "", "", 1);
  new qx_param_enum_c(t, "enum", "", "", choices, 0);
  new qx_param_string_c(t, "str", "", "", "s", 4);
  new qx_param_filename_c(t, "file", "", "", "f", 4);
  // Each row tells which typed lookups accept the parameter. Booleans and enumerations also pass
  // as numbers, and a file name passes as a string.
  struct {
    const char *path;
    bool num, boolean, enumeration, string;
  } cases[] = {
      {"typed.num", true, false, false, false},  {"typed.bool", true, true, false, false},
      {"typed.enum", true, false, true, false},  {"typed.str", false, false, false, true},
      {"typed.file", false, false, false, true},
  };
  for (auto &c : cases) {
    EXPECT_EQ(SIM->get_param_num(c.path) != nullptr, c.num) << c.path;
    EXPECT_EQ(SIM->get_param_bool(c.path) != nullptr, c.boolean) << c.path;
    EXPECT_EQ(SIM->get_param_enum(c.path) != nullptr, c.enumeration) << c.path;
    EXPECT_EQ(SIM->get_param_string(c.path) != nullptr, c.string) << c.path;
  }
  // Drops the errors that the rejected lookups in the table have just logged.
  lines();
  // The parameters exist but have the wrong type, which gives a different message from a missing
  // name.
  SIM->get_param_num("typed.str");
  SIM->get_param_bool("typed.num");
  SIM->get_param_enum("typed.num");
  SIM->get_param_string("typed.num");
  EXPECT_EQ(lines(),
            "e[CTRL ] get_param_num(typed.str) could not find an integer parameter with that name\n"
            "e[CTRL ] get_param_bool(typed.num) could not find a bool parameter with that name\n"
            "e[CTRL ] get_param_enum(typed.num) could not find a enum parameter with that name\n"
            "e[CTRL ] get_param_string(typed.num) could not find a string parameter with that "
            "name\n");
}

TEST_F(SimTest, LogModulesAndActions) {
  // Constructing a module registers it at the end of the list, so a is at n - 2 and b at n - 1.
  logfunctions a, b;
  a.put("A");
  int n = SIM->get_n_log_modules();
  EXPECT_EQ(n, io->get_n_logfns());
  // The name is padded to five characters inside the brackets.
  EXPECT_STREQ(SIM->get_prefix(n - 2), "[A    ]");
  // Index -1 addresses all modules at once.
  SIM->set_log_action(-1, LOGLEV_PANIC, ACT_REPORT);
  for (int i = 0; i < n; i++) EXPECT_EQ(SIM->get_log_action(i, LOGLEV_PANIC), ACT_REPORT);
  SIM->set_log_action(n - 1, LOGLEV_INFO, ACT_IGNORE);
  EXPECT_EQ(b.getonoff(LOGLEV_INFO), ACT_IGNORE);
  EXPECT_EQ(a.getonoff(LOGLEV_INFO), ACT_REPORT);
  // The defaults are separate from the modules' own actions: setting every module to report has
  // left this one at ask.
  EXPECT_EQ(SIM->get_default_log_action(LOGLEV_PANIC), ACT_ASK);
  SIM->set_default_log_action(LOGLEV_DEBUG, ACT_REPORT);
  EXPECT_EQ(logfunctions::default_onoff[LOGLEV_DEBUG], ACT_REPORT);
  // A new module copies the defaults when it is constructed, so c reports debug lines while the
  // existing modules keep their actions.
  logfunctions c;
  EXPECT_EQ(c.getonoff(LOGLEV_DEBUG), ACT_REPORT);
  // The defaults are static and would otherwise carry over to modules created by later tests.
  SIM->set_default_log_action(LOGLEV_DEBUG, ACT_IGNORE);
  const char *actions[] = {"ignore", "report", "ask", "fatal"};
  for (int i = 0; i < N_ACT; i++) EXPECT_STREQ(SIM->get_action_name(i), actions[i]);
  EXPECT_STREQ(SIM->get_log_level_name(4), "PASS");
  // A level outside the table gives "?" and not a null pointer.
  EXPECT_STREQ(SIM->get_log_level_name(9), "?");
  EXPECT_EQ(SIM->get_max_log_level(), 5);
}

TEST_F(SimTest, LogMsgWithoutCallback) {
  lines();
  // With no callback registered, log_msg returns 6 so that its caller can tell that nobody was
  // asked.
  EXPECT_EQ(SIM->log_msg("[X    ]", LOGLEV_PANIC, "msg"), 6);
  // Nobody to ask is no error of its own: the caller reports what went wrong.
  EXPECT_EQ(lines(), "");
  // The missing callback is mentioned only at debug level, so the same call now leaves a line.
  siminterface_log->setonoff(LOGLEV_DEBUG, ACT_REPORT);
  EXPECT_EQ(SIM->log_msg("[X    ]", LOGLEV_PANIC, "msg"), 6);
  siminterface_log->setonoff(LOGLEV_DEBUG, ACT_IGNORE);
  EXPECT_EQ(lines(), "d[CTRL ] notify called, but no qxevent_callback function is registered\n");
  QxEvent ev{};
  EXPECT_EQ(SIM->sim_to_ci_event(&ev), nullptr);
}

// Shared by the recorder and the tests: the recorder fills the vectors, and the test sets retcode
// and answer before each call. Each test assigns a new value first, because the object is global.
struct Recorded {
  std::vector<QxEvent> events;
  // Copied as strings while the event is handled, since the parameter of a prompt is only
  // temporary.
  std::vector<std::string> labels;
  int retcode = 0;
  // While this is null, string parameters keep the value they came with.
  const char *answer = nullptr;  // value the "user" types
} rec;

// A synchronous event is answered by setting its retcode and returning it. A refresh is
// asynchronous: the callback takes ownership, deletes it and returns null.
QxEvent *recorder(void *data, QxEvent *ev) {
  EXPECT_EQ(data, &rec);
  // Copied before anything else, because the refresh branch deletes the event.
  rec.events.push_back(*ev);
  if (ev->type == QX_SYNC_EVT_ASK_PARAM) {
    qx_param_c *p = ev->u.param.param;
    rec.labels.push_back(p->get_label() ? p->get_label() : "");
    if (rec.answer && p->get_type() == QXT_PARAM_STRING)
      static_cast<qx_param_string_c *>(p)->set(rec.answer);
    // Questions are answered with yes, whatever their default.
    if (p->get_type() == QXT_PARAM_BOOL) static_cast<qx_param_bool_c *>(p)->set(1);
  }
  if (ev->type == QX_ASYNC_EVT_REFRESH) {
    delete ev;
    return nullptr;
  }
  ev->retcode = rec.retcode;
  return ev;
}

TEST_F(SimTest, EventsReachTheCallback) {
  rec = Recorded{};
  SIM->set_notify_callback(recorder, &rec);
  qxevent_handler h;
  void *d;
  SIM->get_notify_callback(&h, &d);
  EXPECT_EQ(h, recorder);
  EXPECT_EQ(d, &rec);

  // The callback's return code becomes the result of log_msg.
  rec.retcode = 1;
  EXPECT_EQ(SIM->log_msg("[KBD  ]", LOGLEV_ERROR, "oops"), 1);
  ASSERT_EQ(rec.events.size(), 1u);
  EXPECT_EQ(rec.events[0].type, (u32)QX_SYNC_EVT_LOG_ASK);
  EXPECT_EQ(rec.events[0].u.logmsg.level, LOGLEV_ERROR);
  EXPECT_STREQ(rec.events[0].u.logmsg.prefix, "[KBD  ]");
  EXPECT_STREQ(rec.events[0].u.logmsg.msg, "oops");

  // A file name: the temporary parameter carries the prompt and the file-name option.
  rec.retcode = 0;
  rec.answer = "state.dir";
  char buf[16];
  EXPECT_EQ(
      SIM->ask_filename(buf, sizeof(buf), "Save to?", "old", qx_param_string_c::SELECT_FOLDER_DLG),
      0);
  EXPECT_STREQ(buf, "state.dir");
  EXPECT_EQ(rec.labels.back(), "Save to?");
  // The recorder still puts "state.dir" into the parameter, but a negative code means cancelled,
  // so the caller's buffer must stay as it is.
  rec.retcode = -1;
  strcpy(buf, "unchanged");
  EXPECT_EQ(SIM->ask_filename(buf, sizeof(buf), "p", "d", 0), -1);
  EXPECT_STREQ(buf, "unchanged");

  rec.retcode = 0;
  // When the code is not negative, the result is the value of the boolean: the recorder's 1, not
  // the default 0.
  EXPECT_EQ(SIM->ask_yes_no("Title", "Really?", 0), 1);
  // A negative code is returned as it is, which keeps a cancelled question apart from a "no".
  rec.retcode = -2;
  EXPECT_EQ(SIM->ask_yes_no("Title", "Really?", 0), -2);

  size_t before = rec.events.size();
  EXPECT_EQ(SIM->ask_param("no.such.param"), -1);
  EXPECT_EQ(rec.events.size(), before);  // never sent with a null parameter
}

// Checks the prompt the yes/no question carries.
QxEvent *yes_no_format(void *, QxEvent *ev) {
  // Title and question are joined by a blank line; the %s is left for whoever shows the prompt to
  // fill in.
  EXPECT_STREQ(ev->u.param.param->get_ask_format(), "Title\n\nReally? [%s] ");
  EXPECT_STREQ(ev->u.param.param->get_name(), "yes_no");
  ev->retcode = 0;
  return ev;
}

QxEvent *percent_format(void *, QxEvent *ev) {
  // The text is later used as a format with a single %s, so each percent sign of the caller is
  // doubled: "Save 5%?" becomes "Save 5%%?".
  EXPECT_STREQ(ev->u.param.param->get_ask_format(), "100%% done\n\nSave 5%%? [%s] ");
  ev->retcode = 0;
  return ev;
}

TEST_F(SimTest, YesNoPrompt) {
  SIM->set_notify_callback(yes_no_format, nullptr);
  // This callback leaves the parameter alone, so the default of 1 comes back as the answer.
  EXPECT_EQ(SIM->ask_yes_no("Title", "Really?", 1), 1);
  SIM->set_notify_callback(percent_format, nullptr);
  SIM->ask_yes_no("100% done", "Save 5%?", 0);
}

TEST_F(SimTest, PeriodicTicksAndRefreshes) {
  rec = Recorded{};
  SIM->set_notify_callback(recorder, &rec);
  SIM->set_debug_gui(1);
  // Each call sends one tick, while only two of the hundred also send a refresh.
  for (int i = 0; i < 100; i++) SIM->periodic();
  SIM->set_debug_gui(0);
  int ticks = 0, refreshes = 0;
  for (auto &e : rec.events) {
    if (e.type == QX_SYNC_EVT_TICK) ticks++;
    if (e.type == QX_ASYNC_EVT_REFRESH) refreshes++;
  }
  EXPECT_EQ(ticks, 100);
  EXPECT_EQ(refreshes, 2);

  // A negative answer ends the run with exit code 0.
  qx_quit_point_t quit_point;
  SIM->set_quit_context(&quit_point);
  // The recorder now answers the next tick with -1, the request to stop.
  rec.retcode = -1;
  lines();
  // Starts at a value other than the expected 0, so the test fails if periodic() returns normally.
  int code = -1;
  try {
    SIM->periodic();
  } catch (qx_quit_exception &e) {
    code = e.exit_code;
  }
  EXPECT_EQ(code, 0);
  // Quitting closes the log file, so it is opened again before the fixture uses it.
  logfile.reopen();
}

TEST_F(SimTest, QuitSimReturnsToTheQuitPoint) {
  qx_quit_point_t quit_point;
  SIM->set_quit_context(&quit_point);
  lines();
  try {
    // With a quit context set, quitting arrives here as an exception that carries the exit code,
    // so the line after it must not be reached.
    SIM->quit_sim(7);
    FAIL() << "quit_sim returned";
  } catch (qx_quit_exception &e) {
    EXPECT_EQ(e.exit_code, 7);
  }
  EXPECT_EQ(SIM->get_exit_code(), 7);
  EXPECT_EQ(io->get_logfd(), stderr);  // the log file is closed
  // The scratch file can still be read after the close, and both closing messages must be in it.
  EXPECT_EQ(lines(), "i[CTRL ] quit_sim called with exit code 7\ni[CTRL ] Mirvo is exiting.\n");
  logfile.reopen();
  lines();
}

TEST_F(SimTest, UserOptions) {
  // Static, because lambdas passed as plain function pointers cannot capture local variables.
  static int parsed = 0, saved = 0;
  auto parser = [](const char *, int n, char *params[]) -> int {
    parsed += n;
    return std::strcmp(params[0], "opt_a") == 0 ? 5 : 6;
  };
  auto saver = [](FILE *) -> int { return ++saved; };
  EXPECT_EQ(SIM->register_user_option("opt_a", parser, saver), 1);
  EXPECT_EQ(SIM->register_user_option("opt_b", parser, nullptr), 1);
  // A name can be registered only once. Both the newest and an older entry are tried, so the whole
  // collection has to be searched.
  EXPECT_EQ(SIM->register_user_option("opt_b", parser, saver), 0);  // the latest one
  EXPECT_EQ(SIM->register_user_option("opt_a", parser, saver), 0);
  EXPECT_EQ(SIM->is_user_option("opt_a"), 1);
  EXPECT_EQ(SIM->is_user_option("opt_c"), 0);
  char a[] = "opt_a", x[] = "x", c[] = "opt_c";
  char *params[] = {a, x};
  // The first word selects the option. Its parser gets the count, so parsed becomes 2, and its
  // result 5 is returned unchanged.
  EXPECT_EQ(SIM->parse_user_option("ctx", 2, params), 5);
  EXPECT_EQ(parsed, 2);
  char *unknown[] = {c};
  EXPECT_EQ(SIM->parse_user_option("ctx", 1, unknown), -1);
  // Runs the saver of each option that has one; the saver's own result, 1 here, is not passed on.
  EXPECT_EQ(SIM->save_user_options(stdout), 0);
  EXPECT_EQ(saved, 1);  // opt_b has no saver
  // The first removal succeeds and the second finds nothing. Both options are removed because SIM
  // outlives the test.
  EXPECT_EQ(SIM->unregister_user_option("opt_a"), 1);
  EXPECT_EQ(SIM->unregister_user_option("opt_a"), 0);
  EXPECT_EQ(SIM->unregister_user_option("opt_b"), 1);
}

// Builds ata.N.{resources.enabled, master, slave} with present and type.
void make_ata(qx_list_c *ata, int channel, bool enabled, int master, int slave) {
  static const char *types[] = {"disk", "cdrom", nullptr};
  char name[4];
  std::snprintf(name, sizeof(name), "%d", channel);
  // Room for exactly three members: the resources list and the two devices.
  auto *ch = new qx_list_c(ata, name, 3);
  auto *res = new qx_list_c(ch, "resources", 1);
  new qx_param_bool_c(res, "enabled", "", "", enabled);
  int kinds[2] = {master, slave};
  const char *pos[2] = {"master", "slave"};
  for (int i = 0; i < 2; i++) {
    auto *dev = new qx_list_c(ch, pos[i], 2);
    // A negative kind means no device. The type parameter is still created, as "disk", so a search
    // has to check "present" before it trusts the type.
    new qx_param_bool_c(dev, "present", "", "", kinds[i] >= 0);
    new qx_param_enum_c(dev, "type", "", "", types, kinds[i] > 0 ? 1 : 0);
  }
}

TEST_F(SimTest, AtaPositions) {
  qx_list_c *ata = top("ata", 4);
  // -1 absent, 0 disk, 1 cdrom
  make_ata(ata, 0, true, -1, 1);
  make_ata(ata, 1, false, 1, 0);
  make_ata(ata, 2, true, 0, -1);
  make_ata(ata, 3, true, -1, -1);
  qx_list_c *out = nullptr;
  int where = -1;
  // Drives are counted by channel, master before slave, and the position is channel * 2 + slave:
  // ata.0.slave gives 1 and ata.1.master gives 2.
  EXPECT_EQ(SIM->get_cdrom_options(0, &out, &where), 1);
  EXPECT_EQ(where, 1);
  EXPECT_EQ(out, SIM->get_param("ata.0.slave"));
  EXPECT_EQ(SIM->get_cdrom_options(1, &out, &where), 1);  // ata1 is disabled but counts
  EXPECT_EQ(where, 2);
  EXPECT_EQ(out, SIM->get_param("ata.1.master"));
  // There is no third drive, so the result is 0; the position argument may be left out.
  EXPECT_EQ(SIM->get_cdrom_options(2, &out), 0);
  EXPECT_EQ(SIM->get_first_cdrom(), SIM->get_param("ata.0.slave"));
  // The search passes over an absent master and a CD-ROM on ata0 and the disabled channel ata1
  // before it reaches this disk.
  EXPECT_EQ(SIM->get_first_hd(), SIM->get_param("ata.2.master"));  // ata1 slave is disabled
}

TEST_F(SimTest, LogSettingsAreCopiedBounded) {
  qx_list_c *log = top("log", 3);
  // SIM finds these three settings by their paths, such as "log.filename", so the names must match
  // exactly what it looks up.
  new qx_param_filename_c(log, "filename", "", "", "mirvo.log", 512);
  new qx_param_string_c(log, "prefix", "", "", "%t%e%d", 512);
  new qx_param_filename_c(log, "debugger_filename", "", "", "-", 512);
  char buf[6];
  // Filled with a nonzero byte so that the terminator can only come from the call. Six bytes hold
  // "mirvo" and the zero.
  std::memset(buf, 'x', sizeof(buf));
  EXPECT_EQ(SIM->get_log_file(buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "mirvo");  // cut and terminated
  char big[64];
  EXPECT_EQ(SIM->get_log_prefix(big, sizeof(big)), 0);
  EXPECT_STREQ(big, "%t%e%d");
  EXPECT_EQ(SIM->get_debugger_log_file(big, sizeof(big)), 0);
  EXPECT_STREQ(big, "-");
  // The setters that take constant strings belong to the real class, hence the cast.
  auto *real = static_cast<qx_real_sim_c *>(SIM);
  EXPECT_EQ(real->set_log_file("other.log"), 0);
  EXPECT_EQ(real->set_log_prefix("%e"), 0);
  EXPECT_EQ(real->set_debugger_log_file("dbg.log"), 0);
  SIM->get_log_file(big, sizeof(big));
  EXPECT_STREQ(big, "other.log");
  SIM->get_log_prefix(big, sizeof(big));
  EXPECT_STREQ(big, "%e");
  SIM->get_debugger_log_file(big, sizeof(big));
  EXPECT_STREQ(big, "dbg.log");
  // The modifiable-string forms keep the base behaviour.
  char p[] = "x";
  EXPECT_EQ(SIM->set_log_file(p), -1);
}

TEST_F(SimTest, DiskImagesAndModes) {
  // mkdtemp replaces the six X characters in place, so this must be a writable array.
  char dir[] = "/tmp/mirvo_disk_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string img = std::string(dir) + "/a.img";
  // The size is given in sectors of 512 bytes: 2880 of them make 1474560 bytes.
  EXPECT_EQ(SIM->create_disk_image(img.c_str(), 2880, 0), 0);
  struct stat st;
  ASSERT_EQ(stat(img.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 2880 * 512);
  // The last argument is the permission to overwrite; without it an existing file is refused with
  // -1.
  EXPECT_EQ(SIM->create_disk_image(img.c_str(), 10, 0), -1);
  ASSERT_EQ(stat(img.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 2880 * 512);  // left unchanged
  // Overwriting replaces the old content completely, so the file shrinks to 5120 bytes.
  EXPECT_EQ(SIM->create_disk_image(img.c_str(), 10, 1), 0);
  ASSERT_EQ(stat(img.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 10 * 512);
  // A file that cannot be created gives -2, distinct from the -1 for one that already exists.
  EXPECT_EQ(SIM->create_disk_image((std::string(dir) + "/no/such/dir.img").c_str(), 1, 0), -2);
  std::remove(img.c_str());
  rmdir(dir);

  // The mode is the index of the name in hdimage_mode_names. Case matters, so "Flat" is unknown
  // and gives -1.
  EXPECT_EQ(SIM->hdimage_get_mode("vvfat"), 12);
  EXPECT_EQ(SIM->hdimage_get_mode("flat"), 0);
  EXPECT_EQ(SIM->hdimage_get_mode("Flat"), -1);
}

TEST(NameTables, Contents) {
  EXPECT_STREQ(floppy_devtype_names[1], "5.25\" 360K");
  EXPECT_STREQ(floppy_devtype_names[5], "3.5\" 2.88M");
  // The name tables end with a null entry, as the enumeration parameters need to count their
  // choices.
  EXPECT_EQ(floppy_devtype_names[6], nullptr);
  EXPECT_STREQ(floppy_type_names[9], "auto");
  EXPECT_EQ(floppy_type_names[10], nullptr);
  EXPECT_EQ(floppy_type_n_sectors[2], 2880);
  // The sector table runs parallel to floppy_type_names: entry 9 is "auto", which has no fixed
  // size and holds -1.
  EXPECT_EQ(floppy_type_n_sectors[9], -1);
  EXPECT_STREQ(mirvo_bootdisk_names[4], "network");
  EXPECT_EQ(mirvo_bootdisk_names[5], nullptr);
  EXPECT_STREQ(hdimage_mode_names[12], "vvfat");
  EXPECT_EQ(hdimage_mode_names[13], nullptr);
}

int ci_calls = 0;
ci_command_t last_command;
// Returns a number unlikely to arise by itself, to show that the interface's result is handed back
// to the caller.
int fake_ci(void *, ci_command_t command) {
  ci_calls++;
  last_command = command;
  return 42;
}

TEST_F(SimTest, ConfigurationInterface) {
  // A local object keeps the registration of fake_ci out of the global SIM.
  qx_real_sim_c sim;  // a fresh interface without a registered one
  lines();
  EXPECT_EQ(sim.configuration_interface(nullptr, CI_START), -1);
  EXPECT_EQ(lines(), "p[CTRL ] >>PANIC<< no configuration interface was loaded\n");
  static const char *names[] = {"textconfig", "win32config", nullptr};
  qx_list_c *general = top("general", 1);
  auto *ci = new qx_param_enum_c(general, "config_interface", "", "", names, 0);
  sim.register_configuration_interface("textconfig", fake_ci, nullptr);
  // With a null name, the choice is read from general.config_interface; it says "textconfig",
  // which matches the registered name.
  EXPECT_EQ(sim.configuration_interface(nullptr, CI_RUNTIME_CONFIG), 42);
  EXPECT_EQ(ci_calls, 1);
  EXPECT_EQ(last_command, CI_RUNTIME_CONFIG);
  EXPECT_EQ(sim.has_debug_gui(), 0u);
  // Selects a different interface from the one registered. The call must panic and return -1
  // without running fake_ci, so ci_calls stays at 1.
  ci->set(1);
  lines();
  EXPECT_EQ(sim.configuration_interface(nullptr, CI_START), -1);
  EXPECT_EQ(lines(),
            "p[CTRL ] >>PANIC<< siminterface does not support loading one configuration "
            "interface and then calling another\n");
  EXPECT_EQ(ci_calls, 1);
}

TEST_F(SimTest, SaveRestoreRoot) {
  // The subtree does not exist until init_save_restore is called.
  EXPECT_EQ(SIM->get_mirvo_root(), nullptr);
  SIM->init_save_restore();
  qx_list_c *sr = SIM->get_mirvo_root();
  ASSERT_NE(sr, nullptr);
  EXPECT_EQ(sr->get_max_size(), 284);
  EXPECT_STREQ(sr->get_title()->getptr(), "subtree for save/restore");
  new qx_list_c(sr, "pic", 4);
  // A second call keeps the same list object but empties it, so pointers to the list stay valid
  // while those to its former members do not.
  SIM->init_save_restore();
  EXPECT_EQ(SIM->get_mirvo_root(), sr);
  EXPECT_EQ(sr->get_size(), 0);
  // This list was not made through top(), so the fixture would not remove it.
  root_param->remove("mirvo");
}

TEST_F(SimTest, InitDoneAndThreadTest) {
  EXPECT_EQ(SIM->get_init_done(), 0);
  EXPECT_EQ(SIM->set_init_done(1), 0);
  EXPECT_EQ(SIM->get_init_done(), 1);
  // The flag lives in the global SIM and is put back for later tests.
  SIM->set_init_done(0);
  // The real interface ignores the function: its 0 never shows, and the answer stays 1.
  SIM->set_sim_thread_func([]() -> unsigned { return 0; });
  EXPECT_EQ(SIM->is_sim_thread(), 1);  // never installed on the real interface
  EXPECT_EQ(SIM->test_for_text_console(), 1);
}

// The abstract interface answers every call with its harmless default.
TEST(BaseInterface, Defaults) {
  // No fixture is needed, as the base object is used directly and not through SIM.
  qx_simulator_interface_c base;
  char buf[8] = "";
  char *argv[] = {nullptr};
  qx_list_c *out = nullptr;
  qxevent_handler h = nullptr;
  void *d = nullptr;
  // Calls without a result are made only to show that they return.
  base.set_quit_context(nullptr);
  base.reset_all_param();
  EXPECT_EQ(base.get_init_done(), -1);
  EXPECT_EQ(base.set_init_done(1), -1);
  EXPECT_EQ(base.get_param("a"), nullptr);
  EXPECT_EQ(base.get_param_num("a"), nullptr);
  EXPECT_EQ(base.get_param_string("a"), nullptr);
  EXPECT_EQ(base.get_param_bool("a"), nullptr);
  EXPECT_EQ(base.get_param_enum("a"), nullptr);
  EXPECT_EQ(base.gen_param_id(), 0u);
  EXPECT_EQ(base.get_n_log_modules(), -1);
  EXPECT_EQ(base.get_prefix(0), nullptr);
  EXPECT_EQ(base.get_log_action(0, 0), -1);
  base.set_log_action(0, 0, 0);
  EXPECT_EQ(base.get_default_log_action(0), -1);
  base.set_default_log_action(0, 0);
  EXPECT_EQ(base.get_action_name(0), nullptr);
  EXPECT_EQ(base.get_log_level_name(0), nullptr);
  EXPECT_EQ(base.get_max_log_level(), -1);
  // Unlike the real interface, this returns to the caller, and the code passed in is not
  // remembered.
  base.quit_sim(1);
  EXPECT_EQ(base.get_exit_code(), 0);
  EXPECT_EQ(base.get_default_rc(buf, 8), -1);
  EXPECT_EQ(base.read_rc("x"), -1);
  EXPECT_EQ(base.write_rc("x", 0), -1);
  EXPECT_EQ(base.get_log_file(buf, 8), -1);
  EXPECT_EQ(base.set_log_file(buf), -1);
  EXPECT_EQ(base.get_log_prefix(buf, 8), -1);
  EXPECT_EQ(base.set_log_prefix(buf), -1);
  EXPECT_EQ(base.get_debugger_log_file(buf, 8), -1);
  EXPECT_EQ(base.set_debugger_log_file(buf), -1);
  EXPECT_EQ(base.get_cdrom_options(0, &out), -1);
  EXPECT_EQ(base.hdimage_get_mode("flat"), -1);
  base.set_notify_callback(nullptr, nullptr);
  base.get_notify_callback(&h, &d);
  EXPECT_EQ(base.sim_to_ci_event(nullptr), nullptr);
  EXPECT_EQ(base.log_msg("p", 0, "m"), -1);
  // The cast is needed because a bare nullptr would fit both the pointer and the name overload.
  EXPECT_EQ(base.ask_param((qx_param_c *)nullptr), -1);
  EXPECT_EQ(base.ask_param("a"), -1);
  EXPECT_EQ(base.ask_filename(buf, 8, "p", "d", 0), -1);
  EXPECT_EQ(base.ask_yes_no("t", "p", 0), -1);
  base.periodic();
  // This default differs from the -1 and -2 that the real interface gives for an existing file and
  // one it cannot create.
  EXPECT_EQ(base.create_disk_image("x", 1, 0), -3);
  base.refresh_ci();
  base.refresh_vga();
  base.handle_events();
  EXPECT_EQ(base.get_first_cdrom(), nullptr);
  EXPECT_EQ(base.get_first_hd(), nullptr);
  base.register_configuration_interface("x", nullptr, nullptr);
  EXPECT_EQ(base.configuration_interface("x", CI_START), -1);
  EXPECT_EQ(base.begin_simulation(0, argv), -1);
  // Without an installed test, the caller counts as the simulation thread; after that, the
  // function's own answer is returned.
  EXPECT_EQ(base.is_sim_thread(), 1);
  base.set_sim_thread_func([]() -> unsigned { return 0; });
  EXPECT_EQ(base.is_sim_thread(), 0);  // the base keeps the thread test
  base.set_debug_gui(1);
  // The flag set just before is not stored, so the answer remains 0.
  EXPECT_EQ(base.has_debug_gui(), 0u);
  base.set_display_mode(DISP_MODE_CONFIG);
  EXPECT_EQ(base.test_for_text_console(), 1);
  EXPECT_EQ(base.register_user_option("k", nullptr, nullptr), 0);
  EXPECT_EQ(base.unregister_user_option("k"), 0);
  EXPECT_EQ(base.is_user_option("k"), 0);
  EXPECT_EQ(base.parse_user_option("c", 0, argv), -1);
  EXPECT_EQ(base.save_user_options(stdout), -1);
  base.init_save_restore();
  // The save and restore calls report failure as 0, where most other defaults use -1.
  EXPECT_EQ(base.save_state("x"), 0);
  EXPECT_EQ(base.restore_config(), 0);
  EXPECT_EQ(base.restore_logopts(), 0);
  EXPECT_EQ(base.restore_hardware(), 0);
  EXPECT_EQ(base.get_mirvo_root(), nullptr);
  EXPECT_EQ(base.restore_mirvo_param(nullptr, "x", "y"), 0);
}

}  // namespace
