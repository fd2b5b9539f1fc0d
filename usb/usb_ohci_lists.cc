// The OHCI list service: within each operational frame the control, bulk and interrupt lists of
// endpoint descriptors are walked, every TD queued on an ED becomes one packet for the root
// ports' devices, and retired TDs move to the done queue. The guest is not trusted: the number
// of EDs and TDs visited in one frame is bounded, an ED whose device makes no progress ends its
// pass, a TD whose buffer ends before it starts is retired as invalid, and an IN result never
// writes more than the TD asked for.
#include <cstring>

#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/memory.h"
#include "usb/usb_guest_memory.h"
#include "usb/usb_ohci.h"

namespace {

// Condition codes.
const u32 kCcNoError = 0;
const u32 kCcStall = 4;
const u32 kCcDeviceNotResponding = 5;
const u32 kCcUnexpectedPid = 7;
const u32 kCcDataUnderrun = 9;
const u32 kCcBufferOverrun = 0xC;

const u32 kEdHalted = 1u << 0;
const u32 kEdCarry = 1u << 1;

u32 ed_fa(const qx_usb_ohci_c::OHCI_ED *ed) {
  return ed->dword0 & 0x7F;
}
u32 ed_en(const qx_usb_ohci_c::OHCI_ED *ed) {
  return (ed->dword0 >> 7) & 0xF;
}
u32 ed_d(const qx_usb_ohci_c::OHCI_ED *ed) {
  return (ed->dword0 >> 11) & 3;
}
bool ed_k(const qx_usb_ohci_c::OHCI_ED *ed) {
  return (ed->dword0 >> 14) & 1;
}
bool ed_f(const qx_usb_ohci_c::OHCI_ED *ed) {
  return (ed->dword0 >> 15) & 1;
}
u32 ed_mps(const qx_usb_ohci_c::OHCI_ED *ed) {
  return (ed->dword0 >> 16) & 0x7FF;
}
u32 ed_tailp(const qx_usb_ohci_c::OHCI_ED *ed) {
  return ed->dword1 & 0xFFFFFFF0;
}
u32 ed_headp(const qx_usb_ohci_c::OHCI_ED *ed) {
  return ed->dword2 & 0xFFFFFFF0;
}
bool ed_h(const qx_usb_ohci_c::OHCI_ED *ed) {
  return ed->dword2 & kEdHalted;
}
u32 ed_c(const qx_usb_ohci_c::OHCI_ED *ed) {
  return (ed->dword2 >> 1) & 1;
}
u32 ed_next(const qx_usb_ohci_c::OHCI_ED *ed) {
  return ed->dword3 & 0xFFFFFFF0;
}

bool td_r(const qx_usb_ohci_c::OHCI_TD *td) {
  return (td->dword0 >> 18) & 1;
}
u32 td_dp(const qx_usb_ohci_c::OHCI_TD *td) {
  return (td->dword0 >> 19) & 3;
}
u32 td_di(const qx_usb_ohci_c::OHCI_TD *td) {
  return (td->dword0 >> 21) & 7;
}
u32 td_t(const qx_usb_ohci_c::OHCI_TD *td) {
  return (td->dword0 >> 24) & 3;
}
u32 td_cc(const qx_usb_ohci_c::OHCI_TD *td) {
  return td->dword0 >> 28;
}
u32 td_next(const qx_usb_ohci_c::OHCI_TD *td) {
  return td->dword2 & 0xFFFFFFF0;
}

void set_td_cc(qx_usb_ohci_c::OHCI_TD *td, u32 cc) {
  td->dword0 = (td->dword0 & 0x0FFFFFFF) | cc << 28;
}
void set_td_ec(qx_usb_ohci_c::OHCI_TD *td, u32 ec) {
  td->dword0 = (td->dword0 & ~(3u << 26)) | (ec & 3) << 26;
}
void halt_ed(qx_usb_ohci_c::OHCI_ED *ed) {
  ed->dword2 |= kEdHalted;
}

// The toggle is bookkeeping only: a TD with its own toggle inverts it and hands it to the ED.
void toggle_step(qx_usb_ohci_c::OHCI_TD *td, qx_usb_ohci_c::OHCI_ED *ed) {
  u32 c;
  if (td->dword0 & (1u << 25)) {
    td->dword0 ^= 1u << 24;
    c = (td->dword0 >> 24) & 1;
  } else {
    c = ed_c(ed) ^ 1;
  }
  ed->dword2 = (ed->dword2 & ~kEdCarry) | c << 1;
}

u32 advance_cbp(u32 cbp, u32 be, int r) {
  if ((cbp & 0xFFF) + (u32)r <= 0xFFF) return cbp + (u32)r;
  return ((cbp + (u32)r) & 0xFFF) | (be & 0xFFFFF000);
}

}  // namespace

