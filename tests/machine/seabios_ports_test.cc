// What SeaBIOS needs of the diagnostic ports: it reads its text port 402h once at start and keeps
// writing its messages there only when the port answers E9h, as the debug console does.
#include <gtest/gtest.h>

#include "machine/device_table.h"
#include "frame/siminterface.h"
#include "platform/isa/unmapped.h"

namespace {

TEST(SeabiosPorts, TextPortReadsBackE9hWithTheDebugConsole) {
  qx_init_siminterface();
  libunmapped_LTX_plugin_init(nullptr, PLUGTYPE_CORE, 0, nullptr);
  qx_unmapped_c *dev = theUnmappedDevice;
  struct {
    u32 port, hack, expected;
  } cases[] = {{0x402, 1, 0xe9}, {0xe9, 1, 0xe9}, {0x402, 0, 0xff}, {0xe9, 0, 0xff}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.port);
    dev->port_e9_hack = c.hack;
    EXPECT_EQ(qx_unmapped_c::read_handler(dev, c.port, 1), c.expected);
  }
  dev->port_e9_hack = 1;
  EXPECT_EQ(qx_unmapped_c::read_handler(dev, 0x403, 1), 0xffu) << "only the text port answers";
  libunmapped_LTX_plugin_fini();
}

}  // namespace
