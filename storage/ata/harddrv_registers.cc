// The register level of the ATA channels: port decoding, the task-file registers, the status and
// device-control registers with the software reset, the data port for programmed I/O (one access
// at a time or a whole repeated string at once) and the sector engine shared by the disk commands.

#include <cerrno>
#include <cstring>

#include "platform/devices.h"
#include "storage/ata/harddrv.h"
#include "storage/images/hdimage.h"
#include "storage/images/hdimage_flat.h"

u32 qx_hard_drive_c::read_handler(void *owner, u32 address, unsigned io_len) {
  (void)owner;
  return theHardDrive->read(address, io_len);
}

void qx_hard_drive_c::write_handler(void *owner, u32 address, u32 value, unsigned io_len) {
  (void)owner;
  theHardDrive->write(address, value, io_len);
}

u32 qx_hard_drive_c::virt_read_handler(u32 address, unsigned io_len) {
  return read_handler(nullptr, address, io_len);
}

void qx_hard_drive_c::virt_write_handler(u32 address, u32 value, unsigned io_len) {
  write_handler(nullptr, address, value, io_len);
}

const char *qx_hard_drive_c::selected_kind(u8 channel) {
  return selected(channel).device_type == QX_ATA_CDROM ? "CD-ROM" : "DISK";
}

// The channel and register offset (0-7 command block, 16h-17h control block) of a port; false
// when no channel decodes it.
static bool decode_port(const ata_channel_t *channels, u32 address, u8 *channel, u32 *offset) {
  u32 base = address & ~7u;
  for (u8 n = 0; n < 4; n++) {
    if (channels[n].ioaddr1 != 0 && base == channels[n].ioaddr1) {
      *channel = n;
      *offset = address - channels[n].ioaddr1;
      return true;
    }
    if (channels[n].ioaddr2 != 0 && base == channels[n].ioaddr2) {
      *channel = n;
      *offset = address - channels[n].ioaddr2 + 0x10;
      return true;
    }
  }
  return false;
}

static void put_le(u8 *p, u32 value, unsigned len) {
  for (unsigned i = 0; i < len; i++) p[i] = (u8)(value >> (8 * i));
}

static u32 get_le(const u8 *p, unsigned len) {
  u32 value = 0;
  for (unsigned i = 0; i < len; i++) value |= (u32)p[i] << (8 * i);
  return value;
}

// A task-file write reaches both drives; each keeps the register's previous value as the
// high-order byte of a 48-bit command.
static void shift_register(ata_channel_t &ch, u8 ata_regs_t::*reg, u8 ata_regs_t::*hob, u8 value) {
  for (auto &d : ch.drives) {
    d.regs.*hob = d.regs.*reg;
    d.regs.*reg = value;
  }
}

u32 qx_hard_drive_c::read(u32 address, unsigned io_len) {
  u8 channel = 0;
  u32 offset = 0;
  if (!decode_port(channels, address, &channel, &offset)) {
    if (address == 0x3F6 || address == 0x3F7) {
      channel = 0;
      offset = address - 0x3E0;
    } else {
      panic("read: unable to find ATA channel, ioport=0x%04x", address);
      panic("hard drive: io read to address %x unsupported", address);
      panic("hard drive: shouldnt get here!");
      return 0;
    }
  }
  ata_channel_t &ch = channels[channel];
  ata_drive_t &d = selected(channel);
  ata_regs_t &r = d.regs;
  bool any_present =
      ch.drives[0].device_type != QX_ATA_NONE || ch.drives[1].device_type != QX_ATA_NONE;
  u32 value = 0;
  switch (offset) {
    case 0x00: return read_data_port(channel, address, io_len);
    case 0x01: value = any_present ? r.error_register : 0; break;
    case 0x02: value = any_present ? r.sector_count : 0; break;
    case 0x03: value = any_present ? r.sector_no : 0; break;
    case 0x04: value = any_present ? (r.cylinder_no & 0xFF) : 0; break;
    case 0x05: value = any_present ? (r.cylinder_no >> 8) : 0; break;
    case 0x06: value = (ch.drive_select << 4) | r.head_no | (r.lba_mode ? 0xE0 : 0xA0); break;
    case 0x07:
    case 0x16:
      if (d.device_type != QX_ATA_NONE) {
        value = (r.busy ? 0x80 : 0) | (r.drive_ready ? 0x40 : 0) | (r.write_fault ? 0x20 : 0) |
                (r.seek_complete ? 0x10 : 0) | (r.drq ? 0x08 : 0) | (r.corrected_data ? 0x04 : 0) |
                (r.index_pulse ? 0x02 : 0) | (r.err ? 0x01 : 0);
        r.index_pulse_count++;
        r.index_pulse = false;
        if (r.index_pulse_count > 9) {
          r.index_pulse = true;
          r.index_pulse_count = 0;
        }
      }
      if (offset == 0x07) DEV_pic_lower_irq(ch.irq);
      break;
    case 0x17: value = 0xFF; break;
    default:
      panic("hard drive: io read to address %x unsupported", address);
      panic("hard drive: shouldnt get here!");
      return 0;
  }
  ldebug("8-bit read from %04x = %02x {%s}", address, value, selected_kind(channel));
  return value;
}

