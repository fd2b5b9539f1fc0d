#pragma once
// Host sound output: one PCM playback stream and one MIDI output port. On Linux both go through
// ALSA (libasound, loaded at run time so that a machine without it simply has no sound output).
// Nothing here blocks: samples the device cannot take yet wait in the stream's own queue and are
// pushed on by later calls; progress is measured in frames the device has played.

#include <cstddef>
#include <string>

#include "frame/types.h"

class qx_host_sound_c {
 public:
  virtual ~qx_host_sound_c() = default;

  // Opens the PCM stream for `channels` interleaved channels of `bits` (8 unsigned or 16 signed
  // little-endian) at `rate` Hz. 0 on success, else the host's error code with its text in `error`.
  virtual int pcm_open(unsigned rate, unsigned channels, unsigned bits, std::string *error) = 0;
  virtual bool pcm_is_open() const = 0;
  // Queues `length` bytes for playing; false with a reason when the stream failed.
  virtual bool pcm_write(const u8 *data, size_t length, std::string *error) = 0;
  // Bytes ever queued, and those of them the device has played (or that were dropped): both
  // only grow, across reopens too.
  virtual u64 pcm_bytes_queued() const = 0;
  virtual u64 pcm_bytes_played() = 0;
  // Plays everything queued to its end, returning once it has been heard (this blocks); false
  // with a reason when the stream failed. An output that plays at once has nothing to wait for.
  virtual bool pcm_drain(std::string *error) {
    (void)error;
    return true;
  }
  // Stops playing and forgets everything queued; all of it then counts as played.
  virtual void pcm_reset() = 0;
  virtual void pcm_close() = 0;

  virtual bool midi_open(std::string *error) = 0;
  // Queues raw MIDI bytes; false when the port failed.
  virtual bool midi_write(const u8 *data, size_t length) = 0;
  // True while queued MIDI bytes have not all reached the port.
  virtual bool midi_busy() = 0;
  virtual void midi_reset() = 0;
  virtual bool midi_close() = 0;
};

// The host's own sound output (ALSA on Linux) on its default PCM device; tests name another
// (ALSA's "null" device plays without sound hardware).
qx_host_sound_c *qx_new_host_sound(const char *pcm_device = "default");
