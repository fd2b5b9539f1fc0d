#pragma once
// The PC's IDE controller: four ATA channels, each with a master and a slave device. A device is
// absent, a hard disk behind a disk-image object, or an ATAPI CD-ROM behind a cdrom_interface.
//
// Every command completes inside the port access that starts it (or the data-port access that
// ends a block); the only timer turns the drives' activity lights off. DMA commands only prepare
// the drive: the IDE bus master moves their data by calling bmdma_read_run/bmdma_write_run (a
// table entry's sectors at once; a packet command's units through bmdma_read_sector) and ends
// them with bmdma_complete.
//
// The code is split by concern: harddrv.cc (start-up, media, handles), harddrv_registers.cc (ports,
// data port, sector engine), harddrv_commands.cc (ATA command set), harddrv_identify.cc (identify
// blocks), harddrv_atapi.cc (packet commands), harddrv_dma.cc (bus master and activity light) and
// harddrv_state.cc (saved state).
//
// Deliberate deviations from the drive this models: every buffer index is kept inside its buffer
// (also after a restore); a CD-ROM block that cannot be read ends the command with CHECK CONDITION
// (medium error) instead of sending stale data; READ CD checks the capacity as READ(10) does; a
// transfer whose byte count does not fit the reply length is refused.

#include "frame/types.h"
#include "platform/devmodel.h"

class device_image_t;
class cdrom_interface;

// Device types of ata_drive_t::device_type.
#define QX_ATA_NONE 0
#define QX_ATA_DISK 1
#define QX_ATA_CDROM 2

// One handle per device position: channel * 2 + device; this one means none.
#define QX_ATA_NO_HANDLE 8

#define QX_ATA_BUFFER_SIZE 8196
#define QX_ATA_SAVED_BUFFER 8192
#define QX_ATAPI_PACKET_SIZE 12

// SCSI sense keys and additional sense codes the CD-ROM reports.
enum _sense {
  SENSE_NONE = 0,
  SENSE_NOT_READY = 2,
  SENSE_MEDIUM_ERROR = 3,
  SENSE_ILLEGAL_REQUEST = 5,
  SENSE_UNIT_ATTENTION = 6
};

enum _asc {
  ASC_UNRECOVERED_READ_ERROR = 0x11,
  ASC_ILLEGAL_OPCODE = 0x20,
  ASC_LOGICAL_BLOCK_OOR = 0x21,
  ASC_INV_FIELD_IN_CMD_PACKET = 0x24,
  ASC_MEDIUM_MAY_HAVE_CHANGED = 0x28,
  ASC_SAVING_PARAMETERS_NOT_SUPPORTED = 0x39,
  ASC_MEDIUM_NOT_PRESENT = 0x3A
};

// The read-error-recovery mode page (page 01h).
struct error_recovery_t {
  error_recovery_t();
  u8 data[8];
};

struct ata_regs_t {
  bool busy;
  bool drive_ready;
  bool write_fault;
  bool seek_complete;
  bool drq;
  bool corrected_data;
  bool index_pulse;
  u32 index_pulse_count;
  bool err;
  u8 error_register;
  u8 head_no;
  u8 sector_count;  // ATAPI: interrupt reason (bit 0 C/D, bit 1 I/O, bit 2 REL)
  u8 sector_no;
  u16 cylinder_no;  // ATAPI: byte-count limit
  u8 buffer[QX_ATA_BUFFER_SIZE];
  u32 buffer_size;
  u32 buffer_index;
  u32 drq_index;
  u8 current_command;
  u8 multiple_sectors;
  u8 lba_mode;
  u32 packet_dma;
  u8 mdma_mode;
  u8 udma_mode;
  bool control_reset;
  bool control_disable_irq;
  u8 reset_in_progress;
  u8 features;
  u8 hob_feature;
  u8 hob_nsector;
  u8 hob_sector;
  u8 hob_lcyl;
  u8 hob_hcyl;
  u32 num_sectors;
  bool lba48;
};

struct atapi_media_t {
  bool media_ready;
  bool cdrom_locked;
  cdrom_interface *cd;
  u32 capacity;
  s32 next_block;
  s32 blocks_remaining;
  error_recovery_t error_recovery_page;
};

struct atapi_sense_t {
  u32 sense_key;
  u8 information[4];
  u8 command_info[4];
  u8 key_specific[3];
  u8 fru;
  u8 asc;
  u8 ascq;
};

struct atapi_transfer_t {
  u8 packet_command;
  s32 drq_bytes;
  s32 bytes_remaining;
};

struct ata_drive_t {
  device_image_t *image;
  u32 device_type;
  u16 identify_data[256];
  bool identify_valid;
  // The guest may turn the disk's write cache off (SET FEATURES); IDENTIFY DEVICE reports it.
  bool write_cache;
  ata_regs_t regs;
  atapi_media_t media;
  atapi_sense_t sense;
  atapi_transfer_t packet;
  char model[41];
  int statusbar_item;
  int light_countdown;
  char cd_unit_char;
};

