// Guest memory: ROM images (Debian's SeaBIOS as the real image), their refusals, RAM images,
// lazily mapped blocks, saved block mapping, and the physical access paths with A20, SMRAM,
// memory-mapped handlers, shadow RAM and the self-modifying-code stamps.

#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/pc_system.h"
#include "tests/platform/test_support.h"
#include "tests/support/scratch_files.h"

namespace {

const u64 MB = 0x100000;

// The image files of this test program, in a scratch folder that goes away when the program ends.
test_support::scratch_dir_t &scratch() {
  static test_support::scratch_dir_t dir;
  return dir;
}

std::string temp_file(const std::string &name, const std::vector<u8> &bytes) {
  std::string path = scratch().file(name);
  std::ofstream f(path, std::ios::binary);
  f.write((const char *)bytes.data(), (std::streamsize)bytes.size());
  return path;
}

// An image of `size` bytes whose byte sum is zero (or `sum` when asked), starting with 55h AAh.
std::vector<u8> rom_image(size_t size, u8 fill, u8 sum = 0) {
  std::vector<u8> v(size, fill);
  if (size >= 2) {
    v[0] = 0x55;
    v[1] = 0xAA;
  }
  u8 s = 0;
  for (size_t i = 0; i + 1 < size; i++) s += v[i];
  if (size) v[size - 1] = (u8)(sum - s);
  return v;
}

std::vector<u8> read_file(const char *path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx_pc_system.set_enable_a20(1);
    qx_mem.init_memory(32 * MB, 32 * MB);
    fake_cpu_log.smc.clear();
    qx_cpu.in_smm = 0;
  }
  void TearDown() override {
    qx_mem.cleanup_memory();
    qx_devices.pci_bridge_dev = &qx_devices.stubs.pci_bridge;
  }

  u32 read32(qx_cpu_c *cpu, u64 addr) {
    u32 v = 0;
    qx_mem.readPhysicalPage(cpu, addr, 4, &v);
    return v;
  }
  u8 read8(qx_cpu_c *cpu, u64 addr) {
    u8 v = 0x5A;
    qx_mem.readPhysicalPage(cpu, addr, 1, &v);
    return v;
  }
  void write8(qx_cpu_c *cpu, u64 addr, u8 v) { qx_mem.writePhysicalPage(cpu, addr, 1, &v); }
};

TEST_F(MemoryTest, SeaBiosVisibleBelow4GAnd1M) {
  const char *path = MIRVO_SEABIOS_DIR "/bios.bin";
  std::vector<u8> bios = read_file(path);
  ASSERT_GE(bios.size(), 65536u) << "Debian's seabios package provides " << path;
  log_capture_t log;
  qx_mem.load_ROM(path, 0, 0);
  u32 base = (u32)(0x100000000ULL - bios.size());
  char expect[200];
  snprintf(expect, sizeof(expect), "rom at 0x%05x/%u ('%s')", base, (u32)bios.size(), path);
  EXPECT_TRUE(log.contains(expect)) << log.text();

  u8 top[16];
  qx_mem.readPhysicalPage(&qx_cpu, 0xFFFFFFF0, 16, top);
  EXPECT_EQ(0, memcmp(top, &bios[bios.size() - 16], 16));
  qx_mem.readPhysicalPage(&qx_cpu, 0xFFFF0, 16, top);
  EXPECT_EQ(0, memcmp(top, &bios[bios.size() - 16], 16));
  EXPECT_EQ(top[0], 0xEA) << "the reset vector holds a far jump";
  // The last 128 KB appear at E0000h.
  EXPECT_EQ(read8(&qx_cpu, 0xE0000), bios[bios.size() - 0x20000]);
  EXPECT_EQ(*qx_mem.getHostMemAddr(&qx_cpu, 0xFFFF0, QX_MEM_EXECUTE), 0xEA);
  EXPECT_EQ(qx_mem.getHostMemAddr(&qx_cpu, 0xFFFF0, QX_MEM_WRITE), nullptr);
  u8 dbg[16];
  EXPECT_TRUE(qx_mem.dbg_fetch_mem(&qx_cpu, 0xFFFFFFF0, 16, dbg));
  EXPECT_EQ(0, memcmp(dbg, &bios[bios.size() - 16], 16));

  // Writes to the ROM are dropped.
  write8(&qx_cpu, 0xFFFF0, 0x90);
  EXPECT_EQ(read8(&qx_cpu, 0xFFFF0), 0xEA);
  write8(&qx_cpu, 0xFFFFFFF0, 0x90);
  EXPECT_EQ(read8(&qx_cpu, 0xFFFFFFF0), 0xEA);
}

