/*
 * Emulates the PC keyboard controller with its keyboard and the byte path of a PS/2 mouse, seen by
 * the guest as ports 60h and 64h. Host keys and pasted text enter through gen_scancode, which
 * fills a ring buffer; periodic, run by a timer, moves one byte at a time into the output buffer,
 * and the guest's read of port 60h frees that buffer and arms the next transfer. Replies of the
 * controller itself skip the ring buffer and wait in controller_Q if they must. Interrupts are
 * requested when a byte is delivered and raised on a later tick.
 */
#include "platform/isa/keyboard.h"

#include <cstdio>
#include <cstring>

#include "frame/paramtree.h"
#include "platform/plugin.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/pc_system.h"
#include "platform/display_port.h"
#include "platform/isa/keycodes.h"
#include "platform/isa/keymap.h"

qx_keyb_c *theKeyboard = nullptr;
// Set by the controller self test (command AAh), which discards leftover output the first time it
// runs. Being static, it belongs to the class and not to one device object.
u32 qx_keyb_c::kbd_initialized = 0;

// Make and break strings of every internal key code in scan-code sets 1, 2
// and 3. Sets 1 and 2 are the IBM XT and AT sets (extended keys prefixed by
// E0h); set 3 is the PS/2 set (one make byte, break = F0h and the make byte).
static const char *const scancodes[QX_KEY_NBKEYS][3][2] = {
    {{"\x1d", "\x9d"}, {"\x14", "\xf0\x14"}, {"\x11", "\xf0\x11"}},  // QX_KEY_CTRL_L
    {{"\x2a", "\xaa"}, {"\x12", "\xf0\x12"}, {"\x12", "\xf0\x12"}},  // QX_KEY_SHIFT_L
    {{"\x3b", "\xbb"}, {"\x05", "\xf0\x05"}, {"\x07", "\xf0\x07"}},  // QX_KEY_F1
    {{"\x3c", "\xbc"}, {"\x06", "\xf0\x06"}, {"\x0f", "\xf0\x0f"}},  // QX_KEY_F2
    {{"\x3d", "\xbd"}, {"\x04", "\xf0\x04"}, {"\x17", "\xf0\x17"}},  // QX_KEY_F3
    {{"\x3e", "\xbe"}, {"\x0c", "\xf0\x0c"}, {"\x1f", "\xf0\x1f"}},  // QX_KEY_F4
    {{"\x3f", "\xbf"}, {"\x03", "\xf0\x03"}, {"\x27", "\xf0\x27"}},  // QX_KEY_F5
    {{"\x40", "\xc0"}, {"\x0b", "\xf0\x0b"}, {"\x2f", "\xf0\x2f"}},  // QX_KEY_F6
    {{"\x41", "\xc1"}, {"\x83", "\xf0\x83"}, {"\x37", "\xf0\x37"}},  // QX_KEY_F7
    {{"\x42", "\xc2"}, {"\x0a", "\xf0\x0a"}, {"\x3f", "\xf0\x3f"}},  // QX_KEY_F8
    {{"\x43", "\xc3"}, {"\x01", "\xf0\x01"}, {"\x47", "\xf0\x47"}},  // QX_KEY_F9
    {{"\x44", "\xc4"}, {"\x09", "\xf0\x09"}, {"\x4f", "\xf0\x4f"}},  // QX_KEY_F10
    {{"\x57", "\xd7"}, {"\x78", "\xf0\x78"}, {"\x56", "\xf0\x56"}},  // QX_KEY_F11
    {{"\x58", "\xd8"}, {"\x07", "\xf0\x07"}, {"\x5e", "\xf0\x5e"}},  // QX_KEY_F12
    {{"\xe0\x1d", "\xe0\x9d"},
     {"\xe0\x14", "\xe0\xf0\x14"},
     {"\x58", "\xf0\x58"}},                                          // QX_KEY_CTRL_R
    {{"\x36", "\xb6"}, {"\x59", "\xf0\x59"}, {"\x59", "\xf0\x59"}},  // QX_KEY_SHIFT_R
    {{"\x3a", "\xba"}, {"\x58", "\xf0\x58"}, {"\x14", "\xf0\x14"}},  // QX_KEY_CAPS_LOCK
    {{"\x45", "\xc5"}, {"\x77", "\xf0\x77"}, {"\x76", "\xf0\x76"}},  // QX_KEY_NUM_LOCK
    {{"\x38", "\xb8"}, {"\x11", "\xf0\x11"}, {"\x19", "\xf0\x19"}},  // QX_KEY_ALT_L
    {{"\xe0\x38", "\xe0\xb8"}, {"\xe0\x11", "\xe0\xf0\x11"}, {"\x39", "\xf0\x39"}},  // QX_KEY_ALT_R
    {{"\x1e", "\x9e"}, {"\x1c", "\xf0\x1c"}, {"\x1c", "\xf0\x1c"}},                  // QX_KEY_A
    {{"\x30", "\xb0"}, {"\x32", "\xf0\x32"}, {"\x32", "\xf0\x32"}},                  // QX_KEY_B
    {{"\x2e", "\xae"}, {"\x21", "\xf0\x21"}, {"\x21", "\xf0\x21"}},                  // QX_KEY_C
    {{"\x20", "\xa0"}, {"\x23", "\xf0\x23"}, {"\x23", "\xf0\x23"}},                  // QX_KEY_D
    {{"\x12", "\x92"}, {"\x24", "\xf0\x24"}, {"\x24", "\xf0\x24"}},                  // QX_KEY_E
    {{"\x21", "\xa1"}, {"\x2b", "\xf0\x2b"}, {"\x2b", "\xf0\x2b"}},                  // QX_KEY_F
    {{"\x22", "\xa2"}, {"\x34", "\xf0\x34"}, {"\x34", "\xf0\x34"}},                  // QX_KEY_G
    {{"\x23", "\xa3"}, {"\x33", "\xf0\x33"}, {"\x33", "\xf0\x33"}},                  // QX_KEY_H
    {{"\x17", "\x97"}, {"\x43", "\xf0\x43"}, {"\x43", "\xf0\x43"}},                  // QX_KEY_I
    {{"\x24", "\xa4"}, {"\x3b", "\xf0\x3b"}, {"\x3b", "\xf0\x3b"}},                  // QX_KEY_J
    {{"\x25", "\xa5"}, {"\x42", "\xf0\x42"}, {"\x42", "\xf0\x42"}},                  // QX_KEY_K
    {{"\x26", "\xa6"}, {"\x4b", "\xf0\x4b"}, {"\x4b", "\xf0\x4b"}},                  // QX_KEY_L
    {{"\x32", "\xb2"}, {"\x3a", "\xf0\x3a"}, {"\x3a", "\xf0\x3a"}},                  // QX_KEY_M
    {{"\x31", "\xb1"}, {"\x31", "\xf0\x31"}, {"\x31", "\xf0\x31"}},                  // QX_KEY_N
    {{"\x18", "\x98"}, {"\x44", "\xf0\x44"}, {"\x44", "\xf0\x44"}},                  // QX_KEY_O
    {{"\x19", "\x99"}, {"\x4d", "\xf0\x4d"}, {"\x4d", "\xf0\x4d"}},                  // QX_KEY_P
    {{"\x10", "\x90"}, {"\x15", "\xf0\x15"}, {"\x15", "\xf0\x15"}},                  // QX_KEY_Q
    {{"\x13", "\x93"}, {"\x2d", "\xf0\x2d"}, {"\x2d", "\xf0\x2d"}},                  // QX_KEY_R
    {{"\x1f", "\x9f"}, {"\x1b", "\xf0\x1b"}, {"\x1b", "\xf0\x1b"}},                  // QX_KEY_S
    {{"\x14", "\x94"}, {"\x2c", "\xf0\x2c"}, {"\x2c", "\xf0\x2c"}},                  // QX_KEY_T
    {{"\x16", "\x96"}, {"\x3c", "\xf0\x3c"}, {"\x3c", "\xf0\x3c"}},                  // QX_KEY_U
    {{"\x2f", "\xaf"}, {"\x2a", "\xf0\x2a"}, {"\x2a", "\xf0\x2a"}},                  // QX_KEY_V
    {{"\x11", "\x91"}, {"\x1d", "\xf0\x1d"}, {"\x1d", "\xf0\x1d"}},                  // QX_KEY_W
    {{"\x2d", "\xad"}, {"\x22", "\xf0\x22"}, {"\x22", "\xf0\x22"}},                  // QX_KEY_X
    {{"\x15", "\x95"}, {"\x35", "\xf0\x35"}, {"\x35", "\xf0\x35"}},                  // QX_KEY_Y
    {{"\x2c", "\xac"}, {"\x1a", "\xf0\x1a"}, {"\x1a", "\xf0\x1a"}},                  // QX_KEY_Z
    {{"\x0b", "\x8b"}, {"\x45", "\xf0\x45"}, {"\x45", "\xf0\x45"}},                  // QX_KEY_0
    {{"\x02", "\x82"}, {"\x16", "\xf0\x16"}, {"\x16", "\xf0\x16"}},                  // QX_KEY_1
    {{"\x03", "\x83"}, {"\x1e", "\xf0\x1e"}, {"\x1e", "\xf0\x1e"}},                  // QX_KEY_2
    {{"\x04", "\x84"}, {"\x26", "\xf0\x26"}, {"\x26", "\xf0\x26"}},                  // QX_KEY_3
    {{"\x05", "\x85"}, {"\x25", "\xf0\x25"}, {"\x25", "\xf0\x25"}},                  // QX_KEY_4
    {{"\x06", "\x86"}, {"\x2e", "\xf0\x2e"}, {"\x2e", "\xf0\x2e"}},                  // QX_KEY_5
    {{"\x07", "\x87"}, {"\x36", "\xf0\x36"}, {"\x36", "\xf0\x36"}},                  // QX_KEY_6
    {{"\x08", "\x88"}, {"\x3d", "\xf0\x3d"}, {"\x3d", "\xf0\x3d"}},                  // QX_KEY_7
    {{"\x09", "\x89"}, {"\x3e", "\xf0\x3e"}, {"\x3e", "\xf0\x3e"}},                  // QX_KEY_8
    {{"\x0a", "\x8a"}, {"\x46", "\xf0\x46"}, {"\x46", "\xf0\x46"}},                  // QX_KEY_9
    {{"\x01", "\x81"}, {"\x76", "\xf0\x76"}, {"\x08", "\xf0\x08"}},                  // QX_KEY_ESC
    {{"\x39", "\xb9"}, {"\x29", "\xf0\x29"}, {"\x29", "\xf0\x29"}},                  // QX_KEY_SPACE
    {{"\x28", "\xa8"}, {"\x52", "\xf0\x52"}, {"\x52", "\xf0\x52"}},  // QX_KEY_SINGLE_QUOTE
    {{"\x33", "\xb3"}, {"\x41", "\xf0\x41"}, {"\x41", "\xf0\x41"}},  // QX_KEY_COMMA
    {{"\x34", "\xb4"}, {"\x49", "\xf0\x49"}, {"\x49", "\xf0\x49"}},  // QX_KEY_PERIOD
    {{"\x35", "\xb5"}, {"\x4a", "\xf0\x4a"}, {"\x4a", "\xf0\x4a"}},  // QX_KEY_SLASH
    {{"\x27", "\xa7"}, {"\x4c", "\xf0\x4c"}, {"\x4c", "\xf0\x4c"}},  // QX_KEY_SEMICOLON
    {{"\x0d", "\x8d"}, {"\x55", "\xf0\x55"}, {"\x55", "\xf0\x55"}},  // QX_KEY_EQUALS
    {{"\x1a", "\x9a"}, {"\x54", "\xf0\x54"}, {"\x54", "\xf0\x54"}},  // QX_KEY_LEFT_BRACKET
    {{"\x2b", "\xab"}, {"\x5d", "\xf0\x5d"}, {"\x5c", "\xf0\x5c"}},  // QX_KEY_BACKSLASH
    {{"\x1b", "\x9b"}, {"\x5b", "\xf0\x5b"}, {"\x5b", "\xf0\x5b"}},  // QX_KEY_RIGHT_BRACKET
    {{"\x0c", "\x8c"}, {"\x4e", "\xf0\x4e"}, {"\x4e", "\xf0\x4e"}},  // QX_KEY_MINUS
    {{"\x29", "\xa9"}, {"\x0e", "\xf0\x0e"}, {"\x0e", "\xf0\x0e"}},  // QX_KEY_GRAVE
    {{"\x0e", "\x8e"}, {"\x66", "\xf0\x66"}, {"\x66", "\xf0\x66"}},  // QX_KEY_BACKSPACE
    {{"\x1c", "\x9c"}, {"\x5a", "\xf0\x5a"}, {"\x5a", "\xf0\x5a"}},  // QX_KEY_ENTER
    {{"\x0f", "\x8f"}, {"\x0d", "\xf0\x0d"}, {"\x0d", "\xf0\x0d"}},  // QX_KEY_TAB
    {{"\x56", "\xd6"}, {"\x61", "\xf0\x61"}, {"\x13", "\xf0\x13"}},  // QX_KEY_LEFT_BACKSLASH
    {{"\xe0\x2a\xe0\x37", "\xe0\xb7\xe0\xaa"},
     {"\xe0\x12\xe0\x7c", "\xe0\xf0\x7c\xe0\xf0\x12"},
     {"\x57", "\xf0\x57"}},                                          // QX_KEY_PRINT
    {{"\x46", "\xc6"}, {"\x7e", "\xf0\x7e"}, {"\x5f", "\xf0\x5f"}},  // QX_KEY_SCRL_LOCK
    {{"\xe1\x1d\x45\xe1\x9d\xc5", ""},
     {"\xe1\x14\x77\xe1\xf0\x14\xf0\x77", ""},
     {"\x62", "\xf0\x62"}},  // QX_KEY_PAUSE
    {{"\xe0\x52", "\xe0\xd2"},
     {"\xe0\x70", "\xe0\xf0\x70"},
     {"\x67", "\xf0\x67"}},  // QX_KEY_INSERT
    {{"\xe0\x53", "\xe0\xd3"},
     {"\xe0\x71", "\xe0\xf0\x71"},
     {"\x64", "\xf0\x64"}},  // QX_KEY_DELETE
    {{"\xe0\x47", "\xe0\xc7"}, {"\xe0\x6c", "\xe0\xf0\x6c"}, {"\x6e", "\xf0\x6e"}},  // QX_KEY_HOME
    {{"\xe0\x4f", "\xe0\xcf"}, {"\xe0\x69", "\xe0\xf0\x69"}, {"\x65", "\xf0\x65"}},  // QX_KEY_END
    {{"\xe0\x49", "\xe0\xc9"},
     {"\xe0\x7d", "\xe0\xf0\x7d"},
     {"\x6f", "\xf0\x6f"}},  // QX_KEY_PAGE_UP
    {{"\xe0\x51", "\xe0\xd1"},
     {"\xe0\x7a", "\xe0\xf0\x7a"},
     {"\x6d", "\xf0\x6d"}},                                          // QX_KEY_PAGE_DOWN
    {{"\x4e", "\xce"}, {"\x79", "\xf0\x79"}, {"\x7c", "\xf0\x7c"}},  // QX_KEY_KP_ADD
    {{"\x4a", "\xca"}, {"\x7b", "\xf0\x7b"}, {"\x84", "\xf0\x84"}},  // QX_KEY_KP_SUBTRACT
    {{"\x4f", "\xcf"}, {"\x69", "\xf0\x69"}, {"\x69", "\xf0\x69"}},  // QX_KEY_KP_END
    {{"\x50", "\xd0"}, {"\x72", "\xf0\x72"}, {"\x72", "\xf0\x72"}},  // QX_KEY_KP_DOWN
    {{"\x51", "\xd1"}, {"\x7a", "\xf0\x7a"}, {"\x7a", "\xf0\x7a"}},  // QX_KEY_KP_PAGE_DOWN
    {{"\x4b", "\xcb"}, {"\x6b", "\xf0\x6b"}, {"\x6b", "\xf0\x6b"}},  // QX_KEY_KP_LEFT
    {{"\x4d", "\xcd"}, {"\x74", "\xf0\x74"}, {"\x74", "\xf0\x74"}},  // QX_KEY_KP_RIGHT
    {{"\x47", "\xc7"}, {"\x6c", "\xf0\x6c"}, {"\x6c", "\xf0\x6c"}},  // QX_KEY_KP_HOME
    {{"\x48", "\xc8"}, {"\x75", "\xf0\x75"}, {"\x75", "\xf0\x75"}},  // QX_KEY_KP_UP
    {{"\x49", "\xc9"}, {"\x7d", "\xf0\x7d"}, {"\x7d", "\xf0\x7d"}},  // QX_KEY_KP_PAGE_UP
    {{"\x52", "\xd2"}, {"\x70", "\xf0\x70"}, {"\x70", "\xf0\x70"}},  // QX_KEY_KP_INSERT
    {{"\x53", "\xd3"}, {"\x71", "\xf0\x71"}, {"\x71", "\xf0\x71"}},  // QX_KEY_KP_DELETE
    {{"\x4c", "\xcc"}, {"\x73", "\xf0\x73"}, {"\x73", "\xf0\x73"}},  // QX_KEY_KP_5
    {{"\xe0\x48", "\xe0\xc8"}, {"\xe0\x75", "\xe0\xf0\x75"}, {"\x63", "\xf0\x63"}},  // QX_KEY_UP
    {{"\xe0\x50", "\xe0\xd0"}, {"\xe0\x72", "\xe0\xf0\x72"}, {"\x60", "\xf0\x60"}},  // QX_KEY_DOWN
    {{"\xe0\x4b", "\xe0\xcb"}, {"\xe0\x6b", "\xe0\xf0\x6b"}, {"\x61", "\xf0\x61"}},  // QX_KEY_LEFT
    {{"\xe0\x4d", "\xe0\xcd"}, {"\xe0\x74", "\xe0\xf0\x74"}, {"\x6a", "\xf0\x6a"}},  // QX_KEY_RIGHT
    {{"\xe0\x1c", "\xe0\x9c"},
     {"\xe0\x5a", "\xe0\xf0\x5a"},
     {"\x79", "\xf0\x79"}},                                          // QX_KEY_KP_ENTER
    {{"\x37", "\xb7"}, {"\x7c", "\xf0\x7c"}, {"\x7e", "\xf0\x7e"}},  // QX_KEY_KP_MULTIPLY
    {{"\xe0\x35", "\xe0\xb5"},
     {"\xe0\x4a", "\xe0\xf0\x4a"},
     {"\x77", "\xf0\x77"}},  // QX_KEY_KP_DIVIDE
    {{"\xe0\x5b", "\xe0\xdb"}, {"\xe0\x1f", "\xe0\xf0\x1f"}, {"\x8b", "\xf0\x8b"}},  // QX_KEY_WIN_L
    {{"\xe0\x5c", "\xe0\xdc"}, {"\xe0\x27", "\xe0\xf0\x27"}, {"\x8c", "\xf0\x8c"}},  // QX_KEY_WIN_R
    {{"\xe0\x5d", "\xe0\xdd"}, {"\xe0\x2f", "\xe0\xf0\x2f"}, {"\x8d", "\xf0\x8d"}},  // QX_KEY_MENU
    {{"\x54", "\xd4"}, {"\x84", "\xf0\x84"}, {"\x57", "\xf0\x57"}},  // QX_KEY_ALT_SYSREQ
    {{"\xe0\x46", "\xe0\xc6"},
     {"\xe0\x7e", "\xe0\xf0\x7e"},
     {"\x62", "\xf0\x62"}},  // QX_KEY_CTRL_BREAK
    {{"\xe0\x6a", "\xe0\xea"},
     {"\xe0\x38", "\xe0\xf0\x38"},
     {"\x38", "\xf0\x38"}},  // QX_KEY_INT_BACK
    {{"\xe0\x69", "\xe0\xe9"},
     {"\xe0\x30", "\xe0\xf0\x30"},
     {"\x30", "\xf0\x30"}},  // QX_KEY_INT_FORWARD
    {{"\xe0\x68", "\xe0\xe8"},
     {"\xe0\x28", "\xe0\xf0\x28"},
     {"\x28", "\xf0\x28"}},  // QX_KEY_INT_STOP
    {{"\xe0\x6c", "\xe0\xec"},
     {"\xe0\x48", "\xe0\xf0\x48"},
     {"\x48", "\xf0\x48"}},  // QX_KEY_INT_MAIL
    {{"\xe0\x65", "\xe0\xe5"},
     {"\xe0\x10", "\xe0\xf0\x10"},
     {"\x10", "\xf0\x10"}},  // QX_KEY_INT_SEARCH
    {{"\xe0\x66", "\xe0\xe6"},
     {"\xe0\x18", "\xe0\xf0\x18"},
     {"\x18", "\xf0\x18"}},  // QX_KEY_INT_FAV
    {{"\xe0\x32", "\xe0\xb2"},
     {"\xe0\x3a", "\xe0\xf0\x3a"},
     {"\x97", "\xf0\x97"}},  // QX_KEY_INT_HOME
    {{"\xe0\x6b", "\xe0\xeb"},
     {"\xe0\x40", "\xe0\xf0\x40"},
     {"\x40", "\xf0\x40"}},  // QX_KEY_POWER_MYCOMP
    {{"\xe0\x21", "\xe0\xa1"},
     {"\xe0\x2b", "\xe0\xf0\x2b"},
     {"\x2b", "\xf0\x2b"}},  // QX_KEY_POWER_CALC
    {{"\xe0\x5f", "\xe0\xdf"},
     {"\xe0\x3f", "\xe0\xf0\x3f"},
     {"\x3f", "\xf0\x3f"}},                                              // QX_KEY_POWER_SLEEP
    {{"\xe0\x5e", "\xe0\xde"}, {"\xe0\x37", "\xe0\xf0\x37"}, {"", ""}},  // QX_KEY_POWER_POWER
    {{"\xe0\x63", "\xe0\xe3"}, {"\xe0\x5e", "\xe0\xf0\x5e"}, {"", ""}},  // QX_KEY_POWER_WAKE
};

