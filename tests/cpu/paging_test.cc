// Address translation and the memory accessors against page tables and descriptor tables built
// in guest memory: 32-bit, PAE and 4-level paging, accessed and dirty bits, page-fault error
// codes and CR2, segment limit and rights faults, and the split write that faults on its second
// page. Faults are delivered through a real IDT whose handlers sit at 0x1000 + vector * 16, so a
// test reads the vector from the new instruction pointer and the error code from the stack.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/cpu.h"
#include "platform/memory.h"
#include "platform/pc_system.h"

extern bool qx_cpu_1g_pages;

namespace {

const u64 MB = 0x100000;
const u32 kGdt = 0x500, kIdt = 0x800, kHandlers = 0x1000, kStack = 0x7000;
const u32 kPd = 0x10000, kPt0 = 0x11000, kPt1 = 0x12000;
const u32 kPdpt = 0x13000, kPaePd = 0x14000, kPaePt0 = 0x15000, kPaePt1 = 0x18000;
const u32 kPml4 = 0x16000, kPdpt64 = 0x17000;

void wr32(u64 pa, u32 v) {
  qx_mem.writePhysicalPage(&qx_cpu, pa, 4, &v);
}
void wr64(u64 pa, u64 v) {
  qx_mem.writePhysicalPage(&qx_cpu, pa, 8, &v);
}
u32 rd32(u64 pa) {
  u32 v = 0;
  qx_mem.readPhysicalPage(&qx_cpu, pa, 4, &v);
  return v;
}
u64 rd64(u64 pa) {
  u64 v = 0;
  qx_mem.readPhysicalPage(&qx_cpu, pa, 8, &v);
  return v;
}

struct Fault {
  int vector = -1;  // -1: no fault
  u32 code = 0;
};

const bool kHasErrorCode[20] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0};

class PagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx_cpu.setonoff(LOGLEV_DEBUG, ACT_IGNORE);
    qx_cpu.setonoff(LOGLEV_ERROR, ACT_IGNORE);
    qx_cpu.setonoff(LOGLEV_INFO, ACT_IGNORE);
    qx_mem.setonoff(LOGLEV_INFO, ACT_IGNORE);
    qx_pc_system.set_enable_a20(1);
    qx_mem.init_memory(16 * MB, 16 * MB);
    qx_cpu.reset(RESET_HARDWARE);
    // GDT: null, flat 32-bit code, flat data, 64-bit code.
    wr64(kGdt + 0, 0);
    wr64(kGdt + 8, 0x00CF9B000000FFFFull);
    wr64(kGdt + 16, 0x00CF93000000FFFFull);
    wr64(kGdt + 24, 0x00AF9B000000FFFFull);
    qx_cpu.gdtr = {kGdt, 31};
  }
  void TearDown() override { qx_mem.cleanup_memory(); }

  void load_seg(unsigned s, u16 sel) {
    qx_selector_t selector;
    parse_selector(sel, &selector);
    u64 raw = rd64(kGdt + (sel & ~7));
    qx_cpu.sregs[s].selector = selector;
    parse_descriptor((u32)raw, (u32)(raw >> 32), &qx_cpu.sregs[s].cache);
  }

  // Protected mode with 32-bit interrupt gates.
  void enter_protected(u32 cr4, u32 cr3) {
    for (unsigned v = 0; v < 32; v++) {
      u32 off = kHandlers + v * 16;
      wr64(kIdt + v * 8,
           ((u64)(off & 0xffff0000) << 32) | (0x8Eull << 40) | (0x08u << 16) | (off & 0xffff));
    }
    qx_cpu.idtr = {kIdt, 32 * 8 - 1};
    load_seg(QX_SEG_REG_CS, 0x08);
    for (unsigned s : {QX_SEG_REG_DS, QX_SEG_REG_ES, QX_SEG_REG_SS, QX_SEG_REG_FS, QX_SEG_REG_GS})
      load_seg(s, 0x10);
    qx_cpu.cr4 = cr4;
    qx_cpu.cr3 = cr3;
    qx_cpu.cr0 = 0x80000011;
    qx_cpu.handleCpuModeChange();
    qx_cpu.TLB_flush();
    qx_cpu.RSP() = kStack;
  }

  // Long mode with 64-bit interrupt gates.
  void enter_long() {
    for (unsigned v = 0; v < 32; v++) {
      u64 off = kHandlers + v * 16;
      wr64(kIdt + v * 16,
           ((off & 0xffff0000) << 32) | (0x8Eull << 40) | (0x18u << 16) | (off & 0xffff));
      wr64(kIdt + v * 16 + 8, 0);
    }
    qx_cpu.idtr = {kIdt, 32 * 16 - 1};
    qx_cpu.EFER = 0x500;  // LME, LMA
    load_seg(QX_SEG_REG_CS, 0x18);
    for (unsigned s : {QX_SEG_REG_DS, QX_SEG_REG_ES, QX_SEG_REG_SS}) load_seg(s, 0x10);
    qx_cpu.cr4 = 0x20;
    qx_cpu.cr3 = kPml4;
    qx_cpu.cr0 = 0x80000011;
    qx_cpu.handleCpuModeChange();
    qx_cpu.TLB_flush();
    qx_cpu.RSP() = kStack;
  }

  // 32-bit tables: the first 4 MB identity mapped for supervisors, PDE 1 points to kPt1.
  void build_32bit(u32 pde1_flags) {
    for (unsigned n = 0; n < 1024; n++) {
      wr32(kPd + n * 4, 0);
      wr32(kPt0 + n * 4, (n << 12) | 0x3);
      wr32(kPt1 + n * 4, 0);
    }
    wr32(kPd, kPt0 | 0x3);
    wr32(kPd + 4, kPt1 | pde1_flags);
  }

  // PAE tables: the first 2 MB identity mapped, PD entry 2 (4 MB) points to kPaePt1.
  void build_pae() {
    for (unsigned n = 0; n < 512; n++) {
      wr64(kPaePd + n * 8, 0);
      wr64(kPaePt0 + n * 8, ((u64)n << 12) | 0x3);
      wr64(kPaePt1 + n * 8, 0);
    }
    for (unsigned n = 0; n < 4; n++) wr64(kPdpt + n * 8, 0);
    wr64(kPdpt, kPaePd | 1);
    wr64(kPaePd, kPaePt0 | 0x3);
    wr64(kPaePd + 2 * 8, kPaePt1 | 0x7);
    for (unsigned n = 0; n < 512; n++) {
      wr64(kPml4 + n * 8, 0);
      wr64(kPdpt64 + n * 8, 0);
    }
    wr64(kPml4, kPdpt64 | 0x7);
    wr64(kPdpt64, kPaePd | 0x7);
  }

  // Runs f; when it raises a guest fault, returns the vector and error code of its delivery and
  // puts the stack and instruction pointer back.
  template <class F>
  Fault run(F f) {
    Fault r;
    u64 rsp = qx_cpu.RSP();
    qx_cpu.insn_start_rip = qx_cpu.RIP() = 0x2000;
    try {
      f();
    } catch (const qx_guest_fault_t &) {
      r.vector = (int)((qx_cpu.RIP() - kHandlers) / 16);
      if (r.vector >= 0 && r.vector < 20 && kHasErrorCode[r.vector]) {
        u64 phys;
        EXPECT_TRUE(qx_cpu.dbg_xlate_linear2phy(qx_cpu.RSP(), &phys, true));
        r.code = rd32(phys);
      }
    }
    qx_cpu.RSP() = rsp;
    qx_cpu.RIP() = 0x2000;
    load_seg(QX_SEG_REG_CS, qx_cpu.long_mode() ? 0x18 : 0x08);
    qx_cpu.EFLAGS = 2;
    qx_cpu.fault_nesting = 0;
    return r;
  }

  // MOV CR3, RCX with `value`: the vector of the fault it raises, or -1.
  int load_cr3(u64 value) {
    qxInstruction_c mov_cr3{};
    mov_cr3.reg_field = 3;
    mov_cr3.rm_field = 1;  // RCX
    qx_cpu.reg_file[1] = value;
    return run([&] { MOV_CR3Rq(&mov_cr3); }).vector;
  }

  // Long mode on the PAE tables with CR4.PCIDE and PGE, PCID 0 current.
  void enter_long_with_pcids() {
    build_pae();
    enter_long();
    qx_cpu.cr4 |= (1u << 17) | 0x80;
    qx_cpu.TLB_flush();
  }

  // The address of the PAE page-table entry of `page` in `table`.
  static u64 pae_pte(u64 page, u64 table = kPaePt1) { return table + ((page >> 12) & 0x1ff) * 8; }
  // The PAE page-table entry of `page` in `table`.
  void map_pae(u64 page, u64 frame, u64 flags, u64 table = kPaePt1) {
    wr64(pae_pte(page, table), frame | flags);
  }
};

