// The NE2000 card through its ports: registers, remote DMA, the interrupt line, transmit through
// the null back end, the receive ring and the address filter, and the saved state.
#include "network/ne2k.h"

#include <gtest/gtest.h>

#include "tests/network/ne2k_card.h"

using namespace net_test;

namespace {

using Ne2kTest = CardTest;

// The 32 bytes are 16 words: six for the MAC address and ten of filler. Multiplying by 0x101
// doubles a byte, so 29h is expected as 2929h. The last word brings the count to 0, which sets
// RDC.
TEST_F(Ne2kTest, PromReadsEachMacByteTwiceInWordMode) {
  start_card();
  set_remote(0x0000, 32);
  outb(0x00, 0x0A);
  for (int i = 0; i < 6; i++) EXPECT_EQ(inw(0x10), kGuestMac[i] * 0x101u) << i;
  for (int i = 6; i < 16; i++) EXPECT_EQ(inw(0x10), 0x5757u) << i;
  EXPECT_EQ(inb(0x07) & 0x40, 0x40u) << "RDC after the count ran out";
}

// One byte is read, yet the address goes from 4000h to 4002h and the count from 10 to 8, because
// the step follows the word mode in DCR and not the width of the access.
TEST_F(Ne2kTest, ByteReadInWordModeStepsByTwo) {
  start_card();
  set_remote(0x4000, 10);
  outb(0x00, 0x0A);
  inb(0x10);
  EXPECT_EQ(card->regs().remote_dma, 0x4002);
  EXPECT_EQ(card->regs().remote_bytes, 8);
}

// The card compares the address with PSTOP after each step and only for equality. From 5FFEh a
// word lands on 6000h and goes back to PSTART, 4600h. From 6000h it lands on 6002h, which is no
// match.
TEST_F(Ne2kTest, RemoteDmaWrapsOnlyWhenItLandsOnPstop) {
  start_card();
  set_remote(0x5FFE, 4);
  outb(0x00, 0x0A);
  inw(0x10);
  EXPECT_EQ(card->regs().remote_dma, 0x4600);
  set_remote(0x6000, 4);
  outb(0x00, 0x0A);
  inw(0x10);
  EXPECT_EQ(card->regs().remote_dma, 0x6002) << "a transfer above PSTOP runs on";
}

TEST_F(Ne2kTest, InterruptStatusAndMask) {
  start_card();
  // Pending bits are cleared and all interrupts masked first, so the status read below shows RDC
  // alone while the line stays low.
  outb(0x07, 0xFF);
  outb(0x0F, 0x00);
  // A remote read of 0 bytes completes at once: RDC.
  set_remote(0x4000, 0);
  outb(0x00, 0x0A);
  EXPECT_EQ(inb(0x07), 0x40u);
  EXPECT_FALSE(pic.level[kIrq]);
  outb(0x0F, 0x40);  // enabling a pending bit raises the line at once
  EXPECT_TRUE(pic.level[kIrq]);
  outb(0x07, 0x01);  // acknowledging another bit leaves it
  EXPECT_TRUE(pic.level[kIrq]);
  outb(0x07, 0x7F);
  EXPECT_FALSE(pic.level[kIrq]);

  // After a reset, clearing bits 0-6 leaves RST.
  card->reset(RESET_HARDWARE);
  outb(0x07, 0x7F);
  EXPECT_EQ(inb(0x07), 0x80u);
}

TEST_F(Ne2kTest, WordWriteToImrChangesOnlyImr) {
  start_card();
  u8 before = card->regs().page_start;
  // The low byte 11h sets the receive enable. The high byte ABh must not spill into a neighbouring
  // register; PSTART stands for those here.
  outw(0x0F, 0xAB11);
  EXPECT_EQ(card->regs().rx_inte, 1u);
  EXPECT_EQ(card->regs().page_start, before);
}

TEST_F(Ne2kTest, CommandRegister) {
  start_card();
  outb(0x00, 0x02);  // RD = 0 behaves as 4
  EXPECT_EQ(inb(0x00), 0x22u);
  // Bits 6 and 7 select the register page, so 62h is page 1 and A2h is page 2. The same offset
  // then names another register: 7 is the interrupt status on page 0.
  outb(0x00, 0x62);
  EXPECT_EQ(inb(0x07), 0x46u) << "page 1 offset 7 is CURR";
  outb(0x00, 0xA2);
  EXPECT_EQ(inb(0x01), 0x46u) << "page 2 offset 1 is PSTART";
  EXPECT_EQ(inb(0x0E), 0x49u) << "page 2 offset E is DCR";
}

TEST_F(Ne2kTest, SoftwareResetKeepsRegistersAndMemory) {
  start_card();
  dma_write(0x4100, {1, 2, 3});
  // With the status bits cleared beforehand, the RST bit seen below can only come from reading the
  // reset port.
  outb(0x07, 0xFF);
  EXPECT_EQ(inb(0x1F), 0u);
  EXPECT_EQ(inb(0x07) & 0x80, 0x80u);
  EXPECT_EQ(card->regs().page_start, 0x46);
  EXPECT_EQ(memory(0x4100, 3), (bytes_t{1, 2, 3}));
}

TEST_F(Ne2kTest, ChipAddressesOutsidePromAndMemoryReadAllOnes) {
  for (unsigned len : {1u, 2u, 4u})
    EXPECT_EQ(card->chipmem_read(0x2000, len), 0xFFFFFFFFu >> (32 - 8 * len));
}

// The frame leaves for the back end as soon as TXP is written, but the status bit, the interrupt
// and the end of TXP wait for the timer. Waiting 66 us and then 1 us more pins the completion to
// the exact microsecond.
TEST_F(Ne2kTest, TransmitHandsTheFrameToTheBackEndAndCompletesAfterItsWireTime) {
  start_card();
  outb(0x0F, 0x02);  // PTX enabled
  bytes_t frame = frame_to(kBroadcastMac, 60);
  dma_write(0x4000, frame);
  outb(0x04, 0x40);
  outb(0x05, 60);
  outb(0x06, 0);
  outb(0x00, 0x26);
  EXPECT_EQ(inb(0x00) & 0x04, 0x04u) << "TXP while the frame is on the wire";
  EXPECT_EQ(test_support::read_file("ne2k-tx.log"), std::string(frame.begin(), frame.end()));
  test_support::run_usec(66);
  EXPECT_EQ(inb(0x07) & 0x02, 0u);
  test_support::run_usec(1);
  EXPECT_EQ(inb(0x07) & 0x02, 0x02u) << "(60 * 8 + 192) / 10 = 67 us";
  EXPECT_EQ(inb(0x04), 0x01u);
  EXPECT_TRUE(pic.level[kIrq]);
  EXPECT_EQ(inb(0x00) & 0x04, 0u);
}

// (1514 * 8 + 192) / 10 is 1230.4, cut to 1230 us, so the bit is still clear at 1229. The frame's
// contents do not matter and are not written.
TEST_F(Ne2kTest, TransmitTimeOfAFullFrame) {
  start_card();
  outb(0x04, 0x40);
  outw(0x05, 1514);
  outb(0x00, 0x26);
  test_support::run_usec(1229);
  EXPECT_EQ(inb(0x07) & 0x02, 0u);
  test_support::run_usec(1);
  EXPECT_EQ(inb(0x07) & 0x02, 0x02u);
}

// Frames and the pages they take, from CURR = BNRY = 46h.
TEST_F(Ne2kTest, FramesTakeWholePagesWithRoomForHeader) {
  start_card();
  struct {
    size_t len;
    unsigned pages;
  } cases[] = {{60, 1}, {248, 1}, {249, 2}, {1514, 6}};
  for (auto &c : cases) {
    // CURR equal to BNRY means an empty ring. Setting both back puts each header at 4600h and
    // gives each frame the full ring.
    card->regs().curr_page = card->regs().bound_ptr = 0x46;
    card->rx_frame(frame_to(kGuestMac, c.len).data(), (unsigned)c.len);
    EXPECT_EQ(card->regs().curr_page, 0x46 + c.pages) << c.len;
    bytes_t hdr = memory(0x4600, 4);
    EXPECT_EQ(hdr[1], 0x46 + c.pages);
    // A frame needs its length plus 8 bytes, rounded up to pages of 256: 248 just fits in one and
    // 249 takes two. The length in the header, low byte first, counts only the 4 header bytes on
    // top of the frame.
    EXPECT_EQ(hdr[2] | hdr[3] << 8, c.len + 4);
  }
}

TEST_F(Ne2kTest, FrameWrapsAtTheEndOfTheRing) {
  start_card();
  card->regs().curr_page = 0x5F;
  card->regs().bound_ptr = 0x4C;
  bytes_t f = frame_to(kGuestMac, 300);
  card->rx_frame(f.data(), 300);
  EXPECT_EQ(card->regs().curr_page, 0x47);
  // The header holds the status 01h, the next page 47h and the length 304 = 0130h, low byte first.
  // Page 5Fh has room for 252 bytes after it; the other 48 go on at PSTART.
  EXPECT_EQ(memory(0x5F00, 4), (bytes_t{0x01, 0x47, 0x30, 0x01}));
  EXPECT_EQ(memory(0x5F04, 252), bytes_t(f.begin(), f.begin() + 252));
  EXPECT_EQ(memory(0x4600, 48), bytes_t(f.begin() + 252, f.end()));

  // Two pages from 5Eh end exactly at PSTOP: unbroken.
  card->regs().curr_page = 0x5E;
  card->rx_frame(f.data(), 300);
  EXPECT_EQ(card->regs().curr_page, 0x46);
  EXPECT_EQ(memory(0x5E04, 300), f);
}

TEST_F(Ne2kTest, FullRingDropsTheFrame) {
  start_card();
  // Filling the last free page would make CURR equal to BNRY, and a full ring would then look
  // empty. The frame is dropped and the received bit stays clear.
  card->regs().curr_page = 0x50;
  card->regs().bound_ptr = 0x51;  // one free page: never used
  card->rx_frame(frame_to(kGuestMac, 60).data(), 60);
  EXPECT_EQ(card->regs().curr_page, 0x50);
  EXPECT_EQ(inb(0x07) & 0x01, 0u);
}

// Linux's 8390 driver leaves BNRY one page before the next page it reads, so after reading up to
// PSTOP it writes PSTART - 1: the ring still takes frames, and still fills up.
TEST_F(Ne2kTest, BoundaryJustBeforePstartIsTheLastPageRead) {
  start_card();
  test_support::log_capture_t log;
  // CURR is one page past BNRY, so nothing is unread. The 300 bytes take two pages and CURR moves
  // to 48h.
  card->regs().curr_page = 0x46;
  card->regs().bound_ptr = 0x45;
  bytes_t f = frame_to(kGuestMac, 300);
  card->rx_frame(f.data(), 300);
  EXPECT_EQ(card->regs().curr_page, 0x48);
  EXPECT_EQ(memory(0x4604, 300), f);
  EXPECT_EQ(inb(0x07) & 0x01, 0x01u);

  // 0x46-0x5E unread: the one free page is never used.
  card->regs().curr_page = 0x5F;
  card->rx_frame(frame_to(kGuestMac, 60).data(), 60);
  EXPECT_EQ(card->regs().curr_page, 0x5F);
  EXPECT_FALSE(log.contains("outside card memory")) << log.text();
}

TEST_F(Ne2kTest, AddressFilter) {
  start_card();
  const u8 other[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  // Reports whether the filter let a frame through, judged by CURR moving. The ring needs room, or
  // a full ring would look like a refusal.
  auto receive = [&](const u8 *dst) {
    u8 before = card->regs().curr_page;
    card->rx_frame(frame_to(dst, 60).data(), 60);
    return card->regs().curr_page != before;
  };
  EXPECT_TRUE(receive(kGuestMac));
  EXPECT_EQ(memory(0x4600, 1)[0], 0x01);
  EXPECT_FALSE(receive(other));
  outb(0x0C, 0x00);
  EXPECT_FALSE(receive(kBroadcastMac));
  outb(0x0C, 0x04);
  // The ring is set back so that this frame's header lands at 4600h, where its status is read: 21h
  // is received (bit 0) plus multicast or broadcast (bit 5).
  card->regs().curr_page = card->regs().bound_ptr = 0x46;
  EXPECT_TRUE(receive(kBroadcastMac));
  EXPECT_EQ(memory(0x4600, 1)[0], 0x21);
  EXPECT_EQ(inb(0x0C) & 0x20, 0x20u) << "RSR multicast/broadcast bit";
  outb(0x0C, 0x14);
  EXPECT_TRUE(receive(other)) << "promiscuous";

  // Multicast through the hash filter.
  const u8 mc[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
  outb(0x0C, 0x08);
  EXPECT_FALSE(receive(mc));
  // This address hashes to index 31: byte 31 / 8 = 3, bit 31 % 8 = 7, hence 80h. Before the bit is
  // set the same frame is refused.
  card->regs().mchash[3] = 0x80;
  EXPECT_TRUE(receive(mc));
}

// The index runs from 0 to 63 and picks one bit of the eight hash bytes; 62 is bit 6 of byte 7.
TEST_F(Ne2kTest, MulticastHashIndex) {
  const struct {
    u8 addr[6];
    unsigned index;
  } cases[] = {{{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, 31},
               {{0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB}, 15},
               {{0x33, 0x33, 0x00, 0x00, 0x00, 0x01}, 62}};
  for (auto &c : cases) EXPECT_EQ(qx_ne2k_c::mcast_index(c.addr), c.index);
}

TEST_F(Ne2kTest, ShortFramesNeedAcceptRunts) {
  start_card();
  card->rx_frame(frame_to(kGuestMac, 40).data(), 40);
  EXPECT_EQ(card->regs().curr_page, 0x46);
  // Bit 1 accepts runts and bit 2 keeps broadcasts on. The frame is stored at its own length, not
  // padded to 60: the header says 40 + 4 = 44.
  outb(0x0C, 0x06);
  card->rx_frame(frame_to(kGuestMac, 40).data(), 40);
  EXPECT_EQ(memory(0x4602, 2), (bytes_t{44, 0}));
}

// In loopback the frame goes from the transmit buffer straight into the receive ring during the
// write to the command register, so it is checked before any time passes.
TEST_F(Ne2kTest, LoopbackPutsTheFrameIntoTheRing) {
  start_card();
  outb(0x0D, 0x02);  // TCR loopback mode 1
  bytes_t f = frame_to(kGuestMac, 64);
  dma_write(0x5000, f);
  outb(0x04, 0x50);
  outw(0x05, 64);
  outb(0x00, 0x26);
  EXPECT_EQ(memory(0x4604, 64), f);
  test_support::run_usec(1000);
  EXPECT_EQ(inb(0x07) & 0x02, 0u) << "no transmit completion";
  EXPECT_EQ(test_support::read_file("ne2k-tx.log"), "");
}

TEST_F(Ne2kTest, SavedStateRoundTrips) {
  start_card();
  dma_write(0x4800, {9, 8, 7});
  qx_list_c *list = test_support::state_of(*card, "ne2k");
  ASSERT_NE(list, nullptr);
  test_support::state_snapshot_t saved = test_support::snapshot(list);
  // The reset wipes the registers and card memory, so the values checked below must come from the
  // restored state.
  card->reset(RESET_HARDWARE);
  test_support::restore(list, saved);
  EXPECT_EQ(test_support::snapshot(list), saved);
  EXPECT_EQ(card->regs().page_stop, 0x60);
  EXPECT_EQ(memory(0x4800, 3), (bytes_t{9, 8, 7}));
  test_support::drop_state("ne2k");
}

TEST_F(Ne2kTest, NullBackEndWritesAReadableLog) {
  start_card();
  // 17 bytes are one more than a row of the dump holds, so the break after 16 shows.
  dma_write(0x4000, frame_to(kBroadcastMac, 17));
  outb(0x04, 0x40);
  outw(0x05, 17);
  outb(0x00, 0x26);
  std::string dump = test_support::read_file("ne2k-txdump.txt");
  // The heading is compared exactly up to the first "--" line. If there is none, find() gives
  // npos, the sum wraps to 2 and the comparison fails.
  EXPECT_EQ(dump.substr(0, dump.find("--\n") + 3),
            "null packetmover readable log file\nnet IF = xl0\n"
            "MAC address = 00:0c:29:11:22:33\n--\n");
  EXPECT_NE(dump.find("a packet from guest to host, length 17\n"
                      "ff ff ff ff ff ff 52 54 00 12 34 56 08 00 2a 2d \n30 \n--\n"),
            std::string::npos)
      << dump;
}

}  // namespace
