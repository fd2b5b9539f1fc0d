// The tick count as the guest sees it from inside a trace: port reads of the time, RDTSC, a
// timer programmed from a port write so that it falls due a few instructions later, a repeated
// string instruction and a fault in the middle of a trace all see one tick per instruction
// before them, and a timer fires at the instruction boundary it is due at. The running
// instruction's start is exact inside a trace. Every case runs in the interpreter and with each
// trace translated at its first charged run, with the same results.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/exec/translator.h"
#include "machine/device_table.h"
#include "platform/devices.h"
#include "platform/memory.h"
#include "platform/pc_system.h"

namespace {

const u64 MB = 0x100000;
const u16 kTimePort = 0xE0;

u64 g_t0;
int g_probe = -1;
// Each firing of the probe timer: ticks since the start and the address of the next instruction.
std::vector<std::pair<u64, u64>> g_fired;

u32 time_read(void *, u32, unsigned) {
  return (u32)(qx_pc_system.elapsed_ticks() - g_t0) & 0xffff;
}
void time_write(void *, u32, u32 value, unsigned) {
  qx_pc_system.activate_timer_ticks((u32)g_probe, value, 0);
}
void probe_fired(void *) {
  g_fired.push_back({qx_pc_system.elapsed_ticks() - g_t0, qx_cpu.RIP()});
}
void stop_loop(void *) {
  qx_pc_system.quit_requested = 1;
  qx_cpu.async_event |= 1;
}

void wrbytes(u64 pa, const std::vector<u8> &b) {
  for (size_t n = 0; n < b.size(); n++) {
    u8 v = b[n];
    qx_mem.writePhysicalPage(&qx_cpu, pa + n, 1, &v);
  }
}
u16 rd16(u64 pa) {
  u16 v;
  qx_mem.readPhysicalPage(&qx_cpu, pa, 2, &v);
  return v;
}

// `size` bytes of NOPs with instructions placed at their offsets.
std::vector<u8> code_with(size_t size,
                          std::initializer_list<std::pair<unsigned, std::vector<u8>>> parts) {
  std::vector<u8> code(size, 0x90);
  for (const auto &[at, bytes] : parts) std::copy(bytes.begin(), bytes.end(), code.begin() + at);
  return code;
}

class TickCountTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam() && !qx_translator_built()) GTEST_SKIP() << "no translator in this build";
    qx_translator_set_enabled(GetParam(), 1);
    translated_at_start = qx_translated_traces();
    qx_cpu.setonoff(LOGLEV_DEBUG, ACT_IGNORE);
    qx_cpu.setonoff(LOGLEV_INFO, ACT_IGNORE);
    qx_cpu.setonoff(LOGLEV_ERROR, ACT_IGNORE);
    qx_mem.setonoff(LOGLEV_INFO, ACT_IGNORE);
    qx_pc_system.initialize(1000000);
    qx_pc_system.set_enable_a20(1);
    qx_mem.init_memory(4 * MB, 4 * MB);
    // The device manager and the time port are set up once for the program.
    static const bool ports_ready =
        (qx_devices.set_device_table(qx_machine_devices()), qx_devices.init(&qx_mem),
         qx_devices.register_io_read_handler(&g_t0, time_read, kTimePort, "time", 2) &&
             qx_devices.register_io_write_handler(&g_t0, time_write, kTimePort, "time", 2));
    ASSERT_TRUE(ports_ready);
    qx_cpu.isa_extensions_bitmask = ~0u;
    qx_cpu.init_FetchDecodeTables();
    qx_cpu.reset(RESET_HARDWARE);
    qx_cpu.load_seg_reg(&qx_cpu.sregs[QX_SEG_REG_CS], 0);
    // Vector 0 (#DE) at 0000:4000.
    wrbytes(0, {0x00, 0x40, 0x00, 0x00});
    qx_cpu.RSP() = 0x7000;
    qx_cpu.EFLAGS = 2;
    g_fired.clear();
    g_probe = qx_pc_system.register_timer_ticks(nullptr, probe_fired, 1, 0, 0, "probe");
    stop = qx_pc_system.register_timer_ticks(nullptr, stop_loop, 300, 0, 1, "stop");
    g_t0 = qx_pc_system.elapsed_ticks();
  }
  void TearDown() override {
    if (GetParam() && !qx_translator_built()) return;
    // The translated runs really ran translated traces.
    if (GetParam()) {
      EXPECT_GT(qx_translated_traces(), translated_at_start);
    }
    qx_pc_system.deactivate_timer((u32)g_probe);
    qx_pc_system.unregisterTimer((u32)g_probe);
    qx_pc_system.deactivate_timer((u32)stop);
    qx_pc_system.unregisterTimer((u32)stop);
    qx_mem.cleanup_memory();
  }
  void run(u64 rip) {
    qx_cpu.RIP() = rip;
    qx_pc_system.quit_requested = 0;
    qx_cpu.cpu_loop(0);
    qx_pc_system.quit_requested = 0;
  }
  int stop = -1;
  u64 translated_at_start = 0;
};

