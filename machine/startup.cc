#include "machine/startup.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/cpu.h"
#include "frame/config.h"
#include "frame/logio.h"
#include "frame/machine_services.h"
#include "host/osdep.h"
#include "platform/plugin.h"
#include "storage/images/hdimage.h"
#include "frame/siminterface.h"
#include "machine/config/textconfig.h"
#include "machine/device_table.h"
#include "platform/devices.h"
#include "platform/memory.h"
#include "platform/pc_system.h"
#include "ui/gui.h"

#if MIRVO_HAVE_GTK
#include "ui/win32_entry.h"
constexpr bool kHaveDialogs = true;
#else
constexpr bool kHaveDialogs = false;
#endif

// The kernel loader pulls in much of the processor: the program entry installs it, so that
// test programs of other parts that link the start-up do not get it.
void (*qx_kernel_image_loader)() = nullptr;

// The simulator interface, the log and the configuration files reach the start-up's services
// through the table; the configuration code installs its own entries and is kept linked here.
const bool kStartupServicesInstalled = [] {
  qx_machine_services.atexit = qx_atexit;
  qx_machine_services.begin_simulation = qx_begin_simulation;
  qx_machine_services.service_pending_signal = qx_service_pending_signal;
  qx_machine_services.signal_handler = qx_signal_handler;
  qx_machine_services.create_disk_image = hdimage_create_flat;
  return true;
}();

// A program with the machine links the start-up (the library's link options name this), and with
// it these: the configuration code and the saved state (which install their services) and the
// plugins that the device manager loads.
extern const bool *const qx_startup_services_installed;
const bool *const qx_startup_services_installed = &kStartupServicesInstalled;
extern const bool *const qx_saved_state_installed;
[[gnu::used]] static const void *const kLinkedServices[] = {
    (const void *)&qx_saved_state_installed,
    (const void *)&qx_reset_options,
    (const void *)&qx_find_mirvorc,
    (const void *)&qx_read_configuration,
    (const void *)&qx_write_configuration,
    (const void *)&qx_devices,
    (const void *)&qx_gui,
    (const void *)&libunmapped_LTX_plugin_init,
    (const void *)&libbiosdev_LTX_plugin_init,
};

