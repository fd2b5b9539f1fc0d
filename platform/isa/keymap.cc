// Keymap files: each line binds an internal key (optionally with a modifier), the ASCII
// character it types and a host key name to one another.
//
//   QX_KEY_1+QX_KEY_SHIFT_L  '!'   XK_exclam
//
// Column 1 is the key (and modifier) by its internal name, column 2 the character ('x', or
// one of space, return, tab, backslash, apostrophe, none), column 3 the host key name as the
// display back end's converter knows it. Blank lines and lines starting with # are skipped.
#include "platform/isa/keymap.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "host/osdep_disk.h"
#include "platform/isa/keycodes.h"

// Turns a keymap text file into a table of entries and answers lookups on it by host key or by
// character. The name table gives the internal key codes their spelling: a name's index is its
// code, so the order must match keycodes.h, and convertStringToQXKey passes the entries below
// QX_KEY_NBKEYS to strcmp, so none of them may be null. loadKeymap reads line by line, cutting
// words with helpers that share one parse position, and appends one entry per good line. The find
// functions scan that table from the front, so the earlier of two matching entries wins.
const char *qx_key_symbol[QX_KEY_NBKEYS + 1] = {
    "QX_KEY_CTRL_L",
    "QX_KEY_SHIFT_L",
    "QX_KEY_F1",
    "QX_KEY_F2",
    "QX_KEY_F3",
    "QX_KEY_F4",
    "QX_KEY_F5",
    "QX_KEY_F6",
    "QX_KEY_F7",
    "QX_KEY_F8",
    "QX_KEY_F9",
    "QX_KEY_F10",
    "QX_KEY_F11",
    "QX_KEY_F12",
    "QX_KEY_CTRL_R",
    "QX_KEY_SHIFT_R",
    "QX_KEY_CAPS_LOCK",
    "QX_KEY_NUM_LOCK",
    "QX_KEY_ALT_L",
    "QX_KEY_ALT_R",
    "QX_KEY_A",
    "QX_KEY_B",
    "QX_KEY_C",
    "QX_KEY_D",
    "QX_KEY_E",
    "QX_KEY_F",
    "QX_KEY_G",
    "QX_KEY_H",
    "QX_KEY_I",
    "QX_KEY_J",
    "QX_KEY_K",
    "QX_KEY_L",
    "QX_KEY_M",
    "QX_KEY_N",
    "QX_KEY_O",
    "QX_KEY_P",
    "QX_KEY_Q",
    "QX_KEY_R",
    "QX_KEY_S",
    "QX_KEY_T",
    "QX_KEY_U",
    "QX_KEY_V",
    "QX_KEY_W",
    "QX_KEY_X",
    "QX_KEY_Y",
    "QX_KEY_Z",
    "QX_KEY_0",
    "QX_KEY_1",
    "QX_KEY_2",
    "QX_KEY_3",
    "QX_KEY_4",
    "QX_KEY_5",
    "QX_KEY_6",
    "QX_KEY_7",
    "QX_KEY_8",
    "QX_KEY_9",
    "QX_KEY_ESC",
    "QX_KEY_SPACE",
    "QX_KEY_SINGLE_QUOTE",
    "QX_KEY_COMMA",
    "QX_KEY_PERIOD",
    "QX_KEY_SLASH",
    "QX_KEY_SEMICOLON",
    "QX_KEY_EQUALS",
    "QX_KEY_LEFT_BRACKET",
    "QX_KEY_BACKSLASH",
    "QX_KEY_RIGHT_BRACKET",
    "QX_KEY_MINUS",
    "QX_KEY_GRAVE",
    "QX_KEY_BACKSPACE",
    "QX_KEY_ENTER",
    "QX_KEY_TAB",
    "QX_KEY_LEFT_BACKSLASH",
    "QX_KEY_PRINT",
    "QX_KEY_SCRL_LOCK",
    "QX_KEY_PAUSE",
    "QX_KEY_INSERT",
    "QX_KEY_DELETE",
    "QX_KEY_HOME",
    "QX_KEY_END",
    "QX_KEY_PAGE_UP",
    "QX_KEY_PAGE_DOWN",
    "QX_KEY_KP_ADD",
    "QX_KEY_KP_SUBTRACT",
    "QX_KEY_KP_END",
    "QX_KEY_KP_DOWN",
    "QX_KEY_KP_PAGE_DOWN",
    "QX_KEY_KP_LEFT",
    "QX_KEY_KP_RIGHT",
    "QX_KEY_KP_HOME",
    "QX_KEY_KP_UP",
    "QX_KEY_KP_PAGE_UP",
    "QX_KEY_KP_INSERT",
    "QX_KEY_KP_DELETE",
    "QX_KEY_KP_5",
    "QX_KEY_UP",
    "QX_KEY_DOWN",
    "QX_KEY_LEFT",
    "QX_KEY_RIGHT",
    "QX_KEY_KP_ENTER",
    "QX_KEY_KP_MULTIPLY",
    "QX_KEY_KP_DIVIDE",
    "QX_KEY_WIN_L",
    "QX_KEY_WIN_R",
    "QX_KEY_MENU",
    "QX_KEY_ALT_SYSREQ",
    "QX_KEY_CTRL_BREAK",
    "QX_KEY_INT_BACK",
    "QX_KEY_INT_FORWARD",
    "QX_KEY_INT_STOP",
    "QX_KEY_INT_MAIL",
    "QX_KEY_INT_SEARCH",
    "QX_KEY_INT_FAV",
    "QX_KEY_INT_HOME",
    "QX_KEY_POWER_MYCOMP",
    "QX_KEY_POWER_CALC",
    "QX_KEY_POWER_SLEEP",
    "QX_KEY_POWER_POWER",
    "QX_KEY_POWER_WAKE",
    nullptr,
};

