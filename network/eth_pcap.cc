// The host packet-capture back end: the guest's card on a real host network adapter. Frames the
// guest sends go out on the adapter; frames the adapter sees for the card's configured MAC address
// or for broadcast are delivered to the card, every 10 ms of simulated time.
//
// Its configuration word is "win32", as stored configuration files name it; on this host it works
// through libpcap (frame/osdep_pcap). Without the library or the adapter the back end says so and
// the card runs unplugged: sending and receiving do nothing.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/osdep_pcap.h"
#include "network/eth.h"
#include "platform/devmodel.h"
#include "platform/pc_system.h"

namespace {

const u8 broadcast_macaddr[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const int kKernelBufferSize = 512000;
const unsigned kMaxAdapterName = 511;

class qx_win32_pktmover_c : public eth_pktmover_c {
 public:
  qx_win32_pktmover_c(const char *netif, const u8 *macaddr, eth_rx_handler_t rxh,
                      qx_devmodel_c *dev, const char *script);
  ~qx_win32_pktmover_c() override;
  void sendpkt(void *buf, unsigned io_len) override;

 private:
  static void rx_timer_handler(void *this_ptr);
  static void rx_frame(void *this_ptr, const u8 *frame, unsigned caplen);
  void rx_timer();

  int rx_timer_handle = TIMER_HANDLE_NONE;
  osdep_pcap_t *adapter = nullptr;
  u8 cMacAddr[6];
};

eth_locator_for<qx_win32_pktmover_c> qx_win32_match("win32");

qx_win32_pktmover_c::qx_win32_pktmover_c(const char *netif, const u8 *macaddr, eth_rx_handler_t rxh,
                                         qx_devmodel_c *dev, const char *script) {
  (void)script;
  owner = dev;
  rx_callback = rxh;
  owner->info("win32 network driver");
  memcpy(cMacAddr, macaddr, 6);
  std::string why;
  if (!osdep_pcap_load(&why)) {
    owner->panic("Could not load WPCap Drivers for ethernet support!");
    owner->info("%s", why.c_str());
    return;
  }
  const char *name = netif != nullptr ? netif : "";
  if (strlen(name) > kMaxAdapterName) {
    owner->panic("Could not open adapter for ethernet reception");
    owner->info("adapter name longer than %u characters", kMaxAdapterName);
    return;
  }
  adapter = osdep_pcap_open(name, kKernelBufferSize, &why);
  if (adapter == nullptr) {
    owner->panic("Could not open adapter for ethernet reception");
    owner->info("%s: %s", name, why.c_str());
    return;
  }
  rx_timer_handle = qx_pc_system.register_timer(this, rx_timer_handler, 10000, 1, 1, "eth_win32");
}

qx_win32_pktmover_c::~qx_win32_pktmover_c() {
  if (rx_timer_handle != TIMER_HANDLE_NONE) {
    qx_pc_system.deactivate_timer(rx_timer_handle);
    qx_pc_system.unregisterTimer(rx_timer_handle);
  }
  osdep_pcap_close(adapter);
}

void qx_win32_pktmover_c::sendpkt(void *buf, unsigned io_len) {
  if (adapter == nullptr) return;
  std::string why;
  if (!osdep_pcap_send(adapter, static_cast<const u8 *>(buf), io_len, &why))
    fprintf(stderr, "[ETH-WIN32] Error sending packet: %s\n", why.c_str());
}

void qx_win32_pktmover_c::rx_timer_handler(void *this_ptr) {
  static_cast<qx_win32_pktmover_c *>(this_ptr)->rx_timer();
}

void qx_win32_pktmover_c::rx_timer() {
  osdep_pcap_dispatch(adapter, rx_frame, this);
}

void qx_win32_pktmover_c::rx_frame(void *this_ptr, const u8 *frame, unsigned caplen) {
  qx_win32_pktmover_c *self = static_cast<qx_win32_pktmover_c *>(this_ptr);
  if (caplen < 12) return;
  // The guest's own frame seen again on the adapter.
  if (!memcmp(frame + 6, self->cMacAddr, 6)) return;
  if (memcmp(frame, self->cMacAddr, 6) != 0 && memcmp(frame, broadcast_macaddr, 6) != 0) return;
  if (caplen >= 60) {
    self->rx_callback(self->owner, frame, caplen);
    return;
  }
  // A short frame is padded to the Ethernet minimum with zeros.
  u8 padded[60] = {};
  memcpy(padded, frame, caplen);
  self->rx_callback(self->owner, padded, sizeof(padded));
}

}  // namespace

eth_locator_c &qx_win32_locator() {
  return qx_win32_match;
}
