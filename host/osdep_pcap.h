#pragma once
// Host packet capture for the capture network back end: libpcap, loaded at run time from the
// system's library folders by its fixed soname (never from the current folder or a search path
// the environment can change). Without the library, open fails with the reason and the back end
// leaves the card unplugged.

#include <string>

#include "frame/types.h"

struct osdep_pcap_t;

// Called once for each captured frame with the captured bytes.
typedef void (*osdep_pcap_frame_fn)(void *arg, const u8 *frame, unsigned caplen);

// Loads libpcap; false with the reason in `why` when it is not installed.
bool osdep_pcap_load(std::string *why);

// Opens the host adapter `device` promiscuous, with a kernel buffer of `buffer_size` bytes, in
// immediate mode and non-blocking; null with the library's reason in `why` on failure.
osdep_pcap_t *osdep_pcap_open(const char *device, int buffer_size, std::string *why);

// Hands every frame waiting now to `fn`, without waiting; the number of frames, or -1.
int osdep_pcap_dispatch(osdep_pcap_t *p, osdep_pcap_frame_fn fn, void *arg);

// Sends one frame; false with the reason in `why`.
bool osdep_pcap_send(osdep_pcap_t *p, const u8 *frame, unsigned len, std::string *why);

void osdep_pcap_close(osdep_pcap_t *p);
