#include "network/eth.h"

#include <cstring>

eth_locator_c *eth_locator_c::all = nullptr;

// The three locators, one per back-end file.
extern eth_locator_c &qx_null_locator();
extern eth_locator_c &qx_win32_locator();
extern eth_locator_c &qx_vnet_locator();

eth_locator_c::eth_locator_c(const char *type) : next_locator(all), type_name(type) {
  all = this;
}

// The back ends' configuration words: the `ethmod` choices offer this list and create()
// allocates from it, so a choice and its back end cannot drift apart.
const char *eth_module_list[] = {"null", "win32", "vnet", nullptr};

eth_pktmover_c *eth_locator_c::create(const char *type, const char *netif, const u8 *macaddr,
                                      eth_rx_handler_t rx_callback, qx_devmodel_c *owner,
                                      const char *script) {
  if (type == nullptr) return nullptr;
  // In the order of eth_module_list; named directly so that the linker keeps every back end.
  eth_locator_c *const known[] = {&qx_null_locator(), &qx_win32_locator(), &qx_vnet_locator()};
  static_assert(
      sizeof(known) / sizeof(known[0]) + 1 == sizeof(eth_module_list) / sizeof(eth_module_list[0]),
      "one back end for each ethmod choice");
  for (unsigned i = 0; i < sizeof(known) / sizeof(known[0]); i++) {
    if (!strcmp(type, eth_module_list[i]))
      return known[i]->allocate(netif, macaddr, rx_callback, owner, script);
  }
  return nullptr;
}

void write_pktlog_txt(FILE *fp, const u8 *buf, unsigned len, bool host_to_guest) {
  if (fp == nullptr) return;
  fprintf(fp,
          host_to_guest ? "a packet from host to guest, length %u\n"
                        : "a packet from guest to host, length %u\n",
          len);
  for (unsigned i = 0; i < len; i++) {
    fprintf(fp, "%02x ", buf[i]);
    if ((i + 1) % 16 == 0 && i + 1 < len) fputc('\n', fp);
  }
  fputs("\n--\n", fp);
  fflush(fp);
}

void write_macaddr_txt(FILE *fp, const u8 *mac) {
  fprintf(fp, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}
