/*
 * Sets up four ATA channels from the configuration and afterwards keeps track of their CD-ROM
 * media. The plugin entry point only builds and publishes the controller. init() then reads the
 * channel resources, claims interrupts and ports, attaches a disk image or CD-ROM to each
 * configured position, and last writes the disk geometry and boot order to CMOS, which depends on
 * the drives being known. The channels array is the shared state: a position's device_type stays
 * QX_ATA_NONE until its device is accepted, and later steps test that type before they touch an
 * image. The handle functions number the positions 0 to 7 and let a disc be inserted or ejected
 * while the machine runs.
 */
#include "storage/ata/harddrv.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "frame/config.h"
#include "host/osdep_disk.h"
#include "frame/paramtree.h"
#include "platform/plugin.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "storage/ata/cdrom.h"
#include "storage/images/hdimage.h"
#include "storage/images/hdimage_detect.h"
#include "platform/display_port.h"

// Indexed by the translation number, so the order must match the QX_ATA_TRANSLATION values;
// init_cmos prints from it. The null entry ends the list.
const char *atadevice_translation_names[] = {"none", "lba", "large", "rechs", "auto", nullptr};

// Set by the plugin entry point and cleared by the object's own destructor.
qx_hard_drive_c *theHardDrive = nullptr;

// Builds and registers the controller only. The configuration is not read and no port is claimed
// until init() runs.
int libharddrv_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)argc;
  (void)argv;
  theHardDrive = new qx_hard_drive_c();
  qx_devices.hard_drive_dev = theHardDrive;
  pluginRegisterDeviceDevmodel(plugin, type, theHardDrive, "harddrv");
  return 0;
}

// The destructor sets the pointer back to null, so a second call deletes null, which does nothing.
void libharddrv_LTX_plugin_fini(void) {
  delete theHardDrive;
}

error_recovery_t::error_recovery_t() : data{0x01, 0x06, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00} {}

// The empty initializer zeroes the channels before the loop runs. The null pointers let the
// destructor work even when init() never ran, and -1 marks a position without a status bar item,
// the same value add_status_item gives when there is no display.
qx_hard_drive_c::qx_hard_drive_c()
    : channels(), iolight_timer_index(TIMER_HANDLE_NONE), cd_count(0) {
  put("HD");
  for (auto &ch : channels) {
    for (auto &d : ch.drives) {
      d.image = nullptr;
      d.media.cd = nullptr;
      d.statusbar_item = -1;
    }
  }
}

// The drives own their image and CD-ROM objects. An image is closed before it is deleted, and the
// pointers are cleared afterwards.
qx_hard_drive_c::~qx_hard_drive_c() {
  for (auto &ch : channels) {
    for (auto &d : ch.drives) {
      if (d.image) {
        d.image->close();
        delete d.image;
        d.image = nullptr;
      }
      delete d.media.cd;
      d.media.cd = nullptr;
    }
  }
  // The global is cleared only if it still refers to this object, so destroying another instance
  // leaves it alone.
  if (theHardDrive == this) theHardDrive = nullptr;
  ldebug("Exit");
}

// Finds the configuration list of one position: channel 1, device 0 gives "ata.1.master". The
// callers that walk all positions treat null as no device.
static qx_list_c *device_list(u8 channel, u8 device) {
  char name[24];
  snprintf(name, sizeof(name), "ata.%d.%s", channel, device ? "slave" : "master");
  return static_cast<qx_list_c *>(SIM->get_param(name));
}

// A parameter that does not exist reads as false here, as 0 in list_num and as an empty string in
// list_string, so callers need no check of their own.
static bool list_bool(const char *name, qx_list_c *list) {
  qx_param_bool_c *p = SIM->get_param_bool(name, list);
  return p != nullptr && p->get() != 0;
}

static s64 list_num(const char *name, qx_list_c *list) {
  qx_param_num_c *p = SIM->get_param_num(name, list);
  return p ? p->get64() : 0;
}

static void set_list_bool(const char *name, qx_list_c *list, bool value) {
  if (qx_param_bool_c *p = SIM->get_param_bool(name, list)) p->set(value);
}

