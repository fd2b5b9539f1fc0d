// The saved-state folder's text format, written and read back in one process: values of every
// kind, byte blocks in files of their own, the log options, and the failures of both directions.
#include <sys/stat.h>

#include <cstring>

#include "tests/machine/config/config_test_support.h"

using namespace config_test;

namespace {

class SavedStateFormatTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    ASSERT_FALSE(dir.path().empty());
    SIM->init_save_restore();
    qx_list_c *root = SIM->get_mirvo_root();
    qx_list_c *dev = new qx_list_c(root, "dev", 8);
    path = new qx_param_string_c(dev, "path", nullptr, nullptr, "", 64);
    path->set("C:/some folder/disk image.img");
    empty = new qx_param_string_c(dev, "empty", nullptr, nullptr, "", 16);
    new qx_shadow_num_c(dev, "neg", &neg);
    raw = new qx_param_string_c(dev, "raw", nullptr, nullptr, "", 3);
    raw->set_options(qx_param_string_c::RAW_BYTES);
    raw->set_separator(':');
    std::memcpy(raw->getptr(), "\x01\xab\xff", 3);
    qx_list_c *inner = new qx_list_c(dev, "inner", 3);
    new qx_shadow_num_c(inner, "word", &word, 16);
    new qx_shadow_bool_c(inner, "flag", &flag);
    new qx_shadow_num_c(inner, "shex", &shex, 16);
    qx_list_c *memory = new qx_list_c(root, "memory", 1);
    new qx_shadow_data_c(memory, "ram", ram, sizeof(ram));
    str("general.restore_path")->set(dir.path().c_str());
  }
  void TearDown() override {
    SIM->get_mirvo_root()->clear();
    ConfigTest::TearDown();
  }
  // Values that differ from the saved ones, so that a restore shows.
  void scramble() {
    path->set("x");
    empty->set("y");
    std::memset(raw->getptr(), 0, 3);
    neg = 7;
    word = 0;
    flag = 0;
    shex = 0;
    std::memset(ram, 0, sizeof(ram));
  }
  std::string file(const char *name) { return read_file(dir.file(name)); }

  TempDir dir;
  qx_param_string_c *path, *empty, *raw;
  s64 neg = -5;
  u32 word = 0xbeef, flag = 1;
  s32 shex = -2;
  u8 ram[5] = {1, 2, 3, 4, 5};
};

