// The floppy controller's drives and media: start-up from the configuration, opening and closing
// image files, host drives and virtual FAT disks, insertion and ejection at run time, reset, saved
// state and teardown.
#include "storage/floppy/floppy.h"

#include <cstdio>
#include <cstring>

#include "frame/config.h"
#include "host/osdep_floppy.h"
#include "frame/paramtree.h"
#include "platform/plugin.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "storage/floppy/floppy_vvfat.h"
#include "platform/display_port.h"

// Keeps two diskette drives in step with the parameter lists "floppy.0" and "floppy.1". At
// start-up init() reads the lists, opens the configured media through evaluate_media() and only
// then installs the parameter handlers. From then on a change to a path or status goes through
// those handlers to set_media_status(), which closes or opens the medium and writes the outcome
// back. The methods share the state block s with the command code: media holds descriptor and
// geometry, media_present the inserted state, and DIR bit 7 the disk-change signal. The static
// parameter handlers reach the controller through this global, so they test it for null first.
qx_floppy_ctrl_c *theFloppyController = nullptr;

namespace {

// One row describes one medium type. sectors equals trk * hd * spt, as in 80 * 2 * 18 = 2880, and
// has to be kept in step with them by hand, since evaluate_media() copies all four values into the
// drive slot.
struct floppy_type_t {
  unsigned id;
  u8 trk;
  u8 hd;
  u8 spt;
  unsigned sectors;
  u8 drive_mask;  // the drive types that accept the medium
};

// A mask has one bit per drive type, computed in init() as 1 << (devtype - 1). A devtype of 4
// gives 0x08, which the 1.44M row (0x18) accepts and the 1.2M row (0x02) refuses.
const floppy_type_t floppy_type[8] = {
    {QX_FLOPPY_160K, 40, 1, 8, 320, 0x03},   {QX_FLOPPY_180K, 40, 1, 9, 360, 0x03},
    {QX_FLOPPY_320K, 40, 2, 8, 640, 0x03},   {QX_FLOPPY_360K, 40, 2, 9, 720, 0x03},
    {QX_FLOPPY_720K, 80, 2, 9, 1440, 0x1f},  {QX_FLOPPY_1_2, 80, 2, 15, 2400, 0x02},
    {QX_FLOPPY_1_44, 80, 2, 18, 2880, 0x18}, {QX_FLOPPY_2_88, 80, 2, 36, 5760, 0x10},
};

const floppy_type_t *find_floppy_type(unsigned type) {
  for (const floppy_type_t &t : floppy_type) {
    if (t.id == type) return &t;
  }
  // An id without a row gives null, which evaluate_media() has to test before it reads any
  // geometry.
  return nullptr;
}

// The members of a drive's parameter list "floppy.N".
qx_param_c *drive_param(unsigned drive, const char *member) {
  char path[32];
  snprintf(path, sizeof(path), "floppy.%u.%s", drive, member);
  // Null without a simulator interface. The helpers below turn a null parameter into a default: 0
  // for a number, no write for a set, "none" for a path.
  return SIM ? SIM->get_param(path) : nullptr;
}
s64 drive_num(unsigned drive, const char *member) {
  qx_param_c *p = drive_param(drive, member);
  // The cast is unchecked, so member must name a numeric parameter; the same holds for
  // set_drive_num().
  return p ? static_cast<qx_param_num_c *>(p)->get64() : 0;
}
void set_drive_num(unsigned drive, const char *member, s64 value) {
  if (qx_param_c *p = drive_param(drive, member)) static_cast<qx_param_num_c *>(p)->set(value);
}
const char *drive_path(unsigned drive) {
  qx_param_c *p = drive_param(drive, "path");
  return p ? static_cast<qx_param_string_c *>(p)->getptr() : "none";
}

void refresh_drive_buttons() {
  if (qx_display != nullptr) qx_display->update_drive_status_buttons();
}

// Image sizes above 1.44M that a "1.44M" file may have, with their geometry.
struct large_144_t {
  u32 size;
  u8 trk;
  u8 spt;
};
// Each size is trk * 2 * spt * 512, for example 80 * 2 * 21 * 512 = 1720320. evaluate_media()
// compares sizes exactly and assumes two heads, so a new row has to satisfy both.
const large_144_t large_144_images[] = {
    {1720320, 80, 21},
    {1763328, 82, 21},
    {1884160, 80, 23},
};

}  // namespace

