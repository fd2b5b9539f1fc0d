// The ATA command register: the gate in front of every command and the ATA command set. Data
// commands only set the drive up here; the data port (or the bus master) moves their blocks.

#include "frame/siminterface.h"
#include "platform/devices.h"
#include "storage/ata/harddrv.h"
#include "storage/images/hdimage.h"

namespace {

// Commands the drive names but refuses; `read_name` is what a data-port read during the command
// reports (null: the same name).
struct refused_command_t {
  u8 code;
  const char *name;
  const char *read_name;
};

const refused_command_t refused_commands[] = {
    {0x22, "READ LONG", nullptr},
    {0x23, "READ LONG NO RETRY", nullptr},
    {0x26, "READ DMA QUEUED EXT", nullptr},
    {0x27, "READ NATIVE MAX ADDRESS EXT", nullptr},
    {0x2A, "READ STREAM DMA", nullptr},
    {0x2B, "READ STREAM PIO", nullptr},
    {0x2F, "READ LOG EXT", nullptr},
    {0x31, "WRITE SECTORS NO RETRY", nullptr},
    {0x32, "WRITE LONG", nullptr},
    {0x33, "WRITE LONG NO RETRY", nullptr},
    {0x36, "WRITE DMA QUEUED EXT", nullptr},
    {0x37, "SET MAX ADDRESS EXT", nullptr},
    {0x38, "CFA WRITE SECTORS W/OUT ERASE", nullptr},
    {0x3A, "WRITE STREAM DMA", nullptr},
    {0x3B, "WRITE STREAM PIO", nullptr},
    {0x3F, "WRITE LOG EXT", nullptr},
    {0x50, "FORMAT TRACK", nullptr},
    {0x51, "CONFIGURE STREAM", nullptr},
    {0x87, "CFA TRANSLATE SECTOR", nullptr},
    {0x92, "DOWNLOAD MICROCODE", nullptr},
    {0x94, "STANDBY IMMEDIATE", nullptr},
    {0x95, "IDLE IMMEDIATE", nullptr},
    {0x96, "STANDBY", nullptr},
    {0x97, "IDLE", nullptr},
    {0x98, "CHECK POWER MODE", nullptr},
    {0x99, "SLEEP", nullptr},
    {0xB0, "SMART commands", "SMART DISABLE OPERATIONS"},
    {0xB1, "DEVICE CONFIGURATION commands", "DEVICE CONFIGURATION FREEZE LOCK"},
    {0xC0, "CFA ERASE SECTORS", nullptr},
    {0xC7, "READ DMA QUEUED", nullptr},
    {0xC9, "READ DMA NO RETRY", nullptr},
    {0xCC, "WRITE DMA QUEUED", nullptr},
    {0xCD, "CFA WRITE MULTIPLE W/OUT ERASE", nullptr},
    {0xD1, "CHECK MEDIA CARD TYPE", nullptr},
    {0xDA, "GET MEDIA STATUS", nullptr},
    {0xDE, "MEDIA LOCK", nullptr},
    {0xDF, "MEDIA UNLOCK", nullptr},
    {0xE2, "STANDBY", nullptr},
    {0xE3, "IDLE", nullptr},
    {0xE4, "READ BUFFER", nullptr},
    {0xE6, "SLEEP", nullptr},
    {0xE8, "WRITE BUFFER", nullptr},
    {0xED, "MEDIA EJECT", nullptr},
    {0xF1, "SECURITY SET PASSWORD", nullptr},
    {0xF2, "SECURITY UNLOCK", nullptr},
    {0xF3, "SECURITY ERASE PREPARE", nullptr},
    {0xF4, "SECURITY ERASE UNIT", nullptr},
    {0xF5, "SECURITY FREEZE LOCK", nullptr},
    {0xF6, "SECURITY DISABLE PASSWORD", nullptr},
    {0xF8, "READ NATIVE MAX ADDRESS", nullptr},
    {0xF9, "SET MAX ADDRESS", nullptr},
};

// Commands the drive carries out that have no data phase for the data port to read.
const refused_command_t no_data_in_commands[] = {
    {0x08, "DEVICE RESET", nullptr},
    {0x10, "RECALIBRATE", nullptr},
    {0x25, "READ DMA EXT", nullptr},
    {0x30, "WRITE SECTORS", nullptr},
    {0x34, "WRITE SECTORS EXT", nullptr},
    {0x35, "WRITE DMA EXT", nullptr},
    {0x39, "WRITE MULTIPLE EXT", nullptr},
    {0x40, "READ VERIFY SECTORS", nullptr},
    {0x41, "READ VERIFY SECTORS NO RETRY", nullptr},
    {0x42, "READ VERIFY SECTORS EXT", nullptr},
    {0x70, "SEEK", nullptr},
    {0x90, "EXECUTE DEVICE DIAGNOSTIC", nullptr},
    {0x91, "INITIALIZE DEVICE PARAMETERS", nullptr},
    {0xA2, "SERVICE", nullptr},
    {0xC5, "WRITE MULTIPLE", nullptr},
    {0xC6, "SET MULTIPLE MODE", nullptr},
    {0xC8, "READ DMA", nullptr},
    {0xCA, "WRITE DMA", nullptr},
    {0xE0, "STANDBY IMMEDIATE", nullptr},
    {0xE1, "IDLE IMMEDIATE", nullptr},
    {0xE5, "CHECK POWER MODE", nullptr},
    {0xE7, "FLUSH CACHE", nullptr},
    {0xEA, "FLUSH CACHE EXT", nullptr},
    {0xEF, "SET FEATURES", nullptr},
};

const refused_command_t *find_refused(u8 code) {
  for (const auto &c : refused_commands) {
    if (c.code == code) return &c;
  }
  return nullptr;
}

bool is_power_of_two(unsigned v) {
  return v != 0 && (v & (v - 1)) == 0;
}

}  // namespace

