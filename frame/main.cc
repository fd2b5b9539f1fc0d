// Program entry: records the arguments, titles the console and hands over to the start-up.
#include "frame/osdep.h"
#include "frame/startup.h"

int main(int argc, char **argv) {
  qx_startup_flags.argc = argc;
  qx_startup_flags.argv = argv;
  qx_set_console_title("Mirvo for Windows - Console");
  return qxmain();
}
