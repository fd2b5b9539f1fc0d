// x87 exception reporting and the control and status instructions: how raised exceptions are
// recorded and whether the result may be written, the device-not-available rules, deferred
// reporting as #MF or IRQ 13, FLDCW, FNSTSW, FNCLEX, FNINIT and FNOP.

#include <gtest/gtest.h>

#include "frame/paramtree.h"
#include "tests/cpu/fpu/x87_fixture.h"

using namespace x87test;

namespace {

TEST(X87Services, ExceptionRecordingDecidesTheWrite) {
  struct Row {
    unsigned x, store;
    u16 cwd, swd_before, swd_after;
    unsigned result;
  } rows[] = {
      {0x241, 0, 0x037F, 0, 0x0241, 0},       // masked stack overflow
      {0x241, 0, 0x037E, 0, 0x82C1, 1},       // unmasked: ES and B too
      {0x041, 0, 0x037F, 0x0200, 0x0041, 0},  // a stack fault without C1 clears C1
      {0x220, 0, 0x035F, 0, 0x82A0, 0},       // unmasked PE still writes
      {0x024, 0, 0x037B, 0, 0x8084, 4},       // ZE records nothing else
      {0x022, 0, 0x037D, 0, 0x8082, 2},       // unmasked DE alone
      {0x022, 0, 0x037F, 0, 0x0022, 0},       // masked DE and PE
      {0x228, 1, 0x0377, 0, 0x8088, 8},       // store with unmasked OE: PE and C1 dropped
      {0x228, 1, 0x0377, 0x0020, 0x80A8, 8},  // PE recorded earlier stays
      {0x228, 0, 0x0377, 0, 0x82A8, 0},       // register destination: re-biased result
  };
  for (const Row &r : rows) {
    start();
    qx_cpu.the_i387.cwd = r.cwd;
    qx_cpu.the_i387.swd = r.swd_before;
    EXPECT_EQ(FPU_exception(r.x, r.store), r.result) << std::hex << r.x;
    EXPECT_EQ(qx_cpu.the_i387.swd, r.swd_after) << std::hex << r.x << " cw " << r.cwd;
  }
}

TEST(X87Services, TagOfValues) {
  EXPECT_EQ(FPU_tagof(reg(0x3FFF, 0x4000000000000000ull)), FPU_Tag_Special);  // unnormal
  EXPECT_EQ(FPU_tagof(reg(0x0000, 0x8000000000000000ull)), FPU_Tag_Special);  // pseudo-denormal
  EXPECT_EQ(FPU_tagof(reg(0x8000, 0)), FPU_Tag_Zero);
  EXPECT_EQ(FPU_tagof(kOne), FPU_Tag_Valid);
  EXPECT_EQ(FPU_tagof(reg(0x7FFF, 0x8000000000000000ull)), FPU_Tag_Special);  // infinity
}

TEST(X87Services, StackFaultResponses) {
  start();
  push(kOne);
  qx_cpu.the_i387.twd = 0x0000;  // everything full
  EXPECT_EQ(FPU_stack_overflow(), 0u);
  EXPECT_TRUE(same(st(0), kDefaultNaN));
  EXPECT_EQ(qx_cpu.the_i387.tos, 6);
  EXPECT_EQ(sw() & 0x3FFF, 0x3241);  // TOP 6, C1, SF, IE

  start();
  push(kOne);
  push(kTwo);
  EXPECT_EQ(FPU_stack_underflow(3, 1), 0u);
  EXPECT_EQ(qx_cpu.the_i387.tos, 7);
  EXPECT_TRUE(same(st(2), kDefaultNaN));  // was ST(3) before the pop
  EXPECT_EQ(FPU_gettagi(2), FPU_Tag_Valid);
  EXPECT_TRUE(FPU_is_empty(-1));
}

TEST(X87Services, CompareRelationToEflags) {
  start();
  qx_cpu.EFLAGS = 0x202 | QX_EFLAGS_OF | QX_EFLAGS_SF | QX_EFLAGS_AF;
  write_eflags_fpu_compare(2);
  EXPECT_EQ(qx_cpu.force_flags() & QX_EFLAGS_OSZAPC,
            (u32)(QX_EFLAGS_ZF | QX_EFLAGS_PF | QX_EFLAGS_CF));
  write_eflags_fpu_compare(-1);
  EXPECT_EQ(qx_cpu.force_flags() & QX_EFLAGS_OSZAPC, (u32)QX_EFLAGS_CF);
  write_eflags_fpu_compare(1);
  EXPECT_EQ(qx_cpu.force_flags() & QX_EFLAGS_OSZAPC, 0u);
  EXPECT_EQ(qx_cpu.lazy_mask, 0u);
}

TEST(X87Services, LoadControlWord) {
  struct Row {
    u16 loaded, swd_before, cwd_after, swd_after;
  } rows[] = {
      {0xFFFF, 0, 0x1F7F, 0},
      {0x0000, 0, 0x0040, 0},
      {0x037E, 0x0001, 0x037E, 0x8081},  // unmasks a set flag: pending
      {0x037F, 0x8081, 0x037F, 0x0001},  // masks every set flag
  };
  for (const Row &r : rows) {
    start();
    qx_cpu.the_i387.swd = r.swd_before;
    qx_cpu.the_i387.cwd = 0x037F;
    set_data(0, &r.loaded, 2);
    // FLDCW checks for a pending exception first: start without one.
    qx_cpu.the_i387.swd &= ~FPU_SW_Summary;
    EXPECT_EQ(exec(mem(0xD9, 5, 0)), -1);
    EXPECT_EQ(qx_cpu.the_i387.cwd, r.cwd_after);
    EXPECT_EQ(qx_cpu.the_i387.swd, r.swd_after);
  }
}

TEST(X87Services, StatusWordStores) {
  start();
  qx_cpu.the_i387.swd = 0x4700 | 0x3800;  // stale TOP bits in swd
  qx_cpu.the_i387.tos = 5;
  qx_cpu.reg_file[0] = 0x1122334455667788ull;
  EXPECT_EQ(exec({0xDF, 0xE0}), -1);  // FNSTSW AX
  EXPECT_EQ(qx_cpu.reg_file[0], 0x112233445566ULL << 16 | 0x6F00);
  EXPECT_EQ(exec(mem(0xDD, 7, 0x10)), -1);  // FNSTSW m16
  EXPECT_EQ(data_word(0x10), 0x6F00);
  EXPECT_EQ(exec(mem(0xD9, 7, 0x12)), -1);  // FNSTCW m16
  EXPECT_EQ(data_word(0x12), 0x037F);
  qx_cpu.the_i387.swd = 0xC7FF;
  EXPECT_EQ(exec({0xDB, 0xE2}), -1);  // FNCLEX keeps C0-C3
  EXPECT_EQ(qx_cpu.the_i387.swd, 0x4700);
  qx_cpu.the_i387.swd = 0x80FF;
  EXPECT_EQ(exec({0xDB, 0xE3}), -1);  // FNINIT, even with ES set
  EXPECT_EQ(qx_cpu.the_i387.swd, 0);
  EXPECT_EQ(qx_cpu.the_i387.twd, 0xFFFF);
  EXPECT_EQ(qx_cpu.the_i387.cwd, 0x037F);
}

TEST(X87Services, FnopRecordsOpcodeAndInstructionPointerOnly) {
  start();
  qx_cpu.the_i387.fdp = 0x1234;
  qx_cpu.the_i387.fds = 0x10;
  EXPECT_EQ(exec({0xD9, 0xD0}), -1);
  EXPECT_EQ(qx_cpu.the_i387.foo, 0x1D0);
  EXPECT_EQ(qx_cpu.the_i387.fip, kInsnAddress);
  EXPECT_EQ(qx_cpu.the_i387.fcs, kCode32);
  EXPECT_EQ(qx_cpu.the_i387.fdp, 0x1234u);
  EXPECT_EQ(qx_cpu.the_i387.fds, 0x10);
}

TEST(X87Services, DeviceNotAvailable) {
  start();
  qx_cpu.cr0 |= QX_CR0_TS;
  EXPECT_EQ(exec({0xD9, 0xD0}), QX_NM_EXCEPTION);     // FNOP
  EXPECT_EQ(exec(mem(0xDD, 7, 0)), QX_NM_EXCEPTION);  // FNSTSW
  start();
  qx_cpu.cr0 |= QX_CR0_EM;
  EXPECT_EQ(exec({0xDB, 0xE3}), QX_NM_EXCEPTION);  // FNINIT
  EXPECT_EQ(exec({0x9B}), -1);                     // EM alone does not concern WAIT
  qx_cpu.cr0 = (qx_cpu.cr0 & ~QX_CR0_EM) | QX_CR0_MP | QX_CR0_TS;
  EXPECT_EQ(exec({0x9B}), QX_NM_EXCEPTION);  // even with ES clear
  qx_cpu.cr0 &= ~QX_CR0_MP;
  EXPECT_EQ(exec({0x9B}), -1);
}

TEST(X87Services, PendingExceptionIsMathFaultWithNumericErrorSet) {
  start();
  qx_cpu.the_i387.swd = 0x8081;
  qx_cpu.the_i387.fip = 0;
  EXPECT_EQ(exec({0x9B}), QX_MF_EXCEPTION);
  EXPECT_EQ(exec({0xD9, 0xD0}), QX_MF_EXCEPTION);
  EXPECT_EQ(qx_cpu.the_i387.fip, 0u);    // reported before anything changed
  EXPECT_EQ(exec(mem(0xDD, 7, 0)), -1);  // the no-wait forms do not report
}

TEST(X87Services, PendingExceptionRaisesIrq13WithNumericErrorClear) {
  start();
  ScopedCountingPic scoped;
  CountingPic &pic = scoped.pic;
  qx_cpu.cr0 &= ~QX_CR0_NE;
  qx_cpu.the_i387.swd = 0x8081;
  EXPECT_EQ(exec({0xD9, 0xD0}), -1);  // FNOP still runs
  EXPECT_EQ(qx_cpu.the_i387.foo, 0x1D0);
  EXPECT_EQ(pic.irq13, 1);
  EXPECT_EQ(exec({0x9B}), -1);  // ES stays set: raised again
  EXPECT_EQ(pic.irq13, 2);
  EXPECT_EQ(exec({0xDB, 0xE2}), -1);  // FNCLEX clears it
  EXPECT_EQ(exec({0x9B}), -1);
  EXPECT_EQ(pic.irq13, 2);
}

}  // namespace

