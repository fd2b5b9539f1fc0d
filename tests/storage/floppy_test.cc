// The floppy controller through its ports, as a driver programs it: the real DMA controller moves
// the data between guest memory and the controller, the test stands in for the processor (a bus
// grant per byte while the hold request is up) and advances emulated time for the controller's
// timer; a recording interrupt controller shows IRQ 6. Media are image files in a scratch folder.
#include "storage/floppy/floppy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "frame/config.h"
#include "machine/device_table.h"
#include "platform/isa/dma.h"
#include "platform/memory.h"
#include "storage/images/hdimage.h"
#include "tests/platform/motherboard_test_support.h"
#include "tests/support/scratch_files.h"
#include "ui/gui.h"
#include "ui/nogui.h"

using mb_test::inb;
using mb_test::outb;
using test_support::read_file;
using test_support::write_file;

namespace {

const u32 kDmaBuffer = 0x20000;

// The hard-disk controller's answers on the shared ports, as the ATA controller gives them.
class FakeAta : public qx_hard_drive_stub_c {
 public:
  u32 virt_read_handler(u32 address, unsigned) override { return address == 0x3F7 ? 0xFF : 0x50; }
  u32 get_first_cd_handle() override { return 8; }
  unsigned get_cd_media_status(u32) override { return 0; }
  void virt_write_handler(u32 address, u32 value, unsigned) override {
    writes.push_back({address, value});
  }
  std::vector<std::pair<u32, u32>> writes;
};

// A virtual FAT disk as the image factory would build it: 80 x 2 x 18, byte i of sector s is
// (s * 3 + i) & 0xFF; it records the directory it was opened on and whether it was closed.
class FakeVvfatImage : public device_image_t {
 public:
  int open(const char *pathname) override {
    directory = pathname;
    cylinders = 80;
    heads = 2;
    sectors = 18;
    return 0;
  }
  void close() override { *closed = true; }
  s64 _lseeki64(s64 offset, int whence) override { return whence == 0 ? position = offset : -1; }
  s64 read(void *buf, u64 count) override {
    for (u64 i = 0; i < count; i++)
      ((u8 *)buf)[i] = u8((position + i) / 512 * 3 + (position + i) % 512);
    position += count;
    return (s64)count;
  }
  s64 write(const void *, u64 count) override { return (s64)count; }
  s64 position = 0;
  std::string directory;
  bool *closed = nullptr;
};

class FakeImageFactory : public qx_hdimage_ctl_stub_c {
 public:
  device_image_t *init_image(u8 mode, u64 disk_size, const char *) override {
    modes.push_back(mode);
    sizes.push_back(disk_size);
    FakeVvfatImage *image = new FakeVvfatImage();
    image->closed = &closed;
    last = image;
    return image;
  }
  std::vector<u8> modes;
  std::vector<u64> sizes;
  FakeVvfatImage *last = nullptr;
  bool closed = false;
};

class FloppyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mb_test::ensure_root();
    if (!SIM->get_param("floppy.0.devtype")) qx_init_options();
    qx_mem.init_memory(4 * 1024 * 1024, 4 * 1024 * 1024);
  }

  void SetUp() override {
    mb_test::fresh_board();
    qx_pc_system.set_enable_a20(1);
    qx_pc_system.HRQ = 0;
    qx_devices.pic_dev = &pic;
    qx_devices.cmos_dev = &cmos;
    qx_devices.hard_drive_dev = &ata;
    libdma_LTX_plugin_init(nullptr, PLUGTYPE_CORE, 0, nullptr);
    theDmaDevice->init();
    theDmaDevice->reset(RESET_HARDWARE);
    outb(0xd6, 0xc0);  // the cascade channel, as the BIOS sets it up
    outb(0xd4, 0x00);
    for (unsigned d = 0; d < 2; d++) {
      configure(d, QX_FDD_NONE, QX_FLOPPY_NONE, "none", false);
      SIM->get_param_bool(param(d, "readonly").c_str())->set(0);
    }
  }

  void TearDown() override {
    stop();
    qx_gui = nullptr;
    qx_devices.hdimage_ctl = nullptr;
    libdma_LTX_plugin_fini();
    qx_devices.dma_dev = &qx_devices.stubs.dma;
    qx_devices.pic_dev = &qx_devices.stubs.pic;
    qx_devices.cmos_dev = &qx_devices.stubs.cmos;
    qx_devices.hard_drive_dev = &qx_devices.stubs.hard_drive;
  }

  static std::string param(unsigned drive, const char *member) {
    return "floppy." + std::to_string(drive) + "." + member;
  }

  // A drive's configuration, written as the configuration file leaves it (the media type before
  // the drive type, whose value the media type would otherwise choose).
  void configure(unsigned drive, int devtype, int type, const std::string &path, bool inserted) {
    SIM->get_param_string(param(drive, "path").c_str())->set(path.c_str());
    SIM->get_param_enum(param(drive, "type").c_str())->set(type);
    SIM->get_param_enum(param(drive, "devtype").c_str())->set(devtype);
    SIM->get_param_bool(param(drive, "status").c_str())->set(inserted);
  }

  // A 1.44M image in drive A whose byte i of sector s is (s + i) & 0xFF.
  void insert_144(const std::string &name = "a.img", size_t bytes = 1474560) {
    std::string data(bytes, '\0');
    for (size_t i = 0; i < bytes; i++) data[i] = char(i / 512 + i % 512);
    image = dir.file(name);
    write_file(image, data);
    configure(0, QX_FDD_350HD, QX_FLOPPY_1_44, image, true);
  }

  // Builds the controller from the configuration and powers it on.
  void start() {
    libfloppy_LTX_plugin_init(nullptr, PLUGTYPE_CORE, 0, nullptr);
    fdc = theFloppyController;
    fdc->init();
    fdc->reset(RESET_HARDWARE);
  }
  void stop() {
    if (fdc == nullptr) return;
    libfloppy_LTX_plugin_fini();
    qx_devices.floppy_dev = &qx_devices.stubs.floppy;
    fdc = nullptr;
  }

  // Motor of drive A on, DMA and interrupts enabled, out of reset.
  void motor_on() { outb(0x3F2, 0x1C); }

  void command(std::initializer_list<u8> bytes) {
    for (u8 b : bytes) outb(0x3F5, b);
  }
  std::vector<u8> results(unsigned n) {
    std::vector<u8> r;
    for (unsigned i = 0; i < n; i++) r.push_back(inb(0x3F5));
    return r;
  }
  // Channel 2 programmed for `count` bytes at kDmaBuffer; to_memory for a read command.
  void program_dma(bool to_memory, u16 count) {
    outb(0x0a, 0x06);
    outb(0x0c, 0x00);
    outb(0x0b, to_memory ? 0x46 : 0x4a);
    outb(0x04, kDmaBuffer & 0xff);
    outb(0x04, (kDmaBuffer >> 8) & 0xff);
    outb(0x81, kDmaBuffer >> 16);
    outb(0x05, (count - 1) & 0xff);
    outb(0x05, (count - 1) >> 8);
    outb(0x0a, 0x02);
  }
  // The processor's part until IRQ 6 rises or `limit_us` of emulated time have passed: bus grants
  // while the hold request is up, time otherwise. Returns the microseconds that passed.
  u64 run_until_irq(u64 limit_us = 2000000, unsigned max_bytes = ~0u) {
    u64 waited = 0;
    unsigned moved = 0;
    while (!pic.level[6] && waited < limit_us) {
      while (qx_pc_system.HRQ && moved < max_bytes) {
        theDmaDevice->raise_HLDA();
        moved++;
      }
      if (pic.level[6] || moved >= max_bytes) break;
      mb_test::run_usec(10);
      waited += 10;
    }
    return waited;
  }
  void fill_memory(u8 value, unsigned bytes) {
    std::vector<u8> b(bytes, value);
    for (unsigned at = 0; at < bytes; at += 4096) {
      qx_mem.writePhysicalPage(nullptr, kDmaBuffer + at, std::min(4096u, bytes - at),
                               b.data() + at);
    }
  }
  std::vector<u8> memory(unsigned bytes) {
    std::vector<u8> b(bytes);
    for (unsigned at = 0; at < bytes; at += 4096) {
      qx_mem.readPhysicalPage(nullptr, kDmaBuffer + at, std::min(4096u, bytes - at), b.data() + at);
    }
    return b;
  }
  static std::vector<u8> sector_bytes(unsigned logical, unsigned from = 0, unsigned n = 512) {
    std::vector<u8> b;
    for (unsigned i = from; i < from + n; i++) b.push_back(u8(logical + i));
    return b;
  }
  // Seek drive A to a cylinder and collect the interrupt.
  void seek(u8 cylinder) {
    command({0x0F, 0x00, cylinder});
    run_until_irq();
    command({0x08});
    results(2);
  }

  test_support::scratch_dir_t dir;
  mb_test::RecordingPic pic;
  test_support::fake_cmos_t cmos;
  FakeAta ata;
  FakeImageFactory factory;
  qx_floppy_ctrl_c *fdc = nullptr;
  std::string image;
};

