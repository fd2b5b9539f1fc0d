// The floppy controller as the guest sees it: the six ports, the command bytes with their
// parameter and result bytes, seeks, reads, writes and formats, the command, execution, result and
// idle phases, the one-shot timer of the mechanical delays, and IRQ 6.
#include <cstdio>
#include <cstring>

#include "frame/config.h"
#include "platform/devices.h"
#include "storage/floppy/floppy.h"
#include "platform/display_port.h"

namespace {

// Data rate in kbit/s of each data-rate select value.
const u16 drate_in_k[4] = {500, 300, 250, 1000};

// Main status register bits.
const u8 FD_MS_RQM = 0x80;
// Set while the next data-register byte goes from the controller to the guest.
const u8 FD_MS_DIO = 0x40;
// Set by the specify command. The masks built from this bit clear the rest of the register but
// carry the transfer mode over to the next phase.
const u8 FD_MS_NDMA = 0x20;
const u8 FD_MS_BUSY = 0x10;

// Both counts must match the arrays command and result in the controller state, and the limits in
// after_restore_state().
const unsigned COMMAND_BYTES = 10;
const unsigned RESULT_BYTES = 10;

// Bytes (the command byte included) of each command the controller knows; 0 for the commands that
// answer at once without parameters, -1 for bytes that are not commands.
int command_length(u8 command) {
  // A new command needs more than a length here. One with parameters also needs a case in
  // floppy_command(), one with results a case in enter_result_phase(), and one that waits a case
  // in timer().
  switch (command) {
    case 0x03: return 3;  // specify
    case 0x04: return 2;  // sense drive status
    case 0x07: return 2;  // recalibrate
    case 0x08: return 1;  // sense interrupt status
    case 0x0F: return 3;  // seek
    case 0x12: return 2;  // perpendicular mode
    case 0x13: return 4;  // configure
    case 0x4A: return 2;  // read ID
    case 0x4D: return 6;  // format track
    // In the data commands bit 7 selects multi-track and, for reads, bit 5 selects skip. Each
    // accepted combination is listed, so any other one is answered as invalid.
    case 0x45:
    case 0xC5:  // write data
    case 0x46:
    case 0x66:
    case 0xC6:
    case 0xE6: return 9;  // read data
    case 0x0E:            // dump registers
    case 0x10:            // version
    case 0x14:            // unlock
    case 0x94: return 0;  // lock
    default: return -1;
  }
}

// Hex dump of command or result bytes for the debug log.
void format_bytes(char *out, size_t len, const char *prefix, const u8 *bytes, unsigned n) {
  size_t at = (size_t)snprintf(out, len, "%s", prefix);
  // snprintf returns the length it would have needed, so at can pass len. The test keeps len - at
  // from wrapping around.
  for (unsigned i = 0; i < n && at < len; i++) {
    at += (size_t)snprintf(out + at, len - at, "[%02x] ", bytes[i]);
  }
}

}  // namespace

// The static handlers receive the object that init() registered and forward to the member
// functions.
u32 qx_floppy_ctrl_c::read_handler(void *this_ptr, u32 address, unsigned io_len) {
  return static_cast<qx_floppy_ctrl_c *>(this_ptr)->read(address, io_len);
}

void qx_floppy_ctrl_c::write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len) {
  static_cast<qx_floppy_ctrl_c *>(this_ptr)->write(address, value, io_len);
}

void qx_floppy_ctrl_c::timer_handler(void *this_ptr) {
  static_cast<qx_floppy_ctrl_c *>(this_ptr)->timer();
}

