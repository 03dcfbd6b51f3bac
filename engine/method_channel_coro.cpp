/*
 * Turns a callback-style method call into one a coroutine can await. The reply callback and the
 * awaiter share one Pending through shared_ptr, so the state stays valid whichever side is
 * released first. The callback stores the response, then resumes the coroutine, whose await_resume
 * moves it out.
 */
#include "engine/method_channel_coro.h"

#include <coroutine>
#include <optional>

namespace qv::engine {
namespace {

struct Pending {
  std::optional<MethodResponse> response;
  std::coroutine_handle<> waiter;
};

struct ResponseAwaiter {
  std::shared_ptr<Pending> pending;
  bool await_ready() const noexcept { return pending->response.has_value(); }
  void await_suspend(std::coroutine_handle<> h) noexcept { pending->waiter = h; }
  MethodResponse await_resume() { return std::move(*pending->response); }
};

}  // namespace

QCoro::Task<MethodResponse> invokeMethodAsync(MethodChannel& channel, std::string method,
                                              EncodableValue arguments) {
  auto pending = std::make_shared<Pending>();
  channel.invokeMethod(method, std::move(arguments), [pending](MethodResponse r) {
    pending->response = std::move(r);
    // A null handle means nobody is suspended yet; await_ready then finds the stored response and
    // skips suspension.
    if (auto h = std::exchange(pending->waiter, {})) h.resume();
  });
  // A named awaiter: g++ 12 may destroy a temporary awaiter with a
  // non-trivial destructor twice.
  ResponseAwaiter awaiter{pending};
  MethodResponse response = co_await awaiter;
  co_return response;
}

}  // namespace qv::engine