TEST_F(FloppyTest, CommandsWithoutDriveWork) {
  start();
  {
    test_support::log_capture_t log;
    EXPECT_EQ(inb(0x3F5), 0x00);
    EXPECT_TRUE(log.contains("port 0x3f5: no results to read"));
  }
  // An invalid command's answer does not stick to the commands after it.
  struct {
    u8 command;
    u8 result;
  } cases[] = {{0x10, 0x90}, {0x00, 0x80}, {0x18, 0x80}, {0x94, 0x10}, {0x14, 0x00}};
  for (const auto &c : cases) {
    command({c.command});
    EXPECT_EQ(inb(0x3F4) & 0xC0, 0xC0) << std::hex << int(c.command);
    EXPECT_EQ(inb(0x3F5), c.result) << std::hex << int(c.command);
    EXPECT_EQ(inb(0x3F4), 0x80) << std::hex << int(c.command);
  }
}

TEST_F(FloppyTest, ResetRaisesIrq6AndOwesFourSenseInterrupts) {
  start();
  outb(0x3F2, 0x08);
  outb(0x3F2, 0x0C);
  mb_test::run_usec(249);
  EXPECT_FALSE(pic.level[6]);
  mb_test::run_usec(2);
  EXPECT_TRUE(pic.level[6]);
  for (u8 drive = 0; drive < 4; drive++) {
    command({0x08});
    EXPECT_EQ(results(2), (std::vector<u8>{u8(0xC0 | drive), 0}));
  }
  EXPECT_FALSE(pic.level[6]);
  command({0x08});
  EXPECT_EQ(results(1), std::vector<u8>{0x80});
}

