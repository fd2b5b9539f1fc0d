/*
 * Keeps a port's output in order without waiting for the peer. New bytes go straight to the host
 * only when nothing older waits; otherwise they join a ring that later sends, flushes and the
 * final finish drain through one shared routine.
 */
#include "ports/serial_backlog.h"

#include <chrono>

#include "host/osdep_serial.h"

bool qx_serial_backlog_c::push_out(int fd) {
  while (count != 0) {
    // The waiting bytes up to the ring's end, then those from its start.
    const size_t run = head + count <= kLimit ? count : kLimit - head;
    const long taken = qx_stream_send(fd, &ring[head], run);
    if (taken < 0) {
      head = count = 0;
      return false;
    }
    if (taken == 0) return true;
    head = (head + (size_t)taken) % kLimit;
    count -= (size_t)taken;
  }
  head = 0;
  return true;
}

qx_serial_backlog_c::result_t qx_serial_backlog_c::send(int fd, u8 byte) {
  if (!push_out(fd)) return PEER_GONE;
  if (count == 0) {
    const long taken = qx_stream_send(fd, &byte, 1);
    if (taken < 0) return PEER_GONE;
    if (taken == 1) return SENT;
  }
  if (count == kLimit) {
    dropped_bytes++;
    return DROPPED;
  }
  // The ring gets its memory only when a byte first has to wait.
  if (ring.empty()) ring.resize(kLimit);
  ring[(head + count) % kLimit] = byte;
  count++;
  return SENT;
}

void qx_serial_backlog_c::flush(int fd) {
  if (count != 0) push_out(fd);
}

void qx_serial_backlog_c::finish(int fd, unsigned timeout_ms) {
  using clock = std::chrono::steady_clock;
  const clock::time_point end = clock::now() + std::chrono::milliseconds(timeout_ms);
  // The count is tested again after the push so that an emptied queue ends the loop without a
  // wait.
  while (count != 0 && push_out(fd) && count != 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now());
    if (left.count() <= 0 || !qx_stream_wait_writable(fd, (unsigned)left.count())) break;
  }
}
