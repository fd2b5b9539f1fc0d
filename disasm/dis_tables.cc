// The one-byte opcode map, the five mode tables built from it and the record builder.

#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "disasm/dis_builder.h"
#include "disasm/disasm.h"

namespace qx_disasm {

namespace {

struct OperandName {
  const char *name;
  QxDisasmOperand_t fn;
};

#define OPN(x) \
  { #x, &disassembler::x }
const OperandName kOperands[] = {
    OPN(AL_Reg), OPN(CL_Reg), OPN(AX_Reg), OPN(DX_Reg), OPN(EAX_Reg), OPN(RAX_Reg), OPN(CS),
    OPN(DS),     OPN(ES),     OPN(SS),     OPN(FS),     OPN(GS),      OPN(Sw),      OPN(Cd),
    OPN(Cq),     OPN(Dd),     OPN(Dq),     OPN(Td),     OPN(Reg8),    OPN(RX),      OPN(ERX),
    OPN(RRX),    OPN(Eb),     OPN(Ew),     OPN(Ed),     OPN(Eq),      OPN(Ey),      OPN(Ebd),
    OPN(Ewd),    OPN(Gb),     OPN(Gw),     OPN(Gd),     OPN(Gq),      OPN(Gy),      OPN(Rw),
    OPN(Rd),     OPN(Rq),     OPN(Ry),     OPN(Pq),     OPN(Nq),      OPN(Qd),      OPN(Qq),
    OPN(Vq),     OPN(Vdq),    OPN(Vss),    OPN(Vsd),    OPN(Vps),     OPN(Vpd),     OPN(Udq),
    OPN(Ups),    OPN(Upd),    OPN(Ww),     OPN(Wd),     OPN(Wq),      OPN(Wdq),     OPN(Wss),
    OPN(Wsd),    OPN(Wps),    OPN(Wpd),    OPN(Mb),     OPN(Mw),      OPN(Md),      OPN(Mq),
    OPN(Mt),     OPN(Mdq),    OPN(Mps),    OPN(Mpd),    OPN(Mss),     OPN(Msd),     OPN(Ma),
    OPN(Mp),     OPN(Ms),     OPN(Mx),     OPN(Ob),     OPN(Ow),      OPN(Od),      OPN(Oq),
    OPN(Xb),     OPN(Xw),     OPN(Xd),     OPN(Xq),     OPN(Yb),      OPN(Yw),      OPN(Yd),
    OPN(Yq),     OPN(sYq),    OPN(sYdq),   OPN(I1),     OPN(Ib),      OPN(Iw),      OPN(Id),
    OPN(Iq),     OPN(sIbw),   OPN(sIbd),   OPN(sIbq),   OPN(sIdq),    OPN(IbIb),    OPN(IwIb),
    OPN(ST0),    OPN(STi),    OPN(Apw),    OPN(Apd),    OPN(Jb),      OPN(Jw),      OPN(Jd),
};
#undef OPN

QxDisasmOperand_t operand(const std::string &name) {
  for (const auto &o : kOperands)
    if (name == o.name) return o.fn;
  // The tables are written in this file; a misspelt code is a build-time mistake.
  fprintf(stderr, "disassembler tables: unknown operand code %s\n", name.c_str());
  abort();
}

// Records and tables live as long as the program; deques keep their addresses stable.
struct Store {
  std::deque<QxDisasmOpcodeInfo_t> records;
  std::deque<std::string> strings;
  std::map<std::string, const QxDisasmOpcodeInfo_t *> by_key;
  std::deque<std::vector<E>> tables;
};

Store &store() {
  static Store s;
  return s;
}

const char *keep(const std::string &s) {
  store().strings.push_back(s);
  return store().strings.back().c_str();
}

std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  if (s.empty()) return out;
  for (;;) {
    size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

}  // namespace

E R(const char *intel, const char *ops, const char *att) {
  std::string key = std::string(intel) + "/" + ops + "/" + (att ? att : "");
  Store &s = store();
  auto it = s.by_key.find(key);
  if (it != s.by_key.end()) return E{0, it->second};
  QxDisasmOpcodeInfo_t r{};
  r.IntelOpcode = keep(intel);
  r.AttOpcode = att ? keep(att) : r.IntelOpcode;
  QxDisasmOperand_t *slots[4] = {&r.Operand1, &r.Operand2, &r.Operand3, &r.Operand4};
  auto names = split(ops, ',');
  for (size_t n = 0; n < names.size() && n < 4; n++) *slots[n] = operand(names[n]);
  s.records.push_back(r);
  s.by_key[key] = &s.records.back();
  return E{0, &s.records.back()};
}

E RV(const Ctx &c, const char *intel, const char *ops) {
  std::vector<std::string> names = split(intel, '|');
  std::string mnem = names.size() == 3 ? names[c.k()] : names[0];
  std::string out;
  bool sized = false, byte_form = false;
  for (const std::string &op : split(ops, ',')) {
    std::string o = op;
    if (o == "Iz") {
      o = c.os == 16 ? "Iw" : c.os == 32 ? "Id" : "sIdq";
    } else if (o == "sIbv") {
      o = c.os == 16 ? "sIbw" : c.os == 32 ? "sIbd" : "sIbq";
    } else if (o == "Rv") {
      o = c.os == 16 ? "RX" : c.os == 32 ? "ERX" : "RRX";
    } else if (o == "eAX") {
      o = c.os == 16 ? "AX_Reg" : c.os == 32 ? "EAX_Reg" : "RAX_Reg";
    } else if (o.size() == 2 && o[1] == 'v') {
      o[1] = c.v();
      sized = true;
    } else if (o == "Eb" || o == "Gb") {
      byte_form = true;
    }
    if (!out.empty()) out += ",";
    out += o;
  }
  std::string att = mnem;
  if (sized && names.size() != 3)
    att += c.os == 16 ? 'w' : c.os == 32 ? 'l' : 'q';
  else if (byte_form)
    att += 'b';
  return R(keep(mnem), keep(out), keep(att));
}

const E X = R("(invalid)");

E *table(unsigned n) {
  store().tables.emplace_back(n, X);
  return store().tables.back().data();
}

const E *table(std::initializer_list<E> entries) {
  store().tables.emplace_back(entries);
  return store().tables.back().data();
}

E Grp(std::initializer_list<E> by_reg) {
  return E{_GROUPN, table(by_reg)};
}
E Mod(E reg_form, E mem_form) {
  return E{_SPLIT11B, table({reg_form, mem_form})};
}
E Rm(std::initializer_list<E> by_rm) {
  return E{_GRPRM, table(by_rm)};
}
E Sse(E none, E p66, E pf3, E pf2) {
  return E{_GRPSSE, table({none, p66, pf3, pf2})};
}
E Only66(E rec) {
  return E{_GRPSSE66, rec.OpcodeInfo};
}
E OnlyF2(E rec) {
  return E{_GRPSSEF2, rec.OpcodeInfo};
}
E OnlyF3(E rec) {
  return E{_GRPSSEF3, rec.OpcodeInfo};
}
E Os(E w, E d, E q) {
  return E{_GRP64B, table({w, d, q})};
}
E Fpu(std::initializer_list<E> mem_by_reg) {
  return E{_GRPFP, table(mem_by_reg)};
}
E Three(const E *table256) {
  return E{_GRP3BYTE, table256};
}
E Now3D() {
  return E{_GRP3DNOW, nullptr};
}

namespace {

const char *const kJcc[16] = {"jo", "jno", "jb", "jnb", "jz", "jnz", "jbe", "jnbe",
                              "js", "jns", "jp", "jnp", "jl", "jnl", "jle", "jnle"};

const char *const kAlu[8] = {"add", "or", "adc", "sbb", "and", "sub", "xor", "cmp"};

E shift_group(const Ctx &c, const char *ops) {
  static const char *const names[8] = {"rol", "ror", "rcl", "rcr", "shl", "shr", "shl", "sar"};
  std::vector<E> g;
  for (const char *n : names) g.push_back(RV(c, n, ops));
  return E{_GROUPN, table({g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]})};
}

E alu_group(const Ctx &c, const char *ops) {
  std::vector<E> g;
  for (const char *n : kAlu) g.push_back(RV(c, n, ops));
  return E{_GROUPN, table({g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]})};
}

E fpu_escape(unsigned op) {
  switch (op) {
    case 0xD8:
      return Fpu({R("fadd", "Md", "fadds"), R("fmul", "Md", "fmuls"), R("fcom", "Md", "fcoms"),
                  R("fcomp", "Md", "fcomps"), R("fsub", "Md", "fsubs"), R("fsubr", "Md", "fsubrs"),
                  R("fdiv", "Md", "fdivs"), R("fdivr", "Md", "fdivrs")});
    case 0xD9:
      return Fpu({R("fld", "Md", "flds"), X, R("fst", "Md", "fsts"), R("fstp", "Md", "fstps"),
                  R("fldenv", "Mx"), R("fldcw", "Mw"), R("fnstenv", "Mx"), R("fnstcw", "Mw")});
    case 0xDA:
      return Fpu({R("fiadd", "Md", "fiaddl"), R("fimul", "Md", "fimull"),
                  R("ficom", "Md", "ficoml"), R("ficomp", "Md", "ficompl"),
                  R("fisub", "Md", "fisubl"), R("fisubr", "Md", "fisubrl"),
                  R("fidiv", "Md", "fidivl"), R("fidivr", "Md", "fidivrl")});
    case 0xDB:
      return Fpu({R("fild", "Md", "fildl"), R("fisttp", "Md", "fisttpl"), R("fist", "Md", "fistl"),
                  R("fistp", "Md", "fistpl"), X, R("fld", "Mt", "fldt"), X,
                  R("fstp", "Mt", "fstpt")});
    case 0xDC:
      return Fpu({R("fadd", "Mq", "faddl"), R("fmul", "Mq", "fmull"), R("fcom", "Mq", "fcoml"),
                  R("fcomp", "Mq", "fcompl"), R("fsub", "Mq", "fsubl"), R("fsubr", "Mq", "fsubrl"),
                  R("fdiv", "Mq", "fdivl"), R("fdivr", "Mq", "fdivrl")});
    case 0xDD:
      return Fpu({R("fld", "Mq", "fldl"), R("fisttp", "Mq", "fisttpll"), R("fst", "Mq", "fstl"),
                  R("fstp", "Mq", "fstpl"), R("frstor", "Mx"), X, R("fnsave", "Mx"),
                  R("fnstsw", "Mw")});
    case 0xDE:
      return Fpu({R("fiadd", "Mw", "fiadds"), R("fimul", "Mw", "fimuls"),
                  R("ficom", "Mw", "ficoms"), R("ficomp", "Mw", "ficomps"),
                  R("fisub", "Mw", "fisubs"), R("fisubr", "Mw", "fisubrs"),
                  R("fidiv", "Mw", "fidivs"), R("fidivr", "Mw", "fidivrs")});
    default:
      return Fpu({R("fild", "Mw", "filds"), R("fisttp", "Mw", "fisttps"), R("fist", "Mw", "fists"),
                  R("fistp", "Mw", "fistps"), R("fbld", "Mt"), R("fild", "Mq", "fildq"),
                  R("fbstp", "Mt"), R("fistp", "Mq", "fistpq")});
  }
}

// A string instruction of the operand size: in the operand pattern "%c" is the element size
// letter and "%s" the accumulator; the mnemonic takes the size letter (AT&T: w, l, q).
E string_op(const Ctx &c, const char *base, const char *pattern) {
  std::string ops = pattern;
  const char *acc = c.os == 16 ? "AX_Reg" : c.os == 32 ? "EAX_Reg" : "RAX_Reg";
  for (size_t p; (p = ops.find("%c")) != std::string::npos;) ops.replace(p, 2, 1, c.v());
  for (size_t p; (p = ops.find("%s")) != std::string::npos;) ops.replace(p, 2, acc);
  std::string intel = std::string(base) + c.v();
  std::string att = std::string(base) + (c.os == 16 ? 'w' : c.os == 32 ? 'l' : 'q');
  return R(intel.c_str(), ops.c_str(), att.c_str());
}

// One entry of the one-byte map for the given mode and operand size.
E one_byte(unsigned op, const Ctx &c) {
  const bool m64 = c.m64;
  if (op < 0x40 && (op & 7) < 6) {
    const char *n = kAlu[op >> 3];
    switch (op & 7) {
      case 0: return RV(c, n, "Eb,Gb");
      case 1: return RV(c, n, "Ev,Gv");
      case 2: return RV(c, n, "Gb,Eb");
      case 3: return RV(c, n, "Gv,Ev");
      case 4: return RV(c, n, "AL_Reg,Ib");
      default: return RV(c, n, "eAX,Iz");
    }
  }
  if (op >= 0x40 && op <= 0x4F) {
    if (m64) return R("rex");
    return RV(c, op < 0x48 ? "inc" : "dec", "Rv");
  }
  if (op >= 0x50 && op <= 0x5F) {
    const char *n = op < 0x58 ? "push" : "pop";
    if (m64)
      return c.os == 16 ? R(n, "RX", op < 0x58 ? "pushw" : "popw")
                        : R(n, "RRX", op < 0x58 ? "pushq" : "popq");
    return RV(c, n, "Rv");
  }
  if (op >= 0x70 && op <= 0x7F) return R(kJcc[op & 15], "Jb");
  if (op >= 0x91 && op <= 0x97) return RV(c, "xchg", "Rv,eAX");
  if (op >= 0xB0 && op <= 0xB7) return R("mov", "Reg8,Ib", "movb");
  if (op >= 0xB8 && op <= 0xBF)
    return c.os == 64 ? R("mov", "RRX,Iq", "movabsq")
                      : RV(c, "mov", c.os == 16 ? "Rv,Iw" : "Rv,Id");
  if (op >= 0xD8 && op <= 0xDF) return fpu_escape(op);
  switch (op) {
    case 0x06: return m64 ? X : R("push", "ES", c.os == 16 ? "pushw" : "pushl");
    case 0x07: return m64 ? X : R("pop", "ES", c.os == 16 ? "popw" : "popl");
    case 0x0E: return m64 ? X : R("push", "CS", c.os == 16 ? "pushw" : "pushl");
    case 0x0F: return R("(error)");
    case 0x16: return m64 ? X : R("push", "SS", c.os == 16 ? "pushw" : "pushl");
    case 0x17: return m64 ? X : R("pop", "SS", c.os == 16 ? "popw" : "popl");
    case 0x1E: return m64 ? X : R("push", "DS", c.os == 16 ? "pushw" : "pushl");
    case 0x1F: return m64 ? X : R("pop", "DS", c.os == 16 ? "popw" : "popl");
    case 0x26: return R("es");
    case 0x27: return m64 ? X : R("daa");
    case 0x2E: return R("cs");
    case 0x2F: return m64 ? X : R("das");
    case 0x36: return R("ss");
    case 0x37: return m64 ? X : R("aaa");
    case 0x3E: return R("ds");
    case 0x3F: return m64 ? X : R("aas");
    case 0x60: return m64 ? X : c.os == 16 ? R("pusha", "", "pushaw") : R("pushad", "", "pushal");
    case 0x61: return m64 ? X : c.os == 16 ? R("popa", "", "popaw") : R("popad", "", "popal");
    case 0x62: return m64 ? X : RV(c, "bound", c.os == 16 ? "Gw,Ma" : "Gd,Ma");
    case 0x63:
      if (!m64) return R("arpl", "Ew,Gw");
      if (c.os == 64) return R("movsxd", "Gq,Ed", "movslq");
      return RV(c, "mov", "Gv,Ev");
    case 0x64: return R("fs");
    case 0x65: return R("gs");
    case 0x66: return R("osize");
    case 0x67: return R("asize");
    case 0x68:
      if (m64 && c.os != 16) return R("push", "sIdq", "pushq");
      return RV(c, "push", "Iz");
    case 0x69: return RV(c, "imul", "Gv,Ev,Iz");
    case 0x6A:
      if (m64 && c.os != 16) return R("push", "sIbq", "pushq");
      return RV(c, "push", "sIbv");
    case 0x6B: return RV(c, "imul", "Gv,Ev,sIbv");
    case 0x6C: return R("insb", "Yb,DX_Reg");
    case 0x6D: return c.os == 16 ? R("insw", "Yw,DX_Reg") : R("insd", "Yd,DX_Reg", "insl");
    case 0x6E: return R("outsb", "DX_Reg,Xb");
    case 0x6F: return c.os == 16 ? R("outsw", "DX_Reg,Xw") : R("outsd", "DX_Reg,Xd", "outsl");
    case 0x80: return alu_group(c, "Eb,Ib");
    case 0x81: return alu_group(c, "Ev,Iz");
    case 0x82: return m64 ? X : alu_group(c, "Eb,Ib");
    case 0x83: return alu_group(c, "Ev,sIbv");
    case 0x84: return RV(c, "test", "Eb,Gb");
    case 0x85: return RV(c, "test", "Ev,Gv");
    case 0x86: return RV(c, "xchg", "Eb,Gb");
    case 0x87: return RV(c, "xchg", "Ev,Gv");
    case 0x88: return RV(c, "mov", "Eb,Gb");
    case 0x89: return RV(c, "mov", "Ev,Gv");
    case 0x8A: return RV(c, "mov", "Gb,Eb");
    case 0x8B: return RV(c, "mov", "Gv,Ev");
    case 0x8C: return c.os == 16 ? R("mov", "Ew,Sw", "movw") : R("mov", "Ewd,Sw", "movl");
    case 0x8D: return RV(c, "lea", "Gv,Mv");
    case 0x8E: return R("mov", "Sw,Ew", "movw");
    case 0x8F:
      if (m64)
        return Grp(
            {c.os == 16 ? R("pop", "Ew", "popw") : R("pop", "Eq", "popq"), X, X, X, X, X, X, X});
      return Grp({RV(c, "pop", "Ev"), X, X, X, X, X, X, X});
    case 0x90: return RV(c, "xchg", "Rv,eAX");
    case 0x98: return RV(c, "cbw|cwde|cdqe", "");
    case 0x99: return RV(c, "cwd|cdq|cqo", "");
    case 0x9A:
      return m64 ? X : c.os == 16 ? R("call far", "Apw", "lcall") : R("call far", "Apd", "lcall");
    case 0x9B: return R("fwait");
    case 0x9C:
      if (m64) return c.os == 16 ? R("pushf", "", "pushfw") : R("pushfq");
      return c.os == 16 ? R("pushf", "", "pushfw") : R("pushfd", "", "pushfl");
    case 0x9D:
      if (m64) return c.os == 16 ? R("popf", "", "popfw") : R("popfq");
      return c.os == 16 ? R("popf", "", "popfw") : R("popfd", "", "popfl");
    case 0x9E: return R("sahf");
    case 0x9F: return R("lahf");
    case 0xA0: return R("mov", "AL_Reg,Ob", "movb");
    case 0xA1: return RV(c, "mov", c.os == 16 ? "eAX,Ow" : c.os == 32 ? "eAX,Od" : "eAX,Oq");
    case 0xA2: return R("mov", "Ob,AL_Reg", "movb");
    case 0xA3: return RV(c, "mov", c.os == 16 ? "Ow,eAX" : c.os == 32 ? "Od,eAX" : "Oq,eAX");
    case 0xA4: return R("movsb", "Yb,Xb");
    case 0xA5: return string_op(c, "movs", "Y%c,X%c");
    case 0xA6: return R("cmpsb", "Xb,Yb");
    case 0xA7: return string_op(c, "cmps", "X%c,Y%c");
    case 0xA8: return R("test", "AL_Reg,Ib", "testb");
    case 0xA9: return RV(c, "test", "eAX,Iz");
    case 0xAA: return R("stosb", "Yb,AL_Reg");
    case 0xAB: return string_op(c, "stos", "Y%c,%s");
    case 0xAC: return R("lodsb", "AL_Reg,Xb");
    case 0xAD: return string_op(c, "lods", "%s,X%c");
    case 0xAE: return R("scasb", "AL_Reg,Yb");
    case 0xAF: return string_op(c, "scas", "%s,Y%c");
    case 0xC0: return shift_group(c, "Eb,Ib");
    case 0xC1: return shift_group(c, "Ev,Ib");
    case 0xC2: return R("ret", "Iw", m64 ? "retq" : c.os == 16 ? "retw" : "retl");
    case 0xC3: return R("ret", "", m64 ? "retq" : c.os == 16 ? "retw" : "retl");
    case 0xC4: return m64 ? X : RV(c, "les", c.os == 16 ? "Gw,Mp" : "Gd,Mp");
    case 0xC5: return m64 ? X : RV(c, "lds", c.os == 16 ? "Gw,Mp" : "Gd,Mp");
    case 0xC6: return Grp({RV(c, "mov", "Eb,Ib"), X, X, X, X, X, X, X});
    case 0xC7: return Grp({RV(c, "mov", "Ev,Iz"), X, X, X, X, X, X, X});
    case 0xC8: return R("enter", "IwIb", m64 ? "enterq" : c.os == 16 ? "enterw" : "enterl");
    case 0xC9: return R("leave", "", m64 ? "leaveq" : c.os == 16 ? "leavew" : "leavel");
    case 0xCA: return R("retf", "Iw", "lret");
    case 0xCB: return R("retf", "", "lret");
    case 0xCC: return R("int3");
    case 0xCD: return R("int", "Ib");
    case 0xCE: return m64 ? X : R("into");
    case 0xCF: return RV(c, "iret|iretd|iretq", "");
    case 0xD0: return shift_group(c, "Eb,I1");
    case 0xD1: return shift_group(c, "Ev,I1");
    case 0xD2: return shift_group(c, "Eb,CL_Reg");
    case 0xD3: return shift_group(c, "Ev,CL_Reg");
    case 0xD4: return m64 ? X : R("aam", "Ib");
    case 0xD5: return m64 ? X : R("aad", "Ib");
    case 0xD6: return m64 ? X : R("salc");
    case 0xD7: return R("xlat");
    case 0xE0: return R("loopne", "Jb");
    case 0xE1: return R("loope", "Jb");
    case 0xE2: return R("loop", "Jb");
    case 0xE3: return m64 ? R("jrcxz", "Jb") : R("jcxz", "Jb");
    case 0xE4: return R("in", "AL_Reg,Ib", "inb");
    case 0xE5: return c.os == 16 ? R("in", "AX_Reg,Ib", "inw") : R("in", "EAX_Reg,Ib", "inl");
    case 0xE6: return R("out", "Ib,AL_Reg", "outb");
    case 0xE7: return c.os == 16 ? R("out", "Ib,AX_Reg", "outw") : R("out", "Ib,EAX_Reg", "outl");
    // 66 gives the 16-bit displacement in 64-bit code too, as the processor decodes it.
    case 0xE8: return R("call", c.os == 16 ? "Jw" : "Jd", m64 ? "callq" : "call");
    case 0xE9: return R("jmp", c.os == 16 ? "Jw" : "Jd", m64 ? "jmpq" : "jmp");
    case 0xEA:
      return m64 ? X : c.os == 16 ? R("jmp far", "Apw", "ljmp") : R("jmp far", "Apd", "ljmp");
    case 0xEB: return R("jmp", "Jb");
    case 0xEC: return R("in", "AL_Reg,DX_Reg", "inb");
    case 0xED:
      return c.os == 16 ? R("in", "AX_Reg,DX_Reg", "inw") : R("in", "EAX_Reg,DX_Reg", "inl");
    case 0xEE: return R("out", "DX_Reg,AL_Reg", "outb");
    case 0xEF:
      return c.os == 16 ? R("out", "DX_Reg,AX_Reg", "outw") : R("out", "DX_Reg,EAX_Reg", "outl");
    case 0xF0: return R("lock");
    case 0xF1: return R("int1");
    case 0xF2: return R("repne");
    case 0xF3: return R("rep");
    case 0xF4: return R("hlt");
    case 0xF5: return R("cmc");
    case 0xF6:
      return Grp({RV(c, "test", "Eb,Ib"), RV(c, "test", "Eb,Ib"), RV(c, "not", "Eb"),
                  RV(c, "neg", "Eb"), RV(c, "mul", "Eb"), RV(c, "imul", "Eb"), RV(c, "div", "Eb"),
                  RV(c, "idiv", "Eb")});
    case 0xF7:
      return Grp({RV(c, "test", "Ev,Iz"), RV(c, "test", "Ev,Iz"), RV(c, "not", "Ev"),
                  RV(c, "neg", "Ev"), RV(c, "mul", "Ev"), RV(c, "imul", "Ev"), RV(c, "div", "Ev"),
                  RV(c, "idiv", "Ev")});
    case 0xF8: return R("clc");
    case 0xF9: return R("stc");
    case 0xFA: return R("cli");
    case 0xFB: return R("sti");
    case 0xFC: return R("cld");
    case 0xFD: return R("std");
    case 0xFE: return Grp({RV(c, "inc", "Eb"), RV(c, "dec", "Eb"), X, X, X, X, X, X});
    case 0xFF: {
      E near_call = m64 ? R("call", "Eq", "callq") : RV(c, "call", "Ev");
      E near_jmp = m64 ? R("jmp", "Eq", "jmpq") : RV(c, "jmp", "Ev");
      E push = m64 ? (c.os == 16 ? R("push", "Ew", "pushw") : R("push", "Eq", "pushq"))
                   : RV(c, "push", "Ev");
      return Grp({RV(c, "inc", "Ev"), RV(c, "dec", "Ev"), near_call, R("call far", "Mp", "lcall"),
                  near_jmp, R("jmp far", "Mp", "ljmp"), push, X});
    }
    default: return X;
  }
}

const E *mode_table(const Ctx &c) {
  E *t = table(512);
  for (unsigned op = 0; op < 256; op++) t[op] = one_byte(op, c);
  for (unsigned op = 0; op < 256; op++) t[0x100 + op] = two_byte(op, c);
  return t;
}

QxDisasmTables build() {
  QxDisasmTables t{};
  t.QxDisasmOpcodes16 = mode_table(Ctx{16, false});
  t.QxDisasmOpcodes32 = mode_table(Ctx{32, false});
  t.QxDisasmOpcodes64w = mode_table(Ctx{16, true});
  t.QxDisasmOpcodes64d = mode_table(Ctx{32, true});
  t.QxDisasmOpcodes64q = mode_table(Ctx{64, true});
  t.QxDisasmOpcodeInfoFP = fpu_register_forms();
  t.QxDisasm3DNowGroup = three_dnow_table();
  t.QxDisasmGroupSSE_ERR = table({X, X, X, X});
  auto rec = [](E e) { return (const QxDisasmOpcodeInfo_t *)e.OpcodeInfo; };
  t.Ia_Invalid = rec(X);
  t.Ia_nop = rec(R("nop"));
  t.Ia_pause = rec(R("pause"));
  t.Ia_jecxz_Jb = rec(R("jecxz", "Jb"));
  t.Ia_lock = rec(R("lock"));
  t.Ia_repne = rec(R("repne"));
  t.Ia_rep = rec(R("rep"));
  return t;
}

}  // namespace

}  // namespace qx_disasm

