// Direct kernel start: after the machine is built and reset, replay a file of port accesses,
// copy a 32-bit kernel (and for Linux an initial RAM disk) into guest memory, write the boot data
// the kernel expects and put the processor straight into protected mode at the kernel's entry.

#include "machine/load32bitOShack.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cpu/cpu.h"
#include "frame/logio.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/memory.h"
#include "platform/pc_system.h"

namespace {

constexpr u32 kKernelAddr = 0x100000;
constexpr u32 kInitrdAddr = 0x800000;
constexpr u32 kZeroPage = 0x90000;

logfunctions *loader_log() {
  return genlog;
}

[[noreturn]] void give_up() {
  SIM->quit_sim(1);
  throw qx_quit_exception(1);  // quit_sim always leaves; this keeps the compiler informed
}

void replay_port_accesses(const char *path) {
  FILE *fp = std::fopen(path, "r");
  if (fp == nullptr) {
    loader_log()->panic("could not open IO init file.");
    return;
  }
  char line[256];
  while (std::fgets(line, sizeof(line), fp) != nullptr) {
    unsigned len = 0, op = 0, port = 0, value = 0;
    if (std::sscanf(line, "%u %u %x %x", &len, &op, &port, &value) != 4) {
      // A line that is not an access ends the replay: the rest cannot be trusted to line up.
      loader_log()->panic("could not open IO init file.");
      break;
    }
    if (op == 0) {
      qx_devices.inp((u16)port, len);
    } else if (op == 1) {
      qx_devices.outp((u16)port, value, len);
    } else {
      loader_log()->panic("bad IO op in init filen");
    }
  }
  std::fclose(fp);
}

u8 *guest_block(u64 block) {
  if (qx_mem.blocks[block] == nullptr) qx_mem.allocate_block((u32)block);
  return qx_mem.blocks[block];
}

// The size of a kernel image file; ends the run when it cannot be read.
u64 image_size(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) {
    loader_log()->info("load_kernel_image: couldn't stat image file '%s'.", path);
    give_up();
  }
  return (u64)st.st_size;
}

u64 round_to_page(u64 size) {
  return (size + 4095) & ~(u64)4095;
}

// Copies the file into guest memory at paddr; returns its size rounded up to whole 4 KB pages.
u64 qx_load_kernel_image(const char *path, u64 paddr) {
  FILE *fp = std::fopen(path, "rb");
  if (fp == nullptr) {
    loader_log()->info("load_kernel_image: couldn't open image file '%s'.", path);
    give_up();
  }
  struct stat st;
  if (fstat(fileno(fp), &st) != 0) {
    std::fclose(fp);
    loader_log()->info("load_kernel_image: couldn't stat image file '%s'.", path);
    give_up();
  }
  u64 size = (u64)st.st_size;
  if (paddr + size > qx_mem.len) {
    std::fclose(fp);
    loader_log()->info("load_kernel_image: address range > physical memsize!");
    give_up();
  }
  u64 addr = paddr, left = size;
  while (left > 0) {
    u64 offset = addr % QX_MEM_BLOCK_SIZE;
    u64 chunk = QX_MEM_BLOCK_SIZE - offset;
    if (chunk > left) chunk = left;
    u8 *block = guest_block(addr / QX_MEM_BLOCK_SIZE);
    size_t got = block ? std::fread(block + offset, 1, (size_t)chunk, fp) : 0;
    if (got == 0) {
      std::fclose(fp);
      loader_log()->info("load_kernel_image: read failed on image");
      give_up();
    }
    addr += got;
    left -= got;
  }
  std::fclose(fp);
  loader_log()->info("load_kernel_image: '%s', size=%u read into memory at %08x", path, (u32)size,
                     (u32)paddr);
  return round_to_page(size);
}

void put16(u8 *page, unsigned off, u16 v) {
  page[off] = (u8)v;
  page[off + 1] = (u8)(v >> 8);
}
void put32(u8 *page, unsigned off, u32 v) {
  put16(page, off, (u16)v);
  put16(page, off + 2, (u16)(v >> 16));
}

