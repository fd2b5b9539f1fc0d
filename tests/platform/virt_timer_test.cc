// The virtual timer service: virtual time following emulated time, handler passes, the re-arming
// of its system timer, real-time pacing with a host clock under test control, and the re-basing
// after a restore. Also the slowdown timer with a host clock and sleep under test control.

#include "platform/timers/virt_timer.h"

#include <gtest/gtest.h>

#include <vector>

#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "platform/pc_system.h"
#include "platform/timers/slowdown_timer.h"
#include "tests/platform/test_support.h"

namespace {

// Host time in microseconds. It moves only when a test changes it, which makes the real-time tests
// repeatable.
u64 fake_host_usec;
u64 fake_host_clock() {
  return fake_host_usec;
}

// Virtual times as read inside the handler, one entry per firing.
std::vector<u64> fired_at;
void record_fire(void *) {
  fired_at.push_back(qx_virt_timer.time_usec());
}

class VirtTimerTest : public ::testing::Test {
 protected:
  // Order matters: the tick rate must be set before init registers the system timer, and the fake
  // clock must be in place before the service takes its first host time.
  void SetUp() override {
    qx_pc_system.initialize(1000000);  // one tick per microsecond
    qx_virt_timer.host_clock = fake_host_clock;
    // A start other than zero shows that only differences of host time count.
    fake_host_usec = 5000000;
    qx_virt_timer.setup();
    qx_virt_timer.init();
    fired_at.clear();
  }
  // Gives the system timer's slot back, then resets the global service so that no test inherits
  // another's timers or pokes. NonsenseStateStillMovesForward also calls this by hand.
  void TearDown() override {
    qx_pc_system.deactivate_timer(qx_virt_timer.system_timer);
    qx_pc_system.unregisterTimer(qx_virt_timer.system_timer);
    qx_virt_timer.setup();
  }
  // The period is in ticks, which equal microseconds at the rate chosen in SetUp.
  u64 system_interval() { return qx_pc_system.timer[qx_virt_timer.system_timer].period; }
};

TEST_F(VirtTimerTest, FollowsEmulatedTime) {
  // The two flags after the period are continuous and active.
  int h = qx_virt_timer.register_timer(nullptr, record_fire, 100, 1, 1, "pit_wrap");
  EXPECT_EQ(h, 1) << "slot 0 is the null timer";
  EXPECT_EQ(qx_virt_timer.virtual_next_event_time, 100u);
  // Fires at 100 and 200. The next event is at 300, which is 50 us away from 250.
  qx_pc_system.count_ticks(250);
  EXPECT_EQ(fired_at, (std::vector<u64>{100, 200}));
  EXPECT_EQ(qx_virt_timer.time_usec(), 250u);
  EXPECT_EQ(system_interval(), 48u) << "50 us to the next event, less 2";
  // Time goes from 250 to 1250, adding the ten firings 300 to 1200 to the two before.
  qx_pc_system.count_ticks(1000);
  EXPECT_EQ(fired_at.size(), 12u);
  EXPECT_EQ(fired_at.back(), 1200u);
  qx_virt_timer.deactivate_timer(h);
  EXPECT_TRUE(qx_virt_timer.unregisterTimer(h));
}

TEST_F(VirtTimerTest, TimeInsideHandlerIsTheDueTime) {
  int h = qx_virt_timer.register_timer(nullptr, record_fire, 70, 0, 1, "once");
  // One tick short of the due time.
  qx_pc_system.count_ticks(69);
  EXPECT_TRUE(fired_at.empty());
  qx_pc_system.count_ticks(500);
  EXPECT_EQ(fired_at, (std::vector<u64>{70}));
  EXPECT_EQ(qx_virt_timer.time_usec(), 569u);
  // Now is 569, so the timer is due at 599; the 40 ticks that follow reach 609.
  qx_virt_timer.activate_timer(h, 30, 0);  // re-armed from the current virtual time
  qx_pc_system.count_ticks(40);
  EXPECT_EQ(fired_at, (std::vector<u64>{70, 599}));
  EXPECT_TRUE(qx_virt_timer.unregisterTimer(h));
}

TEST_F(VirtTimerTest, InactiveShortTimerOnlyBringsThePassForward) {
  // Registered inactive: its 40 us still shorten the system timer's interval, but its handler must
  // not run.
  int h = qx_virt_timer.register_timer(nullptr, record_fire, 40, 0, 0, "idle");
  EXPECT_EQ(system_interval(), 40u);
  qx_pc_system.count_ticks(45);
  EXPECT_TRUE(fired_at.empty());
  EXPECT_GT(qx_virt_timer.timers_next_event_time, 1000000u) << "recomputed from the null timer";
  EXPECT_TRUE(qx_virt_timer.unregisterTimer(h));
}

TEST_F(VirtTimerTest, UnregisterActiveTimerPanics) {
  int h = qx_virt_timer.register_timer(nullptr, record_fire, 40, 1, 1, "busy");
  log_capture_t log;
  // The panic is only reported in these tests, so the call returns false and the timer stays
  // registered, ready for the proper order below.
  EXPECT_FALSE(qx_virt_timer.unregisterTimer(h));
  EXPECT_TRUE(log.contains(">>PANIC<< unregisterTimer: timer 'busy' is still active!"));
  qx_virt_timer.deactivate_timer(h);
  EXPECT_TRUE(qx_virt_timer.unregisterTimer(h));
}

// No emulated time passes between the two calls, yet the second result must be larger.
TEST_F(VirtTimerTest, SequentialTimeNeverRepeats) {
  u64 a = qx_virt_timer.time_usec_sequential();
  u64 b = qx_virt_timer.time_usec_sequential();
  EXPECT_GT(b, a);
}

TEST_F(VirtTimerTest, RealTimeStandingStillDoesNotAdvance) {
  qx_virt_timer.realtime_mode = 1;
  // Matches the rate given to initialize, so 1000000 instructions count as one second.
  qx_virt_timer.configured_ips = 1000000;
  int h = qx_virt_timer.register_timer(nullptr, record_fire, 100, 1, 1, "pit_wrap");
  u64 rate = qx_virt_timer.usec_per_second;
  qx_pc_system.count_ticks(5000);  // host clock stands still
  EXPECT_EQ(qx_virt_timer.current_virtual_time, 0u);
  EXPECT_TRUE(fired_at.empty());
  // Emulated time that could not be turned into virtual time is kept here instead of being lost.
  EXPECT_GT(qx_virt_timer.stored_delta, 0u);
  EXPECT_EQ(qx_virt_timer.usec_per_second, rate);
  qx_virt_timer.deactivate_timer(h);
  qx_virt_timer.unregisterTimer(h);
  qx_virt_timer.realtime_mode = 0;
}

TEST_F(VirtTimerTest, RealTimeNeverSkipsATimer) {
  qx_virt_timer.realtime_mode = 1;
  qx_virt_timer.configured_ips = 1000000;
  int h = qx_virt_timer.register_timer(nullptr, record_fire, 100, 1, 1, "pit_wrap");
  // The host clock leaps ahead: virtual time catches up one event at a time.
  for (int i = 0; i < 200; i++) {
    // The host gains 997 us per round against 300 emulated ticks, so it keeps pulling ahead.
    fake_host_usec += 997;
    u64 before = qx_virt_timer.current_virtual_time;
    // A distance from the current virtual time, not a point in time. It is read before the pass
    // because the pass computes a new one.
    u64 next = qx_virt_timer.virtual_next_event_time;
    qx_virt_timer.timer_handler();
    ASSERT_LE(qx_virt_timer.current_virtual_time - before, next);
    qx_pc_system.count_ticks(300);
  }
  ASSERT_GT(fired_at.size(), 10u);
  // Exact multiples of 100 in sequence show that no period was skipped, doubled or seen late by
  // the handler.
  for (size_t i = 0; i < fired_at.size(); i++) EXPECT_EQ(fired_at[i], 100 * (i + 1));
  qx_virt_timer.deactivate_timer(h);
  qx_virt_timer.unregisterTimer(h);
  qx_virt_timer.realtime_mode = 0;
}

TEST_F(VirtTimerTest, RestoreRebasesHostClock) {
  qx_virt_timer.realtime_mode = 1;
  qx_virt_timer.configured_ips = 1000000;
  // Without the re-basing, the next pass would take the gap from 123 to 900000000, nearly 900
  // seconds, for elapsed host time.
  qx_virt_timer.last_real_time = 123;  // what a saved state from another run brings back
  fake_host_usec = 900000000;
  qx_virt_timer.after_restore_state();
  EXPECT_EQ(qx_virt_timer.last_real_time, 900000000u);
  u64 before = qx_virt_timer.current_virtual_time;
  qx_pc_system.count_ticks(1000);
  fake_host_usec += 1000;
  qx_virt_timer.timer_handler();
  EXPECT_LE(qx_virt_timer.current_virtual_time - before, 1000u) << "no jump by the saved clock";
  qx_virt_timer.realtime_mode = 0;
}

// Values that no run writes (a saved state edited by hand or from elsewhere, which the restore
// refuses) still never stop the timer clock: virtual time catches up with emulated time and the
// timers fire on.
TEST_F(VirtTimerTest, NonsenseStateStillMovesForward) {
  // The pokes are plain function pointers, so the lambdas capture nothing and get the timer's
  // handle as an argument.
  struct poke_t {
    const char *what;
    void (*apply)(int handle);
  };
  const poke_t pokes[] = {
      {"next event beyond the timers", [](int) { qx_virt_timer.timers_next_event_time = 0xff; }},
      {"no next virtual event", [](int) { qx_virt_timer.virtual_next_event_time = 0; }},
      {"timer due in the past",
       [](int h) { qx_virt_timer.timer[h].timeToFire = qx_virt_timer.current_timers_time - 50; }},
      {"continuous timer of period 0",
       [](int h) {
         qx_virt_timer.timer[h].period = 0;
         qx_virt_timer.timer[h].timeToFire = qx_virt_timer.current_timers_time;
       }},
  };
  for (const poke_t &p : pokes) {
    SCOPED_TRACE(p.what);
    // The framework runs these once per test, so they are called here to give each poke a fresh
    // service.
    TearDown();
    SetUp();
    int h = qx_virt_timer.register_timer(nullptr, record_fire, 100, 1, 1, "pit_wrap");
    qx_pc_system.count_ticks(250);
    p.apply(h);
    qx_pc_system.count_ticks(1000);
    EXPECT_EQ(qx_virt_timer.time_usec(), 1250u);
    // Undoes the last poke's period of 0, so that firings can be counted at 100 us again.
    qx_virt_timer.timer[h].period = 100;
    size_t fired = fired_at.size();
    qx_pc_system.count_ticks(1000);
    // 1000 us hold ten periods; one is allowed for because a poke may have shifted the phase.
    EXPECT_GE(fired_at.size(), fired + 9);
    qx_virt_timer.deactivate_timer(h);
    qx_virt_timer.unregisterTimer(h);
  }
}

// ---- Slowdown timer ----

u64 fake_host_seconds;
// Moves in whole seconds only, so the timer sees steps of 1000000 us.
u64 fake_seconds_clock() {
  return fake_host_seconds * 1000000;
}
int sleeps;
// Also checks that every sleep asked for is exactly one millisecond.
void fake_sleep(u64 usec) {
  EXPECT_EQ(usec, 1000u);
  sleeps++;
}

// The position is the mode number the tests pass to set: 2 is slowdown, 3 is both. The null
// pointer ends the list.
const char *sync_names[] = {"none", "realtime", "slowdown", "both", nullptr};

class SlowdownTest : public ::testing::Test {
 protected:
  // The parameter goes into the global tree, so it is made once for the suite; tests set its value
  // before calling init.
  static void SetUpTestSuite() {
    qx_init_siminterface();
    qx_list_c *clock = new qx_list_c(root_param, "clock_cmos", 2);
    sync = new qx_param_enum_c(clock, "clock_sync", "", "", sync_names, 0, 0);
  }
  void SetUp() override {
    qx_pc_system.initialize(1000000);
    qx_slowdown_timer.host_seconds_usec = fake_seconds_clock;
    qx_slowdown_timer.host_sleep_usec = fake_sleep;
    fake_host_seconds = 100;
    sleeps = 0;
  }
  void TearDown() override {
    // In the modes without slowdown init registers no timer, and there is nothing to release.
    if (qx_slowdown_timer.throttle_timer != TIMER_HANDLE_NONE) {
      qx_pc_system.deactivate_timer(qx_slowdown_timer.throttle_timer);
      qx_pc_system.unregisterTimer(qx_slowdown_timer.throttle_timer);
    }
    qx_slowdown_timer.exit();
  }
  static qx_param_enum_c *sync;
  u64 interval() { return qx_pc_system.timer[qx_slowdown_timer.throttle_timer].period; }
};
qx_param_enum_c *SlowdownTest::sync;

TEST_F(SlowdownTest, IdleWithoutSlowdownSync) {
  for (s64 mode : {0, 1}) {
    sync->set(mode);
    qx_slowdown_timer.init();
    EXPECT_EQ(qx_slowdown_timer.throttle_timer, TIMER_HANDLE_NONE);
  }
}

TEST_F(SlowdownTest, SleepsOnlyWhenASecondAhead) {
  sync->set(2);
  qx_slowdown_timer.init();
  ASSERT_NE(qx_slowdown_timer.throttle_timer, TIMER_HANDLE_NONE);
  EXPECT_EQ(interval(), 1000u);
  // Emulation runs at 1.5 times host speed: a sleep comes exactly when the wanted time is more
  // than a second ahead of the whole-second host clock, never in the first second.
  int first_sleep_ms = -1;
  for (int ms = 1; ms <= 6000; ms++) {
    // The wanted time this pass will work with, one interval on. It must be taken before the ticks
    // run, since the pass updates wanted_time.
    u64 w = qx_slowdown_timer.wanted_time + 1000;
    u64 h = fake_seconds_clock() - qx_slowdown_timer.host_start;
    int before = sleeps;
    qx_pc_system.count_ticks(1000);
    // The limit itself does not sleep: with h at 0, w of 1000000 runs on and 1001000 sleeps.
    ASSERT_EQ(sleeps - before, w > h + 1000000 ? 1 : 0) << "at " << ms << " ms";
    if (sleeps && first_sleep_ms < 0) first_sleep_ms = ms;
    // One host second per 1500 emulated milliseconds gives the factor of 1.5.
    if (ms % 1500 == 0) fake_host_seconds++;
  }
  EXPECT_EQ(interval(), 1000u);
  EXPECT_GT(first_sleep_ms, 1000);
  EXPECT_GT(sleeps, 0);
}

TEST_F(SlowdownTest, SlowEmulationNeverSleeps) {
  sync->set(3);
  qx_slowdown_timer.init();
  for (int step = 0; step < 2000; step++) {
    fake_host_seconds++;  // the host runs far ahead
    // Long enough for a pass at the starting interval of 1000 as well as at the stretched one of
    // 1500.
    qx_pc_system.count_ticks(1500);
  }
  EXPECT_EQ(sleeps, 0);
  EXPECT_EQ(interval(), 1500u);
  // The host clock started at 100, so 101 leaves one second of slack: after 2000 steps the wanted
  // time is at least 1999 seconds.
  EXPECT_GE(qx_slowdown_timer.wanted_time, (fake_host_seconds - 101) * 1000000);
}

TEST_F(SlowdownTest, RestoreRebasesEmulatedStart) {
  sync->set(2);
  qx_slowdown_timer.init();
  // Less than one interval, so no timer pass has run when the start is moved.
  qx_pc_system.count_ticks(777);
  qx_slowdown_timer.after_restore_state();
  EXPECT_EQ(qx_slowdown_timer.emulated_start, qx_pc_system.time_usec());
}

}  // namespace
