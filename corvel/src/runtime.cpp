#include "runtime.h"

#include <openssl/crypto.h>
#include <unistd.h>
#include <asio/executor_work_guard.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <thread>

namespace corvel {

struct Runtime::State {
  mutable std::mutex mutex;
  std::map<uint64_t, std::shared_ptr<Object>> objects;
  uint64_t next = 1;

  std::once_flag started;
  asio::io_context io{1};
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
  std::atomic<std::thread::id> ioThread{};
  std::condition_variable ended;
  bool running = false;  // under mutex
  pid_t owner = 0;       // a forked child has no I/O thread to wait for
};

Runtime& Runtime::get() {
  static Runtime* runtime = new Runtime();  // never destroyed: see the header
  return *runtime;
}

Runtime::State& Runtime::state() const {
  static State* s = new State();
  return *s;
}

asio::io_context& Runtime::io() {
  State& s = state();
  std::call_once(s.started, [&s] {
    // Exit handlers run in reverse order: ours, registered after OpenSSL's,
    // stops the I/O thread before OpenSSL frees what its handlers use.
    OPENSSL_init_crypto(0, nullptr);
    std::atexit(&Runtime::stopAtExit);
    s.work = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
        s.io.get_executor());
    s.running = true;
    s.owner = getpid();
    s.thread = std::thread([&s] {
      s.ioThread.store(std::this_thread::get_id(), std::memory_order_release);
      for (;;) {
        try {
          s.io.run();
          break;
        } catch (...) {
          // A handler threw; the loop goes on with the others.
        }
      }
      std::lock_guard lock(s.mutex);
      s.running = false;
      s.ended.notify_all();
    });
    // Not detached: the exit handler joins it, so the thread's own exit
    // (the thread-local clean-up of OpenSSL and GnuTLS) is over before
    // those libraries tear down. The state is never destroyed, so a thread
    // left joinable never terminates the process.
  });
  return s.io;
}

void Runtime::stopAtExit() noexcept {
  State& s = get().state();
  if (get().onIoThread() || getpid() != s.owner) return;
  s.io.stop();
  // The handler in progress finishes; the rest are dropped with the process.
  // The bound only matters for a handler that hangs; a loaded machine can
  // hold a short one up for seconds.
  bool ended = false;
  {
    std::unique_lock lock(s.mutex);
    ended = s.ended.wait_for(lock, std::chrono::seconds(10), [&s] { return !s.running; });
  }
  // Past its loop the thread only unwinds: joining cannot hang, and the
  // process goes on to the libraries' own exit clean-up once it is gone.
  if (ended && s.thread.joinable()) s.thread.join();
}

bool Runtime::onIoThread() const noexcept {
  return state().ioThread.load(std::memory_order_acquire) == std::this_thread::get_id();
}

uint64_t Runtime::add(std::shared_ptr<Object> object) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const uint64_t handle = s.next++;
  s.objects.emplace(handle, std::move(object));
  return handle;
}

std::shared_ptr<Object> Runtime::find(uint64_t handle, Object::Kind kind) const {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.objects.find(handle);
  if (it == s.objects.end() || it->second->kind() != kind) return nullptr;
  return it->second;
}

bool Runtime::destroy(uint64_t handle) {
  State& s = state();
  std::shared_ptr<Object> object;
  {
    std::lock_guard lock(s.mutex);
    auto it = s.objects.find(handle);
    if (it == s.objects.end()) return false;
    object = std::move(it->second);
    s.objects.erase(it);
  }
  object->shutdown();
  return true;
}

size_t Runtime::count(Object::Kind kind) const {
  State& s = state();
  std::lock_guard lock(s.mutex);
  size_t n = 0;
  for (const auto& [handle, object] : s.objects) n += object->kind() == kind;
  return n;
}

}  // namespace corvel
