// The DP8390 register file: the command register and the four register pages.
#include "network/ne2k.h"

// Serves guest port accesses to the card. Each access becomes an offset from io_base: 0 is the
// command register, 01h-0Fh goes to the page that the last command write selected, 10h is the data
// port and 1Fh the reset port. Page 0 sets up the ring, the transmit buffer, remote DMA and
// interrupts, page 1 the receive addresses, and page 2 reads the set-up back. The handlers mostly
// just store values in the shared state `s`, which the transmit, receive and DMA code checks when
// it uses them. A command write can itself start a transmit or complete a remote read.
u32 qx_ne2k_c::read_handler(void *this_ptr, u32 address, unsigned io_len) {
  return static_cast<qx_ne2k_c *>(this_ptr)->read(address, io_len);
}

void qx_ne2k_c::write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len) {
  static_cast<qx_ne2k_c *>(this_ptr)->write(address, value, io_len);
}

u32 qx_ne2k_c::read(u32 address, unsigned io_len) {
  ldebug("read addr %x, len %d", address, io_len);
  // The subtraction is unsigned, so an address below io_base wraps to a huge offset and is caught
  // by the range test instead of reaching a register.
  u32 offset = address - io_base;
  if (offset > 0x0F) {
    if (offset == 0x10) return asic_read(io_len);
    if (offset == 0x1F) {
      // The read itself is the trigger: it resets the card, and the value returned carries no
      // information.
      reset(RESET_SOFTWARE);
      return 0;
    }
    return 0;
  }
  // The command register is decoded before the page switch because it must answer in every page;
  // otherwise the guest could not leave the page it had selected. It also means the page handlers
  // never see offset 0.
  if (offset == 0) return read_cr();
  // write_cr masks pgsel to two bits, so the four cases cover every value a guest can select.
  switch (s.pgsel) {
    case 0x00: return page0_read(offset, io_len);
    case 0x01: return page1_read(offset, io_len);
    case 0x02: return page2_read(offset, io_len);
    case 0x03: return page3_read(offset, io_len);
  }
  panic("ne2K: unknown value of pgsel in read - %d", s.pgsel);
  return 0;
}

void qx_ne2k_c::write(u32 address, u32 value, unsigned io_len) {
  ldebug("write addr %x, value %x len %d", address, value, io_len);
  u32 offset = address - io_base;
  if (offset > 0x0F) {
    if (offset == 0x10) asic_write(value, io_len);
    // The reset port ignores writes.
    return;
  }
  if (offset == 0) {
    write_cr(value);
    return;
  }
  switch (s.pgsel) {
    case 0x00: page0_write(offset, value, io_len); return;
    case 0x01: page1_write(offset, value, io_len); return;
    case 0x02: page2_write(offset, value, io_len); return;
    case 0x03: page3_write(offset, value, io_len); return;
  }
  panic("ne2K: unknown value of pgsel in write - %d", s.pgsel);
}

u32 qx_ne2k_c::read_cr() {
  u32 val =
      s.stop | (s.start << 1) | (s.tx_packet << 2) | ((s.rdma_cmd & 7) << 3) | ((u32)s.pgsel << 6);
  ldebug("read CR returns 0x%02x", val);
  return val;
}

// Order matters here. The new stop, start and page bits are stored first, because transmit_request
// looks at stop and start; one write can therefore start the card and send. For example, 26h gives
// start = 1, stop = 0, rdma_cmd = 4 and then a transmit. tx_packet is not copied from the value:
// transmit_request sets it and the transmit timer clears it.
void qx_ne2k_c::write_cr(u32 value) {
  ldebug("wrote 0x%02x to CR", value);
  // RD = 0 is not a command; the chip treats it as abort/complete.
  if ((value & 0x38) == 0) {
    ldebug("CR write - invalid rDMA value 0");
    // Forces RD to 4, so a plain 02h is handled as 22h and leaves rdma_cmd = 4.
    value |= 0x20;
  }
  if (value & 0x01) {
    s.reset = 1;
    s.stop = 1;
  } else {
    s.stop = 0;
  }
  s.rdma_cmd = (value >> 3) & 0x07;
  // RST falls only when start goes from 0 to 1, so this test has to run before s.start is
  // overwritten. Writing 21h and then 22h sets RST and clears it again; a second 22h changes
  // nothing.
  if ((value & 0x02) && !s.start) s.reset = 0;
  s.start = (value >> 1) & 1;
  s.pgsel = (value >> 6) & 0x03;

  if (s.rdma_cmd == 3) {
    // Send packet: the remote DMA reads the frame at the boundary, whose ring header gives its
    // length.
    s.remote_start = s.remote_dma = (u16)(s.bound_ptr * 256);
    // The length sits in bytes 2 and 3 of the ring header, and rx_frame stored it as frame length
    // plus 4, so the count covers header and frame. With BNRY = 4Ch the DMA starts at 4C00h and
    // the count is read from 4C02h, which is always an even address as the word read requires.
    s.remote_bytes = (u16)chipmem_read((u32)s.bound_ptr * 256 + 2, 2);
    info("Sending buffer #x%x length %d", s.remote_start, s.remote_bytes);
  }

  // A false result ends the command here, so the zero-length completion below is skipped as well.
  if ((value & 0x04) && !transmit_request()) return;

  // A remote read of zero bytes has no data port access that could finish it, so completion is
  // reported at once. A guest that writes a count of 0 and then command 0Ah sees RDC set straight
  // away.
  if (s.rdma_cmd == 1 && s.start && s.remote_bytes == 0) {
    s.rdma_done = 1;
    if (s.rdma_inte) raise_interrupt();
  }
}

