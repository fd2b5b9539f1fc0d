#pragma once
// Files of the tests: whole-file reads and writes, and a scratch folder that goes away with its
// contents at the end of the test.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace test_support {

inline std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void write_file(const std::string &path, const std::string &content) {
  std::ofstream f(path, std::ios::binary);
  f << content;
}

// A fresh folder under /tmp, removed (with what it holds) by remove() or at the latest by the
// destructor. When the folder cannot be made, path() is empty and nothing is ever removed.
class scratch_dir_t {
 public:
  scratch_dir_t() {
    char templ[] = "/tmp/mirvo_test_XXXXXX";
    if (mkdtemp(templ) == nullptr) {
      ADD_FAILURE() << "no scratch folder";
      return;
    }
    path_ = templ;
  }
  ~scratch_dir_t() { remove(); }
  scratch_dir_t(const scratch_dir_t &) = delete;
  scratch_dir_t &operator=(const scratch_dir_t &) = delete;

  // True when the folder is gone.
  bool remove() {
    if (path_.empty()) return true;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    path_.clear();
    return !ec;
  }
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace test_support
