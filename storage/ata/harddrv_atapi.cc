// The ATAPI CD-ROM: the packet protocol (interrupt reason, byte-count limit, data-request blocks)
// and the packet commands with their replies. Multi-byte fields of packets and replies are
// big-endian; replies are built in the drive's buffer from byte 0.

#include <climits>
#include <cstdio>
#include <cstring>

#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "storage/ata/cdrom.h"
#include "storage/ata/harddrv.h"
#include "platform/display_port.h"

namespace {

u32 be16(const u8 *p) {
  return (u32)p[0] << 8 | p[1];
}

u32 be32(const u8 *p) {
  return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}

void put_be32(u8 *p, u32 v) {
  p[0] = (u8)(v >> 24);
  p[1] = (u8)(v >> 16);
  p[2] = (u8)(v >> 8);
  p[3] = (u8)v;
}

// Interrupt reason (sector count register) of an ATAPI device.
void set_reason(ata_regs_t &r, bool io, bool cd) {
  r.sector_count = (u8)((r.sector_count & ~0x07) | (io ? 2 : 0) | (cd ? 1 : 0));
}

bool is_block_read(u8 packet_command) {
  return packet_command == 0x28 || packet_command == 0xA8 || packet_command == 0xBE;
}

// Commands the drive knows by name but does not carry out.
bool is_unimplemented(u8 op) {
  static const u8 ops[] = {0x44, 0x45, 0x46, 0x47, 0x4A, 0x4B, 0x4E,
                           0x55, 0xA6, 0xB9, 0xBA, 0xBB, 0xBC};
  for (u8 o : ops) {
    if (o == op) return true;
  }
  return false;
}

// The capabilities and mechanical status page (2Ah).
void capabilities_page(u8 *page, bool locked) {
  const u8 bytes[20] = {0x2A, 0x12, 0x00, 0x00, 0x70, 0x60, 0x29, 0x00, 0x02, 0xC2,
                        0x00, 0x02, 0x02, 0x00, 0x02, 0xC2, 0x00, 0x00, 0x00, 0x00};
  memcpy(page, bytes, sizeof(bytes));
  if (locked) page[6] |= 0x02;
}

}  // namespace

void qx_hard_drive_c::init_send_atapi_command(u8 channel, u8 command, int req_length,
                                              int alloc_length, bool lazy) {
  ata_drive_t &d = selected(channel);
  ata_regs_t &r = d.regs;
  if (r.cylinder_no == 0xFFFF) r.cylinder_no = 0xFFFE;
  if ((r.cylinder_no & 1) && (int)r.cylinder_no < alloc_length) {
    info("Odd byte count (0x%04x) to ATAPI command 0x%02x, using 0x%04x", r.cylinder_no, command,
         r.cylinder_no - 1);
    r.cylinder_no--;
  }
  if (!r.packet_dma && r.cylinder_no == 0)
    panic("ATAPI command 0x%02x with zero byte count", command);
  if (alloc_length < 0) panic("Allocation length < 0");
  if (alloc_length <= 0) alloc_length = r.cylinder_no;
  set_reason(r, true, false);
  r.busy = false;
  r.drq = true;
  r.err = false;
  r.buffer_index = lazy ? r.buffer_size : 0;
  r.drq_index = 0;
  int limit = r.cylinder_no;
  if (req_length < limit) limit = req_length;
  if (alloc_length < limit) limit = alloc_length;
  r.cylinder_no = (u16)limit;
  d.packet.packet_command = command;
  d.packet.drq_bytes = limit;
  d.packet.bytes_remaining = req_length < alloc_length ? req_length : alloc_length;
}

void qx_hard_drive_c::ready_to_send_atapi(u8 channel) {
  if (!selected(channel).regs.packet_dma) raise_interrupt(channel);
}

void qx_hard_drive_c::atapi_cmd_error(u8 channel, _sense sense_key, _asc asc, bool show) {
  ata_drive_t &d = selected(channel);
  if (show)
    error("ata%d-%d: atapi_cmd_error: key=%02x asc=%02x", channel, channels[channel].drive_select,
          sense_key, asc);
  else
    ldebug("ata%d-%d: atapi_cmd_error: key=%02x asc=%02x", channel, channels[channel].drive_select,
           sense_key, asc);
  ata_regs_t &r = d.regs;
  r.error_register = (u8)(sense_key << 4);
  set_reason(r, true, true);
  r.sector_count &= ~0x04;
  r.busy = false;
  r.drive_ready = true;
  r.write_fault = false;
  r.drq = false;
  r.err = true;
  d.sense.sense_key = sense_key;
  d.sense.asc = asc;
  d.sense.ascq = 0;
}

void qx_hard_drive_c::atapi_cmd_nop(u8 channel) {
  ata_regs_t &r = selected(channel).regs;
  set_reason(r, true, true);
  r.sector_count &= ~0x04;
  r.busy = false;
  r.drive_ready = true;
  r.drq = false;
  r.err = false;
}

