/*
 * Exercises the parameter tree: lists, numbers, booleans, enumerations, strings, and shadow views
 * that read and write a variable of the caller. Tests compare the exact log text a call produces,
 * so a bare lines() before the call throws away what was written earlier. A parameter built with a
 * list as its parent is freed through that list, while those on the stack take a null parent. The
 * dependency tests share a helper that turns three enabled flags into a string such as "011".
 */
#include "frame/paramtree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/logio.h"
#include "frame/siminterface.h"
#include "tests/support/log_capture.h"

namespace {

// Builds the simulator interface, logs to a scratch file and lets panics report and continue, so
// that a test can read the lines the tree wrote.
class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx_init_siminterface();
    // This format gives each line its level letter and module tag, as in "p[CTRL ] ", with no time
    // in it, so the expected text is the same on every run.
    logfile.start("%e%d");
    siminterface_log->setonoff(LOGLEV_PANIC, ACT_REPORT);
  }
  void TearDown() override { logfile.stop(); }
  // Lines written since the last call.
  std::string lines() { return logfile.lines(); }

  test_support::scratch_log_t logfile;
};

// Includes the trailing newline, so comparing it with lines() also proves that nothing else was
// logged.
std::string panic_line(const std::string &msg) {
  return "p[CTRL ] >>PANIC<< " + msg + "\n";
}

TEST_F(TreeTest, ListCapacityAndLookup) {
  qx_list_c list(nullptr, "memory", 3);
  new qx_param_num_c(&list, "ram", "RAM", "", 0, 100, 1);
  new qx_param_num_c(&list, "rom", "ROM", "", 0, 100, 2);
  new qx_param_num_c(&list, "vram", "VRAM", "", 0, 100, 3);
  lines();
  // The list refuses a fourth member and reports it, but the object is still constructed.
  auto *extra = new qx_param_num_c(&list, "extra", "", "", 0, 100, 4);
  EXPECT_EQ(lines(), panic_line("add param 'extra' to qx_list_c 'memory': list capacity exceeded"));
  EXPECT_EQ(list.get_size(), 3);
  EXPECT_EQ(extra->get_parent(), &list);  // keeps its parent even though the list is full
  // The list never took this parameter and so would not free it.
  delete extra;

  EXPECT_STREQ(list.get_by_name("RAM")->get_name(), "ram");
  EXPECT_EQ(list.get_by_name("none"), nullptr);
  // Matching ignores case. The gap is closed: "rom" moves from index 1 to 0 and "vram" from 2 to
  // 1.
  list.remove("Ram");
  ASSERT_EQ(list.get_size(), 2);
  EXPECT_STREQ(list.get(0)->get_name(), "rom");
  EXPECT_STREQ(list.get(1)->get_name(), "vram");
  list.remove("unknown");
  EXPECT_EQ(list.get_size(), 2);
}

// Counts its destructions.
int destroyed = 0;
class CountedParam : public qx_param_num_c {
 public:
  CountedParam(qx_param_c *parent, const char *name)
      : qx_param_num_c(parent, name, "", "", 0, 10, 0) {}
  ~CountedParam() override { destroyed++; }
};

// Ownership follows get_parent(), not membership: add() leaves the parent as it was, and a list
// destroys a member only if it is that member's parent.
TEST_F(TreeTest, BorrowedChildrenAreNotDestroyed) {
  qx_list_c owner(nullptr, "owner", 4);
  auto *a = new CountedParam(&owner, "a");
  auto *b = new CountedParam(&owner, "b");
  {
    // The inner scope ends the menu before the owner, while the borrowed pointers are still valid.
    qx_list_c menu(nullptr, "menu", 4);
    menu.add(a);
    menu.add(b);
    EXPECT_EQ(a->get_parent(), &owner);
    destroyed = 0;
    menu.remove("a");
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(menu.get_size(), 1);
  }  // the menu's destruction leaves b alone
  EXPECT_EQ(destroyed, 0);
  owner.clear();
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(owner.get_size(), 0);
}

