#include "base/broadcast.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "base/callback_error.h"

namespace qv::base::detail {

class BroadcastCore final : public ListenerRegistry,
                            public std::enable_shared_from_this<BroadcastCore> {
 public:
  std::uint64_t add(BroadcastInvoker fn) {
    const std::uint64_t id = nextId_++;
    slots_.push_back(std::make_unique<Slot>(Slot{id, std::move(fn), true}));
    return id;
  }

  void unsubscribe(std::uint64_t id) noexcept override {
    auto it = find(id);
    if (it == slots_.end() || !(*it)->live) return;
    (*it)->live = false;
    if (delivering_) return;  // the loop may be running this very callable
    // Erase first: the callable's captures may unsubscribe others as they go.
    auto doomed = std::move(*it);
    slots_.erase(it);
  }

  bool isSubscribed(std::uint64_t id) const noexcept override {
    if (closed_) return false;
    auto it = std::lower_bound(slots_.begin(), slots_.end(), id,
                               [](const auto& s, std::uint64_t v) { return s->id < v; });
    return it != slots_.end() && (*it)->id == id && (*it)->live;
  }

  bool delivering() const noexcept { return delivering_; }

  void deliver(const void* value) {
    // A listener may destroy the Broadcast; stay alive until we are done.
    auto self = shared_from_this();
    delivering_ = true;
    deliverTo(value, nextId_ - 1);
    while (!closed_ && !queue_.empty()) {
      Pending next = std::move(queue_.front());
      queue_.pop_front();
      deliverTo(next.value.get(), next.lastId);
    }
    delivering_ = false;
    // Only events left by a close remain; moving an empty deque would make
    // every delivery allocate a fresh one.
    if (!queue_.empty()) {
      auto dropped = std::move(queue_);
      queue_.clear();
    }
    if (closed_) {
      auto doomed = std::move(slots_);
      slots_.clear();
    } else {
      compact();
    }
  }

  void enqueue(std::shared_ptr<const void> value) {
    if (closed_) return;
    queue_.push_back(Pending{std::move(value), nextId_ - 1});
  }

  void close() noexcept {
    closed_ = true;
    if (delivering_) return;
    auto doomed = std::move(slots_);
    slots_.clear();
  }

  std::size_t listenerCount() const noexcept {
    if (closed_) return 0;
    return static_cast<std::size_t>(
        std::count_if(slots_.begin(), slots_.end(), [](const auto& s) { return s->live; }));
  }

 private:
  struct Slot {
    std::uint64_t id;
    BroadcastInvoker fn;
    bool live;
  };
  struct Pending {
    std::shared_ptr<const void> value;
    std::uint64_t lastId;  // newest listener at emit time
  };
  using Slots = std::vector<std::unique_ptr<Slot>>;

  // Slots stay sorted by id: appended in id order, erased in place.
  Slots::iterator find(std::uint64_t id) {
    auto it = std::lower_bound(slots_.begin(), slots_.end(), id,
                               [](const auto& s, std::uint64_t v) { return s->id < v; });
    return it != slots_.end() && (*it)->id == id ? it : slots_.end();
  }

  void deliverTo(const void* value, std::uint64_t lastId) {
    // Index loop: listeners may append slots (which is all that can change
    // the vector during delivery); Slot objects themselves never move.
    for (std::size_t i = 0; i < slots_.size() && !closed_; ++i) {
      Slot* slot = slots_[i].get();
      if (slot->id > lastId) break;
      if (!slot->live) continue;
      guardedCall("broadcast listener", [&] { slot->fn(value); });
    }
  }

  void compact() {
    Slots doomed;
    auto keep =
        std::stable_partition(slots_.begin(), slots_.end(), [](const auto& s) { return s->live; });
    std::move(keep, slots_.end(), std::back_inserter(doomed));
    slots_.erase(keep, slots_.end());
  }

  Slots slots_;
  std::deque<Pending> queue_;
  std::uint64_t nextId_ = 1;
  bool delivering_ = false;
  bool closed_ = false;
};

std::shared_ptr<BroadcastCore> makeBroadcastCore() {
  return std::make_shared<BroadcastCore>();
}

Subscription broadcastSubscribe(const std::shared_ptr<BroadcastCore>& core, BroadcastInvoker fn) {
  const std::uint64_t id = core->add(std::move(fn));
  return Subscription(std::weak_ptr<ListenerRegistry>(core), id);
}

bool broadcastIsDelivering(const BroadcastCore& core) noexcept {
  return core.delivering();
}

void broadcastDeliver(BroadcastCore& core, const void* value) {
  core.deliver(value);
}

void broadcastEnqueue(BroadcastCore& core, std::shared_ptr<const void> value) {
  core.enqueue(std::move(value));
}

void broadcastClose(BroadcastCore& core) noexcept {
  core.close();
}

std::size_t broadcastListenerCount(const BroadcastCore& core) noexcept {
  return core.listenerCount();
}

}  // namespace qv::base::detail
