// Guest accesses to the display adapters, mutated: sequences of port writes and reads over the
// VGA, Cirrus and display-extension ports and of memory writes and reads over the legacy window,
// the memory-mapped BLT registers and every PCI BAR, each followed now and then by a screen
// refresh. Each variant starts from a sample that does real work (mode sets, linear and banked
// drawing, BitBLTs from video memory and from the CPU) and must run to its end: no fault, no
// sanitizer report, the BLT engine's collection inside its buffer. A failure names the seed and
// the iteration; the campaign replays from the seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "tests/support/fuzz.h"
#include "tests/video/cirrus_fixture.h"
#include "video/pcivga.h"

using namespace vga_test;

namespace {

// One guest access, 8 bytes in the sample: kind, then its fields.
enum op_kind : uint8_t { kOut8, kOut16, kIn8, kMemWrite, kMemRead, kRefresh, kKinds };

// The ports the adapters claim; a port field picks one of them.
const uint16_t kPorts[] = {0x3B4, 0x3B5, 0x3BA, 0x3C0, 0x3C1, 0x3C2, 0x3C3, 0x3C4,
                           0x3C5, 0x3C6, 0x3C7, 0x3C8, 0x3C9, 0x3CA, 0x3CC, 0x3CE,
                           0x3CF, 0x3D4, 0x3D5, 0x3DA, 0x1CE, 0x1CF};
constexpr unsigned kPortCount = sizeof(kPorts) / sizeof(kPorts[0]);

// Memory areas a guest reaches: the legacy window and the two BARs (where they are).
struct area_t {
  uint64_t base, size;
};

class sample_t {
 public:
  std::vector<uint8_t> bytes;
  void out8(uint16_t port, uint8_t value) { op(kOut8, port, value); }
  void out16(uint16_t port, uint16_t value) { op(kOut16, port, value); }
  void reg(uint16_t port, uint8_t index, uint8_t value) { out16(port, index | value << 8); }
  void dispi(uint16_t index, uint16_t value) {
    out16(0x1CE, index);
    out16(0x1CF, value);
  }
  void write(uint8_t area, uint32_t offset, uint8_t value) { mem(kMemWrite, area, offset, value); }
  void read(uint8_t area, uint32_t offset) { mem(kMemRead, area, offset, 0); }
  void refresh() { op(kRefresh, 0, 0); }

 private:
  void op(uint8_t kind, uint16_t port, uint16_t value) {
    unsigned index = 0;
    while (index < kPortCount && kPorts[index] != port) index++;
    bytes.insert(bytes.end(),
                 {kind, 0, (uint8_t)index, 0, (uint8_t)value, (uint8_t)(value >> 8), 0, 0});
  }
  void mem(uint8_t kind, uint8_t area, uint32_t offset, uint8_t value) {
    bytes.insert(bytes.end(), {kind, area, value, 0, (uint8_t)offset, (uint8_t)(offset >> 8),
                               (uint8_t)(offset >> 16), (uint8_t)(offset >> 24)});
  }
};

// The registers of one BLT as the boot sector and the drivers write them: GR20-GR33
// through word writes to 3CEh, then the start bit.
void blt(sample_t &s, uint16_t width, uint16_t height, uint16_t pitch, uint32_t dst, uint32_t src,
         uint8_t mode, uint8_t rop) {
  const uint8_t values[][2] = {
      {0x20, (uint8_t)(width - 1)},
      {0x21, (uint8_t)((width - 1) >> 8)},
      {0x22, (uint8_t)(height - 1)},
      {0x23, (uint8_t)((height - 1) >> 8)},
      {0x24, (uint8_t)pitch},
      {0x25, (uint8_t)(pitch >> 8)},
      {0x26, (uint8_t)pitch},
      {0x27, (uint8_t)(pitch >> 8)},
      {0x28, (uint8_t)dst},
      {0x29, (uint8_t)(dst >> 8)},
      {0x2A, (uint8_t)(dst >> 16)},
      {0x2C, (uint8_t)src},
      {0x2D, (uint8_t)(src >> 8)},
      {0x2E, (uint8_t)(src >> 16)},
      {0x30, mode},
      {0x32, rop},
      {0x33, 0},
  };
  for (const auto &v : values) s.reg(0x3CE, v[0], v[1]);
  s.reg(0x3CE, 0x31, 0x02);
}

// Runs the accesses of `bytes` (whole 8-byte records) against the adapter behind the ports and
// `areas`.
template <class Fixture>
void play(Fixture &f, const std::vector<uint8_t> &bytes, const std::vector<area_t> &areas) {
  for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
    const uint8_t *b = &bytes[at];
    uint16_t port = kPorts[b[2] % kPortCount];
    uint16_t value = (uint16_t)(b[4] | b[5] << 8);
    const area_t &area = areas[b[1] % areas.size()];
    uint64_t offset = (b[4] | b[5] << 8 | b[6] << 16 | (uint64_t)b[7] << 24) % area.size;
    switch (b[0] % kKinds) {
      case kOut8: f.out(port, value & 0xFF); break;
      case kOut16: f.out(port, value, 2); break;
      case kIn8: f.in(port); break;
      case kMemWrite: f.poke(area.base + offset, b[2]); break;
      case kMemRead: f.peek(area.base + offset); break;
      default: f.refresh(); break;
    }
  }
}

