/*
 * Implements a tree of named parameters: numbers, booleans, enumerations, strings, data blocks and
 * the lists that hold them. Constructors prepare the value first and attach to a parent list last;
 * the parent pointer set by attaching also decides which list deletes a parameter. Writes store
 * the value, run the optional handler and, in the number, enumeration and string classes, enable
 * or disable the members of a dependent list. Shadow classes hold no value of their own but read
 * and write a caller's variable, which must outlive them. Failures are reported through one shared
 * logger.
 */
#include "frame/paramtree.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/logio.h"
#include "frame/siminterface.h"

// These two defaults are copied into a parameter when it is constructed, so changing them later
// leaves existing parameters as they are.
const char *qx_param_c::default_text_format = nullptr;
u32 qx_param_num_c::default_base = 10;

namespace {

unsigned next_param_id() {
  // Without a simulator interface every id is 0, so ids are not unique among parameters built that
  // early.
  return SIM ? SIM->gen_param_id() : 0;
}

char *dup_or_null(const char *s) {
  return s ? strdup(s) : nullptr;
}

// Parameter-tree failures go to the simulator interface's logger; it is created on demand so
// that parameters may be built before the simulator interface.
logfunctions *tree_log() {
  if (siminterface_log == nullptr) {
    siminterface_log = new logfunctions();
    siminterface_log->put("CTRL");
  }
  return siminterface_log;
}

// Mask of the bits highbit..lowbit, shifted down to bit 0.
u64 view_mask(u8 highbit, u8 lowbit) {
  // Both ends are inclusive: bits 7..4 give n = 4 and the mask 0xF. The full 64-bit case is
  // handled apart because shifting a 64-bit value by 64 is undefined. highbit must not be below
  // lowbit.
  unsigned n = highbit - lowbit + 1;
  return n >= 64 ? ~UINT64_C(0) : ((UINT64_C(1) << n) - 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// qx_param_c

qx_param_c::qx_param_c(u32 id, const char *name, const char *description)
    : qx_param_c(id, name, nullptr, description) {}

// The name is never null: a null argument becomes an empty string, so path building and name
// comparison need no check. Name, label and description are private copies, while the format
// pointers are borrowed from the current default.
qx_param_c::qx_param_c(u32 id, const char *param_name, const char *param_label,
                       const char *param_description)
    : qx_object_c(id),
      parent(nullptr),
      name(strdup(param_name ? param_name : "")),
      description(dup_or_null(param_description)),
      label(dup_or_null(param_label)),
      text_format(default_text_format),
      long_format(default_text_format),
      ask_format(nullptr),
      group(nullptr),
      runtime(0),
      enabled(1),
      options(0),
      dependent_list(nullptr),
      device(nullptr) {
  set_type(QXT_PARAM);
}

// Frees just the strings this object duplicated. text_format and long_format are borrowed and must
// stay untouched, and the dependent list is not owned either.
qx_param_c::~qx_param_c() {
  std::free(name);
  std::free(description);
  std::free(label);
  std::free(ask_format);
  std::free(group);
}

// The old label is freed before the new one is copied, so text must not point into the current
// label. Null removes the label. The three setters below follow the same pattern.
void qx_param_c::set_label(const char *text) {
  std::free(label);
  label = dup_or_null(text);
}

void qx_param_c::set_description(const char *text) {
  std::free(description);
  description = dup_or_null(text);
}

void qx_param_c::set_ask_format(const char *format) {
  std::free(ask_format);
  ask_format = dup_or_null(format);
}

void qx_param_c::set_group(const char *text) {
  std::free(group);
  group = dup_or_null(text);
}

// Keeps the pointer without copying it, so the format must outlive the parameters built while it
// is the default. The old value is returned so that a caller can restore it after building a group
// of parameters.
const char *qx_param_c::set_default_format(const char *format) {
  const char *old = default_text_format;
  default_text_format = format;
  return old;
}

// Setting the parent makes the list the owner: its destructor, remove() and clear() delete just
// those children whose parent is that list. Calling append() or add() directly lists a parameter
// without passing ownership.
void qx_param_c::attach(qx_list_c *p) {
  parent = p;
  p->append(this);
}

static void build_path(qx_param_c *p, std::string &out) {
  qx_param_c *up = p->get_parent();
  // The recursion stops below root_param, so the root's name is left out: a parameter "b" in a
  // list "a" under the root gives "a.b". A parameter without a parent gives just its own name.
  if (up != nullptr && up != root_param) {
    build_path(up, out);
    out += '.';
  }
  out += p->get_name();
}

int qx_param_c::get_param_path(char *buf, int len) {
  std::string path;
  build_path(this, path);
  // With no room nothing is written, not even a terminator. Otherwise the path is cut to fit and
  // the length actually stored is returned: "a.bcd" with len 4 stores "a.b" and returns 3.
  if (len <= 0) return 0;
  std::snprintf(buf, (size_t)len, "%s", path.c_str());
  return (int)std::strlen(buf);
}

// ---------------------------------------------------------------------------------------------
// qx_param_num_c

qx_param_num_c::qx_param_num_c(deferred_t, const char *param_name, const char *param_label,
                               const char *param_description, s64 mn, s64 mx, s64 initial,
                               int shadow)
    : qx_param_c(next_param_id(), param_name, param_label, param_description),
      min(mn),
      max(mx),
      initial_val(initial),
      handler(nullptr),
      sr_device(nullptr),
      save_handler(nullptr),
      restore_handler(nullptr),
      enable_handler(nullptr),
      base(default_base),
      is_shadow(shadow) {
  // This constructor neither calls set() nor attaches, so that derived classes can finish their
  // own type, range and value pointer before the parameter shows up in a list.
  set_type(QXT_PARAM_NUM);
  val.number = initial;
}

qx_param_num_c::qx_param_num_c(qx_param_c *p, const char *param_name, const char *param_label,
                               const char *param_description, s64 mn, s64 mx, s64 initial,
                               int shadow)
    : qx_param_num_c(deferred_t{}, param_name, param_label, param_description, mn, mx, initial,
                     shadow) {
  // A shadow parameter has no value of its own to initialise here, so the store is skipped for it.
  if (!shadow) set(initial);
  // The cast is unchecked: p is declared as a plain parameter but must really be a list. The same
  // holds for the other constructors that take a parent.
  if (p) attach(static_cast<qx_list_c *>(p));
}

qx_param_num_c::~qx_param_num_c() {}

// Affects parameters constructed from now on and returns the previous base so that it can be put
// back.
u32 qx_param_num_c::set_default_base(u32 b) {
  u32 old = default_base;
  default_base = b;
  return old;
}

void qx_param_num_c::set_sr_handlers(void *dev, param_save_handler save,
                                     param_restore_handler restore) {
  sr_device = dev;
  save_handler = save;
  restore_handler = restore;
}

s64 qx_param_num_c::get64() {
  // A save handler takes precedence over the ordinary handler, and its result is returned without
  // touching val.number. The ordinary handler is called with 0 for a read and 1 for a write.
  if (save_handler) return save_handler(sr_device, this);
  if (handler) return handler(this, 0, val.number);
  return val.number;
}

void qx_param_num_c::store_value(s64 v) {
  val.number = v;
  // The handler runs after the value is stored, so it sees the new value in the parameter too. Its
  // return value is ignored on a write.
  if (handler) handler(this, 1, v);
  if (restore_handler) {
    // Stored again because the handler above may have changed val.number; the restore handler then
    // starts from the requested value.
    val.number = v;
    restore_handler(sr_device, this, v);
  }
  // The check looks at the value left after the handlers have run, not at the argument. A max of
  // -1 means that there is no range limit.
  if ((val.number < min || val.number > max) && max != -1) {
    tree_log()->panic("numerical parameter '%s' was set to %" PRId64
                      ", which is out of range %" PRId64 " to %" PRId64,
                      name, val.number, min, max);
  }
}

void qx_param_num_c::set(s64 v) {
  store_value(v);
  if (dependent_list) apply_number_rule();
}

void qx_param_num_c::apply_number_rule() {
  if (dependent_list == nullptr) return;
  // Read through get64() so that a value supplied by a handler counts. Members are enabled only
  // while this parameter is both non-zero and itself enabled.
  int flag = (get64() != 0) && enabled;
  for (int i = 0; i < dependent_list->get_size(); i++) {
    qx_param_c *member = dependent_list->get(i);
    // A list may contain its own controlling parameter. Without this test set_enabled() would call
    // back into this rule without end. Longer cycles, such as two parameters that list each other,
    // are not caught and must not be built.
    if (member != this) member->set_enabled(flag);
  }
}

void qx_param_num_c::set_enabled(int en) {
  // The enable handler has the last word on the state, and the dependents then follow the state it
  // returned rather than the one requested.
  enabled = enable_handler ? enable_handler(this, en) : en;
  apply_number_rule();
}

// The list is borrowed: no destructor here frees it. The rule is applied at once so that members
// match the current value without waiting for a set().
void qx_param_num_c::set_dependent_list(qx_list_c *l) {
  dependent_list = l;
  apply_number_rule();
}

void qx_param_num_c::update_dependents() {
  apply_number_rule();
}

// ---------------------------------------------------------------------------------------------
// qx_shadow_num_c

#define QX_SHADOW_NUM_CTOR(type, ptrfield, size, mn, mx, hexfmt, sgn)                       \
  qx_shadow_num_c::qx_shadow_num_c(qx_param_c *p, const char *param_name, type *ptr, int b, \
                                   u8 highbit, u8 lowbit)                                   \
      : qx_param_num_c(deferred_t{}, param_name, nullptr, nullptr, mn, mx, *ptr, 1),        \
        varsize(size),                                                                      \
        low_bit(lowbit),                                                                    \
        mask(view_mask(highbit, lowbit)),                                                   \
        is_signed(sgn) {                                                                    \
    val.ptrfield = reinterpret_cast<decltype(val.ptrfield)>(ptr);                           \
    init_view(b, highbit, lowbit, hexfmt);                                                  \
    if (p) attach(static_cast<qx_list_c *>(p));                                             \
  }

// Signed and unsigned variables of one width share a pointer field; is_signed keeps them apart
// when reading. The unsigned 64-bit form passes -1 as its maximum because the real one does not
// fit in s64, and set() takes that as no limit.
QX_SHADOW_NUM_CTOR(s64, p64bit, 64, QX_MIN_BIT64S, QX_MAX_BIT64S, "0x%" PRIx64, true)
QX_SHADOW_NUM_CTOR(u64, p64bit, 64, 0, -1, "0x%" PRIx64, false)
QX_SHADOW_NUM_CTOR(s32, p32bit, 32, QX_MIN_BIT32S, QX_MAX_BIT32S, "0x%08x", true)
QX_SHADOW_NUM_CTOR(u32, p32bit, 32, 0, QX_MAX_BIT32U, "0x%08x", false)
QX_SHADOW_NUM_CTOR(s16, p16bit, 16, QX_MIN_BIT16S, QX_MAX_BIT16S, "0x%04x", true)
QX_SHADOW_NUM_CTOR(u16, p16bit, 16, 0, QX_MAX_BIT16U, "0x%04x", false)
QX_SHADOW_NUM_CTOR(s8, p8bit, 8, QX_MIN_BIT8S, QX_MAX_BIT8S, "0x%02x", true)
QX_SHADOW_NUM_CTOR(u8, p8bit, 8, 0, QX_MAX_BIT8U, "0x%02x", false)

void qx_shadow_num_c::init_view(int b, u8 highbit, u8 lowbit, const char *hexfmt) {
  (void)highbit;
  (void)lowbit;
  // Only base 16 changes anything; for other values of b the default base and format taken at
  // construction stay in force.
  if (b == 16) {
    base = 16;
    text_format = hexfmt;
  }
}

// Reads the whole variable as unsigned, whatever its declared sign, so that the shift and mask in
// get64() bring in no sign bits.
u64 qx_shadow_num_c::read_var() {
  switch (varsize) {
    case 8: return *reinterpret_cast<u8 *>(val.p8bit);
    case 16: return *reinterpret_cast<u16 *>(val.p16bit);
    case 32: return *reinterpret_cast<u32 *>(val.p32bit);
    case 64: return *reinterpret_cast<u64 *>(val.p64bit);
    default: tree_log()->panic("unsupported varsize %d", varsize); return 0;
  }
}

void qx_shadow_num_c::write_var(u64 v) {
  switch (varsize) {
    case 8: *reinterpret_cast<u8 *>(val.p8bit) = (u8)v; break;
    case 16: *reinterpret_cast<u16 *>(val.p16bit) = (u16)v; break;
    case 32: *reinterpret_cast<u32 *>(val.p32bit) = (u32)v; break;
    case 64: *reinterpret_cast<u64 *>(val.p64bit) = v; break;
    default: tree_log()->panic("unsupported varsize %d", varsize); break;
  }
}

s64 qx_shadow_num_c::get64() {
  auto finish = [this](u64 x) -> s64 {
    // Applied twice when there is a handler: first to the field shifted out of the variable, then
    // to the handler's answer, which is expected already shifted down to bit 0.
    x &= mask;
    // A signed view of a whole variable reads its two's complement value, so that a saved
    // negative value restores exactly.
    unsigned width = varsize - low_bit;
    // Only a view reaching the variable's top bit can be negative, as the mask clears bit width -
    // 1 in narrower ones. An s8 holding 0x80 has width 8, bit 7 is set, and filling the bits above
    // gives -128. Width 64 is excluded because it needs no filling and the shift would be
    // undefined.
    if (is_signed && width < 64 && (x >> (width - 1)) & 1) x |= ~UINT64_C(0) << width;
    return (s64)x;
  };
  s64 v = finish(read_var() >> low_bit);
  if (handler) return finish((u64)handler(this, 0, v));
  return v;
}

void qx_shadow_num_c::set(s64 v) {
  // Signed views accept the whole two's complement range of their width, so that the value read
  // from a variable holding its most negative number can be written back.
  s64 lo = is_signed ? min - 1 : min;
  // The check is dropped for 64-bit views: the signed one accepts every s64, and with a maximum of
  // -1 each non-negative value would otherwise look too large.
  if ((v < lo || v > max) && !(min == QX_MIN_BIT64S || max == -1)) {
    tree_log()->panic("numerical parameter %s was set to %" PRId64
                      ", which is out of range %" PRId64 " to %" PRId64,
                      name, v, min, max);
  }
  // Read, modify and write, so that bits outside the view survive. With low_bit 4, mask 0xF, old
  // value 0xAB and v = 5, field is 0xF0 and the result is 0x5B.
  u64 old = read_var();
  u64 field = mask << low_bit;
  u64 nv = (((u64)v & mask) << low_bit) | (old & ~field);
  write_var(nv);
  // On a write the handler receives the whole new variable, including the bits outside the view,
  // whereas on a read it receives just the extracted field.
  if (handler) handler(this, 1, (s64)nv);
}

void qx_shadow_num_c::reset() {
  tree_log()->panic("reset not supported on qx_shadow_num_c yet");
}

// ---------------------------------------------------------------------------------------------
// qx_param_bool_c, qx_shadow_bool_c

qx_param_bool_c::qx_param_bool_c(qx_param_c *p, const char *param_name, const char *param_label,
                                 const char *param_description, s64 initial, int shadow)
    : qx_param_num_c(deferred_t{}, param_name, param_label, param_description, 0, 1, initial,
                     shadow) {
  // The type has to be set before attaching, and set() is named with its class because this
  // constructor wants the plain numeric store. Shadow booleans pass a null parent and attach
  // themselves later.
  set_type(QXT_PARAM_BOOL);
  if (!shadow) qx_param_num_c::set(initial);
  if (p) attach(static_cast<qx_list_c *>(p));
}

// The base gets a null parent so that the parameter joins the list only after val points at the
// caller's variable. The other shadow constructors below do likewise.
qx_shadow_bool_c::qx_shadow_bool_c(qx_param_c *p, const char *param_name, const char *param_label,
                                   u32 *ptr, u8 b)
    : qx_param_bool_c(nullptr, param_name, param_label, nullptr, (s64)*ptr, 1),
      bit(b),
      is_bool(false) {
  val.p32bit = reinterpret_cast<s32 *>(ptr);
  if (p) attach(static_cast<qx_list_c *>(p));
}

qx_shadow_bool_c::qx_shadow_bool_c(qx_param_c *p, const char *param_name, u32 *ptr, u8 b)
    : qx_shadow_bool_c(p, param_name, nullptr, ptr, b) {}

qx_shadow_bool_c::qx_shadow_bool_c(qx_param_c *p, const char *param_name, bool *ptr)
    : qx_param_bool_c(nullptr, param_name, nullptr, nullptr, *ptr ? 1 : 0, 1),
      bit(0),
      is_bool(true) {
  val.pbool = ptr;
  if (p) attach(static_cast<qx_list_c *>(p));
}

qx_shadow_bool_c::qx_shadow_bool_c(qx_param_c *p, const char *param_name, u8 *ptr)
    : qx_param_bool_c(nullptr, param_name, nullptr, nullptr, *ptr ? 1 : 0, 1),
      bit(0),
      is_bool(false),
      is_byte(true) {
  val.p8bit = reinterpret_cast<s8 *>(ptr);
  if (p) attach(static_cast<qx_list_c *>(p));
}

s64 qx_shadow_bool_c::get64() {
  u32 word = is_bool   ? (*val.pbool ? 1u : 0u)
             : is_byte ? *reinterpret_cast<u8 *>(val.p8bit)
                       : *reinterpret_cast<u32 *>(val.p32bit);
  // The handler sees and returns the whole word, not the single bit, so its answer must carry the
  // value at position bit. For bool and byte variables that position is 0.
  if (handler) word = (u32)handler(this, 0, word);
  return (word >> bit) & 1;
}

void qx_shadow_bool_c::set(s64 v) {
  if (is_bool) {
    *val.pbool = (v & 1) != 0;
  } else if (is_byte) {
    *reinterpret_cast<u8 *>(val.p8bit) = (u8)(v & 1);
  } else {
    // Only the chosen bit changes: with bit 3, a word of 0x11 and v = 1 the result is 0x19. Just
    // the lowest bit of v counts, so 2 stores 0.
    u32 *word = reinterpret_cast<u32 *>(val.p32bit);
    *word = (*word & ~(1u << bit)) | ((u32)(v & 1) << bit);
  }
  if (handler) handler(this, 1, v & 1);
}

// ---------------------------------------------------------------------------------------------
// qx_param_enum_c

static s64 count_choices(const char **choices) {
  // The array must end with a null pointer; a null array counts as empty.
  s64 n = 0;
  while (choices && choices[n]) n++;
  return n;
}

// Values run from value_base upwards, one for each choice: a base of 5 with three choices gives
// the range 5 to 7. The choice array is not copied and must outlive the parameter.
qx_param_enum_c::qx_param_enum_c(qx_param_c *p, const char *param_name, const char *param_label,
                                 const char *param_description, const char **choice_list,
                                 s64 initial, s64 value_base)
    : qx_param_num_c(deferred_t{}, param_name, param_label, param_description, value_base,
                     value_base + count_choices(choice_list) - 1, initial, 0),
      choices(choice_list),
      dependent_bitmaps(nullptr) {
  set_type(QXT_PARAM_ENUM);
  set(initial);
  if (p) attach(static_cast<qx_list_c *>(p));
}

qx_param_enum_c::~qx_param_enum_c() {
  delete[] dependent_bitmaps;
}

const char *qx_param_enum_c::get_selected() {
  // Converts the value to a zero-based index by taking off min, and guards the array against a
  // value outside the range. It uses the stored number directly, so a read handler is not
  // consulted.
  s64 idx = val.number - min;
  if (idx < 0 || val.number > max) return "unknown";
  return choices[idx];
}

// Returns the zero-based position in the choices, not the parameter value; set_by_name() adds min
// to get that. The comparison is case-sensitive.
int qx_param_enum_c::find_by_name(const char *s) {
  for (int i = 0; choices[i]; i++) {
    if (std::strcmp(choices[i], s) == 0) return i;
  }
  return -1;
}

bool qx_param_enum_c::set_by_name(const char *s) {
  int n = find_by_name(s);
  if (n < 0) return false;
  set(min + n);
  return true;
}

void qx_param_enum_c::set(s64 v) {
  store_value(v);
  if (dependent_list == nullptr) return;
  // Order matters: the numeric rule treats the members all alike by whether the value is non-zero,
  // and the bitmap rule then overrides that with its per-member choice.
  apply_number_rule();
  apply_bitmap_rule();
}

void qx_param_enum_c::set_enabled(int en) {
  enabled = enable_handler ? enable_handler(this, en) : en;
  apply_bitmap_rule();
}

void qx_param_enum_c::apply_bitmap_rule() {
  if (dependent_list == nullptr || dependent_bitmaps == nullptr) return;
  // Bit i governs member i, so bitmap 5 enables members 0 and 2 and disables the others. A
  // disabled parameter disables them all. Positions are those in the list, so reordering it
  // changes what the bitmaps mean.
  u64 b = get_dependent_bitmap(val.number);
  for (int i = 0; i < dependent_list->get_size(); i++) {
    qx_param_c *member = dependent_list->get(i);
    if (member == this) continue;
    member->set_enabled(((b >> i) & 1) && enabled);
  }
}

// Allocates one bitmap for each possible value and discards earlier ones, so call it before
// set_dependent_bitmap(). Without enable_all they start at 0, which disables all members until
// bitmaps are supplied.
void qx_param_enum_c::set_dependent_list(qx_list_c *l, bool enable_all) {
  dependent_list = l;
  delete[] dependent_bitmaps;
  s64 n = max - min + 1;
  dependent_bitmaps = new u64[n];
  u32 all = 0;
  // Three members give 7, one bit each. The size test avoids shifting a 32-bit value by 32 or
  // more, which is undefined.
  if (enable_all && l) all = l->get_size() >= 32 ? 0xffffffffu : (1u << l->get_size()) - 1;
  for (s64 i = 0; i < n; i++) dependent_bitmaps[i] = all;
  if (l) apply_bitmap_rule();
}

void qx_param_enum_c::set_dependent_bitmap(s64 value, u64 bitmap) {
  // Does nothing until set_dependent_list() has allocated the table, or when the value lies
  // outside the range. An accepted bitmap is applied at once, as it may belong to the current
  // value.
  if (dependent_bitmaps == nullptr || value < min || value > max) return;
  dependent_bitmaps[value - min] = bitmap;
  apply_bitmap_rule();
}

u64 qx_param_enum_c::get_dependent_bitmap(s64 value) {
  // No table or an out-of-range value yields 0, meaning that no member is enabled.
  if (dependent_bitmaps == nullptr || value < min || value > max) return 0;
  return dependent_bitmaps[value - min];
}

void qx_param_enum_c::update_dependents() {
  apply_bitmap_rule();
}

// ---------------------------------------------------------------------------------------------
// qx_param_string_c, qx_param_filename_c

qx_param_string_c::qx_param_string_c(qx_param_c *p, const char *param_name, const char *param_label,
                                     const char *param_description, const char *initial,
                                     int maxsize)
    : qx_param_c(next_param_id(), param_name, param_label, param_description),
      handler(nullptr),
      enable_handler(nullptr),
      separator(':') {
  set_type(QXT_PARAM_STRING);
  if (initial == nullptr) initial = "";
  // A negative size means just enough for the initial text: "abc" gives 4 with its terminator. The
  // size never grows later, so longer strings are cut.
  if (maxsize < 0) maxsize = (int)std::strlen(initial) + 1;
  if (maxsize < 1) maxsize = 1;
  max_size = maxsize;
  // The buffers are zero-filled and at most max_size - 1 characters are copied, which guarantees a
  // terminator.
  val = new char[max_size]();
  initial_val = new char[max_size]();
  std::strncpy(val, initial, max_size - 1);
  std::strncpy(initial_val, initial, max_size - 1);
  set(initial);
  if (p) attach(static_cast<qx_list_c *>(p));
}

qx_param_string_c::~qx_param_string_c() {
  delete[] val;
  delete[] initial_val;
}

void qx_param_string_c::set(const char *buf) {
  if (buf == nullptr) buf = "";
  // The previous value is saved because the handler gets both old and new, and it runs only after
  // val is overwritten. The copy lives just for this call, so a handler must not keep the pointer.
  char *oldval = new char[max_size];
  std::memcpy(oldval, val, max_size);
  if (is_raw()) {
    // Raw values have no terminator: exactly max_size bytes are read, so the caller's buffer must
    // hold that many.
    std::memcpy(val, buf, max_size);
  } else {
    std::strncpy(val, buf, max_size - 1);
    val[max_size - 1] = '\0';
  }
  if (handler) handler(this, 1, oldval, buf, -1);
  delete[] oldval;
  if (dependent_list) apply_string_rule();
}

int qx_param_string_c::get(char *buf, int len) {
  if (len <= 0) return 0;
  if (is_raw()) {
    std::memcpy(buf, val, len < max_size ? len : max_size);
  } else {
    // Text is cut to len - 1 characters and always terminated, while raw data is cut to the
    // smaller of both sizes.
    std::strncpy(buf, val, len - 1);
    buf[len - 1] = '\0';
  }
  // The handler runs after the copy and may replace the contents of buf, so the caller gets the
  // handler's version while val stays as it is.
  if (handler) handler(this, 0, buf, buf, len);
  return 0;
}

bool qx_param_string_c::equals(const char *buf) const {
  if (is_raw()) return std::memcmp(val, buf, max_size) == 0;
  // A text cut on storing does not equal its source: with max_size 4, "abcd" is kept as "abc", and
  // the fourth character differs from the terminator.
  return std::strncmp(val, buf, max_size) == 0;
}

// Changes the current value as well as the initial one, and so also runs the handler and the
// dependent rule through set().
void qx_param_string_c::set_initial_val(const char *buf) {
  if (buf == nullptr) buf = "";
  if (is_raw()) {
    std::memcpy(initial_val, buf, max_size);
  } else {
    std::strncpy(initial_val, buf, max_size - 1);
    initial_val[max_size - 1] = '\0';
  }
  set(initial_val);
}

void qx_param_string_c::apply_string_rule() {
  if (dependent_list == nullptr) return;
  // An empty string and the exact word "none" both count as switched off, and so disable the
  // members.
  int flag = val[0] != '\0' && std::strcmp(val, "none") != 0 && enabled;
  for (int i = 0; i < dependent_list->get_size(); i++) {
    qx_param_c *member = dependent_list->get(i);
    if (member != this) member->set_enabled(flag);
  }
}

void qx_param_string_c::set_enabled(int en) {
  enabled = enable_handler ? enable_handler(this, en) : en;
  apply_string_rule();
}

void qx_param_string_c::set_dependent_list(qx_list_c *l) {
  dependent_list = l;
  apply_string_rule();
}

void qx_param_string_c::update_dependents() {
  apply_string_rule();
}

qx_param_filename_c::qx_param_filename_c(qx_param_c *p, const char *param_name,
                                         const char *param_label, const char *param_description,
                                         const char *initial, int maxsize)
    : qx_param_string_c(p, param_name, param_label, param_description, initial, maxsize),
      extension(nullptr) {
  options |= IS_FILENAME;
}

// ---------------------------------------------------------------------------------------------
// qx_shadow_data_c

qx_shadow_data_c::qx_shadow_data_c(qx_param_c *p, const char *param_name, u8 *ptr, u32 size)
    : qx_param_c(next_param_id(), param_name, ""), data_size(size), data(ptr) {
  set_type(QXT_PARAM_DATA);
  if (p) attach(static_cast<qx_list_c *>(p));
}

// ---------------------------------------------------------------------------------------------
// qx_list_c

qx_list_c::qx_list_c(qx_param_c *p, int maxsize) : qx_list_c(p, "list", nullptr, maxsize) {}

qx_list_c::qx_list_c(qx_param_c *p, const char *list_name, int maxsize)
    : qx_list_c(p, list_name, nullptr, maxsize) {}

qx_list_c::qx_list_c(qx_param_c *p, const char *list_name, const char *list_title, int maxsize)
    : qx_param_c(next_param_id(), list_name, ""), size(0), max_size(maxsize > 0 ? maxsize : 0) {
  // Capacity is fixed here and never grows. One slot is allocated even for an empty list, though
  // append() still goes by max_size.
  children = new qx_param_c *[max_size > 0 ? max_size : 1]();
  init(list_title);
  if (p) attach(static_cast<qx_list_c *>(p));
}

qx_list_c::qx_list_c(qx_param_c *p, const char *list_name, const char *list_title,
                     qx_param_c **init_list)
    : qx_param_c(next_param_id(), list_name, ""), size(0), max_size(0) {
  while (init_list && init_list[max_size]) max_size++;
  children = new qx_param_c *[max_size > 0 ? max_size : 1]();
  // The entries are listed without changing their parent, so this list does not own them. Capacity
  // equals their number, which leaves no room for append().
  for (int i = 0; i < max_size; i++) children[i] = init_list[i];
  size = max_size;
  init(list_title);
  if (p) attach(static_cast<qx_list_c *>(p));
}

void qx_list_c::init(const char *list_title) {
  set_type(QXT_LIST);
  options = 0;
  // The title defaults to the list's name, and a null or empty title keeps that. Title and choice
  // have no parent and are not among the children, so the destructor deletes them separately.
  title = new qx_param_string_c(nullptr, "list_title", "", "", name, 80);
  if (list_title && *list_title) title->set(list_title);
  choice = new qx_param_num_c(nullptr, "list_choice", "", "", 0, QX_MAX_BIT64S, 1);
}

qx_list_c::~qx_list_c() {
  for (int i = 0; i < size; i++) {
    // A child that is merely listed here belongs to another list, or to none, and must survive.
    // This lets dependent lists and clones refer to the same parameters.
    if (children[i] && children[i]->get_parent() == this) delete children[i];
  }
  delete[] children;
  delete title;
  delete choice;
}

bool qx_list_c::append(qx_param_c *param) {
  if (size >= max_size) {
    tree_log()->panic("add param '%s' to qx_list_c '%s': list capacity exceeded", param->get_name(),
                      name);
    return false;
  }
  children[size++] = param;
  return true;
}

void qx_list_c::add(qx_param_c *param) {
  append(param);
}

// Names match without regard to case, and the first match wins if two children share a name.
qx_param_c *qx_list_c::get_by_name(const char *child_name) {
  for (int i = 0; i < size; i++) {
    if (strcasecmp(children[i]->get_name(), child_name) == 0) return children[i];
  }
  return nullptr;
}

void qx_list_c::remove(const char *child_name) {
  for (int i = 0; i < size; i++) {
    qx_param_c *p = children[i];
    if (strcasecmp(p->get_name(), child_name) != 0) continue;
    // Only the first match is removed, and it is deleted only if this list owns it. The later
    // entries then move down one place, which keeps their order but changes their indexes.
    if (p->get_parent() == this) delete p;
    for (int j = i; j < size - 1; j++) children[j] = children[j + 1];
    children[--size] = nullptr;
    return;
  }
}

// Empties the list but keeps its array and capacity, so it can be filled again.
void qx_list_c::clear() {
  for (int i = 0; i < size; i++) {
    if (children[i]->get_parent() == this) delete children[i];
    children[i] = nullptr;
  }
  size = 0;
}

void qx_list_c::reset() {
  for (int i = 0; i < size; i++) children[i]->reset();
}

// A shallow copy: both lists point to the same children, whose parent stays unchanged, so the
// clone never deletes them and must not be used after they are gone. The caller owns the clone,
// which has no parent.
qx_list_c *qx_list_c::clone() {
  qx_list_c *copy = new qx_list_c(nullptr, name, title->getptr(), max_size);
  copy->options = options;
  for (int i = 0; i < size; i++) copy->add(children[i]);
  return copy;
}

void qx_list_c::set_parent(qx_param_c *newparent) {
  // A list can be attached just once, as nothing here takes it out of its old parent's children. A
  // null newparent leaves a list without a parent as it is.
  if (parent) {
    tree_log()->panic(
        "qx_list_c::set_parent: changing from one parent to another is not supported");
  }
  if (newparent) attach(static_cast<qx_list_c *>(newparent));
}
