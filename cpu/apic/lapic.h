#pragma once
// The processor's local APIC: the 4 KB register page (by default at physical FEE00000h), the
// interrupt request / in-service / trigger-mode registers, the task and processor priorities, the
// spurious-interrupt vector, the six local vector table entries, the interrupt command register
// and the local APIC timer.
//
// The machine has one processor, so there is one local APIC with id 0; every message on the APIC
// bus is addressed to it. The timer counts down in processor ticks through the system timer
// service (slot 1, name "lapic"), so its rate follows emulated time exactly. Deliberate
// deviations: the xAPIC flag is re-read from `simulate_xapic` at every reset, because this object
// is built before the configuration is read.

#include "cpu/cpu.h"
#include "frame/logio.h"
#include "frame/types.h"

class qx_list_c;

// Error status bits (ESR).
#define APIC_ERR_TX_ACCEPT_ERR 0x04
#define APIC_ERR_RX_ILLEGAL_VEC 0x40
#define APIC_ERR_ILLEGAL_ADDR 0x80

// Local vector table entries.
#define APIC_LVT_TIMER 0
#define APIC_LVT_THERMAL 1
#define APIC_LVT_PERFMON 2
#define APIC_LVT_LINT0 3
#define APIC_LVT_LINT1 4
#define APIC_LVT_ERROR 5
#define APIC_LVT_ENTRIES 6

// Delivery modes of the APIC bus.
#define APIC_DM_FIXED 0
#define APIC_DM_LOWPRI 1
#define APIC_DM_SMI 2
#define APIC_DM_RESERVED 3
#define APIC_DM_NMI 4
#define APIC_DM_INIT 5
#define APIC_DM_SIPI 6
#define APIC_DM_EXTINT 7

#define APIC_TRIGGER_EDGE 0
#define APIC_TRIGGER_LEVEL 1

#define APIC_GLOBALLY_ENABLED 2  // `mode` value of IA32_APIC_BASE bits 10-11 = 10b

class qx_local_apic_c : public logfunctions {
 public:
  explicit qx_local_apic_c(qx_cpu_c *cpu = &qx_cpu, u32 id = 0);

  void reset(unsigned type);
  void set_base(u64 newbase);
  u64 get_base() const { return base_addr; }
  u32 get_id() const { return apic_id; }

  // True when `paddr` lies in the register page and the APIC is globally enabled.
  bool is_selected(u64 paddr) const {
    if (mode != APIC_GLOBALLY_ENABLED || (paddr & ~(u64)0xfff) != base_addr) return false;
    if (paddr & 0xf) warn_misaligned(paddr);
    return true;
  }
  void read(u64 paddr, void *data, unsigned len);
  void write(u64 paddr, void *data, unsigned len);

  // Register-level access by offset within the page (the offset's slot, 16-byte aligned).
  u32 read_aligned(u32 offset);
  void write_aligned(u32 offset, u32 value);

  // Interrupt acceptance.
  void service_local_apic();
  u8 acknowledge_int();
  void receive_EOI(u32 value);
  u8 get_ppr();
  u8 get_apr();
  u8 get_tpr() const { return (u8)task_priority; }
  void set_tpr(u8 priority);
  bool is_focus(u8 vector) const;
  bool match_logical_addr(u8 address);
  void print_status();

  // APIC bus side.
  bool deliver(u8 vector, u8 delivery_mode, u8 trig_mode);
  void send_ipi(u8 dest, u32 lo_cmd);
  void trigger_irq(u8 vector, unsigned trig_mode, bool bypass_irr_isr = false);
  void untrigger_irq(u8 vector);

  // Timer.
  void set_divide_configuration(u32 value);
  void set_initial_timer_count(u32 value);
  u32 get_current_timer_count();
  static void periodic_smf(void *this_ptr);
  void periodic();

  void register_state(qx_list_c *parent);
  // Bounds the timer fields after a state restore (divide factor from the divide configuration,
  // the timer handle as constructed).
  void after_restore_state();

  // State, in the order of the machine description.
  u64 base_addr;
  u32 mode;
  u32 xapic;
  u32 apic_id;
  u32 version_id;
  u32 software_enabled;
  u8 spurious_vector;
  u32 focus_disable;
  u32 task_priority;
  u32 ldr;
  u32 dest_format;
  u8 isr[256];
  u8 tmr[256];
  u8 irr[256];
  u32 error_status;
  u32 shadow_error_status;
  u32 icr_hi;
  u32 icr_lo;
  u32 lvt[APIC_LVT_ENTRIES];
  u32 timer_initial;
  u32 timer_current;
  u32 timer_divconf;
  u32 timer_divide_factor;
  u32 timer_active;
  s32 timer_handle;
  u64 ticksInitial;
  qx_cpu_c *cpu;
  u32 INTR;

 private:
  void warn_misaligned(u64 paddr) const;
  int highest_priority_int(const u8 *array) const;
  void deactivate_timer_if_active();

  s32 timer_handle_constructed;
};

// Divide factor of a divide configuration register value (bits 0, 1 and 3).
u32 qx_apic_divide_factor(u32 divconf);