static const char *list_string(const char *name, qx_list_c *list) {
  qx_param_string_c *p = SIM->get_param_string(name, list);
  return p ? p->getptr() : "";
}

// Unlike list_bool, this takes the full path of a parameter; a missing one again reads as false.
static bool setting_bool(const char *path) {
  qx_param_bool_c *p = SIM->get_param_bool(path);
  return p != nullptr && p->get() != 0;
}

static s64 setting_num(const char *path) {
  qx_param_num_c *p = SIM->get_param_num(path);
  return p ? p->get64() : 0;
}

// The item's text names the position: "HD:%d-%s" for channel 0, device 1 becomes "HD:0-S".
static int add_status_item(const char *format, u8 channel, u8 device) {
  char text[16];
  snprintf(text, sizeof(text), format, channel, device ? "S" : "M");
  return qx_display ? qx_display->register_statusitem(text) : -1;
}

// The state a drive position has at power-on, before its device is known.
static void power_on_state(ata_drive_t &d) {
  ata_regs_t &r = d.regs;
  r.busy = false;
  r.drive_ready = true;
  r.write_fault = false;
  r.seek_complete = true;
  r.drq = false;
  r.corrected_data = false;
  r.index_pulse = false;
  r.index_pulse_count = 0;
  r.err = false;
  // Error 1 with sector count 1, sector number 1 and cylinder 0 is what an ATA disk shows after a
  // reset. init_cdrom changes the sector count afterwards for a packet device.
  r.error_register = 1;
  r.head_no = 0;
  r.sector_count = 1;
  r.sector_no = 1;
  r.cylinder_no = 0;
  r.current_command = 0;
  r.buffer_index = 0;
  r.multiple_sectors = 0;
  r.lba_mode = 0;
  r.mdma_mode = 0;
  r.udma_mode = 0;
  r.control_reset = false;
  r.control_disable_irq = false;
  r.reset_in_progress = 0;
  r.features = 0;
  d.identify_valid = false;
  d.write_cache = true;
  // init_disk and init_cdrom replace this once they accept a device; a refused disk keeps it and
  // counts as absent.
  d.device_type = QX_ATA_NONE;
  d.statusbar_item = -1;
  d.light_countdown = 0;
}

// The order matters: init_cmos reads the device types and geometry that init_channels stores. If a
// disk is refused, neither the CMOS registers nor the timer are touched.
void qx_hard_drive_c::init() {
  if (!init_channels()) return;
  init_cmos();
  // The timer is registered once, even if init() is called again.
  if (iolight_timer_index == TIMER_HANDLE_NONE)
    iolight_timer_index =
        qx_pc_system.register_timer(this, iolight_timer_handler, 100000, 0, 0, "HD/CD i/o light");
}

