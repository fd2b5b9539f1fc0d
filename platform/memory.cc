// Physical memory access paths: the A20 gate, SMRAM, memory-mapped handlers, the ROM areas, the
// chipset's shadow-RAM control of C0000h-FFFFFh and RAM, decided in that order for every access,
// with the processor told when a write hits a page from which it has decoded instructions.

#include "platform/memory.h"

#include <cstring>

#include "platform/cpu_port.h"
#include "platform/page_stamps.h"
#include "platform/devices.h"
#include "platform/pc_system.h"

static inline bool in_video_window(u64 a) {
  return a >= 0xA0000 && a <= 0xBFFFF;
}

static inline u32 &write_stamp(u64 a) {
  return pageWriteStampTable[(u32)a >> 12];
}

static inline void drop_code(u64 a20addr, u32 mask) {
  if (qx_cpu_port.drop_code) qx_cpu_port.drop_code(a20addr, mask);
}

static inline bool in_smm(const qx_cpu_c *cpu) {
  return cpu && qx_cpu_port.in_smm && qx_cpu_port.in_smm(cpu);
}

bool qx_mem_c::smram_direct(qx_cpu_c *cpu, u64 a20addr) const {
  return cpu && in_video_window(a20addr) && smram_available &&
         (smram_open || (in_smm(cpu) && !smram_restricted));
}

// Host byte of RAM at a guest address below len, mapping its block on first touch; null when no
// host block is left.
u8 *qx_mem_c::ram_byte(u64 a20addr) {
  u32 b = (u32)(a20addr / QX_MEM_BLOCK_SIZE);
  if (!blocks[b]) allocate_block(b);
  if (!blocks[b]) return nullptr;
  return blocks[b] + (a20addr & (QX_MEM_BLOCK_SIZE - 1));
}

// Host byte of the ROM map at an address in C0000h-FFFFFh or the top ROM range.
u8 *qx_mem_c::rom_byte(u64 a20addr) {
  if (a20addr >= 0xE0000 && a20addr <= 0xFFFFF) return rom_area + 0x100000 + (a20addr & 0xFFFFF);
  if (a20addr >= 0xC0000 && a20addr <= 0xDFFFF)
    return rom_area + QX_SYSTEM_ROM_SIZE + (a20addr & 0x1FFFF);
  return rom_area + (a20addr & 0x1FFFFF);
}

void qx_mem_c::readPhysicalPage(qx_cpu_c *cpu, u64 addr, unsigned len_, void *data) {
  if (read_plain_ram(addr & qx_pc_system.a20_mask, len_, data)) return;
  if (len_ == 0) return;
  if ((addr & ~(u64)0xFFF) != ((addr + len_ - 1) & ~(u64)0xFFF))
    panic("readPhysicalPage: cross page access at address 0x%016" PRIx64 ", len=%d", addr, len_);
  u64 a20addr = addr & qx_pc_system.a20_mask;
  u8 *dst = (u8 *)data;

  if (!smram_direct(cpu, a20addr)) {
    for (memory_handler_t *h = chain_of(handler_chains, a20addr); h; h = h->next) {
      if (h->begin <= a20addr && a20addr <= h->end &&
          h->read_handler(a20addr, len_, data, h->param))
        return;
    }
  }

  if (in_top_rom(a20addr)) {
    for (unsigned i = 0; i < len_; i++) dst[i] = rom_area[(a20addr + i) & 0x1FFFFF];
    return;
  }
  if (a20addr >= len) {
    memset(dst, 0xFF, len_);
    return;
  }

  if (!in_upper_area(a20addr)) {
    if (len_ == 8 || len_ == 4 || len_ == 2 || len_ == 1) {
      u8 *src = ram_byte(a20addr);
      if (src) {
        memcpy(dst, src, len_);
      } else {
        memset(dst, 0xFF, len_);
      }
      return;
    }
    for (unsigned i = 0; i < len_; i++) {
      u8 *src = ram_byte(a20addr + i);
      dst[i] = src ? *src : 0xFF;
    }
    return;
  }

  for (unsigned i = 0; i < len_; i++) {
    u64 a = a20addr + i;
    if (in_video_window(a)) {
      // The RAM behind the video window (the SMRAM) is reached only by a processor.
      if (cpu) {
        u8 *src = ram_byte(a);
        if (src) dst[i] = *src;
      }
      continue;
    }
    if (pci_shadow_control) {
      switch (qx_devices.pci_bridge_dev->rd_memType((u32)a)) {
        case 0: dst[i] = *rom_byte(a); break;
        case 1: {
          u8 *src = ram_byte(a);
          if (src) dst[i] = *src;
          break;
        }
        default: panic("readPhysicalPage: default case");
      }
      continue;
    }
    dst[i] = *rom_byte(a);
  }
}

