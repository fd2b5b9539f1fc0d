/*
 * Defines the display globals, both null until a back end sets them.
 */
#include "video/screen_port.h"

qx_screen_port_c *qx_screen = nullptr;

void (*qx_start_null_display)() = nullptr;
