#pragma once
// The processor: one IA-32 / x86-64 CPU with its register state, lazily evaluated arithmetic
// flags, segment caches, TLB, decoded-instruction trace cache and main loop.
//
// There is exactly one processor, the global object `qx_cpu`. Its state is public so that the
// instruction handlers (free functions bound through QxOpcodesTable) reach it directly. Guest
// faults are raised with exception(), which delivers the fault and leaves the running handler
// with a long jump back into cpu_loop (outside cpu_loop it throws qx_guest_fault_t instead).
// Code that runs inside an instruction (handlers, accessors, processor members) must therefore
// hold no object with a destructor; tests/cpu/unwind_test.cc checks this.

#include "cpu/instr.h"
#include "frame/logio.h"
#include "frame/types.h"
#include "platform/page_stamps.h"

class qx_local_apic_c;

// ---------------------------------------------------------------------------------------------
// Modes, segments and EFLAGS bits.

#define QX_MODE_IA32_REAL 0
#define QX_MODE_IA32_V8086 1
#define QX_MODE_IA32_PROTECTED 2
#define QX_MODE_LONG_COMPAT 3
#define QX_MODE_LONG_64 4

#define QX_SEG_REG_ES 0
#define QX_SEG_REG_CS 1
#define QX_SEG_REG_SS 2
#define QX_SEG_REG_DS 3
#define QX_SEG_REG_FS 4
#define QX_SEG_REG_GS 5
#define QX_SEG_REG_NULL 7

#define QX_EFLAGS_CF 0x00000001
#define QX_EFLAGS_PF 0x00000004
#define QX_EFLAGS_AF 0x00000010
#define QX_EFLAGS_ZF 0x00000040
#define QX_EFLAGS_SF 0x00000080
#define QX_EFLAGS_TF 0x00000100
#define QX_EFLAGS_IF 0x00000200
#define QX_EFLAGS_DF 0x00000400
#define QX_EFLAGS_OF 0x00000800
#define QX_EFLAGS_IOPL 0x00003000
#define QX_EFLAGS_NT 0x00004000
#define QX_EFLAGS_RF 0x00010000
#define QX_EFLAGS_VM 0x00020000
#define QX_EFLAGS_AC 0x00040000
#define QX_EFLAGS_VIF 0x00080000
#define QX_EFLAGS_VIP 0x00100000
#define QX_EFLAGS_ID 0x00200000
#define QX_EFLAGS_OSZAPC 0x000008d5
#define QX_EFLAGS_OSZAP 0x000008d4

// Feature bits of isa_extensions_bitmask.
#define QX_ISA_X87 0x1
#define QX_ISA_486 0x2
#define QX_ISA_PENTIUM 0x4
#define QX_ISA_P6 0x8
#define QX_ISA_MMX 0x10
#define QX_ISA_3DNOW 0x20
#define QX_ISA_FXSAVE_FXRSTOR 0x40
#define QX_ISA_SYSENTER_SYSEXIT 0x80
#define QX_ISA_CLFLUSH 0x100
#define QX_ISA_SSE 0x200
#define QX_ISA_SSE2 0x400
#define QX_ISA_SSE3 0x800
#define QX_ISA_SSSE3 0x1000
#define QX_ISA_SSE4_1 0x2000
#define QX_ISA_SSE4_2 0x4000
#define QX_ISA_MONITOR_MWAIT 0x10000
#define QX_ISA_VMX 0x20000
#define QX_ISA_XSAVE 0x100000
#define QX_ISA_AES_PCLMULQDQ 0x400000
#define QX_ISA_MOVBE 0x800000
#define QX_ISA_FSGSBASE 0x1000000
#define QX_ISA_X86_64 0x8000000

// async_event bit that only ends the current trace.
#define QX_STOP_TRACE 0x80000000u
// async_event bit: the ticks charged ahead for a trace were settled (see qx_pc_system_c).
#define QX_TICK_DEBT 0x40000000u

// Activity states.
#define QX_ACTIVITY_STATE_ACTIVE 0
#define QX_ACTIVITY_STATE_HLT 1
#define QX_ACTIVITY_STATE_SHUTDOWN 2
#define QX_ACTIVITY_STATE_WAIT_FOR_SIPI 3
#define QX_ACTIVITY_STATE_MWAIT 4
#define QX_ACTIVITY_STATE_MWAIT_IF 5

// inhibit_mask bits.
#define QX_INHIBIT_INTERRUPTS 0x1
#define QX_INHIBIT_DEBUG 0x2
#define QX_INHIBIT_INTERRUPTS_SHADOW 0x4
#define QX_INHIBIT_DEBUG_SHADOW 0x8

// Exception vectors.
#define QX_DE_EXCEPTION 0
#define QX_DB_EXCEPTION 1
#define QX_BP_EXCEPTION 3
#define QX_OF_EXCEPTION 4
#define QX_BR_EXCEPTION 5
#define QX_UD_EXCEPTION 6
#define QX_NM_EXCEPTION 7
#define QX_DF_EXCEPTION 8
#define QX_TS_EXCEPTION 10
#define QX_NP_EXCEPTION 11
#define QX_SS_EXCEPTION 12
#define QX_GP_EXCEPTION 13
#define QX_PF_EXCEPTION 14
#define QX_MF_EXCEPTION 16
#define QX_AC_EXCEPTION 17
#define QX_MC_EXCEPTION 18
#define QX_XM_EXCEPTION 19

// Interrupt types passed to interrupt().
#define QX_EXTERNAL_INTERRUPT 0
#define QX_NMI 2
#define QX_HARDWARE_EXCEPTION 3
#define QX_SOFTWARE_INTERRUPT 4
#define QX_PRIVILEGED_SOFTWARE_INTERRUPT 5
#define QX_SOFTWARE_EXCEPTION 6

// Access kinds.
#define ACCESS_READ 0
#define ACCESS_WRITE 1
#define ACCESS_EXECUTE 2
#define ACCESS_RMW 3

// Lazy-flags kinds (lazy_kind).
#define QX_LF_ADD8 1
#define QX_LF_ADC8 2
#define QX_LF_ADD16 3
#define QX_LF_ADC16 4
#define QX_LF_ADD32 5
#define QX_LF_ADC32 6
#define QX_LF_ADD64 7
#define QX_LF_ADC64 8
#define QX_LF_SUB8 9
#define QX_LF_SBB8 10
#define QX_LF_SUB16 11
#define QX_LF_SBB16 12
#define QX_LF_SUB32 13
#define QX_LF_SBB32 14
#define QX_LF_SUB64 15
#define QX_LF_SBB64 16
#define QX_LF_INC8 17
#define QX_LF_INC16 18
#define QX_LF_INC32 19
#define QX_LF_INC64 20
#define QX_LF_DEC8 21
#define QX_LF_DEC16 22
#define QX_LF_DEC32 23
#define QX_LF_DEC64 24
#define QX_LF_NEG8 25
#define QX_LF_NEG16 26
#define QX_LF_NEG32 27
#define QX_LF_NEG64 28
#define QX_LF_LOGIC8 29
#define QX_LF_LOGIC16 30
#define QX_LF_LOGIC32 31
#define QX_LF_LOGIC64 32
// Single-count shifts: CF in lazy_cf, AF reads 0, OF from the result (and CF for SHL).
#define QX_LF_SHL8 33
#define QX_LF_SHL16 34
#define QX_LF_SHL32 35
#define QX_LF_SHL64 36
#define QX_LF_SHR8 37
#define QX_LF_SHR16 38
#define QX_LF_SHR32 39
#define QX_LF_SHR64 40