u32 qx_floppy_ctrl_c::read(u32 address, unsigned io_len) {
  unsigned drive = selected_drive();
  u8 value = 0;
  switch (address) {
    case 0x3F2: value = s.DOR; break;
    case 0x3F3:
      // Without a medium there is no type to report, and media_type may still hold that of the
      // last disk.
      if (!s.media_present[drive]) {
        value = 0x20;
        break;
      }
      switch (s.media[drive].media_type) {
        case QX_FLOPPY_1_44: value = 0x80; break;
        case QX_FLOPPY_2_88: value = 0x40; break;
        case QX_FLOPPY_720K: value = 0xC0; break;
        default: value = 0x00; break;
      }
      break;
    case 0x3F4: value = s.main_status_reg; break;
    case 0x3F5:
      // The mask drops the multi-track and skip bits, so all four read commands match: 0xE6 & 0x4F
      // = 0x46. Without DMA the guest fetches sector data through this port, using the same byte
      // routine as the DMA channel.
      if (non_dma_mode() && (s.pending_command & 0x4F) == 0x46) {
        dma_write_byte(&value);
        lower_interrupt();
        if (s.TC) enter_idle_phase();
      } else if (s.result_size != 0) {
        // Reads past the results (the guest may go on reading) answer the last byte of the array.
        if (s.result_index < RESULT_BYTES) {
          value = s.result[s.result_index++];
        } else {
          value = s.result[RESULT_BYTES - 1];
        }
        // Clears the seek bits of drives 0 to 3, which seek and recalibrate set and the idle phase
        // leaves standing.
        s.main_status_reg &= 0xF0;
        // Taking a result byte acknowledges the command's interrupt.
        lower_interrupt();
        // The last result ends the command. Seven result bytes mean that the seventh read raises
        // the index to 7 and returns the controller to idle.
        if (s.result_index >= s.result_size) enter_idle_phase();
      } else {
        error("port 0x3f5: no results to read");
        s.main_status_reg &= FD_MS_NDMA;
        value = s.result[0];
      }
      break;
    case 0x3F6: value = (u8)qx_devices.hard_drive_dev->virt_read_handler(address, io_len); break;
    case 0x3F7:
      // The two controllers share this port: the hard disk supplies bits 0 to 6 and the floppy
      // controller bit 7. The disk-change signal shows only while the selected drive's motor is
      // on.
      value = (u8)qx_devices.hard_drive_dev->virt_read_handler(address, io_len) & 0x7F;
      if (s.DOR & (0x10 << drive)) value |= s.DIR[drive] & 0x80;
      break;
  }
  ldebug("read(): during command 0x%02x, port 0x%04x returns 0x%02x", s.pending_command, address,
         value);
  return value;
}

void qx_floppy_ctrl_c::write(u32 address, u32 value, unsigned io_len) {
  ldebug("write access to port 0x%04x, value=0x%02x", address, value);
  u8 byte = (u8)value;
  switch (address) {
    case 0x3F2: {
      // Compares the new byte with the old register, so it has to run before DOR is stored. Only a
      // motor bit that changes touches the status bar.
      for (unsigned drive = 0; drive < 2; drive++) {
        u8 motor = 0x10 << drive;
        if (s.status_item[drive] != -1 && ((byte ^ s.DOR) & motor) && qx_display) {
          qx_display->statusbar_setitem(s.status_item[drive], (byte & motor) != 0, false);
        }
      }
      if (!(byte & 0x08)) ldebug("DMA and interrupt capabilities disabled");
      u8 prev_normal = s.DOR & 0x04;
      s.DOR = byte;
      u8 normal = byte & 0x04;
      // Bit 2 low holds the controller in reset. Raising it starts the 250 microsecond delay,
      // after which timer() performs the reset.
      if (!prev_normal && normal) {
        DEV_activate_timer(s.timer_handle, 250, 0);
      } else if (prev_normal && !normal) {
        // Removes the ready bit, so a guest that polls the status waits until the reset is over.
        // 0xFE is an internal marker rather than a guest command; it replaces whatever was pending
        // and leads timer() to the reset case.
        s.main_status_reg &= FD_MS_NDMA;
        s.pending_command = 0xFE;
      }
      ldebug("io_write: digital output register");
      ldebug("  motor on, drive1 = %d", (byte & 0x20) > 0);
      ldebug("  motor on, drive0 = %d", (byte & 0x10) > 0);
      ldebug("  dma_and_interrupt_enable=%02x", byte & 0x08);
      ldebug("  normal_operation=%02x", normal);
      ldebug("  drive_select=%02x", byte & 0x03);
      if (s.drive_type_mask[byte & 0x03] == 0) ldebug("WARNING: non existing drive selected");
      break;
    }
    case 0x3F3: error("io_write ignored: 0x%04x = 0x%02x", address, byte); break;
    case 0x3F4:
      s.data_rate = byte & 0x03;
      // This reset bit needs no second write to release it, so the marker is set and the timer
      // started together.
      if (byte & 0x80) {
        s.main_status_reg &= FD_MS_NDMA;
        s.pending_command = 0xFE;
        DEV_activate_timer(s.timer_handle, 250, 0);
      }
      if (byte & 0x7C) error("write to data rate select register: unsupported bits set");
      break;
    case 0x3F5: write_data_register(byte); break;
    case 0x3F6:
      ldebug("io_write: reserved register 0x3f6 unsupported");
      qx_devices.hard_drive_dev->virt_write_handler(address, value, io_len);
      break;
    case 0x3F7: {
      if ((byte & 0x03) != s.data_rate) info("io_write: config control register: 0x%02x", byte);
      // The rate also scales the step time in calculate_step_delay().
      s.data_rate = byte & 0x03;
      static const char *const rates[4] = {"  500 Kbps", "  300 Kbps", "  250 Kbps", "  1 Mbps"};
      ldebug("%s", rates[s.data_rate]);
      break;
    }
  }
}

