// The processor's saved state: one list of views bound to the fields of the processor, plus a
// few computed values (EFLAGS materialised from the lazy flags, selectors and access-rights bytes,
// and the processor's identity, which a restore only compares).

#include <cstdio>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/apic/lapic.h"
#include "cpu/apic/msr.h"
#include "cpu/fpu/i387.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"

namespace {

// Builds a tree of named parameters under "cpuN" through which the processor's state is read and
// written. register_state walks the processor and hands its larger groups to helper functions.
// Plain fields get a parameter holding the field's address, while derived values get a parameter
// with a save and a restore handler. These two handlers serve every computed value and tell them
// apart by parameter name, and segments by the name of the enclosing list. The names are therefore
// lookup keys as well as labels, and must agree between registration and handlers.
const char *const kSegNames[6] = {"ES", "CS", "SS", "DS", "FS", "GS"};

// The segment register whose list is the parameter's parent, or null.
qx_segment_reg_t *segment_of(qx_cpu_c *cpu, qx_param_c *param) {
  qx_param_c *parent = param->get_parent();
  const char *name = parent ? parent->get_name() : "";
  // The position in kSegNames is also the index into sregs, so reordering one without the other
  // would attach saved values to the wrong segment: "SS" is found at n = 2 and yields sregs[2].
  for (int n = 0; n < 6; n++) {
    if (std::strcmp(name, kSegNames[n]) == 0) return &cpu->sregs[n];
  }
  if (std::strcmp(name, "LDTR") == 0) return &cpu->ldtr;
  if (std::strcmp(name, "TR") == 0) return &cpu->tr;
  return nullptr;
}

// Each name passed to computed() needs a branch here and in param_restore_handler; a name that
// matches none ends in the panic.
s64 param_save_handler(void *devptr, qx_param_c *param) {
  qx_cpu_c *cpu = static_cast<qx_cpu_c *>(devptr);
  const char *name = param->get_name();
  if (std::strcmp(name, "cpu_version") == 0) return cpu->get_cpu_version_information();
  if (std::strcmp(name, "cpuid_std") == 0) return cpu->get_std_cpuid_features();
  if (std::strcmp(name, "cpuid_ext") == 0) return cpu->get_extended_cpuid_features();
  if (std::strcmp(name, "EFLAGS") == 0) return cpu->force_flags();
  if (std::strcmp(name, "selector") == 0 || std::strcmp(name, "ar_byte") == 0) {
    qx_segment_reg_t *seg = segment_of(cpu, param);
    if (seg == nullptr) return 0;
    // Only "selector" and "ar_byte" reach this point, so the first letter is enough to separate
    // them.
    return name[0] == 's' ? seg->selector.value : get_ar_byte(&seg->cache);
  }
  cpu->panic("Unknown param %s in param_save handler !", name);
  return 0;
}

// The identity values are compared and never written: state saved under a different version or
// feature set panics. The casts to u32 compare just the low 32 bits of the s64 that carries the
// value.
void param_restore_handler(void *devptr, qx_param_c *param, s64 val) {
  qx_cpu_c *cpu = static_cast<qx_cpu_c *>(devptr);
  const char *name = param->get_name();
  if (std::strcmp(name, "cpu_version") == 0) {
    if ((u32)val != cpu->get_cpu_version_information()) {
      cpu->panic("save/restore: CPU version mismatch");
    }
  } else if (std::strcmp(name, "cpuid_std") == 0) {
    if ((u32)val != cpu->get_std_cpuid_features()) cpu->panic("save/restore: CPUID mismatch");
  } else if (std::strcmp(name, "cpuid_ext") == 0) {
    if ((u32)val != cpu->get_extended_cpuid_features()) cpu->panic("save/restore: CPUID mismatch");
  } else if (std::strcmp(name, "EFLAGS") == 0) {
    cpu->setEFlags((u32)val);
  } else if (std::strcmp(name, "selector") == 0) {
    qx_segment_reg_t *seg = segment_of(cpu, param);
    if (seg == nullptr) return;
    parse_selector((u16)val, &seg->selector);
    // The mask drops the two RPL bits, so selectors 0 to 3 count as null and leave the cache
    // invalid, while 0x0008 or 0x000B marks it valid. The validity flag has no parameter of its
    // own; it is rederived here from the selector.
    seg->cache.valid = (val & 0xFFFC) ? SegValidCache : 0;
  } else if (std::strcmp(name, "ar_byte") == 0) {
    qx_segment_reg_t *seg = segment_of(cpu, param);
    if (seg != nullptr) set_ar_byte(&seg->cache, (u8)val);
  } else {
    cpu->panic("Unknown param %s in param_restore handler !", name);
  }
}

// Both field pointers are null because no single field backs the value; reads and writes go
// through the handlers, which get the processor back as devptr.
void computed(qx_cpu_c *cpu, qx_list_c *list, const char *name, s64 max) {
  qx_param_num_c *p = new qx_param_num_c(list, name, nullptr, nullptr, 0, max, 0);
  p->set_base(16);
  p->set_sr_handlers(cpu, param_save_handler, param_restore_handler);
}

// The list name must be one that segment_of knows. With any other, selector and ar_byte would be
// saved as 0 and ignored on restore, without a panic.
void segment_list(qx_cpu_c *cpu, qx_list_c *parent, const char *name, qx_segment_reg_t *seg,
                  bool with_l) {
  qx_list_c *list = new qx_list_c(parent, name, with_l ? 9 : 8);
  computed(cpu, list, "selector", 0xFFFF);
  new qx_shadow_num_c(list, "base", &seg->cache.u.segment.base, 16);
  new qx_shadow_num_c(list, "limit_scaled", &seg->cache.u.segment.limit_scaled, 16);
  computed(cpu, list, "ar_byte", 0xFF);
  // These descriptor flags lie outside the 8-bit access-rights byte, so ar_byte can't carry them
  // and each needs its own view.
  new qx_shadow_bool_c(list, "granularity", &seg->cache.u.segment.g);
  new qx_shadow_bool_c(list, "d_b", &seg->cache.u.segment.d_b);
  if (with_l) new qx_shadow_bool_c(list, "l", &seg->cache.u.segment.l);
  new qx_shadow_bool_c(list, "avl", &seg->cache.u.segment.avl);
}

// GDTR and IDTR have no selector or access rights, so two plain views describe them fully and no
// handler is involved.
void global_table_list(qx_list_c *parent, const char *name, qx_global_segment_reg_t *reg) {
  qx_list_c *list = new qx_list_c(parent, name, 2);
  new qx_shadow_num_c(list, "base", &reg->base, 16);
  new qx_shadow_num_c(list, "limit", &reg->limit, 16);
}

void msr_list(qx_cpu_c *c, qx_list_c *parent) {
  qx_list_c *list = new qx_list_c(parent, "MSR", 45);
  new qx_shadow_num_c(list, "apicbase", &c->apicbase, 16);
  new qx_shadow_num_c(list, "EFER", &c->EFER, 16);
  new qx_shadow_num_c(list, "star", &c->star, 16);
  new qx_shadow_num_c(list, "lstar", &c->lstar, 16);
  new qx_shadow_num_c(list, "cstar", &c->cstar, 16);
  new qx_shadow_num_c(list, "fmask", &c->fmask, 16);
  new qx_shadow_num_c(list, "kernelgsbase", &c->kernelgsbase, 16);
  new qx_shadow_num_c(list, "tsc_aux", &c->tsc_aux, 16);
  new qx_shadow_num_c(list, "tsc_last_reset", &c->tsc_last_reset, 16);
  new qx_shadow_num_c(list, "sysenter_cs_msr", &c->sysenter_cs_msr, 16);
  new qx_shadow_num_c(list, "sysenter_esp_msr", &c->sysenter_esp_msr, 16);
  new qx_shadow_num_c(list, "sysenter_eip_msr", &c->sysenter_eip_msr, 16);
  char name[24];
  // Base and mask registers alternate in mtrrphys: pair n = 3 has its base at index 6 and its mask
  // at index 7.
  for (int n = 0; n < 8; n++) {
    std::snprintf(name, sizeof(name), "mtrrphysbase%d", n);
    new qx_shadow_num_c(list, name, &c->mtrrphys[2 * n], 16);
    std::snprintf(name, sizeof(name), "mtrrphysmask%d", n);
    new qx_shadow_num_c(list, name, &c->mtrrphys[2 * n + 1], 16);
  }
  new qx_shadow_num_c(list, "mtrrfix64k_00000", &c->mtrrfix64k_00000, 16);
  new qx_shadow_num_c(list, "mtrrfix16k_80000", &c->mtrrfix16k[0], 16);
  new qx_shadow_num_c(list, "mtrrfix16k_a0000", &c->mtrrfix16k[1], 16);
  for (int n = 0; n < 8; n++) {
    // Each of these registers covers 32 KB, and the name carries its start address: n = 3 gives
    // 0xc0000 + 0x18000, hence "mtrrfix4k_d8000".
    std::snprintf(name, sizeof(name), "mtrrfix4k_%05x", 0xc0000 + n * 0x8000);
    new qx_shadow_num_c(list, name, &c->mtrrfix4k[n], 16);
  }
  new qx_shadow_num_c(list, "pat", &c->pat, 16);
  new qx_shadow_num_c(list, "mtrr_deftype", &c->mtrr_deftype, 16);
}

void sse_list(qx_cpu_c *c, qx_list_c *parent) {
  // The capacity is mxcsr plus two 64-bit halves for each of 16 registers: 1 + 2 * 16 = 33.
  qx_list_c *list = new qx_list_c(parent, "SSE", 33);
  new qx_shadow_num_c(list, "mxcsr", &c->mxcsr, 16);
  char name[16];
  for (int n = 0; n < 16; n++) {
    std::snprintf(name, sizeof(name), "xmm%02d_1", n);
    new qx_shadow_num_c(list, name, &c->xmm[n].xmm_u64[1], 16);
    std::snprintf(name, sizeof(name), "xmm%02d_0", n);
    new qx_shadow_num_c(list, name, &c->xmm[n].xmm_u64[0], 16);
  }
}

}  // namespace

