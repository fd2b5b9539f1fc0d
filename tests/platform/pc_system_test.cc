// The system timer service against a tick-by-tick reference model: timers in microseconds and in
// ticks, one-shot and continuous, re-armed and disarmed from inside handlers, counted with single
// ticks and with runs of ticks.

#include "platform/pc_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "tests/platform/test_support.h"

namespace {

// The tick is counted from the start of the scenario, and slot is the index in the scenario's
// timer list rather than the service's table slot. Logs from the model and from the service can
// therefore be compared directly.
struct fired_t {
  u64 tick;
  int slot;
  bool operator==(const fired_t &o) const { return tick == o.tick && slot == o.slot; }
};

// What a handler does when its timer fires.
struct action_t {
  // Both re-arm kinds arm their target as a one-shot, even when it was continuous before. REARM
  // ignores `other` and acts on the timer that fired.
  enum kind_t { NONE, REARM, DISARM_OTHER, REARM_OTHER } kind;
  u64 ticks;  // period for the re-arm
  int other;  // index (into the scenario's timers) of the timer acted upon
};

struct timer_setup_t {
  u64 ticks;
  bool continuous;
  bool active;
  action_t action;
};

struct scenario_t {
  const char *name;
  std::vector<timer_setup_t> timers;
  u64 run_ticks;
};

// Reference model: time advances one tick at a time; at each tick the due timers are marked (and
// re-armed or disarmed) in slot order, then their handlers run in slot order.
struct model_t {
  struct slot_t {
    u64 period, ttf;
    bool active, continuous;
    action_t action;
  };
  std::vector<slot_t> slots;
  std::vector<int> handles;
  std::vector<fired_t> log;

  // Works on plain tick numbers and never touches the service. A period of 0 is stored as 1, so
  // nothing can be due at `start` itself and the loop begins one tick later.
  void run(const scenario_t &s, u64 start) {
    for (const timer_setup_t &t : s.timers)
      slots.push_back({t.ticks ? t.ticks : 1, start + (t.ticks ? t.ticks : 1), t.active,
                       t.continuous, t.action});
    for (u64 tick = start + 1; tick <= start + s.run_ticks; tick++) {
      // The due list is complete before the first handler runs, so a handler cannot cancel a tie
      // within the same tick. With two timers of period 6 where the first disarms the second, both
      // are logged at tick 6, and from tick 12 on only the first is.
      std::vector<int> due;
      for (size_t i = 0; i < slots.size(); i++) {
        slot_t &sl = slots[i];
        if (!sl.active || sl.ttf != tick) continue;
        due.push_back((int)i);
        if (sl.continuous) {
          sl.ttf = tick + sl.period;
        } else {
          // A one-shot goes inactive before its handler runs. Clearing the flag afterwards would
          // undo a REARM made by that handler.
          sl.active = false;
        }
      }
      for (int i : due) {
        log.push_back({tick, i});
        const action_t &a = slots[i].action;
        int target = a.kind == action_t::REARM ? i : a.other;
        switch (a.kind) {
          case action_t::NONE: break;
          case action_t::REARM:
          case action_t::REARM_OTHER:
            slots[target].period = a.ticks ? a.ticks : 1;
            // The new period counts from the tick being served: a handler at tick 29 that arms
            // another timer for 5 makes it due at 34.
            slots[target].ttf = tick + slots[target].period;
            slots[target].active = true;
            slots[target].continuous = false;
            break;
          case action_t::DISARM_OTHER: slots[target].active = false; break;
        }
      }
    }
  }
};

// What on_timer needs to know about the running scenario. The timer callback receives only its
// owner pointer, so the handler reaches this through `current`.
struct harness_t {
  std::vector<int> handles;  // scenario index -> slot
  std::vector<action_t> actions;
  std::vector<fired_t> log;
  u64 start;
};
// Points at a local of the test body, so it is valid only within one pass of the scenario loop.
// Timers that use on_timer must be gone before that pass ends.
harness_t *current;

// The owner pointer is not an address: it carries the scenario index as an integer. The handler
// logs first and then performs the same action as the model, calling back into the service while
// the service is still serving the event.
void on_timer(void *owner) {
  int index = (int)(intptr_t)owner;
  harness_t &h = *current;
  // While a handler runs, the service must name the slot it is serving, which need not equal the
  // scenario index.
  EXPECT_EQ((int)qx_pc_system.triggered_timer, h.handles[index]);
  h.log.push_back({qx_pc_system.elapsed_ticks() - h.start, index});
  const action_t &a = h.actions[index];
  switch (a.kind) {
    case action_t::NONE: break;
    case action_t::REARM: qx_pc_system.activate_timer_ticks(h.handles[index], a.ticks, 0); break;
    case action_t::REARM_OTHER:
      qx_pc_system.activate_timer_ticks(h.handles[a.other], a.ticks, 0);
      break;
    case action_t::DISARM_OTHER: qx_pc_system.deactivate_timer(h.handles[a.other]); break;
  }
}

// The order within the loop matters, because unregisterTimer refuses a timer that is still active.
void free_all(harness_t &h) {
  for (int handle : h.handles) {
    qx_pc_system.deactivate_timer(handle);
    qx_pc_system.unregisterTimer(handle);
  }
}

const action_t kNone = {action_t::NONE, 0, 0};

// Each entry aims at one rule. The 3-tick one-shot re-armed with 11 fires at 3, 14, 25 and so on.
// The re-arm of 2 comes at tick 400, when the other timer still has 600 to go, so the countdown
// must shrink from inside a handler to reach 402. The one-shot at 9 arms its idle neighbour for
// 13. Period 0 fires on all 20 ticks.
std::vector<scenario_t> scenarios() {
  return {
      {"one continuous", {{7, true, true, kNone}}, 100},
      {"one-shot fires once", {{5, false, true, kNone}}, 50},
      {"ties fire in slot order",
       {{10, true, true, kNone}, {5, true, true, kNone}, {10, true, true, kNone}},
       200},
      {"one-shot re-armed from its handler", {{3, false, true, {action_t::REARM, 11, 0}}}, 300},
      {"re-arm shorter than the countdown",
       {{1000, true, true, kNone}, {400, false, true, {action_t::REARM, 2, 0}}},
       3000},
      {"handler disarms a later tie",
       {{6, true, true, {action_t::DISARM_OTHER, 0, 1}}, {6, true, true, kNone}},
       100},
      {"handler arms an inactive timer",
       {{9, false, true, {action_t::REARM_OTHER, 4, 1}}, {1, false, false, kNone}},
       100},
      {"period 0 becomes 1", {{0, true, true, kNone}}, 20},
      {"mixed",
       {{13, true, true, kNone},
        {1, false, true, {action_t::REARM, 17, 1}},
        {29, true, true, {action_t::REARM_OTHER, 5, 3}},
        {50, false, false, kNone}},
       5000},
  };
}

class TimerServiceTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { qx_pc_system.initialize(1000000); }
};

