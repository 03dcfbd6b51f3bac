#pragma once

// Live trackers by handle. The application passes its handle to the camera
// plug-in as a plain integer, so a handle can arrive after its tracker was
// destroyed, or be no handle at all: every export takes a reference from
// here, and an unknown handle finds nothing. Handles are never reused.

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "tracker/tracker.h"

namespace qv::vision {

class TrackerRegistry {
 public:
  static TrackerRegistry& instance();

  // The handle of a newly registered tracker (never 0).
  uint64_t add(std::shared_ptr<Tracker> tracker);
  std::shared_ptr<Tracker> find(uint64_t handle) const;
  // Removes the tracker; the caller then holds the registry's reference.
  std::shared_ptr<Tracker> take(uint64_t handle);

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<uint64_t, std::shared_ptr<Tracker>>> live_;
  uint64_t next_ = 1;
};

}  // namespace qv::vision
