// Runs the mirvo program on real firmware: Debian's SeaBIOS with SeaVGABIOS, no display window.
// The whole machine must carry the firmware's power-on self test through to its "No bootable
// device" message; the text screen is compared with a reference by the snapshot checker, which
// ends the run with ">>PASS<< Test Passed." when the screen matches.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/mirvo_run.h"

namespace {

using test_support::guest_output;

std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

using test_support::lines_with;
using test_support::tail;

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
  // Runs mirvo in the scratch folder; the exit status.
  int run(const std::string &args, const std::string &env = "") {
    test_support::mirvo_run_t r = test_support::run_mirvo(folder, args, env);
    out = r.out;
    err = r.err;
    log = r.log;
    return r.status;
  }
  void write(const std::string &name, const std::string &text) {
    std::ofstream(folder + "/" + name, std::ios::binary) << text;
  }

  std::string folder, out, err, log;
};

const char *const kMachine = test_support::kSeabiosMachine;

// SeaBIOS's own messages, in the order of its power-on self test; each one needs a part of the
// machine to answer as a PC does (CMOS memory size, PCI enumeration and the PIIX3 interrupt
// routing, the ACPI timer, the processor count, the keyboard controller, the boot order).
const char *const kPostMessages[] = {
    "i[BIOS ] SeaBIOS (version ",
    "i[BIOS ] RamSize: 0x02000000 [cmos]\n",
    "i[BIOS ] === PCI device probing ===\n",
    "i[BIOS ] PIIX3/PIIX4 init: elcr=00 0c\n",
    "i[BIOS ] Using pmtimer, ioport 0xb008\n",
    "i[BIOS ] Found 1 cpu(s) max supported 1 cpu(s)\n",
    "i[BIOS ] Scan for VGA option rom\n",
    "i[BIOS ] PS2 keyboard initialized\n",
    "i[BIOS ] Press ESC for boot menu.\n",
    "i[BIOS ] Booting from Floppy...\n",
    "i[BIOS ] Booting from Hard Disk...\n",
    "i[BIOS ] No bootable device.  Retrying in 60 seconds.\n",
};

// Panics and errors a real PC would not give.
std::vector<std::string> unexpected_complaints(const std::string &log) {
  std::vector<std::string> found;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    bool panic = line.find(">>PANIC<<") != std::string::npos;
    bool error = line.size() > 11 && line[11] == 'e';
    if (!panic && !error) continue;
    found.push_back(line);
  }
  return found;
}

// The position of each message of kPostMessages in `log`, searched in order from `from`; npos
// for a missing one (and the rest are searched from the last one found).
size_t find_post_messages(const std::string &log, size_t from) {
  size_t at = from;
  for (const char *m : kPostMessages) {
    size_t next = log.find(m, at);
    EXPECT_NE(next, std::string::npos) << "missing or out of order: " << m << "\n" << tail(log);
    if (next == std::string::npos) return next;
    at = next;
  }
  return at;
}

TEST_F(SeabiosBootTest, PostReachesNoBootableDeviceAndRetriesAfterAReset) {
  write("mirvorc", kMachine);
  // The test and its boot menu prompt take about 16 million ticks; SeaBIOS then waits 60
  // emulated seconds (240 million ticks at the default 4 million per second), resets the machine
  // through the reset control register CF9h and runs the whole test again.
  EXPECT_EQ(run("-q -f mirvorc -benchmark 280"), 0) << err;
  size_t first = find_post_messages(log, 0);
  ASSERT_NE(first, std::string::npos);
  size_t reset = log.find("i[SYS  ] qx_pc_system_c::Reset(HARDWARE) called\n", first);
  ASSERT_NE(reset, std::string::npos) << tail(log);
  EXPECT_NE(find_post_messages(log, reset), std::string::npos);
  EXPECT_EQ(unexpected_complaints(log), std::vector<std::string>{});
}

// SeaBIOS finds the VGA BIOS behind the PCI VGA's expansion ROM base register, copies it to
// C0000h and runs it; SeaVGABIOS sets the text mode on which SeaBIOS then writes its messages.
TEST_F(SeabiosBootTest, TextScreenShowsTheBannerAndNoBootableDevice) {
  write("mirvorc", std::string(kMachine) +
                       "i440fxsupport: enabled=1, slot1=pcivga\n"
                       "text_snapshot_check: enabled=1\n");
  write("snapchk.txt", read_file(MIRVO_SOURCE_DIR "/tests/machine/data/seabios_snapchk.txt"));
  // The snapshot checker compares the screen every emulated second; the limit ends a run whose
  // screen never matches.
  int status = run("-q -f mirvorc -benchmark 60");
  EXPECT_EQ(lines_with(log, ">>PASS<< Test Passed.").size(), 1u) << tail(log);
  EXPECT_EQ(status, 101) << err;
  EXPECT_NE(err.find("Test Passed."), std::string::npos) << err;
  EXPECT_NE(find_post_messages(log, 0), std::string::npos);
  EXPECT_EQ(lines_with(log, "i[BIOS ] Running option rom at c000:0003").size(), 1u) << tail(log);
  EXPECT_EQ(lines_with(log, "i[BIOS ] Start SeaVGABIOS (version ").size(), 1u) << tail(log);
  EXPECT_EQ(lines_with(log, "i[BIOS ] set VGA mode 3").size(), 1u) << tail(log);
  // SeaVGABIOS finds the display extension and its frame buffer behind the PCI VGA's BAR 0.
  EXPECT_EQ(lines_with(log, "i[BIOS ] VBE DISPI: lfb_addr=").size(), 1u) << tail(log);
  EXPECT_EQ(lines_with(log, "No VBE DISPI interface detected").size(), 0u);
  EXPECT_EQ(lines_with(log, "VBE unknown Display Interface").size(), 0u);
  EXPECT_EQ(unexpected_complaints(log), std::vector<std::string>{});
}

