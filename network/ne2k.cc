/*
 * Sets up the emulated NE2000 network card and links it to the rest of the machine. The plugin
 * entry creates the one card object, and init() reads its settings, claims ISA ports or a PCI
 * slot, fills the address PROM and creates the network backend that carries its frames. reset()
 * puts the registers in `s` into their starting state, and register_state() exposes them by name
 * for saving and restoring. interrupt_pending() combines status and enable flags, while the raise
 * and lower functions drive the PCI or ISA line chosen in init().
 */
#include "network/ne2k.h"

#include <cstring>

#include "frame/paramtree.h"
#include "frame/siminterface.h"
#include "network/eth.h"
#include "platform/devices.h"
#include "platform/pc_system.h"

qx_ne2k_c *theNE2kDevice = nullptr;

int libne2k_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)argc;
  (void)argv;
  theNE2kDevice = new qx_ne2k_c();
  // Both pointers refer to the same object; the destructor resets both.
  qx_devices.ne2k_dev = theNE2kDevice;
  pluginRegisterDeviceDevmodel(plugin, type, theNE2kDevice, "ne2k");
  return 0;
}

void libne2k_LTX_plugin_fini() {
  // The destructor clears the global pointer itself.
  delete theNE2kDevice;
}

qx_ne2k_c::qx_ne2k_c()
    : s(),
      prom(),
      mem(),
      macaddr(),
      io_base(0),
      isa_irq(0),
      tx_timer_handle(TIMER_HANDLE_NONE),
      tx_timer_active(0),
      is_pci(0),
      devfunc(0),
      pci_conf(),
      backend(nullptr) {
  put("NE2K");
}

qx_ne2k_c::~qx_ne2k_c() {
  // The backend goes first because it holds this card as its owner and calls back into it with
  // received frames.
  delete backend;
  backend = nullptr;
  if (tx_timer_handle != TIMER_HANDLE_NONE) {
    qx_pc_system.deactivate_timer(tx_timer_handle);
    qx_pc_system.unregisterTimer(tx_timer_handle);
  }
  // Puts the stub device back so that qx_devices.ne2k_dev still points to an object once the card
  // is gone. An object that is not the current card leaves both pointers alone.
  if (theNE2kDevice == this) {
    theNE2kDevice = nullptr;
    qx_devices.ne2k_dev = &qx_devices.stubs.ne2k;
  }
  ldebug("Exit");
}

