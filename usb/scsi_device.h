#pragma once
// A SCSI target for one logical unit backed by a disk image (512-byte blocks) or a CD-ROM medium
// (2048-byte blocks). The owner (the USB mass-storage device) starts a command by tag, then
// moves its data chunk by chunk (at most 128 KB each); every step reports to the owner through
// one completion callback, always before the call that started the step returns.

#include "frame/logio.h"
#include "frame/types.h"

class cdrom_interface;
class device_image_t;
class qx_list_c;

enum scsidev_type { SCSIDEV_TYPE_DISK = 0, SCSIDEV_TYPE_CDROM = 1 };

// Callback reasons.
#define SCSI_REASON_DONE 0  // argument: the SCSI status
#define SCSI_REASON_DATA 1  // argument: bytes ready (read) or wanted (write) in the buffer

#define SENSE_NO_SENSE 0
#define SENSE_NOT_READY 2
#define SENSE_HARDWARE_ERROR 4
#define SENSE_ILLEGAL_REQUEST 5

#define STATUS_GOOD 0
#define STATUS_CHECK_CONDITION 2

#define SCSI_DMA_BUF_SIZE 131072

typedef void (*scsi_completionfn)(void *opaque, int reason, u32 tag, u32 arg);

class scsi_device_t;

struct SCSIRequest {
  scsi_device_t *dev;
  u32 tag;
  u64 sector;
  u32 sector_count;  // 0xFFFFFFFF: a prepared reply not yet handed over
  u32 buf_len;
  u8 dma_buf[SCSI_DMA_BUF_SIZE];
  int status;
  SCSIRequest *next;
};

class scsi_device_t : public logfunctions {
 public:
  scsi_device_t(device_image_t *hdimage, int tcq, scsi_completionfn completion,
                void *completion_data);
  scsi_device_t(cdrom_interface *cdrom, int tcq, scsi_completionfn completion,
                void *completion_data);
  virtual ~scsi_device_t();

  void register_state(qx_list_c *parent, const char *name);
  s32 scsi_send_command(u32 tag, u8 *buf, int lun);
  void scsi_command_complete(SCSIRequest *r, int status, int sense);
  void scsi_cancel_io(u32 tag);
  void scsi_read_complete(void *req, int ret);
  void scsi_read_data(u32 tag);
  void scsi_write_complete(void *req, int ret);
  int scsi_write_data(u32 tag);
  u8 *scsi_get_buf(u32 tag);
  const char *get_serial_number() { return drive_serial_str; }
  void set_inserted(bool value);
  bool get_inserted() { return inserted != 0; }

  // Blocks of the medium now; 0 when its size is unknown or no medium is present.
  u64 block_count();

 private:
  SCSIRequest *scsi_new_request(u32 tag);
  void scsi_remove_request(SCSIRequest *r);
  SCSIRequest *scsi_find_request(u32 tag);
  bool range_valid(u64 lba, u32 count);
  int inquiry(SCSIRequest *r, const u8 *cmd, int lun, u32 len);
  int mode_sense(SCSIRequest *r, const u8 *cmd, u32 len);

  int type;
  device_image_t *hdimage;
  cdrom_interface *cdrom;
  SCSIRequest *requests;
  int cluster_size;
  u64 max_lba;
  int sense;
  int tcq;
  scsi_completionfn completion;
  void *completion_data;
  int locked;
  int inserted;
  char drive_serial_str[21];
};
