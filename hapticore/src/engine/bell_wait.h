#pragma once

#include <asio/posix/stream_descriptor.hpp>
#include <functional>
#include <optional>

#include "engine/shared_state.h"
#include "toydev/async.h"

namespace qv::hapticore {

// Waits on an engine's doorbell from a task of the engine's strand.
class BellWaiter {
 public:
  BellWaiter(const toydev::async::Executor& exec, SharedState& state);
  ~BellWaiter();

  // Returns at once when ready() holds after arming; otherwise when the bell
  // rings or the deadline passes. ready() is checked again by the caller.
  toydev::async::Task<void> wait(const std::function<bool()>& ready,
                                 std::optional<toydev::async::Clock::time_point> deadline);

 private:
  SharedState& state_;
  asio::posix::stream_descriptor descriptor_;
  asio::steady_timer timer_;
};

}  // namespace qv::hapticore