namespace {

void snapshot(qx_list_c *l, std::vector<s64> &out) {
  for (int i = 0; i < l->get_size(); i++) {
    qx_param_c *p = l->get(i);
    if (p->get_type() == QXT_LIST)
      snapshot(static_cast<qx_list_c *>(p), out);
    else
      out.push_back(static_cast<qx_param_num_c *>(p)->get64());
  }
}

void restore(qx_list_c *l, const std::vector<s64> &in, size_t &k) {
  for (int i = 0; i < l->get_size(); i++) {
    qx_param_c *p = l->get(i);
    if (p->get_type() == QXT_LIST)
      restore(static_cast<qx_list_c *>(p), in, k);
    else
      static_cast<qx_param_num_c *>(p)->set(in[k++]);
  }
}

TEST(X87Services, SavedStateRoundTrips) {
  start();
  qx_list_c root(nullptr, "root", 2);
  FPU_register_state(&root);
  qx_list_c *list = static_cast<qx_list_c *>(root.get_by_name("FPU"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->get_size(), 17);
  EXPECT_NE(list->get_by_name("st7"), nullptr);
  push(kOne);
  push(reg(0xFFFF, 0xC000000000000001ull));
  x87_state_t &f = qx_cpu.the_i387;
  f.cwd = 0x0B7F;
  f.swd = 0x4521;
  f.foo = 0x7FF;
  f.fip = 0xFFFFFFFF12345678ull;
  f.fdp = 0x8000000000000010ull;
  f.fcs = 0x1B;
  f.fds = 0x23;
  const x87_state_t before = f;
  std::vector<s64> first, second;
  snapshot(list, first);
  qx_cpu.reset(11);  // hardware reset: the x87 returns to its reset values
  EXPECT_EQ(f.cwd, 0x0040);
  size_t k = 0;
  restore(list, first, k);
  snapshot(list, second);
  EXPECT_EQ(first, second);
  EXPECT_EQ(f.cwd, before.cwd);
  EXPECT_EQ(f.swd, before.swd);
  EXPECT_EQ(f.twd, before.twd);
  EXPECT_EQ(f.foo, before.foo);
  EXPECT_EQ(f.fip, before.fip);
  EXPECT_EQ(f.fdp, before.fdp);
  EXPECT_EQ(f.fcs, before.fcs);
  EXPECT_EQ(f.fds, before.fds);
  EXPECT_EQ(f.tos, before.tos);
  for (int n = 0; n < 8; n++) EXPECT_TRUE(same(f.st_space[n], before.st_space[n])) << n;
}

}  // namespace

namespace {

TEST(X87Services, DiagnosticDump) {
  start();
  push(kOne);
  push(reg(0x7FFF, 0xA000000000000000ull));  // signalling NaN
  qx_cpu.the_i387.swd = 0x8081;
  testing::internal::CaptureStderr();
  print_state_FPU();
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("status  word: 0xb081: B c3 TOS6 c2 c1 c0 ES sf pe ue oe ze de IE\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("control word: 0x037f: inf RC_NEAREST PC_80 PM UM OM ZM DM IM\n"),
            std::string::npos);
  EXPECT_NE(out.find("tag word:     0x0fff\n"), std::string::npos);
  EXPECT_NE(out.find("=>FP6 ST0(s):        raw 0x7fff:a0000000"), std::string::npos);
  EXPECT_NE(out.find("(SNAN)"), std::string::npos);
  EXPECT_NE(out.find("  FP7 ST1(v):        raw 0x3fff:80000000"), std::string::npos);
  EXPECT_NE(out.find("(1.0000000000) (NORMAL)"), std::string::npos);
  EXPECT_NE(out.find("  FP0 ST2(e):"), std::string::npos);
}

}  // namespace
