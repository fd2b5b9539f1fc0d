// Cirrus extension registers: the port interface in front of the standard VGA, the CRTC,
// sequencer and graphics-controller extensions, the hidden DAC and the bank registers.
#include <cstring>

#include "video/svga_cirrus.h"

// Uses the global theSvga instead of its argument, so theSvga must be set before a port access
// arrives.
u32 qx_svga_cirrus_c::svga_read_handler(void *this_ptr, u32 address, unsigned io_len) {
  (void)this_ptr;
  return theSvga->svga_read(address, io_len);
}

void qx_svga_cirrus_c::svga_write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len) {
  (void)this_ptr;
  theSvga->svga_write(address, value, io_len);
}

// Answers from the extended registers when they are unlocked and leaves the remaining ports to the
// standard VGA. A word read at an even port becomes two byte reads, low byte first; other wider
// accesses panic.
u32 qx_svga_cirrus_c::svga_read(u32 address, unsigned io_len) {
  if (io_len == 2 && (address & 1) == 0) {
    return svga_read(address, 1) | (svga_read(address + 1, 1) << 8);
  }
  if (io_len != 1) panic("SVGA read: io_len != 1");

  switch (address) {
    case 0x3B4:
    case 0x3D4: return crtc.index;
    case 0x3B5:
    case 0x3D5:
      if (svga_unlock_special) return svga_read_crtc(address, crtc.index) & 0xFF;
      break;
    case 0x3C4:
      // Index bits 5-7 double as the low three bits of the cursor position, so they are rebuilt
      // from the position itself. For x 0x105 the low bits are 5 and the read gives 0xA0 | 0x10 =
      // 0xB0.
      if (svga_unlock_special && (sequencer.index & 0x1E) == 0x10) {
        if (sequencer.index & 1) return ((hw_cursor.y << 5) & 0xFF) | 0x11;
        return ((hw_cursor.x << 5) & 0xFF) | 0x10;
      }
      return sequencer.index;
    case 0x3C5:
      // Index 6 stays reachable while locked because it holds the lock itself.
      if (sequencer.index == 6 || svga_unlock_special) {
        return svga_read_sequencer(address, sequencer.index) & 0xFF;
      }
      break;
    case 0x3C6:
      if (svga_unlock_special) {
        // The fifth read in a row returns the hidden register and restarts the count; the four
        // before it fall through to the standard VGA.
        if (++hidden_dac.lockindex == 5) {
          hidden_dac.lockindex = 0;
          return hidden_dac.data;
        }
      }
      break;
    case 0x3C8: hidden_dac.lockindex = 0; break;
    case 0x3C9:
      if (sequencer.reg[0x12] & 0x02) {
        // SR12 bit 1 diverts this port to the hidden palette of 16 entries. Entry 15, cycle 0 is
        // byte 45, and the entry number advances after the third component.
        u8 value =
            hidden_dac.palette[((pel.read_data_register & 0x0F) * 3 + pel.read_data_cycle) & 0xFF];
        if (++pel.read_data_cycle > 2) {
          pel.read_data_cycle = 0;
          pel.read_data_register++;
        }
        return value;
      }
      break;
    case 0x3CE: return control.index;
    case 0x3CF:
      if (svga_unlock_special) return svga_read_control(address, control.index);
      break;
    default: break;
  }
  return qx_vga_c::read_handler(this, address, io_len);
}