struct ata_channel_t {
  ata_drive_t drives[2];
  u32 drive_select;
  u16 ioaddr1;
  u16 ioaddr2;
  u8 irq;
};

class qx_hard_drive_c : public qx_hard_drive_stub_c {
 public:
  qx_hard_drive_c();
  ~qx_hard_drive_c() override;

  void init() override;
  void reset(unsigned type) override;
  void register_state() override;
  void after_restore_state() override;

  u32 get_device_handle(u8 channel, u8 device) override;
  u32 get_first_cd_handle() override;
  unsigned get_cd_media_status(u32 handle) override;
  unsigned set_cd_media_status(u32 handle, unsigned status) override;
  u32 virt_read_handler(u32 address, unsigned io_len) override;
  void virt_write_handler(u32 address, u32 value, unsigned io_len) override;
  bool bmdma_read_sector(u8 channel, u8 *buffer, u32 *sector_size) override;
  bool bmdma_write_sector(u8 channel, u8 *buffer) override;
  bool bmdma_read_run(u8 channel, u8 *buffer, u32 *size) override;
  u32 bmdma_write_run(u8 channel, u8 *buffer, u32 sectors) override;
  void bmdma_complete(u8 channel) override;

  static u32 read_handler(void *owner, u32 address, unsigned io_len);
  static void write_handler(void *owner, u32 address, u32 value, unsigned io_len);
  static void iolight_timer_handler(void *owner);
  static bool bmdma_present();

  ata_channel_t channels[4];
  u32 iolight_timer_index;
  u8 cd_count;

  ata_drive_t &selected(u8 channel) {
    return channels[channel].drives[channels[channel].drive_select];
  }

 private:
  u32 read(u32 address, unsigned io_len);
  void write(u32 address, u32 value, unsigned io_len);
  u32 read_data_port(u8 channel, u32 port, unsigned io_len);
  void write_data_port(u8 channel, u32 port, u32 value, unsigned io_len);
  void write_device_control(u8 channel, u32 value);
  void execute_command(u8 channel, u32 port, u8 command);
  void send_identify_block(u8 channel, u8 command);
  const char *selected_kind(u8 channel);

  bool init_channels();
  bool init_disk(u8 channel, u8 device, qx_list_c *list);
  void init_cdrom(u8 channel, u8 device, qx_list_c *list);
  void init_cmos();

  bool calculate_logical_address(u8 channel, s64 *sector);
  // The sector the registers address and the drive's sector count, without a check.
  s64 logical_address(u8 channel, u64 *total);
  void set_logical_address(u8 channel, s64 sector);
  void increment_address(u8 channel);
  void lba48_transform(u8 channel, bool lba48);
  bool ide_read_sector(u8 channel, u8 *buffer, u32 size);
  bool ide_write_sector(u8 channel, u8 *buffer, u32 size);
  bool transfer_sectors(u8 channel, u8 *buffer, u32 size, bool write);
  // The number of the `count` sectors moved; fewer after a failure, which aborts the command.
  u32 transfer_run(u8 channel, u8 *buffer, u32 count, bool write);
  // The whole run in one host transfer, where the image takes runs and the run needs no wrap or
  // bound check on the way; false, with nothing changed, where it must go sector by sector.
  bool transfer_run_at_once(u8 channel, u8 *buffer, u32 count, bool write);
  void raise_interrupt(u8 channel);
  void command_aborted(u8 channel, unsigned command);
  void set_signature(u8 channel, u8 device);
  void identify_drive(u8 channel);
  void identify_ATAPI_drive(u8 channel);

  void start_packet_command(u8 channel);
  void init_send_atapi_command(u8 channel, u8 command, int req_length, int alloc_length,
                               bool lazy = false);
  void ready_to_send_atapi(u8 channel);
  void atapi_cmd_error(u8 channel, _sense sense_key, _asc asc, bool show);
  void atapi_cmd_nop(u8 channel);
  void init_mode_sense_single(u8 channel, const void *src, int size);
  u32 read_packet_reply(u8 channel, unsigned io_len);
  void atapi_read(u8 channel, u32 lba, u32 length, u32 block_size, int which);
  bool load_cd_block(u8 channel, u8 *buffer);
  void eject_by_guest(u8 channel);

  void light_on(ata_drive_t &drive, bool write);
  void iolight_timer();
};

extern qx_hard_drive_c *theHardDrive;

// The names of the disk geometry translations (QX_ATA_TRANSLATION_*), which the configuration
// offers and the drive reports.
extern const char *atadevice_translation_names[];

// Bytes of the next block of a READ/WRITE MULTIPLE command.
u32 ata_multiple_block_bytes(const ata_regs_t &r);
// The name of a command whose data phase the data port refuses to read, or null.
const char *ata_data_read_refusal(u8 command);