TEST_F(FloppyTest, LockKeepsConfigurationAcrossTheControllersOwnReset) {
  start();
  command({0x03, 0xDF, 0x02});        // specify
  command({0x13, 0x00, 0x57, 0x05});  // configure
  command({0x94});
  EXPECT_EQ(results(1), std::vector<u8>{0x10});
  outb(0x3F4, 0x80);  // software reset
  mb_test::run_usec(300);
  for (int i = 0; i < 4; i++) {
    command({0x08});
    results(2);
  }
  command({0x0E});
  std::vector<u8> dump = results(10);
  EXPECT_EQ(dump[4], 0xDF);
  EXPECT_EQ(dump[5], 0x02);
  EXPECT_EQ(dump[7], 0x80);
  EXPECT_EQ(dump[8], 0x57);
  EXPECT_EQ(dump[9], 0x05);
  fdc->reset(RESET_HARDWARE);
  command({0x0E});
  dump = results(10);
  EXPECT_EQ(dump[7], 0x00);
  EXPECT_EQ(dump[8], 0x00);
  EXPECT_EQ(dump[9], 0x00);
}

TEST_F(FloppyTest, SeekTakesTheStepTimeOfEachCylinder) {
  insert_144();
  start();
  motor_on();
  command({0x03, 0xDF, 0x02});  // step rate 0x0D
  outb(0x3F7, 0x00);            // 500 kbit/s
  command({0x0F, 0x00, 10});
  EXPECT_EQ(inb(0x3F4) & 0x01, 0x01);  // drive 0 stepping
  u64 waited = run_until_irq();
  EXPECT_GE(waited, 29990u);
  EXPECT_LE(waited, 30000u);
  command({0x08});
  EXPECT_EQ(results(2), (std::vector<u8>{0x20, 10}));
  command({0x04, 0x00});  // sense drive status: not on cylinder 0 any more
  EXPECT_EQ(results(1), std::vector<u8>{0x28});
}

