// CPUID and the configured feature set: the feature bits built once from the cpuid options, the
// table of CPUID leaves rebuilt at every reset, and the CPUID instruction, which only reads it.

#include <cstring>

#include "cpu/apic/apic.h"
#include "cpu/cpu.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"

// Expands the configured feature set into a table of CPUID results and answers the instruction
// from that table alone. init_isa_features_bitmask() has to run before set_cpuid_defaults(),
// because the flag words and the choice of leaves both come from isa_extensions_bitmask. The table
// also captures apicbase and the local APIC id as they stand when it is built, so later changes to
// them show only after a rebuild. CPUID() selects an entry by EAX, and for two of the leaves by
// ECX as well, and cpuid_result() copies it to the registers.
extern bool qx_cpu_1g_pages;

namespace {

// cpuid.sse choices.
enum { SSE_NONE, SSE_SSE, SSE_SSE2, SSE_SSE3, SSE_SSSE3, SSE_SSE4_1, SSE_SSE4_2 };

// Options, with the catalogue defaults when no parameter tree exists (unit tests).
bool opt_bool(const char *path, bool dflt) {
  // Both a missing simulator interface and an unknown path end in the default.
  qx_param_bool_c *p = SIM ? SIM->get_param_bool(path) : nullptr;
  return p ? p->get() != 0 : dflt;
}

s64 opt_num(const char *path, s64 dflt) {
  qx_param_num_c *p = SIM ? SIM->get_param_num(path) : nullptr;
  return p ? p->get64() : dflt;
}

unsigned opt_sse() {
  qx_param_enum_c *p = SIM ? SIM->get_param_enum("cpuid.sse") : nullptr;
  return p ? (unsigned)p->get() : (unsigned)SSE_SSE2;
}

// Copies a configured string into a zero-padded buffer of `len` bytes.
void padded_string(const char *path, const char *dflt, char *buf, size_t len) {
  // The buffer need not end in a zero: a string of `len` bytes or more fills it completely and the
  // excess is cut off, so callers must read it by length.
  memset(buf, 0, len);
  qx_param_string_c *p = SIM ? SIM->get_param_string(path) : nullptr;
  const char *s = p ? p->getptr() : dflt;
  if (!s) return;
  size_t n = strlen(s);
  memcpy(buf, s, n < len ? n : len);
}

// Assembles the bytes in little-endian order whatever the alignment: "Genu" becomes 0x756e6547.
// The top byte is widened to u32 first, because shifting a value of 0x80 or more by 24 would not
// fit a signed int.
u32 dword_at(const char *buf, unsigned offset) {
  const u8 *b = (const u8 *)buf + offset;
  return b[0] | (b[1] << 8) | (b[2] << 16) | ((u32)b[3] << 24);
}

}  // namespace

