#pragma once
// Shared fixture of the configuration tests: one catalogue per test program, log lines of the
// error and panic levels collected through the configuration interface's log question (answered
// "continue"), and small helpers to reach parameters.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frame/config.h"
#include "machine/config/config_internal.h"
#include "frame/logio.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "machine/startup.h"
#include "tests/support/scratch_files.h"

namespace config_test {

struct LogLine {
  int level;
  std::string msg;
};

inline std::vector<LogLine> &log_lines() {
  static std::vector<LogLine> lines;
  return lines;
}

inline QxEvent *record_log(void *, QxEvent *ev) {
  if (ev->type == QX_SYNC_EVT_LOG_ASK) {
    log_lines().push_back({ev->u.logmsg.level, ev->u.logmsg.msg});
    ev->retcode = QX_LOG_ASK_CHOICE_CONTINUE;
  }
  return ev;
}

// Errors and panics ask (and so are recorded), debug and info lines are dropped.
inline void set_test_log_actions() {
  static const int actions[N_LOGLEV] = {ACT_IGNORE, ACT_IGNORE, ACT_ASK, ACT_ASK, ACT_FATAL};
  for (int level = 0; level < N_LOGLEV; level++) {
    SIM->set_default_log_action(level, actions[level]);
    io->set_log_action(level, actions[level]);
  }
}

inline void init_catalogue_once() {
  static bool done = false;
  if (done) return;
  done = true;
  qx_init_siminterface();
  if (genlog == nullptr) genlog = new logfunctions();
  io->init_log("/dev/null");
  qx_init_options();
}

inline qx_param_num_c *num(const char *path) {
  return SIM->get_param_num(path);
}
inline qx_param_string_c *str(const char *path) {
  return SIM->get_param_string(path);
}
inline qx_param_enum_c *enm(const char *path) {
  return SIM->get_param_enum(path);
}
inline qx_param_c *param(const char *path) {
  return SIM->get_param(path);
}
inline s64 value(const char *path) {
  return num(path)->get64();
}
inline std::string text(const char *path) {
  return str(path)->getptr();
}
inline int enabled(const char *path) {
  return param(path)->get_enabled();
}

// Parses one configuration line as the command line does.
inline int line(const std::string &text, const char *context = "cmdline args") {
  std::string copy(text);
  return parse_line_unformatted(context, &copy[0]);
}

using test_support::read_file;
using test_support::write_file;
// A scratch folder removed at the end of the test.
using TempDir = test_support::scratch_dir_t;

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_catalogue_once();
    qx_reset_options();
    SIM->set_notify_callback(record_log, nullptr);
    set_test_log_actions();
    log_lines().clear();
  }
  void TearDown() override { SIM->set_notify_callback(nullptr, nullptr); }

  // Messages logged since the start of the test (or the last clear), errors and panics.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const LogLine &l : log_lines()) out.push_back(l.msg);
    return out;
  }
  std::vector<std::string> panics() const { return of_level(LOGLEV_PANIC); }
  std::vector<std::string> errors() const { return of_level(LOGLEV_ERROR); }
  void clear_log() { log_lines().clear(); }

 private:
  std::vector<std::string> of_level(int level) const {
    std::vector<std::string> out;
    for (const LogLine &l : log_lines()) {
      if (l.level == level) out.push_back(l.msg);
    }
    return out;
  }
};

}  // namespace config_test
