#pragma once
// Host layer for the PC speaker: each ended tone is played once through the host's sound output
// (an ALSA PCM stream) on a short-lived thread of its own. Tones play one after the other in the
// order they were handed over, never overlapping; a host without a sound device stays silent.

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "frame/types.h"

class qx_host_beeper_c {
 public:
  // `pcm_device` is the ALSA device name; "default" follows the user's ALSA configuration.
  explicit qx_host_beeper_c(const char *pcm_device = "default");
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

  static const unsigned kSampleRate = 44100;

 private:
  void run(unsigned ticket, u32 frequency, u32 duration_ms);
  void play_now(u32 frequency, u32 duration_ms);
  void reap_finished();

  std::string pcm_device;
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