void qx_svga_cirrus_c::svga_write(u32 address, u32 value, unsigned io_len) {
  if (io_len == 2 && (address & 1) == 0) {
    // The index must go out before the data. Word 0x1206 at 3C4h first selects index 6, then
    // writes 0x12 and so unlocks the extensions.
    svga_write(address, value & 0xFF, 1);
    svga_write(address + 1, (value >> 8) & 0xFF, 1);
    return;
  }
  if (io_len != 1) panic("SVGA write: io_len != 1");

  u8 v = (u8)value;
  switch (address) {
    case 0x3B4:
    // Leaves the switch instead of returning, so the base class sees the index as well; later
    // forwarded data writes pass it only the data port.
    case 0x3D4: crtc.index = v & 0x7F; break;
    case 0x3B5:
    case 0x3D5:
      if (svga_unlock_special) {
        svga_write_crtc(address, crtc.index, v);
        return;
      }
      break;
    case 0x3C4: sequencer.index = v; break;
    case 0x3C5:
      if (sequencer.index == 6 || svga_unlock_special) {
        svga_write_sequencer(address, sequencer.index, v);
        return;
      }
      break;
    case 0x3C6:
      if (svga_unlock_special) {
        // The write counts only after exactly four reads of this port. Any write while unlocked
        // restarts the count, and none of them reaches the standard VGA.
        if (hidden_dac.lockindex == 4) hidden_dac.data = v;
        hidden_dac.lockindex = 0;
        return;
      }
      break;
    case 0x3C9:
      // A colour change can affect pixels anywhere, so it is set ahead of the branch and covers
      // both palettes.
      svga_full_redraw = 1;
      if (sequencer.reg[0x12] & 0x02) {
        hidden_dac.palette[((pel.write_data_register & 0x0F) * 3 + pel.write_data_cycle) & 0xFF] =
            v;
        if (++pel.write_data_cycle > 2) {
          pel.write_data_cycle = 0;
          pel.write_data_register++;
        }
        return;
      }
      break;
    case 0x3CE: control.index = v; break;
    case 0x3CF:
      if (svga_unlock_special) {
        svga_write_control(address, control.index, v);
        return;
      }
      break;
    default: break;
  }
  qx_vga_c::write_handler(this, address, value, io_len);
}

u32 qx_svga_cirrus_c::svga_read_crtc(u32 address, unsigned index) {
  if (index > 0x27) {
    ldebug("CRTC index 0x%02x is unknown(read)", index);
    return 0xFFFFFFFF;
  }
  if (index <= 0x18) return qx_vga_c::read_handler(this, address, 1);
  switch (index) {
    // Bit 7: the attribute controller's flip-flop (set: the next 3C0h write is data), which
    // drivers read to bring the controller back to its index state.
    case 0x24: return attribute_ctrl.flip_flop ? 0x80 : 0x00;
    case 0x26: return attribute_ctrl.address & 0x3F;
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x21:
    case 0x23: ldebug("CRTC index 0x%02x is unknown(read)", index); break;
    default: break;
  }
  return crtc.reg[index];
}

// Stores the value here and forwards indexes up to 18h to the base class, which answers the reads
// of those registers. Indexes above 1Dh are dropped.
void qx_svga_cirrus_c::svga_write_crtc(u32 address, unsigned index, u8 value) {
  ldebug("crtc: index 0x%02x write 0x%02x", index, value);
  if (index > 0x1D) {
    ldebug("CRTC index 0x%02x is unknown(write 0x%02x)", index, value);
    return;
  }
  switch (index) {
    case 0x01:
    case 0x07:
    case 0x09:
    case 0x0C:
    case 0x0D:
    case 0x12:
    case 0x1A:
    // Apart from 09h these feed svga_modeupdate(), so the next refresh must work out the mode
    // again. 1Bh, which it also reads, is handled below together with the pitch.
    case 0x1D: svga_mode_dirty = 1; break;
    default: break;
  }
  crtc.reg[index] = value;
  if (index <= 0x18) qx_vga_c::write_handler(this, address, value, 1);
  if (index == 0x13 || index == 0x1B) {
    svga_mode_dirty = 1;
    // Runs after the register is stored, as it reads both back. CR13 counts eight bytes and CR1B
    // bit 4 becomes bit 11: 0x50 gives 640, or 2688 with that bit set.
    svga_pitch = ((u32)crtc.reg[0x13] << 3) | (((u32)crtc.reg[0x1B] & 0x10) << 7);
  }
}

u32 qx_svga_cirrus_c::svga_read_sequencer(u32 address, unsigned index) {
  if (index <= 0x04) return qx_vga_c::read_handler(this, address, 1);
  // Only the low five index bits are compared, since the upper three may carry cursor position
  // bits.
  if ((index & 0x1F) == 0x10) return sequencer.reg[0x10];
  if ((index & 0x1F) == 0x11) return sequencer.reg[0x11];
  switch (index) {
    case 0x06:
    case 0x07:
    case 0x0F:
    case 0x12:
    case 0x13:
    case 0x17: return sequencer.reg[index];
    default: break;
  }
  ldebug("sequencer index 0x%02x is unknown(read)", index);
  return index <= 0x1F ? sequencer.reg[index] : 0xFFFFFFFF;
}

