#include "host/osdep_sound.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

// The few libasound entry points used, resolved by name from the shared library.
struct alsa_api_t {
  int (*pcm_open)(void **pcm, const char *name, int stream, int mode);
  int (*pcm_set_params)(void *pcm, int format, int access, unsigned channels, unsigned rate,
                        int soft_resample, unsigned latency);
  long (*pcm_writei)(void *pcm, const void *buffer, unsigned long frames);
  int (*pcm_delay)(void *pcm, long *delay);
  int (*pcm_recover)(void *pcm, int err, int silent);
  int (*pcm_drop)(void *pcm);
  int (*pcm_drain)(void *pcm);
  int (*pcm_nonblock)(void *pcm, int nonblock);
  int (*pcm_prepare)(void *pcm);
  int (*pcm_close)(void *pcm);
  int (*rawmidi_open)(void **in, void **out, const char *name, int mode);
  long (*rawmidi_write)(void *rmidi, const void *buffer, size_t size);
  int (*rawmidi_drop)(void *rmidi);
  int (*rawmidi_close)(void *rmidi);
  const char *(*strerror)(int err);
  int (*set_error_handler)(void (*handler)(const char *, int, const char *, int, const char *,
                                           ...));
};

const int kStreamPlayback = 0;
const int kPcmNonblock = 1;
const int kFormatU8 = 1;
const int kFormatS16LE = 2;
const int kAccessRwInterleaved = 3;
const int kRawmidiNonblock = 2;
const unsigned kLatencyUsec = 200000;

// ALSA's own error printing would land on the console; the module reports failures itself.
void quiet_alsa_errors(const char *, int, const char *, int, const char *, ...) {}

template <typename F>
bool resolve(void *lib, const char *name, F *fn) {
  *fn = reinterpret_cast<F>(dlsym(lib, name));
  return *fn != nullptr;
}

alsa_api_t *load_alsa() {
  static alsa_api_t api;
  void *lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  bool ok = resolve(lib, "snd_pcm_open", &api.pcm_open) &&
            resolve(lib, "snd_pcm_set_params", &api.pcm_set_params) &&
            resolve(lib, "snd_pcm_writei", &api.pcm_writei) &&
            resolve(lib, "snd_pcm_delay", &api.pcm_delay) &&
            resolve(lib, "snd_pcm_recover", &api.pcm_recover) &&
            resolve(lib, "snd_pcm_drop", &api.pcm_drop) &&
            resolve(lib, "snd_pcm_drain", &api.pcm_drain) &&
            resolve(lib, "snd_pcm_nonblock", &api.pcm_nonblock) &&
            resolve(lib, "snd_pcm_prepare", &api.pcm_prepare) &&
            resolve(lib, "snd_pcm_close", &api.pcm_close) &&
            resolve(lib, "snd_rawmidi_open", &api.rawmidi_open) &&
            resolve(lib, "snd_rawmidi_write", &api.rawmidi_write) &&
            resolve(lib, "snd_rawmidi_drop", &api.rawmidi_drop) &&
            resolve(lib, "snd_rawmidi_close", &api.rawmidi_close) &&
            resolve(lib, "snd_strerror", &api.strerror) &&
            resolve(lib, "snd_lib_error_set_handler", &api.set_error_handler);
  if (!ok) {
    dlclose(lib);
    return nullptr;
  }
  api.set_error_handler(quiet_alsa_errors);
  return &api;
}

// Loaded once, by whichever thread comes first (the speaker's beep threads and the simulation
// thread both open streams).
alsa_api_t *alsa() {
  static alsa_api_t *const api = load_alsa();
  return api;
}

class alsa_sound_c : public qx_host_sound_c {
 public:
  explicit alsa_sound_c(const char *pcm_device) : pcm_device(pcm_device) {}
  ~alsa_sound_c() override {
    pcm_close();
    midi_close();
  }

  int pcm_open(unsigned rate, unsigned channels, unsigned bits, std::string *error) override {
    pcm_close();
    alsa_api_t *api = alsa();
    if (!api) {
      *error = "libasound.so.2 is not available";
      return -ENOENT;
    }
    int rc = api->pcm_open(&pcm, pcm_device.c_str(), kStreamPlayback, kPcmNonblock);
    if (rc < 0) {
      pcm = nullptr;
      *error = api->strerror(rc);
      return rc;
    }
    rc = api->pcm_set_params(pcm, bits == 16 ? kFormatS16LE : kFormatU8, kAccessRwInterleaved,
                             channels, rate, 0, kLatencyUsec);
    if (rc < 0) {
      *error = api->strerror(rc);
      api->pcm_close(pcm);
      pcm = nullptr;
      return rc;
    }
    frame_bytes = channels * (bits / 8);
    pending.clear();
    return 0;
  }

