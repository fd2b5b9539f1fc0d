/*
 * Shows settings as text and asks for new values on the console. A list prints its children as a
 * numbered menu and stores the number picked, or asks each child in turn; a child shows its value,
 * gets an answer and hands it to set(). The ask routines repeat a question until the answer is
 * valid or empty, and an empty one takes the default. Answers come from standard input through
 * read_answer, whatever input stream text_ask is given, and the end of the input cannot make a
 * question loop.
 */
#include "frame/param_text.h"

#include <cctype>
#include <cstring>

#include "frame/siminterface.h"

namespace {

constexpr int kAnswerSize = qx_text_answer_size;
constexpr int kYesNoAnswerSize = 16;

// Set when the last answer was the end of the input rather than a typed line.
bool input_ended_flag = false;

// Reads one answer: leading white space skipped, cut at the first non-printable character. The end
// of the input is the empty answer, so every question takes its default when no one is there to
// answer (a script, a service): a fatal event then stops the run instead of being passed over.
void read_answer(char *buf, int size) {
  input_ended_flag = std::fgets(buf, size, stdin) == nullptr;
  if (input_ended_flag) {
    buf[0] = '\0';
    return;
  }
  // A bare Enter leaves a newline, which is white space, so it becomes the empty answer too.
  char *p = buf;
  while (*p && std::isspace((unsigned char)*p)) p++;
  std::memmove(buf, p, std::strlen(p) + 1);
  // The newline goes here as non-printable, but blanks before it stay: "  12 " becomes "12 ".
  for (char *q = buf; *q; q++) {
    if (!std::isprint((unsigned char)*q)) {
      *q = '\0';
      break;
    }
  }
}

void print_prompt(const char *prompt, bool literal, u32 arg) {
  if (literal) {
    std::fputs(prompt, stdout);
  } else {
    std::printf(prompt, arg);
  }
  std::fflush(stdout);
}

int ask_uint_impl(const char *prompt, bool literal, const char *help, u32 min, u32 max,
                  u32 the_default, u32 *out, int base) {
  char buf[kAnswerSize];
  while (true) {
    print_prompt(prompt, literal, the_default);
    read_answer(buf, sizeof(buf));
    if (buf[0] == '\0') {
      *out = the_default;
      return 0;
    }
    // Without a help text a question mark is treated as a wrong number and gets the range message
    // below.
    if (buf[0] == '?' && help && help[0]) {
      std::fprintf(stderr, "\n%s\n", help);
      std::fprintf(stderr,
                   base == 16 ? "Your choice must be an integer between 0x%x and 0x%x.\n\n"
                              : "Your choice must be an integer between %u and %u.\n\n",
                   min, max);
      continue;
    }
    u32 n = 0;
    // sscanf stops at the first character that does not fit, so "12abc" counts as 12. "-1" is
    // stored as 4294967295 and passes only if max reaches that far. Hex answers may start with 0x.
    int got = base == 16 ? std::sscanf(buf, "%x", &n) : std::sscanf(buf, "%d", (int *)&n);
    if (got == 1 && n >= min && n <= max) {
      *out = n;
      return 0;
    }
    std::fprintf(stderr,
                 base == 16 ? "Your choice (%s) was not an integer between 0x%x and 0x%x.\n\n"
                            : "Your choice (%s) was not an integer between %u and %u.\n\n",
                 buf, min, max);
  }
}

// A printf format that prints `s` literally.
std::string escape_percent(const char *s) {
  std::string r;
  for (; *s; s++) {
    r += *s;
    if (*s == '%') r += '%';
  }
  return r;
}

const char *label_of(qx_param_c *p) {
  return p->get_label() ? p->get_label() : p->get_name();
}
// Never null, so the text can go to %s; the empty text turns off the help answer in ask_uint.
const char *help_of(qx_param_c *p) {
  return p->get_description() ? p->get_description() : "";
}

bool running() {
  return SIM->get_init_done() > 0;
}

// Offered in the menus: enabled and, while the guest runs, changeable at run time.
bool selectable(qx_param_c *p) {
  return p->get_enabled() && (!running() || p->get_runtime_param());
}

void print_rule(FILE *fp, char c, size_t n) {
  for (size_t i = 0; i < n; i++) std::fputc(c, fp);
}

}  // namespace

