#pragma once
// PCI host bridge of the 440FX chipset (its PCI and memory controller, "440FX PMC").
//
// The bridge owns configuration space of the machine's single PCI bus: it answers configuration
// mechanism #1 on ports CF8h (address) and CFCh-CFFh (data window) and forwards each data access to
// the function registered at the selected device/function number. It is itself device 0, function
// 0; its PAM registers decide per 16 KB block of C0000h-FFFFFh whether reads and writes go to RAM
// or to ROM, and its SMRAM control register opens and closes SMRAM. Every PCI function moves its
// base-address registers through pci_set_base_io / pci_set_base_mem.
//
// Configuration space is exactly 256 bytes per function: the data window never lets an access reach
// past register FFh (those bytes read 0 and ignore writes), and the helpers below do the same for
// the functions' own handlers.

#include "frame/types.h"
#include "platform/plugin.h"
#include "platform/devmodel.h"

#define QX_MAX_PCI_DEVICES 20

// Size of one function's configuration space.
#define QX_PCI_CONF_SIZE 256

// Reads `io_len` bytes of a 256-byte configuration space from register `address` upward, little
// endian; bytes at 100h and above read 0.
u32 qx_pci_conf_read(const u8 *pci_conf, unsigned address, unsigned io_len);

// Number of bytes of an access of `io_len` bytes at `address` that lie inside the 256-byte space.
inline unsigned qx_pci_conf_span(unsigned address, unsigned io_len) {
  if (address >= QX_PCI_CONF_SIZE) return 0;
  unsigned room = QX_PCI_CONF_SIZE - address;
  return io_len < room ? io_len : room;
}

class qx_pci_bridge_c : public qx_pci_bridge_stub_c {
 public:
  qx_pci_bridge_c();
  ~qx_pci_bridge_c() override;

  void init() override;
  void reset(unsigned type) override;
  void register_state() override;
  void after_restore_state() override;

  bool register_pci_handlers(qx_pci_device_stub_c *device, u8 *devfunc, const char *name,
                             const char *descr) override;
  bool is_pci_device(const char *name) override;
  bool pci_set_base_mem(void *this_ptr, mem_access_handler_fn f1, mem_access_handler_fn f2,
                        u32 *addr, u8 *pci_conf, unsigned size) override;
  bool pci_set_base_io(void *this_ptr, io_read_handler_fn f1, io_write_handler_fn f2, u32 *addr,
                       u8 *pci_conf, unsigned size, const u8 *iomask, const char *name) override;
  u8 rd_memType(u32 addr) override;
  u8 wr_memType(u32 addr) override;

  u32 pci_read_handler(u8 address, unsigned io_len) override;
  void pci_write_handler(u8 address, u32 value, unsigned io_len) override;

  virtual void debug_dump();

  static u32 read_handler(void *this_ptr, u32 address, unsigned io_len);
  static void write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len);

  u32 get_conf_addr() const { return confAddr; }
  u32 get_conf_data() const { return confData; }
  const u8 *get_pci_conf() const { return pci_conf; }

 private:
  u32 read(u32 address, unsigned io_len);
  void write(u32 address, u32 value, unsigned io_len);
  // The function selected by confAddr for a data-window access, or null.
  qx_pci_device_stub_c *selected_function();
  void write_conf_byte(u8 reg, u8 value);
  void smram_control(u8 value);
  // PAM register and bit position of the read attribute of the block holding `addr`.
  u8 mem_type(u32 addr, unsigned write_bit);
  // Value of the string option "pci.slot.<n>" (n = 1..5); empty when unset.
  static const char *slot_option(int n);
  // The first of the slots 1 to 5 whose option names `name`; 0 when none does.
  static int first_slot_of(const char *name);

  qx_pci_device_stub_c *pci_handler[QX_MAX_PCI_DEVICES];
  u8 pci_handler_id[256];
  unsigned num_pci_handlers;
  bool slot_used[5];
  bool slots_validated;
  u32 confAddr;
  u32 confData;
  u8 pci_conf[QX_PCI_CONF_SIZE];
};

extern qx_pci_bridge_c *thePciBridge;

// The plugin entries libpci_LTX_plugin_init / libpci_LTX_plugin_fini are declared in
// platform/plugin.h.