TEST_F(PagingTest, RealModeIsIdentityAndReadEntriesDenyWrites) {
  EXPECT_EQ(qx_cpu.translate_linear(0x12345, 0, ACCESS_READ), 0x12345u);
  qx_tlb_entry_t &t = qx_cpu.tlb[qx_cpu.tlb_slot(0x12345)];
  EXPECT_TRUE(t.deny_bits & TLB_DENY_WRITE);
  // The first write refills the entry with write permission; no walk is needed.
  EXPECT_EQ(qx_cpu.translate_linear(0x12345, 0, ACCESS_WRITE), 0x12345u);
  EXPECT_FALSE(t.deny_bits & TLB_DENY_WRITE);
  EXPECT_EQ(t.linear_page, 0x12000u | qx_cpu.tlb_space_tag);  // a host pointer was found
}

TEST_F(PagingTest, ThirtyTwoBitPermissionsAndErrorCodes) {
  struct Case {
    u32 pde, pte, wp;
    unsigned pl, rw;
    int vector;
    u32 code;
  } cases[] = {
      // Supervisor accesses.
      {0x7, 0x7, 0, 0, ACCESS_READ, -1, 0},
      {0x7, 0x5, 0, 0, ACCESS_WRITE, -1, 0},  // WP=0: read-only page writable
      {0x7, 0x5, 1, 0, ACCESS_WRITE, 14, 0x3},
      {0x5, 0x7, 1, 0, ACCESS_WRITE, 14, 0x3},  // the PDE's R/W counts too
      {0x7, 0x6, 0, 0, ACCESS_READ, 14, 0x0},   // PTE not present
      // User accesses.
      {0x7, 0x7, 0, 3, ACCESS_WRITE, -1, 0},
      {0x7, 0x3, 0, 3, ACCESS_READ, 14, 0x5},  // supervisor page
      {0x3, 0x7, 0, 3, ACCESS_READ, 14, 0x5},  // supervisor PDE
      {0x7, 0x5, 0, 3, ACCESS_WRITE, 14, 0x7},
      {0x7, 0x4, 0, 3, ACCESS_WRITE, 14, 0x6},
  };
  for (const Case &c : cases) {
    build_32bit(c.pde);
    wr32(kPt1 + 5 * 4, 0x00345000 | c.pte);
    enter_protected(0, kPd);
    if (c.wp) qx_cpu.cr0 |= 0x10000;
    const u64 la = 0x00405abc;
    u64 pa = 0;
    Fault f = run([&] { pa = qx_cpu.translate_linear(la, c.pl, c.rw); });
    SCOPED_TRACE(testing::Message()
                 << "pde " << c.pde << " pte " << c.pte << " pl " << c.pl << " rw " << c.rw);
    EXPECT_EQ(f.vector, c.vector);
    if (c.vector < 0) {
      EXPECT_EQ(pa, 0x00345abcu);
      u32 pte = rd32(kPt1 + 5 * 4);
      EXPECT_TRUE(pte & 0x20);                        // accessed
      EXPECT_EQ((pte & 0x40) != 0, (c.rw & 1) != 0);  // dirty only after a write
      EXPECT_TRUE(rd32(kPd + 4) & 0x20);
      EXPECT_FALSE(rd32(kPd + 4) & 0x40);  // a PDE never gets D
    } else {
      EXPECT_EQ(f.code, c.code);
      EXPECT_EQ(qx_cpu.cr2, la);
      EXPECT_FALSE(rd32(kPt1 + 5 * 4) & 0x20);  // nothing written on a fault
    }
  }
}

TEST_F(PagingTest, SupervisorWriteToReadOnlyUserPageWalksEveryTime) {
  build_32bit(0x7);
  wr32(kPt1 + 5 * 4, 0x00345000 | 0x5);
  enter_protected(0, kPd);
  EXPECT_EQ(qx_cpu.translate_linear(0x405000, 0, ACCESS_WRITE), 0x345000u);
  EXPECT_TRUE(qx_cpu.tlb[qx_cpu.tlb_slot(0x405000)].deny_bits & TLB_DENY_WRITE);
}

