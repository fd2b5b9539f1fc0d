// The USB mass-storage device: endpoint 0 requests, the bulk-only transport (CBW, data, CSW) and
// the run-time medium parameters of a USB CD-ROM. A data packet that crosses the end of the SCSI
// target's 128 KB chunk is filled from the next chunk within the same call, so a data packet is
// never left half done for later.
#include "usb/usb_msd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "host/osdep_disk.h"
#include "storage/ata/cdrom.h"
#include "storage/images/hdimage.h"

static int usb_cdrom_count = 0;

static const u8 qx_msd_dev_descriptor[18] = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x00,
                                             0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01};
static const u8 qx_msd_dev_qualifier[10] = {0x0A, 0x06, 0x00, 0x02, 0x00,
                                            0x00, 0x00, 0x40, 0x01, 0x00};
static const u8 qx_msd_config_descriptor[32] = {
    0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0xC0, 0x00, 0x09, 0x04, 0x00, 0x00, 0x02, 0x08, 0x06,
    0x50, 0x00, 0x07, 0x05, 0x81, 0x02, 0x40, 0x00, 0x00, 0x07, 0x05, 0x02, 0x02, 0x40, 0x00, 0x00};

// Stored low byte first, these two values read "USBC" and "USBS" on the wire, the marks of a
// command and a status wrapper.
#define CBW_SIGNATURE 0x43425355
#define CSW_SIGNATURE 0x53425355

static u32 get_le32(const u8 *p) {
  // The top byte is widened to u32 before the shift; as an int, a byte of 0x80 or more would run
  // into the sign bit. The bytes 1F 00 00 80 give 0x8000001F.
  return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24;
}
static void put_le32(u8 *p, u32 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
  p[2] = (u8)(v >> 16);
  p[3] = (u8)(v >> 24);
}

// Only records what to open and builds the CD-ROM's run-time parameters; the medium is opened by
// init(). The device owns fname, a copy of the path, and frees it in the destructor.
usb_msd_device_c::usb_msd_device_c(usbdev_type kind, const char *filename)
    : mode(0),
      scsi_len(0),
      scsi_buf(nullptr),
      usb_len(0),
      usb_buf(nullptr),
      data_len(0),
      residue(0),
      tag(0),
      result(0),
      image_mode(HDIMAGE_MODE_FLAT),
      hdimage(nullptr),
      cdrom(nullptr),
      scsi_dev(nullptr),
      packet(nullptr),
      sr_list(nullptr),
      fname(nullptr),
      config(nullptr),
      info_txt(),
      journal() {
  type = kind;
  maxspeed = USB_SPEED_FULL;
  speed = USB_SPEED_FULL;
  if (kind == USB_DEV_TYPE_DISK) {
    snprintf(devname, sizeof(devname), "MIRVO USB HARDDRIVE");
    const char *colon = strchr(filename, ':');
    // A prefix of two or more characters before the first colon is an image mode. With a single
    // character, as in "C:\disk.img", the colon belongs to a drive letter and the whole string is
    // the path in flat mode.
    if (colon != nullptr && colon - filename > 1) {
      std::string mode_name(filename, (size_t)(colon - filename));
      int m = SIM ? SIM->hdimage_get_mode(mode_name.c_str()) : -1;
      image_mode = m < 0 ? 0xFF : (u8)m;  // 0xFF: no such mode; init() refuses it
      fname = strdup(colon + 1);
    } else {
      fname = strdup(filename);
    }
  } else {
    snprintf(devname, sizeof(devname), "MIRVO USB CDROM");
    fname = strdup(filename);
    qx_list_c *usb_rt =
        SIM ? static_cast<qx_list_c *>(SIM->get_param("menu.runtime.usb")) : nullptr;
    char name[24], label[48];
    snprintf(name, sizeof(name), "cdrom%d", ++usb_cdrom_count);
    snprintf(label, sizeof(label), "USB CD-ROM #%d Configuration", usb_cdrom_count);
    config = new qx_list_c(usb_rt, name, label, 2);
    config->set_options(qx_list_c::SERIES_ASK);
    config->set_runtime_param(1);
    config->set_device_param(this);
    qx_param_string_c *path = new qx_param_string_c(config, "path", "Path", "", fname, 512);
    // Attached after construction, so the initial path does not pass through the handler.
    path->set_handler(cd_param_string_handler);
    path->set_runtime_param(1);
    qx_param_bool_c *status = new qx_param_bool_c(config, "status", "Inserted", "", 1);
    status->set_handler(cd_param_handler);
    status->set_runtime_param(1);
  }
  put("USBMS");
}

