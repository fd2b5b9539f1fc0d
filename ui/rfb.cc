// The RFB back end's start-up, its input path and its end: the plugin entry, the option words,
// the wait for the first client, the key tables that turn keysyms into internal key codes, and
// handle_events, which applies on the simulation thread what the server thread queued.
#include "ui/rfb.h"

#include <cstdlib>
#include <cstring>

#include "host/osdep.h"
#include "host/osdep_serial.h"
#include "frame/paramtree.h"
#include "platform/plugin.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/isa/keycodes.h"
#include "platform/isa/keymap.h"
#include "ui/rfb_internal.h"

// Brings up the RFB display and carries the viewer's input to the guest. The plugin entry makes
// the display object; specific_init resets the state, reads the options, starts the server and
// blocks until a client is there. After that handle_events runs on the simulation thread: it
// empties rfb_requests, which the server thread shares under bKeyboardInUse, and then sends the
// changed part of the screen. Requests go first because the format, update permission and region
// they set decide what is sent. exit() and the destructor both stop the server before they drop
// the screen.
qx_rfb_gui_c *theRfbGui = nullptr;
// Guards the whole of rfb_requests, not just key events. Hold it only for copying: handlers run
// after it is released.
std::mutex bKeyboardInUse;
// The mailbox between the threads. rfb_apply_requests clears the flags and counters as it reads
// them, so a request is acted on once.
rfb_requests_t rfb_requests;
// True from specific_init until exit(): set before the server starts and cleared before it is
// stopped.
std::atomic<bool> keep_alive{false};
// Atomic because specific_init polls it without the lock while it waits for a client.
std::atomic<bool> client_connected{false};
// Set when a client's encoding list names DesktopSize. It then raises the size get_capabilities
// reports and lets dimension_update resize the buffer instead of cutting the picture.
bool desktop_resizable = false;