qx_keymap_c qx_keymap;

// Parser state: number of the line being read (from 1) and the parse position in it.
static unsigned lineCount;
// Points into the line buffer of the running loadKeymap, so it means nothing once that call has
// returned.
static char *lineptr;

qx_keymap_c::qx_keymap_c() {
  put("KMAP");
  keymapTable = nullptr;
  keymapSize = 0;
}

qx_keymap_c::~qx_keymap_c() {
  free(keymapTable);
  keymapTable = nullptr;
  keymapSize = 0;
}

// Leaves the table as it was when the simulator interface or either parameter is missing, or when
// use_mapping is off.
void qx_keymap_c::loadKeymap(u32 (*convert)(const char *)) {
  qx_param_bool_c *use = SIM ? SIM->get_param_bool("keyboard_mouse.keyboard.use_mapping") : nullptr;
  if (use == nullptr || !use->get64()) return;
  qx_param_string_c *path = SIM->get_param_string("keyboard_mouse.keyboard.keymap");
  if (path == nullptr) return;
  loadKeymap(convert, path->getptr());
}

bool qx_keymap_c::isKeymapLoaded() {
  return keymapSize > 0;
}

// The cast matters: isspace is undefined for negative values, which a plain char above 0x7F can
// give.
static void skip_space() {
  while (*lineptr && isspace((unsigned char)*lineptr)) lineptr++;
}

// Cuts the next word off the line and returns it.
static char *next_word() {
  char *word = lineptr;
  while (*lineptr && !isspace((unsigned char)*lineptr)) lineptr++;
  // The terminator goes over the space itself, and the position moves past it. At the end of the
  // line the position stays on the existing zero, so line_done then reports that no column is
  // left.
  if (*lineptr) *lineptr++ = 0;
  return word;
}

// A # counts only where a column would start; within a word, as in a quoted '#', it is ordinary
// text.
static bool line_done() {
  return *lineptr == 0 || *lineptr == '#';
}

