// Frames the NE2000 could send to the virtual network, mutated from valid ARP, ICMP, DHCP and TFTP
// exchanges: every frame is answered or dropped without a crash, every answer is a well-formed
// frame for the guest that fits the card, and nothing outside the TFTP folder is read or written,
// although the folder holds links that point out of it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "tests/network/vnet_fixture.h"
#include "tests/support/fuzz.h"

using namespace net_test;

namespace {

const char kSecret[] = "host secret 7f3a91c2";

// One frame of an exchange, kept as its parts so that a mutation can hit the payload alone and
// still pass the headers' checks.
struct message_t {
  enum kind_t { raw, icmp, udp } kind;
  unsigned sport = 0, dport = 0;
  bytes_t payload;  // the whole frame for `raw`
};

bytes_t words(unsigned opcode, std::vector<std::string> parts) {
  bytes_t p = {0, (u8)opcode};
  for (auto &w : parts) {
    p.insert(p.end(), w.begin(), w.end());
    p.push_back(0);
  }
  return p;
}

bytes_t tftp_block(unsigned opcode, unsigned block, size_t len) {
  bytes_t p = {0, (u8)opcode, (u8)(block >> 8), (u8)block};
  for (size_t i = 0; i < len; i++) p.push_back((u8)(i * 31 + block));
  return p;
}

bytes_t dhcp(unsigned type, const bytes_t &options) {
  bytes_t m(240, 0);
  m[0] = 1;
  m[1] = 1;
  m[2] = 6;
  memcpy(&m[28], kGuestMac, 6);
  const u8 cookie[4] = {99, 130, 83, 99};
  memcpy(&m[236], cookie, 4);
  m.insert(m.end(), {53, 1, (u8)type});
  m.insert(m.end(), options.begin(), options.end());
  m.push_back(255);
  return m;
}

class VnetFuzzTest : public VnetTest {
 protected:
  void SetUp() override {
    VnetTest::SetUp();
    outside = cwd.dir.file("outside");
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    test_support::write_file(outside + "/secret", kSecret);
    ASSERT_EQ(symlink(outside.c_str(), (root + "/out").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/secret").c_str(), (root + "/secret").c_str()), 0);
    bytes_t boot(3000);
    for (size_t i = 0; i < boot.size(); i++) boot[i] = (u8)(i * 7 + i / 512);
    test_support::write_file(root + "/boot.bin", std::string(boot.begin(), boot.end()));
  }

  bytes_t frame_of(const message_t &m) {
    switch (m.kind) {
      case message_t::icmp:
        return ethernet(vnet->get_host_mac(), guest_mac, 0x0800,
                        ipv4(kGuestIp, kHostIp, 1, m.payload));
      case message_t::udp: return guest_udp(m.sport, m.dport, m.payload);
      default: return m.payload;
    }
  }

  std::vector<std::vector<message_t>> sessions() {
    bytes_t tcp_frame = ethernet(vnet->get_host_mac(), kGuestMac, 0x0800,
                                 ipv4(kGuestIp, kHostIp, 6, bytes_t(20, 0)));
    auto tftp = [](bytes_t p) { return message_t{message_t::udp, 2000, 69, std::move(p)}; };
    auto dhcp_msg = [](bytes_t p) { return message_t{message_t::udp, 68, 67, std::move(p)}; };
    return {
        {{message_t::raw, 0, 0, arp_request(kGuestMac, kGuestIp, kHostIp)},
         {message_t::icmp, 0, 0, icmp_echo(7, 1, 56)},
         {message_t::udp, 1000, 53, text("query")},
         {message_t::raw, 0, 0, tcp_frame}},
        {dhcp_msg(dhcp(1, {55, 5, 1, 3, 6, 15, 28, 12, 5, 'g', 'u', 'e', 's', 't'})),
         dhcp_msg(dhcp(3, {50, 4, 192, 168, 10, 2, 54, 4, 192, 168, 10, 1, 51, 4, 0, 0, 14, 16}))},
        {tftp(words(1, {"boot.bin", "octet", "tsize", "0", "blksize", "1432"})),
         tftp(tftp_block(4, 0, 0)), tftp(tftp_block(4, 1, 0)), tftp(tftp_block(4, 2, 0))},
        {tftp(words(1, {"boot.bin", "octet"})), tftp(tftp_block(4, 1, 0)),
         tftp(tftp_block(4, 2, 0)), tftp(tftp_block(4, 3, 0)), tftp(tftp_block(4, 4, 0)),
         tftp(tftp_block(4, 5, 0)), tftp(tftp_block(4, 6, 0))},
        {tftp(words(2, {"upload", "octet"})), tftp(tftp_block(3, 1, 512)),
         tftp(tftp_block(3, 2, 100))},
        {tftp(words(1, {"secret", "octet", "tsize", "0"})), tftp(tftp_block(4, 0, 0)),
         tftp(words(1, {"out/secret", "octet"})), tftp(words(2, {"out/new", "octet"})),
         tftp(words(2, {"secret", "octet"})), tftp(words(5, {"\x01", "bye"}))},
    };
  }

  // What a delivered frame must be; the first fault found, or "".
  std::string check_delivered(const bytes_t &f) {
    if (f.size() < 60 || f.size() > 1514) return "length " + std::to_string(f.size());
    if (memcmp(f.data(), guest_mac, 6) != 0 || memcmp(&f[6], vnet->get_host_mac(), 6) != 0)
      return "addresses";
    if (std::search(f.begin(), f.end(), kSecret, kSecret + strlen(kSecret)) != f.end())
      return "the file behind a link was sent";
    if (get16(f, 12) != 0x0800) return "";
    if (checksum(&f[14], 20) != 0) return "IP header checksum";
    if (f[23] != 17) return "";
    unsigned ulen = get16(f, 38);
    if (34 + ulen > f.size()) return "UDP length";
    bytes_t pseudo(f.begin() + 26, f.begin() + 34);
    pseudo.insert(pseudo.end(), {0, 17, (u8)(ulen >> 8), (u8)ulen});
    if (checksum(&f[34], ulen, (u16)~checksum(pseudo.data(), pseudo.size())) != 0)
      return "UDP checksum";
    return "";
  }

  std::set<std::string> outside_names() {
    std::set<std::string> names;
    DIR *d = opendir(outside.c_str());
    if (d == nullptr) return names;
    while (struct dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.insert(e->d_name);
    closedir(d);
    return names;
  }

  std::string outside;
};

TEST_F(VnetFuzzTest, MutatedFramesAreAnsweredOrDroppedCleanly) {
  const uint64_t seed = mirvo_fuzz::seed();
  const uint64_t count = mirvo_fuzz::iterations(24000);
  mirvo_fuzz::rng r(seed);
  test_support::log_capture_t log;
  for (uint64_t i = 0; i < count; i++) {
    if (i % 256 == 0) {
      make(kGuestMac);  // a fresh packet log, and the transfer state back to idle
      log.clear();
    }
    std::vector<std::vector<message_t>> all = sessions();
    std::vector<message_t> session = all[r.below(all.size())];
    unlink((root + "/upload").c_str());
    size_t target = r.below(session.size());
    for (size_t n = 0; n < session.size(); n++) {
      bytes_t frame;
      if (n != target && !r.one_in(8)) {
        frame = frame_of(session[n]);
      } else if (session[n].kind != message_t::raw && r.one_in(2)) {
        // The payload alone: the headers around it stay valid.
        mirvo_fuzz::mutate(session[n].payload, r);
        frame = frame_of(session[n]);
      } else {
        frame = frame_of(session[n]);
        mirvo_fuzz::mutate(frame, r);
        if (frame.size() >= 34 && get16(frame, 12) == 0x0800 && r.one_in(2)) {
          put16(frame, 24, 0);
          put16(frame, 24, checksum(&frame[14], 20));
        }
        if (frame.size() > 32 * 1024) frame.resize(32 * 1024);  // the card's memory
      }
      if (frame.empty()) continue;  // the card sends at least one byte
      send(frame);
      for (const bytes_t &reply : replies(3000)) {
        std::string fault = check_delivered(reply);
        if (!fault.empty()) {
          FAIL() << fault << " (seed " << seed << ", iteration " << i << ", frame " << n << ")";
        }
      }
    }
    if (outside_names() != std::set<std::string>{"secret"}) {
      FAIL() << "a file was made outside the TFTP folder (seed " << seed << ", iteration " << i
             << ")";
    }
  }
  EXPECT_EQ(test_support::read_file(outside + "/secret"), kSecret);
}

}  // namespace