int libfloppy_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)argc;
  (void)argv;
  theFloppyController = new qx_floppy_ctrl_c();
  qx_devices.floppy_dev = theFloppyController;
  pluginRegisterDeviceDevmodel(plugin, type, theFloppyController, "floppy");
  return 0;
}

void libfloppy_LTX_plugin_fini(void) {
  delete theFloppyController;
  // A parameter handler called after this point sees null and returns early instead of using the
  // deleted object.
  theFloppyController = nullptr;
}

qx_floppy_ctrl_c::qx_floppy_ctrl_c() {
  put("FDD");
  // Clears the plain state block only. media_problem is a std::string and therefore lives outside
  // s, where memset cannot damage it.
  memset(&s, 0, sizeof(s));
  // Zero would count as an open medium, and the first close_media() in init() would then close
  // descriptor 0.
  for (floppy_t &m : s.media) m.image_fd = -1;
  s.timer_handle = TIMER_HANDLE_NONE;
  s.status_item[0] = s.status_item[1] = -1;
}

qx_floppy_ctrl_c::~qx_floppy_ctrl_c() {
  for (floppy_t &m : s.media) close_media(&m);
  ldebug("Exit");
}

void qx_floppy_ctrl_c::init() {
  DEV_dma_register_8bit_channel(2, dma_read, dma_write, "Floppy Drive");
  DEV_register_irq(6, "Floppy Drive");
  for (u32 port = 0x3F2; port <= 0x3F7; port++) {
    DEV_register_ioread_handler(this, read_handler, port, "Floppy Drive", 1);
    DEV_register_iowrite_handler(this, write_handler, port, "Floppy Drive", 1);
  }

  // The drive select field holds 0 to 3, so four slots exist although only two can be configured.
  // Slots 2 and 3 keep a zero type mask, by which the command code recognises a drive that does
  // not exist.
  for (unsigned i = 0; i < 4; i++) {
    floppy_t &m = s.media[i];
    close_media(&m);
    m.sectors_per_track = m.total_sectors = m.tracks = m.heads = 0;
    m.media_type = QX_FLOPPY_NONE;
    m.is_vvfat = 0;
    m.vvfat_image = nullptr;
    s.media_present[i] = 0;
    s.drive_type_mask[i] = 0;
  }
  s.drive_count = 0;
  // Must come before the media are opened: evaluate_media() looks at write_protected to decide
  // whether to try a read/write open first.
  for (unsigned drive = 0; drive < 2; drive++) {
    s.media[drive].write_protected = drive_num(drive, "readonly") != 0;
  }

  u8 devtype[2] = {0, 0};
  for (unsigned drive = 0; drive < 2; drive++) {
    devtype[drive] = (u8)drive_num(drive, "devtype");
    if (devtype[drive] != QX_FDD_NONE) {
      s.drive_count++;
      s.drive_type_mask[drive] = 1 << (devtype[drive] - 1);
      s.status_item[drive] =
          qx_display ? qx_display->register_statusitem(drive == 0 ? " A: " : " B: ") : -1;
    } else {
      s.status_item[drive] = -1;
    }
    unsigned type = (unsigned)drive_num(drive, "type");
    // A drive may exist without a medium. Its type mask is already set above, so a disk can still
    // be inserted at run time.
    if (type == QX_FLOPPY_NONE || drive_num(drive, "status") == 0) continue;
    const char *path = drive_path(drive);
    if (evaluate_media(s.drive_type_mask[drive], type, path, &s.media[drive])) {
      s.media_present[drive] = 1;
      report_medium(drive, path);
    } else {
      // Writes the failure back, so that the parameter agrees with media_present, which stays 0.
      set_drive_num(drive, "status", 0);
      // A medium named in the configuration that cannot be used stops the start-up; an empty
      // host drive does not.
      if (!media_problem.empty()) {
        panic("%s: could not open floppy image file '%s': %s", drive == 0 ? "floppya" : "floppyb",
              path, media_problem.c_str());
      }
    }
  }

  // The CMOS byte holds one drive type per nibble, drive A: in the high one. Types 4 and 2 are
  // stored as 0x42.
  DEV_cmos_set_reg(0x10, (devtype[0] << 4) | devtype[1]);
  // Bits 0, 6 and 7 describe the diskette drives and are rebuilt here; the mask 0x3E keeps the
  // other bits as they were. Bits 6 and 7 hold the count minus one, so two drives add 0x01 | 0x40
  // = 0x41 and no drive adds nothing.
  u8 equipment = DEV_cmos_get_reg(0x14) & 0x3E;
  if (s.drive_count != 0) equipment |= 0x01 | ((s.drive_count - 1) << 6);
  DEV_cmos_set_reg(0x14, equipment);

  // The handle survives in s, so a repeated init() does not register a second timer.
  if (s.timer_handle == TIMER_HANDLE_NONE) {
    s.timer_handle = DEV_register_timer(this, timer_handler, 250, 0, 0, "floppy");
  }

  s.main_status_reg &= ~0x20;
  s.SRT = s.HUT = s.HLT = 0;

  // The handlers go in after the media loop. On the first start-up the values that the loop writes
  // to "status" and "readonly" therefore do not come back through them as run-time changes.
  for (unsigned drive = 0; drive < 2; drive++) {
    qx_param_string_c *path = static_cast<qx_param_string_c *>(drive_param(drive, "path"));
    qx_param_num_c *readonly = static_cast<qx_param_num_c *>(drive_param(drive, "readonly"));
    qx_param_num_c *status = static_cast<qx_param_num_c *>(drive_param(drive, "status"));
    if (path == nullptr || readonly == nullptr || status == nullptr) continue;
    path->set_handler(floppy_param_string_handler);
    path->set_runtime_param(1);
    readonly->set_handler(floppy_param_handler);
    readonly->set_runtime_param(1);
    status->set_handler(floppy_param_handler);
    status->set_runtime_param(1);
  }
}

