// Saved-state folders of a running machine, corrupted line by line: each variant is either
// refused whole, with the file and line named, or restored into a machine that then runs on for
// a bounded stretch. Every variant restores in a child process of its own, so that a crash or a
// hang is caught and reported with its seed and iteration.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "tests/machine/savestate_support.h"
#include "tests/support/child_campaign.h"
#include "tests/support/fuzz.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_files.h"

namespace {

using test_support::read_file;
using test_support::write_file;

// How a variant ended, as the child's exit status says.
enum variant_end_t { kRestoredAndRan = 0, kRefused = 1, kRefusedUnnamed = 2 };

std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::string join_lines(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &l : lines) text += l + "\n";
  return text;
}

// Restores the folder into the machine built by the caller and runs it on; never returns.
[[noreturn]] void restore_variant(const std::string &folder) {
  alarm(20);  // a hang ends as SIGALRM
  int status = kRestoredAndRan;
  try {
    test_support::log_capture_t log;
    if (SIM->restore_hardware()) {
      qx_cpu.after_restore_state();
      qx_devices.after_restore_state();
      test_support::run_for(200000);
    } else {
      // The refusal names the file and its line (or the file as a whole).
      status = log.contains("restore: " + folder + "/") ? kRefused : kRefusedUnnamed;
    }
  } catch (qx_quit_exception &) {
    // A panic that ends the run is a clean end.
  }
  _exit(status);
}

// Builds the machine, saves it part way through its run, and restores `iterations` variants of
// the saved folder; the failures found, one line each.
std::string run_campaign(const std::string &base, u64 iterations) {
  std::vector<std::string> args = {"mirvo", "-q", "-f", "rc"};
  qx_init_siminterface();
  qx_quit_point_t quit_point;
  SIM->set_quit_context(&quit_point);
  std::string state = base + "/state";
  try {
    test_support::build_machine(args);
    test_support::run_for(291357);
    if (SIM->save_state(state.c_str()) != 1) return "the machine could not be saved\n";
  } catch (qx_quit_exception &) {
    return "the machine ended while it was built\n";
  }
  SIM->get_param_string("general.restore_path")->set(state.c_str());

  std::map<std::string, std::string> files;  // the subtree files as saved
  qx_list_c *sr = SIM->get_mirvo_root();
  for (int i = 0; i < sr->get_size(); i++) {
    std::string name = sr->get(i)->get_name();
    files[name] = read_file(state + "/" + name);
  }
  std::vector<std::string> names;
  for (const auto &f : files) names.push_back(f.first);

  std::string failures;
  mirvo_fuzz::rng r(mirvo_fuzz::seed());
  int counts[3] = {0, 0, 0};
  for (u64 it = 0; it < iterations; it++) {
    const std::string &name = names[r.below(names.size())];
    std::vector<std::string> lines = split_lines(files[name]);
    unsigned edits = 1 + static_cast<unsigned>(r.below(3));
    for (unsigned e = 0; e < edits; e++) lines = mirvo_fuzz::mutate_lines(lines, r);
    std::string variant = join_lines(lines);
    if (r.one_in(8) && !variant.empty()) variant.pop_back();  // a last line cut short
    write_file(state + "/" + name, variant);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) restore_variant(state);
    int status = 0;
    waitpid(pid, &status, 0);
    write_file(state + "/" + name, files[name]);
    std::string what;
    if (WIFSIGNALED(status)) {
      what = WTERMSIG(status) == SIGALRM ? "hang" : "signal " + std::to_string(WTERMSIG(status));
    } else if (WEXITSTATUS(status) == kRefusedUnnamed) {
      what = "refused without naming the file";
    } else if (WEXITSTATUS(status) > kRefusedUnnamed) {
      what = "exit status " + std::to_string(WEXITSTATUS(status));
    } else {
      counts[WEXITSTATUS(status)]++;
    }
    if (!what.empty()) {
      failures += "seed " + std::to_string(mirvo_fuzz::seed()) + " iteration " +
                  std::to_string(it) + ", file " + name + ": " + what + "\n";
    }
  }
  // The campaign must reach both outcomes, or it tests nothing.
  if (counts[kRestoredAndRan] == 0 || counts[kRefused] == 0) {
    failures += "only one outcome: " + std::to_string(counts[kRestoredAndRan]) + " restored, " +
                std::to_string(counts[kRefused]) + " refused\n";
  }
  return failures;
}

TEST(SavedStateFuzzTest, CorruptFoldersAreRefusedOrRunOn) {
  test_support::scratch_dir_t scratch;
  ASSERT_FALSE(scratch.path().empty());
  write_file(scratch.file("rc"), test_support::counter_machine());
  ASSERT_EQ(std::system(("mkdir '" + scratch.file("state") + "'").c_str()), 0);
  u64 iterations = mirvo_fuzz::iterations(300);
  // The machine is built in a child of its own, so that its globals stay out of this process.
  EXPECT_EQ(test_support::run_campaign_in_child(
                scratch.path(), [&] { return run_campaign(scratch.path(), iterations); }),
            "");
}

}  // namespace