void write_zero_page(u32 initrd_addr, u32 initrd_size) {
  u8 *page = guest_block(0) + kZeroPage;
  std::memset(page, 0, 4096);
  page[0x006] = 3;   // video mode
  page[0x007] = 80;  // text columns
  put16(page, 0x00A, 3);
  page[0x00E] = 25;  // text lines
  page[0x00F] = 1;   // VGA present
  put16(page, 0x010, 16);
  u32 megs = (u32)(qx_mem.len / (1024 * 1024));
  put32(page, 0x1E0, (megs - 1) * 1024);
  put16(page, 0x1F2, 0);
  put16(page, 0x1FC, 0x0100);
  put16(page, 0x1FE, 0xAA55);
  put32(page, 0x210, 1);
  put32(page, 0x218, initrd_addr);
  put32(page, 0x21C, initrd_size);
  // Descriptor table at 0x90400: entry 2 a flat code segment, entry 3 a flat data segment.
  put32(page, 0x410, 0x0000FFFF);
  put32(page, 0x414, 0x00CF9A00);
  put32(page, 0x418, 0x0000FFFF);
  put32(page, 0x41C, 0x00CF9200);
}

void start_linux() {
  const char *path = SIM->get_param_string("boot_params.load32bitos.path")->getptr();
  const char *initrd = SIM->get_param_string("boot_params.load32bitos.initrd")->getptr();
  u64 initrd_addr = 0, initrd_size = 0;
  if (initrd[0] != '\0') {
    u64 kernel_end = kKernelAddr + image_size(path);
    if (kernel_end > kInitrdAddr) {
      loader_log()->error("load_kernel_image: kernel '%s' ends at %08" PRIx64
                          ", past the initial RAM disk at %08x",
                          path, kernel_end, kInitrdAddr);
      give_up();
    }
  }
  qx_load_kernel_image(path, kKernelAddr);
  if (initrd[0] != '\0') {
    initrd_size = qx_load_kernel_image(initrd, kInitrdAddr);
    initrd_addr = kInitrdAddr;
  }
  write_zero_page((u32)initrd_addr, (u32)initrd_size);

  qx_pc_system.set_enable_a20(1);
  static const u8 kPicInit[][2] = {{0x20, 0x11}, {0xA0, 0x11}, {0x21, 0x20}, {0xA1, 0x28},
                                   {0x21, 0x04}, {0xA1, 0x02}, {0x21, 0x01}, {0xA1, 0x01},
                                   {0x21, 0xFF}, {0xA1, 0xFB}};
  for (const auto &w : kPicInit) qx_devices.outp(w[0], w[1], 1);
  qx_cpu.setEFlags(qx_cpu.force_flags() & ~0x200u);
  qx_devices.outp(0x70, 0x80, 1);
  if (!qx_cpu.SetCR0(qx_cpu.cr0 | 1)) {
    loader_log()->info("qx_load_linux_hack: can't enable protected mode in CR0");
    give_up();
  }
  qx_cpu.reg_file[6] = kZeroPage + 0x0000;  // ESI
  qx_cpu.gdtr.base = kZeroPage + 0x400;
  qx_cpu.gdtr.limit = 0x400;
  qx_cpu.jump_protected(nullptr, 0x10, kKernelAddr);
  qx_cpu.fetch_window_size = 0;
}

void flat_cache(qx_segment_reg_t &seg) {
  seg.cache.u.segment.base = 0;
  seg.cache.u.segment.limit_scaled = 0xFFFFFFFF;
  seg.cache.u.segment.g = 1;
  seg.cache.u.segment.d_b = 1;
}

void start_null_kernel() {
  qx_load_kernel_image(SIM->get_param_string("boot_params.load32bitos.path")->getptr(),
                       kKernelAddr);
  qx_cpu.reg_file[17] = kKernelAddr;
  qx_cpu.insn_start_rip = kKernelAddr;
  flat_cache(qx_cpu.sregs[QX_SEG_REG_CS]);
  flat_cache(qx_cpu.sregs[QX_SEG_REG_DS]);
  qx_cpu.cr0 |= 1;
  qx_cpu.handleCpuModeChange();
  qx_cpu.fetch_window_size = 0;
}

}  // namespace

void qx_load32bitOSimagehack() {
  qx_param_string_c *iolog = SIM->get_param_string("boot_params.load32bitos.iolog");
  if (iolog && iolog->getptr()[0] != '\0') replay_port_accesses(iolog->getptr());
  switch (SIM->get_param_enum("boot_params.load32bitos.which")->get()) {
    case 1: start_linux(); break;
    case 2: start_null_kernel(); break;
    default: loader_log()->panic("load32bitOSImage: OS not recognized"); break;
  }
}
