/*
 * Defines the event records and callback types that pass between the simulator and a configuration
 * interface, and a base class whose virtual methods have harmless stub bodies. A second class
 * derives from it and holds the state in private fields: the notify callback, the registered
 * interface, the user options, the quit point and the start-up flag. Callers hold a pointer to the
 * base type, so a call lands in the derived class only where its signature matches a base virtual;
 * elsewhere the stub answers. The pointer has to be set before anything calls through it.
 */
#pragma once
// The simulator interface: the one object (`SIM`) through which the configuration interfaces, the
// display back ends and the start-up code reach the simulator. Questions and notices go to the
// configuration interface as QxEvent records handed to the notify callback it installs.

#include <cstdio>

#include "frame/logio.h"
#include "frame/paramtree.h"
#include "frame/types.h"

// Event types.
#define QX_SYNC_EVT_ASK_PARAM 2002
#define QX_SYNC_EVT_TICK 2003
#define QX_SYNC_EVT_LOG_ASK 2004
#define QX_ASYNC_EVT_LOG_MSG 2011
#define QX_ASYNC_EVT_REFRESH 2014

// Answers to a log-ask event.
#define QX_LOG_ASK_CHOICE_CONTINUE 0
#define QX_LOG_ASK_CHOICE_CONTINUE_ALWAYS 1
#define QX_LOG_ASK_CHOICE_DIE 2
#define QX_LOG_ASK_CHOICE_DUMP_CORE 3
#define QX_LOG_NOTIFY_FAILED 6

typedef u32 QxEventType;

// A tagged union: `type` is the only record of which member of `u` was filled in, so set it
// together with the member and test it before reading one. The record has no destructor and frees
// nothing it points to.
struct QxEvent {
  QxEventType type;
  s32 retcode;
  union {
    struct {
      qx_param_c *param;
    } param;
    struct {
      // Only 0 to 255 fits here, while `log_msg` takes its level as an int; 256 stored in this
      // field would read back as 0.
      u8 level;
      // This and `msg` are plain pointers, so the text must stay alive until the handler has
      // finished with the event.
      const char *prefix;
      const char *msg;
    } logmsg;
  } u;
};

// `data` is an opaque pointer for the handler's own use, supplied together with the function in
// `set_notify_callback`. The result is an event pointer, which can be null, as the stub of
// `sim_to_ci_event` shows.
typedef QxEvent *(*qxevent_handler)(void *data, QxEvent *event);

enum ci_command_t { CI_START = 0, CI_RUNTIME_CONFIG = 1 };
typedef int (*config_interface_callback_t)(void *data, ci_command_t command);

// `qx_atexit` switches to DISP_MODE_CONFIG as the first step of shutting down, before it clears
// the init flag.
enum disp_mode_t { DISP_MODE_CONFIG = 100, DISP_MODE_SIM = 101 };

// Extra configuration-file keywords handled by outside components.
typedef int (*user_option_parser_t)(const char *context, int num_params, char *params[]);
typedef int (*user_option_save_t)(FILE *fp);

// A node of a singly linked list. It stores the keyword as a bare pointer, so the text must live
// at least as long as the node.
struct user_option_t {
  const char *name;
  user_option_parser_t parser;
  user_option_save_t savefn;
  user_option_t *next;
};

// The quit point: `qxmain` owns one and hands it to `set_quit_context`. While a quit point is set,
// `quit_sim` ends the run by throwing qx_quit_exception, which the owner of the quit point catches;
// the unwinding runs every destructor on the way.
struct qx_quit_point_t {
  int armed = 1;
};

// Thrown by `quit_sim` towards the quit point. Deliberately not a std::exception, so that no
// generic handler on the way takes it for an ordinary failure.
class qx_quit_exception {
 public:
  // The code travels inside the exception, so the catcher can read it after the frames that called
  // `quit_sim` are gone. A `catch (...)` on the way would still stop it and has to rethrow.
  explicit qx_quit_exception(int code) : exit_code(code) {}
  int exit_code;
};

