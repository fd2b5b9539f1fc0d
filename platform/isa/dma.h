// The two cascaded 8237 DMA controllers of a PC/AT with their page
// registers. DMA-1 serves the 8-bit channels 0-3; DMA-2 serves the 16-bit
// channels 4-7 and is the master: its channel 4 carries DMA-1's requests.
//
// A device claims a channel with two callbacks and raises its request line
// with set_DRQ; the controller then raises the hold request of the system
// object and the processor answers with raise_HLDA at each instruction
// boundary, moving exactly one unit (byte or word) per call between the
// device and guest physical memory. Priorities are fixed (lowest channel
// first); block mode is reported as unsupported and runs as single mode.
// A transfer that runs past its page (64 KiB on DMA-1, 128 KiB on DMA-2)
// wraps to the page's start, as the chip's address counter does.
#pragma once

#include "frame/types.h"
#include "platform/devmodel.h"

class qx_dma_c : public qx_dma_stub_c {
 public:
  qx_dma_c();
  ~qx_dma_c() override;

  void init() override;
  void reset(unsigned type) override;
  void register_state() override;

  bool registerDMA8Channel(unsigned channel, void (*dmaRead)(u8 *data), void (*dmaWrite)(u8 *data),
                           const char *name) override;
  bool registerDMA16Channel(unsigned channel, void (*dmaRead)(u16 *data),
                            void (*dmaWrite)(u16 *data), const char *name) override;
  bool unregisterDMAChannel(unsigned channel) override;
  bool get_TC() override { return s.TC != 0; }
  void set_DRQ(unsigned channel, unsigned level) override;
  void raise_HLDA() override;

  static u32 read_handler(void *this_ptr, u32 address, unsigned io_len);
  static void write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len);

  struct channel_t {
    u8 mode_type;  // 0 demand, 1 single, 2 block, 3 cascade
    u8 address_decrement;
    u8 autoinit_enable;
    u8 transfer_type;  // 0 verify, 1 write to memory, 2 read from memory, 3 undefined
    u16 base_address;
    u16 current_address;
    u16 base_count;
    u16 current_count;
    u8 page_reg;
    u32 connected;
  };

  struct controller_t {
    u32 DRQ[4];
    u32 DACK[4];
    u32 mask[4];
    u32 flip_flop;
    u8 status_reg;
    u8 command_reg;
    u32 ctrl_disabled;
    channel_t chan[4];
  };

  struct {
    controller_t dma[2];
    u32 HLDA;
    u32 TC;
    u8 ext_page_reg[16];
  } s;

  struct {
    void (*dmaRead8)(u8 *data_byte);
    void (*dmaWrite8)(u8 *data_byte);
    void (*dmaRead16)(u16 *data_word);
    void (*dmaWrite16)(u16 *data_word);
  } h[4];

 private:
  u32 read(u32 address, unsigned io_len);
  void write(u32 address, u32 value, unsigned io_len);
  void write_byte(u32 address, u8 value);
  void control_HRQ(u8 ma_sl);
  void reset_controller(unsigned num);

  // A transfer past its page has been logged, per controller (once a run).
  bool boundary_reported[2] = {false, false};
};

extern qx_dma_c *theDmaDevice;