TEST_F(TreeTest, NumberRangesAndValues) {
  // Bounds are inclusive, so 2048 passes in 1 to 2048 while 0 and 4096 are reported. The range 0
  // to -1 turns the check off, and even -12345 is accepted silently.
  struct {
    s64 min, max, value;
    bool panics;
  } cases[] = {
      {1, 2048, 4096, true},  {1, 2048, 2048, false},           {1, 2048, 0, true},
      {0, -1, -12345, false}, {0, -1, INT64_C(1) << 40, false}, {-5, 5, -6, true},
  };
  for (auto &c : cases) {
    qx_param_num_c n(nullptr, "n", "", "", c.min, c.max, c.min);
    lines();
    n.set(c.value);
    EXPECT_EQ(n.get64(), c.value);  // stored even when out of range
    std::string expected;
    if (c.panics) {
      char msg[200];
      std::snprintf(msg, sizeof(msg),
                    "numerical parameter 'n' was set to %" PRId64 ", which is out of range %" PRId64
                    " to %" PRId64,
                    c.value, c.min, c.max);
      expected = panic_line(msg);
    }
    EXPECT_EQ(lines(), expected) << c.value;
  }
  // The value needs more than 32 bits: get() returns only the low half, 5, while get64() and
  // reset() keep all of it.
  qx_param_num_c big(nullptr, "big", "", "", 0, -1, (INT64_C(1) << 32) + 5);
  EXPECT_EQ(big.get(), 5);
  big.set(77);
  big.reset();
  EXPECT_EQ(big.get64(), (INT64_C(1) << 32) + 5);
}

int handler_calls = 0;
// Starts at -1, which is neither the 0 of a read nor the 1 of a write.
s64 last_handler_set = -1, last_handler_val = 0;
// Doubles on a read and returns 0 on a write; that 0 would show up in the stored number if set()
// kept the handler's result.
s64 doubling_handler(qx_param_c *, int set, s64 val) {
  handler_calls++;
  last_handler_set = set;
  last_handler_val = val;
  return set ? 0 : val * 2;
}
s64 save_42(void *, qx_param_c *) {
  return 42;
}
s64 restored = 0;
// Counts its calls through the device pointer, which proves that the registered pointer is the one
// passed in.
void restore_into(void *dev, qx_param_c *, s64 v) {
  restored = v;
  *static_cast<int *>(dev) += 1;
}

TEST_F(TreeTest, NumberHandlers) {
  qx_param_num_c n(nullptr, "n", "", "", 0, 100, 3);
  n.set_handler(doubling_handler);
  handler_calls = 0;
  n.set(10);
  EXPECT_EQ(handler_calls, 1);
  EXPECT_EQ(last_handler_set, 1);
  EXPECT_EQ(last_handler_val, 10);
  EXPECT_EQ(n.get64(), 20);     // the read goes through the handler
  EXPECT_EQ(n.val.number, 10);  // its result on set is not stored
  int dev = 0;
  // From here a read gives 42, whatever the stored number or the doubling handler would yield, and
  // a write is passed on to restore_into.
  n.set_sr_handlers(&dev, save_42, restore_into);
  EXPECT_EQ(n.get64(), 42);  // the save handler wins
  n.set(7);
  EXPECT_EQ(restored, 7);
  EXPECT_EQ(dev, 1);
}

TEST_F(TreeTest, IdsAreHandedOutInCreationOrder) {
  qx_param_num_c a(nullptr, "a", "", "", 0, 1, 0);
  qx_param_bool_c b(nullptr, "b", "", "", 0);
  qx_param_string_c c(nullptr, "c", "", "", "x", 4);
  EXPECT_EQ(b.get_id(), a.get_id() + 1);
  EXPECT_EQ(c.get_id(), a.get_id() + 2);
  // Parameters created earlier have taken ids too, so the first one can only be given a lower
  // bound.
  EXPECT_GE(a.get_id(), 1001u);
  EXPECT_EQ(a.get_type(), (u32)QXT_PARAM_NUM);
  EXPECT_EQ(b.get_type(), (u32)QXT_PARAM_BOOL);
  EXPECT_EQ(c.get_type(), (u32)QXT_PARAM_STRING);
}

const char *abc[] = {"a", "b", "c", nullptr};

