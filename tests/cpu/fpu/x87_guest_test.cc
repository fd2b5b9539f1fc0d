// A real-mode x87 test kernel (guests/x87_report.asm) run from the reset vector with the real
// interrupt controllers and FPU error line: arithmetic, compares, the device-not-available
// faults, and an unmasked exception delivered as IRQ 13 (CR0.NE clear) and as #MF (CR0.NE set).

#include "tests/cpu/system_harness.h"

#include "frame/config.h"
#include "platform/plugin.h"
#include "frame/siminterface.h"

// The machine is the processor, memory, the interrupt controllers and the FPU error line; the
// other device plugins load nothing, and the CMOS stores nothing.
#define X87_GUEST_NO_PLUGIN(mod)                                            \
  int lib##mod##_LTX_plugin_init(plugin_t *, plugintype_t, int, char *[]) { \
    return 0;                                                               \
  }                                                                         \
  void lib##mod##_LTX_plugin_fini(void) {}
X87_GUEST_NO_PLUGIN(dma)
X87_GUEST_NO_PLUGIN(pit)
X87_GUEST_NO_PLUGIN(vga)
X87_GUEST_NO_PLUGIN(pcivga)
X87_GUEST_NO_PLUGIN(floppy)
X87_GUEST_NO_PLUGIN(keyboard)
X87_GUEST_NO_PLUGIN(speaker)
X87_GUEST_NO_PLUGIN(gameport)
X87_GUEST_NO_PLUGIN(ioapic)
X87_GUEST_NO_PLUGIN(pci)
X87_GUEST_NO_PLUGIN(pci2isa)
X87_GUEST_NO_PLUGIN(pci_ide)
X87_GUEST_NO_PLUGIN(acpi)

namespace {

class quiet_cmos_c : public qx_cmos_stub_c {
 public:
  u32 get_reg(unsigned) override { return 0; }
  void set_reg(unsigned, u32) override {}
  void checksum_cmos() override {}
};

quiet_cmos_c &cmos() {
  static quiet_cmos_c c;
  return c;
}

}  // namespace

int libcmos_LTX_plugin_init(plugin_t *, plugintype_t, int, char *[]) {
  qx_devices.cmos_dev = &cmos();
  return 0;
}
void libcmos_LTX_plugin_fini(void) {}

namespace {

TEST(X87Guest, ArithmeticFaultsAndDeferredReporting) {
  qx_init_siminterface();
  qx_init_options();
  const std::vector<std::string> want = {
      "7/2 nearest 0004",
      "7/2 chop 0003",
      "pi*10000 7ab8",
      "sqrt2*10000 373e",
      "fcom 2,1 status 0000",
      "fcom 1,1 status 4000",
      "int 07h (#NM)",
      "fwait with TS: no fault",
      "int 07h (#NM)",
      "int 07h (#NM)",
      "fwait with EM: no fault",
      "after 1/0 status b084",
      "irq 13",
      "after fwait",
      "int 10h (#MF)",
      "done",
  };
  const std::vector<std::string> got = system_harness::run_guest("x87_report");
  for (size_t n = 0; n < want.size() || n < got.size(); n++) {
    EXPECT_EQ(n < got.size() ? got[n] : "(missing)", n < want.size() ? want[n] : "(none)")
        << "line " << n + 1;
  }
}

}  // namespace