TEST_F(FloppyTest, ReadContinuesOnTheNextHeadOrCylinder) {
  insert_144();
  start();
  motor_on();
  struct {
    u8 command;
    unsigned second_sector;  // logical sector read after head 0 sector 18 of cylinder 0
    std::vector<u8> result;
  } cases[] = {
      {0xE6, 18, {0x04, 0x00, 0x00, 0, 1, 2, 2}},  // multi-track: head 1 sector 1
      {0x66, 36, {0x00, 0x00, 0x00, 1, 0, 2, 2}},  // the next cylinder, head 0
  };
  for (const auto &c : cases) {
    fill_memory(0xEE, 1024);
    program_dma(true, 1024);
    command({c.command, 0x00, 0, 0, 18, 2, 18, 0x1B, 0xFF});
    run_until_irq();
    EXPECT_EQ(results(7), c.result) << std::hex << int(c.command);
    std::vector<u8> expected = sector_bytes(17);
    std::vector<u8> second = sector_bytes(c.second_sector);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(memory(1024), expected) << std::hex << int(c.command);
    seek(0);
  }
}

TEST_F(FloppyTest, TerminalCountEndsTheReadInsideOrAtTheEndOfASector) {
  insert_144();
  start();
  motor_on();
  struct {
    u16 count;
    u8 sector_reported;
  } cases[] = {{100, 1}, {512, 2}};
  for (const auto &c : cases) {
    fill_memory(0xEE, 1024);
    program_dma(true, c.count);
    command({0x46, 0x00, 0, 0, 1, 2, 18, 0x1B, 0xFF});
    run_until_irq();
    EXPECT_EQ(results(7), (std::vector<u8>{0x00, 0x00, 0x00, 0, 0, c.sector_reported, 2}));
    std::vector<u8> mem = memory(c.count + 1);
    EXPECT_EQ(std::vector<u8>(mem.begin(), mem.end() - 1), sector_bytes(0, 0, c.count));
    EXPECT_EQ(mem.back(), 0xEE);
  }
}

TEST_F(FloppyTest, ReadBeyondTheTrackOrTheLastCylinder) {
  insert_144();
  start();
  motor_on();
  // Sector 19 of an 18-sector track.
  command({0x46, 0x04, 2, 1, 19, 2, 19, 0x1B, 0xFF});
  EXPECT_EQ(results(7), (std::vector<u8>{0x44, 0x04, 0x00, 2, 1, 19, 2}));
  // The last sector, then the clamped cylinder 80, which reads as zeros.
  seek(79);
  fill_memory(0xEE, 1024);
  program_dma(true, 1024);
  command({0x46, 0x04, 79, 1, 18, 2, 18, 0x1B, 0xFF});
  run_until_irq();
  EXPECT_EQ(results(7), (std::vector<u8>{0x04, 0x00, 0x00, 80, 1, 2, 2}));
  std::vector<u8> expected = sector_bytes(2879);
  expected.resize(1024, 0);
  EXPECT_EQ(memory(1024), expected);
}

