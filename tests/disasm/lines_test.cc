// Complete disassembly lines of telling encodings: addressing forms, prefixes and their words,
// branch targets, the mode-dependent records, and the bounds of the input and the line.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disasm/disasm.h"

namespace {

enum Mode { k16, k32, k64 };

struct Line {
  Mode mode;
  std::vector<uint8_t> bytes;
  const char *text;
  uint64_t ip = 0;
  uint64_t base = 0;
};

std::string run(disassembler &d, const Line &l, unsigned *len) {
  uint8_t buf[16];
  memset(buf, 0x90, sizeof(buf));
  memcpy(buf, l.bytes.data(), l.bytes.size());
  char text[disassembler::kLineSize];
  *len = d.disasm(l.mode == k32, l.mode == k64, l.base, l.ip, buf, text);
  return text;
}

TEST(DisasmLines, PrintByteForByte) {
  const Line lines[] = {
      {k32, {0x8B, 0x43, 0x08}, "mov eax, dword ptr ds:[ebx+8]"},
      {k16, {0x00, 0x42, 0xFE}, "add byte ptr ss:[bp+si-2], al"},
      {k16, {0x74, 0x05}, "jz .+5 (0x00007c12)", 0x7C0B},
      {k64, {0x48, 0x8D, 0x05, 0x00, 0x10, 0x00, 0x00}, "lea rax, qword ptr ds:[rip+4096]"},
      {k32, {0x6A, 0x10}, "push 0x00000010"},
      {k32, {0x31, 0xC0}, "xor eax, eax"},
      {k32, {0xCD, 0x10}, "int 0x10"},
      {k64, {0x0F, 0x28, 0x08}, "movaps xmm1, dqword ptr ds:[rax]"},
      {k32, {0xDB, 0x28}, "fld tbyte ptr ds:[eax]"},
      {k16, {0xEA, 0x00, 0x7C, 0x00, 0x00}, "jmp far 0000:7c00"},
      {k16, {0x8B, 0x46, 0xFE}, "mov ax, word ptr ss:[bp-2]"},
      {k16, {0x8B, 0x06, 0x34, 0x12}, "mov ax, word ptr ds:0x1234"},
      {k16, {0x26, 0x8B, 0x07}, "mov ax, word ptr es:[bx]"},
      {k32, {0x8B, 0x04, 0x24}, "mov eax, dword ptr ss:[esp]"},
      {k32, {0x8B, 0x04, 0x8D, 0x00, 0x10, 0x00, 0x00}, "mov eax, dword ptr ds:[ecx*4+4096]"},
      {k32, {0x8B, 0x44, 0x0D, 0x00}, "mov eax, dword ptr ss:[ebp+ecx]"},
      {k64, {0x48, 0x8B, 0x05, 0x10, 0x00, 0x00, 0x00}, "mov rax, qword ptr ds:[rip+16]"},
      {k64, {0x41, 0x8B, 0x45, 0x00}, "mov eax, dword ptr ds:[r13]"},
      {k64,
       {0x4A, 0x8B, 0x04, 0x25, 0x00, 0x00, 0x00, 0x80},
       "mov rax, qword ptr ds:[r12-2147483648]"},
      {k64, {0x8B, 0x04, 0x25, 0x78, 0x56, 0x34, 0x12}, "mov eax, dword ptr ds:0x0000000012345678"},
      {k64, {0x40, 0x88, 0xE0}, "mov al, spl"},
      {k64, {0x88, 0xE0}, "mov al, ah"},
      {k16, {0xEB, 0xFE}, "jmp .-2 (0x00007c00)", 0x7C00},
      {k16, {0xE9, 0xFD, 0xFF}, "jmp .-3 (0x000ffffe)", 0xFFFE, 0xF0000},
      {k32, {0x8D, 0xC0}, "lea eax, (bad)"},
      {k32, {0x0F, 0x01, 0xF8}, "swapgs "},
      {k16, {0xC8, 0x10, 0x00, 0x01}, "enter 0x0010, 0x01"},
      {k32, {0x8B, 0x80, 0x00, 0x00, 0x00, 0x80}, "mov eax, dword ptr ds:[eax-2147483648]"},
      {k32, {0xF0, 0xF3, 0xA5}, "lock rep movsd dword ptr es:[edi], dword ptr ds:[esi]"},
      {k32, {0xF3, 0x90}, "pause "},
      {k64, {0x41, 0x90}, "xchg r8d, eax"},
      {k64, {0x90}, "nop "},
      {k64, {0x48, 0x66, 0x01, 0xC0}, "add ax, ax"},
      {k64, {0x66, 0x48, 0x01, 0xC0}, "add rax, rax"},
      {k64, {0x26, 0x8B, 0x00}, "mov eax, dword ptr ds:[rax]"},
      {k64, {0x64, 0x8B, 0x00}, "mov eax, dword ptr fs:[rax]"},
      {k32, {0x67, 0xE3, 0x00}, "jcxz .+0 (0x00000003)"},
      {k32, {0xE3, 0x00}, "jecxz .+0 (0x00000002)"},
      {k16, {0xE3, 0x00}, "jcxz .+0 (0x00000002)"},
      {k64, {0xE3, 0x00}, "jrcxz .+0 (0x0000000000000002)"},
      {k64, {0x67, 0xE3, 0x00}, "jecxz .+0 (0x0000000000000003)"},
      {k32, {0x2E, 0x74, 0x00}, "jz .+0 (0x00000003), not taken"},
      {k32, {0x3E, 0x0F, 0x84, 0, 0, 0, 0}, "jz .+0 (0x00000007), taken"},
      {k32, {0x66, 0x0F, 0x58, 0xC1}, "addpd xmm0, xmm1"},
      {k32, {0xF3, 0x0F, 0x58, 0xC1}, "addss xmm0, xmm1"},
      {k32, {0xF2, 0x0F, 0x58, 0xC1}, "addsd xmm0, xmm1"},
      {k32, {0x0F, 0x58, 0xC1}, "addps xmm0, xmm1"},
      {k32, {0x66, 0xF3, 0x0F, 0x58, 0xC1}, "addss xmm0, xmm1"},
      {k32, {0xF3, 0x66, 0x0F, 0x58, 0xC1}, "addss xmm0, xmm1"},
      {k64, {0x66, 0x82, 0xC0}, "(invalid) "},  // no immediate is read for it
      {k32, {0x0F, 0xD6, 0xC1}, "(invalid) "},
      {k16, {0xEA, 0x5B, 0xE0, 0x00, 0xF0}, "jmp far f000:e05b"},
      // The segment register of a REX.R-extended reg field names no register.
      {k64, {0x44, 0x8C, 0xC0}, "mov eax, ??"},
      {k64, {0x4C, 0x8E, 0xC0}, "mov ??, ax"},
      {k32, {0x0F, 0x20, 0xC0}, "mov eax, cr0"},
      {k64, {0x44, 0x0F, 0x22, 0xC0}, "mov cr8, rax"},
      {k32, {0xD9, 0xC9}, "fxch st(1)"},
      {k32, {0xDE, 0xC1}, "faddp st(1), st(0)"},
      {k64, {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, "mov rax, 0x0807060504030201"},
      {k64, {0xA1, 1, 2, 3, 4, 5, 6, 7, 8}, "mov eax, dword ptr ds:0x0807060504030201"},
      {k32, {0x0F, 0x3A, 0x0F, 0xC1, 0x08}, "palignr mm0, mm1, 0x08"},
      {k64, {0x66, 0x48, 0x0F, 0x3A, 0x16, 0xC0, 0x01}, "pextrq rax, xmm0, 0x01"},
      {k32, {0xF2, 0x0F, 0x38, 0xF1, 0xC1}, "crc32 eax, ecx"},
      {k32, {0xF3, 0x0F, 0xB8, 0xC1}, "popcnt eax, ecx"},
      {k32, {0x0F, 0xB8, 0xC1}, "(invalid) "},
      {k32, {0xF3, 0xAB}, "rep stosd dword ptr es:[edi], eax"},
  };
  disassembler d;
  for (const Line &l : lines) {
    unsigned len;
    std::string text = run(d, l, &len);
    EXPECT_EQ(text, l.text) << "mode " << l.mode << " first byte " << std::hex
                            << (unsigned)l.bytes[0];
    EXPECT_EQ(len, l.bytes.size()) << l.text;
  }
}

TEST(DisasmLines, ThreeDNowSuffixFollowsTheDisplacement) {
  disassembler d;
  // 0F 0F /r with [eax+0x12345678], then the suffix 9E (pfadd).
  const uint8_t bytes[16] = {0x0F, 0x0F, 0x80, 0x78, 0x56, 0x34, 0x12, 0x9E};
  char text[disassembler::kLineSize];
  EXPECT_EQ(d.disasm(true, false, 0, 0, bytes, text), 8u);
  EXPECT_STREQ(text, "pfadd mm0, qword ptr ds:[eax+305419896]");
}

TEST(DisasmLines, NeverReadsPastTheGivenBytes) {
  disassembler d;
  char text[disassembler::kLineSize];
  // Fifteen prefixes and nothing else: the prefixes end the instruction.
  uint8_t prefixes[16];
  memset(prefixes, 0x66, sizeof(prefixes));
  EXPECT_EQ(d.disasm(true, false, 0, 0, prefixes, 15, text), 15u);
  // An instruction cut short: its length stays within the bytes given.
  const uint8_t cut[3] = {0xB8, 0x01, 0x02};
  EXPECT_EQ(d.disasm(true, false, 0, 0, cut, 3, text), 3u);
  const uint8_t sib[1] = {0x8B};
  EXPECT_EQ(d.disasm(true, false, 0, 0, sib, 1, text), 1u);
  EXPECT_EQ(d.disasm(false, true, 0, 0, prefixes, 0, text), 0u);
  EXPECT_STREQ(text, "");
}

TEST(DisasmLines, AttSyntaxReversesOperands) {
  disassembler d;
  d.set_syntax_att();
  const uint8_t bytes[16] = {0x8B, 0x43, 0x08};
  char text[disassembler::kLineSize];
  d.disasm(true, false, 0, 0, bytes, text);
  EXPECT_STREQ(text, "movl %ds:8(%ebx), %eax");
  const uint8_t add16[16] = {0x00, 0x42, 0xFE};
  d.disasm(false, false, 0, 0, add16, text);
  EXPECT_STREQ(text, "addb %al, %ss:-2(%bp,%si,1)");
  const uint8_t enter[16] = {0xC8, 0x10, 0x00, 0x01};
  d.disasm(false, false, 0, 0, enter, text);
  EXPECT_STREQ(text, "enterw $0x01, $0x0010");
  d.toggle_syntax_mode();
  d.disasm(true, false, 0, 0, bytes, text);
  EXPECT_STREQ(text, "mov eax, dword ptr ds:[ebx+8]");
}

}  // namespace
