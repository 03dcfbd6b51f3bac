#include "engine/last_chance.h"

#include <map>
#include <mutex>

namespace qv::engine {

namespace {

struct Hooks {
  std::timed_mutex mutex;
  std::uint64_t next = 1;
  std::map<std::uint64_t, std::function<void()>> hooks;
};

// Never destroyed: the watchdog may run while statics go.
Hooks& hooks() {
  static auto* h = new Hooks;
  return *h;
}

}  // namespace

std::uint64_t addLastChanceHook(std::function<void()> hook) {
  Hooks& h = hooks();
  std::lock_guard lock(h.mutex);
  const std::uint64_t id = h.next++;
  h.hooks.emplace(id, std::move(hook));
  return id;
}

void removeLastChanceHook(std::uint64_t id) {
  Hooks& h = hooks();
  std::lock_guard lock(h.mutex);
  h.hooks.erase(id);
}

void runLastChanceHooks(std::chrono::milliseconds wait) {
  Hooks& h = hooks();
  std::unique_lock lock(h.mutex, std::defer_lock);
  if (!lock.try_lock_for(wait)) return;
  // Held while they run: a hook's code may belong to a library that is
  // unloaded once its removal returns.
  for (auto& [id, hook] : h.hooks) {
    try {
      if (hook) hook();
    } catch (...) {
    }
  }
}

}  // namespace qv::engine