const char *ata_data_read_refusal(u8 command) {
  if (const refused_command_t *c = find_refused(command))
    return c->read_name ? c->read_name : c->name;
  for (const auto &c : no_data_in_commands) {
    if (c.code == command) return c.name;
  }
  return nullptr;
}

// IDENTIFY DEVICE (ECh) or IDENTIFY PACKET DEVICE (A1h): the block, built when it no longer holds,
// goes to the data port.
void qx_hard_drive_c::send_identify_block(u8 channel, u8 command) {
  ata_drive_t &d = selected(channel);
  ata_regs_t &r = d.regs;
  r.current_command = command;
  r.error_register = 0;
  r.busy = false;
  r.drive_ready = true;
  r.write_fault = false;
  r.drq = true;
  r.seek_complete = true;
  r.corrected_data = false;
  r.buffer_index = 0;
  if (!d.identify_valid) {
    if (command == 0xEC)
      identify_drive(channel);
    else
      identify_ATAPI_drive(channel);
  }
  for (unsigned i = 0; i < 256; i++) {
    r.buffer[i * 2] = (u8)d.identify_data[i];
    r.buffer[i * 2 + 1] = (u8)(d.identify_data[i] >> 8);
  }
  raise_interrupt(channel);
}

void qx_hard_drive_c::execute_command(u8 channel, u32 port, u8 command) {
  ata_channel_t &ch = channels[channel];
  ata_drive_t &d = selected(channel);
  ata_regs_t &r = d.regs;
  u8 dev = (u8)ch.drive_select;
  bool disk = d.device_type == QX_ATA_DISK;
  bool cdrom = d.device_type == QX_ATA_CDROM;

  if (dev == 1 && d.device_type == QX_ATA_NONE) return;
  DEV_pic_lower_irq(ch.irq);
  if (r.busy) {
    error("ata%d: command 0x%02x sent, controller BSY bit set", channel, command);
    return;
  }
  if ((command & 0xF0) == 0x10) {
    r.err = false;
    if (!disk) {
      info("ata%d-%d: calibrate drive issued to non-disk", channel, dev);
      command_aborted(channel, 0x10);
      return;
    }
    r.error_register = 0;
    r.cylinder_no = 0;
    r.busy = false;
    r.drive_ready = true;
    r.seek_complete = true;
    r.drq = false;
    raise_interrupt(channel);
    return;
  }
  r.err = false;

  switch (command) {
    case 0x20:
    case 0x21:
    case 0x24:
    case 0x29:
    case 0xC4: {
      if (!disk) {
        info("ata%d-%d: read sectors issued to non-disk", channel, dev);
        command_aborted(channel, command);
        return;
      }
      if (!r.lba_mode && r.head_no == 0 && r.cylinder_no == 0 && r.sector_no == 0) {
        info("ata%d-%d: : read from 0/0/0, aborting command", channel, dev);
        command_aborted(channel, command);
        return;
      }
      lba48_transform(channel, command == 0x24 || command == 0x29);
      bool multiple = command == 0x29 || command == 0xC4;
      if (multiple && r.multiple_sectors == 0) {
        command_aborted(channel, command);
        return;
      }
      r.buffer_size = multiple ? ata_multiple_block_bytes(r) : 512;
      r.current_command = command;
      if (!ide_read_sector(channel, r.buffer, r.buffer_size)) return;
      r.error_register = 0;
      r.busy = false;
      r.drive_ready = true;
      r.seek_complete = true;
      r.drq = true;
      r.corrected_data = false;
      r.buffer_index = 0;
      raise_interrupt(channel);
      return;
    }
    case 0x30:
    case 0x34:
    case 0x39:
    case 0xC5: {
      if (!disk) {
        info("ata%d-%d: write sectors issued to non-disk", channel, dev);
        command_aborted(channel, command);
        return;
      }
      lba48_transform(channel, command == 0x34 || command == 0x39);
      bool multiple = command == 0x39 || command == 0xC5;
      if (multiple && r.multiple_sectors == 0) {
        command_aborted(channel, command);
        return;
      }
      r.buffer_size = multiple ? ata_multiple_block_bytes(r) : 512;
      r.current_command = command;
      r.error_register = 0;
      r.busy = false;
      r.seek_complete = true;
      r.drq = true;
      r.buffer_index = 0;
      return;
    }
    case 0xC8:
    case 0x25:
    case 0xCA:
    case 0x35: {
      bool read = command == 0xC8 || command == 0x25;
      if (!disk || !bmdma_present()) {
        error(read ? "write cmd 0x%02x (READ DMA) not supported"
                   : "write cmd 0x%02x (WRITE DMA) not supported",
              command);
        command_aborted(channel, command);
        return;
      }
      lba48_transform(channel, command == 0x25 || command == 0x35);
      r.drive_ready = true;
      r.seek_complete = true;
      r.drq = true;
      r.current_command = command;
      return;
    }
    case 0x40:
    case 0x41:
    case 0x42:
      if (!disk) {
        info("ata%d-%d: read verify issued to non-disk", channel, dev);
        command_aborted(channel, command);
        return;
      }
      lba48_transform(channel, command == 0x42);
      info("ata%d-%d: verify command : 0x%02x !", channel, dev, command);
      r.busy = false;
      r.drive_ready = true;
      r.drq = false;
      raise_interrupt(channel);
      return;
    case 0x70: {
      if (!disk) {
        info("write cmd 0x70 (SEEK) not supported for non-disk");
        command_aborted(channel, command);
        return;
      }
      ldebug("write cmd 0x70 (SEEK) executing");
      s64 sector = 0;
      if (!calculate_logical_address(channel, &sector)) {
        error("initial seek to sector %lu out of bounds, aborting", (unsigned long)sector);
        command_aborted(channel, command);
        return;
      }
      r.error_register = 0;
      r.busy = false;
      r.drive_ready = true;
      r.seek_complete = true;
      r.drq = false;
      r.corrected_data = false;
      r.buffer_index = 0;
      ldebug("ata%d-%d: SEEK completed (IRQ %sabled)", channel, dev,
             r.control_disable_irq ? "dis" : "en");
      raise_interrupt(channel);
      return;
    }
    case 0x90: {
      set_signature(channel, dev);
      ata_regs_t &now = selected(channel).regs;
      now.error_register = 1;
      now.drq = false;
      raise_interrupt(channel);
      return;
    }
    case 0x91: {
      if (!disk) {
        info("ata%d-%d: initialize drive parameters issued to non-disk", channel, dev);
        command_aborted(channel, command);
        return;
      }
      ldebug("ata%d-%d: init drive params: sec=%u, drive sel=%u, head=%u", channel, dev,
             r.sector_count, ch.drive_select, r.head_no);
      if (r.sector_count != d.image->sectors) {
        error("ata%d-%d: init drive params: logical sector count %d not supported", channel, dev,
              r.sector_count);
        command_aborted(channel, command);
        return;
      }
      if (r.head_no == 0) {
        error("ata%d-%d: init drive params: max. logical head number 0 not supported", channel,
              dev);
      } else if (r.head_no + 1u != d.image->heads) {
        error("ata%d-%d: init drive params: max. logical head number %d not supported", channel,
              dev, r.head_no);
        command_aborted(channel, command);
        return;
      }
      r.busy = false;
      r.drive_ready = true;
      r.drq = false;
      raise_interrupt(channel);
      return;
    }
    case 0xC6:
      if (!disk) {
        info("set multiple mode issued to non-disk");
        command_aborted(channel, command);
        return;
      }
      if (r.sector_count > 16 || !is_power_of_two(r.sector_count)) {
        command_aborted(channel, command);
        return;
      }
      ldebug("set multiple mode: sectors=%d", r.sector_count);
      r.multiple_sectors = r.sector_count;
      r.busy = false;
      r.drive_ready = true;
      r.write_fault = false;
      r.drq = false;
      raise_interrupt(channel);
      return;
    case 0xE7:
    case 0xEA:
      // What the guest has written must be on the host disk before the command completes: a
      // run killed right after it keeps the data.
      if (disk && d.image->flush() < 0) {
        error("ata%d-%d: FLUSH CACHE failed: the image '%s' could not be written to the host disk",
              channel, dev, d.image->path.c_str());
        r.write_fault = true;
        command_aborted(channel, command);
        return;
      }
      r.busy = false;
      r.drive_ready = true;
      r.write_fault = false;
      r.drq = false;
      raise_interrupt(channel);
      return;
    case 0xE0:
    case 0xE1:
    case 0xE5:
      r.busy = false;
      r.drive_ready = true;
      r.write_fault = false;
      r.drq = false;
      if (command == 0xE5) r.sector_count = 0xFF;
      raise_interrupt(channel);
      return;
    case 0xEC:
      ldebug("Drive ID Command issued : 0xec ");
      if (d.device_type == QX_ATA_NONE) {
        info("disk ata%d-%d not present, aborting", channel, dev);
        command_aborted(channel, command);
        return;
      }
      if (cdrom) {
        set_signature(channel, dev);
        command_aborted(channel, command);
        return;
      }
      send_identify_block(channel, command);
      return;
    case 0xEF:
      switch (r.features) {
        case 0x02:
        case 0x82:
          if (disk) {
            d.write_cache = r.features == 0x02;
            info("ata%d-%d: write cache %s", channel, dev, d.write_cache ? "enabled" : "disabled");
            d.identify_valid = false;
            r.drive_ready = true;
            r.seek_complete = true;
            raise_interrupt(channel);
            return;
          }
          [[fallthrough]];
        case 0x55:
        case 0x66:
        case 0xAA:
        case 0xCC:
          info("ata%d-%d: SET FEATURES subcommand 0x%02x not supported, but returning success",
               channel, dev, r.features);
          r.drive_ready = true;
          r.seek_complete = true;
          raise_interrupt(channel);
          return;
        case 0x03: {
          u8 type = r.sector_count >> 3;
          u8 mode = r.sector_count & 7;
          switch (type) {
            case 0x00:
            case 0x01:
              info("ata%d-%d: set transfer mode to PIO", channel, dev);
              r.mdma_mode = 0;
              r.udma_mode = 0;
              break;
            case 0x04:
              info("ata%d-%d: set transfer mode to MDMA%d", channel, dev, mode);
              r.mdma_mode = (u8)(1 << mode);
              r.udma_mode = 0;
              break;
            case 0x08:
              r.mdma_mode = 0;
              r.udma_mode = (u8)(1 << mode);
              break;
            default:
              error("ata%d-%d: unknown transfer mode type 0x%02x", channel, dev, type);
              command_aborted(channel, command);
              d.identify_valid = false;
              return;
          }
          r.drive_ready = true;
          r.seek_complete = true;
          raise_interrupt(channel);
          d.identify_valid = false;
          return;
        }
        default:
          error("ata%d-%d: SET FEATURES with unknown subcommand: 0x%02x", channel, dev, r.features);
          command_aborted(channel, command);
          return;
      }
    case 0x08:
      if (!cdrom) {
        ldebug("ATAPI Device Reset on non-cd device");
        command_aborted(channel, command);
        return;
      }
      set_signature(channel, dev);
      r.busy = true;
      r.error_register &= ~0x80;
      r.write_fault = false;
      r.drq = false;
      r.corrected_data = false;
      r.busy = false;
      return;
    case 0xA1:
      if (!cdrom) {
        command_aborted(channel, command);
        return;
      }
      send_identify_block(channel, command);
      return;
    case 0xA0:
      if (!cdrom) {
        command_aborted(channel, command);
        return;
      }
      r.packet_dma = r.features & 1;
      if (r.features & 2) {
        error("PACKET-overlapped not supported");
        command_aborted(channel, command);
        return;
      }
      r.sector_count = 1;
      r.busy = false;
      r.write_fault = false;
      r.drq = true;
      r.current_command = 0xA0;
      r.buffer_index = 0;
      return;
    case 0xA2:
      if (cdrom) panic("ATAPI SERVICE not implemented");
      command_aborted(channel, command);
      return;
  }
  if (const refused_command_t *c = find_refused(command)) {
    error("write cmd 0x%02X (%s) not supported", command, c->name);
    command_aborted(channel, command);
    return;
  }
  error("IO write to 0x%04x: unknown command 0x%02x", port, command);
  command_aborted(channel, command);
}
