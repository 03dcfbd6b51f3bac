#pragma once
// A single-subscriber event stream: events wait until the one listener
// comes, then arrive in order. After close() nothing more is delivered.
// One thread only.
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

#include "base/subscription.h"

namespace qv::lean {

template <class T>
class LeanEventStream {
 public:
  using Listener = std::function<void(const T&)>;

  // Delivers what waited, then every later event. A second listener while
  // one is subscribed is a programming error (std::logic_error).
  base::Subscription listen(Listener fn) {
    if (state_->listener) throw std::logic_error("the event stream has a listener already");
    state_->listener = std::move(fn);
    const uint64_t id = ++state_->generation;
    flush();
    return base::Subscription(std::weak_ptr<base::detail::ListenerRegistry>(state_), id);
  }
  void add(T event) {
    if (state_->closed) return;
    state_->waiting.push_back(std::move(event));
    flush();
  }
  void close() {
    state_->closed = true;
    state_->waiting.clear();
  }
  bool closed() const noexcept { return state_->closed; }
  bool hasListener() const noexcept { return static_cast<bool>(state_->listener); }

 private:
  struct State final : base::detail::ListenerRegistry {
    void unsubscribe(std::uint64_t id) noexcept override {
      if (id == generation) listener = nullptr;
    }
    bool isSubscribed(std::uint64_t id) const noexcept override {
      return id == generation && listener;
    }
    uint64_t generation = 0;
    Listener listener;
    std::deque<T> waiting;
    bool closed = false;
    bool delivering = false;
  };
  void flush() {
    auto s = state_;
    if (s->delivering) return;  // a listener adding again: delivered in order below
    s->delivering = true;
    while (s->listener && !s->waiting.empty()) {
      T e = std::move(s->waiting.front());
      s->waiting.pop_front();
      Listener fn = s->listener;
      fn(e);
    }
    s->delivering = false;
  }
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace qv::lean
