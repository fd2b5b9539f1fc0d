#pragma once
// Shared pieces of the disk-image tests: the factory with panics that let the test go on, a FAT
// file system made by mkfs.fat and filled by mtools as the reference disk, and whole-disk reads
// through an image.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frame/logio.h"
#include "frame/plugin.h"
#include "storage/hdimage.h"
#include "tests/support/scratch_files.h"

namespace image_test {

// Builds the factory once and lets every panic be reported instead of ending the test.
inline qx_hdimage_ctl_c *factory() {
  if (theHDImageCtl == nullptr) libhdimage_LTX_plugin_init(nullptr, PLUGTYPE_CORE, 0, nullptr);
  io->set_log_action(LOGLEV_PANIC, ACT_REPORT);
  io->set_log_action(LOGLEV_DEBUG, ACT_IGNORE);
  theHDImageCtl->setonoff(LOGLEV_PANIC, ACT_REPORT);
  return theHDImageCtl;
}

inline std::unique_ptr<device_image_t> make(int mode, const char *journal = nullptr) {
  return std::unique_ptr<device_image_t>(factory()->init_image((u8)mode, 0, journal));
}

inline bool have_tool(const char *name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

inline std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto &c : s) c = (char)(gen() & 0xFF);
  return s;
}

// A FAT file system of `kib` KiB with a few files of varied content, at dir/name. Empty when
// mkfs.fat or mcopy is missing.
inline std::string make_fat_image(const test_support::scratch_dir_t &dir, const std::string &name,
                                  int kib = 4096) {
  if (!have_tool("mkfs.fat") || !have_tool("mcopy")) return "";
  std::string img = dir.file(name);
  std::string cmd = "mkfs.fat -C -n MIRVO '" + img + "' " + std::to_string(kib) + " >/dev/null";
  if (system(cmd.c_str()) != 0) return "";
  for (int i = 0; i < 3; i++) {
    std::string src = dir.file("file" + std::to_string(i) + ".bin");
    test_support::write_file(src, random_bytes(200000 + 77777 * i, 11 + i));
    cmd = "mcopy -i '" + img + "' '" + src + "' ::/FILE" + std::to_string(i) + ".BIN";
    if (system(cmd.c_str()) != 0) return "";
    std::remove(src.c_str());
  }
  return img;
}

// Every sector of the disk, read through the image one run of `chunk` sectors at a time.
inline std::string read_all(device_image_t *img, u64 size, u64 chunk = 7) {
  std::string out(size, '\0');
  for (u64 pos = 0; pos < size; pos += chunk * 512) {
    u64 n = size - pos < chunk * 512 ? size - pos : chunk * 512;
    if (img->_lseeki64((s64)pos, 0) < 0) return "seek failed at " + std::to_string(pos);
    s64 got = img->read(&out[pos], n);
    if (got != (s64)n) return "read failed at " + std::to_string(pos);
  }
  return out;
}

}  // namespace image_test