void qx_hard_drive_c::init_mode_sense_single(u8 channel, const void *src, int size) {
  ata_drive_t &d = selected(channel);
  u8 *b = d.regs.buffer;
  b[0] = (u8)((size + 6) >> 8);
  b[1] = (u8)(size + 6);
  b[2] = d.media.media_ready ? 0x12 : 0x70;
  b[3] = b[4] = b[5] = b[6] = b[7] = 0;
  memcpy(b + 8, src, size);
}

// Loads the next block of a READ into `buffer`; on failure the command has ended with CHECK
// CONDITION and the interrupt.
bool qx_hard_drive_c::load_cd_block(u8 channel, u8 *buffer) {
  ata_drive_t &d = selected(channel);
  if (!d.media.media_ready) {
    panic("Read with CDROM not ready");
    atapi_cmd_error(channel, SENSE_NOT_READY, ASC_MEDIUM_NOT_PRESENT, true);
    raise_interrupt(channel);
    return false;
  }
  light_on(d, false);
  if (!d.media.cd->read_block(buffer, d.media.next_block, d.regs.buffer_size)) {
    error("CDROM: read block %d failed", d.media.next_block);
    atapi_cmd_error(channel, SENSE_MEDIUM_ERROR, ASC_UNRECOVERED_READ_ERROR, true);
    raise_interrupt(channel);
    return false;
  }
  d.media.next_block++;
  d.media.blocks_remaining--;
  if (d.media.blocks_remaining == 0)
    ldebug("CDROM: last READ block loaded");
  else
    ldebug("CDROM: READ block loaded (%d remaining)", d.media.blocks_remaining);
  return true;
}

u32 qx_hard_drive_c::read_packet_reply(u8 channel, unsigned io_len) {
  ata_drive_t &d = selected(channel);
  ata_regs_t &r = d.regs;
  if (r.buffer_index >= r.buffer_size) {
    if (r.buffer_index > r.buffer_size) panic("index > %d : %d", r.buffer_size, r.buffer_index);
    if (is_block_read(d.packet.packet_command)) {
      if (!load_cd_block(channel, r.buffer)) return 0;
      r.buffer_index = 0;
    }
  }
  u32 value = 0;
  if (r.buffer_index + io_len <= QX_ATA_BUFFER_SIZE) {
    for (unsigned i = 0; i < io_len; i++) value |= (u32)r.buffer[r.buffer_index + i] << (8 * i);
  }
  r.buffer_index += io_len;
  r.drq_index += io_len;
  if ((s32)r.drq_index < d.packet.drq_bytes) return value;
  r.drq = false;
  r.drq_index = 0;
  d.packet.bytes_remaining -= d.packet.drq_bytes;
  if (d.packet.bytes_remaining <= 0) {
    ldebug("PACKET all bytes read");
    set_reason(r, true, true);
    r.sector_count &= ~0x04;
    r.drive_ready = true;
    r.busy = false;
    r.drq = false;
    r.err = false;
    raise_interrupt(channel);
    return value;
  }
  ldebug("PACKET drq bytes read");
  set_reason(r, true, false);
  r.busy = false;
  r.drq = true;
  if (d.packet.bytes_remaining < (s32)r.cylinder_no) r.cylinder_no = (u16)d.packet.bytes_remaining;
  d.packet.drq_bytes = r.cylinder_no;
  raise_interrupt(channel);
  return value;
}

// READ(10), READ(12) and READ CD after their own checks: `length` blocks of `block_size` bytes
// from `lba`; `which` names the command in messages (10 or 12, 0 for READ CD).
void qx_hard_drive_c::atapi_read(u8 channel, u32 lba, u32 length, u32 block_size, int which) {
  ata_drive_t &d = selected(channel);
  ata_regs_t &r = d.regs;
  u8 op = r.buffer[0];
  if (lba > d.media.capacity) {
    atapi_cmd_error(channel, SENSE_ILLEGAL_REQUEST, ASC_LOGICAL_BLOCK_OOR, true);
    raise_interrupt(channel);
    return;
  }
  if ((u64)lba + length > d.media.capacity) length = d.media.capacity - lba;
  if ((s32)length < 1) {
    atapi_cmd_nop(channel);
    raise_interrupt(channel);
    if (which)
      info("READ(%d) with transfer length <= 0, ok (%i)", which, (s32)length);
    else
      info("READ CD with transfer length <= 0, ok (%i)", (s32)length);
    return;
  }
  // The reply length is a signed 32-bit byte count.
  if ((u64)length * block_size > INT_MAX) {
    error("cdrom: READ of %u blocks of %u bytes is too long", length, block_size);
    atapi_cmd_error(channel, SENSE_ILLEGAL_REQUEST, ASC_INV_FIELD_IN_CMD_PACKET, true);
    raise_interrupt(channel);
    return;
  }
  ldebug("cdrom: READ (%d) LBA=%d LEN=%d", which, lba, length);
  r.buffer_size = block_size;
  int bytes = (int)(length * block_size);
  init_send_atapi_command(channel, op, bytes, bytes, true);
  d.media.blocks_remaining = (s32)length;
  d.media.next_block = (s32)lba;
  ready_to_send_atapi(channel);
}