usb_msd_device_c::~usb_msd_device_c() {
  // The target was built on the image or drive object, so it goes before the object it uses.
  delete scsi_dev;
  if (hdimage != nullptr) {
    hdimage->close();
    delete hdimage;
  } else {
    delete cdrom;
    qx_list_c *usb_rt =
        SIM ? static_cast<qx_list_c *>(SIM->get_param("menu.runtime.usb")) : nullptr;
    if (config != nullptr) {
      // The list is removed through the menu only if the entry of that name is this very list.
      // Otherwise it is deleted directly, which also covers a list that never had a parent.
      if (usb_rt != nullptr && usb_rt->get_by_name(config->get_name()) == config) {
        usb_rt->remove(config->get_name());
      } else {
        delete config;
      }
    }
  }
  free(fname);
}

// Why an image file the device could not open cannot be used: the host's reason, read-only
// access when it must be written, else that the format refused it (and said why above).
static std::string image_file_problem(const char *path, bool needs_write, const char *format) {
  int fd = qx_disk_open(path, QX_DISK_READ);
  if (fd < 0) return qx_disk_error_text();
  qx_disk_close(fd);
  // Reading worked if this point is reached, so a failure now concerns write access alone.
  if (needs_write) {
    fd = qx_disk_open(path, QX_DISK_RDWR);
    if (fd < 0) return std::string("cannot open it for writing: ") + qx_disk_error_text();
    qx_disk_close(fd);
  }
  return std::string("not a usable ") + format;
}

// Opens the medium, puts a SCSI target on top of it and marks the device connected as the last
// step. Returns 1 on success; on failure it returns 0 and leaves the reason in init_problem.
// Options such as the journal must be set before, because they are used here.
int usb_msd_device_c::init() {
  init_problem.clear();
  if (type == USB_DEV_TYPE_DISK) {
    // Catches the 0xFF left by the constructor, before image_mode is used as an index into the
    // table of mode names.
    if (image_mode >= HDIMAGE_MODE_COUNT) {
      init_problem =
          std::string("could not open hard drive image file '") + fname + "': unknown image mode";
      error("%s", init_problem.c_str());
      return 0;
    }
    hdimage = DEV_hdimage_init_image(image_mode, 0, journal);
    if (hdimage == nullptr) {
      init_problem = std::string("could not open hard drive image file '") + fname +
                     "': image mode '" + hdimage_mode_names[image_mode] + "' is not supported";
      error("%s", init_problem.c_str());
      return 0;
    }
    if (hdimage->open(fname) < 0) {
      // In these three modes an image that can be read but not written is not reported as a write
      // access problem.
      bool needs_write = image_mode != HDIMAGE_MODE_UNDOABLE &&
                         image_mode != HDIMAGE_MODE_VOLATILE && image_mode != HDIMAGE_MODE_VVFAT;
      std::string format = std::string("'") + hdimage_mode_names[image_mode] + "' image";
      std::string why = hdimage->open_problem.empty()
                            ? image_file_problem(fname, needs_write, format.c_str())
                            : hdimage->open_problem;
      init_problem = std::string("could not open hard drive image file '") + fname + "': " + why;
      error("%s", init_problem.c_str());
      delete hdimage;
      // With a null pointer the destructor will not try to close an image that was never opened.
      hdimage = nullptr;
      return 0;
    }
    scsi_dev = new scsi_device_t(hdimage, 0, usb_msd_command_complete, this);
    snprintf(info_txt, sizeof(info_txt), "USB HD: path='%s', mode='%s'", fname,
             hdimage_mode_names[image_mode]);
  } else {
    cdrom = new cdrom_interface(fname);
    if (!cdrom->insert_cdrom()) {
      init_problem = std::string("could not open cdrom image file '") + fname +
                     "': " + image_file_problem(fname, false, "CD-ROM image");
      error("%s", init_problem.c_str());
      return 0;
    }
    scsi_dev = new scsi_device_t(cdrom, 0, usb_msd_command_complete, this);
    snprintf(info_txt, sizeof(info_txt), "USB CD: path='%s'", fname);
  }
  // If the state tree was registered before this call, the target created just now still joins it.
  if (sr_list != nullptr) scsi_dev->register_state(sr_list, "scsidev");
  mode = MODE_CSW_DONE;
  connected = 1;
  return 1;
}

