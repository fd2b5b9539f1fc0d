// Guest memory set-up: the host allocation, block mapping, ROM and RAM images, memory-mapped
// handler chains, SMRAM state and the saved state of guest RAM.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/config.h"
#include "frame/machine_services.h"
#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "host/osdep_hugepages.h"
#include "platform/cpu_port.h"
#include "platform/memory.h"

// Backs the guest's physical memory with one host allocation that holds the RAM, the ROM areas and
// a page of FFh bytes. init_memory must run before images are loaded; it leaves the guest blocks
// unmapped, and allocate_block hands out host megabytes as they are first needed. Handler ranges
// live in a separate table of linked lists, one per guest megabyte, which can exist before the RAM
// does. The saved state stores the RAM bytes together with the guest-to-host block mapping, since
// the bytes lie in order of first use and mean nothing without it.
qx_mem_c qx_mem;

// Host allocation behind the RAM: system ROM area, expansion ROM area and the page of FFh bytes.
static const u64 kRomAreasSize = QX_SYSTEM_ROM_SIZE + QX_EXPANSION_ROM_SIZE + 0x1000;

// Allocates nothing: the null pointers set here are what init_memory, cleanup_memory and load_ROM
// test to tell whether memory exists.
qx_mem_c::qx_mem_c() {
  put("MEM0");
  handler_chains = nullptr;
  handler_chains_end = 0;
  pci_shadow_control = 0;
  smram_available = smram_open = smram_restricted = 0;
  len = 0;
  allocated = 0;
  actual_vector = nullptr;
  vector = nullptr;
  blocks = nullptr;
  rom_area = nullptr;
  bogus_page = nullptr;
  used_blocks = 0;
  memset(expansion_rom_map, 0, sizeof(expansion_rom_map));
  rom_is_default_bios = false;
}

qx_mem_c::~qx_mem_c() {
  cleanup_memory();
}

// calloc leaves the 8 MB table's pages untouched until a chain is registered in them; zeroing it
// by hand would fault every page in.
static memory_handler_t **alloc_handler_chains() {
  return (memory_handler_t **)calloc(QX_MEM_HANDLER_CHAINS, sizeof(memory_handler_t *));
}

void qx_mem_c::init_memory(u64 guest, u64 host) {
  if (actual_vector) {
    info("freeing existing memory vector");
    free(actual_vector);
    actual_vector = vector = nullptr;
    delete[] blocks;
    blocks = nullptr;
  }
  // Host RAM beyond the guest's size could never be mapped. A smaller amount is allowed, and then
  // allocate_block panics once the guest touches more megabytes than the host allocation has.
  if (host > guest) host = guest;
  // Zero-filled: no host heap contents may ever become visible to the guest. Aligned to a huge
  // page: the first megabytes, which every guest touches first, would otherwise lie in a partial
  // one and fault in page by page.
  constexpr uintptr_t kAlign = 2 * 1024 * 1024;
  actual_vector = (u8 *)calloc(1, (size_t)(host + kRomAreasSize + kAlign - 1));
  if (!actual_vector) {
    panic("alloc_vector_aligned: unable to allocate host RAM !");
    return;
  }
  // Rounds up to the next 2 MB boundary, for example 12345000h to 12400000h. This moves the start
  // by at most kAlign - 1 bytes, which is the slack added to the allocation. Only actual_vector
  // may be passed to free.
  vector = (u8 *)(((uintptr_t)actual_vector + kAlign - 1) & ~(kAlign - 1));
  qx_host_prefer_huge_pages(vector, (size_t)host);
  info("allocated memory at %p. after alignment, vector=%p", (void *)actual_vector, (void *)vector);

  len = guest;
  allocated = host;
  rom_area = vector + host;
  bogus_page = rom_area + QX_SYSTEM_ROM_SIZE + QX_EXPANSION_ROM_SIZE;
  // Parts of the ROM areas that no image fills keep the value FFh. The size also covers
  // bogus_page, the last 4 KB of the allocation.
  memset(rom_area, 0xFF, kRomAreasSize);
  memset(expansion_rom_map, 0, sizeof(expansion_rom_map));

  info("%.2fMB", (float)(len / (1024.0 * 1024.0)));
  info("mem block size = 0x%08x, blocks=%u", QX_MEM_BLOCK_SIZE, (u32)(len / QX_MEM_BLOCK_SIZE));
  // The trailing parentheses zero the table, and a null entry means that the guest block has no
  // host block yet. The extra entry covers a size that is not a whole number of megabytes: 1.5 MB
  // gives indices 0 and 1.
  blocks = new u8 *[len / QX_MEM_BLOCK_SIZE + 1]();
  used_blocks = 0;

  // A table that already exists is kept along with its handlers, so ranges registered before this
  // call, or before a repeated one, stay in force.
  if (!handler_chains) handler_chains = alloc_handler_chains();
  if (!handler_chains) panic("unable to allocate the memory handler table");

  qx_param_bool_c *i440fx = SIM ? SIM->get_param_bool("pci.i440fx_support") : nullptr;
  pci_shadow_control = i440fx && i440fx->get64() ? 1 : 0;
  smram_available = smram_open = smram_restricted = 0;

  // Comes last because the saved state takes the address of the RAM and fixes the permitted values
  // of len and allocated as they are now.
  register_state();
}

