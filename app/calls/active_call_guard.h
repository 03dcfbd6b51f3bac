// Ends whatever the application is doing (a live room, a stream, a direct
// peer call) before a friend call starts, but never a running friend call.
#pragma once

#include <QCoroTask>

#include <functional>
#include <optional>

namespace qv::calls {

// Activity: the application's current-activity record, with a `kind`
// member; FriendsCall: the kind of a friend call.
template <class Activity, auto FriendsCall>
class ActiveCallGuard {
 public:
  using Current = std::function<std::optional<Activity>()>;
  using End = std::function<QCoro::Task<>(const Activity&)>;

  ActiveCallGuard(Current currentActivity, End endActivity)
      : current_(std::move(currentActivity)), end_(std::move(endActivity)) {}

  QCoro::Task<> endConflicting() {
    const std::optional<Activity> activity = current_ ? current_() : std::nullopt;
    if (!activity || activity->kind == FriendsCall) co_return;
    co_await end_(*activity);
  }

 private:
  Current current_;
  End end_;
};

}  // namespace qv::calls
