#include "platform/display_port.h"

qx_display_port_c *qx_display = nullptr;