TEST_P(TimerServiceTest, MatchesReferenceModel) {
  // The clock is not reset between scenarios, so later ones start at a nonzero tick. The handler
  // subtracts h.start while the model runs from 0, which keeps both logs on the same scale.
  for (const scenario_t &s : scenarios()) {
    SCOPED_TRACE(s.name);
    harness_t h;
    current = &h;
    h.start = qx_pc_system.elapsed_ticks();
    for (size_t i = 0; i < s.timers.size(); i++) {
      const timer_setup_t &t = s.timers[i];
      h.actions.push_back(t.action);
      // Registered in list order because the model breaks ties by list index while the service
      // goes by table slot.
      h.handles.push_back(qx_pc_system.register_timer_ticks((void *)(intptr_t)i, on_timer, t.ticks,
                                                            t.continuous, t.active, "test"));
    }
    model_t m;
    m.run(s, 0);

    // Count the ticks in runs of random length (0 = single count_tick steps).
    std::mt19937 rng(GetParam());
    u64 counted = 0;
    while (counted < s.run_ticks) {
      // Runs are 1 to 37 ticks long, so an expiry can fall at the start, middle or end of a run,
      // and one run can span several expiries. The parameter doubles as the seed, which makes each
      // sequence repeatable.
      u32 n = GetParam() == 0 ? 1 : 1 + rng() % 37;
      // The last run is cut to end exactly at run_ticks: with 90 of 100 ticks counted, a draw of
      // 25 becomes 10. Without this the service could log firings beyond the model's horizon.
      n = (u32)std::min<u64>(n, s.run_ticks - counted);
      u64 before = qx_pc_system.elapsed_ticks();
      if (n == 1) {
        qx_pc_system.count_tick();
      } else {
        qx_pc_system.count_ticks(n);
      }
      ASSERT_EQ(qx_pc_system.elapsed_ticks(), before + n) << "time must neither jump nor stall";
      // A countdown of 0 after counting would mean that an event fell due and was not served.
      ASSERT_GT(qx_pc_system.currCountdown, 0u);
      counted += n;
    }
    // Two empty logs would also compare equal, so the model must have fired at least once for the
    // comparison to mean anything.
    EXPECT_FALSE(m.log.empty());
    EXPECT_EQ(h.log.size(), m.log.size());
    EXPECT_TRUE(h.log == m.log);
    free_all(h);
  }
}

