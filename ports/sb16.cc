// The card as a whole: its rings, configuration, port decoder, timers, log, state and teardown.
#include "ports/sb16.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "frame/paramtree.h"
#include "platform/plugin.h"
#include "frame/siminterface.h"
#include "platform/devices.h"
#include "platform/pc_system.h"

// The card instance for code that is handed no pointer to it: sb16_param_handler() and
// qx_sb16_buffer::puts() reach the card this way, and both test it for null.
qx_sb16_c *theSB16Device = nullptr;

int libsb16_LTX_plugin_init(plugin_t *plugin, plugintype_t type, int argc, char *argv[]) {
  (void)argc;
  (void)argv;
  theSB16Device = new qx_sb16_c();
  pluginRegisterDeviceDevmodel(plugin, type, theSB16Device, "sb16");
  return 0;
}

void libsb16_LTX_plugin_fini(void) {
  delete theSB16Device;
  theSB16Device = nullptr;
}

// ---- The byte ring ----

qx_sb16_buffer::~qx_sb16_buffer() {
  delete[] buffer;
}

// May be called again, as the old storage is released first. When the allocation fails, length
// becomes 0, which bytes(), get() and puts() treat as a ring that holds nothing.
void qx_sb16_buffer::init(int size) {
  delete[] buffer;
  buffer = new (std::nothrow) u8[size > 0 ? size : 1];
  length = buffer ? size : 0;
  reset();
}

void qx_sb16_buffer::reset() {
  head = tail = 0;
  clearcommand();
}

bool qx_sb16_buffer::put(u8 data) {
  if (full()) return false;
  buffer[head] = data;
  head = (head + 1) % length;
  return true;
}

// With nothing left to read it returns false but still hands out the byte just before head, the
// one put last; in a ring of 64 with head at 0 that is index (0 - 1 + 64) % 64 = 63. Only a ring
// of length 0 leaves *data untouched.
bool qx_sb16_buffer::get(u8 *data) {
  if (length == 0) return false;
  if (empty()) {
    *data = buffer[(head - 1 + length) % length];
    return false;
  }
  *data = buffer[tail];
  tail = (tail + 1) % length;
  return true;
}

// Adding length keeps the difference from going negative once head has wrapped: with length 64,
// head 2 and tail 60, the count is (2 - 60 + 64) % 64 = 6. The result runs from 0 to length - 1.
int qx_sb16_buffer::bytes() const {
  if (length == 0) return 0;
  return (head - tail + length) % length;
}

// Formats into a temporary buffer as large as the ring, then queues the text byte by byte without
// its terminating zero. If the ring fills up part-way, the bytes already queued stay there and the
// result is false.
bool qx_sb16_buffer::puts(const char *fmt, ...) {
  if (length == 0) return false;
  char *text = new char[length];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(text, length, fmt, ap);
  va_end(ap);
  if (n >= length && theSB16Device) theSB16Device->panic("qx_sb16_buffer: puts() too long!");
  bool ok = true;
  for (int i = 0; text[i] != 0; i++) {
    if (!put((u8)text[i])) {
      ok = false;
      break;
    }
  }
  delete[] text;
  return ok;
}

void qx_sb16_buffer::newcommand(u8 newcmd, int nbytes) {
  command = newcmd;
  havecommand = true;
  bytesneeded = nbytes;
}

void qx_sb16_buffer::clearcommand() {
  command = 0;
  havecommand = false;
  bytesneeded = 0;
}

// Ends a command and drops its unread parameter bytes by moving tail up to head, so that they
// cannot be taken for input to the next command.
void qx_sb16_buffer::commanddone() {
  tail = head;
  clearcommand();
}

// ---- The card ----

qx_sb16_c::qx_sb16_c() {
  put("SB16");
  // Clears these structures from a given field to the end. The rings have constructors and
  // pointers of their own, so they must be declared before uartmode, resetport and remaps, and a
  // plain field that has to start at zero must come after them.
  memset(&mpu.uartmode, 0, sizeof(mpu) - offsetof(qx_sb16_mpu_struct, uartmode));
  memset(&dsp.resetport, 0, sizeof(dsp) - offsetof(qx_sb16_dsp_struct, resetport));
  memset(&opl, 0, sizeof(opl));
  memset(&emul.remaps, 0, sizeof(emul) - offsetof(qx_sb16_emul_struct, remaps));
  memset(csp_reg, 0, sizeof(csp_reg));
  memset(mixer_reg, 0, sizeof(mixer_reg));
  mpu.timer_handle = TIMER_HANDLE_NONE;
  dsp.timer_handle = TIMER_HANDLE_NONE;
  opl.timer_handle = TIMER_HANDLE_NONE;
}

