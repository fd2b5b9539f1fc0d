// The processor's diagnostic lines: the instruction trace of the loop on SeaBIOS's reset vector,
// the disassembly an undefined opcode logs, the instructions that cannot be shown, and the
// register dump.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "platform/plugin.h"
#include "platform/devices.h"
#include "platform/memory.h"
#include "platform/pc_system.h"
#include "tests/cpu/system_fake_plugins.h"
#include "tests/support/log_capture.h"

namespace {

const u64 MB = 0x100000;

class quiet_pic_c : public qx_pic_stub_c {
 public:
  u8 IAC() override { return 8; }
};
quiet_pic_c g_pic;

system_quiet_cmos_c g_cmos;

void stop_run(void *) {
  qx_pc_system.quit_requested = 1;
  qx_cpu.async_event |= 1;
}

}  // namespace

SYSTEM_FAKE_CMOS_AND_PIC(g_cmos, g_pic)

namespace {

class DiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx_cpu.setonoff(LOGLEV_DEBUG, ACT_IGNORE);
    qx_cpu.setonoff(LOGLEV_INFO, ACT_REPORT);
    qx_mem.setonoff(LOGLEV_INFO, ACT_IGNORE);
    qx_pc_system.initialize(1000000);
    qx_pc_system.set_enable_a20(1);
    qx_mem.init_memory(16 * MB, 16 * MB);
    system_fake_install_devices();
    qx_devices.init(&qx_mem);
    qx_cpu.initialize();
  }
  void TearDown() override {
    qx_cpu.trace = 0;
    qx_devices.pic_dev = &qx_devices.stubs.pic;
    qx_devices.cmos_dev = &qx_devices.stubs.cmos;
    qx_pc_system.exit();
    qx_devices.tick_timer = TIMER_HANDLE_NONE;
    qx_mem.cleanup_memory();
  }
  // Real-mode code at 0000:1000 in RAM, then a run of `ticks` instructions.
  void run_ram_code(const std::vector<u8> &code, u64 ticks) {
    qx_cpu.reset(RESET_HARDWARE);
    memcpy(qx_mem.get_vector() + 0x1000, code.data(), code.size());
    qx_cpu.load_seg_reg(&qx_cpu.sregs[QX_SEG_REG_CS], 0);
    qx_cpu.RIP() = 0x1000;
    qx_cpu.fetch_window_size = 0;
    qx_pc_system.quit_requested = 0;
    qx_pc_system.register_timer_ticks(nullptr, stop_run, ticks, 0, 1, "stop");
    qx_cpu.cpu_loop(0);
  }
};

TEST_F(DiagnosticsTest, TraceOfSeabiosStartsWithTheFarJumpOfTheResetVector) {
  std::string bios = std::string(MIRVO_SEABIOS_DIR) + "/bios.bin";
  if (!std::ifstream(bios).good()) GTEST_SKIP() << "SeaBIOS image missing: " << bios;
  qx_mem.load_ROM(bios.c_str(), 0, 0);
  qx_cpu.reset(RESET_HARDWARE);
  qx_pc_system.quit_requested = 0;
  qx_pc_system.register_timer_ticks(nullptr, stop_run, 20, 0, 1, "stop");
  test_support::log_capture_t log;
  qx_cpu.trace = 1;  // the reset clears it
  qx_cpu.cpu_loop(0);
  std::string text = log.text();
  size_t first = text.find(">>");
  ASSERT_NE(first, std::string::npos) << text;
  size_t sol = text.rfind('\n', first) + 1;
  std::string line = text.substr(sol, text.find('\n', first) - sol);
  EXPECT_EQ(line, "00000000000i[CPU0 ] 0x000000000000fff0>> jmp far f000:e05b : EA5BE000F0");
  // The trace goes on at the target, one line per instruction.
  EXPECT_NE(text.find("i[CPU0 ] 0x000000000000e05b>> "), std::string::npos) << text;
  EXPECT_GE(log.count(">> "), 10u);
}

