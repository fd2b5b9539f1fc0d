#pragma once
// How the configuration reads a number: the whole value must be one, written as the writer writes
// it. Anything else (a word, a fraction, a unit, trailing text) is refused with the reason, never
// read as some other number.

#include <string>

#include "frame/types.h"

enum class config_radix_t {
  decimal,  // 123
  address,  // 0x1f0 or 496
  hex,      // 1f0 or 0x1f0
};

enum class config_number_fault_t { none, empty, word, fraction, trailing, too_large };

struct config_number_t {
  config_number_fault_t fault = config_number_fault_t::none;
  s64 value = 0;
  const char *rest = "";  // the text after the digits
};

// Reads `text` as a whole number. Text after the digits that equals one of `units` (say "M";
// a null-terminated list) is allowed and dropped.
config_number_t config_read_number(const char *text, config_radix_t radix,
                                   const char *const *units = nullptr);

// Why `number` is not one, to follow the quoted value in a message ("is not a whole number").
std::string config_number_reason(const config_number_t &number);
