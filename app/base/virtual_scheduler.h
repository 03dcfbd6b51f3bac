#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "base/scheduler.h"
#include "base/virtual_clock.h"

namespace qv::base {

// Scheduler on virtual time: nothing runs until advance(). Minutes of timed
// behaviour then run in a blink, deterministically:
//  - due timers run in time order; timers due at the same time run in the
//    order they were scheduled (a periodic timer's next occurrence counts as
//    scheduled when its previous occurrence starts);
//  - while a timer runs, the clock reads its due time;
//  - timers scheduled by callbacks during advance() run in the same call if
//    they fall due within it (a zero delay runs after the other timers due
//    at that instant).
class VirtualScheduler final : public Scheduler {
 public:
  // Uses a clock of its own (see clock()).
  VirtualScheduler();
  // Uses and moves the given clock, which must outlive the scheduler.
  explicit VirtualScheduler(VirtualClock& clock);
  ~VirtualScheduler() override;
  VirtualScheduler(const VirtualScheduler&) = delete;
  VirtualScheduler& operator=(const VirtualScheduler&) = delete;

  TimerHandle after(Millis delay, std::function<void()> fn) override;
  TimerHandle every(Millis period, std::function<void()> fn) override;

  // Moves time forward by `by`, running every timer that falls due, then
  // leaves the clock at start + by. advance(0ms) runs what is due now.
  // Called from inside a callback it only extends the running advance.
  void advance(Millis by);

  VirtualClock& clock() noexcept { return *clock_; }
  // Timers that will still fire.
  std::size_t pendingCount() const noexcept { return queue_.size(); }

 private:
  class Entry;
  using Key = std::pair<std::int64_t, std::uint64_t>;  // due time, scheduling order

  TimerHandle schedule(std::int64_t delayMs, std::int64_t periodMs, std::function<void()> fn);
  void enqueue(const std::shared_ptr<Entry>& entry, std::int64_t dueMs);
  void remove(Entry& entry) noexcept;

  std::unique_ptr<VirtualClock> ownClock_;
  VirtualClock* clock_;
  std::map<Key, std::shared_ptr<Entry>> queue_;
  std::uint64_t nextSeq_ = 0;
  bool advancing_ = false;
  std::int64_t targetMs_ = 0;
};

}  // namespace qv::base