namespace {

// The client's last encoding list (simulation thread).
std::vector<s32> clientEncodings;
// Last pointer position used for a motion; both at -1 means no pointer event has come since
// specific_init.
int oldx = -1, oldy = -1;

// X keysym names with their values. Two names may share one value (XK_Oslash and XK_Ooblique are
// both 0x00d8), but the null row must stay last because convertStringToRfbKey stops there.
const struct {
  const char *name;
  u32 keysym;
} rfb_keytable[] = {
    {"XK_space", 0x0020},
    {"XK_exclam", 0x0021},
    {"XK_quotedbl", 0x0022},
    {"XK_numbersign", 0x0023},
    {"XK_dollar", 0x0024},
    {"XK_percent", 0x0025},
    {"XK_ampersand", 0x0026},
    {"XK_apostrophe", 0x0027},
    {"XK_parenleft", 0x0028},
    {"XK_parenright", 0x0029},
    {"XK_asterisk", 0x002a},
    {"XK_plus", 0x002b},
    {"XK_comma", 0x002c},
    {"XK_minus", 0x002d},
    {"XK_period", 0x002e},
    {"XK_slash", 0x002f},
    {"XK_0", 0x0030},
    {"XK_1", 0x0031},
    {"XK_2", 0x0032},
    {"XK_3", 0x0033},
    {"XK_4", 0x0034},
    {"XK_5", 0x0035},
    {"XK_6", 0x0036},
    {"XK_7", 0x0037},
    {"XK_8", 0x0038},
    {"XK_9", 0x0039},
    {"XK_colon", 0x003a},
    {"XK_semicolon", 0x003b},
    {"XK_less", 0x003c},
    {"XK_equal", 0x003d},
    {"XK_greater", 0x003e},
    {"XK_question", 0x003f},
    {"XK_at", 0x0040},
    {"XK_A", 0x0041},
    {"XK_B", 0x0042},
    {"XK_C", 0x0043},
    {"XK_D", 0x0044},
    {"XK_E", 0x0045},
    {"XK_F", 0x0046},
    {"XK_G", 0x0047},
    {"XK_H", 0x0048},
    {"XK_I", 0x0049},
    {"XK_J", 0x004a},
    {"XK_K", 0x004b},
    {"XK_L", 0x004c},
    {"XK_M", 0x004d},
    {"XK_N", 0x004e},
    {"XK_O", 0x004f},
    {"XK_P", 0x0050},
    {"XK_Q", 0x0051},
    {"XK_R", 0x0052},
    {"XK_S", 0x0053},
    {"XK_T", 0x0054},
    {"XK_U", 0x0055},
    {"XK_V", 0x0056},
    {"XK_W", 0x0057},
    {"XK_X", 0x0058},
    {"XK_Y", 0x0059},
    {"XK_Z", 0x005a},
    {"XK_bracketleft", 0x005b},
    {"XK_backslash", 0x005c},
    {"XK_bracketright", 0x005d},
    {"XK_asciicircum", 0x005e},
    {"XK_underscore", 0x005f},
    {"XK_grave", 0x0060},
    {"XK_a", 0x0061},
    {"XK_b", 0x0062},
    {"XK_c", 0x0063},
    {"XK_d", 0x0064},
    {"XK_e", 0x0065},
    {"XK_f", 0x0066},
    {"XK_g", 0x0067},
    {"XK_h", 0x0068},
    {"XK_i", 0x0069},
    {"XK_j", 0x006a},
    {"XK_k", 0x006b},
    {"XK_l", 0x006c},
    {"XK_m", 0x006d},
    {"XK_n", 0x006e},
    {"XK_o", 0x006f},
    {"XK_p", 0x0070},
    {"XK_q", 0x0071},
    {"XK_r", 0x0072},
    {"XK_s", 0x0073},
    {"XK_t", 0x0074},
    {"XK_u", 0x0075},
    {"XK_v", 0x0076},
    {"XK_w", 0x0077},
    {"XK_x", 0x0078},
    {"XK_y", 0x0079},
    {"XK_z", 0x007a},
    {"XK_braceleft", 0x007b},
    {"XK_bar", 0x007c},
    {"XK_braceright", 0x007d},
    {"XK_asciitilde", 0x007e},
    {"XK_nobreakspace", 0x00a0},
    {"XK_exclamdown", 0x00a1},
    {"XK_cent", 0x00a2},
    {"XK_sterling", 0x00a3},
    {"XK_currency", 0x00a4},
    {"XK_yen", 0x00a5},
    {"XK_brokenbar", 0x00a6},
    {"XK_section", 0x00a7},
    {"XK_diaeresis", 0x00a8},
    {"XK_copyright", 0x00a9},
    {"XK_ordfeminine", 0x00aa},
    {"XK_guillemotleft", 0x00ab},
    {"XK_notsign", 0x00ac},
    {"XK_hyphen", 0x00ad},
    {"XK_registered", 0x00ae},
    {"XK_macron", 0x00af},
    {"XK_degree", 0x00b0},
    {"XK_plusminus", 0x00b1},
    {"XK_twosuperior", 0x00b2},
    {"XK_threesuperior", 0x00b3},
    {"XK_acute", 0x00b4},
    {"XK_mu", 0x00b5},
    {"XK_paragraph", 0x00b6},
    {"XK_periodcentered", 0x00b7},
    {"XK_cedilla", 0x00b8},
    {"XK_onesuperior", 0x00b9},
    {"XK_masculine", 0x00ba},
    {"XK_guillemotright", 0x00bb},
    {"XK_onequarter", 0x00bc},
    {"XK_onehalf", 0x00bd},
    {"XK_threequarters", 0x00be},
    {"XK_questiondown", 0x00bf},
    {"XK_Agrave", 0x00c0},
    {"XK_Aacute", 0x00c1},
    {"XK_Acircumflex", 0x00c2},
    {"XK_Atilde", 0x00c3},
    {"XK_Adiaeresis", 0x00c4},
    {"XK_Aring", 0x00c5},
    {"XK_AE", 0x00c6},
    {"XK_Ccedilla", 0x00c7},
    {"XK_Egrave", 0x00c8},
    {"XK_Eacute", 0x00c9},
    {"XK_Ecircumflex", 0x00ca},
    {"XK_Ediaeresis", 0x00cb},
    {"XK_Igrave", 0x00cc},
    {"XK_Iacute", 0x00cd},
    {"XK_Icircumflex", 0x00ce},
    {"XK_Idiaeresis", 0x00cf},
    {"XK_ETH", 0x00d0},
    {"XK_Ntilde", 0x00d1},
    {"XK_Ograve", 0x00d2},
    {"XK_Oacute", 0x00d3},
    {"XK_Ocircumflex", 0x00d4},
    {"XK_Otilde", 0x00d5},
    {"XK_Odiaeresis", 0x00d6},
    {"XK_multiply", 0x00d7},
    {"XK_Oslash", 0x00d8},
    {"XK_Ooblique", 0x00d8},
    {"XK_Ugrave", 0x00d9},
    {"XK_Uacute", 0x00da},
    {"XK_Ucircumflex", 0x00db},
    {"XK_Udiaeresis", 0x00dc},
    {"XK_Yacute", 0x00dd},
    {"XK_THORN", 0x00de},
    {"XK_ssharp", 0x00df},
    {"XK_agrave", 0x00e0},
    {"XK_aacute", 0x00e1},
    {"XK_acircumflex", 0x00e2},
    {"XK_atilde", 0x00e3},
    {"XK_adiaeresis", 0x00e4},
    {"XK_aring", 0x00e5},
    {"XK_ae", 0x00e6},
    {"XK_ccedilla", 0x00e7},
    {"XK_egrave", 0x00e8},
    {"XK_eacute", 0x00e9},
    {"XK_ecircumflex", 0x00ea},
    {"XK_ediaeresis", 0x00eb},
    {"XK_igrave", 0x00ec},
    {"XK_iacute", 0x00ed},
    {"XK_icircumflex", 0x00ee},
    {"XK_idiaeresis", 0x00ef},
    {"XK_eth", 0x00f0},
    {"XK_ntilde", 0x00f1},
    {"XK_ograve", 0x00f2},
    {"XK_oacute", 0x00f3},
    {"XK_ocircumflex", 0x00f4},
    {"XK_otilde", 0x00f5},
    {"XK_odiaeresis", 0x00f6},
    {"XK_division", 0x00f7},
    {"XK_oslash", 0x00f8},
    {"XK_ooblique", 0x00f8},
    {"XK_ugrave", 0x00f9},
    {"XK_uacute", 0x00fa},
    {"XK_ucircumflex", 0x00fb},
    {"XK_udiaeresis", 0x00fc},
    {"XK_yacute", 0x00fd},
    {"XK_thorn", 0x00fe},
    {"XK_ydiaeresis", 0x00ff},
    {"XK_EuroSign", 0x20ac},
    {"XK_ISO_Level3_Shift", 0xfe03},
    {"XK_ISO_Left_Tab", 0xfe20},
    {"XK_dead_grave", 0xfe50},
    {"XK_dead_acute", 0xfe51},
    {"XK_dead_circumflex", 0xfe52},
    {"XK_dead_tilde", 0xfe53},
    {"XK_BackSpace", 0xff08},
    {"XK_Tab", 0xff09},
    {"XK_Linefeed", 0xff0a},
    {"XK_Clear", 0xff0b},
    {"XK_Return", 0xff0d},
    {"XK_Pause", 0xff13},
    {"XK_Scroll_Lock", 0xff14},
    {"XK_Sys_Req", 0xff15},
    {"XK_Escape", 0xff1b},
    {"XK_Delete", 0xffff},
    {"XK_Home", 0xff50},
    {"XK_Left", 0xff51},
    {"XK_Up", 0xff52},
    {"XK_Right", 0xff53},
    {"XK_Down", 0xff54},
    {"XK_Page_Up", 0xff55},
    {"XK_Page_Down", 0xff56},
    {"XK_End", 0xff57},
    {"XK_Begin", 0xff58},
    {"XK_Select", 0xff60},
    {"XK_Print", 0xff61},
    {"XK_Execute", 0xff62},
    {"XK_Insert", 0xff63},
    {"XK_Menu", 0xff67},
    {"XK_Cancel", 0xff69},
    {"XK_Help", 0xff6a},
    {"XK_Break", 0xff6b},
    {"XK_Num_Lock", 0xff7f},
    {"XK_KP_Space", 0xff80},
    {"XK_KP_Tab", 0xff89},
    {"XK_KP_Enter", 0xff8d},
    {"XK_KP_Home", 0xff95},
    {"XK_KP_Left", 0xff96},
    {"XK_KP_Up", 0xff97},
    {"XK_KP_Right", 0xff98},
    {"XK_KP_Down", 0xff99},
    {"XK_KP_Prior", 0xff9a},
    {"XK_KP_Page_Up", 0xff9a},
    {"XK_KP_Next", 0xff9b},
    {"XK_KP_Page_Down", 0xff9b},
    {"XK_KP_End", 0xff9c},
    {"XK_KP_Begin", 0xff9d},
    {"XK_KP_Insert", 0xff9e},
    {"XK_KP_Delete", 0xff9f},
    {"XK_KP_Equal", 0xffbd},
    {"XK_KP_Multiply", 0xffaa},
    {"XK_KP_Add", 0xffab},
    {"XK_KP_Separator", 0xffac},
    {"XK_KP_Subtract", 0xffad},
    {"XK_KP_Decimal", 0xffae},
    {"XK_KP_Divide", 0xffaf},
    {"XK_KP_F1", 0xff91},
    {"XK_KP_F2", 0xff92},
    {"XK_KP_F3", 0xff93},
    {"XK_KP_F4", 0xff94},
    {"XK_KP_0", 0xffb0},
    {"XK_KP_1", 0xffb1},
    {"XK_KP_2", 0xffb2},
    {"XK_KP_3", 0xffb3},
    {"XK_KP_4", 0xffb4},
    {"XK_KP_5", 0xffb5},
    {"XK_KP_6", 0xffb6},
    {"XK_KP_7", 0xffb7},
    {"XK_KP_8", 0xffb8},
    {"XK_KP_9", 0xffb9},
    {"XK_F1", 0xffbe},
    {"XK_F2", 0xffbf},
    {"XK_F3", 0xffc0},
    {"XK_F4", 0xffc1},
    {"XK_F5", 0xffc2},
    {"XK_F6", 0xffc3},
    {"XK_F7", 0xffc4},
    {"XK_F8", 0xffc5},
    {"XK_F9", 0xffc6},
    {"XK_F10", 0xffc7},
    {"XK_F11", 0xffc8},
    {"XK_F12", 0xffc9},
    {"XK_Shift_L", 0xffe1},
    {"XK_Shift_R", 0xffe2},
    {"XK_Control_L", 0xffe3},
    {"XK_Control_R", 0xffe4},
    {"XK_Caps_Lock", 0xffe5},
    {"XK_Shift_Lock", 0xffe6},
    {"XK_Meta_L", 0xffe7},
    {"XK_Meta_R", 0xffe8},
    {"XK_Alt_L", 0xffe9},
    {"XK_Alt_R", 0xffea},
    {"XK_Super_L", 0xffeb},
    {"XK_Super_R", 0xffec},
    {nullptr, 0},
};

// The US-keyboard key that types each character 0x20-0x7e (shifted characters give their
// unshifted key).
const u32 rfb_ascii_to_key_event[95] = {
    QX_KEY_SPACE,
    QX_KEY_1,
    QX_KEY_SINGLE_QUOTE,
    QX_KEY_3,
    QX_KEY_4,
    QX_KEY_5,
    QX_KEY_7,
    QX_KEY_SINGLE_QUOTE,
    QX_KEY_9,
    QX_KEY_0,
    QX_KEY_8,
    QX_KEY_EQUALS,
    QX_KEY_COMMA,
    QX_KEY_MINUS,
    QX_KEY_PERIOD,
    QX_KEY_SLASH,
    QX_KEY_0,
    QX_KEY_1,
    QX_KEY_2,
    QX_KEY_3,
    QX_KEY_4,
    QX_KEY_5,
    QX_KEY_6,
    QX_KEY_7,
    QX_KEY_8,
    QX_KEY_9,
    QX_KEY_SEMICOLON,
    QX_KEY_SEMICOLON,
    QX_KEY_COMMA,
    QX_KEY_EQUALS,
    QX_KEY_PERIOD,
    QX_KEY_SLASH,
    QX_KEY_2,
    QX_KEY_A,
    QX_KEY_B,
    QX_KEY_C,
    QX_KEY_D,
    QX_KEY_E,
    QX_KEY_F,
    QX_KEY_G,
    QX_KEY_H,
    QX_KEY_I,
    QX_KEY_J,
    QX_KEY_K,
    QX_KEY_L,
    QX_KEY_M,
    QX_KEY_N,
    QX_KEY_O,
    QX_KEY_P,
    QX_KEY_Q,
    QX_KEY_R,
    QX_KEY_S,
    QX_KEY_T,
    QX_KEY_U,
    QX_KEY_V,
    QX_KEY_W,
    QX_KEY_X,
    QX_KEY_Y,
    QX_KEY_Z,
    QX_KEY_LEFT_BRACKET,
    QX_KEY_BACKSLASH,
    QX_KEY_RIGHT_BRACKET,
    QX_KEY_6,
    QX_KEY_MINUS,
    QX_KEY_GRAVE,
    QX_KEY_A,
    QX_KEY_B,
    QX_KEY_C,
    QX_KEY_D,
    QX_KEY_E,
    QX_KEY_F,
    QX_KEY_G,
    QX_KEY_H,
    QX_KEY_I,
    QX_KEY_J,
    QX_KEY_K,
    QX_KEY_L,
    QX_KEY_M,
    QX_KEY_N,
    QX_KEY_O,
    QX_KEY_P,
    QX_KEY_Q,
    QX_KEY_R,
    QX_KEY_S,
    QX_KEY_T,
    QX_KEY_U,
    QX_KEY_V,
    QX_KEY_W,
    QX_KEY_X,
    QX_KEY_Y,
    QX_KEY_Z,
    QX_KEY_LEFT_BRACKET,
    QX_KEY_BACKSLASH,
    QX_KEY_RIGHT_BRACKET,
    QX_KEY_GRAVE,
};

// Used for keysyms outside 0x20-0x7e when no keymap is in use. A keypad key sends one scan code
// whatever Num Lock says, so the digit and the navigation keysym share a key: 0xffb7 and 0xff95
// both give QX_KEY_KP_HOME. A keysym with no row here is logged and dropped by rfbKeyPressed.
const struct {
  u32 keysym;
  u32 key;
} rfb_function_keys[] = {
    {0xfe20, QX_KEY_TAB},         {0xff08, QX_KEY_BACKSPACE},    {0xff09, QX_KEY_TAB},
    {0xff0d, QX_KEY_ENTER},       {0xff13, QX_KEY_PAUSE},        {0xff14, QX_KEY_SCRL_LOCK},
    {0xff1b, QX_KEY_ESC},         {0xff50, QX_KEY_HOME},         {0xff51, QX_KEY_LEFT},
    {0xff52, QX_KEY_UP},          {0xff53, QX_KEY_RIGHT},        {0xff54, QX_KEY_DOWN},
    {0xff55, QX_KEY_PAGE_UP},     {0xff56, QX_KEY_PAGE_DOWN},    {0xff57, QX_KEY_END},
    {0xff61, QX_KEY_PRINT},       {0xff63, QX_KEY_INSERT},       {0xff7f, QX_KEY_NUM_LOCK},
    {0xff8d, QX_KEY_KP_ENTER},    {0xff95, QX_KEY_KP_HOME},      {0xff96, QX_KEY_KP_LEFT},
    {0xff97, QX_KEY_KP_UP},       {0xff98, QX_KEY_KP_RIGHT},     {0xff99, QX_KEY_KP_DOWN},
    {0xff9a, QX_KEY_KP_PAGE_UP},  {0xff9b, QX_KEY_KP_PAGE_DOWN}, {0xff9c, QX_KEY_KP_END},
    {0xff9d, QX_KEY_KP_5},        {0xff9e, QX_KEY_KP_INSERT},    {0xff9f, QX_KEY_KP_DELETE},
    {0xffaa, QX_KEY_KP_MULTIPLY}, {0xffab, QX_KEY_KP_ADD},       {0xffad, QX_KEY_KP_SUBTRACT},
    {0xffae, QX_KEY_KP_DELETE},   {0xffaf, QX_KEY_KP_DIVIDE},    {0xffb0, QX_KEY_KP_INSERT},
    {0xffb1, QX_KEY_KP_END},      {0xffb2, QX_KEY_KP_DOWN},      {0xffb3, QX_KEY_KP_PAGE_DOWN},
    {0xffb4, QX_KEY_KP_LEFT},     {0xffb5, QX_KEY_KP_5},         {0xffb6, QX_KEY_KP_RIGHT},
    {0xffb7, QX_KEY_KP_HOME},     {0xffb8, QX_KEY_KP_UP},        {0xffb9, QX_KEY_KP_PAGE_UP},
    {0xffbe, QX_KEY_F1},          {0xffbf, QX_KEY_F2},           {0xffc0, QX_KEY_F3},
    {0xffc1, QX_KEY_F4},          {0xffc2, QX_KEY_F5},           {0xffc3, QX_KEY_F6},
    {0xffc4, QX_KEY_F7},          {0xffc5, QX_KEY_F8},           {0xffc6, QX_KEY_F9},
    {0xffc7, QX_KEY_F10},         {0xffc8, QX_KEY_F11},          {0xffc9, QX_KEY_F12},
    {0xffe1, QX_KEY_SHIFT_L},     {0xffe2, QX_KEY_SHIFT_R},      {0xffe3, QX_KEY_CTRL_L},
    {0xffe4, QX_KEY_CTRL_R},      {0xffe5, QX_KEY_CAPS_LOCK},    {0xffe9, QX_KEY_ALT_L},
    {0xffea, QX_KEY_ALT_R},       {0xffff, QX_KEY_DELETE},
};

const struct {
  s32 number;
  const char *name;
} rfbEncodingNames[] = {
    {0, "Raw"},     {1, "CopyRect"}, {2, "RRE"},       {4, "CoRRE"},
    {5, "Hextile"}, {16, "ZRLE"},    {-239, "Cursor"}, {-223, "DesktopSize"},
    {6, "Zlib"},    {7, "Tight"},    {8, "ZlibHex"},
};

// The name of an encoding number, null for one the table lacks. The TightOption rows cover
// -256 to -224 except -239 (Cursor).
const char *rfb_encoding_name(s32 number, char *buf, size_t len) {
  for (const auto &e : rfbEncodingNames) {
    if (e.number == number) return e.name;
  }
  // The low byte tells the options apart: -256 prints as TightOption00 and -224 as TightOptione0.
  // That takes 14 bytes with the terminator, which fits the caller's 20. The result points into
  // buf here, so it lives no longer than buf.
  if (number >= -256 && number <= -224) {
    snprintf(buf, len, "TightOption%02x", (unsigned)(number & 0xff));
    return buf;
  }
  return nullptr;
}

// Turns one keysym into a key code and hands it to the keyboard device, for a press and a release
// alike. With use_mapping on, the loaded keymap is the sole source; otherwise printable characters
// go through the US table and the rest through rfb_function_keys. A keysym that the chosen source
// lacks produces no scan code.
void rfbKeyPressed(u32 keysym, int down) {
  u32 key = QX_KEY_UNHANDLED;
  qx_param_bool_c *mapping =
      SIM ? SIM->get_param_bool("keyboard_mouse.keyboard.use_mapping") : nullptr;
  if (mapping && mapping->get64()) {
    qx_keymap_entry_t *entry = qx_keymap.findHostKey(keysym);
    if (entry == nullptr) {
      theRfbGui->error("rfbKeyPressed(): key %x unhandled!", keysym);
      return;
    }
    key = entry->baseKey;
  } else if (keysym >= 0x20 && keysym <= 0x7e) {
    // The index is the distance from space: 'A' (0x41) gives entry 33 and 'a' (0x61) entry 65, and
    // both hold QX_KEY_A. Shift reaches the guest as a key event of its own (0xffe1 or 0xffe2).
    key = rfb_ascii_to_key_event[keysym - 0x20];
  } else {
    for (const auto &f : rfb_function_keys) {
      if (f.keysym == keysym) key = f.key;
    }
    if (key == QX_KEY_UNHANDLED) {
      theRfbGui->error("rfbKeyPress(): key %04x unhandled!", keysym);
      return;
    }
  }
  if (!down) key |= QX_KEY_RELEASED;
  qx_devices.keyb_dev->gen_scancode(key);
}

void rfbMouseMove(int x, int y, unsigned buttons) {
  // Motion is a difference, so the first event can only set the starting point.
  if (oldx == -1 && oldy == -1) {
    oldx = x;
    oldy = y;
    return;
  }
  if (y > (int)rfb_headerbar_height()) {
    // The vertical difference is turned round because screen rows count downwards: a move from
    // (100, 200) to (110, 190) is passed on as +10, +10.
    qx_devices.mouse_motion(x - oldx, oldy - y, 0, buttons);
    oldx = x;
    oldy = y;
    return;
  }
  // Only bit 0 alone, the left button in RFB, can press a header-bar button. oldx and oldy stay as
  // they were, so the next guest motion counts from the last position below the bar.
  if (buttons != 1) return;
  void (*handler)() = nullptr;
  if (rfb_headerbar_hit((unsigned)x, &handler) >= 0 && handler) handler();
}

// Applies a SetEncodings list on the simulation thread.
void rfb_apply_encodings(std::vector<s32> &list) {
  clientEncodings.swap(list);
  theRfbGui->info("rfbSetEncodings : client supported encodings:");
  for (s32 number : clientEncodings) {
    char buf[20];
    const char *name = rfb_encoding_name(number, buf, sizeof(buf));
    if (name) {
      theRfbGui->info("%08x %s", (u32)number, name);
    } else {
      theRfbGui->info("%08x Unknown", (u32)number);
    }
    if (number == RFB_ENCODING_DESKTOP_SIZE) desktop_resizable = true;
  }
}

// Everything the server thread queued, taken out under the lock so that no handler (a header-bar
// button may end the run) runs while the server thread waits for the lock.
void rfb_apply_requests() {
  // Static to keep the array off the stack. That relies on one calling thread, and the count taken
  // under the lock says how many entries are current.
  static rfb_event_t events[RFB_MAX_EVENTS];
  unsigned count, toggles;
  bool full, have_encodings, have_format, new_connection, update_requested;
  std::vector<s32> encodings;
  rfb_pixel_format_t format;
  {
    std::lock_guard<std::mutex> lock(bKeyboardInUse);
    count = rfb_requests.count;
    memcpy(events, rfb_requests.events, count * sizeof(rfb_event_t));
    rfb_requests.count = 0;
    toggles = rfb_requests.mouse_toggles;
    rfb_requests.mouse_toggles = 0;
    full = rfb_requests.full_update;
    rfb_requests.full_update = false;
    have_encodings = rfb_requests.have_encodings;
    rfb_requests.have_encodings = false;
    encodings.swap(rfb_requests.encodings);
    have_format = rfb_requests.have_format;
    rfb_requests.have_format = false;
    format = rfb_requests.format;
    new_connection = rfb_requests.new_connection;
    rfb_requests.new_connection = false;
    update_requested = rfb_requests.update_requested;
    rfb_requests.update_requested = false;
  }
  // A new client starts from the BGR233 default and gets no updates until it asks. This has to
  // come before the other requests: when a connection, a pixel format and an update request arrive
  // in one batch, the client's own format and permission must be the ones that remain.
  if (new_connection) {
    rfb_set_client_format(BGR233Format);
    rfb_allow_updates(false);
  }
  if (have_encodings) rfb_apply_encodings(encodings);
  if (have_format) rfb_set_client_format(format);
  if (update_requested) rfb_allow_updates(true);
  if (full) rfb_region_whole_screen();
  // Toggles are counted rather than flagged, so that two in one batch are both carried out.
  for (unsigned i = 0; i < toggles; i++) qx_gui_c::toggle_mouse_enable();
  // Played back in queue order, which keeps a press ahead of its release and pointer positions in
  // sequence.
  for (unsigned i = 0; i < count; i++) {
    const rfb_event_t &e = events[i];
    if (e.key_event) {
      rfbKeyPressed(e.key, e.down);
    } else {
      rfbMouseMove((int)e.x, (int)e.y, e.buttons);
    }
  }
}

// The address the server binds: 127.0.0.1 unless the option "address=" names another.
bool rfb_parse_options(qx_rfb_gui_c *gui, int argc, char **argv, int *timeout, u32 *bind_addr) {
  // Options start at argv[1]. Both prefixes are 8 characters long, so argv[i] + 8 is the value.
  for (int i = 1; i < argc; i++) {
    if (strncmp(argv[i], "timeout=", 8) == 0) {
      *timeout = atoi(argv[i] + 8);
    } else if (strncmp(argv[i], "address=", 8) == 0) {
      qx_inet_addr_t a;
      if (!qx_inet_resolve(argv[i] + 8, 0, &a)) {
        gui->panic("rfb option '%s': not an address", argv[i]);
        return false;
      }
      *bind_addr = a.addr;
    } else {
      // Where panic returns, parsing goes on with the next option; only a bad address makes the
      // function return false.
      gui->panic("Unknown rfb option '%s'", argv[i]);
    }
  }
  return true;
}

}  // namespace