void qx_text_read_answer(char *buf, int size) {
  read_answer(buf, size);
}

bool qx_text_input_ended() {
  return input_ended_flag;
}

std::string qx_text_escape_percent(const char *s) {
  return escape_percent(s);
}

void qx_text_print_rule(FILE *fp, char c, size_t n) {
  print_rule(fp, c, n);
}

bool qx_text_sim_running() {
  return running();
}

// For finished prompts that may contain percent signs. The default is not shown, so the prompt has
// to name it itself.
int ask_uint_literal(const char *prompt, const char *help, u32 min, u32 max, u32 the_default,
                     u32 *out, int base) {
  return ask_uint_impl(prompt, true, help, min, max, the_default, out, base);
}

// ---------------------------------------------------------------------------------------------
// Prompt routines

int ask_uint(const char *prompt, const char *help, u32 min, u32 max, u32 the_default, u32 *out,
             int base) {
  // `prompt` is a printf format that receives the default, so a literal percent sign must be
  // doubled.
  return ask_uint_impl(prompt, false, help, min, max, the_default, out, base);
}

// An answer must equal a choice in full, case included; the first match wins. `the_default`
// indexes the table before anything is read, so it has to be a valid index even if the user types
// something else.
int ask_menu(const char *prompt, const char *help, int n_choices, const char *choice[],
             int the_default, int *out) {
  char buf[kAnswerSize];
  *out = -1;
  while (true) {
    std::printf(prompt, choice[the_default]);
    std::fflush(stdout);
    read_answer(buf, sizeof(buf));
    if (buf[0] == '\0') {
      *out = the_default;
      return 0;
    }
    for (int i = 0; i < n_choices; i++) {
      if (std::strcmp(buf, choice[i]) == 0) {
        *out = i;
        return 0;
      }
    }
    if (buf[0] == '?') {
      if (help && help[0]) std::fprintf(stderr, "\n%s\nValid values are: ", help);
    } else {
      std::fprintf(stderr, "Your choice (%s) did not match any of the choices:\n", buf);
    }
    for (int i = 0; i < n_choices; i++) std::fprintf(stderr, "%s%s", i ? ", " : "", choice[i]);
    std::fprintf(stderr, "\n");
  }
}

// Only the first letter counts, so "nope" is no and "yellow" is yes. An empty answer returns
// the_default as it was passed.
int ask_yn(const char *prompt, const char *help, u32 the_default, u32 *out) {
  char buf[kYesNoAnswerSize];
  while (true) {
    std::printf(prompt, the_default ? "yes" : "no");
    std::fflush(stdout);
    read_answer(buf, sizeof(buf));
    if (buf[0] == '\0') {
      *out = the_default;
      return 0;
    }
    if (buf[0] == 'n' || buf[0] == 'N') {
      *out = 0;
      return 0;
    }
    if (buf[0] == 'y' || buf[0] == 'Y') {
      *out = 1;
      return 0;
    }
    if (buf[0] == '?' && help && help[0]) std::fprintf(stderr, "\n%s\n", help);
    std::fprintf(stderr, "Please type either yes or no.\n");
  }
}

// ---------------------------------------------------------------------------------------------
// Text display and entry of the parameter classes

void qx_param_c::text_print(FILE *fp) {
  (void)fp;
}

// A kind of setting without its own dialogue reports -1, which a list asking in series ignores.
int qx_param_c::text_ask(FILE *fpin, FILE *fpout) {
  (void)fpin;
  (void)fpout;
  return -1;
}

void qx_param_num_c::text_print(FILE *fp) {
  if (get_long_format()) {
    std::fprintf(fp, get_long_format(), get());
  } else if (base == 16) {
    std::fprintf(fp, "%s: 0x%x", label_of(this), (u32)get());
  } else {
    std::fprintf(fp, "%s: %d", label_of(this), get());
  }
}