TEST_F(SavedStateFormatTest, EveryKindOfValueRoundTrips) {
  ASSERT_EQ(SIM->save_state(dir.path().c_str()), 1);
  EXPECT_EQ(file("dev"),
            "dev = {\n"
            "  path = C:/some folder/disk image.img\n"
            "  empty = \n"
            "  neg = -5\n"
            "  raw = 01:ab:ff\n"
            "  inner = {\n"
            "    word = 0x0000beef\n"
            "    flag = true\n"
            "    shex = 0xfffffffe\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(file("memory"), "memory = {\n  ram = memory.ram\n}\n");
  EXPECT_EQ(file("memory.ram"), std::string("\x01\x02\x03\x04\x05", 5));
  EXPECT_NE(file("config").find("romimage:"), std::string::npos) << file("config");
  scramble();
  ASSERT_EQ(SIM->restore_hardware(), 1) << ::testing::PrintToString(messages());
  EXPECT_STREQ(path->getptr(), "C:/some folder/disk image.img");
  EXPECT_STREQ(empty->getptr(), "");
  EXPECT_EQ(neg, -5);
  EXPECT_EQ(std::memcmp(raw->getptr(), "\x01\xab\xff", 3), 0);
  EXPECT_EQ(word, 0xbeefu);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(shex, -2);
  EXPECT_EQ(ram[4], 5);
  EXPECT_EQ(SIM->restore_mirvo_param(SIM->get_mirvo_root(), dir.path().c_str(), "nothing"), 0);
}

// A line whose parameter no longer exists refuses the folder whole, whatever the panic action
// (the panic is only reported here): nothing of it is stored.
TEST_F(SavedStateFormatTest, UnknownParameterRefusesTheFolderUnderAnyPanicAction) {
  ASSERT_EQ(SIM->save_state(dir.path().c_str()), 1);
  const std::string good = file("dev");
  for (const char *extra : {"  gone = 5\n", "  old = {\n    x = 1\n  }\n"}) {
    SCOPED_TRACE(extra);
    std::string text = good;
    text.insert(text.find("  neg = "), extra);
    text.replace(text.find("neg = -5"), 8, "neg = -9");
    write_file(dir.file("dev"), text);
    scramble();
    clear_log();
    EXPECT_EQ(SIM->restore_hardware(), 0);
    EXPECT_EQ(neg, 7);
    EXPECT_EQ(panics(), (std::vector<std::string>{"cannot find param!"}));
    std::string name = extra[2] == 'g' ? "gone" : "old";
    EXPECT_EQ(errors(), (std::vector<std::string>{"restore: " + dir.path() +
                                                  "/dev:4: unknown "
                                                  "parameter '" +
                                                  name + "'"}));
  }
}

// Two children of one name each read their own line, in order.
TEST_F(SavedStateFormatTest, ChildrenOfTheSameNameKeepTheirLines) {
  qx_list_c *twins = new qx_list_c(SIM->get_mirvo_root(), "twins", 2);
  u32 first = 11, second = 22;
  new qx_shadow_num_c(twins, "x", &first);
  new qx_shadow_num_c(twins, "x", &second);
  ASSERT_EQ(SIM->save_state(dir.path().c_str()), 1);
  EXPECT_EQ(file("twins"), "twins = {\n  x = 11\n  x = 22\n}\n");
  first = second = 0;
  ASSERT_EQ(SIM->restore_hardware(), 1) << ::testing::PrintToString(messages());
  EXPECT_EQ(first, 11u);
  EXPECT_EQ(second, 22u);
}

// A list's own check sees the values the folder brings, before any is stored, and its refusal
// names the line of the value it blames.
TEST_F(SavedStateFormatTest, ListCheckSeesTheValuesBeforeTheyAreStored) {
  qx_list_c *dev = static_cast<qx_list_c *>(SIM->get_mirvo_root()->get_by_name("dev"));
  struct seen_t {
    u64 word, flag;
  } seen{0, 0};
  dev->set_restore_check(
      [](void *owner, qx_restore_values_c &values) {
        seen_t *s = static_cast<seen_t *>(owner);
        s->word = values.number("inner.word");
        s->flag = values.number("inner.flag");
        return s->word == 0xbeef || values.refuse("inner.word", "the word is not beef");
      },
      &seen);
  ASSERT_EQ(SIM->save_state(dir.path().c_str()), 1);
  scramble();
  ASSERT_EQ(SIM->restore_hardware(), 1);
  EXPECT_EQ(seen.word, 0xbeefu);
  EXPECT_EQ(seen.flag, 1u);
  write_file(dir.file("dev"),
             file("dev").replace(file("dev").find("0x0000beef"), 10, "0x0000cafe"));
  scramble();
  clear_log();
  EXPECT_EQ(SIM->restore_hardware(), 0);
  EXPECT_EQ(seen.word, 0xcafeu);
  EXPECT_EQ(word, 0u);  // not stored
  EXPECT_EQ(errors(),
            (std::vector<std::string>{"restore: " + dir.path() + "/dev:7: the word is not beef"}));
  dev->set_restore_check(nullptr, nullptr);
}

// The data file that cannot be created fails the save; a folder that is not there fails it at
// once.
TEST_F(SavedStateFormatTest, SaveFailures) {
  ASSERT_EQ(mkdir(dir.file("memory.ram").c_str(), 0755), 0);
  EXPECT_EQ(SIM->save_state(dir.path().c_str()), 0);
  EXPECT_EQ(SIM->save_state(dir.file("no/such/folder").c_str()), 0);
}

// Corrupt subtree files: each is refused with its file and line, and no value of the folder is
// stored, not even those of files that read well.
TEST_F(SavedStateFormatTest, CorruptFilesChangeNothing) {
  ASSERT_EQ(SIM->save_state(dir.path().c_str()), 1);
  const std::string good = file("dev");
  struct case_t {
    const char *text;  // the new "dev" file
    const char *message;
  };
  const case_t cases[] = {
      {"}\ndev = {\n", "dev:1: '}' without an open list"},
      {"dev = {\n  neg = 1\n", "dev:2: the file ends inside the list 'dev'"},
      {"dev = {\n  neg = 1", "dev:2: the last line is cut short"},
      {"dev = {\n  inner = {\n    word = 0x100000000\n  }\n}\n",
       "dev:3: the value 0x100000000 of 'dev.inner.word' is out of range 0 to 4294967295"},
      // Every parameter has exactly one line.
      {"dev = {\n  path = x\n  empty = \n  raw = 01:ab:ff\n  inner = {\n    word = 1\n"
       "    flag = true\n    shex = 0x0\n  }\n}\n",
       "dev:10: the line of 'dev.neg' is missing"},
      {"dev = {\n  inner = {\n    word = 1\n  }\n",
       "dev:4: the line of 'dev.inner.flag' is missing"},
      {"dev = {\n  neg = 1\n  neg = 2\n}\n", "dev:3: the line of 'neg' appears twice"},
      {"dev = {\n  inner = {\n    word = 1\n    flag = true\n    shex = 0x0\n  }\n  inner = {\n",
       "dev:7: the line of 'inner' appears twice"},
      {"dev = {\n}\ndev = {\n}\n", "dev:2: the line of 'dev.path' is missing"},
      {"\n\n", "dev: the list 'dev' is missing"},
      {"dev = {\n  inner = {\n    flag = yes\n  }\n}\n", "dev:3: 'yes' is neither true nor false"},
      {"dev = {\n  neg = 12abc\n}\n", "dev:2: '12abc' is not a number"},
      {"dev = {\n  raw = 01:ab\n}\n", "dev:2: the byte string is cut short or not hexadecimal"},
      {"dev = {\n  neg\n}\n", "dev:2: '  neg' is not of the form 'name = value'"},
      {"other = {\n}\n", "dev:1: the file holds the list 'other'"},
      {"", "dev: the file is empty"},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.text);
    write_file(dir.file("dev"), c.text);
    scramble();
    clear_log();
    EXPECT_EQ(SIM->restore_hardware(), 0);
    EXPECT_EQ(errors(), (std::vector<std::string>{"restore: " + dir.path() + "/" + c.message}));
    EXPECT_EQ(neg, 7);
    EXPECT_EQ(ram[0], 0);  // the memory file read well, but it is not applied either
  }
  // Nothing follows the file's own list.
  write_file(dir.file("dev"), good + "neg = 1\n");
  clear_log();
  EXPECT_EQ(SIM->restore_hardware(), 0);
  EXPECT_EQ(errors(), (std::vector<std::string>{"restore: " + dir.path() +
                                                "/dev:12: 'neg = 1' follows the end of the "
                                                "file's list"}));
  // A data file name in the state is never followed out of the folder.
  write_file(dir.file("dev"), good);
  write_file(dir.file("memory"), "memory = {\n  ram = ../elsewhere.ram\n}\n");
  clear_log();
  EXPECT_EQ(SIM->restore_hardware(), 0);
  EXPECT_EQ(errors(), (std::vector<std::string>{"restore: " + dir.path() +
                                                "/memory:2: the data file name "
                                                "'../elsewhere.ram' leaves the folder"}));
}

