// The SCSI target behind the USB mass-storage device: command decoding, the replies of the
// commands it supports, and chunked reads and writes of the disk image or CD-ROM medium. A read
// or write whose last block lies past the end of the medium is refused before any byte moves.
#include "usb/scsi_device.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "frame/paramtree.h"
#include "storage/ata/cdrom.h"
#include "storage/images/hdimage.h"

static SCSIRequest *free_requests = nullptr;
static u32 serial_number = 12345678;

static u32 be16(const u8 *p) {
  return (u32)p[0] << 8 | p[1];
}
static u32 be32(const u8 *p) {
  return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}
static u64 be64(const u8 *p) {
  return (u64)be32(p) << 32 | be32(p + 4);
}
static void put_be32(u8 *p, u32 v) {
  p[0] = (u8)(v >> 24);
  p[1] = (u8)(v >> 16);
  p[2] = (u8)(v >> 8);
  p[3] = (u8)v;
}

scsi_device_t::scsi_device_t(device_image_t *image, int tcq_flag, scsi_completionfn fn, void *data)
    : type(SCSIDEV_TYPE_DISK),
      hdimage(image),
      cdrom(nullptr),
      requests(nullptr),
      cluster_size(1),
      max_lba(image->hd_size / 512 - 1),
      sense(SENSE_NO_SENSE),
      tcq(tcq_flag),
      completion(fn),
      completion_data(data),
      locked(0),
      inserted(1) {
  snprintf(drive_serial_str, sizeof(drive_serial_str), "%u", serial_number++);
  put("SCSID");
}

scsi_device_t::scsi_device_t(cdrom_interface *cd, int tcq_flag, scsi_completionfn fn, void *data)
    : type(SCSIDEV_TYPE_CDROM),
      hdimage(nullptr),
      cdrom(cd),
      requests(nullptr),
      cluster_size(4),
      max_lba((u32)(cd->capacity() - 1)),
      sense(SENSE_NO_SENSE),
      tcq(tcq_flag),
      completion(fn),
      completion_data(data),
      locked(0),
      inserted(1) {
  snprintf(drive_serial_str, sizeof(drive_serial_str), "%u", serial_number++);
  put("SCSIC");
}

scsi_device_t::~scsi_device_t() {
  while (requests != nullptr) {
    SCSIRequest *next = requests->next;
    delete requests;
    requests = next;
  }
  while (free_requests != nullptr) {
    SCSIRequest *next = free_requests->next;
    delete free_requests;
    free_requests = next;
  }
}

void scsi_device_t::register_state(qx_list_c *parent, const char *name) {
  qx_list_c *list = new qx_list_c(parent, name, "", 1);
  new qx_shadow_num_c(list, "sense", &sense);
}

u64 scsi_device_t::block_count() {
  if (type == SCSIDEV_TYPE_DISK) return hdimage->hd_size / 512;
  return inserted ? cdrom->capacity() : 0;
}

// The whole range must lie on the medium; a medium of unknown size has no valid block.
bool scsi_device_t::range_valid(u64 lba, u32 count) {
  u64 blocks = block_count();
  return lba < blocks && count <= blocks - lba;
}

void scsi_device_t::set_inserted(bool value) {
  inserted = value ? 1 : 0;
  if (type == SCSIDEV_TYPE_CDROM && inserted) max_lba = (u32)(cdrom->capacity() - 1);
}

SCSIRequest *scsi_device_t::scsi_new_request(u32 tag) {
  SCSIRequest *r;
  if (free_requests != nullptr) {
    r = free_requests;
    free_requests = r->next;
  } else {
    r = new SCSIRequest;
  }
  r->dev = this;
  r->tag = tag;
  r->sector = 0;
  r->sector_count = 0;
  r->buf_len = 0;
  r->status = 0;
  r->next = requests;
  requests = r;
  return r;
}

void scsi_device_t::scsi_remove_request(SCSIRequest *r) {
  SCSIRequest **link = &requests;
  while (*link != nullptr && *link != r) link = &(*link)->next;
  if (*link == nullptr) {
    error("orphaned request");
  } else {
    *link = r->next;
  }
  r->next = free_requests;
  free_requests = r;
}

SCSIRequest *scsi_device_t::scsi_find_request(u32 tag) {
  for (SCSIRequest *r = requests; r != nullptr; r = r->next) {
    if (r->tag == tag) return r;
  }
  return nullptr;
}

