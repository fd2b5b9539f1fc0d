#include "host/osdep_beep.h"

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

namespace {

const s16 kAmplitude = 6000;
const auto kPoll = std::chrono::milliseconds(10);

}  // namespace

qx_host_beeper_c::qx_host_beeper_c(const char *pcm_device)
    : make_sound([device = std::string(pcm_device)] {
        return std::unique_ptr<qx_host_sound_c>(qx_new_host_sound(device.c_str()));
      }) {}

qx_host_beeper_c::qx_host_beeper_c(sound_maker_t make_sound) : make_sound(std::move(make_sound)) {}

qx_host_beeper_c::~qx_host_beeper_c() {
  finish();
}

void qx_host_beeper_c::play(u32 frequency, u32 duration_ms) {
  reap_finished();
  if (frequency == 0 || duration_ms == 0) return;
  const unsigned ticket = next_ticket++;
  beep_thread_t &t = threads.emplace_back();
  t.thread = std::thread([this, &t, ticket, frequency, duration_ms] {
    run(ticket, frequency, duration_ms);
    t.done = true;
  });
}

void qx_host_beeper_c::reap_finished() {
  for (auto it = threads.begin(); it != threads.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    it->thread.join();
    it = threads.erase(it);
  }
}

void qx_host_beeper_c::finish() {
  for (beep_thread_t &t : threads) t.thread.join();
  threads.clear();
}

void qx_host_beeper_c::stop_within(std::chrono::milliseconds grace) {
  const auto at = std::chrono::steady_clock::now() + grace;
  stop_at = at.time_since_epoch().count();
  finish();
}

bool qx_host_beeper_c::past_stop() const {
  return std::chrono::steady_clock::now().time_since_epoch().count() >= stop_at.load();
}

std::string qx_host_beeper_c::take_failure() {
  std::lock_guard<std::mutex> hold(failure_lock);
  std::string reason;
  reason.swap(failure);
  return reason;
}

void qx_host_beeper_c::run(unsigned ticket, u32 frequency, u32 duration_ms) {
  // Earlier tones play first: wait for this one's turn, looking again every 10 ms. Once the
  // program is ending, a tone still waiting is dropped.
  while (now_playing.load() != ticket) {
    if (past_stop()) return;
    std::this_thread::sleep_for(kPoll);
  }
  if (!past_stop()) play_now(frequency, duration_ms);
  now_playing = ticket + 1;
}

void qx_host_beeper_c::play_now(u32 frequency, u32 duration_ms) {
  std::unique_ptr<qx_host_sound_c> host = make_sound();
  std::string error;
  if (host->pcm_open(kSampleRate, 1, 16, &error) != 0) {
    std::lock_guard<std::mutex> hold(failure_lock);
    if (!failure_seen) failure = error.empty() ? "no sound device" : error;
    failure_seen = true;
    return;
  }
  // A square wave: the level flips every half period.
  const u64 frames = (u64)kSampleRate * duration_ms / 1000;
  std::vector<u8> samples(frames * 2);
  for (u64 k = 0; k < frames; k++) {
    const s16 v = ((k * 2 * frequency / kSampleRate) & 1) ? -kAmplitude : kAmplitude;
    samples[2 * k] = (u8)v;
    samples[2 * k + 1] = (u8)((u16)v >> 8);
  }
  // The thread waits while the tone is heard, as long as it lasts, unless the program is
  // ending: then the rest of the tone is dropped.
  if (host->pcm_write(samples.data(), samples.size(), &error)) {
    while (host->pcm_bytes_played() < host->pcm_bytes_queued() && !past_stop())
      std::this_thread::sleep_for(kPoll);
    if (past_stop()) {
      host->pcm_reset();
    } else {
      host->pcm_drain(&error);
    }
  }
  host->pcm_close();
}
