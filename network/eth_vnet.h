#pragma once
// The virtual network: the guest and one virtual host, 192.168.10.1, on a segment inside the
// program. The host answers ARP for its address and ICMP echo, and hands UDP to its services:
// the DHCP server on port 67 (vnet_dhcp.cc) and the TFTP server on port 69 (vnet_tftp.cc). Every
// frame in either direction goes to the readable log "ne2k-pktlog.txt".
//
// Frames from the guest arrive during the card's transmit; the one pending reply is delivered by
// the timer "eth_vnet" after the wire time of both frames. Nothing from the guest is trusted: every
// length is bounded by the frame (an IPv4 total length must lie between 28 and the frame's length
// less the Ethernet header), and TFTP names never leave the TFTP root.

#include <cstdio>

#include "frame/types.h"
#include "network/eth.h"

#define LAYER4_LISTEN_MAX 128
#define QX_VNET_BUFSIZE 2048
#define QX_VNET_PATH_MAX 512

class qx_vnet_pktmover_c;

// The zero-terminated words of a TFTP request after its file name; the last one may end with the
// request.
struct request_words_t {
  const char *word[8];
  unsigned count = 0;
};

typedef void (*layer4_handler_t)(void *this_ptr, const u8 *ipheader, unsigned ipheader_len,
                                 unsigned sourceport, unsigned targetport, const u8 *data,
                                 unsigned data_len);

class qx_vnet_pktmover_c : public eth_pktmover_c {
 public:
  qx_vnet_pktmover_c();
  ~qx_vnet_pktmover_c() override;
  void pktmover_init(const char *netif, const u8 *macaddr, eth_rx_handler_t rxh, qx_devmodel_c *dev,
                     const char *script);
  void sendpkt(void *buf, unsigned io_len) override;

  bool register_layer4_handler(unsigned protocol, unsigned port, layer4_handler_t func);
  bool unregister_layer4_handler(unsigned protocol, unsigned port);
  layer4_handler_t get_layer4_handler(unsigned protocol, unsigned port);

  // One UDP datagram from the virtual host's `source_port` to the guest's `target_port`.
  void host_to_guest_udpipv4_packet(unsigned target_port, unsigned source_port, const u8 *udpdata,
                                    unsigned udpdata_len);

  // For the tests.
  const u8 *get_guest_ip() const { return guest_ip; }
  const u8 *get_host_mac() const { return host_mac; }
  unsigned get_tftp_port() const { return tftp_port; }

 private:
  static void rx_timer_handler(void *this_ptr);
  void rx_timer();

  void guest_to_host(const u8 *buf, unsigned io_len);
  void process_arp(const u8 *buf, unsigned io_len);
  void process_ipv4(const u8 *buf, unsigned io_len);
  void process_icmpipv4(const u8 *ipheader, unsigned ipheader_len, const u8 *l4pkt,
                        unsigned l4pkt_len);
  void process_icmpipv4_echo(const u8 *ipheader, unsigned ipheader_len, const u8 *l4pkt,
                             unsigned l4pkt_len);
  void process_udpipv4(const u8 *ipheader, unsigned ipheader_len, const u8 *l4pkt,
                       unsigned l4pkt_len);
  void process_tcpipv4(const u8 *ipheader, unsigned ipheader_len, const u8 *l4pkt,
                       unsigned l4pkt_len);
  void host_to_guest_arp(u8 *buf, unsigned io_len);
  void host_to_guest_ipv4(u8 *buf, unsigned io_len);
  void host_to_guest(u8 *buf, unsigned io_len);

  // The layer-4 table holds plain functions; this one hands the datagram to the member Handler of
  // the pktmover in this_ptr.
  template <void (qx_vnet_pktmover_c::*Handler)(const u8 *, unsigned, unsigned, unsigned,
                                                const u8 *, unsigned)>
  static void udpipv4_handler(void *this_ptr, const u8 *ipheader, unsigned ipheader_len,
                              unsigned sourceport, unsigned targetport, const u8 *data,
                              unsigned data_len) {
    (static_cast<qx_vnet_pktmover_c *>(this_ptr)->*Handler)(ipheader, ipheader_len, sourceport,
                                                            targetport, data, data_len);
  }