// Host blocks are given out in order of first use, not by guest address: if guest block 5 is
// touched first, it gets host block 0. No block is ever handed back. When none is left the entry
// stays null, so a caller must test it again should panic return.
void qx_mem_c::allocate_block(u32 block) {
  u32 max_blocks = (u32)(allocated / QX_MEM_BLOCK_SIZE);
  if (used_blocks < max_blocks) {
    blocks[block] = vector + (u64)used_blocks * QX_MEM_BLOCK_SIZE;
    used_blocks++;
  } else {
    panic("FATAL ERROR: all available memory is already allocated !");
    blocks[block] = nullptr;
  }
  ldebug("allocate_block: used_blocks=%d of %d", used_blocks, max_blocks);
}

// A null vector marks memory that is already released, so a second call, such as the destructor's,
// returns at once. The ROM areas and bogus_page lie inside the same allocation and need no free of
// their own.
void qx_mem_c::cleanup_memory() {
  if (!vector) return;
  free(actual_vector);
  actual_vector = vector = rom_area = bogus_page = nullptr;
  delete[] blocks;
  blocks = nullptr;
  used_blocks = 0;
  if (handler_chains) {
    // A range that spans several megabytes has a separate node in each chain, so deleting chain by
    // chain frees each node once.
    for (u32 i = 0; i < handler_chains_end; i++) {
      memory_handler_t *h = handler_chains[i];
      while (h) {
        memory_handler_t *next = h->next;
        delete h;
        h = next;
      }
    }
    free(handler_chains);
    handler_chains = nullptr;
    handler_chains_end = 0;
  }
}

// ---- ROM and RAM images ----

static const char *const kRomUndefined[3] = {"ROM: System BIOS image undefined",
                                             "ROM: VGA BIOS image undefined",
                                             "ROM: Optional ROM image undefined"};

// What follows "couldn't open ... file" when `path` did not open: the file, the host's reason
// and, when a configuration line named it, that line.
static std::string image_open_failure(const char *path) {
  // Uses errno, so it has to be called straight after the failed fopen, before another library
  // call can change the value.
  std::string why = std::string("'") + path + "': " + strerror(errno);
  const char *line = qx_machine_services.config_line_naming
                         ? qx_machine_services.config_line_naming(path)
                         : nullptr;
  if (line) why += std::string(" (named at ") + line + ")";
  return why;
}

