// The USB printer: the IEEE-1284 device id, the port status, and print data landing in the
// output file byte for byte.
#include "usb/usb_printer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/scratch_files.h"
#include "tests/usb/usb_test_support.h"

namespace {

using usb_test::token;

// Drives an emulated printer through its whole life against a scratch file: init() empties the
// file, enumeration gives the device address 2, control transfers read its id and status, and bulk
// tokens carry the job. The file is compared only after the inner scope has destroyed the device.
TEST(UsbPrinterTest, DeviceIdStatusAndPrintData) {
  logfunctions::default_onoff[LOGLEV_DEBUG] = ACT_IGNORE;
  test_support::scratch_dir_t dir;
  std::string out = dir.file("print.bin");
  // Existing bytes are needed here, or the empty read after init() would not show truncation.
  test_support::write_file(out, "old contents");
  std::string expected;
  {
    usb_printer_device_c dev(USB_DEV_TYPE_PRINTER, out.c_str());
    ASSERT_EQ(dev.init(), 1);
    EXPECT_EQ(test_support::read_file(out), "");  // truncated
    usb_test::enumerate(dev, 2);

    // Bit 7 of 0xA1 makes control() issue 64-byte INs until a short one: 205 bytes arrive as 64 +
    // 64 + 64 + 13.
    std::vector<u8> id = usb_test::control(dev, 2, 0xA1, 0x00, 0, 0, 1024).data;
    ASSERT_EQ(id.size(), 205u);
    // The big-endian length prefix counts its own two bytes: 0x00CD is 205.
    EXPECT_EQ(std::vector<u8>(id.begin(), id.begin() + 6),
              std::vector<u8>({0x00, 0xCD, 'M', 'F', 'G', ':'}));
    EXPECT_EQ(id[203], 0x3B);
    EXPECT_EQ(id[204], 0x00);
    EXPECT_EQ(usb_test::control(dev, 2, 0xA1, 0x00, 0, 0, 2).data, std::vector<u8>({0x00, 0xCD}));
    EXPECT_EQ(usb_test::control(dev, 2, 0xA1, 0x01, 0, 0, 1).data, std::vector<u8>({0x18}));

    std::string job =
        "\x1B"
        "E first packet of sixty-four bytes.............................";
    job.resize(64, '.');
    std::string tail = "tail\r\n\x00\xFF\n\r";
    tail.resize(10);
    expected = job + tail;
    EXPECT_EQ(token(dev, USB_TOKEN_OUT, 2, 2, (u8 *)job.data(), 64), 64);
    EXPECT_EQ(token(dev, USB_TOKEN_OUT, 2, 2, (u8 *)tail.data(), 10), 10);
    u8 buf[16];
    // The non-zero fill proves that the device wrote the zeros.
    memset(buf, 0xAA, sizeof(buf));
    EXPECT_EQ(token(dev, USB_TOKEN_IN, 2, 1, buf, 16), 16);
    EXPECT_EQ(std::vector<u8>(buf, buf + 16), std::vector<u8>(16, 0));
    EXPECT_EQ(token(dev, USB_TOKEN_OUT, 2, 1, buf, 4), USB_RESULT_STALL);
    // Cleared so that a stall left by the refused OUT cannot explain the next result.
    dev.stall = 0;
    EXPECT_EQ(token(dev, USB_TOKEN_IN, 2, 2, buf, 4), USB_RESULT_STALL);
    // The string descriptors past index 3 stall.
    EXPECT_TRUE(usb_test::get_descriptor(dev, 2, USB_DT_STRING, 4).empty());
  }
  EXPECT_TRUE(test_support::read_file(out) == expected);
}

// The missing parent directory makes the open fail, which init() reports as 0 plus a message
// naming the path.
TEST(UsbPrinterTest, FileThatCannotBeCreated) {
  test_support::log_capture_t log;
  usb_printer_device_c dev(USB_DEV_TYPE_PRINTER, "/nonexistent-dir/print.bin");
  EXPECT_EQ(dev.init(), 0);
  EXPECT_TRUE(log.contains("Could not create/open /nonexistent-dir/print.bin"));
}

}  // namespace
