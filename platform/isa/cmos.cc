#include "platform/isa/cmos.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "frame/paramtree.h"
#include "platform/plugin.h"
#include "frame/siminterface.h"
#include "platform/devices.h"

qx_cmos_c *theCmosDevice = nullptr;

// Clock register indices and control bits.
#define REG_SEC 0x00
#define REG_SEC_ALARM 0x01
#define REG_MIN 0x02
#define REG_MIN_ALARM 0x03
#define REG_HOUR 0x04
#define REG_HOUR_ALARM 0x05
#define REG_WEEK_DAY 0x06
#define REG_MONTH_DAY 0x07
#define REG_MONTH 0x08
#define REG_YEAR 0x09
#define REG_STAT_A 0x0a
#define REG_STAT_B 0x0b
#define REG_STAT_C 0x0c
#define REG_STAT_D 0x0d
#define REG_DIAGNOSTIC_STATUS 0x0e
#define REG_SHUTDOWN_STATUS 0x0f
#define REG_EQUIPMENT_BYTE 0x14
#define REG_IBM_CENTURY_BYTE 0x32
#define REG_IBM_PS2_CENTURY_BYTE 0x37

#define CRA_UIP 0x80
#define CRB_SET 0x80
#define CRB_PIE 0x40
#define CRB_AIE 0x20
#define CRB_UIE 0x10
#define CRB_SQWE 0x08
#define CRB_DM 0x04
#define CRB_24H 0x02
#define CRB_DSE 0x01

namespace {

const u32 NO_PERIODIC_RATE = 0xffffffff;
const u32 UPDATE_CYCLE_USEC = 244;

u8 bcd_to_bin(u8 value, bool is_binary) {
  if (is_binary) return value;
  return ((value >> 4) * 10) + (value & 0x0f);
}

u8 bin_to_bcd(u8 value, bool is_binary) {
  if (is_binary) return value;
  return ((value / 10) << 4) | (value % 10);
}

s64 param_num(const char *path, s64 dflt) {
  qx_param_num_c *p = SIM ? SIM->get_param_num(path) : nullptr;
  return p ? p->get64() : dflt;
}

const char *param_string(const char *path) {
  qx_param_string_c *p = SIM ? SIM->get_param_string(path) : nullptr;
  return p ? p->getptr() : "";
}

// The host's text form of a time value without its line break.
void time_text(s64 t, char *buf, size_t len) {
  time_t tt = time_t(t);
  char tmp[64];
  if (!ctime_r(&tt, tmp)) {
    snprintf(buf, len, "(invalid time)");
    return;
  }
  tmp[strcspn(tmp, "\n")] = 0;
  snprintf(buf, len, "%s", tmp);
}

const char *shutdown_text(u8 value) {
  static const char *const texts[] = {
      "Reg 0Fh(00): shutdown action = normal POST",
      "Reg 0Fh(01): request to change shutdown action to shutdown after memory size check",
      "Reg 0Fh(02): request to change shutdown action to shutdown after successful memory test",
      "Reg 0Fh(03): request to change shutdown action to shutdown after successful memory test",
      "Reg 0Fh(04): request to change shutdown action to jump to disk bootstrap routine.",
      "Reg 0Fh(05): request to change shutdown action to flush keyboard (issue EOI) and jump via "
      "40h:0067h.",
      "Reg 0Fh(06): Shutdown after memory test !",
      "Reg 0Fh(07): request to change shutdown action to reset (after failed test in virtual "
      "mode).",
      "Reg 0Fh(08): request to change shutdown action to return to POST (used by POST during "
      "protected-mode RAM test).",
      "Reg 0Fh(09): request to change shutdown action to return to BIOS extended memory block "
      "move.",
      "Reg 0Fh(0a): request to change shutdown action to jump to DWORD at 40:67",
      "Reg 0Fh(0b): request to change shutdown action to iret to DWORD at 40:67",
      "Reg 0Fh(0c): request to change shutdown action to retf to DWORD at 40:67",
  };
  return value < sizeof(texts) / sizeof(texts[0]) ? texts[value] : nullptr;
}

}  // namespace

int libcmos_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)argc;
  (void)argv;
  theCmosDevice = new qx_cmos_c();
  qx_devices.cmos_dev = theCmosDevice;
  pluginRegisterDeviceDevmodel(plugin, type, theCmosDevice, "cmos");
  return 0;
}

void libcmos_LTX_plugin_fini(void) {
  delete theCmosDevice;
  theCmosDevice = nullptr;
}