TEST_F(FloppyTest, WriteReachesTheImageAndNeverGrowsItBeyondTheMedium) {
  insert_144();
  start();
  motor_on();
  std::vector<u8> pattern(1024);
  for (unsigned i = 0; i < 1024; i++) pattern[i] = u8(i * 3 + 1);
  for (unsigned at = 0; at < 1024; at += 512) {
    qx_mem.writePhysicalPage(nullptr, kDmaBuffer + at, 512, pattern.data() + at);
  }
  program_dma(false, 1024);
  command({0x45, 0x00, 3, 0, 5, 2, 18, 0x1B, 0xFF});
  run_until_irq();
  EXPECT_EQ(results(7), (std::vector<u8>{0x00, 0x00, 0x00, 3, 0, 7, 2}));
  std::string data = read_file(image);
  size_t offset = (3 * 2 * 18 + 4) * 512;
  EXPECT_EQ(std::vector<u8>(data.begin() + offset, data.begin() + offset + 1024), pattern);

  // The second sector would land on the cylinder after the last: "no data", nothing written.
  seek(79);
  program_dma(false, 1024);
  command({0x45, 0x04, 79, 1, 18, 2, 18, 0x1B, 0xFF});
  run_until_irq();
  EXPECT_EQ(results(7), (std::vector<u8>{0x44, 0x04, 0x00, 80, 1, 1, 2}));
  data = read_file(image);
  ASSERT_EQ(data.size(), 1474560u);
  EXPECT_EQ(std::vector<u8>(data.end() - 512, data.end()),
            std::vector<u8>(pattern.begin(), pattern.begin() + 512));
}

TEST_F(FloppyTest, WriteProtectedMediumRefusesTheWriteAndDropsTheRest) {
  insert_144();
  SIM->get_param_bool("floppy.0.readonly")->set(1);
  start();
  motor_on();
  std::string before = read_file(image);
  program_dma(false, 4096);
  command({0x45, 0x00, 0, 0, 1, 2, 18, 0x1B, 0xFF});
  run_until_irq(200000);
  // The guest's longer transfer goes on after the error; its bytes stay out of the buffer.
  for (int i = 0; i < 10000 && qx_pc_system.HRQ; i++) theDmaDevice->raise_HLDA();
  EXPECT_LE(fdc->s.floppy_buffer_index, 512u);
  EXPECT_EQ(results(7), (std::vector<u8>{0x40, 0x27, 0x31, 0, 0, 1, 2}));
  EXPECT_TRUE(read_file(image) == before);
}

TEST_F(FloppyTest, FormatWritesTheFillByteToEachSector) {
  insert_144();
  start();
  motor_on();
  std::vector<u8> ids;
  for (u8 s = 1; s <= 18; s++) ids.insert(ids.end(), {2, 1, s, 2});
  qx_mem.writePhysicalPage(nullptr, kDmaBuffer, (unsigned)ids.size(), ids.data());
  seek(2);
  program_dma(false, (u16)ids.size());
  command({0x4D, 0x04, 2, 18, 0x54, 0xF6});
  run_until_irq();
  EXPECT_EQ(results(7)[0], 0x04);
  std::string data = read_file(image);
  size_t track = (2 * 2 + 1) * 18 * 512;
  EXPECT_EQ(data.substr(track, 18 * 512), std::string(18 * 512, '\xF6'));
  EXPECT_EQ(u8(data[track - 1]), u8(2 * 36 + 18 - 1 + 511));
}

// The null display, recording what the status bar is asked to show.
class StatusDisplay : public qx_nogui_gui_c {
 public:
  void statusbar_setitem(int element, bool active, bool w) override {
    items.push_back({element, active && !w});
  }
  std::vector<std::pair<int, bool>> items;
};

