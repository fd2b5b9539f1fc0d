#pragma once
// A machine around the ATA controller for its tests: the whole configuration catalogue read from
// configuration lines, the disk-image factory, an interrupt controller, CMOS and IDE bus master
// seen through their interfaces, a display that records its status lights, and the guest's port
// accesses (single and repeated-string) to the controller.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/config.h"
#include "frame/logio.h"
#include "frame/paramtree.h"
#include "machine/device_table.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/pc_system.h"
#include "storage/ata/harddrv.h"
#include "storage/images/hdimage.h"
#include "tests/support/log_capture.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/scratch_files.h"
#include "ui/nogui.h"

namespace ata_test {

using test_support::read_file;
using test_support::write_file;

class fake_pic_t : public qx_pic_stub_c {
 public:
  void raise_irq(unsigned irq) override {
    raises[irq & 15]++;
    level[irq & 15] = true;
  }
  void lower_irq(unsigned irq) override { level[irq & 15] = false; }
  int raises[16] = {};
  bool level[16] = {};
};

class fake_bus_master_t : public qx_pci_ide_stub_c {
 public:
  bool bmdma_present() override { return present; }
  void bmdma_set_irq(u8 channel) override { irq_bits |= 1u << channel; }
  bool present = false;
  unsigned irq_bits = 0;
};

// The null display, recording each status-light change as (item, on, write).
class light_display_t : public qx_nogui_gui_c {
 public:
  void statusbar_setitem(int element, bool active, bool w) override {
    lights.push_back({element, active, w});
  }
  struct light_t {
    int item;
    bool on, write;
  };
  std::vector<light_t> lights;
};

// Bytes of a test disk: sector n holds its number and a pattern.
inline std::string disk_bytes(u32 sectors) {
  std::string s(sectors * 512, '\0');
  for (u32 i = 0; i < s.size(); i++) s[i] = (char)((i / 512) * 13 + i * 7 + (i >> 11));
  return s;
}

class AtaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qx_init_siminterface();
    if (genlog == nullptr) genlog = new logfunctions();
    if (SIM->get_param("ata") == nullptr) qx_init_options();
    test_support::ensure_root();
    qx_pc_system.initialize(1000000);
  }

  void SetUp() override {
    test_support::report_panics();
    test_support::fresh_port_tables();
    qx_reset_options();
    if (theHDImageCtl == nullptr) libhdimage_LTX_plugin_init(nullptr, PLUGTYPE_CORE, 0, nullptr);
    qx_devices.pic_dev = &pic;
    qx_devices.cmos_dev = &cmos;
    qx_devices.pci_ide_dev = &bus_master;
    qx_gui = &display;
  }

  void TearDown() override {
    if (theHardDrive) {
      if (theHardDrive->iolight_timer_index != TIMER_HANDLE_NONE) {
        qx_pc_system.deactivate_timer(theHardDrive->iolight_timer_index);
        qx_pc_system.unregisterTimer(theHardDrive->iolight_timer_index);
      }
      qx_unload_plugins();
    }
    qx_list_c *cdroms = static_cast<qx_list_c *>(SIM->get_param("menu.runtime.cdrom"));
    if (cdroms) cdroms->clear();
    if (SIM->get_mirvo_root()->get_by_name("hard_drive")) test_support::drop_state("hard_drive");
    qx_gui = nullptr;
    qx_devices.init_stubs();
  }

  // Reads the configuration lines and builds the controller.
  void start(const std::string &lines, bool bus_master_present = false) {
    std::string rc = dir.file("mirvorc");
    write_file(rc, lines);
    ASSERT_EQ(qx_read_configuration(rc.c_str()), 0);
    test_support::report_panics();
    bus_master.present = bus_master_present;
    if (bus_master_present) SIM->get_param_bool("pci.i440fx_support")->set(1);
    libharddrv_LTX_plugin_init(nullptr, PLUGTYPE_OPTIONAL, 0, nullptr);
    hd = theHardDrive;
    hd->setonoff(LOGLEV_DEBUG, ACT_REPORT);
    hd->init();
  }

  // ata0 master: a flat disk of `c`/`h`/`s` filled with disk_bytes.
  void start_disk(u32 c = 20, u32 h = 16, u32 s = 63, const std::string &more = "",
                  bool bus_master_present = false) {
    write_file(dir.file("disk.img"), disk_bytes(c * h * s));
    start(
        "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n"
        "ata0-master: type=disk, path=" +
            dir.file("disk.img") + ", mode=flat, cylinders=" + std::to_string(c) +
            ", heads=" + std::to_string(h) + ", spt=" + std::to_string(s) + "\n" + more,
        bus_master_present);
  }

  // ata0 master: a CD-ROM with an ISO image of `blocks` 2048-byte blocks (block n filled with
  // disk_bytes' pattern).
  void start_cdrom(u32 blocks = 100, const std::string &more = "",
                   bool bus_master_present = false) {
    write_file(dir.file("cd.iso"), disk_bytes(blocks * 4));
    start(
        "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n"
        "ata0-master: type=cdrom, path=" +
            dir.file("cd.iso") + ", status=inserted\n" + more,
        bus_master_present);
  }

  u8 inb(u16 port) { return (u8)qx_devices.inp(port, 1); }
  u16 inw(u16 port) { return (u16)qx_devices.inp(port, 2); }
  void outb(u16 port, u8 v) { qx_devices.outp(port, v, 1); }
  void outw(u16 port, u16 v) { qx_devices.outp(port, v, 2); }
  // The status without the index pulse, which shows on every tenth read.
  u8 status() { return inb(0x1F7) & ~0x02; }
  u8 alt_status() { return (u8)hd->virt_read_handler(0x3F6, 1); }

  // A repeated INSW of `words` words as the processor's bulk path does it; the words moved.
  std::vector<u8> insw(u16 port, u32 words) {
    std::vector<u8> out(words * 2);
    u32 done = 0;
    while (done < words) {
      qx_devices.fast_rep_buffer = out.data() + done * 2;
      qx_devices.fast_rep_wanted = words - done;
      qx_devices.fast_rep_done = 0;
      u32 v = qx_devices.inp(port, 2);
      if (qx_devices.fast_rep_done == 0) {
        out[done * 2] = (u8)v;
        out[done * 2 + 1] = (u8)(v >> 8);
        done++;
      } else {
        done += qx_devices.fast_rep_done;
      }
      qx_devices.fast_rep_wanted = 0;
    }
    return out;
  }
  // Single 16-bit reads of `bytes` bytes of the data port.
  std::string read_data(u32 bytes) {
    std::string s;
    for (u32 i = 0; i < bytes; i += 2) {
      u16 w = inw(0x1F0);
      s.push_back((char)(w & 0xFF));
      s.push_back((char)(w >> 8));
    }
    return s;
  }
  void write_data(const std::string &bytes) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      outw(0x1F0, (u16)((u8)bytes[i] | (u8)bytes[i + 1] << 8));
  }

  // A command to the master with an LBA address.
  void lba_command(u8 command, u32 lba, u8 count) {
    outb(0x1F6, (u8)(0xE0 | ((lba >> 24) & 0x0F)));
    outb(0x1F2, count);
    outb(0x1F3, (u8)lba);
    outb(0x1F4, (u8)(lba >> 8));
    outb(0x1F5, (u8)(lba >> 16));
    outb(0x1F7, command);
  }

  // A 48-bit command: each register written twice, high-order byte first.
  void lba48_command(u8 command, u64 lba, u16 count) {
    outb(0x1F6, 0xE0);
    outb(0x1F2, (u8)(count >> 8));
    outb(0x1F2, (u8)count);
    for (int reg = 0; reg < 3; reg++) {
      outb((u16)(0x1F3 + reg), (u8)(lba >> (24 + 8 * reg)));
      outb((u16)(0x1F3 + reg), (u8)(lba >> (8 * reg)));
    }
    outb(0x1F7, command);
  }

  // An ATAPI packet with the byte-count limit `limit`; `dma` sets the DMA feature bit.
  void packet(const std::vector<u8> &cmd, u16 limit = 0xFFFE, bool dma = false) {
    outb(0x1F1, dma ? 1 : 0);
    outb(0x1F4, (u8)limit);
    outb(0x1F5, (u8)(limit >> 8));
    outb(0x1F7, 0xA0);
    std::vector<u8> p(12, 0);
    for (size_t i = 0; i < cmd.size() && i < 12; i++) p[i] = cmd[i];
    for (int i = 0; i < 12; i += 2) outw(0x1F0, (u16)(p[i] | p[i + 1] << 8));
  }
  // The byte count of the current data-request block.
  u32 byte_count() { return inb(0x1F4) | inb(0x1F5) << 8; }
  // Reads the reply of the current packet command, block by block; the bytes.
  std::string reply() {
    std::string s;
    for (int blocks = 0; blocks < 1000 && (status() & 0x08); blocks++) s += read_data(byte_count());
    return s;
  }
  // The sense key and additional sense code of REQUEST SENSE.
  std::pair<u8, u8> sense() {
    packet({0x03, 0, 0, 0, 18});
    std::string r = reply();
    if (r.size() < 14) return {0xFF, 0xFF};
    return {(u8)r[2], (u8)r[12]};
  }

  ata_regs_t &regs(u8 channel = 0, u8 device = 0) {
    return hd->channels[channel].drives[device].regs;
  }

  test_support::scratch_dir_t dir;
  test_support::fake_cmos_t cmos;
  fake_pic_t pic;
  fake_bus_master_t bus_master;
  light_display_t display;
  test_support::log_capture_t log;
  qx_hard_drive_c *hd = nullptr;
};

}  // namespace ata_test
