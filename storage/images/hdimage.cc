#include "storage/images/hdimage.h"

#include <string.h>

#include "host/osdep_disk.h"
#include "platform/plugin.h"
#include "platform/devices.h"
#include "storage/images/hdimage_flat.h"
#include "storage/images/hdimage_journal.h"
#include "storage/images/hdimage_sparse.h"
#include "storage/images/vmware3.h"
#include "storage/images/vmware4.h"
#include "storage/vvfat/vvfat.h"

qx_hdimage_ctl_c *theHDImageCtl = nullptr;

int libhdimage_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)plugin;
  (void)type;
  (void)argc;
  (void)argv;
  // The factory lives as long as the process: a machine built again finds the same object.
  if (theHDImageCtl == nullptr) theHDImageCtl = new qx_hdimage_ctl_c();
  qx_devices.hdimage_ctl = theHDImageCtl;
  return 0;
}

void libhdimage_LTX_plugin_fini(void) {
  if (theHDImageCtl == nullptr) return;
  if (qx_devices.hdimage_ctl == theHDImageCtl)
    qx_devices.hdimage_ctl = &qx_devices.stubs.hdimage_ctl;
  delete theHDImageCtl;
  theHDImageCtl = nullptr;
}

logfunctions *hdimage_log() {
  if (theHDImageCtl) return theHDImageCtl;
  static logfunctions *fallback = nullptr;
  if (fallback == nullptr) {
    fallback = new logfunctions();
    fallback->put("IMG");
  }
  return fallback;
}

u32 device_image_t::get_capabilities() {
  return cylinders == 0 ? IMAGE_CAP_AUTO_GEOMETRY : 0;
}

int device_image_t::flush() {
  return 0;
}

qx_hdimage_ctl_c::qx_hdimage_ctl_c() {
  put("IMG");
}

qx_hdimage_ctl_c::~qx_hdimage_ctl_c() {}

device_image_t *qx_hdimage_ctl_c::init_image(u8 image_mode, u64 disk_size, const char *journal) {
  switch (image_mode) {
    case HDIMAGE_MODE_FLAT: return new default_image_t();
    case HDIMAGE_MODE_CONCAT: return new concat_image_t();
    case HDIMAGE_MODE_SPARSE: return new sparse_image_t();
    case HDIMAGE_MODE_VMWARE3: return new vmware3_image_t();
    case HDIMAGE_MODE_VMWARE4: return new vmware4_image_t();
    case HDIMAGE_MODE_UNDOABLE: return new undoable_image_t(journal);
    case HDIMAGE_MODE_GROWING: return new growing_image_t();
    case HDIMAGE_MODE_VOLATILE: return new volatile_image_t(journal);
    case HDIMAGE_MODE_VVFAT: return new vvfat_image_t(disk_size, journal);
    default: break;
  }
  if (image_mode < HDIMAGE_MODE_COUNT) {
    panic("unsupported HD mode : '%s'", hdimage_mode_names[image_mode]);
  } else {
    panic("unsupported HD mode : %u", (unsigned)image_mode);
  }
  return nullptr;
}

bool hdimage_lock_for_writing(int fd, const char *file, std::string *problem) {
  int r = qx_disk_lock(fd);
  if (r == 1) {
    *problem = std::string("'") + file + "' is in use by another run";
    hdimage_log()->info("%s", problem->c_str());
    return false;
  }
  if (r < 0) {
    hdimage_log()->info("'%s' cannot be locked (%s): nothing keeps a second run from writing it",
                        file, qx_disk_error_text());
  }
  return true;
}

char increment_string(char *text, int amount) {
  size_t len = text ? strlen(text) : 0;
  if (len == 0) return 0;
  text[len - 1] = (char)(text[len - 1] + amount);
  hdimage_log()->ldebug("increment string returning '%s'", text);
  return text[len - 1];
}

int hdimage_create_flat(const char *filename, s64 sectors, unsigned overwrite) {
  if (!overwrite && qx_disk_exists(filename)) return -1;
  if (sectors <= 0) {
    hdimage_log()->error("cannot create disk image '%s': %" PRId64 " sectors", filename,
                         (s64)sectors);
    return -3;
  }
  int fd = qx_disk_open(filename, QX_DISK_RDWR | QX_DISK_CREATE | QX_DISK_TRUNCATE, 0666);
  if (fd < 0) return -2;
  // The last byte makes the file its full length; everything before it stays a hole.
  static const u8 zero = 0;
  bool ok = qx_disk_pwrite(fd, &zero, 1, sectors * 512 - 1) == 1;
  ok = (qx_disk_close(fd) == 0) && ok;
  return ok ? 0 : -3;
}
