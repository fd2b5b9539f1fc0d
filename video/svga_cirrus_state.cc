// Cirrus saved state: the extension registers in the saved-state tree, and what is re-derived
// once a saved machine has been read back.
#include <cstdio>
#include <cstring>

#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "video/screen_port.h"
#include "video/svga_cirrus.h"

static void register_bytes(qx_list_c *parent, const char *name, u8 *bytes, int count) {
  qx_list_c *list = new qx_list_c(parent, name, count);
  char child[12];  // "0x" and up to eight hex digits
  for (int i = 0; i < count; i++) {
    snprintf(child, sizeof(child), "0x%02x", i);
    new qx_shadow_num_c(list, child, &bytes[i], 16);
  }
}

void qx_svga_cirrus_c::register_state() {
  qx_list_c *root = SIM ? SIM->get_mirvo_root() : nullptr;
  if (root != nullptr && cirrus_configured()) {
    qx_list_c *list = new qx_list_c(root, "svga_cirrus", "Cirrus SVGA State", 18);
    qx_list_c *crtc_list = new qx_list_c(list, "crtc", 2);
    new qx_shadow_num_c(crtc_list, "index", &crtc.index, 16);
    register_bytes(crtc_list, "reg", crtc.reg, 0x28);
    qx_list_c *seq_list = new qx_list_c(list, "sequencer", 2);
    new qx_shadow_num_c(seq_list, "index", &sequencer.index, 16);
    register_bytes(seq_list, "reg", sequencer.reg, 0x20);
    qx_list_c *ctrl_list = new qx_list_c(list, "control", 4);
    new qx_shadow_num_c(ctrl_list, "index", &control.index, 16);
    register_bytes(ctrl_list, "reg", control.reg, 0x3A);
    new qx_shadow_num_c(ctrl_list, "shadow_reg0", &control.shadow_reg0, 16);
    new qx_shadow_num_c(ctrl_list, "shadow_reg1", &control.shadow_reg1, 16);
    qx_list_c *dac_list = new qx_list_c(list, "hidden_dac", 3);
    new qx_shadow_num_c(dac_list, "lockindex", &hidden_dac.lockindex, 16);
    new qx_shadow_num_c(dac_list, "data", &hidden_dac.data, 16);
    register_bytes(dac_list, "palette", hidden_dac.palette, 48);
    new qx_shadow_bool_c(list, "svga_unlock_special", &svga_unlock_special);
    new qx_shadow_num_c(list, "svga_xres", &svga_xres);
    new qx_shadow_num_c(list, "svga_yres", &svga_yres);
    new qx_shadow_num_c(list, "svga_pitch", &svga_pitch);
    new qx_shadow_num_c(list, "svga_bpp", &svga_bpp);
    new qx_shadow_num_c(list, "svga_dispbpp", &svga_dispbpp);
    new qx_shadow_num_c(list, "bank_base0", &bank_base[0], 16);
    new qx_shadow_num_c(list, "bank_base1", &bank_base[1], 16);
    new qx_shadow_num_c(list, "bank_limit0", &bank_limit[0], 16);
    new qx_shadow_num_c(list, "bank_limit1", &bank_limit[1], 16);
    qx_list_c *cursor = new qx_list_c(list, "hw_cursor", 3);
    new qx_shadow_num_c(cursor, "x", &hw_cursor.x, 16);
    new qx_shadow_num_c(cursor, "y", &hw_cursor.y, 16);
    new qx_shadow_num_c(cursor, "size", &hw_cursor.size, 16);
    if (svga_is_pci) register_pci_state(list, pci_conf);
  }
  qx_vga_c::register_state();
}

void qx_svga_cirrus_c::after_restore_state() {
  if (cirrus_configured()) {
    // A saved state is outside input: keep what it restores within what the registers can
    // express, so that no later access leaves the register files or video memory.
    if (crtc.index > 0x7F) crtc.index &= 0x7F;
    if (svga_bpp != 8 && svga_bpp != 16 && svga_bpp != 24 && svga_bpp != 32) svga_bpp = 8;
    if (hw_cursor.size != 0 && hw_cursor.size != 32 && hw_cursor.size != 64) hw_cursor.size = 0;
    for (unsigned bank = 0; bank < 2; bank++) {
      if (bank_base[bank] >= memory_size || bank_limit[bank] > memory_size - bank_base[bank]) {
        bank_base[bank] = bank_limit[bank] = 0;
      }
    }
    svga_pitch &= 0x3FF8;
    // The largest screen the CRTC registers give is 2048 x 2048.
    if (svga_xres > 2048) svga_xres = 2048;
    if (svga_yres > 2048) svga_yres = 2048;
    // The extended palette is reached through the DAC's colour cycle.
    if (pel.read_data_cycle > 2) pel.read_data_cycle = 0;
    if (pel.write_data_cycle > 2) pel.write_data_cycle = 0;
    svga_unlock_special = svga_unlock_special ? 1 : 0;
    if (svga_is_pci) map_expansion_rom();
  }
  if (!(sequencer.reg[0x07] & 0x01)) {
    qx_vga_c::after_restore_state();
    return;
  }
  if (svga_is_pci) svga_apply_bars(true, true);
  for (unsigned i = 0; i < 256; i++) {
    qx_screen->palette_change(i, pel.data[i].red << 2, pel.data[i].green << 2,
                              pel.data[i].blue << 2);
  }
  svga_mode_dirty = 1;
  svga_update();
}