// The 8042's translation of set-2 codes to set-1 codes.
static const u8 translation8042[256] = {
    0xff, 0x43, 0x41, 0x3f, 0x3d, 0x3b, 0x3c, 0x58, 0x64, 0x44, 0x42, 0x40, 0x3e, 0x0f, 0x29, 0x59,
    0x65, 0x38, 0x2a, 0x70, 0x1d, 0x10, 0x02, 0x5a, 0x66, 0x71, 0x2c, 0x1f, 0x1e, 0x11, 0x03, 0x5b,
    0x67, 0x2e, 0x2d, 0x20, 0x12, 0x05, 0x04, 0x5c, 0x68, 0x39, 0x2f, 0x21, 0x14, 0x13, 0x06, 0x5d,
    0x69, 0x31, 0x30, 0x23, 0x22, 0x15, 0x07, 0x5e, 0x6a, 0x72, 0x32, 0x24, 0x16, 0x08, 0x09, 0x5f,
    0x6b, 0x33, 0x25, 0x17, 0x18, 0x0b, 0x0a, 0x60, 0x6c, 0x34, 0x35, 0x26, 0x27, 0x19, 0x0c, 0x61,
    0x6d, 0x73, 0x28, 0x74, 0x1a, 0x0d, 0x62, 0x6e, 0x3a, 0x36, 0x1c, 0x1b, 0x75, 0x2b, 0x63, 0x76,
    0x55, 0x56, 0x77, 0x78, 0x79, 0x7a, 0x0e, 0x7b, 0x7c, 0x4f, 0x7d, 0x4b, 0x47, 0x7e, 0x7f, 0x6f,
    0x52, 0x53, 0x50, 0x4c, 0x4d, 0x48, 0x01, 0x45, 0x57, 0x4e, 0x51, 0x4a, 0x37, 0x49, 0x46, 0x54,
    0x80, 0x81, 0x82, 0x41, 0x54, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x8b, 0x8c, 0x8d, 0x8e, 0x8f,
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0x9b, 0x9c, 0x9d, 0x9e, 0x9f,
    0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf,
    0xb0, 0xb1, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xbb, 0xbc, 0xbd, 0xbe, 0xbf,
    0xc0, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xcb, 0xcc, 0xcd, 0xce, 0xcf,
    0xd0, 0xd1, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xdb, 0xdc, 0xdd, 0xde, 0xdf,
    0xe0, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xeb, 0xec, 0xed, 0xee, 0xef,
    0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff,
};

