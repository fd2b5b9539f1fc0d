#pragma once
// Guest physical memory: RAM of the configured size in 1 MB blocks that get a host block when
// first touched (read or write), the system ROM area (2 MB, seen below 4 GB and, for its last
// 128 KB, at E0000h-FFFFFh), the expansion ROM area (C0000h-DFFFFh), the chains of memory-mapped
// handlers through which devices claim physical ranges, and the SMRAM state of the chipset.
//
// Guest RAM is zero-filled when it is allocated, so no host heap contents ever reach the guest.

#include <cstring>

#include "frame/logio.h"
#include "frame/types.h"
#include "platform/pc_system.h"

class qx_cpu_c;
class qx_param_c;

typedef bool (*mem_access_handler_fn)(u64 addr, unsigned len, void *data, void *param);

struct memory_handler_t {
  memory_handler_t *next;
  void *param;
  u64 begin;
  u64 end;  // inclusive
  mem_access_handler_fn read_handler;
  mem_access_handler_fn write_handler;
  const u8 *read_bytes;  // read-only memory behind the range, read directly; nullptr: none
  bool takes_runs;       // see registerMemoryHandlers
};

#define QX_MEM_BLOCK_SIZE 0x100000
#define QX_MEM_HANDLER_CHAINS (1u << 20)  // one chain per megabyte below 1 TB
#define QX_SYSTEM_ROM_SIZE 0x200000
#define QX_EXPANSION_ROM_SIZE 0x20000

// Kinds of host-pointer requests.
#define QX_MEM_READ 0
#define QX_MEM_WRITE 1
#define QX_MEM_EXECUTE 2

class qx_mem_c : public logfunctions {
 public:
  qx_mem_c();
  ~qx_mem_c();

  void init_memory(u64 guest, u64 host);
  void cleanup_memory();
  void allocate_block(u32 block);

  // False when the image is not in guest memory (the reason logged); a checksum error still
  // loads it.
  bool load_ROM(const char *path, u64 romaddress, u8 type);
  void load_RAM(const char *path, u64 ramaddress, u8 type);

  // `read_bytes`, when given, holds what reads of the range return for as long as the handlers
  // stay registered: reads of whole pages in the range may then use it directly. `takes_runs`
  // promises that the write handler takes every write in the range, that a write of many bytes
  // does what its bytes written one by one in ascending order would, and that no write raises an
  // event or looks at the time: a string store may then hand it a whole run (write_run).
  bool registerMemoryHandlers(void *param, mem_access_handler_fn read_handler,
                              mem_access_handler_fn write_handler, u64 begin, u64 end,
                              const u8 *read_bytes = nullptr, bool takes_runs = false);
  bool unregisterMemoryHandlers(mem_access_handler_fn read_handler,
                                mem_access_handler_fn write_handler, u64 begin, u64 end);

  void enable_smram(unsigned enable, unsigned restricted);
  void disable_smram();
  bool is_smram_accessible() const { return smram_available && (smram_open || !smram_restricted); }

  // Physical access paths. An access of readPhysicalPage/writePhysicalPage stays inside one 4 KB
  // page; getHostMemAddr's pointer is valid up to the end of the address's page.
  void readPhysicalPage(qx_cpu_c *cpu, u64 addr, unsigned len, void *data);
  void writePhysicalPage(qx_cpu_c *cpu, u64 addr, unsigned len, void *data);
  // The `len` bytes at `addr` (inside one page) as one write, where writePhysicalPage would give
  // each of them to one handler that takes runs; false, with nothing written, otherwise.
  bool write_run(qx_cpu_c *cpu, u64 addr, unsigned len, const void *data);
  // Plain RAM, what the TLB's refills meet above all, is the same for every kind of access.
  u8 *getHostMemAddr(qx_cpu_c *cpu, u64 addr, unsigned rw) {
    if (u8 *ram = plain_ram_byte(addr & qx_pc_system.a20_mask)) return ram;
    return host_addr_outside_plain_ram(cpu, addr, rw);
  }
  // The host address of a byte of RAM outside the upper area and the top ROM, in a megabyte that
  // no handler claims and in a block already mapped: what getHostMemAddr gives there for any kind
  // of access, with none of its other tests. Null for every other address.
  u8 *plain_ram_byte(u64 a20addr) const {
    if (a20addr >= len || in_upper_area(a20addr) || in_top_rom(a20addr) ||
        chain_of(handler_chains, a20addr))
      return nullptr;
    u8 *block = blocks[a20addr / QX_MEM_BLOCK_SIZE];
    return block ? block + (a20addr & (QX_MEM_BLOCK_SIZE - 1)) : nullptr;
  }
  // A read of 1, 2, 4 or 8 bytes within a page of plain RAM (plain_ram_byte): where
  // readPhysicalPage would reach RAM, with none of its tests. False, with nothing read, for every
  // other read: the caller then takes readPhysicalPage. Most reads are such, hence inline.
  bool read_plain_ram(u64 a20addr, unsigned len_, void *data) {
    if ((a20addr & 0xFFF) + len_ > 0x1000) return false;
    const u8 *src = plain_ram_byte(a20addr);
    if (!src) return false;
    switch (len_) {
      case 8: memcpy(data, src, 8); return true;
      case 4: memcpy(data, src, 4); return true;
      case 2: memcpy(data, src, 2); return true;
      case 1: memcpy(data, src, 1); return true;
      default: return false;
    }
  }
  bool dbg_fetch_mem(qx_cpu_c *cpu, u64 addr, unsigned len, u8 *buf);

  // Bus-master transfers of any length, split at page boundaries (no processor).
  void dmaReadPhysical(u64 addr, unsigned len, void *data);
  void dmaWritePhysical(u64 addr, unsigned len, void *data);

  // A device wrote `len` bytes of guest RAM at physical `addr` through a host pointer from
  // getHostMemAddr: drop the processor's decoded instructions of every page it touched.
  void mark_host_write(u64 addr, unsigned len);

  u64 get_memory_len() const { return len; }
  u8 *get_vector() const { return vector; }

  memory_handler_t **handler_chains;
  u32 handler_chains_end;  // one past the highest chain ever registered: the rest stay untouched
  u32 pci_shadow_control;
  u32 smram_available;
  u32 smram_open;
  u32 smram_restricted;
  u64 len;
  u64 allocated;
  u8 *actual_vector;
  u8 *vector;
  u8 **blocks;
  u8 *rom_area;
  u8 *bogus_page;
  u32 used_blocks;
  u8 expansion_rom_map[64];

 private:
  static bool in_upper_area(u64 a) { return a >= 0xA0000 && a <= 0xFFFFF; }
  static bool in_top_rom(u64 a) { return a >= 0xFFE00000 && a <= 0xFFFFFFFF; }
  static memory_handler_t *chain_of(memory_handler_t **chains, u64 a20addr) {
    u64 m = a20addr >> 20;
    if (!chains || m >= QX_MEM_HANDLER_CHAINS) return nullptr;
    return chains[m];
  }
  bool smram_direct(qx_cpu_c *cpu, u64 a20addr) const;
  u8 *ram_byte(u64 a20addr);
  u8 *rom_byte(u64 a20addr);
  u8 *shadow_ram_for_write(qx_cpu_c *cpu, u64 a20addr);
  u8 *host_addr_outside_plain_ram(qx_cpu_c *cpu, u64 addr, unsigned rw);
  static s64 blk_save_handler(void *dev, qx_param_c *param);
  static void blk_restore_handler(void *dev, qx_param_c *param, s64 val);
  void register_state();
  bool rom_is_default_bios;
};

extern qx_mem_c qx_mem;