// A seeded campaign of variants of `sample`, each run on a freshly reset adapter.
template <class Fixture, class Check>
void campaign(Fixture &f, const sample_t &sample, const std::vector<area_t> &areas, uint64_t count,
              Check check) {
  const uint64_t seed = mirvo_fuzz::seed();
  mirvo_fuzz::rng rng(seed);
  // The adapters' complaints about the variants' register values are many and expected.
  FILE *quiet = std::fopen("/dev/null", "w");
  FILE *logfd = io->logfd;
  if (quiet) io->logfd = quiet;
  for (uint64_t i = 0; i < count; i++) {
    std::vector<uint8_t> variant = sample.bytes;
    unsigned rounds = 1 + (unsigned)rng.below(8);
    for (unsigned r = 0; r < rounds; r++) mirvo_fuzz::mutate(variant, rng);
    f.vga->reset(RESET_HARDWARE);
    play(f, variant, areas);
    check();
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "seed 0x" << std::hex << seed << std::dec << ", iteration " << i;
      break;
    }
  }
  io->logfd = logfd;
  if (quiet) std::fclose(quiet);
}

// A fixture whose guest accesses the campaign may make.
template <class Fixture>
class open_fixture_t : public Fixture {
 public:
  using VgaFixture::in;
  using VgaFixture::out;
  using VgaFixture::peek;
  using VgaFixture::poke;
  using VgaFixture::refresh;
  using VgaFixture::vga;
};

using CirrusFuzz = open_fixture_t<CirrusFixture>;

TEST_F(CirrusFuzz, GuestAccessesOverPortsWindowsAndBars) {
  settings().i440fx->set(1);
  make(true);
  const uint32_t fb = 0xE0000000, mmio = 0xE2000000;
  svga->pci_write_handler(0x10, fb, 4);
  svga->pci_write_handler(0x14, mmio, 4);
  ASSERT_EQ(svga->pci_memaddr, fb);
  ASSERT_EQ(svga->pci_mmioaddr, mmio);
  const std::vector<area_t> areas = {
      {0xA0000, 0x20000}, {fb, CIRRUS_PCI_FB_WINDOW}, {mmio, CIRRUS_PCI_MMIO_WINDOW}};

  sample_t s;
  s.reg(0x3C4, 0x06, 0x12);  // unlock
  // 1024 x 768 at 16 bits per pixel, lines 2048 bytes apart.
  s.reg(0x3D4, 0x01, 0x7F);
  s.reg(0x3D4, 0x12, 0xFF);
  s.reg(0x3D4, 0x07, 0x40);
  s.reg(0x3D4, 0x13, 0x00);
  s.reg(0x3D4, 0x1B, 0x10);
  s.reg(0x3C4, 0x07, 0x07);
  for (uint32_t i = 0; i < 64; i++) s.write(1, 0x1000 + i * 37, (uint8_t)i);
  s.refresh();
  // The boot sector's backward transparent expansion, a forward copy, an opaque expansion.
  blt(s, 16, 1, 16, 0x1000, 0, 0x99, 0x0D);
  blt(s, 64, 8, 2048, 0x8000, 0x1000, 0x00, 0x59);
  blt(s, 32, 4, 2048, 0x20000, 0x1000, 0x91, 0x0D);
  // A CPU-to-video copy fed through the frame-buffer window, and one through the banks.
  blt(s, 10, 2, 100, 0x30000, 0, 0x04, 0x0D);
  for (uint32_t i = 0; i < 24; i++) s.write(1, i, (uint8_t)(i * 7));
  s.reg(0x3CE, 0x0B, 0x21);
  s.reg(0x3CE, 0x09, 0x02);
  blt(s, 20, 2, 64, 0x4000, 0, 0x9C, 0x0D);
  for (uint32_t i = 0; i < 4; i++) s.write(0, i, 0xA5);
  // The BLT registers through the register window and at B8000h; the hardware cursor.
  for (uint32_t r = 0; r < 0x24; r++) s.write(2, 0x100 + r, (uint8_t)(r * 3));
  s.write(2, 0x140, 0x02);
  s.reg(0x3C4, 0x17, 0x04);
  s.write(0, 0x18000 + 0x40, 0x02);
  s.reg(0x3C4, 0x12, 0x05);
  s.reg(0x3C4, 0x10, 0x40);
  s.reg(0x3C4, 0x11, 0x20);
  s.out8(0x3C0, 0x20);
  s.refresh();

  campaign(*this, s, areas, mirvo_fuzz::iterations(20000), [&] {
    const u8 *begin = svga->bitblt.memsrc, *end = begin + CIRRUS_BLT_MEMSRC_SIZE;
    for (const u8 *p : {svga->bitblt.memsrc_fill, svga->bitblt.memsrc_end}) {
      EXPECT_TRUE(p == nullptr || (p >= begin && p <= end)) << "BLT collection outside its buffer";
    }
  });
}

