// A real-mode x87 test kernel (guests/x87_report.asm) run from the reset vector with the real
// interrupt controllers and FPU error line: arithmetic, compares, the device-not-available
// faults, and an unmasked exception delivered as IRQ 13 (CR0.NE clear) and as #MF (CR0.NE set).

#include "tests/cpu/system_harness.h"

#include "frame/config.h"
#include "frame/siminterface.h"
#include "tests/support/device_table_support.h"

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

// The machine is the processor, memory, the interrupt controllers and the FPU error line; the
// other devices load nothing, and the CMOS stores nothing.
void install_devices() {
  static const std::vector<qx_device_entry_t> table =
      machine_devices_with({{"cmos",
                             +[](plugin_t *, plugintype_t, int, char *[]) {
                               qx_devices.cmos_dev = &cmos();
                               return 0;
                             }},
                            {"dma", load_no_device},
                            {"pit", load_no_device},
                            {"vga", load_no_device},
                            {"pcivga", load_no_device},
                            {"floppy", load_no_device},
                            {"keyboard", load_no_device},
                            {"speaker", load_no_device},
                            {"gameport", load_no_device},
                            {"ioapic", load_no_device},
                            {"pci", load_no_device},
                            {"pci2isa", load_no_device},
                            {"pci_ide", load_no_device},
                            {"acpi", load_no_device}});
  qx_devices.set_device_table(table);
}

TEST(X87Guest, ArithmeticFaultsAndDeferredReporting) {
  qx_init_siminterface();
  qx_init_options();
  install_devices();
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
