// The OHCI controller driven as a driver does: registers through the memory window, root ports
// powered and reset, and EDs and TDs in guest memory carrying control transfers, the bulk-only
// transport of a USB disk backed by a flat image, and a print job to a USB printer.
#include "usb/usb_ohci.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/config.h"
#include "frame/paramtree.h"
#include "machine/device_table.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/memory.h"
#include "platform/page_stamps.h"
#include "platform/pc_system.h"
#include "platform/pci/pci.h"
#include "tests/platform/pci_test_support.h"
#include "tests/storage/image_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/scratch_files.h"
#include "tests/usb/usb_hc_test_support.h"

using pci_test::cfg_read;
using pci_test::cfg_write;
using usb_hc_test::get32;
using usb_hc_test::get_bytes;
using usb_hc_test::put32;
using usb_hc_test::put_bytes;

namespace {

const u32 kBar = 0xE0000000;
const u32 kHcca = 0x100000;
const u32 kEd = 0x101000;
const u32 kTds = 0x102000;
const u32 kData = 0x104000;

using usb_hc_test::FakePci2Isa;

// TD word 0 fields.
u32 td_word0(u32 dp, u32 di = 7, bool rounding = true) {
  return 0xFu << 28 | di << 21 | dp << 19 | (rounding ? 1u << 18 : 0);
}
const u32 kDpSetup = 0, kDpOut = 1, kDpIn = 2;

struct td_spec_t {
  u32 word0;
  u32 cbp;
  u32 len;  // bytes of the buffer (0: no buffer)
};

class OhciTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { usb_hc_test::init_machine("ports.usb.ohci.enabled"); }

  void SetUp() override {
    logfunctions::default_onoff[LOGLEV_DEBUG] = ACT_IGNORE;
    image_path = dir.file("disk.img");
    image_bytes = image_test::random_bytes(2048 * 512, 9);
    test_support::write_file(image_path, image_bytes);
    print_path = dir.file("print.out");
    test_support::fresh_port_tables();
    pci_test::set_slot(1, "usb_ohci");
    set_port(1, ("printer:" + print_path).c_str());
    set_port(2, ("disk:" + image_path).c_str());
    qx_devices.hdimage_ctl = image_test::factory();
    libpci_LTX_plugin_init(nullptr, PLUGTYPE_CORE, 0, nullptr);
    thePciBridge->init();
    qx_devices.pci2isa_dev = &pin;
    libusb_common_LTX_plugin_init(nullptr, PLUGTYPE_CORE, 0, nullptr);
    libusb_ohci_LTX_plugin_init(nullptr, PLUGTYPE_OPTIONAL, 0, nullptr);
    ohci = theUSB_OHCI;
    ohci->init();
    ohci->register_state();
    thePciBridge->reset(RESET_HARDWARE);
    ohci->reset(RESET_HARDWARE);
    cfg_write(2, 0, 0x10, kBar, 4);
    std::vector<u8> zero(0x8000, 0);
    put_bytes(kHcca, zero);
  }

  void TearDown() override {
    usb_hc_test::remove_controller(ohci->frame_timer, ohci->light_timer, "usb_ohci");
    set_port(1, "");
    set_port(2, "");
    pci_test::set_slot(1, "");
  }

  static void set_port(int n, const char *device) { usb_hc_test::set_port("ohci", n, device); }

  u32 reg(u32 off) { return get32(kBar + off); }
  void wreg(u32 off, u32 v) { put32(kBar + off, v); }

  // Powers and resets both ports, makes the controller operational with both lists enabled.
  void start() {
    wreg(0x18, kHcca);
    wreg(0x54, 1u << 8);
    wreg(0x58, 1u << 8);
    wreg(0x54, 1u << 4);
    wreg(0x58, 1u << 4);
    wreg(0x04, 2u << 6 | 1u << 4 | 1u << 5);
  }

