#pragma once
// Device tables for test programs that build a machine: the machine's own table with some
// devices' entries swapped for the program's (one that installs a test double, or one that loads
// nothing), so that every other device is created under the machine's own conditions.

#include <cstring>
#include <initializer_list>
#include <vector>

#include "machine/device_table.h"

struct device_swap_t {
  const char *name;
  plugin_init_fn init;
};

inline int load_no_device(plugin_t *, plugintype_t, int, char *[]) {
  return 0;
}

inline void unload_no_device() {}

// The swapped devices' exits do nothing: their fakes belong to the program.
inline std::vector<qx_device_entry_t> machine_devices_with(
    std::initializer_list<device_swap_t> swaps) {
  qx_device_table_t machine = qx_machine_devices();
  std::vector<qx_device_entry_t> table(machine.begin(), machine.end());
  for (const device_swap_t &swap : swaps) {
    for (qx_device_entry_t &entry : table) {
      if (std::strcmp(entry.name, swap.name) != 0) continue;
      entry.init = swap.init;
      entry.fini = unload_no_device;
    }
  }
  return table;
}