TEST_F(PagingTest, FourMegabytePages) {
  build_32bit(0);
  // Bits 13..20 of a 4 MB PDE give physical bits 32..39.
  wr32(kPd + 4, 0x00800000 | (0x3u << 13) | 0x87);
  enter_protected(0x10, kPd);
  EXPECT_EQ(qx_cpu.translate_linear(0x00412345, 0, ACCESS_READ), 0x300812345ull);
  EXPECT_TRUE(qx_cpu.large_pages_cached);
  EXPECT_EQ(qx_cpu.translate_linear(0x005ff123, 0, ACCESS_READ), 0x3009ff123ull);
  wr32(kPd + 4, 0x00800000 | 0x200000 | 0x87);  // reserved bit 21
  qx_cpu.TLB_flush();
  Fault f = run([&] { qx_cpu.translate_linear(0x00412345, 3, ACCESS_WRITE); });
  EXPECT_EQ(f.vector, 14);
  EXPECT_EQ(f.code, 9u | 4 | 2);
}

TEST_F(PagingTest, PaeTwoMegabytePagesAndExecuteDisable) {
  build_pae();
  wr64(kPaePd + 3 * 8, 0x00A00000 | 0x87);  // 2 MB page at 6 MB
  wr64(kPaePt1 + 7 * 8, 0x8000000000456000ull | 0x7);
  enter_protected(0x20, kPdpt);
  ASSERT_TRUE(qx_cpu.CheckPDPTR(kPdpt));
  EXPECT_EQ(qx_cpu.translate_linear(0x00612345, 0, ACCESS_READ), 0x00A12345u);
  EXPECT_TRUE(rd64(kPaePd + 3 * 8) & 0x20);
  EXPECT_EQ(qx_cpu.translate_linear(0x007ff123, 0, ACCESS_READ), 0x00BFF123u);
  // XD without EFER.NXE is a reserved bit.
  Fault f = run([&] { qx_cpu.translate_linear(0x00407000, 0, ACCESS_READ); });
  EXPECT_EQ(f.vector, 14);
  EXPECT_EQ(f.code, 9u);
  // With NXE: data reads pass, instruction fetches fault with I/D.
  qx_cpu.EFER = 0x800;
  qx_cpu.TLB_flush();
  EXPECT_EQ(qx_cpu.translate_linear(0x00407010, 0, ACCESS_READ), 0x456010u);
  qx_cpu.TLB_flush();
  f = run([&] { qx_cpu.translate_linear(0x00407010, 3, ACCESS_EXECUTE); });
  EXPECT_EQ(f.vector, 14);
  EXPECT_EQ(f.code, 0x11u | 4);
  // A PDPTE with reserved bits (XD included) is refused when CR3 is checked.
  wr64(kPdpt + 8, 0x8000000000020001ull);
  EXPECT_FALSE(qx_cpu.CheckPDPTR(kPdpt));
}

TEST_F(PagingTest, LongModeWalk) {
  build_pae();
  wr64(kPaePt1 + 9 * 8, 0x789000 | 0x7);
  enter_long();
  EXPECT_EQ(qx_cpu.translate_linear(0x00409abc, 3, ACCESS_WRITE), 0x789abcu);
  EXPECT_TRUE(rd64(kPml4) & 0x20);
  EXPECT_TRUE(rd64(kPdpt64) & 0x20);
  EXPECT_TRUE(rd64(kPaePt1 + 9 * 8) & 0x40);
  // A PS bit in a PML4E, and in a PDPE without 1 GB pages, is a reserved-bit fault.
  wr64(kPml4 + 8, kPdpt64 | 0x87);
  Fault f = run([&] { qx_cpu.translate_linear(0x8000000000ull, 0, ACCESS_READ); });
  EXPECT_EQ(f.vector, 14);
  EXPECT_EQ(f.code, 9u);
  wr64(kPdpt64 + 8, 0x40000000 | 0x87);
  f = run([&] { qx_cpu.translate_linear(0x40000000, 0, ACCESS_READ); });
  EXPECT_EQ(f.vector, 14);
  EXPECT_EQ(f.code, 9u);
  // A non-canonical qword read faults at its last byte (#SS through SS).
  f = run([&] { qx_cpu.read_virtual_qword_64(QX_SEG_REG_SS, 0x00007ffffffffffcull); });
  EXPECT_EQ(f.vector, 12);
  f = run([&] { qx_cpu.read_virtual_qword_64(QX_SEG_REG_DS, 0x00007ffffffffffcull); });
  EXPECT_EQ(f.vector, 13);
}

// The upper levels of a 4 KB walk serve the next walks in their 2 MB region as a processor's
// paging-structure cache does: a change to them shows after an INVLPG (of any page) or a CR3
// write, not before; their U/S and R/W still rule the pages found through them; the leaf is read
// and its A and D bits set on every walk.
TEST_F(PagingTest, UpperLevelsOfAWalkServeTheirRegionUntilInvalidated) {
  const u64 kOtherPt = 0x19000, a = 0x401000, b = 0x402000;
  enum Invalidation { kNone, kInvlpg, kCr3 };
  struct Case {
    Invalidation how;
    bool other_table;  // the second walk reads the new page table
  } cases[] = {{kNone, false}, {kInvlpg, true}, {kCr3, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "how " << c.how);
    build_pae();
    for (unsigned n = 0; n < 512; n++) wr64(kOtherPt + n * 8, 0);
    map_pae(a, 0x700000, 0x7);
    map_pae(b, 0x701000, 0x7);
    map_pae(b, 0x702000, 0x7, kOtherPt);
    enter_long();
    EXPECT_EQ(qx_cpu.translate_linear(a, 0, ACCESS_READ), 0x700000u);
    wr64(kPaePd + 2 * 8, kOtherPt | 0x27);
    if (c.how == kInvlpg) qx_cpu.TLB_invlpg(0x12345000);
    if (c.how == kCr3) {
      EXPECT_TRUE(qx_cpu.SetCR3(kPml4));
    }
    EXPECT_EQ(qx_cpu.translate_linear(b + 0x10, 0, ACCESS_WRITE),
              c.other_table ? 0x702010u : 0x701010u);
    EXPECT_TRUE(rd64(pae_pte(b, c.other_table ? kOtherPt : kPaePt1)) & 0x40);
  }

  // A supervisor-only directory entry: a user access to another page of its region faults after
  // a supervisor walk went through it, and so does a page whose entry is not present.
  build_pae();
  wr64(kPaePd + 2 * 8, kPaePt1 | 0x3);
  map_pae(a, 0x700000, 0x7);
  map_pae(b, 0x701000, 0x7);
  enter_long();
  EXPECT_EQ(qx_cpu.translate_linear(a, 0, ACCESS_READ), 0x700000u);
  Fault f = run([&] { qx_cpu.translate_linear(b, 3, ACCESS_READ); });
  EXPECT_EQ(f.vector, 14);
  EXPECT_EQ(f.code, 5u);
  EXPECT_EQ(qx_cpu.cr2, b);
  f = run([&] { qx_cpu.translate_linear(0x403000, 0, ACCESS_WRITE); });
  EXPECT_EQ(f.vector, 14);
  EXPECT_EQ(f.code, 2u);
  EXPECT_EQ(qx_cpu.translate_linear(b, 0, ACCESS_READ), 0x701000u);
}