void scsi_device_t::scsi_command_complete(SCSIRequest *r, int status, int sense_key) {
  u32 tag = r->tag;
  ldebug("command complete tag=0x%x status=%d sense=%d", tag, status, sense_key);
  sense = sense_key;
  scsi_remove_request(r);
  completion(completion_data, SCSI_REASON_DONE, tag, (u32)status);
}

void scsi_device_t::scsi_cancel_io(u32 tag) {
  ldebug("cancel tag=0x%x", tag);
  SCSIRequest *r = scsi_find_request(tag);
  if (r != nullptr) scsi_remove_request(r);
}

u8 *scsi_device_t::scsi_get_buf(u32 tag) {
  SCSIRequest *r = scsi_find_request(tag);
  if (r == nullptr) {
    error("bad buffer tag 0x%x", tag);
    return nullptr;
  }
  return r->dma_buf;
}

void scsi_device_t::scsi_read_complete(void *req, int ret) {
  SCSIRequest *r = static_cast<SCSIRequest *>(req);
  if (ret) {
    error("IO error");
    scsi_command_complete(r, STATUS_CHECK_CONDITION, SENSE_HARDWARE_ERROR);
    return;
  }
  ldebug("data ready tag=0x%x len=%d", r->tag, r->buf_len);
  completion(completion_data, SCSI_REASON_DATA, r->tag, r->buf_len);
}

void scsi_device_t::scsi_read_data(u32 tag) {
  SCSIRequest *r = scsi_find_request(tag);
  if (r == nullptr) {
    error("bad read tag 0x%x", tag);
    sense = SENSE_HARDWARE_ERROR;
    completion(completion_data, SCSI_REASON_DONE, tag, STATUS_CHECK_CONDITION);
    return;
  }
  if (r->sector_count == 0xFFFFFFFF) {
    ldebug("read buf_len=%d", r->buf_len);
    r->sector_count = 0;
    completion(completion_data, SCSI_REASON_DATA, tag, r->buf_len);
    return;
  }
  ldebug("read sector_count=%d", r->sector_count);
  if (r->sector_count == 0) {
    scsi_command_complete(r, STATUS_GOOD, SENSE_NO_SENSE);
    return;
  }
  u32 n = SCSI_DMA_BUF_SIZE / (512 * cluster_size);
  if (n > r->sector_count) n = r->sector_count;
  r->buf_len = n * 512 * cluster_size;
  if (type == SCSIDEV_TYPE_DISK) {
    if (hdimage->_lseeki64((s64)(r->sector * 512), 0) < 0) {
      error("could not lseek() hard drive image file");
      scsi_command_complete(r, STATUS_CHECK_CONDITION, SENSE_HARDWARE_ERROR);
      return;
    }
    if (hdimage->read(r->dma_buf, r->buf_len) < (s64)r->buf_len) {
      error("could not read() hard drive image file");
      scsi_command_complete(r, STATUS_CHECK_CONDITION, SENSE_HARDWARE_ERROR);
      return;
    }
  } else {
    for (u32 i = 0; i < n; i++) {
      if (!cdrom->read_block(r->dma_buf + i * 2048, (u32)(r->sector + i), 2048)) {
        scsi_command_complete(r, STATUS_CHECK_CONDITION, SENSE_HARDWARE_ERROR);
        return;
      }
    }
  }
  r->sector += n;
  r->sector_count -= n;
  scsi_read_complete(r, 0);
}

void scsi_device_t::scsi_write_complete(void *req, int ret) {
  SCSIRequest *r = static_cast<SCSIRequest *>(req);
  if (ret) {
    error("IO error");
    scsi_command_complete(r, STATUS_CHECK_CONDITION, SENSE_HARDWARE_ERROR);
    return;
  }
  if (r->sector_count == 0) {
    scsi_command_complete(r, STATUS_GOOD, SENSE_NO_SENSE);
    return;
  }
  // In 64 bits: a count of 8 M blocks or more would wrap a 32-bit product.
  u64 want = (u64)r->sector_count * 512;
  r->buf_len = want < SCSI_DMA_BUF_SIZE ? (u32)want : SCSI_DMA_BUF_SIZE;
  ldebug("write complete tag=0x%x more=%d", r->tag, r->buf_len);
  completion(completion_data, SCSI_REASON_DATA, r->tag, r->buf_len);
}

