#pragma once
// The text display and entry of every parameter class (text_print/text_ask) and the prompt
// routines the text menus share with them. Displays and messages go to standard error, prompts
// to standard output, answers come line by line from standard input; the end of the input
// counts as the empty answer, which takes the default.

#include <cstdio>
#include <string>

#include "frame/paramtree.h"
#include "frame/types.h"

// Room for one typed answer.
inline constexpr int qx_text_answer_size = 1024;

// Prompt routines; each reads one answer line and returns 0.
int ask_uint(const char *prompt, const char *help, u32 min, u32 max, u32 the_default, u32 *out,
             int base);
// As ask_uint, with the prompt printed as it stands rather than as a format of the default.
int ask_uint_literal(const char *prompt, const char *help, u32 min, u32 max, u32 the_default,
                     u32 *out, int base);
int ask_menu(const char *prompt, const char *help, int n_choices, const char *choice[],
             int the_default, int *out);
int ask_yn(const char *prompt, const char *help, u32 the_default, u32 *out);

// Reads one answer: leading white space skipped, cut at the first non-printable character; the
// end of the input gives the empty answer.
void qx_text_read_answer(char *buf, int size);
// Whether the last answer was the end of the input rather than a typed line.
bool qx_text_input_ended();
// A printf format that prints `s` literally.
std::string qx_text_escape_percent(const char *s);
// `n` copies of `c`.
void qx_text_print_rule(FILE *fp, char c, size_t n);
// Whether the guest runs (the machine was built).
bool qx_text_sim_running();
