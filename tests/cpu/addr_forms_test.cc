// The address-form variants of the memory-operand handlers against the plain handler of the same
// id, in real mode: 16-bit addressing with base and index, with a base alone and with the
// displacement alone (through DS, SS and an override), and 32-bit addressing with the
// displacement alone, at offset FFFFh wraps, at the 64 KB limit and across a page. Each case runs
// the bound variant with the accessors' state warm, then the plain handler from the same start;
// both must leave the same registers, flags, memory and fault. A variant finishes alone unless
// its access leaves the inline paths (a limit or a page crossing), where it hands the whole
// instruction to the plain handler.

#include <gtest/gtest.h>

#include "platform/pc_system.h"
#include "tests/cpu/native_emu.h"

using namespace native;

namespace {

constexpr u64 kArea = 0x800000;  // the memory behind DS, SS and ES
constexpr u32 kSpan = 0x30100;
// Bases off the page grid, as real-mode bases are: offset FFFFh is not a page's last byte.
constexpr u64 kDsBase = kArea + 0x10, kSsBase = kArea + 0x10028, kEsBase = kArea + 0x20008;
const std::pair<unsigned, u64> kSegBases[] = {
    {QX_SEG_REG_DS, kDsBase}, {QX_SEG_REG_SS, kSsBase}, {QX_SEG_REG_ES, kEsBase}};
constexpr unsigned kRAX = 0, kRBX = 3, kRBP = 5, kRSI = 6, kRDI = 7;

struct Outcome16 {
  u64 gpr[16];
  u32 flags;
  int fault;
  std::vector<u8> mem;
};

// Counts the instructions a variant hands to the plain handler.
QxExecutePtr_t g_plain;
int g_handed;
void counting_plain(qxInstruction_c *i) {
  g_handed++;
  g_plain(i);
}

void load(const std::vector<u8> &bytes, const u64 (&regs)[8], qxInstruction_c *insn) {
  Case c;
  c.insn = bytes;
  memset(&c.in, 0, sizeof(c.in));
  for (unsigned r = 0; r < 8; r++) c.in.gpr[r] = regs[r];
  c.in.rflags = 0x2 | CF | ZF;
  emu_load16(c);
  std::vector<u8> fill(kSpan);
  for (u32 k = 0; k < kSpan; k++) fill[k] = (u8)(k * 13 + (k >> 9));
  guest_write(kArea, fill.data(), kSpan);
  for (auto [s, base] : kSegBases) {
    qx_segment_reg_t &r = qx_cpu.sregs[s];
    r.cache.u.segment.base = base;
    r.cache.u.segment.limit_scaled = 0xffff;
    r.cache.valid = SegValidCache;
    // Warm accessor state: the segment's cached rights and bounds, and TLB entries for every
    // page of its 64 KB.
    u8 v = qx_cpu.read_virtual_byte_32(s, 0);
    qx_cpu.write_virtual_byte_32(s, 0, v);
    for (u64 a = base & ~0xfffull; a < base + 0x10000; a += 0x1000)
      qx_cpu.translate_linear(a, 0, ACCESS_WRITE);
  }
  ASSERT_TRUE(emu_decode32(bytes, insn));
}

Outcome16 result(int fault) {
  Outcome16 r;
  for (unsigned k = 0; k < 16; k++) r.gpr[k] = qx_cpu.reg_file[k];
  r.flags = qx_cpu.force_flags();
  r.fault = fault;
  r.mem.resize(kSpan);
  guest_read(kArea, r.mem.data(), kSpan);
  return r;
}

// The variant's address form as the decoder bound it, or -1 for the plain handler.
int bound_form(const qxInstruction_c &insn) {
  const std::pair<const qx_af_handlers_t *, unsigned> lists[] = {
      {qx_af_arith, qx_af_arith_count}, {qx_af_data_xfer, qx_af_data_xfer_count}};
  for (auto [list, n] : lists)
    for (unsigned k = 0; k < n; k++)
      if (list[k].id == insn.insn_id)
        for (int f = 0; f < QX_AF_COUNT - 1; f++)
          if (list[k].form[f] == insn.run_fn) return f + 1;
  return -1;
}

TEST(AddressForms, VariantsMatchThePlainHandler) {
  struct Insn {
    const char *name;
    std::vector<u8> bytes;  // a displacement-only form ends with its displacement
    int form;
    unsigned seg;
    unsigned ea_reg;  // the register that places the operand, or 8: the displacement does
    u16 ea_bias;      // the rest of the EA (displacement, and BX = 40h for [bx+si+7])
    unsigned len;     // operand bytes
  } insns[] = {
      {"mov ax,[si+20h]", {0x8b, 0x44, 0x20}, QX_AF_16B_DS, QX_SEG_REG_DS, kRSI, 0x20, 2},
      {"mov [si+20h],ax", {0x89, 0x44, 0x20}, QX_AF_16B_DS, QX_SEG_REG_DS, kRSI, 0x20, 2},
      {"inc word [si+20h]", {0xff, 0x44, 0x20}, QX_AF_16B_DS, QX_SEG_REG_DS, kRSI, 0x20, 2},
      {"add [bp+10h],ax", {0x01, 0x46, 0x10}, QX_AF_16B_SS, QX_SEG_REG_SS, kRBP, 0x10, 2},
      {"sub al,[bp-1]", {0x2a, 0x46, 0xff}, QX_AF_16B_SS, QX_SEG_REG_SS, kRBP, 0xffff, 1},
      {"mov eax,es:[di-2]",
       {0x66, 0x26, 0x8b, 0x45, 0xfe},
       QX_AF_16B,
       QX_SEG_REG_ES,
       kRDI,
       0xfffe,
       4},
      {"adc [bx+si+7],al", {0x10, 0x40, 0x07}, QX_AF_16_DS, QX_SEG_REG_DS, kRSI, 0x47, 1},
      {"mov ax,[disp16]", {0x8b, 0x06, 0, 0}, QX_AF_16B_DS, QX_SEG_REG_DS, 8, 0, 2},
      {"mov eax,[disp32]",
       {0x66, 0x67, 0x8b, 0x05, 0, 0, 0, 0},
       QX_AF_32D_DS,
       QX_SEG_REG_DS,
       8,
       0,
       4},
      {"inc word ss:[disp32]",
       {0x36, 0x67, 0xff, 0x05, 0, 0, 0, 0},
       QX_AF_32D_SS,
       QX_SEG_REG_SS,
       8,
       0,
       2},
      {"xor es:[disp32],al",
       {0x26, 0x67, 0x30, 0x05, 0, 0, 0, 0},
       QX_AF_32D,
       QX_SEG_REG_ES,
       8,
       0,
       1},
  };
  // The EAs each instruction runs at: inside, wrapped past FFFFh (by a register plus its
  // displacement), with the operand's last byte at the limit and past it, and with the operand
  // across a page of the linear address.
  struct At {
    const char *name;
    u16 ea;
  };
  for (const Insn &in : insns) {
    u64 base = 0;
    for (auto [s, b] : kSegBases)
      if (s == in.seg) base = b;
    const u16 page_cross = (u16)(0x1fff - (base & 0xfff));
    const At ats[] = {{"inside", 0x0104},
                      {"wrapped", 0x000e},
                      {"at the limit", (u16)(0x10000 - in.len)},
                      {"past the limit", 0xffff},
                      {"across a page", page_cross}};
    for (const At &at : ats) {
      SCOPED_TRACE(std::string(in.name) + " " + at.name);
      const bool past_limit = at.ea + in.len > 0x10000;
      const bool inline_path = !past_limit && (at.ea != page_cross || in.len == 1);
      // Bits above the low words of the address registers must not count.
      u64 regs[8] = {0x11112222'3333a5c3ull, 0, 0, 0x5555'0000'0040ull, 0x7000, 0, 0, 0};
      std::vector<u8> bytes = in.bytes;
      if (in.ea_reg < 8) {
        regs[in.ea_reg] = 0xabcd'0000ull | (u16)(at.ea - in.ea_bias);
      } else {
        unsigned n = in.form == QX_AF_16B_DS ? 2 : 4;
        for (unsigned k = 0; k < n; k++) bytes[bytes.size() - n + k] = (u8)(at.ea >> (8 * k));
      }
      qxInstruction_c insn;
      load(bytes, regs, &insn);
      ASSERT_EQ(bound_form(insn), in.form);
      g_plain = QxOpcodesTable[insn.insn_id].mem_fn;
      QxOpcodesTable[insn.insn_id].mem_fn = &counting_plain;
      g_handed = 0;
      const int fault = emu_step(&insn, kInsnAddress);
      QxOpcodesTable[insn.insn_id].mem_fn = g_plain;
      const Outcome16 variant = result(fault);
      EXPECT_EQ(g_handed, inline_path ? 0 : 1);

      load(bytes, regs, &insn);
      insn.run_fn = g_plain;
      const Outcome16 plain = result(emu_step(&insn, kInsnAddress));
      EXPECT_EQ(variant.fault, past_limit ? (in.seg == QX_SEG_REG_SS ? 12 : 13) : -1);
      EXPECT_EQ(variant.fault, plain.fault);
      for (unsigned k = 0; k < 16; k++) EXPECT_EQ(variant.gpr[k], plain.gpr[k]) << "register " << k;
      EXPECT_EQ(variant.flags, plain.flags);
      EXPECT_TRUE(variant.mem == plain.mem);
    }
  }
}

// A load through the base-only form reads the bytes at the segment base plus the wrapped offset.
TEST(AddressForms, WrappedOffsetAddressesTheSegmentStart) {
  u64 regs[8] = {0, 0, 0, 0, 0x7000, 0, 0xabcd'ffeeull, 0};
  qxInstruction_c insn;
  load({0x8b, 0x44, 0x20}, regs, &insn);  // mov ax,[si+20h]: EA FFEEh + 20h = 000Eh
  guest_write(kDsBase + 0x0e, "\x34\x12", 2);
  ASSERT_EQ(emu_step(&insn, kInsnAddress), -1);
  EXPECT_EQ(qx_cpu.reg_file[kRAX], 0x1234u);
}

}  // namespace