qx_cmos_c::qx_cmos_c() {
  put("CMOS");
  memset(s.ram, 0, sizeof(s.ram));
  s.periodic_timer_handle = TIMER_HANDLE_NONE;
  s.one_second_timer_handle = TIMER_HANDLE_NONE;
  s.uip_timer_handle = TIMER_HANDLE_NONE;
  s.periodic_interval_us = NO_PERIODIC_RATE;
  s.timeval = 0;
  s.mem_address = 0;
  s.time_registers_changed = 0;
  s.hour_mode_12 = 0;
  s.binary_mode = 0;
}

qx_cmos_c::~qx_cmos_c() {
  save_image();
  char text[64];
  time_text(s.timeval, text, sizeof(text));
  info("Last time is %u (%s)", u32(s.timeval), text);
  ldebug("Exit");
}

void qx_cmos_c::init() {
  ldebug("Init");
  DEV_register_ioread_handler(this, read_handler, 0x70, "CMOS RAM", QX_IO_BYTE);
  DEV_register_ioread_handler(this, read_handler, 0x71, "CMOS RAM", QX_IO_BYTE);
  DEV_register_iowrite_handler(this, write_handler, 0x70, "CMOS RAM", QX_IO_BYTE);
  DEV_register_iowrite_handler(this, write_handler, 0x71, "CMOS RAM", QX_IO_BYTE);
  DEV_register_irq(8, "CMOS RTC");
  if (s.periodic_timer_handle == TIMER_HANDLE_NONE)
    s.periodic_timer_handle =
        DEV_register_timer(this, periodic_timer_handler, 1000000, 1, 0, "cmos");
  if (s.one_second_timer_handle == TIMER_HANDLE_NONE)
    s.one_second_timer_handle =
        DEV_register_timer(this, one_second_timer_handler, 1000000, 1, 0, "cmos");
  if (s.uip_timer_handle == TIMER_HANDLE_NONE)
    s.uip_timer_handle =
        DEV_register_timer(this, uip_timer_handler, UPDATE_CYCLE_USEC, 0, 0, "cmos");

  const s64 time0 = param_num("clock_cmos.time0", 1);
  if (time0 == 1) {
    info("Using local time for initial clock");
    s.timeval = s64(time(nullptr));
  } else if (time0 == 2) {
    info("Using utc time for initial clock");
    // Broken down as UTC and read back as local time, so that the registers
    // (which show local time) show UTC.
    time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    utc.tm_isdst = -1;
    s.timeval = s64(mktime(&utc));
  } else {
    info("Using specified time for initial clock");
    s.timeval = time0;
  }

  if (param_num("clock_cmos.cmosimage.enabled", 0)) {
    const char *path = param_string("clock_cmos.cmosimage.path");
    FILE *fp = fopen(path, "rb");
    if (!fp) {
      panic("trying to open cmos image file '%s'", path);
    } else {
      long size = -1;
      if (fseek(fp, 0, SEEK_END) == 0) size = ftell(fp);
      bool ok = false;
      if (size < 0 || fseek(fp, 0, SEEK_SET) != 0) {
        panic("CMOS: could not fstat() image file.");
      } else if (size != 64 && size != 128) {
        panic("CMOS: image file size must be 64 or 128");
      } else if (fread(s.ram, 1, size_t(size), fp) != size_t(size)) {
        panic("CMOS: error reading cmos file.");
      } else {
        ok = true;
      }
      fclose(fp);
      if (ok) info("successfuly read from image file '%s'.", path);
    }
    s.hour_mode_12 = (s.ram[REG_STAT_B] & CRB_24H) == 0;
    s.binary_mode = (s.ram[REG_STAT_B] & CRB_DM) != 0;
    if (param_num("clock_cmos.cmosimage.rtc_init", 0)) {
      update_timeval();
    } else {
      update_clock();
    }
  } else {
    s.ram[REG_EQUIPMENT_BYTE] |= 0x02;  // math coprocessor installed
    s.ram[REG_STAT_A] = 0x26;           // 32.768 kHz time base, 1024 Hz rate
    s.ram[REG_STAT_B] = CRB_24H;        // 24-hour, BCD, no interrupts
    s.ram[REG_STAT_C] = 0x00;
    s.ram[REG_STAT_D] = 0x80;  // valid RAM and time
    s.hour_mode_12 = 0;
    s.binary_mode = 0;
    update_clock();
  }

  char text[64];
  time_text(s.timeval, text, sizeof(text));
  info("Setting initial clock to: %s (time0=%u)", text, u32(s.timeval));
  s.time_registers_changed = 0;
}

