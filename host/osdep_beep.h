#pragma once
// Host layer for the PC speaker: each ended tone is played once through the host's sound output
// (an ALSA PCM stream) on a short-lived thread of its own. Tones play one after the other in the
// order they were handed over, never overlapping; a host without a sound device stays silent.

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "frame/types.h"
#include "host/osdep_sound.h"

class qx_host_beeper_c {
 public:
  using sound_maker_t = std::function<std::unique_ptr<qx_host_sound_c>()>;

  // `pcm_device` is the ALSA device name; "default" follows the user's ALSA configuration.
  explicit qx_host_beeper_c(const char *pcm_device = "default");
  // Plays each tone on a fresh output from `make_sound`.
  explicit qx_host_beeper_c(sound_maker_t make_sound);
  ~qx_host_beeper_c();  // finish()
  qx_host_beeper_c(const qx_host_beeper_c &) = delete;
  qx_host_beeper_c &operator=(const qx_host_beeper_c &) = delete;

  // Queues a square-wave tone of `frequency` Hz lasting `duration_ms` behind every earlier one.
  // A tone of 0 Hz or 0 ms plays nothing.
  void play(u32 frequency, u32 duration_ms);
  // Why the host could not play a tone, the first time it could not; empty afterwards and while
  // every tone played.
  std::string take_failure();
  // Waits until every queued tone has been heard, and joins the threads.
  void finish();
  // The end of the program: lets the queued tones play on for at most `grace` more, then cuts
  // the one playing short, drops the rest and joins the threads. Tones handed over later are
  // not played.
  void stop_within(std::chrono::milliseconds grace);

  static const unsigned kSampleRate = 44100;

 private:
  void run(unsigned ticket, u32 frequency, u32 duration_ms);
  void play_now(u32 frequency, u32 duration_ms);
  void reap_finished();
  bool past_stop() const;

  sound_maker_t make_sound;
  // Steady-clock time after which nothing more is played; the far future until stop_within.
  std::atomic<std::chrono::steady_clock::rep> stop_at{
      std::chrono::steady_clock::duration::max().count()};
  std::atomic<unsigned> next_ticket{0};  // handed to the next tone
  std::atomic<unsigned> now_playing{0};  // the ticket whose turn it is
  struct beep_thread_t {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::list<beep_thread_t> threads;  // touched by the caller's thread only
  std::mutex failure_lock;
  std::string failure;        // guarded by failure_lock
  bool failure_seen = false;  // guarded by failure_lock: a failure is reported once
};
