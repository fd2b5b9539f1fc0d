#pragma once
// Whether a host program the tests drive (socat, xorriso, Xvfb, ...) is installed.

#include <cstdlib>
#include <string>

namespace test_support {

inline bool have_tool(const char *name) {
  std::string cmd = std::string("command -v ") + name + " > /dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace test_support
