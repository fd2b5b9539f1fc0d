// The null display: shows nothing and reads no host input. The adapters still draw into the
// shared frame buffer and the shared services (font copy, status items, text snapshot and its
// checker) keep working, so a machine can run and be tested headless.
#include "ui/nogui.h"

#include "frame/paramtree.h"
#include "platform/plugin.h"
#include "frame/siminterface.h"

static qx_nogui_gui_c *theGui = nullptr;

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

void qx_nogui_gui_c::exit() {
  info("qx_nogui_gui_c::exit() not implemented yet.");
}
