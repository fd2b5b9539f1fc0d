// Program entry: records the arguments, titles the console and hands over to the start-up.
#include "machine/load32bitOShack.h"
#include "host/osdep.h"
#include "machine/startup.h"

// The start-up reaches the kernel loader through a weak reference.
[[gnu::used]] static void (*const kLinkedLoader)() = &qx_load32bitOSimagehack;

int main(int argc, char **argv) {
  qx_startup_flags.argc = argc;
  qx_startup_flags.argv = argv;
  qx_set_console_title("Mirvo - Console");
  return qxmain();
}