const char *usb_msd_device_c::get_info() {
  return info_txt;
}

// Takes "journal:redo.log" and stores "redo.log", cut to the size of the buffer. Returns 0 for an
// option it does not know.
int usb_msd_device_c::set_option(const char *option) {
  if (!strncmp(option, "journal:", 8)) {
    snprintf(journal, sizeof(journal), "%s", option + 8);
    return 1;
  }
  return 0;
}

void usb_msd_device_c::handle_reset() {
  ldebug("Reset");
  mode = MODE_CSW_DONE;
}

// Drops the transfer under the current tag. With scsi_len at 0, copy_data() will not touch the
// abandoned chunk.
void usb_msd_device_c::cancel_packet(USBPacket *p) {
  (void)p;
  if (scsi_dev != nullptr) scsi_dev->scsi_cancel_io(tag);
  packet = nullptr;
  scsi_len = 0;
}

void usb_msd_device_c::register_state_specific(qx_list_c *parent) {
  sr_list = new qx_list_c(parent, "s", "USB MSD Device State", 8);
  new qx_shadow_num_c(sr_list, "mode", &mode);
  new qx_shadow_num_c(sr_list, "scsi_len", &scsi_len);
  new qx_shadow_num_c(sr_list, "usb_len", &usb_len);
  new qx_shadow_num_c(sr_list, "data_len", &data_len);
  new qx_shadow_num_c(sr_list, "residue", &residue);
  new qx_shadow_num_c(sr_list, "tag", &tag);
  new qx_shadow_num_c(sr_list, "result", &result);
}

int usb_msd_device_c::handle_control(int request, int value, int index, int length, u8 *data) {
  (void)length;
  switch (request) {
    case DeviceOutRequest | USB_REQ_CLEAR_FEATURE:
    case DeviceOutRequest | USB_REQ_SET_FEATURE: return set_remote_wakeup_feature(request, value);
    // The new address applies from here on, within the call itself.
    case DeviceOutRequest | USB_REQ_SET_ADDRESS: addr = (u8)value; return 0;
    case DeviceOutRequest | USB_REQ_SET_CONFIGURATION:
    case DeviceOutRequest | USB_REQ_SET_INTERFACE:
    case InterfaceOutRequest | USB_REQ_SET_INTERFACE: return 0;
    case EndpointOutRequest | USB_REQ_CLEAR_FEATURE:
      if (index == 0x81) return 0;
      if (value == 0) return refuse();
      return 0;
    case DeviceRequest | USB_REQ_GET_STATUS:
    case 0x8200:
      // Bit 0 says self powered and bit 1 remote wakeup, so the byte is 1 or, with wakeup on, 3.
      data[0] = (u8)(remote_wakeup * 2 + 1);
      data[1] = 0;
      return 2;
    case DeviceRequest | USB_REQ_GET_DESCRIPTOR:
      switch (value >> 8) {
        case USB_DT_DEVICE:
          memcpy(data, qx_msd_dev_descriptor, sizeof(qx_msd_dev_descriptor));
          return sizeof(qx_msd_dev_descriptor);
        case USB_DT_CONFIG:
          memcpy(data, qx_msd_config_descriptor, sizeof(qx_msd_config_descriptor));
          return sizeof(qx_msd_config_descriptor);
        case USB_DT_STRING:
          switch (value & 0xFF) {
            case 0: return set_language_ids(data);
            case 1: return set_usb_string(data, "MIRVO");
            case 2:
              if (devname[0] == '\0') return refuse();
              return set_usb_string(data, devname);
            // The serial number comes from the target, which does not exist before init() has
            // succeeded.
            case 3: return set_usb_string(data, scsi_dev ? scsi_dev->get_serial_number() : "");
            default:
              error("USB MSD handle_control: unknown string descriptor 0x%02x", value & 0xFF);
              return refuse();
          }
        case 6:
          memcpy(data, qx_msd_dev_qualifier, sizeof(qx_msd_dev_qualifier));
          return sizeof(qx_msd_dev_qualifier);
        default:
          error("USB MSD handle_control: unknown descriptor type 0x%02x", value >> 8);
          return refuse();
      }
    case DeviceRequest | USB_REQ_GET_CONFIGURATION: data[0] = 1; return 1;
    case DeviceRequest | USB_REQ_GET_INTERFACE: data[0] = 0; return 1;
    case 0xA1FE:
    // The answer is the highest unit number, not a count: 0 means a single unit, number 0.
    case 0x00FE: data[0] = 0; return 1;
    case 0x21FF:
    // The transport reset: the next packet on the OUT endpoint is again taken as a command
    // wrapper.
    case 0x00FF: mode = MODE_CSW_DONE; return 0;
    default: error("USB MSD handle_control: unknown request 0x%04x", request); return refuse();
  }
}

