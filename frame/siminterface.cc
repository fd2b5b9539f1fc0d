#include "frame/siminterface.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "frame/config.h"
#include "frame/qx_assert.h"
#include "frame/machine_services.h"

// Services of components that may be absent from a program (a test links only what it uses) come
// through qx_machine_services, so that the interface answers with its defaults where they are
// missing. The start-up code, which every full program links, fills the table.

qx_simulator_interface_c *SIM = nullptr;
qx_list_c *root_param = nullptr;

const char *floppy_devtype_names[] = {"none",        "5.25\" 360K", "5.25\" 1.2M", "3.5\" 720K",
                                      "3.5\" 1.44M", "3.5\" 2.88M", nullptr};
const char *floppy_type_names[] = {"none", "1.2M", "1.44M", "2.88M", "720K", "360K",
                                   "160K", "180K", "320K",  "auto",  nullptr};
int floppy_type_n_sectors[] = {-1, 2400, 2880, 5760, 1440, 720, 320, 360, 640, -1};
const char *mirvo_bootdisk_names[] = {"none", "floppy", "disk", "cdrom", "network", nullptr};
const char *hdimage_mode_names[] = {"flat",       "concat",     "external", "dll",     "sparse",
                                    "vmware3",    "vmware4",    "undoable", "growing", "volatile",
                                    "z-undoable", "z-volatile", "vvfat",    nullptr};

namespace {

// Longest path component of a parameter lookup.
constexpr int kMaxComponent = 511;
// Calls of `periodic` between two refreshes of the configuration interface.
constexpr unsigned kRefreshPeriod = 50;

logfunctions *sim_log() {
  if (siminterface_log == nullptr) {
    siminterface_log = new logfunctions();
    siminterface_log->put("CTRL");
  }
  return siminterface_log;
}

// Copies at most len - 1 characters and always terminates.
void bounded_copy(char *dst, const char *src, int len) {
  if (len <= 0) return;
  std::snprintf(dst, (size_t)len, "%s", src);
}

}  // namespace

void qx_init_siminterface() {
  sim_log();
  if (SIM == nullptr) SIM = new qx_real_sim_c();
  if (root_param == nullptr) {
    root_param = new qx_list_c(nullptr, "mirvo", "list of top level mirvo parameters", 30);
  }
}

qx_real_sim_c::qx_real_sim_c()
    : qxevent_callback(nullptr),
      qxevent_callback_data(nullptr),
      registered_ci_name(nullptr),
      ci_callback(nullptr),
      ci_callback_data(nullptr),
      user_options(nullptr),
      init_done(0),
      quit_context(nullptr),
      exit_code(0),
      param_id(1001),
      debug_gui(0),
      periodic_count(0) {}

qx_real_sim_c::~qx_real_sim_c() {
  while (user_options) {
    user_option_t *next = user_options->next;
    std::free(const_cast<char *>(user_options->name));
    delete user_options;
    user_options = next;
  }
}

void qx_real_sim_c::reset_all_param() {
  if (qx_machine_services.reset_options) qx_machine_services.reset_options();
}

// ---- parameter lookup ----

qx_param_c *qx_real_sim_c::find_param(const char *full_name, const char *rest, qx_param_c *base) {
  size_t len = std::strcspn(rest, ".");
  if (len == 0) {
    sim_log()->panic("find_param: found empty component in parameter name '%s'", full_name);
    return nullptr;
  }
  if (base->get_type() != QXT_LIST) {
    sim_log()->panic("find_param: base was not a list!");
    return nullptr;
  }
  char component[kMaxComponent + 1];
  size_t n = len > (size_t)kMaxComponent ? (size_t)kMaxComponent : len;
  std::memcpy(component, rest, n);
  component[n] = '\0';
  qx_list_c *list = static_cast<qx_list_c *>(base);
  sim_log()->ldebug("searching for component '%s' in list '%s'", component, list->get_name());
  qx_param_c *child = list->get_by_name(component);
  if (child && rest[len] == '.') return find_param(full_name, rest + len + 1, child);
  return child;
}

qx_param_c *qx_real_sim_c::get_param(const char *pname, qx_param_c *base) {
  if (base == nullptr) base = root_param;
  if (base == nullptr || pname == nullptr) return nullptr;
  if (std::strcmp(pname, ".") == 0) return base;
  return find_param(pname, pname, base);
}