  // Queues `tds` on one ED (function `fa`, endpoint `en`, direction from the TDs) on the control
  // or bulk list, plays one frame and returns the TDs' word 0 as written back.
  std::vector<u32> transfer(bool bulk, u32 fa, u32 en, u32 mps, const std::vector<td_spec_t> &tds) {
    u32 at = kTds;
    for (size_t i = 0; i < tds.size(); i++, at += 16) {
      put32(at, tds[i].word0);
      put32(at + 4, tds[i].len ? tds[i].cbp : 0);
      put32(at + 8, at + 16);
      put32(at + 12, tds[i].len ? tds[i].cbp + tds[i].len - 1 : 0);
    }
    u32 tail = at;
    put32(kEd, fa | en << 7 | mps << 16);
    put32(kEd + 4, tail);
    put32(kEd + 8, kTds);
    put32(kEd + 12, 0);
    wreg(bulk ? 0x28 : 0x20, kEd);
    wreg(0x08, bulk ? 1u << 2 : 1u << 1);
    ohci->usb_frame_timer();
    std::vector<u32> out;
    for (size_t i = 0; i < tds.size(); i++) out.push_back(get32(kTds + 16 * (u32)i));
    return out;
  }

  std::vector<u32> control(u32 fa, std::vector<u8> setup, u32 in_len) {
    put_bytes(kData, setup);
    std::vector<td_spec_t> tds = {{td_word0(kDpSetup), kData, 8}};
    if (in_len) tds.push_back({td_word0(kDpIn), kData + 0x100, in_len});
    tds.push_back({td_word0(in_len ? kDpOut : kDpIn), 0, 0});
    return transfer(false, fa, 0, 64, tds);
  }

  void set_address(u32 addr) {
    for (u32 cc : control(0, {0, 5, (u8)addr, 0, 0, 0, 0, 0}, 0)) ASSERT_EQ(cc >> 28, 0u);
  }

  // The bulk-only transport: a CBW on endpoint 2, the data phase, the CSW on endpoint 1.
  std::vector<u8> bot(u32 fa, u32 tag, std::vector<u8> cdb, u32 len, bool in,
                      const std::vector<u8> &out = {}, std::vector<u8> *csw = nullptr) {
    std::vector<u8> cbw(31, 0);
    memcpy(&cbw[0], "USBC", 4);
    memcpy(&cbw[4], &tag, 4);
    memcpy(&cbw[8], &len, 4);
    cbw[12] = in ? 0x80 : 0;
    cbw[14] = (u8)cdb.size();
    memcpy(&cbw[15], cdb.data(), cdb.size());
    put_bytes(kData, cbw);
    EXPECT_EQ(transfer(true, fa, 2, 64, {{td_word0(kDpOut), kData, 31}})[0] >> 28, 0u);
    std::vector<u8> got;
    // Data in TDs of 7.5 KB.
    for (u32 done = 0; done < len;) {
      u32 n = std::min<u32>(len - done, 0x1E00);  // 15 blocks: packets cross the 128 KB chunks
      if (!in) put_bytes(kData, std::vector<u8>(out.begin() + done, out.begin() + done + n));
      u32 cc = transfer(true, fa, in ? 1 : 2, 64, {{td_word0(in ? kDpIn : kDpOut), kData, n}})[0];
      EXPECT_EQ(cc >> 28, 0u);
      if (in) {
        std::vector<u8> piece = get_bytes(kData, n);
        got.insert(got.end(), piece.begin(), piece.end());
      }
      done += n;
    }
    put_bytes(kData + 0x800, std::vector<u8>(13, 0xEE));
    EXPECT_EQ(transfer(true, fa, 1, 64, {{td_word0(kDpIn), kData + 0x800, 13}})[0] >> 28, 0u);
    std::vector<u8> status = get_bytes(kData + 0x800, 13);
    EXPECT_EQ(std::string(status.begin(), status.begin() + 4), "USBS");
    if (csw) *csw = status;
    return got;
  }

  test_support::scratch_dir_t dir;
  std::string image_path, image_bytes, print_path;
  FakePci2Isa pin;
  qx_usb_ohci_c *ohci = nullptr;
  test_support::log_capture_t log;
};

