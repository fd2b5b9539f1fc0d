// The PC's 8042-compatible keyboard controller with an AT/MF keyboard on its
// first port and a PS/2 mouse (optionally with the wheel extension) on its
// auxiliary port. The guest talks to it through ports 60h (data) and 64h
// (status and command); it interrupts on IRQ 1 (keyboard byte ready) and
// IRQ 12 (mouse byte ready).
//
// Host key events arrive as internal key codes and become scan codes of the
// current set (with the 8042's set-2 to set-1 translation when it is on);
// pasted text is typed through the host keymap. A continuous system timer
// moves bytes from the internal keyboard and mouse buffers into the output
// buffer and raises the interrupts one period later. Key repeat is not
// generated: the typematic settings are stored and reported only.
#pragma once

#include "frame/types.h"
#include "platform/devmodel.h"

class qx_param_c;

#define QX_KBD_ELEMENTS 16
#define QX_MOUSE_BUFF_SIZE 48
#define QX_KBD_CONTROLLER_QSIZE 5

// Mouse modes.
#define MOUSE_MODE_RESET 10
#define MOUSE_MODE_STREAM 11
#define MOUSE_MODE_REMOTE 12
#define MOUSE_MODE_WRAP 13

// keyboard_mouse.mouse.type values.
#define QX_MOUSE_TYPE_NONE 0
#define QX_MOUSE_TYPE_PS2 1
#define QX_MOUSE_TYPE_IMPS2 2

class qx_keyb_c : public qx_keyb_stub_c {
 public:
  qx_keyb_c();
  ~qx_keyb_c() override;

  void init() override;
  void reset(unsigned type) override;
  void register_state() override;
  void after_restore_state() override;

  void gen_scancode(u32 key) override;
  void paste_bytes(u8 *data, s32 length) override;

  static u32 read_handler(void *this_ptr, u32 address, unsigned io_len);
  static void write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len);
  static void timer_handler(void *this_ptr);
  static s64 kbd_param_handler(qx_param_c *param, int set, s64 val);
  static void mouse_enq_static(void *dev, int delta_x, int delta_y, int delta_z,
                               unsigned button_state);
  static void mouse_enabled_changed_static(void *dev, unsigned enabled);

  // Set once the first controller self test has run; survives machine resets.
  static u32 kbd_initialized;

  struct {
    struct {
      u32 pare;  // status bit 7, always 0
      u32 tim;   // bit 6: timeout
      u32 auxb;  // bit 5: output byte comes from the mouse
      u32 keyl;  // bit 4: keyboard not inhibited, always 1
      u32 c_d;   // bit 3: last write went to port 64h
      u32 sysf;  // bit 2: system flag
      u32 inpb;  // bit 1: input buffer full, always 0
      u32 outb;  // bit 0: output buffer full
      u32 kbd_clock_enabled;
      u32 aux_clock_enabled;
      u32 allow_irq1;
      u32 allow_irq12;
      u8 kbd_output_buffer;
      u8 aux_output_buffer;
      u8 last_comm;
      u8 expecting_port60h;
      u8 expecting_mouse_parameter;
      u8 last_mouse_command;
      u32 timer_pending;
      u32 irq1_requested;
      u32 irq12_requested;
      u32 scancodes_translate;
      u32 expecting_scancodes_set;
      u8 current_scancodes_set;  // 0, 1, 2 for sets 1, 2, 3
      u32 bat_in_progress;
    } kbd_controller;

    struct {
      u8 type;  // keyboard_mouse.mouse.type; not saved
      u8 sample_rate;
      u8 resolution_cpmm;
      u8 scaling;
      u8 mode;
      u8 saved_mode;
      u32 enable;
      u8 button_status;  // bit 0 left, bit 1 right, bit 2 middle
      s16 delayed_dx;
      s16 delayed_dy;
      s16 delayed_dz;
      u8 im_request;
      u32 im_mode;
    } mouse;

    struct {
      int num_elements;
      u8 buffer[QX_KBD_ELEMENTS];
      int head;
      u32 expecting_typematic;
      u32 expecting_led_write;
      u8 delay;
      u8 repeat_rate;
      u8 led_status;
      u32 scanning_enabled;
    } kbd_internal_buffer;

    struct {
      int num_elements;
      u8 buffer[QX_MOUSE_BUFF_SIZE];
      int head;
    } mouse_internal_buffer;

    u8 controller_Q[QX_KBD_CONTROLLER_QSIZE];
    u32 controller_Qsize;
    // Bit i set: queue entry i came from the mouse (bytes keep their source).
    u32 controller_Qsource;
  } s;

 private:
  u32 read(u32 address, unsigned io_len);
  void write(u32 address, u32 value, unsigned io_len);
  void write_command(u8 value);
  void write_data(u8 value);
  void timer();
  unsigned periodic();

  void resetinternals(bool powerup);
  void set_kbd_clock_enable(u8 value);
  void set_aux_clock_enable(u8 value);
  void activate_timer();
  void kbd_ctrl_to_kbd(u8 value);
  void kbd_enQ(u8 scancode);
  void kbd_enQ_imm(u8 val);
  void controller_enQ(u8 data, unsigned source);
  void controller_deliver(u8 data, bool from_mouse);
  void service_paste_buf();
  void set_led_items();

  // PS/2 mouse (ps2mouse.cc).
  void kbd_ctrl_to_mouse(u8 value);
  void mouse_enQ(u8 mouse_data);
  bool mouse_enQ_packet(u8 b1, u8 b2, u8 b3, u8 b4);
  void create_mouse_packet(bool force_enq);
  void mouse_motion(int delta_x, int delta_y, int delta_z, unsigned button_state);
  void mouse_enabled_changed(unsigned enabled);
  bool ps2_mouse_present() const;
  void mouse_defaults();

  u8 *pastebuf;
  u32 pastebuf_len;
  u32 pastebuf_ptr;
  u32 pastedelay;
  u32 paste_service;
  u32 stop_paste;
  u8 keyboard_type;  // 0 xt, 1 at, 2 mf
  int timer_handle;
  int statusbar_id[3];  // NUM, CAPS, SCRL
};

extern qx_keyb_c *theKeyboard;