// The medium just opened, on the log; the parameters follow a write protection found on opening.
void qx_floppy_ctrl_c::report_medium(unsigned drive, const char *path) {
  const floppy_t &m = s.media[drive];
  info(drive == 0 ? "fd0: '%s' ro=%d, h=%d,t=%d,spt=%d" : "fd1: '%s' ro=%d, h=%d,t=%d,spt=%d", path,
       m.write_protected, m.heads, m.tracks, m.sectors_per_track);
  // evaluate_media() may have fallen back to a read-only open, and the configuration has to show
  // that.
  if (m.write_protected) set_drive_num(drive, "readonly", 1);
}

// Brings the registers back to their start values and ends in the idle phase; the media stay open
// in both kinds of reset. A software reset arrives from timer() and leaves DOR, the data rate and
// the disk-change bits alone.
void qx_floppy_ctrl_c::reset(unsigned type) {
  s.pending_irq = 0;
  s.reset_sensei = 0;
  s.main_status_reg = 0;
  s.status_reg0 = s.status_reg1 = s.status_reg2 = s.status_reg3 = 0;
  if (type == RESET_HARDWARE) {
    // After a hardware reset both drives report a disk change until a step or a changed cylinder
    // clears it through reset_changeline().
    for (u8 &dir : s.DIR) dir |= 0x80;
    // Bit 2 set means the controller is not held in reset and bit 3 enables DMA and interrupts;
    // the motor bits are off and drive 0 is selected.
    s.DOR = 0x0C;
    s.data_rate = 2;
    s.lock = 0;
    s.config = 0;
    s.pretrk = 0;
  } else {
    info("controller reset in software");
    // The lock command protects the configure settings, so a software reset clears config and
    // pretrk only while the lock is off. A hardware reset clears the lock as well.
    if (!s.lock) {
      s.config = 0;
      s.pretrk = 0;
    }
  }
  s.perp_mode = 0;
  memset(s.cylinder, 0, sizeof(s.cylinder));
  memset(s.head, 0, sizeof(s.head));
  memset(s.sector, 0, sizeof(s.sector));
  memset(s.eot, 0, sizeof(s.eot));
  DEV_pic_lower_irq(6);
  if (!non_dma_mode()) DEV_dma_set_drq(2, 0);
  enter_idle_phase();
}