namespace {

const char kRelease[] = "1.0";
const char kBuildDescription[] = "Built for Linux x86-64";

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

// The file found by qx_find_mirvorc belongs to start-up; a name from the command line does not.
bool mirvorc_allocated = false;

// Set while a display back end made by load_and_init_display_lib has not been ended; the
// orderly shut-down ends it with the machine.
bool display_running = false;

void print_rule(FILE *stream) {
  for (int i = 0; i < 72; i++) std::fputc('=', stream);
  std::fputc('\n', stream);
}

void print_banner() {
  char line[128];
  print_rule(stdout);
  std::snprintf(line, sizeof(line), "Mirvo x86 Emulator %s\n", kRelease);
  qx_center_print(stdout, line, 72);
  std::snprintf(line, sizeof(line), "%s\n", kBuildDescription);
  qx_center_print(stdout, line, 72);
  std::snprintf(line, sizeof(line), "Compiled at %s, %s\n", __DATE__, __TIME__);
  qx_center_print(stdout, line, 72);
  print_rule(stdout);
  std::fflush(stdout);
}

qx_param_num_c *num(const char *path) {
  return SIM->get_param_num(path, nullptr);
}
qx_param_bool_c *flag(const char *path) {
  return SIM->get_param_bool(path, nullptr);
}
qx_param_enum_c *choice(const char *path) {
  return SIM->get_param_enum(path, nullptr);
}
qx_param_string_c *text(const char *path) {
  return SIM->get_param_string(path, nullptr);
}
const char *yes_no(s64 v) {
  return v ? "yes" : "no";
}

void set_start_mode(int mode) {
  choice("general.start_mode")->set(mode);
}

void set_mirvorc_filename(char *name, bool allocated) {
  if (mirvorc_allocated) std::free(mirvorc_filename);
  mirvorc_filename = name;
  mirvorc_allocated = allocated;
}

// The folder part of the configuration file named on the command line, its '/' kept; empty when
// the name has no folder part.
void remember_config_folder(const char *rcfile) {
  char *dir = qx_startup_flags.initial_dir;
  std::snprintf(dir, QX_STARTUP_DIR_SIZE, "%s", rcfile);
  char *slash = std::strrchr(dir, '/');
  if (slash == nullptr || slash == dir) {
    dir[0] = '\0';
    return;
  }
  slash[1] = '\0';
}

void print_config_dump() {
  genlog->info("Mirvo x86 Emulator %s", kRelease);
  genlog->info("  %s", kBuildDescription);
  genlog->info("Compiled at %s, %s", __DATE__, __TIME__);
  genlog->info("System configuration");
  genlog->info("  processors: %d (cores=%u, HT threads=%u)", 1, (unsigned)num("cpu.n_cores")->get(),
               (unsigned)num("cpu.n_threads")->get());
  genlog->info("  A20 line support: %s", yes_no(1));
  const char *msrs = text("cpu.msrs")->getptr();
  if (msrs[0]) genlog->info("  load configurable MSRs from file \"%s\"", msrs);
  genlog->info("CPU configuration");
  genlog->info("  level: %d", 6);
  genlog->info("  SMP support: no");
  genlog->info("  APIC support: %s", yes_no(1));
  genlog->info("  FPU support: %s", yes_no(1));
  genlog->info("  MMX support: %s", yes_no(flag("cpuid.mmx")->get()));
  genlog->info("  3dnow! support: %s", yes_no(0));
  genlog->info("  SEP support: %s", yes_no(flag("cpuid.sep")->get()));
  genlog->info("  SSE support: %s", choice("cpuid.sse")->get_selected());
  genlog->info("  XSAVE support: %s", yes_no(flag("cpuid.xsave")->get()));
  genlog->info("  AES support: %s", yes_no(flag("cpuid.aes")->get()));
  genlog->info("  MOVBE support: %s", yes_no(flag("cpuid.movbe")->get()));
  genlog->info("  x86-64 support: %s", yes_no(1));
  genlog->info("  1G paging support: %s", yes_no(flag("cpuid.1g_pages")->get()));
  genlog->info("  VMX support: no");
  genlog->info("Optimization configuration");
  genlog->info("  RepeatSpeedups support: %s", yes_no(1));
  genlog->info("  Trace cache support: %s", yes_no(1));
  genlog->info("  Fast function calls: %s", yes_no(1));
  genlog->info("Devices configuration");
  genlog->info("  ACPI support: %s", yes_no(1));
  genlog->info("  NE2000 support: %s", yes_no(1));
  genlog->info("  PCI support: %s, enabled=%s", yes_no(1),
               yes_no(flag("pci.i440fx_support")->get()));
  genlog->info("  SB16 support: %s", yes_no(1));
  genlog->info("  USB support: %s", yes_no(1));
  genlog->info("  VGA extension support: %s %s", "vbe", "cirrus");
}

// Runs the processor until the system timer service is asked to stop.
void run_processor() {
  while (!qx_pc_system.quit_requested) qx_cpu.cpu_loop(0);
}

}  // namespace

void print_usage() {
  std::fputs(kUsage, stderr);
}

