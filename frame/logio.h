#pragma once
// The log: one sink (iofunctions, global `io`) that writes prefixed lines to the log file, and one
// module (logfunctions) per component with a short name and an action per level that decides what
// happens after a line of that level has been written.

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "frame/types.h"

// Log levels.
#define LOGLEV_DEBUG 0
#define LOGLEV_INFO 1
#define LOGLEV_ERROR 2
#define LOGLEV_PANIC 3
#define LOGLEV_PASS 4
#define N_LOGLEV 5

// Actions taken after a line has been written.
#define ACT_IGNORE 0
#define ACT_REPORT 1
#define ACT_ASK 2
#define ACT_FATAL 3
#define N_ACT 4

#define MAX_LOGFNS 512
#define MAGIC_LOGNUM 0x12345678

// Room of the line-prefix template, terminating zero included.
#define QX_LOG_PREFIX_SIZE 52

#if defined(__GNUC__)
#define QX_PRINTF_ATTR(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define QX_PRINTF_ATTR(fmt, first)
#endif

class logfunctions;
class qx_log_limit_c;

// The one log sink: the stream, the line-prefix template and the table of all modules, kept in
// registration order (the order the configuration menus and the saved log options show).
class iofunctions {
 public:
  iofunctions();
  explicit iofunctions(FILE *stream);
  explicit iofunctions(const char *path);
  explicit iofunctions(int fd);
  ~iofunctions();

  void init();
  void init_log(const char *path);
  void init_log(FILE *stream);
  void init_log(int fd);
  void exit_log();
  void flush();
  void set_log_prefix(const char *templ);
  const char *get_log_prefix() const { return logprefix; }
  void set_log_action(int loglevel, int action);
  void out(int level, const char *prefix, const char *fmt, va_list ap);
  const char *getlevel(int level) const;
  const char *getaction(int action) const;
  void add_logfn(logfunctions *fn);
  void remove_logfn(logfunctions *fn);

  int get_n_logfns() const { return n_logfn; }
  logfunctions *get_logfn(int index) { return logfn_list[index]; }
  const char *get_logfn_name() const { return logfn; }
  FILE *get_logfd() const { return logfd; }

  u32 magic;
  char logprefix[QX_LOG_PREFIX_SIZE];
  FILE *logfd;
  logfunctions *log;  // the sink's own module, "IO"
  int n_logfn;
  logfunctions *logfn_list[MAX_LOGFNS];
  char *logfn;  // name of the log file; a fixed text or a heap copy of the opened path

 private:
  void set_fixed_name(const char *name);
  void bind_stream(FILE *stream);
};

// One component's logger.
class logfunctions {
 public:
  logfunctions();
  explicit logfunctions(iofunctions *io);
  ~logfunctions();
  logfunctions(const logfunctions &) = delete;
  logfunctions &operator=(const logfunctions &) = delete;

  void put(const char *name);
  void setio(iofunctions *io);
  const char *getprefix() const { return prefix; }
  void setonoff(int level, int action) { onoff[level] = action; }
  int getonoff(int level) const { return onoff[level]; }

#if defined(__GNUC__) && !defined(__clang__)
  // Debug lines are asked for in the hottest device and paging paths and mostly ignored: the
  // level is looked at before the arguments are passed on.
  __attribute__((always_inline)) void ldebug(const char *fmt, ...) QX_PRINTF_ATTR(2, 3) {
    if (onoff[LOGLEV_DEBUG] != ACT_IGNORE) ldebug_out(fmt, __builtin_va_arg_pack());
  }
#else
  void ldebug(const char *fmt, ...) QX_PRINTF_ATTR(2, 3);
#endif
  void ldebug_out(const char *fmt, ...) QX_PRINTF_ATTR(2, 3);
  void info(const char *fmt, ...) QX_PRINTF_ATTR(2, 3);
  void error(const char *fmt, ...) QX_PRINTF_ATTR(2, 3);
  void panic(const char *fmt, ...) QX_PRINTF_ATTR(2, 3);
  void pass(const char *fmt, ...) QX_PRINTF_ATTR(2, 3);

  // For lines that guest code can trigger in a loop: the first few of each message are written,
  // then at most one an emulated second with the count of those held back (frame/log_limit.h).
  // A level whose action asks or ends the run takes its action on every line.
  void info_limited(const char *fmt, ...) QX_PRINTF_ATTR(2, 3);
  void error_limited(const char *fmt, ...) QX_PRINTF_ATTR(2, 3);
  // Writes the count of lines still held back, one line per message; at the end of the run.
  void flush_limited();

  void ask(int level, const char *prefix, const char *fmt, va_list ap);
  void fatal(const char *prefix, const char *fmt, va_list ap, int exit_status);

  // Default action per level, copied into every module when it is built.
  static int default_onoff[N_LOGLEV];

  char *prefix;
  int onoff[N_LOGLEV];
  iofunctions *logio;

 private:
  void log_level(int level, const char *fmt, va_list ap);
  void log_limited(int level, const char *fmt, va_list ap);

  std::unique_ptr<qx_log_limit_c> limits;  // made at the first limited line
};

extern iofunctions *io;
extern int Allocio;
extern logfunctions *genlog;
extern logfunctions *pluginlog;
extern logfunctions *siminterface_log;
extern int qx_user_quit;
// The exit status of a run that ends on purpose through the fatal path: 0 for a power-off or a
// quit, 128 + N for signal N. While it is -1 (at start) the fatal path exits with the level's
// status (1, or 101 after a pass line).
extern int qx_quit_status;

// Time stamps of log lines (%t and %i of the prefix template). The system timer service installs
// the tick source and the processor the instruction-pointer source; null reads as 0. This keeps the
// log free of platform and processor headers.
extern u64 (*qx_log_ticks_source)();
extern u32 (*qx_log_ip_source)();
// Ticks in one emulated second, set by the system timer service; 0 while unknown.
extern u64 qx_log_ticks_per_second;

// Writes `line` centred in `width` columns.
void qx_center_print(FILE *stream, const char *line, unsigned width);
