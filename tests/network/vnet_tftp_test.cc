// The virtual TFTP server on its root folder in the test's scratch folder: reads with and
// without the transfer size, writes, every refusal, and names that would leave the root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/network/vnet_fixture.h"

using namespace net_test;

namespace {

// Opcode 1 reads and 2 writes. The first of `words` is the transfer mode, the rest are option
// names and values in pairs, each ended by a zero byte like the name.
bytes_t request(unsigned opcode, const std::string &name, std::vector<std::string> words) {
  bytes_t p = {0, (u8)opcode};
  p.insert(p.end(), name.begin(), name.end());
  p.push_back(0);
  for (auto &w : words) {
    p.insert(p.end(), w.begin(), w.end());
    p.push_back(0);
  }
  return p;
}

bytes_t ack(unsigned block) {
  return {0, 4, (u8)(block >> 8), (u8)block};
}

bytes_t data(unsigned block, const bytes_t &bytes) {
  bytes_t p = {0, 3, (u8)(block >> 8), (u8)block};
  p.insert(p.end(), bytes.begin(), bytes.end());
  return p;
}

bytes_t error_packet(unsigned code, const std::string &msg) {
  bytes_t p = {0, 5, 0, (u8)code};
  p.insert(p.end(), msg.begin(), msg.end());
  p.push_back(0);
  return p;
}

// i * 7 alone repeats every 256 bytes, which would make all 512-byte blocks equal. Adding i / 512
// shifts each block by one, so byte 0 is 0 and byte 512 is 1, and a block sent twice or out of
// place shows.
bytes_t pattern(size_t n) {
  bytes_t b(n);
  for (size_t i = 0; i < n; i++) b[i] = (u8)(i * 7 + i / 512);
  return b;
}

// Plays a client whose port identifies it: the default 2000 carries a transfer on from one
// exchange to the next, and another port stands for a second client. Answers must come from port
// 69 itself, as udp_payload() checks.
class TftpTest : public VnetTest {
 protected:
  // The server's answer to one packet from the guest's port `port`, or empty.
  bytes_t exchange(const bytes_t &packet, unsigned port = 2000) {
    send(guest_udp(port, 69, packet));
    std::vector<bytes_t> r = replies();
    if (r.empty()) return {};
    return udp_payload(r.back(), 69, port);
  }
  void put_file(const std::string &name, const bytes_t &content) {
    test_support::write_file(root + "/" + name, std::string(content.begin(), content.end()));
  }
  bytes_t file(const std::string &name) {
    std::string s = test_support::read_file(root + "/" + name);
    return bytes_t(s.begin(), s.end());
  }
  bool exists(const std::string &path) {
    // stat follows links, so a link whose target is missing counts as absent.
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
};

TEST_F(TftpTest, ReadsAFileBlockByBlock) {
  bytes_t content = pattern(1024);
  put_file("boot.bin", content);
  EXPECT_EQ(exchange(request(1, "boot.bin", {"octet"})),
            data(1, bytes_t(content.begin(), content.begin() + 512)));
  EXPECT_EQ(vnet->get_tftp_port(), 2000u);
  EXPECT_EQ(exchange(ack(1)), data(2, bytes_t(content.begin() + 512, content.end())));
  // 1024 bytes fill exactly two blocks, so an empty third one has to mark the end. The port is
  // free as soon as that block is sent, without its ACK.
  EXPECT_EQ(exchange(ack(2)), data(3, {}));
  EXPECT_EQ(vnet->get_tftp_port(), 0u) << "the short block ends the transfer";
}

TEST_F(TftpTest, TransferSizeIsAnsweredWithAnOptionAcknowledgement) {
  bytes_t content = pattern(700);
  put_file("f", content);
  bytes_t oack = exchange(request(1, "f", {"octet", "tsize", "0"}));
  // The client's "0" is answered with the real size, and the block size is listed although it was
  // not asked for. Data starts only after ACK 0; the second block then holds 700 - 512 = 188
  // bytes.
  bytes_t expect = {0, 6};
  for (const char *w : {"tsize", "700", "blksize", "512"}) {
    expect.insert(expect.end(), w, w + strlen(w));
    expect.push_back(0);
  }
  EXPECT_EQ(oack, expect);
  EXPECT_EQ(exchange(ack(0)), data(1, bytes_t(content.begin(), content.begin() + 512)));
  EXPECT_EQ(exchange(ack(1)), data(2, bytes_t(content.begin() + 512, content.end())));
}

TEST_F(TftpTest, ReadRefusals) {
  put_file("f", pattern(600));
  test_support::log_capture_t log;
  EXPECT_EQ(exchange(request(1, "f", {"netascii"})), error_packet(4, "Unsupported transfer mode"));
  EXPECT_TRUE(log.contains("tftp req: unknown option netascii"));
  EXPECT_EQ(exchange(request(1, "missing", {"octet"})), error_packet(1, "File not found: missing"));

  // Leaves a transfer running on port 2000 for the next line, where a request from port 2001 is
  // refused and ends it.
  exchange(request(1, "f", {"octet"}));
  EXPECT_EQ(exchange(request(1, "f", {"octet"}), 2001), error_packet(4, "Illegal request"));
  EXPECT_EQ(vnet->get_tftp_port(), 0u) << "the error ends the running transfer";

  EXPECT_EQ(exchange({0, 1, 'f'}), error_packet(4, "Illegal request")) << "shorter than 4 bytes";
  // The two long names meet different refusals: 520 characters fail as a request, while 505, in a
  // packet of 2 + 505 + 1 + 6 = 514 bytes, fail as a path.
  EXPECT_EQ(exchange(request(1, std::string(520, 'a'), {"octet"})),
            error_packet(4, "Illegal request"));
  EXPECT_EQ(exchange(request(1, std::string(505, 'a'), {"octet"})),
            error_packet(1, "Path name too long"));
}

TEST_F(TftpTest, WritesANewFile) {
  put_file("exists", pattern(10));
  EXPECT_EQ(exchange(request(2, "exists", {"octet"})), error_packet(6, "File exists"));
  EXPECT_EQ(file("exists"), pattern(10));

  bytes_t content = pattern(1030);
  // A run of zero bytes inside block 1 must come back intact in the comparison at the end.
  for (size_t i = 100; i < 200; i++) content[i] = 0;
  EXPECT_EQ(exchange(request(2, "new", {"octet"})), ack(0));
  EXPECT_TRUE(exists(root + "/new"));
  // The file is made when the request is accepted, before any data arrives.
  EXPECT_EQ(file("new"), bytes_t{});
  EXPECT_EQ(exchange(data(1, bytes_t(content.begin(), content.begin() + 512))), ack(1));
  // A repeated block is acknowledged again and not written twice.
  EXPECT_EQ(exchange(data(1, bytes_t(content.begin(), content.begin() + 512))), ack(1));
  EXPECT_EQ(exchange(data(2, bytes_t(content.begin() + 512, content.begin() + 1024))), ack(2));
  // 1030 - 1024 leaves 6 bytes, a short block, which ends the write and frees the port.
  EXPECT_EQ(exchange(data(3, bytes_t(content.begin() + 1024, content.end()))), ack(3));
  EXPECT_EQ(vnet->get_tftp_port(), 0u);
  EXPECT_EQ(file("new"), content);
}

TEST_F(TftpTest, WriteRefusals) {
  EXPECT_EQ(exchange(request(2, "a", {"netascii"})), error_packet(4, "Unsupported transfer mode"));
  EXPECT_EQ(exchange(data(1, {1})), error_packet(4, "Illegal request")) << "no write runs";

  // The name is still free, so the refused netascii request made no file. Each write below takes a
  // new name, since an existing one would be answered with "File exists".
  EXPECT_EQ(exchange(request(2, "a", {"octet"})), ack(0));
  EXPECT_EQ(exchange(data(1, pattern(512)), 2001), error_packet(4, "Illegal request"));
  EXPECT_EQ(exchange(request(2, "b", {"octet"})), ack(0));
  EXPECT_EQ(exchange(data(0, {1, 2})), error_packet(3, "Block not seekable"));
  EXPECT_EQ(exchange(request(2, "c", {"octet"})), ack(0));
  EXPECT_EQ(exchange(data(2, {1, 2})), error_packet(4, "Illegal request")) << "out of order";
  EXPECT_EQ(file("c"), bytes_t{});
  EXPECT_EQ(exchange(request(2, "d", {"octet"})), ack(0));
  // One byte more than the 512 agreed by default.
  EXPECT_EQ(exchange(data(1, pattern(513))), error_packet(4, "Illegal request"));
}

TEST_F(TftpTest, NamesThatLeaveTheRootAreRefused) {
  ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
  put_file("sub/inside", pattern(20));
  test_support::write_file(cwd.dir.file("outside"), "secret");
  // Covers parent folders, an absolute path, backslashes and a drive letter. "sub/.." would end at
  // the root itself and is refused all the same. "../outside" exists, so a server that followed it
  // would have something to send.
  const char *names[] = {"../outside", "../outside-new", "sub/../../outside",    "/etc/hostname",
                         "\\outside",  "c:outside",      "sub\\..\\..\\outside", "..",
                         "sub/.."};
  for (const char *name : names) {
    SCOPED_TRACE(name);
    // Existing and missing targets get the same answer, so a reply does not tell whether a file
    // outside exists.
    EXPECT_EQ(exchange(request(1, name, {"octet"})), error_packet(2, "Access violation"));
    EXPECT_EQ(exchange(request(2, name, {"octet"})), error_packet(2, "Access violation"));
  }
  EXPECT_FALSE(exists(cwd.dir.file("outside-new")));
  EXPECT_EQ(test_support::read_file(cwd.dir.file("outside")), "secret");
  EXPECT_EQ(exchange(request(1, "sub/inside", {"octet"})), data(1, pattern(20)));
  EXPECT_EQ(exchange(request(1, "sub/..x", {"octet"})), error_packet(1, "File not found: sub/..x"))
      << "only a whole .. component leaves the root";
}

// Links in the TFTP folder can point anywhere on the host: no name is looked up through one.
TEST_F(TftpTest, SymlinksInsideTheRootAreNotFollowed) {
  const std::string outside = cwd.dir.file("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  test_support::write_file(outside + "/secret", "secret");
  ASSERT_EQ(symlink(outside.c_str(), (root + "/out").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/secret").c_str(), (root + "/secret").c_str()), 0);
  // The target does not exist: a write that followed this link would create it outside the root,
  // which the check for "made" below would find.
  ASSERT_EQ(symlink((outside + "/made").c_str(), (root + "/dangling").c_str()), 0);
  ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
  // This link leads from sub back to the root and never leaves it, yet "sub/up/inside" is not
  // found either: links are refused wherever they point.
  ASSERT_EQ(symlink("..", (root + "/sub/up").c_str()), 0);
  put_file("inside", pattern(30));

  for (const char *name : {"out/new.txt", "sub/up/out/new.txt", "secret", "dangling"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(exchange(request(2, name, {"octet"})), error_packet(2, "Access violation"));
  }
  for (const char *name : {"out/secret", "secret", "sub/up/inside"}) {
    SCOPED_TRACE(name);
    // A read through a link looks like a missing file, whereas a write through one is an access
    // violation.
    EXPECT_EQ(exchange(request(1, name, {"octet"})),
              error_packet(1, std::string("File not found: ") + name));
    EXPECT_EQ(exchange(request(1, name, {"octet", "tsize", "0"})),
              error_packet(1, std::string("File not found: ") + name))
        << "the size is not read through a link either";
  }
  EXPECT_FALSE(exists(outside + "/new.txt"));
  EXPECT_FALSE(exists(outside + "/made"));
  EXPECT_EQ(test_support::read_file(outside + "/secret"), "secret");
  EXPECT_EQ(exchange(request(1, "inside", {"octet"})), data(1, pattern(30)));
}

// Block numbers wrap after 65535 on the wire; the transfer goes on from block 65536's offset.
// The ACKs skip ahead (the server sends whatever block follows the one acknowledged), so only the
// blocks around the wrap are read from a sparse file.
TEST_F(TftpTest, ReadCountsBlocksPastTheSixteenBitWrap) {
  // Block n starts at (n - 1) * 512, so block 65536 is at 65535 * 512 and has number 0 on the
  // wire, block 65537 has number 1, and block 65538 holds the last 100 bytes under number 2.
  const off_t size = 65537 * 512 + 100;
  const std::string path = root + "/big";
  put_file("big", {});
  // Growing the empty file leaves it all zeros, so blocks far from the wrap are expected as 512
  // zero bytes.
  ASSERT_EQ(truncate(path.c_str(), size), 0);
  auto block_at = [&](off_t offset, size_t len) {
    bytes_t b(len);
    // The first byte is the low byte of offset / 512: 255, 0 and 1 for the three blocks written.
    // The i * 13 term keeps block 65537 from looking like the zeros of block 1, which has the same
    // wire number.
    for (size_t i = 0; i < len; i++) b[i] = (u8)(offset / 512 + i * 13);
    return b;
  };
  // "r+b" keeps the size set above; "wb" would empty the file.
  FILE *fp = fopen(path.c_str(), "r+b");
  ASSERT_NE(fp, nullptr);
  for (off_t offset : {off_t(65535 * 512), off_t(65536 * 512)}) {
    fseeko(fp, offset, SEEK_SET);
    fwrite(block_at(offset, 512).data(), 1, 512, fp);
  }
  fseeko(fp, 65537 * 512, SEEK_SET);
  fwrite(block_at(65537 * 512, 100).data(), 1, 100, fp);
  fclose(fp);

  ASSERT_EQ(exchange(request(1, "big", {"octet", "tsize", "0"}))[1], 6) << "option ack";
  EXPECT_EQ(exchange(ack(0)), data(1, bytes_t(512, 0)));
  // A 16-bit number does not say whether it lies ahead or behind. The steps of 30000, 30000 and
  // 5535 stay under half of 65536, so ahead is the nearer reading.
  EXPECT_EQ(exchange(ack(30000)), data(30001, bytes_t(512, 0)));
  EXPECT_EQ(exchange(ack(60000)), data(60001, bytes_t(512, 0)));
  EXPECT_EQ(exchange(ack(65535)), data(0, block_at(65535 * 512, 512))) << "block 65536";
  EXPECT_EQ(exchange(ack(0)), data(1, block_at(65536 * 512, 512))) << "block 65537";
  // This steps back over the wrap, from block 65536 acknowledged to 65535, and the next ACK 0 must
  // cross it again instead of returning to block 1.
  EXPECT_EQ(exchange(ack(65535)), data(0, block_at(65535 * 512, 512)))
      << "a repeated ACK gets its block again";
  EXPECT_EQ(exchange(ack(0)), data(1, block_at(65536 * 512, 512)));
  EXPECT_EQ(exchange(ack(1)), data(2, block_at(65537 * 512, 100))) << "the last, short block";
}

TEST_F(TftpTest, BlockSizeOption) {
  bytes_t content = pattern(3000);
  put_file("f", content);
  auto oack = [](std::vector<std::string> words) {
    bytes_t p = {0, 6};
    for (auto &w : words) {
      p.insert(p.end(), w.begin(), w.end());
      p.push_back(0);
    }
    return p;
  };
  // An empty `expect` means no option acknowledgement: "many" is no number, so data starts at once
  // in 512-byte blocks. 8 is accepted and 7 is not, which leaves 512. 65464 is lowered to 1468,
  // which with 4 bytes of TFTP, 8 of UDP and 20 of IP header fills a 1500-byte packet. The size
  // comes before the block size in the answer, whatever the order asked.
  const struct {
    std::vector<std::string> words;
    bytes_t expect;
    size_t block;
  } cases[] = {
      {{"octet", "blksize", "1432", "tsize", "0"},
       oack({"tsize", "3000", "blksize", "1432"}),
       1432},
      {{"octet", "blksize", "1432"}, oack({"blksize", "1432"}), 1432},
      {{"octet", "blksize", "8"}, oack({"blksize", "8"}), 8},
      {{"octet", "blksize", "65464"}, oack({"blksize", "1468"}), 1468},
      {{"octet", "blksize", "7", "tsize", "0"}, oack({"tsize", "3000", "blksize", "512"}), 512},
      {{"octet", "blksize", "many"}, {}, 512},
  };
  for (auto &c : cases) {
    // Word 2 is the block size in all rows, so it names the case.
    SCOPED_TRACE(c.words[2]);
    bytes_t first = exchange(request(1, "f", c.words));
    if (!c.expect.empty()) {
      EXPECT_EQ(first, c.expect);
      first = exchange(ack(0));
    }
    EXPECT_EQ(first, data(1, bytes_t(content.begin(), content.begin() + c.block)));
    // The second block shows that offsets advance by the agreed size. The transfer is left
    // unfinished; the next row's request from the same port starts a new one.
    EXPECT_EQ(exchange(ack(1)),
              data(2, bytes_t(content.begin() + c.block,
                              content.begin() + std::min(content.size(), 2 * c.block))));
  }
}

TEST_F(TftpTest, UnknownOpcodesAreOnlyLogged) {
  test_support::log_capture_t log;
  EXPECT_TRUE(exchange({0, 9, 0, 0}).empty());
  EXPECT_TRUE(log.contains("TFTP unknown opt 9"));
  // An error packet from the guest gets no answer, unlike the bad requests above, which are
  // answered with one.
  EXPECT_TRUE(exchange(error_packet(0, "bye")).empty());
}

}  // namespace
