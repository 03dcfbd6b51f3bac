#include "lean/lean_drain_scheduler.h"

#include <utility>

#include "base/thread_safe_poster.h"

namespace qv::lean {

struct LeanDrainScheduler::Cell {
  base::ThreadSafePoster* poster;
  std::weak_ptr<bool> alive;
  LeanDrainScheduler* owner;
};

LeanDrainScheduler::LeanDrainScheduler(base::ThreadSafePoster& poster, std::function<void()> drain)
    : poster_(poster), drain_(std::move(drain)), cell_(new Cell{&poster, alive_, this}) {}

LeanDrainScheduler::~LeanDrainScheduler() {
  freeCell();
}

void LeanDrainScheduler::notified(void* user) {
  auto* cell = static_cast<Cell*>(user);
  // The posted call is a loop turn of its own: the drain runs in it rather
  // than in one more turn queued from there.
  cell->poster->post([alive = cell->alive, owner = cell->owner] {
    if (alive.lock()) owner->drainNow();
  });
}

void LeanDrainScheduler::drainNow() {
  // A drain already queued reads what this notification announced.
  if (stopped_ || scheduled_) return;
  drain_();
}

void LeanDrainScheduler::schedule() {
  if (stopped_ || scheduled_) return;
  scheduled_ = true;
  poster_.post([alive = std::weak_ptr<bool>(alive_), this] {
    if (!alive.lock()) return;
    scheduled_ = false;
    if (!stopped_) drain_();
  });
}

void LeanDrainScheduler::stop() noexcept {
  stopped_ = true;
}

void LeanDrainScheduler::freeCell() noexcept {
  delete std::exchange(cell_, nullptr);
  alive_.reset();
}

}  // namespace qv::lean