TEST_F(OhciTest, RegistersAndRootPorts) {
  EXPECT_EQ(cfg_read(2, 0, 0x00, 4), 0x580311C1u);
  EXPECT_EQ(cfg_read(2, 0, 0x08, 4), 0x0C031011u);
  EXPECT_EQ(reg(0x00), 0x0110u);
  EXPECT_EQ(reg(0x10), 0x80000000u);
  EXPECT_EQ(reg(0x34), 0x2EDFu);
  EXPECT_EQ(reg(0x44), 0x0628u);
  EXPECT_EQ(reg(0x48), 0x10000B02u);
  EXPECT_EQ(reg(0x4C), 0x00060000u);
  // No power switching (nps): the ports have power from the reset on, so the connected device
  // shows at once, and power commands change nothing.
  EXPECT_EQ(reg(0x54), 0x00010101u);
  wreg(0x50, 1u << 0);
  wreg(0x54, 1u << 9);
  EXPECT_EQ(reg(0x54), 0x00010101u);
  // A port reset completes within the write.
  wreg(0x54, 1u << 4);
  EXPECT_EQ(reg(0x54), 0x00110103u);
  EXPECT_NE(reg(0x0C) & OHCI_INTR_RHSC, 0u);
  wreg(0x54, 0x1Fu << 16);
  EXPECT_EQ(reg(0x54), 0x00000103u);
  // HCCA all ones reads back with the low byte clear; a 2-byte read leaves the buffer alone.
  wreg(0x18, 0xFFFFFFFF);
  EXPECT_EQ(reg(0x18), 0xFFFFFF00u);
  u16 small = 0x1234;
  qx_mem.readPhysicalPage(nullptr, kBar + 0x18, 2, &small);
  EXPECT_EQ(small, 0x1234);
  // The interrupt line follows status and enable.
  wreg(0x10, OHCI_INTR_RHSC);
  EXPECT_EQ(pin.level, 1u);
  wreg(0x0C, OHCI_INTR_RHSC);
  EXPECT_EQ(pin.level, 0u);
  // A software reset ends in the suspend state.
  wreg(0x08, 1);
  EXPECT_EQ(reg(0x04), 3u << 6);
  EXPECT_EQ(reg(0x08), 0u);
}

