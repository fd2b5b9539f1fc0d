#pragma once
// The parameter tree: configuration settings (parameters that own their value) and saved machine
// state (views that read and write a component's own variables in place), grouped in lists and
// found by dotted path from `root_param`.

#include <cstdio>

#include "frame/types.h"

// Type codes (all below 256).
#define QXT_OBJECT 201
#define QXT_PARAM 202
#define QXT_PARAM_NUM 203
#define QXT_PARAM_BOOL 204
#define QXT_PARAM_ENUM 205
#define QXT_PARAM_STRING 206
#define QXT_PARAM_DATA 207
#define QXT_LIST 208

// Range limits used by the numeric parameters and views.
#define QX_MAX_BIT64S INT64_C(9223372036854775807)
#define QX_MIN_BIT64S (-INT64_C(9223372036854775807))
#define QX_MAX_BIT32U INT64_C(4294967295)
#define QX_MAX_BIT32S INT64_C(2147483647)
#define QX_MIN_BIT32S (-INT64_C(2147483647))
#define QX_MAX_BIT16U 65535
#define QX_MAX_BIT16S 32767
#define QX_MIN_BIT16S (-32767)
#define QX_MAX_BIT8U 255
#define QX_MAX_BIT8S 127
#define QX_MIN_BIT8S (-127)

class qx_param_c;
class qx_param_num_c;
class qx_param_string_c;
class qx_list_c;

typedef s64 (*param_event_handler)(qx_param_c *param, int set, s64 val);
typedef s64 (*param_save_handler)(void *devptr, qx_param_c *param);
typedef void (*param_restore_handler)(void *devptr, qx_param_c *param, s64 val);
typedef int (*param_enable_handler)(qx_param_c *param, int enabled);
typedef const char *(*param_string_event_handler)(qx_param_string_c *param, int set,
                                                  const char *oldval, const char *newval,
                                                  int maxlen);

// The values a saved-state folder is about to store into one component's list, offered to that
// component's check before anything is stored.
class qx_restore_values_c {
 public:
  virtual ~qx_restore_values_c() {}
  // The number (a bool reads 0 or 1) that the parameter at `path`, below the list, will hold.
  virtual u64 number(const char *path) = 0;
  // Refuses the folder, naming the line of the parameter at `path` and the reason; returns
  // false.
  virtual bool refuse(const char *path, const char *reason) = 0;
};

// A component's check of its restored values taken together (what range checks of single values
// cannot see); false after refusing.
typedef bool (*qx_restore_check_fn)(void *owner, qx_restore_values_c &values);

class qx_object_c {
 public:
  explicit qx_object_c(u32 id) : id(id), type(QXT_OBJECT) {}
  virtual ~qx_object_c() {}
  u32 get_id() const { return id; }
  u32 get_type() const { return type; }

  u32 id;
  u32 type;

 protected:
  void set_type(u32 t) { type = t; }
};

// Base of every parameter: names and texts shown by the configuration interfaces, flags and the
// list of parameters that this one switches on and off.
class qx_param_c : public qx_object_c {
 public:
  qx_param_c(u32 id, const char *name, const char *description);
  qx_param_c(u32 id, const char *name, const char *label, const char *description);
  ~qx_param_c() override;
  qx_param_c(const qx_param_c &) = delete;
  qx_param_c &operator=(const qx_param_c &) = delete;

  virtual void set_enabled(int en) { enabled = en; }
  virtual void reset() {}
  virtual void text_print(FILE *fp);
  virtual int text_ask(FILE *fpin, FILE *fpout);

  qx_param_c *get_parent() { return parent; }
  const char *get_name() const { return name; }
  const char *get_label() const { return label; }
  const char *get_description() const { return description; }
  const char *get_ask_format() const { return ask_format; }
  const char *get_group() const { return group; }
  const char *get_format() const { return text_format; }
  const char *get_long_format() const { return long_format; }
  int get_enabled() const { return enabled; }
  int get_runtime_param() const { return runtime; }
  u32 get_options() const { return options; }
  qx_list_c *get_dependent_list() { return dependent_list; }
  void *get_device_param() { return device; }

