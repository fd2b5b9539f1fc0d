#pragma once
// Network back ends: where the card's frames go and where received frames come from.
//
// A back end takes each frame the card transmits (sendpkt, during the card's port write) and
// delivers frames for the guest through the receive callback, only from its own timer on the
// simulation thread. Back ends are made by name through eth_locator_c::create: "null" logs what
// the guest sends, "win32" is host packet capture (the configuration word is kept so stored
// configuration files keep working; on this host it uses libpcap), "vnet" the virtual network.

#include <cstdio>

#include "frame/types.h"

class qx_devmodel_c;

// Receive callback: one whole Ethernet frame, destination first, no frame check sequence. The
// callee copies the bytes during the call.
typedef void (*eth_rx_handler_t)(void *arg, const void *buf, unsigned len);

class eth_pktmover_c {
 public:
  // The frame's bytes are taken during the call; no pointer to them is kept.
  virtual void sendpkt(void *buf, unsigned io_len) = 0;
  virtual ~eth_pktmover_c() {}

 protected:
  qx_devmodel_c *owner = nullptr;  // its logger carries the back end's messages
  eth_rx_handler_t rx_callback = nullptr;
};

// The back ends by configuration word (null-terminated): the choices of `ethmod`.
extern const char *eth_module_list[];

class eth_locator_c {
 public:
  // The back end named `type` (compared exactly), or null for an unknown name. `netif` is the
  // configured device string and may be null.
  static eth_pktmover_c *create(const char *type, const char *netif, const u8 *macaddr,
                                eth_rx_handler_t rx_callback, qx_devmodel_c *owner,
                                const char *script);

 protected:
  explicit eth_locator_c(const char *type);
  virtual ~eth_locator_c() {}
  virtual eth_pktmover_c *allocate(const char *netif, const u8 *macaddr,
                                   eth_rx_handler_t rx_callback, qx_devmodel_c *owner,
                                   const char *script) = 0;

  static eth_locator_c *all;
  eth_locator_c *next_locator;
  const char *type_name;
};

// The locator of a back end whose packet mover is built straight from the arguments: one static
// instance names the back end, e.g. `eth_locator_for<my_pktmover_c> my_match("name");`.
template <class Mover>
class eth_locator_for : public eth_locator_c {
 public:
  explicit eth_locator_for(const char *type) : eth_locator_c(type) {}

 protected:
  eth_pktmover_c *allocate(const char *netif, const u8 *macaddr, eth_rx_handler_t rx_callback,
                           qx_devmodel_c *owner, const char *script) override {
    return new Mover(netif, macaddr, rx_callback, owner, script);
  }
};

// Appends one frame to a readable packet log and flushes it.
void write_pktlog_txt(FILE *fp, const u8 *buf, unsigned len, bool host_to_guest);

// Writes a MAC address as six lower-case hex pairs joined by ":".
void write_macaddr_txt(FILE *fp, const u8 *mac);