// Each output is finished before what it needs goes away: held samples are sent before the wave
// file is ended, and the device outputs are closed before output_module is deleted. In file mode 2
// a finishing function runs, while a mode 3 file is simply closed.
qx_sb16_c::~qx_sb16_c() {
  if (midimode == 2 && midi_out) finishmidifile();
  if (midimode == 3 && midi_out) fclose(midi_out);
  if (midimode == 1 && mpu.outputinit && output_module) output_module->closemidioutput();
  midi_out = nullptr;
  if ((wavemode == 2 || wavemode == 3) && wave_out) dsp_send_held_samples();
  if (wavemode == 2 && wave_out) finishvocfile();
  if (wavemode == 3 && wave_out) fclose(wave_out);
  if (wavemode == 1 && dsp.outputinit && output_module) output_module->closewaveoutput();
  wave_out = nullptr;
  delete output_module;
  output_module = nullptr;
  delete[] dsp.dma.chunk;
  dsp.dma.chunk = nullptr;
  if (log_out) fclose(log_out);
  log_out = nullptr;
  // Detaches the callbacks that init() installed, so that a later change of these settings no
  // longer calls into this device.
  if (SIM) {
    for (const char *path : {"sound.sb16.dmatimer", "sound.sb16.loglevel"}) {
      qx_param_num_c *p = SIM->get_param_num(path);
      if (p) p->set_handler(nullptr);
    }
  }
  ldebug("Exit");
}

// Lower levels matter more: at loglevel 3, messages of level 1 to 3 are written and those of level
// 4 are dropped. Each line is flushed, so it has left the program's buffer before the emulation
// goes on.
void qx_sb16_c::writelog(int level, const char *fmt, ...) {
  if (level > loglevel || !log_out) return;
  fprintf(log_out, "%011llu (%d) ", (unsigned long long)qx_pc_system.elapsed_ticks(), level);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(log_out, fmt, ap);
  va_end(ap);
  fputc('\n', log_out);
  fflush(log_out);
}

