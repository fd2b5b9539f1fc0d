// The virtual network: ARP, IPv4, ICMP echo, UDP dispatch, the DHCP server, the delivery timing
// and the packet log; frames that claim more than they hold are dropped.
#include "network/eth_vnet.h"

#include <gtest/gtest.h>

#include "tests/network/vnet_fixture.h"

using namespace net_test;

namespace {

// For the three bytes tried here, the expected host byte is the guest's with its two low bits
// inverted and bit 0 then cleared: 0x33 gives 0x30, 0x02 gives 0x01 and so 0x00, 0x01 gives 0x02.
// It differs from the guest's byte in all three, so the two stations do not share an address.
TEST_F(VnetTest, HostMacFollowsTheGuestMac) {
  const struct { u8 last, host_last; } cases[] = {{0x33, 0x30}, {0x02, 0x00}, {0x01, 0x02}};
  for (auto &c : cases) {
    u8 mac[6] = {0x00, 0x0C, 0x29, 0x11, 0x22, c.last};
    make(mac);
    EXPECT_EQ(vnet->get_host_mac()[5], c.host_last);
    EXPECT_EQ(memcmp(vnet->get_host_mac(), mac, 5), 0);
  }
}

TEST_F(VnetTest, ArpRequestForTheHostIsAnsweredAfterBothWireTimes) {
  send(arp_request(kGuestMac, kGuestIp, kHostIp));
  // replies() advances the machine clock, so the waits add up: 233 us is one short of 67 + 67 +
  // 100 = 234, and the single microsecond after it must bring the frame.
  EXPECT_TRUE(replies(233).empty());
  std::vector<bytes_t> r = replies(1);
  ASSERT_EQ(r.size(), 1u) << "67 + 67 + 100 us after a 60-byte request";
  const bytes_t &f = r[0];
  ASSERT_EQ(f.size(), 60u);
  EXPECT_EQ(bytes_t(f.begin(), f.begin() + 6), bytes_t(kGuestMac, kGuestMac + 6));
  EXPECT_EQ(get16(f, 12), 0x0806u);
  // The ARP body starts at 14, so 20 is its opcode (2 means reply), 22 and 28 the sender's MAC and
  // IP, and 38 the target's IP.
  EXPECT_EQ(get16(f, 20), 2u);
  EXPECT_EQ(bytes_t(f.begin() + 22, f.begin() + 28),
            bytes_t(vnet->get_host_mac(), vnet->get_host_mac() + 6));
  EXPECT_EQ(bytes_t(f.begin() + 28, f.begin() + 32), bytes_t(kHostIp, kHostIp + 4));
  EXPECT_EQ(bytes_t(f.begin() + 38, f.begin() + 42), bytes_t(kGuestIp, kGuestIp + 4));

  const u8 other[4] = {192, 168, 10, 5};
  send(arp_request(kGuestMac, kGuestIp, other));
  EXPECT_TRUE(replies().empty());
  EXPECT_EQ(memcmp(vnet->get_guest_ip(), kGuestIp, 4), 0);
}

TEST_F(VnetTest, PingIsAnsweredUpToTheEchoBufferSize) {
  send(arp_request(kGuestMac, kGuestIp, kHostIp));
  replies();
  bytes_t req = ethernet(vnet->get_host_mac(), kGuestMac, 0x0800,
                         ipv4(kGuestIp, kHostIp, 1, icmp_echo(0x77, 1, 56)));
  // 14 Ethernet + 20 IP + 8 ICMP + 56 data bytes; the ICMP part therefore starts at 34 and is 64
  // bytes long.
  ASSERT_EQ(req.size(), 98u);
  send(req);
  std::vector<bytes_t> r = replies();
  ASSERT_EQ(r.size(), 1u);
  const bytes_t &f = r[0];
  ASSERT_EQ(f.size(), 98u);
  EXPECT_EQ(checksum(&f[14], 20), 0);
  EXPECT_EQ(bytes_t(f.begin() + 26, f.begin() + 30), bytes_t(kHostIp, kHostIp + 4));
  EXPECT_EQ(bytes_t(f.begin() + 30, f.begin() + 34), bytes_t(kGuestIp, kGuestIp + 4));
  EXPECT_EQ(f[34], 0) << "echo reply";
  EXPECT_EQ(checksum(&f[34], 64), 0);
  // Id, sequence and data start at 38 and come back unchanged. Type and checksum, at 34 to 37,
  // differ between request and reply and are left out.
  EXPECT_EQ(bytes_t(f.begin() + 38, f.end()), bytes_t(req.begin() + 38, req.end()));

  test_support::log_capture_t log;
  // 100 data bytes make a 108-byte ICMP message, which is logged and dropped whole, not answered
  // in part.
  send(ethernet(vnet->get_host_mac(), kGuestMac, 0x0800,
                ipv4(kGuestIp, kHostIp, 1, icmp_echo(0x77, 2, 100))));
  EXPECT_TRUE(replies().empty());
  EXPECT_TRUE(log.contains("icmp echo: size of an echo packet is too long"));
}

TEST_F(VnetTest, AddressesAndPortsThatNobodyServes) {
  test_support::log_capture_t log;
  const u8 unknown[4] = {192, 168, 10, 7};
  send(guest_udp(1000, 53, text("x"), unknown));
  // The line is looked for before replies() runs the clock: the address check happens inside
  // sendpkt, and only a delivery needs machine time.
  EXPECT_TRUE(log.contains("target IP address 192.168.10.7 is unknown"));
  const u8 segment_broadcast[4] = {192, 168, 10, 255};
  send(guest_udp(1000, 53, text("x"), segment_broadcast));
  EXPECT_TRUE(log.contains("udp - unhandled port 53"));
  EXPECT_TRUE(replies().empty());
}

TEST_F(VnetTest, FramesFromAnotherStationAreLoggedAndIgnored) {
  const u8 stranger[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x09};
  send(arp_request(stranger, kGuestIp, kHostIp));
  EXPECT_TRUE(replies().empty());
  // The relative name works because the scratch folder is the current folder. The back end is
  // still alive, so its lines must reach the file without waiting for its destructor.
  std::string log = test_support::read_file("ne2k-pktlog.txt");
  EXPECT_EQ(log.find("vnet packetmover readable log file\nTFTP root = " + root +
                     "\nhost MAC address = 00:0c:29:11:22:30\n"
                     "guest MAC address = 00:0c:29:11:22:33\n--\n"),
            0u)
      << log;
  EXPECT_NE(log.find("a packet from guest to host, length 60\nff ff ff ff ff ff 02 00"),
            std::string::npos);
}

// Some rows start as whole frames or empty and are damaged below by index, so the row order and
// the numbers after the table must change together.
TEST_F(VnetTest, LengthsThatClaimMoreThanTheFrameHoldsAreDropped) {
  struct {
    const char *what;
    bytes_t frame;
    const char *log_line;
  } cases[] = {
      {"total length past the frame", guest_udp(1000, 67, bytes_t(300, 0)), "ip: total length"},
      {"total length below the UDP header", guest_udp(1000, 67, {}), "ip: total length"},
      {"ping longer than the frame", {}, "ip: total length"},
      {"short ARP", arp_request(kGuestMac, kGuestIp, kHostIp), nullptr},
  };
  // Offset 16 is the IP total length: it claims 60000 bytes while the cut leaves 300 after the
  // Ethernet header.
  put16(cases[0].frame, 16, 60000);
  cases[0].frame.resize(14 + 300);
  // The checksum covers its own field, which must be zero while the sum is taken. With a valid
  // header checksum, the length alone decides the outcome.
  put16(cases[0].frame, 24, 0);
  put16(cases[0].frame, 24, checksum(&cases[0].frame[14], 20));
  // 27 is the 20-byte IP header and 7 more, one fewer than a UDP header takes.
  put16(cases[1].frame, 16, 27);
  put16(cases[1].frame, 24, 0);
  put16(cases[1].frame, 24, checksum(&cases[1].frame[14], 20));
  cases[2].frame = ethernet(vnet->get_host_mac(), kGuestMac, 0x0800,
                            ipv4(kGuestIp, kHostIp, 1, icmp_echo(1, 1, 56)));
  cases[2].frame.resize(60);
  // An ARP frame needs 14 + 28 = 42 bytes; this one lacks the last byte of the target address.
  cases[3].frame.resize(41);
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    test_support::log_capture_t log;
    send(c.frame);
    EXPECT_TRUE(replies().empty());
    if (c.log_line) {
      EXPECT_TRUE(log.contains(c.log_line)) << log.text();
    }
  }
}

