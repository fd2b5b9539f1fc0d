#pragma once
// What sox hears in a raw mono 16-bit recording: the frequency of its strongest component.

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace test_support {

// The centre (Hz) of the strongest bin of sox's spectrum (4096-point blocks, so about 10.8 Hz
// wide at 44100 Hz) of the signed 16-bit mono samples at `rate` in `path`, leaving out the
// constant part; -1 when sox gives no spectrum.
inline double sox_peak_frequency(const std::string &path, unsigned rate) {
  std::string cmd = "sox -t raw -r " + std::to_string(rate) + " -e signed -b 16 -c 1 '" + path +
                    "' -n stat -freq 2>&1";
  std::string out;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
  }
  std::istringstream in(out);
  std::string line;
  double best = -1, best_power = 0;
  while (std::getline(in, line)) {
    double hz, power;
    char extra;
    if (std::sscanf(line.c_str(), "%lf %lf %c", &hz, &power, &extra) != 2) continue;
    if (hz > 0 && power > best_power) best = hz, best_power = power;
  }
  return best;
}

}  // namespace test_support
