// Guest accesses to every device of a whole machine, mutated: port reads and writes over the
// chipset, timers, interrupt and DMA controllers, keyboard controller, serial, parallel and game
// ports, floppy and IDE controllers, Sound Blaster and NE2000; reads and writes over every PCI BAR
// (assigned here as firmware would) and the I/O APIC window; descriptor lists and buffers in guest
// memory for the bus masters (IDE, UHCI, OHCI) and the DMA controller. Each variant starts from a
// sample that makes every device do real work and runs in a process of its own, so that a crash
// or a hang is caught: it must end cleanly, and memory above 16 MB, which no ISA DMA can reach
// and no variant names, stays as it was. A failure names the seed and the iteration.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "platform/memory.h"
#include "tests/machine/savestate_support.h"
#include "tests/support/child_campaign.h"
#include "tests/support/fuzz.h"
#include "tests/support/scratch_files.h"

namespace {

using test_support::read_file;
using test_support::write_file;

// One guest access, 12 bytes in the sample: kind, target (a port range or a memory area), width,
// port offset, a 32-bit value and a 32-bit memory offset.
enum op_kind : uint8_t { kOut, kIn, kMemWrite, kMemRead, kRun, kKinds };
constexpr size_t kOpSize = 12;
constexpr uint32_t kMaxRun = 20000;  // ticks of one run of the machine

struct range_t {
  uint64_t base, size;
};

// Memory above this line is the canary: RAM that no ISA DMA reaches and no variant names.
constexpr uint32_t kCanary = 16u << 20, kCanaryEnd = 32u << 20;
constexpr uint8_t kCanaryByte = 0xC5;

// Where the sample puts its descriptors and buffers in guest RAM.
constexpr uint32_t kSb8Buf = 0x10000, kSb16Buf = 0x20000, kFloppyBuf = 0x30000, kPrd = 0x40000,
                   kIdeBuf = 0x41000, kCdBuf = 0x42000, kUhciFrames = 0x50000, kUhciQh = 0x51000,
                   kUhciData = 0x52000, kOhciHcca = 0x60000, kOhciEd = 0x61000, kOhciData = 0x62000;

class sample_t {
 public:
  std::vector<range_t> ports, areas;  // area 0 is guest RAM below the canary
  std::vector<uint8_t> bytes;

  unsigned port_range(uint16_t base) {
    for (unsigned i = 0; i < ports.size(); i++)
      if (ports[i].base <= base && base < ports[i].base + ports[i].size) return i;
    ADD_FAILURE() << "no port range holds " << std::hex << base;
    return 0;
  }
  void out(uint16_t port, uint32_t value, uint8_t width = 1) {
    unsigned r = port_range(port);
    op(kOut, (uint8_t)r, width, (uint8_t)(port - ports[r].base), value, 0);
  }
  // Byte writes, port by port.
  void outs(std::initializer_list<std::pair<uint16_t, uint32_t>> writes) {
    for (const auto &w : writes) out(w.first, w.second);
  }
  void in(uint16_t port, uint8_t width = 1, unsigned times = 1) {
    unsigned r = port_range(port);
    for (unsigned i = 0; i < times; i++)
      op(kIn, (uint8_t)r, width, (uint8_t)(port - ports[r].base), 0, 0);
  }
  void pci(unsigned devfunc, unsigned reg, uint32_t value, uint8_t width = 4) {
    out(0xCF8, 0x80000000u | devfunc << 8 | (reg & 0xFC), 4);
    out((uint16_t)(0xCFC + (reg & 3)), value, width);
  }
  void poke(uint8_t area, uint32_t offset, uint32_t value) {
    op(kMemWrite, area, 4, 0, value, offset);
  }
  void peek(uint8_t area, uint32_t offset) { op(kMemRead, area, 4, 0, 0, offset); }
  void ram(uint32_t addr, std::initializer_list<uint32_t> dwords) {
    for (uint32_t d : dwords) {
      poke(0, addr, d);
      addr += 4;
    }
  }
  void run(uint32_t ticks) { op(kRun, 0, 0, 0, ticks % kMaxRun, 0); }

