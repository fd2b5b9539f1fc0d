#include "platform/isa/extfpuirq.h"

#include "platform/plugin.h"
#include "platform/devices.h"

qx_extfpuirq_c *theExternalFpuIrq = nullptr;

int libextfpuirq_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)argc;
  (void)argv;
  theExternalFpuIrq = new qx_extfpuirq_c();
  pluginRegisterDeviceDevmodel(plugin, type, theExternalFpuIrq, "extfpuirq");
  return 0;
}

void libextfpuirq_LTX_plugin_fini(void) {
  delete theExternalFpuIrq;
  theExternalFpuIrq = nullptr;
}

qx_extfpuirq_c::qx_extfpuirq_c() {
  put("EFIRQ");
}

qx_extfpuirq_c::~qx_extfpuirq_c() {
  ldebug("Exit");
}

void qx_extfpuirq_c::init() {
  DEV_register_iowrite_handler(this, write_handler, 0x00f0, "External FPU IRQ", QX_IO_BYTE);
  DEV_register_irq(13, "External FPU IRQ");
}

void qx_extfpuirq_c::reset(unsigned type) {
  (void)type;
  DEV_pic_lower_irq(13);
}

// The write itself is the acknowledgement: neither the value nor the object matters, so any byte
// written drops the line.
void qx_extfpuirq_c::write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len) {
  (void)this_ptr;
  (void)address;
  (void)value;
  (void)io_len;
  DEV_pic_lower_irq(13);
}