int qxmain() {
  std::setlocale(LC_ALL, "");
  qx_user_quit = 0;
  qx_init_siminterface();
  qx_quit_point_t quit_point;
  try {
    SIM->set_quit_context(&quit_point);
    if (qx_init_main(qx_startup_flags.argc, qx_startup_flags.argv) < 0) {
      SIM->set_quit_context(nullptr);
      return 0;
    }
    qx_param_enum_c *ci_param = choice("general.config_interface");
    const char *ci_name = ci_param->get_selected();
    if (std::strcmp(ci_name, "win32config") == 0 && !kHaveDialogs) {
      // This build has no dialog interface: the console menus take its place.
      ci_param->set_by_name("textconfig");
      ci_name = ci_param->get_selected();
    }
    if (std::strcmp(ci_name, "textconfig") == 0) {
      init_text_config_interface();
#if MIRVO_HAVE_GTK
    } else if (std::strcmp(ci_name, "win32config") == 0) {
      init_win32_config_interface();
#endif
    } else {
      genlog->panic("unsupported configuration interface '%s'", ci_name);
    }
    ci_param->set_enabled(0);
    int status = SIM->configuration_interface(ci_name, CI_START);
    if (status == 1) genlog->panic("Mirvo needed the text console, but it was not usable");
    // Starting the machine and the user's quit both end through quit_sim: the interface came
    // back because its input ended in a menu whose default does not start one (load mode,
    // which a command line without a configuration file gives). Nothing ran: not a success.
    genlog->error("The start menu reached the end of its input without starting a machine.");
    if (choice("general.start_mode")->get() == QX_RUN_START_LOAD) {
      genlog->error(
          "No configuration file was read: name one with -f FILE (-q -f FILE starts it).");
    }
    SIM->quit_sim(1);
  } catch (qx_quit_exception &) {
    // The quit point: quit_sim has recorded the exit code and closed the log.
  }
  // No closing prompt: a terminal on Linux outlives the program, and a script must not hang on
  // one. The log records the end (quit_sim).
  SIM->set_quit_context(nullptr);
  return SIM->get_exit_code();
}

int qx_init_main(int argc, char *argv[]) {
  // The sink is bound to the open standard error stream: opening the path "/dev/stderr" again
  // would truncate a file that standard error is redirected to.
  if (io == nullptr) io = new iofunctions(stderr);
  if (genlog == nullptr) genlog = new logfunctions();
  std::memset(&qx_dbg, 0, sizeof(qx_dbg));
  qx_init_options();
  print_banner();
  set_start_mode(QX_RUN_START_RUN);

  bool load_rcfile = true;
  int arg = 1;
  for (; arg < argc; arg++) {
    const char *a = argv[arg];
    if (std::strcmp(a, "--help") == 0 || std::strncmp(a, "-h", 2) == 0 ||
        std::strncmp(a, "/?", 2) == 0) {
      print_usage();
      SIM->quit_sim(0);
    } else if (std::strcmp(a, "-n") == 0) {
      load_rcfile = false;
    } else if (std::strcmp(a, "-q") == 0) {
      set_start_mode(QX_RUN_START_QUICK);
    } else if (std::strcmp(a, "-log") == 0) {
      if (++arg >= argc) {
        genlog->panic("-log must be followed by a filename");
      } else {
        text("log.filename")->set(argv[arg]);
      }
    } else if (std::strcmp(a, "-f") == 0) {
      if (++arg >= argc) {
        genlog->panic("-f must be followed by a filename");
      } else {
        set_mirvorc_filename(argv[arg], false);
      }
    } else if (std::strcmp(a, "-qf") == 0) {
      set_start_mode(QX_RUN_START_QUICK);
      if (++arg >= argc) {
        genlog->panic("-qf must be followed by a filename");
      } else {
        set_mirvorc_filename(argv[arg], false);
      }
    } else if (std::strcmp(a, "-benchmark") == 0) {
      set_start_mode(QX_RUN_START_QUICK);
      if (++arg >= argc) {
        genlog->panic("-benchmark must be followed by a number");
      } else {
        num("general.benchmark")->set(std::atoi(argv[arg]));
      }
    } else if (std::strcmp(a, "-r") == 0) {
      set_start_mode(QX_RUN_START_QUICK);
      if (++arg >= argc) {
        genlog->panic("-r must be followed by a path");
      } else {
        flag("general.restore")->set(1);
        text("general.restore_path")->set(argv[arg]);
      }
    } else if (a[0] != '-') {
      break;
    } else {
      print_usage();
      genlog->panic("command line arg '%s' was not understood", a);
    }
  }

  plugin_startup();

  bool restore = flag("general.restore")->get() != 0;
  if (!restore) {
    bool read_ok = false;
    if (load_rcfile) {
      if (mirvorc_filename) {
        remember_config_folder(mirvorc_filename);
      } else {
        qx_startup_flags.initial_dir[0] = '\0';
        set_mirvorc_filename(qx_find_mirvorc(), true);
      }
      if (mirvorc_filename) read_ok = qx_read_configuration(mirvorc_filename) == 0;
    }
    if (!read_ok) {
      if (choice("general.start_mode")->get() == QX_RUN_START_QUICK) {
        if (SIM->test_for_text_console()) {
          genlog->error("Switching off quick start, because no configuration file was found.");
        } else {
          genlog->panic("Unable to start Mirvo without a mirvorc.txt and without a text console");
        }
      }
      set_start_mode(QX_RUN_START_LOAD);
    }
  }
  if (restore) {
    if (arg < argc) genlog->error("WARNING: mirvorc options are ignored in restore mode!");
    return 0;
  }
  if (qx_parse_cmdline(arg, argc, argv) != 0) {
    genlog->panic("There were errors while parsing the command line");
    return -1;
  }
  return 0;
}

