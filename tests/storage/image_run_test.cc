// Disk images under the running program. A guest's flush survives the program being killed. SeaBIOS
// boots guests/ata_flush.asm from a floppy; the guest writes sectors to the ATA disk, issues FLUSH
// CACHE and FLUSH CACHE EXT and says "flushed"; the test then kills mirvo with SIGKILL, so nothing
// is closed, and reopens the image in its mode to find every sector the guest wrote. A volatile
// journal leaves no file even then; a second run that would write an image in use stops at
// start-up.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "storage/images/hdimage.h"
#include "storage/images/hdimage_redolog.h"
#include "tests/storage/image_test_support.h"
#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"
#include "tests/support/wait_for.h"

namespace {

using test_support::read_file;
using test_support::write_file;

constexpr u64 kSectors = 20 * 16 * 63;  // 20 whole cylinders
constexpr u64 kDiskBytes = kSectors * 512;
const std::vector<u64> kWritten = {0, 1, 2, 3000, 20000, 20001};

// What the guest writes at `lba`: word w holds (lba + w) mod 65536.
std::string pattern(u64 lba) {
  std::string s(512, '\0');
  for (int w = 0; w < 256; w++) {
    u16 v = (u16)(lba + w);
    s[2 * w] = (char)(v & 0xFF);
    s[2 * w + 1] = (char)(v >> 8);
  }
  return s;
}

struct flush_case_t {
  const char *mode;
  int mode_number;
  // Makes the empty disk at `path` (a disk of zeros).
  std::function<void(const std::string &path)> make;
};

const std::string kZeros(kDiskBytes, '\0');

const std::vector<flush_case_t> kCases = {
    {"flat", HDIMAGE_MODE_FLAT, [](const std::string &p) { write_file(p, kZeros); }},
    {"sparse", HDIMAGE_MODE_SPARSE,
     [](const std::string &p) { write_file(p, image_test::sparse_from_flat(kZeros, 65536)); }},
    {"growing", HDIMAGE_MODE_GROWING,
     [](const std::string &p) {
       redolog_t journal;
       ASSERT_EQ(journal.create(p.c_str(), REDOLOG_SUBTYPE_GROWING, kDiskBytes), 0);
     }},
    {"undoable", HDIMAGE_MODE_UNDOABLE, [](const std::string &p) { write_file(p, kZeros); }},
    {"vmware3", HDIMAGE_MODE_VMWARE3,
     [](const std::string &p) {
       std::string f = image_test::vmware3_from_flat(kZeros, 128, 1)[0];
       image_test::put32(f, 1656, 20);  // cylinders of the whole disk
       write_file(p, f);
     }},
    {"vmware4", HDIMAGE_MODE_VMWARE4,
     [](const std::string &p) {
       write_file(p, image_test::vmware4_from_flat(kZeros, kSectors, 128, 512));
     }},
};

// True once the process has ended (a zombie not yet waited for).
bool has_ended(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.compare(paren + 1, 3, " Z ") == 0;
}

// Boots the flush guest in `dir` with the disk `disk` in `mode` and kills the program with SIGKILL
// once the guest has said "flushed" (or "error"); `while_flushed` runs just before the kill. A
// program that ends by itself (a refused start) is left to end.
test_support::mirvo_run_t run_flush_guest(const test_support::scratch_dir_t &dir,
                                          const std::string &disk, const std::string &mode,
                                          const std::function<void()> &while_flushed = {}) {
  std::string floppy = read_file(MIRVO_BINARY_DIR "/guests/ata_flush.bin");
  EXPECT_EQ(floppy.size(), 512u);
  floppy.resize(1474560, '\0');
  write_file(dir.file("floppy.img"), floppy);
  // Panics end the run, as they do for a user.
  write_file(dir.file("mirvorc"), std::string(test_support::kSeabiosMachine) +
                                      "panic: action=fatal\n"
                                      "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n"
                                      "ata0-master: type=disk, path=" +
                                      disk + ", mode=" + mode +
                                      "\n"
                                      "boot: floppy\n"
                                      "floppya: 1_44=floppy.img, status=inserted\n");
  return test_support::run_mirvo_open_input(
      dir.path(), {"-q", "-f", "mirvorc"}, "", {}, [&](pid_t pid) {
        bool flushed = test_support::wait_for(
            [&] {
              std::string out = read_file(dir.file("out.txt"));
              return out.find("flushed\n") != std::string::npos ||
                     out.find("error\n") != std::string::npos || has_ended(pid);
            },
            90000);
        if (has_ended(pid)) return;
        if (flushed && while_flushed) while_flushed();
        kill(pid, SIGKILL);
      });
}

// The same, for a run that must reach "flushed"; what the guest wrote on port E9h.
std::string run_until_flushed(const test_support::scratch_dir_t &dir, const std::string &mode,
                              const std::function<void()> &while_flushed = {}) {
  test_support::mirvo_run_t run = run_flush_guest(dir, "disk.img", mode, while_flushed);
  std::string out = test_support::guest_output(run.out);
  if (out != "flushed\n") ADD_FAILURE() << out << test_support::tail(run.log);
  return out;
}

TEST(ImageRunTest, FlushedSectorsSurviveSigkillInEveryWritableMode) {
  for (const flush_case_t &c : kCases) {
    SCOPED_TRACE(c.mode);
    test_support::scratch_dir_t dir;
    std::string disk = dir.file("disk.img");
    c.make(disk);
    if (run_until_flushed(dir, c.mode) != "flushed\n") continue;

    auto image = image_test::make(c.mode_number);
    ASSERT_GE(image->open(disk.c_str()), 0);
    std::string got(512, '\0');
    for (u64 lba : kWritten) {
      ASSERT_GE(image->_lseeki64((s64)(lba * 512), HDIMAGE_SEEK_SET), 0);
      ASSERT_EQ(image->read(&got[0], 512), 512);
      EXPECT_TRUE(got == pattern(lba)) << "sector " << lba;
    }
    for (u64 lba : {3ull, 2999ull, 20002ull}) {
      ASSERT_GE(image->_lseeki64((s64)(lba * 512), HDIMAGE_SEEK_SET), 0);
      ASSERT_EQ(image->read(&got[0], 512), 512);
      EXPECT_TRUE(got == std::string(512, '\0')) << "sector " << lba << " was never written";
    }
    image->close();
  }
}

// Killed, the program leaves no journal of a volatile disk behind, nor one while it runs.
TEST(ImageRunTest, VolatileJournalLeavesNoFileEvenAfterSigkill) {
  test_support::scratch_dir_t dir;
  write_file(dir.file("disk.img"), kZeros);
  auto journals = [&] {
    std::vector<std::string> found;
    for (auto &e : std::filesystem::directory_iterator(dir.path())) {
      std::string name = e.path().filename().string();
      if (name.rfind("disk.img.", 0) == 0) found.push_back(name);
    }
    return found;
  };
  std::vector<std::string> while_running = {"not looked at"};
  run_until_flushed(dir, "volatile", [&] { while_running = journals(); });
  EXPECT_EQ(while_running, std::vector<std::string>{});
  EXPECT_EQ(journals(), std::vector<std::string>{});
  EXPECT_TRUE(read_file(dir.file("disk.img")) == kZeros) << "the base is never written";
}

}  // namespace

