// The mirvo program on a desktop (a virtual X server, DISPLAY set): every display back end and
// the dialogs' Quit end the run cleanly, with the exit status of a clean end; without an X
// display the desktop window says which display it could not open.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/machine/savestate_support.h"
#include "tests/support/mirvo_run.h"
#include "tests/support/rfb_wire.h"
#include "tests/support/scratch_files.h"
#include "tests/support/window_run.h"
#include "tests/support/xvfb.h"

namespace {

using test_support::command_output;
using test_support::demo_machine;
using test_support::guest_output;
using test_support::have_tool;
using test_support::kDemoGreeting;
using test_support::mirvo_run_t;
using test_support::read_file;
using test_support::run_mirvo_open_input;
using test_support::scratch_dir_t;
using test_support::tail;
using test_support::wait_for;
using test_support::write_file;
using test_support::XServer;

#ifdef MIRVO_HAVE_GTK

// An RFB client that connects as soon as the server of the run in `dir` listens (the server
// names its port in the log) and stays until the run ends.
struct rfb_client {
  int fd = -1;
  void connect(const scratch_dir_t &dir) {
    const std::string said = "listening for connections on port ";
    std::string err;
    size_t at = std::string::npos;
    wait_for(
        [&] {
          err = read_file(dir.file("err.txt")) + read_file(dir.file("mirvo.log"));
          at = err.find(said);
          return at != std::string::npos && err.find('\n', at) != std::string::npos;
        },
        30000);
    if (at == std::string::npos) return;
    fd = rfb_wire::connect_to("127.0.0.1", std::atoi(err.c_str() + at + said.size()));
    if (fd >= 0) rfb_wire::handshake(fd);
  }
  ~rfb_client() {
    if (fd >= 0) close(fd);
  }
};

// The default configuration interface (the dialogs) with each display; the demo powers off.
TEST(DesktopRun, EveryDisplayEndsCleanly) {
  if (!XServer::get().ok()) GTEST_SKIP() << "Xvfb is not installed";
  for (std::string display : {"nogui", "rfb", "win32"}) {
    SCOPED_TRACE(display);
    scratch_dir_t dir;
    write_file(dir.file("rc"), demo_machine(display));
    rfb_client client;
    mirvo_run_t run = run_mirvo_open_input(dir.path(), {"-q", "-f", "rc"}, "", {}, [&](pid_t) {
      if (display == "rfb") client.connect(dir);
    });
    EXPECT_EQ(run.status, 0) << tail(run.err) << tail(run.log);
    EXPECT_NE(guest_output(run.out).find(kDemoGreeting), std::string::npos);
    EXPECT_EQ(run.err.find("terminate called"), std::string::npos) << tail(run.err);
  }
}

// Quit in the start dialog ends the program, its GUI thread included.
TEST(DesktopRun, QuitInTheStartDialog) {
  if (!XServer::get().ok()) GTEST_SKIP() << "Xvfb is not installed";
  if (!have_tool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  scratch_dir_t dir;
  write_file(dir.file("rc"), demo_machine());
  std::string dialog;
  mirvo_run_t run = run_mirvo_open_input(dir.path(), {"-f", "rc"}, "", {}, [&](pid_t) {
    wait_for(
        [&] {
          dialog = command_output("xdotool search --name 'Mirvo Start Menu' | tail -1");
          return !dialog.empty();
        },
        30000);
    if (dialog.empty()) return;
    dialog.pop_back();
    // The pointer over the dialog gives it the keyboard; Alt+Q is the Quit button.
    std::system(("xdotool mousemove --window " + dialog + " 20 20 sleep 0.3 key alt+q").c_str());
  });
  ASSERT_FALSE(dialog.empty()) << tail(run.err);
  EXPECT_EQ(run.status, 0) << tail(run.err);
  EXPECT_EQ(run.err.find("terminate called"), std::string::npos) << tail(run.err);
  EXPECT_EQ(guest_output(run.out), "") << "the machine never started";
}

// Another X client destroying the window (xkill) ends the run with status 1, and the terminal
// says why before the end; the machine is still shut down its orderly way (the log closed).
TEST(DesktopRun, WindowDestroyedByAnotherClientSaysSo) {
  if (!XServer::get().ok()) GTEST_SKIP() << "Xvfb is not installed";
  if (!have_tool("xdotool") || !have_tool("xkill")) GTEST_SKIP() << "xdotool or xkill missing";
  scratch_dir_t dir;
  // SeaBIOS with nothing to boot runs until the run is ended.
  write_file(dir.file("rc"), std::string(test_support::kSeabiosMachine) + "boot: floppy\n");
  std::string rc = read_file(dir.file("rc"));
  rc.replace(rc.find("display_library: nogui"), 22, "display_library: win32");
  write_file(dir.file("rc"), rc);
  std::string window;
  mirvo_run_t run = run_mirvo_open_input(dir.path(), {"-q", "-f", "rc"}, "", {}, [&](pid_t pid) {
    wait_for(
        [&] {
          window = command_output("xdotool search --onlyvisible --pid " + std::to_string(pid) +
                                  " --name 'Mirvo - Display' 2>/dev/null | head -1");
          return !window.empty() &&
                 read_file(dir.file("mirvo.log")).find("[BIOS ]") != std::string::npos;
        },
        30000);
    if (window.empty()) return;
    window.pop_back();
    std::system(("xkill -id " + window + " > /dev/null 2>&1").c_str());
  });
  ASSERT_FALSE(window.empty()) << tail(run.err);
  EXPECT_EQ(run.status, 1) << tail(run.err) << tail(run.log);
  EXPECT_NE(run.err.find("the connection to the X display"), std::string::npos) << tail(run.err);
  EXPECT_NE(run.err.find("Mirvo is exiting with the following message:"), std::string::npos)
      << tail(run.err);
  EXPECT_NE(run.log.find("quit_sim called with exit code 1"), std::string::npos) << tail(run.log);
}

// The pixels of the status bar (the window's bottom rows) in the grey of an item whose light is
// off (the drive and lock-key items); -1 when no window or no screenshot came up. The count does
// not depend on where the items stand, which moves with the width of the IPS figure before them.
int unlit_item_pixels(const scratch_dir_t &dir, const test_support::window_run_t &run) {
  std::string window = run.window();
  if (window.empty()) return -1;
  // The items are written once the machine is built; a moment later they are on the screen.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  test_support::rgb_picture_t shot;
  if (!test_support::take_screenshot(dir, window, shot) || shot.height < 20) return -1;
  int count = 0;
  for (int y = shot.height - 20; y < shot.height; y++) {
    for (int x = 0; x < shot.width; x++) {
      const u_char *p = shot.at(x, y);
      count += p[0] == 0x80 && p[1] == 0x80 && p[2] == 0x80;
    }
  }
  return count;
}

// A machine restored with -r shows the same status-bar items as a fresh run of it (the lock-key
// lights here; the guest, SeaBIOS with nothing to boot, lights none of them).
TEST(DesktopRun, RestoredRunShowsTheStatusBarItems) {
  SKIP_WITHOUT_WINDOW();
  scratch_dir_t dir;
  std::string rc = std::string(test_support::kSeabiosMachine) + "boot: floppy\n";
  rc.replace(rc.find("display_library: nogui"), 22, "display_library: win32");
  write_file(dir.file("mirvorc"), rc);
  ASSERT_EQ(std::system(("mkdir '" + dir.file("state") + "'").c_str()), 0);
  ASSERT_EQ(test_support::save_running_machine(dir.path(), {"mirvo", "-q", "-f", "mirvorc"},
                                               5000000, {dir.file("state")}),
            0)
      << read_file(dir.file("err.txt"));
  int fresh = -1, restored = -1;
  {
    test_support::window_run_t run(dir, {"mirvo", "-q", "-f", "mirvorc"});
    fresh = unlit_item_pixels(dir, run);
  }
  ASSERT_GT(fresh, 0) << "the fresh run shows its items";
  {
    test_support::window_run_t run(dir, {"mirvo", "-q", "-r", "state"});
    restored = unlit_item_pixels(dir, run);
    EXPECT_EQ(run.log().find("cannot restore"), std::string::npos) << tail(run.log());
  }
  EXPECT_EQ(restored, fresh) << "the restored run's status bar shows other items";
}

TEST(DesktopRun, WindowNamesTheDisplayItCannotOpen) {
  struct Case {
    std::vector<std::string> env;
    const char *message;
  } cases[] = {
      {{"DISPLAY=:4242"}, "cannot open the X display ':4242'"},
      {{"DISPLAY"}, "cannot open the X display: DISPLAY is not set"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    scratch_dir_t dir;
    write_file(dir.file("rc"), demo_machine("win32"));
    mirvo_run_t run = run_mirvo_open_input(dir.path(), {"-q", "-f", "rc"}, "", c.env);
    EXPECT_EQ(run.status, 1) << tail(run.err);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << tail(run.err);
  }
}

#else

TEST(DesktopRun, NeedsGtk) {
  GTEST_SKIP() << "built without GTK 3 (libgtk-3-dev): the desktop display is left out";
}

#endif

}  // namespace