// Creates the display object and publishes it through theRfbGui, which the helpers of this back
// end log through, and through qx_gui. The server is not started here; specific_init does that.
int librfb_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)plugin;
  (void)type;
  (void)argc;
  (void)argv;
  logfunctions *log = genlog ? genlog : pluginlog;
  log->info("installing %s module as the Mirvo GUI", "rfb");
  theRfbGui = new qx_rfb_gui_c();
  qx_gui = theRfbGui;
  return 0;
}

void librfb_LTX_plugin_fini() {}

qx_rfb_gui_c::~qx_rfb_gui_c() {
  // The server has to stop first, because rfb_draw_exit zeroes the screen size the server thread
  // reads. Both calls also run in exit(), so the pair must bear being repeated.
  rfb_stop_server();
  rfb_draw_exit();
}

// Finds the name by exact, case-sensitive match: "XK_a" gives 0x61 and "XK_A" gives 0x41.
// specific_init passes this function to the keymap loader.
u32 convertStringToRfbKey(const char *name) {
  for (unsigned i = 0; rfb_keytable[i].name; i++) {
    if (strcmp(name, rfb_keytable[i].name) == 0) return rfb_keytable[i].keysym;
  }
  return 0xffffffffu;
}

// Sets the display up in an order that matters: buffer and flags first, then the server, then the
// keymap, then the wait for a client. It blocks for as long as the timeout allows and panics if
// nobody connects.
void qx_rfb_gui_c::specific_init(int argc, char **argv, unsigned tile_width, unsigned tile_height,
                                 unsigned headerbar_y) {
  put("RFB");
  // The screen size must exist before the server starts, because the server thread reads it for
  // ServerInit.
  rfb_draw_init(tile_width, tile_height, headerbar_y);
  clientEncodings.clear();
  oldx = oldy = -1;
  keep_alive = true;
  // Cleared before the server starts; a later reset could wipe out a connection already made.
  client_connected = false;
  desktop_resizable = false;

  int timeout = 30;
  u32 bind_addr = 0x7f000001;  // 127.0.0.1
  bool options_ok = rfb_parse_options(this, argc, argv, &timeout, &bind_addr);

  // A bad address starts no server, so there is nothing to wait for.
  if (!options_ok) timeout = 0;
  if (options_ok && rfb_start_server(this, bind_addr)) qx_msleep(1000);

  qx_param_bool_c *private_colormap =
      SIM ? SIM->get_param_bool("display.private_colormap") : nullptr;
  if (private_colormap && private_colormap->get64()) error("private_colormap option ignored.");
  qx_param_bool_c *mapping =
      SIM ? SIM->get_param_bool("keyboard_mouse.keyboard.use_mapping") : nullptr;
  if (mapping && mapping->get64()) qx_keymap.loadKeymap(convertStringToRfbKey);

  // From here a panic is fatal, which the timeout below depends on: it must not run on without a
  // client.
  if (io) io->set_log_action(LOGLEV_PANIC, ACT_FATAL);

  while (!client_connected) {
    // One pass a second: a timeout of 30 gives 30 sleeps before the 31st pass breaks out, and 0
    // breaks out on the first pass with no sleep.
    if (--timeout < 0) break;
    qx_msleep(1000);
  }
  if (!client_connected) {
    // The panic ends the run (start-up made panics fatal): the server thread is stopped first,
    // so that it neither runs on nor is torn down running.
    rfb_stop_server();
    panic("timeout! no client present");
  }
  // The client's encodings decide the modes the adapter may offer, so they count from here.
  rfb_apply_requests();

  own_tile_api = 1;
  dialog_capabilities = 0;
}

