// Seeded variants of a valid image of every format, opened through the factory. Each variant is
// either refused, with the file named in the log, or accepted: then reads and writes anywhere in
// the disk stay inside it, the host file grows by no more than the guest wrote (give or take the
// format's unit), and the image opens again afterwards with the written sectors intact. The
// virtual FAT commit gets guest writes over its FAT and directories and never touches anything
// outside the shared folder, nor anything at all when it says it wrote nothing back.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>

#include "storage/images/hdimage_redolog.h"
#include "tests/storage/image_test_support.h"
#include "tests/storage/vvfat_test_support.h"
#include "tests/support/fuzz.h"
#include "tests/support/log_capture.h"

using test_support::read_file;
using test_support::scratch_dir_t;
using test_support::write_file;

namespace {

namespace fs = std::filesystem;

std::vector<u8> bytes_of(const std::string &s) {
  return std::vector<u8>(s.begin(), s.end());
}

// One sample: the files of a valid image, the one that is mutated, and the name opened.
struct sample_t {
  const char *name;
  int mode;
  std::map<std::string, std::string> files;
  std::string mutated;
  std::string opened;
  bool writes_persist = true;  // false for the volatile image
};

// Host bytes the folder's files occupy (holes do not count).
u64 allocated_bytes(const std::string &dir) {
  u64 total = 0;
  for (auto &e : fs::directory_iterator(dir)) {
    struct stat st;
    if (stat(e.path().c_str(), &st) == 0) total += (u64)st.st_blocks * 512;
  }
  return total;
}

std::string journal_sample(u64 disk, const char *subtype, const std::string &path) {
  redolog_t j;
  EXPECT_EQ(j.create(path.c_str(), subtype, disk), 0);
  std::string s(512, 's');
  for (s64 at : {0, 7, 8, 300}) {
    j._lseeki64(at * 512, 0);
    EXPECT_EQ(j.write(s.data(), 512), 512);
  }
  j.close();
  std::string out = read_file(path);
  fs::remove(path);
  return out;
}

std::vector<sample_t> samples(const scratch_dir_t &tmp) {
  const std::string disk = image_test::random_bytes(256 << 10, 77);
  std::string holey = disk;
  holey.replace(64 << 10, 16 << 10, std::string(16 << 10, '\0'));  // pages and grains not stored
  const std::string base = image_test::random_bytes(256 << 10, 78);
  std::vector<sample_t> out;
  out.push_back({"flat", HDIMAGE_MODE_FLAT, {{"f.img", disk}}, "f.img", "f.img"});
  out.push_back({"sparse",
                 HDIMAGE_MODE_SPARSE,
                 {{"s.img", image_test::sparse_from_flat(holey, 4096)}},
                 "s.img",
                 "s.img"});
  out.push_back({"growing",
                 HDIMAGE_MODE_GROWING,
                 {{"g.img", journal_sample(1 << 20, REDOLOG_SUBTYPE_GROWING, tmp.file("j"))}},
                 "g.img",
                 "g.img"});
  out.push_back(
      {"undoable",
       HDIMAGE_MODE_UNDOABLE,
       {{"b.img", base},
        {"b.img.redolog", journal_sample(base.size(), REDOLOG_SUBTYPE_UNDOABLE, tmp.file("j"))}},
       "b.img.redolog",
       "b.img"});
  sample_t vol = {"volatile", HDIMAGE_MODE_VOLATILE, {{"v.img", base}}, "v.img", "v.img"};
  vol.writes_persist = false;
  out.push_back(vol);
  out.push_back({"vmware3",
                 HDIMAGE_MODE_VMWARE3,
                 {{"d.dsk", image_test::vmware3_from_flat(holey, 8, 1)[0]}},
                 "d.dsk",
                 "d.dsk"});
  out.push_back({"vmware4",
                 HDIMAGE_MODE_VMWARE4,
                 {{"d.vmdk", image_test::vmware4_from_flat(holey, holey.size() / 512, 16, 64)}},
                 "d.vmdk",
                 "d.vmdk"});
  return out;
}

// Runs one variant; a failure message, or empty when the variant behaved.
std::string run_variant(const sample_t &s, const scratch_dir_t &dir, mirvo_fuzz::rng &r) {
  for (auto &f : s.files) {
    if (f.first != s.mutated) write_file(dir.file(f.first), f.second);
  }
  std::vector<u8> bytes = bytes_of(s.files.at(s.mutated));
  mirvo_fuzz::mutate(bytes, r);
  write_file(dir.file(s.mutated), std::string(bytes.begin(), bytes.end()));
  const std::string path = dir.file(s.opened);
  const u64 before = allocated_bytes(dir.path());

  std::map<u64, std::string> written;  // sector position -> content the guest wrote last
  {
    test_support::log_capture_t log;
    auto img = image_test::make(s.mode);
    if (img->open(path.c_str()) < 0) {
      if (!log.contains(dir.path())) return "refused without naming the file:\n" + log.text();
      return "";
    }
    u64 size = img->hd_size;
    if (size < 512) return "";
    std::string buf(8 * 512, '\0');
    for (int i = 0; i < 24; i++) {
      u64 sectors = 1 + r.below(8);
      u64 at = r.below(size / 512 + 2) * 512;  // now and then at or past the end
      if (img->_lseeki64((s64)at, 0) < 0) continue;
      bool write = r.one_in(3);
      if (write) {
        for (auto &c : buf) c = (char)r.next();
        s64 n = img->write(buf.data(), sectors * 512);
        if (n > (s64)(sectors * 512)) return "write reported more than it was given";
        for (s64 k = 0; n > 0 && k < n / 512; k++) {
          if (at + (u64)k * 512 + 512 <= size) written[at + k * 512] = buf.substr(k * 512, 512);
        }
      } else {
        s64 n = img->read(&buf[0], sectors * 512);
        if (n > (s64)(sectors * 512)) return "read reported more than it was asked";
        // A read may return what was written in this run; check those sectors.
        for (s64 k = 0; n > 0 && k < n / 512; k++) {
          auto w = written.find(at + k * 512);
          if (w != written.end() && buf.compare(k * 512, 512, w->second) != 0)
            return "a sector written in this run read back differently at " + std::to_string(at);
        }
      }
    }
    img->close();
  }
  // A journal or a table that grows by gigabytes for a few sectors is the fault this watches.
  u64 after = allocated_bytes(dir.path());
  if (after > before + (64u << 20)) return "the image grew by " + std::to_string(after - before);

  if (!s.writes_persist || written.empty()) return "";
  test_support::log_capture_t log;
  auto again = image_test::make(s.mode);
  if (again->open(path.c_str()) < 0) return "an accepted image no longer opens:\n" + log.text();
  std::string got(512, '\0');
  for (auto &w : written) {
    if (again->_lseeki64((s64)w.first, 0) < 0 || again->read(&got[0], 512) != 512)
      return "cannot read back the sector at " + std::to_string(w.first);
    if (got != w.second) return "the sector at " + std::to_string(w.first) + " was lost";
  }
  again->close();
  return "";
}

TEST(ImageFuzz, EveryFormatRefusesCleanlyOrStaysConsistent) {
  image_test::factory();
  scratch_dir_t tmp;
  const u64 seed = mirvo_fuzz::seed();
  const u64 n = mirvo_fuzz::iterations(100);
  for (const sample_t &s : samples(tmp)) {
    mirvo_fuzz::rng r(seed ^ std::hash<std::string>()(s.name));
    for (u64 i = 0; i < n; i++) {
      scratch_dir_t dir;
      std::string fault = run_variant(s, dir, r);
      ASSERT_TRUE(fault.empty()) << s.name << ", seed " << seed << ", iteration " << i << ": "
                                 << fault;
    }
  }
}

// Names, kinds and contents of everything below `dir`.
std::string snapshot(const std::string &dir) {
  std::vector<std::string> lines;
  for (auto &e : fs::recursive_directory_iterator(dir)) {
    std::string line = e.path().string();
    if (e.is_regular_file()) line += " = " + read_file(e.path().string());
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (auto &l : lines) out += l + "\n";
  return out;
}

TEST(ImageFuzz, VirtualFatWriteBackOfHostileGuestWrites) {
  image_test::factory();
  const u64 seed = mirvo_fuzz::seed();
  const u64 n = mirvo_fuzz::iterations(40);
  mirvo_fuzz::rng r(seed ^ 0xfa7);
  for (u64 i = 0; i < n; i++) {
    scratch_dir_t tmp;
    std::string host = tmp.file("host"), outside = tmp.file("outside");
    fs::create_directories(host + "/sub/deeper");
    fs::create_directories(outside);
    write_file(outside + "/secret.txt", "secret\n");
    for (int f = 0; f < 12; f++) {
      std::string dir = f % 3 == 0 ? host : f % 3 == 1 ? host + "/sub" : host + "/sub/deeper";
      write_file(dir + "/file" + std::to_string(f) + ".txt",
                 image_test::random_bytes(100 + 900 * f, (unsigned)f));
    }
    const std::string host_before = snapshot(host), outside_before = snapshot(outside);

    auto img = vvfat_test::open_vvfat(vvfat_test::kFloppy, host);
    ASSERT_TRUE(img);
    vvfat_test::guest_session_t guest(img.get(), tmp);
    std::string b = guest.bytes();
    // The guest writes over the FATs, the root directory and the first data clusters.
    unsigned writes = 1 + (unsigned)r.below(6);
    for (unsigned w = 0; w < writes; w++) {
      size_t sector = 1 + r.below(60);
      std::vector<u8> data = bytes_of(b.substr(sector * 512, 512));
      mirvo_fuzz::mutate(data, r);
      data.resize(512, 0);
      b.replace(sector * 512, 512, std::string(data.begin(), data.end()));
    }
    guest.set_bytes(b);
    guest.replay();
    test_support::log_capture_t log;
    guest.close_answering("y\n");
    ASSERT_EQ(snapshot(outside), outside_before) << "seed " << seed << ", iteration " << i;
    if (log.contains("nothing was written back")) {
      ASSERT_EQ(snapshot(host), host_before) << "seed " << seed << ", iteration " << i;
    }
  }
}

}  // namespace
