// The Cirrus adapter in the process: configuration space, extension registers, banks and the
// linear window, the BitBLT engine against a reference built from the engine's rules, the
// refresh with the hardware cursor, and the saved state.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/video/cirrus_blt_reference.h"
#include "tests/video/cirrus_fixture.h"

using namespace vga_test;

namespace {

class CirrusTest : public CirrusFixture {
 protected:
  // An indexed register: index port, then the data port behind it.
  void reg(u16 port, u8 index, u8 value) {
    out(port, index);
    out(port + 1, value);
  }
  u8 reg_read(u16 port, u8 index) {
    out(port, index);
    return (u8)in(port + 1);
  }
  void seq(u8 index, u8 value) { reg(0x3C4, index, value); }
  u8 seq_read(u8 index) { return reg_read(0x3C4, index); }
  void crtc(u8 index, u8 value) { reg(0x3D4, index, value); }
  u8 crtc_read(u8 index) { return reg_read(0x3D4, index); }
  void gr(u8 index, u8 value) { reg(0x3CE, index, value); }
  u8 gr_read(u8 index) { return reg_read(0x3CE, index); }
  void unlock() { seq(0x06, 0x12); }
  void place_frame_buffer(u32 base = 0xE0000000) { svga->pci_write_handler(0x10, base, 4); }
  // 1024 x 768 with 16 bits per pixel (5:6:5), lines 2048 bytes apart.
  void set_1024x768x16() {
    unlock();
    crtc(0x01, 0x7F);
    crtc(0x12, 0xFF);
    crtc(0x07, 0x40);
    crtc(0x13, 0x00);
    crtc(0x1B, 0x10);
    in(0x3C8);
    for (int i = 0; i < 4; i++) in(0x3C6);
    out(0x3C6, 0xC1);
    seq(0x07, 0x07);
  }
};

TEST_F(CirrusTest, PciConfigurationSpace) {
  settings().i440fx->set(1);
  make(true);
  EXPECT_EQ(bridge.names, std::vector<std::string>{"cirrus"});
  EXPECT_EQ(svga->pci_read_handler(0x00, 4), 0x00B81013u);
  EXPECT_EQ(svga->pci_read_handler(0x08, 4), 0x03000000u);
  EXPECT_EQ(svga->pci_read_handler(0x10, 4), 0x00000008u);
  EXPECT_EQ(svga->crtc.reg[0x27], 0xB8);
  EXPECT_EQ(svga->memory_size, 0x400000u);

  // Size probe: the bridge keeps the bits of a 32 MB window; nothing moves.
  svga->pci_write_handler(0x10, 0xFFFFFFFF, 4);
  EXPECT_EQ(svga->pci_read_handler(0x10, 4), 0xFE000008u);
  EXPECT_EQ(svga->pci_memaddr, 0u);
  LogCapture log;
  svga->pci_write_handler(0x10, 0xE0000000, 4);
  EXPECT_EQ(svga->pci_memaddr, 0xE0000000u);
  EXPECT_TRUE(log.contains("new pci_memaddr: 0xe0000000")) << log.text();

  // Command: only bits 0-1; status: written ones clear; 0x18-0x33 ignored whole; above kept.
  svga->pci_conf[0x06] = 0xA5;
  svga->pci_conf[0x07] = 0x5A;
  svga->pci_write_handler(0x06, 0xFFFF, 2);
  EXPECT_EQ(svga->pci_read_handler(0x06, 2), 0u);
  svga->pci_write_handler(0x04, 0xFC, 1);
  EXPECT_EQ(svga->pci_read_handler(0x04, 1), 0x00u);
  svga->pci_write_handler(0x30, 0xFFFFFFFF, 4);
  EXPECT_EQ(svga->pci_read_handler(0x30, 4), 0u);
  svga->pci_write_handler(0x3C, 0x010B, 2);
  EXPECT_EQ(svga->pci_read_handler(0x3C, 2), 0x010Bu);
  // A doubleword at the last bytes: the two bytes past the space read 0 and are not written.
  svga->pci_write_handler(0xFE, 0x44332211, 4);
  EXPECT_EQ(svga->pci_read_handler(0xFE, 4), 0x2211u);

  // The register window: BLT registers at 0x100 of it.
  svga->pci_write_handler(0x14, 0xE2000000, 4);
  EXPECT_EQ(svga->pci_mmioaddr, 0xE2000000u);
  unlock();
  seq(0x07, 0x01);
  poke(0xE2000100 + 0x08, 0x34);  // GR20
  EXPECT_EQ(gr_read(0x20), 0x34);
  EXPECT_EQ(peek(0xE2000100 + 0x08), 0x34);
  qx_mem.unregisterMemoryHandlers(qx_vga_c::mem_read_handler, qx_vga_c::mem_write_handler,
                                  0xE2000000, 0xE2000FFF);
}

TEST_F(CirrusTest, IsaCardUnlockCursorIndexAndHiddenDac) {
  make(false);
  EXPECT_EQ(svga->memory_size, 0x200000u);
  EXPECT_EQ(svga->svga_is_pci, 0u);
  // Locked: SR06 reads 0x0F and CR27 reaches the standard VGA, which does not know it.
  EXPECT_EQ(seq_read(0x06), 0x0F);
  EXPECT_NE(crtc_read(0x27), 0xA0);
  seq(0x06, 0x32);  // matches 0x12 under the mask 0x17
  EXPECT_EQ(seq_read(0x06), 0x12);
  EXPECT_EQ(crtc_read(0x27), 0xA0);

  // Cursor X through the alias index 0x30: bits 0-2 from the index.
  seq(0x30, 0x12);
  EXPECT_EQ(svga->hw_cursor.x, 0x91);
  EXPECT_EQ(in(0x3C4), 0x30u);

  // Right after reset the count is outside the sequence: reads of 0x3C6 give the pixel mask.
  for (int i = 0; i < 6; i++) EXPECT_EQ(in(0x3C6), 0xFFu);
  in(0x3C8);
  for (int i = 0; i < 4; i++) in(0x3C6);
  out(0x3C6, 0xC1);
  EXPECT_EQ(svga->hidden_dac.data, 0xC1);
  in(0x3C8);
  for (int i = 0; i < 4; i++) EXPECT_EQ(in(0x3C6), 0xFFu);
  EXPECT_EQ(in(0x3C6), 0xC1u);

  // The BLT registers memory-mapped at B8000h (SR17 bit 2 with bit 6 clear) in extended mode.
  seq(0x17, 0x04);
  EXPECT_EQ(seq_read(0x17), 0x3C);  // bits 3-5 are read-only
  seq(0x07, 0x01);
  poke(0xB8008, 0x55);
  EXPECT_EQ(gr_read(0x20), 0x55);
  EXPECT_EQ(peek(0xB8008), 0x55);
  seq(0x07, 0x00);

  // Locking again sends the graphics-controller data port to the VGA.
  gr(0x09, 0x05);
  EXPECT_EQ(svga->control.reg[0x09], 0x05);
  seq(0x06, 0x00);
  EXPECT_EQ(seq_read(0x06), 0x0F);
  gr(0x09, 0x07);
  EXPECT_EQ(svga->control.reg[0x09], 0x05);
}

// CR24 shows the attribute controller's flip-flop in bit 7. A display driver that finds it in
// the data state writes the current value back before it turns the screen on (index 0x33: the
// palette address source bit); it must end with the screen on and the flip-flop at the index.
TEST_F(CirrusTest, Cr24ShowsTheAttributeFlipFlop) {
  make(true);
  unlock();
  in(0x3DA);
  EXPECT_EQ(crtc_read(0x24), 0x00);
  out(0x3C0, 0x10);
  EXPECT_EQ(crtc_read(0x24), 0x80);
  out(0x3C0, 0x01);
  EXPECT_EQ(crtc_read(0x24), 0x00);

  // The driver's sequence, entered in the data state.
  out(0x3C0, 0x11);
  if (crtc_read(0x24) & 0x80) out(0x3C0, in(0x3C1));
  out(0x3C0, 0x33);
  out(0x3C0, 0x00);
  EXPECT_EQ(svga->attribute_ctrl.video_enabled, 1u);
  EXPECT_EQ(svga->attribute_ctrl.address, 0x13);
  EXPECT_EQ(crtc_read(0x24), 0x00);
}

TEST_F(CirrusTest, BanksAndTheLinearWindowAgree) {
  settings().i440fx->set(1);
  make(true);
  place_frame_buffer();
  unlock();
  seq(0x07, 0x01);
  // Before the guest programs the banks the window reads FFh and drops writes.
  poke(0xA0000, 0x12);
  EXPECT_EQ(peek(0xA0000), 0xFF);

  // Dual banks of 16 KB granularity: A8000h shows offset 0x8000 (GR0A = 2), A0000h offset
  // 0x14000 (GR09 = 5).
  gr(0x0B, 0x21);
  gr(0x0A, 0x02);
  gr(0x09, 0x05);
  poke(0xA8000 + 0x10, 0x5A);
  EXPECT_EQ(peek(0xE0000000 + 0x8010), 0x5A);
  poke(0xE0000000 + 0x14020, 0xA5);
  EXPECT_EQ(peek(0xA0020), 0xA5);

  // One bank of 4 KB granularity: a flat 64 KB view from GR09 * 4 KB.
  gr(0x0B, 0x00);
  gr(0x09, 0x03);
  for (u32 o : {0x0000u, 0x7FFFu, 0x8000u, 0xFFFFu}) {
    poke(0xA0000 + o, (u8)(o * 7 + 1));
    EXPECT_EQ(peek(0xE0000000 + 0x3000 + o), (u8)(o * 7 + 1)) << o;
  }

  // A bank offset past video memory switches the bank off.
  LogCapture log;
  gr(0x0B, 0x20);
  gr(0x09, 0xFF);  // 0xFF << 14 = 0x3FC000: inside 4 MB
  EXPECT_EQ(svga->bank_limit[0], 0x4000u);
  EXPECT_FALSE(log.contains("is invalid"));
  svga->memory_size = 0x200000;  // as on the ISA card
  gr(0x09, 0x80);
  EXPECT_TRUE(log.contains("bank offset 00200000 is invalid")) << log.text();
  EXPECT_EQ(peek(0xA0000), 0xFF);
  svga->memory_size = 0x400000;

  // Extended write mode 5 at 8 bits per pixel: bit 7 first, foreground GR01, background GR00;
  // the last pixels of video memory are cut rather than written past its end.
  gr(0x0B, 0x04);
  gr(0x00, 0x11);
  gr(0x01, 0xEE);
  gr(0x05, 0x05);
  poke(0xE0000000 + 0x100, 0xA0);
  EXPECT_EQ(std::vector<u8>(svga->memory + 0x100, svga->memory + 0x108),
            (std::vector<u8>{0xEE, 0x11, 0xEE, 0x11, 0x11, 0x11, 0x11, 0x11}));
  poke(0xE0000000 + 0x3FFFFC, 0xFF);
  EXPECT_EQ(svga->memory[0x3FFFFF], 0xEE);
  gr(0x05, 0x00);
}

// ---- BitBLT against a reference of the engine's rules ------------------------------------

using cirrus_reference::rops;
using Blt = cirrus_reference::blt_t;

class CirrusBltTest : public CirrusTest {
 protected:
  void SetUp() override {
    CirrusTest::SetUp();
    settings().i440fx->set(1);
    make(true);
    place_frame_buffer();
    unlock();
    seq(0x07, 0x01);
    std::mt19937 rng(31);
    for (u32 i = 0; i < 0x400000; i++) svga->memory[i] = (u8)rng();
    ref.assign(svga->memory, svga->memory + 0x400000);
  }
  void program(const Blt &b) {
    gr(0x20, (b.width - 1) & 0xFF);
    gr(0x21, (b.width - 1) >> 8);
    gr(0x22, (b.height - 1) & 0xFF);
    gr(0x23, (b.height - 1) >> 8);
    gr(0x24, b.dstpitch & 0xFF);
    gr(0x25, b.dstpitch >> 8);
    gr(0x26, b.srcpitch & 0xFF);
    gr(0x27, b.srcpitch >> 8);
    gr(0x28, b.dst & 0xFF);
    gr(0x29, (b.dst >> 8) & 0xFF);
    gr(0x2A, b.dst >> 16);
    gr(0x2C, b.src & 0xFF);
    gr(0x2D, (b.src >> 8) & 0xFF);
    gr(0x2E, b.src >> 16);
    gr(0x2F, b.skip);
    gr(0x30, b.mode);
    gr(0x32, b.rop);
    gr(0x33, b.modeext);
    gr(0x00, b.bg & 0xFF);
    gr(0x10, (b.bg >> 8) & 0xFF);
    gr(0x12, (b.bg >> 16) & 0xFF);
    gr(0x14, b.bg >> 24);
    gr(0x01, b.fg & 0xFF);
    gr(0x11, (b.fg >> 8) & 0xFF);
    gr(0x13, (b.fg >> 16) & 0xFF);
    gr(0x15, b.fg >> 24);
  }
  void run(const Blt &b) {
    program(b);
    gr(0x31, 0x02);
  }
  struct mode_case_t {
    const char *name;
    u8 mode, modeext, skip, rop;
  };
  // Where the cases of a table draw: rectangles of `width` x `height` bytes, lines `pitch` apart,
  // the first at `dst` and each further one `step` on; their sources and patterns from 3 MB on,
  // starting with pattern line `pattern_line`.
  struct layout_t {
    u32 width, height, pitch, dst, step, pattern_line;
  };
  // Each case run by the engine and by the reference, video memory compared after each.
  void run_cases(const std::vector<mode_case_t> &cases, const layout_t &at) {
    u32 dst = at.dst;
    for (const mode_case_t &c : cases) {
      Blt b;
      b.mode = c.mode;
      b.modeext = c.modeext;
      b.skip = c.skip;
      b.rop = c.rop;
      b.width = at.width;
      b.height = at.height;
      b.dstpitch = at.pitch;
      b.dst = dst;
      b.src = 0x300000 + (dst >> 4) + at.pattern_line;
      b.fg = 0x44332211;
      b.bg = 0x88776655;
      dst += at.step;
      cirrus_reference::run(ref, b);
      run(b);
      expect_memory(c.name);
    }
  }
  // A CPU-to-video operation started and fed `cpu` through the window at `window`; the reference
  // runs it too.
  void run_from_cpu(const Blt &b, const std::vector<u8> &cpu, u64 window) {
    run(b);
    cirrus_reference::run(ref, b, cpu);
    for (u32 n = 0; n < cpu.size(); n++) poke(window + n, cpu[n]);
  }
  void expect_memory(const char *what) {
    for (u32 i = 0; i < 0x400000; i++) {
      if (svga->memory[i] != ref[i]) {
        ADD_FAILURE() << what << ": first difference at 0x" << std::hex << i << ": 0x"
                      << (int)svga->memory[i] << " instead of 0x" << (int)ref[i];
        return;
      }
    }
  }
  std::vector<u8> ref;
};

TEST_F(CirrusBltTest, EveryRopForwardAndBackward) {
  for (const auto &[code, rop] : rops()) {
    (void)rop;
    Blt b;
    b.width = 37;
    b.height = 5;
    b.dstpitch = 64;
    b.srcpitch = 80;
    b.rop = code;
    // Forward, the source overlapping the destination.
    b.dst = 0x10000 + code * 0x800;
    b.src = b.dst - 13;
    cirrus_reference::run(ref, b);
    run(b);
    expect_memory(("forward rop " + std::to_string(code)).c_str());
    // Backward: addresses are the last byte; lines and bytes run towards lower addresses.
    b.mode = 0x01;
    b.dst = 0x200000 + code * 0x800;
    b.src = b.dst + 70;
    cirrus_reference::run(ref, b);
    run(b);
    expect_memory(("backward rop " + std::to_string(code)).c_str());
    EXPECT_EQ(gr_read(0x31) & 0x03, 0) << "engine idle after rop " << (int)code;
  }
}

TEST_F(CirrusBltTest, PatternExpansionTransparencyAndFill) {
  run_cases(
      {
          {"pattern 8 bpp", 0x40, 0, 0, 0x0D},
          {"pattern 16 bpp xor", 0x50, 0, 2, 0x59},
          {"expanded pattern 8 bpp", 0xC0, 0, 0, 0x0D},
          {"transparent expanded pattern 16 bpp", 0xD8, 0, 1, 0x0D},
          {"transparent expanded pattern inverted", 0xC8, 0x02, 0, 0x0D},
          {"expansion 8 bpp", 0x80, 0, 3, 0x0D},
          {"expansion 32 bpp", 0xB0, 0, 0, 0x6D},
          {"transparent expansion 8 bpp skip 3", 0x88, 0, 3, 0x0D},
          {"transparent expansion 24 bpp", 0xA8, 0, 6, 0x0D},
          {"transparent expansion inverted", 0x98, 0x02, 0, 0x0D},
          {"solid fill 16 bpp", 0xD0, 0x04, 5, 0x0D},
      },
      {48, 11, 128, 0x100000, 0x2000, 5});
}

// The backward bit on operations whose colours, work lines and patterns are laid out forwards:
// lines run towards lower addresses, every pixel is combined from its own bytes, and nothing is
// read from before those buffers (a guest would find host memory in video memory).
TEST_F(CirrusBltTest, BackwardExpansionsReadOnlyTheirBuffers) {
  // A boot sector's port writes: a 16-byte transparent expansion at 2 bytes a pixel, backward,
  // ROP source, to 0x1000.
  out(0x3C4, 0x1206, 2);
  const u16 words[] = {0x0F20, 0x0021, 0x0022, 0x0023, 0x1024, 0x0025, 0x1026, 0x0027, 0x0028,
                       0x1029, 0x002A, 0x002C, 0x002D, 0x002E, 0x9930, 0x0D32, 0x0033};
  for (u16 w : words) out(0x3CE, w, 2);
  Blt b;
  b.width = 16;
  b.dstpitch = 16;
  b.srcpitch = 16;
  b.dst = 0x1000;
  b.mode = 0x99;
  b.fg = svga->control.shadow_reg1 | svga->control.reg[0x11] << 8;
  cirrus_reference::run(ref, b);
  out(0x3CE, 0x0231, 2);
  expect_memory("the boot sector's backward transparent expansion");

  run_cases(
      {
          {"transparent expansion 16 bpp", 0x99, 0, 0, 0x0D},
          {"transparent expansion 32 bpp xor", 0xB9, 0, 2, 0x59},
          {"transparent expansion 24 bpp inverted", 0xA9, 0x02, 3, 0x0D},
          {"expansion 16 bpp", 0x91, 0, 1, 0x0D},
          {"expansion 32 bpp or", 0xB1, 0, 0, 0x6D},
          {"transparent expanded pattern 16 bpp", 0xD9, 0, 0, 0x0D},
      },
      {64, 9, 256, 0x180000, 0x4000, 3});

  // The same from the CPU: one line of bits a line, drawn as it arrives.
  b = Blt();
  b.width = 32;  // 16 pixels: 2 bytes a line
  b.height = 3;
  b.dstpitch = 64;
  b.dst = 0x20000;
  b.mode = 0x9D;
  b.fg = 0xCAFE;
  run_from_cpu(b, {0xF0, 0x3F, 0x55, 0x81, 0xFF, 0x01}, 0xE0000000);
  expect_memory("cpu-to-video backward transparent expansion");
  EXPECT_EQ(gr_read(0x31) & 0x03, 0);
}

TEST_F(CirrusBltTest, CpuToVideoThroughTheWindows) {
  // A plain copy of width 10: 12 bytes a line are collected before the line is drawn.
  Blt b;
  b.width = 10;
  b.height = 3;
  b.dstpitch = 100;
  b.dst = 0x1000;
  b.mode = 0x04;
  b.rop = 0x59;
  program(b);
  gr(0x31, 0x02);
  EXPECT_EQ(gr_read(0x31) & 0x01, 0x01);
  std::vector<u8> cpu;
  for (u32 y = 0; y < 3; y++) {
    for (u32 i = 0; i < 12; i++) cpu.push_back((u8)(y * 16 + i));
  }
  cirrus_reference::run(ref, b, cpu);
  for (u32 n = 0; n < cpu.size(); n++) {
    poke(0xE0000000 + 0x2F0000 + n, cpu[n]);  // any window address feeds the engine
    // Each line is drawn once its 12 bytes have arrived.
    if (n == 11) {
      EXPECT_EQ(svga->memory[b.dst], ref[b.dst]);
      EXPECT_NE(svga->memory[b.dst + b.dstpitch], ref[b.dst + b.dstpitch]);
    }
  }
  expect_memory("cpu-to-video copy");
  EXPECT_EQ(gr_read(0x31) & 0x01, 0x00);

  // Colour expansion at 16 bits per pixel from the banked window, transparent and inverted.
  gr(0x0B, 0x00);
  gr(0x09, 0x00);
  b = Blt();
  b.width = 20;  // 10 pixels: 2 bytes a line
  b.height = 2;
  b.dstpitch = 64;
  b.dst = 0x4000;
  b.mode = 0x9C;
  b.modeext = 0x02;
  b.bg = 0xBEEF;
  run_from_cpu(b, {0xF0, 0x3F, 0x55, 0x80}, 0xA0000);
  expect_memory("cpu-to-video transparent expansion");

  // An engine reset during the collection ends it: window writes reach memory again.
  b = Blt();
  b.width = 8;
  b.height = 4;
  b.dstpitch = 8;
  b.dst = 0x8000;
  b.mode = 0x04;
  program(b);
  gr(0x31, 0x02);
  poke(0xA0000, 0x11);
  gr(0x31, 0x04);
  gr(0x31, 0x00);
  poke(0xA0000, 0x22);
  EXPECT_EQ(svga->memory[0], 0x22);
  EXPECT_EQ(gr_read(0x31) & 0x03, 0);
}

TEST_F(CirrusBltTest, RectanglesLeavingVideoMemoryAreRefused) {
  LogCapture log;
  Blt b;
  b.width = 0x100;
  b.height = 0x100;
  b.dstpitch = 0x1000;
  b.srcpitch = 0x1000;
  b.dst = 0x3FF000;  // 255 lines below would run 1 MB past the end
  b.src = 0;
  run(b);
  EXPECT_TRUE(log.contains("leaves video memory")) << log.text();
  // Backward from the start of memory.
  b.dst = 0x10;
  b.mode = 0x01;
  run(b);
  // The source past the end.
  b.mode = 0;
  b.dst = 0;
  b.src = 0x3FF000;
  run(b);
  // Destination pitch 0.
  b.src = 0;
  b.dstpitch = 0;
  run(b);
  EXPECT_TRUE(log.contains("destination pitch 0 refused")) << log.text();
  expect_memory("refused operations");
  EXPECT_EQ(gr_read(0x31) & 0x03, 0);

  // System memory as destination is reported and leaves the engine busy.
  b = Blt();
  b.dstpitch = 16;
  b.mode = 0x02;
  run(b);
  EXPECT_TRUE(log.contains("BLT: MEMSYSDEST is not implemented"));
  EXPECT_EQ(gr_read(0x31) & 0x03, 0x03);
}

// ---- Refresh, cursor, saved state -----------------------------------------------------------

// Guest pixel (x, y) of the test picture.
u16 picture(unsigned x, unsigned y) {
  return (u16)(x * 3 + y * 64);
}

class CirrusScreenTest : public CirrusTest {
 protected:
  void SetUp() override {
    CirrusTest::SetUp();
    settings().i440fx->set(1);
    make(true);
    place_frame_buffer();
    set_1024x768x16();
    for (unsigned y = 0; y < 768; y++) {
      for (unsigned x = 0; x < 1024; x++) {
        u16 v = picture(x, y);
        svga->memory[y * 2048 + 2 * x] = (u8)v;
        svga->memory[y * 2048 + 2 * x + 1] = (u8)(v >> 8);
      }
    }
  }
  // A 32 x 32 cursor at (x, y): line 0 foreground, line 1 background, line 2 inverting, the rest
  // transparent; extended palette 0 green, 15 red.
  void cursor(unsigned x, unsigned y) {
    u32 base = svga->memory_size - 0x4000;
    std::memset(svga->memory + base, 0, 256);
    std::memset(svga->memory + base + 0, 0xFF, 4);
    std::memset(svga->memory + base + 128, 0xFF, 4);
    std::memset(svga->memory + base + 128 + 4, 0xFF, 4);
    std::memset(svga->memory + base + 8, 0xFF, 4);
    seq(0x12, 0x02);
    out(0x3C8, 0);
    for (u8 c : {0, 63, 0}) out(0x3C9, c);
    out(0x3C8, 15);
    for (u8 c : {63, 0, 0}) out(0x3C9, c);
    seq(0x10 | ((x & 7) << 5), (u8)(x >> 3));
    seq(0x11 | ((y & 7) << 5), (u8)(y >> 3));
    seq(0x12, 0x01);
    seq(0x13, 0x00);
  }
};

TEST_F(CirrusScreenTest, ModePictureAndHardwareCursor) {
  LogCapture log;
  cursor(100, 50);
  refresh();
  EXPECT_TRUE(log.contains("switched to 1024 x 768 x 16")) << log.text();
  ASSERT_FALSE(display->dims.empty());
  EXPECT_EQ(display->dims.back().x, 1024u);
  EXPECT_EQ(display->dims.back().y, 768u);
  EXPECT_EQ(display->dims.back().bpp, 16u);
  for (auto [x, y] : std::vector<std::pair<unsigned, unsigned>>{
           {0, 0}, {1023, 767}, {99, 50}, {132, 50}, {100, 53}, {131, 81}, {500, 400}}) {
    EXPECT_EQ(display->pixel32(x, y), picture(x, y)) << x << "," << y;
  }
  EXPECT_EQ(display->pixel32(100, 50), 0xF800u);
  EXPECT_EQ(display->pixel32(131, 50), 0xF800u);
  EXPECT_EQ(display->pixel32(115, 51), 0x07E0u);
  EXPECT_EQ(display->pixel32(120, 52), (u16)~picture(120, 52));

  // Moving the cursor redraws both places; inversions never accumulate.
  cursor(600, 700);
  refresh();
  EXPECT_EQ(display->pixel32(100, 50), picture(100, 50));
  EXPECT_EQ(display->pixel32(120, 52), picture(120, 52));
  EXPECT_EQ(display->pixel32(600, 700), 0xF800u);
  EXPECT_EQ(display->pixel32(605, 702), (u16)~picture(605, 702));

  // A display start past the end of video memory shows black, without reading past it.
  crtc(0x0C, 0xFF);
  crtc(0x0D, 0xFF);
  crtc(0x1B, 0x1D);
  crtc(0x1D, 0x80);
  refresh();
  EXPECT_EQ(display->pixel32(10, 10), 0u);
}

// The depth from SR07 and the hidden DAC; a change of the display start alone redraws without a
// new "switched to" line.
TEST_F(CirrusScreenTest, DepthsAndDisplayStart) {
  struct Case {
    u8 sr07, dac;
    unsigned bpp, dispbpp;
  } cases[] = {
      {0x01, 0x00, 8, 8},   {0x07, 0x00, 16, 15}, {0x03, 0x01, 16, 16},
      {0x05, 0x00, 24, 24}, {0x09, 0x00, 32, 32}, {0x0B, 0x00, 8, 4},
  };
  for (const Case &c : cases) {
    svga->hidden_dac.data = c.dac;
    seq(0x07, c.sr07 ^ 0x10);  // a different value first, so that the mode is dirty
    seq(0x07, c.sr07);
    refresh();
    EXPECT_EQ(svga->svga_bpp, c.bpp) << (int)c.sr07;
    EXPECT_EQ(svga->svga_dispbpp, c.dispbpp) << (int)c.sr07;
  }
  seq(0x07, 0x03);
  refresh();
  LogCapture log;
  size_t dims = display->dims.size();
  crtc(0x0D, 0x40);  // start 0x40 * 4 bytes: the picture moves up by 256 bytes
  refresh();
  EXPECT_FALSE(log.contains("switched to")) << log.text();
  EXPECT_EQ(display->dims.size(), dims + 1);
  EXPECT_EQ(display->pixel32(0, 0), picture(128, 0));
}

TEST_F(CirrusScreenTest, SavedStateRestoresThePicture) {
  cursor(200, 300);
  refresh();
  std::vector<u32> shown = display->canvas32;

  qx_list_c *root = SIM->get_mirvo_root();
  root->clear();
  svga->register_state();
  ASSERT_NE(SIM->get_param("svga_cirrus.vga", root), nullptr);
  EXPECT_NE(SIM->get_param("svga_cirrus.pci_conf", root), nullptr);
  // The state as a restore would write it back: every number and data block of the tree.
  std::vector<std::pair<qx_param_c *, s64>> numbers;
  std::vector<std::pair<qx_shadow_data_c *, std::vector<u8>>> blocks;
  std::function<void(qx_list_c *)> walk = [&](qx_list_c *list) {
    for (int i = 0; i < list->get_size(); i++) {
      qx_param_c *p = list->get(i);
      if (p->get_type() == QXT_LIST) {
        walk((qx_list_c *)p);
      } else if (p->get_type() == QXT_PARAM_NUM) {
        numbers.push_back({p, ((qx_param_num_c *)p)->get64()});
      } else if (p->get_type() == QXT_PARAM_BOOL) {
        numbers.push_back({p, ((qx_param_bool_c *)p)->get64()});
      } else if (p->get_type() == QXT_PARAM_DATA) {
        auto *d = (qx_shadow_data_c *)p;
        blocks.push_back({d, std::vector<u8>(d->getptr(), d->getptr() + d->get_size())});
      }
    }
  };
  walk((qx_list_c *)SIM->get_param("svga_cirrus", root));
  ASSERT_EQ(blocks.size(), 2u);  // palette data and video memory
  EXPECT_EQ(blocks[1].second.size(), 0x400000u);

  // Another picture and mode, then the saved values back and the restore step.
  svga->reset(RESET_HARDWARE);
  display->canvas32.assign(display->canvas32.size(), 0x12345678);
  for (auto &[p, v] : numbers) {
    if (p->get_type() == QXT_PARAM_NUM) ((qx_param_num_c *)p)->set(v);
    if (p->get_type() == QXT_PARAM_BOOL) ((qx_param_bool_c *)p)->set(v);
  }
  for (auto &[d, bytes] : blocks) std::memcpy(d->getptr(), bytes.data(), bytes.size());
  svga->after_restore_state();
  qx_gui->flush();
  EXPECT_EQ(display->canvas32, shown);

  // Restored values the registers cannot express are bounded.
  svga->svga_bpp = 0;
  svga->hw_cursor.size = 48;
  svga->bank_base[0] = 0x7FFFFFFF;
  svga->bank_limit[0] = 0x8000;
  svga->after_restore_state();
  EXPECT_EQ(svga->hw_cursor.size, 0u);
  EXPECT_EQ(svga->bank_limit[0], 0u);
  poke(0xE0000000, 0x42);  // a store marks its tile through the restored depth
  EXPECT_EQ(peek(0xE0000000), 0x42);
  root->clear();
}

TEST_F(CirrusTest, StandardVgaConfigurationHasNoCirrusState) {
  settings().extension->set("vbe");
  make(false);
  EXPECT_EQ(svga->sequencer.reg[7], 0);
  EXPECT_EQ(svga->memory_size, (u32)VBE_DISPI_TOTAL_VIDEO_MEMORY_BYTES);
  qx_list_c *root = SIM->get_mirvo_root();
  root->clear();
  svga->register_state();
  EXPECT_EQ(SIM->get_param("svga_cirrus", root), nullptr);
  EXPECT_NE(SIM->get_param("vga.vbe", root), nullptr);
  // The sequencer's data port is the standard VGA's: no unlock register.
  EXPECT_NE(seq_read(0x06), 0x0F);
  seq(0x06, 0x12);
  EXPECT_EQ(svga->svga_unlock_special, 0u);
  root->clear();
}

}  // namespace
