// The saved-state folder: the configuration, the log actions and one text file per component's
// saved list, plus one raw file per byte block.
//
// A folder may come from elsewhere, so restoring reads and checks every file of the machine
// before it changes anything: a folder that fails anywhere is refused whole, with the file and
// line named, and the machine stays as it was.

#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "frame/logio.h"
#include "frame/paramtree.h"
#include "frame/machine_services.h"
#include "frame/siminterface.h"
#include "host/osdep.h"

namespace {

// Longest line the reader takes, its line break included.
constexpr size_t kMaxLine = 510;

logfunctions *sr_log() {
  return siminterface_log ? siminterface_log : genlog;
}

std::string path_in(const char *folder, const std::string &name) {
  return std::string(folder) + "/" + name;
}

// ---- writing ----

bool max_is_64bit(const qx_param_num_c *p) {
  return p->get_max() == -1 || p->get_max() > (s64)0xFFFFFFFF;
}

void write_number(FILE *fp, qx_param_num_c *p) {
  s64 v = p->get64();
  if (p->get_base() == 10) {
    if (p->get_min() < 0) {
      std::fprintf(fp, "%" PRId64, v);
    } else if (max_is_64bit(p)) {
      std::fprintf(fp, "%" PRIu64, (u64)v);
    } else {
      std::fprintf(fp, "%u", (u32)v);
    }
  } else if (p->get_format() != nullptr) {
    // The hexadecimal views carry a format of their own width: a 64-bit one for 64-bit views.
    if (max_is_64bit(p)) {
      std::fprintf(fp, p->get_format(), (u64)v);
    } else {
      std::fprintf(fp, p->get_format(), (u32)v);
    }
  } else if (max_is_64bit(p)) {
    std::fprintf(fp, "0x%" PRIx64, (u64)v);
  } else {
    std::fprintf(fp, "0x%x", (u32)v);
  }
}

void write_raw_string(FILE *fp, qx_param_string_c *p) {
  const u8 *bytes = reinterpret_cast<const u8 *>(p->getptr());
  for (int i = 0; i < p->get_maxsize(); i++) {
    if (i > 0 && p->get_separator()) std::fputc(p->get_separator(), fp);
    std::fprintf(fp, "%02x", bytes[i]);
  }
}

// The file name of a byte block: its list's name, a point and its own name.
std::string data_file_name(qx_param_c *p) {
  qx_param_c *parent = p->get_parent();
  return std::string(parent ? parent->get_name() : "") + "." + p->get_name();
}

// Writes one parameter and, for a list, its children; false when a data file could not be
// written.
bool write_param(FILE *fp, const char *folder, qx_param_c *p, int depth) {
  if (p == nullptr) {
    sr_log()->error("NULL pointer");
    return true;
  }
  for (int i = 0; i < depth; i++) std::fputs("  ", fp);
  std::fprintf(fp, "%s = ", p->get_name());
  bool ok = true;
  switch (p->get_type()) {
    case QXT_PARAM_NUM: write_number(fp, static_cast<qx_param_num_c *>(p)); break;
    case QXT_PARAM_BOOL:
      std::fputs(static_cast<qx_param_num_c *>(p)->get64() ? "true" : "false", fp);
      break;
    case QXT_PARAM_ENUM: std::fputs(static_cast<qx_param_enum_c *>(p)->get_selected(), fp); break;
    case QXT_PARAM_STRING: {
      qx_param_string_c *s = static_cast<qx_param_string_c *>(p);
      if (s->is_raw()) {
        write_raw_string(fp, s);
      } else {
        std::fputs(s->getptr(), fp);
      }
      break;
    }
    case QXT_PARAM_DATA: {
      qx_shadow_data_c *d = static_cast<qx_shadow_data_c *>(p);
      std::string name = data_file_name(p);
      std::fputs(name.c_str(), fp);
      std::string path = path_in(folder, name);
      FILE *df = std::fopen(path.c_str(), "wb");
      if (df == nullptr) {
        sr_log()->error("cannot create the data file '%s': %s", path.c_str(), std::strerror(errno));
        ok = false;
        break;
      }
      size_t n = d->get_size() ? std::fwrite(d->getptr(), 1, d->get_size(), df) : 0;
      if (std::fclose(df) != 0 || n != d->get_size()) {
        sr_log()->error("cannot write the data file '%s'", path.c_str());
        ok = false;
      }
      break;
    }
    case QXT_LIST: {
      qx_list_c *l = static_cast<qx_list_c *>(p);
      std::fputs("{\n", fp);
      for (int i = 0; i < l->get_size(); i++) {
        if (!write_param(fp, folder, l->get(i), depth + 1)) ok = false;
      }
      for (int i = 0; i < depth; i++) std::fputs("  ", fp);
      std::fputs("}", fp);
      break;
    }
    default: sr_log()->error("save_sr_param(): unknown parameter type"); break;
  }
  std::fputc('\n', fp);
  return ok;
}

// The module name of a log prefix: without the brackets and without trailing spaces.
std::string module_name(const char *prefix) {
  std::string s = prefix ? prefix : "";
  if (!s.empty() && s.front() == '[') s.erase(0, 1);
  if (!s.empty() && s.back() == ']') s.pop_back();
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// ---- reading ----

// One value read from a subtree file, applied only when the whole folder has been checked.
struct pending_value_t {
  qx_param_c *param;
  std::string value;  // the text of the value; for a byte block, the path of its file
  std::string path;   // the file and line it came from
  int line;
};

// A list being read: which of its children have had their line, and the child the next line
// is expected for (the saver writes them in the list's order).
struct open_list_t {
  qx_list_c *list;
  std::vector<bool> seen;
  int next = 0;
};

// Reads a subtree file into `out`. False (with the reason logged) when the file is refused.
// Every parameter of the machine's list has exactly one line: a line missing, repeated or for a
// parameter the machine does not have refuses the file, whatever the panic action.
class subtree_reader_t {
 public:
  subtree_reader_t(qx_list_c *root, const char *folder, const std::string &file)
      : root(root), folder(folder), file(file) {}

  bool read(std::vector<pending_value_t> &out);

 private:
  bool refuse(const char *fmt, const char *detail = "");
  bool take_line(const std::string &line, std::vector<pending_value_t> &out);
  bool close_list();
  bool check_value(qx_param_c *p, const std::string &value, std::string &stored);

  qx_list_c *root;
  const char *folder;
  std::string file;
  std::string path;
  int line_no = 0;
  bool done = false;  // the file's own list has been read whole
  // The open lists from the root down.
  std::vector<open_list_t> open;
};

bool subtree_reader_t::refuse(const char *fmt, const char *detail) {
  char msg[600];
  std::snprintf(msg, sizeof(msg), fmt, detail);
  if (line_no > 0) {
    sr_log()->error("restore: %s:%d: %s", path.c_str(), line_no, msg);
  } else {
    sr_log()->error("restore: %s: %s", path.c_str(), msg);
  }
  return false;
}

// The dotted path of a saved parameter below the save/restore list: its file's name first.
std::string state_path(qx_param_c *p) {
  char name[256];
  p->get_param_path(name, sizeof(name));
  const char *dot = std::strchr(name, '.');
  return dot ? dot + 1 : name;
}

bool has_unsafe_name(const std::string &name) {
  return name.empty() || name.find('/') != std::string::npos ||
         name.find('\\') != std::string::npos || name.find("..") != std::string::npos;
}

// A number as the saver writes it: "0x" and hexadecimal digits, or a decimal one with an optional
// minus sign; nothing else on the line.
bool parse_number(const std::string &text, u64 *out) {
  const char *s = text.c_str();
  int base = 10;
  if (std::strncmp(s, "0x", 2) == 0) {
    base = 16;
    s += 2;
  }
  if (*s == '\0' || *s == ' ' || *s == '+' || (base == 16 && *s == '-')) return false;
  errno = 0;
  char *end = nullptr;
  u64 v = std::strtoull(s, &end, base);
  if (errno != 0 || *end != '\0') return false;
  if (*s == '-' && (s64)v > 0) return false;  // below the smallest 64-bit number
  *out = v;
  return true;
}

// The value of a number parameter's text. A hexadecimal text of a signed view is the bit pattern
// of its width, as the hexadecimal formats write it.
bool number_value(qx_param_num_c *p, const std::string &text, s64 *out) {
  u64 v = 0;
  if (!parse_number(text, &v)) return false;
  qx_shadow_num_c *view = dynamic_cast<qx_shadow_num_c *>(p);
  if (text.compare(0, 2, "0x") == 0 && view != nullptr) {
    unsigned bits = view->varsize;
    if (view->is_signed && bits < 64 && (v >> bits) == 0 && ((v >> (bits - 1)) & 1)) {
      v |= ~0ull << bits;
    }
  }
  *out = (s64)v;
  return true;
}

// Whether `v` lies in the range the parameter accepts when it is set.
bool number_in_range(qx_param_num_c *p, s64 v) {
  s64 lo = p->get_min(), hi = p->get_max();
  if (hi == -1 || lo == QX_MIN_BIT64S) return true;
  qx_shadow_num_c *view = dynamic_cast<qx_shadow_num_c *>(p);
  if (view != nullptr && view->is_signed) lo -= 1;
  return v >= lo && v <= hi;
}

bool subtree_reader_t::check_value(qx_param_c *p, const std::string &value, std::string &stored) {
  stored = value;
  switch (p->get_type()) {
    case QXT_PARAM_NUM: {
      s64 v = 0;
      if (!number_value(static_cast<qx_param_num_c *>(p), value, &v)) {
        return refuse("'%s' is not a number", value.c_str());
      }
      qx_param_num_c *n = static_cast<qx_param_num_c *>(p);
      if (!number_in_range(n, v)) {
        char detail[600];
        std::string name = state_path(p);
        qx_shadow_num_c *view = dynamic_cast<qx_shadow_num_c *>(p);
        s64 lo = n->get_min() - (view != nullptr && view->is_signed ? 1 : 0);
        std::snprintf(detail, sizeof(detail), "%s of '%s' is out of range %" PRId64 " to %" PRId64,
                      value.c_str(), name.c_str(), lo, n->get_max());
        return refuse("the value %s", detail);
      }
      return true;
    }
    case QXT_PARAM_BOOL:
      if (value != "true" && value != "false") {
        return refuse("'%s' is neither true nor false", value.c_str());
      }
      return true;
    case QXT_PARAM_ENUM:
      if (static_cast<qx_param_enum_c *>(p)->find_by_name(value.c_str()) < 0) {
        return refuse("'%s' is not one of the choices", value.c_str());
      }
      return true;
    case QXT_PARAM_STRING: {
      qx_param_string_c *s = static_cast<qx_param_string_c *>(p);
      if (!s->is_raw()) {
        if ((int)value.size() >= s->get_maxsize()) return refuse("the text is too long");
        return true;
      }
      std::string bytes;
      size_t at = 0;
      for (int i = 0; i < s->get_maxsize(); i++) {
        if (i > 0 && s->get_separator() && at < value.size() && value[at] == s->get_separator()) {
          at++;
        }
        unsigned byte = 0;
        if (at + 2 > value.size() || !std::isxdigit((unsigned char)value[at]) ||
            !std::isxdigit((unsigned char)value[at + 1]) ||
            std::sscanf(value.c_str() + at, "%2x", &byte) != 1) {
          return refuse("the byte string is cut short or not hexadecimal");
        }
        bytes.push_back((char)byte);
        at += 2;
      }
      if (at != value.size()) return refuse("the byte string is too long");
      stored = bytes;
      return true;
    }
    case QXT_PARAM_DATA: {
      // The file name is built as the saver builds it; the one in the file only has to be
      // harmless.
      if (value.find('/') != std::string::npos || value.find("..") != std::string::npos) {
        return refuse("the data file name '%s' leaves the folder", value.c_str());
      }
      std::string name = data_file_name(p);
      if (has_unsafe_name(name))
        return refuse("the data file name '%s' leaves the folder", name.c_str());
      stored = path_in(folder, name);
      struct stat st;
      if (stat(stored.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return refuse("the data file '%s' is missing", name.c_str());
      }
      u32 size = static_cast<qx_shadow_data_c *>(p)->get_size();
      if ((u64)st.st_size != size) {
        char detail[300];
        std::snprintf(detail, sizeof(detail), "%s' holds %" PRIu64 " bytes, not %u", name.c_str(),
                      (u64)st.st_size, size);
        return refuse("the data file '%s", detail);
      }
      return true;
    }
    default: sr_log()->error("restore_sr_param(): unknown parameter type"); return true;
  }
}

bool subtree_reader_t::close_list() {
  open_list_t &top = open.back();
  for (size_t i = 0; i < top.seen.size(); i++) {
    if (top.seen[i]) continue;
    return refuse("the line of '%s' is missing",
                  state_path(top.list->get(static_cast<int>(i))).c_str());
  }
  open.pop_back();
  if (open.size() == 1) done = true;
  return true;
}

bool subtree_reader_t::take_line(const std::string &raw, std::vector<pending_value_t> &out) {
  size_t at = raw.find_first_not_of(' ');
  if (at == std::string::npos) return true;
  size_t name_end = raw.find(' ', at);
  std::string name =
      raw.substr(at, name_end == std::string::npos ? std::string::npos : name_end - at);
  if (name == "}") {
    // The list the file describes is closed by its own "}"; one more would leave the saved
    // state for the rest of the parameter tree.
    if (open.size() <= 1) return refuse("'}' without an open list");
    return close_list();
  }
  if (done) return refuse("'%s' follows the end of the file's list", raw.c_str());
  if (name_end == std::string::npos || raw.compare(name_end, 3, " = ") != 0) {
    return refuse("'%s' is not of the form 'name = value'", raw.c_str());
  }
  std::string value = raw.substr(name_end + 3);
  // The top level of a file is the one list it is named after.
  if (open.size() == 1 && name != file) return refuse("the file holds the list '%s'", name.c_str());
  // The first child of that name without a line of its own yet: a list may hold two children
  // of the same name, each with its line.
  open_list_t &current = open.back();
  qx_param_c *p = nullptr;
  bool repeated = false;
  int size = current.list->get_size();
  auto takes = [&](int i) {
    return !current.seen[i] && strcasecmp(current.list->get(i)->get_name(), name.c_str()) == 0;
  };
  int found = current.next < size && takes(current.next) ? current.next : -1;
  for (int i = 0; found < 0 && i < size; i++) {
    if (takes(i)) {
      found = i;
    } else if (strcasecmp(current.list->get(i)->get_name(), name.c_str()) == 0) {
      repeated = true;
    }
  }
  if (found >= 0) {
    current.seen[found] = true;
    current.next = found + 1;
    p = current.list->get(found);
  }
  if (p == nullptr) {
    if (repeated) return refuse("the line of '%s' appears twice", name.c_str());
    refuse("unknown parameter '%s'", name.c_str());
    sr_log()->panic("cannot find param!");
    return false;
  }
  if (p->get_type() == QXT_LIST) {
    if (value != "{") return refuse("the list '%s' does not open with '{'", name.c_str());
    qx_list_c *l = static_cast<qx_list_c *>(p);
    open.push_back({l, std::vector<bool>(static_cast<size_t>(l->get_size()), false), 0});
    return true;
  }
  std::string stored;
  if (!check_value(p, value, stored)) return false;
  out.push_back({p, stored, path, line_no});
  return true;
}

bool subtree_reader_t::read(std::vector<pending_value_t> &out) {
  path = path_in(folder, file);
  if (has_unsafe_name(file)) return refuse("the file name leaves the folder");
  FILE *fp = std::fopen(path.c_str(), "r");
  if (fp == nullptr) {
    sr_log()->error("restore_mirvo_param(): error in file open");
    return refuse("cannot be opened: %s", std::strerror(errno));
  }
  sr_log()->info("restoring '%s'", path.c_str());
  // The root stands open with the file's own list as its only expected child.
  qx_param_c *own = root->get_by_name(file.c_str());
  open.assign(1, {root, std::vector<bool>(static_cast<size_t>(root->get_size()), true), 0});
  for (int i = 0; i < root->get_size(); i++) {
    if (root->get(i) == own) open[0].seen[static_cast<size_t>(i)] = false;
  }
  bool ok = true;
  char buf[kMaxLine + 2];
  while (ok && std::fgets(buf, sizeof(buf), fp) != nullptr) {
    line_no++;
    std::string line = buf;
    if (line.empty() || line.back() != '\n') {
      ok = std::feof(fp) ? refuse("the last line is cut short") : refuse("the line is too long");
      break;
    }
    line.pop_back();
    if (line.empty()) continue;
    ok = take_line(line, out);
  }
  if (ok && std::ferror(fp)) ok = refuse("read error");
  std::fclose(fp);
  if (ok && line_no == 0) ok = refuse("the file is empty");
  if (ok && open.size() > 1) {
    ok = refuse("the file ends inside the list '%s'", open.back().list->get_name());
  }
  if (ok && !done) {
    line_no = 0;  // the file as a whole
    ok = refuse("the list '%s' is missing", file.c_str());
  }
  return ok;
}

// The values of one list as a folder would restore them, for the list's own check.
class pending_values_t : public qx_restore_values_c {
 public:
  pending_values_t(qx_list_c *list, const std::vector<pending_value_t> &values)
      : list(list), values(values) {}

  u64 number(const char *name) override {
    qx_param_c *p = SIM->get_param(name, list);
    const pending_value_t *v = find(p);
    if (p == nullptr) return 0;
    if (v == nullptr) {
      return p->get_type() == QXT_PARAM_NUM || p->get_type() == QXT_PARAM_BOOL
                 ? (u64) static_cast<qx_param_num_c *>(p)->get64()
                 : 0;
    }
    if (p->get_type() == QXT_PARAM_BOOL) return v->value == "true" ? 1 : 0;
    s64 x = 0;
    if (p->get_type() == QXT_PARAM_NUM)
      number_value(static_cast<qx_param_num_c *>(p), v->value, &x);
    return (u64)x;
  }

  bool refuse(const char *name, const char *reason) override {
    const pending_value_t *v = find(SIM->get_param(name, list));
    if (v != nullptr) {
      sr_log()->error("restore: %s:%d: %s", v->path.c_str(), v->line, reason);
    } else {
      sr_log()->error("restore: %s: %s", list->get_name(), reason);
    }
    return false;
  }

 private:
  const pending_value_t *find(qx_param_c *p) {
    for (const pending_value_t &v : values) {
      if (v.param == p) return &v;
    }
    return nullptr;
  }

  qx_list_c *list;
  const std::vector<pending_value_t> &values;
};

// Runs the checks of the lists that have one (of the list `only` when given); false when one
// refuses.
bool check_lists(qx_list_c *root, const std::vector<pending_value_t> &values,
                 const char *only = nullptr) {
  for (int i = 0; i < root->get_size(); i++) {
    if (root->get(i)->get_type() != QXT_LIST) continue;
    if (only != nullptr && strcasecmp(root->get(i)->get_name(), only) != 0) continue;
    qx_list_c *list = static_cast<qx_list_c *>(root->get(i));
    qx_restore_check_fn check = list->get_restore_check();
    if (check == nullptr) continue;
    pending_values_t view(list, values);
    if (!check(list->get_restore_check_owner(), view)) return false;
  }
  return true;
}

// Stores checked values into the machine.
void apply_values(const std::vector<pending_value_t> &values) {
  char path[512];
  for (const pending_value_t &v : values) {
    v.param->get_param_path(path, sizeof(path));
    sr_log()->ldebug("restoring parameter '%s'", path);
    switch (v.param->get_type()) {
      case QXT_PARAM_NUM:
      case QXT_PARAM_BOOL: {
        qx_param_num_c *n = static_cast<qx_param_num_c *>(v.param);
        if (v.param->get_type() == QXT_PARAM_BOOL) {
          n->set(v.value == "true" ? 1 : 0);
        } else {
          s64 x = 0;
          number_value(n, v.value, &x);
          n->set(x);
        }
        break;
      }
      case QXT_PARAM_ENUM:
        static_cast<qx_param_enum_c *>(v.param)->set_by_name(v.value.c_str());
        break;
      case QXT_PARAM_STRING: {
        qx_param_string_c *s = static_cast<qx_param_string_c *>(v.param);
        if (s->is_raw()) {
          std::memcpy(s->getptr(), v.value.data(), (size_t)s->get_maxsize());
        } else {
          s->set(v.value.c_str());
        }
        break;
      }
      case QXT_PARAM_DATA: {
        qx_shadow_data_c *d = static_cast<qx_shadow_data_c *>(v.param);
        FILE *fp = std::fopen(v.value.c_str(), "rb");
        size_t n = 0;
        if (fp) {
          n = d->get_size() ? std::fread(d->getptr(), 1, d->get_size(), fp) : 0;
          std::fclose(fp);
        }
        if (n != d->get_size())
          sr_log()->panic("restore: cannot read the data file '%s'", v.value.c_str());
        break;
      }
      default: break;
    }
  }
}

}  // namespace

namespace {

// A relative disk or CD-ROM image path names a file from the folder this run started in, and a
// restore may start in any folder: while the folder's configuration is written, such paths
// name their files from the root. The values are put back as they were when this goes, and
// they are changed in place, without the parameters' handlers, which would reopen the media.
class absolute_image_paths_t {
 public:
  absolute_image_paths_t() {
    if (!qx_working_folder(cwd, sizeof(cwd))) return;
    char name[48];
    for (int channel = 0; channel < 4; channel++) {
      for (const char *device : {"master", "slave"}) {
        for (const char *field : {"path", "journal"}) {
          std::snprintf(name, sizeof(name), "ata.%d.%s.%s", channel, device, field);
          make_absolute(string_param(name), "");
        }
      }
    }
    for (int drive = 0; drive < 2; drive++) {
      std::snprintf(name, sizeof(name), "floppy.%d.path", drive);
      qx_param_string_c *p = string_param(name);
      if (p && std::strcmp(p->getptr(), "none") == 0) continue;
      make_absolute(p, std::strncmp(p ? p->getptr() : "", "vvfat:", 6) == 0 ? "vvfat:" : "");
    }
    // USB disks and CD-ROMs: a port's device "disk:PATH" or "cdrom:PATH".
    qx_param_c *usb = SIM->get_param("ports.usb", nullptr);
    if (usb && usb->get_type() == QXT_LIST) usb_devices(static_cast<qx_list_c *>(usb));
  }
  ~absolute_image_paths_t() {
    for (const auto &[param, value] : changed) {
      std::snprintf(param->getptr(), (size_t)param->get_maxsize(), "%s", value.c_str());
    }
  }
  absolute_image_paths_t(const absolute_image_paths_t &) = delete;
  absolute_image_paths_t &operator=(const absolute_image_paths_t &) = delete;

 private:
  static qx_param_string_c *string_param(const char *name) {
    qx_param_c *p = SIM->get_param(name, nullptr);
    return p && p->get_type() == QXT_PARAM_STRING ? static_cast<qx_param_string_c *>(p) : nullptr;
  }
  void usb_devices(qx_list_c *list) {
    for (int i = 0; i < list->get_size(); i++) {
      qx_param_c *child = list->get(i);
      if (child->get_type() == QXT_LIST) {
        usb_devices(static_cast<qx_list_c *>(child));
      } else if (child->get_type() == QXT_PARAM_STRING) {
        qx_param_string_c *p = static_cast<qx_param_string_c *>(child);
        if (p->is_raw()) continue;
        for (const char *kind : {"disk:", "cdrom:"}) {
          if (std::strncmp(p->getptr(), kind, std::strlen(kind)) == 0) make_absolute(p, kind);
        }
      }
    }
  }
  // Puts the working folder in front of the path that follows `prefix` when it is relative.
  void make_absolute(qx_param_string_c *p, const char *prefix) {
    if (p == nullptr || p->is_raw()) return;
    std::string value = p->getptr();
    std::string path = value.substr(std::strlen(prefix));
    if (path.empty() || path[0] == '/') return;
    std::string absolute = prefix + std::string(cwd) + "/" + path;
    if (absolute.size() >= (size_t)p->get_maxsize()) {
      sr_log()->error("the image path '%s' stays relative to '%s': the full path is too long",
                      value.c_str(), cwd);
      return;
    }
    changed.emplace_back(p, value);
    std::snprintf(p->getptr(), (size_t)p->get_maxsize(), "%s", absolute.c_str());
  }

  char cwd[4096] = "";
  std::vector<std::pair<qx_param_string_c *, std::string>> changed;
};

int save_state(const char *folder) {
  std::string config = path_in(folder, "config");
  int written;
  {
    absolute_image_paths_t absolute;
    written = SIM->write_rc(config.c_str(), 1);
  }
  if (written < 0) return 0;

  std::string logopts = path_in(folder, "logopts");
  FILE *fp = std::fopen(logopts.c_str(), "w");
  if (fp == nullptr) {
    sr_log()->error("cannot create '%s': %s", logopts.c_str(), std::strerror(errno));
    return 0;
  }
  int n_levels = SIM->get_max_log_level();
  for (int mod = 0; mod < SIM->get_n_log_modules(); mod++) {
    std::string name = module_name(SIM->get_prefix(mod));
    if (name.empty()) continue;
    std::fprintf(fp, "%s: ", name.c_str());
    for (int level = 0; level < n_levels; level++) {
      std::fprintf(fp, "%s%s=%s", level ? ", " : "", SIM->get_log_level_name(level),
                   SIM->get_action_name(SIM->get_log_action(mod, level)));
    }
    std::fputc('\n', fp);
  }
  if (std::fclose(fp) != 0) return 0;

  qx_list_c *sr = SIM->get_mirvo_root();
  for (int i = 0; sr && i < sr->get_size(); i++) {
    qx_param_c *child = sr->get(i);
    std::string path = path_in(folder, child->get_name());
    fp = std::fopen(path.c_str(), "w");
    if (fp == nullptr) {
      sr_log()->error("cannot create '%s': %s", path.c_str(), std::strerror(errno));
      return 0;
    }
    bool ok = write_param(fp, folder, child, 0);
    if (std::fclose(fp) != 0 || !ok) return 0;
  }
  return 1;
}

int restore_config() {
  std::string path = path_in(SIM->get_param_string("general.restore_path")->getptr(), "config");
  sr_log()->info("restoring '%s'", path.c_str());
  return SIM->read_rc(path.c_str()) >= 0 ? 1 : 0;
}

int restore_logopts() {
  std::string path = path_in(SIM->get_param_string("general.restore_path")->getptr(), "logopts");
  sr_log()->info("restoring '%s'", path.c_str());
  FILE *fp = std::fopen(path.c_str(), "r");
  if (fp == nullptr) return 0;
  static const char *const kLevels[] = {"DEBUG=", "INFO=", "ERROR=", "PANIC=", "PASS="};
  static const char *const kActions[] = {"ignore", "report", "ask", "fatal"};
  char buf[kMaxLine + 1];
  while (std::fgets(buf, sizeof(buf), fp) != nullptr) {
    size_t len = std::strlen(buf);
    if (len > 0 && (unsigned char)buf[len - 1] < ' ') buf[--len] = '\0';
    if (len == 0) continue;
    std::vector<std::string> parts;
    std::string line = buf;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    parts.push_back(line.substr(0, colon));
    size_t from = colon + 1;
    while (true) {
      size_t comma = line.find(',', from);
      parts.push_back(
          line.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    for (std::string &p : parts) {
      size_t b = p.find_first_not_of(" \t"), e = p.find_last_not_of(" \t");
      p = b == std::string::npos ? "" : p.substr(b, e - b + 1);
    }
    char prefix[64];
    std::snprintf(prefix, sizeof(prefix), "[%-5s]", parts[0].c_str());
    int module = -1;
    for (int mod = 0; mod < SIM->get_n_log_modules(); mod++) {
      const char *pfx = SIM->get_prefix(mod);
      if (pfx && std::strcmp(pfx, prefix) == 0) module = mod;
    }
    if (module < 0) {
      sr_log()->error("restore_logopts(): log module '%s' not found", prefix);
      continue;
    }
    for (size_t i = 1; i < parts.size(); i++) {
      for (int level = 0; level < 5; level++) {
        size_t n = std::strlen(kLevels[level]);
        if (parts[i].compare(0, n, kLevels[level]) != 0) continue;
        for (int action = 0; action < 4; action++) {
          if (parts[i].compare(n, std::string::npos, kActions[action]) == 0) {
            SIM->set_log_action(module, level, action);
          }
        }
      }
    }
  }
  std::fclose(fp);
  return 1;
}

int restore_hardware() {
  qx_list_c *sr = SIM->get_mirvo_root();
  if (sr == nullptr) return 0;
  const char *folder = SIM->get_param_string("general.restore_path")->getptr();
  std::vector<pending_value_t> values;
  for (int i = 0; i < sr->get_size(); i++) {
    subtree_reader_t reader(sr, folder, sr->get(i)->get_name());
    if (!reader.read(values)) return 0;
  }
  if (!check_lists(sr, values)) return 0;
  apply_values(values);
  return 1;
}

int restore_mirvo_param(qx_list_c *root, const char *folder, const char *name) {
  if (root == nullptr || root->get_by_name(name) == nullptr) {
    sr_log()->error("restore_mirvo_param(): unknown parameter to restore");
    return 0;
  }
  std::vector<pending_value_t> values;
  subtree_reader_t reader(root, folder, name);
  if (!reader.read(values)) return 0;
  if (!check_lists(root, values, name)) return 0;
  apply_values(values);
  return 1;
}

}  // namespace

// The simulator interface's save and restore calls pass on to these.
[[maybe_unused]] const bool kSavedStateInstalled = [] {
  qx_machine_services.save_state = save_state;
  qx_machine_services.restore_config = restore_config;
  qx_machine_services.restore_logopts = restore_logopts;
  qx_machine_services.restore_hardware = restore_hardware;
  qx_machine_services.restore_mirvo_param = restore_mirvo_param;
  return true;
}();

// What the start-up names to keep the saved state linked.
extern const bool *const qx_saved_state_installed;
const bool *const qx_saved_state_installed = &kSavedStateInstalled;
