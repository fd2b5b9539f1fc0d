// Host keymap: binds host key names and ASCII characters to internal key
// codes (platform/isa/keycodes.h). Filled once from a keymap text file by the display
// back end's start-up, read afterwards by key events and by the keyboard's
// paste function.
#pragma once

#include "frame/logio.h"
#include "frame/types.h"

#define QX_KEYMAP_UNKNOWN 0xFFFFFFFFu

// Names of the internal key codes, indexed by key number, null-terminated.
extern const char *qx_key_symbol[];

struct qx_keymap_entry_t {
  u32 baseKey;  // key to press
  u32 modKey;   // modifier held meanwhile, or QX_KEYMAP_UNKNOWN
  s32 ascii;    // character produced, 0-255, or -1
  u32 hostKey;  // back end's host key value (0 without a converter)
};

class qx_keymap_c : public logfunctions {
 public:
  qx_keymap_c();
  ~qx_keymap_c();

  // Loads "keyboard_mouse.keyboard.keymap" when "keyboard_mouse.keyboard.use_mapping" is set.
  void loadKeymap(u32 (*convert)(const char *));
  void loadKeymap(u32 (*convert)(const char *), const char *filename);
  bool isKeymapLoaded();

  u32 convertStringToQXKey(const char *name);
  qx_keymap_entry_t *findHostKey(u32 hostKey);
  qx_keymap_entry_t *findAsciiChar(u8 ch);
  const char *getQXKeyName(u32 key);

  qx_keymap_entry_t *keymapTable = nullptr;
  u16 keymapSize = 0;
};

extern qx_keymap_c qx_keymap;