void qx_floppy_ctrl_c::write_data_register(u8 value) {
  ldebug("command = 0x%02x", value);
  // During a write without DMA the bytes are sector data, not commands, and must not reach the
  // command array.
  if (non_dma_mode() && (s.pending_command & 0x4F) == 0x45) {
    dma_read_byte(&value);
    lower_interrupt();
    return;
  }
  if (s.command_complete) {
    // A finished command array with a pending command means that the command is still executing or
    // its results are unread. Commands without parameters are different: command_complete stays 0
    // until their results are read, so further bytes take the surplus path below.
    if (s.pending_command != 0) {
      panic("write 0x03f5: receiving new command 0x%02x, old one (0x%02x) pending", value,
            s.pending_command);
    }
    s.command_complete = 0;
    // The command byte occupies entry 0 and counts towards command_size.
    s.command_index = 1;
    // The mask 0x2F keeps the transfer mode and the seek bits and drops ready, direction and busy,
    // of which ready and busy are set again.
    s.main_status_reg = (s.main_status_reg & 0x2F) | FD_MS_RQM | FD_MS_BUSY;
    s.command[0] = value;
    int length = command_length(value);
    // The answer of an earlier invalid command is not the answer of this one.
    if (length >= 0 && (s.status_reg0 & 0xC0) == 0x80) s.status_reg0 = 0;
    if (length > 0) {
      s.command_size = (u8)length;
    } else if (length == 0) {
      // floppy_command() is not run for these, so the pending command is set here for
      // enter_result_phase() to select the answer.
      s.pending_command = value;
      s.command_size = 0;
      enter_result_phase();
    } else {
      if (value == 0x18) {
        ldebug("io_write: 0x3f5: unsupported floppy command 0x%02x", value);
      } else {
        error("io_write: 0x3f5: invalid floppy command 0x%02x", value);
      }
      s.command_size = 0;
      // Bits 7 and 6 as 10 mean an invalid command, which enter_result_phase() answers with this
      // single byte.
      s.status_reg0 = 0x80;
      enter_result_phase();
    }
  } else if (s.command_index < COMMAND_BYTES) {
    // Surplus bytes (after a command without parameters, until its results are read) are dropped
    // once the command array is full.
    s.command[s.command_index++] = value;
  }
  // A one-byte command such as sense interrupt status runs at once, with index 1 and size 1. For
  // commands of size 0 the test fails, since the index is at least 1 by now.
  if (s.command_index == s.command_size) {
    floppy_command();
    s.command_complete = 1;
  }
  ldebug("io_write: diskette controller data");
}