void qx_ne2k_c::init() {
  qx_list_c *base = static_cast<qx_list_c *>(SIM->get_param("network.ne2k"));
  qx_param_string_c *mac = SIM->get_param_string("macaddr", base);
  // Copies six raw bytes, not text; the PROM and the backend below both use them, so this comes
  // first.
  memcpy(macaddr, mac->getptr(), 6);
  is_pci = 0;

  qx_param_bool_c *i440fx = SIM->get_param_bool("pci.i440fx_support");
  // PCI needs both the chipset option and a slot assigned to "ne2k"; otherwise the card takes the
  // ISA branch below.
  if (i440fx != nullptr && i440fx->get() && qx_devices.pci_bridge_dev->is_pci_device("ne2k"))
    pci_setup();

  // The guard keeps a repeated init() from registering a second timer.
  if (tx_timer_handle == TIMER_HANDLE_NONE)
    tx_timer_handle = qx_pc_system.register_timer(this, tx_timer_handler, 0, 0, 0, "ne2k");

  if (is_pci) {
    info("%s initialized mac %02x:%02x:%02x:%02x:%02x:%02x", "NE2000 PCI NIC", macaddr[0],
         macaddr[1], macaddr[2], macaddr[3], macaddr[4], macaddr[5]);
  } else {
    io_base = (u32)SIM->get_param_num("ioaddr", base)->get();
    isa_irq = (u32)SIM->get_param_num("irq", base)->get();
    qx_devices.register_irq(isa_irq, "NE2000 ethernet NIC");
    // With a base of 300h the card claims 300h to 30Fh for its registers, 310h for data and 31Fh
    // for reset. 311h to 31Eh stay unclaimed, and the reset port takes bytes only.
    qx_devices.register_io_read_handler_range(this, read_handler, io_base, io_base + 0x0F,
                                              "NE2000 NIC", QX_IO_BYTE | QX_IO_WORD);
    qx_devices.register_io_write_handler_range(this, write_handler, io_base, io_base + 0x0F,
                                               "NE2000 NIC", QX_IO_BYTE | QX_IO_WORD);
    qx_devices.register_io_read_handler(this, read_handler, io_base + 0x10, "NE2000 NIC",
                                        QX_IO_BYTE | QX_IO_WORD);
    qx_devices.register_io_write_handler(this, write_handler, io_base + 0x10, "NE2000 NIC",
                                         QX_IO_BYTE | QX_IO_WORD);
    qx_devices.register_io_read_handler(this, read_handler, io_base + 0x1F, "NE2000 NIC",
                                        QX_IO_BYTE);
    qx_devices.register_io_write_handler(this, write_handler, io_base + 0x1F, "NE2000 NIC",
                                         QX_IO_BYTE);
    info("port 0x%x/32 irq %d mac %02x:%02x:%02x:%02x:%02x:%02x", io_base, isa_irq, macaddr[0],
         macaddr[1], macaddr[2], macaddr[3], macaddr[4], macaddr[5]);
  }

  // The PROM holds each MAC byte twice (the card's word-wide wiring), then the signature 57h.
  for (int i = 0; i < 6; i++) prom[2 * i] = prom[2 * i + 1] = macaddr[i];
  // A MAC starting 52:54 gives 52 52 54 54 and so on up to byte 11; drivers look for 57h in bytes
  // 14 and 15 to recognise an NE2000.
  for (int i = 12; i < QX_NE2K_PROMSIZ; i++) prom[i] = 0x57;

  const char *ethmod = SIM->get_param_enum("ethmod", base)->get_selected();
  const char *ethdev = SIM->get_param_string("ethdev", base)->getptr();
  const char *script = SIM->get_param_string("script", base)->getptr();
  // The old backend must go before the new one is made: the vnet backend, for one, keeps a log
  // file with a fixed name open until it is deleted. On the first call this deletes null, which
  // does nothing.
  delete backend;
  // The meaning of ethdev depends on the module: vnet takes it as its TFTP root.
  backend = eth_locator_c::create(ethmod, ethdev, macaddr, rx_handler, this, script);
  if (backend == nullptr) {
    panic("could not find eth module %s", ethmod);
    info("could not find eth module %s - using null instead", ethmod);
    // Reached when panic() returns; the null module then stands in for the one that was not found.
    backend = eth_locator_c::create("null", nullptr, macaddr, rx_handler, this, "");
    if (backend == nullptr) panic("could not locate null module");
  }
}

// A hardware reset clears registers and packet memory; any other type touches only the interrupt
// status flags.
void qx_ne2k_c::reset(unsigned type) {
  if (type == RESET_HARDWARE) {
    // Assigned in place, so the addresses that register_state() handed out stay valid. is_pci,
    // devfunc and pci_conf lie outside `s` and survive, which lower_interrupt() below relies on.
    s = state_t();
    memset(mem, 0, sizeof(mem));
    s.stop = 1;
    // Together with stop this is 21h in the NE2000 command register: 1 in bit 0 and 4 in bits 3 to
    // 5.
    s.rdma_cmd = 4;
    s.longaddr = 1;
    lower_interrupt();
  }
  s.pkt_rx = s.pkt_tx = s.rx_err = s.tx_err = s.overwrite = s.cnt_oflow = s.rdma_done = 0;
  // Shows the guest that the card has been reset. It raises no interrupt, as interrupt_pending()
  // does not look at it.
  s.reset = 1;
}