int load_and_init_display_lib() {
  if (qx_gui != nullptr) return 1;
  const char *ci_name = choice("general.config_interface")->get_selected();
  qx_param_enum_c *lib_param = choice("display.display_library");
  const char *lib = lib_param->get_selected();
  if (std::strcmp(ci_name, "wx") == 0) {
    genlog->error("change of the config interface to wx not implemented yet");
  }
  if (std::strcmp(lib, "wx") == 0) {
    genlog->error(
        "wxWidgets was not used as the configuration interface, so it cannot be used as the "
        "display library");
    lib_param->set(0);
    lib = lib_param->get_selected();
    if (std::strcmp(lib, "wx") == 0) {
      genlog->panic("no alternative display libraries are available");
      return 0;
    }
    genlog->error("changing display library to '%s' instead", lib);
  }
  int (*entry)(plugin_t *, plugintype_t, int, char *[]) = nullptr;
  if (std::strcmp(lib, "nogui") == 0) {
    entry = libnogui_LTX_plugin_init;
  } else if (std::strcmp(lib, "rfb") == 0) {
    entry = librfb_LTX_plugin_init;
  } else if (std::strcmp(lib, "win32") == 0) {
#if MIRVO_HAVE_GTK
    entry = libwin32_LTX_plugin_init;
#endif
  } else {
    return 1;
  }
  if (entry == nullptr) {
    // A back end this build lacks: run without a picture rather than not at all.
    genlog->error("display library '%s' is not available, using 'nogui' instead", lib);
    entry = libnogui_LTX_plugin_init;
  }
  entry(nullptr, PLUGTYPE_OPTIONAL, 0, nullptr);
  display_running = true;
  return 1;
}