// Works in three passes: resources of all channels, then interrupts and ports, then devices.
// Returns false only when a disk cannot be used; a CD-ROM never stops the set-up this way.
bool qx_hard_drive_c::init_channels() {
  for (u8 n = 0; n < 4; n++) {
    char name[24];
    snprintf(name, sizeof(name), "ata.%d.resources", n);
    qx_list_c *res = static_cast<qx_list_c *>(SIM->get_param(name));
    ata_channel_t &ch = channels[n];
    if (res && list_bool("enabled", res)) {
      ch.ioaddr1 = (u16)list_num("ioaddr1", res);
      ch.ioaddr2 = (u16)list_num("ioaddr2", res);
      ch.irq = (u8)list_num("irq", res);
      // An enabled channel needs both port bases and an interrupt, because the next pass reads a
      // zero as nothing to register.
      if (ch.ioaddr1 == 0 || ch.ioaddr2 == 0 || ch.irq == 0)
        panic("incoherency for ata channel %d: io1=0x%x, io2=%x, irq=%d", n, ch.ioaddr1, ch.ioaddr2,
              ch.irq);
    } else {
      // Zeros mark a disabled channel: the next pass claims no port or interrupt for it, and
      // reset() skips it.
      ch.ioaddr1 = 0;
      ch.ioaddr2 = 0;
      ch.irq = 0;
    }
  }
  for (u8 n = 0; n < 4; n++) {
    ata_channel_t &ch = channels[n];
    char name[8];
    snprintf(name, sizeof(name), "ATA%d", n);
    if (ch.irq != 0) DEV_register_irq(ch.irq, name);
    if (ch.ioaddr1 != 0) {
      DEV_register_ioread_handler(this, read_handler, ch.ioaddr1, name, 6);
      DEV_register_iowrite_handler(this, write_handler, ch.ioaddr1, name, 6);
      // The base is the data port, registered above; these are the seven ports after it. A base of
      // 1F0h covers 1F0h to 1F7h in total.
      for (u32 port = ch.ioaddr1 + 1u; port <= ch.ioaddr1 + 7u; port++) {
        DEV_register_ioread_handler(this, read_handler, port, name, 1);
        DEV_register_iowrite_handler(this, write_handler, port, name, 1);
      }
    }
    // Ports 3F6h/3F7h belong to the floppy controller, which forwards them here.
    if (ch.ioaddr2 != 0 && ch.ioaddr2 != 0x3F0) {
      for (u32 port = ch.ioaddr2 + 6u; port <= ch.ioaddr2 + 7u; port++) {
        DEV_register_ioread_handler(this, read_handler, port, name, 1);
        DEV_register_iowrite_handler(this, write_handler, port, name, 1);
      }
    }
    ch.drive_select = 0;
  }
  // Restarts the numbering from which init_cdrom derives each drive's unit character.
  cd_count = 0;

  for (u8 n = 0; n < 4; n++) {
    for (u8 dev = 0; dev < 2; dev++) {
      ata_drive_t &d = channels[n].drives[dev];
      // Runs before the configuration is looked at, so an absent position has defined registers
      // too.
      power_on_state(d);
      qx_list_c *list = device_list(n, dev);
      if (list == nullptr || !list_bool("present", list)) continue;
      // Pads with spaces or cuts to exactly 40 characters, which with the terminator fills the
      // 41-byte field.
      snprintf(d.model, sizeof(d.model), "%-40.40s", list_string("model", list));
      qx_param_enum_c *type = SIM->get_param_enum("type", list);
      if (type == nullptr) continue;
      if (type->get() == QX_ATA_DEVICE_DISK) {
        // A refused disk ends the whole set-up, and the positions after it are not configured.
        if (!init_disk(n, dev, list)) return false;
      } else if (type->get() == QX_ATA_DEVICE_CDROM) {
        init_cdrom(n, dev, list);
      }
    }
  }
  return true;
}

// Why an image file that the image refused cannot be used: the host's reason when the file cannot
// be opened, read-only access when it needs writing, else empty (the format refused it and said
// why above).
static std::string host_file_problem(const char *path, bool needs_write) {
  // Reading is tried first, so a missing file gives the host's own reason. The message about
  // writing is left for a file that can be read but not written.
  int fd = qx_disk_open(path, QX_DISK_READ);
  if (fd < 0) return qx_disk_error_text();
  qx_disk_close(fd);
  if (!needs_write) return "";
  fd = qx_disk_open(path, QX_DISK_RDWR);
  if (fd < 0) return std::string("cannot open it for writing: ") + qx_disk_error_text();
  qx_disk_close(fd);
  return "";
}

// True when the file starts with an ISO 9660 volume descriptor ("CD001" at byte 32769).
static bool looks_like_iso(const char *path) {
  int fd = qx_disk_open(path, QX_DISK_READ);
  if (fd < 0) return false;
  char id[5];
  // The volume descriptors begin at sector 16, 16 * 2048 = 32768, and the identifier follows a
  // one-byte type. A file too short to supply all five bytes is not an ISO image.
  bool iso = qx_disk_pread(fd, id, sizeof(id), 32769) == (s64)sizeof(id) &&
             memcmp(id, "CD001", sizeof(id)) == 0;
  qx_disk_close(fd);
  return iso;
}