// Carries out a command whose bytes have all arrived. It ends in one of three ways: back in the
// idle phase, in the result phase, or with a timer or DMA request that completes it later.
void qx_floppy_ctrl_c::floppy_command() {
  s.pending_command = s.command[0];
  char dump[80];
  format_bytes(dump, sizeof(dump), "COMMAND: ", s.command, s.command_size);
  ldebug("%s", dump);

  // Bits 0 and 1 select the drive and bit 2 the head, so 0x05 means drive 1, head 1. Commands
  // without this byte must not use the two values.
  unsigned drive = s.command[1] & 0x03;
  u8 head = (s.command[1] >> 2) & 0x01;
  switch (s.pending_command) {
    case 0x03:  // specify
      // The first byte splits into nibbles: 0xAF gives a step rate value of 10 and a head unload
      // value of 15.
      s.SRT = s.command[1] >> 4;
      s.HUT = s.command[1] & 0x0F;
      s.HLT = s.command[2] >> 1;
      if (s.command[2] & 0x01) s.main_status_reg |= FD_MS_NDMA;
      if (non_dma_mode()) error("non DMA mode not fully implemented yet");
      enter_idle_phase();
      return;
    case 0x04:  // sense drive status
      s.head[drive] = head;
      // Bits 0x28 are always reported. Write protection adds 0x40, and an existing drive at
      // cylinder 0 adds 0x10.
      s.status_reg3 = drive | (head << 2) | 0x28;
      if (s.media[drive].write_protected) s.status_reg3 |= 0x40;
      if (s.drive_type_mask[drive] && s.cylinder[drive] == 0) s.status_reg3 |= 0x10;
      enter_result_phase();
      return;
    case 0x07:  // recalibrate
      // Selecting the drive comes first, because reset_changeline() and later timer() work on the
      // selected drive.
      s.DOR = (s.DOR & 0xFC) | drive;
      ldebug("floppy_command(): recalibrate drive %u", drive);
      // The delay depends on the distance still to travel, so it is computed before the cylinder
      // is overwritten.
      DEV_activate_timer(s.timer_handle, calculate_step_delay(drive, 0), 0);
      s.cylinder[drive] = 0;
      // The drive's own bit marks it as seeking, and the missing ready bit holds back the next
      // command. The drive bit outlasts the idle phase and goes when a result byte is read.
      s.main_status_reg = (s.main_status_reg & FD_MS_NDMA) | (1 << drive);
      return;
    case 0x08:  // sense interrupt status
      // After a reset four of these commands report drives 0 to 3 in turn: the counter runs from 4
      // down to 1 and the answers are 0xC0, 0xC1, 0xC2 and 0xC3. This test precedes the interrupt
      // test because reading the first answer already lowers the interrupt.
      if (s.reset_sensei > 0) {
        unsigned answered = 4 - s.reset_sensei;
        s.status_reg0 = (s.status_reg0 & 0xF8) | answered | (s.head[answered & 3] << 2);
        s.reset_sensei--;
      } else if (!s.pending_irq) {
        // Nothing to report, so the command is answered as invalid with one byte instead of two.
        s.status_reg0 = 0x80;
      }
      ldebug("sense interrupt status");
      enter_result_phase();
      return;
    case 0x0F:  // seek
      s.DOR = (s.DOR & 0xFC) | drive;
      s.head[drive] = head;
      DEV_activate_timer(s.timer_handle, calculate_step_delay(drive, s.command[2]), 0);
      s.cylinder[drive] = s.command[2];
      s.main_status_reg = (s.main_status_reg & FD_MS_NDMA) | (1 << drive);
      return;
    case 0x12:  // perpendicular mode
      s.perp_mode = s.command[1];
      info("perpendicular mode: config=0x%02x", s.perp_mode);
      enter_idle_phase();
      return;
    case 0x13:  // configure
      ldebug("configure (eis     = 0x%02x)", s.command[2] & 0x40);
      ldebug("configure (efifo   = 0x%02x)", s.command[2] & 0x20);
      ldebug("configure (no poll = 0x%02x)", s.command[2] & 0x10);
      ldebug("configure (fifothr = 0x%02x)", s.command[2] & 0x0F);
      ldebug("configure (pretrk  = 0x%02x)", s.command[3]);
      s.config = s.command[2];
      s.pretrk = s.command[3];
      enter_idle_phase();
      return;
    case 0x45:
    case 0xC5:
    case 0x46:
    case 0x66:
    case 0xC6:
    case 0xE6: read_write_command(drive); return;
    case 0x4A:  // read ID
      s.head[drive] = head;
      s.DOR = (s.DOR & 0xFC) | drive;
      // Without a motor, drive or medium no timer starts. The command then stays busy and raises
      // no interrupt, so the guest has to time out and reset the controller.
      if (!(s.DOR & (0x10 << drive))) {
        error("floppy_command(): read ID: motor not on");
      } else if (s.drive_type_mask[drive] == 0) {
        error("floppy_command(): read ID: bad drive #%d", drive);
      } else if (!s.media_present[drive]) {
        info("attempt to read sector ID with media not present");
      } else {
        s.status_reg0 = drive | (head << 2);
        DEV_activate_timer(s.timer_handle, sector_time(drive), 0);
      }
      s.main_status_reg = (s.main_status_reg & FD_MS_NDMA) | FD_MS_BUSY;
      return;
    case 0x4D: format_command(drive); return;
    default: panic("You should never get here! cmd = 0x%02x", s.pending_command); return;
  }
}

