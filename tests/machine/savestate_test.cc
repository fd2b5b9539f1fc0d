// A running machine saved at an arbitrary tick and restored with -r in a new process goes on
// exactly as a run that was never saved: the guest's further output and the log's tick stamps
// are the same, because simulated time is the instruction count.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>
#include <string>

#include "tests/machine/savestate_support.h"
#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"

namespace {

using test_support::counter_machine;
using test_support::guest_output;
using test_support::kFixedClock;
using test_support::log_after;
using test_support::read_file;
using test_support::run_mirvo;
using test_support::write_file;

class SaveRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch.path().empty()); }

  // Runs the machine of `rc` once whole, once saved at `tick` (twice into two folders) and once
  // resumed from the saved folder; `extra` is added to every command line. The runs take their
  // folders under `tag` in the scratch folder.
  void run_three_ways(const std::string &rc, u64 tick, const std::string &extra,
                      const std::string &tag = "run") {
    const std::string base = scratch.path() + "/" + tag;
    ASSERT_EQ(
        std::system(
            ("mkdir -p '" + base + "/ref' '" + base + "/save' '" + base + "/resume'").c_str()),
        0);
    for (const char *sub : {"/ref/rc", "/save/rc"}) write_file(base + sub, rc);
    ref = run_mirvo(base + "/ref", "-q -f rc " + extra);
    std::vector<std::string> args = {"mirvo", "-q", "-f", "rc"};
    if (!extra.empty()) {
      args.push_back(extra.substr(0, extra.find(' ')));
      args.push_back(extra.substr(extra.find(' ') + 1));
    }
    state = base + "/state";
    std::string again = base + "/state_again";
    ASSERT_EQ(std::system(("mkdir '" + state + "' '" + again + "'").c_str()), 0);
    ASSERT_EQ(test_support::save_running_machine(base + "/save", args, tick, {state, again}), 0)
        << read_file(base + "/save/err.txt");
    saved_out = read_file(base + "/save/out.txt");
    saved_log = read_file(base + "/save/mirvo.log");
    // The same moment saved twice gives the same folder.
    EXPECT_EQ(std::system(("diff -r '" + state + "' '" + again + "' > /dev/null").c_str()), 0);
    // Every list reads back what it wrote: the machine restored and saved at once gives the
    // same folder.
    std::string resaved = base + "/state_resaved";
    ASSERT_EQ(std::system(("mkdir '" + resaved + "'").c_str()), 0);
    std::vector<std::string> restore_args = {"mirvo"};
    if (!extra.empty()) restore_args.insert(restore_args.end(), args.begin() + 4, args.end());
    restore_args.push_back("-r");
    restore_args.push_back(state);
    ASSERT_EQ(test_support::save_running_machine(base + "/resume", restore_args, 0, {resaved}), 0);
    // Two values are known to differ: the host-clock stamp of the virtual timer, which is taken
    // afresh, and the baud rate of a serial port that was never set up (0), which a restore
    // gives a usable value as it is a divisor.
    EXPECT_EQ(std::system(("diff -r -I '^  last_real_time = ' -I '^    baudrate = 0$' -I '^    "
                           "baudrate = 115200$' '" +
                           state + "' '" + resaved + "'")
                              .c_str()),
              0);
    resumed = run_mirvo(base + "/resume", extra + " -r '" + state + "'");
    EXPECT_EQ(resumed.log.find("cannot restore"), std::string::npos) << resumed.log;
  }

  test_support::scratch_dir_t scratch;
  test_support::mirvo_run_t ref, resumed;
  std::string state, saved_out, saved_log;
};

TEST_F(SaveRestoreTest, CountingGuestResumesBitForBit) {
  std::string rc = counter_machine();
  const u64 tick = 291357;  // somewhere in the middle of the count
  run_three_ways(rc, tick, "");
  std::string whole = guest_output(ref.out);
  ASSERT_NE(whole.find("tick 150\n"), std::string::npos) << ref.err;
  std::string before = guest_output(saved_out);
  ASSERT_NE(before.find("tick 1\n"), std::string::npos);
  ASSERT_LT(before.size(), whole.size());
  EXPECT_EQ(before + guest_output(resumed.out), whole) << resumed.err;
  EXPECT_EQ(resumed.status, ref.status);
  // Restoring logs a few lines at the moment it resumes; after it the two logs are the same.
  u64 moment = test_support::resume_tick(resumed.log, tick);
  EXPECT_EQ(log_after(resumed.log, moment), log_after(ref.log, moment)) << resumed.log;
  EXPECT_NE(resumed.log.find("p[UNMP ] >>PANIC<< Shutdown port: shutdown requested"),
            std::string::npos);
}

