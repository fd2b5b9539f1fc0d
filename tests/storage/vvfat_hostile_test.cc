// A guest that writes hostile directories, and a host folder holding links and FIFOs: the commit
// refuses or skips each case, never hangs, and changes nothing outside the shared folder.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tests/storage/vvfat_test_support.h"

using namespace vvfat_test;
using test_support::read_file;
using test_support::scratch_dir_t;
using test_support::write_file;

namespace {

namespace fs = std::filesystem;

// The floppy layout: root region at sector 19 (224 entries), data from sector 33, FATs at
// sectors 1 and 10.
const size_t kRoot = 19 * 512, kRootBytes = 224 * 32;
// Data clusters are numbered from 2 and are one sector long here, so cluster 2 is sector 33 and
// cluster 5 is sector 36, byte 18432. A number below 2 would land in the root directory region.
size_t cluster_offset(u32 c) {
  return (33 + c - 2) * 512;
}

// The start cluster is a little-endian 16-bit value at bytes 26 and 27. The casts to u8 keep a
// byte of 0x80 or more from being sign-extended into the upper bits.
u32 entry_cluster(const std::string &img, size_t entry) {
  return (u8)img[entry + 26] | (u8)img[entry + 27] << 8;
}
// Moves only the start of the chain: the FAT and the size in the entry stay as they were.
void set_entry_cluster(std::string *img, size_t entry, u32 c) {
  (*img)[entry + 26] = (char)c;
  (*img)[entry + 27] = (char)(c >> 8);
}

// The short entry with these 11 bytes in a directory region, or npos.
size_t find_short(const std::string &img, size_t dir, size_t bytes, const char *name11) {
  // The scan covers the whole region and does not stop at an end mark, so `dir` must be the start
  // of an entry and `bytes` a multiple of 32.
  for (size_t e = dir; e < dir + bytes; e += 32) {
    // Attribute 0x0F marks a long-name entry, whose first bytes are not a short name. The name is
    // compared as stored: upper case, padded with blanks and without the dot, so keep.txt is "KEEP
    // TXT".
    if ((u8)img[e + 11] != 0x0F && img.compare(e, 11, name11) == 0) return e;
  }
  return std::string::npos;
}

// Rewrites the one long-name entry that spells `from` (13 characters at most) to spell `to`.
bool set_long_name(std::string *img, size_t dir, size_t bytes, const std::string &from,
                   const std::string &to) {
  // The 13 two-byte characters sit in groups of 5, 6 and 2, with the attribute, checksum and
  // cluster fields between them.
  static const int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (size_t e = dir; e < dir + bytes; e += 32) {
    if ((u8)(*img)[e + 11] != 0x0F) continue;
    std::string name;
    // Only the low byte of each character is read, which is enough for the ASCII names used here.
    // A name of exactly 13 characters has no terminator, so the count must end the loop.
    for (int k = 0; k < 13 && (*img)[e + kOffsets[k]]; k++) name += (*img)[e + kOffsets[k]];
    if (name != from) continue;
    for (int k = 0; k < 13; k++) {
      // A shorter name gets one zero character and then 0xFFFF as padding: "../x" fills positions
      // 0 to 3, the zero goes to 4 and the padding to 5 through 12. The checksum byte is left
      // alone because it depends on the short name, which does not change.
      u16 c = k < (int)to.size() ? (u8)to[k] : k == (int)to.size() ? 0 : 0xFFFF;
      (*img)[e + kOffsets[k]] = (char)c;
      (*img)[e + kOffsets[k] + 1] = (char)(c >> 8);
    }
    return true;
  }
  return false;
}

// Two 12-bit entries share three bytes, so entry n starts at byte n * 3 / 2 and the neighbour's
// half byte must be kept. Entry 100 starts at byte 150: the value 0xF00 puts 0x00 there and 0xF in
// the low half of byte 151. For an odd entry such as 5, byte 7 takes the low four bits in its
// upper half. Both FAT copies are changed so that they agree.
void set_fat12(std::string *img, u32 n, u32 value) {
  for (size_t fat : {(size_t)512, (size_t)10 * 512}) {
    u8 *p = reinterpret_cast<u8 *>(&(*img)[fat + n * 3 / 2]);
    if (n & 1) {
      p[0] = (u8)((p[0] & 0x0F) | (value & 0x0F) << 4);
      p[1] = (u8)(value >> 4);
    } else {
      p[0] = (u8)value;
      p[1] = (u8)((p[1] & 0xF0) | ((value >> 8) & 0x0F));
    }
  }
}

// Names, kinds, link targets and contents of everything below `dir`.
std::string snapshot(const std::string &dir) {
  // Directory iteration has no fixed order, so the lines are collected and sorted to make two
  // snapshots comparable. The iterator does not descend into linked directories by default.
  std::vector<std::string> lines;
  for (auto &e : fs::recursive_directory_iterator(dir)) {
    std::string line = e.path().string();
    // The link test has to come first, since is_regular_file() follows links and would list a link
    // to a file as that file. A FIFO is only named, because reading one could block.
    if (e.is_symlink()) {
      line += " -> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      line += " = " + read_file(e.path().string());
    } else if (e.is_fifo()) {
      line += " fifo";
    }
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (auto &l : lines) out += l + "\n";
  return out;
}

// The members are used in the order host, commands, patch, check. `host` and `patch` may be null
// and are then skipped, but `check` is called unconditionally and must be set.
struct hostile_case_t {
  const char *name;
  // Host preparation (the shared folder, and the folder beside it that must not change).
  std::function<void(const std::string &host, const std::string &outside)> host;
  // mtools commands on the flat copy ("SRC" stands for a folder of source files).
  std::vector<std::string> commands;
  // Raw changes to the flat copy after the commands.
  std::function<void(std::string *img)> patch;
  // What must hold on the host afterwards.
  std::function<void(const std::string &host, const std::string &tmp)> check;
  // What the commit logs about it (null: nothing particular).
  const char *logged = nullptr;
};

// Gives gtest a readable name for the parameter in its messages in place of a byte dump.
void PrintTo(const hostile_case_t &c, std::ostream *os) {
  *os << c.name;
}

// The name has exactly 13 characters, the most one long-name entry holds, and its four-letter
// extension does not fit a short name, so a long-name entry is needed.
const std::string kVictim = "victim01.data";  // one long-name entry
// Opened by the Fifo case's host step and read and closed by its check; the two lambdas have no
// other state in common.
int fifo_reader = -1;

// symlink_status() does not follow links, so even a dangling link left at the path counts as a
// file.
void no_file(const std::string &path) {
  EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
}

std::vector<hostile_case_t> cases() {
  // `to` is captured by value because the returned lambda runs long after this call has ended.
  auto rename_victim = [](const std::string &to) {
    return [to](std::string *img) {
      EXPECT_TRUE(set_long_name(img, kRoot, kRootBytes, kVictim, to)) << to;
    };
  };
  // The shared folder is "host" inside the scratch directory, so a "../x" that was followed from
  // its root would appear as "x" beside it.
  auto nothing_new = [](const std::string &host, const std::string &tmp) {
    no_file(tmp + "/x");
    EXPECT_EQ(read_file(host + "/keep.txt"), "keep\n");
  };
  return {
      {"DotDotSlashName",
       nullptr,
       {"mcopy SRC/" + kVictim + " ::/"},
       rename_victim("../x"),
       nothing_new,
       "refused the name"},
      {"NameWithSlash",
       nullptr,
       {"mcopy SRC/" + kVictim + " ::/"},
       rename_victim("sub/x"),
       [](const std::string &host, const std::string &) { no_file(host + "/sub"); },
       "refused the name"},
      {"LongNameDotDot",
       nullptr,
       {"mcopy SRC/" + kVictim + " ::/"},
       rename_victim(".."),
       nothing_new,
       "refused the name"},
      {"LongNameBackslashDotDot",
       nullptr,
       {"mcopy SRC/" + kVictim + " ::/"},
       rename_victim("..\\..\\x"),
       nothing_new,
       "refused the name"},
      {"ExistingFileGivenHostileName",
       nullptr,
       {"mren ::/keep.txt ::/" + kVictim},
       rename_victim("../k"),
       [](const std::string &host, const std::string &tmp) {
         no_file(tmp + "/k");
         EXPECT_EQ(read_file(host + "/keep.txt"), "keep\n");  // refused, so not deleted either
       },
       "refused the name"},
      {"SymbolicLinkToAFile",
       [](const std::string &host, const std::string &outside) {
         fs::create_symlink(outside + "/target.txt", host + "/link");
       },
       {"mcopy SRC/" + kVictim + " ::/link"},
       nullptr,
       [](const std::string &host, const std::string &) {
         EXPECT_TRUE(fs::is_symlink(host + "/link"));
       }},
      {"SymbolicLinkToADirectory",
       [](const std::string &host, const std::string &outside) {
         fs::create_directory_symlink(outside, host + "/linkdir");
       },
       {"mmd ::/linkdir", "mcopy SRC/" + kVictim + " ::/linkdir/f"},
       nullptr,
       [](const std::string &host, const std::string &) {
         EXPECT_TRUE(fs::is_symlink(host + "/linkdir"));
       },
       "cannot create the directory"},
      {"Fifo",
       [](const std::string &host, const std::string &) {
         // O_NONBLOCK lets the open below return although no writer exists yet; a plain read-only
         // open would wait for one.
         ASSERT_EQ(mkfifo((host + "/fifo").c_str(), 0644), 0);
         // A reader sees whatever would be written into the FIFO.
         fifo_reader = open((host + "/fifo").c_str(), O_RDONLY | O_NONBLOCK);
         ASSERT_GE(fifo_reader, 0);
       },
       // More than a pipe holds: writing it into the FIFO would block the commit.
       {"mcopy SRC/big.data ::/fifo"},
       nullptr,
       [](const std::string &host, const std::string &) {
         EXPECT_TRUE(fs::is_fifo(host + "/fifo"));
         char c;
         // The read gives 0 when no writer has the FIFO open and -1 when one has but wrote
         // nothing; 1 would mean that guest data went into it.
         EXPECT_LE(read(fifo_reader, &c, 1), 0);
         close(fifo_reader);
       }},
      {"DirectoryPointingBackUp",
       nullptr,
       {"mmd ::/dir/loop", "mdel ::/keep.txt"},
       [](std::string *img) {
         // The root entry leads to the cluster of "dir", and the new subdirectory is looked up
         // there. One cluster is 512 bytes, or 16 entries.
         size_t dir = find_short(*img, kRoot, kRootBytes, "DIR        ");
         ASSERT_NE(dir, std::string::npos);
         u32 c = entry_cluster(*img, dir);
         size_t loop = find_short(*img, cluster_offset(c), 512, "LOOP       ");
         ASSERT_NE(loop, std::string::npos);
         // "loop" now starts at the cluster of its own parent, so a walk that followed it would
         // find "loop" again without end.
         set_entry_cluster(img, loop, c);
       },
       [](const std::string &host, const std::string &) {
         EXPECT_EQ(read_file(host + "/dir/a.txt"), "a\n");
         no_file(host + "/keep.txt");  // the rest of the commit still happened
       },
       "points back into the tree"},
      {"DirectoryChainLoops",
       nullptr,
       {},
       [](std::string *img) {
         size_t dir = find_short(*img, kRoot, kRootBytes, "DIR        ");
         ASSERT_NE(dir, std::string::npos);
         u32 c = entry_cluster(*img, dir);
         // The entry of cluster c now names c itself, so the directory's chain never reaches an
         // end mark.
         set_fat12(img, c, c);
       },
       [](const std::string &host, const std::string &) {
         EXPECT_EQ(read_file(host + "/dir/a.txt"), "a\n");
       },
       "the chain through cluster"},
      {"FileChainLoops",
       nullptr,
       {"mcopy SRC/big.data ::/loop.bin"},
       [](std::string *img) {
         size_t f = find_short(*img, kRoot, kRootBytes, "LOOP    BIN");
         ASSERT_NE(f, std::string::npos);
         u32 c = entry_cluster(*img, f);
         set_fat12(img, c, c);
       },
       [](const std::string &host, const std::string &) {
         no_file(host + "/loop.bin");  // a looping FAT writes nothing back
         EXPECT_EQ(read_file(host + "/keep.txt"), "keep\n");
       },
       "loops): nothing was written back"},
      {"ShortNameDotDot",
       nullptr,
       {},
       [](std::string *img) {
         size_t f = find_short(*img, kRoot, kRootBytes, "KEEP    TXT");
         ASSERT_NE(f, std::string::npos);
         // Only the 11 name bytes change; the cluster and size still describe the data of
         // keep.txt.
         img->replace(f, 11, "..         ");
       },
       [](const std::string &host, const std::string &) {
         EXPECT_EQ(read_file(host + "/keep.txt"), "keep\n");  // refused, so not deleted either
       },
       "refused the name '..'"},
      {"CrossLinkedChains",
       nullptr,
       {"mcopy SRC/big.data ::/a.bin", "mcopy SRC/big.data ::/b.bin", "mdel ::/keep.txt"},
       [](std::string *img) {
         size_t a = find_short(*img, kRoot, kRootBytes, "A       BIN");
         size_t b = find_short(*img, kRoot, kRootBytes, "B       BIN");
         ASSERT_NE(a, std::string::npos);
         ASSERT_NE(b, std::string::npos);
         // This relies on b.bin lying in consecutive clusters. If a.bin starts at 10 and b.bin at
         // 401, entry 10 becomes 402, which entry 401 links to as well, so two chains share the
         // rest of b.bin.
         set_fat12(img, entry_cluster(*img, a), entry_cluster(*img, b) + 1);
       },
       [](const std::string &host, const std::string &) {
         no_file(host + "/a.bin");
         // The guest's deletion of keep.txt is dropped too, as the whole commit is given up and
         // not just the two linked files.
         EXPECT_EQ(read_file(host + "/keep.txt"), "keep\n");
       },
       "both link to cluster"},
      {"FatEntryOutsideTheDataArea",
       nullptr,
       {"mdel ::/keep.txt"},
       [](std::string *img) { set_fat12(img, 100, 0xF00); },
       [](const std::string &host, const std::string &) {
         // 0xF00 is the 3840 in the expected message. It is below the FAT12 end marks, which begin
         // at 0xFF8, so it counts as a link and not as the end of a chain.
         EXPECT_EQ(read_file(host + "/keep.txt"), "keep\n");
       },
       "the entry of cluster 100 points outside the data area (3840)): nothing was written back"},
      {"DirectoryAtClusterZero",
       nullptr,
       {},
       [](std::string *img) {
         size_t dir = find_short(*img, kRoot, kRootBytes, "DIR        ");
         ASSERT_NE(dir, std::string::npos);
         set_entry_cluster(img, dir, 0);
       },
       [](const std::string &host, const std::string &) {
         // A directory that cannot be read must not be taken for an empty one, or a.txt would be
         // deleted on the host.
         EXPECT_EQ(read_file(host + "/dir/a.txt"), "a\n");
       },
       "outside the data area"},
  };
}

class VvfatHostileTest : public ::testing::TestWithParam<hostile_case_t> {};

TEST_P(VvfatHostileTest, RefusedOrSkippedAndNothingOutsideChanges) {
  if (!image_test::have_tool("mcopy")) GTEST_SKIP() << "mtools missing";
  const hostile_case_t &c = GetParam();
  scratch_dir_t tmp;
  std::string host = tmp.file("host"), outside = tmp.file("outside"), src = tmp.file("src");
  fs::create_directories(host + "/dir");
  fs::create_directories(outside);
  fs::create_directories(src);
  write_file(host + "/keep.txt", "keep\n");
  write_file(host + "/dir/a.txt", "a\n");
  write_file(outside + "/target.txt", "secret\n");
  write_file(src + "/" + kVictim, "guest data\n");
  write_file(src + "/big.data", image_test::random_bytes(200000, 8));
  // The links and FIFOs must be in the folder before the image is opened on it.
  if (c.host) c.host(host, outside);
  // A failed ASSERT inside a lambda leaves only that lambda, so the test itself has to check and
  // stop.
  if (HasFatalFailure()) return;
  // Taken after the host step, so that only changes made by the image or its commit can show up as
  // a difference.
  std::string outside_before = snapshot(outside);

  auto img = open_vvfat(kFloppy, host);
  ASSERT_TRUE(img);
  guest_session_t guest(img.get(), tmp);
  // Each command is copied because its placeholder is replaced. Only the first "SRC" is, and just
  // the folder is quoted, which the shell joins with the file name that follows.
  for (std::string cmd : c.commands) {
    size_t at = cmd.find("SRC");
    if (at != std::string::npos) cmd.replace(at, 3, "'" + src + "'");
    ASSERT_TRUE(guest.mtools(cmd));
  }
  if (c.patch) {
    // The copy is fetched after the commands, so the patch finds the entries and clusters that
    // mtools has just allocated.
    std::string bytes = guest.bytes();
    c.patch(&bytes);
    if (HasFatalFailure()) return;
    guest.set_bytes(bytes);
  }
  // Without a changed sector there would be nothing to commit, and the checks below could pass
  // without testing anything.
  ASSERT_GT(guest.replay(), 0);
  {
    // The capture must exist before the close, since the messages are logged while the changes are
    // being committed.
    test_support::log_capture_t log;
    guest.close_answering("y\n");
    if (c.logged) {
      EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }
  }
  EXPECT_EQ(snapshot(outside), outside_before);
  no_file(tmp.file("x"));
  c.check(host, tmp.path());
  // The journal is gone with the image.
  for (auto &e : fs::directory_iterator(host)) {
    // With a start position of 0, rfind() matches only at the beginning, so this tests for a
    // prefix.
    EXPECT_EQ(e.path().filename().string().rfind("vvfat.dir", 0), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VvfatHostileTest, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Random guest writes over the FAT leave chains that point outside the data area, into each other
// or round in circles: the commit writes nothing back, so no host file is lost.
TEST(VvfatCorruptFat, RandomFatWritesLoseNoHostFile) {
  scratch_dir_t tmp;
  std::string host = tmp.file("host");
  fs::create_directories(host + "/dir");
  const int kFiles = 150;
  // Files of 700 bytes need two clusters each, so every one has a link in the FAT that the noise
  // can break. Odd numbers go into "dir" and even ones into the root, 75 in each.
  for (int i = 0; i < kFiles; i++) {
    write_file(host + (i % 2 ? "/dir/f" : "/f") + std::to_string(i),
               std::string(700, 'a' + i % 26));
  }
  const std::string before = snapshot(host);
  auto img = open_vvfat(kFloppy, host);
  ASSERT_TRUE(img);
  guest_session_t guest(img.get(), tmp);
  std::string b = guest.bytes();
  std::string noise = image_test::random_bytes(9 * 512, 46);
  // The 6 bytes skipped hold entries 0 to 3. The 1024 bytes replaced cover about 682 entries, more
  // than the 300 clusters the files take. The second FAT keeps its old contents.
  b.replace(512 + 6, 2 * 512, noise.substr(0, 2 * 512));  // the first FAT, past its first entries
  guest.set_bytes(b);
  ASSERT_GT(guest.replay(), 0);
  test_support::log_capture_t log;
  guest.close_answering("y\n");
  EXPECT_TRUE(log.contains("the guest's FAT is inconsistent")) << log.text();
  EXPECT_TRUE(log.contains("nothing was written back to '" + host + "'"));
  // Even files whose own chains came through intact must be unchanged, so the full snapshots are
  // compared.
  EXPECT_EQ(snapshot(host), before);
}

}  // namespace