TEST_P(TickCountTest, TimeSeenInsideATrace) {
  // One straight run of code (traces end only at the fault and the final jump).
  wrbytes(0x1000, {
                      0xBA, 0xE0, 0x00,        // 1000 mov dx, 0xE0
                      0xED,                    // 1003 in ax, dx
                      0xA3, 0x00, 0x06,        // 1004 mov [0x600], ax
                      0xB8, 0x03, 0x00,        // 1007 mov ax, 3
                      0xEF,                    // 100A out dx, ax: due 3 ticks on
                      0x90, 0x90, 0x90, 0x90,  // 100B nop x4
                      0xED,                    // 100F in ax, dx
                      0xA3, 0x02, 0x06,        // 1010 mov [0x602], ax
                      0x0F, 0x31,              // 1013 rdtsc
                      0xA3, 0x04, 0x06,        // 1015 mov [0x604], ax
                      0xBA, 0xE0, 0x00,        // 1018 mov dx, 0xE0
                      0xB9, 0x28, 0x00,        // 101B mov cx, 40
                      0xBF, 0x00, 0x07,        // 101E mov di, 0x700
                      0xF3, 0xAA,              // 1021 rep stosb
                      0xED,                    // 1023 in ax, dx
                      0xA3, 0x06, 0x06,        // 1024 mov [0x606], ax
                      0xB8, 0x05, 0x00,        // 1027 mov ax, 5
                      0xF6, 0xF3,              // 102A div bl: #DE while BL = 0
                      0xED,                    // 102C in ax, dx
                      0xA3, 0x08, 0x06,        // 102D mov [0x608], ax
                      0xB8, 0x01, 0x00,        // 1030 mov ax, 1
                      0xEF,                    // 1033 out dx, ax: due at the next boundary
                      0x90,                    // 1034 nop
                      0xB8, 0x02, 0x00,        // 1035 mov ax, 2
                      0xEF,                    // 1038 out dx, ax: due 2 ticks on
                      0x90, 0x90, 0x90,        // 1039 nop x3
                      0xEB, 0xFE,              // 103C jmp $
                  });
  // #DE handler: mov bl, 1; in ax, dx; mov [0x60A], ax; iret.
  wrbytes(0x4000, {0xB3, 0x01, 0xED, 0xA3, 0x0A, 0x06, 0xCF});
  qx_cpu.reg_file[3] = 0;
  run(0x1000);
  // Instruction n of the run (from 0) sees n ticks; the 40 elements of REP STOSB cost 40 ticks,
  // the #DE one tick before its handler runs.
  EXPECT_EQ(rd16(0x600), 1u);
  EXPECT_EQ(rd16(0x602), 9u);
  EXPECT_EQ(rd16(0x604), 11u);  // RDTSC counts from the reset with the ticks
  EXPECT_EQ(rd16(0x606), 17u + 39);
  EXPECT_EQ(rd16(0x60A), 22u + 39);  // the handler's IN
  EXPECT_EQ(rd16(0x608), 26u + 39);  // DIV again after the IRET, then IN
  // Programmed at ticks 4, 68 and 71 to fall due 3, 1 and 2 ticks on: each fires right after the
  // instruction that reaches its tick, before the next one (whose address RIP holds).
  ASSERT_EQ(g_fired.size(), 3u);
  EXPECT_EQ(g_fired[0], std::make_pair(u64{7}, u64{0x100D}));
  EXPECT_EQ(g_fired[1], std::make_pair(u64{69}, u64{0x1034}));
  EXPECT_EQ(g_fired[2], std::make_pair(u64{73}, u64{0x103A}));
}

