#pragma once
// Lets a coroutine notice that its owner is gone before it touches it:
//
//   QCoro::Task<> Poller::run() {
//     auto alive = guard_.token();
//     co_await scheduler_.delay(250ms);
//     if (!alive) co_return;  // `this` is gone: touch nothing
//     ...
//   }
//
// One thread only: take and check tokens on the owner's thread.
#include <cstdint>
#include <memory>

namespace qv::base {

// True while what it was taken from is alive and still current. Copyable;
// a default-constructed token is always false.
class LifetimeToken {
 public:
  LifetimeToken() noexcept = default;

  bool valid() const noexcept {
    auto generation = generation_.lock();
    return generation && *generation == expected_;
  }
  explicit operator bool() const noexcept { return valid(); }

 private:
  friend class LifetimeGuard;
  friend class AttemptCounter;
  LifetimeToken(std::weak_ptr<const std::uint64_t> generation, std::uint64_t expected) noexcept
      : generation_(std::move(generation)), expected_(expected) {}

  std::weak_ptr<const std::uint64_t> generation_;
  std::uint64_t expected_ = 0;
};

// Member of the owner (declare it last, so it goes first when the owner is
// destroyed). Tokens turn false when the guard is destroyed or invalidated.
// Neither copyable nor movable: tokens belong to this owner object.
class LifetimeGuard {
 public:
  LifetimeGuard() : generation_(std::make_shared<std::uint64_t>(0)) {}
  LifetimeGuard(const LifetimeGuard&) = delete;
  LifetimeGuard& operator=(const LifetimeGuard&) = delete;

  LifetimeToken token() const noexcept { return LifetimeToken(generation_, *generation_); }
  // Every token taken so far turns false (e.g. on stop()); later ones are valid.
  void invalidate() noexcept { ++*generation_; }

 private:
  std::shared_ptr<std::uint64_t> generation_;
};

}  // namespace qv::base
