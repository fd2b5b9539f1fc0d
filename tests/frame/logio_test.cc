/*
 * Drives the logging layer through logfunctions objects and the global io, then compares the text
 * that reached the log file or standard error with the exact lines expected. The fixture binds a
 * scratch log file and installs a notify callback that plays the user: when a panic asks what to
 * do, the callback records the question and returns the next scripted answer. Log binding,
 * callback, quit context, tick source and user-quit flag are global state, so SetUp and TearDown
 * set and clear them around each test. Tests that end the run catch the quit exception, which
 * needs a quit context set beforehand.
 */
#include "frame/logio.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "frame/siminterface.h"
#include "tests/support/log_capture.h"

namespace {

// Answers log-ask events from a queue and records what was asked.
struct AskScript {
  // Taken from the front, one per question; once the list is empty the answer is 0, which
  // continues.
  std::vector<int> answers;
  std::vector<std::string> asked;  // "prefix level message"
};
// The callback is installed with a null context argument, so it finds the running test's script
// through this pointer.
AskScript *script = nullptr;

// Other event types go back untouched. For a question the answer is left in retcode, where the
// asking code reads it.
QxEvent *answer_from_script(void *, QxEvent *ev) {
  if (ev->type != QX_SYNC_EVT_LOG_ASK) return ev;
  script->asked.push_back(std::string(ev->u.logmsg.prefix) + " " +
                          std::to_string(ev->u.logmsg.level) + " " + ev->u.logmsg.msg);
  ev->retcode = script->answers.empty() ? 0 : script->answers.front();
  if (!script->answers.empty()) script->answers.erase(script->answers.begin());
  return ev;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because the SIM calls below need the interface; script is set before the
    // callback that dereferences it is installed.
    qx_init_siminterface();
    logfile.start("%t%e%d");
    path = logfile.path();
    script = &ask;
    SIM->set_notify_callback(answer_from_script, nullptr);
    qx_user_quit = 0;
  }
  void TearDown() override {
    logfile.stop();
    SIM->set_notify_callback(nullptr, nullptr);
    // Tests pass the address of a local quit point, which no longer exists once the test body has
    // returned.
    SIM->set_quit_context(nullptr);
    qx_log_ticks_source = nullptr;
    qx_log_ip_source = nullptr;
  }
  std::string log() { return logfile.all(); }

  test_support::scratch_log_t logfile;
  std::string path;
  AskScript ask;
};

// The eleven-digit tick field of a line logged while no tick source is set.
const char kZeros[] = "00000000000";

TEST_F(LogTest, SeveralModulesEveryLevelAndAction) {
  logfunctions ctrl, dev, quiet;
  ctrl.put("CTRL");
  dev.put("KEYBOARD");
  quiet.put("QT");
  // ctrl: the defaults. dev: everything reported. quiet: everything ignored.
  for (int l = 0; l < N_LOGLEV; l++) {
    dev.setonoff(l, ACT_REPORT);
    quiet.setonoff(l, ACT_IGNORE);
  }
  // Debug messages are dropped by default, so this one is missing from the expected log.
  ctrl.ldebug("hidden %d", 1);
  ctrl.info("info %d", 2);
  ctrl.error("error %s", "three");
  ask.answers = {0};
  ctrl.panic("panic %" PRId64, (s64)-4);
  dev.ldebug("debug %u", 5u);
  dev.pass("pass %u", 6u);
  // ACT_IGNORE silences info and error, but panic and pass lines are written all the same and ask
  // nothing.
  quiet.info("never");
  quiet.error("never");
  quiet.panic("still written");
  quiet.pass("also written");

  std::string z = kZeros;
  EXPECT_EQ(log(), z + "i[CTRL ] info 2\n" + z + "e[CTRL ] error three\n" + z +
                       "p[CTRL ] >>PANIC<< panic -4\n" + z + "d[KEYBO] debug 5\n" + z +
                       "s[KEYBO] >>PASS<< pass 6\n" + z + "p[QT   ] >>PANIC<< still written\n" + z +
                       "s[QT   ] >>PASS<< also written\n");
  // Of the two panics only ctrl's asks, since its panic action is still the default.
  ASSERT_EQ(ask.asked.size(), 1u);
  EXPECT_EQ(ask.asked[0], "[CTRL ] 3 panic -4");
}

