#pragma once
// A bounded wait for something a program under test does.

#include <chrono>
#include <thread>

namespace test_support {

// True as soon as `done()` is; false when it is still false after `ms` milliseconds.
template <typename F>
inline bool wait_for(F done, int ms = 5000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace test_support