// Guests of the processor tests saved part way: in protected mode between hardware task switches
// (and in a 16-bit task), and with the x87 unit holding values and pending exceptions.
TEST_F(SaveRestoreTest, ProtectedModeGuestsResumeBitForBit) {
  struct case_t {
    const char *guest;
    u64 tick;
  };
  for (const case_t &c :
       {case_t{"pm_task", 2500}, case_t{"pm_task", 5321}, case_t{"x87_report", 1234}}) {
    SCOPED_TRACE(std::string(c.guest) + " at " + std::to_string(c.tick));
    std::string rc = counter_machine();
    rc.replace(rc.find("savestate_counter"), std::strlen("savestate_counter"), c.guest);
    run_three_ways(rc, c.tick, "", std::string(c.guest) + std::to_string(c.tick));
    std::string whole = guest_output(ref.out);
    std::string before = guest_output(saved_out);
    ASSERT_LT(before.size(), whole.size());
    EXPECT_EQ(before + guest_output(resumed.out), whole);
    EXPECT_EQ(resumed.status, ref.status);
  }
}

TEST_F(SaveRestoreTest, SeabiosAtItsBootMenuResumesBitForBit) {
  // With a floppy and a hard disk, so that their controllers' state is saved with drives in it;
  // neither holds a boot sector.
  std::string floppy = scratch.file("floppy.img"), disk = scratch.file("disk.img");
  write_file(floppy, std::string(1474560, '\0'));
  write_file(disk, std::string(20 * 16 * 63 * 512, '\0'));
  std::string rc = std::string(test_support::kSeabiosMachine) + kFixedClock + "floppya: 1_44=\"" +
                   floppy + "\", status=inserted, write_protected=1\n" +
                   "ata0-master: type=disk, mode=flat, path=\"" + disk +
                   "\", cylinders=20, heads=16, spt=63\n" + "boot: floppy, disk\n";
  const u64 tick = 9876543;  // SeaBIOS waits at its boot menu prompt
  run_three_ways(rc, tick, "-benchmark 30");
  u64 moment = test_support::resume_tick(resumed.log, tick);
  std::string after = log_after(ref.log, moment);
  // A run started afresh would greet again; the resumed one goes straight on.
  EXPECT_EQ(resumed.log.find("i[BIOS ] Press ESC for boot menu.\n"), std::string::npos);
  ASSERT_NE(after.find("i[BIOS ] Booting from Floppy...\n"), std::string::npos) << ref.log;
  ASSERT_NE(after.find("i[BIOS ] No bootable device."), std::string::npos) << ref.log;
  EXPECT_EQ(log_after(resumed.log, moment), after) << resumed.err;
  EXPECT_EQ(resumed.status, ref.status);
  EXPECT_EQ(guest_output(saved_out) + guest_output(resumed.out), guest_output(ref.out));
}

// Image paths relative to the folder the saved run started in: the restore finds the images
// from another working folder (the saved configuration names them from the root), and a folder
// whose configuration still names them relative (as older folders did) restores from the folder
// they are relative to.
TEST_F(SaveRestoreTest, RelativeImagePathsRestoreFromAnyFolder) {
  const std::string base = scratch.path() + "/relative";
  for (const char *sub : {"/ref", "/save"}) {
    ASSERT_EQ(std::system(("mkdir -p '" + base + sub + "'").c_str()), 0);
    write_file(base + sub + "/floppy.img", std::string(1474560, '\0'));
    write_file(base + sub + "/disk.img", std::string(20 * 16 * 63 * 512, '\0'));
  }
  std::string rc = std::string(test_support::kSeabiosMachine) + kFixedClock +
                   "floppya: 1_44=floppy.img, status=inserted, write_protected=1\n"
                   "ata0-master: type=disk, mode=flat, path=disk.img, cylinders=20, heads=16, "
                   "spt=63\n"
                   "boot: floppy, disk\n";
  const u64 tick = 9876543;
  run_three_ways(rc, tick, "-benchmark 30", "relative");
  std::string config = read_file(state + "/config");
  EXPECT_NE(config.find(base + "/save/disk.img"), std::string::npos) << config;
  EXPECT_NE(config.find(base + "/save/floppy.img"), std::string::npos) << config;
  u64 moment = test_support::resume_tick(resumed.log, tick);
  std::string after = log_after(ref.log, moment);
  ASSERT_NE(after.find("i[BIOS ] No bootable device."), std::string::npos) << ref.log;
  EXPECT_EQ(log_after(resumed.log, moment), after) << resumed.err;
  EXPECT_EQ(resumed.status, ref.status);

  std::string old_state = base + "/old_state";
  ASSERT_EQ(std::system(("cp -r '" + state + "' '" + old_state + "'").c_str()), 0);
  std::string relative = config;
  for (size_t at; (at = relative.find(base + "/save/")) != std::string::npos;)
    relative.erase(at, base.size() + 6);
  write_file(old_state + "/config", relative);
  test_support::mirvo_run_t old = run_mirvo(base + "/save", "-benchmark 30 -r '" + old_state + "'");
  EXPECT_EQ(old.log.find("cannot restore"), std::string::npos) << old.log;
  EXPECT_EQ(log_after(old.log, moment), after) << old.err;
}