qx_param_num_c *qx_real_sim_c::get_param_num(const char *pname, qx_param_c *base) {
  qx_param_c *p = get_param(pname, base);
  if (p == nullptr) {
    sim_log()->error("get_param_num(%s) could not find a parameter", pname);
    return nullptr;
  }
  u32 t = p->get_type();
  if (t == QXT_PARAM_NUM || t == QXT_PARAM_BOOL || t == QXT_PARAM_ENUM) {
    return static_cast<qx_param_num_c *>(p);
  }
  sim_log()->error("get_param_num(%s) could not find an integer parameter with that name", pname);
  return nullptr;
}

qx_param_string_c *qx_real_sim_c::get_param_string(const char *pname, qx_param_c *base) {
  qx_param_c *p = get_param(pname, base);
  if (p == nullptr) {
    sim_log()->error("get_param_string(%s) could not find a parameter", pname);
    return nullptr;
  }
  if (p->get_type() == QXT_PARAM_STRING) return static_cast<qx_param_string_c *>(p);
  sim_log()->error("get_param_string(%s) could not find a string parameter with that name", pname);
  return nullptr;
}

qx_param_bool_c *qx_real_sim_c::get_param_bool(const char *pname, qx_param_c *base) {
  qx_param_c *p = get_param(pname, base);
  if (p == nullptr) {
    sim_log()->error("get_param_bool(%s) could not find a parameter", pname);
    return nullptr;
  }
  if (p->get_type() == QXT_PARAM_BOOL) return static_cast<qx_param_bool_c *>(p);
  sim_log()->error("get_param_bool(%s) could not find a bool parameter with that name", pname);
  return nullptr;
}

qx_param_enum_c *qx_real_sim_c::get_param_enum(const char *pname, qx_param_c *base) {
  qx_param_c *p = get_param(pname, base);
  if (p == nullptr) {
    sim_log()->error("get_param_enum(%s) could not find a parameter", pname);
    return nullptr;
  }
  if (p->get_type() == QXT_PARAM_ENUM) return static_cast<qx_param_enum_c *>(p);
  sim_log()->error("get_param_enum(%s) could not find a enum parameter with that name", pname);
  return nullptr;
}

// ---- log modules ----

int qx_real_sim_c::get_n_log_modules() {
  return io->get_n_logfns();
}

const char *qx_real_sim_c::get_prefix(int mod) {
  if (mod < 0 || mod >= io->get_n_logfns()) return nullptr;
  return io->get_logfn(mod)->getprefix();
}

int qx_real_sim_c::get_log_action(int mod, int level) {
  if (mod < 0 || mod >= io->get_n_logfns() || level < 0 || level >= N_LOGLEV) return -1;
  return io->get_logfn(mod)->getonoff(level);
}

void qx_real_sim_c::set_log_action(int mod, int level, int action) {
  if (mod < 0) {
    io->set_log_action(level, action);
    return;
  }
  if (mod >= io->get_n_logfns() || level < 0 || level >= N_LOGLEV) return;
  io->get_logfn(mod)->setonoff(level, action);
}

int qx_real_sim_c::get_default_log_action(int level) {
  QX_ASSERT(level >= 0 && level < N_LOGLEV);
  return logfunctions::default_onoff[level];
}

void qx_real_sim_c::set_default_log_action(int level, int action) {
  QX_ASSERT(level >= 0 && level < N_LOGLEV);
  QX_ASSERT(action >= 0 && action < N_ACT);
  logfunctions::default_onoff[level] = action;
}

const char *qx_real_sim_c::get_action_name(int action) {
  return io->getaction(action);
}

const char *qx_real_sim_c::get_log_level_name(int level) {
  return io->getlevel(level);
}

// ---- ending the run ----

void qx_real_sim_c::quit_sim(int code) {
  sim_log()->info("quit_sim called with exit code %d", code);
  sim_log()->info("Mirvo is exiting.");
  exit_code = code;
  io->exit_log();
  if (quit_context) throw qx_quit_exception(code);
  if (code == 0) sim_log()->panic("Quit simulation command");
  std::exit(exit_code);
}

// ---- configuration files and log settings ----

int qx_real_sim_c::get_default_rc(char *path, int len) {
  if (!qx_machine_services.find_mirvorc) return -1;
  char *rc = qx_machine_services.find_mirvorc();
  if (rc == nullptr) return -1;
  bounded_copy(path, rc, len);
  std::free(rc);
  return 0;
}

int qx_real_sim_c::read_rc(const char *path) {
  if (!qx_machine_services.read_configuration) return -1;
  return qx_machine_services.read_configuration(path);
}

int qx_real_sim_c::write_rc(const char *rc, int overwrite) {
  if (!qx_machine_services.write_configuration) return -1;
  return qx_machine_services.write_configuration(rc, overwrite);
}

