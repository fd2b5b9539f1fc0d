// The serial guest from Debian's packages (profile "serial" of scripts/make-linux-guest.sh) keeps
// its kernel console on COM1 and answers the lines typed there. socat is the user's terminal on the
// port's socket server and on its local-socket pipe server: it sees the boot, and each line it
// types comes back from the guest's 8250 driver as "MIRVO got <line>".

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ports/guest_run_support.h"
#include "tests/support/linux_guest.h"
#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"

namespace {

using test_support::guest_report;
using test_support::read_file;
using test_support::write_file;

// The terminal: socat on the address $1, fed through a named pipe. Each line of typed.txt goes out
// only once the guest has answered the one before (the first once it is ready), so that nothing
// arrives while no one reads the port; every wait is bounded.
const char kTerminal[] = R"(set -u
mkfifo to_guest
timeout 200 socat -t 5 - "$1",retry=400,interval=0.05 < to_guest > client.out 2> client.err &
client=$!
exec 3> to_guest
await() {
  n=0
  until grep -qF -- "$1" client.out; do
    n=$((n + 1))
    if [ $n -gt 1800 ]; then echo "terminal: no \"$1\" from the guest" >> client.err; return 1; fi
    sleep 0.1
  done
}
ok=1
await "MIRVO ready" || ok=0
while [ $ok = 1 ] && IFS= read -r line; do
  printf '%s\n' "$line" >&3
  [ "$line" = quit ] && break
  await "MIRVO got $line" || ok=0
done < typed.txt
[ $ok = 1 ] && await "MIRVO done"
exec 3>&-
wait $client
)";

// A line longer than the receive FIFO many times over, so that it crosses the trigger level and
// the character time-out again and again.
std::string long_line() {
  std::string s;
  for (int i = 0; s.size() < 300; i++) s += "line-" + std::to_string(i) + "_";
  return s;
}

class SerialLinuxGuest : public ::testing::Test {
 protected:
  void SetUp() override {
    iso = test_support::linux_guest_file("serial.iso");
    if (iso.empty()) GTEST_SKIP() << test_support::kNoLinuxGuest;
    if (!guest_run::have_tool("socat")) GTEST_SKIP() << "socat is missing";
  }

  void TearDown() override {
    if (HasFailure()) {
      std::printf("the terminal's output:\n%s\n%s\nthe log:\n%s\n",
                  test_support::tail(client, 6000).c_str(),
                  read_file(dir.file("client.err")).c_str(), test_support::tail(log).c_str());
    }
  }

  // Boots the guest with `com1` as the port's line and types three lines on socat at `address`;
  // checks what every mode must show.
  void converse(const std::string &com1, const std::string &address) {
    const std::vector<std::string> typed = {"hello guest", "my password is hunter2", long_line()};
    std::string typed_text;
    for (const std::string &l : typed) typed_text += l + "\n";
    write_file(dir.file("typed.txt"), typed_text + "quit\n");
    write_file(dir.file("terminal.sh"), kTerminal);
    write_file(dir.file("rc"), test_support::linux_guest_machine() +
                                   "ata0-slave: type=cdrom, path=" + iso +
                                   ", status=inserted\n"
                                   "boot: cdrom\n" +
                                   com1);
    std::string cmd = "cd '" + dir.path() +
                      "' && { timeout 240 '" MIRVO_BINARY_DIR
                      "/mirvo' -q -f rc < /dev/null > out.txt 2> err.txt & pid=$!; "
                      "timeout 230 sh terminal.sh '" +
                      address + "'; wait $pid; }";
    std::system(cmd.c_str());
    client = read_file(dir.file("client.out"));
    log = read_file(dir.file("mirvo.log"));

    EXPECT_NE(read_file(dir.file("err.txt")).find("ACPI control: soft power off"),
              std::string::npos)
        << "the guest did not power off";
    EXPECT_NE(client.find("Linux version"), std::string::npos) << "the boot shows in socat";
    EXPECT_NE(client.find("Run /init as init process"), std::string::npos);
    EXPECT_NE(guest_report(client, "uart").find("ttyS0 at I/O 0x3f8 (irq = 4"), std::string::npos);
    EXPECT_NE(guest_report(client, "uart").find("is a 16550A"), std::string::npos);
    EXPECT_EQ(guest_report(client, "speed"), "115200");

    std::vector<std::string> answers;
    for (const std::string &l : test_support::lines_with(client, "MIRVO got ")) {
      answers.push_back(l.substr(l.find("MIRVO got ") + 10));
      if (!answers.back().empty() && answers.back().back() == '\r') answers.back().pop_back();
    }
    EXPECT_EQ(answers, typed);
    // Every typed byte reached the driver once: none lost at the FIFO, none doubled.
    std::string counts = guest_report(client, "counts");
    EXPECT_EQ(counts.substr(counts.find(" rx:") + 1), "rx:" + std::to_string(typed_text.size() + 5))
        << counts;
    EXPECT_NE(client.find("MIRVO done"), std::string::npos);

    for (const std::string &l : typed)
      EXPECT_EQ(log.find(l), std::string::npos) << "typed text in the log: " << l;
    for (const std::string &l : test_support::complaints(log))
      EXPECT_EQ(l.find("[SER"), std::string::npos) << l;
  }

  test_support::scratch_dir_t dir;
  std::string iso, client, log;
};

TEST_F(SerialLinuxGuest, ConsoleOnASocketServerReachedWithSocat) {
  std::string port = std::to_string(guest_run::free_tcp_port());
  converse("com1: enabled=1, mode=socket-server, dev=127.0.0.1:" + port + "\n",
           "TCP:127.0.0.1:" + port);
  EXPECT_NE(log.find("com1: waiting for client to connect (host:127.0.0.1, port:" + port + ")"),
            std::string::npos);
  EXPECT_NE(log.find("com1: client connected from 127.0.0.1:"), std::string::npos);
}

TEST_F(SerialLinuxGuest, ConsoleOnAPipeServerReachedWithSocat) {
  converse("com1: enabled=1, mode=pipe-server, dev=com1.sock\n", "UNIX-CONNECT:com1.sock");
  EXPECT_NE(log.find("com1: waiting for client to connect to com1.sock"), std::string::npos);
}

}  // namespace
