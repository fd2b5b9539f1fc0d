// The local APIC: register page, priorities, interrupt acceptance and end of interrupt, the APIC
// timer and the saved state. The APIC bus side (delivery, IPIs) is in apic.cc.

#include "cpu/apic/lapic.h"

#include <cinttypes>
#include <cstring>

#include "cpu/apic/apic.h"
#include "frame/paramtree.h"
#include "frame/run_settings.h"
#include "platform/devices.h"
#include "platform/pc_system.h"

namespace {

// Writable bits of the six LVT entries.
const u32 lvt_mask[APIC_LVT_ENTRIES] = {
    0x310ff,  // timer: vector, mask, periodic mode
    0x117ff,  // thermal
    0x117ff,  // performance counter
    0x1f7ff,  // LINT0
    0x1f7ff,  // LINT1
    0x110ff,  // error
};

// Bit 16 of an LVT entry; while it is set, the entry raises no interrupt.
constexpr u32 kLvtMasked = 0x10000;
// Bit 17 of the timer entry: set for a periodic timer, clear for one-shot.
constexpr u32 kLvtTimerPeriodic = 0x20000;

// Register offsets within the page.
enum : u32 {
  // Registers lie 16 bytes apart, which is why the code below shifts an offset by 4 to get an
  // index into a register group.
  APIC_ID = 0x020,
  APIC_VERSION = 0x030,
  APIC_TPR = 0x080,
  APIC_APR = 0x090,
  APIC_PPR = 0x0a0,
  APIC_EOI = 0x0b0,
  APIC_LDR = 0x0d0,
  APIC_DFR = 0x0e0,
  APIC_SVR = 0x0f0,
  APIC_ISR0 = 0x100,
  APIC_ISR7 = 0x170,
  APIC_TMR0 = 0x180,
  APIC_TMR7 = 0x1f0,
  APIC_IRR0 = 0x200,
  APIC_IRR7 = 0x270,
  APIC_ESR = 0x280,
  APIC_ICR_LO = 0x300,
  APIC_ICR_HI = 0x310,
  APIC_LVT_TIMER_REG = 0x320,
  APIC_LVT_ERROR_REG = 0x370,
  APIC_TIMER_INITIAL = 0x380,
  APIC_TIMER_CURRENT = 0x390,
  APIC_TIMER_DIVCONF = 0x3e0,
};

u64 now_ticks() {
  return qx_pc_system.elapsed_ticks();
}

// Packs 32 of the per-vector bytes into one register image. Vector 0x41 is 65, or 2 * 32 + 1, so
// it shows as bit 1 of register 2, which for the IRR is offset 0x220.
u32 vector_bits(const u8 *array, unsigned reg) {
  u32 value = 0;
  for (unsigned i = 0; i < 32; i++) value |= (u32)(array[32 * reg + i] & 1) << i;
  return value;
}

}  // namespace

// The divide code is split over bits 3, 1 and 0, with bit 2 unused. Bit 3 moves down to bit 2 to
// form a number from 0 to 7: 0 gives 2, 3 gives 16, 0xa becomes 6 and gives 128, and 0xb becomes
// 7, the special case that divides by 1.
u32 qx_apic_divide_factor(u32 divconf) {
  u32 code = ((divconf & 8) >> 1) | (divconf & 3);
  return code == 7 ? 1 : (2u << code);
}

qx_local_apic_c::qx_local_apic_c(qx_cpu_c *mycpu, u32 id)
    : base_addr(0xfee00000), apic_id(id), cpu(mycpu) {
  char name[16];
  snprintf(name, sizeof(name), "APIC%x", id);
  put(name);
  if (id != 0) panic("PANIC: invalid APIC_ID assigned %d", id);
  timer_handle = qx_pc_system.register_timer_ticks(this, periodic_smf, 0, 0, 0, "lapic");
  // Kept apart from timer_handle because that field is part of the saved state and can be
  // overwritten by a restore; after_restore_state() copies this one back.
  timer_handle_constructed = timer_handle;
  // Must be cleared before reset(), which tests it to decide whether a timer has to be stopped.
  timer_active = 0;
  xapic = simulate_xapic ? 1 : 0;
  reset(RESET_HARDWARE);
}

