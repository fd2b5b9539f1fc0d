// The PCI VGA front offers the VGA BIOS through its expansion ROM base register, which is how
// PCI-only firmware finds the video BIOS.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "tests/video/vga_test_support.h"
#include "video/pcivga.h"

using namespace vga_test;

namespace {

qx_param_string_c *vgarom_path() {
  static qx_param_string_c *path = [] {
    qx_list_c *memory = new qx_list_c(root_param, "memory", 4);
    qx_list_c *standard = new qx_list_c(memory, "standard", 4);
    qx_list_c *vgarom = new qx_list_c(standard, "vgarom", 4);
    return new qx_param_string_c(vgarom, "path", "", "", "", 512);
  }();
  return path;
}

class PciVgaRomTest : public VgaFixture {
 protected:
  void SetUp() override {
    VgaFixture::SetUp();
    settings().i440fx->set(1);
    bridge.pcivga_slot = true;
    // 40000 bytes, like a real VGA BIOS: the window decodes the next power of two, 64 KB.
    image.resize(40000);
    for (size_t n = 0; n < image.size(); n++) image[n] = (u8)(n * 7 + 1);
    image[0] = 0x55;
    image[1] = 0xAA;
    // ctest runs each case as its own process, in parallel: one image file per process.
    file = testing::TempDir() + "pcivga_rom_test." + std::to_string(getpid()) + ".bin";
    FILE *f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(image.data(), 1, image.size(), f), image.size());
    std::fclose(f);
  }
  void TearDown() override {
    delete front;
    std::remove(file.c_str());
    vgarom_path()->set("");
    VgaFixture::TearDown();
  }
  void make_front(const std::string &path) {
    vgarom_path()->set(path.c_str());
    front = new qx_pcivga_c();
    front->init();
    front->reset(RESET_HARDWARE);
  }
  u32 rom_bar() { return front->pci_read_handler(0x30, 4); }

  std::vector<u8> image;
  std::string file;
  qx_pcivga_c *front = nullptr;
};

TEST_F(PciVgaRomTest, SizesMapsAndUnmapsTheVgaBios) {
  make_front(file);
  EXPECT_EQ(rom_bar(), 0u);

  // Sizing with the enable bit clear reads back the 64 KB size mask and maps nothing.
  front->pci_write_handler(0x30, 0xFFFFFFFE, 4);
  EXPECT_EQ(rom_bar(), 0xFFFF0000u);
  EXPECT_EQ(front->rom_address, 0u);

  // Placed and enabled: the image is readable there, the rest of the window reads FFh and writes
  // are dropped.
  front->pci_write_handler(0x30, 0xFEBF0001, 4);
  EXPECT_EQ(rom_bar(), 0xFEBF0001u);
  EXPECT_EQ(peek(0xFEBF0000), 0x55);
  EXPECT_EQ(peek(0xFEBF0001), 0xAA);
  EXPECT_EQ(peek(0xFEBF0000 + 39999), image[39999]);
  EXPECT_EQ(peek(0xFEBF0000 + 40000), 0xFF);
  poke(0xFEBF0002, 0x00);
  EXPECT_EQ(peek(0xFEBF0002), image[2]);

  // Disabled again: the window is gone.
  front->pci_write_handler(0x30, 0xFEBF0000, 4);
  EXPECT_EQ(front->rom_address, 0u);
  EXPECT_NE(peek(0xFEBF0000), 0x55);
}

TEST_F(PciVgaRomTest, AllOnesWithEnableNeverCoversTheTopOfMemory) {
  make_front(file);
  front->pci_write_handler(0x30, 0xFFFFFFFF, 4);
  EXPECT_EQ(rom_bar(), 0xFFFF0001u);
  EXPECT_EQ(front->rom_address, 0u);
}

TEST_F(PciVgaRomTest, WithoutAnImageTheRegisterStaysZero) {
  make_front("");
  front->pci_write_handler(0x30, 0xFFFFFFFF, 4);
  EXPECT_EQ(rom_bar(), 0u);
  LogCapture log;
  delete front;
  make_front(file + ".missing");
  EXPECT_TRUE(log.contains("couldn't open VGA BIOS image")) << log.text();
  front->pci_write_handler(0x30, 0xFEBF0001, 4);
  EXPECT_EQ(rom_bar(), 0u);
}

}  // namespace

namespace {

// A video BIOS probes the identification register with the values it knows: B0C0h-B0C5h are kept
// and read back like the extension's own D1E0h-D1E5h; any other value is refused quietly (no
// panic, nothing stored).
TEST_F(VgaFixture, DisplayInterfaceIdentification) {
  settings().extension->set("vbe");
  vga->init();
  vga->reset(RESET_HARDWARE);
  LogCapture log;
  struct Case {
    u32 written, read;
  } cases[] = {{0xB0C0, 0xB0C0}, {0xB0C5, 0xB0C5}, {0xD1E5, 0xD1E5},
               {0xB0C6, 0xD1E5}, {0xB0BF, 0xD1E5}, {0xD1E0, 0xD1E0}};
  for (const Case &c : cases) {
    out(VBE_DISPI_IOPORT_INDEX, VBE_DISPI_INDEX_ID, 2);
    out(VBE_DISPI_IOPORT_DATA, c.written, 2);
    out(VBE_DISPI_IOPORT_INDEX, VBE_DISPI_INDEX_ID, 2);
    EXPECT_EQ(in(VBE_DISPI_IOPORT_DATA, 2), c.read) << std::hex << c.written;
  }
  EXPECT_FALSE(log.contains(">>PANIC<<")) << log.text();
  EXPECT_TRUE(log.contains("VBE known Display Interface b0c0")) << log.text();
  EXPECT_TRUE(log.contains("VBE unknown Display Interface b0c6")) << log.text();
}

}  // namespace