void qx_cmos_c::reset(unsigned type) {
  (void)type;
  s.ram[REG_STAT_B] &= 0x8f;  // PIE, AIE, UIE off
  s.mem_address = 0;
  // Clearing the flags also ends a pending request; leaving IRQ 8 high would
  // block every later edge of the line.
  s.ram[REG_STAT_C] = 0;
  DEV_pic_lower_irq(8);
  DEV_activate_timer(s.one_second_timer_handle, 1000000, 1);
  CRA_change();
}

void qx_cmos_c::register_state() {
  qx_list_c *list = new qx_list_c(SIM->get_mirvo_root(), "cmos", "CMOS State", 2);
  new qx_shadow_num_c(list, "mem_address", &s.mem_address, 16);
  qx_list_c *ram = new qx_list_c(list, "ram", 128);
  for (unsigned i = 0; i < 128; i++) {
    char name[8];
    snprintf(name, sizeof(name), "0x%02x", i);
    new qx_shadow_num_c(ram, name, &s.ram[i], 16);
  }
}

void qx_cmos_c::after_restore_state() {
  s.mem_address &= 0x7f;
  s.hour_mode_12 = (s.ram[REG_STAT_B] & CRB_24H) == 0;
  s.binary_mode = (s.ram[REG_STAT_B] & CRB_DM) != 0;
  update_timeval();
  CRA_change();
}

void qx_cmos_c::save_image() {
  if (!param_num("clock_cmos.cmosimage.enabled", 0)) return;
  const char *path = param_string("clock_cmos.cmosimage.path");
  FILE *fp = fopen(path, "r+b");  // the image must exist; it is not created here
  if (!fp) {
    panic("CMOS: error writing cmos file.");
    return;
  }
  const size_t written = fwrite(s.ram, 1, sizeof(s.ram), fp);
  if (fclose(fp) != 0 || written != sizeof(s.ram)) panic("CMOS: error writing cmos file.");
}

u32 qx_cmos_c::get_reg(unsigned reg) {
  if (reg > 0x7f) {
    error("get_reg: register 0x%x out of range", reg);
    return 0;
  }
  return s.ram[reg];
}

void qx_cmos_c::set_reg(unsigned reg, u32 val) {
  if (reg > 0x7f) {
    error("set_reg: register 0x%x out of range", reg);
    return;
  }
  s.ram[reg] = val & 0xff;
}

void qx_cmos_c::checksum_cmos() {
  u16 sum = 0;
  for (unsigned i = 0x10; i <= 0x2d; i++) sum += s.ram[i];
  s.ram[0x2e] = (sum >> 8) & 0xff;
  s.ram[0x2f] = sum & 0xff;
}

u32 qx_cmos_c::read_handler(void *this_ptr, u32 address, unsigned io_len) {
  return static_cast<qx_cmos_c *>(this_ptr)->read(address, io_len);
}

void qx_cmos_c::write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len) {
  static_cast<qx_cmos_c *>(this_ptr)->write(address, value, io_len);
}

u32 qx_cmos_c::read(u32 address, unsigned io_len) {
  (void)io_len;
  const u8 index = s.mem_address & 0x7f;
  ldebug("CMOS read of CMOS register 0x%02x", index);
  switch (address) {
    case 0x70: ldebug("read of index port 0x70. returning 0xff"); return 0xff;
    case 0x71: {
      const u8 value = s.ram[index];
      if (index == REG_STAT_C) {  // reading register C acknowledges the interrupt
        s.ram[REG_STAT_C] = 0;
        DEV_pic_lower_irq(8);
      }
      return value;
    }
  }
  panic("unsupported cmos read, address=0x%04x!", address);
  return 0;
}

