#include "runtime.h"

#include <asio/executor_work_guard.hpp>

#include <atomic>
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
    s.work = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
        s.io.get_executor());
    s.thread = std::thread([&s] {
      s.ioThread.store(std::this_thread::get_id(), std::memory_order_release);
      for (;;) {
        try {
          s.io.run();
          return;
        } catch (...) {
          // A handler threw; the loop goes on with the others.
        }
      }
    });
    s.thread.detach();
  });
  return s.io;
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