void qx_svga_cirrus_c::svga_write_sequencer(u32 address, unsigned index, u8 value) {
  ldebug("sequencer: index 0x%02x write 0x%02x", index, value);
  // Kept so that the tiles under the old cursor are redrawn too; otherwise its image would stay on
  // the screen.
  u16 old_x = hw_cursor.x, old_y = hw_cursor.y, old_size = hw_cursor.size;
  bool cursor_moved = false;
  if (index == 0x06) {
    // Bit 3 and bits 5-7 are ignored, so 0x1A unlocks as well as 0x12. The register then reads
    // back 0x12 when unlocked and 0x0F when locked, whatever was written.
    if ((value & 0x17) == 0x12) {
      svga_unlock_special = 1;
      sequencer.reg[0x06] = 0x12;
    } else {
      svga_unlock_special = 0;
      sequencer.reg[0x06] = 0x0F;
    }
    return;
  }
  if (index == 0x0F) return;  // DRAM control is read-only
  if ((index & 0x1F) == 0x10) {
    sequencer.reg[0x10] = value;
    // The value supplies bits 3-10 and the index bits 5-7 supply the lowest three: value 0x20 at
    // index 0xB0 gives 0x100 + 5 = 0x105.
    hw_cursor.x = (u16)((value << 3) | (index >> 5));
    cursor_moved = true;
  } else if ((index & 0x1F) == 0x11) {
    sequencer.reg[0x11] = value;
    hw_cursor.y = (u16)((value << 3) | (index >> 5));
    cursor_moved = true;
  } else {
    switch (index) {
      case 0x01:
      case 0x04: svga_mode_dirty = 1; break;
      case 0x07:
        // Writing the same value again does not trigger a mode change and a full redraw.
        if (value != sequencer.reg[0x07]) svga_mode_dirty = 1;
        break;
      case 0x00:
      case 0x02:
      case 0x03:
      case 0x08:
      case 0x09:
      case 0x0A:
      case 0x0B:
      case 0x0C:
      case 0x0D:
      case 0x0E:
      case 0x1B:
      case 0x1C:
      case 0x1D:
      case 0x1E: break;
      case 0x12:
        if (!(value & 0x01)) {
          // Size 0 means no cursor: both redraw_area() and draw_hardware_cursor() return at once
          // on it.
          hw_cursor.size = 0;
        } else {
          hw_cursor.size = (value & 0x04) ? 64 : 32;
        }
        cursor_moved = true;
        break;
      case 0x13: cursor_moved = true; break;
      // Bits 3-5 keep their stored state, so writing 0xFF over 0x00 leaves 0xC7.
      case 0x17: value = (value & ~0x38) | (sequencer.reg[0x17] & 0x38); break;
      default: ldebug("sequencer index 0x%02x is unknown(write 0x%02x)", index, value); break;
    }
    if (index <= 0x1F) sequencer.reg[index] = value;
    if (index <= 0x04) qx_vga_c::write_handler(this, address, value, 1);
  }
  if (cursor_moved) {
    redraw_area(old_x, old_y, old_size, old_size);
    redraw_area(hw_cursor.x, hw_cursor.y, hw_cursor.size, hw_cursor.size);
  }
}

u32 qx_svga_cirrus_c::svga_read_control(u32 address, unsigned index) {
  if (index > 0x39) {
    ldebug("control index 0x%02x is unknown(read)", index);
    return 0xFF;
  }
  switch (index) {
    // These two come from the shadow copies, the same bytes that the extended write modes use as
    // colours.
    case 0x00: return control.shadow_reg0;
    case 0x01: return control.shadow_reg1;
    case 0x05: return control.reg[5];
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x06:
    case 0x07:
    case 0x08: return qx_vga_c::read_handler(this, 0x3CF, 1);
    default: break;
  }
  bool known = (index >= 0x09 && index <= 0x0B) || (index >= 0x10 && index <= 0x15) ||
               (index >= 0x20 && index <= 0x2A) || (index >= 0x2C && index <= 0x35) ||
               index == 0x38 || index == 0x39;
  // An unknown index is only logged; its stored value is still returned.
  if (!known) ldebug("control index 0x%02x is unknown(read)", index);
  (void)address;
  return control.reg[index];
}