TEST_P(TickCountTest, CodeWrittenInsideItsOwnTrace) {
  wrbytes(0x2000, {
                      0xB8, 0x07, 0x00,              // 2000 mov ax, 7
                      0xC6, 0x06, 0x0D, 0x20, 0x40,  // 2003 mov byte [0x200D], 0x40 (inc ax)
                      0xBA, 0xE0, 0x00,              // 2008 mov dx, 0xE0
                      0x90, 0x90,                    // 200B nop x2
                      0x90,                          // 200D nop, then inc ax
                      0xA3, 0x10, 0x06,              // 200E mov [0x610], ax
                      0xED,                          // 2011 in ax, dx
                      0xA3, 0x12, 0x06,              // 2012 mov [0x612], ax
                      0xEB, 0xFE,                    // 2015 jmp $
                  });
  run(0x2000);
  EXPECT_EQ(rd16(0x610), 8u);  // the new instruction ran
  EXPECT_EQ(rd16(0x612), 7u);
}

// Inside a charged trace the loop keeps only RIP: the x87's last instruction pointer and the
// return address of a fault are the running instruction's own start all the same.
TEST_P(TickCountTest, RunningInstructionStartInsideATrace) {
  wrbytes(0x3000, {
                      0x90,                    // 3000 nop
                      0xDB, 0xE3,              // 3001 fninit
                      0x90, 0x90,              // 3003 nop x2
                      0xD9, 0xE8,              // 3005 fld1
                      0x90,                    // 3007 nop
                      0xD9, 0x36, 0x00, 0x08,  // 3008 fnstenv [0x800]
                      0x31, 0xDB,              // 300C xor bx, bx
                      0xB8, 0x05, 0x00,        // 300E mov ax, 5
                      0xF6, 0xF3,              // 3011 div bl: #DE while BL = 0
                      0xEB, 0xFE,              // 3013 jmp $
                  });
  // #DE handler: mov bp, sp; mov ax, [bp]; mov [0x620], ax; mov bl, 1; iret.
  wrbytes(0x4000, {0x89, 0xE5, 0x8B, 0x46, 0x00, 0xA3, 0x20, 0x06, 0xB3, 0x01, 0xCF});
  run(0x3000);
  EXPECT_EQ(rd16(0x806), 0x3005u);  // the instruction pointer of the FLD1
  EXPECT_EQ(rd16(0x620), 0x3011u);  // the #DE returns to the DIV
}

// A trace goes on through a JMP and a CALL into the same page: the time, a fault's return address
// and a write into the code after the CALL come out as in separate traces.
TEST_P(TickCountTest, TraceThroughJmpAndCall) {
  wrbytes(0x5000,
          code_with(
              0x50,
              {
                  {0x00, {0xBA, 0xE0, 0x00}},              // 5000 mov dx, 0xE0
                  {0x03, {0xEB, 0x1B}},                    // 5003 jmp 0x5020
                  {0x20, {0xED}},                          // 5020 in ax, dx
                  {0x21, {0xA3, 0x30, 0x06}},              // 5021 mov [0x630], ax
                  {0x24, {0xE8, 0x19, 0x00}},              // 5024 call 0x5040
                  {0x27, {0xED}},                          // 5027 in ax, dx
                  {0x28, {0xA3, 0x32, 0x06}},              // 5028 mov [0x632], ax
                  {0x2B, {0xEB, 0xFE}},                    // 502B jmp $
                  {0x40, {0xC6, 0x06, 0x4A, 0x50, 0x40}},  // 5040 mov byte [0x504A], 0x40 (inc ax)
                  {0x45, {0x31, 0xDB}},                    // 5045 xor bx, bx
                  {0x47, {0xF6, 0xF3}},                    // 5047 div bl: #DE while BL = 0
                  {0x4B, {0xA3, 0x34, 0x06, 0xC3}},  // 504A nop, then inc ax; mov [0x634], ax; ret
              }));
  // #DE handler: mov bp, sp; mov bp, [bp]; mov [0x620], bp; mov bl, 1; iret.
  wrbytes(0x4000, {0x89, 0xE5, 0x8B, 0x6E, 0x00, 0x89, 0x2E, 0x20, 0x06, 0xB3, 0x01, 0xCF});
  run(0x5000);
  EXPECT_EQ(rd16(0x630), 2u);
  EXPECT_EQ(rd16(0x620), 0x5047u);  // the #DE returns to the DIV
  EXPECT_EQ(rd16(0x634), 3u);       // 2 / 1, then the written INC
  EXPECT_EQ(rd16(0x632), 18u);
}

