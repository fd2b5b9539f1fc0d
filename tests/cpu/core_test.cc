// The processor core's own machinery: lazy flags and the EFLAGS writers, exception classes and
// double/triple faults, the events between instructions (interrupt shadow, halt, NMI), the
// repeat drivers and the trace cache with its self-modifying-code invalidation.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/cpu.h"
#include "platform/devices.h"
#include "platform/memory.h"
#include "platform/pc_system.h"
#include "tests/support/log_capture.h"

namespace {

const u64 MB = 0x100000;

class fake_pic_c : public qx_pic_stub_c {
 public:
  u8 IAC() override {
    acks++;
    qx_cpu.set_INTR(0);
    return 0x20;
  }
  unsigned acks = 0;
};

void wr16(u64 pa, u16 v) {
  qx_mem.writePhysicalPage(&qx_cpu, pa, 2, &v);
}
void wrbytes(u64 pa, const std::vector<u8> &b) {
  for (size_t n = 0; n < b.size(); n++) {
    u8 v = b[n];
    qx_mem.writePhysicalPage(&qx_cpu, pa + n, 1, &v);
  }
}

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx_cpu.setonoff(LOGLEV_DEBUG, ACT_IGNORE);
    qx_cpu.setonoff(LOGLEV_INFO, ACT_IGNORE);
    qx_cpu.setonoff(LOGLEV_ERROR, ACT_IGNORE);
    qx_cpu.setonoff(LOGLEV_PANIC, ACT_REPORT);
    qx_mem.setonoff(LOGLEV_INFO, ACT_IGNORE);
    qx_pc_system.initialize(1000000);
    qx_pc_system.set_enable_a20(1);
    qx_mem.init_memory(4 * MB, 4 * MB);
    qx_cpu.isa_extensions_bitmask = ~0u;
    qx_cpu.init_FetchDecodeTables();
    qx_cpu.reset(RESET_HARDWARE);
    // Real mode with CS = 0 so that code and vectors live in RAM; vector n's handler is at
    // 0000:(0x4000 + n * 16).
    qx_cpu.load_seg_reg(&qx_cpu.sregs[QX_SEG_REG_CS], 0);
    for (unsigned v = 0; v < 256; v++) {
      wr16(v * 4, (u16)(0x4000 + v * 16));
      wr16(v * 4 + 2, 0);
    }
    qx_cpu.RSP() = 0x7000;
    saved_pic = qx_devices.pic_dev;
    qx_devices.pic_dev = &pic;
  }
  void TearDown() override {
    qx_devices.pic_dev = saved_pic;
    qx_mem.cleanup_memory();
  }
  // Raises an exception outside the loop; returns the vector whose handler got control, or -1.
  int raise(unsigned vector, u16 code = 0) {
    qx_cpu.insn_start_rip = qx_cpu.RIP() = 0x1000;
    try {
      qx_cpu.exception(vector, code);
    } catch (const qx_guest_fault_t &) {
    }
    if (qx_cpu.activity_state == QX_ACTIVITY_STATE_SHUTDOWN) return -1;
    return (int)((qx_cpu.RIP() - 0x4000) / 16);
  }
  fake_pic_c pic;
  qx_pic_stub_c *saved_pic = nullptr;
};