TEST_F(TreeTest, EnumerationChoices) {
  // Values start at 10 here, and the null entry ends the choices: three of them give 10 to 12,
  // with "b" at 10 + 1 = 11.
  qx_param_enum_c e(nullptr, "e", "", "", abc, 10, 10);
  EXPECT_EQ(e.get_min(), 10);
  EXPECT_EQ(e.get_max(), 12);
  EXPECT_TRUE(e.set_by_name("b"));
  EXPECT_EQ(e.get(), 11);
  EXPECT_STREQ(e.get_selected(), "b");
  // Unlike the list lookup, choice names are case sensitive, and a failed match keeps the old
  // value.
  EXPECT_FALSE(e.set_by_name("B"));
  EXPECT_EQ(e.get(), 11);
  // This is the index in the array, not the value: "c" has index 2 but value 12.
  EXPECT_EQ(e.find_by_name("c"), 2);
  EXPECT_EQ(e.find_by_name("d"), -1);
  lines();
  // The bad value is stored all the same. Its index would be 13 - 10 = 3, the null entry, so
  // get_selected() answers with a fixed text.
  e.set(13);
  EXPECT_EQ(lines(), panic_line("numerical parameter 'e' was set to 13, which is out of range 10 "
                                "to 12"));
  EXPECT_STREQ(e.get_selected(), "unknown");
}

// Three members whose enabled flags the tests read.
struct Members {
  qx_list_c deps{nullptr, "deps", 3};
  // Plain pointers into deps, which owns the parameters and frees them.
  qx_param_num_c *m[3];
  Members() {
    // All three share one name, which the list accepts; the tests reach them by pointer.
    for (int i = 0; i < 3; i++) m[i] = new qx_param_num_c(&deps, "m", "", "", 0, 1, 0);
  }
  // The leftmost character belongs to m[0], so the string reads in the opposite direction to a
  // binary number.
  std::string flags() {
    std::string s;
    for (auto *p : m) s += p->get_enabled() ? '1' : '0';
    return s;
  }
};

TEST_F(TreeTest, BoolControlsItsDependents) {
  Members d;
  qx_param_bool_c ctl(nullptr, "ctl", "", "", 1);
  ctl.set_dependent_list(&d.deps);
  EXPECT_EQ(d.flags(), "111");
  ctl.set(0);
  EXPECT_EQ(d.flags(), "000");
  ctl.set_enabled(0);
  // The new value is kept but has no effect on the members until the controller is enabled again.
  ctl.set(1);
  EXPECT_EQ(d.flags(), "000");  // a disabled controller keeps its chain disabled
  ctl.set_enabled(1);
  EXPECT_EQ(d.flags(), "111");
}

TEST_F(TreeTest, EnumerationBitmapsSelectDependents) {
  Members d;
  qx_param_enum_c e(nullptr, "e", "", "", abc, 0, 0);
  // Passing true starts the choices with every member selected: three members give bits 0 to 2,
  // which is 7.
  e.set_dependent_list(&d.deps, true);
  EXPECT_EQ(d.flags(), "111");
  EXPECT_EQ(e.get_dependent_bitmap(1), 7u);
  // Bit i of a bitmap enables m[i]: 1 gives "100", and 6, bits 1 and 2, gives "011".
  e.set_dependent_bitmap(0, 0);
  e.set_dependent_bitmap(1, 1);
  e.set_dependent_bitmap(2, 6);
  // Choice 2 comes twice, once after "100" and once after "000", so members must be switched on as
  // well as off.
  struct {
    int value;
    const char *flags;
  } cases[] = {{1, "100"}, {2, "011"}, {0, "000"}, {2, "011"}};
  for (auto &c : cases) {
    e.set(c.value);
    EXPECT_EQ(d.flags(), c.flags) << c.value;
  }
  e.set_enabled(0);
  EXPECT_EQ(d.flags(), "000");
  e.set_enabled(1);
  EXPECT_EQ(d.flags(), "011");
  // Without a dependent list there is nothing to select, and the bitmap reads as 0.
  qx_param_enum_c plain(nullptr, "p", "", "", abc, 0, 0);
  EXPECT_EQ(plain.get_dependent_bitmap(1), 0u);
}

TEST_F(TreeTest, StringControlsItsDependents) {
  Members d;
  qx_param_string_c s(nullptr, "s", "", "", "disk.img", 20);
  s.set_dependent_list(&d.deps);
  // Empty text and the exact word "none" switch the members off. The comparison is case sensitive,
  // so "None" counts as a real value.
  struct {
    const char *value;
    const char *flags;
  } cases[] = {{"", "000"}, {"none", "000"}, {"None", "111"}, {"x", "111"}};
  for (auto &c : cases) {
    s.set(c.value);
    EXPECT_EQ(d.flags(), c.flags) << c.value;
  }
}