void qx_hard_drive_c::write(u32 address, u32 value, unsigned io_len) {
  u8 channel = 0;
  u32 offset = 0;
  if (!decode_port(channels, address, &channel, &offset)) {
    if (address == 0x3F6) {
      channel = 0;
      offset = 0x16;
    } else {
      panic("write: unable to find ATA channel, ioport=0x%04x", address);
      panic("hard drive: io write to address %x = %02x", address, value);
      return;
    }
  }
  const char *kind = selected_kind(channel);
  switch (io_len) {
    case 1: ldebug("8-bit write to %04x = %02x {%s}", address, value, kind); break;
    case 2: ldebug("16-bit write to %04x = %04x {%s}", address, value, kind); break;
    case 4: ldebug("32-bit write to %04x = %08x {%s}", address, value, kind); break;
    default: ldebug("unknown-size write to %04x = %08x {%s}", address, value, kind); break;
  }
  ata_channel_t &ch = channels[channel];
  u8 byte = (u8)value;
  switch (offset) {
    case 0x00: write_data_port(channel, address, value, io_len); return;
    case 0x01:
      shift_register(ch, &ata_regs_t::features, &ata_regs_t::hob_feature, byte);
      if (byte == 0xFF)
        ldebug("no precompensation {%s}", kind);
      else
        ldebug("precompensation value %02x {%s}", byte, kind);
      return;
    case 0x02:
      shift_register(ch, &ata_regs_t::sector_count, &ata_regs_t::hob_nsector, byte);
      ldebug("sector count = %u {%s}", byte, kind);
      return;
    case 0x03:
      shift_register(ch, &ata_regs_t::sector_no, &ata_regs_t::hob_sector, byte);
      ldebug("sector number = %u {%s}", byte, kind);
      return;
    case 0x04:
      for (auto &d : ch.drives) {
        d.regs.hob_lcyl = (u8)d.regs.cylinder_no;
        d.regs.cylinder_no = (d.regs.cylinder_no & 0xFF00) | byte;
      }
      ldebug("cylinder low = %02xh {%s}", byte, kind);
      return;
    case 0x05:
      for (auto &d : ch.drives) {
        d.regs.hob_hcyl = (u8)(d.regs.cylinder_no >> 8);
        d.regs.cylinder_no = (u16)((byte << 8) | (d.regs.cylinder_no & 0xFF));
      }
      ldebug("cylinder high = %02xh {%s}", byte, kind);
      return;
    case 0x06: {
      if ((byte & 0xA0) != 0xA0) ldebug("IO write 0x%04x (%02x): not 1x1xxxxxb", address, byte);
      ch.drive_select = (byte >> 4) & 1;
      u8 lba = (byte >> 6) & 1;
      if (!selected(channel).regs.lba_mode && lba) ldebug("enabling LBA mode");
      for (auto &d : ch.drives) {
        d.regs.head_no = byte & 0x0F;
        d.regs.lba_mode = lba;
      }
      if (selected(channel).device_type == QX_ATA_NONE)
        ldebug("ata%d: device set to %d which does not exist", channel, ch.drive_select);
      return;
    }
    case 0x07: execute_command(channel, address, byte); return;
    case 0x16: write_device_control(channel, byte); return;
    default: panic("hard drive: io write to address %x = %02x", address, value); return;
  }
}