// TLB: direct mapped, 4 KB slots for 16 MB of linear addresses. A kernel's code spans more than
// 4 MB: with fewer slots, two hot code pages a multiple of the span apart (a function and the
// return thunk that all its returns jump to) took each other's slot, and every jump between them
// walked the page tables again.
#define QX_TLB_SIZE 4096
#define TLB_NO_HOST 0x800
#define TLB_DENY_USER 0x1
#define TLB_DENY_WRITE 0x2
#define TLB_DENY_EXEC 0x4
// The page holds decoded instructions (a write stamp was set): writes leave the inline paths for
// the accessors, which tell the trace cache about them. Set when the entry is filled or when the
// page gets its first stamp.
#define TLB_DENY_SMC 0x8
#define TLB_GLOBAL 0x80000000u
// Address spaces of the TLB. An entry's tag carries, in bits 4..10 (below TLB_NO_HOST and above
// the alignment bits of the access tags), the space it was filled in, and every lookup puts the
// current space into the tag it compares (tlb_space_tag): emptying a space's entries is taking a
// new space, in constant time, and a space kept for a PCID finds its entries again when the guest
// switches back to it. A global entry of an earlier space serves every later one: the slow path
// moves it into the current space (see paging.cc).
#define QX_TLB_SPACE_SHIFT 4
#define QX_TLB_SPACES 128
#define QX_TLB_SPACE_MASK ((u64)(QX_TLB_SPACES - 1) << QX_TLB_SPACE_SHIFT)
// PCIDs whose spaces are kept at once; switching to another one drops the least recently used.
#define QX_TLB_PCIDS 16
// The slot of a page depends on the PCID's place among those kept as well as on the page: a
// kernel isolated from its user space maps its entry code, stack and data at the same linear
// pages in both spaces, whose entries would otherwise take each other's slot at every CR3 write.
// Place n puts page p in slot (p ^ n * QX_TLB_PLACE_STEP) mod QX_TLB_SIZE; place 0, the only one
// without CR4.PCIDE, is the plain direct map.
#define QX_TLB_PLACE_STEP (QX_TLB_SIZE / QX_TLB_PCIDS)
// Global entries that a new space takes along at once, each for this many spaces after it was
// last filled or moved on its own use (see tlb_recent_globals).
#define QX_TLB_RECENT_GLOBALS 16
#define QX_TLB_RECENT_GLOBAL_MOVES 32
// Host pages of the paging structures that walks read (see table_page).
#define QX_TABLE_PAGES 32
// Large-page translations, direct-mapped by a hash of linear address bits 21 and up.
#define QX_LARGE_PAGES 64

// Trace cache: direct-mapped by the low bits of a trace's physical start. A kernel's traces evict
// each other in it, but four times the entries cost the interpreter more in host cache misses at
// every lookup than the decoding they save. The pool of decoded instructions is emptied whole when
// full, with every translation, whose hot code is then interpreted and translated again: the
// Linux guest's boot fills one of half this size once and this one never. Its pages are touched
// only as it fills.
#define QX_ICACHE_ENTRIES 65536
#define QX_ICACHE_POOL 1572864
#define QX_MAX_TRACE_LENGTH 64
#define QX_PAGE_SPLIT_ENTRIES 8

// Even-parity table of a byte: 1 when it has an even number of set bits.
extern const u8 qx_parity_lookup[256];
// Position of the sign bit of each lazy-flags kind's width (7, 15, 31 or 63).
extern const u8 qx_lazy_sign_shift[64];

// ---------------------------------------------------------------------------------------------
// Segments.

struct qx_selector_t {
  u16 value;
  u16 index;
  u8 ti;
  u8 rpl;
};

// Bits of qx_descriptor_t::valid.
#define SegValidCache 0x1
#define SegAccessROK 0x2
#define SegAccessWOK 0x4

// qx_descriptor_t::valid: the bits above and the bounds of the inline accessors' segment test,
// one compare that covers the read-OK (write-OK) bit and the limit: an access of 1 << k bytes at
// offset `off` passes when off < read_end[k] (write_end[k]). A bound is the first offset whose
// access would end past limit_scaled while its bit is set (the accessors store them when they see
// the bit), else 0, which no access passes; every store of the bits clears them all, so a reloaded
// segment starts at the accessors.
struct qx_seg_valid_t {
  u64 read_end[4];
  u64 write_end[4];
  u32 bits;
  operator u32() const { return bits; }
  qx_seg_valid_t &operator=(u32 v) {
    bits = v;
    for (unsigned k = 0; k < 4; k++) read_end[k] = write_end[k] = 0;
    return *this;
  }
};

struct qx_descriptor_t {
  qx_seg_valid_t valid;
  u8 p;
  u8 dpl;
  u8 segment;  // 1 code or data, 0 system
  u8 type;
  union {
    struct {
      u64 base;
      u32 limit_scaled;
      u8 g;
      u8 d_b;
      u8 l;
      u8 avl;
    } segment;
    struct {
      u8 param_count;
      u16 dest_selector;
      u32 dest_offset;
    } gate;
    struct {
      u16 tss_selector;
    } taskgate;
  } u;
};

struct qx_segment_reg_t {
  qx_selector_t selector;
  qx_descriptor_t cache;
};

struct qx_global_segment_reg_t {
  u64 base;
  u16 limit;
};

void parse_selector(u16 raw, qx_selector_t *selector);
void parse_descriptor(u32 dword0, u32 dword1, qx_descriptor_t *d);
u8 get_ar_byte(const qx_descriptor_t *d);
void set_ar_byte(qx_descriptor_t *d, u8 ar_byte);

// Descriptor type helpers (the 4-bit type field of a code or data descriptor).
inline bool IS_CODE_SEGMENT(unsigned type) {
  return (type >> 3) & 1;
}
inline bool IS_CODE_SEGMENT_CONFORMING(unsigned type) {
  return (type >> 2) & 1;
}
inline bool IS_CODE_SEGMENT_READABLE(unsigned type) {
  return (type >> 1) & 1;
}
inline bool IS_DATA_SEGMENT_EXPAND_DOWN(unsigned type) {
  return (type >> 2) & 1;
}
inline bool IS_DATA_SEGMENT_WRITEABLE(unsigned type) {
  return (type >> 1) & 1;
}

// ---------------------------------------------------------------------------------------------
// x87 and SSE register state (their instructions live elsewhere).

struct qx_fpu_reg_t {
  u64 fraction;
  u16 exp;  // sign and exponent
};