  void set_label(const char *text);
  void set_description(const char *text);
  void set_ask_format(const char *format);
  void set_group(const char *group);
  void set_format(const char *format) { text_format = format; }
  void set_long_format(const char *format) { long_format = format; }
  void set_runtime_param(int val) { runtime = val; }
  void set_options(u32 opts) { options = opts; }
  void set_device_param(void *dev) { device = dev; }

  // Writes the dotted path into buf (cut to fit len bytes with its zero); returns its length.
  int get_param_path(char *buf, int len);

  static const char *set_default_format(const char *format);
  static const char *get_default_format() { return default_text_format; }

  qx_param_c *parent;
  char *name;
  char *description;
  char *label;
  const char *text_format;
  const char *long_format;
  char *ask_format;
  char *group;
  int runtime;
  int enabled;
  u32 options;
  qx_list_c *dependent_list;
  void *device;  // the device a run-time list belongs to; read back by change handlers

 protected:
  // Appends this parameter to the list `p` and makes it the parent.
  void attach(qx_list_c *p);
  static const char *default_text_format;
};

// A signed 64-bit number with a range (max -1: no upper bound and no range check) and handlers.
class qx_param_num_c : public qx_param_c {
 public:
  // Option bit: the dialogs add an up-down control.
  enum { USE_SPIN_CONTROL = 1 };

  qx_param_num_c(qx_param_c *parent, const char *name, const char *label, const char *description,
                 s64 min, s64 max, s64 initial_val, int is_shadow = 0);
  ~qx_param_num_c() override;

  void reset() override { val.number = initial_val; }
  void set_enabled(int en) override;
  void text_print(FILE *fp) override;
  int text_ask(FILE *fpin, FILE *fpout) override;
  virtual s32 get() { return (s32)get64(); }
  virtual s64 get64();
  virtual void set(s64 v);

  void set_handler(param_event_handler h) { handler = h; }
  void set_sr_handlers(void *dev, param_save_handler save, param_restore_handler restore);
  void set_enable_handler(param_enable_handler h) { enable_handler = h; }
  void set_range(s64 mn, s64 mx) {
    min = mn;
    max = mx;
  }
  void set_initial_val(s64 v) {
    initial_val = v;
    val.number = v;
  }
  void set_dependent_list(qx_list_c *l);
  void update_dependents();
  void set_base(u32 b) { base = b; }
  u32 get_base() const { return base; }
  s64 get_min() const { return min; }
  s64 get_max() const { return max; }
  s64 get_initial_val() const { return initial_val; }

  static u32 set_default_base(u32 val);
  static u32 get_default_base() { return default_base; }

  s64 min;
  s64 max;
  s64 initial_val;
  union {
    s64 number;
    s64 *p64bit;
    s32 *p32bit;
    s16 *p16bit;
    s8 *p8bit;
    bool *pbool;
  } val;
  param_event_handler handler;
  void *sr_device;
  param_save_handler save_handler;
  param_restore_handler restore_handler;
  param_enable_handler enable_handler;
  u32 base;
  u32 is_shadow;

 protected:
  struct deferred_t {};
  // For derived classes that finish their own fields first: no initial set, no attach.
  qx_param_num_c(deferred_t, const char *name, const char *label, const char *description, s64 min,
                 s64 max, s64 initial_val, int is_shadow);
  // Steps shared by the numbers' set: store, handlers, range check of the stored value.
  void store_value(s64 v);
  // Applies the number rule to the dependent list.
  void apply_number_rule();
  static u32 default_base;
};

