/*
 * Suspends a coroutine until a duplicated doorbell descriptor becomes readable or a timer expires,
 * whichever comes first.
 */
#include "engine/bell_wait.h"

#include <unistd.h>

namespace qv::hapticore {

BellWaiter::BellWaiter(const toydev::async::Executor& exec, SharedState& state)
    : state_(state), descriptor_(exec, ::dup(state.bell.fd())), timer_(exec) {}

BellWaiter::~BellWaiter() {
  asio::error_code ignored;
  descriptor_.close(ignored);
}

toydev::async::Task<void> BellWaiter::wait(
    const std::function<bool()>& ready, std::optional<toydev::async::Clock::time_point> deadline) {
  using namespace asio::experimental::awaitable_operators;
  // Arming comes before the ready() test: in the reverse order, work arriving between the two
  // could go unnoticed until the deadline.
  state_.bell.arm();
  if (ready() || (deadline && *deadline <= toydev::async::Clock::now())) {
    state_.bell.disarm();
    co_return;
  }
  // Without a deadline the timer gets the latest time point, which leaves the bell to end the
  // wait.
  timer_.expires_at(deadline.value_or(toydev::async::Clock::time_point::max()));
  co_await (
      descriptor_.async_wait(asio::posix::stream_descriptor::wait_read, toydev::async::use_tuple) ||
      timer_.async_wait(toydev::async::use_tuple));
  state_.bell.disarm();
  state_.bell.drain();
}

}  // namespace qv::hapticore