int scsi_device_t::scsi_write_data(u32 tag) {
  ldebug("write data tag=0x%x", tag);
  SCSIRequest *r = scsi_find_request(tag);
  if (r == nullptr) {
    error("bad write tag 0x%x", tag);
    sense = SENSE_HARDWARE_ERROR;
    completion(completion_data, SCSI_REASON_DONE, tag, STATUS_CHECK_CONDITION);
    return 1;
  }
  if (type == SCSIDEV_TYPE_CDROM) {
    error("CD-ROM: write not supported");
    scsi_command_complete(r, STATUS_CHECK_CONDITION, SENSE_HARDWARE_ERROR);
    return 0;
  }
  u32 n = r->buf_len / 512;
  if (n == 0) {
    scsi_write_complete(r, 0);
    return 0;
  }
  if (hdimage->_lseeki64((s64)(r->sector * 512), 0) < 0) {
    error("could not lseek() hard drive image file");
    scsi_command_complete(r, STATUS_CHECK_CONDITION, SENSE_HARDWARE_ERROR);
    return 0;
  }
  s64 written = hdimage->write(r->dma_buf, r->buf_len);
  r->sector += n;
  r->sector_count -= n;
  if (written < (s64)r->buf_len) {
    error("could not write() hard drive image file");
    scsi_command_complete(r, STATUS_CHECK_CONDITION, SENSE_HARDWARE_ERROR);
    return 0;
  }
  scsi_write_complete(r, 0);
  return 0;
}

int scsi_device_t::inquiry(SCSIRequest *r, const u8 *cmd, int lun, u32 len) {
  u8 *out = r->dma_buf;
  u8 peripheral = type == SCSIDEV_TYPE_CDROM ? 0x05 : 0x00;
  ldebug("inquiry (len %d)", len);
  if (cmd[1] & 2) {
    error("optional INQUIRY command support request not implemented");
    return -1;
  }
  if (cmd[1] & 1) {
    if (len < 4) {
      error("Error: Inquiry (EVPD[%02X]) buffer size %d is less than 4", cmd[2], len);
      return -1;
    }
    switch (cmd[2]) {
      case 0x00: {
        ldebug("Inquiry EVPD[Supported pages] buffer size %d", len);
        const u8 reply[7] = {peripheral, 0x00, 0x00, 0x03, 0x00, 0x80, 0x83};
        memcpy(out, reply, sizeof(reply));
        r->buf_len = sizeof(reply);
        return 0;
      }
      case 0x80: {
        ldebug("Inquiry EVPD[Serial number] buffer size %d\n", len);
        u32 n = (u32)strlen(drive_serial_str);
        if (n > len) n = len;
        out[0] = peripheral;
        out[1] = 0x80;
        out[2] = 0x00;
        out[3] = (u8)n;
        memcpy(out + 4, drive_serial_str, n);
        r->buf_len = 4 + n;
        return 0;
      }
      case 0x83: {
        ldebug("Inquiry EVPD[Device identification] buffer size %d", len);
        const u8 head[8] = {peripheral, 0x83, 0x00, 0x0D, 0x02, 0x00, 0x00, 0x0A};
        memcpy(out, head, sizeof(head));
        memcpy(out + 8, "SCSI drive", 10);
        r->buf_len = 18;
        return 0;
      }
      default:
        error("Error: unsupported Inquiry (EVPD[%02X]) buffer size %d", cmd[2], len);
        return -1;
    }
  }
  if (cmd[2] != 0) {
    error("Error: Inquiry (STANDARD) page or code is non-zero [%02X]", cmd[2]);
    return -1;
  }
  if (len < 5) {
    error("Error: Inquiry (STANDARD) buffer size %d is less than 5", len);
    return -1;
  }
  if (len < 36)
    error("Error: Inquiry (STANDARD) buffer size %d is less than 36 (TODO: only 5 required)", len);
  if (len > 256) len = 256;
  u8 data[256] = {};
  data[0] = lun != 0 ? 0x7F : peripheral;
  data[1] = type == SCSIDEV_TYPE_CDROM ? 0x80 : 0x00;
  data[2] = 3;
  data[3] = 2;
  data[4] = (u8)(len - 5);
  data[7] = tcq ? 0x12 : 0x10;
  memcpy(data + 8, "MIRVO  ", 8);
  if (data[0] != 0x7F)
    memcpy(data + 16, type == SCSIDEV_TYPE_CDROM ? "MIRVO CD-ROM   " : "MIRVO HARDDISK ", 16);
  memcpy(data + 32, "1.0", 4);
  memcpy(out, data, len);
  r->buf_len = len;
  return 0;
}

