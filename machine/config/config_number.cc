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

config_number_t config_read_number(const char *text, config_radix_t radix,
                                   const char *const *units) {
  config_number_t n;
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
  if (*text == 0) {
    n.fault = config_number_fault_t::empty;
    return n;
  }
  if (!is_digit_of(*digits, base)) {
    n.fault = config_number_fault_t::word;
    return n;
  }
  // strtoll would take blanks and a second sign; only the digits are read.
  const char *end = digits;
  while (is_digit_of(*end, base)) end++;
  n.rest = end;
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
      bool fraction = *end == '.' && is_digit_of(end[1], base);
      n.fault = fraction ? config_number_fault_t::fraction : config_number_fault_t::trailing;
      return n;
    }
  }
  if (overflow) {
    n.fault = config_number_fault_t::too_large;
    return n;
  }
  n.value = negative ? -v : v;
  return n;
}

std::string config_number_reason(const config_number_t &number) {
  switch (number.fault) {
    case config_number_fault_t::none: return std::string();
    case config_number_fault_t::empty: return "is empty: a number belongs here";
    case config_number_fault_t::word: return "is not a number";
    case config_number_fault_t::fraction: return "is not a whole number";
    case config_number_fault_t::trailing:
      return std::string("is not a number (it goes on with '") + number.rest + "')";
    case config_number_fault_t::too_large: return "is too large";
  }
  return std::string();
}