// Fills in the 13-byte status wrapper, so the caller must have checked the room. The tag is the
// one from the command, by which the host pairs the two.
void usb_msd_device_c::write_csw(u8 *at, u32 csw_residue) {
  put_le32(at, CSW_SIGNATURE);
  put_le32(at + 4, tag);
  put_le32(at + 8, csw_residue);
  at[12] = (u8)result;
}

// Moves bytes between the packet and the target's chunk until the packet is done or the
// command has nothing more; each exhausted chunk is refilled (or written out) at once.
void usb_msd_device_c::copy_data() {
  // The target's read and write calls can report back through command_complete() before they
  // return. A new chunk sets scsi_len again and the loop goes on; a finished command leaves it at
  // 0 and the loop ends. With 64 bytes wanted and 16 left in the chunk, 16 are copied, the chunk
  // is replaced and the other 48 follow.
  while (usb_len > 0 && scsi_len > 0) {
    u32 n = usb_len < scsi_len ? usb_len : scsi_len;
    if (mode == MODE_DATAIN)
      memcpy(usb_buf, scsi_buf, n);
    else
      memcpy(scsi_buf, usb_buf, n);
    usb_len -= n;
    scsi_len -= n;
    usb_buf += n;
    scsi_buf += n;
    // Cannot wrap below zero, as both callers limit usb_len to data_len first.
    data_len -= n;
    // All counters and pointers must be up to date before the target is called: a completion takes
    // data_len as the residue, and a new chunk overwrites scsi_buf and scsi_len.
    if (scsi_len == 0) {
      if (mode == MODE_DATAIN)
        scsi_dev->scsi_read_data(tag);
      else
        scsi_dev->scsi_write_data(tag);
    }
  }
}