TEST_F(CoreTest, LazyFlagsEdgeCases) {
  struct Case {
    u32 kind;
    u64 op1, op2, result;
    u32 cf, zf, sf, of, pf, af;
  } cases[] = {
      // ADD AL,0x80 with AL = 0x80.
      {QX_LF_ADD8, ~0ull << 7, ~0ull << 7, 0, 1, 1, 0, 1, 1, 0},
      // ADC 0xFF + 0 + 1.
      {QX_LF_ADC8, ~0ull, 0, 0, 1, 1, 0, 0, 1, 1},
      // SBB 0 - 0xFF - 1: the op2 == 0xFF rule.
      {QX_LF_SBB8, 0, ~0ull, 0, 1, 1, 0, 0, 1, 1},
      // NEG of 0 and of 0x80.
      {QX_LF_NEG8, 0, 0, 0, 0, 1, 0, 0, 1, 0},
      {QX_LF_NEG8, 0, 0, ~0ull << 7, 1, 0, 1, 1, 0, 0},
      // A logical result clears CF, OF and AF.
      {QX_LF_LOGIC32, 0, 0, 0x80000000ull | (~0ull << 32), 0, 0, 1, 0, 1, 0},
      // SUB64 with a borrow.
      {QX_LF_SUB64, 1, 2, ~0ull, 1, 0, 1, 0, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    qx_cpu.EFLAGS = 2;
    qx_cpu.set_lazy_arith(c.kind, c.op1, c.op2, c.result);
    if (c.kind >= QX_LF_NEG8) qx_cpu.set_lazy_result(c.kind, c.result);
    EXPECT_EQ(qx_cpu.get_CF(), c.cf);
    EXPECT_EQ(qx_cpu.get_ZF(), c.zf);
    EXPECT_EQ(qx_cpu.get_SF(), c.sf);
    EXPECT_EQ(qx_cpu.get_OF(), c.of);
    EXPECT_EQ(qx_cpu.get_PF(), c.pf);
    EXPECT_EQ(qx_cpu.get_AF(), c.af);
    u32 f = qx_cpu.force_flags();
    EXPECT_EQ(qx_cpu.lazy_mask, 0u);
    EXPECT_EQ(f & 1, c.cf);
    EXPECT_EQ((f >> 6) & 1, c.zf);
    EXPECT_EQ((f >> 11) & 1, c.of);
  }
  // INC of 0x7F keeps a pending CF exact.
  qx_cpu.set_lazy_arith(QX_LF_ADD8, ~0ull, 1, 0);  // CF = 1
  qx_cpu.set_lazy_incdec(QX_LF_INC8, ~0ull << 7);
  EXPECT_EQ(qx_cpu.lazy_mask, (u32)QX_EFLAGS_OSZAP);
  EXPECT_EQ(qx_cpu.get_CF(), 1u);
  EXPECT_EQ(qx_cpu.get_OF(), 1u);
  EXPECT_EQ(qx_cpu.get_AF(), 1u);
}

TEST_F(CoreTest, EflagsWriters) {
  qx_cpu.setEFlags(2);
  qx_cpu.writeEFlags(0xffffffff, 0xffffffff);
  EXPECT_EQ(qx_cpu.EFLAGS & 0xffc0802a, 2u);  // bit 1 stays, 3, 5, 15, 22-31 never set
  qx_cpu.setEFlags(2 | QX_EFLAGS_IF | 0x3000);
  qx_cpu.write_flags(0x0000, false, false);
  EXPECT_EQ(qx_cpu.EFLAGS & (QX_EFLAGS_IF | 0x3000), QX_EFLAGS_IF | 0x3000);
  // IF rising requests an event; rewriting IF = 1 does not.
  qx_cpu.setEFlags(2);
  qx_cpu.async_event = 0;
  qx_cpu.writeEFlags(QX_EFLAGS_IF, QX_EFLAGS_IF);
  EXPECT_NE(qx_cpu.async_event, 0u);
  qx_cpu.async_event = 0;
  qx_cpu.writeEFlags(QX_EFLAGS_IF, QX_EFLAGS_IF);
  EXPECT_EQ(qx_cpu.async_event, 0u);
  // Lazily held bits outside the change mask survive a masked write.
  qx_cpu.set_lazy_result(QX_LF_LOGIC8, 0);
  qx_cpu.writeEFlags(0, QX_EFLAGS_DF);
  EXPECT_TRUE(qx_cpu.EFLAGS & QX_EFLAGS_ZF);
  // In long mode VM is never set.
  qx_cpu.cr0 |= 1;
  qx_cpu.EFER = 0x500;
  qx_cpu.writeEFlags(QX_EFLAGS_VM, QX_EFLAGS_VM);
  EXPECT_FALSE(qx_cpu.EFLAGS & QX_EFLAGS_VM);
  qx_cpu.EFER = 0;
}

TEST_F(CoreTest, ResetFromLongModeIsClean) {
  for (unsigned type : {RESET_SOFTWARE, RESET_HARDWARE}) {
    SCOPED_TRACE(type);
    qx_cpu.cr4 = 0x20;
    qx_cpu.cr0 = 0x80000011;
    qx_cpu.EFER = 0x500;  // LME, LMA
    qx_cpu.sregs[QX_SEG_REG_CS].cache.u.segment.l = 1;
    qx_cpu.handleCpuModeChange();
    ASSERT_EQ(qx_cpu.cpu_mode, (u32)QX_MODE_LONG_64);
    test_support::log_capture_t log;
    qx_cpu.reset(type);
    EXPECT_FALSE(log.contains("change_cpu_mode")) << log.text();
    EXPECT_EQ(qx_cpu.EFER, 0u);
    EXPECT_EQ(qx_cpu.cpu_mode, (u32)QX_MODE_IA32_REAL);
  }
  // The inconsistent state itself is reported.
  test_support::log_capture_t log;
  qx_cpu.EFER = 0x500;
  qx_cpu.handleCpuModeChange();
  EXPECT_TRUE(log.contains("change_cpu_mode: EFER.LMA is set when CR0.PE=0 !"));
  qx_cpu.EFER = 0;
  qx_cpu.handleCpuModeChange();
}

TEST_F(CoreTest, DoubleAndTripleFaults) {
  struct Case {
    u8 first_type;  // class of the exception being delivered
    unsigned nesting;
    unsigned vector;
    int delivered;  // -1: triple fault, shutdown
  } cases[] = {
      {1, 1, QX_GP_EXCEPTION, 8},                                 // contributory after contributory
      {1, 1, QX_PF_EXCEPTION, 14},                                // page fault after contributory
      {2, 1, QX_GP_EXCEPTION, 8},                                 // contributory after page fault
      {2, 1, QX_PF_EXCEPTION, 8},   {0, 1, QX_GP_EXCEPTION, 13},  // after a benign one
      {10, 1, QX_UD_EXCEPTION, -1},                               // anything after #DF
      {0, 3, QX_UD_EXCEPTION, -1},                                // a fourth nested exception
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << (int)c.first_type << " vector " << c.vector);
    qx_cpu.activity_state = 0;
    qx_cpu.RSP() = 0x7000;
    qx_cpu.fault_nesting = c.nesting;
    qx_cpu.last_exception_type = c.first_type;
    EXPECT_EQ(raise(c.vector), c.delivered);
    EXPECT_EQ(qx_cpu.fault_nesting, 0u);
  }
}

