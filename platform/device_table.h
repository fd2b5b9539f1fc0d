#pragma once
// The device table: every device kind the device manager can create, with its entry pair, its
// kind and when the manager creates and destroys it. The machine room owns the machine's table
// and installs it before the machine is built; the manager only walks the table it was given,
// so it knows no device by name.

#include <span>

#include "platform/plugin.h"

typedef int (*plugin_init_fn)(plugin_t *plugin, plugintype_t type, int argc, char *argv[]);
typedef void (*plugin_fini_fn)(void);

struct qx_device_entry_t {
  // The registration name; for a switched device also its entry of "misc.plugin_ctrl".
  const char *name;
  plugintype_t type;  // PLUGTYPE_CORE or PLUGTYPE_OPTIONAL, passed to `init`
  plugin_init_fn init;
  plugin_fini_fn fini;
  // The manager's shut-down calls `fini` of the numbered entries, lowest number first; 0: it does
  // not (optional devices are deleted by the registry, the factories live on).
  unsigned exit_order;
  // Created only with "pci.i440fx_support"; without it a switched entry's switch is turned off.
  bool needs_i440fx;
  // Created when its entry of "misc.plugin_ctrl" is on, with no further condition. The switched
  // devices are created together where the first of them stands in the table, in the order of
  // that list.
  bool switched;
  // A further condition read from the configuration when the walk reaches the entry (after the
  // devices before it exist); null: none.
  bool (*wanted)();
};

typedef std::span<const qx_device_entry_t> qx_device_table_t;