// The methods are stubs and not pure virtuals, so a derived class can replace just those it needs.
// The price is that a derived method with a slightly different signature compiles and leaves the
// stub in force; writing `override` turns that slip into an error.
class qx_simulator_interface_c {
 public:
  qx_simulator_interface_c() : is_sim_thread_func(nullptr) {}
  // Virtual, so that deleting through a base pointer such as `SIM` also runs the derived
  // destructor.
  virtual ~qx_simulator_interface_c() {}

  virtual void set_quit_context(qx_quit_point_t *context) { (void)context; }
  // The stub's -1 counts as not initialised: `qx_atexit` tests for `<= 0` and then returns 1
  // without touching the display.
  virtual int get_init_done() { return -1; }
  virtual int set_init_done(int n) {
    (void)n;
    return -1;
  }
  virtual void reset_all_param() {}
  // Default arguments are taken from the static type of the pointer, not from the object, so this
  // `nullptr` and the one in the override must stay the same.
  virtual qx_param_c *get_param(const char *pname, qx_param_c *base = nullptr) {
    (void)pname;
    (void)base;
    return nullptr;
  }
  // The typed lookups can answer null like the plain one, so test the result before using it.
  virtual qx_param_num_c *get_param_num(const char *pname, qx_param_c *base = nullptr) {
    (void)pname;
    (void)base;
    return nullptr;
  }
  virtual qx_param_string_c *get_param_string(const char *pname, qx_param_c *base = nullptr) {
    (void)pname;
    (void)base;
    return nullptr;
  }
  virtual qx_param_bool_c *get_param_bool(const char *pname, qx_param_c *base = nullptr) {
    (void)pname;
    (void)base;
    return nullptr;
  }
  virtual qx_param_enum_c *get_param_enum(const char *pname, qx_param_c *base = nullptr) {
    (void)pname;
    (void)base;
    return nullptr;
  }
  // The stub hands out 0 every time; only an override can give distinct ids.
  virtual unsigned gen_param_id() { return 0; }
  // With -1 as the count, a loop from 0 up to it runs no rounds.
  virtual int get_n_log_modules() { return -1; }
  virtual const char *get_prefix(int mod) {
    (void)mod;
    return nullptr;
  }
  virtual int get_log_action(int mod, int level) {
    (void)mod;
    (void)level;
    return -1;
  }
  virtual void set_log_action(int mod, int level, int action) {
    (void)mod;
    (void)level;
    (void)action;
  }
  virtual int get_default_log_action(int level) {
    (void)level;
    return -1;
  }
  virtual void set_default_log_action(int level, int action) {
    (void)level;
    (void)action;
  }
  virtual const char *get_action_name(int action) {
    (void)action;
    return nullptr;
  }
  virtual const char *get_log_level_name(int level) {
    (void)level;
    return nullptr;
  }
  virtual int get_max_log_level() { return -1; }
  // The stub returns to its caller, whereas the real one may leave by an exception. Code after a
  // call must cope with both.
  virtual void quit_sim(int code) { (void)code; }
  virtual int get_exit_code() { return 0; }
  // On the stub's -1 the buffer has not been written, not even with a terminating zero, so check
  // the result before reading `path`. The other getters that fill a buffer behave alike.
  virtual int get_default_rc(char *path, int len) {
    (void)path;
    (void)len;
    return -1;
  }
  virtual int read_rc(const char *path) {
    (void)path;
    return -1;
  }
  virtual int write_rc(const char *rc, int overwrite) {
    (void)rc;
    (void)overwrite;
    return -1;
  }
  virtual int get_log_file(char *path, int len) {
    (void)path;
    (void)len;
    return -1;
  }
  virtual int set_log_file(char *path) {
    (void)path;
    return -1;
  }
  virtual int get_log_prefix(char *prefix, int len) {
    (void)prefix;
    (void)len;
    return -1;
  }
  virtual int set_log_prefix(char *prefix) {
    (void)prefix;
    return -1;
  }
  virtual int get_debugger_log_file(char *path, int len) {
    (void)path;
    (void)len;
    return -1;
  }
  virtual int set_debugger_log_file(char *path) {
    (void)path;
    return -1;
  }
  virtual int get_cdrom_options(int level, qx_list_c **out, int *where = nullptr) {
    (void)level;
    (void)out;
    (void)where;
    return -1;
  }
  virtual int hdimage_get_mode(const char *mode) {
    (void)mode;
    return -1;
  }
  virtual void set_notify_callback(qxevent_handler func, void *arg) {
    (void)func;
    (void)arg;
  }
  // The stub writes neither output, so callers should initialise both variables first.
  virtual void get_notify_callback(qxevent_handler *func, void **arg) {
    (void)func;
    (void)arg;
  }
  virtual QxEvent *sim_to_ci_event(QxEvent *event) {
    (void)event;
    return nullptr;
  }
  virtual int log_msg(const char *prefix, int level, const char *msg) {
    (void)prefix;
    (void)level;
    (void)msg;
    return -1;
  }
  // The two overloads take unrelated pointer types, so a bare `nullptr` argument is ambiguous and
  // does not compile. A derived class that declares just one of them hides the other.
  virtual int ask_param(qx_param_c *param) {
    (void)param;
    return -1;
  }
  virtual int ask_param(const char *pname) {
    (void)pname;
    return -1;
  }
  virtual int ask_filename(char *filename, int maxlen, const char *prompt, const char *the_default,
                           int flags) {
    (void)filename;
    (void)maxlen;
    (void)prompt;
    (void)the_default;
    (void)flags;
    return -1;
  }
  virtual int ask_yes_no(const char *title, const char *prompt, unsigned the_default) {
    (void)title;
    (void)prompt;
    (void)the_default;
    return -1;
  }
  virtual void periodic() {}
  // The stub's failure value is -3 here, not the -1 used by its neighbours, so a test for exactly
  // -1 would miss it.
  virtual int create_disk_image(const char *filename, int sectors, unsigned overwrite) {
    (void)filename;
    (void)sectors;
    (void)overwrite;
    return -3;
  }
  virtual void refresh_ci() {}
  virtual void refresh_vga() {}
  virtual void handle_events() {}
  virtual qx_list_c *get_first_cdrom() { return nullptr; }
  virtual qx_list_c *get_first_hd() { return nullptr; }
  virtual void register_configuration_interface(const char *name,
                                                config_interface_callback_t callback,
                                                void *userdata) {
    (void)name;
    (void)callback;
    (void)userdata;
  }
  virtual int configuration_interface(const char *name, ci_command_t command) {
    (void)name;
    (void)command;
    return -1;
  }
  virtual int begin_simulation(int argc, char *argv[]) {
    (void)argc;
    (void)argv;
    return -1;
  }
  // Unlike the other setters of this class, this one does store its argument, for `is_sim_thread`
  // to call.
  virtual void set_sim_thread_func(unsigned (*func)()) { is_sim_thread_func = func; }
  // With no function installed the answer is 1: any caller counts as being on the simulation
  // thread.
  virtual int is_sim_thread() { return is_sim_thread_func ? (int)is_sim_thread_func() : 1; }
  virtual void set_debug_gui(unsigned val) { (void)val; }
  virtual unsigned has_debug_gui() const { return 0; }
  virtual void set_display_mode(disp_mode_t newmode) { (void)newmode; }
  virtual int test_for_text_console() { return 1; }
  // The stub returns 0 but remembers nothing: `is_user_option` still answers 0 for the keyword
  // afterwards, and `parse_user_option` gives -1.
  virtual int register_user_option(const char *keyword, user_option_parser_t parser,
                                   user_option_save_t save_func) {
    (void)keyword;
    (void)parser;
    (void)save_func;
    return 0;
  }
  virtual int unregister_user_option(const char *keyword) {
    (void)keyword;
    return 0;
  }
  virtual int is_user_option(const char *keyword) {
    (void)keyword;
    return 0;
  }
  virtual int parse_user_option(const char *context, int num_params, char *params[]) {
    (void)context;
    (void)num_params;
    (void)params;
    return -1;
  }
  virtual int save_user_options(FILE *fp) {
    (void)fp;
    return -1;
  }
  virtual void init_save_restore() {}
  virtual int save_state(const char *checkpoint_path) {
    (void)checkpoint_path;
    return 0;
  }
  virtual int restore_config() { return 0; }
  virtual int restore_logopts() { return 0; }
  virtual int restore_hardware() { return 0; }
  virtual qx_list_c *get_mirvo_root() { return nullptr; }
  virtual int restore_mirvo_param(qx_list_c *root, const char *sr_path, const char *restore_name) {
    (void)root;
    (void)sr_path;
    (void)restore_name;
    return 0;
  }