// ---- Media ----

bool qx_floppy_ctrl_c::evaluate_media(u8 devtype_mask, unsigned type, const char *path,
                                      floppy_t *media) {
  // Releases the previous medium first; otherwise its descriptor would be overwritten below and
  // lost.
  if (media->image_fd >= 0) close_media(media);
  // media_problem has meaning only after a false return: it is preset here and success does not
  // clear it.
  media_problem = "no medium type";
  if (type == QX_FLOPPY_NONE) return false;
  const floppy_type_t *t = find_floppy_type(type);
  if (t == nullptr) {
    error("evaluate_media: unknown media type %d", type);
    media_problem = "unknown medium type";
    return false;
  }
  if ((t->drive_mask & devtype_mask) == 0) {
    error("evaluate_media: media type %d not valid for this floppy drive", type);
    media_problem = "the medium type does not fit the drive type";
    return false;
  }

  // The mask comparison is exact, so only a drive of devtype 4 takes a virtual disk. If the open
  // fails, control falls through and the whole path, prefix included, is tried as an ordinary file
  // name.
  if (strncmp(path, "vvfat:", 6) == 0 && devtype_mask == 0x08) {
    unsigned tracks = 0, heads = 0, spt = 0;
    device_image_t *image = floppy_vvfat_open(path + 6, &tracks, &heads, &spt);
    if (image != nullptr) {
      media->vvfat_image = image;
      media->media_type = QX_FLOPPY_1_44;
      media->tracks = tracks;
      media->heads = heads;
      media->sectors_per_track = spt;
      media->total_sectors = 2880;
      media->is_vvfat = 1;
      // Marks the slot as open for the image_fd >= 0 tests. It is not a descriptor, which is why
      // close_media() looks at is_vvfat before it closes anything.
      media->image_fd = 0;
      return true;
    }
  }

  char device[256];
  bool host_drive = qx_floppy_host_drive(path, device, sizeof(device));
  const char *name = path;
  // A host drive supplies its own geometry, so both the type table and the size check further down
  // are bypassed for it.
  if (host_drive) {
    name = device;
    if (!qx_floppy_drive_opens(device)) {
      error("Cannot open floppy drive");
      media_problem = std::string("cannot open the floppy drive: ") + qx_floppy_error_text();
      return false;
    }
    u32 cylinders = 0, heads = 0, spt = 0;
    if (!qx_floppy_drive_geometry(device, &cylinders, &heads, &spt)) {
      error("No media in floppy drive");
      // An empty reason tells init() that the drive merely has no disk, so start-up goes on
      // instead of stopping in panic().
      media_problem.clear();
      return false;
    }
    media->tracks = cylinders;
    media->heads = heads;
    media->sectors_per_track = spt;
    media->total_sectors = cylinders * heads * spt;
    media->media_type = type;
  }

  media->image_fd = -1;
  // Read/write is tried first unless the medium is already protected. A failure sets
  // write_protected, and the read-only open below gets its turn; only when that fails too is the
  // medium refused.
  if (!media->write_protected) {
    media->image_fd = qx_floppy_open(name, false);
    if (media->image_fd < 0) {
      info("tried to open '%s' read/write: %s", path, qx_floppy_error_text());
      media->write_protected = 1;
    }
  }
  if (media->image_fd < 0) {
    media->image_fd = qx_floppy_open(name, true);
    if (media->image_fd < 0) {
      info("tried to open '%s' read only: %s", path, qx_floppy_error_text());
      media_problem = qx_floppy_error_text();
      media->media_type = type;
      return false;
    }
  }

  if (host_drive) {
    // A geometry with a zero factor leaves no sectors, and such a medium is closed again.
    if (media->total_sectors != 0) return true;
    close_media(media);
    return false;
  }

  u64 full_size = 0;
  qx_host_file_kind_t kind = QX_HOST_FILE_OTHER;
  if (!qx_floppy_stat(media->image_fd, &full_size, &kind)) {
    media_problem = qx_floppy_error_text();
    panic("fstat floppy 0 drive image file returns error: %s", media_problem.c_str());
    close_media(media);
    return false;
  }
  const u64 size = full_size;  // whole: a file of 4 GiB and more must not pass for a small one
  bool ok = false;
  if (kind == QX_HOST_FILE_REGULAR) {
    ok = true;
    // Geometry comes from the chosen type, not from the file. A file shorter than the medium is
    // accepted and still gets the full sector count.
    media->media_type = type;
    media->tracks = t->trk;
    media->heads = t->hd;
    media->sectors_per_track = t->spt;
    media->total_sectors = t->sectors;
    if (type != QX_FLOPPY_1_44) {
      // For a 360K medium the limit is 720 * 512 = 368640 bytes; one byte more is refused.
      if (size > (u64)t->sectors * 512) {
        error("evaluate_media: size of file '%s' (%" PRIu64 ") too large for selected type", path,
              size);
        media_problem = "its size (" + std::to_string(full_size) +
                        " bytes) is larger than the medium type holds (" +
                        std::to_string(t->sectors * 512) + " bytes)";
        ok = false;
      }
    } else if (size > 1474560) {
      // Above 2880 * 512 = 1474560 bytes only the listed sizes pass, and they replace the geometry
      // set above. A file of 1763328 bytes gets 82 * 2 * 21 = 3444 sectors.
      ok = false;
      for (const large_144_t &l : large_144_images) {
        if (size != l.size) continue;
        media->tracks = l.trk;
        media->sectors_per_track = l.spt;
        media->total_sectors = l.trk * 2 * l.spt;
        ok = true;
      }
      if (!ok) {
        error("evaluate_media: file '%s' of unknown size %" PRIu64, path, size);
        media_problem = "its size (" + std::to_string(full_size) +
                        " bytes) is none of the 1.44M medium sizes (1474560 bytes or less, "
                        "1720320, 1763328, 1884160)";
      }
    }
  } else if (kind == QX_HOST_FILE_DEVICE) {
    media->tracks = media->heads = media->sectors_per_track = 0;
    media_problem = "a device that is not a floppy drive";
  } else {
    error("unknown mode type");
    media_problem = "neither a regular file nor a device";
  }
  // A refused medium must not keep its descriptor, because image_fd >= 0 is what marks a slot as
  // open.
  if (!ok) close_media(media);
  return ok;
}