int qx_real_sim_c::copy_param_string(const char *pname, char *buf, int len) {
  qx_param_string_c *p = get_param_string(pname, nullptr);
  if (p == nullptr) {
    bounded_copy(buf, "", len);
    return -1;
  }
  bounded_copy(buf, p->getptr(), len);
  return 0;
}

int qx_real_sim_c::get_log_file(char *path, int len) {
  return copy_param_string("log.filename", path, len);
}

int qx_real_sim_c::get_log_prefix(char *prefix, int len) {
  return copy_param_string("log.prefix", prefix, len);
}

int qx_real_sim_c::get_debugger_log_file(char *path, int len) {
  return copy_param_string("log.debugger_filename", path, len);
}

int qx_real_sim_c::set_log_file(const char *path) {
  qx_param_string_c *p = get_param_string("log.filename", nullptr);
  if (p) p->set(path);
  return 0;
}

int qx_real_sim_c::set_log_prefix(const char *prefix) {
  qx_param_string_c *p = get_param_string("log.prefix", nullptr);
  if (p) p->set(prefix);
  return 0;
}

int qx_real_sim_c::set_debugger_log_file(const char *path) {
  qx_param_string_c *p = get_param_string("log.debugger_filename", nullptr);
  if (p) p->set(path);
  return 0;
}

// ---- disks ----

static s64 quiet_num(qx_simulator_interface_c *sim, const char *pname) {
  qx_param_c *p = sim->get_param(pname, nullptr);
  if (p == nullptr) return -1;
  u32 t = p->get_type();
  if (t != QXT_PARAM_NUM && t != QXT_PARAM_BOOL && t != QXT_PARAM_ENUM) return -1;
  return static_cast<qx_param_num_c *>(p)->get64();
}

int qx_real_sim_c::get_cdrom_options(int level, qx_list_c **out, int *where) {
  char pname[80];
  for (int channel = 0; channel < 4; channel++) {
    for (int slave = 0; slave < 2; slave++) {
      const char *pos = slave ? "slave" : "master";
      std::snprintf(pname, sizeof(pname), "ata.%d.%s.type", channel, pos);
      if (quiet_num(this, pname) != QX_ATA_DEVICE_CDROM) continue;
      if (level-- > 0) continue;
      std::snprintf(pname, sizeof(pname), "ata.%d.%s", channel, pos);
      *out = static_cast<qx_list_c *>(get_param(pname, nullptr));
      if (where) *where = channel * 2 + slave;
      return 1;
    }
  }
  return 0;
}

qx_list_c *qx_real_sim_c::get_first_atadevice(u32 search_type) {
  char pname[80];
  for (int channel = 0; channel < 4; channel++) {
    std::snprintf(pname, sizeof(pname), "ata.%d.resources.enabled", channel);
    if (quiet_num(this, pname) != 1) continue;
    for (int slave = 0; slave < 2; slave++) {
      const char *pos = slave ? "slave" : "master";
      std::snprintf(pname, sizeof(pname), "ata.%d.%s.present", channel, pos);
      if (quiet_num(this, pname) != 1) continue;
      std::snprintf(pname, sizeof(pname), "ata.%d.%s.type", channel, pos);
      if (quiet_num(this, pname) != (s64)search_type) continue;
      std::snprintf(pname, sizeof(pname), "ata.%d.%s", channel, pos);
      return static_cast<qx_list_c *>(get_param(pname, nullptr));
    }
  }
  return nullptr;
}

qx_list_c *qx_real_sim_c::get_first_cdrom() {
  return get_first_atadevice(QX_ATA_DEVICE_CDROM);
}

qx_list_c *qx_real_sim_c::get_first_hd() {
  return get_first_atadevice(QX_ATA_DEVICE_DISK);
}

int qx_real_sim_c::hdimage_get_mode(const char *mode) {
  for (int i = 0; hdimage_mode_names[i]; i++) {
    if (std::strcmp(mode, hdimage_mode_names[i]) == 0) return i;
  }
  return -1;
}

// Saved state lives with the machine (machine/savestate.cc), which installs it.
int qx_real_sim_c::save_state(const char *folder) {
  return qx_machine_services.save_state ? qx_machine_services.save_state(folder) : 0;
}

int qx_real_sim_c::restore_config() {
  return qx_machine_services.restore_config ? qx_machine_services.restore_config() : 0;
}

int qx_real_sim_c::restore_logopts() {
  return qx_machine_services.restore_logopts ? qx_machine_services.restore_logopts() : 0;
}

int qx_real_sim_c::restore_hardware() {
  return qx_machine_services.restore_hardware ? qx_machine_services.restore_hardware() : 0;
}