TEST_F(VnetTest, LayerFourTable) {
  auto handler = [](void *, const u8 *, unsigned, unsigned, unsigned, const u8 *, unsigned) {};
  EXPECT_FALSE(vnet->register_layer4_handler(17, 67, handler)) << "DHCP holds port 67";
  EXPECT_TRUE(vnet->register_layer4_handler(17, 53, handler));
  EXPECT_TRUE(vnet->unregister_layer4_handler(17, 53));
  EXPECT_EQ(vnet->get_layer4_handler(17, 53), nullptr);
  EXPECT_FALSE(vnet->unregister_layer4_handler(17, 54));
  EXPECT_TRUE(vnet->register_layer4_handler(17, 53, handler));
}

// ---- DHCP ----

struct dhcp_opts_t {
  // Message type, sent as option 53: 1 is discover and 3 request. Answers carry 2 for offer, 5 for
  // ACK and 6 for NAK.
  unsigned type;
  bytes_t extra;  // further options, as code, length, value
};

// The fixed part is 240 bytes, ending in the cookie 99 130 83 99; the client's MAC sits at 28.
// Passing another `cookie0` spoils the cookie alone. With no extra options the message is 240 + 3
// + 1 = 244 bytes.
bytes_t dhcp_message(const dhcp_opts_t &o, const u8 *mac = kGuestMac, u8 cookie0 = 99) {
  bytes_t m(240, 0);
  m[0] = 1;
  m[1] = 1;
  m[2] = 6;
  m[4] = 0xDE;
  m[5] = 0xAD;
  m[6] = 0xBE;
  m[7] = 0xEF;
  memcpy(&m[28], mac, 6);
  m[236] = cookie0;
  m[237] = 130;
  m[238] = 83;
  m[239] = 99;
  m.insert(m.end(), {53, 1, (u8)o.type});
  m.insert(m.end(), o.extra.begin(), o.extra.end());
  m.push_back(255);
  return m;
}