TEST_F(TreeTest, DisablingAControllerDisablesTheChain) {
  Members inner;
  // Builds a chain of two steps: top controls mid, and mid controls the inner members.
  qx_list_c outer_deps(nullptr, "outer", 1);
  auto *mid = new qx_param_bool_c(&outer_deps, "mid", "", "", 1);
  mid->set_dependent_list(&inner.deps);
  qx_param_bool_c top(nullptr, "top", "", "", 1);
  top.set_dependent_list(&outer_deps);
  top.set(0);
  EXPECT_FALSE(mid->get_enabled());
  EXPECT_EQ(inner.flags(), "000");
  // Changes mid while it is disabled, so the new 0 must be respected when top enables it again.
  mid->set(0);
  top.set(1);
  EXPECT_TRUE(mid->get_enabled());
  EXPECT_EQ(inner.flags(), "000");  // re-enabled only as far as mid's value selects
}

s64 string_calls = 0;
std::string seen_old, seen_new;
// Accepts each new text by returning it unchanged, and records only calls with set nonzero.
const char *string_handler(qx_param_string_c *, int set, const char *oldval, const char *newval,
                           int) {
  if (set) {
    string_calls++;
    seen_old = oldval;
    seen_new = newval;
  }
  return newval;
}

TEST_F(TreeTest, TextStrings) {
  // The size of 4 includes the terminator, so "abcdef" is cut to "abc".
  qx_param_string_c s(nullptr, "s", "", "", "ab", 4);
  s.set("abcdef");
  EXPECT_STREQ(s.getptr(), "abc");
  EXPECT_TRUE(s.equals("abc"));
  EXPECT_FALSE(s.equals("abd"));
  // get() obeys the caller's size as well: three bytes hold "ab" and the terminator.
  char buf[3];
  s.get(buf, sizeof(buf));
  EXPECT_STREQ(buf, "ab");
  s.set_handler(string_handler);
  s.set("xy");
  EXPECT_EQ(string_calls, 1);
  EXPECT_EQ(seen_old, "abc");
  EXPECT_EQ(seen_new, "xy");
  s.reset();
  EXPECT_STREQ(s.getptr(), "ab");
  EXPECT_EQ(string_calls, 2);  // reset goes through set
  // A size of -1 is taken from the initial text: five letters and the terminator make 6.
  qx_param_string_c sized(nullptr, "sized", "", "", "hello", -1);
  EXPECT_EQ(sized.get_maxsize(), 6);
  qx_param_filename_c f(nullptr, "f", "", "", "a.img", 20);
  EXPECT_TRUE(f.get_options() & qx_param_string_c::IS_FILENAME);
}

TEST_F(TreeTest, RawByteStrings) {
  qx_param_string_c mac(nullptr, "mac", "", "", "", 6);
  // With this option all six bytes are data: a zero does not end the value, and no byte is kept
  // back for a terminator.
  mac.set_options(qx_param_string_c::RAW_BYTES);
  const char bytes[6] = {0x00, 0x12, 0x00, 0x34, 0x56, 0x00};
  mac.set(bytes);
  EXPECT_EQ(std::memcmp(mac.getptr(), bytes, 6), 0);
  EXPECT_TRUE(mac.equals(bytes));
  const char other[6] = {0x00, 0x12, 0x00, 0x34, 0x56, 0x01};
  EXPECT_FALSE(mac.equals(other));  // the last byte counts although it follows zeros
  char out[6] = {};
  mac.get(out, 6);
  EXPECT_EQ(std::memcmp(out, bytes, 6), 0);
}

