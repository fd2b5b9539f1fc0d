// The CMOS RAM and real-time clock through ports 70h/71h: the clock registers against the host's
// `date` for a fixed start time in every register format, the interrupts on IRQ 8 at their rates
// in emulated time, the update cycle, and the image file.

#include "platform/isa/cmos.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "tests/platform/motherboard_test_support.h"
#include "tests/support/scratch_files.h"

using mb_test::inb;
using mb_test::outb;

namespace {

const s64 TIME0 = 1700000000;   // 2023-11-14 22:13:20 UTC
const char *ZONE = "XST-5:30";  // east of UTC, no daylight saving

u8 rd(u8 reg) {
  outb(0x70, reg);
  return inb(0x71);
}
void wr(u8 reg, u8 value) {
  outb(0x70, reg);
  outb(0x71, value);
}

// Fields of `date` for a time value in ZONE: seconds, minutes, hours, weekday (0 = Sunday), day,
// month, year in century, century.
std::vector<int> host_date(s64 t) {
  std::string cmd =
      std::string("TZ=") + ZONE + " date -d @" + std::to_string(t) + " '+%S %M %H %w %d %m %y %C'";
  FILE *p = popen(cmd.c_str(), "r");
  std::vector<int> v(8, -1);
  if (!p) return v;
  if (fscanf(p, "%d %d %d %d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
             &v[7]) != 8)
    v.assign(8, -1);
  pclose(p);
  return v;
}

u8 bcd(int v) {
  return u8(((v / 10) << 4) | (v % 10));
}

class CmosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", ZONE, 1);
    tzset();
    mb_test::fresh_board();
    mb_test::set_num("clock_cmos.time0", TIME0);
    mb_test::set_bool("clock_cmos.cmosimage.enabled", false);
    mb_test::set_string("clock_cmos.cmosimage.path", "");
    mb_test::set_bool("clock_cmos.cmosimage.rtc_init", false);
    qx_devices.pic_dev = &pic;
  }
  void TearDown() override { qx_devices.pic_dev = &qx_devices.stubs.pic; }

  // Builds the device as the device manager does: init, then the power-on reset.
  qx_cmos_c *start() {
    cmos = std::make_unique<qx_cmos_c>();
    cmos->init();
    cmos->reset(RESET_HARDWARE);
    return cmos.get();
  }
  void stop() {
    for (u32 h :
         {cmos->s.periodic_timer_handle, cmos->s.one_second_timer_handle, cmos->s.uip_timer_handle})
      qx_pc_system.deactivate_timer(h);
    cmos.reset();
    // The ports still name the destroyed device; a device built next must find them free.
    mb_test::fresh_port_tables();
  }

  mb_test::RecordingPic pic;
  std::unique_ptr<qx_cmos_c> cmos;
};

TEST_F(CmosTest, PowerOnStateWithoutImage) {
  start();
  EXPECT_EQ(rd(0x0a), 0x26);
  EXPECT_EQ(rd(0x0b), 0x02);
  EXPECT_EQ(rd(0x0c), 0x00);
  EXPECT_EQ(rd(0x0d), 0x80);
  EXPECT_EQ(rd(0x14) & 0x02, 0x02);
  EXPECT_EQ(inb(0x70), 0xff);
  stop();
}

TEST_F(CmosTest, TimeAndDateMatchHostDateInEveryFormat) {
  start();
  std::vector<int> d = host_date(TIME0);
  ASSERT_NE(d[0], -1) << "date(1) not usable";
  // 24-hour BCD (power-on format).
  EXPECT_EQ(rd(0x00), bcd(d[0]));
  EXPECT_EQ(rd(0x02), bcd(d[1]));
  EXPECT_EQ(rd(0x04), bcd(d[2]));
  EXPECT_EQ(rd(0x06), bcd(d[3] + 1));
  EXPECT_EQ(rd(0x07), bcd(d[4]));
  EXPECT_EQ(rd(0x08), bcd(d[5]));
  EXPECT_EQ(rd(0x09), bcd(d[6]));
  EXPECT_EQ(rd(0x32), bcd(d[7]));
  EXPECT_EQ(rd(0x37), bcd(d[7]));
  // 24-hour binary.
  wr(0x0b, 0x06);
  EXPECT_EQ(rd(0x00), d[0]);
  EXPECT_EQ(rd(0x04), d[2]);
  EXPECT_EQ(rd(0x07), d[4]);
  EXPECT_EQ(rd(0x09), d[6]);
  // 12-hour BCD: 03:43 is 3 AM.
  wr(0x0b, 0x00);
  EXPECT_EQ(rd(0x04), bcd(d[2] % 12 == 0 ? 12 : d[2] % 12) | (d[2] >= 12 ? 0x80 : 0));
  stop();

  // A PM hour and midnight in 12-hour form, checked against date(1) as well.
  for (s64 t : {TIME0 + 12 * 3600, TIME0 + (24 - 3) * 3600 - 43 * 60}) {
    mb_test::set_num("clock_cmos.time0", t);
    start();
    std::vector<int> e = host_date(t);
    wr(0x0b, 0x00);
    const int h12 = e[2] % 12 == 0 ? 12 : e[2] % 12;
    EXPECT_EQ(rd(0x04), bcd(h12) | (e[2] >= 12 ? 0x80 : 0)) << "hour " << e[2];
    wr(0x0b, 0x04);  // 12-hour binary
    EXPECT_EQ(rd(0x04), h12 | (e[2] >= 12 ? 0x80 : 0));
    stop();
  }
}