int qx_begin_simulation(int argc, char *argv[]) {
  (void)argc;
  (void)argv;
  SIM->init_save_restore();
  qx_param_bool_c *restore = flag("general.restore");
  if (restore->get() && !SIM->restore_config()) {
    genlog->panic("cannot restore configuration");
    restore->set(0);
  }
  if (!load_and_init_display_lib()) {
    genlog->panic("no gui module was loaded");
    return 1;
  }
  u32 threads = (u32)num("cpu.n_processors")->get() * (u32)num("cpu.n_cores")->get() *
                (u32)num("cpu.n_threads")->get();
  qx_cpu_count = (u8)threads;
  simulate_xapic = flag("cpuid.xapic")->get() != 0;
  apic_id_mask = simulate_xapic ? 0xff : 0x0f;
  u32 limit = simulate_xapic ? 254 : 14;
  if (threads > limit) {
    genlog->panic("cpu: too many SMP threads defined, only %u threads supported by %sAPIC", limit,
                  simulate_xapic ? "x" : "legacy ");
  }
  qx_init_hardware();
  if (num("boot_params.load32bitos.which")->get() != 0) {
    if (qx_kernel_image_loader) {
      qx_kernel_image_loader();
    } else {
      genlog->panic("the direct kernel-image loader is not linked into this program");
    }
  }
  SIM->set_init_done(1);
  if (qx_gui) {
    qx_gui->update_drive_status_buttons();
    if (!restore->get()) qx_gui->statusbar_setitem(-1, 0, 0);
  }
  qx_param_bool_c *mouse = flag("keyboard_mouse.mouse.enabled");
  mouse->set(mouse->get());
  run_processor();
  genlog->info("cpu loop quit, shutting down simulator");
  qx_atexit();
  // The loop ends only when asked to (the benchmark's end): a clean end.
  return 0;
}

void qx_init_hardware() {
  if (choice("general.start_mode")->get() == QX_RUN_START_QUICK) {
    for (int level = 0; level < N_LOGLEV; level++) {
      io->set_log_action(level, SIM->get_default_log_action(level));
    }
  }
  qx_pc_system.initialize((u32)num("cpu.ips")->get());
  const char *logfile = text("log.filename")->getptr();
  if (logfile[0] != '-') {
    genlog->info("using log file %s", logfile);
    io->init_log(logfile);
  }
  io->set_log_prefix(text("log.prefix")->getptr());
  print_config_dump();

  const char *rom = text("memory.standard.rom.path")->getptr();
  if (rom[0] == '\0') genlog->error("No romimage to load. Is your mirvorc file loaded/valid ?");
  s64 benchmark = num("general.benchmark")->get64();
  if (benchmark != 0) {
    genlog->info("Mirvo benchmark mode is ON (~%d millions of ticks)", (int)benchmark);
    qx_pc_system.register_timer_ticks(&qx_pc_system, qx_pc_system_c::benchmarkTimer,
                                      (u64)benchmark * 1000000, 0, 1, "benchmark.timer");
  }

  u64 guest_mb = (u64)num("memory.standard.ram.size")->get64();
  u64 host_mb = (u64)num("memory.standard.ram.host_size")->get64();
  if (host_mb > guest_mb) host_mb = guest_mb;
  qx_mem.init_memory(guest_mb * 1024 * 1024, host_mb * 1024 * 1024);

  const char *vgarom = text("memory.standard.vgarom.path")->getptr();
  bool bios_loaded = qx_mem.load_ROM(rom, (u64)num("memory.standard.rom.addr")->get64(), 0);
  bool vgabios_loaded = qx_mem.load_ROM(vgarom, 0xC0000, 1);
  if (!bios_loaded || !vgabios_loaded) {
    // A machine without its firmware would only run whatever the empty ROM area holds: the
    // start-up stops here whatever the panic action.
    genlog->setonoff(LOGLEV_PANIC, ACT_FATAL);
    genlog->panic("the machine cannot start: the %s '%s' could not be loaded (the reason is %s)",
                  bios_loaded ? "VGA BIOS image (vgaromimage:)" : "system BIOS image (romimage:)",
                  bios_loaded ? vgarom : rom, logfile[0] == '-' ? "above" : "in the log file");
  }
  char pname[40];
  for (int i = 1; i <= 4; i++) {
    std::snprintf(pname, sizeof(pname), "memory.optrom.%d.path", i);
    const char *path = text(pname)->getptr();
    if (path[0] == '\0') continue;
    std::snprintf(pname, sizeof(pname), "memory.optrom.%d.addr", i);
    qx_mem.load_ROM(path, (u64)num(pname)->get64(), 2);
  }
  for (int i = 1; i <= 4; i++) {
    std::snprintf(pname, sizeof(pname), "memory.optram.%d.path", i);
    const char *path = text(pname)->getptr();
    if (path[0] == '\0') continue;
    std::snprintf(pname, sizeof(pname), "memory.optram.%d.addr", i);
    qx_mem.load_RAM(path, (u64)num(pname)->get64(), 2);
  }

  qx_cpu.initialize();
  qx_cpu.sanity_checks();
  qx_cpu.register_state();
  qx_devices.set_device_table(qx_machine_devices());
  qx_devices.init(&qx_mem);
  qx_pc_system.register_state();
  qx_devices.register_state();

  qx_param_bool_c *restore = flag("general.restore");
  if (restore->get() && !SIM->restore_logopts()) {
    genlog->panic("cannot restore log options");
    restore->set(0);
  }
  qx_pc_system.Reset(RESET_HARDWARE);
  if (restore->get()) {
    // The status bar shows every item a fresh run shows; the devices' restored lights (the
    // lock keys) go on over them.
    if (qx_gui) qx_gui->statusbar_setitem(-1, 0, 0);
    if (SIM->restore_hardware()) {
      qx_cpu.after_restore_state();
      qx_devices.after_restore_state();
    } else {
      genlog->panic("cannot restore hardware state");
      restore->set(0);
    }
  }
  qx_gui_c::init_signal_handlers();
  qx_pc_system.start_timers();
  genlog->ldebug("qx_init_hardware is setting signal handlers");
  qx_catch_stop_signals();
}