// Several offsets read a different register from the one they write: 01h and 02h return the local
// DMA address here, while PSTART and PSTOP are read back through page 2. Reading changes no state,
// so status bits stay until they are acknowledged. Wide reads are refused, although wide writes
// are split into bytes.
u32 qx_ne2k_c::page0_read(u32 offset, unsigned io_len) {
  if (io_len > 1) {
    error("bad length! page 0 read from register 0x%02x, len=%u", offset, io_len);
    return 0;
  }
  u32 value = 0;
  switch (offset) {
    case 0x01: value = s.local_dma & 0xFF; break;
    case 0x02: value = s.local_dma >> 8; break;
    case 0x03: value = s.bound_ptr; break;
    case 0x04:
      value = (s.ow_coll << 7) | (s.cd_hbeat << 6) | (s.fifo_ur << 5) | (s.no_carrier << 4) |
              (s.aborted << 3) | (s.collided << 2) | s.tx_ok;
      break;
    case 0x05: value = s.num_coll; break;
    case 0x06:
      error("reading FIFO not supported yet");
      value = s.fifo;
      break;
    case 0x07:
      // A received packet together with a finished remote DMA reads as 41h.
      value = (s.reset << 7) | (s.rdma_done << 6) | (s.cnt_oflow << 5) | (s.overwrite << 4) |
              (s.tx_err << 3) | (s.rx_err << 2) | (s.pkt_tx << 1) | s.pkt_rx;
      break;
    // This is the running address, which moves with each data port access, not the start address
    // that was written.
    case 0x08: value = s.remote_dma & 0xFF; break;
    case 0x09: value = s.remote_dma >> 8; break;
    case 0x0A:
      if (is_pci) {
        value = 0x50;  // 'P' of the RTL8029 identification
      } else {
        info("reserved read - page 0, 0xa");
        value = 0xFF;
      }
      break;
    case 0x0B:
      if (is_pci) {
        value = 0x43;  // 'C'
      } else {
        info("reserved read - page 0, 0xb");
        value = 0xFF;
      }
      break;
    case 0x0C:
      value = (s.deferred << 7) | (s.rx_disabled << 6) | (s.rx_mbit << 5) | (s.rx_missed << 4) |
              (s.fifo_or << 3) | (s.bad_falign << 2) | (s.bad_crc << 1) | s.rx_ok;
      break;
    case 0x0D: value = s.tallycnt_0; break;
    case 0x0E: value = s.tallycnt_1; break;
    case 0x0F: value = s.tallycnt_2; break;
  }
  ldebug("page 0 read from register 0x%02x, value=0x%02x", offset, value);
  return value;
}

void qx_ne2k_c::page0_write(u32 offset, u32 value, unsigned io_len) {
  page0_write_byte(offset, value & 0xFF);
  // A word write fills two neighbouring registers, low byte first: 8046h at offset 01h sets PSTART
  // to 46h and PSTOP to 80h. The limit at 0Fh keeps the high byte from running on to offset 10h,
  // which is not a register of this page.
  if (io_len > 1 && offset < 0x0F) page0_write_byte(offset + 1, (value >> 8) & 0xFF);
}

