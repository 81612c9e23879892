// Waiting in tests for work that background threads do in their own time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testing_wait {

// Polls `done` every 5 ms for up to 10 s; true once it holds.
inline bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace testing_wait