// Applying requests first lets an update request that has just arrived be answered in the same
// call.
void qx_rfb_gui_c::handle_events() {
  rfb_apply_requests();
  rfb_send_update_region();
}

// No clipboard text is passed to the guest: 0 is returned and the out parameters keep the caller's
// values.
int qx_rfb_gui_c::get_clipboard_text(u8 **bytes, s32 *nbytes) {
  (void)bytes;
  (void)nbytes;
  return 0;
}

int qx_rfb_gui_c::set_clipboard_text(char *text, u32 len) {
  (void)text;
  (void)len;
  return 0;
}

// The answer depends on the client: 1024x768 is the largest mode dimension_update accepts, and
// 720x480 is the guest area rfb_draw_init creates, which stays for a client that cannot resize. It
// is meaningful only once the encodings have been applied, which specific_init does before it
// returns.
void qx_rfb_gui_c::get_capabilities(u16 *xres, u16 *yres, u16 *bpp) {
  *xres = desktop_resizable ? 1024 : 720;
  *yres = desktop_resizable ? 768 : 480;
  // Deeper modes are shown converted to the client's format, so the video BIOS may offer them.
  *bpp = 32;
}

// Undoes the start in reverse: flag, server thread, then buffers. Afterwards the screen has size
// 0, so put_pixels clips to nothing and graphics_tile_get returns null.
void qx_rfb_gui_c::exit() {
  keep_alive = false;
  rfb_stop_server();
  rfb_draw_exit();
  clientEncodings.clear();
  ldebug("qx_rfb_gui_c::exit()");
}
