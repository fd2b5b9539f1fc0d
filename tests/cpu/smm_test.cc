// System management mode: a kernel run from the reset vector raises SMIs through the APM port
// B2h (guests/smm_relocate.asm); the handler relocates SMBASE and RSM resumes the guest. Direct
// tests check the save-area layout, the entry state and the refusals of RSM.

#include <cstring>

#include "apic_harness.h"

void RSM(qxInstruction_c *i);

namespace {

using apic_harness::phys_dword;
using apic_harness::phys_word;

// The chipset's APM control port: a write raises an SMI through the APIC bus while the
// power-management function's SMI enable bit is set.
bool g_smi_enabled = false;
unsigned g_apm_writes = 0;

void apm_control_port(void *, u32, u32, unsigned) {
  g_apm_writes++;
  if (g_smi_enabled) apic_bus_deliver_smi();
}

class SmmKernel : public apic_harness::GuestRomTest {
 protected:
  const char *rom_name() const override { return "smm_relocate"; }
  void SetUp() override {
    apic_harness::GuestRomTest::SetUp();
    ASSERT_TRUE(qx_devices.register_io_write_handler(nullptr, apm_control_port, 0xB2, "APM", 1));
    g_apm_writes = 0;
  }
  void TearDown() override {
    qx_devices.unregister_io_write_handler(nullptr, apm_control_port, 0xB2, 1);
    apic_harness::GuestRomTest::TearDown();
  }
};

TEST_F(SmmKernel, SmiEntersTheHandlerWhichRelocatesSmbaseAndRsmResumes) {
  g_smi_enabled = true;
  const apic_harness::run_t &r = run(1000000);
  ASSERT_TRUE(r.ended) << "stopped at " << std::hex << qx_cpu.sregs[QX_SEG_REG_CS].selector.value
                       << ":" << qx_cpu.RIP();
  EXPECT_EQ(phys_word(0x514), 0x600D);
  EXPECT_EQ(g_apm_writes, 2u);
  ASSERT_EQ(phys_word(0x500), 2);
  // First SMI at the reset SMBASE, the second at the one the handler left in the save area.
  EXPECT_EQ(phys_dword(0x520), 0x30000u);
  EXPECT_EQ(phys_dword(0x524), 0x50000u);
  EXPECT_EQ(qx_cpu.smbase, 0x50000u);
  for (unsigned n = 0; n < 2; n++) {
    EXPECT_EQ(phys_dword(0x530 + 4 * n), 0x00020064u) << "revision, SMI " << n;
    EXPECT_EQ(phys_dword(0x550 + 4 * n), 0u) << "unnamed dword, SMI " << n;
    EXPECT_EQ(phys_dword(0x560 + 4 * n) & 0xffff, 0x0002u) << "FLAGS in SMM, SMI " << n;
    EXPECT_EQ(phys_dword(0x570 + 4 * n) & 0x8000000d, 0u) << "CR0 PE/EM/TS/PG, SMI " << n;
  }
  EXPECT_EQ(phys_dword(0x540), 0x12345678u);
  EXPECT_EQ(phys_dword(0x544), 0x0BADCAFEu);
  // RSM gave back the registers the handler clobbered, and the stack.
  EXPECT_EQ(phys_dword(0x504), 0x12345678u);
  EXPECT_EQ(phys_dword(0x508), 0x9ABCDEF0u);
  EXPECT_EQ(phys_dword(0x50C), 0x0BADCAFEu);
  EXPECT_EQ(phys_word(0x510), 0x7000);
  EXPECT_EQ(qx_cpu.in_smm, 0u);
  EXPECT_EQ(qx_cpu.disable_NMI, 0u);
}

TEST_F(SmmKernel, WithoutTheChipsetEnableBitNoSmiIsTaken) {
  g_smi_enabled = false;
  const apic_harness::run_t &r = run(1000000);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(g_apm_writes, 2u);
  EXPECT_EQ(phys_word(0x500), 0);
  EXPECT_EQ(qx_cpu.smbase, 0x30000u);
}

TEST_F(SmmKernel, EntryWritesTheSaveAreaAndLoadsTheFlatState) {
  qx_cpu.set_reg64(0, 0x1122334455667788ull);
  qx_cpu.set_reg64(15, 0xf00dull);
  qx_cpu.RIP() = 0x1234;
  qx_cpu.cr3 = 0x5000;
  qx_cpu.enter_system_management_mode();
  EXPECT_EQ(qx_cpu.in_smm, 1u);
  EXPECT_EQ(qx_cpu.disable_NMI, 1u);
  EXPECT_EQ(phys_dword(0x3FFF8), 0x55667788u);  // RAX low, then high
  EXPECT_EQ(phys_dword(0x3FFFC), 0x11223344u);
  EXPECT_EQ(phys_dword(0x3FF80), 0xf00du);      // R15
  EXPECT_EQ(phys_dword(0x3FF78), 0x1234u);      // RIP
  EXPECT_EQ(phys_dword(0x3FF58), 0x60000010u);  // CR0
  EXPECT_EQ(phys_dword(0x3FF50), 0x5000u);      // CR3
  EXPECT_EQ(phys_dword(0x3FF00), 0x30000u);     // SMBASE
  EXPECT_EQ(phys_dword(0x3FEFC), 0x00020064u);
  EXPECT_EQ(phys_dword(0x3FEC8), 0u);
  EXPECT_EQ(phys_dword(0x3FE10) & 0xffff, 0xF000u);      // CS selector
  EXPECT_EQ(phys_dword(0x3FE18), 0xFFFF0000u);           // CS base (low dword)
  EXPECT_EQ(phys_dword(0x3FE84), 0xFFFFu);               // IDTR limit
  EXPECT_EQ((phys_dword(0x3FE90) >> 16) & 0xff, 0x8Bu);  // TR: present busy 32-bit TSS

  const qx_segment_reg_t &cs = qx_cpu.sregs[QX_SEG_REG_CS];
  EXPECT_EQ(cs.selector.value, 0x3000);
  EXPECT_EQ(cs.cache.u.segment.base, 0x30000u);
  EXPECT_EQ(cs.cache.u.segment.limit_scaled, 0xFFFFFFFFu);
  EXPECT_EQ(qx_cpu.RIP(), 0x8000u);
  EXPECT_EQ(qx_cpu.read_eflags(), 0x2u);
  EXPECT_EQ(qx_cpu.dr7, 0x400u);
  EXPECT_EQ(qx_cpu.cr4, 0u);
  EXPECT_EQ(qx_cpu.EFER, 0u);
  EXPECT_EQ(qx_cpu.cpu_mode, (u32)QX_MODE_IA32_REAL);
  for (unsigned s : {QX_SEG_REG_DS, QX_SEG_REG_ES, QX_SEG_REG_SS, QX_SEG_REG_FS, QX_SEG_REG_GS}) {
    EXPECT_EQ(qx_cpu.sregs[s].selector.value, 0) << s;
    EXPECT_EQ(qx_cpu.sregs[s].cache.u.segment.base, 0u) << s;
    EXPECT_EQ(qx_cpu.sregs[s].cache.u.segment.limit_scaled, 0xFFFFFFFFu) << s;
  }

  // A second SMI waits while SMM runs; RSM leaves SMM and restores the saved state.
  qx_cpu.deliver_SMI();
  qx_cpu.async_event = 0;
  EXPECT_EQ(qx_cpu.pending_SMI, 1u);
  qx_cpu.handleAsyncEvent();
  EXPECT_EQ(qx_cpu.pending_SMI, 1u);
  qx_cpu.async_event = 0;
  RSM(nullptr);
  EXPECT_EQ(qx_cpu.in_smm, 0u);
  EXPECT_NE(qx_cpu.async_event, 0u);  // the held SMI is looked at next
  EXPECT_EQ(qx_cpu.get_reg64(0), 0x1122334455667788ull);
  EXPECT_EQ(qx_cpu.RIP(), 0x1234u);
  EXPECT_EQ(qx_cpu.sregs[QX_SEG_REG_CS].selector.value, 0xF000);
  EXPECT_EQ(qx_cpu.sregs[QX_SEG_REG_CS].cache.u.segment.base, 0xFFFF0000u);
  EXPECT_EQ(qx_cpu.cr0, 0x60000010u);
  EXPECT_EQ(qx_cpu.activity_state, 0u);
}

TEST_F(SmmKernel, RsmRefusals) {
  // Outside SMM RSM is undefined.
  qx_cpu.in_smm = 0;
  EXPECT_THROW(RSM(nullptr), qx_guest_fault_t);
  EXPECT_EQ(qx_cpu.in_smm, 0u);

  // Saved states that RSM refuses: the processor shuts down.
  qx_cpu.setonoff(LOGLEV_PANIC, ACT_REPORT);
  struct bad_state_t {
    const char *what;
    u32 offset;  // from SMBASE
    u32 value;
  };
  const bad_state_t bad[] = {
      {"EFER bit 1", 0xFED0, 0x2},
      {"LMA without PAE", 0xFED0, 0x500},
      {"TR of type 2", 0xFE90, (0x0082u | 0x100) << 16},
      {"LDTR usable with type 9", 0xFE70, (0x0089u | 0x100) << 16},
  };
  for (const bad_state_t &b : bad) {
    qx_cpu.reset(RESET_HARDWARE);
    qx_cpu.enter_system_management_mode();
    qx_mem.writePhysicalPage(&qx_cpu, 0x30000 + b.offset, 4, (void *)&b.value);
    EXPECT_THROW(RSM(nullptr), qx_guest_fault_t) << b.what;
    EXPECT_EQ(qx_cpu.activity_state, (u32)QX_ACTIVITY_STATE_SHUTDOWN) << b.what;
    EXPECT_FALSE(qx_cpu.EFLAGS & QX_EFLAGS_IF) << b.what;
    EXPECT_EQ(qx_cpu.in_smm, 0u) << b.what;
  }
  qx_cpu.setonoff(LOGLEV_PANIC, ACT_FATAL);
}

}  // namespace