 private:
  void op(uint8_t kind, uint8_t target, uint8_t width, uint8_t sub, uint32_t value,
          uint32_t offset) {
    uint8_t w = width == 4 ? 2 : width == 2 ? 1 : 0;
    bytes.insert(bytes.end(),
                 {kind, target, w, sub, (uint8_t)value, (uint8_t)(value >> 8),
                  (uint8_t)(value >> 16), (uint8_t)(value >> 24), (uint8_t)offset,
                  (uint8_t)(offset >> 8), (uint8_t)(offset >> 16), (uint8_t)(offset >> 24)});
  }
};

// What the processor does between instructions: grant the DMA controller's hold requests.
void run_ticks(uint32_t ticks) {
  while (ticks) {
    uint32_t step = ticks > 100 ? 100 : ticks;
    qx_pc_system.count_ticks(step);
    ticks -= step;
    for (unsigned grants = 0; qx_pc_system.HRQ && grants < 0x20000; grants++)
      qx_devices.dma_dev->raise_HLDA();
  }
}

void play(const sample_t &s, const std::vector<uint8_t> &bytes) {
  for (size_t at = 0; at + kOpSize <= bytes.size(); at += kOpSize) {
    const uint8_t *b = &bytes[at];
    unsigned width = 1u << (b[2] % 3);
    uint32_t value = b[4] | b[5] << 8 | b[6] << 16 | (uint32_t)b[7] << 24;
    uint32_t offset = b[8] | b[9] << 8 | b[10] << 16 | (uint32_t)b[11] << 24;
    const range_t &port = s.ports[b[1] % s.ports.size()];
    const range_t &area = s.areas[b[1] % s.areas.size()];
    uint16_t p = (uint16_t)(port.base + b[3] % port.size);
    // An access stays inside its page and its area, aligned to its width.
    uint64_t addr = area.base + ((offset % area.size) & ~(uint64_t)(width - 1));
    switch (b[0] % kKinds) {
      case kOut:
        qx_devices.outp(p, width == 4 ? value : value & ((1u << 8 * width) - 1), width);
        break;
      case kIn: qx_devices.inp(p, width); break;
      case kMemWrite: qx_mem.writePhysicalPage(nullptr, addr, width, &value); break;
      case kMemRead: qx_mem.readPhysicalPage(nullptr, addr, width, &value); break;
      default: run_ticks(value % kMaxRun); break;
    }
  }
}

// Whether a variant may have pointed a bus master into the canary: a value it writes (or a half
// or a byte of one, as a register written in pieces gets it) that lies in it or just below, where
// the access is not one of the sample's own, which leave the canary alone.
bool names_canary(const std::vector<uint8_t> &bytes, const std::set<std::vector<uint8_t>> &sample) {
  for (size_t at = 0; at + kOpSize <= bytes.size(); at += kOpSize) {
    const uint8_t *b = &bytes[at];
    if (b[0] % kKinds != kOut && b[0] % kKinds != kMemWrite) continue;
    uint32_t v = b[4] | b[5] << 8 | b[6] << 16 | (uint32_t)b[7] << 24;
    bool near = false;
    for (uint32_t part : {v, v & 0xFFFF, v >> 16, v & 0xFF, v >> 8 & 0xFF, v >> 16 & 0xFF, v >> 24})
      near |=
          (part >= 0x00FF0000 && part < kCanaryEnd) || (part >= 0xFF && part < 0x200) || part == 1;
    if (near && !sample.count(std::vector<uint8_t>(b, b + kOpSize))) return true;
  }
  return false;
}

bool canary_intact() {
  std::vector<uint8_t> page(4096);
  for (uint32_t a = kCanary; a < kCanaryEnd; a += 4096) {
    qx_mem.readPhysicalPage(nullptr, a, 4096, page.data());
    for (uint8_t b : page)
      if (b != kCanaryByte) return false;
  }
  return true;
}

u32 pci_read(unsigned devfunc, unsigned reg) {
  qx_devices.outp(0xCF8, 0x80000000u | devfunc << 8 | reg, 4);
  return qx_devices.inp(0xCFC, 4);
}

// Assigns every BAR of every PCI function as firmware does and turns on its decoding and bus
// mastering; the ranges join the sample's ports and areas.
void assign_bars(sample_t &s, uint16_t &bm_ide, uint16_t &uhci, uint64_t &ohci, uint16_t &ne2k) {
  uint32_t io_next = 0xC000, mem_next = 0xE0000000;
  for (unsigned df = 0; df < 256; df++) {
    u32 id = pci_read(df, 0);
    if ((id & 0xFFFF) == 0xFFFF || id == 0) continue;
    for (unsigned bar = 0x10; bar <= 0x24; bar += 4) {
      qx_devices.outp(0xCF8, 0x80000000u | df << 8 | bar, 4);
      qx_devices.outp(0xCFC, 0xFFFFFFFF, 4);
      u32 mask = qx_devices.inp(0xCFC, 4);
      qx_devices.outp(0xCFC, 0, 4);
      if (mask == 0 || mask == 0xFFFFFFFF) continue;
      bool io_bar = mask & 1;
      u32 size = ~(mask & (io_bar ? 0xFFFFFFFC : 0xFFFFFFF0)) + 1;
      if (io_bar) size &= 0xFFFF;
      if (size == 0) continue;
      uint32_t &next = io_bar ? io_next : mem_next;
      next = (next + size - 1) & ~(size - 1);
      s.pci(df, bar, next | (io_bar ? 1 : 0));
      (io_bar ? s.ports : s.areas).push_back({next, size});
      if (id == 0x70108086 && bar == 0x20) bm_ide = (uint16_t)next;
      if (id == 0x70208086 && bar == 0x20) uhci = (uint16_t)next;
      if ((pci_read(df, 8) >> 8) == 0x0C0310) ohci = next;
      if (id == 0x802910EC) ne2k = (uint16_t)next;
      next += size;
    }
    s.pci(df, 0x04, 0x0007, 2);
    if (id == 0x71138086) {  // power management and SMBus: their bases are not BARs
      s.pci(df, 0x40, 0xB001);
      s.pci(df, 0x80, 0x01, 1);
      s.pci(df, 0x90, 0xB101);
      s.pci(df, 0xD2, 0x01, 1);
      s.ports.push_back({0xB000, 64});
      s.ports.push_back({0xB100, 16});
    }
  }
}

void isa_dma(sample_t &s, unsigned channel, uint32_t addr, uint32_t count, uint8_t mode) {
  static const uint8_t page_port[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};
  bool wide = channel >= 4;
  unsigned c = channel & 3;
  auto reg = [&](unsigned r) { return (uint16_t)(wide ? 0xC0 + 2 * r : r); };
  uint32_t a = wide ? (addr >> 1) & 0xFFFF : addr & 0xFFFF;
  s.out(reg(10), 4 | c);
  s.out(reg(12), 0);
  s.out(reg(11), mode | c);
  s.out(reg(2 * c), a & 0xFF);
  s.out(reg(2 * c), a >> 8);
  s.out(reg(2 * c + 1), (count - 1) & 0xFF);
  s.out(reg(2 * c + 1), (count - 1) >> 8);
  s.out(page_port[channel], (addr >> 16) & 0xFF);
  s.out(reg(10), c);
}

// Every device at work: the sample of the campaign.
sample_t make_sample(uint16_t nic_base_isa) {
  sample_t s;
  const range_t fixed[] = {
      {0x00, 0x10}, {0x20, 2},  {0x40, 4},  {0x60, 1},    {0x61, 1},  {0x64, 1},  {0x70, 2},
      {0x80, 0x10}, {0x92, 1},  {0xA0, 2},  {0xC0, 0x20}, {0x170, 8}, {0x201, 1}, {0x220, 0x10},
      {0x2F8, 8},   {0x330, 2}, {0x376, 1}, {0x378, 3},   {0x388, 4}, {0x3F0, 8}, {0x3F6, 1},
      {0x3F8, 8},   {0x1F0, 8}, {0x4D0, 2}, {0xCF8, 4},   {0xCFC, 4}};
  s.ports.assign(std::begin(fixed), std::end(fixed));
  if (nic_base_isa) s.ports.push_back({nic_base_isa, 0x20});
  s.areas.push_back({0, kCanary});
  s.areas.push_back({0xFEC00000, 0x20});  // the I/O APIC
  uint16_t bm = 0, uhci = 0, nic = nic_base_isa;
  uint64_t ohci = 0;
  assign_bars(s, bm, uhci, ohci, nic);
  EXPECT_TRUE(bm && uhci && ohci && nic) << bm << " " << uhci << " " << ohci << " " << nic;
  uint8_t ohci_area = (uint8_t)s.areas.size();
  for (uint8_t i = 0; i < s.areas.size(); i++)
    if (s.areas[i].base == ohci) ohci_area = i;

  // Interrupt controllers, timer, real-time clock, keyboard controller.
  for (uint32_t v : {0x11, 0x08, 0x04, 0x01, 0x00}) s.out(v == 0x11 ? 0x20 : 0x21, v);
  for (uint32_t v : {0x11, 0x70, 0x02, 0x01, 0x00}) s.out(v == 0x11 ? 0xA0 : 0xA1, v);
  s.outs({{0x4D0, 0x20},
          {0x43, 0x34},
          {0x40, 0x00},
          {0x40, 0x10},
          {0x43, 0xB6},
          {0x42, 0x33},
          {0x42, 0x05},
          {0x61, 0x03},
          {0x43, 0x00}});
  s.in(0x40, 1, 2);
  s.outs({{0x70, 0x0B}, {0x71, 0x42}, {0x70, 0x0A}, {0x71, 0x26}, {0x70, 0x0C}});
  s.in(0x71);
  s.outs({{0x70, 0x30}, {0x71, 0x77}, {0x64, 0xAA}});
  s.run(1000);
  s.in(0x60);
  s.outs({{0x64, 0x60}, {0x60, 0x47}, {0x60, 0xF4}, {0x64, 0xD4}, {0x60, 0xF4}});
  s.run(1000);
  s.in(0x64);
  s.in(0x60);
  s.out(0x92, 0x02);
  // I/O APIC: a redirection entry and the version.
  s.poke(1, 0x00, 0x10);
  s.poke(1, 0x10, 0x30);
  s.poke(1, 0x00, 0x01);
  s.peek(1, 0x10);
  // Serial, parallel and game ports.
  s.outs({{0x3FB, 0x80},
          {0x3F8, 0x0C},
          {0x3F9, 0x00},
          {0x3FB, 0x03},
          {0x3FA, 0xC7},
          {0x3FC, 0x0B},
          {0x3F9, 0x0F},
          {0x3F8, 'h'},
          {0x3F8, 'i'},
          {0x2FB, 0x03},
          {0x2F8, '!'},
          {0x378, 0x41},
          {0x37A, 0x0D},
          {0x37A, 0x0C},
          {0x201, 0x00}});
  s.in(0x3FD);
  s.in(0x3FE);
  s.in(0x3FA);
  s.in(0x379);
  s.in(0x201, 1, 4);
  // Sound Blaster: DSP reset, an 8-bit and a 16-bit single-cycle playback by DMA, the mixer,
  // the MPU-401 and the FM chip.
  s.out(0xD4, 0x00);  // the cascade channel, through which the first controller reaches the bus
  for (uint32_t i = 0; i < 64; i++) s.ram(kSb8Buf + 4 * i, {0x80808080u + i});
  isa_dma(s, 1, kSb8Buf, 256, 0x48);
  isa_dma(s, 5, kSb16Buf, 128, 0x48);
  s.out(0x226, 1);
  s.run(10);
  s.out(0x226, 0);
  s.run(100);
  s.in(0x22E);
  s.in(0x22A);
  for (uint32_t v : {0xD1, 0x40, 0xA5, 0x14, 0xFF, 0x00}) s.out(0x22C, v);
  s.run(5000);
  s.in(0x22E);
  for (uint32_t v : {0x41, 0xAC, 0x44, 0xB0, 0x10, 0x7F, 0x00}) s.out(0x22C, v);
  s.run(5000);
  s.in(0x22F);
  s.outs({{0x224, 0x22}, {0x225, 0xCC}, {0x224, 0x80}});
  s.in(0x225);
  s.outs({{0x331, 0x3F}, {0x330, 0x90}, {0x388, 0x20}, {0x389, 0x01}});
  // Floppy: reset, specify, recalibrate, read a sector by DMA.
  isa_dma(s, 2, kFloppyBuf, 512, 0x44);
  s.out(0x3F2, 0x00);
  s.run(100);
  s.out(0x3F2, 0x1C);
  s.run(2000);
  for (int i = 0; i < 4; i++) {
    s.out(0x3F5, 0x08);
    s.in(0x3F5, 1, 2);
  }
  for (uint32_t v : {0x03, 0xDF, 0x02, 0x07, 0x00}) s.out(0x3F5, v);
  for (int i = 0; i < 10; i++) s.run(19999);
  s.out(0x3F5, 0x08);
  s.in(0x3F5, 1, 2);
  s.out(0x3F7, 0x00);
  for (uint32_t v : {0xE6, 0x00, 0x00, 0x00, 0x01, 0x02, 0x12, 0x1B, 0xFF}) s.out(0x3F5, v);
  for (int i = 0; i < 10; i++) s.run(19999);
  s.in(0x3F4);
  s.in(0x3F5, 1, 7);
  // IDE disk: IDENTIFY by PIO, a read and a write by bus-master DMA.
  s.out(0x1F6, 0xE0);
  s.out(0x1F7, 0xEC);
  s.run(1000);
  s.in(0x1F0, 2, 256);
  s.ram(kPrd, {kIdeBuf, 0x80000000u | 1024});
  s.ram(kPrd + 8, {kCdBuf, 0x80000000u | 2048});
  for (uint8_t cmd : {0xC8, 0xCA}) {
    s.out(bm + 4, kPrd, 4);
    s.out(bm + 2, 0x06);
    s.outs({{0x1F2, 2}, {0x1F3, 3}, {0x1F4, 0}, {0x1F5, 0}, {0x1F6, 0xE0}, {0x1F7, cmd}});
    s.out(bm, cmd == 0xC8 ? 0x09 : 0x01);
    s.run(5000);
    s.in(bm + 2);
    s.out(bm, 0x00);
    s.in(0x1F7);
  }
  // CD-ROM: READ(10) of one block by PIO, then by bus-master DMA.
  for (uint8_t features : {0, 1}) {
    if (features) {
      s.out(bm + 8 + 4, kPrd + 8, 4);
      s.out(bm + 8 + 2, 0x06);
    }
    s.out(0x176, 0xA0);
    s.out(0x171, features);
    s.out(0x174, 0x00);
    s.out(0x175, 0x08);
    s.out(0x177, 0xA0);
    s.run(500);
    for (uint32_t w : {0x0028, 0x0000, 0x1000, 0x0000, 0x0001, 0x0000}) s.out(0x170, w, 2);
    if (features) s.out(bm + 8, 0x09);
    s.run(5000);
    s.in(0x177);
    s.in(0x172);
    if (!features) s.in(0x170, 2, 64);
    s.out(bm + 8, 0x00);
  }
  // UHCI: a SETUP and an IN transfer descriptor behind a queue head in the frame list.
  for (uint32_t i = 0; i < 16; i++) s.ram(kUhciFrames + 4 * i, {kUhciQh | 2});
  s.ram(kUhciQh, {1, kUhciQh + 0x20});
  s.ram(kUhciQh + 0x20, {(kUhciQh + 0x40) | 4, 0x18800000, 0x00E0002D, kUhciData});
  s.ram(kUhciQh + 0x40, {1, 0x18800000, 0x00E80069, kUhciData + 0x100});
  s.ram(kUhciData, {0x01000680, 0x00080000});
  s.out(uhci, 0x0002, 2);
  s.run(100);
  s.out(uhci + 8, kUhciFrames, 4);
  s.out(uhci + 6, 0, 2);
  s.out(uhci + 4, 0x000F, 2);
  s.out(uhci + 0x10, 0x0200, 2);
  s.run(10000);
  s.out(uhci + 0x10, 0x0000, 2);
  s.out(uhci + 0x10, 0x0004, 2);
  s.out(uhci, 0x0001, 2);
  s.run(5000);
  s.in(uhci + 2, 2);
  s.in(uhci + 0x10, 2);
  // OHCI: a control endpoint with a SETUP and an IN transfer descriptor.
  s.ram(kOhciEd, {0x00080000, kOhciEd + 0x60, kOhciEd + 0x20, 0});
  s.ram(kOhciEd + 0x20, {0xF2E00000, kOhciData, kOhciEd + 0x40, kOhciData + 7});
  s.ram(kOhciEd + 0x40, {0xF3F40000, kOhciData + 0x100, kOhciEd + 0x60, kOhciData + 0x107});
  s.ram(kOhciData, {0x01000680, 0x00080000});
  s.poke(ohci_area, 0x08, 1);
  s.run(100);
  s.poke(ohci_area, 0x34, 0x27782EDF);
  s.poke(ohci_area, 0x40, 0x2A2F);
  s.poke(ohci_area, 0x18, kOhciHcca);
  s.poke(ohci_area, 0x20, kOhciEd);
  s.poke(ohci_area, 0x10, 0x8000007F);
  s.poke(ohci_area, 0x04, 0x80);
  s.poke(ohci_area, 0x54, 0x10);
  s.run(15000);
  s.poke(ohci_area, 0x54, 0x02);
  s.poke(ohci_area, 0x04, 0x90);
  s.poke(ohci_area, 0x08, 0x02);
  s.run(5000);
  for (uint32_t r : {0x0C, 0x30, 0x48, 0x54}) s.peek(ohci_area, r);
  // NE2000: initialise, remote-write a frame, transmit it, remote-read it back.
  for (auto pv : std::vector<std::pair<uint16_t, uint32_t>>{
           {0x00, 0x21}, {0x0E, 0x49}, {0x0A, 0},    {0x0B, 0},    {0x0C, 0x04},
           {0x0D, 0x02}, {0x01, 0x46}, {0x02, 0x80}, {0x03, 0x46}, {0x07, 0xFF},
           {0x0F, 0x1F}, {0x00, 0x61}, {0x01, 0x02}, {0x07, 0x47}, {0x00, 0x22},
           {0x08, 0x00}, {0x09, 0x40}, {0x0A, 64},   {0x0B, 0},    {0x00, 0x12}})
    s.out(nic + pv.first, pv.second);
  for (uint32_t i = 0; i < 32; i++) s.out(nic + 0x10, 0xFFFF - i, 2);
  for (auto pv : std::vector<std::pair<uint16_t, uint32_t>>{
           {0x04, 0x40}, {0x05, 64}, {0x06, 0}, {0x00, 0x26}})
    s.out(nic + pv.first, pv.second);
  s.run(5000);
  for (auto pv : std::vector<std::pair<uint16_t, uint32_t>>{
           {0x08, 0x00}, {0x09, 0x40}, {0x0A, 16}, {0x0B, 0}, {0x00, 0x0A}})
    s.out(nic + pv.first, pv.second);
  s.in(nic + 0x10, 2, 8);
  s.in(nic + 0x07);
  s.out(nic + 0x1F, 0);
  // Power management timer and status, an SMBus byte read.
  s.in(0xB008, 4);
  s.out(0xB000, 0xFFFF, 2);
  s.out(0xB002, 0x0100, 2);
  s.out(0xB004, 0x0001, 2);
  s.outs({{0xB100, 0xFF}, {0xB104, 0xA1}, {0xB103, 0x00}, {0xB102, 0x48}});
  s.run(2000);
  s.in(0xB100);
  s.in(0xB105);
  return s;
}

// Runs the unmutated sample in a child and looks at what the bus masters and the DMA controller
// moved: a campaign whose sample does nothing tests nothing.
std::string sample_did_its_work(const sample_t &s) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    play(s, s.bytes);
    std::string missing;
    auto expect = [&](const char *what, uint32_t addr, std::vector<uint8_t> bytes) {
      std::vector<uint8_t> got(bytes.size());
      qx_mem.readPhysicalPage(nullptr, addr, (unsigned)got.size(), got.data());
      if (got != bytes) missing += std::string(what) + " ";
    };
    expect("floppy", kFloppyBuf, std::vector<uint8_t>(512, 0x6B));
    expect("disk", kIdeBuf, std::vector<uint8_t>(1024, 0xA5));
    expect("cd", kCdBuf, std::vector<uint8_t>(2048, 0x5A));
    expect("uhci", kUhciData + 0x100, {0x12, 0x01});
    expect("ohci", kOhciData + 0x100, {0x12, 0x01});
    if (!canary_intact()) missing += "(and it changed memory above 16 MB) ";
    write_file("sample.txt", missing);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::string missing = read_file("sample.txt");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the sample did not run to its end\n";
  return missing.empty() ? "" : "the sample moved nothing for: " + missing + "\n";
}