// With global pages on, a CR3 write drops the translations of every page that is not global and
// keeps the global ones, in every round: pages in slots far apart, filled again after a flush.
TEST_F(PagingTest, Cr3WriteDropsEveryNonGlobalPageAndKeepsTheGlobalOnes) {
  struct Page {
    u32 linear;
    bool global;
  } pages[] = {{0x401000, false}, {0x402000, true}, {0x43f000, false},
               {0x440000, false}, {0x5c0000, true}, {0x7ff000, false}};
  build_32bit(0x3);
  enter_protected(0x80, kPd);  // PGE
  for (u32 round = 0; round < 3; round++) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const u32 old_frame = 0x100000 * (round + 1), new_frame = old_frame + 0x100000;
    for (const Page &p : pages)
      wr32(kPt1 + ((p.linear >> 12) & 0x3ff) * 4,
           (old_frame + (p.linear & 0x3ff000)) | 0x3 | (p.global ? 0x100 : 0));
    qx_cpu.TLB_flush();
    for (const Page &p : pages)
      ASSERT_EQ(qx_cpu.translate_linear(p.linear, 0, ACCESS_READ),
                old_frame + (p.linear & 0x3ff000));
    for (const Page &p : pages)
      wr32(kPt1 + ((p.linear >> 12) & 0x3ff) * 4,
           (new_frame + (p.linear & 0x3ff000)) | 0x3 | (p.global ? 0x100 : 0));
    ASSERT_TRUE(qx_cpu.SetCR3(kPd));
    for (const Page &p : pages) {
      SCOPED_TRACE(testing::Message() << std::hex << p.linear);
      EXPECT_EQ(qx_cpu.translate_linear(p.linear + 0x10, 0, ACCESS_READ),
                (p.global ? old_frame : new_frame) + (p.linear & 0x3ff000) + 0x10);
    }
    // The non-global pages, filled again since, go with the next write as well.
    for (const Page &p : pages)
      wr32(kPt1 + ((p.linear >> 12) & 0x3ff) * 4,
           (old_frame + (p.linear & 0x3ff000)) | 0x3 | (p.global ? 0x100 : 0));
    ASSERT_TRUE(qx_cpu.SetCR3(kPd));
    for (const Page &p : pages) {
      if (p.global) continue;
      EXPECT_EQ(qx_cpu.translate_linear(p.linear, 0, ACCESS_READ),
                old_frame + (p.linear & 0x3ff000));
    }
  }
}

// Hundreds of CR3 writes, more than the TLB has spaces to tag its entries with: every write still
// drops the non-global translations and keeps the global ones, also one not looked at since the
// first round; a full flush (as a CR4.PGE change makes) then drops those too.
TEST_F(PagingTest, ManyCr3WritesKeepGlobalPagesUntilAFullFlush) {
  const u32 kUsed = 0x402000, kIdle = 0x5c0000, kLocal = 0x401000, kLarge = 0x800000;
  auto map = [&](u32 linear, u32 frame, u32 flags) {
    wr32(kPt1 + ((linear >> 12) & 0x3ff) * 4, frame | flags);
  };
  build_32bit(0x3);
  wr32(kPd + 8, 0x00C00000 | 0x83);  // a 4 MB page, not global
  enter_protected(0x90, kPd);        // PSE, PGE
  map(kUsed, 0x200000, 0x103);
  map(kIdle, 0x300000, 0x103);
  ASSERT_EQ(qx_cpu.translate_linear(kUsed, 0, ACCESS_READ), 0x200000u);
  ASSERT_EQ(qx_cpu.translate_linear(kIdle + 4, 0, ACCESS_READ), 0x300004u);
  map(kUsed, 0x210000, 0x103);
  map(kIdle, 0x310000, 0x103);
  for (u32 round = 0; round < 700; round++) {
    const u32 frame = 0x100000 + (round % 64) * 0x1000;
    map(kLocal, frame, 0x3);
    wr32(kPd + 8, (0x00C00000 + (round % 2) * 0x400000) | 0x83);
    ASSERT_TRUE(qx_cpu.SetCR3(kPd));
    ASSERT_EQ(qx_cpu.translate_linear(kLocal + 8, 0, ACCESS_READ), frame + 8) << round;
    ASSERT_EQ(
        qx_cpu.translate_linear(kLarge + 0x1234, 0, round % 3 == 0 ? ACCESS_WRITE : ACCESS_READ),
        0x00C01234u + (round % 2) * 0x400000)
        << round;
    ASSERT_EQ(qx_cpu.translate_linear(kUsed + 8, 0, ACCESS_READ), 0x200008u) << round;
  }
  EXPECT_EQ(qx_cpu.translate_linear(kIdle, 0, ACCESS_READ), 0x300000u);
  qx_cpu.TLB_flush();
  EXPECT_EQ(qx_cpu.translate_linear(kUsed, 0, ACCESS_READ), 0x210000u);
  EXPECT_EQ(qx_cpu.translate_linear(kIdle, 0, ACCESS_READ), 0x310000u);
}