struct x87_state_t {
  u16 cwd;
  u16 swd;
  u16 twd;
  u16 foo;
  u64 fip;
  u64 fdp;
  u16 fcs;
  u16 fds;
  qx_fpu_reg_t st_space[8];
  u8 tos;
};

union qx_xmm_reg_t {
  u8 xmm_u8[16];
  u16 xmm_u16[8];
  u32 xmm_u32[4];
  u64 xmm_u64[2];
};

// ---------------------------------------------------------------------------------------------
// TLB and trace cache.

struct qx_tlb_entry_t {
  u64 linear_page;  // all ones = empty; bit 11 TLB_NO_HOST
  u64 physical_page;
  // While the entry has a host page (linear_page without TLB_NO_HOST), the host address of a
  // byte of the page is host_addend plus its linear address: one add on the hit paths.
  uintptr_t host_addend;
  u32 deny_bits;
  u32 page_mask;
  u8 *host(u64 laddr) const { return (u8 *)(host_addend + (uintptr_t)laddr); }
};

// A large-page translation a walk found (2 MB, 4 MB or 1 GB; the TLB keeps 4 KB entries): a TLB
// miss inside the page builds its entry from this rather than walking again, as a processor's TLB
// entry for a large page covers the whole page.
struct qx_large_page_t {
  u64 tag;  // linear base | mask; 0 = empty
  u64 physical_base;
  u32 mask;      // the walk's page_mask; all ones while empty, so that no address matches
  u32 combined;  // U/S and R/W of all levels, 0x100 for a global page
  u8 nx;         // some level has XD set
  u8 dirty;      // the leaf has D set
  u8 space;      // the TLB space it was found in (QX_TLB_SPACE_SHIFT)
  bool holds(u64 laddr) const { return (laddr | mask) == tag; }
  void clear() {
    tag = 0;
    mask = ~0u;
  }
};

struct qxICacheEntry_c {
  // What the loop reads of every trace it runs comes first: three of every four entries of the
  // table then have it in one cache line.
  u64 pAddr;  // physical address of the first instruction; all ones = empty
  // Where the loop's unrolled steps address the instructions from: the end of the trace less the
  // longest trace. It may lie before the pool, so it is kept as a number.
  uintptr_t steps_base;
  u32 tlen;
  // The charged runs left before the trace is translated, and the trace as host code
  // (cpu/exec/translator.h) or null. Both are reset whenever the entry is filled.
  u32 heat;
  u32 (*host_fn)();
  u32 traceMask;
  qxInstruction_c *i;
  void set_end() {
    steps_base = (uintptr_t)(i + tlen) - QX_MAX_TRACE_LENGTH * sizeof(qxInstruction_c);
  }
};

// The entry of the trace that starts at `paddr`, decoded in the mode of `mode_mask` (its low bits
// flipped: the modes decode the same bytes apart).
inline u32 qx_icache_index(u64 paddr, u32 mode_mask) {
  return ((u32)paddr & (QX_ICACHE_ENTRIES - 1)) ^ mode_mask;
}

struct qx_page_split_t {
  u64 ppf;  // physical address of the second page; all ones = empty
  qxICacheEntry_c *entry;
};

struct qx_rmw_xlation_t {
  u64 first_phys;
  u64 second_phys;
  u32 first_len;
  u32 second_len;
  u64 rmw_target;  // 1 one part, 2 split, larger: host pointer
};

// Drops decoded traces of the page of `paddr` whose chunks meet `mask`.
void handleSMC(u64 paddr, u32 mask);
// Whether every access of up to 8 bytes that ends below 4 GB passes the segment checks of the
// segments in `reads` (read) and `writes` (written; bit n is segment register n) with the offset
// as its linear address: present expand-up data of base 0 and limit 4 GB - 1 (or readable code,
// for reads).
bool qx_segments_flat(u32 reads, u32 writes);

// A trace goes on through a direct near JMP or CALL whose target lies in the same page (see
// serveICacheMiss): such a branch is followed by its target in the trace unless it is the last.
inline bool qx_is_direct_branch(const qxInstruction_c *i) {
  switch (i->insn_id) {
    case QX_IA_JMP_Jw:
    case QX_IA_JMP_Jd:
    case QX_IA_JMP_Jq:
    case QX_IA_CALL_Jw:
    case QX_IA_CALL_Jd:
    case QX_IA_CALL_Jq: return true;
    default: return false;
  }
}
// A RET in the trace of its CALL is predicted to return behind the CALL, and the trace goes on
// there: the decoder binds it to qx_linked_ret, which runs the id's own handler (kept in
// reg_form_fn, null for a RET otherwise) and ends the trace when the RET went elsewhere. The
// predicted RIP is imm64().
void qx_linked_ret(qxInstruction_c *i);
inline bool qx_is_linked_ret(const qxInstruction_c *i) {
  switch (i->insn_id) {
    case QX_IA_RETnear16:
    case QX_IA_RETnear32:
    case QX_IA_RETnear64: return i->reg_form_fn != nullptr;
    default: return false;
  }
}
// The conditions of the conditional jumps: X(name, code).
// clang-format off
#define QX_CONDITIONS(X)                                                                  \
  X(O, 0x0) X(NO, 0x1) X(B, 0x2) X(NB, 0x3) X(Z, 0x4) X(NZ, 0x5) X(BE, 0x6) X(NBE, 0x7)  \
  X(S, 0x8) X(NS, 0x9) X(P, 0xa) X(NP, 0xb) X(L, 0xc) X(NL, 0xd) X(LE, 0xe) X(NLE, 0xf)
