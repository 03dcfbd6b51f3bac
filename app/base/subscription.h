#pragma once
#include <cstdint>
#include <memory>
#include <utility>

namespace qv::base {

namespace detail {

// What a Subscription cancels against; held weakly, so a source that is gone
// first leaves its subscriptions harmless.
class ListenerRegistry {
 public:
  virtual ~ListenerRegistry() = default;
  virtual void unsubscribe(std::uint64_t id) noexcept = 0;
  virtual bool isSubscribed(std::uint64_t id) const noexcept = 0;
};

}  // namespace detail

// Keeps a listener registered; destroying or reassigning it unsubscribes.
// Move-only. Keep it in the object whose method the listener calls, so the
// listener cannot outlive that object.
class [[nodiscard]] Subscription {
 public:
  Subscription() noexcept = default;
  // For event sources.
  Subscription(std::weak_ptr<detail::ListenerRegistry> registry, std::uint64_t id) noexcept
      : registry_(std::move(registry)), id_(id) {}
  Subscription(Subscription&& other) noexcept
      : registry_(std::move(other.registry_)), id_(std::exchange(other.id_, 0)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      registry_ = std::move(other.registry_);
      other.registry_.reset();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { cancel(); }

  // Safe from inside the listener itself and after the source is gone.
  void cancel() noexcept {
    auto registry = std::exchange(registry_, {}).lock();
    if (registry) registry->unsubscribe(id_);
    id_ = 0;
  }
  bool active() const noexcept {
    auto registry = registry_.lock();
    return registry && registry->isSubscribed(id_);
  }

 private:
  std::weak_ptr<detail::ListenerRegistry> registry_;
  std::uint64_t id_ = 0;
};

}  // namespace qv::base