// How to make an image of `bytes` fit whole cylinders without losing a byte of it: grow it to
// the next whole cylinder (the added bytes read as zeros) and name that cylinder count.
static std::string whole_cylinder_fix(const char *path, u64 bytes, u32 heads, u32 spt) {
  // These are the bytes of one whole cylinder. With heads=16 and spt=63 that is 516096, so an
  // image of 1000000 bytes rounds up to 2 cylinders and the advice is to grow it to 1032192. The
  // cast makes the product 64 bits wide.
  u64 track = (u64)heads * spt * 512;
  if (track == 0) return "heads and spt must not be 0";
  u64 cylinders = (bytes + track - 1) / track;
  // An empty image would round to 0 cylinders; the advice names at least one.
  if (cylinders == 0) cylinders = 1;
  char text[512];
  // The size is already a whole number of cylinders, so only the configured count needs changing,
  // not the file.
  if (cylinders * track == bytes) {
    snprintf(text, sizeof(text),
             "write cylinders=%" PRIu64
             ", heads=%u, spt=%u (or leave the "
             "geometry out)",
             cylinders, heads, spt);
  } else {
    snprintf(text, sizeof(text),
             "to keep every byte, grow it to the next whole cylinder with "
             "truncate -s %" PRIu64 " '%s', then write cylinders=%" PRIu64
             ", heads=%u, spt=%u (or leave the geometry out)",
             cylinders * track, path, cylinders, heads, spt);
  }
  return text;
}