int qx_param_num_c::text_ask(FILE *fpin, FILE *fpout) {
  (void)fpin;
  std::fprintf(fpout, "\n");
  const char *prompt = get_ask_format();
  if (prompt == nullptr) {
    text_print(fpout);
    std::fprintf(fpout, "\n");
    prompt = base == 16 ? "Enter new value in hex or '?' for help: [%x] "
                        : "Enter new value or '?' for help: [%d] ";
  }
  u32 n = 0;
  // Enter yields the current value, which is then set again; the string version avoids such a set.
  int status = ask_uint(prompt, help_of(this), (u32)min, (u32)max, (u32)get(), &n, base);
  if (status < 0) return status;
  set(n);
  return 0;
}

void qx_param_bool_c::text_print(FILE *fp) {
  const char *yn = get() ? "yes" : "no";
  if (get_format()) {
    std::fprintf(fp, get_format(), yn);
  } else {
    std::fprintf(fp, "%s: %s", label_of(this), yn);
  }
}

int qx_param_bool_c::text_ask(FILE *fpin, FILE *fpout) {
  (void)fpin;
  std::fprintf(fpout, "\n");
  std::string prompt;
  if (get_ask_format()) {
    prompt = get_ask_format();
  } else {
    // The label becomes part of a printf format: "Use 100%" turns into "Use 100%%? [%s] ", and
    // ask_yn fills in yes or no.
    prompt = escape_percent(label_of(this)) + "? [%s] ";
  }
  u32 n = 0;
  int status = ask_yn(prompt.c_str(), help_of(this), (u32)get(), &n);
  if (status < 0) return status;
  set(n);
  return 0;
}

void qx_param_enum_c::text_print(FILE *fp) {
  const char *choice = get_selected();
  if (get_format()) {
    std::fprintf(fp, get_format(), choice);
  } else {
    std::fprintf(fp, "%s: %s", label_of(this), choice);
  }
}

int qx_param_enum_c::text_ask(FILE *fpin, FILE *fpout) {
  (void)fpin;
  std::fprintf(fpout, "\n");
  const char *prompt = get_ask_format();
  if (prompt == nullptr) {
    std::fprintf(fpout, "%s = ", get_name());
    text_print(fpout);
    std::fprintf(fpout, "\n");
    prompt = "Enter new value or '?' for help: [%s] ";
  }
  int n_choices = 0;
  while (choices[n_choices]) n_choices++;
  // The menu works with table indexes and the setting with min + index: with min 10, value 12 is
  // index 2 and the fourth choice stores 13.
  s64 current = get() - min;
  // A value outside the table would make ask_menu read past it.
  if (current < 0 || current >= n_choices) current = 0;
  int index = 0;
  int status = ask_menu(prompt, help_of(this), n_choices, choices, (int)current, &index);
  if (status < 0) return status;
  set(min + index);
  return 0;
}

void qx_param_string_c::text_print(FILE *fp) {
  std::string shown;
  if (is_raw()) {
    char byte[4];
    // Each byte takes at most three characters, so the text ends at 340 bytes or 1019 characters
    // however large the value is.
    for (int i = 0; i < max_size && shown.size() + 3 <= 1020; i++) {
      if (i > 0) shown += separator;
      std::snprintf(byte, sizeof(byte), "%02x", (u8)val[i]);
      shown += byte;
    }
  } else {
    shown = val;
  }
  if (get_format()) {
    std::fprintf(fp, get_format(), shown.c_str());
  } else {
    std::fprintf(fp, "%s: %s", label_of(this), shown.c_str());
  }
}

