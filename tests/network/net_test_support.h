#pragma once
// Pieces shared by the network tests: the settings tree with the card's list, the machine time,
// a scratch folder that is also the current folder (the back ends write their logs there), an
// interrupt controller that records the card's line, and frame builders with real checksums.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/config.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/devmodel.h"
#include "platform/pc_system.h"
#include "tests/support/log_capture.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/scratch_files.h"

namespace net_test {

using bytes_t = std::vector<u8>;

const u8 kGuestMac[6] = {0x00, 0x0C, 0x29, 0x11, 0x22, 0x33};
const u8 kBroadcastMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The whole settings tree once per program; panics report and go on; one tick per microsecond.
inline void start_suite() {
  test_support::ensure_root();
  if (SIM->get_param("network.ne2k") == nullptr) qx_init_options();
  test_support::report_panics();
  qx_pc_system.initialize(1000000);
}

// The scratch folder as the current folder while it lives.
class scratch_cwd_t {
 public:
  scratch_cwd_t() {
    char buf[4096];
    old_ = getcwd(buf, sizeof(buf)) ? buf : "/";
    EXPECT_EQ(chdir(dir.path().c_str()), 0);
  }
  ~scratch_cwd_t() {
    if (chdir(old_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_;
  }
  test_support::scratch_dir_t dir;

 private:
  std::string old_;
};

// Sets the card's list: ISA at `ioaddr`/`irq`, the test MAC, back end `ethmod` with `ethdev`.
inline void configure_card(const char *ethmod, const char *ethdev, u32 ioaddr = 0x300,
                           u32 irq = 3) {
  SIM->get_param_bool("network.ne2k.enabled")->set(1);
  SIM->get_param_num("network.ne2k.ioaddr")->set(ioaddr);
  SIM->get_param_num("network.ne2k.irq")->set(irq);
  qx_param_string_c *mac = SIM->get_param_string("network.ne2k.macaddr");
  memcpy(mac->getptr(), kGuestMac, 6);
  SIM->get_param_enum("network.ne2k.ethmod")->set_by_name(ethmod);
  SIM->get_param_string("network.ne2k.ethdev")->set(ethdev);
}

// Records the level of every ISA line and counts the raises.
class LinePic : public qx_pic_stub_c {
 public:
  void raise_irq(unsigned irq) override {
    level[irq & 15] = true;
    raises[irq & 15]++;
  }
  void lower_irq(unsigned irq) override { level[irq & 15] = false; }
  bool level[16] = {};
  int raises[16] = {};
};

inline void put16(bytes_t &b, size_t at, unsigned v) {
  b[at] = (v >> 8) & 0xFF;
  b[at + 1] = v & 0xFF;
}
inline unsigned get16(const bytes_t &b, size_t at) {
  return (unsigned)b[at] << 8 | b[at + 1];
}

inline u16 checksum(const u8 *p, size_t n, u32 sum = 0) {
  for (size_t i = 0; i + 1 < n; i += 2) sum += (u32)p[i] << 8 | p[i + 1];
  if (n & 1) sum += (u32)p[n - 1] << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return (u16)~sum;
}

inline bytes_t ethernet(const u8 *dst, const u8 *src, unsigned type, const bytes_t &payload) {
  bytes_t f(14);
  memcpy(f.data(), dst, 6);
  memcpy(f.data() + 6, src, 6);
  put16(f, 12, type);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// An IPv4 packet (20-byte header, valid checksum) with protocol `proto` around `payload`.
inline bytes_t ipv4(const u8 *src, const u8 *dst, unsigned proto, const bytes_t &payload) {
  bytes_t p(20);
  p[0] = 0x45;
  put16(p, 2, 20 + payload.size());
  put16(p, 4, 0x1234);
  p[8] = 64;
  p[9] = (u8)proto;
  memcpy(&p[12], src, 4);
  memcpy(&p[16], dst, 4);
  put16(p, 10, checksum(p.data(), 20));
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

inline bytes_t udp(unsigned sport, unsigned dport, const bytes_t &data) {
  bytes_t u(8);
  put16(u, 0, sport);
  put16(u, 2, dport);
  put16(u, 4, 8 + data.size());
  u.insert(u.end(), data.begin(), data.end());
  return u;
}

inline bytes_t icmp_echo(unsigned id, unsigned seq, size_t data_len) {
  bytes_t m(8);
  m[0] = 8;
  put16(m, 4, id);
  put16(m, 6, seq);
  for (size_t i = 0; i < data_len; i++) m.push_back((u8)i);
  put16(m, 2, checksum(m.data(), m.size()));
  return m;
}

// A 60-byte broadcast ARP request from `mac` at `sender_ip` for `target_ip`.
inline bytes_t arp_request(const u8 *mac, const u8 *sender_ip, const u8 *target_ip) {
  bytes_t a(28);
  put16(a, 0, 1);
  put16(a, 2, 0x0800);
  a[4] = 6;
  a[5] = 4;
  put16(a, 6, 1);
  memcpy(&a[8], mac, 6);
  memcpy(&a[14], sender_ip, 4);
  memcpy(&a[24], target_ip, 4);
  bytes_t f = ethernet(kBroadcastMac, mac, 0x0806, a);
  f.resize(60);
  return f;
}

inline bytes_t text(const std::string &s) {
  return bytes_t(s.begin(), s.end());
}

}  // namespace net_test
