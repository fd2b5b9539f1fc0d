// The virtual host's DHCP server (UDP port 67): it gives the configured guest MAC address the one
// address of the segment, 192.168.10.2, names itself as server and router, and points the guest
// at the boot file "pxelinux.0" on its TFTP server. It keeps no lease state. Every OFFER and ACK
// carries the server identifier; no DNS server is named, as the segment answers no DNS.
#include <cstring>

#include "network/eth_vnet.h"
#include "platform/devmodel.h"

// Answers one DHCP datagram from the guest in a single call. The handler checks the fixed header,
// walks the options once to collect what the client said, chooses OFFER, ACK or NAK, then builds
// the reply in a local buffer and sends it padded to a minimum size. The host name and the
// parameter list are kept as pointers into the request, so they are valid only during the call.
// Across calls only guest_ip is changed. Malformed or foreign requests end without a reply.
#define DHCPDISCOVER 1
#define DHCPOFFER 2
#define DHCPREQUEST 3
#define DHCPACK 5
#define DHCPNAK 6

#define BOOTPOPT_PADDING 0
#define BOOTPOPT_SUBNETMASK 1
#define BOOTPOPT_ROUTER_OPTION 3
#define BOOTPOPT_HOST_NAME 12
#define BOOTPOPT_BROADCAST_ADDRESS 28
#define BOOTPOPT_REQUESTED_IP_ADDRESS 50
#define BOOTPOPT_IP_ADDRESS_LEASE_TIME 51
#define BOOTPOPT_DHCP_MESSAGETYPE 53
#define BOOTPOPT_SERVER_IDENTIFIER 54
#define BOOTPOPT_PARAMETER_REQUEST_LIST 55
#define BOOTPOPT_RENEWAL_TIME 58
#define BOOTPOPT_REBINDING_TIME 59
#define BOOTPOPT_END 255

// In seconds, so eight hours; it is also the upper limit for a lease the client asks for.
#define DEFAULT_LEASE_TIME 28800

static const u8 dhcp_magic_cookie[4] = {99, 130, 83, 99};
static const u8 subnetmask_ipv4addr[4] = {255, 255, 255, 0};
static const u8 broadcast_ipv4addr_segment[4] = {192, 168, 10, 255};