// SeaBIOS on a machine with the Cirrus card, an NE2000 and a UHCI controller with a mouse: every
// one of their lists reads back what it wrote, and the run goes on as before.
TEST_F(SaveRestoreTest, SeabiosWithAddInCardsResumesBitForBit) {
  std::string rc = std::string(test_support::kSeabiosMachine) + kFixedClock +
                   "vgaromimage: file=" MIRVO_SEABIOS_DIR
                   "/vgabios-cirrus.bin\n"
                   "vga: extension=cirrus\n"
                   "i440fxsupport: enabled=1, slot1=cirrus, slot2=ne2k\n"
                   "ne2k: enabled=1, mac=b0:c4:20:00:00:01, ethmod=null, ethdev=eth0\n"
                   "usb_uhci: enabled=1, port1=mouse\n";
  const u64 tick = 8765432;
  run_three_ways(rc, tick, "-benchmark 30");
  u64 moment = test_support::resume_tick(resumed.log, tick);
  std::string after = log_after(ref.log, moment);
  ASSERT_NE(after.find("i[BIOS ] No bootable device."), std::string::npos) << ref.log;
  EXPECT_EQ(log_after(resumed.log, moment), after) << resumed.err;
  EXPECT_EQ(resumed.status, ref.status);
}

// The number (from 1) of the first line of `text` holding `what`; -1 when none does.
int line_of(const std::string &text, const std::string &what) {
  size_t at = text.find(what);
  if (at == std::string::npos) return -1;
  return 1 + (int)std::count(text.begin(), text.begin() + (long)at, '\n');
}

// Replaces the first `from` in the file; the number of its line, or -1.
int replace_in(const std::string &path, const std::string &from, const std::string &to) {
  std::string text = read_file(path);
  int line = line_of(text, from);
  if (line > 0) write_file(path, text.replace(text.find(from), from.size(), to));
  return line;
}

// Replaces the whole first line that begins with `prefix` by `to` (nothing: the line goes; the
// same text twice: it is repeated); the number of that line, or -1.
int replace_line(const std::string &path, const std::string &prefix, const std::string &to) {
  std::string text = read_file(path);
  size_t at = text.find("\n" + prefix);
  if (at == std::string::npos) return -1;
  at++;
  size_t end = text.find('\n', at) + 1;
  int line = line_of(text, text.substr(at, end - at));
  write_file(path, text.replace(at, end - at, to));
  return line;
}

// The number of lines of a file.
int lines_in(const std::string &path) {
  std::string text = read_file(path);
  return (int)std::count(text.begin(), text.end(), '\n');
}