// May be called repeatedly and on empty slots: once image_fd is -1 it returns at once. Geometry
// and media_type are left in place, so callers update media_present themselves.
void qx_floppy_ctrl_c::close_media(floppy_t *media) {
  if (media->image_fd < 0) return;
  if (media->is_vvfat) {
    floppy_vvfat_close(media->vvfat_image);
    media->vvfat_image = nullptr;
    media->is_vvfat = 0;
  } else {
    qx_floppy_close(media->image_fd);
  }
  media->image_fd = -1;
}

// Returns the resulting state, 1 for inserted and 0 for empty. Any drive number other than 0 is
// taken as drive 1.
unsigned qx_floppy_ctrl_c::set_media_status(unsigned drive, unsigned status) {
  drive = drive == 0 ? 0 : 1;
  unsigned type = (unsigned)drive_num(drive, "type");
  floppy_t &m = s.media[drive];
  // Nothing to do when the state already matches. An inserted medium whose "type" parameter has
  // changed is the exception and is opened again under the new type.
  if (status == s.media_present[drive] && (status == 0 || type == m.media_type)) return status;

  if (status == 0) {
    close_media(&m);
    // media_present changes before the parameter is written. Should that write call the status
    // handler, the nested call finds matching values and returns at the test above.
    s.media_present[drive] = 0;
    set_drive_num(drive, "status", 0);
    // Raises the disk-change signal, which the guest reads in bit 7 of port 3F7h while the drive's
    // motor is on.
    s.DIR[drive] |= 0x80;
    return 0;
  }

  const char *path = drive_path(drive);
  if (strcmp(path, "none") == 0) return 0;
  if (evaluate_media(s.drive_type_mask[drive], type, path, &m)) {
    s.media_present[drive] = 1;
    report_medium(drive, path);
    set_drive_num(drive, "status", 1);
    return 1;
  }
  s.media_present[drive] = 0;
  set_drive_num(drive, "status", 0);
  // The type is cleared along with the status, so it has to be set again before another insertion
  // can succeed.
  set_drive_num(drive, "type", QX_FLOPPY_NONE);
  return 0;
}