int qx_real_sim_c::restore_mirvo_param(qx_list_c *root, const char *folder, const char *name) {
  if (!qx_machine_services.restore_mirvo_param) return 0;
  return qx_machine_services.restore_mirvo_param(root, folder, name);
}

int qx_real_sim_c::create_disk_image(const char *filename, int sectors, unsigned overwrite) {
  if (!qx_machine_services.create_disk_image) return -2;
  return qx_machine_services.create_disk_image(filename, sectors, overwrite);
}

// ---- events to the configuration interface ----

void qx_real_sim_c::set_notify_callback(qxevent_handler func, void *arg) {
  qxevent_callback = func;
  qxevent_callback_data = arg;
}

void qx_real_sim_c::get_notify_callback(qxevent_handler *func, void **arg) {
  *func = qxevent_callback;
  *arg = qxevent_callback_data;
}

QxEvent *qx_real_sim_c::sim_to_ci_event(QxEvent *event) {
  if (qxevent_callback == nullptr) {
    // Before the configuration interface starts (a bad configuration file) nobody answers; the
    // caller reports what went wrong, so this is no error of its own.
    sim_log()->ldebug("notify called, but no qxevent_callback function is registered");
    return nullptr;
  }
  return qxevent_callback(qxevent_callback_data, event);
}

int qx_real_sim_c::log_msg(const char *prefix, int level, const char *msg) {
  QxEvent ev{};
  ev.type = QX_SYNC_EVT_LOG_ASK;
  ev.retcode = QX_LOG_NOTIFY_FAILED;
  ev.u.logmsg.level = (u8)level;
  ev.u.logmsg.prefix = prefix;
  ev.u.logmsg.msg = msg;
  sim_to_ci_event(&ev);
  return ev.retcode;
}

int qx_real_sim_c::ask_param(qx_param_c *param) {
  if (param == nullptr) return -1;
  QxEvent ev{};
  ev.type = QX_SYNC_EVT_ASK_PARAM;
  ev.retcode = -1;
  ev.u.param.param = param;
  sim_to_ci_event(&ev);
  return ev.retcode;
}

int qx_real_sim_c::ask_param(const char *pname) {
  qx_param_c *p = get_param(pname, nullptr);
  if (p == nullptr) {
    sim_log()->error("ask_param(%s) could not find a parameter", pname);
    return -1;
  }
  return ask_param(p);
}

int qx_real_sim_c::ask_filename(char *filename, int maxlen, const char *prompt,
                                const char *the_default, int flags) {
  if (maxlen <= 0) return -1;
  qx_param_filename_c param(nullptr, "filename", prompt, "", the_default, maxlen);
  param.set_options(param.get_options() | (u32)flags | qx_param_string_c::IS_FILENAME);
  int ret = ask_param(&param);
  if (ret >= 0) {
    std::memcpy(filename, param.getptr(), (size_t)maxlen);
    filename[maxlen - 1] = '\0';
  }
  return ret;
}

int qx_real_sim_c::ask_yes_no(const char *title, const char *prompt, unsigned the_default) {
  qx_param_bool_c param(nullptr, "yes_no", title, prompt, the_default, 0);
  // The question is a printf format of the current answer: a '%' of the texts stays literal.
  auto literal = [](const char *text) {
    std::string r;
    for (; text && *text; text++) r += *text == '%' ? "%%" : std::string(1, *text);
    return r;
  };
  std::string format = literal(title) + "\n\n" + literal(prompt) + " [%s] ";
  param.set_ask_format(format.c_str());
  int ret = ask_param(&param);
  return ret >= 0 ? param.get() : ret;
}

void qx_real_sim_c::periodic() {
  // A signal caught since the last tick is handled here, on the simulation thread.
  if (qx_machine_services.service_pending_signal) qx_machine_services.service_pending_signal();
  // Without a configuration interface nobody takes the tick (a program that embeds the machine
  // runs without one): it is not sent, rather than logged as an error on every tick.
  QxEvent ev{};
  ev.type = QX_SYNC_EVT_TICK;
  ev.retcode = 0;
  if (qxevent_callback != nullptr) sim_to_ci_event(&ev);
  if (ev.retcode < 0) {
    sim_log()->info("Mirvo thread has been asked to quit.");
    if (qx_machine_services.atexit) qx_machine_services.atexit();
    quit_sim(0);
  }
  if (++periodic_count >= kRefreshPeriod) {
    periodic_count = 0;
    refresh_ci();
  }
}