// The order matters: the log is opened first so that later steps can report, the output module and
// the chunk buffer settle the final midimode and wavemode, the rings exist before any command is
// fed to the card, and ports and timers are registered once the device state is set.
void qx_sb16_c::init() {
  qx_list_c *base = static_cast<qx_list_c *>(SIM->get_param("sound.sb16"));
  qx_param_string_c *logfile = SIM->get_param_string("logfile", base);
  qx_param_num_c *loglevel_param = SIM->get_param_num("loglevel", base);
  // No file name means no log, whatever level was configured. The setting itself is changed, and
  // loglevel is read back from it further down.
  if (logfile->getptr()[0] == '\0') loglevel_param->set(0);
  if (loglevel_param->get64() >= 1 && !log_out) {
    log_out = fopen(logfile->getptr(), "w");
    if (!log_out) {
      error("Error opening file %s. Logging disabled.", logfile->getptr());
      loglevel_param->set(0);
    }
  }
  midimode = (s32)SIM->get_param_num("midimode", base)->get64();
  wavemode = (s32)SIM->get_param_num("wavemode", base)->get64();
  dmatimer = (u32)SIM->get_param_num("dmatimer", base)->get64();
  loglevel = (s32)loglevel_param->get64();

  void *module = nullptr;
  DEV_sound_init_module("default", &module, this);
  output_module = static_cast<qx_sound_output_c *>(module);
  if (!output_module) {
    writelog(midilog(2), "Couldn't initialize output devices. Output disabled.");
    midimode = wavemode = 0;
  }

  delete[] dsp.dma.chunk;
  dsp.dma.chunk = new (std::nothrow) u8[QX_SB16_CHUNK];
  dsp.dma.chunkindex = 0;
  dsp.outputinit = false;
  mpu.outputinit = false;
  if (!dsp.dma.chunk) {
    writelog(wavelog(2), "Couldn't allocate wave buffer - wave output disabled.");
    wavemode = 0;
  }

  const char *midifile = SIM->get_param_string("midifile", base)->getptr();
  const char *wavefile = SIM->get_param_string("wavefile", base)->getptr();
  info("midi=%d,%s  wave=%d,%s  log=%d,%s  dmatimer=%d", midimode, midifile, wavemode, wavefile,
       loglevel, logfile->getptr(), dmatimer);

  mpu.datain.init(64);
  mpu.dataout.init(64);
  mpu.cmd.init(64);
  mpu.midicmd.init(256);
  dsp.datain.init(64);
  dsp.dataout.init(64);
  emul.datain.init(64);
  emul.dataout.init(64);

  // Both calls take the path of a guest write to ports 333h and 331h, so the rings above must be
  // ready by now. FFh is the MPU-401 reset command.
  emul_write(0x00);
  mpu_command(0xff);

  mpu.last_delta_time = 0xffffffff;
  dsp.dma.highspeed = false;
  dsp.dma.mode = 0;
  dsp.irqpending = false;
  dsp.midiuartmode = false;
  // A Sound Blaster DSP is reset by writing 1 and then 0 to port 226h. The 1 stored here stands
  // for the first write, and dsp_reset(0) makes the second.
  dsp.resetport = 1;
  dsp_reset(0);

  dsp.testreg = 0;
  irq = -1;
  // Registers not set below start as FFh. The values have to be in place before set_irq_dma()
  // runs, since 80h and 81h are the IRQ and DMA selection registers of the SB16 mixer.
  memset(mixer_reg, 0xff, sizeof(mixer_reg));
  mixer_reg[0x00] = 0x00;
  mixer_reg[0x80] = 0x02;
  mixer_reg[0x81] = 0x02;
  mixer_reg[0x82] = 0x40;
  mixer_reg[0xfd] = 0x10;
  mixer_reg[0xfe] = 0x06;
  set_irq_dma();

  mixer_regindex = 0;
  mixer_writedata(0x00);

  opl.mode = fminit;
  opl.timer_running = 0;
  opl_entermode(0);

  memset(csp_reg, 0, sizeof(csp_reg));
  csp_reg[5] = 0x01;
  csp_reg[9] = 0xf8;

  // The ranges are inclusive: 16 ports at 220h, 4 at 330h and 4 at 388h, which makes 24 ports with
  // a read and a write handler each. Accesses that have no function end up in the default cases of
  // read() and write().
  static const u32 kPortRanges[3][2] = {{0x220, 0x22f}, {0x330, 0x333}, {0x388, 0x38b}};
  for (const auto &range : kPortRanges) {
    for (u32 addr = range[0]; addr <= range[1]; addr++) {
      DEV_register_ioread_handler(this, read_handler, addr, "SB16", QX_IO_BYTE);
      DEV_register_iowrite_handler(this, write_handler, addr, "SB16", QX_IO_BYTE);
    }
  }

  writelog(1, "SB16 emulation initialised, IRQ %d, IO %03x/%03x/%03x, DMA %d/%d", irq, 0x220, 0x330,
           0x388, dma8, dma16);

  // The handle checks let init() run again without registering a second set of timers. The MPU
  // timer starts out active, while the other two are registered inactive.
  if (mpu.timer_handle == TIMER_HANDLE_NONE)
    mpu.timer_handle = DEV_register_timer(this, mpu_timer, 1302, 1, 1, "sb16.mpu");
  if (dsp.timer_handle == TIMER_HANDLE_NONE)
    dsp.timer_handle = DEV_register_timer(this, dsp_dmatimer, 1, 1, 0, "sb16.dsp");
  if (opl.timer_handle == TIMER_HANDLE_NONE)
    opl.timer_handle = DEV_register_timer(this, opl_timer, 80, 1, 0, "sb16.opl");
  writelog(midilog(4), "Timers initialized, midi %d, dma %d, opl %d", mpu.timer_handle,
           dsp.timer_handle, opl.timer_handle);
  mpu.current_timer = 0;

  // Attached at the end, after init() has made its own changes to the loglevel setting. From here
  // on both settings can be changed while the machine runs.
  for (const char *name : {"dmatimer", "loglevel"}) {
    qx_param_num_c *p = SIM->get_param_num(name, base);
    p->set_handler(sb16_param_handler);
    p->set_runtime_param(1);
  }
}