// Size of an open file, or -1.
static s64 file_size(FILE *fp) {
  // Leaves the file position at the start, where the callers begin to read.
  if (fseeko(fp, 0, SEEK_END) != 0) return -1;
  off_t size = ftello(fp);
  if (size < 0 || fseeko(fp, 0, SEEK_SET) != 0) return -1;
  return (s64)size;
}

// Reads `size` bytes, returning false when a read delivers nothing.
static bool read_fully(FILE *fp, u8 *dst, u64 size) {
  // fread may deliver less than asked, so the loop goes on from where it stopped. End of file and
  // a read error both show up as 0 bytes; a size of 0 succeeds without reading.
  while (size > 0) {
    size_t got = fread(dst, 1, (size_t)size, fp);
    if (got == 0) return false;
    dst += got;
    size -= got;
  }
  return true;
}

bool qx_mem_c::load_ROM(const char *path, u64 romaddress, u8 type) {
  // Type 0 is the system BIOS, 1 the VGA BIOS, and everything above counts as an optional ROM. The
  // clamp also keeps the index within kRomUndefined. An optional ROM that can't be opened is only
  // logged as an error, while the other two panic.
  if (type > 2) type = 2;
  bool is_bios = type == 0;
  if (!path || !*path) {
    panic("%s", kRomUndefined[type]);
    return false;
  }
  if (!vector) {
    panic("ROM: guest memory is not allocated");
    return false;
  }
  FILE *fp = fopen(path, "rb");
  if (!fp) {
    std::string why = image_open_failure(path);
    if (type < 2) {
      panic("ROM: couldn't open ROM image file %s", why.c_str());
    } else {
      error("ROM: couldn't open ROM image file %s", why.c_str());
    }
    return false;
  }
  s64 ssize = file_size(fp);
  if (ssize < 0) {
    fclose(fp);
    if (type < 2) {
      panic("ROM: couldn't stat ROM image file '%s'.", path);
    } else {
      error("ROM: couldn't stat ROM image file '%s'.", path);
    }
    return false;
  }
  u64 size = (u64)ssize;
  u64 max_size = is_bios ? QX_SYSTEM_ROM_SIZE : QX_EXPANSION_ROM_SIZE;
  if (size > max_size) {
    fclose(fp);
    panic("ROM: ROM image too large");
    return false;
  }

  u8 *dst;
  if (!is_bios) {
    if (size % 512) {
      fclose(fp);
      panic("ROM: ROM image size must be multiple of 512 (size = %ld)", (long)size);
      return false;
    }
    if (romaddress % 2048) {
      fclose(fp);
      panic("ROM: ROM image must start at a 2k boundary");
      return false;
    }
    // An image that starts in the expansion area must also end there: 64 KB at D8000h would reach
    // E7FFFh and is refused.
    if (romaddress < 0xC0000 ||
        (romaddress <= 0xDFFFF && romaddress + size - 1 > 0xDFFFF && size)) {
      fclose(fp);
      panic("ROM: ROM address space out of range");
      return false;
    }
    if (romaddress <= 0xDFFFF) {
      // The map has one entry per 2 KB of C0000h-DFFFFh. A 32 KB image at C8000h takes entries 16
      // to 31; a 512-byte image still takes a whole entry.
      u32 first = (u32)((romaddress - 0xC0000) / 2048);
      u32 count = (u32)((size + 2047) / 2048);
      for (u32 i = first; i < first + count; i++) {
        if (expansion_rom_map[i]) {
          fclose(fp);
          panic("ROM: address space 0x%x already in use", 0xC0000 + i * 2048);
          return false;
        }
        expansion_rom_map[i] = 1;
      }
      dst = rom_area + QX_SYSTEM_ROM_SIZE + (romaddress & 0x1FFFF);
    } else {
      // Seen through the system ROM area; it must fit inside that area.
      u64 offset = romaddress & 0x1FFFFF;
      // For example, FFFF0000h gives offset 1F0000h, which leaves room for 64 KB; a 128 KB image
      // there is refused.
      if (offset + size > QX_SYSTEM_ROM_SIZE) {
        fclose(fp);
        panic("ROM: ROM address space out of range");
        return false;
      }
      dst = rom_area + offset;
    }
  } else {
    // Address 0 asks for the image to end at 4 GB: 256 KB is then placed at FFFC0000h.
    if (romaddress == 0) romaddress = 0x100000000ULL - size;
    // The mask turns an end at exactly 4 GB into 0. The image must end there or at 1 MB, because
    // it is stored against the end of the system ROM area, whose last 128 KB are also seen at
    // E0000h-FFFFFh.
    u64 end = (romaddress + size) & 0xFFFFFFFF;
    if (end != 0 && end != 0x100000) {
      fclose(fp);
      panic("ROM: System BIOS must end at 0xfffff");
      return false;
    }
    dst = rom_area + QX_SYSTEM_ROM_SIZE - size;
    rom_is_default_bios = strstr(path, "BIOS-mirvo-latest") != nullptr;
  }

  if (!read_fully(fp, dst, size)) {
    fclose(fp);
    panic("ROM: read failed on BIOS image: '%s'", path);
    return false;
  }
  fclose(fp);

  bool sum_it = size > 0;
  // An image whose address ends in E0000h is summed only if it starts with the option ROM
  // signature 55h AAh. This includes a 128 KB system BIOS loaded at address 0, which lands at
  // FFFE0000h. The size test comes first so that only bytes of the image are looked at.
  if ((romaddress & 0xFFFFF) == 0xE0000) sum_it = size >= 2 && dst[0] == 0x55 && dst[1] == 0xAA;
  if (sum_it) {
    u8 sum = 0;
    // The 8-bit sum wraps, so a correct image adds up to a multiple of 256 and leaves 0.
    for (u64 i = 0; i < size; i++) sum += dst[i];
    if (sum) {
      if (type == 1) {
        panic("ROM: checksum error in VGABIOS image: '%s'", path);
      } else if (is_bios && rom_is_default_bios) {
        error("ROM: checksum error in BIOS image: '%s'", path);
      }
    }
  }
  info("rom at 0x%05x/%u ('%s')", (u32)romaddress, (u32)size, path);
  return true;
}

