// The 8254 counter model on its own: the register interface (control word, latch, read-back,
// status, byte sequences) and every counting mode, clocked one input clock at a time and in bulk
// the way the interval timer device advances it (from one announced change to the next). The two
// ways must give the same OUT edges at the same clocks.

#include "platform/timers/pit82c54.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/platform/motherboard_test_support.h"

namespace {

// OUT edges of counter 0, as (clock, level).
struct Edge {
  u64 clock;
  unsigned level;
  bool operator==(const Edge &o) const { return clock == o.clock && level == o.level; }
};
std::vector<Edge> *recorder = nullptr;
u64 now = 0;
void record_out(unsigned level) {
  if (recorder) recorder->push_back({now, level});
}

// Programs counter 0 with `mode`, `count` (two bytes) and BCD, as port 43h/40h writes would.
void program(pit_82C54 &chip, unsigned mode, u16 count, bool bcd = false) {
  chip.write(3, u8(0x30 | (mode << 1) | (bcd ? 1 : 0)));
  chip.write(0, count & 0xff);
  chip.write(0, count >> 8);
}

// Runs `clocks` input clocks one at a time; an edge is stamped with the clock that made it.
// Modes 1 and 5 start at a rising GATE edge, given when `trigger` is set.
std::vector<Edge> run_single(unsigned mode, u16 count, bool bcd, u64 clocks, bool trigger = false) {
  pit_82C54 chip;
  std::vector<Edge> edges;
  chip.set_OUT_handler(0, record_out);
  recorder = &edges;
  now = 0;
  program(chip, mode, count, bcd);
  if (trigger) {
    chip.set_GATE(0, 0);
    chip.set_GATE(0, 1);
  }
  for (now = 1; now <= clocks; now++) chip.clock(0);
  recorder = nullptr;
  return edges;
}

// Runs the same clocks as the device does: straight to each announced change, counting the
// stretch in between in one call.
std::vector<Edge> run_bulk(unsigned mode, u16 count, bool bcd, u64 clocks, u32 *final_count,
                           bool trigger = false) {
  pit_82C54 chip;
  std::vector<Edge> edges;
  chip.set_OUT_handler(0, record_out);
  recorder = &edges;
  u64 t = 0;
  now = 0;
  program(chip, mode, count, bcd);
  if (trigger) {
    chip.set_GATE(0, 0);
    chip.set_GATE(0, 1);
  }
  while (t < clocks) {
    u32 next = chip.get_next_event_time();
    u64 left = clocks - t;
    u32 step = (next != 0 && next <= left) ? next : u32(left);
    now = t + step;  // a change announced for this step happens at its last clock
    chip.clock_multiple(0, step);
    t += step;
  }
  recorder = nullptr;
  if (final_count) *final_count = chip.get_counter(0).count;
  return edges;
}

class Pit82c54Test : public ::testing::Test {
 protected:
  void SetUp() override { mb_test::report_panics(); }
};

TEST_F(Pit82c54Test, BulkClockingMatchesSingleClocks) {
  struct Case {
    unsigned mode;
    u16 count;
    bool bcd;
    bool trigger;
  };
  const Case cases[] = {{0, 100, false, false}, {0, 0x0100, true, false}, {1, 50, false, true},
                        {2, 7, false, false},   {2, 1000, false, false},  {2, 0x0099, true, false},
                        {3, 4, false, false},   {3, 10, false, false},    {3, 1000, false, false},
                        {4, 33, false, false},  {5, 20, false, true},     {6, 9, false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " count " << c.count);
    const u64 clocks = 5000;
    std::vector<Edge> single = run_single(c.mode, c.count, c.bcd, clocks, c.trigger);
    u32 bulk_count = 0;
    std::vector<Edge> bulk = run_bulk(c.mode, c.count, c.bcd, clocks, &bulk_count, c.trigger);
    EXPECT_FALSE(single.empty());
    EXPECT_EQ(single, bulk);
    pit_82C54 chip;
    program(chip, c.mode, c.count, c.bcd);
    if (c.trigger) {
      chip.set_GATE(0, 0);
      chip.set_GATE(0, 1);
    }
    for (u64 i = 0; i < clocks; i++) chip.clock(0);
    EXPECT_EQ(chip.get_counter(0).count, bulk_count);
  }
}

TEST_F(Pit82c54Test, RateGeneratorIsLowForOneClockInN) {
  std::vector<Edge> e = run_single(2, 10, false, 35);
  // Loaded at clock 1; OUT falls when the count reaches 1 and rises on the reload.
  ASSERT_GE(e.size(), 6u);
  EXPECT_EQ(e[0], (Edge{10, 0}));
  EXPECT_EQ(e[1], (Edge{11, 1}));
  EXPECT_EQ(e[2], (Edge{20, 0}));
  EXPECT_EQ(e[3], (Edge{21, 1}));
}

TEST_F(Pit82c54Test, SquareWaveHalfPeriods) {
  // (count, high, low) through the bulk path; single clocks give odd counts a shorter low half.
  struct Case {
    u16 count;
    u64 bulk_high, bulk_low, single_high, single_low;
  };
  const Case cases[] = {
      {4, 2, 2, 2, 2}, {5, 3, 3, 3, 2}, {7, 4, 4, 4, 3}, {2, 2, 2, 2, 2}, {3, 2, 2, 2, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "count " << c.count);
    std::vector<Edge> s = run_single(3, c.count, false, 200);
    std::vector<Edge> b = run_bulk(3, c.count, false, 200, nullptr);
    ASSERT_GE(s.size(), 4u);
    ASSERT_GE(b.size(), 4u);
    EXPECT_EQ(s[0].level, 0u) << "the first load leaves OUT high";
    EXPECT_EQ(s[2].clock - s[1].clock, c.single_high);
    EXPECT_EQ(s[3].clock - s[2].clock, c.single_low);
    EXPECT_EQ(b[2].clock - b[1].clock, c.bulk_high);
    EXPECT_EQ(b[3].clock - b[2].clock, c.bulk_low);
  }
}

TEST_F(Pit82c54Test, InitialCountZeroIsFullRange) {
  std::vector<Edge> bin = run_bulk(2, 0, false, 200000, nullptr);
  ASSERT_GE(bin.size(), 3u);
  EXPECT_EQ(bin[2].clock - bin[0].clock, 65536u);
  std::vector<Edge> bcd = run_bulk(2, 0, true, 30000, nullptr);
  ASSERT_GE(bcd.size(), 3u);
  EXPECT_EQ(bcd[2].clock - bcd[0].clock, 10000u);
  std::vector<Edge> sq = run_bulk(3, 0, false, 300000, nullptr);
  ASSERT_GE(sq.size(), 3u);
  EXPECT_EQ(sq[1].clock - sq[0].clock, 32768u) << "mode 3 with count 0: 32768 clocks per half";
  EXPECT_EQ(sq[2].clock - sq[1].clock, 32768u);

  pit_82C54 chip;
  program(chip, 2, 0, true);
  chip.clock(0);  // load
  chip.clock(0);
  EXPECT_EQ(chip.get_counter(0).count, 0x9999u);
  chip.clock(0);
  EXPECT_EQ(chip.get_counter(0).count, 0x9998u);
}

TEST_F(Pit82c54Test, ReadSequencesLatchAndReadBack) {
  pit_82C54 chip;
  program(chip, 2, 0x1234);
  chip.clock(0);  // load
  EXPECT_EQ(chip.read(0), 0x34) << "unlatched: low byte of the live count";
  chip.clock_multiple(0, 0x100);
  EXPECT_EQ(chip.read(0), 0x11) << "then the high byte of the changed count";

  chip.write(3, 0x00);  // latch counter 0
  chip.clock_multiple(0, 5);
  chip.write(3, 0x00);  // a second latch before the read is ignored
  EXPECT_EQ(chip.read(0), 0x34);
  EXPECT_EQ(chip.read(0), 0x11);

  // Read-back of count and status of counter 0: status first, then the count.
  chip.write(3, 0xc2);
  EXPECT_EQ(chip.read(0), 0x34 | 0x80) << "OUT high, RW 3, mode 2, binary";
  EXPECT_EQ(chip.read(0), 0x2f);
  EXPECT_EQ(chip.read(0), 0x11);

  EXPECT_EQ(chip.read(3), 0) << "the control word cannot be read";
}

TEST_F(Pit82c54Test, StatusByteOfCounter2) {
  pit_82C54 chip;
  chip.write(3, 0xb6);
  chip.write(3, 0xe8);  // read back status of counter 2
  EXPECT_EQ(chip.read(2), 0xf6);
  chip.write(2, 0x34);
  chip.write(2, 0x12);
  chip.clock(2);
  chip.write(3, 0xe8);
  EXPECT_EQ(chip.read(2), 0xb6) << "count loaded: null count clear";
}

TEST_F(Pit82c54Test, HalfWrittenCountStopsMode0) {
  pit_82C54 chip;
  chip.write(3, 0x30);
  chip.write(0, 0x10);
  chip.write(0, 0x00);
  chip.clock(0);
  chip.clock(0);
  EXPECT_EQ(chip.read_OUT(0), 0u);
  const u32 before = chip.get_counter(0).count;
  chip.write(0, 0x20);  // low byte of a new count only
  chip.clock_multiple(0, 100);
  EXPECT_EQ(chip.read_OUT(0), 0u);
  EXPECT_EQ(chip.get_counter(0).count, before) << "counting stands still";
  chip.write(0, 0x00);
  chip.clock_multiple(0, 0x21);
  EXPECT_EQ(chip.read_OUT(0), 1u);
}

TEST_F(Pit82c54Test, GateControlsCountingAndTriggers) {
  pit_82C54 chip;
  program(chip, 2, 100);
  chip.clock(0);
  chip.set_GATE(0, 0);
  const u32 held = chip.get_counter(0).count;
  chip.clock_multiple(0, 500);
  EXPECT_EQ(chip.get_counter(0).count, held);
  EXPECT_EQ(chip.read_OUT(0), 1u);
  chip.set_GATE(0, 1);  // rising edge reloads
  chip.clock(0);
  EXPECT_EQ(chip.get_counter(0).count, 100u);

  // Mode 1: the one-shot starts at a rising GATE edge and runs down whatever GATE does then.
  pit_82C54 one;
  one.set_GATE(1, 0);
  one.write(3, 0x72);  // counter 1, LSB+MSB, mode 1
  one.write(1, 10);
  one.write(1, 0);
  one.clock_multiple(1, 50);
  EXPECT_EQ(one.read_OUT(1), 1u) << "no trigger yet";
  one.set_GATE(1, 1);
  one.clock(1);
  EXPECT_EQ(one.read_OUT(1), 0u);
  one.set_GATE(1, 0);
  one.clock_multiple(1, 9);
  EXPECT_EQ(one.read_OUT(1), 0u);
  one.clock_multiple(1, 1);
  EXPECT_EQ(one.read_OUT(1), 1u);
}

TEST_F(Pit82c54Test, ModesSixAndSevenActAsTwoAndThree) {
  EXPECT_EQ(run_single(6, 9, false, 100), run_single(2, 9, false, 100));
  EXPECT_EQ(run_bulk(7, 8, false, 100, nullptr), run_bulk(3, 8, false, 100, nullptr));
  pit_82C54 chip;
  program(chip, 7, 8);
  chip.write(3, 0xe2);
  EXPECT_EQ(chip.read(0) & 0x0e, 0x0e) << "the status reports the mode as programmed";
}

TEST_F(Pit82c54Test, NextEventTimeFollowsCounter0) {
  pit_82C54 chip;
  chip.write(3, 0x74);  // counter 1 mode 2
  chip.write(1, 5);
  chip.write(1, 0);
  EXPECT_NE(chip.get_clock_event_time(1), 0u);
  EXPECT_EQ(chip.get_next_event_time(), 0u) << "counter 0 has no pending change";
  program(chip, 2, 50);
  EXPECT_EQ(chip.get_next_event_time(), 1u);
}

}  // namespace