void qx_svga_cirrus_c::svga_write_control(u32 address, unsigned index, u8 value) {
  ldebug("control: index 0x%02x write 0x%02x", index, value);
  if (index > 0x33) {
    ldebug("control index 0x%02x is unknown(write 0x%02x)", index, value);
    // 34h to 39h are kept so that they read back, though the write is logged as unknown.
    if (index <= 0x39) control.reg[index] = value;
    return;
  }
  switch (index) {
    case 0x00:
      control.shadow_reg0 = value;
      control.reg[index] = value;
      break;
    case 0x01:
      control.shadow_reg1 = value;
      control.reg[index] = value;
      break;
    case 0x05:
    case 0x06:
      svga_mode_dirty = 1;
      control.reg[index] = value;
      break;
    case 0x09:
    case 0x0A:
    case 0x0B:
      // Must be stored before the banks are worked out, since update_bank_ptr() reads the
      // registers. Both banks are refreshed because in single-bank mode bank 1 follows GR09 too.
      control.reg[index] = value;
      update_bank_ptr(0);
      update_bank_ptr(1);
      break;
    case 0x0C:
    case 0x0D:
    case 0x0E:
    case 0x0F:
    case 0x16:
    case 0x17:
    case 0x18:
    case 0x19:
    case 0x1A:
    case 0x1B:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
      ldebug("control index 0x%02x is unknown(write 0x%02x)", index, value);
      control.reg[index] = value;
      break;
    case 0x21:
    case 0x23:
    case 0x25:
    case 0x27: control.reg[index] = value & 0x1F; break;
    case 0x2A:
      control.reg[index] = value & 0x3F;
      // With GR31 bit 7 set, this write starts the BLT, so the other BLT registers must be loaded
      // before it.
      if (control.reg[0x31] & 0x80) svga_bitblt();
      break;
    case 0x2E: control.reg[index] = value & 0x3F; break;
    case 0x2F:
      if (value & 0xE0) error("BLT WRITE MASK support is not complete (value = 0x%02x)", value);
      control.reg[index] = value;
      break;
    case 0x31: svga_write_blt_status(value); break;
    default: control.reg[index] = value; break;
  }
  // The base class answers reads of 02h-04h and 06h-08h, so it must receive these writes as well.
  if (index <= 0x08) qx_vga_c::write_handler(this, address, value, 1);
}

u8 qx_svga_cirrus_c::svga_mmio_vga_read(u32 offset) {
  ldebug("MMIO vga read - address 0x%04x, value 0x%02x", offset, 0xFF);
  // Offsets map straight onto ports, so 0x0F is 3CFh and 0x14 is 3D4h. Going through svga_read()
  // keeps the lock and the read counters in force here too.
  return (u8)svga_read(0x3C0 + offset, 1);
}

void qx_svga_cirrus_c::svga_mmio_vga_write(u32 offset, u8 value) {
  ldebug("MMIO vga write - address 0x%04x, value 0x%02x", offset, value);
  svga_write(0x3C0 + offset, value, 1);
}

// Sets the start of a bank in video memory and the number of bytes from there to the end. GR0B bit
// 5 selects 16 KB steps instead of 4 KB: register value 0x10 gives 0x40000 instead of 0x10000.
void qx_svga_cirrus_c::update_bank_ptr(u8 bank) {
  bool dual = control.reg[0x0B] & 0x01;
  u32 reg = (dual && bank == 1) ? control.reg[0x0A] : control.reg[0x09];
  u32 offset = (control.reg[0x0B] & 0x20) ? reg << 14 : reg << 12;
  if (offset >= memory_size) {
    error("bank offset %08x is invalid", offset);
    // A limit of 0 closes the bank: no offset is below it, so reads give 0xFF and writes are
    // dropped.
    bank_base[bank] = bank_limit[bank] = 0;
    return;
  }
  u32 limit = memory_size - offset;
  if (!dual && bank == 1) {
    // With a single bank register, bank 1 continues 32 KB after bank 0, so a start of 0x10000 puts
    // it at 0x18000. If no more than 32 KB remain, nothing is left for it and it is closed.
    if (limit > 0x8000) {
      bank_base[1] = offset + 0x8000;
      bank_limit[1] = limit - 0x8000;
    } else {
      bank_base[1] = bank_limit[1] = 0;
    }
    return;
  }
  bank_base[bank] = offset;
  bank_limit[bank] = limit;
}
