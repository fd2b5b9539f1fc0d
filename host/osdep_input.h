#pragma once
// Host layer for the game port: the first host joystick.

#include "frame/types.h"

struct qx_joystick_state_t {
  u32 x;        // 0 (left) .. 65535 (right)
  u32 y;        // 0 (up) .. 65535 (down)
  u32 buttons;  // bit 0 button 1, bit 1 button 2, ...
};

// Reads the current position and buttons of host joystick `index` (the Linux joystick device
// /dev/input/js<index>). Returns false, leaving `state` untouched, when there is no such joystick.
bool qx_joystick_query(unsigned index, qx_joystick_state_t *state);

// Replaces the joystick device with `source` (null restores the host device), so that the game
// port can be exercised without a joystick attached.
void qx_set_joystick_source(bool (*source)(unsigned index, qx_joystick_state_t *state));