TEST_F(CmosTest, ClockAdvancesWithEmulatedSecondsAndUip) {
  start();
  const u8 sec = rd(0x00);
  mb_test::run_usec(1000000);
  EXPECT_EQ(rd(0x0a) & 0x80, 0x80) << "update in progress right after the second";
  mb_test::run_usec(244);
  EXPECT_EQ(rd(0x0a) & 0x80, 0x00);
  EXPECT_EQ(rd(0x00), sec + 1);
  EXPECT_EQ(cmos->get_timeval(), u64(TIME0 + 1));
  stop();
}

TEST_F(CmosTest, WrittenTimeSetsTheClock) {
  start();
  wr(0x0b, 0x00);  // 12-hour BCD
  wr(0x04, 0x91);  // 11 PM
  time_t t = time_t(cmos->get_timeval());
  struct tm tm;
  localtime_r(&t, &tm);
  EXPECT_EQ(tm.tm_hour, 23);
  wr(0x04, 0x12);  // 12 AM
  t = time_t(cmos->get_timeval());
  localtime_r(&t, &tm);
  EXPECT_EQ(tm.tm_hour, 0);

  // With SET on, time writes wait for SET to clear; the time value keeps counting.
  const u64 before = cmos->get_timeval();
  wr(0x0b, 0x82);
  wr(0x02, 0x30);
  EXPECT_EQ(cmos->get_timeval(), before);
  mb_test::run_usec(1000300);
  EXPECT_EQ(rd(0x0a) & 0x80, 0) << "no update cycle while SET is on";
  EXPECT_EQ(cmos->get_timeval(), before + 1);
  wr(0x0b, 0x02);
  t = time_t(cmos->get_timeval());
  localtime_r(&t, &tm);
  EXPECT_EQ(tm.tm_min, 30);

  wr(0x37, 0x21);
  EXPECT_EQ(rd(0x32), 0x21);
  stop();
}

TEST_F(CmosTest, PeriodicInterruptRates) {
  start();
  wr(0x0b, 0x42);  // PIE, 24-hour
  mb_test::run_usec(976 * 10 + 100);
  EXPECT_EQ(pic.raises[8], 1) << "the line stays high until register C is read";
  EXPECT_EQ(rd(0x0c), 0xc0);
  EXPECT_FALSE(pic.level[8]);
  EXPECT_EQ(rd(0x0c), 0x00);

  struct Case {
    u8 a;
    u32 period;
  };
  for (Case c : {Case{0x21, 3906}, Case{0x22, 7812}, Case{0x23, 122}, Case{0x2f, 500000}}) {
    wr(0x0a, c.a);
    EXPECT_EQ(cmos->s.periodic_interval_us, c.period);
  }
  // Count interrupts over 100 ms at 1024 Hz, acknowledging each.
  wr(0x0a, 0x26);
  rd(0x0c);
  int n = 0;
  for (int us = 0; us < 100000; us += 100) {
    mb_test::run_usec(100);
    if (rd(0x0c) & 0x40) n++;
  }
  EXPECT_NEAR(n, 102, 1);

  wr(0x0a, 0x20);  // rate select 0: no periodic interrupt, even with PIE turned on again
  wr(0x0b, 0x02);
  wr(0x0b, 0x42);
  rd(0x0c);
  pic.clear();
  mb_test::run_usec(100000);
  EXPECT_EQ(pic.raises[8], 0);
  stop();
}

TEST_F(CmosTest, AlarmAndUpdateInterrupts) {
  start();
  wr(0x01, 0xc0);
  wr(0x03, 0xc0);
  wr(0x05, 0xc0);
  wr(0x0b, 0x32);  // AIE, UIE, 24-hour
  mb_test::run_usec(1000000 + 244);
  EXPECT_EQ(pic.raises[8], 1);
  EXPECT_EQ(rd(0x0c), 0xb0);
  mb_test::run_usec(1000000);
  EXPECT_EQ(rd(0x0c), 0xb0) << "a don't-care alarm matches every update";

  // An exact alarm two seconds ahead.
  wr(0x0b, 0x22);  // AIE only
  const u8 sec = rd(0x00);
  wr(0x01, bcd((sec >> 4) * 10 + (sec & 15) + 2));
  rd(0x0c);
  mb_test::run_usec(1000000);
  EXPECT_EQ(rd(0x0c), 0x00);
  mb_test::run_usec(1000000);
  EXPECT_EQ(rd(0x0c), 0xa0);
  stop();
}