// Returns every register to its power-on value whatever the reset type. The APIC id and the timer
// handle are left alone, as they belong to the object and not to the register state.
void qx_local_apic_c::reset(unsigned /*type*/) {
  base_addr = 0xfee00000;
  error_status = shadow_error_status = 0;
  ldr = 0;
  icr_hi = icr_lo = 0;
  task_priority = 0;
  dest_format = 0xf;
  memset(isr, 0, sizeof(isr));
  memset(tmr, 0, sizeof(tmr));
  memset(irr, 0, sizeof(irr));
  timer_divconf = 0;
  timer_divide_factor = 1;
  timer_initial = timer_current = 0;
  // The service's timer has to be stopped here too, or a countdown started before the reset would
  // still expire after it.
  deactivate_timer_if_active();
  // Every entry starts masked, so no local source can interrupt until the guest programs it.
  for (u32 &entry : lvt) entry = kLvtMasked;
  spurious_vector = 0xff;
  software_enabled = 0;
  focus_disable = 0;
  mode = APIC_GLOBALLY_ENABLED;
  INTR = 0;
  // The configuration is read after this object is built, so the xAPIC choice is taken here.
  xapic = simulate_xapic ? 1 : 0;
  version_id = xapic ? 0x50014 : 0x30010;
}

void qx_local_apic_c::deactivate_timer_if_active() {
  if (timer_active) {
    qx_pc_system.deactivate_timer(timer_handle);
    timer_active = 0;
  }
}

void qx_local_apic_c::set_base(u64 newbase) {
  // Bits 11 and 10 of the base value hold the mode: 0xfee00800 gives 2, and with bit 10 also set
  // it gives 3. The low 12 bits are no part of the address, as the register page is 4 KB aligned.
  mode = (newbase >> 10) & 3;
  base_addr = newbase & ~(u64)0xfff;
  info("allocate APIC id=%d (MMIO %s) to 0x%016" PRIx64, apic_id,
       mode == APIC_GLOBALLY_ENABLED ? "enabled" : "disabled", base_addr);
}

void qx_local_apic_c::warn_misaligned(u64 paddr) const {
  const_cast<qx_local_apic_c *>(this)->info("warning: misaligned APIC access. addr=0x%016" PRIx64,
                                            paddr);
}

void qx_local_apic_c::read(u64 paddr, void *data, unsigned len) {
  // An access must stay within one 32-bit word: two bytes at offset 2 end exactly at 4 and pass,
  // two bytes at offset 3 reach 5 and panic. `data` is then left unwritten.
  if ((paddr & 3) + len > 4) {
    panic("APIC read at address 0x%016" PRIx64 " spans 32-bit boundary !", paddr);
    return;
  }
  // The whole register is read and the wanted bytes are shifted down. A one-byte read at 0x032
  // takes bits 23-16 of the version register, so 0x50014 yields 0x05.
  u32 value = read_aligned((u32)paddr & 0xff0) >> (8 * (paddr & 3));
  switch (len) {
    case 4: memcpy(data, &value, 4); break;
    case 2: {
      u16 v16 = (u16)value;
      memcpy(data, &v16, 2);
      break;
    }
    case 1: *(u8 *)data = (u8)value; break;
    default: panic("Unsupported APIC read at address 0x%016" PRIx64 ", len=%d", paddr, len);
  }
}

void qx_local_apic_c::write(u64 paddr, void *data, unsigned len) {
  // Writes are stricter than reads: only a full 32-bit write to the start of a 16-byte slot is
  // carried out, anything else panics and changes nothing.
  if (len != 4) {
    panic("APIC write with len=%d (should be 4)", len);
    return;
  }
  if (paddr & 0xf) {
    panic("APIC write at unaligned address 0x%016" PRIx64, paddr);
    return;
  }
  u32 value;
  memcpy(&value, data, 4);
  write_aligned((u32)paddr & 0xff0, value);
}