// A view of bits of a component's 8-, 16-, 32- or 64-bit variable.
class qx_shadow_num_c : public qx_param_num_c {
 public:
  qx_shadow_num_c(qx_param_c *parent, const char *name, s64 *ptr, int base = 10, u8 highbit = 63,
                  u8 lowbit = 0);
  qx_shadow_num_c(qx_param_c *parent, const char *name, u64 *ptr, int base = 10, u8 highbit = 63,
                  u8 lowbit = 0);
  qx_shadow_num_c(qx_param_c *parent, const char *name, s32 *ptr, int base = 10, u8 highbit = 31,
                  u8 lowbit = 0);
  qx_shadow_num_c(qx_param_c *parent, const char *name, u32 *ptr, int base = 10, u8 highbit = 31,
                  u8 lowbit = 0);
  qx_shadow_num_c(qx_param_c *parent, const char *name, s16 *ptr, int base = 10, u8 highbit = 15,
                  u8 lowbit = 0);
  qx_shadow_num_c(qx_param_c *parent, const char *name, u16 *ptr, int base = 10, u8 highbit = 15,
                  u8 lowbit = 0);
  qx_shadow_num_c(qx_param_c *parent, const char *name, s8 *ptr, int base = 10, u8 highbit = 7,
                  u8 lowbit = 0);
  qx_shadow_num_c(qx_param_c *parent, const char *name, u8 *ptr, int base = 10, u8 highbit = 7,
                  u8 lowbit = 0);

  s64 get64() override;
  void set(s64 v) override;
  void reset() override;

  u8 varsize;
  u8 low_bit;
  u64 mask;
  bool is_signed;  // sign-extend on read so that negative values survive a save and restore

 private:
  void init_view(int base, u8 highbit, u8 lowbit, const char *hexfmt);
  u64 read_var();
  void write_var(u64 v);
};

// A number limited to 0 and 1.
class qx_param_bool_c : public qx_param_num_c {
 public:
  qx_param_bool_c(qx_param_c *parent, const char *name, const char *label, const char *description,
                  s64 initial_val, int is_shadow = 0);
  void text_print(FILE *fp) override;
  int text_ask(FILE *fpin, FILE *fpout) override;
};

// A view of one bit of a component's 32-bit variable (or of a bool).
class qx_shadow_bool_c : public qx_param_bool_c {
 public:
  qx_shadow_bool_c(qx_param_c *parent, const char *name, const char *label, u32 *ptr, u8 bit);
  qx_shadow_bool_c(qx_param_c *parent, const char *name, u32 *ptr, u8 bit = 0);
  qx_shadow_bool_c(qx_param_c *parent, const char *name, bool *ptr);
  // A byte that holds 0 or 1.
  qx_shadow_bool_c(qx_param_c *parent, const char *name, u8 *ptr);

  s64 get64() override;
  void set(s64 v) override;
  void reset() override {}

  u8 bit;
  bool is_bool;          // the variable is a bool, not a 32-bit word
  bool is_byte = false;  // the variable is a byte
};

// A number chosen from named choices; the value of choice i is min + i.
class qx_param_enum_c : public qx_param_num_c {
 public:
  qx_param_enum_c(qx_param_c *parent, const char *name, const char *label, const char *description,
                  const char **choices, s64 initial_val, s64 value_base = 0);
  ~qx_param_enum_c() override;

  void set(s64 v) override;
  void set_enabled(int en) override;
  void text_print(FILE *fp) override;
  int text_ask(FILE *fpin, FILE *fpout) override;

  const char *get_choice(int n) { return choices[n]; }
  // Name of the current choice; "unknown" while an out-of-range number is stored.
  const char *get_selected();
  int find_by_name(const char *s);
  bool set_by_name(const char *s);
  void set_dependent_list(qx_list_c *l, bool enable_all);
  void set_dependent_bitmap(s64 value, u64 bitmap);
  u64 get_dependent_bitmap(s64 value);
  void update_dependents();
  const char **get_choices() { return choices; }

  const char **choices;
  u64 *dependent_bitmaps;

 private:
  void apply_bitmap_rule();
};

// A zero-terminated string, or a raw byte array, of a fixed buffer size.
class qx_param_string_c : public qx_param_c {
 public:
  enum { RAW_BYTES = 1, IS_FILENAME = 2, SAVE_FILE_DIALOG = 4, SELECT_FOLDER_DLG = 8 };