// While one run writes an image, a second run that would write it too stops at start-up naming
// the setting and the file; one that only reads it (a volatile disk on an undoable's base) runs.
TEST(ImageRunTest, SecondRunRefusesAnImageInUse) {
  struct lock_case_t {
    const char *first, *second;
    const char *refused;  // the file named, or null: the second run works
  };
  const std::vector<lock_case_t> cases = {
      {"flat", "flat", "disk.img"},
      {"growing", "growing", "disk.img"},
      {"undoable", "undoable", "disk.img.redolog"},
      {"vmware4", "vmware4", "disk.img"},
      {"flat", "sparse", "disk.img"},  // the lock does not depend on the mode
      {"undoable", "volatile", nullptr},
  };
  for (const lock_case_t &c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    test_support::scratch_dir_t dir, second_dir;
    std::string disk = dir.file("disk.img");
    for (const flush_case_t &m : kCases) {
      if (std::string(m.mode) == c.first) m.make(disk);
    }
    test_support::mirvo_run_t second;
    run_until_flushed(dir, c.first, [&] { second = run_flush_guest(second_dir, disk, c.second); });
    if (c.refused == nullptr) {
      EXPECT_EQ(test_support::guest_output(second.out), "flushed\n") << second.err;
      continue;
    }
    EXPECT_EQ(second.status, 1) << second.err;
    std::string file = dir.file(c.refused);
    EXPECT_NE(second.err.find("ata0-master: path"), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("'" + file + "' is in use by another run"), std::string::npos)
        << second.err;
  }
}

// A write the host refuses (a full disk: /dev/full) fails the guest's command and the log names
// the image file and the host's reason.
TEST(ImageRunTest, AWriteToAFullDiskNamesTheFileAndTheReason) {
  test_support::scratch_dir_t dir;
  test_support::mirvo_run_t run =
      run_flush_guest(dir, "/dev/full", "flat, cylinders=20, heads=16, spt=63");
  EXPECT_EQ(test_support::guest_output(run.out), "error\n");
  EXPECT_NE(run.log.find("could not write() hard drive image file '/dev/full' at byte 0: No space "
                         "left on device"),
            std::string::npos)
      << test_support::tail(run.log);
}