// Every entry points straight at a live field, so restoring writes into the card itself. init()
// must have run before, because is_pci decides whether the PCI state is added.
void qx_ne2k_c::register_state() {
  // 31 is the 30 entries added directly below plus one for the PCI state.
  qx_list_c *list = new qx_list_c(SIM->get_mirvo_root(), "ne2k", "NE2000 State", 31);

  qx_list_c *cr = new qx_list_c(list, "CR", 5);
  new qx_shadow_bool_c(cr, "stop", &s.stop);
  new qx_shadow_bool_c(cr, "start", &s.start);
  new qx_shadow_bool_c(cr, "tx_packet", &s.tx_packet);
  new qx_shadow_num_c(cr, "rdma_cmd", &s.rdma_cmd);
  new qx_shadow_num_c(cr, "pgsel", &s.pgsel);

  struct flag_t {
    const char *name;
    u32 *flag;
  };
  // Builds a list of one-bit flags, sized by its items. Registers that also hold a number of
  // several bits, such as CR, DCR and TCR, are built by hand instead.
  auto flags = [](qx_list_c *parent, const char *name, std::initializer_list<flag_t> items) {
    qx_list_c *l = new qx_list_c(parent, name, (int)items.size());
    for (const flag_t &f : items) new qx_shadow_bool_c(l, f.name, f.flag);
    return l;
  };
  flags(list, "ISR",
        {{"pkt_rx", &s.pkt_rx},
         {"pkt_tx", &s.pkt_tx},
         {"rx_err", &s.rx_err},
         {"tx_err", &s.tx_err},
         {"overwrite", &s.overwrite},
         {"cnt_oflow", &s.cnt_oflow},
         {"rdma_done", &s.rdma_done},
         {"reset", &s.reset}});
  // Seven enables stand against eight ISR flags, since reset has none.
  flags(list, "IMR",
        {{"rx_inte", &s.rx_inte},
         {"tx_inte", &s.tx_inte},
         {"rxerr_inte", &s.rxerr_inte},
         {"txerr_inte", &s.txerr_inte},
         {"overw_inte", &s.overw_inte},
         {"cofl_inte", &s.cofl_inte},
         {"rdma_inte", &s.rdma_inte}});
  qx_list_c *dcr = new qx_list_c(list, "DCR", 6);
  new qx_shadow_bool_c(dcr, "wdsize", &s.wdsize);
  new qx_shadow_bool_c(dcr, "endian", &s.endian);
  new qx_shadow_bool_c(dcr, "longaddr", &s.longaddr);
  new qx_shadow_bool_c(dcr, "loop", &s.loop);
  new qx_shadow_bool_c(dcr, "auto_rx", &s.auto_rx);
  new qx_shadow_num_c(dcr, "fifo_size", &s.fifo_size);
  qx_list_c *tcr = new qx_list_c(list, "TCR", 4);
  new qx_shadow_bool_c(tcr, "crc_disable", &s.crc_disable);
  new qx_shadow_num_c(tcr, "loop_cntl", &s.loop_cntl);
  new qx_shadow_bool_c(tcr, "ext_stoptx", &s.ext_stoptx);
  new qx_shadow_bool_c(tcr, "coll_prio", &s.coll_prio);
  flags(list, "TSR",
        {{"tx_ok", &s.tx_ok},
         {"collided", &s.collided},
         {"aborted", &s.aborted},
         {"no_carrier", &s.no_carrier},
         {"fifo_ur", &s.fifo_ur},
         {"cd_hbeat", &s.cd_hbeat},
         {"ow_coll", &s.ow_coll}});
  flags(list, "RCR",
        {{"errors_ok", &s.errors_ok},
         {"runts_ok", &s.runts_ok},
         {"broadcast", &s.broadcast},
         {"multicast", &s.multicast},
         {"promisc", &s.promisc},
         {"monitor", &s.monitor}});
  flags(list, "RSR",
        {{"rx_ok", &s.rx_ok},
         {"bad_crc", &s.bad_crc},
         {"bad_falign", &s.bad_falign},
         {"fifo_or", &s.fifo_or},
         {"rx_missed", &s.rx_missed},
         {"rx_mbit", &s.rx_mbit},
         {"rx_disabled", &s.rx_disabled},
         {"deferred", &s.deferred}});

  // The 16 is the number base, so these values appear in hexadecimal.
  new qx_shadow_num_c(list, "local_dma", &s.local_dma, 16);
  new qx_shadow_num_c(list, "page_start", &s.page_start, 16);
  new qx_shadow_num_c(list, "page_stop", &s.page_stop, 16);
  new qx_shadow_num_c(list, "bound_ptr", &s.bound_ptr, 16);
  new qx_shadow_num_c(list, "tx_page_start", &s.tx_page_start, 16);
  new qx_shadow_num_c(list, "num_coll", &s.num_coll, 16);
  new qx_shadow_num_c(list, "tx_bytes", &s.tx_bytes, 16);
  new qx_shadow_num_c(list, "fifo", &s.fifo, 16);
  new qx_shadow_num_c(list, "remote_dma", &s.remote_dma, 16);
  new qx_shadow_num_c(list, "remote_start", &s.remote_start, 16);
  new qx_shadow_num_c(list, "remote_bytes", &s.remote_bytes, 16);
  new qx_shadow_num_c(list, "tallycnt_0", &s.tallycnt_0, 16);
  new qx_shadow_num_c(list, "tallycnt_1", &s.tallycnt_1, 16);
  new qx_shadow_num_c(list, "tallycnt_2", &s.tallycnt_2, 16);

  // Large enough for "0x07" and its terminator, the longest name made below.
  char name[8];
  qx_list_c *phys = new qx_list_c(list, "physaddr", 6);
  for (int i = 0; i < 6; i++) {
    snprintf(name, sizeof(name), "0x%02x", i);
    new qx_shadow_num_c(phys, name, &s.physaddr[i], 16);
  }
  new qx_shadow_num_c(list, "curr_page", &s.curr_page, 16);
  qx_list_c *mchash = new qx_list_c(list, "mchash", 8);
  for (int i = 0; i < 8; i++) {
    snprintf(name, sizeof(name), "0x%02x", i);
    new qx_shadow_num_c(mchash, name, &s.mchash[i], 16);
  }
  new qx_shadow_num_c(list, "rempkt_ptr", &s.rempkt_ptr, 16);
  new qx_shadow_num_c(list, "localpkt_ptr", &s.localpkt_ptr, 16);
  new qx_shadow_num_c(list, "address_cnt", &s.address_cnt, 16);
  // The whole packet memory is saved, as it may hold received frames the guest has not read yet.
  new qx_shadow_data_c(list, "mem", mem, QX_NE2K_MEMSIZ);
  new qx_shadow_bool_c(list, "tx_timer_active", &tx_timer_active);
  if (is_pci) register_pci_state(list, pci_conf);
}

