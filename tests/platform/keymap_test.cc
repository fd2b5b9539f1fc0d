// Keymap files: parsing, lookups and the shipped keymaps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/log_capture.h"
#include "frame/logio.h"
#include "platform/isa/keycodes.h"
#include "platform/isa/keymap.h"

namespace {

// Host key names of a tiny converter: "XK_" names give their letter, others are unknown.
static u32 convert(const char *name) {
  // Accepts exactly one character after the prefix: "XK_a" gives 0x61, while longer names fall
  // through to the comparisons below.
  if (strncmp(name, "XK_", 3) == 0 && name[3] && !name[4]) return (u8)name[3];
  if (strcmp(name, "XK_exclam") == 0) return 0x21;
  if (strcmp(name, "XK_space") == 0) return 0x20;
  if (strcmp(name, "XK_apostrophe") == 0) return 0x27;
  // The loader takes this value as "unknown name" and drops the line.
  return 0xffffffff;
}

using LogCapture = test_support::log_capture_t;

class KeymapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Panics are only reported, so a case can go on after a failed load and inspect the log.
    logfunctions::default_onoff[LOGLEV_PANIC] = ACT_REPORT;
    io->set_log_action(LOGLEV_PANIC, ACT_REPORT);
    map = new qx_keymap_c();
    // ctest runs the cases of this program in parallel: one file per process.
    path = std::string(testing::TempDir()) + "keymap_test_" + std::to_string(getpid()) + ".map";
  }
  void TearDown() override {
    delete map;
    // Cases that never call load have no file here, and the failed removal is ignored.
    remove(path.c_str());
  }
  // Rewrites the whole file on each call, then parses it through the real loader, so line numbers
  // in messages count from the start of text.
  void load(const std::string &text, u32 (*conv)(const char *) = convert) {
    FILE *fp = fopen(path.c_str(), "w");
    fputs(text.c_str(), fp);
    fclose(fp);
    map->loadKeymap(conv, path.c_str());
  }
  qx_keymap_c *map = nullptr;
  std::string path;
};

TEST_F(KeymapTest, NamesAndCodes) {
  EXPECT_EQ(map->convertStringToQXKey("QX_KEY_POWER_WAKE"), 118u);
  // Zero is a valid key code, which is why a failed lookup gives 0xffffffff instead.
  EXPECT_EQ(map->convertStringToQXKey("QX_KEY_CTRL_L"), 0u);
  EXPECT_EQ(map->convertStringToQXKey("qx_key_a"), 0xffffffffu);
  // The top bit does not take part in the lookup: 0x80000014 is treated as 0x14, or 20, the code
  // of QX_KEY_A.
  EXPECT_STREQ(map->getQXKeyName(0x80000014), "QX_KEY_A");
  // The name table ends with a null entry just past the last key.
  EXPECT_EQ(qx_key_symbol[QX_KEY_NBKEYS], nullptr);
  EXPECT_FALSE(map->isKeymapLoaded());
}

TEST_F(KeymapTest, ParsesEntries) {
  LogCapture log;
  load(
      "# comment\n"
      "\n"
      "   \t\n"
      "QX_KEY_A  'a'  XK_a\n"
      "QX_KEY_1+QX_KEY_SHIFT_L '!' XK_exclam  trailing words\n"
      "QX_KEY_SPACE space XK_space\n"
      "QX_KEY_SINGLE_QUOTE ''' XK_apostrophe\n"
      "QX_KEY_B+QX_KEY_NOPE 'b' XK_b\n"
      "QX_KEY_C none XK_c # comment\n"
      "QX_KEY_A 'A' XK_z\n");
  // Ten lines go in; the comment, the empty line and the whitespace-only line are skipped, leaving
  // seven. This is an ASSERT because the checks below index the table.
  ASSERT_EQ(map->keymapSize, 7);
  const qx_keymap_entry_t &a = map->keymapTable[0];
  EXPECT_EQ(a.baseKey, 20u);
  EXPECT_EQ(a.modKey, 0xffffffffu);
  EXPECT_EQ(a.ascii, 0x61);
  EXPECT_EQ(a.hostKey, 0x61u);
  EXPECT_EQ(map->keymapTable[1].baseKey, 47u);
  EXPECT_EQ(map->keymapTable[1].modKey, 1u);
  EXPECT_EQ(map->keymapTable[1].ascii, 0x21);
  EXPECT_EQ(map->keymapTable[2].ascii, 0x20);
  // The character between the outer quotes may itself be a quote.
  EXPECT_EQ(map->keymapTable[3].ascii, 0x27);
  EXPECT_EQ(map->keymapTable[4].modKey, 0xffffffffu);  // unknown modifier: none
  // The word none marks a key that produces no character, stored as -1 so that it differs from
  // every byte value.
  EXPECT_EQ(map->keymapTable[5].ascii, -1);
  EXPECT_TRUE(log.contains("Loaded 7 symbols"));
  EXPECT_FALSE(log.contains("PANIC"));
  // Lookups find the first entry.
  EXPECT_EQ(map->findAsciiChar('a'), &map->keymapTable[0]);
  // The last line reuses QX_KEY_A and still gets an entry of its own, so one key may appear with
  // several characters and host keys.
  EXPECT_EQ(map->findHostKey('z'), &map->keymapTable[6]);
  EXPECT_EQ(map->findAsciiChar('q'), nullptr);
  EXPECT_TRUE(map->isKeymapLoaded());
}

