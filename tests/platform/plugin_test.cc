/*
 * Exercises the registry of plugin devices with fakes that append each virtual call to a shared
 * trace and count their destructions. A test registers devices, runs the init, reset,
 * register-state and after-restore walks or removes records, then compares trace, log text or
 * deletion count. The fixture clears trace and count before each test and unloads whatever is
 * still registered afterwards. Devices on a test's stack must therefore leave the registry before
 * its body returns.
 */
#include "platform/plugin.h"

#include <gtest/gtest.h>

#include <string>

#include "frame/siminterface.h"
#include "platform/devmodel.h"
#include "tests/support/log_capture.h"

namespace {

std::string trace;
int deleted = 0;

class FakeDevice : public qx_devmodel_c {
 public:
  // Keeps the pointer without copying the text, so the name must outlive the device; string
  // literals do.
  explicit FakeDevice(const char *n) : tag(n) {}
  ~FakeDevice() override { deleted++; }
  void init() override { trace += std::string("init ") + tag + ";"; }
  void reset(unsigned type) override { trace += "reset" + std::to_string(type) + " " + tag + ";"; }
  void register_state() override { trace += std::string("state ") + tag + ";"; }
  void after_restore_state() override { trace += std::string("after ") + tag + ";"; }
  const char *tag;
};

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx_init_siminterface();
    // Silences the walk messages; the logging test turns them back on after this has run.
    pluginlog->setonoff(LOGLEV_INFO, ACT_IGNORE);
    trace.clear();
    deleted = 0;
  }
  void TearDown() override { qx_unload_plugins(); }
};

TEST_F(PluginTest, OptionalDevicesAreWalkedInRegistrationOrder) {
  FakeDevice core("core");
  pluginRegisterDeviceDevmodel(nullptr, PLUGTYPE_CORE, &core, "core");
  pluginRegisterDeviceDevmodel(nullptr, PLUGTYPE_OPTIONAL, new FakeDevice("A"), "A");
  pluginRegisterDeviceDevmodel(nullptr, PLUGTYPE_OPTIONAL, new FakeDevice("B"), "B");
  pluginRegisterDeviceDevmodel(nullptr, PLUGTYPE_OPTIONAL, new FakeDevice("C"), "C");
  // The lookup finds optional devices only, and the next two checks show that it is
  // case-sensitive.
  EXPECT_EQ(pluginDevicePresent("core"), 0);
  EXPECT_EQ(pluginDevicePresent("B"), 1);
  EXPECT_EQ(pluginDevicePresent("b"), 0);
  qx_init_plugins();
  qx_reset_plugins(11);
  qx_plugins_register_state();
  qx_plugins_after_restore_state();
  EXPECT_EQ(trace,
            "init A;init B;init C;reset11 A;reset11 B;reset11 C;state A;state B;state C;"
            "after A;after B;after C;");
  qx_unload_plugins();
  // A, B and C from the heap; the core device is on the stack and must not be deleted by the
  // unload.
  EXPECT_EQ(deleted, 3);
  EXPECT_EQ(devices, nullptr);
  EXPECT_EQ(pluginDevicePresent("A"), 0);
  trace.clear();
  qx_init_plugins();
  EXPECT_EQ(trace, "");
}

TEST_F(PluginTest, WalksAreLogged) {
  pluginlog->setonoff(LOGLEV_INFO, ACT_REPORT);
  test_support::scratch_log_t logfile;
  logfile.start("%e%d");
  pluginRegisterDeviceDevmodel(nullptr, PLUGTYPE_OPTIONAL, new FakeDevice("g"), "gameport");
  qx_init_plugins();
  qx_reset_plugins(10);
  qx_plugins_register_state();
  qx_plugins_after_restore_state();
  std::string text = logfile.all();
  logfile.stop();
  // Four walks give three lines: the after-restore walk logs nothing.
  EXPECT_EQ(text,
            "i[     ] init_dev of 'gameport' plugin device by virtual method\n"
            "i[     ] reset of 'gameport' plugin device by virtual method\n"
            "i[     ] register state of 'gameport' plugin device by virtual method\n");
}

TEST_F(PluginTest, RecordOwnedDevicesAreNotDeleted) {
  FakeDevice owned("owned");
  auto *record = reinterpret_cast<plugin_t *>(&owned);  // any non-null plugin record
  pluginRegisterDeviceDevmodel(record, PLUGTYPE_OPTIONAL, &owned, "owned");
  pluginRegisterDeviceDevmodel(nullptr, PLUGTYPE_OPTIONAL, new FakeDevice("x"), "x");
  qx_unload_plugins();
  // Only x counts here, since the destructor of the stack device runs after this check.
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(devices, nullptr);
}

TEST_F(PluginTest, UnregisterRemovesTheFirstMatchingRecord) {
  FakeDevice a("a"), b("b");
  // Each device's own address serves as a distinct non-null key for removing its record.
  auto *ra = reinterpret_cast<plugin_t *>(&a);
  auto *rb = reinterpret_cast<plugin_t *>(&b);
  pluginRegisterDeviceDevmodel(ra, PLUGTYPE_OPTIONAL, &a, "a");
  pluginRegisterDeviceDevmodel(rb, PLUGTYPE_OPTIONAL, &b, "b");
  pluginUnregisterDeviceDevmodel(ra);
  EXPECT_EQ(pluginDevicePresent("a"), 0);
  EXPECT_EQ(pluginDevicePresent("b"), 1);
  pluginUnregisterDeviceDevmodel(rb);
  EXPECT_EQ(devices, nullptr);
}

}  // namespace
