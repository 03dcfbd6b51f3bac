#pragma once
// Where callbacks that must not throw (timer callbacks, listeners, slots,
// detached tasks) send the exception they ended with.
#include <functional>
#include <string_view>
#include <utility>

namespace qv::base {

// where: what was running ("timer", "broadcast listener", ...); what: the
// exception's message, or "unknown exception".
using CallbackErrorHandler = std::function<void(std::string_view where, std::string_view what)>;

// Process-wide, like a log sink. An empty handler restores the default, which
// writes one line to stderr. Returns the handler it replaces (empty when that
// was the default).
CallbackErrorHandler setCallbackErrorHandler(CallbackErrorHandler handler);

void reportCallbackError(std::string_view where, std::string_view what) noexcept;

// Reports the exception being handled; call it only inside a catch block.
void reportCurrentException(std::string_view where) noexcept;

// Runs fn and reports instead of letting an exception out.
template <typename F>
void guardedCall(std::string_view where, F&& fn) noexcept {
  try {
    std::forward<F>(fn)();
  } catch (...) {
    reportCurrentException(where);
  }
}

// Installs a handler for a scope (tests mostly) and puts the previous one back.
class ScopedCallbackErrorHandler {
 public:
  explicit ScopedCallbackErrorHandler(CallbackErrorHandler handler)
      : previous_(setCallbackErrorHandler(std::move(handler))) {}
  ~ScopedCallbackErrorHandler() { setCallbackErrorHandler(std::move(previous_)); }
  ScopedCallbackErrorHandler(const ScopedCallbackErrorHandler&) = delete;
  ScopedCallbackErrorHandler& operator=(const ScopedCallbackErrorHandler&) = delete;

 private:
  CallbackErrorHandler previous_;
};

}  // namespace qv::base