const QxDisasmTables &qx_disasm_tables() {
  static const QxDisasmTables tables = qx_disasm::build();
  return tables;
}

namespace {

constexpr bool has_modrm(unsigned b1) {
  if (b1 < 0x100) {
    unsigned op = b1;
    if (op < 0x40) return (op & 7) < 4;
    return op == 0x62 || op == 0x63 || op == 0x69 || op == 0x6B || (op >= 0x80 && op <= 0x8F) ||
           op == 0xC0 || op == 0xC1 || (op >= 0xC4 && op <= 0xC7) || (op >= 0xD0 && op <= 0xD3) ||
           (op >= 0xD8 && op <= 0xDF) || op == 0xF6 || op == 0xF7 || op == 0xFE || op == 0xFF;
  }
  unsigned op = b1 - 0x100;
  return op <= 0x03 || op == 0x0D || (op >= 0x0F && op <= 0x24) || op == 0x26 ||
         (op >= 0x28 && op <= 0x2F) || op == 0x38 || op == 0x3A || (op >= 0x40 && op <= 0x76) ||
         op == 0x78 || op == 0x79 || (op >= 0x7C && op <= 0x7F) || (op >= 0x90 && op <= 0x9F) ||
         (op >= 0xA3 && op <= 0xA5) || (op >= 0xAB && op <= 0xC7) || (op >= 0xD0 && op <= 0xFE);
}

struct ModrmTable {
  uint8_t v[512];
  constexpr ModrmTable() : v() {
    for (unsigned n = 0; n < 512; n++) v[n] = has_modrm(n) ? 1 : 0;
  }
};
constexpr ModrmTable kModrm;

}  // namespace

const uint8_t instruction_has_modrm[512] = {
#define R4(n) kModrm.v[n], kModrm.v[n + 1], kModrm.v[n + 2], kModrm.v[n + 3]
#define R16(n) R4(n), R4(n + 4), R4(n + 8), R4(n + 12)
#define R64(n) R16(n), R16(n + 16), R16(n + 32), R16(n + 48)
    R64(0), R64(64), R64(128), R64(192), R64(256), R64(320), R64(384), R64(448),
#undef R64
#undef R16
#undef R4
};
