// Transmit from card memory to the back end, and receive into the ring with the DP8390's 4-byte
// header (status, next page, length low, length high).
//
// The guest programs the transmit buffer and the ring; a setting that would place either outside
// card memory drops the frame with an error line, so the copies below stay inside `mem`.
#include "network/ne2k.h"

#include <cstring>
#include <vector>

#include "network/eth.h"
#include "platform/devices.h"
#include "platform/pc_system.h"

static const u8 broadcast_macaddr[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

void qx_ne2k_c::rx_handler(void *arg, const void *buf, unsigned len) {
  (void)arg;
  if (theNE2kDevice != nullptr) theNE2kDevice->rx_frame(buf, len);
}

void qx_ne2k_c::tx_timer_handler(void *this_ptr) {
  static_cast<qx_ne2k_c *>(this_ptr)->tx_timer();
}

bool qx_ne2k_c::tx_buffer_inside_memory() const {
  u32 start = (u32)s.tx_page_start * 256;
  return start >= QX_NE2K_MEMSTART && start + s.tx_bytes <= QX_NE2K_MEMEND;
}

bool qx_ne2k_c::transmit_request() {
  if (s.loop_cntl != 0) {
    if (s.loop_cntl != 1) {
      info("Loop mode %d not supported.", s.loop_cntl);
      return true;
    }
    if (!tx_buffer_inside_memory()) {
      error("loopback frame of %u bytes at page 0x%02x lies outside card memory, dropped",
            s.tx_bytes, s.tx_page_start);
      return true;
    }
    // Copied first: the frame may land in the ring over its own buffer.
    std::vector<u8> frame(mem + s.tx_page_start * 256 - QX_NE2K_MEMSTART,
                          mem + s.tx_page_start * 256 - QX_NE2K_MEMSTART + s.tx_bytes);
    rx_frame(frame.data(), (unsigned)frame.size());
    return true;
  }
  bool running = !s.stop && (s.start || is_pci);
  if (!running) {
    if (s.tx_bytes == 0) return false;
    panic("CR write - tx start, dev in reset");
  }
  if (s.tx_bytes == 0) panic("CR write - tx start, tx bytes == 0");
  if (!tx_buffer_inside_memory()) {
    error("transmit of %u bytes at page 0x%02x lies outside card memory, frame dropped", s.tx_bytes,
          s.tx_page_start);
    return true;
  }
  s.tx_packet = 1;
  if (backend != nullptr)
    backend->sendpkt(mem + s.tx_page_start * 256 - QX_NE2K_MEMSTART, s.tx_bytes);
  if (tx_timer_active) error("CR write, tx timer still active");
  // The frame's bits plus 192 bit times of preamble and gap, at 10 bits per microsecond.
  qx_pc_system.activate_timer(tx_timer_handle, (s.tx_bytes * 8 + 192) / 10, 0);
  tx_timer_active = 1;
  return true;
}

void qx_ne2k_c::tx_timer() {
  ldebug("tx_timer");
  s.tx_packet = 0;
  s.tx_ok = 1;
  s.pkt_tx = 1;
  if (s.tx_inte) raise_interrupt();
  tx_timer_active = 0;
}

unsigned qx_ne2k_c::mcast_index(const u8 *dst) {
  u32 crc = 0xFFFFFFFF;
  for (int i = 0; i < 6; i++) {
    u8 b = dst[i];
    for (int bit = 0; bit < 8; bit++, b >>= 1) {
      u32 feedback = (crc >> 31) ^ (b & 1);
      crc <<= 1;
      if (feedback) crc ^= 0x04C11DB7;
    }
  }
  return crc >> 26;
}

bool qx_ne2k_c::ring_inside_memory() const {
  const u32 first = QX_NE2K_MEMSTART / 256, end = QX_NE2K_MEMEND / 256;
  if (s.page_start < first || s.page_start >= s.page_stop || s.page_stop > end) return false;
  // Drivers that keep BNRY at the page before the next one to read (Linux's 8390 core) set it to
  // PSTART - 1 once they have read up to PSTOP; the free-page count below is still bounded by the
  // ring then.
  return s.curr_page >= s.page_start && s.curr_page < s.page_stop &&
         s.bound_ptr + 1 >= s.page_start && s.bound_ptr < s.page_stop;
}

void qx_ne2k_c::rx_frame(const void *buf, unsigned len) {
  ldebug("rx_frame with length %d", len);
  const u8 *frame = static_cast<const u8 *>(buf);
  if (s.stop || s.page_start == 0 || (s.loop == 0 && s.loop_cntl != 0)) return;
  if (!ring_inside_memory()) {
    error(
        "receive ring outside card memory (PSTART 0x%02x PSTOP 0x%02x CURR 0x%02x BNRY 0x%02x), "
        "frame dropped",
        s.page_start, s.page_stop, s.curr_page, s.bound_ptr);
    return;
  }

  // Room for the header, the frame and four more bytes, in whole pages. The ring never fills up
  // completely: a frame that would take the last free page is dropped.
  if (len > QX_NE2K_MEMSIZ) return;
  u32 pages = (len + 4 + 4 + 255) / 256;
  u32 avail = s.curr_page < s.bound_ptr
                  ? (u32)(s.bound_ptr - s.curr_page)
                  : (u32)(s.page_stop - s.page_start) - (u32)(s.curr_page - s.bound_ptr);
  if (avail <= pages) return;

  if (len < 60 && !s.runts_ok) {
    ldebug("rejected small packet, length %d", len);
    return;
  }
  // Shorter than the two addresses: nothing to filter on.
  if (len < 6) return;

  if (s.promisc) {
    ldebug("rx_frame promiscuous receive");
  } else if (!memcmp(frame, broadcast_macaddr, 6)) {
    if (!s.broadcast) return;
  } else if (frame[0] & 0x01) {
    if (!s.multicast) return;
    unsigned idx = mcast_index(frame);
    if (!(s.mchash[idx >> 3] & (1 << (idx & 7)))) return;
  } else if (memcmp(frame, s.physaddr, 6) != 0) {
    return;
  }

  u32 nextpage = s.curr_page + pages;
  if (nextpage >= s.page_stop) nextpage -= s.page_stop - s.page_start;

  u8 *start = mem + s.curr_page * 256 - QX_NE2K_MEMSTART;
  start[0] = (frame[0] & 0x01) ? 0x21 : 0x01;
  start[1] = (u8)nextpage;
  start[2] = (len + 4) & 0xFF;
  start[3] = ((len + 4) >> 8) & 0xFF;
  if (nextpage > s.curr_page || s.curr_page + pages == s.page_stop) {
    memcpy(start + 4, frame, len);
  } else {
    // The page count has room for four bytes more than the frame, so a frame can take one page
    // past PSTOP while its bytes end before it: nothing is then copied at PSTART.
    u32 first = (s.page_stop - s.curr_page) * 256 - 4;
    if (first > len) first = len;
    memcpy(start + 4, frame, first);
    memcpy(mem + s.page_start * 256 - QX_NE2K_MEMSTART, frame + first, len - first);
  }
  s.curr_page = (u8)nextpage;

  s.rx_ok = 1;
  s.rx_mbit = frame[0] & 0x01;
  s.pkt_rx = 1;
  if (s.rx_inte) raise_interrupt();
}