TEST_F(TreeTest, NumericViews) {
  u8 b = 0xAB;
  // Views bits 7 down to 0 in base 16; the eight bits give the format its two hex digits.
  qx_shadow_num_c v8(nullptr, "v8", &b, 16, 7, 0);
  EXPECT_EQ(v8.get64(), 171);
  EXPECT_EQ(v8.get_base(), 16u);
  EXPECT_STREQ(v8.get_format(), "0x%02x");
  lines();
  // The report does not stop the write: the low eight bits of 256 are stored, leaving 0.
  v8.set(256);
  EXPECT_EQ(lines(), panic_line("numerical parameter v8 was set to 256, which is out of range 0 "
                                "to 255"));
  EXPECT_EQ(b, 0);
  lines();
  v8.reset();
  EXPECT_EQ(lines(), panic_line("reset not supported on qx_shadow_num_c yet"));

  u16 w = 0x1234;
  u32 d = 0xdeadbeef;
  u64 q = ~UINT64_C(0);
  // The width and sign of each view come from the type of the pointer.
  qx_shadow_num_c v16(nullptr, "v16", &w), v32(nullptr, "v32", &d), v64(nullptr, "v64", &q);
  EXPECT_EQ(v16.get64(), 0x1234);
  EXPECT_EQ(v32.get64(), 0xdeadbeef);
  EXPECT_EQ(v32.get_initial_val(), 0xdeadbeef);
  EXPECT_EQ((u64)v64.get64(), ~UINT64_C(0));
  v32.set(0x12345678);
  EXPECT_EQ(d, 0x12345678u);
  // The bit pattern of -2 is all ones except bit 0, the same as ~1 in an unsigned 64-bit variable.
  v64.set(-2);  // no range check on unsigned 64-bit views
  EXPECT_EQ(q, ~UINT64_C(1));
  EXPECT_EQ(lines(), "");
}

// Values must be sign-extended when read and accepted when written back: -128 in an s8 must come
// out as -128, not 128.
TEST_F(TreeTest, SignedViewsRoundTrip) {
  s8 a = -128;
  s16 b = -32768;
  s32 c = INT32_MIN;
  s64 e = INT64_MIN;
  s32 f = -1;
  qx_shadow_num_c va(nullptr, "a", &a), vb(nullptr, "b", &b), vc(nullptr, "c", &c),
      ve(nullptr, "e", &e), vf(nullptr, "f", &f);
  qx_shadow_num_c *views[] = {&va, &vb, &vc, &ve, &vf};
  s64 saved[5];
  for (int i = 0; i < 5; i++) saved[i] = views[i]->get64();
  EXPECT_EQ(saved[0], -128);
  EXPECT_EQ(saved[2], INT32_MIN);
  EXPECT_EQ(saved[4], -1);
  // Overwrites the variables so that the checks below can pass only if set() really restores them.
  a = 1, b = 2, c = 3, e = 4, f = 5;
  lines();
  for (int i = 0; i < 5; i++) views[i]->set(saved[i]);
  EXPECT_EQ(lines(), "");
  EXPECT_EQ(a, -128);
  EXPECT_EQ(b, -32768);
  EXPECT_EQ(c, INT32_MIN);
  EXPECT_EQ(e, INT64_MIN);
  EXPECT_EQ(f, -1);
}

TEST_F(TreeTest, BooleanViews) {
  u32 word = 0xFFFFFFFE;
  // Views bit 0 alone; the other 31 bits of the word must survive each write.
  qx_shadow_bool_c v(nullptr, "v", &word, 0);
  EXPECT_EQ(v.get64(), 0);
  // Any nonzero value sets the bit: 3 changes only bit 0, not bit 1.
  v.set(3);
  EXPECT_EQ(word, 0xFFFFFFFFu);
  v.set(0);
  EXPECT_EQ(word, 0xFFFFFFFEu);
  u32 other = 0;
  // Bit 5 has the mask 0x20 in the word, yet the view reads back as 1.
  qx_shadow_bool_c bit5(nullptr, "bit5", "Bit five", &other, 5);
  bit5.set(1);
  EXPECT_EQ(other, 0x20u);
  EXPECT_EQ(bit5.get64(), 1);
  bool flag = false;
  qx_shadow_bool_c vb(nullptr, "flag", &flag);
  vb.set(1);
  EXPECT_TRUE(flag);
  EXPECT_EQ(vb.get64(), 1);
  // A plain bool is a number of range 0..1.
  qx_param_bool_c pb(nullptr, "pb", "", "", 0);
  lines();
  // Unlike the shadow view, a plain boolean does not reduce the value to 0 or 1: it reports 2 and
  // stores it.
  pb.set(2);
  EXPECT_EQ(pb.get(), 2);
  EXPECT_EQ(lines(), panic_line("numerical parameter 'pb' was set to 2, which is out of range 0 "
                                "to 1"));
}