void qx_sb16_c::reset(unsigned type) {
  (void)type;
}

// Serves both settings and tells them apart by their full path. A call with set equal to 0 just
// gets the value back; on a set, the new value is copied into the device, which works with its own
// copies taken in init() and does not look at the settings again.
s64 qx_sb16_c::sb16_param_handler(qx_param_c *param, int set, s64 val) {
  if (!set || !theSB16Device) return val;
  char path[512];
  param->get_param_path(path, sizeof(path));
  if (strcmp(path, "sound.sb16.dmatimer") == 0) {
    theSB16Device->dmatimer = (u32)val;
  } else if (strcmp(path, "sound.sb16.loglevel") == 0) {
    theSB16Device->loglevel = (s32)val;
  } else {
    theSB16Device->panic("sb16_param_handler called with unexpected parameter '%s'", path);
  }
  return val;
}

// ---- Ports ----

u32 qx_sb16_c::read_handler(void *this_ptr, u32 address, unsigned io_len) {
  return static_cast<qx_sb16_c *>(this_ptr)->read(address, io_len);
}

void qx_sb16_c::write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len) {
  static_cast<qx_sb16_c *>(this_ptr)->write(address, value, io_len);
}

// Some registers answer at several addresses: 220h, 228h and 388h all give the status of the first
// OPL chip. A port with no read function, such as 224h, is logged and gives FFh.
u32 qx_sb16_c::read(u32 address, unsigned io_len) {
  (void)io_len;
  switch (address) {
    case 0x220:
    case 0x228:
    case 0x388: return opl_status(0);
    case 0x222:
    case 0x38a: return opl_status(1);
    case 0x225: return mixer_readdata();
    case 0x22a: return dsp_dataread();
    case 0x22c: return dsp_bufferstatus();
    case 0x22e: return dsp_status();
    case 0x22f: return dsp_irq16ack();
    case 0x330: return mpu_dataread();
    case 0x331: return mpu_status();
    case 0x333: return emul_read();
    default: writelog(3, "Read access to 0x%04x: unsupported port!", address); return 0xff;
  }
}

// OPL and mixer accesses take two writes: the first stores a register index in the device, and the
// second, to the next port up, sends the data for it. A driver therefore has to write 224h before
// 225h, and 388h before 389h.
void qx_sb16_c::write(u32 address, u32 value, unsigned io_len) {
  (void)io_len;
  value &= 0xff;
  switch (address) {
    case 0x220:
    case 0x228:
    case 0x388: opl.index[0] = (s32)value; return;
    case 0x221:
    case 0x229:
    case 0x389: opl_data(value, 0); return;
    case 0x222:
    case 0x38a: opl.index[1] = (s32)value; return;
    case 0x223:
    case 0x38b: opl_data(value, 1); return;
    case 0x224: mixer_regindex = (u8)value; return;
    case 0x225: mixer_writedata(value); return;
    case 0x226: dsp_reset(value); return;
    case 0x22c: dsp_datawrite(value); return;
    case 0x330: mpu_datawrite(value); return;
    case 0x331: mpu_command(value); return;
    case 0x333: emul_write(value); return;
    default:
      writelog(3, "Write access to 0x%04x (value = 0x%02x): unsupported port!", address, value);
  }
}

// ---- Saved state ----

namespace {

void hex_bytes(qx_list_c *parent, const char *name, u8 *bytes, int count) {
  qx_list_c *list = new qx_list_c(parent, name, count);
  for (int i = 0; i < count; i++) {
    char n[16];
    snprintf(n, sizeof(n), "0x%02x", i);
    new qx_shadow_num_c(list, n, &bytes[i], 16);
  }
}

}  // namespace

