// The processor's saved-state list: computed values (EFLAGS with pending arithmetic flags
// materialised, selectors, the processor's identity) and the sub-lists of the x87, SSE and local
// APIC state, read and written through the parameters as a save and a restore do.
#include <gtest/gtest.h>

#include <string>

#include "cpu/cpu.h"
#include "cpu/apic/msr.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "platform/memory.h"
#include "platform/pc_system.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_files.h"

namespace {

class ProcessorStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx_init_siminterface();
    SIM->init_save_restore();
    qx_cpu.setonoff(LOGLEV_INFO, ACT_IGNORE);
    qx_cpu.setonoff(LOGLEV_PANIC, ACT_REPORT);
    qx_mem.setonoff(LOGLEV_INFO, ACT_IGNORE);
    qx_pc_system.initialize(1000000);
    qx_mem.init_memory(4 * 0x100000, 4 * 0x100000);
    qx_cpu.init_FetchDecodeTables();
    qx_cpu.reset(RESET_HARDWARE);
    qx_cpu.register_state();
  }
  void TearDown() override {
    SIM->get_mirvo_root()->clear();
    qx_mem.cleanup_memory();
  }
  qx_param_num_c *num(const char *path) {
    qx_param_num_c *p = SIM->get_param_num((std::string("mirvo.cpu0.") + path).c_str());
    EXPECT_NE(p, nullptr) << path;
    return p;
  }
};

TEST_F(ProcessorStateTest, EflagsIsSavedWithPendingArithmeticFlags) {
  // ADD AL, 1 with AL = FFh: carry, zero, auxiliary carry and even parity are still pending.
  qx_cpu.setEFlags(0x202);
  qx_cpu.set_lazy_arith(QX_LF_ADD8, 0xff, 1, 0);
  EXPECT_EQ(num("EFLAGS")->get64(), 0x202 | 0x01 | 0x04 | 0x10 | 0x40);
  num("EFLAGS")->set(0x2 | 0x800);
  EXPECT_EQ(qx_cpu.force_flags(), 0x802u);
}

TEST_F(ProcessorStateTest, SelectorsAndCachesAfterARestore) {
  qx_param_num_c *ds = num("DS.selector");
  ds->set(3);  // a null selector
  EXPECT_EQ(qx_cpu.sregs[QX_SEG_REG_DS].cache.valid, 0u);
  ds->set(0x2b);
  EXPECT_EQ(qx_cpu.sregs[QX_SEG_REG_DS].selector.index, 5);
  EXPECT_EQ(qx_cpu.sregs[QX_SEG_REG_DS].selector.rpl, 3);
  EXPECT_NE(qx_cpu.sregs[QX_SEG_REG_DS].cache.valid, 0u);
  num("TR.ar_byte")->set(0x8b);
  EXPECT_EQ(get_ar_byte(&qx_cpu.tr.cache), 0x8b);
  // Real mode: a null data segment is an ordinary one at base 0 once the restore is done.
  ds->set(0);
  ASSERT_EQ(qx_cpu.cpu_mode, (u32)QX_MODE_IA32_REAL);
  qx_cpu.after_restore_state();
  EXPECT_NE(qx_cpu.sregs[QX_SEG_REG_DS].cache.valid, 0u);
}

TEST_F(ProcessorStateTest, AStateOfAnotherProcessorIsRefused) {
  test_support::log_capture_t log;
  for (const char *name : {"cpu_version", "cpuid_std", "cpuid_ext"}) {
    qx_param_num_c *p = num(name);
    p->set(p->get64());  // the own value passes
  }
  EXPECT_FALSE(log.contains("mismatch"));
  num("cpu_version")->set(num("cpu_version")->get64() ^ 0x10);
  EXPECT_TRUE(log.contains("save/restore: CPU version mismatch"));
  num("cpuid_std")->set(num("cpuid_std")->get64() ^ (1 << 26));  // SSE2 taken away
  EXPECT_TRUE(log.contains("save/restore: CPUID mismatch"));
}