TEST_F(MemoryTest, RomRefusals) {
  std::string big_bios = temp_file("big_bios", std::vector<u8>(0x200001, 0));
  std::string big_opt = temp_file("big_opt", rom_image(0x20200, 0));
  std::string odd_size = temp_file("odd", std::vector<u8>(1000, 0));
  std::string rom4k = temp_file("rom4k", rom_image(4096, 0x11));
  std::string rom64k = temp_file("rom64k", rom_image(0x10000, 0x22));
  std::string rom128k = temp_file("rom128k", rom_image(0x20000, 0x33));
  std::string bad_sum = temp_file("badsum", rom_image(4096, 0x44, 1));
  std::string missing = scratch().file("does_not_exist");
  struct {
    const char *what;
    std::string path;
    u64 addr;
    u8 type;
    const char *message;
  } cases[] = {
      {"empty system path", "", 0, 0, ">>PANIC<< ROM: System BIOS image undefined"},
      {"empty vga path", "", 0xC0000, 1, ">>PANIC<< ROM: VGA BIOS image undefined"},
      {"empty optional path", "", 0xC8000, 2, ">>PANIC<< ROM: Optional ROM image undefined"},
      {"missing system", missing, 0, 0, ">>PANIC<< ROM: couldn't open ROM image file '"},
      {"missing optional is an error", missing, 0xC8000, 2,
       "e[MEM0 ] ROM: couldn't open ROM image file '"},
      {"system too large", big_bios, 0, 0, ">>PANIC<< ROM: ROM image too large"},
      {"optional too large", big_opt, 0xC8000, 2, ">>PANIC<< ROM: ROM image too large"},
      {"size not 512-aligned", odd_size, 0xC8000, 2,
       ">>PANIC<< ROM: ROM image size must be multiple of 512 (size = 1000)"},
      {"address not 2k-aligned", rom4k, 0xC8400, 2,
       ">>PANIC<< ROM: ROM image must start at a 2k boundary"},
      {"below C0000h", rom4k, 0xB0000, 2, ">>PANIC<< ROM: ROM address space out of range"},
      {"across DFFFFh", rom128k, 0xD0000, 2, ">>PANIC<< ROM: ROM address space out of range"},
      {"beyond the system ROM area", rom128k, 0xFFFF0000, 2,
       ">>PANIC<< ROM: ROM address space out of range"},
      {"system ROM ending elsewhere", rom128k, 0xF0000, 0,
       ">>PANIC<< ROM: System BIOS must end at 0xfffff"},
      {"VGA checksum", bad_sum, 0xC0000, 1, ">>PANIC<< ROM: checksum error in VGABIOS image: '"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    log_capture_t log;
    qx_mem.load_ROM(c.path.c_str(), c.addr, c.type);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
    // Refusals load nothing; a checksum panic that the run survives keeps the image.
    if (strstr(c.message, "checksum") == nullptr) {
      EXPECT_FALSE(log.contains("rom at"));
    }
  }

  // Overlapping expansion ROMs: the second claims a block of the first.
  {
    log_capture_t log;
    qx_mem.load_ROM(rom4k.c_str(), 0xC8000, 2);
    EXPECT_EQ(read8(&qx_cpu, 0xC8002), 0x11);
    qx_mem.load_ROM(rom4k.c_str(), 0xC8800, 2);
    EXPECT_TRUE(log.contains(">>PANIC<< ROM: address space 0xc8800 already in use")) << log.text();
  }
  // A system ROM configured to end at 1 MB lands where one at address 0 does.
  {
    qx_mem.load_ROM(rom128k.c_str(), 0xE0000, 0);
    EXPECT_EQ(read8(&qx_cpu, 0xFFFE0002), 0x33);
    EXPECT_EQ(read8(&qx_cpu, 0xE0002), 0x33);
  }
  // A 64 KB system ROM is placed at FFFF0000h; an optional ROM at E0000h shares the area.
  {
    log_capture_t log;
    qx_mem.load_ROM(rom64k.c_str(), 0, 0);
    EXPECT_TRUE(log.contains("rom at 0xffff0000/65536")) << log.text();
    EXPECT_EQ(read8(&qx_cpu, 0xF0002), 0x22);
  }
}

TEST_F(MemoryTest, OptionalRomPlacement) {
  std::string sys = temp_file("sys128k", rom_image(0x20000, 0x33));
  std::string opt = temp_file("opt4k", rom_image(4096, 0x44));
  std::string empty = temp_file("empty", {});
  qx_mem.load_ROM(sys.c_str(), 0, 0);
  // An optional ROM at E0000h lands in the system ROM area at offset E0000h (seen at FFEE0000h);
  // the low window keeps showing the area's top 128 KB.
  qx_mem.load_ROM(opt.c_str(), 0xE0000, 2);
  EXPECT_EQ(read8(&qx_cpu, 0xFFEE0002), 0x44);
  EXPECT_EQ(read8(&qx_cpu, 0xE0002), 0x33);
  // A ROM of size 0 passes, claims no block and is not summed.
  log_capture_t log;
  qx_mem.load_ROM(empty.c_str(), 0xC8000, 2);
  EXPECT_TRUE(log.contains("rom at 0xc8000/0")) << log.text();
  qx_mem.load_ROM(opt.c_str(), 0xC8000, 2);
  EXPECT_FALSE(log.contains("already in use"));
  // A write beyond memory is dropped with a debug line.
  write8(&qx_cpu, 0x7000000, 1);
  EXPECT_TRUE(log.contains("Write outside the limits of physical memory (0x0000000007000000)"));
}

TEST_F(MemoryTest, SystemRomChecksumOnlyForDefaultImage) {
  std::string named = temp_file("BIOS-mirvo-latest", rom_image(0x10000, 0x10, 7));
  std::string other = temp_file("other-bios", rom_image(0x10000, 0x10, 7));
  log_capture_t log;
  qx_mem.load_ROM(other.c_str(), 0, 0);
  EXPECT_FALSE(log.contains("checksum error"));
  qx_mem.load_ROM(named.c_str(), 0, 0);
  EXPECT_TRUE(log.contains("e[MEM0 ] ROM: checksum error in BIOS image: '" + named + "'"))
      << log.text();
}

TEST_F(MemoryTest, RamIsZeroAndBlocksMapOnFirstTouch) {
  EXPECT_EQ(qx_mem.used_blocks, 0u);
  EXPECT_EQ(read32(&qx_cpu, 0x1234560), 0u);
  EXPECT_EQ(qx_mem.used_blocks, 1u) << "a read maps its block too";
  u32 v = 0xDEADBEEF;
  qx_mem.writePhysicalPage(&qx_cpu, 0x500, 4, &v);
  EXPECT_EQ(read32(&qx_cpu, 0x500), 0xDEADBEEFu);
  EXPECT_EQ(qx_mem.blocks[0x12], qx_mem.vector);
  EXPECT_EQ(qx_mem.blocks[0], qx_mem.vector + MB);
  // Beyond the guest size: all ones; writes dropped.
  EXPECT_EQ(read32(&qx_cpu, 40 * MB), 0xFFFFFFFFu);
  EXPECT_EQ(*qx_mem.getHostMemAddr(&qx_cpu, 40 * MB + 3, QX_MEM_READ), 0xFF);
  EXPECT_EQ(qx_mem.getHostMemAddr(&qx_cpu, 40 * MB, QX_MEM_WRITE), nullptr);
}

TEST_F(MemoryTest, HostBlocksRunOut) {
  qx_mem.init_memory(64 * MB, 32 * MB);
  for (u64 b = 0; b < 32; b++) read8(&qx_cpu, b * MB + 0x10);
  log_capture_t log;
  EXPECT_EQ(read8(&qx_cpu, 40 * MB), 0xFF);
  EXPECT_TRUE(log.contains(">>PANIC<< FATAL ERROR: all available memory is already allocated !"));
  EXPECT_EQ(qx_mem.blocks[40], nullptr);
  write8(&qx_cpu, 40 * MB, 1);  // the block stays unmapped; nothing is written anywhere
}

TEST_F(MemoryTest, RamImageLoadsAndIsCutAtTheEnd) {
  std::vector<u8> img(3 * MB / 2);
  for (size_t i = 0; i < img.size(); i++) img[i] = (u8)(i * 7);
  std::string path = temp_file("ramimg", img);
  qx_mem.load_RAM(path.c_str(), 0x380000, 2);
  EXPECT_EQ(read8(&qx_cpu, 0x380000 + 0x12345), (u8)(0x12345 * 7));
  EXPECT_EQ(read8(&qx_cpu, 0x380000 + img.size() - 1), (u8)((img.size() - 1) * 7));
  log_capture_t log;
  qx_mem.load_RAM(path.c_str(), 32 * MB - 0x1000, 2);
  EXPECT_TRUE(log.contains("reaches beyond the end of guest memory")) << log.text();
  EXPECT_EQ(read8(&qx_cpu, 32 * MB - 1), (u8)(0xFFF * 7));
  qx_mem.load_RAM("", 0, 2);
  EXPECT_TRUE(log.contains(">>PANIC<< RAM: Optional RAM image undefined"));
}

TEST_F(MemoryTest, A20MasksEveryAccess) {
  write8(&qx_cpu, 0x000010, 0xAB);
  write8(&qx_cpu, 0x100010, 0xCD);
  qx_pc_system.set_enable_a20(0);
  EXPECT_EQ(read8(&qx_cpu, 0x100010), 0xAB);
  EXPECT_EQ(read8(nullptr, 0x100010), 0xAB) << "bus masters are masked too";
  qx_pc_system.set_enable_a20(1);
  EXPECT_EQ(read8(&qx_cpu, 0x100010), 0xCD);
}

TEST_F(MemoryTest, TopRomWithAndWithoutA20) {
  std::vector<u8> rom(0x200000);
  for (size_t i = 0; i < rom.size(); i++) rom[i] = (u8)(i + (i >> 16) * 37);
  std::string path = temp_file("rom2m", rom);
  qx_mem.load_ROM(path.c_str(), 0, 0);
  u8 buf[16];
  qx_mem.readPhysicalPage(&qx_cpu, 0xFFFFFFF0, 16, buf);
  EXPECT_EQ(0, memcmp(buf, &rom[0x1FFFF0], 16));
  qx_pc_system.set_enable_a20(0);
  qx_mem.readPhysicalPage(&qx_cpu, 0xFFFFFFF0, 16, buf);
  // FFEFFFF0h AND 1FFFFFh: the last 16 bytes of the area's first megabyte.
  EXPECT_EQ(0, memcmp(buf, &rom[0xFFFF0], 16));
  qx_pc_system.set_enable_a20(1);
}

struct handler_log_t {
  std::vector<u64> reads, writes;
  bool serve = true;
};
bool h_read(u64 addr, unsigned len, void *data, void *param) {
  handler_log_t *l = (handler_log_t *)param;
  l->reads.push_back(addr);
  memset(data, 0x77, len);
  return l->serve;
}
bool h_write(u64 addr, unsigned len, void *data, void *param) {
  (void)len;
  (void)data;
  handler_log_t *l = (handler_log_t *)param;
  l->writes.push_back(addr);
  return l->serve;
}

TEST_F(MemoryTest, SmramAndTheVideoHandler) {
  handler_log_t vga;
  ASSERT_TRUE(qx_mem.registerMemoryHandlers(&vga, h_read, h_write, 0xA0000, 0xBFFFF));
  EXPECT_NE(qx_mem.handler_chains[0], nullptr);

  write8(&qx_cpu, 0xB8000, 0x41);
  EXPECT_EQ(vga.writes.size(), 1u) << "SMRAM unavailable: the display adapter takes it";

  qx_mem.enable_smram(1, 0);  // available and open
  write8(&qx_cpu, 0xB8000, 0x42);
  EXPECT_EQ(vga.writes.size(), 1u);
  EXPECT_EQ(qx_mem.blocks[0][0xB8000], 0x42);
  EXPECT_EQ(read8(&qx_cpu, 0xB8000), 0x42);

  // In SMM, closed and restricted: data goes to the adapter, fetches reach SMRAM.
  qx_mem.enable_smram(0, 1);
  qx_cpu.in_smm = 1;
  EXPECT_EQ(read8(&qx_cpu, 0xA0000), 0x77);
  EXPECT_EQ(qx_mem.getHostMemAddr(&qx_cpu, 0xA0000, QX_MEM_EXECUTE), &qx_mem.blocks[0][0xA0000]);
  EXPECT_EQ(qx_mem.getHostMemAddr(&qx_cpu, 0xA0000, QX_MEM_READ), nullptr);
  qx_cpu.in_smm = 0;
  qx_mem.disable_smram();

  // Bus masters with no handler serving: reads leave the buffer, writes are dropped.
  vga.serve = false;
  EXPECT_EQ(read8(nullptr, 0xB8000), 0x77) << "the handler filled it, then declined";
  u8 keep = 0x5A;
  qx_mem.unregisterMemoryHandlers(h_read, h_write, 0xA0000, 0xBFFFF);
  qx_mem.readPhysicalPage(nullptr, 0xB8000, 1, &keep);
  EXPECT_EQ(keep, 0x5A);
  write8(nullptr, 0xB8000, 0x99);
  EXPECT_EQ(qx_mem.blocks[0][0xB8000], 0x42);
}

TEST_F(MemoryTest, HandlerChainsAndPrecedence) {
  handler_log_t a, b;
  ASSERT_TRUE(qx_mem.registerMemoryHandlers(&a, h_read, h_write, 0x1FF000, 0x200FFF));
  EXPECT_NE(qx_mem.handler_chains[1], nullptr);
  EXPECT_NE(qx_mem.handler_chains[2], nullptr);
  EXPECT_FALSE(qx_mem.registerMemoryHandlers(&a, h_read, h_write, 0x2000, 0x1000));
  EXPECT_FALSE(qx_mem.registerMemoryHandlers(&a, nullptr, h_write, 0x1000, 0x2000));

  // Only the start address decides: an access that begins before the range is RAM.
  u32 v = 0;
  qx_mem.readPhysicalPage(&qx_cpu, 0x1FEFFE, 2, &v);
  EXPECT_TRUE(a.reads.empty());
  EXPECT_EQ(read8(&qx_cpu, 0x1FF000), 0x77);
  EXPECT_EQ(a.reads.size(), 1u);
  EXPECT_EQ(qx_mem.getHostMemAddr(&qx_cpu, 0x200800, QX_MEM_READ), nullptr);

  // The newest registration comes first; a declining handler passes to the next.
  ASSERT_TRUE(qx_mem.registerMemoryHandlers(&b, h_read, h_write, 0x1FF000, 0x1FFFFF));
  b.serve = false;
  read8(&qx_cpu, 0x1FF100);
  EXPECT_EQ(b.reads.size(), 1u);
  EXPECT_EQ(a.reads.size(), 2u);

  // A handled write never reaches the stamps.
  pageWriteStampTable[0x1FF] = 0xFFFFFFFF;
  write8(&qx_cpu, 0x1FF100, 1);
  EXPECT_EQ(pageWriteStampTable[0x1FF], 0xFFFFFFFFu);
  pageWriteStampTable[0x1FF] = 0;

  EXPECT_TRUE(qx_mem.unregisterMemoryHandlers(h_read, h_write, 0x1FF000, 0x1FFFFF));
  EXPECT_TRUE(qx_mem.unregisterMemoryHandlers(h_read, h_write, 0x1FF000, 0x200FFF));
  EXPECT_EQ(qx_mem.handler_chains[1], nullptr);
  EXPECT_EQ(qx_mem.handler_chains[2], nullptr);

  // A range whose middle megabyte lost its record: false, the other megabytes are still freed.
  ASSERT_TRUE(qx_mem.registerMemoryHandlers(&a, h_read, h_write, 0x100000, 0x3FFFFF));
  memory_handler_t *middle = qx_mem.handler_chains[2];
  qx_mem.handler_chains[2] = middle->next;
  delete middle;
  EXPECT_FALSE(qx_mem.unregisterMemoryHandlers(h_read, h_write, 0x100000, 0x3FFFFF));
  EXPECT_EQ(qx_mem.handler_chains[1], nullptr);
  EXPECT_EQ(qx_mem.handler_chains[3], nullptr);
}

class fake_bridge_t : public qx_pci_bridge_stub_c {
 public:
  u8 rd = 0, wr = 0;
  u8 rd_memType(u32 addr) override {
    (void)addr;
    return rd;
  }
  u8 wr_memType(u32 addr) override {
    (void)addr;
    return wr;
  }
};

TEST_F(MemoryTest, ShadowRamFollowsTheBridge) {
  std::string path = temp_file("rom128k_shadow", rom_image(0x20000, 0x66));
  qx_mem.load_ROM(path.c_str(), 0, 0);
  fake_bridge_t bridge;
  qx_devices.pci_bridge_dev = &bridge;
  qx_mem.pci_shadow_control = 1;
  {
    log_capture_t log;
    write8(&qx_cpu, 0xF0000, 0x12);
    EXPECT_TRUE(log.contains("Write to ROM ignored: address 0x00000000000f0000, data 12"));
    EXPECT_EQ(read8(&qx_cpu, 0xF0000), qx_mem.rom_area[0x1F0000]);
  }
  bridge.wr = 1;
  {
    log_capture_t log;
    write8(&qx_cpu, 0xF0000, 0x12);
    EXPECT_TRUE(log.contains("Writing to ShadowRAM: address 0x00000000000f0000, data 12"));
  }
  EXPECT_EQ(read8(&qx_cpu, 0xF0000), 0x66) << "reads still come from ROM";
  bridge.rd = 1;
  EXPECT_EQ(read8(&qx_cpu, 0xF0000), 0x12);
  EXPECT_EQ(qx_mem.getHostMemAddr(&qx_cpu, 0xF0000, QX_MEM_READ), &qx_mem.blocks[0][0xF0000]);
  EXPECT_EQ(qx_mem.getHostMemAddr(&qx_cpu, 0xF0000, QX_MEM_WRITE), nullptr);
  bridge.rd = 2;
  log_capture_t log;
  read8(&qx_cpu, 0xF0000);
  EXPECT_TRUE(log.contains(">>PANIC<< readPhysicalPage: default case"));
}

// With debug lines ignored, shadow RAM that reads and writes as RAM hands the processor a host
// pointer for writes; every other state of the area keeps writes on the checked path.
TEST_F(MemoryTest, ReadWriteShadowRamGivesTheProcessorAWritePointer) {
  std::string path = temp_file("rom128k_shadow_ptr", rom_image(0x20000, 0x66));
  qx_mem.load_ROM(path.c_str(), 0, 0);
  fake_bridge_t bridge;
  qx_devices.pci_bridge_dev = &bridge;
  qx_mem.pci_shadow_control = 1;
  int debug = qx_mem.getonoff(LOGLEV_DEBUG);
  qx_mem.setonoff(LOGLEV_DEBUG, ACT_IGNORE);
  struct {
    u8 rd, wr;
    bool pointer;
  } cases[] = {{0, 0, false}, {0, 1, false}, {1, 0, false}, {1, 1, true}};
  for (auto &c : cases) {
    bridge.rd = c.rd;
    bridge.wr = c.wr;
    u8 *p = qx_mem.getHostMemAddr(&qx_cpu, 0xF0010, QX_MEM_WRITE);
    EXPECT_EQ(p, c.pointer ? &qx_mem.blocks[0][0xF0010] : nullptr)
        << "rd " << +c.rd << " wr " << +c.wr;
  }
  u8 *p = qx_mem.getHostMemAddr(&qx_cpu, 0xF0010, QX_MEM_WRITE);
  ASSERT_NE(p, nullptr);
  *p = 0x34;
  EXPECT_EQ(read8(&qx_cpu, 0xF0010), 0x34);
  EXPECT_EQ(qx_mem.getHostMemAddr(nullptr, 0xF0010, QX_MEM_WRITE), nullptr) << "only the processor";
  EXPECT_EQ(qx_mem.getHostMemAddr(&qx_cpu, 0xA0000, QX_MEM_WRITE), nullptr) << "video window";
  qx_mem.pci_shadow_control = 0;
  EXPECT_EQ(qx_mem.getHostMemAddr(&qx_cpu, 0xF0010, QX_MEM_WRITE), nullptr) << "no shadow control";
  qx_mem.pci_shadow_control = 1;
  qx_mem.setonoff(LOGLEV_DEBUG, debug);
  if (debug != ACT_IGNORE) {
    EXPECT_EQ(qx_mem.getHostMemAddr(&qx_cpu, 0xF0010, QX_MEM_WRITE), nullptr)
        << "debug lines want every byte";
  }
}

TEST_F(MemoryTest, WriteStampsOfSelfModifyingCode) {
  const bool fake = fake_smc_active();
  auto calls = [&](size_t n) { return !fake || fake_cpu_log.smc.size() == n; };
  u32 &stamp = pageWriteStampTable[0x123];
  stamp = 0x1;
  u64 v = 0;                                           // the source of writes of up to 8 bytes
  qx_mem.writePhysicalPage(&qx_cpu, 0x12307E, 4, &v);  // chunks 0 and 1
  EXPECT_EQ(stamp, 0u);
  ASSERT_TRUE(calls(1));
  if (fake) {
    EXPECT_EQ(fake_cpu_log.smc[0].first, 0x12307Eu);
    EXPECT_EQ(fake_cpu_log.smc[0].second, 3u);
  }

  stamp = 0x10;  // a write next to cached code leaves it alone
  qx_mem.writePhysicalPage(&qx_cpu, 0x123000, 8, &v);
  EXPECT_TRUE(calls(1));
  EXPECT_EQ(stamp, 0x10u);

  qx_mem.writePhysicalPage(&qx_cpu, 0x123000, 3, &v);  // any other length drops the page
  EXPECT_EQ(stamp, 0u);
  ASSERT_TRUE(calls(2));
  if (fake) {
    EXPECT_EQ(fake_cpu_log.smc[1].second, 0xFFFFFFFFu);
  }

  // Writes dropped beyond memory never notify.
  pageWriteStampTable[(40 * MB) >> 12] = 0xFFFFFFFF;
  qx_mem.writePhysicalPage(&qx_cpu, 40 * MB, 4, &v);
  EXPECT_TRUE(calls(2));
  EXPECT_EQ(pageWriteStampTable[(40 * MB) >> 12], 0xFFFFFFFFu);
  pageWriteStampTable[(40 * MB) >> 12] = 0;

  // Host-pointer writes of a bus master mark exactly the chunks they wrote, page by page.
  pageWriteStampTable[0x200] = 0x00000006;  // chunks 1 and 2
  pageWriteStampTable[0x201] = 0x80000001;
  u8 *p = qx_mem.getHostMemAddr(nullptr, 0x200100, QX_MEM_WRITE);
  ASSERT_NE(p, nullptr);
  qx_mem.mark_host_write(0x200100, 0x1000);  // chunks 2-31 of page 200h, 0-1 of page 201h
  EXPECT_EQ(pageWriteStampTable[0x200], 0x2u);
  EXPECT_EQ(pageWriteStampTable[0x201], 0x80000000u);
  ASSERT_TRUE(calls(4));
  if (fake) {
    EXPECT_EQ(fake_cpu_log.smc[2].second, 0xFFFFFFFCu);
    EXPECT_EQ(fake_cpu_log.smc[3].first, 0x201000u);
    EXPECT_EQ(fake_cpu_log.smc[3].second, 0x3u);
  }
  pageWriteStampTable[0x200] = pageWriteStampTable[0x201] = 0;
}

TEST_F(MemoryTest, DebugFetchBelowTheEnd) {
  u8 buf[16];
  EXPECT_FALSE(qx_mem.dbg_fetch_mem(&qx_cpu, 32 * MB - 8, 16, buf));
  for (int i = 8; i < 16; i++) EXPECT_EQ(buf[i], 0xFF);
  EXPECT_TRUE(qx_mem.dbg_fetch_mem(&qx_cpu, 0, 0, buf));
}

TEST_F(MemoryTest, BusMasterTransfersSpanPages) {
  std::vector<u8> out(10000), in(10000);
  for (size_t i = 0; i < out.size(); i++) out[i] = (u8)(i * 13);
  qx_mem.dmaWritePhysical(0x300F00, (unsigned)out.size(), out.data());
  qx_mem.dmaReadPhysical(0x300F00, (unsigned)in.size(), in.data());
  EXPECT_EQ(in, out);
}

TEST(MemoryState, BlockMappingRoundTrips) {
  qx_init_siminterface();
  new qx_list_c(root_param, "mirvo", 20);
  qx_mem.init_memory(16 * MB, 16 * MB);
  u8 v = 1;
  qx_mem.writePhysicalPage(&qx_cpu, 0, 1, &v);
  qx_mem.writePhysicalPage(&qx_cpu, 15 * MB, 1, &v);
  qx_param_num_c *b0 = SIM->get_param_num("mirvo.memory.mapping.blk0");
  qx_param_num_c *b1 = SIM->get_param_num("mirvo.memory.mapping.blk1");
  qx_param_num_c *b15 = SIM->get_param_num("mirvo.memory.mapping.blk15");
  ASSERT_TRUE(b0 && b1 && b15);
  EXPECT_EQ(b0->get64(), 0);
  EXPECT_EQ(b15->get64(), 1);
  EXPECT_EQ(b1->get64(), -1);
  u8 *host0 = qx_mem.blocks[0];
  qx_mem.blocks[0] = qx_mem.blocks[15] = nullptr;
  b0->set(0);
  b15->set(1);
  b1->set(-1);
  EXPECT_EQ(qx_mem.blocks[0], host0);
  EXPECT_EQ(qx_mem.blocks[15], host0 + MB);
  EXPECT_EQ(qx_mem.blocks[1], nullptr);
  io->set_log_action(LOGLEV_PANIC, ACT_REPORT);
  EXPECT_EQ(b1->get_max(), 15);  // a restore checks against the range before it sets anything
  b1->set(99);                   // beyond the host allocation: refused
  EXPECT_EQ(qx_mem.blocks[1], nullptr);
  qx_mem.cleanup_memory();
}

}  // namespace
