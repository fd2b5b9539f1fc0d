// The null back end: the guest is on a wire with nobody else. Every transmitted frame is written
// raw to "ne2k-tx.log" and readably to "ne2k-txdump.txt" in the current folder; nothing is ever
// received.
#include <cstdio>

#include "network/eth.h"
#include "platform/devmodel.h"
#include "platform/pc_system.h"

namespace {

class qx_null_pktmover_c : public eth_pktmover_c {
 public:
  qx_null_pktmover_c(const char *netif, const u8 *macaddr, eth_rx_handler_t rxh, qx_devmodel_c *dev,
                     const char *script);
  ~qx_null_pktmover_c() override;
  void sendpkt(void *buf, unsigned io_len) override;

 private:
  static void rx_timer_handler(void *this_ptr) { (void)this_ptr; }

  int rx_timer_handle;
  FILE *txlog;
  FILE *txdump;
};

eth_locator_for<qx_null_pktmover_c> qx_null_match("null");

qx_null_pktmover_c::qx_null_pktmover_c(const char *netif, const u8 *macaddr, eth_rx_handler_t rxh,
                                       qx_devmodel_c *dev, const char *script) {
  (void)script;
  owner = dev;
  rx_callback = rxh;
  owner->info("null network driver");
  rx_timer_handle = qx_pc_system.register_timer(this, rx_timer_handler, 1000, 1, 1, "eth_null");
  txlog = fopen("ne2k-tx.log", "wb");
  if (txlog == nullptr) owner->panic("open ne2k-tx.log failed");
  txdump = fopen("ne2k-txdump.txt", "wb");
  if (txdump == nullptr) owner->panic("open ne2k-txdump.txt failed");
  if (txdump != nullptr) {
    fprintf(txdump, "null packetmover readable log file\n");
    fprintf(txdump, "net IF = %s\n", netif != nullptr ? netif : "(none)");
    fprintf(txdump, "MAC address = ");
    write_macaddr_txt(txdump, macaddr);
    fprintf(txdump, "\n--\n");
    fflush(txdump);
  }
}

// A back end goes only with its card: the timer is released and the logs are closed.
qx_null_pktmover_c::~qx_null_pktmover_c() {
  qx_pc_system.deactivate_timer(rx_timer_handle);
  qx_pc_system.unregisterTimer(rx_timer_handle);
  if (txlog != nullptr) fclose(txlog);
  if (txdump != nullptr) fclose(txdump);
}

void qx_null_pktmover_c::sendpkt(void *buf, unsigned io_len) {
  owner->ldebug("sendpkt length %u", io_len);
  if (txlog != nullptr && fwrite(buf, io_len, 1, txlog) != 1)
    owner->error("fwrite to txlog failed, io_len = %u", io_len);
  write_pktlog_txt(txdump, static_cast<const u8 *>(buf), io_len, false);
  if (txlog != nullptr) fflush(txlog);
}

}  // namespace

eth_locator_c &qx_null_locator() {
  return qx_null_match;
}