namespace {

// Falls back to dflt when there is no SIM or no such parameter, so init also works without a
// configuration.
s64 param_num(const char *path, s64 dflt) {
  qx_param_num_c *p = SIM ? SIM->get_param_num(path) : nullptr;
  return p ? p->get64() : dflt;
}

// keyboard_mouse.keyboard.type as 0 xt, 1 at, 2 mf.
u8 configured_keyboard_type() {
  qx_param_enum_c *p = SIM ? SIM->get_param_enum("keyboard_mouse.keyboard.type") : nullptr;
  // Both a missing parameter and an unknown name end up as type 2.
  if (!p) return 2;
  const char *name = p->get_selected();
  if (!strcmp(name, "xt")) return 0;
  if (!strcmp(name, "at")) return 1;
  return 2;
}

}  // namespace

int libkeyboard_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)argc;
  (void)argv;
  theKeyboard = new qx_keyb_c();
  // qx_devices gets the same pointer, but the object belongs to this plugin and is deleted in its
  // fini function.
  qx_devices.keyb_dev = theKeyboard;
  pluginRegisterDeviceDevmodel(plugin, type, theKeyboard, "keyboard");
  return 0;
}

void libkeyboard_LTX_plugin_fini(void) {
  delete theKeyboard;
  theKeyboard = nullptr;
}

qx_keyb_c::qx_keyb_c() {
  put("KBD");
  // Gives every register a defined value before init runs; the defaults that are not zero are set
  // there.
  memset(&s, 0, sizeof(s));
  pastebuf = nullptr;
  pastebuf_len = 0;
  pastebuf_ptr = 0;
  pastedelay = 0;
  paste_service = 0;
  stop_paste = 0;
  keyboard_type = 2;
  // init registers a timer only while this marker is present, so running init again keeps the
  // existing timer.
  timer_handle = TIMER_HANDLE_NONE;
  statusbar_id[0] = statusbar_id[1] = statusbar_id[2] = -1;
}

