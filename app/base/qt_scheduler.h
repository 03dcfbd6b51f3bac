#pragma once
#include <cstddef>

#include "base/scheduler.h"

namespace qv::base {

namespace detail {
class QtTimerHost;
}

// Scheduler on the Qt event loop of the thread that creates it (precise Qt
// timers); use it from that thread only. It may be destroyed from inside one
// of its own callbacks; pending timers then never fire.
class QtScheduler final : public Scheduler {
 public:
  QtScheduler();
  ~QtScheduler() override;
  QtScheduler(const QtScheduler&) = delete;
  QtScheduler& operator=(const QtScheduler&) = delete;

  TimerHandle after(Millis delay, std::function<void()> fn) override;
  TimerHandle every(Millis period, std::function<void()> fn) override;

  // Timers that will still fire.
  std::size_t pendingCount() const noexcept;

 private:
  detail::QtTimerHost* host_;
};

}  // namespace qv::base
