/*
 * Holds expiry times per peer and network as epoch milliseconds and turns them into ISO text only
 * when reading or writing JSON.
 */
#include "lean/signalling/negative_cache.h"

#include <nlohmann/json.hpp>

namespace qv::lean {

NegativeCache NegativeCache::fromJson(const nlohmann::json& object, SystemClock clock) {
  NegativeCache cache(clock);
  if (object.is_object()) {
    for (const auto& [k, v] : object.items()) {
      if (!v.is_string()) continue;
      if (auto at = parseIso(v.get<std::string>())) cache.entries_[k] = *at;
    }
  }
  // Purging after the loop applies one time to all loaded entries.
  cache.purge();
  return cache;
}

nlohmann::json NegativeCache::toJson() {
  purge();
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [k, at] : entries_) out[k] = isoUtc(at);
  return out;
}

// An entry whose expiry equals the current time is removed, matching the strict comparison in
// contains.
void NegativeCache::purge() {
  const int64_t now = clock_.now();
  std::erase_if(entries_, [now](const auto& e) { return e.second <= now; });
}

void NegativeCache::clear(const std::string& peer, const std::string& network) {
  entries_.erase(key(peer, network));
}

// Being const, this leaves an expired entry in place and just reports it as absent.
bool NegativeCache::contains(const std::string& peer, const std::string& network) const {
  auto it = entries_.find(key(peer, network));
  return it != entries_.end() && it->second > clock_.now();
}

}  // namespace qv::lean
