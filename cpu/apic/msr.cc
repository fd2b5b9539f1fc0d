// RDMSR and WRMSR: the architectural model-specific registers with their validity rules, the
// registers described in the user's MSR file and the time-stamp counter.
// MTRR and PAT values are stored and read back only; they do not change how memory is accessed.

#include "cpu/apic/msr.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cpu/apic/apic.h"
#include "cpu/cpu.h"
#include "frame/paramtree.h"
#include "platform/pc_system.h"

namespace {

// Architectural MSR numbers.
constexpr u32 MSR_TSC = 0x10;
constexpr u32 MSR_APICBASE = 0x1b;
constexpr u32 MSR_MTRRCAP = 0xfe;
constexpr u32 MSR_SYSENTER_CS = 0x174;
constexpr u32 MSR_SYSENTER_ESP = 0x175;
constexpr u32 MSR_SYSENTER_EIP = 0x176;
// The sixteen numbers 200h to 20Fh alternate between base and mask: an even number is the base of
// range (n - 200h) / 2 and the odd number after it is that range's mask. So 205h is the mask of
// range 2.
constexpr u32 MSR_MTRRPHYSBASE0 = 0x200;
constexpr u32 MSR_MTRRPHYSMASK7 = 0x20f;
constexpr u32 MSR_MTRRFIX64K_00000 = 0x250;
constexpr u32 MSR_MTRRFIX16K_80000 = 0x258;
constexpr u32 MSR_MTRRFIX16K_A0000 = 0x259;
constexpr u32 MSR_MTRRFIX4K_C0000 = 0x268;
constexpr u32 MSR_MTRRFIX4K_F8000 = 0x26f;
constexpr u32 MSR_PAT = 0x277;
constexpr u32 MSR_MTRR_DEFTYPE = 0x2ff;
constexpr u32 MSR_EFER = 0xc0000080;
constexpr u32 MSR_STAR = 0xc0000081;
constexpr u32 MSR_LSTAR = 0xc0000082;
constexpr u32 MSR_CSTAR = 0xc0000083;
constexpr u32 MSR_FMASK = 0xc0000084;
constexpr u32 MSR_FSBASE = 0xc0000100;
constexpr u32 MSR_GSBASE = 0xc0000101;
constexpr u32 MSR_KERNELGSBASE = 0xc0000102;
constexpr u32 MSR_TSC_AUX = 0xc0000103;

constexpr u64 kMaxPhyAddr = 0xffffffffffull;  // 40-bit physical addresses
// LMA is in this mask so that software may write back a value it has just read; wrmsr accepts the
// bit but does not store it.
constexpr u32 kEferSupported = 0x4d01;        // SCE, LME, LMA, NXE, FFXSR

// Owner of the records that qx_cpu.msrs points to.
std::vector<std::unique_ptr<user_msr_t>> user_msr_pool;

// Shifting left and then arithmetically right by 16 copies bit 47 into bits 48 to 63; a canonical
// address is unchanged by that. 00007FFFFFFFFFFFh passes, while 0000800000000000h becomes
// FFFF800000000000h and fails.
bool canonical(u64 v) {
  return (u64)(((s64)v << 16) >> 16) == v;
}

u32 hi32(u64 v) {
  return (u32)(v >> 32);
}

u32 lo32(u64 v) {
  return (u32)v;
}

// The table covers only 0 to FFFh, so numbers in the C0000000h block must be turned away before
// the lookup. A null result means either out of range or not defined by the user's file.
user_msr_t *user_msr(u32 index) {
  if (index > 0xfff) return nullptr;
  return static_cast<user_msr_t *>(qx_cpu.msrs[index]);
}

}  // namespace

bool isMemTypeValidMTRR(unsigned type) {
  switch (type) {
    case 0:  // UC
    case 1:  // WC
    case 4:  // WT
    case 5:  // WP
    case 6:  // WB
      return true;
    default: return false;
  }
}

static bool isMemTypeValidPAT(unsigned type) {
  return type == 7 || isMemTypeValidMTRR(type);  // 7 = UC-
}

// The register holds eight one-byte entries. The whole byte is checked, so a reserved upper bit in
// an entry fails as well as an unknown type: 06h passes, 86h does not.
bool isValidMSR_PAT(u64 pat) {
  for (unsigned n = 0; n < 8; n++) {
    if (!isMemTypeValidPAT((pat >> (8 * n)) & 0xff)) return false;
  }
  return true;
}