int scsi_device_t::mode_sense(SCSIRequest *r, const u8 *cmd, u32 len) {
  int page = cmd[2] & 0x3F;
  bool ten = cmd[0] == 0x5A;
  ldebug("mode sense (page %d, len %d)", page, len);
  u8 data[128] = {};
  u32 at = ten ? 8 : 4;
  u8 device_param = type == SCSIDEV_TYPE_CDROM ? 0x80 : 0x00;
  if (page == 4 || page == 5) error("mode sense: page %d not implemented", page);
  if (page == 8 || page == 0x3F) {
    data[at] = 0x08;
    data[at + 1] = 0x12;
    data[at + 2] = 0x04;
    at += 20;
  }
  if ((page == 0x2A || page == 0x3F) && type == SCSIDEV_TYPE_CDROM) {
    const u8 caps[22] = {0x2A, 0x14, 0x03, 0x00, 0x7F, 0xFF, (u8)(locked ? 0x2F : 0x2D),
                         0x00, 0x22, 0x60, 0x00, 0x00, 0x08, 0x00,
                         0x0B, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x0B,
                         0x00};
    memcpy(data + at, caps, sizeof(caps));
    at += sizeof(caps);
  }
  if (ten) {
    data[0] = (u8)((at - 2) >> 8);
    data[1] = (u8)(at - 2);
    data[3] = device_param;
  } else {
    data[0] = (u8)(at - 1);
    data[2] = device_param;
  }
  if (at > len) at = len;
  memcpy(r->dma_buf, data, at);
  r->buf_len = at;
  return 0;
}

