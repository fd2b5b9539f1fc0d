// The processor loop on real guest code: a ROM that starts at F000:FFF0, enters RAM code through
// an exception, modifies its own code, takes a timer interrupt and reports through port 8900h.
// The interrupt controller is a small fake that answers vector 8.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "platform/plugin.h"
#include "platform/devices.h"
#include "platform/memory.h"
#include "platform/pc_system.h"
#include "tests/cpu/system_fake_plugins.h"

namespace {

const u64 MB = 0x100000;

std::vector<u8> g_report;

void report_port(void *, u32, u32 value, unsigned) {
  g_report.push_back((u8)value);
  if ((u8)value == 0xFF) {
    // End of the report: stop the run at the next instruction boundary.
    qx_pc_system.quit_requested = 1;
    qx_cpu.async_event |= 1;
  }
}

class fake_pic_c : public qx_pic_stub_c {
 public:
  u8 IAC() override {
    acks++;
    qx_cpu.set_INTR(0);
    return 8;
  }
  unsigned acks = 0;
};

fake_pic_c g_pic;

system_quiet_cmos_c g_cmos;

void raise_timer_irq(void *) {
  qx_cpu.set_INTR(1);
}

// Ends a run that went astray.
void watchdog(void *) {
  qx_pc_system.quit_requested = 1;
  qx_cpu.async_event |= 1;
}

}  // namespace

SYSTEM_FAKE_CMOS_AND_PIC(g_cmos, g_pic)

namespace {

class BootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx_cpu.setonoff(LOGLEV_DEBUG, ACT_IGNORE);
    if (!getenv("BOOT_TRACE")) qx_cpu.setonoff(LOGLEV_INFO, ACT_IGNORE);
    qx_mem.setonoff(LOGLEV_INFO, ACT_IGNORE);
    qx_pc_system.initialize(1000000);
    qx_pc_system.set_enable_a20(1);
    qx_mem.init_memory(16 * MB, 16 * MB);
    system_fake_install_devices();
    qx_devices.init(&qx_mem);
    ASSERT_TRUE(qx_devices.register_io_write_handler(nullptr, report_port, 0x8900, "report", 1));
    qx_cpu.initialize();
    g_report.clear();
  }
  // Loads guests/<name>.bin as the system ROM and resets the processor.
  void boot(const char *name) {
    std::string rom = std::string(MIRVO_BINARY_DIR) + "/guests/" + name + ".bin";
    qx_mem.load_ROM(rom.c_str(), 0, 0);
    qx_cpu.reset(RESET_HARDWARE);
  }
  void TearDown() override {
    qx_devices.unregister_io_write_handler(nullptr, report_port, 0x8900, 1);
    qx_devices.pic_dev = &qx_devices.stubs.pic;
    qx_devices.cmos_dev = &qx_devices.stubs.cmos;
    qx_pc_system.exit();
    qx_devices.tick_timer = TIMER_HANDLE_NONE;
    qx_mem.cleanup_memory();
  }
};

TEST_F(BootTest, RomRunsTakesATimerInterruptAndSurvivesSelfModifyingCode) {
  boot("cpu_boot");
  qx_pc_system.register_timer_ticks(nullptr, raise_timer_irq, 3000, 0, 1, "test irq");
  qx_pc_system.register_timer_ticks(nullptr, watchdog, 2000000, 0, 1, "watchdog");
  qx_cpu.trace = 1;  // counts every instruction the loop starts
  qx_cpu.icount = 0;
  u64 start = qx_pc_system.elapsed_ticks();
  qx_cpu.cpu_loop(0);

  ASSERT_EQ(g_report.size(), 6u) << "stopped at " << std::hex
                                 << qx_cpu.sregs[QX_SEG_REG_CS].selector.value << ":"
                                 << qx_cpu.RIP();
  EXPECT_EQ(g_report[0], 'S');  // the rewritten immediate was used
  EXPECT_EQ(g_report[1], 'T');  // the timer interrupt ran its handler
  EXPECT_EQ(g_report[2], 5);    // REP STOSB stored five bytes
  EXPECT_EQ(g_pic.acks, 1u);
  unsigned copied = g_report[3] | (g_report[4] << 8);
  EXPECT_GT(copied, 16u);
  // One tick per instruction, plus one per further iteration of the two repeated strings.
  u64 ticks = qx_pc_system.elapsed_ticks() - start;
  EXPECT_EQ(ticks, qx_cpu.icount + (copied - 1) + (5 - 1));
  EXPECT_GT(ticks, 3000u);
}

