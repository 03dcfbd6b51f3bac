#pragma once

// Coroutine helpers over standalone Asio. Every object here belongs to one
// strand: it is created, used and destroyed by tasks of that strand only, so
// none of them locks. Waits are built on a steady_timer used as a doorbell,
// which makes each of them cancellable by the awaiting operator (a time
// limit that wins abandons the wait where it stands).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qv::toydev::async {

using Executor = asio::any_io_executor;
template <class T = void>
using Task = asio::awaitable<T>;
using Clock = std::chrono::steady_clock;
using Duration = std::chrono::steady_clock::duration;

inline constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Throws operation_aborted when the current task was asked to end.
Task<void> throwIfCancelled();

Task<void> sleepFor(Duration d);
// Never returns unless cancelled.
Task<void> sleepForever();

// Runs a task on its own; an exception it ends with is swallowed (the
// callers convert faults into values before they can escape).
void spawn(const Executor& exec, Task<void> task);
void spawn(const Executor& exec, Task<void> task, std::function<void(std::exception_ptr)> done);

// The first of a task and a time limit; the loser is cancelled and awaited.
template <class T>
Task<std::optional<T>> withTimeout(Task<T> task, Duration limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto result = co_await (std::move(task) || timer.async_wait(asio::use_awaitable));
  if (result.index() == 0) co_return std::move(std::get<0>(result));
  co_return std::nullopt;
}

// For void tasks: true when the task finished in time.
Task<bool> withTimeoutVoid(Task<void> task, Duration limit);

// A set-once, wake-all event.
class Event {
 public:
  explicit Event(const Executor& exec) : bell_(exec, Clock::time_point::max()) {}
  void set() {
    set_ = true;
    bell_.cancel();
  }
  bool isSet() const { return set_; }
  Task<void> wait();

 private:
  bool set_ = false;
  asio::steady_timer bell_;
};

namespace detail {
Task<void> ringWait(asio::steady_timer& bell);
}

// A first-come, first-served lock for tasks; a waiter that is cancelled
// leaves the queue (or passes the lock on when it was already granted).
class Mutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(Mutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (m_) std::exchange(m_, nullptr)->unlock();
    }

   private:
    Mutex* m_ = nullptr;
  };

  explicit Mutex(const Executor& exec) : exec_(exec) {}
  Task<Guard> lock();

 private:
  struct Waiter {
    explicit Waiter(const Executor& exec) : granted(exec) {}
    Event granted;
  };
  void unlock();
  Executor exec_;
  bool locked_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

// A multi-producer, multi-consumer queue on one strand. A capacity of
// SIZE_MAX makes it unbounded. The stream ends for receivers once every
// sender is gone and the buffered items are taken; sends fail once every
// receiver is gone.
template <class T>
class Channel : public std::enable_shared_from_this<Channel<T>> {
 public:
  Channel(const Executor& exec, size_t capacity)
      : capacity_(capacity),
        recvBell_(exec, Clock::time_point::max()),
        sendBell_(exec, Clock::time_point::max()) {}

  size_t size() const { return items_.size(); }
  bool receiverAlive() const { return receivers_ > 0; }
  bool sendersAlive() const { return senders_ > 0; }

  bool trySend(T value) {
    if (receivers_ == 0 || items_.size() >= capacity_) return false;
    items_.push_back(std::move(value));
    recvBell_.cancel();
    return true;
  }
  // Waits while the queue is full; false when no receiver is left. (A plain
  // function in front of the coroutine: GCC 12 miscompiles an aggregate
  // temporary passed by value straight into a coroutine inside co_await.)
  Task<bool> send(T value) { return sendImpl(this->shared_from_this(), std::move(value)); }
  std::optional<T> tryRecv() {
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    sendBell_.cancel();
    return v;
  }
  // nullopt once the stream has ended.
  Task<std::optional<T>> recv() {
    auto self = this->shared_from_this();
    while (items_.empty() && senders_ > 0) co_await detail::ringWait(recvBell_);
    co_return tryRecv();
  }
  bool ended() const { return items_.empty() && senders_ == 0; }
  // Waits until an item can be taken or the stream has ended, taking none
  // (so two of these can race without losing an item).
  Task<void> ready() {
    auto self = this->shared_from_this();
    while (items_.empty() && senders_ > 0) co_await detail::ringWait(recvBell_);
  }

