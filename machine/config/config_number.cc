#include "machine/config/config_number.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool is_digit_of(char c, int base) {
  if (base == 16) return isxdigit(static_cast<unsigned char>(c)) != 0;
  return c >= '0' && c <= '9';
}

}  // namespace

std::string config_read_number(const char *text, config_radix_t radix, s64 *value,
                               const char *const *units) {
  const char *digits = text;
  int base = radix == config_radix_t::hex ? 16 : 10;
  bool negative = false;
  if (*digits == '-' || *digits == '+') {
    negative = *digits == '-';
    digits++;
  }
  if (radix != config_radix_t::decimal && digits[0] == '0' &&
      (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits += 2;
  }
  if (*digits == 0) return *text == 0 ? "is empty: a number belongs here" : "is not a number";
  if (!is_digit_of(*digits, base)) return "is not a number";
  // strtoll would take blanks and a second sign; only digits are read here.
  const char *end = digits;
  while (is_digit_of(*end, base)) end++;
  std::string number(digits, end);
  errno = 0;
  long long v = strtoll(number.c_str(), nullptr, base);
  bool overflow = errno == ERANGE;
  if (*end != 0) {
    bool unit = false;
    for (const char *const *u = units; u != nullptr && *u != nullptr; u++) {
      if (strcmp(end, *u) == 0) unit = true;
    }
    if (!unit) {
      if (*end == '.' && is_digit_of(end[1], base)) return "is not a whole number";
      return std::string("is not a number (it goes on with '") + end + "')";
    }
  }
  if (overflow) return "is too large";
  *value = negative ? -v : v;
  return std::string();
}