TEST_F(ProcessorStateTest, UnitListsAreBoundToTheirRegisters) {
  qx_cpu.xmm[15].xmm_u64[1] = 0x1122334455667788ull;
  qx_cpu.the_i387.st_space[7].fraction = 0x8000000000000001ull;
  qx_cpu.XCR0 = 7;
  qx_cpu.reg_file[17] = 0xfff0;
  EXPECT_EQ((u64)num("SSE.xmm15_1")->get64(), 0x1122334455667788ull);
  EXPECT_EQ((u64)num("FPU.st7.fraction")->get64(), 0x8000000000000001ull);
  EXPECT_EQ(num("XCR0")->get64(), 7);
  EXPECT_EQ(num("RIP")->get64(), 0xfff0);
  EXPECT_EQ(num("MSR.mtrrfix4k_f8000")->get64(), (s64)qx_cpu.mtrrfix4k[7]);
  EXPECT_NE(SIM->get_param("mirvo.cpu0.local_apic.timer_initial"), nullptr);
  EXPECT_NE(SIM->get_param("mirvo.cpu0.local_apic.isr.0xff"), nullptr);
  num("SSE.mxcsr")->set(0x1f80);
  EXPECT_EQ(qx_cpu.mxcsr, 0x1f80u);
}

// The lines a saved state holds for `p` and what it contains, with its current values; numbers
// in decimal, which the reader takes for every base.
std::string state_lines(qx_param_c *p, int depth) {
  std::string out = std::string(2 * depth, ' ') + p->get_name() + " = ";
  switch (p->get_type()) {
    case QXT_LIST: {
      qx_list_c *l = static_cast<qx_list_c *>(p);
      out += "{\n";
      for (int i = 0; i < l->get_size(); i++) out += state_lines(l->get(i), depth + 1);
      return out + std::string(2 * depth, ' ') + "}\n";
    }
    case QXT_PARAM_BOOL:
      return out + (static_cast<qx_param_num_c *>(p)->get64() ? "true\n" : "false\n");
    case QXT_PARAM_ENUM: return out + static_cast<qx_param_enum_c *>(p)->get_selected() + "\n";
    default: {
      qx_param_num_c *n = static_cast<qx_param_num_c *>(p);
      s64 v = n->get64();
      return out + (n->get_min() < 0 ? std::to_string(v) : std::to_string((u64)v)) + "\n";
    }
  }
}

// A user MSR's index places its record in the MSR table: a restored state may not move it.
TEST_F(ProcessorStateTest, UserMsrIndexIsNotTakenFromTheFile) {
  test_support::scratch_dir_t dir;
  test_support::write_file(dir.file("msrs"), "1a0 0 0 1000 0 0 0 0\n");
  ASSERT_EQ(qx_load_msr_file(dir.file("msrs").c_str()), 8);
  SIM->get_mirvo_root()->clear();
  qx_cpu.register_state();
  // The whole state as it stands, with the record's index and value replaced.
  const std::string state = state_lines(SIM->get_mirvo_root()->get_by_name("cpu0"), 0);
  auto restore = [&](const char *index) {
    std::string text = state;
    size_t at = text.find("    msr_0x1a0 = {\n      index = ");
    EXPECT_NE(at, std::string::npos) << text;
    at = text.find("index = ", at) + 8;
    text.replace(at, text.find('\n', at) - at, index);
    at = text.find("val64 = ", at) + 8;
    text.replace(at, text.find('\n', at) - at, "0x77");
    test_support::write_file(dir.file("cpu0"), text);
    return SIM->restore_mirvo_param(SIM->get_mirvo_root(), dir.path().c_str(), "cpu0");
  };
  u64 v = 0;
  EXPECT_EQ(restore("0xffffffff"), 0);
  ASSERT_TRUE(qx_cpu.rdmsr(0x1a0, &v));
  EXPECT_EQ(v, 0x1000u);  // nothing of the file was taken
  EXPECT_EQ(restore("0x1a0"), 1);
  ASSERT_TRUE(qx_cpu.rdmsr(0x1a0, &v));
  EXPECT_EQ(v, 0x77u);
  qx_load_msr_file("");
}

}  // namespace