bool qx_mem_c::write_run(qx_cpu_c *cpu, u64 addr, unsigned len_, const void *data) {
  if (len_ == 0 || (addr & 0xFFF) + len_ > 0x1000) return false;
  const u64 first = addr & qx_pc_system.a20_mask, last = first + len_ - 1;
  // A20 cannot split a page, so the run stays whole.
  if (smram_direct(cpu, first)) return false;
  // The first handler meeting any byte of the run would take those bytes one by one: it must
  // meet them all and take runs.
  for (memory_handler_t *h = chain_of(handler_chains, first); h; h = h->next) {
    if (h->end < first || h->begin > last) continue;
    if (!h->takes_runs || h->begin > first || h->end < last) return false;
    return h->write_handler(first, len_, const_cast<void *>(data), h->param);
  }
  return false;
}

void qx_mem_c::writePhysicalPage(qx_cpu_c *cpu, u64 addr, unsigned len_, void *data) {
  if (len_ == 0) return;
  if ((addr & ~(u64)0xFFF) != ((addr + len_ - 1) & ~(u64)0xFFF))
    panic("writePhysicalPage: cross page access at address 0x%016" PRIx64 ", len=%d", addr, len_);
  u64 a20addr = addr & qx_pc_system.a20_mask;
  u8 *src = (u8 *)data;

  if (!smram_direct(cpu, a20addr)) {
    for (memory_handler_t *h = chain_of(handler_chains, a20addr); h; h = h->next) {
      if (h->begin <= a20addr && a20addr <= h->end &&
          h->write_handler(a20addr, len_, data, h->param))
        return;
    }
  }

  if (in_top_rom(a20addr) || a20addr >= len) {
    ldebug("Write outside the limits of physical memory (0x%016" PRIx64 ") (ignore)", a20addr);
    return;
  }

  if (!in_upper_area(a20addr) && (len_ == 8 || len_ == 4 || len_ == 2 || len_ == 1)) {
    u32 &stamp = write_stamp(a20addr);
    if (stamp) {
      u32 mask = (1u << ((a20addr & 0xFFF) >> 7)) | (1u << (((a20addr + len_ - 1) & 0xFFF) >> 7));
      if (stamp & mask) {
        drop_code(a20addr, mask);
        stamp &= ~mask;
      }
    }
    u8 *dst = ram_byte(a20addr);
    if (dst) memcpy(dst, src, len_);
    return;
  }

  u32 &stamp = write_stamp(a20addr);
  if (stamp) {
    drop_code(a20addr, 0xFFFFFFFF);
    stamp = 0;
  }

  if (!in_upper_area(a20addr)) {
    for (unsigned i = 0; i < len_; i++) {
      u8 *dst = ram_byte(a20addr + i);
      if (dst) *dst = src[i];
    }
    return;
  }

  // A debug line per byte: its arguments are not even gathered while debug lines are ignored.
  const bool log_bytes = getonoff(LOGLEV_DEBUG) != ACT_IGNORE;
  for (unsigned i = 0; i < len_; i++) {
    u64 a = a20addr + i;
    if (in_video_window(a)) {
      if (cpu) {
        u8 *dst = ram_byte(a);
        if (dst) *dst = src[i];
      }
      continue;
    }
    if (!pci_shadow_control) continue;  // ROM: dropped
    switch (qx_devices.pci_bridge_dev->wr_memType((u32)a)) {
      case 0:
        if (log_bytes)
          ldebug("Write to ROM ignored: address 0x%016" PRIx64 ", data %02x", a, src[i]);
        break;
      case 1: {
        if (log_bytes)
          ldebug("Writing to ShadowRAM: address 0x%016" PRIx64 ", data %02x", a, src[i]);
        u8 *dst = ram_byte(a);
        if (dst) *dst = src[i];
        break;
      }
      default: panic("writePhysicalPage: default case");
    }
  }
}

u8 *qx_mem_c::host_addr_outside_plain_ram(qx_cpu_c *cpu, u64 addr, unsigned rw) {
  u64 a20addr = addr & qx_pc_system.a20_mask;

  if (rw == QX_MEM_EXECUTE && cpu && in_video_window(a20addr) && smram_available &&
      (smram_open || in_smm(cpu)))
    return ram_byte(a20addr);

  // A device's range: reads of a page that one directly readable range covers whole may bypass
  // the handlers; otherwise the access goes through them.
  const memory_handler_t *first = nullptr;
  unsigned in_page = 0;
  u64 page = a20addr & ~(u64)0xFFF;
  for (memory_handler_t *h = chain_of(handler_chains, a20addr); h; h = h->next) {
    if (h->end < page || h->begin > page + 0xFFF) continue;
    in_page++;
    if (!first && h->begin <= a20addr && a20addr <= h->end) first = h;
  }
  if (first) {
    bool whole = first->begin <= page && page + 0xFFF <= first->end;
    if (rw == QX_MEM_READ && first->read_bytes && whole && in_page == 1)
      return (u8 *)first->read_bytes + (a20addr - first->begin);
    return nullptr;
  }

  if (!(rw & 1)) {
    if (in_video_window(a20addr)) return nullptr;
    if (a20addr >= 0xC0000 && a20addr <= 0xFFFFF && pci_shadow_control) {
      switch (qx_devices.pci_bridge_dev->rd_memType((u32)a20addr)) {
        case 0: return rom_byte(a20addr);
        case 1: return ram_byte(a20addr);
        default: panic("getHostMemAddr(): default case"); return nullptr;
      }
    }
    if (in_top_rom(a20addr)) return rom_area + (a20addr & 0x1FFFFF);
    if (a20addr >= len) return bogus_page + (a20addr & 0xFFF);
    if (a20addr >= 0xC0000 && a20addr <= 0xFFFFF) return rom_byte(a20addr);
    return ram_byte(a20addr);
  }

  // Writes: never to ROM, beyond memory or the video window.
  if (in_top_rom(a20addr) || a20addr >= len || in_video_window(a20addr)) return nullptr;
  if (in_upper_area(a20addr)) return shadow_ram_for_write(cpu, a20addr);
  return ram_byte(a20addr);
}

