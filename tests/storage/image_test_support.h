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
#include "machine/device_table.h"
#include "storage/images/hdimage.h"
#include "tests/support/host_tools.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_files.h"

namespace image_test {

// Builds the factory once and lets every panic be reported instead of ending the test.
inline qx_hdimage_ctl_c *factory() {
  logfunctions::default_onoff[LOGLEV_PANIC] = ACT_REPORT;
  if (theHDImageCtl == nullptr) libhdimage_LTX_plugin_init(nullptr, PLUGTYPE_CORE, 0, nullptr);
  io->set_log_action(LOGLEV_PANIC, ACT_REPORT);
  io->set_log_action(LOGLEV_DEBUG, ACT_IGNORE);
  theHDImageCtl->setonoff(LOGLEV_PANIC, ACT_REPORT);
  return theHDImageCtl;
}

inline std::unique_ptr<device_image_t> make(int mode, const char *journal = nullptr) {
  return std::unique_ptr<device_image_t>(factory()->init_image((u8)mode, 0, journal));
}

using test_support::have_tool;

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

namespace image_test {

inline void put32(std::string &s, size_t at, u32 v) {
  for (int i = 0; i < 4; i++) s[at + i] = (char)(v >> (8 * i));
}
inline void put64(std::string &s, size_t at, u64 v) {
  for (int i = 0; i < 8; i++) s[at + i] = (char)(v >> (8 * i));
}
inline u32 get32(const std::string &s, size_t at) {
  u32 v = 0;
  for (int i = 0; i < 4; i++) v |= (u32)(u8)s[at + i] << (8 * i);
  return v;
}
inline bool all_zero(const std::string &s, size_t at, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (s[at + i] != 0) return false;
  return true;
}
inline std::string pad_to(std::string s, size_t multiple) {
  s.resize((s.size() + multiple - 1) / multiple * multiple, '\0');
  return s;
}

// A sparse file from the layout: pages of `page_size`, only pages with some non-zero byte stored
// (in reverse order, so the page table is not the identity). `keep(page)` selects the pages this
// file holds (default: all non-zero ones).
template <typename Keep>
std::string sparse_from_flat(const std::string &flat, u32 page_size, u32 version, Keep keep) {
  u32 pages = (u32)((flat.size() + page_size - 1) / page_size);
  std::string f(256, '\0');
  put32(f, 0, 0x02468ACE);
  put32(f, 4, version);
  put32(f, 8, page_size);
  put32(f, 12, pages);
  if (version == 2) put64(f, 16, flat.size());
  f.resize(256 + 4 * pages, '\xFF');
  f = pad_to(f, page_size);
  u32 next = 0;
  for (u32 v = pages; v-- > 0;) {
    std::string page = flat.substr((size_t)v * page_size, page_size);
    page.resize(page_size, '\0');
    if (all_zero(page, 0, page_size) || !keep(v)) continue;
    put32(f, 256 + 4 * v, next++);
    f += page;
  }
  return f;
}
inline std::string sparse_from_flat(const std::string &flat, u32 page_size, u32 version = 2) {
  return sparse_from_flat(flat, page_size, version, [](u32) { return true; });
}

// VMware 3 chain files from the layout: grains of `grain_sectors`, the disk split over `files`
// equal stretches, only non-zero grains stored. Returns the file contents in chain order.
inline std::vector<std::string> vmware3_from_flat(const std::string &flat, u32 grain_sectors,
                                                  u32 files) {
  const u32 grain = grain_sectors * 512;
  const u32 entries = (1u << 25) / grain;
  const u64 stretch = flat.size() / files;
  std::vector<std::string> out;
  for (u32 k = 0; k < files; k++) {
    u32 flb_count = (u32)((stretch + (1u << 25) - 1) >> 25);
    std::string f(2048, '\0');
    f.replace(0, 4, "COWD");
    put32(f, 4, 3);
    put32(f, 12, (u32)(stretch / 512));
    put32(f, 16, grain_sectors);
    put32(f, 20, 4);  // the first-level table right after the header
    put32(f, 24, flb_count);
    put32(f, 32, 99);  // a per-file geometry that must not be used
    put32(f, 1648, k);
    put32(f, 1652, files);
    put32(f, 1656, 8);
    put32(f, 1660, 16);
    put32(f, 1664, 63);
    put32(f, 1668, (u32)(flat.size() / 512));
    put32(f, 1680, 2);
    f.resize(2048 + flb_count * 4, '\0');
    f = pad_to(f, 512);
    for (u64 off = 0; off < stretch; off += grain) {
      std::string g = flat.substr(k * stretch + off, grain);
      g.resize(grain, '\0');
      if (all_zero(g, 0, grain)) continue;
      u32 l1 = (u32)(off >> 25), l2 = (u32)((off % (1u << 25)) / grain);
      u32 table = get32(f, 2048 + l1 * 4);
      if (table == 0) {
        table = (u32)(f.size() / 512);
        put32(f, 2048 + l1 * 4, table);
        f = pad_to(f + std::string(entries * 4, '\0'), 512);
      }
      put32(f, (size_t)table * 512 + l2 * 4, (u32)(f.size() / 512));
      f += g;
    }
    put32(f, 28, (u32)(f.size() / 512));
    out.push_back(f);
  }
  return out;
}

// A VMware 4 sparse extent from the layout: `grain_sectors` per grain, `slb_count` entries per
// grain table, the two directories at sectors 1 and 2, all grain tables present, only non-zero
// grains stored.
inline std::string vmware4_from_flat(const std::string &flat, u64 total_sectors, u32 grain_sectors,
                                     u32 slb_count) {
  const u64 grain = (u64)grain_sectors * 512;
  u64 grains = (total_sectors + grain_sectors - 1) / grain_sectors;
  u64 dirs = (grains + slb_count - 1) / slb_count;
  u64 dir_sectors = (dirs * 4 + 511) / 512;
  u64 table_sectors = ((u64)slb_count * 4 + 511) / 512;
  std::string f(512, '\0');
  f.replace(0, 4, "KDMV");
  put32(f, 4, 1);
  put64(f, 12, total_sectors);
  put64(f, 20, grain_sectors);
  put32(f, 44, slb_count);
  put64(f, 48, 1);
  put64(f, 56, 1 + dir_sectors);
  f.resize((1 + 2 * dir_sectors) * 512, '\0');
  for (u64 d = 0; d < dirs; d++) {
    u32 table = (u32)(f.size() / 512);
    put32(f, 512 + d * 4, table);
    f.resize(f.size() + table_sectors * 512, '\0');
    u32 copy = (u32)(f.size() / 512);
    put32(f, (1 + dir_sectors) * 512 + d * 4, copy);
    f.resize(f.size() + table_sectors * 512, '\0');
  }
  for (u64 g = 0; g < grains; g++) {
    if (g * grain >= flat.size()) break;
    std::string data = flat.substr(g * grain, grain);
    data.resize(grain, '\0');
    if (all_zero(data, 0, grain)) continue;
    u32 sector = (u32)(f.size() / 512);
    u64 d = g / slb_count, t = g % slb_count;
    put32(f, (size_t)get32(f, 512 + d * 4) * 512 + t * 4, sector);
    put32(f, (size_t)get32(f, (1 + dir_sectors) * 512 + d * 4) * 512 + t * 4, sector);
    f += data;
  }
  return f;
}

}  // namespace image_test

namespace image_test {

struct corrupt_case_t {
  const char *name;
  void (*spoil)(std::string &);
  const char *message;
};

// Each spoilt copy of `good`, written at `path`, fails the open as `mode` with its message and
// `file_named` in the log, and the file stays as it was.
inline void expect_refused(int mode, const std::string &path, const std::string &good,
                           const std::vector<corrupt_case_t> &cases,
                           const std::string &file_named) {
  for (auto &c : cases) {
    std::string f = good;
    c.spoil(f);
    test_support::write_file(path, f);
    test_support::log_capture_t log;
    auto img = make(mode);
    img->cylinders = 5;
    EXPECT_LT(img->open(path.c_str()), 0) << c.name;
    EXPECT_TRUE(log.contains(c.message)) << c.name << ": " << log.text();
    EXPECT_TRUE(log.contains(file_named)) << c.name << ": " << log.text();
    img.reset();
    EXPECT_TRUE(test_support::read_file(path) == f) << c.name;
  }
}

}  // namespace image_test
