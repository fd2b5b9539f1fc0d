#pragma once
// A host sound output that plays in real time, as a sound card does, without any sound hardware:
// queued bytes count as played as the host clock runs, and a drain waits for the rest. What each
// output heard is recorded in a shared log, so a test can tell a tone heard whole from one cut.

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/osdep_sound.h"

namespace test_support {

struct realtime_sound_log_t {
  std::mutex lock;
  std::vector<u64> queued;  // per output opened, the bytes handed to it
  std::vector<u64> heard;   // per output, the bytes it played before it was closed or reset
};

class realtime_sound_c : public qx_host_sound_c {
 public:
  explicit realtime_sound_c(std::shared_ptr<realtime_sound_log_t> log) : log(std::move(log)) {}
  ~realtime_sound_c() override { pcm_close(); }

  int pcm_open(unsigned rate, unsigned channels, unsigned bits, std::string *) override {
    bytes_per_second = (u64)rate * channels * (bits / 8);
    open = true;
    std::lock_guard<std::mutex> hold(log->lock);
    index = log->queued.size();
    log->queued.push_back(0);
    log->heard.push_back(0);
    return 0;
  }
  bool pcm_is_open() const override { return open; }
  bool pcm_write(const u8 *, size_t length, std::string *) override {
    if (total == played_before) start = std::chrono::steady_clock::now();
    total += length;
    std::lock_guard<std::mutex> hold(log->lock);
    log->queued[index] += length;
    return true;
  }
  u64 pcm_bytes_queued() const override { return total; }
  u64 pcm_bytes_played() override {
    if (total == played_before) return total;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const u64 played = played_before + (u64)(seconds * (double)bytes_per_second);
    return played < total ? played : total;
  }
  bool pcm_drain(std::string *) override {
    while (pcm_bytes_played() < total) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    note_heard();
    return true;
  }
  void pcm_reset() override {
    note_heard();
    cut = true;
    played_before = total;
  }
  void pcm_close() override {
    if (!open) return;
    if (!cut) note_heard();
    open = false;
  }

  bool midi_open(std::string *) override { return false; }
  bool midi_write(const u8 *, size_t) override { return false; }
  bool midi_busy() override { return false; }
  void midi_reset() override {}
  bool midi_close() override { return false; }

 private:
  void note_heard() {
    const u64 played = pcm_bytes_played();
    std::lock_guard<std::mutex> hold(log->lock);
    if (played > log->heard[index]) log->heard[index] = played;
  }

  std::shared_ptr<realtime_sound_log_t> log;
  size_t index = 0;
  bool open = false;
  bool cut = false;  // reset: what it heard is recorded
  u64 bytes_per_second = 1;
  u64 total = 0;
  u64 played_before = 0;  // bytes dropped by a reset count as played
  std::chrono::steady_clock::time_point start;
};

}  // namespace test_support
