// Port I/O: IN, OUT, INS and OUTS with their repeat wrappers, the I/O permission check
// `allow_io`, and the bulk path of REP INSW / REP OUTSW that lets a data-port handler move many
// words per port call. Every port access ends in the device manager's inp/outp.

#include <algorithm>

#include "cpu/integer/string_common.h"
#include "platform/devices.h"
#include "platform/pc_system.h"

using namespace qxint;

bool qx_cpu_c::allow_io(qxInstruction_c *, u16 port, unsigned len) {
  if (!(cr0 & 1)) return true;
  unsigned iopl = (EFLAGS >> 12) & 3;
  if (!(EFLAGS & QX_EFLAGS_VM) && CPL() <= iopl) return true;
  if (!tr.cache.valid || (tr.cache.type != 9 && tr.cache.type != 11)) {
    error("allow_io(): TR doesn't point to a valid 32bit TSS, TR.TYPE=%u", tr.cache.type);
    return false;
  }
  u32 limit = tr.cache.u.segment.limit_scaled;
  if (limit < 103) {
    error("allow_io(): TR.limit < 103");
    return false;
  }
  u64 base = tr.cache.u.segment.base;
  u32 io_base = system_read_word(base + 102);
  if (io_base + port / 8 >= limit) {
    ldebug(
        "allow_io(): IO port %x (len %d) outside TSS IO permission map (base=%x, limit=%x) #GP(0)",
        port, len, io_base, limit);
    return false;
  }
  u16 permission = system_read_word(base + io_base + port / 8);
  permission >>= (port & 7);
  return (permission & ((1u << len) - 1)) == 0;
}

namespace {

inline void check_io(qxInstruction_c *i, u16 port, unsigned len, const char *msg) {
  if (qx_cpu.allow_io(i, port, len)) return;
  qx_cpu.ldebug("%s", msg);
  qx_cpu.exception(QX_GP_EXCEPTION, 0);
}
inline u16 dx() {
  return get16(2);
}

// INS probes the destination before the port is read, so no port data is lost on a fault.
template <class T, unsigned AS>
void ins(qxInstruction_c *) {
  u64 di = index_reg<AS>(kRDI);
  if (use64<T, AS>())
    read_rmw64<T>(QX_SEG_REG_ES, di);
  else
    read_rmw32<T>(QX_SEG_REG_ES, (u32)di);
  T v = (T)qx_devices.inp(dx(), sizeof(T));
  write_rmw<T>(v);
  step_index<AS>(kRDI, di, step<T>());
}
template <class T, unsigned AS>
void outs(qxInstruction_c *i) {
  u64 si = index_reg<AS>(kRSI);
  T v = sread<T, AS>(i->seg_index, si);
  qx_devices.outp(dx(), v, sizeof(T));
  step_index<AS>(kRSI, si, step<T>());
}

// One bulk run of word transfers through the port; returns the words moved (0: no bulk step).
template <bool In>
u32 fast_rep_words(unsigned seg, u32 off, u16 port, u32 count) {
  if (!segment_usable(seg, off, In ? SegAccessWOK : SegAccessROK)) return 0;
  u64 laddr = linear32(seg, off);
  if (laddr & 1) return 0;
  u8 *hp = In ? qx_cpu.v2h_write_byte(laddr, qx_cpu.user_pl)
              : qx_cpu.v2h_read_byte(laddr, qx_cpu.user_pl);
  if (!hp) return 0;
  bool down = qx_cpu.EFLAGS & kDF;
  count = std::min({count, page_room(laddr, 2, down),
                    limit_room(off, seg_cache(seg).u.segment.limit_scaled, 2, down)});
  if (count == 0) return 0;
  u32 done = 0;
  do {
    qx_devices.fast_rep_done = 0;
    if (down) {
      qx_devices.fast_rep_wanted = 0;
    } else {
      qx_devices.fast_rep_buffer = hp;
      qx_devices.fast_rep_wanted = count - done;
    }
    u16 word = 0;
    if (In)
      word = (u16)qx_devices.inp(port, 2);
    else
      qx_devices.outp(port, (u16)(hp[0] | hp[1] << 8), 2);
    if (qx_devices.fast_rep_done) {
      done += qx_devices.fast_rep_done;
      hp = qx_devices.fast_rep_buffer;
    } else {
      if (In) {
        hp[0] = (u8)word;
        hp[1] = (u8)(word >> 8);
      }
      hp += down ? -2 : 2;
      done++;
    }
  } while (!qx_cpu.async_event && done < count);
  qx_devices.fast_rep_wanted = 0;
  return done;
}

template <bool In>
inline bool bulk_words(qxInstruction_c *i) {
  if (!i->rep_prefix() || qx_cpu.async_event) return false;
  unsigned reg = In ? kRDI : kRSI;
  unsigned seg = In ? QX_SEG_REG_ES : i->seg_index;
  u32 n = fast_rep_words<In>(seg, get32(reg), dx(), get32(1));
  if (n == 0) return false;
  finish_bulk(n, !In, In, 2, qx_cpu.EFLAGS & kDF);
  return true;
}

inline void run_port_string(qxInstruction_c *i, unsigned len, const char *msg, QxExecutePtr_t f16,
                            QxExecutePtr_t f32, QxExecutePtr_t f64, unsigned index) {
  check_io(i, dx(), len, msg);
  QxExecutePtr_t f = by_address_size(i, f16, f32, f64);
  qx_cpu.repeat(i, f);
  if (f == f32) regs()[index] &= 0xffffffffull;
}

}  // namespace