// Lines written by two threads at once (the simulation and a display's server thread) come
// out whole, one after the other.
TEST_F(LogTest, LinesOfTwoThreadsStayWhole) {
  logfunctions a, b;
  a.put("AAAA");
  b.put("BBBB");
  const int kLines = 20000;
  std::thread other([&] {
    for (int i = 0; i < kLines; i++) b.info("%s", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
  });
  for (int i = 0; i < kLines; i++) a.info("%s", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  // The log is read only after the other thread has ended; otherwise its last lines could be
  // missing from the counts.
  other.join();
  std::string z = kZeros;
  const std::string line_a = z + "i[AAAA ] " + std::string(40, 'a');
  const std::string line_b = z + "i[BBBB ] " + std::string(40, 'b');
  std::string text = log();
  int count_a = 0, count_b = 0, broken = 0;
  // Each complete line must equal one of the two patterns. A line with text of both threads mixed
  // counts as broken, and the totals below show that none got lost.
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string line = text.substr(at, nl - at);
    if (line == line_a) {
      count_a++;
    } else if (line == line_b) {
      count_b++;
    } else {
      broken++;
    }
  }
  EXPECT_EQ(broken, 0);
  EXPECT_EQ(count_a, kLines);
  EXPECT_EQ(count_b, kLines);
}

TEST_F(LogTest, PrefixTemplateCodes) {
  logfunctions m;
  m.put("CTRL");
  qx_log_ticks_source = []() -> u64 { return 1234567; };
  qx_log_ip_source = []() -> u32 { return 0xfff0; };
  // %t is the tick count in eleven digits, %i the instruction pointer in eight hex digits, %e the
  // level letter and %d the module prefix. An unknown code is copied as it stands, %% gives one
  // percent sign and a lone % at the end is dropped. The space before the message stays even with
  // an empty template.
  struct {
    const char *templ;
    const char *line;
  } cases[] = {
      {"%t%e%d", "00001234567i[CTRL ] msg\n"},
      {"%i|%e", "0000fff0|i msg\n"},
      {"a%xb", "a%xb msg\n"},
      {"100%%", "100% msg\n"},
      {"end%", "end msg\n"},
      {"", " msg\n"},
  };
  std::string expected;
  for (auto &c : cases) {
    io->set_log_prefix(c.templ);
    m.info("msg");
    expected += c.line;
  }
  EXPECT_EQ(log(), expected);
}

TEST_F(LogTest, TemplateIsCutTo51Characters) {
  std::string longt(80, 'x');
  io->set_log_prefix(longt.c_str());
  EXPECT_EQ(std::string(io->get_log_prefix()), std::string(51, 'x'));
}

TEST_F(LogTest, LevelOutsideRangeWritesBlankLetter) {
  io->set_log_prefix("[%e]");
  // The format "odd" has no conversions, so no argument is ever read from this empty list.
  va_list ap{};
  io->out(7, "[X    ]", "odd", ap);
  EXPECT_EQ(log(), "[ ] odd\n");
}

TEST_F(LogTest, PutBuildsFiveCharacterPrefixes) {
  logfunctions m;
  struct {
    const char *name;
    const char *prefix;
  } cases[] = {{"KEYBOARD", "[KEYBO]"}, {"", "[     ]"}, {"IO", "[IO   ]"}, {"CTRL", "[CTRL ]"}};
  for (auto &c : cases) {
    m.put(c.name);
    EXPECT_STREQ(m.getprefix(), c.prefix) << c.name;
  }
  logfunctions blank;
  EXPECT_STREQ(blank.getprefix(), "[     ]");
}

TEST_F(LogTest, AlwaysContinueSilencesOnlyThatModule) {
  logfunctions a, b;
  a.put("A");
  b.put("B");
  // The 1 turns a's panic action into ACT_REPORT. If a asked again it would use up the 0 meant for
  // b, and the recorded questions would differ.
  ask.answers = {1, 0};
  a.panic("first");
  a.panic("second");  // no question any more
  b.panic("other");   // still asks
  ASSERT_EQ(ask.asked.size(), 2u);
  EXPECT_EQ(ask.asked[0], "[A    ] 3 first");
  EXPECT_EQ(ask.asked[1], "[B    ] 3 other");
  EXPECT_EQ(a.getonoff(LOGLEV_PANIC), ACT_REPORT);
  EXPECT_EQ(b.getonoff(LOGLEV_PANIC), ACT_ASK);
}

// A message a guest can repeat in a loop: its first five lines, then one an emulated second
// (1000 ticks here) with the count held back since the one before, then the rest at the end.
// Other messages keep their own count; a level that asks still asks every time.
u64 limit_clock = 0;

TEST_F(LogTest, LimitedLinesAreHeldBackToOneAnEmulatedSecond) {
  qx_log_ticks_source = []() -> u64 { return limit_clock; };
  qx_log_ticks_per_second = 1000;
  limit_clock = 0;
  logfunctions m;
  m.put("SER");
  // Lines count as the same message although their numbers differ. Writes 0 to 4 appear, the fifth
  // with the notice; 5 to 19 are held back, which makes 15.
  for (int i = 0; i < 20; i++) m.error_limited("com%d: write %d", 1, i);
  m.info_limited("other %d", 1);
  limit_clock = 999;
  // One tick short of a full second, so this is the 16th line held back; the next one, at 1000, is
  // written and reports the 16.
  m.error_limited("com%d: write %d", 1, 20);
  limit_clock = 1000;
  m.error_limited("com%d: write %d", 1, 21);
  limit_clock = 1500;
  // Only 500 ticks after the last written line, so these three are held back until the flush,
  // which repeats the text of write 21.
  for (int i = 22; i < 25; i++) m.error_limited("com%d: write %d", 1, i);
  // Ignored messages are not counted as held back either: the flush says nothing about these ten.
  m.setonoff(LOGLEV_INFO, ACT_IGNORE);
  for (int i = 0; i < 10; i++) m.info_limited("other %d", 2);
  m.flush_limited();
  m.flush_limited();  // nothing held back any more

  const std::string z = kZeros, t1000 = "00000001000", t1500 = "00000001500";
  std::string want;
  for (int i = 0; i < 4; i++) want += z + "e[SER  ] com1: write " + std::to_string(i) + "\n";
  want += z + "e[SER  ] com1: write 4 (further lines like this are held back to one per " +
          "emulated second)\n";
  want += z + "i[SER  ] other 1\n";
  want += t1000 + "e[SER  ] com1: write 21 (16 more like this held back since the last one)\n";
  want += t1500 + "e[SER  ] 3 more lines like this held back until the end: com1: write 21\n";
  EXPECT_EQ(log(), want);

  m.setonoff(LOGLEV_ERROR, ACT_ASK);
  ask.answers.assign(8, QX_LOG_ASK_CHOICE_CONTINUE);
  for (int i = 0; i < 8; i++) m.error_limited("com%d: write %d", 1, i);
  EXPECT_EQ(ask.asked.size(), 8u) << "a question is asked every time";
  // TearDown does not reset this value, so the test does it itself.
  qx_log_ticks_per_second = 0;
}

TEST_F(LogTest, FatalEndsTheRunWithItsExitStatus) {
  qx_quit_point_t quit_point;
  SIM->set_quit_context(&quit_point);
  logfunctions m;
  m.put("M");
  struct {
    int level;
    int status;
  } cases[] = {{LOGLEV_DEBUG, 1},
               {LOGLEV_INFO, 1},
               {LOGLEV_ERROR, 1},
               {LOGLEV_PANIC, 1},
               {LOGLEV_PASS, 101}};
  for (auto &c : cases) {
    // Binds the log to the test's file again for each round, as the round before ended in a fatal
    // exit.
    io->init_log(path.c_str());
    m.setonoff(c.level, ACT_FATAL);
    testing::internal::CaptureStderr();
    // Stays -1 if no exception arrives, so a fatal action that merely returns fails the check
    // below.
    int code = -1;
    try {
      switch (c.level) {
        case LOGLEV_DEBUG: m.ldebug("bye"); break;
        case LOGLEV_INFO: m.info("bye"); break;
        case LOGLEV_ERROR: m.error("bye"); break;
        case LOGLEV_PANIC: m.panic("bye"); break;
        case LOGLEV_PASS: m.pass("bye"); break;
      }
    } catch (qx_quit_exception &e) {
      code = e.exit_code;
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, c.status) << c.level;
    EXPECT_EQ(SIM->get_exit_code(), c.status);
    std::string rule(72, '=');
    EXPECT_NE(err.find(rule + "\nMirvo is exiting with the following message:\n[M    ] bye\n" +
                       rule + "\n"),
              std::string::npos)
        << err;
    // The level is no longer fatal on m when the next round tries another one.
    m.setonoff(c.level, ACT_REPORT);
  }
}

TEST_F(LogTest, AskAnswersQuitAndNoInterfaceEndTheRun) {
  qx_quit_point_t quit_point;
  SIM->set_quit_context(&quit_point);
  logfunctions m;
  m.put("M");
  // "die" marks the quit as the user's.
  ask.answers = {2};
  testing::internal::CaptureStderr();
  // The argument itself holds a conversion. It must come out as plain "%d", which shows that the
  // finished text is not used as a format again.
  EXPECT_THROW(m.panic("die %s", "%d"), qx_quit_exception);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(qx_user_quit, 1);
  EXPECT_NE(err.find("[M    ] die %d\n"), std::string::npos) << err;
  // No configuration interface answers: the run ends, not as the user's quit.
  io->init_log(path.c_str());
  SIM->set_notify_callback(nullptr, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_THROW(m.panic("nobody"), qx_quit_exception);
  testing::internal::GetCapturedStderr();
  // The flag was 1 after the first half, so 0 shows that it was cleared on the way.
  EXPECT_EQ(qx_user_quit, 0);
  EXPECT_EQ(SIM->get_exit_code(), 1);
}

TEST_F(LogTest, UnexpectedAnswerWarnsAndContinues) {
  logfunctions m;
  ask.answers = {-1};
  testing::internal::CaptureStderr();
  m.panic("odd answer");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WARNING: log_msg returned unexpected value -1\n");
}

// A module that panics again while its question is open.
logfunctions *nested = nullptr;
// Panics from inside the open question, through a second module, so the guard must hold across
// modules. Without it the inner panic would ask again, call this function again and never come to
// an end.
QxEvent *reenter(void *, QxEvent *ev) {
  if (ev->type == QX_SYNC_EVT_LOG_ASK) {
    nested->panic("inner");
    ev->retcode = 0;
  }
  return ev;
}

TEST_F(LogTest, AskDoesNotReenter) {
  logfunctions outer, inner;
  nested = &inner;
  SIM->set_notify_callback(reenter, nullptr);
  testing::internal::CaptureStderr();
  outer.panic("outer");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "logfunctions::ask() should not reenter!!\n");
}

TEST_F(LogTest, ModuleTableKeepsRegistrationOrder) {
  // Other modules may be registered already, so positions are counted from here.
  int before = io->get_n_logfns();
  auto *a = new logfunctions();
  auto *b = new logfunctions();
  auto *c = new logfunctions();
  ASSERT_EQ(io->get_n_logfns(), before + 3);
  // Removing the middle entry closes the gap: c moves from before + 2 to before + 1.
  delete b;
  EXPECT_EQ(io->get_logfn(before), a);
  EXPECT_EQ(io->get_logfn(before + 1), c);
  // Built with a null argument it does not join the table, so removing it must leave the count at
  // before + 2.
  logfunctions stranger(nullptr);
  io->remove_logfn(&stranger);  // not in the table: nothing changes
  EXPECT_EQ(io->get_n_logfns(), before + 2);
  delete a;
  delete c;
  EXPECT_EQ(io->get_n_logfns(), before);
}

TEST_F(LogTest, SetLogActionReachesEveryModule) {
  logfunctions a, b;
  io->set_log_action(LOGLEV_PANIC, ACT_REPORT);
  EXPECT_EQ(a.getonoff(LOGLEV_PANIC), ACT_REPORT);
  EXPECT_EQ(b.getonoff(LOGLEV_PANIC), ACT_REPORT);
  io->set_log_action(LOGLEV_PANIC, ACT_ASK);
}

TEST_F(LogTest, NamesOfLevelsAndActions) {
  const char *levels[] = {"DEBUG", "INFO", "ERROR", "PANIC", "PASS"};
  for (int i = 0; i < N_LOGLEV; i++) EXPECT_STREQ(io->getlevel(i), levels[i]);
  // Numbers on either side of the valid range 0 to 4 give "?" and do not index the name table.
  EXPECT_STREQ(io->getlevel(-1), "?");
  EXPECT_STREQ(io->getlevel(5), "?");
  EXPECT_STREQ(io->getaction(ACT_FATAL), "fatal");
}

TEST_F(LogTest, LogFileOpening) {
  EXPECT_EQ(std::string(io->get_logfn_name()), path);
  io->exit_log();
  EXPECT_EQ(io->get_logfd(), stderr);
  EXPECT_STREQ(io->get_logfn_name(), "/dev/stderr");
  io->exit_log();  // standard error bound: nothing changes
  EXPECT_EQ(io->get_logfd(), stderr);
  io->init_log("-");
  EXPECT_STREQ(io->get_logfn_name(), "/dev/stderr");
  // Capture starts before the failing open, because the error line goes to the standard error
  // stream that init_log falls back to.
  testing::internal::CaptureStderr();
  io->init_log("/nonexistent-dir/x.log");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(io->get_logfn_name(), "/dev/stderr");
  EXPECT_NE(err.find("e[IO   ] Couldn't open log file: /nonexistent-dir/x.log, using stderr "
                     "instead\n"),
            std::string::npos)
      << err;
  io->init_log(stdout);
  EXPECT_STREQ(io->get_logfn_name(), "/dev/stdout");
  // Leaves the log bound to the scratch file again, as SetUp had it, before TearDown stops it.
  io->init_log(path.c_str());
}

TEST(CenterPrint, PadsToTheMiddle) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  std::string line(24, 'x');
  line += '\n';  // 25 characters with the line break
  // The line break counts towards the width: (72 - 25) / 2 gives 23 spaces in front.
  qx_center_print(f, line.c_str(), 72);
  // open_memstream guarantees buf and len only after a flush or close, so the stream is closed
  // before buf is read; the buffer is then the caller's to free.
  std::fclose(f);
  EXPECT_EQ(std::string(buf), std::string(23, ' ') + line);
  std::free(buf);
}

}  // namespace