TEST_F(SavedStateFormatTest, LogOptions) {
  logfunctions first, second, blank;
  first.put("TWIN");
  second.put("TWIN");
  blank.put("");
  static const int defaults[N_LOGLEV] = {ACT_IGNORE, ACT_REPORT, ACT_REPORT, ACT_ASK, ACT_FATAL};
  for (int level = 0; level < N_LOGLEV; level++) {
    first.setonoff(level, defaults[level]);
    second.setonoff(level, defaults[level]);
  }
  ASSERT_EQ(SIM->save_state(dir.path().c_str()), 1);
  std::string opts = file("logopts");
  const std::string twin = "TWIN: DEBUG=ignore, INFO=report, ERROR=report, PANIC=ask, PASS=fatal\n";
  size_t at = opts.find(twin);
  ASSERT_NE(at, std::string::npos) << opts;
  EXPECT_NE(opts.find(twin, at + 1), std::string::npos);  // one line per module
  EXPECT_EQ(opts.find("\n: "), std::string::npos);        // none for a blank prefix

  write_file(dir.file("logopts"), "TWIN : DEBUG=report , PANIC=fatal\nNOSUCH: DEBUG=report\n");
  clear_log();
  EXPECT_EQ(SIM->restore_logopts(), 1);
  EXPECT_EQ(second.getonoff(LOGLEV_DEBUG), ACT_REPORT);
  EXPECT_EQ(second.getonoff(LOGLEV_PANIC), ACT_FATAL);
  EXPECT_EQ(first.getonoff(LOGLEV_DEBUG), ACT_IGNORE);  // the later module of the name only
  EXPECT_EQ(errors(),
            (std::vector<std::string>{"restore_logopts(): log module '[NOSUCH]' not found"}));

  std::remove(dir.file("logopts").c_str());
  EXPECT_EQ(SIM->restore_logopts(), 0);
}

}  // namespace
