#pragma once
// A fuzz campaign that builds a whole machine runs in a child process of its own, so that the
// machine's globals stay out of the test's process and a crash while it is built is caught.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "tests/support/scratch_files.h"

namespace test_support {

// Runs `campaign` in a child with `folder` as its working folder and out.txt / err.txt there as
// its output. Returns the failures it reported, or how the child ended and what it wrote to its
// standard error when it did not end by itself.
inline std::string run_campaign_in_child(const std::string &folder,
                                         const std::function<std::string()> &campaign) {
  std::string report = folder + "/report.txt";
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(5);
    FILE *out = std::freopen("out.txt", "w", stdout);
    FILE *err = std::freopen("err.txt", "w", stderr);
    (void)out;
    (void)err;
    write_file(report, campaign());
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the campaign ended with status " + std::to_string(status) + "\n" +
           read_file(folder + "/err.txt");
  return read_file(report);
}

}  // namespace test_support
