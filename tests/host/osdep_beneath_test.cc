// Opening names beneath a folder: the kernel's resolution and the component walk must give the
// same answers on a folder that holds links to the outside, to itself and nowhere.
#include "host/osdep_beneath.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/scratch_files.h"

namespace {

using test_support::read_file;
using test_support::write_file;

// Both openers share this signature, so one fixture can run each test body on either of them
// through GetParam().
typedef int (*open_fn)(const char *, const char *, int, mode_t);

class BeneathTest : public ::testing::TestWithParam<open_fn> {
 protected:
  void SetUp() override {
    root = dir.file("root");
    outside = dir.file("outside");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
    write_file(root + "/f", "inside");
    write_file(root + "/sub/g", "deeper");
    write_file(outside + "/secret", "secret");
    ASSERT_EQ(symlink((outside + "/secret").c_str(), (root + "/file-link").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (root + "/dir-link").c_str()), 0);
    ASSERT_EQ(symlink("../f", (root + "/sub/inner-link").c_str()), 0);
    ASSERT_EQ(symlink("sub", (root + "/sub-link").c_str()), 0);
    // The target of this link does not exist, so an opener that followed it while creating would
    // make outside/new. CreatesNothingOutsideTheFolder checks that name afterwards.
    ASSERT_EQ(symlink((outside + "/new").c_str(), (root + "/dangling").c_str()), 0);
  }
  // The content read through the function under test, or "errno N".
  std::string read(const char *name) {
    int fd = GetParam()(root.c_str(), name, O_RDONLY, 0);
    if (fd < 0) return "errno " + std::to_string(errno);
    char buf[64];
    ssize_t n = ::read(fd, buf, sizeof(buf));
    close(fd);
    return std::string(buf, n > 0 ? (size_t)n : 0);
  }
  // Returns 0 or the errno. O_EXCL makes any existing last name fail, so a success means that the
  // file was made by this call.
  int create(const char *name) {
    int fd = GetParam()(root.c_str(), name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return errno;
    close(fd);
    return 0;
  }
  static std::string err(int e) { return "errno " + std::to_string(e); }

  test_support::scratch_dir_t dir;
  std::string root, outside;
};

TEST_P(BeneathTest, ReadsOnlyRealFilesInsideTheFolder) {
  // Links are refused with ELOOP even when they point back inside, as sub/inner-link does. An
  // absolute path, an empty name or a ".." part gives EXDEV, even for sub/../f, which would end at
  // the plain file f.
  const struct {
    const char *name;
    std::string expect;
  } cases[] = {
      {"f", "inside"},
      {"sub/g", "deeper"},
      {"./sub//g", "deeper"},
      {"file-link", err(ELOOP)},
      {"dir-link/secret", err(ELOOP)},
      {"sub/inner-link", err(ELOOP)},
      {"sub-link/g", err(ELOOP)},
      {"dangling", err(ELOOP)},
      {"missing", err(ENOENT)},
      {"f/g", err(ENOTDIR)},
      {"../outside/secret", err(EXDEV)},
      {"sub/../f", err(EXDEV)},
      {"..", err(EXDEV)},
      {"/etc/hostname", err(EXDEV)},
      {"", err(EXDEV)},
  };
  for (auto &c : cases) EXPECT_EQ(read(c.name), c.expect) << c.name;
}

TEST_P(BeneathTest, CreatesNothingOutsideTheFolder) {
  EXPECT_EQ(create("dir-link/new"), ELOOP);
  // With O_EXCL a link in the last place counts as an existing name, hence EEXIST here, while a
  // link on the way, as in dir-link/new, gives ELOOP.
  EXPECT_EQ(create("dangling"), EEXIST);
  EXPECT_EQ(create("../outside/new"), EXDEV);
  EXPECT_EQ(create("f"), EEXIST);
  EXPECT_EQ(read_file(root + "/f"), "inside");
  struct stat st;
  // lstat does not follow links, so it fails only if no entry of that name exists at all.
  EXPECT_NE(lstat((outside + "/new").c_str(), &st), 0) << "a file appeared outside the folder";
  EXPECT_EQ(create("sub/made"), 0);
  EXPECT_EQ(lstat((root + "/sub/made").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_P(BeneathTest, MissingRootFails) {
  // The folder "none" is never created, so the failure comes from the root itself and not from the
  // name beneath it.
  EXPECT_EQ(GetParam()(dir.file("none").c_str(), "f", O_RDONLY, 0), -1);
  EXPECT_EQ(errno, ENOENT);
}

INSTANTIATE_TEST_SUITE_P(KernelAndWalk, BeneathTest,
                         ::testing::Values(&qx_open_beneath, &qx_open_beneath_walk),
                         [](const ::testing::TestParamInfo<open_fn> &info) {
                           // The index follows the order of Values above: 0 is qx_open_beneath, 1
                           // is qx_open_beneath_walk. Reordering them would swap the test names.
                           return info.index == 0 ? std::string("Kernel") : std::string("Walk");
                         });

TEST(BeneathStreams, ModesReadUpdateAndCreate) {
  test_support::scratch_dir_t dir;
  const std::string root = dir.path();
  write_file(root + "/f", "abc");
  // "r+b" updates in place without truncating: writing X at offset 1 turns "abc" into "aXc".
  FILE *fp = qx_fopen_beneath(root.c_str(), "f", "r+b");
  ASSERT_NE(fp, nullptr);
  ASSERT_EQ(fseek(fp, 1, SEEK_SET), 0);
  fputc('X', fp);
  fclose(fp);
  EXPECT_EQ(read_file(root + "/f"), "aXc");

  EXPECT_EQ(qx_fopen_beneath(root.c_str(), "f", "wbx"), nullptr);
  EXPECT_EQ(errno, EEXIST);
  fp = qx_fopen_beneath(root.c_str(), "new", "wbx");
  ASSERT_NE(fp, nullptr);
  fputs("made", fp);
  fclose(fp);
  fp = qx_fopen_beneath(root.c_str(), "new", "rb");
  ASSERT_NE(fp, nullptr);
  // The zero fill ends the string: fread stores the 4 bytes of "made" and adds no terminator.
  char buf[8] = {};
  EXPECT_EQ(fread(buf, 1, sizeof(buf), fp), 4u);
  fclose(fp);
  EXPECT_STREQ(buf, "made");

  EXPECT_EQ(qx_fopen_beneath(root.c_str(), "f", "w"), nullptr) << "only the three modes";
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