// Each byte gives the type of one of eight sub-ranges. Type 7, which the PAT check accepts, is
// refused here.
bool isValidMSR_FixedMTRR(u64 fixed) {
  for (unsigned n = 0; n < 8; n++) {
    if (!isMemTypeValidMTRR((fixed >> (8 * n)) & 0xff)) return false;
  }
  return true;
}

u64 qx_cpu_c::get_TSC() {
  return qx_pc_system.elapsed_ticks() - tsc_last_reset;
}

// The counter is never stored; only its offset from the elapsed ticks is. Writing 400 when 1000
// ticks have elapsed stores 600, and a read at tick 1250 then gives 650.
void qx_cpu_c::set_TSC(u64 value) {
  tsc_last_reset = qx_pc_system.elapsed_ticks() - value;
}

// On false *msr is left untouched and the RDMSR handler raises #GP. The numbers in the switch are
// tried first, so a user record with the same number as one of them is not reached.
bool qx_cpu_c::rdmsr(u32 index, u64 *msr) {
  // Dropping the top two bits lets through the first 4096 numbers of each of the four blocks
  // starting at 0, 40000000h, 80000000h and C0000000h. Any other number fails even when
  // ignore_bad_msrs is set.
  if ((index & 0x3fffffff) > 0xfff) return false;
  u64 val64 = 0;
  switch (index) {
    case MSR_TSC: val64 = get_TSC(); break;
    case MSR_APICBASE:
      val64 = apicbase;
      info("RDMSR: Read %08x:%08x from MSR_APICBASE", hi32(val64), lo32(val64));
      break;
    case MSR_MTRRCAP: val64 = 0x508; break;  // 8 variable ranges, fixed ranges, WC
    case MSR_SYSENTER_CS:
    case MSR_SYSENTER_ESP:
    case MSR_SYSENTER_EIP: {
      static const char *const names[3] = {"MSR_SYSENTER_CS", "MSR_SYSENTER_ESP",
                                           "MSR_SYSENTER_EIP"};
      // Bit 11 of CPUID leaf 1 EDX reports SYSENTER support. Without it the access fails, unless
      // ignore_bad_msrs is set, in which case the stored value is still returned.
      if (!(cpuid_std_function[1].edx & 0x800)) {
        error("RDMSR %s: SYSENTER/SYSEXIT feature not enabled !", names[index - MSR_SYSENTER_CS]);
        if (!ignore_bad_msrs) return false;
      }
      if (index == MSR_SYSENTER_CS)
        val64 = sysenter_cs_msr;
      else if (index == MSR_SYSENTER_ESP)
        val64 = sysenter_esp_msr;
      else
        val64 = sysenter_eip_msr;
      break;
    }
    case MSR_MTRRFIX64K_00000: val64 = mtrrfix64k_00000; break;
    case MSR_MTRRFIX16K_80000:
    case MSR_MTRRFIX16K_A0000: val64 = mtrrfix16k[index - MSR_MTRRFIX16K_80000]; break;
    case MSR_PAT: val64 = pat; break;
    case MSR_MTRR_DEFTYPE: val64 = mtrr_deftype; break;
    case MSR_EFER: val64 = EFER; break;
    case MSR_STAR: val64 = star; break;
    case MSR_LSTAR: val64 = lstar; break;
    case MSR_CSTAR: val64 = cstar; break;
    case MSR_FMASK: val64 = fmask; break;
    // FS.base and GS.base have no storage of their own: these numbers read and write the base in
    // the segment register's cache, so both views agree at once.
    case MSR_FSBASE: val64 = sregs[QX_SEG_REG_FS].cache.u.segment.base; break;
    case MSR_GSBASE: val64 = sregs[QX_SEG_REG_GS].cache.u.segment.base; break;
    case MSR_KERNELGSBASE: val64 = kernelgsbase; break;
    case MSR_TSC_AUX: val64 = tsc_aux; break;
    default:
      if (index >= MSR_MTRRPHYSBASE0 && index <= MSR_MTRRPHYSMASK7) {
        val64 = mtrrphys[index - MSR_MTRRPHYSBASE0];
      } else if (index >= MSR_MTRRFIX4K_C0000 && index <= MSR_MTRRFIX4K_F8000) {
        val64 = mtrrfix4k[index - MSR_MTRRFIX4K_C0000];
      } else if (user_msr_t *m = user_msr(index)) {
        val64 = m->val64;
      } else {
        error("RDMSR: Unknown register %#x", index);
        if (!ignore_bad_msrs) return false;
        val64 = 0;
      }
      break;
  }
  ldebug("RDMSR: read %08x:%08x from MSR %x", hi32(val64), lo32(val64), index);
  *msr = val64;
  return true;
}

