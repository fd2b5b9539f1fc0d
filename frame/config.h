#pragma once
// Configuration: the catalogue of every setting (the parameter tree under the root list), the
// configuration-file reader with its keywords and the command-line configuration lines, the
// change handlers of the removable-media settings, and the configuration-file writer.

#include <cstdio>

#include "frame/types.h"

class qx_param_c;
class qx_param_string_c;
class qx_list_c;

// ---- Catalogue ----

// Builds the whole parameter tree below the root list; called once per run, before the command
// line and the configuration file are applied.
void qx_init_options();
// Puts the top-level lists cpu .. log back to their defaults (general and menu are kept).
void qx_reset_options();

// Choice tables of the enumerated settings (null-terminated).
extern const char *config_interface_list[];
extern const char *mirvo_start_names[];
extern const char *sse_names[];
extern const char *clock_sync_names[];
extern const char *display_library_list[];
extern const char *keyboard_type_names[];
extern const char *mouse_type_list[];
extern const char *mouse_toggle_list[];
extern const char *loader_os_names[];
extern const char *atadevice_type_names[];
extern const char *atadevice_biosdetect_names[];
extern const char *serial_mode_list[];

// Values of general.start_mode.
enum {
  QX_RUN_START_QUICK = 200,
  QX_RUN_START_LOAD = 201,
  QX_RUN_START_EDIT = 202,
  QX_RUN_START_RUN = 203,
};

// Floppy media type codes (floppy.N.type).
enum {
  QX_FLOPPY_NONE = 10,
  QX_FLOPPY_1_2 = 11,
  QX_FLOPPY_1_44 = 12,
  QX_FLOPPY_2_88 = 13,
  QX_FLOPPY_720K = 14,
  QX_FLOPPY_360K = 15,
  QX_FLOPPY_160K = 16,
  QX_FLOPPY_180K = 17,
  QX_FLOPPY_320K = 18,
  QX_FLOPPY_AUTO = 19,
  QX_FLOPPY_UNKNOWN = 20,
};

// Floppy drive type codes (floppy.N.devtype).
enum {
  QX_FDD_NONE = 0,
  QX_FDD_525DD = 1,  // 5.25" 360K
  QX_FDD_525HD = 2,  // 5.25" 1.2M
  QX_FDD_350DD = 3,  // 3.5" 720K
  QX_FDD_350HD = 4,  // 3.5" 1.44M
  QX_FDD_350ED = 5,  // 3.5" 2.88M
};

// Boot drive codes (boot_params.boot_driveN).
enum {
  QX_BOOT_NONE = 0,
  QX_BOOT_FLOPPYA = 1,
  QX_BOOT_DISKC = 2,
  QX_BOOT_CDROM = 3,
  QX_BOOT_NETWORK = 4,
};

// ATA device kinds and translation codes.
enum { QX_ATA_DEVICE_DISK = 0, QX_ATA_DEVICE_CDROM = 1 };
enum {
  QX_ATA_TRANSLATION_NONE = 0,
  QX_ATA_TRANSLATION_LBA = 1,
  QX_ATA_TRANSLATION_LARGE = 2,
  QX_ATA_TRANSLATION_RECHS = 3,
  QX_ATA_TRANSLATION_AUTO = 4,
};

// Names of the media codes 10..18 as the configuration file spells them.
extern const char *fdtypes[];

// ---- Reader ----

// Reads a configuration file; 0 on success, -1 on failure (after the panic "reading from %s
// failed"). Afterwards every module's log actions are set from the per-level defaults.
int qx_read_configuration(const char *rcfile);
// Applies argv[arg] .. argv[argc-1] as configuration lines (context "cmdline args"); returns 0.
int qx_parse_cmdline(int arg, int argc, char *argv[]);
// The default configuration file of the current directory, as a newly allocated string the caller
// frees with free(), or null when none of the default names opens.
char *qx_find_mirvorc();

// The "file:line" of the configuration line that last named `file` as a ROM or RAM image (or set
// the PCI slot setting `file`, "pci.slot.N"), or null when no line of a file did; for the
// start-up's messages about it.
const char *qx_config_line_naming(const char *file);

// Number of configuration files being read at the moment (1 in the top file, 2 in an include).
extern int mirvorc_include_count;

// Change handlers of the removable-media settings and the ATA device type.
s64 qx_param_handler(qx_param_c *param, int set, s64 val);
const char *qx_param_string_handler(qx_param_string_c *param, int set, const char *oldval,
                                    const char *val, int maxlen);

// ---- Writer ----

// Writes the current configuration. 0 on success; -2 when the file exists and overwrite is 0;
// -1 when it cannot be created or any write or the close fails.
int qx_write_configuration(const char *rcfile, int overwrite);
