// The USB mass-storage device on its own, driven token by token: the bulk-only transport's
// errors and residues, a USB CD-ROM backed by an ISO made by xorriso that answers READ TOC, and
// an eject from the run-time options that the guest then sees as a missing medium.
#include "usb/usb_msd.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frame/config.h"
#include "machine/config/config_internal.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "storage/ata/cdrom.h"
#include "tests/storage/image_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/scratch_files.h"
#include "tests/usb/usb_test_support.h"

namespace {

using usb_test::token;

class UsbMsdTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_support::ensure_root();
    if (SIM->get_param("ports.usb.ohci.enabled") == nullptr) qx_init_options();
    if (SIM->get_param("menu.runtime.usb") == nullptr) qx_init_runtime_menus();
    test_support::report_panics();
  }
  void SetUp() override {
    logfunctions::default_onoff[LOGLEV_DEBUG] = ACT_IGNORE;
    qx_devices.hdimage_ctl = image_test::factory();
  }
  void TearDown() override { qx_devices.init_stubs(); }

  // A CBW; returns the OUT result.
  int cbw(usb_device_c &dev, u32 tag, std::vector<u8> cdb, u32 len, bool in, int size = 31,
          u32 sig = 0x43425355, u8 lun = 0) {
    std::vector<u8> b(32, 0);
    memcpy(&b[0], &sig, 4);
    memcpy(&b[4], &tag, 4);
    memcpy(&b[8], &len, 4);
    b[12] = in ? 0x80 : 0;
    b[13] = lun;
    b[14] = (u8)cdb.size();
    memcpy(&b[15], cdb.data(), std::min<size_t>(cdb.size(), 16));
    return token(dev, USB_TOKEN_OUT, 1, 2, b.data(), size);
  }
  // The CSW: tag, residue, status; empty when the IN does not return 13 bytes.
  std::vector<u32> csw(usb_device_c &dev) {
    u8 b[64] = {};
    int r = token(dev, USB_TOKEN_IN, 1, 1, b, 13);
    if (r != 13) return {};
    u32 f[3];
    memcpy(f, b + 4, 12);
    return {f[0], f[1], b[12]};
  }
  std::vector<u8> in(usb_device_c &dev, int len) {
    std::vector<u8> out;
    usb_test::in(dev, 1, 1, out, len);
    return out;
  }
  void ready(usb_device_c &dev) {
    ASSERT_EQ(dev.init(), 1);
    usb_test::enumerate(dev, 1);
  }

  test_support::scratch_dir_t dir;
  test_support::log_capture_t log;
};

