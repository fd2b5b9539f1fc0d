// Catalogue of the disk drives: the two floppy drives, the four ATA channels with their master and
// slave devices, and the two disk menus that gather them for the configuration interfaces.
#include <cstdio>

#include "frame/config.h"
#include "machine/config/config_internal.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "storage/ata/harddrv.h"

// Builds the "floppy" and "ata" branches of the parameter tree, then adds two menus that point
// back into them. qx_init_disk_options drives it: one builder call for each floppy drive and each
// ATA channel, and the channel builder calls the device builder for master and slave. List names
// become dotted paths such as "ata.0.master.path", by which the keyword parser finds the settings.
// Dependent lists tie a setting to the switch that gives it meaning, so a channel's list has to
// hold both devices before its flag is set.
const char *atadevice_type_names[] = {"disk", "cdrom", nullptr};
// The stored value is the index into this list. The setting's default of 1 and the starting value
// in parse_ata_device both mean "auto", so reordering the names would change both without any
// error.
const char *atadevice_biosdetect_names[] = {"none", "auto", "cmos", nullptr};

namespace {

// The name "0" or "1" gives the path "floppy.0" or "floppy.1", which the menus and parse_floppy
// look up. Settings are created first and tied together at the end, because a dependent list needs
// finished objects.
void init_floppy_drive(qx_list_c *floppy, int drive) {
  char name[8];
  snprintf(name, sizeof(name), "%d", drive);
  qx_list_c *list =
      new qx_list_c(floppy, name, drive == 0 ? "First Floppy Drive" : "Second Floppy Drive", 6);
  qx_param_enum_c *devtype =
      new qx_param_enum_c(list, "devtype", "Type of floppy drive", "Type of floppy drive",
                          floppy_devtype_names, QX_FDD_NONE, 0);
  devtype->set_ask_format("What type of floppy drive? [%s] ");

  qx_param_filename_c *path = new qx_param_filename_c(
      list, "path", drive == 0 ? "First floppy image/device" : "Second floppy image/device",
      drive == 0 ? "Pathname of first floppy image file or device.  If you're booting from "
                   "floppy, this should be a bootable floppy."
                 : "Pathname of second floppy image file or device.",
      "", QX_PATHNAME_LEN);
  path->set_ask_format("Enter new filename, or 'none' for no disk: [%s] ");
  path->set_extension("img");
  // An untouched drive thus counts as having no medium: parse_floppy treats "none" and an empty
  // path alike.
  path->set_initial_val("none");

  qx_param_enum_c *type =
      new qx_param_enum_c(list, "type", "Type of floppy media", "Type of floppy media",
                          floppy_type_names, QX_FLOPPY_NONE, QX_FLOPPY_NONE);
  type->set_ask_format("What type of floppy media? (auto=detect) [%s] ");
  type->set_handler(qx_param_handler);
  type->set_runtime_param(1);

  qx_param_bool_c *readonly =
      new qx_param_bool_c(list, "readonly", "Write Protection", "Floppy media write protection", 0);
  readonly->set_ask_format("Is media write protected? [%s] ");
  qx_param_bool_c *status = new qx_param_bool_c(list, "status", "Inserted",
                                                "Floppy media status (inserted / ejected)", 0);
  status->set_ask_format("Is media inserted in drive? [%s] ");

  // The path is in use for every drive type but none.
  qx_list_c *deplist = new qx_list_c(nullptr, 1);
  deplist->add(path);
  // The default of true covers all drive types; the mask 0 for QX_FDD_NONE then clears bit 0, the
  // path, for that one type. The exception has to come after the default.
  devtype->set_dependent_list(deplist, true);
  devtype->set_dependent_bitmap(QX_FDD_NONE, 0);

  // These three describe the medium, so they hang on the path rather than on the drive type. The
  // path itself hangs on devtype, which makes a chain of two levels.
  deplist = new qx_list_c(nullptr, 3);
  deplist->add(type);
  deplist->add(readonly);
  deplist->add(status);
  path->set_dependent_list(deplist);

  list->set_options(qx_list_c::SERIES_ASK | qx_list_c::USE_BOX_TITLE);
}

struct ata_channel_defaults {
  int enabled;
  int ioaddr1;
  int ioaddr2;
  int irq;
};

// Indexed by channel number. Channels 0 and 1 are on, at the customary PC addresses and IRQs of
// the primary and secondary ATA controllers. Channels 2 and 3 start switched off, but with
// addresses and IRQ filled in, so a line that enables one may leave those out.
const ata_channel_defaults ata_defaults[4] = {
    {1, 0x1f0, 0x3f0, 14},
    {1, 0x170, 0x370, 15},
    {0, 0x1e8, 0x3e0, 11},
    {0, 0x168, 0x360, 9},
};

// One device position (master or slave) of a channel; its list and present flag join the
// channel flag's dependent list.
void init_ata_device(qx_list_c *channel, int c, int slave, qx_list_c *channel_deplist) {
  char label[80];
  snprintf(label, sizeof(label), slave ? "Second HD/CD on channel %d" : "First HD/CD on channel %d",
           c);
  // The list name is part of the path. parse_ata_device takes "master" or "slave" from the
  // keyword, as in "ata0-master", and looks up "ata.0.master" with it, so the two spellings must
  // agree.
  qx_list_c *dev = new qx_list_c(channel, slave ? "slave" : "master", label, 13);
  dev->set_options(qx_list_c::SERIES_ASK);

  qx_param_bool_c *present = new qx_param_bool_c(
      dev, "present", "Enable this device", "Controls whether ata device is installed or not", 0);
  present->set_ask_format("Device is enabled: [%s] ");
  qx_param_enum_c *type =
      new qx_param_enum_c(dev, "type", "Type of ATA device", "Type of ATA device (disk or cdrom)",
                          atadevice_type_names, QX_ATA_DEVICE_DISK, 0);
  type->set_ask_format("Enter type of ATA device, disk or cdrom: [%s] ");
  qx_param_filename_c *path = new qx_param_filename_c(
      dev, "path", "Path or physical device name",
      "Pathname of the image or physical device (cdrom only)", "", QX_PATHNAME_LEN);
  path->set_ask_format("Enter new filename: [%s] ");
  path->set_extension("img");
  qx_param_enum_c *mode = new qx_param_enum_c(dev, "mode", "Type of disk image",
                                              "Mode of the ATA harddisk", hdimage_mode_names, 0, 0);
  mode->set_ask_format("Enter mode of ATA device, (flat, concat, etc.): [%s] ");
  qx_param_bool_c *status =
      new qx_param_bool_c(dev, "status", "Inserted", "CD-ROM media status (inserted / ejected)", 0);
  status->set_ask_format("Is media inserted in drive? [%s] ");
  qx_param_filename_c *journal = new qx_param_filename_c(
      dev, "journal", "Path of journal file", "Pathname of the journal file", "", QX_PATHNAME_LEN);
  journal->set_ask_format("Enter path of journal file: [%s]");

  // Only the journaled image modes use the journal file.
  qx_list_c *deplist = new qx_list_c(nullptr, 1);
  deplist->add(journal);
  mode->set_dependent_list(deplist, false);
  // The first number is an index into hdimage_mode_names, the second a mask over the list, in
  // which the journal is bit 0. The default of false leaves it unused for the other modes. If the
  // order of the mode names changes, these indexes must follow.
  mode->set_dependent_bitmap(7, 1);   // undoable
  mode->set_dependent_bitmap(9, 1);   // volatile
  mode->set_dependent_bitmap(12, 1);  // vvfat

  qx_param_num_c *cylinders =
      new qx_param_num_c(dev, "cylinders", "Cylinders", "Number of cylinders", 0, 262143, 0);
  cylinders->set_ask_format("Enter number of cylinders: [%d] ");
  qx_param_num_c *heads = new qx_param_num_c(dev, "heads", "Heads", "Number of heads", 0, 255, 0);
  heads->set_ask_format("Enter number of heads: [%d] ");
  qx_param_num_c *spt =
      new qx_param_num_c(dev, "spt", "Sectors per track", "Number of sectors per track", 0, 255, 0);
  spt->set_ask_format("Enter number of sectors per track: [%d] ");
  // The limit of 41 is the 40 characters that ATA identify data holds for a model name, plus the
  // terminating zero.
  qx_param_string_c *model =
      new qx_param_string_c(dev, "model", "Model name",
                            "String returned by the 'identify device' command", "Generic 1234", 41);
  model->set_ask_format("Enter new model name: [%s]");
  qx_param_enum_c *biosdetect =
      new qx_param_enum_c(dev, "biosdetect", "BIOS Detection", "Type of bios detection",
                          atadevice_biosdetect_names, 1, 0);
  biosdetect->set_ask_format("Enter bios detection type: [%s]");
  qx_param_enum_c *translation = new qx_param_enum_c(
      dev, "translation", "Translation type", "How the ata-disk translation is done by the bios",
      atadevice_translation_names, QX_ATA_TRANSLATION_AUTO, 0);
  translation->set_ask_format("Enter translation type: [%s]");

  // Mode, geometry, translation and media status are absent here because they hang on the type,
  // and the journal hangs on the mode.
  deplist = new qx_list_c(nullptr, 4);
  deplist->add(type);
  deplist->add(path);
  deplist->add(model);
  deplist->add(biosdetect);
  present->set_dependent_list(deplist);

  // Both join the list of the channel's flag, so that disabling the channel reaches its devices
  // too. Each call adds two members, and init_ata_channel sets the flag after the second call.
  channel_deplist->add(dev);
  channel_deplist->add(present);

  // Disks use the image mode and geometry, CD-ROMs the media status.
  qx_param_c *type_deps[] = {mode, status, cylinders, heads, spt, translation, nullptr};
  deplist = new qx_list_c(nullptr, "deplist", "", type_deps);
  type->set_dependent_list(deplist, false);
  // 0x3d is binary 111101, all six settings except bit 1, the status. The 0x2 for a CD-ROM is the
  // reverse: the status alone.
  type->set_dependent_bitmap(QX_ATA_DEVICE_DISK, 0x3d);
  type->set_dependent_bitmap(QX_ATA_DEVICE_CDROM, 0x2);

  type->set_handler(qx_param_handler);
  status->set_handler(qx_param_handler);
  path->set_handler(qx_param_string_handler);
}

// `c` must be 0 to 3, since it indexes ata_defaults unchecked.
void init_ata_channel(qx_list_c *ata, int c) {
  char name[8], title[40];
  snprintf(name, sizeof(name), "%d", c);
  snprintf(title, sizeof(title), "ATA channel %d", c);
  qx_list_c *channel = new qx_list_c(ata, name, title, 6);
  channel->set_options(qx_list_c::USE_TAB_WINDOW);
  qx_list_c *resources = new qx_list_c(channel, "resources", title, 8);
  resources->set_options(qx_list_c::SERIES_ASK);

  const ata_channel_defaults &d = ata_defaults[c];
  // Created as 0 for all channels; the value from the table follows at the end, when the dependent
  // list is complete.
  qx_param_bool_c *enabled =
      new qx_param_bool_c(resources, "enabled", "Enable ATA channel",
                          "Controls whether ata channel is installed or not", 0);
  enabled->set_ask_format("Channel is enabled: [%s] ");
  qx_param_num_c *n;
  n = new qx_param_num_c(resources, "ioaddr1", "I/O Address 1", "IO adress of ata command block", 0,
                         0xffff, d.ioaddr1);
  n->set_base(16);
  n->set_ask_format("Enter new ioaddr1: [0x%x] ");
  n = new qx_param_num_c(resources, "ioaddr2", "I/O Address 2", "IO adress of ata control block", 0,
                         0xffff, d.ioaddr2);
  n->set_base(16);
  n->set_ask_format("Enter new ioaddr2: [0x%x] ");
  n = new qx_param_num_c(resources, "irq", "IRQ", "IRQ used by this ata channel", 0, 15, d.irq);
  n->set_ask_format("Enter new IRQ: [%d] ");
  n->set_options(qx_param_num_c::USE_SPIN_CONTROL);

  // A copy is used so that the devices can be added to the flag's list without showing up among
  // the channel's resources. Four members come from resources and two from each device, eight
  // together, which is the size given to resources.
  qx_list_c *deplist = resources->clone();
  enabled->set_dependent_list(deplist);
  init_ata_device(channel, c, 0, deplist);
  init_ata_device(channel, c, 1, deplist);

  // The dependent list grew after it was attached: setting the flag brings every member in line.
  enabled->set_initial_val(d.enabled);
  enabled->set(d.enabled);
}

}  // namespace

