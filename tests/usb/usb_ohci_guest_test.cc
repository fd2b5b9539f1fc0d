// A guest driver (guests/usb_ohci.asm) runs the OHCI controller of the real chipset from its own
// EDs and TDs: the bulk-only transport with a USB disk backed by a flat image (the host then
// finds the guest's blocks in the image), and a USB CD-ROM backed by an ISO made by xorriso that
// answers READ TOC and sees an eject made from the run-time options. The guest asks for the
// eject on port 8904h.

#define APIC_HARNESS_REAL_CHIPSET
#include "tests/cpu/apic_harness.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/config.h"
#include "machine/config/config_internal.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "storage/ata/cdrom.h"
#include "tests/storage/image_test_support.h"
#include "tests/support/scratch_files.h"
#include "tests/usb/usb_guest_report.h"
#include "usb/usb_ohci.h"

namespace {

using usb_hc_test::lines_of;

test_support::scratch_dir_t *scratch = nullptr;

void set_device(const char *path, const std::string &device) {
  SIM->get_param_string(path)->set(device.c_str());
}

// The run-time list of the USB CD-ROM on OHCI port 2.
qx_list_c *cdrom_options() {
  qx_list_c *rt = static_cast<qx_list_c *>(SIM->get_param("menu.runtime.usb"));
  usb_device_c *dev = theUSB_OHCI ? theUSB_OHCI->port[1].device : nullptr;
  for (int i = 0; rt != nullptr && dev != nullptr && i < rt->get_size(); i++) {
    if (rt->get(i)->get_device_param() == dev) return static_cast<qx_list_c *>(rt->get(i));
  }
  return nullptr;
}

void host_event(void *, u32, u32 value, unsigned) {
  qx_list_c *conf = cdrom_options();
  if (value == 1 && conf != nullptr)
    static_cast<qx_param_num_c *>(conf->get_by_name("status"))->set(0);
}

std::string image_path() {
  return scratch->file("disk.img");
}
std::string iso_path() {
  return scratch->file("cd.iso");
}

class OhciGuest : public apic_harness::GuestRomTest {
 protected:
  static void SetUpTestSuite() {
    qx_init_siminterface();
    siminterface_log->setonoff(LOGLEV_ERROR, ACT_IGNORE);
    if (SIM->get_mirvo_root() == nullptr) SIM->init_save_restore();
    if (!SIM->get_param("pci.i440fx_support")) qx_init_options();
    if (SIM->get_param("menu.runtime.usb") == nullptr) qx_init_runtime_menus();
    SIM->get_param_bool("pci.i440fx_support")->set(1);
    SIM->get_param_string("pci.slot.1")->set("usb_ohci");
    SIM->get_param_bool("ports.usb.ohci.enabled")->set(1);
  }
  static void TearDownTestSuite() {
    SIM->get_param_bool("ports.usb.ohci.enabled")->set(0);
    SIM->get_param_string("pci.slot.1")->set("");
    set_device("ports.usb.ohci.port1.device", "");
    set_device("ports.usb.ohci.port2.device", "");
  }
  void SetUp() override {
    if (!image_test::have_tool("xorriso")) GTEST_SKIP() << "xorriso is not installed";
    scratch = &dir;
    std::string image(2048 * 512, '\0');
    memcpy(&image[0], "MIRVO BLOCK ZERO", 16);
    test_support::write_file(image_path(), image);
    std::filesystem::create_directory(dir.file("tree"));
    test_support::write_file(dir.file("tree/readme.txt"), "mirvo\n");
    std::string cmd =
        "xorriso -as mkisofs -quiet -o '" + iso_path() + "' '" + dir.file("tree") + "' 2>/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
    set_device("ports.usb.ohci.port1.device", "disk:" + image_path());
    set_device("ports.usb.ohci.port2.device", "cdrom:" + iso_path());
    qx_devices.hdimage_ctl = image_test::factory();
    GuestRomTest::SetUp();
  }
  const char *rom_name() const override { return "usb_ohci"; }
  void devices_ready() override {
    qx_devices.hdimage_ctl = image_test::factory();
    qx_devices.reset(RESET_HARDWARE);
    ASSERT_TRUE(qx_devices.register_io_write_handler(nullptr, host_event, 0x8904, "host", 1));
  }
  void TearDown() override {
    if (scratch == nullptr) return;
    qx_devices.unregister_io_write_handler(nullptr, host_event, 0x8904, 1);
    GuestRomTest::TearDown();
    scratch = nullptr;
  }
  test_support::scratch_dir_t dir;
};

TEST_F(OhciGuest, BulkOnlyTransportOnADiskAndACdrom) {
  ASSERT_NE(theUSB_OHCI, nullptr) << "the OHCI plugin was not loaded";
  const apic_harness::run_t &r = run(400000000);
  std::vector<std::string> got = lines_of(r.report);
  EXPECT_TRUE(r.ended) << "the guest did not finish";

  cdrom_interface cd(iso_path().c_str());
  ASSERT_TRUE(cd.insert_cdrom());
  u8 toc[804];
  int toc_len = 0;
  ASSERT_TRUE(cd.read_toc(toc, &toc_len, false, 0, 0));
  char toc_hex[32] = {};
  for (int i = 0; i < 12; i++) snprintf(toc_hex + 2 * i, 3, "%02x", toc[i]);

  const std::vector<std::string> want = {
      "ohci 580311c1 00000110",
      // Powered, reset and enabled, with the reset and connect changes.
      "ports 00110103 00110103",
      "device mps 40 01",
      "inquiry MIRVO  .MIRVO HARDDISK . status 00",
      "capacity 000007ff 00000200 status 00",
      "write status 00",
      "read same",
      "block0 MIRVO BLOCK ZERO status 00",
      std::string("toc ") + toc_hex + " status 00",
      "unit ready status 01",
      "sense 02 3a status 00",
      "done",
  };
  for (size_t n = 0; n < want.size() || n < got.size(); n++) {
    EXPECT_EQ(n < got.size() ? got[n] : "(missing)", n < want.size() ? want[n] : "(none)")
        << "line " << n + 1;
  }
  // The two blocks the guest wrote are in the image, byte for byte.
  set_device("ports.usb.ohci.port1.device", "none");
  std::string now = test_support::read_file(image_path());
  ASSERT_EQ(now.size(), 2048u * 512);
  bool same = true;
  for (u32 i = 0; i < 1024; i++) {
    u8 want_byte = (u8)((i * 0x9E3779B1u) >> 24);
    same &= (u8)now[5 * 512 + i] == want_byte;
  }
  EXPECT_TRUE(same);
}

}  // namespace
