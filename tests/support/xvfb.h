#pragma once
// A virtual X server for the tests of the desktop display, started by the test program itself on
// a display number Xvfb picks, and a few helpers for driving it with the standard X tools.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/host_tools.h"
#include "tests/support/wait_for.h"

namespace test_support {

inline std::string command_output(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// One virtual X server for the whole program, on a free display number.
class XServer {
 public:
  static XServer &get() {
    static XServer server;
    return server;
  }
  bool ok() const { return pid_ > 0; }
  std::string display() const { return ":" + std::to_string(number_); }
  ~XServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  XServer() {
    if (!have_tool("Xvfb")) return;
    // Xvfb picks a free display itself and writes its number on the pipe. It must not reset when
    // its last client leaves: a run started just after another ended (a restore after a save)
    // could find no server to connect to.
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      freopen("/dev/null", "w", stderr);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp", (char *)nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    // Bounded by Xvfb itself: it writes the number or exits, closing the pipe.
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      waitpid(pid, nullptr, 0);
      return;
    }
    pid_ = pid;
    number_ = std::atoi(number.c_str());
    setenv("DISPLAY", display().c_str(), 1);
  }
  pid_t pid_ = -1;
  int number_ = 0;
};

}  // namespace test_support