// Returns false only for a value that must raise #GP. A write while the APIC is already off is
// accepted and dropped, so it reports success.
bool qx_cpu_c::relocate_apic(u64 val_64) {
  // Once the global enable bit is clear, the APIC stays off until the next reset.
  if (!(apicbase & 0x800)) {
    info("WRMSR: MSR_APICBASE APIC global enable bit cleared !");
    return true;
  }
  info("WRMSR: wrote %08x:%08x to MSR_APICBASE", hi32(val_64), lo32(val_64));
  if (val_64 > kMaxPhyAddr) {
    error("relocate_apic: invalid physical address");
    return false;
  }
  // The mask leaves bits 8 and 11 writable below the page address: the bootstrap-processor flag
  // and the global enable. FEE00900h is accepted, FEE00C00h is not because of bit 10.
  if (val_64 & 0x6ff) {
    error("relocate_apic: attempt to set reserved bits");
    return false;
  }
  // The processor's copy and the APIC's own base change together: rdmsr reads the copy, while the
  // APIC decodes its register page from its own base.
  apicbase = val_64;
  lapic->set_base(val_64);
  TLB_flush();  // the register page may move away from a cached translation
  // CPUID must stop reporting an APIC once it is switched off, so the feature bit is cleared in
  // the standard leaf and in its extended counterpart. Nothing in this function sets it again.
  if (!(val_64 & 0x800)) {
    cpuid_std_function[1].edx &= ~(1u << 9);
    cpuid_ext_function[1].edx &= ~(1u << 9);
  }
  return true;
}