void qx_mem_c::load_RAM(const char *path, u64 ramaddress, u8 type) {
  (void)type;
  if (!path || !*path) {
    panic("RAM: Optional RAM image undefined");
    return;
  }
  FILE *fp = fopen(path, "rb");
  if (!fp) {
    panic("RAM: couldn't open RAM image file %s", image_open_failure(path).c_str());
    return;
  }
  s64 ssize = file_size(fp);
  if (ssize < 0) {
    fclose(fp);
    panic("RAM: couldn't stat RAM image file '%s'.", path);
    return;
  }
  u64 size = (u64)ssize;
  u32 start = (u32)ramaddress;
  u64 addr = start;
  // Nothing is written beyond guest RAM: an image that reaches past its end is cut there.
  u64 room = addr < len ? len - addr : 0;
  // With 32 MB of guest RAM, a 3000h-byte image at 1FFF000h has room for 1000h bytes. An image
  // that starts beyond the end has no room, and nothing is loaded.
  if (size > room) {
    error("RAM: image '%s' reaches beyond the end of guest memory; only 0x%" PRIx64 " of 0x%" PRIx64
          " bytes loaded",
          path, room, size);
  }
  u64 left = size > room ? room : size;
  // Neighbouring guest blocks may lie far apart in host memory, so each read stops at a megabyte
  // boundary. For 3000h bytes at 1FF000h, the first read takes 1000h bytes into block 1 and the
  // next 2000h into block 2.
  while (left > 0) {
    u32 b = (u32)(addr / QX_MEM_BLOCK_SIZE);
    if (!blocks[b]) allocate_block(b);
    if (!blocks[b]) break;
    u64 offset = addr & (QX_MEM_BLOCK_SIZE - 1);
    u64 chunk = QX_MEM_BLOCK_SIZE - offset;
    if (chunk > left) chunk = left;
    size_t got = fread(blocks[b] + offset, 1, (size_t)chunk, fp);
    if (got == 0) {
      panic("RAM: read failed on RAM image: '%s'", path);
      break;
    }
    addr += got;
    left -= got;
  }
  fclose(fp);
  info("ram at 0x%05x/%u ('%s')", start, (u32)size, path);
}