void nmi_now(void *) {
  qx_cpu.deliver_NMI();
}

TEST_F(CoreTest, ShutdownIgnoresInterruptsUntilAnNmi) {
  // A triple fault with interrupts enabled: the processor shuts down with IF clear, so the
  // pending INTR never wakes it; the NMI at tick 95 does, after ten rounds of the halted loop.
  qx_cpu.EFLAGS = 2 | QX_EFLAGS_IF;
  qx_cpu.fault_nesting = 1;
  qx_cpu.last_exception_type = 10;
  EXPECT_EQ(raise(QX_GP_EXCEPTION), -1);
  EXPECT_FALSE(qx_cpu.EFLAGS & QX_EFLAGS_IF);
  EXPECT_NE(qx_cpu.async_event, 0u);
  qx_cpu.set_INTR(1);
  qx_pc_system.register_timer_ticks(nullptr, nmi_now, 95, 0, 1, "nmi");
  u64 t0 = qx_pc_system.elapsed_ticks();
  EXPECT_EQ(qx_cpu.handleAsyncEvent(), 0);
  EXPECT_EQ(qx_pc_system.elapsed_ticks() - t0, 100u);
  EXPECT_EQ(qx_cpu.activity_state, 0u);
  EXPECT_EQ(qx_cpu.RIP(), 0x4000u + 2 * 16);
  EXPECT_EQ(pic.acks, 0u);
}

TEST_F(CoreTest, FaultsRestartAndTrapsDoNot) {
  qx_cpu.EFLAGS = 2;
  EXPECT_EQ(raise(QX_GP_EXCEPTION), 13);
  // The frame holds FLAGS (with RF for a fault), CS and the faulting IP.
  u16 frame[3];
  qx_mem.readPhysicalPage(&qx_cpu, qx_cpu.RSP(), 6, frame);
  EXPECT_EQ(frame[0], 0x1000);
  EXPECT_EQ(frame[1], 0);
  qx_cpu.RSP() = 0x7000;
  // INT3 is a trap: delivered with IP after the instruction.
  qx_cpu.RIP() = 0x1001;
  qx_cpu.interrupt(3, QX_SOFTWARE_EXCEPTION, false, 0);
  qx_mem.readPhysicalPage(&qx_cpu, qx_cpu.RSP(), 6, frame);
  EXPECT_EQ(frame[0], 0x1001);
  EXPECT_EQ(qx_cpu.RIP(), 0x4000u + 3 * 16);
  // A vector beyond 19 is a benign fault without error code.
  qx_cpu.RSP() = 0x7000;
  qx_cpu.setonoff(LOGLEV_PANIC, ACT_REPORT);
  EXPECT_EQ(raise(20), 20);
}

TEST_F(CoreTest, InterruptShadowOfSti) {
  qx_cpu.EFLAGS = 2 | QX_EFLAGS_IF;
  qx_cpu.inhibit_mask = QX_INHIBIT_INTERRUPTS;  // as STI leaves it
  qx_cpu.set_INTR(1);
  qx_cpu.RIP() = 0x1000;
  EXPECT_EQ(qx_cpu.handleAsyncEvent(), 0);
  EXPECT_EQ(pic.acks, 0u);            // the shadow covers this boundary
  EXPECT_NE(qx_cpu.async_event, 0u);  // and the request stays pending
  EXPECT_EQ(qx_cpu.handleAsyncEvent(), 0);
  EXPECT_EQ(pic.acks, 1u);
  EXPECT_EQ(qx_cpu.RIP(), 0x4000u + 0x20 * 16);
}

TEST_F(CoreTest, HaltedWithInterruptsOffWaitsForTheNmi) {
  qx_cpu.EFLAGS = 2;
  qx_cpu.set_INTR(1);
  qx_cpu.activity_state = QX_ACTIVITY_STATE_HLT;
  qx_pc_system.register_timer_ticks(nullptr, nmi_now, 95, 0, 1, "nmi");
  u64 t0 = qx_pc_system.elapsed_ticks();
  EXPECT_EQ(qx_cpu.handleAsyncEvent(), 0);
  EXPECT_EQ(qx_cpu.activity_state, 0u);
  EXPECT_EQ(qx_pc_system.elapsed_ticks() - t0, 100u);  // ten rounds of 10 ticks
  EXPECT_EQ(qx_cpu.RIP(), 0x4000u + 2 * 16);           // the NMI was delivered
  EXPECT_EQ(pic.acks, 0u);
}

