#pragma once
// The kill switch and the deny list, shared by handle with the sessions.
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include "runtime.h"

namespace corvel {

class KillSwitch final : public Object {
 public:
  KillSwitch() : Object(Kind::killSwitch) {}
  std::atomic<bool> engaged{false};
  std::mutex mutex;
  std::set<uint32_t> captures;
};

class DenyList final : public Object {
 public:
  DenyList() : Object(Kind::denyList) {}
  using Identity = std::array<uint8_t, 32>;
  bool contains(const uint8_t* id) {
    std::lock_guard lock(mutex);
    return entries.count(of(id)) != 0;
  }
  static Identity of(const uint8_t* id) {
    Identity out;
    std::memcpy(out.data(), id, out.size());
    return out;
  }
  std::mutex mutex;
  std::set<Identity> entries;
};

}  // namespace corvel
