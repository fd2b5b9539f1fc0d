#pragma once
// An ISA NE2000 at 300h, IRQ 3, on the null back end (its logs go to the scratch folder), driven
// through the processor's port path as a driver does.

#include <gtest/gtest.h>

#include "network/ne2k.h"
#include "tests/network/net_test_support.h"

namespace net_test {

const u16 kBase = 0x300;
const unsigned kIrq = 3;

class CardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_suite(); }

  void SetUp() override {
    test_support::fresh_port_tables();
    qx_devices.pic_dev = &pic;
    configure_card(ethmod(), ethdev().c_str());
    card = new qx_ne2k_c();
    theNE2kDevice = card;
    card->init();
    card->reset(RESET_HARDWARE);
  }
  void TearDown() override {
    delete card;
    qx_devices.init_stubs();
  }
  virtual const char *ethmod() { return "null"; }
  virtual std::string ethdev() { return "xl0"; }

  void outb(u16 off, u32 v) { qx_devices.outp(kBase + off, v, 1); }
  void outw(u16 off, u32 v) { qx_devices.outp(kBase + off, v, 2); }
  u32 inb(u16 off) { return qx_devices.inp(kBase + off, 1); }
  u32 inw(u16 off) { return qx_devices.inp(kBase + off, 2); }

  // A started card in word mode (DCR 49h), ring 46h-60h with CURR = BNRY = 46h, accepting its
  // own address and broadcast.
  void start_card(u8 dcr = 0x49) {
    outb(0x00, 0x21);  // page 0, stop, abort DMA
    outb(0x0E, dcr);
    outb(0x01, 0x46);
    outb(0x02, 0x60);
    outb(0x03, 0x46);
    outb(0x0C, 0x04);  // RCR: AB
    outb(0x0D, 0x00);  // TCR: normal
    outb(0x00, 0x61);  // page 1
    for (int i = 0; i < 6; i++) outb(1 + i, kGuestMac[i]);
    outb(0x07, 0x46);
    outb(0x00, 0x22);  // page 0, start
  }

  void set_remote(u16 addr, u16 count) {
    outb(0x08, addr & 0xFF);
    outb(0x09, addr >> 8);
    outb(0x0A, count & 0xFF);
    outb(0x0B, count >> 8);
  }
  // Remote-DMA write of `data` at `addr` in byte mode transfers.
  void dma_write(u16 addr, const bytes_t &data) {
    u32 saved_dcr = card->regs().wdsize;
    card->regs().wdsize = 0;
    set_remote(addr, (u16)data.size());
    outb(0x00, 0x12);
    for (u8 b : data) outb(0x10, b);
    card->regs().wdsize = saved_dcr;
  }
  bytes_t dma_read(u16 addr, u16 count) {
    u32 saved_dcr = card->regs().wdsize;
    card->regs().wdsize = 0;
    set_remote(addr, count);
    outb(0x00, 0x0A);
    bytes_t out;
    for (u16 i = 0; i < count; i++) out.push_back((u8)inb(0x10));
    card->regs().wdsize = saved_dcr;
    return out;
  }
  bytes_t memory(u32 chip_addr, size_t n) {
    const u8 *m = card->card_memory() + (chip_addr - QX_NE2K_MEMSTART);
    return bytes_t(m, m + n);
  }

  LinePic pic;
  qx_ne2k_c *card = nullptr;
  scratch_cwd_t cwd;
};

// A frame of `len` bytes to `dst` from another station, with a counting payload.
inline bytes_t frame_to(const u8 *dst, size_t len) {
  static const u8 other[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
  bytes_t f = ethernet(dst, other, 0x0800, {});
  while (f.size() < len) f.push_back((u8)(f.size() * 3));
  f.resize(len);
  return f;
}

}  // namespace net_test