void qx_hard_drive_c::write_device_control(u8 channel, u32 value) {
  ata_channel_t &ch = channels[channel];
  bool was_reset = selected(channel).regs.control_reset;
  for (auto &d : ch.drives) {
    d.regs.control_disable_irq = (value >> 1) & 1;
    d.regs.control_reset = (value >> 2) & 1;
  }
  ata_regs_t &sel = selected(channel).regs;
  ldebug("ata%d: adapter control reg: reset controller = %d", channel, sel.control_reset ? 1 : 0);
  ldebug("ata%d: adapter control reg: disable irq = %d", channel, sel.control_disable_irq ? 1 : 0);
  if (!was_reset && sel.control_reset) {
    ldebug("Enter RESET mode");
    for (auto &d : ch.drives) {
      ata_regs_t &r = d.regs;
      r.reset_in_progress = 1;
      r.error_register = 1;
      r.current_command = 0;
      r.busy = true;
      r.drive_ready = false;
      r.write_fault = false;
      r.seek_complete = true;
      r.drq = false;
      r.corrected_data = false;
      r.err = false;
      r.multiple_sectors = 0;
      r.lba_mode = 0;
      r.control_disable_irq = false;
      r.buffer_index = 0;
      DEV_pic_lower_irq(ch.irq);
    }
  } else if (sel.reset_in_progress && !sel.control_reset) {
    ldebug("Reset complete {%s}", selected_kind(channel));
    for (u8 dev = 0; dev < 2; dev++) {
      ata_regs_t &r = ch.drives[dev].regs;
      r.busy = false;
      r.drive_ready = true;
      r.reset_in_progress = 0;
      set_signature(channel, dev);
    }
  }
  ldebug("ata%d: adapter control reg: disable irq = %d", channel,
         selected(channel).regs.control_disable_irq ? 1 : 0);
}

// ---- Data port ----

static bool is_pio_read(u8 command) {
  return command == 0x20 || command == 0x21 || command == 0x24 || command == 0x29 ||
         command == 0xC4;
}

static bool is_pio_write(u8 command) {
  return command == 0x30 || command == 0x34 || command == 0x39 || command == 0xC5;
}

// Bytes of the next block of a READ/WRITE MULTIPLE: at most 16 sectors, so it fits the buffer.
u32 ata_multiple_block_bytes(const ata_regs_t &r) {
  u32 sectors = r.num_sectors < r.multiple_sectors ? r.num_sectors : r.multiple_sectors;
  return sectors * 512;
}