// A TD's buffer runs from CBP to the end of its page, then from the start of BE's page to BE.
void qx_usb_ohci_c::move_td_data(u32 cbp, u32 be, u8 *buf, unsigned len, bool to_guest) {
  unsigned first = 0x1000 - (cbp & 0xFFF);
  if (first > len) first = len;
  if (to_guest) {
    usb_guest_copy_to(cbp, buf, first);
    if (len > first) usb_guest_copy_to(be & 0xFFFFF000, buf + first, len - first);
  } else {
    usb_guest_copy_from(cbp, buf, first);
    if (len > first) usb_guest_copy_from(be & 0xFFFFF000, buf + first, len - first);
  }
}

int qx_usb_ohci_c::broadcast_packet(USBPacket *p) {
  int ret = USB_RESULT_NOT_ADDRESSED;
  for (auto &r : port) {
    if (r.device == nullptr || !r.ccs) continue;
    ret = r.device->handle_packet(p);
    if (ret != USB_RESULT_NOT_ADDRESSED) break;
  }
  return ret;
}

void qx_usb_ohci_c::walk_async_list(u32 *current, u32 head, u32 *use_head, u32 *filled,
                                    u32 stop_at) {
  if (*use_head) {
    *current = 0;
    *use_head = 0;
  }
  if (*current == 0 && *filled) {
    *current = head;
    *filled = 0;
  }
  for (int visited = 0; *current != 0 && visited < kMaxEdsPerList; visited++) {
    OHCI_ED ed;
    ed.dword0 = usb_guest_read_dword(*current);
    ed.dword1 = usb_guest_read_dword(*current + 4);
    ed.dword2 = usb_guest_read_dword(*current + 8);
    ed.dword3 = usb_guest_read_dword(*current + 12);
    // An ED left with TDs to play keeps its list filled, so that the next frame goes on with it
    // even when the guest queues nothing new (a long OUT TD goes out over several frames).
    if (process_ed(&ed, *current)) *filled = 1;
    *current = ed_next(&ed);
    if (get_frame_remaining() <= stop_at) break;
  }
}

void qx_usb_ohci_c::service_lists() {
  if (HcControl.cle)
    walk_async_list(&HcControlCurrentED, HcControlHeadED, &use_control_head, &HcCommandStatus.clf,
                    7999);
  if (HcControl.ble)
    walk_async_list(&HcBulkCurrentED, HcBulkHeadED, &use_bulk_head, &HcCommandStatus.blf, 3999);
  if (HcControl.ple) {
    u32 address = usb_guest_read_dword(HcHCCA + 4 * (HcFmNumber & 0x1F));
    for (int visited = 0; (address & 0xFFFFFFF0) != 0 && visited < kMaxEdsPerList; visited++) {
      address &= 0xFFFFFFF0;
      OHCI_ED ed;
      ed.dword0 = usb_guest_read_dword(address);
      ed.dword1 = usb_guest_read_dword(address + 4);
      ed.dword2 = usb_guest_read_dword(address + 8);
      ed.dword3 = usb_guest_read_dword(address + 12);
      process_ed(&ed, address);
      address = ed_next(&ed);
    }
  }
}