u32 qx_local_apic_c::read_aligned(u32 offset) {
  ldebug("LAPIC read from register 0x%04x", offset);
  u32 value = 0;
  switch (offset) {
    case APIC_ID: value = apic_id << 24; break;
    case APIC_VERSION: value = version_id; break;
    case APIC_TPR: value = task_priority & 0xff; break;
    case APIC_APR: value = get_apr(); break;
    case APIC_PPR: value = get_ppr(); break;
    case APIC_EOI: value = 0; break;
    // The logical id is stored as a plain number but appears in the top byte of the register; the
    // write path shifts it the other way.
    case APIC_LDR: value = (ldr & apic_id_mask) << 24; break;
    case APIC_DFR: value = (dest_format << 28) | 0x0fffffff; break;
    case APIC_SVR: value = spurious_vector | (software_enabled << 8) | (focus_disable << 9); break;
    // Returns the latched errors only. New ones gather in shadow_error_status and stay hidden
    // until the guest writes this register.
    case APIC_ESR: value = error_status; break;
    case APIC_ICR_LO: value = icr_lo; break;
    case APIC_ICR_HI: value = icr_hi; break;
    case APIC_TIMER_INITIAL: value = timer_initial; break;
    // Computed on demand, since no counter is decremented while the timer runs.
    case APIC_TIMER_CURRENT: value = get_current_timer_count(); break;
    case APIC_TIMER_DIVCONF: value = timer_divconf; break;
    default:
      if (offset >= APIC_ISR0 && offset <= APIC_ISR7) {
        value = vector_bits(isr, (offset - APIC_ISR0) >> 4);
      } else if (offset >= APIC_TMR0 && offset <= APIC_TMR7) {
        value = vector_bits(tmr, (offset - APIC_TMR0) >> 4);
      } else if (offset >= APIC_IRR0 && offset <= APIC_IRR7) {
        value = vector_bits(irr, (offset - APIC_IRR0) >> 4);
      } else if (offset >= APIC_LVT_TIMER_REG && offset <= APIC_LVT_ERROR_REG) {
        value = lvt[(offset - APIC_LVT_TIMER_REG) >> 4];
      } else {
        // An unknown register is logged and reads as 0.
        info("APIC register %08x not implemented", offset);
      }
      break;
  }
  ldebug("read from APIC address 0x%016" PRIx64 " = %08x", base_addr + offset, value);
  return value;
}

void qx_local_apic_c::write_aligned(u32 offset, u32 value) {
  ldebug("LAPIC write 0x%08x to register 0x%04x", value, offset);
  switch (offset) {
    case APIC_TPR: set_tpr((u8)value); return;
    case APIC_EOI: receive_EOI(value); return;
    case APIC_LDR:
      ldr = (value >> 24) & apic_id_mask;
      ldebug("set logical destination to %08x", ldr);
      return;
    case APIC_DFR:
      dest_format = value >> 28;
      ldebug("set destination format to %02x", dest_format);
      return;
    case APIC_SVR:
      ldebug("write of %08x to spurious interrupt register", value);
      // Without xAPIC the low four vector bits are fixed at one, so a write of 0x20 is stored as
      // 0x2f.
      spurious_vector = xapic ? (u8)value : (u8)(value | 0xf);
      focus_disable = (value >> 9) & 1;
      software_enabled = (value >> 8) & 1;
      // Disabling the APIC masks every LVT entry. Enabling it again does not lift the masks; the
      // guest has to rewrite the entries.
      if (!software_enabled) {
        for (u32 &entry : lvt) entry |= kLvtMasked;
      }
      return;
    case APIC_ESR:
      // Latches the errors collected since the last write.
      error_status = shadow_error_status;
      shadow_error_status = 0;
      return;
    case APIC_ICR_LO:
      icr_lo = value & ~0x1000u;  // delivery status always reads idle
      // Writing the low half sends the message at once, to the destination held in the top byte of
      // icr_hi. The guest therefore has to write the high half first.
      send_ipi((u8)(icr_hi >> 24), icr_lo);
      return;
    case APIC_ICR_HI: icr_hi = value & 0xff000000; return;
    case APIC_TIMER_INITIAL: set_initial_timer_count(value); return;
    case APIC_TIMER_DIVCONF: set_divide_configuration(value); return;
    case APIC_ID:
    case APIC_VERSION:
    case APIC_APR:
    case APIC_PPR:
    case APIC_TIMER_CURRENT: info("warning: write to read-only APIC register 0x%x", offset); return;
    default: break;
  }
  // The ISR, TMR and IRR blocks follow one another without a gap, so one range test from 0x100 to
  // 0x270 covers all three.
  if (offset >= APIC_ISR0 && offset <= APIC_IRR7) {
    info("warning: write to read-only APIC register 0x%x", offset);
    return;
  }
  if (offset >= APIC_LVT_TIMER_REG && offset <= APIC_LVT_ERROR_REG) {
    unsigned n = (offset - APIC_LVT_TIMER_REG) >> 4;
    // Bits outside the entry's mask are dropped, and while the APIC is software-disabled the mask
    // bit is forced on whatever the guest wrote.
    lvt[n] = value & lvt_mask[n];
    if (!software_enabled) lvt[n] |= kLvtMasked;
    return;
  }
  shadow_error_status |= APIC_ERR_ILLEGAL_ADDR;
  panic("APIC register %x not implemented", offset);
}

