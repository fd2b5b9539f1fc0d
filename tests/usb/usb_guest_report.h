#pragma once
// The report of the USB guest drivers (guests/usb_ohci.asm, guests/usb_uhci.asm) as lines.

#include <string>
#include <vector>

#include "frame/types.h"

namespace usb_hc_test {

// The lines of a guest's report, up to its end mark FFh.
inline std::vector<std::string> lines_of(const std::vector<u8> &report) {
  std::vector<std::string> lines(1);
  for (u8 c : report) {
    if (c == 0xFF) break;
    if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back().push_back((char)c);
    }
  }
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace usb_hc_test