// Each case checks the value before storing it, so a refused write leaves the register as it was.
// False makes the WRMSR handler raise #GP.
bool qx_cpu_c::wrmsr(u32 index, u64 val_64) {
  ldebug("WRMSR: write %08x:%08x to MSR %x", hi32(val_64), lo32(val_64), index);
  if ((index & 0x3fffffff) > 0xfff) return false;

  switch (index) {
    case MSR_TSC:
      info("WRMSR: write 0x%08x%08x to MSR_TSC", hi32(val_64), lo32(val_64));
      set_TSC(val_64);
      return true;
    case MSR_APICBASE: return relocate_apic(val_64);
    case MSR_MTRRCAP: error("WRMSR: MTRRCAP is read only MSR"); return false;
    case MSR_SYSENTER_CS:
      if (!(cpuid_std_function[1].edx & 0x800)) {
        error("WRMSR MSR_SYSENTER_CS: SYSENTER/SYSEXIT feature not enabled !");
        if (!ignore_bad_msrs) return false;
      }
      sysenter_cs_msr = lo32(val_64);
      return true;
    case MSR_SYSENTER_ESP:
    case MSR_SYSENTER_EIP: {
      bool esp = index == MSR_SYSENTER_ESP;
      if (!(cpuid_std_function[1].edx & 0x800)) {
        error("WRMSR %s: SYSENTER/SYSEXIT feature not enabled !",
              esp ? "MSR_SYSENTER_ESP" : "MSR_SYSENTER_EIP");
        if (!ignore_bad_msrs) return false;
      }
      // ignore_bad_msrs excuses the absent feature only; a non-canonical address is refused
      // whatever that setting is.
      if (!canonical(val_64)) {
        error("WRMSR: attempt to write non-canonical value to %s !",
              esp ? "MSR_SYSENTER_ESP" : "MSR_SYSENTER_EIP");
        return false;
      }
      (esp ? sysenter_esp_msr : sysenter_eip_msr) = val_64;
      return true;
    }
    case MSR_MTRRFIX64K_00000:
      if (!isValidMSR_FixedMTRR(val_64)) {
        error("WRMSR: attempt to write invalid Memory Type to MSR_MTRRFIX64K_00000 !");
        return false;
      }
      mtrrfix64k_00000 = val_64;
      return true;
    case MSR_MTRRFIX16K_80000:
    case MSR_MTRRFIX16K_A0000:
      if (!isValidMSR_FixedMTRR(val_64)) {
        error("WRMSR: attempt to write invalid Memory Type to MSR_MTRRFIX16K regsiter !");
        return false;
      }
      mtrrfix16k[index - MSR_MTRRFIX16K_80000] = val_64;
      return true;
    case MSR_PAT:
      if (!isValidMSR_PAT(val_64)) {
        error("WRMSR: attempt to write invalid Memory Type to MSR_PAT");
        return false;
      }
      pat = val_64;
      return true;
    case MSR_MTRR_DEFTYPE:
      if (!isMemTypeValidMTRR(val_64 & 0xff)) {
        error("WRMSR: attempt to write invalid Memory Type to MSR_MTRR_DEFTYPE");
        return false;
      }
      // Besides the type byte, only bits 10 and 11 (fixed-range enable and MTRR enable) may be
      // set. This check also guarantees that the cast to 16 bits below loses nothing: C06h is
      // stored whole, 1006h is refused.
      if (hi32(val_64) || (lo32(val_64) & ~0xcffu)) {
        error("WRMSR: attempt to reserved bits in MSR_MTRR_DEFTYPE");
        return false;
      }
      mtrr_deftype = (u16)val_64;
      return true;
    case MSR_EFER:
      if (val_64 & ~(u64)kEferSupported) {
        error("WRMSR: attempt to set reserved bits of EFER MSR !");
        return false;
      }
      // The XOR picks out a change of LME, so with paging on, a write that keeps LME at its
      // current value still succeeds and can alter the other bits.
      if (((EFER ^ (u32)val_64) & 0x100) && (cr0 & 0x80000000)) {
        error("WRMSR: attempt to change LME when CR0.PG=1");
        return false;
      }
      // LMA follows the paging switch; it is never written here.
      EFER = ((u32)val_64 & 0x4901) | (EFER & 0x400);
      return true;
    case MSR_STAR: star = val_64; return true;
    case MSR_LSTAR:
    case MSR_CSTAR:
    case MSR_FSBASE:
    case MSR_GSBASE:
    case MSR_KERNELGSBASE: {
      if (!canonical(val_64)) {
        const char *name = index == MSR_LSTAR    ? "MSR_LSTAR"
                           : index == MSR_CSTAR  ? "MSR_CSTAR"
                           : index == MSR_FSBASE ? "MSR_FSBASE"
                           : index == MSR_GSBASE ? "MSR_GSBASE"
                                                 : "MSR_KERNELGSBASE";
        error("WRMSR: attempt to write non-canonical value to %s !", name);
        return false;
      }
      if (index == MSR_LSTAR)
        lstar = val_64;
      else if (index == MSR_CSTAR)
        cstar = val_64;
      else if (index == MSR_FSBASE)
        sregs[QX_SEG_REG_FS].cache.u.segment.base = val_64;
      else if (index == MSR_GSBASE)
        sregs[QX_SEG_REG_GS].cache.u.segment.base = val_64;
      else
        kernelgsbase = val_64;
      return true;
    }
    // Only the low half is kept; set upper bits are dropped without an error, as they are for
    // TSC_AUX.
    case MSR_FMASK: fmask = lo32(val_64); return true;
    case MSR_TSC_AUX: tsc_aux = lo32(val_64); return true;
    default: break;
  }

  if (index >= MSR_MTRRPHYSBASE0 && index <= MSR_MTRRPHYSMASK7) {
    if (val_64 > kMaxPhyAddr) {
      error("WRMSR[0x%08x]: attempt to write invalid phy addr to variable range MTRR %08x:%08x",
            index, hi32(val_64), lo32(val_64));
      return false;
    }
    // Even numbers are bases. All twelve low bits are taken as the type, so reserved bits 8 to 11
    // are caught by the same test: 006h passes, while 106h fails.
    if (!(index & 1)) {
      u32 type = lo32(val_64) & 0xfff;
      if (type > 6 || !isMemTypeValidMTRR(type)) {
        error("WRMSR: attempt to write invalid Memory Type to QX_MSR_MTRRPHYSBASE");
        return false;
      }
    } else if (val_64 & 0x7ff) {
      error("WRMSR[0x%08x]: variable range MTRR reserved bits violation %08x:%08x", index,
            hi32(val_64), lo32(val_64));
      return false;
    }
    // Bit 11, the valid flag of a mask register, is outside the 7FFh test above and so is stored
    // along with the mask.
    mtrrphys[index - MSR_MTRRPHYSBASE0] = val_64;
    return true;
  }
  if (index >= MSR_MTRRFIX4K_C0000 && index <= MSR_MTRRFIX4K_F8000) {
    if (!isValidMSR_FixedMTRR(val_64)) {
      error("WRMSR: attempt to write invalid Memory Type to fixed memory range MTRR !");
      return false;
    }
    mtrrfix4k[index - MSR_MTRRFIX4K_C0000] = val_64;
    return true;
  }

  if (user_msr_t *m = user_msr(index)) {
    // Ignored bits keep their old value and the rest come from the write. With a current value of
    // 1234h and ignored bits 00FFh, writing ABCDh gives AB34h. The checks below see this merged
    // value, so ignored bits cannot cause a fault.
    u64 next = (m->val64 & m->ignored) | (val_64 & ~m->ignored);
    bool ok;
    switch (m->type) {
      case QX_MSR_TYPE_LINEAR: ok = canonical(next); break;
      case QX_MSR_TYPE_PHYSICAL: ok = (next >> 40) == 0; break;
      // For a plain register, a reserved bit faults only if the write would change it; writing
      // back the value just read succeeds. The other two types do not consult the reserved mask.
      default: ok = ((m->val64 ^ next) & m->reserved) == 0; break;
    }
    if (!ok) {
      error("WRMSR: Write failed to MSR %#x - #GP fault", index);
      return false;
    }
    m->val64 = next;
    return true;
  }
  error("WRMSR: Unknown register %#x", index);
  // With ignore_bad_msrs set, a write to an unknown register counts as done but is stored nowhere,
  // and rdmsr answers 0 for that number.
  return ignore_bad_msrs != 0;
}