TEST_F(CoreTest, BlockedNmiStaysRequested) {
  qx_cpu.EFLAGS = 2;
  qx_cpu.disable_NMI = 1;  // inside an NMI handler
  qx_cpu.deliver_NMI();
  EXPECT_EQ(qx_cpu.handleAsyncEvent(), 0);
  EXPECT_NE(qx_cpu.async_event, 0u);
  EXPECT_EQ(qx_cpu.pending_NMI, 1u);
  qx_cpu.disable_NMI = 0;  // IRET
  qx_cpu.RIP() = 0x1000;
  EXPECT_EQ(qx_cpu.handleAsyncEvent(), 0);
  EXPECT_EQ(qx_cpu.pending_NMI, 0u);
  EXPECT_EQ(qx_cpu.RIP(), 0x4000u + 2 * 16);
}

void stop_loop(void *) {
  qx_pc_system.quit_requested = 1;
  qx_cpu.async_event |= 1;
}

// Runs the processor loop until a timer stops it 200 ticks on.
void run_for_200_ticks() {
  qx_pc_system.register_timer_ticks(nullptr, stop_loop, 200, 0, 1, "stop");
  qx_pc_system.quit_requested = 0;
  qx_cpu.cpu_loop(0);
  qx_pc_system.quit_requested = 0;
}

TEST_F(CoreTest, NmiBlockedInTheHandlerIsTakenRightAfterItsIret) {
  // Main program at 0x1000: inc word [0x502]; jmp $-4.
  wrbytes(0x1000, {0xFF, 0x06, 0x02, 0x05, 0xEB, 0xFA});
  // NMI handler: inc byte [0x500]; mov ax,[0x502]; mov [0x504],ax; iret.
  wrbytes(0x4000 + 2 * 16, {0xFE, 0x06, 0x00, 0x05, 0xA1, 0x02, 0x05, 0xA3, 0x04, 0x05, 0xCF});
  wrbytes(0x500, {0, 0, 0, 0, 0xFF, 0xFF});
  // Inside the handler of a first NMI (its count already taken), returning to 0000:1000.
  wr16(0x6FFA, 0x1000);
  wr16(0x6FFC, 0);
  wr16(0x6FFE, 2);
  qx_cpu.RSP() = 0x6FFA;
  qx_cpu.RIP() = 0x4000 + 2 * 16 + 4;
  qx_cpu.EFLAGS = 2;
  qx_cpu.disable_NMI = 1;
  qx_cpu.deliver_NMI();    // arrives while blocked
  qx_cpu.async_event = 0;  // IRET itself must make the loop look again
  run_for_200_ticks();
  u8 mem[6];
  qx_mem.readPhysicalPage(&qx_cpu, 0x500, 6, mem);
  EXPECT_EQ(mem[0], 1);                // the handler ran once more for the held NMI
  EXPECT_EQ(mem[4] | mem[5] << 8, 0);  // before any instruction of the main program
  EXPECT_GT(mem[2] | mem[3] << 8, 0);  // which runs afterwards
  EXPECT_EQ(qx_cpu.pending_NMI, 0u);
  EXPECT_EQ(qx_cpu.disable_NMI, 0u);
}

TEST_F(CoreTest, HintNopsWithAMemoryOperandRun) {
  // Compilers pad code with 0F 1F /0 (and 0F 19..1E are hint NOPs): with a memory operand they
  // touch no memory and raise nothing. The code: nop [bx+si]; nop [si+0]; nop [bx+0x1234] (0F 1E);
  // nop [bx] (0F 19); inc byte [0x500]; jmp $. The #UD handler marks 0x501.
  wrbytes(0x1000, {0x0F, 0x1F, 0x00, 0x0F, 0x1F, 0x44, 0x00, 0x0F, 0x1E, 0x87, 0x34,
                   0x12, 0x0F, 0x19, 0x07, 0xFE, 0x06, 0x00, 0x05, 0xEB, 0xFE});
  wrbytes(0x4000 + 6 * 16, {0xC6, 0x06, 0x01, 0x05, 0xEE, 0xF4});
  wrbytes(0x500, {0, 0});
  qx_cpu.EFLAGS = 2;
  qx_cpu.RIP() = 0x1000;
  run_for_200_ticks();
  u8 mem[2];
  qx_mem.readPhysicalPage(&qx_cpu, 0x500, 2, mem);
  EXPECT_EQ(mem[0], 1);
  EXPECT_EQ(mem[1], 0) << "a hint NOP raised #UD";
}

TEST_F(CoreTest, HaltedLoopEndsOnAStopRequest) {
  qx_cpu.EFLAGS = 2;
  qx_cpu.activity_state = QX_ACTIVITY_STATE_HLT;
  qx_pc_system.quit_requested = 1;
  EXPECT_EQ(qx_cpu.handleAsyncEvent(), 1);
  qx_pc_system.quit_requested = 0;
}

unsigned g_calls;
void count_element(qxInstruction_c *) {
  g_calls++;
}
void stop_after_two(qxInstruction_c *) {
  if (++g_calls == 2) qx_cpu.async_event |= 1;
}
// A bulk step: moves four elements at once and leaves the count one above the remainder.
void bulk_of_four(qxInstruction_c *) {
  g_calls++;
  qx_cpu.reg_file[1] -= 3;
}

