#pragma once
// The PC diskette controller (an 82077AA-style FDC) at ports 3F2h-3F7h, IRQ 6 and ISA DMA channel
// 2, with drives A: and B:. Media are image files or host floppy drives opened by the controller
// itself; a "vvfat:" path on a 3.5" 1.44M drive is a virtual FAT disk from the disk-image factory.
//
// Mechanical delays are modelled only by the one-shot timer "floppy": a step time per cylinder for
// seek and recalibrate, 200000 / sectors-per-track microseconds (one sector at 300 rpm) per sector,
// and 250 microseconds for the controller's own reset. Sectors are always 512 bytes. Ports 3F6h and
// 3F7h are shared with the hard-disk controller, which answers alternate status and device control.
//
// Deliberate limits: surplus command bytes and result reads never leave the 10-byte arrays, bytes
// past the 512-byte sector buffer are dropped, and writes are never let grow an image file beyond
// its medium.

#include <string>

#include "frame/types.h"
#include "platform/devmodel.h"

class qx_param_c;
class qx_param_string_c;

// One drive slot's medium.
struct floppy_t {
  int image_fd;  // -1 when no medium is open; 0 (a marker) while the medium is a virtual FAT image
  unsigned sectors_per_track;
  unsigned total_sectors;
  unsigned tracks;
  unsigned heads;
  unsigned media_type;
  u32 write_protected;
  u32 is_vvfat;
  device_image_t *vvfat_image;
};

class qx_floppy_ctrl_c : public qx_floppy_stub_c {
 public:
  qx_floppy_ctrl_c();
  ~qx_floppy_ctrl_c() override;

  void init() override;
  void reset(unsigned type) override;
  void register_state() override;
  void after_restore_state() override;
  unsigned set_media_status(unsigned drive, unsigned status) override;

  bool evaluate_media(u8 devtype_mask, unsigned type, const char *path, floppy_t *media);
  // Why the last evaluate_media refused its medium; empty for a host drive without a disk.
  std::string media_problem;
  void close_media(floppy_t *media);

  static s64 floppy_param_handler(qx_param_c *param, int set, s64 val);
  static const char *floppy_param_string_handler(qx_param_string_c *param, int set,
                                                 const char *oldval, const char *val, int maxlen);

  static u32 read_handler(void *this_ptr, u32 address, unsigned io_len);
  static void write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len);
  static void timer_handler(void *this_ptr);
  static void dma_read(u8 *data_byte);
  static void dma_write(u8 *data_byte);

  // Controller state (the names are those of the saved state).
  struct {
    u8 data_rate;
    u8 command[10];
    u8 command_index;
    u8 command_size;
    u32 command_complete;
    u8 pending_command;
    u32 multi_track;
    u32 pending_irq;
    u8 reset_sensei;
    u8 format_count;
    u8 format_fillbyte;
    u8 result[10];
    u8 result_index;
    u8 result_size;
    u8 DOR;
    u8 TDR;
    u8 cylinder[4];
    u8 head[4];
    u8 sector[4];
    u8 eot[4];
    u32 TC;
    u8 main_status_reg;
    u8 status_reg0;
    u8 status_reg1;
    u8 status_reg2;
    u8 status_reg3;
    floppy_t media[4];
    unsigned drive_count;
    u8 buffer[512];
    u32 floppy_buffer_index;
    int timer_handle;
    u32 media_present[4];
    u8 drive_type_mask[4];
    u8 DIR[4];
    u32 lock;
    u8 SRT;
    u8 HUT;
    u8 HLT;
    u8 config;
    u8 pretrk;
    u8 perp_mode;
    int status_item[2];
  } s;

 private:
  u32 read(u32 address, unsigned io_len);
  void write(u32 address, u32 value, unsigned io_len);
  void write_data_register(u8 value);
  void timer();
  void floppy_command();
  void read_write_command(unsigned drive);
  void format_command(unsigned drive);
  void enter_result_phase();
  void enter_idle_phase();
  void raise_interrupt();
  void lower_interrupt();
  u32 calculate_step_delay(unsigned drive, u8 new_cylinder);
  void reset_changeline();
  void log_position(const char *first_line);

  // Data transfer and medium access.
  void dma_read_byte(u8 *data_byte);
  void dma_write_byte(u8 *data_byte);
  void format_byte(u8 value);
  bool get_tc();
  void increment_sector();
  bool floppy_xfer(unsigned drive, u32 offset, u8 *buffer, u32 bytes, unsigned direction);
  u32 sector_offset(unsigned drive);
  u32 sector_time(unsigned drive);
  bool non_dma_mode() const { return (s.main_status_reg & 0x20) != 0; }
  unsigned selected_drive() const { return s.DOR & 0x03; }
  void report_medium(unsigned drive, const char *path);
};

extern qx_floppy_ctrl_c *theFloppyController;

// Transfer directions of floppy_xfer.
#define FROM_FLOPPY 10
#define TO_FLOPPY 11