// clang-format on
// The operand size of a conditional jump's id (16, 32 or 64), or 0 for any other id.
inline unsigned qx_jcc_width(const qxInstruction_c *i) {
  switch (i->insn_id) {
#define QX_JCC_WIDTH(CC, N)         \
  case QX_IA_J##CC##_Jw: return 16; \
  case QX_IA_J##CC##_Jd: return 32; \
  case QX_IA_J##CC##_Jq: return 64;
    QX_CONDITIONS(QX_JCC_WIDTH)
#undef QX_JCC_WIDTH
    default: return 0;
  }
}
// A conditional jump whose target the trace could go on at is bound to its watching form, which
// counts its first runs and the taken ones among them and then hands it to qx_jcc_watched: mostly
// taken, it is predicted taken when its trace is decoded again, bound to its linked form, which
// stops the trace when the jump is not taken, with the id's own handler kept in reg_form_fn (null
// for a conditional jump otherwise).
constexpr unsigned QX_JCC_WATCHED_RUNS = 8, QX_JCC_TAKEN_TO_LINK = 6;
QxExecutePtr_t qx_watching_jcc_handler(const qxInstruction_c *i);
// The forms of PUSH, POP, CALL and RET that skip the test for 64-bit mode, bound by the decoder
// outside it (a trace runs in the mode it was decoded in); null for other ids.
QxExecutePtr_t qx_legacy_stack_handler(const qxInstruction_c *i);
QxExecutePtr_t qx_legacy_branch_handler(const qxInstruction_c *i);
QxExecutePtr_t qx_linked_jcc_handler(const qxInstruction_c *i);
void qx_jcc_watched(qxInstruction_c *i);
// Ends a watch before its runs are made: the jump keeps the id's own handler, not predicted.
void qx_jcc_unwatch(qxInstruction_c *i);
inline bool qx_is_linked_jcc(const qxInstruction_c *i) {
  return i->reg_form_fn != nullptr && qx_jcc_width(i) != 0;
}
// The target of a direct near JMP or CALL, or of a conditional jump, from the RIP after it, as
// its handler computes it.
inline u64 qx_branch_target(const qxInstruction_c *i, u64 next_rip) {
  switch (i->insn_id) {
    case QX_IA_JMP_Jw:
    case QX_IA_CALL_Jw: return (u32)(next_rip + i->imm_value) & 0xffff;
    case QX_IA_JMP_Jd:
    case QX_IA_CALL_Jd: return (u32)(next_rip + i->imm_value);
    case QX_IA_JMP_Jq:
    case QX_IA_CALL_Jq: return next_rip + (u64)(s64)(s32)i->imm_value;
    default: break;
  }
  switch (qx_jcc_width(i)) {
    case 16: return (u32)(next_rip + i->imm_value) & 0xffff;
    case 32: return (u32)(next_rip + i->imm_value);
    default: return next_rip + (u64)(s64)(s32)i->imm_value;
  }
}
// The next instruction of a trace after `i`, which ends at `next_rip`.
inline u64 qx_trace_next_rip(const qxInstruction_c *i, u64 next_rip) {
  if (qx_is_direct_branch(i) || qx_is_linked_jcc(i)) return qx_branch_target(i, next_rip);
  if (qx_is_linked_ret(i)) return i->imm64();
  return next_rip;
}

// Thrown by exception() to leave the running instruction; caught only in cpu_loop.
struct qx_guest_fault_t {};

// ---------------------------------------------------------------------------------------------
// The processor.

class qx_cpu_c : public logfunctions {
 public:
  explicit qx_cpu_c(unsigned id);
  ~qx_cpu_c();

  // Lifecycle.
  void initialize();
  void sanity_checks();
  void register_state();
  void after_restore_state();
  void assert_checks();
  void atexit();
  void reset(unsigned type);
  void cpu_loop(unsigned count = 0);

  // Asynchronous events (devices and the APIC bus).
  void set_INTR(unsigned level);
  void deliver_NMI();
  void deliver_SMI();
  void deliver_INIT();
  void deliver_SIPI(unsigned vector);
  int handleAsyncEvent();
  void prefetch();
  qxICacheEntry_c *getICacheEntry();
  void repeat(qxInstruction_c *i, QxExecutePtr_t handler);
  void repeat_ZF(qxInstruction_c *i, QxExecutePtr_t handler);

  // Trace cache.
  void serveICacheMiss(qxICacheEntry_c *entry, u32 eipBiased, u64 pAddr);
  void boundaryFetch(const u8 *fetchPtr, unsigned remainingInPage, qxInstruction_c *i);
  bool mergeTraces(qxICacheEntry_c *entry, qxInstruction_c *i, u64 pAddr);
  void flushICaches();
  void invalidate_icache_all();

  // Decoders (return -1 more bytes needed, 1 end of trace, 0 otherwise).
  int fetchDecode32(const u8 *iptr, qxInstruction_c *i, unsigned remainingInPage);
  int fetchDecode64(const u8 *iptr, qxInstruction_c *i, unsigned remainingInPage);
  void init_FetchDecodeTables();

  // Register views.
  u8 get_reg8(unsigned n, unsigned rex) const {
    if (n < 4 || rex || n >= 8) return (u8)reg_file[n];
    return (u8)(reg_file[n - 4] >> 8);
  }
  void set_reg8(unsigned n, unsigned rex, u8 v) {
    if (n < 4 || rex || n >= 8)
      reg_file[n] = (reg_file[n] & ~(u64)0xff) | v;
    else
      reg_file[n - 4] = (reg_file[n - 4] & ~(u64)0xff00) | ((u64)v << 8);
  }
  u16 get_reg16(unsigned n) const { return (u16)reg_file[n]; }
  void set_reg16(unsigned n, u16 v) { reg_file[n] = (reg_file[n] & ~(u64)0xffff) | v; }
  u32 get_reg32(unsigned n) const { return (u32)reg_file[n]; }
  void set_reg32(unsigned n, u32 v) { reg_file[n] = v; }
  u64 get_reg64(unsigned n) const { return reg_file[n]; }
  void set_reg64(unsigned n, u64 v) { reg_file[n] = v; }

  u64 &RIP() { return reg_file[QX_RIP_REG]; }
  u64 &RSP() { return reg_file[4]; }
  unsigned CPL() const { return sregs[QX_SEG_REG_CS].selector.rpl; }
  bool long_mode() const { return (EFER >> 10) & 1; }
  bool long64_mode() const { return cpu_mode == QX_MODE_LONG_64; }
  bool protected_mode() const { return cpu_mode >= QX_MODE_IA32_PROTECTED; }
  bool real_mode() const { return cpu_mode == QX_MODE_IA32_REAL; }
  bool v8086_mode() const { return cpu_mode == QX_MODE_IA32_V8086; }

