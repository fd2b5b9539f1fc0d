// The floppy controller's data transfer: bytes between guest memory and the 512-byte sector
// buffer (DMA channel 2, or the data port in non-DMA mode), the end of a transfer at terminal
// count, the advance from one sector to the next, and the sector access to the medium.
#include <cstring>

#include "host/osdep_floppy.h"
#include "platform/devices.h"
#include "storage/floppy/floppy.h"
#include "storage/floppy/floppy_vvfat.h"

namespace {

const u32 SECTOR_BYTES = 512;

}  // namespace

void qx_floppy_ctrl_c::dma_read(u8 *data_byte) {
  theFloppyController->dma_read_byte(data_byte);
}

void qx_floppy_ctrl_c::dma_write(u8 *data_byte) {
  theFloppyController->dma_write_byte(data_byte);
}

// One sector passes under the head in 200 ms / sectors per track at 300 rpm.
u32 qx_floppy_ctrl_c::sector_time(unsigned drive) {
  unsigned spt = s.media[drive].sectors_per_track;
  return 200000 / (spt ? spt : 1);
}

// Byte offset in the medium of the drive's current sector; a position before the medium's start
// (sector 0) wraps to an offset past its end.
u32 qx_floppy_ctrl_c::sector_offset(unsigned drive) {
  const floppy_t &m = s.media[drive];
  s64 logical = ((s64)s.cylinder[drive] * m.heads + s.head[drive]) * m.sectors_per_track +
                s.sector[drive] - 1;
  if (logical < 0 || logical >= (s64)m.total_sectors) return 0xFFFFFFFF;
  return (u32)(logical * SECTOR_BYTES);
}

bool qx_floppy_ctrl_c::get_tc() {
  if (!non_dma_mode()) return DEV_dma_get_tc();
  unsigned drive = selected_drive();
  return s.floppy_buffer_index == SECTOR_BYTES && s.sector[drive] == s.eot[drive] &&
         s.head[drive] + 1u == s.media[drive].heads;
}

// Controller to memory: the next byte of a read.
void qx_floppy_ctrl_c::dma_write_byte(u8 *data_byte) {
  unsigned drive = selected_drive();
  *data_byte = s.floppy_buffer_index < SECTOR_BYTES ? s.buffer[s.floppy_buffer_index++] : 0;
  s.TC = get_tc();
  if (s.floppy_buffer_index >= SECTOR_BYTES) {
    increment_sector();
    s.floppy_buffer_index = 0;
    if (!s.TC) {
      floppy_xfer(drive, sector_offset(drive), s.buffer, SECTOR_BYTES, FROM_FLOPPY);
      if (!non_dma_mode()) DEV_dma_set_drq(2, 0);
      DEV_activate_timer(s.timer_handle, sector_time(drive), 0);
      return;
    }
  } else if (!s.TC) {
    return;
  }
  s.status_reg0 = drive | (s.head[drive] << 2);
  s.status_reg1 = 0;
  s.status_reg2 = 0;
  ldebug("<<READ DONE>>");
  log_position("AFTER");
  if (!non_dma_mode()) DEV_dma_set_drq(2, 0);
  enter_result_phase();
}

// Memory to controller: the next byte of a write or of a format's sector IDs.
void qx_floppy_ctrl_c::dma_read_byte(u8 *data_byte) {
  if (s.pending_command == 0x4D) {
    format_byte(*data_byte);
    return;
  }
  unsigned drive = selected_drive();
  // After an error the guest's transfer may go on; its bytes are dropped at the end of the buffer.
  if (s.floppy_buffer_index < SECTOR_BYTES) s.buffer[s.floppy_buffer_index++] = *data_byte;
  s.TC = get_tc();
  if (s.floppy_buffer_index < SECTOR_BYTES && !s.TC) return;
  if (s.media[drive].write_protected) {
    info("tried to write disk %u, which is write-protected", drive);
    s.status_reg0 = 0x40 | drive | (s.head[drive] << 2);
    s.status_reg1 = 0x27;
    s.status_reg2 = 0x31;
    enter_result_phase();
    return;
  }
  if (!floppy_xfer(drive, sector_offset(drive), s.buffer, SECTOR_BYTES, TO_FLOPPY)) {
    // The sector is not on the medium: "no data", as a controller reports a sector it cannot find.
    s.status_reg0 = 0x40 | drive | (s.head[drive] << 2);
    s.status_reg1 = 0x04;
    s.status_reg2 = 0x00;
    enter_result_phase();
    return;
  }
  increment_sector();
  s.floppy_buffer_index = 0;
  if (!non_dma_mode()) DEV_dma_set_drq(2, 0);
  DEV_activate_timer(s.timer_handle, sector_time(drive), 0);
  if (non_dma_mode() && s.TC) enter_result_phase();
}