// A RET in the trace of its CALL goes on behind the CALL; one that returns elsewhere ends the
// trace.
TEST_P(TickCountTest, TraceThroughCallAndRet) {
  wrbytes(
      0x8000,
      code_with(0x40, {
                          {0x00, {0x50, 0x58}},  // 8000 push ax; pop ax (the stack's TLB entry)
                          {0x02, {0xBA, 0xE0, 0x00}},  // 8002 mov dx, 0xE0
                          {0x05, {0xE8, 0x28, 0x00}},  // 8005 call 0x8030
                          {0x08,
                           {0xC6, 0x06, 0x44, 0x06,
                            0x01}},        // 8008 mov byte [0x644], 1 (the RET goes elsewhere)
                          {0x10, {0xED}},  // 8010 in ax, dx
                          {0x11, {0xA3, 0x42, 0x06}},              // 8011 mov [0x642], ax
                          {0x14, {0xE8, 0x09, 0x00}},              // 8014 call 0x8020
                          {0x17, {0xED}},                          // 8017 in ax, dx
                          {0x18, {0xA3, 0x40, 0x06}},              // 8018 mov [0x640], ax
                          {0x1B, {0xEB, 0xFE}},                    // 801B jmp $
                          {0x21, {0xC3}},                          // 8020 nop; ret
                          {0x30, {0x5B, 0x68, 0x10, 0x80, 0xC3}},  // 8030 pop bx; push 0x8010; ret
                      }));
  run(0x8000);
  EXPECT_EQ(rd16(0x642), 7u);
  EXPECT_EQ(rd16(0x640), 12u);
  EXPECT_EQ(rd16(0x644), 0u);
}

// A conditional jump taken in most of its first runs has its trace decoded again to go on at its
// target: a fault there returns to its own instruction, and the round where the jump is not taken
// ends the trace with the time exact.
TEST_P(TickCountTest, TraceThroughAConditionalJumpMostlyTaken) {
  wrbytes(0x6000, code_with(0x30, {
                                      {0x00, {0xBA, 0xE0, 0x00}},  // 6000 mov dx, 0xE0
                                      {0x03, {0xB9, 0x0A, 0x00}},  // 6003 mov cx, 10
                                      {0x06, {0x83, 0xF9, 0x01}},  // 6006 cmp cx, 1
                                      {0x09, {0x75, 0x15}},        // 6009 jne 0x6020
                                      {0x0B, {0xED}},              // 600B in ax, dx
                                      {0x0C, {0xA3, 0x50, 0x06}},  // 600C mov [0x650], ax
                                      {0x0F, {0xEB, 0xFE}},        // 600F jmp $
                                      {0x20, {0xB8, 0x07, 0x00}},  // 6020 mov ax, 7
                                      {0x23, {0x31, 0xDB}},        // 6023 xor bx, bx
                                      {0x25, {0xF6, 0xF3}},        // 6025 div bl: #DE while BL = 0
                                      {0x27, {0x49}},              // 6027 dec cx
                                      {0x28, {0xEB, 0xDC}},        // 6028 jmp 0x6006
                                  }));
  // #DE handler: mov bp, sp; mov bp, [bp]; mov [0x620], bp; mov bl, 1; iret.
  wrbytes(0x4000, {0x89, 0xE5, 0x8B, 0x6E, 0x00, 0x89, 0x2E, 0x20, 0x06, 0xB3, 0x01, 0xCF});
  run(0x6000);
  EXPECT_EQ(rd16(0x620), 0x6025u);  // the #DE of the last round returns to the DIV
  // Two MOVs, nine rounds of 13 instructions with the handler's five, then CMP and JNE.
  EXPECT_EQ(rd16(0x650), 121u);
  EXPECT_EQ(qx_cpu.reg_file[1] & 0xffff, 1u);
}

INSTANTIATE_TEST_SUITE_P(Engines, TickCountTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &p) {
                           return p.param ? "Translated" : "Interpreted";
                         });

}  // namespace
