#pragma once
// The Sound Blaster 16: DSP with DMA sample transfers, mixer, MPU-401 in UART mode, the FM
// synthesiser's register ports and an extra "emulator port". The card synthesises and mixes
// nothing: samples and MIDI messages go to a sound output module or into files, and key-on and
// key-off events of the FM registers become MIDI notes.
//
// Deliberate deviations: rate commands 41h/42h with a rate of 0 keep the old time constant;
// every call into the output module first checks that a module exists; moving the card to an IRQ
// that another device holds logs an error and keeps the previous IRQ; a reset that aborts a
// transfer leaves the abort's interrupt pending until the guest acknowledges it; samples an
// auto-init transfer left in the chunk go out before a rate command, a new transfer or the wave
// file's close.

#include <cstdio>

#include "frame/types.h"
#include "platform/devmodel.h"
#include "ports/soundmod.h"

class qx_param_c;

#define QX_SB16_CHUNK 8192

// A byte ring; a ring of `length` bytes holds at most `length` - 1 of them.
class qx_sb16_buffer {
 public:
  ~qx_sb16_buffer();
  void init(int size);
  void reset();
  bool put(u8 data);
  bool get(u8 *data);
  int bytes() const;
  bool puts(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  bool full() const { return length == 0 || (head + 1) % length == tail; }
  bool empty() const { return length == 0 || head == tail; }
  void newcommand(u8 newcmd, int bytes);
  u8 currentcommand() const { return command; }
  void clearcommand();
  void commanddone();
  bool hascommand() const { return havecommand; }
  int commandbytes() const { return bytesneeded; }
  bool commanddata_complete() const { return bytes() >= bytesneeded; }
  void set_commandbytes(int n) { bytesneeded = n; }

  u8 *buffer = nullptr;
  int head = 0, tail = 0, length = 0;
  u8 command = 0;
  bool havecommand = false;
  int bytesneeded = 0;
};

struct qx_sb16_mpu_struct {
  qx_sb16_buffer datain, dataout, cmd, midicmd;
  bool uartmode, irqpending, singlecommand;
  s32 forceuartmode;
  s32 banklsb[1024], bankmsb[1024], program[1024];
  int timer_handle;
  s32 current_timer;
  u32 last_delta_time;
  bool outputinit;
};

struct qx_sb16_dsp_struct {
  qx_sb16_buffer datain, dataout;
  u8 resetport, speaker, prostereo;
  bool irqpending, midiuartmode;
  u8 testreg;
  struct {
    s32 mode, bits, bps, format, timer;
    bool fifo, output, stereo, issigned, highspeed;
    u16 count;
    u8 *chunk;
    s32 chunkindex, chunkcount;
    u16 timeconstant, blocklength, samplerate;
  } dma;
  int timer_handle;
  bool outputinit;
};

enum qx_sb16_fm_mode { fminit = 4 };

struct qx_sb16_opl_chan {
  s32 nop, ncarr, opnum[4];
  u16 freq;
  u32 afreq;
  u8 midichan;
  bool needprogch;
  u8 midinote;
  bool midion;
  u16 midibend;
  u8 outputlevel[4];
  u8 midivol;
};

struct qx_sb16_opl_struct {
  u8 mode;
  int timer_handle;
  s32 timer_running;
  u16 midichannels;
  s32 drumchannel;
  s32 index[2], wsenable[2];
  u16 timer[4], timerinit[4];
  s32 tmask[2], tflag[2], percmode[2], cyhhnote[2], cyhhon[2];
  u8 oper[36][6];
  qx_sb16_opl_chan chan[18];
};

struct qx_sb16_emul_struct {
  qx_sb16_buffer datain, dataout;
  u16 remaps;
  u8 remaplist[256][6];
};

class qx_sb16_c : public qx_devmodel_c {
 public:
  qx_sb16_c();
  ~qx_sb16_c() override;

  void init() override;
  void reset(unsigned type) override;
  void register_state() override;
  void after_restore_state() override;

  static u32 read_handler(void *this_ptr, u32 address, unsigned io_len);
  static void write_handler(void *this_ptr, u32 address, u32 value, unsigned io_len);
  static s64 sb16_param_handler(qx_param_c *param, int set, s64 val);

  // The card's own log file; `level` above `loglevel` is not written.
  void writelog(int level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
  int midilog(int level) const { return midimode > 0 ? level : 127; }
  int wavelog(int level) const { return wavemode > 0 ? level : 127; }

  s32 midimode = 0, wavemode = 0, loglevel = 0;
  u32 dmatimer = 0;
  FILE *log_out = nullptr, *midi_out = nullptr, *wave_out = nullptr;
  qx_sound_output_c *output_module = nullptr;
  int irq = -1;
  int dma8 = 0, dma16 = 0;
  qx_sb16_mpu_struct mpu;
  qx_sb16_dsp_struct dsp;
  u8 csp_reg[256];
  qx_sb16_opl_struct opl;
  u8 mixer_regindex = 0;
  u8 mixer_reg[256];
  qx_sb16_emul_struct emul;

  // DSP
  void dsp_reset(u32 value);
  void dsp_datawrite(u32 value);
  u32 dsp_dataread();
  u32 dsp_bufferstatus();
  u32 dsp_status();
  u32 dsp_irq16ack();
  void dsp_dma(u8 command, u8 mode, u16 length, u8 comp);
  void dsp_dmadone();
  void dsp_sendwavepacket();
  void dsp_send_held_samples();
  static void dsp_dmatimer(void *this_ptr);
  static void dma_read8(u8 *data);
  static void dma_write8(u8 *data);
  static void dma_read16(u16 *data);
  static void dma_write16(u16 *data);

  // Mixer, IRQ and DMA selection
  void mixer_writedata(u32 value);
  u32 mixer_readdata();
  void set_irq_dma();
  void lower_card_irq_if_idle(u8 bits);

  // MPU-401, emulator port, MIDI output
  void mpu_command(u32 value);
  void mpu_datawrite(u32 value);
  void mpu_mididata(u32 value);
  u32 mpu_status();
  u32 mpu_dataread();
  void processmidicommand();
  void midiremapprogram(int channel);
  void writemidicommand(int command, int length, u8 data[]);
  void emul_write(u32 value);
  u32 emul_read();
  static void mpu_timer(void *this_ptr);

  // FM
  void opl_entermode(int newmode);
  void opl_data(u32 value, int chipid);
  u32 opl_status(int chipid);
  void opl_timerevent();
  void opl_setfreq(int channel);
  void opl_keyonoff(int channel, bool onoff);
  static void opl_timer(void *this_ptr);

  // Output files
  void finishmidifile();
  void finishvocfile();
  void writemidibyte(u8 value) const;
  void writedeltatime(u32 deltatime) const;
  void writevocblock(int block, u32 headerlen, u8 header[], u32 datalen, u8 data[]);
  bool open_midi_file();
  bool open_wave_file();
  void close_outputs_for_emulator();

 private:
  u32 read(u32 address, unsigned io_len);
  void write(u32 address, u32 value, unsigned io_len);
  void reset_mixer();
  void dsp_count_and_pace(u16 length);
  bool irq_dma_selected = false;
  bool dma8_registered = false;
};

extern qx_sb16_c *theSB16Device;