void IN_ALIb(qxInstruction_c *i) {
  u16 port = (u8)i->imm_value;
  check_io(i, port, 1, "IN_ALIb: I/O access not allowed !");
  set8(i, 0, (u8)qx_devices.inp(port, 1));
}
void IN_AXIb(qxInstruction_c *i) {
  u16 port = (u8)i->imm_value;
  check_io(i, port, 2, "IN_AXIb: I/O access not allowed !");
  set16(0, (u16)qx_devices.inp(port, 2));
}
void IN_EAXIb(qxInstruction_c *i) {
  u16 port = (u8)i->imm_value;
  check_io(i, port, 4, "IN_EAXIb: I/O access not allowed !");
  set32(0, qx_devices.inp(port, 4));
}
void IN_ALDX(qxInstruction_c *i) {
  check_io(i, dx(), 1, "IN_ALDX: I/O access not allowed !");
  set8(i, 0, (u8)qx_devices.inp(dx(), 1));
}
void IN_AXDX(qxInstruction_c *i) {
  check_io(i, dx(), 2, "IN_AXDX: I/O access not allowed !");
  set16(0, (u16)qx_devices.inp(dx(), 2));
}
void IN_EAXDX(qxInstruction_c *i) {
  check_io(i, dx(), 4, "IN_EAXDX: I/O access not allowed !");
  set32(0, qx_devices.inp(dx(), 4));
}
void OUT_IbAL(qxInstruction_c *i) {
  u16 port = (u8)i->imm_value;
  check_io(i, port, 1, "OUT_IbAL: I/O access not allowed !");
  qx_devices.outp(port, (u8)regs()[0], 1);
}
void OUT_IbAX(qxInstruction_c *i) {
  u16 port = (u8)i->imm_value;
  check_io(i, port, 2, "OUT_IbAX: I/O access not allowed !");
  qx_devices.outp(port, get16(0), 2);
}
void OUT_IbEAX(qxInstruction_c *i) {
  u16 port = (u8)i->imm_value;
  check_io(i, port, 4, "OUT_IbEAX: I/O access not allowed !");
  qx_devices.outp(port, get32(0), 4);
}
void OUT_DXAL(qxInstruction_c *i) {
  check_io(i, dx(), 1, "OUT_DXAL: I/O access not allowed !");
  qx_devices.outp(dx(), (u8)regs()[0], 1);
}
void OUT_DXAX(qxInstruction_c *i) {
  check_io(i, dx(), 2, "OUT_DXAX: I/O access not allowed !");
  qx_devices.outp(dx(), get16(0), 2);
}
void OUT_DXEAX(qxInstruction_c *i) {
  check_io(i, dx(), 4, "OUT_DXEAX: I/O access not allowed !");
  qx_devices.outp(dx(), get32(0), 4);
}