// The options of a reply, as (code, value) in order, up to the end option.
std::vector<std::pair<unsigned, bytes_t>> dhcp_options(const bytes_t &reply) {
  std::vector<std::pair<unsigned, bytes_t>> out;
  // Options follow the fixed part. An empty reply never enters the loop and gives an empty list,
  // so callers check the size before indexing. Padding after the end option is not read.
  for (size_t pos = 240; pos < reply.size();) {
    unsigned code = reply[pos++];
    if (code == 255) {
      out.push_back({255, {}});
      break;
    }
    unsigned len = reply[pos++];
    out.push_back({code, bytes_t(reply.begin() + pos, reply.begin() + pos + len)});
    pos += len;
  }
  return out;
}

class DhcpTest : public VnetTest {
 protected:
  // The reply to a message from port 68, or empty.
  bytes_t exchange(const bytes_t &msg, const u8 *src_ip = kZeroIp) {
    send(guest_udp(68, 67, msg, kBroadcastIp, src_ip));
    std::vector<bytes_t> r = replies();
    if (r.empty()) return {};
    // The destination IP is at 14 + 16 = 30. Without a reply, `dst_ip` keeps the value of the
    // exchange before.
    dst_ip.assign(r[0].begin() + 30, r[0].begin() + 34);
    return udp_payload(r[0], 67, 68);
  }
  static std::vector<unsigned> codes(const bytes_t &reply) {
    std::vector<unsigned> c;
    for (auto &o : dhcp_options(reply)) c.push_back(o.first);
    return c;
  }
  bytes_t dst_ip;
};