 protected:
  unsigned (*is_sim_thread_func)();
};

class qx_real_sim_c : public qx_simulator_interface_c {
 public:
  qx_real_sim_c();
  ~qx_real_sim_c() override;

  // Only the address is kept. The owner must therefore clear or replace it before its quit point
  // goes out of scope, or `quit_context` would dangle.
  void set_quit_context(qx_quit_point_t *context) override { quit_context = context; }
  int get_init_done() override { return init_done; }
  // Stores `n` unchanged and reports 0 whatever it is. After `qx_atexit` has set it from 1 to 0, a
  // second `qx_atexit` finds 0 and returns 1 without repeating the shut-down.
  int set_init_done(int n) override {
    init_done = n;
    return 0;
  }
  void reset_all_param() override;
  qx_param_c *get_param(const char *pname, qx_param_c *base = nullptr) override;
  qx_param_num_c *get_param_num(const char *pname, qx_param_c *base = nullptr) override;
  qx_param_string_c *get_param_string(const char *pname, qx_param_c *base = nullptr) override;
  qx_param_bool_c *get_param_bool(const char *pname, qx_param_c *base = nullptr) override;
  qx_param_enum_c *get_param_enum(const char *pname, qx_param_c *base = nullptr) override;
  // Post-increment: with the field at 7 the caller gets 7 and the next caller 8. The step is not
  // atomic, so two threads asking at once could receive the same id.
  unsigned gen_param_id() override { return param_id++; }
  int get_n_log_modules() override;
  const char *get_prefix(int mod) override;
  int get_log_action(int mod, int level) override;
  void set_log_action(int mod, int level, int action) override;
  int get_default_log_action(int level) override;
  void set_default_log_action(int level, int action) override;
  const char *get_action_name(int action) override;
  const char *get_log_level_name(int level) override;
  int get_max_log_level() override { return N_LOGLEV; }
  void quit_sim(int code) override;
  int get_exit_code() override { return exit_code; }
  int get_default_rc(char *path, int len) override;
  int read_rc(const char *path) override;
  int write_rc(const char *rc, int overwrite) override;
  int get_log_file(char *path, int len) override;
  int get_log_prefix(char *prefix, int len) override;
  int get_debugger_log_file(char *path, int len) override;
  int get_cdrom_options(int level, qx_list_c **out, int *where = nullptr) override;
  int hdimage_get_mode(const char *mode) override;
  void set_notify_callback(qxevent_handler func, void *arg) override;
  void get_notify_callback(qxevent_handler *func, void **arg) override;
  QxEvent *sim_to_ci_event(QxEvent *event) override;
  int log_msg(const char *prefix, int level, const char *msg) override;
  int ask_param(qx_param_c *param) override;
  int ask_param(const char *pname) override;
  int ask_filename(char *filename, int maxlen, const char *prompt, const char *the_default,
                   int flags) override;
  int ask_yes_no(const char *title, const char *prompt, unsigned the_default) override;
  void periodic() override;
  int create_disk_image(const char *filename, int sectors, unsigned overwrite) override;
  void refresh_ci() override;
  void refresh_vga() override;
  void handle_events() override;
  qx_list_c *get_first_cdrom() override;
  qx_list_c *get_first_hd() override;
  void register_configuration_interface(const char *name, config_interface_callback_t callback,
                                        void *userdata) override;
  int configuration_interface(const char *name, ci_command_t command) override;
  int begin_simulation(int argc, char *argv[]) override;
  // The function is dropped, so this call does not change what the inherited `is_sim_thread`
  // answers; with the pointer still null from the base constructor, that is 1.
  void set_sim_thread_func(unsigned (*func)()) override { (void)func; }
  // The value is kept as given, so readers should test `has_debug_gui` for non-zero and not for 1.
  void set_debug_gui(unsigned val) override { debug_gui = val; }
  unsigned has_debug_gui() const override { return debug_gui; }
  // During shut-down `qx_atexit` calls this while `get_init_done` is still positive; the flag
  // drops to 0 only afterwards.
  void set_display_mode(disp_mode_t newmode) override;
  int test_for_text_console() override { return 1; }
  int register_user_option(const char *keyword, user_option_parser_t parser,
                           user_option_save_t save_func) override;
  int unregister_user_option(const char *keyword) override;
  int is_user_option(const char *keyword) override;
  int parse_user_option(const char *context, int num_params, char *params[]) override;
  int save_user_options(FILE *fp) override;
  void init_save_restore() override;
  int save_state(const char *checkpoint_path) override;
  int restore_config() override;
  int restore_logopts() override;
  int restore_hardware() override;
  qx_list_c *get_mirvo_root() override;
  int restore_mirvo_param(qx_list_c *root, const char *sr_path, const char *restore_name) override;