// Without a simulator interface or a root list this returns with nothing registered. The views
// hold addresses inside this object, so it must stay in place as long as they are used.
void qx_cpu_c::register_state() {
  qx_list_c *root = SIM ? SIM->get_mirvo_root() : nullptr;
  if (root == nullptr) return;
  char name[16];
  std::snprintf(name, sizeof(name), "cpu%d", cpu_id);
  qx_list_c *list = new qx_list_c(root, name, 76);

  computed(this, list, "cpu_version", 0xFFFFFFFF);
  computed(this, list, "cpuid_std", 0xFFFFFFFF);
  computed(this, list, "cpuid_ext", 0xFFFFFFFF);
  new qx_shadow_num_c(list, "isa_extensions_bitmask", &isa_extensions_bitmask, 16);
  new qx_shadow_num_c(list, "cpu_mode", &cpu_mode, 10);
  new qx_shadow_num_c(list, "activity_state", &activity_state, 16);
  new qx_shadow_num_c(list, "inhibit_mask", &inhibit_mask, 16);
  new qx_shadow_num_c(list, "debug_trap", &debug_trap, 16);

  static const char *const kRegs[] = {"RAX", "RBX", "RCX", "RDX", "RSP", "RBP", "RSI", "RDI", "R8",
                                      "R9",  "R10", "R11", "R12", "R13", "R14", "R15", "RIP"};
  // Slots follow the x86 register encoding, while the names run RAX, RBX, RCX, RDX: "RBX" at i = 1
  // maps to slot 3. RIP is slot 17, since 16 is the temporary for memory forms; neither that nor
  // the zero slot 18 is saved. Both arrays must keep the same length and order.
  static const int kSlots[] = {0, 3, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17};
  for (int i = 0; i < 17; i++) new qx_shadow_num_c(list, kRegs[i], &reg_file[kSlots[i]], 16);
  // A plain view of the field could give stale arithmetic flags, because bits set in lazy_mask are
  // still held in the lazy operands and result rather than in EFLAGS.
  computed(this, list, "EFLAGS", 0xFFFFFFFF);

  for (int n = 0; n < 4; n++) {
    std::snprintf(name, sizeof(name), "DR%d", n);
    new qx_shadow_num_c(list, name, &dr[n], 16);
  }
  new qx_shadow_num_c(list, "DR6", &dr6, 16);
  new qx_shadow_num_c(list, "DR7", &dr7, 16);
  new qx_shadow_num_c(list, "CR0", &cr0, 16);
  new qx_shadow_num_c(list, "CR2", &cr2, 16);
  new qx_shadow_num_c(list, "CR3", &cr3, 16);
  new qx_shadow_num_c(list, "CR4", &cr4, 16);

  // The lists take their names from the same table that segment_of searches, which keeps the
  // lookup and the sregs index in step.
  for (int n = 0; n < 6; n++) segment_list(this, list, kSegNames[n], &sregs[n], true);
  global_table_list(list, "GDTR", &gdtr);
  global_table_list(list, "IDTR", &idtr);
  // LDTR and TR hold system segments, which have no long-mode code bit, so "l" is left out.
  segment_list(this, list, "LDTR", &ldtr, false);
  segment_list(this, list, "TR", &tr, false);
  new qx_shadow_num_c(list, "smbase", &smbase, 16);

  qx_list_c *pdptr = new qx_list_c(list, "PDPTR_CACHE", 5);
  new qx_shadow_bool_c(pdptr, "valid", &PDPTR_CACHE.valid);
  for (int n = 0; n < 4; n++) {
    std::snprintf(name, sizeof(name), "entry%d", n);
    new qx_shadow_num_c(pdptr, name, &PDPTR_CACHE.entry[n], 16);
  }

  msr_list(this, list);
  qx_register_user_msr_state(list);
  FPU_register_state(list);
  sse_list(this, list);
  // A processor without a local APIC simply has no such entries in its list.
  if (lapic) lapic->register_state(list);

  // Pending events are part of the state: repeat_elements, for one, tests async_event to decide
  // whether a repeated string instruction must yield and restart.
  new qx_shadow_num_c(list, "async_event", &async_event, 16);
  new qx_shadow_bool_c(list, "INTR", &INTR);
  new qx_shadow_bool_c(list, "in_smm", &in_smm);
  new qx_shadow_bool_c(list, "disable_SMI", &disable_SMI);
  new qx_shadow_bool_c(list, "pending_SMI", &pending_SMI);
  new qx_shadow_bool_c(list, "disable_NMI", &disable_NMI);
  new qx_shadow_bool_c(list, "pending_NMI", &pending_NMI);
  new qx_shadow_bool_c(list, "disable_INIT", &disable_INIT);
  new qx_shadow_bool_c(list, "pending_INIT", &pending_INIT);
  new qx_shadow_bool_c(list, "trace", &trace);
  new qx_shadow_bool_c(list, "ignore_bad_msrs", &ignore_bad_msrs);
  new qx_shadow_num_c(list, "XCR0", &XCR0, 16);
}
