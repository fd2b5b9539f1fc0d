// The translator is invisible to the guest: a machine run to a chosen tick with hot traces
// translated and one run by the interpreter alone (MIRVO_INTERPRETER_ONLY=1) save the same
// state, every register, flag, byte of memory, device and tick count alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cpu/exec/translator.h"
#include "tests/machine/savestate_support.h"
#include "tests/support/scratch_files.h"

namespace {

using test_support::counter_machine;
using test_support::kFixedClock;
using test_support::read_file;
using test_support::write_file;

class TranslatorStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qx_translator_built()) GTEST_SKIP() << "no translator in this build";
    ASSERT_FALSE(scratch.path().empty());
  }
  void TearDown() override { unsetenv("MIRVO_INTERPRETER_ONLY"); }

  // Saves the machine of `rc` at `tick` into <tag>/<engine>/state for both engines.
  void save_both_ways(const std::string &rc, u64 tick, const std::string &tag) {
    for (const char *engine : {"interpreter", "translator"}) {
      std::string dir = scratch.path() + "/" + tag + "/" + engine;
      ASSERT_EQ(std::system(("mkdir -p '" + dir + "/state'").c_str()), 0);
      write_file(dir + "/rc", rc);
      if (std::string(engine) == "interpreter")
        setenv("MIRVO_INTERPRETER_ONLY", "1", 1);
      else
        unsetenv("MIRVO_INTERPRETER_ONLY");
      ASSERT_EQ(test_support::save_running_machine(dir, {"mirvo", "-q", "-f", "rc"}, tick,
                                                   {dir + "/state"}),
                0)
          << read_file(dir + "/err.txt");
    }
    std::string base = scratch.path() + "/" + tag;
    // The host-clock stamp of the virtual timer is taken afresh by every run.
    EXPECT_EQ(std::system(("diff -r -I '^  last_real_time = ' '" + base + "/interpreter/state' '" +
                           base + "/translator/state'")
                              .c_str()),
              0);
    EXPECT_EQ(read_file(base + "/interpreter/out.txt"), read_file(base + "/translator/out.txt"));
  }

  test_support::scratch_dir_t scratch;
};

// SeaBIOS's power-on self test in the middle (real and flat 32-bit protected mode, PCI and VGA
// set-up) and at its boot menu prompt.
TEST_F(TranslatorStateTest, SeabiosPostSavesTheSameState) {
  std::string rc = std::string(test_support::kSeabiosMachine) + kFixedClock;
  for (u64 tick : {3456789ull, 9876543ull}) {
    SCOPED_TRACE(tick);
    save_both_ways(rc, tick, "post" + std::to_string(tick));
  }
}

// The processor tests' guests: a counting loop with its timer interrupts, hardware task switches
// in protected mode, the x87 with pending exceptions.
TEST_F(TranslatorStateTest, ProcessorGuestsSaveTheSameState) {
  struct case_t {
    const char *guest;
    u64 tick;
  };
  for (const case_t &c :
       {case_t{"savestate_counter", 291357}, case_t{"pm_task", 5321}, case_t{"x87_report", 1234}}) {
    SCOPED_TRACE(c.guest);
    std::string rc = counter_machine();
    rc.replace(rc.find("savestate_counter"), std::string("savestate_counter").size(), c.guest);
    save_both_ways(rc, c.tick, c.guest);
  }
}

}  // namespace
