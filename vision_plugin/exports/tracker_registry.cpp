/*
 * Maps integer handles to shared trackers in one process-wide list, with one mutex over both the
 * list and the handle counter. Lookups copy the reference under the lock, so a tracker found here
 * survives a concurrent take.
 */
#include "exports/tracker_registry.h"

namespace qv::vision {

TrackerRegistry& TrackerRegistry::instance() {
  // Never destroyed: trackers still alive at exit are not joined from a
  // static destructor.
  static auto* registry = new TrackerRegistry();
  return *registry;
}

uint64_t TrackerRegistry::add(std::shared_ptr<Tracker> tracker) {
  std::lock_guard lock(mutex_);
  const uint64_t handle = next_++;
  live_.emplace_back(handle, std::move(tracker));
  return handle;
}

std::shared_ptr<Tracker> TrackerRegistry::find(uint64_t handle) const {
  std::lock_guard lock(mutex_);
  for (const auto& [h, t] : live_)
    if (h == handle) return t;
  return nullptr;
}

std::shared_ptr<Tracker> TrackerRegistry::take(uint64_t handle) {
  std::lock_guard lock(mutex_);
  for (auto it = live_.begin(); it != live_.end(); ++it) {
    if (it->first == handle) {
      // Moved out before the erase, so no tracker destructor runs while the mutex is held.
      std::shared_ptr<Tracker> t = std::move(it->second);
      live_.erase(it);
      return t;
    }
  }
  return nullptr;
}

}  // namespace qv::vision
