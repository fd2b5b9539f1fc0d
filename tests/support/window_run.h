#pragma once
// The mirvo program run with the desktop display under the tests' virtual X server: the run in a
// folder of the test's own, its window found by the program's id, and screenshots of the window
// taken with ImageMagick's import.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/host_tools.h"
#include "tests/support/scratch_files.h"
#include "tests/support/xvfb.h"

namespace test_support {

// Skips without the virtual X server, the desktop display or the X tools.
#ifdef MIRVO_HAVE_GTK
#define SKIP_WITHOUT_WINDOW()                                                      \
  if (!test_support::XServer::get().ok()) GTEST_SKIP() << "Xvfb is not installed"; \
  if (!test_support::have_tool("xdotool") || !test_support::have_tool("import"))   \
  GTEST_SKIP() << "xdotool or import missing"
#else
#define SKIP_WITHOUT_WINDOW() \
  GTEST_SKIP() << "built without GTK 3 (libgtk-3-dev): the desktop display is left out"
#endif

// One run of the program with `args` in `dir`, ended (SIGTERM, then SIGKILL) at the latest by the
// destructor; every wait on it is bounded.
class window_run_t {
 public:
  window_run_t(const scratch_dir_t &dir, const std::vector<std::string> &args) : dir_(dir) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(127);
      if (!freopen("/dev/null", "r", stdin) || !freopen("out.txt", "w", stdout) ||
          !freopen("err.txt", "w", stderr))
        _exit(127);
      execv(MIRVO_BINARY_DIR "/mirvo", argv.data());
      _exit(127);
    }
  }
  ~window_run_t() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!wait_for([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 5000)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string out() const { return read_file(dir_.file("out.txt")); }
  std::string log() const { return read_file(dir_.file("mirvo.log")); }
  // The id of this run's visible main window; empty when none came up within 10 seconds.
  std::string window() const {
    std::string id;
    wait_for(
        [&] {
          id = command_output("xdotool search --onlyvisible --pid " + std::to_string(pid_) +
                              " --name 'Mirvo - Display' 2>/dev/null | head -1");
          return !id.empty();
        },
        10000);
    if (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  }

 private:
  const scratch_dir_t &dir_;
  pid_t pid_ = -1;
};

// An RGB picture read from a binary PPM with 8-bit samples.
struct rgb_picture_t {
  int width = 0, height = 0;
  std::string pixels;
  bool read(const std::string &ppm) {
    int maxval = 0, header = 0;
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &maxval, &header) != 3 ||
        maxval != 255)
      return false;
    pixels = ppm.substr((size_t)header + 1);
    return pixels.size() == (size_t)width * height * 3;
  }
  const u_char *at(int x, int y) const {
    return (const u_char *)pixels.data() + ((size_t)y * width + x) * 3;
  }
};

// A screenshot of `window` into dir/shot.ppm and `shot`; false when import failed (its messages
// are in dir/import.err).
inline bool take_screenshot(const scratch_dir_t &dir, const std::string &window,
                            rgb_picture_t &shot) {
  std::string cmd = "cd '" + dir.path() + "' && timeout 5 import -window " + window +
                    " -depth 8 ppm:shot.ppm 2> import.err";
  return std::system(cmd.c_str()) == 0 && shot.read(read_file(dir.file("shot.ppm")));
}

}  // namespace test_support
