#pragma once
// The virtual network back end alone, fed frames as the card's transmit would and collecting
// what it delivers to the card. The TFTP root is a folder inside the test's scratch folder.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

#include "network/eth.h"
#include "network/eth_vnet.h"
#include "tests/network/net_test_support.h"

namespace net_test {

const u8 kHostIp[4] = {192, 168, 10, 1};
const u8 kGuestIp[4] = {192, 168, 10, 2};
const u8 kBroadcastIp[4] = {255, 255, 255, 255};
const u8 kZeroIp[4] = {0, 0, 0, 0};

class VnetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_suite(); }

  void SetUp() override {
    root = cwd.dir.file("tftp");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    owner.put("NE2K");
    make(kGuestMac);
  }
  void make(const u8 *mac) {
    vnet.reset();
    eth_pktmover_c *p = eth_locator_c::create("vnet", root.c_str(), mac, on_rx, &owner, "");
    vnet.reset(static_cast<qx_vnet_pktmover_c *>(p));
    memcpy(guest_mac, mac, 6);
  }
  static void on_rx(void *arg, const void *buf, unsigned len) {
    (void)arg;
    const u8 *b = static_cast<const u8 *>(buf);
    current->delivered.push_back(bytes_t(b, b + len));
  }
  void send(const bytes_t &frame) {
    current = this;
    vnet->sendpkt(const_cast<u8 *>(frame.data()), (unsigned)frame.size());
  }
  // What the virtual host delivers within `us` microseconds (the pending reply, if any).
  std::vector<bytes_t> replies(u64 us = 100000) {
    current = this;
    test_support::run_usec(us);
    std::vector<bytes_t> out;
    out.swap(delivered);
    return out;
  }
  // A UDP datagram from the guest's `sport` to the virtual host's `dport`.
  bytes_t guest_udp(unsigned sport, unsigned dport, const bytes_t &data, const u8 *dst_ip = kHostIp,
                    const u8 *src_ip = kGuestIp) {
    return ethernet(vnet->get_host_mac(), guest_mac, 0x0800,
                    ipv4(src_ip, dst_ip, 17, udp(sport, dport, data)));
  }
  // The UDP payload of a delivered frame, after checking its headers and checksums.
  bytes_t udp_payload(const bytes_t &f, unsigned sport, unsigned dport) {
    EXPECT_GE(f.size(), 42u);
    if (f.size() < 42) return {};
    EXPECT_EQ(get16(f, 12), 0x0800u);
    EXPECT_EQ(checksum(&f[14], 20), 0) << "IP header checksum";
    EXPECT_EQ(f[23], 17);
    EXPECT_EQ(get16(f, 34), sport);
    EXPECT_EQ(get16(f, 36), dport);
    unsigned ulen = get16(f, 38);
    bytes_t pseudo(f.begin() + 26, f.begin() + 34);
    pseudo.push_back(0);
    pseudo.push_back(17);
    pseudo.push_back((u8)(ulen >> 8));
    pseudo.push_back((u8)ulen);
    u32 sum = (u16)~checksum(pseudo.data(), pseudo.size());
    EXPECT_EQ(checksum(&f[34], ulen, sum), 0) << "UDP checksum";
    return bytes_t(f.begin() + 42, f.begin() + 34 + ulen);
  }

  static inline VnetTest *current = nullptr;
  scratch_cwd_t cwd;
  std::string root;
  qx_devmodel_c owner;
  std::unique_ptr<qx_vnet_pktmover_c> vnet;
  u8 guest_mac[6];
  std::vector<bytes_t> delivered;
};

}  // namespace net_test