// Opens the image first and checks its geometry afterwards. Only an unusable image returns false;
// the geometry checks report through panic and do not change the return value.
bool qx_hard_drive_c::init_disk(u8 channel, u8 device, qx_list_c *list) {
  ata_drive_t &d = channels[channel].drives[device];
  ldebug("Hard-Disk on target %d/%d", channel, device);
  u32 cyl = (u32)list_num("cylinders", list);
  u32 heads = (u32)list_num("heads", list);
  u32 spt = (u32)list_num("spt", list);
  u8 mode = (u8)list_num("mode", list);
  // The cast keeps the product from overflowing 32 bits: 1024 cylinders, 16 heads and 63 sectors
  // give 528482304 bytes. With cylinders=0, which asks for detection, the size is 0.
  u64 size = (u64)cyl * heads * spt * 512;
  const char *path = list_string("path", list);
  const char *journal = list_string("journal", list);
  const char *setting = device ? "slave" : "master";
  if (mode == HDIMAGE_MODE_FLAT) {
    // Another format read as flat bytes would give the guest a disk of headers and tables.
    hdimage_format_t format = hdimage_detect_format(path);
    if (format.name) {
      panic("ata%d-%d: cannot use '%s' as a flat disk (ata%d-%s: mode): %s", channel, device, path,
            channel, setting, hdimage_format_advice(path, format).c_str());
      return false;
    }
  }
  // Owned here until the drive takes it: a refusal that ends the run still frees it.
  std::unique_ptr<device_image_t> image(DEV_hdimage_init_image(mode, size, journal));
  // A drive whose image cannot be used stays absent, so nothing later touches it.
  if (image == nullptr) return false;
  info("HD on ata%d-%d: '%s', '%s' mode", channel, device, path, hdimage_mode_names[mode]);
  // The configured geometry is stored before the open; the checks further down work with the size
  // and capabilities read after it.
  image->cylinders = cyl;
  image->heads = heads;
  image->sectors = spt;
  if (image->open(path) < 0) {
    // For these three modes the file is tested for reading only, so a read-only file is not given
    // as the reason for the failure.
    bool needs_write = mode != HDIMAGE_MODE_UNDOABLE && mode != HDIMAGE_MODE_VOLATILE &&
                       mode != HDIMAGE_MODE_VVFAT;
    // The most specific reason wins: the image's own, then the host's, then a general text naming
    // the mode. The string is a copy, so it outlives the image released below.
    std::string why = image->open_problem;
    if (why.empty()) why = host_file_problem(path, needs_write);
    if (why.empty()) why = std::string("not a usable '") + hdimage_mode_names[mode] + "' image";
    image.reset();
    panic("ata%d-%d: could not open hard drive image file '%s' (ata%d-%s: path): %s", channel,
          device, path, channel, setting, why.c_str());
    return false;
  }
  // Ownership passes to the drive, whose image the destructor closes and deletes. From here on the
  // position counts as a disk.
  d.image = image.release();
  device_image_t *disk = d.image;
  d.device_type = QX_ATA_DISK;
  d.statusbar_item = add_status_item("HD:%d-%s", channel, device);

  unsigned caps = disk->get_capabilities();
  bool detect;
  // An image with neither geometry capability needs all three numbers from the configuration, and
  // its size is checked against them.
  if (!(caps & (IMAGE_CAP_GEOMETRY | IMAGE_CAP_AUTO_GEOMETRY))) {
    if (cyl == 0 || heads == 0 || spt == 0)
      panic("ata%d-%d cannot have zero cylinders, heads, or sectors/track", channel, device);
    detect = false;
  } else {
    // Cylinders are worked out when none are configured, and the image's own geometry is taken
    // whenever it has one. Heads and sectors per track must be given in both cases.
    detect = cyl == 0 || (caps & IMAGE_CAP_GEOMETRY);
    if (heads == 0 || spt == 0)
      panic("ata%d-%d cannot have zero heads, or sectors/track", channel, device);
  }
  // An image that reports no size cannot be compared with the geometry, so this is an error only
  // when detection depends on the size.
  if (disk->hd_size == 0) {
    if (detect) panic("ata%d-%d image doesn't support geometry detection", channel, device);
  } else if (!detect) {
    if (disk->hd_size != size) {
      panic(
          "ata%d-%d disk size doesn't match specified geometry (ata%d-%s): image '%s' has "
          "%" PRIu64 " bytes, cylinders=%u, heads=%u, spt=%u give %" PRIu64 " bytes; %s",
          channel, device, channel, setting, path, disk->hd_size, cyl, heads, spt, size,
          whole_cylinder_fix(path, disk->hd_size, heads, spt).c_str());
      // If the run continues after the panic, the disk takes the size the configured geometry
      // gives.
      disk->hd_size = size;
    }
  } else if (!(caps & IMAGE_CAP_GEOMETRY)) {
    u64 track = (u64)heads * spt * 512;
    // Divides the size by the bytes per cylinder: 10321920 bytes with 16 heads and 63 sectors give
    // 20 cylinders. A zero divisor yields quotient 0, which fails the next test and is reported
    // instead of dividing by zero.
    u64 quotient = track ? disk->hd_size / track : 0;
    if (quotient * track != disk->hd_size) {
      // A disc image set up as a hard disk commonly lands here, so it gets advice of its own
      // instead of a cylinder count.
      if (looks_like_iso(path)) {
        panic(
            "ata%d-%d: geometry autodetection failed (ata%d-%s): '%s' looks like an ISO "
            "image: use type=cdrom",
            channel, device, channel, setting, path);
      } else {
        panic("ata%d-%d: geometry autodetection failed (ata%d-%s): image '%s' has %" PRIu64
              " bytes, not a whole number of cylinders of heads=%u, spt=%u (%" PRIu64
              " bytes each); %s",
              channel, device, channel, setting, path, disk->hd_size, heads, spt, track,
              whole_cylinder_fix(path, disk->hd_size, heads, spt).c_str());
      }
    }
    disk->cylinders = (u32)quotient;
    info("ata%d-%d: autodetect geometry: CHS=%d/%d/%d", channel, device, disk->cylinders,
         disk->heads, disk->sectors);
  } else {
    info("ata%d-%d: image geometry: CHS=%d/%d/%d", channel, device, disk->cylinders, disk->heads,
         disk->sectors);
  }
  return true;
}