void qx_floppy_ctrl_c::log_position(const char *first_line) {
  unsigned drive = selected_drive();
  ldebug("%s", first_line);
  ldebug("  drive    = %u", drive);
  ldebug("  head     = %u", s.head[drive]);
  ldebug("  cylinder = %u", s.cylinder[drive]);
  ldebug("  sector   = %u", s.sector[drive]);
}

// Checks the parameters, stores the position and starts the transfer. Bytes 2 to 6 are cylinder,
// head, sector, size code and last sector of the track.
void qx_floppy_ctrl_c::read_write_command(unsigned drive) {
  s.multi_track = s.command[0] >> 7;
  if (!(s.DOR & 0x08)) panic("read/write command with DMA and int disabled");
  // Must precede reset_changeline() and enter_result_phase(), which both take the drive from DOR.
  s.DOR = (s.DOR & 0xFC) | drive;
  if (!(s.DOR & (0x10 << drive))) panic("floppy_command(): read/write: motor not on");
  u8 head = s.command[3] & 0x01;
  u8 cylinder = s.command[2];
  u8 sector = s.command[4];
  u8 sector_size = s.command[5];
  u8 eot = s.command[6];
  ldebug("read/write normal data");
  ldebug("BEFORE");
  ldebug("  drive    = %u", drive);
  ldebug("  head     = %u", head);
  ldebug("  cylinder = %u", cylinder);
  ldebug("  sector   = %u", sector);
  ldebug("  eot      = %u", eot);
  if (s.drive_type_mask[drive] == 0) panic("floppy_command(): read/write: bad drive #%d", drive);

  if (head != ((s.command[1] >> 2) & 0x01)) {
    error("head number in command[1] doesn't match head field");
    // 0x40 reports abnormal termination. The guest gets the usual seven result bytes and an
    // interrupt, and no data moves.
    s.status_reg0 = 0x40 | drive | (s.head[drive] << 2);
    s.status_reg1 = 0x04;
    s.status_reg2 = 0x00;
    enter_result_phase();
    return;
  }
  if (!s.media_present[drive]) {
    info("attempt to read/write sector %u with media not present", sector);
    // Neither results nor an interrupt follow, so to the guest the command appears to hang.
    return;
  }
  // The size code stands for 128 << code bytes; 2 gives the supported 512.
  if (sector_size != 0x02) {
    panic("read/write command: sector size %d not supported", 128 << (sector_size & 0x07));
  }
  const floppy_t &m = s.media[drive];
  if (cylinder >= m.tracks) {
    panic("io: norm r/w parms out of range: sec#%02xh cyl#%02xh eot#%02xh head#%02xh", sector,
          cylinder, eot, head);
    return;
  }
  if (sector > m.sectors_per_track) {
    info("attempt to read/write sector %u past last sector %u", sector, m.sectors_per_track);
    // The result bytes are copied from this state, so the requested position is stored before the
    // result phase. On a medium with 18 sectors per track, sector 19 ends here.
    s.cylinder[drive] = cylinder;
    s.head[drive] = head;
    s.sector[drive] = sector;
    s.status_reg0 = 0x40 | drive | (head << 2);
    s.status_reg1 = 0x04;
    s.status_reg2 = 0x00;
    enter_result_phase();
    return;
  }
  // A transfer that changes cylinder moves the heads like a seek and clears the disk-change bit
  // too.
  if (cylinder != s.cylinder[drive]) {
    ldebug("io: cylinder request != current cylinder");
    reset_changeline();
  }
  // Sectors count from 1, cylinders and heads from 0. On a 1.44M disk cylinder 1, head 0, sector 1
  // is (1 * 2 + 0) * 18 + 1 - 1 = 36. The signed type lets sector 0 of the first track show up as
  // -1 instead of wrapping around.
  s64 logical = ((s64)cylinder * m.heads + head) * m.sectors_per_track + sector - 1;
  if (logical < 0 || logical >= (s64)m.total_sectors) panic("io: logical sector out of bounds");
  if (eot == 0) eot = (u8)m.sectors_per_track;
  s.cylinder[drive] = cylinder;
  s.head[drive] = head;
  s.sector[drive] = sector;
  s.eot[drive] = eot;

  if ((s.command[0] & 0x4F) == 0x46) {
    // sector_offset() is given only the drive, so the position must already be in the state. The
    // buffer is filled now, but the guest gets the data only after the sector time has passed.
    floppy_xfer(drive, sector_offset(drive), s.buffer, 512, FROM_FLOPPY);
    s.main_status_reg = (s.main_status_reg & FD_MS_NDMA) | FD_MS_BUSY;
    if (non_dma_mode()) s.main_status_reg |= FD_MS_RQM | FD_MS_DIO;
    DEV_activate_timer(s.timer_handle, sector_time(drive), 0);
  } else if ((s.command[0] & 0x7F) == 0x45) {
    s.main_status_reg = (s.main_status_reg & FD_MS_NDMA) | FD_MS_BUSY;
    if (non_dma_mode()) {
      s.main_status_reg |= FD_MS_RQM;
    } else {
      // A write needs the guest's data first, so DMA is requested at once and no timer starts
      // here.
      DEV_dma_set_drq(2, 1);
    }
  } else {
    panic("floppy_command(): unknown read/write command");
  }
}