  // Lazy arithmetic flags. get_CFLazy recomputes CF from the record; the writers keep its value
  // in lazy_cf as well.
  u32 get_CFLazy();
  u32 get_AFLazy();
  u32 get_OFLazy();
  u32 lazy_af_of();  // AF and OF of the record, at their EFLAGS positions
  // The addition behind an ADD, ADC, SUB or SBB record (kinds QX_LF_ADD8 .. QX_LF_SBB64, numbered
  // ADD, ADC per width, then SUB, SBB per width): addends a and b with sum s, the second operand
  // rebuilt from op1 and the result. A subtraction op1 - op2 - c = res is the addition
  // res + op2 + c = op1, so both share the addition's rules. Only the bits of the kind's width
  // mean anything; the sign bit of overflow_bits() is OF.
  struct lazy_sum_t {
    u64 a, b, s;
    u64 overflow_bits() const { return (b ^ s) & (a ^ s); }
  };
  lazy_sum_t lazy_arith_sum() const {
    const u32 k = lazy_kind - QX_LF_ADD8;
    const bool sub = k & 8;
    const u64 a = sub ? lazy_result : lazy_op1, s = sub ? lazy_op1 : lazy_result;
    return {a, s - a - (k & 1), s};
  }
  // The result's sign bit at the width of its kind (the upper bits of lazy_result may be zero).
  u32 lazy_sign() const { return (u32)(lazy_result >> qx_lazy_sign_shift[lazy_kind & 63]) & 1; }
  u32 get_CF() const { return (lazy_mask & QX_EFLAGS_CF) ? lazy_cf : (EFLAGS & 1); }
  u32 get_AF() { return (lazy_mask & QX_EFLAGS_AF) ? (get_AFLazy() != 0) : ((EFLAGS >> 4) & 1); }
  u32 get_OF() { return (lazy_mask & QX_EFLAGS_OF) ? (get_OFLazy() != 0) : ((EFLAGS >> 11) & 1); }
  u32 get_ZF() const {
    return (lazy_mask & QX_EFLAGS_ZF) ? (lazy_result == 0) : ((EFLAGS >> 6) & 1);
  }
  u32 get_SF() const { return (lazy_mask & QX_EFLAGS_SF) ? lazy_sign() : ((EFLAGS >> 7) & 1); }
  u32 get_PF() const {
    return (lazy_mask & QX_EFLAGS_PF) ? qx_parity_lookup[lazy_result & 0xff] : ((EFLAGS >> 2) & 1);
  }
  // Records an operation of a kind that keeps op1, op2 and the result (ADD, ADC, SUB, SBB);
  // the getters read only the bits of the operation width (and all 64 for ZF), so values may be
  // zero- or sign-extended.
  void set_lazy_arith(u32 kind, u64 op1, u64 op2, u64 result) {
    lazy_op1 = op1;
    lazy_op2 = op2;
    lazy_result = result;
    lazy_kind = kind;
    lazy_mask = QX_EFLAGS_OSZAPC;
    lazy_cf = get_CFLazy();
  }
  // Records a result-only kind (NEG, logical operations).
  void set_lazy_result(u32 kind, u64 result) {
    lazy_result = result;
    lazy_kind = kind;
    lazy_mask = QX_EFLAGS_OSZAPC;
    lazy_cf = get_CFLazy();
  }
  // INC and DEC leave CF exact: a pending CF is materialised first.
  void set_lazy_incdec(u32 kind, u64 result) {
    if (lazy_mask & QX_EFLAGS_CF) EFLAGS = (EFLAGS & ~1u) | lazy_cf;
    lazy_result = result;
    lazy_kind = kind;
    lazy_mask = QX_EFLAGS_OSZAP;
  }
  // Writes one arithmetic flag exactly.
  void set_flag_exact(u32 bit, u32 value) {
    EFLAGS = value ? (EFLAGS | bit) : (EFLAGS & ~bit);
    lazy_mask &= ~bit;
  }

  // EFLAGS writers.
  void setEFlags(u32 value);
  void writeEFlags(u32 value, u32 change_mask);
  void write_flags(u16 flags, bool change_IOPL, bool change_IF);
  u32 force_flags();
  u32 read_eflags() { return force_flags(); }

  // Mode bookkeeping.
  void handleCpuModeChange();
  void handleAlignmentCheck();
  void set_alignment_check_mask(u32 mask) {
    alignment_check_mask = mask;
    for (unsigned k = 0; k < 4; k++) ac_tag_mask[k] = ~(u64)0xfff | (mask & ((1u << k) - 1));
  }
  void handleSseModeChange();
  void updateFetchModeMask();
  bool SetCR0(u64 val);
  bool SetCR3(u64 val);
  bool SetCR4(u64 val);
  bool check_CR0(u64 val);
  bool check_CR4(u64 val);
  void enter_system_management_mode();
  void init_SMRAM();
  void init_isa_features_bitmask();
  u32 get_cpu_version_information();
  void set_cpuid_defaults();
  void set_TSC(u64 value);
  bool load_MSRs(const char *path);

  // Segments and descriptors.
  void load_seg_reg(qx_segment_reg_t *seg, u16 new_value);
  void load_protected_seg_reg(qx_segment_reg_t *seg, u16 new_value);
  void load_null_selector(qx_segment_reg_t *seg, unsigned value);
  void touch_segment(qx_selector_t *selector, qx_descriptor_t *descriptor);
  void load_ss(qx_selector_t *selector, qx_descriptor_t *descriptor, u8 cpl);
  void load_cs(qx_selector_t *selector, qx_descriptor_t *descriptor, u8 cpl);
  void validate_seg_regs();
  void validate_seg_reg(unsigned seg);
  void fetch_raw_descriptor(const qx_selector_t *selector, u32 *dword1, u32 *dword2,
                            unsigned exception_no);
  bool fetch_raw_descriptor2(const qx_selector_t *selector, u32 *dword1, u32 *dword2);
  void fetch_raw_descriptor_64(const qx_selector_t *selector, u32 *dword1, u32 *dword2, u32 *dword3,
                               unsigned exception_no);
  bool fetch_raw_descriptor2_64(const qx_selector_t *selector, u32 *dword1, u32 *dword2,
                                u32 *dword3);
  u32 get_descriptor_h(const qx_descriptor_t *d);
  u32 get_descriptor_l(const qx_descriptor_t *d);
  u32 set_segment_ar_data(qx_segment_reg_t *seg, u32 valid, u16 raw_selector, u64 base,
                          u32 limit_scaled, u16 ar_data);
  const char *strseg(const qx_segment_reg_t *seg);
  unsigned int_number(unsigned s) const { return s == QX_SEG_REG_SS ? 12 : 13; }

  // Far transfers, task switch and virtual-8086 services (built with the system instructions).
  void jump_protected(qxInstruction_c *i, u16 cs, u64 disp);
  void call_protected(qxInstruction_c *i, u16 cs, u64 disp);
  void return_protected(qxInstruction_c *i, u16 pop_bytes);
  void iret_protected(qxInstruction_c *i);
  void long_iret(qxInstruction_c *i);
  void iret16_stack_return_from_v86(qxInstruction_c *i);
  void iret32_stack_return_from_v86(qxInstruction_c *i);
  // INT n in virtual-8086 mode: true when delivered through the real-mode vector table.
  bool v86_redirect_interrupt(u8 vector);
  void branch_far64(qx_selector_t *selector, qx_descriptor_t *descriptor, u64 rip, u8 cpl);
  void task_switch(qxInstruction_c *i, qx_selector_t *selector, qx_descriptor_t *descriptor,
                   unsigned source, u32 dword1, u32 dword2);
  void get_SS_ESP_from_TSS(unsigned pl, u16 *ss, u32 *esp);
  u64 get_RSP_from_TSS(unsigned pl);
  bool allow_io(qxInstruction_c *i, u16 port, unsigned len);

  // Exceptions and interrupts. exception() never returns.
  [[noreturn]] void exception(unsigned vector, u16 error_code);
  void interrupt(u8 vector, unsigned type, bool push_error, u16 error_code);
  void real_mode_int(u8 vector, bool push_error, u16 error_code);
  void protected_mode_int(u8 vector, unsigned soft_int, bool push_error, u16 error_code);
  void long_mode_int(u8 vector, unsigned soft_int, bool push_error, u16 error_code);
  [[noreturn]] void shutdown();