// The privilege check comes before the register number is looked at, so a less privileged program
// gets the same #GP for known and unknown registers.
void RDMSR(qxInstruction_c *) {
  qx_cpu_c &c = qx_cpu;
  if (!c.real_mode() && c.CPL() != 0) {
    c.error("RDMSR: CPL != 0 not in real mode");
    c.exception(QX_GP_EXCEPTION, 0);
  }
  u64 val64;
  if (!c.rdmsr(c.get_reg32(1), &val64)) c.exception(QX_GP_EXCEPTION, 0);
  // The result is split over registers 0 and 2 (EAX and EDX). The 64-bit setter receives a
  // zero-extended half, which clears the upper 32 bits of both.
  c.set_reg64(0, lo32(val64));
  c.set_reg64(2, hi32(val64));
}

void WRMSR(qxInstruction_c *) {
  qx_cpu_c &c = qx_cpu;
  if (!c.real_mode() && c.CPL() != 0) {
    c.error("WRMSR: CPL != 0 not in real mode");
    c.exception(QX_GP_EXCEPTION, 0);
  }
  // EDX supplies the high half and EAX the low half. The widening cast must come before the shift,
  // as a 32-bit value cannot be shifted by 32.
  u64 val64 = ((u64)c.get_reg32(2) << 32) | c.get_reg32(0);
  if (!c.wrmsr(c.get_reg32(1), val64)) c.exception(QX_GP_EXCEPTION, 0);
}