  bool pcm_is_open() const override { return pcm != nullptr; }

  bool pcm_write(const u8 *data, size_t length, std::string *error) override {
    if (!pcm) {
      *error = "not open";
      return false;
    }
    pending.insert(pending.end(), data, data + length);
    total += length;
    return push(error);
  }

  u64 pcm_bytes_queued() const override { return total; }

  u64 pcm_bytes_played() override {
    if (!pcm) return total;
    std::string ignored;
    push(&ignored);
    long delay = 0;
    if (alsa()->pcm_delay(pcm, &delay) < 0 || delay < 0) delay = 0;
    u64 queued = (u64)delay * frame_bytes + pending.size();
    return queued > total ? 0 : total - queued;
  }

  bool pcm_drain(std::string *error) override {
    if (!pcm) {
      *error = "not open";
      return false;
    }
    // In blocking mode the device takes the whole queue, and the drain returns once it played;
    // the stream is then prepared for more.
    alsa()->pcm_nonblock(pcm, 0);
    bool ok = push(error);
    if (ok) {
      int rc = alsa()->pcm_drain(pcm);
      if (rc < 0) {
        *error = alsa()->strerror(rc);
        ok = false;
      }
    }
    alsa()->pcm_nonblock(pcm, 1);
    alsa()->pcm_prepare(pcm);
    return ok;
  }

  void pcm_reset() override {
    if (!pcm) return;
    alsa()->pcm_drop(pcm);
    alsa()->pcm_recover(pcm, -EPIPE, 1);
    pending.clear();
  }

  void pcm_close() override {
    if (!pcm) return;
    alsa()->pcm_close(pcm);
    pcm = nullptr;
    pending.clear();
  }

  bool midi_open(std::string *error) override {
    midi_close();
    alsa_api_t *api = alsa();
    if (!api) {
      *error = "libasound.so.2 is not available";
      return false;
    }
    int rc = api->rawmidi_open(nullptr, &midi, "default", kRawmidiNonblock);
    if (rc < 0) {
      midi = nullptr;
      *error = api->strerror(rc);
      return false;
    }
    midi_pending.clear();
    return true;
  }

  bool midi_write(const u8 *data, size_t length) override {
    if (!midi) return false;
    midi_pending.insert(midi_pending.end(), data, data + length);
    return midi_push();
  }

  bool midi_busy() override {
    if (midi) midi_push();
    return !midi_pending.empty();
  }

  void midi_reset() override {
    if (midi) alsa()->rawmidi_drop(midi);
    midi_pending.clear();
  }

  bool midi_close() override {
    if (!midi) return false;
    int rc = alsa()->rawmidi_close(midi);
    midi = nullptr;
    midi_pending.clear();
    return rc == 0;
  }

 private:
  // Hands the device as many whole frames of the queue as it takes now.
  bool push(std::string *error) {
    while (pending.size() >= frame_bytes) {
      long frames = alsa()->pcm_writei(pcm, pending.data(), pending.size() / frame_bytes);
      if (frames == -EAGAIN) return true;
      if (frames < 0) {
        // An underrun (or a suspend) is recovered; the stream then goes on.
        if (alsa()->pcm_recover(pcm, (int)frames, 1) < 0) {
          *error = alsa()->strerror((int)frames);
          return false;
        }
        continue;
      }
      size_t bytes = (size_t)frames * frame_bytes;
      pending.erase(pending.begin(), pending.begin() + (long)bytes);
      if (frames == 0) break;
    }
    return true;
  }

  bool midi_push() {
    while (!midi_pending.empty()) {
      long n = alsa()->rawmidi_write(midi, midi_pending.data(), midi_pending.size());
      if (n == -EAGAIN || n == 0) return true;
      if (n < 0) {
        midi_pending.clear();
        return false;
      }
      midi_pending.erase(midi_pending.begin(), midi_pending.begin() + n);
    }
    return true;
  }

  std::string pcm_device;
  void *pcm = nullptr;
  unsigned frame_bytes = 1;
  std::vector<u8> pending;
  u64 total = 0;  // bytes ever queued; all but those still pending or in the device are played
  void *midi = nullptr;
  std::vector<u8> midi_pending;
};

}  // namespace

qx_host_sound_c *qx_new_host_sound(const char *pcm_device) {
  return new alsa_sound_c(pcm_device);
}
