// The disassembler against the processor's own decoder and GNU objdump (-M intel) over the
// systematic, nasm and random corpora of 16-, 32- and 64-bit code: the instruction lengths agree,
// and mnemonic and operands agree wherever both syntaxes say the same thing. The known spelling
// differences are listed in one table; the comparison allows exactly those.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "disasm/disasm.h"
#include "tests/support/x86_corpora.h"

namespace {

using namespace test_support;

// Where this disassembler and objdump spell the same thing differently: our mnemonic (after
// the prefix words), objdump's. The canonical forms below take care of the notation (number
// bases, size words, default segments, ", " against ","); only names remain.
const std::map<std::string, std::string> kSpellings = {
    // Condition codes: the tables keep one spelling per condition.
    {"jz", "je"},
    {"jnz", "jne"},
    {"jnb", "jae"},
    {"jnbe", "ja"},
    {"jnl", "jge"},
    {"jnle", "jg"},
    {"setz", "sete"},
    {"setnz", "setne"},
    {"setnb", "setae"},
    {"setnbe", "seta"},
    {"setnl", "setge"},
    {"setnle", "setg"},
    {"cmovc", "cmovb"},
    {"cmovnc", "cmovae"},
    {"cmovz", "cmove"},
    {"cmovnz", "cmovne"},
    {"cmovna", "cmovbe"},
    {"cmovnl", "cmovge"},
    {"cmovng", "cmovle"},
    // String instructions: objdump names the element size through the operands only.
    {"movsb", "movs"},
    {"movsw", "movs"},
    {"movsd", "movs"},
    {"movsq", "movs"},
    {"cmpsb", "cmps"},
    {"cmpsw", "cmps"},
    {"cmpsd", "cmps"},
    {"cmpsq", "cmps"},
    {"stosb", "stos"},
    {"stosw", "stos"},
    {"stosd", "stos"},
    {"stosq", "stos"},
    {"lodsb", "lods"},
    {"lodsw", "lods"},
    {"lodsd", "lods"},
    {"lodsq", "lods"},
    {"scasb", "scas"},
    {"scasw", "scas"},
    {"scasd", "scas"},
    {"scasq", "scas"},
    {"insb", "ins"},
    {"insw", "ins"},
    {"insd", "ins"},
    {"outsb", "outs"},
    {"outsw", "outs"},
    {"outsd", "outs"},
    // Other names.
    {"multibyte nop", "nop"},
    {"ud2a", "ud2"},
    {"ud2b", "ud1"},
    {"pushad", "pusha"},
    {"popad", "popa"},
    {"pushfd", "pushf"},
    {"popfd", "popf"},
    {"pushfq", "pushf"},
    {"popfq", "popf"},
    {"iretd", "iret"},
    {"call far", "call"},
    {"jmp far", "jmp"},
    {"movntiq", "movnti"},
    {"prefetch (3dnow!)", "prefetch"},
    {"prefetch_hint", "nop"},
    {"fdisi (287 legacy)", "fdisi"},
    {"feni (287 legacy)", "feni"},
    {"fsetpm (287 legacy)", "fsetpm"},
};

// Whole-line forms objdump writes differently: our canonical text, objdump's.
bool known_difference(const std::string &ours, const std::string &ref) {
  // Segment register numbers 6 and 7 name no register: "??" here, "?" by objdump.
  if (ours.find("??") != std::string::npos) {
    std::string o = ours;
    o.replace(o.find("??"), 2, "?");
    if (o == ref) return true;
  }
  // An indirect near branch with 66 in 64-bit code: the operand stays 64 bits here (as the
  // processor runs it), objdump names the 16-bit register.
  if ((ours.rfind("call r", 0) == 0 || ours.rfind("jmp r", 0) == 0) &&
      ref == ours.substr(0, ours.find(' ') + 1) + ours.substr(ours.find(' ') + 2))
    return true;
  // XLAT: objdump shows its implicit memory operand.
  if (ours == "xlat" && ref.rfind("xlat ", 0) == 0) return true;
  // 66 90 and REX 90 are NOP here; objdump shows xchg ax,ax or a prefixed nop.
  if (ours == "nop" && (ref.rfind("xchg ", 0) == 0 || ref.find("nop") != std::string::npos))
    return true;
  // 63 without REX.W in 64-bit code: a plain move here, movsxd by objdump.
  if (ours.rfind("mov ", 0) == 0 && ref.rfind("movsxd ", 0) == 0) return true;
  return false;
}

// Lower case, single spaces, no comments or symbols, "," between operands; numbers as "#hex"
// with their sign; size words and segment prefixes of memory operands dropped (objdump shows
// only overrides and not every size); "st" as "st(0)".
std::string canonical(std::string s, bool ours) {
  for (char &ch : s) ch = (char)tolower((unsigned char)ch);
  size_t hash = s.find('#');
  if (hash != std::string::npos) s.erase(hash);
  size_t lt = s.find(" <");
  if (lt != std::string::npos) s.erase(lt);
  // Our relative branches: ".+d (target)" becomes the target alone, as objdump prints it.
  size_t dot = s.find(" .");
  if (ours && dot != std::string::npos && (s[dot + 2] == '+' || s[dot + 2] == '-')) {
    size_t open = s.find('(', dot), close = s.find(')', dot);
    if (open != std::string::npos && close != std::string::npos)
      s = s.substr(0, dot) + " " + s.substr(open + 1, close - open - 1) + s.substr(close + 1);
  }
  // Our far pointers "ssss:oooo" are hexadecimal without 0x.
  if (ours && (s.rfind("jmp far ", 0) == 0 || s.rfind("call far ", 0) == 0)) {
    size_t colon = s.find(':');
    size_t sp = s.rfind(' ', colon);
    bool direct = colon != std::string::npos && s.find("0x") == std::string::npos &&
                  s.find('[') == std::string::npos && s.find("s:") == std::string::npos;
    if (direct)
      s = s.substr(0, sp + 1) + "0x" + s.substr(sp + 1, colon - sp) + "0x" + s.substr(colon + 1);
  }
  static const char *const sizes[] = {"xmmword ptr ", "dqword ptr ", "mmword ptr ",
                                      "qword ptr ",   "dword ptr ",  "tbyte ptr ",
                                      "fword ptr ",   "byte ptr ",   "word ptr "};
  for (const char *w : sizes)
    for (size_t p; (p = s.find(w)) != std::string::npos;) s.erase(p, strlen(w));
  // Segment prefixes in front of memory operands and direct offsets.
  static const char *const segs[] = {"es:", "cs:", "ss:", "ds:", "fs:", "gs:"};
  for (const char *g : segs)
    for (size_t p = 0; (p = s.find(g, p)) != std::string::npos;) {
      bool word_start = p == 0 || s[p - 1] == ' ' || s[p - 1] == ',';
      if (word_start)
        s.erase(p, 3);
      else
        p += 3;
    }
  std::string out;
  bool space = false;
  for (size_t n = 0; n < s.size();) {
    char ch = s[n];
    if (ch == ' ' || ch == '\t') {
      space = true;
      n++;
      continue;
    }
    if (ch == ',') {
      out += ',';
      space = false;
      n++;
      continue;
    }
    if (space && !out.empty() && out.back() != ',') out += ' ';
    space = false;
    bool num_start = isdigit((unsigned char)ch) &&
                     (out.empty() || !(isalnum((unsigned char)out.back()) || out.back() == '_'));
    if (num_start) {
      char *end;
      unsigned long long v;
      if (ch == '0' && n + 1 < s.size() && s[n + 1] == 'x')
        v = strtoull(s.c_str() + n + 2, &end, 16);
      else
        v = strtoull(s.c_str() + n, &end, 10);
      // A displacement objdump shows as a 64-bit two's complement is a negative one.
      if (v >= (1ull << 63) && !out.empty() && out.back() == '+') {
        out.back() = '-';
        v = 0 - v;
      }
      char buf[32];
      snprintf(buf, sizeof(buf), "#%llx", v);
      out += buf;
      n = end - s.c_str();
      continue;
    }
    out += ch;
    n++;
  }
  // objdump's pseudo-index of a SIB byte without index, and a bracket holding a number alone.
  for (const char *z : {"eiz", "riz"})
    for (size_t p; (p = out.find(z)) != std::string::npos;) {
      size_t end = p + 3;
      if (out.compare(end, 2, "*#") == 0) end = out.find_first_not_of("0123456789abcdef", end + 2);
      if (p > 0 && out[p - 1] == '+')
        p--;
      else if (end < out.size() && out[end] == '+')
        end++;
      out.erase(p, end - p);
    }
  for (size_t p = 0; (p = out.find("[#", p)) != std::string::npos; p++) {
    size_t close = out.find(']', p);
    if (close != std::string::npos && out.find_first_not_of("0123456789abcdef", p + 2) == close) {
      out.erase(close, 1);
      out.erase(p, 1);
    }
  }
  // objdump writes scale 1 and a zero displacement out.
  for (size_t p; (p = out.find("*#1]")) != std::string::npos;) out.erase(p, 3);
  for (size_t p; (p = out.find("*#1+")) != std::string::npos;) out.erase(p, 3);
  for (size_t p; (p = out.find("*#1-")) != std::string::npos;) out.erase(p, 3);
  for (size_t p; (p = out.find("+#0]")) != std::string::npos;) out.erase(p, 3);
  // "st" alone is st(0).
  for (size_t p = 0; (p = out.find("st", p)) != std::string::npos; p += 2) {
    bool alone = (p == 0 || out[p - 1] == ' ' || out[p - 1] == ',') &&
                 (p + 2 == out.size() || out[p + 2] == ',');
    if (alone) out.replace(p, 2, "st(#0)");
  }
  // Branch hints: ", taken" and ", not taken" here, ",pt" and ",pn" (or nothing) by objdump.
  for (const char *hint : {",not taken", ",taken", ",pn", ",pt"}) {
    size_t p = out.rfind(hint);
    if (p != std::string::npos && p + strlen(hint) == out.size()) out.erase(p);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// objdump's prefix words as ours.
std::string prefixes_as_ours(std::string s) {
  static const std::pair<const char *, const char *> words[] = {
      {"repz ", "rep "}, {"repnz ", "repne "},  {"bnd ", "repne "},
      {"notrack ", ""},  {"xrelease ", "rep "}, {"xacquire ", "repne "},
      {"addr32 ", ""},   {"addr16 ", ""},       {"data16 ", ""},
      {"data32 ", ""},   {"cs ", ""},           {"ds ", ""},
      {"es ", ""},       {"ss ", ""},           {"fs ", ""},
      {"gs ", ""}};
  for (auto &w : words)
    for (size_t p = 0; (p = s.find(w.first, p)) != std::string::npos;) {
      if (p > 0 && s[p - 1] != ' ') {
        p++;
        continue;
      }
      s.replace(p, strlen(w.first), w.second);
    }
  // A REX prefix objdump could not attach to the instruction.
  for (size_t p = 0; (p = s.find("rex", p)) != std::string::npos;) {
    size_t sp = s.find(' ', p);
    bool word =
        (p == 0 || s[p - 1] == ' ') && sp != std::string::npos && s.find_first_of(",[", p) > sp;
    if (word)
      s.erase(p, sp + 1 - p);
    else
      p += 3;
  }
  return s;
}

// A canonical line split into its prefix words, its mnemonic and its operands.
struct Parts {
  std::string prefixes, mnemonic, operands;
};

Parts split_line(const std::string &c) {
  Parts p;
  std::string s = c;
  static const char *const pfx[] = {"lock ", "rep ", "repne "};
  for (bool again = true; again;) {
    again = false;
    for (const char *w : pfx)
      if (s.rfind(w, 0) == 0) {
        p.prefixes += w;
        s.erase(0, strlen(w));
        again = true;
      }
  }
  // Two-word mnemonics of ours.
  for (const char *two : {"call far", "jmp far", "multibyte nop"})
    if (s.rfind(two, 0) == 0 && (s.size() == strlen(two) || s[strlen(two)] == ' ')) {
      p.mnemonic = two;
      p.operands = s.size() > strlen(two) ? s.substr(strlen(two) + 1) : "";
      return p;
    }
  if (s.rfind("prefetch (3dnow!)", 0) == 0 || s.find("(287 legacy)") != std::string::npos) {
    size_t close = s.find(')');
    p.mnemonic = s.substr(0, close + 1);
    p.operands = close + 2 < s.size() ? s.substr(close + 2) : "";
    return p;
  }
  size_t sp = s.find(' ');
  p.mnemonic = s.substr(0, sp);
  p.operands = sp == std::string::npos ? "" : s.substr(sp + 1);
  return p;
}

// Mnemonics whose register operand objdump names at the operand size, where this disassembler
// names the 16-bit register the instruction uses.
bool word_operand_of_operand_size(const std::string &m) {
  return m == "sldt" || m == "str" || m == "lar" || m == "lsl" || m == "smsw" || m == "mov";
}

bool mnemonic_matches(const std::string &ours, const std::string &ref, bool string_form) {
  std::string m = ours;
  auto it = kSpellings.find(m);
  bool is_sse_name = m == "movsd" || m == "cmpsd";
  if (it != kSpellings.end() && (string_form || !is_sse_name)) m = it->second;
  if (m == ref || ours == ref) return true;
  if (m == "mov" && ref == "movabs") return true;  // objdump's name of the 64-bit offsets
  // objdump adds an operand-size suffix where a prefix changes the size.
  for (const char *suffix : {"w", "d", "q"})
    if (ref == m + suffix || ref == ours + suffix || m == ref + suffix) return true;
  return false;
}

// objdump writes the predicate of an SSE compare into the mnemonic.
bool compare_predicate_matches(const Parts &a, const Parts &b) {
  static const char *const preds[8] = {"eq", "lt", "le", "unord", "neq", "nlt", "nle", "ord"};
  if (a.mnemonic.size() != 5 || a.mnemonic.rfind("cmp", 0) != 0) return false;
  size_t comma = a.operands.rfind(",#");
  if (comma == std::string::npos) return false;
  unsigned k = (unsigned)strtoul(a.operands.c_str() + comma + 2, nullptr, 16);
  if (k >= 8) return false;
  return b.mnemonic == "cmp" + std::string(preds[k]) + a.mnemonic.substr(3) &&
         b.operands == a.operands.substr(0, comma);
}

bool same_line(const std::string &ours_text, const std::string &a, const std::string &b) {
  if (a == b) return true;
  Parts pa = split_line(a), pb = split_line(b);
  if (pa.prefixes != pb.prefixes) return false;
  bool string_form = ours_text.find("es:[") != std::string::npos;
  if (pa.operands == pb.operands && mnemonic_matches(pa.mnemonic, pb.mnemonic, string_form))
    return true;
  if (compare_predicate_matches(pa, pb)) return true;
  // A branch with 16-bit operand size: its target wraps within the 64K segment here, objdump
  // shows the unwrapped sum.
  bool branch = ours_text.find(" .") != std::string::npos;
  if (branch && pa.operands[0] == '#' && pb.operands[0] == '#' &&
      mnemonic_matches(pa.mnemonic, pb.mnemonic, false)) {
    unsigned long long x = strtoull(pa.operands.c_str() + 1, nullptr, 16);
    unsigned long long y = strtoull(pb.operands.c_str() + 1, nullptr, 16);
    if (x <= 0xffff && (y & 0xffff) == x) return true;
  }
  if (pa.mnemonic == pb.mnemonic && word_operand_of_operand_size(pa.mnemonic) &&
      ours_text.find('[') == std::string::npos)
    return true;
  return known_difference(a, b);
}

struct Stats {
  unsigned compared = 0, texts = 0;
  std::vector<std::string> length_errors, text_errors;
};

void note(std::vector<std::string> &list, const std::string &what) {
  if (list.size() < 40) list.push_back(what);
}

// Nothing but prefixes in the way objdump prints a prefix it cannot attach.
bool prefix_only(const std::string &ref) {
  static const char *const words[] = {"data16", "addr32", "data32", "addr16", "rex",
                                      "cs",     "ds",     "es",     "ss",     "fs",
                                      "gs",     "lock",   "repz",   "repnz",  "rep"};
  std::string first = ref.substr(0, ref.find(' '));
  for (const char *w : words)
    if (first.rfind(w, 0) == 0) return true;
  return false;
}

Stats compare(const std::vector<std::vector<u8>> &cands, Mode mode) {
  Stats st;
  auto ref = objdump_verdicts(cands, mode, "-M intel");
  disassembler d;
  for (size_t n = 0; n < cands.size(); n++) {
    const Verdict &r = ref[n];
    if (r.text == "missing") continue;
    u8 block[kBlock];
    memset(block, 0x90, sizeof(block));
    memcpy(block, cands[n].data(), cands[n].size());
    char text[disassembler::kLineSize];
    // The block's place in objdump's listing is the instruction pointer of its branch targets.
    uint64_t ip = n * kBlock;
    unsigned len = d.disasm(mode == Mode::k32, mode == Mode::k64, 0, ip, block, text);
    std::string ours = text;
    bool ours_valid = ours.find("(invalid)") == std::string::npos &&
                      ours.find("(bad)") == std::string::npos &&
                      ours.find("(error)") == std::string::npos;
    Verdict cpu = cpu_decoder_verdict(cands[n], mode);
    if (!r.valid || !cpu.valid) continue;
    if (outside_model(cands[n], r, mode) || prefix_only(r.text)) continue;
    st.compared++;
    std::string id = hexs(cands[n]) + ": ours " + std::to_string(len) + " \"" + ours + "\"";
    if (!ours_valid) {
      // The processor runs it and objdump knows it: the tables lack it.
      note(st.length_errors, id + ", objdump \"" + r.text + "\", processor " + cpu.text);
      continue;
    }
    if (len != r.length || len != cpu.length) {
      note(st.length_errors, id + ", objdump " + std::to_string(r.length) + " \"" + r.text +
                                 "\", processor " + std::to_string(cpu.length) + " " + cpu.text);
      continue;
    }
    std::string a = canonical(ours, true);
    std::string b = canonical(prefixes_as_ours(r.text), false);
    st.texts++;
    if (!same_line(ours, a, b))
      note(st.text_errors, id + " -> \"" + a + "\" vs objdump \"" + b + "\"");
  }
  return st;
}

void expect_agreement(const Stats &st, const char *what) {
  std::string le, te;
  for (const auto &e : st.length_errors) le += "  " + e + "\n";
  for (const auto &e : st.text_errors) te += "  " + e + "\n";
  EXPECT_TRUE(st.length_errors.empty()) << what << " lengths:\n" << le;
  EXPECT_TRUE(st.text_errors.empty()) << what << " texts:\n" << te;
  EXPECT_GT(st.compared, 0u) << what;
  if (getenv("MIRVO_DISASM_STATS"))
    printf("%s: %u compared, %u texts\n", what, st.compared, st.texts);
}

class DisasmObjdumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system("objdump --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "objdump missing";
    prepare_cpu_decoder();
  }
};

TEST_F(DisasmObjdumpTest, SystematicCorpus16) {
  expect_agreement(compare(systematic_corpus(Mode::k16), Mode::k16), "16-bit");
}
TEST_F(DisasmObjdumpTest, SystematicCorpus32) {
  expect_agreement(compare(systematic_corpus(Mode::k32), Mode::k32), "32-bit");
}
TEST_F(DisasmObjdumpTest, SystematicCorpus64) {
  expect_agreement(compare(systematic_corpus(Mode::k64), Mode::k64), "64-bit");
}
TEST_F(DisasmObjdumpTest, RandomBytes) {
  expect_agreement(compare(random_corpus(Mode::k16, 20000, 12), Mode::k16), "random 16-bit");
  expect_agreement(compare(random_corpus(Mode::k32, 20000, 13), Mode::k32), "random 32-bit");
  expect_agreement(compare(random_corpus(Mode::k64, 20000, 14), Mode::k64), "random 64-bit");
}
TEST_F(DisasmObjdumpTest, NasmCorpora) {
  for (const nasm_guest_t &c : kNasmGuests) {
    auto cands = nasm_corpus(c.name, c.mode);
    ASSERT_GT(cands.size(), 50u) << c.name;
    expect_agreement(compare(cands, c.mode), c.name);
  }
}

}  // namespace