void qx_cmos_c::write(u32 address, u32 dvalue, unsigned io_len) {
  (void)io_len;
  const u8 value = dvalue & 0xff;
  ldebug("CMOS write to address: 0x%04x = 0x%02x", address, value);
  if (address == 0x70) {
    s.mem_address = value & 0x7f;  // bit 7 is the NMI mask of the PC, not emulated
    return;
  }
  if (address != 0x71) return;

  const u8 index = s.mem_address & 0x7f;
  switch (index) {
    case REG_SEC:
    case REG_MIN:
    case REG_HOUR:
    case REG_WEEK_DAY:
    case REG_MONTH_DAY:
    case REG_MONTH:
    case REG_YEAR:
    case REG_IBM_CENTURY_BYTE:
    case REG_IBM_PS2_CENTURY_BYTE:
      s.ram[index] = value;
      if (index == REG_IBM_PS2_CENTURY_BYTE) s.ram[REG_IBM_CENTURY_BYTE] = value;
      if (s.ram[REG_STAT_B] & CRB_SET) {
        s.time_registers_changed = 1;
      } else {
        update_timeval();
      }
      break;

    case REG_SEC_ALARM:
    case REG_MIN_ALARM:
    case REG_HOUR_ALARM:
      s.ram[index] = value;
      ldebug("alarm time changed to %02x:%02x:%02x", s.ram[REG_HOUR_ALARM], s.ram[REG_MIN_ALARM],
             s.ram[REG_SEC_ALARM]);
      break;

    case REG_STAT_A: {
      const u8 dcc = (value >> 4) & 7;
      if (dcc == 6 || dcc == 7) {
        info("CRA: divider chain RESET");
      } else if (dcc >= 3 && dcc <= 5) {
        panic("CRA: divider chain control 0x%02x", dcc);
      }
      s.ram[REG_STAT_A] = (s.ram[REG_STAT_A] & CRA_UIP) | (value & 0x7f);
      CRA_change();
      break;
    }

    case REG_STAT_B: {
      if (value & CRB_DSE) error("write status reg B, daylight savings unsupported");
      const u8 prev = s.ram[REG_STAT_B];
      const u8 now = (value & CRB_SET) ? (value & 0xe7) : (value & 0xf7);
      s.ram[REG_STAT_B] = now;
      if ((prev ^ now) & CRB_24H) {
        s.hour_mode_12 = (now & CRB_24H) == 0;
        update_clock();
      }
      if ((prev ^ now) & CRB_DM) {
        s.binary_mode = (now & CRB_DM) != 0;
        update_clock();
      }
      if ((prev ^ now) & CRB_PIE) {
        if (prev & CRB_PIE) {
          DEV_deactivate_timer(s.periodic_timer_handle);
        } else if (periodic_rate_in_effect()) {
          DEV_activate_timer(s.periodic_timer_handle, s.periodic_interval_us, 1);
        }
      }
      if ((prev & CRB_SET) && !(now & CRB_SET) && s.time_registers_changed) {
        update_timeval();
        s.time_registers_changed = 0;
      }
      break;
    }

    case REG_STAT_C:
    case REG_STAT_D: error("write to control register 0x%02x ignored (read-only)", index); break;

    case REG_DIAGNOSTIC_STATUS:
      ldebug("write register 0x0e: 0x%02x", value);
      s.ram[index] = value;
      break;

    case REG_SHUTDOWN_STATUS:
      if (const char *text = shutdown_text(value)) {
        ldebug("%s", text);
      } else {
        error("unsupported shutdown status: 0x%02x!", value);
      }
      s.ram[index] = value;
      break;

    default:
      ldebug("write reg 0x%02x: value = 0x%02x", index, value);
      s.ram[index] = value;
      break;
  }
}

bool qx_cmos_c::periodic_rate_in_effect() const {
  return (s.ram[REG_STAT_A] & 0x0f) != 0 && (s.ram[REG_STAT_A] & 0x60) != 0;
}

void qx_cmos_c::CRA_change() {
  if (!periodic_rate_in_effect()) {
    DEV_deactivate_timer(s.periodic_timer_handle);
    s.periodic_interval_us = NO_PERIODIC_RATE;
    return;
  }
  unsigned rate = s.ram[REG_STAT_A] & 0x0f;
  if (rate < 3) rate += 7;  // rates 1 and 2 repeat 8 and 9
  s.periodic_interval_us = 1000000 / (32768 >> (rate - 1));
  if (s.ram[REG_STAT_B] & CRB_PIE) {
    DEV_activate_timer(s.periodic_timer_handle, s.periodic_interval_us, 1);
  } else {
    DEV_deactivate_timer(s.periodic_timer_handle);
  }
}

void qx_cmos_c::periodic_timer_handler(void *this_ptr) {
  static_cast<qx_cmos_c *>(this_ptr)->periodic_timer();
}

void qx_cmos_c::one_second_timer_handler(void *this_ptr) {
  static_cast<qx_cmos_c *>(this_ptr)->one_second_timer();
}

void qx_cmos_c::uip_timer_handler(void *this_ptr) {
  static_cast<qx_cmos_c *>(this_ptr)->uip_timer();
}