  // Linear address translation.
  void TLB_flush();
  void TLB_flushNonGlobal();
  void TLB_invlpg(u64 laddr);
  // After a write of CR3: the entries of the new PCID (0 without CR4.PCIDE) are dropped, the
  // global ones excepted, unless `keep` (bit 63 of the value written with CR4.PCIDE).
  void TLB_cr3_loaded(bool keep);
  // The entry that translates `laddr` for the current space, or null; a global entry of an earlier
  // space moves into the current one.
  qx_tlb_entry_t *TLB_entry_of(u64 laddr);
  // Moves `t` into the current space when it is a global entry of an earlier one that still
  // serves; whether it is in the current space now.
  bool TLB_claim_global(qx_tlb_entry_t *t);
  // Drops the translations to the physical pages of [first, last], memory a device unmapped.
  // Inline: the memory system calls it, and builds that fake the processor do not have it.
  void TLB_invalidate_physical(u64 first, u64 last) {
    first &= ~(u64)0xfff;
    for (auto &t : tlb) {
      if (t.linear_page == ~(u64)0) continue;
      u64 page = t.physical_page & ~(u64)0xfff;
      if (page >= first && page <= last) t.linear_page = ~(u64)0;
    }
    for (auto &l : large_page) l.clear();
    if (fetch_phys_page >= first && fetch_phys_page <= last) fetch_window_size = 0;
  }
  u64 translate_linear(u64 laddr, unsigned pl, unsigned rw);
  u64 translate_linear_legacy(u64 laddr, u32 &page_mask, u32 &combined_access, unsigned pl,
                              unsigned rw);
  u64 translate_linear_PAE(u64 laddr, u32 &page_mask, u32 &combined_access, unsigned pl,
                           unsigned rw);
  u64 translate_linear_long_mode(u64 laddr, u32 &page_mask, u32 &combined_access, unsigned pl,
                                 unsigned rw);
  bool CheckPDPTR(u64 cr3);
  void remember_large_page(u64 laddr, u32 page_mask, u64 ppf, u32 combined, bool nx, bool dirty);
  [[noreturn]] void page_fault(unsigned fault, u64 laddr, unsigned user, unsigned rw);
  int check_entry_PAE(const char *s, u64 entry, u64 reserved, unsigned rw, bool *nx_fault);
  void access_read_linear(u64 laddr, unsigned len, unsigned pl, unsigned rw, void *data);
  void access_write_linear(u64 laddr, unsigned len, unsigned pl, void *data);
  void access_read_physical(u64 paddr, unsigned len, void *data);
  void access_write_physical(u64 paddr, unsigned len, void *data);
  // A run of bytes inside one page given to a device as one write (see qx_mem_c::write_run).
  bool access_write_run(u64 paddr, unsigned len, const void *data);
  u8 *getHostMemAddr(u64 paddr, unsigned rw);
  bool dbg_xlate_linear2phy(u64 laddr, u64 *phy, bool skip_tlb = false);

  // Guest virtual memory, 32-bit forms (segment checks; offsets within segment `s`).
  u8 read_virtual_byte_32(unsigned s, u32 offset);
  u16 read_virtual_word_32(unsigned s, u32 offset);
  u32 read_virtual_dword_32(unsigned s, u32 offset);
  u64 read_virtual_qword_32(unsigned s, u32 offset);
  void read_virtual_dqword_32(unsigned s, u32 offset, qx_xmm_reg_t *data);
  void read_virtual_dqword_aligned_32(unsigned s, u32 offset, qx_xmm_reg_t *data);
  void write_virtual_byte_32(unsigned s, u32 offset, u8 data);
  void write_virtual_word_32(unsigned s, u32 offset, u16 data);
  void write_virtual_dword_32(unsigned s, u32 offset, u32 data);
  void write_virtual_qword_32(unsigned s, u32 offset, u64 data);
  void write_virtual_dqword_32(unsigned s, u32 offset, const qx_xmm_reg_t *data);
  void write_virtual_dqword_aligned_32(unsigned s, u32 offset, const qx_xmm_reg_t *data);
  u8 read_RMW_virtual_byte_32(unsigned s, u32 offset);
  u16 read_RMW_virtual_word_32(unsigned s, u32 offset);
  u32 read_RMW_virtual_dword_32(unsigned s, u32 offset);
  u64 read_RMW_virtual_qword_32(unsigned s, u32 offset);
  void write_new_stack_word_32(qx_segment_reg_t *seg, u32 offset, unsigned pl, u16 data);
  void write_new_stack_dword_32(qx_segment_reg_t *seg, u32 offset, unsigned pl, u32 data);
  void write_new_stack_qword_32(qx_segment_reg_t *seg, u32 offset, unsigned pl, u64 data);
  // 64-bit forms (canonical checks; only FS and GS add a base).
  u8 read_virtual_byte_64(unsigned s, u64 offset);
  u16 read_virtual_word_64(unsigned s, u64 offset);
  u32 read_virtual_dword_64(unsigned s, u64 offset);
  u64 read_virtual_qword_64(unsigned s, u64 offset);
  void read_virtual_dqword_64(unsigned s, u64 offset, qx_xmm_reg_t *data);
  void read_virtual_dqword_aligned_64(unsigned s, u64 offset, qx_xmm_reg_t *data);
  void write_virtual_byte_64(unsigned s, u64 offset, u8 data);
  void write_virtual_word_64(unsigned s, u64 offset, u16 data);
  void write_virtual_dword_64(unsigned s, u64 offset, u32 data);
  void write_virtual_qword_64(unsigned s, u64 offset, u64 data);
  void write_virtual_dqword_64(unsigned s, u64 offset, const qx_xmm_reg_t *data);
  void write_virtual_dqword_aligned_64(unsigned s, u64 offset, const qx_xmm_reg_t *data);
  u8 read_RMW_virtual_byte_64(unsigned s, u64 offset);
  u16 read_RMW_virtual_word_64(unsigned s, u64 offset);
  u32 read_RMW_virtual_dword_64(unsigned s, u64 offset);
  u64 read_RMW_virtual_qword_64(unsigned s, u64 offset);
  void write_new_stack_word_64(u64 laddr, unsigned pl, u16 data);
  void write_new_stack_dword_64(u64 laddr, unsigned pl, u32 data);
  void write_new_stack_qword_64(u64 laddr, unsigned pl, u64 data);
  // Write-back halves of read-modify-write accesses (both families).
  void write_RMW_virtual_byte(u8 val);
  void write_RMW_virtual_word(u16 val);
  void write_RMW_virtual_dword(u32 val);
  void write_RMW_virtual_qword(u64 val);
  // Segment checks.
  bool write_virtual_checks(qx_segment_reg_t *seg, u32 offset, unsigned len);
  bool read_virtual_checks(qx_segment_reg_t *seg, u32 offset, unsigned len);
  bool execute_virtual_checks(qx_segment_reg_t *seg, u32 offset, unsigned len);
  // Supervisor accesses to system structures (linear addresses, privilege level 0).
  u8 system_read_byte(u64 laddr);
  u16 system_read_word(u64 laddr);
  u32 system_read_dword(u64 laddr);
  u64 system_read_qword(u64 laddr);
  void system_write_byte(u64 laddr, u8 data);
  void system_write_word(u64 laddr, u16 data);
  void system_write_dword(u64 laddr, u32 data);
  // Host pointers for bulk string and port transfers; null when not directly reachable.
  u8 *v2h_read_byte(u64 laddr, unsigned user);
  u8 *v2h_write_byte(u64 laddr, unsigned user);
  // Mode-dispatching convenience forms: 64-bit accessors in 64-bit mode, else the 32-bit ones
  // with the low 32 bits of the offset.
  u8 read_virtual_byte(unsigned s, u64 off) {
    return long64_mode() ? read_virtual_byte_64(s, off) : read_virtual_byte_32(s, (u32)off);
  }
  u16 read_virtual_word(unsigned s, u64 off) {
    return long64_mode() ? read_virtual_word_64(s, off) : read_virtual_word_32(s, (u32)off);
  }
  u32 read_virtual_dword(unsigned s, u64 off) {
    return long64_mode() ? read_virtual_dword_64(s, off) : read_virtual_dword_32(s, (u32)off);
  }
  u64 read_virtual_qword(unsigned s, u64 off) {
    return long64_mode() ? read_virtual_qword_64(s, off) : read_virtual_qword_32(s, (u32)off);
  }
  void write_virtual_byte(unsigned s, u64 off, u8 v) {
    if (long64_mode())
      write_virtual_byte_64(s, off, v);
    else
      write_virtual_byte_32(s, (u32)off, v);
  }
  void write_virtual_word(unsigned s, u64 off, u16 v) {
    if (long64_mode())
      write_virtual_word_64(s, off, v);
    else
      write_virtual_word_32(s, (u32)off, v);
  }
  void write_virtual_dword(unsigned s, u64 off, u32 v) {
    if (long64_mode())
      write_virtual_dword_64(s, off, v);
    else
      write_virtual_dword_32(s, (u32)off, v);
  }
  void write_virtual_qword(unsigned s, u64 off, u64 v) {
    if (long64_mode())
      write_virtual_qword_64(s, off, v);
    else
      write_virtual_qword_32(s, (u32)off, v);
  }
  u8 read_RMW_virtual_byte(unsigned s, u64 off) {
    return long64_mode() ? read_RMW_virtual_byte_64(s, off) : read_RMW_virtual_byte_32(s, (u32)off);
  }
  u16 read_RMW_virtual_word(unsigned s, u64 off) {
    return long64_mode() ? read_RMW_virtual_word_64(s, off) : read_RMW_virtual_word_32(s, (u32)off);
  }
  u32 read_RMW_virtual_dword(unsigned s, u64 off) {
    return long64_mode() ? read_RMW_virtual_dword_64(s, off)
                         : read_RMW_virtual_dword_32(s, (u32)off);
  }
  u64 read_RMW_virtual_qword(unsigned s, u64 off) {
    return long64_mode() ? read_RMW_virtual_qword_64(s, off)
                         : read_RMW_virtual_qword_32(s, (u32)off);
  }