// Appends to the table without emptying it, so a second call adds to the entries of the first.
// Where panic returns, a line with too few columns ends the load, while an unknown key name drops
// only its own line.
void qx_keymap_c::loadKeymap(u32 (*convert)(const char *), const char *filename) {
  qx_disk_info_t st;
  if (qx_disk_stat_path(filename, &st) != 0) {
    panic("Can not read keymap file '%s': %s", filename, qx_disk_error_text());
    return;
  }
  if (!st.regular) {
    panic("Keymap file '%s' is not a file", filename);
    return;
  }
  // Closed on every way out, also when a panic below ends the run.
  std::unique_ptr<FILE, int (*)(FILE *)> file(fopen(filename, "r"), fclose);
  FILE *fp = file.get();
  if (fp == nullptr) {
    panic("Can not open keymap file '%s': %s", filename, strerror(errno));
    return;
  }
  info("Loading keymap from '%s'", filename);
  lineCount = 0;
  s32 ascii = 0;
  char line[256];
  for (;;) {
    lineCount++;
    if (fgets(line, 255, fp) == nullptr) break;
    size_t len = strlen(line);
    if (len > 0 && line[len - 1] == '\n') line[len - 1] = 0;
    lineptr = line;
    skip_space();
    if (line_done()) continue;  // blank line or comment

    char *base_name = next_word();
    char *mod_name = strchr(base_name, '+');
    if (mod_name) {
      *mod_name++ = 0;
    } else {
      // Without a '+' the modifier is the empty rest of the word. It matches no key name, so
      // modKey becomes QX_KEYMAP_UNKNOWN, which stands for no modifier.
      mod_name = base_name + strlen(base_name);
    }
    skip_space();
    if (line_done()) {
      panic("%s:%d: expected 3 columns", filename, lineCount);
      break;
    }
    char *ascii_word = next_word();
    // A quoted blank cannot be written this way, because next_word would split it at the blank;
    // space and tab need the words below.
    if (strlen(ascii_word) == 3 && ascii_word[0] == '\'' && ascii_word[2] == '\'') {
      // Through u8 a character such as 0xE9 becomes 233 rather than a negative number, which keeps
      // -1 free for "none".
      ascii = (u8)ascii_word[1];
    } else if (strcmp(ascii_word, "space") == 0) {
      ascii = ' ';
    } else if (strcmp(ascii_word, "return") == 0) {
      ascii = '\n';
    } else if (strcmp(ascii_word, "tab") == 0) {
      ascii = '\t';
    } else if (strcmp(ascii_word, "backslash") == 0) {
      ascii = '\\';
    } else if (strcmp(ascii_word, "apostrophe") == 0) {
      ascii = '\'';
    } else if (strcmp(ascii_word, "none") == 0) {
      // findAsciiChar compares with 0 to 255, so this entry can be found by its host key only.
      ascii = -1;
    } else {
      panic(
          "%s:%d: ascii equivalent is \"%s\" but it must be char constant like 'x', "
          "or one of space,tab,return,backslash,apostrophe,none",
          filename, lineCount, ascii_word);
    }
    skip_space();
    if (line_done()) {
      panic("%s:%d: expected 3 columns", filename, lineCount);
      break;
    }
    char *host_name = next_word();

    u32 base_key = convertStringToQXKey(base_name);
    u32 mod_key = convertStringToQXKey(mod_name);
    // Zero passes the check below, so a map loaded without a converter still serves findAsciiChar.
    u32 host_key = convert ? convert(host_name) : 0;
    ldebug("baseKey='%s' (%d), modSym='%s' (%d), ascii=%d, guisym='%s' (%d)", base_name,
           (int)base_key, mod_name, (int)mod_key, ascii, host_name, (int)host_key);
    if (base_key == QX_KEYMAP_UNKNOWN) {
      panic("%s:%d: unknown QX_KEY constant '%s'", filename, lineCount, base_name);
      continue;
    }
    if (host_key == QX_KEYMAP_UNKNOWN) {
      panic("%s:%d: unknown host key name '%s' (wrong keymap ?)", filename, lineCount, host_name);
      continue;
    }
    // keymapSize is 16 bits wide: one more entry would wrap it to 0 and hide the whole table from
    // the lookups.
    if (keymapSize == 0xFFFF) {
      panic("%s:%d: keymap table full, line ignored", filename, lineCount);
      continue;
    }
    // The result goes into its own pointer so that the old table stays owned and usable when
    // realloc fails. Success may move the table, so entry pointers handed out earlier must not be
    // kept across a load.
    qx_keymap_entry_t *grown =
        (qx_keymap_entry_t *)realloc(keymapTable, (keymapSize + 1) * sizeof(qx_keymap_entry_t));
    if (grown == nullptr) {
      panic("%s:%d: Can not allocate memory for keymap table.", filename, lineCount);
      continue;
    }
    keymapTable = grown;
    keymapTable[keymapSize].baseKey = base_key;
    keymapTable[keymapSize].modKey = mod_key;
    keymapTable[keymapSize].ascii = ascii;
    keymapTable[keymapSize].hostKey = host_key;
    keymapSize++;
  }
  info("Loaded %d symbols", keymapSize);
}

u32 qx_keymap_c::convertStringToQXKey(const char *name) {
  for (u32 i = 0; i < QX_KEY_NBKEYS; i++) {
    if (strcmp(name, qx_key_symbol[i]) == 0) return i;
  }
  return QX_KEYMAP_UNKNOWN;
}

// Returns a pointer into the table, which the map still owns, or null when there is no match.
qx_keymap_entry_t *qx_keymap_c::findHostKey(u32 hostKey) {
  for (u16 i = 0; i < keymapSize; i++) {
    if (keymapTable[i].hostKey == hostKey) {
      ldebug("key 0x%02x matches hostKey for entry #%d", hostKey, i);
      return &keymapTable[i];
    }
  }
  ldebug("key %02x matches no entries", hostKey);
  return nullptr;
}

qx_keymap_entry_t *qx_keymap_c::findAsciiChar(u8 ch) {
  ldebug("findAsciiChar (0x%02x)", ch);
  for (u16 i = 0; i < keymapSize; i++) {
    if (keymapTable[i].ascii == (s32)ch) {
      ldebug("key %02x matches ascii for entry #%d", ch, i);
      return &keymapTable[i];
    }
  }
  ldebug("key 0x%02x matches no entries", ch);
  return nullptr;
}

const char *qx_keymap_c::getQXKeyName(u32 key) {
  // The release flag is not part of the table index, so a press and its release give the same
  // name.
  u32 index = key & ~QX_KEY_RELEASED;
  if (index >= QX_KEY_NBKEYS) return "?";
  return qx_key_symbol[index];
}