void qx_ne2k_c::after_restore_state() {
  // The restored pci_conf may hold another base address than the one in use, so the port mapping
  // has to follow it.
  if (is_pci) remap_bar0();
}

bool qx_ne2k_c::interrupt_pending() const {
  // A status flag counts only with its own enable: pkt_rx set and rx_inte clear gives false, even
  // if tx_inte is set.
  return (s.pkt_rx && s.rx_inte) || (s.pkt_tx && s.tx_inte) || (s.rx_err && s.rxerr_inte) ||
         (s.tx_err && s.txerr_inte) || (s.overwrite && s.overw_inte) ||
         (s.cnt_oflow && s.cofl_inte) || (s.rdma_done && s.rdma_inte);
}

void qx_ne2k_c::raise_interrupt() {
  if (is_pci) {
    // 3Dh is the interrupt pin register of PCI configuration space; devfunc and pin together tell
    // the bridge which line to drive. An ISA card drives its configured IRQ directly.
    qx_devices.pci2isa_dev->pci_set_irq(devfunc, pci_conf[0x3D], 1);
  } else {
    qx_devices.pic_dev->raise_irq(isa_irq);
  }
}

void qx_ne2k_c::lower_interrupt() {
  // Must take the same route as raise_interrupt(), or the line that was raised would stay up.
  if (is_pci) {
    qx_devices.pci2isa_dev->pci_set_irq(devfunc, pci_conf[0x3D], 0);
  } else {
    qx_devices.pic_dev->lower_irq(isa_irq);
  }
}
