#pragma once
// The library's process-wide runtime: one I/O thread (started on first use)
// and the table of live objects by handle. Handles count up from 1 and are
// never reused, so a stale handle can only ever miss.
#include <asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

namespace corvel {

// Everything a handle can name.
class Object {
 public:
  enum class Kind { killSwitch, denyList, quicClient, connection, session };
  explicit Object(Kind kind) : kind_(kind) {}
  virtual ~Object() = default;
  Kind kind() const noexcept { return kind_; }
  // Called once when the handle is destroyed or finalised, before the table
  // lets go of it; objects with work on the I/O thread stop it here.
  virtual void shutdown() noexcept {}

 private:
  Kind kind_;
};

class Runtime {
 public:
  // The one runtime; never destroyed, so the I/O thread can outlive static
  // destructors of the process without touching freed state.
  static Runtime& get();

  // Starts the I/O thread the first time.
  asio::io_context& io();
  // At process exit: stops the I/O thread and waits (up to 10 s) for the
  // handler in progress and then for the thread to end, so neither a
  // handler nor the thread's own exit runs into torn-down libraries.
  static void stopAtExit() noexcept;
  bool onIoThread() const noexcept;

  uint64_t add(std::shared_ptr<Object> object);
  std::shared_ptr<Object> find(uint64_t handle, Object::Kind kind) const;
  template <class T>
  std::shared_ptr<T> findAs(uint64_t handle, Object::Kind kind) const {
    return std::static_pointer_cast<T>(find(handle, kind));
  }
  // Removes the handle and shuts its object down. False when unknown.
  bool destroy(uint64_t handle);
  size_t count(Object::Kind kind) const;

 private:
  Runtime() = default;
  struct State;
  State& state() const;
};

// Runs fn and turns any exception into CORVEL_PANIC: nothing leaves an export.
template <class F>
int32_t guarded(F&& fn) noexcept {
  try {
    return std::forward<F>(fn)();
  } catch (...) {
    return -6;
  }
}

}  // namespace corvel
