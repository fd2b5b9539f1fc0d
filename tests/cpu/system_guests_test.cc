// System test kernels run from the reset vector: each prints one line per check on port E9h and
// ends through port 8900h; the lines are compared with what the hardware reports.

#include "tests/cpu/system_harness.h"

#include "frame/config.h"
#include "frame/siminterface.h"

namespace {

using system_harness::run_guest;

// The configuration tree can be built once per process.
void init_configuration_once() {
  static bool done = false;
  if (done) return;
  qx_init_siminterface();
  qx_init_options();
  done = true;
}

void expect_lines(const std::vector<std::string> &got, const std::vector<std::string> &want) {
  for (size_t n = 0; n < want.size() || n < got.size(); n++) {
    std::string g = n < got.size() ? got[n] : "(missing)";
    std::string w = n < want.size() ? want[n] : "(none)";
    EXPECT_EQ(g, w) << "line " << n + 1;
  }
}

TEST(SystemGuests, ProtectedModeRingsAndFaults) {
  // Real mode to protected mode with paging; faults in ring 0 (#PF read and write, #GP on a
  // selector beyond the GDT limit, #NP, #SS on the SS limit and on a not-present SS, #GP on an
  // IDT entry that is not a gate, #UD, #DE); ring 3 through RETF, a call gate with two
  // parameters, an interrupt gate, and faults from ring 3 returning there by IRET.
  expect_lines(run_guest("pm_basic"),
               {"protected mode cs=0008",
                "sgdt limit=0057 base=00001000",
                "sidt limit=07ff base=00002000",
                "far call cs=0008",
                "far call returned to cs=0008",
                "int 30h cpl=0 from cs=0008",
                "paging on cr0=e0000011",
                "#0e err=0000 eip=ok cr2=00300004",
                "#0e err=0002 eip=ok cr2=00300008",
                "#0d err=0400 eip=ok",
                "#0b err=0020 eip=ok",
                "#0c err=0000 eip=ok",
                "#0c err=0048 eip=ok",
                "#0d err=0402 eip=ok",
                "#06 err=0000 eip=ok",
                "#00 err=0000 eip=ok",
                "#0b err=0050 eip=ok",
                "#0c err=0050 eip=ok",
                "tr=0038 busy=1",
                "ring 3 cpl=3",
                "call gate cpl=0 params=1111111122222222 caller ss=0033 esp=0006fff8 ss=0018",
                "back in ring 3 esp=00070000",
                "int 30h cpl=0 from cs=002b",
                "ring 3 after iret cs=002b",
                "iret at cpl 3: iopl=3 if=1",
                "#0d err=0038 eip=ok",
                "#0d err=0000 eip=ok",
                "#0e err=0007 eip=ok cr2=00301000",
                "#0d err=018a eip=ok",
                "#0d err=0000 eip=ok",
                "#0d err=0000 eip=ok",
                "#0d err=0000 eip=ok",
                "#0d err=0000 eip=ok",
                "#0d err=0000 eip=ok",
                "#0d err=0000 eip=ok",
                "#0d err=0000 eip=ok",
                "#0d err=0000 eip=ok",
                "#0d err=0000 eip=ok",
                "ring 3 sgdt base=00001000 str=0038 smsw=0011",
                "ring 3 still cpl=3",
                "finish from cs=002b"});
}

TEST(SystemGuests, HardwareTaskSwitches) {
  // CALL to a TSS and IRET back through the back link; CALL to a busy TSS; JMP to a TSS and through
  // a task gate; an interrupt through a task gate; a 16-bit TSS; a TSS limit of 102; IRET with NT
  // whose back link names an available TSS.
  expect_lines(
      run_guest("pm_task"),
      {"main task loaded", "task A: tr=0020 nt=1 link=0018 main busy=1 ecx=aaaa0001",
       "main after iret: tr=0018 nt=0 link=0000 A busy=0 A saved nt=0 ebx=12345678",
       "#0d err=0018 eip=ok", "task B: tr=0028 nt=0 link=0000 main busy=0 B busy=1",
       "main after jmp: tr=0018 nt=0 link=0000 B busy=0", "task B resumed",
       "main after jmp through task gate", "task C: tr=0030 nt=1 link=0018 if=0",
       "main after int 40h: tr=0018 nt=0 link=0000 C busy=0",
       "task D: tr=0038 nt=0 link=0000 eax=ffff1234 esp=ffff4000 fs=0000", "main after 16-bit task",
       "#01 err=0000 eip=ok", "task E: tr=0058 nt=0 link=0000 dr6.bt=1", "main after task E",
       "#0c err=0068 in tr=0060 nt=0 link=0000 eip=1 cs=0008 pushed ss=0068 esp=00085fe8",
       "main after task F", "#0a err=0040 eip=ok", "#0a err=0028 eip=ok"});
}

TEST(SystemGuests, Virtual8086Task) {
  // IRET into virtual-8086 mode; VME redirection of INT 21h with IOPL reading 3 in the pushed FLAGS
  // and IF taken from VIF; INT 22h, HLT and a 32-bit IRET refused with IOPL 0; with IOPL 3 INT 22h
  // through the IDT and IRET back.
  expect_lines(
      run_guest("pm_v86"),
      {"monitor: entering v86, IOPL 0, VME", "v86 cs=f000 ss=0000 es:[10h]=5a5a",
       "int 21h redirected iopl=0003 if=0001", "back from int 21h",
       "#GP from v86 err=0000 opcode=cd22 vif=1", "after int 22h",
       "#GP from v86 err=0000 opcode=f4 vif=1", "#GP from v86 err=0000 opcode=66cf vif=1",
       "v86 phase 1 done", "#GP from v86 err=0000 opcode=cd23", "monitor: entering v86, IOPL 3",
       "int 22h through the IDT cpl=0 vm=1 cs=f000 ds=0000", "back in v86 after the IDT handler",
       "int 21h redirected iopl=0003 if=0000", "int 23h: done"});
}

TEST(SystemGuests, LongMode) {
  // A processor with the FS/GS base instructions.
  init_configuration_once();
  SIM->get_param_bool("cpuid.fsgsbase")->set(1);
  // PAE, EFER.LME and paging, far jump to 64-bit code; RIP-relative data; INT 40h on IST 1; #GP on
  // a non-canonical address and #PF; SYSRET/SYSCALL and SYSEXIT/SYSENTER between rings 0 and 3; far
  // jump back to compatibility mode.
  expect_lines(run_guest("lm_basic"),
               {"32-bit protected mode",
                "paging on, efer=00000501",
                "64-bit mode cs=0018",
                "rip-relative lea ok, value=0123456789abcdef",
                "int 40h ist rsp=0000000000079fd8 saved rsp ok=1 cs=0018",
                "after int 40h rsp=000000000008f000",
                "#0d err=0000 rip=ok",
                "#0e err=0000 cr2=0000000000400000 rip=ok",
                "ring 3 after sysret cs=003b ss=0033",
                "syscall cpl=0 ss=0020 rcx=ok r11.iopl=3",
                "ring 3 after sysexit cs=003b ss=0043 rsp=00060000",
                "sysenter cpl=0 ss=0020 rsp=00078000",
                "fs base=0000123456789000 gs base after swapgs=00005000 and again=00000000",
                "#0d err=0000 rip=ok",
                "cr8=0000000000000005",
                "#0d err=0000 rip=ok",
                "ring 3 compatibility mode after sysret cs=002b ss=0033 next=000f0dce",
                "syscall from compatibility mode cpl=0 cs=0018 rcx=000f0dce",
                "ring 3 after iretq cs=003b ss=0033",
                "call gate 64 cpl=0 rsp=0008efe0 ss=0000 caller ss=0033",
                "ring 3 after retfq rsp=00060000",
                "int 41h from cs=003b rsp=0008efd8 saved ss=0033",
                "compatibility mode cs=0008 efer=00000501"});
}

TEST(SystemGuests, RealModeFarTransfers) {
  // Real mode: far JMP, CALL (direct, memory, 32-bit) and RETF with a release; INT n and IRET
  // loading IF; INT3; INTO with and without overflow; BOUND in and out of range; 32-bit far JMP and
  // CALL beyond the CS limit.
  expect_lines(
      run_guest("rm_far"),
      {"jmp far cs=f000", "in far procedure, stacked cs=f000", "call far returned sp=7000",
       "call far [mem] with retf 4: sp=7000", "in o32 far procedure, stacked cs=f000 high=0000",
       "o32 call far returned sp=7000", "int 50h", "after iret if=0001", "int 03h",
       "int 04h (into)", "into without overflow: nothing", "bound 20 in 10..20: ok",
       "int 05h (#BR)", "int 0dh (#GP)", "int 0dh (#GP)", "after refused o32 call sp=7000"});
}

TEST(SystemGuests, SixteenBitProtectedMode) {
  // 16-bit protected mode: 16-bit far JMP into it, 16-bit TSS stack, ring 3 by a 16-bit RETF, a
  // 16-bit call gate with a word parameter and RETF 2, a 16-bit interrupt gate and IRET.
  expect_lines(
      run_guest("pm16"),
      {"16-bit protected mode cs=0008",
       "16-bit stack wrap: cs at 0=0008 ip at fffe ok=0001 sp=0002", "ring 3 cs=0023 ss=002b",
       "16-bit call gate cpl=0000 param=4444 caller sp=effe ss=002b sp=ffe6",
       "back in ring 3 sp=f000",
       "int 30h through a 16-bit gate from cs=0023 sp=f000 ss=002b if=0000",
       "ring 3 after iret sp=f000", "finish"});
}

TEST(SystemGuests, ControlAndDebugRegisters) {
  // CR0 refusals and write mask, LMSW keeping PE, CLTS, CR4 refusal, DR0/DR6/DR7 write masks and
  // the DR4/DR5 aliases, the DR7.GD trap, DR4 with CR4.DE, the removed test registers, RDTSC,
  // RDPMC, SYSENTER/SYSCALL/SYSEXIT refused, WBINVD and INVD.
  expect_lines(run_guest("pm_sysregs"),
               {"cr0=60000011",
                "#0d err=0000 eip=ok",
                "#0d err=0000 eip=ok",
                "cr0 with reserved bits written=60000011",
                "after lmsw 0: msw=0011",
                "after clts: cr0=60000011",
                "#0d err=0000 eip=ok",
                "cr4=00000010",
                "dr0=12345678 dr6=ffffefff dr7=00010401 dr7=00040401 dr5(=dr7)=ffff0fff",
                "#01 err=0000 eip=ok",
                "after the GD trap: dr6=ffff2ff0 dr7=00000400",
                "#06 err=0000 eip=ok",
                "#06 err=0000 eip=ok",
                "#06 err=0000 eip=ok",
                "rdtsc advanced by at least 100: 1",
                "rdpmc 0: 0000000000000000",
                "#0d err=0000 eip=ok",
                "#0d err=0000 eip=ok",
                "#06 err=0000 eip=ok",
                "#0d err=0000 eip=ok",
                "wbinvd and invd ran",
                "ring 3 after sysexit cs=001b ss=0023 esp=00070000",
                "sysenter cs=0008 ss=0010 esp=0008e000 if=0"});
}

TEST(SystemGuests, StackSegmentPopsAndArplOnReadOnlyData) {
  // POP SS between 16-bit and 32-bit stack segments, both ways, with 32- and 16-bit operands: the
  // pointer steps at the width of the stack the selector was read from (SP wraps in a 16-bit
  // stack, the high half of ESP kept). A POP SS that faults on its selector leaves ESP unchanged.
  // ARPL on a read-only segment faults only when it has to raise the RPL.
  expect_lines(run_guest("pm_stack_seg"),
               {"pop32 ss from 16-bit stack: ss=0010 esp=00020000",
                "pop32 ss from 32-bit stack: ss=0018 esp=00030000",
                "pop16 ss from 16-bit stack: ss=0010 esp=00020000",
                "pop16 ss from 32-bit stack: ss=0018 esp=00030000", "#0d err=0000 eip=ok",
                "after the fault esp=0000fffc", "arpl read-only rpl kept zf=0",
                "#0d err=0000 eip=ok", "arpl read-only kept 0010"});
}

TEST(SystemGuests, DescriptorTableAndProtectionInstructions) {
  // The configuration tree, for cpu.reset_on_triple_fault (set by default).
  init_configuration_once();
  ASSERT_TRUE(SIM->get_param_bool("cpu.reset_on_triple_fault")->get());
  // LGDT with 16- and 32-bit operands, SGDT, LIDT, SIDT; LAR, LSL, VERR and VERW over code, data,
  // system, gate, null, out-of-table and LDT selectors; LLDT and SLDT with refused selectors; LTR
  // and STR with the busy bits; ARPL on registers and memory; a triple fault that resets the
  // machine.
  expect_lines(run_guest("pm_protect"), {"lgdt o16: limit=1234 base=00345678",
                                         "lgdt o32: limit=0077 base=00001000",
                                         "lidt: limit=07ff base=00002000",
                                         "sel=0000 lar=0:eeeeeeee lsl=0:eeeeeeee verr=0 verw=0",
                                         "sel=0010 lar=1:00cf9200 lsl=1:ffffffff verr=1 verw=1",
                                         "sel=0013 lar=0:eeeeeeee lsl=0:eeeeeeee verr=0 verw=0",
                                         "sel=001b lar=1:0040f200 lsl=1:0000ffff verr=1 verw=1",
                                         "sel=0020 lar=1:00cf9a00 lsl=1:ffffffff verr=1 verw=0",
                                         "sel=002b lar=1:00cffe00 lsl=1:ffffffff verr=1 verw=0",
                                         "sel=0030 lar=1:00cf9800 lsl=1:ffffffff verr=0 verw=0",
                                         "sel=0038 lar=1:00008200 lsl=1:00000017 verr=0 verw=0",
                                         "sel=0040 lar=1:00008900 lsl=1:00000067 verr=0 verw=0",
                                         "sel=0048 lar=1:00cf9000 lsl=1:ffffffff verr=1 verw=0",
                                         "sel=0050 lar=1:00cf1200 lsl=1:ffffffff verr=1 verw=1",
                                         "sel=0058 lar=1:00008c00 lsl=0:eeeeeeee verr=0 verw=0",
                                         "sel=0060 lar=1:00809200 lsl=1:0000ffff verr=1 verw=1",
                                         "sel=0068 lar=1:00008100 lsl=1:0000002b verr=0 verw=0",
                                         "sel=0070 lar=1:00cfd200 lsl=1:ffffffff verr=1 verw=1",
                                         "sel=0072 lar=1:00cfd200 lsl=1:ffffffff verr=1 verw=1",
                                         "sel=0073 lar=0:eeeeeeee lsl=0:eeeeeeee verr=0 verw=0",
                                         "sel=0400 lar=0:eeeeeeee lsl=0:eeeeeeee verr=0 verw=0",
                                         "sel=000c lar=0:eeeeeeee lsl=0:eeeeeeee verr=0 verw=0",
                                         "sel=0017 lar=0:eeeeeeee lsl=0:eeeeeeee verr=0 verw=0",
                                         "lldt 38: sldt=0038",
                                         "#0d err=0010 eip=ok",
                                         "#0d err=000c eip=ok",
                                         "#0d err=0050 eip=ok",
                                         "sel=000c lar=1:00cf9a00 lsl=1:ffffffff verr=1 verw=0",
                                         "sel=0017 lar=1:00cff200 lsl=1:ffffffff verr=1 verw=1",
                                         "es=04 writes at 600df00d",
                                         "lldt 0: sldt=0000",
                                         "ltr: str=0040 busy 40=1 busy 68=1",
                                         "#0d err=0040 eip=ok",
                                         "#0d err=0000 eip=ok",
                                         "#0d err=000c eip=ok",
                                         "#0d err=0010 eip=ok",
                                         "arpl: 0013 zf=1",
                                         "arpl: 0013 zf=0",
                                         "arpl: 002a zf=1",
                                         "triple fault next",
                                         "machine reset after the triple fault"});
}

}  // namespace
