// The UHCI frame: every millisecond the controller walks the frame list entry of the current
// frame, plays each active TD against the devices of the root ports, writes the results back into
// guest memory and raises the interrupt the frame asks for.
#include <cstdio>
#include <cstring>

#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/memory.h"
#include "usb/usb_guest_memory.h"
#include "usb/usb_root_port.h"
#include "usb/usb_uhci.h"

namespace {

// Link pointer bits.
const u32 kLinkTerminate = 1u << 0;
const u32 kLinkQh = 1u << 1;
const u32 kLinkDepthFirst = 1u << 2;

// TD control and status bits.
const u32 kTdSpd = 1u << 29;
const u32 kTdIoc = 1u << 24;
const u32 kTdActive = 1u << 23;
const u32 kTdStalled = 1u << 22;

// The kind decides what a terminated link means: on a head link it ends the frame, on an element
// link it ends only that queue and the walk falls back to the head link below it.
enum link_kind_t { LINK_PLAIN, LINK_HEAD, LINK_ELEMENT };

struct link_entry_t {
  u32 addr;
  bool qh;
  bool terminate;
  link_kind_t kind;
};

const int kStackSize = 256;

// Length fields hold the byte count minus one in 11 bits, with 7FFh standing for zero: 03Fh gives
// 64, and 7FFh + 1 = 800h is masked to 0.
u32 bytes_of_length_field(u32 field) {
  return (field + 1) & 0x7FF;
}

}  // namespace

void qx_usb_uhci_c::usb_timer_handler(void *owner) {
  static_cast<qx_usb_uhci_c *>(owner)->usb_timer();
}

void qx_usb_uhci_c::usb_timer() {
  if (global_reset) {
    for (int p = 0; p < USB_UHCI_PORTS; p++) reset_port_flags(p);
    return;
  }
  if (busy) {
    panic("Did not complete last frame before the 1ms was over. Starting next frame.");
    busy = 0;
  }
  if (usb_command.schedule) {
    busy = 1;
    set_irq_level(0);
    u32 entry = usb_guest_read_dword(frame_base + 4u * frame_num);
    if (entry & kLinkTerminate) {
      // walk_schedule advances frame_num itself, so an empty entry has to do it here; the mask
      // wraps 1023 to 0.
      frame_num = (frame_num + 1) & 0x3FF;
    } else {
      walk_schedule(entry);
    }
    busy = 0;
  }
  if (!usb_command.schedule) usb_status.host_halted = 1;

  usb_root_ports_frame(this, "uhci", USB_UHCI_PORTS);
}

// Plays one frame with an explicit stack. Entering a QH pushes its head link and then its element
// link, so the queue's own TDs are played before the walk moves on to the next QH. Each TD
// overwrites its slot with its own link, which lets a chain be followed without growing the stack.
// Completion flags are gathered over the whole frame and evaluated after the loop.
void qx_usb_uhci_c::walk_schedule(u32 entry) {
  link_entry_t stack[kStackSize];
  int sp = 0;
  u32 queue_num = 0;
  u32 element_word = 0;  // guest address of the element link of the last QH entered
  bool spd = false, ioc = false, stalled = false;
  int tds_left = kMaxTdsPerFrame;

  stack[0] = {entry & ~0xFu, (entry & kLinkQh) != 0, false, LINK_PLAIN};
  for (;;) {
    link_entry_t &e = stack[sp];
    if (e.kind == LINK_ELEMENT && e.terminate) {
      sp--;
    } else if (e.kind == LINK_HEAD && e.terminate) {
      break;
    } else if (e.qh) {
      // Both pushes must fit, so a QH is entered up to sp 253. Head links stay on the stack from
      // QH to QH, so a ring of empty queues, which never touches the TD budget, ends here after
      // 254 entries.
      if (sp + 2 > kStackSize - 1) break;
      u32 qh = e.addr;
      element_word = qh + 4;
      u32 head = usb_guest_read_dword(qh);
      u32 element = usb_guest_read_dword(qh + 4);
      stack[++sp] = {head & ~0xFu, (head & kLinkQh) != 0, (head & kLinkTerminate) != 0, LINK_HEAD};
      stack[++sp] = {element & ~0xFu, (element & kLinkQh) != 0, (element & kLinkTerminate) != 0,
                     LINK_ELEMENT};
      ldebug("Queue %3i: 0x%08X %i %i  0x%08X %i %i", queue_num, head & ~0xFu,
             (head & kLinkQh) != 0, head & kLinkTerminate, element & ~0xFu,
             (element & kLinkQh) != 0, element & kLinkTerminate);
      queue_num++;
    } else {
      // Inactive TDs count against the budget too, since a loop of them would otherwise never end.
      // The 1025th TD trips the test.
      if (tds_left-- == 0) {
        if (!loop_reported)
          error_limited(
              "frame %d: more than %d TDs in one frame, the rest of the schedule is skipped",
              frame_num, kMaxTdsPerFrame);
        loop_reported = true;
        break;
      }
      u32 td_addr = e.addr;
      TD td = {usb_guest_read_dword(td_addr), usb_guest_read_dword(td_addr + 4),
               usb_guest_read_dword(td_addr + 8), usb_guest_read_dword(td_addr + 12)};
      u32 link = td.dword0;
      e.addr = link & ~0xFu;
      e.qh = (link & kLinkQh) != 0;
      e.terminate = (link & kLinkTerminate) != 0;
      if (td.dword1 & kTdIoc) ioc = true;
      if (td.dword1 & kTdActive) {
        ldebug("Frame: %04i (0x%04X)", frame_num, frame_num);
        // DoTransfer clears the SPD bit when it completes a TD, so the request is saved first; the
        // actual length is valid only after the call.
        bool spd_requested = (td.dword1 & kTdSpd) != 0;
        DoTransfer(td_addr, queue_num, &td);
        u32 actlen = bytes_of_length_field(td.dword1 & 0x7FF);
        u32 maxlen = bytes_of_length_field(td.dword2 >> 21);
        ldebug(" r_actlen = 0x%04X r_maxlen = 0x%04X", actlen, maxlen);
        // A short packet is an IN inside a queue that delivered less than its maximum with a zero
        // status byte, such as 18 bytes for a 64-byte TD.
        if (spd_requested && (td.dword2 & 0xFF) == USB_TOKEN_IN && sp != 0 && actlen < maxlen &&
            (td.dword1 & 0x00FF0000) == 0) {
          td.dword1 |= kTdSpd;
          spd = true;
        }
        if (td.dword1 & kTdStalled) stalled = true;
        usb_guest_write_dword(td_addr + 4, td.dword1);
        if (spd) {
          td.dword0 |= kLinkTerminate;
          e.terminate = true;
        }
        // Storing the TD's link in the QH advances the queue in guest memory, so a later visit
        // starts at the following TD.
        if (sp != 0 && e.kind == LINK_ELEMENT) usb_guest_write_dword(element_word, td.dword0);
      }
      if (sp == 0) {
        if (e.terminate) break;
        continue;
      }
      if (e.terminate && e.kind == LINK_HEAD) break;
      if ((link & kLinkDepthFirst) && !e.terminate) continue;
      if (e.kind == LINK_HEAD) queue_num--;
      sp--;
      if (sp == 0) break;
    }
    if (sp > kStackSize - 1) break;
  }
  // Only a frame that leaves budget over rearms the message, so a schedule that loops for many
  // frames logs it once.
  if (tds_left > 0) loop_reported = false;

  bool fire = false;
  if (spd && usb_enable.short_packet) {
    ldebug(" [SPD] We want it to fire here (Frame: %04i)", frame_num);
    fire = true;
  }
  if (ioc && usb_enable.on_complete) {
    ldebug(" [IOC] We want it to fire here (Frame: %04i)", frame_num);
    fire = true;
  }
  if (stalled && usb_enable.timeout_crc) {
    ldebug(" [stalled] We want it to fire here (Frame: %04i)", frame_num);
    fire = true;
  }
  frame_num = (frame_num + 1) & 0x3FF;
  if (fire) {
    usb_status.interrupt = 1;
    usb_status.error_interrupt = stalled;
    set_irq_level(1);
  }
  // The status bit is set even when usb_enable masks the interrupt, so a driver that polls still
  // sees the completion.
  if (spd || ioc) usb_status.interrupt = 1;
}