qx_keyb_c::~qx_keyb_c() {
  // Detaches the handler, so a later change of the parameter no longer calls into this device.
  if (SIM) {
    if (qx_param_num_c *p = SIM->get_param_num("keyboard_mouse.keyboard.paste_delay"))
      p->set_handler(nullptr);
  }
  // The buffer belongs to this object from paste_bytes on. Deleting a null pointer does nothing,
  // so no test is needed.
  delete[] pastebuf;
  ldebug("Exit");
}

// Returns the keyboard, not the controller, to its defaults: the ring buffer is emptied, a
// half-finished typematic or scan-code-set command is dropped, and set 2 is selected. Callers must
// queue their acknowledgement afterwards, since anything queued earlier is lost here.
void qx_keyb_c::resetinternals(bool powerup) {
  s.kbd_internal_buffer.num_elements = 0;
  for (auto &b : s.kbd_internal_buffer.buffer) b = 0;
  s.kbd_internal_buffer.head = 0;
  s.kbd_internal_buffer.expecting_typematic = 0;
  s.kbd_controller.expecting_scancodes_set = 0;
  s.kbd_controller.current_scancodes_set = 1;  // set 2
  // Power-up also drops a pending LED command and restores the typematic values, which are only
  // stored and do not drive any repeat here.
  if (powerup) {
    s.kbd_internal_buffer.expecting_led_write = 0;
    s.kbd_internal_buffer.delay = 1;           // 500 ms
    s.kbd_internal_buffer.repeat_rate = 0x0b;  // 10.9 chars/s
  }
}

void qx_keyb_c::init() {
  ldebug("Init");
  DEV_register_irq(1, "8042 Keyboard controller");
  DEV_register_irq(12, "8042 Keyboard controller (PS/2 mouse)");
  for (u32 port : {0x60u, 0x64u}) {
    DEV_register_ioread_handler(this, read_handler, port, "8042 Keyboard controller", QX_IO_BYTE);
    DEV_register_iowrite_handler(this, write_handler, port, "8042 Keyboard controller", QX_IO_BYTE);
  }
  // This period sets the pace of the device: timer() delivers at most one buffered byte per tick,
  // and the paste delay is counted in the same ticks.
  const u32 serial_delay = u32(param_num("keyboard_mouse.keyboard.serial_delay", 250));
  if (timer_handle == TIMER_HANDLE_NONE)
    timer_handle =
        DEV_register_timer(this, timer_handler, serial_delay, 1, 1, "8042 Keyboard controller");

  resetinternals(true);
  s.kbd_internal_buffer.led_status = 0;
  s.kbd_internal_buffer.scanning_enabled = 1;

  s.mouse_internal_buffer.num_elements = 0;
  for (auto &b : s.mouse_internal_buffer.buffer) b = 0;
  s.mouse_internal_buffer.head = 0;

  auto &c = s.kbd_controller;
  c.pare = 0;
  c.tim = 0;
  c.auxb = 0;
  // keyl and c_d start at 1, so a first read of the status port gives 18h.
  c.keyl = 1;
  c.c_d = 1;
  c.sysf = 0;
  c.inpb = 0;
  c.outb = 0;
  // The keyboard starts enabled and the mouse disabled: mouse bytes are held back until the guest
  // turns the mouse clock on with command A8h or the command byte.
  c.kbd_clock_enabled = 1;
  c.aux_clock_enabled = 0;
  c.allow_irq1 = 1;
  c.allow_irq12 = 1;
  c.kbd_output_buffer = 0;
  c.aux_output_buffer = 0;
  c.last_comm = 0;
  c.expecting_port60h = 0;
  c.irq1_requested = 0;
  c.irq12_requested = 0;
  c.expecting_mouse_parameter = 0;
  c.bat_in_progress = 0;
  c.scancodes_translate = 1;
  c.timer_pending = 0;

  s.mouse.type = u8(param_num("keyboard_mouse.mouse.type", QX_MOUSE_TYPE_PS2));
  mouse_defaults();
  s.mouse.mode = MOUSE_MODE_RESET;
  s.mouse.saved_mode = 0;
  s.mouse.button_status = 0;
  s.mouse.delayed_dx = 0;
  s.mouse.delayed_dy = 0;
  s.mouse.delayed_dz = 0;
  s.mouse.im_request = 0;
  s.mouse.im_mode = 0;

  for (auto &b : s.controller_Q) b = 0;
  s.controller_Qsize = 0;
  s.controller_Qsource = 0;

  // An earlier run of init may have left a paste in progress, so the buffer is freed before the
  // pointer is cleared.
  delete[] pastebuf;
  pastebuf = nullptr;
  pastebuf_len = 0;
  pastebuf_ptr = 0;
  // Turns the parameter into a number of ticks: the default 100000 gives 1000. periodic counts
  // them between two calls of service_paste_buf.
  pastedelay = u32(param_num("keyboard_mouse.keyboard.paste_delay", 100000) / 100);
  info("will paste characters every %d keyboard ticks", pastedelay);
  paste_service = 0;
  stop_paste = 0;
  keyboard_type = configured_keyboard_type();

  DEV_cmos_set_reg(0x14, DEV_cmos_get_reg(0x14) | 0x04);  // keyboard installed

  if (qx_display) {
    // The order NUM, CAPS, SCRL has to match the indexes used in set_led_items.
    statusbar_id[0] = qx_display->register_statusitem("NUM");
    statusbar_id[1] = qx_display->register_statusitem("CAPS");
    statusbar_id[2] = qx_display->register_statusitem("SCRL");
  }

  // Only the two PS/2 types take host mouse events through this device; with another type its
  // callbacks are not registered.
  if (s.mouse.type == QX_MOUSE_TYPE_PS2 || s.mouse.type == QX_MOUSE_TYPE_IMPS2)
    DEV_register_default_mouse(this, mouse_enq_static, mouse_enabled_changed_static);

  if (SIM) {
    if (qx_param_num_c *p = SIM->get_param_num("keyboard_mouse.keyboard.paste_delay")) {
      // The same static handler serves both parameters and tells them apart by path, so run-time
      // changes of either arrive in kbd_param_handler.
      p->set_handler(kbd_param_handler);
      p->set_runtime_param(1);
    }
    if (qx_param_num_c *p = SIM->get_param_num("keyboard_mouse.mouse.enabled")) {
      p->set_handler(kbd_param_handler);
      p->set_runtime_param(1);
    }
  }
}

void qx_keyb_c::reset(unsigned type) {
  (void)type;
  // Only flags the paste for cancelling; service_paste_buf frees the buffer when it next runs. The
  // controller and keyboard registers are left as they are.
  if (pastebuf) stop_paste = 1;
}