using VbeFuzz = open_fixture_t<VgaFixture>;

TEST_F(VbeFuzz, GuestAccessesOverPortsWindowAndFrameBuffer) {
  settings().extension->set("vbe");
  settings().i440fx->set(1);
  bridge.pcivga_slot = true;
  vga->init();
  vga->reset(RESET_HARDWARE);
  qx_pcivga_c front;
  front.init();
  front.reset(RESET_HARDWARE);
  const uint32_t lfb = 0xE1000000;
  front.pci_write_handler(0x10, lfb, 4);
  ASSERT_EQ(vga->vbe.lfb_address, lfb);
  const std::vector<area_t> areas = {{0xA0000, 0x20000}, {lfb, VBE_DISPI_TOTAL_VIDEO_MEMORY_BYTES}};

  sample_t s;
  // 800 x 600 x 8 without the linear bit, drawn through the frame buffer and the banks.
  s.dispi(VBE_DISPI_INDEX_XRES, 800);
  s.dispi(VBE_DISPI_INDEX_YRES, 600);
  s.dispi(VBE_DISPI_INDEX_BPP, 8);
  s.dispi(VBE_DISPI_INDEX_ENABLE, VBE_DISPI_ENABLED);
  for (uint32_t i = 0; i < 48; i++) s.write(1, i * 9973, (uint8_t)i);
  s.dispi(VBE_DISPI_INDEX_BANK, 3);
  for (uint32_t i = 0; i < 16; i++) s.write(0, i * 1021, (uint8_t)i);
  s.refresh();
  // 1024 x 768 x 32, linear, panned in a wider virtual screen; the 8-bit DAC.
  s.dispi(VBE_DISPI_INDEX_ENABLE, 0);
  s.dispi(VBE_DISPI_INDEX_XRES, 1024);
  s.dispi(VBE_DISPI_INDEX_YRES, 768);
  s.dispi(VBE_DISPI_INDEX_BPP, 32);
  s.dispi(VBE_DISPI_INDEX_ENABLE, VBE_DISPI_ENABLED | VBE_DISPI_LFB_ENABLED | VBE_DISPI_8BIT_DAC);
  s.dispi(VBE_DISPI_INDEX_VIRT_WIDTH, 1280);
  s.dispi(VBE_DISPI_INDEX_X_OFFSET, 16);
  s.dispi(VBE_DISPI_INDEX_Y_OFFSET, 24);
  for (uint32_t i = 0; i < 48; i++) s.write(1, i * 65537, (uint8_t)(i * 5));
  s.refresh();
  // Back to a planar VGA mode through the attribute and sequencer registers.
  s.dispi(VBE_DISPI_INDEX_ENABLE, 0);
  s.reg(0x3C4, 0x04, 0x06);
  s.reg(0x3CE, 0x06, 0x05);
  s.out8(0x3C0, 0x10);
  s.out8(0x3C0, 0x01);
  s.out8(0x3C0, 0x20);
  for (uint32_t i = 0; i < 16; i++) s.write(0, i * 4099, 0xFF);
  s.refresh();

  campaign(*this, s, areas, mirvo_fuzz::iterations(3000), [] {});
}

}  // namespace