// Highest vector between 16 and 255 with its byte set, -1 when there is none.
int qx_local_apic_c::highest_priority_int(const u8 *array) const {
  // A larger vector number means a higher priority, so the first hit from the top is the answer.
  // Vectors below 16 are not searched; trigger_irq() refuses them.
  for (int v = 255; v >= 16; v--) {
    if (array[v]) return v;
  }
  return -1;
}

// Raises INTR if a pending vector may interrupt now. Call it after any change that can unblock
// one: a new request, an end of interrupt, a lowered task priority. It only raises the request;
// acknowledge_int() picks the vector.
void qx_local_apic_c::service_local_apic() {
  if (INTR) return;  // the processor has not taken the last one yet
  int first_irr = highest_priority_int(irr);
  if (first_irr < 0) return;
  int first_isr = highest_priority_int(isr);
  if (first_isr >= first_irr) {
    ldebug("lapic(%d): not delivering int 0x%02x because int 0x%02x is in service", apic_id,
           first_irr, first_isr);
    return;
  }
  // Only the upper four bits, the priority class, are compared, and an equal class is held back: a
  // task priority of 0x40 blocks 0x4f but lets 0x50 through.
  if (((u32)first_irr & 0xf0) <= (task_priority & 0xf0)) {
    ldebug("lapic(%d): not delivering int 0x%02X because task_priority is 0x%02X", apic_id,
           first_irr, task_priority);
    return;
  }
  ldebug("service_local_apic(): setting INTR=1 for vector 0x%02x", first_irr);
  INTR = 1;
  cpu->async_event = 1;
}

// Called when the processor takes the interrupt. The vector is looked up afresh, so a higher one
// that arrived after INTR was raised is delivered first.
u8 qx_local_apic_c::acknowledge_int() {
  if (!INTR) panic("APIC %d acknowledged an interrupt, but INTR=0", apic_id);
  int vector = highest_priority_int(irr);
  // This can happen when the guest raises the task priority after INTR was set: with 0x41 pending
  // and the priority now 0x50, the spurious vector is returned. irr and isr are not changed, so
  // 0x41 stays pending.
  if (vector < 0 || ((u32)vector & 0xf0) <= get_ppr()) {
    // The request went away or lost to a raised priority: a spurious interrupt.
    INTR = 0;
    cpu->async_event = 1;
    return spurious_vector;
  }
  ldebug("acknowledge_int() returning vector 0x%02x", vector);
  irr[vector] = 0;
  isr[vector] = 1;
  // INTR must be down before service_local_apic() runs, because that function returns at once
  // while it is set.
  INTR = 0;
  cpu->async_event = 1;
  service_local_apic();
  return (u8)vector;
}

