// The two-byte (0F) map with its groups and SSE prefix forms, the three-byte maps (0F 38,
// 0F 3A), the x87 register forms and the 3DNow! suffixes.

#include <string>

#include "disasm/dis_builder.h"

namespace qx_disasm {

namespace {

const char *const kSetcc[16] = {"seto",  "setno",  "setb",  "setnb", "setz", "setnz",
                                "setbe", "setnbe", "sets",  "setns", "setp", "setnp",
                                "setl",  "setnl",  "setle", "setnle"};
const char *const kJcc[16] = {"jo", "jno", "jb", "jnb", "jz", "jnz", "jbe", "jnbe",
                              "js", "jns", "jp", "jnp", "jl", "jnl", "jle", "jnle"};
const char *const kCmov[16] = {"cmovo",  "cmovno", "cmovc",  "cmovnc", "cmovz", "cmovnz",
                               "cmovna", "cmova",  "cmovs",  "cmovns", "cmovp", "cmovnp",
                               "cmovl",  "cmovnl", "cmovng", "cmovg"};

// An MMX instruction with an SSE2 form under 66.
E mmx(const char *n, const char *mm = "Pq,Qq", const char *xmm = "Vdq,Wdq") {
  return Sse(R(n, mm), R(n, xmm), X, X);
}
E sse66(const char *n, const char *ops = "Vdq,Wdq") {
  return Sse(X, R(n, ops), X, X);
}

// The four forms of a packed/scalar float operation.
E psd(const char *base) {
  std::string s(base);
  return Sse(R((s + "ps").c_str(), "Vps,Wps"), R((s + "pd").c_str(), "Vpd,Wpd"),
             R((s + "ss").c_str(), "Vss,Wss"), R((s + "sd").c_str(), "Vsd,Wsd"));
}
E pspd(const char *ps, const char *pd) {
  return Sse(R(ps, "Vps,Wps"), R(pd, "Vpd,Wpd"), X, X);
}

E shift_imm(const char *n, bool xmm_only = false) {
  return Sse(xmm_only ? X : R(n, "Nq,Ib"), R(n, "Udq,Ib"), X, X);
}

// MOVZX and MOVSX: a byte or word source into the register of the operand size; AT&T names
// both sizes (movzbl).
E extend(const Ctx &c, const char *intel, char kind, char from) {
  std::string ops = std::string("G") + c.v() + ",E" + from;
  std::string att = std::string("mov") + kind + from + (c.os == 16 ? 'w' : c.os == 32 ? 'l' : 'q');
  return R(intel, ops.c_str(), att.c_str());
}

const E *three_byte_38() {
  E *t = table(256);
  static const char *const ssse3[12] = {"pshufb",    "phaddw", "phaddd", "phaddsw",
                                        "pmaddubsw", "phsubw", "phsubd", "phsubsw",
                                        "psignb",    "psignw", "psignd", "pmulhrsw"};
  for (unsigned n = 0; n < 12; n++) t[n] = mmx(ssse3[n]);
  t[0x10] = sse66("pblendvb");
  t[0x14] = sse66("blendvps", "Vps,Wps");
  t[0x15] = sse66("blendvpd", "Vpd,Wpd");
  t[0x17] = sse66("ptest");
  t[0x1C] = mmx("pabsb");
  t[0x1D] = mmx("pabsw");
  t[0x1E] = mmx("pabsd");
  static const char *const mov[6] = {"bw", "bd", "bq", "wd", "wq", "dq"};
  static const char *const src[6] = {"Vdq,Wq", "Vdq,Wd", "Vdq,Ww", "Vdq,Wq", "Vdq,Wd", "Vdq,Wq"};
  for (unsigned n = 0; n < 6; n++) {
    t[0x20 + n] = sse66((std::string("pmovsx") + mov[n]).c_str(), src[n]);
    t[0x30 + n] = sse66((std::string("pmovzx") + mov[n]).c_str(), src[n]);
  }
  t[0x28] = sse66("pmuldq");
  t[0x29] = sse66("pcmpeqq");
  t[0x2A] = sse66("movntdqa", "Vdq,Mdq");
  t[0x2B] = sse66("packusdw");
  t[0x37] = sse66("pcmpgtq");
  static const char *const minmax[8] = {"pminsb", "pminsd", "pminuw", "pminud",
                                        "pmaxsb", "pmaxsd", "pmaxuw", "pmaxud"};
  for (unsigned n = 0; n < 8; n++) t[0x38 + n] = sse66(minmax[n]);
  t[0x40] = sse66("pmulld");
  t[0x41] = sse66("phminposuw");
  t[0x80] = sse66("invept", "Gq,Mdq");
  t[0x81] = sse66("invvpid", "Gq,Mdq");
  t[0xDB] = sse66("aesimc");
  t[0xDC] = sse66("aesenc");
  t[0xDD] = sse66("aesenclast");
  t[0xDE] = sse66("aesdec");
  t[0xDF] = sse66("aesdeclast");
  E movbe_GvEv = Os(R("movbe", "Gw,Mw"), R("movbe", "Gd,Md"), R("movbe", "Gq,Mq"));
  E movbe_EvGv = Os(R("movbe", "Mw,Gw"), R("movbe", "Md,Gd"), R("movbe", "Mq,Gq"));
  E crc32_b = Os(R("crc32", "Gd,Eb", "crc32b"), R("crc32", "Gd,Eb", "crc32b"),
                 R("crc32", "Gq,Eb", "crc32b"));
  E crc32_v = Os(R("crc32", "Gd,Ew", "crc32w"), R("crc32", "Gd,Ed", "crc32l"),
                 R("crc32", "Gq,Eq", "crc32q"));
  t[0xF0] = Sse(movbe_GvEv, movbe_GvEv, X, crc32_b);
  t[0xF1] = Sse(movbe_EvGv, movbe_EvGv, X, crc32_v);
  return t;
}

const E *three_byte_3a() {
  E *t = table(256);
  t[0x08] = sse66("roundps", "Vps,Wps,Ib");
  t[0x09] = sse66("roundpd", "Vpd,Wpd,Ib");
  t[0x0A] = sse66("roundss", "Vss,Wss,Ib");
  t[0x0B] = sse66("roundsd", "Vsd,Wsd,Ib");
  t[0x0C] = sse66("blendps", "Vps,Wps,Ib");
  t[0x0D] = sse66("blendpd", "Vpd,Wpd,Ib");
  t[0x0E] = sse66("pblendw", "Vdq,Wdq,Ib");
  t[0x0F] = mmx("palignr", "Pq,Qq,Ib", "Vdq,Wdq,Ib");
  t[0x14] = sse66("pextrb", "Ebd,Vdq,Ib");
  t[0x15] = sse66("pextrw", "Ewd,Vdq,Ib");
  t[0x16] = Sse(X, Os(R("pextrd", "Ed,Vdq,Ib"), R("pextrd", "Ed,Vdq,Ib"), R("pextrq", "Eq,Vdq,Ib")),
                X, X);
  t[0x17] = sse66("extractps", "Ed,Vdq,Ib");
  t[0x20] = sse66("pinsrb", "Vdq,Ebd,Ib");
  t[0x21] = sse66("insertps", "Vdq,Wd,Ib");
  t[0x22] = Sse(X, Os(R("pinsrd", "Vdq,Ed,Ib"), R("pinsrd", "Vdq,Ed,Ib"), R("pinsrq", "Vdq,Eq,Ib")),
                X, X);
  t[0x40] = sse66("dpps", "Vps,Wps,Ib");
  t[0x41] = sse66("dppd", "Vpd,Wpd,Ib");
  t[0x42] = sse66("mpsadbw", "Vdq,Wdq,Ib");
  t[0x44] = sse66("pclmulqdq", "Vdq,Wdq,Ib");
  t[0x60] = sse66("pcmpestrm", "Vdq,Wdq,Ib");
  t[0x61] = sse66("pcmpestri", "Vdq,Wdq,Ib");
  t[0x62] = sse66("pcmpistrm", "Vdq,Wdq,Ib");
  t[0x63] = sse66("pcmpistri", "Vdq,Wdq,Ib");
  t[0xDF] = sse66("aeskeygenassist", "Vdq,Wdq,Ib");
  return t;
}

}  // namespace

const E *three_dnow_table() {
  E *t = table(256);
  struct {
    unsigned code;
    const char *name;
  } ops[] = {{0x0C, "pi2fw"},    {0x0D, "pi2fd"},   {0x1C, "pf2iw"},    {0x1D, "pf2id"},
             {0x8A, "pfnacc"},   {0x8E, "pfpnacc"}, {0x90, "pfcmpge"},  {0x94, "pfmin"},
             {0x96, "pfrcp"},    {0x97, "pfrsqrt"}, {0x9A, "pfsub"},    {0x9E, "pfadd"},
             {0xA0, "pfcmpgt"},  {0xA4, "pfmax"},   {0xA6, "pfrcpit1"}, {0xA7, "pfrsqit1"},
             {0xAA, "pfsubr"},   {0xAE, "pfacc"},   {0xB0, "pfcmpeq"},  {0xB4, "pfmul"},
             {0xB6, "pfrcpit2"}, {0xB7, "pmulhrw"}, {0xBB, "pswapd"},   {0xBF, "pavgb"}};
  for (const auto &o : ops) t[o.code] = R(o.name, "Pq,Qq");
  return t;
}

const E *fpu_register_forms() {
  E *t = table(512);
  auto at = [&](unsigned esc, unsigned modrm) -> E & {
    return t[(esc - 0xD8) * 64 + (modrm & 0x3F)];
  };
  auto row = [&](unsigned esc, unsigned first, E e) {
    for (unsigned n = 0; n < 8; n++) at(esc, first + n) = e;
  };
  static const char *const arith[8] = {"fadd", "fmul",  "fcom", "fcomp",
                                       "fsub", "fsubr", "fdiv", "fdivr"};
  for (unsigned r = 0; r < 8; r++)
    row(0xD8, 0xC0 + r * 8, R(arith[r], r == 2 || r == 3 ? "STi" : "ST0,STi"));
  row(0xD9, 0xC0, R("fld", "STi"));
  row(0xD9, 0xC8, R("fxch", "STi"));
  at(0xD9, 0xD0) = R("fnop");
  row(0xD9, 0xD8, R("fstp", "STi"));
  static const char *const d9e0[32] = {
      "fchs",  "fabs",    nullptr,  nullptr,   "ftst",    "fxam",   nullptr,   nullptr,
      "fld1",  "fldl2t",  "fldl2e", "fldpi",   "fldlg2",  "fldln2", "fldz",    nullptr,
      "f2xm1", "fyl2x",   "fptan",  "fpatan",  "fxtract", "fprem1", "fdecstp", "fincstp",
      "fprem", "fyl2xp1", "fsqrt",  "fsincos", "frndint", "fscale", "fsin",    "fcos"};
  for (unsigned n = 0; n < 32; n++)
    if (d9e0[n]) at(0xD9, 0xE0 + n) = R(d9e0[n]);
  static const char *const cmov1[4] = {"fcmovb", "fcmove", "fcmovbe", "fcmovu"};
  static const char *const cmov2[4] = {"fcmovnb", "fcmovne", "fcmovnbe", "fcmovnu"};
  for (unsigned r = 0; r < 4; r++) {
    row(0xDA, 0xC0 + r * 8, R(cmov1[r], "ST0,STi"));
    row(0xDB, 0xC0 + r * 8, R(cmov2[r], "ST0,STi"));
  }
  at(0xDA, 0xE9) = R("fucompp");
  at(0xDB, 0xE0) = R("feni (287 legacy)", "", "feni(287 legacy)");
  at(0xDB, 0xE1) = R("fdisi (287 legacy)");
  at(0xDB, 0xE2) = R("fnclex");
  at(0xDB, 0xE3) = R("fninit");
  at(0xDB, 0xE4) = R("fsetpm (287 legacy)");
  row(0xDB, 0xE8, R("fucomi", "ST0,STi"));
  row(0xDB, 0xF0, R("fcomi", "ST0,STi"));
  static const char *const arith_r[8] = {"fadd",  "fmul", "fcom",  "fcomp",
                                         "fsubr", "fsub", "fdivr", "fdiv"};
  for (unsigned r = 0; r < 8; r++)
    row(0xDC, 0xC0 + r * 8, R(arith_r[r], r == 2 || r == 3 ? "STi" : "STi,ST0"));
  row(0xDD, 0xC0, R("ffree", "STi"));
  row(0xDD, 0xC8, R("fxch", "STi"));
  row(0xDD, 0xD0, R("fst", "STi"));
  row(0xDD, 0xD8, R("fstp", "STi"));
  row(0xDD, 0xE0, R("fucom", "STi"));
  row(0xDD, 0xE8, R("fucomp", "STi"));
  static const char *const arithp[8] = {"faddp",  "fmulp", "fcomp",  nullptr,
                                        "fsubrp", "fsubp", "fdivrp", "fdivp"};
  for (unsigned r = 0; r < 8; r++)
    if (arithp[r]) row(0xDE, 0xC0 + r * 8, R(arithp[r], r == 2 ? "STi" : "STi,ST0"));
  at(0xDE, 0xD9) = R("fcompp");
  row(0xDF, 0xC0, R("ffreep", "STi"));
  row(0xDF, 0xC8, R("fxch", "STi"));
  row(0xDF, 0xD0, R("fstp", "STi"));
  row(0xDF, 0xD8, R("fstp", "STi"));
  at(0xDF, 0xE0) = R("fnstsw", "AX_Reg");
  row(0xDF, 0xE8, R("fucomip", "ST0,STi"));
  row(0xDF, 0xF0, R("fcomip", "ST0,STi"));
  return t;
}

E two_byte(unsigned op, const Ctx &c) {
  const bool m64 = c.m64;
  if (op >= 0x40 && op <= 0x4F) return RV(c, kCmov[op & 15], "Gv,Ev");
  if (op >= 0x80 && op <= 0x8F) return R(kJcc[op & 15], c.os == 16 ? "Jw" : "Jd");
  if (op >= 0x90 && op <= 0x9F) return R(kSetcc[op & 15], "Eb");
  if (op >= 0xC8 && op <= 0xCF) return RV(c, "bswap", "Rv");
  if (op >= 0x19 && op <= 0x1F) return RV(c, "multibyte nop", "Ev");
  switch (op) {
    case 0x00:
      return Grp({R("sldt", "Ew"), R("str", "Ew"), R("lldt", "Ew"), R("ltr", "Ew"), R("verr", "Ew"),
                  R("verw", "Ew"), X, X});
    case 0x01: {
      E vmx = Rm({X, R("vmcall"), R("vmlaunch"), R("vmresume"), R("vmxoff"), X, X, X});
      E monitor = Rm({R("monitor"), R("mwait"), X, X, X, X, X, X});
      E xsetget = Rm({R("xgetbv"), R("xsetbv"), X, X, X, X, X, X});
      E invlpg = Rm({R("swapgs"), R("rdtscp"), X, X, X, X, X, X});
      E reg = Grp({vmx, monitor, xsetget, X, RV(c, "smsw", "Rv"), X, R("lmsw", "Rw"), invlpg});
      E mem = Grp({R("sgdt", "Ms"), R("sidt", "Ms"), R("lgdt", "Ms"), R("lidt", "Ms"),
                   R("smsw", "Ew"), X, R("lmsw", "Ew"), R("invlpg", "Mb")});
      return Mod(reg, mem);
    }
    case 0x02: return RV(c, "lar", "Gv,Ew");
    case 0x03: return RV(c, "lsl", "Gv,Ew");
    case 0x05: return R("syscall");
    case 0x06: return R("clts");
    case 0x07: return R("sysret");
    case 0x08: return R("invd");
    case 0x09: return R("wbinvd");
    case 0x0B: return R("ud2a");
    case 0x0D: {
      E p = R("prefetch (3dnow!)", "Mb");
      return Grp({p, p, p, p, p, p, p, p});
    }
    case 0x0E: return R("femms");
    case 0x0F: return Now3D();
    case 0x10:
      return Sse(R("movups", "Vps,Wps"), R("movupd", "Vpd,Wpd"), R("movss", "Vss,Wss"),
                 R("movsd", "Vsd,Wsd"));
    case 0x11:
      return Sse(R("movups", "Wps,Vps"), R("movupd", "Wpd,Vpd"), R("movss", "Wss,Vss"),
                 R("movsd", "Wsd,Vsd"));
    case 0x12:
      return Sse(Mod(R("movhlps", "Vps,Udq"), R("movlps", "Vps,Mq")), R("movlpd", "Vsd,Mq"),
                 R("movsldup", "Vps,Wps"), R("movddup", "Vdq,Wq"));
    case 0x13: return Sse(R("movlps", "Mq,Vps"), R("movlpd", "Mq,Vsd"), X, X);
    case 0x14: return pspd("unpcklps", "unpcklpd");
    case 0x15: return pspd("unpckhps", "unpckhpd");
    case 0x16:
      return Sse(Mod(R("movlhps", "Vps,Udq"), R("movhps", "Vps,Mq")), R("movhpd", "Vsd,Mq"),
                 R("movshdup", "Vps,Wps"), X);
    case 0x17: return Sse(R("movhps", "Mq,Vps"), R("movhpd", "Mq,Vsd"), X, X);
    case 0x18: {
      E hint = R("prefetch_hint", "Mb");
      return Grp({R("prefetchnta", "Mb"), R("prefetcht0", "Mb"), R("prefetcht1", "Mb"),
                  R("prefetcht2", "Mb"), hint, hint, hint, hint});
    }
    case 0x20: return m64 ? R("mov", "Rq,Cq") : R("mov", "Rd,Cd");
    case 0x21: return m64 ? R("mov", "Rq,Dq") : R("mov", "Rd,Dd");
    case 0x22: return m64 ? R("mov", "Cq,Rq") : R("mov", "Cd,Rd");
    case 0x23: return m64 ? R("mov", "Dq,Rq") : R("mov", "Dd,Rd");
    case 0x24: return m64 ? X : R("mov", "Rd,Td");
    case 0x26: return m64 ? X : R("mov", "Td,Rd");
    case 0x28: return pspd("movaps", "movapd");
    case 0x29: return Sse(R("movaps", "Wps,Vps"), R("movapd", "Wpd,Vpd"), X, X);
    case 0x2A:
      return Sse(R("cvtpi2ps", "Vps,Qq"), R("cvtpi2pd", "Vpd,Qq"), R("cvtsi2ss", "Vss,Ey"),
                 R("cvtsi2sd", "Vsd,Ey"));
    case 0x2B:
      return Sse(R("movntps", "Mps,Vps"), R("movntpd", "Mpd,Vpd"), R("movntss", "Mss,Vss"),
                 R("movntsd", "Msd,Vsd"));
    case 0x2C:
      return Sse(R("cvttps2pi", "Pq,Wq"), R("cvttpd2pi", "Pq,Wpd"), R("cvttss2si", "Gy,Wss"),
                 R("cvttsd2si", "Gy,Wsd"));
    case 0x2D:
      return Sse(R("cvtps2pi", "Pq,Wq"), R("cvtpd2pi", "Pq,Wpd"), R("cvtss2si", "Gy,Wss"),
                 R("cvtsd2si", "Gy,Wsd"));
    case 0x2E: return Sse(R("ucomiss", "Vss,Wss"), R("ucomisd", "Vsd,Wsd"), X, X);
    case 0x2F: return Sse(R("comiss", "Vss,Wss"), R("comisd", "Vsd,Wsd"), X, X);
    case 0x30: return R("wrmsr");
    case 0x31: return R("rdtsc");
    case 0x32: return R("rdmsr");
    case 0x33: return R("rdpmc");
    case 0x34: return R("sysenter");
    case 0x35: return R("sysexit");
    case 0x37: return R("getsec");
    case 0x38: {
      static const E *t38 = three_byte_38();
      return Three(t38);
    }
    case 0x3A: {
      static const E *t3a = three_byte_3a();
      return Three(t3a);
    }
    case 0x50: return Sse(R("movmskps", "Gy,Ups"), R("movmskpd", "Gy,Upd"), X, X);
    case 0x51: return psd("sqrt");
    case 0x52: return Sse(R("rsqrtps", "Vps,Wps"), X, R("rsqrtss", "Vss,Wss"), X);
    case 0x53: return Sse(R("rcpps", "Vps,Wps"), X, R("rcpss", "Vss,Wss"), X);
    case 0x54: return pspd("andps", "andpd");
    case 0x55: return pspd("andnps", "andnpd");
    case 0x56: return pspd("orps", "orpd");
    case 0x57: return pspd("xorps", "xorpd");
    case 0x58: return psd("add");
    case 0x59: return psd("mul");
    case 0x5A:
      return Sse(R("cvtps2pd", "Vpd,Wq"), R("cvtpd2ps", "Vps,Wpd"), R("cvtss2sd", "Vsd,Wss"),
                 R("cvtsd2ss", "Vss,Wsd"));
    case 0x5B:
      return Sse(R("cvtdq2ps", "Vps,Wdq"), R("cvtps2dq", "Vdq,Wps"), R("cvttps2dq", "Vdq,Wps"), X);
    case 0x5C: return psd("sub");
    case 0x5D: return psd("min");
    case 0x5E: return psd("div");
    case 0x5F: return psd("max");
    case 0x60: return mmx("punpcklbw", "Pq,Qd");
    case 0x61: return mmx("punpcklwd", "Pq,Qd");
    case 0x62: return mmx("punpckldq", "Pq,Qd");
    case 0x63: return mmx("packsswb");
    case 0x64: return mmx("pcmpgtb");
    case 0x65: return mmx("pcmpgtw");
    case 0x66: return mmx("pcmpgtd");
    case 0x67: return mmx("packuswb");
    case 0x68: return mmx("punpckhbw");
    case 0x69: return mmx("punpckhwd");
    case 0x6A: return mmx("punpckhdq");
    case 0x6B: return mmx("packssdw");
    case 0x6C: return sse66("punpcklqdq");
    case 0x6D: return sse66("punpckhqdq");
    case 0x6E:
      return Sse(Os(R("movd", "Pq,Ed"), R("movd", "Pq,Ed"), R("movq", "Pq,Eq")),
                 Os(R("movd", "Vdq,Ed"), R("movd", "Vdq,Ed"), R("movq", "Vdq,Eq")), X, X);
    case 0x6F: return Sse(R("movq", "Pq,Qq"), R("movdqa", "Vdq,Wdq"), R("movdqu", "Vdq,Wdq"), X);
    case 0x70:
      return Sse(R("pshufw", "Pq,Qq,Ib"), R("pshufd", "Vdq,Wdq,Ib"), R("pshufhw", "Vdq,Wdq,Ib"),
                 R("pshuflw", "Vdq,Wdq,Ib"));
    case 0x71:
      return Grp({X, X, shift_imm("psrlw"), X, shift_imm("psraw"), X, shift_imm("psllw"), X});
    case 0x72:
      return Grp({X, X, shift_imm("psrld"), X, shift_imm("psrad"), X, shift_imm("pslld"), X});
    case 0x73:
      return Grp({X, X, shift_imm("psrlq"), shift_imm("psrldq", true), X, X, shift_imm("psllq"),
                  shift_imm("pslldq", true)});
    case 0x74: return mmx("pcmpeqb");
    case 0x75: return mmx("pcmpeqw");
    case 0x76: return mmx("pcmpeqd");
    case 0x77: return R("emms");
    case 0x78:
      return Sse(m64 ? R("vmread", "Eq,Gq") : R("vmread", "Ed,Gd"),
                 Grp({R("extrq", "Udq,IbIb"), X, X, X, X, X, X, X}), X,
                 R("insertq", "Vdq,Udq,IbIb"));
    case 0x79:
      return Sse(m64 ? R("vmwrite", "Gq,Eq") : R("vmwrite", "Gd,Ed"), R("extrq", "Vdq,Udq"), X,
                 R("insertq", "Vdq,Udq"));
    case 0x7C: return Sse(X, R("haddpd", "Vpd,Wpd"), X, R("haddps", "Vps,Wps"));
    case 0x7D: return Sse(X, R("hsubpd", "Vpd,Wpd"), X, R("hsubps", "Vps,Wps"));
    case 0x7E:
      return Sse(Os(R("movd", "Ed,Pq"), R("movd", "Ed,Pq"), R("movq", "Eq,Pq")),
                 Os(R("movd", "Ed,Vdq"), R("movd", "Ed,Vdq"), R("movq", "Eq,Vdq")),
                 R("movq", "Vq,Wq"), X);
    case 0x7F: return Sse(R("movq", "Qq,Pq"), R("movdqa", "Wdq,Vdq"), R("movdqu", "Wdq,Vdq"), X);
    case 0xA0: return m64 ? R("push", "FS", c.os == 16 ? "pushw" : "pushq") : R("push", "FS");
    case 0xA1: return m64 ? R("pop", "FS", c.os == 16 ? "popw" : "popq") : R("pop", "FS");
    case 0xA2: return R("cpuid");
    case 0xA3: return RV(c, "bt", "Ev,Gv");
    case 0xA4: return RV(c, "shld", "Ev,Gv,Ib");
    case 0xA5: return RV(c, "shld", "Ev,Gv,CL_Reg");
    case 0xA8: return m64 ? R("push", "GS", c.os == 16 ? "pushw" : "pushq") : R("push", "GS");
    case 0xA9: return m64 ? R("pop", "GS", c.os == 16 ? "popw" : "popq") : R("pop", "GS");
    case 0xAA: return R("rsm");
    case 0xAB: return RV(c, "bts", "Ev,Gv");
    case 0xAC: return RV(c, "shrd", "Ev,Gv,Ib");
    case 0xAD: return RV(c, "shrd", "Ev,Gv,CL_Reg");
    case 0xAE: {
      E mem = Grp({R("fxsave", "Mx"), R("fxrstor", "Mx"), R("ldmxcsr", "Md"), R("stmxcsr", "Md"),
                   R("xsave", "Mx"), R("xrstor", "Mx"), R("xsaveopt", "Mx"), R("clflush", "Mb")});
      E reg = Grp({Sse(X, X, R("rdfsbase", "Ry"), X), Sse(X, X, R("rdgsbase", "Ry"), X),
                   Sse(X, X, R("wrfsbase", "Ry"), X), Sse(X, X, R("wrgsbase", "Ry"), X), X,
                   R("lfence"), R("mfence"), R("sfence")});
      return Mod(reg, mem);
    }
    case 0xAF: return RV(c, "imul", "Gv,Ev");
    case 0xB0: return RV(c, "cmpxchg", "Eb,Gb");
    case 0xB1: return RV(c, "cmpxchg", "Ev,Gv");
    case 0xB2: return RV(c, "lss", "Gv,Mp");
    case 0xB3: return RV(c, "btr", "Ev,Gv");
    case 0xB4: return RV(c, "lfs", "Gv,Mp");
    case 0xB5: return RV(c, "lgs", "Gv,Mp");
    case 0xB6: return extend(c, "movzx", 'z', 'b');
    case 0xB7: return extend(c, "movzx", 'z', 'w');
    case 0xB8: return OnlyF3(RV(c, "popcnt", "Gv,Ev"));
    case 0xB9: return R("ud2b");
    case 0xBA:
      return Grp({X, X, X, X, RV(c, "bt", "Ev,Ib"), RV(c, "bts", "Ev,Ib"), RV(c, "btr", "Ev,Ib"),
                  RV(c, "btc", "Ev,Ib")});
    case 0xBB: return RV(c, "btc", "Ev,Gv");
    case 0xBC: return RV(c, "bsf", "Gv,Ev");
    case 0xBD: return RV(c, "bsr", "Gv,Ev");
    case 0xBE: return extend(c, "movsx", 's', 'b');
    case 0xBF: return extend(c, "movsx", 's', 'w');
    case 0xC0: return RV(c, "xadd", "Eb,Gb");
    case 0xC1: return RV(c, "xadd", "Ev,Gv");
    case 0xC2:
      return Sse(R("cmpps", "Vps,Wps,Ib"), R("cmppd", "Vpd,Wpd,Ib"), R("cmpss", "Vss,Wss,Ib"),
                 R("cmpsd", "Vsd,Wsd,Ib"));
    case 0xC3: return Sse(c.os == 64 ? R("movntiq", "Mq,Gq") : R("movnti", "Md,Gd"), X, X, X);
    case 0xC4: return Sse(R("pinsrw", "Pq,Ewd,Ib"), R("pinsrw", "Vdq,Ewd,Ib"), X, X);
    case 0xC5: return Sse(R("pextrw", "Gd,Nq,Ib"), R("pextrw", "Gd,Udq,Ib"), X, X);
    case 0xC6: return Sse(R("shufps", "Vps,Wps,Ib"), R("shufpd", "Vpd,Wpd,Ib"), X, X);
    case 0xC7: {
      E cx = c.os == 64 ? R("cmpxchg16b", "Mdq") : R("cmpxchg8b", "Mq");
      E g6 = Sse(R("vmptrld", "Mq"), R("vmclear", "Mq"), R("vmxon", "Mq"), X);
      E g7 = Sse(R("vmptrst", "Mq"), X, X, X);
      return Mod(Grp({X, X, X, X, X, X, X, X}), Grp({X, cx, X, X, X, X, g6, g7}));
    }
    case 0xD0: return Sse(X, R("addsubpd", "Vpd,Wpd"), X, R("addsubps", "Vps,Wps"));
    case 0xD1: return mmx("psrlw");
    case 0xD2: return mmx("psrld");
    case 0xD3: return mmx("psrlq");
    case 0xD4: return mmx("paddq");
    case 0xD5: return mmx("pmullw");
    case 0xD6: return Sse(X, R("movq", "Wq,Vq"), R("movq2dq", "Vdq,Nq"), R("movdq2q", "Pq,Udq"));
    case 0xD7: return Sse(R("pmovmskb", "Gd,Nq"), R("pmovmskb", "Gd,Udq"), X, X);
    case 0xD8: return mmx("psubusb");
    case 0xD9: return mmx("psubusw");
    case 0xDA: return mmx("pminub");
    case 0xDB: return mmx("pand");
    case 0xDC: return mmx("paddusb");
    case 0xDD: return mmx("paddusw");
    case 0xDE: return mmx("pmaxub");
    case 0xDF: return mmx("pandn");
    case 0xE0: return mmx("pavgb");
    case 0xE1: return mmx("psraw");
    case 0xE2: return mmx("psrad");
    case 0xE3: return mmx("pavgw");
    case 0xE4: return mmx("pmulhuw");
    case 0xE5: return mmx("pmulhw");
    case 0xE6:
      return Sse(X, R("cvttpd2dq", "Vdq,Wpd"), R("cvtdq2pd", "Vpd,Wq"), R("cvtpd2dq", "Vdq,Wpd"));
    case 0xE7: return Sse(R("movntq", "Mq,Pq"), R("movntdq", "Mdq,Vdq"), X, X);
    case 0xE8: return mmx("psubsb");
    case 0xE9: return mmx("psubsw");
    case 0xEA: return mmx("pminsw");
    case 0xEB: return mmx("por");
    case 0xEC: return mmx("paddsb");
    case 0xED: return mmx("paddsw");
    case 0xEE: return mmx("pmaxsw");
    case 0xEF: return mmx("pxor");
    case 0xF0: return Sse(X, X, X, R("lddqu", "Vdq,Mdq"));
    case 0xF1: return mmx("psllw");
    case 0xF2: return mmx("pslld");
    case 0xF3: return mmx("psllq");
    case 0xF4: return mmx("pmuludq");
    case 0xF5: return mmx("pmaddwd");
    case 0xF6: return mmx("psadbw");
    case 0xF7: return Sse(R("maskmovq", "Pq,Nq"), R("maskmovdqu", "Vdq,Udq"), X, X);
    case 0xF8: return mmx("psubb");
    case 0xF9: return mmx("psubw");
    case 0xFA: return mmx("psubd");
    case 0xFB: return mmx("psubq");
    case 0xFC: return mmx("paddb");
    case 0xFD: return mmx("paddw");
    case 0xFE: return mmx("paddd");
    default: return X;
  }
}

}  // namespace qx_disasm