// Drives the transport by mode: a command wrapper on OUT, then data in the direction it named,
// then the status on IN. A packet that does not fit the current mode is refused. Otherwise the
// return value is the number of bytes moved, which may be less than the packet holds.
int usb_msd_device_c::handle_data(USBPacket *p) {
  u8 *data = p->data;
  int len = p->len;
  switch (p->pid) {
    case USB_TOKEN_OUT: {
      usb_dump_packet(data, (unsigned)len);
      if (p->devep != 2) return refuse();
      if (mode == MODE_CSW_DONE) {
        // A command wrapper is exactly 31 bytes, and both length and signature are checked before
        // any state changes.
        if (len != 31) {
          error("bad CBW len");
          return refuse();
        }
        u32 sig = get_le32(data);
        if (sig != CBW_SIGNATURE) {
          error("bad signature %08x", sig);
          return refuse();
        }
        int lun = data[13];
        ldebug("command on LUN %d", lun);
        tag = get_le32(data + 4);
        data_len = get_le32(data + 8);
        u8 flags = data[12];
        // The mode, tag and lengths are set before the command is sent, because the command may
        // complete inside that call and command_complete() relies on them. Without data the status
        // comes next; otherwise bit 7 of the flags selects the IN direction.
        if (data_len == 0)
          mode = MODE_CSW;
        else
          mode = (flags & 0x80) ? MODE_DATAIN : MODE_DATAOUT;
        ldebug("command tag 0x%x flags %08x len %d data %d", tag, flags, data[14], data_len);
        residue = 0;
        scsi_len = 0;
        packet = nullptr;
        scsi_dev->scsi_send_command(tag, data + 15, lun);
        // A nonzero residue means the command has already ended with its data phase still open. If
        // the host announced 36 bytes and the command fails at once, residue is 36 and no data is
        // requested from the target.
        if (residue == 0) {
          if (mode == MODE_DATAIN)
            scsi_dev->scsi_read_data(tag);
          else if (mode == MODE_DATAOUT)
            scsi_dev->scsi_write_data(tag);
        }
        return 31;
      }
      if (mode == MODE_DATAOUT) {
        ldebug("data out %d/%d", len, data_len);
        // More bytes than the command announced are refused whole, which also keeps data_len from
        // wrapping.
        if ((u32)len > data_len) return refuse();
        usb_buf = data;
        usb_len = (u32)len;
        copy_data();
        // Either the target took everything or the command is over. In the second case the
        // leftover is subtracted from data_len but not from residue, so the status still tells the
        // host how much was not used.
        if (residue != 0 || usb_len == 0) {
          // A completed command takes the rest of its data phase and drops it.
          data_len -= usb_len;
          if (data_len == 0) mode = MODE_CSW;
          usb_len = 0;
          return len;
        }
        // The target wants no more bytes yet: report what it took.
        int taken = len - (int)usb_len;
        usb_len = 0;
        return taken;
      }
      error("USB MSD handle_data: unexpected mode at USB_TOKEN_OUT");
      return refuse();
    }
    case USB_TOKEN_IN:
      if (p->devep != 1) return refuse();
      if (mode == MODE_DATAIN) {
        ldebug("data in %d/%d", len, data_len);
        // Never hands out more than the command announced, even if the host offers a larger
        // buffer.
        u32 n = (u32)len < data_len ? (u32)len : data_len;
        usb_buf = data;
        usb_len = n;
        copy_data();
        // The target ran dry before the packet was full. Suppose 64 bytes are asked for and the
        // target ends after 36: residue is 28, the last 28 bytes are zeroed, data_len reaches 0
        // and the status is next. The host receives 64 bytes and learns of the 28 from the status.
        if (usb_len != 0) {
          if (residue != 0) {
            // A failed or short command pads its data phase with zero bytes.
            data_len -= usb_len;
            memset(usb_buf, 0, usb_len);
            if (data_len == 0) mode = MODE_CSW;
          } else {
            n -= usb_len;  // the target has nothing more now: a short packet
          }
          usb_len = 0;
        }
        if (n > 0) usb_dump_packet(data, n);
        return (int)n;
      }
      if (mode == MODE_CSW) {
        ldebug("command status %d tag 0x%x, len %d", result, tag, len);
        // The mode is unchanged here, so the status stays available for a later packet with enough
        // room.
        if (len < 13) return 0;
        write_csw(data, residue);
        mode = MODE_CSW_DONE;
        usb_dump_packet(data, 13);
        return 13;
      }
      if (mode == MODE_DATAOUT) {
        if (len == 13 && data_len != 0) {
          write_csw(data, residue);
          return 13;
        }
        if (len < 13 || data_len != 0) return refuse();
        // All data is in but the command cannot complete: the status waits. The packet is not
        // kept, so nothing writes into the controller's buffer later.
        info("deferring packet %p", (void *)p);
        return USB_RESULT_DEFERRED;
      }
      error("USB MSD handle_data: unexpected mode at USB_TOKEN_IN");
      return refuse();
    default: error("USB MSD handle_data: bad token"); return refuse();
  }
}

// Plain function for the target to call; init() passed the device as its self argument.
void usb_msd_device_c::usb_msd_command_complete(void *self, int reason, u32 tag, u32 arg) {
  static_cast<usb_msd_device_c *>(self)->command_complete(reason, tag, arg);
}