INSTANTIATE_TEST_SUITE_P(CountingStyles, TimerServiceTest, ::testing::Values(0, 1, 2, 3));

TEST(TimerService, NullTimerKeepsCountdownInRange) {
  qx_pc_system.initialize(1000000);
  // With no nearer timer, the countdown is the null timer's whole period, the largest value 32
  // bits can hold.
  EXPECT_EQ(qx_pc_system.currCountdown, 0xFFFFFFFFu);
  // Deactivate everything but the null timer, then count past one null period.
  std::vector<u32> was_active;
  // Slot 0 is the null timer, which has to stay active to keep the countdown bounded.
  for (u32 i = 1; i < qx_pc_system.timer_count; i++) {
    if (qx_pc_system.timer[i].active) {
      was_active.push_back(i);
      qx_pc_system.deactivate_timer(i);
    }
  }
  qx_pc_system.count_ticks(0xFFFFFFFFu);
  EXPECT_EQ(qx_pc_system.elapsed_ticks(), 0xFFFFFFFFull);
  EXPECT_EQ(qx_pc_system.currCountdown, 0xFFFFFFFFu);
  // Expiry times are 64 bits wide: the second null expiry, 0x1FFFFFFFE, no longer fits in the
  // 32-bit countdown.
  EXPECT_EQ(qx_pc_system.timer[0].timeToFire, 2 * 0xFFFFFFFFull);
}

TEST(TimerService, MicrosecondConversion) {
  qx_pc_system.initialize(1000000);
  int h = qx_pc_system.register_timer(nullptr, on_timer, 1, 0, 0, "us");
  EXPECT_EQ(qx_pc_system.timer[h].period, 1u);
  qx_pc_system.unregisterTimer(h);
  qx_pc_system.initialize(500000);
  h = qx_pc_system.register_timer(nullptr, on_timer, 1, 0, 0, "us");
  EXPECT_EQ(qx_pc_system.timer[h].period, 1u) << "0.5 ticks truncates to 0 and becomes 1";
  // At 500000 ticks per second a tick lasts 2 microseconds, so 1000 microseconds become 500 ticks.
  qx_pc_system.activate_timer(h, 1000, 0);
  EXPECT_EQ(qx_pc_system.timer[h].period, 500u);
  qx_pc_system.activate_timer(h, 0, 1);  // 0 keeps the stored period
  EXPECT_EQ(qx_pc_system.timer[h].period, 500u);
  qx_pc_system.deactivate_timer(h);
  qx_pc_system.unregisterTimer(h);
}

void nop_handler(void *) {}

TEST(TimerService, ShorteningKeepsElapsedTicks) {
  qx_pc_system.initialize(1000000);
  int a = qx_pc_system.register_timer_ticks(nullptr, nop_handler, 1000, 0, 1, "a");
  qx_pc_system.count_ticks(300);
  u64 now = qx_pc_system.elapsed_ticks();
  EXPECT_EQ(qx_pc_system.currCountdown, 700u);
  // At tick 300 timer a has 700 ticks left, so a new timer of 100 cuts the countdown from 700 to
  // 100. The 300 ticks already counted must be credited at that moment, or elapsed time would
  // jump.
  int b = qx_pc_system.register_timer_ticks(nullptr, nop_handler, 100, 0, 1, "b");
  EXPECT_EQ(qx_pc_system.elapsed_ticks(), now);
  EXPECT_EQ(qx_pc_system.currCountdown, 100u);
  qx_pc_system.activate_timer_ticks(a, 5000, 0);  // longer: countdown unchanged
  EXPECT_EQ(qx_pc_system.currCountdown, 100u);
  qx_pc_system.deactivate_timer(a);
  qx_pc_system.deactivate_timer(b);
  EXPECT_TRUE(qx_pc_system.unregisterTimer(b));
  EXPECT_TRUE(qx_pc_system.unregisterTimer(a));
}