void qx_ne2k_c::page0_write_byte(u32 offset, u8 value) {
  ldebug("page 0 write to register 0x%02x, value=0x%02x", offset, value);
  switch (offset) {
    case 0x01: s.page_start = value; break;
    case 0x02: s.page_stop = value; break;
    case 0x03: s.bound_ptr = value; break;
    case 0x04: s.tx_page_start = value; break;
    // Each half is merged into the count separately, so the two bytes may be written in either
    // order.
    case 0x05: s.tx_bytes = (s.tx_bytes & 0xFF00) | value; break;
    case 0x06: s.tx_bytes = (s.tx_bytes & 0x00FF) | (u16)(value << 8); break;
    case 0x07:
      // Writing 1 acknowledges; RST only goes away when the card is started.
      if (value & 0x01) s.pkt_rx = 0;
      if (value & 0x02) s.pkt_tx = 0;
      if (value & 0x04) s.rx_err = 0;
      if (value & 0x08) s.tx_err = 0;
      if (value & 0x10) s.overwrite = 0;
      if (value & 0x20) s.cnt_oflow = 0;
      if (value & 0x40) s.rdma_done = 0;
      // The line drops only when no enabled event is left. If receive and transmit are both
      // pending and enabled, writing 02h clears the transmit flag and the line stays up for the
      // receive.
      if (!interrupt_pending()) lower_interrupt();
      break;
    case 0x08:
      s.remote_start = (s.remote_start & 0xFF00) | value;
      // Both halves reload the running address, so it is correct after the second write whichever
      // half came first.
      s.remote_dma = s.remote_start;
      break;
    case 0x09:
      s.remote_start = (s.remote_start & 0x00FF) | (u16)(value << 8);
      s.remote_dma = s.remote_start;
      break;
    case 0x0A: s.remote_bytes = (s.remote_bytes & 0xFF00) | value; break;
    case 0x0B: s.remote_bytes = (s.remote_bytes & 0x00FF) | (u16)(value << 8); break;
    case 0x0C:
      if (value & 0xC0) info("RCR write, reserved bits set");
      s.errors_ok = value & 1;
      s.runts_ok = (value >> 1) & 1;
      s.broadcast = (value >> 2) & 1;
      s.multicast = (value >> 3) & 1;
      s.promisc = (value >> 4) & 1;
      s.monitor = (value >> 5) & 1;
      if (value & 0x20) info("RCR write, monitor bit set!");
      break;
    case 0x0D:
      if (value & 0xE0) error("TCR write, reserved bits set");
      // Mode 1 makes transmit_request hand the frame to rx_frame instead of the back end; modes 2
      // and 3 send nothing.
      s.loop_cntl = (value >> 1) & 0x03;
      if (s.loop_cntl) info("TCR write, loop mode %d not supported", s.loop_cntl);
      if (value & 0x01) panic("TCR write, inhibit-CRC not supported");
      if (value & 0x08) panic("TCR write, auto transmit disable not supported");
      // Neither flag has an effect here; they read back as written.
      s.ext_stoptx = (value >> 3) & 1;
      s.coll_prio = (value >> 4) & 1;
      break;
    case 0x0E:
      if (!(value & 0x08)) error("DCR write, loopback mode selected");
      if (value & 0x04) info("DCR write - LAS set ???");
      if (value & 0x10) info("DCR write - AR set ???");
      // wdsize is 0 for byte and 1 for word transfers, and remote DMA steps by wdsize + 1. The
      // loop bit is inverted in sense: 1 means normal operation, and rx_frame drops frames when it
      // is 0 while a loop mode is selected. The value 49h gives wdsize 1, loop 1 and fifo_size 2.
      s.wdsize = value & 1;
      s.endian = (value >> 1) & 1;
      s.longaddr = (value >> 2) & 1;
      s.loop = (value >> 3) & 1;
      s.auto_rx = (value >> 4) & 1;
      s.fifo_size = (value >> 5) & 0x03;
      break;
    case 0x0F:
      if (value & 0x80) error("IMR write, reserved bit set");
      s.rx_inte = value & 1;
      s.tx_inte = (value >> 1) & 1;
      s.rxerr_inte = (value >> 2) & 1;
      s.txerr_inte = (value >> 3) & 1;
      s.overw_inte = (value >> 4) & 1;
      s.cofl_inte = (value >> 5) & 1;
      s.rdma_inte = (value >> 6) & 1;
      // The line follows the new mask at once: enabling an event that is already flagged raises
      // it, and masking the last pending one lowers it.
      if (interrupt_pending()) {
        raise_interrupt();
      } else {
        lower_interrupt();
      }
      break;
  }
}