// The drive exists whether or not it holds a disc: without a readable medium it keeps its type and
// media_ready is false.
void qx_hard_drive_c::init_cdrom(u8 channel, u8 device, qx_list_c *list) {
  ata_drive_t &d = channels[channel].drives[device];
  qx_list_c *runtime = static_cast<qx_list_c *>(SIM->get_param("menu.runtime.cdrom"));
  if (runtime) runtime->add(list);
  list->set_options(10);
  list->set_runtime_param(1);
  // Path and status are flagged as runtime parameters because set_cd_media_status reads the path
  // again, and updates the status, while the machine runs.
  if (qx_param_c *p = SIM->get_param("path", list)) p->set_runtime_param(1);
  if (qx_param_c *p = SIM->get_param("status", list)) p->set_runtime_param(1);
  ldebug("CDROM on target %d/%d", channel, device);
  d.sense.asc = 0;
  d.sense.ascq = 0;
  d.device_type = QX_ATA_CDROM;
  d.media.cdrom_locked = false;
  d.sense.sense_key = SENSE_NONE;
  d.statusbar_item = add_status_item("CD:%d-%s", channel, device);
  // The first CD-ROM gets '1', the next '2'. With eight positions at most, this stays a single
  // digit.
  d.cd_unit_char = (char)('1' + cd_count);
  cd_count++;
  // Overrides the power-on value of 1, because a packet device uses this register as its interrupt
  // reason.
  d.regs.sector_count = 0;
  const char *path = list_string("path", list);
  // The object is given the path here, which is why the insert_cdrom call below can pass null.
  d.media.cd = new cdrom_interface(path);
  info("CD on ata%d-%d: '%s'", channel, device, path);
  // With status off the medium is not opened at all, so a wrong path goes unnoticed until a disc
  // is inserted.
  if (!list_bool("status", list)) {
    info("Media not present in CD-ROM drive");
    d.media.media_ready = false;
    return;
  }
  if (!d.media.cd->insert_cdrom(nullptr)) {
    // An image file named in the configuration that cannot be read is a mistake to stop for; a
    // host drive without a disc is not.
    qx_disk_info_t st;
    // A path that cannot be examined counts as an image file, so a misspelt name stops with a
    // message instead of looking like an empty drive.
    bool drive = qx_disk_stat_path(path, &st) == 0 && st.block_device;
    if (!drive) {
      std::string why = host_file_problem(path, false);
      if (why.empty()) why = "its first block cannot be read";
      panic("ata%d-%s: could not open CD-ROM image file '%s': %s", channel,
            device ? "slave" : "master", path, why.c_str());
    }
    info("Could not locate CD-ROM, continuing with media not present");
    d.media.media_ready = false;
    // Keeps the configuration in step with the drive, which now holds no disc.
    set_list_bool("status", list, false);
    return;
  }
  info("Media present in CD-ROM drive");
  d.media.media_ready = true;
  d.media.capacity = d.media.cd->capacity();
  // 512 blocks of 2048 bytes make one megabyte, so 332800 blocks print as 650.00 MB.
  info("Capacity is %d sectors (%.2f MB)", d.media.capacity, (double)d.media.capacity / 512.0);
}

// The "auto" translation resolved from the disk's geometry.
static unsigned auto_translation(const device_image_t *image) {
  // Picks the first scheme that fits and never "rechs". 1024/16/63 needs none; 8000 cylinders with
  // 16 heads give 128000, within 131072, so "large"; 16383 with 16 heads give 262128, so "lba".
  u16 cyl = (u16)image->cylinders, heads = (u16)image->heads, spt = (u16)image->sectors;
  if (heads <= 16 && cyl <= 1024 && spt <= 63) return QX_ATA_TRANSLATION_NONE;
  if ((u32)heads * cyl <= 131072) return QX_ATA_TRANSLATION_LARGE;
  return QX_ATA_TRANSLATION_LBA;
}