u32 qx_hard_drive_c::read_data_port(u8 channel, u32 port, unsigned io_len) {
  ata_regs_t &r = selected(channel).regs;
  if (!r.drq) {
    error("IO read(0x%04x) with drq == 0: last command was %02xh", port, r.current_command);
    return 0;
  }
  ldebug("IO read(0x%04x): current command is %02xh", port, r.current_command);
  u32 value = 0;
  u8 command = r.current_command;
  if (is_pio_read(command)) {
    if (r.buffer_index >= r.buffer_size) {
      panic("IO read(0x%04x): buffer_index >= %d", port, r.buffer_size);
      return 0;
    }
    if (qx_devices.fast_rep_wanted != 0) {
      u32 units = (r.buffer_size - r.buffer_index) / io_len;
      if (units == 0) {
        panic("IO read(0x%04x): not enough space for read", port);
        return 0;
      }
      u32 n = units < qx_devices.fast_rep_wanted ? units : qx_devices.fast_rep_wanted;
      qx_devices.fast_rep_done = n;
      memcpy(qx_devices.fast_rep_buffer, r.buffer + r.buffer_index, n * io_len);
      qx_devices.fast_rep_buffer += n * io_len;
      r.buffer_index += n * io_len;
    } else {
      if (r.buffer_index + io_len > r.buffer_size) io_len = r.buffer_size - r.buffer_index;
      value = get_le(r.buffer + r.buffer_index, io_len);
      r.buffer_index += io_len;
    }
    if (r.buffer_index >= r.buffer_size) {
      if (command == 0x29 || command == 0xC4) r.buffer_size = ata_multiple_block_bytes(r);
      r.busy = false;
      r.drive_ready = true;
      r.write_fault = false;
      r.seek_complete = true;
      r.corrected_data = false;
      r.err = false;
      if (r.num_sectors == 0) {
        r.drq = false;
      } else {
        r.drq = true;
        if (ide_read_sector(channel, r.buffer, r.buffer_size)) {
          r.buffer_index = 0;
          raise_interrupt(channel);
        }
      }
    }
  } else if (command == 0xEC || command == 0xA1) {
    r.busy = false;
    r.drive_ready = true;
    r.write_fault = false;
    r.seek_complete = true;
    r.corrected_data = false;
    r.err = false;
    if (r.buffer_index + io_len > 512) {
      r.drq = false;
      return 0;
    }
    value = get_le(r.buffer + r.buffer_index, io_len);
    r.buffer_index += io_len;
    if (r.buffer_index >= 512) {
      r.drq = false;
      ldebug("Read all drive ID Bytes ...");
    }
  } else if (command == 0xA0) {
    value = read_packet_reply(channel, io_len);
  } else if (const char *name = ata_data_read_refusal(command)) {
    error("read cmd 0x%02X (%s) not supported", command, name);
    command_aborted(channel, command);
    panic("hard drive: shouldnt get here!");
    return 0;
  } else {
    panic("IO read(0x%04x): current command is %02xh", port, command);
    panic("hard drive: shouldnt get here!");
    return 0;
  }
  switch (io_len) {
    case 1: ldebug("8-bit read from %04x = %02x {%s}", port, value, selected_kind(channel)); break;
    case 2: ldebug("16-bit read from %04x = %04x {%s}", port, value, selected_kind(channel)); break;
    default:
      ldebug("32-bit read from %04x = %08x {%s}", port, value, selected_kind(channel));
      break;
  }
  return value;
}

void qx_hard_drive_c::write_data_port(u8 channel, u32 port, u32 value, unsigned io_len) {
  ata_regs_t &r = selected(channel).regs;
  u8 command = r.current_command;
  if (is_pio_write(command)) {
    if (r.buffer_index >= r.buffer_size) {
      panic("IO write(0x%04x): buffer_index >= %d", port, r.buffer_size);
      return;
    }
    if (qx_devices.fast_rep_wanted != 0) {
      u32 units = (r.buffer_size - r.buffer_index) / io_len;
      if (units == 0) {
        panic("IO write(0x%04x): not enough space for write", port);
        return;
      }
      u32 n = units < qx_devices.fast_rep_wanted ? units : qx_devices.fast_rep_wanted;
      qx_devices.fast_rep_done = n;
      memcpy(r.buffer + r.buffer_index, qx_devices.fast_rep_buffer, n * io_len);
      qx_devices.fast_rep_buffer += n * io_len;
      r.buffer_index += n * io_len;
    } else {
      if (r.buffer_index + io_len > r.buffer_size) io_len = r.buffer_size - r.buffer_index;
      put_le(r.buffer + r.buffer_index, value, io_len);
      r.buffer_index += io_len;
    }
    if (r.buffer_index >= r.buffer_size) {
      if (!ide_write_sector(channel, r.buffer, r.buffer_size)) return;
      if (command == 0x39 || command == 0xC5) r.buffer_size = ata_multiple_block_bytes(r);
      r.buffer_index = 0;
      r.busy = false;
      r.drive_ready = true;
      r.drq = r.num_sectors != 0;
      r.err = false;
      r.corrected_data = false;
      raise_interrupt(channel);
    }
    return;
  }
  if (command == 0xA0) {
    if (r.buffer_index >= QX_ATAPI_PACKET_SIZE) {
      panic("IO write(0x%04x): buffer_index >= PACKET_SIZE", port);
      return;
    }
    put_le(r.buffer + r.buffer_index, value, io_len);
    r.buffer_index += io_len;
    if (r.buffer_index >= QX_ATAPI_PACKET_SIZE) start_packet_command(channel);
    return;
  }
  panic("IO write(0x%04x): current command is %02xh", port, command);
}

