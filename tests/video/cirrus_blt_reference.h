#pragma once
// A reference of the Cirrus BitBLT engine, written from its rules independently of the adapter:
// what one operation does to video memory.

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace cirrus_reference {

using Rop = std::function<uint8_t(uint8_t s, uint8_t d)>;

// The sixteen raster operations by code.
inline const std::map<uint8_t, Rop> &rops() {
  static const std::map<uint8_t, Rop> table = {
      {0x00, [](uint8_t, uint8_t) { return 0; }},
      {0x05, [](uint8_t s, uint8_t d) { return s & d; }},
      {0x06, [](uint8_t, uint8_t d) { return d; }},
      {0x09, [](uint8_t s, uint8_t d) { return s & ~d; }},
      {0x0B, [](uint8_t, uint8_t d) { return ~d; }},
      {0x0D, [](uint8_t s, uint8_t) { return s; }},
      {0x0E, [](uint8_t, uint8_t) { return 0xFF; }},
      {0x50, [](uint8_t s, uint8_t d) { return ~s & d; }},
      {0x59, [](uint8_t s, uint8_t d) { return s ^ d; }},
      {0x6D, [](uint8_t s, uint8_t d) { return s | d; }},
      {0x90, [](uint8_t s, uint8_t d) { return ~s | ~d; }},
      {0x95, [](uint8_t s, uint8_t d) { return ~(s ^ d); }},
      {0xAD, [](uint8_t s, uint8_t d) { return s | ~d; }},
      {0xD0, [](uint8_t s, uint8_t) { return ~s; }},
      {0xD6, [](uint8_t s, uint8_t d) { return ~s | d; }},
      {0xDA, [](uint8_t s, uint8_t d) { return ~(s | d); }},
  };
  return table;
}

// One operation as the registers give it (widths in bytes, addresses of the first byte, or of
// the last one for a backward copy).
struct blt_t {
  uint32_t dst = 0, src = 0, width = 1, height = 1, dstpitch = 0, srcpitch = 0;
  uint8_t mode = 0, rop = 0x0D, modeext = 0, skip = 0;
  uint32_t fg = 0, bg = 0;
};

// Runs `b` on `mem`; `cpu` holds the source bytes of a CPU-to-video operation.
inline void run(std::vector<uint8_t> &mem, const blt_t &b, const std::vector<uint8_t> &cpu = {}) {
  const Rop &rop = rops().count(b.rop) ? rops().at(b.rop) : rops().at(0x06);
  const unsigned pw = ((b.mode >> 4) & 3) + 1;
  const uint8_t mode = b.mode & ~0x30;
  const unsigned dstskip = pw == 3 ? (b.skip & 0x1F) : (b.skip & 7) * pw;
  const unsigned srcskip = pw == 3 ? dstskip / 3 : b.skip & 7;
  const bool from_cpu = mode & 0x04;
  const std::vector<uint8_t> before = mem;
  auto draw = [&](int64_t at, uint32_t colour) {
    for (unsigned k = 0; k < pw; k++) mem[at + k] = rop((uint8_t)(colour >> (8 * k)), mem[at + k]);
  };
  // Backward operations take their lines towards lower addresses; a pixel's bytes and the lines
  // of colours and patterns keep their order.
  const int64_t line_step = (mode & 0x01) ? -(int64_t)b.dstpitch : (int64_t)b.dstpitch;
  auto line_at = [&](uint32_t y) { return (int64_t)b.dst + (int64_t)y * line_step; };

  if ((b.modeext & 0x04) && (mode & 0xCA) == 0xC0) {
    // A solid fill always runs forwards.
    for (uint32_t y = 0; y < b.height; y++) {
      for (uint32_t x = 0; x < b.width; x += pw) draw((int64_t)b.dst + y * b.dstpitch + x, b.fg);
    }
    return;
  }
  if (mode & 0x40) {
    // The 8 x 8 pattern, from video memory (its address rounded down to 8) or the CPU.
    const uint8_t *base = from_cpu ? cpu.data() : before.data() + (b.src & ~7u);
    std::vector<uint8_t> work;
    unsigned line_length = pw == 3 ? 32 : 8 * pw;
    if ((mode & 0x80) && !(mode & 0x08)) {
      for (unsigned i = 0; i < 64; i++) {
        uint32_t c = ((base[i / 8] >> (7 - i % 8)) & 1) ? b.fg : b.bg;
        for (unsigned k = 0; k < pw; k++) work.push_back((uint8_t)(c >> (8 * k)));
      }
      base = work.data();
      line_length = 8 * pw;
    }
    for (uint32_t y = 0; y < b.height; y++) {
      unsigned r = (b.src + y) & 7;
      if (mode & 0x08) {
        bool inverted = b.modeext & 0x02;
        unsigned bit = srcskip;
        for (uint32_t x = dstskip; x < b.width; x += pw, bit++) {
          bool set = ((base[r] >> (7 - bit % 8)) & 1) != inverted;
          if (set) draw(line_at(y) + x, inverted ? b.bg : b.fg);
        }
        continue;
      }
      for (uint32_t x = dstskip; x < b.width; x += pw) {
        for (unsigned k = 0; k < pw; k++) {
          int64_t at = line_at(y) + x + k;
          mem[at] = rop(base[line_length * r + x % (8 * pw) + k], mem[at]);
        }
      }
    }
    return;
  }
  if (mode & 0x80) {
    const unsigned w = b.width / pw;
    uint32_t src_line = b.src;
    for (uint32_t y = 0; y < b.height; y++) {
      const uint8_t *bits = from_cpu ? cpu.data() + y * ((w + 7) / 8) : before.data() + src_line;
      if (mode & 0x08) {
        bool inverted = b.modeext & 0x02;
        unsigned bit = srcskip, taken = 1;
        for (uint32_t x = dstskip; x < b.width; x += pw, bit++) {
          taken = bit / 8 + 1;
          bool set = ((bits[bit / 8] >> (7 - bit % 8)) & 1) != inverted;
          if (set) draw(line_at(y) + x, inverted ? b.bg : b.fg);
        }
        src_line += taken;
      } else {
        for (uint32_t x = dstskip; x < w * pw; x++) {
          unsigned p = x / pw;
          uint32_t c = ((bits[p / 8] >> (7 - p % 8)) & 1) ? b.fg : b.bg;
          int64_t at = line_at(y) + x;
          mem[at] = rop((uint8_t)(c >> (8 * (x % pw))), mem[at]);
        }
        src_line += (w + 7) / 8;
      }
    }
    return;
  }
  // A plain copy: bytes in increasing order, or from the last byte down for a backward one.
  const bool backward = mode & 0x01;
  for (uint32_t y = 0; y < b.height; y++) {
    for (uint32_t x = 0; x < b.width; x++) {
      int64_t d, s;
      uint8_t sv;
      if (backward) {
        d = (int64_t)b.dst - (int64_t)y * b.dstpitch - x;
        s = (int64_t)b.src - (int64_t)y * b.srcpitch - x;
      } else {
        d = (int64_t)b.dst + (int64_t)y * b.dstpitch + x;
        s = (int64_t)b.src + (int64_t)y * b.srcpitch + x;
      }
      // Sources are read as the copy goes: an overlapping copy repeats bytes.
      sv = from_cpu ? cpu[y * ((b.width + 3) & ~3u) + x] : mem[s];
      mem[d] = rop(sv, mem[d]);
    }
  }
}

}  // namespace cirrus_reference
