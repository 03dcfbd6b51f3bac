#pragma once
// Broadcast<T>: a synchronous event stream with RAII subscriptions.
//
// Delivery order: listeners are called in the order they subscribed. An
// emit() made while the same Broadcast is delivering (a listener emitting
// again, directly or further down) is queued and delivered, in emit order,
// once the current event has reached every listener, before the outermost
// emit() returns. So every listener sees events in the order they were
// emitted, and a nested emit() returns before its own event is delivered.
//
// During delivery a listener may emit, subscribe, unsubscribe itself or
// others, or destroy the Broadcast:
//  - an unsubscribed listener is not called again, even for the event being
//    delivered; its callable is released once delivery ends;
//  - a listener receives exactly the events emitted after it subscribed
//    (so not the one being delivered when it subscribed);
//  - destroying the Broadcast stops the delivery; queued events are dropped.
// An exception leaving a listener is reported (base/callback_error.h) and
// the remaining listeners still run. One thread only. T must be copyable
// (queued events are copies).
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>

#include "base/subscription.h"

namespace qv::base {

namespace detail {

class BroadcastCore;
using BroadcastInvoker = std::function<void(const void*)>;
struct NoValue {};
template <typename T>
struct ListenerOf {
  using type = std::function<void(const T&)>;
};
template <>
struct ListenerOf<void> {
  using type = std::function<void()>;
};

std::shared_ptr<BroadcastCore> makeBroadcastCore();
Subscription broadcastSubscribe(const std::shared_ptr<BroadcastCore>& core, BroadcastInvoker fn);
bool broadcastIsDelivering(const BroadcastCore& core) noexcept;
void broadcastDeliver(BroadcastCore& core, const void* value);
void broadcastEnqueue(BroadcastCore& core, std::shared_ptr<const void> value);
void broadcastClose(BroadcastCore& core) noexcept;
std::size_t broadcastListenerCount(const BroadcastCore& core) noexcept;

}  // namespace detail

template <typename T = void>
class Broadcast {
 public:
  using Value = std::conditional_t<std::is_void_v<T>, detail::NoValue, T>;
  using Listener = typename detail::ListenerOf<T>::type;

  Broadcast() : core_(detail::makeBroadcastCore()) {}
  ~Broadcast() { detail::broadcastClose(*core_); }
  // Subscriptions point at this object's stream; it stays where it is.
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;

  // An empty listener gives an inactive subscription.
  Subscription subscribe(Listener fn) {
    if (!fn) return {};
    if constexpr (std::is_void_v<T>) {
      return detail::broadcastSubscribe(core_, [fn = std::move(fn)](const void*) { fn(); });
    } else {
      return detail::broadcastSubscribe(
          core_, [fn = std::move(fn)](const void* v) { fn(*static_cast<const T*>(v)); });
    }
  }

  void emit(const Value& value) requires(!std::is_void_v<T>) {
    if (detail::broadcastIsDelivering(*core_)) {
      detail::broadcastEnqueue(*core_, std::make_shared<const T>(value));
    } else {
      detail::broadcastDeliver(*core_, &value);
    }
  }

  void emit() requires(std::is_void_v<T>) {
    if (detail::broadcastIsDelivering(*core_)) {
      detail::broadcastEnqueue(*core_, nullptr);
    } else {
      detail::broadcastDeliver(*core_, nullptr);
    }
  }

  std::size_t listenerCount() const noexcept { return detail::broadcastListenerCount(*core_); }

 private:
  std::shared_ptr<detail::BroadcastCore> core_;
};

}  // namespace qv::base