// How a variant ended, as its process's exit status says.
enum variant_end_t { kRan = 0, kCanaryChanged = 1 };

// Builds the machine, makes the sample and runs `iterations` variants of it, each in a child;
// the failures found, one line each.
std::string run_campaign(uint16_t isa_nic, u64 iterations) {
  qx_init_siminterface();
  qx_quit_point_t quit_point;
  SIM->set_quit_context(&quit_point);
  try {
    test_support::build_machine({"mirvo", "-q", "-f", "rc"});
  } catch (qx_quit_exception &) {
    return "the machine ended while it was built\n";
  }
  qx_pc_system.set_enable_a20(1);
  sample_t s = make_sample(isa_nic);
  if (::testing::Test::HasFailure()) return "the machine lacks a device\n";
  std::vector<uint8_t> fill(4096, kCanaryByte);
  for (uint32_t a = kCanary; a < kCanaryEnd; a += 4096)
    qx_mem.writePhysicalPage(nullptr, a, 4096, fill.data());
  // Frame-list entries the sample leaves alone end at once.
  for (uint32_t i = 0; i < 1024; i++) {
    u32 terminate = 1;
    qx_mem.writePhysicalPage(nullptr, kUhciFrames + 4 * i, 4, &terminate);
  }

  std::string failures = sample_did_its_work(s);
  std::set<std::vector<uint8_t>> sample_ops;
  for (size_t at = 0; at + kOpSize <= s.bytes.size(); at += kOpSize)
    sample_ops.insert(std::vector<uint8_t>(s.bytes.begin() + at, s.bytes.begin() + at + kOpSize));
  u64 checked = 0;
  const uint64_t seed = mirvo_fuzz::seed();
  mirvo_fuzz::rng rng(seed);
  for (u64 it = 0; it < iterations; it++) {
    std::vector<uint8_t> variant = s.bytes;
    unsigned rounds = 1 + (unsigned)rng.below(8);
    for (unsigned r = 0; r < rounds; r++) mirvo_fuzz::mutate(variant, rng);
    bool check_canary = !names_canary(variant, sample_ops);
    checked += check_canary;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      alarm(30);  // a hang ends as SIGALRM
      int status = kRan;
      try {
        play(s, variant);
      } catch (qx_quit_exception &) {
        // A variant that powers the machine off or panics ends cleanly.
      }
      if (check_canary && !canary_intact()) status = kCanaryChanged;
      _exit(status);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::string what;
    if (WIFSIGNALED(status)) {
      what = WTERMSIG(status) == SIGALRM ? "hang" : "signal " + std::to_string(WTERMSIG(status));
    } else if (WEXITSTATUS(status) == kCanaryChanged) {
      what = "memory above 16 MB changed";
    } else if (WEXITSTATUS(status) != kRan) {
      what = "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (!what.empty()) {
      char head[64];
      std::snprintf(head, sizeof(head), "seed 0x%llx iteration %llu: ", (unsigned long long)seed,
                    (unsigned long long)it);
      failures += head + what + "\n";
    }
  }
  // Variants whose records shift (a byte inserted or cut) write values of every kind, so only
  // some keep to addresses below the canary; without any, its check would test nothing.
  if (iterations >= 20 && checked < iterations / 50)
    failures += "the canary was checked in " + std::to_string(checked) + " variants only\n";
  return failures;
}