// Registers each field by address, so the state tree works on the live members. The paste buffer
// and its position are not included, so a running paste is not part of a saved state.
void qx_keyb_c::register_state() {
  qx_list_c *list = new qx_list_c(SIM->get_mirvo_root(), "keyboard", "Keyboard State", 7);
  auto &c = s.kbd_controller;
  qx_list_c *ctrl = new qx_list_c(list, "controller", 24);
  new qx_shadow_bool_c(ctrl, "tim", &c.tim);
  new qx_shadow_bool_c(ctrl, "auxb", &c.auxb);
  new qx_shadow_bool_c(ctrl, "c_d", &c.c_d);
  new qx_shadow_bool_c(ctrl, "sysf", &c.sysf);
  new qx_shadow_bool_c(ctrl, "inpb", &c.inpb);
  new qx_shadow_bool_c(ctrl, "outb", &c.outb);
  new qx_shadow_bool_c(ctrl, "kbd_clock_enabled", &c.kbd_clock_enabled);
  new qx_shadow_bool_c(ctrl, "aux_clock_enabled", &c.aux_clock_enabled);
  new qx_shadow_bool_c(ctrl, "allow_irq1", &c.allow_irq1);
  new qx_shadow_bool_c(ctrl, "allow_irq12", &c.allow_irq12);
  new qx_shadow_num_c(ctrl, "kbd_output_buffer", &c.kbd_output_buffer, 16);
  new qx_shadow_num_c(ctrl, "aux_output_buffer", &c.aux_output_buffer, 16);
  new qx_shadow_num_c(ctrl, "last_comm", &c.last_comm, 16);
  new qx_shadow_num_c(ctrl, "expecting_port60h", &c.expecting_port60h);
  new qx_shadow_num_c(ctrl, "expecting_mouse_parameter", &c.expecting_mouse_parameter);
  new qx_shadow_num_c(ctrl, "last_mouse_command", &c.last_mouse_command, 16);
  new qx_shadow_num_c(ctrl, "timer_pending", &c.timer_pending);
  new qx_shadow_bool_c(ctrl, "irq1_requested", &c.irq1_requested);
  new qx_shadow_bool_c(ctrl, "irq12_requested", &c.irq12_requested);
  new qx_shadow_bool_c(ctrl, "scancodes_translate", &c.scancodes_translate);
  new qx_shadow_bool_c(ctrl, "expecting_scancodes_set", &c.expecting_scancodes_set);
  new qx_shadow_num_c(ctrl, "current_scancodes_set", &c.current_scancodes_set);
  new qx_shadow_bool_c(ctrl, "bat_in_progress", &c.bat_in_progress);

  auto &m = s.mouse;
  qx_list_c *mouse = new qx_list_c(list, "mouse", 12);
  new qx_shadow_num_c(mouse, "sample_rate", &m.sample_rate);
  new qx_shadow_num_c(mouse, "resolution_cpmm", &m.resolution_cpmm);
  new qx_shadow_num_c(mouse, "scaling", &m.scaling);
  new qx_shadow_num_c(mouse, "mode", &m.mode);
  new qx_shadow_num_c(mouse, "saved_mode", &m.saved_mode);
  new qx_shadow_bool_c(mouse, "enable", &m.enable);
  new qx_shadow_num_c(mouse, "button_status", &m.button_status);
  new qx_shadow_num_c(mouse, "delayed_dx", &m.delayed_dx);
  new qx_shadow_num_c(mouse, "delayed_dy", &m.delayed_dy);
  new qx_shadow_num_c(mouse, "delayed_dz", &m.delayed_dz);
  new qx_shadow_num_c(mouse, "im_request", &m.im_request);
  new qx_shadow_bool_c(mouse, "im_mode", &m.im_mode);

  auto &kb = s.kbd_internal_buffer;
  qx_list_c *kbuf = new qx_list_c(list, "kbd_internal_buffer", 9);
  new qx_shadow_num_c(kbuf, "num_elements", &kb.num_elements);
  qx_list_c *buffer = new qx_list_c(kbuf, "buffer", QX_KBD_ELEMENTS);
  // Room for the decimal index of a buffer entry, reused as the entry's name in each of the loops
  // below.
  char name[8];
  for (int i = 0; i < QX_KBD_ELEMENTS; i++) {
    snprintf(name, sizeof(name), "%d", i);
    new qx_shadow_num_c(buffer, name, &kb.buffer[i], 16);
  }
  new qx_shadow_num_c(kbuf, "head", &kb.head);
  new qx_shadow_bool_c(kbuf, "expecting_typematic", &kb.expecting_typematic);
  new qx_shadow_bool_c(kbuf, "expecting_led_write", &kb.expecting_led_write);
  new qx_shadow_num_c(kbuf, "delay", &kb.delay);
  new qx_shadow_num_c(kbuf, "repeat_rate", &kb.repeat_rate);
  new qx_shadow_num_c(kbuf, "led_status", &kb.led_status);
  new qx_shadow_bool_c(kbuf, "scanning_enabled", &kb.scanning_enabled);

  auto &mb = s.mouse_internal_buffer;
  qx_list_c *mbuf = new qx_list_c(list, "mouse_internal_buffer", 3);
  new qx_shadow_num_c(mbuf, "num_elements", &mb.num_elements);
  buffer = new qx_list_c(mbuf, "buffer", QX_MOUSE_BUFF_SIZE);
  for (int i = 0; i < QX_MOUSE_BUFF_SIZE; i++) {
    snprintf(name, sizeof(name), "%d", i);
    new qx_shadow_num_c(buffer, name, &mb.buffer[i], 16);
  }
  new qx_shadow_num_c(mbuf, "head", &mb.head);

  buffer = new qx_list_c(list, "controller_Q", QX_KBD_CONTROLLER_QSIZE);
  for (int i = 0; i < QX_KBD_CONTROLLER_QSIZE; i++) {
    snprintf(name, sizeof(name), "%d", i);
    new qx_shadow_num_c(buffer, name, &s.controller_Q[i], 16);
  }
  new qx_shadow_num_c(list, "controller_Qsize", &s.controller_Qsize);
  new qx_shadow_num_c(list, "controller_Qsource", &s.controller_Qsource);
}

void qx_keyb_c::after_restore_state() {
  // A saved state may carry counts or positions outside the buffers.
  auto bound = [](int &v, int limit) {
    if (v < 0 || v > limit) v = 0;
  };
  // A count may equal the buffer size (full), while a head is an index and must stay one below it.
  // A bad value becomes 0 instead of being clamped; without this the ring arithmetic would index
  // outside the arrays.
  bound(s.kbd_internal_buffer.num_elements, QX_KBD_ELEMENTS);
  bound(s.kbd_internal_buffer.head, QX_KBD_ELEMENTS - 1);
  bound(s.mouse_internal_buffer.num_elements, QX_MOUSE_BUFF_SIZE);
  bound(s.mouse_internal_buffer.head, QX_MOUSE_BUFF_SIZE - 1);
  if (s.controller_Qsize > QX_KBD_CONTROLLER_QSIZE) s.controller_Qsize = 0;
  // This value selects a column of the scan-code table, so only 0 to 2 make sense; 1 stands for
  // set 2.
  if (s.kbd_controller.current_scancodes_set > 2) s.kbd_controller.current_scancodes_set = 1;
  if (s.kbd_internal_buffer.led_status != 0) set_led_items();
}

// Maps the guest's LED byte to the status bar: bit 0 is scroll lock, bit 1 num lock, bit 2 caps
// lock. A byte of 06h lights NUM and CAPS. Without a display there is nothing to update.
void qx_keyb_c::set_led_items() {
  if (!qx_display) return;
  const u8 led = s.kbd_internal_buffer.led_status;
  qx_display->statusbar_setitem(statusbar_id[0], (led & 0x02) != 0);
  qx_display->statusbar_setitem(statusbar_id[1], (led & 0x04) != 0);
  qx_display->statusbar_setitem(statusbar_id[2], (led & 0x01) != 0);
}

s64 qx_keyb_c::kbd_param_handler(qx_param_c *param, int set, s64 val) {
  // With set at 0 the parameter is only being read, so the value goes back unchanged and nothing
  // is applied.
  if (!set) return val;
  char pname[80];
  param->get_param_path(pname, sizeof(pname));
  if (!strcmp(pname, "keyboard_mouse.keyboard.paste_delay")) {
    if (theKeyboard) {
      // Same scale as in init, so a new delay counts from the next tick without restarting the
      // device.
      theKeyboard->pastedelay = u32(val / 100);
      theKeyboard->info("will paste characters every %d keyboard ticks", theKeyboard->pastedelay);
    }
  } else if (!strcmp(pname, "keyboard_mouse.mouse.enabled")) {
    // The display and the device layer are both told, so that mouse capture and mouse input change
    // together.
    if (qx_display) qx_display->mouse_capture_changed(val != 0);
    DEV_mouse_enabled_changed(val != 0);
  } else if (theKeyboard) {
    theKeyboard->panic("kbd_param_handler called with unexpected parameter '%s'", pname);
  }
  return val;
}

// --- ports ----------------------------------------------------------------

u32 qx_keyb_c::read_handler(void *this_ptr, u32 address, unsigned io_len) {
  return static_cast<qx_keyb_c *>(this_ptr)->read(address, io_len);
}

void qx_keyb_c::write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len) {
  static_cast<qx_keyb_c *>(this_ptr)->write(address, value, io_len);
}

// Puts one byte into the output buffer and marks its source; auxb tells the guest, and read(),
// which of the two buffers is valid. It overwrites what is there, so callers must make sure outb
// is clear. The interrupt is only requested here, and only if the guest allows it; timer() raises
// the line.
void qx_keyb_c::controller_deliver(u8 data, bool from_mouse) {
  auto &c = s.kbd_controller;
  c.outb = 1;
  c.inpb = 0;
  if (from_mouse) {
    c.aux_output_buffer = data;
    c.auxb = 1;
    if (c.allow_irq12) c.irq12_requested = 1;
  } else {
    c.kbd_output_buffer = data;
    c.auxb = 0;
    if (c.allow_irq1) c.irq1_requested = 1;
  }
}

