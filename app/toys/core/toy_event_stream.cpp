/*
 * Delivers back-end events to listeners that may subscribe, cancel, add events or destroy the
 * stream while being called. Both streams queue events and hand them one by one to a shared
 * listener list; the bus drains its queue inside add, the other one from a scheduled turn. Local
 * copies of the list and the alive flag let a delivery finish after its stream is gone.
 */
#include "toys/core/toy_event_stream.h"

#include "base/callback_error.h"

namespace qv::toys {

namespace detail {

// Ids only grow and entries are appended, so the list stays sorted by id, which deliver relies on.
// An empty listener gets an inactive subscription.
base::Subscription ToyListenerList::add(ToyEventListener listener) {
  if (!listener) return {};
  const std::uint64_t id = nextId_++;
  entries_.push_back(Entry{id, std::make_shared<ToyEventListener>(std::move(listener))});
  return base::Subscription(weak_from_this(), id);
}

void ToyListenerList::unsubscribe(std::uint64_t id) noexcept {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->id == id) {
      entries_.erase(it);
      return;
    }
  }
}

bool ToyListenerList::isSubscribed(std::uint64_t id) const noexcept {
  for (const auto& e : entries_) {
    if (e.id == id) return true;
  }
  return false;
}

void ToyListenerList::deliver(const ToyBackendEvent& event) {
  // Listeners subscribed during this delivery wait for the next event; ones
  // cancelled during it are not called any more.
  const std::uint64_t last = nextId_;
  for (std::size_t i = 0; i < entries_.size();) {
    const Entry& e = entries_[i];
    if (e.id >= last) break;
    const std::uint64_t id = e.id;
    auto fn = e.fn;  // survives the listener cancelling itself
    (*fn)(event);
    // Step past this listener wherever it is now.
    std::size_t next = 0;
    while (next < entries_.size() && entries_[next].id <= id) ++next;
    // The position is searched again because the call may have erased entries. If listener 2 of 1,
    // 2, 3 cancels 1 and itself, only 3 is left and the loop goes on at 0.
    i = next;
  }
}

}  // namespace detail

ToyEventBus::ToyEventBus() : listeners_(std::make_shared<detail::ToyListenerList>()) {}

base::Subscription ToyEventBus::listen(ToyEventListener listener) {
  return listeners_->add(std::move(listener));
}

void ToyEventBus::add(ToyBackendEvent event) {
  if (closed_) return;
  queue_.push_back(std::move(event));
  if (delivering_) return;
  delivering_ = true;
  // The list stays alive while it delivers, even if the bus goes.
  auto listeners = listeners_;
  auto alive = alive_;
  try {
    while (!queue_.empty() && !closed_) {
      ToyBackendEvent next = std::move(queue_.front());
      queue_.pop_front();
      listeners->deliver(next);
      // Once the flag is false the bus is destroyed, so not even delivering_ may be touched.
      if (!*alive) return;
    }
  } catch (...) {
    // Without this reset, later adds would only queue their events.
    if (*alive) delivering_ = false;
    throw;
  }
  delivering_ = false;
}

void ToyEventBus::close() noexcept {
  closed_ = true;
  queue_.clear();
  listeners_->clear();
}

AsyncToyEventStream::AsyncToyEventStream(base::Scheduler& scheduler)
    : scheduler_(scheduler), listeners_(std::make_shared<detail::ToyListenerList>()) {}

base::Subscription AsyncToyEventStream::listen(ToyEventListener listener) {
  return listeners_->add(std::move(listener));
}

void AsyncToyEventStream::emit(ToyBackendEvent event) {
  if (closed_) return;
  queue_.push_back(std::move(event));
  // One pending turn serves all events emitted before it runs.
  if (!turn_.active()) turn_ = scheduler_.after(base::Millis(0), [this] { flush(); });
}

void AsyncToyEventStream::flush() {
  // Events emitted while these are delivered wait for the next turn.
  auto batch = std::move(queue_);
  queue_.clear();
  auto listeners = listeners_;
  auto alive = alive_;
  for (auto& event : batch) {
    try {
      listeners->deliver(event);
    } catch (...) {
      base::reportCurrentException("toy event listener");
    }
    if (!*alive || closed_) return;
  }
  // An emit made by a listener may have found the turn still active and scheduled nothing, so its
  // event gets a turn here.
  if (!queue_.empty() && !closed_ && !turn_.active()) {
    turn_ = scheduler_.after(base::Millis(0), [this] { flush(); });
  }
}

void AsyncToyEventStream::close() noexcept {
  closed_ = true;
  queue_.clear();
  turn_.cancel();
  listeners_->clear();
}

}  // namespace qv::toys