// With CR4.PCIDE, a MOV to CR3 whose bit 63 is set keeps the TLB entries, and the entries of each
// PCID are its own: switching back finds them (a translation stale since the page tables changed
// shows it), one without bit 63 drops the PCID's own entries only, and bit 63 is never stored.
// Without CR4.PCIDE bit 63 is a reserved bit.
TEST_F(PagingTest, PcidKeepsEachContextsEntries) {
  const u64 kA = 0x405000, kB = 0x406000, kC = 0x407000, kKeep = 1ull << 63;
  build_pae();
  enter_long();
  auto map = [&](u64 page, u64 frame) { map_pae(page, frame, 3); };
  auto frame = [&](u64 page) {
    return qx_cpu.translate_linear(page + 0x10, 0, ACCESS_READ) - 0x10;
  };
  EXPECT_EQ(load_cr3(kPml4 | kKeep), 13);
  EXPECT_EQ(qx_cpu.cr3, kPml4);
  qx_cpu.cr4 |= 1u << 17;  // PCIDE, with PCID 0 current
  qx_cpu.TLB_flush();
  map(kA, 0x700000);
  ASSERT_EQ(load_cr3(kPml4 | 1), -1);
  EXPECT_EQ(frame(kA), 0x700000u);
  map(kA, 0x701000);
  map(kB, 0x710000);
  ASSERT_EQ(load_cr3(kPml4 | 2 | kKeep), -1);
  EXPECT_EQ(qx_cpu.cr3, kPml4 | 2);
  EXPECT_EQ(frame(kB), 0x710000u);
  map(kB, 0x711000);
  ASSERT_EQ(load_cr3(kPml4 | 1 | kKeep), -1);
  EXPECT_EQ(frame(kA), 0x700000u);
  ASSERT_EQ(load_cr3(kPml4 | 2 | kKeep), -1);
  EXPECT_EQ(frame(kB), 0x710000u);
  // PCID 3 dropping its entries again and again leaves those of PCIDs 1 and 2 alone.
  for (u64 n = 0; n < 300; n++) {
    map(kC, 0x720000 + (n % 16) * 0x1000);
    ASSERT_EQ(load_cr3(kPml4 | 3), -1);
    ASSERT_EQ(frame(kC), 0x720000 + (n % 16) * 0x1000);
  }
  ASSERT_EQ(load_cr3(kPml4 | 1 | kKeep), -1);
  EXPECT_EQ(frame(kA), 0x700000u);
  ASSERT_EQ(load_cr3(kPml4 | 2 | kKeep), -1);
  EXPECT_EQ(frame(kB), 0x710000u);
  // Without bit 63 the PCID's own entries go.
  ASSERT_EQ(load_cr3(kPml4 | 1), -1);
  EXPECT_EQ(frame(kA), 0x701000u);
  // Another PCID does not see them.
  map(kA, 0x702000);
  ASSERT_EQ(load_cr3(kPml4 | 2 | kKeep), -1);
  EXPECT_EQ(frame(kA), 0x702000u);
  // INVLPG drops the page of the current PCID.
  map(kB, 0x712000);
  qx_cpu.TLB_invlpg(kB + 0x123);
  EXPECT_EQ(frame(kB), 0x712000u);
  // Bits 52..62 stay reserved.
  EXPECT_EQ(load_cr3(kPml4 | 1 | (1ull << 62) | kKeep), 13);
  EXPECT_EQ(qx_cpu.cr3, kPml4 | 2);
}

// A run of PCID switches with and without bit 63, across more PCIDs than the TLB keeps, and full
// flushes, in a fixed pseudo-random order that drives the TLB's spaces through many sweeps: a
// write without bit 63 or a full flush always drops the page's old translation, and a global
// page keeps its translation, stale since its entry was made, until a full flush.
TEST_F(PagingTest, PcidSwitchesAndFlushesNeverReviveADroppedTranslation) {
  const u64 kA = 0x405000, kG = 0x406000, kKeep = 1ull << 63;
  enter_long_with_pcids();
  auto frame = [&](u64 page) {
    u64 paddr = 0;
    Fault f = run([&] { paddr = qx_cpu.translate_linear(page + 0x10, 0, ACCESS_READ); });
    EXPECT_EQ(f.vector, -1) << "error code " << f.code << ", CR3 " << std::hex << qx_cpu.cr3;
    return paddr - 0x10;
  };
  map_pae(kA, 0x800000, 3);
  map_pae(kG, 0x900000, 0x103);
  u32 seed = 12345;
  auto next = [&] { return (seed = seed * 1103515245 + 12345) >> 16; };
  u64 global_frame = 0;
  for (u64 n = 0; n < 3000; n++) {
    SCOPED_TRACE(n);
    const u64 pcid = 1 + next() % 20, fresh = 0x800000 + (n % 256) * 0x1000;
    switch (next() % 4) {
      case 0:
        ASSERT_EQ(load_cr3(kPml4 | pcid | kKeep), -1);
        frame(kA);
        break;
      case 1:
        map_pae(kA, fresh, 3);
        ASSERT_EQ(load_cr3(kPml4 | pcid), -1);
        ASSERT_EQ(frame(kA), fresh);
        break;
      case 2:
        map_pae(kA, fresh, 3);
        map_pae(kG, fresh + 0x100000, 0x103);
        qx_cpu.TLB_flush();
        ASSERT_EQ(frame(kA), fresh);
        ASSERT_EQ(frame(kG), fresh + 0x100000);
        global_frame = fresh + 0x100000;
        map_pae(kG, 0x700000, 0x103);  // the entry stays stale from now on
        break;
      default:
        if (global_frame) {
          ASSERT_EQ(frame(kG), global_frame);
        }
        break;
    }
  }
}