bool qx_usb_ohci_c::process_ed(OHCI_ED *ed, u32 ed_address) {
  if (ed_h(ed) || ed_k(ed) || ed_headp(ed) == ed_tailp(ed)) return false;
  if (ed_f(ed)) {
    if (HcControl.ie) ldebug("Found a valid ED that points to an isochronous TD");
  } else {
    ldebug("Found a valid ED that points to an control/bulk/int TD");
    for (int played = 0; ed_headp(ed) != ed_tailp(ed) && !ed_h(ed) && played < kMaxTdsPerEd;
         played++) {
      u32 addr = ed_headp(ed);
      OHCI_TD td;
      td.dword0 = usb_guest_read_dword(addr);
      td.dword1 = usb_guest_read_dword(addr + 4);
      td.dword2 = usb_guest_read_dword(addr + 8);
      td.dword3 = usb_guest_read_dword(addr + 12);
      ldebug("Head: 0x%08X  Tail: 0x%08X  Next: 0x%08X", ed_headp(ed), ed_tailp(ed), td_next(&td));
      u32 cbp_before = td.dword1;
      int ret = process_td(&td, ed);
      if (ret == 0) break;
      bool retired = td_cc(&td) <= 0xD;
      if (retired) {
        ed->dword2 = td_next(&td) | (ed->dword2 & 0xF);
        td.dword2 = (td.dword2 & 0xF) | (HcDoneHead & 0xFFFFFFF0);
        HcDoneHead = addr;
        if (td_di(&td) < ohci_done_count) ohci_done_count = td_di(&td);
      }
      usb_guest_write_dword(addr, td.dword0);
      usb_guest_write_dword(addr + 4, td.dword1);
      usb_guest_write_dword(addr + 8, td.dword2);
      // A TD the device took no byte of stays where it is until the next frame.
      if (!retired && td.dword1 == cbp_before) break;
    }
  }
  usb_guest_write_dword(ed_address + 8, ed->dword2);
  return !ed_f(ed) && !ed_h(ed) && ed_headp(ed) != ed_tailp(ed);
}

