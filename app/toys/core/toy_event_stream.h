// The streams that carry back-end events, and a closable broadcast for the
// engine's own notifications.
//
// `ToyEventBus` is the synchronous bus of the retrying wrapper and the demo
// back end: first in, first out, never nested, and a listener's exception
// reaches whoever added the event (base::Broadcast reports and goes on, so
// the bus is its own class). `AsyncToyEventStream` is what the native and
// faulted back ends publish through: each event reaches the listeners one
// loop turn after it was emitted.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/broadcast.h"
#include "base/scheduler.h"
#include "base/subscription.h"
#include "toys/core/toy_events.h"

namespace qv::toys {

using ToyEventListener = std::function<void(const ToyBackendEvent&)>;

// What a back end's `events` hands out. Listeners run in the order they
// subscribed; one that subscribes during a delivery gets the next event.
class ToyEventStream {
 public:
  virtual ~ToyEventStream() = default;
  virtual base::Subscription listen(ToyEventListener listener) = 0;
};

namespace detail {

// The listeners of one stream, in subscription order.
class ToyListenerList final : public base::detail::ListenerRegistry,
                              public std::enable_shared_from_this<ToyListenerList> {
 public:
  base::Subscription add(ToyEventListener listener);
  void unsubscribe(std::uint64_t id) noexcept override;
  bool isSubscribed(std::uint64_t id) const noexcept override;
  // Calls every listener subscribed now; an exception stops the delivery
  // and leaves it to the caller.
  void deliver(const ToyBackendEvent& event);
  void clear() noexcept { entries_.clear(); }

 private:
  struct Entry {
    std::uint64_t id;
    std::shared_ptr<ToyEventListener> fn;
  };
  std::vector<Entry> entries_;
  std::uint64_t nextId_ = 1;
};

}  // namespace detail

class ToyEventBus final : public ToyEventStream {
 public:
  ToyEventBus();
  ~ToyEventBus() override { *alive_ = false; }
  ToyEventBus(const ToyEventBus&) = delete;
  ToyEventBus& operator=(const ToyEventBus&) = delete;

  base::Subscription listen(ToyEventListener listener) override;

  // Queues the event and, unless a delivery is running (the event was added
  // from a listener), delivers the queue. A listener's exception leaves
  // here; the events still queued go out with the next add. Dropped once
  // closed.
  void add(ToyBackendEvent event);
  // Drops every queued event; later adds are dropped too.
  void close() noexcept;
  bool closed() const noexcept { return closed_; }

 private:
  std::shared_ptr<detail::ToyListenerList> listeners_;
  std::deque<ToyBackendEvent> queue_;
  bool delivering_ = false;
  bool closed_ = false;
  // A listener may destroy the bus while it delivers.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class AsyncToyEventStream final : public ToyEventStream {
 public:
  explicit AsyncToyEventStream(base::Scheduler& scheduler);
  ~AsyncToyEventStream() override { *alive_ = false; }
  AsyncToyEventStream(const AsyncToyEventStream&) = delete;
  AsyncToyEventStream& operator=(const AsyncToyEventStream&) = delete;

  base::Subscription listen(ToyEventListener listener) override;
  // Delivered on a later loop turn, in emit order; a listener's exception is
  // reported and the others still run.
  void emit(ToyBackendEvent event);
  // Drops what is not delivered yet; later emits are dropped too.
  void close() noexcept;
  bool closed() const noexcept { return closed_; }

 private:
  void flush();

  base::Scheduler& scheduler_;
  std::shared_ptr<detail::ToyListenerList> listeners_;
  std::deque<ToyBackendEvent> queue_;
  base::TimerHandle turn_;
  bool closed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A base::Broadcast that can be closed: afterwards nothing is delivered and
// new listeners get an inactive subscription.
template <class T = void>
class EventStream {
 public:
  using Listener = typename base::Broadcast<T>::Listener;

  EventStream() : broadcast_(std::make_unique<base::Broadcast<T>>()) {}
  base::Subscription subscribe(Listener fn) {
    return broadcast_ ? broadcast_->subscribe(std::move(fn)) : base::Subscription{};
  }
  template <class... A>
  void emit(const A&... value) {
    if (broadcast_) broadcast_->emit(value...);
  }
  void close() noexcept { broadcast_.reset(); }
  bool closed() const noexcept { return !broadcast_; }

 private:
  std::unique_ptr<base::Broadcast<T>> broadcast_;
};

}  // namespace qv::toys
