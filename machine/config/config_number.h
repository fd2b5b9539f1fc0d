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

// Reads `text` as a whole number into `value`. Returns an empty string when it is one, else the
// reason it is not (for example "is not a number"), to follow the quoted value in a message.
// Text after the digits that equals one of `units` (say "M") is allowed and dropped.
std::string config_read_number(const char *text, config_radix_t radix, s64 *value,
                               const char *const *units = nullptr);
