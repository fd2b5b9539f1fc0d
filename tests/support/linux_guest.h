#pragma once
// The Linux guests of the device tests: one ISO per profile of scripts/make-linux-guest.sh in the
// cache folder ($MIRVO_LINUX_CACHE, else build/linux-guest). Each guest reports on its serial
// console as "MIRVO <key> <value>" lines and powers off after "MIRVO done".

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/mirvo_run.h"

namespace test_support {

inline std::string linux_guest_cache() {
  const char *env = std::getenv("MIRVO_LINUX_CACHE");
  return env && *env ? env : MIRVO_BINARY_DIR "/linux-guest";
}

inline bool file_exists(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

// The path of a file of the guest cache ("disk.iso"), or "" when it has not been made.
inline std::string linux_guest_file(const std::string &name) {
  std::string path = linux_guest_cache() + "/" + name;
  return file_exists(path) ? path : "";
}

inline const char kNoLinuxGuest[] =
    "no Linux guest in the cache folder: run scripts/make-linux-guest.sh (or the linux-guest "
    "target) first";

// The machine every guest boots on, before its own devices: SeaBIOS, 256 MB, one processor, and a
// fixed start time on the clock, so that every run repeats the last.
inline std::string linux_guest_machine() {
  return std::string(kSeabiosMachine) +
         "megs: 256\n"
         "clock: sync=none, time0=1798300000\n"
         "cpu: count=1, ips=50000000\n"
         "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n";
}

inline std::string host_md5(const std::string &path) {
  std::string out;
  FILE *p = popen(("md5sum '" + path + "'").c_str(), "r");
  if (!p) return out;
  char buf[64] = {};
  if (std::fgets(buf, sizeof(buf), p)) out = std::string(buf).substr(0, 32);
  pclose(p);
  return out;
}

// The value of the guest's "MIRVO <key> <value>" line without the spaces (and the terminal's
// carriage return) around it, or "" when it printed none.
inline std::string guest_report(const std::string &serial, const std::string &key) {
  for (const std::string &l : lines_with(serial, "MIRVO " + key + " ")) {
    if (l.rfind("MIRVO " + key + " ", 0) != 0) continue;
    std::string v = l.substr(key.size() + 7);
    size_t first = v.find_first_not_of(" \r"), last = v.find_last_not_of(" \r");
    return first == std::string::npos ? "" : v.substr(first, last - first + 1);
  }
  return "";
}

}  // namespace test_support