  // DHCP server (vnet_dhcp.cc).
  void udpipv4_dhcp_handler_ns(const u8 *ipheader, unsigned ipheader_len, unsigned sourceport,
                               unsigned targetport, const u8 *data, unsigned data_len);

  // TFTP server (vnet_tftp.cc).
  void udpipv4_tftp_handler_ns(const u8 *ipheader, unsigned ipheader_len, unsigned sourceport,
                               unsigned targetport, const u8 *data, unsigned data_len);
  // The file name of a read or write request (its words after it in `words`, both in `copy`), or
  // null when another transfer runs or the request is malformed (the error is sent).
  const char *tftp_open_request(unsigned sourceport, unsigned targetport, const u8 *data,
                                unsigned data_len, char *copy, request_words_t &words);
  // Takes a requested name as the current file; false (the error sent) when it is too long or
  // leaves the root.
  bool tftp_take_name(unsigned sourceport, unsigned targetport, const char *name);
  void tftp_read_request(unsigned sourceport, unsigned targetport, const u8 *data,
                         unsigned data_len);
  void tftp_write_request(unsigned sourceport, unsigned targetport, const u8 *data,
                          unsigned data_len);
  void tftp_data(unsigned sourceport, unsigned targetport, const u8 *data, unsigned data_len);
  void tftp_send_data(u8 *buffer, unsigned sourceport, unsigned targetport, unsigned block);
  void tftp_send_error(u8 *buffer, unsigned sourceport, unsigned targetport, unsigned code,
                       const char *msg);
  void tftp_send_ack(u8 *buffer, unsigned sourceport, unsigned targetport, unsigned block);
  void tftp_send_optack(u8 *buffer, unsigned sourceport, unsigned targetport, size_t tsize,
                        unsigned blksize);
  // False when the root and the current file name are longer together than QX_VNET_PATH_MAX
  // characters.
  bool tftp_path_fits() const;
  // The block to send for an ACK carrying the 16-bit block number `acked`; 0 when there is none.
  unsigned tftp_block_after(unsigned acked) const;

  char tftp_file_name[QX_VNET_PATH_MAX];
  char tftp_root[QX_VNET_PATH_MAX];
  u32 tftp_is_write;
  u16 tftp_port;
  u32 tftp_blocks_written;  // data blocks stored by the running write
  u32 tftp_block;           // 32-bit number of the last block sent (0: the option acknowledgement)
  unsigned tftp_blksize;    // bytes per block of the current read

  u8 host_mac[6];
  u8 guest_mac[6];
  u8 host_ip[4];
  u8 guest_ip[4];

  struct {
    unsigned ipprotocol;
    unsigned port;
    layer4_handler_t func;
  } l4_table[LAYER4_LISTEN_MAX];
  unsigned l4_table_used;

  int rx_timer_handle;
  u32 last_tx_time;
  FILE *pktlog;

  // The one reply waiting for delivery.
  u8 packet_buffer[QX_VNET_BUFSIZE];
  unsigned packet_len;
};

// 16-bit ones'-complement sum of `len` bytes added to `sum`, carries folded back in (not
// complemented).
u16 vnet_ip_checksum(const u8 *buf, unsigned len, u32 sum = 0);

inline unsigned get_net2(const u8 *p) {
  return ((unsigned)p[0] << 8) | p[1];
}
inline u32 get_net4(const u8 *p) {
  return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | p[3];
}
inline void put_net2(u8 *p, unsigned v) {
  p[0] = (v >> 8) & 0xFF;
  p[1] = v & 0xFF;
}
inline void put_net4(u8 *p, u32 v) {
  p[0] = (v >> 24) & 0xFF;
  p[1] = (v >> 16) & 0xFF;
  p[2] = (v >> 8) & 0xFF;
  p[3] = v & 0xFF;
}

extern const u8 default_host_ipv4addr[4];
extern const u8 default_guest_ipv4addr[4];
