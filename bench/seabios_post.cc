// Guest MIPS of SeaBIOS's power-on self test: the machine of the default configuration (SeaBIOS
// and SeaVGABIOS, 32 MB, no display) runs from reset for a fixed number of emulated ticks that
// covers the whole test up to "No bootable device".
//
// Emulated ticks are not executed instructions: while the firmware waits (the boot menu prompt,
// the retry delay) the processor is halted and the ticks pass without work. So one run counts
// the instructions that really start (the processor's trace counter, which slows the run down)
// and further runs without the counter measure the host time; the figure is instructions / the
// median time. The counting run interprets every trace (the trace counter stops translation),
// so the instruction count is the same under both engines.
//
// Each run is a fresh process (the benchmark executes itself), as a user's run is: a forked child
// would pay a copy-on-write fault for every page of the parent's processor tables that it writes.
//
// Usage: bench_seabios_post [millions of ticks (default 20)] [runs (default 5)]
// SEABIOS_DIR in the environment names the folder of bios.bin and vgabios-stdvga.bin.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/engine.h"
#include "cpu/cpu.h"
#include "frame/siminterface.h"
#include "machine/startup.h"
#include "platform/pc_system.h"

namespace {

struct result_t {
  uint64_t instructions;
  uint64_t ticks;
  double seconds;
  uint64_t translated;  // traces the run translated
};

std::string read_file(const std::string &path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs the machine in this (child) process; the result goes to `fd`.
[[noreturn]] void run_machine(const std::string &rc, int millions, bool count, int fd) {
  // The machine's console output would drown the figures.
  if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(2);
  std::string ticks = std::to_string(millions);
  const char *args[] = {"mirvo", "-q", "-f", rc.c_str(), "-benchmark", ticks.c_str(), nullptr};
  qx_startup_flags.argc = 6;
  qx_startup_flags.argv = const_cast<char **>(args);
  qx_init_siminterface();
  if (qx_init_main(qx_startup_flags.argc, qx_startup_flags.argv) < 0) _exit(3);
  if (!load_and_init_display_lib()) _exit(4);
  qx_init_hardware();
  SIM->set_init_done(1);
  qx_cpu.trace = count ? 1 : 0;  // the processor reset clears it
  auto start = std::chrono::steady_clock::now();
  while (!qx_pc_system.quit_requested) qx_cpu.cpu_loop(0);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  result_t r{qx_cpu.icount, qx_pc_system.elapsed_ticks(), took.count(), qx_translated_traces()};
  if (write(fd, &r, sizeof(r)) != (ssize_t)sizeof(r)) _exit(5);
  qx_atexit();
  _exit(0);
}

// The argument that makes the program the child of one run.
constexpr const char *kChildFlag = "--machine-child";

bool run_child(const std::string &rc, int millions, bool count, result_t *r) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(fds[0]);
    std::string ticks = std::to_string(millions), fd = std::to_string(fds[1]);
    const char *args[] = {"bench_seabios_post", kChildFlag, rc.c_str(), ticks.c_str(),
                          count ? "1" : "0",    fd.c_str(), nullptr};
    execv("/proc/self/exe", const_cast<char **>(args));
    _exit(6);
  }
  close(fds[1]);
  bool ok = read(fds[0], r, sizeof(*r)) == (ssize_t)sizeof(*r);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 6 && std::strcmp(argv[1], kChildFlag) == 0)
    run_machine(argv[2], std::atoi(argv[3]), argv[4][0] == '1', std::atoi(argv[5]));
  int millions = argc > 1 ? std::atoi(argv[1]) : 20;
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  if (millions <= 0 || runs <= 0) {
    std::fprintf(stderr, "usage: %s [millions of ticks] [runs]\n", argv[0]);
    return 2;
  }
  const char *seabios = std::getenv("SEABIOS_DIR");
  if (seabios == nullptr || *seabios == '\0') seabios = "/usr/share/seabios";

  char dir[] = "/tmp/mirvo_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string folder = dir;
  std::string log = folder + "/mirvo.log";
  // The counting run logs every instruction it starts: its log is thrown away.
  auto write_rc = [&](const std::string &path, const std::string &logfile) {
    std::ofstream f(path);
    f << "megs: 32\n"
      << "romimage: file=" << seabios << "/bios.bin\n"
      << "vgaromimage: file=" << seabios << "/vgabios-stdvga.bin\n"
      << "i440fxsupport: enabled=1, slot1=pcivga\n"
      << "display_library: nogui\n"
      << "port_e9_hack: enabled=1\n"
      << "panic: action=report\n"
      << "log: " << logfile << "\n";
  };
  std::string count_rc = folder + "/count.rc", time_rc = folder + "/time.rc";
  write_rc(count_rc, "/dev/null");
  write_rc(time_rc, log);

  result_t counted{};
  bool ok = run_child(count_rc, millions, true, &counted);
  std::vector<double> times;
  uint64_t translated = 0;
  for (int n = 0; ok && n < runs; n++) {
    result_t timed{};
    ok = run_child(time_rc, millions, false, &timed);
    times.push_back(timed.seconds);
    translated = timed.translated;
  }
  double median = qx_bench_median(times);
  bool post_done = read_file(log).find("No bootable device") != std::string::npos;
  std::string cleanup = "rm -rf '" + folder + "'";
  if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir);
  if (!ok || median <= 0) {
    std::fprintf(stderr, "seabios_post: the machine did not run\n");
    return 1;
  }
  std::printf("SeaBIOS POST: %" PRIu64 " instructions in %" PRIu64
              " emulated ticks, median host time %.3f s of %d runs\n",
              counted.instructions, counted.ticks, median, runs);
  // The spread shows how far the host's load moved the median.
  std::printf("host times of the runs (ms):");
  for (double t : times) std::printf(" %.2f", t * 1000);
  std::printf("\n");
  qx_bench_print_engine(translated);
  std::printf("figure: SeaBIOS POST: %.1f guest MIPS%s (%s)\n", counted.instructions / median / 1e6,
              post_done ? "" : " (the test did NOT reach \"No bootable device\")",
              qx_bench_engine());
  return 0;
}