// With power switching (nps cleared) a port has power only as the guest switches it: in global
// mode (psm 0) through set and clear global power, in per-port mode through the port's own
// commands where its ppcm bit is set and through the global ones where it is clear. A port that
// loses power is disabled.
TEST_F(OhciTest, PowerSwitchingFollowsTheModeAndMask) {
  const u32 kSetGlobal = 1u << 16, kClearGlobal = 1u << 0, kSetPort = 1u << 8, kClearPort = 1u << 9;
  struct Step {
    u32 offset, value;
    bool port1, port2;  // powered afterwards
  };
  struct Case {
    const char *what;
    u32 psm, ppcm;
    std::vector<Step> steps;
  } cases[] = {
      {"global",
       0,
       0x0006,
       {{0x54, kSetPort, false, false},
        {0x50, kSetGlobal, true, true},
        {0x58, kClearPort, true, true},
        {0x50, kClearGlobal, false, false}}},
      {"per port, both masked",
       1,
       0x0006,
       {{0x50, kSetGlobal, false, false},
        {0x54, kSetPort, true, false},
        {0x58, kSetPort, true, true},
        {0x50, kClearGlobal, true, true},
        {0x54, kClearPort, false, true}}},
      {"per port, port 2 masked",
       1,
       0x0004,
       {{0x50, kSetGlobal, true, false},
        {0x54, kClearPort, true, false},
        {0x58, kSetPort, true, true},
        {0x50, kClearGlobal, false, true}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    wreg(0x08, 1);  // a software reset: both ports without power
    wreg(0x48, 0x10000800u | c.psm << 8);
    wreg(0x4C, c.ppcm << 16);
    EXPECT_EQ(reg(0x54), 0u);
    EXPECT_EQ(reg(0x58), 0u);
    for (const Step &s : c.steps) {
      wreg(s.offset, s.value);
      EXPECT_EQ((reg(0x54) >> 8) & 1, s.port1 ? 1u : 0u) << std::hex << s.offset << " " << s.value;
      EXPECT_EQ((reg(0x58) >> 8) & 1, s.port2 ? 1u : 0u) << std::hex << s.offset << " " << s.value;
    }
  }
  // A port enabled by its reset loses the enable with its power.
  wreg(0x08, 1);
  wreg(0x48, 0x10000900u);
  wreg(0x4C, 0x00060000u);
  wreg(0x54, kSetPort);
  wreg(0x54, 1u << 4);
  EXPECT_EQ(reg(0x54) & 3, 3u);
  wreg(0x54, kClearPort);
  wreg(0x54, kSetPort);
  EXPECT_EQ(reg(0x54) & 3, 1u);
}

TEST_F(OhciTest, FrameCounterAndDoneQueue) {
  start();
  // The printer on port 1 takes a SETUP retired with delay interrupt 1.
  put_bytes(kData, {0x80, 6, 0, 1, 0, 0, 18, 0});
  EXPECT_EQ(transfer(false, 0, 0, 8, {{td_word0(kDpSetup, 1), kData, 8}})[0] >> 28, 0u);
  EXPECT_EQ(get32(kEd + 8) & 1, 0u);
  u32 frame = get32(kHcca + 0x80) & 0xFFFF;
  EXPECT_EQ(frame, reg(0x3C));
  ohci->usb_frame_timer();  // the done queue waits DI frames
  EXPECT_EQ(get32(kHcca + 0x84), 0u);
  ohci->usb_frame_timer();
  EXPECT_EQ(get32(kHcca + 0x84) & ~1u, kTds);
  EXPECT_NE(reg(0x0C) & OHCI_INTR_WDH, 0u);
  EXPECT_EQ(reg(0x30), 0u);
}

TEST_F(OhciTest, ControlTransfersAndPrintJob) {
  start();
  set_address(3);
  std::vector<u32> cc = control(3, {0x80, 6, 0, 1, 0, 0, 18, 0}, 18);
  for (u32 c : cc) EXPECT_EQ(c >> 28, 0u);
  EXPECT_EQ(get_bytes(kData + 0x100, 18),
            std::vector<u8>({0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x08, 0xF0, 0x03, 0x04, 0x15,
                             0x00, 0x01, 0x01, 0x02, 0x03, 0x01}));
  // GET_DEVICE_ID: 205 bytes, cut to the 64 asked for, starting with the length.
  control(3, {0xA1, 0, 0, 0, 0, 0, 64, 0}, 64);
  std::vector<u8> id = get_bytes(kData + 0x100, 6);
  EXPECT_EQ(id, std::vector<u8>({0x00, 0xCD, 'M', 'F', 'G', ':'}));
  control(3, {0, 9, 1, 0, 0, 0, 0, 0}, 0);

  // A job of 3 x 64 + 10 bytes in one TD goes out in four packets within one frame.
  std::string text = image_test::random_bytes(202, 4);
  std::vector<u8> job(text.begin(), text.end());
  put_bytes(kData, job);
  u32 w0 = transfer(true, 3, 2, 64, {{td_word0(kDpOut), kData, (u32)job.size()}})[0];
  EXPECT_EQ(w0 >> 28, 0u);
  EXPECT_EQ(get32(kTds + 4), 0u);  // CBP 0: all sent
  // The IN endpoint returns zero bytes, never stale buffer contents.
  put_bytes(kData, std::vector<u8>(16, 0x55));
  transfer(true, 3, 1, 64, {{td_word0(kDpIn), kData, 16}});
  EXPECT_EQ(get_bytes(kData, 16), std::vector<u8>(16, 0));
  // The file holds the job once the device is gone.
  set_port(1, "none");
  EXPECT_TRUE(test_support::read_file(print_path) == text);
}

TEST_F(OhciTest, BulkOnlyTransportOnAFlatImage) {
  start();
  set_address(3);  // the printer on port 1 answers address 0 first
  set_address(5);
  control(5, {0, 9, 1, 0, 0, 0, 0, 0}, 0);
  std::vector<u8> csw;
  std::vector<u8> inq = bot(5, 1, {0x12, 0, 0, 0, 36, 0}, 36, true, {}, &csw);
  EXPECT_EQ(std::string(inq.begin() + 8, inq.begin() + 13), "MIRVO");
  EXPECT_EQ(std::string(inq.begin() + 16, inq.begin() + 30), "MIRVO HARDDISK");
  EXPECT_EQ(csw[12], 0);
  std::vector<u8> cap = bot(5, 2, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, true);
  EXPECT_EQ(cap, std::vector<u8>({0, 0, 0x07, 0xFF, 0, 0, 2, 0}));

  // 300 blocks cross the 128 KB chunk of the target inside one 8 KB TD.
  std::vector<u8> rd = bot(5, 3, {0x28, 0, 0, 0, 0, 20, 0, 1, 0x2C, 0}, 300 * 512, true, {}, &csw);
  EXPECT_TRUE(std::string(rd.begin(), rd.end()) == image_bytes.substr(20 * 512, 300 * 512));
  EXPECT_EQ(csw[12], 0);

  std::string fresh = image_test::random_bytes(260 * 512, 21);
  bot(5, 4, {0x2A, 0, 0, 0, 0x01, 0, 0, 1, 4, 0}, 260 * 512, false,
      std::vector<u8>(fresh.begin(), fresh.end()), &csw);
  EXPECT_EQ(csw[12], 0);
  // A write that would run past the end fails and writes nothing.
  bot(5, 5, {0x2A, 0, 0, 0, 0x07, 0xFF, 0, 0, 2, 0}, 1024, false, std::vector<u8>(1024, 0x77),
      &csw);
  EXPECT_EQ(csw[12], 1);
  std::vector<u8> sense = bot(5, 6, {0x03, 0, 0, 0, 18, 0}, 18, true);
  EXPECT_EQ(std::vector<u8>(sense.begin(), sense.begin() + 4), std::vector<u8>({0xF0, 0, 4, 0}));

  set_port(2, "none");
  std::string now = test_support::read_file(image_path);
  ASSERT_EQ(now.size(), image_bytes.size());
  EXPECT_TRUE(now.substr(256 * 512, 260 * 512) == fresh);
  EXPECT_TRUE(now.substr(0, 256 * 512) == image_bytes.substr(0, 256 * 512));
  EXPECT_TRUE(now.substr(516 * 512) == image_bytes.substr(516 * 512));
}

// Device data that lands on guest pages holding decoded code drops the code of the bytes it
// covers, and only that.
TEST_F(OhciTest, BulkInDataDropsDecodedInstructions) {
  if (pageWriteStampTable == nullptr) GTEST_SKIP() << "no page write stamps";
  start();
  set_address(3);
  set_address(5);
  control(5, {0, 9, 1, 0, 0, 0, 0, 0}, 0);
  u32 &stamp = pageWriteStampTable[(kData + 0x1000) >> 12];
  stamp = 0x80000001;  // decoded code in the page's first and last 128-byte chunks
  // 15 blocks in one TD: its second page is written up to 0xE00.
  std::vector<u8> rd = bot(5, 1, {0x28, 0, 0, 0, 0, 40, 0, 0, 15, 0}, 15 * 512, true);
  EXPECT_EQ(stamp, 0x80000000u);
  stamp = 0;
  EXPECT_TRUE(std::string(rd.begin(), rd.end()) == image_bytes.substr(40 * 512, 15 * 512));
}

// A write whose data TDs all sit on the bulk ED at once, as Linux queues them: more packets than
// one frame plays, so the rest goes out in the next frames without the guest marking the bulk
// list filled again.
TEST_F(OhciTest, LongBulkOutGoesOnInLaterFrames) {
  start();
  set_address(3);
  set_address(5);
  control(5, {0, 9, 1, 0, 0, 0, 0, 0}, 0);
  const u32 blocks = 80, bytes = blocks * 512;  // 640 packets of 64 bytes in ten 4 KB TDs
  std::vector<u8> cbw(31, 0);
  memcpy(&cbw[0], "USBC", 4);
  cbw[4] = 7;
  memcpy(&cbw[8], &bytes, 4);
  cbw[14] = 10;
  const u8 write10[10] = {0x2A, 0, 0, 0, 0, 100, 0, 0, (u8)blocks, 0};
  memcpy(&cbw[15], write10, sizeof(write10));
  put_bytes(kData, cbw);
  ASSERT_EQ(transfer(true, 5, 2, 64, {{td_word0(kDpOut), kData, 31}})[0] >> 28, 0u);

  std::string fresh = image_test::random_bytes(bytes, 33);
  put_bytes(kData, std::vector<u8>(fresh.begin(), fresh.end()));
  std::vector<td_spec_t> tds;
  for (u32 at = 0; at < bytes; at += 4096) tds.push_back({td_word0(kDpOut), kData + at, 4096});
  transfer(true, 5, 2, 64, tds);
  for (int frame = 0; frame < 4 && (get32(kTds + 16 * 9) >> 28) != 0; frame++)
    ohci->usb_frame_timer();
  for (u32 i = 0; i < tds.size(); i++) EXPECT_EQ(get32(kTds + 16 * i) >> 28, 0u) << "TD " << i;

  put_bytes(kData + 0x800, std::vector<u8>(13, 0xEE));
  EXPECT_EQ(transfer(true, 5, 1, 64, {{td_word0(kDpIn), kData + 0x800, 13}})[0] >> 28, 0u);
  std::vector<u8> csw = get_bytes(kData + 0x800, 13);
  EXPECT_EQ(std::string(csw.begin(), csw.begin() + 4), "USBS");
  EXPECT_EQ(csw[12], 0);
  set_port(2, "none");
  EXPECT_TRUE(test_support::read_file(image_path).substr(100 * 512, bytes) == fresh);
}

// The guest's lists are not trusted: a buffer end before its start, an ED list that loops on
// itself and a TD chain that loops all end within the frame.
TEST_F(OhciTest, MalformedSchedulesEndTheFrame) {
  start();
  set_address(3);
  // CBP after BE in one page: retired as invalid, nothing is sent.
  put32(kTds, td_word0(kDpOut));
  put32(kTds + 4, kData + 0x100);
  put32(kTds + 8, kTds + 16);
  put32(kTds + 12, kData + 0x10);
  put32(kEd, 3 | 2 << 7 | 64 << 16);
  put32(kEd + 4, kTds + 16);
  put32(kEd + 8, kTds);
  put32(kEd + 12, kEd);  // the bulk list loops on itself
  wreg(0x28, kEd);
  wreg(0x08, 1u << 2);
  ohci->usb_frame_timer();
  EXPECT_EQ(get32(kTds) >> 28, 9u);
  EXPECT_EQ(get32(kEd + 8) & 1, 1u);
  EXPECT_TRUE(log.contains("lies before its current pointer"));

  // TDs linked in a ring that never reaches the tail.
  put32(kTds, td_word0(kDpIn, 7, true));
  put32(kTds + 4, 0);
  put32(kTds + 8, kTds);
  put32(kTds + 12, 0);
  put32(kEd, 3 | 1 << 7 | 64 << 16);
  put32(kEd + 4, kTds + 0x100);
  put32(kEd + 8, kTds);
  ohci->usb_frame_timer();
  // The frame ended with the ring unfinished: the list never reached its tail.
  EXPECT_NE(get32(kEd + 8) & ~0xFu, kTds + 0x100);
}

}  // namespace

namespace {

// A device that claims more bytes than an IN offered, and takes no byte of an OUT.
class Misbehaving : public usb_device_c {
 public:
  Misbehaving() {
    type = USB_DEV_TYPE_MOUSE;
    connected = 1;
  }
  int handle_packet(USBPacket *p) override {
    packets++;
    if (p->pid != USB_TOKEN_IN) return 0;
    memset(p->data, 0xAB, (size_t)p->len + 100);
    return p->len + 100;
  }
  int packets = 0;
};

TEST_F(OhciTest, DeviceResultsAreBoundedByTheTd) {
  start();
  delete ohci->port[0].device;
  Misbehaving *dev = new Misbehaving();
  ohci->port[0].device = dev;
  put_bytes(kData, std::vector<u8>(64, 0x11));
  EXPECT_EQ(transfer(true, 0, 1, 64, {{td_word0(kDpIn), kData, 16}})[0] >> 28, 0u);
  EXPECT_EQ(get_bytes(kData, 16), std::vector<u8>(16, 0xAB));
  EXPECT_EQ(get_bytes(kData + 16, 48), std::vector<u8>(48, 0x11));  // nothing past the TD

  // An OUT the device takes nothing of stays queued, and the ED's pass ends for the frame.
  dev->packets = 0;
  transfer(true, 0, 2, 64, {{td_word0(kDpOut), kData, 16}});
  EXPECT_EQ(dev->packets, 1);
  EXPECT_EQ(get32(kTds) >> 28, 0xFu);
  EXPECT_EQ(get32(kTds + 4), kData);
}

}  // namespace