// One byte of the four ID bytes (cylinder, head, sector, size code) of each formatted sector.
void qx_floppy_ctrl_c::format_byte(u8 value) {
  unsigned drive = selected_drive();
  s.format_count--;
  s.TC = get_tc();
  switch (3 - (s.format_count & 0x03)) {
    case 0: s.cylinder[drive] = value; break;
    case 1:
      if (value != s.head[drive]) error("head number does not match head field");
      break;
    case 2: s.sector[drive] = value; break;
    case 3:
      if (value != 0x02) error("dma_read: sector size %d not supported", 128 << (value & 0x07));
      ldebug("formatting cylinder %u head %u sector %u", s.cylinder[drive], s.head[drive],
             s.sector[drive]);
      memset(s.buffer, s.format_fillbyte, SECTOR_BYTES);
      floppy_xfer(drive, sector_offset(drive), s.buffer, SECTOR_BYTES, TO_FLOPPY);
      if (!non_dma_mode()) DEV_dma_set_drq(2, 0);
      DEV_activate_timer(s.timer_handle, sector_time(drive), 0);
      break;
  }
}

void qx_floppy_ctrl_c::increment_sector() {
  unsigned drive = selected_drive();
  const floppy_t &m = s.media[drive];
  s.sector[drive]++;
  if (s.sector[drive] <= s.eot[drive] && s.sector[drive] <= m.sectors_per_track) return;
  s.sector[drive] = 1;
  if (s.multi_track) {
    s.head[drive]++;
    if (s.head[drive] > 1) {
      s.head[drive] = 0;
      s.cylinder[drive]++;
      reset_changeline();
    }
  } else {
    s.cylinder[drive]++;
    reset_changeline();
  }
  if (s.cylinder[drive] >= m.tracks) {
    s.cylinder[drive] = (u8)m.tracks;
    info("increment_sector: clamping cylinder to max");
  }
}

// Moves one sector between the buffer and the medium. A sector outside the medium reads as zeros
// and is never written, so that an image file does not grow beyond its medium; false then, and
// when the write failed.
bool qx_floppy_ctrl_c::floppy_xfer(unsigned drive, u32 offset, u8 *buffer, u32 bytes,
                                   unsigned direction) {
  if (s.drive_type_mask[drive] == 0) panic("floppy_xfer: bad drive #%d", drive);
  ldebug("floppy_xfer: drive=%u, offset=%u, bytes=%u, direction=%s floppy", drive, offset, bytes,
         direction == FROM_FLOPPY ? "from" : "to");
  floppy_t &m = s.media[drive];
  u64 medium_end = (u64)m.total_sectors * SECTOR_BYTES;
  if ((u64)offset + bytes > medium_end) {
    if (direction == FROM_FLOPPY) {
      memset(buffer, 0, bytes);
      return true;
    }
    error("floppy_xfer: offset %u is beyond the end of the medium, nothing written", offset);
    return false;
  }
  bool positioned =
      m.is_vvfat ? floppy_vvfat_seek(m.vvfat_image, offset) : qx_floppy_seek(m.image_fd, offset);
  if (!positioned) {
    panic("could not perform lseek() to %d on floppy image file", offset);
    return false;
  }
  if (direction == FROM_FLOPPY) {
    long n = m.is_vvfat ? floppy_vvfat_read(m.vvfat_image, buffer, bytes)
                        : qx_floppy_read(m.image_fd, buffer, bytes);
    if (n > 0 && (u32)n < bytes) {
      info("partial read() on floppy image returns %u/%u", (unsigned)n, bytes);
      memset(buffer + n, 0, bytes - n);
    } else if (n <= 0) {
      info("read() on floppy image returns 0");
      memset(buffer, 0, bytes);
    }
    return true;
  }
  long n = m.is_vvfat ? floppy_vvfat_write(m.vvfat_image, buffer, bytes)
                      : qx_floppy_write(m.image_fd, buffer, bytes);
  if (n < (long)bytes) {
    panic("could not perform write() on floppy image file");
    return false;
  }
  return true;
}