void qx_floppy_ctrl_c::format_command(unsigned drive) {
  s.DOR = (s.DOR & 0xFC) | drive;
  if (!(s.DOR & (0x10 << drive))) panic("floppy_command(): format track: motor not on");
  u8 head = (s.command[1] >> 2) & 0x01;
  s.head[drive] = head;
  s.format_count = s.command[3];
  s.format_fillbyte = s.command[5];
  if (s.drive_type_mask[drive] == 0) panic("floppy_command(): format track: bad drive #%d", drive);
  if (s.command[2] != 0x02) {
    panic("format track: sector size %d not supported", 128 << (s.command[2] & 0x07));
  }
  // Compared while format_count still counts sectors; below it becomes a byte count.
  if (s.format_count != s.media[drive].sectors_per_track) {
    panic("format track: %d sectors/track requested (%d expected)", s.format_count,
          s.media[drive].sectors_per_track);
  }
  if (!s.media_present[drive]) {
    info("attempt to format track with media not present");
    return;
  }
  if (s.media[drive].write_protected) {
    info("attempt to format track with media write-protected");
    s.status_reg0 = 0x40 | drive | (head << 2);
    s.status_reg1 = 0x27;
    s.status_reg2 = 0x31;
    enter_result_phase();
    return;
  }
  // The guest sends four ID bytes per sector, so 18 sectors make 72 bytes. timer() ends the
  // command when the count reaches 0 or the terminal count is set.
  s.format_count = (u8)(s.format_count * 4);
  if (non_dma_mode()) {
    ldebug("non-DMA floppy format unimplemented");
  } else {
    DEV_dma_set_drq(2, 1);
  }
  s.main_status_reg = (s.main_status_reg & FD_MS_NDMA) | FD_MS_BUSY;
  ldebug("format track");
}

