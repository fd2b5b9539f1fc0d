// The null display: shows nothing and reads no host input. The adapters still draw into the
// shared frame buffer and the shared services (font copy, status items, text snapshot and its
// checker) keep working, so a machine can run and be tested headless.
#include "ui/nogui.h"

#include "frame/paramtree.h"
#include "platform/plugin.h"
#include "frame/siminterface.h"
#include "video/screen_port.h"

static qx_nogui_gui_c *theGui = nullptr;

// The video adapters start the null display through this when none was loaded.
[[maybe_unused]] static const bool kNullDisplayInstalled = [] {
  qx_start_null_display = [] { libnogui_LTX_plugin_init(nullptr, PLUGTYPE_OPTIONAL, 0, nullptr); };
  return true;
}();
extern const bool *const qx_null_display_installed;
const bool *const qx_null_display_installed = &kNullDisplayInstalled;

int libnogui_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)plugin;
  (void)type;
  (void)argc;
  (void)argv;
  // The general logger exists once start-up has begun; before that the plugin logger reports.
  logfunctions *log = genlog ? genlog : pluginlog;
  log->info("installing %s module as the Mirvo GUI", "nogui");
  theGui = new qx_nogui_gui_c();
  qx_gui = theGui;
  return 0;
}

void libnogui_LTX_plugin_fini() {}

void qx_nogui_gui_c::specific_init(int argc, char **argv, unsigned tile_width, unsigned tile_height,
                                   unsigned headerbar_y) {
  (void)argc;
  (void)argv;
  (void)tile_width;
  (void)tile_height;
  (void)headerbar_y;
  put("NGUI");
  qx_param_bool_c *private_colormap =
      SIM ? SIM->get_param_bool("display.private_colormap") : nullptr;
  if (private_colormap && private_colormap->get64()) info("private_colormap option ignored.");
}

// The adapters draw extension modes straight into the frame buffer, so it follows the guest's
// size and depth (bounded by the block, which holds the largest mode).
void qx_nogui_gui_c::dimension_update(unsigned x, unsigned y, unsigned fheight, unsigned fwidth,
                                      unsigned bpp) {
  (void)fheight;
  (void)fwidth;
  fb_width = (u16)(x < QX_FRAME_BUFFER_WIDTH ? x : QX_FRAME_BUFFER_WIDTH);
  fb_height = (u16)(y < QX_FRAME_BUFFER_HEIGHT ? y : QX_FRAME_BUFFER_HEIGHT);
  fb_bpp = (bpp == 15 || bpp == 16 || bpp == 24 || bpp == 32) ? (u8)bpp : 8;
}

void qx_nogui_gui_c::exit() {
  info("qx_nogui_gui_c::exit() not implemented yet.");
}