TEST_F(DiagnosticsTest, UndefinedOpcodeLogsItsDisassemblyWhenDebugIsOn) {
  // 0F 04 is no instruction; vector 6 goes to an endless loop at 0000:2000.
  memcpy(qx_mem.get_vector() + 0x2000, "\xEB\xFE", 2);
  const u8 ivt6[4] = {0x00, 0x20, 0x00, 0x00};
  memcpy(qx_mem.get_vector() + 6 * 4, ivt6, 4);
  qx_cpu.setonoff(LOGLEV_DEBUG, ACT_REPORT);
  test_support::log_capture_t log;
  run_ram_code({0x0F, 0x04}, 50);
  EXPECT_TRUE(log.contains("QxError: Encountered an unknown instruction b1=0x04")) << log.text();
  EXPECT_TRUE(log.contains("i[CPU0 ] 0x0000000000001000>> (invalid)  : 0F04")) << log.text();
  EXPECT_EQ(qx_cpu.RIP(), 0x2000u);

  // With the debug level ignored the undefined opcode is not disassembled.
  qx_cpu.setonoff(LOGLEV_DEBUG, ACT_IGNORE);
  log.clear();
  run_ram_code({0x0F, 0x04}, 50);
  EXPECT_FALSE(log.contains(">>")) << log.text();
}

TEST_F(DiagnosticsTest, InstructionsThatCannotBeShown) {
  qx_cpu.reset(RESET_HARDWARE);
  qx_cpu.load_seg_reg(&qx_cpu.sregs[QX_SEG_REG_CS], 0);
  // mov eax, imm32 (six bytes) three bytes before the end of a page.
  memcpy(qx_mem.get_vector() + 0xFFD, "\x66\xB8\x01\x02\x03\x04", 6);
  test_support::log_capture_t log;
  qx_cpu.debug_disasm_instruction(0xFFD);
  EXPECT_TRUE(log.contains("0x0000000000000ffd: (instruction unavailable) page split instruction"))
      << log.text();
  // The same instruction inside its page.
  memcpy(qx_mem.get_vector() + 0xFF0, "\x66\xB8\x01\x02\x03\x04", 6);
  qx_cpu.debug_disasm_instruction(0xFF0);
  EXPECT_TRUE(log.contains("0x0000000000000ff0>> mov eax, 0x04030201 : 66B801020304"))
      << log.text();
  // Paging on over an empty page directory: nothing is mapped.
  memset(qx_mem.get_vector() + 0x5000, 0, 4096);
  qx_cpu.cr3 = 0x5000;
  qx_cpu.cr0 |= 0x80000001;
  qx_cpu.TLB_flush();
  qx_cpu.debug_disasm_instruction(0x1234);
  EXPECT_TRUE(log.contains("0x0000000000001234: (instruction unavailable) page not present"))
      << log.text();
}

