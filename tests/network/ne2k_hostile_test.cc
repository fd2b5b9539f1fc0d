// Guest settings and frames that would make the card reach outside its memory: each is dropped
// with its log line, and nothing but card memory (and no more of it than the rules allow)
// changes. Run under AddressSanitizer, an access outside the card's arrays fails the test.
#include <gtest/gtest.h>

#include "network/ne2k.h"
#include "tests/network/ne2k_card.h"

using namespace net_test;

namespace {

using Ne2kHostileTest = CardTest;

TEST_F(Ne2kHostileTest, RingSettingsOutsideCardMemoryDropTheFrame) {
  const struct {
    const char *what;
    u8 pstart, pstop, curr, bnry;
  } cases[] = {
      {"PSTART below card memory", 0x20, 0x60, 0x20, 0x20},
      {"PSTOP above card memory", 0x80, 0xFF, 0xF0, 0xF0},
      {"PSTART at PSTOP", 0x60, 0x60, 0x60, 0x60},
      {"PSTART above PSTOP", 0x70, 0x50, 0x70, 0x70},
      {"CURR outside the ring", 0x46, 0x60, 0xC5, 0x46},
      {"BNRY outside the ring", 0x46, 0x60, 0x46, 0x10},
      {"BNRY two pages before PSTART", 0x46, 0x60, 0x46, 0x44},
      {"BNRY at PSTOP", 0x46, 0x60, 0x46, 0x60},
  };
  start_card();
  bytes_t before(card->card_memory(), card->card_memory() + QX_NE2K_MEMSIZ);
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto &r = card->regs();
    r.page_start = c.pstart;
    r.page_stop = c.pstop;
    r.curr_page = c.curr;
    r.bound_ptr = c.bnry;
    test_support::log_capture_t log;
    bytes_t f = frame_to(kGuestMac, 1514);
    card->rx_frame(f.data(), (unsigned)f.size());
    EXPECT_TRUE(log.contains("receive ring outside card memory")) << log.text();
    EXPECT_EQ(r.curr_page, c.curr);
    EXPECT_EQ(r.pkt_rx, 0u);
    EXPECT_EQ(bytes_t(card->card_memory(), card->card_memory() + QX_NE2K_MEMSIZ), before);
  }
}

TEST_F(Ne2kHostileTest, TransmitBuffersOutsideCardMemoryAreRefused) {
  const struct {
    const char *what;
    u8 tpsr;
    u16 tbcr;
    u8 tcr;
  } cases[] = {
      {"buffer in the PROM", 0x00, 60, 0x00},
      {"buffer between PROM and memory", 0x20, 60, 0x00},
      {"buffer above memory", 0xC0, 60, 0x00},
      {"length past the end of memory", 0xBF, 0x200, 0x00},
      {"longest length", 0x40, 0xFFFF, 0x00},
      {"loopback buffer in the PROM", 0x00, 60, 0x02},
      {"loopback length past the end", 0xBE, 0x300, 0x02},
  };
  start_card();
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    outb(0x0D, c.tcr);
    outb(0x04, c.tpsr);
    outw(0x05, c.tbcr);
    u8 curr = card->regs().curr_page;
    test_support::log_capture_t log;
    outb(0x00, 0x26);
    EXPECT_TRUE(log.contains("lies outside card memory")) << log.text();
    EXPECT_EQ(card->regs().tx_packet, 0u);
    EXPECT_EQ(card->regs().curr_page, curr);
    test_support::run_usec(10000);
    EXPECT_EQ(card->regs().pkt_tx, 0u);
  }
  EXPECT_EQ(test_support::read_file("ne2k-tx.log"), "") << "nothing reached the back end";
}

TEST_F(Ne2kHostileTest, WideAccessesAtTheEndOfPromAndMemoryStopThere) {
  start_card();
  dma_write(0xBFFE, {0x11, 0x22});
  const u8 *prom = card->address_prom();
  struct {
    u32 addr;
    unsigned len;
    u32 expect;
  } reads[] = {
      {0xBFFF, 2, 0xFF22},
      {0xBFFE, 4, 0xFFFF2211},
      {0xBFFD, 4, 0xFF221100},
      {0x001F, 2, 0xFF00u | prom[31]},
      {0x001E, 4, 0xFFFF0000u | prom[31] << 8 | prom[30]},
  };
  for (auto &r : reads)
    EXPECT_EQ(card->chipmem_read(r.addr, r.len), r.expect) << std::hex << r.addr;

  // A doubleword write at the last two bytes stores those two only; the PROM takes nothing.
  bytes_t before(card->card_memory(), card->card_memory() + QX_NE2K_MEMSIZ - 2);
  card->chipmem_write(0xBFFE, 0xA1B2C3D4, 4);
  card->chipmem_write(0x001E, 0xA1B2C3D4, 4);
  EXPECT_EQ(memory(0xBFFE, 2), (bytes_t{0xD4, 0xC3}));
  EXPECT_EQ(bytes_t(card->card_memory(), card->card_memory() + QX_NE2K_MEMSIZ - 2), before);
  EXPECT_EQ(prom[30], 0x57);

  // Through the data port: a word read at the last byte and the send-packet command with the
  // boundary at the last page.
  set_remote(0xBFFF, 2);
  outb(0x00, 0x0A);
  EXPECT_EQ(inw(0x10), 0xFFC3u);
  card->regs().bound_ptr = 0xBF;
  outb(0x00, 0x1A);
  EXPECT_EQ(card->regs().remote_start, 0xBF00);
}

// The page count has room for four bytes more than the frame: a frame whose bytes end just
// before PSTOP still counts a page past it, and nothing is copied to the start of the ring.
TEST_F(Ne2kHostileTest, FrameEndingJustBeforePstopCopiesNothingAtPstart) {
  start_card();
  for (unsigned len : {249u, 250u, 251u, 252u}) {
    SCOPED_TRACE(len);
    card->reset(RESET_HARDWARE);
    start_card();
    card->regs().curr_page = 0x5F;
    card->regs().bound_ptr = 0x4C;
    bytes_t f = frame_to(kGuestMac, len);
    card->rx_frame(f.data(), len);
    EXPECT_EQ(card->regs().curr_page, 0x47);
    EXPECT_EQ(memory(0x5F04, len), f);
    EXPECT_EQ(memory(0x4600, 256), bytes_t(256, 0));
  }
}

TEST_F(Ne2kHostileTest, OversizedFramesAreDropped) {
  start_card();
  bytes_t huge(70000, 0xFF);
  card->rx_frame(huge.data(), (unsigned)huge.size());
  EXPECT_EQ(card->regs().curr_page, 0x46);
  outb(0x0C, 0x16);  // runts and every address accepted
  card->rx_frame(huge.data(), 0);
  card->rx_frame(huge.data(), 3);
  EXPECT_EQ(card->regs().curr_page, 0x46);
}

}  // namespace
