/*
 * Calls qx_init_main in process with made-up command lines and checks the text, log lines and
 * parameters it leaves behind. The fixture's init_main captures both output streams and turns a
 * quit exception into a number, so a test can tell a plain return from an exit. The parameter
 * tree, the log and the start-up flags are global and outlive a test: SetUp empties the tree, and
 * a test that starts up twice calls drop_tree in between.
 */
#include "machine/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "frame/config.h"
#include "frame/logio.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "tests/support/scratch_files.h"

namespace {

using test_support::read_file;

// Compared byte for byte with standard error, so a change in the program's help has to be repeated
// here; one that alters the length also moves the 520 in the help test.
const char kUsage[] =
    "Usage: mirvo [flags] [mirvorc options]\n\n"
    "  -n               no configuration file\n"
    "  -f configfile    specify configuration file\n"
    "  -q               quick start (skip configuration interface)\n"
    "  -benchmark n     run mirvo in benchmark mode for millions of emulated ticks\n"
    "  -r path          restore the Mirvo state from path\n"
    "  -log filename    specify Mirvo log file name\n"
    "  --help           display this help and exit\n\n"
    "For information on Mirvo configuration file arguments, see the\n"
    "mirvorc section in the user documentation.\n"
    "It is docs/mirvorc.md in the Mirvo source tree.\n";

// Runs start-up steps in an empty scratch folder (no configuration file to find), with the
// log in a scratch file and the panics reported instead of asked.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx_init_siminterface();
    ASSERT_FALSE(scratch.path().empty());
    folder = scratch.path();
    // getcwd returns its buffer on success, so this comparison catches a failure. TearDown needs
    // the old folder to leave the scratch folder before removing it.
    ASSERT_EQ(getcwd(oldcwd, sizeof(oldcwd)), oldcwd);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    logpath = folder + "/log.txt";
    io->init_log(logpath.c_str());
    io->set_log_prefix("%e%d");
    if (genlog == nullptr) genlog = new logfunctions();
    // With panics reported, start-up carries on after one, which is why tests that provoke a panic
    // still expect 0 from init_main.
    io->set_log_action(LOGLEV_PANIC, ACT_REPORT);
    logfunctions::default_onoff[LOGLEV_PANIC] = ACT_REPORT;
    SIM->set_quit_context(&quit_point);
    drop_tree();
    qx_startup_flags.initial_dir[0] = '\0';
  }
  void TearDown() override {
    io->exit_log();
    logfunctions::default_onoff[LOGLEV_PANIC] = ACT_ASK;
    SIM->set_quit_context(nullptr);
    ASSERT_EQ(chdir(oldcwd), 0);
    ASSERT_TRUE(scratch.remove());
    mirvorc_filename = nullptr;
  }
  // Runs qx_init_main with these arguments; its result, or 100 + exit code after a quit.
  int init_main(std::vector<const char *> args) {
    args.insert(args.begin(), "mirvo");
    argv.clear();
    for (const char *a : args) argv.push_back(const_cast<char *>(a));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int r;
    try {
      r = qx_init_main((int)argv.size(), argv.data());
    } catch (qx_quit_exception &e) {
      // The offset keeps a quit apart from a plain return: exit code 0 gives 100, while a start-up
      // that returns normally gives 0.
      r = 100 + e.exit_code;
      // Opened again after a quit, so that log(), a further start-up and TearDown's exit_log have
      // a log to work on.
      io->init_log(logpath.c_str());
    }
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return r;
  }
  // Flushes first because the file is read by its name, apart from the logger's own buffer.
  std::string log() {
    io->flush();
    return read_file(logpath);
  }
  s64 num(const char *path) { return SIM->get_param_num(path)->get64(); }
  // Throws the parameter tree away before start-up builds it again. The catalogue's dependent
  // lists belong to no list, so they are freed here, before the parameters they hold.
  static void drop_tree() {
    // A set, because several parameters may name the same dependent list and it must be deleted
    // just once. Collecting ends before the first delete, so the walk never meets a freed list.
    std::set<qx_list_c *> dependent;
    collect_dependent_lists(root_param, dependent);
    for (qx_list_c *l : dependent) delete l;
    root_param->clear();
  }
  // Descends through nested lists. A dependent list that has a parent is left out, since the tree
  // frees it; one without a parent would be missed by root_param->clear().
  static void collect_dependent_lists(qx_list_c *list, std::set<qx_list_c *> &out) {
    for (int i = 0; i < list->get_size(); i++) {
      qx_param_c *p = list->get(i);
      qx_list_c *d = p->get_dependent_list();
      if (d && d->get_parent() == nullptr) out.insert(d);
      if (p->get_type() == QXT_LIST) collect_dependent_lists(static_cast<qx_list_c *>(p), out);
    }
  }

  test_support::scratch_dir_t scratch;
  std::string folder, logpath, out, err;
  char oldcwd[4096];
  std::vector<char *> argv;
  qx_quit_point_t quit_point;
};