// ---- Memory-mapped handlers ----

bool qx_mem_c::registerMemoryHandlers(void *param, mem_access_handler_fn read_handler,
                                      mem_access_handler_fn write_handler, u64 begin, u64 end,
                                      const u8 *read_bytes, bool takes_runs) {
  // The end is inclusive, so begin equal to end claims one byte. Both handlers are required.
  if (end < begin || !read_handler || !write_handler) return false;
  if ((end >> 20) >= QX_MEM_HANDLER_CHAINS) return false;  // beyond the 1 TB address space
  if (!handler_chains) handler_chains = alloc_handler_chains();
  if (!handler_chains) return false;
  info("Register memory access handlers: 0x%016" PRIx64 " - 0x%016" PRIx64, begin, end);
  // A lookup sees only the chain of the address's own megabyte, so the range needs a node in each
  // one it touches: FFFFFh-200000h gets three. Every node carries the full range, not the part
  // within its megabyte, and unregisterMemoryHandlers relies on that to match it.
  for (u64 m = begin >> 20; m <= end >> 20; m++) {
    memory_handler_t *h = new memory_handler_t;
    // New nodes go to the front, so the latest registration is met first when ranges overlap.
    h->next = handler_chains[m];
    h->param = param;
    h->begin = begin;
    h->end = end;
    h->read_handler = read_handler;
    h->write_handler = write_handler;
    h->read_bytes = read_bytes;
    h->takes_runs = takes_runs;
    handler_chains[m] = h;
  }
  // cleanup_memory walks only up to this mark, so it must cover every chain that has a node.
  // Unregistering does not lower it.
  if ((u32)(end >> 20) >= handler_chains_end) handler_chains_end = (u32)(end >> 20) + 1;
  return true;
}

// The range and both handlers must be exactly those registered; param is not compared. One node is
// removed per megabyte, the newest match. The result is false if some megabyte had no match, but
// matches in the others are still removed.
bool qx_mem_c::unregisterMemoryHandlers(mem_access_handler_fn read_handler,
                                        mem_access_handler_fn write_handler, u64 begin, u64 end) {
  info("Memory access handlers unregistered: 0x%016" PRIx64 " - 0x%016" PRIx64, begin, end);
  if (!handler_chains || end < begin || (end >> 20) >= QX_MEM_HANDLER_CHAINS) return false;
  bool ret = true, direct = false;
  for (u64 m = begin >> 20; m <= end >> 20; m++) {
    // Holding the address of the link, not the node, lets the first node of a chain be unlinked in
    // the same way as a later one.
    memory_handler_t **link = &handler_chains[m];
    while (*link) {
      memory_handler_t *h = *link;
      if (h->read_handler == read_handler && h->write_handler == write_handler &&
          h->begin == begin && h->end == end)
        break;
      link = &h->next;
    }
    if (!*link) {
      ret = false;
      continue;
    }
    memory_handler_t *h = *link;
    *link = h->next;
    // Noted before the node is deleted. The processor is told once, after the loop, when no chain
    // can lead it back to the removed range.
    direct |= h->read_bytes != nullptr;
    delete h;
  }
  // The processor may hold host pointers into the bytes the range read directly.
  if (direct && qx_cpu_port.tlb_invalidate_physical)
    qx_cpu_port.tlb_invalidate_physical(begin, end);
  return ret;
}

// ---- SMRAM ----

void qx_mem_c::enable_smram(unsigned enable, unsigned restricted) {
  // is_smram_accessible combines these flags: with enable 0 and restricted 1, SMRAM is available
  // but not accessible, while either enable 1 or restricted 0 makes it accessible.
  smram_available = 1;
  smram_open = enable != 0;
  smram_restricted = restricted != 0;
}