void qx_init_disk_options(qx_list_c *root) {
  qx_list_c *floppy = new qx_list_c(root, "floppy", "Floppy Options", 6);
  floppy->set_options(qx_list_c::SHOW_PARENT);
  init_floppy_drive(floppy, 0);
  init_floppy_drive(floppy, 1);

  qx_list_c *ata = new qx_list_c(root, "ata", "ATA/ATAPI Options", 6);
  ata->set_options(qx_list_c::USE_TAB_WINDOW);
  for (int c = 0; c < 4; c++) init_ata_channel(ata, c);

  // These lookups by path need both branches above and boot_params to exist already. The menus
  // hold the same setting objects as the tree, so a value edited in a menu is the setting itself.
  qx_list_c *menu = static_cast<qx_list_c *>(SIM->get_param("menu", nullptr));
  // Two floppy drives, four channels with three lists each, boot_params and the closing null make
  // 2 + 12 + 1 + 1 = 16. Another entry needs a larger array.
  qx_param_c *disk[16];
  int n = 0;
  disk[n++] = SIM->get_param("floppy.0", nullptr);
  disk[n++] = SIM->get_param("floppy.1", nullptr);
  for (int c = 0; c < 4; c++) {
    char path[32];
    snprintf(path, sizeof(path), "ata.%d.resources", c);
    disk[n++] = SIM->get_param(path, nullptr);
    snprintf(path, sizeof(path), "ata.%d.master", c);
    disk[n++] = SIM->get_param(path, nullptr);
    snprintf(path, sizeof(path), "ata.%d.slave", c);
    disk[n++] = SIM->get_param(path, nullptr);
  }
  disk[n++] = SIM->get_param("boot_params", nullptr);
  disk[n] = nullptr;
  qx_list_c *menu_disk = new qx_list_c(menu, "disk", "Mirvo Disk Options", disk);
  menu_disk->set_options(qx_list_c::SHOW_PARENT);

  // This menu takes each channel as a whole, where the one above lists resources, master and slave
  // separately.
  qx_param_c *disk_win32[] = {SIM->get_param("floppy", nullptr),
                              SIM->get_param("ata.0", nullptr),
                              SIM->get_param("ata.1", nullptr),
                              SIM->get_param("ata.2", nullptr),
                              SIM->get_param("ata.3", nullptr),
                              SIM->get_param("boot_params", nullptr),
                              nullptr};
  qx_list_c *menu_win32 = new qx_list_c(menu, "disk_win32", "Mirvo Disk Options", disk_win32);
  menu_win32->set_options(qx_list_c::USE_TAB_WINDOW);
}