void qx_hard_drive_c::eject_by_guest(u8 channel) {
  ata_drive_t &d = selected(channel);
  if (!d.media.media_ready) return;
  d.media.cd->eject_cdrom();
  d.media.media_ready = false;
  char name[32];
  snprintf(name, sizeof(name), "ata.%d.%s.status", channel,
           channels[channel].drive_select ? "slave" : "master");
  if (qx_param_bool_c *status = SIM->get_param_bool(name)) status->set(0);
  if (qx_display) qx_display->update_drive_status_buttons();
}

void qx_hard_drive_c::start_packet_command(u8 channel) {
  ata_drive_t &d = selected(channel);
  ata_regs_t &r = d.regs;
  u8 *b = r.buffer;
  u8 op = b[0];
  r.buffer_size = 2048;
  ldebug("ata%d-%d: ATAPI command 0x%02x started", channel, channels[channel].drive_select, op);
  bool ready = d.media.media_ready;
  // Most commands need a medium; without one they end with NOT READY.
  auto not_ready = [&]() {
    atapi_cmd_error(channel, SENSE_NOT_READY, ASC_MEDIUM_NOT_PRESENT, true);
    raise_interrupt(channel);
  };
  auto refuse = [&](_asc asc) {
    atapi_cmd_error(channel, SENSE_ILLEGAL_REQUEST, asc, true);
    raise_interrupt(channel);
  };
  auto done = [&]() {
    atapi_cmd_nop(channel);
    raise_interrupt(channel);
  };

  switch (op) {
    case 0x00:  // TEST UNIT READY
      if (ready) {
        atapi_cmd_nop(channel);
      } else {
        atapi_cmd_error(channel, SENSE_NOT_READY, ASC_MEDIUM_NOT_PRESENT, false);
      }
      raise_interrupt(channel);
      return;
    case 0x03: {  // REQUEST SENSE
      init_send_atapi_command(channel, op, 18, b[4]);
      const atapi_sense_t &s = d.sense;
      b[0] = 0xF0;
      b[1] = 0x00;
      b[2] = (u8)s.sense_key;
      memcpy(b + 3, s.information, 4);
      b[7] = 10;
      memcpy(b + 8, s.command_info, 4);
      b[12] = s.asc;
      b[13] = s.ascq;
      b[14] = s.fru;
      memcpy(b + 15, s.key_specific, 3);
      ready_to_send_atapi(channel);
      if (d.sense.sense_key == SENSE_UNIT_ATTENTION) d.sense.sense_key = SENSE_NONE;
      return;
    }
    case 0x12:  // INQUIRY
      init_send_atapi_command(channel, op, 36, b[4]);
      memset(b, 0, 36);
      b[0] = 0x05;
      b[1] = 0x80;
      b[3] = 0x21;
      b[4] = 31;
      memcpy(b + 8, "MIRVO   ", 8);
      memcpy(b + 16, "Generic CD-ROM  ", 16);
      if (cd_count > 1) b[31] = (u8)d.cd_unit_char;
      memcpy(b + 32, "1.0 ", 4);
      ready_to_send_atapi(channel);
      return;
    case 0x1A:    // MODE SENSE(6)
    case 0x5A: {  // MODE SENSE(10)
      int alloc = op == 0x1A ? b[4] : (int)be16(b + 7);
      unsigned pc = b[2] >> 6, page = b[2] & 0x3F;
      bool known = page == 0x01 || page == 0x0D || page == 0x0E || page == 0x2A || page == 0x3F;
      if (pc == 3) {
        refuse(ASC_SAVING_PARAMETERS_NOT_SUPPORTED);
        return;
      }
      if ((pc == 0 && page == 0x01)) {
        init_send_atapi_command(channel, op, 16, alloc);
        init_mode_sense_single(channel, d.media.error_recovery_page.data, 8);
        ready_to_send_atapi(channel);
        return;
      }
      if ((pc == 0 || pc == 2) && page == 0x2A) {
        u8 caps[20];
        capabilities_page(caps, d.media.cdrom_locked);
        init_send_atapi_command(channel, op, 28, alloc);
        init_mode_sense_single(channel, caps, 20);
        ready_to_send_atapi(channel);
        return;
      }
      if (!known)
        info("cdrom: MODE SENSE PC=%x, PageCode=%x, not implemented by device", pc, page);
      else if (pc == 0)
        error("cdrom: MODE SENSE (curr), code=%x not implemented yet", page);
      else if (pc == 1)
        error("cdrom: MODE SENSE (chg), code=%x not implemented yet", page);
      else
        error("cdrom: MODE SENSE (dflt), code=%x not implemented", page);
      refuse(ASC_INV_FIELD_IN_CMD_PACKET);
      return;
    }
    case 0x1B:  // START STOP UNIT
      switch (b[4] & 3) {
        case 0: error("FIXME: Stop disc not implemented"); break;
        case 1:
          d.media.cd->start_cdrom();
          error("FIXME: ATAPI start disc not reading TOC");
          break;
        case 2: eject_by_guest(channel); break;
        case 3: break;
      }
      done();
      return;
    case 0x1E:  // PREVENT ALLOW MEDIUM REMOVAL
      if (!ready) return not_ready();
      d.media.cdrom_locked = b[4] & 1;
      done();
      return;
    case 0x25:  // READ CAPACITY
      if (!ready) return not_ready();
      init_send_atapi_command(channel, op, 8, 8);
      put_be32(b, d.media.capacity - 1);
      put_be32(b + 4, 2048);
      ready_to_send_atapi(channel);
      return;
    case 0x28:  // READ(10)
    case 0xA8:  // READ(12)
      if (!ready) return not_ready();
      atapi_read(channel, be32(b + 2), op == 0x28 ? be16(b + 7) : be32(b + 6), 2048,
                 op == 0x28 ? 10 : 12);
      return;
    case 0x2B: {  // SEEK
      if (!ready) return not_ready();
      u32 lba = be32(b + 2);
      if (lba > d.media.capacity) return refuse(ASC_LOGICAL_BLOCK_OOR);
      d.media.cd->seek(lba);
      done();
      return;
    }
    case 0x42: {  // READ SUB-CHANNEL
      if (!ready) return not_ready();
      int alloc = (int)be16(b + 7);
      u8 format = b[3];
      bool subq = b[2] & 0x40;
      if (subq && format != 2 && format != 3) {
        error("Read sub-channel with SubQ not implemented (format=%d)", format);
        return refuse(ASC_INV_FIELD_IN_CMD_PACKET);
      }
      init_send_atapi_command(channel, op, subq ? 24 : 4, alloc);
      memset(b, 0, 24);
      if (subq) {
        b[4] = format;
        if (format == 3) {
          b[5] = 0x14;
          b[6] = 1;
        }
      }
      ready_to_send_atapi(channel);
      return;
    }
    case 0x43: {  // READ TOC
      if (!ready) return not_ready();
      bool msf = (b[1] >> 1) & 1;
      u8 start_track = b[6];
      int alloc = (int)be16(b + 7);
      u8 format = b[9] >> 6;
      if ((format == 2 || format == 3) && !msf)
        error("READ_TOC_EX: msf not set for format %i", format);
      int toc_length = 0;
      if (!d.media.cd->read_toc(b, &toc_length, msf, start_track, format))
        return refuse(ASC_INV_FIELD_IN_CMD_PACKET);
      init_send_atapi_command(channel, op, toc_length, alloc);
      ready_to_send_atapi(channel);
      return;
    }
    case 0x51:  // READ DISC INFORMATION
      refuse(ASC_INV_FIELD_IN_CMD_PACKET);
      return;
    case 0xBD: {  // MECHANISM STATUS
      int alloc = (int)be16(b + 8);
      if (alloc == 0) panic("Zero allocation length to MECHANISM STATUS not impl.");
      init_send_atapi_command(channel, op, 8, alloc);
      memset(b, 0, 8);
      b[5] = 1;
      ready_to_send_atapi(channel);
      return;
    }
    case 0xBE: {  // READ CD
      if (!ready) return not_ready();
      u32 lba = be32(b + 2);
      u32 length = (u32)b[6] << 16 | (u32)b[7] << 8 | b[8];
      if (length == 0) return done();
      u32 block_size;
      switch (b[9] & 0xF8) {
        case 0x10: block_size = 2048; break;
        case 0xF8: block_size = 2352; break;
        case 0x00: return done();
        default: error("Read CD: unknown format"); return refuse(ASC_INV_FIELD_IN_CMD_PACKET);
      }
      atapi_read(channel, lba, length, block_size, 0);
      return;
    }
  }
  if (is_unimplemented(op)) {
    ldebug("ATAPI command 0x%x not implemented yet", op);
    atapi_cmd_error(channel, SENSE_ILLEGAL_REQUEST, ASC_ILLEGAL_OPCODE, false);
    raise_interrupt(channel);
    return;
  }
  error("Unknown ATAPI command 0x%x (%d)", op, op);
  refuse(ASC_ILLEGAL_OPCODE);
}