u32 qx_ne2k_c::page1_read(u32 offset, unsigned io_len) {
  ldebug("page 1 read from register 0x%02x, len=%u", offset, io_len);
  if (io_len > 1) panic("bad length! page 1 read from register 0x%02x, len=%u", offset, io_len);
  // Offset 0 never arrives here, so offsets 1-6 map to address bytes 0-5 and, further down, 8-0Fh
  // to hash bytes 0-7.
  if (offset <= 0x06) return s.physaddr[offset - 1];
  if (offset == 0x07) {
    ldebug("returning current page: 0x%02x", s.curr_page);
    return s.curr_page;
  }
  return s.mchash[offset - 8];
}

void qx_ne2k_c::page1_write(u32 offset, u32 value, unsigned io_len) {
  ldebug("page 1 write to register 0x%02x, len=%u, value=0x%04x", offset, io_len, value);
  u8 v = value & 0xFF;
  if (offset <= 0x06) {
    s.physaddr[offset - 1] = v;
    if (offset == 0x06)
      info("Physical address set to %02x:%02x:%02x:%02x:%02x:%02x", s.physaddr[0], s.physaddr[1],
           s.physaddr[2], s.physaddr[3], s.physaddr[4], s.physaddr[5]);
    return;
  }
  if (offset == 0x07) {
    // Any value is stored; rx_frame checks that CURR lies inside the ring before it writes a frame
    // there, and then advances it.
    s.curr_page = v;
    return;
  }
  // rx_frame picks the byte with index >> 3 and the bit with index & 7. Hash index 37 is thus byte
  // 4, bit 5: mask 20h in the register at offset 0Ch.
  s.mchash[offset - 8] = v;
}

u32 qx_ne2k_c::page2_read(u32 offset, unsigned io_len) {
  ldebug("page 2 read from register 0x%02x, len=%u", offset, io_len);
  if (io_len > 1) panic("bad length!  page 2 read from register 0x%02x, len=%u", offset, io_len);
  switch (offset) {
    case 0x01: return s.page_start;
    case 0x02: return s.page_stop;
    case 0x03: return s.rempkt_ptr;
    case 0x04: return s.tx_page_start;
    case 0x05: return s.localpkt_ptr;
    case 0x06: return s.address_cnt >> 8;
    case 0x07: return s.address_cnt & 0xFF;
    case 0x0C:
      return (s.monitor << 5) | (s.promisc << 4) | (s.multicast << 3) | (s.broadcast << 2) |
             (s.runts_ok << 1) | s.errors_ok;
    case 0x0D:
      return (s.coll_prio << 4) | (s.ext_stoptx << 3) | ((s.loop_cntl & 3) << 1) | s.crc_disable;
    case 0x0E:
      return ((s.fifo_size & 3) << 5) | (s.auto_rx << 4) | (s.loop << 3) | (s.longaddr << 2) |
             (s.endian << 1) | s.wdsize;
    case 0x0F:
      return (s.rdma_inte << 6) | (s.cofl_inte << 5) | (s.overw_inte << 4) | (s.txerr_inte << 3) |
             (s.rxerr_inte << 2) | (s.tx_inte << 1) | s.rx_inte;
  }
  error("reserved read - page 2, register 0x%02x", offset);
  return 0xFF;
}

// Every write here is logged as an error, but the internal pointers and counters are still stored.
// The local DMA address set at 01h and 02h is the one page 0 returns at the same offsets.
void qx_ne2k_c::page2_write(u32 offset, u32 value, unsigned io_len) {
  error("page 2 write to register 0x%02x, len=%u, value=0x%04x", offset, io_len, value);
  u8 v = value & 0xFF;
  switch (offset) {
    case 0x01: s.local_dma = (s.local_dma & 0xFF00) | v; return;
    case 0x02: s.local_dma = (s.local_dma & 0x00FF) | (u16)(v << 8); return;
    case 0x03: s.rempkt_ptr = v; return;
    case 0x04: panic("page 2 write to reserved register 0x04"); return;
    case 0x05: s.localpkt_ptr = v; return;
    case 0x06: s.address_cnt = (s.address_cnt & 0x00FF) | (u16)(v << 8); return;
    case 0x07: s.address_cnt = (s.address_cnt & 0xFF00) | v; return;
  }
  panic("page 2 write to reserved register 0x%02x", offset);
}

u32 qx_ne2k_c::page3_read(u32 offset, unsigned io_len) {
  (void)io_len;
  // The RTL8029 identifies itself through page 3.
  if (is_pci) {
    if (offset == 0x03) return 0;
    if (offset == 0x05 || offset == 0x06) return 0x40;
  }
  error("page 3 read register 0x%02x attempted", offset);
  return 0;
}

void qx_ne2k_c::page3_write(u32 offset, u32 value, unsigned io_len) {
  (void)value;
  (void)io_len;
  error("page 3 write register 0x%02x attempted", offset);
}