  // Setters of log.filename, log.prefix and log.debugger_filename.
  virtual int set_log_file(const char *path);
  // The `const char *` parameter makes this setter and its two neighbours new virtuals beside the
  // base's `char *` ones, not overrides. The using declarations keep the base overloads visible,
  // which these names would otherwise hide.
  virtual int set_log_prefix(const char *prefix);
  virtual int set_debugger_log_file(const char *path);
  using qx_simulator_interface_c::set_debugger_log_file;
  using qx_simulator_interface_c::set_log_file;
  using qx_simulator_interface_c::set_log_prefix;

  // Calls of `periodic` since the last refresh of the configuration interface.
  unsigned get_periodic_count() const { return periodic_count; }

 private:
  qx_list_c *get_first_atadevice(u32 search_type);
  qx_param_c *find_param(const char *full_name, const char *rest_of_name, qx_param_c *base);
  int copy_param_string(const char *pname, char *buf, int len);

  // Belongs with `qxevent_callback_data`: the pointer means something only to the handler it came
  // with, so the two must change together.
  qxevent_handler qxevent_callback;
  void *qxevent_callback_data;
  // There is one slot for name, callback and data, so two configuration interfaces cannot be held
  // at the same time.
  const char *registered_ci_name;
  config_interface_callback_t ci_callback;
  void *ci_callback_data;
  // Head of the list chained through `user_option_t::next`.
  user_option_t *user_options;
  int init_done;
  // Borrowed from its owner through `set_quit_context`; not this object's to delete.
  qx_quit_point_t *quit_context;
  int exit_code;
  unsigned param_id;
  unsigned debug_gui;
  unsigned periodic_count;
};

// Can be null: `qx_atexit` tests for that before its first call, and code that may run before
// `qx_init_siminterface` needs the same test.
extern qx_simulator_interface_c *SIM;
extern qx_list_c *root_param;

// Creates the simulator interface's logger, `SIM` and the root of the parameter tree.
void qx_init_siminterface();

// Name tables of enumerated settings (each ends with a null entry).
extern const char *floppy_devtype_names[];
extern const char *floppy_type_names[];
// An int table has no null entry to stop at, and declared without a bound it does not allow
// `sizeof` here, so an index must be known to be in range beforehand.
extern int floppy_type_n_sectors[];
extern const char *mirvo_bootdisk_names[];
extern const char *hdimage_mode_names[];
