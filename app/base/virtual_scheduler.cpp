#include "base/virtual_scheduler.h"

#include <algorithm>

#include "base/callback_error.h"

namespace qv::base {

class VirtualScheduler::Entry final : public detail::TimerEntry {
 public:
  Entry(VirtualScheduler* owner, std::int64_t periodMs, std::function<void()> fn)
      : owner(owner), periodMs(periodMs), fn(std::move(fn)) {}

  void cancel() noexcept override {
    if (owner && queued) owner->remove(*this);
  }
  bool pending() const noexcept override { return owner && queued; }

  VirtualScheduler* owner;      // null once the scheduler is gone
  const std::int64_t periodMs;  // 0 for one-shot timers
  std::function<void()> fn;
  Key key{};
  bool queued = false;
};

VirtualScheduler::VirtualScheduler()
    : ownClock_(std::make_unique<VirtualClock>()), clock_(ownClock_.get()) {}

VirtualScheduler::VirtualScheduler(VirtualClock& clock) : clock_(&clock) {}

VirtualScheduler::~VirtualScheduler() {
  for (auto& [key, entry] : queue_) entry->owner = nullptr;
  // Callbacks' captures may cancel other timers as they are destroyed; with
  // every owner cleared that is a no-op, and the map is no longer ours.
  auto doomed = std::move(queue_);
  queue_.clear();
}

TimerHandle VirtualScheduler::after(Millis delay, std::function<void()> fn) {
  return schedule(std::max<std::int64_t>(delay.count(), 0), 0, std::move(fn));
}

TimerHandle VirtualScheduler::every(Millis period, std::function<void()> fn) {
  const std::int64_t p = std::max<std::int64_t>(period.count(), 1);
  return schedule(p, p, std::move(fn));
}

TimerHandle VirtualScheduler::schedule(std::int64_t delayMs, std::int64_t periodMs,
                                       std::function<void()> fn) {
  if (!fn) return TimerHandle{};
  auto entry = std::make_shared<Entry>(this, periodMs, std::move(fn));
  enqueue(entry, clock_->monotonicMs() + delayMs);
  return TimerHandle(entry);
}

void VirtualScheduler::enqueue(const std::shared_ptr<Entry>& entry, std::int64_t dueMs) {
  entry->key = Key{dueMs, nextSeq_++};
  queue_.emplace(entry->key, entry);
  entry->queued = true;
}

void VirtualScheduler::remove(Entry& entry) noexcept {
  auto it = queue_.find(entry.key);
  if (it == queue_.end()) return;
  entry.queued = false;
  // Erase before the entry (and its callback's captures) can be destroyed.
  auto keep = std::move(it->second);
  queue_.erase(it);
}

namespace {

// To the start of the millisecond `ms` exactly, also when a test moved the
// clock by microseconds in between.
void moveTo(VirtualClock& clock, std::int64_t ms) {
  clock.advance(Micros{ms * 1000 - clock.monotonicUs()});
}

}  // namespace

void VirtualScheduler::advance(Millis by) {
  const std::int64_t target = clock_->monotonicMs() + std::max<std::int64_t>(by.count(), 0);
  if (advancing_) {
    targetMs_ = std::max(targetMs_, target);
    return;
  }
  advancing_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{advancing_};
  targetMs_ = target;
  while (!queue_.empty() && queue_.begin()->first.first <= targetMs_) {
    auto it = queue_.begin();
    std::shared_ptr<Entry> entry = std::move(it->second);
    queue_.erase(it);
    entry->queued = false;
    const std::int64_t due = entry->key.first;
    moveTo(*clock_, due);
    if (entry->periodMs > 0) enqueue(entry, due + entry->periodMs);
    // `entry` keeps the callback alive even if it cancels itself.
    guardedCall("timer", entry->fn);
  }
  moveTo(*clock_, targetMs_);
}

}  // namespace qv::base
