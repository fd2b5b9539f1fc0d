// The controller's saved state: per channel the present drives' registers and transfer state, and
// the selected drive.

#include <cstdio>

#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "storage/ata/harddrv.h"

void qx_hard_drive_c::register_state() {
  qx_list_c *list = new qx_list_c(SIM->get_mirvo_root(), "hard_drive", "Hard Drive State", 4);
  for (int n = 0; n < 4; n++) {
    char name[12];
    snprintf(name, sizeof(name), "%d", n);
    qx_list_c *chan = new qx_list_c(list, name, 3);
    for (int dev = 0; dev < 2; dev++) {
      ata_drive_t &d = channels[n].drives[dev];
      if (d.device_type == QX_ATA_NONE) continue;
      ata_regs_t &r = d.regs;
      snprintf(name, sizeof(name), "drive%d", dev);
      qx_list_c *drive = new qx_list_c(chan, name, 27);
      new qx_shadow_data_c(drive, "buffer", r.buffer, QX_ATA_SAVED_BUFFER);
      qx_list_c *status = new qx_list_c(drive, "status", 9);
      new qx_shadow_bool_c(status, "busy", &r.busy);
      new qx_shadow_bool_c(status, "drive_ready", &r.drive_ready);
      new qx_shadow_bool_c(status, "write_fault", &r.write_fault);
      new qx_shadow_bool_c(status, "seek_complete", &r.seek_complete);
      new qx_shadow_bool_c(status, "drq", &r.drq);
      new qx_shadow_bool_c(status, "corrected_data", &r.corrected_data);
      new qx_shadow_bool_c(status, "index_pulse", &r.index_pulse);
      new qx_shadow_num_c(status, "index_pulse_count", &r.index_pulse_count);
      new qx_shadow_bool_c(status, "err", &r.err);
      new qx_shadow_num_c(drive, "error_register", &r.error_register, 16);
      new qx_shadow_num_c(drive, "head_no", &r.head_no, 16);
      new qx_shadow_num_c(drive, "sector_count", &r.sector_count, 16);
      new qx_shadow_num_c(drive, "sector_no", &r.sector_no, 16);
      new qx_shadow_num_c(drive, "cylinder_no", &r.cylinder_no, 16);
      new qx_shadow_num_c(drive, "buffer_size", &r.buffer_size, 16);
      new qx_shadow_num_c(drive, "buffer_index", &r.buffer_index, 16);
      new qx_shadow_num_c(drive, "drq_index", &r.drq_index, 16);
      new qx_shadow_num_c(drive, "current_command", &r.current_command, 16);
      new qx_shadow_num_c(drive, "multiple_sectors", &r.multiple_sectors, 16);
      new qx_shadow_num_c(drive, "lba_mode", &r.lba_mode, 16);
      new qx_shadow_num_c(drive, "packet_dma", &r.packet_dma, 16);
      new qx_shadow_bool_c(drive, "control_reset", &r.control_reset);
      new qx_shadow_bool_c(drive, "control_disable_irq", &r.control_disable_irq);
      new qx_shadow_num_c(drive, "reset_in_progress", &r.reset_in_progress, 16);
      new qx_shadow_num_c(drive, "features", &r.features, 16);
      new qx_shadow_num_c(drive, "mdma_mode", &r.mdma_mode, 16);
      new qx_shadow_num_c(drive, "udma_mode", &r.udma_mode, 16);
      new qx_shadow_num_c(drive, "hob_feature", &r.hob_feature, 16);
      new qx_shadow_num_c(drive, "hob_nsector", &r.hob_nsector, 16);
      new qx_shadow_num_c(drive, "hob_sector", &r.hob_sector, 16);
      new qx_shadow_num_c(drive, "hob_lcyl", &r.hob_lcyl, 16);
      new qx_shadow_num_c(drive, "hob_hcyl", &r.hob_hcyl, 16);
      new qx_shadow_num_c(drive, "num_sectors", &r.num_sectors, 16);
      new qx_shadow_bool_c(drive, "cdrom_locked", &d.media.cdrom_locked);
    }
    new qx_shadow_num_c(chan, "drive_select", &channels[n].drive_select);
  }
}

// A saved state comes from a file: its positions are brought back inside the buffer, so that no
// data-port access after the restore can reach past it.
void qx_hard_drive_c::after_restore_state() {
  for (auto &ch : channels) {
    ch.drive_select &= 1;
    for (auto &d : ch.drives) {
      ata_regs_t &r = d.regs;
      if (r.buffer_size > QX_ATA_BUFFER_SIZE) r.buffer_size = QX_ATA_BUFFER_SIZE;
      // The data ports test the index against the size themselves; an index past the size (as
      // IDENTIFY leaves it) is kept, so that the restored drive is the saved one.
      if (r.buffer_index > QX_ATA_BUFFER_SIZE) r.buffer_index = QX_ATA_BUFFER_SIZE;
      if (r.drq_index > QX_ATA_BUFFER_SIZE) r.drq_index = QX_ATA_BUFFER_SIZE;
      if (r.multiple_sectors > 16) r.multiple_sectors = 16;
      r.packet_dma &= 1;
      // The addressing of a command is not saved: it follows from the command itself.
      u8 c = r.current_command;
      r.lba48 = c == 0x24 || c == 0x29 || c == 0x34 || c == 0x39 || c == 0x25 || c == 0x35;
    }
  }
}