// The machine: every device there is, a disk and a CD image on the IDE channels, a floppy image.
std::string machine(const test_support::scratch_dir_t &dir, bool pci_nic) {
  std::string image(1 << 20, '\xA5');
  write_file(dir.file("hd.img"), image);
  write_file(dir.file("cd.iso"), std::string(64 * 2048, '\x5A'));
  write_file(dir.file("fd.img"), std::string(1474560, '\x6B'));
  return "megs: 32\n"
         "romimage: file=" MIRVO_SEABIOS_DIR
         "/bios.bin\n"
         "vgaromimage: file=" MIRVO_SEABIOS_DIR
         "/vgabios-stdvga.bin\n"
         "display_library: nogui\n"
         "log: /dev/null\n"
         "panic: action=report\n"
         "error: action=report\n"
         "clock: sync=none, time0=946681200\n" +
         std::string(pci_nic ? "i440fxsupport: enabled=1, slot1=ne2k, slot2=usb_ohci\n"
                             : "i440fxsupport: enabled=1, slot1=usb_ohci\n") +
         "ne2k: " + (pci_nic ? "" : "ioaddr=0x300, irq=10, ") +
         "mac=b0:c4:20:00:00:01, ethmod=null\n"
         "usb_uhci: enabled=1, port1=mouse, port2=keypad\n"
         "usb_ohci: enabled=1, port1=tablet\n"
         "ata0-master: type=disk, path=hd.img, mode=flat, cylinders=2, heads=16, spt=64\n"
         "ata1-master: type=cdrom, path=cd.iso, status=inserted\n"
         "floppya: 1_44=fd.img, status=inserted\n"
         "com1: enabled=1, mode=null\n"
         "com2: enabled=1, mode=null\n"
         "parport1: enabled=1, file=lpt1.out\n"
         "sb16: enabled=1, wavemode=3, wave=sb16.raw, midimode=2, midi=sb16.mid, dmatimer=500000\n";
}

void fuzz_machine(bool pci_nic, u64 default_iterations) {
  test_support::scratch_dir_t scratch;
  ASSERT_FALSE(scratch.path().empty());
  write_file(scratch.file("rc"), machine(scratch, pci_nic));
  u64 iterations = mirvo_fuzz::iterations(default_iterations);
  EXPECT_EQ(test_support::run_campaign_in_child(
                scratch.path(), [&] { return run_campaign(pci_nic ? 0 : 0x300, iterations); }),
            "");
}

TEST(MachineAccessFuzzTest, EveryDeviceWithThePciNe2000) {
  fuzz_machine(true, 300);
}

TEST(MachineAccessFuzzTest, EveryDeviceWithTheIsaNe2000) {
  fuzz_machine(false, 300);
}

}  // namespace