// ---- Run-time parameters ----

s64 qx_floppy_ctrl_c::floppy_param_handler(qx_param_c *param, int set, s64 val) {
  // Reads pass through unchanged; only a set acts on the controller.
  if (!set || theFloppyController == nullptr) return val;
  char pname[512];
  param->get_param_path(pname, sizeof(pname));
  for (unsigned drive = 0; drive < 2; drive++) {
    char status[32], readonly[32];
    snprintf(status, sizeof(status), "floppy.%u.status", drive);
    snprintf(readonly, sizeof(readonly), "floppy.%u.readonly", drive);
    if (strcmp(pname, status) == 0) {
      theFloppyController->set_media_status(drive, (unsigned)val);
      refresh_drive_buttons();
    } else if (strcmp(pname, readonly) == 0) {
      // Takes effect at once for the protection checks of the command code, without opening the
      // medium again.
      theFloppyController->s.media[drive].write_protected = val != 0;
    }
  }
  return val;
}

const char *qx_floppy_ctrl_c::floppy_param_string_handler(qx_param_string_c *param, int set,
                                                          const char *oldval, const char *val,
                                                          int maxlen) {
  (void)oldval;
  (void)maxlen;
  // Done before the test for a set, so a read of an empty path also yields "none".
  if (val[0] == 0) val = "none";
  if (theFloppyController == nullptr) return val;
  char pname[512];
  param->get_param_path(pname, sizeof(pname));
  if (strcmp(pname, "floppy.0.path") != 0 && strcmp(pname, "floppy.1.path") != 0) {
    theFloppyController->panic("floppy_param_string_handler called with unknown parameter '%s'",
                               pname);
    return val;
  }
  if (!set) return val;
  qx_param_c *list = param->get_parent();
  // The parent list is named after the drive, "0" or "1", and the path check above has ruled out
  // any other name.
  unsigned drive = (unsigned)atoi(list->get_name());
  if (strcmp(val, "none") == 0) {
    theFloppyController->set_media_status(drive, 0);
    refresh_drive_buttons();
  } else if (drive_num(drive, "devtype") == QX_FDD_NONE) {
    theFloppyController->error("Cannot add a floppy drive at runtime");
    param->set("none");
  }
  // Ejecting before inserting matters: with an unchanged type, a lone insertion would return early
  // as already done. The ejection also raises the disk-change bit, so the guest can notice the new
  // disk.
  if (drive_num(drive, "status") == 1) {
    theFloppyController->set_media_status(drive, 0);
    theFloppyController->set_media_status(drive, 1);
  }
  return val;
}

// ---- Saved state ----

// A list "name" of ten hexadecimal entries "0" to "9", one per byte.
static void register_bytes(qx_list_c *parent, const char *name, u8 *bytes) {
  qx_list_c *list = new qx_list_c(parent, name, 10);
  for (unsigned i = 0; i < 10; i++) {
    char entry[4];
    snprintf(entry, sizeof(entry), "%u", i);
    // The entry refers to the byte itself, so the array must live as long as the saved-state tree.
    new qx_shadow_num_c(list, entry, &bytes[i], 16);
  }
}