TEST_F(CoreTest, RepeatDrivers) {
  qxInstruction_c i;
  memset((void *)&i, 0, sizeof(i));
  i.mode_bits = QX_MB_AS32 | (3 << QX_MB_REP_SHIFT);
  struct {
    u64 rcx;
    unsigned calls;
    u64 rcx_after;
  } cases[] = {{0, 0, 0}, {3, 3, 0}, {0xFFFFFFFF00000002ull, 2, 0}};
  for (auto &c : cases) {
    g_calls = 0;
    qx_cpu.async_event = 0;
    qx_cpu.reg_file[1] = c.rcx;
    u32 before = qx_pc_system.currCountdown;
    qx_cpu.repeat(&i, count_element);
    EXPECT_EQ(g_calls, c.calls);
    EXPECT_EQ(qx_cpu.reg_file[1], c.rcx_after);
    // Every iteration but the last costs a tick of its own.
    EXPECT_EQ(before - qx_pc_system.currCountdown, c.calls ? c.calls - 1 : 0);
  }
  // 16-bit counts change only CX.
  i.mode_bits = 3 << QX_MB_REP_SHIFT;
  qx_cpu.reg_file[1] = 0x12340002;
  qx_cpu.async_event = 0;
  g_calls = 0;
  qx_cpu.repeat(&i, count_element);
  EXPECT_EQ(qx_cpu.reg_file[1], 0x12340000u);
  // An event between iterations restarts the instruction with the count left.
  i.mode_bits = QX_MB_AS32 | (3 << QX_MB_REP_SHIFT);
  qx_cpu.reg_file[1] = 10;
  qx_cpu.insn_start_rip = 0x1234;
  qx_cpu.RIP() = 0x1236;
  qx_cpu.async_event = 0;
  g_calls = 0;
  qx_cpu.repeat(&i, stop_after_two);
  EXPECT_EQ(qx_cpu.reg_file[1], 8u);
  EXPECT_EQ(qx_cpu.RIP(), 0x1234u);
  EXPECT_TRUE(qx_cpu.async_event & QX_STOP_TRACE);
  // The count a bulk step leaves is honoured: 8 elements in two calls.
  qx_cpu.async_event = 0;
  qx_cpu.reg_file[1] = 8;
  g_calls = 0;
  qx_cpu.repeat(&i, bulk_of_four);
  EXPECT_EQ(g_calls, 2u);
  EXPECT_EQ(qx_cpu.reg_file[1], 0u);
  // REPE stops on the first iteration that clears ZF.
  qx_cpu.async_event = 0;
  qx_cpu.reg_file[1] = 10;
  qx_cpu.set_lazy_result(QX_LF_LOGIC8, 1);  // ZF = 0
  g_calls = 0;
  qx_cpu.repeat_ZF(&i, count_element);
  EXPECT_EQ(g_calls, 1u);
  EXPECT_EQ(qx_cpu.reg_file[1], 9u);
}

TEST_F(CoreTest, TraceCacheAndSelfModifyingCode) {
  // Two traces in one page: NOPs at 0x1000 (chunk 0) and at 0x1200 (chunk 4), each ended by an
  // undefined opcode.
  std::vector<u8> code(8, 0x90);
  code.push_back(0x0F);
  code.push_back(0xFF);
  wrbytes(0x1000, code);
  wrbytes(0x1200, code);
  qx_cpu.RIP() = 0x1000;
  qxICacheEntry_c *a = qx_cpu.getICacheEntry();
  EXPECT_EQ(a->pAddr, 0x1000u);
  EXPECT_EQ(a->tlen, 9u);
  qx_cpu.RIP() = 0x1200;
  qxICacheEntry_c *b = qx_cpu.getICacheEntry();
  EXPECT_EQ(pageWriteStampTable[1], 0x11u);
  // A write into chunk 4 drops the second trace only; the write path clears the stamp bit.
  u8 v = 0x90;
  qx_mem.writePhysicalPage(&qx_cpu, 0x1203, 1, &v);
  EXPECT_EQ(a->pAddr, 0x1000u);
  EXPECT_EQ(b->pAddr, ~0ull);
  EXPECT_EQ(pageWriteStampTable[1], 0x01u);
  // A page 4 GB away shares the stamps and drops the trace too.
  handleSMC(0x100001000ull, 1);
  EXPECT_EQ(a->pAddr, ~0ull);
}

