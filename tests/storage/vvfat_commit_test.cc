// Guest changes carried back to the host directory: mtools changes a flat copy of the volume,
// the changed sectors are written through the image, and closing with a "yes" at the console
// must leave the host tree equal to the same changes made directly on a copy of it; "no" must
// leave it untouched.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/storage/vvfat_test_support.h"

using namespace vvfat_test;
using test_support::read_file;
using test_support::scratch_dir_t;
using test_support::write_file;

namespace {

namespace fs = std::filesystem;

const disk_kind_t kSmallFat16 = {"fat16", 0, 130, 16, 63, 63 * 512};
// FAT32 chosen by a partition table file: a volume of 300 MB, still above the FAT32 minimum of
// clusters, keeps the flat copies small.
const disk_kind_t kMbrFat32 = {"fat32", 0, 0, 0, 0, 63 * 512, 300 * 2048};

void make_tree(const std::string &root) {
  fs::create_directories(root + "/olddir");
  fs::create_directories(root + "/deldir");
  fs::create_directories(root + "/Docs/deep");
  write_file(root + "/keep.txt", "unchanged\n");
  write_file(root + "/edit.txt", image_test::random_bytes(9000, 4));
  write_file(root + "/rename me.txt", "renamed\n");
  write_file(root + "/move_me.txt", image_test::random_bytes(3000, 5));
  write_file(root + "/delete_me.txt", "gone\n");
  write_file(root + "/olddir/inner.txt", "inner\n");
  write_file(root + "/deldir/x.txt", "x\n");
  write_file(root + "/Docs/deep/file.bin", image_test::random_bytes(50000, 6));
}

bool have_tools() {
  return image_test::have_tool("mcopy") && image_test::have_tool("mren") &&
         image_test::have_tool("mmove") && image_test::have_tool("mdeltree");
}

struct prepared_t {
  std::unique_ptr<device_image_t> img;
  std::unique_ptr<guest_session_t> guest;
  std::string host, expected;
};

// The host tree, its image, and the guest's changes written into the image; `expected` is the
// host tree with the same changes made directly.
void prepare(const scratch_dir_t &tmp, const disk_kind_t &kind, prepared_t *p) {
  p->host = tmp.file("host");
  p->expected = tmp.file("expected");
  make_tree(p->host);
  if (kind.mbr_file_sectors) write_mbr_file(p->host, 0x0B, kind.mbr_file_sectors);
  fs::copy(p->host, p->expected, fs::copy_options::recursive);
  fs::copy(p->host, tmp.file("pristine"), fs::copy_options::recursive);
  p->img = open_vvfat(kind, p->host);
  ASSERT_TRUE(p->img);
  p->guest.reset(new guest_session_t(p->img.get(), tmp, kind.partition_offset));
  std::string src = tmp.file("src");
  fs::create_directories(src);
  write_file(src + "/new file.txt", image_test::random_bytes(5000, 7));
  write_file(src + "/edit.txt", "edited in place\n");
  write_file(src + "/empty.txt", "");
  for (const std::string &cmd : std::vector<std::string>{
           "mcopy -m '" + src + "/new file.txt' ::/",
           "mcopy -o -m '" + src + "/edit.txt' ::/edit.txt",
           "mren '::/rename me.txt' ::/renamed.txt",
           "mmove ::/move_me.txt ::/Docs/moved.txt",
           "mdel ::/delete_me.txt",
           "mdeltree ::/deldir",
           "mmd ::/newdir",
           "mcopy '" + src + "/empty.txt' ::/newdir/",
           "mren ::/olddir ::/renamed_dir",
       }) {
    ASSERT_TRUE(p->guest->mtools(cmd));
  }
  ASSERT_GT(p->guest->replay(), 0);

  const std::string &e = p->expected;
  fs::copy(src + "/new file.txt", e + "/new file.txt");
  fs::copy(src + "/edit.txt", e + "/edit.txt", fs::copy_options::overwrite_existing);
  fs::rename(e + "/rename me.txt", e + "/renamed.txt");
  fs::rename(e + "/move_me.txt", e + "/Docs/moved.txt");
  fs::remove(e + "/delete_me.txt");
  fs::remove_all(e + "/deldir");
  fs::create_directories(e + "/newdir");
  write_file(e + "/newdir/empty.txt", "");
  fs::rename(e + "/olddir", e + "/renamed_dir");
}

class VvfatCommitTest : public ::testing::TestWithParam<disk_kind_t> {};

TEST_P(VvfatCommitTest, YesWritesTheGuestChangesBack) {
  if (!have_tools()) GTEST_SKIP() << "mtools missing";
  scratch_dir_t tmp;
  prepared_t p;
  prepare(tmp, GetParam(), &p);
  if (HasFatalFailure()) return;
  struct stat before;
  ASSERT_EQ(stat((p.host + "/keep.txt").c_str(), &before), 0);
  p.guest->close_answering("yes\n");
  std::string out;
  EXPECT_EQ(run("diff -r -x vvfat_attr.cfg '" + p.expected + "' '" + p.host + "'", &out), 0) << out;
  // Plain files and directories need no attribute lines.
  EXPECT_EQ(read_file(p.host + "/vvfat_attr.cfg"), "");
  // A new file keeps the time the guest gave it (FAT times have 2-second steps).
  struct stat created, source;
  ASSERT_EQ(stat((p.host + "/new file.txt").c_str(), &created), 0);
  ASSERT_EQ(stat(tmp.file("src/new file.txt").c_str(), &source), 0);
  EXPECT_LE(std::abs((long)(created.st_mtime - source.st_mtime)), 2);
  // An untouched file is not rewritten.
  struct stat after;
  ASSERT_EQ(stat((p.host + "/keep.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_P(VvfatCommitTest, NoLeavesTheHostUntouched) {
  if (!have_tools()) GTEST_SKIP() << "mtools missing";
  scratch_dir_t tmp;
  prepared_t p;
  prepare(tmp, GetParam(), &p);
  if (HasFatalFailure()) return;
  std::string pristine = tmp.file("pristine");
  p.guest->close_answering("no\n");
  std::string out;
  EXPECT_EQ(run("diff -r '" + pristine + "' '" + p.host + "'", &out), 0) << out;
}

INSTANTIATE_TEST_SUITE_P(Kinds, VvfatCommitTest, ::testing::Values(kFloppy, kSmallFat16, kMbrFat32),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