TEST(TimerService, UnregisterAndSlotReuse) {
  qx_pc_system.initialize(1000000);
  u32 base = qx_pc_system.timer_count;
  int a = qx_pc_system.register_timer_ticks(nullptr, nop_handler, 10, 0, 0, "a");
  int b = qx_pc_system.register_timer_ticks(nullptr, nop_handler, 10, 0, 0, "b");
  int c = qx_pc_system.register_timer_ticks(nullptr, nop_handler, 10, 0, 1, "c");
  EXPECT_EQ(a, (int)base);
  EXPECT_EQ(qx_pc_system.timer_count, base + 3);
  // c is the only one of the three registered as active, so it alone is refused until it is
  // deactivated.
  EXPECT_FALSE(qx_pc_system.unregisterTimer(c)) << "an active timer cannot be unregistered";
  qx_pc_system.deactivate_timer(c);
  EXPECT_TRUE(qx_pc_system.unregisterTimer(b));
  EXPECT_EQ(qx_pc_system.timer_count, base + 3) << "a middle slot leaves the count";
  // From here on the handle b names timer "d", and the later unregisterTimer(b) frees that one.
  EXPECT_EQ(qx_pc_system.register_timer_ticks(nullptr, nop_handler, 10, 0, 0, "d"), b);
  EXPECT_TRUE(qx_pc_system.unregisterTimer(c));
  EXPECT_EQ(qx_pc_system.timer_count, base + 2) << "the last slot lowers the count by one";
  EXPECT_TRUE(qx_pc_system.unregisterTimer(b));
  EXPECT_TRUE(qx_pc_system.unregisterTimer(a));
}

TEST(TimerService, SequentialMicroseconds) {
  qx_pc_system.initialize(1000000);
  qx_pc_system.count_ticks(50);
  // Repeated calls at the same emulated time still return rising values, each one more than the
  // last. At tick 60 the clock is beyond the 53 already handed out, so the result follows the
  // clock again.
  EXPECT_EQ(qx_pc_system.time_usec_sequential(), 51u);
  EXPECT_EQ(qx_pc_system.time_usec_sequential(), 52u);
  EXPECT_EQ(qx_pc_system.time_usec_sequential(), 53u);
  qx_pc_system.count_ticks(10);  // emulated time passes every earlier result
  EXPECT_EQ(qx_pc_system.time_usec_sequential(), 61u);
}

TEST(TimerService, A20Mask) {
  qx_pc_system.set_enable_a20(0);
  // Only bit 20 is cleared. Masking address 0x100000 with it gives 0, the wraparound at 1 MB.
  EXPECT_EQ(qx_pc_system.a20_mask, 0xFFFFFFFFFFEFFFFFull);
  EXPECT_EQ(qx_pc_system.get_enable_a20(), 0u);
  qx_pc_system.set_enable_a20(1);
  EXPECT_EQ(qx_pc_system.a20_mask, ~0ull);
}

TEST(TimerService, TickSnapshotFollowsEvents) {
  qx_pc_system.initialize(1000000);
  int t = qx_pc_system.register_timer_ticks(nullptr, nop_handler, 25, 1, 1, "snap");
  qx_pc_system.count_ticks(60);
  // The snapshot moves only when a timer event is served: the 25-tick timer fires at 25 and 50,
  // and the 10 ticks counted after that do not show.
  EXPECT_EQ(qx_pc_system.ticks_snapshot(), 50u);
  qx_pc_system.deactivate_timer(t);
  qx_pc_system.unregisterTimer(t);
}

// A log line's time stamp: the exact tick on the simulation thread; on any other thread (a
// display's server thread) the tick time last published, never the counters the simulation is
// changing.
TEST(TimerService, LogLinesOfOtherThreadsStampThePublishedTime) {
  qx_pc_system.initialize(1000000);
  int t = qx_pc_system.register_timer_ticks(nullptr, nop_handler, 25, 1, 1, "stamp");
  qx_pc_system.count_ticks(60);
  logfunctions log;
  log.put("STAMP");
  {
    test_support::log_capture_t capture;
    log.info("from the simulation");
    // Joined at once, so the line has been written before the capture is searched.
    std::thread([&] { log.info("from another thread"); }).join();
    EXPECT_TRUE(capture.contains("00000000060i[STAMP] from the simulation")) << capture.text();
    EXPECT_TRUE(capture.contains("00000000050i[STAMP] from another thread")) << capture.text();
  }
  qx_pc_system.deactivate_timer(t);
  qx_pc_system.unregisterTimer(t);
}

}  // namespace