  // ------------------------------------------------------------------------------------------
  // CPUID leaves, model-specific registers, time-stamp counter and system management mode
  // (cpu/apic/cpuid.cc, cpu/apic/msr.cc, cpu/system/smm.cc).
  struct cpuid_function_t {
    u32 eax;
    u32 ebx;
    u32 ecx;
    u32 edx;
  };
  cpuid_function_t cpuid_std_function[14];  // leaves 0 .. 0xd
  cpuid_function_t cpuid_ext_function[9];   // leaves 0x80000000 .. 0x80000008
  u32 get_std_cpuid_features();
  u32 get_extended_cpuid_features();
  u32 get_ext2_cpuid_features();
  void cpuid_extended_cpuid_leaf(u32 subleaf);
  void cpuid_xsave_leaf(u32 subleaf);
  bool rdmsr(u32 index, u64 *msr);
  bool wrmsr(u32 index, u64 val_64);
  bool relocate_apic(u64 val_64);
  u64 get_TSC();
  void smram_save_state(u32 *saved_state);
  bool smram_restore_state(const u32 *saved_state);
  // ------------------------------------------------------------------------------------------

  // Diagnostics.
  void debug(u64 offset);
  void debug_disasm_instruction(u64 offset);
  static const char *cpu_mode_string(unsigned mode);
  static const char *cpu_state_string(unsigned state);