// Replaces the whole set of user registers. Each record lives in the pool and the processor's
// table only borrows its pointer.
int qx_load_msr_file(const char *path) {
  // Records of an earlier load are forgotten.
  for (auto &r : user_msr_pool) {
    // Table slots are cleared before the pool frees the records, otherwise they would dangle. The
    // comparison spares a slot that no longer points to this pool's record.
    if (qx_cpu.msrs[r->index] == r.get()) qx_cpu.msrs[r->index] = nullptr;
  }
  user_msr_pool.clear();
  // This comes after the clearing, so a null or empty path still removes the registers of an
  // earlier load.
  if (!path || !*path) return -1;
  FILE *fd = fopen(path, "r");
  if (!fd) return -1;

  int retval = 0;
  int line = 0;
  char buf[512];
  while (fgets(buf, sizeof(buf), fd)) {
    line++;
    size_t len = strlen(buf);
    if (len > 0 && iscntrl((unsigned char)buf[len - 1])) buf[--len] = 0;
    if (len == 0 || buf[0] == '#') continue;

    unsigned index;
    int type;
    u32 reset_hi, reset_lo, rsrv_hi, rsrv_lo, ignr_hi, ignr_lo;
    retval = sscanf(buf, "%x %d %08x %08x %08x %08x %08x %08x", &index, &type, &reset_hi, &reset_lo,
                    &rsrv_hi, &rsrv_lo, &ignr_hi, &ignr_lo);
    // All eight fields are required: number, type, then reset, reserved and ignored values, each
    // with the high half first. Records made from earlier lines stay defined.
    if (retval < 8) {
      qx_cpu.panic("%s:%d > error parsing MSRs config file!", path, line);
      fclose(fd);
      return -1;
    }
    if (index > 0xfff) {
      qx_cpu.panic("%s:%d > MSR index is too big !", path, line);
      continue;
    }
    // The first definition of a number stays in force; a repeated line is skipped if panic
    // returns.
    if (qx_cpu.msrs[index]) {
      qx_cpu.panic("%s:%d > MSR[0x%03x] is already defined!", path, line, index);
      continue;
    }
    // The type is read as a signed number so that a negative one is caught here, before the cast
    // to u32.
    if (type < 0 || type > QX_MSR_TYPE_PHYSICAL) {
      qx_cpu.panic("%s:%d > MSR[0x%03x] unknown type !", path, line, index);
      continue;
    }
    qx_cpu.info("loaded MSR[0x%03x] type=%d %08x:%08x %08x:%08x %08x:%08x", index, type, reset_hi,
                reset_lo, rsrv_hi, rsrv_lo, ignr_hi, ignr_lo);
    auto m = std::make_unique<user_msr_t>();
    m->index = index;
    m->type = (u32)type;
    m->reset = ((u64)reset_hi << 32) | reset_lo;
    m->val64 = m->reset;
    m->reserved = ((u64)rsrv_hi << 32) | rsrv_lo;
    m->ignored = ((u64)ignr_hi << 32) | ignr_lo;
    // Moving the unique_ptr into the pool does not move the record, so this pointer stays valid
    // even when the vector grows.
    qx_cpu.msrs[index] = m.get();
    user_msr_pool.push_back(std::move(m));
  }
  fclose(fd);
  return retval;
}

bool qx_cpu_c::load_MSRs(const char *path) {
  // A file with only blank lines and comments gives 0 and therefore counts as loaded.
  return qx_load_msr_file(path) >= 0;
}

void qx_reset_user_msrs() {
  // The reset value is copied directly, without the type, reserved or ignored rules that apply to
  // a WRMSR.
  for (auto &r : user_msr_pool) r->val64 = r->reset;
}

// The list is built from the pool as it stands, so the MSR file has to be loaded before this is
// called.
void qx_register_user_msr_state(qx_list_c *parent) {
  if (user_msr_pool.empty()) return;
  qx_list_c *list = new qx_list_c(parent, "USER_MSR", (int)user_msr_pool.size());
  char name[16];
  for (auto &r : user_msr_pool) {
    snprintf(name, sizeof(name), "msr_0x%03x", r->index);
    qx_list_c *m = new qx_list_c(list, name, 6);
    // The index places the record in the MSR table and the type picks its write check: a restore
    // takes neither from the file beyond the values the MSR file gave.
    (new qx_shadow_num_c(m, "index", &r->index, 16))->set_range(r->index, r->index);
    (new qx_shadow_num_c(m, "type", &r->type, 10))->set_range(0, QX_MSR_TYPE_PHYSICAL);
    new qx_shadow_num_c(m, "val64", &r->val64, 16);
    new qx_shadow_num_c(m, "reset", &r->reset, 16);
    new qx_shadow_num_c(m, "reserved", &r->reserved, 16);
    new qx_shadow_num_c(m, "ignored", &r->ignored, 16);
  }
}