TEST_F(CoreTest, AWriteDropsTheTracesOfItsChunkWhereverTheyStartAndInEveryMode) {
  // NOPs from 0x1200 to an undefined opcode at 0x1290: traces that start across chunk 4 of page 1
  // (in different groups of eight entries, at its first and last byte), each decoded in two
  // modes, which flip the low bits of the entry's index. The mode-0 traces are then moved to their
  // victim slots by traces 64 KB away. A write into chunk 4 drops every one of them and keeps the
  // trace that starts in chunk 5 and the traces of the other page.
  std::vector<u8> code(0x90, 0x90);
  code.push_back(0x0F);
  code.push_back(0xFF);
  wrbytes(0x1200, code);
  wrbytes(0x11200, code);
  const u64 starts[] = {0x127F, 0x1241, 0x1238, 0x120B, 0x1200};
  const u32 modes[] = {0, 7};
  auto trace_at = [](u16 cs, u64 rip, u32 mode) {
    qx_cpu.load_seg_reg(&qx_cpu.sregs[QX_SEG_REG_CS], cs);
    qx_cpu.fetch_mode_mask = mode;
    qx_cpu.insn_start_rip = qx_cpu.RIP() = rip;
    return qx_cpu.getICacheEntry();
  };
  for (u32 mode : modes) {
    for (u64 s : starts) ASSERT_EQ(trace_at(0, s, mode)->pAddr, s);
  }
  for (u64 s : starts) ASSERT_EQ(trace_at(0x1000, s, 0)->pAddr, s + 0x10000);
  ASSERT_EQ(trace_at(0, 0x1284, 0)->pAddr, 0x1284u);
  u8 nop = 0x90;
  qx_mem.writePhysicalPage(&qx_cpu, 0x1210, 1, &nop);
  for (u64 s : starts) {
    SCOPED_TRACE(s);
    const u32 index = qx_icache_index(s, 0);
    EXPECT_EQ(qx_cpu.icache_victim[index].pAddr, ~0ull);
    EXPECT_EQ(qx_cpu.icache_entry[index].pAddr, s + 0x10000);
    EXPECT_EQ(qx_cpu.icache_entry[qx_icache_index(s, 7)].pAddr, ~0ull);
  }
  EXPECT_EQ(qx_cpu.icache_entry[qx_icache_index(0x1284, 0)].pAddr, 0x1284u);
}

TEST_F(CoreTest, APageWithoutCodeGetsItsInlineWritesBackUntilCodeIsDecodedThereAgain) {
  // A write to a page that holds decoded code goes the checked way; once the write has dropped
  // the page's last trace, the TLB entry lets the inline writes through again, and a trace
  // decoded there later takes them away, so that a write to it still drops it.
  wrbytes(0x1000, {0x90, 0x90, 0x0F, 0xFF});
  qx_cpu.RIP() = 0x1000;
  qxICacheEntry_c *a = qx_cpu.getICacheEntry();
  qx_cpu.write_virtual_byte_32(QX_SEG_REG_DS, 0x1800, 0);
  const qx_tlb_entry_t &t = qx_cpu.tlb[1];
  ASSERT_EQ(t.linear_page, 0x1000u | qx_cpu.tlb_space_tag);
  EXPECT_TRUE(t.deny_bits & TLB_DENY_SMC);
  qx_cpu.write_virtual_byte_32(QX_SEG_REG_DS, 0x1800, 0);
  EXPECT_EQ(a->pAddr, 0x1000u);
  EXPECT_TRUE(t.deny_bits & TLB_DENY_SMC);
  qx_cpu.write_virtual_byte_32(QX_SEG_REG_DS, 0x1000, 0x90);
  EXPECT_EQ(a->pAddr, ~0ull);
  EXPECT_FALSE(t.deny_bits & TLB_DENY_SMC);
  qx_cpu.RIP() = 0x1000;
  qxICacheEntry_c *b = qx_cpu.getICacheEntry();
  ASSERT_EQ(b->pAddr, 0x1000u);
  EXPECT_TRUE(t.deny_bits & TLB_DENY_SMC);
  qx_cpu.write_virtual_byte_32(QX_SEG_REG_DS, 0x1001, 0x40);
  EXPECT_EQ(b->pAddr, ~0ull);
}

TEST_F(CoreTest, TracesThatShareAnEntryTakeTurnsInIt) {
  // Two traces 64 KB apart share an entry: each comes back as it was decoded, until a write to
  // its code while the other holds the entry.
  const std::vector<u8> nops = {0x90, 0x90, 0x0F, 0xFF};
  wrbytes(0x1000, nops);
  wrbytes(0x11000, nops);
  auto trace_at = [](u16 cs) {
    qx_cpu.load_seg_reg(&qx_cpu.sregs[QX_SEG_REG_CS], cs);
    qx_cpu.insn_start_rip = qx_cpu.RIP() = 0x1000;
    return qx_cpu.getICacheEntry();
  };
  qxICacheEntry_c *a = trace_at(0);
  const qxInstruction_c *a_code = a->i;
  qxICacheEntry_c *b = trace_at(0x1000);
  ASSERT_EQ(a, b);
  ASSERT_EQ(b->pAddr, 0x11000u);
  const u64 decodes = qx_trace_decodes;
  EXPECT_EQ(trace_at(0)->pAddr, 0x1000u);
  EXPECT_EQ(a->i, a_code);
  EXPECT_EQ(trace_at(0x1000)->pAddr, 0x11000u);
  EXPECT_EQ(qx_trace_decodes, decodes);
  // INC AX for the first NOP: the trace is decoded again from what the page holds now.
  u8 inc = 0x40;
  qx_mem.writePhysicalPage(&qx_cpu, 0x1000, 1, &inc);
  qxICacheEntry_c *again = trace_at(0);
  EXPECT_EQ(qx_trace_decodes, decodes + 1);
  EXPECT_EQ(again->pAddr, 0x1000u);
  EXPECT_EQ(again->i[0].insn_id, QX_IA_INC_RX);
}