// Has to run after init(): the chunk buffer is passed by its current address, and the value of
// emul.remaps decides how many remap entries are built. The fields irq, dma8 and dma16 are not
// listed, because after_restore_state() derives them again.
void qx_sb16_c::register_state() {
  qx_list_c *list = new qx_list_c(SIM->get_mirvo_root(), "sb16", "SB16 State", 8);

  qx_list_c *m = new qx_list_c(list, "mpu", 8);
  new qx_shadow_bool_c(m, "uartmode", &mpu.uartmode);
  new qx_shadow_bool_c(m, "irqpending", &mpu.irqpending);
  new qx_shadow_num_c(m, "forceuartmode", &mpu.forceuartmode);
  new qx_shadow_bool_c(m, "singlecommand", &mpu.singlecommand);
  new qx_shadow_bool_c(m, "outputinit", &mpu.outputinit);
  new qx_shadow_num_c(m, "current_timer", &mpu.current_timer);
  new qx_shadow_num_c(m, "last_delta_time", &mpu.last_delta_time);
  qx_list_c *patches = new qx_list_c(m, "patchtable", 1024);
  for (int i = 0; i < 1024; i++) {
    char n[8];
    snprintf(n, sizeof(n), "0x%02x", i);
    qx_list_c *p = new qx_list_c(patches, n, 3);
    new qx_shadow_num_c(p, "banklsb", &mpu.banklsb[i]);
    new qx_shadow_num_c(p, "bankmsb", &mpu.bankmsb[i]);
    new qx_shadow_num_c(p, "program", &mpu.program[i]);
  }

  qx_list_c *d = new qx_list_c(list, "dsp", 8);
  new qx_shadow_num_c(d, "resetport", &dsp.resetport, 16);
  new qx_shadow_num_c(d, "speaker", &dsp.speaker, 16);
  new qx_shadow_num_c(d, "prostereo", &dsp.prostereo, 16);
  new qx_shadow_bool_c(d, "irqpending", &dsp.irqpending);
  new qx_shadow_bool_c(d, "midiuartmode", &dsp.midiuartmode);
  new qx_shadow_num_c(d, "testreg", &dsp.testreg, 16);
  qx_list_c *dma = new qx_list_c(d, "dma", 16);
  new qx_shadow_num_c(dma, "mode", &dsp.dma.mode);
  new qx_shadow_num_c(dma, "bits", &dsp.dma.bits);
  new qx_shadow_num_c(dma, "bps", &dsp.dma.bps);
  new qx_shadow_num_c(dma, "format", &dsp.dma.format);
  new qx_shadow_num_c(dma, "timer", &dsp.dma.timer);
  new qx_shadow_bool_c(dma, "fifo", &dsp.dma.fifo);
  new qx_shadow_bool_c(dma, "output", &dsp.dma.output);
  new qx_shadow_bool_c(dma, "stereo", &dsp.dma.stereo);
  new qx_shadow_bool_c(dma, "issigned", &dsp.dma.issigned);
  new qx_shadow_bool_c(dma, "highspeed", &dsp.dma.highspeed);
  new qx_shadow_num_c(dma, "count", &dsp.dma.count);
  new qx_shadow_num_c(dma, "chunkindex", &dsp.dma.chunkindex);
  new qx_shadow_num_c(dma, "chunkcount", &dsp.dma.chunkcount);
  new qx_shadow_num_c(dma, "timeconstant", &dsp.dma.timeconstant);
  new qx_shadow_num_c(dma, "blocklength", &dsp.dma.blocklength);
  new qx_shadow_num_c(dma, "samplerate", &dsp.dma.samplerate);
  new qx_shadow_bool_c(d, "outputinit", &dsp.outputinit);
  new qx_shadow_data_c(list, "chunk", dsp.dma.chunk, QX_SB16_CHUNK);
  hex_bytes(list, "csp_reg", csp_reg, 256);

  qx_list_c *o = new qx_list_c(list, "opl", 8);
  new qx_shadow_num_c(o, "mode", &opl.mode);
  new qx_shadow_num_c(o, "timer_running", &opl.timer_running);
  new qx_shadow_num_c(o, "midichannels", &opl.midichannels);
  new qx_shadow_num_c(o, "drumchannel", &opl.drumchannel);
  // Each chip owns two of the four timers: the first has timer[0] and timer[1], the second
  // timer[2] and timer[3].
  for (int c = 0; c < 2; c++) {
    char n[8];
    snprintf(n, sizeof(n), "chip%d", c + 1);
    qx_list_c *chip = new qx_list_c(o, n, 11);
    new qx_shadow_num_c(chip, "index", &opl.index[c]);
    new qx_shadow_num_c(chip, "wsenable", &opl.wsenable[c]);
    new qx_shadow_num_c(chip, "timer1", &opl.timer[c * 2]);
    new qx_shadow_num_c(chip, "timer2", &opl.timer[c * 2 + 1]);
    new qx_shadow_num_c(chip, "timerinit1", &opl.timerinit[c * 2]);
    new qx_shadow_num_c(chip, "timerinit2", &opl.timerinit[c * 2 + 1]);
    new qx_shadow_num_c(chip, "tmask", &opl.tmask[c]);
    new qx_shadow_num_c(chip, "tflag", &opl.tflag[c]);
    new qx_shadow_num_c(chip, "percmode", &opl.percmode[c]);
    new qx_shadow_num_c(chip, "cyhhnote", &opl.cyhhnote[c]);
    new qx_shadow_num_c(chip, "cyhhon", &opl.cyhhon[c]);
  }
  qx_list_c *opers = new qx_list_c(o, "oper", 36);
  for (int i = 0; i < 36; i++) {
    char n[8];
    snprintf(n, sizeof(n), "%d", i);
    qx_list_c *op = new qx_list_c(opers, n, 6);
    for (int b = 0; b < 6; b++) {
      char bn[4];
      snprintf(bn, sizeof(bn), "%d", b);
      new qx_shadow_num_c(op, bn, &opl.oper[i][b]);
    }
  }
  qx_list_c *chans = new qx_list_c(o, "chan", 18);
  for (int i = 0; i < 18; i++) {
    char n[8];
    snprintf(n, sizeof(n), "%d", i);
    qx_sb16_opl_chan &ch = opl.chan[i];
    qx_list_c *c = new qx_list_c(chans, n, 19);
    new qx_shadow_num_c(c, "nop", &ch.nop);
    new qx_shadow_num_c(c, "ncarr", &ch.ncarr);
    new qx_shadow_num_c(c, "opnum1", &ch.opnum[0]);
    new qx_shadow_num_c(c, "opnum2", &ch.opnum[1]);
    new qx_shadow_num_c(c, "opnum3", &ch.opnum[2]);
    new qx_shadow_num_c(c, "opnum4", &ch.opnum[3]);
    new qx_shadow_num_c(c, "freq", &ch.freq);
    new qx_shadow_num_c(c, "afreq", &ch.afreq);
    new qx_shadow_num_c(c, "midichan", &ch.midichan);
    new qx_shadow_bool_c(c, "needprogch", &ch.needprogch);
    new qx_shadow_num_c(c, "midinote", &ch.midinote);
    new qx_shadow_bool_c(c, "midion", &ch.midion);
    new qx_shadow_num_c(c, "midibend", &ch.midibend);
    new qx_shadow_num_c(c, "outputlevel1", &ch.outputlevel[0]);
    new qx_shadow_num_c(c, "outputlevel2", &ch.outputlevel[1]);
    new qx_shadow_num_c(c, "outputlevel3", &ch.outputlevel[2]);
    new qx_shadow_num_c(c, "outputlevel4", &ch.outputlevel[3]);
    new qx_shadow_num_c(c, "midivol", &ch.midivol);
  }

  new qx_shadow_num_c(list, "mixer_regindex", &mixer_regindex, 16);
  hex_bytes(list, "mixer_reg", mixer_reg, 256);

  qx_list_c *e = new qx_list_c(list, "emul", 2);
  new qx_shadow_num_c(e, "remaps", &emul.remaps);
  qx_list_c *remaps = new qx_list_c(e, "remaplist", 256);
  static const char *kRemapNames[6] = {"oldbankmsb", "oldbanklsb", "oldprogch",
                                       "newbankmsb", "newbanklsb", "newprogch"};
  for (int i = 0; i < emul.remaps; i++) {
    char n[8];
    snprintf(n, sizeof(n), "0x%02x", i);
    qx_list_c *r = new qx_list_c(remaps, n, 6);
    for (int b = 0; b < 6; b++) new qx_shadow_num_c(r, kRemapNames[b], &emul.remaplist[i][b]);
  }
}

// The IRQ and DMA choice follows from the mixer registers, so it is worked out again once their
// restored values are in place.
void qx_sb16_c::after_restore_state() {
  set_irq_dma();
}
