#pragma once
// Saving a running machine at a chosen tick: a child process builds the machine exactly as the
// program does, runs it until the tick, saves it into one or more folders and ends. A stop timer
// registered after the machine was built lies outside the saved timer list, so the folder is the
// one the program itself would write at that moment.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "machine/startup.h"
#include "platform/pc_system.h"
#include "tests/support/mirvo_run.h"
#include "ui/gui.h"

namespace test_support {

// A clock that starts at a fixed moment, so that runs can be compared.
constexpr char kFixedClock[] = "clock: sync=none, time0=946681200\n";

// The machine of the counting guest, which prints a count on the debug port.
inline std::string counter_machine() {
  return "megs: 16\n"
         "romimage: file=" MIRVO_BINARY_DIR
         "/guests/savestate_counter.bin\n"
         "vgaromimage: file=" MIRVO_SEABIOS_DIR
         "/vgabios-stdvga.bin\n"
         "display_library: nogui\n"
         "log: mirvo.log\n"
         "port_e9_hack: enabled=1\n"
         "panic: action=report\n" +
         std::string(kFixedClock);
}

inline void stop_at_tick(void *) {
  qx_pc_system.quit_requested = 1;
}

// Builds the machine like qx_begin_simulation, restoring it when the arguments ask for that.
// Throws qx_quit_exception when the start-up ends the run.
inline void build_machine(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  qx_init_main((int)args.size(), argv.data());
  SIM->init_save_restore();
  qx_param_bool_c *restore = SIM->get_param_bool("general.restore");
  if (restore->get() && !SIM->restore_config()) restore->set(0);
  load_and_init_display_lib();
  simulate_xapic = SIM->get_param_bool("cpuid.xapic")->get() != 0;
  apic_id_mask = simulate_xapic ? 0xff : 0x0f;
  qx_init_hardware();
  SIM->set_init_done(1);
  qx_gui->update_drive_status_buttons();
  qx_gui->statusbar_setitem(-1, 0, 0);
  qx_param_bool_c *mouse = SIM->get_param_bool("keyboard_mouse.mouse.enabled");
  mouse->set(mouse->get());
}

// Runs the built machine for `ticks` more ticks.
inline void run_for(u64 ticks) {
  qx_pc_system.quit_requested = 0;
  int stop =
      qx_pc_system.register_timer_ticks(&qx_pc_system, stop_at_tick, ticks, 0, 1, "test.stop");
  while (!qx_pc_system.quit_requested) qx_cpu.cpu_loop(0);
  qx_pc_system.deactivate_timer(stop);
  qx_pc_system.unregisterTimer(stop);
}

// Builds the machine in the child (see build_machine), runs it to `tick` (not at all for 0) and
// saves it into each of `states`; never returns.
[[noreturn]] inline void run_and_save(const std::vector<std::string> &args, u64 tick,
                                      const std::vector<std::string> &states) {
  int status = 3;
  qx_init_siminterface();
  qx_quit_point_t quit_point;
  SIM->set_quit_context(&quit_point);
  try {
    build_machine(args);
    if (tick) {
      qx_pc_system.register_timer_ticks(&qx_pc_system, stop_at_tick, tick, 0, 1, "test.stop");
      while (!qx_pc_system.quit_requested) qx_cpu.cpu_loop(0);
    }
    status = 0;
    for (const std::string &s : states) {
      if (SIM->save_state(s.c_str()) != 1) status = 2;
    }
  } catch (qx_quit_exception &) {
    status = 4;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

// Runs run_and_save in a child with `folder` as its working folder and out.txt / err.txt as its
// output; the child's exit status (0 when every folder was written).
inline int save_running_machine(const std::string &folder, const std::vector<std::string> &args,
                                u64 tick, const std::vector<std::string> &states) {
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(5);
    int in = open("/dev/null", O_RDONLY);
    int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    run_and_save(args, tick, states);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The log lines stamped later than `tick` (the stamp is the line's leading decimal number).
inline std::string log_after(const std::string &log, u64 tick) {
  std::string out;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    at = end + 1;
    char *rest = nullptr;
    unsigned long long stamp = std::strtoull(line.c_str(), &rest, 10);
    if (rest != line.c_str() && stamp > tick) out += line + "\n";
  }
  return out;
}

// The tick at which a resumed run's log begins to run on: the first stamp at or after `tick`.
inline u64 resume_tick(const std::string &log, u64 tick) {
  size_t at = 0;
  while (at < log.size()) {
    unsigned long long stamp = std::strtoull(log.c_str() + at, nullptr, 10);
    if (stamp >= tick) return stamp;
    size_t end = log.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return tick;
}

}  // namespace test_support
