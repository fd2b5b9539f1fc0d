// The configuration reference's first hard disk (docs/mirvorc.md, "A first hard disk"), made
// with the reference's own commands and line, is a disk that real guests can use: SeaBIOS lists
// it with its size, and the blank-disk guest of scripts/make-linux-guest.sh partitions it,
// formats it, writes a file and reads it back after a fresh mount. The host's fsck.fat and mtools
// then check what the guest left on the image.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/support/host_tools.h"
#include "tests/support/linux_guest.h"
#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"

namespace {

using test_support::guest_report;
using test_support::read_file;
using test_support::write_file;

struct first_disk_recipe_t {
  std::string command;  // the shell command that makes the image
  std::string drive;    // the configuration line of the drive
};

// The recipe as the reference writes it: the indented lines of its section.
first_disk_recipe_t first_disk_recipe() {
  std::string doc = read_file(MIRVO_SOURCE_DIR "/docs/mirvorc.md");
  size_t from = doc.find("### A first hard disk");
  size_t to = from == std::string::npos ? from : doc.find("\n### ", from + 1);
  first_disk_recipe_t recipe;
  if (to == std::string::npos) return recipe;
  std::istringstream in(doc.substr(from, to - from));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("    truncate ", 0) == 0) recipe.command = line.substr(4);
    if (line.rfind("    ata0-master:", 0) == 0) recipe.drive = line.substr(4);
  }
  return recipe;
}

// The number after "key=" in a configuration line, or 0.
unsigned long option_number(const std::string &line, const std::string &key) {
  size_t at = line.find(key + "=");
  return at == std::string::npos ? 0
                                 : std::strtoul(line.c_str() + at + key.size() + 1, nullptr, 10);
}

std::string command_output(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

unsigned le32(const std::string &bytes, size_t at) {
  return (unsigned)(unsigned char)bytes[at] | (unsigned)(unsigned char)bytes[at + 1] << 8 |
         (unsigned)(unsigned char)bytes[at + 2] << 16 |
         (unsigned)(unsigned char)bytes[at + 3] << 24;
}

TEST(FirstDiskLinuxGuest, TheReferenceRecipeMakesADiskSeabiosListsAndLinuxFormats) {
  std::string iso = test_support::linux_guest_file("blank-disk.iso");
  if (iso.empty()) GTEST_SKIP() << test_support::kNoLinuxGuest;
  first_disk_recipe_t recipe = first_disk_recipe();
  ASSERT_NE(recipe.command, "") << "the reference's recipe has no truncate command";
  ASSERT_NE(recipe.drive, "") << "the reference's recipe has no ata0-master line";
  unsigned long sectors = option_number(recipe.drive, "cylinders") *
                          option_number(recipe.drive, "heads") * option_number(recipe.drive, "spt");
  ASSERT_GT(sectors, 4096u) << recipe.drive;

  test_support::scratch_dir_t dir;
  ASSERT_EQ(std::system(("cd '" + dir.path() + "' && " + recipe.command).c_str()), 0)
      << recipe.command;
  std::string disk = dir.file("disk.img");
  ASSERT_EQ(read_file(disk).size(), sectors * 512) << recipe.command;

  // The guest's CD on the second channel, so that the recipe's line stays as it is.
  write_file(dir.file("rc"), test_support::linux_guest_machine() + recipe.drive +
                                 "\n"
                                 "ata1: enabled=1, ioaddr1=0x170, ioaddr2=0x370, irq=15\n"
                                 "ata1-master: type=cdrom, path=" +
                                 iso +
                                 ", status=inserted\n"
                                 "boot: cdrom\n"
                                 "com1: enabled=1, mode=file, dev=serial.txt\n");
  test_support::mirvo_run_t run = test_support::run_mirvo(dir.path(), "-q -f rc");
  std::string serial = read_file(dir.file("serial.txt"));
  ASSERT_NE(serial.find("MIRVO done"), std::string::npos)
      << test_support::tail(serial) << test_support::tail(run.log);
  EXPECT_EQ(run.status, 0) << test_support::tail(run.err);

  // SeaBIOS names the drive and its size in MiB when it finds it.
  std::string listed = "ata0-0: ";
  std::string size = " Hard-Disk (" + std::to_string(sectors / 2048) + " MiBytes)";
  bool found = false;
  for (const std::string &l : test_support::lines_with(run.log, "[BIOS ]"))
    found = found || (l.find(listed) != std::string::npos && l.find(size) != std::string::npos);
  EXPECT_TRUE(found) << "no [BIOS ] line lists " << listed << "... " << size << "\n"
                     << test_support::tail(run.log);

  // The guest sees the whole disk, finds it blank and makes it usable.
  EXPECT_EQ(guest_report(serial, "sda-sectors"), std::to_string(sectors));
  EXPECT_EQ(guest_report(serial, "sda-blank"), "yes");
  EXPECT_EQ(guest_report(serial, "sda1-sectors"), std::to_string(sectors - 2048));
  EXPECT_EQ(guest_report(serial, "mkfs-failed"), "");
  std::string numbers_md5 = command_output("seq 1 60000 | md5sum").substr(0, 32);
  EXPECT_EQ(guest_report(serial, "file-md5"), numbers_md5);
  EXPECT_EQ(guest_report(serial, "readback-md5"), numbers_md5);

  // The image holds what the guest wrote: its partition table, a sound FAT and the file.
  std::string image = read_file(disk);
  ASSERT_EQ(image.size(), sectors * 512);
  EXPECT_EQ(image.substr(510, 2), "\x55\xaa");
  EXPECT_EQ((unsigned char)image[446 + 4], 0x0c) << "partition type";
  EXPECT_EQ(le32(image, 446 + 8), 2048u);
  EXPECT_EQ(le32(image, 446 + 12), sectors - 2048);
  if (!test_support::have_tool("fsck.fat") || !test_support::have_tool("mtype")) {
    GTEST_SKIP() << "fsck.fat or mtools missing: the host's check of the file system is left out";
  }
  std::string part = dir.file("part.img");
  write_file(part, image.substr(2048 * 512));
  std::string fsck = command_output("fsck.fat -n '" + part + "' 2>&1; echo status=$?");
  EXPECT_NE(fsck.find("status=0"), std::string::npos) << fsck;
  EXPECT_EQ(command_output("mtype -i '" + part + "' ::numbers.txt | md5sum").substr(0, 32),
            numbers_md5);
}

}  // namespace