TEST_F(CmosTest, DividerResetStopsTheClock) {
  start();
  const u64 t = cmos->get_timeval();
  wr(0x0a, 0x66);
  mb_test::run_usec(3000000);
  EXPECT_EQ(cmos->get_timeval(), t);
  wr(0x0a, 0x26);
  mb_test::run_usec(1000000);
  EXPECT_EQ(cmos->get_timeval(), t + 1);
  stop();
}

TEST_F(CmosTest, ResetClearsFlagsAndLowersIrq8) {
  start();
  wr(0x0b, 0x42);
  mb_test::run_usec(2000);
  ASSERT_TRUE(pic.level[8]);
  cmos->reset(RESET_HARDWARE);
  EXPECT_FALSE(pic.level[8]) << "an interrupt pending at reset must not block later ones";
  EXPECT_EQ(rd(0x0b), 0x02);
  wr(0x0b, 0x42);
  mb_test::run_usec(2000);
  EXPECT_TRUE(pic.level[8]);
  stop();
}

TEST_F(CmosTest, ImageFileLoadsAndSaves) {
  test_support::scratch_dir_t scratch;
  const std::string path = scratch.file("cmos_image.bin");
  std::vector<u8> image(64, 0);
  image[0x0a] = 0x26;
  image[0x0b] = 0x06;  // binary, 24-hour
  image[0x10] = 0x40;
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write((const char *)image.data(), (std::streamsize)image.size());
  }
  mb_test::set_bool("clock_cmos.cmosimage.enabled", true);
  mb_test::set_string("clock_cmos.cmosimage.path", path.c_str());
  start();
  EXPECT_EQ(rd(0x10), 0x40);
  EXPECT_EQ(rd(0x50), 0x00);
  std::vector<int> d = host_date(TIME0);
  EXPECT_EQ(rd(0x04), d[2]) << "the image's binary format is kept";
  wr(0x50, 0x5a);
  stop();  // saves the image
  std::ifstream f(path, std::ios::binary);
  std::vector<u8> saved((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(saved.size(), 128u);
  EXPECT_EQ(saved[0x50], 0x5a);
  EXPECT_EQ(saved[0x10], 0x40);
  mb_test::set_bool("clock_cmos.cmosimage.enabled", false);
}

TEST_F(CmosTest, ChecksumAndBoundedAccess) {
  start();
  for (unsigned r = 0x10; r <= 0x2d; r++) cmos->set_reg(r, 0);
  cmos->set_reg(0x10, 0xff);
  cmos->set_reg(0x2d, 0x02);
  cmos->checksum_cmos();
  EXPECT_EQ(cmos->get_reg(0x2e), 0x01);
  EXPECT_EQ(cmos->get_reg(0x2f), 0x01);
  EXPECT_EQ(cmos->get_reg(300), 0u);
  cmos->set_reg(300, 1);       // ignored, nothing outside the 128 bytes is touched
  cmos->s.mem_address = 0xff;  // as a saved state could hold it
  EXPECT_EQ(inb(0x71), cmos->get_reg(0x7f));
  outb(0x70, 0x8f);  // NMI mask bit dropped
  EXPECT_EQ(cmos->s.mem_address, 0x0f);
  stop();
}

TEST_F(CmosTest, SavedStateRoundTrips) {
  start();
  wr(0x0b, 0x06);  // binary, 24-hour
  wr(0x40, 0x99);
  outb(0x70, 0x0e);
  qx_list_c *list = mb_test::state_of(*cmos, "cmos");
  ASSERT_NE(list, nullptr);
  auto saved = mb_test::snapshot(list);
  const u64 t = cmos->get_timeval();
  cmos->set_reg(0x40, 0);
  cmos->s.mem_address = 0;
  wr(0x0b, 0x02);
  mb_test::restore(list, saved);
  cmos->after_restore_state();
  auto again = mb_test::snapshot(list);
  EXPECT_EQ(saved, again);
  EXPECT_EQ(cmos->s.binary_mode, 1u);
  EXPECT_EQ(cmos->get_timeval(), t) << "the clock is rebuilt from the restored registers";
  EXPECT_EQ(cmos->s.mem_address, 0x0e);
  EXPECT_EQ(rd(0x40), 0x99);
  mb_test::drop_state("cmos");
  stop();
}

TEST_F(CmosTest, LocalAndUtcStartTimes) {
  mb_test::set_num("clock_cmos.time0", 1);
  start();
  const u8 local_hour = rd(0x04), local_min = rd(0x02);
  stop();
  mb_test::set_num("clock_cmos.time0", 2);
  start();
  const u8 utc_hour = rd(0x04), utc_min = rd(0x02);
  stop();
  auto minutes = [](u8 h, u8 m) {
    return ((h >> 4) * 10 + (h & 15)) * 60 + (m >> 4) * 10 + (m & 15);
  };
  const int diff = (minutes(local_hour, local_min) - minutes(utc_hour, utc_min) + 1440) % 1440;
  EXPECT_NEAR(diff, 330, 1) << "the zone is 5:30 east of UTC";
}

}  // namespace
