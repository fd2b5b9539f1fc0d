#pragma once
// IDE function of the PIIX3 (PCI device 1, function 1): the configuration space of the two IDE
// channels and one bus-master DMA engine per channel.
//
// The ATA controller runs the commands; this function only moves the data phase of DMA commands.
// Once the guest sets the start bit, the channel's timer walks the physical region descriptor (PRD)
// table in guest memory, one entry per timer step: it asks the drive for the entry's sectors (or
// hands them over) in one bulk call through the channel buffer and copies them to or from guest
// memory with bulk copies, and after the end-of-table entry it tells the drive to complete, which
// raises the channel's IRQ. The pacing of the steps grows with each entry's byte count.
//
// The channel buffer positions are offsets into the 128 KB buffer; unconsumed bytes move to the
// buffer start whenever an entry would not fit behind them, so no transfer leaves the buffer.
// Writes into guest memory drop the processor's decoded instructions of the pages they touch.

#include "platform/plugin.h"
#include "frame/types.h"
#include "platform/devmodel.h"

#define QX_PIDE_BUFFER_SIZE 0x20000

class qx_param_c;

class qx_pci_ide_c : public qx_pci_ide_stub_c {
 public:
  qx_pci_ide_c();
  ~qx_pci_ide_c() override;

  void init() override;
  void reset(unsigned type) override;
  void register_state() override;
  void after_restore_state() override;

  bool bmdma_present() override;
  void bmdma_set_irq(u8 channel) override;

  u32 pci_read_handler(u8 address, unsigned io_len) override;
  void pci_write_handler(u8 address, u32 value, unsigned io_len) override;

  static u32 read_handler(void *this_ptr, u32 address, unsigned io_len);
  static void write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len);
  static void timer_handler(void *this_ptr);
  static s64 param_save_handler(void *devptr, qx_param_c *param);
  static void param_restore_handler(void *devptr, qx_param_c *param, s64 val);

  // One engine step of the channel whose timer expired.
  void timer();

  struct channel_t {
    u32 cmd_ssbm;   // the engine runs
    u32 cmd_rwcon;  // 1: the engine writes guest memory (drive read)
    u8 status;
    u32 dtpr;
    u32 prd_current;  // 0 = table finished
    int timer_index;
    u8 *buffer;
    u32 buffer_top;  // offset: end of the data delivered (read) or fetched from memory (write)
    u32 buffer_idx;  // offset: start of the data not yet moved on
  };

  const channel_t &channel(unsigned ch) const { return s.bmdma[ch & 1]; }
  u32 get_bmdma_addr() const { return s.bmdma_addr; }
  const u8 *get_pci_conf() const { return pci_conf; }

 private:
  u32 read(u32 address, unsigned io_len);
  void write(u32 address, u32 value, unsigned io_len);
  void step(unsigned ch);
  void copy_to_memory(u32 addr, const u8 *src, u32 size);
  void copy_from_memory(u32 addr, u8 *dst, u32 size);
  // Moves the unconsumed bytes of the channel buffer to its start when `room` more bytes would not
  // fit behind them.
  void make_room(channel_t &c, u32 room);

  u8 pci_conf[256];
  struct {
    u32 bmdma_addr;
    channel_t bmdma[2];
  } s;
};

extern qx_pci_ide_c *thePciIdeController;