int qx_param_string_c::text_ask(FILE *fpin, FILE *fpout) {
  (void)fpin;
  std::fprintf(fpout, "\n");
  const char *prompt = get_ask_format();
  if (prompt == nullptr) {
    if (options & SELECT_FOLDER_DLG) {
      std::fprintf(fpout, "%s\n\n", label_of(this));
      prompt = "Enter a path to an existing folder or press enter to cancel\n";
    } else {
      text_print(fpout);
      std::fprintf(fpout, "\n");
      prompt = "Enter a new value, '?' for help, or press return for no change.\n";
    }
  }
  char buf[kAnswerSize];
  while (true) {
    std::printf(prompt, val);
    std::fflush(stdout);
    read_answer(buf, sizeof(buf));
    if (buf[0] == '?') {
      std::fprintf(stderr, "\n%s\n", help_of(this));
      continue;
    }
    // Enter keeps the old value, so an empty string cannot be typed here, and the result is 0 as
    // after a change.
    if (buf[0] == '\0') return 0;
    if (!is_raw()) {
      if (!equals(buf)) set(buf);
      return 0;
    }
    // Raw bytes: two hex digits per byte, separators allowed anywhere.
    std::string raw((size_t)max_size, '\0');
    // The buffer starts as max_size zero bytes, so short input is padded: "3A:03" with ':' as
    // separator and size 6 gives 3a 03 00 00 00 00. Digits after the last byte that fits are
    // ignored.
    int n = 0;
    bool bad = false;
    for (const char *s = buf; *s && n < max_size;) {
      if (*s == separator) {
        s++;
        continue;
      }
      unsigned v = 0;
      // Both digits are tested first because sscanf would accept a single one. The tests run left
      // to right, so an odd digit at the end stops at the terminating zero.
      if (!std::isxdigit((unsigned char)s[0]) || !std::isxdigit((unsigned char)s[1]) ||
          std::sscanf(s, "%02x", &v) != 1) {
        bad = true;
        break;
      }
      raw[n++] = (char)v;
      s += 2;
    }
    if (bad) {
      std::fprintf(stderr, "Illegal raw byte format.  I expected something like 3A%c03%c12%c...\n",
                   separator, separator, separator);
      continue;
    }
    if (!equals(raw.data())) set(raw.data());
    return 0;
  }
}

void qx_list_c::text_print(FILE *fp) {
  std::fprintf(fp, "%s: ", get_name());
  for (int i = 0; i < size; i++) {
    qx_param_c *child = children[i];
    if (!child->get_enabled()) continue;
    if ((options & SERIES_ASK) && i > 0) std::fprintf(fp, ", ");
    child->text_print(fp);
    if (!(options & SERIES_ASK)) std::fprintf(fp, "\n");
  }
}

int qx_list_c::text_ask(FILE *fpin, FILE *fpout) {
  const char *t = title->getptr();
  if (t[0]) {
    print_rule(fpout, '-', std::strlen(t));
    std::fprintf(fpout, "\n%s\n", t);
    print_rule(fpout, '-', std::strlen(t));
  } else {
    std::fprintf(fpout, "\n%s\n", t);
  }
  std::fprintf(fpout, "\n");
  // A series asks every selectable child in turn; their results are dropped and `choice` is left
  // alone.
  if (options & SERIES_ASK) {
    for (int i = 0; i < size; i++) {
      if (selectable(children[i])) children[i]->text_ask(fpin, fpout);
    }
    return 0;
  }
  if (options & SHOW_PARENT) std::fprintf(fpout, "0. Return to previous menu\n");
  // Disabled entries keep their numbers, so entry n is children[n - 1] whatever is selectable.
  for (int i = 0; i < size; i++) {
    qx_param_c *child = children[i];
    std::fprintf(fpout, "%d. ", i + 1);
    bool is_list = child->get_type() == QXT_LIST;
    if (!selectable(child)) {
      if (is_list) {
        std::fprintf(fpout, "%s (disabled)\n", static_cast<qx_list_c *>(child)->title->getptr());
      } else {
        std::fprintf(fpout, "(disabled)\n");
      }
      continue;
    }
    if (is_list) {
      std::fprintf(fpout, "%s\n", static_cast<qx_list_c *>(child)->title->getptr());
      continue;
    }
    if ((options & SHOW_GROUP_NAME) && child->get_group()) {
      std::fprintf(fpout, "%s ", child->get_group());
    }
    child->text_print(fpout);
    std::fprintf(fpout, "\n");
  }
  std::fprintf(fpout, "\n");
  u32 n = 0;
  // The range covers disabled entries too, so the caller has to test the child before opening it.
  // 0 is accepted only when the return entry is shown.
  int status = ask_uint("Please choose one: [%d] ", "", (options & SHOW_PARENT) ? 0 : 1, (u32)size,
                        (u32)choice->get(), &n, 10);
  if (status < 0) return status;
  // Stored counting from 1, and offered as the default next time.
  choice->set(n);
  return 0;
}
