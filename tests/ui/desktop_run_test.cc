// The mirvo program on a desktop (a virtual X server, DISPLAY set): every display back end and
// the dialogs' Quit end the run cleanly, with the exit status of a clean end; without an X
// display the desktop window says which display it could not open.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/mirvo_run.h"
#include "tests/support/rfb_wire.h"
#include "tests/support/scratch_files.h"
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
