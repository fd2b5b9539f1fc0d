#pragma once
// Runs the built mirvo program as a user does, in a folder of the test's own, and reads back what
// it wrote: standard output (the guest's port E9h lines after the program's banner), standard
// error and the log file mirvo.log.

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scratch_files.h"

namespace test_support {

// The machine of the tests: SeaBIOS and SeaVGABIOS, 32 MB, no display, the debug console on
// (SeaBIOS then logs its messages through port 402h), panics reported and the run going on.
inline const char kSeabiosMachine[] =
    "megs: 32\n"
    "romimage: file=" MIRVO_SEABIOS_DIR
    "/bios.bin\n"
    "vgaromimage: file=" MIRVO_SEABIOS_DIR
    "/vgabios-stdvga.bin\n"
    "display_library: nogui\n"
    "port_e9_hack: enabled=1\n"
    "panic: action=report\n"
    "log: mirvo.log\n";

struct mirvo_run_t {
  int status = -1;  // the exit status; -1 when the program did not exit by itself
  std::string out, err, log;
};

// Runs mirvo with `args` in `folder` (standard input empty, host time bounded to `seconds`);
// `env` goes in front of the command (for example "env QXSHARE=...").
inline mirvo_run_t run_mirvo(const std::string &folder, const std::string &args,
                             const std::string &env = "", unsigned seconds = 240) {
  std::string cmd = "cd '" + folder + "' && " + env + " timeout " + std::to_string(seconds) +
                    " '" MIRVO_BINARY_DIR "/mirvo' " + args + " < /dev/null > out.txt 2> err.txt";
  int status = std::system(cmd.c_str());
  mirvo_run_t run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_file(folder + "/out.txt");
  run.err = read_file(folder + "/err.txt");
  run.log = read_file(folder + "/mirvo.log");
  return run;
}

// What the guest wrote to port E9h: standard output after the program's banner.
inline std::string guest_output(const std::string &out) {
  const std::string banner_end = "========\n";
  size_t at = out.rfind(banner_end);
  return at == std::string::npos ? out : out.substr(at + banner_end.size());
}

// The lines of `text` that hold `needle`.
inline std::vector<std::string> lines_with(const std::string &text, const std::string &needle) {
  std::vector<std::string> found;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(needle) != std::string::npos) found.push_back(line);
  }
  return found;
}

// Error and panic lines of a log, other than the shutdown request that ends every run and the
// lines in `expected`.
inline std::vector<std::string> complaints(const std::string &log,
                                           const std::vector<std::string> &expected = {}) {
  std::vector<std::string> found;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 12 || (line[11] != 'e' && line[11] != 'p')) continue;
    bool known = line.find("Shutdown port: shutdown requested") != std::string::npos;
    for (const std::string &e : expected) known = known || line.find(e) != std::string::npos;
    if (!known) found.push_back(line);
  }
  return found;
}

// The tail of a long log, for failure messages.
inline std::string tail(const std::string &text, size_t n = 3000) {
  return text.size() > n ? text.substr(text.size() - n) : text;
}

}  // namespace test_support