// Each rejected combination returns before the final assignment, so isa_extensions_bitmask then
// keeps the value it had before the call.
void qx_cpu_c::init_isa_features_bitmask() {
  bool mmx = opt_bool("cpuid.mmx", true);
  bool sep = opt_bool("cpuid.sep", true);
  bool aes = opt_bool("cpuid.aes", false);
  bool movbe = opt_bool("cpuid.movbe", false);
  bool xsave = opt_bool("cpuid.xsave", false);
  bool xapic = opt_bool("cpuid.xapic", true);
  bool fsgsbase = opt_bool("cpuid.fsgsbase", false);
  unsigned sse = opt_sse();

  // The comparison relies on the SSE_* enumerators rising with the feature level: SSE_SSE3 is 3
  // and fails here, SSE_SSSE3 is 4 and passes.
  if (aes && sse < SSE_SSSE3) {
    panic("PANIC: AES support requires SSSE3 or higher !");
    return;
  }
  if (movbe && sse < SSE_SSSE3) {
    panic("PANIC: MOVBE support requires SSSE3 or higher !");
    return;
  }
  if (!movbe && sse == SSE_NONE) {
    if (xsave)
      panic("PANIC: XSAVE emulation requires SSE support !");
    else
      panic("PANIC: x86-64 emulation requires SSE2 support !");
    return;
  }
  if (!mmx) {
    panic("PANIC: SSE support requires P6 emulation with MMX enabled !");
    return;
  }
  if (sse == SSE_SSE) {
    panic("PANIC: x86-64 emulation requires SSE2 support !");
    return;
  }
  if (!xapic) {
    panic("PANIC: SSE2 is enabled and without XAPIC !");
    return;
  }
  if (!sep) {
    panic("PANIC: x86-64 emulation requires SYSENTER/SYSEXIT support !");
    return;
  }

  // The checks above leave only SSE_SSE2 and higher. Each choice contains the bits of the one
  // before it plus one more; SSE_SSE3, for example, adds 0x800 to 0x7df.
  u32 features;
  switch (sse) {
    case SSE_SSE2: features = 0x7df; break;
    case SSE_SSE3: features = 0xfdf; break;
    case SSE_SSSE3: features = 0x1fdf; break;
    case SSE_SSE4_1: features = 0x3fdf; break;
    case SSE_SSE4_2: features = 0x7fdf; break;
    default: features = 0x1df; break;
  }
  if (xsave) features |= QX_ISA_XSAVE;
  if (aes) features |= QX_ISA_AES_PCLMULQDQ;
  if (movbe) features |= QX_ISA_MOVBE;
  features |= QX_ISA_X86_64;
  if (fsgsbase) features |= QX_ISA_FSGSBASE;
  isa_extensions_bitmask = features;
}

// Only the low four bits of the stepping option count, so it cannot spill into the model field.
// The defaults, stepping 3 and SSE2, give 0xf23.
u32 qx_cpu_c::get_cpu_version_information() {
  u32 stepping = (u32)opt_num("cpuid.stepping", 3) & 0xf;
  unsigned sse = opt_sse();
  // Family 6 model 8 without SSE2, else family 15 model 2.
  return stepping | ((sse == SSE_NONE || sse == SSE_SSE) ? 0x680 : 0xf20);
}

u32 qx_cpu_c::get_std_cpuid_features() {
  u32 f = 0;
  u32 isa = isa_extensions_bitmask;
  if (isa & QX_ISA_X87) f |= 1u << 0;
  if (isa & QX_ISA_PENTIUM) f |= 0x41be;  // VME DE PSE TSC MSR MCE CX8 MCA
  // Taken from apicbase rather than the feature mask, so the flag describes the APIC's state at
  // the time the leaf was built.
  if (apicbase & 0x800) f |= 1u << 9;     // APIC globally enabled
  if (isa & QX_ISA_SYSENTER_SYSEXIT) f |= 1u << 11;
  if (isa & QX_ISA_CLFLUSH) f |= 1u << 19;
  if (isa & QX_ISA_MMX) f |= 1u << 23;
  if (isa & QX_ISA_P6) f |= 0x43b040;  // PAE MTRR PGE CMOV PAT PSE-36 ACPI
  if (isa & QX_ISA_FXSAVE_FXRSTOR) f |= 1u << 24;
  if (isa & QX_ISA_SSE) f |= 1u << 25;
  if (isa & QX_ISA_SSE2) f |= 1u << 26;
  return f;
}

u32 qx_cpu_c::get_extended_cpuid_features() {
  u32 f = 0;
  u32 isa = isa_extensions_bitmask;
  if (isa & QX_ISA_SSE3) f |= 1u << 0;
  if (isa & QX_ISA_AES_PCLMULQDQ) f |= 1u << 1;
  if (isa & QX_ISA_MONITOR_MWAIT) f |= 1u << 3;
  if (isa & QX_ISA_VMX) f |= 1u << 5;
  if (isa & QX_ISA_SSSE3) f |= 1u << 9;
  if (isa & QX_ISA_X86_64) f |= 1u << 13;
  // PCID has no bit in the feature mask here; the option is read directly each time the leaf is
  // built.
  if (opt_bool("cpuid.pcid", false)) f |= 1u << 17;
  if (isa & QX_ISA_SSE4_1) f |= 1u << 19;
  // One mask bit yields two flags: SSE4.2 and POPCNT.
  if (isa & QX_ISA_SSE4_2) f |= (1u << 20) | (1u << 23);
  if (isa & QX_ISA_MOVBE) f |= 1u << 22;
  // The same mask bit already set the PCLMULQDQ flag above, so the two instructions are reported
  // together or not at all.
  if (isa & QX_ISA_AES_PCLMULQDQ) f |= 1u << 25;
  // OSXSAVE is reported whatever CR4.OSXSAVE holds.
  if (isa & QX_ISA_XSAVE) f |= (1u << 26) | (1u << 27);
  return f;
}

