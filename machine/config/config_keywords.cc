// The keywords of the configuration file: each line's keyword and values are checked and turned
// into settings of the parameter tree. Keywords are tested in a fixed order; a value that fails
// ends the line, and the values before it stay set.
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "frame/config.h"
#include "machine/config/config_internal.h"
#include "machine/config/config_number.h"
#include "frame/logio.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "machine/startup.h"

namespace {

// Turns one configuration line, already split into words, into settings of the parameter tree.
// parse_line_formatted compares params[0] with the known keywords and either handles the line
// itself or passes it to the function for that keyword, which walks through params[1] onwards.
// Settings are reached by dotted path through SIM, and most numbers pass through read_number and
// in_range before they are stored. A return of 0 means the line was taken, -1 that it was refused
// with a message. The map of image lines outlives the parsing: qx_config_line_naming lets later
// start-up steps say where a file was named.
#define PARSE_ERR genlog->panic
// For things the parser can pass over: after a PARSE_WARN the line still counts as accepted. A
// PARSE_ERR does not end the function by itself, which is why a failing return follows it.
#define PARSE_WARN genlog->error

// Where each ROM and RAM image file was named (file name -> "file:line"), and each PCI slot's
// device (setting path "pci.slot.N" -> "file:line"), for the messages of later steps.
std::map<std::string, std::string> &image_lines() {
  // A static inside the function is constructed on first use, so the map is ready no matter in
  // which order the program's globals are initialised.
  static std::map<std::string, std::string> lines;
  return lines;
}

// Naming the same file again overwrites the entry, so the last line wins. `context` has the form
// "file:line" for a configuration file, and its colon is what tells it from the command line.
void remember_image_line(const char *context, const char *file) {
  // The command line has no line to point at.
  if (strchr(context, ':') != nullptr) image_lines()[file] = context;
}

// Most prefixes passed here end in "=", and the caller then reaches the value by adding the prefix
// length: "type=" is 5 characters, so the value is at p + 5. When an option is renamed, that
// number has to change with it.
bool starts(const char *s, const char *prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}
bool is(const char *s, const char *word) {
  return strcmp(s, word) == 0;
}

// Joins base and name into a path: "ata.0.resources" and "irq" give "ata.0.resources.irq". Callers
// use the result without a null check, so the path must be one the catalogue has created.
qx_param_num_c *num_at(const char *fmt, const char *base, const char *name) {
  char path[96];
  snprintf(path, sizeof(path), fmt, base, name);
  return SIM->get_param_num(path);
}

qx_param_string_c *str_at(const char *fmt, const char *base, const char *name) {
  char path[96];
  snprintf(path, sizeof(path), fmt, base, name);
  return SIM->get_param_string(path);
}

qx_param_enum_c *enum_at(const char *fmt, const char *base, const char *name) {
  char path[96];
  snprintf(path, sizeof(path), fmt, base, name);
  return SIM->get_param_enum(path);
}

// NUM is also used for on/off settings and, where the value is a constant instead of a name, for
// choices such as "translation". ENUM is needed when the setting's names are searched.
#define NUM(base, name) num_at("%s.%s", base, name)
#define STR(base, name) str_at("%s.%s", base, name)
#define ENUM(base, name) enum_at("%s.%s", base, name)

using radix_t = config_radix_t;

// The names a choice accepts, for the message that refuses another: " (accepted: a, b, c)".
std::string accepted(const char *const *names) {
  // The list must end in null. For {"M", "MB", nullptr} the result is " (accepted: M, MB)"; the
  // leading space lets it follow a message directly.
  std::string list = " (accepted: ";
  for (const char *const *n = names; *n != nullptr; n++) {
    if (n != names) list += ", ";
    list += *n;
  }
  return list + ")";
}
// For settings whose listed choices all work. Where a list holds names that are refused, as with
// disk and serial modes, the caller passes its own shorter array to the other overload.
std::string accepted(qx_param_enum_c *param) {
  return accepted(param->get_choices());
}

// The match is exact, upper and lower case included, and an empty name is found only if the list
// contains one. Callers that allow an empty value test for it first.
bool known(const char *name, const char *const *names) {
  for (const char *const *n = names; *n != nullptr; n++) {
    if (strcmp(name, *n) == 0) return true;
  }
  return false;
}

// The disk image modes and serial port modes that exist, of the longer lists of their settings.
const char *const kDiskModes[] = {"flat",     "concat",  "sparse",   "vmware3", "vmware4",
                                  "undoable", "growing", "volatile", "vvfat",   nullptr};
// parse_com tests a mode against this list before it touches the setting, and prints the same list
// when it refuses one, so a newly supported mode has to be added here as well as to the setting.
const char *const kSerialModes[] = {"null",          "file",  "pipe",   "pipe-client",
                                    "pipe-server",   "mouse", "socket", "socket-client",
                                    "socket-server", nullptr};

// Reads the number `text`, the value of the line's option `option` (as the user wrote it); when
// it is not one, refuses the option with the file:line of `context`, the keyword and the reason.
bool read_number(const char *context, const char *keyword, const char *option, const char *text,
                 radix_t radix, s64 *value, const char *const *units = nullptr) {
  // The reader reports a fault instead of a bare failure, so the message can give the reason.
  // `value` is written only when there is no fault: a caller's default survives a refused number.
  config_number_t number = config_read_number(text, radix, units);
  if (number.fault == config_number_fault_t::none) {
    *value = number.value;
    return true;
  }
  PARSE_ERR("%s: %s: '%s' %s", context, keyword, option, config_number_reason(number).c_str());
  return false;
}

// Whether `value` lies within `mn` to `mx` (`mx` -1: no upper end); when not, the option is
// refused as read_number does, naming the range.
bool in_range(const char *context, const char *keyword, const char *option, s64 mn, s64 mx,
              s64 value) {
  // With a range of 0 to 255, 255 passes and 256 is refused; with 0 to -1, anything from 0 upwards
  // passes. Both ends belong to the range.
  if (mx == -1 ? value >= mn : value >= mn && value <= mx) return true;
  PARSE_ERR("%s: %s: '%s' is out of range %" PRId64 " to %" PRId64, context, keyword, option, mn,
            mx);
  return false;
}

// Whether `param` takes `value` (see in_range).
bool fits(const char *context, const char *keyword, const char *option, qx_param_num_c *param,
          s64 value) {
  // The limits come from the setting itself, so the catalogue is the one place to change them. An
  // IRQ of an ATA channel, for instance, is held to the 0 to 15 given there.
  return in_range(context, keyword, option, param->get_min(), param->get_max(), value);
}

// Reads a number for `param` (see read_number and fits); nothing is stored when it is refused.
bool checked_number(const char *context, const char *keyword, const char *option,
                    qx_param_num_c *param, const char *text, s64 *value,
                    radix_t radix = radix_t::decimal) {
  // The range is tested only after the text proved to be a number. By then `value` is already
  // overwritten, even if the range refuses it, so a caller must not go on using it after false.
  return read_number(context, keyword, option, text, radix, value) &&
         fits(context, keyword, option, param, *value);
}

// Stores a number the user wrote, or refuses it (see checked_number) and stores nothing.
bool set_number(const char *context, const char *keyword, const char *option, qx_param_num_c *param,
                const char *text, radix_t radix = radix_t::decimal) {
  // The path for numbers that go straight into their setting. Functions that have to look at
  // several values before storing any use checked_number and hold the results in locals.
  s64 value = 0;
  if (!checked_number(context, keyword, option, param, text, &value, radix)) return false;
  param->set(value);
  return true;
}

int parse_floppy(const char *context, int num_params, char *params[]) {
  // Index 6 is the last letter of "floppya" or "floppyb". The dispatcher lets just these two words
  // through, so anything but 'a' is the second drive.
  const char *base = params[0][6] == 'a' ? "floppy.0" : "floppy.1";
  // Shared by two tables with different matching: the media entries end in "=" and are compared as
  // prefixes, the drive entries are whole words compared with the text after "type=".
  struct media_t {
    const char *prefix;
    int type;
  };
  static const media_t media[] = {
      {"2_88=", QX_FLOPPY_2_88}, {"1_44=", QX_FLOPPY_1_44}, {"1_2=", QX_FLOPPY_1_2},
      {"720k=", QX_FLOPPY_720K}, {"360k=", QX_FLOPPY_360K}, {"160k=", QX_FLOPPY_160K},
      {"180k=", QX_FLOPPY_180K}, {"320k=", QX_FLOPPY_320K},
  };
  static const media_t drives[] = {
      {"2_88", QX_FDD_350ED}, {"1_44", QX_FDD_350HD}, {"1_2", QX_FDD_525HD},
      {"720k", QX_FDD_350DD}, {"360k", QX_FDD_525DD},
  };
  for (int i = 1; i < num_params; i++) {
    const char *p = params[i];
    // This is the type of the drive, a setting apart from the type of the medium. A drive type of
    // 1_44 and an option "1_44=PATH" can therefore stand on the same line without touching each
    // other.
    if (starts(p, "type=")) {
      int devtype = -1;
      for (const media_t &d : drives) {
        if (is(p + 5, d.prefix)) devtype = d.type;
      }
      if (devtype < 0) {
        static const char *const names[] = {"2_88", "1_44", "1_2", "720k", "360k", nullptr};
        PARSE_ERR("%s: %s: unknown type '%s'.%s", context, params[0], p + 5,
                  accepted(names).c_str());
        return -1;
      }
      ENUM(base, "devtype")->set(devtype);
      continue;
    }
    const media_t *m = nullptr;
    for (const media_t &candidate : media) {
      if (starts(p, candidate.prefix)) m = &candidate;
    }
    if (m != nullptr) {
      // The option's name fixes the medium type, and the image is not looked at. "1_44=a.img"
      // stores the path "a.img" and QX_FLOPPY_1_44.
      STR(base, "path")->set(p + strlen(m->prefix));
      ENUM(base, "type")->set(m->type);
    } else if (starts(p, "image=")) {
      // Here the type is worked out from the image file. The path is stored before that, so it
      // stays set even when the size matches no supported type and the line is refused.
      STR(base, "path")->set(p + 6);
      int type = get_floppy_type_from_image(p + 6);
      if (type == QX_FLOPPY_UNKNOWN) {
        PARSE_ERR("%s: %s image size doesn't match one of the supported types.", context,
                  params[0]);
        return -1;
      }
      ENUM(base, "type")->set(type);
    } else if (is(p, "status=inserted")) {
      NUM(base, "status")->set(1);
    } else if (is(p, "status=ejected")) {
      NUM(base, "status")->set(0);
    } else if (starts(p, "write_protected=")) {
      if (!set_number(context, params[0], p, NUM(base, "readonly"), p + 16)) return -1;
    } else {
      PARSE_ERR("%s: %s attribute '%s' not understood.", context, params[0], p);
      return -1;
    }
  }
  // Checked after the loop so that the order of options does not matter: status=inserted may come
  // before the path. The values are read back from the settings, so a path given by an earlier
  // line counts too.
  const char *path = STR(base, "path")->getptr();
  if (NUM(base, "status")->get() && (path[0] == 0 || is(path, "none"))) {
    PARSE_ERR(
        "%s: %s: status=inserted needs a medium and its path (for example 1_44=PATH or "
        "image=PATH)",
        context, params[0]);
    return -1;
  }
  return 0;
}

// Takes its options by position: enabled, ioaddr1, ioaddr2, irq. The later ones may be left off,
// but none in the middle can be skipped. The settings of options left off keep their values.
int parse_ata_channel(const char *context, int num_params, char *params[]) {
  int channel = params[0][3] - '0';
  // The upper limit of 5 words also protects the loop below: with at most four options, i - 1
  // stays within the four names.
  if (channel < 0 || channel > 3 || num_params < 2 || num_params > 5) {
    PARSE_ERR("%s: ataX directive malformed.", context);
    return -1;
  }
  char base[32];
  snprintf(base, sizeof(base), "ata.%d.resources", channel);
  static const char *const names[] = {"enabled=", "ioaddr1=", "ioaddr2=", "irq="};
  // All names are checked before the first value is stored, so a misspelt or misplaced option
  // leaves the channel untouched. A bad number is found later, when the values ahead of it are
  // already set.
  for (int i = 1; i < num_params; i++) {
    if (!starts(params[i], names[i - 1])) {
      PARSE_ERR("%s: ataX directive malformed at '%s'.", context, params[i]);
      return -1;
    }
  }
  if (!set_number(context, params[0], params[1], NUM(base, "enabled"), params[1] + 8)) return -1;
  if (num_params > 2 && !set_number(context, params[0], params[2], NUM(base, "ioaddr1"),
                                    params[2] + 8, radix_t::address))
    return -1;
  if (num_params > 3 && !set_number(context, params[0], params[3], NUM(base, "ioaddr2"),
                                    params[3] + 8, radix_t::address))
    return -1;
  if (num_params > 4 && !set_number(context, params[0], params[4], NUM(base, "irq"), params[4] + 4))
    return -1;
  return 0;
}

int parse_ata_device(const char *context, int num_params, char *params[]) {
  int channel = params[0][3] - '0';
  // Skips "ata", the digit and the dash: "ata0-master" leaves "master". The dispatcher has already
  // made sure that the dash is there, so this points at worst at the terminating zero.
  const char *position = params[0] + 5;
  if (channel < 0 || channel > 3 || (!is(position, "master") && !is(position, "slave"))) {
    PARSE_ERR("%s: ataX-master/slave directive malformed.", context);
    return -1;
  }
  char base[32];
  snprintf(base, sizeof(base), "ata.%d.%s", channel, position);
  // These values are held back until the whole line has been read. One the line leaves out gets
  // the default here for a disk, whatever an earlier line said; path, model, journal, translation
  // and status go straight to their settings and otherwise keep their old values.
  int type = -1, mode = 0, biosdetect = 1;
  s64 cylinders = 0, heads = 0, spt = 0;
  for (int i = 1; i < num_params; i++) {
    const char *p = params[i];
    if (starts(p, "type=")) {
      type = ENUM(base, "type")->find_by_name(p + 5);
      if (type < 0) {
        PARSE_ERR("%s: ataX-master/slave: unknown type '%s'%s", context, p + 5,
                  accepted(ENUM(base, "type")).c_str());
        return -1;
      }
    } else if (starts(p, "mode=") && !known(p + 5, kDiskModes) &&
               ENUM(base, "mode")->find_by_name(p + 5) >= 0) {
      // A mode of the list that no disk image has: the disk would refuse it at start-up.
      PARSE_ERR("%s: ataX-master/slave mode '%s' not implemented yet%s", context, p + 5,
                accepted(kDiskModes).c_str());
      return -1;
    } else if (starts(p, "mode=")) {
      mode = ENUM(base, "mode")->find_by_name(p + 5);
      if (mode < 0) {
        PARSE_ERR("%s: ataX-master/slave: unknown mode '%s'%s", context, p + 5,
                  accepted(kDiskModes).c_str());
        return -1;
      }
    } else if (starts(p, "biosdetect=")) {
      biosdetect = ENUM(base, "biosdetect")->find_by_name(p + 11);
      if (biosdetect < 0) {
        PARSE_ERR("%s: ataX-master/slave: unknown biosdetect '%s'%s", context, p + 11,
                  accepted(ENUM(base, "biosdetect")).c_str());
        return -1;
      }
    } else if (starts(p, "cylinders=")) {
      if (!checked_number(context, params[0], p, NUM(base, "cylinders"), p + 10, &cylinders))
        return -1;
    } else if (starts(p, "heads=")) {
      if (!checked_number(context, params[0], p, NUM(base, "heads"), p + 6, &heads)) return -1;
    } else if (starts(p, "spt=")) {
      if (!checked_number(context, params[0], p, NUM(base, "spt"), p + 4, &spt)) return -1;
    } else if (starts(p, "path=")) {
      STR(base, "path")->set(p + 5);
    } else if (starts(p, "model=")) {
      STR(base, "model")->set(p + 6);
    } else if (starts(p, "journal=")) {
      STR(base, "journal")->set(p + 8);
    } else if (is(p, "translation=none")) {
      // Written out word by word because two spellings, "large" and "echs", stand for the same
      // constant.
      NUM(base, "translation")->set(QX_ATA_TRANSLATION_NONE);
    } else if (is(p, "translation=lba")) {
      NUM(base, "translation")->set(QX_ATA_TRANSLATION_LBA);
    } else if (is(p, "translation=large") || is(p, "translation=echs")) {
      NUM(base, "translation")->set(QX_ATA_TRANSLATION_LARGE);
    } else if (is(p, "translation=rechs")) {
      NUM(base, "translation")->set(QX_ATA_TRANSLATION_RECHS);
    } else if (is(p, "translation=auto")) {
      NUM(base, "translation")->set(QX_ATA_TRANSLATION_AUTO);
    } else if (is(p, "status=ejected")) {
      NUM(base, "status")->set(0);
    } else if (is(p, "status=inserted")) {
      NUM(base, "status")->set(1);
    } else {
      PARSE_ERR("%s: ataX-master/slave directive malformed at '%s'.", context, p);
      return -1;
    }
  }
  qx_param_num_c *present = NUM(base, "present");
  // A line without type= switches the device off and still succeeds. Options already stored from
  // that line remain in their settings, but the device is not present.
  if (type < 0) {
    present->set(0);
    return 0;
  }
  NUM(base, "type")->set(type);
  NUM(base, "biosdetect")->set(biosdetect);
  // Without a path there is nothing to read: a drive with no image would start without a word
  // and leave the guest without its disk. Only an empty CD-ROM drive may have none.
  const char *path = STR(base, "path")->getptr();
  bool no_path = path[0] == 0 || is(path, "none");
  // The CD-ROM case returns before the image mode and geometry are stored, since those belong to
  // disks. An ejected drive may have no path; status=inserted on this or an earlier line makes one
  // necessary.
  if (type == QX_ATA_DEVICE_CDROM) {
    if (no_path && NUM(base, "status")->get()) {
      PARSE_ERR("%s: %s: a cdrom with status=inserted needs path= (an ISO image or a host drive)",
                context, params[0]);
      return -1;
    }
    present->set(1);
    return 0;
  }
  if (no_path) {
    PARSE_ERR("%s: %s: a disk needs path= (its image file)", context, params[0]);
    // Clears the flag as well as failing, so that a device enabled by an earlier line is not left
    // present without an image.
    present->set(0);
    return -1;
  }
  present->set(1);
  NUM(base, "mode")->set(mode);
  NUM(base, "cylinders")->set(cylinders);
  // Only when all three are zero are 16 heads and 63 sectors filled in; cylinders stays 0, as
  // stored just above. If any one of them is given, the three values are stored as they stand.
  if (cylinders == 0 && heads == 0 && spt == 0) {
    PARSE_WARN("%s: ataX-master/slave CHS set to 0/0/0 - autodetection enabled", context);
    heads = 16;
    spt = 63;
  }
  NUM(base, "heads")->set(heads);
  NUM(base, "spt")->set(spt);
  return 0;
}

// The position of a word chooses the setting: "boot: cdrom, disk" sets boot_drive1 to the CD-ROM
// and boot_drive2 to the disk, and leaves boot_drive3 as it was.
int parse_boot(const char *context, int num_params, char *params[]) {
  if (num_params > 4) {
    // Only three boot drives exist.
    PARSE_ERR("%s: boot directive: wrong # args.", context);
    return -1;
  }
  bool first_none = false;
  for (int i = 1; i < num_params; i++) {
    const char *p = params[i];
    int drive;
    if (is(p, "none")) {
      drive = QX_BOOT_NONE;
    } else if (is(p, "a") || is(p, "floppy")) {
      drive = QX_BOOT_FLOPPYA;
    } else if (is(p, "c") || is(p, "disk")) {
      drive = QX_BOOT_DISKC;
    } else if (is(p, "cdrom")) {
      drive = QX_BOOT_CDROM;
    } else if (is(p, "network")) {
      drive = QX_BOOT_NETWORK;
    } else {
      PARSE_ERR(
          "%s: boot directive with unknown boot drive '%s'.  use 'floppy', 'disk', 'cdrom' "
          "or 'network'.",
          context, p);
      return -1;
    }
    char path[40];
    snprintf(path, sizeof(path), "boot_params.boot_drive%d", i);
    if (i == 1 && drive == QX_BOOT_NONE) {
      // The first drive has no "none" choice; the check below reports it.
      first_none = true;
      continue;
    }
    SIM->get_param_enum(path)->set(drive);
  }
  // Read back from the settings because a short line leaves later drives at earlier values, and
  // those count in the test for duplicates. A sequence refused here has already been stored.
  s64 d1 = SIM->get_param_enum("boot_params.boot_drive1")->get();
  s64 d2 = SIM->get_param_enum("boot_params.boot_drive2")->get();
  s64 d3 = SIM->get_param_enum("boot_params.boot_drive3")->get();
  if (first_none || d1 == QX_BOOT_NONE) {
    PARSE_ERR("%s: first boot drive must be one of 'floppy', 'disk' or 'cdrom'.", context);
    return -1;
  }
  // The first drive is known not to be "none" at this point, so its comparisons need no exception.
  // The second and third may both be "none": disk, none, none is accepted.
  if (d1 == d2 || d1 == d3 || (d3 != QX_BOOT_NONE && d3 == d2)) {
    PARSE_ERR("%s: a boot drive appears twice in boot sequence.", context);
    return -1;
  }
  return 0;
}

int parse_cpu(const char *context, int num_params, char *params[]) {
  for (int i = 1; i < num_params; i++) {
    const char *p = params[i];
    if (starts(p, "count=")) {
      // Processors, cores and threads, separated by colons; a part left out is 1.
      s64 counts[3] = {1, 1, 1};
      std::string parts(p + 6);
      size_t at = 0;
      // "count=1:4:2" gives 1 processor, 4 cores and 2 threads; "count=2" stops after the first
      // part and leaves the others at 1. The third part takes all the remaining text, so a further
      // colon ends up in the number and is judged by read_number.
      for (int part = 0; part < 3; part++) {
        size_t colon = part < 2 ? parts.find(':', at) : std::string::npos;
        // With no further colon the length passed is npos, which makes substr run to the end of
        // the text.
        std::string one = parts.substr(at, colon == std::string::npos ? colon : colon - at);
        if (!read_number(context, params[0], p, one.c_str(), radix_t::decimal, &counts[part]))
          return -1;
        if (colon == std::string::npos) break;
        at = colon + 1;
      }
      s64 procs = counts[0], cores = counts[1], threads = counts[2];
      if (procs == 0 || cores == 0 || threads == 0) {
        PARSE_ERR("%s: at least one CPU thread should be defined, cpu directive malformed",
                  context);
        return -1;
      }
      qx_param_num_c *n_procs = SIM->get_param_num("cpu.n_processors");
      qx_param_num_c *n_cores = SIM->get_param_num("cpu.n_cores");
      qx_param_num_c *n_threads = SIM->get_param_num("cpu.n_threads");
      // All three are tested before any is stored, so a refused count never leaves a mixture of
      // old and new numbers.
      if (!fits(context, params[0], p, n_procs, procs) ||
          !fits(context, params[0], p, n_cores, cores) ||
          !fits(context, params[0], p, n_threads, threads)) {
        return -1;
      }
      n_procs->set(procs);
      n_cores->set(cores);
      n_threads->set(threads);
    } else if (starts(p, "ips=")) {
      if (!set_number(context, params[0], p, SIM->get_param_num("cpu.ips"), p + 4)) return -1;
    } else if (starts(p, "reset_on_triple_fault=")) {
      // parse_param_bool gets the whole option and the offset of its value: 22 is the length of
      // "reset_on_triple_fault=".
      if (parse_param_bool(p, 22, "cpu.reset_on_triple_fault") < 0) {
        PARSE_ERR("%s: cpu directive malformed at '%s'.", context, p);
        return -1;
      }
    } else if (starts(p, "ignore_bad_msrs=")) {
      if (parse_param_bool(p, 16, "cpu.ignore_bad_msrs") < 0) {
        PARSE_ERR("%s: cpu directive malformed at '%s'.", context, p);
        return -1;
      }
    } else if (starts(p, "msrs=")) {
      SIM->get_param_string("cpu.msrs")->set(p + 5);
    } else {
      PARSE_ERR("%s: cpu directive malformed at '%s'.", context, p);
      return -1;
    }
  }
  return 0;
}

int parse_cpuid(const char *context, int num_params, char *params[]) {
  // Each entry serves both as the option's name and as the last part of its setting's path, so
  // "mmx" stands for "cpuid.mmx". A flag added here needs an on/off setting of the same name in
  // the catalogue.
  static const char *const flags[] = {
      "cpuid_limit_winnt", "mmx",  "aes",     "movbe", "sep", "xsave", "xapic",
      "1g_pages",          "pcid", "fsgsbase"};
  for (int i = 1; i < num_params; i++) {
    const char *p = params[i];
    if (starts(p, "vendor_string=")) {
      // The CPUID instruction returns the vendor as three registers of four characters, hence
      // exactly 12; a shorter name is refused, not padded.
      if (strlen(p + 14) != 12) {
        PARSE_ERR("%s: cpuid directive malformed at '%s'.", context, p);
        return -1;
      }
      SIM->get_param_string("cpuid.vendor_string")->set(p + 14);
      continue;
    }
    if (starts(p, "brand_string=")) {
      // 48 is what the three brand string leaves of CPUID can hold, 16 bytes each. Shorter strings
      // are accepted.
      if (strlen(p + 13) > 48) {
        PARSE_ERR("%s: cpuid directive malformed at '%s'.", context, p);
        return -1;
      }
      SIM->get_param_string("cpuid.brand_string")->set(p + 13);
      continue;
    }
    if (starts(p, "stepping=")) {
      if (!set_number(context, params[0], p, SIM->get_param_num("cpuid.stepping"), p + 9))
        return -1;
      continue;
    }
    if (starts(p, "sse=")) {
      if (!SIM->get_param_enum("cpuid.sse")->set_by_name(p + 4)) {
        PARSE_ERR("%s: unsupported sse option.%s", context,
                  accepted(SIM->get_param_enum("cpuid.sse")).c_str());
        return -1;
      }
      continue;
    }
    bool done = false;
    for (const char *flag : flags) {
      size_t len = strlen(flag);
      // The "=" must follow the name at once, so a longer option that merely begins with a flag's
      // name does not match. For "mmx=1" the length is 3, p[3] is "=" and the value starts at
      // offset 4.
      if (strncmp(p, flag, len) == 0 && p[len] == '=') {
        char path[40];
        snprintf(path, sizeof(path), "cpuid.%s", flag);
        // A bad value leaves `done` false, so it gets the same "malformed" message as an option
        // that matches no flag.
        if (parse_param_bool(p, static_cast<int>(len) + 1, path) < 0) break;
        done = true;
        break;
      }
    }
    if (!done) {
      PARSE_ERR("%s: cpuid directive malformed at '%s'.", context, p);
      return -1;
    }
  }
  return 0;
}

int parse_memory(const char *context, int num_params, char *params[]) {
  // Two options are required, in either order, so host and guest size are normally given together.
  // The megs keyword is the short form that sets both to one number.
  if (num_params < 3) {
    PARSE_ERR("%s: memory directive malformed.", context);
    return -1;
  }
  for (int i = 1; i < num_params; i++) {
    const char *p = params[i];
    if (starts(p, "host=")) {
      if (!set_number(context, params[0], p, SIM->get_param_num("memory.standard.ram.host_size"),
                      p + 5))
        return -1;
    } else if (starts(p, "guest=")) {
      if (!set_number(context, params[0], p, SIM->get_param_num("memory.standard.ram.size"), p + 6))
        return -1;
    } else {
      PARSE_ERR("%s: memory directive malformed at '%s'.", context, p);
      return -1;
    }
  }
  return 0;
}

int parse_romimage(const char *context, int num_params, char *params[]) {
  if (num_params < 2 || num_params > 3) {
    PARSE_ERR("%s: romimage directive: wrong # args.", context);
    return -1;
  }
  if (!starts(params[1], "file=")) {
    PARSE_ERR("%s: romimage directive malformed at '%s'.", context, params[1]);
    return -1;
  }
  // The file comes first and the address, if any, second. The path is stored before the address is
  // checked, so it remains when a bad address fails the line.
  SIM->get_param_string("memory.standard.rom.path")->set(params[1] + 5);
  remember_image_line(context, params[1] + 5);
  if (num_params == 3) {
    if (!starts(params[2], "address=")) {
      PARSE_ERR("%s: romimage directive malformed at '%s'.", context, params[2]);
      return -1;
    }
    if (!set_number(context, params[0], params[2], SIM->get_param_num("memory.standard.rom.addr"),
                    params[2] + 8, radix_t::address))
      return -1;
  } else {
    // Written explicitly so that an address from an earlier romimage line does not stay attached
    // to the new file.
    SIM->get_param_num("memory.standard.rom.addr")->set(0);
  }
  return 0;
}

int parse_optimage(const char *context, int num_params, char *params[], bool rom) {
  const char *kind = rom ? "optromimage" : "optramimage";
  // The image's number ends the keyword: one digit, 1 to 4.
  const char *digits = params[0] + 11;
  // The dispatcher sends anything that starts with the keyword here, so the ending is checked in
  // full. "optromimage2" gives 2; a missing digit, a letter or "12" gives 0 and is refused below.
  int n = strlen(digits) == 1 && digits[0] >= '0' && digits[0] <= '9' ? digits[0] - '0' : 0;
  if (n < 1 || n > 4) {
    PARSE_ERR("%s: %s: not supported", context, params[0]);
    return -1;
  }
  if (num_params != 3) {
    PARSE_ERR("%s: %s%d directive: wrong # args.", context, kind, n);
    return -1;
  }
  char base[32];
  snprintf(base, sizeof(base), rom ? "memory.optrom.%d" : "memory.optram.%d", n);
  // The count demands two options, but their order is free here, unlike in parse_romimage.
  for (int i = 1; i < num_params; i++) {
    const char *p = params[i];
    if (starts(p, "file=")) {
      STR(base, "path")->set(p + 5);
      remember_image_line(context, p + 5);
    } else if (starts(p, "address=")) {
      if (!set_number(context, params[0], p, NUM(base, "addr"), p + 8, radix_t::address)) return -1;
    } else {
      PARSE_ERR("%s: %s%d directive malformed at '%s'.", context, kind, n, p);
      return -1;
    }
  }
  return 0;
}

// Each option is applied as soon as it is read, and all are optional. The two choices report an
// unknown name together with the setting's own list, so a choice added to the catalogue needs no
// change here.
int parse_mouse(const char *context, int num_params, char *params[]) {
  for (int i = 1; i < num_params; i++) {
    const char *p = params[i];
    if (starts(p, "enabled=")) {
      if (parse_param_bool(p, 8, "keyboard_mouse.mouse.enabled") < 0) {
        PARSE_ERR("%s: mouse directive malformed at '%s'.", context, p);
        return -1;
      }
    } else if (starts(p, "type=")) {
      if (!SIM->get_param_enum("keyboard_mouse.mouse.type")->set_by_name(p + 5)) {
        PARSE_ERR("%s: mouse type '%s' not available%s", context, p + 5,
                  accepted(SIM->get_param_enum("keyboard_mouse.mouse.type")).c_str());
        return -1;
      }
    } else if (starts(p, "toggle=")) {
      if (!SIM->get_param_enum("keyboard_mouse.mouse.toggle")->set_by_name(p + 7)) {
        PARSE_ERR("%s: mouse toggle method '%s' not available%s", context, p + 7,
                  accepted(SIM->get_param_enum("keyboard_mouse.mouse.toggle")).c_str());
        return -1;
      }
    } else {
      PARSE_ERR("%s: mouse directive malformed at '%s'.", context, p);
      return -1;
    }
  }
  return 0;
}

int parse_sb16(const char *context, int num_params, char *params[]) {
  const char *base = "sound.sb16";
  // Naming the card is enough to ask for it: enabled= is needed only to say no. The request is
  // held here until the whole line is read, because it also depends on dmatimer.
  s64 enable = 1;
  for (int i = 1; i < num_params; i++) {
    const char *p = params[i];
    if (starts(p, "enabled=")) {
      if (!read_number(context, params[0], p, p + 8, radix_t::decimal, &enable)) return -1;
    } else if (starts(p, "midi=")) {
      STR(base, "midifile")->set(p + 5);
    } else if (starts(p, "midimode=")) {
      if (!set_number(context, params[0], p, NUM(base, "midimode"), p + 9)) return -1;
    } else if (starts(p, "wave=")) {
      STR(base, "wavefile")->set(p + 5);
    } else if (starts(p, "wavemode=")) {
      if (!set_number(context, params[0], p, NUM(base, "wavemode"), p + 9)) return -1;
    } else if (starts(p, "log=")) {
      STR(base, "logfile")->set(p + 4);
    } else if (starts(p, "loglevel=")) {
      if (!set_number(context, params[0], p, NUM(base, "loglevel"), p + 9)) return -1;
    } else if (starts(p, "dmatimer=")) {
      if (!set_number(context, params[0], p, NUM(base, "dmatimer"), p + 9)) return -1;
    } else {
      PARSE_WARN("%s: unknown parameter for sb16 ignored.", context);
    }
  }
  // The card is switched on only with a positive dmatimer: "enabled=1, dmatimer=0" leaves it off.
  // Any non-zero enabled value is stored as 1. A dmatimer left out of the line keeps the setting's
  // present value, and that one counts.
  NUM(base, "enabled")->set(enable != 0 && NUM(base, "dmatimer")->get64() > 0 ? 1 : 0);
  return 0;
}

// The port number of a numbered port directive: the digit at `at` of `directive` (as in
// "com2"), from 1 to `last`; -1, with the fault reported for the family `family`, otherwise.
int port_number(const char *context, const char *directive, int at, const char *family, int last) {
  char digit = directive[at];
  // Zero and non-digits are called malformed, while a digit above `last` is out of range: with
  // four serial ports, "com0" gets the first message and "com5" the second.
  if (digit < '1' || digit > '9') {
    PARSE_ERR("%s: %s directive malformed.", context, family);
    return -1;
  }
  int n = digit - '0';
  if (n > last) {
    PARSE_ERR("%s: %s port number out of range.", context, family);
    return -1;
  }
  return n;
}

// Options take effect in the order written. mode= and dev= also switch the port on, so an
// enabled=0 has to come after them to have the last word.
int parse_com(const char *context, int num_params, char *params[]) {
  int n = port_number(context, params[0], 3, "comX", 4);
  if (n < 0) return -1;
  char base[32];
  snprintf(base, sizeof(base), "ports.serial.%d", n);
  for (int i = 1; i < num_params; i++) {
    const char *p = params[i];
    if (starts(p, "enabled=")) {
      if (!set_number(context, params[0], p, NUM(base, "enabled"), p + 8)) return -1;
    } else if (starts(p, "mode=")) {
      // term and raw are in the setting's list, but no port has them: refused here rather than
      // by the port at start-up.
      if (!known(p + 5, kSerialModes) || !ENUM(base, "mode")->set_by_name(p + 5)) {
        PARSE_ERR("%s: com%d serial port mode '%s' not available%s", context, n, p + 5,
                  accepted(kSerialModes).c_str());
        return -1;
      }
      NUM(base, "enabled")->set(1);
    } else if (starts(p, "dev=")) {
      STR(base, "dev")->set(p + 4);
      NUM(base, "enabled")->set(1);
    } else {
      PARSE_ERR("%s: unknown parameter for com%d ignored.", context, n);
      return -1;
    }
  }
  return 0;
}

int parse_parport(const char *context, int num_params, char *params[]) {
  // The digit stands after the seven letters of "parport", and there are two such ports. As with
  // the serial ports, naming an output file switches the port on.
  int n = port_number(context, params[0], 7, "parportX", 2);
  if (n < 0) return -1;
  char base[32];
  snprintf(base, sizeof(base), "ports.parallel.%d", n);
  for (int i = 1; i < num_params; i++) {
    const char *p = params[i];
    if (starts(p, "enabled=")) {
      if (!set_number(context, params[0], p, NUM(base, "enabled"), p + 8)) return -1;
    } else if (starts(p, "file=")) {
      STR(base, "outfile")->set(p + 5);
      NUM(base, "enabled")->set(1);
    } else {
      PARSE_WARN("%s: unknown parameter for parport%d ignored.", context, n);
    }
  }
  return 0;
}

// `kind` is "uhci" or "ohci" and selects the branch of the tree, so both controllers share this
// code. A dotted name such as "port1.device" simply extends the path:
// "ports.usb.uhci.port1.device".
int parse_usb(const char *context, int num_params, char *params[], const char *kind) {
  char base[32];
  snprintf(base, sizeof(base), "ports.usb.%s", kind);
  for (int i = 1; i < num_params; i++) {
    const char *p = params[i];
    if (starts(p, "enabled=")) {
      if (!set_number(context, params[0], p, NUM(base, "enabled"), p + 8)) return -1;
    } else if (starts(p, "port1=")) {
      STR(base, "port1.device")->set(p + 6);
    } else if (starts(p, "options1=")) {
      STR(base, "port1.options")->set(p + 9);
    } else if (starts(p, "port2=")) {
      STR(base, "port2.device")->set(p + 6);
    } else if (starts(p, "options2=")) {
      STR(base, "port2.options")->set(p + 9);
    } else {
      PARSE_WARN("%s: unknown parameter '%s' for usb_%s ignored.", context, p, kind);
    }
  }
  return 0;
}

// Lines for ne2k depend on this one: parse_nic looks at the chipset flag and the slots set here to
// decide whether the card needs an address and IRQ, so this line has to come first.
int parse_i440fx(const char *context, int num_params, char *params[]) {
  for (int i = 1; i < num_params; i++) {
    const char *p = params[i];
    if (starts(p, "enabled=")) {
      if (!set_number(context, params[0], p, SIM->get_param_num("pci.i440fx_support"), p + 8))
        return -1;
    } else if (starts(p, "slot") && p[4] != 0 && p[5] == '=') {
      int slot = p[4] - '0';
      if (slot > 0 && slot < 6) {
        // The devices that take a PCI slot; empty leaves the slot free.
        static const char *const devices[] = {"pcivga",   "cirrus",   "ne2k",
                                              "usb_uhci", "usb_ohci", nullptr};
        const char *name = p + 6;
        if (name[0] != 0 && !known(name, devices)) {
          PARSE_ERR("%s: i440fxsupport: unknown device '%s' in slot%d%s", context, name, slot,
                    accepted(devices).c_str());
          return -1;
        }
        char path[32];
        snprintf(path, sizeof(path), "pci.slot.%d", slot);
        SIM->get_param_string(path)->set(name);
        // Filed under the setting's path, such as "pci.slot.3", instead of a file name, so a later
        // message about that slot can point at this line.
        remember_image_line(context, path);
      } else {
        PARSE_WARN("%s: unknown pci slot number ignored.", context);
      }
    } else {
      PARSE_ERR("%s: i440fxsupport: unknown parameter '%s'.", context, p);
      return -1;
    }
  }
  return 0;
}

int parse_pcidev(const char *context, int num_params, char *params[]) {
  // Vendor and device are both expected, in either order. Since the test merely counts words, an
  // unknown option takes up one of the two places and is then passed over with a warning.
  if (num_params != 3) {
    PARSE_ERR("%s: pcidev directive malformed.", context);
    return -1;
  }
  for (int i = 1; i < num_params; i++) {
    const char *p = params[i];
    if (starts(p, "vendor=")) {
      if (!set_number(context, params[0], p, SIM->get_param_num("pci.pcidev.vendor"), p + 7,
                      radix_t::address))
        return -1;
    } else if (starts(p, "device=")) {
      if (!set_number(context, params[0], p, SIM->get_param_num("pci.pcidev.device"), p + 7,
                      radix_t::address))
        return -1;
    } else {
      PARSE_WARN("%s: unknown parameter for pcidev ignored.", context);
    }
  }
  return 0;
}

int parse_cmosimage(int num_params, char *params[]) {
  for (int i = 1; i < num_params; i++) {
    const char *p = params[i];
    if (starts(p, "file=")) {
      SIM->get_param_string("clock_cmos.cmosimage.path")->set(p + 5);
    } else if (is(p, "rtc_init=time0")) {
      SIM->get_param_bool("clock_cmos.cmosimage.rtc_init")->set(0);
    } else if (is(p, "rtc_init=image")) {
      SIM->get_param_bool("clock_cmos.cmosimage.rtc_init")->set(1);
    } else {
      // Anything else is taken as the path itself, so "cmosimage: FILE" works like "cmosimage:
      // file=FILE". This is why no word can be refused here and the function takes no context for
      // messages.
      SIM->get_param_string("clock_cmos.cmosimage.path")->set(p);
    }
  }
  // No option switches the image on; having a path does. The setting is read after the loop, so a
  // path stored by an earlier line is enough when this one gives only rtc_init.
  if (SIM->get_param_string("clock_cmos.cmosimage.path")->getptr()[0] != 0) {
    SIM->get_param_bool("clock_cmos.cmosimage.enabled")->set(1);
  }
  return 0;
}

int parse_clock(const char *context, int num_params, char *params[]) {
  for (int i = 1; i < num_params; i++) {
    const char *p = params[i];
    if (starts(p, "sync=")) {
      // An unknown method leaves the setting as it is, and the line goes on; the user hears
      // of it, since the run is then not throttled as asked.
      qx_param_enum_c *sync = SIM->get_param_enum("clock_cmos.clock_sync");
      if (!sync->set_by_name(p + 5)) {
        PARSE_WARN("%s: clock: unknown sync method '%s' ignored%s", context, p + 5,
                   accepted(sync).c_str());
      }
    } else if (is(p, "time0=local")) {
      // The two words are stored as the small numbers 1 and 2 in the same setting that otherwise
      // takes a start time. They must be tested before the general "time0=" branch, where
      // set_number would refuse them as not numeric.
      SIM->get_param_num("clock_cmos.time0")->set(1);
    } else if (is(p, "time0=utc")) {
      SIM->get_param_num("clock_cmos.time0")->set(2);
    } else if (starts(p, "time0=")) {
      if (!set_number(context, params[0], p, SIM->get_param_num("clock_cmos.time0"), p + 6))
        return -1;
    } else {
      PARSE_WARN("%s: unknown parameter for clock ignored.", context);
    }
  }
  return 0;
}

// Six bytes in hexadecimal separated by colons, one or two digits each, and nothing more.
bool read_mac(const char *text, unsigned m[6]) {
  // From the second byte on, a colon is required first. A text that ends early fails at the colon
  // or at the digit count, before anything past the terminating zero is read.
  for (int b = 0; b < 6; b++) {
    if (b > 0 && *text++ != ':') return false;
    int digits = 0;
    m[b] = 0;
    while (digits < 2 && isxdigit(static_cast<unsigned char>(*text))) {
      char c = *text++;
      // OR with 0x20 turns a capital letter into a small one: 'B' becomes 'b', and 'b' - 'a' + 10
      // is 11. For "b0" the byte goes from 11 to 11 * 16 + 0 = 176.
      m[b] = m[b] * 16 + (isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
      digits++;
    }
    if (digits == 0) return false;
  }
  return *text == 0;
}

// The network cards: ne2k (with I/O address and IRQ) and the PCI pseudo card (MAC only).
int parse_nic(const char *context, int num_params, char *params[], bool ne2k) {
  const char *base = ne2k ? "network.ne2k" : "network.pnic";
  const char *kw = ne2k ? "ne2k" : "pnic";
  // Bits collected in `valid` while the line is read. The decision at the end compares them with
  // what the card needs, so the options can come in any order.
  enum { HAVE_IOADDR = 1, HAVE_IRQ = 2, HAVE_MAC = 4, DISABLE = 0x80 };
  unsigned valid = 0;
  qx_param_num_c *enabled = NUM(base, "enabled");
  // A card that is still off starts from the "null" module, whatever was set before; an ethmod= on
  // this line then replaces it. A card that is already on keeps its module.
  if (!enabled->get()) ENUM(base, "ethmod")->set_by_name("null");
  // A slot counts only while the chipset is enabled. A hit marks address and IRQ as supplied, so
  // such a card needs just its MAC address.
  if (ne2k && SIM->get_param_bool("pci.i440fx_support")->get()) {
    // A card in a PCI slot gets its resources from the bus.
    for (int slot = 1; slot <= 5; slot++) {
      char path[32];
      snprintf(path, sizeof(path), "pci.slot.%d", slot);
      if (!strcmp(SIM->get_param_string(path)->getptr(), "ne2k")) valid |= HAVE_IOADDR | HAVE_IRQ;
    }
  }
  for (int i = 1; i < num_params; i++) {
    const char *p = params[i];
    if (starts(p, "enabled=")) {
      s64 enable = 0;
      if (!read_number(context, params[0], p, p + 8, radix_t::decimal, &enable)) return -1;
      // enabled=0 is recorded, but enabled=1 leaves no mark: a card that is off is switched on by
      // a complete set of values, not by this option.
      if (enable == 0) valid |= DISABLE;
    } else if (ne2k && starts(p, "ioaddr=")) {
      if (!set_number(context, params[0], p, NUM(base, "ioaddr"), p + 7, radix_t::hex)) return -1;
      valid |= HAVE_IOADDR;
    } else if (ne2k && starts(p, "irq=")) {
      if (!set_number(context, params[0], p, NUM(base, "irq"), p + 4)) return -1;
      valid |= HAVE_IRQ;
    } else if (starts(p, "mac=")) {
      unsigned m[6];
      if (!read_mac(p + 4, m)) {
        PARSE_ERR(ne2k ? "%s: ne2k mac address malformed." : "%s: pnic mac address malformed.",
                  context);
        return -1;
      }
      // Six raw byte values, not text: a zero may occur anywhere among them and no terminating
      // zero follows.
      char bytes[6];
      for (int b = 0; b < 6; b++) bytes[b] = static_cast<char>(m[b]);
      STR(base, "macaddr")->set(bytes);
      valid |= HAVE_MAC;
    } else if (starts(p, "ethmod=")) {
      if (!ENUM(base, "ethmod")->set_by_name(p + 7)) {
        PARSE_ERR("%s: ethernet module '%s' not available%s", context, p + 7,
                  accepted(ENUM(base, "ethmod")).c_str());
        return -1;
      }
    } else if (starts(p, "ethdev=")) {
      STR(base, "ethdev")->set(p + 7);
    } else if (starts(p, "script=")) {
      STR(base, "script")->set(p + 7);
    } else {
      PARSE_WARN("%s: unknown parameter '%s' for %s ignored.", context, p, kw);
    }
  }
  // When the card is already on, a further line may change single values without repeating the
  // required ones, or switch it off with enabled=0.
  if (enabled->get()) {
    if (valid & DISABLE) enabled->set(0);
    return 0;
  }
  // Disabling a card that is off needs no address or MAC, so this comes before the tests for
  // completeness.
  if (valid & DISABLE) return 0;
  if (!ne2k) {
    if (valid & HAVE_MAC) {
      enabled->set(1);
      return 0;
    }
    PARSE_ERR("%s: pnic directive incomplete (mac is required)", context);
    return -1;
  }
  // All three bits must be there: 1 + 2 + 4 = 7. With 3 only the MAC is missing; in the remaining
  // cases address or IRQ is missing, and that is reported first even if the MAC is missing too.
  if ((valid & (HAVE_IOADDR | HAVE_IRQ | HAVE_MAC)) == (HAVE_IOADDR | HAVE_IRQ | HAVE_MAC)) {
    enabled->set(1);
    return 0;
  }
  if ((valid & (HAVE_IOADDR | HAVE_IRQ)) == (HAVE_IOADDR | HAVE_IRQ)) {
    PARSE_ERR("%s: ne2k directive incomplete (mac address is required)", context);
  } else {
    PARSE_ERR("%s: ne2k directive incomplete (ioaddr and irq are required)", context);
  }
  return -1;
}

int parse_loader(const char *context, int num_params, char *params[]) {
  // The order is fixed: os, path, iolog and, as the optional fifth word, initrd. Each value is
  // stored once its own name is confirmed, so a fault in a later word leaves the earlier ones set.
  if (num_params != 4 && num_params != 5) {
    PARSE_ERR("%s: load32bitOSImage directive: wrong # args.", context);
    return -1;
  }
  if (!starts(params[1], "os=")) {
    PARSE_ERR("%s: load32bitOSImage: directive malformed at '%s'.", context, params[1]);
    return -1;
  }
  const char *base = "boot_params.load32bitos";
  if (is(params[1] + 3, "linux")) {
    // The setting holds a number for the kind of kernel: 1 for linux, 2 for nullkernel.
    NUM(base, "which")->set(1);
  } else if (is(params[1] + 3, "nullkernel")) {
    NUM(base, "which")->set(2);
  } else {
    PARSE_ERR("%s: load32bitOSImage: unsupported OS.", context);
    return -1;
  }
  if (!starts(params[2], "path=")) {
    PARSE_ERR("%s: load32bitOSImage: directive malformed at '%s'.", context, params[2]);
    return -1;
  }
  STR(base, "path")->set(params[2] + 5);
  if (!starts(params[3], "iolog=")) {
    PARSE_ERR("%s: load32bitOSImage: directive malformed at '%s'.", context, params[3]);
    return -1;
  }
  STR(base, "iolog")->set(params[3] + 6);
  if (num_params == 5) {
    if (!starts(params[4], "initrd=")) {
      PARSE_ERR("%s: load32bitOSImage: directive malformed at '%s'.", context, params[4]);
      return -1;
    }
    STR(base, "initrd")->set(params[4] + 7);
  }
  return 0;
}

// Stricter than a general number: a sign, a space or an empty text gives false. The caller relies
// on this to refuse "name=" without a value.
bool all_digits(const char *s) {
  if (*s == 0) return false;
  for (; *s; s++) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

int parse_plugin_ctrl(const char *context, int num_params, char *params[]) {
  qx_list_c *list = static_cast<qx_list_c *>(SIM->get_param("misc.plugin_ctrl"));
  for (int i = 1; i < num_params; i++) {
    char *p = params[i];
    char *eq = strchr(p, '=');
    if (eq == nullptr || !all_digits(eq + 1)) {
      // Each value names an optional device and the number to store.
      PARSE_ERR("%s: plugin_ctrl directive malformed at '%s'.", context, p);
      return -1;
    }
    *eq = 0;
    // The "=" has just been replaced by a zero, so `p` is the bare device name for this lookup.
    // Both ways on put the "=" back, so that the caller's line is unchanged and the message from
    // set_number shows the full option.
    qx_param_c *entry = list->get_by_name(p);
    if (entry == nullptr) {
      PARSE_ERR("%s: unknown optional plugin '%s'", context, p);
      *eq = '=';
      return -1;
    }
    *eq = '=';
    // The cast is unchecked: each member of the plugin_ctrl list must be an on/off setting. The
    // digits were verified above, so what set_number adds is the range of the setting.
    if (!set_number(context, params[0], p, static_cast<qx_param_bool_c *>(entry), eq + 1))
      return -1;
  }
  return 0;
}

// "enabled=" with a 0/1 digit, as a single-valued keyword.
int parse_enabled_flag(const char *context, int num_params, char *params[], const char *path,
                       bool count_message) {
  // `count_message` chooses just the wording for a wrong number of words; the line is refused
  // either way.
  if (num_params != 2) {
    if (count_message) {
      PARSE_ERR("%s: %s directive: wrong # args.", context, params[0]);
    } else {
      PARSE_ERR("%s: %s directive malformed.", context, params[0]);
    }
    return -1;
  }
  // 8 is the length of "enabled=". The prefix is tested first, so parse_param_bool is never given
  // an offset beyond the end of a shorter word.
  if (!starts(params[1], "enabled=") || parse_param_bool(params[1], 8, path) < 0) {
    PARSE_ERR("%s: %s directive malformed.", context, params[0]);
    return -1;
  }
  return 0;
}

// A keyword with exactly one number as its value.
int parse_single_number(const char *context, int num_params, char *params[], const char *path) {
  if (num_params != 2) {
    PARSE_ERR("%s: %s directive: wrong # args.", context, params[0]);
    return -1;
  }
  // The word is the option and its value at once, which is why params[1] is passed twice: once for
  // the message and once as the text to read.
  return set_number(context, params[0], params[1], SIM->get_param_num(path), params[1]) ? 0 : -1;
}

}  // namespace

const char *qx_config_line_naming(const char *file) {
  // A null `file` is looked up as an empty name. The result is null when no configuration line
  // named the file. Otherwise it points into the map's own string and holds until the same name is
  // recorded again.
  auto found = image_lines().find(file ? file : "");
  return found == image_lines().end() ? nullptr : found->second.c_str();
}

int parse_line_formatted(const char *context, int num_params, char *params[]) {
  // A line without words is accepted as empty, while a keyword standing alone is refused just
  // below. The code after that can therefore read params[1] without checking.
  if (num_params < 1) return 0;
  if (num_params < 2) {
    PARSE_ERR("%s: a mirvorc option needs at least one parameter", context);
    return -1;
  }
  const char *kw = params[0];
  size_t kwlen = strlen(kw);

  if (is(kw, "floppya") || is(kw, "floppyb")) return parse_floppy(context, num_params, params);
  // The length separates the two forms: "ata0" has 4 characters and sets the channel,
  // "ata0-master" has its dash at index 4 and sets a device. The digit itself is checked in the
  // function called.
  if (starts(kw, "ata") && kwlen == 4) return parse_ata_channel(context, num_params, params);
  if (starts(kw, "ata") && kwlen > 4 && kw[4] == '-') {
    return parse_ata_device(context, num_params, params);
  }
  if (is(kw, "boot")) return parse_boot(context, num_params, params);
  if (is(kw, "floppy_bootsig_check")) {
    if (num_params != 2 || !starts(params[1], "disabled=") ||
        parse_param_bool(params[1], 9, "boot_params.floppy_sig_check") < 0) {
      PARSE_ERR("%s: floppy_bootsig_check directive malformed.", context);
      return -1;
    }
    return 0;
  }
  if (is(kw, "log") || is(kw, "logprefix") || is(kw, "debugger_log")) {
    if (num_params != 2) {
      PARSE_ERR("%s: %s directive has wrong # args.", context, kw);
      return -1;
    }
    // The three keywords differ only in the setting that takes the text.
    const char *path = is(kw, "log")         ? "log.filename"
                       : is(kw, "logprefix") ? "log.prefix"
                                             : "log.debugger_filename";
    SIM->get_param_string(path)->set(params[1]);
    return 0;
  }
  if (is(kw, "panic") || is(kw, "pass") || is(kw, "error") || is(kw, "info") || is(kw, "debug")) {
    if (num_params != 2) {
      PARSE_ERR("%s: %s directive malformed.", context, kw);
      return -1;
    }
    return parse_log_options(context, kw, params[1]);
  }
  if (is(kw, "cpu")) return parse_cpu(context, num_params, params);
  if (is(kw, "cpuid")) return parse_cpuid(context, num_params, params);
  if (is(kw, "megs")) {
    if (num_params != 2) {
      PARSE_ERR("%s: megs directive: wrong # args.", context);
      return -1;
    }
    // Both sizes take the value: it must fit both ranges. The size is in megabytes, and that
    // unit may be written; any other is refused rather than read as megabytes.
    qx_param_num_c *size = SIM->get_param_num("memory.standard.ram.size");
    qx_param_num_c *host = SIM->get_param_num("memory.standard.ram.host_size");
    static const char *const megabytes[] = {"M", "MB", nullptr};
    // The unit may be written but changes nothing: "32", "32M" and "32MB" all store 32.
    config_number_t number = config_read_number(params[1], radix_t::decimal, megabytes);
    if (number.fault != config_number_fault_t::none) {
      // A letter left over after the digits is taken for a unit, so "2G" gets the message that
      // names M and MB. Other faults keep the reader's own reason.
      bool unit = number.fault == config_number_fault_t::trailing &&
                  isalpha(static_cast<unsigned char>(number.rest[0]));
      std::string reason = unit ? "is not a number of megabytes (M or MB is the only unit)"
                                : config_number_reason(number);
      PARSE_ERR("%s: %s: '%s' %s", context, kw, params[1], reason.c_str());
      return -1;
    }
    s64 megs = number.value;
    // The overlap of both ranges: the larger minimum and the smaller maximum. If one allowed 1 to
    // 2048 and the other 1 to 1024, 1024 would be the limit. Testing once, before either is
    // stored, keeps the sizes equal.
    s64 mn = std::max(size->get_min(), host->get_min());
    s64 mx = std::min(size->get_max(), host->get_max());
    if (!in_range(context, kw, params[1], mn, mx, megs)) return -1;
    size->set(megs);
    host->set(megs);
    return 0;
  }
  if (is(kw, "memory")) return parse_memory(context, num_params, params);
  if (is(kw, "romimage")) return parse_romimage(context, num_params, params);
  if (is(kw, "vgaromimage")) {
    if (num_params != 2) {
      PARSE_ERR("%s: vgaromimage directive: wrong # args.", context);
      return -1;
    }
    if (!starts(params[1], "file=")) {
      PARSE_ERR("%s: vgaromimage directive malformed at '%s'.", context, params[1]);
      return -1;
    }
    SIM->get_param_string("memory.standard.vgarom.path")->set(params[1] + 5);
    remember_image_line(context, params[1] + 5);
    return 0;
  }
  // Matched by prefix because the image number is part of the keyword; parse_optimage checks what
  // follows the eleven letters.
  if (starts(kw, "optromimage")) return parse_optimage(context, num_params, params, true);
  if (starts(kw, "optramimage")) return parse_optimage(context, num_params, params, false);
  if (is(kw, "vga_update_interval")) {
    return parse_single_number(context, num_params, params, "display.vga_update_interval");
  }
  if (is(kw, "vga")) {
    if (num_params != 2) {
      PARSE_ERR("%s: vga directive: wrong # args.", context);
      return -1;
    }
    if (starts(params[1], "extension=")) {
      // The extensions the VGA knows; empty is none.
      static const char *const extensions[] = {"vbe", "cirrus", "none", nullptr};
      const char *name = params[1] + 10;
      if (name[0] != 0 && !known(name, extensions)) {
        PARSE_ERR("%s: vga: unknown extension '%s'%s", context, name, accepted(extensions).c_str());
        return -1;
      }
      SIM->get_param_string("display.vga_extension")->set(name);
    }
    return 0;
  }
  if (is(kw, "keyboard_serial_delay") || is(kw, "keyboard_paste_delay")) {
    bool serial = is(kw, "keyboard_serial_delay");
    const char *path =
        serial ? "keyboard_mouse.keyboard.serial_delay" : "keyboard_mouse.keyboard.paste_delay";
    s64 delay = 0;
    // A wrong number of words is left for parse_single_number to report. With one value, the text
    // is read here for the lower limit and again there for the setting's range and the storing.
    if (num_params == 2) {
      if (!read_number(context, kw, params[1], params[1], radix_t::decimal, &delay)) return -1;
      // The smallest values that pass are 5 for the serial delay and 1000 for the paste delay.
      if (delay <= (serial ? 4 : 999)) {
        PARSE_ERR("%s: %s not big enough!", context, kw);
        return -1;
      }
    }
    return parse_single_number(context, num_params, params, path);
  }
  if (is(kw, "text_snapshot_check")) {
    return parse_enabled_flag(context, num_params, params, "misc.text_snapshot_check", true);
  }
  if (is(kw, "mouse")) return parse_mouse(context, num_params, params);
  if (is(kw, "private_colormap")) {
    return parse_enabled_flag(context, num_params, params, "display.private_colormap", false);
  }
  // Both words are accepted without storing anything, so a configuration that contains them still
  // loads.
  if (is(kw, "fullscreen") || is(kw, "screenmode")) return 0;
  if (is(kw, "sb16")) return parse_sb16(context, num_params, params);
  // The length test leaves exactly one character for the port number, which port_number then
  // checks.
  if (starts(kw, "com") && kwlen == 4) return parse_com(context, num_params, params);
  if (starts(kw, "parport") && kwlen == 8) return parse_parport(context, num_params, params);
  if (is(kw, "usb1")) {
    PARSE_ERR("%s: 'usb1' directive is now deprecated, use 'usb_uhci' instead", context);
    return -1;
  }
  if (is(kw, "usb_uhci")) return parse_usb(context, num_params, params, "uhci");
  if (is(kw, "usb_ohci")) return parse_usb(context, num_params, params, "ohci");
  if (is(kw, "i440fxsupport")) return parse_i440fx(context, num_params, params);
  if (is(kw, "pcidev")) return parse_pcidev(context, num_params, params);
  if (is(kw, "cmosimage")) return parse_cmosimage(num_params, params);
  if (is(kw, "clock")) return parse_clock(context, num_params, params);
  if (is(kw, "gdbstub")) {
    PARSE_ERR("%s: Mirvo is not compiled with gdbstub support", context);
    return -1;
  }
  if (is(kw, "magic_break")) {
    // Ends in success, so a configuration with this line still starts; gdbstub above fails its
    // line instead.
    PARSE_WARN("%s: Mirvo is not compiled with internal debugger support", context);
    return 0;
  }
  if (is(kw, "debug_symbols")) return 0;
  if (is(kw, "print_timestamps")) {
    if (num_params != 2) {
      PARSE_ERR("%s: print_timestamps directive: wrong # args.", context);
      return -1;
    }
    const char *p = params[1];
    // The prefix test guarantees that index 8 exists, if only as the terminating zero, which is
    // then refused.
    if (!starts(p, "enabled=") || (p[8] != '0' && p[8] != '1')) {
      PARSE_ERR("%s: print_timestamps directive malformed at '%s'.", context, p);
      return -1;
    }
    // Kept in the global qx_dbg and not in the parameter tree, so no dotted path leads to it.
    qx_dbg.print_timestamps = p[8] - '0';
    return 0;
  }
  if (is(kw, "port_e9_hack")) {
    return parse_enabled_flag(context, num_params, params, "misc.port_e9_hack", true);
  }
  if (is(kw, "ne2k")) return parse_nic(context, num_params, params, true);
  if (is(kw, "pnic")) return parse_nic(context, num_params, params, false);
  if (is(kw, "load32bitOSImage")) return parse_loader(context, num_params, params);
  if (is(kw, "keyboard_type")) {
    if (num_params != 2) {
      PARSE_ERR("%s: keyboard_type directive: wrong # args.", context);
      return -1;
    }
    if (!SIM->get_param_enum("keyboard_mouse.keyboard.type")->set_by_name(params[1])) {
      PARSE_ERR("%s: keyboard_type directive: wrong arg '%s'.%s", context, params[1],
                accepted(SIM->get_param_enum("keyboard_mouse.keyboard.type")).c_str());
      return -1;
    }
    return 0;
  }
  if (is(kw, "keyboard_mapping") || is(kw, "keyboardmapping")) {
    for (int i = 1; i < num_params; i++) {
      // Either option may stand alone, and the keymap can be set while the mapping is off.
      if (starts(params[i], "enabled=")) {
        if (!set_number(context, params[0], params[i],
                        SIM->get_param_bool("keyboard_mouse.keyboard.use_mapping"), params[i] + 8))
          return -1;
      } else if (starts(params[i], "map=")) {
        SIM->get_param_string("keyboard_mouse.keyboard.keymap")->set(params[i] + 4);
      }
    }
    return 0;
  }
  if (is(kw, "user_shortcut")) {
    if (num_params != 2) {
      PARSE_ERR("%s: user_shortcut directive: wrong # args.", context);
      return -1;
    }
    if (!starts(params[1], "keys=")) {
      PARSE_ERR("%s: user_shortcut directive malformed at '%s'.", context, params[1]);
      return -1;
    }
    const char *keys = params[1] + 5;
    // Key names are expected to be joined by dashes. "ctrlaltdel" has 10 characters and no dash,
    // so it draws the warning; "ctrl-alt-del" does not. The text is stored in both cases.
    if (strchr(keys, '-') == nullptr && strlen(keys) > 5) {
      PARSE_WARN("%s: user_shortcut: old-style syntax detected", context);
    }
    SIM->get_param_string("keyboard_mouse.keyboard.user_shortcut")->set(keys);
    return 0;
  }
  if (is(kw, "config_interface")) {
    if (num_params != 2) {
      PARSE_ERR("%s: config_interface directive: wrong # args.", context);
      return -1;
    }
    if (!SIM->get_param_enum("general.config_interface")->set_by_name(params[1])) {
      PARSE_ERR("%s: config_interface '%s' not available%s", context, params[1],
                accepted(SIM->get_param_enum("general.config_interface")).c_str());
      return -1;
    }
    return 0;
  }
  if (is(kw, "display_library")) {
    if (num_params < 2 || num_params > 3) {
      PARSE_ERR("%s: display_library directive: wrong # args.", context);
      return -1;
    }
    // The library is set before the options are looked at, and an unknown name ends the line
    // there, so options are never stored for a library that was refused.
    if (!SIM->get_param_enum("display.display_library")->set_by_name(params[1])) {
      PARSE_ERR("%s: display library '%s' not available%s", context, params[1],
                accepted(SIM->get_param_enum("display.display_library")).c_str());
      return -1;
    }
    if (num_params == 3 && starts(params[2], "options=")) {
      SIM->get_param_string("display.displaylib_options")->set(params[2] + 8);
    }
    return 0;
  }
  if (is(kw, "plugin_ctrl")) return parse_plugin_ctrl(context, num_params, params);
  // Asked last, after all built-in keywords, so an option registered from elsewhere cannot replace
  // one of them. Its parser receives the same words and its result is returned unchanged.
  if (SIM->is_user_option(kw)) return SIM->parse_user_option(context, num_params, params);
  PARSE_ERR("%s: directive '%s' not understood", context, kw);
  return -1;
}
