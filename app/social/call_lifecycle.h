// Whether the application is in front, as the friend-call media needs to
// know: the engine's lifecycle events as far as they were reported.
#pragma once

#include <functional>
#include <optional>

#include "base/broadcast.h"

namespace qv::chats {

enum class AppLifecycle { resumed, paused, hidden };

class CallLifecycle {
 public:
  virtual ~CallLifecycle() = default;
  // None until the platform reported a state.
  virtual std::optional<AppLifecycle> state() const = 0;
  // Calls back at every resume while the subscription lives.
  virtual base::Subscription onResumed(std::function<void()> callback) = 0;
};

// The events as the composition root hands them on.
class LifecycleTracker final : public CallLifecycle {
 public:
  void note(AppLifecycle state) {
    state_ = state;
    if (state == AppLifecycle::resumed) resumed_.emit();
  }
  std::optional<AppLifecycle> state() const override { return state_; }
  base::Subscription onResumed(std::function<void()> callback) override {
    return resumed_.subscribe(std::move(callback));
  }

 private:
  std::optional<AppLifecycle> state_;
  base::Broadcast<> resumed_;
};

}  // namespace qv::chats