TEST_F(TreeTest, DataViews) {
  u8 block[16] = {1, 2, 3};
  qx_shadow_data_c data(nullptr, "ram", block, sizeof(block));
  EXPECT_EQ(data.get_type(), (u32)QXT_PARAM_DATA);
  // The view refers to the caller's block and makes no copy.
  EXPECT_EQ(data.getptr(), block);
  EXPECT_EQ(data.get_size(), 16u);
}

TEST_F(TreeTest, ParameterPaths) {
  auto *memory = new qx_list_c(root_param, "memory_t", 2);
  auto *standard = new qx_list_c(memory, "standard", 2);
  auto *ram = new qx_list_c(standard, "ram", 2);
  auto *size = new qx_param_num_c(ram, "size", "", "", 0, -1, 32);
  char buf[80];
  // The root's name is left out of the path. The names have 8 + 8 + 3 + 4 letters, and three dots
  // make 26.
  EXPECT_EQ(size->get_param_path(buf, sizeof(buf)), 26);
  EXPECT_STREQ(buf, "memory_t.standard.ram.size");
  EXPECT_EQ(memory->get_param_path(buf, sizeof(buf)), 8);
  EXPECT_STREQ(buf, "memory_t");
  root_param->get_param_path(buf, sizeof(buf));
  EXPECT_STREQ(buf, "mirvo");
  char small[8];
  // Eight bytes hold seven characters and the terminator.
  size->get_param_path(small, sizeof(small));
  EXPECT_STREQ(small, "memory_");
  // Lists that merely hold a parameter do not count. (The holding list goes first: it looks at
  // its children when it is destroyed.)
  {
    qx_list_c menu(nullptr, "menu_t", 1);
    menu.add(size);
    size->get_param_path(buf, sizeof(buf));
    EXPECT_STREQ(buf, "memory_t.standard.ram.size");
  }
  // The root is global, so the subtree is removed here; that frees the nested lists and the number
  // too.
  root_param->remove("memory_t");
}

TEST_F(TreeTest, ListMembersAndCloning) {
  qx_list_c list(nullptr, "disk", "Disk options", 5);
  EXPECT_STREQ(list.get_title()->getptr(), "Disk options");
  EXPECT_EQ(list.get_choice()->get(), 1);
  qx_list_c untitled(nullptr, "floppy", 2);
  EXPECT_STREQ(untitled.get_title()->getptr(), "floppy");
  qx_param_num_c *n = new qx_param_num_c(&list, "n", "", "", 0, 10, 3);
  list.set_options(qx_list_c::SHOW_PARENT);
  n->set(9);
  // Resetting a list resets its members, taking n from 9 back to 3.
  list.reset();
  EXPECT_EQ(n->get(), 3);
  // The clone is shallow: it copies title, options and capacity, but shares the member pointers
  // and leaves their parent alone.
  qx_list_c *copy = list.clone();
  EXPECT_EQ(copy->get_size(), 1);
  EXPECT_EQ(copy->get(0), n);
  EXPECT_EQ(n->get_parent(), &list);
  EXPECT_EQ(copy->get_max_size(), 5);
  EXPECT_EQ(copy->get_options(), (u32)qx_list_c::SHOW_PARENT);
  EXPECT_STREQ(copy->get_title()->getptr(), "Disk options");
  delete copy;  // holds n without owning it
  EXPECT_EQ(list.get(0), n);

  // The null entry ends the array, and the count before it becomes both size and capacity.
  qx_param_c *arr[] = {n, nullptr};
  qx_list_c fixed(nullptr, "fixed", "", arr);
  EXPECT_EQ(fixed.get_size(), 1);
  EXPECT_EQ(fixed.get_max_size(), 1);

  qx_list_c a(nullptr, "a", 2), b(nullptr, "b", 2);
  auto *child = new qx_list_c(nullptr, "child", 1);
  child->set_parent(&a);
  lines();
  // The move is reported as unsupported but still carried out: b becomes the parent and gains the
  // child as a member.
  child->set_parent(&b);
  EXPECT_EQ(lines(), panic_line("qx_list_c::set_parent: changing from one parent to another is "
                                "not supported"));
  EXPECT_EQ(child->get_parent(), &b);
  // As b is declared last, it is destroyed first and frees the child; clearing a now leaves it no
  // pointer to that child.
  a.clear();  // a no longer owns the child; b does
  EXPECT_EQ(b.get_size(), 1);
}

}  // namespace