// A guest of our own (guests/vbe_lfb.asm) as the system ROM runs SeaVGABIOS's initialisation,
// finds a 1024x768 mode with 32 bits per pixel in the BIOS's mode list, sets it with the linear
// frame buffer and draws into it; pixels read back through the frame buffer and the banked window.
TEST_F(SeabiosBootTest, GuestSetsAVesaModeFromTheBiosModeList) {
  write("mirvorc",
        "megs: 32\n"
        "romimage: file=" MIRVO_BINARY_DIR
        "/guests/vbe_lfb.bin\n"
        "vgaromimage: file=" MIRVO_SEABIOS_DIR
        "/vgabios-stdvga.bin\n"
        "i440fxsupport: enabled=1, slot1=pcivga\n"
        "display_library: nogui\n"
        "port_e9_hack: enabled=1\n"
        "panic: action=report\n"
        "log: mirvo.log\n");
  EXPECT_EQ(run("-q -f mirvorc -benchmark 100"), 0) << err;
  EXPECT_NE(out.find("calling the video BIOS\n"
                     "video BIOS initialised\n"
                     "VESA version 0300 memory 64k units 0100\n"
                     "mode 1024x768x32 in the list, lfb e0000000 pitch 1000\n"),
            std::string::npos)
      << out << tail(log);
  // The mode number is SeaVGABIOS's own; the linear frame buffer bit comes back with it.
  EXPECT_NE(out.find("mode set 41"), std::string::npos) << out;
  EXPECT_NE(out.find("last pixel 0003ffff window pixel (3,1) 00000301\n"), std::string::npos)
      << out;
  EXPECT_EQ(
      lines_with(log, "i[CLVGA] VBE enabling x 1024, y 768, bpp 32, 3145728 bytes visible").size(),
      1u)
      << tail(log);
  EXPECT_EQ(lines_with(log, "Shutdown port: shutdown requested").size(), 1u) << tail(log);
  EXPECT_EQ(lines_with(log, ">>PANIC<<").size(), 1u) << tail(log);  // only the shutdown's
}

// The bundled demo: SeaBIOS boots the floppy image built from guests/demo.asm, which greets on
// the debug port and ends the run through the shutdown port.
TEST_F(SeabiosBootTest, DemoFloppyGreetsAndShutsDown) {
  write("mirvorc", std::string(kMachine) + "floppya: 1_44=" MIRVO_BINARY_DIR
                                           "/guests/demo.bin, status=inserted\n"
                                           "boot: floppy\n");
  run("-q -f mirvorc -benchmark 40");
  EXPECT_EQ(guest_output(out), "Hello from the Mirvo demo guest!\n") << out;
  EXPECT_EQ(lines_with(log, "Shutdown port: shutdown requested").size(), 1u) << tail(log);
  EXPECT_EQ(lines_with(log, "i[BIOS ] Booting from Floppy...").size(), 1u) << tail(log);
}

// The repository's default configuration loads both ROMs from the share folder, runs the
// power-on self test without a question, a panic or an error about its files and boots the demo
// floppy, which it finds in build/guests below the folder it runs in.
TEST_F(SeabiosBootTest, DefaultConfigurationBootsTheDemoFloppy) {
  std::filesystem::create_directories(folder + "/build/guests");
  std::filesystem::copy_file(MIRVO_BINARY_DIR "/guests/demo.bin",
                             folder + "/build/guests/demo.bin");
  // The program finds share/ beside the parent of its own folder; a build folder elsewhere
  // names the source tree's share folder through QXSHARE instead.
  std::string binary_dir = MIRVO_BINARY_DIR;
  std::string parent = binary_dir.substr(0, binary_dir.find_last_of('/'));
  std::string env =
      parent == MIRVO_SOURCE_DIR ? "env -u QXSHARE" : "env QXSHARE='" MIRVO_SOURCE_DIR "/share'";
  // The default machine keeps emulated time behind the host clock; the test lets it run free. At
  // the machine's ips the boot menu's wait alone takes some 250 million ticks.
  int status = run("-q -f '" MIRVO_SOURCE_DIR "/mirvorc' -benchmark 600 'clock: sync=none'", env);
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(guest_output(out), "Hello from the Mirvo demo guest!\n") << out;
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
  EXPECT_EQ(lines_with(log, "i[BIOS ] Booting from Floppy...").size(), 1u) << tail(log);
  // The demo ends the run through the shutdown port, whose panic is how a power-off is reported.
  std::vector<std::string> complaints = unexpected_complaints(log);
  ASSERT_EQ(complaints.size(), 1u) << tail(log);
  EXPECT_NE(complaints[0].find(">>PANIC<< Shutdown port: shutdown requested"), std::string::npos)
      << complaints[0];
}

}  // namespace
