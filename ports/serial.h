#pragma once
// Four 16550-compatible UARTs, COM1 to COM4, served by one device object.
//
// Each enabled port answers eight byte-wide registers, raises its ISA line through the interrupt
// controller, paces transmission and reception with three one-shot timers (transmit, receive
// poll, character time-out) and exchanges bytes with a host back end: nothing, an output file, a
// TCP socket, a local stream socket standing in for a named pipe, or the built-in serial mouse.
// Character times count data bits only (no start, stop or parity bits); the receive poll starts
// the first time the guest leaves the divisor latch. The line is lowered whenever one port has
// no source left, even when another port sharing the line still asserts it.
//
// The code is split by concern: serial_uart.cc (registers, interrupts, FIFOs, timers),
// serial_backends.cc (opening, sending to, polling and closing the host channels),
// serial_mouse.cc (mouse detection and packets) and serial_state.cc (start-up and saved state).
//
// Deliberate deviations: bytes that pass through a back end are logged at debug level only (a
// serial console carries passwords); a socket server binds 127.0.0.1 when "dev" names no host,
// logs the peer it accepts and warns when its address is not a loopback address; a socket
// descriptor 0 counts as connected; a socket or pipe peer that does not read never holds up the
// machine (its output waits in a bounded queue, then is dropped and counted); a client whose
// server is not there says so on standard error as well; a restored state keeps the FIFO counts,
// the mouse queue and the bit rate within what the device can hold, so a damaged saved state cannot
// overrun them.

#include <cstdio>

#include "frame/types.h"
#include "platform/devmodel.h"
#include "ports/serial_backlog.h"

#define QX_SERIAL_MAXDEV 4
#define QX_SERIAL_FIFO_SIZE 16
#define QX_MOUSE_BUFF_SIZE 48

enum qx_serial_host_mode_t {
  QX_SER_MODE_NULL,
  QX_SER_MODE_FILE,
  QX_SER_MODE_MOUSE,
  QX_SER_MODE_SOCKET,
  QX_SER_MODE_PIPE
};

// Kinds of qx_serial_c::raise_interrupt.
enum {
  QX_SER_INT_IER = 0,
  QX_SER_INT_RXDATA = 1,
  QX_SER_INT_TXHOLD = 2,
  QX_SER_INT_RXLSTAT = 3,
  QX_SER_INT_MODSTAT = 4,
  QX_SER_INT_FIFO = 5
};

// Mouse types of keyboard_mouse.mouse.type that the serial mouse serves.
#define QX_MOUSE_TYPE_SERIAL 3
#define QX_MOUSE_TYPE_SERIAL_WHEEL 4
#define QX_MOUSE_TYPE_SERIAL_MSYS 5

struct qx_com_port_t {
  u32 ls_interrupt, ms_interrupt, rx_interrupt, tx_interrupt, fifo_interrupt;
  u32 ls_ipending, ms_ipending, rx_ipending, fifo_ipending;

  u8 irq;
  u8 rx_fifo_end;
  u8 tx_fifo_end;

  s32 baudrate;
  u32 tx_timer_handle, rx_timer_handle, fifo_timer_handle;
  s32 rx_pollstate;

  qx_serial_host_mode_t host_mode;
  FILE *output_file;
  int socket_id;    // -1: none
  int pipe_handle;  // -1: none

  u8 rxbuffer;
  u8 thrbuffer;

  struct {
    u32 rxdata_enable, txhold_enable, rxlstat_enable, modstat_enable;
  } int_enable;
  struct {
    u32 ipending;
    u8 int_ID;
  } int_ident;
  struct {
    u32 enable;
    u8 rxtrigger;
  } fifo_cntl;
  struct {
    u8 wordlen_sel;
    u32 stopbits, parity_enable, evenparity_sel, stick_parity, break_cntl, dlab;
  } line_cntl;
  struct {
    u32 dtr, rts, out1, out2, local_loopback;
  } modem_cntl;
  struct {
    u32 rxdata_ready, overrun_error, parity_error, framing_error, break_int, thr_empty, tsr_empty,
        fifo_error;
  } line_status;
  struct {
    u32 delta_cts, delta_dsr, ri_trailedge, delta_dcd, cts, dsr, ri, dcd;
  } modem_status;

  u8 scratch;
  u8 tsrbuffer;
  u8 rx_fifo[QX_SERIAL_FIFO_SIZE];
  u8 tx_fifo[QX_SERIAL_FIFO_SIZE];
  u8 divisor_lsb;
  u8 divisor_msb;
};

class qx_serial_c : public qx_devmodel_c {
 public:
  qx_serial_c();
  ~qx_serial_c() override;

  void init() override;
  void reset(unsigned type) override;
  void register_state() override;
  void after_restore_state() override;

  static u32 read_handler(void *this_ptr, u32 address, unsigned io_len);
  static void write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len);
  static void tx_timer_handler(void *this_ptr);
  static void rx_timer_handler(void *this_ptr);
  static void fifo_timer_handler(void *this_ptr);
  static void mouse_enq_static(void *dev, int dx, int dy, int dz, unsigned button_state);

  void raise_interrupt(u8 port, int kind);
  void lower_interrupt(u8 port);
  void rx_fifo_enq(u8 port, u8 data);
  void mouse_enq(int dx, int dy, int dz, unsigned button_state);

  qx_com_port_t s[QX_SERIAL_MAXDEV];

  // The serial mouse (one for the whole device).
  s32 detect_mouse;  // 0 idle, 1 DTR raised with RTS low, 2 RTS raised after that
  s32 mouse_com;     // port index in mouse mode, -1 when none
  s32 serial_mouse_type;
  s32 mouse_delayed_dx, mouse_delayed_dy, mouse_delayed_dz;
  struct {
    s32 num_elements;
    u8 buffer[QX_MOUSE_BUFF_SIZE];
    s32 head;
  } mouse_internal_buffer;

  // Output waiting for the socket or pipe peer of each port (not saved: it is the host's side).
  qx_serial_backlog_c backlog[QX_SERIAL_MAXDEV];

 private:
  u32 read(u32 address, unsigned io_len);
  void write(u32 address, u32 value, unsigned io_len);
  void write_ier(u8 port, u8 value);
  void demote(u8 port, u32 &asserted, u32 &pending);
  void write_mcr(u8 port, u8 value);
  void tx_timer();
  void rx_timer();
  void fifo_timer();
  int timer_port(u32 qx_com_port_t::*handle) const;
  void lower_if_idle(u8 port);

  void init_port(u8 port);
  void open_backend(u8 port);
  void open_socket(u8 port, const char *mode, const char *dev);
  void open_pipe(u8 port, const char *mode, const char *dev);
  void close_backend(u8 port);
  void backend_send(u8 port, u8 data);
  bool backend_receive(u8 port, u8 *data);
  void stream_send(u8 port, int fd, u8 data);

  // Mouse detection at an MCR write (before the bits are stored) and identification (later in
  // the same write, with loopback off).
  void mouse_detect(u8 port, u8 value);
  void mouse_identify(u8 port);
};

extern qx_serial_c *theSerialDevice;

// One character time of a port in microseconds (data bits only).
u32 qx_serial_char_usec(const qx_com_port_t &p);