// Collects the answer and hands the data register to the guest. Status registers and position have
// to be final by now, because they are copied.
void qx_floppy_ctrl_c::enter_result_phase() {
  unsigned drive = selected_drive();
  s.result_index = 0;
  s.main_status_reg |= FD_MS_RQM | FD_MS_DIO | FD_MS_BUSY;
  // Tested before the pending command, so an invalid status always gives a single byte. That is
  // why write_data_register() clears an old one first.
  if ((s.status_reg0 & 0xC0) == 0x80) {
    s.result_size = 1;
    s.result[0] = s.status_reg0;
  } else {
    switch (s.pending_command) {
      case 0x04:
        s.result_size = 1;
        s.result[0] = s.status_reg3;
        break;
      case 0x08:
        s.result_size = 2;
        s.result[0] = s.status_reg0;
        s.result[1] = s.cylinder[drive];
        break;
      case 0x0E:
        // Fills the whole result array; a longer answer would need larger limits. Entries 4 and 5
        // have the layout of the specify parameters, so 10 and 15 return as 0xAF.
        s.result_size = 10;
        for (unsigned i = 0; i < 4; i++) s.result[i] = s.cylinder[i];
        s.result[4] = (s.SRT << 4) | s.HUT;
        s.result[5] = (s.HLT << 1) | (non_dma_mode() ? 1 : 0);
        s.result[6] = s.eot[drive];
        s.result[7] = (s.lock << 7) | (s.perp_mode & 0x7F);
        s.result[8] = s.config;
        s.result[9] = s.pretrk;
        break;
      case 0x10:
        s.result_size = 1;
        s.result[0] = 0x90;
        break;
      case 0x14:
      case 0x94:
        // Bit 7 is the only difference between the two commands: 0x94 sets the lock and answers
        // 0x10, 0x14 clears it and answers 0.
        s.lock = s.pending_command >> 7;
        s.result_size = 1;
        s.result[0] = (u8)(s.lock << 4);
        break;
      case 0x45:
      case 0x46:
      case 0x4A:
      case 0x4D:
      case 0x66:
      case 0xC5:
      case 0xC6:
      case 0xE6:
        s.result_size = 7;
        s.result[0] = s.status_reg0;
        s.result[1] = s.status_reg1;
        s.result[2] = s.status_reg2;
        s.result[3] = s.cylinder[drive];
        s.result[4] = s.head[drive];
        s.result[5] = s.sector[drive];
        s.result[6] = 2;
        // Only the data, read ID and format commands announce their results by interrupt; the
        // other answers here are simply ready to read.
        raise_interrupt();
        break;
    }
  }
  char dump[80];
  format_bytes(dump, sizeof(dump), "RESULT: ", s.result,
               s.result_size < RESULT_BYTES ? s.result_size : RESULT_BYTES);
  ldebug("%s", dump);
}

// Makes the controller ready for a new command byte. The status registers survive, because sense
// interrupt status reports the outcome of a seek after this phase has begun.
void qx_floppy_ctrl_c::enter_idle_phase() {
  s.command_complete = 1;
  s.command_index = 0;
  s.command_size = 0;
  s.pending_command = 0;
  s.floppy_buffer_index = 0;
  s.main_status_reg = (s.main_status_reg & 0x2F) | FD_MS_RQM;
}

void qx_floppy_ctrl_c::raise_interrupt() {
  DEV_pic_raise_irq(6);
  s.pending_irq = 1;
  // A new interrupt ends the four answers after a reset, so the next sense command reports this
  // event instead.
  s.reset_sensei = 0;
}

