#pragma once
// Shared pieces of the virtual FAT tests: host trees to show, a virtual FAT image built through
// the factory, dumps of the volume to a flat file for fsck.fat and mtools, sector writes replayed
// from a flat copy, and the commit question answered through the text interface.

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "frame/siminterface.h"
#include "machine/config/textconfig.h"
#include "storage/vvfat/vvfat.h"
#include "tests/storage/image_test_support.h"

namespace vvfat_test {

const u64 kFloppySize = 1474560;

struct disk_kind_t {
  const char *name;
  u64 size;                   // what the factory is given
  u32 cylinders, heads, spt;  // 0: the image's own choice
  u32 partition_offset;       // bytes to the volume (the FAT file system)
  u32 mbr_file_sectors = 0;   // non-zero: a FAT32 partition of this size given by vvfat_mbr.bin
};

// Test names show the kind by its name, not as a dump of its bytes.
inline void PrintTo(const disk_kind_t &kind, std::ostream *os) {
  *os << kind.name;
}

// A partition table file "vvfat_mbr.bin": one partition of `type` from sector 63 on.
inline void write_mbr_file(const std::string &dir, u8 type, u32 sectors, u8 end_head = 15) {
  std::string mbr(512, '\0');
  u8 *p = reinterpret_cast<u8 *>(&mbr[0]);
  p[446] = 0x80;
  p[450] = type;
  p[451] = end_head;
  for (int i = 0; i < 4; i++) {
    p[454 + i] = (u8)(63u >> (8 * i));
    p[458 + i] = (u8)(sectors >> (8 * i));
  }
  p[510] = 0x55;
  p[511] = 0xAA;
  test_support::write_file(dir + "/vvfat_mbr.bin", mbr);
}

// FAT12 floppy, FAT16 hard disk (504 MB) and FAT32 hard disk (just above 2046 MB).
inline const disk_kind_t kFloppy = {"fat12", kFloppySize, 0, 0, 0, 0};
inline const disk_kind_t kFat16 = {"fat16", 0, 1024, 16, 63, 63 * 512};
inline const disk_kind_t kFat32 = {"fat32", 0, 4200, 16, 63, 63 * 512};

inline std::unique_ptr<device_image_t> open_vvfat(const disk_kind_t &kind, const std::string &dir,
                                                  const char *journal = nullptr) {
  std::unique_ptr<device_image_t> img(
      image_test::factory()->init_image(HDIMAGE_MODE_VVFAT, kind.size, journal));
  if (!img) return img;
  if (kind.mbr_file_sectors) write_mbr_file(dir, 0x0B, kind.mbr_file_sectors);
  img->cylinders = kind.cylinders;
  img->heads = kind.heads;
  img->sectors = kind.spt;
  if (img->open(dir.c_str()) < 0) img.reset();
  return img;
}

inline bool all_zero(const char *p, size_t n) {
  for (size_t i = 0; i < n; i++) {
    if (p[i]) return false;
  }
  return true;
}

// The sectors of the disk from byte `from` on, read through the image, into a sparse flat file;
// false when a read fails.
inline bool dump(device_image_t *img, const std::string &path, u64 from = 0) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const u64 chunk = 256 * 512;
  std::string buf(chunk, '\0');
  bool ok = true;
  for (u64 pos = from; pos < img->hd_size && ok; pos += chunk) {
    u64 n = std::min(chunk, img->hd_size - pos);
    ok = img->_lseeki64((s64)pos, 0) >= 0 && img->read(&buf[0], n) == (s64)n;
    for (u64 s = 0; ok && s < n; s += 512) {
      if (all_zero(&buf[s], 512)) continue;
      ok = fseeko(f, (off_t)(pos - from + s), SEEK_SET) == 0 && fwrite(&buf[s], 1, 512, f) == 512;
    }
  }
  ok = ok && ftruncate(fileno(f), (off_t)(img->hd_size - from)) == 0;
  return fclose(f) == 0 && ok;
}

// Writes through the image every sector in which the flat file `changed` differs from `original`
// (both dumps of the disk from byte `from` on). The number of sectors written, or -1.
inline int replay(device_image_t *img, const std::string &original, const std::string &changed,
                  u64 from = 0) {
  std::ifstream a(original, std::ios::binary), b(changed, std::ios::binary);
  if (!a || !b) return -1;
  const size_t chunk = 1 << 20;
  std::string x(chunk, '\0'), y(chunk, '\0');
  int written = 0;
  for (u64 pos = 0;; pos += chunk) {
    a.read(&x[0], chunk);
    b.read(&y[0], chunk);
    size_t n = (size_t)a.gcount();
    if ((size_t)b.gcount() != n) return -1;
    if (n == 0) break;
    for (size_t s = 0; s + 512 <= n; s += 512) {
      if (x.compare(s, 512, y, s, 512) == 0) continue;
      if (img->_lseeki64((s64)(from + pos + s), 0) < 0 || img->write(&y[s], 512) != 512) return -1;
      written++;
    }
  }
  return written;
}

// Runs a shell command; its exit status, with standard output and error in *out.
inline int run(const std::string &cmd, std::string *out = nullptr) {
  FILE *p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) text.append(buf, n);
  int st = pclose(p);
  if (out) *out = text;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The commit question answered as a user would at the console: the text interface reads
// `answer` as the line typed on standard input.
class console_answer_t {
 public:
  explicit console_answer_t(const std::string &answer) {
    qx_init_siminterface();
    SIM->set_notify_callback(config_interface_notify_callback, nullptr);
    fflush(stdin);
    saved_ = dup(0);
    FILE *f = tmpfile();
    fputs(answer.c_str(), f);
    fflush(f);
    rewind(f);
    dup2(fileno(f), 0);
    fclose(f);
    clearerr(stdin);
  }
  ~console_answer_t() {
    dup2(saved_, 0);
    ::close(saved_);
    clearerr(stdin);
    SIM->set_notify_callback(nullptr, nullptr);
  }

 private:
  int saved_;
};

// A guest at work on an open image: a flat copy of the volume (from byte `from` on) that mtools
// or raw edits change, whose changed sectors are then written through the image, and the close
// with its commit question answered at the console.
class guest_session_t {
 public:
  guest_session_t(device_image_t *img, const test_support::scratch_dir_t &tmp, u64 from = 0)
      : img_(img), orig_(tmp.file("orig.img")), work_(tmp.file("work.img")), from_(from) {
    EXPECT_TRUE(dump(img, orig_, from));
    EXPECT_EQ(run("cp --sparse=always '" + orig_ + "' '" + work_ + "'"), 0);
  }
  // Runs "TOOL ARGS" as "TOOL -i IMAGE ARGS"; false (and a test failure) when it fails.
  bool mtools(const std::string &cmd) {
    std::string tool = cmd.substr(0, cmd.find(' ')), out;
    int st = run(
        "LC_ALL=C MTOOLS_SKIP_CHECK=1 " + tool + " -i '" + work_ + "'" + cmd.substr(tool.size()),
        &out);
    EXPECT_EQ(st, 0) << cmd << "\n" << out;
    return st == 0;
  }
  std::string bytes() const { return test_support::read_file(work_); }
  void set_bytes(const std::string &b) { test_support::write_file(work_, b); }
  // Writes the changed sectors through the image; the number written.
  int replay() { return vvfat_test::replay(img_, orig_, work_, from_); }
  void close_answering(const std::string &answer) {
    console_answer_t a(answer);
    img_->close();
  }

 private:
  device_image_t *img_;
  std::string orig_, work_;
  u64 from_;
};

}  // namespace vvfat_test