TEST_F(BootTest, FirstFetchIsAtTheResetVector) {
  boot("cpu_boot");
  EXPECT_EQ(qx_cpu.sregs[QX_SEG_REG_CS].cache.u.segment.base + qx_cpu.RIP(), 0xFFFFFFF0u);
  EXPECT_EQ(qx_cpu.dr6, 0xFFFF0FF0u);
  EXPECT_EQ(qx_cpu.dr7, 0x400u);
  EXPECT_EQ(qx_cpu.cr0, 0x60000010u);
  EXPECT_EQ(qx_cpu.apicbase, 0xFEE00900u);
  EXPECT_EQ(qx_cpu.get_reg32(2), qx_cpu.get_cpu_version_information());
  qx_cpu.prefetch();
  EXPECT_EQ(qx_cpu.fetch_phys_page, 0xFFFFF000u);
}

TEST_F(BootTest, ProtectedModeWithPagingAndAPageFault) {
  boot("cpu_paging");
  qx_pc_system.register_timer_ticks(nullptr, watchdog, 2000000, 0, 1, "watchdog");
  qx_cpu.cpu_loop(0);
  std::string report(g_report.begin(), g_report.end());
  EXPECT_EQ(report, std::string("PXF\xFF"))
      << "stopped at " << std::hex << qx_cpu.sregs[QX_SEG_REG_CS].selector.value << ":"
      << qx_cpu.RIP() << " mode " << qx_cpu.cpu_mode << " cr2 " << qx_cpu.cr2;
  EXPECT_EQ(qx_cpu.cpu_mode, (u32)QX_MODE_IA32_PROTECTED);
  EXPECT_TRUE(qx_cpu.cr0 & 0x80000000);
}

TEST_F(BootTest, LongModeWithRipRelativeCodeAndAPageFault) {
  boot("cpu_long");
  qx_pc_system.register_timer_ticks(nullptr, watchdog, 2000000, 0, 1, "watchdog");
  qx_cpu.cpu_loop(0);
  std::string report(g_report.begin(), g_report.end());
  EXPECT_EQ(report, std::string("LRF\xFF"))
      << "stopped at " << std::hex << qx_cpu.sregs[QX_SEG_REG_CS].selector.value << ":"
      << qx_cpu.RIP() << " mode " << qx_cpu.cpu_mode << " cr2 " << qx_cpu.cr2;
  EXPECT_EQ(qx_cpu.cpu_mode, (u32)QX_MODE_LONG_64);
}

TEST_F(BootTest, SoftwareResetKeepsTheFpuAndSseState) {
  boot("cpu_boot");
  qx_cpu.the_i387.cwd = 0x037F;
  qx_cpu.mxcsr = 0x1234;
  qx_cpu.EFER = 0x800;  // NXE
  qx_cpu.fmask = 0;
  qx_cpu.reset(RESET_SOFTWARE);
  EXPECT_EQ(qx_cpu.the_i387.cwd, 0x037F);
  EXPECT_EQ(qx_cpu.mxcsr, 0x1234u);
  EXPECT_EQ(qx_cpu.EFER, 0u);
  EXPECT_EQ(qx_cpu.fmask, 0x00020200u);
  qx_cpu.reset(RESET_HARDWARE);
  EXPECT_EQ(qx_cpu.the_i387.cwd, 0x0040);
  EXPECT_EQ(qx_cpu.the_i387.twd, 0x5555);
  EXPECT_EQ(qx_cpu.mxcsr, 0x1F80u);
  EXPECT_EQ(qx_cpu.mxcsr_mask, 0xFFFFu);  // SSE2 is configured
}

}  // namespace
