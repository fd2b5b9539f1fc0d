/*
 * Checks the host's microsecond clock, temporary files, share folder lookup and console title. The
 * clock test drives time by hand through a replaceable millisecond source, which it must take out
 * again with a null pointer. The share folder test changes the process environment and clears its
 * variable before trying the fallback.
 */
#include "host/osdep.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

u32 fake_ms = 0;
u32 fake_source() {
  return fake_ms;
}

TEST(Realtime, ExtendsTheMillisecondCounterAcrossItsWrap) {
  qx_set_msec_source(fake_source);
  fake_ms = 0xFFFFFFF0u;
  u64 before = qx_get_realtime64_usec();
  EXPECT_EQ(before, UINT64_C(0xFFFFFFF0) * 1000);
  // Going from 0xFFFFFFF0 down to 0x10 counts as one wrap: 2^32 ms is 4294967296000 us, plus 16 *
  // 1000. The next step to 0x20 rises, so no second wrap is added.
  fake_ms = 0x10;
  u64 after = qx_get_realtime64_usec();
  EXPECT_GT(after, before);
  EXPECT_EQ(after, UINT64_C(4294967296000) + 0x10 * 1000);
  fake_ms = 0x20;
  EXPECT_EQ(qx_get_realtime64_usec(), UINT64_C(4294967296000) + 0x20 * 1000);
  qx_set_msec_source(nullptr);
  u64 a = qx_get_realtime64_usec();
  u64 b = qx_get_realtime64_usec();
  EXPECT_GE(b, a);
}

TEST(TempFiles, CreatedExclusivelyWithOwnerOnlyMode) {
  char templ[] = "/tmp/mirvo_osdep_XXXXXX";
  int fd = qx_mkstemp(templ);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(std::strstr(templ, "XXXXXX"), nullptr);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(write(fd, "ab", 2), 2);
  close(fd);
  unlink(templ);
  char bad[] = "/nonexistent-dir/mirvo_XXXXXX";
  EXPECT_EQ(qx_mkstemp(bad), -1);
  char notemplate[] = "/tmp/mirvo_no_placeholder";
  EXPECT_EQ(qx_mkstemp(notemplate), -1);
}

TEST(ShareDir, EnvironmentFirst) {
  char buf[256];
  setenv("QXSHARE", "/opt/mirvo-share", 1);
  EXPECT_STREQ(qx_get_share_dir(buf, sizeof(buf)), "/opt/mirvo-share");
  // Five bytes hold four characters and the terminator, so the path is cut to "/opt".
  char small[5];
  EXPECT_STREQ(qx_get_share_dir(small, sizeof(small)), "/opt");
  unsetenv("QXSHARE");
  qx_get_share_dir(buf, sizeof(buf));
  EXPECT_GT(std::strlen(buf), 0u);
}

TEST(ConsoleTitle, NothingWhenStderrIsNotATerminal) {
  testing::internal::CaptureStderr();  // a pipe, not a terminal
  qx_set_console_title("Mirvo");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
