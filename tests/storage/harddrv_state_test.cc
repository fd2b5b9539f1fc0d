// The controller's saved state: its layout, a drive saved in the middle of a transfer and restored
// into a freshly built controller, and positions from a damaged file brought back inside the
// buffer.
#include "tests/storage/harddrv_test_support.h"

namespace {

using ata_test::AtaTest;
using ata_test::disk_bytes;
using test_support::state_snapshot_t;

class AtaState : public AtaTest {
 protected:
  state_snapshot_t save() {
    return test_support::snapshot(test_support::state_of(*hd, "hard_drive"));
  }
  // A fresh machine with the same disk, the saved values written back as a restore does.
  void restore_into_fresh_machine(const state_snapshot_t &snap) {
    TearDown();
    SetUp();
    start_disk();
    qx_list_c *list = test_support::state_of(*hd, "hard_drive");
    test_support::restore(list, snap);
    hd->after_restore_state();
  }
  std::string value(const state_snapshot_t &snap, const std::string &path) {
    for (const auto &e : snap)
      if (e.first == path) return e.second;
    return "<missing>";
  }
};

TEST_F(AtaState, LayoutHasOneListPerPresentDrive) {
  test_support::write_file(dir.file("a.img"), disk_bytes(20 * 16 * 63));
  test_support::write_file(dir.file("cd.iso"), disk_bytes(40));
  start(
      "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n"
      "ata0-master: type=disk, path=" +
      dir.file("a.img") +
      ", mode=flat, cylinders=20, heads=16, spt=63\n"
      "ata0-slave: type=cdrom, path=" +
      dir.file("cd.iso") + ", status=inserted\n");
  state_snapshot_t snap = save();
  EXPECT_EQ(value(snap, "hard_drive.0.drive0.buffer").size(), 8192u);
  EXPECT_EQ(value(snap, "hard_drive.0.drive1.status.drive_ready"), "1");
  EXPECT_EQ(value(snap, "hard_drive.0.drive1.cylinder_no"), "0");
  EXPECT_EQ(value(snap, "hard_drive.0.drive_select"), "0");
  EXPECT_EQ(value(snap, "hard_drive.1.drive_select"), "0");
  EXPECT_EQ(value(snap, "hard_drive.1.drive0.buffer"), "<missing>");
  EXPECT_EQ(snap.back().first, "hard_drive.3.drive_select");
  size_t per_drive = 0;
  for (const auto &e : snap) per_drive += e.first.rfind("hard_drive.0.drive0.", 0) == 0;
  EXPECT_EQ(per_drive, 9u + 26u);
}

TEST_F(AtaState, DriveSavedInTheMiddleOfATransferGoesOn) {
  for (u8 command : {0x20, 0x24}) {
    SCOPED_TRACE(command);
    start_disk();
    std::string disk = disk_bytes(20 * 16 * 63);
    if (command == 0x24) {
      lba48_command(command, 30, 3);
      outb(0x1F6, 0xEF);  // head bits: not part of a 48-bit address
    } else {
      lba_command(command, 30, 3);
    }
    EXPECT_EQ(read_data(300), disk.substr(30 * 512, 300));
    state_snapshot_t snap = save();
    std::string rest = read_data(3 * 512 - 300);
    EXPECT_EQ(rest, disk.substr(30 * 512 + 300, 3 * 512 - 300));

    restore_into_fresh_machine(snap);
    EXPECT_EQ(save(), snap) << "save, restore and save again give the same state";
    EXPECT_EQ(status(), 0x58);
    EXPECT_EQ(read_data(3 * 512 - 300), rest);
    EXPECT_EQ(status(), 0x50);
    TearDown();
    SetUp();
  }
}

// Positions read from a saved state are kept inside the buffer.
TEST_F(AtaState, PositionsFromADamagedStateAreClamped) {
  start_disk();
  lba_command(0x20, 30, 2);
  state_snapshot_t snap = save();
  for (auto &e : snap) {
    if (e.first == "hard_drive.0.drive0.buffer_size") e.second = "4294967295";
    if (e.first == "hard_drive.0.drive0.buffer_index") e.second = "4000000000";
    if (e.first == "hard_drive.0.drive0.multiple_sectors") e.second = "255";
  }
  restore_into_fresh_machine(snap);
  const ata_regs_t &r = regs();
  EXPECT_LE(r.buffer_size, (u32)QX_ATA_BUFFER_SIZE);
  EXPECT_LE(r.buffer_index, r.buffer_size);
  EXPECT_LE(r.multiple_sectors, 16);
  for (int i = 0; i < 8; i++) inw(0x1F0);  // no read reaches past the buffer
  EXPECT_LE(regs().buffer_index, regs().buffer_size);
}

}  // namespace