TEST_F(FloppyTest, DiskChangeLineFollowsTheHeaderBarButton) {
  insert_144();
  StatusDisplay display;
  qx_gui = &display;
  start();
  display.floppy_a_inserted = 1;
  ASSERT_EQ(fdc->s.status_item[0], 0);  // " A: "
  EXPECT_EQ(fdc->s.status_item[1], -1);
  // Motor off: bit 7 is clear whatever the line; the ATA controller answers bits 0-6.
  EXPECT_EQ(inb(0x3F7), 0x7F);
  motor_on();
  EXPECT_EQ(display.items, (std::vector<std::pair<int, bool>>{{0, true}}));
  EXPECT_EQ(inb(0x3F7), 0xFF);  // a hardware reset marks the disk changed
  seek(1);
  EXPECT_EQ(inb(0x3F7), 0x7F);

  qx_gui_c::floppyA_handler();  // eject
  EXPECT_EQ(SIM->get_param_bool("floppy.0.status")->get(), 0);
  EXPECT_EQ(inb(0x3F3), 0x20);
  EXPECT_EQ(inb(0x3F7), 0xFF);
  outb(0x3F2, 0x0C);
  EXPECT_EQ(inb(0x3F7), 0x7F);  // the line is only seen with the drive's motor on
  motor_on();
  qx_gui_c::floppyA_handler();  // insert: the line stays until the head steps
  EXPECT_EQ(SIM->get_param_bool("floppy.0.status")->get(), 1);
  EXPECT_EQ(inb(0x3F3), 0x80);
  EXPECT_EQ(inb(0x3F7), 0xFF);
  seek(2);
  EXPECT_EQ(inb(0x3F7), 0x7F);
  outb(0x3F2, 0x0C);
  EXPECT_EQ(display.items.back(), (std::pair<int, bool>{0, false}));
  stop();
  qx_gui = nullptr;
}

TEST_F(FloppyTest, SharedPortsReachTheAtaController) {
  start();
  outb(0x3F6, 0x0A);
  EXPECT_EQ(inb(0x3F6), 0x50);
  ASSERT_EQ(ata.writes.size(), 1u);
  EXPECT_EQ(ata.writes[0], (std::pair<u32, u32>{0x3F6, 0x0A}));
}

TEST_F(FloppyTest, MediaOpenWithTheGeometryOfTheirSize) {
  start();
  struct {
    u8 drive_mask;
    int type;
    u32 size;
    bool ok;
    unsigned tracks, spt;
  } cases[] = {
      {0x08, QX_FLOPPY_1_44, 1720320, true, 80, 21}, {0x08, QX_FLOPPY_1_44, 1763328, true, 82, 21},
      {0x08, QX_FLOPPY_1_44, 1884160, true, 80, 23}, {0x08, QX_FLOPPY_1_44, 1500000, false, 0, 0},
      {0x08, QX_FLOPPY_1_44, 1000000, true, 80, 18}, {0x04, QX_FLOPPY_720K, 800000, false, 0, 0},
      {0x04, QX_FLOPPY_720K, 737280, true, 80, 9},   {0x08, QX_FLOPPY_2_88, 2949120, false, 0, 0},
      {0x02, QX_FLOPPY_1_44, 1474560, false, 0, 0},  {0x01, QX_FLOPPY_720K, 737280, true, 80, 9},
      {0x10, QX_FLOPPY_720K, 737280, true, 80, 9},   {0x01, QX_FLOPPY_360K, 368640, true, 40, 9},
  };
  for (const auto &c : cases) {
    std::string path = dir.file("m.img");
    write_file(path, std::string(c.size, '\0'));
    floppy_t media = {};
    media.image_fd = -1;
    bool ok = fdc->evaluate_media(c.drive_mask, c.type, path.c_str(), &media);
    EXPECT_EQ(ok, c.ok) << c.size << " type " << c.type;
    if (ok) {
      EXPECT_EQ(media.tracks, c.tracks) << c.size;
      EXPECT_EQ(media.sectors_per_track, c.spt) << c.size;
      EXPECT_EQ(media.total_sectors, c.tracks * 2 * c.spt) << c.size;
    }
    fdc->close_media(&media);
    EXPECT_EQ(media.image_fd, -1);
  }
}