void qx_local_apic_c::receive_EOI(u32 value) {
  ldebug("Wrote 0x%x to EOI", value);
  // The written value is not used; an EOI ends the highest vector in service, which with nested
  // interrupts is the innermost one.
  int vec = highest_priority_int(isr);
  if (vec < 0) {
    ldebug("EOI written without any bit in ISR");
    return;
  }
  if ((u32)vec == spurious_vector) return;
  ldebug("local apic received EOI, hopefully for vector 0x%02x", vec);
  isr[vec] = 0;
  // A set tmr byte marks a level-triggered interrupt, whose end the I/O APIC is told about.
  // Edge-triggered ones finish here.
  if (tmr[vec]) {
    if (qx_devices.ioapic_dev) DEV_ioapic_receive_eoi((u8)vec);
    tmr[vec] = 0;
  }
  // Vectors held back by the one just ended get their turn: if 0x41 was waiting behind 0x61, INTR
  // is raised for it now.
  service_local_apic();
}

// The processor priority is the task priority unless a vector of a higher class is in service.
// Task priority 0x35 with 0x52 in service gives 0x50; task priority 0x58 with the same vector
// stays 0x58, low bits included.
u8 qx_local_apic_c::get_ppr() {
  int isrv = highest_priority_int(isr);
  if (isrv < 0) return (u8)task_priority;
  if ((task_priority & 0xf0) < ((u32)isrv & 0xf0)) return (u8)(isrv & 0xf0);
  return (u8)task_priority;
}

// With task priority 0x45 and nothing pending or in service, the result is 0x45. With 0x30, vector
// 0x52 in service and 0x61 pending, the classes are 3, 5 and 6: the first test fails, 3 & 5 is 1,
// the pending class 6 is larger, and the result is 0x60.
u8 qx_local_apic_c::get_apr() {
  int isrv = highest_priority_int(isr);
  int irrv = highest_priority_int(irr);
  u32 tpr_class = (task_priority >> 4) & 0xf;
  u32 isr_class = isrv < 0 ? 0 : (u32)isrv >> 4;
  u32 irr_class = irrv < 0 ? 0 : (u32)irrv >> 4;
  u32 apr;
  if (tpr_class >= irr_class && tpr_class > isr_class) {
    apr = task_priority & 0xff;
  } else {
    u32 c = tpr_class & isr_class;
    if (irr_class > c) c = irr_class;
    apr = (c << 4) & 0xff;
  }
  ldebug("apr = %d\n", apr);
  return (u8)apr;
}

void qx_local_apic_c::set_tpr(u8 priority) {
  u32 old = task_priority;
  task_priority = priority;
  // Only a lower priority can release a waiting vector. A raise leaves an INTR that is already set
  // in place, and acknowledge_int() sorts that case out.
  if (priority < old) service_local_apic();
}

// The APIC is the focus for a vector that it already has pending or in service, unless the guest
// turned focus checking off.
bool qx_local_apic_c::is_focus(u8 vector) const {
  if (focus_disable) return false;
  return irr[vector] || isr[vector];
}

bool qx_local_apic_c::match_logical_addr(u8 address) {
  // Flat model: each bit stands for one APIC and one shared bit is enough, so address 0x03 matches
  // an ldr of 0x02. After a reset ldr is 0 and nothing matches.
  if (dest_format == 0xf) {
    bool match = (address & ldr) != 0;
    ldebug("comparing MDA %02x to my LDR %02x -> %s", address, ldr,
           match ? "Match" : "Not a match");
    return match;
  }
  if (dest_format == 0) {
    if (address == 0xff) return true;  // broadcast to all clusters
    // Cluster model: the upper four bits must be equal and the lower four must share a bit. With
    // an ldr of 0x12, address 0x13 matches and 0x23 does not.
    return ((address & 0xf0) == (ldr & 0xf0)) && (address & ldr & 0x0f) != 0;
  }
  panic("qx_local_apic_c::match_logical_addr: unsupported dest format 0x%x", dest_format);
  return false;
}