s32 scsi_device_t::scsi_send_command(u32 tag, u8 *buf, int lun) {
  SCSIRequest *r = scsi_find_request(tag);
  if (r != nullptr) {
    error("tag 0x%x already in use", tag);
    scsi_cancel_io(tag);
  }
  r = scsi_new_request(tag);
  u8 *out = r->dma_buf;
  int code = buf[0];
  ldebug("command: lun=%d tag=0x%x data=0x%02x", lun, tag, code);
  u64 lba;
  u32 len;
  switch (code >> 5) {
    case 0:
      lba = (u64)(buf[1] & 0x1F) << 16 | be16(buf + 2);
      len = buf[4];
      break;
    case 1:
    case 2:
      lba = be32(buf + 2);
      len = be16(buf + 7);
      break;
    case 4:
      lba = be64(buf + 2);
      len = be32(buf + 10);
      break;
    case 5:
      lba = be32(buf + 2);
      len = be32(buf + 6);
      break;
    default:
      error("Unsupported command length, command %x", code);
      scsi_command_complete(r, STATUS_CHECK_CONDITION, SENSE_ILLEGAL_REQUEST);
      return 0;
  }
  if (lun == 0) lun = buf[1] >> 5;
  if (lun != 0) {
    error("unimplemented LUN %d", lun);
    if (code != 0x03 && code != 0x12) {
      scsi_command_complete(r, STATUS_CHECK_CONDITION, SENSE_ILLEGAL_REQUEST);
      return 0;
    }
  }
  bool is_write = false;
  auto fail = [&](int key) {
    scsi_command_complete(r, STATUS_CHECK_CONDITION, key);
    return 0;
  };
  switch (code) {
    case 0x00:
      ldebug("Test Unit Ready");
      if (!inserted) return fail(SENSE_NOT_READY);
      break;
    case 0x03: {
      ldebug("request Sense (len %d)", len);
      if (len < 4) return fail(SENSE_ILLEGAL_REQUEST);
      if (len >= 18 && sense == SENSE_NOT_READY) {
        const u8 reply[18] = {0xF0, 0, 0x02, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x3A, 0, 0, 0, 0, 0};
        memcpy(out, reply, sizeof(reply));
        r->buf_len = 18;
      } else {
        const u8 reply[4] = {0xF0, 0, (u8)sense, 0};
        memcpy(out, reply, sizeof(reply));
        r->buf_len = 4;
      }
      break;
    }
    case 0x08:
    case 0x28:
    case 0x88:
    case 0x0A:
    case 0x2A:
    case 0x8A:
      is_write = (code & 0x0F) == 0x0A;
      ldebug(is_write ? "Write (sector %lld, count %d)" : "Read (sector %lld, count %d)",
             (long long)lba, len);
      // Nothing moves unless every block of the range lies on the medium.
      if (!range_valid(lba, len)) return fail(SENSE_HARDWARE_ERROR);
      r->sector = lba;
      r->sector_count = len;
      break;
    case 0x12:
      if (inquiry(r, buf, lun, len) < 0) return fail(SENSE_ILLEGAL_REQUEST);
      break;
    case 0x16:
    case 0x17:
      info(code == 0x16 ? "Reserve(6)" : "Release(6)");
      if (buf[1] & 1) return fail(SENSE_ILLEGAL_REQUEST);
      break;
    case 0x1A:
    case 0x5A: mode_sense(r, buf, len); break;
    case 0x1B:
      info("Start Stop Unit");
      if (type == SCSIDEV_TYPE_CDROM && (buf[4] & 3) == 2) {
        cdrom->eject_cdrom();
        inserted = 0;
      }
      break;
    case 0x1E:
      info("Prevent Allow Medium Removal (prevent = %d)", buf[4] & 3);
      locked = buf[4] & 1;
      break;
    case 0x23:
    case 0x25: {
      u64 blocks = type == SCSIDEV_TYPE_DISK ? hdimage->hd_size / 512 : cdrom->capacity();
      if (code == 0x23) {
        info("READ FORMAT CAPACITIES (MMC)");
        u8 reply[12] = {0, 0, 0, 0x0C};
        put_be32(reply + 4, (u32)blocks);
        reply[8] = 0x02;
        reply[10] = (u8)(2 * cluster_size);
        u32 n = len < 12 ? len : 12;
        memcpy(out, reply, n);
        r->buf_len = n;
      } else {
        ldebug("Read Capacity");
        if (blocks == 0) return fail(SENSE_NOT_READY);
        put_be32(out, (u32)(blocks - 1));
        out[4] = 0;
        out[5] = 0;
        out[6] = (u8)(2 * cluster_size);
        out[7] = 0;
        r->buf_len = 8;
      }
      break;
    }
    case 0x2F: info("Verify"); break;
    case 0x35:
      ldebug("Synchronize cache (sector %lld, count %d)", (long long)lba, len);
      // The whole image, whatever range the guest names: the command ends with its data on the
      // host disk.
      if (type == SCSIDEV_TYPE_DISK && hdimage->flush() < 0) {
        error("SYNCHRONIZE CACHE failed: the image '%s' could not be written to the host disk",
              hdimage->path.c_str());
        return fail(SENSE_HARDWARE_ERROR);
      }
      break;
    case 0x43: {
      if (type == SCSIDEV_TYPE_DISK) return fail(SENSE_ILLEGAL_REQUEST);
      int start_track = buf[6], format = buf[2] & 0xF, msf = (buf[1] >> 1) & 1;
      ldebug("Read TOC (track %d format %d msf %d)", start_track, format, msf);
      int toc_len = 0;
      bool ok = cdrom->read_toc(out, &toc_len, msf != 0, start_track, format);
      if (!ok || toc_len <= 0) {
        error("Read TOC error");
        return fail(SENSE_ILLEGAL_REQUEST);
      }
      r->buf_len = (u32)toc_len < len ? (u32)toc_len : len;
      break;
    }
    case 0x46:
      ldebug("Get Configuration (rt %d, maxlen %d)", buf[1] & 3, len);
      memset(out, 0, 8);
      out[7] = 0x08;
      r->buf_len = 8;
      break;
    case 0x56:
    case 0x57:
      info(code == 0x56 ? "Reserve(10)" : "Release(10)");
      if (buf[1] & 3) return fail(SENSE_ILLEGAL_REQUEST);
      break;
    case 0xA0:
      info("Report LUNs (len %d)", len);
      if (len < 16) return fail(SENSE_ILLEGAL_REQUEST);
      memset(out, 0, 16);
      out[3] = 0x08;
      r->buf_len = 16;
      break;
    default: error("Unknown SCSI command (%2.2x)", code); return fail(SENSE_ILLEGAL_REQUEST);
  }
  if (r->sector_count == 0 && r->buf_len == 0) {
    scsi_command_complete(r, STATUS_GOOD, SENSE_NO_SENSE);
    return 0;
  }
  if (r->sector_count != 0) {
    s64 bytes = (s64)r->sector_count * 512 * cluster_size;
    if (bytes > INT_MAX) bytes = INT_MAX;
    return is_write ? (s32)-bytes : (s32)bytes;
  }
  r->sector_count = 0xFFFFFFFF;
  return (s32)r->buf_len;
}