TEST_F(FloppyTest, FailedInsertionLeavesTheDriveEmpty) {
  configure(0, QX_FDD_350HD, QX_FLOPPY_1_44, dir.file("missing.img"), true);
  test_support::log_capture_t log;
  start();
  EXPECT_EQ(SIM->get_param_bool("floppy.0.status")->get(), 0);
  EXPECT_TRUE(log.contains("tried to open '" + dir.file("missing.img") + "' read only"));
  EXPECT_EQ(fdc->set_media_status(0, 1), 0u);
  EXPECT_EQ(SIM->get_param_enum("floppy.0.type")->get(), QX_FLOPPY_NONE);
  // A path of "none" inserts nothing.
  SIM->get_param_string("floppy.0.path")->set("none");
  SIM->get_param_enum("floppy.0.type")->set(QX_FLOPPY_1_44);
  EXPECT_EQ(fdc->set_media_status(0, 1), 0u);
  EXPECT_EQ(SIM->get_param_enum("floppy.0.type")->get(), QX_FLOPPY_1_44);
}

TEST_F(FloppyTest, CmosHoldsTheDriveTypesAndCount) {
  cmos.ram[0x14] = 0xFF;
  start();
  EXPECT_EQ(cmos.ram[0x10], 0x00);
  EXPECT_EQ(cmos.ram[0x14], 0x3E);
  stop();
  configure(0, QX_FDD_350HD, QX_FLOPPY_NONE, "none", false);
  configure(1, QX_FDD_525HD, QX_FLOPPY_NONE, "none", false);
  cmos.ram[0x14] = 0x00;
  start();
  EXPECT_EQ(cmos.ram[0x10], 0x42);
  EXPECT_EQ(cmos.ram[0x14], 0x41);
}

TEST_F(FloppyTest, SurplusCommandBytesAndResultReadsStayInTheArrays) {
  start();
  command({0x10});
  for (int i = 0; i < 300; i++) outb(0x3F5, u8(0xA0 + i));
  EXPECT_LE(fdc->s.command_index, 10u);
  EXPECT_EQ(inb(0x3F5), 0x90);
  for (int i = 0; i < 300; i++) inb(0x3F5);
  EXPECT_LE(fdc->s.result_index, 10u);
}

TEST_F(FloppyTest, SavedStateRoundTripsInTheMiddleOfARead) {
  insert_144();
  start();
  motor_on();
  fill_memory(0xEE, 2048);
  program_dma(true, 2048);
  command({0xE6, 0x00, 0, 0, 17, 2, 18, 0x1B, 0xFF});
  run_until_irq(2000000, 700);  // into the second sector
  qx_list_c *fdc_state = test_support::state_of(*fdc, "floppy");
  qx_list_c *dma_state = test_support::state_of(*theDmaDevice, "dma");
  test_support::state_snapshot_t saved_fdc = test_support::snapshot(fdc_state);
  test_support::state_snapshot_t saved_dma = test_support::snapshot(dma_state);
  std::vector<u8> saved_memory = memory(2048);
  u32 saved_hrq = qx_pc_system.HRQ;

  run_until_irq();
  std::vector<u8> first_results = results(7);
  std::vector<u8> first_memory = memory(2048);
  EXPECT_EQ(first_results, (std::vector<u8>{0x04, 0x00, 0x00, 0, 1, 3, 2}));

  // Restore and finish again: the same bytes and results.
  test_support::restore(fdc_state, saved_fdc);
  test_support::restore(dma_state, saved_dma);
  fdc->after_restore_state();
  qx_pc_system.HRQ = saved_hrq;  // the processor's side of the bus request
  EXPECT_EQ(test_support::snapshot(fdc_state), saved_fdc);
  for (unsigned at = 0; at < 2048; at += 512) {
    qx_mem.writePhysicalPage(nullptr, kDmaBuffer + at, 512, saved_memory.data() + at);
  }
  pic.clear();
  run_until_irq();
  EXPECT_EQ(results(7), first_results);
  EXPECT_EQ(memory(2048), first_memory);

  // Indexes from a damaged saved state are clamped to the buffers.
  test_support::state_snapshot_t damaged = saved_fdc;
  for (auto &entry : damaged) {
    if (entry.first == "floppy.command_index" || entry.first == "floppy.result_index" ||
        entry.first == "floppy.result_size") {
      entry.second = "200";
    }
    if (entry.first == "floppy.floppy_buffer_index") entry.second = "70000";
  }
  test_support::restore(fdc_state, damaged);
  fdc->after_restore_state();
  EXPECT_EQ(fdc->s.command_index, 10);
  EXPECT_EQ(fdc->s.result_index, 10);
  EXPECT_EQ(fdc->s.result_size, 10);
  EXPECT_EQ(fdc->s.floppy_buffer_index, 512u);
  test_support::drop_state("floppy");
  test_support::drop_state("dma");
}

