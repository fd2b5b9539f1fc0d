#include "video/screen_port.h"

qx_screen_port_c *qx_screen = nullptr;