void qx_cmos_c::periodic_timer() {
  if (!(s.ram[REG_STAT_B] & CRB_PIE)) return;
  s.ram[REG_STAT_C] |= 0xc0;  // IRQF, PF
  DEV_pic_raise_irq(8);
}

void qx_cmos_c::one_second_timer() {
  if ((s.ram[REG_STAT_A] & 0x60) == 0x60) return;  // divider chain held in reset
  s.timeval++;
  if (s.ram[REG_STAT_B] & CRB_SET) return;  // registers frozen, time goes on
  s.ram[REG_STAT_A] |= CRA_UIP;
  DEV_activate_timer(s.uip_timer_handle, UPDATE_CYCLE_USEC, 0);
}

void qx_cmos_c::uip_timer() {
  update_clock();
  if (s.ram[REG_STAT_B] & CRB_UIE) {
    s.ram[REG_STAT_C] |= 0x90;  // IRQF, UF
    DEV_pic_raise_irq(8);
  }
  if (s.ram[REG_STAT_B] & CRB_AIE) {
    auto matches = [this](unsigned alarm, unsigned now) {
      return (s.ram[alarm] & 0xc0) == 0xc0 || s.ram[alarm] == s.ram[now];
    };
    if (matches(REG_SEC_ALARM, REG_SEC) && matches(REG_MIN_ALARM, REG_MIN) &&
        matches(REG_HOUR_ALARM, REG_HOUR)) {
      s.ram[REG_STAT_C] |= 0xa0;  // IRQF, AF
      DEV_pic_raise_irq(8);
    }
  }
  s.ram[REG_STAT_A] &= ~CRA_UIP;
}

void qx_cmos_c::update_clock() {
  time_t tt = time_t(s.timeval);
  struct tm t;
  if (!localtime_r(&tt, &t)) {
    error("time value %" PRId64 " cannot be converted", s.timeval);
    return;
  }
  const bool bin = s.binary_mode;
  s.ram[REG_SEC] = bin_to_bcd(t.tm_sec, bin);
  s.ram[REG_MIN] = bin_to_bcd(t.tm_min, bin);
  if (s.hour_mode_12) {
    const bool pm = t.tm_hour > 11;
    u8 h = pm ? t.tm_hour - 12 : t.tm_hour;
    if (h == 0) h = 12;
    s.ram[REG_HOUR] = bin_to_bcd(h, bin) | (pm ? 0x80 : 0);
  } else {
    s.ram[REG_HOUR] = bin_to_bcd(t.tm_hour, bin);
  }
  s.ram[REG_WEEK_DAY] = bin_to_bcd(t.tm_wday + 1, bin);
  s.ram[REG_MONTH_DAY] = bin_to_bcd(t.tm_mday, bin);
  s.ram[REG_MONTH] = bin_to_bcd(t.tm_mon + 1, bin);
  s.ram[REG_YEAR] = bin_to_bcd(t.tm_year % 100, bin);
  const u8 century = bin_to_bcd(t.tm_year / 100 + 19, bin);
  s.ram[REG_IBM_CENTURY_BYTE] = century;
  s.ram[REG_IBM_PS2_CENTURY_BYTE] = century;
}

void qx_cmos_c::update_timeval() {
  const bool bin = s.binary_mode;
  struct tm t;
  memset(&t, 0, sizeof(t));
  t.tm_sec = bcd_to_bin(s.ram[REG_SEC], bin);
  t.tm_min = bcd_to_bin(s.ram[REG_MIN], bin);
  if (s.hour_mode_12) {
    const bool pm = (s.ram[REG_HOUR] & 0x80) != 0;
    int h = bcd_to_bin(s.ram[REG_HOUR] & 0x7f, bin);
    if (pm && h < 12) h += 12;
    if (!pm && h == 12) h = 0;
    t.tm_hour = h;
  } else {
    t.tm_hour = bcd_to_bin(s.ram[REG_HOUR], bin);
  }
  t.tm_mday = bcd_to_bin(s.ram[REG_MONTH_DAY], bin);
  t.tm_mon = bcd_to_bin(s.ram[REG_MONTH], bin) - 1;
  const int century = bcd_to_bin(s.ram[REG_IBM_CENTURY_BYTE], bin);
  const int year = bcd_to_bin(s.ram[REG_YEAR], bin);
  t.tm_year = (century * 100 + year - 1900) & 0xff;
  t.tm_isdst = -1;  // daylight saving as the host's rules give it for that date
  s.timeval = s64(mktime(&t));
}