TEST_F(FloppyTest, VirtualFatPathsGoToTheImageFactoryOnA144Drive) {
  qx_devices.hdimage_ctl = &factory;
  configure(0, QX_FDD_350HD, QX_FLOPPY_1_44, "vvfat:" + dir.path(), true);
  start();
  ASSERT_EQ(factory.modes, std::vector<u8>{HDIMAGE_MODE_VVFAT});
  EXPECT_EQ(factory.sizes, std::vector<u64>{0x168000});
  EXPECT_EQ(factory.last->directory, dir.path());
  EXPECT_EQ(fdc->s.media[0].total_sectors, 2880u);
  EXPECT_EQ(SIM->get_param_bool("floppy.0.status")->get(), 1);
  motor_on();
  program_dma(true, 512);
  command({0x46, 0x04, 0, 1, 3, 2, 18, 0x1B, 0xFF});
  run_until_irq();
  EXPECT_EQ(results(7)[0], 0x04);
  std::vector<u8> expected;
  for (unsigned i = 0; i < 512; i++) expected.push_back(u8(20 * 3 + i));
  EXPECT_EQ(memory(512), expected);
  fdc->set_media_status(0, 0);
  EXPECT_TRUE(factory.closed);

  // On any other drive the prefix means nothing: the path is a file name.
  stop();
  factory.modes.clear();
  configure(0, QX_FDD_350ED, QX_FLOPPY_1_44, "vvfat:" + dir.path(), true);
  start();
  EXPECT_TRUE(factory.modes.empty());
  EXPECT_EQ(SIM->get_param_bool("floppy.0.status")->get(), 0);
}

TEST_F(FloppyTest, RunTimeParametersChangeTheMedium) {
  insert_144();
  start();
  std::string second = dir.file("b.img");
  write_file(second, std::string(737280, '\x33'));
  SIM->get_param_enum("floppy.0.type")->set(QX_FLOPPY_720K);
  SIM->get_param_string("floppy.0.path")->set(second.c_str());
  EXPECT_EQ(fdc->s.media[0].sectors_per_track, 9u);
  EXPECT_EQ(inb(0x3F3), 0xC0);
  SIM->get_param_bool("floppy.0.readonly")->set(1);
  command({0x04, 0x00});
  EXPECT_EQ(results(1), std::vector<u8>{0x78});  // write-protected, cylinder 0
  SIM->get_param_bool("floppy.0.status")->set(0);
  EXPECT_EQ(inb(0x3F3), 0x20);

  // Drive B is not configured: a path for it is refused and put back to "none".
  test_support::log_capture_t log;
  SIM->get_param_string("floppy.1.path")->set(second.c_str());
  EXPECT_TRUE(log.contains("Cannot add a floppy drive at runtime"));
  EXPECT_STREQ(SIM->get_param_string("floppy.1.path")->getptr(), "none");
}

// "A:" names the host's first floppy drive; without one the drive stays empty.
TEST_F(FloppyTest, MissingHostDriveIsReported) {
  if (access("/dev/fd0", F_OK) == 0) GTEST_SKIP() << "this host has a floppy drive";
  configure(0, QX_FDD_350HD, QX_FLOPPY_1_44, "A:", true);
  test_support::log_capture_t log;
  start();
  EXPECT_TRUE(log.contains("e[FDD  ] Cannot open floppy drive"));
  EXPECT_EQ(SIM->get_param_bool("floppy.0.status")->get(), 0);
}

}  // namespace