void qx_hard_drive_c::init_cmos() {
  // When the CMOS contents come from an image file, none of its registers are overwritten here.
  if (setting_bool("clock_cmos.cmosimage.enabled")) return;
  DEV_cmos_set_reg(0x12, 0x00);
  // The master's type-47 parameters at 19h and 1Bh-23h, the slave's at 1Ah and 24h-2Ch; the
  // control byte of the slave is 80h, not C8h, for more than eight heads.
  for (u8 dev = 0; dev < 2; dev++) {
    const ata_drive_t &d = channels[0].drives[dev];
    // Only disks on the first channel have type and geometry registers; a CD-ROM or an absent
    // drive leaves its half of register 12h zero.
    if (d.device_type != QX_ATA_DISK) continue;
    const device_image_t *im = d.image;
    unsigned base = dev ? 0x24 : 0x1B;
    // Each disk fills one half of the register, the master the high four bits and the slave the
    // low four, so two disks give FFh.
    DEV_cmos_set_reg(0x12, DEV_cmos_get_reg(0x12) | (dev ? 0x0F : 0xF0));
    DEV_cmos_set_reg(0x19 + dev, 0x2F);
    // The cylinder count is stored low byte first: 1024 becomes 00h, then 04h.
    DEV_cmos_set_reg(base, im->cylinders & 0xFF);
    DEV_cmos_set_reg(base + 1, (im->cylinders >> 8) & 0xFF);
    DEV_cmos_set_reg(base + 2, im->heads & 0xFF);
    DEV_cmos_set_reg(base + 3, 0xFF);
    DEV_cmos_set_reg(base + 4, 0xFF);
    if (dev)
      DEV_cmos_set_reg(base + 5, im->heads > 8 ? 0x80 : 0x00);
    else
      DEV_cmos_set_reg(base + 5, im->heads > 8 ? 0xC8 : 0xC0);
    // Repeats the cylinder count by reading back the two registers written above, so it must come
    // after them.
    DEV_cmos_set_reg(base + 6, DEV_cmos_get_reg(base));
    DEV_cmos_set_reg(base + 7, DEV_cmos_get_reg(base + 1));
    DEV_cmos_set_reg(base + 8, im->sectors & 0xFF);
  }

  // Both registers are cleared first because the loop below only adds bits to them.
  DEV_cmos_set_reg(0x39, 0);
  DEV_cmos_set_reg(0x3A, 0);
  for (u8 n = 0; n < 4; n++) {
    for (u8 dev = 0; dev < 2; dev++) {
      const ata_drive_t &d = channels[n].drives[dev];
      qx_list_c *list = device_list(n, dev);
      // Besides being configured, the drive must have been accepted as a disk; otherwise there is
      // no image for auto_translation to read.
      if (list == nullptr || !list_bool("present", list) || d.device_type != QX_ATA_DISK) continue;
      unsigned translation = (unsigned)list_num("translation", list);
      // "auto" is number 4 and would not fit the two bits each drive gets, so it is resolved to a
      // concrete scheme first.
      if (translation == QX_ATA_TRANSLATION_AUTO) translation = auto_translation(d.image);
      info("translation on ata%d-%d set to '%s'", n, dev, atadevice_translation_names[translation]);
      // Channels 0 and 1 share register 39h, channels 2 and 3 register 3Ah, with two bits per
      // drive. The slave on channel 3 uses 3Ah with shift 6, so translation 1 adds 40h.
      unsigned reg = 0x39 + n / 2;
      unsigned shift = (n & 1) * 4 + dev * 2;
      DEV_cmos_set_reg(reg, DEV_cmos_get_reg(reg) | (translation << shift));
    }
  }

  unsigned boot1 = (unsigned)setting_num("boot_params.boot_drive1");
  unsigned boot2 = (unsigned)setting_num("boot_params.boot_drive2");
  unsigned boot3 = (unsigned)setting_num("boot_params.boot_drive3");
  unsigned reg2d = DEV_cmos_get_reg(0x2D);
  // Bit 5 is set only when the first boot device is floppy A; the register's other bits are kept.
  DEV_cmos_set_reg(0x2D, boot1 == QX_BOOT_FLOPPYA ? (reg2d | 0x20) : (reg2d & ~0x20u));
  // Keeps a number outside the name table from being used as an index.
  auto boot_name = [](unsigned b) { return b <= 4 ? mirvo_bootdisk_names[b] : "?"; };
  info("Using boot sequence %s, %s, %s", boot_name(boot1), boot_name(boot2), boot_name(boot3));
  // The first boot device takes the low four bits and the second the high four: 2 followed by 1
  // gives 12h. The third goes into the high half of register 38h below.
  DEV_cmos_set_reg(0x3D, boot1 | (boot2 << 4));
  // A set bit turns the signature check off, hence the reversed wording of the message.
  unsigned sig_check = setting_bool("boot_params.floppy_sig_check") ? 1 : 0;
  DEV_cmos_set_reg(0x38, sig_check | (boot3 << 4));
  info("Floppy boot signature check is %sabled", sig_check ? "dis" : "en");
}

