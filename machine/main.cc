// Program entry: records the arguments, titles the console and hands over to the start-up.
#include "machine/load32bitOShack.h"
#include "host/osdep.h"
#include "machine/startup.h"

int main(int argc, char **argv) {
  qx_startup_flags.argc = argc;
  qx_startup_flags.argv = argv;
  qx_kernel_image_loader = qx_load32bitOSimagehack;
  qx_set_console_title("Mirvo - Console");
  return qxmain();
}