int qx_usb_ohci_c::process_td(OHCI_TD *td, OHCI_ED *ed) {
  if (td_cc(td) <= 0xD) {
    error_limited("Found TD with CC value not 111x");
    return 0;
  }
  int pid;
  if (ed_d(ed) == 1) {
    pid = USB_TOKEN_OUT;
  } else if (ed_d(ed) == 2) {
    pid = USB_TOKEN_IN;
  } else {
    static const int dp_pids[4] = {USB_TOKEN_SETUP, USB_TOKEN_OUT, USB_TOKEN_IN, 0};
    pid = dp_pids[td_dp(td)];
  }
  u32 cbp = td->dword1, be = td->dword3;
  int len;
  if (cbp == 0 || be == 0) {
    len = 0;
  } else if ((cbp & 0xFFFFF000) == (be & 0xFFFFF000)) {
    if (be < cbp) {
      // The buffer would end before it starts: the TD cannot describe a transfer.
      error_limited("TD buffer end 0x%08X lies before its current pointer 0x%08X", be, cbp);
      set_td_cc(td, kCcDataUnderrun);
      set_td_ec(td, 3);
      halt_ed(ed);
      return 1;
    }
    len = (int)(be - cbp + 1);
  } else {
    len = (int)((be & 0xFFF) - (cbp & 0xFFF) + 0x1001);
  }
  if (len > 8192) len = 8192;
  int mps = (int)ed_mps(ed);
  packet.pid = pid;
  packet.devaddr = (u8)ed_fa(ed);
  packet.devep = (u8)ed_en(ed);
  packet.data = transfer_buffer;
  packet.owner = nullptr;
  packet.len = (pid == USB_TOKEN_IN) ? len : (len < mps ? len : mps);
  const char *name = pid == USB_TOKEN_SETUP ? "SETUP"
                     : pid == USB_TOKEN_OUT ? "OUT"
                     : pid == USB_TOKEN_IN  ? "IN"
                                            : "UNKNOWN";
  ldebug(
      "    pid = %s  addr = %i   endpnt = %i    len = %i  mps = %i (td->cbp = 0x%08X, td->be = "
      "0x%08X)",
      name, packet.devaddr, packet.devep, len, mps, cbp, be);
  ldebug("    td->t = %i  ed->c = %i  td->di = %i  td->r = %i", td_t(td), ed_c(ed), td_di(td),
         td_r(td));
  if (len > 0) set_light(pid == USB_TOKEN_OUT);

  int r;
  switch (pid) {
    case USB_TOKEN_SETUP:
    case USB_TOKEN_OUT:
      if (packet.len > 0) move_td_data(cbp, be, transfer_buffer, (unsigned)packet.len, false);
      r = broadcast_packet(&packet);
      if (pid == USB_TOKEN_SETUP && r >= 0) r = 8;
      break;
    case USB_TOKEN_IN:
      r = broadcast_packet(&packet);
      if (r <= 0) r = 0;
      if (r > len) r = len;  // a device never writes past what the TD offered
      if (r > 0) move_td_data(cbp, be, transfer_buffer, (unsigned)r, true);
      break;
    default:
      set_td_cc(td, kCcUnexpectedPid);
      set_td_ec(td, 3);
      return 1;
  }
  if (r > 0) usb_dump_packet_data(r);

  if (r == len) {
    td->dword1 = 0;
    toggle_step(td, ed);
    set_td_cc(td, kCcNoError);
    set_td_ec(td, 0);
  } else if (r >= 0 && pid == USB_TOKEN_IN && td_r(td)) {
    td->dword1 = advance_cbp(cbp, be, r);
    toggle_step(td, ed);
    set_td_cc(td, kCcNoError);
    set_td_ec(td, 0);
  } else if (r >= 0 && pid == USB_TOKEN_OUT && r <= mps) {
    td->dword1 = advance_cbp(cbp, be, r);
    toggle_step(td, ed);
  } else if (r >= 0) {
    set_td_cc(td, kCcDataUnderrun);
    set_td_ec(td, 3);
    halt_ed(ed);
  } else {
    switch (r) {
      case USB_RESULT_NOT_ADDRESSED: set_td_cc(td, kCcDeviceNotResponding); break;
      case USB_RESULT_NAK:
      case USB_RESULT_STALL: set_td_cc(td, kCcStall); break;
      case USB_RESULT_BABBLE:
      case USB_RESULT_DEFERRED: set_td_cc(td, kCcBufferOverrun); break;
      default: error_limited("Unknown error returned: %i", r); break;
    }
    set_td_ec(td, 3);
    halt_ed(ed);
  }
  ldebug(" td->cbp = 0x%08X   ret = %i  len = %i  td->cc = %i   td->ec = %i  ed->h = %i",
         td->dword1, r, len, td_cc(td), (td->dword0 >> 26) & 3, ed_h(ed));
  ldebug("    td->t = %i  ed->c = %i", td_t(td), ed_c(ed));
  return 1;
}

void qx_usb_ohci_c::usb_dump_packet_data(int len) {
  // Every TD's data passes here: the hex text is made only when debug lines are kept.
  if (getonoff(LOGLEV_DEBUG) == ACT_IGNORE) return;
  ldebug("buffer dump (%i bytes)", len);
  char line[16 * 3 + 1];
  int at = 0;
  for (int i = 0; i < len; i++) {
    snprintf(line + at, sizeof(line) - at, "%02X ", transfer_buffer[i]);
    at += 3;
    if ((i & 15) == 15 || i == len - 1) {
      ldebug("%s", line);
      at = 0;
    }
  }
}