  qx_param_string_c(qx_param_c *parent, const char *name, const char *label,
                    const char *description, const char *initial_val, int maxsize = -1);
  ~qx_param_string_c() override;

  void reset() override { set(initial_val); }
  void set_enabled(int en) override;
  void text_print(FILE *fp) override;
  int text_ask(FILE *fpin, FILE *fpout) override;

  void set_handler(param_string_event_handler h) { handler = h; }
  void set_enable_handler(param_enable_handler h) { enable_handler = h; }
  void set_dependent_list(qx_list_c *l);
  void update_dependents();
  int get(char *buf, int len);
  char *getptr() { return val; }
  const char *getptr() const { return val; }
  void set(const char *buf);
  bool equals(const char *buf) const;
  void set_initial_val(const char *buf);
  void set_separator(char sep) { separator = sep; }
  char get_separator() const { return separator; }
  int get_maxsize() const { return max_size; }
  bool is_raw() const { return (options & RAW_BYTES) != 0; }

  int max_size;
  char *val;
  char *initial_val;
  param_string_event_handler handler;
  param_enable_handler enable_handler;
  char separator;

 private:
  void apply_string_rule();
};

// A string that names a file.
class qx_param_filename_c : public qx_param_string_c {
 public:
  qx_param_filename_c(qx_param_c *parent, const char *name, const char *label,
                      const char *description, const char *initial_val, int maxsize = -1);
  const char *get_extension() const { return extension; }
  void set_extension(const char *ext) { extension = ext; }

  const char *extension;
};

// A view of a component's raw byte block.
class qx_shadow_data_c : public qx_param_c {
 public:
  qx_shadow_data_c(qx_param_c *parent, const char *name, u8 *ptr, u32 size);
  u8 *getptr() { return data; }
  u32 get_size() const { return data_size; }

  u32 data_size;
  u8 *data;
};

// Ordered children of fixed capacity. Children whose parent is the list belong to it; a list can
// also hold parameters owned elsewhere (menus do).
class qx_list_c : public qx_param_c {
 public:
  enum {
    SHOW_PARENT = 1,       // text menu shows "0. Return to previous menu"
    SERIES_ASK = 2,        // ask every child in turn instead of offering a menu
    USE_TAB_WINDOW = 4,    // dialogs show each child on its own tab
    USE_BOX_TITLE = 8,     // dialogs' group box carries the title
    SHOW_GROUP_NAME = 16,  // text menu puts each child's group in front of it
  };

  qx_list_c(qx_param_c *parent, int maxsize);
  qx_list_c(qx_param_c *parent, const char *name, int maxsize);
  qx_list_c(qx_param_c *parent, const char *name, const char *title, int maxsize);
  qx_list_c(qx_param_c *parent, const char *name, const char *title, qx_param_c **init_list);
  ~qx_list_c() override;

  void reset() override;
  void text_print(FILE *fp) override;
  int text_ask(FILE *fpin, FILE *fpout) override;
  virtual void clear();
  virtual void remove(const char *name);

  void add(qx_param_c *param);
  qx_param_c *get(int index) { return children[index]; }
  qx_param_c *get_by_name(const char *name);
  int get_size() const { return size; }
  int get_max_size() const { return max_size; }
  qx_param_string_c *get_title() { return title; }
  qx_param_num_c *get_choice() { return choice; }
  qx_list_c *clone();
  void set_parent(qx_param_c *newparent);
  void set_restore_check(qx_restore_check_fn check, void *owner) {
    restore_check = check;
    restore_check_owner = owner;
  }
  qx_restore_check_fn get_restore_check() const { return restore_check; }
  void *get_restore_check_owner() const { return restore_check_owner; }

  qx_param_c **children;
  int size;
  int max_size;
  qx_param_num_c *choice;
  qx_param_string_c *title;

 private:
  qx_restore_check_fn restore_check = nullptr;
  void *restore_check_owner = nullptr;

  void init(const char *list_title);
  // Appends without touching the child's parent; false (after the panic) when the list is full.
  bool append(qx_param_c *param);
  friend class qx_param_c;
};