// Only drops the interrupt lines of the channels in use; drive registers, images and media stay as
// they are.
void qx_hard_drive_c::reset(unsigned type) {
  (void)type;
  for (auto &ch : channels) {
    if (ch.irq != 0) DEV_pic_lower_irq(ch.irq);
  }
}

// Handles run from 0 to 7: channel 1, slave gives 3. The other handle functions reverse this with
// handle / 2 and handle & 1.
u32 qx_hard_drive_c::get_device_handle(u8 channel, u8 device) {
  ldebug("get_device_handle %d %d", channel, device);
  if (device > 1 || channel > 3) return QX_ATA_NO_HANDLE;
  return channel * 2u + device;
}

// Returns the CD-ROM with the lowest handle, so a master comes before the slave on its channel.
u32 qx_hard_drive_c::get_first_cd_handle() {
  for (u32 handle = 0; handle < 8; handle++) {
    if (channels[handle / 2].drives[handle & 1].device_type == QX_ATA_CDROM) return handle;
  }
  return QX_ATA_NO_HANDLE;
}

unsigned qx_hard_drive_c::get_cd_media_status(u32 handle) {
  // This also covers QX_ATA_NO_HANDLE, so the result of a failed lookup can be passed in directly.
  if (handle > 7) return 0;
  return channels[handle / 2].drives[handle & 1].media.media_ready;
}

// Returns the state that holds afterwards, not the one asked for: an insertion can fail and an
// ejection can be refused.
unsigned qx_hard_drive_c::set_cd_media_status(u32 handle, unsigned status) {
  ldebug("set_cd_media_status handle=%d status=%d", handle, status);
  if (handle > 7) return 0;
  u8 channel = (u8)(handle / 2);
  ata_drive_t &d = channels[channel].drives[handle & 1];
  qx_list_c *list = device_list(channel, handle & 1);
  // Asking for the current state does nothing. To swap discs, the caller must set the status to 0
  // and then to 1, or the new path is never opened.
  if ((status != 0) == d.media.media_ready) return d.media.media_ready;
  if (d.device_type != QX_ATA_CDROM) return 0;
  if (status != 0) {
    // The path is read from the configuration again, so an image chosen since the last insertion
    // is the one opened.
    if (d.media.cd->insert_cdrom(list_string("path", list))) {
      info("Media present in CD-ROM drive");
      d.media.media_ready = true;
      d.media.capacity = d.media.cd->capacity();
      info("Capacity is %d sectors (%.2f MB)", d.media.capacity, (double)d.media.capacity / 512.0);
      set_list_bool("status", list, true);
      ata_drive_t &sel = selected(channel);
      sel.sense.sense_key = SENSE_UNIT_ATTENTION;
      sel.sense.asc = ASC_MEDIUM_MAY_HAVE_CHANGED;
      sel.sense.ascq = 0;
      raise_interrupt(channel);
      return 1;
    }
    info("Could not locate CD-ROM, continuing with media not present");
  } else {
    // A locked medium stays in the drive, and the result 1 tells the caller so.
    if (d.media.cdrom_locked) return 1;
    d.media.cd->eject_cdrom();
  }
  // A failed insertion also ends here, so the status parameter returns to false along with the
  // drive.
  d.media.media_ready = false;
  set_list_bool("status", list, false);
  return 0;
}
