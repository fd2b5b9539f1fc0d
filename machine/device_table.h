#pragma once
// The machine's device table: every device of the PC, in the order the device manager creates
// them. The start-up installs it before the machine is built.

#include "platform/device_table.h"

qx_device_table_t qx_machine_devices();
