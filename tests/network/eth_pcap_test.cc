// The host packet-capture back end on one end of a veth pair whose other end lives in a network
// namespace the test makes (and removes). The test drives the card as a guest would: it pings the
// far end, and tcpdump inside the namespace sees the request and the reply. Frames injected on the
// host end show the back end's filter: the card's own frames and multicast stay out, a short
// broadcast arrives padded to 60 bytes. Only addresses inside the namespace are used.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/osdep_pcap.h"
#include "network/ne2k.h"
#include "tests/network/ne2k_card.h"

using namespace net_test;

namespace {

bool run(const std::string &cmd) {
  return std::system((cmd + " > /dev/null 2>&1").c_str()) == 0;
}

std::string skip_reason() {
  if (geteuid() != 0) return "needs root to make a network namespace and a veth pair";
  std::string why;
  if (!osdep_pcap_load(&why)) return why;
  if (!run("command -v ip") || !run("command -v tcpdump")) return "ip or tcpdump is missing";
  return "";
}

// The namespace with the far end (10.99.0.1) and the host end of the pair, without address.
class VethPair {
 public:
  VethPair() {
    std::string id = std::to_string(getpid() % 100000);
    ns = "mirvo_net_" + id;
    host_if = "mvh" + id;
    peer_if = "mvp" + id;
    ok = run("ip netns add " + ns) &&
         run("ip link add " + host_if + " type veth peer name " + peer_if) &&
         run("ip link set " + peer_if + " netns " + ns) &&
         run(in_ns("ip addr add 10.99.0.1/24 dev " + peer_if)) &&
         run(in_ns("ip link set " + peer_if + " up")) && run("ip link set " + host_if + " up") &&
         run(in_ns("ip neigh add 10.99.0.2 lladdr 00:0c:29:11:22:33 dev " + peer_if +
                   " nud permanent"));
    // Keeps the host end quiet (no IPv6 neighbour traffic); the test does not depend on it.
    run("echo 1 > /proc/sys/net/ipv6/conf/" + host_if + "/disable_ipv6");
  }
  ~VethPair() {
    run("ip link del " + host_if);
    run("ip netns del " + ns);
  }
  std::string in_ns(const std::string &cmd) const { return "ip netns exec " + ns + " " + cmd; }
  bytes_t peer_mac() const {
    FILE *p = popen(in_ns("cat /sys/class/net/" + peer_if + "/address").c_str(), "r");
    unsigned m[6] = {};
    bytes_t mac;
    if (p && fscanf(p, "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) == 6)
      for (unsigned b : m) mac.push_back((u8)b);
    if (p) pclose(p);
    return mac;
  }

  std::string ns, host_if, peer_if;
  bool ok = false;
};

// What tcpdump reads back from a capture file.
std::string read_capture(const std::string &file) {
  FILE *p = popen(("tcpdump -n -r '" + file + "' 2> /dev/null").c_str(), "r");
  if (p == nullptr) return "";
  std::string seen;
  char line[512];
  while (fgets(line, sizeof(line), p)) seen += line;
  pclose(p);
  return seen;
}

class EthPcapTest : public CardTest {
 protected:
  static void SetUpTestSuite() {
    CardTest::SetUpTestSuite();
    reason = skip_reason();
    if (reason.empty()) {
      pair = new VethPair();
      if (!pair->ok) reason = "could not set up the veth pair in a network namespace";
    }
  }
  static void TearDownTestSuite() {
    delete pair;
    pair = nullptr;
  }
  void SetUp() override {
    if (!reason.empty()) GTEST_SKIP() << reason;
    CardTest::SetUp();
    start_card();
  }
  void TearDown() override {
    if (card != nullptr) CardTest::TearDown();
  }
  const char *ethmod() override { return "win32"; }
  std::string ethdev() override { return pair->host_if; }

  // Simulated time in steps of the back end's 10 ms receive timer until the ring holds a frame
  // or two seconds of host time pass.
  bool wait_for_frame() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
      test_support::run_usec(10000);
      if (card->regs().curr_page != card->regs().bound_ptr) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  void transmit(const bytes_t &frame) {
    dma_write(0x4000, frame);
    outb(0x04, 0x40);
    outw(0x05, (u32)frame.size());
    outb(0x00, 0x26);
    test_support::run_usec(2000);
  }
  // The first frame of the ring (without its header) and frees it.
  bytes_t take_frame() {
    u8 page = card->regs().bound_ptr;
    bytes_t hdr = memory(page * 256, 4);
    bytes_t f = memory(page * 256 + 4, (hdr[2] | hdr[3] << 8) - 4);
    card->regs().bound_ptr = hdr[1];
    return f;
  }

  static inline std::string reason;
  static inline VethPair *pair = nullptr;
};

TEST_F(EthPcapTest, GuestPingsTheFarEndAndTcpdumpThereSeesBothDirections) {
  const u8 guest_ip[4] = {10, 99, 0, 2}, peer_ip[4] = {10, 99, 0, 1};
  bytes_t peer = pair->peer_mac();
  ASSERT_EQ(peer.size(), 6u);
  std::string cap = cwd.dir.file("icmp.pcap"), err = cwd.dir.file("tcpdump.txt");
  std::string dump = pair->in_ns("timeout 10 tcpdump -i " + pair->peer_if + " -n -U -c 2 -w '" +
                                 cap + "' icmp 2> '" + err + "' &");
  ASSERT_EQ(std::system(dump.c_str()), 0);
  for (int i = 0; i < 100 && test_support::read_file(err).find("listening") == std::string::npos;
       i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  transmit(
      ethernet(peer.data(), kGuestMac, 0x0800, ipv4(guest_ip, peer_ip, 1, icmp_echo(7, 1, 56))));
  ASSERT_TRUE(wait_for_frame()) << "no echo reply reached the card";
  bytes_t reply = take_frame();
  ASSERT_GE(reply.size(), 98u);
  EXPECT_EQ(bytes_t(reply.begin(), reply.begin() + 6), bytes_t(kGuestMac, kGuestMac + 6));
  EXPECT_EQ(reply[34], 0) << "ICMP echo reply";

  // The capture file is written packet by packet (-U); read it until both are there.
  std::string seen;
  for (int i = 0; i < 100 && seen.find("echo reply") == std::string::npos; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    seen = read_capture(cap);
  }
  EXPECT_NE(seen.find("10.99.0.2 > 10.99.0.1: ICMP echo request"), std::string::npos) << seen;
  EXPECT_NE(seen.find("10.99.0.1 > 10.99.0.2: ICMP echo reply"), std::string::npos) << seen;
}

TEST_F(EthPcapTest, FilterKeepsOwnFramesAndMulticastOutAndPadsShortBroadcasts) {
  std::string why;
  osdep_pcap_t *inject = osdep_pcap_open(pair->host_if.c_str(), 65536, &why);
  ASSERT_NE(inject, nullptr) << why;
  const u8 other[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x42};
  const u8 multicast[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
  outb(0x0C, 0x1C);  // promiscuous: only the back end filters
  bytes_t own = ethernet(kBroadcastMac, kGuestMac, 0x0806, bytes_t(46, 1));
  bytes_t mc = ethernet(multicast, other, 0x0806, bytes_t(46, 2));
  bytes_t arp = ethernet(kBroadcastMac, other, 0x0806, bytes_t(28, 3));  // 42 bytes
  for (const bytes_t *f : {&own, &mc, &arp})
    ASSERT_TRUE(osdep_pcap_send(inject, f->data(), (unsigned)f->size(), &why)) << why;
  osdep_pcap_close(inject);

  ASSERT_TRUE(wait_for_frame());
  bytes_t got = take_frame();
  bytes_t expect = arp;
  expect.resize(60, 0);
  EXPECT_EQ(got, expect);
  test_support::run_usec(50000);
  EXPECT_EQ(card->regs().curr_page, card->regs().bound_ptr) << "nothing else came through";
}

}  // namespace

// Without its adapter the back end says so and the card runs unplugged.
class EthPcapMissingAdapterTest : public CardTest {
 protected:
  const char *ethmod() override { return "win32"; }
  std::string ethdev() override { return "mirvo-none0"; }
  void SetUp() override {
    log = new test_support::log_capture_t();
    CardTest::SetUp();
  }
  void TearDown() override {
    CardTest::TearDown();
    delete log;
  }
  test_support::log_capture_t *log = nullptr;
};

TEST_F(EthPcapMissingAdapterTest, CardRunsUnplugged) {
  std::string why;
  if (!osdep_pcap_load(&why)) {
    EXPECT_TRUE(log->contains("Could not load WPCap Drivers for ethernet support!"));
    return;
  }
  EXPECT_TRUE(log->contains("Could not open adapter for ethernet reception")) << log->text();
  start_card();
  dma_write(0x4000, frame_to(kBroadcastMac, 60));
  outb(0x04, 0x40);
  outw(0x05, 60);
  outb(0x00, 0x26);
  test_support::run_usec(50000);
  EXPECT_EQ(inb(0x07) & 0x02, 0x02u) << "the transmit completes on an unplugged wire";
}
