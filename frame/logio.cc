/*
 * Writes log lines and then carries out the action set for their level. A logger's method passes
 * its arguments to log_level, which has the sink print the line before it asks the user or ends
 * the run; the limited methods first consult the logger's own count and may print nothing. The
 * fatal action and a question answered with "die" both end in fatal_text. Loggers register with
 * their sink and leave it when destroyed, so the sink can change or flush them all.
 */
#include "frame/logio.h"

#include <cstdlib>
#include <cstring>

#include "frame/log_limit.h"
#include "frame/machine_services.h"
#include "frame/qx_assert.h"
#include "frame/siminterface.h"

iofunctions *io = nullptr;
int Allocio = 0;
logfunctions *genlog = nullptr;
logfunctions *siminterface_log = nullptr;
int qx_user_quit = 0;
int qx_quit_status = -1;

u64 (*qx_log_ticks_source)() = nullptr;
u32 (*qx_log_ip_source)() = nullptr;
u64 qx_log_ticks_per_second = 0;

int logfunctions::default_onoff[N_LOGLEV] = {ACT_IGNORE, ACT_REPORT, ACT_REPORT, ACT_ASK,
                                             ACT_FATAL};

namespace {

const char kBlankPrefix[] = "[     ]";
const char kLevelLetters[] = "dieps";
const char *const kLevelNames[N_LOGLEV] = {"DEBUG", "INFO", "ERROR", "PANIC", "PASS"};
const char *const kActionNames[N_ACT] = {"ignore", "report", "ask", "fatal"};

// Size of the buffers a message is formatted into; longer messages are cut.
constexpr int kMessageSize = 1024;

bool in_ask_already = false;

void out_text(iofunctions *sink, int level, const char *prefix, const char *fmt, ...)
    QX_PRINTF_ATTR(4, 5);
void out_text(iofunctions *sink, int level, const char *prefix, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sink->out(level, prefix, fmt, ap);
  va_end(ap);
}

void print_rule(FILE *stream) {
  for (int i = 0; i < 72; i++) std::fputc('=', stream);
  std::fputc('\n', stream);
}

// The framed message on standard error and the jump to the quit point. The text is final (it is
// not a format any more).
void fatal_text(const char *prefix, const char *message, int exit_status) {
  char text[kMessageSize + 16];
  std::snprintf(text, sizeof(text), "%s %s", prefix ? prefix : "", message);
  if (qx_machine_services.atexit) qx_machine_services.atexit();
  print_rule(stderr);
  std::fputs("Mirvo is exiting with the following message:\n", stderr);
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
  print_rule(stderr);
  if (qx_quit_status >= 0) exit_status = qx_quit_status;
  if (SIM == nullptr) std::exit(exit_status);
  SIM->quit_sim(exit_status);
  std::fputs("fatal() should never return, but it just did\n", stderr);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// iofunctions

iofunctions::iofunctions() {
  init();
}

iofunctions::iofunctions(FILE *stream) {
  init();
  init_log(stream);
}

iofunctions::iofunctions(const char *path) {
  init();
  init_log(path);
}

iofunctions::iofunctions(int fd) {
  init();
  init_log(fd);
}

iofunctions::~iofunctions() {
  flush();
  magic = 0;
}

// The name is always a heap copy, fixed texts included, so the old one can simply be freed.
void iofunctions::set_fixed_name(const char *name) {
  std::free(logfn);
  logfn = strdup(name);
}

// The order matters: building the sink's own logger calls add_logfn on this object, so the count
// and table are cleared first, and its debug line may go through out(), which needs magic and
// logfd.
void iofunctions::init() {
  magic = MAGIC_LOGNUM;
  std::snprintf(logprefix, sizeof(logprefix), "%s", "%t%e%d");
  n_logfn = 0;
  std::memset(logfn_list, 0, sizeof(logfn_list));
  logfd = stderr;
  logfn = nullptr;
  set_fixed_name("/dev/stderr");
  log = new logfunctions(this);
  log->put("IO");
  log->ldebug("Init(log file: '%s').", logfn);
}

void iofunctions::bind_stream(FILE *stream) {
  logfd = stream;
  if (stream == stderr) {
    set_fixed_name("/dev/stderr");
  } else if (stream == stdout) {
    set_fixed_name("/dev/stdout");
  } else {
    set_fixed_name("(unknown)");
  }
}

void iofunctions::init_log(FILE *stream) {
  bind_stream(stream);
}

void iofunctions::init_log(int fd) {
  FILE *stream = fdopen(fd, "w");
  if (stream == nullptr) {
    log->panic("Couldn't open fd %d as a stream for writing", fd);
    return;
  }
  bind_stream(stream);
}

// Replaces logfd without closing it, so an open log file has to go through exit_log first. An
// existing file is emptied; if opening fails, the error line still goes to the previous stream.
void iofunctions::init_log(const char *path) {
  if (std::strcmp(path, "-") == 0) {
    logfd = stderr;
    set_fixed_name("/dev/stderr");
    return;
  }
  FILE *stream = std::fopen(path, "w");
  if (stream == nullptr) {
    log->error("Couldn't open log file: %s, using stderr instead", path);
    logfd = stderr;
    set_fixed_name("/dev/stderr");
    return;
  }
  logfd = stream;
  set_fixed_name(path);
  log->ldebug("Opened log file '%s'.", path);
}

// The counts of held-back lines must be written while the file is still open. Afterwards logfd is
// standard error again, so later lines still have a stream.
void iofunctions::exit_log() {
  for (int i = 0; i < n_logfn; i++) logfn_list[i]->flush_limited();
  flush();
  if (logfd == stderr) return;
  if (logfd != nullptr) std::fclose(logfd);
  logfd = stderr;
  set_fixed_name("/dev/stderr");
}

void iofunctions::flush() {
  if (logfd != nullptr && magic == MAGIC_LOGNUM) std::fflush(logfd);
}

void iofunctions::set_log_prefix(const char *templ) {
  // The template buffer holds 51 characters; a longer template is cut.
  std::snprintf(logprefix, sizeof(logprefix), "%s", templ ? templ : "");
}

// Reaches the loggers registered now; one built later starts from default_onoff instead.
void iofunctions::set_log_action(int loglevel, int action) {
  QX_ASSERT(loglevel >= 0 && loglevel < N_LOGLEV);
  for (int i = 0; i < n_logfn; i++) logfn_list[i]->setonoff(loglevel, action);
}

const char *iofunctions::getlevel(int level) const {
  if (level < 0 || level >= N_LOGLEV) return "?";
  return kLevelNames[level];
}

const char *iofunctions::getaction(int i) const {
  QX_ASSERT(i >= ACT_IGNORE && i < N_ACT);
  return kActionNames[i];
}

void iofunctions::add_logfn(logfunctions *fn) {
  QX_ASSERT(n_logfn < MAX_LOGFNS);
  logfn_list[n_logfn++] = fn;
}

// Later entries move down to keep the order, so their indexes change: removing index 1 of 4 moves
// 2 and 3 to 1 and 2 and clears slot 3.
void iofunctions::remove_logfn(logfunctions *fn) {
  QX_ASSERT(n_logfn > 0);
  for (int i = 0; i < n_logfn; i++) {
    if (logfn_list[i] != fn) continue;
    for (int j = i; j < n_logfn - 1; j++) logfn_list[j] = logfn_list[j + 1];
    n_logfn--;
    logfn_list[n_logfn] = nullptr;
    return;
  }
}

// Expands the prefix template, then the message. With "%t%e%d", tick 1234, level info and prefix
// "[CPU0 ]" the line starts "00000001234i[CPU0 ] ". `ap` is used up, so a caller that needs the
// arguments again passes a copy.
void iofunctions::out(int level, const char *prefix, const char *fmt, va_list ap) {
  QX_ASSERT(magic == MAGIC_LOGNUM);
  QX_ASSERT(logfd != NULL);
  // Other threads (a display's server or window thread) log too: a line is written whole.
  flockfile(logfd);
  char letter = (level >= 0 && level < N_LOGLEV) ? kLevelLetters[level] : ' ';
  for (const char *s = logprefix; *s; s++) {
    if (*s != '%') {
      std::fputc(*s, logfd);
      continue;
    }
    s++;
    // Stopping at a lone percent sign keeps the loop from stepping past the terminating zero.
    if (*s == '\0') break;
    switch (*s) {
      case 't':
        std::fprintf(logfd, "%011" PRIu64, qx_log_ticks_source ? qx_log_ticks_source() : 0);
        break;
      case 'i': std::fprintf(logfd, "%08x", qx_log_ip_source ? qx_log_ip_source() : 0); break;
      case 'e': std::fputc(letter, logfd); break;
      case 'd':
        if (prefix) std::fputs(prefix, logfd);
        break;
      case '%': std::fputc('%', logfd); break;
      default:
        std::fputc('%', logfd);
        std::fputc(*s, logfd);
        break;
    }
  }
  std::fputc(' ', logfd);
  if (level == LOGLEV_PANIC) std::fputs(">>PANIC<< ", logfd);
  if (level == LOGLEV_PASS) std::fputs(">>PASS<< ", logfd);
  std::vfprintf(logfd, fmt, ap);
  std::fputc('\n', logfd);
  std::fflush(logfd);
  funlockfile(logfd);
}

// ---------------------------------------------------------------------------------------------
// logfunctions

logfunctions::logfunctions() : prefix(strdup(kBlankPrefix)), logio(nullptr) {
  std::memcpy(onoff, default_onoff, sizeof(onoff));
  // The first logger built without a sink creates the global one. The new sink's own logger uses
  // the other constructor, so this does not recurse. Allocio stays 1, so a later null io is not
  // replaced.
  if (io == nullptr && !Allocio) {
    Allocio = 1;
    io = new iofunctions();
  }
  setio(io);
}

logfunctions::logfunctions(iofunctions *sink) : prefix(strdup(kBlankPrefix)), logio(nullptr) {
  std::memcpy(onoff, default_onoff, sizeof(onoff));
  setio(sink);
}

logfunctions::~logfunctions() {
  if (logio && logio->magic == MAGIC_LOGNUM) flush_limited();
  if (logio) logio->remove_logfn(this);
  std::free(prefix);
  prefix = nullptr;
}

// Names fill a fixed width of five: "IO" gives "[IO   ]" and "SERIAL" gives "[SERIA]". The old
// prefix is freed last, so `name` may point into it.
void logfunctions::put(const char *name) {
  char *p = strdup(kBlankPrefix);
  size_t n = std::strlen(name);
  if (n > 5) n = 5;
  std::memcpy(p + 1, name, n);
  std::free(prefix);
  prefix = p;
}

void logfunctions::setio(iofunctions *sink) {
  logio = sink;
  if (sink) sink->add_logfn(this);
}

void logfunctions::log_level(int level, const char *fmt, va_list ap) {
  QX_ASSERT(logio != NULL);
  // Debug, info and error lines cost nothing while ignored; panic and pass lines always appear.
  if (level <= LOGLEV_ERROR && onoff[level] == ACT_IGNORE) return;
  // Using a va_list consumes it, so each step below formats from its own copy.
  va_list aq;
  va_copy(aq, ap);
  logio->out(level, prefix, fmt, aq);
  va_end(aq);
  if (onoff[level] == ACT_ASK) {
    va_copy(aq, ap);
    ask(level, prefix, fmt, aq);
    va_end(aq);
  }
  if (onoff[level] == ACT_FATAL) {
    va_copy(aq, ap);
    fatal(prefix, fmt, aq, level == LOGLEV_PASS ? 101 : 1);
    va_end(aq);
  }
}

void logfunctions::log_limited(int level, const char *fmt, va_list ap) {
  QX_ASSERT(logio != NULL);
  const int action = onoff[level];
  if (level <= LOGLEV_ERROR && action == ACT_IGNORE) return;
  if (action == ACT_ASK || action == ACT_FATAL) {
    log_level(level, fmt, ap);
    return;
  }
  if (!limits) limits = std::make_unique<qx_log_limit_c>();
  const u64 now = qx_log_ticks_source ? qx_log_ticks_source() : 0;
  // The key is the address of the format, not the text: lines from one format share a count
  // whatever their arguments. The format must stay at a fixed address, as a string literal does.
  const qx_log_limit_c::verdict_t v = limits->admit(fmt, now, qx_log_ticks_per_second);
  if (!v.write) return;
  char text[kMessageSize];
  va_list aq;
  va_copy(aq, ap);
  std::vsnprintf(text, sizeof(text), fmt, aq);
  va_end(aq);
  limits->written(fmt, level, text);
  // The two cases cannot meet: the fifth line carries no held count. If 200 lines are then held
  // back, the next one written says 200 more.
  if (v.held != 0) {
    out_text(logio, level, prefix, "%s (%" PRIu64 " more like this held back since the last one)",
             text, v.held);
  } else if (v.last_free) {
    out_text(logio, level, prefix,
             "%s (further lines like this are held back to one per emulated second)", text);
  } else {
    out_text(logio, level, prefix, "%s", text);
  }
}

// Draining sets the counts to zero, so the destructor's call after exit_log repeats nothing. The
// lines go straight to the sink, even if the level has since been set to ignore.
void logfunctions::flush_limited() {
  if (!limits || logio == nullptr) return;
  limits->drain([this](int level, const char *text, u64 held) {
    out_text(logio, level, prefix, "%" PRIu64 " more lines like this held back until the end: %s",
             held, text);
  });
}

void logfunctions::info_limited(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  log_limited(LOGLEV_INFO, fmt, ap);
  va_end(ap);
}

void logfunctions::error_limited(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  log_limited(LOGLEV_ERROR, fmt, ap);
  va_end(ap);
}

#define QX_LOG_LEVEL_FN(fn, level)              \
  void logfunctions::fn(const char *fmt, ...) { \
    va_list ap;                                 \
    va_start(ap, fmt);                          \
    log_level(level, fmt, ap);                  \
    va_end(ap);                                 \
  }

// The header's inline ldebug calls ldebug_out under GCC; other compilers get ldebug as an ordinary
// method below.
QX_LOG_LEVEL_FN(ldebug_out, LOGLEV_DEBUG)
#if !defined(__GNUC__) || defined(__clang__)
QX_LOG_LEVEL_FN(ldebug, LOGLEV_DEBUG)
#endif
QX_LOG_LEVEL_FN(info, LOGLEV_INFO)
QX_LOG_LEVEL_FN(error, LOGLEV_ERROR)
QX_LOG_LEVEL_FN(panic, LOGLEV_PANIC)
QX_LOG_LEVEL_FN(pass, LOGLEV_PASS)

void logfunctions::ask(int level, const char *pfx, const char *fmt, va_list ap) {
  // A line logged while a question is open has already been written by log_level; returning here
  // stops it from opening a second question.
  if (in_ask_already) {
    std::fputs("logfunctions::ask() should not reenter!!\n", stderr);
    return;
  }
  in_ask_already = true;
  char buf[kMessageSize];
  std::vsnprintf(buf, sizeof(buf), fmt, ap);
  // Show the user the current screen before asking.
  if (SIM && SIM->get_init_done() > 0) SIM->refresh_vga();
  if (SIM) SIM->set_display_mode(DISP_MODE_CONFIG);
  // With no interface there is no one to ask, which ends the run.
  int val = SIM ? SIM->log_msg(pfx, level, buf) : QX_LOG_NOTIFY_FAILED;
  switch (val) {
    case QX_LOG_ASK_CHOICE_CONTINUE: break;
    case QX_LOG_ASK_CHOICE_CONTINUE_ALWAYS: onoff[level] = ACT_REPORT; break;
    case QX_LOG_ASK_CHOICE_DIE:
    case QX_LOG_NOTIFY_FAILED:
      qx_user_quit = (val == QX_LOG_ASK_CHOICE_DIE) ? 1 : 0;
      // Cleared first because fatal_text normally does not come back; left set, it would suppress
      // every later question.
      in_ask_already = false;
      fatal_text(pfx, buf, 1);
      if (genlog) genlog->panic("in ask(), fatal() should never return!");
      break;
    case QX_LOG_ASK_CHOICE_DUMP_CORE:
      std::fputs("User chose to dump core...\n", stderr);
      std::abort();
    default: std::fprintf(stderr, "WARNING: log_msg returned unexpected value %d\n", val); break;
  }
  if (SIM) SIM->set_display_mode(DISP_MODE_SIM);
  in_ask_already = false;
}

void logfunctions::fatal(const char *pfx, const char *fmt, va_list ap, int exit_status) {
  char msg[kMessageSize];
  std::vsnprintf(msg, sizeof(msg), fmt, ap);
  fatal_text(pfx, msg, exit_status);
}

// Pads on the left only: a 15-character line in 72 columns gets 57 / 2 = 28 spaces. The length is
// tested first because width - len is unsigned and would wrap.
void qx_center_print(FILE *stream, const char *line, unsigned width) {
  size_t len = std::strlen(line);
  if (len > width) {
    if (genlog) genlog->panic("qx_center_print: line is too long: '%s'", line);
  } else {
    for (size_t i = 0; i < (width - len) / 2; i++) std::fputc(' ', stream);
  }
  std::fputs(line, stream);
}