// A corrupt folder is refused whole: the log names the file and the line, and the machine starts
// afresh from the saved configuration (the guest counts from the beginning, as in a run that was
// never saved).
TEST_F(SaveRestoreTest, CorruptFoldersAreRefusedWhole) {
  std::string rc = counter_machine();
  const u64 tick = 291357;
  run_three_ways(rc, tick, "");
  const std::string whole = guest_output(ref.out);

  // Each spoiler damages a copy of the folder and gives the number of the line the log must
  // name (0: the file as a whole).
  struct corruption_t {
    const char *what;
    const char *file;
    std::function<int(const std::string &path)> spoil;
    std::string message;
  };
  std::vector<corruption_t> cases = {
      {"missing file", "pic",
       [](const std::string &p) { return std::remove(p.c_str()) == 0 ? 0 : -1; },
       "cannot be opened"},
      {"data file name with ../", "memory",
       [](const std::string &p) {
         return replace_in(p, "ram = memory.ram", "ram = ../state/memory.ram");
       },
       "the data file name '../state/memory.ram' leaves the folder"},
      {"bad memory-mapping block", "memory",
       [](const std::string &p) { return replace_in(p, "blk15 = -1", "blk15 = 16"); },
       "the value 16 of 'memory.mapping.blk15' is out of range -1 to 15"},
      {"extra closing brace", "pic",
       [](const std::string &p) {
         std::string text = read_file(p);
         write_file(p, text + "}\n");
         return (int)std::count(text.begin(), text.end(), '\n') + 1;
       },
       "'}' without an open list"},
      {"truncated file", "cpu0",
       [](const std::string &p) {
         std::string text = read_file(p).substr(0, 5000);
         write_file(p, text);
         return (int)std::count(text.begin(), text.end(), '\n') + 1;
       },
       "the last line is cut short"},
      {"truncated data file", "memory",
       [](const std::string &p) {
         if (truncate((p + ".ram").c_str(), 4096) != 0) return -1;
         return line_of(read_file(p), "ram = memory.ram");
       },
       "the data file 'memory.ram' holds 4096 bytes, not 16777216"},
      {"countdown of 0", "pc_system",
       [](const std::string &p) {
         std::string text = read_file(p);
         size_t at = text.find("  currCountdown = ");
         size_t end = text.find('\n', at);
         if (at == std::string::npos) return -1;
         write_file(p, text.replace(at, end - at, "  currCountdown = 0"));
         return line_of(text, "  currCountdown = 0");
       },
       "the value 0 of 'pc_system.currCountdown' is out of range 1 to 4294967295"},
      // The folder's own configuration sets "panic: action=report": an unknown line is refused
      // all the same.
      {"unknown line", "pic",
       [](const std::string &p) {
         std::string text = read_file(p);
         write_file(p, text.insert(text.find('\n') + 1, "  bogus = 1\n"));
         return 2;
       },
       "unknown parameter 'bogus'"},
      {"deleted line", "virt_timer",
       [](const std::string &p) {
         return replace_line(p, "  last_sequential_time = ", "") < 0 ? -1 : lines_in(p);
       },
       "the line of 'virt_timer.last_sequential_time' is missing"},
      {"repeated line", "virt_timer",
       [](const std::string &p) {
         std::string text = read_file(p);
         size_t at = text.find("\n  usec_per_second = ") + 1;
         std::string copy = text.substr(at, text.find('\n', at) + 1 - at);
         int line = replace_line(p, "  usec_per_second = ", copy + copy);
         return line < 0 ? -1 : line + 1;
       },
       "the line of 'usec_per_second' appears twice"},
      // Restored as it stands, this made the restore spin for ever.
      {"next timer event moved", "virt_timer",
       [](const std::string &p) {
         if (replace_line(p, "  timers_next_event_time = ", "  timers_next_event_time = 0xff\n") <
             0)
           return -1;
         return line_of(read_file(p), "  virtual_next_event_time = ");
       },
       "the next virtual event does not follow from current_timers_time, timers_next_event_time "
       "and current_virtual_time"},
      {"timer due in the past", "virt_timer",
       [](const std::string &p) {
         // The null timer of slot 0, due a microsecond ago.
         std::string text = read_file(p);
         u64 now =
             std::strtoull(text.c_str() + text.find("  current_timers_time = ") + 24, nullptr, 10);
         return replace_line(
             p, "      timeToFire = ", "      timeToFire = " + std::to_string(now - 1) + "\n");
       },
       "the timer is due outside its period from the timer clock"},
      {"value out of range", "cpu0",
       [](const std::string &p) { return replace_in(p, "  CR0 = 0x", "  CR0 = 0x1"); },
       "the value 0x1"},
  };
  int n = 0;
  for (const corruption_t &c : cases) {
    SCOPED_TRACE(c.what);
    std::string copy = scratch.path() + "/bad" + std::to_string(n);
    std::string run_in = scratch.path() + "/run" + std::to_string(n++);
    ASSERT_EQ(
        std::system(("cp -r '" + state + "' '" + copy + "' && mkdir '" + run_in + "'").c_str()), 0);
    std::string file = copy + "/" + c.file;
    int line = c.spoil(file);
    ASSERT_GE(line, 0);
    test_support::mirvo_run_t r = run_mirvo(run_in, "-r '" + copy + "'");
    std::string where = "restore: " + file + (line ? ":" + std::to_string(line) : "") + ": ";
    size_t at = r.log.find(where);
    ASSERT_NE(at, std::string::npos) << where << "\n" << r.log.substr(0, 4000);
    EXPECT_EQ(r.log.compare(at + where.size(), c.message.size(), c.message), 0)
        << r.log.substr(at, 200);
    EXPECT_NE(r.log.find(">>PANIC<< cannot restore hardware state"), std::string::npos);
    EXPECT_EQ(guest_output(r.out), whole);  // nothing was loaded: the count starts afresh
  }
}

}  // namespace
