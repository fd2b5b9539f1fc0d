// The virtual FAT volume as standard tools see it: a host tree shown as FAT12, FAT16 and FAT32,
// dumped through the image interface, checked by fsck.fat and read back by mtools.

#include <gtest/gtest.h>

#include "tests/storage/vvfat_test_support.h"

using namespace vvfat_test;
using test_support::read_file;
using test_support::scratch_dir_t;
using test_support::write_file;

namespace {

// The sizes are chosen around cluster borders. 70000 bytes need 137 clusters on the floppy and 9
// on FAT16, while 4096 bytes fill 8 floppy clusters or one FAT32 cluster with nothing left over.
// Abcdefghij.txt and abcdefghXY.txt clash in their short names.
void make_tree(const std::string &root) {
  namespace fs = std::filesystem;
  fs::create_directories(root + "/Docs/Nested Folder With A Long Name");
  fs::create_directories(root + "/emptydir");
  write_file(root + "/README.TXT", "short name\n");
  write_file(root + "/readme.txt.bak", "lower case and two dots\n");
  write_file(root + "/A long file name with spaces.bin", image_test::random_bytes(70000, 1));
  write_file(root + "/empty.dat", "");
  write_file(root + "/one.bin", "x");
  write_file(root + "/Abcdefghij.txt", "first\n");
  write_file(root + "/abcdefghXY.txt", "second\n");
  write_file(root + "/.profile", "dot file\n");
  write_file(root + "/Docs/exactly4096.bin", image_test::random_bytes(4096, 2));
  write_file(root + "/Docs/Nested Folder With A Long Name/deep.txt",
             image_test::random_bytes(20000, 3));
}

bool have_tools() {
  return image_test::have_tool("fsck.fat") && image_test::have_tool("mcopy") &&
         image_test::have_tool("mdir") && image_test::have_tool("mtype");
}

class VvfatVolumeTest : public ::testing::TestWithParam<disk_kind_t> {};

TEST_P(VvfatVolumeTest, ToolsReadTheHostTree) {
  if (!have_tools()) GTEST_SKIP() << "fsck.fat or mtools missing";
  const disk_kind_t &kind = GetParam();
  scratch_dir_t tmp;
  // The tree is a subfolder, so the dump and the copies made in tmp do not become part of it.
  std::string host = tmp.file("host");
  make_tree(host);
  auto img = open_vvfat(kind, host);
  ASSERT_TRUE(img);
  // The volume alone (the partition of a hard disk), as fsck.fat and mtools take it.
  std::string flat = tmp.file("volume.img");
  // The offset is 0 for the floppy and 63 * 512 = 32256 for the hard disks, which drops the
  // partition table and the gap after it.
  ASSERT_TRUE(dump(img.get(), flat, kind.partition_offset));
  img->close();

  std::string out;
  EXPECT_EQ(run("fsck.fat -n '" + flat + "'", &out), 0) << out;
  // Indented lines in the output are taken as complaints, so they fail the test even when the exit
  // status is 0.
  EXPECT_EQ(out.find("\n  "), std::string::npos) << out;  // no complaint about any file

  std::string spec = "'" + flat + "'";
  ASSERT_EQ(run("MTOOLS_SKIP_CHECK=1 mdir -i " + spec + " -/ -b ::", &out), 0) << out;
  for (const char *p : {"::/README.TXT", "::/readme.txt.bak", "::/A long file name with spaces.bin",
                        "::/empty.dat", "::/one.bin", "::/Abcdefghij.txt", "::/abcdefghXY.txt",
                        "::/.profile", "::/Docs/exactly4096.bin",
                        "::/Docs/Nested Folder With A Long Name/deep.txt", "::/emptydir/"}) {
    EXPECT_NE(out.find(p), std::string::npos) << p << " missing in\n" << out;
  }
  // The search is for lower case, so a control file would be found while the label MIRVO VVFAT
  // does not match.
  EXPECT_EQ(out.find("vvfat"), std::string::npos) << out;
  ASSERT_EQ(
      run("MTOOLS_SKIP_CHECK=1 mtype -i " + spec +
          " '::/Docs/Nested Folder With A Long Name/deep.txt' > '" + tmp.file("deep.out") + "'"),
      0);
  EXPECT_EQ(read_file(tmp.file("deep.out")),
            read_file(host + "/Docs/Nested Folder With A Long Name/deep.txt"));

  std::string copy = tmp.file("copy");
  // mcopy needs an existing folder when it copies several names.
  std::filesystem::create_directories(copy);
  ASSERT_EQ(
      run("MTOOLS_SKIP_CHECK=1 mcopy -s -n -m -i " + spec + " '::/*' '::/.profile' '" + copy + "/'",
          &out),
      0)
      << out;
  // diff -r goes through both trees, so a missing file, an extra one or a changed byte gives a
  // non-zero status.
  EXPECT_EQ(run("diff -r '" + host + "' '" + copy + "'", &out), 0) << out;
}

// The kind's name becomes part of the test name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, VvfatVolumeTest, ::testing::Values(kFloppy, kFat16, kFat32),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