// Two kept PCIDs whose entries for one linear page translate it to different frames (the tables
// changed in between, as a kernel's and its user space's mappings differ): each keeps its own,
// through the slow path and the accessors' hit path; INVLPG in either drops the page in both, a
// write without bit 63 drops only its own PCID's entry, and a PCID that more recent ones push out
// loses its entries. A global page serves both PCIDs from one entry until INVLPG drops it.
TEST_F(PagingTest, KeptPcidsHoldDifferentFramesForOnePage) {
  const u64 kA = 0x405000, kG = 0x406000, kKeep = 1ull << 63;
  enter_long_with_pcids();
  auto switch_cr3 = [&](u64 value) { ASSERT_EQ(load_cr3(value), -1); };
  // Each frame holds its own number in its first byte.
  auto map = [&](u64 page, u64 frame, u64 flags = 3) {
    map_pae(page, frame, flags);
    wr32(frame, (u32)(frame >> 12));
  };
  auto frame = [&](u64 page) {
    const u64 f = qx_cpu.translate_linear(page + 0x10, 0, ACCESS_READ) - 0x10;
    EXPECT_EQ(qx_cpu.system_read_byte(page), (u8)(f >> 12));
    return f;
  };
  struct Step {
    u64 pcid;
    u64 expect;
  };
  auto expect_frames = [&](std::initializer_list<Step> steps) {
    for (const Step &s : steps) {
      SCOPED_TRACE(testing::Message() << "PCID " << s.pcid);
      switch_cr3(kPml4 | s.pcid | kKeep);
      EXPECT_EQ(frame(kA), s.expect);
    }
  };
  auto fill_both = [&](u64 f1, u64 f2) {
    map(kA, f1);
    switch_cr3(kPml4 | 1);
    EXPECT_EQ(frame(kA), f1);
    map(kA, f2);
    switch_cr3(kPml4 | 2);
    EXPECT_EQ(frame(kA), f2);
  };

  fill_both(0x700000, 0x710000);
  map(kA, 0x720000);
  expect_frames({{1, 0x700000}, {2, 0x710000}, {1, 0x700000}});
  // INVLPG in PCID 1 drops PCID 2's entry too.
  qx_cpu.TLB_invlpg(kA);
  expect_frames({{2, 0x720000}, {1, 0x720000}});

  fill_both(0x730000, 0x740000);
  map(kA, 0x750000);
  switch_cr3(kPml4 | 1);  // PCID 1's own entries go
  EXPECT_EQ(frame(kA), 0x750000u);
  expect_frames({{2, 0x740000}});

  fill_both(0x760000, 0x770000);
  map(kA, 0x780000);
  // PCID 2 is the most recent: the next QX_TLB_PCIDS - 1 PCIDs push PCID 1 out.
  for (u64 pcid = 3; pcid < 2 + QX_TLB_PCIDS; pcid++) switch_cr3(kPml4 | pcid | kKeep);
  expect_frames({{2, 0x770000}, {1, 0x780000}});

  map(kG, 0x790000, 0x103);
  switch_cr3(kPml4 | 1 | kKeep);
  EXPECT_EQ(frame(kG), 0x790000u);
  map(kG, 0x7a0000, 0x103);
  switch_cr3(kPml4 | 2 | kKeep);
  EXPECT_EQ(frame(kG), 0x790000u);
  switch_cr3(kPml4 | 1);
  EXPECT_EQ(frame(kG), 0x790000u);
  qx_cpu.TLB_invlpg(kG);
  switch_cr3(kPml4 | 2 | kKeep);
  EXPECT_EQ(frame(kG), 0x7a0000u);
  switch_cr3(kPml4 | 1 | kKeep);
  EXPECT_EQ(frame(kG), 0x7a0000u);
}

TEST_F(PagingTest, InvlpgOfALargePageDropsAllItsParts) {
  build_pae();
  wr64(kPaePd + 3 * 8, 0x00A00000 | 0x83);
  enter_protected(0x20, kPdpt);
  ASSERT_TRUE(qx_cpu.CheckPDPTR(kPdpt));
  qx_cpu.translate_linear(0x00600000, 0, ACCESS_READ);
  qx_cpu.translate_linear(0x00601000, 0, ACCESS_READ);
  qx_cpu.TLB_invlpg(0x00601000);
  EXPECT_EQ(qx_cpu.tlb[qx_cpu.tlb_slot(0x00600000)].linear_page, ~(u64)0);
  EXPECT_EQ(qx_cpu.tlb[qx_cpu.tlb_slot(0x00601000)].linear_page, ~(u64)0);
  // A 4 MB page goes with an INVLPG in its other 2 MB half.
  build_32bit(0);
  wr32(kPd + 4, 0x00800000 | 0x83);
  enter_protected(0x10, kPd);
  EXPECT_EQ(qx_cpu.translate_linear(0x00412345, 0, ACCESS_READ), 0x00812345u);
  wr32(kPd + 4, 0x00C00000 | 0xA3);
  qx_cpu.TLB_invlpg(0x00700000);
  EXPECT_EQ(qx_cpu.tlb[qx_cpu.tlb_slot(0x00412345)].linear_page, ~(u64)0);
  EXPECT_EQ(qx_cpu.translate_linear(0x00412345, 0, ACCESS_READ), 0x00C12345u);
}

// A large page's translation serves the whole page, as a processor's TLB entry does, until an
// INVLPG anywhere in it or a CR3 write (for a page that is not global) drops it. A is in the TLB,
// C only in what the walk of B remembered of the page (for 1 GB, in another slot than A's).
TEST_F(PagingTest, LargePageTranslationLastsUntilInvalidated) {
  enum Invalidation { kNone, kInvlpg, kCr3, kCr3ThenInvlpg };
  struct Case {
    bool gigabyte;
    u64 flags;
    Invalidation how;
    bool remapped;
  } cases[] = {
      {false, 0x83, kNone, false},
      {false, 0x83, kInvlpg, true},
      {false, 0x83, kCr3, true},
      {false, 0x183, kCr3, false},
      {false, 0x183, kInvlpg, true},
      {true, 0x83, kInvlpg, true},
      {true, 0x83, kCr3, true},
      {true, 0x183, kCr3, false},
      {false, 0x183, kCr3ThenInvlpg, true},
  };
  const bool had_1g = qx_cpu_1g_pages;
  qx_cpu_1g_pages = true;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "1G " << c.gigabyte << " flags " << c.flags << " how " << c.how);
    build_pae();
    enter_long();
    qx_cpu.cr4 |= 0x80;  // PGE
    const u64 entry = c.gigabyte ? kPdpt64 + 8 : kPaePd + 3 * 8;
    const u64 base = c.gigabyte ? 0x40000000 : 0x600000;
    const u64 old_frame = c.gigabyte ? 0x40000000 : 0xA00000;
    const u64 new_frame = c.gigabyte ? 0x80000000 : 0xC00000;
    const u64 a = base + 0x1000, b = base + (c.gigabyte ? 0x200000 : 0), cc = b + 0x5000;
    wr64(entry, old_frame | c.flags);
    EXPECT_EQ(qx_cpu.translate_linear(a, 0, ACCESS_READ), old_frame + 0x1000);
    EXPECT_EQ(qx_cpu.translate_linear(b, 0, ACCESS_READ), old_frame + (b - base));
    wr64(entry, new_frame | c.flags | 0x20);
    if (c.how == kCr3 || c.how == kCr3ThenInvlpg) {
      EXPECT_TRUE(qx_cpu.SetCR3(kPml4));
    }
    if (c.how == kInvlpg || c.how == kCr3ThenInvlpg)
      qx_cpu.TLB_invlpg(base + (c.gigabyte ? 0x40f123 : 0x1ff123));
    const u64 frame = c.remapped ? new_frame : old_frame;
    EXPECT_EQ(qx_cpu.translate_linear(a + 0x10, 0, ACCESS_READ), frame + 0x1010);
    EXPECT_EQ(qx_cpu.translate_linear(cc + 0x10, 0, ACCESS_READ), frame + (cc - base) + 0x10);
  }
  qx_cpu_1g_pages = had_1g;
}