  // ------------------------------------------------------------------------------------------
  // State, in the order of the machine description.
  u32 cpu_id;
  u32 isa_extensions_bitmask;
  u64 reg_file[19];
  u32 EFLAGS;
  u32 lazy_mask;
  u64 lazy_op1;
  u64 lazy_op2;
  u64 lazy_result;
  u32 lazy_kind;
  u8 lazy_cf;  // CF of the record (0 or 1), kept at write time: the most read lazy flag
  u64 insn_start_rip;
  u64 rsp_at_start;
  u32 rsp_restore_armed;
  u32 inhibit_mask;
  qx_segment_reg_t sregs[6];
  qx_global_segment_reg_t gdtr;
  qx_global_segment_reg_t idtr;
  qx_segment_reg_t ldtr;
  qx_segment_reg_t tr;
  u64 dr[4];
  u32 dr6;
  u32 dr7;
  u32 cr0;
  u64 cr2;
  u64 cr3;
  u32 cr4;
  u32 EFER;
  u32 XCR0;
  u32 smbase;
  u64 apicbase;
  u64 star;
  u64 lstar;
  u64 cstar;
  u32 fmask;
  u64 kernelgsbase;
  u32 tsc_aux;
  u64 tsc_last_reset;
  u32 sysenter_cs_msr;
  u64 sysenter_esp_msr;
  u64 sysenter_eip_msr;
  u64 mtrrphys[16];  // base/mask pairs
  u64 mtrrfix64k_00000;
  u64 mtrrfix16k[2];
  u64 mtrrfix4k[8];
  u16 mtrr_deftype;
  u64 pat;
  void *msrs[4096];
  x87_state_t the_i387;
  qx_xmm_reg_t xmm[17];  // XMM0-XMM15, then xmm_temp
  u32 mxcsr;
  u32 mxcsr_mask;
  qx_local_apic_c *lapic;
  u32 ext_event;
  u32 fault_nesting;
  u8 last_exception_type;
  u32 activity_state;
  u32 debug_trap;
  u32 async_event;
  u32 in_smm;
  u32 cpu_mode;
  u32 user_pl;
  u32 INTR;
  u32 pending_SMI;
  u32 pending_NMI;
  u32 pending_INIT;
  u32 disable_SMI;
  u32 disable_NMI;
  u32 disable_INIT;
  u32 ignore_bad_msrs;
  u32 sse_ok;
  u64 fetch_page_bias;
  u32 fetch_window_size;
  const u8 *fetch_host_ptr;
  u64 fetch_phys_page;
  u32 alignment_check_mask;  // written through set_alignment_check_mask
  // TLB tag masks of 1-, 2-, 4- and 8-byte accesses for the inline TLB paths: the page bits and
  // the low address bits that the alignment check tests.
  u64 ac_tag_mask[4];
  u8 trace;
  qx_tlb_entry_t tlb[QX_TLB_SIZE];
  // The slot of the page that holds linear address `laddr`, in the current space.
  u32 tlb_slot(u64 laddr) const {
    return ((u32)(laddr >> 12) ^ (tlb_slot_xor / sizeof(qx_tlb_entry_t))) & (QX_TLB_SIZE - 1);
  }
  // The physical page number of each slot's last fill, stale in an empty slot as physical_page
  // is: a page's first decoded trace finds the slots that map it in these 16 KB instead of the
  // 128 KB of entries.
  u32 tlb_frames[QX_TLB_SIZE];
  // The slots filled since a flush emptied them: a flush of the non-global entries (every CR3
  // write of a system that uses global pages) and a page's first decoded trace visit these only.
  u64 tlb_filled[QX_TLB_SIZE / 64];
  // Calls `visit(slot)` for each slot marked filled, in slot order.
  template <typename F>
  void for_each_filled_slot(F visit) {
    for (u32 w = 0; w < QX_TLB_SIZE / 64; w++) {
      for (u64 filled = tlb_filled[w]; filled; filled &= filled - 1)
        visit(w * 64 + (u32)__builtin_ctzll(filled));
    }
  }
  qx_large_page_t large_page[QX_LARGE_PAGES];  // tagged with their spaces as the TLB entries
  // The upper three levels of the last 4 KB walk in long mode, as a processor's paging-structure
  // cache holds them: the 2 MB region they map (all ones = empty), its page table and the U/S and
  // R/W bits they combine. Every TLB flush and INVLPG empties it, as they empty a processor's.
  struct {
    u64 region;
    u64 table;
    u32 combined;
  } walk_upper;
  // The host pages of the paging-structure pages that walks read, direct-mapped by physical
  // page: a walk reads an entry through them without asking the memory system about its page
  // again. Only plain RAM is kept, until the next TLB flush (the key carries the count of
  // flushes), which every change of the memory map sets off, as it must for the TLB's own host
  // pointers.
  struct {
    u64 key;  // table_page_epoch | (physical page number + 1); 0 = empty
    u8 *host;
  } table_page[QX_TABLE_PAGES];
  u64 table_page_epoch;  // the count of TLB flushes, in bits 40 and up
  // The current TLB space as the bits of a tag, and the spaces by state, one bit each: used
  // (entries may carry it), live (its entries serve: the current space and those kept for other
  // PCIDs) and global (its global entries still serve). A space that is used and no longer live is
  // emptied by the sweep that runs when every space is used (paging.cc).
  u64 tlb_space_tag;
  // The slot XOR of the current space's place (see QX_TLB_PLACE_STEP), in bytes of the table:
  // the translator's tag tests apply it to an entry's offset as it stands.
  u32 tlb_slot_xor;
  // The places other than the current one used since the last full flush, one bit each: their
  // slots may hold global entries that still serve, which a miss looks for before it walks, and
  // entries that INVLPG drops there.
  u32 tlb_other_places;
  u64 tlb_spaces_used[QX_TLB_SPACES / 64];
  u64 tlb_spaces_live[QX_TLB_SPACES / 64];
  u64 tlb_spaces_global[QX_TLB_SPACES / 64];
  // The PCIDs with a space of their own, the current one at tlb_pcid_current; with CR4.PCIDE clear
  // there is one, PCID 0.
  struct {
    u32 pcid;  // above 0xfff: unused
    u32 space;
    u64 last_use;
  } tlb_pcids[QX_TLB_PCIDS];
  u32 tlb_pcid_current;
  u64 tlb_pcid_clock;
  // The slots of the global entries filled or moved into a space most recently: a new space takes
  // them along at once, so that the global pages in use (a kernel's code) go on hitting inline
  // after a CR3 write; the others move on their next use. The inline hits leave no trace, so an
  // entry is taken along a limited number of times and then moves on its next use, which lists
  // it again: pages used once (a kernel touching its whole image) leave the list soon, instead of
  // being moved at every CR3 write.
  struct {
    u16 slot;
    u16 moves_left;
  } tlb_recent_globals[QX_TLB_RECENT_GLOBALS];
  u32 tlb_recent_global_count;
  u32 tlb_recent_global_next;  // the one a new entry replaces in a full list
  u64 large_pages_cached;      // hashed 2 MB regions of large pages with TLB entries (paging.cc)
  struct {
    u32 valid;
    u64 entry[4];
  } PDPTR_CACHE;
  qx_rmw_xlation_t rmw_xlation;
  qxICacheEntry_c icache_entry[QX_ICACHE_ENTRIES];
  // The trace each entry held before its present one, with its host code: two traces whose
  // addresses share an entry take turns in it without being decoded and translated again.
  qxICacheEntry_c icache_victim[QX_ICACHE_ENTRIES];
  qxInstruction_c icache_pool[QX_ICACHE_POOL];
  u32 trace_pool_index;
  qx_page_split_t page_split_index[QX_PAGE_SPLIT_ENTRIES];
  u32 next_page_split;
  u32 fetch_mode_mask;
  u64 operand_eaddr;  // effective address of the current x87 memory operand

  // Counters of the benchmark and the tests (not guest visible).
  u64 icount;  // instructions started while `trace` is set
};

extern qx_cpu_c qx_cpu;

// The RIP of a trace's first instruction, through the fetch window, which only the start of a
// trace moves.
inline u64 qx_trace_first_rip(const qxICacheEntry_c *e) {
  return e->pAddr - qx_cpu.fetch_phys_page - qx_cpu.fetch_page_bias;
}

// Traces decoded since start-up: an entry whose instructions were found before and that has not
// been decoded again since holds the same instructions.
extern u64 qx_trace_decodes;

// A debug line of the fault and interrupt paths: the level is looked at before the call, which
// would build a variable-argument frame even for an ignored line.
#define QX_CPU_LDEBUG(c, ...)                                              \
  do {                                                                     \
    if ((c).getonoff(LOGLEV_DEBUG) != ACT_IGNORE) (c).ldebug(__VA_ARGS__); \
  } while (0)

// Convenient names of the segment registers and of the temporary XMM register.
#define QX_CS (qx_cpu.sregs[QX_SEG_REG_CS])
#define QX_SS (qx_cpu.sregs[QX_SEG_REG_SS])
#define QX_DS (qx_cpu.sregs[QX_SEG_REG_DS])
#define QX_ES (qx_cpu.sregs[QX_SEG_REG_ES])
#define QX_FS (qx_cpu.sregs[QX_SEG_REG_FS])
#define QX_GS (qx_cpu.sregs[QX_SEG_REG_GS])
#define QX_XMM_TEMP 16

// Register views in the style of the sanity checks.
#define QX_READ_8BIT_REGL(n) ((u8)qx_cpu.reg_file[n])
#define QX_READ_8BIT_REGH(n) ((u8)(qx_cpu.reg_file[n] >> 8))
#define QX_READ_8BIT_REGx(n, rex) (qx_cpu.get_reg8((n), (rex)))
#define QX_READ_16BIT_REG(n) ((u16)qx_cpu.reg_file[n])
#define QX_READ_32BIT_REG(n) ((u32)qx_cpu.reg_file[n])