void INSB16_YbDX(qxInstruction_c *i) {
  ins<u8, 16>(i);
}
void INSB32_YbDX(qxInstruction_c *i) {
  ins<u8, 32>(i);
}
void INSB64_YbDX(qxInstruction_c *i) {
  ins<u8, 64>(i);
}
void INSW16_YwDX(qxInstruction_c *i) {
  ins<u16, 16>(i);
}
void INSW32_YwDX(qxInstruction_c *i) {
  if (!bulk_words<true>(i)) ins<u16, 32>(i);
}
void INSW64_YwDX(qxInstruction_c *i) {
  ins<u16, 64>(i);
}
void INSD16_YdDX(qxInstruction_c *i) {
  ins<u32, 16>(i);
}
void INSD32_YdDX(qxInstruction_c *i) {
  ins<u32, 32>(i);
}
void INSD64_YdDX(qxInstruction_c *i) {
  ins<u32, 64>(i);
}
void OUTSB16_DXXb(qxInstruction_c *i) {
  outs<u8, 16>(i);
}
void OUTSB32_DXXb(qxInstruction_c *i) {
  outs<u8, 32>(i);
}
void OUTSB64_DXXb(qxInstruction_c *i) {
  outs<u8, 64>(i);
}
void OUTSW16_DXXw(qxInstruction_c *i) {
  outs<u16, 16>(i);
}
void OUTSW32_DXXw(qxInstruction_c *i) {
  if (!bulk_words<false>(i)) outs<u16, 32>(i);
}
void OUTSW64_DXXw(qxInstruction_c *i) {
  outs<u16, 64>(i);
}
void OUTSD16_DXXd(qxInstruction_c *i) {
  outs<u32, 16>(i);
}
void OUTSD32_DXXd(qxInstruction_c *i) {
  outs<u32, 32>(i);
}
void OUTSD64_DXXd(qxInstruction_c *i) {
  outs<u32, 64>(i);
}

void REP_INSB_YbDX(qxInstruction_c *i) {
  run_port_string(i, 1, "INSB_YbDX: I/O access not allowed !", INSB16_YbDX, INSB32_YbDX,
                  INSB64_YbDX, kRDI);
}
void REP_INSW_YwDX(qxInstruction_c *i) {
  run_port_string(i, 2, "INSW_YwDX: I/O access not allowed !", INSW16_YwDX, INSW32_YwDX,
                  INSW64_YwDX, kRDI);
}
void REP_INSD_YdDX(qxInstruction_c *i) {
  run_port_string(i, 4, "INSD_YdDX: I/O access not allowed !", INSD16_YdDX, INSD32_YdDX,
                  INSD64_YdDX, kRDI);
}
void REP_OUTSB_DXXb(qxInstruction_c *i) {
  run_port_string(i, 1, "OUTSB_DXXb: I/O access not allowed !", OUTSB16_DXXb, OUTSB32_DXXb,
                  OUTSB64_DXXb, kRSI);
}
void REP_OUTSW_DXXw(qxInstruction_c *i) {
  run_port_string(i, 2, "OUTSW_DXXw: I/O access not allowed !", OUTSW16_DXXw, OUTSW32_DXXw,
                  OUTSW64_DXXw, kRSI);
}
void REP_OUTSD_DXXd(qxInstruction_c *i) {
  run_port_string(i, 4, "OUTSD_DXXd: I/O access not allowed !", OUTSD16_DXXd, OUTSD32_DXXd,
                  OUTSD64_DXXd, kRSI);
}