u32 qx_keyb_c::read(u32 address, unsigned io_len) {
  (void)io_len;
  auto &c = s.kbd_controller;
  if (address == 0x64) {
    const u8 val = (c.pare << 7) | (c.tim << 6) | (c.auxb << 5) | (c.keyl << 4) | (c.c_d << 3) |
                   (c.sysf << 2) | (c.inpb << 1) | c.outb;
    // Reading the status clears the timeout flag, so a timeout is reported once.
    c.tim = 0;
    return val;
  }
  if (address != 0x60) {
    panic("unknown address in io read to keyboard port %x", address);
    return 0;
  }

  // Moves the next queued controller byte, with its own source, into the
  // output buffer.
  auto dequeue = [this]() {
    if (s.controller_Qsize == 0) return;
    const bool from_mouse = s.controller_Qsource & 1;
    const u8 data = s.controller_Q[0];
    // The queue is shifted down by one, and the source mask with it: bit i of controller_Qsource
    // belongs to entry i. With sources 10b the first byte is from the keyboard, and the mask left
    // for the next one is 01b, the mouse.
    for (unsigned i = 1; i < s.controller_Qsize; i++) s.controller_Q[i - 1] = s.controller_Q[i];
    s.controller_Qsource >>= 1;
    s.controller_Qsize--;
    controller_deliver(data, from_mouse);
  };

  // This test has to come first: outb is set for mouse bytes too, so the keyboard branch would
  // otherwise return the wrong buffer.
  if (c.auxb) {
    // The value and the flags are settled before dequeue, which may refill this very buffer and
    // set the flags again for the next byte.
    const u8 val = c.aux_output_buffer;
    c.aux_output_buffer = 0;
    c.outb = 0;
    c.auxb = 0;
    c.irq12_requested = 0;
    dequeue();
    // Lowering the line after dequeue does not cancel the next byte's interrupt, because dequeue
    // only sets a request that a later tick turns into a raised line.
    DEV_pic_lower_irq(12);
    activate_timer();
    ldebug("[mouse] read from 0x%02x returns 0x%02x", address, val);
    return val;
  }
  if (c.outb) {
    const u8 val = c.kbd_output_buffer;
    c.outb = 0;
    c.auxb = 0;
    c.irq1_requested = 0;
    // Ends the exception that lets periodic deliver keyboard bytes while the keyboard clock is
    // off.
    c.bat_in_progress = 0;
    if (s.controller_Qsize) ldebug("s.controller_Qsize: %02X", s.controller_Qsize);
    dequeue();
    DEV_pic_lower_irq(1);
    // The output buffer has been read, so the next tick may bring another byte. If dequeue has
    // already refilled it, periodic sees outb set and leaves it alone.
    activate_timer();
    ldebug("READ(%02x) = %02x", address, val);
    return val;
  }
  ldebug("num_elements = %d", s.kbd_internal_buffer.num_elements);
  ldebug("read from port 60h with outb empty");
  // With nothing waiting the guest gets the last keyboard byte again, since reading never clears
  // kbd_output_buffer.
  return c.kbd_output_buffer;
}

void qx_keyb_c::write(u32 address, u32 dvalue, unsigned io_len) {
  (void)io_len;
  const u8 value = dvalue & 0xff;
  ldebug("keyboard: 8-bit write to %04x = %02x", address, value);
  switch (address) {
    case 0x60: write_data(value); break;
    case 0x64: write_command(value); break;
    default: panic("unknown address in qx_keyb_c::write()"); break;
  }
}

void qx_keyb_c::write_data(u8 value) {
  auto &c = s.kbd_controller;
  // Without a pending controller command the byte is meant for the keyboard itself. Sending it
  // turns a disabled keyboard clock back on, so that the reply can be delivered.
  if (!c.expecting_port60h) {
    c.c_d = 0;
    if (!c.kbd_clock_enabled) set_kbd_clock_enable(1);
    kbd_ctrl_to_kbd(value);
    return;
  }
  // Cleared before the byte is handled: each command takes exactly one data byte, and the next one
  // goes to the keyboard again.
  c.expecting_port60h = 0;
  c.c_d = 0;
  switch (c.last_comm) {
    case 0x60: {  // write command byte
      // Bits 4 and 5 disable a clock when set, the others enable. 45h, for example, allows IRQ 1,
      // sets the system flag, turns both clocks on and translation on, and keeps IRQ 12 off.
      c.sysf = (value >> 2) & 1;
      c.allow_irq1 = value & 1;
      c.allow_irq12 = (value >> 1) & 1;
      set_kbd_clock_enable(!(value & 0x10));
      const u8 aux_enable = !(value & 0x20);
      ldebug("set_aux_clock_enable(%u)", aux_enable);
      set_aux_clock_enable(aux_enable);
      // A byte may have arrived while its interrupt was not allowed. Requesting it now keeps a
      // guest that relies on interrupts from waiting for a byte that is already there.
      if (c.allow_irq12 && c.auxb) {
        c.irq12_requested = 1;
      } else if (c.allow_irq1 && c.outb) {
        c.irq1_requested = 1;
      }
      ldebug(" allow_irq12 set to %u", c.allow_irq12);
      if (!(value & 0x40)) info("keyboard: scan convert turned off");
      c.scancodes_translate = (value >> 6) & 1;
      break;
    }
    case 0xcb: ldebug("write keyboard controller mode with value %02xh", value); break;
    case 0xd1:
      ldebug("write output port with value %02xh", value);
      ldebug("write output port : %sable A20", (value & 0x02) ? "en" : "dis");
      // The A20 line is switched before the reset bit is looked at. Bit 0 is active low: a value
      // with bit 0 clear resets the processor.
      qx_pc_system.set_enable_a20((value & 0x02) != 0);
      if (!(value & 0x01)) {
        info("write output port : processor reset requested!");
        qx_pc_system.Reset(RESET_SOFTWARE);
      }
      break;
    // The byte comes back to the guest as if the keyboard had sent it; D3h does the same for the
    // mouse.
    case 0xd2: controller_enQ(value, 0); break;
    case 0xd3: controller_enQ(value, 1); break;
    case 0xd4: kbd_ctrl_to_mouse(value); break;
    default:
      panic("=== unsupported write to port 60h(lastcomm=%02x): %02x", c.last_comm, value);
      break;
  }
}

void qx_keyb_c::write_command(u8 value) {
  auto &c = s.kbd_controller;
  c.c_d = 1;
  // write_data looks at last_comm to know what its byte means. Clearing expecting_port60h drops an
  // earlier command that never got its data byte.
  c.last_comm = value;
  c.expecting_port60h = 0;
  switch (value) {
    case 0x20: {
      ldebug("get keyboard command byte");
      // An unread byte in the output buffer means no answer is queued: the command is logged and
      // dropped.
      if (c.outb) {
        error("kbd: OUTB set and command 0x%02x encountered", value);
        break;
      }
      // The inverse of the decoding in write_data. Straight after init the result is 63h:
      // translation on, mouse clock disabled, both interrupts allowed.
      const u8 command_byte = (c.scancodes_translate << 6) | ((!c.aux_clock_enabled) << 5) |
                              ((!c.kbd_clock_enabled) << 4) | (c.sysf << 2) | (c.allow_irq12 << 1) |
                              c.allow_irq1;
      controller_enQ(command_byte, 0);
      break;
    }
    case 0x60:
      ldebug("write command byte");
      c.expecting_port60h = 1;
      break;
    case 0xa0: ldebug("keyboard BIOS name not supported"); break;
    case 0xa1: ldebug("keyboard BIOS version not supported"); break;
    case 0xa7:
      ldebug("set_aux_clock_enable(%u)", 0);
      set_aux_clock_enable(0);
      ldebug("aux device disabled");
      break;
    case 0xa8:
      ldebug("set_aux_clock_enable(%u)", 1);
      set_aux_clock_enable(1);
      ldebug("aux device enabled");
      break;
    case 0xa9:  // test mouse port
    case 0xab:  // test keyboard port
      if (c.outb) {
        panic("kbd: OUTB set and command 0x%02x encountered", value);
        break;
      }
      // Answers that the port test found no error.
      controller_enQ(0x00, 0);
      break;
    case 0xaa:  // controller self test
      ldebug("Self Test");
      // The first self test clears whatever is left in the output buffer and controller queue,
      // which would otherwise make the check below refuse the command. Later self tests do not get
      // this treatment.
      if (!kbd_initialized) {
        kbd_initialized = 1;
        s.controller_Qsize = 0;
        s.controller_Qsource = 0;
        c.outb = 0;
      }
      if (c.outb) {
        error("kbd: OUTB set and command 0x%02x encountered", value);
        break;
      }
      c.sysf = 1;
      // 55h is the controller's code for a passed self test. The system flag set just before it
      // shows up in the status byte.
      controller_enQ(0x55, 0);
      break;
    case 0xad:
      set_kbd_clock_enable(0);
      ldebug("keyboard disabled");
      break;
    case 0xae:
      set_kbd_clock_enable(1);
      ldebug("keyboard enabled");
      break;
    case 0xaf: info("'get controller version' not supported yet"); break;
    case 0xc0:  // read input port
      if (c.outb) {
        panic("kbd: OUTB set and command 0x%02x encountered", value);
        break;
      }
      controller_enQ(0x80, 0);
      break;
    case 0xc1:
    case 0xc2:
    case 0xe0: panic("io write 0x64: command = %02xh", value); break;
    case 0xca: controller_enQ(0x01, 0); break;
    case 0xcb:
      ldebug("write keyboard controller mode");
      c.expecting_port60h = 1;
      break;
    case 0xd0: {  // read output port
      ldebug("io write to port 64h, command d0h (partial)");
      if (c.outb) {
        panic("kbd: OUTB set and command 0x%02x encountered", value);
        break;
      }
      // Bits 4 and 5 show interrupts that are requested but not yet taken up by the timer. With
      // A20 on and nothing pending the value is 03h.
      const u8 out = (c.irq12_requested << 5) | (c.irq1_requested << 4) |
                     ((qx_pc_system.get_enable_a20() ? 1 : 0) << 1) | 0x01;
      controller_enQ(out, 0);
      break;
    }
    case 0xd1:
      ldebug("write output port");
      c.expecting_port60h = 1;
      break;
    case 0xd2:
      ldebug("io write 0x64: write keyboard output buffer");
      c.expecting_port60h = 1;
      break;
    case 0xd3:
      ldebug("io write 0x64: command = 0xD3(write mouse outb)");
      c.expecting_port60h = 1;
      break;
    case 0xd4:
      ldebug("io write 0x64: command = 0xD4 (write to mouse)");
      c.expecting_port60h = 1;
      break;
    // DDh and DFh switch A20 in one step, without the data byte that D1h needs.
    case 0xdd: qx_pc_system.set_enable_a20(0); break;
    case 0xdf: qx_pc_system.set_enable_a20(1); break;
    case 0xfe:
      info("io write 0x64: command 0xfe: reset cpu");
      qx_pc_system.Reset(RESET_SOFTWARE);
      break;
    default:
      // These commands are accepted and ignored; FEh is not among them because it resets the
      // processor.
      if ((value >= 0xf0 && value <= 0xfd) || value == 0xff) {
        ldebug("io write to port 64h, useless command %02x", value);
        break;
      }
      error("unsupported io write to keyboard port %x, value = %x", 0x64, value);
      break;
  }
}