int qx_usb_uhci_c::broadcast_packet(USBPacket *p) {
  int ret = USB_RESULT_NOT_ADDRESSED;
  for (auto &r : port) {
    if (r.device == nullptr || !r.enabled) continue;
    ret = r.device->handle_packet(p);
    if (ret != USB_RESULT_NOT_ADDRESSED) break;
  }
  return ret;
}

int qx_usb_uhci_c::DoTransfer(u32 address, u32 queue_num, TD *td) {
  ldebug("QH%03i:TD found at address: 0x%08X", queue_num, address);
  ldebug("  %08X   %08X   %08X   %08X", td->dword0, td->dword1, td->dword2, td->dword3);
  u32 maxlen_field = td->dword2 >> 21;
  if (maxlen_field != 0x7FF && maxlen_field > 0x4FF) {
    error("error at 11111111111");
    return 1;
  }
  u32 len = bytes_of_length_field(maxlen_field);
  u8 pid = (u8)td->dword2;
  if (len > 0) set_light(pid == USB_TOKEN_OUT);
  packet = USBPacket();
  packet.pid = pid;
  packet.devaddr = (u8)((td->dword2 >> 8) & 0x7F);
  packet.devep = (u8)((td->dword2 >> 15) & 0x0F);
  packet.data = transfer_buffer;
  packet.len = (int)len;

  int r;
  u32 n = 0;
  switch (pid) {
    case USB_TOKEN_OUT:
    case USB_TOKEN_SETUP:
      // The guest's data has to be in transfer_buffer before the device sees the packet; an IN
      // copies the other way, after the device has answered.
      usb_guest_copy_from(td->dword3, transfer_buffer, len);
      r = broadcast_packet(&packet);
      n = len;
      break;
    case USB_TOKEN_IN:
      r = broadcast_packet(&packet);
      if (r >= 0) {
        n = (u32)r;
        // The guest's buffer must not be overrun: with 64 bytes allowed and 70 returned, 64 are
        // copied and the result turns into babble.
        if (n > len) {
          n = len;
          r = USB_RESULT_BABBLE;
        }
        usb_guest_copy_to(td->dword3, transfer_buffer, n);
      }
      break;
    default:
      usb_status.host_error = 1;
      set_irq_level(1);
      td->dword1 = (td->dword1 & 0xDF00F800) | 0x7FF;
      return 1;
  }
  if (r < 0) {
    td->dword1 = (td->dword1 & 0xC700F800) | 0x400007;
  } else {
    // This inverts bytes_of_length_field: 18 bytes are stored as 011h and an empty transfer as
    // 7FFh. The mask also drops the active bit, so the TD is not played again.
    td->dword1 = (td->dword1 & 0xDF00F800) | ((n - 1) & 0x7FF);
  }
  return 1;
}
