// The built program started with disk, floppy and CD-ROM media that cannot be used: each stops the
// start-up with a message that names the setting, the file and the reason, and frees what it built
// (the sanitizer build reports a leak on such a run otherwise).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"

using test_support::scratch_dir_t;
using test_support::write_file;

namespace {

// The tests' machine, with a refusal at start-up ending the run as it does for a user.
const std::string kMachine = std::string(test_support::kSeabiosMachine) + "panic: action=fatal\n";

const char kAta0[] = "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n";

std::string iso_image() {
  std::string iso(40 * 2048, '\0');
  iso.replace(32768, 6,
              "\x01"
              "CD001");
  return iso;
}

TEST(MediaStartup, UnusableMediaStopTheStartUpAndSayWhy) {
  struct {
    const char *name;
    const char *file;     // written in the folder when not null
    std::string content;  // of that file
    std::string lines;    // the media lines; DIR stands for the folder
    std::string message;  // what the log and standard error must hold (DIR as above)
  } cases[] = {
      {"missing disk", nullptr, "",
       std::string(kAta0) + "ata0-master: type=disk, path=DIR/none.img, mode=flat\n",
       "could not open hard drive image file 'DIR/none.img' (ata0-master: path): No such file or "
       "directory"},
      {"disk size and geometry", "small.img", std::string(100 * 512, 'x'),
       std::string(kAta0) +
           "ata0-master: type=disk, path=DIR/small.img, mode=flat, cylinders=20, heads=16, "
           "spt=63\n",
       "image 'DIR/small.img' has 51200 bytes, cylinders=20, heads=16, spt=63 give 10321920 bytes "
       "(the nearest cylinder count is 0)"},
      {"autodetection", "odd.img", std::string((3 * 16 * 63 + 5) * 512, 'x'),
       std::string(kAta0) + "ata0-master: type=disk, path=DIR/odd.img, mode=flat\n",
       "image 'DIR/odd.img' has 1550848 bytes, not a whole number of cylinders of heads=16, "
       "spt=63 (516096 bytes each; the nearest cylinder count is 3)"},
      {"ISO as a disk", "cd.iso", iso_image(),
       std::string(kAta0) + "ata0-master: type=disk, path=DIR/cd.iso, mode=flat\n",
       "'DIR/cd.iso' looks like an ISO image: use type=cdrom"},
      {"odd-sized flat image", "tail.img", std::string(1000, 'x'),
       std::string(kAta0) + "ata0-master: type=disk, path=DIR/tail.img, mode=flat\n",
       "size of disk image must be multiple of 512 bytes: 'DIR/tail.img' has 1000 bytes"},
      {"missing CD image", nullptr, "",
       std::string(kAta0) + "ata0-slave: type=cdrom, path=DIR/none.iso, status=inserted\n",
       "ata0-slave: could not open CD-ROM image file 'DIR/none.iso': No such file or directory"},
      {"missing floppy", nullptr, "", "floppya: 1_44=DIR/none.img, status=inserted\n",
       "floppya: could not open floppy image file 'DIR/none.img': No such file or directory"},
      {"wrong-size floppy", "f.img", std::string(1500000, 'x'),
       "floppya: 1_44=DIR/f.img, status=inserted\n",
       "floppya: could not open floppy image file 'DIR/f.img': its size (1500000 bytes) is none "
       "of the 1.44M medium sizes"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir_t dir;
    auto expand = [&](std::string s) {
      for (size_t at; (at = s.find("DIR")) != std::string::npos;) s.replace(at, 3, dir.path());
      return s;
    };
    if (c.file) write_file(dir.file(c.file), c.content);
    write_file(dir.file("mirvorc"), kMachine + expand(c.lines));
    auto run = test_support::run_mirvo(dir.path(), "-q -f mirvorc");
    EXPECT_NE(run.status, 0);
    std::string message = expand(c.message);
    EXPECT_NE(run.log.find(message), std::string::npos) << run.log;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("LeakSanitizer"), std::string::npos) << run.err;
  }
}

// A disk image the host lets no one write (here an immutable file, which holds for root too).
TEST(MediaStartup, ReadOnlyDiskImageGivesTheReason) {
  scratch_dir_t dir;
  std::string img = dir.file("ro.img");
  write_file(img, std::string(16 * 63 * 512, '\0'));
  if (std::system(("chattr +i '" + img + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "chattr +i is not supported here";
  write_file(dir.file("mirvorc"),
             kMachine + kAta0 + "ata0-master: type=disk, path=" + img + ", mode=flat\n");
  auto run = test_support::run_mirvo(dir.path(), "-q -f mirvorc");
  std::system(("chattr -i '" + img + "'").c_str());
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.log.find("could not open hard drive image file '" + img +
                         "' (ata0-master: path): cannot open it for writing: Operation not "
                         "permitted"),
            std::string::npos)
      << run.log;
}

}  // namespace
