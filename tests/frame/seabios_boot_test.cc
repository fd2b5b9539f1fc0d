// Runs the mirvo program on real firmware: Debian's SeaBIOS with SeaVGABIOS, no display window.
// The whole machine must carry the firmware's power-on self test through to its "No bootable
// device" message; the text screen is compared with a reference by the snapshot checker, which
// ends the run with ">>PASS<< Test Passed." when the screen matches.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The log lines that hold `needle`.
std::vector<std::string> lines_with(const std::string &text, const std::string &needle) {
  std::vector<std::string> found;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(needle) != std::string::npos) found.push_back(line);
  }
  return found;
}

// The tail of a long log, for failure messages.
std::string tail(const std::string &text, size_t n = 3000) {
  return text.size() > n ? text.substr(text.size() - n) : text;
}

class SeabiosBootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/mirvo_seabios_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    folder = dir;
  }
  void TearDown() override {
    if (HasFailure()) {
      std::printf("scratch folder kept: %s\n", folder.c_str());
      return;
    }
    std::string cmd = "rm -rf '" + folder + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // Runs mirvo in the scratch folder (standard input empty, host time bounded); the exit status.
  int run(const std::string &args, const std::string &env = "") {
    std::string cmd = "cd '" + folder + "' && " + env +
                      " timeout 240 '" MIRVO_BINARY_DIR "/mirvo' " + args +
                      " < /dev/null > out.txt 2> err.txt";
    int status = std::system(cmd.c_str());
    out = read_file(folder + "/out.txt");
    err = read_file(folder + "/err.txt");
    log = read_file(folder + "/mirvo.log");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void write(const std::string &name, const std::string &text) {
    std::ofstream(folder + "/" + name, std::ios::binary) << text;
  }

  std::string folder, out, err, log;
};

// The firmware's own messages on port 402h reach the log as BIOS info lines, in this order.
const char *const kPostMessages[] = {
    "i[BIOS ] SeaBIOS (version ",
    "No bootable device",
};

TEST_F(SeabiosBootTest, PostReachesNoBootableDeviceAndTheScreenMatches) {
  GTEST_SKIP() << "needs the far branch, software interrupt and protected-mode instructions "
                  "(JMP_Ap, INT, LGDT, MOV CR0 ...) that the processor does not run yet";
  write("snapchk.txt", read_file(MIRVO_SOURCE_DIR "/tests/frame/data/seabios_snapchk.txt"));
  write("mirvorc",
        "megs: 32\n"
        "romimage: file=" MIRVO_SEABIOS_DIR
        "/bios.bin\n"
        "vgaromimage: file=" MIRVO_SEABIOS_DIR
        "/vgabios-stdvga.bin\n"
        "display_library: nogui\n"
        "port_e9_hack: enabled=1\n"
        "text_snapshot_check: enabled=1\n"
        "panic: action=report\n"
        "log: mirvo.log\n");
  // The benchmark limit ends a run whose screen never matches.
  int status = run("-q -f mirvorc -benchmark 400");
  EXPECT_FALSE(lines_with(log, ">>PASS<< Test Passed.").empty()) << tail(log);
  EXPECT_EQ(status, 101) << err;
  EXPECT_NE(err.find("Test Passed."), std::string::npos) << err;

  size_t at = 0;
  for (const char *m : kPostMessages) {
    size_t next = log.find(m, at);
    EXPECT_NE(next, std::string::npos) << "missing or out of order: " << m;
    if (next != std::string::npos) at = next;
  }
  EXPECT_TRUE(lines_with(log, ">>PANIC<<").empty()) << tail(log);
  EXPECT_EQ(out.find("SeaBIOS (version "), 0u) << "the debug port E9h carries the same text";
}

// The repository's default configuration loads both ROMs from the share folder and starts the
// machine without a question or an error about its files.
TEST_F(SeabiosBootTest, DefaultConfigurationFindsItsRoms) {
  // The program finds share/ beside the parent of its own folder; a build folder elsewhere
  // names the source tree's share folder through QXSHARE instead.
  std::string binary_dir = MIRVO_BINARY_DIR;
  std::string parent = binary_dir.substr(0, binary_dir.find_last_of('/'));
  std::string env =
      parent == MIRVO_SOURCE_DIR ? "env -u QXSHARE" : "env QXSHARE='" MIRVO_SOURCE_DIR "/share'";
  int status = run("-q -f '" MIRVO_SOURCE_DIR "/mirvorc' -benchmark 1", env);
  EXPECT_EQ(status, 1) << err;
  EXPECT_EQ(lines_with(log, "ROM:").size(), 0u) << log;
  EXPECT_EQ(lines_with(log, "i[MEM0 ] rom at 0xfffe0000/131072 ('" MIRVO_SOURCE_DIR
                            "/share/seabios/bios.bin')")
                .size(),
            1u)
      << log;
  EXPECT_EQ(lines_with(log, "i[MEM0 ] rom at 0xc0000/39936 ('" MIRVO_SOURCE_DIR
                            "/share/seabios/vgabios-stdvga.bin')")
                .size(),
            1u)
      << log;
  EXPECT_FALSE(lines_with(log, "cpu loop quit, shutting down simulator").empty()) << tail(log);
}

}  // namespace