bytes_t be32(u32 v) {
  return {(u8)(v >> 24), (u8)(v >> 16), (u8)(v >> 8), (u8)v};
}

TEST_F(DhcpTest, DiscoverGetsAnOfferOfTheGuestAddress) {
  bytes_t offer = exchange(dhcp_message({1, {}}));
  // With 28 bytes of IP and UDP headers this is a 576-byte packet, although the options end long
  // before.
  ASSERT_EQ(offer.size(), 548u);
  EXPECT_EQ(offer[0], 2);
  EXPECT_EQ(bytes_t(offer.begin() + 4, offer.begin() + 8), (bytes_t{0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_EQ(bytes_t(offer.begin() + 16, offer.begin() + 20), bytes_t(kGuestIp, kGuestIp + 4));
  EXPECT_EQ(bytes_t(offer.begin() + 20, offer.begin() + 24), bytes_t(kHostIp, kHostIp + 4));
  EXPECT_STREQ(reinterpret_cast<const char *>(&offer[108]), "pxelinux.0");
  EXPECT_EQ(dst_ip, bytes_t(kBroadcastIp, kBroadcastIp + 4));
  auto opts = dhcp_options(offer);
  ASSERT_EQ(opts.size(), 4u);
  EXPECT_EQ(opts[0], (std::pair<unsigned, bytes_t>{53, {2}}));
  EXPECT_EQ(opts[1], (std::pair<unsigned, bytes_t>{51, be32(28800)}));
  EXPECT_EQ(opts[2], (std::pair<unsigned, bytes_t>{54, bytes_t(kHostIp, kHostIp + 4)}));
  EXPECT_EQ(opts[3].first, 255u);
}

TEST_F(DhcpTest, ParameterRequestListComesFirst) {
  test_support::log_capture_t log;
  bytes_t offer = exchange(dhcp_message({1, {55, 5, 1, 3, 6, 15, 28}}));
  // The type stays in front, then come the requested options the server can fill, in the order
  // asked: 1, 3 and 28. Options 6 and 15 are not filled, which gives the two log lines counted
  // below.
  EXPECT_EQ(codes(offer), (std::vector<unsigned>{53, 1, 3, 28, 51, 54, 255}));
  EXPECT_EQ(log.count("requested parameter"), 2u);
}

TEST_F(DhcpTest, RequestsAndTheirAnswers) {
  const bytes_t ask_guest = {50, 4, 192, 168, 10, 2};
  const bytes_t server_id = {54, 4, 192, 168, 10, 1};
  bytes_t both = ask_guest;
  both.insert(both.end(), server_id.begin(), server_id.end());

  bytes_t ack = exchange(dhcp_message({3, both}));
  EXPECT_EQ(codes(ack), (std::vector<unsigned>{53, 51, 54, 255}));
  EXPECT_EQ(dhcp_options(ack)[0].second, bytes_t{5});
  EXPECT_EQ(dst_ip, bytes_t(kGuestIp, kGuestIp + 4));

  const bytes_t ask_other = {50, 4, 192, 168, 10, 3};
  // A request for .3, which is not the guest's address, is refused: the NAK names the server but
  // carries no lease time.
  bytes_t nak = exchange(dhcp_message({3, ask_other}));
  EXPECT_EQ(codes(nak), (std::vector<unsigned>{53, 54, 255}));
  EXPECT_EQ(dhcp_options(nak)[0].second, bytes_t{6});
  // The same address with a lease of 0x0E10 = 3600 seconds brings option 51 into the answer; only
  // the codes are compared here.
  bytes_t with_lease = ask_other;
  with_lease.insert(with_lease.end(), {51, 4, 0, 0, 0x0E, 0x10});
  EXPECT_EQ(codes(exchange(dhcp_message({3, with_lease}))),
            (std::vector<unsigned>{53, 51, 54, 255}));

  EXPECT_TRUE(exchange(dhcp_message({3, {54, 4, 10, 0, 0, 1}})).empty());
}

// A client in the SELECTING state (one that names the server it chose) drops an ACK without the
// server identifier and never takes its address; every ACK names the server.
TEST_F(DhcpTest, EveryAckNamesTheServer) {
  // A renewing client names its address in the fixed part and sends neither option 50 nor 54.
  bytes_t renewing = dhcp_message({3, {}});
  memcpy(&renewing[12], kGuestIp, 4);  // ciaddr
  const struct {
    const char *what;
    bytes_t request;
  } cases[] = {
      {"selecting", dhcp_message({3, {50, 4, 192, 168, 10, 2, 54, 4, 192, 168, 10, 1}})},
      {"server named, no address asked", dhcp_message({3, {54, 4, 192, 168, 10, 1}})},
      {"init-reboot", dhcp_message({3, {50, 4, 192, 168, 10, 2}})},
      {"renewing", renewing},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto opts = dhcp_options(exchange(c.request));
    ASSERT_FALSE(opts.empty());
    EXPECT_EQ(opts[0].second, bytes_t{5});
    // Counted, so that a second server identifier fails the test just as a missing one does.
    unsigned server_ids = 0;
    for (auto &o : opts) {
      if (o.first != 54) continue;
      server_ids++;
      EXPECT_EQ(o.second, bytes_t(kHostIp, kHostIp + 4));
    }
    EXPECT_EQ(server_ids, 1u);
  }
}

TEST_F(DhcpTest, LeaseTimesAndHostName) {
  // Asks for a lease in a discover and returns the one offered, or 0 if the answer has none. 3600
  // is granted as asked, while 86400 is cut to 28800, the time offered when none is asked.
  auto lease_of = [&](u32 asked) {
    bytes_t opt = {51, 4};
    bytes_t v = be32(asked);
    opt.insert(opt.end(), v.begin(), v.end());
    for (auto &o : dhcp_options(exchange(dhcp_message({1, opt}))))
      if (o.first == 51) return get_net4(o.second.data());
    return 0u;
  };
  EXPECT_EQ(lease_of(3600), 3600u);
  EXPECT_EQ(lease_of(86400), 28800u);

  bytes_t offer = exchange(dhcp_message({1, {12, 5, 'g', 'u', 'e', 's', 't'}}));
  auto opts = dhcp_options(offer);
  ASSERT_GE(opts.size(), 2u);
  // The host name comes back as the last option before the end option, hence size - 2.
  EXPECT_EQ(opts[opts.size() - 2], (std::pair<unsigned, bytes_t>{12, text("guest")}));
}

TEST_F(DhcpTest, MessagesNotForThisServerGetNoAnswer) {
  const u8 stranger[6] = {0x02, 0, 0, 0, 0, 9};
  test_support::log_capture_t log;
  // Only the MAC inside the DHCP message is the stranger's; the frame itself comes from the guest.
  // The message is therefore dropped by the DHCP server and not by the station check, and without
  // a log line.
  EXPECT_TRUE(exchange(dhcp_message({1, {}}, stranger)).empty());
  EXPECT_TRUE(exchange(dhcp_message({1, {}}, kGuestMac, 98)).empty());
  EXPECT_EQ(log.text(), "");

  bytes_t truncated = dhcp_message({1, {12, 40, 'x'}});
  truncated.pop_back();  // the end option goes; the host name claims 40 bytes
  EXPECT_TRUE(exchange(truncated).empty());
  EXPECT_TRUE(log.contains("dhcp: invalid request"));
}

}  // namespace