void qx_floppy_ctrl_c::lower_interrupt() {
  if (!s.pending_irq) return;
  DEV_pic_lower_irq(6);
  s.pending_irq = 0;
}

// Completes whatever waited for a mechanical delay, chosen by the pending command. An expiry after
// the controller has become idle does nothing.
void qx_floppy_ctrl_c::timer() {
  unsigned drive = selected_drive();
  switch (s.pending_command) {
    case 0x00: return;
    case 0x07:  // recalibrate
      s.status_reg0 = 0x20 | drive;
      // A motor that is off or a drive that does not exist turns the seek-end status 0x20 into
      // 0x70, which adds abnormal termination and equipment check.
      if (!(s.DOR & (0x10 << drive)) || s.drive_type_mask[drive] == 0) s.status_reg0 = 0x70 | drive;
      // Idle comes before the interrupt, so the controller already accepts the sense command when
      // the guest responds.
      enter_idle_phase();
      raise_interrupt();
      return;
    case 0x0F:  // seek
      s.status_reg0 = 0x20 | drive | (s.head[drive] << 2);
      enter_idle_phase();
      raise_interrupt();
      return;
    case 0x45:
    case 0xC5:  // write
      // Runs after a sector has been written. Until the terminal count arrives, DMA is asked for
      // the next sector.
      if (!s.TC) {
        if (!non_dma_mode()) DEV_dma_set_drq(2, 1);
        return;
      }
      s.status_reg1 = 0;
      s.status_reg2 = 0;
      s.status_reg0 = drive | (s.head[drive] << 2);
      ldebug("<<WRITE DONE>>");
      log_position("AFTER");
      enter_result_phase();
      return;
    case 0x4A: enter_result_phase(); return;  // read ID
    case 0x46:
    case 0x66:
    case 0xC6:
    case 0xE6:  // read
      if (non_dma_mode()) {
        s.main_status_reg = (s.main_status_reg & ~FD_MS_BUSY) | FD_MS_RQM | FD_MS_DIO;
      } else {
        // The sector time is over, and the buffered data may now go out.
        DEV_dma_set_drq(2, 1);
      }
      return;
    case 0x4D:  // format
      if (s.format_count == 0 || s.TC) {
        s.format_count = 0;
        s.status_reg0 = drive | (s.head[drive] << 2);
        enter_result_phase();
      } else if (!non_dma_mode()) {
        DEV_dma_set_drq(2, 1);
      }
      return;
    case 0xFE:  // the controller's own reset
      // reset() clears the pending interrupt, the sense counter and status_reg0, so the lines that
      // set them have to follow it.
      reset(RESET_SOFTWARE);
      s.pending_command = 0;
      s.status_reg0 = 0xC0;
      DEV_pic_raise_irq(6);
      s.pending_irq = 1;
      s.reset_sensei = 4;
      return;
    default: panic("floppy:timer(): unknown case %02x", s.pending_command); return;
  }
}

// Returns microseconds. The time per cylinder is (16 - SRT) * 500000 / rate: SRT 13 at 500 kbit/s
// gives 3 * 500000 / 500 = 3000, and 40 cylinders take 120000. A seek to the current cylinder
// still costs one step, so its completion also arrives through the timer.
u32 qx_floppy_ctrl_c::calculate_step_delay(unsigned drive, u8 new_cylinder) {
  s32 one_step = (((s.SRT ^ 0x0F) + 1) * 500000) / drate_in_k[s.data_rate & 3];
  u32 steps = 1;
  if (new_cylinder != s.cylinder[drive]) {
    steps = new_cylinder > s.cylinder[drive] ? new_cylinder - s.cylinder[drive]
                                             : s.cylinder[drive] - new_cylinder;
    reset_changeline();
  }
  return (u32)one_step * steps;
}

void qx_floppy_ctrl_c::reset_changeline() {
  unsigned drive = selected_drive();
  // An empty drive keeps its disk-change bit, so stepping clears the signal only once a disk is
  // in.
  if (s.media_present[drive]) s.DIR[drive] &= ~0x80;
}
