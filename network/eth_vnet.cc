/*
 * Plays the virtual host at the far end of the guest's network cable. sendpkt() logs a frame,
 * drops it unless it goes from the guest's MAC to the host's or to broadcast, and passes it up
 * through ARP or IPv4 to ICMP echo or to a UDP handler found in the layer-4 table. Answers go down
 * through the host_to_guest functions into packet_buffer, which the timer later hands to the
 * card's receive callback. Both directions share guest_ip: ARP requests update it and IPv4 answers
 * are addressed to it. pktmover_init() must run before the first frame.
 */
#include "network/eth_vnet.h"

#include <cstring>

#include "platform/devmodel.h"
#include "platform/pc_system.h"

const u8 default_host_ipv4addr[4] = {192, 168, 10, 1};
const u8 default_guest_ipv4addr[4] = {192, 168, 10, 2};
// The order matters: pktmover_init() takes entry 1 as the guest's first address, while is_ours()
// accepts all three as targets.
static const u8 broadcast_ipv4addr[3][4] = {
    {0, 0, 0, 0}, {255, 255, 255, 255}, {192, 168, 10, 255}};
static const u8 broadcast_macaddr[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

#define ETHERNET_TYPE_IPV4 0x0800
#define ETHERNET_TYPE_ARP 0x0806
#define ETHERNET_HEADER_LEN 14

namespace {

class qx_vnet_locator_c : public eth_locator_c {
 public:
  qx_vnet_locator_c() : eth_locator_c("vnet") {}

 protected:
  eth_pktmover_c *allocate(const char *netif, const u8 *macaddr, eth_rx_handler_t rxh,
                           qx_devmodel_c *dev, const char *script) override {
    // Ownership of the new object passes to the caller.
    qx_vnet_pktmover_c *pktmover = new qx_vnet_pktmover_c();
    pktmover->pktmover_init(netif, macaddr, rxh, dev, script);
    return pktmover;
  }
};

qx_vnet_locator_c qx_vnet_match;

}  // namespace

eth_locator_c &qx_vnet_locator() {
  return qx_vnet_match;
}

// `sum` lets two areas be summed as one, as for the UDP pseudo header and datagram. Only the last
// area may have an odd length, because its last byte counts as the high half of a word: 01 02 03
// gives 0102h + 0300h = 0402h. Folding loops because one round can carry again: 1FFFFh becomes
// 10000h, then 1.
u16 vnet_ip_checksum(const u8 *buf, unsigned len, u32 sum) {
  for (unsigned i = 0; i + 1 < len; i += 2) sum += get_net2(buf + i);
  if (len & 1) sum += (u32)buf[len - 1] << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return (u16)sum;
}

qx_vnet_pktmover_c::qx_vnet_pktmover_c()
    : tftp_file_name(),
      tftp_root(),
      tftp_is_write(0),
      tftp_port(0),
      tftp_blocks_written(0),
      tftp_block(0),
      tftp_blksize(512),
      host_mac(),
      guest_mac(),
      host_ip(),
      guest_ip(),
      l4_table(),
      l4_table_used(0),
      rx_timer_handle(TIMER_HANDLE_NONE),
      last_tx_time(0),
      pktlog(nullptr),
      packet_buffer(),
      packet_len(0) {}

qx_vnet_pktmover_c::~qx_vnet_pktmover_c() {
  // The timer holds a pointer to this object, so it must be gone before the object is.
  if (rx_timer_handle != TIMER_HANDLE_NONE) {
    qx_pc_system.deactivate_timer(rx_timer_handle);
    qx_pc_system.unregisterTimer(rx_timer_handle);
  }
  if (pktlog != nullptr) fclose(pktlog);
}

void qx_vnet_pktmover_c::pktmover_init(const char *netif, const u8 *macaddr, eth_rx_handler_t rxh,
                                       qx_devmodel_c *dev, const char *script) {
  (void)script;
  owner = dev;
  rx_callback = rxh;
  owner->info("vnet network driver");
  const char *root = netif != nullptr ? netif : "";
  // The buffer holds 511 characters and the terminator; this check is what keeps the strcpy below
  // within it.
  if (strlen(root) >= sizeof(tftp_root)) {
    // A cut root would name another folder: serve none.
    owner->error("vnet: TFTP root longer than %u characters, TFTP disabled",
                 (unsigned)sizeof(tftp_root) - 1);
    root = "";
  }
  strcpy(tftp_root, root);
  tftp_is_write = 0;
  tftp_port = 0;

  memcpy(guest_mac, macaddr, 6);
  memcpy(host_mac, macaddr, 6);
  // Flipping bit 1 makes the host's MAC differ from the guest's whatever the last byte is: 56h and
  // 57h both give 54h.
  host_mac[5] = (host_mac[5] & 0xFE) ^ 0x02;
  memcpy(host_ip, default_host_ipv4addr, 4);
  // Until the guest's address is learned, IPv4 answers go to 255.255.255.255.
  memcpy(guest_ip, broadcast_ipv4addr[1], 4);

  // Each entry is a plain function made from a member by the udpipv4_handler template, since the
  // table cannot hold member functions. l4_table_used must cover the entries set here, or lookups
  // miss them.
  l4_table[0] = {0x11, 67, udpipv4_handler<&qx_vnet_pktmover_c::udpipv4_dhcp_handler_ns>};
  l4_table[1] = {0x11, 69, udpipv4_handler<&qx_vnet_pktmover_c::udpipv4_tftp_handler_ns>};
  l4_table_used = 2;

  // Registered once here; host_to_guest() starts it anew for each answer.
  rx_timer_handle = qx_pc_system.register_timer(this, rx_timer_handler, 1000, 0, 0, "eth_vnet");

  pktlog = fopen("ne2k-pktlog.txt", "wb");
  if (pktlog == nullptr) {
    owner->panic("ne2k-pktlog.txt failed");
    return;
  }
  fprintf(pktlog, "vnet packetmover readable log file\n");
  fprintf(pktlog, "TFTP root = %s\n", tftp_root);
  fprintf(pktlog, "host MAC address = ");
  write_macaddr_txt(pktlog, host_mac);
  fprintf(pktlog, "\nguest MAC address = ");
  write_macaddr_txt(pktlog, guest_mac);
  fprintf(pktlog, "\n--\n");
  fflush(pktlog);
}

// Runs the whole way up and down before it returns: any immediate answer is already waiting in
// packet_buffer, but reaches the card only when the timer fires.
void qx_vnet_pktmover_c::sendpkt(void *buf, unsigned io_len) {
  guest_to_host(static_cast<const u8 *>(buf), io_len);
}

void qx_vnet_pktmover_c::rx_timer_handler(void *this_ptr) {
  static_cast<qx_vnet_pktmover_c *>(this_ptr)->rx_timer();
}

void qx_vnet_pktmover_c::rx_timer() {
  // The card reads packet_buffer itself. The frame is logged at delivery, not when host_to_guest()
  // stores it.
  rx_callback(owner, packet_buffer, packet_len);
  write_pktlog_txt(pktlog, packet_buffer, packet_len, true);
}

void qx_vnet_pktmover_c::guest_to_host(const u8 *buf, unsigned io_len) {
  write_pktlog_txt(pktlog, buf, io_len, false);
  // Wire time at ten bits per timer unit, with 192 bits of overhead per frame: 60 bytes give (480
  // + 192) / 10 = 67. It is set before the frame is handled because host_to_guest() adds it to the
  // delay within this same call.
  last_tx_time = (io_len * 8 + 192) / 10;
  if (io_len < ETHERNET_HEADER_LEN) return;
  // Frames from another source address are dropped, and so is multicast, which matches neither the
  // host nor the broadcast address.
  if (memcmp(buf + 6, guest_mac, 6) != 0) return;
  if (memcmp(buf, host_mac, 6) != 0 && memcmp(buf, broadcast_macaddr, 6) != 0) return;
  switch (get_net2(buf + 12)) {
    case ETHERNET_TYPE_IPV4: process_ipv4(buf, io_len); break;
    case ETHERNET_TYPE_ARP: process_arp(buf, io_len); break;
  }
}

// ---- ARP ----

void qx_vnet_pktmover_c::process_arp(const u8 *buf, unsigned io_len) {
  // An ARP request for IPv4 over Ethernet is 28 bytes behind the Ethernet header.
  if (io_len < 42) return;
  // The two address lengths come from the frame, so the size is checked again with them: 14 bytes
  // of Ethernet, 8 fixed ARP bytes and two pairs of addresses. Lengths 6 and 4 give 2 * (6 + 4 +
  // 11) = 42.
  if (io_len < 2u * (buf[18] + buf[19] + 11u)) return;
  if (get_net2(buf + 14) != 1 || buf[18] != 6) return;
  unsigned protocol = get_net2(buf + 16);
  if (protocol != ETHERNET_TYPE_IPV4) owner->info("arp: unknown protocol 0x%04x", protocol);
  if (buf[19] != 4) owner->info("arp: unknown address length %u", buf[19]);

  unsigned opcode = get_net2(buf + 20);
  switch (opcode) {
    case 1: break;
    case 2: owner->info("unexpected ARP REPLY"); return;
    case 3: owner->error("RARP is not implemented"); return;
    case 4: owner->info("unexpected RARP REPLY"); return;
    default: owner->info("arp: unknown ARP opcode %04x", opcode); return;
  }
  if (memcmp(buf + 22, guest_mac, 6) != 0) return;
  // The sender address is learned before the target is compared, so a request for some other
  // machine also updates guest_ip, though it gets no reply.
  memcpy(guest_ip, buf + 28, 4);
  if (memcmp(buf + 38, host_ip, 4) != 0) return;

  u8 reply[60] = {};
  // Hardware type, protocol type and both lengths are the same in request and reply; the opcode
  // and the addresses are filled in below. At 60 bytes the reply needs no padding.
  memcpy(reply + 14, buf + 14, 6);
  put_net2(reply + 20, 2);
  memcpy(reply + 22, host_mac, 6);
  memcpy(reply + 28, host_ip, 4);
  memcpy(reply + 32, guest_mac, 6);
  memcpy(reply + 38, buf + 28, 4);
  host_to_guest_arp(reply, sizeof(reply));
}

// ---- IPv4 ----

static bool is_ours(const u8 *addr, const u8 *host_ip) {
  if (!memcmp(addr, host_ip, 4)) return true;
  for (const u8 *b : broadcast_ipv4addr)
    if (!memcmp(addr, b, 4)) return true;
  return false;
}

void qx_vnet_pktmover_c::process_ipv4(const u8 *buf, unsigned io_len) {
  if (io_len < ETHERNET_HEADER_LEN + 20) {
    owner->info("ip packet - too small packet");
    return;
  }
  const u8 *iphdr = buf + ETHERNET_HEADER_LEN;
  if ((iphdr[0] >> 4) != 4) {
    owner->info("ipv%u packet - not implemented", iphdr[0] >> 4);
    return;
  }
  if ((iphdr[0] & 0x0F) != 5) {
    owner->error("ip: option header is not implemented");
    return;
  }
  // The sum includes the stored checksum, which is the complement of the rest, so an intact header
  // adds up to FFFFh.
  if (vnet_ip_checksum(iphdr, 20) != 0xFFFF) {
    owner->info("ip: invalid checksum");
    return;
  }
  if (!is_ours(iphdr + 16, host_ip)) {
    owner->info("target IP address %u.%u.%u.%u is unknown", iphdr[16], iphdr[17], iphdr[18],
                iphdr[19]);
    return;
  }
  // A first or middle fragment has the more-fragments bit, a last one a nonzero offset; either
  // test alone would let some through. The don't-fragment bit (40h) is not tested.
  if ((iphdr[6] & 0x20) || (get_net2(iphdr + 6) & 0x1FFF)) {
    owner->info("ignore fragmented packet!");
    return;
  }
  // Every layer above reads no further than the total length, which must hold the IP header and
  // the smallest UDP or ICMP header and lie inside the frame.
  unsigned total_len = get_net2(iphdr + 2);
  if (total_len < 28 || total_len > io_len - ETHERNET_HEADER_LEN) {
    owner->info("ip: total length %u does not fit a frame of %u bytes", total_len, io_len);
    return;
  }
  const u8 *l4pkt = iphdr + 20;
  // Taken from the total length, not the frame, so Ethernet padding never counts as data: a
  // 60-byte frame with total length 28 gives 8 bytes, not 26.
  unsigned l4pkt_len = total_len - 20;
  switch (iphdr[9]) {
    case 0x01: process_icmpipv4(iphdr, 20, l4pkt, l4pkt_len); break;
    case 0x06: process_tcpipv4(iphdr, 20, l4pkt, l4pkt_len); break;
    case 0x11: process_udpipv4(iphdr, 20, l4pkt, l4pkt_len); break;
    default: owner->info("unknown IP protocol %02x", iphdr[9]); break;
  }
}

void qx_vnet_pktmover_c::process_icmpipv4(const u8 *ipheader, unsigned ipheader_len,
                                          const u8 *l4pkt, unsigned l4pkt_len) {
  if (l4pkt_len < 8) return;
  if (vnet_ip_checksum(l4pkt, l4pkt_len) != 0xFFFF) {
    owner->info("icmp: invalid checksum");
    return;
  }
  unsigned type = l4pkt[0], code = l4pkt[1];
  if (type == 0x08) {
    if (code == 0) process_icmpipv4_echo(ipheader, ipheader_len, l4pkt, l4pkt_len);
    return;
  }
  owner->info("unhandled icmp packet: type=%u code=%u", type, code);
}

void qx_vnet_pktmover_c::process_icmpipv4_echo(const u8 *ipheader, unsigned ipheader_len,
                                               const u8 *l4pkt, unsigned l4pkt_len) {
  u8 reply[128];
  // With 14 and 20 bytes of headers, 94 bytes of ICMP fit, that is 86 bytes of echo data. A longer
  // ping is logged and gets no answer.
  if (ETHERNET_HEADER_LEN + ipheader_len + l4pkt_len > sizeof(reply)) {
    owner->error("icmp echo: size of an echo packet is too long");
    return;
  }
  // The request's IP header is reused; host_to_guest_ipv4() puts in the new addresses and
  // checksum. The identifier, sequence number and data of the ICMP message go back unchanged,
  // which lets the guest match the reply.
  memcpy(reply + ETHERNET_HEADER_LEN, ipheader, ipheader_len);
  u8 *icmp = reply + ETHERNET_HEADER_LEN + ipheader_len;
  memcpy(icmp, l4pkt, l4pkt_len);
  icmp[0] = 0x00;
  // The checksum field must be zero while the sum is taken.
  put_net2(icmp + 2, 0);
  put_net2(icmp + 2, (u16)~vnet_ip_checksum(icmp, l4pkt_len));
  host_to_guest_ipv4(reply, ETHERNET_HEADER_LEN + ipheader_len + l4pkt_len);
}

void qx_vnet_pktmover_c::process_tcpipv4(const u8 *ipheader, unsigned ipheader_len, const u8 *l4pkt,
                                         unsigned l4pkt_len) {
  (void)ipheader;
  (void)ipheader_len;
  (void)l4pkt;
  if (l4pkt_len < 20) return;
  owner->info("tcp packet - not implemented");
}

void qx_vnet_pktmover_c::process_udpipv4(const u8 *ipheader, unsigned ipheader_len, const u8 *l4pkt,
                                         unsigned l4pkt_len) {
  if (l4pkt_len < 8) return;
  unsigned udp_sourceport = get_net2(l4pkt);
  unsigned udp_targetport = get_net2(l4pkt + 2);
  // The target port alone picks the handler. It gets the data behind the 8-byte UDP header, so
  // data_len is 0 for an empty datagram.
  layer4_handler_t func = get_layer4_handler(0x11, udp_targetport);
  if (func == nullptr) {
    owner->info("udp - unhandled port %u", udp_targetport);
    return;
  }
  func(this, ipheader, ipheader_len, udp_sourceport, udp_targetport, l4pkt + 8, l4pkt_len - 8);
}

// ---- To the guest ----

void qx_vnet_pktmover_c::host_to_guest_udpipv4_packet(unsigned target_port, unsigned source_port,
                                                      const u8 *udpdata, unsigned udpdata_len) {
  u8 buf[QX_VNET_BUFSIZE];
  // 42 is 14 bytes of Ethernet, 20 of IP and 8 of UDP, which leaves room for 2006 data bytes.
  if (udpdata_len + 42 > sizeof(buf)) {
    owner->panic("generated udp data is too long");
    return;
  }
  memset(buf, 0, 42);
  u8 *ip = buf + ETHERNET_HEADER_LEN;
  u8 *udp = ip + 20;
  put_net2(udp, source_port);
  put_net2(udp + 2, target_port);
  put_net2(udp + 4, udpdata_len + 8);
  put_net2(udp + 6, 0);
  memcpy(udp + 8, udpdata, udpdata_len);
  u8 pseudo[12];
  // The pseudo header must carry the same addresses that host_to_guest_ipv4() writes into the IP
  // header, or the guest rejects the datagram.
  memcpy(pseudo, host_ip, 4);
  memcpy(pseudo + 4, guest_ip, 4);
  pseudo[8] = 0;
  pseudo[9] = 0x11;
  put_net2(pseudo + 10, udpdata_len + 8);
  u16 sum = vnet_ip_checksum(udp, udpdata_len + 8, vnet_ip_checksum(pseudo, sizeof(pseudo)));
  put_net2(udp + 6, (u16)~sum);

  ip[0] = 0x45;
  ip[1] = 0;
  put_net2(ip + 2, udpdata_len + 28);
  put_net2(ip + 4, 1);
  put_net2(ip + 6, 0);
  ip[8] = 0x07;
  ip[9] = 0x11;
  host_to_guest_ipv4(buf, udpdata_len + 42);
}

// Completes a frame in place. The caller must have set the header length in the low half of the
// first IP byte (45h means 5 * 4 = 20 bytes) and all fields but the addresses and checksum, which
// is taken last because it covers them.
void qx_vnet_pktmover_c::host_to_guest_ipv4(u8 *buf, unsigned io_len) {
  memcpy(buf, guest_mac, 6);
  memcpy(buf + 6, host_mac, 6);
  put_net2(buf + 12, ETHERNET_TYPE_IPV4);
  u8 *ip = buf + ETHERNET_HEADER_LEN;
  ip[0] = (ip[0] & 0x0F) | 0x40;
  unsigned header_len = (ip[0] & 0x0F) * 4;
  put_net2(ip + 10, 0);
  memcpy(ip + 12, host_ip, 4);
  memcpy(ip + 16, guest_ip, 4);
  put_net2(ip + 10, (u16)~vnet_ip_checksum(ip, header_len));
  host_to_guest(buf, io_len);
}

void qx_vnet_pktmover_c::host_to_guest_arp(u8 *buf, unsigned io_len) {
  memcpy(buf, guest_mac, 6);
  memcpy(buf + 6, host_mac, 6);
  put_net2(buf + 12, ETHERNET_TYPE_ARP);
  host_to_guest(buf, io_len);
}

// Keeps a copy, so callers may build frames on the stack. There is room for one answer: another
// call before the timer fires replaces it.
void qx_vnet_pktmover_c::host_to_guest(u8 *buf, unsigned io_len) {
  if (io_len < ETHERNET_HEADER_LEN) {
    owner->panic("host_to_guest: io_len < 14!");
    return;
  }
  if (io_len > sizeof(packet_buffer)) io_len = sizeof(packet_buffer);
  unsigned delay;
  memcpy(packet_buffer, buf, io_len);
  // Short frames are zero-padded to 60 bytes, the Ethernet minimum without the checksum; 67 is
  // what the formula below gives for that length.
  if (io_len < 60) {
    memset(packet_buffer + io_len, 0, 60 - io_len);
    io_len = 60;
    delay = 67;
  } else {
    delay = (io_len * 8 + 192) / 10;
  }
  packet_len = io_len;
  // A 60-byte request with a 60-byte answer waits 67 + 67 + 100 = 234.
  qx_pc_system.activate_timer(rx_timer_handle, delay + last_tx_time + 100, 0);
}

// ---- Layer-4 table ----

bool qx_vnet_pktmover_c::register_layer4_handler(unsigned protocol, unsigned port,
                                                 layer4_handler_t func) {
  if (get_layer4_handler(protocol, port) != nullptr) {
    owner->info("IP protocol 0x%02x port %u is already in use", protocol, port);
    return false;
  }
  unsigned n;
  // The lowest freed slot is reused before the table grows.
  for (n = 0; n < l4_table_used; n++) {
    if (l4_table[n].func == nullptr) break;
  }
  if (n == l4_table_used) {
    if (n >= LAYER4_LISTEN_MAX) {
      owner->error("vnet: LAYER4_LISTEN_MAX is too small");
      return false;
    }
    l4_table_used++;
  }
  l4_table[n] = {protocol, port, func};
  return true;
}

bool qx_vnet_pktmover_c::unregister_layer4_handler(unsigned protocol, unsigned port) {
  for (unsigned n = 0; n < l4_table_used; n++) {
    if (l4_table[n].ipprotocol == protocol && l4_table[n].port == port) {
      // The entry keeps its protocol and port, so a lookup that meets it returns null, the same as
      // no entry. It cannot hide a later registration of that port, which takes the lowest free
      // slot: this one or one before it.
      l4_table[n].func = nullptr;
      return true;
    }
  }
  owner->error("IP protocol 0x%02x port %u is not registered", protocol, port);
  return false;
}

layer4_handler_t qx_vnet_pktmover_c::get_layer4_handler(unsigned protocol, unsigned port) {
  for (unsigned n = 0; n < l4_table_used; n++) {
    if (l4_table[n].ipprotocol == protocol && l4_table[n].port == port) return l4_table[n].func;
  }
  return nullptr;
}
