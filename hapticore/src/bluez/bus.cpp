/*
 * Runs one sdbus-c++ connection to BlueZ on the caller's asio executor instead of on a thread of
 * its own. openSystem connects, adds the signal matches and spawns drive, which alternates between
 * processing messages and waiting for the socket or a timer. Calls go out through one cached proxy
 * per object path, and drive's processing brings each reply into the one-shot channel that call
 * awaits. drive holds a shared pointer to the Bus, so the object lives until close or a lost
 * connection ends the loop.
 */
#include "bluez/bus.h"

#include <poll.h>
#include <unistd.h>

#include <sdbus-c++/sdbus-c++.h>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <limits>

namespace qv::hapticore::bluez {

namespace {

bool endsWith(const std::string& s, std::string_view tail) {
  // The length test comes first because the subtraction would wrap around for a string shorter
  // than the tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

BleError toBleError(const std::string& name, const std::string& message) {
  return BleError{name, message};
}

// Only the end of the name is matched, so the same error from different D-Bus namespaces gets the
// same wording: org.bluez.Error.NotReady gives "bluetooth is off (...)" with the full name and
// message inside. A name without a known ending, such as dup, gives plain "dup: cannot watch the
// bus".
std::string BleError::text() const {
  const std::string detail = name + ": " + message;
  if (endsWith(name, ".NotAuthorized") || endsWith(name, ".AccessDenied") ||
      endsWith(name, ".NotPermitted"))
    return "permission denied (" + detail + ")";
  if (endsWith(name, ".NotReady")) return "bluetooth is off (" + detail + ")";
  if (endsWith(name, ".InProgress")) return "busy (" + detail + ")";
  if (endsWith(name, ".NoReply") || endsWith(name, ".Timeout") || endsWith(name, ".TimedOut"))
    return "timed out (" + detail + ")";
  if (endsWith(name, ".NotSupported")) return "not supported (" + detail + ")";
  return detail;
}

struct Bus::Driver {
  explicit Driver(const toydev::async::Executor& exec)
      : descriptor(exec), wake(exec, toydev::async::Clock::time_point::max()) {}
  asio::posix::stream_descriptor descriptor;
  asio::steady_timer wake;
  sdbus::Slot match;
  sdbus::Slot ownerMatch;
};

Bus::Bus(toydev::async::Executor exec) : exec_(std::move(exec)) {}

Bus::~Bus() = default;

BleResult<std::shared_ptr<Bus>> Bus::openSystem(const toydev::async::Executor& exec) {
  std::shared_ptr<Bus> bus(new Bus(exec));
  try {
    // Every sdbus::Variant refers to a static connection of sdbus-c++, made
    // on the first one. Made here, before any engine thread is let go, it is
    // destroyed after the exit handler that waits for those threads.
    { const sdbus::Variant first; }
    bus->connection_ = sdbus::createSystemBusConnection();
    bus->driver_ = std::make_unique<Driver>(exec);
    // asio closes the descriptor it is given, so it gets a duplicate and sdbus-c++ keeps its own.
    const int fd = ::dup(bus->connection_->getEventLoopPollData().fd);
    if (fd < 0) return BleResult<std::shared_ptr<Bus>>::failure({"dup", "cannot watch the bus"});
    bus->driver_->descriptor.assign(fd);
    // The Bus owns the matches, so a strong pointer in their callback would form a cycle that
    // keeps it alive.
    std::weak_ptr<Bus> weak = bus;
    const auto forward = [weak](sdbus::Message& m) {
      if (auto self = weak.lock(); self && self->handler_) self->handler_(m);
    };
    bus->driver_->match = bus->connection_->addMatch(
        std::string("type='signal',sender='") + kBluezService + "'", forward);
    // bluetoothd going away ends every stream of the central.
    bus->driver_->ownerMatch = bus->connection_->addMatch(
        std::string("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                    "member='NameOwnerChanged',arg0='") +
            kBluezService + "'",
        forward);
  } catch (const sdbus::Error& e) {
    return BleResult<std::shared_ptr<Bus>>::failure(toBleError(e.getName(), e.getMessage()));
  } catch (const std::exception& e) {
    return BleResult<std::shared_ptr<Bus>>::failure({"bus", e.what()});
  }
  toydev::async::spawn(exec, drive(bus));
  return BleResult<std::shared_ptr<Bus>>{bus, {}};
}

void Bus::setSignalHandler(SignalHandler handler) {
  handler_ = std::move(handler);
}

// Ends drive's current wait, so that it processes the connection again and reads fresh poll data.
void Bus::kick() {
  if (driver_) driver_->wake.cancel();
}

// Later calls return at once. This drops the handler and matches and ends the wait; drive then
// sees closed_, releases the proxies and closes the descriptor.
void Bus::close() {
  if (closed_) return;
  closed_ = true;
  handler_ = nullptr;
  if (driver_) {
    driver_->match.reset();
    driver_->ownerMatch.reset();
    asio::error_code ignored;
    driver_->descriptor.cancel(ignored);
    driver_->wake.cancel();
  }
}

// The reference is good only while proxies_ keeps the entry, and drive clears them all when it
// ends, so don't hold it across an await.
sdbus::IProxy& Bus::proxy(const std::string& path) {
  auto it = proxies_.find(path);
  if (it == proxies_.end())
    it = proxies_.emplace(path, sdbus::createProxy(*connection_, kBluezService, path)).first;
  return *it->second;
}

sdbus::MethodCall Bus::method(const std::string& path, const std::string& interface,
                              const std::string& name) {
  return proxy(path).createMethodCall(interface, name);
}

toydev::async::Task<BleResult<sdbus::MethodReply>> Bus::call(sdbus::MethodCall call,
                                                             std::chrono::milliseconds timeout) {
  using Reply = BleResult<sdbus::MethodReply>;
  auto self = shared_from_this();
  if (closed_) co_return Reply::failure({"org.bluez.Error.NotReady", "the bus is closed"});
  auto channel = toydev::async::Oneshot<Reply>::make(exec_);
  toydev::async::Sender<Reply> tx = std::move(channel.first);
  toydev::async::Receiver<Reply> rx = std::move(channel.second);
  const std::string path = call.getPath();
  try {
    proxy(path).callMethod(
        call,
        [tx](sdbus::MethodReply& reply, const sdbus::Error* error) {
          if (error != nullptr)
            tx.trySend(Reply::failure(toBleError(error->getName(), error->getMessage())));
          else
            tx.trySend(Reply{reply, {}});
        },
        static_cast<uint64_t>(std::chrono::microseconds(timeout).count()));
  } catch (const sdbus::Error& e) {
    co_return Reply::failure(toBleError(e.getName(), e.getMessage()));
  }
  // From here the reply callback holds the only sender. If it is destroyed unanswered, recv
  // returns nothing and the call ends as NoReply instead of waiting on.
  tx.reset();
  kick();  // the call may be waiting to be written, and its time-out is new
  std::optional<Reply> reply = co_await rx.recv();
  if (!reply) co_return Reply::failure({"org.freedesktop.DBus.Error.NoReply", "no reply"});
  co_return std::move(*reply);
}

toydev::async::Task<void> Bus::drive(std::shared_ptr<Bus> self) {
  using namespace asio::experimental::awaitable_operators;
  while (!self->closed_) {
    try {
      // Drained before waiting, because messages already read into the connection's queue would
      // not make the socket readable again. closed_ is tested each round since a handler may call
      // close.
      while (!self->closed_ && self->connection_->processPendingRequest()) {
      }
    } catch (const std::exception&) {
      break;  // the connection is gone; pending calls end with their time-outs
    }
    if (self->closed_) break;
    const sdbus::IConnection::PollData poll = self->connection_->getEventLoopPollData();
    Driver& d = *self->driver_;
    // timeout_usec is an absolute monotonic time, so it becomes the expiry without adding the
    // current time: 0 lies in the past and ends the wait at once, and the largest value means no
    // deadline.
    if (poll.timeout_usec == std::numeric_limits<uint64_t>::max())
      d.wake.expires_at(toydev::async::Clock::time_point::max());
    else
      d.wake.expires_at(toydev::async::Clock::time_point(std::chrono::microseconds(
          static_cast<int64_t>(std::min<uint64_t>(poll.timeout_usec, INT64_MAX / 2)))));
    const auto what = (poll.events & POLLOUT) != 0 ? asio::posix::stream_descriptor::wait_write
                                                   : asio::posix::stream_descriptor::wait_read;
    // A kick cancels the timer and so ends the wait.
    co_await (d.descriptor.async_wait(what, toydev::async::use_tuple) ||
              d.wake.async_wait(toydev::async::use_tuple));
  }
  // Released here rather than in close, which may be called from inside a callback that one of
  // these proxies is still running.
  self->proxies_.clear();
  if (self->driver_) {
    asio::error_code ignored;
    self->driver_->descriptor.close(ignored);
  }
}

}  // namespace qv::hapticore::bluez
