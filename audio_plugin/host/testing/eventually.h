#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qv::audio::testing {

// Waits until done() holds, looking every 5 ms; false when the time is up.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(4000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace qv::audio::testing