namespace {

TEST(TimerServiceState, SavedListBindsTheLiveFields) {
  qx_init_siminterface();
  // The lookups below expect the service's list under this parent, so it is created before
  // register_state runs.
  new qx_list_c(root_param, "mirvo", 4);
  qx_pc_system.initialize(1000000);
  qx_pc_system.register_state();
  const char *names[] = {"enable_a20",          "a20_mask",   "currCountdown",
                         "currCountdownPeriod", "ticksTotal", "lastTimeUsec",
                         "usecSinceLast",       "HRQ",        "timer"};
  qx_list_c *list = (qx_list_c *)SIM->get_param("mirvo.pc_system");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->get_size(), 9);
  // Pins both the names and the order of the saved fields.
  for (int i = 0; i < 9; i++) EXPECT_STREQ(list->get(i)->get_name(), names[i]);
  qx_list_c *timers = (qx_list_c *)SIM->get_param("mirvo.pc_system.timer");
  EXPECT_EQ(timers->get_size(), (int)qx_pc_system.timer_count);
  qx_param_num_c *ttf = SIM->get_param_num("mirvo.pc_system.timer.0.timeToFire");
  ASSERT_NE(ttf, nullptr);
  EXPECT_EQ((u64)ttf->get64(), 0xFFFFFFFFull);
  SIM->get_param_num("mirvo.pc_system.ticksTotal")->set(12345);
  EXPECT_EQ(qx_pc_system.ticksTotal, 12345u) << "a restore writes straight into the field";
  // The write above changed the running clock itself, so it is put back.
  qx_pc_system.ticksTotal = 0;
  EXPECT_EQ(SIM->get_param_num("mirvo.pc_system.a20_mask")->get_base(), 16u);
}

}  // namespace

namespace {

int restored_fired = 0;
void count_restored(void *) {
  restored_fired++;
}

// A timer of `ticks` (continuous or not) counting its firings in restored_fired, and the saved
// state's list of its slot, through which a test writes what a restore would.
class RestoredTimerSlot : public ::testing::Test {
 protected:
  // Registers the timer first and the state second, because the saved list has to include the new
  // slot. A pc_system list left by an earlier call is removed beforehand. The ASSERTs here only
  // leave this method, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void arm(u64 ticks, bool continuous) {
    qx_init_siminterface();
    qx_list_c *mirvo = (qx_list_c *)SIM->get_param("mirvo");
    if (!mirvo) mirvo = new qx_list_c(root_param, "mirvo", 4);
    mirvo->remove("pc_system");
    qx_pc_system.initialize(1000000);
    handle = qx_pc_system.register_timer_ticks(nullptr, count_restored, ticks, continuous, 1,
                                               "restored");
    ASSERT_GT(handle, 0);
    qx_pc_system.register_state();
    char slot[64];
    snprintf(slot, sizeof(slot), "mirvo.pc_system.timer.%d", handle);
    list = (qx_list_c *)SIM->get_param(slot);
    ASSERT_NE(list, nullptr);
  }
  void TearDown() override {
    // The handle is still -1 if arm() stopped before registering; slot 0 is the null timer and
    // must not be released.
    if (handle <= 0) return;
    qx_pc_system.deactivate_timer((u32)handle);
    qx_pc_system.unregisterTimer((u32)handle);
  }
  // Setting the parameter changes the live field of the timer slot, not a copy.
  void restore(const char *field, s64 value) {
    ((qx_param_num_c *)list->get_by_name(field))->set(value);
  }
  int handle = -1;
  qx_list_c *list = nullptr;
};

// A restore writes a slot's active flag straight into the table: the timer service must see it.
TEST_F(RestoredTimerSlot, ActiveFlagIsServed) {
  ASSERT_NO_FATAL_FAILURE(arm(50, true));
  restored_fired = 0;
  for (bool on : {false, true}) {
    restore("active", on);
    // The countdown decides when the service next looks at its timers, so it is set to end on the
    // same tick as the restored expiry.
    SIM->get_param_num("mirvo.pc_system.currCountdown")->set(10);
    restore("timeToFire", (s64)qx_pc_system.elapsed_ticks() + 10);
    qx_pc_system.count_ticks(100);
    EXPECT_EQ(restored_fired > 0, on);
  }
}

TEST_F(RestoredTimerSlot, ExpiryIsServedAtItsTick) {
  // A restore may write an active slot's expiry after its flag: the timer fires at the restored
  // tick, neither at the one it was armed for nor later.
  ASSERT_NO_FATAL_FAILURE(arm(500, false));
  // One expiry lies before the 500 ticks the timer was armed for and one after. The first firing
  // leaves the one-shot inactive, so the second pass depends on the flag being written again.
  for (u64 at : {20u, 900u}) {
    restored_fired = 0;
    // The countdown ends at once; the event that follows finds the restored expiry.
    SIM->get_param_num("mirvo.pc_system.currCountdown")->set(1);
    restore("active", 1);
    restore("timeToFire", (s64)(qx_pc_system.elapsed_ticks() + at));
    // Stops one tick short of the expiry; the single tick that follows must be the one that fires.
    qx_pc_system.count_ticks((u32)at - 1);
    EXPECT_EQ(restored_fired, 0) << at;
    qx_pc_system.count_tick();
    EXPECT_EQ(restored_fired, 1) << at;
  }
}

}  // namespace
