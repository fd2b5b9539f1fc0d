#include "machine/config/textconfig.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "frame/config.h"
#include "frame/logio.h"
#include "frame/machine_services.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "frame/run_settings.h"

const char *log_action_ask_choices[] = {"cont", "alwayscont", "die", "abort", "debug"};
int log_action_n_choices = 4;

namespace {

constexpr int kAnswerSize = qx_text_answer_size;

const char kStartMenu[] =
    "------------------------------\n"
    "Mirvo Configuration: Main Menu\n"
    "------------------------------\n"
    "\n"
    "This is the Mirvo Configuration Interface, where you can describe the\n"
    "machine that you want to simulate.  Mirvo has already searched for a\n"
    "configuration file (typically called mirvorc.txt) and loaded it if it\n"
    "could be found.  When you are satisfied with the configuration, go\n"
    "ahead and start the simulation.\n"
    "\n"
    "You can also start mirvo with the -q option to skip these menus.\n"
    "\n"
    "1. Restore factory default configuration\n"
    "2. Read options from...\n"
    "3. Edit options\n"
    "4. Save options to...\n"
    "5. Restore the Mirvo state from...\n"
    "6. Begin simulation\n"
    "7. Quit now\n"
    "\n"
    "Please choose one: [%d] ";

const char kOptionsMenu[] =
    "------------------\n"
    "Mirvo Options Menu\n"
    "------------------\n"
    "0. Return to previous menu\n"
    "1. Logfile options\n"
    "2. Log options for all devices\n"
    "3. Log options for individual devices\n"
    "4. CPU options\n"
    "5. CPUID options\n"
    "6. Memory options\n"
    "7. Clock & CMOS options\n"
    "8. PCI options\n"
    "9. Mirvo Display & Interface options\n"
    "10. Keyboard & Mouse options\n"
    "11. Disk & Boot options\n"
    "12. Serial / Parallel / USB options\n"
    "13. Network card options\n"
    "14. Sound Blaster 16 options\n"
    "15. Other options\n"
    "\n"
    "Please choose one: [0] ";

const char kRuntimeMenu[] =
    "---------------------\n"
    "Mirvo Runtime Options\n"
    "---------------------\n"
    "1. Floppy disk 0: %s\n"
    "2. Floppy disk 1: %s\n"
    "3. 1st CDROM: %s\n"
    "4. 2nd CDROM: %s\n"
    "5. 3rd CDROM: %s\n"
    "6. 4th CDROM: %s\n"
    "7. (not implemented)\n"
    "8. Log options for all devices\n"
    "9. Log options for individual devices\n"
    "10. Instruction tracing: off (doesn't exist yet)\n"
    "11. USB runtime options\n"
    "12. Misc runtime options\n"
    "13. Continue simulation\n"
    "14. Quit now\n"
    "\n"
    "Please choose one:  [13] ";

const char *kLogActions[] = {"ignore", "report", "ask", "fatal", "no change"};

qx_param_enum_c *start_mode() {
  return SIM->get_param_enum("general.start_mode", nullptr);
}

// Asks for a configuration file name; false when the user cancels.
bool ask_rc_name(const char *prompt, char *name, int size) {
  char def[512];
  if (SIM->get_default_rc(def, sizeof(def)) < 0) std::snprintf(def, sizeof(def), "none");
  std::printf(prompt, def);
  std::fflush(stdout);
  qx_text_read_answer(name, size);
  if (name[0] == '\0') std::snprintf(name, size, "%s", def);
  return name[0] != '?' && std::strcmp(name, "none") != 0;
}

void read_options_file() {
  char name[kAnswerSize];
  while (ask_rc_name("\nWhat is the configuration file name?\nTo cancel, type 'none'. [%s] ", name,
                     sizeof(name))) {
    if (SIM->read_rc(name) >= 0) {
      start_mode()->set(QX_RUN_START_RUN);
      return;
    }
    std::fprintf(stderr, "The file '%s' could not be found.\n", name);
    if (qx_text_input_ended()) return;  // the default would fail again
  }
}

void save_options_file() {
  char name[kAnswerSize];
  while (ask_rc_name("Save configuration to what file?  To cancel, type 'none'.\n[%s] ", name,
                     sizeof(name))) {
    int status = SIM->write_rc(name, 0);
    if (status >= 0) {
      std::fprintf(stderr, "Wrote configuration to '%s'.\n", name);
      return;
    }
    // After the end of the input the question would only come back with the same default.
    if (qx_text_input_ended()) return;
    if (status != -2) continue;
    std::string prompt = "Configuration file '" + qx_text_escape_percent(name) +
                         "' already exists.  Overwrite it? [no] ";
    u32 overwrite = 0;
    ask_yn(prompt.c_str(), "", 0, &overwrite);
    if (qx_text_input_ended()) return;
    if (!overwrite) continue;
    if (SIM->write_rc(name, 1) >= 0) {
      std::fprintf(stderr, "Overwriting existing configuration '%s'.\n", name);
      return;
    }
    std::fprintf(stderr, "Write failed to '%s'.\n", name);
    if (qx_text_input_ended()) return;
  }
}

// Restores a saved state; true when the simulation was begun.
bool restore_state() {
  char path[kAnswerSize];
  std::printf("\nWhat is the path to restore the Mirvo state from?\nTo cancel, type 'none'. [%s] ",
              "none");
  std::fflush(stdout);
  qx_text_read_answer(path, sizeof(path));
  if (path[0] == '\0' || path[0] == '?' || std::strcmp(path, "none") == 0) return false;
  SIM->get_param_bool("general.restore", nullptr)->set(1);
  SIM->get_param_string("general.restore_path", nullptr)->set(path);
  qx_config_interface(8);
  return true;
}

// The start menu's default choice follows what the user has done so far.
u32 start_menu_default() {
  s64 mode = start_mode()->get();
  if (mode == QX_RUN_START_LOAD) return 2;
  if (mode == QX_RUN_START_EDIT) return 3;
  return 6;
}

int start_menu() {
  while (true) {
    u32 def = start_menu_default();
    u32 choice = 0;
    ask_uint(kStartMenu, "", 1, 7, def, &choice, 10);
    bool answered_by_end = qx_text_input_ended();
    switch (choice) {
      case 1:
        std::fprintf(stderr, "I reset all options back to their factory defaults.\n\n");
        SIM->reset_all_param();
        start_mode()->set(QX_RUN_START_EDIT);
        break;
      case 2:
        SIM->reset_all_param();
        read_options_file();
        break;
      case 3:
        qx_config_interface(2);
        start_mode()->set(QX_RUN_START_RUN);
        break;
      case 4: save_options_file(); break;
      case 5: restore_state(); break;
      case 6: qx_config_interface(8); break;
      case 7: SIM->quit_sim(0); return -1;  // the user's quit: a clean end
      default: break;
    }
    // At the end of the input a menu that comes back with the same default would never end.
    if (answered_by_end && start_menu_default() == def) return -1;
  }
}

int options_menu() {
  static const char *lists[16] = {nullptr, "log",     nullptr,          nullptr,
                                  "cpu",   "cpuid",   "memory",         "clock_cmos",
                                  "pci",   "display", "keyboard_mouse", "menu.disk",
                                  "ports", "network", "sound.sb16",     "misc"};
  while (true) {
    u32 choice = 0;
    if (ask_uint(kOptionsMenu, "", 0, 15, 0, &choice, 10) < 0) return -1;
    switch (choice) {
      case 0: return 0;
      case 2: qx_log_options(0); break;
      case 3: qx_log_options(1); break;
      default: do_menu(lists[choice]); break;
    }
  }
}

void floppy_status(int drive, char *buf, size_t size) {
  char pname[40];
  std::snprintf(pname, sizeof(pname), "floppy.%d", drive);
  qx_param_c *list = SIM->get_param(pname, nullptr);
  qx_param_enum_c *devtype = list ? SIM->get_param_enum("devtype", list) : nullptr;
  if (devtype == nullptr || devtype->get() == 0) {
    std::snprintf(buf, size, "(not present)");
    return;
  }
  const char *path = SIM->get_param_string("path", list)->getptr();
  if (path[0] == '\0') {
    std::snprintf(buf, size, "none");
    return;
  }
  std::snprintf(buf, size, "%s, size=%s, %s", path,
                SIM->get_param_enum("type", list)->get_selected(),
                SIM->get_param_bool("status", list)->get() ? "inserted" : "ejected");
}

void cdrom_status(int k, char *buf, size_t size) {
  qx_list_c *list = nullptr;
  int where = 0;
  qx_param_bool_c *present = nullptr;
  if (SIM->get_cdrom_options(k, &list, &where) == 1 && list) {
    present = SIM->get_param_bool("present", list);
  }
  if (present == nullptr || !present->get()) {
    std::snprintf(buf, size, "(not present)");
    return;
  }
  std::snprintf(buf, size, "(%s on ata%d) %s, %s", (where & 1) ? "slave" : "master", where / 2,
                SIM->get_param_string("path", list)->getptr(),
                SIM->get_param_bool("status", list)->get() ? "inserted" : "ejected");
}

int runtime_menu() {
  while (true) {
    char status[6][600];
    floppy_status(0, status[0], sizeof(status[0]));
    floppy_status(1, status[1], sizeof(status[1]));
    for (int k = 0; k < 4; k++) cdrom_status(k, status[2 + k], sizeof(status[2 + k]));
    // The menu text is limited to 1024 bytes; file names in it are shown as they are.
    char full[4096];
    std::snprintf(full, sizeof(full), kRuntimeMenu, status[0], status[1], status[2], status[3],
                  status[4], status[5]);
    char text[1024];
    size_t len = std::strlen(full);
    if (len >= sizeof(text)) len = sizeof(text) - 1;
    std::memcpy(text, full, len);
    text[len] = '\0';
    u32 choice = 0;
    if (ask_uint_literal(text, "", 1, 14, 13, &choice, 10) < 0) return -1;
    switch (choice) {
      case 1:
      case 2: {
        char pname[40];
        std::snprintf(pname, sizeof(pname), "floppy.%u.devtype", choice - 1);
        qx_param_c *devtype = SIM->get_param(pname, nullptr);
        if (devtype && static_cast<qx_param_num_c *>(devtype)->get() != 0) {
          do_menu(choice == 1 ? "floppy.0" : "floppy.1");
        }
        break;
      }
      case 3:
      case 4:
      case 5:
      case 6: {
        qx_list_c *list = nullptr;
        if (SIM->get_cdrom_options((int)choice - 3, &list) == 1 && list) {
          qx_param_bool_c *present = SIM->get_param_bool("present", list);
          if (present && present->get()) {
            char path[80];
            list->get_param_path(path, sizeof(path));
            do_menu(path);
          }
        }
        break;
      }
      case 7: break;
      case 8: qx_log_options(0); break;
      case 9: qx_log_options(1); break;
      case 10: std::fprintf(stderr, "ERROR: choice %u not implemented\n", choice); break;
      case 11: do_menu("menu.runtime.usb"); break;
      case 12: do_menu("menu.runtime.misc"); break;
      case 13: std::fprintf(stderr, "Continuing simulation\n"); return 0;
      case 14:
        std::fprintf(stderr, "You chose quit on the configuration interface.\n");
        qx_user_quit = 1;
        if (qx_machine_services.atexit) qx_machine_services.atexit();
        SIM->quit_sim(0);
        return -1;
      default: break;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Menus

int do_menu(const char *path) {
  qx_param_c *p = SIM->get_param(path, nullptr);
  if (p == nullptr || p->get_type() != QXT_LIST) return -1;
  qx_list_c *menu = static_cast<qx_list_c *>(p);
  while (true) {
    menu->get_choice()->set(0);
    int status = menu->text_ask(stdin, stderr);
    if (status < 0) return status;
    s64 choice = menu->get_choice()->get();
    if (choice < 1 || choice > menu->get_size()) return 0;
    qx_param_c *child = menu->get((int)choice - 1);
    if (!child->get_enabled()) continue;
    if (qx_text_sim_running() && !child->get_runtime_param()) {
      std::fprintf(stderr, "\nWARNING: parameter not available at runtime!\n");
      continue;
    }
    if (child->get_type() == QXT_LIST) {
      char child_path[80];
      child->get_param_path(child_path, sizeof(child_path));
      do_menu(child_path);
    } else {
      child->text_ask(stdin, stderr);
    }
  }
}

void qx_print_log_action_table() {
  std::fprintf(stderr, "Current log settings:\n");
  std::fprintf(stderr, "                 Debug      Info       Error       Panic       Pass\n");
  std::fprintf(stderr, "ID    Device     Action     Action     Action      Action      Action\n");
  std::fprintf(stderr,
               "----  ---------  ---------  ---------  ----------  ----------  ----------\n");
  int n = SIM->get_n_log_modules();
  for (int i = 0; i < n; i++) {
    const char *prefix = SIM->get_prefix(i);
    if (std::strcmp(prefix, "[     ]") == 0) continue;
    std::fprintf(stderr, "%3d.  %s ", i, prefix);
    for (int level = 0; level < SIM->get_max_log_level(); level++) {
      std::fprintf(stderr, "%10s ", SIM->get_action_name(SIM->get_log_action(i, level)));
    }
    std::fprintf(stderr, "\n");
  }
}

int qx_log_options(int individual) {
  char prompt[256];
  if (!individual) {
    qx_print_log_action_table();
    for (int level = 0; level < SIM->get_max_log_level(); level++) {
      std::snprintf(prompt, sizeof(prompt),
                    "Enter action for %s event on all devices: [no change] ",
                    SIM->get_log_level_name(level));
      int action = 0;
      if (ask_menu(prompt, "", 5, kLogActions, 3, &action) < 0) return -1;
      if (action <= ACT_ASK) {
        SIM->set_default_log_action(level, action);
        SIM->set_log_action(-1, level, action);
      }
    }
    return 0;
  }
  char buf[kAnswerSize];
  while (true) {
    qx_print_log_action_table();
    int last = SIM->get_n_log_modules() - 1;
    std::printf("Enter the ID of the device to edit, or -1 to return: [-1] ");
    std::fflush(stdout);
    qx_text_read_answer(buf, sizeof(buf));
    if (buf[0] == '\0') return 0;
    int id = 0;
    if (std::sscanf(buf, "%d", &id) != 1 || id < -1 || id > last) {
      std::fprintf(stderr, "Your choice (%s) was not an integer between %d and %d.\n\n", buf, -1,
                   last);
      continue;
    }
    if (id == -1) return 0;
    std::fprintf(stderr, "Editing log options for the device %s\n", SIM->get_prefix(id));
    for (int level = 0; level < SIM->get_max_log_level(); level++) {
      std::snprintf(prompt, sizeof(prompt), "Enter action for %s event: [%%s] ",
                    SIM->get_log_level_name(level));
      int action = 0;
      if (ask_menu(prompt, "", 4, kLogActions, SIM->get_log_action(id, level), &action) < 0) {
        return -1;
      }
      SIM->set_log_action(id, level, action);
    }
  }
}

int qx_config_interface(int menu) {
  switch (menu) {
    case 0: SIM->set_notify_callback(config_interface_notify_callback, nullptr); return 0;
    case 1: return start_menu();
    case 2: return options_menu();
    case 8: {
      // The start-up fills the command line in; without it the run settings hold none.
      int status = SIM->begin_simulation(qx_startup_flags.argc, qx_startup_flags.argv);
      SIM->quit_sim(status == 0 ? 0 : 1);
      return 0;
    }
    case 9: return runtime_menu();
    default: std::fprintf(stderr, "Unknown config interface menu type.\n"); return -1;
  }
}

QxEvent *config_interface_notify_callback(void *data, QxEvent *event) {
  (void)data;
  event->retcode = -1;
  switch (event->type) {
    case QX_SYNC_EVT_ASK_PARAM:
      event->retcode = event->u.param.param->text_ask(stdin, stderr);
      break;
    case QX_SYNC_EVT_TICK: event->retcode = 0; break;
    case QX_SYNC_EVT_LOG_ASK: {
      const char *level = SIM->get_log_level_name(event->u.logmsg.level);
      const char *prefix = event->u.logmsg.prefix ? event->u.logmsg.prefix : "";
      std::fputc('\a', stderr);
      qx_text_print_rule(stderr, '=', 72);
      std::fputc('\n', stderr);
      std::fprintf(stderr, "Event type: %s\n", level);
      std::fprintf(stderr, "Device: %s\n", prefix);
      std::fprintf(stderr, "Message: %s\n\n", event->u.logmsg.msg);
      std::fprintf(stderr, "A %s has occurred.  Do you want to:\n", level);
      std::fprintf(stderr, "  cont       - continue execution\n");
      std::fprintf(stderr, "  alwayscont - continue execution, and don't ask again.\n");
      std::fprintf(stderr, "               This affects only %s events from device %s\n", level,
                   prefix);
      std::fprintf(stderr, "  die        - stop execution now\n");
      std::fprintf(stderr, "  abort      - dump core %s\n", "");
      int choice = -1;
      if (ask_menu("Choose one of the actions above: [%s] ", "", log_action_n_choices,
                   log_action_ask_choices, 2, &choice) < 0) {
        choice = -1;
      }
      event->retcode = choice;
      std::fflush(stdout);
      std::fflush(stderr);
      break;
    }
    case QX_ASYNC_EVT_LOG_MSG:
    case QX_ASYNC_EVT_REFRESH: break;
    default:
      std::fprintf(stderr, "Control panel: notify callback called with event type %04x\n",
                   event->type);
      break;
  }
  return event;
}

int ci_callback(void *data, ci_command_t command) {
  (void)data;
  switch (command) {
    case CI_START:
      SIM->set_notify_callback(config_interface_notify_callback, nullptr);
      if (start_mode()->get() == QX_RUN_START_QUICK) {
        qx_config_interface(8);
        return 0;
      }
      if (!SIM->test_for_text_console()) return 1;
      qx_config_interface(1);
      return 0;
    case CI_RUNTIME_CONFIG: qx_config_interface(9); return 0;
    default: return 0;
  }
}

// The dialogs fall back to these menus where there is no desktop.
[[maybe_unused]] static const bool kTextMenusInstalled = [] {
  qx_machine_services.text_config_interface = [](void *data, int command) {
    return ci_callback(data, (ci_command_t)command);
  };
  qx_machine_services.text_notify = config_interface_notify_callback;
  return true;
}();

int init_text_config_interface() {
  SIM->register_configuration_interface("textconfig", ci_callback, nullptr);
  return 0;
}