TEST_F(DiagnosticsTest, RegisterDumpListsEveryRegister) {
  qx_cpu.reset(RESET_HARDWARE);
  memcpy(qx_mem.get_vector() + 0x1000, "\x31\xC0", 2);  // xor eax, eax
  qx_cpu.load_seg_reg(&qx_cpu.sregs[QX_SEG_REG_CS], 0);
  qx_cpu.RIP() = 0x1000;
  qx_cpu.insn_start_rip = 0x1000;
  qx_cpu.reg_file[3] = 0x1122334455667788ull;  // RBX
  qx_cpu.reg_file[15] = 0xF;                   // R15
  qx_cpu.cr2 = 0xAB;
  qx_cpu.EFLAGS |= QX_EFLAGS_IF;
  // Pending flags from a comparison that gave zero: ZF set, taken from the lazy record.
  qx_cpu.lazy_result = 0;
  qx_cpu.lazy_mask = QX_EFLAGS_ZF;
  u32 eflags = qx_cpu.EFLAGS;
  test_support::log_capture_t log;
  qx_cpu.atexit();
  EXPECT_EQ(qx_cpu.lazy_mask, (u32)QX_EFLAGS_ZF);  // the dump leaves the lazy record alone
  EXPECT_EQ(qx_cpu.EFLAGS, eflags);
  const char *const lines[] = {
      "i[CPU0 ] CPU is in real mode (active)\n",
      "i[CPU0 ] CS.d_b = 16 bit\n",
      "i[CPU0 ] SS.d_b = 16 bit\n",
      "i[CPU0 ] EFER   = 0x00000000\n",
      "i[CPU0 ] | RAX=0000000000000000  RBX=1122334455667788\n",
      "i[CPU0 ] | RCX=0000000000000000  RDX=",
      "i[CPU0 ] | RSP=0000000000000000  RBP=0000000000000000\n",
      "i[CPU0 ] | RSI=0000000000000000  RDI=0000000000000000\n",
      "i[CPU0 ] |  R8=0000000000000000   R9=0000000000000000\n",
      "i[CPU0 ] | R10=0000000000000000  R11=0000000000000000\n",
      "i[CPU0 ] | R12=0000000000000000  R13=0000000000000000\n",
      "i[CPU0 ] | R14=0000000000000000  R15=000000000000000f\n",
      "i[CPU0 ] | IOPL=0 id vip vif ac vm rf nt of df IF tf sf ZF af pf cf\n",
      "i[CPU0 ] | SEG selector     base    limit G D\n",
      "i[CPU0 ] | SEG sltr(index|ti|rpl)     base    limit G D\n",
      "i[CPU0 ] |  CS:0000(",  // a real-mode load leaves the index of the reset selector
      "i[CPU0 ] |  DS:0000( 0000| 0|  0) 00000000 0000ffff 0 0\n",
      "i[CPU0 ] |  SS:0000( 0000| 0|  0) 00000000 0000ffff 0 0\n",
      "i[CPU0 ] |  ES:0000( 0000| 0|  0) 00000000 0000ffff 0 0\n",
      "i[CPU0 ] |  FS:0000( 0000| 0|  0) 00000000 0000ffff 0 0\n",
      "i[CPU0 ] |  GS:0000( 0000| 0|  0) 00000000 0000ffff 0 0\n",
      "i[CPU0 ] |  MSR_FS_BASE:0000000000000000\n",
      "i[CPU0 ] |  MSR_GS_BASE:0000000000000000\n",
      "i[CPU0 ] | RIP=0000000000001000 (0000000000001000)\n",
      "i[CPU0 ] | CR0=0x60000010 CR2=0x00000000000000ab\n",
      "i[CPU0 ] | CR3=0x00000000 CR4=0x00000000\n",
      "i[CPU0 ] 0x0000000000001000>> xor ax, ax : 31C0\n",
  };
  std::string text = log.text();
  size_t at = 0;
  for (const char *l : lines) {
    size_t next = text.find(l, at);
    EXPECT_NE(next, std::string::npos) << "missing or out of order: " << l << "\n" << text;
    if (next != std::string::npos) at = next;
  }
}

TEST(DiagnosticNames, ModesAndStates) {
  EXPECT_STREQ(qx_cpu_c::cpu_mode_string(0), "real mode");
  EXPECT_STREQ(qx_cpu_c::cpu_mode_string(3), "compatibility mode");
  EXPECT_STREQ(qx_cpu_c::cpu_mode_string(4), "long mode");
  EXPECT_STREQ(qx_cpu_c::cpu_mode_string(7), "unknown mode");
  EXPECT_STREQ(qx_cpu_c::cpu_state_string(5), "executing mwait inhibit interrups");
  EXPECT_STREQ(qx_cpu_c::cpu_state_string(9), "unknown state");
}

}  // namespace