void qx_local_apic_c::print_status() {
  info("lapic %d: status is {:", apic_id);
  for (int vec = 0; vec < 256; vec++) {
    if (irr[vec] || isr[vec]) info("vec 0x%x: irr=%d, isr=%d", vec, irr[vec], isr[vec]);
  }
  info("}");
}

// ------------------------------------------------------------------------------------------
// Timer.

void qx_local_apic_c::set_divide_configuration(u32 value) {
  // Keeps just the three bits that qx_apic_divide_factor() looks at.
  timer_divconf = value & 0xb;
  timer_divide_factor = qx_apic_divide_factor(timer_divconf);
  info("set timer divide factor to %d", timer_divide_factor);
}

void qx_local_apic_c::set_initial_timer_count(u32 value) {
  // A new count replaces a running one, so the old countdown is cancelled before anything else,
  // also when the new count is 0.
  deactivate_timer_if_active();
  timer_initial = value;
  timer_current = 0;
  if (value == 0) return;  // a count of 0 stops the timer
  ldebug("APIC: Initial Timer Count Register = %u", value);
  timer_active = 1;
  timer_current = value;
  // The start time is what get_current_timer_count() later measures from.
  ticksInitial = now_ticks();
  // Widened to 64 bits because a large count times a factor of up to 128 does not fit in 32. A
  // count of 1000 with factor 16 runs for 16000 ticks.
  u64 ticks = (u64)value * timer_divide_factor;
  qx_pc_system.activate_timer_ticks(timer_handle, ticks,
                                    (lvt[APIC_LVT_TIMER] & kLvtTimerPeriodic) != 0);
}

u32 qx_local_apic_c::get_current_timer_count() {
  // A stopped or expired timer has no start time to measure from, so the stored count is returned.
  if (!timer_active) return timer_current;
  // Example: an initial count of 1000 with factor 16, read after 4000 ticks, has counted 250 steps
  // and returns 750.
  u64 delta = (now_ticks() - ticksInitial) / timer_divide_factor;
  if (delta > timer_initial) panic("APIC: R(curr timer count): delta < initial");
  timer_current = timer_initial - (u32)delta;
  return timer_current;
}

// Static entry point for the timer service, which passes back the object pointer given at
// registration.
void qx_local_apic_c::periodic_smf(void *this_ptr) {
  static_cast<qx_local_apic_c *>(this_ptr)->periodic();
}

// Handles expiry in both modes, despite the name. The mode is read from the LVT entry at this
// moment, so a timer that the guest has switched to one-shot stops here.
void qx_local_apic_c::periodic() {
  if (!timer_active) {
    error("qx_local_apic_c::periodic called, timer_active==0");
    return;
  }
  u32 timervec = lvt[APIC_LVT_TIMER];
  if (timervec & kLvtTimerPeriodic) {
    // The mask suppresses only the interrupt; the countdown restarts either way.
    if (timervec & kLvtMasked)
      ldebug("local apic timer LVT masked");
    else
      trigger_irq((u8)timervec, APIC_TRIGGER_EDGE);
    timer_current = timer_initial;
    // Moving the start time forward keeps the elapsed count in get_current_timer_count() within
    // one period.
    ticksInitial = now_ticks();
    ldebug("local apic timer(periodic) triggered int, reset counter to 0x%08x", timer_current);
    return;
  }
  timer_current = 0;
  if (timervec & kLvtMasked)
    ldebug("local apic timer LVT masked");
  else
    trigger_irq((u8)timervec, APIC_TRIGGER_EDGE);
  timer_active = 0;
  ldebug("local apic timer(one-shot) triggered int");
  qx_pc_system.deactivate_timer(timer_handle);
}

// ------------------------------------------------------------------------------------------
// Saved state.