// ---- Sector engine ----

s64 qx_hard_drive_c::logical_address(u8 channel, u64 *total) {
  ata_drive_t &d = selected(channel);
  const ata_regs_t &r = d.regs;
  const device_image_t *im = d.image;
  u32 heads = im ? im->heads : 0, spt = im ? im->sectors : 0, cyl = im ? im->cylinders : 0;
  s64 s;
  if (!r.lba_mode) {
    s = (u32)(((u32)r.cylinder_no * heads + r.head_no) * spt + r.sector_no - 1);
  } else if (!r.lba48) {
    s = ((s64)r.head_no << 24) | ((s64)r.cylinder_no << 8) | r.sector_no;
  } else {
    s = ((s64)r.hob_hcyl << 40) | ((s64)r.hob_lcyl << 32) | ((s64)r.hob_sector << 24) |
        ((s64)r.cylinder_no << 8) | r.sector_no;
  }
  // An address by LBA reaches every sector that identify reports, past the last whole cylinder.
  u64 chs = (u64)cyl * heads * spt;
  *total = r.lba_mode && im && im->hd_size ? (u64)im->hd_size / 512 : chs;
  return s;
}

bool qx_hard_drive_c::calculate_logical_address(u8 channel, s64 *sector) {
  u64 total = 0;
  s64 s = logical_address(channel, &total);
  if ((u64)s >= total) {
    error("calc_log_addr: out of bounds (%d/%d)", (int)s, (int)total);
    return false;
  }
  *sector = s;
  return true;
}

void qx_hard_drive_c::increment_address(u8 channel) {
  ata_drive_t &d = selected(channel);
  ata_regs_t &r = d.regs;
  r.sector_count--;
  r.num_sectors--;
  if (r.lba_mode) {
    s64 current = 0;
    if (!calculate_logical_address(channel, &current)) current = 0;
    set_logical_address(channel, current + 1);
    return;
  }
  const device_image_t *im = d.image;
  r.sector_no++;
  if (r.sector_no > im->sectors) {
    r.sector_no = 1;
    r.head_no++;
    if (r.head_no >= im->heads) {
      r.head_no = 0;
      r.cylinder_no++;
      if (r.cylinder_no >= im->cylinders) r.cylinder_no = (u16)(im->cylinders - 1);
    }
  }
}

void qx_hard_drive_c::set_logical_address(u8 channel, s64 sector) {
  ata_regs_t &r = selected(channel).regs;
  if (r.lba48) {
    r.hob_hcyl = (u8)(sector >> 40);
    r.hob_lcyl = (u8)(sector >> 32);
    r.hob_sector = (u8)(sector >> 24);
  } else {
    r.head_no = (u8)((sector >> 24) & 0x0F);
  }
  r.cylinder_no = (u16)(sector >> 8);
  r.sector_no = (u8)sector;
}

void qx_hard_drive_c::lba48_transform(u8 channel, bool lba48) {
  ata_regs_t &r = selected(channel).regs;
  r.lba48 = lba48;
  if (lba48) {
    u32 count = ((u32)r.hob_nsector << 8) | r.sector_count;
    r.num_sectors = count ? count : 65536;
  } else {
    r.num_sectors = r.sector_count ? r.sector_count : 256;
  }
}

bool qx_hard_drive_c::ide_read_sector(u8 channel, u8 *buffer, u32 size) {
  return transfer_sectors(channel, buffer, size, false);
}

bool qx_hard_drive_c::ide_write_sector(u8 channel, u8 *buffer, u32 size) {
  return transfer_sectors(channel, buffer, size, true);
}

// Moves size / 512 sectors (one when size is below 512) between the buffer and the image at the
// current address, which advances per sector. A failure aborts the command; the sectors already
// moved stay moved.
bool qx_hard_drive_c::transfer_sectors(u8 channel, u8 *buffer, u32 size, bool write) {
  u32 count = size < 512 ? 1 : size / 512;
  return transfer_run(channel, buffer, count, write) == count;
}