// Lets the next tick of periodic move a byte. A count that is already running is kept, so repeated
// calls do not postpone the transfer.
void qx_keyb_c::activate_timer() {
  if (s.kbd_controller.timer_pending == 0) s.kbd_controller.timer_pending = 1;
}

void qx_keyb_c::set_kbd_clock_enable(u8 value) {
  if (!value) {
    s.kbd_controller.kbd_clock_enabled = 0;
    return;
  }
  const u32 prev = s.kbd_controller.kbd_clock_enabled;
  s.kbd_controller.kbd_clock_enabled = 1;
  // Bytes may have queued up while the clock was off, and kbd_enQ did not arm the timer then. With
  // the output buffer full nothing is needed, as the guest's read arms it.
  if (!prev && !s.kbd_controller.outb) activate_timer();
}

void qx_keyb_c::set_aux_clock_enable(u8 value) {
  if (!value) {
    s.kbd_controller.aux_clock_enabled = 0;
    return;
  }
  const u32 prev = s.kbd_controller.aux_clock_enabled;
  s.kbd_controller.aux_clock_enabled = 1;
  // As for the keyboard clock: only the change from off to on arms the timer, so that waiting
  // mouse bytes start to flow.
  if (!prev && !s.kbd_controller.outb) activate_timer();
}

// Sends a byte that comes from the controller or is passed through it. It goes straight to the
// output buffer if that is free, and otherwise waits in controller_Q until read() takes it out. A
// full queue panics and the byte is lost.
void qx_keyb_c::controller_enQ(u8 data, unsigned source) {
  ldebug("controller_enQ(%02x) source=%02x", data, source);
  if (s.kbd_controller.outb) {
    if (s.controller_Qsize >= QX_KBD_CONTROLLER_QSIZE) {
      panic("controller_enq(): controller_Q full!");
      return;
    }
    s.controller_Q[s.controller_Qsize] = data;
    // Bit i of the mask records the source of entry i: a mouse byte stored as third entry sets bit
    // 2. The bit is cleared explicitly for the keyboard, since an old value may still be there.
    if (source) {
      s.controller_Qsource |= 1u << s.controller_Qsize;
    } else {
      s.controller_Qsource &= ~(1u << s.controller_Qsize);
    }
    s.controller_Qsize++;
    return;
  }
  controller_deliver(data, source != 0);
}

// Replies at once, ahead of any scan codes in the ring buffer, by writing the output buffer
// directly. kbd_enQ is the normal way and keeps the order of bytes.
void qx_keyb_c::kbd_enQ_imm(u8 val) {
  if (s.kbd_internal_buffer.num_elements >= QX_KBD_ELEMENTS) {
    panic("internal keyboard buffer full (imm)");
    return;
  }
  auto &c = s.kbd_controller;
  c.kbd_output_buffer = val;
  c.outb = 1;
  if (c.allow_irq1) c.irq1_requested = 1;
}

// Appends a byte to the keyboard's ring buffer, from which periodic delivers it. When the buffer
// is full the new byte is dropped and the older ones stay.
void qx_keyb_c::kbd_enQ(u8 scancode) {
  ldebug("kbd_enQ(0x%02x)", scancode);
  auto &kb = s.kbd_internal_buffer;
  if (kb.num_elements >= QX_KBD_ELEMENTS) {
    info("internal keyboard buffer full, ignoring scancode.(%02x)", scancode);
    return;
  }
  ldebug("kbd_enQ: putting scancode 0x%02x in internal buffer", scancode);
  // The free slot lies num_elements past the head and wraps at the end of the array, so no
  // separate tail index has to be kept.
  kb.buffer[(kb.head + kb.num_elements) % QX_KBD_ELEMENTS] = scancode;
  kb.num_elements++;
  // If the output buffer is full or the clock is off, arming would be pointless; the read of port
  // 60h or the enabling of the clock does it later.
  if (!s.kbd_controller.outb && s.kbd_controller.kbd_clock_enabled) {
    activate_timer();
    ldebug("activating timer...");
  }
}

// Plays the keyboard's side of the line. Some commands take a parameter, so a byte is first
// offered to the command that waits for one; only when none waits is it read as a command itself.
// The flags are cleared before use, so each command takes one parameter.
void qx_keyb_c::kbd_ctrl_to_kbd(u8 value) {
  ldebug("controller passed byte %02xh to keyboard", value);
  auto &kb = s.kbd_internal_buffer;
  auto &c = s.kbd_controller;

  if (kb.expecting_typematic) {
    kb.expecting_typematic = 0;
    // Bits 5-6 select the delay and bits 0-4 the rate. 2Bh gives 500 ms and rate 0Bh, which is 1 /
    // ((8 + 3) * 2 * 0.00417), about 10.9 characters a second.
    kb.delay = (value >> 5) & 0x03;
    static const char *const delays[] = {"250", "500", "750", "1000"};
    info("setting delay to %s mS (unused)", delays[kb.delay]);
    kb.repeat_rate = value & 0x1f;
    const double cps = 1.0 / ((8 + (value & 0x07)) * (1 << ((value >> 3) & 0x03)) * 0.00417);
    info("setting repeat rate to %.1f cps (unused)", cps);
    kbd_enQ(0xfa);
    return;
  }
  if (kb.expecting_led_write) {
    kb.expecting_led_write = 0;
    kb.led_status = value;
    ldebug("LED status set to %02x", kb.led_status);
    set_led_items();
    kbd_enQ(0xfa);
    return;
  }
  if (c.expecting_scancodes_set) {
    c.expecting_scancodes_set = 0;
    // Parameter 0 asks for the current set. It is stored counting from 0, so with set 2 active the
    // answer is FAh, 02h.
    if (value == 0) {
      kbd_enQ(0xfa);
      kbd_enQ(c.current_scancodes_set + 1);
    } else if (value > 3) {
      error("Received scancodes set out of range: %d", value);
      kbd_enQ(0xff);
    } else {
      // Sets 1 to 3 become the indexes 0 to 2 that gen_scancode uses for the table.
      c.current_scancodes_set = value - 1;
      info("Switched to scancode set %d", c.current_scancodes_set + 1);
      kbd_enQ(0xfa);
    }
    return;
  }

  switch (value) {
    case 0x00:
    case 0xd3: kbd_enQ(0xfa); break;
    case 0x05:
      c.sysf = 1;
      kbd_enQ_imm(0xfe);
      break;
    case 0xed:  // set LEDs
      kb.expecting_led_write = 1;
      // The acknowledgement goes out ahead of queued scan codes, and the next byte from the guest
      // is then taken as the LED pattern.
      kbd_enQ_imm(0xfa);
      break;
    case 0xee: kbd_enQ(0xee); break;  // echo
    case 0xf0:                        // select scan-code set
      c.expecting_scancodes_set = 1;
      ldebug("Expecting scancode set info...");
      kbd_enQ(0xfa);
      break;
    case 0xf2:  // identify
      info("identify keyboard command received");
      if (keyboard_type == 0) break;  // an XT keyboard does not answer
      kbd_enQ(0xfa);
      // Type 1 stops after the acknowledgement, while type 2 adds two identification bytes. The
      // second depends on translation: 41h when it is on, 83h when it is off.
      if (keyboard_type == 2) {
        kbd_enQ(0xab);
        kbd_enQ(c.scancodes_translate ? 0x41 : 0x83);
      }
      break;
    case 0xf3:
      kb.expecting_typematic = 1;
      info("setting typematic info");
      kbd_enQ(0xfa);
      break;
    case 0xf4:
      kb.scanning_enabled = 1;
      kbd_enQ(0xfa);
      break;
    case 0xf5:
      // The reset comes first because it empties the ring buffer; an FAh queued before it would be
      // wiped out. Afterwards scanning stays off, so gen_scancode drops keys until F4h or F6h.
      resetinternals(true);
      kbd_enQ(0xfa);
      kb.scanning_enabled = 0;
      info("reset-disable command received");
      break;
    case 0xf6:
      resetinternals(true);
      kbd_enQ(0xfa);
      kb.scanning_enabled = 1;
      info("reset-enable command received");
      break;
    case 0xfe: panic("got 0xFE (resend)"); break;
    case 0xff:
      ldebug("reset command received");
      resetinternals(true);
      kbd_enQ(0xfa);
      // Allows the replies to be delivered even if the keyboard clock is off. The queue then holds
      // FAh followed by AAh, the code for a passed keyboard self test.
      c.bat_in_progress = 1;
      kbd_enQ(0xaa);
      break;
    default:
      error("kbd_ctrl_to_kbd(): got value of 0x%02x", value);
      // FEh asks the guest to send the byte again, the usual answer to a command the keyboard does
      // not know.
      kbd_enQ(0xfe);
      break;
  }
}

