// The bus-master entry points, through which the IDE bus master moves the data of DMA commands,
// and the drives' activity lights.

#include <cstring>

#include "platform/devices.h"
#include "storage/ata/harddrv.h"
#include "platform/display_port.h"

bool qx_hard_drive_c::bmdma_read_sector(u8 channel, u8 *buffer, u32 *sector_size) {
  ata_drive_t &d = selected(channel);
  ata_regs_t &r = d.regs;
  if (r.current_command == 0xC8 || r.current_command == 0x25) {
    *sector_size = 512;
    return ide_read_sector(channel, buffer, 512);
  }
  if (r.current_command != 0xA0) {
    error("DMA read not active");
    command_aborted(channel, r.current_command);
    return false;
  }
  if (!r.packet_dma) {
    error("PACKET-DMA not active");
    command_aborted(channel, r.current_command);
    return false;
  }
  u8 op = d.packet.packet_command;
  if (op == 0x28 || op == 0xA8 || op == 0xBE) {
    *sector_size = r.buffer_size;
    return load_cd_block(channel, buffer);
  }
  u32 size = *sector_size < QX_ATA_BUFFER_SIZE ? *sector_size : QX_ATA_BUFFER_SIZE;
  memcpy(buffer, r.buffer, size);
  return true;
}

bool qx_hard_drive_c::bmdma_read_run(u8 channel, u8 *buffer, u32 *size) {
  const ata_regs_t &r = selected(channel).regs;
  if (r.current_command != 0xC8 && r.current_command != 0x25) {
    // Packet commands deliver their own units, one call each.
    u32 len = *size;
    bool ok = bmdma_read_sector(channel, buffer, &len);
    *size = ok ? len : 0;
    return ok;
  }
  // As many sectors as cover the request, as that many single-sector calls would read: a table
  // longer than the command keeps reading.
  u32 sectors = *size == 0 ? 1 : (*size + 511) / 512;
  u32 moved = transfer_run(channel, buffer, sectors, false);
  *size = moved * 512;
  return moved == sectors;
}

u32 qx_hard_drive_c::bmdma_write_run(u8 channel, u8 *buffer, u32 sectors) {
  const ata_regs_t &r = selected(channel).regs;
  if (r.current_command != 0xCA && r.current_command != 0x35) {
    bmdma_write_sector(channel, buffer);  // which refuses and aborts the command
    return 0;
  }
  return transfer_run(channel, buffer, sectors, true);
}

bool qx_hard_drive_c::bmdma_write_sector(u8 channel, u8 *buffer) {
  ata_regs_t &r = selected(channel).regs;
  if (r.current_command == 0xCA || r.current_command == 0x35)
    return ide_write_sector(channel, buffer, 512);
  error("DMA write not active");
  command_aborted(channel, r.current_command);
  return false;
}

void qx_hard_drive_c::bmdma_complete(u8 channel) {
  ata_drive_t &d = selected(channel);
  ata_regs_t &r = d.regs;
  r.busy = false;
  r.drive_ready = true;
  r.drq = false;
  r.err = false;
  if (d.device_type == QX_ATA_CDROM) {
    r.sector_count = (u8)((r.sector_count & ~0x07) | 0x03);
  } else {
    r.write_fault = false;
    r.seek_complete = true;
    r.corrected_data = false;
  }
  raise_interrupt(channel);
}

void qx_hard_drive_c::light_on(ata_drive_t &drive, bool write) {
  if (drive.light_countdown == 0 && qx_display)
    qx_display->statusbar_setitem(drive.statusbar_item, true, write);
  drive.light_countdown = 5;
  if (iolight_timer_index != TIMER_HANDLE_NONE)
    qx_pc_system.activate_timer(iolight_timer_index, 100000, 0);
}

void qx_hard_drive_c::iolight_timer_handler(void *owner) {
  (void)owner;
  theHardDrive->iolight_timer();
}

void qx_hard_drive_c::iolight_timer() {
  for (auto &ch : channels) {
    for (auto &d : ch.drives) {
      if (d.light_countdown <= 0) continue;
      if (--d.light_countdown == 0) {
        if (qx_display) qx_display->statusbar_setitem(d.statusbar_item, false, false);
      } else {
        qx_pc_system.activate_timer(iolight_timer_index, 100000, 0);
      }
    }
  }
}
