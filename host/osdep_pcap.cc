#include "host/osdep_pcap.h"

#include <dlfcn.h>
#include <sys/time.h>

#include <cstring>

// The few libpcap entry points used, declared from the library's documented interface.
namespace {

struct pcap_handle;  // the library's pcap_t
struct pcap_pkthdr_t {
  struct timeval ts;
  u32 caplen;
  u32 len;
};
typedef void (*pcap_handler_fn)(unsigned char *user, const pcap_pkthdr_t *h,
                                const unsigned char *bytes);

const int kErrbufSize = 256;

struct pcap_api_t {
  void *lib = nullptr;
  pcap_handle *(*create)(const char *, char *);
  int (*set_snaplen)(pcap_handle *, int);
  int (*set_promisc)(pcap_handle *, int);
  int (*set_buffer_size)(pcap_handle *, int);
  int (*set_immediate_mode)(pcap_handle *, int);
  int (*activate)(pcap_handle *);
  int (*setnonblock)(pcap_handle *, int, char *);
  int (*dispatch)(pcap_handle *, int, pcap_handler_fn, unsigned char *);
  int (*sendpacket)(pcap_handle *, const unsigned char *, int);
  char *(*geterr)(pcap_handle *);
  const char *(*statustostr)(int);
  void (*close)(pcap_handle *);
} api;

// The system's library folders, tried in order; the soname is fixed.
const char *const kLibraryPaths[] = {"/usr/lib/x86_64-linux-gnu/libpcap.so.0.8",
                                     "/lib/x86_64-linux-gnu/libpcap.so.0.8",
                                     "/usr/lib/aarch64-linux-gnu/libpcap.so.0.8",
                                     "/usr/lib64/libpcap.so.0.8",
                                     "/lib64/libpcap.so.0.8",
                                     "/usr/lib/libpcap.so.0.8",
                                     "/lib/libpcap.so.0.8"};

template <class Fn>
bool bind(Fn &fn, const char *name, std::string *why) {
  fn = reinterpret_cast<Fn>(dlsym(api.lib, name));
  if (fn == nullptr && why) *why = std::string("libpcap lacks ") + name;
  return fn != nullptr;
}

struct dispatch_ctx_t {
  osdep_pcap_frame_fn fn;
  void *arg;
};

void on_frame(unsigned char *user, const pcap_pkthdr_t *h, const unsigned char *bytes) {
  const dispatch_ctx_t *ctx = reinterpret_cast<const dispatch_ctx_t *>(user);
  ctx->fn(ctx->arg, bytes, h->caplen);
}

}  // namespace

struct osdep_pcap_t {
  pcap_handle *handle;
};

bool osdep_pcap_load(std::string *why) {
  if (api.lib != nullptr) return true;
  for (const char *path : kLibraryPaths) {
    api.lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (api.lib != nullptr) break;
  }
  if (api.lib == nullptr) {
    if (why) *why = "libpcap.so.0.8 is not installed (package libpcap0.8)";
    return false;
  }
  bool ok =
      bind(api.create, "pcap_create", why) && bind(api.set_snaplen, "pcap_set_snaplen", why) &&
      bind(api.set_promisc, "pcap_set_promisc", why) &&
      bind(api.set_buffer_size, "pcap_set_buffer_size", why) &&
      bind(api.set_immediate_mode, "pcap_set_immediate_mode", why) &&
      bind(api.activate, "pcap_activate", why) && bind(api.setnonblock, "pcap_setnonblock", why) &&
      bind(api.dispatch, "pcap_dispatch", why) && bind(api.sendpacket, "pcap_sendpacket", why) &&
      bind(api.geterr, "pcap_geterr", why) && bind(api.statustostr, "pcap_statustostr", why) &&
      bind(api.close, "pcap_close", why);
  if (!ok) {
    dlclose(api.lib);
    api.lib = nullptr;
  }
  return ok;
}

osdep_pcap_t *osdep_pcap_open(const char *device, int buffer_size, std::string *why) {
  if (!osdep_pcap_load(why)) return nullptr;
  char errbuf[kErrbufSize] = "";
  pcap_handle *h = api.create(device, errbuf);
  if (h == nullptr) {
    if (why) *why = errbuf;
    return nullptr;
  }
  api.set_snaplen(h, 65535);
  api.set_promisc(h, 1);
  api.set_buffer_size(h, buffer_size);
  api.set_immediate_mode(h, 1);
  int rc = api.activate(h);
  if (rc < 0) {
    if (why) *why = std::string(api.statustostr(rc)) + ": " + api.geterr(h);
    api.close(h);
    return nullptr;
  }
  if (api.setnonblock(h, 1, errbuf) < 0) {
    if (why) *why = errbuf;
    api.close(h);
    return nullptr;
  }
  return new osdep_pcap_t{h};
}

int osdep_pcap_dispatch(osdep_pcap_t *p, osdep_pcap_frame_fn fn, void *arg) {
  dispatch_ctx_t ctx{fn, arg};
  return api.dispatch(p->handle, -1, on_frame, reinterpret_cast<unsigned char *>(&ctx));
}

bool osdep_pcap_send(osdep_pcap_t *p, const u8 *frame, unsigned len, std::string *why) {
  if (api.sendpacket(p->handle, frame, (int)len) == 0) return true;
  if (why) *why = api.geterr(p->handle);
  return false;
}

void osdep_pcap_close(osdep_pcap_t *p) {
  if (p == nullptr) return;
  api.close(p->handle);
  delete p;
}
