#pragma once
// Runs the built mirvo program as a user does, in a folder of the test's own, and reads back what
// it wrote: standard output (the guest's port E9h lines after the program's banner), standard
// error and the log file mirvo.log.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch_files.h"
#include "tests/support/wait_for.h"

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

// Runs mirvo with `args` in `folder` like run_mirvo, but its standard input is a pipe that stays
// open, as a terminal nobody types at: `input` is all it ever reads, and a run that waits for
// more never ends by itself. `env` names variables to set ("NAME=value") or to remove ("NAME").
// `while_running` gets the program's process id once it has started. The wait for the end is
// bounded by `seconds`; a program still running then is killed and the status is -1.
inline mirvo_run_t run_mirvo_open_input(const std::string &folder,
                                        const std::vector<std::string> &args,
                                        const std::string &input = "",
                                        const std::vector<std::string> &env = {},
                                        const std::function<void(pid_t)> &while_running = {},
                                        int seconds = 100) {
  mirvo_run_t run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    for (const std::string &e : env) {
      size_t eq = e.find('=');
      if (eq == std::string::npos) {
        unsetenv(e.c_str());
      } else {
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
      }
    }
    dup2(fds[0], 0);
    close(fds[0]);
    close(fds[1]);
    int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char *> argv{const_cast<char *>("mirvo")};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(MIRVO_BINARY_DIR "/mirvo", argv.data());
    _exit(127);
  }
  close(fds[0]);
  // A pipe holds far more than the few answers a test gives.
  ssize_t written = input.empty() ? 0 : write(fds[1], input.data(), input.size());
  (void)written;
  if (pid > 0 && while_running) while_running(pid);
  int status = 0;
  bool ended = false;
  for (int waited = 0; pid > 0 && waited < seconds * 10; waited++) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (pid > 0 && !ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(fds[1]);
  run.status = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_file(folder + "/out.txt");
  run.err = read_file(folder + "/err.txt");
  run.log = read_file(folder + "/mirvo.log");
  return run;
}

// The machine of kSeabiosMachine booting the bundled demo floppy, which greets on port E9h and
// powers the machine off through the shutdown port.
inline std::string demo_machine(const std::string &display_library = "nogui") {
  std::string config = kSeabiosMachine;
  config.replace(config.find("display_library: nogui"), 22, "display_library: " + display_library);
  return config + "boot: floppy\nfloppya: 1_44=" MIRVO_BINARY_DIR
                  "/guests/demo.bin, status=inserted\n";
}
inline const char kDemoGreeting[] = "Hello from the Mirvo demo guest!";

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
