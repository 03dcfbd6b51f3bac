/*
 * Answers which carrier to use for a key from a small list of expiring entries, and keeps a
 * second, persisted map in step with it. A record call on the persistent cache updates the list
 * first, then the map, and then writes the whole map as JSON. Loading goes the other way and fills
 * both from the stored text without writing. Both sides treat an entry as expired once the clock
 * reaches its expiry.
 */
#include "lean/quic/winner_cache.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

namespace qv::lean {

Verdict WinnerCache::verdict(const std::string& key) const {
  const int64_t now = clock_.nowMs();
  for (const Entry& e : entries_) {
    if (e.key != key) continue;
    // An expired entry stays in the list until put prunes it, so the lookup must check the time
    // itself. Keys are unique, so the search can end at the first match.
    if (e.expiresAtMs <= now) return Verdict::unknown;
    return e.carrier == Carrier::quic ? Verdict::quicWorks : Verdict::webSocketOnly;
  }
  return Verdict::unknown;
}

// Ignores expiry: a key can be contained here while verdict already answers unknown.
bool WinnerCache::contains(const std::string& key) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return e.key == key; });
}

void WinnerCache::recordWin(const std::string& key, Carrier carrier) {
  put(key, carrier, clock_.nowMs() + kLifetimeMs);
}

void WinnerCache::recordQuicFailure(const std::string& key) {
  put(key, Carrier::webSocket, clock_.nowMs() + kLifetimeMs);
}

void WinnerCache::put(const std::string& key, Carrier carrier, int64_t expiresAtMs) {
  auto it =
      std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
  if (it != entries_.end()) {
    // Updating in place keeps the entry's old position, which matters when equal expiries are
    // evicted in stored order.
    it->carrier = carrier;
    it->expiresAtMs = expiresAtMs;
    return;
  }
  if (entries_.size() >= kMaxEntries) {
    const int64_t now = clock_.nowMs();
    std::erase_if(entries_, [now](const Entry& e) { return e.expiresAtMs <= now; });
    if (entries_.size() >= kMaxEntries) {
      // min_element keeps the first of equal expiries: the earliest stored.
      entries_.erase(std::min_element(
          entries_.begin(), entries_.end(),
          [](const Entry& a, const Entry& b) { return a.expiresAtMs < b.expiresAtMs; }));
    }
  }
  entries_.push_back(Entry{key, carrier, expiresAtMs});
}

void PersistentWinnerCache::recordWin(const std::string& key, Carrier carrier) {
  WinnerCache::recordWin(key, carrier);
  remember(key, carrier);
}

void PersistentWinnerCache::recordQuicFailure(const std::string& key) {
  WinnerCache::recordQuicFailure(key);
  remember(key, Carrier::webSocket);
}

void PersistentWinnerCache::remember(const std::string& key, Carrier carrier) {
  persisted_[key] = {carrier, clock_.nowMs() + kLifetimeMs};
  save();
}

std::string PersistentWinnerCache::storedText() {
  const int64_t now = clock_.nowMs();
  // Building the text also drops expired entries from persisted_, which is why this method is not
  // const.
  std::erase_if(persisted_, [now](const auto& kv) { return kv.second.second <= now; });
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, value] : persisted_) {
    out[key] = nlohmann::json::array({value.first == Carrier::quic ? "quic" : "ws", value.second});
  }
  // The replace handler substitutes invalid UTF-8 in a key, where the default handler would throw.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void PersistentWinnerCache::save() {
  // Built before the writer is checked, so persisted_ is pruned even when there is no writer.
  const std::string text = storedText();
  if (!write_) return;
  try {
    write_(kStoreKey, text);
  } catch (...) {
    // Caches are best effort.
  }
}

void PersistentWinnerCache::load(const std::optional<std::string>& stored) {
  if (!stored) return;
  // In stored order: damage costs only the entries behind it.
  const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(*stored, nullptr, false);
  // Parsing runs without exceptions; malformed text gives a discarded value, which also fails this
  // test.
  if (!doc.is_object()) return;
  const int64_t now = clock_.nowMs();
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_array() || value.size() != 2) continue;
    // Anything but the text "quic" counts as webSocket, even a number.
    const Carrier carrier = value[0].is_string() && value[0].get<std::string>() == "quic"
                                ? Carrier::quic
                                : Carrier::webSocket;
    const nlohmann::ordered_json& expiry = value[1];
    if (!expiry.is_number_integer()) return;  // damage: what follows is not trusted
    // Without this test 18446744073709551615 would convert to -1 and pass for a merely expired
    // entry, and loading would go on.
    if (expiry.is_number_unsigned() &&
        expiry.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return;
    }
    const int64_t expiresAt = expiry.get<int64_t>();
    if (expiresAt <= now) continue;
    put(key, carrier, expiresAt);
    persisted_[key] = {carrier, expiresAt};
  }
}

}  // namespace qv::lean