// --- timer service --------------------------------------------------------

void qx_keyb_c::timer_handler(void *this_ptr) {
  static_cast<qx_keyb_c *>(this_ptr)->timer();
}

void qx_keyb_c::timer() {
  // The two low bits of the result are the interrupt lines to raise, bit 0 for IRQ 1 and bit 1 for
  // IRQ 12.
  const unsigned retval = periodic();
  if (retval & 0x01) DEV_pic_raise_irq(1);
  if (retval & 0x02) DEV_pic_raise_irq(12);
}

// Does one tick of work: advance the paste, collect the interrupts requested since the last tick,
// then move at most one byte into the output buffer. An interrupt requested by that move is not in
// this result but in the next one, so the line rises one tick after the byte is ready.
unsigned qx_keyb_c::periodic() {
  static u32 count_before_paste = 0;
  auto &c = s.kbd_controller;

  // The count stands still while the keyboard clock is off, because gen_scancode would throw the
  // pasted characters away.
  if (c.kbd_clock_enabled) {
    if (++count_before_paste >= pastedelay) {
      service_paste_buf();
      count_before_paste = 0;
    }
  }

  // Copied and cleared before anything is delivered below, so each request raises its line once.
  const unsigned retval = c.irq1_requested | (c.irq12_requested << 1);
  c.irq1_requested = 0;
  c.irq12_requested = 0;

  if (c.timer_pending == 0) return retval;
  // A count of n lets n - 1 ticks pass and delivers on the nth; activate_timer always uses 1.
  if (c.timer_pending > 1) {
    c.timer_pending--;
    return retval;
  }
  c.timer_pending = 0;
  // The guest has not read the previous byte. Dropping the pending count loses nothing, since the
  // read of port 60h arms it again.
  if (c.outb) return retval;

  auto &kb = s.kbd_internal_buffer;
  // The keyboard goes before the mouse: mouse bytes move only on a tick where no keyboard byte can
  // be sent.
  if (kb.num_elements && (c.kbd_clock_enabled || c.bat_in_progress)) {
    ldebug("service_keyboard: key in internal buffer waiting");
    c.kbd_output_buffer = kb.buffer[kb.head];
    c.outb = 1;
    kb.head = (kb.head + 1) % QX_KBD_ELEMENTS;
    kb.num_elements--;
    if (c.allow_irq1) c.irq1_requested = 1;
    return retval;
  }

  // Called before the mouse buffer is tested, so that bytes it may add there can go out on this
  // same tick.
  create_mouse_packet(false);
  auto &mb = s.mouse_internal_buffer;
  if (c.aux_clock_enabled && mb.num_elements) {
    ldebug("service_keyboard: key(from mouse) in internal buffer waiting");
    c.aux_output_buffer = mb.buffer[mb.head];
    c.outb = 1;
    c.auxb = 1;
    mb.head = (mb.head + 1) % QX_MOUSE_BUFF_SIZE;
    mb.num_elements--;
    if (c.allow_irq12) c.irq12_requested = 1;
    return retval;
  }
  ldebug("service_keyboard(): no keys waiting");
  return retval;
}

// --- key events and paste -------------------------------------------------

void qx_keyb_c::gen_scancode(u32 key) {
  // A key event from outside during a paste cancels the paste and is itself dropped. paste_service
  // marks the calls made by service_paste_buf, which have to get through.
  if (pastebuf && !paste_service) {
    stop_paste = 1;
    return;
  }
  const u32 code = key & ~QX_KEY_RELEASED;
  const bool release = (key & QX_KEY_RELEASED) != 0;
  // The code indexes the scan-code table, so anything past its end must stop here.
  if (code >= QX_KEY_NBKEYS) {
    error("gen_scancode(): key code 0x%08x has no scan code, ignored", key);
    return;
  }
  ldebug("gen_scancode(): %s %s", qx_keymap.getQXKeyName(key), release ? "released" : "pressed");
  auto &c = s.kbd_controller;
  if (!c.scancodes_translate) ldebug("keyboard: gen_scancode with scancode_translate cleared");

  // Keys pressed while the keyboard is disabled or not scanning are lost, not queued for later.
  if (!c.kbd_clock_enabled || !s.kbd_internal_buffer.scanning_enabled) return;

  const u8 *scancode =
      reinterpret_cast<const u8 *>(scancodes[code][c.current_scancodes_set % 3][release ? 1 : 0]);
  // Another device may take the key; a nonzero result means it did, and nothing is queued here.
  if (DEV_optional_key_enq(const_cast<u8 *>(scancode))) return;

  if (!c.scancodes_translate) {
    // The strings end with a zero byte, which is why the loop needs no length. Without translation
    // the bytes go out unchanged, F0h prefix included.
    for (int i = 0; scancode[i]; i++) {
      ldebug("gen_scancode(): writing raw %02x", scancode[i]);
      kbd_enQ(scancode[i]);
    }
    return;
  }
  u8 escaped = 0x00;
  for (int i = 0; scancode[i]; i++) {
    // F0h itself is never queued. For E0 F0 14 the prefix E0h is queued first, then F0h is
    // swallowed, and the translation of 14h goes out with bit 7 set.
    if (scancode[i] == 0xf0) {
      escaped = 0x80;  // the break prefix becomes bit 7 of the next code
      continue;
    }
    const u8 translated = translation8042[scancode[i]] | escaped;
    escaped = 0x00;
    ldebug("gen_scancode(): writing translated %02x", translated);
    kbd_enQ(translated);
  }
}

// Takes ownership of data, which must come from new[] because it is freed with delete[] here, in
// service_paste_buf, in init or in the destructor. A paste still running is given up for the new
// one.
void qx_keyb_c::paste_bytes(u8 *data, s32 length) {
  ldebug("paste_bytes: %d bytes", length);
  if (pastebuf) {
    error("previous paste was not completed!  %d chars lost", pastebuf_len - pastebuf_ptr);
    delete[] pastebuf;
  }
  pastebuf = data;
  pastebuf_ptr = 0;
  // A negative length counts as empty; service_paste_buf then frees the buffer at once.
  pastebuf_len = length > 0 ? u32(length) : 0;
  service_paste_buf();
}

// Types as much of the buffer as fits and returns; periodic calls it again until the end is
// reached. paste_service is set only while it runs, so gen_scancode can tell these keys from the
// user's.
void qx_keyb_c::service_paste_buf() {
  if (!pastebuf) return;
  ldebug("service_paste_buf: ptr at %d out of %d", pastebuf_ptr, pastebuf_len);
  paste_service = 1;
  while (pastebuf_ptr < pastebuf_len && !stop_paste) {
    // Stops well before kbd_enQ would have to drop bytes. The position is kept, so the next call
    // goes on with the same character.
    if (s.kbd_internal_buffer.num_elements >= 8) {
      paste_service = 0;
      return;  // resumes after the next paste delay
    }
    const u8 byte = pastebuf[pastebuf_ptr];
    qx_keymap_entry_t *entry = qx_keymap.findAsciiChar(byte);
    // A character without a key is logged and skipped, and the paste goes on with the next one.
    if (!entry) {
      error("paste character 0x%02x ignored", byte);
    } else {
      ldebug("pasting character 0x%02x. baseKey is %04x", byte, entry->baseKey);
      // The modifier goes down before the key and up after it, as when typing by hand; a release
      // sent too early would produce the plain character.
      if (entry->modKey != QX_KEYMAP_UNKNOWN) gen_scancode(entry->modKey);
      gen_scancode(entry->baseKey);
      gen_scancode(entry->baseKey | QX_KEY_RELEASED);
      if (entry->modKey != QX_KEYMAP_UNKNOWN) gen_scancode(entry->modKey | QX_KEY_RELEASED);
    }
    pastebuf_ptr++;
  }
  // Reached both at the end and when stop_paste cut the paste short. Clearing the pointer and the
  // flags lets normal keys through again.
  delete[] pastebuf;
  pastebuf = nullptr;
  stop_paste = 0;
  paste_service = 0;
}
