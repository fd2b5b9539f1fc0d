// Seeded mutation of a valid input, for the tests that feed a surface (an image, a saved-state
// folder, a configuration file, protocol messages, guest port writes) thousands of variants of one
// good sample. Every run is reproducible from its seed and iteration number, which a failing
// assertion prints; MIRVO_FUZZ_SEED and MIRVO_FUZZ_ITERATIONS change the campaign without a
// rebuild.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace mirvo_fuzz {

// xorshift64*: small, fast and the same on every host.
class rng {
 public:
  explicit rng(uint64_t seed) : state_(seed ? seed : 0x9e3779b97f4a7c15ull) {}
  uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545f4914f6cdd1dull;
  }
  // A value in [0, bound); bound must not be 0.
  uint64_t below(uint64_t bound) { return next() % bound; }
  bool one_in(uint64_t n) { return below(n) == 0; }

 private:
  uint64_t state_;
};

inline uint64_t env_number(const char *name, uint64_t fallback) {
  const char *text = std::getenv(name);
  if (!text || !*text) return fallback;
  return std::strtoull(text, nullptr, 0);
}

// The campaign's seed: fixed by default so that CI runs the same cases every time.
inline uint64_t seed() {
  return env_number("MIRVO_FUZZ_SEED", 0x5eed);
}

// How many variants a test tries: its own default unless MIRVO_FUZZ_ITERATIONS says otherwise.
inline uint64_t iterations(uint64_t fallback) {
  return env_number("MIRVO_FUZZ_ITERATIONS", fallback);
}

// Values that sit on the edges of the fields a parser reads.
inline uint64_t interesting_value(rng &r) {
  static const uint64_t values[] = {
      0,       1,          2,          0x7f,       0x80,           0xff,
      0x100,   0x1ff,      0x200,      0x7fff,     0x8000,         0xffff,
      0x10000, 0x7fffffff, 0x80000000, 0xffffffff, 0x100000000ull, ~0ull >> 1,
      ~0ull};
  return values[r.below(sizeof(values) / sizeof(values[0]))];
}

// One to four random edits of `data`: bit flips, random or edge-value bytes and words, and cut,
// copied or repeated runs, so that both the fields and the structure around them change.
inline void mutate(std::vector<uint8_t> &data, rng &r) {
  unsigned edits = 1 + static_cast<unsigned>(r.below(4));
  for (unsigned e = 0; e < edits; e++) {
    if (data.empty()) {
      data.push_back(static_cast<uint8_t>(r.next()));
      continue;
    }
    size_t at = r.below(data.size());
    switch (r.below(7)) {
      case 0: data[at] ^= static_cast<uint8_t>(1u << r.below(8)); break;
      case 1: data[at] = static_cast<uint8_t>(r.next()); break;
      case 2: {
        uint64_t v = interesting_value(r);
        size_t width = size_t{1} << r.below(4);  // 1, 2, 4 or 8 bytes, little-endian
        for (size_t i = 0; i < width && at + i < data.size(); i++)
          data[at + i] = static_cast<uint8_t>(v >> (8 * i));
        break;
      }
      case 3: {  // cut a run
        size_t len = 1 + r.below(std::min<size_t>(data.size() - at, 64));
        data.erase(data.begin() + at, data.begin() + at + len);
        break;
      }
      case 4: {  // repeat a run in place
        size_t len = 1 + r.below(std::min<size_t>(data.size() - at, 64));
        std::vector<uint8_t> run(data.begin() + at, data.begin() + at + len);
        data.insert(data.begin() + at, run.begin(), run.end());
        break;
      }
      case 5: {  // copy a run over another place
        size_t from = r.below(data.size());
        size_t len = 1 + r.below(std::min<size_t>(data.size() - std::max(at, from), 64));
        for (size_t i = 0; i < len; i++) data[at + i] = data[from + i];
        break;
      }
      default: data.insert(data.begin() + at, static_cast<uint8_t>(r.next())); break;
    }
  }
}

// Text inputs (configuration files, saved-state lines) mutate as lines: dropped, repeated, swapped
// or edited in their bytes, which is how a hand-edited or truncated file goes wrong.
inline std::vector<std::string> mutate_lines(std::vector<std::string> lines, rng &r) {
  if (lines.empty()) return lines;
  size_t at = r.below(lines.size());
  switch (r.below(4)) {
    case 0: lines.erase(lines.begin() + at); break;
    case 1: lines.insert(lines.begin() + at, lines[at]); break;
    case 2: std::swap(lines[at], lines[r.below(lines.size())]); break;
    default: {
      std::vector<uint8_t> bytes(lines[at].begin(), lines[at].end());
      mutate(bytes, r);
      lines[at].assign(bytes.begin(), bytes.end());
      break;
    }
  }
  return lines;
}

}  // namespace mirvo_fuzz
