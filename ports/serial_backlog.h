#pragma once
// The output of a port on a stream (a socket or a pipe) whose peer takes bytes more slowly than
// the guest sends them, or not at all. Nothing here waits for the peer: what the host cannot take
// at once waits in a bounded queue and is pushed on by later calls, and once the queue is full
// further bytes are dropped and counted. So the guest's view of the port, paced by emulated time
// alone, never depends on the peer, and a peer that never reads cannot stop the machine.

#include <cstddef>
#include <vector>

#include "frame/types.h"

class qx_serial_backlog_c {
 public:
  // Bytes that may wait for the peer.
  static constexpr size_t kLimit = 64 * 1024;

  enum result_t {
    SENT,       // taken by the host, or waiting in the queue
    DROPPED,    // the queue was full
    PEER_GONE,  // the connection failed: the byte and everything waiting are dropped
  };

  // Hands `byte` to the stream `fd` behind every byte still waiting.
  result_t send(int fd, u8 byte);
  // Pushes on what waits, as far as the host takes it now.
  void flush(int fd);
  // At the end of the run: gives a peer that reads slowly up to `timeout_ms` of host time to
  // take what waits.
  void finish(int fd, unsigned timeout_ms);

  size_t waiting() const { return count; }
  u64 dropped() const { return dropped_bytes; }

 private:
  bool push_out(int fd);  // false when the connection failed

  std::vector<u8> ring;  // kLimit bytes once the first byte had to wait
  size_t head = 0;
  size_t count = 0;
  u64 dropped_bytes = 0;
};
