#pragma once
// What the devices need of the display back end: lights in the status bar (drives, keyboard
// LEDs, USB controllers), the drive buttons of the tool bar, the speaker's beep, the mouse-capture
// bitmap, the event pump of the device manager's tick and the display's shut-down. The display
// (ui/) implements it and becomes `qx_display` when it is made the current display; while there is
// none `qx_display` is null, and every caller checks it.

class qx_display_port_c {
 public:
  // A status-bar light labelled `text`; its number, or -1 when the bar is full.
  virtual int register_statusitem(const char *text) = 0;
  // `w` shows a write (a different colour) where the display has one.
  virtual void statusbar_setitem(int element, bool active, bool w = false) = 0;
  virtual void update_drive_status_buttons() = 0;
  virtual void beep_on(float frequency) = 0;
  virtual void beep_off() = 0;
  virtual void mouse_capture_changed(bool enabled) = 0;
  virtual void handle_events() = 0;
  virtual void cleanup() = 0;
  virtual void exit() = 0;

 protected:
  ~qx_display_port_c() = default;
};

extern qx_display_port_c *qx_display;
