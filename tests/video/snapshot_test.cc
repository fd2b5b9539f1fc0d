// A headless run's text check: the null display, the VGA in text mode and the snapshot checker
// comparing the screen with a reference file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/video/vga_test_support.h"
#include "platform/plugin.h"
#include "ui/nogui.h"

using namespace vga_test;

namespace {

TEST(SnapshotTest, NullDisplayPassesWhenScreenMatchesReference) {
  settings();
  logfunctions::default_onoff[LOGLEV_PANIC] = ACT_REPORT;
  io->set_log_action(LOGLEV_PANIC, ACT_REPORT);
  fresh_port_map();
  FakeCmos cmos;
  qx_devices.cmos_dev = &cmos;
  settings().extension->set("none");
  settings().snapshot_check->set(1);
  // A refresh that falls in the vertical retrace draws nothing; tick 1000 lies outside it, so the
  // later timer call really draws.
  qx_pc_system.ticksTotal = 1000;

  // mkdtemp fills in the X's in place, hence a writable array. The test works inside this
  // directory because snapchk.txt is opened by relative name.
  char tmpl[] = "/tmp/mirvo-snapshot-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  char old_cwd[1024];
  ASSERT_NE(getcwd(old_cwd, sizeof(old_cwd)), nullptr);
  ASSERT_EQ(chdir(tmpl), 0);

  ASSERT_EQ(libnogui_LTX_plugin_init(nullptr, PLUGTYPE_OPTIONAL, 0, nullptr), 0);
  qx_gui->setonoff(LOGLEV_PASS, ACT_REPORT);
  qx_vga_c *vga = new qx_vga_c();
  qx_vga_set_smf_pointer(vga);
  qx_devices.vga_dev = vga;
  vga->init();
  vga->reset(RESET_HARDWARE);
  bool checker = false;
  for (auto &t : qx_pc_system.timer) checker |= t.inUse && std::string(t.name) == "snap_chk";
  EXPECT_TRUE(checker);

  set_mode(kMode03);
  const char *line = "Booting from Floppy...";
  // Row 1 starts 80 cells of 2 bytes in, at B80A0h; each cell is the character, then its
  // attribute.
  for (unsigned i = 0; line[i]; i++) {
    u8 pair[2] = {(u8)line[i], 0x07};
    qx_mem.dmaWritePhysical(0xB8000 + 80 * 2 + i * 2, 2, pair);
  }
  // One line per text row, without the trailing blanks: 1 empty, the message, 23 empty, 25 in all.
  std::string reference = "\n" + std::string(line) + "\n" + std::string(23, '\n');
  FILE *fp = fopen("snapchk.txt", "wb");
  ASSERT_NE(fp, nullptr);
  fwrite(reference.data(), 1, reference.size(), fp);
  fclose(fp);

  {
    LogCapture log;
    qx_gui_c::snapshot_checker(qx_gui);  // the screen has not been drawn yet
    EXPECT_FALSE(log.contains("PASS"));
  }
  // Calling the timer handler directly draws the screen without advancing emulated time, so the
  // second check has text to compare.
  vga->trigger_timer(vga);
  {
    LogCapture log;
    qx_gui_c::snapshot_checker(qx_gui);
    EXPECT_TRUE(log.contains(">>PASS<< Test Passed.")) << log.text();
  }

  {
    // The timer holds a pointer to the adapter, so it must go before the delete.
    qx_pc_system.deactivate_timer(vga->timer_handle);
    qx_pc_system.unregisterTimer(vga->timer_handle);
  }
  qx_devices.vga_dev = &qx_devices.stubs.vga;
  delete vga;
  ASSERT_EQ(chdir(old_cwd), 0);
  std::string cmd = std::string("rm -rf '") + tmpl + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
