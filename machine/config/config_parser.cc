// Configuration-file reader: splits keyword lines into parameters (quotes, comments, $NAME
// references, #include), applies command-line configuration lines, finds the default file, and
// holds the change handlers that act on removable media after start-up.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "frame/config.h"
#include "machine/config/config_internal.h"
#include "frame/logio.h"
#include "frame/machine_services.h"
#include "host/osdep.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "ui/gui.h"

int mirvorc_include_count = 0;

const char *fdtypes[] = {"none", "1_2", "1_44", "2_88", "720k", "360k", "160k", "180k", "320k"};

namespace {

#define PARSE_ERR genlog->panic
#define PARSE_WARN genlog->error

// Receives the looked-up value of QXSHARE when the environment does not hold it.
char builtin_share_buffer[QX_SHARE_FOLDER_SIZE];

// The value of a variable the environment does not hold; only QXSHARE has one (the host's share
// folder, standing in for the registry key of the original host). An empty folder inserts nothing;
// one too long for the buffer has been reported already and inserts nothing either.
const char *get_builtin_variable(const char *varname) {
  if (strcmp(varname, "QXSHARE") != 0) return nullptr;
  builtin_share_buffer[0] = 0;
  char folder[4096];
  qx_get_share_dir(folder, sizeof(folder));
  if (folder[0] == 0) return builtin_share_buffer;
  const char *buffered = qx_get_share_folder_buffered();
  if (buffered == nullptr) return builtin_share_buffer;
  memcpy(builtin_share_buffer, buffered, strlen(buffered) + 1);
  return builtin_share_buffer;
}

// Appends the value of the variable `name` to `out`; panics when it has none.
void expand_variable(const char *context, const std::string &name, std::string &out) {
  if (!name.empty()) {
    const char *value = getenv(name.c_str());
    if (value != nullptr) {
      out += value;
      return;
    }
    value = get_builtin_variable(name.c_str());
    if (value != nullptr) {
      out += value;
      return;
    }
  }
  PARSE_ERR("%s: could not look up environment variable '%s'", context, name.c_str());
}

bool is_name_char(char c) {
  return isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool is_blank(char c) {
  return isspace(static_cast<unsigned char>(c)) != 0;
}

// Pushes the per-level default log actions into every module.
void apply_default_log_actions() {
  for (int level = 0; level < N_LOGLEV; level++) {
    io->set_log_action(level, SIM->get_default_log_action(level));
  }
}

// The file being read, taken from a "file:line" context; empty for the command line.
std::string context_file(const char *context) {
  std::string s(context);
  size_t colon = s.rfind(':');
  if (colon == std::string::npos) return std::string();
  for (size_t i = colon + 1; i < s.size(); i++) {
    if (!isdigit(static_cast<unsigned char>(s[i]))) return std::string();
  }
  return s.substr(0, colon);
}

int handle_include(const char *context, int num_params, char *params[]) {
  if (num_params != 2) {
    PARSE_ERR("%s: ignoring malformed #include directive.", context);
    return -1;
  }
  if (context_file(context) == params[1]) {
    PARSE_ERR("%s: cannot include this file again.", context);
    return -1;
  }
  if (mirvorc_include_count == 2) {
    PARSE_ERR("%s: include directive in an included file not supported yet.", context);
    return -1;
  }
  // Only a regular file: a device or a pipe may never end.
  std::error_code ec;
  if (std::filesystem::exists(params[1], ec) && !std::filesystem::is_regular_file(params[1], ec)) {
    PARSE_ERR("%s: reading from %s failed: not a regular file", context, params[1]);
    return 0;
  }
  genlog->info("reading configuration from %s", params[1]);
  std::string reason;
  if (parse_mirvorc(params[1], &reason) < 0) {
    if (reason.empty()) {
      PARSE_ERR("%s: reading from %s failed", context, params[1]);
    } else {
      PARSE_ERR("%s: reading from %s failed: %s", context, params[1], reason.c_str());
    }
  }
  apply_default_log_actions();
  return 0;
}

enum class line_read_t { line, end, nul_byte, too_large };

// Reads one physical line of any length, counting its bytes against `budget`, the room left in
// the file's size limit.
line_read_t read_line(FILE *fp, std::string &line, size_t &budget) {
  line.clear();
  int c;
  while ((c = getc(fp)) != EOF) {
    if (budget == 0) return line_read_t::too_large;
    budget--;
    if (c == 0) return line_read_t::nul_byte;
    line += static_cast<char>(c);
    if (c == '\n') return line_read_t::line;
  }
  return line.empty() ? line_read_t::end : line_read_t::line;
}

}  // namespace

int parse_mirvorc(const char *rcfile, std::string *reason) {
  mirvorc_include_count++;
  FILE *fp = fopen(rcfile, "r");
  if (fp == nullptr) {
    if (reason != nullptr) *reason = strerror(errno);
    mirvorc_include_count--;
    return -1;
  }
  std::string line;
  unsigned linenum = 0;
  int retval = 0;
  size_t budget = QX_MAX_CONFIG_FILE_SIZE;
  while (true) {
    line_read_t got = read_line(fp, line, budget);
    if (got == line_read_t::end) break;
    linenum++;
    if (got == line_read_t::nul_byte) {
      PARSE_ERR("%s:%u: the line holds a NUL byte: not a configuration file", rcfile, linenum);
      retval = -1;
      break;
    }
    if (got == line_read_t::too_large) {
      PARSE_ERR("%s:%u: the file is larger than %u bytes: not a configuration file", rcfile,
                linenum, QX_MAX_CONFIG_FILE_SIZE);
      retval = -1;
      break;
    }
    // The line end (the last control character) ends the text; a CR before a LF goes with it.
    if (!line.empty() && static_cast<unsigned char>(line.back()) < 32) {
      bool lf = line.back() == '\n';
      line.pop_back();
      if (lf && !line.empty() && line.back() == '\r') line.pop_back();
    }
    if (line.empty()) continue;
    std::string context = std::string(rcfile) + ":" + std::to_string(linenum);
    if (parse_line_unformatted(context.c_str(), &line[0]) < 0) {
      retval = -1;
      break;
    }
  }
  if (retval == 0 && ferror(fp)) {
    if (reason != nullptr) *reason = strerror(errno);
    retval = -1;
  }
  fclose(fp);
  mirvorc_include_count--;
  return retval;
}

int parse_line_unformatted(const char *context, char *line) {
  if (line == nullptr) return 0;
  size_t len = strlen(line);
  size_t first = 0;
  while (first < len && is_blank(line[first])) first++;
  if (first >= len) return 0;

  bool is_include = strncmp(line, "#include", 8) == 0;
  std::vector<std::string> params;
  std::string current;
  bool inquotes = false;
  bool comment = false;
  char *save = nullptr;
  char *tok = strtok_r(line, is_include ? " " : ":", &save);
  bool first_token = true;
  while (tok != nullptr && !comment) {
    if (!inquotes) {
      current.clear();
    } else {
      // Inside quotes the comma the tokenizer removed belongs to the value.
      current += ',';
    }
    size_t toklen = strlen(tok);
    for (size_t i = 0; i < toklen; i++) {
      char c = tok[i];
      if (c == '"') {
        inquotes = !inquotes;
      } else if (c == '#' && !inquotes && !(first_token && i == 0 && is_include)) {
        comment = true;
        break;
      } else if (c == '$') {
        std::string name;
        i++;
        while (i < toklen && is_name_char(tok[i])) name += tok[i++];
        expand_variable(context, name, current);
        if (i < toklen) {
          // The character that ends the name is taken as it stands.
          c = tok[i];
          if (!(is_blank(c) && !inquotes)) current += c;
        }
      } else if (is_blank(c) && !inquotes) {
        // Blanks outside quotes are dropped.
      } else {
        current += c;
      }
    }
    first_token = false;
    if (current.empty()) break;
    if (!inquotes) {
      if (params.size() >= QX_MAX_PARAMS_LEN) {
        PARSE_ERR("%s: too many parameters, max is %d\n", context, QX_MAX_PARAMS_LEN);
      } else {
        params.push_back(current);
      }
    }
    tok = strtok_r(nullptr, ",", &save);
  }

  if (inquotes) {
    // The open value is dropped and the line goes on without it; say so, since a setting the
    // user wrote is then missing.
    PARSE_WARN("%s: a quoted value is not closed at the end of the line: '%s' dropped", context,
               current.c_str());
  }
  if (params.empty()) return 0;
  if (params.size() == 1) {
    PARSE_ERR("%s: a mirvorc option needs at least one parameter", context);
    return -1;
  }
  std::vector<char *> argv;
  argv.reserve(params.size() + 1);
  for (std::string &p : params) argv.push_back(&p[0]);
  argv.push_back(nullptr);
  int num = static_cast<int>(params.size());
  if (strcmp(argv[0], "#include") == 0) return handle_include(context, num, argv.data());
  return parse_line_formatted(context, num, argv.data());
}

int qx_read_configuration(const char *rcfile) {
  genlog->info("reading configuration from %s", rcfile);
  std::string reason;
  if (parse_mirvorc(rcfile, &reason) < 0) {
    if (reason.empty()) {
      PARSE_ERR("reading from %s failed", rcfile);
    } else {
      PARSE_ERR("reading from %s failed: %s", rcfile, reason.c_str());
    }
    return -1;
  }
  apply_default_log_actions();
  return 0;
}

int qx_parse_cmdline(int arg, int argc, char *argv[]) {
  for (int i = arg; i < argc; i++) {
    genlog->info("parsing arg %d, %s", i, argv[i]);
    std::string line(argv[i]);
    parse_line_unformatted("cmdline args", &line[0]);
  }
  apply_default_log_actions();
  return 0;
}

char *qx_find_mirvorc() {
  static const char *const names[] = {".mirvorc", "mirvorc", "mirvorc.txt", "mirvorc.qxrc"};
  for (const char *name : names) {
    genlog->ldebug("looking for configuration in %s", name);
    FILE *fp = fopen(name, "r");
    if (fp != nullptr) {
      fclose(fp);
      return strdup(name);
    }
  }
  return nullptr;
}

int parse_param_bool(const char *input, int len, const char *param) {
  if (input[len] == '0' || input[len] == '1') {
    SIM->get_param_bool(param)->set(input[len] - '0');
    return 0;
  }
  return -1;
}

int parse_log_options(const char *context, const char *keyword, const char *param) {
  int level;
  if (!strcmp(keyword, "panic")) {
    level = LOGLEV_PANIC;
  } else if (!strcmp(keyword, "pass")) {
    level = LOGLEV_PASS;
  } else if (!strcmp(keyword, "error")) {
    level = LOGLEV_ERROR;
  } else if (!strcmp(keyword, "info")) {
    level = LOGLEV_INFO;
  } else {
    level = LOGLEV_DEBUG;
  }
  int action = -1;
  if (!strncmp(param, "action=", 7)) {
    const char *a = param + 7;
    if (!strcmp(a, "fatal")) {
      action = ACT_FATAL;
    } else if (!strcmp(a, "report")) {
      action = ACT_REPORT;
    } else if (!strcmp(a, "ignore")) {
      action = ACT_IGNORE;
    } else if (!strcmp(a, "ask")) {
      action = ACT_ASK;
    }
  }
  if (action < 0) {
    PARSE_ERR("%s: %s directive malformed.", context, keyword);
    return -1;
  }
  SIM->set_default_log_action(level, action);
  return 0;
}

int get_floppy_type_from_image(const char *filename) {
  if (!strncmp(filename, "vvfat:", 6)) return QX_FLOPPY_1_44;
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(filename, ec);
  if (ec) return QX_FLOPPY_NONE;
  switch (static_cast<u32>(size)) {
    case 163840: return QX_FLOPPY_160K;
    case 184320: return QX_FLOPPY_180K;
    case 327680: return QX_FLOPPY_320K;
    case 368640: return QX_FLOPPY_360K;
    case 737280: return QX_FLOPPY_720K;
    case 1228800: return QX_FLOPPY_1_2;
    case 1474560:
    case 1720320:
    case 1763328:
    case 1884160: return QX_FLOPPY_1_44;
    case 2949120: return QX_FLOPPY_2_88;
    default: return QX_FLOPPY_UNKNOWN;
  }
}

namespace {

bool hard_drive_present() {
  return qx_devices.hard_drive_dev != &qx_devices.stubs.hard_drive;
}

void refresh_drive_buttons() {
  if (qx_gui != nullptr) qx_gui->update_drive_status_buttons();
}

// Channel digit and position (0 master, 1 slave) of an ATA device list "ata.N.master/slave".
void ata_position(const char *pname, qx_param_c *base, u8 *channel, u8 *device) {
  *channel = static_cast<u8>(pname[4] - '0');
  *device = strcmp(base->get_name(), "master") ? 1 : 0;
}

}  // namespace

s64 qx_param_handler(qx_param_c *param, int set, s64 val) {
  if (!set) return val;
  char pname[QX_PATHNAME_LEN];
  qx_param_c *base = param->get_parent();
  base->get_param_path(pname, sizeof(pname));
  if (!strncmp(pname, "ata.", 4)) {
    u8 channel, device;
    ata_position(pname, base, &channel, &device);
    if (!strcmp(param->get_name(), "status")) {
      if (SIM->get_init_done() > 0) {
        u32 handle = DEV_hd_get_device_handle(channel, device);
        DEV_hd_set_cd_media_status(handle, static_cast<unsigned>(val));
        refresh_drive_buttons();
      }
    } else if (!strcmp(param->get_name(), "type")) {
      qx_param_filename_c *path =
          static_cast<qx_param_filename_c *>(SIM->get_param_string("path", base));
      if (val == QX_ATA_DEVICE_DISK) {
        path->set_extension("img");
      } else if (val == QX_ATA_DEVICE_CDROM) {
        path->set_extension("iso");
      }
    } else {
      PARSE_ERR("qx_param_handler called with unknown parameter '%s.%s'", pname, param->get_name());
      return -1;
    }
    return val;
  }
  param->get_param_path(pname, sizeof(pname));
  if (!strcmp(pname, "floppy.0.type") || !strcmp(pname, "floppy.1.type")) {
    int drive = pname[7] - '0';
    char path[32];
    if (val == QX_FLOPPY_AUTO) {
      snprintf(path, sizeof(path), "floppy.%d.path", drive);
      val = get_floppy_type_from_image(SIM->get_param_string(path)->getptr());
      SIM->get_param_enum(pname)->set(val);
    } else if (SIM->get_init_done() <= 0 && val != QX_FLOPPY_NONE) {
      int devtype;
      switch (val) {
        case QX_FLOPPY_1_44: devtype = QX_FDD_350HD; break;
        case QX_FLOPPY_2_88: devtype = QX_FDD_350ED; break;
        case QX_FLOPPY_720K: devtype = QX_FDD_350HD; break;
        default: devtype = QX_FDD_525HD; break;
      }
      snprintf(path, sizeof(path), "floppy.%d.devtype", drive);
      SIM->get_param_enum(path)->set(devtype);
    }
    return val;
  }
  PARSE_ERR("qx_param_handler called with unknown parameter '%s'", pname);
  return -1;
}

const char *qx_param_string_handler(qx_param_string_c *sparam, int set, const char *oldval,
                                    const char *val, int maxlen) {
  (void)oldval;
  (void)maxlen;
  bool empty = val[0] == 0 || !strcmp(val, "none");
  const char *result = empty ? "none" : val;
  if (!set) return result;
  char pname[QX_PATHNAME_LEN];
  qx_param_c *base = sparam->get_parent();
  base->get_param_path(pname, sizeof(pname));
  if (!strncmp(pname, "ata.", 4)) {
    if (strcmp(sparam->get_name(), "path") != 0 || SIM->get_init_done() <= 0) return result;
    u8 channel, device;
    ata_position(pname, base, &channel, &device);
    u32 handle = DEV_hd_get_device_handle(channel, device);
    qx_param_bool_c *present = SIM->get_param_bool("present", base);
    qx_param_enum_c *type = SIM->get_param_enum("type", base);
    qx_param_bool_c *status = SIM->get_param_bool("status", base);
    if (empty) {
      DEV_hd_set_cd_media_status(handle, 0);
      refresh_drive_buttons();
    } else {
      if (!present->get()) {
        PARSE_WARN("Cannot add a cdrom drive at runtime");
        present->set(0);
      }
      if (type->get() != QX_ATA_DEVICE_CDROM) {
        PARSE_WARN("Device is not a cdrom drive");
        present->set(0);
      }
    }
    if (hard_drive_present() && status->get() == 1 && type->get() == QX_ATA_DEVICE_CDROM) {
      // Eject and insert again: the drive opens the new path.
      DEV_hd_set_cd_media_status(handle, 0);
      DEV_hd_set_cd_media_status(handle, 1);
    }
    return result;
  }
  sparam->get_param_path(pname, sizeof(pname));
  if (!strcmp(pname, "display.screenmode")) {
    genlog->info("Screen mode changed to %s", result);
  } else {
    PARSE_ERR("qx_param_string_handler called with unknown parameter '%s'", pname);
  }
  return result;
}

// The simulator interface reads and finds configuration files through these.
[[maybe_unused]] const bool kConfigReaderInstalled = [] {
  qx_machine_services.read_configuration = qx_read_configuration;
  qx_machine_services.find_mirvorc = qx_find_mirvorc;
  qx_machine_services.config_line_naming = qx_config_line_naming;
  return true;
}();