bool qx_hard_drive_c::transfer_run_at_once(u8 channel, u8 *buffer, u32 count, bool write) {
  ata_drive_t &d = selected(channel);
  ata_regs_t &r = d.regs;
  // Only a flat image takes any byte count at any offset; the others go a sector at a time.
  if (count < 2 || !r.lba_mode || dynamic_cast<default_image_t *>(d.image) == nullptr) return false;
  u64 total = 0;
  s64 first = logical_address(channel, &total);
  if (first < 0 || (u64)first + count > total) return false;
  // A 28-bit address that would wrap to sector 0 inside the run goes sector by sector.
  if (!r.lba48 && (u64)first + count > (1u << 28)) return false;
  u64 bytes = (u64)count * 512;
  if (d.image->_lseeki64(first * 512, HDIMAGE_SEEK_SET) < 0) return false;
  light_on(d, write);
  s64 moved = write ? d.image->write(buffer, bytes) : d.image->read(buffer, bytes);
  // A short transfer is done again sector by sector, which names the sector that fails.
  if (moved != (s64)bytes) return false;
  r.sector_count = (u8)(r.sector_count - count);
  r.num_sectors -= count;
  set_logical_address(channel, first + count);
  return true;
}

u32 qx_hard_drive_c::transfer_run(u8 channel, u8 *buffer, u32 count, bool write) {
  if (transfer_run_at_once(channel, buffer, count, write)) return count;
  ata_drive_t &d = selected(channel);
  const char *op = write ? "write" : "read";
  for (u32 i = 0; i < count; i++) {
    s64 sector = 0;
    if (!calculate_logical_address(channel, &sector)) {
      error("ide_%s_sector() reached invalid sector %lu, aborting", op, (unsigned long)sector);
      command_aborted(channel, d.regs.current_command);
      return i;
    }
    if (d.image->_lseeki64(sector * 512, HDIMAGE_SEEK_SET) < 0) {
      error("could not lseek() hard drive image file '%s' to byte %llu for a %s",
            d.image->path.c_str(), (unsigned long long)(sector * 512), op);
      command_aborted(channel, d.regs.current_command);
      return i;
    }
    light_on(d, write);
    errno = 0;
    s64 moved = write ? d.image->write(buffer, 512) : d.image->read(buffer, 512);
    if (moved < 512) {
      // The host's reason when it gave one (a full disk), else the image's own (logged above).
      error("could not %s() hard drive image file '%s' at byte %llu: %s", op, d.image->path.c_str(),
            (unsigned long long)(sector * 512),
            errno != 0  ? strerror(errno)
            : moved < 0 ? "the image refused it"
                        : "past its end");
      command_aborted(channel, d.regs.current_command);
      return i;
    }
    increment_address(channel);
    buffer += 512;
  }
  return count;
}

// ---- Completions ----

void qx_hard_drive_c::raise_interrupt(u8 channel) {
  if (selected(channel).regs.control_disable_irq) {
    ldebug("not raising interrupt {%s}", selected_kind(channel));
    return;
  }
  u8 irq = channels[channel].irq;
  ldebug("raising interrupt %d {%s}", irq, selected_kind(channel));
  DEV_ide_bmdma_set_irq(channel);
  DEV_pic_raise_irq(irq);
}

void qx_hard_drive_c::command_aborted(u8 channel, unsigned command) {
  ldebug("aborting on command 0x%02x {%s}", command, selected_kind(channel));
  ata_regs_t &r = selected(channel).regs;
  r.current_command = 0;
  r.busy = false;
  r.drive_ready = true;
  r.err = true;
  r.error_register = 0x04;
  r.drq = false;
  r.corrected_data = false;
  r.buffer_index = 0;
  raise_interrupt(channel);
}

void qx_hard_drive_c::set_signature(u8 channel, u8 device) {
  ata_drive_t &d = channels[channel].drives[device];
  d.regs.head_no = 0;
  d.regs.sector_count = 1;
  d.regs.sector_no = 1;
  switch (d.device_type) {
    case QX_ATA_DISK:
      d.regs.cylinder_no = 0x0000;
      channels[channel].drive_select = 0;
      break;
    case QX_ATA_CDROM: d.regs.cylinder_no = 0xEB14; break;
    default: d.regs.cylinder_no = 0xFFFF; break;
  }
}