void qx_mem_c::disable_smram() {
  smram_available = smram_open = smram_restricted = 0;
}

// ---- Saved state ----

// Block number N of a parameter named "blkN", or -1.
static int block_of(qx_param_c *param) {
  const char *name = param->get_name();
  if (!name || strncmp(name, "blk", 3) != 0) return -1;
  return atoi(name + 3);
}

// Saves the host block's index instead of its address: a block 300000h bytes into the RAM is saved
// as 3. An unmapped guest block gives -1.
s64 qx_mem_c::blk_save_handler(void *dev, qx_param_c *param) {
  qx_mem_c *mem = (qx_mem_c *)dev;
  int n = block_of(param);
  if (n < 0 || (u64)n >= mem->len / QX_MEM_BLOCK_SIZE || !mem->blocks[n]) return -1;
  u32 offset = (u32)(mem->blocks[n] - mem->vector);
  if (offset % QX_MEM_BLOCK_SIZE) return -1;
  return offset / QX_MEM_BLOCK_SIZE;
}

void qx_mem_c::blk_restore_handler(void *dev, qx_param_c *param, s64 val) {
  qx_mem_c *mem = (qx_mem_c *)dev;
  int n = block_of(param);
  if (n < 0 || (u64)n >= mem->len / QX_MEM_BLOCK_SIZE) return;
  // The low 32 bits are taken as a signed number, so FFFFFFFFh counts as -1, the mark of an
  // unmapped block.
  s32 host_block = (s32)(u32)(val & 0xFFFFFFFF);
  if (host_block < 0) {
    mem->blocks[n] = nullptr;
    return;
  }
  // A host block outside the allocation would point the guest at foreign host memory.
  if ((u64)host_block >= mem->allocated / QX_MEM_BLOCK_SIZE) {
    mem->error("restore: guest block %d maps to host block %d beyond the allocation; unmapped", n,
               host_block);
    mem->blocks[n] = nullptr;
    return;
  }
  // The index is applied to the present vector, so a state can be restored although the RAM now
  // lies at another host address.
  mem->blocks[n] = mem->vector + (u64)host_block * QX_MEM_BLOCK_SIZE;
}

void qx_mem_c::register_state() {
  qx_list_c *root = SIM ? SIM->get_mirvo_root() : nullptr;
  if (!root) return;
  qx_list_c *list = new qx_list_c(root, "memory", "Memory State", 6);
  new qx_shadow_data_c(list, "ram", vector, (u32)allocated);
  // A saved mapping fits only a machine of the same memory size and allocation: the ranges make a
  // restore refuse any other.
  s64 host_blocks = (s64)(allocated / QX_MEM_BLOCK_SIZE);
  (new qx_shadow_num_c(list, "len", &len))->set_range((s64)len, (s64)len);
  (new qx_shadow_num_c(list, "allocated", &allocated))->set_range((s64)allocated, (s64)allocated);
  (new qx_shadow_num_c(list, "used_blocks", &used_blocks))->set_range(0, host_blocks);
  // One parameter per whole guest megabyte: 32 MB gives blk0 to blk31, and block_of reads the
  // number back from the name.
  int nblocks = (int)(len / QX_MEM_BLOCK_SIZE);
  qx_list_c *mapping = new qx_list_c(list, "mapping", nblocks);
  for (int i = 0; i < nblocks; i++) {
    char name[16];
    snprintf(name, sizeof(name), "blk%d", i);
    // -1: no host block yet.
    qx_param_num_c *p =
        new qx_param_num_c(mapping, name, nullptr, nullptr, -1, host_blocks - 1, -1, 0);
    // The handlers translate between the pointers in blocks and the saved indices.
    p->set_sr_handlers(this, blk_save_handler, blk_restore_handler);
  }
}