TEST_F(StartupTest, HelpPrintsTheUsageAndQuitsWithZero) {
  for (const char *flag : {"--help", "-hello", "/?"}) {
    EXPECT_EQ(init_main({flag}), 100) << flag;
    EXPECT_EQ(err, kUsage) << flag;
    drop_tree();
  }
  // The text names the documentation's file in a line of its own after the usual words.
  EXPECT_EQ(std::strlen(kUsage),
            520u + std::strlen("It is docs/mirvorc.md in the Mirvo source tree.\n"));
  EXPECT_TRUE(std::filesystem::exists(MIRVO_SOURCE_DIR "/docs/mirvorc.md"));
}

// The rule is 72 signs and a line break, hence the 73s. The title has 22 characters, 23 with its
// line break, so the expected indent is (72 - 23) / 2 = 24 spaces by integer division.
TEST_F(StartupTest, BannerIsCentred) {
  init_main({"-n"});
  std::string rule(72, '=');
  ASSERT_EQ(out.substr(0, 73), rule + "\n");
  size_t line = out.find("Mirvo x86 Emulator 1.0\n");
  ASSERT_NE(line, std::string::npos);
  EXPECT_EQ(out.substr(73, line - 73), std::string((72 - 23) / 2, ' '));
  EXPECT_EQ(out.substr(out.size() - 73), rule + "\n");
}

// Just the beginning of standard error is compared, which leaves room for output after the usage
// text.
TEST_F(StartupTest, UnknownFlagPrintsUsageAndPanics) {
  EXPECT_EQ(init_main({"-x"}), 0);
  EXPECT_EQ(err.substr(0, std::strlen(kUsage)), kUsage);
  EXPECT_NE(log().find("p[     ] >>PANIC<< command line arg '-x' was not understood\n"),
            std::string::npos);
}

TEST_F(StartupTest, QuickStartWithoutAConfigurationFile) {
  EXPECT_EQ(init_main({"-q"}), 0);
  EXPECT_NE(log().find("e[     ] Switching off quick start, because no configuration file was "
                       "found.\n"),
            std::string::npos);
  EXPECT_EQ(num("general.start_mode"), QX_RUN_START_LOAD);
}

// -log only sets the parameter at this stage: the second start-up's panic is still found in the
// fixture's own log file. There -log is the last argument and so has no value.
TEST_F(StartupTest, FlagsWithValues) {
  EXPECT_EQ(init_main({"-n", "-benchmark", "5", "-log", "run.log"}), 0);
  EXPECT_EQ(num("general.benchmark"), 5);
  EXPECT_STREQ(SIM->get_param_string("log.filename")->getptr(), "run.log");
  // -n reads no file, so the start mode falls back to load.
  EXPECT_EQ(num("general.start_mode"), QX_RUN_START_LOAD);
  drop_tree();
  EXPECT_EQ(init_main({"-log"}), 0);
  EXPECT_NE(log().find("p[     ] >>PANIC<< -log must be followed by a filename\n"),
            std::string::npos);
}

// One argument, -qf, carries both flags, and the file name follows it. The trailing "megs: 64" is
// a configuration line that applies together with the file's ips setting. The folder is stored
// with a closing slash.
TEST_F(StartupTest, ConfigurationFileAndItsFolder) {
  std::string sub = folder + "/vm";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  std::string rc = sub + "/rc.txt";
  std::ofstream(rc) << "cpu: ips=12345678\n";
  EXPECT_EQ(init_main({"-qf", rc.c_str(), "megs: 64"}), 0);
  EXPECT_EQ(std::string(qx_startup_flags.initial_dir), sub + "/");
  EXPECT_EQ(num("cpu.ips"), 12345678);
  EXPECT_EQ(num("general.start_mode"), QX_RUN_START_QUICK);
  EXPECT_EQ(num("memory.standard.ram.size"), 64);
}

// The file is looked for in the current folder, hence SetUp's chdir. Finding it gives start mode
// run, where a start without a file falls back to load.
TEST_F(StartupTest, DefaultConfigurationFileIsFound) {
  std::ofstream(".mirvorc") << "cpu: ips=7654321\n";
  EXPECT_EQ(init_main({}), 0);
  EXPECT_STREQ(mirvorc_filename, ".mirvorc");
  EXPECT_EQ(num("cpu.ips"), 7654321);
  EXPECT_EQ(num("general.start_mode"), QX_RUN_START_RUN);
  std::free(mirvorc_filename);  // the name found is a heap copy, which the fixture forgets
  mirvorc_filename = nullptr;
}

TEST_F(StartupTest, RestoreIgnoresConfigurationLines) {
  EXPECT_EQ(init_main({"-r", "/tmp/state", "cpu: ips=5000000"}), 0);
  EXPECT_NE(log().find("e[     ] WARNING: mirvorc options are ignored in restore mode!\n"),
            std::string::npos);
  EXPECT_EQ(num("general.restore"), 1);
  EXPECT_EQ(num("general.start_mode"), QX_RUN_START_QUICK);
  EXPECT_STREQ(SIM->get_param_string("general.restore_path")->getptr(), "/tmp/state");
  EXPECT_NE(num("cpu.ips"), 5000000);
}

}  // namespace