void usb_msd_device_c::command_complete(int reason, u32 complete_tag, u32 arg) {
  if (complete_tag != tag)
    error("usb-msd_command_complete: unexpected SCSI tag 0x%x", complete_tag);
  // The target has a chunk ready, or room for one: arg is its length, and copy_data() works
  // through it from here.
  if (reason == SCSI_REASON_DATA) {
    scsi_len = arg;
    scsi_buf = scsi_dev->scsi_get_buf(complete_tag);
    return;
  }
  ldebug("command complete %d", arg);
  // Whatever is still open in the data phase at this moment was not processed. For a completion
  // arg is the target's status, and any nonzero value becomes 1, command failed, in the status
  // wrapper.
  residue = data_len;
  result = arg != 0 ? 1 : 0;
  scsi_len = 0;
  // With data still outstanding the mode stays, and handle_data() pads or drops the rest first.
  // After a reset the device waits for a new command, and a late completion must not make it offer
  // a status.
  if (data_len == 0 && mode != MODE_CSW_DONE) mode = MODE_CSW;
}

bool usb_msd_device_c::get_inserted() {
  return scsi_dev != nullptr && scsi_dev->get_inserted();
}

// Loads or ejects the CD-ROM medium; it returns false for a hard drive or before init(). On
// loading, the drive opens the path first and the target is told only if that worked, so a failure
// leaves the target without a medium.
bool usb_msd_device_c::set_inserted(bool value) {
  if (cdrom == nullptr || scsi_dev == nullptr) return false;
  if (value) {
    qx_param_string_c *path = static_cast<qx_param_string_c *>(config->get_by_name("path"));
    if (!cdrom->insert_cdrom(path ? path->getptr() : nullptr)) return false;
    scsi_dev->set_inserted(true);
  } else {
    cdrom->eject_cdrom();
    scsi_dev->set_inserted(false);
  }
  return true;
}

// Runs when the "status" parameter is written and brings the drive in line with it. The value
// returned is the one that really applies, which can differ from the one requested.
s64 usb_msd_device_c::cd_param_handler(qx_param_c *param, int set, s64 val) {
  if (!set) return val;
  usb_msd_device_c *cd = static_cast<usb_msd_device_c *>(param->get_parent()->get_device_param());
  if (cd == nullptr) {
    genlog->panic("cd_param_string_handler: cdrom not found");
    return val;
  }
  qx_param_string_c *path = static_cast<qx_param_string_c *>(cd->config->get_by_name("path"));
  // Without a path there is nothing to insert, so a request for 1 is turned into 0.
  if (path == nullptr || usb_no_device(path->getptr())) val = 0;
  // Asking for the state the drive is already in does nothing, so a loaded medium is not opened
  // again.
  if ((val != 0) == cd->get_inserted()) return val;
  if (!cd->set_inserted(val != 0)) {
    // The medium stays out: the parameter says so too.
    static_cast<qx_param_num_c *>(param)->set(0);
    return 0;
  }
  return val;
}

// Runs when the "path" parameter is written. With the drive empty, a new path is merely accepted,
// and the medium goes in when "status" is set to 1 and set_inserted() reads the path.
const char *usb_msd_device_c::cd_param_string_handler(qx_param_string_c *param, int set,
                                                      const char *oldval, const char *val,
                                                      int maxlen) {
  (void)oldval;
  (void)maxlen;
  if (!set) return val;
  usb_msd_device_c *cd = static_cast<usb_msd_device_c *>(param->get_parent()->get_device_param());
  if (cd == nullptr) {
    genlog->panic("cd_param_string_handler: cdrom not found");
    return val;
  }
  qx_param_c *status = cd->config->get_by_name("status");
  if (usb_no_device(val)) {
    // Clearing the status parameter ejects the medium by way of cd_param_handler().
    if (status != nullptr) static_cast<qx_param_num_c *>(status)->set(0);
  } else if (cd->get_inserted()) {
    // A loaded disc cannot be swapped by writing another path: the path falls back to "none" and
    // the new name is dropped. To change discs, the path has to be set once more after that,
    // followed by the status.
    cd->error("direct path change not supported (setting to 'none')");
    param->set("none");  // which ejects the medium
    return "none";
  }
  return val;
}
