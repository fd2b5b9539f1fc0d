/*
 * Drives the text-mode configuration dialogue from end to end: a scratch file of answers takes the
 * place of standard input, and the prompts, messages and stored values are compared with fixed
 * expectations. A test calls script(), then the questions or menus, then finish(), and only after
 * that may it look at out and err. The fixture swaps the global SIM for its own interface and
 * hangs parameter lists on the global root_param, so TearDown has to undo both before the next
 * test. A derived fixture adds the parameters that the start menu reads and turns its quit
 * exception into an exit code.
 */
#include "machine/config/textconfig.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "frame/config.h"
#include "frame/logio.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "tests/support/log_capture.h"

namespace {

// A simulator interface whose run does nothing, so that the menus can be driven to their end.
class ScriptSim : public qx_real_sim_c {
 public:
  // The count tells a menu that started a run from one that merely ended, and begin_result lets a
  // test choose how that run ended.
  int begin_simulation(int, char **) override {
    began++;
    return begin_result;
  }
  int began = 0;
  int begin_result = 0;  // 0: the run ended cleanly (the benchmark's end)
};

// Feeds standard input from a script and collects what the dialogue writes.
class TextTest : public ::testing::Test {
 protected:
  // The interface must exist before SIM is saved in real, and SIM must be saved before &sim
  // replaces it, or TearDown would have nothing to restore. genlog is created once and then shared
  // by the later tests in the same process.
  void SetUp() override {
    qx_init_siminterface();
    if (genlog == nullptr) genlog = new logfunctions();  // the file questions log through it
    real = SIM;
    SIM = &sim;
    logfile.start();
    // mkstemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal. The descriptor is closed at once because script() opens the file
    // by name.
    char templ[] = "/tmp/mirvo_textcfg_XXXXXX";
    int fd = mkstemp(templ);
    ASSERT_GE(fd, 0);
    close(fd);
    input = templ;
  }
  // SIM must stop pointing at sim here, since sim is destroyed with the fixture. Removing the
  // lists named in made frees their names under root_param for the next test.
  void TearDown() override {
    logfile.stop();
    std::remove(input.c_str());
    SIM = real;
    for (const char *t : made) root_param->remove(t);
  }
  // The temporary stream is closed at the end of its statement, so the answers are on disk before
  // freopen reads them. Reopening also clears an earlier end-of-file state, which lets one test
  // run several scripts. A failed ASSERT leaves only this helper, not the calling test.
  void script(const std::string &answers) {
    std::ofstream(input) << answers;
    ASSERT_NE(std::freopen(input.c_str(), "r", stdin), nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
  }
  // Ends both captures. Google Test allows one capture per stream at a time, so a second script()
  // must wait until finish() has run.
  void finish() {
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
  }
  // Hangs a list on root_param, where menus find it by name, and notes the name for TearDown. Only
  // the pointer is kept in made, so pass a string literal or something else that outlives the
  // test.
  qx_list_c *top(const char *name, int size) {
    made.push_back(name);
    return new qx_list_c(root_param, name, size);
  }

  ScriptSim sim;
  qx_simulator_interface_c *real = nullptr;
  test_support::scratch_log_t logfile;
  std::string input, out, err;
  std::vector<const char *> made;
};

// The first call uses up three lines: 4096 is out of range, ? prints the help, and 12 is accepted
// despite the blanks around it. The empty line then gives the default 32 although v holds 12, so
// the old value plays no part. That makes 3 + 1 + 1 = 5 prompts.
TEST_F(TextTest, AskUintRangeHelpAndDefault) {
  script("4096\n?\n  12 \n\n");
  u32 v = 0;
  EXPECT_EQ(ask_uint("Value: [%d] ", "The size.", 1, 2048, 32, &v, 10), 0);
  EXPECT_EQ(v, 12u);
  EXPECT_EQ(ask_uint("Value: [%d] ", "The size.", 1, 2048, 32, &v, 10), 0);
  EXPECT_EQ(v, 32u);
  // Cleared so that the 32 left by the previous call cannot satisfy the next check.
  v = 0;
  EXPECT_EQ(ask_uint("Value: [%d] ", "", 1, 2048, 32, &v, 10), 0);  // end of input: the default
  EXPECT_EQ(v, 32u);
  finish();
  EXPECT_EQ(out, "Value: [32] Value: [32] Value: [32] Value: [32] Value: [32] ");
  EXPECT_EQ(err,
            "Your choice (4096) was not an integer between 1 and 2048.\n\n"
            "\nThe size.\nYour choice must be an integer between 1 and 2048.\n\n");
}

// The base applies to reading and showing alike: 1f is taken as 31, and the old value appears as
// 3f8 in the prompt but with 0x in the heading. The heading goes to standard error, the prompt to
// standard output.
TEST_F(TextTest, HexNumberParameter) {
  qx_param_num_c n(nullptr, "port", "I/O port", "", 0, 0xffff, 0x3f8);
  n.set_base(16);
  script("1f\n");
  EXPECT_EQ(n.text_ask(stdin, stderr), 0);
  finish();
  EXPECT_EQ(n.get(), 0x1f);
  EXPECT_EQ(out, "Enter new value in hex or '?' for help: [3f8] ");
  EXPECT_EQ(err, "\nI/O port: 0x3f8\n");
}

// Case is ignored and y is enough. In the first three calls the default is the opposite of the
// answer, so the result can only come from the input. Five lines serve four calls because "maybe"
// is asked again.
TEST_F(TextTest, YesNoAnswers) {
  script("Yes\ny\nNO\nmaybe\n\n");
  u32 v = 9;
  ask_yn("Go? [%s] ", "", 0, &v);
  EXPECT_EQ(v, 1u);
  ask_yn("Go? [%s] ", "", 0, &v);
  EXPECT_EQ(v, 1u);
  ask_yn("Go? [%s] ", "", 1, &v);
  EXPECT_EQ(v, 0u);
  ask_yn("Go? [%s] ", "", 1, &v);  // "maybe", then the default
  EXPECT_EQ(v, 1u);
  finish();
  EXPECT_EQ(out, "Go? [no] Go? [no] Go? [yes] Go? [yes] Go? [yes] ");
  EXPECT_EQ(err, "Please type either yes or no.\n");
}

// Unlike the yes/no question, a choice must match in case: RFB is refused and rfb gives index 1.
// The prompt keeps showing nogui until an answer is accepted, hence three identical prompts.
TEST_F(TextTest, EnumerationRejectsWrongCase) {
  static const char *names[] = {"nogui", "rfb", nullptr};
  qx_param_enum_c e(nullptr, "lib", "Display", "The display.", names, 0);
  script("RFB\n?\nrfb\n");
  EXPECT_EQ(e.text_ask(stdin, stderr), 0);
  finish();
  EXPECT_EQ(e.get(), 1);
  EXPECT_EQ(err,
            "\nlib = Display: nogui\n"
            "Your choice (RFB) did not match any of the choices:\nnogui, rfb\n"
            "\nThe display.\nValid values are: nogui, rfb\n");
  std::string prompt = "Enter new value or '?' for help: [nogui] ";
  EXPECT_EQ(out, prompt + prompt + prompt);
}

// The first call takes two lines, as 0g is not hexadecimal. The second shows that the separators
// may be left out on input, although the value is displayed with them.
TEST_F(TextTest, RawBytesMacAddress) {
  qx_param_string_c mac(nullptr, "macaddr", "MAC Address", "", "", 6);
  mac.set_options(qx_param_string_c::RAW_BYTES);
  mac.set_separator(':');
  // Raw bytes with no terminator: the length is the 6 given to the constructor. The leading zeros
  // would end an ordinary string at once.
  const char start[6] = {0x00, 0x00, 0x4c, 0x00, 0x00, 0x01};
  mac.set(start);
  script("0g\n00:11:22:33:44:55\n0a0b0c0d0e0f\n\n");
  EXPECT_EQ(mac.text_ask(stdin, stderr), 0);
  const char first[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  EXPECT_TRUE(mac.equals(first));
  EXPECT_EQ(mac.text_ask(stdin, stderr), 0);
  const char second[6] = {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
  EXPECT_TRUE(mac.equals(second));
  EXPECT_EQ(mac.text_ask(stdin, stderr), 0);  // return keeps the value
  EXPECT_TRUE(mac.equals(second));
  finish();
  EXPECT_NE(err.find("\nMAC Address: 00:00:4c:00:00:01\n"), std::string::npos);
  EXPECT_NE(err.find("Illegal raw byte format.  I expected something like 3A:03:12:...\n"),
            std::string::npos);
}

// Without SHOW_PARENT there is no entry 0, so the range starts at 1 and the answer 0 is refused.
// text_ask only records the choice: Beta is picked, but its own question is not asked.
TEST_F(TextTest, ListMenuWithoutReturnEntry) {
  qx_list_c *l = top("things", 2);
  new qx_param_num_c(l, "a", "Alpha", "", 0, 9, 1);
  new qx_param_bool_c(l, "b", "Beta", "", 1);
  l->get_title()->set("Things");
  script("0\n2\n");
  EXPECT_EQ(l->text_ask(stdin, stderr), 0);
  finish();
  EXPECT_EQ(l->get_choice()->get(), 2);
  EXPECT_EQ(err,
            "------\nThings\n------\n1. Alpha: 1\n2. Beta: yes\n\n"
            "Your choice (0) was not an integer between 1 and 2.\n\n");
  EXPECT_EQ(out, "Please choose one: [1] Please choose one: [1] ");
}

// Once initialisation is marked as done, only parameters flagged for runtime can be edited. Answer
// 1 hits the disabled entry and gets the warning, 2 opens Live, 7 becomes its value, and the empty
// line ends the dialogue.
TEST_F(TextTest, RuntimeOnlyEntries) {
  qx_list_c *l = top("rt", 3);
  l->set_options(qx_list_c::SHOW_PARENT);
  auto *fixed = new qx_param_num_c(l, "fixed", "Fixed", "", 0, 9, 1);
  auto *live = new qx_param_num_c(l, "live", "Live", "", 0, 9, 2);
  live->set_runtime_param(1);
  (void)fixed;
  sim.set_init_done(1);
  script("1\n2\n7\n\n");
  EXPECT_EQ(do_menu("rt"), 0);
  finish();
  sim.set_init_done(0);
  EXPECT_EQ(live->get(), 7);
  EXPECT_NE(err.find("0. Return to previous menu\n1. (disabled)\n2. Live: 2\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("\nWARNING: parameter not available at runtime!\n"), std::string::npos);
}

// One event is sent three times: the empty line means die (2), alwayscont gives 1, and the
// exhausted input gives 2 again. As neighbouring results differ, a retcode left over from the call
// before would be noticed.
TEST_F(TextTest, LogEventBox) {
  QxEvent ev{};
  ev.type = QX_SYNC_EVT_LOG_ASK;
  ev.u.logmsg.level = LOGLEV_PANIC;
  ev.u.logmsg.prefix = "[KBD  ]";
  ev.u.logmsg.msg = "bad key";
  script("\nalwayscont\n");
  config_interface_notify_callback(nullptr, &ev);
  EXPECT_EQ(ev.retcode, 2);
  config_interface_notify_callback(nullptr, &ev);
  EXPECT_EQ(ev.retcode, 1);
  config_interface_notify_callback(nullptr, &ev);
  EXPECT_EQ(ev.retcode, 2);  // end of input: the default, "die"
  QxEvent tick{};
  tick.type = QX_SYNC_EVT_TICK;
  config_interface_notify_callback(nullptr, &tick);
  EXPECT_EQ(tick.retcode, 0);
  // An unknown type prints its number in hexadecimal and asks nothing; the exact comparison of err
  // below also shows that the tick printed nothing.
  QxEvent odd{};
  odd.type = 0x1234;
  config_interface_notify_callback(nullptr, &odd);
  finish();
  std::string box = "\a" + std::string(72, '=') +
                    "\nEvent type: PANIC\nDevice: [KBD  ]\nMessage: bad key\n\n"
                    "A PANIC has occurred.  Do you want to:\n"
                    "  cont       - continue execution\n"
                    "  alwayscont - continue execution, and don't ask again.\n"
                    "               This affects only PANIC events from device [KBD  ]\n"
                    "  die        - stop execution now\n"
                    "  abort      - dump core \n";
  EXPECT_EQ(err, box + box + box + "Control panel: notify callback called with event type 1234\n");
  EXPECT_EQ(out,
            "Choose one of the actions above: [die] Choose one of the actions above: [die] "
            "Choose one of the actions above: [die] ");
}

// With the input at its end every question takes its default, as an empty answer would.
TEST_F(TextTest, EndOfInputTakesTheDefaults) {
  // The defaults here are deliberately not zero, and yn and index start at values no answer can
  // give, so a result that was merely cleared or left untouched fails the checks.
  static const char *names[] = {"nogui", "rfb", nullptr};
  qx_param_enum_c e(nullptr, "lib", "Display", "", names, 1);
  qx_param_bool_c b(nullptr, "on", "On", "", 1);
  qx_param_num_c n(nullptr, "ips", "IPS", "", 1, 100, 7);
  qx_param_string_c str(nullptr, "path", "Path", "", "a.img", 64);
  // The very first read meets the end of the file, and all the calls below share that exhausted
  // input. A question that repeated itself instead of taking its default would hang the test.
  script("");
  u32 yn = 9;
  EXPECT_EQ(ask_yn("Go? [%s] ", "", 1, &yn), 0);
  EXPECT_EQ(yn, 1u);
  int index = -1;
  EXPECT_EQ(ask_menu("Pick: [%s] ", "", 2, names, 1, &index), 0);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(e.text_ask(stdin, stderr), 0);
  EXPECT_EQ(b.text_ask(stdin, stderr), 0);
  EXPECT_EQ(n.text_ask(stdin, stderr), 0);
  EXPECT_EQ(str.text_ask(stdin, stderr), 0);
  EXPECT_EQ(qx_log_options(0), 0);       // every level: "no change"
  EXPECT_EQ(qx_log_options(1), 0);       // the ID question: -1, return
  EXPECT_EQ(qx_config_interface(2), 0);  // the options menu: 0, return
  EXPECT_EQ(qx_config_interface(9), 0);  // the runtime menu: 13, continue
  finish();
  EXPECT_EQ(e.get(), 1);
  EXPECT_EQ(b.get(), 1);
  EXPECT_EQ(n.get(), 7);
  EXPECT_STREQ(str.getptr(), "a.img");
  EXPECT_NE(err.find("Continuing simulation\n"), std::string::npos);
}

// The five answers go to DEBUG, INFO, ERROR, PANIC and PASS in that order. A refused "fatal" for
// INFO is not asked again, otherwise the later answers would shift by one level and PASS would not
// end up as ignore.
TEST_F(TextTest, LogOptionsForAllDevices) {
  logfunctions m;
  m.put("TST");
  int before[N_LOGLEV];
  for (int l = 0; l < N_LOGLEV; l++) before[l] = m.getonoff(l);
  script("report\nfatal\n\nno change\nignore\n");
  EXPECT_EQ(qx_log_options(0), 0);
  finish();
  EXPECT_EQ(m.getonoff(LOGLEV_DEBUG), ACT_REPORT);
  EXPECT_EQ(m.getonoff(LOGLEV_INFO), before[LOGLEV_INFO]);  // "fatal" changes nothing
  EXPECT_EQ(m.getonoff(LOGLEV_ERROR), before[LOGLEV_ERROR]);
  EXPECT_EQ(m.getonoff(LOGLEV_PANIC), before[LOGLEV_PANIC]);
  EXPECT_EQ(m.getonoff(LOGLEV_PASS), ACT_IGNORE);
  EXPECT_EQ(logfunctions::default_onoff[LOGLEV_DEBUG], ACT_REPORT);
  // The defaults are static and outlive this test. They are put back because new log objects start
  // from them: the test for one device expects to see [ignore] for DEBUG.
  sim.set_default_log_action(LOGLEV_DEBUG, ACT_IGNORE);
  sim.set_default_log_action(LOGLEV_PASS, ACT_FATAL);
  EXPECT_NE(err.find("Current log settings:\n"), std::string::npos);
  EXPECT_NE(err.find("[TST  ]     ignore     report     report        ask      fatal \n"),
            std::string::npos)
      << err;
  EXPECT_NE(out.find("Enter action for DEBUG event on all devices: [no change] "),
            std::string::npos);
}

// After 999 is refused, the ID selects the device, the next five lines answer its levels (report,
// keep, keep, fatal, keep), and -1 leaves the ID question, which comes back after each device.
TEST_F(TextTest, LogOptionsForOneDevice) {
  logfunctions m;
  m.put("ONE");
  // The module registered last has the highest ID, so m must be set up before this line and no
  // other log object may be created in between.
  int id = SIM->get_n_log_modules() - 1;
  std::string answers = "999\n" + std::to_string(id) + "\nreport\n\n\nfatal\n\n-1\n";
  script(answers);
  EXPECT_EQ(qx_log_options(1), 0);
  finish();
  EXPECT_EQ(m.getonoff(LOGLEV_DEBUG), ACT_REPORT);
  EXPECT_EQ(m.getonoff(LOGLEV_PANIC), ACT_FATAL);
  EXPECT_EQ(m.getonoff(LOGLEV_INFO), ACT_REPORT);
  EXPECT_NE(err.find("Your choice (999) was not an integer between -1 and " + std::to_string(id) +
                     ".\n\n"),
            std::string::npos);
  EXPECT_NE(err.find("Editing log options for the device [ONE  ]\n"), std::string::npos);
  EXPECT_NE(out.find("Enter action for DEBUG event: [ignore] "), std::string::npos);
}

TEST_F(TextTest, OptionsMenuText) {
  script("0\n");
  EXPECT_EQ(qx_config_interface(2), 0);
  finish();
  // This menu is written to standard output as a whole, whereas the list menus above put their
  // entries on standard error and only the prompt here.
  EXPECT_EQ(out,
            "------------------\nMirvo Options Menu\n------------------\n"
            "0. Return to previous menu\n1. Logfile options\n2. Log options for all devices\n"
            "3. Log options for individual devices\n4. CPU options\n5. CPUID options\n"
            "6. Memory options\n7. Clock & CMOS options\n8. PCI options\n"
            "9. Mirvo Display & Interface options\n10. Keyboard & Mouse options\n"
            "11. Disk & Boot options\n12. Serial / Parallel / USB options\n"
            "13. Network card options\n14. Sound Blaster 16 options\n15. Other options\n\n"
            "Please choose one: [0] ");
}

TEST_F(TextTest, RuntimeMenu) {
  static const char *devtypes[] = {"none",       "5.25\" 360K", "5.25\" 1.2M",
                                   "3.5\" 720K", "3.5\" 1.44M", nullptr};
  static const char *types[] = {"none", "1.2M", "1.44M", nullptr};
  qx_list_c *floppy = top("floppy", 2);
  // Both drives share the same type and status and differ only in devtype and path, so drive 0 is
  // reported as absent in spite of its "inserted" status. The percent sign in the second path must
  // come out unchanged, which fails if the path is ever used as a format string.
  for (int i = 0; i < 2; i++) {
    auto *drive = new qx_list_c(floppy, i ? "1" : "0", 4);
    new qx_param_enum_c(drive, "devtype", "", "", devtypes, i ? 4 : 0);
    new qx_param_string_c(drive, "path", "", "", i ? "50%.img" : "", 512);
    new qx_param_enum_c(drive, "type", "", "", types, 2);
    new qx_param_bool_c(drive, "status", "", "", 1);
  }
  // Choice 10 reports an error and brings the menu back; 13 then leaves it with result 0. No
  // CD-ROM parameters were created, which the menu shows as not present.
  script("10\n13\n");
  EXPECT_EQ(qx_config_interface(9), 0);
  finish();
  EXPECT_EQ(out.substr(0, out.find("7. (not")),
            "---------------------\nMirvo Runtime Options\n---------------------\n"
            "1. Floppy disk 0: (not present)\n"
            "2. Floppy disk 1: 50%.img, size=1.44M, inserted\n"
            "3. 1st CDROM: (not present)\n4. 2nd CDROM: (not present)\n"
            "5. 3rd CDROM: (not present)\n6. 4th CDROM: (not present)\n");
  EXPECT_NE(out.find("14. Quit now\n\nPlease choose one:  [13] "), std::string::npos);
  EXPECT_EQ(err, "ERROR: choice 10 not implemented\nContinuing simulation\n");
}

TEST_F(TextTest, RuntimeQuit) {
  qx_quit_point_t quit_point;
  sim.set_quit_context(&quit_point);
  // This flag is global, so it is cleared first to prove that the quit below sets it.
  qx_user_quit = 0;
  script("14\n");
  EXPECT_THROW(qx_config_interface(9), qx_quit_exception);
  finish();
  EXPECT_EQ(qx_user_quit, 1);
  EXPECT_EQ(sim.get_exit_code(), 0);
  EXPECT_EQ(err, "You chose quit on the configuration interface.\n");
  // quit_point goes out of scope before TearDown while sim lives on, so the pointer to it is
  // withdrawn.
  sim.set_quit_context(nullptr);
}

class StartMenuTest : public TextTest {
 protected:
  // The base SetUp has to come first, since top() needs root_param and the menu needs SIM to be in
  // place. The start mode set here, run, makes "Begin simulation" the menu's default.
  void SetUp() override {
    TextTest::SetUp();
    qx_list_c *general = top("general", 4);
    static const char *modes[] = {"quick", "load", "edit", "run", nullptr};
    mode = new qx_param_enum_c(general, "start_mode", "", "", modes, QX_RUN_START_RUN,
                               QX_RUN_START_QUICK);
    new qx_param_bool_c(general, "restore", "", "", 0);
    new qx_param_string_c(general, "restore_path", "", "", "", 512);
    sim.set_quit_context(&quit_point);
  }
  // Runs the start menu until it quits; the exit code.
  int run_start_menu() {
    try {
      qx_config_interface(1);
    } catch (qx_quit_exception &e) {
      return e.exit_code;  // quit_sim has closed the log stream
    }
    // Reached only when the menu returns without quitting; -1 cannot be confused with the exit
    // codes 0 and 1 that the tests expect.
    return -1;
  }
  qx_param_enum_c *mode;
  qx_quit_point_t quit_point;
};

TEST_F(StartMenuTest, ReturnBeginsTheSimulationAfterAConfigurationFile) {
  script("\n");
  EXPECT_EQ(run_start_menu(), 0) << "the run ended cleanly";
  finish();
  EXPECT_EQ(sim.began, 1);
  EXPECT_NE(out.find("6. Begin simulation\n7. Quit now\n\nPlease choose one: [6] "),
            std::string::npos);
  // The same default is taken again, but now the run reports failure, and the exit code follows:
  // begin_result 0 gave 0, 1 gives 1.
  sim.begin_result = 1;  // no machine could be built
  script("\n");
  EXPECT_EQ(run_start_menu(), 1);
  finish();
}

TEST_F(StartMenuTest, QuitAndDefaults) {
  // In load mode the default moves from 6 to 2, as the last line of the expected text shows.
  mode->set(QX_RUN_START_LOAD);
  script("7\n");
  EXPECT_EQ(run_start_menu(), 0) << "the user's quit is a clean end";
  finish();
  EXPECT_EQ(sim.began, 0);
  EXPECT_EQ(sim.get_exit_code(), 0);
  std::string menu =
      "------------------------------\nMirvo Configuration: Main Menu\n"
      "------------------------------\n\n"
      "This is the Mirvo Configuration Interface, where you can describe the\n"
      "machine that you want to simulate.  Mirvo has already searched for a\n"
      "configuration file (typically called mirvorc.txt) and loaded it if it\n"
      "could be found.  When you are satisfied with the configuration, go\n"
      "ahead and start the simulation.\n\n"
      "You can also start mirvo with the -q option to skip these menus.\n\n"
      "1. Restore factory default configuration\n2. Read options from...\n3. Edit options\n"
      "4. Save options to...\n5. Restore the Mirvo state from...\n6. Begin simulation\n"
      "7. Quit now\n\nPlease choose one: [2] ";
  EXPECT_EQ(out, menu);
}

TEST_F(StartMenuTest, RestoreFromAFolder) {
  // Answering none cancels the restore and returns to the menu, which is why 5 is given twice.
  // Naming a folder starts the simulation directly, without choosing 6.
  script("5\nnone\n5\n/tmp/state\n");
  EXPECT_EQ(run_start_menu(), 0);
  finish();
  EXPECT_EQ(sim.began, 1);
  EXPECT_EQ(SIM->get_param_bool("general.restore")->get(), 1);
  EXPECT_STREQ(SIM->get_param_string("general.restore_path")->getptr(), "/tmp/state");
}

// At the end of the input the start menu takes its default: it begins the simulation after a
// configuration file was read, and returns where the default would only bring the menu back (no
// file was found, and reading one is cancelled or fails).
TEST_F(StartMenuTest, EndOfInputTakesTheDefaultOrLeavesTheMenu) {
  script("");
  EXPECT_EQ(run_start_menu(), 0);
  EXPECT_EQ(sim.began, 1);
  // No new script is needed: the input is still at its end. The default is now 2, whose file
  // question is cancelled, so the menu returns -1 and began stays at 1 from the first run.
  mode->set(QX_RUN_START_LOAD);
  EXPECT_EQ(qx_config_interface(1), -1);
  EXPECT_EQ(sim.began, 1);
  finish();
  EXPECT_NE(out.find("Please choose one: [2] "), std::string::npos) << out;
}

TEST_F(StartMenuTest, UnreadableFileThenEndOfInputLeavesTheMenu) {
  genlog->setonoff(LOGLEV_PANIC, ACT_REPORT);  // the reader's panic about the file goes on
  mode->set(QX_RUN_START_LOAD);
  script("2\nnothing.rc\n");
  EXPECT_EQ(qx_config_interface(1), -1);
  // 5 is no known menu type: it is refused with a message and -1 without asking anything.
  EXPECT_EQ(qx_config_interface(5), -1);
  finish();
  EXPECT_EQ(sim.began, 0);
  EXPECT_NE(err.find("The file 'nothing.rc' could not be found.\n"), std::string::npos);
  EXPECT_NE(err.find("Unknown config interface menu type.\n"), std::string::npos);
}

}  // namespace