// An access that a remembered large page does not allow as it stands walks again: it faults with
// the code the walk gives, or sets D on the first write.
TEST_F(PagingTest, RefusedLargePageAccessWalksAgain) {
  const u64 kXd = 1ull << 63;
  struct Case {
    u64 pde;
    bool nxe_after;
    u32 wp;
    unsigned pl, rw;
    int vector;
    u32 code;
  } cases[] = {
      {0x83, false, 0, 0, ACCESS_WRITE, -1, 0},
      {0x87, false, 0, 3, ACCESS_WRITE, -1, 0},
      {0x83, false, 0, 3, ACCESS_READ, 14, 0x5},
      {0x83, false, 0, 3, ACCESS_WRITE, 14, 0x7},
      {0x81, false, 1, 0, ACCESS_WRITE, 14, 0x3},
      {kXd | 0x83, true, 0, 0, ACCESS_EXECUTE, 14, 0x11},
      {kXd | 0x83, false, 0, 0, ACCESS_READ, 14, 0x9},  // XD once NXE is cleared
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "pde " << c.pde << " pl " << c.pl << " rw " << c.rw);
    build_pae();
    wr64(kPaePd + 3 * 8, 0xA00000 | c.pde);
    enter_long();
    qx_cpu.EFER |= 0x800;
    if (c.wp) qx_cpu.cr0 |= 0x10000;
    EXPECT_EQ(qx_cpu.translate_linear(0x600000, 0, ACCESS_READ), 0xA00000u);
    if (!c.nxe_after) qx_cpu.EFER &= ~0x800u;
    u64 pa = 0;
    Fault f = run([&] { pa = qx_cpu.translate_linear(0x650abc, c.pl, c.rw); });
    EXPECT_EQ(f.vector, c.vector);
    EXPECT_EQ(f.code, c.code);
    if (c.vector < 0) {
      EXPECT_EQ(pa, 0xA50abcu);
    }
    EXPECT_EQ((rd64(kPaePd + 3 * 8) & 0x40) != 0, c.vector < 0 && (c.rw & 1));
  }
}

TEST_F(PagingTest, FaultingSplitWriteChangesNothing) {
  build_32bit(0x7);
  wr32(kPt1 + 0 * 4, 0x00300000 | 0x7);  // 0x400000 present, 0x401000 not
  enter_protected(0, kPd);
  wr64(0x300ff8, 0x1111111111111111ull);
  Fault f = run([&] { qx_cpu.write_virtual_qword_32(QX_SEG_REG_DS, 0x400ffd, ~0ull); });
  EXPECT_EQ(f.vector, 14);
  EXPECT_EQ(f.code, 2u);
  EXPECT_EQ(qx_cpu.cr2, 0x401000u);
  EXPECT_EQ(rd64(0x300ff8), 0x1111111111111111ull);
}

TEST_F(PagingTest, SegmentLimitsAndRights) {
  build_32bit(0x7);
  enter_protected(0, kPd);
  // A writable data segment with limit 0xfff.
  auto set_limit = [&](unsigned s, u32 limit, u8 type) {
    qx_cpu.sregs[s].cache.u.segment.limit_scaled = limit;
    qx_cpu.sregs[s].cache.type = type;
    qx_cpu.sregs[s].cache.valid = SegValidCache;
  };
  set_limit(QX_SEG_REG_DS, 0xfff, 3);
  EXPECT_EQ(run([&] { qx_cpu.write_virtual_dword_32(QX_SEG_REG_DS, 0xffc, 1); }).vector, -1);
  EXPECT_EQ(run([&] { qx_cpu.write_virtual_dword_32(QX_SEG_REG_DS, 0xffd, 1); }).vector, 13);
  set_limit(QX_SEG_REG_ES, 0xfff, 3);
  EXPECT_EQ(run([&] { qx_cpu.read_virtual_word_32(QX_SEG_REG_ES, 0xfff); }).vector, 13);
  // Read-only data: no writes (#GP, or #SS through SS).
  set_limit(QX_SEG_REG_FS, 0xffff, 1);
  EXPECT_EQ(run([&] { qx_cpu.write_virtual_byte_32(QX_SEG_REG_FS, 0, 1); }).vector, 13);
  EXPECT_EQ(run([&] { qx_cpu.read_virtual_byte_32(QX_SEG_REG_FS, 0); }).vector, -1);
  // A 16-bit expand-down segment: valid offsets lie above the limit.
  set_limit(QX_SEG_REG_GS, 0x0fff, 7);
  qx_cpu.sregs[QX_SEG_REG_GS].cache.u.segment.d_b = 0;
  EXPECT_EQ(run([&] { qx_cpu.read_virtual_word_32(QX_SEG_REG_GS, 0xfffe); }).vector, -1);
  EXPECT_EQ(run([&] { qx_cpu.read_virtual_word_32(QX_SEG_REG_GS, 0xffff); }).vector, 13);
  EXPECT_EQ(run([&] { qx_cpu.read_virtual_word_32(QX_SEG_REG_GS, 0x0800); }).vector, 13);
  // Execute-only code cannot be read as data.
  set_limit(QX_SEG_REG_GS, 0xffff, 9);
  EXPECT_EQ(run([&] { qx_cpu.read_virtual_byte_32(QX_SEG_REG_GS, 0); }).vector, 13);
}

