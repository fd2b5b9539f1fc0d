#pragma once
// NE2000-compatible Ethernet card around a DP8390 controller, on the ISA bus or as a PCI function
// (RTL8029 identity).
//
// The guest sees 16 register ports in four pages behind the command register, the remote-DMA data
// port at +10h, the reset port at +1Fh, a 32-byte address PROM at chip address 0 and 32 KB of card
// memory at chip addresses 4000h-BFFFh, which holds the receive ring and the transmit buffers.
// Frames go to and come from a network back end that the card creates from its configuration.
//
// Deliberate deviations from a loose reading of the chip: every chip-memory access is decoded byte
// by byte, so a wide access at the end of the PROM or of the memory never runs past either; a
// transmit buffer or receive ring that does not lie inside card memory drops the frame with a log
// line, so nothing outside card memory is ever touched by a guest setting or a hostile frame.
//
// Registers (ne2k_registers.cc), remote DMA and chip memory (ne2k_dma.cc), transmit and receive
// (ne2k_tx_rx.cc), the PCI function (ne2k_pci.cc), set-up and saved state (ne2k.cc).

#include "platform/plugin.h"
#include "frame/types.h"
#include "platform/devmodel.h"

class eth_pktmover_c;

#define QX_NE2K_MEMSTART (16 * 1024)
#define QX_NE2K_MEMSIZ (32 * 1024)
#define QX_NE2K_MEMEND (QX_NE2K_MEMSTART + QX_NE2K_MEMSIZ)
#define QX_NE2K_PROMSIZ 32

class qx_ne2k_c : public qx_ne2k_stub_c, public qx_pci_device_stub_c {
 public:
  qx_ne2k_c();
  ~qx_ne2k_c() override;

  void init() override;
  void reset(unsigned type) override;
  void register_state() override;
  void after_restore_state() override;

  u32 pci_read_handler(u8 address, unsigned io_len) override;
  void pci_write_handler(u8 address, u32 value, unsigned io_len) override;

  static u32 read_handler(void *this_ptr, u32 address, unsigned io_len);
  static void write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len);
  static void tx_timer_handler(void *this_ptr);
  static void rx_handler(void *arg, const void *buf, unsigned len);

  // One whole Ethernet frame from the back end (destination first, no frame check sequence).
  void rx_frame(const void *buf, unsigned len);

  // The chip's address space, little endian; bytes outside PROM and memory read FFh.
  u32 chipmem_read(u32 address, unsigned io_len);
  void chipmem_write(u32 address, u32 value, unsigned io_len);

  // Multicast hash index 0-63 of a destination address.
  static unsigned mcast_index(const u8 *dst);

  // For the tests and the monitor.
  const u8 *card_memory() const { return mem; }
  const u8 *address_prom() const { return prom; }
  const u8 *get_pci_conf() const { return pci_conf; }
  u32 get_io_base() const { return io_base; }
  bool pci_function() const { return is_pci != 0; }
  eth_pktmover_c *get_backend() const { return backend; }

  // Register state; the names are those of the saved state. Flags are 0 or 1.
  struct state_t {
    // CR
    u32 stop, start, tx_packet;
    u8 rdma_cmd, pgsel;
    // ISR
    u32 pkt_rx, pkt_tx, rx_err, tx_err, overwrite, cnt_oflow, rdma_done, reset;
    // IMR
    u32 rx_inte, tx_inte, rxerr_inte, txerr_inte, overw_inte, cofl_inte, rdma_inte;
    // DCR
    u32 wdsize, endian, longaddr, loop, auto_rx;
    u8 fifo_size;
    // TCR
    u32 crc_disable;
    u8 loop_cntl;
    u32 ext_stoptx, coll_prio;
    // TSR
    u32 tx_ok, collided, aborted, no_carrier, fifo_ur, cd_hbeat, ow_coll;
    // RCR
    u32 errors_ok, runts_ok, broadcast, multicast, promisc, monitor;
    // RSR
    u32 rx_ok, bad_crc, bad_falign, fifo_or, rx_missed, rx_mbit, rx_disabled, deferred;

    u16 local_dma;
    u8 page_start, page_stop, bound_ptr, tx_page_start, num_coll;
    u16 tx_bytes;
    u8 fifo;
    u16 remote_dma, remote_start, remote_bytes;
    u8 tallycnt_0, tallycnt_1, tallycnt_2;
    u8 physaddr[6];
    u8 curr_page;
    u8 mchash[8];
    u8 rempkt_ptr, localpkt_ptr;
    u16 address_cnt;
  };
  const state_t &regs() const { return s; }
  state_t &regs() { return s; }

 private:
  u32 read(u32 address, unsigned io_len);
  void write(u32 address, u32 value, unsigned io_len);

  u32 read_cr();
  void write_cr(u32 value);
  u32 page0_read(u32 offset, unsigned io_len);
  void page0_write(u32 offset, u32 value, unsigned io_len);
  void page0_write_byte(u32 offset, u8 value);
  u32 page1_read(u32 offset, unsigned io_len);
  void page1_write(u32 offset, u32 value, unsigned io_len);
  u32 page2_read(u32 offset, unsigned io_len);
  void page2_write(u32 offset, u32 value, unsigned io_len);
  u32 page3_read(u32 offset, unsigned io_len);
  void page3_write(u32 offset, u32 value, unsigned io_len);

  u32 asic_read(unsigned io_len);
  void asic_write(u32 value, unsigned io_len);
  void advance_remote_dma(unsigned io_len);
  u8 chipmem_read_byte(u32 address);
  void chipmem_write_byte(u32 address, u8 value);

  // False when the command write ends with the request (a stopped card with nothing to send).
  bool transmit_request();
  void tx_timer();
  // Whether the ring registers place the whole ring, CURR and BNRY inside card memory.
  bool ring_inside_memory() const;
  // Whether the transmit buffer lies inside card memory.
  bool tx_buffer_inside_memory() const;

  void pci_setup();
  void remap_bar0();

  // True when an ISR bit 0-6 is set together with its enable.
  bool interrupt_pending() const;
  void raise_interrupt();
  void lower_interrupt();

  state_t s;
  u8 prom[QX_NE2K_PROMSIZ];
  u8 mem[QX_NE2K_MEMSIZ];
  u8 macaddr[6];
  u32 io_base;
  u32 isa_irq;
  int tx_timer_handle;
  u32 tx_timer_active;
  u32 is_pci;
  u8 devfunc;
  u8 pci_conf[256];
  eth_pktmover_c *backend;
};

extern qx_ne2k_c *theNE2kDevice;