void qx_vnet_pktmover_c::udpipv4_dhcp_handler_ns(const u8 *ipheader, unsigned ipheader_len,
                                                 unsigned sourceport, unsigned targetport,
                                                 const u8 *data, unsigned data_len) {
  (void)ipheader;
  (void)ipheader_len;
  // 236 bytes of fixed header plus the 4-byte cookie. This check makes every fixed offset used
  // below readable and keeps data_len - 240 from wrapping.
  if (data_len < 240) return;
  // Only a BOOTP request (1) for Ethernet (1) with 6-byte hardware addresses passes, which the MAC
  // comparison at offset 28 relies on.
  if (data[0] != 1 || data[1] != 1 || data[2] != 6) return;
  if (memcmp(data + 28, guest_mac, 6) != 0) return;
  if (memcmp(data + 236, dhcp_magic_cookie, 4) != 0) return;

  unsigned dhcpmsgtype = 0;
  bool found_leasetime = false;
  // All ones stands for no wish, so the minimum taken later yields the default lease.
  u32 leasetime = 0xFFFFFFFF;
  const u8 *hostname = nullptr;
  unsigned hostname_len = 0;
  bool found_guest_ipaddr = false;
  bool found_server_id = false;
  const u8 *req_list = nullptr;
  unsigned req_list_len = 0;

  const u8 *opts = data + 240;
  unsigned opts_len = data_len - 240;
  unsigned pos = 0;
  // Only the end option leaves this loop normally; options that run out before it make the whole
  // request invalid.
  for (;;) {
    if (pos >= opts_len) {
      owner->error("dhcp: invalid request");
      return;
    }
    unsigned code = opts[pos++];
    // Padding is a lone byte without a length, so it has to be handled before the length is read.
    if (code == BOOTPOPT_PADDING) continue;
    if (code == BOOTPOPT_END) break;
    // The first test ensures that the length byte exists before the second one reads it. The value
    // may end exactly at the end of the data: with opts_len 10 and the length byte at position 7,
    // a length of 2 is accepted and 3 is rejected.
    if (pos >= opts_len || pos + 1 + opts[pos] > opts_len) {
      owner->error("dhcp: invalid request");
      return;
    }
    unsigned len = opts[pos++];
    const u8 *val = opts + pos;
    pos += len;
    switch (code) {
      case BOOTPOPT_HOST_NAME:
        if (len > 0) {
          // The name is not zero-terminated, so its length must travel with it.
          hostname = val;
          hostname_len = len;
        }
        break;
      case BOOTPOPT_REQUESTED_IP_ADDRESS:
        if (len == 4 && !memcmp(val, default_guest_ipv4addr, 4)) {
          // This takes effect while parsing, before the message type is known; a DISCOVER
          // overwrites it again below.
          memcpy(guest_ip, default_guest_ipv4addr, 4);
          found_guest_ipaddr = true;
        }
        break;
      case BOOTPOPT_IP_ADDRESS_LEASE_TIME:
        if (len == 4) {
          leasetime = get_net4(val);
          found_leasetime = true;
        }
        break;
      case BOOTPOPT_DHCP_MESSAGETYPE:
        if (len == 1) dhcpmsgtype = val[0];
        break;
      case BOOTPOPT_SERVER_IDENTIFIER:
        if (len == 4) {
          // The client has chosen a different server, so silence is the right answer, not a NAK.
          if (memcmp(val, host_ip, 4) != 0) {
            owner->info("dhcp: request to another server");
            return;
          }
          found_server_id = true;
        }
        break;
      case BOOTPOPT_PARAMETER_REQUEST_LIST:
        if (len > 0) {
          req_list = val;
          req_list_len = len;
        }
        break;
      default: owner->error("extcode %d not supported yet", code); break;
    }
  }

  // A DISCOVER that carries a host name fills all three entries; another forced option needs a
  // larger array.
  u8 extcodes[3];
  unsigned extcodes_len = 0;
  unsigned reply_type;
  switch (dhcpmsgtype) {
    case DHCPDISCOVER:
      owner->info("dhcp server: DHCPDISCOVER");
      // An offer assigns nothing yet, so the guest address goes back to all ones.
      memset(guest_ip, 0xFF, 4);
      reply_type = DHCPOFFER;
      extcodes[extcodes_len++] = BOOTPOPT_IP_ADDRESS_LEASE_TIME;
      extcodes[extcodes_len++] = BOOTPOPT_SERVER_IDENTIFIER;
      if (hostname != nullptr) extcodes[extcodes_len++] = BOOTPOPT_HOST_NAME;
      break;
    case DHCPREQUEST:
      owner->info("dhcp server: DHCPREQUEST");
      // Every ACK names its server: a client in the SELECTING state (RFC 2131 4.3.1) drops
      // one without the server identifier.
      if (found_server_id || found_guest_ipaddr || !memcmp(data + 12, default_guest_ipv4addr, 4)) {
        // One sign is enough: our server identifier, the requested address, or the address already
        // in the client's own field at offset 12, as a renewing client sends it.
        reply_type = DHCPACK;
        extcodes[extcodes_len++] = BOOTPOPT_IP_ADDRESS_LEASE_TIME;
        extcodes[extcodes_len++] = BOOTPOPT_SERVER_IDENTIFIER;
      } else {
        reply_type = DHCPNAK;
        if (found_leasetime) extcodes[extcodes_len++] = BOOTPOPT_IP_ADDRESS_LEASE_TIME;
        extcodes[extcodes_len++] = BOOTPOPT_SERVER_IDENTIFIER;
      }
      break;
    default: owner->error("dhcp server: unsupported message type %u", dhcpmsgtype); return;
  }

  // 240 bytes up to the cookie, 3 for the message type and 333 for the remaining options. Zero
  // filling matters, since unset header fields and the tail are sent as they are.
  u8 replybuf[576] = {};
  replybuf[0] = 2;
  replybuf[1] = 1;
  replybuf[2] = 6;
  // The transaction number is echoed so that the client can match the reply to its request.
  memcpy(replybuf + 4, data + 4, 4);
  memcpy(replybuf + 16, default_guest_ipv4addr, 4);
  memcpy(replybuf + 20, host_ip, 4);
  memcpy(replybuf + 28, data + 28, 6);
  memcpy(replybuf + 44, "vnet", 4);
  memcpy(replybuf + 108, "pxelinux.0", 10);
  memcpy(replybuf + 236, dhcp_magic_cookie, 4);
  u8 *p = replybuf + 240;
  *p++ = BOOTPOPT_DHCP_MESSAGETYPE;
  *p++ = 1;
  *p++ = (u8)reply_type;
  // Room for the options after the message type, the end option included.
  unsigned opts_left = 333;

  // Writes without checking for room: the caller must have compared opts_left with 6 first. The
  // pointer and the remaining count have to move together, or that check loses its meaning.
  auto put_addr_option = [&](unsigned code, const u8 *addr) {
    *p++ = (u8)code;
    *p++ = 4;
    memcpy(p, addr, 4);
    p += 4;
    opts_left -= 6;
  };
  auto put_num_option = [&](unsigned code, u32 value) {
    u8 v[4];
    put_net4(v, value);
    put_addr_option(code, v);
  };

  // The client's list comes first, then the forced codes. With three requested and two forced, i =
  // 0-2 reads the list and 3-4 reads extcodes.
  for (unsigned i = 0; i < req_list_len + extcodes_len; i++) {
    unsigned code = i < req_list_len ? req_list[i] : extcodes[i - req_list_len];
    // Doubles as the supported flag: a code left at null is logged and skipped, so a new option
    // needs a case in both switches.
    const char *what = nullptr;
    switch (code) {
      case BOOTPOPT_SUBNETMASK: what = "provide BOOTPOPT_SUBNETMASK"; break;
      case BOOTPOPT_ROUTER_OPTION: what = "provide BOOTPOPT_ROUTER_OPTION"; break;
      case BOOTPOPT_HOST_NAME:
        if (hostname != nullptr) what = "provide BOOTPOPT_HOST_NAME";
        break;
      case BOOTPOPT_BROADCAST_ADDRESS: what = "provide BOOTPOPT_BROADCAST_ADDRESS"; break;
      case BOOTPOPT_IP_ADDRESS_LEASE_TIME: what = "provide BOOTPOPT_IP_ADDRESS_LEASE_TIME"; break;
      case BOOTPOPT_SERVER_IDENTIFIER: what = "provide BOOTPOPT_SERVER_IDENTIFIER"; break;
      case BOOTPOPT_RENEWAL_TIME: what = "provide BOOTPOPT_RENEWAL_TIME"; break;
      case BOOTPOPT_REBINDING_TIME: what = "provide BOOTPOPT_REBINDING_TIME"; break;
      case BOOTPOPT_PADDING: continue;
    }
    if (what == nullptr) {
      owner->error("dhcp server: requested parameter %u not supported yet", code);
      continue;
    }
    owner->info("%s", what);
    // Code and length bytes plus the value, so a 6-letter host name needs 8. A long list of
    // repeated codes can use up the buffer: 55 address options take 330 of the 333 bytes, and the
    // next one abandons the reply.
    unsigned need = code == BOOTPOPT_HOST_NAME ? hostname_len + 2 : 6;
    if (opts_left < need) {
      owner->error("option buffer is insufficient");
      return;
    }
    switch (code) {
      case BOOTPOPT_SUBNETMASK: put_addr_option(code, subnetmask_ipv4addr); break;
      case BOOTPOPT_ROUTER_OPTION: put_addr_option(code, host_ip); break;
      case BOOTPOPT_HOST_NAME:
        *p++ = (u8)code;
        *p++ = (u8)hostname_len;
        memcpy(p, hostname, hostname_len);
        p += hostname_len;
        opts_left -= hostname_len + 2;
        break;
      case BOOTPOPT_BROADCAST_ADDRESS: put_addr_option(code, broadcast_ipv4addr_segment); break;
      case BOOTPOPT_IP_ADDRESS_LEASE_TIME:
        // A wish for 3600 seconds is granted, while 86400 or no wish gives 28800.
        put_num_option(code, leasetime < DEFAULT_LEASE_TIME ? leasetime : DEFAULT_LEASE_TIME);
        break;
      case BOOTPOPT_SERVER_IDENTIFIER: put_addr_option(code, host_ip); break;
      case BOOTPOPT_RENEWAL_TIME: put_num_option(code, 600); break;
      case BOOTPOPT_REBINDING_TIME: put_num_option(code, 1800); break;
    }
  }
  if (opts_left < 1) {
    owner->error("option buffer is insufficient");
    return;
  }
  *p++ = BOOTPOPT_END;
  unsigned reply_len = (unsigned)(p - replybuf);
  // The added bytes are still zero, which reads as padding after the end option. 548 is a 576-byte
  // IP datagram less 20 bytes of IP and 8 of UDP header, and it lies within replybuf.
  if (reply_len < 548) reply_len = 548;
  host_to_guest_udpipv4_packet(sourceport, targetport, replybuf, reply_len);
}