void qx_local_apic_c::after_restore_state() {
  timer_divconf &= 0xb;
  // The factor is a divisor: a power of two up to 128 stays as saved (after a reset it is 1
  // whatever the divide configuration says), anything else follows the configuration.
  u32 f = timer_divide_factor;
  // f & (f - 1) is zero only for powers of two: 8 & 7 is 0, while 6 & 5 is 4 and sends 6 to the
  // fallback. Zero needs its own test because it passes the bit test and would be used as a
  // divisor.
  if (f == 0 || f > 128 || (f & (f - 1)) != 0) {
    timer_divide_factor = qx_apic_divide_factor(timer_divconf);
  }
  timer_handle = timer_handle_constructed;
}

namespace {

// A restored divide factor or timer handle is never taken from the file as it stands: a factor
// that no divide configuration gives follows the one restored before it, the handle stays the
// one the timer service gave at construction.
s64 restore_bounded_timer_field(qx_param_c *, int set, s64 val) {
  // On a read, or while no local APIC exists, nothing is adjusted.
  if (set && qx_cpu.lapic) qx_cpu.lapic->after_restore_state();
  return val;
}

}  // namespace

// Describes the registers to the save and restore tree by name and address. The xAPIC choice and
// the version are not listed, since reset() derives them from the configuration.
void qx_local_apic_c::register_state(qx_list_c *parent) {
  qx_list_c *list = new qx_list_c(parent, "local_apic", 25);
  new qx_shadow_num_c(list, "base_addr", &base_addr, 16);
  new qx_shadow_num_c(list, "apic_id", &apic_id, 16);
  new qx_shadow_num_c(list, "mode", &mode, 16);
  new qx_shadow_num_c(list, "spurious_vector", &spurious_vector, 16);
  new qx_shadow_bool_c(list, "software_enabled", &software_enabled);
  new qx_shadow_bool_c(list, "focus_disable", &focus_disable);
  new qx_shadow_num_c(list, "task_priority", &task_priority, 16);
  new qx_shadow_num_c(list, "ldr", &ldr, 16);
  new qx_shadow_num_c(list, "dest_format", &dest_format, 16);
  struct vector_list_t {
    const char *name;
    u8 *array;
  };
  const vector_list_t vectors[3] = {{"isr", isr}, {"tmr", tmr}, {"irr", irr}};
  char name[8];
  for (const vector_list_t &v : vectors) {
    qx_list_c *vl = new qx_list_c(list, v.name, 256);
    for (int i = 0; i < 256; i++) {
      // The buffer has room for the longest name, "0xff" and its terminator.
      snprintf(name, sizeof(name), "0x%02x", i);
      new qx_shadow_num_c(vl, name, &v.array[i], 10);
    }
  }
  new qx_shadow_num_c(list, "error_status", &error_status, 16);
  new qx_shadow_num_c(list, "shadow_error_status", &shadow_error_status, 16);
  new qx_shadow_num_c(list, "icr_hi", &icr_hi, 16);
  new qx_shadow_num_c(list, "icr_lo", &icr_lo, 16);
  qx_list_c *lvtlist = new qx_list_c(list, "lvt", APIC_LVT_ENTRIES);
  for (int i = 0; i < APIC_LVT_ENTRIES; i++) {
    snprintf(name, sizeof(name), "%d", i);
    new qx_shadow_num_c(lvtlist, name, &lvt[i], 16);
  }
  new qx_shadow_num_c(list, "timer_initial", &timer_initial, 16);
  new qx_shadow_num_c(list, "timer_current", &timer_current, 16);
  // Registered ahead of the divide factor, whose handler falls back on this value.
  new qx_shadow_num_c(list, "timer_divconf", &timer_divconf, 16);
  qx_shadow_num_c *factor =
      new qx_shadow_num_c(list, "timer_divide_factor", &timer_divide_factor, 10);
  factor->set_handler(restore_bounded_timer_field);
  qx_shadow_num_c *handle = new qx_shadow_num_c(list, "timer_handle", &timer_handle, 10);
  handle->set_handler(restore_bounded_timer_field);
  new qx_shadow_bool_c(list, "timer_active", &timer_active);
  new qx_shadow_num_c(list, "ticksInitial", &ticksInitial, 16);
  new qx_shadow_bool_c(list, "INTR", &INTR);
}