// The firmware runs from shadow RAM it has made readable and writable: the processor's TLB may
// then write it directly (a change of the shadow control flushes the TLB). Everything else there
// takes writePhysicalPage, which drops ROM writes and logs each byte when debug lines are wanted.
u8 *qx_mem_c::shadow_ram_for_write(qx_cpu_c *cpu, u64 a20addr) {
  if (!cpu || !pci_shadow_control || getonoff(LOGLEV_DEBUG) != ACT_IGNORE) return nullptr;
  qx_pci_bridge_stub_c *bridge = qx_devices.pci_bridge_dev;
  if (bridge->rd_memType((u32)a20addr) != 1 || bridge->wr_memType((u32)a20addr) != 1)
    return nullptr;
  return ram_byte(a20addr);
}

bool qx_mem_c::dbg_fetch_mem(qx_cpu_c *cpu, u64 addr, unsigned len_, u8 *buf) {
  bool ret = true;
  for (unsigned i = 0; i < len_; i++, buf++) {
    u64 a = addr + i;
    if (in_video_window(a)) {
      if (smram_open || in_smm(cpu)) {
        u8 *src = a < len ? ram_byte(a) : nullptr;
        if (src) *buf = *src;
      } else {
        *buf = qx_devices.vga_dev->mem_read(a);
      }
      continue;
    }
    if (a >= 0xC0000 && a <= 0xFFFFF && pci_shadow_control) {
      switch (qx_devices.pci_bridge_dev->rd_memType((u32)a)) {
        case 0: *buf = *rom_byte(a); break;
        case 1: {
          u8 *src = a < len ? ram_byte(a) : nullptr;
          if (src) *buf = *src;
          break;
        }
        default: panic("dbg_fetch_mem: default case");
      }
      continue;
    }
    if (a >= len) {
      if (in_top_rom(a)) {
        *buf = rom_area[a & 0x1FFFFF];
      } else {
        *buf = 0xFF;
        ret = false;
      }
      continue;
    }
    if (a >= 0xC0000 && a <= 0xFFFFF) {
      *buf = *rom_byte(a);
      continue;
    }
    u8 *src = ram_byte(a);
    *buf = src ? *src : 0xFF;
  }
  return ret;
}

void qx_mem_c::dmaReadPhysical(u64 addr, unsigned len_, void *data) {
  u8 *dst = (u8 *)data;
  while (len_ > 0) {
    unsigned chunk = 0x1000 - (unsigned)(addr & 0xFFF);
    if (chunk > len_) chunk = len_;
    readPhysicalPage(nullptr, addr, chunk, dst);
    addr += chunk;
    dst += chunk;
    len_ -= chunk;
  }
}

void qx_mem_c::dmaWritePhysical(u64 addr, unsigned len_, void *data) {
  u8 *src = (u8 *)data;
  while (len_ > 0) {
    unsigned chunk = 0x1000 - (unsigned)(addr & 0xFFF);
    if (chunk > len_) chunk = len_;
    writePhysicalPage(nullptr, addr, chunk, src);
    addr += chunk;
    src += chunk;
    len_ -= chunk;
  }
}

void qx_mem_c::mark_host_write(u64 addr, unsigned len_) {
  u64 a20addr = addr & qx_pc_system.a20_mask;
  while (len_ > 0) {
    unsigned offset = (unsigned)(a20addr & 0xFFF);
    unsigned chunk = 0x1000 - offset;
    if (chunk > len_) chunk = len_;
    u32 &stamp = write_stamp(a20addr);
    if (stamp) {
      unsigned first = offset >> 7, last = (offset + chunk - 1) >> 7;
      u32 mask = (u32)(((2ULL << last) - 1) & ~((1ULL << first) - 1));
      if (stamp & mask) {
        drop_code(a20addr, mask);
        stamp &= ~mask;
      }
    }
    a20addr += chunk;
    len_ -= chunk;
  }
}