  void addSender() { ++senders_; }
  void dropSender() {
    if (--senders_ == 0) recvBell_.cancel();
  }
  void addReceiver() { ++receivers_; }
  void dropReceiver() {
    if (--receivers_ == 0) {
      items_.clear();
      sendBell_.cancel();
    }
  }

 private:
  static Task<bool> sendImpl(std::shared_ptr<Channel> self, T value) {
    while (self->receivers_ > 0 && self->items_.size() >= self->capacity_)
      co_await detail::ringWait(self->sendBell_);
    if (self->receivers_ == 0) co_return false;
    self->items_.push_back(std::move(value));
    self->recvBell_.cancel();
    co_return true;
  }

  size_t capacity_;
  std::deque<T> items_;
  int senders_ = 0;
  int receivers_ = 0;
  asio::steady_timer recvBell_;
  asio::steady_timer sendBell_;
};

Task<bool> closedSend();

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<Channel<T>> ch) : ch_(std::move(ch)) {
    if (ch_) ch_->addSender();
  }
  Sender(const Sender& o) : Sender(o.ch_) {}
  Sender(Sender&& o) noexcept : ch_(std::move(o.ch_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(ch_, o.ch_);
    return *this;
  }
  ~Sender() {
    if (ch_) ch_->dropSender();
  }
  explicit operator bool() const { return ch_ != nullptr; }
  bool trySend(T v) const { return ch_ && ch_->trySend(std::move(v)); }
  Task<bool> send(T v) const {
    if (!ch_) return closedSend();
    return ch_->send(std::move(v));
  }
  bool closed() const { return !ch_ || !ch_->receiverAlive(); }
  void reset() { *this = Sender(); }

 private:
  std::shared_ptr<Channel<T>> ch_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<Channel<T>> ch) : ch_(std::move(ch)) {
    if (ch_) ch_->addReceiver();
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& o) noexcept : ch_(std::move(o.ch_)) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      if (ch_) ch_->dropReceiver();
      ch_ = std::move(o.ch_);
    }
    return *this;
  }
  ~Receiver() {
    if (ch_) ch_->dropReceiver();
  }
  explicit operator bool() const { return ch_ != nullptr; }
  Task<std::optional<T>> recv() {
    if (!ch_) co_return std::nullopt;
    auto ch = ch_;
    co_return co_await ch->recv();
  }
  std::optional<T> tryRecv() { return ch_ ? ch_->tryRecv() : std::nullopt; }
  Task<void> ready() {
    if (!ch_) co_return;
    auto ch = ch_;
    co_await ch->ready();
  }
  bool ended() const { return !ch_ || ch_->ended(); }
  size_t size() const { return ch_ ? ch_->size() : 0; }

 private:
  std::shared_ptr<Channel<T>> ch_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> makeChannel(
    const Executor& exec, size_t capacity = std::numeric_limits<size_t>::max()) {
  auto ch = std::make_shared<Channel<T>>(exec, capacity);
  return {Sender<T>(ch), Receiver<T>(ch)};
}

// One value, once: the receiver gets nullopt when the sender went away
// without sending.
template <class T>
struct Oneshot {
  static std::pair<Sender<T>, Receiver<T>> make(const Executor& exec) {
    return makeChannel<T>(exec, 1);
  }
};

// A sender with any number of receivers, each buffering up to its own
// capacity; a receiver that falls behind loses the newest items.
template <class T>
class Broadcast {
 public:
  Broadcast(const Executor& exec, size_t capacity) : exec_(exec), capacity_(capacity) {}
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;
  ~Broadcast() { close(); }

  Receiver<T> subscribe() {
    auto ch = std::make_shared<Channel<T>>(exec_, capacity_);
    Receiver<T> r(ch);
    if (!closed_) senders_.emplace_back(ch);
    return r;
  }
  size_t receiverCount() {
    prune();
    return senders_.size();
  }
  // False when nobody listens.
  bool send(const T& v) {
    prune();
    if (senders_.empty()) return false;
    for (auto& s : senders_) s.trySend(v);
    return true;
  }
  void close() {
    closed_ = true;
    senders_.clear();
  }

 private:
  void prune() {
    std::erase_if(senders_, [](const Sender<T>& s) { return s.closed(); });
  }
  Executor exec_;
  size_t capacity_;
  bool closed_ = false;
  std::vector<Sender<T>> senders_;
};

}  // namespace qv::toydev::async