int qx_atexit() {
  if (SIM == nullptr || SIM->get_init_done() <= 0) {
    // A start-up that stopped half-way (a fatal error while the machine was built) leaves the
    // display's threads running; they must end before the program does.
    if (display_running && qx_gui) qx_gui->exit();
    display_running = false;
    return 1;
  }
  SIM->set_display_mode(DISP_MODE_CONFIG);
  qx_cpu.atexit();
  qx_mem.cleanup_memory();
  qx_pc_system.exit();
  display_running = false;
  genlog->info("restoring default signal behavior");
  qx_default_stop_signals();
  SIM->set_init_done(0);
  return 0;
}

void qx_signal_handler(int signum) {
  static u64 last_ticks = 0;
  static u32 reports = 0;
  if (!SIM->is_sim_thread()) {
    genlog->info(
        "qx_signal_handler: ignored sig %d because it wasn't called from the simulator thread",
        signum);
    return;
  }
  if (signum != 14 && !qx_is_interrupt_signal(signum)) {
    // Termination, hang-up or the quit key: the run ends as the user's Quit ends it (devices
    // stopped, images closed, the log closed), with the status a shell gives a program that the
    // signal ended.
    genlog->info("SIGNAL %u caught: shutting down", (unsigned)signum);
    std::fprintf(stderr, "Mirvo received signal %d and shuts down.\n", signum);
    qx_user_quit = 1;
    qx_atexit();
    SIM->quit_sim(128 + signum);
    return;
  }
  if (signum != 14) {
    // Ended here, the run reports the signal in its exit status, as a shell does.
    qx_quit_status = 128 + signum;
    genlog->panic("SIGNAL %u caught", (unsigned)signum);
    qx_quit_status = -1;  // the user chose to go on
    return;
  }
  u64 now = qx_pc_system.ticks_snapshot();
  u32 ips = (u32)(now - last_ticks);
  if (ips == 0) return;
  if (qx_gui) qx_gui->show_ips(ips);
  last_ticks = now;
  reports++;
  if (qx_dbg.print_timestamps) {
    std::printf("IPS: %u\taverage = %u\t\t(%us)\n", ips, (u32)(now / reports), reports);
  }
}

void qx_service_pending_signal() {
  int signum = qx_take_stop_signal();
  if (signum != 0) qx_signal_handler(signum);
}
