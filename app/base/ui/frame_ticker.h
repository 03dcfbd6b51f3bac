// The product's one frame ticker: a 16 ms period on a Scheduler, elapsed
// time in microseconds on the monotonic clock, no ticks while its widget
// is hidden, and manual ticks in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/scheduler.h"

class QObject;

namespace qv::base {
class Clock;
}

namespace qv::ui {

class FrameTicker {
 public:
  static constexpr base::Millis kPeriod{16};
  using OnTick = std::function<void(double elapsedMs)>;

  // On the Qt loop and the system's monotonic clock.
  FrameTicker(QObject* owner, OnTick onTick);
  FrameTicker(QObject* owner, base::Scheduler& scheduler, const base::Clock& clock, OnTick onTick);
  ~FrameTicker();
  FrameTicker(const FrameTicker&) = delete;
  FrameTicker& operator=(const FrameTicker&) = delete;

  // Elapsed time restarts at 0 on every start.
  void start();
  void stop();
  bool running() const noexcept { return running_; }
  // Since the last start; 0 when stopped.
  std::int64_t elapsedUs() const noexcept;
  // A manual ticker never arms its timer: the test calls tickAt.
  void setManual(bool manual);
  void tickAt(double elapsedMs);
  // While hidden the timer is off; the elapsed time keeps running.
  bool hidden() const noexcept { return hidden_; }
  // The time between ticks (kPeriod unless set); a running ticker re-arms.
  void setPeriod(base::Millis period);
  base::Millis period() const noexcept { return period_; }

 private:
  class Watch;
  void arm();
  void tick();
  void setHidden(bool hidden);

  std::unique_ptr<base::Scheduler> ownScheduler_;
  base::Scheduler& scheduler_;
  const base::Clock& clock_;
  OnTick onTick_;
  std::unique_ptr<Watch> watch_;
  base::TimerHandle timer_;
  std::int64_t startUs_ = 0;
  base::Millis period_ = kPeriod;
  bool running_ = false;
  bool manual_ = false;
  bool hidden_ = false;
};

}  // namespace qv::ui