TEST_F(CoreTest, AFlushEmptiesEveryFilledEntryAndVictim) {
  // Three traces: two 64 KB apart that share an entry (one of them in its victim slot) and one
  // elsewhere. After a flush each one is decoded again.
  const std::vector<u8> nops = {0x90, 0x90, 0x0F, 0xFF};
  wrbytes(0x1000, nops);
  wrbytes(0x11000, nops);
  wrbytes(0x2340, nops);
  auto trace_at = [](u16 cs, u64 rip) {
    qx_cpu.load_seg_reg(&qx_cpu.sregs[QX_SEG_REG_CS], cs);
    qx_cpu.insn_start_rip = qx_cpu.RIP() = rip;
    return qx_cpu.getICacheEntry();
  };
  const std::pair<u16, u64> traces[] = {{0, 0x1000}, {0x1000, 0x1000}, {0, 0x2340}};
  for (auto [cs, rip] : traces) trace_at(cs, rip);
  u64 decodes = qx_trace_decodes;
  for (auto [cs, rip] : traces) trace_at(cs, rip);
  ASSERT_EQ(qx_trace_decodes, decodes);
  qx_cpu.flushICaches();
  for (auto [cs, rip] : traces) {
    decodes = qx_trace_decodes;
    trace_at(cs, rip);
    EXPECT_EQ(qx_trace_decodes, decodes + 1) << "trace at " << cs << ":" << rip;
  }
}

TEST_F(CoreTest, OnlyATraceThatLeavesItsPageIsNotKeptAside) {
  // Traces 64 KB apart share an entry. One in the last 128 bytes of its page comes back as it was
  // decoded once the other had the entry; one whose instruction runs into the next page is
  // decoded again: the split table that drops it at a write to that page names the entry only.
  struct case_t {
    const char *what;
    u64 rip;
    std::vector<u8> code;
    bool kept;
  };
  const case_t cases[] = {
      {"in the last chunk", 0x1FF0, {0x90, 0x90, 0x0F, 0xFF}, true},
      {"into the next page", 0x1FFF, {0xB8, 0x34, 0x12, 0x0F, 0xFF}, false},
  };
  auto trace_at = [](u16 cs, u64 rip) {
    qx_cpu.load_seg_reg(&qx_cpu.sregs[QX_SEG_REG_CS], cs);
    qx_cpu.insn_start_rip = qx_cpu.RIP() = rip;
    return qx_cpu.getICacheEntry();
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.what);
    wrbytes(c.rip, c.code);
    wrbytes(c.rip + 0x10000, c.code);
    qxICacheEntry_c *a = trace_at(0, c.rip);
    ASSERT_EQ(a->pAddr, c.rip);
    ASSERT_EQ(trace_at(0x1000, c.rip), a);  // the other trace takes the entry
    const u64 decodes = qx_trace_decodes;
    EXPECT_EQ(trace_at(0, c.rip)->pAddr, c.rip);
    EXPECT_EQ(qx_trace_decodes, decodes + (c.kept ? 0 : 1));
  }
}

TEST_F(CoreTest, FullInstructionPoolEmptiesTheCache) {
  wrbytes(0x1000, {0x90, 0x90, 0x0F, 0xFF});
  wrbytes(0x1100, {0x90, 0x0F, 0xFF});
  qx_cpu.RIP() = 0x1000;
  qxICacheEntry_c *a = qx_cpu.getICacheEntry();
  ASSERT_EQ(a->pAddr, 0x1000u);
  qx_cpu.trace_pool_index = QX_ICACHE_POOL - QX_MAX_TRACE_LENGTH + 1;
  qx_cpu.RIP() = 0x1100;
  qxICacheEntry_c *b = qx_cpu.getICacheEntry();
  EXPECT_EQ(a->pAddr, ~0ull);  // emptied with everything else
  EXPECT_EQ(b->pAddr, 0x1100u);
  EXPECT_EQ(b->i, &qx_cpu.icache_pool[0]);
  EXPECT_EQ(qx_cpu.trace_pool_index, 2u);
}