u32 qx_cpu_c::get_ext2_cpuid_features() {
  return (isa_extensions_bitmask & QX_ISA_FSGSBASE) ? 1 : 0;
}

static void set_leaf(qx_cpu_c *c, qx_cpu_c::cpuid_function_t *leaf, u32 function, u32 eax, u32 ebx,
                     u32 ecx, u32 edx) {
  leaf->eax = eax;
  leaf->ebx = ebx;
  leaf->ecx = ecx;
  leaf->edx = edx;
  c->info("CPUID[0x%08x]: %08x %08x %08x %08x", function, eax, ebx, ecx, edx);
}

void qx_cpu_c::set_cpuid_defaults() {
  qx_cpu_1g_pages = opt_bool("cpuid.1g_pages", false);
  // Clearing first matters on a rebuild: the early returns below leave entries untouched, and
  // those must read as zeros instead of keeping older values.
  memset(cpuid_std_function, 0, sizeof(cpuid_std_function));
  memset(cpuid_ext_function, 0, sizeof(cpuid_ext_function));

  bool winnt = opt_bool("cpuid.cpuid_limit_winnt", false);
  u32 isa = isa_extensions_bitmask;

  // Leaf 0: highest standard leaf and the vendor string.
  char vendor[12];
  padded_string("cpuid.vendor_string", "GenuineIntel", vendor, sizeof(vendor));
  u32 max_leaf = 3;
  // The XSAVE test comes second so that its higher limit wins when both features are present. With
  // the NT limit the maximum stays 3.
  if (!winnt) {
    if (isa & QX_ISA_MONITOR_MWAIT) max_leaf = 5;
    if (isa & QX_ISA_XSAVE) max_leaf = 0xd;
  }
  set_leaf(this, &cpuid_std_function[0], 0, max_leaf, dword_at(vendor, 0), dword_at(vendor, 8),
           dword_at(vendor, 4));

  // Leaf 1: version, CLFLUSH line size, logical processor count, APIC id, feature flags.
  u32 ebx = (isa & QX_ISA_CLFLUSH) ? 0x800 : 0;
  // The count goes into bits 23-16 only from two logical processors up: 2 cores with 2 threads
  // give 0x00040000.
  u32 logical = (u32)(opt_num("cpu.n_cores", 1) * opt_num("cpu.n_threads", 1));
  if (logical >= 2) ebx |= logical << 16;
  // The id occupies the top byte; 0 stands in while no local APIC object exists.
  ebx |= (lapic ? lapic->get_id() : 0) << 24;
  set_leaf(this, &cpuid_std_function[1], 1, get_cpu_version_information(), ebx,
           get_extended_cpuid_features(), get_std_cpuid_features());

  // Leaf 2: cache and TLB descriptors; leaf 3: no serial number.
  set_leaf(this, &cpuid_std_function[2], 2, 0x410601, 0, 0, 0);
  set_leaf(this, &cpuid_std_function[3], 3, 0, 0, 0, 0);
  // Leaving here keeps the extended table zero, so its limit in entry 0 is 0 and CPUID() answers
  // every extended function with standard leaf 3.
  if (winnt) return;

  set_leaf(this, &cpuid_std_function[4], 4, 0, 0, 0, 0);
  u32 ext2 = get_ext2_cpuid_features();
  set_leaf(this, &cpuid_std_function[7], 7, ext2, ext2, 0, 0);
  if (isa & QX_ISA_XSAVE) set_leaf(this, &cpuid_std_function[0xd], 0xd, 3, 0x240, 0x240, 0);

  if (!(isa & QX_ISA_SSE2)) return;

  set_leaf(this, &cpuid_ext_function[0], 0x80000000, 0x80000008, 0, 0, 0);
  // SYSCALL, NX, FFXSR, RDTSCP and LM; LAHF/SAHF in 64-bit mode.
  u32 ext_edx = 0x2a100800;
  if (qx_cpu_1g_pages) ext_edx |= 0x04000000;
  set_leaf(this, &cpuid_ext_function[1], 0x80000001, 0, 0, 1, ext_edx);

  char brand[48];
  padded_string("cpuid.brand_string", "              Intel(R) Pentium(R) 4 CPU        ", brand,
                sizeof(brand));
  // Each leaf carries 16 of the 48 brand bytes, in EAX, EBX, ECX, EDX order; n = 1 covers bytes 16
  // to 31.
  for (unsigned n = 0; n < 3; n++) {
    set_leaf(this, &cpuid_ext_function[2 + n], 0x80000002 + n, dword_at(brand, 16 * n),
             dword_at(brand, 16 * n + 4), dword_at(brand, 16 * n + 8),
             dword_at(brand, 16 * n + 12));
  }
  set_leaf(this, &cpuid_ext_function[5], 0x80000005, 0, 0, 0, 0);
  set_leaf(this, &cpuid_ext_function[6], 0x80000006, 0, 0x42004200, 0x02008140, 0);
  set_leaf(this, &cpuid_ext_function[7], 0x80000007, 0, 0, 0, 0);
  // 40-bit physical and 48-bit linear addresses.
  set_leaf(this, &cpuid_ext_function[8], 0x80000008, 0x3028, 0, 0, 0);
}