TEST_F(KeymapTest, Errors) {
  LogCapture log;
  load(
      "QX_KEY_A 'a' a\n"       // unknown host key name: dropped
      "QX_KEY_FOO 'f' XK_f\n"  // unknown key: dropped
      "QX_KEY_G bogus XK_g\n"  // bad ascii word: kept
      "\n"
      "QX_KEY_H 'h'\n"  // two columns: loading ends (line 5)
      "QX_KEY_I 'i' XK_i\n");
  // Each complaint names the file and the line.
  EXPECT_TRUE(log.contains(path + ":1: unknown host key name 'a' (wrong keymap ?)"));
  EXPECT_TRUE(log.contains(path + ":2: unknown QX_KEY constant 'QX_KEY_FOO'"));
  EXPECT_TRUE(log.contains(path + ":3: ascii equivalent is \"bogus\""));
  // The empty fourth line is counted, which puts the short line at 5.
  EXPECT_TRUE(log.contains(path + ":5: expected 3 columns"));
  // Only the third line survives: the first two are dropped singly, and the short line stops the
  // load before QX_KEY_I is read.
  ASSERT_EQ(map->keymapSize, 1);
  EXPECT_EQ(map->keymapTable[0].baseKey, (u32)QX_KEY_G);
  LogCapture log2;
  map->loadKeymap(convert, "/nonexistent/file.map");
  EXPECT_TRUE(
      log2.contains("Can not read keymap file '/nonexistent/file.map': No such file or directory"));
  // A directory exists but is not a regular file, so it gets a message of its own.
  map->loadKeymap(convert, "/tmp");
  EXPECT_TRUE(log2.contains("Keymap file '/tmp' is not a file"));
}

TEST_F(KeymapTest, WithoutConverterHostKeysAreZero) {
  // With no converter the third column must still be present but its name is not looked up; the
  // test converter would have rejected this one.
  load("QX_KEY_A 'a' anything\n", nullptr);
  ASSERT_EQ(map->keymapSize, 1);
  EXPECT_EQ(map->keymapTable[0].hostKey, 0u);
}

TEST_F(KeymapTest, ShippedKeymapsLoadCleanly) {
  for (const char *name : {"x11-pc-us.map"}) {
    qx_keymap_c shipped;
    LogCapture log;
    std::string file = std::string(MIRVO_SOURCE_DIR) + "/share/keymaps/" + name;
    // A null converter keeps real host key names, which the small converter above mostly does not
    // know, from being reported as errors.
    shipped.loadKeymap(nullptr, file.c_str());
    EXPECT_FALSE(log.contains("PANIC")) << name << "\n" << log.text();
    EXPECT_GT(shipped.keymapSize, 90) << name;
    // Every printable character can be typed.
    for (int ch = 0x20; ch < 0x7f; ch++) {
      // Covers 0x20 to 0x7e; a miss here would mean a character that pasted text cannot produce
      // with this keymap.
      EXPECT_NE(shipped.findAsciiChar((u8)ch), nullptr) << name << " '" << (char)ch << "'";
    }
  }
}

}  // namespace
