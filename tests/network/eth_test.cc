// The back-end registry and the readable packet log.
#include "network/eth.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/network/net_test_support.h"

using namespace net_test;

namespace {

class EthTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_suite(); }
  static void no_rx(void *, const void *, unsigned) {}
  // The caller owns the result, which is null for an unknown name.
  eth_pktmover_c *create(const char *name) {
    return eth_locator_c::create(name, "dev", kGuestMac, no_rx, &owner, "none");
  }
  // The false argument selects the "from guest to host" wording. The rewind is needed between
  // writing and reading the same stream.
  std::string log_of(const bytes_t &frame) {
    FILE *f = std::tmpfile();
    write_pktlog_txt(f, frame.data(), (unsigned)frame.size(), false);
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s += (char)c;
    std::fclose(f);
    return s;
  }
  scratch_cwd_t cwd;
  qx_devmodel_c owner;
};

TEST_F(EthTest, BackEndsAreFoundByTheirExactName) {
  for (const char *name : {"Null", "vnet ", "", "nul", "pcap"})
    EXPECT_EQ(create(name), nullptr) << name;
  std::unique_ptr<eth_pktmover_c> null_mover(create("null"));
  EXPECT_NE(null_mover, nullptr);
  std::unique_ptr<eth_pktmover_c> vnet_mover(create("vnet"));
  EXPECT_NE(vnet_mover, nullptr);
}

// A line break follows every sixteenth byte and another precedes the closing "--", so 16 bytes
// leave an empty line, 17 put "0c" on a second line and 0 bytes give the bare break.
TEST_F(EthTest, ReadablePacketLog) {
  EXPECT_EQ(log_of({1, 2, 3}), "a packet from guest to host, length 3\n01 02 03 \n--\n");
  bytes_t sixteen(16, 0xAB);
  std::string line;
  for (int i = 0; i < 16; i++) line += "ab ";
  EXPECT_EQ(log_of(sixteen), "a packet from guest to host, length 16\n" + line + "\n--\n");
  sixteen.push_back(0x0C);
  EXPECT_EQ(log_of(sixteen), "a packet from guest to host, length 17\n" + line + "\n0c \n--\n");
  EXPECT_EQ(log_of({}), "a packet from guest to host, length 0\n\n--\n");
}

// An empty frame logs an error for the binary log, yet the readable log still gets its entry. The
// file is read while the mover is alive, so the entry must have reached it by the time sendpkt
// returns.
TEST_F(EthTest, NullBackEndReportsAnEmptyFrame) {
  std::unique_ptr<eth_pktmover_c> mover(create("null"));
  test_support::log_capture_t log;
  u8 none = 0;
  mover->sendpkt(&none, 0);
  EXPECT_TRUE(log.contains("fwrite to txlog failed, io_len = 0"));
  EXPECT_NE(test_support::read_file("ne2k-txdump.txt")
                .find("a packet from guest to host, length 0\n\n--\n"),
            std::string::npos);
}

}  // namespace