// Each entry ties a name to the address of a field in s. The names are the keys of the saved state
// and must stay stable. Descriptors, geometry, type masks and the timer handle are not registered;
// init() sets them up from the configuration.
void qx_floppy_ctrl_c::register_state() {
  qx_list_c *list = new qx_list_c(SIM->get_mirvo_root(), "floppy", "Floppy State", 35);
  new qx_shadow_num_c(list, "data_rate", &s.data_rate);
  register_bytes(list, "command", s.command);
  new qx_shadow_num_c(list, "command_index", &s.command_index);
  new qx_shadow_num_c(list, "command_size", &s.command_size);
  new qx_shadow_bool_c(list, "command_complete", &s.command_complete);
  new qx_shadow_num_c(list, "pending_command", &s.pending_command, 16);
  new qx_shadow_bool_c(list, "multi_track", &s.multi_track);
  new qx_shadow_bool_c(list, "pending_irq", &s.pending_irq);
  new qx_shadow_num_c(list, "reset_sensei", &s.reset_sensei);
  new qx_shadow_num_c(list, "format_count", &s.format_count);
  new qx_shadow_num_c(list, "format_fillbyte", &s.format_fillbyte, 16);
  register_bytes(list, "result", s.result);
  new qx_shadow_num_c(list, "result_index", &s.result_index);
  new qx_shadow_num_c(list, "result_size", &s.result_size);
  new qx_shadow_num_c(list, "DOR", &s.DOR, 16);
  new qx_shadow_num_c(list, "TDR", &s.TDR, 16);
  new qx_shadow_bool_c(list, "TC", &s.TC);
  new qx_shadow_num_c(list, "main_status_reg", &s.main_status_reg, 16);
  new qx_shadow_num_c(list, "status_reg0", &s.status_reg0, 16);
  new qx_shadow_num_c(list, "status_reg1", &s.status_reg1, 16);
  new qx_shadow_num_c(list, "status_reg2", &s.status_reg2, 16);
  new qx_shadow_num_c(list, "status_reg3", &s.status_reg3, 16);
  new qx_shadow_num_c(list, "floppy_buffer_index", &s.floppy_buffer_index);
  new qx_shadow_bool_c(list, "lock", &s.lock);
  new qx_shadow_num_c(list, "SRT", &s.SRT, 16);
  new qx_shadow_num_c(list, "HUT", &s.HUT, 16);
  new qx_shadow_num_c(list, "HLT", &s.HLT, 16);
  new qx_shadow_num_c(list, "config", &s.config, 16);
  new qx_shadow_num_c(list, "pretrk", &s.pretrk);
  new qx_shadow_num_c(list, "perp_mode", &s.perp_mode);
  new qx_shadow_data_c(list, "buffer", s.buffer, 512);
  for (unsigned i = 0; i < 4; i++) {
    char name[8];
    snprintf(name, sizeof(name), "drive%u", i);
    qx_list_c *drive = new qx_list_c(list, name, 6);
    new qx_shadow_num_c(drive, "cylinder", &s.cylinder[i]);
    new qx_shadow_num_c(drive, "head", &s.head[i]);
    new qx_shadow_num_c(drive, "sector", &s.sector[i]);
    new qx_shadow_num_c(drive, "eot", &s.eot[i]);
    new qx_shadow_bool_c(drive, "media_present", &s.media_present[i]);
    new qx_shadow_num_c(drive, "DIR", &s.DIR[i], 16);
  }
}

// Indexes restored from a saved state never reach past the command, result and sector buffers.
void qx_floppy_ctrl_c::after_restore_state() {
  // The limit itself is allowed: index 10 means a full array, and the register code tests for less
  // than 10 before it uses the index.
  if (s.command_index > 10) s.command_index = 10;
  if (s.command_size > 10) s.command_size = 10;
  if (s.result_index > 10) s.result_index = 10;
  if (s.result_size > 10) s.result_size = 10;
  if (s.floppy_buffer_index > 512) s.floppy_buffer_index = 512;
}