// The register numbers follow the x86 encoding, in which EBX is 3, ECX is 1 and EDX is 2. Writing
// all 64 bits clears the upper halves.
static void cpuid_result(const qx_cpu_c::cpuid_function_t &leaf) {
  qx_cpu.set_reg64(0, leaf.eax);
  qx_cpu.set_reg64(3, leaf.ebx);
  qx_cpu.set_reg64(1, leaf.ecx);
  qx_cpu.set_reg64(2, leaf.edx);
}

static const qx_cpu_c::cpuid_function_t kNoLeaf = {0, 0, 0, 0};

// Only sub-leaf 0 has data; a higher one reads as zeros.
void qx_cpu_c::cpuid_extended_cpuid_leaf(u32 subleaf) {
  cpuid_result(subleaf == 0 ? cpuid_std_function[7] : kNoLeaf);
}

void qx_cpu_c::cpuid_xsave_leaf(u32 subleaf) {
  cpuid_result(subleaf == 0 ? cpuid_std_function[0xd] : kNoLeaf);
}

void CPUID(qxInstruction_c *) {
  qx_cpu_c &c = qx_cpu;
  // Both inputs are fetched before any result is stored, since the results overwrite EAX and ECX.
  u32 function = c.get_reg32(0);
  u32 subleaf = c.get_reg32(1);
  u32 max_std = c.cpuid_std_function[0].eax;
  if (function < 0x80000000) {
    // An out-of-range function returns the highest standard leaf: with a limit of 3, function 0x20
    // gives leaf 3. The entry is read directly, so ECX plays no part even when that leaf is 0xd.
    if (function > max_std) return cpuid_result(c.cpuid_std_function[max_std]);
    if (function == 7) return c.cpuid_extended_cpuid_leaf(subleaf);
    if (function == 0xd) return c.cpuid_xsave_leaf(subleaf);
    return cpuid_result(c.cpuid_std_function[function]);
  }
  // This bound also protects the table index below: with a limit of 0x80000008, function
  // 0x80000009 falls back to the highest standard leaf.
  if (function > c.cpuid_ext_function[0].eax) return cpuid_result(c.cpuid_std_function[max_std]);
  cpuid_result(c.cpuid_ext_function[function - 0x80000000]);
}
