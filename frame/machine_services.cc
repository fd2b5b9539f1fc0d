/*
 * Defines the shared hook table, whose entries all start null.
 */
#include "frame/machine_services.h"

qx_machine_services_t qx_machine_services = {};