TEST_F(PagingTest, AlignmentCheckAtUserLevel) {
  build_32bit(0x7);
  wr32(kPt0 + 0x20 * 4, 0x20000 | 0x7);  // a user page at 0x20000
  wr32(kPd, kPt0 | 0x7);
  enter_protected(0, kPd);
  qx_cpu.cr0 |= 1u << 18;
  qx_cpu.EFLAGS |= QX_EFLAGS_AC;
  qx_cpu.sregs[QX_SEG_REG_CS].selector.rpl = 3;
  qx_cpu.handleCpuModeChange();
  qx_cpu.handleAlignmentCheck();
  EXPECT_EQ(qx_cpu.alignment_check_mask, 0xfu);
  qx_cpu.EFLAGS &= ~QX_EFLAGS_AC;
  qx_cpu.handleAlignmentCheck();
  EXPECT_EQ(qx_cpu.alignment_check_mask, 0u);
}

// The handlers' inline TLB paths against warm entries: an alignment check that turns on later
// still faults a misaligned access, a page crossing reads both pages, and a write into a page
// whose code was decoded after its entry was filled drops the decoded trace.
u64 g_ea;
u64 ea_at(qxInstruction_c *) {
  return g_ea;
}

TEST_F(PagingTest, HandlerFastPathsKeepChecksOnWarmEntries) {
  build_32bit(0x7);
  enter_protected(0, kPd);
  wr32(0x20ffc, 0x44332211);
  wr32(0x21000, 0x88776655);
  qxInstruction_c i{};
  i.mode_bits = QX_MB_OS32 | QX_MB_AS32;
  i.seg_index = QX_SEG_REG_DS;
  i.reg_field = 0;
  i.ea_fn = ea_at;
  auto load = [&](u64 ea) {
    g_ea = ea;
    return run([&] { MOV32_GdEdM(&i); });
  };
  EXPECT_EQ(load(0x20ffc).vector, -1);
  EXPECT_EQ(qx_cpu.reg_file[0], 0x44332211u);
  EXPECT_EQ(load(0x20ffe).vector, -1);  // crosses into the next page
  EXPECT_EQ(qx_cpu.reg_file[0], 0x66554433u);
  qx_cpu.set_alignment_check_mask(0xf);
  EXPECT_EQ(load(0x20ff1).vector, 17);
  EXPECT_EQ(load(0x20ffc).vector, -1);
  qx_cpu.set_alignment_check_mask(0);
  EXPECT_EQ(load(0x20ff1).vector, -1);

  // A store fills the entry of page 0x30000 for writing, then code there is decoded.
  qx_cpu.reg_file[0] = 0x90909090;
  g_ea = 0x30000;
  ASSERT_EQ(run([&] { MOV32_EdGdM(&i); }).vector, -1);
  wr32(0x30004, 0xFFFF0F90);  // NOP, then UD0 ends the trace
  qx_cpu.RIP() = 0x30000;
  qxICacheEntry_c *e = qx_cpu.getICacheEntry();
  ASSERT_EQ(e->pAddr, 0x30000u);
  ASSERT_EQ(run([&] { MOV32_EdGdM(&i); }).vector, -1);
  EXPECT_EQ(e->pAddr, ~0ull);
}

// A walk reads its tables through the memory map of the moment: once A20 is masked, the tables
// at 1 MB + 64 KB are the ones at 64 KB, and the unmasked ones come back with A20.
TEST_F(PagingTest, WalksReadTheirTablesThroughTheCurrentMemoryMap) {
  const u32 kHighPd = kPd + MB, kHighPt = kPt0 + MB, page = 0x40000;
  build_32bit(0x3);
  for (unsigned n = 0; n < 1024; n++) wr32(kHighPd + n * 4, 0);
  wr32(kHighPd, kHighPt | 0x3);
  wr32(kHighPt + (page >> 12) * 4, 0x500000 | 0x3);
  enter_protected(0, kHighPd);
  EXPECT_EQ(qx_cpu.translate_linear(page, 0, ACCESS_READ), 0x500000u);
  qx_pc_system.set_enable_a20(0);
  EXPECT_EQ(qx_cpu.translate_linear(page + 4, 0, ACCESS_READ), page + 4);
  qx_pc_system.set_enable_a20(1);
  EXPECT_EQ(qx_cpu.translate_linear(page + 8, 0, ACCESS_READ), 0x500008u);
}

// An access that misses the TLB goes through the entry its walk fills, as a hit would: reads,
// writes and read-modify-writes give the same bytes and set the same accessed and dirty bits, and
// a write into a page of decoded instructions still drops them.
TEST_F(PagingTest, AccessesThatMissActThroughTheEntryTheyFill) {
  build_32bit(0x7);
  enter_protected(0, kPd);
  auto pte = [](u32 page) { return rd32(kPt0 + (page >> 12) * 4); };
  wr32(0x22ffc, 0x44332211);
  qx_cpu.TLB_flush();
  EXPECT_EQ(qx_cpu.read_virtual_dword_32(QX_SEG_REG_DS, 0x22ffc), 0x44332211u);
  EXPECT_EQ(pte(0x22000) & 0x60, 0x20u);
  qx_cpu.TLB_flush();
  qx_cpu.write_virtual_dword_32(QX_SEG_REG_DS, 0x23008, 0xcafef00d);
  EXPECT_EQ(rd32(0x23008), 0xcafef00du);
  EXPECT_EQ(pte(0x23000) & 0x60, 0x60u);
  qx_cpu.TLB_flush();
  wr32(0x24010, 41);
  qx_cpu.write_RMW_virtual_dword(qx_cpu.read_RMW_virtual_dword_32(QX_SEG_REG_DS, 0x24010) + 1);
  EXPECT_EQ(rd32(0x24010), 42u);
  EXPECT_EQ(pte(0x24000) & 0x60, 0x60u);

  for (bool rmw : {false, true}) {
    SCOPED_TRACE(rmw ? "read-modify-write" : "write");
    wr32(0x30000, 0x90909090);
    wr32(0x30004, 0xFFFF0F90);  // NOP, then UD0 ends the trace
    qx_cpu.RIP() = 0x30000;
    qxICacheEntry_c *e = qx_cpu.getICacheEntry();
    ASSERT_EQ(e->pAddr, 0x30000u);
    qx_cpu.TLB_flush();
    if (rmw)
      qx_cpu.write_RMW_virtual_dword(qx_cpu.read_RMW_virtual_dword_32(QX_SEG_REG_DS, 0x30000));
    else
      qx_cpu.write_virtual_dword_32(QX_SEG_REG_DS, 0x30000, 0x90909090);
    EXPECT_EQ(e->pAddr, ~0ull);
    EXPECT_EQ(rd32(0x30000), 0x90909090u);
  }
}

}  // namespace