TEST_F(CoreTest, PageCrossingInstructions) {
  // MOV AX, imm16 split over the page boundary at 0x2000, for nine different pages.
  for (unsigned n = 0; n < 9; n++) {
    u64 page = 0x10000 + n * 0x2000;
    wrbytes(page + 0xFFE, {0x90, 0xB8});
    wrbytes(page + 0x1000, {0x34, 0x12, 0x0F, 0xFF});
  }
  std::vector<qxICacheEntry_c *> entries;
  for (unsigned n = 0; n < 9; n++) {
    qx_cpu.load_seg_reg(&qx_cpu.sregs[QX_SEG_REG_CS], (u16)((0x10000 + n * 0x2000) >> 4));
    qx_cpu.insn_start_rip = qx_cpu.RIP() = 0xFFF;
    qxICacheEntry_c *e = qx_cpu.getICacheEntry();
    EXPECT_EQ(e->tlen, 1u);
    EXPECT_EQ(e->traceMask, 0x80000000u);
    EXPECT_EQ(e->i->insn_length, 3);
    EXPECT_EQ(e->i->imm_value, 0x1234u);
    EXPECT_EQ(qx_cpu.RIP(), 0xFFFu);
    entries.push_back(e);
  }
  // The ninth page-crossing trace evicted the first.
  EXPECT_EQ(entries[0]->pAddr, ~0ull);
  EXPECT_NE(entries[1]->pAddr, ~0ull);
  // A write into the second page's first chunk drops the trace that runs into it.
  u8 v = 0x56;
  qx_mem.writePhysicalPage(&qx_cpu, 0x10000 + 8 * 0x2000 + 0x1000, 1, &v);
  EXPECT_EQ(entries[8]->pAddr, ~0ull);
  // A write into the first page's last chunk does as well.
  qx_mem.writePhysicalPage(&qx_cpu, 0x10000 + 7 * 0x2000 + 0xFFF, 1, &v);
  EXPECT_EQ(entries[7]->pAddr, ~0ull);
}

TEST_F(CoreTest, FetchBeyondTheCodeSegmentLimitFaults) {
  qx_cpu.sregs[QX_SEG_REG_CS].cache.u.segment.limit_scaled = 0x0FFF;
  qx_cpu.RIP() = 0x0F00;
  qx_cpu.prefetch();
  EXPECT_EQ(qx_cpu.fetch_window_size, 0x1000u);
  qx_cpu.sregs[QX_SEG_REG_CS].cache.u.segment.limit_scaled = 0x0F7F;
  qx_cpu.prefetch();
  EXPECT_EQ(qx_cpu.fetch_window_size, 0xF80u);
  qx_cpu.insn_start_rip = qx_cpu.RIP() = 0x0F80;
  bool faulted = false;
  try {
    qx_cpu.prefetch();
  } catch (const qx_guest_fault_t &) {
    faulted = true;
  }
  EXPECT_TRUE(faulted);
}

TEST_F(CoreTest, CodeWithoutAHostPageShutsTheProcessorDown) {
  // The VGA window has no host page: the fetch panics, and when the run goes on the processor
  // shuts down instead of decoding from nowhere.
  qx_cpu.load_seg_reg(&qx_cpu.sregs[QX_SEG_REG_CS], 0xA000);
  qx_cpu.insn_start_rip = qx_cpu.RIP() = 0;
  bool left = false;
  try {
    qx_cpu.prefetch();
  } catch (const qx_guest_fault_t &) {
    left = true;
  }
  EXPECT_TRUE(left);
  EXPECT_EQ(qx_cpu.activity_state, (u32)QX_ACTIVITY_STATE_SHUTDOWN);
  EXPECT_EQ(qx_cpu.fetch_window_size, 0u);
}

}  // namespace

TEST_F(CoreTest, SixteenByteAccessors) {
  // Real mode, DS = 0: an unaligned 16-byte store across a page edge reads back whole; the
  // aligned forms take #GP on a misaligned address and so does a store past the limit.
  qx_xmm_reg_t v, r;
  for (unsigned n = 0; n < 16; n++) v.xmm_u8[n] = (u8)(0xA0 + n);
  qx_cpu.write_virtual_dqword_32(QX_SEG_REG_DS, 0x2FF8, &v);
  qx_cpu.read_virtual_dqword_32(QX_SEG_REG_DS, 0x2FF8, &r);
  EXPECT_EQ(memcmp(&v, &r, 16), 0);
  u8 b;
  qx_mem.readPhysicalPage(&qx_cpu, 0x3007, 1, &b);
  EXPECT_EQ(b, 0xAFu);
  qx_cpu.write_virtual_dqword_aligned_32(QX_SEG_REG_DS, 0x3000, &v);
  qx_cpu.read_virtual_dqword_aligned_32(QX_SEG_REG_DS, 0x3000, &r);
  EXPECT_EQ(memcmp(&v, &r, 16), 0);
  auto faults = [&](auto access) {
    qx_cpu.insn_start_rip = qx_cpu.RIP() = 0x1000;
    try {
      access();
    } catch (const qx_guest_fault_t &) {
    }
    return qx_cpu.RIP() == 0x4000 + QX_GP_EXCEPTION * 16;
  };
  EXPECT_TRUE(faults([&] { qx_cpu.read_virtual_dqword_aligned_32(QX_SEG_REG_DS, 0x3008, &r); }));
  EXPECT_TRUE(faults([&] { qx_cpu.write_virtual_dqword_aligned_32(QX_SEG_REG_DS, 0x3004, &v); }));
  EXPECT_TRUE(faults([&] { qx_cpu.write_virtual_dqword_32(QX_SEG_REG_DS, 0xFFF8, &v); }));
  EXPECT_FALSE(faults([&] { qx_cpu.read_virtual_dqword_32(QX_SEG_REG_DS, 0xFFF0, &r); }));
}
