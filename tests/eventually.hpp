// Waiting in tests for work that background threads (or other processes) do in their own time.
// A test waits for a condition, never for a fixed time: a loaded machine (the sanitized suite
// run with one test per core, beside other builds) can be many times slower than a quiet one.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testing_wait {

// How long a condition may take before the test gives up. A condition that holds ends the wait
// at once, so only a failing test ever waits this long; it stays well inside the 300 s that
// CTest gives each test.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(60);

// Polls `done` every `interval` for up to `patience`; true once it holds.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds patience = kPatience,
                       std::chrono::milliseconds interval = std::chrono::milliseconds(5)) {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= give_up) return done();
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace testing_wait