TEST_F(UsbMsdTest, BulkOnlyTransportOfADisk) {
  std::string img = dir.file("d.img");
  test_support::write_file(img, image_test::random_bytes(64 * 512, 1));
  usb_msd_device_c dev(USB_DEV_TYPE_DISK, img.c_str());
  ready(dev);
  EXPECT_EQ(std::string(dev.get_info()), "USB HD: path='" + img + "', mode='flat'");

  // GET MAX LUN: one byte 0.
  EXPECT_EQ(usb_test::control(dev, 1, 0xA1, 0xFE, 0, 0, 1).data, std::vector<u8>({0}));

  EXPECT_EQ(cbw(dev, 1, {0}, 0, false, 30), USB_RESULT_STALL);
  EXPECT_TRUE(log.contains("bad CBW len"));
  dev.stall = 0;
  EXPECT_EQ(cbw(dev, 1, {0}, 0, false, 31, 0x12345678), USB_RESULT_STALL);
  EXPECT_TRUE(log.contains("bad signature 12345678"));
  dev.stall = 0;
  // An IN in command mode stalls.
  EXPECT_TRUE(csw(dev).empty());
  dev.stall = 0;

  // TEST UNIT READY: no data, then a CSW; a 12-byte status IN returns 0 and waits.
  EXPECT_EQ(cbw(dev, 7, {0, 0, 0, 0, 0, 0}, 0, false), 31);
  u8 small[12];
  EXPECT_EQ(token(dev, USB_TOKEN_IN, 1, 1, small, 12), 0);
  EXPECT_EQ(csw(dev), std::vector<u32>({7, 0, 0}));

  // READ CAPACITY with a CBW length of 16: 8 bytes and 8 zero bytes, residue 8.
  EXPECT_EQ(cbw(dev, 8, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 16, true), 31);
  EXPECT_EQ(in(dev, 64), std::vector<u8>({0, 0, 0, 63, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(csw(dev), std::vector<u32>({8, 8, 0}));

  // READ(10) beyond the end: 512 zero bytes, then status 1 with residue 512.
  EXPECT_EQ(cbw(dev, 9, {0x28, 0, 0, 0, 0, 64, 0, 0, 1, 0}, 512, true), 31);
  std::vector<u8> data;
  for (int i = 0; i < 8; i++) {
    std::vector<u8> piece = in(dev, 64);
    data.insert(data.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(data, std::vector<u8>(512, 0));
  EXPECT_EQ(csw(dev), std::vector<u32>({9, 512, 1}));

  // GET CONFIGURATION with a CBW length of 4: after 4 bytes no more data and no CSW.
  EXPECT_EQ(cbw(dev, 10, {0x46, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 4, true), 31);
  EXPECT_EQ(in(dev, 64).size(), 4u);
  EXPECT_EQ(in(dev, 64).size(), 0u);
  // A bulk-only reset returns to command mode.
  usb_test::control(dev, 1, 0x21, 0xFF, 0, 0, 0);
  EXPECT_EQ(cbw(dev, 11, {0, 0, 0, 0, 0, 0}, 0, false), 31);
  EXPECT_EQ(csw(dev), std::vector<u32>({11, 0, 0}));

  // A CBW for logical unit 1 is refused by the target.
  EXPECT_EQ(cbw(dev, 12, {0, 0, 0, 0, 0, 0}, 0, false, 31, 0x43425355, 1), 31);
  EXPECT_EQ(csw(dev), std::vector<u32>({12, 0, 1}));
}

TEST_F(UsbMsdTest, DiskThatCannotOpenOrUnknownMode) {
  usb_msd_device_c missing(USB_DEV_TYPE_DISK, dir.file("none.img").c_str());
  EXPECT_EQ(missing.init(), 0);
  EXPECT_TRUE(log.contains("could not open hard drive image file"));
  usb_msd_device_c bad_mode(USB_DEV_TYPE_DISK, ("nosuchmode:" + dir.file("x.img")).c_str());
  EXPECT_EQ(bad_mode.init(), 0);
}

TEST_F(UsbMsdTest, CdromTocAndRuntimeEject) {
  if (!image_test::have_tool("xorriso")) GTEST_SKIP() << "xorriso is not installed";
  std::filesystem::create_directory(dir.file("tree"));
  test_support::write_file(dir.file("tree/a.txt"), "mirvo\n");
  std::string iso = dir.file("cd.iso");
  std::string cmd =
      "xorriso -as mkisofs -quiet -o '" + iso + "' '" + dir.file("tree") + "' 2>/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  usb_msd_device_c dev(USB_DEV_TYPE_CDROM, iso.c_str());
  ready(dev);
  qx_list_c *rt = static_cast<qx_list_c *>(SIM->get_param("menu.runtime.usb"));
  qx_list_c *conf = nullptr;
  for (int i = 0; i < rt->get_size(); i++) {
    if (rt->get(i)->get_device_param() == &dev) conf = static_cast<qx_list_c *>(rt->get(i));
  }
  ASSERT_NE(conf, nullptr);

  EXPECT_EQ(cbw(dev, 1, {0x43, 0, 0, 0, 0, 0, 0, 0, 20, 0}, 20, true), 31);
  std::vector<u8> toc = in(dev, 64);
  cdrom_interface ref_cd(iso.c_str());
  ASSERT_TRUE(ref_cd.insert_cdrom());
  u8 ref[804];
  int ref_len = 0;
  ASSERT_TRUE(ref_cd.read_toc(ref, &ref_len, false, 0, 0));
  EXPECT_EQ(toc, std::vector<u8>(ref, ref + std::min(ref_len, 20)));
  EXPECT_EQ(csw(dev)[2], 0u);

  // "status" 0 ejects: TEST UNIT READY fails and REQUEST SENSE says medium not present.
  static_cast<qx_param_num_c *>(conf->get_by_name("status"))->set(0);
  EXPECT_FALSE(dev.get_inserted());
  EXPECT_EQ(cbw(dev, 2, {0, 0, 0, 0, 0, 0}, 0, false), 31);
  EXPECT_EQ(csw(dev), std::vector<u32>({2, 0, 1}));
  EXPECT_EQ(cbw(dev, 3, {0x03, 0, 0, 0, 18, 0}, 18, true), 31);
  std::vector<u8> sense = in(dev, 64);
  ASSERT_EQ(sense.size(), 18u);
  EXPECT_EQ(sense[2], 2);
  EXPECT_EQ(sense[12], 0x3A);
  csw(dev);
  // And back in.
  static_cast<qx_param_num_c *>(conf->get_by_name("status"))->set(1);
  EXPECT_TRUE(dev.get_inserted());
  EXPECT_EQ(cbw(dev, 4, {0, 0, 0, 0, 0, 0}, 0, false), 31);
  EXPECT_EQ(csw(dev), std::vector<u32>({4, 0, 0}));
  // A new path while inserted is refused and ejects; "status" 1 with a missing file stays 0.
  static_cast<qx_param_string_c *>(conf->get_by_name("path"))->set(dir.file("other.iso").c_str());
  EXPECT_TRUE(log.contains("direct path change not supported (setting to 'none')"));
  EXPECT_FALSE(dev.get_inserted());
  EXPECT_STREQ(static_cast<qx_param_string_c *>(conf->get_by_name("path"))->getptr(), "none");
  static_cast<qx_param_string_c *>(conf->get_by_name("path"))->set(dir.file("other.iso").c_str());
  static_cast<qx_param_num_c *>(conf->get_by_name("status"))->set(1);
  EXPECT_EQ(static_cast<qx_param_num_c *>(conf->get_by_name("status"))->get(), 0);
}

}  // namespace
