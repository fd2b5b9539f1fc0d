#pragma once
// Reading back what the log wrote.
//
// log_capture_t binds a scratch stream as the log while it lives and binds the previous stream
// again at its end; the tests of devices read the lines of a stretch of code through it.
//
// scratch_log_t is a log file opened by name, as a configured log file is, for the tests of the
// log and the configuration interface; lines() returns what was written since its last call.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "frame/logio.h"

namespace test_support {

class log_capture_t {
 public:
  log_capture_t() : file_(std::tmpfile()), old_(io->logfd) { io->logfd = file_; }
  ~log_capture_t() {
    io->logfd = old_;
    std::fclose(file_);
  }
  log_capture_t(const log_capture_t &) = delete;
  log_capture_t &operator=(const log_capture_t &) = delete;

  // Everything written since the capture began (or was last cleared).
  std::string text() {
    std::fflush(file_);
    std::string out;
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), file_)) > 0) out.append(buf, n);
    std::fseek(file_, 0, SEEK_END);
    return out;
  }
  bool contains(const std::string &s) { return text().find(s) != std::string::npos; }
  size_t count(const std::string &s) {
    std::string t = text();
    size_t n = 0;
    for (size_t pos = t.find(s); pos != std::string::npos; pos = t.find(s, pos + 1)) n++;
    return n;
  }
  // Forgets what was written so far (stdio cannot truncate a stream: a fresh one is bound).
  void clear() {
    std::fclose(file_);
    file_ = std::tmpfile();
    io->logfd = file_;
  }

 private:
  FILE *file_;
  FILE *old_;
};

class scratch_log_t {
 public:
  // Opens the log as a file with a fresh name; `prefix`, when given, is the log line prefix to use.
  void start(const char *prefix = nullptr) {
    char templ[] = "/tmp/mirvo_log_XXXXXX";
    int fd = mkstemp(templ);
    ASSERT_GE(fd, 0) << "no scratch log file";
    close(fd);
    path_ = templ;
    io->init_log(path_.c_str());
    if (prefix) io->set_log_prefix(prefix);
    seen_ = 0;
  }
  // Closes the log (standard error is bound again) and removes the file.
  void stop() {
    if (path_.empty()) return;
    io->exit_log();
    std::remove(path_.c_str());
    path_.clear();
  }
  ~scratch_log_t() { stop(); }

  // Opens the same file again, from its start, after the log was closed.
  void reopen() {
    io->init_log(path_.c_str());
    seen_ = 0;
  }
  const std::string &path() const { return path_; }

  // The whole file.
  std::string all() {
    io->flush();
    std::ifstream f(path_);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // The lines written since the last call.
  std::string lines() {
    std::string text = all();
    std::string fresh = text.substr(seen_ < text.size() ? seen_ : text.size());
    seen_ = text.size();
    return fresh;
  }

 private:
  std::string path_;
  size_t seen_ = 0;
};

}  // namespace test_support