void qx_real_sim_c::refresh_ci() {
  if (!debug_gui) return;
  QxEvent *ev = new QxEvent{};
  ev->type = QX_ASYNC_EVT_REFRESH;
  // The event belongs to the receiver; without one nobody takes it.
  if (qxevent_callback == nullptr) {
    delete ev;
    sim_log()->error("notify called, but no qxevent_callback function is registered");
    return;
  }
  sim_to_ci_event(ev);
}

void qx_real_sim_c::refresh_vga() {
  if (qx_machine_services.refresh_vga) qx_machine_services.refresh_vga();
}

void qx_real_sim_c::handle_events() {
  if (qx_machine_services.handle_events) qx_machine_services.handle_events();
}

void qx_real_sim_c::set_display_mode(disp_mode_t newmode) {
  if (qx_machine_services.set_display_mode) qx_machine_services.set_display_mode(newmode);
}

// ---- configuration interface ----

void qx_real_sim_c::register_configuration_interface(const char *name,
                                                     config_interface_callback_t callback,
                                                     void *userdata) {
  registered_ci_name = name;
  ci_callback = callback;
  ci_callback_data = userdata;
}

int qx_real_sim_c::configuration_interface(const char *name, ci_command_t command) {
  (void)name;
  if (ci_callback == nullptr) {
    sim_log()->panic("no configuration interface was loaded");
    return -1;
  }
  qx_param_c *ci_param = get_param("general.config_interface", nullptr);
  const char *selected = registered_ci_name;
  if (ci_param && ci_param->get_type() == QXT_PARAM_ENUM) {
    selected = static_cast<qx_param_enum_c *>(ci_param)->get_selected();
  }
  if (selected == nullptr || registered_ci_name == nullptr ||
      std::strcmp(selected, registered_ci_name) != 0) {
    sim_log()->panic(
        "siminterface does not support loading one configuration interface and then calling "
        "another");
    return -1;
  }
  debug_gui = std::strcmp(selected, "wx") == 0;
  set_display_mode(DISP_MODE_CONFIG);
  int ret = ci_callback(ci_callback_data, command);
  set_display_mode(DISP_MODE_SIM);
  return ret;
}

int qx_real_sim_c::begin_simulation(int argc, char *argv[]) {
  if (!qx_machine_services.begin_simulation) return -1;
  return qx_machine_services.begin_simulation(argc, argv);
}

// ---- user options ----

int qx_real_sim_c::register_user_option(const char *keyword, user_option_parser_t parser,
                                        user_option_save_t save_func) {
  for (user_option_t *o = user_options; o; o = o->next) {
    if (std::strcmp(o->name, keyword) == 0) return 0;
  }
  user_option_t *opt = new (std::nothrow) user_option_t;
  if (opt == nullptr) {
    sim_log()->panic("can't allocate user_option_t");
    return 0;
  }
  opt->name = strdup(keyword);
  opt->parser = parser;
  opt->savefn = save_func;
  opt->next = nullptr;
  user_option_t **tail = &user_options;
  while (*tail) tail = &(*tail)->next;
  *tail = opt;
  return 1;
}

int qx_real_sim_c::unregister_user_option(const char *keyword) {
  for (user_option_t **link = &user_options; *link; link = &(*link)->next) {
    user_option_t *o = *link;
    if (std::strcmp(o->name, keyword) != 0) continue;
    *link = o->next;
    std::free(const_cast<char *>(o->name));
    delete o;
    return 1;
  }
  return 0;
}

int qx_real_sim_c::is_user_option(const char *keyword) {
  for (user_option_t *o = user_options; o; o = o->next) {
    if (std::strcmp(o->name, keyword) == 0) return 1;
  }
  return 0;
}

int qx_real_sim_c::parse_user_option(const char *context, int num_params, char *params[]) {
  if (num_params < 1) return -1;
  for (user_option_t *o = user_options; o; o = o->next) {
    if (std::strcmp(o->name, params[0]) == 0 && o->parser) {
      return o->parser(context, num_params, params);
    }
  }
  return -1;
}

int qx_real_sim_c::save_user_options(FILE *fp) {
  for (user_option_t *o = user_options; o; o = o->next) {
    if (o->savefn) o->savefn(fp);
  }
  return 0;
}

// ---- saved state ----

void qx_real_sim_c::init_save_restore() {
  qx_list_c *sr = get_mirvo_root();
  if (sr) {
    sr->clear();
    return;
  }
  new qx_list_c(root_param, "mirvo", "subtree for save/restore", 284);
}

qx_list_c *qx_real_sim_c::get_mirvo_root() {
  qx_param_c *p = get_param("mirvo", nullptr);
  if (p == nullptr || p->get_type() != QXT_LIST) return nullptr;
  return static_cast<qx_list_c *>(p);
}

// Saving and restoring the machine: machine/savestate.cc.
